"""The loopback endpoint, the --strip mode and the mcp proxy of the real executable.

The proxy is driven through its standard streams as an agent drives it, against a fake endpoint of
ours (a listener named by cli.json in a temporary home) or against the real application under Xvfb.
"""
import json
import os
import re
import signal
import socket
import subprocess
import threading
import time
import unittest

from tarno_process import EXE, TarnoHome, log_of, wait_for

NOT_SERVING = ("Tarno is not set to serve AI agents, so it was not started. Open Tarno and turn it "
               "on in Settings > MCP.")
TURNED_OFF = "Tarno's MCP server is turned off. Turn it on in Tarno under Settings > MCP."
SILENT = "Tarno was started but did not answer in time. Try again in a moment."


class FakeEndpoint:
    """Answers each request line with `respond(request)` (a dict, or None for no answer at all)
    and records the requests. Writes cli.json into the home it serves."""

    def __init__(self, home, respond):
        self.respond = respond
        self.requests = []
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(64)
        self.port = self.sock.getsockname()[1]
        folder = home.path / ".tarno"
        folder.mkdir(mode=0o700, exist_ok=True)
        (folder / "cli.json").write_text(json.dumps(
            {"protocol": 1, "host": "127.0.0.1", "port": self.port, "token": "t" * 64}))
        self.held = []
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            data = b""
            while not data.endswith(b"\n"):
                chunk = conn.recv(65536)
                if not chunk:
                    break
                data += chunk
            request = json.loads(data)
            self.requests.append(request)
            answer = self.respond(request)
            if answer is None:
                self.held.append(conn)  # never answered
                continue
            conn.sendall(json.dumps(answer).encode() + b"\n")
            conn.close()

    def commands(self):
        return [r["command"] for r in self.requests]

    def close(self):
        self.sock.close()
        for conn in self.held:
            conn.close()


def proxy(home, *args, **env):
    return subprocess.Popen([str(EXE), "mcp", *args], env=home.env(**env), stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            start_new_session=True)


def lines(text):
    return [json.loads(line) for line in text.splitlines()]


