"""Runs the system test modules side by side, each in a desktop session of its own: its own Xvfb,
session bus and unlocked keyring, so no module sees another's clipboard, window manager, tray or
secrets. Most of a module's time is spent waiting on the real executable, so several run at once.

  python3 tests/system/run_modules.py [-j N] [name ...]

With no names, every test_*.py module runs; a name is a module or module.Class.test, as unittest
takes them. Each module's whole output goes to its own log (TARNO_SYSTEM_LOGS, or a temporary
folder); what is printed is one line per module, every failure's report, and unittest's own closing
lines ("Ran N tests", then "OK" or "FAILED (...)") for all of them together."""
import argparse
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
# Far beyond any module's run: a module still going by then has hung, and says so.
MODULE_LIMIT_S = 20 * 60

# The secrets component only, unlocked with a password of the tests' own, in a data folder that
# is never the user's.
SESSION = r'''
keyrings="$(mktemp -d)"
printf "tarno-tests\n" | XDG_DATA_HOME="$keyrings" gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
python3 -m unittest -v "$@"; rc=$?
rm -rf "$keyrings"; exit $rc
'''


def default_jobs():
    # The modules mostly wait for windows and processes, so a few more than the cores keeps them
    # busy; each brings its own X server and web processes, which caps how many pay off.
    try:
        cores = len(os.sched_getaffinity(0))
    except AttributeError:
        cores = os.cpu_count() or 2
    return max(2, min(cores + 1, 8))


def start_xvfb():
    """A display of its own: the Xvfb process and its name."""
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x800x24",
                             "-nolisten", "tcp", "-noreset"], pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    os.close(write_fd)
    with os.fdopen(read_fd) as pipe:
        number = pipe.readline().strip()
    if not number:
        xvfb.wait()
        raise RuntimeError("Xvfb did not start")
    return xvfb, ":" + number


def stop(proc):
    """Ends a process started in a session of its own, with everything it started."""
    if proc.poll() is None:
        try:
            os.killpg(proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()


class Outcome:
    def __init__(self, module, names):
        self.module = module
        self.names = names
        self.ran = 0
        self.failures = 0
        self.errors = 0
        self.skipped = 0
        self.seconds = 0.0
        self.note = ""
        self.reports = ""  # the failure reports unittest printed

    @property
    def bad(self):
        return self.failures + self.errors


SUMMARY = re.compile(r"^(OK|FAILED)(?: \((.*)\))?$")
DIVIDER = "=" * 70


def read_outcome(outcome, text, rc):
    ran = re.findall(r"^Ran (\d+) tests? in ", text, re.M)
    closing = [m for m in (SUMMARY.match(line) for line in text.splitlines()) if m]
    if not ran or not closing:
        outcome.errors = 1
        outcome.note = f"ended without unittest's summary (exit status {rc})"
        return
    outcome.ran = int(ran[-1])
    counts = dict(part.split("=") for part in (closing[-1].group(2) or "").split(", ") if part)
    outcome.failures = int(counts.get("failures", 0))
    outcome.errors = int(counts.get("errors", 0)) + int(counts.get("unexpected successes", 0))
    outcome.skipped = int(counts.get("skipped", 0))
    if rc != 0 and outcome.bad == 0:
        outcome.errors = 1
        outcome.note = f"exit status {rc} after its tests"
    start = text.find(DIVIDER)
    end = text.rfind("-" * 70)
    if start >= 0 and end > start:
        outcome.reports = text[start:end].rstrip() + "\n"


def run_module(outcome, logs, stopping):
    log_path = logs / f"{outcome.module}.log"
    started = time.monotonic()
    try:
        xvfb, display = start_xvfb()
    except (OSError, RuntimeError) as error:
        outcome.errors, outcome.note = 1, f"no display: {error}"
        return
    env = dict(os.environ, DISPLAY=display)
    env["PYTHONPATH"] = os.pathsep.join(p for p in (str(HERE), env.get("PYTHONPATH")) if p)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)  # its own bus, never the caller's
    try:
        with open(log_path, "w+") as log:
            proc = subprocess.Popen(
                ["dbus-run-session", "--", "bash", "-c", SESSION, "session", *outcome.names],
                cwd=HERE.parents[1], env=env, stdin=subprocess.DEVNULL, stdout=log,
                stderr=subprocess.STDOUT, start_new_session=True)
            stopping.append(proc)
            try:
                rc = proc.wait(MODULE_LIMIT_S)
            except subprocess.TimeoutExpired:
                rc = None
            stop(proc)
            log.seek(0)
            text = log.read()
    finally:
        stop(xvfb)
    outcome.seconds = time.monotonic() - started
    if rc is None:
        outcome.errors = 1
        outcome.note = f"still running after {MODULE_LIMIT_S // 60} minutes; stopped"
        return
    read_outcome(outcome, text, rc)


