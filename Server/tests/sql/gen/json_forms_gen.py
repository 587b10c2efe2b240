"""Writes the end-to-end files of Server/tests/sql/json/ for the JSON forms:
json_value.test (JSON_VALUE, MEMBER OF, JSON_CONTAINS), json_aggr.test (the
order of JSON values, MAX, MIN, JSON_ARRAYAGG, JSON_OBJECTAGG), json_modify.test
(the modification functions) and the restart pair json_modify_restart.1.test
/ json_modify_restart.2.test.

Every expected value is computed here: JSON texts with the canonical dump of
json_gen.py (Python's json module), the order of values, the coercions of
JSON_VALUE and the path changes of the modification functions with the small
references below, never taken from the server.

Where this dialect differs from other systems the case says so: its order of
JSON values puts null first, then numbers, strings, objects, arrays and
booleans (other systems order the kinds differently); MEMBER OF and
JSON_CONTAINS answer INTEGER 1 or 0, not BOOLEAN; JSON_ARRAYAGG skips the
rows whose argument is NULL (as the executor hands no NULL to aggregates).

Run: python3 Server/tests/sql/gen/json_forms_gen.py [--out DIR]"""
import argparse
import copy
import functools
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import json_gen  # noqa: E402
from json_gen import canon, dump, key_order, lit, load  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


class Out(json_gen.Out):
    def __init__(self, head):
        super().__init__(head)
        self.parts[0] = self.parts[0].replace("json_gen.py", "json_forms_gen.py")


# ---- the order of JSON values ------------------------------------------------------

def rank(v):
    if v is None:
        return 0
    if isinstance(v, bool):
        return 5
    if isinstance(v, (int, float)):
        return 1
    if isinstance(v, str):
        return 2
    if isinstance(v, dict):
        return 3
    return 4


def cmp(a, b):
    ra, rb = rank(a), rank(b)
    if ra != rb:
        return -1 if ra < rb else 1
    if ra == 0:
        return 0
    if ra in (1, 5):
        return (a > b) - (a < b)
    if ra == 2:
        x, y = a.encode(), b.encode()
        return (x > y) - (x < y)
    if ra == 3:
        if len(a) != len(b):
            return -1 if len(a) < len(b) else 1
        for ka, kb in zip(sorted(a, key=key_order), sorted(b, key=key_order)):
            if ka != kb:
                return -1 if key_order(ka) < key_order(kb) else 1
            c = cmp(a[ka], b[kb])
            if c:
                return c
        return 0
    for x, y in zip(a, b):
        c = cmp(x, y)
        if c:
            return c
    return (len(a) > len(b)) - (len(a) < len(b))


# ---- JSON_VALUE's coercions ---------------------------------------------------------

class Bad(Exception):
    pass


def coerce_int(v, bits=64):
    if isinstance(v, bool):
        r = int(v)
    elif isinstance(v, int):
        r = v
    elif isinstance(v, float):
        r = round(v)  # ties to even
    elif isinstance(v, str):
        s = v.lstrip(" \t")
        sign = 1
        if s[:1] in "+-" and s:
            sign = -1 if s[0] == "-" else 1
            s = s[1:]
        digits = ""
        for ch in s:
            if not ch.isdigit():
                break
            digits += ch
        if not digits:
            raise Bad()
        r = sign * int(digits)
    else:
        raise Bad()
    if not -(2 ** (bits - 1)) <= r < 2 ** (bits - 1):
        raise Bad()
    return r


def coerce_real(v):
    if isinstance(v, bool):
        return float(v)
    if isinstance(v, (int, float)):
        return float(v)
    if isinstance(v, str):
        try:
            return float(v)
        except ValueError:
            raise Bad()
    raise Bad()


def json_value(doc, path, kind, on_empty="NULL", on_error="NULL"):
    """The value JSON_VALUE gives as the client shows it, or ('error', text)."""
    hits = json_gen.seek(load(doc), json_gen.parse_path(path), True)
    if not hits:
        if on_empty == "ERROR":
            return ("error", "'JSON_VALUE'在指定的路径上未找到值")
        return on_empty
    if len(hits) > 1:
        if on_error == "ERROR":
            return ("error", "'JSON_VALUE'在指定的路径上找到多个值")
        return on_error
    v = hits[0]
    if v is None:
        return "NULL"
    try:
        if kind == "INTEGER":
            return str(coerce_int(v, 32))
        if kind == "BIGINT":
            return str(coerce_int(v, 64))
        if kind == "SMALLINT":
            return str(coerce_int(v, 16))
        if kind == "DOUBLE":
            return json_gen.dump(coerce_real(v))
        if kind == "CHAR":
            return v if isinstance(v, str) else dump(v)
        if kind == "JSON":
            return dump(v)
    except Bad:
        if on_error == "ERROR":
            return ("error", "数据值超过定义范围")
        return on_error
    raise ValueError(kind)


