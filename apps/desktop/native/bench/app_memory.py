#!/usr/bin/env python3
"""Memory and cold start of the whole application beside a bare one-view WebKitGTK program.

Memory is the proportional set size (PSS, from /proc/<pid>/smaps_rollup) of a process and every
process below it: the core, its web processes and the network process. Programs are measured in
turns within one run (bare, then each Tarno build given), so that a busy machine weighs on all of
them alike. Phases of Tarno: after start, after the main window was shown and hidden (right after
hiding, and after it stayed hidden long enough for its page to release), and, with --clips, after
start with a library of that many clips seeded before (by --seed-tool, normally
build/bench/seed_library). "After start" is at least --settle seconds after it and once the
programs have used little CPU and held their memory steady for 10 s (`wait_quiet`). Beside each
figure after start, "-peak" is the largest PSS sampled over the first --peak-window seconds
(30 by default) from the program's start.

Cold start: from starting the program to the main window's page drawn on screen, the main window
being asked for (a second launch) as soon as the first instance listens; its floor, in turns with
each build, is the bare program from its start to its text drawn on screen. With
TARNO_BENCH_VERBOSE set, each start also prints when the log said "application started", when the
second launch returned and when the page was drawn, then each line of its log with the time it
arrived.

    app_memory.py [--rounds N] [--cold N] [--clips N[,N...]] [--seed-tool PATH] [--start-only]
                  [--peak-window S]
                  TARNO [TARNO...]

Runs under a private Xvfb and a session bus of its own with an unlocked keyring, as the system
tests do. Prints one line per figure: name, then min/median/max over the rounds.
"""
import argparse
import ctypes
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
BUILD = Path(os.environ.get("TARNO_BUILD_DIR", HERE.parents[3] / "build"))
BARE = BUILD / "bench" / "bare_webview"


# ---- processes and their memory ----

def children_of():
    tree = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            tree.setdefault(int(fields[1]), []).append(int(entry))
        except (OSError, IndexError, ValueError):
            pass
    return tree


