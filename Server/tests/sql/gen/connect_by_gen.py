#!/usr/bin/env python3
"""Writes the hierarchical-query section of ../query/with_connect_by.test:
the text between its two hierarchy marker lines, nothing else of the file.

The expected rows are written by hand below (the fixture h is small) and,
where SQLite's recursive WITH computes the same walk, checked against it
before anything is written: the walk is rebuilt there with a depth-first
sort key (the path of input positions, or of names for ORDER SIBLINGS BY)
and every hand row must match. Cycles, DUAL and errors have no SQLite form
and stand by hand alone.

Dialect notes (differences from SQLite's form of the same walk):
  - rows come out depth first, each root followed by its subtree, roots and
    siblings in input order unless ORDER SIBLINGS BY says otherwise;
  - WHERE filters the built hierarchy: a row it drops keeps its subtree
    (a descendant keeps its LEVEL);
  - a cycle is an error unless NOCYCLE is given.

Run from this directory: python3 connect_by_gen.py
"""
import os
import sqlite3
import textwrap

HERE = os.path.dirname(os.path.abspath(__file__))
TARGET = os.path.join(HERE, "..", "query", "with_connect_by.test")
BEGIN = "# ---- hierarchical queries ------------------------------------------------------"
END = "# ---- end of the hierarchical queries --------------------------------------------"

H = [(1, None, "root"), (2, 1, "b"), (3, 1, "a"), (4, 2, "c"), (5, 4, "d"), (6, None, "r2"), (7, 99, "orphan")]

db = sqlite3.connect(":memory:")
db.execute("CREATE TABLE h (id INTEGER, pid INTEGER, name VARCHAR(20))")
db.executemany("INSERT INTO h VALUES (?, ?, ?)", H)

out = []


def comment(text):
    out.append("")
    for line in text.strip("\n").split("\n"):
        out.extend("# " + part for part in (textwrap.wrap(line, 76) or [""]))


def statement(sql):
    out.extend(["", "statement ok", sql])


def error(sql, message):
    out.extend(["", "statement error " + message, sql])


def fmt(v):
    return "NULL" if v is None else str(v)


def query(types, sql, rows, check=None, ordered=True):
    """rows by hand; check, when given, is SQLite's form, which must give
    the same rows (in the same order when ordered)."""
    rows = [tuple(r) if isinstance(r, (list, tuple)) else (r,) for r in rows]
    if check is not None:
        ref = [tuple(r) for r in db.execute(check).fetchall()]
        mine, theirs = (rows, ref) if ordered else (sorted(rows, key=repr), sorted(ref, key=repr))
        if mine != theirs:
            raise SystemExit(f"hand rows differ from SQLite for:\n{sql}\nhand:   {rows}\nsqlite: {ref}")
    lines = [" ".join(fmt(v) for v in r) for r in rows]
    if not ordered:
        lines.sort()
    out.extend(["", f"query {types}{'' if ordered else ' rowsort'}", sql, "----"] + lines)


# The walk in SQLite: w carries id, level, the path of names, the root's
# name, the parent's name and a depth-first sort key; start is the START
# WITH condition over h, link the CONNECT BY condition over the parent w and
# the child h.
def walk(start, link, key="printf('%08d', h.rowid)", select="*", where="", order="k"):
    child_key = key.replace("h.", "c.")
    return f"""
WITH RECURSIVE w(id, pid, name, lvl, path, root, pname, k) AS (
  SELECT h.id, h.pid, h.name, 1, '/' || h.name, h.name, NULL, {key} FROM h WHERE {start}
  UNION ALL
  SELECT c.id, c.pid, c.name, w.lvl + 1, w.path || '/' || c.name, w.root, w.name, w.k || '.' || {child_key}
  FROM w JOIN h c ON {link.replace('CHILD.', 'c.')})
SELECT {select} FROM w {where} ORDER BY {order}"""


def leaf(link):
    """CONNECT_BY_ISLEAF of w's row under link."""
    return f"CASE WHEN EXISTS (SELECT 1 FROM h c WHERE {link.replace('CHILD.', 'c.')}) THEN 0 ELSE 1 END"


TREE = "CHILD.pid = w.id"

comment("""
Depth first from the roots (pid IS NULL): each row with its LEVEL, leaf
flag, path from the root, root and parent. The orphan 7 is no root and no
one's child.""")
query("IIITTT",
      "SELECT id, LEVEL, CONNECT_BY_ISLEAF, SYS_CONNECT_BY_PATH(name, '/'), CONNECT_BY_ROOT(name), PRIOR name "
      "FROM h START WITH pid IS NULL CONNECT BY PRIOR id = pid",
      [(1, 1, 0, "/root", "root", None),
       (2, 2, 0, "/root/b", "root", "root"),
       (4, 3, 0, "/root/b/c", "root", "b"),
       (5, 4, 1, "/root/b/c/d", "root", "c"),
       (3, 2, 1, "/root/a", "root", "root"),
       (6, 1, 1, "/r2", "r2", None)],
      walk("h.pid IS NULL", TREE, select=f"id, lvl, {leaf('CHILD.pid = w.id')}, path, root, pname"))

