"""The update check and the support log with the real executable on a private X desktop: a feed
for version 9.9.9 served on loopback and signed with a key made here, the tray's update entry,
Settings › General's update row handing the download page to the desktop's opener, and Support's
"Download app logs" writing the log into the download folder and revealing it through a file
manager on the session bus. The pages' buttons are found and pressed through the accessibility
bus, as a screen reader does, and so are the words of their rows.

Needs a test build (CMake option TARNO_TEST_FETCH_HOOKS), whose updater reads its feed and key
from TARNO_TEST_UPDATE_FEED and TARNO_TEST_UPDATE_KEY and takes plain http on loopback; other
builds skip."""
import http.server
import json
import os
import queue
import shutil
import stat
import subprocess
import threading
import unittest
from pathlib import Path
from urllib.parse import quote

from paste_desktop import SYSTEM_PYTHON, Desktop
from tarno_process import ROOT, TarnoHome, log_of, wait_for
from test_tray import Host

BUILD = Path(os.environ.get("TARNO_BUILD_DIR", ROOT / "build"))
CLIENTS = Path(__file__).resolve().parent / "clients"
SHOTS = ROOT / "build" / "test-artifacts" / "system"
PAGE = "https://downloads.tarno.test/linux/9.9.9"
FEED = json.dumps({"version": "9.9.9", "page": PAGE}).encode()

# A key made for this run signs the feed: (public key, signature), each in base64.
SIGN = """
import base64, sys
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat
key = Ed25519PrivateKey.generate()
public = key.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)
print(base64.b64encode(public).decode())
print(base64.b64encode(key.sign(sys.stdin.buffer.read())).decode())
"""


def fetch_hooks_build():
    cache = BUILD / "CMakeCache.txt"
    return cache.exists() and "TARNO_TEST_FETCH_HOOKS:BOOL=ON" in cache.read_text()


def signed(feed):
    out = subprocess.run([SYSTEM_PYTHON, "-c", SIGN], input=feed, capture_output=True,
                         check=True, timeout=30).stdout.decode().split()
    return out[0], out[1]


class FeedServer(http.server.ThreadingHTTPServer):
    """The feed and its detached signature on 127.0.0.1."""

    def __init__(self, files):
        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                body = files.get(self.path)
                self.send_response(200 if body is not None else 404)
                self.send_header("Content-Length", str(len(body or b"")))
                self.end_headers()
                self.wfile.write(body or b"")

            def log_message(self, *args):
                pass

        super().__init__(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.serve_forever, daemon=True).start()

    def close(self):
        self.shutdown()
        self.server_close()


