"""Reference of the workbook benchmark: the dashboard workbook written with
openpyxl, by the same plain implementation that the workbook tests use as
their oracle (tests/native/dashboard_oracle.py).

Usage: workbook_openpyxl.py SCAN.json OUT.xlsx
Prints "seconds peak_kb_before peak_kb_after rows cpu_seconds".
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "native"))

import dashboard_oracle  # noqa: E402

if __name__ == "__main__":
    dashboard_oracle.main()
