"""The window's view released while hidden in the tray: memory of the program
with its view gone against the floor's main process alone, the time from a
hotkey press to the first answer in a card with the view released and kept, and
the main process over hide, release and show cycles. On a display with a tray
stand-in (scripts/with-x.sh); prints one JSON object.

    python3 bench/released.py [--runs 3] [--cycles 100]
"""
import argparse
import json
import os
import statistics
import sys
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.dirname(__file__))

from harness import Program, default_document, google_stub, transmart_stub, wait_for  # noqa: E402
from program import FLOOR, one_start, pss  # noqa: E402
from startup import pss_kib  # noqa: E402
from test_desktop import TextWindow, xdo  # noqa: E402
from test_session import Tray  # noqa: E402

SETTLE = 5.0
WORD = "Serendipity"


def started(doc, stubs):
    app = Program(config=doc, stubs=stubs, driver=False, env={"VESK_BENCH_MARKS": "1"})
    app.__enter__()
    wait_for(lambda: "bridge answered: Window.Restore" in app.output(), timeout=60,
             what="the page up")
    return app


def marks(app, name):
    return [float(line.split()[2]) for line in app.output().splitlines()
            if line.startswith(f"mark {name} ")]


def hotkey_to_answer(release_after):
    """ms from the translate hotkey, pressed while hidden, to the first answer shown."""
    doc = default_document()
    doc["common"]["releaseViewAfter"] = release_after
    doc["windowProperty"]["activeEngines"] = ["transmart", "google"]
    stubs = {"TRANSMART": transmart_stub(), "GOOGLE": google_stub()}
    tray = Tray()
    app = None
    try:
        app = started(doc, stubs)
        tray.item()
        keys = [k for n, k in doc["hotkey"].items() if n != "sections" and k]
        wait_for(lambda: app.output().count("register global hotkey (status ok)") == len(keys),
                 timeout=30, what="the hotkeys")
        app.close_by_user()
        if release_after >= 0:
            wait_for(lambda: "view released:" in app.output(), what="the view released")
        time.sleep(1.0)
        with TextWindow(f"{WORD}\n") as win:
            win.double_click_line(0, WORD)
            pressed = time.monotonic() * 1000
            xdo("key", "--clearmodifiers", "ctrl+shift+p")
            shown = wait_for(lambda: [m for m in marks(app, "first-answer") if m > pressed],
                             timeout=60, what="the first answer")
        return shown[0] - pressed
    finally:
        if app:
            app.__exit__(None, None, None)
        tray.close()
        for s in stubs.values():
            s.close()


def released_memory_and_cycles(cycles):
    doc = default_document()
    doc["common"]["releaseViewAfter"] = 0
    tray = Tray()
    app = None
    out = {}
    try:
        app = started(doc, {})
        tray.item()
        pid = app.proc.pid

        def cycle(n):
            app.close_by_user()
            wait_for(lambda: app.output().count("view released:") >= n, what="released")
            tray.click("显示窗口")
            wait_for(lambda: app.output().count("bridge answered: Window.Restore") >= n + 1,
                     timeout=60, what="the page back")

        app.close_by_user()
        wait_for(lambda: "view released:" in app.output(), what="released")
        time.sleep(SETTLE)
        out["released_pss_kib"], out["released_parts"] = pss(pid)
        tray.click("显示窗口")
        wait_for(lambda: app.output().count("bridge answered: Window.Restore") >= 2,
                 timeout=60, what="the page back")
        # Warm: the first cycles load code and fill caches once.
        for n in range(2, 4):
            cycle(n)
        time.sleep(SETTLE)
        out["main_before_kib"] = pss_kib(pid)
        for n in range(4, 4 + cycles):
            cycle(n)
        time.sleep(SETTLE)
        out["main_after_kib"] = pss_kib(pid)
        out["cycles"] = cycles
    finally:
        if app:
            app.__exit__(None, None, None)
        tray.close()
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--cycles", type=int, default=100)
    args = ap.parse_args()
    floor = []
    for _ in range(args.runs):
        _, _, parts = one_start(FLOOR)
        floor.append(sum(v for k, v in parts.items() if not k.startswith("WebKit")))
    out = released_memory_and_cycles(args.cycles)
    out["floor_main_kib"] = statistics.median(floor)
    out["released_ms"] = statistics.median(hotkey_to_answer(0) for _ in range(args.runs))
    out["kept_ms"] = statistics.median(hotkey_to_answer(-1) for _ in range(args.runs))
    print(json.dumps(out))


if __name__ == "__main__":
    main()
