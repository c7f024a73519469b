#!/usr/bin/env python3
"""Checks how a workbook views and prints, independently of the writer:
openpyxl reads each sheet's view and page settings, LibreOffice (headless)
prints the whole workbook to PDF with those settings, and poppler reads the
pages back.

usage: print_check.py WORKBOOK.xlsx [--png SUMMARY.png]

The rules, as a technician would state them:
- every sheet prints landscape and one page wide, with the sheet's name on the
  left of the footer and "Page N of M" on the right;
- a "Summary" sheet, where there is one, prints on exactly one page, with
  every text it holds;
- a sheet whose first row is a header keeps that row frozen (A2), repeats it
  on every printed page, and has a filter from A1 over the header and the
  records below it (up to the first empty row); it prints as many pages tall
  as it takes, and every one of its pages shows every header text (so no
  column went to a page of its own);
- a sheet without a header has none of those;
- in the PDF, each sheet with content comes in workbook order, every page is
  landscape, and its footer names its sheet and its place among the pages.
With --png, the Summary's page is kept as a PNG. Prints one line per check;
exit 0 when all pass.
"""
import os
import re
import subprocess
import sys
import tempfile

import openpyxl
from openpyxl.utils import get_column_letter

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checklib import check, finish  # noqa: E402
from read_sheet_setup import sheet_setup  # noqa: E402


def squeeze(text):
    return re.sub(r"\s+", "", str(text))


def tables(wb):
    """Per sheet: its header texts (empty without a header), the last record
    row, and whether it holds anything at all."""
    out = {}
    for ws in wb.worksheets:
        rows = [[c.value for c in r] for r in ws.iter_rows()]
        header = [v for v in rows[0] if v is not None] if rows and ws.title != "Summary" else []
        last = 1
        while last < len(rows) and any(v is not None for v in rows[last]):
            last += 1
        # openpyxl leaves the file format's escape of a carriage return as it is.
        texts = [v.replace("_x000D_", "\r") for r in rows for v in r if isinstance(v, str)]
        out[ws.title] = {"header": header, "last_row": last, "columns": len(header), "texts": texts,
                         "content": any(v is not None for r in rows for v in r)}
    return out


def check_settings(setup, table):
    for s in setup["sheets"]:
        name = s["name"]
        t = table[name]
        wrong = []
        if not (s["orientation"] == "landscape" and s["fit"] and s["fit_width"] == 1):
            wrong.append(f"not landscape one page wide ({s['orientation']}, fit {s['fit']}, {s['fit_width']} wide)")
        if s["footer"] != "&A|Page &P of &N":
            wrong.append(f"footer {s['footer']!r}")
        if name == "Summary" and s["fit_height"] != 1:
            wrong.append(f"fitted {s['fit_height']} pages tall, not one")
        if t["header"]:
            last = get_column_letter(t["columns"]) + str(t["last_row"])
            expected = {"fit_height": 0, "freeze": "A2", "title_rows": "$1:$1", "filter": "A1:" + last}
        elif name != "Summary":
            expected = {"freeze": None, "filter": None, "title_rows": None}
        else:
            expected = {}
        wrong += [f"{k} {s[k]!r}, expected {v!r}" for k, v in expected.items() if s[k] != v]
        what = ("header frozen, repeated and filtered, as many pages tall as it takes" if t["header"]
                else "no header to freeze, repeat or filter" if name != "Summary" else "on one page")
        check(not wrong, f"{name}: landscape, one page wide, footer; {what}" + (f" ({'; '.join(wrong)})" if wrong else ""))


def render(path, work):
    book = os.path.join(work, "book.xlsx")
    with open(path, "rb") as src, open(book, "wb") as dst:
        dst.write(src.read())
    # A profile of its own, so that runs side by side do not share one.
    subprocess.run(["soffice", "-env:UserInstallation=file://" + os.path.join(work, "profile"), "--headless",
                    "--norestore", "--convert-to", "pdf", "--outdir", work, book],
                   check=True, capture_output=True, timeout=300)
    return os.path.join(work, "book.pdf")


