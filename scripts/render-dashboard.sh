#!/usr/bin/env bash
# Renders the Summary sheet of a dashboard workbook as a PNG, as a spreadsheet
# program shows it: LibreOffice (headless) to PDF, then pdftoppm to PNG.
# Usage: scripts/render-dashboard.sh WORKBOOK.xlsx [OUT.png]
# Needs LibreOffice's headless Calc and poppler-utils, which scripts/setup.sh installs.
set -euo pipefail
book="$1"
out="${2:-${book%.xlsx}-summary.png}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$book" "$work/book.xlsx"
# Each sheet on one page, so the wide dashboard is not split across pages.
HOME="$work" soffice --headless --norestore \
  --convert-to 'pdf:calc_pdf_Export:{"SinglePageSheets":{"type":"boolean","value":"true"}}' \
  --outdir "$work" "$work/book.xlsx" >/dev/null 2>&1
# The Summary sheet comes first, so the first page shows the dashboard.
pdftoppm -png -r 80 -f 1 -l 1 -singlefile "$work/book.pdf" "${out%.png}"
echo "rendered: $out"
