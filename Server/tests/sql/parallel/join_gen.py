#!/usr/bin/env python3
"""Writes join.test: hash and nested-loop joins in parallel plans (PARALLEL
4) and serially, inner, left, right and full, over NULL and duplicate keys,
an empty side, INTEGER against BIGINT keys, NUMERIC keys of different
scales, conditions without an equality and a cross join, with every
answer computed here in Python over the same deterministic rows, never taken
from the server.

Tables:
  ja(k INT, a INT, v NUMERIC(12,2), s VARCHAR(20)), row k = 1 .. NA:
    a = NULL when k % 17 == 0, else k % 500; v = (k % 40) / 4 (two digits)
  jb(j INT, k BIGINT, x INT, n NUMERIC(10,1)), row j = 1 .. NB:
    k = NULL when j % 23 == 0, else (3j) % 700; x = j % 97; n = (j % 30) / 2
  je: jb's columns, no rows.

Run: python3 join_gen.py (writes join.test beside this script)."""
import hashlib
import os
from decimal import Decimal

NA = 3000
NB = 1200
HASH_AT = 40

JA = []
for k in range(1, NA + 1):
    JA.append({'k': k, 'a': None if k % 17 == 0 else k % 500, 'v': Decimal(k % 40) / Decimal(4),
               's': None if k % 11 == 0 else 's%d' % (k % 13)})
JB = []
for j in range(1, NB + 1):
    JB.append({'j': j, 'k': None if j % 23 == 0 else (3 * j) % 700, 'x': j % 97,
               'n': Decimal(j % 30) / Decimal(2)})


def num(d):
    return format(d.normalize(), 'f') if d != 0 else '0'


def text(v):
    if v is None:
        return 'NULL'
    if isinstance(v, Decimal):
        return num(v)
    if isinstance(v, str):
        return v if v != '' else '(empty)'
    return str(v)


lines = ['# Hash and nested-loop joins in parallel plans give the serial answers: the',
         '# four join types over NULL and duplicate keys and empty sides, integer keys',
         '# of two widths, NUMERIC keys of two scales, joins without equalities.',
         '# Written by join_gen.py, which computes the answers.', '', 'hash-threshold %d' % HASH_AT, '']
w = lines.append


def sqlv(v):
    if v is None:
        return 'NULL'
    if isinstance(v, Decimal):
        return num(v)
    if isinstance(v, str):
        return "'%s'" % v
    return str(v)


def fixture(name, cols, decl, rows):
    w('statement ok\nCREATE TABLE %s (%s)\n' % (name, decl))
    for start in range(0, len(rows), 300):
        vals = ['(%s)' % ', '.join(sqlv(r[c]) for c in cols) for r in rows[start:start + 300]]
        w('statement ok\nINSERT INTO %s VALUES %s\n' % (name, ', '.join(vals)))


fixture('ja', ['k', 'a', 'v', 's'], 'k INT, a INT, v NUMERIC(12,2), s VARCHAR(20)', JA)
fixture('jb', ['j', 'k', 'x', 'n'], 'j INT, k BIGINT, x INT, n NUMERIC(10,1)', JB)
w('statement ok\nCREATE TABLE je (j INT, k BIGINT, x INT, n NUMERIC(10,1))\n')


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


def join(left, right, lk, rk, kind, extra=None):
    """Pairs (l, r) of a join on l[lk] = r[rk] (NULL never equal), with an
    extra ON condition; None for the side a row without partner lacks."""
    out = []
    hit = [False] * len(right)
    for l in left:
        any_ = False
        for i, r in enumerate(right):
            if l[lk] is None or r[rk] is None or l[lk] != r[rk]:
                continue
            if extra is not None and not extra(l, r):
                continue
            any_ = hit[i] = True
            out.append((l, r))
        if not any_ and kind in ('left', 'full'):
            out.append((l, None))
    if kind in ('right', 'full'):
        out.extend((None, r) for i, r in enumerate(right) if not hit[i])
    return out


def g(row, c):
    return None if row is None else row[c]


def agg(pairs, fn):
    return fn(pairs)


def sum_or_null(vals):
    vals = [v for v in vals if v is not None]
    return sum(vals) if vals else None


# COUNT and SUM over an inner join of INT = BIGINT keys.
p = join(JA, JB, 'a', 'k', 'inner')
query('SELECT COUNT(*), SUM(ja.v), SUM(jb.x) FROM ja, jb WHERE ja.a = jb.k',
      [[len(p), sum_or_null(l['v'] for l, r in p), sum_or_null(r['x'] for l, r in p)]], 'ITI')

