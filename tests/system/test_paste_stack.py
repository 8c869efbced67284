"""The paste stack on a real X server with openbox: the core holds Ctrl+V with a key grab while a
run is active, and each Ctrl+V the user types into a small GTK application pastes the run's next
text there (through the paste-stack harness, which runs the core's commands with the Linux
backend and prints the core's events)."""
import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from pathlib import Path

from paste_desktop import BUILD, SYSTEM_PYTHON, Client, Desktop

HERE = Path(__file__).resolve().parent
HARNESS = BUILD / "tests" / "paste_stack_harness"
GRABBER = HERE / "clients" / "key_grabber.py"
CHANGED = "paste-stack://changed"


def progress(remaining, total, active, paused, index, changed):
    return {"remaining": remaining, "total": total, "active": active, "paused": paused,
            "currentIndex": index, "targetChanged": changed}


class StackHarness:
    """request() sends one command and answers its reply object; wait_event() waits for a
    "paste-stack://changed" payload that matches."""

    def __init__(self, desktop):
        self.proc = subprocess.Popen([str(HARNESS)], env=desktop.env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.log = []
        threading.Thread(target=self._read_log, daemon=True).start()
        self._answers = queue.Queue()
        self.events = []
        self._changed = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()
        try:
            first = self._answers.get(timeout=60)
        except queue.Empty:
            first = None
        assert first == {"ready": True}, "".join(self.log) or f"harness ended: {self.proc.poll()}"
        self._id = 0

    def _read_log(self):
        for line in self.proc.stderr:
            self.log.append(line)

    def _read(self):
        for line in self.proc.stdout:
            message = json.loads(line)
            if "event" in message:
                with self._changed:
                    self.events.append(message)
                    self._changed.notify_all()
            else:
                self._answers.put(message)

    def request(self, command, **args):
        self._id += 1
        self.proc.stdin.write(json.dumps({"id": self._id, "command": command, "args": args}) + "\n")
        self.proc.stdin.flush()
        while True:
            answer = self._answers.get(timeout=30)
            if answer.get("id") == self._id:
                answer.pop("id")
                return answer

    def mark(self):
        with self._changed:
            return len(self.events)

    def published(self, mark=0):
        with self._changed:
            return [e["payload"] for e in self.events[mark:] if e["event"] == CHANGED]

    def wait_event(self, expected, mark, timeout=15):
        end = time.monotonic() + timeout
        with self._changed:
            while expected not in [e["payload"] for e in self.events[mark:]
                                   if e["event"] == CHANGED]:
                left = end - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"no {expected}; published {self.published(mark)}; "
                                         f"log {''.join(self.log)[-2000:]}")
                self._changed.wait(left)

    def close(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()


class PasteStackRuns(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop()
        cls.harness = StackHarness(cls.desktop)
        cls.client = Client(cls.desktop, title="stack-target")
        # Another program: the run compares executables, so the second client runs a copy of the
        # interpreter under a name of its own.
        cls.folder = tempfile.mkdtemp(prefix="tarno-stack-")
        other = os.path.join(cls.folder, "other-editor")
        shutil.copy2(os.path.realpath(SYSTEM_PYTHON), other)
        cls.other = Client(cls.desktop, title="stack-other", python=other)

    @classmethod
    def tearDownClass(cls):
        cls.other.close()
        cls.client.close()
        cls.harness.close()
        cls.desktop.close()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def setUp(self):
        self.harness.request("cancel_paste_stack")
        for client in (self.other, self.client):
            client.clear()
        self.focus(self.client)
        target = self.harness.request("__remember_paste_target")["ok"]
        self.assertTrue(target.startswith("python3"), target)

    def focus(self, client):
        self.desktop.run("xdotool", "windowactivate", "--sync", str(client.window))

    def ctrl_v(self):
        self.desktop.run("xdotool", "key", "ctrl+v")

    def wait_text(self, client, text, mark):
        try:
            client.wait_for(lambda l: l[0] == "state" and json.loads(l[3]) == text, start=mark)
        except AssertionError as failure:
            raise AssertionError(f"{failure}; harness log {''.join(self.harness.log)[-3000:]}"
                                 f" client {self.client.lines[-6:]} other {self.other.lines[-6:]}")

    def start(self, texts, start_index=None):
        mark = self.harness.mark()
        reply = self.harness.request("start_paste_stack", texts=texts, startIndex=start_index)
        return reply, mark

    def test_a_start_index_past_the_end_starts_at_the_last_text(self):
        reply, mark = self.start(["a", "b", "c"], 10)
        self.assertEqual(reply, {"ok": True})
        self.assertEqual(self.harness.published(mark), [progress(1, 3, True, False, 2, False)])
        self.assertEqual(self.harness.request("get_paste_stack_progress"),
                         {"ok": progress(1, 3, True, False, 2, False)})

    def test_each_ctrl_v_pastes_the_next_text_and_then_ctrl_v_is_the_applications_again(self):
        reply, mark = self.start(["a", "b", "c"])
        self.assertEqual(reply, {"ok": True})
        for i, text in enumerate(["a", "ab", "abc"]):
            client_mark = self.client.mark()
            self.ctrl_v()
            self.wait_text(self.client, text, client_mark)
            self.harness.wait_event(progress(2 - i, 3, i < 2, False, i + 1, False), mark)
        self.assertEqual(self.harness.published(mark)[-1], progress(0, 3, False, False, 3, False))
        self.assertEqual(self.harness.request("get_paste_stack_progress"),
                         {"ok": progress(0, 0, False, False, 0, False)})
        # The run is over: the application gets Ctrl+V itself and pastes what the clipboard holds.
        client_mark, events = self.client.mark(), self.harness.mark()
        self.ctrl_v()
        self.wait_text(self.client, "abcc", client_mark)
        self.assertIn("press v", self.client.keys(client_mark))
        self.assertTrue(any(l[0] == "paste" for l in self.client.since(client_mark)))
        self.assertEqual(self.harness.published(events), [])

    def test_ctrl_v_in_another_application_pastes_nothing_until_resumed_there(self):
        reply, mark = self.start(["a", "b"])
        self.assertEqual(reply, {"ok": True})
        self.focus(self.other)
        other_mark = self.other.mark()
        self.ctrl_v()
        self.harness.wait_event(progress(2, 2, True, True, 0, True), mark)
        self.assertEqual(self.harness.request("get_paste_stack_progress"),
                         {"ok": progress(2, 2, True, True, 0, True)})
        # Ctrl+V is released while paused: the next one reaches the application, which pastes
        # whatever the clipboard held before (never a text of the run).
        self.assertFalse(any(l[0] == "paste" for l in self.other.since(other_mark)))
        self.assertNotIn("press v", self.other.keys(other_mark))

        mark = self.harness.mark()
        self.assertEqual(self.harness.request("pause_paste_stack", paused=False), {"ok": None})
        self.harness.wait_event(progress(2, 2, True, False, 0, False), mark)
        other_mark = self.other.mark()
        self.ctrl_v()
        self.wait_text(self.other, "a", other_mark)
        self.harness.wait_event(progress(1, 2, True, False, 1, False), mark)

    def test_ctrl_v_held_by_another_client_refuses_the_start(self):
        grabber = subprocess.Popen([sys.executable, str(GRABBER), "control", "v"],
                                   env=self.desktop.env, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(grabber.stdout.readline().strip(), "grabbed")
            reply, mark = self.start(["a"])
            self.assertEqual(reply, {"ok": False})
            self.assertEqual(self.harness.published(mark), [])
            self.assertEqual(self.harness.request("get_paste_stack_progress"),
                             {"ok": progress(0, 0, False, False, 0, False)})
        finally:
            grabber.stdin.close()
            grabber.wait(5)
            grabber.stdout.close()
        # Once the other client lets go, the start takes it.
        reply, _ = self.start(["a"])
        self.assertEqual(reply, {"ok": True})


if __name__ == "__main__":
    unittest.main()
