"""Capture end to end: text and pictures copied with xclip under a real X server reach the real
executable's main page, which commits them to the encrypted library."""
import json
import re
import unittest
import uuid

from library_probe import LibraryTestCase, copy_to_clipboard, png, quoted
from tarno_process import log_of, wait_for

# Logged once the launch's start of sync has prepared the library, whatever its transports did.
SYNC_STARTED = re.compile(r"sync\.(adapter\.failed|status|start\.skip) .*")


class CaptureCommitTest(LibraryTestCase):
    def stop(self, proc):
        proc.terminate()
        proc.wait(10)

    def test_a_copied_text_is_committed_with_its_rows_and_a_second_copy_bumps_it(self):
        proc = self.start()
        self.capture_ready(proc)
        # Sync's start empties the outbox its own log replaces: the row is looked for after it.
        self.assertTrue(wait_for(lambda: SYNC_STARTED.search(log_of(proc)), timeout=60),
                        log_of(proc))

        text = f"system capture {uuid.uuid4()}"
        copy_to_clipboard(text)
        row = wait_for(lambda: self.clip_with(text), timeout=30, step=0.05)
        self.assertIsNotNone(row, log_of(proc))
        clip_id = row[0]
        clip = self.library.rows("SELECT type, sensitive, pinned, deleted_at FROM clips "
                                 f"WHERE id = {quoted(clip_id)}")
        self.assertEqual(clip, [["text", "0", "0", None]])
        self.assertEqual(json.loads(row[1]).get("copyCount", 1), 1)
        # The library's once-only resend of proven bodies may queue it again if it runs later.
        outbox = self.library.rows(f"SELECT kind FROM outbox WHERE clip_id = {quoted(clip_id)}")
        self.assertIn(["clip"], outbox)
        self.assertEqual({kind for (kind,) in outbox}, {"clip"})
        fts = self.library.rows(f"SELECT title FROM clips_fts WHERE id = {quoted(clip_id)}")
        self.assertEqual(fts, [[text]])

        copy_to_clipboard(f"between {uuid.uuid4()}")
        copy_to_clipboard(text)
        count = lambda: json.loads(self.clip_with(text)[1]).get("copyCount")
        self.assertEqual(wait_for(lambda: count() == 2, timeout=30), True, log_of(proc))
        self.assertEqual(len(self.library.rows(
            f"SELECT id FROM clips WHERE content = {quoted(text)}")), 1)

    def test_a_picture_copied_twice_while_preserving_gives_two_clips_whose_blobs_open(self):
        proc = self.start()
        self.capture_ready(proc)
        self.stop(proc)
        settings = json.loads(self.library.rows("SELECT value FROM kv WHERE key = 'settings'")[0][0])
        settings["duplicateBehavior"] = "preserve"
        self.library.execute(
            f"UPDATE kv SET value = {quoted(json.dumps(settings))} WHERE key = 'settings'")
        proc = self.start()
        self.capture_ready(proc)

        picture = png(48, 32, seed=7)
        copy_to_clipboard(picture, "image/png")
        images = lambda: self.library.rows("SELECT id, blob FROM clips WHERE type = 'image'")
        self.assertTrue(wait_for(lambda: len(images()) == 1, timeout=10), log_of(proc))
        between = f"between {uuid.uuid4()}"
        copy_to_clipboard(between)
        self.assertTrue(wait_for(lambda: self.clip_with(between), timeout=10), log_of(proc))
        copy_to_clipboard(picture, "image/png")
        self.assertTrue(wait_for(lambda: len(images()) == 2, timeout=10), log_of(proc))

        refs = [json.loads(blob) for _, blob in images()]
        self.assertEqual(refs[0]["id"], refs[1]["id"])
        for ref in refs:
            opened = self.library.open_blob(ref)
            self.assertTrue(opened["opens"], ref)
            self.assertEqual(opened["bytes"], ref["bytes"])


if __name__ == "__main__":
    unittest.main()
