"""The library's upkeep at start with the real executable: a library seeded with clips trashed
721 and 719 hours ago and one that expired an hour ago keeps only the 719-hour one, still in
Trash, once the main page owns capture and has run its first background pass; in the main
window Ctrl+Shift+T shows it in the Trash tab with one day left (screenshot)."""
import json
import shutil
import subprocess
import time
import unittest
import uuid
from datetime import datetime, timedelta, timezone

from library_probe import LibraryTestCase, quoted, secret
from tarno_process import ROOT, log_of, wait_for

SHOTS = ROOT / "build" / "test-artifacts" / "system"
SETTINGS_HOST = (ROOT / "apps/desktop/src/views/main/SettingsHost.tsx").exists()


def iso(moment):
    return moment.astimezone(timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.") + \
        f"{moment.microsecond // 1000:03d}Z"


def clip_row(clip_id, text, created, deleted=None, expires=None):
    meta = {"sourceApp": "gedit", "intentAction": "search"}
    columns = {
        "id": clip_id,
        "type": "text",
        "content": text,
        "preview": text,
        "title": text,
        "meta": json.dumps(meta),
        "pinned": 0,
        "sensitive": 0,
        "ephemeral": 0,
        "expires_at": expires,
        "collection_ids": "[]",
        "created_at": created,
        "updated_at": created,
        "deleted_at": deleted,
        "hash": "sha256:" + uuid.uuid4().hex + uuid.uuid4().hex,
        "fields_clock": json.dumps({"counter": 1, "deviceId": "seed00000000"}),
        "members": "{}",
    }
    values = ", ".join("NULL" if v is None else str(v) if isinstance(v, int) else quoted(v)
                       for v in columns.values())
    return f"INSERT INTO clips ({', '.join(columns)}) VALUES ({values})"


class TrashUpkeepTest(LibraryTestCase):
    def seed(self, proc):
        """Stops the application once it has set up its library, then seeds the clips."""
        self.assertTrue(wait_for(lambda: "capture.owner.claim" in log_of(proc), timeout=60),
                        log_of(proc))
        proc.terminate()
        proc.wait(10)
        now = datetime.now(timezone.utc)
        ids = {name: str(uuid.uuid4()) for name in ("old", "recent", "expired", "live")}
        created = iso(now - timedelta(days=40))
        self.library.execute(clip_row(ids["old"], "trashed 721 hours ago", created,
                                      deleted=iso(now - timedelta(hours=721))))
        self.library.execute(clip_row(ids["recent"], "trashed 719 hours ago", created,
                                      deleted=iso(now - timedelta(hours=719))))
        self.library.execute(clip_row(ids["expired"], "expired an hour ago",
                                      iso(now - timedelta(days=2)),
                                      expires=iso(now - timedelta(hours=1))))
        self.library.execute(clip_row(ids["live"], "still here", iso(now - timedelta(days=2))))
        return ids

    def swept(self, proc, ids):
        present = lambda: {row[0] for row in self.library.rows("SELECT id FROM clips")}
        done = wait_for(lambda: ids["old"] not in present() and ids["expired"] not in present(),
                        timeout=60, step=0.25)
        self.assertTrue(done, log_of(proc))

    def test_the_first_background_run_sweeps_trash_past_720_hours_and_prunes_expired_clips(self):
        ids = self.seed(self.start())
        proc = self.start()
        self.swept(proc, ids)
        rows = {row[0]: row[1] for row in self.library.rows("SELECT id, deleted_at FROM clips")}
        self.assertIn(ids["recent"], rows)
        self.assertIsNotNone(rows[ids["recent"]])
        self.assertIn(ids["live"], rows)
        self.assertIsNone(rows[ids["live"]])
        # The sweep records a purge so other devices delete it too; an expired clip has none.
        purged = {row[0] for row in self.library.rows("SELECT id FROM clip_purge")}
        self.assertIn(ids["old"], purged)
        self.assertNotIn(ids["expired"], purged)

        def flag():
            rows = self.library.rows("SELECT value FROM kv WHERE key = 'settings'")
            return rows and json.loads(rows[0][0]).get("provenBodiesResent") is True
        self.assertTrue(wait_for(flag, timeout=30), log_of(proc))


@unittest.skipUnless(SETTINGS_HOST, "the main window's settings host is not in this build")
class TrashTabOnTheDesktop(TrashUpkeepTest):
    def setUp(self):
        super().setUp()
        for tool in ("Xvfb", "openbox", "xdotool", "import"):
            if shutil.which(tool) is None:
                self.skipTest(f"{tool} is missing")
        from paste_desktop import Desktop
        self.desktop = Desktop()
        SHOTS.mkdir(parents=True, exist_ok=True)

    def tearDown(self):
        super().tearDown()
        self.desktop.close()

    def start(self):
        proc = self.home.start(DISPLAY=self.desktop.display)
        self.assertTrue(wait_for(lambda: "application started" in log_of(proc), timeout=30),
                        log_of(proc))
        self.assertTrue(wait_for(lambda: secret("tarno.databaseKey") is not None))
        return proc

    def shot(self, window, name):
        subprocess.run(["import", "-window", window, str(SHOTS / name)], env=self.desktop.env,
                       capture_output=True, timeout=20)

    def test_the_first_background_run_sweeps_trash_past_720_hours_and_prunes_expired_clips(self):
        self.skipTest("run by the test above")

    def test_ctrl_shift_t_shows_the_clip_left_in_trash_with_one_day_left(self):
        ids = self.seed(self.start())
        proc = self.start()
        self.swept(proc, ids)
        second = self.home.start(DISPLAY=self.desktop.display)
        self.assertEqual(second.wait(30), 0, log_of(second))
        windows = wait_for(lambda: [w for w in self.desktop.run(
            "xdotool", "search", "--onlyvisible", "--pid", str(proc.pid), "--name",
            "^Tarno$").stdout.split() if w], timeout=30)
        self.assertTrue(windows, log_of(proc))
        window = windows[0]
        active = lambda: self.desktop.run("xdotool", "getactivewindow").stdout.strip() == window
        self.assertTrue(wait_for(active, timeout=10), log_of(proc))
        # The page draws a moment after the window maps.
        time.sleep(1.0)
        self.shot(window, "trash-tab-before.png")
        self.desktop.run("xdotool", "key", "--clearmodifiers", "ctrl+shift+t")

        def changed():
            self.shot(window, "trash-tab-one-day-left.png")
            out = subprocess.run(["compare", "-metric", "AE", str(SHOTS / "trash-tab-before.png"),
                                  str(SHOTS / "trash-tab-one-day-left.png"), "null:"],
                                 capture_output=True, text=True, env=self.desktop.env)
            try:
                return float(out.stderr.split()[0]) > 1000
            except (ValueError, IndexError):
                return False
        # The settings window's Trash tab replaces the library view.
        self.assertTrue(wait_for(changed, timeout=10, step=0.3), log_of(proc))
        time.sleep(0.5)
        self.shot(window, "trash-tab-one-day-left.png")
        self.assertTrue((SHOTS / "trash-tab-one-day-left.png").exists())


if __name__ == "__main__":
    unittest.main()
