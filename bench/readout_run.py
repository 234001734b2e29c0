#!/usr/bin/env python3
"""Readout run: the station simulator plays a readout station (mode 5) at 38400 baud and the
headless program reads SI-Cards from it with the chip view shown. For each card the run takes,
from the simulator's log, the time from the card's announcement to the program's ACK and the
bytes that crossed the line in that time (requests and answers), and prints them against the
time the line needs for those bytes (10 bits a byte). The exit status is 1 when a card was not
read completely.

Usage: bench/readout_run.py [--cards 5] [--type si10] [--punches 128] [--build build]
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from datetime import datetime

STAMP = re.compile(r"^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) \| (.*)$")
COUNT = re.compile(r"\[(\d+)\]")


def parse_stamp(text):
    return datetime.strptime(text, "%Y-%m-%d %H:%M:%S.%f").timestamp()


class Output:
    """The program's standard output, read in the background."""

    def __init__(self, stream):
        self.text = ""
        self.lock = threading.Lock()
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for line in stream:
            with self.lock:
                self.text += line

    def wait_for(self, needle, start=0, timeout=15):
        deadline = time.time() + timeout
        while time.time() < deadline:
            with self.lock:
                at = self.text.find(needle, start)
            if at >= 0:
                return at + len(needle)
            time.sleep(0.02)
        return -1


def readouts(log_path):
    """Per card: (seconds from announcement to ACK, bytes on the line in between)."""
    results = []
    start, moved = None, 0
    with open(log_path, encoding="latin-1") as log:
        for line in log:
            m = STAMP.match(line.rstrip("\n"))
            if not m:
                continue
            when, text = parse_stamp(m.group(1)), m.group(2)
            if text.startswith("SEND card in"):
                start, moved = when, 0
            if start is None:
                continue
            if text.startswith("SEND") or text.startswith("RECV"):
                count = COUNT.search(text)
                if count:
                    moved += int(count.group(1))
            if "ACK:" in text and text.startswith("request 06"):
                results.append((when - start, moved))
                start = None
    return results


def run(args):
    program = os.path.join(args.build, "bin", "Zeb_Duvuv")
    simulator = os.path.join(args.build, "bin", "station_sim")
    folder = tempfile.mkdtemp(prefix="zeb-readout-")
    sim_log_path = os.path.join(folder, "station_sim.log")
    sim_log = open(sim_log_path, "w")
    sim = subprocess.Popen([simulator, "--mode", "5", "--model", "bsm8", "--code", "10",
                            "--baud", str(args.baud), "--stay"],
                           stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=sim_log, text=True)
    pty = sim.stdout.readline().split()[1]
    with open(os.path.join(folder, "Zeb_Duvuv.ini"), "w") as ini:
        ini.write(f"[LastUsed]\nSource={pty}\nTarget=FILE: Write punches to a file\n"
                  "[FILE]\nFilePath=punches.txt\nOutput=%ChipNr%;%CodeNr%%NewLine%\n"
                  "[TinyMesh]\nQueryOnConnect=NO\n")
    relay = subprocess.Popen([program, "--headless", "--dir", folder], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    out = Output(relay.stdout)

    def say(process, line):
        process.stdin.write(line + "\n")
        process.stdin.flush()

    failed = 0
    if out.wait_for("Would you like to activate ChipRead mode?") < 0:
        print("the program did not offer chip reading", file=sys.stderr)
        failed = args.cards
    else:
        say(relay, "y")
        mark = out.wait_for("Activated ChipRead mode!")
        for n in range(args.cards):
            say(sim, f"card {args.type} {args.first_chip + n} punches={args.punches}")
            end = out.wait_for("Source.ChipRead: Completed", mark)
            if end < 0:
                failed += 1
            else:
                mark = end
            say(sim, "remove")
            time.sleep(0.3)

    say(relay, ":quit")
    say(relay, "y")
    relay.wait(timeout=30)
    say(sim, "quit")
    sim.wait(timeout=30)
    sim_log.close()

    results = readouts(sim_log_path)
    print(f"cards: {args.cards} {args.type} with {args.punches} punches at {args.baud} baud; "
          f"read completely: {len(results)}")
    for seconds, moved in results:
        line_time = moved * 10 / args.baud
        print(f"  readout {seconds * 1000:6.0f} ms for {moved} bytes on the line "
              f"(the line needs {line_time * 1000:4.0f} ms: {seconds / line_time:.1f}x)")
    if results:
        median = statistics.median(s for s, _ in results)
        moved = statistics.median(m for _, m in results)
        print(f"median readout {median * 1000:.0f} ms, line time {moved * 10 / args.baud * 1000:.0f} ms")
    print(f"folder: {folder}")
    return 1 if failed or len(results) < args.cards else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cards", type=int, default=5)
    parser.add_argument("--type", default="si10")
    parser.add_argument("--punches", type=int, default=128)
    parser.add_argument("--first-chip", type=int, default=7000101)
    parser.add_argument("--baud", type=int, default=38400)
    parser.add_argument("--build", default="build")
    sys.exit(run(parser.parse_args()))


if __name__ == "__main__":
    main()
