"""The billing server's HTTP service: POST /merxa with a sealed text envelope.

A body that has the shape of a Base64 envelope is opened with the HTTP key and answered
sealed; any other body is the unencrypted form, recorded as it came and answered with a
canned plain text. Tests can make the next requests misbehave in the ways a client must
survive.
"""

import http
import json
import select
import socket
import socketserver
import threading

import aes_envelope
from recorder import RecordList
from threaded_service import TcpServer, ThreadedService

PATH = "/merxa"
CODE_PAGE = "gbk"
MAX_HEAD = 64 * 1024
MAX_BODY = 16 * 1024 * 1024
READ_TIMEOUT = 60.0
DEFAULT_PLAIN_REPLY = '{"ok":1,"form":"plain"}'

MISBEHAVIOURS = ("close", "hold", "status500", "chunked", "no_length", "bad_reply", "continue100", "trickle")
TRICKLE_GAP = 0.8  # seconds between the bytes of a trickled reply


class BadRequest(Exception):
    def __init__(self, status, text):
        super().__init__(text)
        self.status = status


def _read_request(sock):
    """Returns (request line, [(name, value)], body) of one request."""
    data = b""
    while b"\r\n\r\n" not in data:
        if len(data) > MAX_HEAD:
            raise BadRequest(431, "header too large")
        chunk = sock.recv(4096)
        if not chunk:
            if data:
                raise BadRequest(400, "connection closed inside the header")
            return None
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = []
    for line in lines[1:]:
        name, sep, value = line.partition(":")
        if not sep:
            raise BadRequest(400, "malformed header line")
        headers.append((name.strip(), value.strip()))
    fields = {name.lower(): value for name, value in headers}
    if "chunked" in fields.get("transfer-encoding", "").lower():
        raise BadRequest(501, "chunked request bodies are not taken")
    try:
        length = int(fields.get("content-length", "0"))
    except ValueError:
        raise BadRequest(400, "bad Content-Length") from None
    if length < 0 or length > MAX_BODY:
        raise BadRequest(413, "body too large")
    body = rest
    while len(body) < length:
        chunk = sock.recv(min(65536, length - len(body)))
        if not chunk:
            raise BadRequest(400, "connection closed inside the body")
        body += chunk
    return lines[0], headers, body[:length]


def _response(status, body, extra=(), length=True):
    lines = ["HTTP/1.1 %d %s" % (status, http.HTTPStatus(status).phrase), "Content-Type: text/plain; charset=UTF-8"]
    if length:
        lines.append("Content-Length: %d" % len(body))
    lines.extend(extra)
    lines.append("Connection: close")
    return ("\r\n".join(lines) + "\r\n\r\n").encode("ascii") + body


def _chunked(body):
    head = _response(200, b"", ["Transfer-Encoding: chunked"], length=False)
    parts = [body[:10]] + [body[i : i + 64] for i in range(10, len(body), 64)]
    out = head
    for part in parts:
        if part:
            out += b"%x\r\n" % len(part) + part + b"\r\n"
    return out + b"0\r\n\r\n"


