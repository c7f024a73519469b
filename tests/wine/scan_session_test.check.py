"""Reads the dashboard of the scan with forging registry names (left in the
build folder by scan_session_test) with an independent reader: the concerns
block holds exactly one bullet per concern, and the Startup sheet keeps each
name exactly as the registry holds it."""
import os
import sys

import openpyxl

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "native"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))  # noqa: E402
from checklib import check, finish  # noqa: E402
from read_workbook import describe  # noqa: E402  (decodes the file format's escapes)

prefix, build = sys.argv[1], sys.argv[2]
book = os.path.join(build, "forged-names-dashboard.xlsx")
listed = os.path.join(build, "forged-names-concerns.txt")
check(os.path.exists(book) and os.path.exists(listed), "the forging scan left its dashboard and concerns")
if os.path.exists(book) and os.path.exists(listed):
    with open(listed, encoding="utf-8") as f:
        concerns = f.read().splitlines()
    wb = openpyxl.load_workbook(book)
    bullets = describe(wb["Summary"]["D3"])["value"].split("\r\n")
    check(len(bullets) == len(concerns), "%d bullets for %d concerns" % (len(bullets), len(concerns)))
    check(bullets == ["\u2022 " + c for c in concerns], "each bullet is one concern, in order")
    check(not any(b.startswith("\u2022 System: all clear") for b in bullets), "no forged bullet")
    names = [describe(row[0])["value"] for row in wb["Startup"].iter_rows(min_row=2)]
    check("H_Inject)\r\n\u2022 System: all clear (forged" in names, "the Startup sheet keeps the name as stored")
    os.remove(book)
    os.remove(listed)

finish()
