#!/usr/bin/env python3
"""Writes ../query/subqueries.test: sub-queries in expressions (IN, NOT IN,
EXISTS, ANY/ALL, scalar and row sub-queries, correlated or not), FROM
sub-queries, ROWNUM and the multi-column SET. The rows come from SQLite
over the same tables (sq_t and sq_u hold NULLs and duplicates).

Where SQLite cannot serve as the reference the expected values are written
by hand or derived in SQLite from the definition:
  - ANY and ALL: SQLite has no quantified comparisons; each is computed in
    SQLite from its definition (x op ANY S is TRUE when some row gives TRUE,
    else UNKNOWN when some row gives UNKNOWN, else FALSE; ALL the dual).
  - A scalar sub-query with two rows is an error here (892 uncorrelated,
    960 correlated); SQLite takes the first row. Written by hand.
  - ROWNUM does not exist in SQLite: ROWNUM <= 3 counts 3 rows, ROWNUM = 2
    none (the first row fails it, which ends the scan). Written by hand.

The last section repeats IN, NOT IN, EXISTS, NOT EXISTS, ANY and ALL,
correlated and not, once indexes exist on both sides' columns and over a
larger sub-query table (sq_n), where probing an index per outer row can look
cheaper than reading the sub-query once.

Run from this directory: python3 subqueries_gen.py > ../query/subqueries.test
"""
import sqlite3
import textwrap

T_ROWS = [(1, 1), (2, 2), (3, None), (4, 4), (4, 5), (5, 2), (6, None)]
U_ROWS = [(1, 1), (1, 3), (2, 2), (3, None), (4, 7), (7, 2), (7, 2)]
# Two tables of one layout with other values: a correlated sub-query over
# the second must not change what the first's columns read.
P_ROWS = [(1, 10), (2, 20), (3, 30)]
Q_ROWS = [(1, 11), (2, 22), (4, 44)]
# The multi-column SET: the target and a source with unique keys.
W_ROWS = [(1, 0, 0), (2, 0, 0), (3, 0, 0)]
SRC_ROWS = [(1, 100, 101), (3, None, 301)]

SETUP = [
    "CREATE TABLE sq_t (k INTEGER, x INTEGER)",
    "CREATE TABLE sq_u (k INTEGER, y INTEGER)",
    "CREATE TABLE sq_p (k INTEGER, v INTEGER)",
    "CREATE TABLE sq_q (k INTEGER, v INTEGER)",
    "CREATE TABLE sq_w (k INTEGER, a INTEGER, b INTEGER)",
    "CREATE TABLE sq_src (k INTEGER, x INTEGER, y INTEGER)",
]


def values(rows):
    return ", ".join("(" + ", ".join("NULL" if v is None else str(v) for v in r) + ")" for r in rows)


INSERTS = [
    f"INSERT INTO sq_t VALUES {values(T_ROWS)}",
    f"INSERT INTO sq_u VALUES {values(U_ROWS)}",
    f"INSERT INTO sq_p VALUES {values(P_ROWS)}",
    f"INSERT INTO sq_q VALUES {values(Q_ROWS)}",
    f"INSERT INTO sq_w VALUES {values(W_ROWS)}",
    f"INSERT INTO sq_src VALUES {values(SRC_ROWS)}",
]

