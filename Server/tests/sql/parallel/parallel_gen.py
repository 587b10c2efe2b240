#!/usr/bin/env python3
"""Writes parallel.test: the queries of parallel plans over p(a, b, c, n),
each with PARALLEL 4 and serially, with the answers computed here in
Python over the same deterministic rows (row i: a = i, b = i mod 100,
c = 'v' || (7i mod 1000), n = (i mod 1000) * 1.25), never taken from the
server. Run: python3 parallel_gen.py > parallel.test"""
import json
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

# A worker's error stops the query with the serial plan's error, and the
# session goes on.
for suffix in (' PARALLEL 4', ''):
    w('statement error 除数为0\nSELECT COUNT(*) FROM p WHERE 1 / (a - 77777) > 0%s\n' % suffix)
q('SELECT COUNT(*) FROM p WHERE b = 7', [[str(sum(1 for r in rows if r[1] == 7))]], 'I')
# The scan workers compute the aggregates' arguments over their own rows:
# an error there stops the query too; every kind of partial state reaches
# the merging worker.
for suffix in (' PARALLEL 4', ''):
    w('statement error 除数为0\nSELECT COUNT(*), SUM(1 / (a - 77777)) FROM p%s\n' % suffix)
q('SELECT AVG(a), COUNT(CASE WHEN b = 3 THEN NULL ELSE b END), MIN(c), MAX(c), SUM(n), COUNT(*) FROM p',
  [[num(Decimal(N + 1) / 2), str(sum(1 for r in rows if r[1] != 3)), min(r[2] for r in rows), max(r[2] for r in rows),
    num(sum(r[3] for r in rows)), str(N)]], 'TITTTI')

w('statement ok\nCREATE TABLE pe (a BIGINT, n NUMERIC(12,2))\n')
q('SELECT COUNT(*), SUM(a) FROM pe', [['0', 'NULL']], 'II')
w('statement ok\nINSERT INTO pe VALUES (1, 1.0), (2, 1.00), (3, 2)\n')
q('SELECT DISTINCT n FROM pe', [['1'], ['2']], 'T', 'rowsort')

# A condition on a large-object column is left by the storage scan to its
# operator: filter workers apply it to the rows of the scan workers.
w("statement ok\nCREATE TABLE pl (a BIGINT, t CLOB)\n")
# (Planned while pl is empty, so the estimates are 0.) The filter workers
# take no line of their own; a function over a column is computed by the
# DISTINCT workers; an uncorrelated scalar sub-query is computed by the
# query's thread, and the workers take its value.
w("query T\nEXPLAIN SELECT COUNT(*), SUM(a) FROM pl WHERE t LIKE 'x3' PARALLEL 4\n----\n"
  "1   EjCollector @@2     Aggr[(3 1) cost=0,result_num=0]@@3       SeqScan[(1 1) cost=0,result_num=1](table=PL)\n")
w("query T\nEXPLAIN SELECT DISTINCT MOD(a, 3) FROM pl PARALLEL 4\n----\n"
  "1   EjCollector @@2     Distinct[(2 1) cost=0,result_num=0]@@3       SeqScan[(1 1) cost=0,result_num=1](table=PL)\n")
w("query T\nEXPLAIN SELECT COUNT(*) FROM pl WHERE a > (SELECT MIN(a) FROM pl) PARALLEL 4\n----\n"
  "1   EjCollector @@2     Aggr[(15 1) cost=0,result_num=0]@@3       SeqScan[(14 1) cost=0,result_num=1](table=PL)\n")
w("statement ok\nINSERT INTO pl SELECT a, 'x' || MOD(a, 7) FROM p WHERE a <= 3000\n")
lrows = [(i, 'x%d' % (i % 7)) for i in range(1, 3001)]
lsel = [r for r in lrows if r[1] == 'x3']
q("SELECT COUNT(*), SUM(a) FROM pl WHERE t LIKE 'x3'", [[str(len(lsel)), str(sum(r[0] for r in lsel))]], 'II')
q("SELECT a FROM pl WHERE t LIKE 'x3' AND a < 60", [[s] for s in sorted(str(r[0]) for r in lsel if r[0] < 60)], 'I',
  'rowsort')

