#!/usr/bin/env python3
"""Checks a fleet database against the scan result files it was made from,
independently of the program: the results are read with Python's json module,
the database with Python's sqlite3 module.

usage: check_fleet_db.py FOLDER DATABASE [--layout-covers] [--policy FILE [--now TIME]]

FOLDER holds the result files. Prints one line per problem and exits 1 when
there is one; else prints, as JSON, what the README's fleet database queries
answer ({"query name": [[column, ...], ...]}) and exits 0.

The rules, as a technician would state them:
- the database holds every table and index of schema/kolvari-fleet-db.sql
  with the columns it publishes, first and in its order; PRAGMA user_version
  and meta.db_schema_version are the version that file states;
- machines has one row per computer, of a result file in the folder whose
  DNS host name it is, and no other result in the folder of that computer
  started later unless the skipped table names it; its scan time is the
  result's start in UTC with the offset beside it; its facts are the
  result's (none for a version-1 result): the machine GUID, the BitLocker
  state and why it is unknown, the domain or workgroup and whether it is a
  domain, the IP addresses and antivirus products joined with ", " (no
  products listed: "none listed"), each product's state as the Security sheet
  words it ("Healthy", else "ALERT: Check Status" and its productState in
  hex), the boot time in UTC; a machine whose GUID another row has too is
  flagged as such;
- each data table (the data sheet's name in lower case, words joined by "_")
  holds, per computer, exactly the rows of that sheet in its result, in order
  (a version-1 sheet whose one row is {"Status": "No recent event logged."}
  has none, and so has a sheet that only the unattended scan writes, when
  the result does not have it); each column of a row holds the row's value of the column whose
  name, in lower case with every run of other characters than letters and
  digits made one "_", it is; a time column (Hardware Errors' Time, Crash
  Dumps' Crash Date) holds the time in UTC as ISO 8601, however the result
  writes it;
- concerns holds each computer's concerns in order, each with how an
  acceptance stands to it (its reason, "expired DAY: reason", or NULL), and
  machines counts those that count and those accepted: without --policy as
  the result says, with it as tests/check_fleet.py judges them by that policy
  on --now's UTC date (ISO 8601 with offset; default: today), a rule it turns
  off or a concern no longer past a threshold it moves not listed, one the
  result's facts are now past listed after the result's;
- with --layout-covers, no data table has a column beyond the published ones
  (for results the program itself wrote);
- every query of the README's fleet database section runs, and answers what
  the result files say: the computers with AnyDesk in a Startup row's name or
  path; the computers with a crash dump in the seven days before the roll-up;
  the programs on fewer than 1% of the computers; the versions of
  TeamViewer in the Software rows, with how many computers have each.
"""
import datetime
import glob
import json
import os
import re
import sqlite3
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_fleet import catalogue, judge, when  # noqa: E402  the one independent judging of a policy

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..")
SCHEMA = os.path.join(ROOT, "schema", "kolvari-fleet-db.sql")
README = os.path.join(ROOT, "README.md")
PLACEHOLDER = [{"Status": "No recent event logged."}]
TIME_COLUMNS = {("Hardware Errors", "Time"), ("Crash Dumps", "Crash Date")}

problems = []


def problem(text):
    problems.append(text)


def sql_name(name):
    words = re.findall(r"[A-Za-z0-9]+", name)
    out = "_".join(w.lower() for w in words) or "column"
    return "c_" + out if out[0].isdigit() else out


def parse_time(text, scan_offset):
    """A result's time as an aware datetime, or None when it is no time."""
    try:
        if len(text) > 19 and text[10] == "T":
            return datetime.datetime.fromisoformat(text)
        zone = datetime.timezone(datetime.timedelta(minutes=scan_offset))
        if len(text) == 14 and text.isdigit():
            return datetime.datetime.strptime(text, "%Y%m%d%H%M%S").replace(tzinfo=zone)
        return datetime.datetime.strptime(text, "%Y-%m-%d %H:%M").replace(tzinfo=zone)
    except ValueError:
        return None


