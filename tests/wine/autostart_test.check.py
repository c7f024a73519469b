"""Reads what the autostart test left in the build folder with an independent
reader: the prefix's registry export (reg.exe, UTF-16) of the keys it seeded
and the task store's definition file, and checks that the probe's rows say
what they hold."""
import json
import os
import re
import sys
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from checklib import check, finish, read_reg  # noqa: E402

prefix, build = sys.argv[1], sys.argv[2]


def reg_values(name):
    """The values of the key a reg.exe export names first: {lower-case name: text or number}."""
    exported = next(iter(read_reg(os.path.join(build, name)).values()), {})
    return {value: data for value, (_, data) in exported.items()}


rows = json.load(open(os.path.join(build, "autostart_rows.json"), encoding="utf-8"))
by_entry = {r["Entry"]: r for r in rows}

run32 = reg_values("autostart_run32.reg")
row = by_entry.get("Kolvari AnyDesk 32")
check(row is not None and row["Command"] == run32.get("kolvari anydesk 32"), "the 32-bit Run value's command as stored")
check(row is not None and row["Image Path"] == re.match(r'^"([^"]*)"', run32["kolvari anydesk 32"]).group(1),
      "its image is the quoted path")

once = reg_values("autostart_runonce.reg")
row = by_entry.get("Kolvari Once")
check(row is not None and row["Command"] == once.get("kolvari once"), "the RunOnce value's command as stored")

service = reg_values("autostart_service.reg")
svc = [r for r in rows if r["Location"].endswith("\\KolvariPublicSvc")]
check(len(svc) == 1 and svc[0]["Command"] == service.get("imagepath"), "the service's ImagePath as stored")
check(service.get("type") == 0x10 and service.get("start") == 3, "the export holds the service's type and start")
check(len(svc) == 1 and svc[0]["Enabled"] == ("No" if service.get("start") == 4 else "Yes"), "enabled from its start type")

tree = ET.parse(os.path.join(build, "autostart_task.xml"))  # UTF-16 with a byte order mark
ns = {"t": "http://schemas.microsoft.com/windows/2004/02/mit/task"}
command = tree.find(".//t:Exec/t:Command", ns).text
arguments = tree.find(".//t:Exec/t:Arguments", ns).text
user = tree.find(".//t:Principal/t:UserId", ns).text
tasks = [r for r in rows if r["Location"] == "Task Scheduler \\Kolvari\\Update"]
check(len(tasks) == 1 and tasks[0]["Command"] == command + " " + arguments, "the task's Exec command and arguments")
check(len(tasks) == 1 and tasks[0]["Image Path"] == command and tasks[0]["Scope"] == user, "its image and account")

for r in rows:
    check(r["Status"].startswith("ALERT: ") or r["Status"] == "Healthy", f"{r['Entry']}: a status the word rules know")
finish()
