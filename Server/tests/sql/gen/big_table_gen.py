#!/usr/bin/env python3
"""Writes ../load/big_table.test: a table of 100,000 rows with a primary key and
a second index answers point and range queries by either key, also after a
range of rows changed its indexed values and another range was deleted. The
expected results come from running the same statements in SQLite.

Run from this directory: python3 big_table_gen.py > ../load/big_table.test
"""
import sqlite3

ROWS = 100000
db = sqlite3.connect(":memory:", isolation_level=None)
out = []


def emit(text):
    out.append(text)


def stmt(sql):
    db.execute(sql)
    emit(f"statement ok\n{sql}\n")


def query(types, sql):
    rows = db.execute(sql).fetchall()
    lines = [" ".join("NULL" if v is None else str(v) for v in r) for r in rows]
    emit(f"query {types}\n{sql}\n----\n" + "".join(l + "\n" for l in lines))


emit("""# A table of 100,000 rows with a primary key (kept up while the rows are
# loaded) and a second, non-unique index (built over the loaded rows):
# point and range queries by either key, at the ends of the key range and
# past them, also after an UPDATE moved a range of rows to other index
# values and a DELETE removed another range. Written by
# gen/big_table_gen.py from SQLite's answers to the same statements.
""")
stmt("CREATE TABLE bt_t (id INT PRIMARY KEY, g INT, v VARCHAR(20))")
stmt("INSERT INTO bt_t VALUES " + ", ".join(f"({i}, {i}, 'v{i}')" for i in range(1, 11)))
# Doubling: g follows id up to 1,280 rows, then every g repeats, so the
# second index has about 78 rows per value. A transaction changes at most
# max_trans_modify (10,000) rows, so larger copies go in slices.
emit("# Doubling the rows, in slices of at most 10,000 rows per statement.\n")
n = 10
while n < ROWS:
    count = min(n, ROWS - n)
    g = f"g + {n}" if n < 1280 else "g"
    for lo in range(1, count + 1, 10000):
        hi = min(lo + 9999, count)
        where = "" if (lo, hi) == (1, n) else f" WHERE id BETWEEN {lo} AND {hi}"
        stmt(f"INSERT INTO bt_t SELECT id + {n}, {g}, v FROM bt_t{where}")
    n += count
query("IIII", "SELECT COUNT(*), MIN(id), MAX(id), COUNT(DISTINCT g) FROM bt_t")
stmt("CREATE INDEX bt_g ON bt_t (g)")
emit("# Point queries by the primary key: inside, at both ends, past them.\n")
for i in (1, 77777, 100000):
    query("IIT", f"SELECT id, g, v FROM bt_t WHERE id = {i}")
for i in (0, 100001):
    query("I", f"SELECT id FROM bt_t WHERE id = {i}")
emit("# Ranges by the primary key.\n")
query("IIIII", "SELECT COUNT(*), SUM(id), SUM(g), MIN(id), MAX(id) FROM bt_t WHERE id BETWEEN 40000 AND 40999")
query("II", "SELECT id, g FROM bt_t WHERE id >= 99995 ORDER BY id")
query("II", "SELECT id, g FROM bt_t WHERE id > 99990 AND id < 100003 ORDER BY id DESC")
query("I", "SELECT COUNT(*) FROM bt_t WHERE id < 1 OR id > 100000")
emit("# Point and range queries by the second index.\n")
query("IIII", "SELECT COUNT(*), SUM(id), MIN(id), MAX(id) FROM bt_t WHERE g = 777")
query("IIII", "SELECT COUNT(*), SUM(id), MIN(g), MAX(g) FROM bt_t WHERE g BETWEEN 1000 AND 1019")
query("I", "SELECT id FROM bt_t WHERE g = 1281")
emit("# An UPDATE moves 100 rows to new index values; a DELETE removes 1,000.\n")
stmt("UPDATE bt_t SET g = g + 5000 WHERE id BETWEEN 50001 AND 50100")
stmt("DELETE FROM bt_t WHERE id BETWEEN 60001 AND 61000")
query("I", "SELECT COUNT(*) FROM bt_t")
query("III", "SELECT COUNT(*), MIN(id), MAX(id) FROM bt_t WHERE g = (SELECT g FROM bt_t WHERE id = 50050)")
query("IIII", "SELECT COUNT(*), SUM(id), MIN(g), MAX(g) FROM bt_t WHERE g > 5000")
query("IIII", "SELECT COUNT(*), SUM(id), MIN(g), MAX(g) FROM bt_t WHERE g BETWEEN 1 AND 1280")
query("I", "SELECT COUNT(*) FROM bt_t WHERE id BETWEEN 59990 AND 61010")
query("I", "SELECT id FROM bt_t WHERE id = 60500")
query("IIT", "SELECT id, g, v FROM bt_t WHERE id = 61001")
print("\n".join(out), end="")
