"""Writes the end-to-end files of Server/tests/sql/json/: json_type.test,
json_lookup.test, json_docfuncs.test and the restart pair
json_restart.1.test / json_restart.2.test. Every expected JSON text is
computed here with Python's json module and a small reference of the
semantics (canonical text: members by UTF-8 key length then bytes, ", "
and ": ", doubles as "%.16g"; RFC 7396 for the merge patch; RFC 6901 for
the pointers of the schema report), never taken from the server.

Where this dialect differs from other systems the comment of the case says
so; errors carry the server's message texts.

Run: python3 Server/tests/sql/gen/json_gen.py [--out DIR]"""
import argparse
import decimal
import json
import os
import re

HERE = os.path.dirname(os.path.abspath(__file__))


def key_order(k):
    b = k.encode("utf-8")
    return (len(b), b)


def read_int(text):
    v = int(text)
    return v if -(2 ** 63) <= v < 2 ** 64 else float(text)


def load(text):
    return json.loads(text, parse_int=read_int)


def dump(v, pretty=False, level=0, quoted=True):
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
        return json.dumps(v, ensure_ascii=False) if quoted else v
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


def canon(text):
    return dump(load(text))


def shown(text):
    """A result value as the test client prints it: NULL for None, (empty)
    for the empty text, control characters as '@'."""
    if text is None:
        return "NULL"
    if text == "":
        return "(empty)"
    return re.sub(r"[\x00-\x1f]", "@", str(text))


def lit(s):
    return "'" + s.replace("'", "''") + "'"


# ---- a reference of the path language for the paths the cases use ------------

def parse_path(p):
    assert p.startswith("$")
    legs, i = [], 1
    while i < len(p):
        if p.startswith(".*", i):
            legs.append(("*m",))
            i += 2
        elif p[i] == ".":
            if p[i + 1] == '"':
                j = p.index('"', i + 2)
                legs.append(("m", p[i + 2:j]))
                i = j + 1
            else:
                m = re.match(r"[A-Za-z_$][A-Za-z0-9_$]*", p[i + 1:])
                legs.append(("m", m.group(0)))
                i += 1 + len(m.group(0))
        elif p.startswith("[*]", i):
            legs.append(("*a",))
            i += 3
        else:
            j = p.index("]", i)
            legs.append(("i", int(p[i + 1:j])))
            i = j + 1
    return legs


def seek(v, legs, auto_wrap):
    if not legs:
        return [v]
    leg, rest = legs[0], legs[1:]
    out = []
    if leg[0] == "m":
        if isinstance(v, dict) and leg[1] in v:
            out += seek(v[leg[1]], rest, auto_wrap)
    elif leg[0] == "*m":
        if isinstance(v, dict):
            for k in sorted(v, key=key_order):
                out += seek(v[k], rest, auto_wrap)
    elif leg[0] == "*a":
        if isinstance(v, list):
            for x in v:
                out += seek(x, rest, auto_wrap)
    else:
        if isinstance(v, list):
            if leg[1] < len(v):
                out += seek(v[leg[1]], rest, auto_wrap)
        elif auto_wrap and leg[1] == 0:
            out += seek(v, rest, auto_wrap)
    return out


def many(path):
    return any(leg[0] in ("*m", "*a") for leg in parse_path(path))


def extract(doc, *paths, quoted=True):
    """JSON_EXTRACT and the operators: NULL for a NULL path or no hit."""
    if any(p is None for p in paths):
        return None
    v = load(doc)
    hits = []
    for p in paths:
        hits += seek(v, parse_path(p), True)
    if not hits:
        return None
    wrapped = len(paths) > 1 or any(many(p) for p in paths)
    r = hits if wrapped else hits[0]
    return dump(r, quoted=quoted)


def keys(doc, path=None):
    v = load(doc)
    if path is not None:
        hits = seek(v, parse_path(path), False)
        if len(hits) != 1:
            return None
        v = hits[0]
    if not isinstance(v, dict):
        return None
    return dump(sorted(v, key=key_order))


def like_ci(s, pat, esc="\\"):
    rx, i = "", 0
    while i < len(pat):
        c = pat[i]
        if c == esc and i + 1 < len(pat):
            rx += re.escape(pat[i + 1])
            i += 2
            continue
        rx += ".*" if c == "%" else "." if c == "_" else re.escape(c)
        i += 1
    return re.fullmatch(rx, s, re.S | re.I) is not None


