#!/usr/bin/env python3
"""Writes index.test: parallel index scans over g(k, p, q, v, s) (B-tree
indexes on k and q) and its index-organised copy gi, each query with
PARALLEL 4 and serially, the answers computed here in Python over the
same deterministic rows (row i: k = i, p = i mod 101 (NULL for 100),
q = i mod 10, v = (i mod 1000) * 1.25, s = 's' || (i mod 50), NULL for
i mod 50 = 1), never taken from the server. Also: an ORDER BY that the
index serves comes out in order, and the virtual tables read in parallel
give the serial rows. Run: python3 index_gen.py > index.test"""
from decimal import ROUND_HALF_UP, Decimal

DOUBLINGS = 13  # 2^13 = 8192 rows: several blocks, every fetcher gets rows
N = 2 ** DOUBLINGS


def s_of(i):
    return None if i % 50 == 1 else 's%d' % (i % 50)


rows = [(i, None if i % 101 == 100 else i % 101, i % 10, Decimal(i % 1000) * Decimal('1.25'), s_of(i))
        for i in range(1, N + 1)]

out = []
w = out.append
w('# Parallel index scans: B-tree ranges and equalities through an index, the')
w('# index-organised table whole, in a key range and with a residual filter,')
w('# an ORDER BY the index serves, and virtual tables. Written by')
w('# index_gen.py, which computes the answers in Python over the same rows.')
w('')


def expr(col_k):
    return ("%s, CASE WHEN MOD(%s, 101) = 100 THEN NULL ELSE MOD(%s, 101) END, MOD(%s, 10), "
            "MOD(%s, 1000) * 1.25, CASE WHEN MOD(%s, 50) = 1 THEN NULL ELSE 's' || MOD(%s, 50) END"
            % ((col_k,) * 7))


for t, org in (('g', ''), ('gi', ' ORGANIZATION INDEX')):
    w('statement ok\nCREATE TABLE %s (k INT PRIMARY KEY, p INT, q INT, v NUMERIC(12,2), s VARCHAR(20))%s\n'
      % (t, org))
    w('statement ok\nINSERT INTO %s VALUES (%s)\n' % (t, expr('1')))
    step = 1
    for _ in range(DOUBLINGS):
        w('statement ok\nINSERT INTO %s SELECT %s FROM %s\n' % (t, expr('k + %d' % step), t))
        step *= 2
w('statement ok\nCREATE INDEX g_q ON g (q)\n')
# (k, p): a range of k through an index the hint names (the key index's name
# is made by the server).
w('statement ok\nCREATE INDEX g_kp ON g (k, p)\n')


def num(d):
    # The server prints NUMERIC values without trailing zeros.
    return format(d.normalize(), 'f')


def q(sql, result, types, sort='', suffixes=(' PARALLEL 4', '')):
    if sort == 'rowsort':
        result = sorted(result)
    for suffix in suffixes:
        w('query %s%s\n%s%s\n----' % (types, (' ' + sort) if sort else '', sql, suffix))
        for r in result:
            for v in r:
                w(v)
        w('')


def agg(sel):
    return [[str(len(sel)), str(sum(r[0] for r in sel)), num(sum((r[3] for r in sel), Decimal(0)))]]


# B-tree range and equality through an index.
q('SELECT /*+ INDEX(g g_kp) */ COUNT(*), SUM(k), SUM(v) FROM g WHERE k BETWEEN 1000 AND 3000',
  agg([r for r in rows if 1000 <= r[0] <= 3000]), 'IIT')
q('SELECT COUNT(*), SUM(k), SUM(v) FROM g WHERE q = 3', agg([r for r in rows if r[2] == 3]), 'IIT')
q('SELECT /*+ INDEX(g g_kp) */ k, p FROM g WHERE k BETWEEN 95 AND 105',
  [[str(r[0]), 'NULL' if r[1] is None else str(r[1])] for r in rows if 95 <= r[0] <= 105], 'II', 'rowsort')
q('SELECT k FROM g WHERE k BETWEEN 10 AND 5000 AND q = 7 AND p = 7',
  [[str(r[0])] for r in rows if 10 <= r[0] <= 5000 and r[2] == 7 and r[1] == 7], 'I', 'rowsort')
q('SELECT /*+ INDEX(g g_kp) */ COUNT(*) FROM g WHERE k BETWEEN 20000 AND 30000', [['0']], 'I')

# The row fetchers of an index range hold the partial aggregates of the rows
# they fetch: NULL arguments left out, every kind of state (counts, sums of
# integers and NUMERIC, averages, extremes of numbers and text), and a
# range that finds nothing.
def fold_aggs(sel):
    ps = [r[1] for r in sel if r[1] is not None]
    ss = [r[4] for r in sel if r[4] is not None]
    vs = [r[3] for r in sel]
    if not sel:
        return [['0', '0', 'NULL', 'NULL', 'NULL', 'NULL', 'NULL']]
    avg = sum(vs, Decimal(0)) / len(vs)
    return [[str(len(sel)), str(len(ps)), str(sum(ps)), min(ss), max(ss), num(avg.quantize(Decimal('0.000001'), rounding=ROUND_HALF_UP)),
             str(max(r[0] for r in sel))]]


