#!/usr/bin/env python3
"""Writes Server/tests/types/data/json_print_cases.txt: JSON texts with the
compact and the pretty text the JSON model must print for them, computed
with Python's json module as the independent reference.

The model's text rules: members in key order (shorter UTF-8 key first, then
by bytes), ", " between items and ": " after names in the compact form, one
item a line indented by two spaces in the pretty form, doubles as "%.16g",
strings escaped as json.dumps does without ASCII escaping. Integer texts
outside the 64-bit ranges ([-2^63, 2^64 - 1]) are read as doubles.

Each line: input, compact, pretty, separated by TAB, with backslash, TAB
line feed and carriage return written as \\\\, \\t, \\n and \\r.
"""
import json
import os

CASES = [
    '{"a": 1, "b": [1, 2]}',
    '{"b":1,"aa":2,"a":3}',
    '{"Z":1,"a":2}',
    '{"\u00e9":1,"z":2,"ab":3}',
    '"a\\t\\"\\\\\\u0001"',
    '"\\b\\f\\n\\r\\/\\u001f\\u007f"',
    '"\\ud83d\\ude00 \\u00e9"',
    '[1.0, 0.1, 1e15, 1e16, 0.00001, 1e20, -0.0, 123.456, -1.5e-7, 1e308]',
    '[-9223372036854775808, 18446744073709551615, 4294967295, 4294967296, 18446744073709551616, -9223372036854775809]',
    '[-0, 0, -1, 2147483648, -2147483649]',
    '{"a":1,"a":2}',
    '{"k":{"x":1},"k":[true]}',
    '[]',
    '{}',
    '[[]]',
    '[{}]',
    '[1]',
    '{"a":{"b":[true,false,null]},"\u00e9":"\u00fc","\\u0000k":"x"}',
    '{"a":[1,{"b":null,"cc":[]}],"b":{}}',
    ' \t\n\r[ 1 , "x" ] \n',
    '"top"',
    'null',
    '[[[["deep"]]],{"q":{"r":{}}}]',
]


def more_cases():
    """Texts built by rule: an object of many members in no order with
    repeated names (the last value wins), a string longer than the printer's
    staging block with escapes on both sides of its edges, and a nest deep
    enough that the pretty form's indentation fills several blocks."""
    names = ["k%d" % (i * 37 % 41) + "x" * (i % 5) for i in range(48)]
    names += names[3:9]
    members = ",".join('"%s":%d' % (n, i) for i, n in enumerate(names))
    long_text = "".join(("q" * 700) + '\\"\\n\\u0002' for _ in range(9)) + "e" * 5000
    deep = "[" * 60 + '{"a":[1,"b"]}' + "]" * 60
    return ["{" + members + "}", '"' + long_text + '"', deep]


def key_order(k):
    b = k.encode("utf-8", "surrogatepass")
    return (len(b), b)


def read_int(text):
    v = int(text)
    return v if -(2 ** 63) <= v < 2 ** 64 else float(text)


def dump(v, pretty, level=0):
    if v is None:
        return "null"
    if v is True:
        return "true"
    if v is False:
        return "false"
    if isinstance(v, int):
        return str(v)
    if isinstance(v, float):
        return "%.16g" % v
    if isinstance(v, str):
        return json.dumps(v, ensure_ascii=False)
    if isinstance(v, dict):
        items = [json.dumps(k, ensure_ascii=False) + ": " + dump(v[k], pretty, level + 1)
                 for k in sorted(v, key=key_order)]
        return wrap("{", "}", items, pretty, level)
    items = [dump(x, pretty, level + 1) for x in v]
    return wrap("[", "]", items, pretty, level)


def wrap(open_, close, items, pretty, level):
    if not items:
        return open_ + close
    if not pretty:
        return open_ + ", ".join(items) + close
    pad = "\n" + "  " * (level + 1)
    return open_ + pad + ("," + pad).join(items) + "\n" + "  " * level + close


def esc(s):
    return s.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n").replace("\r", "\\r")


def main():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    out = os.path.join(root, "Server", "tests", "types", "data", "json_print_cases.txt")
    lines = []
    for text in CASES + more_cases():
        v = json.loads(text, parse_int=read_int)
        lines.append("\t".join(esc(x) for x in (text, dump(v, False), dump(v, True))))
    with open(out, "w", encoding="utf-8") as f:
        f.write("# Written by scripts/gen/gen_json_cases.py; do not edit.\n")
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
