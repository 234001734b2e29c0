#!/usr/bin/env python3
"""Load run of a ComSiEP target: the station simulator sends punches back to back at 38400
baud (paced on its pseudo-terminal); the headless program relays them to a ComSiEP target
whose far end this script plays as event software: it reads every D3mod record the program
writes and, once a second, asks for the station's system values (02 83 02 00 80 BF 17 03,
128 bytes from offset 0) and checks the reply byte for byte against the emulated station's
memory (an SRR access point, code 31).

Prints the punches sent and received, lost, doubled and wrong records (chip, code 31, mode
control, the D3mod frame and its CRC), the rate at the target, the delay from the
simulator's write of a punch to its arrival at the event software (median, 99th percentile)
and the system-value requests asked, answered right, wrong or not answered (with the reply
delay). The exit status is 1 when a punch was lost, doubled or wrong or a request was not
answered right, else 0.

Usage: bench/target_load_run.py [--seconds 60] [--build build]
"""
import argparse
import os
import select
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import load_run  # noqa: E402  (the simulator's log and the percentile)
import si_event_software as si  # noqa: E402

CODE = 31
REQUEST = si.extended(0x83, bytes([0x00, 0x80]))
# The access point's memory as the program shows it for code 31: 0x34 = 31 AND 1, 0x72 = 31.
IMAGE = bytearray.fromhex(
    "00003039003435300C0B0A6F21FFFFFF0206001B173F1818062908053EFE0AEB"
    "0AEBFFFFFFFFFFFFFFFFFFFFFFFFFFFF92BA1A4200FFFFE1FFFFFFFFFF010101"
    "0B070C000D5D0E440FEC102D113B12731323143B1501191D1A1C1BC71C001DB0"
    "21B6221023EA240A250026112C882D312E02FFFFFFFFFFFFFFFFFFFFFFFFFFFF")
IMAGE[0x34] = CODE & 1
IMAGE[0x72] = CODE
EXPECTED_REPLY = bytes([0x00, CODE, 0x00]) + bytes(IMAGE)


def decode_chip(sn):
    sn2, low = sn[1], (sn[2] << 8) | sn[3]
    if sn2 < 5:
        return (0 if sn2 == 1 else sn2) * 100000 + low
    return (sn2 << 16) | low


def run(args):
    program = os.path.join(args.build, "bin", "Zeb_Duvuv")
    simulator = os.path.join(args.build, "bin", "station_sim")
    line_limit = args.baud / 10 / load_run.FRAME_BYTES
    count = int(line_limit * args.seconds)
    folder = tempfile.mkdtemp(prefix="zeb-target-load-")
    sim_log_path = os.path.join(folder, "station_sim.log")
    sim_log = open(sim_log_path, "w")
    sim = subprocess.Popen([simulator, "--baud", str(args.baud), "--chip-start", "8000001",
                            "--stay", "--burst", str(count)],
                           stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=sim_log, text=True)
    source = sim.stdout.readline().split()[1]
    master, target = si.open_pty()
    with open(os.path.join(folder, "Zeb_Duvuv.ini"), "w") as ini:
        ini.write(f"[LastUsed]\nSource={source}\nTarget={target}\n"
                  f"[TestPunch]\nCodeNr={CODE}\n"
                  "[TinyMesh]\nQueryOnConnect=NO\n[Heartbeat]\nLongTerm=0\n"
                  "[TranslateChipNr]\n8000000=-1\n")
    relay = subprocess.Popen([program, "--headless", "--dir", folder], stdin=subprocess.PIPE,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, text=True)

    cutter = si.Cutter()
    arrived = {}       # chip: first arrival time
    doubled = wrong = 0
    asked = []         # request times
    replies = []       # (time, params)
    junk = 0
    next_request = time.time() + 3  # after the program's start-up
    last_punch = time.time()
    deadline = time.time() + args.seconds * 2 + 30
    while time.time() < deadline:
        now = time.time()
        if now >= next_request:
            os.write(master, REQUEST)
            asked.append(now)
            next_request += 1.0
        ready, _, _ = select.select([master], [], [], 0.02)
        if ready:
            try:
                data = os.read(master, 4096)
            except OSError:
                data = b""
            t = time.time()
            for frame in cutter.feed(data):
                if frame[0] == "ext" and frame[1] == 0xD3:
                    p = frame[2]
                    chip = decode_chip(p[2:6])
                    if len(p) != 13 or p[0:2] != bytes([0x80, CODE]) or p[10:13] != b"\x42\x00\x01" \
                            or not frame[3]:
                        wrong += 1
                    elif chip in arrived:
                        doubled += 1
                    else:
                        arrived[chip] = t
                    last_punch = t
                elif frame[0] == "ext" and frame[1] == 0x83:
                    replies.append((t, frame[2]))
                else:
                    junk += 1
        if len(arrived) >= count and time.time() - last_punch > 3 and len(replies) >= len(asked):
            break
        if time.time() - last_punch > 10 and arrived:
            break

    load_run.quit_relay(relay)
    load_run.quit_sim(sim, sim_log)
    os.close(master)

    sent = load_run.read_sent(sim_log_path)
    lost = [chip for chip in sent if chip not in arrived]
    strangers = [chip for chip in arrived if chip not in sent]
    delays = sorted((arrived[c] - s.first_write) * 1000 for c, s in sent.items() if c in arrived)
    # The first punches go out while the program is still starting: the steady state is
    # measured from 2 s after the first punch on.
    first_send = min((s.first_write for s in sent.values()), default=0)
    steady = sorted((arrived[c] - s.first_write) * 1000 for c, s in sent.items()
                    if c in arrived and s.first_write >= first_send + 2)
    right = sum(1 for _, params in replies if params == EXPECTED_REPLY)
    reply_delays = sorted((t - a) * 1000 for a, (t, _) in zip(asked, replies))
    times = sorted(arrived.values())
    duration = times[-1] - times[0] if len(times) > 1 else 0

    print(f"punches sent: {len(sent)}, received at the target: {len(arrived)}; lost: {len(lost)}, "
          f"doubled: {doubled}, wrong: {wrong + len(strangers)}, other frames: {junk}")
    if duration > 0:
        print(f"rate at the target: {(len(times) - 1) / duration:.1f} punches/s "
              f"(line limit {line_limit:.1f}/s at {args.baud} baud)")
    if delays:
        print(f"delay from the simulator's write to the event software: median "
              f"{statistics.median(delays):.1f} ms, 99th percentile "
              f"{load_run.percentile(delays, 0.99):.1f} ms, max {delays[-1]:.1f} ms")
    if steady:
        print(f"  from 2 s after the first punch on: median {statistics.median(steady):.1f} ms, "
              f"99th percentile {load_run.percentile(steady, 0.99):.1f} ms, max {steady[-1]:.1f} ms")
    print(f"system-value reads: {len(asked)} asked, {right} answered right, "
          f"{len(replies) - right} wrong, {len(asked) - len(replies)} unanswered")
    if reply_delays:
        print(f"  reply delay: median {statistics.median(reply_delays):.1f} ms, "
              f"max {reply_delays[-1]:.1f} ms")
    print(f"files: {folder}")
    failed = lost or doubled or wrong or strangers or right != len(asked)
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--build", default="build")
    parser.add_argument("--baud", type=int, default=38400)
    return run(parser.parse_args())


if __name__ == "__main__":
    sys.exit(main())
