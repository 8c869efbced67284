"""Search by a type word in the main window with the real executable on a private X desktop: a
link and a plain text are copied, a second launch opens the window, "links" finds only the link,
and Arrow Down then Enter paste it into the application that was in front."""
import os
import shutil
import subprocess
import time
import unittest

from library_probe import PROBE, Library, secret
from paste_desktop import Client, Desktop
from tarno_process import ROOT, TarnoHome, log_of, wait_for

SHOTS = ROOT / "build" / "test-artifacts" / "system"
LINK = "https://example.com/a"
# The window and its library view come from the main window's own work.
WINDOW_BUILT = (ROOT / "apps/desktop/src/views/library/LibraryView.tsx").exists()


def quoted(text):
    return "'" + text.replace("'", "''") + "'"


@unittest.skipUnless(WINDOW_BUILT, "the main window's library view is not in this build")
class LinksSearchOnTheDesktop(unittest.TestCase):
    def setUp(self):
        if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
            self.skipTest("needs a session bus with a secret service (scripts/test starts one)")
        if not PROBE.exists():
            self.skipTest(f"{PROBE} is missing: build the native core first")
        for tool in ("Xvfb", "openbox", "xdotool", "xclip"):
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

    def key(self, *keys):
        self.desktop.run("xdotool", "key", "--clearmodifiers", *keys)

    def visible(self, proc):
        out = self.desktop.run("xdotool", "search", "--onlyvisible", "--pid", str(proc.pid),
                               "--name", "^Tarno$")
        return [w for w in out.stdout.split() if w]

    def test_links_then_arrow_down_and_enter_paste_the_link(self):
        proc = self.home.start(DISPLAY=self.desktop.display)
        self.assertTrue(wait_for(lambda: "application started" in log_of(proc), timeout=30),
                        log_of(proc))
        self.assertTrue(wait_for(lambda: secret("tarno.databaseKey") is not None))
        for text in (LINK, "hello"):
            self.copy(text)
            self.captured(proc, text)
        self.client = Client(self.desktop, title="search-links-client")
        self.desktop.run("xdotool", "windowactivate", "--sync", str(self.client.window))
        second = self.home.start(DISPLAY=self.desktop.display)
        self.assertEqual(second.wait(30), 0, log_of(second))
        windows = wait_for(lambda: self.visible(proc), timeout=30)
        self.assertTrue(windows, log_of(proc))
        window = windows[0]
        active = lambda: self.desktop.run("xdotool", "getactivewindow").stdout.strip() == window
        self.assertTrue(wait_for(active, timeout=10), log_of(proc))
        # The page draws a moment after the window shows; the search box takes the letters.
        time.sleep(1.5)
        self.key("ctrl+f")
        time.sleep(0.3)
        self.desktop.run("xdotool", "type", "--delay", "40", "links")
        time.sleep(1.0)
        subprocess.run(["import", "-window", window, str(SHOTS / "search-links.png")],
                       env=self.desktop.env, capture_output=True, timeout=20)
        mark = self.client.mark()
        self.key("Down")
        time.sleep(0.2)
        self.key("Return")
        self.client.wait_for(lambda l: l[0] == "state" and LINK in l[3], start=mark, timeout=20)
        self.assertEqual(self.client.state()[1], LINK)


if __name__ == "__main__":
    unittest.main()
