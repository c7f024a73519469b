#!/usr/bin/env python3
"""Computes what changed from one scan result to a later one of the same PC,
independently of the program (Python's json module, openpyxl), and checks the
program's change lists against it.

usage: check_changes.py OLD.json NEW.json [--result] [--stdout FILE]
                        [--compare-text FILE] [--compare-json FILE] [--workbook FILE]

  --result         NEW.json's own "changes" member compares it with OLD.json
  --stdout         the scan's standard output: its CHANGE: lines
  --compare-text   the standard output of --compare OLD NEW
  --compare-json   the standard output of --compare OLD NEW --format json
  --workbook       a dashboard workbook whose Changes sheet lists the changes
Prints one line per problem and the number of changes; exit 0 when there is no problem.

The rules, as a technician would state them:
- concerns are compared by their text: one that appears is new, one that goes
  away is resolved (a text given twice counts twice);
- the Summary's Model, BIOS, OS Build, Total RAM, Bitlocker and Last Restore
  Point are compared by their label; the other Summary values move on their own;
- a data sheet's rows are matched by their identity (below), occurrences of
  one identity in order; a row with none of its identity columns is no item
  (the placeholder "No recent event logged."); the compared columns of
  matched rows are compared; processes are not compared at all;
- times are compared and shown to the minute, whether written as the
  dashboard shows them, as 14 digits or in ISO 8601;
- order: new concerns, resolved concerns, the Summary, then each sheet in
  workbook order: removed and changed rows in the old order, then added rows.
"""
import datetime
import json
import os
import re
import sys

import openpyxl

IDENTITY = [  # sheet, identity columns, compared columns
    ("Security", ["Type", "Name"], ["Status"]),
    ("Startup", ["Name"], ["Path"]),
    ("Programs", ["Program Name"], []),
    ("Drivers", ["Device"], ["Version"]),
    ("Services", ["Service Name"], ["Start Type"]),
    ("Extensions", ["Browser", "ID"], ["Extension Name"]),
    ("Hardware Errors", ["Time", "Type", "Source", "Message"], []),
    ("Crash Dumps", ["File"], ["Crash Date"]),
    ("Software", ["Key", "Scope"], ["Name", "Version", "Publisher"]),
    ("Autostart", ["Location", "Entry"], ["Command", "Signature", "User-Writable", "Enabled"]),
]
# Written by the unattended scan only: a result without one is not compared on it.
OPTIONAL = {"Software", "Autostart"}
SUMMARY = ["Model", "BIOS", "OS Build", "Total RAM", "Bitlocker", "Last Restore Point"]
ESCAPE = re.compile("_x([0-9A-Fa-f]{4})_")

problems = []


def problem(text):
    problems.append(text)


def shown(v):
    if v is None:
        return None
    if isinstance(v, str):
        return v
    return repr(float(v))


def compared(v):
    text = shown(v)
    if not isinstance(v, str):
        return text
    try:
        if len(text) == 14 and text.isdigit():
            return datetime.datetime.strptime(text, "%Y%m%d%H%M%S").strftime("%Y-%m-%d %H:%M")
        if len(text) > 19 and text[10] == "T":
            return text[:10] + " " + text[11:16]  # the local time as written, before its offset
    except ValueError:
        pass
    return text


def joined(row, columns, between):
    parts = [compared(row.get(c)) for c in columns]
    parts = [p for p in parts if p is not None]
    return between.join(parts) if parts else None


def change(sheet, kind, item, field=None, before=None, after=None):
    return {"sheet": sheet, "change": kind, "item": item, "field": field, "before": before, "after": after}


def changes(old, new):
    out = []
    before = [c["text"] for c in old["concerns"]]
    after = [c["text"] for c in new["concerns"]]
    left = list(before)
    for text in after:
        if text in left:
            left.remove(text)
        else:
            out.append(change("Concerns", "added", text))
    kept = list(after)
    for text in before:
        if text in kept:
            kept.remove(text)
        else:
            out.append(change("Concerns", "removed", text))
    def summary(doc):
        values = {}
        for pair in doc["summary"]:
            values.setdefault(pair["label"], pair["value"])
        return values
    was, now = summary(old), summary(new)
    for label in SUMMARY:
        if label in was and label in now and was[label] != now[label]:
            out.append(change("Summary", "changed", label, None, was[label], now[label]))
    for sheet, identity, fields in IDENTITY:
        def key(row):
            k = tuple(compared(row.get(c)) for c in identity)
            return k if any(p is not None for p in k) else None
        if sheet in OPTIONAL and (sheet not in old["sheets"] or sheet not in new["sheets"]):
            continue
        rows_before = old["sheets"][sheet]
        rows_after = new["sheets"][sheet]
        waiting = {}
        for i, row in enumerate(rows_after):
            if key(row) is not None:
                waiting.setdefault(key(row), []).append(i)
        matched = set()
        for row in rows_before:
            k = key(row)
            if k is None:
                continue
            if not waiting.get(k):
                out.append(change(sheet, "removed", joined(row, identity, " / ") or "", None,
                                  joined(row, fields, "; "), None))
                continue
            i = waiting[k].pop(0)
            matched.add(i)
            for f in fields:
                if compared(row.get(f)) != compared(rows_after[i].get(f)):
                    out.append(change(sheet, "changed", joined(rows_after[i], identity, " / ") or "", f,
                                      compared(row.get(f)), compared(rows_after[i].get(f))))
        for i, row in enumerate(rows_after):
            if i not in matched and key(row) is not None:
                out.append(change(sheet, "added", joined(row, identity, " / ") or "", None, None,
                                  joined(row, fields, "; ")))
    return out


