#!/usr/bin/env python3
"""Makes the README's screenshot again: the program with its window on a private Xvfb display,
the station simulator as the connected source, a FILE target and a few punches. Saves docs/window.png (or the path given).

Usage: scripts/window_screenshot.py [--build build] [--out docs/window.png]
Needs the built program and station_sim, Xvfb, xdotool and xwd (scripts/install-deps.sh).
"""
import argparse
import os
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from x_display import XDisplay  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--out", default=os.path.join(ROOT, "docs", "window.png"))
    args = parser.parse_args()
    program = os.path.join(args.build, "bin", "Zeb_Duvuv")
    simulator = os.path.join(args.build, "bin", "station_sim")
    folder = tempfile.mkdtemp(prefix="zeb-shot-")

    sim = subprocess.Popen([simulator, "--code", "31", "--stay"], stdin=subprocess.PIPE,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    pty = sim.stdout.readline().split()[1]
    with open(os.path.join(folder, "Zeb_Duvuv.ini"), "w") as ini:
        ini.write(f"[Config]\nTargets=2\nFormLeft=0\nFormTop=0\nFormWidth=1100\nFormHeight=760\n"
                  f"[LastUsed]\nSource={pty}\nTarget=FILE: Write punches to a file\n"
                  "[FILE]\nFilePath=punches.txt\n[TinyMesh]\nQueryOnConnect=NO\n")
    with XDisplay(1120, 780) as display:
        relay = subprocess.Popen([program, "--dir", folder], stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                 env=display.env())
        try:
            display.find_window("Zeb_Duvuv")
            time.sleep(2)
            for chip, code in ((8001234, 31), (8001235, 31), (500123, 31), (8001236, 31)):
                sim.stdin.write(f"punch {chip} {code}\n")
                sim.stdin.flush()
                time.sleep(0.7)
            time.sleep(1.5)
            display.screenshot(args.out)
        finally:
            relay.send_signal(signal.SIGTERM)
            relay.wait(timeout=30)
            sim.stdin.write("quit\n")
            sim.stdin.flush()
            sim.wait(timeout=10)
    print(f"saved {args.out} (program folder {folder})")


if __name__ == "__main__":
    main()