# ---- the modification functions ---------------------------------------------------------

def legs_of(path):
    """Member, index and last-N legs: ('m', name), ('i', n) or ('e', n)."""
    out, i = [], 1
    while i < len(path):
        if path[i] == ".":
            j = i + 1
            while j < len(path) and path[j] not in ".[":
                j += 1
            out.append(("m", path[i + 1:j]))
            i = j
        else:
            j = path.index("]", i)
            inner = path[i + 1:j]
            if inner.startswith("last"):
                out.append(("e", int(inner[5:]) if "-" in inner else 0))
            else:
                out.append(("i", int(inner)))
            i = j + 1
    return out


def pos(leg, n):
    if leg[0] == "e":
        return n - 1 - leg[1] if leg[1] < n else 0
    return leg[1] if leg[1] < n else n


class Ref:
    """A value with its place: the document is box[0]."""

    def __init__(self, doc):
        self.box = [doc]

    def find(self, legs):
        """(container, key) of the node the legs reach, auto-wrap off; None."""
        cont, key = self.box, 0
        for leg in legs:
            v = cont[key]
            if leg[0] == "m":
                if not isinstance(v, dict) or leg[1] not in v:
                    return None
                cont, key = v, leg[1]
            else:
                if not isinstance(v, list):
                    return None
                if leg[0] == "i" and leg[1] >= len(v) or leg[0] == "e" and leg[1] >= len(v):
                    return None
                cont, key = v, pos(leg, len(v))
        return cont, key


def remove(doc, *paths):
    r = Ref(load(doc))
    for p in paths:
        if p is None:
            return None
        legs = legs_of(p)
        if not legs:
            return ("error", "当前上下文不允许使用路径表达式'$'")
        at = r.find(legs[:-1])
        if at is None:
            continue
        parent, last = at[0][at[1]], legs[-1]
        if isinstance(parent, dict) and last[0] == "m":
            parent.pop(last[1], None)
        elif isinstance(parent, list) and last[0] != "m" and last[1] < len(parent):
            del parent[pos(last, len(parent))]
    return dump(r.box[0])


def array_insert(doc, *pairs):
    r = Ref(load(doc))
    for p, v in zip(pairs[::2], pairs[1::2]):
        legs = legs_of(p)
        if not legs or legs[-1][0] == "m":
            return ("error", "路径表达式不是数组中单元格的路径")
        at = r.find(legs[:-1])
        if at is None:
            continue
        parent = at[0][at[1]]
        if isinstance(parent, list):
            parent.insert(pos(legs[-1], len(parent)), v)
    return dump(r.box[0])


def array_append(doc, *pairs):
    r = Ref(load(doc))
    for p, v in zip(pairs[::2], pairs[1::2]):
        # The target, auto-wrap on: cell 0 of a value that is no array is the
        # value itself.
        cont, key = r.box, 0
        for leg in legs_of(p):
            cur = cont[key]
            if leg[0] == "m":
                if not isinstance(cur, dict) or leg[1] not in cur:
                    cont = None
                    break
                cont, key = cur, leg[1]
            elif isinstance(cur, list):
                if leg[1] >= len(cur):
                    cont = None
                    break
                cont, key = cur, pos(leg, len(cur))
            elif leg[1] != 0:
                cont = None
                break
        if cont is None:
            continue
        target = cont[key]
        if isinstance(target, list):
            target.append(v)
        else:
            cont[key] = [target, v]
    return dump(r.box[0])


def set_replace(mode, doc, *pairs):
    r = Ref(load(doc))
    for p, v in zip(pairs[::2], pairs[1::2]):
        if p is None:
            return None
        eff = []
        for leg in legs_of(p):
            if leg[0] != "m" and leg[1] == 0:
                at = r.find(eff)
                if at is not None and not isinstance(at[0][at[1]], list):
                    continue
            eff.append(leg)
        at = r.find(eff)
        if at is not None:
            if mode != "INSERT":
                at[0][at[1]] = copy.deepcopy(v)
            continue
        if mode == "REPLACE" or not eff:
            continue
        pat = r.find(eff[:-1])
        if pat is None:
            continue
        parent, last = pat[0][pat[1]], eff[-1]
        if last[0] == "m":
            if isinstance(parent, dict):
                parent[last[1]] = copy.deepcopy(v)
        elif isinstance(parent, list):
            parent.insert(pos(last, len(parent)), copy.deepcopy(v))
        else:
            after = last[0] == "i" and last[1] != 0
            pat[0][pat[1]] = [parent, v] if after else [v, parent]
    return dump(r.box[0])


