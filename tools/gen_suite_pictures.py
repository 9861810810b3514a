#!/usr/bin/env python3
"""Writes the Office add-in's suite pictures (clients/office/calls/pictures/): the bitmap resources
3202, 3206, 3215 and 3218, each 32 x 32 pixels of 32 bits as a bitmap resource holds them (the
information header, then the rows bottom first, no file header). Each is a square of the suite's
colour with a lighter frame and a white bar across its middle."""
import os
import struct

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
folder = os.path.join(root, 'clients', 'office', 'calls', 'pictures')

# Suite number: (red, green, blue) of its square.
SUITES = {2: (0x2B, 0x57, 0x9A), 6: (0x1E, 0x6F, 0x5C), 15: (0xB7, 0x47, 0x2A), 18: (0x6B, 0x3F, 0xA0)}


def picture(color):
    size = 32
    header = struct.pack('<IiiHHIIiiII', 40, size, size, 1, 32, 0, size * size * 4, 0, 0, 0, 0)
    light = tuple(min(255, c + 0x50) for c in color)
    rows = bytearray()
    for y in range(size - 1, -1, -1):
        for x in range(size):
            if x < 2 or y < 2 or x >= size - 2 or y >= size - 2:
                r, g, b = light
            elif 6 <= x < size - 6 and 14 <= y < 18:
                r, g, b = 255, 255, 255
            else:
                r, g, b = color
            rows += bytes([b, g, r, 255])
    return header + bytes(rows)


os.makedirs(folder, exist_ok=True)
lines = ['# The suite pictures of the add-in module (made by tools/gen_suite_pictures.py): 3200 plus the',
         '# suite number; 3206 is the default suite\'s.']
for suite, color in sorted(SUITES.items()):
    name = 'suite%d.bin' % (3200 + suite)
    with open(os.path.join(folder, name), 'wb') as out:
        out.write(picture(color))
    lines.append('BITMAP %d %s' % (3200 + suite, name))
# The contact sync's menu pictures beside them (tools/gen_sync_pictures.py writes their files).
lines += ["# The contact sync's menu pictures (made by tools/gen_sync_pictures.py): a busy and an idle context.",
          'BITMAP 1621 sync1621.bin', 'BITMAP 1622 sync1622.bin']
with open(os.path.join(folder, 'pictures.res'), 'w') as out:
    out.write('\n'.join(lines) + '\n')