def search(doc, mode, pat, esc="\\"):
    found = []

    def walk(v, path):
        if mode == "one" and found:
            return
        if isinstance(v, dict):
            for k in sorted(v, key=key_order):
                leg = "." + k if re.fullmatch(r"[A-Za-z_$][A-Za-z0-9_$]*", k) else "." + json.dumps(k)
                walk(v[k], path + leg)
        elif isinstance(v, list):
            for i, x in enumerate(v):
                walk(x, "%s[%d]" % (path, i))
        elif isinstance(v, str) and like_ci(v, pat, esc):
            if path not in found:
                found.append(path)

    walk(load(doc), "$")
    if not found:
        return None
    return dump(found[0] if len(found) == 1 else found)


def depth(v):
    if isinstance(v, dict):
        return 1 + max([depth(x) for x in v.values()], default=0)
    if isinstance(v, list):
        return 1 + max([depth(x) for x in v], default=0)
    return 1


def jtype(text):
    v = load(text)
    if v is None:
        return "NULL"
    if isinstance(v, bool):
        return "BOOLEAN"
    if isinstance(v, int):
        return "INTEGER" if v < 0 or v <= 4294967295 else "UNSIGNED INTEGER"
    if isinstance(v, float):
        return "DOUBLE"
    if isinstance(v, str):
        return "STRING"
    return "OBJECT" if isinstance(v, dict) else "ARRAY"


def merge(a, b):
    if isinstance(a, dict) and isinstance(b, dict):
        r = dict(a)
        for k, x in b.items():
            r[k] = merge(r[k], x) if k in r else x
        return r
    a = a if isinstance(a, list) else [a]
    b = b if isinstance(b, list) else [b]
    return a + b


def merge_patch(target, patch):
    """RFC 7396, section 2."""
    if not isinstance(patch, dict):
        return patch
    if not isinstance(target, dict):
        target = {}
    r = dict(target)
    for k, v in patch.items():
        if v is None:
            r.pop(k, None)
        else:
            r[k] = merge_patch(r.get(k), v)
    return r


def pointer(tokens):
    """RFC 6901 in URI fragment form."""
    out = "#"
    for t in tokens:
        t = str(t).replace("~", "~0").replace("/", "~1")
        out += "/" + "".join(c if re.fullmatch(r"[A-Za-z0-9\-._~]", c) else "".join("%%%02X" % b for b in c.encode()) for c in t)
    return out


def report(valid, schema_loc=None, doc_loc=None, keyword=None):
    r = {"valid": valid}
    if not valid:
        r["reason"] = ("The JSON document location '%s' failed requirement '%s' at JSON Schema location '%s'"
                       % (doc_loc, keyword, schema_loc))
        r["schema-location"] = schema_loc
        r["document-location"] = doc_loc
        r["schema-failed-keyword"] = keyword
    return dump(r)


# ---- writing -------------------------------------------------------------------

class Out:
    def __init__(self, head):
        self.parts = ["# Written by Server/tests/sql/gen/json_gen.py; do not edit.\n" + head]

    def comment(self, text):
        self.parts.append("\n".join("# " + line for line in text.split("\n")))

    def ok(self, sql):
        self.parts.append("statement ok\n" + sql)

    def error(self, sql, msg):
        self.parts.append("statement error " + msg + "\n" + sql)

    def query(self, types, sql, *rows, ordered=False, rowsort=False):
        texts = [[shown(v) for v in (row if isinstance(row, tuple) else (row,))] for row in rows]
        if rowsort:
            texts.sort()
        body = "\n".join(v for row in texts for v in row)
        mode = " rowsort" if rowsort else " nosort" if ordered else ""
        self.parts.append("query %s%s\n%s\n----\n%s" % (types, mode, sql, body))

    def text(self):
        return "\n\n".join(self.parts) + "\n"


def nested(n):
    return "[" * n + "]" * n


