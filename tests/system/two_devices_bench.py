"""Benchmark of sync between two real Tarno processes (two_devices.World), over the local network
(the relay's address closed) and over the relay on the namespace's loopback:
- first exchange: A holds 10,000 clips before pairing; from A showing "… is now paired." until B
  holds all of them (goal under 30 s), `--rounds` fresh pairs;
- one clip: a text copied on A until it is in B's library, 20 copies (goal p50 and p95 under 1 s
  over the local network, 2 s over the relay).
Needs what test_two_devices needs (root, the test build). Run by hand:
    python3 tests/system/two_devices_bench.py [--rounds N] [--transport lan|relay]"""
import argparse
import statistics
import sys
import time

import two_devices
from paste_desktop import timing_summary
from tarno_process import wait_for
from two_devices import World, pair

CLIPS = 10_000
COPIES = 20
SEEDED_IDS = "SELECT count(*) AS n FROM clips WHERE id LIKE '0190c000-0000-7000-8000-%'"


def one_pair(transport):
    """First exchange in seconds, and the 20 copies' arrival times in milliseconds."""
    world = World(avahi=transport == "lan")
    try:
        url = world.relay(1).urls[0] if transport == "relay" else None
        a, b = world.device("A", url), world.device("B", url)
        a.start()
        b.start()
        a.capture_ready()
        b.capture_ready()
        a.seed(CLIPS)
        paired = pair(a, b)["paired"]
        if not wait_for(lambda: b.rows(SEEDED_IDS)[0]["n"] == CLIPS, timeout=600, step=0.05):
            raise RuntimeError(f"B never held the {CLIPS} clips:\n{b.log()[-3000:]}")
        first = time.monotonic() - paired
        copies = []
        for i in range(COPIES):
            text = f"bench copy {i} {time.monotonic_ns()}"
            start = time.monotonic()
            a.copy_text(text)
            if not b.wait_clip(text, 120):
                raise RuntimeError(f"copy {i} never reached B")
            copies.append((time.monotonic() - start) * 1000)
        return first, copies
    finally:
        world.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--transport", choices=("lan", "relay"), action="append")
    args = parser.parse_args()
    lacking = two_devices.missing(relay=True, avahi=True)
    if lacking:
        sys.exit(f"missing: {lacking}")
    for transport in args.transport or ("lan", "relay"):
        firsts, copies = [], []
        for _ in range(args.rounds):
            first, times = one_pair(transport)
            firsts.append(first)
            copies += times
        print(f"{transport}: first exchange of {CLIPS} clips in s: min {min(firsts):.1f}, "
              f"median {statistics.median(firsts):.1f}, max {max(firsts):.1f} (goal < 30)")
        print(f"{transport}: " + timing_summary(f"one copy to the other library ({len(copies)})",
                                                copies), flush=True)


if __name__ == "__main__":
    main()
