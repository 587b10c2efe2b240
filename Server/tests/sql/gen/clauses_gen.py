#!/usr/bin/env python3
"""Writes ../query/joins.test, ../query/aggregates.test, ../query/order_limit.test and
../query/nulls.test: joins, aggregates and grouping, ORDER BY with LIMIT and
OFFSET, and NULL semantics over small tables holding NULLs and duplicate
keys. The rows come from SQLite over the same tables.

Where the two engines differ the SQLite form is written beside ours:
  - NULL order: here NULL sorts as the largest value (last ascending,
    first descending); the SQLite form names NULLS LAST / NULLS FIRST.
  - AVG is NUMERIC here and REAL in SQLite: compared with three decimals
    (type letter R).
  - MEDIAN does not exist in SQLite, and COUNT(*) after changes is a
    shortcut here: those cases are written by hand (HAND_* below).
Every table carries the prefix of its file (jn_, ag_, ol_, nl_), since the
files share one server.

Run from this directory: python3 clauses_gen.py (it writes the four files)
"""
import os
import sqlite3
import textwrap

HERE = os.path.dirname(os.path.abspath(__file__))


def values(rows):
    return ", ".join("(" + ", ".join("NULL" if v is None else repr(v) for v in r) + ")" for r in rows)


def text(v, letter):
    if v is None:
        return "NULL"
    if letter == "R":
        return "%.3f" % v
    if letter == "I":
        return str(int(v))
    return str(v)


class Writer:
    def __init__(self, name, header, tables):
        self.name = name
        self.out = ["# " + line for line in header]
        self.db = sqlite3.connect(":memory:")
        for ddl, rows in tables:
            self.statement(ddl)
            if rows:
                table = ddl.split()[2]
                self.statement(f"INSERT INTO {table} VALUES {values(rows)}")

    def comment(self, c):
        self.out.append("")
        self.out.extend("# " + line for line in textwrap.wrap(c, 72))

    def statement(self, sql, ours=None):
        self.db.execute(sql)
        self.out += ["", "statement ok", ours or sql]

    def query(self, types, sql, ref=None, ordered=False):
        """Our sql; ref is SQLite's form of it where the two differ.
        Unordered results are compared as sorted rows (rowsort)."""
        rows = self.db.execute(ref or sql).fetchall()
        lines = [" ".join(text(v, types[i]) for i, v in enumerate(r)) for r in rows]
        if not ordered:
            lines.sort()
        self.out += ["", f"query {types}{'' if ordered else ' rowsort'}", sql, "----"] + lines

    def hand(self, block):
        self.out += [""] + block.strip("\n").split("\n")

    def write(self):
        with open(os.path.join(HERE, "..", "query", self.name), "w") as f:
            f.write("\n".join(self.out) + "\n")


# ---- joins -------------------------------------------------------------------------------------

JN_T1 = [(1, 10), (2, 20), (2, 21), (3, 30), (None, 40), (5, 50)]
JN_T2 = [(2, 200), (2, 201), (3, 300), (4, 400), (None, 500), (6, 21)]
JN_T3 = [(200, "p"), (300, "q"), (300, "r"), (None, "s"), (999, "t")]


