#!/usr/bin/env python3
"""Load run of the ODBC target: SIRAPv2 clients send a burst of punches to the headless
program's SIRAPv2 source, which writes every punch into a database with a two-command template
(an INSERT, then a SELECT whose result is logged) and into a FILE target. Once with SQLite (a
file in the program folder, through the SQLite3 ODBC driver) and once with PostgreSQL (a
throwaway server started by tests/support/postgres_server.py, through psqlODBC).

The burst is sent faster than a database takes it, so the punches queue in the target and the
rate at the database is what the target and the database manage together. Each row records
when the database wrote it (a column default), which gives the rate: rows per second from the
first row to the last.

Prints per database: the punches sent, the rows written, lost, doubled and wrong punches, the
rate at the database, whether the multi-statement path was used, the failures logged, the
program's peak resident memory (VmHWM) and its log size. The exit status is 1 when a punch was
lost, doubled or wrong, else 0 (a database that cannot be started here is reported, not failed).

Usage: bench/odbc_load_run.py [--clients 5] [--rate 1000] [--seconds 1] [--databases sqlite,pg]
                              [--sqlite-options ";JournalMode=WAL"] [--build build]
"""
import argparse
import collections
import os
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import load_run  # noqa: E402  (peak memory)
import sirap_feed as feed  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
POSTGRES = os.path.join(ROOT, "tests", "support", "postgres_server.py")

# The template: the same two commands for both databases.
COMMANDS = ("Command1=INSERT INTO punches(chip, code, punch_time) "
            "VALUES(%ChipNr%, %CodeNr%, '%PunchTime%.%PunchSubSec%')\n"
            "Command2=SELECT COUNT(*) AS seen FROM punches WHERE chip=%ChipNr%\n")


class Sqlite:
    name = "SQLite"

    def __init__(self, folder, options=""):
        self.path = os.path.join(folder, "punches.db")
        with sqlite3.connect(self.path) as db:
            db.execute("CREATE TABLE punches(chip INTEGER, code INTEGER, punch_time TEXT, "
                       "written REAL DEFAULT (julianday('now')))")
        self.connect = f"Driver=SQLite3;Database={self.path}{options}"

    def rows(self):
        """(chip, code, seconds written)."""
        with sqlite3.connect(self.path) as db:
            return [(c, k, w * 86400.0) for c, k, w in
                    db.execute("SELECT chip, code, written FROM punches")]

    def count(self):
        with sqlite3.connect(self.path) as db:
            return db.execute("SELECT COUNT(*) FROM punches").fetchone()[0]

    def stop(self):
        pass


class Postgres:
    name = "PostgreSQL"

    def __init__(self, folder):
        self.process = subprocess.Popen([sys.executable, POSTGRES], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        text=True)
        line = self.process.stdout.readline().strip()
        if not line.startswith("READY"):
            self.process.wait()
            raise RuntimeError(line or "the server script ended")
        fields = dict(f.split("=", 1) for f in line.split(" ", 2)[1:2])
        self.port = fields["port"]
        self.connect = line.split(" dsn=", 1)[1]
        self.psql("CREATE TABLE punches(chip BIGINT, code INTEGER, punch_time TEXT, "
                  "written DOUBLE PRECISION DEFAULT extract(epoch from clock_timestamp()))")

    def psql(self, sql):
        result = subprocess.run(["psql", "-h", "127.0.0.1", "-p", self.port, "-U", "postgres",
                                 "-d", "postgres", "-At", "-F", ";", "-c", sql],
                                capture_output=True, text=True, check=True)
        return result.stdout

    def rows(self):
        out = self.psql("SELECT chip, code, written FROM punches")
        return [(int(c), int(k), float(w)) for c, k, w in
                (line.split(";") for line in out.splitlines() if line)]

    def count(self):
        return int(self.psql("SELECT COUNT(*) FROM punches").strip())

    def stop(self):
        try:
            self.process.stdin.write("quit\n")
            self.process.stdin.flush()
            self.process.wait(timeout=30)
        except (OSError, subprocess.TimeoutExpired):
            self.process.kill()


