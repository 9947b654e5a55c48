#!/usr/bin/env python3
"""Writes the expected values of siphash_test.cpp.

SipHash-c-d after the SipHash paper (Aumasson and Bernstein, 2012),
written here independently of harness/src/siphash.hpp. It first checks
itself against the paper's published SipHash-2-4 vectors (key 00..0f,
message 00..n-1), then prints the SipHash-1-3 values and the shuffled orders
that the test expects:

    python3 harness/tests/siphash_vectors.py
"""

import struct

MASK = (1 << 64) - 1


def rotl(x, b):
    return ((x << b) | (x >> (64 - b))) & MASK


def siphash(c, d, k0, k1, data):
    v = [k0 ^ 0x736F6D6570736575, k1 ^ 0x646F72616E646F6D,
         k0 ^ 0x6C7967656E657261, k1 ^ 0x7465646279746573]

    def rounds(n):
        for _ in range(n):
            v[0] = (v[0] + v[1]) & MASK
            v[1] = rotl(v[1], 13) ^ v[0]
            v[0] = rotl(v[0], 32)
            v[2] = (v[2] + v[3]) & MASK
            v[3] = rotl(v[3], 16) ^ v[2]
            v[0] = (v[0] + v[3]) & MASK
            v[3] = rotl(v[3], 21) ^ v[0]
            v[2] = (v[2] + v[1]) & MASK
            v[1] = rotl(v[1], 17) ^ v[2]
            v[2] = rotl(v[2], 32)

    tail = len(data) % 8
    for i in range(0, len(data) - tail, 8):
        m = struct.unpack("<Q", data[i:i + 8])[0]
        v[3] ^= m
        rounds(c)
        v[0] ^= m
    last = bytes(data[len(data) - tail:]) + bytes(7 - tail) + bytes([len(data) & 0xFF])
    m = struct.unpack("<Q", last)[0]
    v[3] ^= m
    rounds(c)
    v[0] ^= m
    v[2] ^= 0xFF
    rounds(d)
    return v[0] ^ v[1] ^ v[2] ^ v[3]


KEY0 = 0x0706050403020100
KEY1 = 0x0F0E0D0C0B0A0908

# The first and last rows of the paper's SipHash-2-4 vectors (Appendix A,
# and vectors.h of the reference code), as 64-bit little-endian values.
PUBLISHED_24 = {0: 0x726FDB47DD0E0E31, 1: 0x74F839C593DC67FD, 63: 0x958A324CEB064572}


def counting(n):
    return bytes(range(n))


def u64(x):
    return struct.pack("<Q", x)


def sip13(data):
    return siphash(1, 3, 0, 0, data)


def names_hash(names):
    return sip13(u64(len(names)) + b"".join(n.encode() + b"\xff" for n in names))


def shuffled(names, seed):
    names = list(names)
    h = names_hash(names)
    state = seed
    for i in range(len(names)):
        state = sip13(u64(state) + u64(h))
        j = i + state % (len(names) - i)
        names[i], names[j] = names[j], names[i]
    return names


def main():
    for n, expected in PUBLISHED_24.items():
        assert siphash(2, 4, KEY0, KEY1, counting(n)) == expected, n
    print("SipHash-2-4, key 00..0f, message 00..14: 0x%016x" %
          siphash(2, 4, KEY0, KEY1, counting(15)))
    for msg in [b"", b"a", b"hello world", counting(16), b"native_deliver_no_target"]:
        print("SipHash-1-3, key 0, %r: 0x%016x" % (msg, sip13(msg)))
    names = ["alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf"]
    print("names hash: 0x%016x" % names_hash(names))
    print("seed 42:", shuffled(names, 42))
    print("seed 0:", shuffled(names, 0))
    print("first six, seed 42:", shuffled(names[:-1], 42))


if __name__ == "__main__":
    main()