for lo, hi in ((500, 7000), (1, 8192), (9000, 9999)):
    q('SELECT /*+ INDEX(g g_kp) */ COUNT(*), COUNT(p), SUM(p), MIN(s), MAX(s), ROUND(AVG(v), 6), MAX(k) FROM g '
      'WHERE k BETWEEN %d AND %d' % (lo, hi), fold_aggs([r for r in rows if lo <= r[0] <= hi]), 'IIITTTI')
# An index over an empty table has no part to search: its one fetcher
# still sends the states as they start.
w('statement ok\nCREATE TABLE ge (k INT, v INT)\n')
w('statement ok\nCREATE INDEX ge_k ON ge (k)\n')
q('SELECT /*+ INDEX(ge ge_k) */ COUNT(*), SUM(v), MAX(k) FROM ge WHERE k BETWEEN 1 AND 5', [['0', 'NULL', 'NULL']],
  'IIT')
w('statement ok\nDROP TABLE ge\n')
# A DISTINCT aggregate takes every row to one worker, fold or not.
q('SELECT /*+ INDEX(g g_kp) */ COUNT(DISTINCT q), COUNT(*) FROM g WHERE k BETWEEN 100 AND 4000',
  [[str(len({r[2] for r in rows if 100 <= r[0] <= 4000})), str(3901)]], 'II')

# The index-organised copy: whole, in a key range, and in a key range with
# a filter on a column outside the key (such a table holds no large
# columns, so the scan workers evaluate every condition where they read).
q('SELECT COUNT(*), SUM(k), SUM(v) FROM gi', agg(rows), 'IIT')
q('SELECT COUNT(*), SUM(k), SUM(v) FROM gi WHERE k BETWEEN 1000 AND 3000',
  agg([r for r in rows if 1000 <= r[0] <= 3000]), 'IIT')
q("SELECT k, s FROM gi WHERE k BETWEEN 1000 AND 3000 AND s LIKE '%7'",
  [[str(r[0]), r[4]] for r in rows if 1000 <= r[0] <= 3000 and r[4] is not None and r[4].endswith('7')], 'IT',
  'rowsort')
q('SELECT COUNT(*) FROM gi WHERE k = 3 OR k = 8000 OR k BETWEEN 40 AND 49', [['12']], 'I')
q('SELECT COUNT(*) FROM gi WHERE k > 100000', [['0']], 'I')

# An ORDER BY that the index serves (descending: the fetchers would give
# position order) comes out in order under PARALLEL.
w('statement ok\nSET use_index_order TO true\n')
q('SELECT /*+ INDEX(g g_kp) */ k FROM g WHERE k BETWEEN 200 AND 230 ORDER BY k DESC', [[str(k)] for k in range(230, 199, -1)], 'I')
q('SELECT k FROM g WHERE k BETWEEN 200 AND 210 ORDER BY k', [[str(k)] for k in range(200, 211)], 'I')
w('statement ok\nSET use_index_order TO false\n')

# The plans: the index scans under the collector, the ordered one serial.
def explain(sql, lines):
    w('query T\nEXPLAIN %s\n----\n%s\n' % (sql, '@@'.join(lines)))


explain('SELECT /*+ INDEX(g g_kp) */ COUNT(*) FROM g WHERE k BETWEEN 1000 AND 3000 PARALLEL 4',
        ['1   EjCollector ', '2     Aggr[(3 1) cost=8390,result_num=0]',
         '3       BtIdxScan[(1 1) cost=8390,result_num=819](table=G)(index=G_KP)'])
explain('SELECT COUNT(*) FROM gi WHERE k BETWEEN 1000 AND 3000 PARALLEL 4',
        ['1   EjCollector ', '2     Aggr[(2 1) cost=4295,result_num=0]',
         '3       IotIdxScan[(1 1) cost=4295,result_num=819](table=GI)'])
explain('SELECT SUM(v) FROM gi PARALLEL 4',
        ['1   EjCollector ', '2     Aggr[(2 1) cost=8192,result_num=0]',
         '3       IotSeqScan[(1 1) cost=8192,result_num=8192](table=GI)'])
w('statement ok\nSET use_index_order TO true\n')
explain('SELECT /*+ INDEX(g g_kp) */ k FROM g WHERE k BETWEEN 200 AND 230 ORDER BY k DESC PARALLEL 4',
        ['1   BtIdxScan[(1 1) cost=8390,result_num=819](table=G)(index=G_KP)'])
w('statement ok\nSET use_index_order TO false\n')

# Virtual tables read in parallel give the serial rows, those that show the
# scanning session included.
q('SELECT ID FROM DUAL', [['1']], 'I')
q("SELECT VAR_VALUE FROM SYS_VARS WHERE VAR_NAME = 'max_parallel'", [['8']], 'T')
q("SELECT POSITION FROM SYS_VARS WHERE VAR_NAME = 'TIME_FORMAT'", [['3']], 'I')
print('\n'.join(out))
