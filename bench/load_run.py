#!/usr/bin/env python3
"""Load run: the station simulator sends punches back to back over a pseudo-terminal paced
at 38400 baud; the headless program relays them to a FILE target. Prints punches per second
against the line's limit, lost, doubled and wrong punches, the delay from the simulator's
write to the program's intake (median and 99th percentile), the program's peak resident
memory and log size, and its CPU use while connected to an idle station.

With --damage-every N one frame in N is damaged, the damage words of --damage in turn (by
default a lost byte, a lost ETX, a lost STX, a split with a 250 ms pause and a bad CRC, the
lost byte moving through the frame). The simulator's log names every punch with its contents
and damage; the run then also prints how many damaged frames were recovered (arrived
correct) or dropped, and how long the frames after a split were held back.

Judged by the FILE target, where every punch is written as chip, code, mode, date and time
with milliseconds: an undamaged punch must arrive exactly once (missing: lost, more: doubled);
a line that matches no punch sent is wrong. The exit status is 1 when a punch was lost,
doubled or wrong, else 0.

With --window the program runs with its window on a private Xvfb display instead of
--headless (the message list then scrolls with every punch); the run also prints the CPU use
during the punches.

Usage: bench/load_run.py [--seconds 60] [--idle-seconds 60] [--build build] [--window]
       bench/load_run.py --damage-every 50 --idle-seconds 0
"""
import argparse
import collections
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from datetime import datetime

STAMP = re.compile(r"^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) \| (.*)$")
# The simulator's line for a punch written (SEND) or kept to be joined with the next (hold).
SIM_PUNCH = re.compile(r"^(SEND|hold) punch chip=(\d+) code=(\d+) mode=(\d+) date=(\S+) "
                       r"time=(\S+) sub=(\d+)(?: damage=([^\s:]+))?(.*)$")
OUTPUT = "%ChipNr% %CodeNr% %StationModeNum% %PunchDate% %PunchTime%.%PunchSubSec%%NewLine%"
# A D3mod punch is WAKEUP + 19 bytes.
FRAME_BYTES = 20


def default_damage():
    # The lost byte moves through the frame from the instruction to the last CRC byte.
    return ",".join(f"drop{p},noetx,nostx,split,badcrc" for p in range(1, 18))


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


def percentile(values, fraction):
    return values[max(0, int(len(values) * fraction) - 1)] if values else float("nan")


class Sent:
    """One punch as the simulator sent it."""

    def __init__(self, chip, expected, damage, first_write):
        self.chip = chip
        self.expected = expected  # the FILE line it must become
        self.damage = damage      # None when intact
        self.first_write = first_write
        self.last_write = first_write


def read_sent(path):
    """The punches of the simulator's log, in the order sent."""
    sent = collections.OrderedDict()
    with open(path) as f:
        for line in f:
            m = STAMP.match(line.rstrip("\n"))
            p = SIM_PUNCH.match(m.group(2)) if m else None
            if not p:
                continue
            t = parse_stamp(m.group(1))
            chip = int(p.group(2))
            if chip in sent:  # the second part of a split frame
                sent[chip].last_write = t
                continue
            ms = int(int(p.group(7)) * 3.90625)
            expected = f"{chip} {p.group(3)} {p.group(4)} {p.group(5)} {p.group(6)}.{ms:03}"
            sent[chip] = Sent(chip, expected, p.group(8), t)
    return sent


def read_intake(folder):
    """When each chip was taken in, from the program's log; and the log's size."""
    arrived = {}
    log_name = [n for n in os.listdir(folder) if n.endswith("Zeb_Duvuv.log")][0]
    path = os.path.join(folder, log_name)
    with open(path, encoding="latin-1") as f:
        for line in f:
            m = STAMP.match(line.rstrip("\r\n"))
            if not m or "TransRec.AutoSend: ChipNr=" not in m.group(2):
                continue
            chip = int(m.group(2).split("ChipNr=")[1].split(",")[0])
            arrived.setdefault(chip, parse_stamp(m.group(1)))
    return arrived, os.path.getsize(path)


def judge(sent, written):
    """Counts of the run: each sent punch by how often its line arrived, and the wrong lines."""
    arrivals = collections.Counter(written)
    by_line = {s.expected: s for s in sent.values()}
    result = collections.Counter()
    kinds = collections.defaultdict(collections.Counter)
    for s in sent.values():
        n = arrivals[s.expected]
        if s.damage is None:
            result["intact"] += 1
            result["delivered" if n == 1 else "lost" if n == 0 else "doubled"] += 1
        else:
            kind = re.sub(r"\d+$", "", s.damage)
            result["damaged"] += 1
            outcome = "recovered" if n == 1 else "dropped" if n == 0 else "doubled"
            result[outcome] += 1
            kinds[kind][outcome] += 1
    wrong = [line for line in written if line not in by_line]
    result["wrong"] = len(wrong)
    return result, kinds, wrong


