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
