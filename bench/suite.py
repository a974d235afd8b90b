#!/usr/bin/env python3
"""Runs every benchmark program and prints one table of their figures. Called by
scripts/bench.sh on a private X display; BUILD is the build folder holding the
program and bench/.

    python3 bench/suite.py BUILD [--quick]

--quick: 3 start-ups each of the program and the floor, 10 s idle, 200
translations, 10 streamed answers, 3 page texts (a smoke run; the figures are
not the reference ones).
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


def fanout_under_wine(bench, win32):
    """engines_bench_win32.exe under Wine, its engines pointed at engines_bench --serve."""
    exe = os.path.join(win32, "bench", "engines_bench_win32.exe")
    if not os.path.exists(exe):
        print(f"== {exe} is not built", file=sys.stderr)
        return ""
    serve = subprocess.Popen([os.path.join(bench, "engines_bench"), "--serve"], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True)
    try:
        lines = []
        for line in serve.stdout:
            if line.strip() == "ready":
                break
            lines.append(line.strip())
        env = dict(os.environ, VESK_BENCH_STUBS="\n".join(lines))
        return run([os.path.join(ROOT, "scripts", "wine-run.sh"), exe], env=env)
    finally:
        serve.stdin.close()
        serve.wait(timeout=30)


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

    # The same fan-out in the Windows build under Wine, against this build's stubs.
    win32 = os.environ.get("VESK_WIN32_BUILD_DIR", os.path.join(ROOT, "build-win32"))
    out = fanout_under_wine(bench, win32)
    add("1 fan-out", "Windows: overhead median", grab(r"immediate answers.*?median ([\d.]+) ms", out), "ms",
        "the same, Windows build (WinHTTP) under Wine 8, against the same stubs on Linux")
    add("1 fan-out", "Windows: overhead p99", grab(r"immediate answers.*?p99 ([\d.]+) ms", out), "ms",
        "same, 99th percentile")
    add("1 fan-out", "Windows: 6 x 100 ms median", grab(r"after 100 ms.*?median ([\d.]+) ms", out), "ms",
        "same, six engines each answering after 100 ms")
    add("1 fan-out", "Windows: 6 x 100 ms p99", grab(r"after 100 ms.*?p99 ([\d.]+) ms", out), "ms",
        "same, 99th percentile")
    exe = os.path.join(win32, "vesk-translator.exe")
    add("9 Windows", "vesk-translator.exe", os.path.getsize(exe) / 2**20 if os.path.exists(exe) else None, "MiB",
        "size of the static Windows program as built (Release, page files embedded)")

    out = run([os.path.join(bench, "stream_bench")])
    add("8 AI stream", "first byte to back-end event median", grab(r"first card emit.*?median ([\d.]+) ms", out),
        "ms", "a streamed answer's first byte on loopback to the back end's first \"updateTransContent\" "
        "(stops at the back end's event, the page not included)")
    add("8 AI stream", "first byte to back-end event p99", grab(r"first card emit.*?p99 ([\d.]+) ms", out), "ms",
        "same, 99th percentile")
    add("8 AI stream", "CPU per 1,000 chunks", grab(r"CPU per 1,000 chunks: ([\d.]+) ms", out), "ms",
        "back-end CPU for 1,000 server-sent events of a 20,000-event answer, the server's own CPU taken off")
    out = run([sys.executable, os.path.join(ROOT, "bench", "stream_page.py"), "--rounds", "10" if quick else "30"],
              env=env)
    add("8 AI stream", "first byte to visible card median", grab(r"visible card.*?median ([\d.]+) ms", out), "ms",
        "the real program: a loopback stub's first piece written to the openai card showing it, one frame on, "
        "median of the texts typed")
    add("8 AI stream", "first byte to visible card p99", grab(r"visible card.*?p99 ([\d.]+) ms", out), "ms",
        "same, 99th percentile")

    args = ["--json"] + (["--runs", "3", "--idle", "10", "--texts", "200"] if quick else ["--runs", "5"])
    out = run([sys.executable, os.path.join(ROOT, "bench", "program.py"), *args], env=env)
    p = {}
    for line in out.splitlines():
        if line.startswith("{"):
            p = json.loads(line)
    for key in ("pss_idle_parts_kib", "pss_after_parts_kib", "pss_after2_parts_kib"):
        print(f"   {key}: {json.dumps(p.get(key))}", file=sys.stderr)
    runs = p.get("runs", 0)
    marks, floor = p.get("marks_program_ms", {}), p.get("marks_floor_ms", {})
    print(f"   start-up marks, program / floor (ms): {json.dumps(marks)} / {json.dumps(floor)}",
          file=sys.stderr)

    def ratio(a, b):
        return a / b if a is not None and b else None

    def diff(a, b):
        return a - b if a is not None and b is not None else None

    window, floor_window = p.get("startup_window_ms_median"), p.get("floor_window_ms_median")
    ready, floor_ready = p.get("startup_interactive_ms_median"), p.get("floor_interactive_ms_median")
    add("2 start-up", "to window shown", window, "ms",
        f"process start to the window mapped, Xvfb + openbox, median of {runs} (goal: see ratio)")
    add("2 start-up", "floor: to window shown", floor_window, "ms",
        f"same for bench/webview_floor (bare GTK + WebKitGTK window), starts alternating, median of {runs}")
    add("2 start-up", "window shown / floor", ratio(window, floor_window), "x", "goal <= 1.3")
    add("2 start-up", "to first GetSettings", p.get("startup_getsettings_ms_median"), "ms",
        "process start to the page's first GetSettings answer, median")
    add("2 start-up", "to page interactive", ready, "ms",
        "process start to the text box there and the cards of the loaded settings laid out, one frame on")
    add("2 start-up", "floor: to page loaded", floor_ready, "ms", "the floor's one field focused, one frame on")
    add("2 start-up", "interactive / floor loaded", ratio(ready, floor_ready), "x", "goal <= 1.5")
    add("3 memory", "PSS idle after a start", p.get("start_pss_idle_mib"), "MiB",
        "program + WebKit helpers, 4 s after the page is interactive, no WebDriver, median of the starts")
    add("3 memory", "floor: PSS idle", p.get("floor_pss_idle_mib"), "MiB", "same for the floor")
    add("3 memory", "PSS idle - floor", diff(p.get("start_pss_idle_mib"), p.get("floor_pss_idle_mib")),
        "MiB", "goal <= 15 MB")
    add("3 memory", "PSS idle (WebDriver)", p.get("pss_idle_mib"), "MiB",
        "program + helpers idle, WebDriver attached, two loopback engines")
    add("3 memory", f"PSS after {p.get('texts', '?')} texts", p.get("pss_after_mib"), "MiB",
        "same, after that many translations by two loopback engines, then 60 s idle")
    add("3 memory", f"PSS after {2 * p.get('texts', 0)} texts", p.get("pss_after2_mib"), "MiB",
        "same, after as many again (growth here is not warm-up)")
    add("3 memory", f"after {p.get('texts', '?')} texts - idle", diff(p.get("pss_after_mib"), p.get("pss_idle_mib")),
        "MiB", "goal <= 5 MB")
    add("4 idle CPU", f"program over {p.get('idle_seconds', 0):.0f} s", p.get("idle_cpu_percent"), "%",
        "CPU of program + helpers while idle, watcher polling, % of one core (goal <= 0.3 %)")

    args = ["--runs", "1", "--cycles", "20"] if quick else ["--runs", "3", "--cycles", "100"]
    out = run([sys.executable, os.path.join(ROOT, "bench", "released.py"), *args], env=env)
    r = {}
    for line in out.splitlines():
        if line.startswith("{"):
            r = json.loads(line)
    kib = lambda key: r[key] / 1024 if key in r else None  # noqa: E731
    add("3 memory", "released: PSS hidden", kib("released_pss_kib"), "MiB",
        "program + helpers hidden in the tray with the view released (none left), 5 s on")
    add("3 memory", "released / floor's main process", ratio(r.get("released_pss_kib"), r.get("floor_main_kib")),
        "x", f"against the floor's main process alone ({kib('floor_main_kib') or 0:.1f} MiB), goal <= 1.1")
    add("3 memory", f"main process over {r.get('cycles', '?')} releases",
        diff(kib("main_after_kib"), kib("main_before_kib")), "MiB",
        "hide, release, show (tray) cycles, main process PSS after - before, goal <= 5 MiB")
    add("2 start-up", "hotkey to first answer, released", r.get("released_ms"), "ms",
        "translate hotkey pressed while hidden to the first answer visible, loopback engines, view released")
    add("2 start-up", "hotkey to first answer, kept", r.get("kept_ms"), "ms", "same, view kept")
    add("2 start-up", "released / kept", ratio(r.get("released_ms"), r.get("kept_ms")), "x", "goal <= 1.5")

    out = run([os.path.join(bench, "watcher_bench"), "--seconds", "10" if quick else "60"])
    add("4 idle CPU", "mouse poller alone", grab(r"idle poller over [\d.]+ s:\s+[\d.]+ ms CPU, ([\d.]+) %", out),
        "%", "the watcher's 100 ms button poller and loop alone, % of one core")

    out = run([os.path.join(bench, "desktop_input_bench")])
    add("5 capture", "CopyUntilValue", grab(r"CopyUntilValue[^\n]*median ([\d.]+) ms", out), "ms",
        "Ctrl+C to a GTK text window until its selection is read and the clipboard restored, median")
    add("5 capture", "hotkey to AddTransTask", grab(r"Hotkey press[^\n]*median ([\d.]+) ms", out), "ms",
        "XTest key press to the queued task, including the fixed 500 ms pause, median")

    out = run([os.path.join(bench, "screenshot_bench")])
    add("10 screenshot", "hotkey to overlay up", grab(r"Hotkey press to overlay[^\n]*median ([\d.]+) ms", out),
        "ms", "XTest key press to the overlay shown with pointer and keyboard taken (screen captured), median")
    add("10 screenshot", "mouse-up to text, first use",
        grab(r"Mouse-up to input box, 600x120, first use:\s+([\d.]+) ms", out), "ms",
        "release of a 600 x 120 drag over a GTK text window to its text handed to the input box; "
        "the recogniser loads (Chinese + English)")
    add("10 screenshot", "mouse-up to text, warm",
        grab(r"Mouse-up to input box, 600x120, warm[^\n]*median ([\d.]+) ms", out), "ms",
        "same, the recogniser loaded, median of 8")

    exe = os.path.join(win32, "bench", "screenshot_bench_win32.exe")
    out = run([os.path.join(ROOT, "scripts", "wine-run.sh"), exe]) if os.path.exists(exe) else ""
    add("10 screenshot", "Windows: image to text, first use", grab(r"Recognise, first use: ([\d.]+) ms", out),
        "ms", "Windows build under Wine 8: the rendered English case (two lines, 11 pt) recognised, "
        "the module and the Chinese + English packs loaded first")
    add("10 screenshot", "Windows: image to text, warm", grab(r"Recognise, warm: median ([\d.]+) ms", out),
        "ms", "same, the recogniser loaded, median of 8")
    add("10 screenshot", "Windows: PNG decode (WIC)", grab(r"Decode PNG \(WIC\), first: [\d.]+ ms, warm median ([\d.]+)", out),
        "ms", "the same case's PNG file (327 x 66) decoded through the Imaging Component, warm median")

    out = run([os.path.join(bench, "wordbook_bench"), "20000" if quick else "100000"])
    n = int(grab(r"entries: (\d+)", out) or 0)
    for label, key, what in (
            ("search, index", "search 3\\+ chars \\(index\\)", "words of 3+ characters through the trigram index"),
            ("search, 2 chars", "search 2 chars \\(scan\\)", "two-character words, matched by scanning"),
            ("save a star", "save a starred card", "one AddStar transaction (WAL, synchronous=FULL)")):
        for stat in ("median", "p99"):
            add("7 word book", f"{label} {stat}", grab(key + r"[^\n]*" + stat + r" ([\d.]+) ms", out), "ms",
                f"{what}, {n} stars, first page of 50 and the total, {stat}")
    add("7 word book", "export CSV", grab(r"export all as CSV\s+([\d.]+) ms", out), "ms",
        f"every one of {n} stars read and written as CSV")
    add("7 word book", "import CSV", grab(r"import that CSV \(duplicates\)\s+([\d.]+) ms", out), "ms",
        f"that file parsed and merged back in one transaction (all {n} already there)")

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
