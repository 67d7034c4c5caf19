#!/usr/bin/env python3
"""Copies libz.a with its stack guard's thread-pointer reads made constants.

usage: unguard_libz.py IN.a OUT.a

Debian builds zlib with -fstack-protector-strong: inflate() and
inflate_table() read the guard value at %fs:0x28, the C library's thread
block. The daemon's program has no C library, and on most of its hosts
nothing sets %fs up, so that read would fault. Each such instruction
(mov %fs:0x28,%reg, and sub or xor %fs:0x28,%reg where the check is made)
becomes the same operation with a constant, padded with a two-byte nop to
the same nine bytes: the guard stays a guard against a plain overrun, with
a value known in advance. Only executable sections are touched, and an
object whose code reads %fs in any other way is refused, so that nothing
of the thread block is left behind unseen.
"""
import os
import struct
import subprocess
import sys
import tempfile

GUARD = 0x5A3C96E1 & 0x7FFFFFFF  # sign-extended to 64 bits it stays positive
# opcode of "op %fs:disp32, reg" -> (opcode, ModRM /digit) of "op $imm32, reg"
OPS = {0x8B: (0xC7, 0), 0x2B: (0x81, 5), 0x33: (0x81, 6)}


def ExecRanges(data):
    """(offset, size) of each SHF_EXECINSTR section of an ELF64 object."""
    if data[:4] != b"\x7fELF" or data[4] != 2 or data[5] != 1:
        raise SystemExit("not a little-endian ELF64 object")
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum = struct.unpack_from("<HH", data, 0x3A)
    for i in range(shnum):
        _, sh_type, flags, _, offset, size = struct.unpack_from("<IIQQQQ", data, shoff + i * shentsize)
        if sh_type == 1 and flags & 0x4:  # PROGBITS, EXECINSTR
            yield offset, size


def Patch(data, name):
    out = bytearray(data)
    count = 0
    for start, size in ExecRanges(data):
        i = start
        while True:
            i = out.find(b"\x64", i, start + size)
            if i < 0:
                break
            rex, op, modrm, sib = out[i + 1], out[i + 2], out[i + 3], out[i + 4]
            disp, = struct.unpack_from("<i", out, i + 5)
            # 64 REX.W(R) op ModRM(mod 00, rm 100) SIB(no base, no index) disp32=0x28
            if (rex & 0xFB) == 0x48 and op in OPS and (modrm & 0xC7) == 0x04 and sib == 0x25 and disp == 0x28:
                reg = (modrm >> 3) & 7
                new_op, digit = OPS[op]
                new_rex = 0x48 | (1 if rex & 0x04 else 0)  # the register moves from reg to rm
                out[i:i + 9] = bytes([new_rex, new_op, 0xC0 | digit << 3 | reg]) + struct.pack("<I", GUARD) + b"\x66\x90"
                count += 1
                i += 9
            else:
                i += 1
    return bytes(out), count


def FsReads(path):
    """Instructions of the object that still name %fs, by objdump."""
    text = subprocess.run(["objdump", "-d", path], check=True, capture_output=True, text=True).stdout
    return [line for line in text.splitlines() if "%fs" in line]


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    source, target = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    with tempfile.TemporaryDirectory() as tmp:
        members = subprocess.run(["ar", "t", source], check=True, capture_output=True,
                                 text=True).stdout.split()
        subprocess.run(["ar", "x", source], check=True, cwd=tmp)
        for m in members:
            path = os.path.join(tmp, m)
            with open(path, "rb") as f:
                data = f.read()
            data, count = Patch(data, m)
            with open(path, "wb") as f:
                f.write(data)
            left = FsReads(path)
            if left:
                raise SystemExit("%s: %s still reads %%fs:\n%s" % (source, m, "\n".join(left)))
        partial = target + ".tmp"
        if os.path.exists(partial):
            os.unlink(partial)
        subprocess.run(["ar", "rcs", partial] + members, check=True, cwd=tmp)
        os.replace(partial, target)


if __name__ == "__main__":
    main()
