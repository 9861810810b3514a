#!/usr/bin/python3
# A second reader of the user-defined properties of an Office document, for the storage tests:
# python3-olefile opens the compound file and its "\x05DocumentSummaryInformation" stream, and the
# second section (the user-defined one) is read here, since olefile reads only the first.
#   userprops.py FILE   "codepage N", then "name type value" per property, sorted by name
import struct
import sys

import olefile

USER_DEFINED = bytes.fromhex("05D5CDD59C2E1B10939708002B2CF9AE")


def main():
    ole = olefile.OleFileIO(sys.argv[1])
    data = ole.openstream("\x05DocumentSummaryInformation").read()
    sections = struct.unpack_from("<I", data, 24)[0]
    start = None
    for i in range(sections):
        fmtid, offset = data[28 + 20 * i:44 + 20 * i], struct.unpack_from("<I", data, 44 + 20 * i)[0]
        if fmtid == USER_DEFINED:
            start = offset
    if start is None:
        print("no user-defined section")
        return 1
    count = struct.unpack_from("<I", data, start + 4)[0]
    entries = {}
    for i in range(count):
        pid, offset = struct.unpack_from("<II", data, start + 8 + 8 * i)
        entries[pid] = start + offset
    codepage = struct.unpack_from("<H", data, entries[1] + 4)[0] if 1 in entries else 0
    encoding = "utf-16-le" if codepage == 1200 else "utf-8" if codepage == 65001 else "cp%d" % codepage
    names = {}
    at = entries.get(0)
    if at is not None:
        for _ in range(struct.unpack_from("<I", data, at)[0]):
            pid, length = struct.unpack_from("<II", data, at + 4)
            at += 12
            if codepage == 1200:
                names[pid] = data[at:at + 2 * length].decode(encoding).rstrip("\0")
                at += 2 * length
                at += (4 - (2 * length) % 4) % 4
            else:
                names[pid] = data[at:at + length].decode(encoding).rstrip("\0")
                at += length
            at -= 4
    print("codepage %d" % codepage)
    lines = []
    for pid, at in entries.items():
        if pid in (0, 1):
            continue
        vt = struct.unpack_from("<H", data, at)[0]
        at += 4
        if vt == 30:
            length = struct.unpack_from("<I", data, at)[0]
            value = data[at + 4:at + 4 + length].decode(encoding).rstrip("\0")
        elif vt == 31:
            length = struct.unpack_from("<I", data, at)[0]
            value = data[at + 4:at + 4 + 2 * length].decode("utf-16-le").rstrip("\0")
        elif vt == 3:
            value = struct.unpack_from("<i", data, at)[0]
        elif vt == 5:
            value = struct.unpack_from("<d", data, at)[0]
        elif vt == 11:
            value = struct.unpack_from("<h", data, at)[0] != 0
        elif vt == 64:
            value = struct.unpack_from("<Q", data, at)[0]
        else:
            value = "?"
        lines.append("%s %d %s" % (names.get(pid, "#%d" % pid), vt, value))
    for line in sorted(lines):
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
