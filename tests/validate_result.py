#!/usr/bin/env python3
"""Validates scan result JSON files, and the change lists of --compare --format
json, against the published schemas, independently of the program:
python3-jsonschema, not the writer's own library.

usage: validate_result.py [--changes] FILE...   (exit 0 when every file is valid)
  --changes  the files are change lists (schema/kolvari-changes.schema.json)
"""
import json
import os
import sys

from jsonschema import Draft202012Validator, RefResolver

SCHEMAS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "schema")
RESULT = "kolvari-result.schema.json"
CHANGES = "kolvari-changes.schema.json"


def load(name):
    with open(os.path.join(SCHEMAS, name), encoding="utf-8") as f:
        schema = json.load(f)
    Draft202012Validator.check_schema(schema)
    return schema


def validator_of(which=RESULT):
    """A validator of results (or of change lists); the result's change entries
    are those of the change list, one schema refers to the other by file name."""
    store = {name: load(name) for name in (RESULT, CHANGES)}
    return Draft202012Validator(store[which], resolver=RefResolver.from_schema(store[which], store=store))


def main(args):
    which = CHANGES if args[:1] == ["--changes"] else RESULT
    paths = args[1:] if which == CHANGES else args
    validator = validator_of(which)
    bad = 0
    for path in paths:
        with open(path, "rb") as f:
            raw = f.read()
        try:
            doc = json.loads(raw.decode("utf-8"))  # strict: invalid UTF-8 is an error here
        except (UnicodeDecodeError, json.JSONDecodeError) as e:
            print(f"{path}: not UTF-8 JSON: {e}")
            bad += 1
            continue
        errors = sorted(validator.iter_errors(doc), key=lambda e: list(e.path))
        for e in errors[:10]:
            print(f"{path}: {'/'.join(map(str, e.path)) or '(top)'}: {e.message}")
        bad += bool(errors)
    return 1 if bad or not paths else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
