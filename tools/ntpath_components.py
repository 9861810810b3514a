#!/usr/bin/env python3
"""Prints the component table of the path tests as Python's ntpath splits the paths.

Run it and paste the rows into qiv/gui/base/files/path_test.cpp. Rows are path, root, tail,
base name, extension (without the dot) and parent, as C++ string literals.
"""
import ntpath

PATHS = [
    "C:\\dir\\file.txt",
    "C:/dir/sub/file.tar.gz",
    "c:\\file",
    "C:file.txt",
    "C:dir\\file",
    "\\dir\\file.txt",
    "/usr/bin/tool",
    "dir\\file",
    "file.txt",
    "dir/sub/",
    "C:\\dir\\",
    "\\\\srv\\shr\\dir\\file.doc",
    "\\\\srv\\shr\\file",
    "//srv/shr/a/b.c",
    ".profile",
    "dir\\.git",
    "a.b.c",
    "noext",
    "trailing.",
    "C:\\a b\\c d.e f",
    "mixed\\dir/name.txt",
    "C:\\dir.d\\file",
    "C:\\caf\u00e9\\r\u00e9sum\u00e9.d\u00f6c",
]


def root_of(path):
    drive, rest = ntpath.splitdrive(path)
    return drive + (rest[0] if rest[:1] in ("\\", "/") else "")


def literal(text):
    out = []
    data = text.encode("utf-8")
    for i, byte in enumerate(data):
        if byte == 0x5C:
            out.append("\\\\")
        elif byte == 0x22:
            out.append('\\"')
        elif 0x20 <= byte < 0x7F:
            out.append(chr(byte))
        else:
            out.append("\\x%02X" % byte)
            # A hexadecimal escape would swallow a following hexadecimal digit.
            if i + 1 < len(data) and chr(data[i + 1]) in "0123456789abcdefABCDEF":
                out.append('""')
    return '"' + "".join(out) + '"'


for path in PATHS:
    tail = ntpath.basename(path)
    base, ext = ntpath.splitext(tail)
    row = [path, root_of(path), tail, base, ext[1:], ntpath.dirname(path)]
    print("      {" + ", ".join(literal(x) for x in row) + "},")
