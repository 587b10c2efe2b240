#!/usr/bin/env python3
"""Writes ../query/windows.test and ../query/window_keys.test: window
functions (ROW_NUMBER, RANK, DENSE_RANK, NTILE, LEAD, LAG, FIRST_VALUE,
LAST_VALUE and aggregates with OVER) over partitions, ROWS and RANGE
frames, a grouped query and an empty table, and the errors of window
clauses; over keys of several integer widths and a text key with ties,
NULLs and extremes. The rows come from SQLite, which
computes window functions, over the same tables.

Where the two engines differ the SQLite form is written beside ours:
  - NULL order: here NULL sorts as the largest value (last ascending, first
    descending); the SQLite form names NULLS LAST / NULLS FIRST.
  - Rows that tie on every ORDER BY key keep their input order here; the
    SQLite form adds the rowid as a last key where a function sees the order
    of peers (ROW_NUMBER, LEAD, LAG, ROWS frames), never where it sees peers
    as one (RANK, DENSE_RANK, RANGE frames, the running aggregate).
  - FIRST_VALUE and LAST_VALUE with ORDER BY and no frame end at the current
    row itself, not at its last peer: the SQLite form spells that frame out
    as ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW.
Error cases are written by hand (the message texts are this server's).

Run from this directory: python3 windows_gen.py
"""
import os
import sqlite3
import textwrap

HERE = os.path.dirname(os.path.abspath(__file__))

W_ROWS = [(1, 1, 10), (1, 2, 20), (1, 2, 30), (1, 3, 40), (1, None, 50), (2, 5, None), (None, 7, 70), (None, 7, 80)]
R_ROWS = [(1, 1), (2, 1), (2, 1), (3, 1), (5, 1), (None, 1), (None, 1)]
N_ROWS = [(1,), (2,), (3,)]


def values(rows):
    return ", ".join("(" + ", ".join("NULL" if v is None else repr(v) for v in r) + ")" for r in rows)


def text(v):
    return "NULL" if v is None else str(v)


class Writer:
    def __init__(self, name, header):
        self.name = name
        self.out = ["# " + line for line in header]
        self.db = sqlite3.connect(":memory:")

    def comment(self, c):
        self.out.append("")
        self.out.extend("# " + line for line in textwrap.wrap(c, 72))

    def statement(self, sql):
        self.db.execute(sql)
        self.out += ["", "statement ok", sql]

    def table(self, ddl, rows):
        self.statement(ddl)
        if rows:
            self.statement(f"INSERT INTO {ddl.split()[2]} VALUES {values(rows)}")

    def query(self, types, sql, ref=None):
        """Our sql; ref is SQLite's form where the two differ. Rows are
        compared sorted (rowsort)."""
        rows = self.db.execute(ref or sql).fetchall()
        lines = sorted(" ".join(text(v) for v in r) for r in rows)
        self.out += ["", f"query {types} rowsort", sql, "----"] + lines

    def error(self, sql, message):
        self.out += ["", f"statement error {message}", sql]

    def write(self):
        with open(os.path.join(HERE, "..", "query", self.name), "w", encoding="utf-8") as f:
            f.write("\n".join(self.out) + "\n")


OVER = "PARTITION BY p ORDER BY k"
OVER_LITE = "PARTITION BY p ORDER BY k NULLS LAST"
OVER_LITE_SEQ = "PARTITION BY p ORDER BY k NULLS LAST, rowid"


