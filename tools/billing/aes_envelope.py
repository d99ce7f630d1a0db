"""The AES envelopes the programs speak: the text form (Base64 or hex) and the stream form.

Both use AES in ECB mode over zero-padded plain bytes; they differ in how a short key is
filled up to the AES key size, so each form has its own key builder here.
"""

import struct

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

KEY_SIZES = {"ks128": 16, "ks192": 24, "ks256": 32}

B64_ALPHABET = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
_B64_VALUE = {c: i for i, c in enumerate(B64_ALPHABET)}
B64_LINE = 76


class EnvelopeError(ValueError):
    """An envelope that cannot be opened."""


def text_key(key: bytes, key_size: str = "ks128") -> bytes:
    """Key buffer of the text form: under ks128 a short key is filled with the count of
    missing bytes (16 - len % 16), under the larger sizes with zeros."""
    size = KEY_SIZES[key_size]
    fill = 16 - (len(key) % 16) if key_size == "ks128" else 0
    return (key[:size] + bytes([fill]) * size)[:size]


def stream_key(key: bytes, key_size: str = "ks128") -> bytes:
    """Key buffer of the stream form: always filled with zero bytes."""
    size = KEY_SIZES[key_size]
    return (key[:size] + bytes(size))[:size]


def zero_pad(data: bytes) -> bytes:
    return data + bytes(-len(data) % 16)


def ecb_encrypt(aes_key: bytes, data: bytes) -> bytes:
    enc = Cipher(algorithms.AES(aes_key), modes.ECB()).encryptor()
    return enc.update(zero_pad(data)) + enc.finalize()


def ecb_decrypt(aes_key: bytes, data: bytes) -> bytes:
    if len(data) % 16:
        raise EnvelopeError("Invalid buffer size for decryption")
    dec = Cipher(algorithms.AES(aes_key), modes.ECB()).decryptor()
    return dec.update(data) + dec.finalize()


def b64_encode(data: bytes) -> str:
    """MIME Base64: CR LF after every 76 characters, except after a last line whose final
    group carries "=" padding."""
    out = []
    n = len(data)
    for i in range(0, n, 3):
        chunk = data[i : i + 3]
        v = int.from_bytes(chunk + bytes(3 - len(chunk)), "big")
        group = [B64_ALPHABET[(v >> s) & 63] for s in (18, 12, 6, 0)]
        for k in range(len(chunk) + 1, 4):
            group[k] = ord("=")
        out.extend(group)
    text = bytes(out).decode("ascii")
    lines = [text[i : i + B64_LINE] for i in range(0, len(text), B64_LINE)]
    result = []
    for line in lines:
        result.append(line)
        if len(line) == B64_LINE and not line.endswith("="):
            result.append("\r\n")
    return "".join(result)


def b64_decode(text) -> bytes:
    """Takes every alphabet character and skips everything else (line breaks, blanks, "=");
    a last group of 2 or 3 characters gives 1 or 2 bytes, a single leftover none."""
    raw = text.encode("latin-1") if isinstance(text, str) else bytes(text)
    values = [_B64_VALUE[c] for c in raw if c in _B64_VALUE]
    out = bytearray()
    for i in range(0, len(values) - len(values) % 4, 4):
        v = (values[i] << 18) | (values[i + 1] << 12) | (values[i + 2] << 6) | values[i + 3]
        out += v.to_bytes(3, "big")
    rest = values[len(values) - len(values) % 4 :]
    if len(rest) >= 2:
        v = 0
        for k, x in enumerate(rest):
            v |= x << (18 - 6 * k)
        out += v.to_bytes(3, "big")[: len(rest) - 1]
    return bytes(out)


def is_b64_shaped(raw: bytes) -> bool:
    """True when a body holds only alphabet characters, "=" and line breaks."""
    return all(c in _B64_VALUE or c in b"=\r\n" for c in raw)


def hex_encode(data: bytes) -> str:
    return data.hex().upper()


def hex_decode(text: str) -> bytes:
    """Reads hex digits of either case and stops at the first other character; a lone last
    digit is dropped."""
    digits = []
    for ch in text:
        if ch not in "0123456789abcdefABCDEF":
            break
        digits.append(ch)
    if len(digits) % 2:
        digits.pop()
    return bytes.fromhex("".join(digits))


def encrypt_text(plain: bytes, key: bytes, key_size: str = "ks128", base64: bool = True) -> str:
    cipher = ecb_encrypt(text_key(key, key_size), plain)
    return b64_encode(cipher) if base64 else hex_encode(cipher)


def decrypt_text(text, key: bytes, key_size: str = "ks128", base64: bool = True) -> bytes:
    """Returns every deciphered byte, the zero padding included."""
    cipher = b64_decode(text) if base64 else hex_decode(text)
    return ecb_decrypt(text_key(key, key_size), cipher)


def encrypt_stream(plain: bytes, key: bytes, key_size: str = "ks128") -> bytes:
    return struct.pack("<q", len(plain)) + ecb_encrypt(stream_key(key, key_size), plain)


def decrypt_stream(envelope: bytes, key: bytes, key_size: str = "ks128") -> bytes:
    """Opens a stream envelope; refuses one without cipher blocks, with a cipher length that
    is not a multiple of 16, or whose plain length does not fit in the cipher text."""
    if len(envelope) < 8:
        raise EnvelopeError("envelope shorter than its length field")
    (plain_len,) = struct.unpack_from("<q", envelope)
    cipher = envelope[8:]
    if not cipher or len(cipher) % 16:
        raise EnvelopeError("cipher text is not a whole number of blocks")
    if plain_len < 0 or plain_len > len(cipher):
        raise EnvelopeError("plain length %d does not fit %d cipher bytes" % (plain_len, len(cipher)))
    return ecb_decrypt(stream_key(key, key_size), cipher)[:plain_len]
