#!/usr/bin/env python3
"""Writes ../query/case_picks.test: comparisons of integer and NUMERIC
columns with constants (decided from the operands' bytes) in filters, in
CASE conditions and under NOT, and the pivot's aggregate form, runs of
SUM(CASE WHEN key = constant THEN v END) over one key (computed together,
the key read once) for each integer type and NUMERIC, with NULL keys and
values, a NULL constant, a repeated and an absent constant, extreme values,
mixed operators and ELSE values, and a branch that fails only where it is
taken. The expected rows are Python's over the same rows (exact integers
and decimals; NULL comparisons are unknown and no CASE branch is taken on
them).

Run from this directory: python3 case_picks_gen.py > ../query/case_picks.test
"""
from decimal import Decimal as D

from slt_rows import query_lines

MAX4, MIN4 = 2**31 - 1, -2**31
MAX8, MIN8 = 2**63 - 1, -2**63
N = 48


def row(k):
    g = k % 4
    a = None if k % 7 == 0 else (MAX4 if k == 13 else MIN4 if k == 26 else (k * 5) % 6 - 1)
    t = None if k % 9 == 0 else (-128 if k == 10 else 127 if k == 20 else (k * 3) % 5 - 2)
    s = None if k % 10 == 0 else (k * 7) % 4 - 1
    b = None if k % 11 == 0 else (MAX8 if k in (5, 17) else MIN8 if k == 29 else (k * 3) % 4 * 1000000007 - 1)
    d = None if k % 8 == 0 else D((k * 37) % 9 - 4) / 2 + (D('123456789012.34') if k == 31 else 0)
    x = None if k % 6 == 0 else (k * 7919) % 200 - 50
    y = None if k % 5 == 0 else D((k * 131) % 2000 - 1000) / 1000
    return (k, g, a, t, s, b, d, x, y)


ROWS = [row(k) for k in range(1, N + 1)]
COLS = ['k', 'g', 'a', 't', 's', 'b', 'd', 'x', 'y']
TYPES = ['INT', 'INT', 'INT', 'TINYINT', 'SMALLINT', 'BIGINT', 'NUMERIC(15,2)', 'INT', 'NUMERIC(6,3)']
out = []
w = out.append


def fmt(v):
    if v is None:
        return 'NULL'
    if isinstance(v, D):
        # NUMERIC prints without trailing fraction zeros.
        return format(v.normalize(), 'f') if v != 0 else '0'
    return str(v)


def sql_lit(v):
    return 'NULL' if v is None else str(v)


def col(r, name):
    return r[COLS.index(name)]


def cmp(op, x, y):
    """SQL comparison: None (unknown) when either side is NULL."""
    if x is None or y is None:
        return None
    return {'=': x == y, '<>': x != y, '<': x < y, '>': x > y, '<=': x <= y, '>=': x >= y}[op]


def total(vals):
    vals = [v for v in vals if v is not None]
    return sum(vals) if vals else None


def query(sql, rows, comment, sort='nosort'):
    out.extend(query_lines(sql, rows, comment, fmt, sort))


w('# Comparisons with constants and runs of CASE picks; written by gen/case_picks_gen.py.')
w('')
w('statement ok')
w('CREATE TABLE pk_t (' + ', '.join('%s %s' % (c, t) for c, t in zip(COLS, TYPES)) + ')')
w('')
w('statement ok')
w('INSERT INTO pk_t VALUES ' + ', '.join('(' + ', '.join(sql_lit(v) for v in r) + ')' for r in ROWS))
w('')