class FileManager:
    """clients/file_manager.py: `shown` holds the items of each ShowItems call."""

    def __init__(self):
        self.proc = subprocess.Popen([SYSTEM_PYTHON, str(CLIENTS / "file_manager.py")],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        assert self.proc.stdout.readline().strip() == "ready"
        self.shown = queue.Queue()
        threading.Thread(target=lambda: [self.shown.put(json.loads(line))
                                         for line in self.proc.stdout], daemon=True).start()

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(10)
        self.proc.stdout.close()


class UpdatesAndSupportLog(unittest.TestCase):
    def setUp(self):
        if not fetch_hooks_build():
            self.skipTest(f"{BUILD} is not a test build (-DTARNO_TEST_FETCH_HOOKS=ON)")
        if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
            self.skipTest("needs a session bus with a secret service (scripts/test starts one)")
        for tool in ("Xvfb", "openbox", "xdotool", "import"):
            if shutil.which(tool) is None:
                self.skipTest(f"{tool} is missing")
        ready = subprocess.run([SYSTEM_PYTHON, "-c", "import gi; gi.require_version('Atspi', '2.0')"
                                "; import cryptography"], capture_output=True)
        if ready.returncode:
            self.skipTest("the system Python lacks its GObject bindings (python3-gi, Atspi) or "
                          "python3-cryptography")
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)
        self.home = TarnoHome()
        self.addCleanup(self.home.close)

    # ---- helpers ----------------------------------------------------------------------------

    def page(self, proc, op, name):
        out = subprocess.run([SYSTEM_PYTHON, str(CLIENTS / "page_reader.py"), str(proc.pid), op,
                              name], env=self.desktop.env, capture_output=True, text=True,
                             timeout=60)
        self.assertEqual(out.returncode, 0, out.stderr)
        return json.loads(out.stdout)

    def press(self, proc, name):
        self.assertTrue(wait_for(lambda: self.page(proc, "press", name)["pressed"], timeout=60,
                                 step=0.3), (name, log_of(proc)))

    def group_shows(self, proc, button, text):
        """Waits until the settings row holding the button `name` says `text`, as a screen
        reader reads it: the row's name and the line under it."""
        seen = []
        found = wait_for(lambda: seen.append(self.page(proc, "describe", button)) or
                         text in ((seen[-1] or {}).get("description") or ""),
                         timeout=60, step=0.3)
        self.assertTrue(found, (seen[-3:], log_of(proc)))

    def browser(self):
        """A browser the desktop opens https pages with; it writes down what it was given."""
        opened = self.home.path / "opened.txt"
        program = self.home.path / "bin" / "browser"
        program.parent.mkdir()
        program.write_text(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> {opened}\n")
        program.chmod(0o755)
        apps = self.home.path / ".local/share/applications"
        apps.mkdir(parents=True, exist_ok=True)
        (apps / "test-browser.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Test Browser\n"
            f"Exec={program} %u\nMimeType=x-scheme-handler/https;\n")
        config = self.home.path / ".config"
        config.mkdir(exist_ok=True)
        (config / "mimeapps.list").write_text(
            "[Default Applications]\nx-scheme-handler/https=test-browser.desktop\n")
        return opened

    # ---- the test ---------------------------------------------------------------------------

    def test_an_offered_update_and_the_support_log(self):
        public_key, signature = signed(FEED)
        server = FeedServer({"/latest.json": FEED, "/latest.json.sig": signature.encode()})
        self.addCleanup(server.close)
        opened = self.browser()
        # The download folder as xdg-user-dirs names it.
        (self.home.path / ".config/user-dirs.dirs").write_text(
            'XDG_DOWNLOAD_DIR="$HOME/Saved files"\n')
        downloads = self.home.path / "Saved files"
        files = FileManager()
        self.addCleanup(files.close)

        proc = self.home.start(
            DISPLAY=self.desktop.display, XDG_DOWNLOAD_DIR=None, XDG_CURRENT_DESKTOP=None,
            DESKTOP_SESSION=None,
            TARNO_TEST_UPDATE_FEED=f"http://127.0.0.1:{server.server_address[1]}/latest.json",
            TARNO_TEST_UPDATE_KEY=public_key)
        self.assertTrue(wait_for(lambda: "application started" in log_of(proc), timeout=30),
                        log_of(proc))
        host = Host()
        self.addCleanup(host.close)
        items = host.ask(op="registered")["items"]
        self.assertEqual(len(items), 1, log_of(proc))

        # The main window's page checks the feed shortly after start.
        label = "Update 9.9.9 Available - Download Now"
        entry = lambda: next((e for e in host.ask(op="menu", service=items[0])["entries"]
                              if e["label"] == label), None)
        self.assertTrue(wait_for(entry, timeout=60, step=0.3), log_of(proc))
        host.ask(op="click", service=items[0], id=entry()["id"])
        self.group_shows(proc, "Open download page", "Version 9.9.9 is available")
        window = self.desktop.run("xdotool", "search", "--onlyvisible", "--pid", str(proc.pid),
                                  "--name", "^Tarno$").stdout.split()
        SHOTS.mkdir(parents=True, exist_ok=True)
        subprocess.run(["import", "-window", window[0], str(SHOTS / "update-available.png")],
                       env=self.desktop.env, capture_output=True, timeout=20)

        self.press(proc, "Open download page")
        self.assertTrue(wait_for(lambda: opened.exists() and opened.read_text() == PAGE + "\n",
                                 timeout=30), log_of(proc))
        # The row still offers the version: Tarno does not replace itself here.
        self.group_shows(proc, "Open download page", "Version 9.9.9 is available")

        self.press(proc, "Support")
        self.press(proc, "Download…")
        try:
            shown = files.shown.get(timeout=60)
        except queue.Empty:
            self.fail(("the log was not revealed", log_of(proc)))
        logs = list(downloads.glob("tarno-support-logs-*.log"))
        self.assertEqual(len(logs), 1, list(downloads.iterdir()))
        self.assertRegex(logs[0].name,
                         r"^tarno-support-logs-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z\.log$")
        self.assertEqual(stat.S_IMODE(logs[0].stat().st_mode), 0o600)
        self.assertEqual(shown, ["file://" + quote(str(logs[0]))])
        self.group_shows(proc, "Download…", "Saved and revealed app logs")
        subprocess.run(["import", "-window", window[0], str(SHOTS / "support-log-saved.png")],
                       env=self.desktop.env, capture_output=True, timeout=20)
        self.assertTrue(logs[0].read_text().startswith("Tarno support log\n"))


if __name__ == "__main__":
    unittest.main()
