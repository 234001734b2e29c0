#!/usr/bin/env python3
"""The built program with its window on a private Xvfb display, driven as an operator drives
it, by key events (xdotool): the source's chooser takes the station simulator's line and the
first target's chooser the FILE kind, both connect with their toggles; a punch from the
station reaches the file; a punch typed into the entry box (Ctrl+M) is confirmed and reaches
the file; the close button asks whether to quit while ports are connected, and Yes closes.

Usage (ctest runs it): window_blackbox_test.py PROGRAM STATION_SIM
Exit 0 passed, 1 failed, 77 skipped (no Xvfb or xdotool here).
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

SUPPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support")
sys.path.insert(0, SUPPORT)
from x_display import XDisplay  # noqa: E402

OUTPUT = "%ChipNr% %CodeNr%%NewLine%"


class Failure(Exception):
    pass


def wait_for(what, check, timeout=30):
    """Polls check until it answers something true and returns that; a loaded machine (a
    parallel build, the other tests of ctest -j2) takes seconds where an idle one takes
    milliseconds, so the steps wait for what they need instead of sleeping."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        result = check()
        if result:
            return result
        time.sleep(0.05)
    raise Failure(f"timed out waiting for {what}")


class Run:
    def __init__(self, program, simulator):
        self.folder = tempfile.mkdtemp(prefix="zeb-window-")
        with open(os.path.join(self.folder, "Zeb_Duvuv.ini"), "w") as ini:
            ini.write(f"[Config]\nZoomUI=0\n[FILE]\nFilePath=punches.txt\nOutput={OUTPUT}\n"
                      "[TinyMesh]\nQueryOnConnect=NO\n[Heartbeat]\nLongTerm=0\n")
        self.sim = subprocess.Popen([simulator, "--code", "31", "--stay"], stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.pty = self.sim.stdout.readline().split()[1]
        self.display = XDisplay(1100, 760)
        env = self.display.env()
        # The sanitizer build's leak check: system libraries of the window leak at exit.
        suppressions = os.path.join(SUPPORT, "lsan_suppressions.txt")
        env["LSAN_OPTIONS"] = ":".join(filter(None, [env.get("LSAN_OPTIONS"),
                                                     f"suppressions={suppressions}"]))
        self.program = subprocess.Popen([program, "--dir", self.folder], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
        self.window = None

    def ended(self):
        """Fails at once when the program has ended: waiting for its window would only time out."""
        code = self.program.poll()
        if code is not None:
            raise Failure(f"the program ended with exit code {code}")
        return False

    def focused(self):
        return self.display.xdotool("getwindowfocus", check=False)

    def dialog(self):
        """The question now on screen (a visible window besides the main one) once it holds the
        keyboard focus: a key pressed before that goes to the main window, which the question
        blocks, and is lost."""
        def shown_with_focus():
            self.ended()
            windows = self.display.xdotool("search", "--onlyvisible", "--name", ".", check=False)
            others = [w for w in windows.split() if w != self.window]
            return len(others) == 1 and self.focused() == others[0] and others[0]
        return wait_for("the question to show and take the focus", shown_with_focus)

    def answer(self, key, dialog):
        """Presses key in the dialog and waits until the dialog is gone."""
        self.keys(key)
        wait_for(f"the question to close after {key!r}", lambda: dialog not in self.display.xdotool(
            "search", "--onlyvisible", "--name", ".", check=False).split() or self.program.poll() is not None)

    def log(self):
        for name in os.listdir(self.folder):
            if name.endswith(" Zeb_Duvuv.log"):
                with open(os.path.join(self.folder, name), encoding="latin-1") as f:
                    return f.read()
        return ""

    def punches(self):
        path = os.path.join(self.folder, "punches.txt")
        if not os.path.exists(path):
            return []
        with open(path, encoding="latin-1") as f:
            return [line.strip() for line in f if line.strip()]

    def keys(self, *keys):
        for key in keys:
            self.display.xdotool("key", "--clearmodifiers", key)
            time.sleep(0.15)

    def type(self, text):
        self.display.xdotool("type", "--delay", "15", text)
        time.sleep(0.2)

    def close(self):
        if self.program.poll() is None:
            self.program.kill()
            self.program.wait()
        self.display.close()
        self.sim.stdin.write("quit\n")
        self.sim.stdin.flush()
        self.sim.wait(timeout=10)


def scenario(run):
    run.window = wait_for("the window", lambda: run.ended() or run.display.xdotool(
        "search", "--onlyvisible", "--name", "Zeb_Duvuv", check=False).split()[:1], timeout=60)[0]
    wait_for("READY in the log", lambda: run.ended() or "| READY" in run.log())
    run.display.xdotool("windowfocus", "--sync", run.window)
    wait_for("the window to take the focus", lambda: run.focused() == run.window)

    # The focus starts in the source's chooser: the station's line. Tab passes its toggle
    # (and the source's disabled buttons) to the first target's chooser: the FILE kind, then
    # that target's toggle.
    run.type(run.pty)
    run.keys("Return", "Tab", "Tab")
    run.type("FILE: Write punches to a file")
    run.keys("Return", "Tab", "space")
    wait_for("the FILE target to connect", lambda: "Target.FILE: Connected to" in run.log())
    # Ctrl+S presses the source's toggle: the chooser holds the station's line.
    run.keys("ctrl+s")
    wait_for("the source to connect", lambda: "Source.ComSiEP: Connected to" in run.log())

    run.sim.stdin.write("punch 8001234 31\n")
    run.sim.stdin.flush()
    wait_for("the station's punch in the file", lambda: "8001234 31" in run.punches())

    # A typed punch: Ctrl+M opens the entry box, Enter asks, Yes inserts.
    run.keys("ctrl+m")
    run.type("#8005555,31,10:07:03")
    run.keys("Return")
    confirmation = run.dialog()
    if "8005555" in " ".join(run.punches()):
        raise Failure("the typed punch reached the file before it was confirmed")
    run.answer("y", confirmation)
    wait_for("the typed punch in the file", lambda: "8005555 31" in run.punches())
    if "Source.Manual.Punch: ChipNr=8005555, CodeNr=31" not in run.log():
        raise Failure("the typed punch has no intake line in the log")

    # The close button: the question while ports are connected, Yes ends the program.
    run.display.request_close(run.window)
    wait_for("the close question", lambda: "Shutting down..." in run.log())
    run.answer("y", run.dialog())
    try:
        code = run.program.wait(timeout=20)
    except subprocess.TimeoutExpired:
        raise Failure("the program did not end after Yes to the close question")
    log = run.log()
    if code != 0 or not log.rstrip().endswith("QUIT"):
        output = run.program.stdout.read().decode("latin-1", "replace")
        raise Failure(f"exit code {code}; log ends {log[-300:]!r}\nprogram output:\n{output[-3000:]}")
    if "Target.FILE: Disconnected" not in log or "Source.ComSiEP: Disconnected" not in log:
        raise Failure("the ports were not disconnected at the close")
    if run.punches() != ["8001234 31", "8005555 31"]:
        raise Failure(f"file holds {run.punches()}")


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    if not shutil.which("Xvfb") or not shutil.which("xdotool") or not shutil.which("xwd"):
        print("skipped: Xvfb, xdotool or xwd missing")
        return 77
    run = Run(sys.argv[1], sys.argv[2])
    try:
        scenario(run)
    except (Failure, RuntimeError) as failure:
        shot = os.path.join(run.folder, "failure.png")
        try:
            run.display.screenshot(shot)
        except Exception:  # noqa: BLE001 - the screenshot only helps to read the failure
            shot = "(no screenshot)"
        print(f"FAILED: {failure}\nfolder: {run.folder}, screen: {shot}\nlog tail:\n{run.log()[-2000:]}")
        run.close()
        output = run.program.stdout.read().decode("latin-1", "replace")
        if output:
            print(f"program output:\n{output[-3000:]}")
        return 1
    run.close()
    print(f"passed (folder {run.folder})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
