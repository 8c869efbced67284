#!/usr/bin/env python3
"""Malformed requests to the bridge harness: wrong types, deep nesting, huge strings, invalid
UTF-8, NUL, odd headers and envelopes. Every request must get exactly one answer of the right
shape within 10 s, and the harness must neither crash nor hang on the way out.

Usage: bridge_fuzz.py HARNESS [--count N] [--seed S] [--jobs J]

Prints the seed first and one line per fault; the last line is "fuzz: P passed, F failed" (P
requests answered as they should, F crashes + hangs + answers of the wrong shape). A request
that failed is appended to regressions.jsonl beside this file (as text, or as base64 when it is
not UTF-8), which every run replays first: commit it with the fix.
"""

import argparse
import base64
import json
import os
import random
import re
import select
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REGRESSIONS = os.path.join(HERE, "regressions.jsonl")
CATALOGUE = os.path.join(HERE, "..", "..", "apps", "desktop", "native", "src", "bridge", "catalogue.cpp")
ANSWER_WAIT = 10.0
SESSION_LENGTH = 250

# The commands with handlers get most of the traffic; the rest answer that they are not built.
BUILT = [
    "blob_delete", "blob_get", "blob_has", "blob_list", "blob_open", "blob_put", "blob_seal",
    "database_execute", "database_execute_batch", "database_rebuild_full_text", "database_revision",
    "database_select",
    "diagnostic_log_lines", "factory_reset", "open_library", "open_main_window", "open_new_clip",
    "open_settings", "open_updates", "purge_webview_memory", "quit_app", "record_support_line",
    "secure_store_get", "secure_store_remove", "secure_store_set", "set_windows_caption_regions",
    "subscribe_p2p_frames", "support_log_lines", "window_presented", "windows_shell_capabilities",
]
KEYS = ["sql", "params", "statements", "id", "key", "value", "line", "regions", "target",
        "channel", "iv", "limit", "cursor", "text", "html", "query"]
SQL = [
    "SELECT 1", "SELECT * FROM clips", "SELECT count(*) FROM clips WHERE id = ?1",
    "INSERT INTO kv (key, value) VALUES (?1, ?2)", "INSERT INTO kv VALUES ('a', 'b'); INSERT INTO kv VALUES ('c', 'd')",
    "DELETE FROM kv", "UPDATE clips SET title = ?1", "SELECT 1;\u0000;", "SELECT 1\u0000",
    "ATTACH DATABASE '/tmp/tarno-fuzz-attached.db' AS o KEY ''", "VACUUM INTO '/tmp/tarno-fuzz-copy.db'",
    "PRAGMA rekey = \"x'00'\"", "PRAGMA key = 'x'", "PRAGMA writable_schema = ON", "PRAGMA journal_mode = DELETE",
    "PRAGMA query_only = OFF", "SELECT sqlcipher_export('main')", "BEGIN", "COMMIT", "ROLLBACK",
    "SELECT", ";;;", "", "   ", "-- only a comment", "SELECT '\udc80'", "SELEC 1", "SELECT ?1, ?2, ?3",
    "CREATE TABLE IF NOT EXISTS fuzz (v)", "INSERT INTO fuzz VALUES (?1)", "SELECT zeroblob(1000000)",
    "SELECT json_extract(?1, '$.a')", "SELECT randomblob(64)",
]


def catalogue_names():
    try:
        with open(CATALOGUE, encoding="utf-8") as f:
            return sorted(set(re.findall(r'\{"([a-z_0-9]{8,30})", \d', f.read())))
    except OSError:
        return list(BUILT)


