#!/usr/bin/env python3
"""Checks a fleet workbook against the scan result files it was made from,
independently of the program: the results are read with Python's json module
and python3-jsonschema, the workbook with openpyxl.

usage: check_fleet.py FOLDER WORKBOOK [--stdout FILE --exit CODE] [--now TIME]
                      [--since DAYS] [--stale-after DAYS] [--expect FILE] [--policy FILE]

FOLDER holds the result files (every *.json directly in it is considered).
With --stdout and --exit, the roll-up's standard output and exit code are
checked too. --now is when the roll-up ran (ISO 8601 with offset; default:
now, and the scans' ages are then allowed a little slack); --since,
--stale-after, --expect and --policy are the roll-up's own options. Prints one line per
problem; exit 0 when there is none.

The rules, as a technician would state them:
- a file is used when it is UTF-8 JSON (a byte order mark before it is
  fine; UTF-16 is not) of one value, nothing but blanks after it and no
  member twice in one object, that the published schema of its
  version (1 or 2) accepts, with
  start and end times that are real times, a DNS host name that is neither
  empty nor holds control characters, no more than 64 columns in a gathered
  sheet and no more than 64 MiB; a result of a newer schema version is not;
- which computer a file is of, and when its scan started, is read from the
  top of the file (its first 4,096 bytes), and from the whole file only when
  the top does not say; a file whose name starts with '.' is skipped as
  hidden; a file named Kolvari_Result_{name}....json whose result's network
  name and DNS host name are both not {name} (alone, or followed by '_') is
  skipped as a possible impersonation, and a scan that started more than a
  day after --now as in the future; results are grouped by DNS host name and
  network name, ignoring case, and by machine id (facts.machine_id, read from
  the top of the file like the names, with facts.boot_time): of the names a
  machine id is on, in the order of their first scan of it, one whose scans
  of it all started after all of the one before, with no name's scans of it
  beside them in time, is that computer renamed when the boot time of its
  first scan is after the other's last scan (a rename takes a restart):
  shown by its newest scan and flagged "renamed from" the other names;
  names of one machine id not so joined (interleaved, started together, or
  without that restart) stay apart, each flagged as "one machine id on two
  computers" naming the others;
  the latest start (compared in UTC; of equal starts, the later file name)
  that is a usable result stands for the computer; the others count as its
  earlier scans, and of those only the baseline is read whole: the newest
  usable one that started before it (with --since, at least DAYS less half
  a day before it);
- a concern counts unless it is accepted: without --policy, when its result
  says so (its "accepted" member); with --policy, a concern of a rule the
  policy turns off counts nowhere (nor is it accepted), and one is accepted
  when an acceptance names its rule (a version-1 concern's is the rule whose
  text it is) and, where given, matches its item (the result's "item", else
  the text's first placeholder) and the computer's network or DNS name
  (* any run, ? any one character, ASCII letters in either case) and its
  "until" is not before the roll-up's UTC date;
- with --policy, a rule whose threshold it moves (the README's threshold
  table gives the defaults) is judged again from the result's facts and rows
  where it holds them: the BIOS release date, temperature, newest restore
  point and benchmark against the scan's start, the Processes rows' Memory
  (MB), the Crash Dumps rows' Crash Date (in whole days, rounded down); a
  concern of it the facts no longer raise (matched by its item where the
  rule's text names a {name}, else by its text) is dropped, and one they
  raise that the result lacks is added after the result's, worded by the
  rule's text and judged by the acceptances as any; where the result lacks
  the fact, its own concerns stand;
- Machines lists the computers, most concerns that count first, then by name, with the
  scan's local start as a date and time and its figures as numbers: from a
  version-2 result's facts, from a version-1 result's Summary texts; from
  the facts alone the boot's local time as a date and time, the BitLocker
  state and why it is unknown, the domain or workgroup and Yes or No for a
  domain, the IP addresses and the antivirus products joined with ", " (an
  empty list: "none listed") and each product's state as the Security sheet
  words it ("Healthy", else "ALERT: Check Status" and its productState in
  hex); a cell is
  red by the dashboard's rule for its text or where the computer's own scan
  raised the rule it stands for; then the number of changes since the
  baseline (none without one), the days since the newest scan (red when
  more than --stale-after, default 7) and a flag, red, on each of two or
  more computers of one DNS host name, naming the others' network names;
- Rules counts the computers that break each rule: the rule a version-2
  concern names, else the rule of the README's catalogue whose text it is;
- the Machines sheet has a column per area of the concerns listed, counting
  those that count; Concerns lists each computer's concerns but those dropped
  and those of a rule turned off, with Accepted: the reason of the acceptance
  that names it, "expired DAY: reason" for one past its day, or nothing;
- Concerns, Changes, Startup, Programs and Extensions follow the Machines
  order; Changes lists what changed from each baseline to its newest scan
  (as tests/check_changes.py computes it);
- every scan time (Concerns, Changes and its baseline's, Not Reporting) is a
  date cell holding the scan's local start, as on Machines;
- Not Reporting lists each --expect name (DNS name, its first label or the
  network name, any case) without a usable result, then every stale computer;
- Software Titles has one row per name, version and publisher of the
  computers' Software rows, with how many computers have it and that share
  of the computers, most computers first, then by name, version and publisher;
- Skipped lists every other *.json file;
- the exit code is 1 when a computer has a concern, is flagged or one is not
  reporting.
"""
import datetime
import glob
import json
import math
import os
import re
import sys

