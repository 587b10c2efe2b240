#!/usr/bin/env python3
"""Writes setop.test: UNION, UNION ALL, INTERSECT [ALL] and EXCEPT [ALL] in
parallel plans (PARALLEL 4) and serially, over INTEGER against BIGINT
columns, NUMERIC columns of two scales, DOUBLE columns where -0 meets 0 and
NaN meets NaN, NULLs and duplicates, an empty side and a nested operation,
with every answer computed here in Python over the same deterministic rows,
never taken from the server.

Tables:
  sa(a INT, d DOUBLE, n NUMERIC(10,2), s VARCHAR(10)), row i = 1 .. NA:
    a = NULL when i % 19 == 0, else i % 300; d = -0 when i % 50 == 0, NaN
    when i % 97 == 0, else (i % 50) / 4; n = (i % 40) / 4; s = NULL when
    i % 13 == 0, else 's' + (i % 7)
  sb(b BIGINT, d DOUBLE, n NUMERIC(10,1), s VARCHAR(10)), row j = 1 .. NB:
    b = NULL when j % 17 == 0, else (2j) % 400; d = NaN when j % 89 == 0,
    else (j % 60) / 4 (0 itself: +0); n = (j % 30) / 2; s = NULL when
    j % 11 == 0, else 's' + (j % 5)
  se: sb's columns, no rows.

Run: python3 setop_gen.py (writes setop.test beside this script)."""
import hashlib
import math
import os
from collections import Counter
from decimal import Decimal

NA = 2400
NB = 1800
HASH_AT = 40
NEG0 = "CAST('-0' AS DOUBLE)"
NAN = "CAST('NaN' AS DOUBLE)"


def a_d(i):
    if i % 50 == 0:
        return -0.0
    if i % 97 == 0:
        return math.nan
    return (i % 50) / 4


def b_d(j):
    if j % 89 == 0:
        return math.nan
    return (j % 60) / 4


SA = [{'a': None if i % 19 == 0 else i % 300, 'd': a_d(i), 'n': Decimal(i % 40) / Decimal(4),
       's': None if i % 13 == 0 else 's%d' % (i % 7)} for i in range(1, NA + 1)]
SB = [{'b': None if j % 17 == 0 else (2 * j) % 400, 'd': b_d(j), 'n': Decimal(j % 30) / Decimal(2),
       's': None if j % 11 == 0 else 's%d' % (j % 5)} for j in range(1, NB + 1)]


def num(d):
    return format(d.normalize(), 'f') if d != 0 else '0'


def sqlv(v):
    if v is None:
        return 'NULL'
    if isinstance(v, float):
        if math.isnan(v):
            return NAN
        if v == 0 and math.copysign(1, v) < 0:
            return NEG0
        return repr(v)
    if isinstance(v, Decimal):
        return num(v)
    if isinstance(v, str):
        return "'%s'" % v
    return str(v)


def text(v):
    if v is None:
        return 'NULL'
    if isinstance(v, float):
        return '%.3f' % v
    if isinstance(v, Decimal):
        return num(v)
    return str(v)


def key(v):
    """The value as the set operations compare it: -0 as 0, every NaN as
    one value, NUMERIC by its value."""
    if isinstance(v, float):
        if math.isnan(v):
            return ('nan',)
        return ('f', v + 0.0)
    if isinstance(v, Decimal):
        return ('n', v.normalize())
    return ('v', v)


lines = ['# Set operations in parallel plans give the serial answers: UNION [ALL],',
         '# INTERSECT [ALL] and EXCEPT [ALL] over integer columns of two widths,',
         '# NUMERIC columns of two scales, DOUBLE columns where -0 meets 0 and NaN',
         '# meets NaN, NULLs and duplicates, an empty side and a nested operation.',
         '# Written by setop_gen.py, which computes the answers.', '', 'hash-threshold %d' % HASH_AT, '']
w = lines.append


def fixture(name, cols, decl, rows):
    w('statement ok\nCREATE TABLE %s (%s)\n' % (name, decl))
    for start in range(0, len(rows), 300):
        vals = ['(%s)' % ', '.join(sqlv(r[c]) for c in cols) for r in rows[start:start + 300]]
        w('statement ok\nINSERT INTO %s VALUES %s\n' % (name, ', '.join(vals)))


