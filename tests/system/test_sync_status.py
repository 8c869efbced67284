"""Sync's status between windows with the real executable on a private X desktop: the main window
starts sync once it owns capture, the paste strip's page asks for the status and takes the main
window's answer, and with no paired device that status is "no-peers" while the main window's
status bar still reads that clips stay on this device."""
import json
import re
import shutil
import subprocess
import unittest
from pathlib import Path

from paste_desktop import SYSTEM_PYTHON, Desktop
from tarno_process import TarnoHome, log_of, wait_for

CLIENTS = Path(__file__).resolve().parent / "clients"
FOLLOWED = re.compile(r"sync\.status\.followed.*")


def followed(log):
    """The statuses the strip took from another window, as (status, origin) pairs."""
    seen = []
    for line in FOLLOWED.findall(log):
        status = re.search(r'"status":"([a-z-]+)"', line)
        origin = re.search(r'"origin":"([a-z]+)"', line)
        window = re.search(r'"window":"([a-z]+)"', line)
        if status and origin and window and window.group(1) == "strip":
            seen.append((status.group(1), origin.group(1)))
    return seen


class SyncStatusBetweenWindows(unittest.TestCase):
    def setUp(self):
        for tool in ("Xvfb", "openbox"):
            if shutil.which(tool) is None:
                self.skipTest(f"{tool} is missing")
        ready = subprocess.run([SYSTEM_PYTHON, "-c", "import gi; gi.require_version('Atspi', '2.0')"],
                               capture_output=True)
        if ready.returncode:
            self.skipTest("the system Python lacks its GObject bindings (python3-gi, Atspi)")
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)
        self.home = TarnoHome()
        self.addCleanup(self.home.close)

    def page(self, proc, op, text):
        out = subprocess.run([SYSTEM_PYTHON, str(CLIENTS / "page_reader.py"), str(proc.pid), op,
                              text], env=self.desktop.env, capture_output=True, text=True,
                             timeout=60)
        self.assertEqual(out.returncode, 0, out.stderr)
        return json.loads(out.stdout)

    def test_the_strip_shows_the_main_windows_status_and_one_device_reads_local(self):
        proc = self.home.start(DISPLAY=self.desktop.display)
        self.assertTrue(wait_for(lambda: "application started" in log_of(proc), timeout=30),
                        log_of(proc))
        # The strip asks when its page starts; the main window answers once sync has started,
        # and again as its status changes.
        self.assertTrue(wait_for(lambda: ("no-peers", "main") in followed(log_of(proc)),
                                 timeout=60, step=0.3), log_of(proc))
        # A second launch shows the main window; its status bar reads local with one device.
        second = self.home.start(DISPLAY=self.desktop.display)
        self.assertEqual(second.wait(30), 0, log_of(second))
        self.assertTrue(wait_for(lambda: self.page(proc, "shows", "Local · this device only")
                                 ["shown"], timeout=60, step=0.5), log_of(proc))


if __name__ == "__main__":
    unittest.main()
