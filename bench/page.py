#!/usr/bin/env python3
"""Page benchmark: size of the built page (JS and CSS, raw and gzip), and the time
from pressing Enter in the real program to the first card showing a stub
engine's answer (median of RUNS texts, measured inside the page from the key
event to the card's text change). Run on an X display after building:

    scripts/with-x.sh python3 bench/page.py [RUNS]
"""
import glob
import gzip
import os
import statistics
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from harness import Program, default_document, transmart_stub, wait_for  # noqa: E402
from test_home_page import ENTER, Page  # noqa: E402

# Arms a one-shot measurement: Enter's keydown starts the clock, the first
# change of the card's text stops it.
ARM = r"""
const card = document.querySelector(`.card[data-engine='${arguments[0]}']`);
const area = document.querySelector('.home textarea');
// The card shows its text only once it has an answer, and may drop it while a new
// text is on its way: the answer is the text back, changed or after a gap.
const textOf = () => {
  const t = card.querySelector('.card-text');
  return t ? t.textContent : null;
};
const before = textOf();
let gone = false;
window.__lat = null;
let start = 0;
const onKey = (e) => {
  if (e.key !== 'Enter') return;
  start = performance.now();
  area.removeEventListener('keydown', onKey, true);
};
area.addEventListener('keydown', onKey, true);
const obs = new MutationObserver(() => {
  if (!start) return;
  const now = textOf();
  if (now === null) {
    gone = true;
    return;
  }
  if (now === before && !gone) return;
  window.__lat = performance.now() - start;
  obs.disconnect();
});
obs.observe(card, {childList: true, characterData: true, subtree: true});
return true;
"""


def sizes():
    rows = []
    for kind in ("js", "css"):
        for path in sorted(glob.glob(os.path.join(ROOT, "frontend", "dist", "assets", f"*.{kind}"))):
            data = open(path, "rb").read()
            rows.append((os.path.basename(path), len(data), len(gzip.compress(data, 9))))
    return rows


def latency(runs):
    doc = default_document()
    doc["windowProperty"]["activeEngines"] = ["transmart"]
    stub = transmart_stub()
    out = []
    try:
        with Program(config=doc, stubs={"TRANSMART": stub}) as app:
            page = Page(app)
            page.find(".card[data-engine='transmart']")
            for i in range(runs):
                app.js(ARM, "transmart")
                app.js("document.querySelector('.home textarea').select()")
                page.type(".home textarea", f"benchmark text number {i}" + ENTER)
                out.append(wait_for(lambda: app.js("return window.__lat"), what="the card's answer"))
    finally:
        stub.close()
    return out


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 15
    total_raw = total_gz = 0
    for name, raw, gz in sizes():
        total_raw += raw
        total_gz += gz
        print(f"page asset {name}: {raw / 1024:.1f} KiB, gzip {gz / 1024:.1f} KiB")
    print(f"page JS+CSS: {total_raw / 1024:.1f} KiB, gzip {total_gz / 1024:.1f} KiB")
    lat = latency(runs)
    print(f"Enter to first card answer (transmart stub, {runs} runs): "
          f"median {statistics.median(lat):.1f} ms, min {min(lat):.1f} ms, max {max(lat):.1f} ms")


if __name__ == "__main__":
    main()