def sql_val(v):
    """A value argument as SQL: numbers and NULL as written, JSON as a cast."""
    if v is None:
        return "NULL"
    if isinstance(v, bool) or isinstance(v, (dict, list)):
        return "CAST(%s AS JSON)" % lit(dump(v))
    if isinstance(v, str):
        return lit(v)
    return str(v)


def sql_path(p):
    return "NULL" if p is None else lit(p)


# ---- the files ----------------------------------------------------------------------------

def error_text(r):
    return r[1]


def json_value_file():
    o = Out("# JSON_VALUE with RETURNING, ON EMPTY and ON ERROR, MEMBER OF and JSON_CONTAINS:\n"
            "# folded over constants at analysis, over columns per row.")
    cases = [
        ('{"a":"12abc"}', "$.a", "INTEGER", "", "NULL", "NULL"),
        ('{"a":2.5}', "$.a", "INTEGER", "", "NULL", "NULL"),
        ('{"a":3.5}', "$.a", "INTEGER", "", "NULL", "NULL"),
        ('{"a":true}', "$.a", "INTEGER", "", "NULL", "NULL"),
        ('{"a":"abc"}', "$.a", "INTEGER", " DEFAULT 7 ON ERROR", "NULL", "7"),
        ('{"a":"abc"}', "$.a", "INTEGER", " ERROR ON ERROR", "NULL", "ERROR"),
        ('{"a":{}}', "$.a", "INTEGER", " DEFAULT 7 ON ERROR", "NULL", "7"),
        ('{"a":"1.5x"}', "$.a", "DOUBLE", "", "NULL", "NULL"),
        ('{"a":"1.5"}', "$.a", "DOUBLE", "", "NULL", "NULL"),
        ('{"a":"x"}', "$.a", "CHAR(10)", "", "NULL", "NULL"),
        ('{"a":"x"}', "$.a", "JSON", "", "NULL", "NULL"),
        ('{"a":"x"}', "$.a", "", "", "NULL", "NULL"),
        ('{"a":[1,{"b":2}]}', "$.a", "JSON", "", "NULL", "NULL"),
        ('{"a":null}', "$.a", "INTEGER", " ERROR ON EMPTY", "ERROR", "NULL"),
        ('{"a":1}', "$.b", "INTEGER", " DEFAULT '5' ON EMPTY", "5", "NULL"),
        ('{"a":1}', "$.b", "INTEGER", "", "NULL", "NULL"),
        ('{"a":1}', "$.b", "INTEGER", " ERROR ON EMPTY", "ERROR", "NULL"),
        ("[1]", "$[*]", "INTEGER", "", "NULL", "NULL"),
        ("[1,2]", "$[*]", "INTEGER", " DEFAULT 0 ON ERROR", "NULL", "0"),
        ("[1,2]", "$[*]", "INTEGER", " ERROR ON ERROR", "NULL", "ERROR"),
        # INTEGER is range-checked: outside it the ON ERROR value, or 380.
        ('{"a":3000000000}', "$.a", "INTEGER", " DEFAULT 1 ON ERROR", "NULL", "1"),
        ('{"a":3000000000}', "$.a", "INTEGER", " ERROR ON ERROR", "NULL", "ERROR"),
        ('{"a":3000000000}', "$.a", "BIGINT", "", "NULL", "NULL"),
        ('{"a":40000}', "$.a", "SMALLINT", "", "NULL", "NULL"),
    ]
    for doc, path, ret, clause, on_empty, on_error in cases:
        kind = ret.split("(")[0] if ret else "CHAR"
        sql = "SELECT JSON_VALUE(%s, %s%s%s)" % (lit(doc), lit(path), " RETURNING " + ret if ret else "", clause)
        want = json_value(doc, path, kind, on_empty, on_error)
        if isinstance(want, tuple):
            o.error(sql, error_text(want))
        else:
            o.query("T", sql, want)
    o.comment("A date text that does not parse ends the statement whatever ON ERROR says;\n"
              "a document of another type than character or JSON, a RETURNING type\n"
              "JSON_VALUE cannot return and an unknown type are refused.")
    o.error("SELECT JSON_VALUE('{\"a\":\"xx\"}', '$.a' RETURNING DATE NULL ON ERROR)", "时间值常数错误('xx')")
    o.error("SELECT JSON_VALUE(1, '$' RETURNING INTEGER)", "参数 1 的类型错误")
    o.error("SELECT JSON_VALUE('1', '$' RETURNING BLOB)", "函数JSON_VALUE的返回类型不正确")
    o.error("SELECT JSON_VALUE('1', '$' RETURNING NOSUCH)", "数据类型NOSUCH不存在")
    o.error("SELECT JSON_VALUE('{bad', '$' RETURNING INTEGER ERROR ON ERROR)", "无效的JSON文本")
    o.query("T", "SELECT JSON_VALUE('{bad', '$' RETURNING INTEGER DEFAULT 3 ON ERROR)", "3")

    o.ok("CREATE TABLE jv (k INT PRIMARY KEY, j JSON, c VARCHAR(100))")
    rows = [(1, '{"id":10,"s":"a","t":[1,2]}'), (2, '{"id":"20x","s":"b"}'), (3, '{"s":"c","t":[3]}'),
            (4, '{"id":"abc"}'), (5, '[{"id":1}]'), (6, None)]
    for k, d in rows:
        o.ok("INSERT INTO jv VALUES (%d, %s, %s)" % (k, "NULL" if d is None else lit(d),
                                                    "NULL" if d is None else lit(d)))
    o.comment("Folded at analysis: the error comes though no row is read.")
    o.error("SELECT JSON_VALUE('{\"a\":\"x\"}', '$.a' RETURNING INTEGER ERROR ON ERROR) FROM jv WHERE 1 = 0",
            "数据值超过定义范围")

    def per_row(path, on_empty="NULL", on_error="NULL", src=None):
        out = []
        for k, d in rows:
            doc = d if src is None else src(d)
            out.append((str(k), "NULL" if doc is None else json_value(doc, path, "INTEGER", on_empty, on_error)))
        return out

    o.query("II", "SELECT k, JSON_VALUE(j, '$.id' RETURNING INTEGER DEFAULT 0 ON EMPTY DEFAULT 9 ON ERROR) "
            "FROM jv ORDER BY k", *per_row("$.id", "0", "9"), ordered=True)
    o.query("II", "SELECT k, JSON_VALUE(c, '$.id' RETURNING INTEGER) FROM jv ORDER BY k", *per_row("$.id"),
            ordered=True)
    picked = [(k, v) for k, v in per_row("$.id") if v != "NULL" and int(v) > 5]
    o.query("II", "SELECT k, JSON_VALUE(j, '$.id' RETURNING INTEGER) FROM jv "
            "WHERE JSON_VALUE(j, '$.id' RETURNING INTEGER) > 5 ORDER BY k", *picked, ordered=True)
    total = sum(int(v) for _, v in per_row("$.id") if v != "NULL")
    o.query("I", "SELECT SUM(JSON_VALUE(j, '$.id' RETURNING INTEGER)) FROM jv", str(total))
    o.query("IT", "SELECT k, JSON_VALUE(j, '$.s') FROM jv WHERE k < 4 ORDER BY k",
            *[(str(k), json_value(d, "$.s", "CHAR")) for k, d in rows if k < 4], ordered=True)
    o.comment("Under ERROR ON ERROR a row whose value does not coerce ends the statement.")
    o.error("SELECT k, JSON_VALUE(j, '$.id' RETURNING INTEGER ERROR ON ERROR) FROM jv", "数据值超过定义范围")

    o.comment("Integers over a column, read from the stored text where they are plain and\n"
              "fit the type, else coerced: every row as Python's json reads it. Rounding a\n"
              "fraction, reading a string's leading digits and the ON ERROR value for a\n"
              "number out of range are this dialect's; other systems raise there.")
    o.ok("CREATE TABLE jvi (k INT PRIMARY KEY, j JSON)")
    ints = ['{"id": 12, "name": "x"}', '{"id": -7}', '{"id": -0}', '{"id": 2147483647}', '{"id": 2147483648}',
            '{"id": -2147483648}', '{"id": -2147483649}', '{"id": 999999999999999999}',
            '{"id": 9223372036854775807}', '{"id": -9223372036854775808}', '{"id": 9223372036854775808}',
            '{"id": 32767}', '{"id": -32769}', '{"id": 1e2}', '{"id": 1.5}', '{"id": -2.5}', '{"id": "5"}',
            '{"id": " 42abc"}', '{"id": "abc"}', '{"id": true}', '{"id": null}', '{"id": [5]}', '{"id": {}}',
            '{"a": {"id": 5}}', '{"id": 1, "id": 2}', '{"\\u0069d": 3}', '{"i\\\\d": 4, "id": 5}',
            '{"x\\"id": 1, "id": 2}', '{"aa": "\\"id\\": 9", "id": 6}', '{"b": [{"id": 9}], "id": 1}',
            '{ "id" :  12 , "z": 1}', '[{"id": 1}]', '10', '"id"']
    docs = ints + [None]
    o.ok("INSERT INTO jvi VALUES " + ", ".join("(%d, %s)" % (k, "NULL" if d is None else lit(d))
                                               for k, d in enumerate(docs, 1)))

    def each(path, kind, on_empty="NULL", on_error="NULL"):
        return [(str(k), "NULL" if d is None else json_value(d, path, kind, on_empty, on_error))
                for k, d in enumerate(docs, 1)]

    for kind in ("INTEGER", "BIGINT", "SMALLINT"):
        o.query("II", "SELECT k, JSON_VALUE(j, '$.id' RETURNING %s DEFAULT 77 ON EMPTY DEFAULT 88 ON ERROR) "
                "FROM jvi ORDER BY k" % kind, *each("$.id", kind, "77", "88"), ordered=True)
    o.query("II", "SELECT k, JSON_VALUE(j, '$.id' RETURNING INTEGER) FROM jvi ORDER BY k", *each("$.id", "INTEGER"),
            ordered=True)
    o.query("II", "SELECT k, JSON_VALUE(j, '$[0]' RETURNING INTEGER) FROM jvi ORDER BY k", *each("$[0]", "INTEGER"),
            ordered=True)
    fits = [int(v) for _, v in each("$.id", "INTEGER", "0", "0") if v != "NULL"]
    o.query("I", "SELECT SUM(JSON_VALUE(j, '$.id' RETURNING INTEGER DEFAULT 0 ON EMPTY DEFAULT 0 ON ERROR)) "
            "FROM jvi", str(sum(fits)))
    o.comment("Under ERROR ON ERROR the first row out of range ends the statement.")
    o.error("SELECT SUM(JSON_VALUE(j, '$.id' RETURNING INTEGER ERROR ON ERROR)) FROM jvi", "数据值超过定义范围")
    o.ok("DROP TABLE jvi")

    o.comment("MEMBER OF: folded over constants; over a column per row. A CHAR value is a\n"
              "JSON string, so the text of an array is no array element.")
    o.query("I", "SELECT 2 MEMBER OF ('[1,2]')", "1")
    o.query("I", "SELECT 3 MEMBER OF ('[1,2]')", "0")
    o.query("I", "SELECT '[1]' MEMBER OF ('[[1]]')", "0")
    o.query("I", "SELECT CAST('[1]' AS JSON) MEMBER OF ('[[1]]')", "1")
    o.query("I", "SELECT 5 MEMBER OF ('5')", "1")
    o.query("I", "SELECT NULL MEMBER OF ('[1]')", "NULL")

    def member(v, d):
        x = load(d)
        if isinstance(x, list):
            return "1" if any(cmp(e, v) == 0 for e in x) else "0"
        return "1" if cmp(x, v) == 0 else "0"

    with_t = [(k, d) for k, d in rows if d is not None and isinstance(load(d), dict) and "t" in load(d)]
    o.query("I", "SELECT k FROM jv WHERE 2 MEMBER OF (JSON_EXTRACT(j, '$.t')) = 1 ORDER BY k",
            *[str(k) for k, d in with_t if member(2, dump(load(d)["t"])) == "1"], ordered=True)

    o.comment("JSON_CONTAINS: a subset of members with contained values; 1 is contained in\n"
              "1.0; a wildcard path is refused; a path finding nothing gives NULL.")
    for doc, cand, path, want in [
            ('[1,[2]]', '2', None, "1"), ('{"a":1,"b":[1,2]}', '{"b":[2]}', None, "1"),
            ('{"a":1}', '{}', None, "1"), ('{"a":[1]}', '[1]', None, "0"), ('{"a":1}', '1', None, "0"),
            ('[1.0]', '1', None, "1"), ('{"a":[1]}', '1', '$.b', "NULL"), ('{"a":1}', '1', '$.a[0]', "1")]:
        args = ", ".join([lit(doc), lit(cand)] + ([lit(path)] if path else []))
        o.query("I", "SELECT JSON_CONTAINS(%s)" % args, want)
    o.error("SELECT JSON_CONTAINS('{\"a\":[1]}', '1', '$.*')", "在此情况下，路径表达式不能包含* 和 **标识符或数组范围")
    o.query("I", "SELECT k FROM jv WHERE JSON_CONTAINS(j, '{\"t\": [2]}') = 1", "1")
    o.ok("DROP TABLE jv")
    return o.text()


