#!/usr/bin/env python3
"""Writes ../setop_spill/setop_spill.test: UNION, UNION ALL, INTERSECT,
EXCEPT, INTERSECT ALL and EXCEPT ALL over inputs whose distinct rows fill
more than one operator's row store (max_hash_mem, 32 MiB), so that the
table spills to partition files, and over small parts of the same tables
that stay in memory. Rows are equal when all their columns are: two NULLs
count as equal, and a DOUBLE -0 equals 0 and every NaN equals every other
NaN (the NaN read from text and the one that infinity minus infinity gives
have different bytes). The tables l and r, 400,000 rows each, are made in
the server from a CONNECT BY row source:
  l: k = id * 7919 mod 300000,          s NULL when id mod 997 = 5,
     x -0 for odd ids, 0 for even ones, NaN when k mod 1000 = 3
  r: k = id * 104729 mod 300000 + 150000, s NULL when id mod 991 = 5,
     x -0 when id mod 3 = 0, else 0, NaN when k mod 1000 = 3
  s = 'v' || 9-digit k || 80 'x' otherwise
so every key comes once or twice per table, half of each table's keys are
in the other, and the copies of a key differ only in the bytes of x. The
expected rows are computed here from the same formulas, with the usual
SQL rules (those PostgreSQL follows): INTERSECT ALL returns a row
min(m, n) times and EXCEPT ALL max(m - n, 0) times for m left and n right
copies.

Run from this directory: python3 setop_spill_gen.py > ../setop_spill/setop_spill.test
"""
from collections import Counter

N = 400000
KS = 300000
PAD = 'x' * 80
NAN = 'NaN'  # every NaN is one value here


def s_of(k):
    return 'v%09d%s' % (k, PAD)


def l_row(i):
    k = i * 7919 % KS
    x = NAN if k % 1000 == 3 else 0.0
    return (k, None if i % 997 == 5 else s_of(k), x)


def r_row(i):
    k = i * 104729 % KS + 150000
    x = NAN if k % 1000 == 3 else 0.0
    return (k, None if i % 991 == 5 else s_of(k), x)


from slt_rows import query, statement, text, w


def setop(op, a, b):
    ca, cb = Counter(a), Counter(b)
    if op == 'UNION':
        return list(set(ca) | set(cb))
    if op == 'UNION ALL':
        return list(a) + list(b)
    if op == 'INTERSECT':
        return [t for t in ca if t in cb]
    if op == 'EXCEPT':
        return [t for t in ca if t not in cb]
    if op == 'INTERSECT ALL':
        return [t for t, m in ca.items() for _ in range(min(m, cb[t]))]
    if op == 'EXCEPT ALL':
        return [t for t, m in ca.items() for _ in range(max(m - cb[t], 0))]
    raise ValueError(op)


def summary(rows):
    return [(len(rows), sum(k for k, _, _ in rows), sum(1 for _, s, _ in rows if s is not None),
             sum(1 for _, _, x in rows if x == NAN), sum(k % 7 for k, _, _ in rows))]


