"""Long texts pasted whole, into applications and terminals, with the real executable on a private
X desktop: texts over the row limit live in the blob store, and each way of pasting (the strip's
Enter and Alt+digit, the paste-as-plain-text shortcut) hands over every byte of them. Terminals
get their own paste key: xterm Shift+Insert with PRIMARY also ours, xfce4-terminal Ctrl+Shift+V;
what arrives is the text and no control character."""
import hashlib
import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from library_probe import PROBE, Library, quoted
from paste_desktop import Client, Desktop
from tarno_process import TarnoHome, log_of, page_drawn, wait_for

STRIP_TITLE = "^Tarno Paste Strip$"
PASTE_PLAIN = "ctrl+alt+shift+v"
UNSAFE_PASTE = "Potentially Unsafe Paste"  # xfce4-terminal's question before a multi-line paste
# A canonical terminal line holds 4095 bytes: the texts' lines stay far below that.
LINE = "the quick brown fox jumps over the lazy dog 0123456789 ÄÖÜ éè – ✓\n"


def long_text(size, tag):
    """About `size` UTF-8 bytes: a first line with `tag`, numbered lines, a last line, a newline
    at the end (a terminal hands a line to its program only once it ends)."""
    head, tail = f"{tag} start marker\n", f"{tag} end marker\n"
    lines, total, n = [head], len(head.encode()), 0
    while total < size - len(tail.encode()):
        line = f"{n:07d} {LINE}"
        lines.append(line)
        total += len(line.encode())
        n += 1
    lines.append(tail)
    return "".join(lines)


def digest(text):
    data = text.encode()
    return [str(len(data)), hashlib.sha256(data).hexdigest()]


class Terminal:
    """A terminal whose program writes what is pasted into a file, without echoing it."""

    def __init__(self, desktop, command, window_class):
        self.out = Path(tempfile.mkdtemp(prefix="tarno-terminal-")) / "pasted"
        self.out.touch()
        # Not canonical: a line reaches cat as its bytes come, also one without a newline yet.
        program = f"stty -echo -icanon min 1; exec cat >> {self.out}"
        self.proc = subprocess.Popen([*command, "sh", "-c", program], env=desktop.env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     start_new_session=True)
        self.desktop = desktop
        windows = wait_for(lambda: desktop.run("xdotool", "search", "--onlyvisible", "--pid",
                                               str(self.proc.pid), "--class",
                                               window_class).stdout.split(), 30)
        if not windows:
            raise AssertionError(f"{command[0]} showed no window")
        self.window = int(windows[-1])

    def pasted(self):
        return self.out.read_bytes()

    def truncate(self):
        os.truncate(self.out, 0)

    def close(self):
        os.killpg(self.proc.pid, 15)
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, 9)
            self.proc.wait()
        shutil.rmtree(self.out.parent, ignore_errors=True)


