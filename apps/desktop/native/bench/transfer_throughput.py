#!/usr/bin/env python3
"""A file sent core to core: two bridge_harness processes on 127.0.0.1 (folder discovery, the same
transfer key), from `transfer_accept` to the sender's "completed", for a 1 GiB file read from
tmpfs and saved into a tmpfs folder, then into a folder on disk. Beside it the floor: the same
bytes through one plain loopback TCP connection from file to file. Also the processor time of
each harness during the transfer (user + system, from /proc).

Then a resume over a 400 MiB partial left in the tmpfs folder: from `transfer_accept` to the
receiver's "transferring", the time both sides take to digest the bytes already there (the
receiver its partial, then the sender the same prefix of its file), beside the floor of reading
and hashing those bytes once in this process.

    transfer_throughput.py [--rounds N] [--size-mib N] [--disk FOLDER]

Prints min/median/max MB/s of each and the ratio of the medians to the floor.
"""
import hashlib
import json
import argparse
import base64
import os
import shutil
import socket
import statistics
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[4] / "tests" / "system"))
from bridge_harness_client import BridgeHarness  # noqa: E402

TAG = "bench-tag"
KEY = base64.b64encode(bytes(range(32))).decode()
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def final(h, tid):
    def done():
        return any(e["payload"]["id"] == tid and e["payload"]["type"] == "state"
                   and e["payload"]["state"] in ("completed", "failed", "cancelled", "declined")
                   for e in h.events if e.get("event") == "transfer://event")
    h.wait_until(done, tid)


def core_to_core(source, dest, rounds):
    with tempfile.TemporaryDirectory() as folder:
        a = BridgeHarness("--discovery", f"folder:{folder}")
        b = BridgeHarness("--discovery", f"folder:{folder}")
        try:
            a.ok("start_p2p_sync", {"deviceId": "a-bench", "discoveryTag": TAG})
            b.ok("start_p2p_sync", {"deviceId": "b-bench", "discoveryTag": TAG})
            a.ok("transfer_set_keys", {"keys": {"b-bench": KEY}})
            b.ok("transfer_set_keys", {"keys": {"a-bench": KEY}})
            a.wait_named("p2p://peer")
            results = []
            for n in range(rounds):
                tid = f"bench{n}"
                a.ok("transfer_send", {"transferId": tid, "peerId": "b-bench",
                                       "files": [{"uri": str(source)}]})
                b.wait_until(lambda: any(e["payload"]["id"] == tid and e["payload"]["type"] ==
                                         "offer" for e in b.events
                                         if e.get("event") == "transfer://event"), "offer")
                cpu_a, cpu_b = cpu_seconds(a.proc.pid), cpu_seconds(b.proc.pid)
                started = time.monotonic()
                b.ok("transfer_accept", {"transferId": tid, "directory": str(dest)})
                final(a, tid)
                elapsed = time.monotonic() - started
                final(b, tid)
                results.append((elapsed, cpu_seconds(a.proc.pid) - cpu_a,
                                cpu_seconds(b.proc.pid) - cpu_b))
                for p in Path(dest).iterdir():
                    p.unlink()
            return results
        finally:
            a.close()
            b.close()


