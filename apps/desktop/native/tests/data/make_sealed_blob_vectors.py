#!/usr/bin/python3
"""Writes sealed_blob_vectors.json: known answers for sealed blob files, computed with the
`cryptography` package so they do not depend on our own sealing code. The native tests and the
pages' sealing tests both check this file.

Sealed blob: AES-256-GCM ciphertext of the plaintext followed by the 16-byte tag, no associated
data, 12-byte IV. Deterministic IV: the first 12 bytes of HMAC-SHA-256 keyed with the 32-byte key
over b"tarno-blob-iv-v1:" + plaintext. Blob id: lower-case hex SHA-256 of the plaintext.

Run with Debian's python3 (python3-cryptography): /usr/bin/python3 make_sealed_blob_vectors.py
"""

import base64
import hashlib
import json
import pathlib

from cryptography.hazmat.primitives import hashes, hmac
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

IV_LABEL = b"tarno-blob-iv-v1:"
OUT = pathlib.Path(__file__).with_name("sealed_blob_vectors.json")


def b64(data: bytes) -> str:
    return base64.b64encode(data).decode("ascii")


def deterministic_iv(key: bytes, plaintext: bytes) -> bytes:
    mac = hmac.HMAC(key, hashes.SHA256())
    mac.update(IV_LABEL + plaintext)
    return mac.finalize()[:12]


def sealed_case(name: str, key: bytes, plaintext: bytes, iv: bytes | None) -> dict:
    mode = "deterministic" if iv is None else "given"
    if iv is None:
        iv = deterministic_iv(key, plaintext)
    sealed = AESGCM(key).encrypt(iv, plaintext, None)
    assert len(sealed) == len(plaintext) + 16
    return {
        "name": name,
        "key": b64(key),
        "plaintext": b64(plaintext),
        "plaintextLength": len(plaintext),
        "ivMode": mode,
        "iv": b64(iv),
        "id": hashlib.sha256(plaintext).hexdigest(),
        "sealed": b64(sealed),
    }


def main() -> None:
    key_a = bytes(range(32))
    key_b = bytes.fromhex("8f1c2a4b6d9e0f13579bdf02468ace1133557799bbddff0022446688aaccee01")
    pattern = bytes((i * 7 + 3) % 256 for i in range(1000))
    long_pattern = bytes((i * 31 + i // 256) % 256 for i in range(4101))

    sealed = [
        sealed_case("empty plaintext", key_a, b"", None),
        sealed_case("one byte", key_a, b"\x00", None),
        sealed_case("15 bytes", key_a, b"fifteen bytes!!", None),
        sealed_case("16 bytes", key_a, b"sixteen bytes!!!", None),
        sealed_case("17 bytes", key_a, b"seventeen bytes!!", None),
        sealed_case("utf-8 text", key_a, "Grüße aus Tarno 🌍".encode("utf-8"), None),
        sealed_case("same text under another key", key_b, "Grüße aus Tarno 🌍".encode("utf-8"), None),
        sealed_case("1000 binary bytes", key_b, pattern, None),
        sealed_case("4101 binary bytes", key_a, long_pattern, None),
        sealed_case("empty plaintext, zero IV", key_b, b"", bytes(12)),
        sealed_case("text, given IV", key_a, b"hello blob", bytes(range(100, 112))),
        sealed_case("binary, all-ones IV", key_b, pattern[:333], b"\xff" * 12),
    ]

    # The native parsers take canonical base64 only; the pages' decoder is lenient, so these
    # refusals are the native side's.
    plus_key = bytes.fromhex("fbefbe") * 10 + bytes.fromhex("fbef")
    plus_text = b64(plus_key)
    assert "+" in plus_text
    key_text = b64(key_a)
    assert key_text.endswith("=") and not key_text.endswith("==")
    alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
    last = alphabet.index(key_text[42])
    assert last & 3 == 0
    loose_bits = key_text[:42] + alphabet[last | 1] + "="
    assert base64.b64decode(loose_bits) == key_a  # lenient decoders take it, canonical ones not

    not_base64 = "blob key is not base64"
    not_32 = "blob key is not 32 bytes"
    key_texts = [
        {"case": "canonical", "text": key_text, "error": None},
        {"case": "canonical with + characters", "text": plus_text, "error": None},
        {"case": "padding left out", "text": key_text.rstrip("="), "error": not_base64},
        {"case": "trailing newline", "text": key_text + "\n", "error": not_base64},
        {"case": "space inside", "text": key_text[:20] + " " + key_text[20:43], "error": not_base64},
        {
            "case": "url-safe alphabet",
            "text": plus_text.replace("+", "-").replace("/", "_"),
            "error": not_base64,
        },
        {"case": "unused low bits set", "text": loose_bits, "error": not_base64},
        {"case": "padding inside", "text": "AA==" + key_text[4:], "error": not_base64},
        {"case": "only padding", "text": "====", "error": not_base64},
        {"case": "empty", "text": "", "error": not_32},
        {"case": "31 bytes", "text": b64(key_a[:31]), "error": not_32},
        {"case": "33 bytes", "text": b64(key_a + b"\x01"), "error": not_32},
        {"case": "12 bytes (an IV)", "text": b64(bytes(12)), "error": not_32},
    ]

    iv_not_base64 = "blob IV is not base64"
    iv_not_12 = "blob IV is not 12 bytes"
    iv_text = b64(bytes(range(100, 112)))
    iv_texts = [
        {"case": "canonical", "text": iv_text, "error": None},
        {"case": "extra padding", "text": iv_text + "====", "error": iv_not_base64},
        {"case": "15 characters", "text": iv_text[:15], "error": iv_not_base64},
        {"case": "tab inside", "text": iv_text[:8] + "\t" + iv_text[8:15], "error": iv_not_base64},
        {"case": "11 bytes", "text": b64(bytes(11)), "error": iv_not_12},
        {"case": "13 bytes", "text": b64(bytes(13)), "error": iv_not_12},
        {"case": "empty", "text": "", "error": iv_not_12},
    ]

    document = {
        "about": "Known answers for sealed blob files. Generated by make_sealed_blob_vectors.py "
        "with the Python cryptography package; do not edit by hand. Binary values are standard "
        "base64; ids are lower-case hex SHA-256 of the plaintext.",
        "ivLabel": IV_LABEL.decode("ascii"),
        "sealed": sealed,
        "nativeKeyTexts": key_texts,
        "nativeIvTexts": iv_texts,
    }
    OUT.write_text(json.dumps(document, indent=2, ensure_ascii=False) + "\n", encoding="utf-8")


if __name__ == "__main__":
    main()
