#!/usr/bin/env python3
"""Writes parallel.test: the queries of parallel plans over p(a, b, c, n),
each with PARALLEL 4 and serially, with the answers computed here in
Python over the same deterministic rows (row i: a = i, b = i mod 100,
c = 'v' || (7i mod 1000), n = (i mod 1000) * 1.25), never taken from the
server. Run: python3 parallel_gen.py > parallel.test"""
from decimal import Decimal

DOUBLINGS = 17  # 2^17 = 131072 rows: several stores, four scan workers
N = 2 ** DOUBLINGS
rows = [(i, i % 100, 'v%d' % (7 * i % 1000), Decimal(i % 1000) * Decimal('1.25')) for i in range(1, N + 1)]

out = []
w = out.append
w('# Parallel plans on one node: scans, filters, LIMIT, aggregates and DISTINCT')
w('# with PARALLEL 4 give the serial answers. Written by parallel_gen.py, which')
w('# computes the answers in Python over the same rows.')
w('')
w('statement ok\nCREATE TABLE p (a BIGINT, b INT, c VARCHAR(40), n NUMERIC(12,2))\n')
w("statement ok\nINSERT INTO p VALUES (1, 1, 'v7', 1.25)\n")
k = 1
for _ in range(DOUBLINGS):
    w("statement ok\nINSERT INTO p SELECT a + %d, MOD(a + %d, 100), 'v' || MOD((a + %d) * 7, 1000), MOD(a + %d, 1000) * 1.25 FROM p\n" % (k, k, k, k))
    k *= 2

def num(d):
    # The server prints NUMERIC values without trailing zeros.
    t = format(d.normalize(), 'f')
    return t


def q(sql, result, types, sort=''):
    for suffix in (' PARALLEL 4', ''):
        w('query %s%s\n%s%s\n----' % (types, (' ' + sort) if sort else '', sql, suffix))
        for r in result:
            for v in r:
                w(v)
        w('')

sel = [r for r in rows if r[1] < 37]
q('SELECT COUNT(*), SUM(a), MIN(c), MAX(n) FROM p WHERE b < 37',
  [[str(len(sel)), str(sum(r[0] for r in sel)), min(r[2] for r in sel), num(max(r[3] for r in sel))]], 'IITT')
hits = sorted(r[0] for r in rows if r[0] % 99991 == 5)
q('SELECT a FROM p WHERE MOD(a, 99991) = 5', [[s] for s in sorted(str(h) for h in hits)], 'I', 'rowsort')
q('SELECT DISTINCT b FROM p', [[s] for s in sorted(str(b) for b in set(r[1] for r in rows))], 'I', 'rowsort')
q('SELECT COUNT(*) FROM p WHERE 1 = 0', [['0']], 'I')
q('SELECT b FROM p WHERE b = 3 LIMIT 5', [['3']] * 5, 'I')

w('statement ok\nCREATE TABLE pe (a BIGINT, n NUMERIC(12,2))\n')
q('SELECT COUNT(*), SUM(a) FROM pe', [['0', 'NULL']], 'II')
w('statement ok\nINSERT INTO pe VALUES (1, 1.0), (2, 1.00), (3, 2)\n')
q('SELECT DISTINCT n FROM pe', [['1'], ['2']], 'T', 'rowsort')

print('\n'.join(out))
