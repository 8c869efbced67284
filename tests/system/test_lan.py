"""The local-network service of the core, driven through the command bridge of bridge_harness and
probed with raw sockets on 127.0.0.1: the handshake's limits, the lifecycle commands and the
frame commands. Discovery is the harness's in-process one, or a folder several harnesses share."""
import socket
import struct
import tempfile
import time
import unittest
from pathlib import Path

from bridge_harness_client import BridgeHarness

TAG = "group-tag-1"


def frame(payload):
    return struct.pack(">I", len(payload)) + payload


def hello(tag, device_id):
    t, d = tag.encode(), device_id.encode()
    return frame(bytes([1, len(t)]) + t + bytes([len(d)]) + d)


def connect(port):
    s = socket.create_connection(("127.0.0.1", port))
    s.settimeout(60)
    return s


def closed_by_peer(s):
    """Waits for the core to close the connection; True once it has."""
    try:
        return s.recv(1) == b""
    except ConnectionResetError:
        return True


class HandshakeProbes(unittest.TestCase):
    def setUp(self):
        self.h = BridgeHarness()
        self.addCleanup(self.h.close)
        self.port = self.h.ok("start_p2p_sync", {"deviceId": "self-device", "discoveryTag": TAG})
        self.open = []
        self.addCleanup(lambda: [s.close() for s in self.open])

    def silent(self, n):
        made = [connect(self.port) for _ in range(n)]
        self.open += made
        return made

    def test_a_ninth_handshake_is_refused_at_once_and_silent_ones_close_after_five_seconds(self):
        started = time.monotonic()
        waiting = self.silent(8)
        ninth = connect(self.port)
        self.open.append(ninth)
        self.assertTrue(closed_by_peer(ninth))
        self.assertEqual(len(self.h.wait_diagnostic("conn_handshake_busy")), 1)
        for s in waiting:
            self.assertTrue(closed_by_peer(s))
        self.assertGreaterEqual(time.monotonic() - started, 4.5)
        self.h.ok("transfer_reachable_peers")
        self.assertEqual([d["event"] for d in self.h.diagnostics()
                          if d["event"] not in ("listener_ready", "browse_self")],
                         ["conn_handshake_busy"])

    def test_refusals_and_a_stop_leave_the_handshake_count_whole(self):
        waiting = self.silent(8)
        busy = self.silent(200)
        self.h.wait_diagnostic("conn_handshake_busy", 200)
        for s in busy + waiting:
            s.close()
        self.h.ok("stop_p2p_sync")
        during_stop = self.silent(200)
        for s in during_stop:
            self.assertTrue(closed_by_peer(s))
        self.assertEqual(self.h.ok("start_p2p_sync", {"deviceId": "self-device",
                                                       "discoveryTag": TAG}), self.port)
        peer = connect(self.port)
        self.open.append(peer)
        peer.sendall(hello(TAG, "other-device"))
        self.assertEqual(self.h.wait_named("p2p://peer"),
                         [{"deviceId": "other-device", "discoveryTag": TAG}])

    def test_another_tag_and_the_own_id_are_refused(self):
        for tag, device, diagnostic in ((TAG + "x", "other", "conn_tag_mismatch"),
                                        (TAG, "self-device", "conn_self")):
            s = connect(self.port)
            self.open.append(s)
            s.sendall(hello(tag, device))
            self.assertTrue(closed_by_peer(s))
            [report] = self.h.wait_diagnostic(diagnostic)
            self.assertRegex(report["endpoint"], r"^127\.0\.0\.1:\d+$")
        self.assertEqual(self.h.named("p2p://peer"), [])


def announce(folder, device_id, tag, port):
    """An announcement in the folder discovery's format, as another process writes it."""
    (Path(folder) / f"tarno-{device_id}-x.announce").write_text(
        f"{port}\ndevice_id={device_id}\ntag={tag}\n")


