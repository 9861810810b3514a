#!/usr/bin/env python3
"""Writes the dialog resources of the desktop client (clients/online/wincx/app/): classic dialog
templates in the resource compiler's binary form."""
import os
import struct
import sys

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..', 'clients', 'online',
                                                          'wincx', 'app')

WS_CHILD, WS_VISIBLE, WS_POPUP = 0x40000000, 0x10000000, 0x80000000
WS_GROUP, WS_TABSTOP, WS_CAPTION, WS_SYSMENU = 0x00020000, 0x00010000, 0x00C00000, 0x00080000
DS_SETFONT, DS_MODALFRAME = 0x40, 0x80
BS_DEFPUSHBUTTON = 0x1
BUTTON = 0x80


def text(s):
    return s.encode('utf-16-le') + b'\x00\x00'


def align(data):
    return data + b'\x00' * (-len(data) % 4)


def dialog(style, box, title, font, items):
    x, y, cx, cy = box
    data = struct.pack('<IIHhhhh', style, 0, len(items), x, y, cx, cy)
    data += b'\x00\x00' + b'\x00\x00' + text(title)
    if style & DS_SETFONT:
        data += struct.pack('<H', font[0]) + text(font[1])
    for item_style, cls, ident, caption, item_box in items:
        data = align(data)
        data += struct.pack('<IIhhhhH', WS_CHILD | WS_VISIBLE | item_style, 0, *item_box, ident)
        data += struct.pack('<HH', 0xFFFF, cls) + text(caption) + b'\x00\x00'
    return data


# The printer dialog: the explorer browser fills the space above the two buttons.
printer = dialog(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT, (100, 100, 400, 200),
                 'Select a Printer', (10, 'MS Shell Dlg'), [
                     (BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP, BUTTON, 1, '&Select', (296, 184, 50, 14)),
                     (WS_TABSTOP, BUTTON, 2, 'Cancel', (348, 184, 50, 14)),
                 ])

with open(os.path.join(out, 'printerdialog.bin'), 'wb') as f:
    f.write(printer)