def main():
    w = Writer("windows.test", [
        "Window functions over partitions and frames, a grouped query and an",
        "empty table, and the errors of window clauses. Expected rows come from",
        "SQLite through gen/windows_gen.py, which writes this file; see there",
        "for where the two engines differ.",
    ])
    w.table("CREATE TABLE win_w (p INTEGER, k INTEGER, x INTEGER)", W_ROWS)
    w.table("CREATE TABLE win_r (k INTEGER, x INTEGER)", R_ROWS)
    w.table("CREATE TABLE win_n (k INTEGER)", N_ROWS)
    w.table("CREATE TABLE win_e (p INTEGER, k INTEGER, x INTEGER)", [])

    w.comment("Ranking over partitions 1 | 2 | NULL (NULL keys last): ROW_NUMBER "
              "counts peers apart in input order, RANK leaves gaps after peers, "
              "DENSE_RANK does not.")
    w.query("IIII", f"SELECT p, k, x, ROW_NUMBER() OVER ({OVER}) FROM win_w",
            f"SELECT p, k, x, ROW_NUMBER() OVER ({OVER_LITE_SEQ}) FROM win_w")
    for f in ("RANK", "DENSE_RANK"):
        w.query("IIII", f"SELECT p, k, x, {f}() OVER ({OVER}) FROM win_w",
                f"SELECT p, k, x, {f}() OVER ({OVER_LITE}) FROM win_w")
    w.comment("ROW_NUMBER without ORDER BY numbers each partition.")
    w.query("II", "SELECT p, ROW_NUMBER() OVER (PARTITION BY p) FROM win_w WHERE p = 1")

    w.comment("Aggregates with ORDER BY and no frame run from the partition start "
              "to the current row's last peer; without ORDER BY they cover the "
              "partition.")
    for f in ("SUM(x)", "COUNT(x)", "COUNT(*)", "MIN(x)", "MAX(x)"):
        w.query("IIII", f"SELECT p, k, x, {f} OVER ({OVER}) FROM win_w",
                f"SELECT p, k, x, {f} OVER ({OVER_LITE}) FROM win_w")
    w.query("IIII", "SELECT p, k, x, SUM(x) OVER (PARTITION BY p) FROM win_w")
    w.query("III", "SELECT k, x, SUM(x) OVER () FROM win_w")
    w.query("II", "SELECT k, COUNT(*) OVER () FROM win_w WHERE k = 1")

    w.comment("FIRST_VALUE and LAST_VALUE with ORDER BY and no frame end at the "
              "current row itself (no stretch over its peers).")
    for f in ("FIRST_VALUE", "LAST_VALUE"):
        w.query("IIII", f"SELECT p, k, x, {f}(x) OVER ({OVER}) FROM win_w",
                f"SELECT p, k, x, {f}(x) OVER ({OVER_LITE_SEQ} "
                "ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW) FROM win_w")

    w.comment("ROWS frames: around the row, wholly after it (empty at the "
              "partition end), from the start, to the end.")
    for f, frame in (("SUM(x)", "ROWS BETWEEN 1 PRECEDING AND 1 FOLLOWING"),
                     ("FIRST_VALUE(x)", "ROWS BETWEEN 2 FOLLOWING AND 3 FOLLOWING"),
                     ("LAST_VALUE(x)", "ROWS BETWEEN 2 FOLLOWING AND 3 FOLLOWING"),
                     ("COUNT(*)", "ROWS BETWEEN 2 FOLLOWING AND 3 FOLLOWING"),
                     ("SUM(x)", "ROWS UNBOUNDED PRECEDING"),
                     ("SUM(x)", "ROWS 1 PRECEDING"),
                     ("SUM(x)", "ROWS BETWEEN CURRENT ROW AND UNBOUNDED FOLLOWING"),
                     ("SUM(x)", "ROWS BETWEEN 3 PRECEDING AND 1 PRECEDING"),
                     ("LAST_VALUE(x)", "ROWS BETWEEN CURRENT ROW AND UNBOUNDED FOLLOWING")):
        w.query("IIII", f"SELECT p, k, x, {f} OVER ({OVER} {frame}) FROM win_w",
                f"SELECT p, k, x, {f} OVER ({OVER_LITE_SEQ} {frame}) FROM win_w")

    w.comment("ROWS frame ends beyond 32 bits of positions: the end stops at the "
              "partition end; a start that far after the row leaves it empty.")
    w.query("IIII", f"SELECT p, k, x, SUM(x) OVER ({OVER} ROWS BETWEEN CURRENT ROW AND 2147483646 FOLLOWING) "
            "FROM win_w",
            f"SELECT p, k, x, SUM(x) OVER ({OVER_LITE_SEQ} ROWS BETWEEN CURRENT ROW AND 2147483646 FOLLOWING) "
            "FROM win_w")
    w.query("IIII", f"SELECT p, k, x, COUNT(x) OVER ({OVER} ROWS BETWEEN 2147483647 FOLLOWING AND "
            "UNBOUNDED FOLLOWING) FROM win_w",
            f"SELECT p, k, x, COUNT(x) OVER ({OVER_LITE_SEQ} ROWS BETWEEN 2147483647 FOLLOWING AND "
            "UNBOUNDED FOLLOWING) FROM win_w")

    w.comment("LEAD and LAG: offsets, constant and column defaults, and an offset "
              "beyond every partition, which gives the default on every row.")
    for f in ("LEAD(x)", "LEAD(x, 2, 0)", "LAG(x)", "LAG(x, 1, x)", "LAG(x, 3, -1)",
              "LEAD(x, 2147483647, 7)", "LAG(x, 2147483647)"):
        w.query("IIII", f"SELECT p, k, x, {f} OVER ({OVER}) FROM win_w",
                f"SELECT p, k, x, {f} OVER ({OVER_LITE_SEQ}) FROM win_w")

    w.comment("RANGE frames over 1, 2, 2, 3, 5, NULL, NULL: offsets around the "
              "key in either direction (NULL keys frame the NULL rows), peers "
              "only, and the running frame with NULLs first.")
    for order, lite in (("k", "k NULLS LAST"), ("k DESC", "k DESC NULLS FIRST")):
        for frame in ("RANGE BETWEEN 1 PRECEDING AND 1 FOLLOWING", "RANGE BETWEEN CURRENT ROW AND CURRENT ROW",
                      "RANGE BETWEEN 1 FOLLOWING AND 2 FOLLOWING", "RANGE 2 PRECEDING",
                      "RANGE BETWEEN UNBOUNDED PRECEDING AND 1 PRECEDING",
                      "RANGE BETWEEN CURRENT ROW AND UNBOUNDED FOLLOWING"):
            w.query("II", f"SELECT k, SUM(x) OVER (ORDER BY {order} {frame}) FROM win_r",
                    f"SELECT k, SUM(x) OVER (ORDER BY {lite} {frame}) FROM win_r")
    w.query("II", "SELECT k, SUM(x) OVER (ORDER BY k NULLS FIRST RANGE UNBOUNDED PRECEDING) FROM win_r")
    w.query("II", "SELECT k, COUNT(*) OVER (ORDER BY k NULLS FIRST) FROM win_r")
    w.comment("A RANGE offset of another type than the key (NUMERIC over INTEGER), "
              "and over a computed key the key's value itself moves (k * 2 "
              "within 2 of the row's k * 2).")
    w.query("II", "SELECT k, SUM(x) OVER (ORDER BY k RANGE BETWEEN 1.5 PRECEDING AND CURRENT ROW) FROM win_r",
            "SELECT k, SUM(x) OVER (ORDER BY k NULLS LAST RANGE BETWEEN 1.5 PRECEDING AND CURRENT ROW) FROM win_r")
    w.query("II", "SELECT k, SUM(x) OVER (ORDER BY k * 2 RANGE BETWEEN 2 PRECEDING AND CURRENT ROW) FROM win_r",
            "SELECT k, SUM(x) OVER (ORDER BY k * 2 NULLS LAST RANGE BETWEEN 2 PRECEDING AND CURRENT ROW) "
            "FROM win_r")

    w.comment("NTILE: 3 buckets over 7 rows, 5 buckets over 3 rows.")
    w.query("II", "SELECT k, NTILE(3) OVER (ORDER BY k) FROM win_r",
            "SELECT k, NTILE(3) OVER (ORDER BY k NULLS LAST) FROM win_r")
    w.query("II", "SELECT k, NTILE(5) OVER (ORDER BY k) FROM win_n")
    w.query("II", "SELECT k, NTILE(4.0E0) OVER (ORDER BY k) FROM win_n",
            "SELECT k, NTILE(4) OVER (ORDER BY k) FROM win_n")

    w.comment("Several windows in one query, an expression over window values and "
              "columns, and a window function in ORDER BY.")
    w.query("IIIII", f"SELECT p, k, x, RANK() OVER ({OVER}), SUM(x) OVER (ORDER BY x) FROM win_w",
            f"SELECT p, k, x, RANK() OVER ({OVER_LITE}), SUM(x) OVER (ORDER BY x NULLS LAST) FROM win_w")
    w.query("III", f"SELECT k, x, x - SUM(x) OVER ({OVER}) + ROW_NUMBER() OVER ({OVER}) FROM win_w WHERE p = 1",
            f"SELECT k, x, x - SUM(x) OVER ({OVER_LITE}) + ROW_NUMBER() OVER ({OVER_LITE_SEQ}) FROM win_w "
            "WHERE p = 1")
    w.out += ["", "query II", "SELECT k, x FROM win_w WHERE p = 1 ORDER BY ROW_NUMBER() OVER (ORDER BY x DESC)",
              "----"] + [f"{text(k)} {x}" for k, x in sorted(((r[1], r[2]) for r in W_ROWS if r[0] == 1),
                                                               key=lambda t: -t[1])]
    w.comment("A window over a grouped query orders by an aggregate; the NULL sum "
              "sorts first when descending.")
    w.query("III", "SELECT p, SUM(x), RANK() OVER (ORDER BY SUM(x) DESC) FROM win_w GROUP BY p",
            "SELECT p, SUM(x), RANK() OVER (ORDER BY SUM(x) DESC NULLS FIRST) FROM win_w GROUP BY p")
    w.query("II", "SELECT p, SUM(SUM(x)) OVER () FROM win_w GROUP BY p")
    w.comment("A window in a FROM sub-query, filtered outside it.")
    w.query("III", f"SELECT p, k, rn FROM (SELECT p, k, ROW_NUMBER() OVER ({OVER}) rn FROM win_w) s WHERE rn = 1",
            f"SELECT p, k, rn FROM (SELECT p, k, ROW_NUMBER() OVER ({OVER_LITE_SEQ}) rn FROM win_w) s WHERE rn = 1")

    w.comment("A correlated sub-query with a window computes it afresh for every "
              "outer row.")
    w.query("II", "SELECT o.k, (SELECT COUNT(*) OVER () FROM win_w i WHERE i.p = o.k LIMIT 1) FROM win_n o")
    w.query("II", "SELECT o.k, (SELECT COUNT(*) OVER () FROM win_w i WHERE i.p = o.k AND (i.k = 1 OR i.k = 5)) "
            "FROM win_n o")
    w.query("I", "SELECT o.k FROM win_n o WHERE 1 IN (SELECT ROW_NUMBER() OVER (ORDER BY x) FROM win_w i "
            "WHERE i.p = o.k)")
    w.query("III", "SELECT p, k, x FROM win_w WHERE k = (SELECT COUNT(*) OVER () FROM win_r WHERE win_r.k = win_w.k "
            "AND win_r.k > 1 LIMIT 1)")

    w.comment("EXPLAIN shows the window operator over its input.")
    w.out += ["", "query T", "EXPLAIN SELECT k, ROW_NUMBER() OVER (ORDER BY k) FROM win_n", "----",
              "1   Window  @@2     SeqScan[(1 1) cost=3,result_num=3](table=WIN_N)"]

    w.comment("An empty table gives no row.")
    w.query("II", f"SELECT p, ROW_NUMBER() OVER ({OVER}) FROM win_e")
    w.query("II", f"SELECT p, SUM(x) OVER ({OVER}) FROM win_e")

    w.comment("Errors. A malformed call or argument, RANK, DENSE_RANK and NTILE "
              "without ORDER BY, and a window function outside the select list "
              "and ORDER BY of its level: 309.")
    for sql in ("SELECT RANK() OVER (PARTITION BY p) FROM win_w",
                "SELECT DENSE_RANK() OVER () FROM win_w",
                "SELECT NTILE(2) OVER (PARTITION BY p) FROM win_w",
                "SELECT NTILE(0) OVER (ORDER BY k) FROM win_w",
                "SELECT NTILE(k) OVER (ORDER BY k) FROM win_w",
                "SELECT RANK(k) OVER (ORDER BY k) FROM win_w",
                "SELECT LEAD(x, 0) OVER (ORDER BY k) FROM win_w",
                "SELECT LEAD(x, k) OVER (ORDER BY k) FROM win_w",
                "SELECT NOSUCHFUNC(x) OVER (ORDER BY k) FROM win_w",
                "SELECT p FROM win_w WHERE ROW_NUMBER() OVER (ORDER BY k) = 1",
                "SELECT p FROM win_w GROUP BY p HAVING RANK() OVER (ORDER BY p) = 1",
                "SELECT SUM(ROW_NUMBER() OVER (ORDER BY k)) FROM win_w",
                "SELECT SUM(RANK() OVER (ORDER BY k)) OVER () FROM win_w",
                "SELECT RANK() OVER (ORDER BY p) FROM win_w GROUP BY 1",
                "UPDATE win_w SET x = ROW_NUMBER() OVER (ORDER BY k)"):
        w.error(sql, "表达式")
    w.comment("Frame offsets: negative (1248), NULL (1249), fractional or end "
              "UNBOUNDED PRECEDING (1232).")
    w.error(f"SELECT SUM(x) OVER ({OVER} ROWS -1 PRECEDING) FROM win_w", "窗口偏移量不能为负数")
    w.error(f"SELECT SUM(x) OVER ({OVER} ROWS BETWEEN CURRENT ROW AND -2 FOLLOWING) FROM win_w",
            "窗口偏移量不能为负数")
    w.error(f"SELECT SUM(x) OVER ({OVER} ROWS NULL PRECEDING) FROM win_w", "窗口偏移量不能为NULL")
    w.error(f"SELECT SUM(x) OVER ({OVER} ROWS 1.5 PRECEDING) FROM win_w", "窗口子句中包含无效的统计范围")
    w.error(f"SELECT SUM(x) OVER ({OVER} ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED PRECEDING) FROM win_w",
            "窗口子句中包含无效的统计范围")
    w.error("SELECT SUM(x) OVER (ORDER BY k RANGE -1 PRECEDING) FROM win_w", "窗口子句中包含无效的统计范围")
    w.comment("The same ORDER BY key twice (132); a RANGE offset with two keys "
              "(1247), while UNBOUNDED PRECEDING with two keys is accepted.")
    w.error("SELECT SUM(x) OVER (ORDER BY k, k) FROM win_w", '排序表达式"K"重复')
    w.error("SELECT SUM(x) OVER (ORDER BY p, k RANGE 1 PRECEDING) FROM win_w", "带偏移量的RANGE窗口必须有且仅有一个排序表达式")
    w.query("III", "SELECT k, x, SUM(x) OVER (ORDER BY p, k RANGE UNBOUNDED PRECEDING) FROM win_w WHERE p = 1",
            "SELECT k, x, SUM(x) OVER (ORDER BY p, k NULLS LAST RANGE UNBOUNDED PRECEDING) FROM win_w WHERE p = 1")
    w.write()


