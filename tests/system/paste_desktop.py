"""A private X desktop for the paste tests: Xvfb with openbox, small GTK applications to paste
into (clients/paste_target_client.py), and the paste harness that runs the core's paste commands
with the Linux backend on that display."""
import json
import os
import queue
import statistics
import subprocess
import tempfile
import threading
import time
from pathlib import Path

from tarno_process import local_account, wait_for_window_manager

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("TARNO_BUILD_DIR", ROOT / "build"))
HARNESS = BUILD / "tests" / "paste_harness"
CLIENT = Path(__file__).resolve().parent / "clients" / "paste_target_client.py"
SYSTEM_PYTHON = "/usr/bin/python3"  # the one Debian's GTK bindings belong to
OTHER_USER = "tarno-paste-other"


def other_user_available():
    """Makes the second local user the elevated-target test runs its application as."""
    return local_account(OTHER_USER) is not None


class Desktop:
    """Xvfb and openbox on a display of their own."""

    def __init__(self):
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
                                      "1280x800x24", "-nolisten", "tcp", "-noreset"], pass_fds=(write_fd,),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number
        self.env = dict(os.environ, DISPLAY=self.display, NO_AT_BRIDGE="1")
        self.wm_log = tempfile.TemporaryFile(mode="w+")
        self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env,
                                   stdout=self.wm_log, stderr=subprocess.STDOUT)
        try:
            wait_for_window_manager(self.wm, self.wm_log, self.env)
        except BaseException:
            self.close()
            raise

    def run(self, *args):
        return subprocess.run(list(args), env=self.env, capture_output=True, text=True, timeout=10)

    def copy(self, text):
        """Copies as another application does: xclip owns CLIPBOARD and stays to serve it; the
        caller ends the process it answers."""
        copier = subprocess.Popen(["xclip", "-selection", "clipboard", "-i"], env=self.env,
                                  stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        copier.stdin.write(text.encode())
        copier.stdin.close()
        return copier

    def clipboard_text(self):
        return self.run("xclip", "-o", "-selection", "clipboard").stdout

    def close(self):
        for proc in (self.wm, self.xvfb):
            proc.terminate()
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        self.wm_log.close()


class Client:
    """One paste target application; `lines` is what it logged, each line split into words."""

    def __init__(self, desktop, title="paste-target", user=None, kind=None, python=SYSTEM_PYTHON):
        command = [python, str(CLIENT), title] + ([kind] if kind else [])
        env = dict(desktop.env)
        if user:
            command = ["runuser", "-u", user, "--", *command]
            env["HOME"] = tempfile.gettempdir()
        self.proc = subprocess.Popen(command, env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                     cwd=tempfile.gettempdir())
        self.lines = []
        self._changed = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()
        ready = self.wait_for(lambda l: l[0] == "ready")
        self.window = int(ready[1])

    def _read(self):
        for line in self.proc.stdout:
            with self._changed:
                self.lines.append(line.rstrip("\n").split(" ", 3))
                self._changed.notify_all()

    def wait_for(self, match, timeout=10, start=0):
        """The first line from `start` on that matches; fails after `timeout` seconds."""
        end = time.monotonic() + timeout
        with self._changed:
            while True:
                for line in self.lines[start:]:
                    if match(line):
                        return line
                left = end - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"no such line; the client logged {self.lines[start:]}")
                self._changed.wait(left)

    def mark(self):
        with self._changed:
            return len(self.lines)

    def since(self, mark):
        with self._changed:
            return list(self.lines[mark:])

    def state(self):
        """(caret position, text) as last logged."""
        with self._changed:
            for line in reversed(self.lines):
                if line[0] == "state":
                    return int(line[1]), json.loads(line[3])
        return None

    def clear(self):
        mark = self.mark()
        self.proc.stdin.write("clear\n")
        self.proc.stdin.flush()
        # After a paste of megabytes the client is still laying the text out before it reads the
        # request, for as long as the paste itself may take.
        self.wait_for(lambda l: l[0] == "cleared", start=mark, timeout=120)

    def keys(self, mark=0):
        return [f"{l[1]} {l[2]}" for l in self.since(mark) if l[0] == "key"]

    def close(self):
        try:
            self.proc.stdin.close()
        except BrokenPipeError:
            pass
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()


class Harness:
    """The paste harness: request() sends one command and answers its reply object."""

    def __init__(self, desktop):
        self.proc = subprocess.Popen([str(HARNESS)], env=desktop.env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.stderr = []
        threading.Thread(target=lambda: self.stderr.extend(self.proc.stderr), daemon=True).start()
        self._answers = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self._answers.put(json.loads(line))

    def request(self, command, timeout=30, **args):
        self.proc.stdin.write(json.dumps({"command": command, "args": args}) + "\n")
        self.proc.stdin.flush()
        return self._answers.get(timeout=timeout)

    def close(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()


# ---- benchmarks --------------------------------------------------------------------------------

def timing_summary(name, values):
    """min / p50 / p95 / max of figures in milliseconds, on one line."""
    values = sorted(values)
    p95 = values[min(len(values) - 1, round(0.95 * len(values)) - 1)]
    return (f"{name}: min {values[0]:.1f} ms, p50 {statistics.median(values):.1f} ms, "
            f"p95 {p95:.1f} ms, max {values[-1]:.1f} ms")


def floor_paste_ms(desktop, client, text, arrived):
    """The floor of the paste benchmarks: `text` put on the clipboard by xclip and Ctrl+V typed by
    xdotool straight into the client, until the client read it."""
    client.clear()
    mark = client.mark()
    start = time.monotonic()
    subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=text, text=True,
                   env=desktop.env, check=True)
    desktop.run("xdotool", "key", "ctrl+v")
    return (arrived(text, mark) - start) * 1000