# DISTINCT over values an expression makes (arrays, JSON looked up in
# documents): equal values meet on one worker and are one row.
q('SELECT DISTINCT MOD(a, 7) FROM p', [[s] for s in sorted(str(i) for i in range(7))], 'I', 'rowsort')
q('SELECT DISTINCT ARRAY[MOD(b, 3), 1] FROM p', [['{%d,1}' % i] for i in range(3)], 'T', 'rowsort')
docs = ['{"a":"x","b":[1,2]}', '{"b":[1,2],"a":"x","c":1}', '{"a":"y","b":[1,2]}', '{"a":"y"}']
w("statement ok\nCREATE TABLE pj (id BIGINT, j JSON)\n")
cases = ' '.join("WHEN %d THEN '%s'" % (i, d) for i, d in enumerate(docs[:3]))
w("statement ok\nINSERT INTO pj SELECT a, CASE MOD(a, 4) %s ELSE '%s' END FROM p WHERE a <= 400\n" % (cases, docs[3]))
for key in ('a', 'b'):
    vals = {json.dumps(json.loads(d)[key]) if key in json.loads(d) else 'NULL' for d in docs}
    q("SELECT DISTINCT j->'$.%s' FROM pj" % key, [[v] for v in sorted(vals)], 'T', 'rowsort')

q('SELECT COUNT(DISTINCT b) FROM p', [['100']], 'I')
# A HAVING without GROUP BY is decided by the worker that makes the row.
small = sum(1 for r in rows if r[1] < 10)
q('SELECT COUNT(*) FROM p WHERE b < 10 HAVING COUNT(*) > 5', [[str(small)]], 'I')
q('SELECT COUNT(*) FROM p WHERE b < 10 HAVING COUNT(*) > %d' % small, [], 'I')

# Values only the query's thread has: parameters (bind variables of
# dynamic SQL, PL variables of embedded SQL), the statement clock, the user
# and uncorrelated scalar sub-queries reach the workers as constants; IN
# lists with them too. Workers without them would see NULL or fail.
def cnt(pred):
    return str(sum(1 for r in rows if pred(r)))

w("""statement ok
CREATE FUNCTION pcnt(x INT, y INT) RETURN VARCHAR(200) AS
  n1 BIGINT; n2 BIGINT; s1 BIGINT; n3 BIGINT;
BEGIN
  SELECT COUNT(*) INTO n1 FROM p WHERE b = x PARALLEL 4;
  SELECT SUM(a * y) INTO s1 FROM p WHERE b IN (x, 4, y) PARALLEL 4;
  EXECUTE IMMEDIATE 'SELECT COUNT(*) FROM p WHERE b < :1 AND MOD(a, :2) = 1 PARALLEL 4' INTO n2 USING x, y;
  SELECT COUNT(DISTINCT MOD(a, x + y)) INTO n3 FROM p PARALLEL 4;
  RETURN n1 || ',' || s1 || ',' || n2 || ',' || n3;
END;
""")
for x, y in ((7, 9), (30, 2)):
    s1 = sum(r[0] * y for r in rows if r[1] in (x, 4, y))
    exp = '%s,%d,%s,%d' % (cnt(lambda r: r[1] == x), s1, cnt(lambda r: r[1] < x and r[0] % y == 1), x + y)
    w('query T\nSELECT pcnt(%d, %d)\n----\n%s\n' % (x, y, exp))

q("SELECT COUNT(*), MAX(a) FROM p WHERE USER IS NOT NULL AND SYSDATE > DATE '2000-01-01' AND b = 5",
  [[cnt(lambda r: r[1] == 5), str(max(r[0] for r in rows if r[1] == 5))]], 'II')
q("SELECT COUNT(*) FROM p WHERE c <> USER AND CURRENT_DATE < DATE '2000-01-01'", [['0']], 'I')
q('SELECT COUNT(*), SUM(a) FROM p WHERE b = (SELECT MAX(a) FROM pe)',
  [[cnt(lambda r: r[1] == 3), str(sum(r[0] for r in rows if r[1] == 3))]], 'II')
