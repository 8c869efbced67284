"""Reads a test home's encrypted library from outside the application, with the keys the unlocked
test keyring holds, through build/tests/library_probe (which opens it as the core's reader does)."""
import json
import os
import struct
import subprocess
import unittest
import uuid
import zlib
from pathlib import Path

from tarno_process import ROOT, TarnoHome, log_of, wait_for

PROBE = Path(os.environ.get("TARNO_BUILD_DIR", ROOT / "build")) / "tests" / "library_probe"


def secret(name):
    out = subprocess.run(["secret-tool", "lookup", "service", "tarno", "username", name],
                         capture_output=True, text=True, timeout=10)
    return out.stdout.strip() or None


class Library:
    def __init__(self, home):
        self.home = home
        self._key = None

    def _env(self):
        self._key = self._key or secret("tarno.databaseKey")
        if self._key is None:
            raise AssertionError("the keyring holds no database key")
        return self.home.env(TARNO_PROBE_DATABASE_KEY=self._key)

    def session(self):
        """One open connection answering a query per call, without starting a process each time."""
        return Session(subprocess.Popen([str(PROBE), "sql", "-"], env=self._env(), text=True,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, bufsize=1))

    def rows(self, sql):
        out = subprocess.run([str(PROBE), "sql", sql], env=self._env(), capture_output=True,
                             text=True, timeout=20)
        if out.returncode != 0:
            raise AssertionError(out.stderr)
        return json.loads(out.stdout)

    def execute(self, sql):
        out = subprocess.run([str(PROBE), "exec", sql], env=self._env(), capture_output=True,
                             text=True, timeout=20)
        if out.returncode != 0:
            raise AssertionError(out.stderr)

    def open_blob(self, ref):
        group = json.loads(secret("tarno.groupKey"))
        if group["id"] != ref["keyId"]:
            return {"opens": False}
        out = subprocess.run([str(PROBE), "blob", ref["id"], group["key"], ref["iv"]],
                             env=self.home.env(), capture_output=True, text=True, timeout=20)
        if out.returncode != 0:
            raise AssertionError(out.stderr)
        return json.loads(out.stdout)


class Session:
    def __init__(self, proc):
        self.proc = proc

    def rows(self, sql):
        self.proc.stdin.write(sql.replace("\n", " ") + "\n")
        self.proc.stdin.flush()
        answer = json.loads(self.proc.stdout.readline())
        if answer is None:
            raise AssertionError(f"query failed: {sql}")
        return answer

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(10)


def copy_to_clipboard(data, target=None, env=None):
    """Offers the data as the CLIPBOARD owner, as another application would (xclip stays to serve);
    on the display of `env` when given."""
    args = ["xclip", "-selection", "clipboard", "-i"]
    if target:
        args += ["-t", target]
    subprocess.run(args, input=data if isinstance(data, bytes) else data.encode(), check=True,
                   timeout=10, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)


def png(width, height, seed=0):
    """A small picture of its own: an RGB gradient."""
    raw = b"".join(b"\x00" + bytes(channel for x in range(width)
                                   for channel in ((x * 7 + y * 3 + seed) % 256, (x + seed) % 256,
                                                   (y * 5) % 256))
                   for y in range(height))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw))
            + chunk(b"IEND", b""))


def quoted(text):
    """A text as an SQL string literal, for the probe's queries."""
    return "'" + text.replace("'", "''") + "'"


class LibraryTestCase(unittest.TestCase):
    """A Tarno home of its own with its library to read; needs the display and session bus that
    scripts/test starts."""

    def setUp(self):
        if not os.environ.get("DISPLAY"):
            self.skipTest("needs a display (scripts/test starts Xvfb)")
        if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
            self.skipTest("needs a session bus with a secret service (scripts/test starts one)")
        if not PROBE.exists():
            self.skipTest(f"{PROBE} is missing: build the native core first")
        self.home = TarnoHome()
        self.library = Library(self.home)

    def tearDown(self):
        self.home.close()

    def start(self):
        proc = self.home.start()
        self.assertTrue(wait_for(lambda: "application started" in log_of(proc)), log_of(proc))
        database = self.home.path / ".tarno" / "clips.db"
        self.assertTrue(wait_for(database.exists), log_of(proc))
        self.assertTrue(wait_for(lambda: secret("tarno.databaseKey") is not None))
        return proc

    def clip_with(self, text):
        """The id and meta of the clip holding the text, if one does."""
        try:
            rows = self.library.rows(f"SELECT id, meta FROM clips WHERE content = {quoted(text)}")
        except AssertionError:
            return None  # the application is still making its library
        return rows[0] if rows else None

    def capture_ready(self, proc):
        """The main page owns capture once a first copy comes through."""
        marker = f"warm-up {uuid.uuid4()}"
        copy_to_clipboard(marker)
        self.assertTrue(wait_for(lambda: self.clip_with(marker), timeout=60, step=0.2), log_of(proc))