def family(pid):
    tree, out, todo = children_of(), [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(tree.get(p, []))
    return out


def rollup_kib(pid):
    """PSS and USS (private pages only, which other programs sharing the libraries do not move)."""
    pss = uss = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    pss = int(line.split()[1])
                elif line.startswith(("Private_Clean:", "Private_Dirty:")):
                    uss += int(line.split()[1])
    except OSError:
        pass
    return pss, uss


def cpu_seconds(pid):
    """CPU time the process and its descendants have used so far."""
    total = 0
    for p in family(pid):
        try:
            with open(f"/proc/{p}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except (OSError, IndexError, ValueError):
            pass
    return total / os.sysconf("SC_CLK_TCK")


def wait_quiet(pid, window=10, busy=0.3, drift=0.03, timeout=300):
    """Waits until, over the last `window` seconds, the programs used under `busy` CPU seconds and
    their PSS moved by under `drift`: the start-up work against a large library (its listing,
    counts and maintenance) runs well past the window's first draw, and the long answers the page
    asked for stay in the core for seconds after the CPU went quiet. Memory at start is what stays
    after both."""
    end = time.monotonic() + timeout
    samples = []
    while time.monotonic() < end:
        samples.append((cpu_seconds(pid), family_pss(pid)[0]))
        samples = samples[-(window + 1):]
        if len(samples) > window:
            cpu = samples[-1][0] - samples[0][0]
            pss = [p for _, p in samples]
            if cpu < busy and max(pss) - min(pss) < drift * max(pss):
                return True
        time.sleep(1)
    return False


def name_of(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def family_pss(pid):
    """Total PSS in MiB of the process and its descendants, the PSS of each kind, and total USS."""
    parts, uss = {}, 0
    for p in family(pid):
        pss_part, uss_part = rollup_kib(p)
        if pss_part:
            key = name_of(p)
            parts[key] = parts.get(key, 0) + pss_part
            uss += uss_part
    return sum(parts.values()) / 1024, {k: v / 1024 for k, v in parts.items()}, uss / 1024


# ---- the screen ----

class Screen:
    """Reads pixels of a window through Xlib, quick enough to poll every few milliseconds."""

    def __init__(self):
        self.x = ctypes.CDLL("libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XGetImage.restype = ctypes.c_void_p
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                     ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XGetPixel.restype = ctypes.c_ulong
        self.x.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
        self.display = self.x.XOpenDisplay(None)
        # A window read while it is being mapped or resized fails with BadMatch, which by default
        # ends the program: such a read counts as not drawn yet, and the next poll reads again.
        handler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
        self.on_error = handler(lambda display, event: 0)
        self.x.XSetErrorHandler(self.on_error)

    def distinct_colours(self, window, width, height):
        image = self.x.XGetImage(self.display, window, 0, 0, width, height, 0xFFFFFFFF, 2)
        if not image:
            return 0
        seen = set()
        for y in range(0, height, 2):
            for x in range(0, width, 2):
                seen.add(self.x.XGetPixel(image, x, y))
        # XDestroyImage is a macro: the image's own destroy function frees it.
        self.x.XFree(ctypes.c_void_p(image))
        return len(seen)


def windows_of(pid, visible=True):
    args = ["xdotool", "search"] + (["--onlyvisible"] if visible else []) + \
        ["--pid", str(pid), "--name", "^Tarno$"]
    out = subprocess.run(args, capture_output=True, text=True).stdout
    return [int(w) for w in out.split()]


def wait_for(predicate, timeout, step=0.005):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return None


# ---- runs ----

class Home:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="tarno-bench-")
        self.env = dict(os.environ, HOME=self.dir, XDG_DATA_HOME=f"{self.dir}/.local/share",
                        XDG_CACHE_HOME=f"{self.dir}/.cache", XDG_CONFIG_HOME=f"{self.dir}/.config")

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def stop(proc):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def start_tarno(exe, home):
    log = open(Path(home.dir) / "tarno.log", "w+")
    proc = subprocess.Popen([exe], env=home.env, stdout=log, stderr=subprocess.STDOUT)
    proc.logfile = log

    def started():
        log.flush()
        return "application started" in Path(log.name).read_text()
    if not wait_for(started, 30, 0.02):
        stop(proc)
        raise RuntimeError(f"{exe} did not start: {Path(log.name).read_text()[-2000:]}")
    return proc


def show_main(exe, home):
    subprocess.run([exe], env=home.env, capture_output=True, timeout=30)


def hide_main(proc):
    # The close button the page draws at the right of its title bar: closing only hides.
    window = windows_of(proc.pid)[0]
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(window)],
                         capture_output=True, text=True).stdout
    geo = dict(line.split("=", 1) for line in out.split() if "=" in line)
    x, y, w = int(geo["X"]), int(geo["Y"]), int(geo["WIDTH"])
    subprocess.run(["xdotool", "mousemove", str(x + w - 18), str(y + 21), "click", "1"], check=True)
    if not wait_for(lambda: not windows_of(proc.pid), 10, 0.05):
        raise RuntimeError("the main window did not hide")


def page_drawn(screen, proc):
    windows = windows_of(proc.pid)
    # The title bar: the mark, the title and the buttons are many colours; an empty view is one.
    return bool(windows) and screen.distinct_colours(windows[0], 400, 40) > 8


def peak_pss(pid, since, window, step=0.25):
    """The largest family PSS sampled until `window` seconds after `since`: the start-up work
    against a large library holds memory for seconds and hands it back before the programs are
    quiet, so the settled figure alone does not show it."""
    peak = family_pss(pid)
    while time.monotonic() - since < window:
        sample = family_pss(pid)
        if sample[0] > peak[0]:
            peak = sample
        time.sleep(step)
    return peak


def measure_tarno(exe, screen, settle, hidden_wait, seed=None, start_only=False, peak_window=0):
    home = Home()
    figures = {}
    try:
        if seed:
            seed(home)
        began = time.monotonic()
        proc = start_tarno(exe, home)
        if peak_window > 0:
            figures["start-peak"] = peak_pss(proc.pid, began, peak_window)
        time.sleep(max(0.0, settle - (time.monotonic() - began)))
        if not wait_quiet(proc.pid):
            raise RuntimeError("Tarno did not settle after start")
        figures["start"] = family_pss(proc.pid)
        if not seed and not start_only:
            show_main(exe, home)
            if not wait_for(lambda: page_drawn(screen, proc), 30, 0.05):
                raise RuntimeError("the main page was not drawn")
            time.sleep(settle)
            figures["shown"] = family_pss(proc.pid)
            hide_main(proc)
            time.sleep(3)
            figures["hidden"] = family_pss(proc.pid)
            time.sleep(hidden_wait)
            figures["hidden-released"] = family_pss(proc.pid)
        stop(proc)
    finally:
        home.close()
    return figures


def measure_bare(settle):
    proc = subprocess.Popen([str(BARE)], stdout=subprocess.PIPE, text=True)
    try:
        proc.stdout.readline()
        time.sleep(settle)
        wait_quiet(proc.pid)
        return family_pss(proc.pid)
    finally:
        stop(proc)


def bare_windows(pid):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", "^bare$"],
                         capture_output=True, text=True).stdout
    return [int(w) for w in out.split()]


