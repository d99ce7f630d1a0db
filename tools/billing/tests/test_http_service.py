"""The HTTP service: sealed round trips, the unencrypted form and each misbehaviour."""

import json
import socket

import pytest

import aes_envelope as aes
from control import header, http_requests


def request_bytes(port, body: bytes, path="/merxa", method="POST"):
    lines = ["%s %s HTTP/1.1" % (method, path), "Host: 127.0.0.1:%d" % port, "Accept: */*",
             "User-Agent: test", "Keep-Alive: 1", "Connection: Keep-Alive",
             "Content-Length: %d" % len(body)]
    if body:
        lines.append("Content-Type: text/plain; charset=UTF-8")
    return ("\r\n".join(lines) + "\r\n\r\n").encode("ascii") + body


def exchange(port, body: bytes, path="/merxa", method="POST", timeout=10.0):
    """Sends one request and reads until the service closes the connection."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as sock:
        sock.sendall(request_bytes(port, body, path, method))
        data = b""
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                return data
            data += chunk


def parse(raw: bytes):
    """Returns (interim statuses, status, headers, body) of a whole response."""
    interim = []
    while True:
        head, _, raw = raw.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        status = int(lines[0].split(" ")[1])
        if status != 100:
            break
        interim.append(status)
    headers = {k.strip().lower(): v.strip() for k, _, v in (line.partition(":") for line in lines[1:])}
    if headers.get("transfer-encoding") == "chunked":
        body = b""
        while True:
            size_line, _, raw = raw.partition(b"\r\n")
            size = int(size_line, 16)
            if size == 0:
                break
            body, raw = body + raw[:size], raw[size + 2 :]
        raw = body
    elif "content-length" in headers:
        assert len(raw) == int(headers["content-length"])
    return interim, status, headers, raw


def seal(keys, text: str) -> bytes:
    return aes.encrypt_text(text.encode("gbk"), keys["http"]).encode("ascii")


def opened(keys, body: bytes) -> str:
    return aes.decrypt_text(body, keys["http"]).rstrip(b"\0").decode("gbk")


@pytest.fixture
def port(billing):
    return billing.ports["http"]


def test_sealed_round_trip_echoes_the_plain_text(port, ctl, keys):
    text = '{"Cmd":"probe","text":"中文"}' + "x" * 100  # long enough for several Base64 lines
    _, status, headers, body = parse(exchange(port, seal(keys, text)))
    assert status == 200 and headers["content-type"] == "text/plain; charset=UTF-8"
    assert json.loads(opened(keys, body)) == {"ok": 1, "got": text}
    (req,) = http_requests(ctl.state())
    assert (req["method"], req["path"], req["form"], req["plain"]) == ("POST", "/merxa", "sealed", text)
    assert header(req, "content-type") == "text/plain; charset=UTF-8"
    assert "\r\n" in req["body"]


def test_empty_body_is_the_empty_envelope(port, ctl, keys):
    _, status, _, body = parse(exchange(port, b""))
    assert status == 200 and json.loads(opened(keys, body)) == {"ok": 1, "got": ""}


def test_replies_can_be_set(port, ctl, keys):
    ctl.http_reply(sealed='{"Result":1,"名称":"可乐"}', plain="canned")
    assert opened(keys, parse(exchange(port, seal(keys, "q")))[3]) == '{"Result":1,"名称":"可乐"}'
    assert parse(exchange(port, b"{not base64}"))[3] == b"canned"
    ctl.http_reply(sealed=None)
    assert json.loads(opened(keys, parse(exchange(port, seal(keys, "q")))[3])) == {"ok": 1, "got": "q"}


def test_unencrypted_form_is_recorded_raw(port, ctl):
    _, status, _, body = parse(exchange(port, '{"Cmd":1,"名":"值"}'.encode("gbk")))
    assert status == 200 and body == b'{"ok":1,"form":"plain"}'
    (req,) = http_requests(ctl.state())
    assert req["form"] == "plain" and req["body"] == '{"Cmd":1,"名":"值"}'


@pytest.mark.parametrize("path, method, status", [("/other", "POST", 404), ("/merxa", "GET", 405)])
def test_wrong_path_or_method(port, ctl, path, method, status):
    assert parse(exchange(port, b"", path, method))[1] == status


def test_close_and_status500(port, ctl, keys):
    ctl.http_misbehave("close", count=2)
    ctl.http_misbehave("status500")
    assert exchange(port, seal(keys, "a")) == b""
    assert exchange(port, seal(keys, "b")) == b""
    assert parse(exchange(port, seal(keys, "c")))[1] == 500
    assert parse(exchange(port, seal(keys, "d")))[1] == 200
    reqs = http_requests(ctl.state())
    assert [(r["plain"], r["misbehaviour"]) for r in reqs] == [
        ("a", "close"), ("b", "close"), ("c", "status500"), ("d", None)]
    assert ctl.state()["http"]["pending_misbehaviours"] == []


@pytest.mark.parametrize("mode", ["chunked", "no_length", "continue100"])
def test_other_transfer_forms_carry_the_same_reply(port, ctl, keys, mode):
    ctl.http_misbehave(mode)
    interim, status, headers, body = parse(exchange(port, seal(keys, "x" * 200)))
    assert status == 200
    assert json.loads(opened(keys, body)) == {"ok": 1, "got": "x" * 200}
    assert interim == ([100] if mode == "continue100" else [])
    assert ("content-length" in headers) == (mode == "continue100")


def test_bad_reply_does_not_open(port, ctl, keys):
    ctl.http_misbehave("bad_reply")
    _, status, _, body = parse(exchange(port, seal(keys, "x")))
    assert status == 200
    with pytest.raises(aes.EnvelopeError, match="Invalid buffer size for decryption"):
        aes.decrypt_text(body, keys["http"])


def test_hold_answers_nothing_until_released(port, ctl, keys):
    ctl.http_misbehave("hold")
    with socket.create_connection(("127.0.0.1", port), timeout=10) as sock:
        sock.sendall(request_bytes(port, seal(keys, "held")))
        ctl.wait_for(lambda s: http_requests(s), what="the held request to be recorded")
        sock.settimeout(0.5)
        with pytest.raises(socket.timeout):
            sock.recv(1)
        sock.settimeout(10)
        ctl.http_release()
        assert sock.recv(1) == b""


@pytest.mark.parametrize("raw, status", [
    (b"POST /merxa HTTP/1.1\r\nno colon here\r\n\r\n", 400),
    (b"POST /merxa HTTP/1.1\r\nContent-Length: abc\r\n\r\n", 400),
    (b"POST /merxa HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 501),
])
def test_malformed_requests_get_a_clear_status(port, ctl, raw, status):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as sock:
        sock.sendall(raw)
        reply = b""
        while chunk := sock.recv(4096):
            reply += chunk
    assert parse(reply)[1] == status
    assert http_requests(ctl.state())[0]["status"] == status


def test_trickle_sends_the_reply_a_byte_at_a_time_until_released(port, ctl, keys):
    ctl.http_misbehave("trickle")
    with socket.create_connection(("127.0.0.1", port), timeout=10) as sock:
        sock.sendall(request_bytes(port, seal(keys, "slow")))
        got = [sock.recv(4096), sock.recv(4096)]
        ctl.http_release()
        while chunk := sock.recv(4096):
            got.append(chunk)
    assert all(len(chunk) == 1 for chunk in got)
    assert b"HTTP/1.1 200 OK".startswith(b"".join(got))
