"""A notification server of the tests' own: it owns org.freedesktop.Notifications on a session
bus and records every notification it is sent (application, title, body), answering as a desktop's
server would. It speaks the bus's wire protocol over the bus socket itself, so it needs no D-Bus
library for Python.

    with NotificationRecorder(bus_address) as notes:
        ...
        notes.wait_for("Files received", timeout=60)   # the notification, or None
"""
import os
import socket
import struct
import threading

SERVICE = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
BUS = "org.freedesktop.DBus"

METHOD_CALL, METHOD_RETURN, ERROR, SIGNAL = 1, 2, 3, 4
NO_REPLY_EXPECTED = 0x1
F_PATH, F_INTERFACE, F_MEMBER, F_ERROR_NAME, F_REPLY_SERIAL, F_DESTINATION, F_SENDER, \
    F_SIGNATURE = range(1, 9)


class Writer:
    """Little-endian marshalling of the few types the server sends; offsets count from the start
    of the message part being written, which always begins 8-aligned."""

    def __init__(self):
        self.data = bytearray()

    def align(self, n):
        self.data += b"\0" * (-len(self.data) % n)

    def byte(self, value):
        self.data.append(value)

    def uint32(self, value):
        self.align(4)
        self.data += struct.pack("<I", value)

    def string(self, value):
        raw = value.encode()
        self.uint32(len(raw))
        self.data += raw + b"\0"

    def signature(self, value):
        raw = value.encode()
        self.data += bytes([len(raw)]) + raw + b"\0"

    def strings(self, values):
        self.uint32(0)
        length_at = len(self.data) - 4
        start = len(self.data)  # strings need no padding after the length
        for value in values:
            self.string(value)
        struct.pack_into("<I", self.data, length_at, len(self.data) - start)


class Reader:
    def __init__(self, data, offset=0):
        self.data = data
        self.at = offset
        self.base = offset  # alignment is counted from the start of the message

    def align(self, n):
        self.at += -(self.at - self.base) % n

    def byte(self):
        self.at += 1
        return self.data[self.at - 1]

    def uint32(self):
        self.align(4)
        self.at += 4
        return struct.unpack_from("<I", self.data, self.at - 4)[0]

    def string(self):
        length = self.uint32()
        self.at += length + 1
        return self.data[self.at - length - 1:self.at - 1].decode("utf-8", "replace")

    def signature(self):
        length = self.byte()
        self.at += length + 1
        return self.data[self.at - length - 1:self.at - 1].decode()


def _header(kind, flags, body_length, serial, fields):
    """The fixed part and the field array, padded to 8: alignment counts from the message's
    first byte."""
    w = Writer()
    w.data += struct.pack("<cBBBII", b"l", kind, flags, 1, body_length, serial)
    w.uint32(0)
    length_at = len(w.data) - 4
    w.align(8)
    start = len(w.data)
    for code, signature, value in fields:
        w.align(8)
        w.byte(code)
        w.signature(signature)
        if signature == "u":
            w.uint32(value)
        elif signature == "g":
            w.signature(value)
        else:
            w.string(value)
    struct.pack_into("<I", w.data, length_at, len(w.data) - start)
    w.align(8)
    return bytes(w.data)


def bus_socket(address):
    """A connected socket for the first unix transport of a bus address."""
    for transport in address.split(";"):
        kind, _, params = transport.partition(":")
        values = dict(p.split("=", 1) for p in params.split(",") if "=" in p)
        if kind != "unix":
            continue
        if "path" in values:
            target = values["path"]
        elif "abstract" in values:
            target = "\0" + values["abstract"]
        else:
            continue
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        sock.connect(target)
        return sock
    raise ValueError(f"no unix socket in the bus address {address!r}")


