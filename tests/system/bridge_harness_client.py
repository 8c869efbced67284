"""Drives build/tests/bridge_harness: one request line in, the events it printed and its answer out.
Events a command causes after its answer are collected by waiting for them (`wait_event`)."""
import base64
import json
import os
import queue
import subprocess
import threading
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
HARNESS = Path(os.environ.get("TARNO_BUILD_DIR", ROOT / "build")) / "tests" / "bridge_harness"


class HarnessError(Exception):
    pass


class BridgeHarness:
    def __init__(self, *args, prefix=(), env=None):
        self.proc = subprocess.Popen([*prefix, str(HARNESS), *args], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env,
                                     text=True, bufsize=1)
        self.lines = queue.Queue()
        self.events = []  # every event printed so far, in order
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(json.loads(line))
        self.lines.put(None)

    def _answer(self):
        while True:
            item = self.lines.get(timeout=120)
            if item is None:
                raise HarnessError("the harness ended")
            if "event" in item or "channel" in item:
                self.events.append(item)
            else:
                return item

    def call(self, command, args=None, body=None, headers=None):
        """The whole answer line: {"ok": ...} or {"error": ...}."""
        request = {"command": command}
        if body is not None:
            request["bodyBase64"] = base64.b64encode(body).decode()
        else:
            request["args"] = args or {}
        if headers is not None:
            request["headers"] = headers
        self.proc.stdin.write(json.dumps(request) + "\n")
        self.proc.stdin.flush()
        return self._answer()

    def ok(self, command, args=None, **kw):
        answer = self.call(command, args, **kw)
        if "ok" not in answer:
            raise HarnessError(f"{command}: {answer}")
        return answer["ok"]

    def diagnostics(self, name=None):
        return [e["payload"] for e in self.events if e.get("event") == "p2p://diagnostic"
                and (name is None or e["payload"]["event"] == name)]

    def named(self, event):
        return [e["payload"] for e in self.events if e.get("event") == event]

    def wait_until(self, done, what):
        """Waits for events (60 s at a time, as the harness does) until `done()` holds."""
        while not done():
            answer = self.call("__wait_event", {"text": "\"event\""})
            if "ok" not in answer:
                raise HarnessError(f"no event for {what}: {answer}")

    def wait_diagnostic(self, name, count=1):
        self.wait_until(lambda: len(self.diagnostics(name)) >= count, name)
        return self.diagnostics(name)

    def wait_named(self, event, count=1):
        self.wait_until(lambda: len(self.named(event)) >= count, event)
        return self.named(event)

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()
