"""Reads the registry files of the prefix as each of checks_test's two scans
saw it (system.reg for HKLM, user.reg for HKCU, kept beside each result) and
judges the registry-backed checks on its own, by the rules the README states;
each status must be the one the scan's result shows. The result's exit and
concerns are checked against its alerts."""
import glob
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from checklib import check, finish, read_reg  # noqa: E402

prefix, build = sys.argv[1], sys.argv[2]


class Registry:
    def __init__(self, folder):
        self.hives = {"HKLM": read_reg(os.path.join(folder, "system.reg")),
                      "HKCU": read_reg(os.path.join(folder, "user.reg"))}

    def key(self, hive, path):
        return self.hives[hive].get(path.lower())

    def value(self, hive, path, name):
        k = self.key(hive, path)
        return None if k is None else k.get(name.lower())

    def dword(self, path, name, hive="HKLM"):
        """The DWORD, None when absent, or 'wrong' for another type."""
        v = self.value(hive, path, name)
        if v is None:
            return None
        return v[1] if v[0] == "dword" else "wrong"


FIREWALL = "System\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\"
POLICY = "Software\\Policies\\Microsoft\\WindowsFirewall\\"


def judge(reg, build_number):
    """Status by check, for the registry-backed checks."""
    out = {}

    def verdict(value, good, absent_value, alert):
        if value == "wrong":
            return "Unknown"
        v = absent_value if value is None else value
        return "OK" if good(v) else "ALERT: " + alert

    for name, local, policy in [("Domain", "DomainProfile", "DomainProfile"),
                                ("Private", "StandardProfile", "PrivateProfile"),
                                ("Public", "PublicProfile", "PublicProfile")]:
        p = reg.dword(POLICY + policy, "EnableFirewall")
        v = p if p is not None else reg.dword(FIREWALL + local, "EnableFirewall")
        out["Firewall: %s profile" % name] = verdict(v, lambda x: x != 0, 1,
                                                     "Firewall %s profile is off." % name)
    driver = reg.key("HKLM", "System\\CurrentControlSet\\Services\\mrxsmb10") is not None
    smb1 = reg.dword("System\\CurrentControlSet\\Services\\LanmanServer\\Parameters", "SMB1")
    out["Hardening: SMBv1 server"] = verdict(smb1, lambda x: x == 0, 1 if build_number < 16299 or driver else 0,
                                             "SMBv1 server is on.")
    start = reg.dword("System\\CurrentControlSet\\Services\\mrxsmb10", "Start")
    out["Hardening: SMBv1 client"] = ("OK" if not driver else "Unknown" if start in (None, "wrong")
                                      else "OK" if start == 4 else "ALERT: SMBv1 client is on.")
    out["Hardening: LLMNR"] = verdict(reg.dword("Software\\Policies\\Microsoft\\Windows NT\\DNSClient",
                                                "EnableMulticast"), lambda x: x == 0, 1, "LLMNR is on.")
    out["Hardening: UAC"] = verdict(reg.dword("Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System",
                                              "EnableLUA"), lambda x: x != 0, 1, "UAC is off.")
    out["Hardening: WDigest credential caching"] = verdict(
        reg.dword("System\\CurrentControlSet\\Control\\SecurityProviders\\WDigest", "UseLogonCredential"),
        lambda x: x == 0, 0 if build_number >= 9600 else 1, "WDigest keeps logon credentials in memory.")
    out["Hardening: LSA protection"] = verdict(reg.dword("System\\CurrentControlSet\\Control\\Lsa", "RunAsPPL"),
                                               lambda x: x in (1, 2), 0, "LSA protection is off.")
    level = reg.dword("System\\CurrentControlSet\\Control\\Lsa", "LmCompatibilityLevel")
    out["Hardening: NTLMv2 only"] = verdict(
        level, lambda x: x >= 3, 3, "LM or NTLMv1 responses are allowed (LmCompatibilityLevel %s)." % level)
    explorer = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer"
    if reg.dword(explorer, "NoAutorun") == 1:
        out["Hardening: AutoRun"] = "OK"
    else:
        machine = reg.dword(explorer, "NoDriveTypeAutoRun")
        v = machine if machine is not None else reg.dword(explorer, "NoDriveTypeAutoRun", "HKCU")
        out["Hardening: AutoRun"] = verdict(v, lambda x: x & 0xFF == 0xFF, 0x91,
                                            "AutoRun is not off for all drives.")
    terminal_policy = "Software\\Policies\\Microsoft\\Windows NT\\Terminal Services"
    deny = reg.dword(terminal_policy, "fDenyTSConnections")
    deny = deny if deny is not None else reg.dword("System\\CurrentControlSet\\Control\\Terminal Server",
                                                   "fDenyTSConnections")
    if deny is None or (deny != "wrong" and deny != 0):
        out["Hardening: RDP network-level authentication"] = "N/A"
    else:
        nla = reg.dword(terminal_policy, "UserAuthentication")
        nla = nla if nla is not None else reg.dword(
            "System\\CurrentControlSet\\Control\\Terminal Server\\WinStations\\RDP-Tcp", "UserAuthentication")
        out["Hardening: RDP network-level authentication"] = verdict(
            nla, lambda x: x == 1, 1 if build_number >= 9200 else 0,
            "Remote Desktop is on without network-level authentication.")
    firmware = reg.dword("System\\CurrentControlSet\\Control", "PEFirmwareType")
    state = reg.dword("System\\CurrentControlSet\\Control\\SecureBoot\\State", "UEFISecureBootEnabled")
    out["Secure Boot"] = ("N/A" if firmware == 1 else "Unknown" if state in (None, "wrong")
                          else "OK" if state == 1 else "ALERT: Secure Boot off" if state == 0 else "Unknown")
    pending = []
    if reg.key("HKLM", "Software\\Microsoft\\Windows\\CurrentVersion\\Component Based Servicing\\RebootPending") is not None:
        pending.append("Component Based Servicing")
    if reg.key("HKLM", "Software\\Microsoft\\Windows\\CurrentVersion\\WindowsUpdate\\Auto Update\\RebootRequired") is not None:
        pending.append("Windows Update")
    renames = reg.value("HKLM", "System\\CurrentControlSet\\Control\\Session Manager", "PendingFileRenameOperations")
    if renames and renames[0] == "multi_sz" and any(renames[1]):
        pending.append("file renames")
    out["Pending restart"] = pending
    return out


