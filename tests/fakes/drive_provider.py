#!/usr/bin/env python3
"""A small stand-in for the cloud drive and its OAuth provider on 127.0.0.1, printing "port <n>"
once it listens. It honours the request forms Tarno uses and keeps its files in a folder of its
own (removed at exit). It answers the pages' cross-origin requests as the real hosts do:

  GET  /o/oauth2/v2/auth?...       consent: answers 302 to redirect_uri with a code and the state
  POST /token                      authorization_code (PKCE S256 checked) and refresh_token grants
  POST /revoke                     forgets the token
  POST /upload/drive/v3/files?uploadType=resumable&...   starts a session (Location header)
  PUT  <session address>           stores the body as a new file; answers its JSON
  GET  /drive/v3/files?...         listing (spaces, pageSize, orderBy, fields, q, pageToken)
  GET  /drive/v3/files/<id>?alt=media   the file's bytes; 404 when it is gone
  DELETE /drive/v3/files/<id>      204, or 404 when it is gone

Drive requests need "Authorization: Bearer <token>" of a token it issued (or --token). Tests steer
it through:

  POST /__faults   JSON: {"noLocation": bool, "stallPut": bool, "sessionStatus": int,
                   "trickle": [bytes, ms], "stallDownloadAfter": bytes, "expiresIn": int}
  GET  /__log      the requests so far as JSON [{method, path, headers}], then forgets them
  PUT  /__seed/<id>  stores the body as a file with that id (metadata from the query)
  POST /__release  lets stalled requests end
"""
import argparse
import base64
import hashlib
import itertools
import json
import os
import secrets
import shutil
import signal
import sys
import tempfile
import threading
import time
from datetime import datetime, timezone
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, unquote, urlencode, urlsplit

LOCK = threading.Lock()
LOG = []
FAULTS = {}
RELEASE = threading.Event()
FILES = {}  # id -> {"meta": {...}, "path": str, "size": int}
SESSIONS = {}  # upload id -> metadata
CODES = {}  # code -> {"challenge", "redirect_uri", "client_id"}
ACCESS = set()
REFRESH = set()
COUNTER = itertools.count(1)
PIECE = 1 << 20