def prefix_rehash(source, dest, rounds, prefix):
    with tempfile.TemporaryDirectory() as folder:
        a = BridgeHarness("--discovery", f"folder:{folder}")
        b = BridgeHarness("--discovery", f"folder:{folder}")
        try:
            a.ok("start_p2p_sync", {"deviceId": "a-bench", "discoveryTag": TAG})
            b.ok("start_p2p_sync", {"deviceId": "b-bench", "discoveryTag": TAG})
            a.ok("transfer_set_keys", {"keys": {"b-bench": KEY}})
            b.ok("transfer_set_keys", {"keys": {"a-bench": KEY}})
            a.wait_named("p2p://peer")
            results = []
            for n in range(rounds):
                old, tid = f"old{n}", f"again{n}"
                size = source.stat().st_size
                (Path(dest) / f".tarno-{old}.json").write_text(json.dumps(
                    {"sender": "a-bench", "files": [{"name": source.name, "size": size}],
                     "placed": []}))
                with open(source, "rb") as f, open(Path(dest) / f".tarno-{old}-0.part", "wb") as out:
                    out.write(f.read(prefix))
                a.ok("transfer_send", {"transferId": tid, "peerId": "b-bench", "resumes": old,
                                       "files": [{"uri": str(source)}]})
                b.wait_until(lambda: any(e["payload"]["id"] == tid and e["payload"]["type"] ==
                                         "offer" for e in b.events
                                         if e.get("event") == "transfer://event"), "offer")
                started = time.monotonic()
                b.ok("transfer_accept", {"transferId": tid, "directory": str(dest)})
                b.wait_until(lambda: any(e["payload"]["id"] == tid and
                                         e["payload"].get("state") == "transferring"
                                         for e in b.events
                                         if e.get("event") == "transfer://event"), "resumed")
                results.append(time.monotonic() - started)
                final(a, tid)
                final(b, tid)
                first = [e["payload"] for e in a.events if e.get("event") == "transfer://event"
                         and e["payload"]["id"] == tid and e["payload"]["type"] == "progress"][0]
                assert first["bytes"] == prefix, first
                for p in Path(dest).iterdir():
                    p.unlink()
            return results
        finally:
            a.close()
            b.close()


def hash_floor(source, prefix):
    started = time.monotonic()
    digest, left = hashlib.sha256(), prefix
    with open(source, "rb") as f:
        while left:
            chunk = f.read(min(left, 1 << 20))
            digest.update(chunk)
            left -= len(chunk)
    return time.monotonic() - started


def plain_copy(source, dest, rounds):
    results = []
    for n in range(rounds):
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen()
        target = Path(dest) / "floor.bin"

        def receive():
            conn, _ = listener.accept()
            with open(target, "wb") as out:
                buffer = bytearray(1 << 20)
                while (got := conn.recv_into(buffer)) > 0:
                    out.write(memoryview(buffer)[:got])
            conn.close()

        reader = threading.Thread(target=receive)
        reader.start()
        started = time.monotonic()
        with socket.create_connection(listener.getsockname()) as s, open(source, "rb") as f:
            s.sendfile(f)
        reader.join()
        results.append((time.monotonic() - started, 0.0, 0.0))
        listener.close()
        target.unlink()
    return results


def report(name, results, size, floor=None):
    speeds = sorted(size / r[0] / 1e6 for r in results)
    median = statistics.median(speeds)
    line = f"{name}: min {speeds[0]:.0f} median {median:.0f} max {speeds[-1]:.0f} MB/s"
    if floor:
        line += f", {median / floor:.2f} of the floor"
    if any(r[1] for r in results):
        line += (f"; CPU per GB sender {statistics.median(r[1] for r in results) * 1e9 / size:.2f}"
                 f" s, receiver {statistics.median(r[2] for r in results) * 1e9 / size:.2f} s")
    print(line)
    return median


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--size-mib", type=int, default=1024)
    parser.add_argument("--disk", default=tempfile.gettempdir())
    args = parser.parse_args()
    size = args.size_mib << 20
    shm = Path(tempfile.mkdtemp(dir="/dev/shm"))
    disk = Path(tempfile.mkdtemp(dir=args.disk))
    try:
        source = shm / "source.bin"
        with open(source, "wb") as f:
            for _ in range(args.size_mib):
                f.write(os.urandom(1 << 20))
        (shm / "in").mkdir()
        floor = report("floor, plain TCP into tmpfs", plain_copy(source, shm / "in", args.rounds),
                       size)
        report("core to core into tmpfs", core_to_core(source, shm / "in", args.rounds), size,
               floor)
        report("core to core onto disk", core_to_core(source, disk, args.rounds), size, floor)
        prefix = 400 << 20
        floors = sorted(hash_floor(source, prefix) for _ in range(args.rounds))
        times = sorted(prefix_rehash(source, shm / "in", args.rounds, prefix))
        print(f"resume over a 400 MiB partial: min {times[0]:.2f} median "
              f"{statistics.median(times):.2f} max {times[-1]:.2f} s; floor, one read and hash: "
              f"median {statistics.median(floors):.2f} s, ratio "
              f"{statistics.median(times) / statistics.median(floors):.2f}")
    finally:
        shutil.rmtree(shm, ignore_errors=True)
        shutil.rmtree(disk, ignore_errors=True)


if __name__ == "__main__":
    main()
