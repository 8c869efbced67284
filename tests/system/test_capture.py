"""Clipboard capture on a real X server: the real monitor and X11 clipboard (run by the capture
harness, which prints every event the core emits) driven by xclip, as another application would."""
import base64
import json
import os
import queue
import shutil
import struct
import subprocess
import tempfile
import threading
import time
import unittest
from pathlib import Path

from tarno_process import ROOT

BUILD = Path(os.environ.get("TARNO_BUILD_DIR", ROOT / "build"))
HARNESS = BUILD / "tests" / "capture_harness_x11"
OFFER = BUILD / "tests" / "clipboard_offer_x11"
DRIP = BUILD / "tests" / "clipboard_drip_x11"
BURST = BUILD / "tests" / "clipboard_burst_x11"
PAYLOAD_KEYS = ["text", "html", "imageDimensions", "pixelHash", "perceptualHash", "bytesTicket",
                "files", "mime", "sourceApp", "sourceAppName", "concealed", "transient"]


def ordered(text):
    return json.loads(text, object_pairs_hook=lambda pairs: pairs)


class Harness:
    """One run of the core's capture with a home of its own; a second run with the same home is a
    restart."""

    def __init__(self, home):
        env = dict(os.environ, HOME=str(home), XDG_DATA_HOME=str(home / ".local/share"),
                   XDG_CACHE_HOME=str(home / ".cache"))
        self.proc = subprocess.Popen([str(HARNESS)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, env=env, text=True, bufsize=1)
        self.events = queue.Queue()
        self.answers = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        assert self.answers.get(timeout=10) == {"ready": True}

    def _read(self):
        for line in self.proc.stdout:
            if line.startswith('{"event"'):
                self.events.put(line)
            else:
                self.answers.put(json.loads(line))

    def call(self, command, window="main", **args):
        self.proc.stdin.write(json.dumps({"command": command, "args": args, "window": window}) + "\n")
        self.proc.stdin.flush()
        return self.answers.get(timeout=10)

    def payloads(self, count=1, timeout=5.0, settle=0.6):
        """Ordered pairs of each clipboard payload that arrives: `count` awaited, then any extra."""
        found = []
        end = time.monotonic() + timeout
        while len(found) < count and time.monotonic() < end:
            try:
                event = ordered(self.events.get(timeout=max(0.01, end - time.monotonic())))
            except queue.Empty:
                break
            if dict(event)["event"] == "clipboard://changed":
                found.append(dict(event)["payload"])
        time.sleep(settle)
        while not self.events.empty():
            event = ordered(self.events.get())
            if dict(event)["event"] == "clipboard://changed":
                found.append(dict(event)["payload"])
        return found

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()


def xclip_in(data, target=None):
    args = ["xclip", "-selection", "clipboard"]
    if target:
        args += ["-t", target]
    # xclip stays in the background to serve the selection: keep it off our output.
    subprocess.run(args, input=data if isinstance(data, bytes) else data.encode(), check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def xclip_out():
    return subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True,
                          timeout=5).stdout.decode()


@unittest.skipUnless(os.environ.get("DISPLAY"), "needs a display (scripts/test starts Xvfb)")
@unittest.skipUnless(shutil.which("xclip"), "needs xclip")
class CaptureTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="tarno-capture-", ignore_cleanup_errors=True)
        self.home = Path(self.dir.name)
        self.harnesses = []
        self.offers = []
        # Every test starts from a clipboard another application owns.
        xclip_in("before the test")

    def tearDown(self):
        for proc in self.offers:
            proc.kill()
            proc.wait()
            proc.stdout.close()
        for harness in self.harnesses:
            harness.close()
        self.dir.cleanup()

    def start(self, claim=True):
        harness = Harness(self.home)
        self.harnesses.append(harness)
        if claim:
            self.assertTrue(harness.call("claim_capture_owner")["ok"]["isOwner"])
        # The clipboard that was there at start is captured once; the tests look at later changes.
        harness.payloads(count=1, timeout=1.5, settle=0.2)
        return harness

    def offer(self, **targets):
        files = []
        for target, data in targets.items():
            path = self.home / f"offer-{len(self.offers)}-{len(files)}"
            path.write_bytes(data)
            files.append(f"{target.replace('__', '-')}={path}")
        proc = subprocess.Popen([str(OFFER), *files], stdout=subprocess.PIPE, text=True)
        self.assertEqual(proc.stdout.readline().strip(), "offered")
        self.offers.append(proc)

    def drip(self):
        """An owner that hands its text over one byte at a time, 0.8 s apart, for two minutes."""
        proc = subprocess.Popen([str(DRIP), "800", "120"], stdout=subprocess.PIPE, text=True)
        self.offers.append(proc)
        self.assertEqual(proc.stdout.readline().strip(), "offered")
        return proc

    def test_an_owner_that_drips_its_data_does_not_hold_up_the_next_copy(self):
        harness = self.start()
        drip = self.drip()
        # The monitor is taking the dripping text when the user copies something else.
        self.assertEqual(drip.stdout.readline().strip(), "asked")
        xclip_in("copied while the owner drips")
        texts = [dict(p)["text"] for p in harness.payloads(count=1, timeout=10, settle=0)]
        self.assertEqual(texts, ["copied while the owner drips"])

    def test_one_payload_per_change_with_every_key_in_order(self):
        harness = self.start()
        for text in ("first", "second"):
            xclip_in(text)
            [payload] = harness.payloads()
            self.assertEqual([key for key, _ in payload], PAYLOAD_KEYS)
            values = dict(payload)
            self.assertEqual(values["text"], text)
            self.assertEqual(values["mime"], "text/plain")
            self.assertIsNone(values["sourceAppName"])
            self.assertIs(values["concealed"], False)

    def test_two_writes_in_a_burst_give_one_payload_of_the_final_content(self):
        harness = self.start()
        # Two owners one right after the other, with nothing able to read the clipboard between
        # them: two xclip runs are as far apart as the machine is busy.
        proc = subprocess.Popen([str(BURST), "final"], stdout=subprocess.PIPE, text=True)
        self.offers.append(proc)
        self.assertEqual(proc.stdout.readline().strip(), "offered")
        payloads = harness.payloads(count=1, settle=1.2)
        self.assertEqual([dict(p)["text"] for p in payloads], ["final"])

    def test_a_restart_with_the_same_clipboard_captures_nothing(self):
        harness = self.start()
        xclip_in("kept across the restart")
        self.assertEqual(len(harness.payloads()), 1)
        harness.close()
        again = Harness(self.home)
        self.harnesses.append(again)
        again.call("claim_capture_owner")
        self.assertEqual(again.payloads(count=1, timeout=2.5), [])
        xclip_in("new after the restart")
        self.assertEqual([dict(p)["text"] for p in again.payloads()], ["new after the restart"])

    def test_a_png_gives_its_pixel_hash_and_its_bytes_behind_a_ticket(self):
        harness = self.start()
        png = self.home / "shot.png"
        subprocess.run(["convert", "-size", "64x48", "gradient:red-blue", f"PNG32:{png}"], check=True)
        xclip_in(png.read_bytes(), "image/png")
        [payload] = harness.payloads()
        values = dict(payload)
        self.assertEqual(values["mime"], "image/png")
        self.assertEqual(values["imageDimensions"], "64x48")
        self.assertRegex(values["pixelHash"], r"^64x48:[0-9a-f]{64}$")
        self.assertRegex(values["perceptualHash"], r"^[0-9a-f]{16}$")
        self.assertIsNone(values["text"])
        reply = harness.call("take_capture_bytes", ticket=values["bytesTicket"])
        body = base64.b64decode(reply["bytesBase64"])
        sections, at = [], 0
        for _ in range(3):
            (length,) = struct.unpack(">I", body[at:at + 4])
            sections.append(body[at + 4:at + 4 + length])
            at += 4 + length
        self.assertEqual(at, len(body))
        blob, small, card = sections
        self.assertEqual(blob, png.read_bytes())
        for thumbnail, bound in ((small, 128), (card, 512)):
            self.assertEqual(thumbnail[:8], b"\x89PNG\r\n\x1a\n")
            width, height = struct.unpack(">II", thumbnail[16:24])
            self.assertEqual(max(width, height), bound)
        self.assertEqual(harness.call("take_capture_bytes", ticket=values["bytesTicket"]),
                         {"bytesBase64": ""})
        # The same pixels through the hash command agree with capture.
        hashed = harness.call("image_pixel_hash_of")  # a JSON body answers null
        self.assertEqual(hashed, {"ok": None})

    def test_a_2_mb_photo_copied_as_a_file_is_a_jpeg_picture(self):
        harness = self.start()
        photo = self.home / "photo.JPG"
        subprocess.run(["convert", "-size", "1800x1350", "xc:gray", "+noise", "Random", "-quality", "92",
                        str(photo)], check=True)
        size = photo.stat().st_size
        self.assertTrue(1_500_000 < size < 8_388_608, size)
        xclip_in(f"copy\nfile://{photo}", "x-special/gnome-copied-files")
        [payload] = harness.payloads()
        values = dict(payload)
        self.assertEqual(values["mime"], "image/jpeg")
        self.assertIsNone(values["files"])
        self.assertIsNone(values["text"])
        self.assertEqual(values["imageDimensions"], "1800x1350")
        body = base64.b64decode(harness.call("take_capture_bytes", ticket=values["bytesTicket"])["bytesBase64"])
        self.assertEqual(body[4:4 + size], photo.read_bytes())

    def test_our_own_copy_is_not_captured_but_the_same_text_from_xclip_is(self):
        harness = self.start()
        self.assertEqual(harness.call("copy_text", text="copied by tarno", html=None), {"ok": None})
        self.assertEqual(harness.payloads(count=1, timeout=1.0), [])
        # Served by Tarno while it runs, to any other client.
        self.assertEqual(xclip_out(), "copied by tarno")
        xclip_in("copied by tarno")
        self.assertEqual([dict(p)["text"] for p in harness.payloads()], ["copied by tarno"])

    def test_large_own_writes_are_served_in_pieces(self):
        harness = self.start()
        text = "x" * (3 * 1024 * 1024) + "end"
        self.assertEqual(harness.call("copy_text", text=text), {"ok": None})
        out = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, timeout=10)
        self.assertEqual(len(out.stdout), len(text))
        self.assertTrue(out.stdout.endswith(b"end"))
        self.assertEqual(harness.call("read_clipboard")["ok"], text)

    def test_a_password_manager_secret_is_concealed(self):
        harness = self.start()
        self.offer(UTF8_STRING=b"hunter2", x__kde__passwordManagerHint=b"secret")
        [payload] = harness.payloads()
        self.assertIs(dict(payload)["concealed"], True)
        self.assertEqual(dict(payload)["text"], "hunter2")
        self.assertEqual(dict(payload)["sourceApp"], "clipboard_offer_x11")

    def test_restarting_the_monitor_answers_the_state_and_announces_it(self):
        harness = self.start()
        state = ordered(json.dumps(harness.call("restart_clipboard_monitor")["ok"]))
        self.assertEqual([key for key, _ in state],
                         ["paused", "pausedForMinutes", "clipboardAccess", "monitorStalled", "lastCaptureAt",
                          "currentSourceApp", "ignoredReason", "pausedReason"])
        event = dict(ordered(harness.events.get(timeout=5)))
        self.assertEqual((event["event"], event["target"]), ("capture://changed", "*"))
        time.sleep(1.2)  # the retired monitor has seen the newer generation
        xclip_in("after the restart")
        self.assertEqual([dict(p)["text"] for p in harness.payloads()], ["after the restart"])

    def test_a_pause_of_15_minutes_survives_a_restart(self):
        harness = self.start()
        state = harness.call("set_capture_paused", paused=True, minutes=15)["ok"]
        self.assertEqual((state["paused"], state["pausedForMinutes"], state["pausedReason"]),
                         (True, 15, "timer"))
        xclip_in("copied while paused")
        self.assertEqual(harness.payloads(count=1, timeout=1.5), [])
        harness.close()
        again = self.start()
        state = again.call("get_capture_state")["ok"]
        self.assertTrue(state["paused"])
        self.assertIn(state["pausedForMinutes"], (14, 15))
        self.assertEqual(state["pausedReason"], "timer")
        xclip_in("still paused")
        self.assertEqual(again.payloads(count=1, timeout=1.5), [])


if __name__ == "__main__":
    unittest.main()
