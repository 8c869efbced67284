"""The loopback command endpoint seen from plain sockets, as any local program would use it.

Runs the endpoint host (real database, fake windows) in a temporary home. Usage:
    cli_endpoint_test.py <path to cli_endpoint_host>
"""
import json
import os
import re
import select
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

HOST = None
REFUSAL = b'{"error":"too many concurrent CLI connections","ok":false}\n'
LIMIT = 16 * 1024 * 1024 + 1
# Counts for ever; only an interruption ends it.
ENDLESS = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c"
OVER_LIMIT = {"error": "The statement ran longer than its limit of 2 s and was stopped.", "ok": False}


def sorted_everywhere(value):
    if isinstance(value, list):
        return all(sorted_everywhere(v) for v in value)
    if isinstance(value, dict):
        return list(value) == sorted(value) and all(sorted_everywhere(v) for v in value.values())
    return True


class Endpoint:
    """One run of the host in `home`; its printed lines are collected on a thread."""

    def __init__(self, home, *args):
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, ".local/share"),
                   XDG_CACHE_HOME=os.path.join(home, ".cache"))
        self.proc = subprocess.Popen([HOST, *args], env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        self.lines = []
        self.cond = threading.Condition()
        first = json.loads(self.proc.stdout.readline())
        self.port, self.token = first["port"], first["token"]
        threading.Thread(target=self._collect, daemon=True).start()

    def _collect(self):
        for line in self.proc.stdout:
            with self.cond:
                self.lines.append(json.loads(line))
                self.cond.notify_all()

    def wait_line(self, predicate, timeout=30):
        with self.cond:
            self.cond.wait_for(lambda: any(predicate(l) for l in self.lines), timeout)
            return [l for l in self.lines if predicate(l)]

    def tell(self, text):
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(60)

    def connect(self):
        s = socket.create_connection(("127.0.0.1", self.port), timeout=60)
        return s

    def raw(self, data):
        """Sends bytes, answers every byte the endpoint wrote before closing."""
        with self.connect() as s:
            s.sendall(data)
            s.shutdown(socket.SHUT_WR)
            return read_all(s)

    def line(self, command, args=..., token=None):
        request = {"token": self.token if token is None else token, "command": command}
        if args is not ...:
            request["args"] = args
        return json.dumps(request).encode() + b"\n"

    def call(self, command, args=..., token=None):
        return self.raw(self.line(command, args, token))

    def resident_bytes(self):
        with open(f"/proc/{self.proc.pid}/status") as status:
            for row in status:
                if row.startswith("VmRSS:"):
                    return int(row.split()[1]) * 1024
        raise AssertionError("no VmRSS")


def read_all(s):
    chunks = []
    while True:
        try:
            chunk = s.recv(65536)
        except ConnectionResetError:
            break
        if not chunk:
            break
        chunks.append(chunk)
    return b"".join(chunks)


class EndpointTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home_dir = tempfile.TemporaryDirectory(prefix="tarno-cli-")
        cls.home = cls.home_dir.name
        cls.ep = Endpoint(cls.home, "--strip")

    @classmethod
    def tearDownClass(cls):
        cls.ep.close()
        cls.home_dir.cleanup()

    def answer(self, *args, **kwargs):
        raw = self.ep.call(*args, **kwargs)
        self.assertTrue(raw.endswith(b"\n") and raw.count(b"\n") == 1, raw[:200])
        value = json.loads(raw)
        # Compact, keys ascending at every depth.
        self.assertEqual(raw[:-1].decode(), json.dumps(value, separators=(",", ":"), sort_keys=True,
                                                      ensure_ascii=False))
        self.assertTrue(sorted_everywhere(value))
        return value

    def test_endpoint_file_is_exact_and_private(self):
        folder = os.path.join(self.home, ".tarno")
        text = open(os.path.join(folder, "cli.json"), "rb").read()
        self.assertEqual(text, b'{\n  "protocol": 1,\n  "host": "127.0.0.1",\n  "port": %d,\n'
                               b'  "token": "%s"\n}' % (self.ep.port, self.ep.token.encode()))
        self.assertRegex(self.ep.token, r"^[0-9a-f]{64}$")
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(folder, "cli.json")).st_mode), 0o600)
        self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o700)

    def test_commands_answer_in_sorted_compact_lines(self):
        status = self.answer("status")
        self.assertEqual(status["ok"], True)
        self.assertEqual(status["data"]["running"], True)
        self.assertEqual(status["data"]["dbPath"], os.path.join(self.home, ".tarno", "clips.db"))
        self.assertEqual(self.answer("status", None), status)
        self.assertEqual(self.answer("db.path")["data"]["path"], status["data"]["dbPath"])
        self.assertEqual(self.answer("STATUS"), {"error": "unsupported command", "ok": False})
        self.assertEqual(self.answer("mcp.message", {"session": "s", "agent": "a", "message": {}}),
                         {"error": "unsupported command", "ok": False})
        self.assertEqual(self.answer("keys.group"), {"error": "group key is not available", "ok": False})
        self.ep.tell('set-group-key {"z":1,"a":{"y":2,"b":3}}')
        self.ep.wait_line(lambda l: "done" in l)
        self.assertEqual(self.answer("keys.group"), {"data": {"a": {"b": 3, "y": 2}, "z": 1}, "ok": True})
        self.assertEqual(self.answer("strip.toggle", {}), {"data": None, "ok": True})
        self.assertTrue(self.ep.wait_line(lambda l: l.get("toggled")))
        paused = self.answer("capture.pause", {"minutes": 15})["data"]
        self.assertEqual((paused["paused"], paused["pausedForMinutes"]), (True, 15))
        self.assertEqual(self.answer("capture.resume")["data"]["paused"], False)

    def test_a_write_announces_a_reset(self):
        answer = self.answer("database.execute",
                             {"sql": "DELETE FROM clips WHERE id = $1", "params": ["none"]})
        self.assertEqual(answer["data"]["rowsAffected"], 0, answer)
        revision = answer["data"]["revision"]
        events = self.ep.wait_line(lambda l: l.get("event") == "tarno://library-change"
                                   and l["payload"]["revision"] == revision)
        self.assertEqual(events[0]["payload"], {"ids": [], "operation": "reset", "origin": "cli",
                                                "revision": revision, "scope": "clips"})
        rows = self.answer("database.select", ["SELECT count(*) AS n FROM clips WHERE id = $1", ["none"]])
        self.assertEqual(rows["data"], {"columns": ["n"], "rows": [[0]]})

    def test_lines_are_checked_for_size_then_shape_then_token(self):
        request = b'{"token":"%s","command":"status","pad":"' % self.ep.token.encode()
        tail = b'"}\n'
        exact = request + b"x" * (LIMIT - 1 - len(request) - len(tail)) + tail
        self.assertEqual(len(exact), 16 * 1024 * 1024)
        self.assertTrue(json.loads(self.ep.raw(exact))["ok"])
        over = request + b"x" * (LIMIT - len(request) - len(tail)) + tail
        self.assertEqual(len(over), LIMIT)
        self.assertEqual(self.ep.raw(over), b'{"error":"request too large","ok":false}\n')
        self.assertEqual(self.ep.raw(b"x" * LIMIT), b'{"error":"request too large","ok":false}\n')

        good = json.dumps({"token": self.ep.token, "command": "status"}).encode()
        self.assertTrue(json.loads(self.ep.raw(good + b"\r\n"))["ok"])
        self.assertTrue(json.loads(self.ep.raw(good))["ok"])  # the stream's end ends the line
        token = self.ep.token
        for wrong in (token[:63], token + "0", token[:63] + ("0" if token[63] != "0" else "1")):
            self.assertEqual(self.ep.call("status", token=wrong),
                             b'{"error":"unauthorized","ok":false}\n')
        for line in (b'{"token":"wrong"}\n', b'{"token":"%s"}\n' % token.encode(), b"{nope\n",
                     b'{"token":"%s","command":"status","token":"%s"}\n' % ((token.encode(),) * 2)):
            answer = json.loads(self.ep.raw(line))
            self.assertFalse(answer["ok"])
            self.assertTrue(answer["error"].startswith("invalid request: "), answer)
        # Nesting deep enough to exhaust a recursive parser is refused, and the endpoint lives on.
        deep = b'{"token":"%s","command":"status","args":%s%s}\n' % (
            token.encode(), b"[" * 5_000_000, b"]" * 5_000_000)
        self.assertEqual(self.ep.raw(deep),
                         b'{"error":"invalid request: recursion limit exceeded","ok":false}\n')
        self.assertTrue(json.loads(self.ep.raw(good + b"\n"))["ok"])
        # Bytes that are not UTF-8: closed without an answer. Nothing at all is no request.
        self.assertEqual(self.ep.raw(b'{"token":"\xff"}\n'), b"")
        self.assertTrue(json.loads(self.ep.raw(b""))["error"].startswith("invalid request: "))

    def test_the_33rd_connection_is_refused_and_slots_come_back(self):
        silent = [self.ep.connect() for _ in range(32)]
        try:
            # Each of the 32 has its thread: the endpoint is waiting for their lines. A connection
            # that has not been served yet reads the refusal without sending anything.
            extra = self.ep.connect()
            refused = read_all(extra)
            extra.close()
            self.assertEqual(refused, REFUSAL)
            # The read limit ends the silent ones without an answer.
            for s in silent:
                self.assertEqual(read_all(s), b"")
        finally:
            for s in silent:
                s.close()
        # Slots are released as their threads end; a new connection is served again.
        deadline = time.monotonic() + 30
        while True:
            answer = self.ep.call("status")
            if answer != REFUSAL or time.monotonic() > deadline:
                break
            time.sleep(0.05)
        self.assertTrue(json.loads(answer)["ok"], answer)

    def test_an_endless_statement_ends_at_its_limit_while_others_are_served(self):
        for command, sql in (("database.select", f"SELECT ({ENDLESS})"),
                             ("database.execute", f"DELETE FROM clips WHERE id = ({ENDLESS})")):
            with self.subTest(command=command), self.ep.connect() as endless:
                endless.sendall(self.ep.line(command, {"sql": sql}))
                # Meanwhile a read and a write, each queued behind it on its worker or beside it.
                self.assertEqual(self.answer("database.select", ["SELECT count(*) FROM clips"])["ok"],
                                 True)
                self.assertEqual(self.answer("database.execute",
                                             ["DELETE FROM clips WHERE id = 'none'"])["ok"], True)
                self.assertEqual(json.loads(read_all(endless)), OVER_LIMIT)

    def test_clients_dripping_their_lines_are_cut_and_leave_room(self):
        def drip(s):
            """Sends a byte every half second, never a line feed; true once the endpoint closes
            the connection, false when it still takes bytes after a minute."""
            end = time.monotonic() + 60
            try:
                while time.monotonic() < end:
                    s.sendall(b"{")
                    if select.select([s], [], [], 0.5)[0]:
                        return s.recv(1) == b""
            except OSError:  # reset by the endpoint
                return True
            return False

        drippers = [self.ep.connect() for _ in range(32)]
        try:
            with ThreadPoolExecutor(len(drippers)) as pool:
                cut = list(pool.map(drip, drippers))
        finally:
            for s in drippers:
                s.close()
        self.assertEqual(cut, [True] * 32)
        # The slots went back before the connections closed.
        self.assertEqual(self.answer("status")["ok"], True)

    def test_memory_taken_by_large_lines_goes_back_to_the_system(self):
        self.answer("status")
        before = self.ep.resident_bytes()
        head = b'{"token":"%s","command":"status","args":"' % self.ep.token.encode()
        large = head + b"x" * (16 * 1024 * 1024 - len(head) - 3) + b'"}\n'
        lines = [large, b"x" * LIMIT] * 4
        # The first round of 8 at once moves the allocator's own thresholds; the second would stay.
        for _ in range(2):
            with ThreadPoolExecutor(len(lines)) as pool:
                answers = list(pool.map(self.ep.raw, lines))
            self.assertEqual([json.loads(a)["ok"] for a in answers], [True, False] * 4)
        if "ASAN_OPTIONS" in os.environ:
            # AddressSanitizer's allocator keeps freed blocks in its quarantine, out of the reach of
            # what the endpoint hands back.
            self.skipTest("freed memory is held by the sanitizer's allocator")
        grown = self.ep.resident_bytes() - before
        self.assertLess(grown, 32 * 1024 * 1024, f"{grown / 2**20:.0f} MiB kept")


class RestartTest(unittest.TestCase):
    def test_every_start_rewrites_the_file_private(self):
        with tempfile.TemporaryDirectory(prefix="tarno-cli-") as home:
            folder = os.path.join(home, ".tarno")
            os.mkdir(folder, 0o700)
            path = os.path.join(folder, "cli.json")
            with open(path, "w") as f:
                f.write("an older run's file that is longer than the new one " * 20)
            os.chmod(path, 0o644)
            first = Endpoint(home)
            first_text = open(path, "rb").read()
            self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
            self.assertEqual(json.loads(first_text)["port"], first.port)
            first.close()
            self.assertEqual(open(path, "rb").read(), first_text)  # never deleted
            second = Endpoint(home)
            try:
                self.assertNotEqual(second.token, first.token)
                self.assertEqual(json.loads(open(path, "rb").read())["token"], second.token)
                self.assertTrue(json.loads(second.call("status"))["ok"])
                self.assertEqual(second.call("status", token=first.token),
                                 b'{"error":"unauthorized","ok":false}\n')
            finally:
                second.close()


if __name__ == "__main__":
    HOST = sys.argv.pop(1)
    unittest.main(verbosity=2)
