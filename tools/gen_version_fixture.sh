#!/usr/bin/env bash
# Makes qiv/gui/base/testing/data/version_fixture.exe: a minimal 64-bit Windows program whose version
# resource gives file version 23.0.3.1 and product version 5.6.7.8, built with the MinGW binutils
# (windres for the resource, as and ld for the program; no C compiler or Windows header is used).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=$here/qiv/gui/base/testing/data/version_fixture.exe
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/version.rc" <<'RC'
1 VERSIONINFO
FILEVERSION 23,0,3,1
PRODUCTVERSION 5,6,7,8
FILEOS 0x40004
FILETYPE 1
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904b0"
    BEGIN
      VALUE "FileVersion", "23.0.3.1"
      VALUE "ProductName", "Version fixture"
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x409, 1200
  END
END
RC
printf '.globl start\n.text\nstart: ret\n' > "$work/start.s"
x86_64-w64-mingw32-windres --preprocessor=cat -O coff "$work/version.rc" -o "$work/version.o"
x86_64-w64-mingw32-as "$work/start.s" -o "$work/start.o"
x86_64-w64-mingw32-ld -e start --no-insert-timestamp -o "$out" "$work/start.o" "$work/version.o"
# The versions as a reader of its own (pefile) sees them.
/usr/bin/python3 - "$out" <<'PY'
import sys, pefile
info = pefile.PE(sys.argv[1]).VS_FIXEDFILEINFO[0]
assert (info.FileVersionMS, info.FileVersionLS) == (23 << 16, 3 << 16 | 1)
assert (info.ProductVersionMS, info.ProductVersionLS) == (5 << 16 | 6, 7 << 16 | 8)
PY
echo "$out"