def json_aggr_file():
    o = Out("# The order of JSON values (ORDER BY, comparisons, MAX and MIN) and the\n"
            "# aggregates JSON_ARRAYAGG and JSON_OBJECTAGG, grouped and over windows.")
    o.ok("CREATE TABLE ja (k INT PRIMARY KEY, g INT, x INT, s VARCHAR(10), d DATE, j JSON)")
    vals = ['true', '[1]', '{"a": 1}', '"x"', '2.0', '1', 'null']
    xs = [10, None, 30, 40, 50, 60, 70]
    ss = ['a', 'b', None, 'a"b', 'c', 'd', 'e']
    for i, v in enumerate(vals):
        k = i + 1
        o.ok("INSERT INTO ja VALUES (%d, %d, %s, %s, %s, %s)" % (
            k, k % 2, "NULL" if xs[i] is None else xs[i], "NULL" if ss[i] is None else lit(ss[i]),
            "'2020-01-0%d'" % k if k <= 2 else "NULL", lit(v)))
    parsed = [load(v) for v in vals]
    order = sorted(range(len(vals)), key=functools.cmp_to_key(lambda a, b: cmp(parsed[a], parsed[b])))
    o.comment("Kinds sort null, numbers, strings, objects, arrays, booleans (this dialect's\n"
              "order; other systems order JSON kinds differently).")
    o.query("T", "SELECT j FROM ja ORDER BY j", *[dump(parsed[i]) for i in order], ordered=True)
    o.query("I", "SELECT k FROM ja ORDER BY j DESC, k", *[str(i + 1) for i in reversed(order)], ordered=True)
    o.query("TT", "SELECT MAX(j), MIN(j) FROM ja", (dump(parsed[order[-1]]), dump(parsed[order[0]])))
    o.query("TT", "SELECT MAX(j), MIN(j) FROM ja WHERE k IN (4, 6, 2)", ("[1]", "1"))
    o.query("I", "SELECT k FROM ja WHERE j > CAST('1' AS JSON) ORDER BY k",
            *[str(i + 1) for i in range(len(vals)) if cmp(parsed[i], 1) > 0], ordered=True)
    o.query("I", "SELECT k FROM ja WHERE j = CAST('2' AS JSON)",
            *[str(i + 1) for i in range(len(vals)) if cmp(parsed[i], 2) == 0])

    o.comment("JSON_ARRAYAGG by argument type; rows whose argument is NULL are skipped.")
    o.query("T", "SELECT JSON_ARRAYAGG(x) FROM ja", dump([x for x in xs if x is not None]))
    o.query("T", "SELECT JSON_ARRAYAGG(x) FROM ja WHERE 1 = 0", "NULL")
    o.query("T", "SELECT JSON_ARRAYAGG(s) FROM ja", dump([s for s in ss if s is not None]))
    o.query("T", "SELECT JSON_ARRAYAGG(j) FROM ja", dump(parsed))
    o.query("T", "SELECT JSON_ARRAYAGG((x > 30)) FROM ja", dump([x > 30 for x in xs if x is not None]))
    o.query("T", "SELECT JSON_ARRAYAGG(CAST(x AS DOUBLE) / 100) FROM ja WHERE k < 4", dump([0.1, 0.3]))
    groups = {}
    for i, x in enumerate(xs):
        if x is not None:
            groups.setdefault((i + 1) % 2, []).append(x)
    o.query("IT", "SELECT g, JSON_ARRAYAGG(x) FROM ja GROUP BY g ORDER BY g",
            *[(str(g), dump(groups[g])) for g in sorted(groups)], ordered=True)
    o.comment("A DATE argument takes the character variant: its elements are strings\n"
              "holding the date's CHAR text.")
    o.query("TI", "SELECT JSON_TYPE(JSON_EXTRACT(JSON_ARRAYAGG(d), '$[0]')), "
            "JSON_LENGTH(JSON_ARRAYAGG(d)) FROM ja", ("STRING", "2"))
    o.query("I", "SELECT COUNT(*) FROM ja WHERE k = 1 AND "
            "JSON_UNQUOTE(JSON_EXTRACT((SELECT JSON_ARRAYAGG(d) FROM ja), '$[0]')) = CAST(d AS VARCHAR(40))", "1")

    o.ok("CREATE TABLE jw (k INT PRIMARY KEY, x INT)")
    for k, x in [(1, 10), (2, 20), (3, 30)]:
        o.ok("INSERT INTO jw VALUES (%d, %d)" % (k, x))
    o.query("IT", "SELECT k, JSON_ARRAYAGG(x) OVER (ORDER BY k) FROM jw ORDER BY k",
            ("1", "[10]"), ("2", "[10, 20]"), ("3", "[10, 20, 30]"), ordered=True)
    o.query("IT", "SELECT k, JSON_OBJECTAGG(k, x) OVER (ORDER BY k) FROM jw ORDER BY k",
            *[(str(k), dump({str(j): 10 * j for j in range(1, k + 1)})) for k in (1, 2, 3)], ordered=True)

    o.comment("JSON_OBJECTAGG: members in key order, the last row of a key wins; a NULL\n"
              "value is null, a NULL key fails as JSON_OBJECT does.")
    o.ok("CREATE TABLE jo (k VARCHAR(5), v INT, n INT)")
    pairs = [("b", None, 1), ("a", 1, 2), ("ccc", 3, 3), ("a", 2, 4)]
    for k, v, n in pairs:
        o.ok("INSERT INTO jo VALUES (%s, %s, %d)" % (lit(k), "NULL" if v is None else v, n))
    o.query("T", "SELECT JSON_OBJECTAGG(k, v) FROM jo WHERE n < 4",
            dump({k: v for k, v, n in pairs if n < 4}))
    o.query("IT", "SELECT n % 2, JSON_OBJECTAGG(CAST(n AS VARCHAR(5)), k) FROM jo GROUP BY n % 2 ORDER BY 1",
            *[(str(m), dump({str(n): k for k, v, n in pairs if n % 2 == m})) for m in (0, 1)], ordered=True)
    o.query("T", "SELECT JSON_OBJECTAGG(k, v) FROM jo WHERE 1 = 0", "NULL")
    o.error("SELECT JSON_OBJECTAGG(CASE WHEN n = 2 THEN NULL ELSE k END, v) FROM jo", "JSON文档不能包含null成员名称")
    o.error("SELECT k FROM jo WHERE JSON_ARRAYAGG(v) IS NULL", "此处不能使用集函数或GROUPING函数")
    o.error("SELECT k FROM jo WHERE JSON_OBJECTAGG(k, v) IS NULL", "此处不能使用集函数或GROUPING函数")
    o.ok("CREATE SEQUENCE ja_seq")
    o.error("SELECT JSON_ARRAYAGG(ja_seq.NEXTVAL) FROM jo", "NEXTVAL")
    o.ok("DROP SEQUENCE ja_seq")
    for t in ("jo", "jw", "ja"):
        o.ok("DROP TABLE " + t)
    return o.text()


