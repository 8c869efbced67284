"""Search by a type word in the main window with the real executable on a private X desktop: a
link and a plain text are copied, a second launch opens the window, "links" finds only the link,
and Arrow Down then Enter paste it into the application that was in front."""
import subprocess
import time
import unittest

from library_probe import secret
from main_window_desktop import SHOTS, MainWindowDesktopCase
from tarno_process import ROOT, log_of, wait_for

LINK = "https://example.com/a"
# The window and its library view come from the main window's own work.
WINDOW_BUILT = (ROOT / "apps/desktop/src/views/library/LibraryView.tsx").exists()


class LinksSearchOnTheDesktop(MainWindowDesktopCase):
    def key(self, *keys):
        self.desktop.run("xdotool", "key", "--clearmodifiers", *keys)

    def test_links_then_arrow_down_and_enter_paste_the_link(self):
        proc = self.home.start(DISPLAY=self.desktop.display)
        self.assertTrue(wait_for(lambda: "application started" in log_of(proc), timeout=30),
                        log_of(proc))
        self.assertTrue(wait_for(lambda: secret("tarno.databaseKey") is not None))
        for text in (LINK, "hello"):
            self.copy(text)
            self.captured(proc, text)
        window = self.summon_over_client(proc, "search-links-client")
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
