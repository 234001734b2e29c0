#!/usr/bin/env python3
"""Load run of the WebClient target: SIRAPv2 clients send punches to the headless program's
SIRAPv2 source, which relays every punch as one HTTP GET to a web server played by this
script (keep-alive, HTTP/1.1) and to a FILE target.

The web server answers each request at once, or after --answer-ms milliseconds, and notes
when each chip arrived. Chip numbers are unique for the run.

Prints the punches sent, the requests received and the lines written by the FILE target,
lost, doubled and wrong punches at both, the rate at the web server, the delay from a
client's send to the arrival of its request at the web server (median, 99th percentile,
max), the program's peak resident memory (VmHWM) and its log size. The exit status is 1 when
a punch was lost, doubled or wrong at either target, else 0.

Usage: bench/webclient_load_run.py [--seconds 30] [--clients 10] [--rate 60] [--answer-ms 0]
                                   [--build build]
"""
import argparse
import collections
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from datetime import datetime
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import load_run  # noqa: E402  (peak memory and the percentile)
from sirap_load_run import CHIP_BASE, CODE_BASE, free_port, sirap_v2  # noqa: E402


class Recorder:
    def __init__(self):
        self.lock = threading.Lock()
        self.arrived = {}  # chip: first arrival time
        self.doubled = 0
        self.wrong = 0
        self.connections = set()


def make_handler(recorder, answer_ms):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_GET(self):
            t = time.time()
            query = parse_qs(urlparse(self.path).query)
            with recorder.lock:
                recorder.connections.add(self.client_address[1])
                try:
                    chip, code = int(query["chip"][0]), int(query["control"][0])
                except (KeyError, ValueError):
                    chip, code = -1, -1
                if code != CODE_BASE + (chip - CHIP_BASE) // 10000:
                    recorder.wrong += 1
                elif chip in recorder.arrived:
                    recorder.doubled += 1
                else:
                    recorder.arrived[chip] = t
            if answer_ms:
                time.sleep(answer_ms / 1000.0)
            body = b"ok"
            self.send_response_only(200, "OK")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    return Handler


