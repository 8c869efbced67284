"""The local-network service with its real discovery: harnesses with homes of their own announce
and find each other through an avahi-daemon in a private network namespace (only `lo`)."""
import unittest

from avahi_world import AvahiWorld, wait_for
from bridge_harness_client import BridgeHarness

TAG = "tag-one-xyz"
# Holds "+" and "/", as device ids may; the smaller id, so it dials.
SMALL = "AB+c/0123456"
GREAT = "zz-device"


class AvahiDiscovery(unittest.TestCase):
    def setUp(self):
        self.world = AvahiWorld()
        self.addCleanup(self.world.close)

    def harness(self):
        h = BridgeHarness("--discovery", "avahi", prefix=self.world.prefix())
        self.addCleanup(h.close)
        return h

    def test_two_devices_link_and_another_group_is_never_dialled(self):
        small, great = self.harness(), self.harness()
        small.ok("start_p2p_sync", {"deviceId": SMALL, "discoveryTag": TAG})
        great_port = great.ok("start_p2p_sync", {"deviceId": GREAT, "discoveryTag": TAG})
        for h, peer in ((small, GREAT), (great, SMALL)):
            self.assertEqual(h.wait_named("p2p://peer")[0],
                             {"deviceId": peer, "discoveryTag": TAG})
            self.assertEqual(len(h.diagnostics("listener_ready")), 1)
            self.assertEqual(len(h.diagnostics("conn_ready")), 1)
        [dial] = small.diagnostics("browse_dial")
        self.assertEqual(dial, {"event": "browse_dial", "peerId": GREAT, "reason": "browse",
                                "endpoint": f"127.0.0.1:{great_port}"})
        self.assertEqual(great.diagnostics("browse_dial"), [])
        # The id with "+" and "/" was announced and resolved.
        self.assertTrue(wait_for(lambda: great.ok("transfer_reachable_peers") == [SMALL]))

        listing = self.world.run("avahi-browse", "-rtp", "_tarno-sync._tcp").stdout
        [resolved] = [line for line in listing.splitlines()
                      if line.startswith("=") and f"tarno-{GREAT}-tagonexy" in line]
        self.assertIn(f'"device_id={GREAT}"', resolved)
        self.assertIn(f'"tag={TAG}"', resolved)

        other = self.harness()
        other.ok("start_p2p_sync", {"deviceId": "mm-device", "discoveryTag": "another-tag"})
        mismatch = small.wait_diagnostic("browse_tag_mismatch")
        self.assertIn("tarno-mm-device-anothert", mismatch[0]["name"])
        other.wait_diagnostic("browse_tag_mismatch", 2)
        for h in (small, great, other):
            h.ok("transfer_reachable_peers")  # collects what was printed meanwhile
            self.assertEqual([d for d in h.diagnostics("browse_dial")
                              if d["peerId"] == "mm-device"], [])
        self.assertEqual(other.named("p2p://peer"), [])

        great.ok("stop_p2p_sync")
        self.assertEqual(small.wait_named("p2p://peer-lost"),
                         [{"deviceId": GREAT, "remainingPeers": 0}])
        self.assertEqual(len(small.named("p2p://peer")), 1)


if __name__ == "__main__":
    unittest.main()
