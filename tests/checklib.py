"""What the independent checks share: one line a check ("ok   WHAT" or
"FAIL WHAT") with the exit code that follows from them, and a reader of the
registry's text files, Wine's own (system.reg, user.reg) as well as reg.exe's
exports."""
import re
import sys

failures = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what)
    if not cond:
        failures.append(what)


def finish():
    """Exits 0 when every check passed, else 1."""
    sys.exit(1 if failures else 0)


def _unescape(s):
    return re.sub(r"\\(.)", lambda m: {"n": "\n", "r": "\r", "t": "\t", "0": "\0"}.get(m.group(1), m.group(1)), s)


def _utf16_strings(data):
    return bytes(int(b, 16) for b in data.split(",") if b).decode("utf-16-le").split("\0")


def read_reg(path):
    """A registry text file: {lower-case key path: {lower-case value name: (type, data)}}
    in the file's order, type "sz", "multi_sz", "dword" or "other".

    Wine's files are UTF-8 and double the backslashes of key paths
    ([Software\\\\Kolvari] 1700000000); reg.exe exports UTF-16 with a byte
    order mark and whole key paths ([HKEY_LOCAL_MACHINE\\Software\\Kolvari]).
    Both escape a value's name and text alike and break long hex data over
    lines ending in a backslash."""
    with open(path, "rb") as f:
        raw = f.read()
    text = raw.decode("utf-16") if raw[:2] in (b"\xff\xfe", b"\xfe\xff") else raw.decode("utf-8", errors="replace")
    keys, values = {}, None
    for line in text.replace("\r\n", "\n").replace("\\\n  ", "").splitlines():
        if line.startswith("["):
            name = line[1:line.rindex("]")].replace("\\\\", "\\")
            values = keys.setdefault(name.lower(), {})
        elif line.startswith('"') and values is not None:
            m = re.match(r'"((?:[^"\\]|\\.)*)"=(.*)$', line)
            if not m:
                continue
            name, data = _unescape(m.group(1)).lower(), m.group(2)
            if data.startswith("dword:"):
                values[name] = ("dword", int(data[6:], 16))
            elif data.startswith('"'):
                values[name] = ("sz", _unescape(data[1:-1]))
            elif data.startswith("str(7):"):
                values[name] = ("multi_sz", _unescape(data[8:-1]).split("\0"))
            elif data.startswith("str(2):"):
                values[name] = ("sz", _unescape(data[8:-1]))
            elif data.startswith("hex(7):"):
                values[name] = ("multi_sz", _utf16_strings(data[7:]))
            elif data.startswith("hex(2):"):
                values[name] = ("sz", _utf16_strings(data[7:])[0])
            else:
                values[name] = ("other", data)
    return keys
