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
import os
import socket
import struct
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import load_run  # noqa: E402  (peak memory)
import sirap_feed as feed  # noqa: E402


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
                client = (chip - feed.CHIP_BASE) // 10000
                if m[0] != 0 or code != feed.CODE_BASE + client:
                    self.wrong += 1
                elif chip in self.arrived:
                    self.doubled += 1
                else:
                    self.arrived[chip] = t


def run(args):
    source_port, target_port = feed.free_port(), feed.free_port()
    server = SirapV1Server(target_port)
    folder = tempfile.mkdtemp(prefix="zeb-sirap-load-")
    with open(os.path.join(folder, "Zeb_Duvuv.ini"), "w") as ini:
        ini.write("[Config]\nTargets=2\n"
                  "[LastUsed]\nSource=SIRAPv2: Server to receive SIRAP punches\n"
                  "Target=SIRAPv1: Client for OE/OS2003, OLA, MeOS\n"
                  "Target2=FILE: Write punches to a file\n"
                  f"[SIRAPv2]\nSource=localhost:{source_port}\n"
                  f"[SIRAPv1]\nTarget=127.0.0.1:{target_port}:0\n"
                  + feed.FILE_TARGET_INI + "[Heartbeat]\nLongTerm=0\n")
    relay = feed.start_program(args.build, folder)
    if not server.connected.wait(15):
        print("the program did not connect its SIRAPv1 target")
        relay.kill()
        return 1
    clients = feed.connect_clients(source_port, args.clients)
    if len(clients) < args.clients:
        print(f"only {len(clients)} clients could connect to the source")
        relay.kill()
        return 1

    sent, send_time, late = feed.send_punches(clients, args.rate, args.seconds)
    feed.wait_for_arrivals(server.arrived, sent)
    time.sleep(0.5)
    peak_kb = load_run.peak_rss_kb(relay.pid)
    for c in clients:
        c.close()
    feed.quit_program(relay)
    server.stop = True
    server.listener.close()

    written, file_lost, file_doubled, file_wrong = feed.file_target_figures(folder, sent)
    lost = [chip for chip in sent if chip not in server.arrived]
    strangers = [chip for chip in server.arrived if chip not in sent]
    print(f"clients: {args.clients} x {args.rate:g} punches/s for {args.seconds:g} s; "
          f"sent: {len(sent)} in {send_time:.1f} s ({late} sends more than 50 ms late)")
    print(f"SIRAPv1 target: received {len(server.arrived)}; lost: {len(lost)}, doubled: "
          f"{server.doubled}, wrong: {server.wrong + len(strangers)}; connections: {server.connections}")
    print(f"FILE target: written {written}; lost: {file_lost}, doubled: "
          f"{file_doubled}, wrong: {file_wrong}")
    feed.print_arrivals("the SIRAPv1 target", server.arrived, sent)
    feed.print_program_figures(peak_kb, folder)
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
