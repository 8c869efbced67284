"""The first start's walk-through with the real executable on a private X desktop: the hidden main
window opens by itself on the welcome step, Enter walks on, the start-at-login switch writes the
autostart entry, and skipping ends the walk-through for good: the next start opens no window, and
a second launch shows the library."""
import os
import shutil
import signal
import subprocess
import unittest

from paste_desktop import Desktop
from tarno_process import EXE, ROOT, TarnoHome, log_of, onboarding_state, page_drawn, wait_for

SHOTS = ROOT / "build" / "test-artifacts" / "system"


class OnboardingOnTheDesktop(unittest.TestCase):
    def setUp(self):
        if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
            self.skipTest("needs a session bus with a secret service (scripts/test starts one)")
        for tool in ("Xvfb", "openbox", "xdotool", "compare"):
            if shutil.which(tool) is None:
                self.skipTest(f"{tool} is missing")
        self.desktop = Desktop()
        self.home = TarnoHome(onboarded=False)
        SHOTS.mkdir(parents=True, exist_ok=True)

    def tearDown(self):
        self.home.close()
        self.desktop.close()

    def start(self):
        proc = self.home.start(DISPLAY=self.desktop.display)
        self.assertTrue(wait_for(lambda: "application started" in log_of(proc), timeout=30),
                        log_of(proc))
        return proc

    def visible(self, proc):
        out = self.desktop.run("xdotool", "search", "--onlyvisible", "--pid", str(proc.pid),
                               "--name", "^Tarno$")
        return [w for w in out.stdout.split() if w]

    def shown(self, proc, name):
        """The main window on screen, drawn and active; its screenshot is kept as `name`."""
        windows = wait_for(lambda: self.visible(proc), timeout=30)
        self.assertTrue(windows, log_of(proc))
        window = windows[0]
        self.assertTrue(wait_for(lambda: page_drawn(window, SHOTS / name, self.desktop.env),
                                 timeout=30, step=0.3), log_of(proc))
        active = lambda: self.desktop.run("xdotool", "getactivewindow").stdout.strip() == window
        self.assertTrue(wait_for(active, timeout=10), log_of(proc))
        return window

    def shot(self, window, name):
        subprocess.run(["import", "-window", window, str(SHOTS / name)], env=self.desktop.env,
                       capture_output=True, timeout=20)
        return SHOTS / name

    def settled(self, window, name):
        """A screenshot of the window once two in a row look alike: what the page ended up
        drawing, a blinking caret aside."""
        previous = self.shot(window, "previous-" + name)

        def alike():
            nonlocal previous
            now = self.shot(window, name)
            same = difference(now, previous) < 0.002
            previous = self.shot(window, "previous-" + name)
            return same

        self.assertTrue(wait_for(alike, timeout=30, step=0.3), name)
        return SHOTS / name

    def key(self, *keys):
        self.desktop.run("xdotool", "key", "--clearmodifiers", *keys)

    def test_first_start_walk_through_start_at_login_skip_and_restart(self):
        autostart = self.home.path / ".config/autostart/com.tarno.desktop.desktop"
        proc = self.start()
        # Only the walk-through shows the window at start: it opens on the welcome step, whose
        # "Get started" holds the focus by the time the window is on screen.
        window = self.shown(proc, "onboarding-shown.png")
        welcome = self.settled(window, "onboarding-welcome.png")
        self.assertFalse(autostart.exists())

        self.key("Return")  # Get started: how to summon the strip
        self.key("Return")  # Continue: start at login, its switch just before Continue
        self.key("shift+Tab", "space")
        self.assertTrue(wait_for(autostart.exists, timeout=20), log_of(proc))
        self.assertIn(f"Exec={EXE.resolve()}\n", autostart.read_text())
        self.shot(window, "onboarding-start-at-login.png")
        # Back twice to the welcome step, where "Skip setup" follows "Get started".
        self.key("shift+Tab", "Return")
        self.key("shift+Tab", "Return")
        self.key("Tab", "Return")
        dismissed = {"version": 2, "dismissed": True, "step": "pairing"}
        self.assertTrue(wait_for(lambda: onboarding_state(self.home) == dismissed, timeout=20),
                        onboarding_state(self.home))
        library = self.settled(window, "onboarding-skipped.png")
        self.assertGreater(difference(library, welcome), 0.02, "the walk-through is still shown")
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(60), 0, log_of(proc))

        again = self.start()
        second = self.home.start(DISPLAY=self.desktop.display)
        self.assertEqual(second.wait(30), 0, log_of(second))
        window = self.shown(again, "onboarding-second-launch.png")
        restarted = self.settled(window, "onboarding-restarted.png")
        # What a second launch shows is the library left after skipping, not the welcome.
        self.assertLess(difference(restarted, library), difference(restarted, welcome))
        self.assertEqual(onboarding_state(self.home), dismissed)
        self.assertTrue(autostart.exists(), "a restart keeps start at login")


def difference(a, b):
    """How far two screenshots are apart, 0 to 1: the root mean square of their pixels'
    differences."""
    out = subprocess.run(["compare", "-metric", "RMSE", str(a), str(b), "null:"],
                         capture_output=True, text=True).stderr
    # "<absolute> (<normalised>)"; anything else (a shot not taken) counts as unlike.
    try:
        return float(out.split("(", 1)[1].split(")", 1)[0])
    except (IndexError, ValueError):
        return 1.0


if __name__ == "__main__":
    unittest.main()
