"""Benchmark: agents' MCP calls through `tarno mcp` to a running Tarno whose library holds 10,000
clips: `search_clips` and `get_recent_clips` round trips in one proxy (line written to answer
read), beside the floor of a `ping` on the same path, and `initialize` in a freshly started proxy.
Goal: tool calls p50 under 50 ms. Run in a desktop session of its own:

  python3 tests/system/run_modules.py mcp_bench
"""
import json
import os
import statistics
import subprocess
import sys
import time
import unittest

from library_probe import LibraryTestCase, secret
from paste_desktop import timing_summary
from tarno_process import EXE, ROOT, log_of, wait_for
from test_mcp_agents import settings_row

# Texts of a few hundred characters, an hour apart, with ids and clocks the pages accept.
SEED_SQL = (
    "INSERT INTO clips (id, type, content, preview, title, meta, pinned, sensitive, ephemeral, "
    "collection_ids, created_at, updated_at, hash, fields_clock, members) "
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {count}) "
    "SELECT printf('0190c000-0000-7000-8000-%012d', i), 'text', "
    "printf('Clip %d about topic%d: %s', i, i % 100, hex(randomblob(120))), "
    "printf('Clip %d about topic%d', i, i % 100), printf('Clip %d', i), "
    "'{{}}', 0, 0, 0, '[]', strftime('%Y-%m-%dT%H:%M:%fZ', 'now', printf('-%d hours', i)), "
    "strftime('%Y-%m-%dT%H:%M:%fZ', 'now', printf('-%d hours', i)), "
    "'sha256:' || lower(hex(randomblob(32))), '{{\"counter\":1,\"deviceId\":\"seed00000000\"}}', "
    "'{{}}' FROM n")
# Their full-text rows, as the pages write them for each clip they store.
SEED_INDEX = [
    "INSERT INTO clips_fts (id, title, preview, type, body) SELECT id, title, preview, type, "
    "content FROM clips WHERE id LIKE '0190c000-0000-7000-8000-%'",
    "INSERT INTO clips_fts_rowid (id, fts_rowid) SELECT id, rowid FROM clips_fts "
    "WHERE id LIKE '0190c000-0000-7000-8000-%'",
]
CLIPS = 10_000
ROUNDS = 50
INITIALIZE = {"jsonrpc": "2.0", "id": 0, "method": "initialize", "params": {
    "protocolVersion": "2025-06-18", "capabilities": {},
    "clientInfo": {"name": "bench", "version": "1"}}}


class Proxy:
    def __init__(self, home):
        self.proc = subprocess.Popen([str(EXE), "mcp", "--agent", "claude"], env=home.env(),
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True, bufsize=1)
        self.next_id = 1

    def send(self, message):
        self.proc.stdin.write(json.dumps(message) + "\n")
        self.proc.stdin.flush()

    def call(self, method, params=None):
        """The answer and its round trip in milliseconds."""
        message = {"jsonrpc": "2.0", "id": self.next_id, "method": method}
        if params is not None:
            message["params"] = params
        self.next_id += 1
        start = time.perf_counter()
        self.send(message)
        answer = json.loads(self.proc.stdout.readline())
        return answer, (time.perf_counter() - start) * 1000

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(30)
        self.proc.stdout.close()


class McpBench(LibraryTestCase):
    def test_tool_calls_through_the_proxy(self):
        proc = self.start()
        self.assertTrue(wait_for(lambda: "capture.owner.claim" in log_of(proc), timeout=60))
        proc.terminate()
        proc.wait(10)
        self.library.execute(SEED_SQL.format(count=CLIPS))
        for sql in SEED_INDEX:
            self.library.execute(sql)
        self.library.execute(settings_row(True))
        proc = self.home.start()
        state = self.home.path / ".tarno" / "mcp-state.json"
        self.assertTrue(wait_for(lambda: "application started" in log_of(proc), timeout=60))
        self.assertTrue(wait_for(lambda: state.exists() and state.read_text() ==
                                 '{"serving":true}', timeout=120), log_of(proc))

        initialize = []
        for _ in range(20):
            start = time.perf_counter()
            proxy = Proxy(self.home)
            proxy.send(INITIALIZE)
            answer = json.loads(proxy.proc.stdout.readline())
            initialize.append((time.perf_counter() - start) * 1000)
            self.assertEqual(answer["result"]["serverInfo"]["name"], "tarno")
            proxy.close()

        proxy = Proxy(self.home)
        proxy.send(INITIALIZE)
        proxy.proc.stdout.readline()
        proxy.send({"jsonrpc": "2.0", "method": "notifications/initialized"})
        ping, search, recent, found = [], [], [], []
        for i in range(ROUNDS):
            ping.append(proxy.call("ping")[1])
            answer, ms = proxy.call("tools/call", {"name": "search_clips", "arguments": {
                "query": f"topic{i}"}})
            self.assertFalse(answer["result"].get("isError"), answer)
            found.append(json.loads(answer["result"]["content"][0]["text"])["count"])
            search.append(ms)
            answer, ms = proxy.call("tools/call", {"name": "get_recent_clips",
                                                   "arguments": {"limit": 20}})
            self.assertEqual(json.loads(answer["result"]["content"][0]["text"])["count"], 20)
            recent.append(ms)
        proxy.close()

        floor = statistics.median(ping)
        lines = [
            timing_summary("floor: ping through the proxy", ping),
            timing_summary(f"search_clips on {CLIPS} clips", search)
            + f" (ratio of medians {statistics.median(search) / floor:.1f}; "
            f"{statistics.median(found):.0f} clips found at the median)",
            timing_summary("get_recent_clips, limit 20", recent)
            + f" (ratio of medians {statistics.median(recent) / floor:.1f})",
            timing_summary("initialize in a new proxy, Tarno running", initialize),
        ]
        print("\n" + "\n".join(lines), file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