# ---- runs of picks, one per key type, grouped by g ------------------------
# Each run: constants present, absent, repeated, negative and extreme; the
# value summed is x (INT) or y (NUMERIC).
RUNS = [
    ('a', [-1, 0, 1, 2, 3, 4, MAX4, MIN4, 1, 99], 'x', 'INTEGER'),
    ('t', [-2, -1, 0, 1, 2, -128, 127, 5], 'x', 'TINYINT'),
    ('s', [-1, 0, 1, 2, 0, -3], 'y', 'SMALLINT'),
    ('b', [-1, 1000000006, 2000000013, 3000000020, MAX8, MIN8, 7], 'x', 'BIGINT'),
    ('d', [D('-2'), D('-1.5'), D('0'), D('0.5'), D('2'), D('123456789010.34'), D('123456789012.34'), D('9')], 'y',
     'NUMERIC'),
]
for key, consts, val, name in RUNS:
    items = ', '.join('SUM(CASE WHEN %s = %s THEN %s END)' % (key, c, val) for c in consts)
    sql = 'SELECT g, %s FROM pk_t GROUP BY g' % items
    rows = []
    for g in range(4):
        grp = [r for r in ROWS if r[1] == g]
        rows.append([g] + [total(col(r, val) for r in grp if cmp('=', col(r, key), c)) for c in consts])
    query(sql, rows, 'Picks over a %s key: a repeated constant and an absent one; NULL keys take no branch.' % name,
          'rowsort')

# The same run over a key read through a sub-query, with COUNT and MAX
# beside SUM, and a NULL constant, which matches no row.
consts = [0, 1, 2, None, 3]
aggs = [('SUM', total), ('COUNT', lambda v: len([x for x in v if x is not None])),
        ('MAX', lambda v: max([x for x in v if x is not None], default=None))]
items, order = [], []
for c in consts:
    for fn, _ in aggs:
        lit = 'CAST(NULL AS INT)' if c is None else str(c)
        items.append('%s(CASE WHEN a = %s THEN x END)' % (fn, lit))
        order.append((c, fn))
rows = []
for g in range(4):
    grp = [r for r in ROWS if r[1] == g]
    vals = []
    for c, fn in order:
        f = dict(aggs)[fn]
        vals.append(f([col(r, 'x') for r in grp if c is not None and cmp('=', col(r, 'a'), c)]))
    rows.append([g] + vals)
query('SELECT g, %s FROM (SELECT g, a, x FROM pk_t WHERE k > 0) q GROUP BY g' % ', '.join(items), rows,
      'COUNT, SUM and MAX over picks read through a sub-query; a NULL constant\n'
      'matches nothing, so its COUNT is 0 and its SUM and MAX NULL.', 'rowsort')

# The PIVOT syntax, whose aggregate arguments are such picks.
rows = []
for g in range(4):
    grp = [r for r in ROWS if r[1] == g]
    rows.append([g] + [total(col(r, 'x') for r in grp if cmp('=', col(r, 'a'), c)) for c in (-1, 0, 1, 2, 3, 4, 7)])
query('SELECT * FROM (SELECT g, a, x FROM pk_t) PIVOT (SUM(x) FOR a IN (-1, 0, 1, 2, 3, 4, 7)) ORDER BY g', rows,
      'PIVOT over an INT column with NULLs; 7 is absent.')

# A run with ELSE values and several operators: each pick compares on its own.
specs = [('a', '=', 1, 'x', '0 - x'), ('a', '<', 2, 'x', None), ('a', '>=', 2, 'x', '1'), ('a', '<>', 1, 'x', None),
         ('a', '<=', 0, 'x', 'x + 1000'), ('a', '>', MIN4, 'x', None)]
items = []
for key, op, c, then, els in specs:
    items.append('SUM(CASE WHEN %s %s %s THEN %s%s END)' % (key, op, c, then, '' if els is None else ' ELSE ' + els))


def else_val(e, r):
    x = col(r, 'x')
    if e is None:
        return None
    if e == '1':
        return 1
    if x is None:
        return None
    return 0 - x if e == '0 - x' else x + 1000


rows = []
for g in range(4):
    grp = [r for r in ROWS if r[1] == g]
    vals = []
    for key, op, c, then, els in specs:
        vals.append(total(col(r, 'x') if cmp(op, col(r, key), c) else else_val(els, r) for r in grp))
    rows.append([g] + vals)
