#!/usr/bin/env python3
"""Load run of the web sources: a backlog of punches waiting at the local server that plays the
ROC service and the Live API (tests/support/web_services_server.py) is read by the headless
program, once with the ROCread source and once with the SiLive source, each time to a FILE
target.

For each source it prints the punches waiting, the poll requests the server answered, the
punches per second from the first poll request (the server's log) to the last punch at the
FILE target (the file's last change), whether every punch arrived exactly once (lost, doubled
and wrong lines), and the program's peak resident memory (VmHWM). The exit status is 1 when a
punch was lost, doubled or wrong, or the backlog did not arrive at all.

Usage: bench/web_source_load_run.py [--punches 10000] [--roc-page 500] [--sources roc,live]
                                    [--build build]
"""
import argparse
import collections
import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import load_run  # noqa: E402  (peak memory)

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SERVER = os.path.join(ROOT, "tests", "support", "web_services_server.py")
CHIP_BASE = 1000001
CODE = 31

SOURCES = {
    "roc": ("ROCread: WebClient for Zeb.Duvuv/Mobile",
            "[ROCread]\nDevice=4711\nURL={base}/roc/getpunches_v4.php\nCatchUp=180\n"
            "LastSeenOffset=AUTO\nInterval=20\n"),
    "live": ("SiLive: WebClient for SPORTident Live API",
             "[SiLive]\nURL={base}/stamps/soap\nSoapNamespace=https://127.0.0.1:8453/stamps/soap\n"
             "ApiKey=test-key\nEventId=1\nCatchUp=180\nInterval=20\n"),
}


class Server:
    """The web services server as a child process, controlled through its standard input."""

    def __init__(self, roc_page):
        self.process = subprocess.Popen(
            [sys.executable, SERVER, "--roc-page", str(roc_page)], stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.port = int(self.process.stdout.readline())

    def control(self, query):
        self.process.stdin.write(query + "\n")
        self.process.stdin.flush()
        return self.process.stdout.readline().strip()

    def stop(self):
        self.process.kill()
        self.process.wait()


def file_lines(folder):
    path = os.path.join(folder, "p.txt")
    if not os.path.exists(path):
        return []
    with open(path, errors="replace") as f:
        return f.read().splitlines()


def run_source(args, kind):
    server = Server(args.roc_page)
    # Punches of the last seconds, 1 ms apart: no clock warning for any of them.
    start = time.strftime("%Y-%m-%d%%20%H:%M:%S.000", time.localtime(time.time() - 2))
    answer = server.control(f"cmd=add&n={args.punches}&chip={CHIP_BASE}&code={CODE}&step_ms=1"
                            f"&time={start}")
    chooser, section = SOURCES[kind]
    folder = tempfile.mkdtemp(prefix=f"zeb-web-source-load-{kind}-")
    with open(os.path.join(folder, "Zeb_Duvuv.ini"), "w") as ini:
        ini.write("[Config]\nDebug=NO\n[GetModeFromCodeNr]\n31=CONTROL\n"
                  f"[LastUsed]\nSource={chooser}\nTarget=FILE: Write punches to a file\n"
                  "[FILE]\nFilePath=p.txt\nOutput=%ChipNr%;%CodeNr%%NewLine%\n"
                  + section.format(base=f"http://127.0.0.1:{server.port}"))
    program = os.path.join(args.build, "bin", "Zeb_Duvuv")
    relay = subprocess.Popen([program, "--headless", "--dir", folder], stdin=subprocess.PIPE,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, text=True)
    # Until every punch is written, or nothing more came for 10 s.
    count, last_change = -1, time.time()
    while time.time() - last_change < 10:
        now = len(file_lines(folder))
        if now != count:
            count, last_change = now, time.time()
        if count >= args.punches:
            break
        time.sleep(0.05)
    time.sleep(0.5)  # anything doubled after the last one
    peak_kb = load_run.peak_rss_kb(relay.pid)
    relay.stdin.write(":quit\ny\n")
    relay.stdin.flush()
    try:
        relay.wait(10)
    except subprocess.TimeoutExpired:
        relay.kill()
    log = json.loads(server.control("cmd=log"))
    server.stop()

    lines = file_lines(folder)
    written = collections.Counter(lines)
    expected = {f"{CHIP_BASE + i};{CODE}" for i in range(args.punches)}
    lost = len(expected - set(written))
    doubled = sum(n - 1 for line, n in written.items() if line in expected and n > 1)
    wrong = sum(n for line, n in written.items() if line not in expected)
    if kind == "roc":
        polls = [e for e in log if "getpunches_v4.php" in e["path"]]
    else:
        polls = [e for e in log if e["params"].get("request") ==
                 "SelectStampListFromEventBtwTimeRequest"]
    failed_answers = sum(1 for e in polls if e["status"] != 200)
    path = os.path.join(folder, "p.txt")
    name = "ROCread" if kind == "roc" else "SiLive"
    print(f"{name}: {args.punches} punches waiting ({answer}); poll requests: {len(polls)} "
          f"({failed_answers} not 200)")
    if polls and os.path.exists(path):
        seconds = os.stat(path).st_mtime - polls[0]["t"]
        rate = len(lines) / seconds if seconds > 0 else float("inf")
        print(f"  {len(lines)} lines at the FILE target {seconds:.2f} s after the first poll "
              f"request: {rate:.0f} punches/s")
    else:
        print("  nothing arrived at the FILE target")
    print(f"  every punch once: {'yes' if not (lost or doubled or wrong) else 'NO'} "
          f"(lost: {lost}, doubled: {doubled}, wrong: {wrong}); program peak memory (VmHWM): "
          f"{peak_kb / 1024:.1f} MiB")
    return 1 if lost or doubled or wrong or not lines else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--punches", type=int, default=10000)
    parser.add_argument("--roc-page", type=int, default=500,
                        help="most punch lines the ROC service sends in one answer")
    parser.add_argument("--sources", default="roc,live")
    parser.add_argument("--build", default="build")
    args = parser.parse_args()
    status = 0
    for kind in args.sources.split(","):
        status |= run_source(args, kind)
    return status


if __name__ == "__main__":
    sys.exit(main())
