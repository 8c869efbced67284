"""Two (or more) real Tarno processes on one machine that see each other only as two computers
would: a network and mount namespace of their own (avahi_world.AvahiWorld, with or without its
avahi-daemon), and per device its own home (tarno_process.TarnoHome), Xvfb display, session bus and
unlocked keyring, so each has its own clipboard, library and secrets. The relay program runs on
127.0.0.1 inside the namespace: one node, or two nodes sharing one redis-server. Each Tarno is the
test build started through WebKitWebDriver (webdriver.Driver), so a test drives its pages.
Auto-copy of clips from paired devices is off in the devices' homes: a clip arriving while a test
copies would otherwise take the clipboard from the test's copy.

Needs root (namespaces), Xvfb, dbus-daemon, gnome-keyring-daemon, xclip, WebKitWebDriver and the
test build (TARNO_BUILD_DIR, by default build-hooks) with its library_probe; `missing()` names what
of that the machine lacks, for a skip.

    world = World(avahi=True)               # the namespace, its system bus and avahi-daemon
    relay = world.relay(nodes=1)            # Relay: .urls (one per node), .log(), .capture()
    a = world.device("A", relay.urls[0])    # Device, not started; no address: a closed one
    b = world.device("B")
    a.start(); b.start()                    # Tarno through the driver; returns once its endpoint
    a.capture_ready(); b.capture_ready()    #   answers; then once it captures what is copied
    pair(a, b)                              # A shows its code, B joins with "CODE-PIN"
    a.copy_text("marker"); b.wait_clip("marker")
    remove(a, b)                            # A revokes B and rotates the group key
    b.kill(); b.start()                     # kill -9 of Tarno, then a start on the same home
    world.close()                           # ends every device, relay and the namespace

Every program of the world runs inside both namespaces (`World.popen`, `World.prefix()`), where
the private system bus lives; the test's own sockets to a device's loopback command endpoint or to
Redis are made inside by `World.connect(port)`.

Device:
    .name, .home (TarnoHome), .path (its folder), .env (what Tarno runs with), .display,
    .driver (webdriver.Driver, while started), .pid (Tarno's), .log() (this start's output)
    .start(), .stop() (as the user quits), .kill() (SIGKILL), .close()
    .call(command, args) -> data         the loopback command endpoint; raises on {"ok": false}
    .rows(sql, *params) -> [dict]        a `database.select` of the library
    .execute(sql, *params)               a `database.execute`
    .device_id() / .group_key_id() / .clips() {id: content} / .clip_by_content(text)
    .copy_text(text) / .copy_png(data)   as another application copies on this device's display
    .wait_clip(text, timeout) -> row     the clip holding `text` once the library has it, or None
    .newest_picture(after) / .blob_sha256(clip_row)   a picture clip, its plaintext's SHA-256
    .seed(count)                         `count` text clips as a library from before sync
    .click_button(label) / .shows(text) / .wait_shows(text) / .page_text() / .open_devices()
"""
import ctypes
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

from avahi_world import AvahiWorld
from tarno_process import ROOT, TarnoHome, store_local, wait_for

BUILD = Path(os.environ.get("TARNO_BUILD_DIR", ROOT / "build-hooks"))
PROBE = BUILD / "tests" / "library_probe"
CLONE_NEWNET = 0x40000000
# Nothing listens there inside the namespace: pairing then finds no relay, as on a LAN alone.
CLOSED_RELAY = "ws://127.0.0.1:9"
AUTO_COPY_KEY = "tarno.desktop.autoCopyRemote"
TOOLS = ("Xvfb", "dbus-daemon", "gnome-keyring-daemon", "xclip", "WebKitWebDriver", "unshare",
         "nsenter")


def relay_program():
    """The relay program scripts/build makes; the test build does not build it."""
    for folder in (BUILD, ROOT / "build"):
        if (folder / "relay").exists():
            return folder / "relay"
    return None