import openpyxl

HERE = os.path.dirname(os.path.abspath(__file__))
README = os.path.join(HERE, "..", "README.md")
sys.path.insert(0, HERE)
from check_changes import changes, item_text  # noqa: E402  the one independent reading of a change
from validate_result import schema_store, validators  # noqa: E402  the schemas, as the validator reads them

GATHERED = ["Startup", "Programs", "Extensions", "Checks", "Autostart"]
GUID = "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"
GIB = 1073741824.0
# Machines: (header, how its value is found, the rules that make it red besides the dashboard's rule for texts).
MACHINE_COLUMNS = [
    ("Computer", "host", []), ("Scan Time", "time", []), ("Earlier Scans", "earlier", []),
    ("OS Build", "text:OS Build", []), ("OS", "fact:os_caption", []), ("Model", "text:Model", []),
    ("Serial Number", "fact:serial_number", []), ("BIOS", "text:BIOS", ["firmware.bios_outdated"]),
    ("Total RAM", "ram", []), ("C: Space", "text:C: Space", []), ("C: Free GB", "free", []),
    ("C: Free %", "share", []), ("Uptime", "uptime", []), ("Last Boot", "boot", []),
    ("Temperature", "celsius", ["hardware.running_hot"]),
    ("Bitlocker", "text:Bitlocker", ["security.bitlocker_suspended"]),
    ("BitLocker State", "fact:bitlocker_state", ["security.bitlocker_suspended"]),
    ("BitLocker Reason", "fact:bitlocker_state_reason", []),
    ("Last Restore Point", "text:Last Restore Point", ["security.no_restore_point", "system.restore_point_stale"]),
    ("Benchmark Score", "text:Benchmark Score", ["performance.slow_cpu"]),
    ("Signed-in User", "fact:user", []), ("Domain or Workgroup", "fact:domain", []), ("Domain Joined", "joined", []),
    ("IP Addresses", "ips", []), ("Antivirus", "antivirus", []),
    ("Antivirus State", "antivirus_state", ["security.antivirus_unhealthy"]),
    ("Elevated", "elevated", []), ("Concerns", "concerns", []),
    ("Accepted", "accepted", []), ("Changes", "changes", []), ("Days Since Scan", "days", []), ("Flag", "flag", []),
    # The worst Status of the Checks rows a headline check stands for ("*": a row per disk or profile).
    ("Disk Health", "check:Disk health*", []), ("Defender", "check:Defender: real-time protection", []),
    ("Pending Restart", "check:Pending restart", []), ("Last Update", "check:Windows Update: newest install", []),
    ("Firewall", "check:Firewall: *", []),
    ("Machine ID", "fact:machine_id", []),
]

# The cells that are numbers ("n") or dates and times ("d"), not texts.
TYPED_MACHINE_COLUMNS = {"Scan Time": "d", "Last Boot": "d", "Total RAM": "n", "C: Free GB": "n", "C: Free %": "n",
                         "Uptime": "n", "Temperature": "n"}


def headline_check(doc, pattern):
    """The worst Status of a result's Checks rows whose Check the pattern names; None without the sheet."""
    rank = lambda s: 3 if s.startswith("ALERT: ") else {"Unknown": 2, "OK": 1}.get(s, 0)
    found = [r["Status"] for r in doc["sheets"].get("Checks", [])
             if (r["Check"].startswith(pattern[:-1]) if pattern.endswith("*") else r["Check"] == pattern)]
    return max(found, key=rank) if found else None
SHEET_WORDS = ["ALERT", "SUSPENDED", "OUTDATED", "ERROR", "CRITICAL", "NONE FOUND"]
DASHBOARD_TEXTS = ["OUTDATED", "SUSPENDED", "NONE FOUND", "Access Denied", "Poor", "Sensor Locked"]
RED = "FFFF0000"
ESCAPE = re.compile("_x([0-9A-Fa-f]{4})_")
MAX_BYTES = 64 << 20
MAX_COLUMNS = 64
HEAD_BYTES = 4096
DAY = datetime.timedelta(days=1)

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
    """A scan time as a date cell shows it: the local wall-clock time the result wrote."""
    return when(text).replace(tzinfo=None)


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


