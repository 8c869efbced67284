"""The executable's start modes and single instance, as a user meets them under a real X server."""
import fcntl
import json
import os
import socket
import subprocess
import tempfile
import unittest
from pathlib import Path

from tarno_process import EXE, TarnoHome, log_of, page_drawn, visible_windows, wait_for, window_size


def started(proc):
    return "application started" in log_of(proc)


class StartTest(unittest.TestCase):
    def setUp(self):
        if not os.environ.get("DISPLAY"):
            self.skipTest("needs a display (scripts/test starts Xvfb)")
        self.home = TarnoHome()

    def tearDown(self):
        self.home.close()

    def test_second_launch_hands_over_and_shows_the_main_page(self):
        first = self.home.start()
        self.assertTrue(wait_for(lambda: started(first)), log_of(first))
        self.assertEqual(visible_windows(first.pid), [], "the main window starts hidden")

        second = self.home.run()
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertNotIn("application started", second.stderr)

        windows = wait_for(lambda: visible_windows(first.pid))
        self.assertEqual(len(windows), 1)
        self.assertEqual(window_size(windows[0]), (1060, 680))
        # The page from the embedded assets has drawn: the window is no longer blank.
        shot = self.home.path / "main.png"
        self.assertTrue(wait_for(lambda: page_drawn(windows[0], shot), timeout=30, step=0.5),
                        "main page never drew")
        self.assertIsNone(first.poll())

    def test_the_library_is_opened_encrypted_at_start(self):
        if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
            self.skipTest("needs a session bus with a secret service (scripts/test starts one)")
        proc = self.home.start()
        self.assertTrue(wait_for(lambda: started(proc)), log_of(proc))
        library = self.home.path / ".tarno" / "clips.db"
        self.assertTrue(wait_for(library.exists), log_of(proc))
        self.assertTrue(wait_for(lambda: library.stat().st_size > 0))
        self.assertNotEqual(library.read_bytes()[:16], b"SQLite format 3\x00")
        self.assertEqual(oct(library.stat().st_mode & 0o777), "0o600")
        self.assertEqual(oct(library.parent.stat().st_mode & 0o777), "0o700")

    def test_an_instance_that_never_answers_stops_a_second_one(self):
        # What a hung first instance looks like: it holds the lock and listens, nobody accepts.
        path = self.home.instance_socket()
        path.parent.mkdir(mode=0o700)
        with open(path.with_suffix(".lock"), "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            hung = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            hung.bind(str(path))
            hung.listen(8)
            try:
                result = self.home.run(timeout=30)
            finally:
                hung.close()
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("already running but did not answer", result.stderr)
        self.assertFalse((self.home.path / ".tarno").exists(), "a second library was opened")

    def test_the_socket_and_what_the_web_view_keeps_are_private(self):
        # A first start, so that every folder and file the web view keeps is one it made itself.
        self.home.close()
        self.home = TarnoHome(onboarded=False)
        proc = self.home.start()
        self.assertTrue(wait_for(lambda: started(proc)), log_of(proc))
        local_storage = self.home.path / ".local/share/tarno/localstorage"
        self.assertTrue(wait_for(lambda: any(local_storage.glob("*.localstorage")), timeout=30),
                        log_of(proc))
        socket_path = self.home.instance_socket()
        self.assertEqual(oct(socket_path.parent.stat().st_mode & 0o777), "0o700")
        self.assertEqual(oct(socket_path.stat().st_mode & 0o777), "0o600")
        web_view = [self.home.path / ".local/share/tarno", self.home.path / ".cache/tarno"]
        found = [p for root in web_view for p in [root, *root.rglob("*")] if not p.is_symlink()]
        self.assertTrue(any(p.is_file() for p in found), found)
        wide = [f"{oct(p.stat().st_mode & 0o777)} {p}" for p in found
                if p.stat().st_mode & 0o077]
        self.assertEqual(wide, [], "the web view's folders and files are open to others")

    def test_data_folders_made_open_beforehand_are_private_after_a_start(self):
        ours = [self.home.path / ".tarno", self.home.path / ".local/share/com.tarno.desktop"]
        for folder in ours:
            folder.mkdir(parents=True)
            folder.chmod(0o755)
        self.home.path.chmod(0o755)
        proc = self.home.start()
        self.assertTrue(wait_for(lambda: started(proc)), log_of(proc))
        self.assertTrue(wait_for(lambda: (self.home.path / ".tarno" / "cli.json").exists()),
                        log_of(proc))
        self.assertEqual([oct(f.stat().st_mode & 0o777) for f in ours], ["0o700", "0o700"])
        self.assertEqual(oct(self.home.path.stat().st_mode & 0o777), "0o755", "the home is not ours")

    def test_strip_without_a_running_instance_starts_normally(self):
        proc = self.home.start("--strip")
        self.assertTrue(wait_for(lambda: started(proc)), log_of(proc))
        self.assertIsNone(proc.poll())

    def test_unknown_arguments_start_normally(self):
        proc = self.home.start("--no-such-flag", "whatever")
        self.assertTrue(wait_for(lambda: started(proc)), log_of(proc))
        self.assertIsNone(proc.poll())

    def test_a_missing_display_is_one_clear_line(self):
        result = self.home.run(DISPLAY=None, WAYLAND_DISPLAY=None)
        self.assertEqual(result.returncode, 1)
        lines = [l for l in result.stderr.splitlines() if l.strip()]
        self.assertEqual(len(lines), 1, result.stderr)
        self.assertIn("cannot open a display", lines[0])

    def test_the_worker_mode_needs_no_display_and_answers_on_standard_output(self):
        # An empty TARNO_LLM_WORKER counts as set; without a model file the worker says why, once.
        result = self.home.run(DISPLAY=None, WAYLAND_DISPLAY=None, TARNO_LLM_WORKER="", TARNO_LLM_MODEL="/m")
        self.assertEqual(result.returncode, 1, result.stderr)
        lines = result.stdout.splitlines()
        self.assertEqual(len(lines), 1, result.stdout)
        event = json.loads(lines[0])
        self.assertEqual(list(event), ["kind", "id", "message"])
        self.assertEqual((event["kind"], event["id"]), ("error", ""))
        self.assertTrue(event["message"].startswith("Unable to load the transform model: "), event)


class ExecutableTest(unittest.TestCase):
    def test_no_sqlite_symbol_is_exported(self):
        out = subprocess.run(["nm", "-D", str(EXE)], capture_output=True, text=True, check=True).stdout
        exported = [line for line in out.splitlines() if " sqlite3_" in line and " U " not in line]
        self.assertEqual(exported, [])


if __name__ == "__main__":
    unittest.main()
