#!/usr/bin/env python3
"""Writes range.test: B-tree range scans of a table whose rows were inserted
in another order than their keys, so that the positions a range collects
must be sorted before the rows are read (lists within one page of
positions and over several), also after deletes and more inserts. Each
range is checked for its count, distinct keys, smallest, largest and sum,
computed here in Python over the same rows, never taken from the server.
Run: python3 range_gen.py > range.test"""

D = 4      # districts: the first key column
N = 1500   # second key values per district
MUL = 7    # row l of a batch has key MUL * (l div D) mod N + 1: the keys come in scrambled


def series(n):
    """The numbers 0 to n - 1 as column l (one CONNECT BY stays below 1024 levels)."""
    return ("(SELECT (a.l - 1) * 100 + b.l - 1 AS l FROM (SELECT LEVEL l FROM DUAL CONNECT BY LEVEL <= %d) a, "
            "(SELECT LEVEL l FROM DUAL CONNECT BY LEVEL <= 100) b) s WHERE l < %d" % ((n + 99) // 100, n))


out = []
w = out.append
for line in __doc__.split("\n"):
    w(("# " + line.replace('Writes range.test: ', '')).rstrip())
w("")
w("statement ok")
w("CREATE TABLE ro (d INT, o INT, pad VARCHAR(60), PRIMARY KEY (d, o))")
w("")


def insert(base):
    """One batch: N keys per district from base + 1 on, in scrambled order."""
    w("statement ok")
    w("INSERT INTO ro SELECT MOD(l, %d) + 1, %d + MOD(%d * FLOOR(l / %d), %d) + 1, RPAD('p', 50, 'x') FROM %s "
      "ORDER BY l" % (D, base, MUL, D, N, series(D * N)))
    w("")
    return {(l % D + 1, base + MUL * (l // D) % N + 1) for l in range(D * N)}


def checks(rows):
    ranges = [(d, None, None) for d in range(1, D + 1)] + [(2, 600, 1100), (3, 1200, 2400)]
    for d, lo, hi in ranges:
        keys = sorted(o for dd, o in rows if dd == d and (lo is None or lo <= o <= hi))
        cond = "d = %d" % d + ("" if lo is None else " AND o BETWEEN %d AND %d" % (lo, hi))
        w("query IIIII")
        w("SELECT COUNT(*), COUNT(DISTINCT o), MIN(o), MAX(o), SUM(o) FROM ro WHERE %s" % cond)
        w("----")
        w("%d %d %d %d %d" % (len(keys), len(set(keys)), keys[0], keys[-1], sum(keys)))
        w("")


rows = insert(0)
checks(rows)
# The smaller keys of every district go and a second batch comes after the
# first one's keys.
w("statement ok")
w("DELETE FROM ro WHERE o <= %d" % (N // 2))
w("")
rows = {(d, o) for d, o in rows if o > N // 2}
rows |= insert(N)
checks(rows)
print("\n".join(out).rstrip("\n"))
