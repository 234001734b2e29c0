"""What the whole-program load runs share: SIRAPv2 clients that feed the program's SIRAPv2
source at a steady pace, the program's start and end, the check of the FILE target that
writes "chip;code" per punch, and the figures of what arrived where."""

import collections
import os
import socket
import statistics
import struct
import subprocess
import time
from datetime import datetime

import load_run

# Client n sends chips CHIP_BASE + n * 10000 + k at code CODE_BASE + n.
CHIP_BASE = 1_000_000
CODE_BASE = 31

# The FILE target's settings: one "chip;code" line per punch.
FILE_TARGET_INI = "[FILE]\nFilePath=p.txt\nOutput=%ChipNr%;%CodeNr%%NewLine%\n"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def sirap_v2(sender, code, chip, day, hundredths):
    header = bytes([len(sender)]) + sender.encode() + bytes(20 - len(sender))
    punch = struct.pack("<BHI", 0, code, chip) + bytes([day, 0, 0, 0]) + struct.pack("<I", hundredths)
    return header + punch


def code_of(chip):
    return CODE_BASE + (chip - CHIP_BASE) // 10000


def start_program(build, folder):
    program = os.path.join(build, "bin", "Zeb_Duvuv")
    return subprocess.Popen([program, "--headless", "--dir", folder], stdin=subprocess.PIPE,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, text=True)


def quit_program(relay):
    relay.stdin.write(":quit\ny\n")
    relay.stdin.flush()
    try:
        relay.wait(timeout=30)
    except subprocess.TimeoutExpired:
        relay.kill()


def connect_clients(port, count):
    """`count` connections to the source, within 15 s; fewer when it does not take them."""
    clients = []
    deadline = time.time() + 15
    while len(clients) < count and time.time() < deadline:
        try:
            c = socket.create_connection(("127.0.0.1", port))
            c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            clients.append(c)
        except OSError:
            time.sleep(0.1)
    return clients


def send_punches(clients, rate, seconds):
    """One sender paces every client: client n sends its k-th punch at k/rate + n/(rate*clients),
    each a 36-byte SIRAPv2 message timed at its sending. Returns the send time of each chip, the
    seconds the sending took and how many sends were more than 50 ms late."""
    count = len(clients)
    day = datetime.now().isoweekday() % 7  # Sunday 0
    midnight = datetime.now().replace(hour=0, minute=0, second=0, microsecond=0).timestamp()
    sent = {}
    start = time.time() + 0.5
    schedule = [(k / rate + n / (rate * count), n, k)
                for k in range(int(rate * seconds)) for n in range(count)]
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
        clients[n].sendall(sirap_v2(f"LoadRun{n}", CODE_BASE + n, chip, day,
                                    int((now - midnight) * 100)))
        sent[chip] = now
    return sent, time.time() - start, late


def wait_for_arrivals(arrived, sent):
    """Until everything arrived or nothing came for 5 s."""
    last_count, last_change = -1, time.time()
    while time.time() - last_change < 5 and len(arrived) < len(sent):
        if len(arrived) != last_count:
            last_count, last_change = len(arrived), time.time()
        time.sleep(0.1)


def file_target_figures(folder, sent):
    """(written, lost, doubled, wrong) of the FILE target's lines."""
    written = collections.Counter()
    wrong = 0
    path = os.path.join(folder, "p.txt")
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                chip, _, code = line.strip().partition(";")
                if not chip.isdigit() or int(chip) not in sent or int(code or -1) != code_of(int(chip)):
                    wrong += 1
                else:
                    written[int(chip)] += 1
    lost = sum(1 for chip in sent if chip not in written)
    doubled = sum(n - 1 for n in written.values() if n > 1)
    return sum(written.values()), lost, doubled, wrong


def log_path(folder):
    names = [n for n in os.listdir(folder) if n.endswith("Zeb_Duvuv.log")]
    return os.path.join(folder, names[0]) if names else None


def print_arrivals(where, arrived, sent):
    """The rate at which punches arrived at `where` and their delay from the client's send."""
    delays = sorted((arrived[c] - t) * 1000 for c, t in sent.items() if c in arrived)
    times = sorted(arrived.values())
    duration = times[-1] - times[0] if len(times) > 1 else 0
    if duration > 0:
        print(f"rate at {where}: {(len(times) - 1) / duration:.1f} punches/s")
    if delays:
        print(f"delay from the client's send to {where}: median "
              f"{statistics.median(delays):.1f} ms, 99th percentile "
              f"{load_run.percentile(delays, 0.99):.1f} ms, max {delays[-1]:.1f} ms")


def print_program_figures(peak_kb, folder):
    path = log_path(folder)
    log_size = os.path.getsize(path) if path else 0
    print(f"program peak memory (VmHWM): {peak_kb / 1024:.1f} MiB; log {log_size / 1e6:.1f} MB")
    print(f"files: {folder}")
