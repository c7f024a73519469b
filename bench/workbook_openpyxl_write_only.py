"""Peer of the workbook benchmark: the dashboard workbook written with
openpyxl's write-only mode, as a careful Python tool would write it. Each
sheet streams row by row, every cell styled as it is written (the highlighting
decided then, not in a second pass), shared style objects, and the file
written beside the target and then moved over it.

Usage: workbook_openpyxl_write_only.py SCAN.json OUT.xlsx
(SCAN.json as for workbook_openpyxl.py.) Prints "seconds peak_kb_before
peak_kb_after rows cpu_seconds", measured by the same frame as the plain
build's: the time and memory of writing, not of reading the scan.
"""
import os
import sys

from openpyxl import Workbook
from openpyxl.cell import WriteOnlyCell
from openpyxl.styles import Alignment, Border, Font, PatternFill, Side

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "native"))

import dashboard_oracle  # noqa: E402  (for its measuring frame)

SHEET_WORDS = ("ALERT", "SUSPENDED", "OUTDATED", "ERROR", "CRITICAL", "NONE FOUND")
DASHBOARD_WORDS = ("OUTDATED", "SUSPENDED", "NONE FOUND", "Access Denied", "Poor", "Sensor Locked")
FOOTNOTES = {"Startup": "Startup programs based on registry items.",
             "Extensions": "Due to encryption, list may be incomplete."}

RED = PatternFill(start_color="FFFF0000", end_color="FFFF0000", fill_type="solid")
WHITE_BOLD = Font(color="FFFFFF", bold=True)
BOLD = Font(bold=True)
WRAP = Alignment(wrap_text=True, vertical="top")
MEDIUM = Side(style="medium", color="000000")
BOX = Border(left=MEDIUM, right=MEDIUM, top=MEDIUM, bottom=MEDIUM)


def alarming(value):
    text = str(value).upper()
    return any(w in text for w in SHEET_WORDS)


def cell(ws, value, font=None, alignment=None, red=False, border=None):
    c = WriteOnlyCell(ws, value=value)
    if red:
        c.fill = RED
        c.font = WHITE_BOLD
    elif font is not None:
        c.font = font
    if alignment is not None:
        c.alignment = alignment
    if border is not None:
        c.border = border
    return c


def set_widths(ws, wide_d):
    for col, width in zip("ABC", (35, 55, 65)):
        ws.column_dimensions[col].width = width
    if wide_d:
        ws.column_dimensions["D"].width = 100


def write_summary(wb, scan):
    ws = wb.create_sheet("Summary")
    set_widths(ws, True)
    ws.append([cell(ws, "Kolvari Diagnostic - " + scan["computer_name"], font=Font(bold=True, size=14))])
    lines = {
        2: ("Model", scan["model"], ""),
        3: ("BIOS", scan["bios"], "Updated within the last two years"),
        4: ("OS Build", scan["os_build"], "MAJOR, MINOR, BUILD"),
        5: ("Updates", scan["updates"], "Check for pending Windows Updates."),
        6: ("Temperature", scan["temp"], "Target < 90C."),
        8: ("Total RAM", scan["total_ram"], "Total Physical Memory"),
        9: ("C: Space", scan["c_space"], "Free / Total"),
        11: ("Benchmark Score", scan["benchmark"], "Prime calculation (10k)."),
        12: ("Uptime", scan["uptime"], "Should be < 7 days"),
        13: ("Network", "Connected", "8.8.8.8 check"),
        15: ("Bitlocker", scan["bitlocker"], "Encryption status."),
        16: ("Last Restore Point", scan["restore_point"], "Critical for recovery."),
        17: ("Recent BSOD Event", "Yes" if scan["crash_dumps_found"] else "No", "Check Crash Dumps tab."),
    }
    concerns = scan["concerns"]
    text = "\r\n".join("\u2022 " + c for c in concerns) if concerns else "No major concerns detected."
    boxed = bool(concerns) or alarming(text)
    last = max(25, 3 + len(concerns))

    def concerns_cell(value):
        return cell(ws, value, alignment=WRAP, red=boxed, border=BOX if concerns else None)

    for row in range(2, last + 1):
        values = [None, None, None]
        if row in lines:
            label, value, note = lines[row]
            values[0] = cell(ws, label, font=BOLD, red=alarming(label))
            red = value is not None and (any(w in value for w in DASHBOARD_WORDS) or alarming(value))
            values[1] = cell(ws, value, alignment=WRAP, red=red)
            values[2] = cell(ws, note or None, alignment=WRAP, red=alarming(note))
        if row == 2:
            d = cell(ws, "CONCERNS", font=Font(bold=True, color="FF0000", size=12))
        else:
            d = concerns_cell(text if row == 3 else None)
        ws.append(values + [d])
    ws.merged_cells.add("D3:D%d" % last)


def write_table(wb, sheet):
    ws = wb.create_sheet(sheet["name"])
    set_widths(ws, sheet["name"] == "Services")
    columns = {}
    for row in sheet["rows"]:
        for name, _ in row:
            columns.setdefault(name, len(columns))
    rows_written = 0
    if columns:
        ws.append([cell(ws, name, font=BOLD) for name in columns])
        rows_written = 1
        for row in sheet["rows"]:
            values = [None] * len(columns)
            for name, value in row:
                if value is not None:
                    values[columns[name]] = cell(ws, value, red=alarming(value))
            ws.append(values)
            rows_written += 1
    note = FOOTNOTES.get(sheet["name"])
    if note:
        # Two rows below the last used one; an empty sheet counts its first row as used.
        for _ in range(1 if rows_written else 2):
            ws.append([])
        ws.append([cell(ws, note, font=Font(italic=True, bold=True))])


def build(scan, out):
    wb = Workbook(write_only=True)
    write_summary(wb, scan)
    for sheet in scan["sheets"]:
        write_table(wb, sheet)
    folder, name = os.path.split(os.path.abspath(out))
    temp = os.path.join(folder, "~%s.%d.tmp" % (name, os.getpid()))
    try:
        wb.save(temp)
        os.replace(temp, out)
    except BaseException:
        if os.path.exists(temp):
            os.remove(temp)
        raise


if __name__ == "__main__":
    dashboard_oracle.main(build)