def utf16(raw):
    """UTF-16 text: its byte order mark, or NULs beside the other bytes of its start."""
    if raw[:2] in (b"\xff\xfe", b"\xfe\xff"):
        return True
    start = raw[:16][:len(raw[:16]) // 2 * 2]
    pairs = [start[i:i + 2] for i in range(0, len(start), 2)]
    return bool(pairs) and (all(a != 0 and b == 0 for a, b in pairs) or all(a == 0 and b != 0 for a, b in pairs))


def usable(path, validators):
    """The parsed result, or None with the reason class it is not used for."""
    if os.path.getsize(path) > MAX_BYTES:
        return None, "too large"
    raw = open(path, "rb").read()
    if utf16(raw):
        return None, "UTF-16"
    if not raw.strip():
        return None, "empty"
    def no_constant(word):
        raise ValueError(word)  # NaN and Infinity are not JSON

    twice = []

    def members(pairs):
        names = [k for k, _ in pairs]
        twice.extend(k for i, k in enumerate(names) if k in names[:i])
        return dict(pairs)

    try:
        text = raw.decode("utf-8-sig").lstrip(" \t\r\n")
        doc, end = json.JSONDecoder(object_pairs_hook=members, parse_constant=no_constant).raw_decode(text)
        json.dumps(doc, ensure_ascii=False).encode("utf-8")  # a lone surrogate escape is not text either
    except (UnicodeError, ValueError):
        return None, "JSON"
    if text[end:].strip(" \t\r\n"):
        return None, "bytes after the end"
    if twice:
        return None, "duplicate member"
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
    if any(len(columns_of(doc["sheets"].get(s, []))) > MAX_COLUMNS for s in GATHERED):
        return None, "not a scan result"
    host = doc["dns_host_name"]
    if not host.strip(" \t"):
        return None, "empty"
    if has_control(host):
        return None, "control characters"
    return doc, None


def head(path):
    """(host, start, network name) from the top of a result, or None when it does not say them."""
    with open(path, "rb") as f:
        top = f.read(HEAD_BYTES).decode("utf-8", "replace")
    found = {}
    for key in ("computer_name", "dns_host_name", "scan_started"):
        m = re.search(r'^\t"' + key + r'": ("(?:[^"\\]|\\.)*")', top, re.M)
        if not m:
            return None
        found[key] = json.loads(m.group(1))
    host = found["dns_host_name"]
    try:
        t = when(found["scan_started"])
    except ValueError:
        return None
    if not host.strip(" \t") or has_control(host) or not found["computer_name"]:
        return None
    m = re.search(r'^\t\t"machine_id": "(' + GUID + ')",?$', top, re.M)
    boot = re.search(r'^\t\t"boot_time": "([^"]*)",?$', top, re.M)
    try:
        boot = when(boot.group(1)) if boot else None
    except ValueError:
        boot = None
    return host, t, found["computer_name"], m.group(1) if m else None, boot


def distrusted(name, host, network, started, now):
    """Why a result is not believed, or None."""
    if name.lower().startswith("kolvari_result_") and len(name) > len("kolvari_result_.json"):
        part = name[len("kolvari_result_"):-len(".json")].lower()
        if not any(n and (part == n.lower() or part.startswith(n.lower() + "_")) for n in (network, host)):
            return "possible impersonation"
    if started > now + DAY:
        return "scan time in the future"
    return None


def expected(folder, since, now):
    by_version = validators(schema_store())
    names = sorted(n for n in os.listdir(folder)
                   if n.lower().endswith(".json") and len(n) > 5 and os.path.isfile(os.path.join(folder, n)))
    candidates, skipped = {}, {}
    for name in names:
        path = os.path.join(folder, name)
        if name.startswith("."):
            skipped[name] = "hidden file"
            continue
        top = head(path) if os.path.getsize(path) <= MAX_BYTES else None
        if top is None:
            doc, why = usable(path, by_version)
            if doc is None:
                skipped[name] = why
                continue
            facts = doc.get("facts") or {}
            top = (doc["dns_host_name"], when(doc["scan_started"]), doc["computer_name"], facts.get("machine_id"),
                   when(facts["boot_time"]) if facts.get("boot_time") else None)
        why = distrusted(name, top[0], top[2], top[1], now)
        if why:
            skipped[name] = why
            continue
        candidates.setdefault((top[0].lower(), top[2].lower()), []).append(
            (top[1], name, top[3], top[0], top[2], top[4]))
    groups, clones = identities(candidates)
    machines = []
    for names in groups:
        scans = [(t, name) for key in names for t, name, *_ in candidates[key]]
        scans.sort(reverse=True)
        newest = None
        at = 0
        for at, (t, name) in enumerate(scans):
            doc, why = usable(os.path.join(folder, name), by_version)
            if doc is None:
                skipped[name] = why
                continue
            newest = (t, name, doc)
            break
        if newest is None:
            continue
        # A weekly job starts a little earlier some weeks: half a day's slack.
        latest = newest[0] - since * DAY + (DAY / 2 if since else datetime.timedelta(0))
        base = None
        for t, name in scans[at + 1:]:
            if t == newest[0] or t > latest:
                continue
            doc, why = usable(os.path.join(folder, name), by_version)
            if doc is None:
                skipped[name] = why
                continue
            base = (t, name, doc)
            break
        earlier = [name for t, name in scans[at + 1:] if name not in skipped]
        for name in earlier:
            skipped[name] = newest[1]
        doc = newest[2]
        own = (doc["dns_host_name"].lower(), doc["computer_name"].lower())
        # The other names, newest first: by DNS host name, or network name where only that changed.
        former = []
        for key in sorted((k for k in names if k != own), key=lambda k: max(c[:2] for c in candidates[k]), reverse=True):
            _, _, _, host, network, _ = max(candidates[key], key=lambda c: c[:2])
            former.append(network if key[0] == own[0] else host)
        machines.append({"doc": doc, "file": newest[1], "earlier": len(earlier),
                         "base": base[2] if base else None, "started": newest[0], "flag": [],
                         "names": names, "former": former})
    for m in machines:
        if m["former"]:
            m["flag"].append("renamed from " + ", ".join(m["former"]))
        twins = sorted((o["doc"]["dns_host_name"] for o in machines if o is not m and
                        any((a, b) in clones for a in m["names"] for b in o["names"])), key=str.lower)
        if twins:
            m["flag"].append("one machine id on two computers: a cloned image or a spoofed result (also " +
                             ", ".join(twins) + ")")
        others = [o["doc"]["computer_name"] for o in machines
                  if o is not m and o["doc"]["dns_host_name"].lower() == m["doc"]["dns_host_name"].lower()]
        if others:
            m["flag"].append(Mentions(others))
        m["flag"] = Flag(m["flag"]) if m["flag"] else None
    machines.sort(key=lambda m: (-len(m["doc"]["concerns"]), m["doc"]["dns_host_name"].lower(),
                                 m["doc"]["computer_name"].lower(), m["doc"]["dns_host_name"]))
    return machines, skipped


def identities(candidates):
    """Which names (DNS host name and network name, lower case) are one computer:
    the groups of names, and the pairs of names a machine id is on at once."""
    spans = {}  # machine id -> {name: [first start, last start, boot time before the first]}
    for key, scans in candidates.items():
        for t, _, mid, _, _, boot in scans:
            if mid is not None:
                span = spans.setdefault(mid, {}).setdefault(key, [t, t, boot])
                if t < span[0]:
                    span[0], span[2] = t, boot
                span[1] = max(span[1], t)
    group = {key: {key} for key in candidates}
    clones = set()
    for of_id in spans.values():
        previous = None
        for key in sorted(of_id, key=lambda k: of_id[k][0]):
            first, last, boot = of_id[key]
            beside = [o for o in of_id if o != key and of_id[o][0] <= last and first <= of_id[o][1]]
            clones.update((key, o) for o in beside)
            if beside:
                previous = None
                continue
            if previous is not None:
                if boot is not None and boot > of_id[previous][1]:
                    joined = group[previous] | group[key]
                    for k in joined:
                        group[k] = joined
                else:
                    clones.update({(key, previous), (previous, key)})
            previous = key
    groups = []
    for key in candidates:
        if group[key] not in groups:
            groups.append(group[key])
    return groups, clones


class Flag:
    """The Flag cell: its parts in order, each a text as said or one that names these network names."""

    def __init__(self, parts):
        self.parts = parts

    def __repr__(self):
        return f"a flag of {self.parts}"

    def matches(self, text):
        said = "; ".join(p for p in self.parts if isinstance(p, str))
        if not isinstance(text, str) or not text.startswith(said):
            return False
        rest = text[len(said):]
        mentions = [p for p in self.parts if isinstance(p, Mentions)]
        if not mentions:
            return rest == ""
        return (not said or rest.startswith("; ")) and all(n in rest for n in mentions[0].names)


class Mentions:
    """A text that names each of these network names."""

    def __init__(self, names):
        self.names = names

    def __repr__(self):
        return f"a text naming {self.names}"


class Approx:
    """A number the program rounds to a tenth, from a clock read a moment apart."""

    def __init__(self, value, slack):
        self.value, self.slack = value, slack

    def __repr__(self):
        return f"~{self.value:.2f}"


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
    if isinstance(b, Flag):
        return b.matches(a)
    if isinstance(b, Mentions):
        return isinstance(a, str) and all(n in a for n in b.names)
    if isinstance(b, Approx):
        return isinstance(a, (int, float)) and abs(a - b.value) <= 0.05 + b.slack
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
                red = value is not None and value != "" and red_rule(col, value, i - 2)
                if is_red(cells[col]) != red:
                    problem(f"{sheet} row {i} column {col + 1}: red is {is_red(cells[col])}, expected {red}")


ITEM_PLACEHOLDERS = ("{product}", "{value}", "{name}", "{device}")


def wildcard(pattern, text):
    regex = "".join(".*" if ch == "*" else "." if ch == "?" else re.escape(ch) for ch in pattern)
    return re.fullmatch(regex, text, re.S | re.I | re.A) is not None


def item_of(concern, rule_id, rules):
    if concern.get("item") is not None:
        return concern["item"]
    if rule_id not in rules:
        return ""
    text = rules[rule_id][1]
    pieces = re.split(r"(\{[^}]*\})", text)
    if len(pieces) < 2 or pieces[1] not in ITEM_PLACEHOLDERS:
        return ""
    regex = "".join(("(.*?)" if i == 1 else ".*") if p.startswith("{") else re.escape(p) for i, p in enumerate(pieces))
    found = re.fullmatch(regex, concern["text"], re.S)
    return found.group(1) if found else ""


def threshold_defaults():
    """The README's threshold table: (rule, name) -> default."""
    found = {}
    for line in open(README, encoding="utf-8"):
        m = re.match(r"^\s+\| `([a-z_]+\.[a-z_]+)` \| `([a-z_]+)` \| ([0-9.]+) \|", line)
        if m:
            found[(m.group(1), m.group(2))] = float(m.group(3))
    if not found:
        problem("README.md has no threshold table")
    return found


def fill(text, values):
    pieces = re.split(r"(\{[^}]*\})", text)
    values = iter(values)
    return "".join(next(values) if p.startswith("{") else p for p in pieces)


def whole_days(then, now):
    return math.floor((now - then) / DAY)


def at_offset(t, d):
    """An aware time as the scan's clock showed it (naive, at its start's offset)."""
    return t.astimezone(when(d["scan_started"]).tzinfo).replace(tzinfo=None)


def dump_time(text, d):
    """A Crash Date: ISO 8601 with its offset (version 2), else YYYY-MM-DD HH:MM at the scan's."""
    try:
        return at_offset(when(text), d)
    except ValueError:
        try:
            return datetime.datetime.strptime(text, "%Y-%m-%d %H:%M")
        except ValueError:
            return None


def rejudged(d, rule, limits, rules):
    """What a rule whose threshold the policy moves raises from the result's
    facts and rows, as (text, item) pairs; None when the result lacks them."""
    facts = d.get("facts") or {}
    sheets = d["sheets"]
    now = when(d["scan_started"]).replace(tzinfo=None)
    limit = next(iter(limits.values()))
    text = rules[rule][1]
    if rule == "firmware.bios_outdated":
        if facts.get("bios_release_date") is None:
            return None
        released = datetime.datetime.strptime(facts["bios_release_date"], "%Y-%m-%d")
        return [(text, "")] if whole_days(released, now) > limit else []
    if rule == "hardware.running_hot":
        if facts.get("temperature_celsius") is None:
            return None
        return [(text, "")] if facts["temperature_celsius"] > limit else []
    if rule == "system.restore_point_stale":
        if facts.get("newest_restore_point") is None:
            return None
        created = at_offset(when(facts["newest_restore_point"]), d)
        return [(text, "")] if whole_days(created, now) > limit else []
    if rule == "performance.slow_cpu":
        if facts.get("benchmark_ms") is None:
            return None
        ms = float(facts["benchmark_ms"])
        return [(fill(text, [repr(ms)]), "")] if ms > limit else []
    if rule == "process.high_memory":
        if "Processes" not in sheets:
            return None
        return [(fill(text, [r["Process Name"], str(round(r["Memory (MB)"]))]), r["Process Name"])
                for r in sheets["Processes"]
                if isinstance(r.get("Memory (MB)"), (int, float)) and r["Memory (MB)"] > limit]
    if rule == "system_crash.minidump":
        if "Crash Dumps" not in sheets:
            return None
        dumps = [dump_time(r["Crash Date"], d) for r in sheets["Crash Dumps"] if r.get("Crash Date")]
        return [(fill(text, [t.strftime("%Y-%m-%d %H:%M")]), "") for t in dumps
                if t is not None and whole_days(t, now) <= limit]
    return None


def judge(m, rules, policy, today):
    """Each concern's standing, ('count' | 'accepted' | 'off' | 'cleared', the
    Concerns sheet's Accepted text), and the concerns the policy's moved
    thresholds raise that the result lacks, as concern objects with theirs."""
    d = m["doc"]
    computer = (d["computer_name"], d["dns_host_name"])

    def accepted_by(r, item):
        state, note = "count", None
        for a in policy.get("accept", []):
            if a["rule"] != r or ("item" in a and not wildcard(a["item"], item)):
                continue
            if "computer" in a and not any(wildcard(a["computer"], n) for n in computer):
                continue
            if "until" not in a or today <= a["until"]:
                return "accepted", a["reason"]
            if note is None:
                note = f"expired {a['until']}: {a['reason']}"
        return state, note

    states, raised = [], []
    cleared = set()
    if policy is not None:
        for r, limits in policy.get("rules", {}).items():
            if limits == "off":
                continue
            found = rejudged(d, r, limits, rules)
            if found is None:
                continue
            by_item = re.split(r"(\{[^}]*\})", rules[r][1])[1:2] == ["{name}"]
            keys = [item if by_item else text for text, item in found]
            kept = set()
            for i, c in enumerate(d["concerns"]):
                if rule_of(c, rules) != r:
                    continue
                key = item_of(c, r, rules) if by_item else c["text"]
                if key in keys:
                    kept.add(key)
                else:
                    cleared.add(i)
            raised += [{"area": rules[r][0], "rule": r, "text": text, "item": item}
                       for (text, item), key in zip(found, keys) if key not in kept]
    for i, c in enumerate(d["concerns"]):
        r = rule_of(c, rules)
        if i in cleared:
            states.append(("cleared", None))
        elif policy is None:
            own = c.get("accepted") or c.get("acceptance_expired")
            note = None if own is None else own["reason"] if "accepted" in c else \
                f"expired {own['until']}: {own['reason']}"
            states.append(("accepted" if "accepted" in c else "count", note))
        elif policy.get("rules", {}).get(r) == "off":
            states.append(("off", None))
        else:
            states.append(accepted_by(r, item_of(c, r, rules)))
    for c in raised:
        c["state"] = accepted_by(c["rule"], c["item"])
    return states, raised


def option(argv, name, default=None):
    return argv[argv.index(name) + 1] if name in argv else default


def expected_names(path):
    if path is None:
        return []
    text = open(path, encoding="utf-8-sig").read()
    return [line.strip(" \t\r") for line in text.split("\n") if line.strip(" \t\r")]


def names_machine(name, m):
    n, dns = name.lower(), m["doc"]["dns_host_name"].lower()
    return n in (dns, dns.split(".")[0], m["doc"]["computer_name"].lower())


def main(argv):
    folder, book = argv[0], argv[1]
    stdout = exit_code = None
    if "--stdout" in argv:
        stdout = open(argv[argv.index("--stdout") + 1], encoding="utf-8").read().splitlines()
        exit_code = int(argv[argv.index("--exit") + 1])
    since = int(option(argv, "--since", "0"))
    stale_after = int(option(argv, "--stale-after", "7"))
    now_text = option(argv, "--now")
    now = when(now_text) if now_text else datetime.datetime.now(datetime.timezone.utc)
    slack = 0 if now_text else 0.01  # about a quarter of an hour either way
    machines, skipped = expected(folder, since, now)
    for m in machines:
        m["days"] = (now - m["started"]) / DAY
        m["changes"] = changes(m["base"], m["doc"]) if m["base"] else None
    wb = openpyxl.load_workbook(book)
    base = [n for n in wb.sheetnames if not re.search(r" \(\d+\)$", n)]
    if base != ["Machines", "Concerns", "Rules", "Changes", "Not Reporting"] + GATHERED + ["Software Titles", "Skipped"]:
        problem(f"sheets {wb.sheetnames}")
    rules = catalogue()
    policy_file = option(argv, "--policy")
    policy = json.load(open(policy_file, encoding="utf-8-sig")) if policy_file else None
    today = now.astimezone(datetime.timezone.utc).date().isoformat()
    for m in machines:
        states, raised = judge(m, rules, policy, today)
        # The concerns listed, each with its standing: the result's less those
        # turned off or cleared, then those raised besides.
        m["listed"] = [(c, state, note) for c, (state, note) in zip(m["doc"]["concerns"], states)
                       if state in ("count", "accepted")]
        m["listed"] += [(c, c["state"][0], c["state"][1]) for c in raised]
        m["rules"] = ({rule_of(c, rules) for c, (state, _) in zip(m["doc"]["concerns"], states) if state != "cleared"}
                      | {c["rule"] for c in raised}) - {None}
        m["counted"] = sum(1 for _, state, _ in m["listed"] if state == "count")
        m["accepted"] = sum(1 for _, state, _ in m["listed"] if state == "accepted")
        by_rule = {}
        for c, state, _ in m["listed"]:
            by_rule.setdefault(rule_of(c, rules), []).append(state == "accepted")
        m["accepted_rules"] = {r for r, accepted in by_rule.items() if r is not None and all(accepted)}
    machines.sort(key=lambda m: (-m["counted"], m["doc"]["dns_host_name"].lower(),
                                 m["doc"]["computer_name"].lower(), m["doc"]["dns_host_name"]))

    areas = sorted({c["area"] for m in machines for c, _, _ in m["listed"]})
    header = [c[0] for c in MACHINE_COLUMNS] + areas
    got = table(wb, "Machines")
    if [read_cell(c) for c in got[0]] != header:
        problem(f"Machines header {[read_cell(c) for c in got[0]]}, expected {header}")
    for i, cells in enumerate(got[1:], start=2):
        for name, how in TYPED_MACHINE_COLUMNS.items():
            col = header.index(name)
            if col < len(cells) and cells[col].value is not None and cells[col].data_type != how:
                problem(f"Machines row {i} column {col + 1}: type {cells[col].data_type}, expected {how}")
    want, red_of = [], []
    for m in machines:
        d = m["doc"]
        summary = {}
        for pair in d["summary"]:
            summary.setdefault(pair["label"], pair["value"])
        fig = figures(d)
        facts = d.get("facts") or {}
        products = facts.get("antivirus")
        row, reds = [], []
        for _, how, red_rules in MACHINE_COLUMNS:
            kind, _, arg = how.partition(":")
            value = {"host": lambda: d["dns_host_name"],
                     "time": lambda: shown_time(d["scan_started"]),
                     "earlier": lambda: m["earlier"],
                     "text": lambda: summary.get(arg),
                     "fact": lambda: (d.get("facts") or {}).get(arg),
                     "elevated": lambda: "Yes" if d["elevated"] else "No",
                     "concerns": lambda: m["counted"],
                     "accepted": lambda: m["accepted"],
                     "changes": lambda: None if m["changes"] is None else len(m["changes"]),
                     "days": lambda: Approx(m["days"], slack),
                     "flag": lambda: m["flag"],
                     "boot": lambda: None if facts.get("boot_time") is None else
                     when(facts["boot_time"]).replace(tzinfo=None),
                     "joined": lambda: {True: "Yes", False: "No"}.get(facts.get("part_of_domain")),
                     "ips": lambda: None if facts.get("ip_addresses") is None else ", ".join(facts["ip_addresses"]),
                     "antivirus": lambda: None if products is None else
                     ", ".join(p["name"] or "(no name)" for p in products) or "none listed",
                     "antivirus_state": lambda: ", ".join(
                         "Healthy" if p["healthy"] else "ALERT: Check Status" +
                         ("" if p["product_state"] is None else f" (productState 0x{p['product_state']:X})")
                         for p in products or []) or None,
                     "check": lambda: headline_check(d, arg)}.get(kind, lambda: fig.get(kind))()
            row.append(value)
            raised = any(r in m["rules"] for r in red_rules)
            reds.append(raised or (kind == "text" and summary_alarm(value)) or (kind == "concerns" and value > 0) or
                        (kind == "days" and m["days"] > stale_after) or (kind == "flag" and value is not None) or
                        (kind == "check" and value is not None and value.startswith("ALERT: ")))
        row += [sum(1 for c, state, _ in m["listed"] if c["area"] == a and state == "count") for a in areas]
        reds += [False] * len(areas)
        want.append(row)
        red_of.append(reds)
    check_rows("Machines", got[1:], want, lambda col, v, row: red_of[row][col])

    got = table(wb, "Rules")
    counted = {}
    for m in machines:
        for r in m["rules"]:
            first = next((c for c in m["doc"]["concerns"] if rule_of(c, rules) == r), None)
            entry = counted.setdefault(r, [rules[r][0] if r in rules else first["area"],
                                           rules[r][1] if r in rules else first["text"], 0, 0])
            entry[2] += 1
            entry[3] += 1 if r in m["accepted_rules"] else 0
    off = set(r for r, v in (policy or {}).get("rules", {}).items() if v == "off")
    want = [[r, area, text, n, n / len(machines), accepted, "off" if r in off else None]
            for r, (area, text, n, accepted) in sorted(counted.items(), key=lambda kv: (-kv[1][2], kv[0]))]
    if [read_cell(c) for c in got[0]] != ["Rule", "Area", "Text", "Computers", "Share", "Accepted", "Off"]:
        problem(f"Rules header {[read_cell(c) for c in got[0]]}")
    check_rows("Rules", got[1:], want, lambda col, v, row: False)

    got = table(wb, "Changes")
    if [read_cell(c) for c in got[0]] != ["Computer", "Sheet", "Change", "Item", "Before", "After",
                                          "Baseline Scan Time", "Scan Time"]:
        problem(f"Changes header {[read_cell(c) for c in got[0]]}")
    want = [[m["doc"]["dns_host_name"], c["sheet"], c["change"], item_text(c), c["before"], c["after"],
             shown_time(m["base"]["scan_started"]), shown_time(m["doc"]["scan_started"])]
            for m in machines if m["changes"] for c in m["changes"]]
    check_rows("Changes", got[1:], want, lambda col, v, row: 1 <= col <= 5 and sheet_alarm(v))

    not_reporting = []
    seen = set()
    for name in expected_names(option(argv, "--expect")):
        if name.lower() not in seen and not any(names_machine(name, m) for m in machines):
            not_reporting.append([name, "no usable scan result", None, None])
        seen.add(name.lower())
    for m in machines:
        if m["days"] > stale_after:
            not_reporting.append([m["doc"]["dns_host_name"], "days old", shown_time(m["doc"]["scan_started"]),
                                  Approx(m["days"], slack)])
    got = table(wb, "Not Reporting")
    if [read_cell(c) for c in got[0]] != ["Computer", "Reason", "Scan Time", "Days Since Scan"]:
        problem(f"Not Reporting header {[read_cell(c) for c in got[0]]}")
    if len(got) - 1 != len(not_reporting):
        problem(f"Not Reporting: {len(got) - 1} rows, expected {len(not_reporting)}")
    for i, (cells, want_row) in enumerate(zip(got[1:], not_reporting), start=2):
        seen_row = [read_cell(c) for c in cells] + [None] * 4
        if seen_row[0] != want_row[0] or want_row[1] not in (seen_row[1] or "") or \
                not all(same(a, b) for a, b in zip(seen_row[2:4], want_row[2:4])):
            problem(f"Not Reporting row {i}: {seen_row[:4]}, expected {want_row}")

    got = table(wb, "Concerns")
    if [read_cell(c) for c in got[0]] != ["Computer", "Scan Time", "Area", "Concern", "Accepted"]:
        problem(f"Concerns header {[read_cell(c) for c in got[0]]}")
    want = [[m["doc"]["dns_host_name"], shown_time(m["doc"]["scan_started"]), c["area"], c["text"], note]
            for m in machines for c, _, note in m["listed"]]
    check_rows("Concerns", got[1:], want, lambda col, v, row: 2 <= col <= 3 and sheet_alarm(v))

    for sheet in GATHERED:
        columns = []
        for m in machines:
            for c in columns_of(m["doc"]["sheets"].get(sheet, [])):
                if c not in columns:
                    columns.append(c)
        got = table(wb, sheet)
        if [read_cell(c) for c in got[0]] != ["Computer"] + columns:
            problem(f"{sheet} header {[read_cell(c) for c in got[0]]}, expected {['Computer'] + columns}")
        want = [[m["doc"]["dns_host_name"]] + [r.get(c) for c in columns]
                for m in machines for r in m["doc"]["sheets"].get(sheet, [])]
        check_rows(sheet, got[1:], want,
                   lambda col, v, row: col > 0 and sheet_alarm(v if isinstance(v, str) else str(float(v))))

    computers = {}
    for m in machines:
        for r in {(r["Name"], r["Version"], r["Publisher"]) for r in m["doc"]["sheets"].get("Software", [])}:
            computers[r] = computers.get(r, 0) + 1
    got = table(wb, "Software Titles")
    if [read_cell(c) for c in got[0]] != ["Name", "Version", "Publisher", "Computers", "Share"]:
        problem(f"Software Titles header {[read_cell(c) for c in got[0]]}")
    want = [list(t) + [n, n / len(machines)] for t, n in sorted(computers.items(), key=lambda e: (-e[1], e[0]))]
    check_rows("Software Titles", got[1:], want, lambda col, v, row: False)

    got = table(wb, "Skipped")
    listed = {read_cell(r[0]): read_cell(r[1]) for r in got[1:]}
    if sorted(listed) != sorted(skipped) or [read_cell(r[0]) for r in got[1:]] != sorted(listed):
        problem(f"Skipped lists {[read_cell(r[0]) for r in got[1:]]}, expected {sorted(skipped)}")
    for name, why in skipped.items():
        reason = listed.get(name) or ""
        if why not in reason:
            problem(f"Skipped: {name}: reason {reason!r} does not say {why!r}")

    if stdout is not None:
        def count(n, word):
            return f"{n} {word}{'' if n == 1 else 's'}"
        # A flagged computer's line goes on with the flag; a computer not reporting's with why.
        lines = [f"{m['doc']['dns_host_name']}: {count(m['counted'], 'concern')}, "
                 + (f"{m['accepted']} accepted, " if m["accepted"] else "") +
                 f"{'no earlier scan' if m['changes'] is None else count(len(m['changes']), 'change')}"
                 + (f"; FLAG: {m['doc']['computer_name']}: " if m["flag"] else "")
                 for m in machines]
        lines += [f"NOT REPORTING: {row[0]}: " for row in not_reporting]
        got_lines = [l[:len(w)] if w.endswith(": ") else l for l, w in zip(stdout[:-1], lines)]
        if len(stdout) - 1 != len(lines) or got_lines != lines:
            problem(f"standard output {stdout[:-1]}, expected {lines}")
        if not stdout or not stdout[-1].startswith("REPORT: ") or \
                os.path.basename(stdout[-1].replace("\\", "/")) != os.path.basename(book):
            problem(f"last line {stdout[-1:]!r} does not name the workbook")
        want_exit = 1 if any(m["counted"] or m["flag"] for m in machines) or not_reporting else 0
        if exit_code != want_exit:
            problem(f"exit code {exit_code}, expected {want_exit}")

    for p in problems[:40]:
        print(p)
    print(f"{len(machines)} machines, {len(skipped)} skipped files: "
          f"{'ok' if not problems else str(len(problems)) + ' problems'}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
