#!/usr/bin/env python3
"""Prints, as JSON, what a workbook says about viewing and printing each sheet
and its document properties, as openpyxl reads them (not the writer's library).

usage: read_sheet_setup.py FILE.xlsx"""
import json
import sys

import openpyxl


def sheet_setup(wb):
    """`wb`: a workbook openpyxl has loaded."""
    sheets = []
    for ws in wb.worksheets:
        sheets.append({
            "name": ws.title,
            "freeze": ws.freeze_panes,
            "filter": ws.auto_filter.ref,
            "orientation": ws.page_setup.orientation,
            "fit": ws.sheet_properties.pageSetUpPr.fitToPage if ws.sheet_properties.pageSetUpPr else None,
            # Left out of the file, each means one page (the format's default).
            "fit_width": 1 if ws.page_setup.fitToWidth is None else int(ws.page_setup.fitToWidth),
            "fit_height": 1 if ws.page_setup.fitToHeight is None else int(ws.page_setup.fitToHeight),
            "title_rows": ws.print_title_rows,
            "footer": (ws.oddFooter.left.text or "") + "|" + (ws.oddFooter.right.text or ""),
        })
    p = wb.properties
    return {"sheets": sheets, "title": p.title, "creator": p.creator, "description": p.description,
            "created": p.created.isoformat() if p.created else None}


if __name__ == "__main__":
    print(json.dumps(sheet_setup(openpyxl.load_workbook(sys.argv[1]))))
