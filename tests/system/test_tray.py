"""The tray on a private X desktop with the real executable: a small watcher and host of our own
(clients/sni_host.py) sees the item register, reads its picture and tooltip, clicks it and drives
its menu: pausing capture twice, and the recent clips filled by texts copied with xclip."""
import base64
import json
import os
import shutil
import subprocess
import unittest
from pathlib import Path

from library_probe import Library, secret
from paste_desktop import SYSTEM_PYTHON, Desktop
from tarno_process import ROOT, TarnoHome, log_of, wait_for

HOST = Path(__file__).resolve().parent / "clients" / "sni_host.py"
PICTURES = ROOT / "apps/desktop/native/tests/data/tray"
TRAY_BUILT = (ROOT / "apps/desktop/native/src/tray").is_dir()


def argb_of(png):
    """The committed picture as the item sends it: ARGB32 in network byte order."""
    rgba = subprocess.run(["convert", str(png), "-depth", "8", "rgba:-"], capture_output=True,
                          check=True).stdout
    out = bytearray(len(rgba))
    out[0::4], out[1::4], out[2::4], out[3::4] = rgba[3::4], rgba[0::4], rgba[1::4], rgba[2::4]
    return bytes(out)


class Host:
    def __init__(self):
        self.proc = subprocess.Popen([SYSTEM_PYTHON, str(HOST)], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, bufsize=1)
        assert self.ask(op="ready")["owned"]

    def ask(self, **request):
        self.proc.stdin.write(json.dumps(request) + "\n")
        self.proc.stdin.flush()
        answer = json.loads(self.proc.stdout.readline())
        if "error" in answer:
            raise AssertionError(answer["error"])
        return answer

    def close(self):
        self.proc.stdin.close()
        self.proc.terminate()
        self.proc.wait(5)
        self.proc.stdout.close()