def now_text():
    return datetime.now(timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%f")[:-3] + "Z"


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


class Handler(BaseHTTPRequestHandler):
    folder = "."

    def log_message(self, *args):
        pass

    # ---- helpers ----
    def allow_pages(self):
        # The pages call the token, revoke and listing addresses from their own origin.
        self.send_header("Access-Control-Allow-Origin", "*")

    def record(self):
        if self.path.startswith("/__"):
            return
        with LOCK:
            LOG.append({"method": self.command, "path": self.path,
                        "headers": {k.lower(): v for k, v in self.headers.items()}})

    def answer(self, status, body=b"", content_type="application/json", headers=()):
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode()
        elif isinstance(body, str):
            body = body.encode()
        self.send_response(status)
        self.allow_pages()
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def drive_error(self, status, message):
        self.answer(status, {"error": {"code": status, "message": message}})

    def body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def form(self):
        return {k: v[0] for k, v in parse_qs(self.body().decode(), keep_blank_values=True).items()}

    def authorised(self):
        auth = self.headers.get("Authorization", "")
        token = auth[len("Bearer "):] if auth.startswith("Bearer ") else None
        with LOCK:
            ok = token in ACCESS
        if not ok:
            self.drive_error(401, "Invalid Credentials")
        return ok

    def issue(self, refresh=True, old_refresh=None):
        access = "at-" + secrets.token_urlsafe(12)
        with LOCK:
            ACCESS.add(access)
            expires = FAULTS.get("expiresIn", 3600)
        answer = {"access_token": access, "expires_in": expires, "token_type": "Bearer",
                  "scope": "https://www.googleapis.com/auth/drive.appdata"}
        if refresh:
            token = "rt-" + secrets.token_urlsafe(12)
            with LOCK:
                REFRESH.add(token)
            answer["refresh_token"] = token
        return answer

    # ---- methods ----
    def do_OPTIONS(self):
        self.send_response(204)
        self.allow_pages()
        self.send_header("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE")
        self.send_header("Access-Control-Allow-Headers", "Authorization, Content-Type")
        self.send_header("Access-Control-Max-Age", "600")
        self.end_headers()

    def do_GET(self):
        self.record()
        url = urlsplit(self.path)
        query = {k: v[0] for k, v in parse_qs(url.query, keep_blank_values=True).items()}
        if url.path == "/__log":
            with LOCK:
                entries = list(LOG)
                LOG.clear()
            return self.answer(200, entries)
        if url.path == "/o/oauth2/v2/auth":
            code = "code-" + secrets.token_urlsafe(12)
            with LOCK:
                CODES[code] = {"challenge": query.get("code_challenge"),
                               "redirect_uri": query.get("redirect_uri"),
                               "client_id": query.get("client_id")}
            target = query.get("redirect_uri", "") + "?" + urlencode(
                {"state": query.get("state", ""), "code": code,
                 "scope": query.get("scope", "")})
            return self.answer(302, "", "text/plain", [("Location", target)])
        if url.path == "/drive/v3/files":
            if not self.authorised():
                return None
            return self.listing(query)
        if url.path.startswith("/drive/v3/files/"):
            if not self.authorised():
                return None
            file_id = unquote(url.path[len("/drive/v3/files/"):])
            return self.media(file_id)
        return self.answer(404, "not here", "text/plain")

    def do_DELETE(self):
        self.record()
        url = urlsplit(self.path)
        if not url.path.startswith("/drive/v3/files/"):
            return self.answer(404, "not here", "text/plain")
        if not self.authorised():
            return None
        file_id = unquote(url.path[len("/drive/v3/files/"):])
        with LOCK:
            gone = FILES.pop(file_id, None)
        if gone is None:
            return self.drive_error(404, f"File not found: {file_id}.")
        os.unlink(gone["path"])
        self.send_response(204)
        self.allow_pages()
        self.end_headers()
        return None

    def do_POST(self):
        self.record()
        url = urlsplit(self.path)
        query = {k: v[0] for k, v in parse_qs(url.query, keep_blank_values=True).items()}
        if url.path == "/__faults":
            faults = json.loads(self.body() or b"{}")
            with LOCK:
                FAULTS.clear()
                FAULTS.update(faults)
            RELEASE.clear()
            return self.answer(200, {})
        if url.path == "/__release":
            RELEASE.set()
            return self.answer(200, {})
        if url.path == "/token":
            return self.token(self.form())
        if url.path == "/revoke":
            token = self.form().get("token", "")
            with LOCK:
                known = token in ACCESS or token in REFRESH
                ACCESS.discard(token)
                REFRESH.discard(token)
            return self.answer(200 if known else 400, {} if known else {"error": "invalid_token"})
        if url.path == "/upload/drive/v3/files" and query.get("uploadType") == "resumable":
            metadata = self.body()
            if not self.authorised():
                return None
            with LOCK:
                status = FAULTS.get("sessionStatus")
                no_location = FAULTS.get("noLocation")
            if status:
                return self.drive_error(status, "The session was refused.")
            upload = str(next(COUNTER))
            with LOCK:
                SESSIONS[upload] = {
                    "meta": json.loads(metadata or b"{}"),
                    "type": self.headers.get("X-Upload-Content-Type"),
                    "length": self.headers.get("X-Upload-Content-Length")}
            port = self.server.server_address[1]
            headers = [] if no_location else [
                ("Location", f"http://127.0.0.1:{port}/upload/drive/v3/files?"
                             f"uploadType=resumable&upload_id={upload}")]
            return self.answer(200, "", "text/plain", headers)
        return self.answer(404, "not here", "text/plain")

    def do_PUT(self):
        self.record()
        url = urlsplit(self.path)
        query = {k: v[0] for k, v in parse_qs(url.query, keep_blank_values=True).items()}
        if url.path.startswith("/__seed/"):
            file_id = unquote(url.path[len("/__seed/"):])
            return self.store(file_id, {"name": file_id, "appProperties": query}, None)
        if url.path == "/upload/drive/v3/files" and "upload_id" in query:
            with LOCK:
                session = SESSIONS.pop(query["upload_id"], None)
                stall = FAULTS.get("stallPut")
            if session is None:
                return self.drive_error(404, "No such upload session.")
            if stall:
                # Reads nothing: the client's sending stops once the socket's buffers are full.
                RELEASE.wait(300)
                self.close_connection = True
                return None
            file_id = "f" + secrets.token_hex(8)
            return self.store(file_id, session["meta"], session)
        return self.answer(404, "not here", "text/plain")

    # ---- bodies ----
    def store(self, file_id, meta, session):
        length = int(self.headers.get("Content-Length") or 0)
        path = os.path.join(self.folder, file_id.replace("/", "_"))
        left = length
        with open(path, "wb") as out:
            while left > 0:
                chunk = self.rfile.read(min(PIECE, left))
                if not chunk:
                    break
                out.write(chunk)
                left -= len(chunk)
        if left:
            os.unlink(path)
            return None
        created = now_text()
        record = {"id": file_id, "createdTime": created, "modifiedTime": created,
                  "appProperties": meta.get("appProperties", {}), "name": meta.get("name"),
                  "mimeType": session["type"] if session else meta.get("mimeType"),
                  "parents": meta.get("parents", [])}
        with LOCK:
            FILES[file_id] = {"meta": record, "path": path, "size": length}
        return self.answer(200, {k: record[k] for k in ("id", "createdTime", "appProperties")})

    def listing(self, query):
        size = int(query.get("pageSize", "100"))
        start = int(query.get("pageToken", "0") or 0)
        with LOCK:
            records = [f["meta"] for f in FILES.values()
                       if f["meta"]["appProperties"].get("tarnoKind") == "backup"]
        records.sort(key=lambda r: r["modifiedTime"], reverse=True)
        page = records[start:start + size]
        answer = {"files": [{k: r[k] for k in ("id", "createdTime", "modifiedTime",
                                                "appProperties")} for r in page]}
        if start + size < len(records):
            answer["nextPageToken"] = str(start + size)
        return self.answer(200, answer)

    def media(self, file_id):
        with LOCK:
            found = FILES.get(file_id)
            trickle = FAULTS.get("trickle")
            stall_after = FAULTS.get("stallDownloadAfter")
        if found is None:
            return self.drive_error(404, f"File not found: {file_id}.")
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(found["size"]))
        self.end_headers()
        self.wfile.flush()
        with open(found["path"], "rb") as f:
            if trickle:
                step, gap = trickle[0], trickle[1] / 1000
                while chunk := f.read(step):
                    self.wfile.write(chunk)
                    self.wfile.flush()
                    time.sleep(gap)
                return None
            if stall_after is not None:
                self.wfile.write(f.read(stall_after))
                self.wfile.flush()
                RELEASE.wait(300)
                self.close_connection = True
                return None
            self.connection.sendfile(f, 0, found["size"])
        return None

    def token(self, form):
        grant = form.get("grant_type")
        if grant == "authorization_code":
            with LOCK:
                issued = CODES.pop(form.get("code", ""), None)
            if issued is None:
                return self.answer(400, {"error": "invalid_grant",
                                         "error_description": "Bad Request"})
            verifier = form.get("code_verifier", "")
            if b64url(hashlib.sha256(verifier.encode()).digest()) != issued["challenge"]:
                return self.answer(400, {"error": "invalid_grant",
                                         "error_description": "Invalid code verifier."})
            if form.get("redirect_uri") != issued["redirect_uri"]:
                return self.answer(400, {"error": "redirect_uri_mismatch"})
            return self.answer(200, self.issue())
        if grant == "refresh_token":
            with LOCK:
                known = form.get("refresh_token") in REFRESH
            if not known:
                return self.answer(400, {"error": "invalid_grant",
                                         "error_description": "Token has been expired or revoked."})
            return self.answer(200, self.issue(refresh=False))
        return self.answer(400, {"error": "unsupported_grant_type"})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--token", action="append", default=[],
                        help="an access token the drive accepts from the start")
    options = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="drive-provider-")
    Handler.folder = folder
    ACCESS.update(options.token)
    server = ThreadingHTTPServer(("127.0.0.1", options.port), Handler)
    server.daemon_threads = True
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print(f"port {server.server_address[1]}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
