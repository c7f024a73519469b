"""Checks event files (Kolvari_Events_*.ndjson) with readers of its own: every
line is UTF-8 JSON of at most 1 MB with its newline and fits
schema/kolvari-events.schema.json (python3-jsonschema, with its format checks:
ipv4, ipv6); every field has one JSON type across every line of every file
given; each file starts with its one scan event and numbers its events
uniquely. With --result EVENTS=RESULT.json the events of that scan rebuild the
result: its host, facts and concerns, and each sheet's rows from the row events
by the schema's x-kolvari-datasets; with --changes EVENTS=CHANGES.json its
change events are the change list that --compare --format json wrote.

Usage: check_events.py EVENTS.ndjson... [--result EVENTS=RESULT.json]... [--changes EVENTS=CHANGES.json]...
Prints one line per problem; exits 1 when there is any."""
import json
import os
import sys

import jsonschema

LINE_MAX = 1 << 20
here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "..", "schema", "kolvari-events.schema.json"), encoding="utf-8") as f:
    SCHEMA = json.load(f)
DATASETS = SCHEMA["x-kolvari-datasets"]
validator = jsonschema.Draft202012Validator(SCHEMA, format_checker=jsonschema.FormatChecker())
problems = []


def problem(text):
    problems.append(text)
    print(text)


def no_duplicates(pairs):
    keys = [k for k, _ in pairs]
    if len(keys) != len(set(keys)):
        raise ValueError("a member given twice")
    return dict(pairs)


def refuse_constant(name):
    raise ValueError("not JSON: " + name)


def json_type(v):
    if isinstance(v, bool):
        return "boolean"
    if isinstance(v, (int, float)):
        return "number"
    if isinstance(v, str):
        return "string"
    if isinstance(v, list):
        return "array"
    if isinstance(v, dict):
        return "object"
    return "null"


def walk(value, path, types):
    types.setdefault(path, set()).add(json_type(value))
    if isinstance(value, dict):
        for k, v in value.items():
            walk(v, path + "." + k if path else k, types)
    elif isinstance(value, list):
        for v in value:
            walk(v, path + "[]", types)


def get(event, path):
    for part in path.split("."):
        if not isinstance(event, dict) or part not in event:
            return None
        event = event[part]
    return event


def read_events(path, types):
    with open(path, "rb") as f:
        data = f.read()
    try:
        data.decode("utf-8")
    except UnicodeDecodeError as e:
        problem(f"{path}: not UTF-8 ({e})")
        return []
    if data and not data.endswith(b"\n"):
        problem(f"{path}: the last line has no newline")
    events = []
    for n, line in enumerate(data.split(b"\n")[:-1], 1):
        if len(line) + 1 > LINE_MAX:
            problem(f"{path}:{n}: {len(line) + 1} bytes, over {LINE_MAX}")
        try:
            event = json.loads(line.decode("utf-8"), object_pairs_hook=no_duplicates, parse_constant=refuse_constant)
        except ValueError as e:
            problem(f"{path}:{n}: not one JSON object ({e})")
            continue
        for error in validator.iter_errors(event):
            problem(f"{path}:{n}: {'/'.join(str(p) for p in error.absolute_path)}: {error.message}")
        walk(event, "", types)
        events.append(event)
    if not events or get(events[0], "event.dataset") != "kolvari.scan":
        problem(f"{path}: the first event is not the scan's")
    if sum(1 for e in events if get(e, "event.dataset") == "kolvari.scan") != 1:
        problem(f"{path}: not exactly one scan event")
    ids = [get(e, "event.id") for e in events]
    if len(ids) != len(set(ids)):
        problem(f"{path}: event ids are not unique")
    scan = events[0] if events else {}
    concerns = [e for e in events if get(e, "event.dataset") == "kolvari.concern"]
    if get(scan, "kolvari.counts.concerns") != len(concerns):
        problem(f"{path}: the scan counts {get(scan, 'kolvari.counts.concerns')} concerns, the file has {len(concerns)}")
    for ds, info in DATASETS.items():
        rows = sum(1 for e in events if get(e, "event.dataset") == ds)
        counted = get(scan, "kolvari.counts.rows." + ds[len("kolvari."):])
        if counted != rows and not (counted is None and rows == 0):
            problem(f"{path}: the scan counts {counted} rows of {info['sheet']}, the file has {rows}")
    for e in events:
        if get(e, "host.id") != get(scan, "host.id"):
            problem(f"{path}: {get(e, 'event.id')}: another host.id than its scan's")
        if get(e, "@timestamp") != get(scan, "@timestamp") or get(e, "host") is None:
            problem(f"{path}: {get(e, 'event.id')}: not stamped with its scan's start")
    return events


