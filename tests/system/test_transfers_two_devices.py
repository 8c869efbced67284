"""Files sent between two real Tarno processes paired over a private local network
(two_devices.World with avahi-daemon, the relay address closed): a file dragged from another
application onto A's Send files page reaches B, first through B's prompt, then, once B always
accepts A, without one and with the "Files received" notification while B's window is hidden; a
256 MiB send cut off by killing either side goes on from where it stopped after Retry on A.

Needs root, the test build (TARNO_BUILD_DIR: build-hooks, made with TARNO_TEST_FETCH_HOOKS and
TARNO_TEST_AUTOMATION, whose pages WebKitWebDriver drives), avahi-daemon, tc, xdotool and the
tests' GTK drag source (built in build/); other builds skip."""
import hashlib
import os
import select
import shutil
import subprocess
import unittest
from contextlib import contextmanager

import two_devices
from notification_recorder import NotificationRecorder
from tarno_process import ROOT, wait_for
from two_devices import BUILD, World, pair

MIB = 1 << 20
BIG = 256 * MIB
SOURCE_AT = (20, 20)
# Slow enough that a kill lands in the middle of a 256 MiB send on any machine (5 s at this
# rate), and only while the kill is being aimed.
PACED_RATE = "400mbit"

SEND_HINT = "drop files anywhere here to send them to it."
SETTINGS_NAV = 'nav[aria-label="Settings sections"]'
OFFER_TITLE = " wants to send you a file"


def test_build():
    cache = BUILD / "CMakeCache.txt"
    return cache.exists() and "TARNO_TEST_AUTOMATION:BOOL=ON" in cache.read_text()


def drag_source_program():
    """The tests' GTK drag source; the test build does not build it."""
    for folder in (BUILD, ROOT / "build"):
        if (folder / "tests" / "drag_source").exists():
            return folder / "tests" / "drag_source"
    return None


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while chunk := f.read(MIB):
            h.update(chunk)
    return h.hexdigest()


