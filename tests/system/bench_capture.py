"""Capture throughput through the real executable: distinct texts copied with xclip one after
another, each waited for in the encrypted library before the next.

Reports captures per second and the time from the copy to the committed row (min, median, p95,
max). The time is measured from just before xclip takes the clipboard to the first probe that
finds the row, so it includes up to one probe run; the probe alone is timed as the floor.

Run under a display, a session bus and an unlocked keyring, e.g.:
  xvfb-run -a dbus-run-session -- bash -c 'k=$(mktemp -d); printf x | XDG_DATA_HOME=$k \
    gnome-keyring-daemon --unlock --components=secrets >/dev/null; \
    python3 tests/system/bench_capture.py 1000'
"""
import json
import statistics
import sys
import time
import uuid
from datetime import datetime

from library_probe import Library, copy_to_clipboard, secret
from tarno_process import TarnoHome, log_of, wait_for


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(share * (len(ordered) - 1))))]


def main(count):
    home = TarnoHome()
    try:
        proc = home.start()
        assert wait_for(lambda: "application started" in log_of(proc)), log_of(proc)
        assert wait_for(lambda: secret("tarno.databaseKey") is not None)
        assert wait_for((home.path / ".tarno" / "clips.db").exists)
        library = Library(home)
        session = library.session()

        def present(text):
            try:
                return session.rows(f"SELECT created_at FROM clips WHERE content = '{text}'")
            except AssertionError:
                return None  # the schema is not there yet

        warm = f"warm-{uuid.uuid4()}"
        copy_to_clipboard(warm)
        assert wait_for(lambda: present(warm), timeout=60, step=0.2), log_of(proc)

        floor = []
        for _ in range(20):
            start = time.monotonic()
            present(warm)
            floor.append(time.monotonic() - start)

        latencies = []
        built = []
        run = uuid.uuid4().hex[:8]
        began = time.monotonic()
        for i in range(count):
            text = f"bench-{run}-{i:05d}"
            copied = time.monotonic()
            copied_wall = time.time()
            copy_to_clipboard(text)
            row = wait_for(lambda: present(text), timeout=10, step=0.001)
            if not row:
                raise AssertionError(f"capture {i} never arrived\n{log_of(proc)[-2000:]}")
            latencies.append(time.monotonic() - copied)
            created = datetime.fromisoformat(row[0][0].replace("Z", "+00:00")).timestamp()
            built.append(created - copied_wall)
        total = time.monotonic() - began
        session.close()

        ms = [1000 * v for v in latencies]
        print(f"captures: {count} in {total:.1f} s = {count / total:.1f} captures/s")
        print(f"copy to committed row (ms): min {min(ms):.1f}  median {statistics.median(ms):.1f}  "
              f"p95 {percentile(ms, 0.95):.1f}  max {max(ms):.1f}")
        bl = [1000 * v for v in built]
        print(f"copy to the clip's creation time in the page (ms): min {min(bl):.1f}  "
              f"median {statistics.median(bl):.1f}  p95 {percentile(bl, 0.95):.1f}  max {max(bl):.1f}")
        # The page's own share, from its capture trace: event received to the clip stored.
        received, stored = [], []
        for line in log_of(proc).splitlines():
            if "] capture.event.received " in line or "] capture.stored " in line:
                t = json.loads(line.split(" fields=", 1)[1])["t"]
                (received if ".event.received" in line else stored).append(t)
        page = [b - a for a, b in zip(received[-count:], stored[-count:])]
        if page:
            print(f"page: event received to clip stored (ms): min {min(page)}  "
                  f"median {statistics.median(page)}  p95 {percentile(page, 0.95)}  max {max(page)}")
        fl = [1000 * v for v in floor]
        print(f"one probe query alone (ms): min {min(fl):.1f}  median {statistics.median(fl):.1f}  "
              f"max {max(fl):.1f}")
    finally:
        home.close()


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 1000)
