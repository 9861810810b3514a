#!/usr/bin/env python3
"""Writes the shell extension's menu bitmaps (clients/online/shellx/objects/bitmaps/): the bitmap
resources 101 (installed for the machine) and 100 (installed per user) that the online action menu
shows beside its entries, each 16 x 16 pixels of 32 bits as a bitmap resource holds them (the
information header, then the rows bottom first, no file header). Each is a round mark of its
colour on the menu's light grey, which the file manager stretches to its check-mark size."""
import os
import struct

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
folder = os.path.join(root, 'clients', 'online', 'shellx', 'objects', 'bitmaps')

# Resource number: (red, green, blue) of its mark.
MARKS = {100: (0x1E, 0x6F, 0x5C), 101: (0x2B, 0x57, 0x9A)}


def picture(color):
    size = 16
    header = struct.pack('<IiiHHIIiiII', 40, size, size, 1, 32, 0, size * size * 4, 0, 0, 0, 0)
    rows = bytearray()
    for y in range(size - 1, -1, -1):
        for x in range(size):
            dx, dy = x - 7.5, y - 7.5
            if dx * dx + dy * dy <= 36:
                r, g, b = color
            else:
                r, g, b = 0xC0, 0xC0, 0xC0
            rows += bytes([b, g, r, 255])
    return header + bytes(rows)


os.makedirs(folder, exist_ok=True)
lines = ['# The menu bitmaps of the shell extension (made by tools/gen_menu_bitmaps.py): 101 for an',
         '# installation for the machine, 100 for one per user.']
for number, color in sorted(MARKS.items()):
    name = 'menu%d.bin' % number
    with open(os.path.join(folder, name), 'wb') as out:
        out.write(picture(color))
    lines.append('BITMAP %d %s' % (number, name))
with open(os.path.join(folder, 'bitmaps.res'), 'w') as out:
    out.write('\n'.join(lines) + '\n')