def missing(relay=False, avahi=False, redis=False, capture=False):
    """What this world needs and the machine lacks, as one text; empty when nothing."""
    need = list(TOOLS) + ["avahi-daemon"] * avahi + ["redis-server"] * redis + ["tcpdump"] * capture
    lacking = [tool for tool in need if shutil.which(tool) is None]
    if os.geteuid() != 0:
        lacking.append("root")
    if not (BUILD / "tarno").exists() or not PROBE.exists():
        lacking.append(f"{BUILD}/tarno and its library_probe")
    if relay and relay_program() is None:
        lacking.append("the relay program")
    return ", ".join(lacking)


_libc = ctypes.CDLL(None, use_errno=True)


def _setns(path):
    fd = os.open(path, os.O_RDONLY)
    try:
        if _libc.setns(fd, CLONE_NEWNET) != 0:
            err = ctypes.get_errno()
            raise OSError(err, f"setns {path}: {os.strerror(err)}")
    finally:
        os.close(fd)


def _stop(proc, sig=signal.SIGTERM, wait=10):
    if proc.poll() is None:
        try:
            proc.send_signal(sig)
            proc.wait(wait)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        except ProcessLookupError:
            pass


def _ended(pid):
    """True once the process is gone or a zombie its parent has yet to reap."""
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return True
    return stat[stat.rindex(")") + 2] == "Z"


class World:
    def __init__(self, avahi=True):
        self.net = AvahiWorld(avahi=avahi)
        self.avahi = avahi
        self.devices = []
        self.relays = []
        self.closed = False
        # Sockets are made in the namespace by a thread that joined its network; once made they
        # serve any thread.
        self._inside = ThreadPoolExecutor(1, initializer=_setns,
                                          initargs=(f"/proc/{self.net.proc.pid}/ns/net",))

    def prefix(self):
        return self.net.prefix()

    def connect(self, port, timeout=120):
        """A TCP connection to 127.0.0.1:`port` inside the namespace."""
        return self._inside.submit(socket.create_connection, ("127.0.0.1", port),
                                   timeout).result()

    def popen(self, args, **kwargs):
        """Starts a program inside the namespace."""
        return subprocess.Popen([*self.prefix(), *args], **kwargs)

    def relay(self, nodes=1):
        relay = Relay(self, nodes)
        self.relays.append(relay)
        return relay

    def device(self, name, relay_url=None):
        device = Device(self, name, relay_url or CLOSED_RELAY)
        self.devices.append(device)
        return device

    def close(self):
        """Ends everything; a second call does nothing."""
        if self.closed:
            return
        self.closed = True
        for device in self.devices:
            device.close()
        for relay in self.relays:
            relay.close()
        self._inside.shutdown()
        self.net.close()