query('SELECT g, %s FROM pk_t GROUP BY g' % ', '.join(items), rows,
      'Picks with ELSE values and the six operators: an unknown comparison takes\n'
      'the ELSE value.', 'rowsort')

# ---- comparisons with constants in filters, CASE conditions and NOT ------
FILTERS = ['a = 1', 'a <> 1', '3 < a', 'a >= 2147483647', 't < -1', 't = 127', 's <= 0', 'b = 9223372036854775807',
           'b < -9223372036854775807', 'b > 1000000006', 'd = 0.5', 'd = 0.50', 'd < -1.5', 'd >= 123456789012.34',
           'd <> 2', 'y > 0.25', '-0.5 >= y', 'x = y']


def holds(f, r):
    left, op, right = f.split(' ')
    val = lambda s: col(r, s) if s in COLS else (D(s) if '.' in s else int(s))
    lv, rv = val(left), val(right)
    return cmp(op, lv, rv)


for f in FILTERS:
    sel = [r for r in ROWS if holds(f, r)]
    query('SELECT COUNT(*), SUM(k) FROM pk_t WHERE %s' % f, [[len(sel), total(r[0] for r in sel)]],
          'Filter %s.' % f)

rows = []
for r in ROWS:
    a, d, b = col(r, 'a'), col(r, 'd'), col(r, 'b')
    if cmp('=', a, 1):
        v1 = 'one'
    elif cmp('>', d, 1):
        v1 = 'big'
    elif cmp('=', b, -1):
        v1 = 'neg'
    else:
        v1 = 'other'
    e = cmp('=', a, 1)
    v2 = 'u' if e is None else ('n' if not e else 'y')
    tests = [cmp('=', a, 1), cmp('>', d, 1), cmp('<', col(r, 't'), -1)]
    rows.append([r[0], v1, v2] + ['u' if v is None else 'k' for v in tests])
query("SELECT k, CASE WHEN a = 1 THEN 'one' WHEN d > 1 THEN 'big' WHEN b = -1 THEN 'neg' ELSE 'other' END, "
      "CASE WHEN NOT (a = 1) THEN 'n' WHEN a = 1 THEN 'y' ELSE 'u' END, "
      "CASE WHEN (a = 1) IS NULL THEN 'u' ELSE 'k' END, CASE WHEN (d > 1) IS NULL THEN 'u' ELSE 'k' END, "
      "CASE WHEN (t < -1) IS NULL THEN 'u' ELSE 'k' END FROM pk_t ORDER BY k", rows,
      'CASE conditions over three key types in turn; NOT of an unknown comparison\n'
      'is unknown, so a NULL a reaches ELSE; a comparison with a NULL operand is\n'
      'NULL, not FALSE.')

# ---- a branch that fails, only where it is taken --------------------------
w('# CAST(x * 1000 AS SMALLINT) overflows for |x| > 32: a pick whose constant')
w('# no row has computes nothing, one that rows have raises.')
absent = [c for c in range(90, 100) if not any(col(r, 'a') == c for r in ROWS)][0]
rows = []
for g in range(4):
    grp = [r for r in ROWS if r[1] == g]
    rows.append([g, total(col(r, 'x') for r in grp if col(r, 'a') == 1), None])
w('query TTT rowsort')
w('SELECT g, SUM(CASE WHEN a = 1 THEN x END), SUM(CASE WHEN a = %d THEN CAST(x * 1000 AS SMALLINT) END) '
  'FROM pk_t GROUP BY g' % absent)
w('----')
out.extend(sorted(' '.join(fmt(v) for v in r) for r in rows))
w('')
assert any(col(r, 'a') == 2 and col(r, 'x') is not None and abs(col(r, 'x')) > 32 for r in ROWS)
w('statement error')
w('SELECT g, SUM(CASE WHEN a = 1 THEN x END), SUM(CASE WHEN a = 2 THEN CAST(x * 1000 AS SMALLINT) END) '
  'FROM pk_t GROUP BY g')
w('')
w('statement ok')
w('DROP TABLE pk_t')
print('\n'.join(out))