MODIFY_CASES = [
    ("REMOVE", '[1,2,3]', ["$[0]", "$[0]"]),
    ("REMOVE", '[1,2,3]', ["$[last]"]),
    ("REMOVE", '{"a":1,"b":{"c":2}}', ["$.b.c", "$.x", "$[3]"]),
    ("REMOVE", '[1,2,3]', ["$[9]"]),
    ("REMOVE", '[1]', ["$[0]", None]),
    ("ARRAY_INSERT", '[1,2]', ["$[0]", 9]),
    ("ARRAY_INSERT", '[1,2]', ["$[5]", 9]),
    ("ARRAY_INSERT", '[1,2]', ["$[last]", 9]),
    ("ARRAY_INSERT", '{"a":[1]}', ["$.a[1]", "x", "$.a[0]", None]),
    ("ARRAY_INSERT", '{"a":1}', ["$.a[0]", 9]),
    ("ARRAY_APPEND", '1', ["$", 2]),
    ("ARRAY_APPEND", '{"a":[1]}', ["$.a", 2]),
    ("ARRAY_APPEND", '{"a":1}', ["$.a", [2]]),
    ("ARRAY_APPEND", '{"a":1}', ["$.b", 2]),
    ("SET", '1', ["$[0]", 9]),
    ("INSERT", '1', ["$[0]", 9]),
    ("SET", '1', ["$[1]", 2]),
    ("SET", '1', ["$[last-1]", 2]),
    ("SET", '{}', ["$.a.b", 1]),
    ("SET", '{"b":0}', ["$.a", 1, "$.b", {"c": True}]),
    ("SET", '[1,2]', ["$[5]", 3]),
    ("SET", '{"a":{"x":1}}', ["$.a.x", "s"]),
    ("SET", '[1]', ["$", 7]),
    ("SET", '{}', ["$.a", None]),
    ("SET", '{}', ["$.a", 1, None, 2]),
    ("REPLACE", '{"a":1}', ["$.b", 2, "$.a", 3]),
    ("INSERT", '{"a":1}', ["$.a", 2, "$.b", 3]),
]


