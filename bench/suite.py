#!/usr/bin/env python3
"""Runs every benchmark program and prints one table of their figures. Called by
scripts/bench.sh on a private X display; BUILD is the build folder holding the
program and bench/.

    python3 bench/suite.py BUILD [--quick]

--quick: 3 start-ups, 10 s idle, 200 translations, 3 page texts (a smoke run;
the figures are not the reference ones).
"""
import json
import os
import re
import subprocess
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))


def run(cmd, env=None, timeout=1800):
    """Runs one benchmark; its whole output, echoed to stderr for the log."""
    print(f"== {' '.join(cmd)}", file=sys.stderr, flush=True)
    r = subprocess.run(cmd, capture_output=True, text=True, env=env, timeout=timeout, cwd=ROOT)
    sys.stderr.write(r.stdout + r.stderr)
    if r.returncode != 0:
        print(f"   (exit status {r.returncode})", file=sys.stderr)
    return r.stdout


def grab(pattern, text, group=1):
    m = re.search(pattern, text, re.S)
    return float(m.group(group)) if m else None


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    quick = "--quick" in sys.argv
    bench = os.path.join(build, "bench")
    env = dict(os.environ, VESK_BINARY=os.path.join(build, "vesk-translator"))
    rows = []  # (group, figure, value, what it measures)

    def add(group, figure, value, unit, what):
        shown = "n/a" if value is None else f"{value:.3f} {unit}" if value < 10 else f"{value:.1f} {unit}"
        rows.append((group, figure, shown, what))

    out = run([os.path.join(bench, "engines_bench")])
    add("1 fan-out", "overhead median", grab(r"immediate answers.*?median ([\d.]+) ms", out), "ms",
        "AddTransTask to the last of 6 \"updateTransContent\", 6 engines answering at once on loopback")
    add("1 fan-out", "overhead p99", grab(r"immediate answers.*?p99 ([\d.]+) ms", out), "ms", "same, 99th percentile")
    add("1 fan-out", "6 x 100 ms median", grab(r"after 100 ms.*?median ([\d.]+) ms", out), "ms",
        "same, six engines each answering after 100 ms (ideal: 100 ms)")
    add("1 fan-out", "6 x 100 ms p99", grab(r"after 100 ms.*?p99 ([\d.]+) ms", out), "ms", "same, 99th percentile")

    args = ["--json"] + (["--runs", "3", "--idle", "10", "--texts", "200"] if quick else [])
    out = run([sys.executable, os.path.join(ROOT, "bench", "program.py"), *args], env=env)
    p = {}
    for line in out.splitlines():
        if line.startswith("{"):
            p = json.loads(line)
    for key in ("pss_idle_parts_kib", "pss_after_parts_kib", "pss_after2_parts_kib"):
        print(f"   {key}: {json.dumps(p.get(key))}", file=sys.stderr)
    runs = p.get("runs", 0)
    add("2 start-up", "to first GetSettings", p.get("startup_getsettings_ms_median"), "ms",
        f"process start to the page's first GetSettings answer, Xvfb, median of {runs}")
    add("2 start-up", "to window shown", p.get("startup_window_ms_median"), "ms",
        f"process start to the window viewable on the X server, Xvfb, median of {runs}")
    add("3 memory", "PSS idle", p.get("pss_idle_mib"), "MiB",
        "program + WebKit helpers, idle after start-up (WebDriver attached)")
    add("3 memory", f"PSS after {p.get('texts', '?')} texts", p.get("pss_after_mib"), "MiB",
        "same, after that many translations by two loopback engines, then idle")
    add("3 memory", f"PSS after {2 * p.get('texts', 0)} texts", p.get("pss_after2_mib"), "MiB",
        "same, after as many again (growth here is not warm-up)")
    add("4 idle CPU", f"program over {p.get('idle_seconds', 0):.0f} s", p.get("idle_cpu_percent"), "%",
        "CPU of program + helpers while idle, watcher polling, % of one core")

    out = run([os.path.join(bench, "watcher_bench"), "--seconds", "10" if quick else "60"])
    add("4 idle CPU", "mouse poller alone", grab(r"idle poller over [\d.]+ s:\s+[\d.]+ ms CPU, ([\d.]+) %", out),
        "%", "the watcher's 100 ms button poller and loop alone, % of one core")

    out = run([os.path.join(bench, "desktop_input_bench")])
    add("5 capture", "CopyUntilValue", grab(r"CopyUntilValue[^\n]*median ([\d.]+) ms", out), "ms",
        "Ctrl+C to a GTK text window until its selection is read and the clipboard restored, median")
    add("5 capture", "hotkey to AddTransTask", grab(r"Hotkey press[^\n]*median ([\d.]+) ms", out), "ms",
        "XTest key press to the queued task, including the fixed 500 ms pause, median")

    out = run([os.path.join(bench, "wordbook_bench"), "20000" if quick else "100000"])
    n = int(grab(r"entries: (\d+)", out) or 0)
    for label, key, what in (
            ("search, index", "search 3\\+ chars \\(index\\)", "words of 3+ characters through the trigram index"),
            ("search, 2 chars", "search 2 chars \\(scan\\)", "two-character words, matched by scanning"),
            ("save a star", "save a starred card", "one AddStar transaction (WAL, synchronous=FULL)")):
        for stat in ("median", "p99"):
            add("7 word book", f"{label} {stat}", grab(key + r"[^\n]*" + stat + r" ([\d.]+) ms", out), "ms",
                f"{what}, {n} stars, first page of 50 and the total, {stat}")

    out = run([sys.executable, os.path.join(ROOT, "bench", "page.py"), "3" if quick else "15"], env=env)
    m = re.search(r"page JS\+CSS: ([\d.]+) KiB, gzip ([\d.]+) KiB", out)
    add("6 page", "JS+CSS gzip", float(m.group(2)) if m else None, "KiB",
        f"built page script and style sheet, gzip -9 (raw {m.group(1) if m else '?'} KiB)")
    add("6 page", "Enter to first card", grab(r"Enter to first card[^\n]*median ([\d.]+) ms", out), "ms",
        "keydown of Enter to the card's text changing, loopback engine, median")

    widths = [max(len(r[i]) for r in rows + [("group", "figure", "value", "")]) for i in range(3)]
    print(f"{'group':<{widths[0]}}  {'figure':<{widths[1]}}  {'value':>{widths[2]}}  what it measures")
    for g, f, v, w in rows:
        print(f"{g:<{widths[0]}}  {f:<{widths[1]}}  {v:>{widths[2]}}  {w}")
    return 0 if all(r[2] != "n/a" for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
