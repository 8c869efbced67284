"""The paste stack with the real executable on a private X desktop: three copied clips queued on
the stack, the test X client in front, Ctrl+Alt+S starts a run, and each Ctrl+V typed into the
client pastes the next clip."""
import json
import time
import unittest

from main_window_desktop import MainWindowDesktopCase
from paste_desktop import Client
from tarno_process import log_of, wait_for


class StackRoadOnTheDesktop(MainWindowDesktopCase):
    def test_ctrl_alt_s_then_three_ctrl_v_paste_the_queued_clips_in_turn(self):
        proc = self.start()
        texts = ["stack-a", "stack-b", "stack-c"]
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
        self.client = Client(self.desktop, title="stack-road-client")
        self.desktop.run("xdotool", "windowactivate", "--sync", str(self.client.window))
        time.sleep(0.5)
        self.desktop.run("xdotool", "key", "--clearmodifiers", "ctrl+alt+s")
        self.assertTrue(wait_for(lambda: "paste stack started: total=3" in log_of(proc),
                                 timeout=20), log_of(proc))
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


if __name__ == "__main__":
    unittest.main()