def without_nulls(v):
    if isinstance(v, dict):
        return {k: without_nulls(x) for k, x in v.items() if x is not None}
    if isinstance(v, list):
        return [without_nulls(x) for x in v]
    return v


def rebuilt_row(event, columns):
    row = {}
    for column, how in columns.items():
        value = get(event, how["field"])
        if value is None:
            value = get(event, how["field"] + "_text")
        if value is not None:
            row[column] = value
    return row


def change_tuple(sheet, action, item, field, before, after):
    return (sheet, action, item, field or None, before, after)


def check_result(path, events, result_path):
    with open(result_path, encoding="utf-8") as f:
        result = json.load(f)
    scan = events[0]
    expect = [
        ("@timestamp", result["scan_started"]),
        ("event.end", result["scan_finished"]),
        ("host.name", result["dns_host_name"] or result["computer_name"]),
        ("host.hostname", result["computer_name"]),
        ("host.id", result["facts"].get("machine_id")),
        ("kolvari.elevated", result["elevated"]),
        ("kolvari.program.version", result["program"]["version"]),
        ("kolvari.facts", without_nulls(result["facts"])),
    ]
    for field, want in expect:
        if get(scan, field) != want:
            problem(f"{path}: {field} is {get(scan, field)!r}, the result has {want!r}")
    concerns = [(get(e, "kolvari.concern.area"), get(e, "rule.id"), get(e, "message"))
                for e in events if get(e, "event.dataset") == "kolvari.concern"]
    if concerns != [(c["area"], c["rule"], c["text"]) for c in result["concerns"]]:
        problem(f"{path}: the concern events are not the result's concerns")
    # How the scan's policy stands to each: accepted, or an acceptance that ran out.
    standings = [(get(e, "kolvari.concern.accepted"), get(e, "kolvari.concern.acceptance"))
                 for e in events if get(e, "event.dataset") == "kolvari.concern"]
    for c, (accepted, acceptance) in zip(result["concerns"], standings):
        own = c.get("accepted") or c.get("acceptance_expired")
        want = None if own is None else dict(without_nulls(own), expired="acceptance_expired" in c)
        if accepted != ("accepted" in c) or acceptance != want:
            problem(f"{path}: the concern event of {c['text']!r} says accepted {accepted!r}, {acceptance!r}; "
                    f"the result says {own!r}")
    for ds, info in DATASETS.items():
        rows = [rebuilt_row(e, info["columns"]) for e in events if get(e, "event.dataset") == ds]
        want = [{k: v for k, v in r.items() if v is not None} for r in result["sheets"].get(info["sheet"], [])]
        if rows != want:
            problem(f"{path}: {info['sheet']}: the rows rebuilt from its events differ from the result's "
                    f"({len(rows)} against {len(want)}; first difference "
                    f"{next(((a, b) for a, b in zip(rows, want) if a != b), None)})")
    listed = result.get("changes", {}).get("list")
    if listed is not None:
        mine = [change_tuple(get(e, "kolvari.change.sheet"), get(e, "event.action"), get(e, "kolvari.change.item"),
                             get(e, "kolvari.change.field"), get(e, "kolvari.change.before"), get(e, "kolvari.change.after"))
                for e in events if get(e, "event.dataset") == "kolvari.change"]
        if mine != [change_tuple(c["sheet"], c["change"], c["item"], c["field"], c["before"], c["after"]) for c in listed]:
            problem(f"{path}: the change events are not the result's changes")


def check_changes(path, events, changes_path):
    with open(changes_path, encoding="utf-8") as f:
        listed = json.load(f)["changes"]
    mine = [change_tuple(get(e, "kolvari.change.sheet"), get(e, "event.action"), get(e, "kolvari.change.item"),
                         get(e, "kolvari.change.field"), get(e, "kolvari.change.before"), get(e, "kolvari.change.after"))
            for e in events if get(e, "event.dataset") == "kolvari.change"]
    want = [change_tuple(c["sheet"], c["change"], c["item"], c["field"], c["before"], c["after"]) for c in listed]
    if not want:
        problem(f"{changes_path}: no change to compare with")
    if mine != want:
        problem(f"{path}: its {len(mine)} change events are not the {len(want)} changes of {changes_path}")


def main(argv):
    files, results, changes = [], [], []
    it = iter(argv)
    for a in it:
        if a in ("--result", "--changes"):
            events, _, other = next(it).partition("=")
            (results if a == "--result" else changes).append((events, other))
        else:
            files.append(a)
    types = {}
    read = {f: read_events(f, types) for f in files}
    for path, kinds in sorted(types.items()):
        if len(kinds) != 1:
            problem(f"field {path} has more than one type: {sorted(kinds)}")
    for events, other in results:
        check_result(events, read[events], other)
    for events, other in changes:
        check_changes(events, read[events], other)
    if not files:
        problem("no event file given")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
