"""Drives the pages of a test build through WebKitWebDriver with plain WebDriver requests.

    driver = Driver(home.env(), args=("--some-flag",))
    driver.click(driver.find_text("Settings"))
    driver.close()

The driver starts on a free loopback port with the environment given (HOME, DISPLAY, the session
bus, XDG_*, TARNO_RELAY_URL... all reach Tarno, which the driver starts) and opens a session whose
browser is the test build's tarno with --automation: that Tarno lets the session drive its main
window. With `prefix` (e.g. nsenter into a private network) the driver runs through that command,
and every request reaches it in the network it listens in."""
import base64
import ctypes
import http.client
import json
import os
import signal
import socket
import subprocess
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
TEST_BUILD = ROOT / "build-hooks"
DRIVER = "WebKitWebDriver"
ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"
CLONE_NEWNET = 0x40000000


class WebDriverError(Exception):
    """An error answer of the driver: its WebDriver error code and message."""

    def __init__(self, error, message, status=None):
        super().__init__(f"{error}: {message}" if message else error)
        self.error = error
        self.message = message
        self.status = status


class Element(str):
    """An element id the driver answered, told apart from a CSS selector."""


def _xpath_literal(text):
    if '"' not in text:
        return f'"{text}"'
    if "'" not in text:
        return f"'{text}'"
    return "concat(" + ", '\"', ".join(f'"{part}"' for part in text.split('"')) + ")"


def _in_network_of(pid, work):
    """Runs `work` on a thread of its own that has joined the network namespace of `pid`: the
    sockets it makes belong there, and serve every thread after."""
    answer = {}

    def run():
        try:
            with open(f"/proc/{pid}/ns/net") as ns:
                libc = ctypes.CDLL(None, use_errno=True)
                if libc.setns(ns.fileno(), CLONE_NEWNET) != 0:
                    raise OSError(ctypes.get_errno(), "setns into the driver's network failed")
            answer["value"] = work()
        except BaseException as error:  # handed to the caller's thread
            answer["error"] = error

    thread = threading.Thread(target=run, name="webdriver-netns")
    thread.start()
    thread.join()
    if "error" in answer:
        raise answer["error"]
    return answer["value"]


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class _Connection(http.client.HTTPConnection):
    def __init__(self, port, open_socket, timeout):
        super().__init__("127.0.0.1", port, timeout=timeout)
        self._open_socket = open_socket

    def connect(self):
        self.sock = self._open_socket(self.port, self.timeout)