q('SELECT DISTINCT b + (SELECT MIN(a) FROM pe) FROM p WHERE b < 4', [[str(i + 1)] for i in range(4)], 'I', 'rowsort')
q('SELECT COUNT(*) FROM p WHERE b IN (3, 98, 5) AND b NOT IN (5)', [[cnt(lambda r: r[1] in (3, 98))]], 'I')
# (The costs are the planner's estimates.)
for sql, lines in (
        ("SELECT COUNT(*) FROM p WHERE b IN (3, 5) PARALLEL 4",
         ['Aggr[(2 1) cost=131072,result_num=0]', 'SeqScan[(1 1) cost=131072,result_num=2621](table=P)']),
        ("SELECT COUNT(*) FROM p WHERE SYSDATE > DATE '2000-01-01' AND USER IS NOT NULL PARALLEL 4",
         ['Aggr[(3 1) cost=131072,result_num=0]', 'SeqScan[(1 1) cost=131072,result_num=31457](table=P)']),
        ("SELECT DISTINCT b FROM p WHERE b > (SELECT MIN(a) FROM pe) PARALLEL 4",
         ['Distinct[(15 1) cost=131072,result_num=0]', 'SeqScan[(14 1) cost=131072,result_num=52429](table=P)'])):
    w('query T\nEXPLAIN %s\n----\n1   EjCollector @@2     %s@@3       %s\n' % (sql, lines[0], lines[1]))

# The plans (lines as EXPLAIN prints them; the costs are the planner's
# estimates): the collector on top of trees whose operators all have
# ejectors, a hash join included; automatic plans from auto_eje_cast 0 on,
# and none at all with -1, even when asked for.
def explain(sql, lines):
    w('query T\nEXPLAIN %s\n----\n%s\n' % (sql, '@@'.join(lines)))

scan = 'SeqScan[(1 1) cost=131072,result_num=1311](table=P)'
explain('SELECT COUNT(*) FROM p WHERE b = 3 PARALLEL 4',
        ['1   EjCollector ', '2     Aggr[(2 1) cost=131072,result_num=0]', '3       ' + scan])
explain('SELECT DISTINCT b FROM p PARALLEL 4',
        ['1   EjCollector ', '2     Distinct[(2 1) cost=131072,result_num=0]',
         '3       SeqScan[(1 1) cost=131072,result_num=131072](table=P)'])
explain('SELECT b FROM p WHERE b = 3 LIMIT 5 PARALLEL 4',
        ['1   EjCollector ', '2     LimitScan[(2 1) cost=500,result_num=5]', '3       ' + scan])
explain('SELECT x.a FROM p x, pe y WHERE x.a = y.a PARALLEL 4',
        ['1   EjCollector ', '2     HashJoin[(3 1) cost=393234,result_num=3932]',
         '3       SeqScan[(2 1) cost=131072,result_num=131072](table=P)',
         '3       SeqScan[(1 2) cost=3,result_num=3](table=PE)'])
w('statement ok\nSET auto_use_eje TO true\n')
w('statement ok\nSET auto_eje_cast TO 0\n')
explain('SELECT COUNT(*) FROM p WHERE b = 3',
        ['1   EjCollector ', '2     Aggr[(2 1) cost=131072,result_num=0]', '3       ' + scan])
q('SELECT COUNT(*) FROM p WHERE b = 3', [[str(sum(1 for r in rows if r[1] == 3))]], 'I')
w('statement ok\nSET auto_eje_cast TO -1\n')
explain('SELECT COUNT(*) FROM p WHERE b = 3 PARALLEL 4',
        ['1   Aggr[(2 1) cost=131072,result_num=0]', '2     SeqScan[(1 1) cost=131072,result_num=1311](table=P)'])
w('statement ok\nSET auto_eje_cast TO 10000\n')
w('statement ok\nSET auto_use_eje TO false\n')
print('\n'.join(out))