def modify(fn, doc, args):
    if fn == "REMOVE":
        return remove(doc, *args)
    if fn == "ARRAY_INSERT":
        return array_insert(doc, *args)
    if fn == "ARRAY_APPEND":
        return array_append(doc, *args)
    return set_replace(fn, doc, *args)


def call_sql(fn, doc, args):
    parts = [lit(doc)]
    for i, a in enumerate(args):
        is_path = fn == "REMOVE" or i % 2 == 0
        parts.append(sql_path(a) if is_path else sql_val(a))
    return "SELECT JSON_%s(%s)" % (fn, ", ".join(parts))


def json_modify_file():
    o = Out("# The modification functions: each path (or path and value pair) works on\n"
            "# the result of the ones before; a NULL path gives NULL.")
    for fn, doc, args in MODIFY_CASES:
        want = modify(fn, doc, args)
        o.query("T", call_sql(fn, doc, args), "NULL" if want is None else want)
    o.error("SELECT JSON_REMOVE('[1]', '$')", "当前上下文不允许使用路径表达式'$'")
    o.error("SELECT JSON_ARRAY_INSERT('[1,2]', '$.a', 9)", "路径表达式不是数组中单元格的路径")
    o.error("SELECT JSON_ARRAY_INSERT('[1,2]', '$', 9)", "路径表达式不是数组中单元格的路径")
    o.error("SELECT JSON_SET('{}', '$.a', 1, '$.b')", "实际参数个数太少")
    o.error("SELECT JSON_SET('{}', '$.*', 1)", "在此情况下，路径表达式不能包含* 和 **标识符或数组范围")
    o.error("SELECT JSON_SET('{bad', '$.a', 1)", "无效的JSON文本")

    o.ok("CREATE TABLE jmf (id INT PRIMARY KEY, j JSON)")
    docs = {1: '{"a":1}', 2: '[1,2]', 3: '{"a":{"b":[1]}}'}
    for k, d in docs.items():
        o.ok("INSERT INTO jmf VALUES (%d, %s)" % (k, lit(d)))
    o.ok("UPDATE jmf SET j = JSON_ARRAY_APPEND(JSON_SET(j, '$.n', id), '$.a.b', id)")
    o.query("IT", "SELECT id, j FROM jmf ORDER BY id",
            *[(str(k), array_append(set_replace("SET", d, "$.n", k), "$.a.b", k)) for k, d in docs.items()],
            ordered=True)
    o.ok("DROP TABLE jmf")
    return o.text()


