#!/usr/bin/env python3
"""Writes btbld_keys.test: bulk B-tree builds (past the row-by-row limit of
1,048,575 rows) of keys whose order a shortcut in the build's sort or merge
could get wrong: leading integer columns of several widths, ascending and
descending, with NULLs among them, a DATE, a third column of text past
the integers, NUMERIC values and a unique build over equal keys, which is
refused. Each index is probed through its hint by equality and range
lookups whose row counts are computed here in Python over the same
deterministic rows, never taken from the server; rows an index misplaces
are missed by the lookups that descend to their keys. The same lookups run
again after BACKUP TABLE and RESTORE TABLE, which rebuilds the indexes.

Table kt, row k = 1 .. N:
  a  INT       (7919k) % 2001 - 1000
  b  INT       NULL when k % 17 == 0, else (31k) % 65537 - 32768
  sm SMALLINT  k % 301 - 150
  ti TINYINT   (3k) % 255 - 127
  d  DATE      2000-01-01 + (13k) % 4000 days
  s  VARCHAR   'v' || k % 89 (lower-case letters and digits, so that the
               general comparison and byte order agree)
  n  NUMERIC(14,4)  (k % 997) / 8

Run: python3 btbld_keys_gen.py (writes btbld_keys.test beside this script)."""
import datetime
import os
import random
from decimal import Decimal

N = 1100000
D0 = datetime.date(2000, 1, 1)

A = [0] * (N + 1)
B = [None] * (N + 1)
SM = [0] * (N + 1)
TI = [0] * (N + 1)
DD = [0] * (N + 1)
S = [''] * (N + 1)
NUM = [0] * (N + 1)
for k in range(1, N + 1):
    A[k] = (7919 * k) % 2001 - 1000
    B[k] = None if k % 17 == 0 else (31 * k) % 65537 - 32768
    SM[k] = k % 301 - 150
    TI[k] = (3 * k) % 255 - 127
    DD[k] = (13 * k) % 4000
    S[k] = 'v%d' % (k % 89)
    NUM[k] = k % 997  # the value is NUM / 8

lines = ['# Bulk B-tree builds over 1,100,000 rows of keys whose order a shortcut',
         '# in the sort or the merge could break, probed by lookups through each',
         '# index, before and after a table restore rebuilds them. Written by',
         '# btbld_keys_gen.py, which computes the answers.', '']
w = lines.append

w('statement ok\nCREATE TABLE kt (k INT, a INT, b INT, sm SMALLINT, ti TINYINT, d DATE, s VARCHAR(12), '
  'n NUMERIC(14,4))\n')
exprs = {
    'a': 'MOD(7919 * (%s), 2001) - 1000',
    'b': 'CASE WHEN MOD(%s, 17) = 0 THEN NULL ELSE MOD(31 * (%s), 65537) - 32768 END',
    'sm': 'MOD(%s, 301) - 150',
    'ti': 'MOD(3 * (%s), 255) - 127',
    'd': "DATE '2000-01-01' + MOD(13 * (%s), 4000)",
    's': "'v' || MOD(%s, 89)",
    'n': 'MOD(%s, 997) / 8',
}
cols = ['a', 'b', 'sm', 'ti', 'd', 's', 'n']


def row_of(kexpr):
    return ', '.join(exprs[c].replace('%s', kexpr) for c in cols)


w('statement ok\nINSERT INTO kt VALUES (1, %s)\n' % row_of('1'))
step = 1
while step * 2 <= N:
    w('statement ok\nINSERT INTO kt SELECT k + %d, %s FROM kt WHERE k <= %d\n' % (step, row_of('k + %d' % step), step))
    step *= 2
w('statement ok\nINSERT INTO kt SELECT k + %d, %s FROM kt WHERE k <= %d\n' % (step, row_of('k + %d' % step), N - step))
w('query I\nSELECT COUNT(*) FROM kt\n----\n%d\n' % N)


def date_sql(days):
    return "DATE '%s'" % (D0 + datetime.timedelta(days=days)).isoformat()


def num_sql(v):
    return str(Decimal(v) / Decimal(8))


# Each index: its columns (with DESC), and the lookups: (predicate, count).
rng = random.Random(20261231)
indexes = []


def pick_k():
    return rng.randrange(1, N + 1)


def eq(col, v):
    if v is None:
        return '%s IS NULL' % col
    if col == 'd':
        return 'd = %s' % date_sql(v)
    if col == 's':
        return "s = '%s'" % v
    if col == 'n':
        return 'n = %s' % num_sql(v)
    return '%s = %d' % (col, v)