def joins():
    w = Writer("joins.test", [
        "Joins of every type, with and without equality keys, three-way and",
        "self joins, and conditions in ON against the same in WHERE, over",
        "tables with NULL and duplicate keys. Expected rows come from SQLite",
        "through gen/clauses_gen.py, which writes this file.",
    ], [
        ("CREATE TABLE jn_t1 (a INTEGER, x INTEGER)", JN_T1),
        ("CREATE TABLE jn_t2 (b INTEGER, y INTEGER)", JN_T2),
        ("CREATE TABLE jn_t3 (c INTEGER, z VARCHAR(4))", JN_T3),
    ])
    cols = "jn_t1.a, jn_t1.x, jn_t2.b, jn_t2.y"
    w.comment("Equi-joins: NULL keys never meet; duplicate keys pair each with each.")
    w.query("IIII", f"SELECT {cols} FROM jn_t1 JOIN jn_t2 ON jn_t1.a = jn_t2.b")
    w.query("IIII", f"SELECT {cols} FROM jn_t1, jn_t2 WHERE jn_t1.a = jn_t2.b")
    for kind in ("LEFT", "RIGHT", "FULL"):
        w.query("IIII", f"SELECT {cols} FROM jn_t1 {kind} JOIN jn_t2 ON jn_t1.a = jn_t2.b")
    w.comment("The same equality written as two inequalities (no equality key).")
    for kind in ("INNER", "LEFT", "RIGHT", "FULL"):
        w.query("IIII", f"SELECT {cols} FROM jn_t1 {kind} JOIN jn_t2 ON jn_t1.a <= jn_t2.b AND jn_t1.a >= jn_t2.b")
    w.comment("Non-equi joins and the cross join.")
    for kind in ("INNER", "LEFT", "RIGHT", "FULL"):
        w.query("II", f"SELECT jn_t1.a, jn_t2.b FROM jn_t1 {kind} JOIN jn_t2 ON jn_t1.a < jn_t2.b")
    w.query("II", "SELECT jn_t1.x, jn_t2.y FROM jn_t1 CROSS JOIN jn_t2")
    w.query("I", "SELECT COUNT(*) FROM jn_t1, jn_t2, jn_t3")
    w.comment("A join on non-key columns with a mixed condition.")
    w.query("II", "SELECT jn_t1.x, jn_t2.y FROM jn_t1 JOIN jn_t2 ON jn_t1.x = jn_t2.y OR jn_t1.a > jn_t2.b")
    w.comment("Three-way joins, inner and outer.")
    w.query("IIT", "SELECT jn_t1.x, jn_t2.y, jn_t3.z FROM jn_t1 JOIN jn_t2 ON jn_t1.a = jn_t2.b "
                   "JOIN jn_t3 ON jn_t2.y = jn_t3.c")
    w.query("IIT", "SELECT jn_t1.x, jn_t2.y, jn_t3.z FROM jn_t1 LEFT JOIN jn_t2 ON jn_t1.a = jn_t2.b "
                   "LEFT JOIN jn_t3 ON jn_t2.y = jn_t3.c")
    w.query("IIT", "SELECT jn_t1.x, jn_t2.y, jn_t3.z FROM jn_t1 FULL JOIN jn_t2 ON jn_t1.a = jn_t2.b "
                   "LEFT JOIN jn_t3 ON jn_t2.y = jn_t3.c")
    w.query("IIT", "SELECT jn_t1.x, jn_t2.y, jn_t3.z FROM jn_t1, jn_t2, jn_t3 "
                   "WHERE jn_t1.a < jn_t2.b AND jn_t2.y = jn_t3.c")
    w.comment("Self joins: on the key (NULL keys drop out) and on an order.")
    w.query("II", "SELECT p.x, q.x FROM jn_t1 p JOIN jn_t1 q ON p.a = q.a")
    w.query("II", "SELECT p.x, q.x FROM jn_t1 p LEFT JOIN jn_t1 q ON p.a = q.a AND p.x < q.x")
    w.comment("ON against WHERE: in ON a condition on the inner side keeps every "
              "outer row; in WHERE it filters the joined rows. A constant "
              "condition on the inner side only (jn_t2.y = 21) keeps every jn_t1 row.")
    w.query("II", "SELECT jn_t1.x, jn_t2.y FROM jn_t1 LEFT JOIN jn_t2 ON jn_t2.y = 21")
    w.query("II", "SELECT jn_t1.x, jn_t2.y FROM jn_t1 LEFT JOIN jn_t2 ON jn_t1.a = jn_t2.b AND jn_t2.y > 200")
    w.query("II", "SELECT jn_t1.x, jn_t2.y FROM jn_t1 LEFT JOIN jn_t2 ON jn_t1.a = jn_t2.b WHERE jn_t2.y > 200")
    w.query("II", "SELECT jn_t1.x, jn_t2.y FROM jn_t1 LEFT JOIN jn_t2 ON jn_t1.a = jn_t2.b WHERE jn_t2.y IS NULL")
    w.query("II", "SELECT jn_t1.x, jn_t2.y FROM jn_t1 LEFT JOIN jn_t2 ON jn_t1.a = jn_t2.b AND jn_t1.x > 20")
    w.query("II", "SELECT jn_t1.x, jn_t2.y FROM jn_t1 LEFT JOIN jn_t2 ON jn_t1.a = jn_t2.b WHERE jn_t1.x > 20")
    w.query("II", "SELECT jn_t1.x, jn_t2.y FROM jn_t1 FULL JOIN jn_t2 ON jn_t1.a = jn_t2.b AND jn_t2.y <> 201")
    w.query("II", "SELECT jn_t1.x, jn_t2.y FROM jn_t1 RIGHT JOIN jn_t2 ON jn_t1.a < jn_t2.b AND jn_t1.x > 20 "
                  "WHERE jn_t2.y < 400")
    w.comment("Outer joins chained with other types; a FULL join filtered after it.")
    w.query("III", "SELECT jn_t1.x, jn_t2.y, jn_t3.c FROM jn_t1 RIGHT JOIN jn_t2 ON jn_t1.a = jn_t2.b "
                   "LEFT JOIN jn_t3 ON jn_t2.y = jn_t3.c")
    w.query("III", "SELECT jn_t1.x, jn_t2.y, jn_t3.c FROM jn_t1 FULL JOIN jn_t2 ON jn_t1.a = jn_t2.b "
                   "FULL JOIN jn_t3 ON jn_t2.y = jn_t3.c")
    w.query("III", "SELECT jn_t1.x, jn_t2.y, jn_t3.c FROM jn_t1 JOIN jn_t2 ON jn_t1.a = jn_t2.b "
                   "RIGHT JOIN jn_t3 ON jn_t2.y = jn_t3.c")
    w.query("II", "SELECT jn_t1.x, jn_t2.y FROM jn_t1 FULL JOIN jn_t2 ON jn_t1.a = jn_t2.b "
                  "WHERE jn_t1.x IS NULL OR jn_t2.y IS NULL")
    w.query("II", "SELECT jn_t1.x, jn_t2.y FROM jn_t1 LEFT JOIN jn_t2 ON jn_t1.a = jn_t2.b AND jn_t1.a = 2")
    w.query("I", "SELECT jn_t1.x FROM jn_t1 LEFT JOIN jn_t2 ON jn_t1.a = jn_t2.b WHERE jn_t2.b IS NULL")
    w.comment("Joined rows grouped and ordered.")
    w.query("III", "SELECT jn_t1.a, COUNT(*), SUM(jn_t2.y) FROM jn_t1 JOIN jn_t2 ON jn_t1.a <= jn_t2.b "
                   "GROUP BY jn_t1.a HAVING COUNT(*) > 1")
    w.query("II", "SELECT jn_t1.x, jn_t2.y FROM jn_t1 JOIN jn_t2 ON jn_t1.a = jn_t2.b ORDER BY jn_t2.y DESC, jn_t1.x "
                  "LIMIT 3", ordered=True)
    w.query("I", "SELECT DISTINCT jn_t1.a FROM jn_t1 JOIN jn_t2 ON jn_t1.a <= jn_t2.b")
    w.query("II", "SELECT jn_t1.a, COUNT(jn_t2.y) FROM jn_t1 LEFT JOIN jn_t2 ON jn_t1.a = jn_t2.b "
                  "GROUP BY jn_t1.a ORDER BY jn_t1.a",
            "SELECT jn_t1.a, COUNT(jn_t2.y) FROM jn_t1 LEFT JOIN jn_t2 ON jn_t1.a = jn_t2.b "
            "GROUP BY jn_t1.a ORDER BY jn_t1.a NULLS LAST", ordered=True)
    w.write()


