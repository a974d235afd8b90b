#!/usr/bin/env python3
"""A streamed answer's first byte to its first text on screen, through the real
program: the `openai` engine points at a loopback stub that streams
server-sent events, texts are typed into the page and sent with Enter.

The stub takes time.monotonic() right after writing an answer's first piece;
an observer put into the page for that text posts a mark (VESK_BENCH_MARKS)
one frame after the card first shows the piece. Both clocks are
CLOCK_MONOTONIC, so the figure is the mark less the stub's time. Each answer
comes in PIECES pieces GAP seconds apart, then [DONE]; the next text is typed
once the card holds the whole answer.

    scripts/with-x.sh python3 bench/stream_page.py [--rounds 30] [--json]
"""
import argparse
import json
import os
import re
import statistics
import sys
import threading
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.dirname(__file__))

from harness import Program, StubServer, default_document, wait_for  # noqa: E402
from program import read_marks  # noqa: E402
from test_ai_stream import sse  # noqa: E402
from test_home_page import ENTER, Page  # noqa: E402

PIECES = 10
GAP = 0.02  # about what a hosted model streams at
WARM_UP = 2  # the first answers pay for the page's first layout of a card

# One-shot: once the card's text starts with the answer's first piece, a mark
# one frame later (after the frame that paints it).
WATCH = r"""
const [name, first] = arguments;
const card = document.querySelector(".card[data-engine='openai']");
const shown = () => {
  const t = card.querySelector('.card-text');
  return !!t && t.textContent.startsWith(first);
};
const obs = new MutationObserver(() => {
  if (!shown()) return;
  obs.disconnect();
  requestAnimationFrame(() => setTimeout(() => window.webkit.messageHandlers.veskMark.postMessage(name)));
});
obs.observe(card, {childList: true, characterData: true, subtree: true});
return true;
"""

TYPING = "return !!document.querySelector(\".card[data-engine='openai'] .typing-indicator\")"


def piece(n, k):
    return f"Antwort {n}:" if k == 0 else f" Stück {k}"


def answer(n):
    return "".join(piece(n, k) for k in range(PIECES))


def percentile(values, p):
    v = sorted(values)
    return v[min(int(p * (len(v) - 1) + 0.5), len(v) - 1)]


def chat_stub(first_bytes):
    """The chat-completions stub; first_bytes[n] is when the first piece for
    text n was written."""
    lock = threading.Lock()

    def chat(req):
        m = re.search(r"(\d+)$", req.json()["messages"][-1]["content"])
        n = int(m.group(1)) if m else -1

        def write(out):
            out.write(sse(piece(n, 0)))
            out.flush()
            with lock:
                first_bytes.setdefault(n, time.monotonic())
            for k in range(1, PIECES):
                time.sleep(GAP)
                out.write(sse(piece(n, k)))
                out.flush()
            out.write(b"data: [DONE]\n\n")
            out.flush()
        return 200, {"Content-Type": "text/event-stream"}, write
    return StubServer({("POST", "/v1/chat/completions"): chat})


def measure(rounds):
    first_bytes = {}
    ai = chat_stub(first_bytes)
    doc = default_document()
    for svc in doc["transServices"]:
        if svc["name"] == "openai":
            svc["state"] = True
            svc["form"].update({"url": ai.url + "/v1", "key": "sk-bench", "model": "m"})
    doc["windowProperty"]["activeEngines"] = ["openai"]
    latencies = []
    try:
        with Program(config=doc, env={"VESK_BENCH_MARKS": "1"}) as app:
            page = Page(app)
            page.find(".card[data-engine='openai']")

            def marks():
                with open(app.stdout_path, "rb") as f:
                    return read_marks(f.read(), 0)

            for n in range(WARM_UP + rounds):
                name = f"stream-visible-{n}"
                app.js(WATCH, name, piece(n, 0))
                app.js("document.querySelector('.home textarea').select()")
                page.type(".home textarea", f"stream benchmark text {n}" + ENTER)
                shown = wait_for(lambda: marks().get(name), what=f"the first piece of answer {n}")
                wait_for(lambda: page.card_text("openai") == answer(n) and not app.js(TYPING),
                         what=f"the whole answer {n}")
                if n >= WARM_UP:
                    latencies.append(shown - first_bytes[n] * 1000)
            if len(ai.requests) != WARM_UP + rounds:
                raise RuntimeError(f"{len(ai.requests)} requests for {WARM_UP + rounds} texts")
    finally:
        ai.close()
    return latencies


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=30)
    ap.add_argument("--json", action="store_true", help="one JSON object instead of a line")
    a = ap.parse_args()
    lat = measure(a.rounds)
    res = {"rounds": len(lat), "median_ms": statistics.median(lat), "p99_ms": percentile(lat, 0.99),
           "min_ms": min(lat), "max_ms": max(lat), "load_average": os.getloadavg()[0]}
    if a.json:
        print(json.dumps(res))
        return
    print(f"first byte to visible card, {res['rounds']} answers: median {res['median_ms']:.1f} ms, "
          f"p99 {res['p99_ms']:.1f} ms, min {res['min_ms']:.1f} ms, max {res['max_ms']:.1f} ms "
          f"(load average {res['load_average']:.2f})")


if __name__ == "__main__":
    main()
