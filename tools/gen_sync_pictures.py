#!/usr/bin/env python3
"""Writes the contact sync's menu pictures (clients/office/calls/pictures/): the bitmap resources 1621
(a context at work) and 1622 (an idle context), each 16 x 16 pixels of 32 bits as a bitmap resource
holds them (the information header, then the rows bottom first, no file header). The busy one is an
amber ring, the idle one a green disc."""
import os
import struct

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
folder = os.path.join(root, 'clients', 'office', 'calls', 'pictures')


def picture(color, ring):
    size = 16
    header = struct.pack('<IiiHHIIiiII', 40, size, size, 1, 32, 0, size * size * 4, 0, 0, 0, 0)
    rows = bytearray()
    for y in range(size):
        for x in range(size):
            d = (x - 7.5) ** 2 + (y - 7.5) ** 2
            inside = d <= 49 and (not ring or d >= 16)
            r, g, b = color if inside else (0, 0, 0)
            rows += bytes((b, g, r, 0xFF if inside else 0))
    return header + bytes(rows)


for number, color, ring in ((1621, (0xF0, 0xA0, 0x20), True), (1622, (0x30, 0xA0, 0x40), False)):
    with open(os.path.join(folder, 'sync%d.bin' % number), 'wb') as out:
        out.write(picture(color, ring))
