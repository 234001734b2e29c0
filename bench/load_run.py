#!/usr/bin/env python3
"""Load run: the station simulator sends punches back to back over a pseudo-terminal paced
at 38400 baud; the headless program relays them to a FILE target. Prints punches per second
against the line's limit, lost and doubled punches, the delay from the simulator's write to
the program's intake (median and 99th percentile), the program's peak resident memory, and
its CPU use while connected to an idle station.

Usage: bench/load_run.py [--seconds 60] [--idle-seconds 60] [--build build]
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time
from datetime import datetime

STAMP = re.compile(r"^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) \| (.*)$")


def parse_stamp(text):
    return datetime.strptime(text, "%Y-%m-%d %H:%M:%S.%f").timestamp()


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks


def peak_rss_kb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--idle-seconds", type=float, default=60)
    parser.add_argument("--build", default="build")
    parser.add_argument("--baud", type=int, default=38400)
    args = parser.parse_args()

    program = os.path.join(args.build, "bin", "Zeb_Duvuv")
    simulator = os.path.join(args.build, "bin", "station_sim")
    # A D3mod punch is WAKEUP + 19 bytes: the line carries baud/10/20 of them a second.
    line_limit = args.baud / 10 / 20
    count = int(line_limit * args.seconds)
    folder = tempfile.mkdtemp(prefix="zeb-load-")
    sim_log = open(os.path.join(folder, "station_sim.log"), "w")
    sim = subprocess.Popen([simulator, "--burst", str(count), "--baud", str(args.baud),
                            "--chip-start", "8000001", "--stay"],
                           stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=sim_log, text=True)
    pty = sim.stdout.readline().split()[1]
    with open(os.path.join(folder, "Zeb_Duvuv.ini"), "w") as ini:
        ini.write(f"[LastUsed]\nSource={pty}\nTarget=FILE: Write punches to a file\n"
                  "[FILE]\nFilePath=punches.txt\nOutput=%ChipNr%%NewLine%\n"
                  "[TinyMesh]\nQueryOnConnect=NO\n[Heartbeat]\nLongTerm=0\n"
                  # 8000001 and up are real chips here, not the SIAC indicator
                  "[TranslateChipNr]\n8000000=-1\n")
    relay = subprocess.Popen([program, "--headless", "--dir", folder], stdin=subprocess.PIPE,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, text=True)
    punches_file = os.path.join(folder, "punches.txt")
    deadline = time.time() + args.seconds * 2 + 30
    received = 0
    while time.time() < deadline:
        time.sleep(1)
        if os.path.exists(punches_file):
            with open(punches_file) as f:
                received = sum(1 for _ in f)
        if received >= count:
            break
    time.sleep(2)
    peak_kb = peak_rss_kb(relay.pid)

    # Idle: connected to a quiet station.
    cpu_before = cpu_seconds(relay.pid)
    time.sleep(args.idle_seconds)
    cpu_idle = cpu_seconds(relay.pid) - cpu_before

    relay.stdin.write(":quit\ny\n")
    relay.stdin.flush()
    relay.wait(timeout=30)
    sim.stdin.write("quit\n")
    sim.stdin.flush()
    sim.wait(timeout=30)
    sim_log.close()

    sent = {}
    first_send = last_send = None
    with open(os.path.join(folder, "station_sim.log")) as f:
        for line in f:
            m = STAMP.match(line.rstrip("\n"))
            if not m or not m.group(2).startswith("SEND punch chip="):
                continue
            chip = int(m.group(2).split("chip=")[1].split()[0])
            t = parse_stamp(m.group(1))
            sent[chip] = t
            first_send = t if first_send is None else first_send
            last_send = t
    arrived = {}
    log_name = [n for n in os.listdir(folder) if n.endswith("Zeb_Duvuv.log")][0]
    with open(os.path.join(folder, log_name), encoding="latin-1") as f:
        for line in f:
            m = STAMP.match(line.rstrip("\r\n"))
            if not m or "TransRec.AutoSend: ChipNr=" not in m.group(2):
                continue
            chip = int(m.group(2).split("ChipNr=")[1].split(",")[0])
            arrived.setdefault(chip, parse_stamp(m.group(1)))
    with open(punches_file) as f:
        written = [int(line) for line in f if line.strip()]

    delays = sorted((arrived[c] - sent[c]) * 1000 for c in sent if c in arrived)
    # The first punches go out while the program is still starting (its timers start on the
    # next whole second after READY): the steady state is measured from 2 s on.
    steady = sorted((arrived[c] - sent[c]) * 1000 for c in sent
                    if c in arrived and first_send is not None and sent[c] >= first_send + 2)
    duration = (last_send - first_send) if sent else 0
    lost = len(set(sent) - set(written))
    doubled = len(written) - len(set(written))
    p99 = delays[int(len(delays) * 0.99) - 1] if delays else float("nan")
    print(f"punches sent: {len(sent)}, written to the FILE target: {len(written)}")
    print(f"lost: {lost}, doubled: {doubled}")
    if duration > 0:
        print(f"rate: {len(sent) / duration:.1f} punches/s (line limit {line_limit:.1f}/s "
              f"at {args.baud} baud)")
    print(f"delay from the simulator's write to the intake: median {statistics.median(delays):.1f} ms,"
          f" 99th percentile {p99:.1f} ms")
    if steady:
        steady_p99 = steady[int(len(steady) * 0.99) - 1]
        print(f"  from 2 s after the first punch on: median {statistics.median(steady):.1f} ms, "
              f"99th percentile {steady_p99:.1f} ms")
    print(f"peak resident memory: {peak_kb / 1024:.1f} MB")
    print(f"CPU while idle: {100 * cpu_idle / args.idle_seconds:.2f} % of one core "
          f"over {args.idle_seconds:.0f} s")
    print(f"files: {folder}")
    return 0 if lost == 0 and doubled == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