def bare_cold_start(screen):
    t0 = time.monotonic()
    proc = subprocess.Popen([str(BARE)], stdout=subprocess.DEVNULL)
    try:
        def drawn():
            windows = bare_windows(proc.pid)
            # The heading's anti-aliased letters are many greys; the empty page is one colour.
            return bool(windows) and screen.distinct_colours(windows[0], 400, 80) > 8
        if not wait_for(drawn, 30, 0.003):
            raise RuntimeError("the bare program did not draw its text")
        return (time.monotonic() - t0) * 1000
    finally:
        stop(proc)


class TimedLog:
    """The program's log, each line with the milliseconds since `t0` at which it arrived."""

    def __init__(self, proc, t0):
        import threading
        self.lines, self.t0 = [], t0
        self.reader = threading.Thread(target=self._read, args=(proc.stdout,), daemon=True)
        self.reader.start()

    def _read(self, stream):
        for line in iter(stream.readline, ""):
            self.lines.append(((time.monotonic() - self.t0) * 1000, line.rstrip("\n")))

    def has(self, text):
        return any(text in line for _, line in list(self.lines))


def cold_start(exe, screen):
    home = Home()
    try:
        t0 = time.monotonic()
        proc = subprocess.Popen([exe], env=home.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                text=True)
        log = TimedLog(proc, t0)
        # A second launch asks for the main window as soon as the first instance has started
        # (earlier, it could become the first instance itself).
        if not wait_for(lambda: log.has("application started"), 30, 0.002):
            raise RuntimeError("Tarno did not start")
        t1 = time.monotonic()
        subprocess.run([exe], env=home.env, capture_output=True, timeout=30)
        t2 = time.monotonic()
        drawn = wait_for(lambda: page_drawn(screen, proc), 30, 0.003)
        elapsed = (time.monotonic() - t0) * 1000
        if os.environ.get("TARNO_BENCH_VERBOSE"):
            print(f"started {1000 * (t1 - t0):.0f} ms, shown {1000 * (t2 - t0):.0f} ms, drawn {elapsed:.0f} ms")
            for at, line in list(log.lines):
                print(f"  {at:6.0f} {line[:140]}")
        stop(proc)
        if not drawn:
            raise RuntimeError("the main page was not drawn")
        return elapsed
    finally:
        home.close()


def spread(values):
    return f"{min(values):.0f}/{statistics.median(values):.0f}/{max(values):.0f}"


