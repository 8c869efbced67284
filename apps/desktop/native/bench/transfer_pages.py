#!/usr/bin/env python3
"""A 1 GiB file sent between two real Tarno processes paired over a private local network, with
the pages in the loop: A's Send files page is handed a drop of the file (the shell's
"tarno://file-drop" event, as a drag from the desktop ends), sends it to its one nearby device,
B's page accepts it on its own (B always accepts A) into its Downloads folder on tmpfs, and both
pages take every "transfer://event" of it. Timed in A's page: from the send's "transferring"
state event (B's answer has come) to its "completed", the span the core-only figure times, and
from the drop to "completed", which adds the key push, the offer and B's page answering it.

Alternating with it, the core-only figure of transfer_throughput.py: two bridge_harness processes,
from `transfer_accept` to the sender's "completed", the same file into tmpfs.

    transfer_pages.py [--rounds N] [--size-mib N]

Needs root and what tests/system/two_devices.py needs (the test build with automation,
avahi-daemon; run it without TARNO_BUILD_DIR, as the core-only harness is built in build/).
Prints min/median/max MB/s of both and the ratio of the medians.
"""
import argparse
import os
import shutil
import statistics
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[3] / "tests" / "system"))
sys.path.insert(0, str(HERE))
import two_devices  # noqa: E402
from tarno_process import wait_for  # noqa: E402
from transfer_throughput import core_to_core  # noqa: E402

# The drop, then the send's last state as A's page is handed it, timed in the page.
DROP_AND_TIME = """
const [path] = arguments;
const bridge = window.__TARNO_BRIDGE__;
const deliver = bridge.deliver;
const started = performance.now();
let moving = null;
window.benchResult = null;
bridge.deliver = function (name, payload) {
  const answer = deliver.call(this, name, payload);
  if (name !== "transfer://event" || payload.type !== "state" || payload.direction !== "out")
    return answer;
  if (payload.state === "transferring") moving = performance.now();
  if (["completed", "failed", "cancelled", "declined"].includes(payload.state)) {
    bridge.deliver = deliver;
    const now = performance.now();
    window.benchResult = {whole: now - started, moving: moving === null ? null : now - moving,
                          state: payload.state, error: payload.error || null};
  }
  return answer;
};
deliver.call(bridge, "tarno://file-drop", {type: "drop", paths: [path], x: 10, y: 10});
return true;
"""


def always_accept(device):
    """Turns on the other device's switch under "Accept without asking"."""
    if not device.driver.execute(
            "return !!document.querySelector('nav[aria-label=\"Settings sections\"]')"):
        device.click_button("Settings")
    device.click_button("File transfers")
    switch = '[data-setting-label="Accept without asking"] [role="switch"]'
    state = lambda: device.driver.execute(
        f"const s = document.querySelector('{switch}'); "
        "return s ? s.getAttribute('aria-checked') : null;")
    if not wait_for(state, timeout=30):
        raise RuntimeError(f"{device.name} shows no device to accept from")
    if state() != "true":
        device.driver.click(switch)
    if not wait_for(lambda: state() == "true", timeout=30):
        raise RuntimeError("the switch never turned on")


def pages_round(a, source, received):
    a.driver.execute(DROP_AND_TIME, str(source))
    result = wait_for(lambda: a.driver.execute("return window.benchResult"), timeout=600,
                      step=0.05)
    if not result or result["state"] != "completed":
        raise RuntimeError(f"the send did not complete: {result}")
    if not wait_for(lambda: (received / source.name).exists(), timeout=60):
        raise RuntimeError("B never placed the file")
    (received / source.name).unlink()
    return result["whole"] / 1000, result["moving"] / 1000


def report(name, seconds, size):
    speeds = sorted(size / s / 1e6 for s in seconds)
    median = statistics.median(speeds)
    print(f"{name}: min {speeds[0]:.0f} median {median:.0f} max {speeds[-1]:.0f} MB/s "
          f"(seconds: min {min(seconds):.2f} median {statistics.median(seconds):.2f} "
          f"max {max(seconds):.2f})")
    return median


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--size-mib", type=int, default=1024)
    args = parser.parse_args()
    lacking = two_devices.missing(avahi=True)
    if lacking:
        sys.exit(f"needs {lacking}")
    size = args.size_mib << 20
    shm = Path(tempfile.mkdtemp(dir="/dev/shm"))
    world = None
    try:
        source = shm / "source.bin"
        with open(source, "wb") as f:
            for _ in range(args.size_mib):
                f.write(os.urandom(1 << 20))
        received = shm / "received"
        received.mkdir()
        core_dest = shm / "core"
        core_dest.mkdir()

        world = two_devices.World(avahi=True)
        a = world.device("A")
        b = world.device("B")
        # B's Downloads folder on tmpfs, like the core-only figure's.
        (b.path / "Downloads").symlink_to(received)
        for device in (a, b):
            device.start()
        for device in (a, b):
            device.capture_ready()  # its library and sync are up
        two_devices.pair(a, b)
        always_accept(b)
        if not a.driver.execute("return !!document.querySelector('h1.transfers-heading')"):
            a.click_button("Send files")
        a.wait_shows("drop files anywhere here to send them to it.", timeout=90)

        whole, moving, core = [], [], []
        pages_round(a, source, received)  # the first send pays for the first connection's set-up
        for _ in range(args.rounds):
            w, m = pages_round(a, source, received)
            whole.append(w)
            moving.append(m)
            core.append(core_to_core(source, core_dest, 1)[0][0])
        core_only = report("core to core, accept to completed", core, size)
        with_pages = report("pages in the loop, transferring to completed", moving, size)
        print(f"  ratio of the medians to the core's: {with_pages / core_only:.2f}")
        with_pages = report("pages in the loop, drop to completed", whole, size)
        print(f"  ratio of the medians to the core's: {with_pages / core_only:.2f}")
    finally:
        if world:
            world.close()
        shutil.rmtree(shm, ignore_errors=True)


if __name__ == "__main__":
    main()
