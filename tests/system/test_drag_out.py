"""Dragging clips out of the main window into another application, with the real executable on a
private X desktop: an image card dropped on a small GTK window of the tests gives it a file://
address whose file holds the clip's bytes, and that export is gone after the clean-up delay; a file
card gives the file's own address."""
import json
import select
import subprocess
import time
import urllib.parse
import uuid
from pathlib import Path

from library_probe import copy_to_clipboard, png, quoted
from main_window_desktop import SHOTS, MainWindowDesktopCase
from tarno_process import EXE, log_of, wait_for

DROP_TARGET = EXE.parent / "tests" / "drop_target"
# Where the drop target sits: on the main window, below the library's first row of cards.
TARGET_AT = (880, 520)
# The first two cards of the library's grid, in the main window's coordinates.
FIRST_CARD = (120, 190)
SECOND_CARD = (345, 190)
PAGE_BACKGROUND = (1000, 190)  # right of the four cards


class DropTarget:
    """The tests' GTK window that prints what is dropped on it."""

    def __init__(self, desktop):
        self.proc = subprocess.Popen([str(DROP_TARGET), "drop-target", *map(str, TARGET_AT)],
                                     env=desktop.env, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        self.lines = []
        assert self.wait_for_line(lambda line: line == "ready", 20), "the drop target never showed"
        found = desktop.run("xdotool", "search", "--sync", "--name", "^drop-target$").stdout.split()
        shape = desktop.run("xdotool", "getwindowgeometry", "--shell", found[0]).stdout
        values = dict(line.split("=", 1) for line in shape.split() if "=" in line)
        self.centre = (int(values["X"]) + int(values["WIDTH"]) // 2,
                       int(values["Y"]) + int(values["HEIGHT"]) // 2)

    def wait_for_line(self, match, timeout, step=None):
        """The first line read that matches; `step` runs between reads while none has come."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            for line in self.lines:
                if match(line):
                    return line
            ready, _, _ = select.select([self.proc.stdout], [], [], 0.1)
            if ready:
                line = self.proc.stdout.readline()
                if not line:
                    return None
                self.lines.append(line.strip())
            elif step:
                step()
        return None

    def close(self):
        self.proc.terminate()
        self.proc.wait(5)


class DragOutOnTheDesktop(MainWindowDesktopCase):

    def setUp(self):
        super().setUp()
        if not DROP_TARGET.exists():
            self.skipTest(f"{DROP_TARGET} is missing: build the native core first")
        self.target = None

    def tearDown(self):
        if self.target:
            self.target.close()
        super().tearDown()

    def cards_drawn(self, window):
        """True once both cards are drawn where the test presses: neither shows the page's own
        background, read beside the cards."""
        shot = SHOTS / "drag-out-library.png"
        self.desktop.run("import", "-window", window, str(shot))

        def pixel(x, y):
            return subprocess.run(["convert", str(shot), "-format", f"%[pixel:p{{{x},{y}}}]",
                                   "info:"], capture_output=True, text=True).stdout.strip()

        background = pixel(*PAGE_BACKGROUND)
        return bool(background) and all(pixel(*at) not in ("", background)
                                        for at in (FIRST_CARD, SECOND_CARD))

    def mouse(self, *args):
        self.desktop.run("xdotool", *args)

    def drag(self, window, card_at):
        """Presses on the card, moves past the drag threshold and onto the drop target, and lets go
        once the target has seen the drag over it."""
        x, y = card_at
        self.mouse("mousemove", "--window", window, str(x), str(y))
        self.mouse("mousedown", "1")
        for step in range(1, 8):
            self.mouse("mousemove", "--window", window, str(x + 4 * step), str(y + 3 * step))
        cx, cy = self.target.centre
        nudge = [0]

        def wiggle():
            # The desktop's drag follows the pointer: it reaches the target on a move.
            nudge[0] ^= 1
            self.mouse("mousemove", str(cx + nudge[0] * 3), str(cy))

        over = self.target.wait_for_line(lambda line: line == "over", 30, step=wiggle)
        self.mouse("mouseup", "1")
        if over != "over":
            self.desktop.run("import", "-window", "root", str(SHOTS / "drag-out-missed.png"))
        self.assertEqual(over, "over", "the drag never reached the drop target: " +
                         "\n".join(l for l in log_of(self.proc).splitlines() if "drag" in l))
        dropped = self.target.wait_for_line(lambda line: line.startswith("drop "), 20)
        self.assertIsNotNone(dropped, self.target.lines)
        self.target.lines.clear()
        return dropped[len("drop "):]

    def test_an_image_and_a_file_are_dropped_as_files(self):
        proc = self.start()
        warm = f"warm-up {uuid.uuid4()}"
        self.copy(warm)
        self.captured(proc, warm)
        # File lists are captured only when turned on.
        proc.terminate()
        proc.wait(10)
        settings = json.loads(self.rows("SELECT value FROM kv WHERE key = 'settings'")[0][0])
        settings["captureFiles"] = True
        self.library.execute(
            f"UPDATE kv SET value = {quoted(json.dumps(settings))} WHERE key = 'settings'")
        proc = self.start()
        warm = f"warm-up {uuid.uuid4()}"
        self.copy(warm)
        self.captured(proc, warm)

        picture = png(64, 48, seed=11)
        copy_to_clipboard(picture, "image/png", env=self.desktop.env)
        self.assertTrue(wait_for(lambda: self.rows("SELECT id FROM clips WHERE type = 'image'"),
                                 timeout=30), log_of(proc))
        folder = self.home.path / "Documents"
        folder.mkdir(parents=True, exist_ok=True)
        document = folder / "My File #1.txt"
        document.write_text("the file's own words\n")
        address = Path(document).as_uri()
        copy_to_clipboard((address + "\r\n").encode(), "text/uri-list", env=self.desktop.env)
        self.assertTrue(wait_for(lambda: self.rows("SELECT id FROM clips WHERE type = 'file'"),
                                 timeout=30), log_of(proc))

        second = self.home.start(DISPLAY=self.desktop.display)
        self.assertEqual(second.wait(30), 0, log_of(second))
        self.proc = proc
        windows = wait_for(lambda: self.visible(proc), timeout=30)
        self.assertTrue(windows, log_of(proc))
        window = windows[0]
        self.assertTrue(wait_for(lambda: self.cards_drawn(window), timeout=30), log_of(proc))
        self.target = DropTarget(self.desktop)

        # The newest card, the file, is the first; the picture is beside it.
        dropped = self.drag(window, FIRST_CARD)
        self.assertEqual(dropped, address)

        dropped = self.drag(window, SECOND_CARD)
        self.assertTrue(dropped.startswith("file://"), dropped)
        export = Path(urllib.parse.unquote(urllib.parse.urlparse(dropped).path))
        cache = self.home.path / ".cache" / "com.tarno.desktop" / "drag-exports"
        self.assertEqual(export.parent.parent, cache)
        self.assertEqual(export.read_bytes(), picture)
        # A minute after the drag ended the export and its folder are gone; the icon stays.
        self.assertTrue(wait_for(lambda: not export.parent.exists(), timeout=120, step=1),
                        log_of(proc))
        self.assertTrue((cache / "tarno-drag.png").exists())
