"""Backups with the real executable on a private X desktop, driven through Settings › Backup as a
screen reader does (the accessibility bus): a library of texts, a picture, a file, a collection and
a saved search goes to a fake cloud drive and comes back on a second computer; the same library
exported to the download folder comes back through the file import. The second computer is a
fresh home whose keyring starts empty, so it makes a group key of its own and opens the first
one's backups only with its recovery key.

The fake drive and OAuth provider is tests/fakes/drive_provider.py on 127.0.0.1. Needs a test build
(CMake option TARNO_TEST_FETCH_HOOKS), whose core reads TARNO_TEST_DRIVE_* at start, hands them to
the pages and lets them reach those addresses; other builds skip."""
import hashlib
import http.client
import json
import os
import shutil
import subprocess
import sys
import threading
import unittest
import uuid
from pathlib import Path
from urllib.parse import parse_qs, urlsplit

from library_probe import PROBE, Library, copy_to_clipboard, png, quoted
from paste_desktop import SYSTEM_PYTHON, Desktop
from tarno_process import ROOT, TarnoHome, wait_for
from tarno_process import log_of as whole_log

BUILD = Path(os.environ.get("TARNO_BUILD_DIR", ROOT / "build"))
CLIENTS = Path(__file__).resolve().parent / "clients"
SHOTS = ROOT / "build" / "test-artifacts" / "system"
PROVIDER = ROOT / "tests" / "fakes" / "drive_provider.py"
TEXTS = [f"backup text {n} {uuid.uuid4()}" for n in range(3)]
TEXTS.append(f"naïve ✓ 東京 {uuid.uuid4()}")
COLLECTION = {"id": f"collection-{uuid.uuid4()}", "name": "Receipts"}
SEARCH = {"id": f"search-{uuid.uuid4()}", "name": "Invoices", "query": "invoice",
          "filters": {"date": "any", "sensitive": "any", "device": "", "app": "",
                      "expiring": False, "unsynced": False},
          "createdAt": "2026-03-07T09:05:41.000Z"}


def log_of(proc):
    """The end of the process's log, enough to tell what it did last."""
    return whole_log(proc)[-4000:]


def fetch_hooks_build():
    cache = BUILD / "CMakeCache.txt"
    return cache.exists() and "TARNO_TEST_FETCH_HOOKS:BOOL=ON" in cache.read_text()


def sha256(data):
    return hashlib.sha256(data if isinstance(data, bytes) else data.encode()).hexdigest()


class Provider:
    """The fake drive and OAuth provider on a port of its own."""

    def __init__(self):
        self.proc = subprocess.Popen([sys.executable, str(PROVIDER)], stdout=subprocess.PIPE,
                                     text=True)
        line = self.proc.stdout.readline().split()
        assert line[:1] == ["port"], line
        self.port = int(line[1])
        self.base = f"http://127.0.0.1:{self.port}"
        threading.Thread(target=self.proc.stdout.read, daemon=True).start()

    def env(self):
        return {"TARNO_TEST_DRIVE_API_URL": self.base,
                "TARNO_TEST_DRIVE_CONSENT_URL": self.base + "/o/oauth2/v2/auth",
                "TARNO_TEST_DRIVE_TOKEN_URL": self.base + "/token",
                "TARNO_TEST_DRIVE_REVOKE_URL": self.base + "/revoke",
                "TARNO_TEST_DRIVE_CLIENT_ID": "tarno-tests.apps",
                "TARNO_TEST_DRIVE_CLIENT_SECRET": "not-a-secret"}

    def requests(self):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        connection.request("GET", "/__log")
        entries = json.loads(connection.getresponse().read())
        connection.close()
        return entries

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)
        self.proc.stdout.close()


def get(url):
    """One GET without following a redirect: (status, Location, body)."""
    parts = urlsplit(url)
    connection = http.client.HTTPConnection(parts.hostname, parts.port, timeout=30)
    connection.request("GET", parts.path + ("?" + parts.query if parts.query else ""))
    response = connection.getresponse()
    answer = (response.status, response.getheader("Location"), response.read())
    connection.close()
    return answer


def keyring_holds_tarno():
    out = subprocess.run(["secret-tool", "search", "--all", "service", "tarno"],
                         capture_output=True, text=True, timeout=10)
    return bool(out.stdout.strip() or out.stderr.strip())


def clear_keyring():
    """Forgets every entry Tarno keeps in the session's keyring: the next home starts as a new
    computer would."""
    subprocess.run(["secret-tool", "clear", "service", "tarno"], capture_output=True, timeout=10)


