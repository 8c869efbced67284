"""Two real Tarno processes, A and B, as two computers (two_devices.World): paired through their
pages, they exchange what is copied on either, over the local network or through the relay; A
removes B; B killed during the first exchange of a large library catches up. Needs the test build
(TARNO_BUILD_DIR: build-hooks, made with TARNO_TEST_FETCH_HOOKS and TARNO_TEST_AUTOMATION), whose
Tarno takes the relay's address from TARNO_RELAY_URL and lets WebKitWebDriver drive its main
window; other builds skip."""
import time
import unittest

import two_devices
from library_probe import png
from tarno_process import wait_for
from two_devices import World, pair, remove

LAN_ONLY = ("Tarno couldn’t reach the pairing relay, so this code only works on devices sharing "
            "this network.")
# Long beyond any healthy exchange on a loaded machine; how fast it is, the benchmark says.
ARRIVAL_S = 60
SEEDED = 10_000
SEEDED_IDS = "SELECT count(*) AS n FROM clips WHERE id LIKE '0190c000-0000-7000-8000-%'"


def test_build():
    cache = two_devices.BUILD / "CMakeCache.txt"
    return cache.exists() and "TARNO_TEST_AUTOMATION:BOOL=ON" in cache.read_text()


class TwoDevices(unittest.TestCase):
    avahi = True
    nodes = 0

    def setUp(self):
        if not test_build():
            self.skipTest(f"{two_devices.BUILD} is not a test build (-DTARNO_TEST_AUTOMATION=ON)")
        lacking = two_devices.missing(relay=self.nodes > 0, avahi=self.avahi,
                                      redis=self.nodes > 1, capture=self.nodes > 0)
        if lacking:
            self.skipTest(f"missing: {lacking}")

    def world(self, avahi, nodes=0):
        world = World(avahi=avahi)
        self.addCleanup(world.close)
        relay = world.relay(nodes) if nodes else None
        return world, relay

    def started(self, world, *names, urls=(None, None, None)):
        devices = [world.device(name, url) for name, url in zip(names, urls)]
        for device in devices:
            device.start()
        for device in devices:
            device.capture_ready()
        return devices

    def arrives(self, source, target, text):
        source.copy_text(text)
        self.assertIsNotNone(source.wait_clip(text, ARRIVAL_S), source.log()[-3000:])
        self.assertIsNotNone(target.wait_clip(text, ARRIVAL_S),
                             f"{text!r} never reached {target.name}\n{target.log()[-3000:]}")

    def exchange(self, a, b, marker):
        """A text each way and a picture from A, whose plaintext B opens to the same bytes."""
        self.arrives(a, b, f"{marker} from A")
        self.arrives(b, a, f"{marker} from B")
        before = {row["id"] for row in a.rows("SELECT id FROM clips WHERE type = 'image'")}
        a.copy_png(png(40, 30, seed=len(marker)))
        picture = wait_for(lambda: a.newest_picture(after=before), timeout=ARRIVAL_S)
        self.assertIsNotNone(picture, a.log()[-3000:])
        want = a.blob_sha256(picture)
        self.assertIsNotNone(want)
        arrived = lambda: [row for row in b.rows(
            "SELECT id, type, content, blob FROM clips WHERE id = ? AND blob IS NOT NULL",
            picture["id"]) if b.blob_sha256(row) == want]
        self.assertTrue(wait_for(arrived, timeout=ARRIVAL_S, step=0.1), b.log()[-3000:])

    def removal(self, world, url=None):
        """A removes B; C, paired after, holds the new key: what A copies reaches C, and so would
        have reached B were B still in the group, and A has taken in C's answer after that."""
        a, b, c = self.started(world, "A", "B", "C", urls=(url, url, url))
        pair(a, b)
        self.arrives(a, b, "before the removal 51c0")
        b_id = b.device_id()
        key = a.group_key_id()
        remove(a, b)
        self.assertNotEqual(a.group_key_id(), key)
        [row] = a.rows("SELECT trust_state FROM devices WHERE id = ?", b_id)
        self.assertEqual(row["trust_state"], "revoked")
        pair(a, c)
        secret = "after the removal 9e44"
        self.arrives(a, c, secret)
        self.arrives(c, a, "C answers 0b7a")
        self.assertIsNone(b.clip_by_content(secret))
        self.assertIsNone(b.clip_by_content("C answers 0b7a"))


class OverTheLocalNetwork(TwoDevices):
    def test_pairing_then_texts_both_ways_and_a_picture(self):
        world, _ = self.world(avahi=True)
        a, b = self.started(world, "A", "B")
        shown = pair(a, b)["shown"]
        # The relay's address is closed: the code works only here, and A says so.
        self.assertIn(LAN_ONLY, shown)
        self.exchange(a, b, "lan marker 7d1f")

    def test_a_removed_device_gets_nothing_copied_afterwards(self):
        world, _ = self.world(avahi=True)
        self.removal(world)

    def test_killed_during_the_first_exchange_both_converge(self):
        world, _ = self.world(avahi=True)
        a, b = self.started(world, "A", "B")
        a.seed(SEEDED)
        pair(a, b)
        held = wait_for(lambda: b.rows(SEEDED_IDS)[0]["n"], timeout=120, step=0.02)
        self.assertGreater(held, 0, b.log()[-3000:])
        b.kill()
        self.assertLess(held, SEEDED, "the exchange had ended before B was killed")
        b.start()
        same = lambda: a.clips() == b.clips()
        self.assertTrue(wait_for(same, timeout=300, step=0.5),
                        (len(a.clips()), len(b.clips()), b.log()[-3000:]))
        self.assertEqual(b.rows(SEEDED_IDS)[0]["n"], SEEDED)


class ThroughTheRelay(TwoDevices):
    """No avahi-daemon: pairing goes through the relay's mailbox and clips through the relay."""
    avahi = False
    nodes = 2

    def test_one_node_and_two_nodes_sharing_redis(self):
        for nodes in (1, 2):
            with self.subTest(nodes=nodes):
                world, relay = self.world(avahi=False, nodes=nodes)
                capture = relay.capture()
                a, b = self.started(world, "A", "B", urls=(relay.urls[0], relay.urls[-1]))
                marker = f"relay marker {nodes} 3fa9c2"
                shown = pair(a, b)["shown"]
                self.assertNotIn(LAN_ONLY, shown)
                self.exchange(a, b, marker)
                traffic = capture.stop()
                # The capture saw the pairing mailbox and the devices' sessions with the relay,
                # never the text.
                self.assertIn(b"POST /pairing", traffic)
                self.assertIn(b"GET /sync", traffic)
                self.assertNotIn(marker.encode(), traffic)
                self.assertNotIn(marker, relay.log())
                world.close()

    def test_a_removed_device_gets_nothing_copied_afterwards(self):
        world, relay = self.world(avahi=False, nodes=1)
        self.removal(world, relay.urls[0])


if __name__ == "__main__":
    unittest.main()
