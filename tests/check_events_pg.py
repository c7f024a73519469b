#!/usr/bin/env python3
"""Loads event files (Kolvari_Events_*.ndjson) of several PCs into a real
PostgreSQL, as an organisation loads them into its own engine, and checks that
the README's event queries answer what the files say, read independently with
Python's json module.

usage: check_events_pg.py EVENTS.ndjson...

The server is Debian's (its binaries in /usr/lib/postgresql/VERSION/bin),
started for this check alone in a temporary folder: no TCP port, its Unix
socket in that folder, stopped and removed at the end. As root it runs as the
package's postgres account, as the server refuses to run as root. Each line is
one row of a jsonb column, loaded with COPY in CSV mode whose quote and
delimiter are bytes that no line holds (an event escapes every control
character), so that a line is taken as it is.

The answers, as a technician would state them, over each computer's newest
scan (the newest scan event's @timestamp of its host.name):
- anydesk: the computers with a Startup or Programs row naming AnyDesk (in its
  Run value's name, its command or the program's name), in any case;
- last-scan-changes: each change of each computer's newest scan, in the
  file's order: computer, sheet, change, item, before, after.

Prints what each query answered; one line per problem; exits 1 when there is one.
"""
import csv
import glob
import io
import json
import os
import pwd
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
README = os.path.join(HERE, "..", "README.md")
problems = []


def problem(text):
    problems.append(text)
    print(text)


def readme_queries():
    with open(README, encoding="utf-8") as f:
        text = f.read()
    return dict(re.findall(r"<!-- events query: ([\w-]+) -->\s*```sql\n(.*?)```", text, re.S))


def expected(files):
    events = []
    for path in files:
        with open(path, encoding="utf-8") as f:
            events += [json.loads(line) for line in f]
    newest = {}
    for e in events:
        if e["event"]["dataset"] == "kolvari.scan":
            host = e["host"]["name"]
            # One computer's scans share an offset here; the text of the same
            # width then sorts as the time does.
            newest[host] = max(newest.get(host, ""), e["@timestamp"])
    latest = [e for e in events if newest.get(e["host"]["name"]) == e["@timestamp"]]

    def names_anydesk(e):
        texts = [e.get("file", {}).get("path"), e.get("package", {}).get("name"),
                 e.get("kolvari", {}).get("startup", {}).get("name")]
        return any(t and "anydesk" in t.lower() for t in texts)

    anydesk = sorted({e["host"]["name"] for e in latest
                      if e["event"]["dataset"] in ("kolvari.startup", "kolvari.programs") and names_anydesk(e)})
    changes = [[e["host"]["name"], e["kolvari"]["change"]["sheet"], e["event"]["action"], e["kolvari"]["change"]["item"],
                e["kolvari"]["change"].get("before"), e["kolvari"]["change"].get("after")]
               for e in latest if e["event"]["dataset"] == "kolvari.change"]
    changes.sort(key=lambda c: c[0])  # by computer, each in its file's order
    return {"anydesk": [[c] for c in anydesk], "last-scan-changes": changes}


def server_bin():
    found = sorted(glob.glob("/usr/lib/postgresql/*/bin/postgres"), key=lambda p: int(p.split("/")[4]))
    if not found:
        raise SystemExit("FAIL Debian's PostgreSQL server is not installed (scripts/setup.sh installs postgresql)")
    return os.path.dirname(found[-1])


def main(files):
    bindir = server_bin()
    work = tempfile.mkdtemp(prefix="kolvari-pg-")
    as_user = []
    if os.geteuid() == 0:
        account = pwd.getpwnam("postgres")
        os.chown(work, account.pw_uid, account.pw_gid)
        as_user = ["runuser", "-u", "postgres", "--"]
    data, log = os.path.join(work, "data"), os.path.join(work, "server.log")

    def run(args, **kw):
        return subprocess.run(as_user + args, check=True, capture_output=True, cwd=work, **kw)

    def psql(sql, stdin=None):
        out = run([os.path.join(bindir, "psql"), "-X", "-q", "-h", work, "-U", "kolvari", "-d", "postgres",
                   "-v", "ON_ERROR_STOP=1", "--csv", "-c", sql], input=stdin)
        return list(csv.reader(io.StringIO(out.stdout.decode("utf-8"))))

    started = False
    try:
        run([os.path.join(bindir, "initdb"), "-D", data, "-U", "kolvari", "-A", "trust", "-E", "UTF8",
             "--locale=C", "--no-sync"])
        run([os.path.join(bindir, "pg_ctl"), "-D", data, "-l", log, "-w", "-o",
             f"-k {work} -c listen_addresses= -c fsync=off", "start"])
        started = True
        psql("CREATE TABLE events (line bigserial PRIMARY KEY, doc jsonb NOT NULL)")
        lines = b"".join(open(f, "rb").read() for f in files)
        psql("COPY events (doc) FROM STDIN WITH (FORMAT csv, QUOTE E'\\x01', DELIMITER E'\\x02')", stdin=lines)
        count, wanted = int(psql("SELECT count(*) FROM events")[1][0]), lines.count(b"\n")
        if count != wanted:
            problem(f"{count} rows loaded of {wanted} lines")
        want = expected(files)
        queries = readme_queries()
        if sorted(queries) != sorted(want):
            problem(f"the README's event queries are {sorted(queries)}, not {sorted(want)}")
        for name, sql in sorted(queries.items()):
            rows = psql(sql)
            got = [[None if v == "" else v for v in r] for r in rows[1:]]
            print(f"{name}: {json.dumps(got)}")
            if got != want.get(name):
                problem(f"query {name} answers {got}, the files say {want.get(name)}")
            if not got:
                problem(f"query {name} answers nothing: the fixture shows nothing")
    except subprocess.CalledProcessError as e:
        problem(f"{' '.join(e.cmd[len(as_user):][:1])} failed: {e.stderr.decode('utf-8', 'replace')}"
                + (open(log).read() if os.path.exists(log) else ""))
    finally:
        if started:
            subprocess.run(as_user + [os.path.join(bindir, "pg_ctl"), "-D", data, "-m", "immediate", "-w", "stop"],
                           capture_output=True, cwd=work)
        shutil.rmtree(work, ignore_errors=True)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
