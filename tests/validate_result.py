#!/usr/bin/env python3
"""Validates scan result JSON files against the published schema of their
version, independently of the program: python3-jsonschema, not the writer's
own library. Version 1 results are checked against kolvari-result-v1.schema.json.

usage: validate_result.py FILE...   (exit 0 when every file is valid)
"""
import json
import os
import sys

from jsonschema import Draft202012Validator

SCHEMAS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "schema")


def validators():
    """Validators by schema version: the current schema and the earlier ones."""
    out = {}
    for name in ("kolvari-result.schema.json", "kolvari-result-v1.schema.json"):
        with open(os.path.join(SCHEMAS, name), encoding="utf-8") as f:
            schema = json.load(f)
        Draft202012Validator.check_schema(schema)
        out[schema["properties"]["schema_version"]["const"]] = Draft202012Validator(schema)
    return out


def validator_for(doc, by_version):
    """The validator of the document's own version; the current one for anything else."""
    version = doc.get("schema_version") if isinstance(doc, dict) else None
    return by_version.get(version if type(version) is int else None, by_version[max(by_version)])


def main(paths):
    by_version = validators()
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
        errors = sorted(validator_for(doc, by_version).iter_errors(doc), key=lambda e: list(e.path))
        for e in errors[:10]:
            print(f"{path}: {'/'.join(map(str, e.path)) or '(top)'}: {e.message}")
        bad += bool(errors)
    return 1 if bad or not paths else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
