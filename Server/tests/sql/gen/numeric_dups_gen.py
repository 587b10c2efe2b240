#!/usr/bin/env python3
"""Writes ../numeric_dups/numeric_dups.test: duplicate removal over NUMERIC
values that compare equal at different scales (1.0, 1.00, 1.000 and 1;
-0.0, 0 and 0.00; 30-digit values at scales 0 to 3) beside NULLs, by
DISTINCT (by hash, and by the sort of DISTINCT with ORDER BY), UNION,
INTERSECT and EXCEPT and their ALL forms, COUNT(DISTINCT) and GROUP BY,
serially and with PARALLEL 4, over literals and CASE of literals, over
table values each rounded to its own scale (ROUND(v, sc): one column of
several scales) and, for the spilled table, over 400,000 distinct values
per side, more than one serial hash table's memory holds. The answers come from Python's
decimal module, whose values compare as the SQL values do.

Run from this directory: python3 numeric_dups_gen.py
"""
import os
from collections import Counter
from decimal import Decimal

HERE = os.path.dirname(os.path.abspath(__file__))
TARGET = os.path.join(HERE, "..", "numeric_dups", "numeric_dups.test")

B = "123456789012345678901234567890"
# (side, value as SQL text or None for NULL).
LEFT = ["1.0", "1.00", "1.000", "-0.0", "0", None, None, B, B + ".00",
        "-" + B + ".5", "-" + B + ".500", "2.5", "1.0"]
RIGHT = ["1", "0.00", None, B + ".000", "7", "-" + B + ".50", "2.50", "2.50", "-0"]


def dec(t):
    return None if t is None else Decimal(t)


L = [dec(t) for t in LEFT]
R = [dec(t) for t in RIGHT]


def counts(rows):
    return Counter(rows)  # Decimal keys: equal values, one key


def setop(op, all_, a, b):
    ca, cb = counts(a), counts(b)
    if op == "UNION":
        return len(a) + len(b) if all_ else len(ca.keys() | cb.keys())
    if op == "INTERSECT":
        return sum(min(n, cb[k]) for k, n in ca.items()) if all_ else len(ca.keys() & cb.keys())
    return sum(max(n - cb[k], 0) for k, n in ca.items()) if all_ else len(ca.keys() - cb.keys())


def side_rows(side):
    """The values of one side, each rounded to its own scale (ROUND with the
    scale of the row), so that one result column holds several scales."""
    return "SELECT ROUND(v, sc) n FROM nd WHERE side = %d" % side


SIDE = {"L": "SELECT n FROM (%s) l" % side_rows(1), "R": "SELECT n FROM (%s) r" % side_rows(2)}
BOTH = "(%s UNION ALL %s)" % (side_rows(1), side_rows(2))
ROWS = {"L": L, "R": R}

N = 400000  # distinct values per side of the spilled tables
# A constant column that makes each held row long enough for 400,000 of
# them to pass the hash memory (max_hash_mem) of a serial operator.
PAD = "p" * 100


