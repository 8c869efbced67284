"""Benchmark: from the paste_text call to the text read by the target application, 50 pastes,
beside a floor run alternately: the same text put on the clipboard by xclip and Ctrl+V typed by
xdotool (no focus return, no 90 ms pause). Run by hand: python3 tests/system/paste_bench.py"""
import json
import statistics
import time

from paste_desktop import Client, Desktop, Harness, floor_paste_ms, timing_summary

ROUNDS = 50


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

            floor.append(floor_paste_ms(desktop, client, f"floor-{i}", arrived))
    finally:
        client.close()
        harness.close()
        desktop.close()
    print(timing_summary("paste_text call to text read", paste))
    print(timing_summary("floor: xclip + xdotool ctrl+v", floor))
    print(f"ratio of medians: {statistics.median(paste) / statistics.median(floor):.2f}")


if __name__ == "__main__":
    main()
