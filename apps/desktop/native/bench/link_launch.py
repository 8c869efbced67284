#!/usr/bin/env python3
"""Second launch with a link: from starting `tarno tarno://v1/search?q=…` while an instance runs to
the running instance's main window mapped on screen, over 20 rounds. Beside it, alternately, the
floor: a second launch that only hands over (`--started-by-agent`: the same process start, socket
and hand-over, no queue and no window). Between rounds the main window is minimised, so each round
maps it again.

    link_launch.py [--rounds N]

Run it the way the system tests run (scripts/test): on a display with a window manager, in a
session bus with an unlocked keyring. Prints min/median/max of both and the ratio of the medians.
"""
import argparse
import re
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[4] / "tests" / "system"))
from tarno_process import EXE, TarnoHome, log_of, visible_windows, wait_for  # noqa: E402


def mapped(window_id):
    out = subprocess.run(["xwininfo", "-id", window_id], capture_output=True, text=True).stdout
    match = re.search(r"Map State: (\w+)", out)
    return bool(match) and match.group(1) == "IsViewable"


def summary(name, values):
    values = sorted(values)
    return (f"{name}: min {values[0]:.1f} ms, median {statistics.median(values):.1f} ms, "
            f"max {values[-1]:.1f} ms")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=20)
    rounds = parser.parse_args().rounds
    wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    home = TarnoHome()
    try:
        time.sleep(0.5)
        proc = home.start()
        if not wait_for(lambda: "application started" in log_of(proc), timeout=60):
            sys.exit("the first instance did not start:\n" + log_of(proc))
        home.run()
        windows = wait_for(lambda: visible_windows(proc.pid), timeout=60)
        if not windows:
            sys.exit("the main window never showed")
        window = windows[0]
        env = home.env()
        launch, floor = [], []
        for i in range(rounds):
            subprocess.run(["xdotool", "windowminimize", "--sync", window], check=True)
            if not wait_for(lambda: not mapped(window), timeout=10, step=0.01):
                sys.exit("the main window did not go away")
            start = time.monotonic()
            second = subprocess.Popen([str(EXE), f"tarno://v1/search?q=bench{i}"], env=env)
            while not mapped(window):
                if time.monotonic() - start > 30:
                    sys.exit("the main window was not mapped within 30 s")
            launch.append((time.monotonic() - start) * 1000)
            second.wait(30)

            start = time.monotonic()
            subprocess.run([str(EXE), "--started-by-agent"], env=env, check=True, timeout=30)
            floor.append((time.monotonic() - start) * 1000)
        print(summary("link launch to main window mapped", launch))
        print(summary("floor: hand-over only", floor))
        print(f"ratio of medians: {statistics.median(launch) / statistics.median(floor):.2f}")
    finally:
        home.close()
        wm.terminate()
        wm.wait(5)


if __name__ == "__main__":
    main()
