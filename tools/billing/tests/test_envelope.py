"""The envelopes and frames against the known-answer vectors, and their failure cases."""

import pytest

import aes_envelope as aes
import link_codec as lc
from conftest import load_vectors


def _ids(vectors):
    return [v["name"] for v in vectors]


TEXT = load_vectors("aes_text")
STREAM = load_vectors("aes_stream")
FRAMES = load_vectors("link_frames")
MIME = load_vectors("base64_mime")


@pytest.mark.parametrize("v", TEXT, ids=_ids(TEXT))
def test_text_envelope_vectors(v):
    key, plain = bytes.fromhex(v["key_hex"]), bytes.fromhex(v["plain_hex"])
    assert aes.text_key(key, v["key_size"]).hex() == v["aes_key_hex"]
    assert aes.encrypt_text(plain, key, v["key_size"], base64=True) == v["base64"]
    assert aes.encrypt_text(plain, key, v["key_size"], base64=False) == v["hex"]
    decrypted = bytes.fromhex(v["decrypted_hex"])
    assert aes.decrypt_text(v["base64"], key, v["key_size"], base64=True) == decrypted
    assert aes.decrypt_text(v["hex"].lower(), key, v["key_size"], base64=False) == decrypted
    # Line breaks, blanks and "=" anywhere do not change what Base64 decodes to.
    mangled = " =\n".join(v["base64"].replace("\r\n", "")[i : i + 5] for i in range(0, len(v["base64"]), 5))
    assert aes.decrypt_text(mangled, key, v["key_size"]) == decrypted


@pytest.mark.parametrize("v", STREAM, ids=_ids(STREAM))
def test_stream_envelope_vectors(v):
    key, plain = bytes.fromhex(v["key_hex"]), bytes.fromhex(v["plain_hex"])
    assert aes.stream_key(key, v["key_size"]).hex() == v["aes_key_hex"]
    envelope = bytes.fromhex(v["envelope_hex"])
    assert aes.encrypt_stream(plain, key, v["key_size"]) == envelope
    if plain:
        assert aes.decrypt_stream(envelope, key, v["key_size"]) == plain
    else:
        with pytest.raises(aes.EnvelopeError):  # the length field alone holds no block
            aes.decrypt_stream(envelope, key, v["key_size"])


@pytest.mark.parametrize("v", FRAMES, ids=_ids(FRAMES))
def test_link_frame_vectors(v):
    key, plain = bytes.fromhex(v["key_hex"]), bytes.fromhex(v["plain_hex"])
    frame = bytes.fromhex(v["frame_hex"])
    assert lc.encode_frame(key, plain) == frame
    assert lc.decode_frame(key, frame) == plain


@pytest.mark.parametrize("v", MIME, ids=_ids(MIME))
def test_base64_mime_vectors(v):
    data = bytes.fromhex(v["data_hex"])
    assert aes.b64_encode(data) == v["base64"]
    assert aes.b64_decode(v["base64"]) == data


def test_text_decrypt_refuses_partial_blocks():
    with pytest.raises(aes.EnvelopeError, match="Invalid buffer size for decryption"):
        aes.decrypt_text(aes.b64_encode(bytes(17)), b"k")


@pytest.mark.parametrize("text, expected", [("abc", "ab"), ("0aFf", "0aff"), ("12x34", "12"), ("", "")])
def test_hex_reading_stops_and_drops_a_lone_digit(text, expected):
    assert aes.hex_decode(text).hex() == expected


@pytest.mark.parametrize("envelope, error", [
    (bytes(7), "shorter"),
    (bytes(8), "whole number"),
    (bytes(8 + 20), "whole number"),
    ((100).to_bytes(8, "little") + bytes(32), "does not fit"),
    ((-1).to_bytes(8, "little", signed=True) + bytes(16), "does not fit"),
])
def test_stream_decrypt_failures(envelope, error):
    with pytest.raises(aes.EnvelopeError, match=error):
        aes.decrypt_stream(envelope, b"k")


def test_frame_decode_failures():
    key = b"L1nkKey-16chars!"
    good = lc.encode_frame(key, lc.pack_header(lc.MSG_KEEPALIVE))
    with pytest.raises(lc.FrameError, match="below 44"):
        lc.decode_frame(key, (43).to_bytes(4, "little") + bytes(39))
    with pytest.raises(lc.FrameError, match="no whole header"):
        lc.decode_frame(key, lc.encode_frame(key, bytes(23)))
    with pytest.raises(lc.FrameError, match="but"):
        lc.decode_frame(key, good + b"x")


@pytest.mark.parametrize("payload, error", [
    (b"\x01\x00", "without its count"),
    (b"\xff\xff\xff\xff", "exceeds"),
    (b"\x05\x00\x00\x00abcd", "exceeds"),
])
def test_payload_text_failures(payload, error):
    with pytest.raises(lc.FrameError, match=error):
        lc.read_payload_text(payload)


def test_payload_decoding_by_message():
    binding = lc.payload_text("网吧01".encode("gbk")) + (83).to_bytes(4, "little")
    assert lc.decode_payload(lc.MSG_BINDING, binding) == {"acc": "网吧01", "wbid": 83}
    assert lc.decode_payload(lc.MSG_BINDING, lc.payload_text(b"a001")) == {"error": "binding without its id"}
    assert lc.decode_payload(lc.MSG_HELLO, lc.payload_text(b"")) == {"mac": ""}
    assert lc.decode_payload(lc.MSG_PUSH, lc.payload_text(b"m-1")) == {"MessageId": "m-1"}
