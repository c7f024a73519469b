#!/usr/bin/env python3
"""Validates scan result JSON files against the published schema of their
version, and the change lists of --compare --format json against theirs,
independently of the program: python3-jsonschema, not the writer's own
library. Version 1 results are checked against kolvari-result-v1.schema.json.

usage: validate_result.py [--changes] FILE...   (exit 0 when every file is valid)
  --changes  the files are change lists (schema/kolvari-changes.schema.json)
"""
import json
import os
import sys

from jsonschema import Draft202012Validator, RefResolver

SCHEMAS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "schema")
RESULT = "kolvari-result.schema.json"
RESULT_V1 = "kolvari-result-v1.schema.json"
CHANGES = "kolvari-changes.schema.json"


def load(name):
    with open(os.path.join(SCHEMAS, name), encoding="utf-8") as f:
        schema = json.load(f)
    Draft202012Validator.check_schema(schema)
    return schema


def schema_store():
    """Every published schema by its file name, as the others refer to it."""
    return {name: load(name) for name in (RESULT, RESULT_V1, CHANGES)}


def validator_of(store, which):
    """A validator of one schema; the schemas refer to each other by file name
    (a result's change entries are those of the change list)."""
    return Draft202012Validator(store[which], resolver=RefResolver.from_schema(store[which], store=store))


def validators(store):
    """Result validators by schema version: the current schema and the earlier ones."""
    return {store[name]["properties"]["schema_version"]["const"]: validator_of(store, name)
            for name in (RESULT, RESULT_V1)}


def validator_for(doc, by_version):
    """The validator of the document's own version; the current one for anything else."""
    version = doc.get("schema_version") if isinstance(doc, dict) else None
    return by_version.get(version if type(version) is int else None, by_version[max(by_version)])


def main(args):
    changes = args[:1] == ["--changes"]
    paths = args[1:] if changes else args
    store = schema_store()
    by_version = validators(store)
    change_validator = validator_of(store, CHANGES)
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
        validator = change_validator if changes else validator_for(doc, by_version)
        errors = sorted(validator.iter_errors(doc), key=lambda e: list(e.path))
        for e in errors[:10]:
            print(f"{path}: {'/'.join(map(str, e.path)) or '(top)'}: {e.message}")
        bad += bool(errors)
    return 1 if bad or not paths else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