def plan(names):
    """Module name → the names to hand unittest in its session, the longest modules first."""
    if not names:
        modules = sorted(p.stem for p in HERE.glob("test_*.py"))
        groups = {m: [m] for m in modules}
    else:
        groups = {}
        for name in names:
            groups.setdefault(name.split(".")[0], []).append(name)
    # Bigger modules tend to run longer; starting them first keeps the tail short.
    size = lambda m: (HERE / f"{m}.py").stat().st_size if (HERE / f"{m}.py").exists() else 0
    return sorted(groups.items(), key=lambda item: -size(item[0]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("-j", "--jobs", type=int,
                        default=int(os.environ.get("TARNO_SYSTEM_JOBS") or default_jobs()))
    parser.add_argument("names", nargs="*")
    args = parser.parse_args()
    logs = Path(os.environ.get("TARNO_SYSTEM_LOGS") or tempfile.mkdtemp(prefix="tarno-system-"))
    logs.mkdir(parents=True, exist_ok=True)

    pending = [Outcome(module, names) for module, names in plan(args.names)]
    done = []
    stopping = []
    lock = threading.Lock()
    started = time.monotonic()
    print(f"{len(pending)} modules, {max(1, args.jobs)} at a time; logs in {logs}", flush=True)

    def worker():
        while True:
            with lock:
                if not pending:
                    return
                outcome = pending.pop(0)
            run_module(outcome, logs, stopping)
            with lock:
                done.append(outcome)
                state = "ok" if outcome.bad == 0 else "FAILED"
                print(f"{outcome.module}: {state}, {outcome.ran} ran, {outcome.bad} failed, "
                      f"{outcome.skipped} skipped in {outcome.seconds:.1f} s"
                      + (f" ({outcome.note})" if outcome.note else ""), flush=True)

    threads = [threading.Thread(target=worker) for _ in range(max(1, args.jobs))]
    try:
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    except KeyboardInterrupt:
        pending.clear()
        for proc in stopping:
            stop(proc)
        raise

    done.sort(key=lambda o: o.module)
    for outcome in done:
        if outcome.reports:
            print(outcome.reports, end="")
        elif outcome.note:
            print(f"{DIVIDER}\nERROR: {outcome.module} ({outcome.module})\n{outcome.note}; "
                  f"see {logs / (outcome.module + '.log')}")
    ran = sum(o.ran for o in done)
    failures = sum(o.failures for o in done)
    errors = sum(o.errors for o in done)
    skipped = sum(o.skipped for o in done)
    print("-" * 70)
    print(f"Ran {ran} tests in {time.monotonic() - started:.3f}s\n")
    if failures or errors:
        parts = [f"failures={failures}"] * bool(failures) + [f"errors={errors}"] * bool(errors)
        parts += [f"skipped={skipped}"] * bool(skipped)
        print(f"FAILED ({', '.join(parts)})")
        return 1
    print("OK" + (f" (skipped={skipped})" if skipped else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