@unittest.skipUnless(TRAY_BUILT, "the tray area is not in this build")
class TheTray(unittest.TestCase):
    def setUp(self):
        if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
            self.skipTest("needs a session bus with a secret service (scripts/test starts one)")
        for tool in ("Xvfb", "openbox", "xdotool", "xclip", "convert"):
            if shutil.which(tool) is None:
                self.skipTest(f"{tool} is missing")
        if subprocess.run([SYSTEM_PYTHON, "-c", "import gi"], capture_output=True).returncode:
            self.skipTest("the system Python has no GObject bindings (python3-gi)")
        self.desktop = Desktop()
        self.home = TarnoHome()
        self.library = Library(self.home)
        self.copiers = []
        self.host = None

    def tearDown(self):
        for copier in self.copiers:
            if copier.poll() is None:
                copier.terminate()
                copier.wait(5)
        if self.host:
            self.host.close()
        self.home.close()
        self.desktop.close()

    def copy(self, text):
        copier = subprocess.Popen(["xclip", "-selection", "clipboard", "-i"], env=self.desktop.env,
                                  stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        copier.stdin.write(text.encode())
        copier.stdin.close()
        self.copiers.append(copier)

    def rows_once_made(self, sql):
        """The rows, or None while the application is still making its library."""
        try:
            return self.library.rows(sql)
        except AssertionError:
            return None

    def pause_file(self):
        path = self.home.path / ".local/share/com.tarno.desktop/capture-pause.json"
        try:
            return json.loads(path.read_text())
        except (OSError, ValueError):
            return None

    def test_the_item_registers_shows_the_clip_and_drives_the_application(self):
        proc = self.home.start(DISPLAY=self.desktop.display)
        self.assertTrue(wait_for(lambda: "application started" in log_of(proc), timeout=30),
                        log_of(proc))
        self.assertNotIn("phase=tray failed", log_of(proc))
        # The watcher appears after the item: the item registers with it then.
        self.host = Host()
        items = self.host.ask(op="registered")["items"]
        self.assertEqual(len(items), 1, log_of(proc))
        item = items[0]

        def picture():
            return self.host.ask(op="pixmap", service=item)["pixmaps"]

        shown = picture()
        self.assertEqual([(p["w"], p["h"]) for p in shown], [(36, 36)])
        self.assertEqual(base64.b64decode(shown[0]["argb"]), argb_of(PICTURES / "clip.png"))
        self.assertEqual(self.host.ask(op="tooltip", service=item)["title"], "Tarno")

        # A left click shows the main window.
        def main_window():
            out = self.desktop.run("xdotool", "search", "--onlyvisible", "--pid", str(proc.pid),
                                   "--name", "^Tarno$").stdout
            return out.split()

        self.assertFalse(main_window())
        self.host.ask(op="activate", service=item)
        self.assertTrue(wait_for(main_window, timeout=20), log_of(proc))

        def entry(label):
            for e in self.host.ask(op="menu", service=item)["entries"]:
                if e["label"] == label:
                    return e
            return None

        labels = [e["label"] for e in self.host.ask(op="menu", service=item)["entries"]
                  if e["type"] != "separator"]
        for label in ("New Clip…", "Open Tarno…", "Paste Stack", "Open Paste Stack…",
                      "Recent Clips", "1. No recent clip", "Pause Capture", "Settings…",
                      "About Tarno", "Quit Tarno"):
            self.assertIn(label, labels)

        # Pausing from the menu, twice.
        paused = argb_of(PICTURES / "paused.png")
        self.host.ask(op="click", service=item, id=entry("Pause Capture")["id"])
        self.assertTrue(wait_for(lambda: (self.pause_file() or {}).get("paused") is True))
        self.assertTrue(wait_for(lambda: base64.b64decode(picture()[0]["argb"]) == paused))
        self.assertTrue(wait_for(lambda: entry("Resume Capture")))
        self.host.ask(op="click", service=item, id=entry("Resume Capture")["id"])
        # Resuming removes the pause file.
        self.assertTrue(wait_for(lambda: self.pause_file() is None))
        self.assertTrue(wait_for(
            lambda: base64.b64decode(picture()[0]["argb"]) == argb_of(PICTURES / "clip.png")))

        # Three texts copied label the first three recent items, newest first.
        self.assertTrue(wait_for(lambda: secret("tarno.databaseKey") is not None))
        texts = ["tray first text", "tray second text", "tray third text"]
        for text in texts:
            self.copy(text)
            self.assertTrue(wait_for(lambda t=text: self.rows_once_made(
                f"SELECT id FROM clips WHERE content = '{t}'"), timeout=60), log_of(proc))
        expected = [f"{n}. {t}" for n, t in zip((1, 2, 3), reversed(texts))]
        self.assertTrue(wait_for(lambda: all(entry(label) for label in expected), timeout=20),
                        [e["label"] for e in self.host.ask(op="menu", service=item)["entries"]])
        self.assertTrue(entry("4. No recent clip"))
        self.assertFalse(entry("4. No recent clip")["enabled"])
        count = len(self.library.rows("SELECT id FROM clips"))
        self.host.ask(op="click", service=item, id=entry(expected[1])["id"])
        self.assertTrue(wait_for(lambda: self.desktop.clipboard_text() == texts[1]))
        # Our own write is no new clip: a text copied after it is the only one added.
        self.copy("tray fourth text")
        self.assertTrue(wait_for(lambda: self.library.rows(
            "SELECT id FROM clips WHERE content = 'tray fourth text'"), timeout=60), log_of(proc))
        self.assertEqual(len(self.library.rows("SELECT id FROM clips")), count + 1)
        self.assertEqual(len(self.library.rows(
            f"SELECT id FROM clips WHERE content = '{texts[1]}'")), 1)
        self.assertTrue(wait_for(lambda: entry("1. tray fourth text"), timeout=20))

        # The About box shows the application's own icon (its blue square), not a missing image.
        self.host.ask(op="click", service=item, id=entry("About Tarno")["id"])
        about = wait_for(lambda: self.desktop.run("xdotool", "search", "--onlyvisible", "--name",
                                                  "^About Tarno$").stdout.split(), timeout=20)
        self.assertTrue(about, log_of(proc))
        shot = self.home.path / "about.png"

        def blue_share():
            subprocess.run(["import", "-window", about[0], str(shot)], env=self.desktop.env,
                           capture_output=True, timeout=20)
            out = subprocess.run(["convert", str(shot), "-fill", "black", "+opaque", "#2563EB",
                                  "-fill", "white", "-opaque", "#2563EB", "-format",
                                  "%[fx:mean]", "info:"], capture_output=True, text=True).stdout
            try:
                return float(out) > 0.02
            except ValueError:
                return False

        self.assertTrue(wait_for(blue_share, timeout=20), log_of(proc))

        proc.terminate()
        proc.wait(15)

    def test_without_a_session_bus_setup_goes_on_without_a_tray(self):
        proc = self.home.start(DISPLAY=self.desktop.display,
                               DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/tarno-bus")
        self.assertTrue(wait_for(lambda: "application started" in log_of(proc), timeout=30),
                        log_of(proc))
        log = log_of(proc)
        self.assertIn("phase=tray failed", log)
        self.assertIn("No session bus for the tray icon", log)
        proc.terminate()
        proc.wait(15)


if __name__ == "__main__":
    unittest.main()
