#!/usr/bin/env python3
"""Writes numkeys.test: BETWEEN over integer columns of each width and a
NUMERIC column (table scans and a B-tree range whose fetchers re-check
it), and NUMERIC MOD keys that route rows (GROUP BY, and a hash join whose
other side routes a plain NUMERIC column, so that both sides must send one
value to one worker), each query with PARALLEL 4 and serially. The answers
are computed here in Python over the same deterministic rows (row k, 1 to
N: i1 = k mod 200 - 100, i2 = 7k mod 60000 - 30000, i4 = 1000k - 2000000,
n = (k mod 400) * 0.25 - 50, each NULL where k mod 17 is its column's
number), never taken from the server. Run: python3 numkeys_gen.py >
numkeys.test"""
from decimal import Decimal

from pair_queries import pair_query

DOUBLINGS = 12  # 2^12 = 4096 rows
N = 2 ** DOUBLINGS


def nul(k, c, v):
    return None if k % 17 == c else v


rows = [(k, nul(k, 1, k % 200 - 100), nul(k, 2, 7 * k % 60000 - 30000), nul(k, 3, 1000 * k - 2000000),
         nul(k, 4, Decimal(k % 400) * Decimal('0.25') - 50)) for k in range(1, N + 1)]
K, I1, I2, I4, NC = range(5)

out = []
w = out.append
w('# BETWEEN over integer and NUMERIC columns and NUMERIC MOD routing keys in')
w('# parallel plans give the serial answers. Written by numkeys_gen.py, which')
w('# computes the answers in Python over the same rows.')
w('')
w('statement ok\nCREATE TABLE nk (k BIGINT, i1 TINYINT, i2 SMALLINT, i4 INT, n NUMERIC(12,2))\n')


def col_sql(k):
    def c(num, e):
        return 'CASE WHEN MOD(%s, 17) = %d THEN NULL ELSE %s END' % (k, num, e)
    return ', '.join([k, c(1, 'MOD(%s, 200) - 100' % k), c(2, 'MOD(7 * (%s), 60000) - 30000' % k),
                      c(3, '1000 * (%s) - 2000000' % k), c(4, 'MOD(%s, 400) * 0.25 - 50' % k)])


w('statement ok\nINSERT INTO nk SELECT %s FROM dual\n' % col_sql('1'))
m = 1
for _ in range(DOUBLINGS):
    w('statement ok\nINSERT INTO nk SELECT %s FROM nk\n' % col_sql('k + %d' % m))
    m *= 2
w('statement ok\nCREATE INDEX nk_k ON nk (k)\n')
# The other side of the join, as large: row j (1 to N) holds the NUMERIC
# value (j mod 31) * 0.5 - 3, from -3 to 12 in steps of 0.5.
w('statement ok\nCREATE TABLE nv (j INT, x NUMERIC(12,2))\n')
nv = [(j, Decimal(j % 31) * Decimal('0.5') - 3) for j in range(1, N + 1)]
w('statement ok\nINSERT INTO nv VALUES (1, -2.5)\n')
m = 1
for _ in range(DOUBLINGS):
    w('statement ok\nINSERT INTO nv SELECT j + %d, MOD(j + %d, 31) * 0.5 - 3 FROM nv\n' % (m, m))
    m *= 2


def num(d):
    # The server prints NUMERIC values without trailing zeros.
    return 'NULL' if d is None else format(d.normalize(), 'f') if d != 0 else '0'


def q(sql, result, types, sort='rowsort'):
    pair_query(w, sql, result, types, sort)


def count_sum(pred, where, hint=''):
    rs = [r for r in rows if pred(r)]
    q('SELECT %sCOUNT(*), SUM(k) FROM nk WHERE %s' % (hint, where),
      [(str(len(rs)), str(sum(r[K] for r in rs)) if rs else 'NULL')], 'II', None)


