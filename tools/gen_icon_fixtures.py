#!/usr/bin/env python3
"""Writes icon images in the resource compiler's binary forms: the layer's default document and folder
icons (platform/windows/icons/), the desktop client's bulletin overlays (clients/online/wincx/icons/)
and the icon tests' fixtures (platform/testing/data/icons/): icon and cursor groups with their images,
and an .ico file."""
import os
import struct

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')


def image(width, height, bpp, pixel, opaque):
    """An icon image: header (twice the height), colour table, XOR rows and AND rows, bottom row first.
    pixel(x, y) gives (r, g, b) (for 1 bit: 0 or 1); opaque(x, y) whether the mask bit is clear."""
    header = struct.pack('<IiiHHIIiiII', 40, width, height * 2, 1, bpp, 0, 0, 0, 0, 0, 0)
    table = b''
    if bpp == 1:
        table = bytes([0, 0, 0, 0, 255, 255, 255, 0])
    xor_stride = (width * bpp + 31) // 32 * 4
    and_stride = (width + 31) // 32 * 4
    xor_rows = b''
    and_rows = b''
    for y in range(height - 1, -1, -1):
        row = bytearray(xor_stride)
        mask = bytearray(and_stride)
        for x in range(width):
            if bpp == 1:
                if pixel(x, y):
                    row[x // 8] |= 0x80 >> (x % 8)
            else:
                # Under the transparent part the image is black, so that drawing it XORs nothing.
                r, g, b = pixel(x, y) if opaque(x, y) else (0, 0, 0)
                row[x * 3:x * 3 + 3] = bytes([b, g, r])
            if not opaque(x, y):
                mask[x // 8] |= 0x80 >> (x % 8)
        xor_rows += bytes(row)
        and_rows += bytes(mask)
    return header + table + xor_rows + and_rows


def group(entries, cursor=False):
    """A group resource: entries of (width, height, bpp, size, id)."""
    out = struct.pack('<HHH', 0, 2 if cursor else 1, len(entries))
    for w, h, bpp, size, ident in entries:
        if cursor:
            out += struct.pack('<HHHHIH', w, h * 2, 1, bpp, size, ident)
        else:
            out += struct.pack('<BBBBHHIH', w % 256, h % 256, 0, 0, 1, bpp, size, ident)
    return out


def ico(images):
    """An .ico file of (width, height, bpp, data)."""
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b''
    for w, h, bpp, data in images:
        out += struct.pack('<BBBBHHII', w % 256, h % 256, 0, 0, 1, bpp, len(data), offset + len(body))
        body += data
    return out + body


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)


def document(n):
    fold = n // 4

    def pixel(x, y):
        edge = x in (1, n - 2) or y in (0, n - 1) or (x + (n - 1 - y)) == n - 2 - fold + n - 1 - 0
        if x > n - 2 - fold and y < fold + 1:
            return (192, 192, 192)
        return (96, 96, 96) if edge else (255, 255, 255)
    return pixel, lambda x, y: 1 <= x <= n - 2 and not (x > n - 2 - fold and y < x - (n - 2 - fold))


def folder(n):
    def pixel(x, y):
        return (200, 150, 30) if y in (n // 4, n - 2) or x in (0, n - 1) else (255, 200, 60)
    return pixel, lambda x, y: y >= n // 4 - (2 if x < n // 2 else 0) and y <= n - 2


icons = os.path.join(root, 'platform', 'windows', 'icons')
for name, make, base in (('document', document, 1), ('folder', folder, 3)):
    entries = []
    for k, n in enumerate((32, 16)):
        pixel, opaque = make(n)
        data = image(n, n, 24, pixel, opaque)
        write(icons, '%s%d.ico.bin' % (name, n), data)
        entries.append((n, n, 24, len(data), base + k))
    write(icons, '%s.group.bin' % name, group(entries))

fixtures = os.path.join(root, 'platform', 'testing', 'data', 'icons')
# Icon group 1: colour and monochrome at both sizes, each with a colour of its own in its centre.
solid = lambda colour: (lambda x, y: colour)
everywhere = lambda x, y: True
frame = lambda n: (lambda x, y: 2 <= x < n - 2 and 2 <= y < n - 2)
entries = []
for ident, (n, bpp, colour) in enumerate(((32, 24, (255, 0, 0)), (32, 1, 1), (16, 24, (0, 255, 0)), (16, 1, 0)), 1):
    data = image(n, n, bpp, solid(colour), frame(n))
    write(fixtures, 'icon%d.bin' % ident, data)
    entries.append((n, n, bpp, len(data), ident))
write(fixtures, 'icons.group.bin', group(entries))
# Icon group 2: one large blue image only.
data = image(32, 32, 24, solid((0, 0, 255)), everywhere)
write(fixtures, 'icon5.bin', data)
write(fixtures, 'blue.group.bin', group([(32, 32, 24, len(data), 5)]))
# Cursor group 1: a 32 x 32 cursor in monochrome and in colour, with its hot spot at (5, 7).
mono = image(32, 32, 1, lambda x, y: 0, frame(32))
colour = image(32, 32, 24, solid((255, 0, 255)), frame(32))
write(fixtures, 'cursor1.bin', struct.pack('<HH', 5, 7) + mono)
write(fixtures, 'cursor2.bin', struct.pack('<HH', 5, 7) + colour)
write(fixtures, 'cursor.group.bin', group([(32, 32, 1, len(mono) + 4, 1), (32, 32, 24, len(colour) + 4, 2)],
                                         cursor=True))
# An .ico file: a red large and a green small image.
write(fixtures, 'two.ico', ico([(32, 32, 24, image(32, 32, 24, solid((255, 0, 0)), everywhere)),
                                (16, 16, 24, image(16, 16, 24, solid((0, 255, 0)), everywhere))]))

# The desktop client's bulletin overlays, drawn over a document icon at its lower right: icon 208 a
# padlock (a locked or protected document), icon 209 a blue arrow down (a document coming down).
bulletin_icons = os.path.join(root, 'clients', 'online', 'wincx', 'icons')


def padlock(x, y):
    if 19 <= x <= 30 and 22 <= y <= 31:
        return (120, 90, 20) if x in (19, 30) or y in (22, 31) else (218, 170, 40)
    return (90, 90, 90)


def padlock_shape(x, y):
    body = 19 <= x <= 30 and 22 <= y <= 31
    shackle = 15 <= y <= 21 and (x in (21, 22, 27, 28) or (y in (15, 16) and 21 <= x <= 28))
    return body or shackle


def arrow(x, y):
    return (20, 80, 200) if 2 <= x and x <= 29 else (10, 40, 120)


def arrow_shape(x, y):
    shaft = 23 <= x <= 26 and 14 <= y <= 23
    head = 24 <= y <= 31 and abs(2 * x - 49) <= 2 * (31 - y) + 1
    return shaft or head


for ident, (pixel, shape) in ((208, (padlock, padlock_shape)), (209, (arrow, arrow_shape))):
    data = image(32, 32, 24, pixel, shape)
    write(bulletin_icons, 'overlay%d.ico.bin' % ident, data)
    write(bulletin_icons, 'overlay%d.group.bin' % ident, group([(32, 32, 24, len(data), ident)]))
