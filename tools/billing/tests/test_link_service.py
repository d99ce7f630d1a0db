"""The TCP message service at socket level, speaking the console's side of the link."""

import json
import socket
import struct

import pytest

import link_codec as lc
import pushes
from conftest import load_vectors
from control import ControlError, acks, link_messages, live_connections

FRAMES = {v["name"]: v for v in load_vectors("link_frames")}


def vector_frame(name):
    return bytes.fromhex(FRAMES[name]["frame_hex"])


def recv_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            break
        data += chunk
    return data


def recv_frame(sock):
    head = recv_exact(sock, 4)
    if len(head) < 4:
        return head
    (length,) = struct.unpack("<I", head)
    return head + recv_exact(sock, max(length, 4) - 4)


@pytest.fixture
def link(billing, ctl):
    """A console-side connection that the service has registered."""
    sock = socket.create_connection(("127.0.0.1", billing.ports["msg"]), timeout=10)
    ctl.wait_for(lambda s: live_connections(s), what="the connection to be registered")
    yield sock
    sock.close()
    ctl.wait_for(lambda s: not live_connections(s), what="the connection to close")


def test_keepalive_is_echoed_with_the_header_sent(link, ctl):
    link.sendall(vector_frame("frame/keepalive_seq1"))
    assert recv_frame(link) == vector_frame("frame/echo")
    link.sendall(vector_frame("frame/keepalive_seq7_negative_tick"))
    echo = lc.decode_frame(b"L1nkKey-16chars!", recv_frame(link))
    assert lc.unpack_header(echo) == {"Msg_Id": 6024, "MsgSize": -5, "MsgBype": 0, "FResult": 7,
                                      "FResult1": 0, "FResult2": 0}
    seen = ctl.wait_for(lambda s: len(link_messages(s, 6024)) == 2 and link_messages(s, 6024))
    assert [m["FResult"] for m in seen] == [1, 7]


def test_hello_binding_and_ack_are_recorded_and_answered(link, ctl):
    link.sendall(vector_frame("frame/hello_mac"))
    link.sendall(vector_frame("frame/binding_a001_83"))
    assert recv_frame(link) == vector_frame("frame/binding_accepted")
    link.sendall(vector_frame("frame/ack_message_id"))
    state = ctl.wait_for(lambda s: acks(s) and s)
    assert acks(state) == ["8f14e45f-ceea-467f-a0e6-4b1c3d2e9a10"]
    got = [(m["Msg_Id"], m["decoded"]) for m in link_messages(state)]
    assert got == [(6025, {"mac": "00-1A-2B-3C-4D-5E"}), (6026, {"acc": "a001", "wbid": 83}),
                   (6031, {"MessageId": "8f14e45f-ceea-467f-a0e6-4b1c3d2e9a10"})]
    assert [m["Msg_Id"] for m in link_messages(state, direction="out")] == [6026]


def test_pushes_reach_the_console(link, ctl, keys):
    text = bytes.fromhex(FRAMES["frame/push_payment"]["plain_hex"])[28:].decode("gbk")
    reply = ctl.push(text)
    assert reply["sent_to"] == [live_connections(ctl.state())[0]["id"]]
    assert recv_frame(link) == vector_frame("frame/push_payment")

    ctl.push_order(CpName="A12号", paytype=3, je="8.00")
    ctl.push_purchase()
    ctl.push_payment(MessageId="m-2", paytype=2, je="0.01", post_order_no="n1", cTime="2024-01-31 09:05:07")
    texts = []
    for _ in range(3):
        plain = lc.decode_frame(keys["link"], recv_frame(link))
        assert lc.unpack_header(plain)["Msg_Id"] == 6031
        texts.append(lc.read_payload_text(plain[24:])[0].decode("gbk"))
    assert texts == [pushes.client_order("A12号", 3, "8.00"), pushes.purchase(),
                     pushes.payment("m-2", 2, "0.01", "n1", "2024-01-31 09:05:07")]
    assert json.loads(texts[0]) == {"Cmd": 2, "Msg": {"CpName": "A12号", "paytype": 3, "je": "8.00"}}
    assert list(json.loads(texts[2])) == ["Cmd", "MessageId", "cTime", "Msg"]
    recorded = [m["text"] for m in link_messages(ctl.state(), 6031, direction="out")]
    assert recorded == [text] + texts