def utc_text(t):
    u = t.astimezone(datetime.timezone.utc)
    return u.strftime("%Y-%m-%dT%H:%M:%S.") + "%03d+00:00" % (u.microsecond // 1000)


def offset_of(text):
    return int(datetime.datetime.fromisoformat(text).utcoffset().total_seconds() // 60)


def machine_facts(doc):
    """The machines columns a result's facts give, by column; None where it has none."""
    f = doc.get("facts") or {}
    products = f.get("antivirus")
    state = None
    if products:
        state = ", ".join("Healthy" if p["healthy"] else "ALERT: Check Status" +
                          ("" if p["product_state"] is None else " (productState 0x%X)" % p["product_state"])
                          for p in products)
    boot = f.get("boot_time")
    return {
        "machine_guid": f.get("machine_id"),
        "bitlocker_state": f.get("bitlocker_state"),
        "bitlocker_state_reason": f.get("bitlocker_state_reason"),
        "domain": f.get("domain"),
        "domain_joined": None if f.get("part_of_domain") is None else int(f["part_of_domain"]),
        "ip_addresses": None if f.get("ip_addresses") is None else ", ".join(f["ip_addresses"]),
        "antivirus": None if products is None else
        ", ".join(p["name"] if p["name"] is not None else "(no name)" for p in products) or "none listed",
        "antivirus_state": state,
        "last_boot": None if boot is None else utc_text(datetime.datetime.fromisoformat(boot)),
    }


def readme_queries():
    """The README's queries, by the name in the comment above each."""
    text = open(README, encoding="utf-8").read()
    found = re.findall(r"<!-- fleet db query: ([\w-]+) -->\s*```sql\n(.*?)```", text, re.S)
    if len(found) < 6:
        problem("the README holds %d fleet database queries, not 6" % len(found))
    return dict(found)


def check_layout(db, covers):
    published = sqlite3.connect(":memory:")
    script = open(SCHEMA, encoding="utf-8").read()
    published.executescript(script)
    version = re.search(r"database schema version (\d+)", script)
    if not version:
        problem("the schema file states no version")
    else:
        if db.execute("PRAGMA user_version").fetchone()[0] != int(version.group(1)):
            problem("PRAGMA user_version is not the schema file's version")
        if db.execute("SELECT db_schema_version FROM meta").fetchall() != [(int(version.group(1)),)]:
            problem("meta does not hold one row with the schema file's version")
    for (table,) in published.execute("SELECT name FROM sqlite_master WHERE type = 'table'"):
        want = published.execute('PRAGMA table_info("%s")' % table).fetchall()
        have = db.execute('PRAGMA table_info("%s")' % table).fetchall()
        if have[: len(want)] != want:
            problem("table %s: columns %s, not as published %s" % (table, have[: len(want)], want))
        if covers and len(have) > len(want):
            problem("table %s: columns beyond the published ones: %s" % (table, [c[1] for c in have[len(want):]]))
    for name, sql in published.execute("SELECT name, sql FROM sqlite_master WHERE type = 'index'"):
        got = db.execute("SELECT sql FROM sqlite_master WHERE type = 'index' AND name = ?", (name,)).fetchall()
        if got != [(sql,)]:
            problem("index %s: %s, not as published" % (name, got))


def main(argv):
    folder, path = argv[1], argv[2]
    covers = "--layout-covers" in argv[3:]
    policy = None
    if "--policy" in argv:
        with open(argv[argv.index("--policy") + 1], encoding="utf-8-sig") as fh:
            policy = json.load(fh)
    now = when(argv[argv.index("--now") + 1]) if "--now" in argv else datetime.datetime.now(datetime.timezone.utc)
    today = now.astimezone(datetime.timezone.utc).date().isoformat()
    rules = catalogue()
    db = sqlite3.connect("file:%s?mode=ro" % path, uri=True)
    check_layout(db, covers)

    results = {}
    for f in sorted(glob.glob(os.path.join(folder, "*.json"))):
        try:
            with open(f, encoding="utf-8") as fh:
                doc = json.load(fh)
            results[os.path.basename(f)] = doc if isinstance(doc, dict) and "dns_host_name" in doc else None
        except (ValueError, UnicodeDecodeError):
            results[os.path.basename(f)] = None
    skipped = {row[0] for row in db.execute("SELECT file FROM skipped")}

    machines = db.execute(
        "SELECT id, computer, file, scan_time, utc_offset_minutes, elevated, concerns, accepted FROM machines ORDER BY id"
    ).fetchall()
    guids = [g for (g,) in db.execute("SELECT machine_guid FROM machines") if g is not None]
    used = {}
    for mid, computer, file, scan_time, offset, elevated, concerns, accepted in machines:
        doc = results.get(file)
        if doc is None:
            problem("machine %s: %s is no result in the folder" % (computer, file))
            continue
        states, raised = judge({"doc": doc}, rules, policy, today)
        listed = [(c, state, note) for c, (state, note) in zip(doc["concerns"], states) if state in ("count", "accepted")]
        listed += [(c, c["state"][0], c["state"][1]) for c in raised]
        used[mid] = (computer, doc, listed)
        want = machine_facts(doc)
        cur = db.execute("SELECT %s, flag FROM machines WHERE id = ?" % ", ".join(want), (mid,))
        got = dict(zip(list(want) + ["flag"], cur.fetchone()))
        for column, value in want.items():
            if got[column] != value:
                problem("machine %s: %s %r, its result says %r" % (computer, column, got[column], value))
        if guids.count(want["machine_guid"]) > 1 and "one machine id on two computers" not in (got["flag"] or ""):
            problem("machine %s: its machine GUID is on another row, and its flag %r does not say so" %
                    (computer, got["flag"]))
        if doc["dns_host_name"] != computer:
            problem("machine %s: its file is of %s" % (computer, doc["dns_host_name"]))
        started = datetime.datetime.fromisoformat(doc["scan_started"])
        if scan_time != utc_text(started) or offset != offset_of(doc["scan_started"]):
            problem("machine %s: scan time %s %s, not %s" % (computer, scan_time, offset, doc["scan_started"]))
        counts = [sum(1 for _, state, _ in listed if state == s) for s in ("count", "accepted")]
        if elevated != int(doc["elevated"]) or [concerns, accepted] != counts:
            problem("machine %s: elevated %s, concerns and accepted %s differ from its result's %s" %
                    (computer, elevated, [concerns, accepted], counts))
        for name, other in results.items():
            if other is None or name == file or other["dns_host_name"].lower() != computer.lower():
                continue
            if datetime.datetime.fromisoformat(other["scan_started"]) > started and name not in skipped:
                problem("machine %s: %s started later and is not skipped" % (computer, name))
    hosts = {c.lower() for _, c, *_ in machines}
    for name, doc in results.items():
        if doc is not None and doc["dns_host_name"].lower() not in hosts and name not in skipped:
            problem("%s: its computer is neither in machines nor is the file skipped" % name)

    for mid, (computer, doc, listed) in used.items():
        want = [(c.get("area"), c.get("rule"), c.get("text"), note) for c, _, note in listed]
        have = db.execute("SELECT area, rule, concern, accepted FROM concerns WHERE machine_id = ? ORDER BY rowid",
                          (mid,)).fetchall()
        if have != want:
            problem("concerns of %s: %s, not %s" % (computer, have, want))

    for sheet in ["Security", "Startup", "Programs", "Drivers", "Processes", "Services", "Extensions",
                  "Hardware Errors", "Crash Dumps", "Checks", "Software", "Autostart"]:
        table = sql_name(sheet)
        columns = [c[1] for c in db.execute('PRAGMA table_info("%s")' % table)]
        for mid, (computer, doc, _) in used.items():
            rows = doc["sheets"].get(sheet, [])  # Checks, Software, Autostart: only of a scan that wrote them
            if doc["schema_version"] == 1 and rows == PLACEHOLDER:
                rows = []
            cur = db.execute('SELECT * FROM "%s" WHERE machine_id = ? ORDER BY rowid' % table, (mid,))
            have = [dict(zip(columns, r)) for r in cur.fetchall()]
            if len(have) != len(rows):
                problem("%s of %s: %d rows, the result has %d" % (table, computer, len(have), len(rows)))
                continue
            offset = offset_of(doc["scan_started"])
            for n, (row, got) in enumerate(zip(rows, have)):
                if got["computer"] != computer:
                    problem("%s of %s row %d: computer %s" % (table, computer, n, got["computer"]))
                names = [sql_name(k) for k in row]
                for key, value in row.items():
                    column = sql_name(key)
                    if names.count(column) > 1:
                        continue  # two columns of one name: which is which is not this reader's to say
                    if column not in got:
                        problem("%s of %s: no column for %r" % (table, computer, key))
                        continue
                    if (sheet, key) in TIME_COLUMNS and isinstance(value, str):
                        t = parse_time(value, offset)
                        value = utc_text(t) if t else value
                    if got[column] != value:
                        problem("%s of %s row %d %s: %r, the result has %r" % (table, computer, n, key, got[column], value))

    answers = {}
    queries = readme_queries()
    # The search by a part of a name reads the trigram index and the programs' index, not every row.
    if "program-name-search" in queries:
        plan = " | ".join(r[-1] for r in db.execute("EXPLAIN QUERY PLAN " + queries["program-name-search"]))
        if "SCAN programs" in plan or "USING INDEX" not in plan:
            problem("README query program-name-search reads every row: %s" % plan)
    for name, sql in queries.items():
        try:
            answers[name] = [list(r) for r in db.execute(sql).fetchall()]
        except sqlite3.Error as e:
            problem("README query %s: %s" % (name, e))

    # What the result files say to the same questions.
    count = len(used)
    anydesk, crashes, programs, restarts, teamviewer, notepad, exposed = set(), set(), {}, [], {}, set(), set()
    rolled_up = datetime.datetime.fromisoformat(db.execute("SELECT rolled_up FROM meta").fetchone()[0])
    for _, (computer, doc, _) in used.items():
        offset = offset_of(doc["scan_started"])
        for row in doc["sheets"]["Startup"]:
            if any("anydesk" in str(row.get(k) or "").lower() for k in ("Name", "Path")):
                anydesk.add(computer)
        for row in doc["sheets"]["Crash Dumps"]:
            t = parse_time(row.get("Crash Date") or "", offset)
            if t and rolled_up - datetime.timedelta(days=7) < t:
                crashes.add(computer)
        for name in {row.get("Program Name") for row in doc["sheets"]["Programs"]} - {None}:
            programs[name] = programs.get(name, 0) + 1
            if "notepad" in name.lower():
                notepad.add(computer)
        for row in doc["sheets"].get("Checks", []):
            if row.get("Check") == "Pending restart" and str(row.get("Status") or "").startswith("ALERT: "):
                restarts.append((computer, row["Status"]))
        for title in {(r["Name"], r["Version"]) for r in doc["sheets"].get("Software", [])
                      if r["Name"].lower().startswith("teamviewer")}:
            teamviewer[title] = teamviewer.get(title, 0) + 1
        for row in doc["sheets"].get("Autostart", []):
            if row.get("Signature") == "Unsigned" and row.get("User-Writable") == "Yes":
                exposed.add(computer)
    rare = sorted((n, c) for n, c in programs.items() if c * 100 < count)
    expected = {
        "anydesk-startup": sorted(anydesk),
        "crash-dump-this-week": sorted(crashes),
        "rare-programs": rare,
        "program-name-search": sorted(notepad),
        "restart-pending": sorted(restarts),
        "software-versions": sorted((n, v, c) for (n, v), c in teamviewer.items()),
        "unsigned-writable-autostart": sorted(exposed),
    }
    got = {
        "anydesk-startup": sorted(r[0] for r in answers.get("anydesk-startup", [])),
        "crash-dump-this-week": sorted(r[0] for r in answers.get("crash-dump-this-week", [])),
        "rare-programs": sorted((r[0], r[1]) for r in answers.get("rare-programs", [])),
        "program-name-search": sorted(r[0] for r in answers.get("program-name-search", [])),
        "restart-pending": sorted((r[0], r[1]) for r in answers.get("restart-pending", [])),
        "software-versions": sorted((r[0], r[1], r[2]) for r in answers.get("software-versions", [])),
        "unsigned-writable-autostart": sorted(r[0] for r in answers.get("unsigned-writable-autostart", [])),
    }
    for name in expected:
        if got[name] != expected[name]:
            problem("README query %s answers %s; the results say %s" % (name, got[name], expected[name]))

    if problems:
        print("\n".join(problems))
        return 1
    print(json.dumps(answers))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
