"""Checks the fleet workbook that fleet_test left in the prefix against the scan
results it was made from, with the independent checker (tests/check_fleet.py),
and that the seeded PCs landed where they belong; and the fleet database it
left against its results (tests/check_fleet_db.py)."""
import json
import os
import subprocess
import sys

import openpyxl

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from checklib import check, finish  # noqa: E402

prefix, build = sys.argv[1], sys.argv[2]
folder = os.path.join(prefix, "drive_c", "fleet-results")
book = os.path.join(folder, "Kolvari_Fleet.xlsx")
checker = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "check_fleet.py")
db_checker = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "check_fleet_db.py")
exit_code = open(os.path.join(build, "fleet-exit.txt")).read().strip()
rc = subprocess.run([sys.executable, checker, folder, book, "--stdout", os.path.join(build, "fleet-stdout.txt"),
                     "--exit", exit_code]).returncode
check(rc == 0, "the workbook, its output and its exit code agree with the result files")
db_folder = os.path.join(prefix, "drive_c", "fleet-db")
rc = subprocess.run([sys.executable, db_checker, db_folder, os.path.join(db_folder, "reports", "Kolvari_Fleet.db"),
                     "--layout-covers"]).returncode
check(rc == 0, "the fleet database kolvari.exe wrote opens and agrees with its result files")

rc = subprocess.run([sys.executable, db_checker, folder, os.path.join(prefix, "drive_c", "fleet-software", "fleet.db"),
                     "--layout-covers"]).returncode
check(rc == 0, "the database of the seeded PCs' scans holds every row of their results, Software's too")

results = sorted(n for n in os.listdir(folder) if n.startswith("Kolvari_Result_"))
check(len(results) == 5 and sum(n.startswith("Kolvari_Result_FLEET-PC1_") for n in results) == 2,
      "five results, two of them stamped scans of FLEET-PC1: %s" % results)
wb = openpyxl.load_workbook(book)
rows = [[c.value for c in r] for r in wb["Machines"].iter_rows()]
header, machines = rows[0], rows[1:]
by_host = {r[0].lower(): dict(zip(header, r)) for r in machines}
check(sorted(by_host) == ["fleet-pc1.corp.example", "fleet-pc2.corp.example", "fleet-pc3.corp.example"],
      "three machines by DNS name, FLEET-PC3 once across its rename: %s" % sorted(by_host))
check(by_host["fleet-pc1.corp.example"]["Earlier Scans"] == 1, "FLEET-PC1 shows one earlier scan")
pc3 = by_host["fleet-pc3.corp.example"]
check(pc3["Earlier Scans"] == 1 and pc3["Flag"] == "renamed from fleet-pc3-old.corp.example" and
      pc3["Machine ID"] == "33333333-3333-4333-8333-333333333333",
      "FLEET-PC3 is one computer with its scan under its old name: %s" % pc3)
pc3_changes = [[c.value for c in r] for r in wb["Changes"].iter_rows(min_row=2) if r[0].value.lower() == "fleet-pc3.corp.example"]
check(any(r[1] == "Startup" and r[2] == "added" and "TeamViewer" in (r[3] or "") for r in pc3_changes),
      "its changes are counted across the rename: TeamViewer added at start-up since the old name's scan: %s" % pc3_changes)
# C: as each PC's stand-in manage-bde answered: the dashboard's text as it always was, the state beside it.
for host, text, state in (("fleet-pc1.corp.example", "Protected", "protected"),
                          ("fleet-pc2.corp.example", "SUSPENDED (Risk!)", "suspended"),
                          ("fleet-pc3.corp.example", "N/A", "unknown")):
    row = by_host[host]
    check(row["Bitlocker"] == text and row["BitLocker State"] == state,
          "%s: Bitlocker %r, BitLocker State %r" % (host, row["Bitlocker"], row["BitLocker State"]))
check((pc3["BitLocker Reason"] or "").startswith("manage-bde could not be started: "),
      "without manage-bde the state is unknown and says why: %r" % pc3["BitLocker Reason"])
first = json.load(open(os.path.join(folder, sorted(n for n in results if n.startswith("Kolvari_Result_FLEET-PC1_"))[0]),
                       encoding="utf-8"))