def json_type_file():
    o = Out("# The JSON type: columns, canonical text, casts in and out.")
    o.ok("CREATE TABLE tj (id INT PRIMARY KEY, j JSON)")
    doc200 = json.dumps({"name": "n" * 120, "tags": ["a", "b", "c"], "addr": {"zip": 12345, "city": "c7"},
                         "score": 1.5})
    doc300k = json.dumps({"rows": [{"k": i, "v": "x" * 20} for i in range(9000)]})
    assert len(doc300k) > 300000
    o.ok("INSERT INTO tj VALUES (1, NULL), (2, 'null'), (3, %s)" % lit(doc200))
    o.ok("INSERT INTO tj VALUES (4, %s)" % lit(doc300k))
    o.ok("INSERT INTO tj VALUES (5, '{ \"b\":1 , \"a\":2 }')")
    o.query("IT", "SELECT id, j FROM tj WHERE id <> 4 ORDER BY id",
            (1, None), (2, "null"), (3, canon(doc200)), (5, canon('{ "b":1 , "a":2 }')), ordered=True)
    big = canon(doc300k)
    o.query("II", "SELECT LENGTH(CAST(j AS CLOB)), JSON_LENGTH(j, '$.rows') FROM tj WHERE id = 4",
            (str(len(big.encode())), "9000"))
    o.query("T", "SELECT j->'$.rows[8999]' FROM tj WHERE id = 4", dump(load(doc300k)["rows"][8999]))
    o.comment("A column holds only JSON text: a syntax error names the reader's message and\n"
              "offset inside the column's value error, and nothing is stored.")
    o.error("INSERT INTO tj VALUES (6, '{\"a\":}')", '无效的JSON文本:"Invalid value." ,位于位置5处')
    o.error("INSERT INTO tj VALUES (6, %s)" % lit(nested(101)), "JSON文档超过最大深度100")
    o.query("I", "SELECT COUNT(*) FROM tj WHERE id = 6", "0")
    o.ok("INSERT INTO tj VALUES (7, %s)" % lit(nested(100)))
    o.query("I", "SELECT JSON_DEPTH(j) FROM tj WHERE id = 7", "100")
    o.comment("JSON values sort (json_aggr.test) but are no B-tree key and no grouping\n"
              "key (the JSON rule names the type).")
    o.error("SELECT j, COUNT(*) FROM tj GROUP BY j", "json类型不能作为分组键")
    o.error("CREATE INDEX tj_j ON tj (j)", "不能建立B树索引")

    o.comment("Casts in: text is parsed and stored canonically; casts out of JSON.")
    o.query("T", "SELECT CAST('{\"b\":1}' AS JSON)", canon('{"b":1}'))
    o.query("T", "SELECT CAST(CAST(' [1 ,2] ' AS CLOB) AS JSON)", canon("[1,2]"))
    o.error("SELECT CAST('[1,' AS JSON)", "无效的JSON文本")
    # (JSON text, BIGINT): the rules of the JSON-to-integer coercion.
    for text, want in [('"12abc"', "12"), ('"abc"', "0"), ("true", "1"), ('{"a":1}', "0"),
                       ("-7", "-7"), ("2.5", "2"), ("3.5", "4"), ('" -5"', "-5")]:
        o.query("I", "SELECT CAST(CAST(%s AS JSON) AS BIGINT)" % lit(text), want)
    for text in ["1e30", "18446744073709551615"]:
        o.error("SELECT CAST(CAST(%s AS JSON) AS BIGINT)" % lit(text), "数值超界")
    # Out of range: the largest NUMERIC(5,2) with the value's sign.
    o.query("TTT", "SELECT CAST(CAST('12345.678' AS JSON) AS NUMERIC(5,2)), "
            "CAST(CAST('-12345.678' AS JSON) AS NUMERIC(5,2)), CAST(CAST('\"1.25\"' AS JSON) AS NUMERIC(5,2))",
            ("999.99", "-999.99", "1.25"))
    o.query("TTT", "SELECT CAST(CAST('[1,0]' AS JSON) AS BOOLEAN), CAST(CAST('0' AS JSON) AS BOOLEAN), "
            "CAST(CAST('\"7\"' AS JSON) AS BOOLEAN)", ("false", "false", "true"))
    twelve = '["abcdefgh"]'  # 12 characters of canonical text
    assert len(canon(twelve)) == 12
    o.query("T", "SELECT CAST(CAST(%s AS JSON) AS VARCHAR(12))" % lit(twelve), canon(twelve))
    o.error("SELECT CAST(CAST(%s AS JSON) AS VARCHAR(10))" % lit(twelve), "数据异常/字串超长")
    o.query("T", "SELECT TO_CHAR(CAST('{\"z\":[true,null]}' AS JSON))", canon('{"z":[true,null]}'))
    o.query("T", "SELECT CAST(CAST('{\"z\":\"中文\"}' AS JSON) AS CLOB)", canon('{"z":"中文"}'))

    o.comment("SQL values inside documents: text stays a string, JSON adds structure,\n"
              "FLOAT is the nearest double of the float.")
    import struct
    f01 = struct.unpack("f", struct.pack("f", 0.1))[0]
    # A NUMERIC prints in its own shortest text (trailing zeros dropped).
    dec = str(decimal.Decimal("2.50").normalize())
    o.query("T", "SELECT JSON_ARRAY('{\"a\":1}', CAST('{\"a\":1}' AS JSON), NULL, 5, CAST(0.1 AS FLOAT), "
            "CAST(2.50 AS NUMERIC(4,2)), TRUE)",
            dump(['{"a":1}', {"a": 1}, None, 5, f01, "@DEC", True]).replace('"@DEC"', dec))
    o.query("T", "SELECT JSON_QUOTE('a' || CHR(9) || 'b\"c\\d')", json.dumps('a\tb"c\\d'))
    o.query("T", "SELECT JSON_QUOTE(NULL)", None)
    o.query("T", "SELECT JSON_UNQUOTE('\"a\\nb\"')", "a\nb")
    o.query("T", "SELECT JSON_UNQUOTE('[\"x\", 1]')", canon('["x", 1]'))
    return o.text()


