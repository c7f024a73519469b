#!/usr/bin/env python3
"""Checks a fleet workbook against the scan result files it was made from,
independently of the program: the results are read with Python's json module
and python3-jsonschema, the workbook with openpyxl.

usage: check_fleet.py FOLDER WORKBOOK [--stdout FILE --exit CODE]

FOLDER holds the result files (every *.json directly in it is considered).
With --stdout and --exit, the roll-up's standard output and exit code are
checked too. Prints one line per problem; exit 0 when there is none.

The rules, as a technician would state them:
- a file is used when it is UTF-8 JSON that the published schema of its
  version (1 or 2) accepts, with
  start and end times that are real times, a DNS host name that is neither
  empty nor holds control characters, no more than 64 columns in a gathered
  sheet and no more than 64 MiB; a result of a newer schema version is not;
- results are grouped by DNS host name, ignoring case; the one with the latest
  start (compared in UTC; of equal starts, the later file name) stands for the
  computer, and the others count as its earlier scans;
- Machines lists the computers, most concerns first, then by name, with the
  scan's local start as a date and time and its figures as numbers: from a
  version-2 result's facts, from a version-1 result's Summary texts; a cell is
  red by the dashboard's rule for its text or where the computer's own scan
  raised the rule it stands for;
- Rules counts the computers that break each rule: the rule a version-2
  concern names, else the rule of the README's catalogue whose text it is;
- Concerns, Startup, Programs and Extensions follow the Machines order;
- Skipped lists every other *.json file.
"""
import datetime
import glob
import json
import math
import os
import re
import sys

import openpyxl
from jsonschema import Draft202012Validator

HERE = os.path.dirname(os.path.abspath(__file__))
SCHEMAS = {1: os.path.join(HERE, "..", "schema", "kolvari-result-v1.schema.json"),
           2: os.path.join(HERE, "..", "schema", "kolvari-result.schema.json")}
README = os.path.join(HERE, "..", "README.md")
GATHERED = ["Startup", "Programs", "Extensions"]
GIB = 1073741824.0
# Machines: (header, how its value is found, the rules that make it red besides the dashboard's rule for texts).
MACHINE_COLUMNS = [
    ("Computer", "host", []), ("Scan Time", "time", []), ("Earlier Scans", "earlier", []),
    ("OS Build", "text:OS Build", []), ("OS", "fact:os_caption", []), ("Model", "text:Model", []),
    ("Serial Number", "fact:serial_number", []), ("BIOS", "text:BIOS", ["firmware.bios_outdated"]),
    ("Total RAM", "ram", []), ("C: Space", "text:C: Space", []), ("C: Free GB", "free", []),
    ("C: Free %", "share", []), ("Uptime", "uptime", []), ("Temperature", "celsius", ["hardware.running_hot"]),
    ("Bitlocker", "text:Bitlocker", ["security.bitlocker_suspended"]),
    ("Last Restore Point", "text:Last Restore Point", ["security.no_restore_point", "system.restore_point_stale"]),
    ("Benchmark Score", "text:Benchmark Score", ["performance.slow_cpu"]),
    ("Signed-in User", "fact:user", []), ("Elevated", "elevated", []), ("Concerns", "concerns", []),
]
SHEET_WORDS = ["ALERT", "SUSPENDED", "OUTDATED", "ERROR", "CRITICAL", "NONE FOUND"]
DASHBOARD_TEXTS = ["OUTDATED", "SUSPENDED", "NONE FOUND", "Access Denied", "Poor", "Sensor Locked"]
RED = "FFFF0000"
ESCAPE = re.compile("_x([0-9A-Fa-f]{4})_")
MAX_BYTES = 64 << 20
MAX_COLUMNS = 64

problems = []


def problem(text):
    problems.append(text)


def sheet_alarm(text):
    return any(w in text.upper() for w in SHEET_WORDS)


def summary_alarm(text):
    return sheet_alarm(text) or any(w in text for w in DASHBOARD_TEXTS)


def when(text):
    t = datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%f%z")
    if len(text) != 29:
        raise ValueError(text)
    return t


def shown_time(text):
    return text[:10] + " " + text[11:19] + " " + text[23:]


def has_control(text):
    return any(ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F for c in text)


def columns_of(rows):
    cols = []
    for r in rows:
        for k in r:
            if k not in cols:
                cols.append(k)
    return cols


