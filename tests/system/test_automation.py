"""The pages of the real executable driven through WebKitWebDriver, and what only a test build
takes: the test build (build-hooks, made with TARNO_TEST_FETCH_HOOKS and TARNO_TEST_AUTOMATION)
reads TARNO_RELAY_URL at start in place of the relay address it was built with and lets a WebDriver
session drive its main window when started with --automation. A release build refuses
--automation and ignores TARNO_RELAY_URL: those tests run against build/."""
import os
import re
import shutil
import socket
import subprocess
import unittest
from pathlib import Path

from avahi_world import AvahiWorld
from tarno_process import ROOT, TarnoHome, wait_for
from webdriver import Driver

BUILD = Path(os.environ.get("TARNO_BUILD_DIR", ROOT / "build"))
SHOTS = ROOT / "build" / "test-artifacts" / "system"
RELEASE_BUILD = ROOT / "build"
RELAY = RELEASE_BUILD / "relay"


def automation_build(build):
    cache = build / "CMakeCache.txt"
    return cache.exists() and "TARNO_TEST_AUTOMATION:BOOL=ON" in cache.read_text()


def closed_loopback_port():
    """A loopback port nothing listens on (it was free a moment ago)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Relay:
    """The relay program on a loopback port of its own."""

    def __init__(self):
        self.proc = subprocess.Popen([str(RELAY), "--listen", "127.0.0.1:0"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.proc.stdout.readline().strip()
        if not self.address:
            self.proc.wait(10)
            raise RuntimeError(f"the relay did not start (exit status {self.proc.returncode})")

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)
        self.proc.stdout.close()


class DrivenMainWindow(unittest.TestCase):
    """A test build started by the driver, its relay address from the environment."""

    def setUp(self):
        if not automation_build(BUILD):
            self.skipTest(f"{BUILD} is not a test build (-DTARNO_TEST_AUTOMATION=ON)")
        if shutil.which("WebKitWebDriver") is None:
            self.skipTest("WebKitWebDriver is missing (Debian webkit2gtk-driver)")
        if not os.environ.get("DISPLAY") or not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
            self.skipTest("needs a display and a session bus (tests/system/run_modules.py)")
        self.home = TarnoHome()
        self.addCleanup(self.home.close)

    def drive(self, relay):
        driver = Driver(self.home.env(TARNO_RELAY_URL=relay), binary=BUILD / "tarno",
                        log_path=self.home.path / "driver.log")
        self.addCleanup(driver.close)
        return driver

    def open_pairing_screen(self, d):
        d.click('button[aria-label="Settings"]')
        d.click(d.find_text("Devices"))
        d.click(d.find_text("Pair a device"))

    def test_pairing_screen_with_the_relay_running_shows_a_code_and_pin(self):
        if not RELAY.exists():
            self.skipTest(f"{RELAY} is missing: build the relay first")
        relay = Relay()
        self.addCleanup(relay.close)
        d = self.drive(f"ws://{relay.address}")
        # The core handed the environment's address to the pages, and says so.
        self.assertEqual(d.execute("return window.__TARNO_SHELL__.label"), "main")
        self.assertEqual(d.execute("return window.__TARNO_SHELL__.settings.relayUrl"),
                         f"ws://{relay.address}")
        self.assertIn(f"relay address from TARNO_RELAY_URL: ws://{relay.address}",
                      d.log_tail(1 << 20))

        self.open_pairing_screen(d)
        code = d.wait_until(lambda: re.fullmatch(r"[0-9A-F]{4}( [0-9A-F]{4})+",
                                                 d.text('[data-testid="pairing-code"]')),
                            timeout=30, what="a pairing code").group(0)
        pin = d.text('[data-testid="pairing-pin"]')
        self.assertRegex(pin, r"^\d{3} \d{3}$")
        # Without a local-network service a code shows only once the relay's mailbox took the
        # invite (the test below): the pages reached the address the core handed them.
        self.assertEqual(d.execute("return document.querySelectorAll('.pairing-note').length"), 0)
        d.click(d.find_text("Join with a code instead"))
        d.type('input[aria-label="Code from the other device"]', "ABCD-123")
        self.assertEqual(d.execute("return document.activeElement.value"), "ABCD-123")
        SHOTS.mkdir(parents=True, exist_ok=True)
        d.screenshot(SHOTS / "automation-pairing.png")
        self.assertTrue((SHOTS / "automation-pairing.png").read_bytes().startswith(b"\x89PNG"))

    def test_pairing_screen_with_the_relay_closed_says_so(self):
        d = self.drive(f"ws://127.0.0.1:{closed_loopback_port()}")
        self.open_pairing_screen(d)
        # No local-network service runs here either, so no code can be offered at all.
        alert = d.find('.pairing-screen [role="alert"]', timeout=30)
        self.assertEqual(d.text(alert),
                         "Couldn't reach the Tarno pairing relay. Check your connection and try "
                         "again.")
        d.find_text("Try again")
        self.assertEqual(d.execute(
            "return document.querySelectorAll('[data-testid=\"pairing-code\"]').length"), 0)

    def test_driven_inside_a_private_network(self):
        if os.geteuid() != 0 or shutil.which("nsenter") is None:
            self.skipTest("a private network namespace needs root and nsenter")
        # Another network reaches the display through its socket file only, never the abstract one.
        number = os.environ["DISPLAY"].split(":")[-1].split(".")[0]
        socket_file = Path("/tmp/.X11-unix") / f"X{number}"
        self.assertTrue(socket_file.is_socket(), f"{socket_file} is missing")
        world = AvahiWorld()
        self.addCleanup(world.close)
        d = Driver(self.home.env(TARNO_RELAY_URL=""), binary=BUILD / "tarno", prefix=world.prefix(),
                   log_path=self.home.path / "driver.log")
        self.addCleanup(d.close)
        # Tarno runs in the world's network, and the requests reach the driver listening there.
        self.assertEqual(os.readlink(f"/proc/{d.pid}/ns/net"),
                         os.readlink(f"/proc/{world.proc.pid}/ns/net"))
        self.assertNotEqual(os.readlink(f"/proc/{d.pid}/ns/net"), os.readlink("/proc/self/ns/net"))
        self.assertEqual(d.execute("return window.__TARNO_SHELL__.settings.relayUrl"), "")
        d.click('button[aria-label="Settings"]')
        d.find_text("Devices")

    def test_close_ends_tarno(self):
        d = self.drive("")
        pid = d.pid
        self.assertTrue(Path(f"/proc/{pid}").exists())
        d.close()
        # Ended, and reaped by the driver or, once the driver has gone, by whoever inherited it.
        self.assertTrue(wait_for(lambda: not Path(f"/proc/{pid}").exists(), timeout=30))


class TestBuildStart(unittest.TestCase):
    def setUp(self):
        if not automation_build(BUILD):
            self.skipTest(f"{BUILD} is not a test build (-DTARNO_TEST_AUTOMATION=ON)")
        self.home = TarnoHome()
        self.addCleanup(self.home.close)

    def test_refuses_a_relay_address_without_scheme_or_host(self):
        for address in ("relay.example", "ftp://relay.example", "ws://", "wss:///sync"):
            with self.subTest(address=address):
                done = self.home.run(TARNO_RELAY_URL=address)
                self.assertNotEqual(done.returncode, 0)
                self.assertIn("TARNO_RELAY_URL needs a scheme (wss, ws, https or http) and a host: "
                              + address, done.stderr)
                self.assertFalse(self.home.instance_socket().exists())


class ReleaseBuildRefusals(unittest.TestCase):
    """build/ is the product build: it takes neither the flag nor the variable."""

    def setUp(self):
        self.exe = RELEASE_BUILD / "tarno"
        if not self.exe.exists():
            self.skipTest(f"{self.exe} is missing: build the native core first")
        if automation_build(RELEASE_BUILD):
            self.skipTest(f"{RELEASE_BUILD} is a test build")
        self.home = TarnoHome()
        self.addCleanup(self.home.close)

    def test_refuses_automation(self):
        done = subprocess.run([str(self.exe), "--automation"], env=self.home.env(),
                              capture_output=True, text=True, timeout=30)
        self.assertNotEqual(done.returncode, 0)
        self.assertEqual(done.stderr.strip(),
                         "tarno: not starting: --automation is accepted by a test build only.")
        self.assertFalse(self.home.instance_socket().exists())

    def test_the_driver_gets_no_session(self):
        if shutil.which("WebKitWebDriver") is None or not os.environ.get("DISPLAY"):
            self.skipTest("needs WebKitWebDriver and a display")
        with self.assertRaises(RuntimeError) as refused:
            Driver(self.home.env(), binary=self.exe, log_path=self.home.path / "driver.log")
        self.assertIn("tarno: not starting: --automation is accepted by a test build only.",
                      str(refused.exception))

    def test_ignores_the_relay_variable(self):
        with open(self.home.path / "release.log", "w+") as log:
            env = self.home.env(TARNO_RELAY_URL="ws://127.0.0.1:9")
            proc = subprocess.Popen([str(self.exe)], env=env, stdout=log, stderr=subprocess.STDOUT)
            try:
                read = lambda: (log.flush(), log.seek(0), log.read())[2]
                self.assertTrue(wait_for(lambda: "application started" in read(), timeout=60),
                                read()[-3000:])
                self.assertNotIn("TARNO_RELAY_URL", read())
            finally:
                proc.terminate()
                proc.wait(30)


if __name__ == "__main__":
    unittest.main()
