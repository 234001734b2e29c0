#!/usr/bin/env python3
"""Load run through a TinyMesh gateway: the simulated gateway delivers punches from 30 radios
(1 to 4 hops, different signal, latency and station codes) back to back at the line's full
rate, paced at 38400 baud, with a status event of the next radio each second; the headless
program relays them to a FILE target. Run once for each polling interval asked for
(Heartbeat/WatchDog), it prints for each: punches sent and written, lost, doubled and wrong,
the rate reached against the line's limit, the delay from the simulator's SEND line to the
program's intake line (median and 99th percentile, also against two polling intervals),
status events sent and decoded, and the program's peak resident memory.

A serial-data packet of a punch is 18 header bytes + WAKEUP + 19 frame bytes = 38 bytes; at
38400 baud (3840 bytes/s), less one 35-byte status event a second, the line carries about 100
punch packets a second. The program's own traffic to the gateway (the query, the queries and
pings to each new radio) goes the other way and takes nothing from it.

With --damage-every N one punch packet in N is damaged, the words of --damage in turn (by
default a split packet, two packets joined, garbage in front, a packet cut short, a byte lost
from the frame); the run then also prints how many damaged punches were recovered or dropped.

The exit status is 1 when an intact punch was lost, a punch doubled or wrong, or (without
damage) a delay's 99th percentile exceeded two polling intervals, else 0.

Usage: bench/tinymesh_load_run.py [--seconds 60] [--intervals 75,250] [--build build]
       bench/tinymesh_load_run.py --intervals 75 --damage-every 50
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from load_run import (OUTPUT, STAMP, collect, peak_rss_kb, percentile, quit_relay,  # noqa: E402
                      quit_sim, read_sent)

RADIOS = 30
PACKET_BYTES = 18 + 20
STATUS_BYTES = 35


def radio_list():
    """30 radios 75.4.1.10 ... 75.4.3.19 with their own station codes and link figures."""
    radios = []
    for i in range(RADIOS):
        radios.append(f"75.4.{1 + i // 10}.{10 + i % 10}:code={31 + i}:hops={1 + i % 4}"
                      f":rssi={60 + 4 * i}:latency={(i % 5) * 150}")
    return ",".join(radios)


def count_lines(path, pattern):
    regex = re.compile(pattern)
    with open(path, encoding="latin-1") as f:
        return sum(1 for line in f if regex.search(line))


def run_once(args, interval):
    program = os.path.join(args.build, "bin", "Zeb_Duvuv")
    simulator = os.path.join(args.build, "bin", "station_sim")
    line_limit = (args.baud / 10 - STATUS_BYTES) / PACKET_BYTES
    count = int(line_limit * args.seconds)
    # Made a little faster than the line takes them, so the line never waits for a punch; each
    # carries the time it was made, and its SEND line is stamped when it is written.
    sim_args = [simulator, "--gateway", "tinymesh", "--radios", radio_list(), "--radio-punches",
                "--status-every", "1000", "--baud", str(args.baud), "--chip-start", "8000001",
                "--rate", f"{line_limit * 1.05:.3f}", "--count", str(count), "--stay"]
    if args.damage_every:
        sim_args += ["--damage-every", str(args.damage_every), "--damage", args.damage,
                     "--split-pause", "100"]
    folder = tempfile.mkdtemp(prefix=f"zeb-tm-load-{interval}-")
    sim_log_path = os.path.join(folder, "station_sim.log")
    sim_log = open(sim_log_path, "w")
    sim = subprocess.Popen(sim_args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                           stderr=sim_log, text=True)
    pty = sim.stdout.readline().split()[1]
    with open(os.path.join(folder, "Zeb_Duvuv.ini"), "w") as ini:
        ini.write(f"[LastUsed]\nSource={pty}\nTarget=FILE: Write punches to a file\n"
                  f"[FILE]\nFilePath=punches.txt\nOutput={OUTPUT}\n"
                  f"[Heartbeat]\nWatchDog={interval}\nLongTerm=0\n"
                  "[TinyMesh]\nUploadStatus=NO\n"
                  # 8000001 and up are real chips here, not the SIAC indicator
                  "[TranslateChipNr]\n8000000=-1\n")
    relay = subprocess.Popen([program, "--headless", "--dir", folder], stdin=subprocess.PIPE,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, text=True)
    punches_file = os.path.join(folder, "punches.txt")
    deadline = time.time() + args.seconds * 2 + 30
    last_size = -1
    while time.time() < deadline:
        time.sleep(1)
        size = os.path.getsize(punches_file) if os.path.exists(punches_file) else 0
        if len(read_sent(sim_log_path)) >= count and size == last_size:
            break
        last_size = size
    time.sleep(2)
    peak_kb = peak_rss_kb(relay.pid)
    quit_relay(relay)
    quit_sim(sim, sim_log)

    sent, arrived, written, log_size, result, kinds, wrong, intact, delays = collect(
        sim_log_path, folder, punches_file)
    first_send = min(s.first_write for s in sent.values())
    # The program starts its timers on the whole second after it is ready: steady state from
    # 2 s after the first punch on.
    steady = sorted((arrived[s.chip] - s.first_write) * 1000 for s in intact
                    if s.chip in arrived and s.first_write >= first_send + 2)
    duration = max(s.last_write for s in sent.values()) - first_send
    log_name = [n for n in os.listdir(folder) if n.endswith("Zeb_Duvuv.log")][0]
    log_path = os.path.join(folder, log_name)
    status_sent = count_lines(sim_log_path, r"\| SEND status event \(kind")
    status_seen = count_lines(log_path, r"Source\.TinyMesh.*Event=Status")
    radios_seen = count_lines(log_path, r"Source\.TinyMesh: DuvuvID=#4\d+, Hops=")
    program_packets = count_lines(sim_log_path, r"\| packet \[")

    print(f"== polling interval {interval} ms ==")
    print(f"punches sent: {len(sent)} from {RADIOS} radios, lines in the FILE target: "
          f"{len(written)}")
    print(f"delivered: {result['delivered']} of {result['intact']} intact; lost: "
          f"{result['lost']}, doubled: {result['doubled']}, wrong: {result['wrong']}")
    if result["damaged"]:
        print(f"damaged: {result['damaged']}: recovered {result['recovered']}, dropped "
              f"{result['dropped']}")
        for kind in sorted(kinds):
            k = kinds[kind]
            print(f"  {kind}: {sum(k.values())} sent, recovered {k['recovered']}, dropped "
                  f"{k['dropped']}" + (f", doubled {k['doubled']}" if k["doubled"] else ""))
    for line in wrong[:5]:
        print(f"  wrong: {line}")
    print(f"rate: {len(sent) / duration:.1f} punch packets/s over {duration:.1f} s (line limit "
          f"{line_limit:.1f}/s at {args.baud} baud with a status event each second)")
    p99 = percentile(steady or delays, 0.99)
    if delays:
        print(f"delay SEND -> intake: median {statistics.median(delays):.1f} ms, 99th percentile "
              f"{percentile(delays, 0.99):.1f} ms, max {delays[-1]:.1f} ms")
    if steady:
        print(f"  from 2 s after the first punch on: median {statistics.median(steady):.1f} ms, "
              f"99th percentile {p99:.1f} ms (two polling intervals: {2 * interval} ms)")
    print(f"status events sent: {status_sent}, decoded by the program: {status_seen}; radio "
          f"header lines logged: {radios_seen}; packets from the program: {program_packets}")
    print(f"peak resident memory: {peak_kb / 1024:.1f} MB; program log: {log_size / 1e6:.1f} MB")
    print(f"files: {folder}")
    # Split pauses hold the packets behind them back: the delay is judged without damage only.
    slow = not args.damage_every and p99 > 2 * interval
    failed = result["lost"] or result["doubled"] or result["wrong"] or slow
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--intervals", default="75,250", help="polling intervals in ms")
    parser.add_argument("--build", default="build")
    parser.add_argument("--baud", type=int, default=38400)
    parser.add_argument("--damage-every", type=int, default=0,
                        help="damage one punch packet in N")
    parser.add_argument("--damage", default="split,join,garbage,cut5,drop9",
                        help="damage words in turn (see tools/README.md)")
    args = parser.parse_args()
    status = 0
    for interval in [int(i) for i in args.intervals.split(",")]:
        status |= run_once(args, interval)
    return status


if __name__ == "__main__":
    sys.exit(main())
