"""Checks what the command-line scan left in the prefix, with independent
readers: its workbook against the scan button's for the same machine (openpyxl),
its JSON result against the published schema (python3-jsonschema) and its
facts against its own Summary texts (tests/check_facts.py), the
workbook's document properties against that result, and how the workbook
prints (tests/print_check.py: LibreOffice to PDF, keeping the Summary page as
dashboard-summary-print.png in the build folder)."""
import datetime
import glob
import json
import os
import re
import subprocess
import sys
import zipfile

import openpyxl

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from checklib import check, finish, read_reg  # noqa: E402

prefix, build = sys.argv[1], sys.argv[2]
here = os.path.dirname(os.path.abspath(__file__))
cli_books = glob.glob(os.path.join(prefix, "drive_c", "reports", "Kolvari_Dashboard_*.xlsx"))
results = glob.glob(os.path.join(prefix, "drive_c", "reports", "Kolvari_Result_*.json"))
check(len(cli_books) == 1 and len(results) == 1, "one workbook and one result in C:\\reports")
if cli_books and results:
    button = os.path.join(prefix, "drive_c", "users", "*", "Desktop", os.path.basename(cli_books[0]))
    button_books = glob.glob(button)
    cli_book = openpyxl.load_workbook(cli_books[0])
    check(len(button_books) == 1, "the scan button's workbook for the same machine")

    def cells(wb):
        out = {}
        for ws in wb.worksheets:
            for row in ws.iter_rows():
                for c in row:
                    if c.value is None and not c.has_style:
                        continue
                    out[(ws.title, c.coordinate)] = (c.value, c.fill.fgColor.rgb, c.font.b, c.font.color and c.font.color.rgb)
            out[(ws.title, "merged")] = sorted(str(r) for r in ws.merged_cells.ranges)
        return wb.sheetnames, out

    # What depends on the moment of the scan: the benchmark's time, the
    # running processes (the two scans ran in different processes) and the
    # free space on C:, which the host's other programs change between the two.
    # The command line's scan adds its Checks, Software and Autostart sheets
    # and the concerns of the checks and autostarts after the others in the
    # Summary's list (D3), compared on their own.
    unattended_only = ("Checks", "Software", "Autostart")

    def comparable(book):
        names, c = book
        kept = {k: v for k, v in c.items() if k[0] not in ("Processes",) + unattended_only
                and k != ("Summary", "B11") and k != ("Summary", "D3")}
        if ("Summary", "B9") in kept:
            value, *look = kept[("Summary", "B9")]
            kept[("Summary", "B9")] = (re.sub(r"^[0-9.]+ GB Free", "N GB Free", str(value)), *look)
        return [n for n in names if n not in unattended_only], kept

    if button_books:
        button_book = openpyxl.load_workbook(button_books[0])
        got, want = comparable(cells(cli_book)), comparable(cells(button_book))
        differing = sorted(k for k in set(got[1]) | set(want[1]) if got[1].get(k) != want[1].get(k))
        check(got[0] == want[0] and not differing,
              "command-line workbook equals the button's cell for cell (but for the benchmark time, the processes "
              "and the free space on C:)" + (": %s differ" % differing[:5] if differing else ""))
        check("Checks" in cli_book.sheetnames and "Checks" not in button_book.sheetnames,
              "only the command line's scan has the Checks sheet")
        data = [n for n in cli_book.sheetnames if not n.startswith("Changes")]
        check(data[-3:] == ["Checks", "Software", "Autostart"] and "Software" not in button_book.sheetnames,
              "only the command line's scan has the Software sheet, after its Checks and before its Autostart: %s"
              % cli_book.sheetnames)

        def bullets(book):  # the file format writes each CR as _x000D_
            return str(book["Summary"]["D3"].value or "").replace("_x000D_", "").replace("\r", "").split("\n")
        cli_bullets, button_bullets = bullets(cli_book), bullets(button_book)
        alerts = sum(1 for r in cli_book["Checks"].iter_rows(min_row=2) if str(r[2].value).startswith("ALERT: ")) \
            if "Checks" in cli_book.sheetnames else 0
        check(cli_bullets[:len(button_bullets)] == button_bullets,
              "the command line's concerns begin with the button's: %r, %r" % (cli_bullets, button_bullets))
        with open(results[0], encoding="utf-8") as f:
            own = [c for c in json.load(f)["concerns"]
                   if c["rule"] in ("security.remote_access_autostart", "security.unsigned_writable_autostart")]
        check(alerts > 0 and len(cli_bullets) - len(button_bullets) == alerts + len(own),
              "then one concern per alert of its checks (%d) and per autostart concern (%d), and only those"
              % (alerts, len(own)))
        check(cli_book.sheetnames[-1] == "Autostart" and "Autostart" not in button_book.sheetnames,
              "only the command line's scan has the Autostart sheet, last")

    with open(results[0], encoding="utf-8") as f:
        autostart = json.load(f)["sheets"].get("Autostart")
    check(autostart is not None and len(autostart) == cli_book["Autostart"].max_row - 1,
          "the JSON result's Autostart rows are the workbook's")
    valid = subprocess.run(["/usr/bin/python3", os.path.join(here, "..", "validate_result.py"), results[0]])
    check(valid.returncode == 0, "the JSON result validates against the schema")
    facts = subprocess.run(["/usr/bin/python3", os.path.join(here, "..", "check_facts.py"), results[0]])
    check(facts.returncode == 0, "the result's facts agree with its Summary texts, its rules with the catalogue")
    with open(results[0], encoding="utf-8") as f:
        doc = json.load(f)
    # openpyxl leaves the file format's escape of a carriage return as it is.
    d3 = cli_book["Summary"]["D3"].value.replace("_x000D_", "\r")
    check(d3 == "\r\n".join("\u2022 " + c["text"] for c in doc["concerns"]), "JSON concerns equal the workbook's D3")
    check(any(c["area"] == "Security" for c in doc["concerns"]), "concern areas are filled")
    # The machine GUID as Wine keeps it in the prefix's registry file.
    guid = read_reg(os.path.join(prefix, "system.reg")).get("software\\microsoft\\cryptography", {}).get("machineguid")
    check(guid is not None and doc["facts"]["machine_id"] == guid[1].lower(),
          f"the result's machine_id is the registry's MachineGuid ({doc['facts'].get('machine_id')!r})")

    props = cli_book.properties
    program = doc["program"]["name"] + " " + doc["program"]["version"]
    started = datetime.datetime.fromisoformat(doc["scan_started"]).astimezone(datetime.timezone.utc)
    check(props.title == "Kolvari Diagnostic - " + doc["computer_name"] and props.creator == program,
          f"document title and author name the computer and the program ({props.title!r}, {props.creator!r})")
    # openpyxl reads the core properties only; the company is in the extended ones.
    with zipfile.ZipFile(cli_books[0]) as z:
        company = re.search(r"<Company>([^<]*)</Company>", z.read("docProps/app.xml").decode("utf-8"))
    check(company is not None and company.group(1) == program, f"document company names the program ({company})")
    check(props.created == started.replace(tzinfo=None, microsecond=0),
          f"document created at the scan's start in UTC ({props.created} against {doc['scan_started']})")
    check(("ran elevated" in props.description) == doc["elevated"],
          f"document comment says whether the scan ran elevated ({props.description!r})")

    printed = subprocess.run(["/usr/bin/python3", os.path.join(here, "..", "print_check.py"), cli_books[0],
                              "--png", os.path.join(build, "dashboard-summary-print.png")])
    check(printed.returncode == 0, "the workbook prints landscape, one page wide, the Summary on one page")