class Generator:
    def __init__(self, rng, names):
        self.rng = rng
        self.names = names
        self.deep = []

    def big_string(self):
        r = self.rng
        size = r.choice([1000, 65536, 1 << 20, 3 << 20])
        return r.choice(["x", "\u00e9", "\U0001f600", "\u0000", "'"]) * (size // 4 + 1)

    def string(self):
        r = self.rng
        return r.choice([
            lambda: "",
            lambda: "\u0000",
            lambda: "a\u0000b",
            lambda: "".join(chr(r.randrange(1, 0x2FF)) for _ in range(r.randrange(1, 40))),
            lambda: "\U0001f600" * r.randrange(1, 10),
            lambda: "\ud800",  # a lone surrogate: not UTF-8 at all
            lambda: r.choice(SQL),
            lambda: "%x" * 50,
            lambda: "a" * 64,
            lambda: "".join(r.choice("0123456789abcdefABCDEF") for _ in range(r.choice([63, 64, 65]))),
            lambda: "__tarno_channel__:" + str(r.randrange(-5, 1 << 40)),
            self.big_string if r.random() < 0.1 else (lambda: "short"),
        ])()

    def number(self):
        r = self.rng
        return r.choice([0, -1, 1, 255, 256, 2**31, 2**53 + 1, 2**63 - 1, 2**63, 2**64 - 1, 2**64,
                         -(2**63), -(2**63) - 1, 10**30, 1.5, -0.0, 1e308, -1e308, 5e-324,
                         r.randrange(-1000, 1000)])

    def nested(self, depth):
        """A stand-in that encode() replaces by `depth` levels of arrays and objects."""
        r = self.rng
        opening = "".join(r.choice(['[', '{"a":']) for _ in range(depth))
        closing = "".join("]" if c == "[" else "}" for c in reversed(opening.replace('{"a":', "{")))
        self.deep.append(opening + r.choice(["0", '"x"', "null", "[]", "{}"]) + closing)
        return "@@deep%d@@" % (len(self.deep) - 1)

    def value(self, depth=0):
        r = self.rng
        roll = r.random()
        if depth > 4 or roll < 0.45:
            return r.choice([None, True, False, self.number(), self.string(), self.string()])
        if roll < 0.6:
            return self.nested(r.choice([10, 127, 128, 129, 1000, 20000]))
        if roll < 0.8:
            return [self.value(depth + 1) for _ in range(r.randrange(0, 6))]
        return {r.choice(KEYS + ["", "\u0000", "Sql", "x" * 300]): self.value(depth + 1)
                for _ in range(r.randrange(0, 6))}

    def args(self, name):
        r = self.rng
        if r.random() < 0.1:
            return self.value()
        args = {}
        for key in r.sample(KEYS, r.randrange(0, 4)):
            args[key] = self.value()
        if name.startswith("database_") and r.random() < 0.7:
            args["sql"] = r.choice(SQL) if r.random() < 0.8 else self.string()
            args["params"] = r.choice([[], [], [self.value() for _ in range(r.randrange(0, 4))], self.value()])
            if name == "database_execute_batch":
                args["statements"] = [
                    r.choice([{"sql": r.choice(SQL), "params": []}, self.value(), {"sql": self.value()}])
                    for _ in range(r.randrange(0, 5))
                ]
        if name.startswith("blob_") and r.random() < 0.7:
            args["id"] = self.string()
        return args

    def headers(self):
        r = self.rng
        names = ["tarno-blob-id", "tarno-blob-overwrite", "tarno-blob-key", "tarno-blob-iv",
                 "tarno-archive", "tarno-peer-id", "Tarno-Blob-Id", "", "x" * 200]
        headers = {}
        for _ in range(r.randrange(0, 5)):
            value = r.choice([
                lambda: "".join(r.choice("0123456789abcdef") for _ in range(64)),
                lambda: "1", lambda: "true", lambda: "", lambda: "\t", lambda: "\u0000",
                lambda: "\u0080", lambda: "\u007f", lambda: "deterministic",
                lambda: base64.b64encode(bytes(r.randrange(256) for _ in range(32))).decode(),
                lambda: "v" * 65536, lambda: self.string(),
            ])()
            headers[r.choice(names)] = value
        return headers

    def body(self):
        r = self.rng
        size = r.choice([0, 1, 15, 16, 17, 100, 4096, 65536, 1 << 20])
        return base64.b64encode(r.randbytes(size)).decode()

    def name(self):
        r = self.rng
        roll = r.random()
        if roll < 0.7:
            return r.choice(BUILT)
        if roll < 0.9:
            return r.choice(self.names)
        return r.choice(["", "quit_appx", "Quit_app", "q" * 7, "q" * 31, "blob_put\u0000", "\u00e9" * 10,
                         "database_execute ", "x" * 5000])

    def request(self):
        """One request line (bytes, without the newline)."""
        r = self.rng
        self.deep = []
        roll = r.random()
        if roll < 0.1:
            return self.envelope()
        name = self.name()
        request = {"command": name}
        if r.random() < 0.3 or name in ("blob_put", "blob_seal"):
            request["bodyBase64"] = self.body() if r.random() < 0.9 else self.string()
            if r.random() < 0.8:
                request["headers"] = self.headers()
        else:
            request["args"] = self.args(name)
        if r.random() < 0.1:
            request["window"] = r.choice(["main", "strip", "toast", "", "nope", 3, None])
        if r.random() < 0.05:
            request["page"] = r.choice([0, 1, 2**64 - 1, -1, 1.5, "1"])
        return self.encode(request)

    def encode(self, request):
        # Escaped, or as raw UTF-8, where a lone surrogate becomes bytes that are not UTF-8.
        if self.rng.random() < 0.5:
            text = json.dumps(request)
        else:
            text = json.dumps(request, ensure_ascii=False)
        for i, deep in enumerate(self.deep):
            text = text.replace('"@@deep%d@@"' % i, deep)
        self.deep = []
        return text.encode("utf-8", "surrogatepass")

    def envelope(self):
        r = self.rng
        return r.choice([
            lambda: b"not json",
            lambda: b"[]",
            lambda: b"null",
            lambda: b'{"command": 7}',
            lambda: b'{"command": "blob_get", "args": {"id": "\xff\xfe"}}',  # invalid UTF-8
            lambda: b'{"command": "database_select", "args": {"sql": "SELECT \xc3", "params": []}}',
            lambda: b'{"command": "blob_put", "bodyBase64": "====", "headers": {}}',
            lambda: b'{"command": "blob_put", "bodyBase64": "AA==", "headers": []}',
            lambda: b'{"command": "blob_put", "bodyBase64": "AA==", "headers": {"tarno-blob-id": 5}}',
            lambda: b'{"command": "database_execute", "args": ' + b"[" * 50000 + b"]" * 50000 + b"}",
            lambda: b'{"command": "database_execute", "args": {"sql": "SELECT 1", "params": []}',
            lambda: b'{"command": "record_support_line", "args": {"line": "a\x00b"}}',
            lambda: b'{"command": "record_support_line", "args": {"line": "a\\u0000b"}, "command": 1}',
            lambda: bytes(r.randrange(1, 256) for _ in range(r.randrange(1, 200))).replace(b"\n", b" "),
        ])()


def answer_shape_fault(line):
    """None when the line is an answer or an event of the right shape; else what is wrong."""
    try:
        value = json.loads(line)
    except ValueError:
        return "not JSON"
    if not isinstance(value, dict):
        return "not an object"
    keys = set(value)
    if keys == {"ok"}:
        return None
    if keys == {"bytesBase64"}:
        if isinstance(value["bytesBase64"], str):
            try:
                base64.b64decode(value["bytesBase64"], validate=True)
                return None
            except ValueError:
                return "bytesBase64 is not base64"
        return "bytesBase64 is not a string"
    if keys == {"error"}:
        message = value["error"]
        if not isinstance(message, str) or not message:
            return "error is not a sentence"
        if message.startswith("harness: no answer"):
            return "hang"
        return None
    if keys == {"event", "target", "payload"} and isinstance(value["event"], str):
        return None
    if keys == {"channel", "target", "message"}:
        return None
    return "unknown shape"


def is_answer(line):
    try:
        value = json.loads(line)
    except ValueError:
        return True
    return not (isinstance(value, dict) and ("event" in value or "channel" in value))


class Session:
    """One harness process, driven one request at a time."""

    def __init__(self, harness):
        self.process = subprocess.Popen([harness], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL)
        self.buffer = b""

    def read_line(self, deadline):
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                return None, "hang"
            ready, _, _ = select.select([self.process.stdout], [], [], left)
            if not ready:
                return None, "hang"
            chunk = os.read(self.process.stdout.fileno(), 1 << 20)
            if not chunk:
                return None, "crash"
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line, None

    def ask(self, request):
        """None when answered as it should be; else the fault."""
        try:
            self.process.stdin.write(request + b"\n")
            self.process.stdin.flush()
        except (BrokenPipeError, OSError):
            return "crash"
        deadline = time.monotonic() + ANSWER_WAIT
        while True:
            line, fault = self.read_line(deadline)
            if fault:
                return fault
            shape = answer_shape_fault(line)
            if shape:
                return shape + ": " + line[:200].decode("utf-8", "replace")
            if is_answer(line):
                return None

    def close(self):
        """None when the harness ends by itself with status 0 within the wait."""
        try:
            self.process.stdin.close()
        except OSError:
            pass
        try:
            code = self.process.wait(timeout=ANSWER_WAIT)
        except subprocess.TimeoutExpired:
            self.kill()
            return "hang at shutdown"
        return None if code == 0 else "exit status %d" % code

    def kill(self):
        self.process.kill()
        self.process.wait()


class Run:
    def __init__(self, harness):
        self.harness = harness
        self.lock = threading.Lock()
        self.passed = 0
        self.faults = []  # (fault, request)

    def fault(self, fault, request):
        with self.lock:
            self.faults.append((fault, request))
            print("fuzz fault: %s; request: %s" % (fault, request[:300].decode("utf-8", "replace")), flush=True)

    def drive(self, requests):
        session = None
        recent = []
        for request in requests:
            if session is None:
                session = Session(self.harness)
                recent = []
            fault = session.ask(request)
            recent.append(request)
            if fault:
                self.fault(fault, request)
                session.kill()
                session = None
                continue
            with self.lock:
                self.passed += 1
            if len(recent) >= SESSION_LENGTH:
                ended = session.close()
                if ended:
                    self.fault(ended, recent[-1])
                session = None
        if session is not None:
            ended = session.close()
            if ended:
                self.fault(ended, recent[-1] if recent else b"")


def load_regressions():
    requests = []
    if os.path.exists(REGRESSIONS):
        with open(REGRESSIONS, encoding="utf-8") as f:
            for line in f:
                if line.strip():
                    entry = json.loads(line)
                    if "request" in entry:
                        requests.append(entry["request"].encode("utf-8"))
                    else:
                        requests.append(base64.b64decode(entry["requestBase64"]))
    return requests


def keep_regressions(faults, known):
    if not faults:
        return
    with open(REGRESSIONS, "a", encoding="utf-8") as f:
        for fault, request in faults:
            if request in known or len(request) > (1 << 20):
                continue
            known.add(request)
            entry = {"fault": fault[:200]}
            try:
                entry["request"] = request.decode("utf-8")
            except UnicodeDecodeError:
                entry["requestBase64"] = base64.b64encode(request).decode()
            f.write(json.dumps(entry) + "\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("harness")
    parser.add_argument("--count", type=int, default=3000)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--jobs", type=int, default=2)
    options = parser.parse_args()
    seed = options.seed if options.seed is not None else random.SystemRandom().randrange(1 << 32)
    print("fuzz seed: %d (repeat with --seed %d)" % (seed, seed), flush=True)

    regressions = load_regressions()
    rng = random.Random(seed)
    generator = Generator(rng, catalogue_names())
    generated = [generator.request() for _ in range(options.count)]
    requests = regressions + generated
    run = Run(options.harness)
    started = time.monotonic()
    shares = [requests[i::options.jobs] for i in range(options.jobs)]
    threads = [threading.Thread(target=run.drive, args=(share,)) for share in shares]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    keep_regressions(run.faults, set(regressions))
    crashes = sum(1 for fault, _ in run.faults if fault.startswith(("crash", "exit status")))
    hangs = sum(1 for fault, _ in run.faults if fault.startswith("hang"))
    shapes = len(run.faults) - crashes - hangs
    print("fuzz: %d requests (%d regressions) in %.1f s: %d crashes, %d hangs, %d wrong shapes"
          % (len(requests), len(regressions), time.monotonic() - started, crashes, hangs, shapes))
    print("fuzz: %d passed, %d failed" % (run.passed, len(run.faults)))
    return 0 if not run.faults else 1


if __name__ == "__main__":
    sys.exit(main())
