#!/usr/bin/env python3
"""Fault-injection run: the station simulator sends punches at a steady rate (by default as
fast as its line at 38400 baud takes them, about 191 a second) into the headless program,
which relays every punch to five targets whose far ends this script plays, while a chaos
thread takes those far ends away and brings them back at random. At the end every far end is
up, the script waits until the program has delivered everything, quits the program and checks
that each target got every punch the program accepted exactly once, in order.

The five targets and their faults:
  SIRAPv1   a SIRAP server reading 15-byte records. Down: it stops listening, shuts down the
            sending side of each connection (the program sees the end of the stream), reads
            what is still in flight for --linger seconds, then closes.
  TcpIp     a server reading text records "chip;code;time"; down as the SIRAP server.
  WebClient an HTTP server recording each request's punch. Down: it stops listening (the
            port is refused); a keep-alive connection is closed between requests (a request
            it has read but not recorded yet is dropped unanswered) and comes back on the
            same port.
  ODBC      a SQLite file through the SQLite ODBC driver. Down: another connection holds an
            exclusive lock (BEGIN EXCLUSIVE) for the down time.
  FILE      punches.txt; removed once mid-run (what was written into the removed file is
            still counted through a descriptor this script keeps open).
Each far end is down for 1 to 15 s every 10 to 40 s (--down, --up), independently.

The reference is the program's own list of accepted punches (its log's
"TransRec.AutoSend: ChipNr=" lines); the simulator's sent list shows whether the source lost
any. Printed per target: accepted, received, kept (still waiting in the program's queue file
when it ended), lost, doubled, out of order (a punch received after a later one), wrong, stops
of its far end and the farthest overtake in places; and the run's figures. Web requests run
side by side and reach the server in any order: the WebClient's order is the one in which the
program started its requests (the log's "WebClient.Request:" lines, each punch's last one).
The exit status is 1 when a target kept, lost, doubled or reordered a punch, the program
logged a PANIC or did not quit, else 0. The temporary folder is kept and named when the run
fails (always with --keep).

Usage: bench/fault_injection_run.py [--seconds 300] [--rate 200] [--seed N] [--build build]
       bench/fault_injection_run.py --quick        (60 s)
"""
import argparse
import atexit
import collections
import os
import random
import select
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import load_run  # noqa: E402  (the simulator's log, the program's intake, peak memory)
import sirap_feed as feed  # noqa: E402  (free ports, the log's path)

CHIP_START = 8000001
TARGETS = ("SIRAPv1", "TcpIp", "WebClient", "ODBC", "FILE")
CHOOSER = {
    "SIRAPv1": "SIRAPv1: Client for OE/OS2003, OLA, MeOS",
    "TcpIp": "TcpIp: Send punches over a TCP/IP socket",
    "WebClient": "WebClient: Execute http-requests",
    "ODBC": "ODBC: Execute SQL database commands",
    "FILE": "FILE: Write punches to a file",
}
SLOT_NAMES = ("Target", "Target2", "Target3", "Target4", "Target5")


class Tally:
    """What one far end received, in the order it arrived, and how often it was stopped."""

    def __init__(self, name):
        self.name = name
        self.lock = threading.Lock()
        self.chips = []
        self.wrong = 0
        self.stops = 0

    def add(self, chip):
        with self.lock:
            self.chips.append(chip)

    def count(self):
        with self.lock:
            return len(self.chips)


