#!/usr/bin/env python3
"""Writes a copy of an Office package (a ZIP file) with an "EncryptionInfo" entry added, the mark of a
package the client must not convert into a PDF.

Usage: tools/gen_encryptioninfo_package.py SOURCE TARGET
"""
import sys
import zipfile


def main() -> int:
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    source, target = sys.argv[1], sys.argv[2]
    with zipfile.ZipFile(source) as inside, zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as outside:
        for info in inside.infolist():
            outside.writestr(info, inside.read(info.filename))
        outside.writestr("EncryptionInfo", b"\x04\x00\x04\x00\x40\x00\x00\x00")
    return 0


if __name__ == "__main__":
    sys.exit(main())
