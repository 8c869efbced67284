"""A private network for mDNS: a network and mount namespace with only `lo` (up, multicast on), a
system bus of its own on a tmpfs /run and an avahi-daemon on it, so nothing leaves the host and
the machine's own daemons are never seen. Programs run inside through nsenter. Needs root.
AvahiWorld(avahi=False) is the same network with its system bus but no mDNS daemon."""
import os
import signal
import subprocess
import tempfile
import time
from pathlib import Path

BUS_CONF = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
"""

AVAHI_CONF = """[server]
allow-interfaces=lo
use-ipv4=yes
use-ipv6=no
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-workstation=no
publish-hinfo=no
"""

# Runs as the namespace's first process; the daemons end with its process group.
WORLD = """set -e
ip link set lo up
ip link set lo multicast on
mount --make-rprivate /
mount -t tmpfs tmpfs /run
mkdir -p /run/dbus /run/avahi-daemon
dbus-daemon --config-file="$1/bus.conf" --nofork --nopidfile 2>/dev/null &
until [ -S /run/dbus/system_bus_socket ]; do sleep 0.02; done
if [ "$2" = avahi ]; then
  avahi-daemon -f "$1/avahi.conf" --no-drop-root --no-chroot --no-rlimits >"$1/avahi.log" 2>&1 &
  until avahi-browse -at >/dev/null 2>&1; do sleep 0.05; done
fi
echo ready
wait
"""


class AvahiWorld:
    def __init__(self, avahi=True):
        self.folder = tempfile.TemporaryDirectory()
        path = Path(self.folder.name)
        (path / "bus.conf").write_text(BUS_CONF)
        (path / "avahi.conf").write_text(AVAHI_CONF)
        (path / "world.sh").write_text(WORLD)
        self.proc = subprocess.Popen(["unshare", "-n", "-m", "bash", str(path / "world.sh"),
                                      str(path), "avahi" if avahi else "none"], stdout=subprocess.PIPE, text=True,
                                     start_new_session=True)
        line = self.proc.stdout.readline().strip()
        if line != "ready":
            self.close()
            raise RuntimeError("the private mDNS network did not start")

    def prefix(self):
        """The command prefix that runs a program inside the namespaces."""
        return ["nsenter", "-t", str(self.proc.pid), "-n", "-m"]

    def run(self, *command, timeout=60):
        return subprocess.run([*self.prefix(), *command], capture_output=True, text=True,
                              timeout=timeout)

    def close(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        self.proc.stdout.close()
        self.folder.cleanup()


def wait_for(predicate, timeout=30.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.05)
    return predicate()
