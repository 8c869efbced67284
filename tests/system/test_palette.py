"""The command palette of the real main window on a private X desktop: a second launch opens the
window, Ctrl+K, "pause" and Enter pause capture, which the core keeps in capture-pause.json."""
import json
import os
import shutil
import subprocess
import unittest

from library_probe import PROBE, secret
from paste_desktop import Desktop
from tarno_process import ROOT, TarnoHome, log_of, wait_for

SHOTS = ROOT / "build" / "test-artifacts" / "system"


class PaletteOnTheDesktop(unittest.TestCase):
    def setUp(self):
        if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
            self.skipTest("needs a session bus with a secret service (scripts/test starts one)")
        if not PROBE.exists():
            self.skipTest(f"{PROBE} is missing: build the native core first")
        for tool in ("Xvfb", "openbox", "xdotool"):
            if shutil.which(tool) is None:
                self.skipTest(f"{tool} is missing")
        self.desktop = Desktop()
        self.home = TarnoHome()
        SHOTS.mkdir(parents=True, exist_ok=True)

    def tearDown(self):
        self.home.close()
        self.desktop.close()

    def shot(self, window, name):
        subprocess.run(["import", "-window", window, str(SHOTS / name)], env=self.desktop.env,
                       capture_output=True, timeout=20)

    def drawn(self, window, name):
        """True once the window shows more than one flat colour: its page has drawn."""
        self.shot(window, name)
        out = subprocess.run(["convert", str(SHOTS / name), "-format",
                              "%[fx:standard_deviation]", "info:"],
                             capture_output=True, text=True).stdout
        try:
            return float(out) > 0.01
        except ValueError:
            return False

    def key(self, *keys):
        self.desktop.run("xdotool", "key", "--clearmodifiers", *keys)

    def paused(self):
        pause_file = self.home.path / ".local/share/com.tarno.desktop/capture-pause.json"
        try:
            return json.loads(pause_file.read_text())
        except (OSError, ValueError):
            return None

    def test_ctrl_k_pause_enter_pauses_capture(self):
        proc = self.home.start(DISPLAY=self.desktop.display)
        self.assertTrue(wait_for(lambda: "application started" in log_of(proc), timeout=30),
                        log_of(proc))
        self.assertTrue(wait_for(lambda: secret("tarno.databaseKey") is not None))
        second = self.home.start(DISPLAY=self.desktop.display)
        self.assertEqual(second.wait(30), 0, log_of(second))
        visible = lambda: [w for w in self.desktop.run(
            "xdotool", "search", "--onlyvisible", "--pid", str(proc.pid), "--name",
            "^Tarno$").stdout.split() if w]
        windows = wait_for(visible, timeout=30)
        self.assertTrue(windows, log_of(proc))
        window = windows[0]
        self.assertTrue(wait_for(lambda: self.drawn(window, "palette-window.png"), timeout=30),
                        log_of(proc))
        active = lambda: self.desktop.run("xdotool", "getactivewindow").stdout.strip() == window
        self.assertTrue(wait_for(active, timeout=10), log_of(proc))
        self.assertIsNone(self.paused())

        # Typed at once, as a user who has just summoned the window: the page may still be
        # opening its view, and keeps the keys for it.
        self.key("ctrl+k")
        self.desktop.run("xdotool", "type", "--delay", "40", "pause")
        self.key("Return")
        paused = wait_for(lambda: (self.paused() or {}).get("paused") is True, timeout=15)
        if not paused:
            self.shot(window, "palette-pause.png")
        self.assertTrue(paused, log_of(proc))
        self.assertEqual(self.paused(), {"paused": True, "resumeAtMs": None})


if __name__ == "__main__":
    unittest.main()
