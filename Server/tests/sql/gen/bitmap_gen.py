#!/usr/bin/env python3
"""Writes ../bitmap/bitmap.test, ../bitmap/bitmap_restart.1.test and
../bitmap/bitmap_restart.2.test: a table t(id, g, h, v) of 12,000 rows with
g = id mod 4 and h = id mod 3 and bitmap indexes on g and h (one built over
rows already there, one kept while rows arrive); counts of g/h combinations
before and after a committed DELETE, a rolled-back DELETE and a rolled-back
INSERT, updates of indexed columns, NULL keys, TRUNCATE and DROP INDEX; the
restart pair checks the same counts after a clean stop and after SIGKILL.
(The bulk build, which only a table of 1,048,576 rows or more gets, is
compared with the row-by-row build in the catalog unit tests: loading that
many rows here twice per run took longer than the test's time limit on a
two-core machine under the sanitizers.)
The expected results come from running the same statements in SQLite.

Run from this directory: python3 bitmap_gen.py
"""
import sqlite3

DIGITS = "bm_d a, bm_d b, bm_d c, bm_d e"
NUMBERS = f"(SELECT 1 + a.n + 10 * b.n + 100 * c.n + 1000 * e.n AS i FROM {DIGITS}) q"

COUNTS = [
    "SELECT COUNT(*) FROM {t} WHERE g = 1 AND h = 2",
    "SELECT COUNT(*) FROM {t} WHERE g = 1 OR h = 2",
    "SELECT COUNT(*) FROM {t} WHERE g IN (1, 2) AND h = 0",
    "SELECT COUNT(*), SUM(id) FROM {t} WHERE g = 3",
    "SELECT COUNT(*), SUM(v) FROM {t} WHERE h = 1 AND id > 5000",
]


class Out:
    def __init__(self):
        self.parts = []
        self.db = sqlite3.connect(":memory:", isolation_level=None)
        self.db.create_function("MOD", 2, lambda a, b: None if a is None or b is None else a % b)

    def emit(self, text):
        self.parts.append(text)

    def stmt(self, sql, run=True):
        if run:
            self.db.execute(sql)
        self.emit(f"statement ok\n{sql}\n")

    # DDL the reference does not know (indexes, session settings).
    def ddl(self, sql):
        self.emit(f"statement ok\n{sql}\n")

    def error(self, msg, sql):
        self.emit(f"statement error {msg}\n{sql}\n")

    def query(self, sql):
        rows = self.db.execute(sql).fetchall()
        types = "I" * len(rows[0]) if rows else "I"
        lines = [" ".join("NULL" if v is None else str(v) for v in r) for r in rows]
        self.emit(f"query {types}\n{sql}\n----\n" + "".join(x + "\n" for x in lines))

    def counts(self, t="t"):
        for q in COUNTS:
            self.query(q.format(t=t))

    def fixed(self, types, sql, lines):
        self.emit(f"query {types}\n{sql}\n----\n" + "".join(x + "\n" for x in lines))

    def write(self, path):
        with open(path, "w") as f:
            f.write("\n".join(self.parts))


def load(o, t):
    o.stmt(f"CREATE TABLE {t} (id INT PRIMARY KEY, g INT, h INT, v INT)")
    o.stmt(f"INSERT INTO {t} SELECT i, MOD(i, 4), MOD(i, 3), i * 7 FROM {NUMBERS} WHERE i <= 6000")


def load_rest(o, t):
    o.stmt(f"INSERT INTO {t} SELECT i + 6000, MOD(i + 6000, 4), MOD(i + 6000, 3), (i + 6000) * 7 FROM {NUMBERS} WHERE i <= 6000")


def changes(o, t):
    o.emit("# A committed DELETE clears its rows' bits at commit.\n")
    o.stmt("BEGIN")
    o.stmt(f"DELETE FROM {t} WHERE id <= 1200")
    o.stmt("COMMIT")
    o.counts(t)
    o.emit("# A rolled-back DELETE keeps every entry; a rolled-back INSERT leaves\n"
           "# its bits, which name no row.\n")
    o.stmt("BEGIN")
    o.stmt(f"DELETE FROM {t} WHERE g = 1")
    o.query(f"SELECT COUNT(*) FROM {t} WHERE g = 1 AND h = 2")
    o.stmt("ROLLBACK")
    o.stmt("BEGIN")
    o.stmt(f"INSERT INTO {t} SELECT i + 20000, 1, 2, 0 FROM {NUMBERS} WHERE i <= 300")
    o.query(f"SELECT COUNT(*) FROM {t} WHERE g = 1 AND h = 2")
    o.stmt("ROLLBACK")
    o.counts(t)