class LongTextsPasteWhole(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
            raise unittest.SkipTest("needs a session bus with a secret service (scripts/test starts "
                                    "one)")
        if not PROBE.exists():
            raise unittest.SkipTest(f"{PROBE} is missing: build the native core first")
        for tool in ("Xvfb", "openbox", "xdotool", "xclip", "xterm"):
            if shutil.which(tool) is None:
                raise unittest.SkipTest(f"{tool} is missing")
        cls.desktop = Desktop()
        cls.home = TarnoHome()
        cls.library = Library(cls.home)
        cls.client = Client(cls.desktop, title="long-text-client", kind="textview")
        cls.copiers = []
        cls.shots = Path(tempfile.mkdtemp(prefix="tarno-big-paste-"))
        cls.app = cls.home.start(DISPLAY=cls.desktop.display)
        if not wait_for(lambda: "capture.owner.claim" in log_of(cls.app), 60):
            raise AssertionError(log_of(cls.app))

    @classmethod
    def tearDownClass(cls):
        for copier in cls.copiers:
            if copier.poll() is None:
                copier.terminate()
                copier.wait(5)
        cls.client.close()
        cls.home.close()
        cls.desktop.close()
        shutil.rmtree(cls.shots, ignore_errors=True)

    # ---- helpers ----------------------------------------------------------------------------

    def copy(self, text, stored):
        """Copies as another application does (xclip stays to serve it) and waits until the
        library holds the row that `stored` selects."""
        self.copiers.append(self.desktop.copy(text))
        self.assertTrue(wait_for(lambda: self.rows(stored), timeout=120, step=0.3),
                        log_of(self.app)[-3000:])

    def rows(self, sql):
        try:
            return self.library.rows(sql)
        except AssertionError:
            return None  # the application is still making its library

    def focus(self, window):
        self.desktop.run("xdotool", "windowactivate", "--sync", str(window))

    def strip_windows(self):
        return self.desktop.run("xdotool", "search", "--onlyvisible", "--pid", str(self.app.pid),
                                "--name", STRIP_TITLE).stdout.split()

    def by_strip(self, target, key):
        """Summons the strip over `target` and presses `key` on its newest card."""
        self.focus(target)
        self.desktop.run("xdotool", "key", "--clearmodifiers", "ctrl+alt+v")
        strip = wait_for(self.strip_windows, timeout=20)
        self.assertTrue(strip, log_of(self.app)[-3000:])
        active = lambda: self.desktop.run("xdotool", "getactivewindow").stdout.strip() == strip[0]
        self.assertTrue(wait_for(active, timeout=10), log_of(self.app)[-3000:])
        drawn = lambda: page_drawn(strip[0], self.shots / "strip.png", self.desktop.env)
        self.assertTrue(wait_for(drawn, timeout=30),
                        log_of(self.app)[-3000:])
        self.desktop.run("xdotool", "key", key)
        self.assertTrue(wait_for(lambda: not self.strip_windows(), timeout=20),
                        log_of(self.app)[-3000:])

    def by_plain_shortcut(self, target):
        self.focus(target)
        self.desktop.run("xdotool", "key", "--clearmodifiers", PASTE_PLAIN)

    def assert_client_got(self, text, paste):
        self.client.clear()
        mark = self.client.mark()
        paste(self.client.window)
        expected = digest(text)
        line = self.client.wait_for(lambda l: l[0] == "digest" and l[1] != "0", timeout=120,
                                    start=mark)
        self.assertEqual(line[1:], expected, f"{len(text.encode())} bytes copied")

    def assert_terminal_got(self, terminal, text, paste):
        # Smart paste strips formatting for a terminal, here only the last newline: nothing runs
        # before the user presses Enter.
        text = text.rstrip("\n")
        terminal.truncate()
        paste(terminal.window)
        size = len(text.encode())
        question = lambda: self.desktop.run("xdotool", "search", "--onlyvisible", "--name",
                                            UNSAFE_PASTE).stdout.split()
        # xfce4-terminal asks before it pastes several lines; the user answers Paste, once: a
        # question still on screen at the next look is closing, and a second Return would reach
        # the terminal as one more line.
        answered = set()

        def arrived():
            for asked in question():
                if asked not in answered:
                    answered.add(asked)
                    self.focus(asked)
                    self.desktop.run("xdotool", "key", "Return")
            return len(terminal.pasted()) >= size
        self.assertTrue(wait_for(arrived, timeout=120, step=0.3),
                        (len(terminal.pasted()), size, log_of(self.app)[-3000:]))
        got = terminal.pasted()
        self.assertEqual([c for c in set(got) if c < 0x20 and c != 0x0A], [])
        self.assertEqual(hashlib.sha256(got).hexdigest(), hashlib.sha256(text.encode()).hexdigest(),
                         f"{len(got)} of {size} bytes")

    # ---- cases ------------------------------------------------------------------------------

    def test_long_texts_paste_whole_by_every_key_into_applications_and_terminals(self):
        xterm = Terminal(self.desktop, ["xterm", "-e"], "XTerm")
        self.addCleanup(xterm.close)
        others = []
        if shutil.which("xfce4-terminal"):
            others.append(Terminal(self.desktop, ["xfce4-terminal", "--disable-server", "-x"],
                                   "Xfce4-terminal"))
            self.addCleanup(others[0].close)
        for size, tag in [(1_500_005, "BIG15"), (7_000_000, "BIG70")]:
            with self.subTest(bytes=size):
                text = long_text(size, tag)
                # Stored with its text in the blob store, the row keeping only its first line.
                self.copy(text, f"SELECT id FROM clips WHERE blob IS NOT NULL AND content = '' AND "
                                f"instr(preview, {quoted(tag + ' start marker')}) > 0")
                self.assert_client_got(text, lambda w: self.by_strip(w, "Return"))
                self.assert_client_got(text, lambda w: self.by_strip(w, "alt+1"))
                self.assert_client_got(text, self.by_plain_shortcut)
                self.assert_terminal_got(xterm, text, lambda w: self.by_strip(w, "Return"))
                for terminal in others:
                    self.assert_terminal_got(terminal, text, self.by_plain_shortcut)


if __name__ == "__main__":
    unittest.main()