comment("The equality written the other way round gives the same walk; START WITH may follow CONNECT BY.")
query("II", "SELECT id, LEVEL FROM h START WITH pid IS NULL CONNECT BY pid = PRIOR id",
      [(1, 1), (2, 2), (4, 3), (5, 4), (3, 2), (6, 1)],
      walk("h.pid IS NULL", TREE, select="id, lvl"))
query("II", "SELECT id, LEVEL FROM h CONNECT BY PRIOR id = pid START WITH id = 2",
      [(2, 1), (4, 2), (5, 3)],
      walk("h.id = 2", TREE, select="id, lvl"))

comment("ORDER SIBLINGS BY orders each row's children, and the roots, by name.")
query("IT", "SELECT id, name FROM h START WITH pid IS NULL CONNECT BY PRIOR id = pid ORDER SIBLINGS BY name",
      [(6, "r2"), (1, "root"), (3, "a"), (2, "b"), (4, "c"), (5, "d")],
      walk("h.pid IS NULL", TREE, key="h.name || char(1)", select="id, name"))
query("IT", "SELECT id, name FROM h START WITH pid IS NULL CONNECT BY PRIOR id = pid "
      "ORDER SIBLINGS BY UPPER(name) DESC",
      [(1, "root"), (2, "b"), (4, "c"), (5, "d"), (3, "a"), (6, "r2")])

comment("Without START WITH every row is a root: 5 + 3 + 1 + 2 + 1 + 1 + 1 rows.")
query("II", "SELECT id, LEVEL FROM h CONNECT BY PRIOR id = pid",
      [(1, 1), (2, 2), (4, 3), (5, 4), (3, 2),
       (2, 1), (4, 2), (5, 3),
       (3, 1),
       (4, 1), (5, 2),
       (5, 1), (6, 1), (7, 1)],
      walk("1 = 1", TREE, select="id, lvl"))

comment("""
WHERE filters the built hierarchy: b goes, its subtree stays where it was
(c still at LEVEL 3), also when the filter is a sub-query. A pseudo column
in WHERE, or in CONNECT BY beside the key, cuts the walk at a depth.""")
query("II", "SELECT id, LEVEL FROM h WHERE name <> 'b' START WITH pid IS NULL CONNECT BY PRIOR id = pid",
      [(1, 1), (4, 3), (5, 4), (3, 2), (6, 1)],
      walk("h.pid IS NULL", TREE, select="id, lvl", where="WHERE name <> 'b'"))
query("I", "SELECT id FROM h WHERE LEVEL <= 2 START WITH pid IS NULL CONNECT BY PRIOR id = pid",
      [1, 2, 3, 6],
      walk("h.pid IS NULL", TREE, select="id", where="WHERE lvl <= 2"))
query("II", "SELECT id, LEVEL FROM h WHERE id IN (SELECT id FROM h WHERE name IN ('c', 'd')) "
      "START WITH pid IS NULL CONNECT BY PRIOR id = pid",
      [(4, 3), (5, 4)],
      walk("h.pid IS NULL", TREE, select="id, lvl", where="WHERE id IN (SELECT id FROM h WHERE name IN ('c', 'd'))"))
query("I", "SELECT id FROM h START WITH pid IS NULL CONNECT BY PRIOR id = pid AND LEVEL <= 2",
      [1, 2, 3, 6],
      walk("h.pid IS NULL", TREE + " AND w.lvl + 1 <= 2", select="id"))

comment("""
Only a top-level equality with PRIOR on one side keys the walk. Under OR
either branch links (7 becomes a child of 6); a PRIOR side that also reads
the current row is tested row by row. Both give what the condition says.""")
query("II", "SELECT id, LEVEL FROM h START WITH pid IS NULL CONNECT BY PRIOR id = pid OR (PRIOR id = 6 AND id = 7)",
      [(1, 1), (2, 2), (4, 3), (5, 4), (3, 2), (6, 1), (7, 2)],
      walk("h.pid IS NULL", "CHILD.pid = w.id OR (w.id = 6 AND CHILD.id = 7)", select="id, lvl"))
query("I", "SELECT id FROM h START WITH pid IS NULL CONNECT BY PRIOR id + (id - id) = pid",
      [1, 2, 4, 5, 3, 6],
      walk("h.pid IS NULL", TREE, select="id"))

comment("A walk without key: DUAL's one row linked to itself while LEVEL <= 3.")
query("I", "SELECT LEVEL FROM DUAL CONNECT BY LEVEL <= 3", [1, 2, 3])

