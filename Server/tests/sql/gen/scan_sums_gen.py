#!/usr/bin/env python3
"""Writes ../scan_sums/scan_sums.test: aggregates without GROUP BY straight
over a table scan. SUM over TINYINT, SMALLINT, INTEGER, BIGINT (leaving the
64-bit range on the way) and NUMERIC columns, COUNT, MIN and MAX of CHAR and
NUMERIC, with NULLs in every column, rows whose slots take two bytes (a
value past 255 bytes), rows written before a column was added (no value for
it: NULL), a filter, DISTINCT and a derived table; and what another
session's open changes leave visible: its inserted rows unseen, its updated
and deleted rows as they were, all of it once it commits. The expected
values are Python's sums over the same rows.

Run from this directory: python3 scan_sums_gen.py > ../scan_sums/scan_sums.test
"""
from decimal import Decimal

from slt_rows import statement, text, w

N = 600
MAX8, MIN8 = 2**63 - 1, -2**63


def row(k):
    t = None if k % 11 == 0 else (k * 37) % 256 - 128
    s = None if k % 13 == 0 else (k * 7919) % 65536 - 32768
    i = None if k % 17 == 0 else (k * 104729) % 2**32 - 2**31
    if k % 19 == 0:
        b = None
    elif k % 5 in (0, 1, 2):
        b = MAX8 - k if k <= 400 else MIN8 + k
    else:
        b = k * 1000003
    n = None if k % 7 == 0 else Decimal((k * 7351) % 2000000 - 1000000) / 100
    c = None if k % 23 == 0 else ('c%03d' % ((k * 31) % 997))[: 1 + k % 4]
    v = None if k % 29 == 0 else ('v%d' % k if k % 3 else ('v%04d' % k) * 70)
    return (k, t, s, i, b, n, c, v)


rows = [row(k) for k in range(1, N + 1)]


def fmt(v):
    if v is None:
        return 'NULL'
    if isinstance(v, Decimal):
        return format(v.normalize(), 'f')  # a NUMERIC prints without trailing zeros
    return str(v)


def lit(v):
    if v is None:
        return 'NULL'
    if isinstance(v, str):
        return "'" + v + "'"
    return fmt(v)


def total(vals):
    vals = [x for x in vals if x is not None]
    return sum(vals) if vals else None


def extreme(vals, f):
    vals = [x for x in vals if x is not None]
    return f(vals) if vals else None


def query(sql, result, comment=None):
    if comment:
        for line in comment.split('\n'):
            w('# ' + line)
    w('query %s nosort' % ('T' * len(result)))
    w(sql)
    w('----')
    w(' '.join(fmt(x) for x in result))
    w('')


def col(rs, j):
    return [r[j] for r in rs]


def sums(rs):
    return [total(col(rs, j)) for j in (1, 2, 3, 4, 5)] + [len(rs)]


w('# Aggregates without GROUP BY over a table scan; written by gen/scan_sums_gen.py.')
w('')
statement('CREATE TABLE ss_t (k INT, t TINYINT, s SMALLINT, i INT, b BIGINT, n NUMERIC(12,2), c CHAR(6), '
          'v VARCHAR(400))')
for at in range(0, N, 50):
    statement('INSERT INTO ss_t VALUES ' + ', '.join(
        '(' + ', '.join(lit(x) for x in r) + ')' for r in rows[at:at + 50]))

query('SELECT SUM(t), SUM(s), SUM(i), SUM(b), SUM(n), COUNT(*) FROM ss_t', sums(rows),
      comment='Every integer width and NUMERIC; the BIGINT sum leaves the 64-bit range and comes back.')
chars = [x for x in col(rows, 6) if x is not None]
query('SELECT COUNT(c), MIN(c), MAX(c), MIN(n), MAX(n), COUNT(n), COUNT(v) FROM ss_t',
      [len(chars), min(chars), max(chars), extreme(col(rows, 5), min), extreme(col(rows, 5), max),
       len([x for x in col(rows, 5) if x is not None]), len([x for x in col(rows, 7) if x is not None])],
      comment='CHAR read without its padding, NUMERIC without its trailing zero bytes.')
wide = [r for r in rows if r[7] is not None and len(r[7]) > 255]
query('SELECT SUM(i), SUM(n), SUM(b), COUNT(*) FROM ss_t WHERE LENGTH(v) > 255',
      [total(col(wide, 3)), total(col(wide, 5)), total(col(wide, 4)), len(wide)],
      comment='Rows with a value past 255 bytes (two-byte slots) only.')