def wait_for_rows(database, expected):
    """Until every punch is a row or no row came for 10 s."""
    last_count, last_change = -1, time.time()
    while time.time() - last_change < 10:
        count = database.count()
        if count >= expected:
            return
        if count != last_count:
            last_count, last_change = count, time.time()
        time.sleep(0.2)


def run_one(args, make_database):
    folder = tempfile.mkdtemp(prefix="zeb-odbc-load-")
    try:
        if make_database is Sqlite:
            database = Sqlite(folder, args.sqlite_options)
        else:
            database = make_database(folder)
    except (RuntimeError, KeyError, subprocess.CalledProcessError, OSError) as error:
        print(f"{make_database.name}: not run ({error})")
        return 0
    source_port = feed.free_port()
    with open(os.path.join(folder, "Zeb_Duvuv.ini"), "w") as ini:
        ini.write("[Config]\nTargets=2\n"
                  "[LastUsed]\nSource=SIRAPv2: Server to receive SIRAP punches\n"
                  "Target=ODBC: Execute SQL database commands\n"
                  "Target2=FILE: Write punches to a file\n"
                  f"[SIRAPv2]\nSource=localhost:{source_port}\n"
                  f"[ODBC]\nConnect={database.connect}\n" + COMMANDS
                  + feed.FILE_TARGET_INI + "[Heartbeat]\nLongTerm=0\n")
    relay = feed.start_program(args.build, folder)
    clients = feed.connect_clients(source_port, args.clients)
    if len(clients) < args.clients:
        print(f"{database.name}: only {len(clients)} clients could connect to the source")
        relay.kill()
        database.stop()
        return 1

    sent, send_time, _ = feed.send_punches(clients, args.rate, args.seconds)
    wait_for_rows(database, len(sent))
    peak_kb = load_run.peak_rss_kb(relay.pid)
    for c in clients:
        c.close()
    feed.quit_program(relay)

    rows = database.rows()
    database.stop()
    seen = collections.Counter(chip for chip, _, _ in rows)
    wrong = sum(1 for chip, code, _ in rows if chip not in sent or code != feed.code_of(chip))
    lost = sum(1 for chip in sent if chip not in seen)
    doubled = sum(n - 1 for n in seen.values() if n > 1)
    written_at = sorted(w for _, _, w in rows)
    failures = multi = 0
    if path := feed.log_path(folder):
        with open(path, errors="replace") as f:
            for line in f:
                failures += "last punch failed" in line or ".OdbcExec.ERROR" in line
                multi += "MultiResultsets are supported" in line
    written, file_lost, file_doubled, file_wrong = feed.file_target_figures(folder, sent)

    print(f"{database.name}: sent {len(sent)} punches in {send_time:.1f} s; rows {len(rows)}; "
          f"lost: {lost}, doubled: {doubled}, wrong: {wrong}; failures logged: {failures}; "
          f"commands per punch in one call: {'yes' if multi else 'no'}")
    if len(written_at) > 1 and written_at[-1] > written_at[0]:
        rate = (len(written_at) - 1) / (written_at[-1] - written_at[0])
        print(f"{database.name}: rate at the database: {rate:.0f} punches/s (insert + select)")
    print(f"{database.name}: FILE target written {written}; lost: {file_lost}, "
          f"doubled: {file_doubled}, wrong: {file_wrong}")
    feed.print_program_figures(peak_kb, folder)
    return 1 if lost or doubled or wrong or file_lost or file_doubled or file_wrong else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--clients", type=int, default=5)
    parser.add_argument("--rate", type=float, default=1000, help="punches per second per client")
    parser.add_argument("--seconds", type=float, default=1)
    parser.add_argument("--databases", default="sqlite,pg")
    parser.add_argument("--sqlite-options", default="",
                        help="appended to the SQLite Connect, e.g. ';JournalMode=WAL'")
    parser.add_argument("--build", default="build")
    args = parser.parse_args()
    status = 0
    for name in args.databases.split(","):
        make = {"sqlite": Sqlite, "pg": Postgres}[name]
        status |= run_one(args, make)
    return status


if __name__ == "__main__":
    sys.exit(main())
