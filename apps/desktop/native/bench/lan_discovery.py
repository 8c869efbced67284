#!/usr/bin/env python3
"""Two devices finding each other: from the first of two `start_p2p_sync` calls to both harnesses
having reported `p2p://peer`, with discovery on an avahi-daemon in a private network namespace
(only `lo`), over 10 rounds with fresh harnesses and ids. Beside it, alternately, the floor: the
same with the in-process folder discovery, where finding costs a file read.

    lan_discovery.py [--rounds N]

Needs root (the namespace). Prints min/median/max of both and the ratio of the medians.
"""
import argparse
import statistics
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[4] / "tests" / "system"))
from avahi_world import AvahiWorld  # noqa: E402
from bridge_harness_client import BridgeHarness  # noqa: E402


def one_round(n, make):
    a, b = make(), make()
    try:
        for h in (a, b):
            h.ok("transfer_reachable_peers")  # started and serving
        started = time.monotonic()
        a.ok("start_p2p_sync", {"deviceId": f"a-{n}", "discoveryTag": "bench"})
        b.ok("start_p2p_sync", {"deviceId": f"b-{n}", "discoveryTag": "bench"})
        a.wait_named("p2p://peer")
        b.wait_named("p2p://peer")
        return time.monotonic() - started
    finally:
        a.close()
        b.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=10)
    rounds = parser.parse_args().rounds
    world = AvahiWorld()
    folder = tempfile.TemporaryDirectory()
    avahi, floor = [], []
    try:
        for n in range(rounds):
            avahi.append(one_round(n, lambda: BridgeHarness("--discovery", "avahi",
                                                            prefix=world.prefix())))
            floor.append(one_round(n, lambda: BridgeHarness("--discovery",
                                                            f"folder:{folder.name}")))
    finally:
        world.close()
        folder.cleanup()
    for name, values in (("avahi", avahi), ("folder floor", floor)):
        print(f"{name:>13}: min {min(values) * 1000:7.1f} ms  median "
              f"{statistics.median(values) * 1000:7.1f} ms  max {max(values) * 1000:7.1f} ms")
    print(f"ratio of medians: {statistics.median(avahi) / statistics.median(floor):.2f}")


if __name__ == "__main__":
    main()
