#!/usr/bin/env python3
"""Writes group.test: GROUP BY (one and two phases, HAVING, DISTINCT
aggregates), ROLLUP, CUBE and GROUPING SETS in parallel plans over
g(k, p, q, v, s), each query with PARALLEL 4 and serially, with the answers
computed here in Python over the same deterministic rows (row k, 1 to N:
p = k mod 101, NULL where that is 100; q = k mod 10; v = (k mod 1000) *
1.25; s = '' where k mod 13 = 0, NULL where it is 1, else 's' || k mod 50),
never taken from the server. The EXPLAIN lines are the plan's shape as this
server prints it. Run: python3 group_gen.py > group.test"""
from collections import defaultdict
from decimal import Decimal
from itertools import product

DOUBLINGS = 15  # 2^15 = 32768 rows
N = 2 ** DOUBLINGS


def s_of(k):
    m = k % 13
    return '' if m == 0 else None if m == 1 else 's%d' % (k % 50)


rows = [(k, None if k % 101 == 100 else k % 101, k % 10, Decimal(k % 1000) * Decimal('1.25'), s_of(k))
        for k in range(1, N + 1)]

out = []
w = out.append
w('# GROUP BY, ROLLUP, CUBE and GROUPING SETS in parallel plans give the serial')
w('# answers. Written by group_gen.py, which computes the answers in Python over')
w('# the same rows.')
w('')
w('statement ok\nCREATE TABLE g (k BIGINT, p INT, q INT, v NUMERIC(12,2), s VARCHAR(20))\n')


def row_sql(off):
    k = 'k + %d' % off if off else 'k'
    return ("SELECT %s, CASE WHEN MOD(%s, 101) = 100 THEN NULL ELSE MOD(%s, 101) END, MOD(%s, 10), "
            "MOD(%s, 1000) * 1.25, CASE MOD(%s, 13) WHEN 0 THEN '' WHEN 1 THEN NULL ELSE 's' || MOD(%s, 50) END "
            "FROM g" % ((k,) * 7))


w("statement ok\nINSERT INTO g VALUES (1, 1, 1, 1.25, NULL)\n")
m = 1
for _ in range(DOUBLINGS):
    w('statement ok\nINSERT INTO g %s\n' % row_sql(m))
    m *= 2


def num(d):
    # The server prints NUMERIC values without trailing zeros.
    return format(d.normalize(), 'f') if d != 0 else '0'


def txt(x):
    if x is None:
        return 'NULL'
    if x == '':
        return '(empty)'
    return str(x)


def q(sql, result, types, sort='rowsort'):
    for suffix in (' PARALLEL 4', ''):
        w('query %s%s\n%s%s\n----' % (types, (' ' + sort) if sort else '', sql, suffix))
        for r in (sorted(result) if sort == 'rowsort' else result):
            for v in r:
                w(v)
        w('')


def groups(keyf, src=rows):
    d = defaultdict(list)
    for r in src:
        d[keyf(r)].append(r)
    return d


def sumv(rs):
    return num(sum(r[3] for r in rs))


# One phase: rows routed by the key's hash to four grouping workers.
gp = groups(lambda r: r[1])
q('SELECT p, COUNT(*), SUM(v) FROM g GROUP BY p',
  [[txt(k), str(len(v)), sumv(v)] for k, v in gp.items()], 'ITT')
w('query T\nEXPLAIN SELECT p, COUNT(*) FROM g GROUP BY p PARALLEL 4\n----\n1   EjCollector @@2     HashGroup[(2 1) cost=0,result_num=100]@@3       SeqScan[(1 1) cost=32768,result_num=32768](table=G)\n')

# Few groups expected (k < 3): partial workers and one merging worker.
few = [r for r in rows if r[0] < 3]
gq = groups(lambda r: r[2], few)
q('SELECT q, COUNT(*), SUM(v), MAX(s) FROM g WHERE k < 3 GROUP BY q',
  [[txt(k), str(len(v)), sumv(v), txt(max((r[4] for r in v if r[4] is not None), default=None))]
   for k, v in gq.items()], 'ITTT')

# HAVING over the workers' own rows.
q('SELECT p, SUM(v) FROM g GROUP BY p HAVING SUM(v) > 205000',
  [[txt(k), sumv(v)] for k, v in gp.items() if sum(r[3] for r in v) > 205000], 'IT')

# '' and NULL are two groups (def_empty_str_as_null is off).
gs = groups(lambda r: r[4])
q('SELECT s, COUNT(*) FROM g GROUP BY s', [[txt(k), str(len(v))] for k, v in gs.items()], 'TI')

