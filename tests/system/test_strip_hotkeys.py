"""Global shortcuts, the paste strip and the heads-up display on a real X server with openbox:
the application's key grabs and their retry, the real application's strip summoned over another
application, and (through the strip harness, which drives the shell's real windows) the strip's
passive keys and the display's timers."""
import json
import os
import queue
import subprocess
import sys
import threading
import time
import unittest
import uuid
from pathlib import Path

from library_probe import PROBE, Library, copy_to_clipboard, quoted
from paste_desktop import BUILD, Client, Desktop
from tarno_process import TarnoHome, log_of, wait_for

HERE = Path(__file__).resolve().parent
GRABBER = HERE / "clients" / "key_grabber.py"
STRIP_HARNESS = BUILD / "tests" / "strip_harness"
DEFAULTS = ["Ctrl+Alt+V", "Ctrl+Alt+Shift+V", "Ctrl+Alt+N", "Ctrl+Alt+S"]
STRIP_TITLE = "^Tarno Paste Strip$"


class Grabber:
    """Another client holding a key combination for as long as it lives."""

    def __init__(self, desktop, modifiers, key):
        self.proc = subprocess.Popen([sys.executable, str(GRABBER), modifiers, key], env=desktop.env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.answer = self.proc.stdout.readline().strip()

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(5)
        self.proc.stdout.close()


class StripHarness:
    """The strip harness: request() sends one command and answers its reply object; `log` is
    what it wrote to standard error (the diagnostic lines)."""

    def __init__(self, desktop):
        self.proc = subprocess.Popen([str(STRIP_HARNESS)], env=desktop.env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.lines = []
        threading.Thread(target=lambda: self.lines.extend(self.proc.stderr), daemon=True).start()
        self._answers = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        assert self._answers.get(timeout=30) == {"ready": True}

    def _read(self):
        for line in self.proc.stdout:
            self._answers.put(json.loads(line))

    def request(self, command, **args):
        self._id = getattr(self, "_id", 0) + 1
        self.proc.stdin.write(json.dumps({"id": self._id, "command": command, "args": args}) + "\n")
        self.proc.stdin.flush()
        while True:
            answer = self._answers.get(timeout=30)
            if answer.get("id") == self._id:
                answer.pop("id")
                return answer

    def log(self):
        return "".join(self.lines)

    def close(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()


def shortcut_lines(log, kind):
    """The accelerators of the "global shortcut <kind>: <accelerator>" lines, in order."""
    marker = f"global shortcut {kind}: "
    return [line.split(marker, 1)[1].strip() for line in log.splitlines() if marker in line]


class ApplicationShortcuts(unittest.TestCase):
    """The real executable's start-up registration."""

    def setUp(self):
        self.desktop = Desktop()
        self.home = TarnoHome()
        self.grabbers = []

    def tearDown(self):
        self.home.close()
        for grabber in self.grabbers:
            grabber.close()
        self.desktop.close()

    def start(self, *args):
        return self.home.start(*args, DISPLAY=self.desktop.display)

    def test_the_four_defaults_are_grabbed_and_no_retry_runs(self):
        app = self.start()
        self.assertTrue(wait_for(lambda: "application started" in log_of(app), 30), log_of(app))
        self.assertEqual(shortcut_lines(log_of(app), "registered"), DEFAULTS)
        # Another client now finds them taken, lock-key variants included.
        for modifiers, key in [("control,mod1", "v"), ("control,mod1,shift", "v"),
                               ("control,mod1,lock", "n"), ("control,mod1,mod2", "s")]:
            grabber = Grabber(self.desktop, modifiers, key)
            self.grabbers.append(grabber)
            self.assertEqual(grabber.answer, "refused", (modifiers, key))
        # Ctrl+Shift+V stays free: it is every terminal's own paste key.
        terminal_paste = Grabber(self.desktop, "control,shift", "v")
        self.grabbers.append(terminal_paste)
        self.assertEqual(terminal_paste.answer, "grabbed")
        # Setup starts the retry thread only after an attempt of its own failed, and every pass
        # logs the ones still missing. "accelerators refreshed" tells nothing here: the main
        # page's registration of its shortcuts refreshes the tray as well.
        self.assertEqual(shortcut_lines(log_of(app), "unavailable"), [])

    def test_a_shortcut_held_elsewhere_is_retried_15_times_then_the_tray_is_refreshed(self):
        holder = Grabber(self.desktop, "control,mod1", "v")
        self.grabbers.append(holder)
        self.assertEqual(holder.answer, "grabbed")
        app = self.start()
        # One attempt in setup and fifteen passes of the retry thread, each logged. The main
        # page's own registration of the four at start goes through the hotkey commands, which
        # log neither line, so it adds no attempt whenever it comes.
        attempts = 16
        settled = lambda log: (len(shortcut_lines(log, "unavailable")) >= attempts and
                               log.rfind("accelerators refreshed") >
                               log.rfind("global shortcut unavailable"))
        self.assertTrue(wait_for(lambda: settled(log_of(app)), 60), log_of(app))
        log = log_of(app)
        self.assertEqual(shortcut_lines(log, "registered"), DEFAULTS[1:])
        self.assertEqual(shortcut_lines(log, "unavailable"), ["Ctrl+Alt+V"] * attempts)
        self.assertIn("accelerators refreshed: paste strip=none new clip=Ctrl+Alt+N", log)

    def test_a_second_launch_with_strip_toggles_the_strip(self):
        app = self.start()
        self.assertTrue(wait_for(lambda: "application started" in log_of(app), 30), log_of(app))
        strip_shown = lambda: self.desktop.run("xdotool", "search", "--onlyvisible", "--name",
                                               STRIP_TITLE).stdout.split()
        self.assertEqual(strip_shown(), [])
        second = self.home.run("--strip", DISPLAY=self.desktop.display)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertTrue(wait_for(lambda: "toggle: visible=false" in log_of(app)), log_of(app))
        self.assertTrue(wait_for(strip_shown), log_of(app))
        # Again: the strip was shown, so the toggle switches its mode and never hides it.
        second = self.home.run("--strip", DISPLAY=self.desktop.display)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertTrue(wait_for(lambda: "toggle: visible=true" in log_of(app)), log_of(app))
        self.assertTrue(strip_shown())
        self.assertNotIn("hide requested", log_of(app))


class OverAnApplication(unittest.TestCase):
    """The real executable, its library and another application on a desktop of their own."""

    def setUp(self):
        if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
            self.skipTest("needs a session bus with a secret service (scripts/test starts one)")
        if not PROBE.exists():
            self.skipTest(f"{PROBE} is missing: build the native core first")
        self.desktop = Desktop()
        self.home = TarnoHome()
        self.library = Library(self.home)
        self.client = Client(self.desktop)

    def tearDown(self):
        self.client.close()
        self.home.close()
        self.desktop.close()

    def focus(self):
        return int(self.desktop.run("xdotool", "getwindowfocus").stdout.strip() or 0)


class StripOverAnApplication(OverAnApplication):
    """The real executable, set to open the strip without the focus, summoned by its shortcut
    over another application."""

    def start(self):
        app = self.home.start(DISPLAY=self.desktop.display)
        self.assertTrue(wait_for(lambda: "application started" in log_of(app), 30), log_of(app))
        return app

    def settings(self):
        try:
            rows = self.library.rows("SELECT value FROM kv WHERE key = 'settings'")
        except AssertionError:
            return None  # the application is still making its library
        return json.loads(rows[0][0]) if rows else None

    def strip_windows(self, app):
        return self.desktop.run("xdotool", "search", "--onlyvisible", "--pid", str(app.pid),
                                "--name", STRIP_TITLE).stdout.split()

    def work_area(self):
        """Left, top, width and height of the desktop's work area, as the window manager says."""
        out = self.desktop.run("xprop", "-root", "_NET_WORKAREA").stdout
        return tuple(int(v) for v in out.split("=", 1)[1].split(",")[:4])

    def test_summon_leaves_the_focus_a_second_press_takes_it_and_escape_hides_it_once(self):
        # The setting is the library's: written while the application is stopped, the main page
        # reads it at start and hands it to the core before it claims the clipboard capture.
        app = self.start()
        settings = wait_for(self.settings, 60)
        self.assertTrue(settings, log_of(app))
        app.terminate()
        app.wait(15)
        settings["pasteStripOpensFocused"] = False
        self.library.execute(
            f"UPDATE kv SET value = {quoted(json.dumps(settings))} WHERE key = 'settings'")
        app = self.start()
        self.assertTrue(wait_for(lambda: "capture.owner.claim" in log_of(app), 60), log_of(app))
        self.desktop.run("xdotool", "windowactivate", "--sync", str(self.client.window))
        self.assertEqual(self.focus(), self.client.window)

        # Shown along the bottom of the work area, full width; the application keeps the focus.
        self.desktop.run("xdotool", "key", "ctrl+alt+v")
        self.assertTrue(wait_for(lambda: self.strip_windows(app), 20), log_of(app))
        window = self.strip_windows(app)[0]
        geometry = self.desktop.run("xdotool", "getwindowgeometry", "--shell", window).stdout
        box = {k: int(v) for k, v in (line.split("=", 1) for line in geometry.split() if "=" in line)
               if k in ("X", "Y", "WIDTH", "HEIGHT")}
        left, top, width, height = self.work_area()
        self.assertEqual((box["X"], box["WIDTH"]), (left, width), box)
        self.assertEqual(box["Y"] + box["HEIGHT"], top + height, box)
        self.assertEqual(self.focus(), self.client.window, log_of(app))

        # A second press makes it interactive: the strip takes the keyboard. The strip's work runs
        # on the main thread, so this toggle sees the first one's show finished: passive.
        self.desktop.run("xdotool", "key", "ctrl+alt+v")
        self.assertTrue(wait_for(lambda: "toggle: visible=true" in log_of(app)), log_of(app))
        self.assertIn("toggle: visible=true focused=false passive=true", log_of(app))
        self.assertNotIn("opens-focused setting", log_of(app))
        self.assertTrue(wait_for(lambda: self.focus() == int(window)),
                        (self.focus(), log_of(app)))
        self.assertTrue(self.strip_windows(app))

        # Escape hides it, tells the page once, and gives the application its focus back.
        self.assertNotIn("strip://hidden sent", log_of(app))
        self.desktop.run("xdotool", "key", "Escape")
        self.assertTrue(wait_for(lambda: not self.strip_windows(app)), log_of(app))
        self.assertTrue(wait_for(lambda: "strip://hidden sent" in log_of(app)), log_of(app))
        self.assertTrue(wait_for(lambda: self.focus() == self.client.window),
                        (self.focus(), log_of(app)))
        # Escape reaches the application again once the strip is gone, and hides nothing more.
        mark = self.client.mark()
        self.desktop.run("xdotool", "key", "Escape")
        self.client.wait_for(lambda l: l[0] == "key" and "Escape" in " ".join(l), start=mark)
        self.assertEqual(log_of(app).count("strip://hidden sent"), 1, log_of(app))
        # The start left the record as it was written (the page's own write-backs join it).
        self.assertIs(self.settings()["pasteStripOpensFocused"], False)


class TwoClipsOverAnApplication(OverAnApplication):
    """The real executable with its default settings (the strip opens focused), two clips copied
    and another application in front; the strip not summoned yet, so its page is not loaded."""

    def setUp(self):
        super().setUp()
        self.app = self.home.start(DISPLAY=self.desktop.display)
        self.assertTrue(wait_for(lambda: "capture.owner.claim" in log_of(self.app), 60),
                        log_of(self.app))
        # The clip to find is not the newest, so only its query can pick it.
        self.tag = uuid.uuid4().hex[:10]
        self.wanted = f"summoned {self.tag} again"
        self.newest = f"newest {uuid.uuid4().hex}"
        for text in (self.wanted, self.newest):
            copy_to_clipboard(text, env=self.desktop.env)
            self.assertTrue(wait_for(lambda: self.captured(text), 60), log_of(self.app))
        self.desktop.run("xdotool", "windowactivate", "--sync", str(self.client.window))
        self.client.clear()

    def captured(self, text):
        try:
            return self.library.rows(f"SELECT id FROM clips WHERE content = {quoted(text)}")
        except AssertionError:
            return None  # the library is still being made

    def strip_window(self):
        found = self.desktop.run("xdotool", "search", "--onlyvisible", "--pid", str(self.app.pid),
                                 "--name", STRIP_TITLE).stdout.split()
        return int(found[0]) if found else 0

    def paste_query(self, expected=None):
        """Enter pastes the clip that the query typed earlier found, not the newest one (or,
        with no query, the `expected` one) and the strip hides."""
        self.assertNotIn("hide requested", log_of(self.app))
        expected = expected or self.wanted
        mark = self.client.mark()
        self.desktop.run("xdotool", "key", "Return")
        self.client.wait_for(lambda l: l[0] == "state" and expected in l[3], start=mark,
                             timeout=20)
        self.assertTrue(wait_for(lambda: not self.strip_window()), log_of(self.app))


class FirstSummon(TwoClipsOverAnApplication):
    """The strip's page loads at its first summon and its view after that: a query and Enter typed
    as soon as the strip has the keyboard, with no wait for the page, paste what the query finds."""

    def summon(self):
        """The first summon; answers once the strip holds the keyboard, whatever its page does."""
        self.assertNotIn("show requested", log_of(self.app))
        self.desktop.run("xdotool", "key", "ctrl+alt+v")
        holds_keyboard = lambda: self.strip_window() and self.focus() == self.strip_window()
        self.assertTrue(wait_for(holds_keyboard, 20), (self.focus(), log_of(self.app)))

    def test_a_query_and_enter_typed_at_once(self):
        self.summon()
        self.desktop.run("xdotool", "type", "--delay", "20", self.tag)
        self.paste_query()

    def test_enter_alone_at_once_pastes_the_newest_clip(self):
        self.summon()
        self.paste_query(expected=self.newest)


class SummonedAgain(TwoClipsOverAnApplication):
    """Every further summon, by the shortcut or by a second launch with --strip, switches the shown
    strip between interactive and passive and never hides it. A query typed while it is
    interactive stays in its field across the switches: Enter then pastes what it found."""

    def setUp(self):
        super().setUp()
        self.shots = BUILD / "test-artifacts" / "system"
        self.shots.mkdir(parents=True, exist_ok=True)

    def shot(self, name):
        path = self.shots / f"summoned-again-{name}.png"
        self.desktop.run("import", "-window", str(self.strip_window()), str(path))
        return path

    def measure(self, path, *args):
        out = subprocess.run(["convert", str(path), *args, "info:"], capture_output=True,
                             text=True).stdout
        try:
            return float(out)
        except ValueError:
            return -1.0

    def passive(self):
        """Whether the strip holds Alt+1, its first index shortcut: exactly when passive."""
        probe = Grabber(self.desktop, "mod1", "1")
        probe.close()
        return probe.answer == "refused"

    def toggles(self):
        return log_of(self.app).count("toggle: visible=true")

    def expect_interactive(self, toggles):
        self.assertTrue(wait_for(lambda: self.toggles() == toggles), log_of(self.app))
        # The first summon's count is the one before it: the strip may still be on its way.
        window = wait_for(self.strip_window)
        self.assertTrue(window, log_of(self.app))
        self.assertTrue(wait_for(lambda: self.focus() == window), (self.focus(), log_of(self.app)))
        # The page has drawn (more than one flat colour) and so has focused its field.
        self.assertTrue(wait_for(lambda: self.measure(self.shot("interactive"),
                                                      "-format", "%[fx:standard_deviation]") > 0.01,
                                 30), log_of(self.app))
        self.assertFalse(self.passive())

    def expect_passive(self, toggles):
        """Passive, shown, the application in front and taking what is typed."""
        self.assertTrue(wait_for(lambda: self.toggles() == toggles), log_of(self.app))
        self.assertTrue(wait_for(lambda: self.focus() == self.client.window),
                        (self.focus(), log_of(self.app)))
        self.assertTrue(self.strip_window(), log_of(self.app))
        self.assertTrue(wait_for(self.passive), log_of(self.app))
        # Shrunk to its passive size over a flat backdrop: the corner it left holds no copy of it.
        corner = lambda: self.measure(self.shot("passive"), "-crop", "100x50+22+22",
                                      "-format", "%[fx:standard_deviation]")
        self.assertTrue(wait_for(lambda: 0 <= corner() < 0.002), corner())
        mark = self.client.mark()
        self.desktop.run("xdotool", "type", "--delay", "20", "zq")
        self.client.wait_for(lambda l: l[0] == "state" and l[3].endswith('zq"'), start=mark)
        self.client.clear()

    def differing(self, before, after):
        """How many pixels of two pictures differ by more than 1 %; -1 when they cannot tell."""
        out = subprocess.run(["compare", "-metric", "AE", "-fuzz", "1%", str(before), str(after),
                              "null:"], capture_output=True, text=True).stderr.split()
        try:
            return float(out[0])
        except (IndexError, ValueError):
            return -1.0

    def preview_with_alt_p(self):
        """Alt+P opens the quick preview over the rail and closes it again."""
        # The search has settled: the strip draws the same twice (a blinking caret aside).
        settled = lambda: 0 <= self.differing(self.shot("before-preview"),
                                              self.shot("settled")) < 2000
        self.assertTrue(wait_for(settled), log_of(self.app)[-2000:])
        before = self.shots / "summoned-again-before-preview.png"
        self.desktop.run("xdotool", "key", "alt+p")
        self.assertTrue(wait_for(lambda: self.differing(before, self.shot("preview")) > 100000),
                        log_of(self.app)[-2000:])
        self.desktop.run("xdotool", "key", "alt+p")
        self.assertTrue(wait_for(lambda: 0 <= self.differing(before, self.shot("preview")) < 2000))

    def test_the_shortcut_pressed_twice_and_three_times(self):
        self.desktop.run("xdotool", "key", "ctrl+alt+v")
        self.expect_interactive(toggles=0)
        self.desktop.run("xdotool", "type", "--delay", "20", self.tag)
        # Twice: passive, the application in front again, the strip still shown.
        self.desktop.run("xdotool", "key", "ctrl+alt+v")
        self.expect_passive(toggles=1)
        self.assertIn("toggle: visible=true focused=true passive=false", log_of(self.app))
        # Three times: interactive, the query still in its field.
        self.desktop.run("xdotool", "key", "ctrl+alt+v")
        self.expect_interactive(toggles=2)
        self.assertIn("toggle: visible=true focused=false passive=true", log_of(self.app))
        self.preview_with_alt_p()
        self.paste_query()

    def test_a_second_launch_with_strip_twice(self):
        def launch():
            second = self.home.run("--strip", DISPLAY=self.desktop.display)
            self.assertEqual(second.returncode, 0, second.stderr)

        launch()
        self.expect_interactive(toggles=0)
        self.desktop.run("xdotool", "type", "--delay", "20", self.tag)
        launch()
        self.expect_passive(toggles=1)
        launch()
        self.expect_interactive(toggles=2)
        self.paste_query()


class StripWindow(unittest.TestCase):
    """The strip summoned over an application by the real key grab, in the shell's real window."""

    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop()
        cls.client = Client(cls.desktop)
        cls.harness = StripHarness(cls.desktop)

    @classmethod
    def tearDownClass(cls):
        cls.harness.close()
        cls.client.close()
        cls.desktop.close()

    def setUp(self):
        self.desktop.run("xdotool", "windowactivate", "--sync", str(self.client.window))

    def focus(self):
        return int(self.desktop.run("xdotool", "getwindowfocus").stdout.strip() or 0)

    def strip_windows(self):
        return self.desktop.run("xdotool", "search", "--onlyvisible", "--name",
                                STRIP_TITLE).stdout.split()

    def strip_state(self):
        return self.harness.request("__strip")["ok"]

    def wait_state(self, **expected):
        ok = wait_for(lambda: all(self.strip_state()[k] == v for k, v in expected.items()))
        self.assertTrue(ok, (self.strip_state(), self.harness.log()[-3000:]))

    def test_summon_passive_then_interactive_then_passive_and_escape_hides_it_once(self):
        self.harness.request("set_strip_opens_focused", focused=False)
        hidden_before = self.harness.log().count("strip://hidden sent")
        self.desktop.run("xdotool", "key", "ctrl+alt+v")
        self.wait_state(visible=True, passive=True)
        self.assertTrue(wait_for(self.strip_windows))
        # The application keeps the keyboard.
        self.assertEqual(self.focus(), self.client.window)
        # Along the bottom of the work area (the whole 1280 x 800 screen here), full width.
        window = self.strip_windows()[0]
        geometry = self.desktop.run("xdotool", "getwindowgeometry", "--shell", window).stdout
        values = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
        self.assertEqual((int(values["X"]), int(values["WIDTH"])), (0, 1280))
        self.assertEqual(int(values["Y"]) + int(values["HEIGHT"]), 800)
        self.assertEqual(int(values["HEIGHT"]), 376)
        # Alt+3 (the pages' Linux keys) asks the page for the third clip on its release, also
        # when Alt is let go first; the application never sees the keys.
        mark = self.client.mark()
        self.desktop.run("xdotool", "key", "alt+3")
        self.desktop.run("xdotool", "keydown", "alt", "keydown", "4", "keyup", "alt", "keyup", "4")
        for index in (3, 4):
            self.assertTrue(wait_for(lambda: f"paste index shortcut released: index={index}"
                                     in self.harness.log()), self.harness.log()[-2000:])
        typed = [k for k in self.client.keys(mark) if k.split()[-1] in ("3", "4")]
        self.assertEqual(typed, [])
        # A second press: interactive, the strip has the keyboard.
        self.desktop.run("xdotool", "key", "ctrl+alt+v")
        self.wait_state(visible=True, passive=False, focused=True)
        self.assertTrue(wait_for(lambda: self.focus() != self.client.window))
        # A third: passive again, the application in front, the strip still shown.
        self.desktop.run("xdotool", "key", "ctrl+alt+v")
        self.wait_state(visible=True, passive=True)
        self.assertTrue(wait_for(lambda: self.focus() == self.client.window))
        # Escape hides it and tells the page once.
        self.desktop.run("xdotool", "key", "Escape")
        self.wait_state(visible=False)
        self.assertTrue(wait_for(lambda: not self.strip_windows()))
        self.assertTrue(wait_for(lambda: self.harness.log().count("strip://hidden sent")
                                 == hidden_before + 1))
        self.assertEqual(self.focus(), self.client.window)
        # Escape reaches the application again once the strip is gone.
        mark = self.client.mark()
        self.desktop.run("xdotool", "key", "Escape")
        self.client.wait_for(lambda l: l[0] == "key" and "Escape" in " ".join(l), start=mark)


class HeadsUpDisplay(unittest.TestCase):
    """The real toast page in the shell's toast window: the test only sends `show_hud`; the page
    draws the message and reports its panel's size, which is what sizes and shows the window.
    Then the countdown hides it, and the pointer on the panel holds it."""

    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop()
        cls.harness = StripHarness(cls.desktop)
        cls.harness.request("set_hud_enabled", enabled=True)

    @classmethod
    def tearDownClass(cls):
        cls.harness.close()
        cls.desktop.close()

    def toast_windows(self):
        # The main window, also titled "Tarno", stays hidden in the harness.
        return self.desktop.run("xdotool", "search", "--onlyvisible", "--name",
                                "^Tarno$").stdout.split()

    def toast(self):
        return self.harness.request("__toast")["ok"]

    def geometry(self, window):
        out = self.desktop.run("xdotool", "getwindowgeometry", "--shell", window).stdout
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return {key: int(values[key]) for key in ("X", "Y", "WIDTH", "HEIGHT")}

    def show(self, timeout_ms):
        """A saved clip, as the clip store announces it."""
        clip = {"id": "clip-1", "kind": "text", "title": "Meeting notes", "preview": "Agenda"}
        self.harness.request("show_hud", message={"kind": "saved", "title": "Clip saved",
                                                  "clip": clip, "timeoutMs": timeout_ms})
        self.assertTrue(wait_for(self.toast_windows, timeout=30), self.harness.log()[-3000:])

    def test_the_page_sizes_and_shows_it_it_hides_after_its_time_and_holds_under_the_pointer(self):
        self.desktop.run("xdotool", "mousemove", "5", "700")
        # Nothing has reported a panel yet: the window can only be sized by the page.
        self.assertIsNone(self.toast()["hit"])
        self.show(1500)
        window = self.toast_windows()[0]
        hit = self.toast()["hit"]
        self.assertIsNotNone(hit)
        # The panel hangs 10 px into the window; a one-line bar is tens of pixels tall and
        # narrower than the window.
        self.assertEqual(hit["top"], 10)
        self.assertTrue(20 <= hit["height"] <= 120 and 40 <= hit["width"] <= 640, hit)
        # 720 wide, centred, hanging from the top of the work area (the 1280 x 800 screen), as
        # tall as the panel with its margins (10 above, 42 below); the face may still load and
        # resize the panel once.
        def sized():
            box, hit_now = self.geometry(window), self.toast()["hit"]
            return (box["X"], box["Y"], box["WIDTH"]) == (280, 0, 720) and \
                box["HEIGHT"] == round(hit_now["height"] + 52)
        self.assertTrue(wait_for(sized), (self.geometry(window), self.toast()))
        plain_width = self.toast()["hit"]["width"]
        self.assertTrue(wait_for(lambda: not self.toast_windows()))
        self.assertFalse(self.toast()["shown"])
        # The pointer on the panel (the middle of the screen's top, 30 px down): the core holds
        # the bar and tells the page, whose four actions widen the panel it reports.
        self.desktop.run("xdotool", "mousemove", "640", "30")
        held_before = self.harness.log().count("pointer on the panel: holding")
        self.show(300)
        self.assertTrue(wait_for(lambda: self.harness.log().count("pointer on the panel: holding")
                                 > held_before), self.harness.log()[-3000:])
        self.assertTrue(wait_for(lambda: self.toast()["hit"]["width"] > plain_width + 150),
                        (plain_width, self.toast()))
        # It stays far past its 300 ms.
        held_until = time.monotonic() + 2
        while time.monotonic() < held_until:
            self.assertTrue(self.toast_windows())
            time.sleep(0.1)
        self.assertTrue(self.toast()["pending"])
        # Leaving lets the countdown finish.
        self.desktop.run("xdotool", "mousemove", "5", "700")
        self.assertTrue(wait_for(lambda: not self.toast_windows()))
        self.assertFalse(self.toast()["pending"])


if __name__ == "__main__":
    unittest.main()
