"""Starts the real executable with a home folder of its own and watches its windows."""
import fcntl
import json
import os
import pwd
import shutil
import sqlite3
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
EXE = Path(os.environ.get("TARNO_BUILD_DIR", ROOT / "build")) / "tarno"

ONBOARDING_KEY = "tarno.onboarding.v2"
ONBOARDING_DISMISSED = {"version": 2, "dismissed": True, "step": "pairing"}


def _local_storage(home):
    """The web view's local storage of the pages' origin, as WebKit keeps it: one SQLite table of
    keys and their values in UTF-16."""
    return home / ".local/share/tarno/localstorage/tarno-app_localhost_0.localstorage"


def store_local(home, key, value):
    """Stores `value` (JSON) under `key` in the pages' local storage before Tarno starts."""
    path = _local_storage(home)
    # The web view's folders are private, as the web view makes them.
    path.parent.parent.parent.mkdir(parents=True, exist_ok=True)
    for folder in (path.parent.parent, path.parent):
        folder.mkdir(mode=0o700, exist_ok=True)
    with sqlite3.connect(path) as db:
        db.execute("CREATE TABLE IF NOT EXISTS ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, "
                   "value BLOB NOT NULL ON CONFLICT FAIL)")
        db.execute("INSERT INTO ItemTable VALUES (?, ?)",
                   (key, json.dumps(value, separators=(",", ":")).encode("utf-16-le")))
    db.close()
    path.chmod(0o600)


def read_local(home, key):
    """The JSON value the pages keep under `key`, once the web view has written it; else None."""
    try:
        db = sqlite3.connect(f"file:{_local_storage(home)}?mode=ro", uri=True)
        try:
            row = db.execute("SELECT value FROM ItemTable WHERE key = ?", (key,)).fetchone()
        finally:
            db.close()
        return json.loads(bytes(row[0]).decode("utf-16-le")) if row else None
    except (sqlite3.Error, ValueError):
        return None


def onboarding_state(home):
    """The first start's walk-through as the main window stored it, or None."""
    return read_local(home.path, ONBOARDING_KEY)


class TarnoHome:
    """A fresh home folder; every process started through it shares it, so they are one user.
    Unless `onboarded` is False, its user has been through the first start's walk-through, so the
    main window starts hidden and shows the library."""

    def __init__(self, onboarded=True):
        self._dir = tempfile.TemporaryDirectory(prefix="tarno-home-", ignore_cleanup_errors=True)
        self.path = Path(self._dir.name)
        self.runtime = self.path / "run"  # the user's private runtime folder, as a session has
        self.runtime.mkdir(mode=0o700)
        self.procs = []
        if onboarded:
            store_local(self.path, ONBOARDING_KEY, ONBOARDING_DISMISSED)

    def env(self, **extra):
        env = dict(os.environ)
        env.update(HOME=str(self.path), XDG_DATA_HOME=str(self.path / ".local/share"),
                   XDG_CACHE_HOME=str(self.path / ".cache"), XDG_CONFIG_HOME=str(self.path / ".config"),
                   XDG_RUNTIME_DIR=str(self.runtime))
        for key in ("TARNO_LLM_WORKER", "TARNO_LLM_MODEL"):
            env.pop(key, None)
        env.update(extra)
        return {k: v for k, v in env.items() if v is not None}

    def start(self, *args, cwd=None, prefix=(), **env):
        """`prefix` runs the executable through another command, e.g. into a private network."""
        # Appending: the process shares this file's offset, which log_of moves back to the start
        # to read; without O_APPEND a line written meanwhile would overwrite the first ones.
        log = open(self.path / f"tarno-{len(self.procs)}.log", "a+")
        proc = subprocess.Popen([*prefix, str(EXE), *args], env=self.env(**env), stdout=log,
                                stderr=subprocess.STDOUT, cwd=cwd)
        proc.log = log
        self.procs.append(proc)
        return proc

    def run(self, *args, timeout=20, **env):
        return subprocess.run([str(EXE), *args], env=self.env(**env), capture_output=True, text=True,
                              timeout=timeout)

    def instance_socket(self):
        """Where the first instance listens: its lock beside it has the suffix .lock."""
        h = 1469598103934665603
        for byte in str(self.path).encode():
            h = ((h ^ byte) * 1099511628211) % 2**64
        return self.runtime / "com.tarno.desktop" / f"desktop-{h:016x}.sock"

    def close(self):
        for proc in self.procs:
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
            proc.log.close()
        self._dir.cleanup()


