"""The end of the process: a session's SIGTERM ends Tarno the way its quit command does, with both
database workers closed before the process goes. TARNO_EXIT_RUNS repeats the write-then-exit run
(the sanitizer layer of scripts/test runs it 20 times against build-asan/)."""
import os
import signal
import subprocess
import unittest
from pathlib import Path

from tarno_process import ROOT, TarnoHome, log_of, wait_for

DRIP = Path(os.environ.get("TARNO_BUILD_DIR", ROOT / "build")) / "tests" / "clipboard_drip_x11"

RUNS = int(os.environ.get("TARNO_EXIT_RUNS", "1"))
SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                   "WARNING: ThreadSanitizer")


class ExitTest(unittest.TestCase):
    def setUp(self):
        if not os.environ.get("DISPLAY"):
            self.skipTest("needs a display (scripts/test starts Xvfb)")
        if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
            self.skipTest("needs a session bus with a secret service (scripts/test starts one)")

    def test_a_terminated_instance_closes_its_library_before_it_ends(self):
        for run in range(RUNS):
            with self.subTest(run=run):
                home = TarnoHome()
                try:
                    proc = home.start()
                    library = home.path / ".tarno" / "clips.db"
                    # The writer has opened the library and written its schema.
                    self.assertTrue(wait_for(lambda: "application started" in log_of(proc)
                                             and library.exists() and library.stat().st_size > 0,
                                             timeout=60), log_of(proc))
                    proc.send_signal(signal.SIGTERM)
                    self.assertEqual(proc.wait(60), 0, log_of(proc))
                    log = log_of(proc)
                    self.assertFalse([m for m in SANITIZER_MARKS if m in log], log)
                    # A connection closed in order folds its log back and removes it.
                    self.assertFalse(library.with_name("clips.db-wal").exists(), log)
                finally:
                    home.close()

    def test_a_terminated_instance_does_not_wait_for_a_clipboard_owner_that_drips(self):
        home = TarnoHome()
        drip = None
        try:
            proc = home.start()
            self.assertTrue(wait_for(lambda: "application started" in log_of(proc), timeout=60),
                            log_of(proc))
            # An owner that would take two minutes to hand over its text, one byte at a time.
            drip = subprocess.Popen([str(DRIP), "800", "120"], stdout=subprocess.PIPE, text=True)
            self.assertEqual(drip.stdout.readline().strip(), "offered")
            self.assertEqual(drip.stdout.readline().strip(), "asked")
            proc.send_signal(signal.SIGTERM)
            self.assertEqual(proc.wait(60), 0, log_of(proc))
            self.assertIsNone(drip.poll())  # Tarno ended while the owner was still dripping
        finally:
            if drip:
                drip.kill()
                drip.wait()
                drip.stdout.close()
            home.close()


if __name__ == "__main__":
    unittest.main()