def between(c, lo, hi, lo_in=True, hi_in=True):
    def p(r):
        v = r[c]
        if v is None:
            return False
        return (lo <= v if lo_in else lo < v) and (v <= hi if hi_in else v < hi)
    return p


# BETWEEN of each width, bounds at and past the values, in the wrong order.
count_sum(between(I1, -10, 20), 'i1 BETWEEN -10 AND 20')
count_sum(between(I1, -100, -100), 'i1 BETWEEN -100 AND -100')
count_sum(between(I2, -29990, 5), 'i2 BETWEEN -29990 AND 5')
count_sum(between(I2, 100, -100), 'i2 BETWEEN 100 AND -100')
count_sum(between(I4, -5000, 1998000), 'i4 BETWEEN -5000 AND 1998000')
count_sum(between(NC, Decimal('-1.5'), Decimal('2.25')), 'n BETWEEN -1.5 AND 2.25')
count_sum(between(NC, Decimal('-49.75'), Decimal('-49')), 'n BETWEEN -49.75 AND -49.00')
# Comparisons of one column with two constants are one BETWEEN with the
# bounds included or not.
count_sum(between(I4, -3000, 4000, lo_in=False), 'i4 > -3000 AND i4 <= 4000')
count_sum(between(I4, -3000, 4000, hi_in=False), 'i4 >= -3000 AND i4 < 4000')
count_sum(between(NC, Decimal('0'), Decimal('10'), False, False), 'n > 0 AND n < 10.00')
# A B-tree range whose row fetchers check the whole condition again.
count_sum(lambda r: 100 <= r[K] <= 900 and r[I4] is not None, 'k BETWEEN 100 AND 900 AND i4 IS NOT NULL',
          '/*+ INDEX(nk nk_k) */ ')


def dmod(a, b):
    # MOD truncates: the remainder has the sign of the dividend, as
    # Python's Decimal remainder has.
    return a % b


def group(keyf, sql):
    d = {}
    for r in rows:
        key = keyf(r)
        d[key] = d.get(key, 0) + 1
    q(sql, [(num(key), str(c)) for key, c in d.items()], 'TI')


group(lambda r: None if r[NC] is None else dmod(r[NC], Decimal(7)), 'SELECT MOD(n, 7.00), COUNT(*) FROM nk GROUP BY MOD(n, 7.00)')
group(lambda r: None if r[I4] is None else dmod(Decimal(r[I4]), Decimal(7)),
      'SELECT MOD(i4, 7), COUNT(*) FROM nk GROUP BY MOD(i4, 7)')
# ROLLUP over a MOD key and a column.
d = {}
for r in rows:
    key = dmod(Decimal(r[K]), Decimal(10))
    for g in ((r[I1] is not None and r[I1] < 0, key), (r[I1] is not None and r[I1] < 0, None), (None, None)):
        d[g] = d.get(g, 0) + 1
res = []
for (neg, key), c in d.items():
    res.append(('NULL' if neg is None else '1' if neg else '0', num(key) if key is not None else 'NULL', str(c)))
q('SELECT CASE WHEN i1 < 0 THEN 1 ELSE 0 END, MOD(k, 10), COUNT(*) FROM nk '
  'GROUP BY ROLLUP(CASE WHEN i1 < 0 THEN 1 ELSE 0 END, MOD(k, 10))', res, 'ITI')
# A hash join of a MOD key with a NUMERIC sum: both sides route a value to
# the worker that holds it, the MOD computed in machine integers, the sum
# as a cell.
cnt, tot = 0, 0
for r in rows:
    key = dmod(Decimal(r[K]), Decimal(10))
    for j, x in nv:
        if key == x:
            cnt += 1
            tot += j
q('SELECT COUNT(*), SUM(nv.j) FROM nk JOIN nv ON MOD(nk.k, 10) = nv.x + 0', [(str(cnt), str(tot))], 'II', None)
print('\n'.join(out).rstrip('\n'))