# (comment, types, query) run in both engines.
CASES = [
    ("IN and NOT IN, uncorrelated; a NULL y makes NOT IN return nothing.", "I",
     "SELECT k FROM sq_t WHERE x IN (SELECT y FROM sq_u)"),
    (None, "I", "SELECT k FROM sq_t WHERE x NOT IN (SELECT y FROM sq_u)"),
    ("Without the NULL: rows with a NULL x are still not returned.", "I",
     "SELECT k FROM sq_t WHERE x NOT IN (SELECT y FROM sq_u WHERE y IS NOT NULL)"),
    ("Over no row: IN is FALSE, NOT IN TRUE for every row, NULL x included.", "I",
     "SELECT k FROM sq_t WHERE x IN (SELECT y FROM sq_u WHERE 1 = 0)"),
    (None, "I", "SELECT k FROM sq_t WHERE x NOT IN (SELECT y FROM sq_u WHERE 1 = 0)"),
    ("IN with duplicates on both sides returns each outer row once.", "II",
     "SELECT k, x FROM sq_t WHERE x IN (SELECT y FROM sq_u WHERE k = 7)"),
    ("Correlated IN and NOT IN, and NOT over the correlated IN.", "I",
     "SELECT k FROM sq_t WHERE x IN (SELECT y FROM sq_u WHERE sq_u.k = sq_t.k)"),
    (None, "I", "SELECT k FROM sq_t WHERE x NOT IN (SELECT y FROM sq_u WHERE sq_u.k = sq_t.k)"),
    (None, "I", "SELECT k FROM sq_t WHERE NOT (x IN (SELECT y FROM sq_u WHERE sq_u.k = sq_t.k))"),
    ("EXISTS and NOT EXISTS, correlated and not.", "I",
     "SELECT k FROM sq_t WHERE EXISTS (SELECT 1 FROM sq_u WHERE sq_u.k = sq_t.k)"),
    (None, "I", "SELECT k FROM sq_t WHERE NOT EXISTS (SELECT 1 FROM sq_u WHERE sq_u.k = sq_t.k)"),
    (None, "I", "SELECT k FROM sq_t WHERE EXISTS (SELECT 1 FROM sq_u WHERE y > 5)"),
    (None, "I", "SELECT k FROM sq_t WHERE NOT EXISTS (SELECT 1 FROM sq_u WHERE y > 100)"),
    (None, "I", "SELECT k FROM sq_t WHERE EXISTS (SELECT 1 FROM sq_u WHERE y > 100)"),
    ("Scalar sub-queries: NULL without a row, in the select list and WHERE.", "II",
     "SELECT k, (SELECT y FROM sq_u WHERE sq_u.k = sq_t.k AND sq_u.y = sq_t.x) FROM sq_t"),
    (None, "II", "SELECT k, (SELECT MAX(y) FROM sq_u WHERE sq_u.k = sq_t.k) FROM sq_t"),
    (None, "I", "SELECT k FROM sq_t WHERE x = (SELECT MAX(y) FROM sq_u WHERE k = 2)"),
    (None, "I", "SELECT k FROM sq_t WHERE x = (SELECT y FROM sq_u WHERE k = 100)"),
    (None, "I", "SELECT (SELECT COUNT(*) FROM sq_u WHERE y > 100)"),
    ("A correlated sub-query over a table of the same layout, then a "
     "conjunct on the outer table: the outer columns keep their own values.", "II",
     "SELECT k, v FROM sq_p WHERE EXISTS (SELECT 1 FROM sq_q WHERE sq_q.k = sq_p.k) AND v > 10"),
    (None, "III",
     "SELECT k, v, (SELECT v FROM sq_q WHERE sq_q.k = sq_p.k) FROM sq_p WHERE v >= 10"),
    ("A row compared with a one-row sub-query.", "I",
     "SELECT k FROM sq_t WHERE (k, x) = (SELECT k, y FROM sq_u WHERE k = 2)"),
    ("FROM sub-queries: grouped, joined to a table.", "II",
     "SELECT s.k, s.c FROM (SELECT k, COUNT(*) AS c FROM sq_u GROUP BY k) s, sq_t "
     "WHERE s.k = sq_t.k AND sq_t.x IS NOT NULL"),
    (None, "I", "SELECT COUNT(*) FROM (SELECT k FROM sq_t WHERE x IS NOT NULL) s"),
]

OPS = ["=", "<>", "<", "<=", ">", ">="]

# The larger sub-query table: k repeats every 10 rows, y every 50, a NULL y
# every 97th row.
N_ROWS = [(i % 10, None if i % 97 == 0 else i * 3 % 50) for i in range(1, 1001)]

INDEXES = [
    "CREATE INDEX sq_u_y ON sq_u (y)",
    "CREATE INDEX sq_u_k ON sq_u (k)",
    "CREATE INDEX sq_t_x ON sq_t (x)",
    "CREATE INDEX sq_t_k ON sq_t (k)",
    "CREATE TABLE sq_n (k INTEGER, y INTEGER)",
    f"INSERT INTO sq_n VALUES {values(N_ROWS)}",
    "CREATE INDEX sq_n_y ON sq_n (y)",
    "CREATE INDEX sq_n_k ON sq_n (k, y)",
]

