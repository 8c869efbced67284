"""Benchmark: during a paste-stack run, from the user's Ctrl+V (typed by xdotool) to the text read
by the target application, 50 presses, beside a floor run alternately: the run paused, the same
text put on the clipboard by xclip and Ctrl+V typed by xdotool straight into the application.
Run by hand: python3 tests/system/paste_stack_bench.py"""
import json
import statistics
import time

from paste_desktop import Client, Desktop, floor_paste_ms, timing_summary
from test_paste_stack import StackHarness

ROUNDS = 50


def main():
    desktop = Desktop()
    harness = StackHarness(desktop)
    client = Client(desktop, title="stack-bench")
    desktop.run("xdotool", "windowactivate", "--sync", str(client.window))
    harness.request("__remember_paste_target")
    texts = [f"stack-{i}" for i in range(ROUNDS)]
    assert harness.request("start_paste_stack", texts=texts, startIndex=None) == {"ok": True}
    stack, floor = [], []

    def arrived(text, mark):
        line = client.wait_for(lambda l: l[0] == "state" and json.loads(l[3]) == text, start=mark)
        return float(line[2])

    try:
        for i in range(ROUNDS):
            client.clear()
            mark, events = client.mark(), harness.mark()
            start = time.monotonic()
            desktop.run("xdotool", "key", "ctrl+v")
            stack.append((arrived(texts[i], mark) - start) * 1000)
            # The step ends 90 ms after the paste; the next press waits for it.
            done = {"remaining": ROUNDS - i - 1, "total": ROUNDS, "active": i + 1 < ROUNDS,
                    "paused": False, "currentIndex": i + 1, "targetChanged": False}
            harness.wait_event(done, events)
            if i + 1 == ROUNDS:
                harness.request("cancel_paste_stack")
            else:
                harness.request("pause_paste_stack", paused=True)

            floor.append(floor_paste_ms(desktop, client, f"floor-{i}", arrived))
            if i + 1 < ROUNDS:
                harness.request("pause_paste_stack", paused=False)
    finally:
        client.close()
        harness.close()
        desktop.close()
    print(timing_summary("stack Ctrl+V to text read", stack))
    print(timing_summary("floor: xclip + xdotool ctrl+v", floor))
    print(f"ratio of medians: {statistics.median(stack) / statistics.median(floor):.2f}")


if __name__ == "__main__":
    main()