class HttpService(ThreadedService):
    def __init__(self, key: bytes, host: str, port: int):
        self.key = key
        self.requests = RecordList()
        self._lock = threading.Lock()
        self._queue = []  # [mode, remaining] in the order they were asked for
        self._sealed_reply = None
        self._plain_reply = DEFAULT_PLAIN_REPLY
        self._hold_generation = 0
        self._stopping = False
        server = TcpServer((host, port), _Handler)
        server.service = self
        super().__init__(server, "http-service")

    def stop(self):
        self._stopping = True  # lets the held requests go
        super().stop()

    def misbehave(self, mode: str, count: int = 1):
        if mode not in MISBEHAVIOURS:
            raise ValueError("unknown misbehaviour %r; one of %s" % (mode, ", ".join(MISBEHAVIOURS)))
        if count < 1:
            raise ValueError("count must be at least 1")
        with self._lock:
            self._queue.append([mode, count])

    def set_reply(self, **kw):
        """sealed: the plain text of sealed replies (None: echo); plain: the canned reply of
        the unencrypted form (None: the default)."""
        with self._lock:
            if "sealed" in kw:
                self._sealed_reply = kw["sealed"]
            if "plain" in kw:
                self._plain_reply = DEFAULT_PLAIN_REPLY if kw["plain"] is None else kw["plain"]

    def release_held(self):
        with self._lock:
            self._hold_generation += 1

    def reset(self):
        with self._lock:
            self._queue.clear()
            self._sealed_reply = None
            self._plain_reply = DEFAULT_PLAIN_REPLY
            self._hold_generation += 1
        self.requests.clear()

    def snapshot(self) -> dict:
        with self._lock:
            pending = [{"mode": m, "count": c} for m, c in self._queue]
            sealed, plain = self._sealed_reply, self._plain_reply
        return {"requests": self.requests.snapshot(), "pending_misbehaviours": pending,
                "sealed_reply": sealed, "plain_reply": plain}

    def _next_misbehaviour(self):
        with self._lock:
            if not self._queue:
                return None
            entry = self._queue[0]
            entry[1] -= 1
            if entry[1] == 0:
                self._queue.pop(0)
            return entry[0]

    def _reply_for(self, body: bytes, record: dict) -> bytes:
        """Opens the body, records what it held and returns the reply body."""
        cipher = aes_envelope.b64_decode(body)
        if aes_envelope.is_b64_shaped(body) and len(cipher) % 16 == 0:
            plain = aes_envelope.decrypt_text(body, self.key).rstrip(b"\0")
            text = plain.decode(CODE_PAGE, errors="replace")
            record.update(form="sealed", plain=text, plain_hex=plain.hex())
            with self._lock:
                reply = self._sealed_reply
            if reply is None:
                reply = json.dumps({"ok": 1, "got": text}, ensure_ascii=False, separators=(",", ":"))
            record["reply"] = reply
            sealed = aes_envelope.encrypt_text(reply.encode(CODE_PAGE, errors="replace"), self.key)
            return sealed.encode("ascii")
        record["form"] = "plain"
        with self._lock:
            reply = self._plain_reply
        record["reply"] = reply
        return reply.encode(CODE_PAGE, errors="replace")

    def handle(self, sock):
        sock.settimeout(READ_TIMEOUT)
        try:
            request = _read_request(sock)
        except BadRequest as err:
            self.requests.add({"error": str(err), "status": err.status})
            sock.sendall(_response(err.status, str(err).encode()))
            return
        if request is None:
            return
        request_line, headers, body = request
        parts = request_line.split(" ")
        method, path = (parts[0], parts[1].split("?")[0]) if len(parts) == 3 else ("", "")
        record = {"request_line": request_line, "method": method, "path": path,
                  "headers": [list(h) for h in headers], "body": body.decode(CODE_PAGE, errors="replace")}
        if path != PATH or method != "POST":
            status = 404 if path != PATH else 405
            record["status"] = status
            self.requests.add(record)
            sock.sendall(_response(status, b""))
            return
        mode = self._next_misbehaviour()
        record["misbehaviour"] = mode
        reply = self._reply_for(body, record)
        self.requests.add(record)
        self._answer(sock, mode, reply)

    def _answer(self, sock, mode, reply: bytes):
        if mode == "close":
            return
        if mode == "hold":
            self._hold(sock)
            return
        if mode == "trickle":
            self._trickle(sock, _response(200, reply))
            return
        if mode == "status500":
            sock.sendall(_response(500, b"Internal Server Error"))
        elif mode == "chunked":
            sock.sendall(_chunked(reply))
        elif mode == "no_length":
            sock.sendall(_response(200, reply, length=False))
        elif mode == "bad_reply":
            cipher = aes_envelope.b64_decode(reply) + b"xyz"
            sock.sendall(_response(200, aes_envelope.b64_encode(cipher).encode("ascii")))
        elif mode == "continue100":
            sock.sendall(b"HTTP/1.1 100 Continue\r\n\r\n" + _response(200, reply))
        else:
            sock.sendall(_response(200, reply))

    def _trickle(self, sock, data: bytes):
        """Sends data one byte every TRICKLE_GAP seconds, each well within any receive limit,
        until the client goes, a reset releases it or the server stops."""
        with self._lock:
            generation = self._hold_generation
        for i in range(len(data)):
            readable, _, _ = select.select([sock], [], [], TRICKLE_GAP)
            with self._lock:
                released = generation != self._hold_generation
            if readable or released or self._stopping:
                return  # a client that sent nothing more has closed its end
            sock.sendall(data[i : i + 1])

    def _hold(self, sock):
        """Answers nothing until the client gives up, a reset releases it or the server stops."""
        with self._lock:
            generation = self._hold_generation
        while not self._stopping:
            with self._lock:
                if generation != self._hold_generation:
                    return
            readable, _, _ = select.select([sock], [], [], 0.1)
            if readable:
                try:
                    if not sock.recv(4096):
                        return
                except OSError:
                    return


class _Handler(socketserver.BaseRequestHandler):
    def handle(self):
        try:
            self.server.service.handle(self.request)
        except OSError:
            pass  # the client went away; nothing to answer
        finally:
            try:
                self.request.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