# ---- aggregates --------------------------------------------------------------------------------

AG_T = [(1, 1, 10, 5), (2, 1, 20, 5), (3, 2, None, 7), (4, 2, 40, 3), (5, None, 50, 1),
        (6, None, None, 2), (7, 3, 70, 7), (8, 3, 70, 7), (9, 3, 10, None), (10, 4, 5, 9)]
AG_D = [(1,), (1,), (2,), (None,)]


def aggregates():
    w = Writer("aggregates.test", [
        "Aggregates, DISTINCT and GROUP BY ... HAVING ... ORDER BY ... LIMIT",
        "over a table with NULL keys and NULL arguments. Expected rows come",
        "from SQLite through gen/clauses_gen.py, which writes this file;",
        "MEDIAN and the counts after changes are written by hand there.",
    ], [
        ("CREATE TABLE ag_t (id INTEGER, g INTEGER, v INTEGER, w INTEGER)", AG_T),
        ("CREATE TABLE ag_e (id INTEGER, v INTEGER)", []),
        ("CREATE TABLE ag_d (x INTEGER)", AG_D),
    ])
    w.comment("Over no row: COUNT is 0, the others NULL; grouped, no group at all.")
    w.query("IIRII", "SELECT COUNT(*), SUM(v), AVG(v), MIN(v), MAX(v) FROM ag_e")
    w.query("II", "SELECT COUNT(v), COUNT(DISTINCT v) FROM ag_e")
    w.query("II", "SELECT id, COUNT(*) FROM ag_e GROUP BY id")
    w.query("IIRII", "SELECT COUNT(*), SUM(v), AVG(v), MIN(v), MAX(v) FROM ag_t WHERE id > 100")
    w.comment("Over the whole table: NULL arguments are skipped.")
    w.query("IIIRII", "SELECT COUNT(*), COUNT(v), SUM(v), AVG(v), MIN(v), MAX(v) FROM ag_t")
    w.query("IIR", "SELECT SUM(v + w), SUM(v) + SUM(w), AVG(v * 2) FROM ag_t")
    w.comment("Constant arguments: counted once a row, a NULL one never; "
              "over no row COUNT is 0 and the others NULL.")
    w.query("IIIIRTII", "SELECT COUNT(*), COUNT(7), COUNT(NULL), SUM(2), AVG(3), MAX('k'), MIN(-4), "
            "COUNT(DISTINCT 5) FROM ag_t")
    w.query("IIIIRTII", "SELECT COUNT(*), COUNT(7), COUNT(NULL), SUM(2), AVG(3), MAX('k'), MIN(-4), "
            "COUNT(DISTINCT 5) FROM ag_e")
    w.query("IIII", "SELECT COUNT(*), SUM(1), SUM(v), COUNT(1) FROM ag_t WHERE g = 3")
    w.comment("COUNT(DISTINCT) over 1, 1, 2, NULL is 2 (notice 964 is not "
              "checked by the runner); COUNT(DISTINCT) beside plain aggregates.")
    w.query("II", "SELECT COUNT(DISTINCT x), COUNT(x) FROM ag_d")
    w.query("IIII", "SELECT COUNT(DISTINCT v), COUNT(DISTINCT w), SUM(DISTINCT v), COUNT(*) FROM ag_t")
    w.comment("HAVING without GROUP BY: one row or none.")
    w.query("I", "SELECT COUNT(*) FROM ag_t WHERE id <= 3 HAVING COUNT(*) > 5")
    w.query("I", "SELECT COUNT(*) FROM ag_t WHERE id <= 6 HAVING COUNT(*) > 5")
    w.comment("GROUP BY: the NULL keys form one group.")
    w.query("IIIIRII", "SELECT g, COUNT(*), COUNT(v), SUM(v), AVG(v), MIN(w), MAX(w) FROM ag_t GROUP BY g")
    w.query("II", "SELECT g, COUNT(DISTINCT v) FROM ag_t GROUP BY g")
    w.query("III", "SELECT g, w, COUNT(*) FROM ag_t GROUP BY g, w")
    w.query("II", "SELECT g + 1, SUM(w) FROM ag_t GROUP BY g + 1")
    w.query("I", "SELECT COUNT(*) FROM ag_t GROUP BY g")
    w.comment("The same aggregate twice under two names: both columns read the one aggregate.")
    w.query("III", "SELECT g, MAX(v) AS a, MAX(v) AS b FROM ag_t GROUP BY g")
    w.query("I", "SELECT s.b FROM (SELECT g, COUNT(*) AS a, COUNT(*) AS b FROM ag_t GROUP BY g) s WHERE s.b > 1")
    w.comment("HAVING on an aggregate not selected; a HAVING that is NULL drops the group.")
    w.query("I", "SELECT g FROM ag_t GROUP BY g HAVING SUM(v) > 40")
    w.query("II", "SELECT g, COUNT(*) FROM ag_t GROUP BY g HAVING MAX(v) > 30 OR COUNT(v) = 0")
    w.query("II", "SELECT g, COUNT(*) FROM ag_t GROUP BY g HAVING COUNT(*) > 100")
    w.comment("GROUP BY ... HAVING ... ORDER BY ... LIMIT; NULL sorts last ascending.")
    w.query("II", "SELECT g, COUNT(*) FROM ag_t GROUP BY g HAVING COUNT(*) > 1 ORDER BY g LIMIT 3",
            "SELECT g, COUNT(*) FROM ag_t GROUP BY g HAVING COUNT(*) > 1 ORDER BY g NULLS LAST LIMIT 3",
            ordered=True)
    w.query("II", "SELECT g, SUM(w) FROM ag_t GROUP BY g ORDER BY g DESC LIMIT 2 OFFSET 1",
            "SELECT g, SUM(w) FROM ag_t GROUP BY g ORDER BY g DESC NULLS FIRST LIMIT 2 OFFSET 1",
            ordered=True)
    w.query("II", "SELECT g, SUM(w) FROM ag_t GROUP BY g ORDER BY SUM(w) DESC, g",
            "SELECT g, SUM(w) FROM ag_t GROUP BY g ORDER BY SUM(w) DESC, g NULLS LAST", ordered=True)
    w.query("II", "SELECT g, COUNT(DISTINCT v) FROM ag_t GROUP BY g HAVING SUM(w) > 5 ORDER BY g DESC",
            "SELECT g, COUNT(DISTINCT v) FROM ag_t GROUP BY g HAVING SUM(w) > 5 ORDER BY g DESC NULLS FIRST",
            ordered=True)
    w.comment("Several DISTINCT aggregates and MIN/MAX beside them, per group.")
    w.query("IIIII", "SELECT g, COUNT(DISTINCT v), COUNT(DISTINCT w), SUM(DISTINCT w), MAX(v) FROM ag_t GROUP BY g")
    w.query("IR", "SELECT g, AVG(DISTINCT w) FROM ag_t GROUP BY g")
    w.query("II", "SELECT COUNT(DISTINCT g), COUNT(DISTINCT v + w) FROM ag_t")
    w.comment("Grouped rows from a FROM sub-query, and an aggregate over groups.")
    w.query("II", "SELECT s.c, COUNT(*) FROM (SELECT g, COUNT(*) AS c FROM ag_t GROUP BY g) s GROUP BY s.c")
    w.query("I", "SELECT MAX(c) FROM (SELECT g, COUNT(*) AS c FROM ag_t GROUP BY g) s")
    w.query("II", "SELECT g, COUNT(*) AS n FROM ag_t WHERE v IS NOT NULL GROUP BY g ORDER BY n DESC, g LIMIT 2",
            "SELECT g, COUNT(*) AS n FROM ag_t WHERE v IS NOT NULL GROUP BY g ORDER BY n DESC, g NULLS LAST LIMIT 2",
            ordered=True)
    w.query("II", "SELECT g, MIN(id) FROM ag_t GROUP BY g ORDER BY MAX(w) DESC, g",
            "SELECT g, MIN(id) FROM ag_t GROUP BY g ORDER BY MAX(w) DESC NULLS FIRST, g NULLS LAST", ordered=True)
    w.comment("SELECT DISTINCT: NULLs are one row.")
    w.query("I", "SELECT DISTINCT g FROM ag_t")
    w.query("II", "SELECT DISTINCT g, w FROM ag_t")
    w.query("I", "SELECT DISTINCT w FROM ag_t ORDER BY w LIMIT 4",
            "SELECT DISTINCT w FROM ag_t ORDER BY w NULLS LAST LIMIT 4", ordered=True)
    w.query("I", "SELECT COUNT(*) FROM (SELECT DISTINCT g, w FROM ag_t) s")

    w.comment("MEDIAN (written by hand): the mean of the middle two of an even "
              "count, the middle value of an odd one; NULLs are skipped; per group.")
    w.hand("""
statement ok
CREATE TABLE ag_m (g INTEGER, v INTEGER)

statement ok
INSERT INTO ag_m VALUES (1, 1), (1, 2), (1, 3), (1, 4), (2, 5), (2, 1), (2, 3), (3, NULL), (3, 8), (4, NULL)

query R
SELECT MEDIAN(v) FROM ag_m WHERE g = 1
----
2.500

query I
SELECT MEDIAN(v) FROM ag_m WHERE g = 2
----
3

query I
SELECT MEDIAN(v) FROM ag_m WHERE g > 100
----
NULL

query IR rowsort
SELECT g, MEDIAN(v) FROM ag_m GROUP BY g
----
1 2.500
2 3.000
3 8.000
4 NULL

query R
SELECT MEDIAN(v) FROM ag_m
----
3.000""")
    w.comment("COUNT(*) (read from the table's count) equals COUNT(id) after a "
              "DELETE, inside a transaction and after its ROLLBACK (by hand).")
    w.hand("""
statement ok
CREATE TABLE ag_c (id INTEGER NOT NULL, v INTEGER)

statement ok
INSERT INTO ag_c VALUES (1, 1), (2, NULL), (3, 3), (4, 4), (5, NULL)

statement ok
DELETE FROM ag_c WHERE id = 2

query II
SELECT COUNT(*), COUNT(id) FROM ag_c
----
4 4

statement ok
BEGIN

statement ok
INSERT INTO ag_c VALUES (6, 6), (7, 7)

statement ok
DELETE FROM ag_c WHERE id = 1

query II
SELECT COUNT(*), COUNT(id) FROM ag_c
----
5 5

statement ok
ROLLBACK

query II
SELECT COUNT(*), COUNT(id) FROM ag_c
----
4 4""")
    w.write()


