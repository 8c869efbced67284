"""Clip enrichment with the real executable on a private X desktop, the support models installed
from a loopback source through the walk-through's models step: a picture reading
"INVOICE 4471" is copied with xclip, its enrichment row soon holds the text the core read in it,
and a search for 4471 in the main window finds the picture (Arrow Down then Enter put it back on
the clipboard). A job is removed from the page's list only once its record is saved, so the
saved record is what shows the list ended empty for that clip."""
import subprocess
import time
import unittest

from library_probe import quoted
from main_window_desktop import SHOTS, MainWindowDesktopCase
from model_setup import ModelSource, install_models, sources_cached
from paste_desktop import Client
from tarno_process import log_of, wait_for


class EnrichmentOnTheDesktop(MainWindowDesktopCase):
    def key(self, *keys):
        self.desktop.run("xdotool", "key", "--clearmodifiers", *keys)

    def copy_png(self, path):
        copier = subprocess.Popen(["xclip", "-selection", "clipboard", "-t", "image/png", "-i",
                                   str(path)], env=self.desktop.env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        self.copiers.append(copier)

    def clipboard_targets(self):
        return self.desktop.run("xclip", "-o", "-selection", "clipboard", "-t", "TARGETS").stdout

    def test_a_picture_is_found_by_the_words_it_shows(self):
        if not sources_cached():
            self.skipTest("the pinned model files are missing: run scripts/bootstrap")
        source = ModelSource()
        try:
            install_models(self, self.desktop, self.home, source)
        finally:
            source.close()
        png = self.home.path / "invoice.png"
        subprocess.run(["convert", "-size", "520x120", "xc:white", "-font", "DejaVu-Sans",
                        "-pointsize", "56", "-fill", "black", "-annotate", "+20+84",
                        "INVOICE 4471", f"PNG32:{png}"], check=True, capture_output=True)
        proc = self.start()
        self.copy_png(png)
        found = wait_for(lambda: self.rows("SELECT id FROM clips WHERE type = 'image'"),
                         timeout=60, step=0.2)
        self.assertTrue(found, log_of(proc))
        clip = found[0][0]
        read = lambda: self.rows("SELECT ocr_text FROM clip_ai_enrichment "
                                 f"WHERE clip_id = {quoted(clip)} AND ocr_text IS NOT NULL")
        self.assertTrue(wait_for(read, timeout=10, step=0.2), log_of(proc))
        self.assertIn("INVOICE 4471", read()[0][0])
        # The job and the launch sweep may both enrich a picture copied at start: one search row.
        rows = wait_for(lambda: self.rows(f"SELECT count(*) FROM clips_fts WHERE id = {quoted(clip)}"))
        self.assertEqual(int(rows[0][0]), 1)

        # Something else on the clipboard first, so the picture coming back is the search's doing.
        self.copy("hello there")
        self.captured(proc, "hello there")
        self.client = Client(self.desktop, title="enrichment-client")
        self.desktop.run("xdotool", "windowactivate", "--sync", str(self.client.window))
        second = self.home.start(DISPLAY=self.desktop.display)
        self.assertEqual(second.wait(30), 0, log_of(second))
        windows = wait_for(lambda: self.visible(proc), timeout=30)
        self.assertTrue(windows, log_of(proc))
        window = windows[0]
        active = lambda: self.desktop.run("xdotool", "getactivewindow").stdout.strip() == window
        self.assertTrue(wait_for(active, timeout=10), log_of(proc))
        time.sleep(1.5)  # the page draws a moment after the window shows
        self.key("ctrl+f")
        time.sleep(0.3)
        self.desktop.run("xdotool", "type", "--delay", "40", "4471")
        time.sleep(1.0)
        subprocess.run(["import", "-window", window, str(SHOTS / "enrichment-search.png")],
                       env=self.desktop.env, capture_output=True, timeout=20)
        self.key("Down")
        time.sleep(0.2)
        self.key("Return")
        self.assertTrue(wait_for(lambda: "image/png" in self.clipboard_targets(), timeout=20),
                        log_of(proc))


if __name__ == "__main__":
    unittest.main()
