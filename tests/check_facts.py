#!/usr/bin/env python3
"""Checks the typed facts of version-2 scan results against the Summary texts
of the same scan, and each concern's rule against the README's rule
catalogue, independently of the program: Python's json module and the README.

usage: check_facts.py FILE...   (exit 0 when every file agrees with itself)

What must agree, as a technician would read the dashboard:
- C: Space "F GB Free / T GB Total": F and T are the free and total bytes in
  GiB to two places; Total RAM likewise;
- Uptime "N Days": N whole days in uptime_seconds;
- Temperature "X°C": the reading to one place; no reading, no number;
- Benchmark Score "X ms (...)": benchmark_ms; OS Build: os_version; BIOS:
  bios_version; Model: manufacturer and model ("Unknown" for either absent);
- Bitlocker "Protected" / "SUSPENDED (Risk!)" / "N/A": protected / suspended / null;
- a sheet with a note has no rows; Recent BSOD Event says Yes when Crash Dumps has rows;
- every concern names a rule of the catalogue, and its text is that rule's text
  with its placeholders filled.
"""
import json
import os
import re
import sys

README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "README.md")
GIB = 1073741824.0

problems = []


def problem(path, text):
    problems.append(f"{os.path.basename(path)}: {text}")


def catalogue():
    rules = {}
    for line in open(README, encoding="utf-8"):
        m = re.match(r"^\| `([a-z_]+\.[a-z_]+)` \| (.*?) \| (.*) \| (.*) \|$", line.rstrip("\n"))
        if m:
            text = m.group(4).replace("\\|", "|")
            pattern = "".join(".*" if p.startswith("{") else re.escape(p) for p in re.split(r"(\{[^}]*\})", text))
            rules[m.group(1)] = (m.group(2), re.compile(pattern + r"\Z", re.S))
    return rules


def two_places(nbytes):
    return round(nbytes / GIB, 2)


def check(path, rules):
    doc = json.load(open(path, encoding="utf-8"))
    if doc.get("schema_version") != 2:
        problem(path, f"schema_version {doc.get('schema_version')!r}, expected 2")
        return
    f = doc["facts"]
    s = {}
    for pair in doc["summary"]:
        s.setdefault(pair["label"], pair["value"])

    disk = re.fullmatch(r"([0-9.]+) GB Free / ([0-9.]+) GB Total", s["C: Space"] or "")
    if not disk or f["c_free_bytes"] is None or f["c_total_bytes"] is None:
        problem(path, f"C: Space {s['C: Space']!r} against {f['c_free_bytes']!r} / {f['c_total_bytes']!r} bytes")
    elif (float(disk.group(1)), float(disk.group(2))) != (two_places(f["c_free_bytes"]), two_places(f["c_total_bytes"])):
        problem(path, f"C: Space {s['C: Space']!r} is not {f['c_free_bytes']} / {f['c_total_bytes']} bytes")

    ram = re.fullmatch(r"([0-9.]+) GB", s["Total RAM"] or "")
    if not ram or f["ram_bytes"] is None or float(ram.group(1)) != two_places(f["ram_bytes"]):
        problem(path, f"Total RAM {s['Total RAM']!r} is not {f['ram_bytes']!r} bytes")

    days = re.fullmatch(r"(-?[0-9]+) Days", s["Uptime"] or "")
    if not days or f["uptime_seconds"] is None or int(days.group(1)) != f["uptime_seconds"] // 86400:
        problem(path, f"Uptime {s['Uptime']!r} is not {f['uptime_seconds']!r} seconds in whole days")

    shown = re.fullmatch("(-?[0-9.]+)\u00b0C", s["Temperature"] or "")
    if f["temperature_celsius"] is None:
        if shown:
            problem(path, f"Temperature {s['Temperature']!r} without a reading")
    elif not shown or float(shown.group(1)) != round(f["temperature_celsius"], 1):
        problem(path, f"Temperature {s['Temperature']!r} is not {f['temperature_celsius']!r} to one place")

    bench = re.fullmatch(r"([0-9.]+) ms \(.*\)", s["Benchmark Score"] or "")
    if not bench or f["benchmark_ms"] is None or float(bench.group(1)) != f["benchmark_ms"]:
        problem(path, f"Benchmark Score {s['Benchmark Score']!r} is not {f['benchmark_ms']!r} ms")

    if s["OS Build"] != f["os_version"]:
        problem(path, f"OS Build {s['OS Build']!r}, os_version {f['os_version']!r}")
    if s["BIOS"] != f["bios_version"] and not (f["bios_version"] is None and s["BIOS"] in ("Unknown", None)):
        problem(path, f"BIOS {s['BIOS']!r}, bios_version {f['bios_version']!r}")
    model = f"{f['manufacturer'] or 'Unknown'} {f['model'] or 'Unknown'}"
    if (f["manufacturer"] is not None or f["model"] is not None) and s["Model"] != model:
        problem(path, f"Model {s['Model']!r}, facts {model!r}")
    words = {"Protected": "protected", "SUSPENDED (Risk!)": "suspended", "N/A": None}
    if s["Bitlocker"] not in words or words[s["Bitlocker"]] != f["bitlocker"]:
        problem(path, f"Bitlocker {s['Bitlocker']!r}, bitlocker {f['bitlocker']!r}")
    # The typed state (absent from results made before it): protection off is
    # suspended or off, or unknown when the share encrypted is not known;
    # a reason exactly for unknown.
    states = {"Protected": {"protected"}, "SUSPENDED (Risk!)": {"suspended", "off", "unknown"}, "N/A": {"unknown"}}
    state, reason = f.get("bitlocker_state"), f.get("bitlocker_state_reason")
    if "bitlocker_state" in f and state not in states.get(s["Bitlocker"], set()) | {None}:
        problem(path, f"Bitlocker {s['Bitlocker']!r}, bitlocker_state {state!r}")
    if (state == "unknown") != (reason is not None):
        problem(path, f"bitlocker_state {state!r} with the reason {reason!r}")

    for sheet, note in doc["notes"].items():
        if doc["sheets"][sheet]:
            problem(path, f"sheet {sheet} has rows and the note {note!r}")
    if (s["Recent BSOD Event"] == "Yes") != bool(doc["sheets"]["Crash Dumps"]):
        problem(path, f"Recent BSOD Event {s['Recent BSOD Event']!r} with {len(doc['sheets']['Crash Dumps'])} dumps")

    for c in doc["concerns"]:
        rule = rules.get(c["rule"])
        if rule is None:
            problem(path, f"concern {c['text']!r}: rule {c['rule']!r} is not in the catalogue")
        elif not rule[1].match(c["text"]) or c["area"] != rule[0]:
            problem(path, f"concern {c['text']!r} ({c['area']}) is not worded by rule {c['rule']}")


def main(paths):
    rules = catalogue()
    if not rules:
        print("README.md has no rule table")
        return 1
    for path in paths:
        check(path, rules)
    for p in problems[:40]:
        print(p)
    print(f"{len(paths)} results: {'ok' if not problems else str(len(problems)) + ' problems'}")
    return 1 if problems or not paths else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
