"""Summon shortcut pressed → paste strip mapped, on the real executable under Xvfb and openbox,
30 rounds, alternating with a floor: the same key press delivered to a grab of this script's own,
which then maps a plain window of its own through the same window manager. Keys go through XTest
and maps are seen as MapNotify events (ctypes over libX11), so no helper process is timed.
Run by hand in a session bus with an unlocked keyring, as scripts/test runs the system tests
(otherwise the keyring's unlock prompt holds the keyboard and no shortcut reaches anyone):
  dbus-run-session -- bash -c 'k=$(mktemp -d); printf "x\n" | XDG_DATA_HOME=$k \
    gnome-keyring-daemon --unlock --components=secrets; python3 tests/system/strip_bench.py'"""
import ctypes
import select
import statistics
import subprocess
import time

from paste_desktop import Client, Desktop
from tarno_process import TarnoHome, log_of, wait_for

ROUNDS = 30
KEY_PRESS, MAP_NOTIFY, UNMAP_NOTIFY = 2, 19, 18
STRUCTURE_NOTIFY = 1 << 17
CONTROL, MOD1 = 4, 8


class X:
    def __init__(self, display_name):
        self.lib = lib = ctypes.cdll.LoadLibrary("libX11.so.6")
        self.tst = ctypes.cdll.LoadLibrary("libXtst.so.6")
        lib.XOpenDisplay.restype = ctypes.c_void_p
        lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        for name in ("XFlush", "XPending", "XConnectionNumber"):
            getattr(lib, name).argtypes = [ctypes.c_void_p]
        lib.XDefaultRootWindow.restype = ctypes.c_ulong
        lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        lib.XStringToKeysym.restype = ctypes.c_ulong
        lib.XStringToKeysym.argtypes = [ctypes.c_char_p]
        lib.XKeysymToKeycode.restype = ctypes.c_ubyte
        lib.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        lib.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        lib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        lib.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong,
                                 ctypes.c_int, ctypes.c_int, ctypes.c_int]
        lib.XCreateSimpleWindow.restype = ctypes.c_ulong
        lib.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                            ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                                            ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
        lib.XMapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        lib.XUnmapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.tst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                               ctypes.c_ulong]
        self.d = lib.XOpenDisplay(display_name.encode())
        self.root = lib.XDefaultRootWindow(self.d)
        self.fd = lib.XConnectionNumber(self.d)
        self.event = (ctypes.c_long * 24)()

    def code(self, name):
        return self.lib.XKeysymToKeycode(self.d, self.lib.XStringToKeysym(name.encode()))

    def press(self, *names):
        codes = [self.code(n) for n in names]
        for c in codes:
            self.tst.XTestFakeKeyEvent(self.d, c, 1, 0)
        for c in reversed(codes):
            self.tst.XTestFakeKeyEvent(self.d, c, 0, 0)
        self.lib.XFlush(self.d)

    def wait(self, kind, window=None, timeout=10):
        """Waits for an event of `kind` (about `window`); answers the time it was read."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            while self.lib.XPending(self.d):
                self.lib.XNextEvent(self.d, self.event)
                raw = ctypes.cast(self.event, ctypes.POINTER(ctypes.c_int))
                if raw[0] == kind and (window is None or self.event[5] == window):
                    return time.perf_counter()
            select.select([self.fd], [], [], 0.05)
        raise TimeoutError(f"no event {kind}")


def summary(name, samples):
    ms = sorted(s * 1000 for s in samples)
    p95 = ms[min(len(ms) - 1, int(round(0.95 * len(ms))) - 1)]
    return (f"{name}: min {ms[0]:.1f} ms, median (p50) {statistics.median(ms):.1f} ms, "
            f"p95 {p95:.1f} ms, max {ms[-1]:.1f} ms")


def main():
    desktop = Desktop()
    home = TarnoHome()
    # Keys reach a grab only while some window has the focus: an application to summon over.
    client = Client(desktop)
    desktop.run("xdotool", "windowactivate", "--sync", str(client.window))
    try:
        app = home.start(DISPLAY=desktop.display)
        if not wait_for(lambda: "application started" in log_of(app), 30):
            raise RuntimeError(log_of(app))
        x = X(desktop.display)
        # The strip's X window exists once it has been shown; find it, then hide it again.
        x.press("Control_L", "Alt_L", "v")
        found = wait_for(lambda: desktop.run("xdotool", "search", "--onlyvisible", "--name",
                                             "^Tarno Paste Strip$").stdout.split(), 30)
        strip = int(found[0])
        x.lib.XSelectInput(x.d, strip, STRUCTURE_NOTIFY)
        x.press("Escape")
        if not wait_for(lambda: not desktop.run("xdotool", "search", "--onlyvisible", "--name",
                                                "^Tarno Paste Strip$").stdout.split(), 10):
            raise RuntimeError("the strip did not hide")
        # The floor's own shortcut and window.
        x.lib.XGrabKey(x.d, x.code("b"), CONTROL | MOD1, x.root, 1, 1, 1)
        own = x.lib.XCreateSimpleWindow(x.d, x.root, 0, 0, 1280, 376, 0, 0, 0)
        x.lib.XSelectInput(x.d, own, STRUCTURE_NOTIFY)
        x.lib.XFlush(x.d)
        time.sleep(1)  # the page of the first show settles
        strip_times, floor_times = [], []
        for _ in range(ROUNDS):
            start = time.perf_counter()
            x.press("Control_L", "Alt_L", "v")
            strip_times.append(x.wait(MAP_NOTIFY, strip) - start)
            x.press("Escape")
            x.wait(UNMAP_NOTIFY, strip)

            start = time.perf_counter()
            x.press("Control_L", "Alt_L", "b")
            x.wait(KEY_PRESS)
            x.lib.XMapWindow(x.d, own)
            x.lib.XFlush(x.d)
            floor_times.append(x.wait(MAP_NOTIFY, own) - start)
            x.lib.XUnmapWindow(x.d, own)
            x.lib.XFlush(x.d)
            x.wait(UNMAP_NOTIFY, own)
            time.sleep(0.05)
        print(summary("summon shortcut -> strip mapped", strip_times))
        print(summary("floor: own grab -> own window mapped", floor_times))
        print(f"ratio of medians: {statistics.median(strip_times) / statistics.median(floor_times):.1f}")
    except Exception:
        print(log_of(app)[-3000:])
        raise
    finally:
        client.close()
        home.close()
        desktop.close()


if __name__ == "__main__":
    main()