def catalogue():
    """The README's rule table: id -> (area, text, a pattern its concerns match)."""
    rules = {}
    for line in open(README, encoding="utf-8"):
        m = re.match(r"^\| `([a-z_]+\.[a-z_]+)` \| (.*?) \| (.*) \| (.*) \|$", line.rstrip("\n"))
        if not m:
            continue
        text = m.group(4).replace("\\|", "|")
        pattern = "".join(".*" if p.startswith("{") else re.escape(p) for p in re.split(r"(\{[^}]*\})", text))
        rules[m.group(1)] = (m.group(2), text, re.compile(pattern + r"\Z", re.S))
    if not rules:
        problem("README.md has no rule table")
    return rules


def rule_of(concern, rules):
    if concern.get("rule"):
        return concern["rule"]
    for rule_id, (_, _, pattern) in rules.items():
        if pattern.match(concern["text"]):
            return rule_id
    return None


def number_in(text, pattern):
    m = re.fullmatch(pattern, text or "")
    return float(m.group(1)) if m else None


def figures(doc):
    """The Machines figures: the facts of a version-2 result, else read back from the Summary's texts."""
    facts = doc.get("facts")
    if facts is not None:
        div = lambda v, by: None if v is None else v / by
        free, total = div(facts["c_free_bytes"], GIB), div(facts["c_total_bytes"], GIB)
        out = {"ram": div(facts["ram_bytes"], GIB), "uptime": div(facts["uptime_seconds"], 86400.0),
               "celsius": facts["temperature_celsius"], "free": free}
    else:
        summary = {}
        for pair in doc["summary"]:
            summary.setdefault(pair["label"], pair["value"])
        disk = re.fullmatch(r"([0-9.]+) GB Free / ([0-9.]+) GB Total", summary.get("C: Space") or "")
        free, total = (float(disk.group(1)), float(disk.group(2))) if disk else (None, None)
        out = {"ram": number_in(summary.get("Total RAM"), r"([0-9.]+) GB"),
               "uptime": number_in(summary.get("Uptime"), r"(-?[0-9]+) Days"),
               "celsius": number_in(summary.get("Temperature"), "(-?[0-9.]+)\u00b0C"), "free": free}
    out["share"] = free / total if free is not None and total else None
    return out


def usable(path, validators):
    """The parsed result, or None with the reason class it is not used for."""
    if os.path.getsize(path) > MAX_BYTES:
        return None, "too large"
    raw = open(path, "rb").read()
    if not raw.strip():
        return None, "empty"
    def no_constant(word):
        raise ValueError(word)  # NaN and Infinity are not JSON

    try:
        doc = json.loads(raw.decode("utf-8-sig"), parse_constant=no_constant)
        json.dumps(doc, ensure_ascii=False).encode("utf-8")  # a lone surrogate escape is not text either
    except (UnicodeError, ValueError):
        return None, "JSON"
    version = doc.get("schema_version") if isinstance(doc, dict) else None
    if type(version) is int and version > max(validators):
        return None, "newer"
    if version not in validators or any(True for _ in validators[version].iter_errors(doc)):
        return None, "not a scan result"
    try:
        when(doc["scan_started"])
        when(doc["scan_finished"])
    except ValueError:
        return None, "not a scan result"
    if any(len(columns_of(doc["sheets"][s])) > MAX_COLUMNS for s in GATHERED):
        return None, "not a scan result"
    host = doc["dns_host_name"]
    if not host.strip(" \t"):
        return None, "empty"
    if has_control(host):
        return None, "control characters"
    return doc, None


def expected(folder):
    validators = {v: Draft202012Validator(json.load(open(p, encoding="utf-8"))) for v, p in SCHEMAS.items()}
    names = sorted(n for n in os.listdir(folder)
                   if n.lower().endswith(".json") and len(n) > 5 and os.path.isfile(os.path.join(folder, n)))
    chosen, skipped = {}, {}
    for name in names:
        doc, why = usable(os.path.join(folder, name), validators)
        if doc is None:
            skipped[name] = why
            continue
        key = doc["dns_host_name"].lower()
        t = when(doc["scan_started"])
        chosen.setdefault(key, []).append((t, name, doc))
    machines = []
    for key, scans in chosen.items():
        scans.sort(key=lambda s: (s[0], s[1]))
        t, name, doc = scans[-1]
        for _, older, _ in scans[:-1]:
            skipped[older] = name
        machines.append({"doc": doc, "file": name, "earlier": len(scans) - 1})
    machines.sort(key=lambda m: (-len(m["doc"]["concerns"]), m["doc"]["dns_host_name"].lower(),
                                 m["doc"]["dns_host_name"]))
    return machines, skipped


