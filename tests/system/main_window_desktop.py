"""The shared set-up of the main-window system tests: a private X desktop, a Tarno home of its
own, the library probe, clipboard copies through xclip, and the windows Tarno shows."""
import os
import shutil
import subprocess
import unittest

from library_probe import Library, PROBE, quoted, secret
from paste_desktop import Client, Desktop
from tarno_process import ROOT, TarnoHome, log_of, wait_for

SHOTS = ROOT / "build" / "test-artifacts" / "system"


class MainWindowDesktopCase(unittest.TestCase):
    """Tarno on a private X desktop with openbox, the test X client, and its library to read."""

    def setUp(self):
        if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
            self.skipTest("needs a session bus with a secret service (scripts/test starts one)")
        if not PROBE.exists():
            self.skipTest(f"{PROBE} is missing: build the native core first")
        for tool in ("Xvfb", "openbox", "xdotool", "xclip", "xdg-open"):
            if shutil.which(tool) is None:
                self.skipTest(f"{tool} is missing")
        self.desktop = Desktop()
        self.home = TarnoHome()
        self.library = Library(self.home)
        self.copiers = []
        self.client = None
        SHOTS.mkdir(parents=True, exist_ok=True)

    def tearDown(self):
        for copier in self.copiers:
            if copier.poll() is None:
                copier.terminate()
                copier.wait(5)
        if self.client:
            self.client.close()
        self.home.close()
        self.desktop.close()

    # ---- helpers ----------------------------------------------------------------------------

    def env(self):
        # No desktop named: xdg-utils take their generic road, as on a plain window manager.
        return self.home.env(DISPLAY=self.desktop.display, XDG_CURRENT_DESKTOP=None,
                             DESKTOP_SESSION=None, NO_AT_BRIDGE="1")

    def start(self):
        proc = self.home.start(DISPLAY=self.desktop.display)
        self.assertTrue(wait_for(lambda: "application started" in log_of(proc), timeout=30),
                        log_of(proc))
        self.assertTrue(wait_for(lambda: secret("tarno.databaseKey") is not None))
        return proc

    def copy(self, text):
        copier = subprocess.Popen(["xclip", "-selection", "clipboard", "-i"], env=self.desktop.env,
                                  stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        copier.stdin.write(text.encode())
        copier.stdin.close()
        self.copiers.append(copier)

    def rows(self, sql):
        try:
            return self.library.rows(sql)
        except AssertionError:
            return None  # the application is still making its library

    def captured(self, proc, text):
        found = wait_for(lambda: self.rows(f"SELECT id FROM clips WHERE content = {quoted(text)}"),
                         timeout=60, step=0.2)
        self.assertTrue(found, log_of(proc))
        return found[0][0]

    def visible(self, proc):
        out = self.desktop.run("xdotool", "search", "--onlyvisible", "--pid", str(proc.pid),
                               "--name", "^Tarno$")
        return [w for w in out.stdout.split() if w]

    def summon_over_client(self, proc, title):
        """Puts the test client in front, then summons the main window over it with a second start;
        answers the window once it shows and has the focus."""
        self.client = Client(self.desktop, title=title)
        self.desktop.run("xdotool", "windowactivate", "--sync", str(self.client.window))
        second = self.home.start(DISPLAY=self.desktop.display)
        self.assertEqual(second.wait(30), 0, log_of(second))
        windows = wait_for(lambda: self.visible(proc), timeout=30)
        self.assertTrue(windows, log_of(proc))
        window = windows[0]
        active = lambda: self.desktop.run("xdotool", "getactivewindow").stdout.strip() == window
        self.assertTrue(wait_for(active, timeout=10), log_of(proc))
        return window