query('SELECT ja.k, jb.j, jb.x FROM ja JOIN jb ON ja.a = jb.k',
      [[l['k'], r['j'], r['x']] for l, r in p], 'III')

for kind, word in (('left', 'LEFT JOIN'), ('right', 'RIGHT JOIN'), ('full', 'FULL JOIN')):
    p = join(JA, JB, 'a', 'k', kind)
    query('SELECT ja.k, ja.a, jb.j, jb.k FROM ja %s jb ON ja.a = jb.k' % word,
          [[g(l, 'k'), g(l, 'a'), g(r, 'j'), g(r, 'k')] for l, r in p], 'IIII')
    # A condition beyond the keys: pairs it refuses are no match.
    p = join(JA, JB, 'a', 'k', kind, lambda l, r: r['x'] > 50)
    query('SELECT ja.k, jb.j FROM ja %s jb ON ja.a = jb.k AND jb.x > 50' % word,
          [[g(l, 'k'), g(r, 'j')] for l, r in p], 'II')
    # The WHERE clause of an outer join applies after it.
    p = [(l, r) for l, r in join(JA, JB, 'a', 'k', kind) if g(r, 'x') is None or g(r, 'x') < 10]
    query('SELECT ja.k, jb.j, jb.x FROM ja %s jb ON ja.a = jb.k WHERE jb.x IS NULL OR jb.x < 10' % word,
          [[g(l, 'k'), g(r, 'j'), g(r, 'x')] for l, r in p], 'III')

# NUMERIC keys of scales 2 and 1: 1.50 meets 1.5.
p = join(JA, JB, 'v', 'n', 'inner')
query('SELECT COUNT(*), SUM(jb.j), MIN(ja.v), MAX(jb.n) FROM ja JOIN jb ON ja.v = jb.n',
      [[len(p), sum_or_null(r['j'] for l, r in p), min(l['v'] for l, r in p), max(r['n'] for l, r in p)]], 'IITT')

# An empty side.
query('SELECT COUNT(*) FROM ja JOIN je ON ja.a = je.k', [[0]], 'I')
query('SELECT ja.k, je.j FROM ja LEFT JOIN je ON ja.a = je.k WHERE ja.k < 30',
      [[r['k'], None] for r in JA if r['k'] < 30], 'II')
query('SELECT COUNT(*), COUNT(je.j) FROM ja LEFT JOIN je ON ja.a = je.k', [[NA, 0]], 'II')
query('SELECT COUNT(*) FROM je RIGHT JOIN ja ON je.k = ja.a', [[NA]], 'I')
query('SELECT COUNT(*) FROM ja RIGHT JOIN je ON ja.a = je.k', [[0]], 'I')
query('SELECT COUNT(*) FROM je FULL JOIN ja ON je.k = ja.a', [[NA]], 'I')

# A build side of a few rows goes whole to every worker, the probe rows
# dealt in turn.
JT = [{'k': 2}, {'k': 3}, {'k': None}, {'k': 3}]
w('statement ok\nCREATE TABLE jt (k BIGINT)\n')
w('statement ok\nINSERT INTO jt VALUES (2), (3), (NULL), (3)\n')
p = join(JA, JT, 'a', 'k', 'inner')
query('SELECT ja.k, jt.k FROM ja, jt WHERE ja.a = jt.k', [[l['k'], r['k']] for l, r in p], 'II')

# Joins without an equality run as nested loops: the inner side goes whole
# to every worker (to one worker for a full join).
def theta(left, right, pred, kind):
    out = []
    hit = [False] * len(right)
    for l in left:
        any_ = False
        for i, r in enumerate(right):
            if pred(l, r):
                any_ = hit[i] = True
                out.append((l, r))
        if not any_ and kind in ('left', 'full'):
            out.append((l, None))
    if kind in ('right', 'full'):
        out.extend((None, r) for i, r in enumerate(right) if not hit[i])
    return out


def between(l, r):
    return l['a'] is not None and r['k'] is not None and r['k'] <= l['a'] <= r['k'] + 1


JB5 = [r for r in JB if r['x'] == 5]
p = theta(JA, JB5, between, 'inner')
query('SELECT ja.k, jb.j FROM ja JOIN jb ON ja.a BETWEEN jb.k AND jb.k + 1 WHERE jb.x = 5',
      [[l['k'], r['j']] for l, r in p], 'II')
for kind, word in (('left', 'LEFT JOIN'), ('right', 'RIGHT JOIN'), ('full', 'FULL JOIN')):
    p = theta(JA, JT, lambda l, r: l['a'] is not None and r['k'] is not None and l['a'] > r['k'] + 495, kind)
    query('SELECT ja.k, jt.k FROM ja %s jt ON ja.a > jt.k + 495' % word, [[g(l, 'k'), g(r, 'k')] for l, r in p],
          'II')
