#!/usr/bin/env python3
"""Writes ../query/grouping_sets.test: GROUP BY ROLLUP, CUBE and GROUPING
SETS with GROUPING and GROUPING_ID, HAVING on them, an empty table, the
empty string beside NULL, a sub-query run once per outer row, and the
errors of grouping sets.

The generated cases take their rows from SQLite, which has no grouping
sets: each grouping set of the query becomes one plain GROUP BY over the
same table, with NULL for the columns the set leaves out and the set's
GROUPING/GROUPING_ID values as constants, all joined by UNION ALL. The
hand-written cases at the top check the order in which the rows come out
(per chain of sets, groups ascending with NULL last, a subtotal after its
groups) and are computed by hand.

Where this dialect differs: an empty input gives no row at all, not even
the grand total (SQLite's GROUP BY-less aggregate would give one).

Run from this directory: python3 grouping_sets_gen.py
"""
import itertools
import os
import sqlite3

HERE = os.path.dirname(os.path.abspath(__file__))

HAND = r"""
# The rows of one ROLLUP in the order they come out: the groups of the
# finest set ascending (NULL last), each subtotal after its groups, the
# grand total last. The NULL key (a IS NULL) is told from the subtotals
# by GROUPING.

statement ok
CREATE TABLE gs_g (a INTEGER, b INTEGER, x INTEGER)

statement ok
INSERT INTO gs_g VALUES (1, 1, 10), (1, 2, 20), (2, 1, 30), (NULL, 1, 40)

query IIIII
SELECT a, b, GROUPING(a), GROUPING(b), SUM(x) FROM gs_g GROUP BY ROLLUP(a, b)
----
1 1 0 0 10
1 2 0 0 20
1 NULL 0 1 30
2 1 0 0 30
2 NULL 0 1 30
NULL 1 0 0 40
NULL NULL 0 1 40
NULL NULL 1 1 100

# CUBE adds the chain of b alone after the rollup chain.

query IIIII
SELECT a, b, GROUPING(a), GROUPING(b), SUM(x) FROM gs_g GROUP BY CUBE(a, b)
----
1 1 0 0 10
1 2 0 0 20
1 NULL 0 1 30
2 1 0 0 30
2 NULL 0 1 30
NULL 1 0 0 40
NULL NULL 0 1 40
NULL NULL 1 1 100
NULL 1 1 0 80
NULL 2 1 0 20

query IIII rowsort
SELECT a, b, GROUPING_ID(a, b), COUNT(*) FROM gs_g GROUP BY GROUPING SETS ((a), (b))
----
1 NULL 1 2
2 NULL 1 1
NULL 1 2 3
NULL 2 2 1
NULL NULL 1 1

# GROUPING met first in HAVING or ORDER BY reads the same set column.

query III rowsort
SELECT a, b, SUM(x) FROM gs_g GROUP BY ROLLUP(a, b) HAVING GROUPING(b) = 1
----
1 NULL 30
2 NULL 30
NULL NULL 100
NULL NULL 40

query III rowsort
SELECT a, b, GROUPING_ID(a, b) FROM gs_g WHERE a = 1 GROUP BY ROLLUP(a, b)
----
1 1 0
1 2 0
1 NULL 1
NULL NULL 3

query II
SELECT a, SUM(x) FROM gs_g GROUP BY ROLLUP(a) ORDER BY GROUPING(a) DESC, a
----
NULL 100
1 30
2 30
NULL 40

# A set named twice comes out once.

query II rowsort
SELECT a, COUNT(*) FROM gs_g GROUP BY GROUPING SETS ((a), (a))
----
1 2
2 1
NULL 1

# A plain GROUP BY is a single grouping set: GROUPING is 0 on every row.

query IIII rowsort
SELECT a, GROUPING(a), GROUPING_ID(a), SUM(x) FROM gs_g GROUP BY a
----
1 0 0 30
2 0 0 30
NULL 0 0 40

# The empty set alone is the grand total: one group of all rows, whose
# columns must be grouped like any other group's.

query I
SELECT 1 FROM gs_g GROUP BY ()
----
1

query II
SELECT COUNT(*), SUM(x) FROM gs_g GROUP BY GROUPING SETS (())
----
4 100

statement error 不是GROUP BY表达式
SELECT a FROM gs_g GROUP BY ()

# No input row: no row at all, not even the grand total.

query II
SELECT a, COUNT(*) FROM gs_g WHERE x > 1000 GROUP BY ROLLUP(a)
----

# The empty string is a group of its own beside NULL (def_empty_str_as_null
# is off by default): ROLLUP(s) over '', 'a', NULL gives four rows.

statement ok
CREATE TABLE gs_s (s VARCHAR(4), x INTEGER)

statement ok
INSERT INTO gs_s VALUES ('', 1), ('a', 2), (NULL, 4)

query TII rowsort
SELECT CASE WHEN s IS NULL THEN 'null' ELSE '[' || s || ']' END, GROUPING(s), SUM(x) FROM gs_s GROUP BY ROLLUP(s)
----
[] 0 1
[a] 0 2
null 0 4
null 1 7

# A grouping sub-query run again for every outer row starts over each time.

query II rowsort
SELECT o.a, o.b FROM gs_g o WHERE o.x IN (SELECT SUM(i.x) FROM gs_g i WHERE i.a = o.a GROUP BY ROLLUP(i.b))
----
1 1
1 2
2 1

# Aggregates that collect their input in a sort cannot be merged from
# finer groups; the grouping functions need grouped arguments; one bit per
# grouping expression allows at most 32 of them.

statement error 系统不支持的操作
SELECT a, COUNT(DISTINCT b) FROM gs_g GROUP BY ROLLUP(a)

statement error 系统不支持的操作
SELECT a, MEDIAN(x) FROM gs_g GROUP BY CUBE(a)

statement error 系统不支持的操作
SELECT a, SUM(x) FROM gs_g GROUP BY ROLLUP(a), x + 0, x + 1, x + 2, x + 3, x + 4, x + 5, x + 6, x + 7, x + 8, x + 9, x + 10, x + 11, x + 12, x + 13, x + 14, x + 15, x + 16, x + 17, x + 18, x + 19, x + 20, x + 21, x + 22, x + 23, x + 24, x + 25, x + 26, x + 27, x + 28, x + 29, x + 30, x + 31

statement error GROUPING
SELECT a, GROUPING(b) FROM gs_g GROUP BY ROLLUP(a)
"""

