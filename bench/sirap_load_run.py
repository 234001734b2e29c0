#!/usr/bin/env python3
"""Load run of the SIRAP relay: 20 SIRAPv2 clients (event software or field units) each send
50 punches a second for 60 s to the headless program's SIRAPv2 source, which relays every
punch to a SIRAPv1 target (a listening server played by this script) and to a FILE target.

Each client sends its punches on its own connection, one 36-byte SIRAP version 2 message per
punch (sender "LoadRun<n>", today's day byte, the time of sending in hundredths); chip
numbers are unique for the run. The SIRAPv1 server cuts what arrives into 15-byte messages
and notes when each chip arrived; the FILE target writes "chip;code" per punch.

Prints the punches sent, received at the SIRAPv1 server and written by the FILE target,
lost, doubled and wrong ones at each, the rate at the SIRAPv1 server, the delay from a
client's send to the arrival at the SIRAPv1 server (median, 99th percentile, max), the
program's peak resident memory (VmHWM) and its log size. The exit status is 1 when a punch
was lost, doubled or wrong at either target, else 0.

Usage: bench/sirap_load_run.py [--seconds 60] [--clients 20] [--rate 50] [--build build]
"""
import argparse
import collections
import os
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
from datetime import datetime

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import load_run  # noqa: E402  (peak memory and the percentile)

CHIP_BASE = 1_000_000
CODE_BASE = 31


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def sirap_v2(sender, code, chip, day, hundredths):
    header = bytes([len(sender)]) + sender.encode() + bytes(20 - len(sender))
    punch = struct.pack("<BHI", 0, code, chip) + bytes([day, 0, 0, 0]) + struct.pack("<I", hundredths)
    return header + punch


class SirapV1Server:
    """The SIRAPv1 target's far end: accepts the program's connections and notes each chip."""

    def __init__(self, port):
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", port))
        self.listener.listen(4)
        self.arrived = {}       # chip: first arrival time
        self.doubled = 0
        self.wrong = 0
        self.connections = 0
        self.connected = threading.Event()
        self.stop = False
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while not self.stop:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            self.connections += 1
            self.connected.set()
            threading.Thread(target=self.read, args=(conn,), daemon=True).start()

    def read(self, conn):
        buffer = b""
        while True:
            data = conn.recv(65536)
            if not data:
                return
            t = time.time()
            buffer += data
            while len(buffer) >= 15:
                m, buffer = buffer[:15], buffer[15:]
                code = struct.unpack_from("<H", m, 1)[0]
                chip = m[3] | m[4] << 8 | m[5] << 16
                client = (chip - CHIP_BASE) // 10000
                if m[0] != 0 or code != CODE_BASE + client:
                    self.wrong += 1
                elif chip in self.arrived:
                    self.doubled += 1
                else:
                    self.arrived[chip] = t