third = [r for r in rows if r[0] % 3 == 0]
query('SELECT SUM(t), SUM(s), SUM(i), SUM(b), SUM(n), COUNT(*) FROM ss_t WHERE MOD(k, 3) = 0', sums(third))
query('SELECT SUM(DISTINCT t), SUM(DISTINCT n), SUM(i + 1), SUM(5) FROM ss_t',
      [total(list(set(x for x in col(rows, 1) if x is not None))),
       total(list(set(x for x in col(rows, 5) if x is not None))),
       total([x + 1 for x in col(rows, 3) if x is not None]), 5 * N],
      comment='DISTINCT, an expression and a constant beside the plain columns.')
query('SELECT SUM(x), SUM(y), COUNT(x) FROM (SELECT i x, n y FROM ss_t WHERE k > 100) d',
      [total([r[3] for r in rows if r[0] > 100]), total([r[5] for r in rows if r[0] > 100]),
       len([r for r in rows if r[0] > 100 and r[3] is not None])])
query('SELECT SUM(t), SUM(s), SUM(i), SUM(b), SUM(n) FROM ss_t WHERE k < 0', [None] * 5,
      comment='No row: NULL.')

# A column added after the rows were written: they hold no value for it.
statement('ALTER TABLE ss_t ADD z BIGINT')
extra = [(N + k, k, None if k % 4 == 0 else k * 3) for k in range(1, 41)]
statement('INSERT INTO ss_t (k, t, z) VALUES ' + ', '.join('(%d, %d, %s)' % (a, b, lit(z)) for a, b, z in extra))
query('SELECT SUM(z), COUNT(z), SUM(t), COUNT(*) FROM ss_t',
      [total([z for _, _, z in extra]), len([z for _, _, z in extra if z is not None]),
       total(col(rows, 1)) + sum(b for _, b, _ in extra), N + len(extra)],
      comment='Rows written before the column was added give NULL for it.')

allrows = [r + (None,) for r in rows] + [(a, b, None, None, None, None, None, None, z) for a, b, z in extra]
query('SELECT SUM(k), SUM(t), SUM(s), SUM(i), SUM(b), SUM(n), COUNT(c), COUNT(v), SUM(z) FROM ss_t',
      [total(col(allrows, j)) for j in range(6)] + [len([x for x in col(allrows, j) if x is not None]) for j in (6, 7)] +
      [total(col(allrows, 8))],
      comment='Nine columns read by the scan.')

# Another session's open changes: rows of the committed writers come first
# in the table, then the open transaction's rows.
statement('CREATE TABLE ss_u (k INT, i INT, b BIGINT)')
base = [(k, k * 10, MAX8 - k) for k in range(1, 301)]
for at in range(0, len(base), 100):
    statement('INSERT INTO ss_u VALUES ' + ', '.join('(%d, %d, %d)' % r for r in base[at:at + 100]))
w('statement ok con1')
w('SET AUTO_COMMIT OFF')
w('')
added = [(k, k * 7, k) for k in range(301, 501)]
w('statement ok con1')
w('INSERT INTO ss_u VALUES ' + ', '.join('(%d, %d, %d)' % r for r in added))
w('')
w('statement ok con1')
w('UPDATE ss_u SET i = i + 1000000 WHERE k <= 50')
w('')
w('statement ok con1')
w('DELETE FROM ss_u WHERE k > 250 AND k <= 300')
w('')


def u_sums(rs):
    return [total([r[1] for r in rs]), total([r[2] for r in rs]), len(rs)]


query('SELECT SUM(i), SUM(b), COUNT(*) FROM ss_u', u_sums(base),
      comment='Another session\'s inserted rows are unseen, its updated and deleted rows read as they were.')
after = [(k, i + 1000000 if k <= 50 else i, b) for k, i, b in base if not 250 < k <= 300] + added
w('query TTT nosort con1')
w('SELECT SUM(i), SUM(b), COUNT(*) FROM ss_u')
w('----')
w(' '.join(fmt(x) for x in u_sums(after)))
w('')
w('statement ok con1')
w('COMMIT')
w('')
query('SELECT SUM(i), SUM(b), COUNT(*) FROM ss_u', u_sums(after), comment='All of it once committed.')

print(text())