def write_random(path, size):
    path.parent.mkdir(parents=True, exist_ok=True)
    with open(path, "wb") as f:
        for _ in range(size // MIB):
            f.write(os.urandom(MIB))
        f.write(os.urandom(size % MIB))
    return path


def xdotool(device, *args):
    """xdotool on the device's display, from inside the private network: the display's socket
    there is the device's own, whatever another display of the same number outside."""
    return subprocess.run([*device.world.prefix(), "xdotool", *args], env=device.env,
                          capture_output=True, text=True, timeout=30).stdout


def window_centre(device, window):
    shape = xdotool(device, "getwindowgeometry", "--shell", window)
    values = dict(line.split("=", 1) for line in shape.split() if "=" in line)
    return (int(values["X"]) + int(values["WIDTH"]) // 2,
            int(values["Y"]) + int(values["HEIGHT"]) // 2)


class DragSource:
    """The tests' GTK window a drag of files starts from, on one device's display."""

    def __init__(self, device, paths):
        self.proc = device.world.popen([str(drag_source_program()), "drag-source",
                                        *map(str, SOURCE_AT), *(p.as_uri() for p in paths)],
                                       env=device.env, stdout=subprocess.PIPE,
                                       stderr=subprocess.DEVNULL, text=True)
        if self.read_line(30) != "ready":
            self.close()
            raise AssertionError("the drag source never showed")
        found = xdotool(device, "search", "--sync", "--name", "^drag-source$").split()
        self.centre = window_centre(device, found[0])

    def read_line(self, timeout):
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        return self.proc.stdout.readline().strip() if ready else None

    def close(self):
        self.proc.terminate()
        self.proc.wait(5)
        self.proc.stdout.close()


# Every "transfer://event" the page is handed, kept in the page from here on.
RECORD_EVENTS = """
const bridge = window.__TARNO_BRIDGE__;
if (!bridge.recordedTransfers) {
  const deliver = bridge.deliver;
  bridge.recordedTransfers = [];
  bridge.deliver = function (name, payload) {
    if (name === "transfer://event") bridge.recordedTransfers.push(payload);
    return deliver.call(this, name, payload);
  };
}
bridge.recordedTransfers.length = 0;
return true;
"""

# Whether an offer prompt showed, from here on: the dialog may come and go between two looks.
WATCH_PROMPTS = """
window.promptsSeen = 0;
if (!window.promptWatch) {
  window.promptWatch = new MutationObserver(() => {
    if (document.querySelector(".transfer-offer")) window.promptsSeen++;
  });
  window.promptWatch.observe(document.body, { childList: true, subtree: true });
}
return true;
"""

# The page's own call of a window command, as its buttons make it; the page counts the
# "navigate://window-shown" events it is handed from here on.
WINDOW_COMMAND = """
const bridge = window.__TARNO_BRIDGE__;
if (bridge.windowShown === undefined) {
  const deliver = bridge.deliver;
  bridge.deliver = function (name, payload) {
    if (name === "navigate://window-shown") bridge.windowShown++;
    return deliver.call(this, name, payload);
  };
}
bridge.windowShown = 0;
const key = window.__TARNO_SHELL__.messageKey;
window.webkit.messageHandlers.tarno.postMessage(key + "\\n" + arguments[0] + "\\n{}");
return true;
"""


class TransfersBetweenTwoDevices(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        if not test_build():
            raise unittest.SkipTest(f"{BUILD} is not a test build (-DTARNO_TEST_AUTOMATION=ON)")
        lacking = two_devices.missing(avahi=True)
        for tool in ("xdotool", "tc"):
            if not shutil.which(tool):
                lacking += f", {tool}"
        if drag_source_program() is None:
            lacking += ", the drag source (scripts/build)"
        if lacking:
            raise unittest.SkipTest(f"needs {lacking.strip(', ')}")
        cls.world = World(avahi=True)
        cls.addClassCleanup(cls.world.close)
        cls.a = cls.world.device("A")
        cls.b = cls.world.device("B")
        # B's desktop has a notification server: ours, which keeps what it is sent.
        cls.notes = NotificationRecorder(cls.b.env["DBUS_SESSION_BUS_ADDRESS"])
        cls.addClassCleanup(cls.notes.close)
        for device in (cls.a, cls.b):
            device.start()
        for device in (cls.a, cls.b):
            device.capture_ready()  # its library and sync are up
        pair(cls.a, cls.b)
        cls.ids = {device.name: device.device_id() for device in (cls.a, cls.b)}

    # ---- the pages ---------------------------------------------------------------------------

    def execute(self, device, script, *args):
        return device.driver.execute(script, *args)

    def open_send_files(self, device):
        if not self.execute(device, "return !!document.querySelector('h1.transfers-heading')"):
            device.click_button("Send files")
        device.wait_shows(SEND_HINT, timeout=90)  # the one paired device is nearby

    def open_transfer_settings(self, device):
        if not self.execute(device, f"return !!document.querySelector('{SETTINGS_NAV}')"):
            device.click_button("Settings")
        device.click_button("File transfers")

    def set_always_accept(self, device, on):
        """Turns the other device's switch under "Accept without asking" on or off."""
        self.open_transfer_settings(device)
        switch = '[data-setting-label="Accept without asking"] [role="switch"]'
        state = lambda: self.execute(device, f"const s = document.querySelector('{switch}');"
                                             "return s ? s.getAttribute('aria-checked') : null;")
        self.assertTrue(wait_for(state, timeout=30), device.page_text())
        if state() != ("true" if on else "false"):
            device.driver.click(switch)
        self.assertTrue(wait_for(lambda: state() == ("true" if on else "false"), timeout=30))

    def row(self, device, name):
        """The Send files row of the transfer whose first file is `name`: {id, state, text}."""
        return self.execute(device, """
for (const row of document.querySelectorAll('li.transfer-row')) {
  const title = row.querySelector('.transfer-row-title');
  if (title && title.textContent.startsWith(arguments[0]))
    return {id: row.dataset.transferId, state: row.dataset.state, text: row.innerText};
}
return null;""", name)

    def links(self, device, peer):
        """How many times this run of the device's pages saw its local-network link to `peer`
        come up."""
        return sum(1 for line in device.log().splitlines()
                   if "] lan.peer.up " in line and f'"peerId":"{self.ids[peer.name]}"' in line)

    def recorded(self, device, transfer_id):
        return [e for e in self.execute(device, "return window.__TARNO_BRIDGE__.recordedTransfers")
                if e.get("id") == transfer_id]

    def hide(self, device):
        self.execute(device, WINDOW_COMMAND, "__window_hide")
        self.assertTrue(wait_for(lambda: self.execute(
            device, "return document.visibilityState") == "hidden", timeout=30))

    def show(self, device):
        """Shows the main window again and waits until the page has taken its return, which
        closes the settings: what the next test clicks stays where it is."""
        self.execute(device, WINDOW_COMMAND, "open_main_window")
        self.assertTrue(wait_for(lambda: self.execute(
            device, "return window.__TARNO_BRIDGE__.windowShown > 0 && !document.querySelector("
                    f"'{SETTINGS_NAV}')"), timeout=30))

    # ---- the desktop -------------------------------------------------------------------------

    def drag(self, device, paths):
        """Drags `paths` from the drag source onto the middle of the device's main window."""
        windows = wait_for(lambda: xdotool(device, "search", "--onlyvisible", "--pid",
                                           str(device.pid), "--name", "^Tarno$").split(),
                           timeout=30)
        self.assertTrue(windows, device.log()[-3000:])
        target = window_centre(device, windows[0])
        source = DragSource(device, paths)
        self.addCleanup(source.close)
        mouse = lambda *args: xdotool(device, *args)
        x, y = source.centre
        mouse("mousemove", str(x), str(y))
        mouse("mousedown", "1")
        for step in range(1, 8):
            mouse("mousemove", str(x + 4 * step), str(y + 3 * step))
        nudge = [0]

        def over():
            # The drag follows the pointer: it reaches the window on a move.
            nudge[0] ^= 1
            mouse("mousemove", str(target[0] + nudge[0] * 3), str(target[1]))
            return "Drop to send to " in device.page_text()

        self.assertTrue(wait_for(over, timeout=30), device.page_text())
        # Released before the window has answered the drag, the source would leave, not drop.
        self.assertTrue(wait_for(lambda: over() and source.read_line(0.1) == "accepted",
                                 timeout=30), device.page_text())
        mouse("mouseup", "1")
        self.assertEqual(source.read_line(30), "end")

    def downloads(self, device):
        return device.path / "Downloads"

    def partial(self, device):
        """(transfer id, bytes) of the file being received into Downloads, or None."""
        for path in self.downloads(device).glob(".tarno-*-0.part"):
            try:
                return path.name[len(".tarno-"):-len("-0.part")], path.stat().st_size
            except FileNotFoundError:
                pass
        return None

    @contextmanager
    def paced(self):
        """The private network's loopback limited to PACED_RATE while the block runs."""
        def qdisc(*args):
            return subprocess.run([*self.world.prefix(), "tc", "qdisc", *args], capture_output=True,
                                  text=True, timeout=30)

        added = qdisc("add", "dev", "lo", "root", "tbf", "rate", PACED_RATE, "burst", "1mb",
                      "latency", "200ms")
        self.assertEqual(added.returncode, 0, added.stderr)
        try:
            yield
        finally:
            qdisc("del", "dev", "lo", "root")

    def received(self, device, name, size, timeout=180):
        path = self.downloads(device) / name
        arrived = wait_for(lambda: path.exists() and path.stat().st_size == size,
                           timeout=timeout, step=0.2)
        self.assertTrue(arrived, device.page_text()[-2000:])
        return path

    # ---- the tests ---------------------------------------------------------------------------

    def test_a_dragged_file_is_offered_then_always_accepted_with_a_notification_when_hidden(self):
        a, b = self.a, self.b
        self.set_always_accept(b, False)
        first = write_random(a.path / "Documents" / "first report.pdf", 3 * MIB + 5)
        self.open_send_files(a)
        self.drag(a, [first])

        b.wait_shows(OFFER_TITLE, timeout=60)
        prompt = b.page_text()
        self.assertIn("Saved to Downloads, not to your clips.", prompt)
        self.assertIn(first.name, prompt)
        self.assertIn("Always accept files from ", prompt)
        b.driver.click(".transfer-offer-always input[type=checkbox]")
        b.wait_shows("· undo in Settings › File transfers")
        b.click_button("Accept")
        saved = self.received(b, first.name, first.stat().st_size)
        self.assertEqual(digest(saved), digest(first))
        self.assertTrue(wait_for(lambda: (self.row(a, first.name) or {}).get("state") ==
                                 "completed", timeout=60), a.page_text()[-2000:])

        # B always accepts A now: with its window hidden, the file arrives without a prompt and
        # the desktop is told.
        self.execute(b, WATCH_PROMPTS)
        shown = len(self.notes.titles())
        self.hide(b)
        self.addCleanup(self.show, b)
        second = write_random(a.path / "Documents" / "second.bin", MIB)
        self.drag(a, [second])
        saved = self.received(b, second.name, second.stat().st_size)
        self.assertEqual(digest(saved), digest(second))
        note = self.notes.wait_for("Files received", since=shown, timeout=60)
        self.assertIsNotNone(note, self.notes.titles())
        self.assertEqual(note["app"], "Tarno")
        self.assertEqual(self.notes.titles()[shown:], ["Files received"])
        self.assertEqual(self.execute(b, "return window.promptsSeen"), 0)

    def interrupted_send(self, name, killed):
        """Sends a 256 MiB file from A with B always accepting, and kills `killed` once B holds
        half of it; answers the source and the interrupted id."""
        a, b = self.a, self.b
        self.set_always_accept(b, True)
        source = write_random(a.path / "Documents" / name, BIG)
        self.addCleanup(source.unlink)
        self.open_send_files(a)
        with self.paced():
            self.drag(a, [source])
            held = wait_for(lambda: (self.partial(b) or ("", 0))[1] >= BIG // 2, timeout=120,
                            step=0.01)
            self.assertTrue(held, b.page_text()[-2000:])
            killed.kill()
        cut, size = self.partial(b)
        self.assertLess(size, BIG * 3 // 4)
        return source, cut

    def retried(self, source, cut):
        """Retry on A's failed row once both see each other again; checks that the send went on
        from what B held and that B saved the whole file."""
        a, b = self.a, self.b
        self.open_send_files(b)  # B's page is up: its keys were pushed on the way
        self.open_send_files(a)
        held = self.partial(b)
        self.assertEqual(held[0], cut)
        self.execute(a, RECORD_EVENTS)
        a.click_button("Retry")
        row = wait_for(lambda: (r := self.row(a, source.name)) and r["id"] != cut and
                       r["state"] in ("completed", "failed", "cancelled", "declined") and r,
                       timeout=180)
        self.assertTrue(row, a.page_text()[-2000:])
        self.assertEqual(row["state"], "completed", row["text"])
        saved = self.received(b, source.name, BIG)
        self.assertEqual(digest(saved), digest(source))
        self.assertEqual(list(self.downloads(b).glob(".tarno-*")), [])
        progress = [e["bytes"] for e in self.recorded(a, row["id"]) if e["type"] == "progress"]
        # The first count is where the retry began: exactly what B held, so only the rest was sent.
        self.assertEqual(progress[0], held[1], progress[:3])
        self.assertGreater(held[1], 0)
        self.assertEqual(progress[-1], BIG)

    def test_b_killed_halfway_then_retry_on_a_resumes(self):
        a, b = self.a, self.b
        linked = self.links(a, b)
        source, cut = self.interrupted_send("killed-receiver.bin", b)
        failed = wait_for(lambda: (r := self.row(a, source.name)) and r["state"] == "failed" and r,
                          timeout=120)
        self.assertTrue(failed, a.page_text()[-2000:])
        self.assertIn("Retry", failed["text"])
        b.start()
        # A still lists B as nearby (a device stays listed once found), so the new link tells
        # that A can reach the B that runs now.
        self.assertTrue(wait_for(lambda: self.links(a, b) > linked, timeout=90), a.log()[-3000:])
        self.retried(source, cut)

    def test_a_killed_halfway_shows_failed_after_its_restart_and_retry_resumes(self):
        a, b = self.a, self.b
        source, cut = self.interrupted_send("killed-sender.bin", a)
        a.start()
        self.assertTrue(wait_for(lambda: self.links(a, b) > 0, timeout=90), a.log()[-3000:])
        self.open_send_files(a)
        failed = wait_for(lambda: self.row(a, source.name), timeout=60)
        self.assertEqual(failed["state"], "failed", failed)
        self.assertIn("The connection was lost", failed["text"])
        self.assertIn("Retry", failed["text"])
        self.retried(source, cut)


if __name__ == "__main__":
    unittest.main()
