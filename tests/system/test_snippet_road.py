"""A snippet made and pasted with the real executable on a private X desktop: Ctrl+Alt+N opens the
composer, the snippet is typed and saved with Ctrl+Enter, which shows the Snippets view; pasted from
there into the application that was in front; the fill-in asks for its field, Enter
takes the default, and the application receives the filled text with the caret put back by one
Left press."""
import json
import os
import shutil
import subprocess
import unittest
import uuid

from library_probe import Library, PROBE, quoted, secret
from paste_desktop import SYSTEM_PYTHON, Client, Desktop
from tarno_process import ROOT, TarnoHome, log_of, wait_for

TEMPLATE = "Hello {{input:Name=there}}, {{cursor}}!"
FILLED = "Hello there, !"
SHOTS = ROOT / "build" / "test-artifacts" / "system"
READER = ROOT / "tests" / "system" / "clients" / "page_reader.py"
SLOTS = ROOT / "apps/desktop/src/views/main/slots.ts"
# The composer comes with the main window's page, as one of the views it hosts.
COMPOSER_MOUNTED = SLOTS.exists() and "ComposerSlot" in SLOTS.read_text()


@unittest.skipUnless(COMPOSER_MOUNTED,
                     "the main window does not host the composer in this build yet")
class TheSnippetRoad(unittest.TestCase):
    def setUp(self):
        if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
            self.skipTest("needs a session bus with a secret service (scripts/test starts one)")
        if not PROBE.exists():
            self.skipTest(f"{PROBE} is missing: build the native core first")
        for tool in ("Xvfb", "openbox", "xdotool", "import", "convert"):
            if shutil.which(tool) is None:
                self.skipTest(f"{tool} is missing")
        self.desktop = Desktop()
        self.home = TarnoHome()
        self.library = Library(self.home)
        self.client = Client(self.desktop, title="snippet-client")
        SHOTS.mkdir(parents=True, exist_ok=True)

    def tearDown(self):
        self.client.close()
        self.home.close()
        self.desktop.close()

    # ---- helpers ----------------------------------------------------------------------------

    def start(self):
        proc = self.home.start(DISPLAY=self.desktop.display)
        self.assertTrue(wait_for(lambda: "application started" in log_of(proc), timeout=30),
                        log_of(proc))
        self.assertTrue(wait_for(lambda: secret("tarno.databaseKey") is not None))
        return proc

    def key(self, *keys):
        self.desktop.run("xdotool", "key", "--clearmodifiers", *keys)

    def focus_client(self):
        self.desktop.run("xdotool", "windowactivate", "--sync", str(self.client.window))

    def active(self):
        return self.desktop.run("xdotool", "getactivewindow").stdout.strip()

    def main_window(self, proc):
        def shown():
            out = self.desktop.run("xdotool", "search", "--onlyvisible", "--pid", str(proc.pid),
                                   "--name", "^Tarno$")
            return [w for w in out.stdout.split() if w]

        windows = wait_for(shown, timeout=30)
        self.assertTrue(windows, log_of(proc))
        return windows[0]

    def brightness(self, window, name):
        """The mean brightness of the window's picture, 0 to 1; None while it cannot be taken."""
        shot = SHOTS / f"snippet-road-{name}.png"
        subprocess.run(["import", "-window", window, str(shot)], env=self.desktop.env,
                       capture_output=True, timeout=20)
        out = subprocess.run(["convert", str(shot), "-colorspace", "Gray", "-format",
                              "%[fx:mean]", "info:"], capture_output=True, text=True).stdout
        try:
            return float(out)
        except ValueError:
            return None

    def settled(self, window, name, least=0.02):
        """The window's brightness once two pictures in a row agree and it is at least `least`:
        its page has drawn."""
        last = [None]

        def same():
            now = self.brightness(window, name)
            agreed = now is not None and last[0] is not None and abs(now - last[0]) < 0.002
            last[0] = now
            return now if agreed and now > least else None

        value = wait_for(same, timeout=30, step=0.3)
        self.assertIsNotNone(value, f"the {name} picture never settled")
        return value

    def dimmed_from(self, window, before, name):
        """Waits until a modal's backdrop darkens the window against `before`."""
        dim = wait_for(lambda: (lambda b: b is not None and b < before - 0.03 and b)(
            self.brightness(window, name)), timeout=20, step=0.2)
        self.assertTrue(dim, f"nothing darkened the window for {name}")
        return dim

    def card_shown(self, proc, text):
        """Whether the page shows `text`, read over the accessibility bus; None when this Python
        cannot read it."""
        out = subprocess.run([SYSTEM_PYTHON, str(READER), str(proc.pid), "shows", text],
                             env=self.desktop.env, capture_output=True, text=True, timeout=60)
        if out.returncode:
            return None
        return json.loads(out.stdout)["shown"]

    def row(self, text):
        try:
            rows = self.library.rows(
                f"SELECT id, type, meta FROM clips WHERE content = {quoted(text)}")
        except AssertionError:
            return None
        return rows[0] if rows else None

    # ---- the road ---------------------------------------------------------------------------

    def test_make_a_snippet_with_the_composer_and_paste_it_filled_in(self):
        proc = self.start()
        # A second start shows the main window: its picture without a dialog is the baseline.
        self.home.run(DISPLAY=self.desktop.display)
        window = self.main_window(proc)
        # Until its page first paints, the shown window's picture is the desktop behind it (the
        # black root and the client), which holds still too: the light library covers it bright.
        before = self.settled(window, "main-window", least=0.5)

        self.focus_client()
        self.key("ctrl+alt+n")
        composer = self.dimmed_from(window, before, "composer")
        # Keys go to the window the window manager has focused: it gives Tarno the focus on its
        # own time, and until then they would reach the application left behind.
        self.assertTrue(wait_for(lambda: self.active() == window, timeout=20),
                        "the main window never took the focus")
        # From the text area back over the title to the kinds: Photo, then Snippet.
        self.key("shift+Tab", "shift+Tab", "shift+Tab", "Return")
        self.key("ctrl+a")
        self.desktop.run("xdotool", "type", "--delay", "30", TEMPLATE)
        self.key("ctrl+Return")
        row = wait_for(lambda: self.row(TEMPLATE), timeout=30, step=0.3)
        self.assertTrue(row, log_of(proc))
        self.assertIn('"snippet"', str(row[2]))

        # Back in the Snippets view: the search field, Down to the first card, Enter pastes. The
        # row is stored before the composer closes: its backdrop, which holds still too, must be
        # gone before the picture counts as the baseline the fill-in darkens.
        after_save = self.settled(window, "snippet-saved", least=composer + 0.03)
        # The Snippets view lists the new snippet after the composer has closed: Down finds no
        # card before it is there.
        self.assertTrue(wait_for(lambda: self.card_shown(proc, "Hello") is not False, timeout=30),
                        "the saved snippet's card never showed")
        self.client.clear()
        mark = self.client.mark()
        self.key("ctrl+f")
        self.key("Down")
        self.key("Return")
        self.dimmed_from(window, after_save, "fill-in")
        self.key("Return")
        self.client.wait_for(lambda l: l[0] == "state" and FILLED in l[3], start=mark, timeout=20)
        self.assertEqual(self.client.state()[1], FILLED)
        self.assertTrue(wait_for(lambda: "press Left" in self.client.keys(mark), timeout=5))
        self.assertEqual(self.client.keys(mark).count("press Left"), 1)
