#!/usr/bin/env python3
"""Walks the redo stream kept in REDO1.LOG and REDO2.LOG, independently of
the server's code, and lists its frames.

The stream is cut into pieces of the file size; piece n lives in REDO1.LOG
when n is even and in REDO2.LOG when it is odd, at offset (pos mod size).
A frame is [u16 L][L bytes][u16 L] (little-endian); bytes 0-1 of the record
are its type and bytes 4-7 its seal: the CRC-32C of the two bytes of L and
the record bytes without bytes 4-7, xor the position stamp
(low 32 bits of pos + high 32 bits of pos) mod 2^32 of the frame at pos.
A log written before frames were sealed holds the bare position stamp there.

usage: redo_frames.py REDO1.LOG REDO2.LOG [start_pos]
Prints "size <file> <bytes>" for both files, then "frame <pos> <type> <len>
<sealed>" for each frame read (1 sealed, 0 the bare position stamp), and
"end <pos> <reason>" where the readable stream stops (a zero length, unequal
lengths or a seal that matches neither).
"""
import os
import struct
import sys


def crc32c(data, crc=0):
    """CRC-32C (Castagnoli, reflected polynomial 0x82F63B78), bit by bit."""
    crc ^= 0xFFFFFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ (0x82F63B78 if crc & 1 else 0)
    return crc ^ 0xFFFFFFFF


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    files = [argv[1], argv[2]]
    pos = int(argv[3]) if len(argv) > 3 else 0
    sizes = [os.path.getsize(f) for f in files]
    for f, s in zip(files, sizes):
        print("size %s %d" % (os.path.basename(f), s))
    if sizes[0] != sizes[1] or sizes[0] == 0:
        print("end %d unequal-files" % pos)
        return 1
    size = sizes[0]
    handles = [open(f, "rb") for f in files]

    def read(p, n):
        out = b""
        while n > 0:
            piece, off = divmod(p, size)
            take = min(n, size - off)
            h = handles[piece % 2]
            h.seek(off)
            chunk = h.read(take)
            if len(chunk) < take:
                chunk += b"\0" * (take - len(chunk))
            out += chunk
            p += take
            n -= take
        return out

    while True:
        (length,) = struct.unpack("<H", read(pos, 2))
        if length == 0:
            print("end %d zero-length" % pos)
            break
        body = read(pos + 2, length)
        (trail,) = struct.unpack("<H", read(pos + 2 + length, 2))
        if trail != length:
            print("end %d unequal-lengths" % pos)
            break
        rtype = struct.unpack("<H", body[0:2])[0] if length >= 2 else -1
        seal = struct.unpack("<I", body[4:8])[0] if length >= 8 else -1
        stamp = ((pos & 0xFFFFFFFF) + (pos >> 32)) & 0xFFFFFFFF
        crc = crc32c(struct.pack("<H", length) + body[0:4] + body[8:])
        if seal == crc ^ stamp:
            sealed = 1
        elif seal == stamp:
            sealed = 0
        else:
            print("end %d bad-seal" % pos)
            break
        print("frame %d %d %d %d" % (pos, rtype, length, sealed))
        pos += length + 4
    for h in handles:
        h.close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