RESTART_ROWS = {1: '{"a":1,"s":"x"}', 2: '{"a":[1,2],"b":{"c":null}}', 3: '[1,{"a":2}]',
                4: '{"big":"' + "q" * 3000 + '","a":4}'}


def restart_files():
    o1 = Out("# JSON_SET committed and JSON_REMOVE left open before the server restarts\n"
             "# (json_modify_restart.2.test runs after a clean stop and after SIGKILL).")
    o1.ok("SET STRICT_COMMIT ON")
    o1.ok("CREATE TABLE jmr (id INT PRIMARY KEY, j JSON)")
    for k, d in RESTART_ROWS.items():
        o1.ok("INSERT INTO jmr VALUES (%d, %s)" % (k, lit(d)))
    o1.ok("UPDATE jmr SET j = JSON_SET(j, '$.n', id)")
    committed = {k: set_replace("SET", d, "$.n", k) for k, d in RESTART_ROWS.items()}
    o1.ok("BEGIN")
    o1.ok("UPDATE jmr SET j = JSON_REMOVE(j, '$.a')")
    o1.query("T", "SELECT j FROM jmr WHERE id = 1", remove(committed[1], "$.a"))

    o2 = Out("# After a restart: the texts JSON_SET committed read back byte for byte;\n"
             "# the open JSON_REMOVE is gone.")
    small = [k for k in sorted(committed) if k != 4]
    o2.query("IT", "SELECT id, j FROM jmr WHERE id <> 4 ORDER BY id", *[(str(k), committed[k]) for k in small],
             ordered=True)
    big = committed[4]
    o2.query("IT", "SELECT LENGTH(CAST(j AS CLOB)), JSON_VALUE(j, '$.a' RETURNING INTEGER) FROM jmr WHERE id = 4",
             (str(len(big.encode())), "4"))
    o2.query("I", "SELECT COUNT(*) FROM jmr WHERE j = CAST(%s AS JSON)" % lit(big), "1")
    o2.ok("DROP TABLE jmr")
    return o1.text(), o2.text()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", default=os.path.join(os.path.dirname(HERE), "json"))
    args = ap.parse_args()
    r1, r2 = restart_files()
    files = {"json_value.test": json_value_file(), "json_aggr.test": json_aggr_file(),
             "json_modify.test": json_modify_file(), "json_modify_restart.1.test": r1,
             "json_modify_restart.2.test": r2}
    for name, text in files.items():
        with open(os.path.join(args.out, name), "w", encoding="utf-8") as f:
            f.write(text)


if __name__ == "__main__":
    main()
