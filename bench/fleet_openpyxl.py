"""Reference of the fleet benchmark: the roll-up written plainly in Python, with
the standard json module and openpyxl in write-only mode, over the same files
and to the same workbook (sheets, header rows, red cells, continued sheets).

Each file is parsed once; what the workbook needs of the newest result of each
computer (its Summary values, concerns and the gathered sheets' rows) is kept
until the workbook is written.

Usage: fleet_openpyxl.py FOLDER OUT.xlsx     (prints the number of machines)
"""
import datetime
import json
import os
import sys

from openpyxl import Workbook
from openpyxl.cell import WriteOnlyCell
from openpyxl.styles import Font, PatternFill
from openpyxl.utils import get_column_letter

GATHERED = ["Startup", "Programs", "Extensions"]
VALUES = ["OS Build", "Model", "BIOS", "Total RAM", "C: Space", "Uptime", "Bitlocker", "Last Restore Point",
          "Benchmark Score"]
SHEET_WORDS = ["ALERT", "SUSPENDED", "OUTDATED", "ERROR", "CRITICAL", "NONE FOUND"]
DASHBOARD_TEXTS = ["OUTDATED", "SUSPENDED", "NONE FOUND", "Access Denied", "Poor", "Sensor Locked"]
ROWS_PER_SHEET = 1048575
MAX_BYTES = 64 << 20

BOLD = Font(bold=True)
ALARM_FONT = Font(bold=True, color="FFFFFF")
RED = PatternFill("solid", fgColor="FF0000", bgColor="FF0000")


def sheet_alarm(text):
    upper = text.upper()
    return any(w in upper for w in SHEET_WORDS)


def summary_alarm(text):
    return sheet_alarm(text) or any(w in text for w in DASHBOARD_TEXTS)


def read(folder):
    machines, skipped = {}, []
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if not name.lower().endswith(".json") or not os.path.isfile(path):
            continue
        try:
            if os.path.getsize(path) > MAX_BYTES:
                raise ValueError("too large")
            with open(path, "rb") as f:
                doc = json.load(f)
            if doc["schema_version"] not in (1, 2):
                raise ValueError("schema version %r" % doc["schema_version"])
            host = doc["dns_host_name"]
            started = datetime.datetime.fromisoformat(doc["scan_started"])
            if not host.strip():
                raise ValueError("no DNS host name")
        except (OSError, ValueError, KeyError, TypeError) as e:
            skipped.append((name, str(e)))
            continue
        summary = {}
        for pair in doc["summary"]:
            summary.setdefault(pair["label"], pair["value"])
        entry = {
            "host": host, "file": name, "started": started, "earlier": 0,
            "time": doc["scan_started"][:10] + " " + doc["scan_started"][11:19] + " " + doc["scan_started"][23:],
            "values": [summary.get(v) for v in VALUES],
            "concerns": doc["concerns"],
            "sheets": [doc["sheets"][s] for s in GATHERED],
        }
        key = host.lower()
        old = machines.get(key)
        if old is None:
            machines[key] = entry
        elif started < old["started"]:
            old["earlier"] += 1
            skipped.append((name, "an earlier scan of %s" % old["host"]))
        else:
            entry["earlier"] = old["earlier"] + 1
            skipped.append((old["file"], "an earlier scan of %s" % host))
            machines[key] = entry
    order = sorted(machines.values(), key=lambda m: (-len(m["concerns"]), m["host"].lower(), m["host"]))
    return order, sorted(skipped)


class Table:
    def __init__(self, wb, name, header):
        self.wb, self.name, self.header = wb, name, header
        self.parts, self.rows = [], 0
        self._new_part()

    def _new_part(self):
        title = self.name if not self.parts else "%s (%d)" % (self.name, len(self.parts) + 1)
        ws = self.wb.create_sheet(title)
        ws.freeze_panes = "A2"
        row = []
        for h in self.header:
            c = WriteOnlyCell(ws, value=h)
            c.font = BOLD
            row.append(c)
        ws.append(row)
        self.parts.append([ws, 0])

    def append(self, ws_values):
        part = self.parts[-1]
        if part[1] == ROWS_PER_SHEET:
            self._new_part()
            part = self.parts[-1]
        ws = part[0]
        row = []
        for value, red in ws_values:
            if red:
                c = WriteOnlyCell(ws, value=value)
                c.font = ALARM_FONT
                c.fill = RED
                row.append(c)
            else:
                row.append(value)
        ws.append(row)
        part[1] += 1

    def finish(self):
        last = get_column_letter(len(self.header))
        for ws, rows in self.parts:
            ws.auto_filter.ref = "A1:%s%d" % (last, rows + 1)


def judged(value):
    return value, isinstance(value, str) and sheet_alarm(value)


def main(folder, out):
    machines, skipped = read(folder)
    areas = sorted({c["area"] for m in machines for c in m["concerns"]})
    columns = []
    for s in range(len(GATHERED)):
        seen = []
        for m in machines:
            for r in m["sheets"][s]:
                for k in r:
                    if k not in seen:
                        seen.append(k)
        columns.append(seen)

    wb = Workbook(write_only=True)
    t_machines = Table(wb, "Machines", ["Computer", "Scan Time", "Earlier Scans"] + VALUES + ["Concerns"] + areas)
    t_concerns = Table(wb, "Concerns", ["Computer", "Scan Time", "Area", "Concern"])
    t_gathered = [Table(wb, GATHERED[s], ["Computer"] + columns[s]) for s in range(len(GATHERED))]
    for m in machines:
        counts = {}
        for c in m["concerns"]:
            counts[c["area"]] = counts.get(c["area"], 0) + 1
            t_concerns.append([(m["host"], False), (m["time"], False), judged(c["area"]), judged(c["text"])])
        t_machines.append([(m["host"], False), (m["time"], False), (m["earlier"], False)] +
                          [(v, v is not None and summary_alarm(v)) for v in m["values"]] +
                          [(len(m["concerns"]), bool(m["concerns"]))] + [(counts.get(a, 0), False) for a in areas])
        for s in range(len(GATHERED)):
            for r in m["sheets"][s]:
                t_gathered[s].append([(m["host"], False)] + [judged(r.get(c)) for c in columns[s]])
    t_skipped = Table(wb, "Skipped", ["File", "Reason"])
    for name, reason in skipped:
        t_skipped.append([(name, False), (reason, False)])
    for t in [t_machines, t_concerns] + t_gathered + [t_skipped]:
        t.finish()
    wb.save(out)
    print(len(machines))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