class Commands(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def harness(self):
        h = BridgeHarness("--discovery", f"folder:{self.folder.name}")
        self.addCleanup(h.close)
        return h

    def test_start_retag_and_stop(self):
        a, b = self.harness(), self.harness()
        port = a.ok("start_p2p_sync", {"deviceId": "a-device", "discoveryTag": TAG})
        self.assertEqual(a.ok("start_p2p_sync", {"deviceId": "a-device", "discoveryTag": TAG}),
                         port)
        self.assertEqual(len(a.diagnostics("listener_ready")), 1)
        b.ok("start_p2p_sync", {"deviceId": "b-device", "discoveryTag": TAG})
        self.assertEqual(a.wait_named("p2p://peer")[0]["deviceId"], "b-device")
        self.assertEqual(a.ok("transfer_reachable_peers"), ["b-device"])

        # Another tag: the link closes (b hears it), what was learned goes, the same port is
        # announced again.
        self.assertEqual(a.ok("start_p2p_sync", {"deviceId": "a-device", "discoveryTag": "new"}),
                         port)
        self.assertEqual(b.wait_named("p2p://peer-lost"),
                         [{"deviceId": "a-device", "remainingPeers": 0}])
        ready = a.diagnostics("listener_ready")
        self.assertEqual(len(ready), 2)
        self.assertEqual(ready[1], {"event": "listener_ready", "port": port,
                                    "instance": "tarno-a-device-new", "tag": "new"})
        self.assertEqual(a.named("p2p://peer-lost"), [])
        self.assertEqual(a.ok("broadcast_p2p_frame", body=b"x"), 0)

        # Another device id is ignored; a start after a stop keeps the port and registers again.
        self.assertEqual(a.ok("start_p2p_sync", {"deviceId": "z-device", "discoveryTag": "new"}),
                         port)
        a.ok("stop_p2p_sync")
        self.assertEqual(a.ok("start_p2p_sync", {"deviceId": "z-device", "discoveryTag": "new"}),
                         port)
        ready = a.diagnostics("listener_ready")
        self.assertEqual(len(ready), 3)
        self.assertEqual(ready[2]["instance"], "tarno-a-device-new")

    def test_retag_before_start(self):
        h = self.harness()
        self.assertEqual(h.call("set_p2p_discovery_tag", {"discoveryTag": TAG}),
                         {"error": "p2p sync has not been started"})

    def test_frame_commands_check_body_and_header(self):
        h = self.harness()
        h.ok("start_p2p_sync", {"deviceId": "a-device", "discoveryTag": TAG})
        header_error = {"error": "send_p2p_frame needs a tarno-peer-id header"}
        self.assertEqual(h.call("send_p2p_frame", body=b"x"), header_error)
        for value in ("", "é"):
            self.assertEqual(h.call("send_p2p_frame", body=b"x", headers={"tarno-peer-id": value}),
                             header_error)
        self.assertEqual(h.call("send_p2p_frame", {"x": 1}, headers={"tarno-peer-id": "p"}),
                         {"error": "send_p2p_frame takes a binary body"})
        self.assertEqual(h.call("broadcast_p2p_frame", {"x": 1}),
                         {"error": "broadcast_p2p_frame takes a binary body"})
        self.assertEqual(h.ok("send_p2p_frame", body=b"x", headers={"tarno-peer-id": "\tp q"}), 0)
        self.assertEqual(h.ok("send_p2p_frame", body=bytes(16_777_217),
                              headers={"tarno-peer-id": "p"}), 0)
        self.assertEqual(h.ok("lan_firewall_blocked"), [])

    def test_a_resolved_peer_is_reachable_until_stop(self):
        h = self.harness()
        h.ok("start_p2p_sync", {"deviceId": "a-device", "discoveryTag": TAG})
        # A port nothing listens on: the peer resolves, its dial fails.
        spare = socket.socket()
        spare.bind(("127.0.0.1", 0))
        dead_port = spare.getsockname()[1]
        spare.close()
        announce(self.folder.name, "c-device", TAG, dead_port)
        h.wait_diagnostic("conn_failed")
        self.assertEqual(h.ok("transfer_reachable_peers"), ["c-device"])
        h.ok("stop_p2p_sync")
        self.assertEqual(h.ok("transfer_reachable_peers"), [])


if __name__ == "__main__":
    unittest.main()
