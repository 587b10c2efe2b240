#!/usr/bin/env python3
"""Writes subq.test: FROM sub-queries in parallel plans (PARALLEL 4) and
serially: ROWNUM over an ordered sub-query (its first rows, in order, and
no more), ROWNUM with another condition, ROWNUM as a column, sub-queries
over grouping and DISTINCT with conditions of their own, a sub-query joined
to a table, an empty sub-query and an error inside a sub-query, with every
answer computed here in Python over the same deterministic rows, never taken
from the server.

Table sq(k INT, a INT, g INT, s VARCHAR(20)), row k = 1 .. N:
  a = 7k mod 100; g = NULL when k % 41 == 0, else k mod 37; s = 's' || k mod 13
Table se: sq's columns, no rows.

Run: python3 subq_gen.py (writes subq.test beside this script)."""
import hashlib
import os

N = 6000
HASH_AT = 40

SQ = [{'k': k, 'a': 7 * k % 100, 'g': None if k % 41 == 0 else k % 37, 's': 's%d' % (k % 13)}
      for k in range(1, N + 1)]


def text(v):
    return 'NULL' if v is None else str(v)


def sqlv(v):
    if v is None:
        return 'NULL'
    if isinstance(v, str):
        return "'%s'" % v
    return str(v)


lines = ['# FROM sub-queries in parallel plans give the serial answers: ROWNUM over an',
         '# ordered sub-query stops after its rows, chained sub-queries over grouping',
         '# and DISTINCT keep their conditions, a sub-query feeds a join, an error',
         '# inside a sub-query reaches the client.',
         '# Written by subq_gen.py, which computes the answers.', '', 'hash-threshold %d' % HASH_AT, '']
w = lines.append

cols = ['k', 'a', 'g', 's']
w('statement ok\nCREATE TABLE sq (k INT, a INT, g INT, s VARCHAR(20))\n')
for start in range(0, N, 300):
    vals = ['(%s)' % ', '.join(sqlv(r[c]) for c in cols) for r in SQ[start:start + 300]]
    w('statement ok\nINSERT INTO sq VALUES %s\n' % ', '.join(vals))
w('statement ok\nCREATE TABLE se (k INT, a INT, g INT, s VARCHAR(20))\n')


def query(sql, rows, types, ordered=False):
    vals = [[text(v) for v in r] for r in rows]
    if not ordered:
        vals = sorted(vals)
    flat = [v for r in vals for v in r]
    for suffix in (' PARALLEL 4', ''):
        w('query %s %s\n%s%s\n----' % (types, 'nosort' if ordered else 'rowsort', sql, suffix))
        if len(flat) > HASH_AT:
            md5 = hashlib.md5(''.join(v + '\n' for v in flat).encode()).hexdigest()
            w('%d values hashing to %s' % (len(flat), md5))
        elif flat:
            w('\n'.join(flat))
        w('')


def error(sql, message):
    for suffix in (' PARALLEL 4', ''):
        w('statement error %s\n%s%s\n' % (message, sql, suffix))


# The plans: the collector on top, the sub-query workers inside (over the
# empty table, whose costs do not move).
w('query T\nEXPLAIN SELECT k, a FROM (SELECT k, a FROM se ORDER BY a, k) WHERE ROWNUM <= 3 PARALLEL 4\n----')
w('1   EjCollector @@2     SubQuery[(5 1) cost=0,result_num=1]@@3       SubQuery[(4 1) cost=0,result_num=1]'
  '@@4         Sort[(2 1) cost=0,result_num=1]@@5           SeqScan[(1 1) cost=0,result_num=1](table=SE)\n')
w('query T\nEXPLAIN SELECT COUNT(*) FROM (SELECT a + 1 AS b, COUNT(*) AS c FROM se GROUP BY a) x WHERE b < 50 PARALLEL 4'
  '\n----')
w('1   EjCollector @@2     Aggr[(5 1) cost=0,result_num=0]@@3       SubQuery[(4 1) cost=0,result_num=1]'
  '@@4         HashGroup[(2 1) cost=0,result_num=1]@@5           SeqScan[(1 1) cost=0,result_num=1](table=SE)\n')

w('query T\nEXPLAIN SELECT COUNT(*), SUM(x.c) FROM (SELECT a, COUNT(*) AS c FROM se GROUP BY a) x, se '
  'WHERE x.a = se.g PARALLEL 4\n----')
w('1   EjCollector @@2     Aggr[(7 1) cost=7,result_num=0]@@3       HashJoin[(6 1) cost=7,result_num=2]'
  '@@4         SubQuery[(5 1) cost=0,result_num=1]@@5           HashGroup[(3 1) cost=0,result_num=1]'
  '@@6             SeqScan[(2 1) cost=0,result_num=1](table=SE)@@4         SeqScan[(1 2) cost=0,result_num=1](table=SE)\n')