def read_cell(c):
    v = c.value
    if isinstance(v, str):
        v = ESCAPE.sub(lambda m: chr(int(m.group(1), 16)), v)
    return v


def is_red(c):
    return c.fill is not None and c.fill.fill_type == "solid" and c.fill.fgColor.rgb == RED


def table(wb, name):
    """Rows (cells) of a sheet and its continuations, header first; checks the header's look."""
    parts = [name] + [f"{name} ({i})" for i in range(2, 100) if f"{name} ({i})" in wb.sheetnames]
    rows = []
    header = None
    for part in parts:
        if part not in wb.sheetnames:
            problem(f"sheet {part} is missing")
            return [[]]
        ws = wb[part]
        got = [list(r) for r in ws.iter_rows()]
        if not got:
            problem(f"{part}: no header row")
            return [[]]
        h = [read_cell(c) for c in got[0]]
        if header is None:
            header = h
            rows.append(got[0])
        elif h != header:
            problem(f"{part}: header {h} differs from {header}")
        if not all(c.font.b for c in got[0]):
            problem(f"{part}: header row not bold")
        if ws.freeze_panes != "A2":
            problem(f"{part}: header row not frozen ({ws.freeze_panes})")
        last = f"{openpyxl.utils.get_column_letter(len(h))}{len(got)}"
        if ws.auto_filter.ref not in (f"A1:{last}", last if last == "A1" else None):
            problem(f"{part}: auto-filter {ws.auto_filter.ref}, expected A1:{last}")
        rows.extend(got[1:])
    return rows


def same(a, b):
    if a == "" or b == "":  # an empty text is an empty cell
        a, b = a or None, b or None
    if isinstance(a, (int, float)) and isinstance(b, (int, float)) and not isinstance(a, bool):
        return math.isclose(float(a), float(b), rel_tol=1e-12, abs_tol=1e-12)
    if isinstance(a, datetime.datetime) and isinstance(b, datetime.datetime):
        return abs(a - b) <= datetime.timedelta(milliseconds=1)  # a spreadsheet keeps milliseconds
    return a == b


def check_rows(sheet, got, want, red_rule):
    """Compares rows of cells with the wanted values; red_rule(col, value, row) says if a cell must be red."""
    if len(got) != len(want):
        problem(f"{sheet}: {len(got)} rows, expected {len(want)}")
    for i, (cells, values) in enumerate(zip(got, want), start=2):
        seen = [read_cell(c) for c in cells] + [None] * (len(values) - len(cells))
        if any(v is not None for v in seen[len(values):]):
            problem(f"{sheet} row {i}: values beyond the header: {seen[len(values):]}")
        for col, value in enumerate(values):
            if not same(seen[col], value):
                problem(f"{sheet} row {i} column {col + 1}: {seen[col]!r}, expected {value!r}")
            if col < len(cells):
                red = value not in (None, "") and red_rule(col, value, i - 2)
                if is_red(cells[col]) != red:
                    problem(f"{sheet} row {i} column {col + 1}: red is {is_red(cells[col])}, expected {red}")