VALS = {'a': A, 'b': B, 'sm': SM, 'ti': TI, 'd': DD, 's': S, 'n': NUM}


def count(pred):
    return sum(1 for k in range(1, N + 1) if pred(k))


def probes(name, key):
    """Equality lookups on the whole key of sampled rows, and ranges of the
    first column with the second fixed."""
    c0, c1 = key[0], key[1]
    out = []
    for _ in range(12):
        k0 = pick_k()
        vals = [VALS[c][k0] for c in key]
        where = ' AND '.join(eq(c, v) for c, v in zip(key, vals))
        n = count(lambda k: all(VALS[c][k] == v for c, v in zip(key, vals)))
        out.append((where, n))
    # A NULL in the second column, where it has one.
    if c1 == 'b':
        k0 = 17 * rng.randrange(1, N // 17)
        v0 = VALS[c0][k0]
        out.append(('%s AND b IS NULL' % eq(c0, v0), count(lambda k: VALS[c0][k] == v0 and B[k] is None)))
    for _ in range(4):
        k0 = pick_k()
        v1 = VALS[c1][k0]
        lo = VALS[c0][pick_k()]
        hi = VALS[c0][pick_k()]
        lo, hi = min(lo, hi), max(lo, hi)
        if c0 == 'd':
            rng_sql = 'd BETWEEN %s AND %s' % (date_sql(lo), date_sql(hi))
        elif c0 == 'n':
            rng_sql = 'n BETWEEN %s AND %s' % (num_sql(lo), num_sql(hi))
        else:
            rng_sql = '%s BETWEEN %d AND %d' % (c0, lo, hi)
        out.append(('%s AND %s' % (rng_sql, eq(c1, v1)),
                    count(lambda k: lo <= VALS[c0][k] <= hi and VALS[c1][k] == v1)))
    return out


defs = [
    ('kt_ab', ['a', 'b'], 'a, b'),
    ('kt_adb', ['a', 'b'], 'a DESC, b'),
    ('kt_abd', ['a', 'b'], 'a, b DESC'),
    ('kt_smti', ['sm', 'ti', 'a'], 'sm, ti DESC, a'),
    ('kt_da', ['d', 'a'], 'd, a DESC'),
    ('kt_abs', ['a', 'sm', 's'], 'a, sm, s DESC'),
    ('kt_na', ['n', 'a'], 'n DESC, a'),
]
checks = []
for name, key, text in defs:
    w('statement ok\nCREATE INDEX %s ON kt (%s) PARALLEL 4, 4\n' % (name, text))
    checks.append((name, probes(name, key)))
w('statement ok\nCREATE UNIQUE INDEX kt_u ON kt (k, a) PARALLEL 4, 4\n')
ku = pick_k()
checks.append(('kt_u', [('k = %d AND a = %d' % (ku, A[ku]), 1), ('k BETWEEN 1000 AND 1999', 1000)]))

# Equal keys ((a, sm) repeats every 602,301 rows): the unique build is
# refused and leaves no index.
w('statement error [E13001]\nCREATE UNIQUE INDEX kt_dup ON kt (a, sm) PARALLEL 4, 4\n')
w("query I\nSELECT COUNT(*) FROM SYS_INDEXES WHERE INDEX_NAME = 'KT_DUP'\n----\n0\n")


def emit_checks():
    for name, qs in checks:
        for where, n in qs:
            w('query I\nSELECT /*+ INDEX(kt %s) */ COUNT(*) FROM kt WHERE %s\n----\n%d\n' % (name, where, n))


emit_checks()
# The unique index keeps refusing a key it holds.
w('statement error [E13001]\nINSERT INTO kt VALUES (%d, %d, 0, 0, 0, NULL, NULL, NULL)\n' % (ku, A[ku]))

# A restore of the table rebuilds every index from its rows: the same
# lookups give the same counts.
w("statement ok\nBACKUP TABLE kt TO '/BACKUP/btbld_keys'\n")
w('statement ok\nDROP TABLE kt\n')
w("statement ok\nRESTORE TABLE kt FROM '/BACKUP/btbld_keys'\n")
w('query I\nSELECT COUNT(*) FROM kt\n----\n%d\n' % N)
emit_checks()
w('statement ok\nDROP TABLE kt\n')

with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), 'btbld_keys.test'), 'w') as f:
    f.write('\n'.join(lines).rstrip('\n') + '\n')