class StreamPeer:
    """A TCP server reading the program's records (SIRAP or text lines); stopped the way event
    software closing its window stops: no more listening, the sending side of each connection
    shut down, what is in flight read for a moment, then closed."""

    def __init__(self, tally, port, cut, linger):
        self.tally = tally
        self.port = port
        self.cut = cut  # bytes -> (chips, rest)
        self.linger = linger
        self.lock = threading.Lock()
        self.listener = None
        self.stopping = None
        self.acceptor = None
        self.connections = []  # (socket, {"close_at": time or None, "closed": Event})

    def up(self):
        listener = socket.socket()
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", self.port))
        listener.listen(8)
        self.listener = listener
        self.stopping = threading.Event()
        self.acceptor = threading.Thread(target=self._accept, args=(listener, self.stopping),
                                         daemon=True)
        self.acceptor.start()

    def down(self):
        # Connections waiting to be accepted are taken too and closed like the others.
        self.stopping.set()
        self.acceptor.join()
        self.listener.close()
        self.listener = None
        with self.lock:
            connections, self.connections = self.connections, []
        for conn, state in connections:
            try:
                conn.shutdown(socket.SHUT_WR)
            except OSError:
                pass
            state["close_at"] = time.time() + self.linger
        for _, state in connections:
            state["closed"].wait(self.linger + 5)

    def _accept(self, listener, stopping):
        listener.setblocking(False)
        while True:
            stop = stopping.is_set()
            try:
                conn, _ = listener.accept()
            except BlockingIOError:
                if stop:
                    return
                select.select([listener], [], [], 0.05)
                continue
            conn.setblocking(True)
            state = {"close_at": None, "closed": threading.Event()}
            with self.lock:
                self.connections.append((conn, state))
            threading.Thread(target=self._read, args=(conn, state), daemon=True).start()

    def _read(self, conn, state):
        rest = b""
        try:
            while True:
                close_at = state["close_at"]
                if close_at is not None and time.time() >= close_at:
                    break
                ready, _, _ = select.select([conn], [], [], 0.05)
                if not ready:
                    continue
                try:
                    data = conn.recv(65536)
                except OSError:
                    break
                if not data:
                    break
                chips, rest, wrong = self.cut(rest + data)
                for chip in chips:
                    self.tally.add(chip)
                self.tally.wrong += wrong
        finally:
            with self.lock:
                self.connections = [c for c in self.connections if c[0] is not conn]
            conn.close()
            state["closed"].set()


def cut_sirap_v1(data):
    """15-byte SIRAP version 1 records: type 0, code (2 bytes), chip (4 bytes), ..."""
    chips, wrong = [], 0
    while len(data) >= 15:
        record, data = data[:15], data[15:]
        if record[0] != 0:
            wrong += 1
        else:
            chips.append(int.from_bytes(record[3:7], "little"))
    return chips, data, wrong


def cut_text_lines(data):
    """Text records "chip;code;time" ended by a line feed."""
    chips, wrong = [], 0
    *lines, rest = data.split(b"\n")
    for line in lines:
        field = line.strip().split(b";")[0]
        if field.isdigit():
            chips.append(int(field))
        elif line.strip():
            wrong += 1
    return chips, rest, wrong


class WebPeer:
    """An HTTP server recording the chip of each request; stopped it refuses the port, and a
    request it has read but not recorded when it stops goes unanswered (so the program can
    send it again without doubling it)."""

    def __init__(self, tally, port):
        self.tally = tally
        self.port = port
        self.server = None
        self.running = False
        self.lock = threading.Lock()
        self.handlers = set()

    def up(self):
        peer = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def setup(self):
                super().setup()
                self.gate = threading.Lock()
                self.stopped = False
                with peer.lock:
                    peer.handlers.add(self)

            def finish(self):
                with peer.lock:
                    peer.handlers.discard(self)
                try:
                    super().finish()
                except OSError:
                    pass

            def do_GET(self):
                query = parse_qs(urlparse(self.path).query)
                with self.gate:
                    if self.stopped or not peer.running:
                        self.close_connection = True
                        return
                    if "chip" in query:
                        try:
                            peer.tally.add(int(query["chip"][0]))
                        except ValueError:
                            peer.tally.wrong += 1
                    body = b"ok"
                    head = (f"HTTP/1.1 200 OK\r\nContent-Length: {len(body)}\r\n"
                            "Content-Type: text/plain\r\n\r\n").encode()
                    try:
                        self.wfile.write(head + body)
                        self.wfile.flush()
                    except OSError:
                        self.close_connection = True

            def stop(self):
                with self.gate:
                    self.stopped = True
                    try:
                        self.connection.shutdown(socket.SHUT_RDWR)
                    except OSError:
                        pass

        ThreadingHTTPServer.daemon_threads = True
        ThreadingHTTPServer.allow_reuse_address = True
        ThreadingHTTPServer.request_queue_size = 64
        self.server = ThreadingHTTPServer(("127.0.0.1", self.port), Handler)
        self.running = True
        threading.Thread(target=self.server.serve_forever, args=(0.05,), daemon=True).start()

    def down(self):
        self.running = False
        server, self.server = self.server, None
        if server is not None:
            server.shutdown()
            server.server_close()
        with self.lock:
            handlers = list(self.handlers)
        for handler in handlers:
            handler.stop()


