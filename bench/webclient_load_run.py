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
import os
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import load_run  # noqa: E402  (peak memory)
import sirap_feed as feed  # noqa: E402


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
                if code != feed.code_of(chip):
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
    source_port = feed.free_port()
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
                  + feed.FILE_TARGET_INI + "[Heartbeat]\nLongTerm=0\n")
    relay = feed.start_program(args.build, folder)
    clients = feed.connect_clients(source_port, args.clients)
    if len(clients) < args.clients:
        print(f"only {len(clients)} clients could connect to the source")
        relay.kill()
        return 1

    sent, send_time, late = feed.send_punches(clients, args.rate, args.seconds)
    feed.wait_for_arrivals(recorder.arrived, sent)
    time.sleep(0.5 + args.answer_ms / 1000.0)
    peak_kb = load_run.peak_rss_kb(relay.pid)
    for c in clients:
        c.close()
    feed.quit_program(relay)
    web.shutdown()

    written, file_lost, file_doubled, file_wrong = feed.file_target_figures(folder, sent)
    lost = [chip for chip in sent if chip not in recorder.arrived]
    strangers = [chip for chip in recorder.arrived if chip not in sent]
    failures = 0
    if path := feed.log_path(folder):
        with open(path, errors="replace") as f:
            failures = sum(1 for line in f if "A problem occurred while sending the punch" in line)

    print(f"clients: {args.clients} x {args.rate:g} punches/s for {args.seconds:g} s; web server "
          f"answers after {args.answer_ms} ms; sent: {len(sent)} in {send_time:.1f} s "
          f"({late} sends more than 50 ms late)")
    print(f"WebClient target: requests {len(recorder.arrived)}; lost: {len(lost)}, doubled: "
          f"{recorder.doubled}, wrong: {recorder.wrong + len(strangers)}; client connections: "
          f"{len(recorder.connections)}; failures logged: {failures}")
    print(f"FILE target: written {written}; lost: {file_lost}, doubled: "
          f"{file_doubled}, wrong: {file_wrong}")
    feed.print_arrivals("the web server", recorder.arrived, sent)
    feed.print_program_figures(peak_kb, folder)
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
