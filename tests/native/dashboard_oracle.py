"""The dashboard workbook written the plain way with openpyxl: each step as
the workbook's rules state it, including the highlight pass that restyles every
used cell after the sheets are written. Serves as the independent oracle of the
workbook tests and as the reference of the workbook benchmark.

Usage: dashboard_oracle.py SCAN.json OUT.xlsx

SCAN.json: {"computer_name", "model", "bios", "temp" (null when absent),
"os_build", "updates", "total_ram", "c_space", "benchmark", "uptime",
"bitlocker", "restore_point", "crash_dumps_found", "concerns": [...],
"sheets": [{"name", "rows": [[[column, value], ...], ...]}]} with the nine data
sheets in workbook order.

Prints "seconds peak_kb_before peak_kb_after rows cpu_seconds" for the
benchmark: the time and memory of building and saving, not of reading the scan.
"""
import json
import resource
import sys
import time

from openpyxl import Workbook
from openpyxl.styles import Alignment, Border, Font, PatternFill, Side


def peak_kb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def cpu_seconds():
    u = resource.getrusage(resource.RUSAGE_SELF)
    return u.ru_utime + u.ru_stime


def build(scan, out):
    red = PatternFill(start_color="FFFF0000", end_color="FFFF0000", fill_type="solid")
    white = Font(color="FFFFFF", bold=True)
    bold = Font(bold=True)
    wrap = Alignment(wrap_text=True, vertical="top")

    wb = Workbook()
    summary = wb.active
    summary.title = "Summary"
    for sheet in scan["sheets"]:
        ws = wb.create_sheet(sheet["name"])
        columns = []
        seen = {}
        for row in sheet["rows"]:
            for name, _ in row:
                if name not in seen:
                    seen[name] = len(columns) + 1
                    columns.append(name)
        if not columns:
            continue
        for c, name in enumerate(columns, 1):
            ws.cell(row=1, column=c, value=name).font = bold
        for r, row in enumerate(sheet["rows"], 2):
            for name, value in row:
                if value is not None:
                    ws.cell(row=r, column=seen[name], value=value)

    summary["A1"] = "Kolvari Diagnostic - " + scan["computer_name"]
    summary["A1"].font = Font(bold=True, size=14)
    rows = [
        (2, "Model", scan["model"], ""),
        (3, "BIOS", scan["bios"], "Updated within the last two years"),
        (4, "OS Build", scan["os_build"], "MAJOR, MINOR, BUILD"),
        (5, "Updates", scan["updates"], "Check for pending Windows Updates."),
        (6, "Temperature", scan["temp"], "Target < 90C."),
        (8, "Total RAM", scan["total_ram"], "Total Physical Memory"),
        (9, "C: Space", scan["c_space"], "Free / Total"),
        (11, "Benchmark Score", scan["benchmark"], "Prime calculation (10k)."),
        (12, "Uptime", scan["uptime"], "Should be < 7 days"),
        (13, "Network", scan["network"], "8.8.8.8 check"),
        (15, "Bitlocker", scan["bitlocker"], "Encryption status."),
        (16, "Last Restore Point", scan["restore_point"], "Critical for recovery."),
        (17, "Recent BSOD Event", "Yes" if scan["crash_dumps_found"] else "No", "Check Crash Dumps tab."),
    ]
    dashboard_alarms = ["OUTDATED", "SUSPENDED", "NONE FOUND", "Access Denied", "Poor", "Sensor Locked",
                        "Local network only", "No network"]
    for row, label, value, note in rows:
        summary.cell(row=row, column=1, value=label).font = bold
        b = summary.cell(row=row, column=2, value=value)
        b.alignment = wrap
        summary.cell(row=row, column=3, value=note).alignment = wrap
        if value is not None and any(w in str(value) for w in dashboard_alarms):
            b.fill = red
            b.font = white
    summary["D2"] = "CONCERNS"
    summary["D2"].font = Font(bold=True, color="FF0000", size=12)
    concerns = scan["concerns"]
    last = max(25, 3 + len(concerns))
    summary.merge_cells("D3:D%d" % last)
    d3 = summary["D3"]
    d3.value = "\r\n".join("\u2022 " + c for c in concerns) if concerns else "No major concerns detected."
    d3.alignment = wrap
    if concerns:
        d3.fill = red
        d3.font = white
        medium = Side(style="medium", color="000000")
        d3.border = Border(left=medium, right=medium, top=medium, bottom=medium)

    words = ["ALERT", "SUSPENDED", "OUTDATED", "ERROR", "CRITICAL", "NONE FOUND"]
    for ws in wb.worksheets:
        for col, width in zip("ABC", (35, 55, 65)):
            ws.column_dimensions[col].width = width
        if ws.title in ("Summary", "Services"):
            ws.column_dimensions["D"].width = 100
        for row in ws.iter_rows(min_row=2, max_row=ws.max_row, max_col=ws.max_column):
            for cell in row:
                if cell.value is None:
                    continue
                text = str(cell.value).upper()
                if any(w in text for w in words):
                    cell.fill = red
                    cell.font = white
        note = {"Startup": "Startup programs based on registry items.",
                "Extensions": "Due to encryption, list may be incomplete."}.get(ws.title)
        if note:
            c = ws.cell(row=ws.max_row + 2, column=1, value=note)
            c.font = Font(italic=True, bold=True)
    wb.save(out)


def main(build_workbook=build):
    with open(sys.argv[1]) as f:
        scan = json.load(f)
    rows = sum(len(s["rows"]) for s in scan["sheets"])
    before = peak_kb()
    cpu0 = cpu_seconds()
    t0 = time.perf_counter()
    build_workbook(scan, sys.argv[2])
    seconds = time.perf_counter() - t0
    print("%.6f %d %d %d %.6f" % (seconds, before, peak_kb(), rows, cpu_seconds() - cpu0))


if __name__ == "__main__":
    main()