class ProxyWithFakeEndpointTest(unittest.TestCase):
    def setUp(self):
        self.home = TarnoHome()

    def tearDown(self):
        self.home.close()

    def test_lines_answers_and_the_closing_message(self):
        def respond(request):
            if request["command"] != "mcp.message":
                return {"ok": True}
            method = request["args"]["message"].get("method") if isinstance(
                request["args"]["message"], dict) else None
            if method == "ping":
                return {"ok": True, "data": {"jsonrpc": "2.0", "id": 1, "result": {}}}
            if method == "fails":
                return {"ok": False, "error": "Tarno is still starting. Try again in a moment."}
            return {"ok": True, "data": None}

        endpoint = FakeEndpoint(self.home, respond)
        p = proxy(self.home, "--agent", "claude")
        out, err = p.communicate(
            '\n  \n[]\n[{"id":1},{"id":2}]\nx\n'
            '{"jsonrpc":"2.0","id":1,"method":"ping"}\r\n'
            '{"jsonrpc":"2.0","method":"notifications/initialized"}\n'
            '{"jsonrpc":"2.0","id":"a","method":"fails"}\n'
            '{"jsonrpc":"2.0","method":"fails"}\n', timeout=60)
        self.assertEqual(p.returncode, 0)
        batch = {"error": {"code": -32600, "message": "batched requests are not supported"},
                 "id": None, "jsonrpc": "2.0"}
        self.assertEqual(out.splitlines()[0], json.dumps(batch, separators=(",", ":")))
        self.assertEqual(lines(out), [
            batch, batch,
            {"error": {"code": -32700, "message": "parse error"}, "id": None, "jsonrpc": "2.0"},
            {"id": 1, "jsonrpc": "2.0", "result": {}},
            {"error": {"code": -32000, "message": "Tarno is still starting. Try again in a moment."},
             "id": "a", "jsonrpc": "2.0"},
        ])
        self.assertEqual(err, "tarno mcp: Tarno is still starting. Try again in a moment.\n" * 2)
        self.assertEqual(endpoint.commands(), ["mcp.message"] * 4 + ["mcp.close"])
        sessions = {r["args"]["session"] for r in endpoint.requests}
        self.assertEqual(len(sessions), 1)
        self.assertRegex(sessions.pop(), r"^[0-9a-f]{32}$")
        first = endpoint.requests[0]
        self.assertEqual(list(first), ["args", "command", "token"])
        self.assertEqual(first["args"]["agent"], "claude")
        self.assertEqual(first["args"]["message"], {"jsonrpc": "2.0", "id": 1, "method": "ping"})
        self.assertEqual(endpoint.requests[-1]["args"], {"session": first["args"]["session"]})
        endpoint.close()

    def test_only_blank_and_malformed_lines_then_the_end(self):
        endpoint = FakeEndpoint(self.home, lambda r: {"ok": True})
        p = proxy(self.home)
        out, err = p.communicate("\n  \n[]\nx\n" + "[" * 1_000_000 + "\n", timeout=60)
        self.assertEqual((p.returncode, err), (0, ""))
        self.assertEqual([l["error"]["code"] for l in lines(out)], [-32600, -32700, -32700])
        self.assertEqual(endpoint.commands(), ["mcp.close"])
        endpoint.close()

    def test_agent_access_switched_off_starts_nothing(self):
        folder = self.home.path / ".tarno"
        folder.mkdir(mode=0o700)
        (folder / "mcp-state.json").write_text('{"serving":false}')
        p = proxy(self.home)
        out, err = p.communicate('{"jsonrpc":"2.0","id":3,"method":"ping"}\n'
                                 '{"jsonrpc":"2.0","method":"note"}\n', timeout=60)
        self.assertEqual(p.returncode, 0)
        self.assertEqual(lines(out), [{"error": {"code": -32000, "message": NOT_SERVING}, "id": 3,
                                       "jsonrpc": "2.0"}])
        self.assertEqual(err, f"tarno mcp: {NOT_SERVING}\n" * 2)
        self.assertFalse((folder / "cli.json").exists())
        self.assertFalse(self.home.instance_socket().parent.exists(), "Tarno was started")

    def test_a_started_tarno_that_never_answers_is_given_up_after_about_45_s(self):
        # The first message finds nobody (a port nobody listens on); the proxy starts Tarno, which
        # without a display ends at once, and polls. Once that start has happened, cli.json names
        # a listener that takes connections and never answers.
        dead = socket.socket()
        dead.bind(("127.0.0.1", 0))
        folder = self.home.path / ".tarno"
        folder.mkdir(mode=0o700)
        (folder / "cli.json").write_text(json.dumps({"port": dead.getsockname()[1], "token": "t"}))
        dead.close()
        began = time.monotonic()
        p = proxy(self.home, DISPLAY=None, WAYLAND_DISPLAY=None)
        p.stdin.write('{"jsonrpc":"2.0","id":9,"method":"ping"}\n')
        p.stdin.flush()
        self.assertTrue(wait_for(self.home.instance_socket().parent.exists, timeout=30),
                        "the proxy never started Tarno")
        endpoint = FakeEndpoint(self.home, lambda r: None)
        out_line = p.stdout.readline()
        waited = time.monotonic() - began
        p.stdin.close()
        err = p.stderr.read()
        p.wait(30)
        p.stdout.close()
        p.stderr.close()
        self.assertEqual(json.loads(out_line),
                         {"error": {"code": -32000, "message": SILENT}, "id": 9, "jsonrpc": "2.0"})
        self.assertTrue(err.startswith(f"tarno mcp: {SILENT}\n"), err)
        self.assertGreaterEqual(waited, 44)
        self.assertIn("status", endpoint.commands())
        self.assertTrue(all(r["args"] is None for r in endpoint.requests if r["command"] == "status"))
        endpoint.close()


