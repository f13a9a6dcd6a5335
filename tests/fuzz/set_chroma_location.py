#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# Rewrites the chroma sample location of every sequence parameter set in an
# H.264 Annex B stream to a value outside the 0..5 the syntax allows, as a
# corrupt file carries it. FFmpeg 5.1's decoder reports type 40 as chroma
# location 33, which AVChromaLocation does not have.
# Usage: set_chroma_location.py IN.264 OUT.264 [TYPE]   (TYPE default 40)
import sys

HIGH_PROFILES = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135}


class Bits:
    def __init__(self, data):
        self.bits = "".join(f"{byte:08b}" for byte in data)
        self.at = 0

    def u(self, count):
        value = int(self.bits[self.at:self.at + count], 2) if count else 0
        self.at += count
        return value

    def ue(self):
        zeros = 0
        while self.bits[self.at] == "0":
            zeros += 1
            self.at += 1
        self.at += 1
        return (1 << zeros) - 1 + self.u(zeros)


def ue_bits(value):
    code = f"{value + 1:b}"
    return "0" * (len(code) - 1) + code


def unescape(payload):
    out = bytearray()
    zeros = 0
    for byte in payload:
        if zeros >= 2 and byte == 3:
            zeros = 0
            continue
        out.append(byte)
        zeros = zeros + 1 if byte == 0 else 0
    return bytes(out)


def escape(rbsp):
    out = bytearray()
    zeros = 0
    for byte in rbsp:
        if zeros >= 2 and byte <= 3:
            out.append(3)
            zeros = 0
        out.append(byte)
        zeros = zeros + 1 if byte == 0 else 0
    return bytes(out)


def rewrite_sps(rbsp, location_type):
    b = Bits(rbsp)
    profile = b.u(8)
    b.u(16)
    b.ue()
    if profile in HIGH_PROFILES:
        if b.ue() == 3:
            b.u(1)
        b.ue()
        b.ue()
        b.u(1)
        if b.u(1):
            sys.exit("scaling matrices are not handled")
    b.ue()
    poc_type = b.ue()
    if poc_type == 0:
        b.ue()
    elif poc_type == 1:
        b.u(1)
        b.ue()
        b.ue()
        for _ in range(b.ue()):
            b.ue()
    b.ue()
    b.u(1)
    b.ue()
    b.ue()
    if not b.u(1):
        b.u(1)
    b.u(1)
    if b.u(1):
        for _ in range(4):
            b.ue()
    if not b.u(1):
        sys.exit("the stream has no VUI")
    if b.u(1) and b.u(8) == 255:
        b.u(32)
    if b.u(1):
        b.u(1)
    if b.u(1):
        b.u(4)
        if b.u(1):
            b.u(24)
    before = b.bits[:b.at]
    bottom = 0
    if b.u(1):
        b.ue()
        bottom = b.ue()
    rest = b.bits[b.at:].rstrip("0")[:-1]
    bits = before + "1" + ue_bits(location_type) + ue_bits(bottom) + rest + "1"
    bits += "0" * (-len(bits) % 8)
    return bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))


def main():
    source, target = sys.argv[1], sys.argv[2]
    location_type = int(sys.argv[3]) if len(sys.argv) > 3 else 40
    data = open(source, "rb").read()
    units = data.split(b"\x00\x00\x01")
    out = bytearray()
    for index, unit in enumerate(units):
        if index == 0:
            out += unit
            continue
        trailing = len(unit) - len(unit.rstrip(b"\x00")) if index < len(units) - 1 else 0
        body = unit[:len(unit) - trailing]
        if body and body[0] & 0x1F == 7:
            body = body[:1] + escape(rewrite_sps(unescape(body[1:]), location_type))
        out += b"\x00\x00\x01" + body + b"\x00" * trailing
    open(target, "wb").write(out)


main()