def json_lookup_file():
    o = Out("# Path arguments and the lookup functions.")
    doc = '{"o":{"x":[1,2],"y":"t"},"s":"a\\"b","n":3,"a b":"sp"}'
    o.ok("CREATE TABLE tl (id INT PRIMARY KEY, j JSON)")
    o.ok("INSERT INTO tl VALUES (1, %s), (2, NULL)" % lit(doc))
    cases = [
        ("JSON_EXTRACT('{\"a\":1}', '$.b')", extract('{"a":1}', "$.b")),
        ("JSON_EXTRACT('{\"a\":1}', '$.a', '$.b')", extract('{"a":1}', "$.a", "$.b")),
        ("JSON_EXTRACT('{\"a\":1}', '$.a', NULL)", extract('{"a":1}', "$.a", None)),
        ("JSON_EXTRACT('[5]', '$[*]')", extract("[5]", "$[*]")),
        ("JSON_EXTRACT(CAST('{\"a\":[1,2]}' AS CLOB), '$.a[1]')", extract('{"a":[1,2]}', "$.a[1]")),
        ("JSON_EXTRACT('[1,[2,3]]', '$[1][0]', '$[0]')", extract("[1,[2,3]]", "$[1][0]", "$[0]")),
        # A cell 0 of a value that is no array is the value itself.
        ("JSON_EXTRACT('{\"a\":7}', '$.a[0]')", extract('{"a":7}', "$.a[0]")),
        ("JSON_EXTRACT('{\"b\":[1],\"a\":{\"c\":2}}', '$.*')", extract('{"b":[1],"a":{"c":2}}', "$.*")),
    ]
    for sql, want in cases:
        o.query("T", "SELECT " + sql, want)
    o.query("TTTT", "SELECT j->'$.o', j->>'$.o', j->>'$.s', j->'$.s' FROM tl WHERE id = 1",
            (extract(doc, "$.o"), extract(doc, "$.o", quoted=False), extract(doc, "$.s", quoted=False),
             extract(doc, "$.s")))
    o.query("TT", "SELECT j->>'$.\"a b\"', j->'$.o.x[1]' FROM tl WHERE id = 1",
            (extract(doc, '$."a b"', quoted=False), extract(doc, "$.o.x[1]")))
    o.comment("The same paths over the stored text of a column, wildcards included.")
    o.query("TTTT", "SELECT j->'$.o.x[*]', j->'$.*', j->>'$.o.*', JSON_EXTRACT(j, '$.o.x[5]') FROM tl WHERE id = 1",
            (extract(doc, "$.o.x[*]"), extract(doc, "$.*"), extract(doc, "$.o.*", quoted=False),
             extract(doc, "$.o.x[5]")))
    o.query("TT", "SELECT j->'$.n[0]', j->'$.n[1]' FROM tl WHERE id = 1", (extract(doc, "$.n[0]"), extract(doc, "$.n[1]")))
    o.query("T", "SELECT j->'$.o' FROM tl WHERE id = 2", None)
    o.query("I", "SELECT COUNT(*) FROM tl WHERE j->>'$.o.y' = 't'", "1")
    o.comment("DISTINCT over looked-up values: equal values out of different documents\n"
              "are one row (the values are compared, not where they are held).")
    ddocs = ['{"a":"x","b":[1,2]}', '{"b":[1,2],"a":"x","c":1}', '{"a":"y","b":[1,2]}', '{"a":"y"}']
    o.ok("CREATE TABLE td (id INT, j JSON)")
    o.ok("INSERT INTO td VALUES " + ", ".join("(%d, %s)" % (i, lit(d)) for i, d in enumerate(ddocs, 1)))
    for path in ["$.a", "$.b"]:
        o.query("T", "SELECT DISTINCT j->'%s' FROM td" % path,
                *sorted({extract(d, path) for d in ddocs}, key=lambda v: shown(v)), rowsort=True)
    o.query("T", "SELECT '{\"a\":1}' -> '$.a'", extract('{"a":1}', "$.a"))

    o.comment("->> values read where they stand in a row's stored text: kept by a sort,\n"
              "a grouping, MAX and an INSERT ... SELECT while other rows are read, and\n"
              "taken from the old row by an UPDATE that also rewrites the document.")
    kdocs = [
        {"s": "", "k": "k10", "g": "a", "n": 1},
        {"s": "x", "k": "k09", "g": "b", "n": -2.5},
        {"s": "abcdef", "k": "k08", "g": "a", "n": 18446744073709551615},
        {"s": "abcdefg", "k": "k07", "g": "b", "n": 0.1},
        {"s": "abcdefghi", "k": "k06", "g": "a", "n": True},
        {"s": "q" * 30, "k": "k05", "g": "b", "n": None},
        {"s": 'quote " and \\ back', "k": "k04", "g": "a", "n": [1, 2]},
        {"s": "\u00e9\u4e2d\u6587 twelve chars", "k": "k03", "g": "b", "n": {"z": 1}},
        {"s": {"o": [1, "two"]}, "k": "k02", "g": "a", "n": "12"},
        # Longer than the row keeps: the document is a stored object.
        {"s": "in a stored document", "k": "k01", "g": "b", "n": 7, "pad": "p" * 700},
    ]
    for i, d in enumerate(kdocs):
        d.update({"kx1": "one-%d" % i, "kx2": i, "key_a_one": "a%d" % i, "key_b_one": "b%d" % i})
    ktexts = [json.dumps(d, ensure_ascii=False) for d in kdocs]
    o.ok("CREATE TABLE tk (id INT, j JSON, c VARCHAR(200))")
    o.ok("INSERT INTO tk (id, j) VALUES " + ", ".join("(%d, %s)" % (i, lit(t)) for i, t in enumerate(ktexts, 1)))

    def unq(t, path):
        return extract(t, path, quoted=False)

    def chars(v):
        return None if v is None else str(len(v))
    o.query("ITTI", "SELECT id, j->>'$.s', j->>'$.n', LENGTH(j->>'$.s') FROM tk ORDER BY j->>'$.k'",
            *[(i, unq(t, "$.s"), unq(t, "$.n"), chars(unq(t, "$.s")))
              for i, t in sorted(enumerate(ktexts, 1), key=lambda it: kdocs[it[0] - 1]["k"])], ordered=True)
    o.comment("Path texts of one length that differ in a single byte, taken in turn on\n"
              "every row: each row answers each path.")
    o.query("ITTTT", "SELECT id, j->>'$.kx1', j->>'$.kx2', j->>'$.key_a_one', j->>'$.key_b_one' FROM tk",
            *[(i, unq(t, "$.kx1"), unq(t, "$.kx2"), unq(t, "$.key_a_one"), unq(t, "$.key_b_one"))
              for i, t in enumerate(ktexts, 1)], rowsort=True)
    groups = {}
    for d in kdocs:
        groups.setdefault(d["g"], []).append(d["k"])
    o.query("TIT", "SELECT j->>'$.g', COUNT(*), MAX(j->>'$.k') FROM tk GROUP BY j->>'$.g'",
            *[(g, str(len(ks)), max(ks)) for g, ks in groups.items()], rowsort=True)
    o.ok("CREATE TABLE tk2 (id INT, c VARCHAR(200))")
    o.ok("INSERT INTO tk2 SELECT id, j->>'$.s' FROM tk")
    o.query("IT", "SELECT id, c FROM tk2 ORDER BY id", *[(i, unq(t, "$.s")) for i, t in enumerate(ktexts, 1)],
            ordered=True)
    new_doc = '{"s": "the new document\'s own text", "k": "k00"}'
    o.ok("UPDATE tk SET c = j->>'$.s', j = %s" % lit(new_doc))
    o.query("ITT", "SELECT id, c, j->>'$.s' FROM tk ORDER BY id",
            *[(i, unq(t, "$.s"), unq(new_doc, "$.s")) for i, t in enumerate(ktexts, 1)], ordered=True)
    o.ok("DROP TABLE tk")
    o.ok("DROP TABLE tk2")

    o.comment("Path errors: the parser's byte position.")
    o.error("SELECT JSON_EXTRACT('{}', '$.1a')", "JSON路径解析失败，位置：4")
    o.error("SELECT JSON_EXTRACT('[1]', '$[3 to 1]')", "JSON路径解析失败，位置：8")

    for sql, want in [
        ("JSON_KEYS('{\"bb\":1,\"a\":2,\"c\":3}')", keys('{"bb":1,"a":2,"c":3}')),
        ("JSON_KEYS('{}')", keys("{}")),
        ("JSON_KEYS('[1]')", keys("[1]")),
        ("JSON_KEYS('{\"o\":{\"zz\":1,\"y\":2}}', '$.o')", keys('{"o":{"zz":1,"y":2}}', "$.o")),
        ("JSON_KEYS('{\"o\":1}', '$.p')", keys('{"o":1}', "$.p")),
    ]:
        o.query("T", "SELECT " + sql, want)
    o.error("SELECT JSON_KEYS('{}', '$.*')", "在此情况下，路径表达式不能包含* 和 **标识符或数组范围")

    sdoc = '{"a":"abc","b":["x","ABC"],"c d":"xabc"}'
    for sql, want in [
        ("JSON_SEARCH(%s, 'all', 'abc')" % lit(sdoc), search(sdoc, "all", "abc")),
        ("JSON_SEARCH(%s, 'one', 'abc')" % lit(sdoc), search(sdoc, "one", "abc")),
        ("JSON_SEARCH(%s, 'all', '%%abc')" % lit(sdoc), search(sdoc, "all", "%abc")),
        ("JSON_SEARCH(%s, 'all', 'a_c', NULL, '$', '$.a')" % lit(sdoc), search(sdoc, "all", "a_c")),
        ("JSON_SEARCH(%s, 'all', 'zzz')" % lit(sdoc), search(sdoc, "all", "zzz")),
        ("JSON_SEARCH('[\"a%b\",\"axb\"]', 'all', 'a|%b', '|')", search('["a%b","axb"]', "all", "a|%b", "|")),
        ("JSON_SEARCH('[1,2]', 'all', 'a|', '|')", None),
        ("JSON_SEARCH('[1,2]', 'all', 'a', 'ab')", None),
    ]:
        o.query("T", "SELECT " + sql, want)
    o.error("SELECT JSON_SEARCH('[\"a\"]', 'all', 'a', 'ab')", "ESCAPE 表达式错误")
    o.error("SELECT JSON_SEARCH('[\"a\"]', 'all', 'a|', '|')", "LIKE表达式ESCAPE序列错误")
    o.error("SELECT JSON_SEARCH('[\"a\"]', 'some', 'a')", "oneOrAll参数只能使用'one'或者'all'")

    for sql, want in [
        ("JSON_CONTAINS_PATH('{\"a\":1}', 'ONE', NULL, '$.a')", "1"),
        ("JSON_CONTAINS_PATH('{\"a\":1}', 'one', NULL)", None),
        ("JSON_CONTAINS_PATH('{\"a\":1}', 'all', '$.a', '$.b')", "0"),
        ("JSON_CONTAINS_PATH('{\"a\":[1]}', 'all', '$.a[*]', '$.a')", "1"),
        ("JSON_CONTAINS_PATH('{\"a\":1}', 'one', '$.b')", "0"),
    ]:
        o.query("I", "SELECT " + sql, want)
    o.error("SELECT JSON_CONTAINS_PATH('{}', 'any', '$')", "oneOrAll参数只能使用'one'或者'all'")

    o.comment("JSON_VALID: 1 for one JSON text, 0 for anything else, an error only for\n"
              "a wrong argument count.")
    o.query("IIIIII", "SELECT JSON_VALID(''), JSON_VALID('[1] x'), JSON_VALID(5), JSON_VALID('[1]'), "
            "JSON_VALID(%s), JSON_VALID(CAST('{}' AS JSON))" % lit(nested(101)),
            ("0", "0", "0", "1", "0", "1"))
    o.query("I", "SELECT JSON_VALID(NULL)", None)
    o.error("SELECT JSON_VALID('1', '2')", "实际参数个数太少")
    return o.text()