def run(args):
    program = os.path.join(args.build, "bin", "Zeb_Duvuv")
    source_port = free_port()
    recorder = Recorder()
    ThreadingHTTPServer.daemon_threads = True
    ThreadingHTTPServer.request_queue_size = 256
    web = ThreadingHTTPServer(("127.0.0.1", 0), make_handler(recorder, args.answer_ms))
    threading.Thread(target=web.serve_forever, daemon=True).start()
    web_port = web.server_address[1]

    folder = tempfile.mkdtemp(prefix="zeb-webclient-load-")
    with open(os.path.join(folder, "Zeb_Duvuv.ini"), "w") as ini:
        ini.write("[Config]\nTargets=2\n"
                  f"ProbeURL=http://127.0.0.1:{web_port}/probe?chip=0&control=0\n"
                  "[LastUsed]\nSource=SIRAPv2: Server to receive SIRAP punches\n"
                  "Target=WebClient: Execute http-requests\n"
                  "Target2=FILE: Write punches to a file\n"
                  f"[SIRAPv2]\nSource=localhost:{source_port}\n"
                  f"[WebClient]\nURL=http://127.0.0.1:{web_port}/punch?control=%CodeNr%"
                  "&chip=%ChipNr%&time=%PunchTime%\n"
                  "[FILE]\nFilePath=p.txt\nOutput=%ChipNr%;%CodeNr%%NewLine%\n"
                  "[Heartbeat]\nLongTerm=0\n")
    relay = subprocess.Popen([program, "--headless", "--dir", folder], stdin=subprocess.PIPE,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, text=True)
    clients = []
    deadline = time.time() + 15
    while len(clients) < args.clients and time.time() < deadline:
        try:
            c = socket.create_connection(("127.0.0.1", source_port))
            c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            clients.append(c)
        except OSError:
            time.sleep(0.1)
    if len(clients) < args.clients:
        print(f"only {len(clients)} clients could connect to the source")
        relay.kill()
        return 1

    per_client = int(args.rate * args.seconds)
    day = datetime.now().isoweekday() % 7  # Sunday 0
    sent = {}
    start = time.time() + 0.5
    schedule = [(k / args.rate + n / (args.rate * args.clients), n, k)
                for k in range(per_client) for n in range(args.clients)]
    late = 0
    midnight = datetime.now().replace(hour=0, minute=0, second=0, microsecond=0).timestamp()
    for offset, n, k in schedule:
        due = start + offset
        now = time.time()
        if due > now:
            time.sleep(due - now)
        elif now - due > 0.05:
            late += 1
        chip = CHIP_BASE + n * 10000 + k
        now = time.time()
        clients[n].sendall(sirap_v2(f"LoadRun{n}", CODE_BASE + n, chip, day,
                                    int((now - midnight) * 100)))
        sent[chip] = now
    send_time = time.time() - start

    # Wait for the rest: until everything arrived or nothing came for 5 s.
    last_count, last_change = -1, time.time()
    while time.time() - last_change < 5 and len(recorder.arrived) < len(sent):
        if len(recorder.arrived) != last_count:
            last_count, last_change = len(recorder.arrived), time.time()
        time.sleep(0.1)
    time.sleep(0.5 + args.answer_ms / 1000.0)
    peak_kb = load_run.peak_rss_kb(relay.pid)
    for c in clients:
        c.close()
    relay.stdin.write(":quit\ny\n")
    relay.stdin.flush()
    try:
        relay.wait(timeout=30)
    except subprocess.TimeoutExpired:
        relay.kill()
    web.shutdown()

    written = collections.Counter()
    file_wrong = 0
    path = os.path.join(folder, "p.txt")
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                chip, _, code = line.strip().partition(";")
                if not chip.isdigit() or int(chip) not in sent or \
                        int(code or -1) != CODE_BASE + (int(chip) - CHIP_BASE) // 10000:
                    file_wrong += 1
                else:
                    written[int(chip)] += 1
    file_lost = sum(1 for chip in sent if chip not in written)
    file_doubled = sum(n - 1 for n in written.values() if n > 1)
    lost = [chip for chip in sent if chip not in recorder.arrived]
    strangers = [chip for chip in recorder.arrived if chip not in sent]
    delays = sorted((recorder.arrived[c] - t) * 1000 for c, t in sent.items()
                    if c in recorder.arrived)
    times = sorted(recorder.arrived.values())
    duration = times[-1] - times[0] if len(times) > 1 else 0
    log_name = [n for n in os.listdir(folder) if n.endswith("Zeb_Duvuv.log")]
    log_size = os.path.getsize(os.path.join(folder, log_name[0])) if log_name else 0
    failures = 0
    if log_name:
        with open(os.path.join(folder, log_name[0]), errors="replace") as f:
            failures = sum(1 for line in f if "A problem occurred while sending the punch" in line)

    print(f"clients: {args.clients} x {args.rate:g} punches/s for {args.seconds:g} s; web server "
          f"answers after {args.answer_ms} ms; sent: {len(sent)} in {send_time:.1f} s "
          f"({late} sends more than 50 ms late)")
    print(f"WebClient target: requests {len(recorder.arrived)}; lost: {len(lost)}, doubled: "
          f"{recorder.doubled}, wrong: {recorder.wrong + len(strangers)}; client connections: "
          f"{len(recorder.connections)}; failures logged: {failures}")
    print(f"FILE target: written {sum(written.values())}; lost: {file_lost}, doubled: "
          f"{file_doubled}, wrong: {file_wrong}")
    if duration > 0:
        print(f"rate at the web server: {(len(times) - 1) / duration:.1f} punches/s")
    if delays:
        print(f"delay from the client's send to the web server: median "
              f"{statistics.median(delays):.1f} ms, 99th percentile "
              f"{load_run.percentile(delays, 0.99):.1f} ms, max {delays[-1]:.1f} ms")
    print(f"program peak memory (VmHWM): {peak_kb / 1024:.1f} MiB; log {log_size / 1e6:.1f} MB")
    print(f"files: {folder}")
    failed = lost or recorder.doubled or recorder.wrong or strangers or file_lost or \
        file_doubled or file_wrong
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--clients", type=int, default=10)
    parser.add_argument("--rate", type=float, default=60, help="punches per second per client")
    parser.add_argument("--answer-ms", type=int, default=0,
                        help="the web server answers after this many milliseconds")
    parser.add_argument("--build", default="build")
    return run(parser.parse_args())


if __name__ == "__main__":
    sys.exit(main())
