#!/usr/bin/env bash
# Writes the document packages that the package tests of the archive library read: a .docx and an
# .odt written by pandoc, and an .odt and an .ods written by LibreOffice (Debian: pandoc,
# libreoffice-writer-nogui, libreoffice-calc-nogui). Small on purpose; the outputs are committed.
#
# Usage: tools/gen_package_fixtures.sh [OUTDIR]   (default qiv/oss/zip/testing/data/packages)
#
# LibreOffice runs headless with a profile of its own in a scratch directory, so that the user's
# profile is neither read nor written.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/qiv/oss/zip/testing/data/packages}"
mkdir -p "$out"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/qiv-packages.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT

cat >"$scratch/report.md" <<'EOF'
# Report

Some *text* with a [link](https://example.org) and an umlaut: Grüße.

- one
- two
EOF
pandoc "$scratch/report.md" --metadata title=Report -o "$out/pandoc.docx"
pandoc "$scratch/report.md" --metadata title=Report -o "$out/pandoc.odt"

printf 'name,count\nalpha,1\nbeta,2\n' >"$scratch/libreoffice.csv"
cp "$out/pandoc.docx" "$scratch/libreoffice.docx"
soffice="soffice -env:UserInstallation=file://$scratch/profile --headless"
(cd "$scratch" && $soffice --convert-to odt libreoffice.docx >/dev/null 2>&1)
(cd "$scratch" && $soffice --convert-to ods libreoffice.csv >/dev/null 2>&1)
cp "$scratch/libreoffice.odt" "$scratch/libreoffice.ods" "$out/"
ls -l "$out"