# ---- bitmap.test ----------------------------------------------------------
o = Out()
o.emit("""# Bitmap indexes (INDEXTYPE IS BITMAP): the refusals, an index built over
# rows already there and one kept while rows arrive, committed and
# rolled-back changes, updates of indexed columns, NULL keys, TRUNCATE and
# DROP INDEX. Written by gen/bitmap_gen.py from SQLite's answers to the same
# statements.
""")
o.stmt("CREATE TABLE bm_d (n INT)")
o.stmt("INSERT INTO bm_d VALUES " + ", ".join(f"({i})" for i in range(10)))
load(o, "t")
o.emit("# ---- refusals ----\n")
o.error("不能基于非B树索引创建主键或唯一值约束", "CREATE UNIQUE INDEX t_u ON t (g) INDEXTYPE IS BITMAP")
o.error("仅允许在线创建B树索引", "CREATE INDEX t_o ON t (g) INDEXTYPE IS BITMAP ONLINE")
o.error("字段X不存在", "CREATE INDEX t_x ON t (x) INDEXTYPE IS BITMAP")
o.ddl("CREATE TABLE bm_io (k INT PRIMARY KEY, g INT) ORGANIZATION INDEX")
o.error("唯索引表或簇集表上不能创建其它索引", "CREATE INDEX bm_io_g ON bm_io (g) INDEXTYPE IS BITMAP")
o.ddl("DROP TABLE bm_io")
o.fixed("I", "SELECT COUNT(*) FROM SYS_INDEXES WHERE INDEX_NAME IN ('T_U', 'T_O', 'T_X')", ["0"])
o.emit("# ---- the indexes ----\n"
       "# g's index is built over the 6,000 rows there; h's comes before the\n"
       "# second 6,000 rows.\n")
o.ddl("CREATE INDEX t_g ON t (g) INDEXTYPE IS BITMAP")
o.ddl("CREATE INDEX t_h ON t (h) INDEXTYPE IS BITMAP")
o.fixed("TI", "SELECT INDEX_NAME, INDEX_TYPE FROM SYS_INDEXES WHERE INDEX_NAME IN ('T_G', 'T_H') ORDER BY INDEX_NAME",
        ["T_G 3", "T_H 3"])
load_rest(o, "t")
o.counts()
changes(o, "t")
o.emit("# Updates move rows between keys.\n")
o.stmt("UPDATE t SET g = 0 WHERE id BETWEEN 5001 AND 5400 AND g = 1")
o.stmt("UPDATE t SET h = 2, v = v + 1 WHERE id BETWEEN 9001 AND 9100")
o.counts()
o.emit("# NULL keys: a NULL first key column has no entry.\n")
o.stmt("INSERT INTO t VALUES (30001, NULL, 2, 1), (30002, 1, NULL, 2), (30003, NULL, NULL, 3)")
o.counts()
o.query("SELECT COUNT(*) FROM t WHERE g IS NULL OR h IS NULL")
o.emit("# TRUNCATE empties the lets; the index takes new rows afterwards.\n")
o.stmt("CREATE TABLE t2 (id INT PRIMARY KEY, g INT, h INT, v INT)")
o.ddl("CREATE INDEX t2_g ON t2 (g) INDEXTYPE IS BITMAP")
o.stmt(f"INSERT INTO t2 SELECT i, MOD(i, 4), MOD(i, 3), i FROM {NUMBERS} WHERE i <= 2000")
o.counts("t2")
o.stmt("TRUNCATE TABLE t2", run=False)
o.db.execute("DELETE FROM t2")
o.counts("t2")
o.stmt(f"INSERT INTO t2 SELECT i, MOD(i, 4), MOD(i, 3), i FROM {NUMBERS} WHERE i <= 500")
o.counts("t2")
o.emit("# DROP INDEX leaves the rows.\n")
o.ddl("DROP INDEX t.t_h")
o.fixed("I", "SELECT COUNT(*) FROM SYS_INDEXES WHERE INDEX_NAME = 'T_H'", ["0"])
o.counts()
o.stmt("DROP TABLE t2")
o.stmt("DROP TABLE t")
o.stmt("DROP TABLE bm_d")
o.write("../bitmap/bitmap.test")

# ---- the restart pair ------------------------------------------------------
first = Out()
first.emit("""# Bitmap indexes over 12,000 rows, a committed DELETE, a rolled-back
# DELETE and INSERT; bitmap_restart.2.test checks the counts after a clean
# stop and after SIGKILL. Written by gen/bitmap_gen.py from SQLite's answers
# to the same statements.
""")
first.ddl("SET STRICT_COMMIT ON")
first.stmt("CREATE TABLE bm_d (n INT)")
first.stmt("INSERT INTO bm_d VALUES " + ", ".join(f"({i})" for i in range(10)))
load(first, "bm_t")
first.ddl("CREATE INDEX bm_t_g ON bm_t (g) INDEXTYPE IS BITMAP")
first.ddl("CREATE INDEX bm_t_h ON bm_t (h) INDEXTYPE IS BITMAP")
load_rest(first, "bm_t")
first.counts("bm_t")
changes(first, "bm_t")
first.write("../bitmap/bitmap_restart.1.test")

second = Out()
second.db = first.db
second.emit("""# After a clean stop and after SIGKILL: the counts of
# bitmap_restart.1.test, then the indexes take new rows and deletions.
# Written by gen/bitmap_gen.py from SQLite's answers to the same statements.
""")
second.fixed("TI", "SELECT INDEX_NAME, INDEX_TYPE FROM SYS_INDEXES WHERE INDEX_NAME IN ('BM_T_G', 'BM_T_H') ORDER BY INDEX_NAME",
             ["BM_T_G 3", "BM_T_H 3"])
second.counts("bm_t")
second.stmt("INSERT INTO bm_t VALUES (40001, 1, 2, 5), (40002, 3, 0, 6)")
second.stmt("DELETE FROM bm_t WHERE id BETWEEN 2000 AND 2099")
second.counts("bm_t")
second.stmt("DROP TABLE bm_t")
second.stmt("DROP TABLE bm_d")
second.write("../bitmap/bitmap_restart.2.test")