class SqlitePeer:
    """The database file; stopped by another connection holding an exclusive lock."""

    def __init__(self, tally, path):
        self.tally = tally
        self.path = path
        self.locker = None
        with sqlite3.connect(path) as db:
            db.execute("CREATE TABLE punches(chip INTEGER, code INTEGER)")

    def up(self):
        locker, self.locker = self.locker, None
        if locker is not None:
            locker.execute("ROLLBACK")
            locker.close()

    def down(self):
        locker = sqlite3.connect(self.path, timeout=60, isolation_level=None)
        locker.execute("BEGIN EXCLUSIVE")
        self.locker = locker

    def chips(self):
        with sqlite3.connect(self.path, timeout=60) as db:
            return [chip for (chip,) in db.execute("SELECT chip FROM punches ORDER BY rowid")]

    def refresh(self):
        """Reads the table into the tally (while no lock is held)."""
        if self.locker is None:
            try:
                chips = self.chips()
            except sqlite3.OperationalError:
                return
            with self.tally.lock:
                self.tally.chips = chips


class FilePeer:
    """The FILE target's file; removed once. A descriptor on the removed file keeps what the
    program wrote into it (before it noticed, and after) readable."""

    def __init__(self, tally, path):
        self.tally = tally
        self.path = path
        self.removed = None

    def remove(self):
        if self.removed is not None or not os.path.exists(self.path):
            return False
        self.removed = open(self.path, "rb")
        os.unlink(self.path)
        self.tally.stops += 1
        return True

    def chips(self):
        data = b""
        if self.removed is not None:
            self.removed.seek(0)
            data = self.removed.read()
        if os.path.exists(self.path):
            with open(self.path, "rb") as f:
                data += f.read()
        chips, rest, wrong = cut_text_lines(data)
        return chips, wrong + (1 if rest.strip() else 0)

    def refresh(self):
        chips, wrong = self.chips()
        with self.tally.lock:
            self.tally.chips = chips
            self.tally.wrong = wrong


class Chaos:
    """Stops and starts each far end at random, each on its own thread; removes the FILE
    target's file once in the middle of the run."""

    def __init__(self, peers, file_peer, rng, up_range, down_range, seconds, log):
        self.peers = peers  # name: peer with up()/down() and .tally
        self.file_peer = file_peer
        self.rng = rng
        self.up_range = up_range
        self.down_range = down_range
        self.seconds = seconds
        self.log = log
        self.stop = threading.Event()
        self.threads = []
        self.errors = []

    def start(self):
        self.started = time.time()
        for name, peer in self.peers.items():
            rng = random.Random(self.rng.random())
            t = threading.Thread(target=self._run, args=(name, peer, rng), daemon=True)
            t.start()
            self.threads.append(t)
        t = threading.Thread(target=self._remove_file, daemon=True)
        t.start()
        self.threads.append(t)

    def _run(self, name, peer, rng):
        try:
            while not self.stop.wait(rng.uniform(*self.up_range)):
                down_for = rng.uniform(*self.down_range)
                self.log(f"{name}: down for {down_for:.1f} s")
                peer.down()
                peer.tally.stops += 1
                self.stop.wait(down_for)
                peer.up()
                self.log(f"{name}: up")
        except Exception as error:  # noqa: BLE001  (reported, the run fails)
            self.errors.append(f"{name}: {error!r}")

    def _remove_file(self):
        if self.stop.wait(self.seconds / 2):
            return
        while not self.stop.is_set():
            if self.file_peer.remove():
                self.log("FILE: punches.txt removed")
                return
            self.stop.wait(1)

    def finish(self):
        self.stop.set()
        for t in self.threads:
            t.join(60)


