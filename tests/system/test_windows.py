"""The main window under a real window manager: frameless, hidden at start, moved by the title bar
the page draws, hidden (not closed) by its close button; and the setup step's log lines."""
import os
import re
import shutil
import subprocess
import time
import unittest

from tarno_process import (OpenboxOnDisplay, TarnoHome, log_of, page_drawn, visible_windows,
                           wait_for)


def window_ids(pid, name="Tarno"):
    out = subprocess.run(["xdotool", "search", "--pid", str(pid), "--name", f"^{name}$"],
                         capture_output=True, text=True)
    return [w for w in out.stdout.split() if w]


def geometry(window_id):
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window_id],
                         capture_output=True, text=True).stdout
    values = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return int(values.get("X", 0)), int(values.get("Y", 0)), int(values.get("WIDTH", 0))


def map_state(window_id):
    out = subprocess.run(["xwininfo", "-id", window_id], capture_output=True, text=True).stdout
    match = re.search(r"Map State: (\w+)", out)
    return match.group(1) if match else ""


def undecorated(window_id):
    # GTK asks the window manager for no decorations through the Motif hints.
    out = subprocess.run(["xprop", "-id", window_id, "_MOTIF_WM_HINTS"], capture_output=True,
                         text=True).stdout
    fields = re.findall(r"0x[0-9a-f]+|\d+", out.split("=", 1)[-1])
    return len(fields) >= 3 and int(fields[0], 0) & 2 and int(fields[2], 0) == 0


@unittest.skipUnless(shutil.which("openbox"), "needs openbox (scripts/bootstrap installs it)")
class WindowManagerTest(OpenboxOnDisplay, unittest.TestCase):
    def setUp(self):
        self.home = TarnoHome()

    def tearDown(self):
        self.home.close()

    def start(self):
        proc = self.home.start()
        self.assertTrue(wait_for(lambda: "application started" in log_of(proc)), log_of(proc))
        return proc

    def show(self, proc):
        self.assertEqual(self.home.run().returncode, 0)
        windows = wait_for(lambda: visible_windows(proc.pid), timeout=30)
        self.assertEqual(len(windows), 1)
        shot = self.home.path / "shown.png"
        self.assertTrue(wait_for(lambda: page_drawn(windows[0], shot), timeout=30, step=0.3))
        time.sleep(0.5)  # the title bar's own layout settles
        return windows[0]

    def test_the_main_window_starts_frameless_and_hidden(self):
        proc = self.start()
        ids = wait_for(lambda: window_ids(proc.pid))
        self.assertTrue(ids)
        self.assertTrue(all(map_state(w) != "IsViewable" for w in ids))
        main = self.show(proc)
        self.assertTrue(undecorated(main), "the main window kept its system frame")

    def test_dragging_the_title_bar_moves_the_window(self):
        proc = self.start()
        main = self.show(proc)
        x, y, _ = geometry(main)
        # A free stretch of the title bar: right of the search field, left of its buttons.
        grab = x + 640
        subprocess.run(["xdotool", "mousemove", str(grab), str(y + 20), "mousedown", "1"], check=True)
        time.sleep(0.3)
        for step in range(1, 11):
            subprocess.run(["xdotool", "mousemove", str(grab + 12 * step), str(y + 20 + 8 * step)],
                           check=True)
            time.sleep(0.03)
        subprocess.run(["xdotool", "mouseup", "1"], check=True)
        moved = wait_for(lambda: geometry(main)[:2] != (x, y), timeout=5)
        self.assertTrue(moved, f"window stayed at {x},{y}")
        nx, ny, _ = geometry(main)
        self.assertAlmostEqual(nx - x, 120, delta=20)
        self.assertAlmostEqual(ny - y, 80, delta=20)

    def test_the_close_button_only_hides_the_window(self):
        proc = self.start()
        main = self.show(proc)
        x, y, width = geometry(main)
        subprocess.run(["xdotool", "mousemove", str(x + width - 18), str(y + 21), "click", "1"], check=True)
        self.assertTrue(wait_for(lambda: not visible_windows(proc.pid), timeout=5))
        self.assertIsNone(proc.poll())
        self.show(proc)  # and it comes back

    def test_setup_logs_its_failed_phases_in_order(self):
        proc = self.start()
        lines = [l.split("] ", 1)[1] for l in log_of(proc).splitlines() if l.startswith("[tarno:setup ")]
        phases = [l for l in lines if l.startswith("phase=")]
        order = ["phase=database-path failed", "phase=tray failed", "phase=cli-endpoint failed"]
        self.assertEqual(phases, [p for p in order if p in phases])
        # The session bus of the tests has the tray's bus, so that phase succeeds here.
        self.assertNotIn("phase=tray failed", phases)

    def test_an_unusable_data_folder_is_one_log_line_and_setup_goes_on(self):
        (self.home.path / ".tarno").write_text("a file where the data folder belongs")
        proc = self.start()
        lines = log_of(proc).splitlines()
        self.assertEqual(sum("phase=database-path failed" in l for l in lines), 1)
        self.assertTrue(any("phase=cli-endpoint failed" in l for l in lines))
        self.show(proc)


if __name__ == "__main__":
    unittest.main()
