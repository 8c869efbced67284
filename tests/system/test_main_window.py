"""The main window on a private X desktop with the real executable: a second launch opens it, Ctrl+F
and a few letters find a clip that Arrow Down and Enter paste into the application that was in
front; a link asking to pause capture is asked about first and Enter pauses it; three clips
selected with X and deleted come back with Undo."""
import json
import subprocess
import time
import unittest
import uuid

from main_window_desktop import SHOTS, MainWindowDesktopCase, quoted
from paste_desktop import Client
from tarno_process import ROOT, log_of, wait_for

# Selecting cards with X is the card grid's.
GRID_BUILT = (ROOT / "apps/desktop/src/views/library/LibraryView.tsx").exists()


class MainWindowOnTheDesktop(MainWindowDesktopCase):

    def main_window(self, proc, shot):
        windows = wait_for(lambda: self.visible(proc), timeout=30)
        self.assertTrue(windows, log_of(proc))
        window = windows[0]
        self.assertTrue(wait_for(lambda: self.drawn(window, SHOTS / shot), timeout=30),
                        log_of(proc))
        active = lambda: self.desktop.run("xdotool", "getactivewindow").stdout.strip() == window
        self.assertTrue(wait_for(active, timeout=10), log_of(proc))
        return window

    def drawn(self, window, shot):
        """True once the window shows more than one flat colour: its page has drawn."""
        self.shot(window, shot.name)
        out = subprocess.run(["convert", str(shot), "-format", "%[fx:standard_deviation]", "info:"],
                             capture_output=True, text=True).stdout
        try:
            return float(out) > 0.01
        except ValueError:
            return False

    def key(self, *keys):
        self.desktop.run("xdotool", "key", "--clearmodifiers", *keys)

    def shot(self, window, name):
        subprocess.run(["import", "-window", window, str(SHOTS / name)], env=self.desktop.env,
                       capture_output=True, timeout=20)

    # ---- the tests --------------------------------------------------------------------------

    def test_second_launch_search_arrow_down_enter_pastes_into_the_client(self):
        proc = self.start()
        tag = uuid.uuid4().hex[:8]
        texts = [f"first {uuid.uuid4().hex[:6]} note", f"second {tag} ledger", "third plain words"]
        for text in texts:
            self.copy(text)
            self.captured(proc, text)
        self.client = Client(self.desktop, title="main-window-client")
        self.desktop.run("xdotool", "windowactivate", "--sync", str(self.client.window))
        second = self.home.start(DISPLAY=self.desktop.display)
        self.assertEqual(second.wait(30), 0, log_of(second))
        window = self.main_window(proc, "main-window-shown.png")
        self.key("ctrl+f")
        time.sleep(0.3)
        self.desktop.run("xdotool", "type", "--delay", "40", tag)
        # The search runs a moment after the last key.
        time.sleep(0.8)
        self.shot(window, "main-window-search.png")
        mark = self.client.mark()
        self.key("Down")
        time.sleep(0.2)
        self.key("Return")
        self.client.wait_for(lambda l: l[0] == "state" and texts[1] in l[3], start=mark,
                             timeout=20)
        self.assertEqual(self.client.state()[1], texts[1])

    def test_a_pause_link_is_asked_about_and_enter_pauses_capture(self):
        proc = self.start()
        pause_file = self.home.path / ".local/share/com.tarno.desktop/capture-pause.json"
        opened = subprocess.run(["xdg-open", "tarno://v1/action/pause"], env=self.env(),
                                capture_output=True, text=True, timeout=30)
        self.assertEqual(opened.returncode, 0, opened.stderr)
        window = self.main_window(proc, "main-window-pause-link.png")
        # The page asks first: nothing is paused before the answer.
        time.sleep(1.0)
        self.shot(window, "main-window-pause-question.png")
        self.assertFalse(pause_file.exists() and json.loads(pause_file.read_text())["paused"])
        self.key("Return")
        self.assertTrue(wait_for(lambda: pause_file.exists() and
                                 json.loads(pause_file.read_text()).get("paused") is True,
                                 timeout=15), log_of(proc))
        self.assertEqual(json.loads(pause_file.read_text()), {"paused": True, "resumeAtMs": None})

    @unittest.skipUnless(GRID_BUILT, "selecting cards with X is the card grid's, not in this build")
    def test_three_cards_selected_with_x_deleted_then_undone(self):
        proc = self.start()
        tag = uuid.uuid4().hex[:8]
        texts = [f"bulk {tag} {n}" for n in ("one", "two", "three")]
        for text in texts:
            self.copy(text)
            self.captured(proc, text)
        second = self.home.start(DISPLAY=self.desktop.display)
        self.assertEqual(second.wait(30), 0, log_of(second))
        window = self.main_window(proc, "main-window-bulk.png")
        self.key("ctrl+f")
        time.sleep(0.3)
        self.desktop.run("xdotool", "type", "--delay", "40", tag)
        time.sleep(0.8)
        self.key("Down")
        for step in ("x", "Right", "x", "Right", "x"):
            self.key(step)
            time.sleep(0.15)
        self.shot(window, "main-window-three-selected.png")
        self.key("Delete")
        sql = ("SELECT COUNT(*) FROM clips WHERE deleted_at IS NOT NULL AND content LIKE "
               f"{quoted('bulk ' + tag + '%')}")
        trashed = lambda n: str((self.rows(sql) or [[None]])[0][0]) == str(n)
        time.sleep(0.5)
        self.shot(window, "main-window-undo.png")
        self.assertTrue(wait_for(lambda: trashed(3), timeout=15),
                        self.rows("SELECT content, deleted_at FROM clips"))
        # Undo is the entry's button, centred 54 px above the window's bottom edge.
        size = self.desktop.run("xdotool", "getwindowgeometry", "--shell", window).stdout
        values = dict(line.split("=", 1) for line in size.split() if "=" in line)
        width, height = int(values["WIDTH"]), int(values["HEIGHT"])
        self.desktop.run("xdotool", "mousemove", "--window", window, str(width // 2 + 73),
                         str(height - 78), "click", "1")
        self.assertTrue(wait_for(lambda: trashed(0), timeout=15), log_of(proc))


if __name__ == "__main__":
    unittest.main()
