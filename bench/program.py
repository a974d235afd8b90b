#!/usr/bin/env python3
"""Whole-program figures of the real program on the current X display:

- start-up: process start to the page's first GetSettings answer, and to the
  window being shown (viewable on the X server), median of RUNS starts;
- memory: PSS of the program with its WebKit helper processes, idle after
  start-up, after 1,000 translations and after 1,000 more (two stub engines on
  loopback);
- idle CPU of the program and its helpers over IDLE seconds, selection watcher
  running (it runs from start-up, with the listen switch on).

Run after building (VESK_BINARY picks the program):

    scripts/with-x.sh python3 bench/program.py [--runs 10] [--idle 60] [--texts 1000] [--json]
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


def window_shown(pid):
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", "Vesk"],
                       capture_output=True, text=True)
    return bool(r.stdout.split())


def one_start():
    """(seconds to the first GetSettings answer, seconds to the window shown)."""
    home = tempfile.mkdtemp(prefix="vesk-bench-")
    closed = "http://127.0.0.1:9"
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=f"{home}/.config",
               XDG_CACHE_HOME=f"{home}/.cache", XDG_DATA_HOME=f"{home}/.local/share",
               GSETTINGS_BACKEND="memory", VESK_TRACE_BRIDGE="1", NO_AT_BRIDGE="1")
    for name in ENDPOINTS:
        env[f"VESK_ENDPOINT_{name}"] = closed
    start = time.monotonic()
    proc = subprocess.Popen([BINARY], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    answered = shown = None
    try:
        os.set_blocking(proc.stdout.fileno(), False)
        buf = b""
        deadline = start + 60
        while (answered is None or shown is None) and time.monotonic() < deadline:
            if proc.poll() is not None:
                raise RuntimeError("the program ended during start-up")
            buf += proc.stdout.read() or b""
            now = time.monotonic()
            if answered is None and b"bridge answered: GetSettings" in buf:
                answered = now - start
            if shown is None and window_shown(proc.pid):
                shown = time.monotonic() - start
            time.sleep(0.005)
        if answered is None or shown is None:
            raise RuntimeError("start-up did not finish:\n" + buf.decode(errors="replace"))
        return answered, shown
    finally:
        stop(proc, home)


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
# returns once its tasks are queued).
_SEND = r"""
const done = arguments[arguments.length - 1];
(async () => {
  for (let i = arguments[0]; i < arguments[1]; i++)
    await window.__e2e.call('CallTranslator', ['all', 'benchmark text number ' + i]);
})().then(() => done(true), (e) => done(String(e)));
"""


def memory_and_cpu(texts, idle, settle=5.0):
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
                time.sleep(settle)
                out[key], out[key.replace("kib", "parts")] = pss(pid)
            out["texts"] = texts
    finally:
        google.close()
        transmart.close()
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=10)
    ap.add_argument("--idle", type=float, default=60.0)
    ap.add_argument("--texts", type=int, default=1000)
    ap.add_argument("--json", action="store_true", help="one JSON object instead of lines")
    a = ap.parse_args()

    answered, shown = [], []
    for _ in range(a.runs):
        g, w = one_start()
        answered.append(g * 1000)
        shown.append(w * 1000)
    m = memory_and_cpu(a.texts, a.idle)
    res = {
        "runs": a.runs,
        "startup_getsettings_ms_median": statistics.median(answered),
        "startup_getsettings_ms_max": max(answered),
        "startup_window_ms_median": statistics.median(shown),
        "startup_window_ms_max": max(shown),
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
    }
    if a.json:
        print(json.dumps(res))
        return
    print(f"start-up to first GetSettings answer: median {res['startup_getsettings_ms_median']:.0f} ms "
          f"(max {res['startup_getsettings_ms_max']:.0f}, {a.runs} runs)")
    print(f"start-up to window shown:             median {res['startup_window_ms_median']:.0f} ms "
          f"(max {res['startup_window_ms_max']:.0f}, {a.runs} runs)")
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
