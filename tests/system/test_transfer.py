"""File transfers between two cores: two bridge_harness processes that find each other through a
shared discovery folder on 127.0.0.1, with the same transfer key pushed to both."""
import base64
import hashlib
import os
import select
import socket
import struct
import tempfile
import time
import unittest
from pathlib import Path

from bridge_harness_client import BridgeHarness

TAG = "group-tag-1"
KEY = base64.b64encode(bytes(range(32))).decode()
FINAL = ("completed", "declined", "cancelled", "failed")
MIB = 1 << 20


def transfer_events(h, transfer_id=None, kind=None):
    return [e for e in h.named("transfer://event")
            if (transfer_id is None or e["id"] == transfer_id)
            and (kind is None or e["type"] == kind)]


def states(h, transfer_id):
    return [e["state"] for e in transfer_events(h, transfer_id, "state")]


def final_state(h, transfer_id):
    """Waits for the transfer's last state event; answers it."""
    h.wait_until(lambda: any(s in FINAL for s in states(h, transfer_id)), transfer_id)
    return [e for e in transfer_events(h, transfer_id, "state") if e["state"] in FINAL][-1]


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while chunk := f.read(MIB):
            h.update(chunk)
    return h.hexdigest()


def announce_port(folder, device_id, port):
    """Points the device's announcement at another port, as if it had moved."""
    [path] = Path(folder).glob(f"tarno-{device_id}-*.announce")
    lines = path.read_text().split("\n")
    lines[0] = str(port)
    path.write_text("\n".join(lines))


def dead_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class TwoCores(unittest.TestCase):
    harness_args = ()

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        root = Path(self.tmp.name)
        self.folder = root / "discovery"
        self.folder.mkdir()
        self.src = root / "src"
        self.src.mkdir()
        self.dest = root / "dest"
        self.a = self.harness()
        self.b = self.harness()
        self.a_port = self.a.ok("start_p2p_sync", {"deviceId": "a-device", "discoveryTag": TAG})
        self.b_port = self.b.ok("start_p2p_sync", {"deviceId": "b-device", "discoveryTag": TAG})
        self.a.ok("transfer_set_keys", {"keys": {"b-device": KEY}})
        self.b.ok("transfer_set_keys", {"keys": {"a-device": KEY}})
        self.a.wait_named("p2p://peer")
        self.b.wait_named("p2p://peer")
        self.assertEqual(self.a.ok("transfer_reachable_peers"), ["b-device"])

    def harness(self):
        h = BridgeHarness("--discovery", f"folder:{self.folder}", *self.harness_args)
        self.addCleanup(h.close)
        return h

    def file(self, name, size=0, data=None):
        path = self.src / name
        path.write_bytes(data if data is not None else os.urandom(size))
        return path

    def send(self, transfer_id, paths, peer="b-device"):
        return self.a.call("transfer_send", {"transferId": transfer_id, "peerId": peer,
                                             "files": [{"uri": str(p)} for p in paths]})

    def offer(self, transfer_id):
        self.b.wait_until(lambda: transfer_events(self.b, transfer_id, "offer"), "offer")
        return transfer_events(self.b, transfer_id, "offer")[0]

    def accept(self, transfer_id):
        self.offer(transfer_id)
        self.b.ok("transfer_accept", {"transferId": transfer_id, "directory": str(self.dest)})