def key_rows():
    """Rows of win_keys: a partition column p (0 to 4, some NULL), a SMALLINT
    s (-3 to 3, some NULL), a BIGINT k (ties, NULLs and the type's extremes),
    a value x and a short text v, drawn by a fixed linear congruence."""
    big = 9223372036854775807
    ks = [big, -big - 1, big - 1, -big, 0, 1, -1, 40000, -40000, None]
    rows, seed = [], 7
    for i in range(150):
        seed = (seed * 1103515245 + 12345) % 2147483648
        r = seed >> 8
        p = None if r % 11 == 0 else r % 5
        s = None if r % 7 == 0 else (r // 5) % 7 - 3
        k = ks[(r // 35) % len(ks)] if r % 3 == 0 else (r // 3) % 50 - 25
        v = "abcd"[(r // 13) % 4] + "xy"[(r // 17) % 2]
        rows.append((i, p, s, k, (r // 101) % 100, v))
    return rows


def keys_main():
    w = Writer("window_keys.test", [
        "Window groups over integer keys of several widths (the packed key",
        "sort) and over a text key: ties in input order, NULLs first and last",
        "in both directions, the extremes of BIGINT, several keys, partitions",
        "and peer groups. Expected rows come from SQLite through",
        "gen/windows_gen.py, which writes this file.",
    ])
    w.table("CREATE TABLE win_keys (id INTEGER, p INTEGER, s SMALLINT, k BIGINT, x INTEGER, v VARCHAR(4))",
            key_rows())
    w.comment("ROW_NUMBER numbers rows of equal keys in input order (the SQLite "
              "form adds the rowid); descending keys put NULL first unless told "
              "otherwise.")
    for order, lite in (("k", "k NULLS LAST"), ("k DESC", "k DESC NULLS FIRST"),
                        ("k NULLS FIRST", "k NULLS FIRST"), ("k DESC NULLS LAST", "k DESC NULLS LAST"),
                        ("s DESC, k", "s DESC NULLS FIRST, k NULLS LAST"),
                        ("s NULLS FIRST, k DESC NULLS LAST", "s NULLS FIRST, k DESC NULLS LAST")):
        w.query("II", f"SELECT id, ROW_NUMBER() OVER (PARTITION BY p ORDER BY {order}) FROM win_keys",
                f"SELECT id, ROW_NUMBER() OVER (PARTITION BY p ORDER BY {lite}, rowid) FROM win_keys")
    w.query("II", "SELECT id, ROW_NUMBER() OVER (ORDER BY p, s, k) FROM win_keys",
            "SELECT id, ROW_NUMBER() OVER (ORDER BY p NULLS LAST, s NULLS LAST, k NULLS LAST, rowid) FROM win_keys")
    w.comment("Peers: RANK and DENSE_RANK, the running SUM to the last peer, and "
              "RANGE frames of the current row's peers, with NULL keys as one "
              "peer group.")
    for f, order, lite in (("RANK()", "s, k DESC", "s NULLS LAST, k DESC NULLS FIRST"),
                           ("DENSE_RANK()", "k NULLS FIRST", "k NULLS FIRST"),
                           ("SUM(x)", "s DESC", "s DESC NULLS FIRST"),
                           ("COUNT(*)", "k RANGE BETWEEN CURRENT ROW AND CURRENT ROW",
                            "k NULLS LAST RANGE BETWEEN CURRENT ROW AND CURRENT ROW"),
                           ("SUM(x)", "s NULLS FIRST RANGE BETWEEN CURRENT ROW AND UNBOUNDED FOLLOWING",
                            "s NULLS FIRST RANGE BETWEEN CURRENT ROW AND UNBOUNDED FOLLOWING")):
        w.query("II", f"SELECT id, {f} OVER (PARTITION BY p ORDER BY {order}) FROM win_keys",
                f"SELECT id, {f} OVER (PARTITION BY p ORDER BY {lite}) FROM win_keys")
    w.query("II", "SELECT id, RANK() OVER (PARTITION BY s, p ORDER BY k) FROM win_keys",
            "SELECT id, RANK() OVER (PARTITION BY s, p ORDER BY k NULLS LAST) FROM win_keys")
    w.query("II", "SELECT id, SUM(x) OVER (PARTITION BY p ORDER BY k RANGE BETWEEN 10 PRECEDING AND 5 FOLLOWING) "
            "FROM win_keys WHERE k BETWEEN -100000 AND 100000",
            "SELECT id, SUM(x) OVER (PARTITION BY p ORDER BY k RANGE BETWEEN 10 PRECEDING AND 5 FOLLOWING) "
            "FROM win_keys WHERE k BETWEEN -100000 AND 100000")
    w.comment("A text key is sorted by its compare: the same partitions and peers.")
    w.query("III", "SELECT id, RANK() OVER (PARTITION BY p ORDER BY v DESC), "
            "ROW_NUMBER() OVER (PARTITION BY v ORDER BY s) FROM win_keys",
            "SELECT id, RANK() OVER (PARTITION BY p ORDER BY v DESC), "
            "ROW_NUMBER() OVER (PARTITION BY v ORDER BY s NULLS LAST, rowid) FROM win_keys")
    w.comment("Two windows over integer keys in one query: each row gets both.")
    w.query("III", "SELECT id, DENSE_RANK() OVER (ORDER BY s DESC NULLS LAST), "
            "SUM(x) OVER (PARTITION BY s ORDER BY k) FROM win_keys",
            "SELECT id, DENSE_RANK() OVER (ORDER BY s DESC NULLS LAST), "
            "SUM(x) OVER (PARTITION BY s ORDER BY k NULLS LAST) FROM win_keys")
    w.write()


if __name__ == "__main__":
    main()
    keys_main()