def source(table, rows):
    # The key column: id * factor mod 300000 (+ offset); ids as BIGINT so
    # that the products do not overflow.
    if table == 'l':
        k = 'MOD(id * 7919, %d)' % KS
        null = 'MOD(id, 997) = 5'
        neg = 'MOD(id, 2) = 1'
    else:
        k = 'MOD(id * 104729, %d) + 150000' % KS
        null = 'MOD(id, 991) = 5'
        neg = 'MOD(id, 3) = 0'
    return ("INSERT INTO %s SELECT id, k, CASE WHEN %s THEN NULL ELSE "
            "'v' || LPAD(TO_CHAR(k), 9, '0') || '%s' END, "
            "CASE WHEN MOD(k, 1000) = 3 THEN CASE WHEN %s THEN CAST('NaN' AS DOUBLE) "
            "ELSE CAST('Infinity' AS DOUBLE) - CAST('Infinity' AS DOUBLE) END "
            "WHEN %s THEN CAST('-0' AS DOUBLE) ELSE CAST(0 AS DOUBLE) END "
            "FROM (SELECT id, %s AS k FROM (SELECT CAST((a.l - 1) * 1000 + (b.l - 1) AS BIGINT) AS id FROM "
            "(SELECT LEVEL l FROM DUAL CONNECT BY LEVEL <= 1000) b, "
            "(SELECT LEVEL l FROM DUAL CONNECT BY LEVEL <= %d) a) q) q2"
            % (table, null, PAD, neg, neg, k, rows // 1000))


L = [l_row(i) for i in range(N)]
R = [r_row(i) for i in range(N)]

w('# Set operations past the row store (partition mode) and in memory;')
w('# written by gen/setop_spill_gen.py.')
w('')
for t in ('l', 'r'):
    statement('CREATE TABLE %s (id BIGINT, k BIGINT, s VARCHAR(100), x DOUBLE)' % t)
    statement(source(t, N))

query('IIII', 'SELECT COUNT(*), SUM(k), COUNT(s), COUNT(DISTINCT k) FROM l',
      [(N, sum(k for k, _, _ in L), sum(1 for _, s, _ in L if s is not None), len(set(k for k, _, _ in L)))])
query('IIII', 'SELECT COUNT(*), SUM(k), COUNT(s), COUNT(DISTINCT k) FROM r',
      [(N, sum(k for k, _, _ in R), sum(1 for _, s, _ in R if s is not None), len(set(k for k, _, _ in R)))])

OPS = ['UNION', 'UNION ALL', 'INTERSECT', 'EXCEPT', 'INTERSECT ALL', 'EXCEPT ALL']
SUMMARY = ("SELECT COUNT(*), SUM(k), COUNT(s), COUNT(CASE WHEN MOD(k, 1000) = 3 THEN 1 END), "
           "SUM(MOD(k, 7)) FROM (SELECT k, s, x FROM l%s %s SELECT k, s, x FROM r%s) q")

first = True
for op in OPS:
    query('IIIII', SUMMARY % ('', op, ''), summary(setop(op, L, R)),
          'Whole tables: the distinct rows outgrow the row store.\n'
          'Columns: rows, their key sum, rows with s, rows with the NaN, key sum mod 7.' if first else None)
    first = False

# The same in memory: the first 20,000 ids of each table.
SMALL = 20000
Ls, Rs = L[:SMALL], R[:SMALL]
first = True
for op in OPS:
    query('IIIII', SUMMARY % (' WHERE id < %d' % SMALL, op, ' WHERE id < %d' % SMALL), summary(setop(op, Ls, Rs)),
          'The first 20,000 ids of each table: the table stays in memory.' if first else None)
    first = False

# Single rows, NULL s among them: the keys 150,000 to 150,040 of both
# tables (each table's copies of a key collapse under the distinct forms).
lo, hi = 150000, 150040


def pick(rows):
    return [t for t in rows if lo <= t[0] <= hi]


for op in ('UNION', 'INTERSECT', 'EXCEPT'):
    res = setop(op, pick(L), pick(R))
    query('IT', "SELECT k, CASE WHEN s IS NULL THEN 'null' ELSE SUBSTR(s, 1, 10) END FROM "
          "(SELECT k, s, x FROM l %s SELECT k, s, x FROM r) q WHERE k BETWEEN %d AND %d" % (op, lo, hi),
          [(k, 'null' if s is None else s[:10]) for k, s, _ in res],
          'Single rows between two keys, NULL s among them (x follows from k).' if op == 'UNION' else None)

# UNION ALL of sub-queries that hand on their inputs' columns, read as
# the inner side of outer joins: ids without a partner get NULLs.
ids = range(0, 300000, 7)
inner = [(k, sv) for k, sv, _ in L[:5000]] + [(k, sv) for k, sv, _ in R[:5000]]
by_k = Counter(k for k, _ in inner)
with_s = Counter(k for k, sv in inner if sv is not None)
res = []
for i in ids:
    m = by_k.get(i, 0)
    res += [(i, i, with_s.get(i, 0) > 0)] * m if m else [(i, None, None)]
query('IIII', 'SELECT COUNT(*), COUNT(q.k), SUM(q.k), COUNT(q.s) FROM (SELECT id FROM l WHERE MOD(id, 7) = 0 '
      'AND id < 300000) a LEFT JOIN (SELECT k, s FROM l WHERE id < 5000 UNION ALL SELECT k, s FROM r WHERE id < 5000) q '
      'ON a.id = q.k',
      [(len(res), sum(1 for _, k, _ in res if k is not None), sum(k for _, k, _ in res if k is not None),
        sum(c for k, c in with_s.items() if k % 7 == 0 and k < 300000))],
      'UNION ALL of column-only sub-queries as the inner side of an outer join.')
print(text())