class Transfers(TwoCores):
    def test_three_files_arrive_whole(self):
        files = [self.file("empty.bin", 0), self.file("half.bin", 3 * MIB // 2),
                 self.file("three.bin", 3 * MIB)]
        self.assertEqual(self.send("t1", files), {"ok": None})
        offer = self.offer("t1")
        self.assertEqual(offer, {"type": "offer", "id": "t1", "peerId": "a-device",
                                 "files": [{"name": "empty.bin", "size": 0},
                                           {"name": "half.bin", "size": 3 * MIB // 2},
                                           {"name": "three.bin", "size": 3 * MIB}],
                                 "totalBytes": 9 * MIB // 2})
        self.accept("t1")
        self.assertEqual(final_state(self.b, "t1"), {"type": "state", "id": "t1",
                                                     "direction": "in", "peerId": "a-device",
                                                     "state": "completed"})
        self.assertEqual(final_state(self.a, "t1")["state"], "completed")
        self.assertEqual(states(self.b, "t1"), ["waiting", "transferring", "completed"])
        self.assertEqual(states(self.a, "t1"), ["connecting", "waiting", "transferring",
                                                "completed"])
        placed = transfer_events(self.b, "t1", "file")
        self.assertEqual([(e["fileIndex"], e["name"], e["size"]) for e in placed],
                         [(0, "empty.bin", 0), (1, "half.bin", 3 * MIB // 2),
                          (2, "three.bin", 3 * MIB)])
        for source, event in zip(files, placed):
            self.assertEqual(event["uri"], str(self.dest / source.name))
            self.assertEqual(digest(source), digest(event["uri"]))
        self.assertEqual(sorted(p.name for p in self.dest.iterdir()),
                         ["empty.bin", "half.bin", "three.bin"])
        progress = transfer_events(self.b, "t1", "progress")
        self.assertEqual(progress[-1]["bytes"], 9 * MIB // 2)
        self.assertEqual([e["fileIndex"] for e in transfer_events(self.a, "t1", "file")],
                         [0, 1, 2])

    def test_no_address_fails_unreachable_without_a_connection(self):
        self.a.ok("transfer_set_keys", {"keys": {"b-device": KEY, "c-device": KEY}})
        self.send("t2", [self.file("x", 5)], peer="c-device")
        self.assertEqual(final_state(self.a, "t2")["error"], "unreachable")
        self.assertEqual(states(self.a, "t2"), ["connecting", "failed"])
        self.assertEqual(self.a.diagnostics("transfer_call"), [])

    def test_without_a_key_the_send_fails_no_key(self):
        self.a.ok("transfer_set_keys", {"keys": {}})
        self.send("t3", [self.file("x", 5)])
        self.assertEqual(final_state(self.a, "t3")["error"], "no_key")

    def test_a_fifth_offer_is_busy_and_never_shown(self):
        for i in range(4):
            self.send(f"w{i}", [self.file(f"w{i}", 1)])
            self.offer(f"w{i}")
        self.send("w4", [self.file("w4", 1)])
        self.assertEqual(final_state(self.a, "w4")["error"], "busy")
        self.assertEqual(final_state(self.a, "w4")["state"], "declined")
        self.assertEqual(transfer_events(self.b, "w4"), [])
        for i in range(4):
            self.b.ok("transfer_decline", {"transferId": f"w{i}"})
            self.assertEqual(final_state(self.a, f"w{i}")["state"], "declined")
            self.assertNotIn("error", final_state(self.b, f"w{i}"))

    def test_a_file_that_shrinks_fails_read_and_the_receiver_sees_a_cancel(self):
        source = self.file("shrinks.bin", 3 * MIB)
        self.send("t6", [source])
        self.offer("t6")
        os.truncate(source, MIB)
        self.accept("t6")
        self.assertEqual(final_state(self.a, "t6")["error"], "read")
        self.assertEqual(final_state(self.b, "t6")["state"], "cancelled")
        self.assertEqual(list(self.dest.iterdir()), [])

    def test_a_cancel_during_the_second_file_keeps_the_first(self):
        first = self.file("first.bin", 1000)
        big = self.src / "second.bin"
        with open(big, "wb") as f:
            f.truncate(2 << 30)  # sparse: the sender reads zeros for far longer than a cancel takes
        third = self.file("third.bin", 10)
        self.send("t7", [first, big, third])
        self.accept("t7")
        self.b.wait_until(lambda: transfer_events(self.b, "t7", "file"), "first file")
        self.a.ok("transfer_cancel", {"transferId": "t7"})
        self.assertEqual(final_state(self.a, "t7")["state"], "cancelled")
        self.assertEqual(final_state(self.b, "t7")["state"], "cancelled")
        self.assertEqual(sorted(p.name for p in self.dest.iterdir()), ["first.bin"])

    def test_a_planted_link_is_not_followed_and_no_file_is_replaced(self):
        self.dest.mkdir()
        victim = Path(self.tmp.name) / "victim"
        victim.write_bytes(b"keep")
        (self.dest / ".tarno-t8-0.part").symlink_to(victim)
        (self.dest / "same.txt").write_bytes(b"mine")
        source = self.file("same.txt", data=b"theirs")
        self.send("t8", [source])
        self.accept("t8")
        self.assertEqual(final_state(self.b, "t8")["state"], "completed")
        self.assertEqual(victim.read_bytes(), b"keep")
        self.assertEqual((self.dest / "same.txt").read_bytes(), b"mine")
        self.assertEqual((self.dest / "same (1).txt").read_bytes(), b"theirs")
        self.assertEqual(os.stat(self.dest / "same (1).txt").st_mode & 0o777, 0o600)
        self.assertFalse(os.path.lexists(self.dest / ".tarno-t8-0.part"))

    def test_what_broken_transfers_left_goes_after_a_day(self):
        self.dest.mkdir()
        day_ago = time.time() - 25 * 3600
        for name in (".tarno-old.json", ".tarno-old-0.part", ".tarno-new.json",
                     ".tarno-new-0.part"):
            (self.dest / name).write_text("{}")
        for name in (".tarno-old.json", ".tarno-old-0.part"):
            os.utime(self.dest / name, (day_ago, day_ago))
        self.send("t9", [self.file("x.txt", data=b"x")])
        self.accept("t9")
        self.assertEqual(final_state(self.b, "t9")["state"], "completed")
        self.assertEqual(sorted(p.name for p in self.dest.iterdir()),
                         [".tarno-new-0.part", ".tarno-new.json", "x.txt"])

    def test_silent_transfer_connections_beyond_eight_are_closed(self):
        t, d = TAG.encode(), b"a-device"
        opened = []
        self.addCleanup(lambda: [s.close() for s in opened])
        for i in range(9):
            s = socket.create_connection(("127.0.0.1", self.b_port))
            s.settimeout(60)
            tid = f"s{i}".encode()
            body = bytes([2, len(t)]) + t + bytes([len(d)]) + d + bytes([len(tid)]) + tid
            s.sendall(struct.pack(">I", len(body)) + body)
            opened.append(s)
        # Whichever connection came ninth is closed unanswered; the others still wait.
        ready, _, _ = select.select(opened, [], [], 60)
        self.assertEqual(len(ready), 1)
        # Closed with the offer still unread, the close can reach us as a reset rather than an end.
        try:
            closing = ready[0].recv(1)
        except ConnectionResetError:
            closing = b""
        self.assertEqual(closing, b"")
        for s in opened:
            if s is not ready[0]:
                s.setblocking(False)
                with self.assertRaises(BlockingIOError):
                    s.recv(1)

    def test_command_texts(self):
        a = self.a
        self.assertEqual(a.call("transfer_send", {"transferId": "a b", "peerId": "b-device",
                                                  "files": [{"uri": "/x"}]}),
                         {"error": "invalid transfer id"})
        self.assertEqual(a.call("transfer_send", {"transferId": "x" * 65, "peerId": "p",
                                                  "files": [["/x"]]}),
                         {"error": "invalid transfer id"})
        self.assertEqual(a.call("transfer_send", {"transferId": "ok", "peerId": "p",
                                                  "files": []}),
                         {"error": "nothing to send"})
        self.assertEqual(transfer_events(a), [])
        self.assertEqual(a.call("transfer_accept", {"transferId": "gone", "directory": "/tmp"}),
                         {"error": "no such transfer"})
        self.assertEqual(a.call("transfer_decline", {"transferId": "gone"}), {"ok": None})
        self.assertEqual(a.call("transfer_cancel", {"transferId": "gone"}), {"ok": None})
        short = base64.b64encode(bytes(31)).decode()
        self.assertEqual(a.call("transfer_set_keys", {"keys": {"p": KEY, "q": short}}),
                         {"error": "transfer key is not 32 bytes"})
        self.assertEqual(a.call("transfer_set_keys", {"keys": {"p": "not base64!"}}),
                         {"error": "transfer key is not base64"})
        # The earlier keys stay: a send still finds its key.
        self.send("k1", [self.file("k", 1)])
        self.accept("k1")
        self.assertEqual(final_state(self.a, "k1")["state"], "completed")
        ten = self.file("ten", data=b"0123456789")
        link = self.src / "link"
        link.symlink_to(ten)
        self.assertEqual(a.ok("transfer_file_sizes", {"paths": [str(self.src), str(self.src / "no"),
                                                                ten.as_uri(), str(link)]}),
                         [None, None, 10, None])


class CallBack(TwoCores):
    """The receiver's announced port is closed: the sender reaches it only through a call-back
    over the sync link, which the receiver (the greater id) dials after its deferral."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        root = Path(self.tmp.name)
        self.folder = root / "discovery"
        self.folder.mkdir()
        self.src = root / "src"
        self.src.mkdir()
        self.dest = root / "dest"
        self.b = self.harness()
        self.b_port = self.b.ok("start_p2p_sync", {"deviceId": "b-device", "discoveryTag": TAG})
        announce_port(self.folder, "b-device", dead_port())
        self.a = self.harness()
        self.a.ok("start_p2p_sync", {"deviceId": "a-device", "discoveryTag": TAG})
        self.a.ok("transfer_set_keys", {"keys": {"b-device": KEY}})
        self.b.ok("transfer_set_keys", {"keys": {"a-device": KEY}})
        self.a.wait_diagnostic("conn_failed")
        self.a.wait_named("p2p://peer")

    def test_a_closed_port_is_reached_through_the_call_back(self):
        source = self.file("called.bin", MIB + 7)
        self.send("c1", [source])
        self.a.wait_diagnostic("transfer_call")
        self.accept("c1")
        self.assertEqual(final_state(self.b, "c1")["state"], "completed")
        self.assertEqual(final_state(self.a, "c1")["state"], "completed")
        self.assertEqual(len(self.b.diagnostics("transfer_called_back")), 1)
        self.assertEqual(digest(source), digest(self.dest / "called.bin"))

    def test_a_call_nobody_dials_back_fails_blocked(self):
        self.b.ok("transfer_set_keys", {"keys": {}})
        self.send("c2", [self.file("x", 5)])
        self.assertEqual(final_state(self.a, "c2")["error"], "blocked")
        self.assertEqual(len(self.b.wait_diagnostic("transfer_call_no_key")), 1)
        self.assertEqual(transfer_events(self.b, "c2"), [])


class Resume(TwoCores):
    """A transfer broken by a killed process is taken up again from the bytes the receiver kept."""
    SIZE = 256 * MIB

    def harness(self):
        # Its temporary home goes under ours, so a killed harness leaves nothing behind.
        env = dict(os.environ, TMPDIR=self.tmp.name)
        h = BridgeHarness("--discovery", f"folder:{self.folder}", env=env)
        self.addCleanup(h.close)
        return h

    def restart(self, which):
        """Kills one side with SIGKILL and starts it again; answers the new harness."""
        old = getattr(self, which)
        old.proc.kill()
        old.proc.wait()
        old.proc.stdin.close()
        device = "a-device" if which == "a" else "b-device"
        other = "b-device" if which == "a" else "a-device"
        fresh = self.harness()
        fresh.ok("start_p2p_sync", {"deviceId": device, "discoveryTag": TAG})
        fresh.ok("transfer_set_keys", {"keys": {other: KEY}})
        setattr(self, which, fresh)
        links = len(self.a.named("p2p://peer")) if which == "b" else 0
        self.a.wait_named("p2p://peer", links + 1)
        return fresh

    def break_at_40_percent(self, which):
        self.big = self.file("big.bin", self.SIZE)
        self.send("r1", [self.big])
        self.accept("r1")
        self.b.wait_until(lambda: any(e["bytes"] >= self.SIZE * 2 // 5
                                      for e in transfer_events(self.b, "r1", "progress")), "40 %")
        survivor = self.b if which == "a" else self.a
        self.restart(which)
        self.assertEqual(final_state(survivor, "r1")["error"], "connection_lost")
        left = sorted(p.name for p in self.dest.iterdir())
        self.assertEqual(left, [".tarno-r1-0.part", ".tarno-r1.json"])
        self.assertEqual(os.stat(self.dest / ".tarno-r1.json").st_mode & 0o777, 0o600)

    def resend(self):
        self.assertEqual(self.a.call("transfer_send", {
            "transferId": "r2", "peerId": "b-device", "files": [{"uri": str(self.big)}],
            "resumes": "r1"}), {"ok": None})
        self.accept("r2")
        self.assertEqual(final_state(self.b, "r2")["state"], "completed")
        self.assertEqual(final_state(self.a, "r2")["state"], "completed")
        self.assertEqual(digest(self.big), digest(self.dest / "big.bin"))
        self.assertEqual(sorted(p.name for p in self.dest.iterdir()), ["big.bin"])
        # The first progress event counts what was already there.
        return self.SIZE - transfer_events(self.a, "r2", "progress")[0]["bytes"]

    def test_the_receiver_killed_and_started_again(self):
        self.break_at_40_percent("b")
        self.assertLess(self.resend(), self.SIZE * 65 // 100)

    def test_the_sender_killed_and_started_again(self):
        self.break_at_40_percent("a")
        self.assertLess(self.resend(), self.SIZE * 65 // 100)

    def test_a_source_changed_meanwhile_is_sent_again_whole(self):
        self.break_at_40_percent("b")
        with open(self.big, "r+b") as f:
            f.write(b"changed")
        self.assertEqual(self.resend(), self.SIZE)


class OldPeer(unittest.TestCase):
    """A receiver of the plain protocol, written here from the wire format alone: it accepts
    without naming any ability, so the sender sends every byte with no resume frames."""

    def test_a_peer_without_resume_gets_a_full_send(self):
        from cryptography.hazmat.primitives.ciphers.aead import AESGCM
        import hmac
        import threading
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        folder = Path(tmp.name)
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen()
        self.addCleanup(listener.close)
        (folder / "tarno-old-device-grouptag.announce").write_text(
            f"{listener.getsockname()[1]}\ndevice_id=old-device\ntag={TAG}\n")
        a = BridgeHarness("--discovery", f"folder:{folder}")
        self.addCleanup(a.close)
        a.ok("start_p2p_sync", {"deviceId": "a-device", "discoveryTag": TAG})
        a.ok("transfer_set_keys", {"keys": {"old-device": KEY}})
        a.wait_diagnostic("browse_dial")
        source = Path(tmp.name) / "plain.bin"
        source.write_bytes(os.urandom(3 * MIB + 5))
        kinds, body = [], bytearray()

        def serve():
            while True:
                conn, _ = listener.accept()
                first = conn.recv(4)
                if not first:
                    continue
                payload = conn.recv(struct.unpack(">I", first)[0], socket.MSG_WAITALL)
                if payload[0] == 2:
                    break
                conn.close()
            tag_len = payload[1]
            sender_len = payload[2 + tag_len]
            sender = payload[3 + tag_len:3 + tag_len + sender_len]
            tid = payload[4 + tag_len + sender_len:]
            key = hmac.new(base64.b64decode(KEY), b"tarno-transfer-direction-v1:" + sender +
                           b">old-device|" + tid, hashlib.sha256).digest()
            gcm, counters = AESGCM(key), [0, 0]

            def nonce(stream, n):
                return bytes([stream, 0, 0, 0]) + struct.pack(">Q", n)

            def read_frame():
                length = struct.unpack(">I", conn.recv(4, socket.MSG_WAITALL))[0]
                sealed = conn.recv(length, socket.MSG_WAITALL)
                plain = gcm.decrypt(nonce(0, counters[0]), sealed, None)
                counters[0] += 1
                return plain[0], plain[1:]

            def send_frame(kind, data=b""):
                sealed = gcm.encrypt(nonce(1, counters[1]), bytes([kind]) + data, None)
                counters[1] += 1
                conn.sendall(struct.pack(">I", len(sealed)) + sealed)

            kind, _ = read_frame()
            kinds.append(kind)
            send_frame(16)
            while True:
                kind, data = read_frame()
                kinds.append(kind)
                if kind == 2:
                    body.extend(data)
                if kind == 3:
                    send_frame(18)
                    break
            conn.close()

        server = threading.Thread(target=serve, daemon=True)
        server.start()
        a.ok("transfer_send", {"transferId": "p1", "peerId": "old-device",
                               "files": [{"uri": str(source)}]})
        self.assertEqual(final_state(a, "p1")["state"], "completed")
        server.join(60)
        self.assertEqual(set(kinds), {1, 2, 3})
        self.assertEqual(bytes(body), source.read_bytes())


class Expiry(TwoCores):
    harness_args = ("--fake-clock",)

    def test_an_offer_nobody_answers_expires(self):
        self.send("e1", [self.file("x", 3)])
        self.offer("e1")
        self.b.ok("__advance_clock", {"ms": 300_000})
        self.assertEqual(final_state(self.b, "e1")["error"], "expired")
        self.assertEqual(final_state(self.b, "e1")["state"], "declined")
        self.assertEqual(final_state(self.a, "e1")["error"], "expired")
        self.assertEqual(self.b.call("transfer_accept", {"transferId": "e1", "directory": "/tmp"}),
                         {"error": "no such transfer"})


if __name__ == "__main__":
    unittest.main()