class Verdict:
    """A far end's chips judged against the accepted ones in their order. A punch is out of
    order when it arrives after one accepted after it; `farthest` is the farthest such overtake
    in places. A chip never accepted is wrong."""

    def __init__(self, accepted, received):
        counts = collections.Counter(received)
        self.received = len(received)
        self.lost = [chip for chip in accepted if counts[chip] == 0]
        self.doubled = sorted(chip for chip, n in counts.items() if n > 1
                              for _ in range(n - 1))
        position = {chip: i for i, chip in enumerate(accepted)}
        self.out_of_order = []
        self.farthest = 0
        latest = -1
        seen = set()
        for chip in received:
            if chip in seen or chip not in position:
                continue
            seen.add(chip)
            self.farthest = max(self.farthest, latest - position[chip])
            if latest - position[chip] > 0:
                self.out_of_order.append(chip)
            latest = max(latest, position[chip])
        self.strangers = sum(1 for chip in received if chip not in position)


def chip_runs(chips, most=5):
    """Chips as runs of consecutive numbers, "8000100-8000150 (51)", the first `most`."""
    runs = []
    for chip in sorted(chips):
        if runs and chip <= runs[-1][1] + 1:
            runs[-1][1] = chip
        else:
            runs.append([chip, chip])
    text = [f"{a}-{b} ({b - a + 1})" if b > a else str(a) for a, b in runs[:most]]
    return ", ".join(text) + (f" and {len(runs) - most} more runs" if len(runs) > most else "")


def queue_file_chips(folder):
    """The chips still waiting per target slot (1..9) in the program's queue file, its journal
    replayed: "A <slot> <chip> ..." appends, "I <slot> <index> <chip> ..." inserts,
    "D <slot> <count>" takes <count> off the head. An incomplete last line is left out."""
    waiting = collections.defaultdict(list)
    path = os.path.join(folder, "Zeb_Duvuv.queue")
    if not os.path.exists(path):
        return waiting
    with open(path, encoding="latin-1") as f:
        for line in f:
            fields = line.split()
            if not line.endswith("\n") or len(fields) < 4:
                continue
            kind, slot = fields[0], int(fields[1])
            if kind == "A":
                waiting[slot].append(int(fields[2]))
            elif kind == "I":
                waiting[slot].insert(int(fields[2]), int(fields[3]))
            elif kind == "D":
                del waiting[slot][:int(fields[2])]
    return waiting


class Processes:
    """Every process the run starts, stopped by its id at the end, also on errors."""

    def __init__(self):
        self.running = []

    def start(self, *args, **kwargs):
        process = subprocess.Popen(*args, **kwargs)
        self.running.append(process)
        return process

    def stop_all(self):
        for process in self.running:
            if process.poll() is None:
                try:
                    process.send_signal(signal.SIGTERM)
                    process.wait(timeout=15)
                except (OSError, subprocess.TimeoutExpired):
                    process.kill()
                    process.wait()