def run(args):
    program = os.path.join(args.build, "bin", "Zeb_Duvuv")
    source_port, target_port = free_port(), free_port()
    server = SirapV1Server(target_port)
    folder = tempfile.mkdtemp(prefix="zeb-sirap-load-")
    with open(os.path.join(folder, "Zeb_Duvuv.ini"), "w") as ini:
        ini.write("[Config]\nTargets=2\n"
                  "[LastUsed]\nSource=SIRAPv2: Server to receive SIRAP punches\n"
                  "Target=SIRAPv1: Client for OE/OS2003, OLA, MeOS\n"
                  "Target2=FILE: Write punches to a file\n"
                  f"[SIRAPv2]\nSource=localhost:{source_port}\n"
                  f"[SIRAPv1]\nTarget=127.0.0.1:{target_port}:0\n"
                  "[FILE]\nFilePath=p.txt\nOutput=%ChipNr%;%CodeNr%%NewLine%\n"
                  "[Heartbeat]\nLongTerm=0\n")
    relay = subprocess.Popen([program, "--headless", "--dir", folder], stdin=subprocess.PIPE,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, text=True)
    if not server.connected.wait(15):
        print("the program did not connect its SIRAPv1 target")
        relay.kill()
        return 1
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

    # One sender paces every client: client n sends its k-th punch at k/rate + n/(rate*clients).
    per_client = int(args.rate * args.seconds)
    day = (datetime.now().isoweekday()) % 7  # Sunday 0
    sent = {}
    start = time.time() + 0.5
    schedule = [(k / args.rate + n / (args.rate * args.clients), n, k)
                for k in range(per_client) for n in range(args.clients)]
    late = 0
    for offset, n, k in schedule:
        due = start + offset
        now = time.time()
        if due > now:
            time.sleep(due - now)
        elif now - due > 0.05:
            late += 1
        chip = CHIP_BASE + n * 10000 + k
        now = time.time()
        midnight = datetime.now().replace(hour=0, minute=0, second=0, microsecond=0).timestamp()
        message = sirap_v2(f"LoadRun{n}", CODE_BASE + n, chip, day, int((now - midnight) * 100))
        clients[n].sendall(message)
        sent[chip] = now
    send_time = time.time() - start

    # Wait for the rest: until everything arrived or nothing came for 5 s.
    last_count, last_change = -1, time.time()
    while time.time() - last_change < 5 and len(server.arrived) < len(sent):
        if len(server.arrived) != last_count:
            last_count, last_change = len(server.arrived), time.time()
        time.sleep(0.1)
    time.sleep(0.5)
    peak_kb = load_run.peak_rss_kb(relay.pid)
    for c in clients:
        c.close()
    relay.stdin.write(":quit\ny\n")
    relay.stdin.flush()
    try:
        relay.wait(timeout=30)
    except subprocess.TimeoutExpired:
        relay.kill()
    server.stop = True
    server.listener.close()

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
    lost = [chip for chip in sent if chip not in server.arrived]
    strangers = [chip for chip in server.arrived if chip not in sent]
    delays = sorted((server.arrived[c] - t) * 1000 for c, t in sent.items() if c in server.arrived)
    times = sorted(server.arrived.values())
    duration = times[-1] - times[0] if len(times) > 1 else 0
    log_name = [n for n in os.listdir(folder) if n.endswith("Zeb_Duvuv.log")]
    log_size = os.path.getsize(os.path.join(folder, log_name[0])) if log_name else 0

    print(f"clients: {args.clients} x {args.rate:g} punches/s for {args.seconds:g} s; "
          f"sent: {len(sent)} in {send_time:.1f} s ({late} sends more than 50 ms late)")
    print(f"SIRAPv1 target: received {len(server.arrived)}; lost: {len(lost)}, doubled: "
          f"{server.doubled}, wrong: {server.wrong + len(strangers)}; connections: {server.connections}")
    print(f"FILE target: written {sum(written.values())}; lost: {file_lost}, doubled: "
          f"{file_doubled}, wrong: {file_wrong}")
    if duration > 0:
        print(f"rate at the SIRAPv1 target: {(len(times) - 1) / duration:.1f} punches/s")
    if delays:
        print(f"delay from the client's send to the SIRAPv1 target: median "
              f"{statistics.median(delays):.1f} ms, 99th percentile "
              f"{load_run.percentile(delays, 0.99):.1f} ms, max {delays[-1]:.1f} ms")
    print(f"program peak memory (VmHWM): {peak_kb / 1024:.1f} MiB; log {log_size / 1e6:.1f} MB")
    print(f"files: {folder}")
    failed = lost or server.doubled or server.wrong or strangers or file_lost or file_doubled \
        or file_wrong
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--clients", type=int, default=20)
    parser.add_argument("--rate", type=float, default=50, help="punches per second per client")
    parser.add_argument("--build", default="build")
    return run(parser.parse_args())


if __name__ == "__main__":
    sys.exit(main())
