"""The library on a private X desktop with the real executable: the full-text settings cannot be
written through the endpoint; a full-text index damaged on disk is made again at the next start with
every clip kept and found; and a library that cannot be opened is shown as such in the main window
and the tray while what is copied waits, to be saved once the library opens again."""
import os
import shutil
import subprocess
import unittest

from main_window_desktop import SHOTS, MainWindowDesktopCase, quoted
from paste_desktop import SYSTEM_PYTHON
from tarno_process import log_of, wait_for
from test_cli import call
from test_tray import TRAY_BUILT, Host

UNAVAILABLE_TOOLTIP = "Tarno · library can’t be opened"
UNAVAILABLE_ITEM = "Library can’t be opened · the last 16 copies are kept until it opens"


class TheLibraryOnTheDesktop(MainWindowDesktopCase):

    def stop(self, proc):
        proc.terminate()
        proc.wait(15)

    def geometry(self, window):
        out = self.desktop.run("xdotool", "getwindowgeometry", "--shell", window).stdout
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def is_blue(self, shot, x, y):
        """Takes a picture of the screen; true when the pixel at x, y is the primary button's."""
        self.desktop.run("import", "-window", "root", str(shot))
        out = subprocess.run(["convert", str(shot), "-crop", f"1x1+{x}+{y}", "-depth", "8",
                              "txt:-"], capture_output=True, text=True).stdout
        rgb = out.split("(")[-1].split(")")[0].split(",") if "(" in out else []
        try:
            r, g, b = (float(v) for v in rgb[:3])
        except ValueError:
            return False
        return b > 180 and r < 90

    def found(self, word):
        return self.rows(f"SELECT id FROM clips_fts WHERE clips_fts MATCH {quoted(word)}")

    def test_the_full_text_settings_stay_unwritten_and_a_damaged_index_is_made_again(self):
        proc = self.start()
        self.copy("library state alpha")
        first = self.captured(proc, "library state alpha")
        self.assertTrue(wait_for(lambda: self.found("alpha"), timeout=30), log_of(proc))

        refused = call(self.home, "database.execute", {
            "sql": "UPDATE clips_fts_config SET v = 99 WHERE k = 'version'", "params": []})
        self.assertEqual(refused, {
            "ok": False, "error": "Writing to clips_fts_config is not allowed on Tarno's library."})
        self.stop(proc)

        # Another program holding the key damages the index while Tarno is stopped.
        self.library.execute("UPDATE clips_fts_config SET v = 99 WHERE k = 'version'")
        proc = self.start()
        self.assertTrue(wait_for(lambda: "[tarno:schema.repair" in log_of(proc), timeout=30),
                        log_of(proc))
        # The pages fill the new index from the clips: the older clip is found again.
        self.assertTrue(wait_for(lambda: self.found("alpha"), timeout=60), log_of(proc))
        self.assertEqual(self.rows("SELECT id FROM clips"), [[first]])
        self.copy("library state beta")
        self.captured(proc, "library state beta")
        self.assertTrue(wait_for(lambda: self.found("beta"), timeout=30), log_of(proc))
        self.assertEqual(self.rows("PRAGMA integrity_check"), [["ok"]])
        self.stop(proc)

    @unittest.skipUnless(TRAY_BUILT, "the tray area is not in this build")
    def test_a_library_that_cannot_be_opened_is_shown_and_keeps_what_is_copied(self):
        if subprocess.run([SYSTEM_PYTHON, "-c", "import gi"], capture_output=True).returncode:
            self.skipTest("the system Python has no GObject bindings (python3-gi)")
        if shutil.which("convert") is None:
            self.skipTest("convert is missing")
        proc = self.start()
        self.copy("library state kept")
        self.captured(proc, "library state kept")
        self.stop(proc)

        # A file the key does not open stands where the library was.
        database = self.home.path / ".tarno" / "clips.db"
        aside = database.with_name("clips.db.aside")
        os.rename(database, aside)
        database.write_bytes(os.urandom(64 * 1024))
        os.chmod(database, 0o600)

        proc = self.home.start(DISPLAY=self.desktop.display)
        self.assertTrue(wait_for(lambda: "application started" in log_of(proc), timeout=30),
                        log_of(proc))
        host = Host()
        try:
            items = host.ask(op="registered")["items"]
            self.assertEqual(len(items), 1, log_of(proc))
            item = items[0]
            self.assertTrue(wait_for(
                lambda: host.ask(op="tooltip", service=item)["title"] == UNAVAILABLE_TOOLTIP,
                timeout=30), log_of(proc))
            labels = [e["label"] for e in host.ask(op="menu", service=item)["entries"]]
            self.assertIn(UNAVAILABLE_ITEM, labels)

            # Copied while the library is closed: the core keeps it.
            kept = lambda: log_of(proc).count("[tarno:capture.native.buffer")
            before = kept()
            self.copy("library state while closed")
            self.assertTrue(wait_for(lambda: kept() > before, timeout=30), log_of(proc))

            host.ask(op="activate", service=item)
            windows = wait_for(lambda: self.visible(proc), timeout=30)
            self.assertTrue(windows, log_of(proc))
            window = windows[0]
            # "Try again" sits under the sentences, in the middle of the window's width; its left
            # edge is blue, its label white.
            x, y, width, _ = self.geometry(window)
            button = (x + width // 2 - 34, y + 300)
            shot = SHOTS / "library-unavailable.png"
            self.assertTrue(wait_for(lambda: self.is_blue(shot, *button), timeout=60),
                            log_of(proc))

            # The library is back; "Try again" opens it and the kept copy is saved.
            database.unlink()
            os.rename(aside, database)
            self.desktop.run("xdotool", "mousemove", str(button[0]), str(button[1]), "click", "1")
            self.captured(proc, "library state while closed")
            self.assertTrue(self.rows(
                f"SELECT id FROM clips WHERE content = {quoted('library state kept')}"))
            self.assertTrue(wait_for(
                lambda: host.ask(op="tooltip", service=item)["title"] == "Tarno", timeout=30),
                log_of(proc))
        finally:
            host.close()
        self.stop(proc)


if __name__ == "__main__":
    unittest.main()
