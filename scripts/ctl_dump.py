#!/usr/bin/env python3
"""Prints the content of a control file (ZEPT.CTL or CTL.BAK) as text.

An independent reader for the tests: it knows the byte layout of the record
and of the tablespace list, and checks the record's CRC-16/XMODEM itself.
Exit status 1 when the file does not have that layout.
"""
import struct
import sys


def crc16_xmodem(data):
    crc = 0
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc


class Reader:
    def __init__(self, data, pos):
        self.data, self.pos = data, pos

    def take(self, n):
        if self.pos + n > len(self.data):
            raise ValueError("file ends inside a value at %d" % self.pos)
        part = self.data[self.pos:self.pos + n]
        self.pos += n
        return part

    def item(self):
        if self.take(1) != b"S":
            raise ValueError("no item at %d" % (self.pos - 1))
        (n,) = struct.unpack("<i", self.take(4))
        return self.take(n).decode("utf-8")

    def expect(self, text):
        got = self.item()
        if got != text:
            raise ValueError("expected %s, found %s" % (text, got))

    def i32(self):
        return struct.unpack("<i", self.take(4))[0]

    def i64(self):
        return struct.unpack("<q", self.take(8))[0]


def dump(data):
    out = []
    if len(data) < 128:
        raise ValueError("record shorter than 128 bytes")
    rec = data[:128]
    fmt = "<I14s14sqqqqiiiiiiQqqH14s"
    (fmt_no, banner, _, trans_id, chkpt, restore, repair, _, chunk, last_xfn, state,
     next_db, _, rec_id, first_t, last_t, crc, _) = struct.unpack(fmt, rec)
    out.append("format_no=%d" % fmt_no)
    out.append("banner=%s" % banner.rstrip(b"\0").decode())
    out.append("TRANS_ID=%d CHKPT_XPOS=%d RESTORE_XPOS=%d REPAIR_XPOS=%d"
               % (trans_id, chkpt, restore, repair))
    out.append("CHUNK_SIZE=%d LAST_XFN=%d state=%d NEXT_DB_ID=%d rec_id=%d"
               % (chunk, last_xfn, state, next_db, rec_id))
    out.append("times_ordered=%d" % (1 if 0 < first_t <= last_t else 0))
    out.append("crc=%s" % ("none" if crc == 0 else
                           "ok" if crc == crc16_xmodem(rec[:112]) else "bad"))
    if len(data) == 128:
        out.append("no tablespace list")
        return out
    r = Reader(data, 128)
    r.expect("<TABLESPACES>")
    while True:
        tag = r.item()
        if tag == "</TABLESPACES>":
            break
        if tag != "<TABLESPACE>":
            raise ValueError("unexpected item %s" % tag)
        sid, kind, name = r.i32(), r.i32(), r.item()
        out.append("tablespace id=%d kind=%d name=%s" % (sid, kind, name))
        while True:
            tag = r.item()
            if tag == "</TABLESPACE>":
                break
            if tag != "<FILE>":
                raise ValueError("unexpected item %s" % tag)
            path = r.item()
            size, max_size, step = r.i64(), r.i64(), r.i64()
            r.expect("</FILE>")
            out.append("  file %s size=%d max_size=%d step=%d" % (path, size, max_size, step))
    if r.pos != len(data):
        raise ValueError("%d bytes after the list" % (len(data) - r.pos))
    return out


def main():
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    try:
        lines = dump(data)
    except ValueError as e:
        print("malformed: %s" % e)
        return 1
    print("\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
