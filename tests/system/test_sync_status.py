"""Sync's status between windows with the real executable on a private X desktop: the main window
starts sync once it owns capture, the paste strip's page asks for the status and takes the main
window's answer; with no paired device that status is "no-peers", or "offline" where the session
has no mDNS daemon for the local network. (That the status bar still reads "Local · this device
only" with one device is checked by the main window's page test.)"""
import re
import shutil
import unittest

from paste_desktop import Desktop
from tarno_process import TarnoHome, log_of, wait_for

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
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)
        self.home = TarnoHome()
        self.addCleanup(self.home.close)

    def test_the_strip_shows_the_main_windows_status(self):
        proc = self.home.start(DISPLAY=self.desktop.display)
        self.assertTrue(wait_for(lambda: "application started" in log_of(proc), timeout=30),
                        log_of(proc))
        self.assertTrue(wait_for(lambda: "sync.start " in log_of(proc), timeout=60, step=0.3),
                        log_of(proc))
        # Summoned, the strip's page asks for the status and takes the main window's answer.
        strip = self.home.start("--strip", DISPLAY=self.desktop.display)
        self.assertEqual(strip.wait(30), 0, log_of(strip))
        self.assertTrue(wait_for(lambda: any(origin == "main" for _, origin in
                                             followed(log_of(proc))), timeout=60, step=0.3),
                        log_of(proc))
        # With no paired device the local network runs alone and finds nobody: "no-peers". A
        # session without an mDNS daemon cannot start it, and nothing else runs: "offline".
        lan_down = re.search(r'sync\.adapter\.failed.*"adapter":"p2p"', log_of(proc)) is not None
        want = "offline" if lan_down else "no-peers"
        self.assertTrue(wait_for(lambda: followed(log_of(proc))[-1] == (want, "main"),
                                 timeout=30, step=0.3), (followed(log_of(proc)), log_of(proc)))

if __name__ == "__main__":
    unittest.main()