def spread_p95(values):
    """min/median/p95/max, the p95 by the nearest rank."""
    ranked = sorted(values)
    p95 = ranked[max(0, -(-len(ranked) * 95 // 100) - 1)]
    return f"{ranked[0]:.0f}/{statistics.median(ranked):.0f}/{p95:.0f}/{ranked[-1]:.0f}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tarno", nargs="+", help="Tarno executables to compare")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--cold", type=int, default=10)
    parser.add_argument("--settle", type=float, default=6.0)
    parser.add_argument("--hidden-wait", type=float, default=33.0)
    parser.add_argument("--clips", default="0", help="library sizes, comma-separated")
    parser.add_argument("--seed-tool", help="program that seeds N clips into a home's library")
    parser.add_argument("--peak-window", type=float, default=30.0,
                        help="seconds after start over which the peak PSS is sampled (0: none)")
    parser.add_argument("--start-only", action="store_true",
                        help="measure after start only, without showing the main window")
    args = parser.parse_args()

    screen = Screen()
    results = {"bare": []}
    for exe in args.tarno:
        results[exe] = []
    for _ in range(args.rounds):
        results["bare"].append({"start": measure_bare(args.settle)})
        for exe in args.tarno:
            results[exe].append(measure_tarno(exe, screen, args.settle, args.hidden_wait,
                                              start_only=args.start_only,
                                              peak_window=args.peak_window))
            for count in (int(c) for c in args.clips.split(",") if c and c != "0"):
                if not args.seed_tool:
                    break
                def seed(home, count=count):
                    subprocess.run([args.seed_tool, str(count)], env=home.env, check=True,
                                   timeout=600)
                clips = measure_tarno(exe, screen, args.settle, 0, seed,
                                      peak_window=args.peak_window)
                results[exe][-1][f"{count}-clips"] = clips["start"]
                if "start-peak" in clips:
                    results[exe][-1][f"{count}-clips-peak"] = clips["start-peak"]

    bare = [r["start"][0] for r in results["bare"]] or [float("nan")]
    if args.rounds:
        bare_uss = [r["start"][2] for r in results["bare"]]
        print(f"bare one-view program: PSS MiB {spread(bare)}; USS MiB {spread(bare_uss)}")
    for exe in args.tarno:
        for phase in results[exe][0] if results[exe] else []:
            values = [r[phase][0] for r in results[exe]]
            uss = [r[phase][2] for r in results[exe]]
            ratio = statistics.median(values) / statistics.median(bare)
            parts = results[exe][-1][phase][1]
            kinds = ", ".join(f"{k} {v:.0f}" for k, v in sorted(parts.items(), key=lambda kv: -kv[1]))
            print(f"{exe} {phase}: PSS MiB {spread(values)} ({ratio:.2f}x bare) [{kinds}]; "
                  f"USS MiB {spread(uss)}")

    if args.cold:
        bare_times = []
        times = {exe: [] for exe in args.tarno}
        for _ in range(args.cold):
            bare_times.append(bare_cold_start(screen))
            for exe in args.tarno:
                times[exe].append(cold_start(exe, screen))
        print(f"bare one-view program, start to its text drawn: ms min/median/p95/max "
              f"{spread_p95(bare_times)}")
        for exe in args.tarno:
            ratio = statistics.median(times[exe]) / statistics.median(bare_times)
            print(f"{exe} cold start to the main page drawn: ms min/median/p95/max "
                  f"{spread_p95(times[exe])} "
                  f"({ratio:.2f}x bare)")


if __name__ == "__main__":
    if os.environ.get("TARNO_BENCH_INSIDE") != "1":
        # A private display and session bus with an unlocked keyring, never the user's own.
        script = (
            'Xvfb -displayfd 9 -screen 0 1600x1000x24 -nolisten tcp -noreset 9>"$D/fd" >/dev/null 2>&1 & X=$!;'
            'for i in $(seq 100); do [ -s "$D/fd" ] && break; sleep 0.05; done;'
            'export DISPLAY=":$(head -n1 "$D/fd")";'
            'printf "tarno-bench\\n" | XDG_DATA_HOME="$D" gnome-keyring-daemon --unlock '
            '--components=secrets >/dev/null 2>&1;'
            'TARNO_BENCH_INSIDE=1 python3 "$0" "$@"; rc=$?; kill $X; exit $rc'
        )
        tmp = tempfile.mkdtemp(prefix="tarno-bench-session-")
        env = dict(os.environ, D=tmp)
        rc = subprocess.run(["dbus-run-session", "--", "bash", "-c", script, __file__, *sys.argv[1:]],
                            env=env).returncode
        shutil.rmtree(tmp, ignore_errors=True)
        sys.exit(rc)
    main()
