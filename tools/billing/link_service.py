"""The billing server's TCP message service.

Reads the console's frames, records every message per connection, echoes keep-alives with
the header the console sent, accepts every account binding with message 6026, records the
acknowledgements, and lets tests push messages or make the link misbehave.
"""

import copy
import socket
import socketserver
import struct
import threading

import link_codec as lc
from recorder import RecordList, stamp
from threaded_service import TcpServer, ThreadedService

MISBEHAVIOURS = ("silent", "close", "half_frame", "bad_frame", "short_frame", "plain_exceeds")


class NoConnection(LookupError):
    """No live link connection matches the request."""


def _recv_exact(sock, n):
    """Returns n bytes, or what arrived before the peer closed."""
    data = b""
    while len(data) < n:
        try:
            chunk = sock.recv(n - len(data))
        except OSError:
            chunk = b""
        if not chunk:
            return data
        data += chunk
    return data


class _Connection:
    def __init__(self, conn_id, sock, peer):
        self.id = conn_id
        self.sock = sock
        self.send_lock = threading.Lock()
        self.stalled = False  # after half a frame nothing more may follow on the wire
        self.record = stamp({"id": conn_id, "peer": "%s:%d" % peer, "open": True,
                             "close_reason": None, "messages": [], "events": []})


class LinkService(ThreadedService):
    def __init__(self, key: bytes, host: str, port: int):
        self.key = key
        self.acks = RecordList()
        self._lock = threading.Lock()
        self._live = {}
        self._records = []
        self._next_id = 1
        self._silent = False
        server = TcpServer((host, port), _Handler)
        server.service = self
        super().__init__(server, "link-service")

    def _after_shutdown(self):
        with self._lock:
            live = list(self._live.values())
        for conn in live:
            self._shutdown(conn)

    def reset(self):
        with self._lock:
            self._silent = False
            self._records = [c.record for c in self._live.values()]
            for record in self._records:
                record["messages"].clear()
                record["events"].clear()
        self.acks.clear()

    def snapshot(self) -> dict:
        with self._lock:
            return {"connections": copy.deepcopy(self._records), "acks": self.acks.snapshot(),
                    "silent": self._silent}

    # Outgoing traffic, asked for by the control API.

    def push(self, json_text: str, conn_id=None) -> list:
        """Sends one 6031 push holding the JSON text; returns the connections it went to."""
        data = json_text.encode(lc.CODE_PAGE)
        return self.send_message(lc.MSG_PUSH, lc.payload_text(data), conn_id=conn_id)

    def send_message(self, msg_id: int, payload: bytes = b"", fields=None, conn_id=None) -> list:
        header = lc.pack_header(msg_id, **(fields or {}))
        targets = self._targets(conn_id)
        for conn in targets:
            self._send_plain(conn, header + payload)
        return [c.id for c in targets]

    def misbehave(self, mode: str, conn_id=None, on: bool = True) -> list:
        if mode not in MISBEHAVIOURS:
            raise ValueError("unknown misbehaviour %r; one of %s" % (mode, ", ".join(MISBEHAVIOURS)))
        if mode == "silent":
            with self._lock:
                self._silent = bool(on)
            return []
        targets = self._targets(conn_id)
        for conn in targets:
            self._event(conn, {"event": "misbehave", "mode": mode})
            if mode == "close":
                self._shutdown(conn)
            elif mode == "half_frame":
                frame = lc.encode_frame(self.key, lc.pack_header(lc.MSG_PUSH) + lc.payload_text(b'{"Cmd":0}'))
                self._send_raw(conn, frame[: len(frame) // 2], stall=True)
            elif mode == "bad_frame":
                body = struct.pack("<q", 24) + bytes(33)  # 33 cipher bytes: no whole number of blocks
                self._send_raw(conn, struct.pack("<I", 4 + len(body)) + body)
            elif mode == "short_frame":
                self._send_raw(conn, struct.pack("<I", lc.MIN_FRAME - 1) + bytes(lc.MIN_FRAME - 5))
            elif mode == "plain_exceeds":
                frame = lc.encode_frame(self.key, lc.pack_header(lc.MSG_PUSH))
                self._send_raw(conn, frame[:4] + struct.pack("<q", 100) + frame[12:])
        return [c.id for c in targets]

    def _targets(self, conn_id):
        with self._lock:
            if conn_id is None:
                targets = list(self._live.values())
            else:
                targets = [self._live[conn_id]] if conn_id in self._live else []
        if not targets:
            raise NoConnection("no live link connection" + ("" if conn_id is None else " %s" % conn_id))
        return targets

    def _send_plain(self, conn, plain: bytes):
        header = lc.unpack_header(plain)
        message = {"dir": "out", **header, "payload_hex": plain[lc.HEADER_SIZE :].hex()}
        if header["Msg_Id"] == lc.MSG_PUSH:
            try:
                text, _ = lc.read_payload_text(plain[lc.HEADER_SIZE :])
                message["text"] = text.decode(lc.CODE_PAGE, errors="replace")
            except lc.FrameError:
                pass
        sent = self._send_raw(conn, lc.encode_frame(self.key, plain))
        message["sent"] = sent
        with self._lock:
            conn.record["messages"].append(stamp(message))

    def _send_raw(self, conn, data: bytes, stall: bool = False) -> bool:
        """Sends whole frames (or, with stall, the last bytes that connection ever gets)."""
        with conn.send_lock:
            if conn.stalled:
                return False
            conn.stalled = stall
            try:
                conn.sock.sendall(data)
                return True
            except OSError:
                return False

    def _event(self, conn, event: dict):
        with self._lock:
            conn.record["events"].append(stamp(event))

    def _shutdown(self, conn):
        try:
            conn.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    # Incoming traffic, on the connection's own thread.

    def serve(self, sock, peer):
        with self._lock:
            conn = _Connection(self._next_id, sock, peer)
            self._next_id += 1
            self._live[conn.id] = conn
            self._records.append(conn.record)
        reason = "server stopped"
        try:
            reason = self._read_loop(conn)
        finally:
            with self._lock:
                self._live.pop(conn.id, None)
                conn.record["open"] = False
                conn.record["close_reason"] = reason
                conn.record["closed_t"] = stamp({})["t"]

    def _read_loop(self, conn) -> str:
        while True:
            head = _recv_exact(conn.sock, 4)
            if len(head) < 4:
                return "peer closed" if not head else "peer closed inside a frame"
            (length,) = struct.unpack("<I", head)
            try:
                lc.check_frame_length(length)
            except lc.FrameError as err:
                self._event(conn, {"event": "bad_frame", "error": str(err)})
                return "bad frame"
            body = _recv_exact(conn.sock, length - 4)
            if len(body) < length - 4:
                return "peer closed inside a frame"
            try:
                plain = lc.decode_frame_body(self.key, body)
            except lc.FrameError as err:
                self._event(conn, {"event": "bad_frame", "error": str(err), "frame_hex": (head + body).hex()})
                return "bad frame"
            self._take(conn, plain, length)

    def _take(self, conn, plain: bytes, frame_len: int):
        header = lc.unpack_header(plain)
        payload = plain[lc.HEADER_SIZE :]
        msg_id = header["Msg_Id"]
        decoded = lc.decode_payload(msg_id, payload)
        message = {"dir": "in", **header, "payload_hex": payload.hex(), "decoded": decoded,
                   "frame_len": frame_len}
        with self._lock:
            conn.record["messages"].append(stamp(message))
            silent = self._silent
        if msg_id == lc.MSG_KEEPALIVE and not silent:
            self._send_plain(conn, plain[: lc.HEADER_SIZE])
        elif msg_id == lc.MSG_BINDING:
            self._send_plain(conn, lc.pack_header(lc.MSG_BINDING))
        elif msg_id == lc.MSG_PUSH and "MessageId" in decoded:
            self.acks.add({"conn": conn.id, "MessageId": decoded["MessageId"]})


class _Handler(socketserver.BaseRequestHandler):
    def handle(self):
        self.server.service.serve(self.request, self.client_address)