def escaped(text):
    out = []
    for ch in text:
        if ch == "\r":
            out.append("\\r")
        elif ch == "\n":
            out.append("\\n")
        elif ord(ch) < 0x20:
            out.append("\\x%02X" % ord(ch))
        elif ch in "\u0085\u2028\u2029":
            out.append("\\u%04x" % ord(ch))
        else:
            out.append(ch)
    return "".join(out)


def item_text(c):
    return c["item"] if c["field"] is None else c["item"] + ": " + c["field"].lower()


def line(c):
    if c["sheet"] == "Concerns":
        text = ("NEW CONCERN " if c["change"] == "added" else "RESOLVED CONCERN ") + c["item"]
    elif c["change"] == "changed":
        text = (f"CHANGED {c['sheet']}: {item_text(c)}{' ' if c['field'] else ': '}"
                f"{c['before'] if c['before'] is not None else '(empty)'} -> "
                f"{c['after'] if c['after'] is not None else '(empty)'}")
    else:
        detail = c["after"] if c["change"] == "added" else c["before"]
        text = f"{c['change'].upper()} {c['sheet']}: {c['item']}" + (f" ({detail})" if detail is not None else "")
    return escaped(text)


def read_cell(c):
    v = c.value
    if isinstance(v, str):
        v = ESCAPE.sub(lambda m: chr(int(m.group(1), 16)), v)
    return v


def check_list(what, got, want):
    if got == want:
        return
    problem(f"{what}: {len(got)} changes, expected {len(want)}")
    for i, (g, w) in enumerate(zip(got, want)):
        if g != w:
            problem(f"{what}: change {i + 1} is {g!r}, expected {w!r}")
            break


def main(argv):
    old_path, new_path = argv[0], argv[1]
    opts = {}
    i = 2
    while i < len(argv):
        if argv[i] == "--result":
            opts["result"] = True
            i += 1
        else:
            opts[argv[i]] = argv[i + 1]
            i += 2
    old = json.load(open(old_path, encoding="utf-8"))
    new = json.load(open(new_path, encoding="utf-8"))
    if old["dns_host_name"].lower() != new["dns_host_name"].lower():
        problem("the two results are of two different computers")
    want = changes(old, new)

    if opts.get("result"):
        block = new.get("changes")
        if not block or block.get("baseline") is None:
            problem(f"the new result holds no comparison: {block!r}")
        else:
            if block["baseline"] != {"file": os.path.basename(old_path), "scan_started": old["scan_started"]}:
                problem(f"the new result was compared with {block['baseline']}")
            check_list("the result's changes", block["list"], want)
    if "--stdout" in opts:
        lines = open(opts["--stdout"], encoding="utf-8").read().splitlines()
        got = [l for l in lines if l.startswith("CHANGE: ")]
        check_list("the scan's CHANGE: lines", got, ["CHANGE: " + line(c) for c in want])
        heading = [l for l in lines if l.startswith("CHANGES: ")]
        if heading != [f"CHANGES: {len(want)} since {os.path.basename(old_path)} (scan started {old['scan_started']})"]:
            problem(f"the scan's CHANGES: line is {heading}")
    if "--compare-text" in opts:
        lines = open(opts["--compare-text"], encoding="utf-8").read().splitlines()
        check_list("--compare", lines, [line(c) for c in want])
    if "--compare-json" in opts:
        doc = json.load(open(opts["--compare-json"], encoding="utf-8"))
        check_list("--compare --format json", doc["changes"], want)
        for side, path, result in (("before", old_path, old), ("after", new_path, new)):
            ref = {"file": os.path.basename(path), "dns_host_name": result["dns_host_name"],
                   "scan_started": result["scan_started"]}
            if doc[side] != ref:
                problem(f"--compare --format json: {side} is {doc[side]}, expected {ref}")
    if "--workbook" in opts:
        wb = openpyxl.load_workbook(opts["--workbook"], read_only=True)
        parts = [n for n in wb.sheetnames if n == "Changes" or re.fullmatch(r"Changes \(\d+\)", n)]
        if not parts or wb.sheetnames[-len(parts):] != parts:
            problem(f"the Changes sheets are not the last ones: {wb.sheetnames}")
        rows = []
        for part in parts:
            got = [[read_cell(c) for c in r] for r in wb[part].iter_rows()]
            if not got or got[0] != ["Sheet", "Change", "Item", "Before", "After"]:
                problem(f"{part}: header {got[:1]}")
            rows += [r + [None] * (5 - len(r)) for r in got[1:]]
        empty = lambda v: None if v == "" else v  # a cell holds no empty text
        check_list("the Changes sheet", [[empty(v) for v in r[:5]] for r in rows],
                   [[c["sheet"], c["change"], item_text(c), empty(c["before"]), empty(c["after"])] for c in want])

    for p in problems[:40]:
        print(p)
    print(f"{len(want)} changes: {'ok' if not problems else str(len(problems)) + ' problems'}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
