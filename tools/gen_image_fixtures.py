#!/usr/bin/env python3
"""Writes the imaging component's PNG fixture (platform/testing/data/images/): 32 x 32 pixels in four
16 x 16 quadrants (red, green, blue, white), top left red, with 2 x 2 checks of black and white in
the bottom-right quadrant, so that averaging 2 x 2 areas gives grey there. The JPEG fixture comes
from tools/gen_jpeg_fixture.cpp."""
import os
import struct
import sys
import zlib

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..', 'platform', 'testing',
                                                          'data', 'images')
os.makedirs(out, exist_ok=True)


def pixel(x, y):
    if x < 16 and y < 16:
        return (255, 0, 0, 255)
    if x >= 16 and y < 16:
        return (0, 255, 0, 255)
    if x < 16:
        return (0, 0, 255, 255)
    return (255, 255, 255, 255) if (x + y) % 2 == 0 else (0, 0, 0, 255)


def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF)


raw = b''.join(b'\x00' + b''.join(bytes(pixel(x, y)) for x in range(32)) for y in range(32))
png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 32, 32, 8, 6, 0, 0, 0)) + \
    chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b'')
with open(os.path.join(out, 'quadrants.png'), 'wb') as f:
    f.write(png)