class NotificationRecorder:
    def __init__(self, bus_address):
        self.sock = bus_socket(bus_address)
        self.serial = 0
        self.next_id = 0
        self.notes = []  # {"app", "title", "body"}, in the order they came
        self.changed = threading.Condition()
        self.owned = False
        self.closing = False
        self.buffer = b""
        self._authenticate()
        self._call(BUS, "/org/freedesktop/DBus", BUS, "Hello")
        # Flags 4: fail rather than queue behind another owner, so no other server hides ours.
        w = Writer()
        w.string(SERVICE)
        w.uint32(4)
        self._call(BUS, "/org/freedesktop/DBus", BUS, "RequestName", "su", bytes(w.data))
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()
        if not self.wait(lambda: self.owned, 10):
            self.close()
            raise RuntimeError(f"could not own {SERVICE} on the bus")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # ---- what tests use ----------------------------------------------------------------------

    def titles(self):
        with self.changed:
            return [n["title"] for n in self.notes]

    def wait(self, predicate, timeout):
        with self.changed:
            return self.changed.wait_for(predicate, timeout)

    def wait_for(self, title, since=0, timeout=30):
        """The first notification with this title from the `since`th on, once it has come; None
        when none came."""
        def found():
            return next((n for n in self.notes[since:] if n["title"] == title), None)
        with self.changed:
            return self.changed.wait_for(found, timeout)

    def close(self):
        self.closing = True
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()

    # ---- the protocol -----------------------------------------------------------------------

    def _authenticate(self):
        self.sock.sendall(b"\0AUTH EXTERNAL " + str(os.getuid()).encode().hex().encode() + b"\r\n")
        line = b""
        while not line.endswith(b"\r\n"):
            got = self.sock.recv(1)
            if not got:
                raise RuntimeError("the bus closed during authentication")
            line += got
        if not line.startswith(b"OK "):
            raise RuntimeError(f"the bus refused us: {line!r}")
        self.sock.sendall(b"BEGIN\r\n")

    def _send(self, kind, fields, signature="", body=b"", flags=0):
        self.serial += 1
        if signature:
            fields = [*fields, (F_SIGNATURE, "g", signature)]
        self.sock.sendall(_header(kind, flags, len(body), self.serial, fields) + body)
        return self.serial

    def _call(self, destination, path, interface, member, signature="", body=b""):
        return self._send(METHOD_CALL, [(F_PATH, "o", path), (F_INTERFACE, "s", interface),
                                        (F_MEMBER, "s", member),
                                        (F_DESTINATION, "s", destination)], signature, body)

    def _reply(self, call, signature="", body=b""):
        if call["flags"] & NO_REPLY_EXPECTED:
            return
        fields = [(F_REPLY_SERIAL, "u", call["serial"])]
        if call.get("sender"):
            fields.append((F_DESTINATION, "s", call["sender"]))
        self._send(METHOD_RETURN, fields, signature, body)

    def _error(self, call, name):
        if call["flags"] & NO_REPLY_EXPECTED:
            return
        fields = [(F_REPLY_SERIAL, "u", call["serial"]), (F_ERROR_NAME, "s", name)]
        if call.get("sender"):
            fields.append((F_DESTINATION, "s", call["sender"]))
        self._send(ERROR, fields)

    def _read_exactly(self, n):
        while len(self.buffer) < n:
            got = self.sock.recv(65536)
            if not got:
                raise EOFError
            self.buffer += got
        data, self.buffer = self.buffer[:n], self.buffer[n:]
        return data

    def _next_message(self):
        fixed = self._read_exactly(16)
        if fixed[0:1] != b"l":
            raise RuntimeError("a big-endian message: not spoken here")
        kind, flags, _, body_length, serial, fields_length = struct.unpack_from("<BBBIII", fixed, 1)
        rest = fields_length + (-(16 + fields_length) % 8) + body_length
        data = fixed + self._read_exactly(rest)
        r = Reader(data)
        r.at = 12
        message = {"kind": kind, "flags": flags, "serial": serial}
        end = 16 + fields_length
        r.uint32()
        while r.at < end:
            r.align(8)
            code = r.byte()
            signature = r.signature()
            if signature == "u":
                value = r.uint32()
            elif signature == "g":
                value = r.signature()
            elif signature in ("s", "o"):
                value = r.string()
            else:
                raise RuntimeError(f"a header field of type {signature!r}")
            message[code] = value
        message["sender"] = message.get(F_SENDER)
        message["body"] = Reader(data, 16 + fields_length + (-(16 + fields_length) % 8))
        return message

    def _serve(self):
        try:
            while True:
                message = self._next_message()
                self._handle(message)
        except (EOFError, OSError):
            pass
        finally:
            with self.changed:
                self.changed.notify_all()

    def _handle(self, m):
        if m["kind"] == SIGNAL and m.get(F_MEMBER) == "NameAcquired":
            if m["body"].string() == SERVICE:
                with self.changed:
                    self.owned = True
                    self.changed.notify_all()
            return
        if m["kind"] != METHOD_CALL:
            return
        member = m.get(F_MEMBER)
        if m.get(F_INTERFACE, SERVICE) != SERVICE or m.get(F_PATH) != PATH:
            self._error(m, "org.freedesktop.DBus.Error.UnknownMethod")
        elif member == "GetCapabilities":
            w = Writer()
            w.strings(["actions", "body"])
            self._reply(m, "as", bytes(w.data))
        elif member == "GetServerInformation":
            w = Writer()
            for value in ("tarno-tests", "tarno", "1", "1.2"):
                w.string(value)
            self._reply(m, "ssss", bytes(w.data))
        elif member == "Notify":
            body = m["body"]
            app, replaces, _icon, title, text = (body.string(), body.uint32(), body.string(),
                                                 body.string(), body.string())
            with self.changed:
                self.next_id += 1
                shown = replaces or self.next_id
                self.notes.append({"app": app, "title": title, "body": text})
                self.changed.notify_all()
            w = Writer()
            w.uint32(shown)
            self._reply(m, "u", bytes(w.data))
        elif member == "CloseNotification":
            self._reply(m)
        else:
            self._error(m, "org.freedesktop.DBus.Error.UnknownMethod")