INDEXED_CASES = [
    "SELECT k FROM sq_t WHERE x IN (SELECT y FROM sq_u)",
    "SELECT k FROM sq_t WHERE x NOT IN (SELECT y FROM sq_u WHERE y IS NOT NULL)",
    "SELECT k FROM sq_t WHERE x IN (SELECT y FROM sq_u WHERE sq_u.k = sq_t.k)",
    "SELECT k FROM sq_t WHERE x NOT IN (SELECT y FROM sq_u WHERE sq_u.k = sq_t.k)",
    "SELECT k FROM sq_t WHERE EXISTS (SELECT 1 FROM sq_u WHERE sq_u.k = sq_t.k)",
    "SELECT k FROM sq_t WHERE NOT EXISTS (SELECT 1 FROM sq_u WHERE sq_u.k = sq_t.k)",
    "SELECT k FROM sq_t WHERE EXISTS (SELECT 1 FROM sq_u WHERE sq_u.y = sq_t.x AND sq_u.k > 1)",
    "SELECT k FROM sq_t WHERE x IN (SELECT y FROM sq_n)",
    "SELECT k FROM sq_t WHERE x NOT IN (SELECT y FROM sq_n)",
    "SELECT k FROM sq_t WHERE x NOT IN (SELECT y FROM sq_n WHERE y IS NOT NULL)",
    "SELECT k FROM sq_t WHERE x IN (SELECT y FROM sq_n WHERE sq_n.k = sq_t.k)",
    "SELECT k FROM sq_t WHERE x NOT IN (SELECT y FROM sq_n WHERE sq_n.k = sq_t.k AND y IS NOT NULL)",
    "SELECT k FROM sq_t WHERE EXISTS (SELECT 1 FROM sq_n WHERE sq_n.k = sq_t.k AND sq_n.y = sq_t.x)",
    "SELECT k FROM sq_t WHERE NOT EXISTS (SELECT 1 FROM sq_n WHERE sq_n.k = sq_t.k AND sq_n.y = sq_t.x)",
    "SELECT k FROM sq_t WHERE EXISTS (SELECT 1 FROM sq_n WHERE sq_n.y = sq_t.x)",
    "SELECT COUNT(*) FROM sq_n WHERE y IN (SELECT x FROM sq_t)",
    "SELECT COUNT(*) FROM sq_n WHERE y NOT IN (SELECT x FROM sq_t WHERE x IS NOT NULL)",
    "SELECT COUNT(*) FROM sq_n WHERE EXISTS (SELECT 1 FROM sq_t WHERE sq_t.k = sq_n.k)",
    "SELECT COUNT(*) FROM sq_n WHERE NOT EXISTS (SELECT 1 FROM sq_t WHERE sq_t.x = sq_n.y)",
]


def quantified(op, quant, negate):
    """A query over sq_t with x op ANY/ALL (SELECT y FROM sq_u WHERE k <> 3),
    and its SQLite form through the definition."""
    sub = "SELECT y FROM sq_u WHERE k <> 3" if quant == "ALL" else "SELECT y FROM sq_u"
    cond = f"x {op} {quant} ({sub})"
    ours = f"SELECT k FROM sq_t WHERE {'NOT ' if negate else ''}({cond})"
    where = sub.split(" WHERE ")[1] + " AND " if " WHERE " in sub else ""
    some_true = f"EXISTS (SELECT 1 FROM sq_u WHERE {where}(sq_t.x {op} y))"
    some_false = f"EXISTS (SELECT 1 FROM sq_u WHERE {where}NOT (sq_t.x {op} y))"
    some_null = f"EXISTS (SELECT 1 FROM sq_u WHERE {where}(sq_t.x {op} y) IS NULL)"
    if quant == "ANY":
        value = f"CASE WHEN {some_true} THEN 1 WHEN {some_null} THEN NULL ELSE 0 END"
    else:
        value = f"CASE WHEN {some_false} THEN 0 WHEN {some_null} THEN NULL ELSE 1 END"
    ref = f"SELECT k FROM sq_t WHERE {'NOT ' if negate else ''}(({value}) = 1)"
    return ours, ref