query('SELECT COUNT(*), SUM(ja.k + jt.k) FROM ja, jt',
      [[NA * len(JT), sum(l['k'] + r['k'] for l in JA for r in JT if r['k'] is not None)]], 'II')
p = theta(JA, JT, lambda l, r: l['a'] is not None and r['k'] is not None and l['a'] > r['k'] + 495, 'left')
p = [(l, r) for l, r in p if r is None]
query('SELECT ja.k FROM ja LEFT JOIN jt ON ja.a > jt.k + 495 WHERE jt.k IS NULL AND ja.k < 40',
      [[l['k']] for l, r in p if l['k'] < 40], 'I')

# Duplicate keys on both sides, grouped after the join.
p = join(JA, JB, 'a', 'k', 'inner')
groups = {}
for l, r in p:
    groups.setdefault(r['x'] % 7, []).append(l['k'])
query('SELECT MOD(jb.x, 7), COUNT(*), SUM(ja.k) FROM ja JOIN jb ON ja.a = jb.k GROUP BY MOD(jb.x, 7)',
      [[x, len(ks), sum(ks)] for x, ks in groups.items()], 'III')

# The plan shapes (the planner's own estimates in them): the join and the
# aggregate above it run under the collector.
w('query T\nEXPLAIN SELECT COUNT(*), SUM(ja.v), SUM(jb.x) FROM ja, jb WHERE ja.a = jb.k PARALLEL 4\n----')
w('1   EjCollector @@2     Aggr[(4 1) cost=16200,result_num=0]@@3       HashJoin[(3 1) cost=16200,result_num=36000]@@4'
  '         SeqScan[(2 1) cost=3000,result_num=3000](table=JA)@@4         SeqScan[(1 2) cost=1200,result_num=1200]'
  '(table=JB)\n')
w('query T\nEXPLAIN SELECT ja.k, ja.a, jb.j, jb.k FROM ja FULL JOIN jb ON ja.a = jb.k PARALLEL 4\n----')
w('1   EjCollector @@2     HashJoin Full Outer[(3 1) cost=16200,result_num=36000]@@3'
  '       SeqScan[(2 1) cost=3000,result_num=3000](table=JA)@@3       SeqScan[(1 2) cost=1200,result_num=1200]'
  '(table=JB)\n')
w('query T\nEXPLAIN SELECT ja.k, jt.k FROM ja FULL JOIN jt ON ja.a > jt.k + 495 PARALLEL 4\n----')
w('1   EjCollector @@2     NestJoin Full Outer[(3 1) cost=15002,result_num=12000]@@3'
  '       SeqScan[(1 1) cost=3000,result_num=3000](table=JA)@@3       SeqScan[(2 2) cost=4,result_num=4](table=JT)\n')

# A build side larger than a worker's hash memory (max_hash_mem, 32 MiB by
# default, per worker): 1,500,000 rows over two workers go to partition
# files, and the join still gives every row.
NW = 1500000
PAD = 'w' * 24
w('statement ok\nCREATE TABLE jw (k BIGINT, v BIGINT, s VARCHAR(40))\n')
w("statement ok\nINSERT INTO jw VALUES (1, 1, '%s1')\n" % PAD)
have = 1
while have < NW:
    add = min(have, NW - have)
    w("statement ok\nINSERT INTO jw SELECT k + %d, MOD(k + %d, 1000), '%s' || MOD(k + %d, 97) FROM jw WHERE k <= %d\n"
      % (have, have, PAD, have, add))
    have += add
# A self-join builds on one whole copy: at PARALLEL 2 each worker holds
# 750,000 rows, past its memory. FULL: seven rows of each side find nothing.
sv = sum(k % 1000 for k in range(1, NW + 1))
query('SELECT COUNT(*), COUNT(x.k), COUNT(y.k), SUM(x.v), SUM(y.v), COUNT(x.s), COUNT(y.s) '
      'FROM jw x FULL JOIN jw y ON x.k = y.k + 7', [[NW + 7, NW, NW, sv, sv, NW, NW]], 'IIIIIII', 2)
query('SELECT COUNT(*), SUM(y.v), MAX(LENGTH(x.s)), MIN(LENGTH(y.s)) FROM jw x JOIN jw y ON x.k = y.k + 7',
      [[NW - 7, sum(k % 1000 for k in range(1, NW - 6)), len(PAD) + 2, len(PAD) + 1]], 'IIII', 2)

with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), 'join.test'), 'w') as f:
    f.write('\n'.join(l for l in lines if l is not None).rstrip('\n') + '\n')