class BackupsOnTwoComputers(unittest.TestCase):
    def setUp(self):
        if not fetch_hooks_build():
            self.skipTest(f"{BUILD} is not a test build (-DTARNO_TEST_FETCH_HOOKS=ON)")
        if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
            self.skipTest("needs a session bus with a secret service (scripts/test starts one)")
        if not PROBE.exists():
            self.skipTest(f"{PROBE} is missing: build the native core first")
        for tool in ("Xvfb", "openbox", "xdotool", "xclip", "xdg-open", "secret-tool"):
            if shutil.which(tool) is None:
                self.skipTest(f"{tool} is missing")
        ready = subprocess.run(
            [SYSTEM_PYTHON, "-c", "import gi; gi.require_version('Atspi', '2.0')"],
            capture_output=True)
        if ready.returncode:
            self.skipTest("the system Python lacks its GObject bindings (python3-gi, Atspi)")
        # The test empties the keyring between its two computers: only one of the tests' own.
        if keyring_holds_tarno():
            self.skipTest("the session's keyring holds Tarno entries this test did not make "
                          "(run it through run_modules.py, which gives it a keyring of its own)")
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)
        self.provider = Provider()
        self.addCleanup(self.provider.close)
        self.copiers = []
        self.addCleanup(lambda: [c.terminate() or c.wait(5) for c in self.copiers
                                 if c.poll() is None])
        self.addCleanup(clear_keyring)

    # ---- helpers ----------------------------------------------------------------------------

    def new_home(self):
        home = TarnoHome()
        self.addCleanup(home.close)
        home.opened = self.browser(home)
        (home.path / ".config/user-dirs.dirs").write_text('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
        return home

    def browser(self, home):
        """A browser the desktop opens http pages with; it writes down what it was given."""
        opened = home.path / "opened.txt"
        program = home.path / "bin" / "browser"
        program.parent.mkdir()
        program.write_text(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> {opened}\n")
        program.chmod(0o755)
        apps = home.path / ".local/share/applications"
        apps.mkdir(parents=True, exist_ok=True)
        (apps / "test-browser.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Test Browser\n"
            f"Exec={program} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
        config = home.path / ".config"
        config.mkdir(exist_ok=True)
        (config / "mimeapps.list").write_text(
            "[Default Applications]\nx-scheme-handler/http=test-browser.desktop\n"
            "x-scheme-handler/https=test-browser.desktop\n")
        return opened

    def start(self, home):
        proc = home.start(DISPLAY=self.desktop.display, XDG_DOWNLOAD_DIR=None,
                          XDG_CURRENT_DESKTOP=None, DESKTOP_SESSION=None, **self.provider.env())
        self.assertTrue(wait_for(lambda: "application started" in log_of(proc), timeout=30),
                        log_of(proc))
        return proc

    def stop(self, proc):
        proc.terminate()
        self.assertEqual(proc.wait(30), 0, log_of(proc))

    def rows(self, library, sql):
        try:
            return library.rows(sql)
        except AssertionError:
            return None  # the application is still making its library

    def page(self, proc, op, name):
        out = subprocess.run([SYSTEM_PYTHON, str(CLIENTS / "page_reader.py"), str(proc.pid), op,
                              name], env=self.desktop.env, capture_output=True, text=True,
                             timeout=60)
        self.assertEqual(out.returncode, 0, (out.stderr[-1500:], proc.poll(), log_of(proc)))
        return json.loads(out.stdout)

    def shot(self, name):
        """The screen as it is, among the test artifacts."""
        SHOTS.mkdir(parents=True, exist_ok=True)
        subprocess.run(["import", "-window", "root", str(SHOTS / f"{name}.png")],
                       env=self.desktop.env, capture_output=True, timeout=20)

    def press(self, proc, name, op="press"):
        pressed = wait_for(lambda: self.page(proc, op, name)["pressed"], timeout=60, step=0.3)
        if not pressed:
            self.shot("backups-not-pressed")
        self.assertTrue(pressed, (name, log_of(proc)))

    def shows(self, proc, text, timeout=120):
        # The tab's result lines sit under its rows, often scrolled out of view.
        shown = wait_for(lambda: self.page(proc, "holds", text)["shown"], timeout=timeout,
                         step=0.5)
        if not shown:
            self.shot("backups-not-shown")
        self.assertTrue(shown, (text, log_of(proc)))

    def backup_tab(self, home, proc):
        """Summons the main window with a second start, then opens Settings › Backup."""
        second = home.start(DISPLAY=self.desktop.display)
        self.assertEqual(second.wait(30), 0, log_of(second))
        visible = lambda: self.desktop.run("xdotool", "search", "--onlyvisible", "--pid",
                                           str(proc.pid), "--name", "^Tarno$").stdout.split()
        windows = wait_for(visible, timeout=30)
        self.assertTrue(windows, log_of(proc))
        self.press(proc, "Settings")
        self.press(proc, "Backup")
        self.shows(proc, "Recovery key")

    def play_browser(self, home, proc, seen):
        """Waits for the consent address the opener was given, asks the provider for it and
        follows its redirect to the loopback listener, as a browser does."""
        lines = lambda: (home.opened.read_text().split() if home.opened.exists() else [])
        self.assertTrue(wait_for(lambda: len(lines()) > seen, timeout=60), log_of(proc))
        consent = lines()[seen]
        self.assertTrue(consent.startswith(self.provider.base + "/o/oauth2/v2/auth?"), consent)
        status, location, _ = get(consent)
        self.assertEqual(status, 302)
        query = parse_qs(urlsplit(location).query)
        self.assertEqual(set(query), {"state", "code", "scope"})
        status, _, body = get(location)
        self.assertEqual(status, 200, body)

    def seed_library(self, home, proc, library):
        """Texts, a PNG and a file copied as another application does; answers {id: plaintext
        SHA-256}."""
        for text in TEXTS:
            self.copiers.append(self.desktop.copy(text))
            self.assertTrue(wait_for(lambda: self.rows(
                library, f"SELECT id FROM clips WHERE content = {quoted(text)}"),
                timeout=60, step=0.2), log_of(proc))
        picture = png(40, 24, seed=11)
        copy_to_clipboard(picture, "image/png", env=self.desktop.env)
        self.assertTrue(wait_for(lambda: self.rows(
            library, "SELECT id FROM clips WHERE type = 'image'"), timeout=60, step=0.2),
            log_of(proc))
        document = home.path / "Documents" / "Quarterly report.txt"
        document.parent.mkdir(exist_ok=True)
        document.write_text("the report's own words\n")
        copy_to_clipboard((document.as_uri() + "\r\n").encode(), "text/uri-list",
                          env=self.desktop.env)
        self.assertTrue(wait_for(lambda: self.rows(
            library, "SELECT id FROM clips WHERE type = 'file'"), timeout=60, step=0.2),
            log_of(proc))
        return self.contents(library, picture_sha=sha256(picture))

    def contents(self, library, picture_sha=None, ids=None):
        """{clip id: SHA-256 of its plaintext}: a text's or a file's content, a picture's opened
        blob; of the clips `ids` names when given."""
        found = {}
        for clip_id, kind, content, blob in library.rows(
                "SELECT id, type, content, blob FROM clips WHERE deleted_at IS NULL"):
            if ids is not None and clip_id not in ids:
                continue
            if kind == "image":
                opened = library.open_blob(json.loads(blob))
                self.assertTrue(opened["opens"], blob)
                found[clip_id] = opened["sha256"]
                if picture_sha:
                    self.assertEqual(opened["sha256"], picture_sha)
            else:
                found[clip_id] = sha256(content)
        return found

    def first_computer(self, set_up):
        """Starts the first home, turns off the password asked before a recovery key shows (the
        test has no one to type it) and fills its library; answers (home, proc, library,
        contents)."""
        home = self.new_home()
        library = Library(home)
        proc = self.start(home)
        self.assertTrue(wait_for(lambda: self.rows(
            library, "SELECT value FROM kv WHERE key = 'settings'"), timeout=60), log_of(proc))
        self.stop(proc)
        settings = json.loads(library.rows("SELECT value FROM kv WHERE key = 'settings'")[0][0])
        settings["windowsIntegration"] = {**settings.get("windowsIntegration", {}),
                                          "requireHello": False}
        # File lists are captured only when turned on. A saved search and a collection go with
        # the clips.
        settings["captureFiles"] = True
        settings["savedSearches"] = [SEARCH]
        library.execute(
            f"UPDATE kv SET value = {quoted(json.dumps(settings))} WHERE key = 'settings'")
        clock = json.dumps({"counter": 1, "deviceId": "first-computer"})
        library.execute(
            'INSERT INTO collections (id, name, icon, color, "order", updated_at, clock) VALUES '
            f"({quoted(COLLECTION['id'])}, {quoted(COLLECTION['name'])}, '🧾', '#3b82f6', 0, "
            f"'2026-03-07T09:05:41.000Z', {quoted(clock)})")
        proc = self.start(home)
        contents = self.seed_library(home, proc, library)
        self.assertEqual(len(contents), len(TEXTS) + 2)
        self.backup_tab(home, proc)
        set_up(home, proc)
        return home, proc, library, contents

    def recovery_key(self, proc):
        self.press(proc, "Show")
        self.shows(proc, "TARNO-RK1-")
        self.press(proc, "Copy")
        key = wait_for(lambda: self.desktop.clipboard_text().startswith("TARNO-RK1-")
                       and self.desktop.clipboard_text(), timeout=30)
        self.assertTrue(key, log_of(proc))
        self.press(proc, "Done")
        return key

    def second_computer(self, key):
        """A fresh home on an empty keyring that takes the first computer's recovery key."""
        clear_keyring()
        home = self.new_home()
        library = Library(home)
        proc = self.start(home)
        self.backup_tab(home, proc)
        self.press(proc, "Enter key")
        # The dialog puts the keyboard in its one field as it opens.
        self.shows(proc, "Paste the key you saved")
        # Pasted from where it was saved, as the dialog asks.
        self.copiers.append(self.desktop.copy(key))
        self.assertTrue(wait_for(lambda: self.desktop.clipboard_text() == key, timeout=30))
        self.desktop.run("xdotool", "key", "ctrl+v")
        self.press(proc, "Use this key")
        self.shows(proc, "Recovery key added.")
        return home, proc, library

    def assert_restored(self, proc, library, contents):
        ids = lambda: {row[0] for row in self.rows(library, "SELECT id FROM clips") or []}
        self.assertTrue(wait_for(lambda: set(contents) <= ids(), timeout=60), log_of(proc))
        self.assertEqual(self.contents(library, ids=set(contents)), contents)
        self.assertEqual(library.rows(
            f"SELECT name FROM collections WHERE id = {quoted(COLLECTION['id'])} "
            "AND deleted_at IS NULL"), [[COLLECTION["name"]]])
        settings = json.loads(library.rows("SELECT value FROM kv WHERE key = 'settings'")[0][0])
        self.assertIn(SEARCH, settings.get("savedSearches", []))

    # ---- the tests --------------------------------------------------------------------------

    def test_a_cloud_backup_restores_on_a_second_computer_with_the_recovery_key(self):
        def back_up(home, proc):
            self.press(proc, "Sign in and back up")
            self.play_browser(home, proc, 0)
            self.shows(proc, "Backed up to Google Drive.")

        first, proc, _, contents = self.first_computer(back_up)
        uploads = [r for r in self.provider.requests() if r["method"] == "PUT"]
        self.assertEqual(len(uploads), 1)
        key = self.recovery_key(proc)
        self.stop(proc)

        second, proc, library = self.second_computer(key)
        self.press(proc, "Choose backup")
        self.play_browser(second, proc, 0)
        self.shows(proc, "Manage Google Drive backups")
        # Each listed backup is a button named by its computer, time and counts.
        self.press(proc, " clips · ", op="press-holding")
        self.shows(proc, "Imported ")
        self.assert_restored(proc, library, contents)

    def test_an_exported_file_restores_on_a_second_computer_with_the_recovery_key(self):
        def export(home, proc):
            self.press(proc, "Export")
            self.shows(proc, "to Downloads.")

        first, proc, _, contents = self.first_computer(export)
        saved = list((first.path / "Downloads").glob("tarno-backup-*.tarno"))
        self.assertEqual(len(saved), 1, log_of(proc))
        key = self.recovery_key(proc)
        self.stop(proc)

        second, proc, library = self.second_computer(key)
        self.press(proc, "Choose file")
        # GTK's file chooser takes a typed path in its location field.
        self.assertTrue(wait_for(lambda: self.desktop.run(
            "xdotool", "search", "--onlyvisible", "--name", "^Open file$").stdout.strip(),
            timeout=30), log_of(proc))
        self.desktop.run("xdotool", "key", "ctrl+l")
        self.desktop.run("xdotool", "type", "--delay", "5", str(saved[0]))
        self.shows(proc, saved[0].name)
        self.press(proc, "Open")
        self.shows(proc, "Import this backup?")
        self.press(proc, "Merge into library")
        self.shows(proc, "Imported ")
        self.assert_restored(proc, library, contents)


if __name__ == "__main__":
    unittest.main()
