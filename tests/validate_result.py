#!/usr/bin/env python3
"""Validates scan result JSON files against the published schema, independently
of the program: python3-jsonschema, not the writer's own library.

usage: validate_result.py FILE...   (exit 0 when every file is valid)
"""
import json
import os
import sys

from jsonschema import Draft202012Validator

SCHEMA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "schema", "kolvari-result.schema.json")


def main(paths):
    with open(SCHEMA, encoding="utf-8") as f:
        schema = json.load(f)
    Draft202012Validator.check_schema(schema)
    validator = Draft202012Validator(schema)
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