# Two stamped scans with the prefix changed in between (Cli.TwoStampedScansTellWhatChanged).
changes = os.path.join(prefix, "drive_c", "changes")
stamped = sorted(glob.glob(os.path.join(changes, "Kolvari_Result_*.json")))
books = sorted(glob.glob(os.path.join(changes, "Kolvari_Dashboard_*.xlsx")))
check(len(stamped) == 2 and len(books) == 2, "two stamped scans in C:\\changes")
if len(stamped) == 2 and len(books) == 2:
    agreed = subprocess.run(["/usr/bin/python3", os.path.join(here, "..", "check_changes.py"), stamped[0], stamped[1],
                             "--result", "--stdout", os.path.join(changes, "scan.txt"),
                             "--compare-text", os.path.join(changes, "compare.txt"),
                             "--compare-json", os.path.join(changes, "compare.json"), "--workbook", books[1]])
    check(agreed.returncode == 0, "CHANGE: lines, the JSON's changes, the Changes sheet and --compare agree "
                                  "with an independent reading of the two results")
    valid = subprocess.run(["/usr/bin/python3", os.path.join(here, "..", "validate_result.py"), "--changes",
                            os.path.join(changes, "compare.json")])
    check(valid.returncode == 0, "the change list validates against its schema")
    valid = subprocess.run(["/usr/bin/python3", os.path.join(here, "..", "validate_result.py")] + stamped)
    check(valid.returncode == 0, "both results, one with its changes, validate against the schema")
    events = sorted(glob.glob(os.path.join(changes, "Kolvari_Events_*.ndjson")))
    check(len(events) == 2, "two stamped event files in C:\\changes")
    if len(events) == 2:
        read = subprocess.run(["/usr/bin/python3", os.path.join(here, "..", "check_events.py"), *events,
                               "--result", events[0] + "=" + stamped[0], "--result", events[1] + "=" + stamped[1],
                               "--changes", events[1] + "=" + os.path.join(changes, "compare.json")])
        check(read.returncode == 0, "both scans' events fit their schema with one type per field, rebuild their "
                                    "results, and the second's changes are --compare's")
    first_book = openpyxl.load_workbook(books[0], read_only=True)
    check("Changes" not in first_book.sheetnames, "the first scan's workbook has no Changes sheet")