def agent_started(home):
    """The pid of the Tarno the proxy started for this home, if any."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                cmdline = f.read().split(b"\0")
            with open(f"/proc/{entry}/environ", "rb") as f:
                environ = f.read().split(b"\0")
        except OSError:
            continue
        if b"--started-by-agent" in cmdline and f"HOME={home.path}".encode() in environ:
            return int(entry)
    return None


def send(home, command, args=None):
    """Sends one request line to the home's Tarno; answers the connection, whose answer is still to
    come."""
    info = json.loads((home.path / ".tarno" / "cli.json").read_text())
    s = socket.create_connection(("127.0.0.1", info["port"]), timeout=60)
    s.sendall(json.dumps({"token": info["token"], "command": command, "args": args}).encode() + b"\n")
    return s


def answer_of(s):
    """The answer line of a connection from send(), or None when it closed without one."""
    with s:
        data = b""
        while not data.endswith(b"\n"):
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    return json.loads(data) if data else None


def call(home, command, args=None):
    return answer_of(send(home, command, args))


class RealApplicationTest(unittest.TestCase):
    def setUp(self):
        if not os.environ.get("DISPLAY"):
            self.skipTest("needs a display (scripts/test starts Xvfb)")
        self.home = TarnoHome()
        self.pids = []

    def tearDown(self):
        for pid in self.pids:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        for pid in self.pids:
            wait_for(lambda: not os.path.exists(f"/proc/{pid}"), timeout=15)
        self.home.close()

    def test_the_endpoint_of_a_running_tarno_and_a_second_launch(self):
        first = self.home.start()
        endpoint_file = self.home.path / ".tarno" / "cli.json"
        self.assertTrue(wait_for(lambda: "application started" in log_of(first), timeout=30),
                        log_of(first))
        text = endpoint_file.read_bytes()
        self.assertRegex(text.decode(), r'\A\{\n  "protocol": 1,\n  "host": "127\.0\.0\.1",\n'
                                        r'  "port": \d+,\n  "token": "[0-9a-f]{64}"\n\}\Z')
        self.assertEqual(oct(endpoint_file.stat().st_mode & 0o777), "0o600")
        status = call(self.home, "status")
        self.assertEqual(status["data"]["running"], True)
        self.assertEqual(status["data"]["dbPath"], str(self.home.path / ".tarno" / "clips.db"))
        self.assertEqual(self.home.run().returncode, 0)
        self.assertEqual(self.home.run("--strip").returncode, 0)
        self.assertEqual(endpoint_file.read_bytes(), text, "a second launch rewrote cli.json")
        self.assertIsNone(first.poll())

    def test_strip_mode_without_a_running_tarno_starts_it(self):
        proc = self.home.start("--strip")
        self.assertTrue(wait_for(lambda: "application started" in log_of(proc), timeout=30),
                        log_of(proc))
        self.assertIsNone(proc.poll())
        self.assertTrue(call(self.home, "status")["ok"])

    def test_the_proxy_starts_tarno_in_a_session_of_its_own(self):
        p = proxy(self.home, "--agent", "cursor")
        self.addCleanup(lambda: p.poll() is None and os.killpg(p.pid, signal.SIGKILL))
        p.stdin.write('{"jsonrpc":"2.0","id":1,"method":"initialize"}\n')
        p.stdin.flush()
        answer = json.loads(p.stdout.readline())
        # The started application's agent host answers; agent access is off in a fresh home.
        self.assertEqual(answer, {"error": {"code": -32001, "message": TURNED_OFF}, "id": 1,
                                  "jsonrpc": "2.0"})
        app = agent_started(self.home)
        self.assertIsNotNone(app)
        self.pids.append(app)
        self.assertNotEqual(os.getsid(app), os.getsid(p.pid))
        self.assertNotEqual(os.getpgid(app), os.getpgid(p.pid))
        agent_pipes = {os.fstat(f.fileno()).st_ino for f in (p.stdin, p.stdout, p.stderr)}
        held = set()
        for fd in os.listdir(f"/proc/{app}/fd"):
            try:
                target = os.readlink(f"/proc/{app}/fd/{fd}")
            except FileNotFoundError:
                continue  # closed since the listing: the running application opens and closes files
            match = re.fullmatch(r"pipe:\[(\d+)\]", target)
            if match:
                held.add(int(match.group(1)))
        self.assertFalse(agent_pipes & held, "the application holds the agent's pipes")
        for fd in (0, 1, 2):
            self.assertEqual(os.readlink(f"/proc/{app}/fd/{fd}"), "/dev/null")
        self.assertEqual(os.readlink(f"/proc/{app}/cwd"), str(EXE.resolve().parent))
        # The agent ending the proxy's whole process group leaves the application running.
        os.killpg(p.pid, signal.SIGKILL)
        p.wait(10)
        for stream in (p.stdin, p.stdout, p.stderr):
            stream.close()
        self.assertTrue(call(self.home, "status")["ok"])
        self.assertTrue(os.path.exists(f"/proc/{app}"))


if __name__ == "__main__":
    unittest.main()
