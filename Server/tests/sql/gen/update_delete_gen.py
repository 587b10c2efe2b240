#!/usr/bin/env python3
"""Writes ../update_delete.test: UPDATE and DELETE over 10,000 rows, the
expected results computed by running the same statements in SQLite. The
DEFAULT ON NULL cases at the end have no SQLite counterpart and are kept as
written in update_delete_tail.txt.

Run from this directory: python3 update_delete_gen.py > ../update_delete.test
"""
import os
import sqlite3

LONG = "y" * 150
db = sqlite3.connect(":memory:", isolation_level=None)
out = []


def emit(text):
    out.append(text)


def stmt(sql, sqlite_sql=None):
    db.execute(sqlite_sql or sql)
    emit(f"statement ok\n{sql}\n")


def query(types, sql, sqlite_sql=None):
    rows = db.execute(sqlite_sql or sql).fetchall()
    lines = [" ".join("NULL" if v is None else str(v) for v in r) for r in rows]
    emit(f"query {types}\n{sql}\n----\n" + "".join(l + "\n" for l in lines))


emit("""# UPDATE and DELETE over 10,000 rows: every row changed once (also when a
# lengthening update moves the row's tail), searched deletes, rollback of
# deletes to the transaction's start and to a savepoint, and DEFAULT ON NULL
# on UPDATE. The row counts of the replies are checked by
# progs/update_delete_sessions.cpp. Written by gen/update_delete_gen.py.
""")
stmt("CREATE TABLE ud_t (id INT, a INT, b VARCHAR(400))")
stmt("INSERT INTO ud_t VALUES " + ", ".join(f"({i}, {i}, 'x')" for i in range(1, 11)))
n = 10
while n * 2 <= 10000:
    stmt(f"INSERT INTO ud_t SELECT id + {n}, a + {n}, b FROM ud_t")
    n *= 2
stmt(f"INSERT INTO ud_t SELECT id + {n}, a + {n}, b FROM ud_t WHERE id <= {10000 - n}")
query("III", "SELECT COUNT(*), MIN(id), MAX(id) FROM ud_t")
stmt("UPDATE ud_t SET a = a + 1")
query("I", "SELECT id FROM ud_t WHERE a <> id + 1")
emit("# Lengthening every row: its image no longer fits in place, yet each row\n# is changed exactly once.\n")
stmt(f"UPDATE ud_t SET a = a + 1, b = b || '{LONG}'")
query("I", f"SELECT COUNT(*) FROM ud_t WHERE a <> id + 2 OR b <> 'x{LONG}'")
query("I", "SELECT COUNT(*) FROM ud_t")
emit("# A DELETE matching three rows, then one matching none.\n")
stmt("DELETE FROM ud_t WHERE id IN (10, 20, 30)")
stmt("DELETE FROM ud_t WHERE id IN (10, 20, 30)")
query("I", "SELECT COUNT(*) FROM ud_t")
stmt("DELETE FROM ud_t WHERE a > 5000")
query("III", "SELECT COUNT(*), MAX(a), COUNT(*) - COUNT(DISTINCT id) FROM ud_t")
emit("# BEGIN, DELETE of every row, ROLLBACK: every row is back.\n")
stmt("BEGIN")
stmt("DELETE FROM ud_t")
query("I", "SELECT COUNT(*) FROM ud_t")
stmt("ROLLBACK")
query("II", "SELECT COUNT(*), SUM(a) FROM ud_t")
emit("# ROLLBACK TO a savepoint taken before the DELETE and the UPDATE.\n")
stmt("BEGIN")
stmt("UPDATE ud_t SET a = 0 WHERE id < 100")
stmt("SAVEPOINT s1")
stmt("DELETE FROM ud_t")
stmt("UPDATE ud_t SET a = -1")
stmt("ROLLBACK TO SAVEPOINT s1")
query("II", "SELECT COUNT(*), SUM(a) FROM ud_t WHERE id >= 100")
query("I", "SELECT COUNT(*) FROM ud_t WHERE a = 0")
stmt("COMMIT")
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "update_delete_tail.txt")) as f:
    emit(f.read().rstrip("\n"))
print("\n".join(out))