by_a_k = sorted(SQ, key=lambda r: (r['a'], r['k']))
query('SELECT k, a FROM (SELECT k, a FROM sq ORDER BY a, k) WHERE ROWNUM <= 3',
      [[r['k'], r['a']] for r in by_a_k[:3]], 'II', ordered=True)

by_k_desc = sorted(SQ, key=lambda r: -r['k'])
query('SELECT ROWNUM, k FROM (SELECT k FROM sq ORDER BY k DESC) WHERE ROWNUM <= 4',
      [[i + 1, r['k']] for i, r in enumerate(by_k_desc[:4])], 'II', ordered=True)

# ROWNUM in an expression and an aggregate above the sub-query: the
# worker's own counter.
query('SELECT ROWNUM * 10, k FROM (SELECT k FROM sq ORDER BY k DESC) WHERE ROWNUM <= 3',
      [[(i + 1) * 10, r['k']] for i, r in enumerate(by_k_desc[:3])], 'II', ordered=True)
query('SELECT COUNT(*), SUM(ROWNUM), SUM(k) FROM (SELECT k FROM sq ORDER BY k DESC) WHERE ROWNUM <= 5',
      [[5, 15, sum(r['k'] for r in by_k_desc[:5])]], 'III')

# ROWNUM counts the rows that pass the other condition too.
by_a_desc_k = sorted(SQ, key=lambda r: (-r['a'], r['k']))
query('SELECT k, a FROM (SELECT k, a FROM sq ORDER BY a DESC, k) WHERE ROWNUM <= 3 AND k > 500',
      [[r['k'], r['a']] for r in [r for r in by_a_desc_k if r['k'] > 500][:3]], 'II', ordered=True)

query('SELECT COUNT(*), SUM(k) FROM (SELECT k FROM sq ORDER BY k) WHERE ROWNUM <= 100',
      [[100, sum(range(1, 101))]], 'II')

query('SELECT k FROM (SELECT k FROM se ORDER BY k) WHERE ROWNUM <= 3', [], 'I', ordered=True)

# Chained sub-queries: over hash grouping, DISTINCT, and into a join.
counts_a = {}
for r in SQ:
    counts_a[r['a']] = counts_a.get(r['a'], 0) + 1
kept = [(a + 1, c) for a, c in counts_a.items() if a + 1 < 50]
query('SELECT COUNT(*), SUM(b), SUM(c) FROM (SELECT a + 1 AS b, COUNT(*) AS c FROM sq GROUP BY a) x WHERE b < 50',
      [[len(kept), sum(b for b, _ in kept), sum(c for _, c in kept)]], 'III')

pairs = sorted({(r['a'] + 1, r['a'] % 7) for r in SQ})
query('SELECT b, c FROM (SELECT DISTINCT a + 1 AS b, MOD(a, 7) AS c FROM sq) x WHERE c > 3',
      [[b, c] for b, c in pairs if c > 3], 'II')

counts_g = {}
for r in SQ:
    counts_g[r['g']] = counts_g.get(r['g'], 0) + 1
query('SELECT g, n FROM (SELECT g, COUNT(*) AS n FROM sq GROUP BY g) x WHERE n > 160 OR g IS NULL',
      [[g, n] for g, n in counts_g.items() if n > 160 or g is None], 'II')

query('SELECT COUNT(*), SUM(x.c) FROM (SELECT a, COUNT(*) AS c FROM sq GROUP BY a) x, sq WHERE x.a = sq.g',
      [[sum(1 for r in SQ if r['g'] is not None and r['g'] in counts_a),
        sum(counts_a[r['g']] for r in SQ if r['g'] is not None and r['g'] in counts_a)]], 'II')

limit = N // 100
query('SELECT COUNT(*) FROM (SELECT a, COUNT(*) AS c FROM sq GROUP BY a) x WHERE c > (SELECT COUNT(*) FROM sq) / 100',
      [[sum(1 for c in counts_a.values() if c > limit)]], 'I')

error('SELECT COUNT(*) FROM (SELECT a, 10 / (COUNT(*) - COUNT(*)) AS z FROM sq GROUP BY a) x WHERE z > 0',
      '[E19005]')


# The directory's files share one server: the tables go with the file.
for t in ['se', 'sq']:
    lines += ['statement ok', 'DROP TABLE ' + t, '']

with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), 'subq.test'), 'w') as f:
    f.write('\n'.join(lines).rstrip('\n') + '\n')
