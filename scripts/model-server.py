#!/usr/bin/env python3
"""Serves a folder of model files on 127.0.0.1 over HTTP with byte ranges ("Range: bytes=N-" and
"bytes=N-M"), printing "port <n>" once it listens. scripts/run serves the pinned model files of
the dependency cache with it; the native tests start it with --faults, which adds path prefixes
that misbehave on purpose:

  /norange/<file>            answers 200 with the whole file whatever the Range says
  /status/<code>/<file>      answers <code> with an empty body
  /cut/<n>/<file>            announces the full length but closes after <n> body bytes
  /trickle/<bytes>/<ms>/<file>   sends <bytes> at a time with <ms> between them
  /pause/<n>/<ms>/<file>     sends <n> bytes, is silent for <ms>, then sends the rest
  /__log                     the requests so far, one "<path> <range or ->" per line; then forgets
"""
import argparse
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote

LOG = []
LOG_LOCK = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    root = "."
    faults = False

    def log_message(self, *args):
        pass

    def do_GET(self):
        path = unquote(self.path.split("?", 1)[0])
        if self.faults and path == "/__log":
            with LOG_LOCK:
                body = "".join(f"{p} {r}\n" for p, r in LOG).encode()
                LOG.clear()
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        with LOG_LOCK:
            LOG.append((path, self.headers.get("Range", "-")))
        parts = [p for p in path.split("/") if p]
        mode, args = "plain", []
        if self.faults and parts:
            counts = {"norange": 0, "status": 1, "cut": 1, "trickle": 2, "pause": 2}
            if parts[0] in counts:
                mode, args, parts = parts[0], parts[1:1 + counts[parts[0]]], parts[1 + counts[parts[0]]:]
        if mode == "status":
            self.send_response(int(args[0]))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if any(p in ("..", ".") for p in parts):
            return self.send_error(404)
        file = os.path.join(self.root, *parts)
        if not os.path.isfile(file):
            return self.send_error(404)
        size = os.path.getsize(file)
        start, end = 0, size - 1
        wanted = self.headers.get("Range")
        partial = False
        if wanted and mode != "norange" and wanted.startswith("bytes="):
            first, _, last = wanted[6:].partition("-")
            start = int(first)
            if last:
                end = min(int(last), size - 1)
            if start >= size:
                self.send_response(416)
                self.send_header("Content-Range", f"bytes */{size}")
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            partial = True
        length = end - start + 1
        self.send_response(206 if partial else 200)
        if partial:
            self.send_header("Content-Range", f"bytes {start}-{end}/{size}")
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(length))
        self.end_headers()
        self.wfile.flush()
        with open(file, "rb") as f:
            if mode == "plain" or mode == "norange":
                self.connection.sendfile(f, start, length)
                return
            f.seek(start)
            if mode == "cut":
                self.wfile.write(f.read(min(int(args[0]), length)))
                self.wfile.flush()
                self.close_connection = True
                return
            if mode == "trickle":
                step, gap = int(args[0]), int(args[1]) / 1000
                left = length
                while left > 0:
                    chunk = f.read(min(step, left))
                    self.wfile.write(chunk)
                    self.wfile.flush()
                    left -= len(chunk)
                    if left:
                        time.sleep(gap)
                return
            if mode == "pause":
                first, gap = min(int(args[0]), length), int(args[1]) / 1000
                self.wfile.write(f.read(first))
                self.wfile.flush()
                time.sleep(gap)
                self.wfile.write(f.read(length - first))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--faults", action="store_true")
    options = parser.parse_args()
    Handler.root = options.root
    Handler.faults = options.faults
    server = ThreadingHTTPServer(("127.0.0.1", options.port), Handler)
    server.daemon_threads = True
    print(f"port {server.server_address[1]}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