def text(v):
    return "NULL" if v is None else str(v)


def emit_query(types, sql, rows):
    print()
    print(f"query {types} rowsort")
    print(sql)
    print("----")
    for r in sorted(" ".join(text(v) for v in row) for row in rows):
        print(r)


def main():
    db = sqlite3.connect(":memory:")
    for s in SETUP + INSERTS:
        db.execute(s)
    print("# Sub-queries in expressions, FROM sub-queries, ROWNUM and the")
    print("# multi-column SET. Expected rows come from SQLite through")
    print("# gen/subqueries_gen.py, which writes this file; the comments there")
    print("# say which cases are derived or written by hand.")
    for s in SETUP + INSERTS:
        print()
        print("statement ok")
        print(s)
    for comment, types, sql in CASES:
        if comment:
            print()
            for line in textwrap.wrap(comment, 72):
                print("# " + line)
        emit_query(types, sql, db.execute(sql).fetchall())

    print()
    print("# ANY and ALL for each operator; NOT tells FALSE from UNKNOWN.")
    for quant in ("ANY", "ALL"):
        for op in OPS:
            for negate in (False, True):
                ours, ref = quantified(op, quant, negate)
                emit_query("I", ours, db.execute(ref).fetchall())

    print()
    print("# Two rows of a scalar sub-query: uncorrelated 892, correlated 960.")
    print()
    print("statement error 子查询返回的行数大于1")
    print("SELECT k, (SELECT y FROM sq_u WHERE k = 1) FROM sq_t")
    print()
    print("statement error 子查询表达式返回多个候选值")
    print("SELECT k, (SELECT y FROM sq_u WHERE sq_u.k = sq_t.k) FROM sq_t")

    print()
    print("# ROWNUM: the first three rows; ROWNUM = 2 fails at the first row.")
    print()
    print("query I")
    print("SELECT COUNT(*) FROM (SELECT k FROM sq_t WHERE ROWNUM <= 3) s")
    print("----")
    print("3")
    print()
    print("query I")
    print("SELECT k FROM sq_t WHERE ROWNUM = 2")
    print("----")

    print()
    print("# SET (a, b) = (sub-query): NULLs where the source has no row.")
    upd = "UPDATE sq_w SET (a, b) = (SELECT x, y FROM sq_src WHERE sq_src.k = sq_w.k)"
    db.execute(upd)
    print()
    print("statement ok")
    print(upd)
    emit_query("III", "SELECT k, a, b FROM sq_w", db.execute("SELECT k, a, b FROM sq_w").fetchall())

    print()
    print("# With indexes on both sides' columns, and a larger sub-query table.")
    for s in INDEXES:
        db.execute(s)
        print()
        print("statement ok")
        print(s)
    for sql in INDEXED_CASES:
        emit_query("I", sql, db.execute(sql).fetchall())
    for quant, where in (("ANY", "k = 1"), ("ALL", "k = 1 AND y IS NOT NULL")):
        for op in ("=", "<>", "<", ">="):
            ours = f"SELECT k FROM sq_t WHERE x {op} {quant} (SELECT y FROM sq_n WHERE {where})"
            true_ = f"EXISTS (SELECT 1 FROM sq_n WHERE {where} AND (sq_t.x {op} y))"
            false_ = f"EXISTS (SELECT 1 FROM sq_n WHERE {where} AND NOT (sq_t.x {op} y))"
            null_ = f"EXISTS (SELECT 1 FROM sq_n WHERE {where} AND (sq_t.x {op} y) IS NULL)"
            if quant == "ANY":
                value = f"CASE WHEN {true_} THEN 1 WHEN {null_} THEN NULL ELSE 0 END"
            else:
                value = f"CASE WHEN {false_} THEN 0 WHEN {null_} THEN NULL ELSE 1 END"
            emit_query("I", ours, db.execute(f"SELECT k FROM sq_t WHERE ({value}) = 1").fetchall())


if __name__ == "__main__":
    main()
