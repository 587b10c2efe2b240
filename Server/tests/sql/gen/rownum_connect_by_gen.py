#!/usr/bin/env python3
"""Writes ../query/rownum_connect_by.test: ROWNUM in hierarchical queries
(START WITH ... CONNECT BY) over the small tree h of with_connect_by.test.

The expected rows are written by hand and, where SQLite can compute the
same, checked against it before anything is written: SQLite's recursive
WITH rebuilds the walk with a depth-first sort key, and ROW_NUMBER() over
that key stands for ROWNUM.

Dialect notes:
  - rows come out depth first, each root followed by its subtree, roots and
    siblings in input order unless ORDER SIBLINGS BY says otherwise;
  - ROWNUM numbers the rows the hierarchy delivers, in that order;
  - the WHERE of a one-table hierarchical query filters the built
    hierarchy, so its ROWNUM conditions see those numbers: ROWNUM <= n
    keeps the first n delivered rows, ROWNUM > 1 keeps none;
  - the numbers are given before ORDER BY sorts the rows.

Run from this directory: python3 rownum_connect_by_gen.py
"""
import os
import re
import sqlite3
import textwrap

HERE = os.path.dirname(os.path.abspath(__file__))
TARGET = os.path.join(HERE, "..", "query", "rownum_connect_by.test")

H = [(1, None, "root"), (2, 1, "b"), (3, 1, "a"), (4, 2, "c"), (5, 4, "d"), (6, None, "r2"), (7, 99, "orphan")]
HT = [(i, f"t{i}") for i in range(1, 7)]

db = sqlite3.connect(":memory:")
db.execute("CREATE TABLE h (id INTEGER, pid INTEGER, name VARCHAR(20))")
db.executemany("INSERT INTO h VALUES (?, ?, ?)", H)
db.execute("CREATE TABLE ht (k INTEGER, tag VARCHAR(5))")
db.executemany("INSERT INTO ht VALUES (?, ?)", HT)

out = []


def comment(text):
    out.append("")
    for line in text.strip("\n").split("\n"):
        out.extend("# " + part for part in (textwrap.wrap(line, 76) or [""]))


def server(sql):
    """The statement as this server runs it: the tables are rh and rht here
    (h and ht in SQLite), apart from with_connect_by.test's h."""
    return re.sub(r"\bht\b", "rht", re.sub(r"\bh\b", "rh", sql))


def statement(sql):
    out.extend(["", "statement ok", server(sql)])


def fmt(v):
    return "NULL" if v is None else str(v)


def query(types, sql, rows, check=None):
    """rows by hand, in order; check, when given, is SQLite's form, which
    must give the same rows in the same order."""
    rows = [tuple(r) for r in rows]
    if check is not None:
        ref = [tuple(r) for r in db.execute(check).fetchall()]
        if rows != ref:
            raise SystemExit(f"hand rows differ from SQLite for:\n{sql}\nhand:   {rows}\nsqlite: {ref}")
    out.extend(["", f"query {types}", server(sql), "----"] + [" ".join(fmt(v) for v in r) for r in rows])


def walk(select, where="", key="printf('%08d', h.rowid)"):
    """The walk from the roots (pid IS NULL) down CHILD.pid = parent.id in
    SQLite, with the depth-first sort key k; select and where over w."""
    child_key = key.replace("h.", "c.")
    return f"""
WITH RECURSIVE w(id, pid, name, k) AS (
  SELECT h.id, h.pid, h.name, {key} FROM h WHERE h.pid IS NULL
  UNION ALL
  SELECT c.id, c.pid, c.name, w.k || '.' || {child_key} FROM w JOIN h c ON c.pid = w.id)
SELECT {select} FROM w {where} ORDER BY k"""


def numbered(where="", outer="", order="k"):
    """The walk numbered in its depth-first order after where, then
    filtered by outer on the number rn and sorted by order."""
    inner = walk("ROW_NUMBER() OVER (ORDER BY k) AS rn, id, name, k", where)
    return f"SELECT rn, id FROM ({inner}) {outer} ORDER BY {order}"


out.append("# ROWNUM in hierarchical queries. Written by gen/rownum_connect_by_gen.py;\n"
           "# the rows are checked against SQLite's recursive WITH (ROW_NUMBER over\n"
           "# the depth-first order) where it has a form. No reference database has\n"
           "# ROWNUM or CONNECT BY: see the generator's dialect notes.\n"
           "#\n"
           "# rh(id, pid, name): two trees, 1 -> {2 -> 4 -> 5, 3} and 6, and an orphan 7.")
