#!/usr/bin/env python3
"""Writes group.test: GROUP BY (one and two phases, HAVING, DISTINCT
aggregates), ROLLUP, CUBE and GROUPING SETS in parallel plans over
g(k, p, q, v, s), each query with PARALLEL 4 and serially, with the answers
computed here in Python over the same deterministic rows (row k, 1 to N:
p = k mod 101, NULL where that is 100; q = k mod 10; v = (k mod 1000) *
1.25; s = '' where k mod 13 = 0, NULL where it is 1, else 's' || k mod 50),
never taken from the server. The EXPLAIN lines are the plan's shape as this
server prints it. Run: python3 group_gen.py > group.test"""
import hashlib
from collections import defaultdict
from decimal import Decimal
from itertools import product

from pair_queries import pair_query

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
    pair_query(w, sql, result, types, sort)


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

# Statement constants in the grouping workers' own expressions: SYSDATE,
# computed once on the query's thread, in the key and in HAVING.
SD = "CASE WHEN SYSDATE > DATE '2000-01-01' THEN q ELSE -q END"
gq_all = groups(lambda r: r[2])
q("SELECT %s, COUNT(*), SUM(v) FROM g GROUP BY %s HAVING COUNT(*) > 0 AND SYSDATE > DATE '2000-01-01'" % (SD, SD),
  [[txt(k), str(len(v)), sumv(v)] for k, v in gq_all.items()], 'ITT')
w("query T\nEXPLAIN SELECT %s, COUNT(*) FROM g GROUP BY %s PARALLEL 4\n----\n1   EjCollector @@2     HashGroup[(2 1) cost=0,result_num=1]@@3       SeqScan[(1 1) cost=32768,result_num=32768](table=G)\n" % (SD, SD))


# Bind parameters in the grouping workers' expressions: a function's
# arguments in the key and HAVING of static SQL, and the bound values of
# dynamic SQL in the aggregate arguments, the filter and HAVING of the hash,
# grouping-sets and sort-grouping workers.
def grp_digest(x, y):
    one = [r for r in rows if r[2] != y and r[0] % x == y]
    res = [len(one), sum(r[3] * 4 for r in one)]
    sel = [r for r in rows if r[0] > y]
    d = groups(lambda r: r[2], sel)
    hv = [(qk, v) for qk, v in d.items() if sum(r[3] for r in v) > 1000 * y]
    res += [len(hv), sum((qk + 1) * len(v) for qk, v in hv), sum(r[3] * x * 4 for _, v in hv for r in v)]
    roll = []
    for lv in (2, 1, 0):
        dd = groups(lambda r: (r[1] if lv > 0 else None, r[2] if lv > 1 else None), sel)
        roll += [(pk, qk, v) for (pk, qk), v in dd.items()]
    res += [len(roll), sum(((pk if pk is not None else -1) + 2) * ((qk if qk is not None else -1) + 2) * len(v)
                           for pk, qk, v in roll), sum(r[3] * x * 4 for _, _, v in roll for r in v)]
    dp = groups(lambda r: r[1], sel)
    res += [len(dp), sum(((pk if pk is not None else -1) + 2) * len(set(r[2] for r in v)) for pk, v in dp.items())]
    return ','.join(str(int(v)) for v in res)