def pages(pdf):
    """Each page as (width, height, layout text, raw text)."""
    info = subprocess.run(["pdfinfo", "-f", "1", "-l", "100000", pdf], check=True, capture_output=True,
                          text=True).stdout
    sizes = [(float(w), float(h)) for w, h in re.findall(r"^Page\s+\d+ size:\s+([\d.]+) x ([\d.]+)", info, re.M)]
    layout = subprocess.run(["pdftotext", "-layout", pdf, "-"], check=True, capture_output=True,
                            text=True).stdout.split("\f")
    raw = subprocess.run(["pdftotext", pdf, "-"], check=True, capture_output=True, text=True).stdout.split("\f")
    return [(w, h, layout[i], raw[i]) for i, (w, h) in enumerate(sizes)]


def check_pdf(pdf, table, png):
    printed = pages(pdf)
    footer = re.compile(r"^\s*(.+?)\s{2,}Page (\d+) of (\d+)\s*$")
    by_sheet = {}
    order = []
    for i, (w, h, layout, raw) in enumerate(printed, 1):
        lines = [ln for ln in layout.splitlines() if ln.strip()]
        m = footer.match(lines[-1]) if lines else None
        last = lines[-1].strip() if lines else ""
        check(m is not None and int(m.group(2)) == i and int(m.group(3)) == len(printed) and w > h,
              f"page {i}: landscape ({w:g} x {h:g} pt), footer names its sheet and 'Page {i} of {len(printed)}' "
              f"({re.sub(r'  +', ' | ', last)!r})")
        if not m:
            continue
        name = m.group(1)
        if not order or order[-1] != name:
            order.append(name)
        by_sheet.setdefault(name, []).append((i, squeeze(raw), squeeze(lines[0])))
    expected = [n for n, t in table.items() if t["content"]]
    check(order == expected, f"sheets printed in workbook order: {order}")
    summary = by_sheet.get("Summary", [])
    if "Summary" in table:
        check(len(summary) == 1, f"Summary on one page ({len(summary)})")
    if len(summary) == 1:
        missing = [t for t in table["Summary"]["texts"]
                   if not all(squeeze(line) in summary[0][1] for line in t.splitlines() if line.strip())]
        check(not missing, "the Summary page shows every text of the sheet" + (f" (missing {missing})" if missing else ""))
    for name, t in table.items():
        if not t["header"] or name not in by_sheet:
            continue
        heads = [squeeze(h) for h in t["header"]]
        first = by_sheet[name][0]
        # The header row prints as the first line of the sheet's first page, with
        # every column's header (else a column went to a page of its own), and
        # each later page starts with the same line.
        short = [i for i, text, top in by_sheet[name] if top != first[2] or not all(h in text for h in heads)]
        check(not short, f"{name}: each of its {len(by_sheet[name])} pages starts with the header row of all "
                         f"{len(heads)} columns" + (f" (not pages {short})" if short else ""))
    if png and summary:
        first = summary[0][0]
        stem = png[:-4] if png.endswith(".png") else png
        subprocess.run(["pdftoppm", "-png", "-r", "80", "-f", str(first), "-l", str(first), "-singlefile", pdf, stem],
                       check=True)
        check(os.path.getsize(stem + ".png") > 0, f"Summary page kept as {stem}.png")


def main(argv):
    path = argv[1]
    png = argv[argv.index("--png") + 1] if "--png" in argv else None
    wb = openpyxl.load_workbook(path)
    table = tables(wb)
    check_settings(sheet_setup(wb), table)
    with tempfile.TemporaryDirectory() as work:
        check_pdf(render(path, work), table, png)


if __name__ == "__main__":
    main(sys.argv)
    finish()