statement("CREATE TABLE h (id INTEGER, pid INTEGER, name VARCHAR(20))")
statement("INSERT INTO h VALUES " + ", ".join(
    f"({i}, {'NULL' if p is None else p}, '{n}')" for i, p, n in H))

comment("""
The walk is 1, 2, 4, 5, 3, 6: ROWNUM numbers those rows 1 to 6 (the
numbers are not those of the table's rows, which the hierarchy read all
before its first row came out).""")
query("II", "SELECT ROWNUM, id FROM h START WITH pid IS NULL CONNECT BY PRIOR id = pid",
      [(1, 1), (2, 2), (3, 4), (4, 5), (5, 3), (6, 6)], numbered())
query("IT", "SELECT ROWNUM * 10, name FROM h START WITH pid IS NULL CONNECT BY PRIOR id = pid ORDER SIBLINGS BY name",
      [(10, "r2"), (20, "root"), (30, "a"), (40, "b"), (50, "c"), (60, "d")],
      walk("10 * ROW_NUMBER() OVER (ORDER BY k), name", key="h.name || char(1)"))

comment("""
The WHERE filters the built hierarchy and the rows it keeps are numbered:
a dropped row takes no number; ROWNUM <= n keeps the first n rows, also
beside another condition; ROWNUM > 1 keeps none, as the row that would
pass would be the first.""")
query("II", "SELECT ROWNUM, id FROM h WHERE name <> 'b' START WITH pid IS NULL CONNECT BY PRIOR id = pid",
      [(1, 1), (2, 4), (3, 5), (4, 3), (5, 6)], numbered("WHERE name <> 'b'"))
query("II", "SELECT ROWNUM, id FROM h WHERE ROWNUM <= 2 START WITH pid IS NULL CONNECT BY PRIOR id = pid",
      [(1, 1), (2, 2)], numbered(outer="WHERE rn <= 2"))
query("II", "SELECT ROWNUM, id FROM h WHERE name <> 'b' AND ROWNUM <= 3 "
      "START WITH pid IS NULL CONNECT BY PRIOR id = pid",
      [(1, 1), (2, 4), (3, 5)], numbered("WHERE name <> 'b'", "WHERE rn <= 3"))
query("I", "SELECT id FROM h WHERE ROWNUM = 1 START WITH pid IS NULL CONNECT BY PRIOR id = pid", [(1,)])
query("II", "SELECT ROWNUM, id FROM h WHERE ROWNUM > 1 START WITH pid IS NULL CONNECT BY PRIOR id = pid", [])

comment("""
The numbers are given before ORDER BY sorts the rows; a FROM sub-query's
ROWNUM is a column of it that an outer condition reads.""")
query("II", "SELECT ROWNUM, id FROM h START WITH pid IS NULL CONNECT BY PRIOR id = pid ORDER BY id DESC",
      [(6, 6), (4, 5), (3, 4), (5, 3), (2, 2), (1, 1)], numbered(order="id DESC"))
query("II", "SELECT r, id FROM (SELECT ROWNUM r, id FROM h START WITH pid IS NULL CONNECT BY PRIOR id = pid) s "
      "WHERE r > 4",
      [(5, 3), (6, 6)], numbered(outer="WHERE rn > 4"))

comment("""
Over a join the WHERE is the join's condition and applies to the
hierarchy's input; ROWNUM in the select list still numbers the delivered
rows.""")
statement("CREATE TABLE ht (k INTEGER, tag VARCHAR(5))")
statement("INSERT INTO ht VALUES " + ", ".join(f"({k}, '{t}')" for k, t in HT))
query("IIT", "SELECT ROWNUM, id, tag FROM h, ht WHERE id = k START WITH pid IS NULL CONNECT BY PRIOR id = pid",
      [(1, 1, "t1"), (2, 2, "t2"), (3, 4, "t4"), (4, 5, "t5"), (5, 3, "t3"), (6, 6, "t6")],
      walk("ROW_NUMBER() OVER (ORDER BY k), id, (SELECT tag FROM ht WHERE ht.k = w.id)"))

for t in ("ht", "h"):
    statement(f"DROP TABLE {t}")

with open(TARGET, "w", encoding="utf-8") as f:
    f.write("\n".join(out) + "\n")