def split_hold_back(sent, arrived):
    """Delays (ms) from write to intake of the intact frames written in the second after the
    second half of a split frame."""
    ordered = list(sent.values())
    delays = []
    for i, s in enumerate(ordered):
        if s.damage != "split":
            continue
        for after in ordered[i + 1:]:
            if after.first_write > s.last_write + 1.0:
                break
            if after.damage is None and after.chip in arrived:
                delays.append((arrived[after.chip] - after.first_write) * 1000)
    return sorted(delays)


def quit_relay(relay):
    """Quits the program on its console, answering its question, and waits for its end."""
    relay.stdin.write(":quit\ny\n")
    relay.stdin.flush()
    relay.wait(timeout=30)


def quit_sim(sim, sim_log):
    """Quits the station simulator, waits for its end and closes its log."""
    sim.stdin.write("quit\n")
    sim.stdin.flush()
    sim.wait(timeout=30)
    sim_log.close()


def collect(sim_log_path, folder, punches_file):
    """What was sent, what arrived and was written, judged: (sent, arrived, written, log size, result,
    kinds, wrong, intact punches, delays of the intact ones in ms, sorted)."""
    sent = read_sent(sim_log_path)
    arrived, log_size = read_intake(folder)
    with open(punches_file, encoding="latin-1") as f:
        written = [line.rstrip("\r\n") for line in f if line.strip()]
    result, kinds, wrong = judge(sent, written)
    intact = [s for s in sent.values() if s.damage is None]
    delays = sorted((arrived[s.chip] - s.first_write) * 1000 for s in intact if s.chip in arrived)
    return sent, arrived, written, log_size, result, kinds, wrong, intact, delays


