#!/usr/bin/env python3
"""Writes the resource files of the resource tests' helper library (platform/testing/data/resources/):
raw texts with and without byte-order marks, and a menu in the resource compiler's binary form."""
import os
import struct
import sys

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..', 'platform', 'testing',
                                                          'data', 'resources')
os.makedirs(out, exist_ok=True)


def write(name, data):
    with open(os.path.join(out, name), 'wb') as f:
        f.write(data)


write('text.bin', b'abc')
write('utf8mark.bin', b'\xef\xbb\xbfabc')
write('utf16mark.bin', b'\xff\xfea\x00b\x00c\x00')
write('onebyte.bin', b'\xff')
write('empty.bin', b'')
write('zero.bin', b'ab\x00')

MF_GRAYED, MF_CHECKED, MF_POPUP, MF_END = 0x1, 0x8, 0x10, 0x80


def text(s):
    return s.encode('utf-16-le') + b'\x00\x00'


def item(flags, ident, label):
    return struct.pack('<HH', flags, ident) + text(label)


def popup(flags, label):
    return struct.pack('<H', flags | MF_POPUP) + text(label)


menu = struct.pack('<HH', 0, 0)
menu += popup(0, '&File')
menu += item(0, 101, '&Open')
menu += item(MF_CHECKED, 102, '&Wrap')
menu += item(0, 0, '')  # separator
menu += item(MF_END, 103, 'E&xit')
menu += popup(MF_END, '&Help')
menu += item(MF_GRAYED | MF_END, 201, '&About')
write('menu.bin', menu)
# The same menu cut short inside its last text.
write('menu_cut.bin', menu[:-5])

# A 4 x 2 bitmap of 4 bits per pixel with the 16-colour table, as a bitmap resource holds it (no file
# header): the bottom row red, blue, red, green; the top row white.
VGA = [0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0x808080,
       0xC0C0C0, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF]
header = struct.pack('<IiiHHIIiiII', 40, 4, 2, 1, 4, 0, 8, 0, 0, 0, 0)
table = b''.join(struct.pack('<BBBB', c & 0xFF, (c >> 8) & 0xFF, c >> 16, 0) for c in VGA)
rows = bytes([0x9C, 0x9A, 0, 0, 0xFF, 0xFF, 0, 0])
write('bitmap.bin', header + table + rows)
# The same with its last row missing: its header promises more than the resource holds.
write('bitmap_cut.bin', header + table + rows[:4])