# A policy's scans and their roll-ups (Cli.APolicyAcceptsTheSeededToolAndTheRollUpRejudgesByIt).
policy = os.path.join(prefix, "drive_c", "policy")
accepted = sorted(glob.glob(os.path.join(policy, "results", "Kolvari_Result_POLICY-PC*.json")))
check(len(accepted) == 2, "two results scanned with a policy in C:\\policy\\results")
if accepted:
    valid = subprocess.run(["/usr/bin/python3", os.path.join(here, "..", "validate_result.py")] + accepted)
    check(valid.returncode == 0, "the results of scans with a policy validate against the schema")
    docs = [json.load(open(p, encoding="utf-8-sig")) for p in accepted]
    check(all(d["policy"]["name"] == "Lab" and "security.antivirus_unreadable" in d["policy"]["rules_off"] and
              any(c.get("accepted") and c["rule"] == "security.remote_access_startup" for c in d["concerns"])
              for d in docs), "each names its policy, the rule it turned off and the tool it accepted")
for name, more in (("plain", []), ("central", ["--policy", os.path.join(policy, "central.json")])):
    if not os.path.exists(os.path.join(policy, name + ".txt")):
        check(False, f"the roll-up {name} ran")
        continue
    exit_code = open(os.path.join(policy, name + ".exit")).read().strip()
    agreed = subprocess.run(["/usr/bin/python3", os.path.join(here, "..", "check_fleet.py"),
                             os.path.join(policy, "results"), os.path.join(policy, name + ".xlsx"),
                             "--stdout", os.path.join(policy, name + ".txt"), "--exit", exit_code] + more)
    check(agreed.returncode == 0, f"the roll-up {name} gives the counts an independent reader computes")

finish()