# Generated data: keys with NULLs and repeats, an empty string, NULL x.
ROWS = []
for i in range(40):
    a = None if i % 11 == 0 else i % 3
    b = None if i % 7 == 3 else (i * 5) % 4
    c = ["p", "q", "", None][(i * 7) % 4]
    x = None if i % 9 == 4 else (i * 37) % 101 - 20
    ROWS.append((a, b, c, x))

COLS = ["a", "b", "c"]


def lit(v):
    if v is None:
        return "NULL"
    if isinstance(v, str):
        return "'" + v + "'"
    return str(v)


def text(v):
    if v is None:
        return "NULL"
    return "(empty)" if v == "" else str(v)


def sets_of(clause):
    """The grouping sets of a GROUP BY written as a list of items, each
    ('col', name), ('rollup', [items]), ('cube', [items]), ('sets', [items])
    or ('row', [items]); a set is a frozenset of column names."""
    def vec(item):
        kind, arg = item
        if kind == "col":
            return [frozenset([arg])]
        if kind == "row":
            out = [frozenset()]
            for m in arg:
                out = product(out, vec(m))
            return out
        if kind == "rollup":
            out, p = [frozenset()], [frozenset()]
            for m in arg:
                p = product(p, vec(m))
                out = merge(out, p)
            return out
        if kind == "cube":
            out = [frozenset()]
            for r in range(1, len(arg) + 1):
                for combo in itertools.combinations(arg, r):
                    p = [frozenset()]
                    for m in combo:
                        p = product(p, vec(m))
                    out = merge(out, p)
            return out
        if kind == "sets":
            out = []
            for m in arg:
                out = merge(out, vec(m))
            return out
        raise ValueError(kind)

    def product(x, y):
        out = []
        for s in x:
            for t in y:
                if s | t not in out:
                    out.append(s | t)
        return out

    def merge(x, y):
        return x + [s for s in y if s not in x]

    out = [frozenset()]
    for item in clause:
        out = product(out, vec(item))
    return out


def key_order(clause):
    order = []
    stack = list(reversed(clause))
    while stack:
        k, arg = stack.pop()
        if k == "col":
            if arg not in order:
                order.append(arg)
        else:
            stack.extend(reversed(arg))
    return order