def _descendants(pid):
    """Every process below `pid`, nearest first."""
    children = {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        # The name in brackets may hold spaces: the parent id is the second field after it.
        parent = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(parent, []).append(int(entry.name))
    found, queue = [], [pid]
    while queue:
        for child in sorted(children.get(queue.pop(0), [])):
            found.append(child)
            queue.append(child)
    return found


class Driver:
    """One WebKitWebDriver and its session with one Tarno; see the module's text."""

    def __init__(self, env: dict, args=(), binary=None, log_path=None, prefix=()):
        self.binary = Path(binary or TEST_BUILD / "tarno").resolve()
        self.env = dict(env)
        self.prefix = list(prefix)
        self.session = None
        self._pid = None
        self._own_log = log_path is None
        if log_path is None:
            self._log = tempfile.NamedTemporaryFile(mode="w+", prefix="webdriver-", suffix=".log")
            self.log_path = Path(self._log.name)
        else:
            self.log_path = Path(log_path)
            self._log = open(self.log_path, "a+")
        self.driver = None
        try:
            self._start_driver()
            self._open_session(["--automation", *args])
        except BaseException:
            self.close()
            raise

    # The driver and the session.

    def _open_socket(self, port, timeout):
        connect = lambda: socket.create_connection(("127.0.0.1", port), timeout=timeout)
        return _in_network_of(self.driver.pid, connect) if self.prefix else connect()

    def _joined_network(self):
        """With a prefix: true once the driver runs in another network than this process."""
        if not self.prefix:
            return True
        try:
            theirs = os.readlink(f"/proc/{self.driver.pid}/ns/net")
            return theirs != os.readlink("/proc/self/ns/net")
        except OSError:
            return False

    def _start_driver(self):
        # A port another program takes between the choice and the driver's start ends the driver
        # at once; a next free port then serves.
        for _ in range(5):
            self.port = _free_port()
            self.driver = subprocess.Popen(
                [*self.prefix, DRIVER, f"--port={self.port}", "--host=local"], env=self.env,
                stdout=self._log, stderr=subprocess.STDOUT, start_new_session=True)
            self.wait_until(lambda: self.driver.poll() is not None or (
                self._joined_network() and self._answers_status()), timeout=30,
                what="WebKitWebDriver to answer")
            if self.driver.poll() is None:
                return
            self.driver.wait()
        raise RuntimeError(f"{DRIVER} did not start: {self.log_tail()}")

    def _answers_status(self):
        try:
            return self._request("GET", "/status", timeout=5).get("ready") is not None
        except (OSError, WebDriverError, http.client.HTTPException, ValueError):
            return False

    def _open_session(self, args):
        capabilities = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": str(self.binary), "args": list(args)}}}}
        answer = {}

        def ask():
            try:
                answer["value"] = self._request("POST", "/session", capabilities, timeout=120)
            except BaseException as error:  # handed to the caller's thread
                answer["error"] = error

        # The driver waits for a browser that has already ended until its own time runs out: the
        # request is watched for Tarno ending first, which it does with a line "tarno: ...".
        asking = threading.Thread(target=ask, name="webdriver-session", daemon=True)
        asking.start()
        seen = False
        while asking.is_alive():
            asking.join(0.1)
            if not asking.is_alive():
                break
            running = self._find_pid() is not None
            seen = seen or running
            ended = self.driver.poll() is not None or (seen and not running) or any(
                line.startswith("tarno: ") for line in self.log_tail(1 << 16).splitlines())
            if ended:
                raise RuntimeError(f"{self.binary} ended before the WebDriver session opened:\n"
                                   f"{self.log_tail()}")
        if "error" in answer:
            raise RuntimeError(f"no WebDriver session with {self.binary}: {answer['error']}\n"
                               f"{self.log_tail()}")
        self.session = answer["value"]["sessionId"]

    def _request(self, method, path, body=None, timeout=60):
        connection = _Connection(self.port, self._open_socket, timeout)
        try:
            payload = None if body is None else json.dumps(body).encode()
            headers = {"Content-Type": "application/json; charset=utf-8"} if payload else {}
            connection.request(method, path, body=payload, headers=headers)
            response = connection.getresponse()
            data = response.read()
        finally:
            connection.close()
        answer = json.loads(data) if data else {}
        value = answer.get("value") if isinstance(answer, dict) else None
        if response.status >= 400:
            error = value if isinstance(value, dict) else {}
            raise WebDriverError(error.get("error", f"HTTP {response.status}"),
                                 error.get("message", ""), response.status)
        return value

    def _call(self, method, path, body=None, timeout=60):
        return self._request(method, f"/session/{self.session}{path}", body, timeout)

    def log_tail(self, size=4000):
        """The end of what the driver and Tarno wrote."""
        self._log.flush()
        try:
            return self.log_path.read_text(errors="replace")[-size:]
        except OSError:
            return ""

    def _find_pid(self):
        """The running (not ended) Tarno below the driver, or None."""
        for candidate in _descendants(self.driver.pid):
            try:
                if Path(os.readlink(f"/proc/{candidate}/exe")) == self.binary:
                    return candidate
            except OSError:
                continue
        return None

    @property
    def pid(self) -> int:
        """The Tarno process the driver started (a child of WebKitWebDriver)."""
        if self._pid is None:
            self._pid = self._find_pid()
            if self._pid is None:
                raise RuntimeError(f"no {self.binary.name} process under the driver")
        return self._pid

    # The page.

    def execute(self, script, *args):
        """Runs `script` (a function body; `arguments` holds args) in the main window's page and
        answers what it returns."""
        return self._call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def _find(self, using, value):
        try:
            found = self._call("POST", "/element", {"using": using, "value": value})
        except WebDriverError as error:
            if error.error == "no such element":
                return None
            raise
        if not isinstance(found, dict) or ELEMENT_KEY not in found:
            raise WebDriverError("unexpected answer", repr(found))
        return Element(found[ELEMENT_KEY])

    def find(self, css, timeout=10) -> Element:
        """The first element `css` selects, once there is one."""
        return self.wait_until(lambda: self._find("css selector", css), timeout,
                               what=f"an element {css!r}")

    def find_text(self, text, timeout=10) -> Element:
        """An element whose own text is `text` (spaces trimmed), else the first one whose own text
        holds it, once there is one."""
        literal = _xpath_literal(text)
        exact = f"//*[text()[normalize-space(.)={literal}]]"
        partial = f"//*[text()[contains(., {literal})]]"
        return self.wait_until(lambda: self._find("xpath", exact) or self._find("xpath", partial),
                               timeout, what=f"an element with the text {text!r}")

    def _element(self, el_or_css):
        return el_or_css if isinstance(el_or_css, Element) else self.find(el_or_css)

    def click(self, el_or_css):
        self._call("POST", f"/element/{self._element(el_or_css)}/click", {})

    def type(self, el_or_css, text):
        self._call("POST", f"/element/{self._element(el_or_css)}/value", {"text": text})

    def text(self, el_or_css) -> str:
        return self._call("GET", f"/element/{self._element(el_or_css)}/text")

    def wait_until(self, predicate, timeout=10, what="the condition"):
        """Asks `predicate` until it answers something true, and answers that; raises
        TimeoutError when it has not by `timeout` seconds."""
        end = time.monotonic() + timeout
        while True:
            value = predicate()
            if value:
                return value
            if time.monotonic() >= end:
                raise TimeoutError(f"waited {timeout} s for {what}")
            time.sleep(0.1)

    def screenshot(self, path):
        """A PNG of the main window's page."""
        Path(path).write_bytes(base64.b64decode(self._call("GET", "/screenshot")))

    # The end.

    def close(self):
        """Ends Tarno (SIGTERM, so it closes its library as on a session's end), the session and
        the driver. Safe to call twice."""
        if self.driver is not None and self.driver.poll() is None:
            if self.session is not None:
                try:
                    pid = self.pid
                except RuntimeError:
                    pid = None
                if pid is not None:
                    self._end_tarno(pid)
                try:
                    self._request("DELETE", f"/session/{self.session}", timeout=30)
                except (OSError, WebDriverError, http.client.HTTPException, ValueError):
                    pass  # the session ended with its browser
            self.driver.terminate()
            try:
                self.driver.wait(15)
            except subprocess.TimeoutExpired:
                os.killpg(self.driver.pid, signal.SIGKILL)
                self.driver.wait()
        self.session = None
        if not self._log.closed:
            self._log.close()

    @staticmethod
    def _end_tarno(pid):
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            return
        end = time.monotonic() + 20
        while time.monotonic() < end:
            try:
                # The driver reaps its child: until then the process is a zombie, which has ended.
                state = Path(f"/proc/{pid}/stat").read_text()
                if state[state.rindex(")") + 2] == "Z":
                    return
            except (OSError, ValueError):
                return
            time.sleep(0.05)
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()