for state in ("a", "b"):
    folder = os.path.join(build, "checks-" + state)
    results = glob.glob(os.path.join(folder, "Kolvari_Result_*.json"))
    check(len(results) == 1 and os.path.exists(os.path.join(folder, "system.reg")),
          "state %s: the scan left its result and the registry it read" % state.upper())
    if len(results) != 1 or not os.path.exists(os.path.join(folder, "system.reg")):
        continue
    with open(results[0], encoding="utf-8") as f:
        doc = json.load(f)
    reg = Registry(folder)
    marker = reg.value("HKLM", "Software\\Kolvari\\ChecksTest", "State")
    check(marker == ("sz", state.upper()), "state %s: the registry files are of that state (%s)" % (state.upper(), marker))
    rows = {r["Check"]: r for r in doc["sheets"]["Checks"]}
    for name, want in judge(reg, doc["facts"]["os_build"] or 0).items():
        got = rows.get(name, {}).get("Status")
        if name == "Pending restart":
            # The rename is judged from the active name, which Wine keeps in no file: the scan's Value says it.
            renamed = "becomes" in rows.get(name, {}).get("Value", "")
            sources = want + (["computer rename"] if renamed else [])
            want = "ALERT: Restart pending (%s)" % ", ".join(sources) if sources else "OK"
        check(got == want, "state %s: %s is %r, the registry says %r" % (state.upper(), name, got, want))
    alerts = [r for r in doc["sheets"]["Checks"] if r["Status"].startswith("ALERT: ")]
    texts = [c["text"] for c in doc["concerns"]]
    for r in alerts:
        check(any(t.startswith(r["Area"] + ": ") for t in texts), "state %s: %s raised a concern of its area"
              % (state.upper(), r["Check"]))
    check(all(r["Status"] in ("OK", "Unknown", "N/A") or r["Status"].startswith("ALERT: ") for r in rows.values()),
          "state %s: every Status is OK, ALERT: ..., Unknown or N/A" % state.upper())
    check(all(r["Note"] for r in rows.values() if r["Status"] == "Unknown"),
          "state %s: every Unknown says why" % state.upper())
    for f in (results[0], os.path.join(folder, "system.reg"), os.path.join(folder, "user.reg")):
        os.remove(f)

finish()