# A DISTINCT aggregate: the sort-grouping workers (a DISTINCT query, so
# that no ORDER BY sort of the groups is planned above them).
q('SELECT DISTINCT p, COUNT(DISTINCT q), COUNT(*) FROM g GROUP BY p',
  [[txt(k), str(len(set(r[2] for r in v))), str(len(v))] for k, v in gp.items()], 'III')
w('query T\nEXPLAIN SELECT DISTINCT p, COUNT(DISTINCT q) FROM g GROUP BY p PARALLEL 4\n----\n1   EjCollector @@2     Distinct[(4 1) cost=0,result_num=0]@@3       SortGroup[(2 1) cost=0,result_num=100]@@4         SeqScan[(1 1) cost=32768,result_num=32768](table=G)\n')


# Grouping sets: (p, q) levels with their GROUPING_ID.
def grouping_rows(sets, aggr):
    res = []
    for st in sets:
        d = groups(lambda r: tuple(r[1] if 'p' in st else None for _ in [0]) + tuple(r[2] if 'q' in st else None
                                                                                    for _ in [0]))
        gid = (0 if 'p' in st else 2) + (0 if 'q' in st else 1)
        for (pk, qk), v in d.items():
            res.append([txt(pk), txt(qk), aggr(v), str(gid)])
    return res


q('SELECT p, q, SUM(v), GROUPING_ID(p, q) FROM g GROUP BY ROLLUP(p, q)',
  grouping_rows([('p', 'q'), ('p',), ()], sumv), 'IITI')
w('query T\nEXPLAIN SELECT p, q, SUM(v) FROM g GROUP BY ROLLUP(p, q) PARALLEL 4\n----\n1   EjCollector @@2     HashGroup[(2 1) cost=0,result_num=10000]@@3       SeqScan[(1 1) cost=32768,result_num=32768](table=G)\n')
q('SELECT p, q, COUNT(*), GROUPING_ID(p, q) FROM g GROUP BY CUBE(p, q)',
  grouping_rows([('p', 'q'), ('p',), ('q',), ()], lambda v: str(len(v))), 'IIII')
q('SELECT p, q, COUNT(*), GROUPING_ID(p, q) FROM g GROUP BY GROUPING SETS ((p), (q))',
  grouping_rows([('p',), ('q',)], lambda v: str(len(v))), 'IIII')

# NUMERIC keys 1.0 and 1.00 are one group, by hash and by sort.
w('statement ok\nCREATE TABLE gn (n NUMERIC, a INT)\n')
w('statement ok\nINSERT INTO gn VALUES (1.0, 1), (1.00, 2), (2, 3), (1, 4), (NULL, 5), (NULL, 6)\n')
q('SELECT n, COUNT(*) FROM gn GROUP BY n', [['1', '3'], ['2', '1'], ['NULL', '2']], 'TI')
q('SELECT DISTINCT n, COUNT(DISTINCT a) FROM gn GROUP BY n', [['1', '3'], ['2', '1'], ['NULL', '2']], 'TI')

# A table of three rows: fewer groups expected than grouping workers, so
# partial workers send their states to one merging worker (and, for the
# ROLLUP, to the grouping-sets worker).
w('statement ok\nCREATE TABLE g3 (x INT, y INT)\n')
w('statement ok\nINSERT INTO g3 VALUES (1, 10), (1, 20), (NULL, 5)\n')
q('SELECT x, COUNT(*), SUM(y), MIN(y) FROM g3 GROUP BY x', [['1', '2', '30', '10'], ['NULL', '1', '5', '5']], 'IIII')
q('SELECT x, SUM(y), GROUPING_ID(x) FROM g3 GROUP BY ROLLUP(x)',
  [['1', '30', '0'], ['NULL', '5', '0'], ['NULL', '35', '1']], 'III')

# A key that an expression makes as an array: each group's entry keeps its
# own copy of the key, not the data of the row that made the group (the
# next rows' evaluation reuses that memory).
ag = groups(lambda r: (r[2], r[0] % 7))
q('SELECT ARRAY[q, MOD(k, 7)], COUNT(*), MIN(k) FROM g GROUP BY 1',
  [['{%d,%d}' % key, str(len(rs)), str(min(r[0] for r in rs))] for key, rs in ag.items()], 'TII')

# No rows: no group; the grand total of a ROLLUP is one row all the same,
# as the serial plan gives it.
q('SELECT p, COUNT(*) FROM g WHERE k < 0 GROUP BY p', [], 'II')
q('SELECT p, COUNT(*) FROM g WHERE k < 0 GROUP BY ROLLUP(p)', [['NULL', '0']], 'II')

# The tables go: the other files of this directory share the database.
for t in ('g', 'gn', 'g3'):
    w('statement ok\nDROP TABLE %s\n' % t)

print('\n'.join(out).rstrip('\n') + '\n', end='')
