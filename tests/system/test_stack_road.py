"""The paste stack with the real executable on a private X desktop: three copied clips queued on
the stack, the test X client in front, Ctrl+Alt+S starts a run, and each Ctrl+V typed into the
client pastes the next clip; and pressed in another application than the one the main window was
last left for, the run pastes into the one it was pressed in."""
import json
import os
import shutil
import tempfile
import time
import unittest

from main_window_desktop import MainWindowDesktopCase
from paste_desktop import SYSTEM_PYTHON, Client
from tarno_process import log_of, wait_for


class StackRoadOnTheDesktop(MainWindowDesktopCase):
    def start_with_stack(self, texts):
        """Tarno with these texts copied and queued on the stack, capturing again."""
        proc = self.start()
        ids = []
        for text in texts:
            self.copy(text)
            ids.append(self.captured(proc, text))
        # The stack's list is the library's own record; it is read when the page starts.
        proc.terminate()
        proc.wait(15)
        value = json.dumps(ids).replace("'", "''")
        self.library.execute("INSERT INTO kv (key, value) VALUES ('pasteStack', '" + value + "') "
                             "ON CONFLICT(key) DO UPDATE SET value = excluded.value")
        proc = self.start()
        self.assertTrue(wait_for(lambda: "capture.owner.claim" in log_of(proc), timeout=60),
                        log_of(proc))
        return proc

    def activate(self, client):
        self.desktop.run("xdotool", "windowactivate", "--sync", str(client.window))

    def start_stack(self, proc, total):
        self.desktop.run("xdotool", "key", "--clearmodifiers", "ctrl+alt+s")
        self.assertTrue(wait_for(lambda: f"paste stack started: total={total}" in log_of(proc),
                                 timeout=20), log_of(proc))

    def test_ctrl_alt_s_then_three_ctrl_v_paste_the_queued_clips_in_turn(self):
        texts = ["stack-a", "stack-b", "stack-c"]
        proc = self.start_with_stack(texts)
        self.client = Client(self.desktop, title="stack-road-client")
        self.activate(self.client)
        time.sleep(0.5)
        self.start_stack(proc, 3)
        expected = ""
        for step, text in enumerate(texts, start=1):
            expected += text
            mark = self.client.mark()
            self.desktop.run("xdotool", "key", "ctrl+v")
            self.client.wait_for(lambda l: l[0] == "state" and json.loads(l[3]) == expected,
                                 start=mark, timeout=20)
            # The next press belongs to the run once it holds Ctrl+V again.
            stepped = f"paste stack step: pasted=true next={step}"
            self.assertTrue(wait_for(lambda: stepped in log_of(proc), timeout=20), log_of(proc))
        self.assertEqual(self.client.state()[1], expected)

    def test_ctrl_alt_s_pressed_in_another_application_than_the_main_window_was_left_for(self):
        proc = self.start_with_stack(["stack-first", "stack-second"])
        self.client = Client(self.desktop, title="stack-road-left-for")
        self.activate(self.client)

        # The main window is shown over the first application, then left for it.
        second = self.home.start(DISPLAY=self.desktop.display)
        self.assertEqual(second.wait(30), 0, log_of(second))
        windows = wait_for(lambda: self.visible(proc), timeout=30)
        self.assertTrue(windows, log_of(proc))
        active = lambda: self.desktop.run("xdotool", "getactivewindow").stdout.strip()
        self.assertTrue(wait_for(lambda: active() == windows[0], timeout=20), log_of(proc))
        self.activate(self.client)
        left = "main window left; paste target: python3"
        self.assertTrue(wait_for(lambda: left in log_of(proc), timeout=20), log_of(proc))

        # Another program: the run tells applications apart by their executables.
        folder = tempfile.mkdtemp(prefix="tarno-stack-road-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        other = os.path.join(folder, "other-editor")
        shutil.copy2(os.path.realpath(SYSTEM_PYTHON), other)
        pressed_in = Client(self.desktop, title="stack-road-pressed-in", python=other)
        self.addCleanup(pressed_in.close)

        # The shortcut is pressed there, where the first Ctrl+V pastes the first clip.
        self.activate(pressed_in)
        left_for = self.client.mark()
        self.start_stack(proc, 2)
        self.assertIn("paste stack started: total=2 index=0 target=other-editor", log_of(proc))
        mark = pressed_in.mark()
        self.desktop.run("xdotool", "key", "ctrl+v")
        pressed_in.wait_for(lambda l: l[0] == "state" and json.loads(l[3]) == "stack-first",
                            start=mark, timeout=20)
        self.assertTrue(wait_for(lambda: "paste stack step: pasted=true next=1" in log_of(proc),
                                 timeout=20), log_of(proc))
        self.assertNotIn("paste stack press from another application", log_of(proc))
        self.assertFalse(any(l[0] == "paste" for l in self.client.since(left_for)))


if __name__ == "__main__":
    unittest.main()