def write_case(out, db, types, group_by, clause, select, having=None):
    """select: list of (our expression, kind, arg) with kind 'key' (a
    grouping column), 'aggr' (an aggregate text, same in both), 'grouping'
    (column) or 'grouping_id' (columns)."""
    # Masks number the grouping expressions in the order they are first
    # met in the GROUP BY clause (depth first), the first the highest bit.
    order = key_order(clause)
    n = len(order)

    def bit(col):
        return 1 << (n - 1 - order.index(col))

    parts = []
    for s in sets_of(clause):
        cols = []
        for i, (expr, kind, arg) in enumerate(select):
            if kind == "key":
                cols.append(arg if arg in s else "NULL")
            elif kind == "aggr":
                cols.append(arg)
            elif kind == "grouping":
                cols.append("1" if arg not in s else "0")
            elif kind == "grouping_id":
                cols.append(str(sum(bit(c) for c in arg if c not in s)))
        q = "SELECT " + ", ".join(f"{c} AS c{i}" for i, c in enumerate(cols)) + " FROM gs_t"
        if s:
            q += " GROUP BY " + ", ".join(sorted(s))
        parts.append(q)
    ref = " UNION ALL ".join(parts)
    if having:
        ref = f"SELECT * FROM ({ref}) WHERE {having[1]}"
    rows = db.execute(ref).fetchall()
    lines = sorted(" ".join(text(v) for v in r) for r in rows)
    sql = "SELECT " + ", ".join(e for e, _, _ in select) + " FROM gs_t GROUP BY " + group_by
    if having:
        sql += " HAVING " + having[0]
    out += ["", f"query {types} rowsort", sql, "----"] + lines


def main():
    out = [
        "# GROUP BY ROLLUP, CUBE and GROUPING SETS with GROUPING and GROUPING_ID.",
        "# Written by gen/grouping_sets_gen.py: the hand-written cases check the",
        "# order of the rows and the errors; the generated ones take their rows",
        "# from SQLite, one plain GROUP BY per grouping set joined by UNION ALL.",
    ]
    out += HAND.rstrip("\n").split("\n")
    db = sqlite3.connect(":memory:")
    db.execute("CREATE TABLE gs_t (a INTEGER, b INTEGER, c VARCHAR(4), x INTEGER)")
    db.executemany("INSERT INTO gs_t VALUES (?, ?, ?, ?)", ROWS)
    out += ["", "# Generated: 40 rows with NULL keys, repeated keys, an empty string and NULL x.",
            "", "statement ok", "CREATE TABLE gs_t (a INTEGER, b INTEGER, c VARCHAR(4), x INTEGER)",
            "", "statement ok",
            "INSERT INTO gs_t VALUES " + ", ".join("(" + ", ".join(lit(v) for v in r) + ")" for r in ROWS)]

    A, B, C = ("col", "a"), ("col", "b"), ("col", "c")
    aggrs = [("SUM(x)", "aggr", "SUM(x)"), ("COUNT(*)", "aggr", "COUNT(*)"), ("COUNT(x)", "aggr", "COUNT(x)"),
             ("MIN(x)", "aggr", "MIN(x)"), ("MAX(c)", "aggr", "MAX(c)")]
    cases = [
        ("ROLLUP(a, b, c)", [("rollup", [A, B, C])]),
        ("CUBE(a, b, c)", [("cube", [A, B, C])]),
        ("GROUPING SETS ((a), (b), (c))", [("sets", [A, B, C])]),
        ("GROUPING SETS ((a, b), (b, c), ())", [("sets", [("row", [A, B]), ("row", [B, C]), ("row", [])])]),
        ("a, ROLLUP(b, c)", [A, ("rollup", [B, C])]),
        ("ROLLUP(a, (b, c))", [("rollup", [A, ("row", [B, C])])]),
        ("CUBE(a, b), GROUPING SETS ((c), ())", [("cube", [A, B]), ("sets", [C, ("row", [])])]),
        ("ROLLUP(c, a), b", [("rollup", [C, A]), B]),
    ]
    for group_by, clause in cases:
        keys = [c for c in COLS if c in key_order(clause)]
        select = [(c, "key", c) for c in keys] + aggrs
        select.append(("GROUPING_ID(" + ", ".join(keys) + ")", "grouping_id", keys))
        types = "".join("T" if c == "c" else "I" for c in keys) + "IIIIT" + "I"
        write_case(out, db, types, group_by, clause, select)

    # HAVING on a grouping function and on an aggregate.
    select = [("a", "key", "a"), ("b", "key", "b"), ("GROUPING(a)", "grouping", "a"),
              ("GROUPING(b)", "grouping", "b"), ("SUM(x)", "aggr", "SUM(x)")]
    write_case(out, db, "IIIII", "CUBE(a, b)", [("cube", [A, B])], select,
               having=("GROUPING(a) = 1 OR SUM(x) > 100", "c2 = 1 OR c4 > 100"))

    with open(os.path.join(HERE, "..", "query", "grouping_sets.test"), "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