class Relay:
    """One relay node on 127.0.0.1, or two sharing one redis-server; `urls` has one per node."""

    def __init__(self, world, nodes=1):
        self.world = world
        self.folder = tempfile.TemporaryDirectory(prefix="tarno-relay-")
        self.path = Path(self.folder.name)
        self.procs = []
        self.redis = None
        self.urls = []
        program = relay_program()
        if program is None:
            raise RuntimeError("the relay program is missing: run scripts/build")
        redis = []
        if nodes > 1:
            self.redis = world.popen(
                ["redis-server", "--bind", "127.0.0.1", "--port", "6379",
                 "--save", "", "--appendonly", "no", "--dir", str(self.path)],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if not wait_for(self._redis_answers, timeout=30):
                self.close()
                raise RuntimeError("redis-server did not start")
            redis = ["--redis", "127.0.0.1:6379"]
        for node in range(nodes):
            log = open(self.path / f"relay-{node}.log", "w+")
            proc = world.popen([str(program), "--listen", "127.0.0.1:0", *redis], stdout=subprocess.PIPE, stderr=log, text=True)
            proc.log = log
            self.procs.append(proc)
            address = proc.stdout.readline().strip()
            if not address:
                self.close()
                raise RuntimeError(f"the relay did not start: {self.log()}")
            self.urls.append("ws://" + address.split("://")[-1].rstrip("/"))
        self.ports = [int(url.rsplit(":", 1)[1]) for url in self.urls]

    def _redis_answers(self):
        try:
            with self.world.connect(6379, timeout=2) as s:
                s.sendall(b"PING\r\n")
                return s.recv(16).startswith(b"+PONG")
        except OSError:
            return False

    def log(self):
        """Everything the nodes wrote."""
        text = ""
        for proc in self.procs:
            proc.log.flush()
            proc.log.seek(0)
            text += proc.log.read()
        return text

    def capture(self):
        """A tcpdump of every packet to or from the nodes' ports, until `stop()` returns its bytes."""
        return Capture(self)

    def close(self):
        for proc in self.procs:
            _stop(proc)
            proc.stdout.close()
            proc.log.close()
        if self.redis:
            _stop(self.redis)
        self.folder.cleanup()


class Capture:
    def __init__(self, relay):
        self.path = relay.path / f"relay-{time.monotonic_ns()}.pcap"
        ports = " or ".join(f"tcp port {port}" for port in relay.ports)
        self.proc = relay.world.popen(["tcpdump", "-i", "lo", "-U", "-n", "-Z", "root", "-w",
                                       str(self.path), ports], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        line = self.proc.stderr.readline()
        if "listening on" not in line:
            _stop(self.proc)
            raise RuntimeError(f"tcpdump did not start: {line}{self.proc.stderr.read()}")

    def stop(self):
        """Ends the capture: the whole capture file's bytes."""
        _stop(self.proc, signal.SIGINT)
        self.proc.stderr.close()
        return self.path.read_bytes()


class EndpointError(AssertionError):
    pass


class Device:
    def __init__(self, world, name, relay_url):
        self.world = world
        self.name = name
        self.relay_url = relay_url
        self.home = TarnoHome()
        # A clip just copied on the other device would otherwise be put on this one's clipboard
        # as it arrives, taking the clipboard from what a test copies here at that moment.
        store_local(self.home.path, AUTO_COPY_KEY, False)
        self.path = self.home.path
        self.driver = None
        self.starts = 0
        self.xvfb = self.dbus = self.keyring = None
        try:
            self._display()
            self._bus()
            self.env = self.home.env(DISPLAY=self.display, DBUS_SESSION_BUS_ADDRESS=self.bus,
                                     TARNO_RELAY_URL=relay_url, NO_AT_BRIDGE="1",
                                     GDK_BACKEND="x11", WAYLAND_DISPLAY=None,
                                     TARNO_BUILD_DIR=str(BUILD))
            self._keyring()
        except BaseException:
            self.close()
            raise

    # ---- the device's desktop session --------------------------------------------------------
    def _display(self):
        read_fd, write_fd = os.pipe()
        self.xvfb = self.world.popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
                                      "1280x800x24", "-nolisten", "tcp", "-noreset"],
                                     pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number

    def _bus(self):
        socket_path = self.home.runtime / "bus"
        self.bus = f"unix:path={socket_path}"
        self.dbus = self.world.popen(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                      f"--address={self.bus}", "--print-address"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        if not self.dbus.stdout.readline().strip():
            raise RuntimeError("the session bus did not start")

    def _keyring(self):
        """The secrets component alone, unlocked with a password of the tests' own."""
        self.keyring = self.world.popen(
            ["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
            env=self.env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        self.keyring.stdin.write(b"tarno-tests\n")
        self.keyring.stdin.close()
        owned = lambda: "true" in subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
             "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
             "string:org.freedesktop.secrets"], env=self.env, capture_output=True,
            text=True).stdout
        if not wait_for(owned, timeout=30):
            raise RuntimeError("the keyring did not start")

    # ---- Tarno ---------------------------------------------------------------------------------
    def start(self):
        """Starts Tarno through the driver and waits until its endpoint answers."""
        from webdriver import Driver

        self.starts += 1
        (self.path / ".tarno" / "cli.json").unlink(missing_ok=True)
        self.driver = Driver(self.env, binary=str(BUILD / "tarno"),
                             log_path=str(self.path / f"tarno-{self.starts}.log"),
                             prefix=self.world.prefix())
        if not wait_for(self._answers, timeout=60, step=0.2):
            raise RuntimeError(f"{self.name}: the endpoint never answered\n{self.log()[-3000:]}")

    @property
    def pid(self):
        return self.driver.pid

    def log(self):
        path = self.path / f"tarno-{self.starts}.log"
        return path.read_text(errors="replace") if path.exists() else ""

    def _answers(self):
        try:
            return self.call("status")["running"]
        except (OSError, ValueError, EndpointError):
            return False

    def stop(self):
        """Ends Tarno as the user closes it: the driver's session ends and the process exits."""
        if self.driver:
            pid = self.driver.pid
            self.driver.close()
            self.driver = None
            wait_for(lambda: _ended(pid), timeout=30)

    def kill(self):
        """kill -9 of Tarno; the driver that started it goes with it."""
        pid = self.driver.pid
        os.kill(pid, signal.SIGKILL)
        wait_for(lambda: _ended(pid), timeout=30)
        try:
            self.driver.close()
        except Exception:  # the session's browser is gone; the driver itself still ends
            pass
        self.driver = None

    def close(self):
        try:
            if self.driver:
                self.stop()
        except Exception:  # a Tarno that failed the test may have taken its session with it
            pass
        for proc in (self.keyring, self.dbus, self.xvfb):
            if proc:
                _stop(proc)
        if self.dbus:
            self.dbus.stdout.close()
        self.home.close()

    # ---- the loopback command endpoint ---------------------------------------------------------
    def call(self, command, args=None):
        info = json.loads((self.path / ".tarno" / "cli.json").read_text())
        with self.world.connect(info["port"]) as s:
            s.sendall(json.dumps({"token": info["token"], "command": command,
                                  "args": args}).encode() + b"\n")
            data = b""
            while not data.endswith(b"\n"):
                chunk = s.recv(1 << 20)
                if not chunk:
                    break
                data += chunk
        answer = json.loads(data)
        if not answer.get("ok"):
            raise EndpointError(f"{self.name}: {command}: {answer.get('error')}")
        return answer.get("data")

    def rows(self, sql, *params):
        data = self.call("database.select", {"sql": sql, "params": list(params)})
        return [dict(zip(data["columns"], row)) for row in data["rows"]]

    def execute(self, sql, *params):
        return self.call("database.execute", {"sql": sql, "params": list(params)})

    def secret(self, name):
        out = subprocess.run(["secret-tool", "lookup", "service", "tarno", "username", name],
                             env=self.env, capture_output=True, text=True, timeout=10)
        return out.stdout.strip() or None

    def device_id(self):
        """The first 12 characters of the identity's public key, once Tarno has made one."""
        identity = wait_for(lambda: self.secret("tarno.identity"), timeout=60)
        return json.loads(identity)["publicKey"][:12]

    def group_key_id(self):
        return self.call("keys.group")["id"]

    def clip_ids(self):
        return [r["id"] for r in self.rows("SELECT id FROM clips WHERE deleted_at IS NULL "
                                           "ORDER BY id")]

    def clips(self):
        """Every live clip's id and content, by id."""
        return {r["id"]: r["content"] for r in self.rows(
            "SELECT id, content FROM clips WHERE deleted_at IS NULL")}

    def clip_by_content(self, text):
        found = self.rows("SELECT id, type, content, blob FROM clips WHERE content = ? "
                          "AND deleted_at IS NULL", text)
        return found[0] if found else None

    def wait_clip(self, text, timeout=60):
        """The clip holding `text`, once the library has it; None when it never came."""
        return wait_for(lambda: self.clip_by_content(text), timeout=timeout, step=0.05)

    def newest_picture(self, after=()):
        found = self.rows("SELECT id, type, content, blob FROM clips WHERE type = 'image' "
                          "AND blob IS NOT NULL AND deleted_at IS NULL ORDER BY created_at DESC")
        found = [row for row in found if row["id"] not in after]
        return found[0] if found else None

    def blob_sha256(self, clip):
        """The SHA-256 of the clip's picture as this device opens it; None while it cannot."""
        ref = json.loads(clip["blob"])
        group = self.call("keys.group")
        out = subprocess.run([str(PROBE), "blob", ref["id"], group["key"], ref["iv"]],
                             env=self.env, capture_output=True, text=True, timeout=30)
        if out.returncode != 0:
            return None
        opened = json.loads(out.stdout)
        return opened.get("sha256") if opened.get("opens") else None

    def seed(self, count):
        """`count` text clips as a library from before sync holds them: written while sync knows
        nothing of them, then sync's own bookkeeping cleared, so that the next start numbers every
        clip as this device's own, as a first start of sync on an older library does. Restarts
        Tarno."""
        # Written while Tarno is stopped, in one transaction: a running Tarno indexes clips it
        # finds without full-text rows, which raced the index statements here.
        key = self.secret("tarno.databaseKey")
        self.stop()
        batch = ";\n".join(["BEGIN", SEED_CLIPS.format(count=count), *SEED_INDEX, *SEED_RESET,
                            "COMMIT"])
        out = subprocess.run([str(PROBE), "exec", batch],
                             env={**self.env, "TARNO_PROBE_DATABASE_KEY": key},
                             capture_output=True, text=True, timeout=120)
        if out.returncode != 0:
            raise AssertionError(f"{self.name}: seeding failed: {out.stderr}")
        self.start()
        wait_for(lambda: self.rows("SELECT seeded FROM sync_counter")[:1] and
                 self.rows("SELECT seeded FROM sync_counter")[0]["seeded"] >= count,
                 timeout=120, step=0.2)

    # ---- the clipboard ------------------------------------------------------------------------
    def _copy(self, data, target=None):
        """xclip takes the clipboard, then leaves a process of its own serving it until another
        owner comes or the display ends; returns once the clipboard is taken."""
        args = ["xclip", "-selection", "clipboard", "-i"] + (["-t", target] if target else [])
        copier = self.world.popen(args, env=self.env, stdin=subprocess.PIPE,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        copier.communicate(data, timeout=60)
        if copier.returncode != 0:
            raise RuntimeError(f"{self.name}: xclip failed ({copier.returncode})")

    def copy_text(self, text):
        self._copy(text.encode())

    def copy_png(self, data):
        self._copy(data, "image/png")

    def capture_ready(self, timeout=90):
        """Copies a text of its own until this device's library shows it: capture has started."""
        marker = f"{self.name} warm-up {time.monotonic_ns()}"
        self.copy_text(marker)
        if not self.wait_clip(marker, timeout):
            raise AssertionError(f"{self.name} never captured a copy\n{self.log()[-3000:]}")

    # ---- the pages -----------------------------------------------------------------------------
    def click_button(self, label, timeout=30):
        """Clicks the enabled button whose text or accessible name is `label`, once there is one."""
        script = CLICK_BUTTON
        if not wait_for(lambda: self.driver.execute(script, label), timeout=timeout, step=0.1):
            raise AssertionError(f"{self.name}: no button {label!r}\n{self.page_text()[-2000:]}")

    def shows(self, text):
        return text in self.page_text()

    def page_text(self):
        return self.driver.execute("return document.body ? document.body.innerText : ''")

    def wait_shows(self, text, timeout=60):
        if not wait_for(lambda: self.shows(text), timeout=timeout, step=0.1):
            raise AssertionError(f"{self.name} never showed {text!r}:\n{self.page_text()[-2000:]}")

    def open_devices(self):
        """The Devices tab's list, from wherever the main window is."""
        if not self.driver.execute(
                "return !!document.querySelector('nav[aria-label=\"Settings sections\"]')"):
            self.click_button("Settings")
        self.click_button("Devices")
        if self.driver.execute(HAS_BUTTON, "‹ Devices"):
            self.click_button("‹ Devices")
        self.wait_shows("Phones and computers that share your clipboard with this one.")

    def testid_text(self, testid):
        return self.driver.execute(
            "const e = document.querySelector(`[data-testid=\"${arguments[0]}\"]`);"
            "return e ? e.textContent : null;", testid)


HAS_BUTTON = """
return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === arguments[0]);
"""
CLICK_BUTTON = """
const label = arguments[0];
for (const b of document.querySelectorAll('button, [role="menuitem"]')) {
  const text = (b.innerText || b.textContent || '').trim();
  if ((text === label || b.getAttribute('aria-label') === label) && !b.disabled) {
    b.click();
    return true;
  }
}
return false;
"""

# Text clips of a few hundred characters a second apart, with ids and clocks the pages accept.
SEED_CLIPS = (
    "INSERT INTO clips (id, type, content, preview, title, meta, pinned, sensitive, ephemeral, "
    "collection_ids, created_at, updated_at, hash, fields_clock, members) "
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {count}) "
    "SELECT printf('0190c000-0000-7000-8000-%012d', i), 'text', "
    "printf('Seeded clip %d: %s', i, hex(randomblob(120))), "
    "printf('Seeded clip %d', i), printf('Seeded clip %d', i), "
    "'{{}}', 0, 0, 0, '[]', strftime('%Y-%m-%dT%H:%M:%fZ', 'now', printf('-%d seconds', i)), "
    "strftime('%Y-%m-%dT%H:%M:%fZ', 'now', printf('-%d seconds', i)), "
    "'sha256:' || lower(hex(randomblob(32))), '{{\"counter\":1,\"deviceId\":\"seed00000000\"}}', "
    "'{{}}' FROM n")
SEED_INDEX = [
    "INSERT INTO clips_fts (id, title, preview, type, body) SELECT id, title, preview, type, "
    "content FROM clips WHERE id LIKE '0190c000-0000-7000-8000-%'",
    "INSERT INTO clips_fts_rowid (id, fts_rowid) SELECT id, rowid FROM clips_fts "
    "WHERE id LIKE '0190c000-0000-7000-8000-%'",
]
SEED_RESET = ["DELETE FROM sync_versions", "DELETE FROM sync_vector", "DELETE FROM sync_counter"]


def pair(a, b, timeout=90):
    """Pairs B into A's group through the pages: A shows its code and PIN, B joins with
    "CODE-PIN"; returns once A shows "… is now paired." and B "This device is now paired.":
    {"shown": A's pairing screen's text before B joined, "paired": time.monotonic() when A was
    first seen paired}."""
    a.open_devices()
    a.click_button("Pair a device")
    code_of = lambda: (a.testid_text("pairing-code") or "").replace(" ", "")
    pin_of = lambda: (a.testid_text("pairing-pin") or "").replace(" ", "")
    if not wait_for(lambda: code_of().strip("-") and pin_of().isdigit(), timeout=timeout,
                    step=0.1):
        raise AssertionError(f"A showed no code:\n{a.page_text()}")
    shown = a.page_text()
    b.open_devices()
    b.click_button("Pair a device")
    b.click_button("Join with a code instead")
    field = 'input[aria-label="Code from the other device"]'
    b.driver.find(field)
    b.driver.type(field, f"{code_of()}-{pin_of()}")
    b.click_button("Join")
    try:
        a.wait_shows(" is now paired.", timeout)
        paired = time.monotonic()
        b.wait_shows("This device is now paired.", timeout)
    except AssertionError as failed:
        raise AssertionError(f"{failed}\n--- {b.name} shows:\n{b.page_text()[-1500:]}\n"
                             f"{pairing_lines(a)}\n{pairing_lines(b)}") from None
    return {"shown": shown, "paired": paired}


def pairing_lines(device, count=60):
    """The end of a device's pairing and local-network lines, to tell why pairing stalled."""
    lines = [line for line in device.log().splitlines()
             if any(word in line for word in ("pair", "lan", "p2p", "rendezvous", "mailbox"))
             and "relay.transport" not in line]
    return f"--- {device.name}'s log\n" + "\n".join(lines[-count:])


def remove(a, b, timeout=120):
    """A revokes B from its Devices tab: the row's Options, "Remove device…", "Revoke and rotate
    key"; returns once the rotation's progress note is gone and A's group key changed."""
    before = a.group_key_id()
    a.open_devices()
    a.click_button("Options")
    a.click_button("Remove device…")
    a.click_button("Revoke and rotate key")
    if not wait_for(lambda: a.group_key_id() != before and not a.shows("Securing devices: "),
                    timeout=timeout, step=0.2):
        raise AssertionError(f"A's key never rotated:\n{a.page_text()}")

