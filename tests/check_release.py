#!/usr/bin/env python3
"""Checks a release archive that scripts/release.sh made.

    check_release.py DIST_FOLDER DEPS_INCLUDE MINGW_INCLUDE [SIGNER_CERT SIGNER_NAME]

DIST_FOLDER holds kolvari-{version}-win64.zip and SHA256SUMS. The SBOM's
versions are compared with the headers the build compiled against, read here
on their own; with SIGNER_CERT both programs must carry a signature by it
that osslsigncode verifies.
"""
import hashlib
import json
import pathlib
import re
import subprocess
import sys
import tempfile
import zipfile

problems = []


def check(ok, what):
    if not ok:
        problems.append(what)


def define(header, name):
    text = pathlib.Path(header).read_text(encoding="utf-8", errors="replace")
    m = re.search(r"^#define\s+" + re.escape(name) + r"\s+\"?([^\"\s]+)", text, re.M)
    return m.group(1) if m else None


def main():
    dist, deps, mingw = (pathlib.Path(a) for a in sys.argv[1:4])
    signer = sys.argv[4:6]
    zips = sorted(dist.glob("kolvari-*-win64.zip"))
    check(len(zips) == 1, f"one archive in {dist}, not {zips}")
    if not zips:
        return
    archive = zips[0]
    version = archive.name[len("kolvari-"):-len("-win64.zip")]
    beside = (dist / "SHA256SUMS").read_text().split()
    check(beside == [hashlib.sha256(archive.read_bytes()).hexdigest(), archive.name],
          "SHA256SUMS beside the archive covers it")

    top = f"kolvari-{version}-win64/"
    with zipfile.ZipFile(archive) as z, tempfile.TemporaryDirectory() as tmp:
        names = {n[len(top):] for n in z.namelist() if n.startswith(top) and not n.endswith("/")}
        check(len(names) == len([n for n in z.namelist() if not n.endswith("/")]), "everything is in one folder")
        z.extractall(tmp)
        root = pathlib.Path(tmp) / top
        components = ["libxlsxwriter", "zlib", "simdjson", "sqlite", "nlohmann-json", "mingw-w64-runtime",
                      "libstdc++"]
        wanted = {"kolvari.exe", "kolvaric.exe", "README.txt", "sbom.cdx.json", "SHA256SUMS",
                  "schema/kolvari-result.schema.json"} | {f"licenses/{c}.txt" for c in components}
        check(wanted <= names, f"missing from the archive: {sorted(wanted - names)}")

        # The sums inside, as sha256sum -c reads them: every other file, once.
        sums = subprocess.run(["sha256sum", "-c", "--strict", "SHA256SUMS"], cwd=root, capture_output=True, text=True)
        check(sums.returncode == 0, f"sha256sum -c SHA256SUMS: {sums.stdout}{sums.stderr}")
        listed = {line.split("  ", 1)[1] for line in (root / "SHA256SUMS").read_text().splitlines()}
        check(listed == names - {"SHA256SUMS"}, f"SHA256SUMS lists {sorted(listed ^ (names - {'SHA256SUMS'}))} wrongly")

        readme = (root / "README.txt").read_bytes()
        check(b"\r\n" in readme and b"\n" not in readme.replace(b"\r\n", b""), "README.txt has Windows line ends")
        check(f"Kolvari IT Toolkit {version}".encode() in readme and b"kolvaric.exe --scan" in readme
              and b"Exit codes" in readme, "README.txt says what it is, the first commands and the exit codes")

        sbom = json.loads((root / "sbom.cdx.json").read_text(encoding="utf-8"))
        check(sbom.get("bomFormat") == "CycloneDX" and sbom.get("specVersion") == "1.5", "a CycloneDX 1.5 SBOM")
        check(re.fullmatch(r"urn:uuid:[0-9a-f-]{36}", sbom.get("serialNumber", "")) is not None, "its serial number")
        check(sbom["metadata"]["component"]["version"] == version, "the SBOM names the release's version")
        nl = deps / "nlohmann/detail/abi_macros.hpp"
        expected = {
            "libxlsxwriter": define(deps / "xlsxwriter.h", "LXW_VERSION"),
            "zlib": define(mingw / "zlib.h", "ZLIB_VERSION"),
            "simdjson": define(deps / "simdjson.h", "SIMDJSON_VERSION"),
            "sqlite": define(deps / "sqlite3.h", "SQLITE_VERSION"),
            "nlohmann-json": ".".join(define(nl, f"NLOHMANN_JSON_VERSION_{p}") for p in ("MAJOR", "MINOR", "PATCH")),
            "mingw-w64-runtime": ".".join(define(mingw / "_mingw_mac.h", f"__MINGW64_VERSION_{p}")
                                          for p in ("MAJOR", "MINOR", "BUGFIX")),
        }
        got = {c["name"]: c for c in sbom["components"]}
        check(sorted(got) == sorted(components), f"the SBOM's components: {sorted(got)}")
        for name, v in expected.items():
            check(got.get(name, {}).get("version") == v, f"{name} {v} in the SBOM, not {got.get(name, {}).get('version')}")
        for c in got.values():
            check(re.fullmatch(r"pkg:deb/debian/[a-z0-9.+-]+@[0-9][^?]*\?arch=source", c.get("purl", "")) is not None,
                  f"{c['name']}'s purl names its Debian source: {c.get('purl')}")
            check(bool(c.get("licenses")), f"{c['name']} has a licence")
            check((root / "licenses" / f"{c['name']}.txt").stat().st_size > 500, f"{c['name']}'s licence text")
        check(re.fullmatch(r"\d+\.\d+\.\d+", got.get("libstdc++", {}).get("version", "")) is not None
              and not got["libstdc++"]["version"].endswith(".0.0"), "libstdc++'s exact release")

        for program, subsystem in (("kolvari.exe", "Windows GUI"), ("kolvaric.exe", "Windows CUI")):
            exe = root / program
            headers = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", str(exe)], capture_output=True, text=True).stdout
            check(re.search(r"^Magic\s+020b\s+\(PE32\+\)", headers, re.M) is not None, f"{program} is PE32+")
            check(f"({subsystem})" in headers, f"{program} is built for the {subsystem} subsystem")
            rc = subprocess.run(["x86_64-w64-mingw32-windres", "-i", str(exe), "-O", "rc"], capture_output=True,
                                text=True).stdout
            major, minor = version.split(".")[:2]
            for line in (f"FILEVERSION {major}, {minor}, 0, 0", f"PRODUCTVERSION {major}, {minor}, 0, 0",
                         f'VALUE "FileVersion", "{version}"', f'VALUE "ProductVersion", "{version}"',
                         'VALUE "ProductName", "Kolvari IT Toolkit"', 'VALUE "FileDescription", "Kolvari IT Toolkit',
                         f'VALUE "OriginalFilename", "{program}"', 'VALUE "Translation", 0x409, 1200',
                         "RT_MANIFEST", 'requestedExecutionLevel level=""asInvoker""', "PerMonitorV2"):
                check(line in rc, f"{program}'s resources hold {line}")
            if signer:
                verify = subprocess.run(["osslsigncode", "verify", "-CAfile", signer[0], "-in", str(exe)],
                                        capture_output=True, text=True)
                out = verify.stdout + verify.stderr
                check(verify.returncode == 0 and "Signature verification: ok" in out,
                      f"{program}'s signature verifies: {out[-600:]}")
                check(f"Subject: {signer[1]}" in out, f"{program}'s signature names its signer {signer[1]}")


main()
for p in problems:
    print("FAIL:", p)
sys.exit(1 if problems else 0)
