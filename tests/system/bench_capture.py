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
import statistics
import sys
import time
import uuid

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
        library = Library(home)
        present = lambda text: library.rows(
            f"SELECT id FROM clips WHERE content = '{text}'")
        warm = f"warm-{uuid.uuid4()}"
        copy_to_clipboard(warm)
        assert wait_for(lambda: present(warm), timeout=60, step=0.2), log_of(proc)

        floor = []
        for _ in range(20):
            start = time.monotonic()
            present(warm)
            floor.append(time.monotonic() - start)

        latencies = []
        run = uuid.uuid4().hex[:8]
        began = time.monotonic()
        for i in range(count):
            text = f"bench-{run}-{i:05d}"
            copied = time.monotonic()
            copy_to_clipboard(text)
            if not wait_for(lambda: present(text), timeout=10, step=0.002):
                raise AssertionError(f"capture {i} never arrived\n{log_of(proc)[-2000:]}")
            latencies.append(time.monotonic() - copied)
        total = time.monotonic() - began

        ms = [1000 * v for v in latencies]
        print(f"captures: {count} in {total:.1f} s = {count / total:.1f} captures/s")
        print(f"copy to committed row (ms): min {min(ms):.1f}  median {statistics.median(ms):.1f}  "
              f"p95 {percentile(ms, 0.95):.1f}  max {max(ms):.1f}")
        fl = [1000 * v for v in floor]
        print(f"probe run alone (ms): min {min(fl):.1f}  median {statistics.median(fl):.1f}  "
              f"max {max(fl):.1f}")
    finally:
        home.close()


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 1000)
