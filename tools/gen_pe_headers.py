#!/usr/bin/env python3
"""Makes platform/testing/data/pe_<machine>.exe: tiny Windows images, each only a DOS header, the PE
signature, a file header with its machine and an optional header (PE32 for i386, PE32+ otherwise),
for the tests that tell programs' bitness from their headers. Nothing runs them."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "platform", "testing", "data")

# name: (machine, optional header magic)
IMAGES = {
    "i386": (0x14C, 0x10B),
    "amd64": (0x8664, 0x20B),
    "arm64": (0xAA64, 0x20B),
    "ia64": (0x200, 0x20B),
}


def image(machine, magic):
    pe_offset = 0x80
    dos = bytearray(pe_offset)
    dos[0:2] = b"MZ"
    struct.pack_into("<I", dos, 0x3C, pe_offset)
    optional_size = 0xE0 if magic == 0x10B else 0xF0
    # Machine, sections, time stamp, symbol table, symbols, optional header size, characteristics
    # (executable image; 32-bit machine for i386).
    characteristics = 0x0002 | (0x0100 if magic == 0x10B else 0x0020)
    header = b"PE\0\0" + struct.pack("<HHIIIHH", machine, 0, 0, 0, 0, optional_size, characteristics)
    optional = bytearray(optional_size)
    struct.pack_into("<H", optional, 0, magic)
    return bytes(dos) + header + bytes(optional)


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, (machine, magic) in IMAGES.items():
        path = os.path.join(OUT, "pe_%s.exe" % name)
        with open(path, "wb") as out:
            out.write(image(machine, magic))
        print(os.path.normpath(path))


if __name__ == "__main__":
    main()
