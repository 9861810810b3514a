#!/usr/bin/env python3
"""Writes the dialog resources of the control tests (qiv/gui/base/testing/data/dialogs/): classic
dialog templates in the resource compiler's binary form, with the items the tests attach to."""
import os
import struct
import sys

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..', 'qiv', 'gui', 'base',
                                                          'testing', 'data', 'dialogs')
os.makedirs(out, exist_ok=True)

WS_CHILD, WS_VISIBLE, WS_POPUP = 0x40000000, 0x10000000, 0x80000000
WS_GROUP, WS_TABSTOP, WS_BORDER, WS_CAPTION = 0x00020000, 0x00010000, 0x00800000, 0x00C00000
WS_HSCROLL = 0x00100000
BUTTON, EDIT, STATIC, LISTBOX, SCROLLBAR, COMBOBOX = 0x80, 0x81, 0x82, 0x83, 0x84, 0x85


def text(s):
    return s.encode('utf-16-le') + b'\x00\x00'


def align(data):
    return data + b'\x00' * (-len(data) % 4)


def dialog(title, items):
    data = struct.pack('<IIHhhhh', WS_POPUP | WS_CAPTION, 0, len(items), 10, 10, 200, 150)
    data += b'\x00\x00' + b'\x00\x00' + text(title)
    for style, cls, ident, caption, box in items:
        data = align(data)
        data += struct.pack('<IIhhhhH', WS_CHILD | WS_VISIBLE | style, 0, *box, ident)
        data += struct.pack('<HH', 0xFFFF, cls) + text(caption) + b'\x00\x00'
    return data


# Buttons and a text: a check box, a group of radio buttons with a check box among them, a push button.
buttons = dialog('Buttons', [
    (WS_GROUP | WS_TABSTOP | 0x3, BUTTON, 101, 'Check', (5, 5, 60, 10)),
    (WS_GROUP | WS_TABSTOP | 0x9, BUTTON, 102, 'One', (5, 20, 60, 10)),
    (0x9, BUTTON, 103, 'Two', (5, 32, 60, 10)),
    (0x3, BUTTON, 104, 'Box in the group', (5, 44, 60, 10)),
    (0x9, BUTTON, 105, 'Three', (5, 56, 60, 10)),
    (WS_GROUP | WS_TABSTOP, BUTTON, 106, 'Push', (5, 70, 50, 14)),
    (WS_GROUP, STATIC, 120, 'Label', (70, 5, 60, 10)),
])
# The remaining built-in classes: an edit, a list box with strings and a horizontal scroll bar that
# stays when nothing is to scroll (LBS_DISABLENOSCROLL, as the library makes its list boxes), an
# editable combo box and a scroll bar.
others = dialog('Others', [
    (WS_GROUP | WS_TABSTOP | WS_BORDER | 0x80, EDIT, 110, '', (5, 5, 80, 12)),
    (WS_GROUP | WS_TABSTOP | WS_HSCROLL | 0x1041, LISTBOX, 111, '', (5, 20, 80, 40)),
    (WS_GROUP | WS_TABSTOP | 0x2, COMBOBOX, 112, '', (5, 65, 80, 60)),
    (WS_GROUP | 0x1, SCROLLBAR, 113, '', (100, 5, 10, 60)),
])

with open(os.path.join(out, 'buttons.bin'), 'wb') as f:
    f.write(buttons)
with open(os.path.join(out, 'others.bin'), 'wb') as f:
    f.write(others)
