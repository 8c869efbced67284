"""Files dragged from another application onto the main window's Send files page, with the real
executable on a private X desktop: the shell gives the page the dragged files' paths as the drag
enters and drops, which a page's own drop events never carry. With no paired device nearby the
page tells that nothing was sent."""
import select
import subprocess

from main_window_desktop import SHOTS, MainWindowDesktopCase
from tarno_process import EXE, log_of, wait_for

DRAG_SOURCE = EXE.parent / "tests" / "drag_source"
SOURCE_AT = (20, 20)


class DragSource:
    """The tests' GTK window a drag of files starts from."""

    def __init__(self, desktop, addresses):
        self.proc = subprocess.Popen([str(DRAG_SOURCE), "drag-source", *map(str, SOURCE_AT),
                                      *addresses], env=desktop.env, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        assert self.read_line(20) == "ready", "the drag source never showed"
        found = desktop.run("xdotool", "search", "--sync", "--name", "^drag-source$").stdout.split()
        shape = desktop.run("xdotool", "getwindowgeometry", "--shell", found[0]).stdout
        values = dict(line.split("=", 1) for line in shape.split() if "=" in line)
        self.centre = (int(values["X"]) + int(values["WIDTH"]) // 2,
                       int(values["Y"]) + int(values["HEIGHT"]) // 2)

    def read_line(self, timeout):
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        return self.proc.stdout.readline().strip() if ready else None

    def close(self):
        self.proc.terminate()
        self.proc.wait(5)


class FileDropOnTheDesktop(MainWindowDesktopCase):

    def setUp(self):
        super().setUp()
        if not DRAG_SOURCE.exists():
            self.skipTest(f"{DRAG_SOURCE} is missing: build the native core first")
        self.source = None

    def tearDown(self):
        if self.source:
            self.source.close()
        super().tearDown()

    def mouse(self, *args):
        self.desktop.run("xdotool", *args)

    def traced(self, proc, event):
        return [line for line in log_of(proc).splitlines() if f"] {event} fields=" in line]

    def test_dropped_files_reach_the_send_files_page_with_their_paths(self):
        proc = self.start()
        folder = self.home.path / "Documents"
        folder.mkdir(parents=True, exist_ok=True)
        first, second = folder / "first note.txt", folder / "second.txt"
        first.write_text("one\n")
        second.write_text("two\n")

        shown = self.home.start("tarno://send", DISPLAY=self.desktop.display)
        self.assertEqual(shown.wait(30), 0, log_of(shown))
        windows = wait_for(lambda: self.visible(proc), timeout=30)
        self.assertTrue(windows, log_of(proc))
        self.assertTrue(wait_for(lambda: self.traced(proc, "sync.transfer.page"), timeout=30),
                        log_of(proc))
        shape = self.desktop.run("xdotool", "getwindowgeometry", "--shell", windows[0]).stdout
        values = dict(line.split("=", 1) for line in shape.split() if "=" in line)
        target = (int(values["X"]) + int(values["WIDTH"]) // 2,
                  int(values["Y"]) + int(values["HEIGHT"]) // 2)

        self.source = DragSource(self.desktop, [first.as_uri(), second.as_uri()])
        x, y = self.source.centre
        self.mouse("mousemove", str(x), str(y))
        self.mouse("mousedown", "1")
        for step in range(1, 8):
            self.mouse("mousemove", str(x + 4 * step), str(y + 3 * step))
        nudge = [0]

        def wiggle():
            # The drag follows the pointer: it reaches the window on a move.
            nudge[0] ^= 1
            self.mouse("mousemove", str(target[0] + nudge[0] * 3), str(target[1]))

        def moved_over():
            wiggle()
            return self.traced(proc, "sync.transfer.drag")

        entered = wait_for(moved_over, timeout=30)
        if not entered:
            self.desktop.run("import", "-window", "root", str(SHOTS / "file-drop-missed.png"))
        self.assertTrue(entered, log_of(proc))
        # Released before the window has answered the drag, the source would leave, not drop.
        self.assertTrue(wait_for(lambda: (wiggle(), self.source.read_line(0.1))[1] == "accepted",
                                 timeout=30), log_of(proc))
        self.mouse("mouseup", "1")
        self.assertEqual(self.source.read_line(20), "end")
        dropped = wait_for(lambda: self.traced(proc, "sync.transfer.drop"), timeout=30)
        self.assertTrue(dropped, log_of(proc))
        # Both paths came with the drop; with no device nearby nothing was sent.
        self.assertIn('"files":2', dropped[0])
        self.assertIn('"target":false', dropped[0])