# ---- ORDER BY, LIMIT and OFFSET ----------------------------------------------------------------

OL_T = [(1, 0, "b", 10), (2, 5, "a", 20), (3, None, "c", 30), (4, 3, "a", None),
        (5, 5, "b", 50), (6, None, "a", 60), (7, 3, "c", 70), (8, 1, "b", 80)]
OL_K = [(1,), (2,), (2,), (3,)]


def order_limit():
    w = Writer("order_limit.test", [
        "ORDER BY with NULL placement, several keys and expressions that",
        "are not selected, LIMIT and OFFSET (also 0 and beyond the rows) and",
        "ties. Here NULL sorts as the largest value by default; the SQLite",
        "form names its place. Expected rows come from SQLite through",
        "gen/clauses_gen.py, which writes this file.",
    ], [
        ("CREATE TABLE ol_t (id INTEGER, x INTEGER, s VARCHAR(4), v INTEGER)", OL_T),
        ("CREATE TABLE ol_k (k INTEGER)", OL_K),
    ])
    o = lambda types, ours, ref=None: w.query(types, ours, ref, ordered=True)
    w.comment("One key, both directions, NULL at its default place and named.")
    o("II", "SELECT x, id FROM ol_t WHERE id IN (1, 2, 3, 4) ORDER BY x",
      "SELECT x, id FROM ol_t WHERE id IN (1, 2, 3, 4) ORDER BY x NULLS LAST")
    o("II", "SELECT x, id FROM ol_t WHERE id IN (1, 2, 3, 4) ORDER BY x DESC",
      "SELECT x, id FROM ol_t WHERE id IN (1, 2, 3, 4) ORDER BY x DESC NULLS FIRST")
    o("II", "SELECT x, id FROM ol_t WHERE id IN (1, 2, 3, 4) ORDER BY x ASC NULLS FIRST")
    o("II", "SELECT x, id FROM ol_t WHERE id IN (1, 2, 3, 4) ORDER BY x DESC NULLS LAST")
    o("I", "SELECT id FROM ol_t ORDER BY id DESC")
    w.comment("Several keys: later keys order the rows tied on the first, NULL ties included.")
    o("III", "SELECT x, v, id FROM ol_t ORDER BY x, v DESC",
      "SELECT x, v, id FROM ol_t ORDER BY x NULLS LAST, v DESC NULLS FIRST")
    o("TII", "SELECT s, x, id FROM ol_t ORDER BY s DESC, x NULLS FIRST, id",
      "SELECT s, x, id FROM ol_t ORDER BY s DESC, x NULLS FIRST, id")
    o("TI", "SELECT s, id FROM ol_t ORDER BY s, id DESC")
    o("II", "SELECT x, id FROM ol_t ORDER BY 1 DESC NULLS LAST, 2")
    w.comment("Keys that are not selected, expressions and aliases.")
    o("I", "SELECT id FROM ol_t ORDER BY v", "SELECT id FROM ol_t ORDER BY v NULLS LAST")
    o("I", "SELECT id FROM ol_t ORDER BY v - id * 10 DESC, id",
      "SELECT id FROM ol_t ORDER BY v - id * 10 DESC NULLS FIRST, id")
    o("II", "SELECT id, v * 2 AS dv FROM ol_t ORDER BY dv, id", "SELECT id, v * 2 AS dv FROM ol_t ORDER BY dv NULLS LAST, id")
    o("I", "SELECT id FROM ol_t WHERE x IS NOT NULL ORDER BY x * -1, s, id")
    w.comment("LIMIT and OFFSET: a window, LIMIT 0, an OFFSET beyond the rows, "
              "a LIMIT larger than the rows, with and without ORDER BY.")
    o("I", "SELECT id FROM ol_t ORDER BY id LIMIT 3 OFFSET 2")
    o("I", "SELECT id FROM ol_t ORDER BY id LIMIT 0")
    o("I", "SELECT id FROM ol_t LIMIT 0")
    o("I", "SELECT id FROM ol_t ORDER BY id LIMIT 3 OFFSET 20")
    o("I", "SELECT id FROM ol_t ORDER BY id DESC LIMIT 100")
    o("I", "SELECT id FROM ol_t ORDER BY id LIMIT 2 OFFSET 6")
    o("I", "SELECT id FROM ol_t ORDER BY id LIMIT 1 OFFSET 0")
    o("I", "SELECT COUNT(*) FROM (SELECT id FROM ol_t LIMIT 5) s")
    o("II", "SELECT x, id FROM ol_t ORDER BY x DESC, id LIMIT 3",
      "SELECT x, id FROM ol_t ORDER BY x DESC NULLS FIRST, id LIMIT 3")
    o("II", "SELECT x, id FROM ol_t ORDER BY x, id LIMIT 3 OFFSET 5",
      "SELECT x, id FROM ol_t ORDER BY x NULLS LAST, id LIMIT 3 OFFSET 5")
    w.comment("ORDER BY and LIMIT inside a FROM sub-query, and over a DISTINCT.")
    o("I", "SELECT s.id FROM (SELECT id FROM ol_t ORDER BY v DESC LIMIT 3) s ORDER BY s.id",
      "SELECT s.id FROM (SELECT id FROM ol_t ORDER BY v DESC NULLS FIRST LIMIT 3) s ORDER BY s.id")
    o("TI", "SELECT DISTINCT s, x FROM ol_t ORDER BY s DESC, x LIMIT 4 OFFSET 1",
      "SELECT DISTINCT s, x FROM ol_t ORDER BY s DESC, x NULLS LAST LIMIT 4 OFFSET 1")
    o("I", "SELECT id FROM ol_t WHERE v > 20 ORDER BY s, id LIMIT 2 OFFSET 2")
    w.comment("Ties at the edge of the window: over k = 1, 2, 2, 3 never a third row.")
    o("I", "SELECT k FROM ol_k ORDER BY k LIMIT 2")
    o("I", "SELECT k FROM ol_k ORDER BY k LIMIT 2 OFFSET 1")
    o("I", "SELECT k FROM ol_k ORDER BY k DESC LIMIT 2 OFFSET 1")
    o("I", "SELECT x FROM ol_t ORDER BY x LIMIT 4", "SELECT x FROM ol_t ORDER BY x NULLS LAST LIMIT 4")
    o("I", "SELECT x FROM ol_t ORDER BY x LIMIT 2 OFFSET 5", "SELECT x FROM ol_t ORDER BY x NULLS LAST LIMIT 2 OFFSET 5")
    w.write()


