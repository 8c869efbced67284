"""The whole road on a private X desktop with the real executable and a fresh home: a text copied
with xclip is captured, the strip summoned by its shortcut finds it as the user types, Enter pastes
it into the application that was in front; after a restart it is still there and still found. A
token copied is stored concealed and its card masked."""
import os
import shutil
import subprocess
import time
import unittest
import uuid

from library_probe import Library, PROBE, quoted, secret
from paste_desktop import Client, Desktop
from tarno_process import ROOT, TarnoHome, log_of, wait_for

STRIP_TITLE = "Tarno Paste Strip"
SUMMON = "ctrl+alt+v"
SHOTS = ROOT / "build" / "test-artifacts" / "system"
# The strip's native window and the global shortcut come with their own area of the core.
STRIP_WINDOW_BUILT = (ROOT / "apps/desktop/native/src/strip").is_dir() and (
    ROOT / "apps/desktop/native/src/hotkeys").is_dir()


@unittest.skipUnless(STRIP_WINDOW_BUILT,
                     "the paste strip's native window and its global shortcut are not in this "
                     "build yet; the road cannot be walked without them")
class TheMainRoad(unittest.TestCase):
    def setUp(self):
        if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
            self.skipTest("needs a session bus with a secret service (scripts/test starts one)")
        if not PROBE.exists():
            self.skipTest(f"{PROBE} is missing: build the native core first")
        for tool in ("Xvfb", "openbox", "xdotool", "xclip"):
            if shutil.which(tool) is None:
                self.skipTest(f"{tool} is missing")
        self.desktop = Desktop()
        self.home = TarnoHome()
        self.library = Library(self.home)
        self.client = Client(self.desktop, title="road-client")
        self.copiers = []
        SHOTS.mkdir(parents=True, exist_ok=True)

    def tearDown(self):
        for copier in self.copiers:
            if copier.poll() is None:
                copier.terminate()
                copier.wait(5)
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

    def stop(self, proc):
        proc.terminate()
        proc.wait(15)

    def copy(self, text):
        """Copies as another application does: xclip owns CLIPBOARD and stays to serve it."""
        copier = subprocess.Popen(["xclip", "-selection", "clipboard", "-i"], env=self.desktop.env,
                                  stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        copier.stdin.write(text.encode())
        copier.stdin.close()
        self.copiers.append(copier)

    def row(self, text):
        try:
            rows = self.library.rows(
                f"SELECT id, sensitive, preview, title FROM clips WHERE content = {quoted(text)}")
        except AssertionError:
            return None  # the application is still making its library
        return rows[0] if rows else None

    def captured(self, proc, text, timeout=60):
        row = wait_for(lambda: self.row(text), timeout=timeout, step=0.2)
        self.assertTrue(row, log_of(proc))
        return row

    def strip_windows(self, proc):
        out = self.desktop.run("xdotool", "search", "--onlyvisible", "--pid", str(proc.pid),
                               "--name", f"^{STRIP_TITLE}$")
        return [w for w in out.stdout.split() if w]

    def drawn(self, window, shot):
        """True once the window shows more than one flat colour: its page has drawn."""
        subprocess.run(["import", "-window", window, str(shot)], env=self.desktop.env,
                       capture_output=True, timeout=20)
        out = subprocess.run(["convert", str(shot), "-format", "%[fx:standard_deviation]", "info:"],
                             capture_output=True, text=True).stdout
        try:
            return float(out) > 0.01
        except ValueError:
            return False

    def focus_client(self):
        self.desktop.run("xdotool", "windowactivate", "--sync", str(self.client.window))

    def summon(self, proc):
        self.focus_client()
        self.desktop.run("xdotool", "key", "--clearmodifiers", SUMMON)
        strip = wait_for(lambda: self.strip_windows(proc), timeout=20)
        self.assertTrue(strip, log_of(proc))
        window = strip[0]
        self.assertTrue(wait_for(lambda: self.drawn(window, SHOTS / "road-strip.png"), timeout=30),
                        log_of(proc))
        return window

    def paste_by_typing(self, proc, part, expected):
        window = self.summon(proc)
        mark = self.client.mark()
        # The page focuses its search field once the strip owns the keyboard.
        active = lambda: self.desktop.run("xdotool", "getactivewindow").stdout.strip() == window
        self.assertTrue(wait_for(active, timeout=10), log_of(proc))
        time.sleep(0.3)
        self.desktop.run("xdotool", "type", "--delay", "40", part)
        self.desktop.run("xdotool", "key", "Return")
        self.client.wait_for(lambda l: l[0] == "state" and expected in l[3], start=mark, timeout=20)
        self.assertTrue(wait_for(lambda: not self.strip_windows(proc), timeout=10),
                        log_of(proc))
        return window

    # ---- the road ---------------------------------------------------------------------------

    def test_copy_summon_type_enter_then_restart_and_find_it_again(self):
        proc = self.start()
        warm = f"warm-up {uuid.uuid4()}"
        self.copy(warm)
        self.captured(proc, warm)

        tag = uuid.uuid4().hex[:10]
        text = f"main road {tag} arrives"
        self.focus_client()
        self.copy(text)
        self.captured(proc, text)
        self.client.clear()
        self.paste_by_typing(proc, tag, text)
        self.assertEqual(self.client.state()[1], text)

        self.stop(proc)
        proc = self.start()
        self.assertTrue(self.row(text))
        self.client.clear()
        self.paste_by_typing(proc, f"road {tag}", text)
        self.assertEqual(self.client.state()[1], text)

    def test_a_token_is_stored_concealed_and_its_card_masked(self):
        proc = self.start()
        token = "ghp_" + uuid.uuid4().hex + "abcd"
        self.copy(token)
        row = self.captured(proc, token)
        self.assertEqual(str(row[1]), "1", row)
        self.assertNotIn(token, str(row[2]))
        self.assertNotIn(token, str(row[3]))
        window = self.summon(proc)
        self.assertTrue(self.drawn(window, SHOTS / "road-strip-token.png"))
        self.desktop.run("xdotool", "key", "Escape")