def write_settings(folder, pty, ports, db_path, sqlite_timeout, sqlite_options=""):
    lines = ["[Config]", "Targets=5",
             f"ProbeURL=http://127.0.0.1:{ports['WebClient']}/probe", "[LastUsed]",
             f"Source={pty}"]
    lines += [f"{slot}={CHOOSER[name]}" for slot, name in zip(SLOT_NAMES, TARGETS)]
    timeout = (f";Timeout={sqlite_timeout}" if sqlite_timeout else "") + sqlite_options
    lines += [
        # a socket target's address is read under its slot's name
        "[SIRAPv1]", f"{SLOT_NAMES[0]}=127.0.0.1:{ports['SIRAPv1']}:0",
        "[TcpIp]", f"{SLOT_NAMES[1]}=127.0.0.1:{ports['TcpIp']}",
        "PunchOutput=%ChipNr%;%CodeNr%;%PunchTime%.%PunchSubSec%%NewLine%",
        "[WebClient]",
        f"URL=http://127.0.0.1:{ports['WebClient']}/punch?chip=%ChipNr%&control=%CodeNr%",
        "[ODBC]", f"Connect=Driver=SQLite3;Database={db_path}{timeout}",
        "Command=INSERT INTO punches(chip, code) VALUES(%ChipNr%, %CodeNr%)",
        "[FILE]", "FilePath=punches.txt", "Output=%ChipNr%;%CodeNr%%NewLine%",
        "[TinyMesh]", "QueryOnConnect=NO", "[Heartbeat]", "LongTerm=0",
        # 8000001 and up are real chips here, not the SIAC indicator
        "[TranslateChipNr]", "8000000=-1",
    ]
    with open(os.path.join(folder, "Zeb_Duvuv.ini"), "w") as ini:
        ini.write("\n".join(lines) + "\n")


class ProgramLog:
    """The program's log, read on from where the last look ended: the chips it took from its
    source in its order, and how many lines contain each of WORDS."""

    WORDS = ("Punch not delivered!", "waiting punch", "attempting auto-reconnect",
             "database is locked", "Too many punches waiting", "Punch queue file", ".ERROR",
             "PANIC")

    def __init__(self, folder):
        self.folder = folder
        self.file = None
        self.rest = ""
        self.accepted = []
        self.web_started = {}  # chip: place of its last request's start among all starts
        self.web_requests = 0
        self.counts = collections.Counter()

    def web_start_order(self):
        """The chips of the WebClient's requests in the order their last request started."""
        return sorted(self.web_started, key=self.web_started.get)

    def read(self):
        if self.file is None:
            path = feed.log_path(self.folder)
            if path is None:
                return self.accepted
            self.file = open(path, encoding="latin-1")
        *lines, self.rest = (self.rest + self.file.read()).split("\n")
        for line in lines:
            if "TransRec.AutoSend: ChipNr=" in line:
                self.accepted.append(int(line.split("ChipNr=")[1].split(",")[0]))
            elif ".WebClient.Request: URL=" in line and "chip=" in line:
                chip = line.split("chip=")[1].split("&")[0]
                if chip.isdigit():
                    self.web_started[int(chip)] = self.web_requests
                    self.web_requests += 1
            for word in self.WORDS:
                if word in line:
                    self.counts[word] += 1
        return self.accepted