comment("Aggregates (a bare COUNT counts the hierarchy, not the table), grouping and ORDER BY over the hierarchy's rows.")
query("I", "SELECT COUNT(*) FROM h START WITH pid IS NULL CONNECT BY PRIOR id = pid", [6],
      walk("h.pid IS NULL", TREE, select="COUNT(*)", order="1"))
query("I", "SELECT COUNT(*) FROM h CONNECT BY PRIOR id = pid", [14])
query("II", "SELECT COUNT(*), MAX(LEVEL) FROM h START WITH pid IS NULL CONNECT BY PRIOR id = pid",
      [(6, 4)],
      walk("h.pid IS NULL", TREE, select="COUNT(*), MAX(lvl)", order="1"))
query("II", "SELECT LEVEL, COUNT(*) FROM h START WITH pid IS NULL CONNECT BY PRIOR id = pid GROUP BY LEVEL",
      [(1, 2), (2, 2), (3, 1), (4, 1)],
      walk("h.pid IS NULL", TREE, select="lvl, COUNT(*)", order="1").replace("ORDER BY 1", "GROUP BY lvl"),
      ordered=False)
query("II", "SELECT id, LEVEL FROM h START WITH pid IS NULL CONNECT BY PRIOR id = pid ORDER BY LEVEL DESC, id",
      [(5, 4), (4, 3), (2, 2), (3, 2), (1, 1), (6, 1)],
      walk("h.pid IS NULL", TREE, select="id, lvl", order="lvl DESC, id"))

comment("A hierarchy in a FROM sub-query and in an IN sub-query; a START WITH no row meets.")
query("I", "SELECT COUNT(*) FROM (SELECT id FROM h START WITH pid IS NULL CONNECT BY PRIOR id = pid)", [6])
query("T", "SELECT name FROM h WHERE id IN (SELECT id FROM h START WITH id = 2 CONNECT BY PRIOR id = pid)",
      ["b", "c", "d"],
      "SELECT name FROM h WHERE id IN (" + walk("h.id = 2", TREE, select="id", order="1") + ")",
      ordered=False)
query("I", "SELECT id FROM h START WITH id = 42 CONNECT BY PRIOR id = pid", [])

comment("""
Keys of different types meet when "=" holds: an INTEGER parent key and a
BIGINT child key.""")
statement("CREATE TABLE hb (id INTEGER, pid BIGINT)")
statement("INSERT INTO hb VALUES (1, NULL), (2, 1), (3, 2)")
query("II", "SELECT id, LEVEL FROM hb START WITH pid IS NULL CONNECT BY PRIOR id = pid", [(1, 1), (2, 2), (3, 3)])

comment("""
A cycle: 8 under 9 and 9 under 8. Without NOCYCLE an error; with it 9's
only child (8, its ancestor) is dropped, so 9 is a leaf and flags the
cycle.""")
statement("CREATE TABLE hc (id INTEGER, pid INTEGER)")
statement("INSERT INTO hc VALUES (8, 9), (9, 8)")
error("SELECT id FROM hc START WITH id = 8 CONNECT BY PRIOR id = pid", "层次树出现循环")
query("III", "SELECT id, CONNECT_BY_ISCYCLE, CONNECT_BY_ISLEAF FROM hc START WITH id = 8 CONNECT BY NOCYCLE PRIOR id = pid",
      [(8, 0, 0), (9, 1, 1)])

comment("""
A column named LEVEL is the column, not the pseudo column. Pseudo columns
and PRIOR outside a hierarchical query are errors.""")
statement("CREATE TABLE hl (id INTEGER, pid INTEGER, level INTEGER)")
statement("INSERT INTO hl VALUES (1, NULL, 10), (2, 1, 20)")
query("II", "SELECT id, level FROM hl START WITH pid IS NULL CONNECT BY PRIOR id = pid", [(1, 10), (2, 20)])
error("SELECT LEVEL FROM h", "非法的层次树伪字段表达式")
error("SELECT CONNECT_BY_ISLEAF FROM h", "非法的层次树伪字段表达式")
error("SELECT PRIOR id FROM h", "非法的PRIOR表达式")

comment("EXPLAIN shows the operator over its input.")
query("T", "EXPLAIN SELECT id FROM h START WITH pid IS NULL CONNECT BY PRIOR id = pid",
      ["1   ConnectBy  @@2     SeqScan[(1 1) cost=7,result_num=7](table=H)"])

for t in ("hb", "hc", "hl"):
    statement(f"DROP TABLE {t}")

with open(TARGET, encoding="utf-8") as f:
    text = f.read()
head, rest = text.split(BEGIN + "\n", 1)
_, tail = rest.split(END + "\n", 1)
body = "\n".join(out).lstrip("\n")
with open(TARGET, "w", encoding="utf-8") as f:
    f.write(head + BEGIN + "\n\n" + body + "\n\n" + END + "\n" + tail)
