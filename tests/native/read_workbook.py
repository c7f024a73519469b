"""Describes an .xlsx file as JSON, read independently with openpyxl.

Usage: read_workbook.py FILE

Prints {"sheets": [{"name", "max_row", "max_column", "merges", "widths",
"cells": {"A1": {...}}}]}. A cell is listed when it holds a value or has a
style; its entry gives "value" (text or number, null when empty), "type",
"font" {"b", "i", "sz", "color"}, "fill" {"pattern", "fg", "bg"}, "wrap",
"vertical" and "border" {"left"/"right"/"top"/"bottom": [style, color]}.

Texts are given as a spreadsheet program shows them: the file format's
_xHHHH_ escapes are decoded (openpyxl leaves them as they are stored). A date
and time (a number with a date format, type "d") is given as "YYYY-MM-DD HH:MM:SS".
"""
import datetime
import json
import re
import sys

from openpyxl import load_workbook

ESCAPE = re.compile("_x([0-9A-Fa-f]{4})_")


def color(c):
    if c is None:
        return None
    if c.type == "rgb":
        return c.rgb
    return "%s:%s" % (c.type, c.value)


def side(s):
    if s is None or s.style is None:
        return None
    return [s.style, color(s.color)]


def describe(cell):
    value = cell.value
    if isinstance(value, str):
        value = ESCAPE.sub(lambda m: chr(int(m.group(1), 16)), value)
    elif isinstance(value, datetime.datetime):
        value = value.isoformat(sep=" ")
    f = cell.font
    fill = cell.fill
    return {
        "value": value,
        "type": cell.data_type,
        "font": {"b": bool(f.b), "i": bool(f.i), "sz": f.sz, "color": color(f.color)},
        "fill": {"pattern": fill.fill_type, "fg": color(fill.fgColor), "bg": color(fill.bgColor)},
        "wrap": bool(cell.alignment.wrap_text),
        "vertical": cell.alignment.vertical,
        "border": {k: side(getattr(cell.border, k)) for k in ("left", "right", "top", "bottom")},
    }


def main():
    wb = load_workbook(sys.argv[1])
    out = {"sheets": []}
    for ws in wb.worksheets:
        cells = {}
        for (row, col), cell in sorted(ws._cells.items()):
            if cell.value is None and not cell.has_style:
                continue
            cells[cell.coordinate] = describe(cell)
        out["sheets"].append({
            "name": ws.title,
            "max_row": ws.max_row,
            "max_column": ws.max_column,
            "merges": sorted(str(r) for r in ws.merged_cells.ranges),
            "widths": {k: d.width for k, d in ws.column_dimensions.items() if d.customWidth},
            "cells": cells,
        })
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()