def local_account(name):
    """The account `name`, made as a system user with no home or shell on first use; None when it
    cannot be had (not root, no useradd)."""
    try:
        return pwd.getpwnam(name)
    except KeyError:
        pass
    if os.geteuid() != 0 or not shutil.which("useradd"):
        return None
    # useradd refuses outright while another holds the account files' lock, and test modules
    # running side by side (or in another clone) make their accounts at the same moment.
    with open(Path(tempfile.gettempdir()) / "tarno-test-accounts.lock", "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            return pwd.getpwnam(name)
        except KeyError:
            subprocess.run(["useradd", "--system", "--no-create-home", "--shell",
                            "/usr/sbin/nologin", name], capture_output=True)
        try:
            return pwd.getpwnam(name)
        except KeyError:
            return None


def log_of(proc):
    proc.log.flush()
    proc.log.seek(0)
    return proc.log.read()


def wait_for(predicate, timeout=15.0, step=0.1):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


def visible_windows(pid, name="Tarno"):
    """Ids of the mapped windows of `pid` with this exact title."""
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", f"^{name}$"],
                         capture_output=True, text=True)
    return [w for w in out.stdout.split() if w]


def window_size(window_id):
    out = subprocess.run(["xwininfo", "-id", window_id], capture_output=True, text=True).stdout
    size = {}
    for line in out.splitlines():
        line = line.strip()
        if line.startswith("Width:"):
            size["w"] = int(line.split()[1])
        if line.startswith("Height:"):
            size["h"] = int(line.split()[1])
    return size.get("w", 0), size.get("h", 0)


def page_drawn(window_id, shot_path, env=None):
    """True once the window shows more than one flat colour: its page has drawn. `env` names
    another display than this process's."""
    subprocess.run(["import", "-window", window_id, str(shot_path)], capture_output=True, env=env)
    out = subprocess.run(["convert", str(shot_path), "-format", "%[fx:standard_deviation]", "info:"],
                         capture_output=True, text=True).stdout
    try:
        return float(out) > 0.01
    except ValueError:
        return False


def wait_for_window_manager(wm, wm_log, env):
    """Returns once the window manager `wm` says it manages the screen of env's DISPLAY; raises
    with its output when it ends first or has not by a minute (its start reads themes and fonts,
    which takes seconds on a busy machine)."""
    end = time.monotonic() + 60
    while time.monotonic() < end and wm.poll() is None:
        out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env,
                             capture_output=True, text=True).stdout
        if "window id" in out:
            return
        time.sleep(0.05)
    wm_log.seek(0)
    raise RuntimeError(f"the window manager did not start (exit status {wm.poll()}): "
                       f"{wm_log.read()[-2000:]}")


class OpenboxOnDisplay:
    """Mixin for a test class that runs under openbox on the display scripts/test started."""

    @classmethod
    def setUpClass(cls):
        if not os.environ.get("DISPLAY"):
            raise unittest.SkipTest("needs a display (scripts/test starts Xvfb)")
        cls.wm_log = tempfile.TemporaryFile(mode="w+")
        cls.wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=cls.wm_log,
                                  stderr=subprocess.STDOUT)
        try:
            wait_for_window_manager(cls.wm, cls.wm_log, dict(os.environ))
        except BaseException:
            cls.wm.kill()
            cls.wm.wait()
            cls.wm_log.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.wm.terminate()
        cls.wm.wait(5)
        cls.wm_log.close()