def cases():
    out = []
    out.append(("Literals: a UNION of 1.0 and 1.00 is one row, and so is DISTINCT over\n"
                "their UNION ALL or over a CASE of such literals.",
                "SELECT COUNT(*) FROM (SELECT 1.0 FROM dual UNION SELECT 1.00 FROM dual) s", 1))
    out.append((None, "SELECT COUNT(*) FROM (SELECT DISTINCT x FROM (SELECT 1.0 x FROM dual UNION ALL "
                      "SELECT 1.00 FROM dual) u) s", 1))
    out.append((None, "SELECT COUNT(*) FROM (SELECT DISTINCT CASE WHEN side = 1 THEN 1.0 WHEN sc = 0 THEN 1 "
                      "ELSE 1.000 END FROM nd) s", 1))
    out.append((None, "SELECT COUNT(*) FROM (SELECT 0.0 FROM dual UNION SELECT -0.00 FROM dual "
                      "UNION SELECT 0 FROM dual) s", 1))
    for par in ("", " PARALLEL 4"):
        note = " (PARALLEL 4)" if par else ""
        d = len(counts(L))
        out.append(("DISTINCT by hash and by its sort, GROUP BY and COUNT(DISTINCT)" + note + ":\n"
                    "the values equal at other scales are one key, the NULLs another.",
                    "SELECT COUNT(*) FROM (SELECT DISTINCT n FROM (%s) l) s%s" % (side_rows(1), par), d))
        out.append((None, "SELECT COUNT(*) FROM (SELECT DISTINCT n FROM (%s) l ORDER BY n) s%s" % (side_rows(1), par), d))
        out.append((None, "SELECT COUNT(*) FROM (SELECT n FROM (%s) l GROUP BY n) s%s" % (side_rows(1), par), d))
        out.append((None, "SELECT COUNT(DISTINCT n) FROM (%s) l%s" % (side_rows(1), par),
                    len([k for k in counts(L) if k is not None])))
        out.append((None, "SELECT COUNT(*) FROM (SELECT DISTINCT n FROM %s b) s%s" % (BOTH, par), len(counts(L + R))))
        out.append((None, "SELECT COUNT(*) FROM (SELECT DISTINCT n FROM %s b ORDER BY n DESC) s%s" % (BOTH, par),
                    len(counts(L + R))))
        first = True
        for op in ("UNION", "INTERSECT", "EXCEPT"):
            for all_ in (False, True):
                for a, b in (("L", "R"), ("R", "L")):
                    word = op + (" ALL" if all_ else "")
                    sql = "SELECT COUNT(*) FROM (%s %s %s) s%s" % (SIDE[a], word, SIDE[b], par)
                    c = ("The set operations" + note + " take the values equal at other scales\n"
                         "as one row, in both inputs.") if first else None
                    first = False
                    out.append((c, sql, setop(op, all_, ROWS[a], ROWS[b])))
        # Two columns: the key is the pair.
        pairs = lambda rows: [(v, v is None) for v in rows]
        out.append((None, "SELECT COUNT(*) FROM (SELECT n, CASE WHEN n IS NULL THEN 1 ELSE 0 END FROM (%s) l UNION "
                          "SELECT n, CASE WHEN n IS NULL THEN 1 ELSE 0 END FROM (%s) r) s%s" % (side_rows(1), side_rows(2), par),
                    len(counts(pairs(L)).keys() | counts(pairs(R)).keys())))
    # The spilled tables: side 1 holds k / 10 at scale 1, side 2 the same
    # values at scale 3 and, for k > N - 1000, other values.
    left = N
    right_same = N - 1000
    for par in ("", " PARALLEL 4"):
        note = " (PARALLEL 4)" if par else ""
        sl = "SELECT ROUND(p, sc), '%s' FROM ns WHERE side = 1" % PAD
        sr = "SELECT ROUND(p, sc), '%s' FROM ns WHERE side = 2" % PAD
        out.append(("Inputs larger than the hash memory" + note + ": the partitions too take\n"
                    "the values at scale 1 and scale 3 as one row.",
                    "SELECT COUNT(*) FROM (%s UNION %s) s%s" % (sl, sr, par), left + 1000))
        out.append((None, "SELECT COUNT(*) FROM (%s INTERSECT %s) s%s" % (sl, sr, par), right_same))
        out.append((None, "SELECT COUNT(*) FROM (%s EXCEPT %s) s%s" % (sl, sr, par), left - right_same))
        out.append((None, "SELECT COUNT(*) FROM (%s INTERSECT ALL %s) s%s" % (sl, sr, par), right_same))
        out.append((None, "SELECT COUNT(*) FROM (%s EXCEPT ALL %s) s%s" % (sl, sr, par), left - right_same))
        out.append((None, "SELECT COUNT(*) FROM (SELECT DISTINCT n, '%s' FROM (SELECT ROUND(p, sc) n FROM ns) b) s%s" % (PAD, par), left + 1000))
    return out


def main():
    def scale(t):
        return 0 if t is None or "." not in t else len(t.split(".")[1])

    def row(side, t):
        return "(%d, %d, %s)" % (side, scale(t), "NULL" if t is None else t)

    text = ", ".join([row(1, t) for t in LEFT] + [row(2, t) for t in RIGHT])
    gen = ("FROM (SELECT (b.l - 1) * 1000 + a.l k FROM (SELECT LEVEL l FROM DUAL CONNECT BY LEVEL <= 1000) a, "
           "(SELECT LEVEL l FROM DUAL CONNECT BY LEVEL <= %d) b) g" % (N // 1000))
    out = ["# Duplicate removal over NUMERIC values equal at different scales.",
           "# Written by gen/numeric_dups_gen.py from Python's decimal; do not edit",
           "# by hand.",
           "", "statement ok",
           "CREATE TABLE nd (side INT, sc INT, v NUMERIC(38,3))",
           "", "statement ok", "INSERT INTO nd VALUES " + text,
           # Side 1: k / 10 at scale 1 for k = 1 .. N; side 2: the same
           # values at scale 3 for k <= N - 1000, then k / 10 + 0.001.
           "", "statement ok", "CREATE TABLE ns (side INT, sc INT, p NUMERIC(14,3))",
           "", "statement ok",
           "INSERT INTO ns SELECT 1, 1, CAST(k AS NUMERIC(12,1)) / 10 " + gen,
           "", "statement ok",
           "INSERT INTO ns SELECT 2, 3, CASE WHEN k <= %d THEN CAST(k AS NUMERIC(12,1)) / 10 "
           "ELSE CAST(k AS NUMERIC(12,1)) / 10 + 0.001 END " % (N - 1000) + gen]
    for comment, sql, expect in cases():
        if comment:
            out.append("")
            out += ["# " + line for line in comment.split("\n")]
        out += ["", "query I nosort", sql, "----", str(expect)]
    out += ["", "statement ok", "DROP TABLE nd", "", "statement ok", "DROP TABLE ns"]
    with open(TARGET, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