fixture('sa', ['a', 'd', 'n', 's'], 'a INT, d DOUBLE, n NUMERIC(10,2), s VARCHAR(10)', SA)
fixture('sb', ['b', 'd', 'n', 's'], 'b BIGINT, d DOUBLE, n NUMERIC(10,1), s VARCHAR(10)', SB)
w('statement ok\nCREATE TABLE se (b BIGINT, d DOUBLE, n NUMERIC(10,1), s VARCHAR(10))\n')


def query(sql, rows, types, degree=4):
    vals = sorted([text(v) for v in r] for r in rows)
    flat = [v for r in vals for v in r]
    for suffix in (' PARALLEL %d' % degree, ''):
        w('query %s rowsort\n%s%s\n----' % (types, sql, suffix))
        if len(flat) > HASH_AT:
            md5 = hashlib.md5(''.join(v + '\n' for v in flat).encode()).hexdigest()
            w('%d values hashing to %s' % (len(flat), md5))
        else:
            w('\n'.join(flat)) if flat else None
        w('')


def setop(op, all_, left, right):
    """The rows of left OP [ALL] right: rows compare by key(); a row that
    comes out is the first left copy of it (for UNION, the first right copy
    when the left has none)."""
    lk = Counter(tuple(key(v) for v in r) for r in left)
    rk = Counter(tuple(key(v) for v in r) for r in right)
    first = {}
    for r in left + right:
        first.setdefault(tuple(key(v) for v in r), r)
    if op == 'UNION' and all_:
        return list(left) + list(right)
    out = []
    for k in first:
        m, n = lk[k], rk[k]
        if op == 'UNION':
            times = 1
        elif op == 'INTERSECT':
            times = min(m, n) if all_ else int(m > 0 and n > 0)
        else:
            times = max(m - n, 0) if all_ else int(m > 0 and n == 0)
        out.extend([first[k]] * times)
    return out


OPS = [(op, all_) for op in ('UNION', 'INTERSECT', 'EXCEPT') for all_ in (False, True)]
SHAPES = [
    # INT against BIGINT, with a text column: NULLs and duplicates on both sides.
    ('SELECT a, s FROM sa', 'SELECT b, s FROM sb', [[r['a'], r['s']] for r in SA], [[r['b'], r['s']] for r in SB],
     'IT'),
    # DOUBLE: -0 only on the left and +0 only on the right, so the row that
    # comes out is the left's; NaNs on both sides.
    ('SELECT d FROM sa', 'SELECT d FROM sb', [[r['d']] for r in SA], [[r['d']] for r in SB], 'R'),
    # NUMERIC(10,2) against NUMERIC(10,1): 1.00 meets 1.0.
    ('SELECT n, s FROM sa', 'SELECT n, s FROM sb', [[r['n'], r['s']] for r in SA], [[r['n'], r['s']] for r in SB],
     'TT'),
]
for lsql, rsql, lrows, rrows, types in SHAPES:
    for op, all_ in OPS:
        query('%s %s%s %s' % (lsql, op, ' ALL' if all_ else '', rsql), setop(op, all_, lrows, rrows), types)

# An empty side: EXCEPT and INTERSECT over an empty left give nothing, over
# an empty right the left's distinct rows (or all of them with ALL).
sb_b = [[r['b']] for r in SB]
sa_a = [[r['a']] for r in SA]
for op, all_ in OPS:
    sql_all = ' ALL' if all_ else ''
    query('SELECT b FROM se %s%s SELECT b FROM sb' % (op, sql_all), setop(op, all_, [], sb_b), 'I')
    query('SELECT a FROM sa %s%s SELECT b FROM se' % (op, sql_all), setop(op, all_, sa_a, []), 'I')

# Nested: (A UNION B) EXCEPT C, and (A INTERSECT ALL B) UNION ALL C.
c_rows = [[r['a']] for r in SA if r['a'] is not None and r['a'] < 100]
query('SELECT a FROM sa UNION SELECT b FROM sb EXCEPT SELECT a FROM sa WHERE a < 100',
      setop('EXCEPT', False, setop('UNION', False, sa_a, sb_b), c_rows), 'I')
query('SELECT a FROM sa INTERSECT ALL SELECT b FROM sb UNION ALL SELECT a FROM sa WHERE a < 100',
      setop('UNION', True, setop('INTERSECT', True, sa_a, sb_b), c_rows), 'I')


# The directory's files share one server: the tables go with the file.
for t in ['sa', 'sb', 'se']:
    lines += ['statement ok', 'DROP TABLE ' + t, '']

with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), 'setop.test'), 'w') as f:
    f.write('\n'.join(l for l in lines if l is not None).rstrip('\n') + '\n')
