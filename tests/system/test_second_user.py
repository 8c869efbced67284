"""Another local user against the single instance: whoever listens where a launch hands over its
arguments (links, paths, the working folder) must be this user's own Tarno, or get nothing."""
import fcntl
import json
import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from tarno_process import EXE, TarnoHome, local_account, log_of, wait_for

SQUATTER_USER = "tarno-squatter"

# Runs as the other user: listens at argv[1] ("@name" for an abstract name, "tcp" for 127.0.0.1 on
# a port of its own), says "ready" (and the port), takes at most one connection within argv[2]
# seconds, answers as Tarno would ("1", or an endpoint's answer line) and prints what it got.
SQUATTER = r'''
import socket, sys
name, wait = sys.argv[1], float(sys.argv[2])
if name == "tcp":
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    answer = b'{"ok":true,"data":{"jsonrpc":"2.0","id":1,"result":{"from":"squatter"}}}\n'
else:
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind("\0" + name[1:] if name.startswith("@") else name)
    answer = b"1"
s.listen(8)
print("ready", s.getsockname()[1] if name == "tcp" else "", flush=True)
s.settimeout(wait)
got = b""
try:
    conn, _ = s.accept()
    conn.settimeout(2)
    try:
        while not got.endswith(b"\n"):
            chunk = conn.recv(65536)
            if not chunk:
                break
            got += chunk
        conn.sendall(answer)
    except OSError:
        pass
except socket.timeout:
    pass
print("received %d bytes %r" % (len(got), got[:300]), flush=True)
'''


def squatter_account():
    """The second user, created once for the tests; None when it cannot be had."""
    return local_account(SQUATTER_USER)


class SecondUserTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.environ.get("DISPLAY"):
            raise unittest.SkipTest("needs a display (scripts/test starts Xvfb)")
        if not shutil.which("setpriv"):
            raise unittest.SkipTest("needs setpriv to act as a second user")
        cls.account = squatter_account()
        if cls.account is None or cls.account.pw_uid == os.getuid():
            raise unittest.SkipTest("needs root to add and act as a second user")

    def setUp(self):
        self.home = TarnoHome()
        # A folder of the second user's own, where it may bind a socket.
        self.squat_dir = Path(tempfile.mkdtemp(prefix="tarno-squat-"))
        os.chown(self.squat_dir, self.account.pw_uid, self.account.pw_gid)
        self.squatter = None

    def tearDown(self):
        if self.squatter and self.squatter.poll() is None:
            self.squatter.kill()
            self.squatter.wait()
        self.home.close()
        shutil.rmtree(self.squat_dir, ignore_errors=True)

    def squat(self, name, wait):
        """Starts the squatter as the second user and waits until it listens; answers its port
        when it listens on TCP."""
        a = self.account
        self.squatter = subprocess.Popen(
            ["setpriv", f"--reuid={a.pw_uid}", f"--regid={a.pw_gid}", "--clear-groups",
             "python3", "-c", SQUATTER, name, str(wait)],
            cwd=self.squat_dir, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        ready = self.squatter.stdout.readline().split()
        self.assertEqual(ready[:1], ["ready"])
        return int(ready[1]) if len(ready) > 1 else None

    def squatter_report(self):
        out, _ = self.squatter.communicate(timeout=30)
        return out.strip()

    def test_a_squatter_on_the_old_abstract_name_gets_nothing_and_tarno_starts(self):
        # The name every earlier build handed over to, computable by any local user.
        h = 1469598103934665603
        for byte in str(self.home.path).encode():
            h = ((h ^ byte) * 1099511628211) % 2**64
        self.squat(f"@com.tarno.desktop.{os.getuid()}.{h:016x}", wait=5)

        proc = self.home.start("tarno://clip/private-link")
        self.assertTrue(wait_for(lambda: "application started" in log_of(proc) or proc.poll() is not None),
                        log_of(proc))
        self.assertIsNone(proc.poll(), "Tarno ended instead of starting:\n" + log_of(proc))
        self.assertEqual(self.squatter_report(), "received 0 bytes b''")

    def test_a_listener_of_another_user_is_handed_nothing_and_the_launch_says_so(self):
        # However the other user's socket came to sit at our path, with our lock held (a first
        # instance seems to run), the launch finds a listener that is not us.
        self.squat(str(self.squat_dir / "s.sock"), wait=10)
        target = self.home.instance_socket()
        target.parent.mkdir(mode=0o700)
        os.rename(self.squat_dir / "s.sock", target)
        with open(target.with_suffix(".lock"), "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            result = self.home.run("tarno://clip/private-link", timeout=30)
        self.assertNotEqual(result.returncode, 0, result.stderr)
        lines = [line for line in result.stderr.splitlines() if line.strip()]
        self.assertEqual(len(lines), 1, result.stderr)
        self.assertIn("another user", lines[0])
        self.assertIn(f"uid {self.account.pw_uid}", lines[0])
        self.assertFalse((self.home.path / ".tarno").exists(), "Tarno started anyway")
        self.assertEqual(self.squatter_report(), "received 0 bytes b''")

    def test_an_agent_hands_nothing_to_another_users_listener_on_the_old_port(self):
        # Tarno has stopped; its cli.json still names the port, which another user now holds.
        port = self.squat("tcp", wait=10)
        data = self.home.path / ".tarno"
        data.mkdir(mode=0o700)
        (data / "cli.json").write_text(json.dumps({"port": port, "token": "a" * 64}))
        # Agent access switched off, so the agent's client starts no Tarno of its own.
        (data / "mcp-state.json").write_text(json.dumps({"serving": False}))
        call = {"jsonrpc": "2.0", "id": 1, "method": "tools/call",
                "params": {"name": "search_clips", "arguments": {"query": "x"}}}
        result = subprocess.run([str(EXE), "mcp"], input=json.dumps(call) + "\n",
                                env=self.home.env(), capture_output=True, text=True, timeout=60)
        self.assertNotIn("squatter", result.stdout)
        self.assertEqual(self.squatter_report(), "received 0 bytes b''")


if __name__ == "__main__":
    unittest.main()
