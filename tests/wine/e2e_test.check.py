"""Reads the dashboard that the end-to-end run left in the prefix with an
independent reader and checks the seeded findings landed where they belong."""
import glob
import os
import subprocess
import sys

import openpyxl

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from checklib import check, finish  # noqa: E402

prefix, build = sys.argv[1], sys.argv[2]
books = glob.glob(os.path.join(prefix, "drive_c", "users", "*", "Desktop", "Kolvari_Dashboard_*.xlsx"))
check(len(books) == 1, "exactly one dashboard on the prefix's Desktop")
if books:
    wb = openpyxl.load_workbook(books[0])
    check(wb.sheetnames == ["Summary", "Security", "Startup", "Programs", "Drivers", "Processes", "Services",
                            "Extensions", "Hardware Errors", "Crash Dumps"], "sheet order")

    def rows(name):
        ws = wb[name]
        return [[c.value for c in r] for r in ws.iter_rows()]

    startup = rows("Startup")
    anydesk = [r for r in startup if r and r[0] == "AnyDesk Helper"]
    check(len(anydesk) == 1 and anydesk[0][2] == "ALERT: Unauthorized Startup", "remote-access Run entry flagged")
    anydesk32 = [r for r in startup if r and r[0] == "AnyDesk 32-bit"]
    check(anydesk32 == [["AnyDesk 32-bit", '"C:\\Program Files (x86)\\AnyDesk\\AnyDesk.exe" --control',
                         "ALERT: Unauthorized Startup"]], "the 32-bit Run entry is listed and flagged")
    if anydesk:
        row = [r[0] for r in startup].index("AnyDesk Helper") + 1
        check(wb["Startup"].cell(row, 3).fill.fgColor.rgb == "FFFF0000", "its AI Status cell is red")
    crashes = rows("Crash Dumps")
    check(crashes[0][:2] == ["Crash Date", "File"] and any(r[1] == "121526-01.dmp" for r in crashes[1:]),
          "minidump listed")
    ext = rows("Extensions")
    names = [r[1] for r in ext[1:] if r and len(r) > 1]
    check("Seeded Good Extension" in names, "good extension listed")
    check(not any(r and len(r) > 2 and r[2] == "zzzzyyyyxxxxwwwwvvvvuuuuttttssss" for r in ext), "bad manifest skipped")
    check(any(r and r[0] == "Kolvari Seeded App 1.2" for r in rows("Programs")), "installed program listed")
    check(any(r and r[0] == "Kolvari Seeded 32-bit App 3.4" for r in rows("Programs")), "32-bit program listed")
    summary = wb["Summary"]
    concerns = summary["D3"].value or ""
    check("• Security: Unauthorized tool in Startup Registry (AnyDesk Helper)" in concerns, "Run-key concern")
    check("• Security: Unauthorized tool in Startup Registry (AnyDesk 32-bit)" in concerns, "32-bit Run-key concern")
    check("• System Crash: BSOD MiniDump found from " in concerns, "minidump concern")
    check(summary["B17"].value == "Yes", "Recent BSOD Event says Yes")
    check(summary["B15"].value == "Protected", "BitLocker read from the stand-in manage-bde")
    check(summary["A1"].value.startswith("Kolvari Diagnostic - "), "title")

bmp = os.path.join(build, "kolvari-after-scan.bmp")
if os.path.exists(bmp):
    subprocess.run(["convert", bmp, os.path.join(build, "kolvari-after-scan.png")], check=False)
    print("screenshot: " + os.path.join(build, "kolvari-after-scan.png"))

finish()
