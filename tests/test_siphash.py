"""The hash of LimitSet objects: SipHash-1-3 with a zero key over the name and units.

The expected values come from an independent pure-Python SipHash with the
round counts as parameters, itself checked against the published SipHash-2-4
reference vectors, the first SipHash-1-3 reference vector and, where the
interpreter uses SipHash-1-3 for bytes, against CPython's own hash.
"""
from __future__ import annotations

import subprocess
import sys

import pytest

import velmora._core as core

MASK = (1 << 64) - 1


def _rotl(x: int, b: int) -> int:
    return ((x << b) | (x >> (64 - b))) & MASK


def siphash(key: bytes, message: bytes, c: int = 1, d: int = 3) -> int:
    """SipHash-c-d of message under a 16-byte key, as an unsigned 64-bit integer."""
    k0 = int.from_bytes(key[:8], "little")
    k1 = int.from_bytes(key[8:], "little")
    v = [k0 ^ 0x736F6D6570736575, k1 ^ 0x646F72616E646F6D,
         k0 ^ 0x6C7967656E657261, k1 ^ 0x7465646279746573]

    def sipround():
        v[0] = (v[0] + v[1]) & MASK
        v[1] = _rotl(v[1], 13) ^ v[0]
        v[0] = _rotl(v[0], 32)
        v[2] = (v[2] + v[3]) & MASK
        v[3] = _rotl(v[3], 16) ^ v[2]
        v[0] = (v[0] + v[3]) & MASK
        v[3] = _rotl(v[3], 21) ^ v[0]
        v[2] = (v[2] + v[1]) & MASK
        v[1] = _rotl(v[1], 17) ^ v[2]
        v[2] = _rotl(v[2], 32)

    whole = len(message) - len(message) % 8
    blocks = [int.from_bytes(message[i:i + 8], "little") for i in range(0, whole, 8)]
    blocks.append(int.from_bytes(message[whole:], "little") | ((len(message) & 0xFF) << 56))
    for m in blocks:
        v[3] ^= m
        for _ in range(c):
            sipround()
        v[0] ^= m
    v[2] ^= 0xFF
    for _ in range(d):
        sipround()
    return v[0] ^ v[1] ^ v[2] ^ v[3]


def as_python_hash(digest: int) -> int:
    signed = digest - (1 << 64) if digest >= 1 << 63 else digest
    return -2 if signed == -1 else signed


UNIT_ORDINAL = {"Bq": 0, "Bq/g": 1, "Ci/m3": 6}


def expected_hash(name: str, units: str) -> int:
    message = name.encode() + b"\xff" + UNIT_ORDINAL[units].to_bytes(8, "little")
    return as_python_hash(siphash(bytes(16), message))


# ------------------------------------------------------------ the reference implementation

REFERENCE_KEY = bytes(range(16))

# SipHash-2-4, key 00..0f, message 00..(n-1): the vectors of the reference
# implementation, as little-endian digest bytes.
SIPHASH_2_4_VECTORS = {
    0: "310e0edd47db6f72", 1: "fd67dc93c539f874", 2: "5a4fa9d909806c0d",
    3: "2d7efbd796666785", 4: "b7877127e09427cf", 5: "8da699cd64557618",
    6: "cee3fe586e46c9cb", 7: "37d1018bf50002ab", 8: "6224939a79f5f593",
    9: "b0e4a90bdf82009e", 10: "f3b9dd94c5bb5d7a", 11: "a7ad6b22462fb3f4",
    12: "fbe50e86bc8f1e75", 13: "903d84c02756ea14", 14: "eef27a8e90ca23f7",
    15: "e545be4961ca29a1", 63: "724506eb4c328a95",
}


@pytest.mark.parametrize("length, digest", SIPHASH_2_4_VECTORS.items())
def test_reference_implementation_reproduces_siphash_2_4_vectors(length, digest):
    out = siphash(REFERENCE_KEY, bytes(range(length)), c=2, d=4)
    assert out.to_bytes(8, "little").hex() == digest


def test_reference_implementation_reproduces_siphash_1_3_vector():
    assert siphash(REFERENCE_KEY, b"").to_bytes(8, "little").hex() == "dcc40f055801acab"


@pytest.mark.skipif(sys.hash_info.algorithm != "siphash13",
                    reason="the interpreter does not hash bytes with SipHash-1-3")
def test_reference_implementation_agrees_with_cpython_bytes_hash():
    # With PYTHONHASHSEED=0 CPython hashes bytes by SipHash-1-3 under a zero key.
    messages = [b"a", b"1234567", b"12345678", b"NRC_long\xff" + bytes(8), bytes(range(200))]
    code = f"print([hash(m) for m in {messages!r}])"
    out = subprocess.run([sys.executable, "-c", code], env={"PYTHONHASHSEED": "0"},
                         capture_output=True, text=True, check=True).stdout
    assert eval(out) == [as_python_hash(siphash(bytes(16), m)) for m in messages]


# ------------------------------------------------------------ LimitSet.__hash__

@pytest.mark.parametrize("name, units", [
    ("x", "Bq/g"),
    ("", "Bq"),
    ("NRC_long", "Ci/m3"),
    ("seven c", "Bq/g"),       # name + 0xff + ordinal ends exactly on a block boundary
    ("Grenzwerte für Böden", "Bq"),  # UTF-8 bytes, not code points
    ("a name longer than two whole blocks of eight", "Ci/m3"),
])
def test_hash_is_siphash13_of_name_and_unit_ordinal(name, units):
    assert hash(core.LimitSet(name, "label", units, {"Co60": 1.0})) == expected_hash(name, units)


def test_hash_of_shipped_set_is_stable():
    assert hash(core.get_limit_set("NRC_long")) == expected_hash("NRC_long", "Ci/m3")


def test_hash_depends_on_name_and_units_only():
    a = core.LimitSet("h", "A", "Bq/g", {"Co60": 1.0})
    b = core.LimitSet("h", "B", "Bq/g", {"Cs137": 2.0}, threshold=0.5)
    c = core.LimitSet("h", "A", "Bq", {"Co60": 1.0})
    assert a != b and hash(a) == hash(b)
    assert hash(a) != hash(c)
    assert len({a, core.LimitSet("h", "A", "Bq/g", {"Co-60": 1.0}), b}) == 2
