#!/usr/bin/env python3
"""Whole-program figures of the real program on the current X display:

- start-up, the program and the floor (bench/webview_floor) started in turn:
  the marks each prints with VESK_BENCH_MARKS (window mapped, page requests,
  GetSettings answered, first paint, page interactive), median of RUNS starts
  each, and the PSS of each with its WebKit helpers once idle;
- memory: PSS of the program with its WebKit helper processes, idle after
  start-up, after 1,000 translations and after 1,000 more (two stub engines on
  loopback), each 60 s after the last answer;
- idle CPU of the program and its helpers over IDLE seconds, selection watcher
  running (it runs from start-up, with the listen switch on).

Run after building (VESK_BINARY picks the program):

    scripts/with-x.sh python3 bench/program.py [--runs 5] [--idle 60] [--texts 1000] [--json] [--starts-only]
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.dirname(__file__))

from harness import (BINARY, ENDPOINTS, Program, default_document, google_stub,  # noqa: E402
                     transmart_stub, wait_for)
from startup import comm, descendants, pss_kib, stop  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


FLOOR = os.path.join(os.path.dirname(BINARY), "bench", "webview_floor")
SETTLE = 4.0


def read_marks(buf, start):
    """The "mark NAME MS" lines a start printed, in ms after start (first of each name)."""
    marks = {}
    for line in buf.decode(errors="replace").splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[0] == "mark":
            marks.setdefault(parts[1], float(parts[2]) - start * 1000)
    return marks


def one_start(binary, ready="interactive"):
    """Starts binary with the marks on: (marks in ms after start, PSS idle in KiB, parts)."""
    home = tempfile.mkdtemp(prefix="vesk-bench-")
    closed = "http://127.0.0.1:9"
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=f"{home}/.config",
               XDG_CACHE_HOME=f"{home}/.cache", XDG_DATA_HOME=f"{home}/.local/share",
               GSETTINGS_BACKEND="memory", VESK_BENCH_MARKS="1", NO_AT_BRIDGE="1")
    for name in ENDPOINTS:
        env[f"VESK_ENDPOINT_{name}"] = closed
    start = time.monotonic()
    proc = subprocess.Popen([binary], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    try:
        os.set_blocking(proc.stdout.fileno(), False)
        buf = b""
        deadline = start + 60
        while time.monotonic() < deadline:
            if proc.poll() is not None:
                raise RuntimeError(f"{binary} ended during start-up")
            buf += proc.stdout.read() or b""
            marks = read_marks(buf, start)
            if ready in marks and "window-mapped" in marks:
                break
            time.sleep(0.01)
        else:
            raise RuntimeError("start-up did not finish:\n" + buf.decode(errors="replace"))
        time.sleep(SETTLE)
        buf += proc.stdout.read() or b""
        total, parts = pss(proc.pid)
        return read_marks(buf, start), total, parts
    finally:
        stop(proc, home)


def starts(runs):
    """The program and the floor started in turn, runs times each."""
    out = {"program": [], "floor": []}
    for _ in range(runs):
        out["program"].append(one_start(BINARY))
        out["floor"].append(one_start(FLOOR))
    return out


def median_mark(results, name):
    values = [m[name] for m, _, _ in results if name in m]
    return statistics.median(values) if values else None


def pss(pid):
    parts = {}
    for p in descendants(pid):
        parts[comm(p)] = parts.get(comm(p), 0) + pss_kib(p)
    return sum(parts.values()), parts


def cpu_ticks(pids):
    total = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
        except OSError:
            pass
    return total


# Sends texts through the page's own bridge, one call after the other (each
# returns once its tasks are queued). The test harness keeps every event the page
# receives; that record is emptied so the figures are the program's, not its.
_SEND = r"""
const done = arguments[arguments.length - 1];
(async () => {
  for (let i = arguments[0]; i < arguments[1]; i++)
    await window.__e2e.call('CallTranslator', ['all', 'benchmark text number ' + i]);
  window.__e2e.events.length = 0;
})().then(() => done(true), (e) => done(String(e)));
"""


def memory_and_cpu(texts, idle, settle=5.0, after_settle=60.0):
    doc = default_document()
    doc["windowProperty"]["activeEngines"] = ["google", "transmart"]
    google, transmart = google_stub(), transmart_stub()
    out = {}
    try:
        with Program(config=doc, stubs={"GOOGLE": google, "TRANSMART": transmart}) as app:
            pid = app.proc.pid
            time.sleep(settle)
            out["pss_idle_kib"], out["pss_idle_parts"] = pss(pid)
            pids = descendants(pid)
            t0, c0 = time.monotonic(), cpu_ticks(pids)
            time.sleep(idle)
            t1, c1 = time.monotonic(), cpu_ticks(pids)
            out["idle_seconds"] = t1 - t0
            out["idle_cpu_ms"] = (c1 - c0) * 1000.0 / TICKS
            # Two rounds: growth in the first may be warm-up (JIT, caches, the
            # cards); growth that repeats in the second is not.
            sent = 0
            for key in ("pss_after_kib", "pss_after2_kib"):
                goal = sent + texts
                while sent < goal:
                    batch = min(100, goal - sent)
                    r = app.wd.execute_async(_SEND, sent, sent + batch, timeout=300)
                    if r is not True:
                        raise RuntimeError(f"sending texts failed: {r}")
                    sent += batch
                wait_for(lambda: len(google.requests) >= goal and
                         sum(1 for q in transmart.requests if b"auto_translation" in q.body) >= goal,
                         timeout=600, what="every translation")
                # The web process collects its garbage lazily: right after a burst
                # the figure is mostly what the next collection frees.
                time.sleep(after_settle)
                out[key], out[key.replace("kib", "parts")] = pss(pid)
            out["texts"] = texts
    finally:
        google.close()
        transmart.close()
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--idle", type=float, default=60.0)
    ap.add_argument("--texts", type=int, default=1000)
    ap.add_argument("--json", action="store_true", help="one JSON object instead of lines")
    ap.add_argument("--starts-only", action="store_true", help="the start-up figures alone")
    a = ap.parse_args()

    started = starts(a.runs)
    prog, floor = started["program"], started["floor"]
    m = memory_and_cpu(a.texts, a.idle) if not a.starts_only else None
    names = sorted({n for r in prog + floor for n in r[0]}, key=lambda n: median_mark(prog + floor, n))
    res = {
        "runs": a.runs,
        "marks_program_ms": {n: median_mark(prog, n) for n in names if median_mark(prog, n) is not None},
        "marks_floor_ms": {n: median_mark(floor, n) for n in names if median_mark(floor, n) is not None},
        "startup_getsettings_ms_median": median_mark(prog, "answered-GetSettings"),
        "startup_window_ms_median": median_mark(prog, "window-mapped"),
        "floor_window_ms_median": median_mark(floor, "window-mapped"),
        "startup_interactive_ms_median": median_mark(prog, "interactive"),
        "floor_interactive_ms_median": median_mark(floor, "interactive"),
        "start_pss_idle_mib": statistics.median(r[1] for r in prog) / 1024,
        "floor_pss_idle_mib": statistics.median(r[1] for r in floor) / 1024,
        "start_pss_idle_parts_kib": prog[-1][2],
        "floor_pss_idle_parts_kib": floor[-1][2],
    }
    if m is not None:
        res.update({
            "pss_idle_mib": m["pss_idle_kib"] / 1024,
            "pss_idle_parts_kib": m["pss_idle_parts"],
            "pss_after_mib": m["pss_after_kib"] / 1024,
            "pss_after_parts_kib": m["pss_after_parts"],
            "pss_after2_mib": m["pss_after2_kib"] / 1024,
            "pss_after2_parts_kib": m["pss_after2_parts"],
            "texts": m["texts"],
            "idle_seconds": m["idle_seconds"],
            "idle_cpu_ms": m["idle_cpu_ms"],
            "idle_cpu_percent": 100 * m["idle_cpu_ms"] / 1000 / m["idle_seconds"],
        })
    if a.json:
        print(json.dumps(res))
        return
    print(f"marks, median of {a.runs} starts each, ms after start: program / floor")
    for n in names:
        pm, fm = res["marks_program_ms"].get(n), res["marks_floor_ms"].get(n)
        print(f"  {n:<40} {'' if pm is None else f'{pm:8.0f}':>8} {'' if fm is None else f'{fm:8.0f}':>8}")
    print(f"PSS idle after a start:               program {res['start_pss_idle_mib']:.1f} MiB, "
          f"floor {res['floor_pss_idle_mib']:.1f} MiB")
    print(f"  program {json.dumps(res['start_pss_idle_parts_kib'])}")
    print(f"  floor   {json.dumps(res['floor_pss_idle_parts_kib'])}")
    if a.starts_only:
        return
    print(f"PSS idle after start-up:              {res['pss_idle_mib']:.1f} MiB "
          f"{json.dumps(res['pss_idle_parts_kib'])}")
    print(f"PSS after {a.texts} translations:       {res['pss_after_mib']:.1f} MiB "
          f"{json.dumps(res['pss_after_parts_kib'])}")
    print(f"PSS after {2 * a.texts} translations:       {res['pss_after2_mib']:.1f} MiB "
          f"{json.dumps(res['pss_after2_parts_kib'])}")
    print(f"idle CPU over {res['idle_seconds']:.0f} s:                 {res['idle_cpu_ms']:.0f} ms "
          f"({res['idle_cpu_percent']:.3f} % of one core)")


if __name__ == "__main__":
    main()
