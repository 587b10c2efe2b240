#!/usr/bin/env python3
"""Writes ../iot/iot_restart.1.test and ../iot/iot_restart.2.test: an
index-organised table of 100,000 rows with 200-byte values, loaded out of key
order (many leaf splits), answers point and range queries and scans in key
order; after a clean stop and after SIGKILL the committed rows are all there
in order and a batch left uncommitted is gone. The expected results come
from running the same statements in SQLite.

Run from this directory: python3 iot_restart_gen.py
"""
import sqlite3

ROWS = 100000
FILLER = "abcdefghij" * 20
VALUE = f"SUBSTR(CAST(i AS VARCHAR(10)) || '-' || '{FILLER}', 1, 200)"
DIGITS = "ir_d a, ir_d b, ir_d c, ir_d d, ir_d e"
NUMBERS = f"(SELECT 1 + a.n + 10 * b.n + 100 * c.n + 1000 * d.n + 10000 * e.n AS i FROM {DIGITS}) q"

db = sqlite3.connect(":memory:", isolation_level=None)
db.create_function("MOD", 2, lambda a, b: a % b)


class Out:
    def __init__(self):
        self.parts = []

    def emit(self, text):
        self.parts.append(text)

    def stmt(self, sql, run=True):
        if run:
            db.execute(sql.replace(" ORGANIZATION INDEX", ""))
        self.emit(f"statement ok\n{sql}\n")

    # The query as written; SQLite answers it with order_by appended when
    # the server's answer must come in key order without one.
    def query(self, types, sql, order_by=""):
        rows = db.execute(sql + order_by).fetchall()
        lines = [" ".join("NULL" if v is None else str(v) for v in r) for r in rows]
        self.emit(f"query {types}\n{sql}\n----\n" + "".join(l + "\n" for l in lines))

    # A query whose answer needs no reference.
    def fixed(self, types, sql, lines):
        self.emit(f"query {types}\n{sql}\n----\n" + "".join(l + "\n" for l in lines))

    def write(self, path):
        with open(path, "w") as f:
            f.write("\n".join(self.parts))


def committed_checks(o):
    o.emit("# Every key once: 100,000 distinct keys from 1 to 100,000, both ends\n"
           "# and past them, ranges across the table, and a full scan that meets\n"
           "# the keys in order (ROWNUM equals the key on every row).\n")
    o.query("IIIIII", "SELECT COUNT(*), COUNT(DISTINCT k), SUM(k), MIN(k), MAX(k), SUM(LENGTH(v)) FROM ir_t")
    o.fixed("I", "SELECT COUNT(*) FROM (SELECT ROWNUM AS n, k FROM ir_t) s WHERE n <> k", ["0"])
    for k in (1, 2, 9091, 33333, 50000, 77777, 99999, 100000):
        o.query("IT", f"SELECT k, SUBSTR(v, 1, 16) FROM ir_t WHERE k = {k}")
    for k in (0, 100001, -5):
        o.query("I", f"SELECT k FROM ir_t WHERE k = {k}")
    ranges = [(1, 10), (1, 1000), (4990, 5010), (12345, 23456), (49000, 51000), (60001, 60001),
              (77000, 77999), (99001, 100000), (99990, 100010), (-10, 3), (0, 0), (100001, 200000)]
    for lo, hi in ranges:
        o.query("IIII", f"SELECT COUNT(*), SUM(k), MIN(k), MAX(k) FROM ir_t WHERE k BETWEEN {lo} AND {hi}")
    o.query("IT", "SELECT k, SUBSTR(v, 1, 8) FROM ir_t WHERE k BETWEEN 49995 AND 50005", " ORDER BY k")
    o.query("I", "SELECT k FROM ir_t WHERE k > 99994", " ORDER BY k")
    o.query("I", "SELECT k FROM ir_t WHERE k < 4", " ORDER BY k")


first = Out()
first.emit("""# An index-organised table of 100,000 rows with 200-byte values, loaded
# out of key order in eleven slices (a transaction changes at most 10,000
# rows), so that its leaves split many times; iot_restart.2.test checks the
# rows after a clean stop and after SIGKILL. A batch left uncommitted when
# the session ends must not come back. Written by gen/iot_restart_gen.py
# from SQLite's answers to the same statements.
""")
first.stmt("SET STRICT_COMMIT ON", run=False)
first.stmt("CREATE TABLE ir_d (n INT)")
first.stmt("INSERT INTO ir_d VALUES " + ", ".join(f"({i})" for i in range(10)))
first.stmt("CREATE TABLE ir_t (k INT PRIMARY KEY, v VARCHAR(200)) ORGANIZATION INDEX")
for r in (5, 0, 8, 3, 10, 1, 7, 2, 9, 4, 6):
    first.stmt(f"INSERT INTO ir_t SELECT i, {VALUE} FROM {NUMBERS} WHERE MOD(i, 11) = {r}")
committed_checks(first)
first.emit("# The uncommitted batch: new keys past the end, values changed and a\n"
           "# range deleted, all seen inside the transaction.\n")
first.stmt("BEGIN", run=False)
db.execute("BEGIN")
first.stmt(f"INSERT INTO ir_t SELECT i + {ROWS}, 'uncommitted' FROM {NUMBERS} WHERE i <= 5000")
first.stmt("UPDATE ir_t SET v = 'changed' WHERE k BETWEEN 1 AND 2000")
first.stmt("DELETE FROM ir_t WHERE k BETWEEN 50001 AND 52000")
first.query("IIII", "SELECT COUNT(*), SUM(k), MIN(k), MAX(k) FROM ir_t")
first.query("IT", "SELECT k, v FROM ir_t WHERE k IN (1, 2000, 2001, 50001, 52001, 100001, 105000)", " ORDER BY k")
db.execute("ROLLBACK")
first.write("../iot/iot_restart.1.test")

second = Out()
second.emit("""# After a clean stop and after SIGKILL: the 100,000 committed rows of
# iot_restart.1.test, in key order, with none of the uncommitted batch;
# then the table takes new rows and changes. Written by
# gen/iot_restart_gen.py from SQLite's answers to the same statements.
""")
committed_checks(second)
second.query("IT", "SELECT k, SUBSTR(v, 1, 8) FROM ir_t WHERE k IN (1, 2000, 2001, 50001, 52001, 100001, 105000)",
             " ORDER BY k")
second.emit("# Changes after the restart.\n")
second.stmt("INSERT INTO ir_t VALUES (100001, 'after'), (0, 'first')")
second.stmt("DELETE FROM ir_t WHERE k BETWEEN 30001 AND 30500")
second.stmt("UPDATE ir_t SET k = -k WHERE k BETWEEN 70001 AND 70010")
second.query("IIII", "SELECT COUNT(*), SUM(k), MIN(k), MAX(k) FROM ir_t")
second.query("IT", "SELECT k, SUBSTR(v, 1, 8) FROM ir_t WHERE k < 1 OR k > 99999", " ORDER BY k")
second.stmt("DROP TABLE ir_t")
second.stmt("DROP TABLE ir_d")
second.write("../iot/iot_restart.2.test")
