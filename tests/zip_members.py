"""Describes the members of a zip package (a workbook) as JSON, in the
package's order: each member's name, how its deflate stream says it was made
(the general-purpose flag's bits 1-2: "normal", "maximum", "fast" or
"super fast"; "stored" for a member not deflated) and the SHA-256 of its
bytes once inflated. Python's zipfile reads it, which checks every member's
CRC as it inflates.

Usage: zip_members.py PACKAGE"""
import hashlib
import json
import sys
import zipfile

OPTIONS = ["normal", "maximum", "fast", "super fast"]

members = []
with zipfile.ZipFile(sys.argv[1]) as package:
    for info in package.infolist():
        deflated = info.compress_type == zipfile.ZIP_DEFLATED
        members.append({
            "name": info.filename,
            "made": OPTIONS[(info.flag_bits >> 1) & 3] if deflated else "stored",
            "sha256": hashlib.sha256(package.read(info)).hexdigest(),
        })
print(json.dumps(members))
