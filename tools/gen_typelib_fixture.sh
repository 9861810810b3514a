#!/usr/bin/env bash
# Makes the type libraries of the registration tests from tools/typelib_fixture.idl with widl
# (mingw-w64-tools), into OUT_DIR: qivfixture64.tlb (64-bit system kind, locale 0x409) and
# qivfixture32.tlb (32-bit, locale 0). No system IDL file or type library is imported.
# Usage: tools/gen_typelib_fixture.sh OUT_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:?usage: gen_typelib_fixture.sh OUT_DIR}
widl=${WIDL:-x86_64-w64-mingw32-widl}
mkdir -p "$out"
"$widl" --nostdinc --win64 -t -o "$out/qivfixture64.tlb" "$here/typelib_fixture.idl"
"$widl" --nostdinc --win32 -DQIV_FIXTURE_LCID=0 -t -o "$out/qivfixture32.tlb" "$here/typelib_fixture.idl"