check(first["facts"]["bitlocker"] == "suspended" and first["facts"]["bitlocker_state"] == "off",
      "C: never encrypted reads as suspended on the dashboard and as off in the facts: %s" %
      {k: first["facts"][k] for k in ("bitlocker", "bitlocker_state")})
startup = [[c.value for c in r] for r in wb["Startup"].iter_rows(min_row=2)]
check(not any(r[0].startswith("fleet-pc1") and r[1] == "AnyDesk Helper" for r in startup),
      "FLEET-PC1's newest scan, without AnyDesk, is the one shown")
check(any(r[0].startswith("fleet-pc3") and r[1] == "TeamViewer" for r in startup), "FLEET-PC3's TeamViewer listed")
ext = [[c.value for c in r] for r in wb["Extensions"].iter_rows(min_row=2)]
check(any(r[0] == "FLEET-PC2.Corp.Example" and "Fleet Seeded Extension" in r for r in ext),
      "FLEET-PC2's extension listed under its own DNS name")
# The seeded 32-bit program, as each PC's own result lists it, and the
# runtime Windows' list hides (SystemComponent = 1) nowhere.
newest = {}
for n in results:
    doc = json.load(open(os.path.join(folder, n), encoding="utf-8"))
    if doc["scan_started"] > newest.get(doc["computer_name"], {}).get("scan_started", ""):
        newest[doc["computer_name"]] = doc
for pc, version in (("FLEET-PC1", "15.49.2"), ("FLEET-PC2", "14.7.1965")):
    rows = [r for r in newest[pc]["sheets"].get("Software", []) if r["Key"] == "KolvariFleetViewer"]
    check(rows == [{"Name": "TeamViewer", "Version": version, "Publisher": "TeamViewer Germany GmbH",
                    "Install Date": "2026-11-02", "Scope": "Machine 32-bit", "Key": "KolvariFleetViewer"}],
          "%s lists the 32-bit program with its version, publisher and install date: %s" % (pc, rows))
user_rows = [r for r in newest["FLEET-PC1"]["sheets"]["Software"] if r["Key"] == "KolvariFleetApp"]
check([(r["Name"], r["Scope"]) for r in user_rows] == [("Kolvari Fleet App 2.0", newest["FLEET-PC1"]["facts"]["user"])],
      "FLEET-PC1's own user's program is listed under that user's name: %s" % user_rows)
check(not any(r["Key"] == "KolvariFleetViewer" for r in newest["FLEET-PC3"]["sheets"]["Software"]),
      "FLEET-PC3, where it is not installed, does not list it")
check(not any(r["Key"] == "KolvariFleetRuntime" for d in newest.values() for r in d["sheets"]["Software"]),
      "the system component is left out as Windows leaves it out")
titles = [[c.value for c in r] for r in wb["Software Titles"].iter_rows(min_row=2)]
for version in ("15.49.2", "14.7.1965"):
    check([r[3] for r in titles if r[:3] == ["TeamViewer", version, "TeamViewer Germany GmbH"]] == [1],
          "Software Titles counts TeamViewer %s on one computer" % version)
concerns = [[c.value for c in r] for r in wb["Concerns"].iter_rows(min_row=2)]
check(any(r[0].startswith("fleet-pc3") and r[2] == "System Crash" for r in concerns), "FLEET-PC3's crash concern")
skipped = {r[0].value: r[1].value for r in wb["Skipped"].iter_rows(min_row=2)}
check("notes.json" in skipped and skipped["notes.json"].startswith("not valid JSON"), "notes.json skipped")
check(wb.properties.title == "Kolvari Fleet - C:\\fleet-results" and wb.properties.creator.startswith("Kolvari IT Toolkit"),
      f"document title and author ({wb.properties.title!r}, {wb.properties.creator!r})")
members = json.loads(subprocess.run([sys.executable, os.path.join(os.path.dirname(checker), "zip_members.py"), book],
                                    check=True, capture_output=True, text=True).stdout)
check(members and all(m["made"] == "super fast" for m in members),
      "every part of the fleet workbook is deflated at zlib's fastest level, as the static build's wrap asks: %s" %
      sorted({m["made"] for m in members}))
printed = subprocess.run([sys.executable, os.path.join(os.path.dirname(checker), "print_check.py"), book])
check(printed.returncode == 0, "the fleet workbook prints landscape, one page wide, with its headers on every page")

finish()
