#!/usr/bin/env python3
"""A throwaway PostgreSQL server for the tests and the benchmarks.

Makes a data folder in a fresh temporary folder (initdb, trust authentication), listens only on
127.0.0.1 on a free port with its unix socket in that folder, and prints

    READY port=<port> dsn=<ODBC connection string through psqlODBC>

Then it takes one command a line on stdin:
    restart   pg_ctl restart -m fast; prints "READY ..." again
    stop      stops the server; prints "STOPPED"
    start     starts it again on the same port; prints "READY ..."
    quit      stops the server and removes the folder (so do end of input and SIGTERM)
A command that fails prints "ERROR <reason>". When no server can be made (no binaries, initdb
fails, we are root without a "postgres" user) it prints "UNAVAILABLE <reason>" and exits 0, so
that a test can skip with the reason.

PostgreSQL refuses to run as root: as root every server command runs as user "postgres"
(runuser), which owns the folder.
"""

import os
import pwd
import shutil
import signal
import socket
import subprocess
import sys
import tempfile

DRIVER = "PostgreSQL Unicode"


def say(line):
    print(line, flush=True)


def find_bin_dir():
    candidates = [os.environ.get("ZEB_PG_BIN", "")]
    try:
        out = subprocess.run(["pg_config", "--bindir"], capture_output=True, text=True, timeout=10)
        candidates.append(out.stdout.strip())
    except (OSError, subprocess.SubprocessError):
        pass
    candidates += ["/usr/lib/postgresql/15/bin", "/usr/lib/postgresql/16/bin",
                   "/usr/lib/postgresql/17/bin"]
    for folder in candidates:
        if folder and os.access(os.path.join(folder, "initdb"), os.X_OK) and \
                os.access(os.path.join(folder, "pg_ctl"), os.X_OK):
            return folder
    return None


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    def __init__(self, bin_dir, run_as):
        self.bin_dir = bin_dir
        self.run_as = run_as  # None: as ourselves
        self.folder = tempfile.mkdtemp(prefix="zeb-pg-")
        self.data = os.path.join(self.folder, "data")
        self.log = os.path.join(self.folder, "server.log")
        self.port = free_port()
        self.running = False
        if run_as:
            entry = pwd.getpwnam(run_as)
            os.chown(self.folder, entry.pw_uid, entry.pw_gid)

    def run(self, program, *args, timeout=60):
        argv = [os.path.join(self.bin_dir, program), *args]
        if self.run_as:
            argv = ["runuser", "-u", self.run_as, "--", *argv]
        return subprocess.run(argv, capture_output=True, text=True, timeout=timeout,
                              cwd=self.folder, stdin=subprocess.DEVNULL)

    def init(self):
        done = self.run("initdb", "-D", self.data, "-A", "trust", "-U", "postgres",
                        "-E", "UTF8", "--locale=C", "--no-sync", "--no-instructions")
        if done.returncode != 0:
            return "initdb failed: " + (done.stderr or done.stdout).strip().replace("\n", " ")
        settings = [
            "listen_addresses = '127.0.0.1'",
            f"unix_socket_directories = '{self.folder}'",
            "fsync = off",
            "synchronous_commit = off",
            "full_page_writes = off",
            "shared_buffers = 16MB",
            "max_connections = 40",
            "logging_collector = off",
        ]
        self.add_settings(settings)
        return None

    def add_settings(self, settings):
        # Later lines of the file win over earlier ones.
        with open(os.path.join(self.data, "postgresql.conf"), "a", encoding="utf-8") as conf:
            conf.write("\n" + "\n".join(settings) + "\n")

    def first_start(self):
        # The free port may be taken by another program between our look and the server's
        # bind: then a new port is tried.
        problem = None
        for _ in range(3):
            self.add_settings([f"port = {self.port}"])
            problem = self.start()
            if problem is None:
                return None
            self.port = free_port()
        return problem

    def pg_ctl(self, *args):
        done = self.run("pg_ctl", "-D", self.data, "-l", self.log, "-w", "-t", "30", *args)
        if done.returncode != 0:
            tail = ""
            try:
                with open(self.log, encoding="utf-8", errors="replace") as log:
                    tail = " ".join(log.read().splitlines()[-3:])
            except OSError:
                pass
            return f"pg_ctl {args[0]} failed: {(done.stderr or done.stdout).strip()} {tail}".strip()
        return None

    def ready_line(self):
        dsn = (f"Driver={{{DRIVER}}};Server=127.0.0.1;Port={self.port};"
               "Database=postgres;UID=postgres")
        return f"READY port={self.port} dsn={dsn}"

    def start(self):
        problem = self.pg_ctl("start")
        self.running = problem is None
        return problem

    def stop(self, mode="fast"):
        problem = self.pg_ctl("stop", "-m", mode)
        if problem is None:
            self.running = False
        return problem

    def restart(self):
        problem = self.pg_ctl("restart", "-m", "fast")
        self.running = problem is None
        return problem

    def remove(self):
        if self.running or os.path.exists(os.path.join(self.data, "postmaster.pid")):
            self.stop("immediate")
        shutil.rmtree(self.folder, ignore_errors=True)


def main():
    bin_dir = find_bin_dir()
    if not bin_dir:
        say("UNAVAILABLE no PostgreSQL server binaries (initdb, pg_ctl) found")
        return 0
    run_as = None
    if os.geteuid() == 0:
        try:
            pwd.getpwnam("postgres")
        except KeyError:
            say("UNAVAILABLE running as root and there is no user 'postgres' to run the server")
            return 0
        if not shutil.which("runuser"):
            say("UNAVAILABLE running as root without runuser")
            return 0
        run_as = "postgres"

    server = Server(bin_dir, run_as)

    def on_term(_signum, _frame):
        server.remove()
        sys.exit(0)

    signal.signal(signal.SIGTERM, on_term)
    signal.signal(signal.SIGHUP, on_term)
    try:
        problem = server.init() or server.first_start()
        if problem:
            say("UNAVAILABLE " + problem)
            return 0
        say(server.ready_line())
        for line in sys.stdin:
            command = line.strip()
            if command == "quit":
                break
            if command == "restart":
                problem = server.restart()
                say("ERROR " + problem if problem else server.ready_line())
            elif command == "stop":
                problem = server.stop()
                say("ERROR " + problem if problem else "STOPPED")
            elif command == "start":
                problem = server.start()
                say("ERROR " + problem if problem else server.ready_line())
            elif command:
                say("ERROR unknown command " + command)
    except (OSError, subprocess.SubprocessError) as error:
        say("UNAVAILABLE " + str(error).replace("\n", " "))
    finally:
        server.remove()
    return 0


if __name__ == "__main__":
    sys.exit(main())
