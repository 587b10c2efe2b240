#!/usr/bin/env python3
"""Writes ERROR_CODES.md, the table of the external error codes a client
can receive, from Server/sources/frame/errors.def and the English symbols
and meanings of scripts/gen/error_codes_en.txt.

    python3 scripts/gen/gen_error_codes.py          # write the table
    python3 scripts/gen/gen_error_codes.py --check  # exit 1 when it is stale
                                                    # or a row lacks its English

Every row of the error list gets a symbol and a one-line English meaning:
a row with a symbolic name of its own (ZP_ERR, ZP_ERR_LOCAL) is listed
under that name; a row without one (ZP_ERR_ROW) takes the symbol of its
line in error_codes_en.txt; a row with neither a name nor a message is
listed as reserved. A meaning takes the message's %s and %d in their order.
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEF = os.path.join(ROOT, "Server", "sources", "frame", "errors.def")
EN = os.path.join(ROOT, "scripts", "gen", "error_codes_en.txt")
OUT = os.path.join(ROOT, "ERROR_CODES.md")
ROW = re.compile(r'^ZP_ERR(_LOCAL|_ROW)?\((\d+),\s*("(?:[^"\\]|\\.)*"|\w+),\s*(\d+),\s*(nullptr|"(?:[^"\\]|\\.)*")\)\s*$')
SYMBOL = re.compile(r"^[A-Z][A-Z0-9_]*$")
ARG = re.compile(r"%[-0-9.*]*l?[sdcuxp]")
RESERVED_MEANING = "Reserved: no message is assigned and the server does not raise it"


def rows():
    """(number, name, code, text, has_constant) of every row with a code."""
    for line in open(DEF, encoding="utf-8"):
        m = ROW.match(line.strip())
        if not m:
            continue
        kind, number, name, code, text = m.group(1), int(m.group(2)), m.group(3), int(m.group(4)), m.group(5)
        if code == 0:  # row 0 (no error) and the empty row 1082
            continue
        name = name.strip('"')
        text = "" if text == "nullptr" else bytes(text[1:-1], "utf-8").decode("unicode_escape").encode("latin-1").decode("utf-8")
        yield number, name, code, text, kind != "_ROW"


def english():
    """number -> (symbol, meaning) from error_codes_en.txt; problems found."""
    out, problems = {}, []
    for i, line in enumerate(open(EN, encoding="utf-8"), 1):
        line = line.rstrip("\n")
        if not line.strip() or line.startswith("#"):
            continue
        parts = line.split("|", 2)
        if len(parts) != 3 or not parts[0].isdigit():
            problems.append(f"error_codes_en.txt:{i}: not number|symbol|meaning")
            continue
        n = int(parts[0])
        if n in out:
            problems.append(f"error_codes_en.txt:{i}: row {n} given twice")
        out[n] = (parts[1].strip(), parts[2].strip())
    return out, problems


def table():
    """The rows with their symbol and meaning, and the problems found."""
    en, problems = english()
    listed = []
    known = set()
    for number, name, code, text, has_constant in rows():
        known.add(number)
        sym, meaning = en.get(number, ("", ""))
        if has_constant and SYMBOL.match(name):
            if sym and sym != name:
                problems.append(f"row {number}: symbol {sym} given for a row named {name}")
            sym = name
        elif not name and not text and number not in en:
            sym, meaning = f"RESERVED_{number}", RESERVED_MEANING
        if not sym:
            problems.append(f"row {number}: no English symbol in error_codes_en.txt")
        elif not SYMBOL.match(sym):
            problems.append(f"row {number}: symbol {sym} is not an upper-case identifier")
        if not meaning:
            problems.append(f"row {number}: no English meaning in error_codes_en.txt")
        elif text and [a[-1] for a in ARG.findall(text)] != [a[-1] for a in ARG.findall(meaning)]:
            # the meaning names the message's arguments, in their order
            problems.append(f"row {number}: the meaning's %s/%d differ from the message's")
        listed.append((number, sym, code, meaning, text))
    for n in en:
        if n not in known:
            problems.append(f"error_codes_en.txt: row {n} is not in the error list")
    seen = {}
    for number, sym, *_ in listed:
        if sym in seen:
            problems.append(f"rows {seen[sym]} and {number}: symbol {sym} used twice")
        seen[sym] = number
    return listed, problems


def cell(s):
    return s.replace("|", "\\|")


def render(listed):
    out = [
        "# Error codes",
        "",
        "Every error or warning a client receives carries an external code, shown as",
        "`[E<code>]` before its message, or `[E<code> L<line> C<column>]` when the",
        "error has a position in the statement text (line and column counted from 1,",
        "the column in bytes of the text as sent). Codes below 30000 are those the",
        "client protocol fixes; the others are 30000 plus the server's own error",
        "number. A message's `%s` and `%d` stand for the object or value the error",
        "names. The message is the text the client receives; the meaning column says",
        "the same in English.",
        "",
        "Generated by `scripts/gen/gen_error_codes.py` from",
        "`Server/sources/frame/errors.def` and `scripts/gen/error_codes_en.txt`;",
        "do not edit by hand.",
        "",
        "| code | number | symbol | meaning | message |",
        "|---|---|---|---|---|",
    ]
    for number, sym, code, meaning, text in sorted(listed, key=lambda r: (r[2], r[0])):
        text = cell(text) if text else "(no message yet: not raised)"
        out.append(f"| E{code} | {number} | {sym} | {cell(meaning)} | {text} |")
    return "\n".join(out) + "\n"


def main():
    listed, problems = table()
    for p in problems:
        print(p, file=sys.stderr)
    if problems:
        return 1
    text = render(listed)
    if "--check" in sys.argv[1:]:
        cur = open(OUT, encoding="utf-8").read() if os.path.exists(OUT) else ""
        if cur != text:
            print("ERROR_CODES.md is stale: run scripts/gen/gen_error_codes.py", file=sys.stderr)
            return 1
        return 0
    with open(OUT, "w", encoding="utf-8") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
