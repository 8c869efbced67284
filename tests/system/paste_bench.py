"""Benchmark: from the paste_text call to the text read by the target application, 50 pastes,
beside a floor run alternately: the same text put on the clipboard by xclip and Ctrl+V typed by
xdotool (no focus return, no 90 ms pause). Run by hand: python3 tests/system/paste_bench.py"""
import json
import statistics
import subprocess
import time

from paste_desktop import Client, Desktop, Harness

ROUNDS = 50


def summary(name, values):
    values = sorted(values)
    p95 = values[min(len(values) - 1, round(0.95 * len(values)) - 1)]
    return (f"{name}: min {values[0]:.1f} ms, p50 {statistics.median(values):.1f} ms, "
            f"p95 {p95:.1f} ms, max {values[-1]:.1f} ms")


def main():
    desktop = Desktop()
    harness = Harness(desktop)
    client = Client(desktop, title="paste-bench")
    desktop.run("xdotool", "windowactivate", "--sync", str(client.window))
    harness.request("__remember_paste_target")
    paste, floor = [], []

    def arrived(text, mark):
        line = client.wait_for(lambda l: l[0] == "state" and json.loads(l[3]).endswith(text),
                               start=mark)
        return float(line[2])

    try:
        for i in range(ROUNDS):
            client.clear()
            text = f"bench-{i}"
            mark = client.mark()
            start = time.monotonic()
            reply = harness.request("paste_text", text=text, plainText=True)
            assert reply == {"ok": None}, reply
            paste.append((arrived(text, mark) - start) * 1000)

            client.clear()
            text = f"floor-{i}"
            mark = client.mark()
            start = time.monotonic()
            subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=text, text=True,
                           env=desktop.env, check=True)
            desktop.run("xdotool", "key", "ctrl+v")
            floor.append((arrived(text, mark) - start) * 1000)
    finally:
        client.close()
        harness.close()
        desktop.close()
    print(summary("paste_text call to text read", paste))
    print(summary("floor: xclip + xdotool ctrl+v", floor))
    print(f"ratio of medians: {statistics.median(paste) / statistics.median(floor):.2f}")


if __name__ == "__main__":
    main()
