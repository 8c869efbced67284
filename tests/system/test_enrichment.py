"""Clip enrichment with the real executable on a private X desktop, the support models installed
from a loopback source through the walk-through's models step: a picture reading
"INVOICE 4471" is copied with xclip, its enrichment row soon holds the text the core read in it,
and a search for 4471 in the main window finds the picture (Arrow Down then Enter put it back on
the clipboard). A job is removed from the page's list only once its record is saved, so the
saved record is what shows the list ended empty for that clip.

In a test build (CMake option TARNO_TEST_FETCH_HOOKS) a copied link to a page served on loopback
gets the page's title in its row as well; other builds skip that test."""
import http.server
import os
import subprocess
import threading
import time
import unittest
from pathlib import Path

from library_probe import quoted
from main_window_desktop import SHOTS, MainWindowDesktopCase
from model_setup import ModelSource, install_models, sources_cached
from tarno_process import ROOT, log_of, wait_for

BUILD = Path(os.environ.get("TARNO_BUILD_DIR", ROOT / "build"))
PAGE = b"<!doctype html><html><head><title>Loopback Ledger</title></head><body></body></html>"


def fetch_hooks_build():
    cache = BUILD / "CMakeCache.txt"
    return cache.exists() and "TARNO_TEST_FETCH_HOOKS:BOOL=ON" in cache.read_text()


class LedgerPage(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(PAGE)))
        self.end_headers()
        self.wfile.write(PAGE)

    def log_message(self, *args):
        pass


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
        window = self.summon_over_client(proc, "enrichment-client")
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

    def test_a_link_gets_the_title_of_its_page(self):
        if not fetch_hooks_build():
            self.skipTest(f"{BUILD} is not a test build (-DTARNO_TEST_FETCH_HOOKS=ON)")
        site = http.server.ThreadingHTTPServer(("127.0.0.1", 0), LedgerPage)
        threading.Thread(target=site.serve_forever, daemon=True).start()
        self.addCleanup(site.server_close)
        self.addCleanup(site.shutdown)
        proc = self.home.start(DISPLAY=self.desktop.display, TARNO_TEST_ALLOW_LOOPBACK_FETCH="1",
                               TARNO_TEST_LOOPBACK_HOST="site.test")
        self.assertTrue(wait_for(lambda: "application started" in log_of(proc), timeout=30),
                        log_of(proc))
        url = f"http://site.test:{site.server_address[1]}/ledger"
        self.copy(url)
        clip = self.captured(proc, url)
        title = lambda: self.rows("SELECT json_extract(link_preview, '$.title') FROM "
                                  f"clip_ai_enrichment WHERE clip_id = {quoted(clip)}")
        found = wait_for(lambda: (title() or [[None]])[0][0], timeout=20, step=0.2)
        self.assertEqual(found, "Loopback Ledger", log_of(proc))


if __name__ == "__main__":
    unittest.main()