# ---- NULL semantics ----------------------------------------------------------------------------

NL_T = [(1, 1, 1), (2, 2, None), (3, None, 3), (4, None, None), (5, 5, 6)]
NL_U = [(1,), (None,), (5,)]


def nulls():
    w = Writer("nulls.test", [
        "NULL in comparisons, IN and NOT IN, aggregates, grouping and",
        "sorting. Expected rows come from SQLite through gen/clauses_gen.py,",
        "which writes this file; NULL order is named in the SQLite form.",
    ], [
        ("CREATE TABLE nl_t (id INTEGER, a INTEGER, b INTEGER)", NL_T),
        ("CREATE TABLE nl_u (u INTEGER)", NL_U),
    ])
    w.comment("Comparisons with NULL are UNKNOWN: neither the condition nor its NOT holds.")
    for cond in ("a = NULL", "a <> NULL", "NOT (a = NULL)", "a IS NULL", "a IS NOT NULL", "a = b",
                 "a <> b", "NOT (a = b)", "a < b OR a IS NULL", "a = 1 OR b = 3", "a > 1 AND b IS NULL",
                 "NOT (a > 1 AND b > 1)", "a BETWEEN 1 AND 3", "NOT (a BETWEEN 1 AND 3)",
                 "a + b > 2", "a = a", "(a = 1) IS NULL"):
        # SQLite has no IS NULL over a comparison; the same meaning spelled out.
        ref = "SELECT id FROM nl_t WHERE a IS NULL" if cond == "(a = 1) IS NULL" else None
        w.query("I", f"SELECT id FROM nl_t WHERE {cond}", ref)
    w.comment("IN and NOT IN with a NULL in the list or the sub-query.")
    for cond in ("a IN (1, 2)", "a IN (1, NULL)", "a NOT IN (1, 2)", "a NOT IN (1, NULL)",
                 "a IN (SELECT u FROM nl_u)", "a NOT IN (SELECT u FROM nl_u)",
                 "a NOT IN (SELECT u FROM nl_u WHERE u IS NOT NULL)", "NOT (a IN (1, NULL))",
                 "b IN (SELECT u FROM nl_u WHERE u > 100)", "b NOT IN (SELECT u FROM nl_u WHERE u > 100)"):
        w.query("I", f"SELECT id FROM nl_t WHERE {cond}")
    w.comment("Aggregates skip NULLs; over NULLs only they are NULL (COUNT 0).")
    w.query("IIIIIR", "SELECT COUNT(*), COUNT(a), COUNT(b), SUM(a), SUM(a + b), AVG(b) FROM nl_t")
    w.query("IIII", "SELECT COUNT(a), SUM(a), MIN(a), MAX(a) FROM nl_t WHERE a IS NULL")
    w.query("III", "SELECT MIN(b), MAX(b), COUNT(DISTINCT b) FROM nl_t")
    w.comment("Grouping and DISTINCT: NULL keys are one group, one row.")
    w.query("III", "SELECT a, COUNT(*), COUNT(b) FROM nl_t GROUP BY a")
    w.query("II", "SELECT a, b FROM nl_t GROUP BY a, b")
    w.query("I", "SELECT DISTINCT a FROM nl_t")
    w.comment("Sorting: NULL last ascending and first descending unless named.")
    w.query("II", "SELECT a, id FROM nl_t ORDER BY a, id", "SELECT a, id FROM nl_t ORDER BY a NULLS LAST, id",
            ordered=True)
    w.query("II", "SELECT a, id FROM nl_t ORDER BY a DESC, id", "SELECT a, id FROM nl_t ORDER BY a DESC NULLS FIRST, id",
            ordered=True)
    w.query("II", "SELECT a, id FROM nl_t ORDER BY a NULLS FIRST, id DESC", ordered=True)
    w.query("III", "SELECT a, b, id FROM nl_t ORDER BY a DESC NULLS LAST, b NULLS FIRST", ordered=True)
    w.query("II", "SELECT a, b FROM nl_t ORDER BY a + b, id", "SELECT a, b FROM nl_t ORDER BY a + b NULLS LAST, id",
            ordered=True)
    w.comment("Joins never pair NULL keys.")
    w.query("II", "SELECT nl_t.id, nl_u.u FROM nl_t JOIN nl_u ON nl_t.a = nl_u.u")
    w.query("II", "SELECT nl_t.id, nl_u.u FROM nl_t LEFT JOIN nl_u ON nl_t.b = nl_u.u")
    w.write()


if __name__ == "__main__":
    joins()
    aggregates()
    order_limit()
    nulls()