def json_docfuncs_file():
    o = Out("# The document functions.")
    for text in ["[{}]", "1", "[]", '{"a":[1,[2]]}']:
        o.query("I", "SELECT JSON_DEPTH(%s)" % lit(text), str(depth(load(text))))
    for text in ["4294967295", "4294967296", "18446744073709551615", "1.5", "-5", '"s"', "{}", "[]",
                 "true", "null"]:
        o.query("T", "SELECT JSON_TYPE(%s)" % lit(text), jtype(text))
    ldoc = '{"a":[1,2,3,4],"b":5}'
    o.query("IIIII", "SELECT JSON_LENGTH(%s), JSON_LENGTH('5'), JSON_LENGTH(%s, '$.a[*]'), "
            "JSON_LENGTH(%s, '$.a'), JSON_LENGTH(%s, '$.z')" % (lit(ldoc), lit(ldoc), lit(ldoc), lit(ldoc)),
            ("2", "1", "4", "4", None))

    for a, b in [("[1, 2]", "[3]"), ('{"a":1}', '{"a":2}'), ("1", '{"a":1}'), ('{"a":{"b":1}}', '{"a":{"c":2},"d":3}')]:
        o.query("T", "SELECT JSON_MERGE(%s, %s)" % (lit(a), lit(b)), dump(merge(load(a), load(b))))
    o.query("T", "SELECT JSON_MERGE_PRESERVE('[1]', '2', '{\"x\":3}')", dump(merge(merge([1], 2), {"x": 3})))
    o.query("T", "SELECT JSON_MERGE('[1]', NULL)", None)
    o.error("SELECT JSON_MERGE('[1]')", "实际参数个数太少")

    o.comment("JSON_MERGE_PATCH: the examples of RFC 7396, Appendix A.")
    rfc = [('{"a":"b"}', '{"a":"c"}'), ('{"a":"b"}', '{"b":"c"}'), ('{"a":"b"}', '{"a":null}'),
           ('{"a":"b","b":"c"}', '{"a":null}'), ('{"a":["b"]}', '{"a":"c"}'), ('{"a":"c"}', '{"a":["b"]}'),
           ('{"a":{"b":"c"}}', '{"a":{"b":"d","c":null}}'), ('{"a":[{"b":"c"}]}', '{"a":[1]}'),
           ('["a","b"]', '["c","d"]'), ('{"a":"b"}', '["c"]'), ('{"a":"foo"}', "null"), ('{"a":"foo"}', '"bar"'),
           ('{"e":null}', '{"a":1}'), ('[1,2]', '{"a":"b","c":null}'), ('{}', '{"a":{"bb":{"ccc":null}}}')]
    for t, p in rfc:
        o.query("T", "SELECT JSON_MERGE_PATCH(%s, %s)" % (lit(t), lit(p)), dump(merge_patch(load(t), load(p))))
    o.comment("SQL NULL arguments (this dialect): a NULL patch gives NULL, an object\n"
              "patch leaves a NULL value NULL, a non-object patch replaces it.")
    o.query("T", "SELECT JSON_MERGE_PATCH('{\"a\":1}', NULL)", None)
    o.query("T", "SELECT JSON_MERGE_PATCH(NULL, '{\"a\":1}')", None)
    o.query("T", "SELECT JSON_MERGE_PATCH(NULL, '[1]')", canon("[1]"))
    o.query("T", "SELECT JSON_MERGE_PATCH('{\"a\":1}', '{\"b\":2}', '{\"a\":null}')",
            dump(merge_patch(merge_patch({"a": 1}, {"b": 2}), {"a": None})))

    for a, b, want in [("[1, 2]", "[3, 2]", 1), ('{"a":1}', '{"a":2}', 0), ("[1]", "1", 1), ('{"a":1}', "1", 0),
                       ('{"a":1,"b":2}', '{"b":2}', 1), ("[[1]]", "[1]", 0), ('"x"', '"x"', 1)]:
        o.query("I", "SELECT JSON_OVERLAPS(%s, %s)" % (lit(a), lit(b)), str(want))

    o.query("TTT", "SELECT JSON_ARRAY(), JSON_OBJECT(), JSON_OBJECT('b', 1, 'a', 2, 'b', 3)",
            (dump([]), dump({}), dump({"a": 2, "b": 3})))
    o.query("T", "SELECT JSON_OBJECT('k', CAST('[1]' AS JSON), 'n', NULL, TRUE, 'v')",
            dump({"k": [1], "n": None, "true": "v"}))
    o.error("SELECT JSON_OBJECT(NULL, 1)", "JSON文档不能包含null成员名称")
    o.error("SELECT JSON_OBJECT('a')", "实际参数个数太少")
    for text in ['{"a":[1,2]}', "[]", '{"b":{},"a":[{"c":null}]}', '"s"']:
        o.query("T", "SELECT JSON_PRETTY(%s)" % lit(text), dump(load(text), pretty=True))

    o.comment("A result deeper than 100 levels is refused, never stored half-printed.")
    o.error("SELECT JSON_ARRAY(CAST(%s AS JSON))" % lit(nested(100)), "JSON文档超过最大深度100")
    o.error("SELECT JSON_OBJECT('a', CAST(%s AS JSON))" % lit(nested(100)), "JSON文档超过最大深度100")
    o.query("I", "SELECT JSON_DEPTH(JSON_ARRAY(CAST(%s AS JSON)))" % lit(nested(99)), "100")

    o.comment("Schema validation (JSON Schema draft 4); locations as RFC 6901 fragments.")
    o.query("T", "SELECT JSON_SCHEMA_VALIDATION_REPORT('{\"type\":\"object\"}', '1')",
            report(False, pointer([]), pointer([]), "type"))
    o.query("T", "SELECT JSON_SCHEMA_VALIDATION_REPORT('{\"properties\":{\"a\":{\"type\":\"string\"}}}', '{\"a\":1}')",
            report(False, pointer(["properties", "a"]), pointer(["a"]), "type"))
    key = "a~b/c d"
    sch = json.dumps({"properties": {key: {"maximum": 3}}})
    o.query("T", "SELECT JSON_SCHEMA_VALIDATION_REPORT(%s, %s)" % (lit(sch), lit(json.dumps({key: 5}))),
            report(False, pointer(["properties", key]), pointer([key]), "maximum"))
    o.query("T", "SELECT JSON_SCHEMA_VALIDATION_REPORT('{\"type\":\"array\",\"items\":{\"type\":\"integer\"}}', '[1,\"x\"]')",
            report(False, pointer(["items"]), pointer([1]), "type"))
    o.query("T", "SELECT JSON_SCHEMA_VALIDATION_REPORT('{\"required\":[\"a\"]}', '{\"a\":0}')", report(True))
    o.query("III", "SELECT JSON_SCHEMA_VALID('{}', '[1]'), JSON_SCHEMA_VALID('{\"type\":\"string\"}', '1'), "
            "JSON_SCHEMA_VALID(NULL, '1')", ("1", "0", None))
    o.error("SELECT JSON_SCHEMA_VALID('[]', '1')", "无效的JSON类型，必须是object")
    o.error("SELECT JSON_SCHEMA_VALID('{\"$ref\":\"http://127.0.0.1:9/s.json\"}', '1')",
            "暂未支持的操作：references in JSON Schema")
    return o.text()


