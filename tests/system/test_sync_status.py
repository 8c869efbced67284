"""Sync's status between windows with the real executable on a private X desktop: the main window
starts sync once it owns capture, the paste strip's page asks for the status and takes the main
window's answer; with no paired device that status is "no-peers", or "offline" where the session
has no mDNS daemon for the local network. Inside a private network with its own avahi-daemon the
local network starts, and the main window's status bar still reads "Local · this device only"."""
import json
import os
import re
import shutil
import subprocess
import unittest
from pathlib import Path

from avahi_world import AvahiWorld
from paste_desktop import SYSTEM_PYTHON, Desktop
from tarno_process import TarnoHome, log_of, wait_for

READER = Path(__file__).resolve().parent / "clients" / "page_reader.py"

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


class NoPairedDeviceOnTheLocalNetwork(unittest.TestCase):
    def setUp(self):
        for tool in ("Xvfb", "openbox", "xdotool", "unshare", "nsenter", "avahi-daemon"):
            if shutil.which(tool) is None:
                self.skipTest(f"{tool} is missing")
        if os.geteuid() != 0:
            self.skipTest("a private network needs root")
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)
        self.world = AvahiWorld()
        self.addCleanup(self.world.close)
        self.home = TarnoHome()
        self.addCleanup(self.home.close)

    def start(self, *args):
        return self.home.start(*args, prefix=self.world.prefix(), DISPLAY=self.desktop.display)

    def page(self, proc, op, text):
        out = subprocess.run([SYSTEM_PYTHON, str(READER), str(proc.pid), op, text],
                             env=self.desktop.env, capture_output=True, text=True, timeout=60)
        self.assertEqual(out.returncode, 0, (out.stderr[-1500:], log_of(proc)))
        return json.loads(out.stdout)

    def test_no_peers_while_the_status_bar_reads_local(self):
        proc = self.start()
        self.assertTrue(wait_for(lambda: "application started" in log_of(proc), timeout=30),
                        log_of(proc))
        self.assertTrue(wait_for(lambda: "sync.start " in log_of(proc), timeout=60, step=0.3),
                        log_of(proc))
        strip = self.start("--strip")
        self.assertEqual(strip.wait(30), 0, log_of(strip))
        self.assertTrue(wait_for(lambda: followed(log_of(proc))[-1:] == [("no-peers", "main")],
                                 timeout=60, step=0.3), (followed(log_of(proc)), log_of(proc)))
        # The local network ran; the relay, with no address in a world without one, may not.
        self.assertIsNone(re.search(r'sync\.adapter\.failed.*"adapter":"p2p"', log_of(proc)),
                          log_of(proc))
        # A second start shows the main window; a screen reader finds the status bar's words.
        second = self.start()
        self.assertEqual(second.wait(30), 0, log_of(second))
        visible = lambda: self.desktop.run("xdotool", "search", "--onlyvisible", "--pid",
                                           str(proc.pid), "--name", "^Tarno$").stdout.split()
        self.assertTrue(wait_for(visible, timeout=30), log_of(proc))
        self.assertTrue(wait_for(lambda: self.page(proc, "shows", "Local · this device only")
                                 ["shown"], timeout=60, step=0.5), log_of(proc))


if __name__ == "__main__":
    unittest.main()