for suffix, name in ((' PARALLEL 4', 'gpar4'), ('', 'gpar0')):
    w('statement ok\nCREATE FUNCTION %s(x INT, y INT) RETURN VARCHAR(400) AS\n'
      '  c SYS_REFCURSOR; c1 BIGINT; t1 BIGINT; pk INT; qk INT; n BIGINT; sv NUMERIC(20,2);\n'
      '  n2 BIGINT := 0; c2 BIGINT := 0; t2 BIGINT := 0; n3 BIGINT := 0; c3 BIGINT := 0; t3 BIGINT := 0;\n'
      '  n4 BIGINT := 0; c4 BIGINT := 0;\n'
      'BEGIN\n'
      '  SELECT COUNT(*), SUM(v) * 4 INTO c1, t1 FROM g WHERE q <> y GROUP BY MOD(k, x) HAVING MOD(k, x) = y%s;\n'
      "  OPEN c FOR 'SELECT q, COUNT(*), SUM(v * :1) FROM g WHERE k > :2 GROUP BY q HAVING SUM(v) > 1000 * :3%s'\n"
      '    USING x, y, y;\n'
      '  LOOP\n'
      '    FETCH c INTO qk, n, sv;\n'
      '    EXIT WHEN c%%NOTFOUND;\n'
      '    n2 := n2 + 1; c2 := c2 + (qk + 1) * n; t2 := t2 + sv * 4;\n'
      '  END LOOP;\n'
      '  CLOSE c;\n'
      "  OPEN c FOR 'SELECT p, q, COUNT(*), SUM(v * :1) FROM g WHERE k > :2 GROUP BY ROLLUP(p, q)%s' USING x, y;\n"
      '  LOOP\n'
      '    FETCH c INTO pk, qk, n, sv;\n'
      '    EXIT WHEN c%%NOTFOUND;\n'
      '    n3 := n3 + 1; c3 := c3 + (NVL(pk, -1) + 2) * (NVL(qk, -1) + 2) * n; t3 := t3 + sv * 4;\n'
      '  END LOOP;\n'
      '  CLOSE c;\n'
      "  OPEN c FOR 'SELECT DISTINCT p, COUNT(DISTINCT q) FROM g WHERE k > :1 GROUP BY p%s' USING y;\n"
      '  LOOP\n'
      '    FETCH c INTO pk, n;\n'
      '    EXIT WHEN c%%NOTFOUND;\n'
      '    n4 := n4 + 1; c4 := c4 + (NVL(pk, -1) + 2) * n;\n'
      '  END LOOP;\n'
      '  CLOSE c;\n'
      "  RETURN c1 || ',' || t1 || ',' || n2 || ',' || c2 || ',' || t2 || ',' || n3 || ',' || c3 || ',' || t3\n"
      "    || ',' || n4 || ',' || c4;\n"
      'END;\n' % (name, suffix, suffix, suffix, suffix))
for x, y in ((7, 3), (13, 0)):
    for name in ('gpar4', 'gpar0'):
        w('query T\nSELECT %s(%d, %d)\n----\n%s\n' % (name, x, y, grp_digest(x, y)))
for name in ('gpar4', 'gpar0'):
    w('statement ok\nDROP FUNCTION %s\n' % name)

# A column and an expression as keys: each scan worker routes a row by the
# hash of both keys, the expression computed over its own values of the row;
# a row routed by other values would leave a group split over two grouping
# workers. Then a ROLLUP over such keys: the partial workers fed by that
# routing, their states merged by one grouping-sets worker. Results of more
# than 40 values by their hash.
w('hash-threshold 40\n')


def qh(sql, result, types):
    flat = [v for r in sorted(result) for v in r]
    md5 = hashlib.md5(''.join(v + '\n' for v in flat).encode()).hexdigest()
    for suffix in (' PARALLEL 4', ''):
        w('query %s rowsort\n%s%s\n----\n%d values hashing to %s\n' % (types, sql, suffix, len(flat), md5))


qh('SELECT p, MOD(k, 7), COUNT(*), SUM(v) FROM g GROUP BY p, MOD(k, 7)',
   [[txt(pk), str(m), str(len(v)), sumv(v)] for (pk, m), v in groups(lambda r: (r[1], r[0] % 7)).items()], 'IIIT')
rm = [[txt(pk), str(m), str(len(v)), sumv(v)] for (pk, m), v in groups(lambda r: (r[1], r[0] % 3)).items()]
rm += [[txt(pk), 'NULL', str(len(v)), sumv(v)] for pk, v in gp.items()]
rm += [['NULL', 'NULL', str(len(rows)), sumv(rows)]]
qh('SELECT p, MOD(k, 3), COUNT(*), SUM(v) FROM g GROUP BY ROLLUP(p, MOD(k, 3))', rm, 'IIIT')

# The tables go: the other files of this directory share the database.
for t in ('g', 'gn', 'g3'):
    w('statement ok\nDROP TABLE %s\n' % t)

print('\n'.join(out).rstrip('\n') + '\n', end='')