RESTART_DOCS = {
    1: '{"b":[1,2,{"c":"x"}],"a":null}',
    2: json.dumps({"pad": "p" * 600, "k": 2}),
    3: json.dumps([{"i": i, "s": "row %d" % i} for i in range(6000)]),
    4: '"it\'s"',
}


def restart_files():
    o1 = Out("# JSON values committed before the server restarts (json_restart.2.test runs\n"
             "# after a clean stop and after SIGKILL): in the row, in the LOB store, one\n"
             "# updated after its commit; an open transaction's insert and update go with\n"
             "# its session.")
    o1.ok("SET STRICT_COMMIT ON")
    o1.ok("CREATE TABLE jr (k INT PRIMARY KEY, j JSON)")
    for k, d in RESTART_DOCS.items():
        o1.ok("INSERT INTO jr VALUES (%d, %s)" % (k, lit(d)))
    o1.ok("UPDATE jr SET j = '{\"u\":true}' WHERE k = 1")
    o1.ok("BEGIN")
    o1.ok("INSERT INTO jr VALUES (10, '[10]')")
    o1.ok("UPDATE jr SET j = '[\"gone\"]' WHERE k = 2")
    o1.query("T", "SELECT j FROM jr WHERE k = 2", canon('["gone"]'))

    committed = dict(RESTART_DOCS)
    committed[1] = '{"u":true}'
    o2 = Out("# After a restart: the committed JSON texts of json_restart.1.test read back\n"
             "# exactly; the open transaction's insert is gone and its update undone.")
    small = [k for k in sorted(committed) if k != 3]
    o2.query("IT", "SELECT k, j FROM jr WHERE k <> 3 ORDER BY k", *[(str(k), canon(committed[k])) for k in small],
             ordered=True)
    big = canon(committed[3])
    o2.query("II", "SELECT LENGTH(CAST(j AS CLOB)), JSON_LENGTH(j) FROM jr WHERE k = 3",
             (str(len(big.encode())), "6000"))
    o2.query("T", "SELECT j->'$[5999]' FROM jr WHERE k = 3", dump(load(committed[3])[5999]))
    o2.query("I", "SELECT COUNT(*) FROM jr WHERE k = 10", "0")
    o2.ok("INSERT INTO jr VALUES (11, '{\"new\":[1]}')")
    o2.query("T", "SELECT j FROM jr WHERE k = 11", canon('{"new":[1]}'))
    o2.ok("DROP TABLE jr")
    return o1.text(), o2.text()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", default=os.path.join(os.path.dirname(HERE), "json"))
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    r1, r2 = restart_files()
    files = {"json_type.test": json_type_file(), "json_lookup.test": json_lookup_file(),
             "json_docfuncs.test": json_docfuncs_file(), "json_restart.1.test": r1, "json_restart.2.test": r2}
    for name, text in files.items():
        with open(os.path.join(args.out, name), "w", encoding="utf-8") as f:
            f.write(text)


if __name__ == "__main__":
    main()
