"""Second reference of the fleet benchmark, independent of fleet_openpyxl.py:
the roll-up written plainly in Python with the standard json module and
XlsxWriter (Debian's python3-xlsxwriter) in its constant-memory mode, over the
same files and to the same sheets as that one: Machines, Concerns, Startup,
Programs, Extensions (continued on "Name (2)" when full) and Skipped, with
bold frozen header rows, filters and red cells by the same words.

Every result is read and parsed once, and the newest of each computer (by its
DNS host name, any case) kept whole until the workbook is written.

Usage: fleet_xlsxwriter.py FOLDER OUT.xlsx     (prints the number of machines)
"""
import datetime
import json
import os
import sys

import xlsxwriter

SUMMARY_LABELS = ("OS Build", "Model", "BIOS", "Total RAM", "C: Space", "Uptime", "Bitlocker",
                  "Last Restore Point", "Benchmark Score")
LISTS = ("Startup", "Programs", "Extensions")
ALARM_WORDS = ("ALERT", "SUSPENDED", "OUTDATED", "ERROR", "CRITICAL", "NONE FOUND")
SUMMARY_ALARMS = ("OUTDATED", "SUSPENDED", "NONE FOUND", "Access Denied", "Poor", "Sensor Locked")
LARGEST = 64 * 1024 * 1024
SHEET_ROWS = 1048575  # below the header row


def alarming(value):
    if not isinstance(value, str):
        return False
    text = value.upper()
    for word in ALARM_WORDS:
        if word in text:
            return True
    return False


def summary_alarming(value):
    return alarming(value) or any(word in value for word in SUMMARY_ALARMS)


class Scan:
    __slots__ = ("file", "host", "started", "stamp", "summary", "concerns", "lists", "earlier")

    def __init__(self, file, doc):
        self.file = file
        self.host = doc["dns_host_name"]
        if not self.host.strip():
            raise ValueError("no DNS host name")
        text = doc["scan_started"]
        self.started = datetime.datetime.fromisoformat(text)
        self.stamp = "%s %s %s" % (text[:10], text[11:19], text[23:])
        labels = {}
        for pair in doc["summary"]:
            if pair["label"] not in labels:
                labels[pair["label"]] = pair["value"]
        self.summary = [labels.get(label) for label in SUMMARY_LABELS]
        self.concerns = doc["concerns"]
        self.lists = [doc["sheets"][name] for name in LISTS]
        self.earlier = 0


def gather(folder):
    newest, skipped = {}, []
    for file in sorted(os.listdir(folder)):
        path = os.path.join(folder, file)
        if not file.lower().endswith(".json") or not os.path.isfile(path):
            continue
        try:
            if os.stat(path).st_size > LARGEST:
                raise ValueError("too large")
            with open(path, "rb") as stream:
                doc = json.loads(stream.read())
            if doc["schema_version"] not in (1, 2):
                raise ValueError("schema version %r" % doc["schema_version"])
            scan = Scan(file, doc)
        except (OSError, ValueError, KeyError, TypeError) as error:
            skipped.append((file, str(error)))
            continue
        key = scan.host.lower()
        kept = newest.get(key)
        if kept is None:
            newest[key] = scan
        elif scan.started < kept.started:
            kept.earlier += 1
            skipped.append((file, "an earlier scan of %s" % kept.host))
        else:
            scan.earlier = kept.earlier + 1
            skipped.append((kept.file, "an earlier scan of %s" % scan.host))
            newest[key] = scan
    scans = list(newest.values())
    scans.sort(key=lambda s: (-len(s.concerns), s.host.lower(), s.host))
    skipped.sort()
    return scans, skipped


class Sheets:
    """A table over as many sheets as its rows take, written top to bottom."""

    def __init__(self, book, looks, name, header):
        self.book, self.looks, self.name, self.header = book, looks, name, header
        self.done = []
        self.sheet = None
        self.row = 0
        self.begin()

    def begin(self):
        if self.sheet is not None:
            self.done.append((self.sheet, self.row))
        number = len(self.done) + 1
        self.sheet = self.book.add_worksheet(self.name if number == 1 else "%s (%d)" % (self.name, number))
        self.sheet.freeze_panes(1, 0)
        self.sheet.write_row(0, 0, self.header, self.looks["bold"])
        self.row = 0

    def add(self, cells):
        """cells: (value, red) pairs; None leaves the cell empty."""
        if self.row == SHEET_ROWS:
            self.begin()
        self.row += 1
        write, red_look = self.sheet.write, self.looks["red"]
        for col, (value, red) in enumerate(cells):
            if value is None:
                continue
            if red:
                write(self.row, col, value, red_look)
            else:
                write(self.row, col, value)

    def close(self):
        self.done.append((self.sheet, self.row))
        for sheet, rows in self.done:
            sheet.autofilter(0, 0, rows, len(self.header) - 1)


def as_cell(value):
    return value, alarming(value)


def main(folder, out):
    scans, skipped = gather(folder)
    areas = sorted({concern["area"] for scan in scans for concern in scan.concerns})
    headers = []
    for k in range(len(LISTS)):
        order = {}
        for scan in scans:
            for record in scan.lists[k]:
                for key in record:
                    order.setdefault(key, len(order))
        headers.append(list(order))

    book = xlsxwriter.Workbook(out, {"constant_memory": True, "strings_to_urls": False})
    looks = {"bold": book.add_format({"bold": True}),
             "red": book.add_format({"bold": True, "font_color": "#FFFFFF", "pattern": 1,
                                     "fg_color": "#FF0000", "bg_color": "#FF0000"})}
    machines = Sheets(book, looks, "Machines",
                      ["Computer", "Scan Time", "Earlier Scans"] + list(SUMMARY_LABELS) + ["Concerns"] + areas)
    concerns = Sheets(book, looks, "Concerns", ["Computer", "Scan Time", "Area", "Concern"])
    lists = [Sheets(book, looks, LISTS[k], ["Computer"] + headers[k]) for k in range(len(LISTS))]
    for scan in scans:
        per_area = dict.fromkeys(areas, 0)
        for concern in scan.concerns:
            per_area[concern["area"]] += 1
            concerns.add([(scan.host, False), (scan.stamp, False), as_cell(concern["area"]),
                          as_cell(concern["text"])])
        machines.add([(scan.host, False), (scan.stamp, False), (scan.earlier, False)] +
                     [(value, value is not None and summary_alarming(value)) for value in scan.summary] +
                     [(len(scan.concerns), len(scan.concerns) > 0)] + [(per_area[a], False) for a in areas])
        for k in range(len(LISTS)):
            for record in scan.lists[k]:
                lists[k].add([(scan.host, False)] + [as_cell(record.get(h)) for h in headers[k]])
    left_out = Sheets(book, looks, "Skipped", ["File", "Reason"])
    for file, reason in skipped:
        left_out.add([(file, False), (reason, False)])
    for table in [machines, concerns] + lists + [left_out]:
        table.close()
    book.close()
    print(len(scans))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