def run(args, processes):
    program = os.path.join(args.build, "bin", "Zeb_Duvuv")
    simulator = os.path.join(args.build, "bin", "station_sim")
    folder = tempfile.mkdtemp(prefix="zeb-fault-")
    started = time.time()

    def say(text):
        print(f"[{time.time() - started:6.1f} s] {text}", flush=True)

    tallies = {name: Tally(name) for name in TARGETS}
    ports = {name: feed.free_port() for name in ("SIRAPv1", "TcpIp", "WebClient")}
    peers = {
        "SIRAPv1": StreamPeer(tallies["SIRAPv1"], ports["SIRAPv1"], cut_sirap_v1, args.linger),
        "TcpIp": StreamPeer(tallies["TcpIp"], ports["TcpIp"], cut_text_lines, args.linger),
        "WebClient": WebPeer(tallies["WebClient"], ports["WebClient"]),
    }
    db_path = os.path.join(folder, "punches.db")
    sqlite_peer = SqlitePeer(tallies["ODBC"], db_path)
    peers["ODBC"] = sqlite_peer
    file_peer = FilePeer(tallies["FILE"], os.path.join(folder, "punches.txt"))
    for peer in peers.values():
        peer.up()

    count = int(args.rate * args.seconds)
    sim_log_path = os.path.join(folder, "station_sim.log")
    sim_log = open(sim_log_path, "w")
    sim = processes.start([simulator, "--chip-start", str(CHIP_START), "--stay", "--rate",
                           str(args.rate), "--count", str(count)],
                          stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=sim_log, text=True)
    pty = sim.stdout.readline().split()[1]
    write_settings(folder, pty, ports, db_path, args.sqlite_timeout, args.sqlite_options)
    relay = processes.start([program, "--headless", "--dir", folder], stdin=subprocess.PIPE,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, text=True)
    say(f"program {relay.pid}, simulator {sim.pid} at {args.rate:g} punches/s for "
        f"{args.seconds:g} s ({count} punches), seed {args.seed}; files: {folder}")

    rng = random.Random(args.seed)
    chaos = Chaos(peers, file_peer, rng, (args.up_min, args.up_max),
                  (args.down_min, args.down_max), args.seconds, say)
    program_log = ProgramLog(folder)
    time.sleep(2)  # the program connects its targets
    chaos.start()
    # Chaos while the simulator sends (it starts when the program opens the line, and may
    # fall somewhat behind its rate on a busy machine).
    deadline = time.time() + args.seconds * 1.5 + 30
    while time.time() < deadline and relay.poll() is None:
        time.sleep(2)
        program_log.read()
        if len(load_run.read_sent(sim_log_path)) >= count:
            break
    chaos.finish()  # each far end is brought up before its chaos thread ends
    say("chaos stopped, every far end up; waiting for the program to deliver")

    # Until every target has every accepted punch, or no target's count grew for --settle s
    # (at most --drain s).
    def refresh():
        sqlite_peer.refresh()
        file_peer.refresh()
        return {name: t.count() for name, t in tallies.items()}

    drain_start = last_change = time.time()
    last = refresh()
    while time.time() - drain_start < args.drain and time.time() - last_change < args.settle \
            and relay.poll() is None:
        time.sleep(1)
        accepted = set(program_log.read())
        now = refresh()
        if now != last:
            last, last_change = now, time.time()
        if all(accepted <= set(t.chips) for t in tallies.values()):
            break
        if int(time.time() - drain_start) % 10 == 0:
            say("received: " + ", ".join(f"{n} {c}" for n, c in now.items())
                + f" of {len(accepted)}")
    say(f"waited {time.time() - drain_start:.0f} s for the delivery")
    quit_failed = relay.poll() is not None
    if quit_failed:
        say(f"the program ended by itself (exit status {relay.returncode})")
    peak_kb = load_run.peak_rss_kb(relay.pid) if relay.poll() is None else 0
    if relay.poll() is None:
        try:
            load_run.quit_relay(relay)
        except subprocess.TimeoutExpired:
            say("the program did not quit within 30 s of \":quit\" and \"y\"; stopped")
            processes.stop_all()
            quit_failed = True
    load_run.quit_sim(sim, sim_log)
    for name in ("SIRAPv1", "TcpIp", "WebClient"):
        peers[name].down()
    refresh()

    sent = load_run.read_sent(sim_log_path)
    accepted = program_log.read()
    never = sum(1 for chip in sent if chip not in set(accepted))
    times = [s.first_write for s in sent.values()]
    span = max(times) - min(times) if len(times) > 1 else 0
    rate = f"{(len(times) - 1) / span:.1f}/s" if span > 0 else "-"
    print(f"simulator: sent {len(sent)} punches in {span:.0f} s ({rate}, asked for "
          f"{args.rate:g}/s); the program accepted {len(accepted)} ({never} sent but not "
          "accepted)")
    print(f"{'target':<10} {'accepted':>8} {'received':>8} {'kept':>6} {'lost':>6} {'doubled':>7} "
          f"{'reordered':>9} {'wrong':>5} {'stops':>5} {'overtake':>9}")
    failed = bool(chaos.errors) or never > 0 or quit_failed
    totals = collections.Counter()
    details = []
    for name in TARGETS:
        t = tallies[name]
        v = Verdict(accepted, t.chips)
        # What the program still held at its end is kept in its queue file, not lost.
        kept = set(queue_file_chips(folder)[TARGETS.index(name) + 1]) & set(v.lost)
        v.lost = [chip for chip in v.lost if chip not in kept]
        if name == "WebClient":
            # Requests run side by side and may arrive in any order: the order that counts
            # is the one in which the program started them (its log's Request lines).
            v.out_of_order = Verdict(accepted, program_log.web_start_order()).out_of_order
        wrong = t.wrong + v.strangers
        print(f"{name:<10} {len(accepted):>8} {v.received:>8} {len(kept):>6} {len(v.lost):>6} "
              f"{len(v.doubled):>7} {len(v.out_of_order):>9} {wrong:>5} {t.stops:>5} "
              f"{v.farthest:>9}")
        totals.update(accepted=len(accepted), received=v.received, kept=len(kept),
                      lost=len(v.lost), doubled=len(v.doubled),
                      out_of_order=len(v.out_of_order), wrong=wrong, stops=t.stops)
        failed |= bool(kept or v.lost or v.doubled or v.out_of_order or wrong)
        for what, chips in (("lost", v.lost), ("doubled", v.doubled),
                            ("out of order", v.out_of_order)):
            if chips:
                details.append(f"  {name} {what}: {chip_runs(chips)}")
    print(f"{'all':<10} {totals['accepted']:>8} {totals['received']:>8} {totals['kept']:>6} "
          f"{totals['lost']:>6} "
          f"{totals['doubled']:>7} {totals['out_of_order']:>9} {totals['wrong']:>5} "
          f"{totals['stops']:>5}")
    for line in details:
        print(line)
    for error in chaos.errors:
        print(f"chaos thread failed: {error}")
    counts = program_log.counts
    print("program log: " + ", ".join(f'"{w}" {counts[w]}' for w in ProgramLog.WORDS))
    if counts["PANIC"]:
        print("the program reported an internal error (PANIC) in its log")
        failed = True
    print(f"program peak memory (VmHWM): {peak_kb / 1024:.1f} MiB; run took "
          f"{time.time() - started:.0f} s")
    if failed or args.keep:
        for name, t in tallies.items():  # what each far end received, in its order
            with open(os.path.join(folder, f"received-{name}.txt"), "w") as f:
                f.write("".join(f"{chip}\n" for chip in t.chips))
        print(f"files kept: {folder}")
    else:
        shutil.rmtree(folder, ignore_errors=True)
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=300)
    parser.add_argument("--quick", action="store_true", help="a 60 s smoke run")
    parser.add_argument("--rate", type=float, default=200,
                        help="punches per second (the line at 38400 baud takes about 191)")
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--up-min", type=float, default=10)
    parser.add_argument("--up-max", type=float, default=40)
    parser.add_argument("--down-min", type=float, default=1)
    parser.add_argument("--down-max", type=float, default=15)
    parser.add_argument("--linger", type=float, default=1.0,
                        help="seconds a stopping server still reads what is in flight")
    parser.add_argument("--sqlite-timeout", type=int, default=1000,
                        help="the SQLite driver's busy wait in ms (0: the driver's default)")
    parser.add_argument("--sqlite-options", default="",
                        help="appended to the SQLite Connect, e.g. ';JournalMode=WAL'")
    parser.add_argument("--settle", type=float, default=45,
                        help="at the end: quit when no target's count grew for this long (longer "
                        "than the 30 s a target waits at most between two tries)")
    parser.add_argument("--drain", type=float, default=180, help="at the end: wait at most")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    parser.add_argument("--build", default="build")
    args = parser.parse_args()
    if args.quick:
        args.seconds = 60
    if args.seed is None:
        args.seed = random.randrange(1 << 30)
    processes = Processes()
    atexit.register(processes.stop_all)
    try:
        return run(args, processes)
    finally:
        processes.stop_all()


if __name__ == "__main__":
    sys.exit(main())