def test_any_message_can_be_sent(link, ctl, keys):
    ctl.link_send(7000, texts=["一", "b"], payload_hex="0102", MsgSize=-2, FResult2=9)
    plain = lc.decode_frame(keys["link"], recv_frame(link))
    assert plain == lc.pack_header(7000, -2, 0, 0, 0, 9) + lc.payload_text("一".encode("gbk")) \
        + lc.payload_text(b"b") + b"\x01\x02"


def test_silent_service_echoes_nothing(link, ctl):
    ctl.link_misbehave("silent")
    link.sendall(vector_frame("frame/keepalive_seq1"))
    link.sendall(vector_frame("frame/binding_a001_83"))
    # The stream is ordered: the binding's answer coming first shows no echo went out.
    assert recv_frame(link) == vector_frame("frame/binding_accepted")
    ctl.link_misbehave("silent", on=False)
    link.sendall(vector_frame("frame/keepalive_seq1"))
    assert recv_frame(link) == vector_frame("frame/echo")


def test_close_ends_the_connection(link, ctl):
    ctl.link_misbehave("close")
    assert link.recv(1) == b""
    state = ctl.wait_for(lambda s: not live_connections(s) and s)
    assert state["link"]["connections"][0]["events"][0]["mode"] == "close"


def test_half_frame_then_nothing(link, ctl, keys):
    ctl.link_misbehave("half_frame")
    (length,) = struct.unpack("<I", recv_exact(link, 4))
    link.settimeout(0.5)
    got = b""
    with pytest.raises(socket.timeout):
        while True:
            got += link.recv(4096)
    assert 0 < len(got) < length - 4
    link.settimeout(10)
    link.sendall(vector_frame("frame/keepalive_seq1"))  # recorded, but its echo is held back
    echoes = ctl.wait_for(lambda s: link_messages(s, 6024, direction="out"))
    assert echoes[0]["sent"] is False


@pytest.mark.parametrize("mode, length, error", [
    ("bad_frame", 45, "whole number of blocks"),
    ("short_frame", 43, "below 44"),
    ("plain_exceeds", 44, "does not fit"),
])
def test_broken_frames_towards_the_console(link, ctl, keys, mode, length, error):
    ctl.link_misbehave(mode)
    frame = recv_frame(link)
    assert struct.unpack_from("<I", frame)[0] == length
    with pytest.raises(lc.FrameError, match=error):
        lc.decode_frame(keys["link"], frame)


@pytest.mark.parametrize("frame, reason", [
    ((43).to_bytes(4, "little"), "bad frame"),
    ((45).to_bytes(4, "little") + bytes(41), "bad frame"),
    (vector_frame("frame/echo")[:30], "peer closed inside a frame"),
])
def test_bad_frames_from_the_console_end_the_connection(billing, ctl, frame, reason):
    with socket.create_connection(("127.0.0.1", billing.ports["msg"]), timeout=10) as sock:
        sock.sendall(frame)
        if reason == "peer closed inside a frame":
            sock.shutdown(socket.SHUT_WR)
        else:
            assert sock.recv(1) == b""
    state = ctl.wait_for(lambda s: s["link"]["connections"] and not live_connections(s) and s)
    assert state["link"]["connections"][0]["close_reason"] == reason


def test_requests_without_a_connection_are_refused(ctl):
    with pytest.raises(ControlError, match="409"):
        ctl.push_purchase()
    with pytest.raises(ControlError, match="409"):
        ctl.link_misbehave("close")
    with pytest.raises(ControlError, match="400"):
        ctl.link_misbehave("explode")
