"""Frames and messages of the console's TCP link.

A frame is a 4-byte little-endian frame length (itself included) followed by the stream
envelope of one plain message under the link key. A plain message is the 24-byte header
(six little-endian 32-bit fields) and a payload; texts in a payload are a signed 32-bit
byte count and that many code page 936 bytes.
"""

import struct

import aes_envelope

HEADER = struct.Struct("<Iiiiii")
HEADER_FIELDS = ("Msg_Id", "MsgSize", "MsgBype", "FResult", "FResult1", "FResult2")
HEADER_SIZE = HEADER.size
MIN_FRAME = 4 + 8 + 32  # a header alone: plain length 24, two cipher blocks
MAX_FRAME = 16 * 1024 * 1024

MSG_KEEPALIVE = 6024
MSG_HELLO = 6025
MSG_BINDING = 6026
MSG_TEST_FILE = 6029
MSG_PUSH = 6031  # a push towards the console, an acknowledgement from it

CODE_PAGE = "gbk"


class FrameError(ValueError):
    """A frame that cannot carry a message."""


def pack_header(msg_id: int, msg_size: int = 0, msg_bype: int = 0, fresult: int = 0,
                fresult1: int = 0, fresult2: int = 0) -> bytes:
    return HEADER.pack(msg_id, msg_size, msg_bype, fresult, fresult1, fresult2)


def unpack_header(plain: bytes) -> dict:
    return dict(zip(HEADER_FIELDS, HEADER.unpack_from(plain)))


def payload_text(data: bytes) -> bytes:
    return struct.pack("<i", len(data)) + data


def read_payload_text(payload: bytes, offset: int = 0):
    """Returns (bytes, next offset); a count that is negative or exceeds the rest fails."""
    if len(payload) - offset < 4:
        raise FrameError("payload text without its count")
    (count,) = struct.unpack_from("<i", payload, offset)
    start = offset + 4
    if count < 0 or count > len(payload) - start:
        raise FrameError("payload text count %d exceeds the %d bytes left" % (count, len(payload) - start))
    return payload[start : start + count], start + count


def encode_frame(key: bytes, plain: bytes) -> bytes:
    body = aes_envelope.encrypt_stream(plain, key)
    return struct.pack("<I", 4 + len(body)) + body


def check_frame_length(length: int, max_frame: int = MAX_FRAME) -> None:
    if length < MIN_FRAME:
        raise FrameError("frame length %d below %d" % (length, MIN_FRAME))
    if length > max_frame:
        raise FrameError("frame length %d above %d" % (length, max_frame))


def decode_frame_body(key: bytes, body: bytes) -> bytes:
    """Opens the bytes after the frame length and returns the plain message."""
    try:
        plain = aes_envelope.decrypt_stream(body, key)
    except aes_envelope.EnvelopeError as err:
        raise FrameError(str(err)) from err
    if len(plain) < HEADER_SIZE:
        raise FrameError("plain message of %d bytes has no whole header" % len(plain))
    return plain


def decode_frame(key: bytes, frame: bytes) -> bytes:
    if len(frame) < 4:
        raise FrameError("frame without its length")
    (length,) = struct.unpack_from("<I", frame)
    check_frame_length(length)
    if length != len(frame):
        raise FrameError("frame length %d but %d bytes" % (length, len(frame)))
    return decode_frame_body(key, frame[4:])


def _text(data: bytes) -> str:
    return data.decode(CODE_PAGE, errors="replace")


def decode_payload(msg_id: int, payload: bytes) -> dict:
    """What a message from the console carries, by its number."""
    try:
        if msg_id == MSG_HELLO:
            mac, _ = read_payload_text(payload)
            return {"mac": _text(mac)}
        if msg_id == MSG_BINDING:
            acc, pos = read_payload_text(payload)
            if len(payload) - pos < 4:
                raise FrameError("binding without its id")
            (wbid,) = struct.unpack_from("<i", payload, pos)
            return {"acc": _text(acc), "wbid": wbid}
        if msg_id == MSG_PUSH:
            message_id, _ = read_payload_text(payload)
            return {"MessageId": _text(message_id)}
        if msg_id == MSG_TEST_FILE:
            return {"size": len(payload)}
        return {}
    except FrameError as err:
        return {"error": str(err)}