def main(argv):
    folder, book = argv[0], argv[1]
    stdout = exit_code = None
    if "--stdout" in argv:
        stdout = open(argv[argv.index("--stdout") + 1], encoding="utf-8").read().splitlines()
        exit_code = int(argv[argv.index("--exit") + 1])
    machines, skipped = expected(folder)
    wb = openpyxl.load_workbook(book)
    base = [n for n in wb.sheetnames if not re.search(r" \(\d+\)$", n)]
    if base != ["Machines", "Concerns", "Rules"] + GATHERED + ["Skipped"]:
        problem(f"sheets {wb.sheetnames}")
    rules = catalogue()
    for m in machines:
        m["rules"] = {rule_of(c, rules) for c in m["doc"]["concerns"]} - {None}

    areas = sorted({c["area"] for m in machines for c in m["doc"]["concerns"]})
    header = [c[0] for c in MACHINE_COLUMNS] + areas
    got = table(wb, "Machines")
    if [read_cell(c) for c in got[0]] != header:
        problem(f"Machines header {[read_cell(c) for c in got[0]]}, expected {header}")
    for i, cells in enumerate(got[1:], start=2):
        for col, how in ((1, "d"), (8, "n"), (10, "n"), (11, "n"), (12, "n"), (13, "n")):
            if col < len(cells) and cells[col].value is not None and cells[col].data_type != how:
                problem(f"Machines row {i} column {col + 1}: type {cells[col].data_type}, expected {how}")
    want, red_of = [], []
    for m in machines:
        d = m["doc"]
        summary = {}
        for pair in d["summary"]:
            summary.setdefault(pair["label"], pair["value"])
        fig = figures(d)
        row, reds = [], []
        for _, how, red_rules in MACHINE_COLUMNS:
            kind, _, arg = how.partition(":")
            value = {"host": lambda: d["dns_host_name"],
                     "time": lambda: when(d["scan_started"]).replace(tzinfo=None),
                     "earlier": lambda: m["earlier"],
                     "text": lambda: summary.get(arg),
                     "fact": lambda: (d.get("facts") or {}).get(arg),
                     "elevated": lambda: "Yes" if d["elevated"] else "No",
                     "concerns": lambda: len(d["concerns"])}.get(kind, lambda: fig.get(kind))()
            row.append(value)
            raised = any(r in m["rules"] for r in red_rules)
            reds.append(raised or (kind == "text" and summary_alarm(value)) or (kind == "concerns" and value > 0))
        row += [sum(1 for c in d["concerns"] if c["area"] == a) for a in areas]
        reds += [False] * len(areas)
        want.append(row)
        red_of.append(reds)
    check_rows("Machines", got[1:], want, lambda col, v, row: red_of[row][col])

    got = table(wb, "Rules")
    counted = {}
    for m in machines:
        for r in m["rules"]:
            first = next(c for c in m["doc"]["concerns"] if rule_of(c, rules) == r)
            counted.setdefault(r, [rules[r][0] if r in rules else first["area"],
                                   rules[r][1] if r in rules else first["text"], 0])[2] += 1
    want = [[r, area, text, n, n / len(machines)]
            for r, (area, text, n) in sorted(counted.items(), key=lambda kv: (-kv[1][2], kv[0]))]
    if [read_cell(c) for c in got[0]] != ["Rule", "Area", "Text", "Computers", "Share"]:
        problem(f"Rules header {[read_cell(c) for c in got[0]]}")
    check_rows("Rules", got[1:], want, lambda col, v, row: False)

    got = table(wb, "Concerns")
    want = [[m["doc"]["dns_host_name"], shown_time(m["doc"]["scan_started"]), c["area"], c["text"]]
            for m in machines for c in m["doc"]["concerns"]]
    check_rows("Concerns", got[1:], want, lambda col, v, row: col >= 2 and sheet_alarm(v))

    for sheet in GATHERED:
        columns = []
        for m in machines:
            for c in columns_of(m["doc"]["sheets"][sheet]):
                if c not in columns:
                    columns.append(c)
        got = table(wb, sheet)
        if [read_cell(c) for c in got[0]] != ["Computer"] + columns:
            problem(f"{sheet} header {[read_cell(c) for c in got[0]]}, expected {['Computer'] + columns}")
        want = [[m["doc"]["dns_host_name"]] + [r.get(c) for c in columns]
                for m in machines for r in m["doc"]["sheets"][sheet]]
        check_rows(sheet, got[1:], want,
                   lambda col, v, row: col > 0 and sheet_alarm(v if isinstance(v, str) else str(float(v))))

    got = table(wb, "Skipped")
    listed = {read_cell(r[0]): read_cell(r[1]) for r in got[1:]}
    if sorted(listed) != sorted(skipped) or [read_cell(r[0]) for r in got[1:]] != sorted(listed):
        problem(f"Skipped lists {[read_cell(r[0]) for r in got[1:]]}, expected {sorted(skipped)}")
    for name, why in skipped.items():
        reason = listed.get(name) or ""
        if why not in reason:
            problem(f"Skipped: {name}: reason {reason!r} does not say {why!r}")

    if stdout is not None:
        lines = [f"{m['doc']['dns_host_name']}: {len(m['doc']['concerns'])} concern"
                 f"{'' if len(m['doc']['concerns']) == 1 else 's'}" for m in machines]
        if stdout[:-1] != lines:
            problem(f"standard output {stdout[:-1]}, expected {lines}")
        if not stdout or not stdout[-1].startswith("REPORT: ") or \
                os.path.basename(stdout[-1].replace("\\", "/")) != os.path.basename(book):
            problem(f"last line {stdout[-1:]!r} does not name the workbook")
        want_exit = 1 if any(m["doc"]["concerns"] for m in machines) else 0
        if exit_code != want_exit:
            problem(f"exit code {exit_code}, expected {want_exit}")

    for p in problems[:40]:
        print(p)
    print(f"{len(machines)} machines, {len(skipped)} skipped files: "
          f"{'ok' if not problems else str(len(problems)) + ' problems'}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
