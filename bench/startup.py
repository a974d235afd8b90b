#!/usr/bin/env python3
"""Start-up benchmark: time from process start to the page's first GetSettings
answer, and the proportional memory (PSS) of the program with its WebKit helper
processes once idle. Prints the median of RUNS starts. Run on an X display:

    scripts/with-x.sh python3 bench/startup.py [RUNS]
"""
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
BINARY = os.environ.get("VESK_BINARY", os.path.join(ROOT, "build", "vesk-translator"))
IDLE_SECONDS = 4.0


def children():
    """Parent pid -> list of child pids, over the whole system."""
    tree = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat.rsplit(")", 1)[1].split()[1])
        tree.setdefault(ppid, []).append(int(entry))
    return tree


def descendants(pid):
    tree, out, todo = children(), [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(tree.get(p, []))
    return out


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def one_run():
    home = tempfile.mkdtemp(prefix="vesk-bench-")
    closed = "http://127.0.0.1:9"
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=f"{home}/.config",
               XDG_CACHE_HOME=f"{home}/.cache", XDG_DATA_HOME=f"{home}/.local/share",
               GSETTINGS_BACKEND="memory", VESK_TRACE_BRIDGE="1", NO_AT_BRIDGE="1")
    # No network during the run: the page's update check goes to a closed port.
    for name in ("GOOGLE", "DEEPL_WEB", "DEEPL_FREE", "DEEPL_PRO", "BAIDU_GENERAL", "BAIDU_FIELD",
                 "BING_AUTH", "BING_API", "TRANSMART", "VESK", "YOUDAO_TTS", "UPDATE"):
        env[f"VESK_ENDPOINT_{name}"] = closed
    start = time.monotonic()
    proc = subprocess.Popen([BINARY], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    first_answer = None
    try:
        deadline = start + 60
        os.set_blocking(proc.stdout.fileno(), False)
        buf = b""
        while first_answer is None and time.monotonic() < deadline and proc.poll() is None:
            chunk = proc.stdout.read() or b""
            buf += chunk
            if b"bridge answered: GetSettings" in buf:
                first_answer = time.monotonic() - start
            elif not chunk:
                time.sleep(0.005)
        if first_answer is None:
            raise RuntimeError("no GetSettings answer:\n" + buf.decode(errors="replace"))
        time.sleep(IDLE_SECONDS)
        pids = descendants(proc.pid)
        parts = {}
        for p in pids:
            parts[comm(p)] = parts.get(comm(p), 0) + pss_kib(p)
        return first_answer, sum(parts.values()), parts
    finally:
        stop(proc, home)


def stop(proc, home):
    """Ends the program as a session end would (SIGTERM), then its home folder."""
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    shutil.rmtree(home, ignore_errors=True)


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 10
    times, totals, last = [], [], {}
    for i in range(runs):
        t, total, parts = one_run()
        times.append(t)
        totals.append(total)
        last = parts
        print(f"run {i + 1}: first GetSettings answer {t * 1000:.0f} ms, PSS {total / 1024:.1f} MiB",
              flush=True)
    print(json.dumps({"runs": runs,
                      "first_getsettings_ms_median": round(statistics.median(times) * 1000),
                      "pss_mib_median": round(statistics.median(totals) / 1024, 1),
                      "pss_kib_by_process_last_run": last}, indent=1))


if __name__ == "__main__":
    main()