def run(args):
    program = os.path.join(args.build, "bin", "Zeb_Duvuv")
    simulator = os.path.join(args.build, "bin", "station_sim")
    line_limit = args.baud / 10 / FRAME_BYTES
    sim_args = [simulator, "--baud", str(args.baud), "--chip-start", "8000001", "--stay"]
    if args.damage_every:
        words = args.damage.split(",")
        # The line is busy for --seconds, split pauses included.
        pause_share = words.count("split") / len(words) / args.damage_every * args.split_pause / 1000
        count = int(args.seconds / (1 / line_limit + pause_share))
        # Punches are made a quarter faster than the line takes them, so it never waits for
        # one, and each carries the time it was made.
        sim_args += ["--rate", f"{line_limit * 1.25:.3f}", "--count", str(count),
                     "--damage-every", str(args.damage_every), "--damage", args.damage,
                     "--split-pause", str(args.split_pause)]
    else:
        count = int(line_limit * args.seconds)
        sim_args += ["--burst", str(count)]
    folder = tempfile.mkdtemp(prefix="zeb-load-")
    sim_log_path = os.path.join(folder, "station_sim.log")
    sim_log = open(sim_log_path, "w")
    sim = subprocess.Popen(sim_args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                           stderr=sim_log, text=True)
    pty = sim.stdout.readline().split()[1]
    with open(os.path.join(folder, "Zeb_Duvuv.ini"), "w") as ini:
        ini.write(f"[LastUsed]\nSource={pty}\nTarget=FILE: Write punches to a file\n"
                  f"[FILE]\nFilePath=punches.txt\nOutput={OUTPUT}\n"
                  "[TinyMesh]\nQueryOnConnect=NO\n[Heartbeat]\nLongTerm=0\n"
                  # 8000001 and up are real chips here, not the SIAC indicator
                  "[TranslateChipNr]\n8000000=-1\n")
    display = None
    if args.window:
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                        "support"))
        from x_display import XDisplay
        display = XDisplay()
        relay = subprocess.Popen([program, "--dir", folder], stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                 env=display.env())
    else:
        relay = subprocess.Popen([program, "--headless", "--dir", folder], stdin=subprocess.PIPE,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, text=True)
    cpu_start = cpu_seconds(relay.pid)
    wall_start = time.time()
    punches_file = os.path.join(folder, "punches.txt")
    deadline = time.time() + args.seconds * 2 + 30
    # Done when the simulator has sent everything and the file has stopped growing.
    last_size = -1
    while time.time() < deadline:
        time.sleep(1)
        size = os.path.getsize(punches_file) if os.path.exists(punches_file) else 0
        if len(read_sent(sim_log_path)) >= count and size == last_size:
            break
        last_size = size
    cpu_busy = cpu_seconds(relay.pid) - cpu_start
    wall_busy = time.time() - wall_start
    time.sleep(2)
    peak_kb = peak_rss_kb(relay.pid)

    cpu_idle = None
    if args.idle_seconds > 0:  # connected to a quiet station
        cpu_before = cpu_seconds(relay.pid)
        time.sleep(args.idle_seconds)
        cpu_idle = cpu_seconds(relay.pid) - cpu_before

    if display is not None:
        relay.send_signal(signal.SIGTERM)  # closes without the question
        relay.wait(timeout=30)
        display.close()
    else:
        quit_relay(relay)
    quit_sim(sim, sim_log)

    sent, arrived, written, log_size, result, kinds, wrong, intact, delays = collect(
        sim_log_path, folder, punches_file)
    first_send = min((s.first_write for s in sent.values()), default=None)
    last_send = max((s.last_write for s in sent.values()), default=None)
    # The first punches go out while the program is still starting (its timers start on the
    # next whole second after READY): the steady state is measured from 2 s on.
    steady = sorted((arrived[s.chip] - s.first_write) * 1000 for s in intact
                    if s.chip in arrived and s.first_write >= first_send + 2)
    duration = (last_send - first_send) if sent else 0
    splits = sum(1 for s in sent.values() if s.damage == "split")

    print(f"punches sent: {len(sent)} ({result['intact']} intact, {result['damaged']} damaged), "
          f"lines in the FILE target: {len(written)}")
    print(f"delivered: {result['delivered'] + result['recovered']} ({result['delivered']} of "
          f"{result['intact']} intact punches, {result['recovered']} damaged ones recovered); "
          f"lost: {result['lost']}, doubled: {result['doubled']}, wrong: {result['wrong']}")
    if result["damaged"]:
        print(f"damaged: {result['damaged']}: recovered {result['recovered']}, "
              f"dropped {result['dropped']}")
        for kind in sorted(kinds):
            k = kinds[kind]
            print(f"  {kind}: {sum(k.values())} sent, recovered {k['recovered']}, "
                  f"dropped {k['dropped']}" + (f", doubled {k['doubled']}" if k["doubled"] else ""))
    for line in wrong[:10]:
        chip = line.split()[0] if line.split() and line.split()[0].isdigit() else None
        s = sent.get(int(chip)) if chip else None
        hint = f" (sent {s.expected}, damage={s.damage})" if s else ""
        print(f"  wrong: {line}{hint}")
    if duration > 0:
        print(f"rate: {len(sent) / duration:.1f} punches/s (line limit {line_limit:.1f}/s "
              f"at {args.baud} baud)")
        if splits:
            busy = duration - splits * args.split_pause / 1000
            print(f"  without the {splits} split pauses of {args.split_pause} ms: "
                  f"{len(sent) / busy:.1f} punches/s")
    if delays:
        print(f"delay from the simulator's write to the intake: median "
              f"{statistics.median(delays):.1f} ms, 99th percentile {percentile(delays, 0.99):.1f} ms")
    if steady:
        print(f"  from 2 s after the first punch on: median {statistics.median(steady):.1f} ms, "
              f"99th percentile {percentile(steady, 0.99):.1f} ms")
    held = split_hold_back(sent, arrived)
    if held:
        print(f"intact frames in the second after a split: delay from their write to the intake "
              f"median {statistics.median(held):.1f} ms, max {held[-1]:.1f} ms "
              f"(pause {args.split_pause} ms)")
    print(f"peak resident memory: {peak_kb / 1024:.1f} MB; program log: {log_size / 1e6:.1f} MB")
    print(f"CPU from start to the last punch: {100 * cpu_busy / wall_busy:.1f} % of one core "
          f"({cpu_busy:.2f} s in {wall_busy:.0f} s{', window shown' if args.window else ''})")
    if cpu_idle is not None:
        print(f"CPU while idle: {100 * cpu_idle / args.idle_seconds:.2f} % of one core "
              f"over {args.idle_seconds:.0f} s")
    print(f"files: {folder}")
    failed = result["lost"] or result["doubled"] or result["wrong"]
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--idle-seconds", type=float, default=60)
    parser.add_argument("--build", default="build")
    parser.add_argument("--baud", type=int, default=38400)
    parser.add_argument("--window", action="store_true",
                        help="run with the window on a private Xvfb display")
    parser.add_argument("--damage-every", type=int, default=0,
                        help="damage one frame in N (0: none)")
    parser.add_argument("--damage", default=default_damage(),
                        help="the simulator's damage words, in turn")
    parser.add_argument("--split-pause", type=int, default=250, help="ms")
    return run(parser.parse_args())


if __name__ == "__main__":
    sys.exit(main())
