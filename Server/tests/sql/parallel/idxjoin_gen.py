#!/usr/bin/env python3
"""Writes idxjoin.test: index nested-loop joins and index sub-links in
parallel plans (PARALLEL 4) and serially: inner joins through a unique and a
non-unique index, the joins keeping the driving rows (LEFT JOIN) over NULL
keys and keys no index row has, an ON condition beyond the keys, a WHERE
clause over both sides (applied to inner pairs and NULL-extended rows
alike) and an empty driving side; EXISTS and NOT EXISTS through the
sub-query's index, with a condition beyond the keys and a filter on the
outer rows. Every answer is computed here in Python over the same
deterministic rows, never taken from the server; EXPLAIN shows the
operators under the collector.

Tables:
  iu(a INT, c INT, v INT), a = 0 .. NU - 1: c = a % 2500 (four rows a key), v = (a // 10) % 10;
    unique index on a, index on c
  il(id INT, a INT), id = 0 .. NL - 1: a = 7 id; plus (1000, NULL),
    (1001, 5), (1002, 5), (1003, 20000), (1004, 499)
  ie: il's columns, no rows.

Run: python3 idxjoin_gen.py (writes idxjoin.test beside this script)."""
import hashlib
import os

NU = 10000
NL = 100
C_MOD = 2500
HASH_AT = 40

IU = [{'a': a, 'c': a % C_MOD, 'v': (a // 10) % 10} for a in range(NU)]
IL = [{'id': i, 'a': 7 * i} for i in range(NL)]
IL += [{'id': 1000, 'a': None}, {'id': 1001, 'a': 5}, {'id': 1002, 'a': 5}, {'id': 1003, 'a': 20000},
       {'id': 1004, 'a': 499}]


def text(v):
    return 'NULL' if v is None else str(v)


def sqlv(v):
    return 'NULL' if v is None else str(v)


lines = ['# Index nested-loop joins in parallel plans give the serial answers: inner',
         '# joins through unique and non-unique indexes, joins keeping the driving',
         '# rows over NULL keys and keys without partner, conditions beyond the keys,',
         '# filters over both sides and an empty driving side.',
         '# Written by idxjoin_gen.py, which computes the answers.', '', 'hash-threshold %d' % HASH_AT, '']
w = lines.append

w('statement ok\nCREATE TABLE n10 (n INT)\n')
w('statement ok\nINSERT INTO n10 VALUES (0), (1), (2), (3), (4), (5), (6), (7), (8), (9)\n')
w('statement ok\nCREATE TABLE iu (a INT, c INT, v INT)\n')
w('statement ok\nINSERT INTO iu SELECT x.n + 10 * y.n + 100 * z.n + 1000 * t.n, '
  'MOD(x.n + 10 * y.n + 100 * z.n + 1000 * t.n, %d), y.n FROM n10 x, n10 y, n10 z, n10 t\n' % C_MOD)
w('statement ok\nCREATE UNIQUE INDEX iu_a ON iu (a)\n')
w('statement ok\nCREATE INDEX iu_c ON iu (c)\n')
# With the column statistics a key of iu_c is known to reach four rows.
w('statement ok\nANALYZE TABLE iu COMPUTE STATISTICS FOR ALL COLUMNS\n')
w('statement ok\nCREATE TABLE il (id INT, a INT)\n')
vals = ', '.join('(%s, %s)' % (sqlv(r['id']), sqlv(r['a'])) for r in IL)
w('statement ok\nINSERT INTO il VALUES %s\n' % vals)
w('statement ok\nCREATE TABLE ie (id INT, a INT)\n')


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


def explain(sql, plan):
    w('query T\nEXPLAIN %s PARALLEL 4\n----\n%s\n' % (sql, plan))


def join(left, right, lk, rk, keep_left, extra=None):
    """Pairs (l, r) of left[lk] = right[rk] (NULL never equal) with an extra
    ON condition; with keep_left, (l, None) for a left row without partner."""
    by = {}
    for r in right:
        by.setdefault(r[rk], []).append(r)
    out = []
    for l in left:
        hit = False
        for r in (by.get(l[lk], []) if l[lk] is not None else []):
            if extra is not None and not extra(l, r):
                continue
            hit = True
            out.append((l, r))
        if keep_left and not hit:
            out.append((l, None))
    return out


def g(row, c):
    return None if row is None else row[c]


def total(vals):
    vals = [v for v in vals if v is not None]
    return sum(vals) if vals else None


# The unique index: each driving key finds at most one row.
p = join(IL, IU, 'a', 'a', False)
SQL = 'SELECT COUNT(*), SUM(iu.v) FROM il, iu WHERE il.a = iu.a'
explain(SQL, '1   EjCollector @@2     Aggr[(5 1) cost=2205,result_num=0]@@3       '
        'IndexJoin[(4 1) cost=2205,result_num=10500]@@4         '
        'BtIdxScan[(2 1) cost=10000,result_num=10000](table=IU)(index=IU_A)@@4         '
        'SeqScan[(1 2) cost=105,result_num=105](table=IL)')
query(SQL, [[len(p), total(r['v'] for l, r in p)]], 'II')
query('SELECT il.id, iu.a, iu.v FROM il JOIN iu ON il.a = iu.a', [[l['id'], r['a'], r['v']] for l, r in p], 'III')

# The non-unique index: a key reaches 4 rows, duplicate driving keys each
# pair with all of them.
p = join(IL, IU, 'a', 'c', False)
query('SELECT il.id, iu.a FROM il JOIN iu ON il.a = iu.c', [[l['id'], r['a']] for l, r in p], 'II')

# A filter over both sides applies to the inner pairs.
p = [(l, r) for l, r in join(IL, IU, 'a', 'c', False) if (l['id'] + r['v']) % 3 == 0]
query('SELECT il.id, iu.a, iu.v FROM il JOIN iu ON il.a = iu.c WHERE MOD(il.id + iu.v, 3) = 0',
      [[l['id'], r['a'], r['v']] for l, r in p], 'III')

# LEFT JOIN keeps every driving row once: NULL keys, keys without partner.
p = join(IL, IU, 'a', 'a', True)
SQL = 'SELECT il.id, il.a, iu.a, iu.v FROM il LEFT JOIN iu ON il.a = iu.a'
explain(SQL, '1   EjCollector @@2     IndexJoin Right Outer[(4 1) cost=2205,result_num=105]@@3       '
        'BtIdxScan[(2 1) cost=10000,result_num=10000](table=IU)(index=IU_A)@@3       '
        'SeqScan[(1 2) cost=105,result_num=105](table=IL)')
query(SQL, [[l['id'], l['a'], g(r, 'a'), g(r, 'v')] for l, r in p], 'IIII')
query('SELECT COUNT(*), COUNT(iu.v), SUM(iu.v) FROM il LEFT JOIN iu ON il.a = iu.c',
      [[len(q), sum(1 for l, r in q if r is not None), total(g(r, 'v') for l, r in q)]
       for q in [join(IL, IU, 'a', 'c', True)]], 'III')

# An ON condition beyond the keys: the pairs it refuses are no match.
p = join(IL, IU, 'a', 'c', True, lambda l, r: r['v'] > l['id'] % 10)
query('SELECT il.id, iu.a FROM il LEFT JOIN iu ON il.a = iu.c AND iu.v > MOD(il.id, 10)',
      [[l['id'], g(r, 'a')] for l, r in p], 'II')

# The WHERE clause applies after the join, to NULL-extended rows too.
p = [(l, r) for l, r in join(IL, IU, 'a', 'a', True) if g(r, 'v') is None or g(r, 'v') < 3]
query('SELECT il.id, iu.v FROM il LEFT JOIN iu ON il.a = iu.a WHERE iu.v IS NULL OR iu.v < 3',
      [[l['id'], g(r, 'v')] for l, r in p], 'II')
p = [(l, r) for l, r in join(IL, IU, 'a', 'c', True) if r is None or r['v'] + l['id'] > 50]
query('SELECT il.id, iu.a FROM il LEFT JOIN iu ON il.a = iu.c WHERE iu.v IS NULL OR iu.v + il.id > 50',
      [[l['id'], g(r, 'a')] for l, r in p], 'II')

# An uncorrelated scalar sub-query reaches the workers as a constant.
top = max(r['v'] for r in IU)
p = [(l, r) for l, r in join(IL, IU, 'a', 'a', False) if r['v'] == top]
query('SELECT COUNT(*) FROM il, iu WHERE il.a = iu.a AND iu.v = (SELECT MAX(v) FROM iu)', [[len(p)]], 'I')

# Operators above the join: ORDER BY with LIMIT, GROUP BY over the rows a
# LEFT JOIN keeps.
p = join(IL, IU, 'a', 'a', False)
query('SELECT il.id FROM il, iu WHERE il.a = iu.a ORDER BY il.id DESC LIMIT 3',
      [[i] for i in sorted((l['id'] for l, r in p), reverse=True)[:3]], 'I')
q = join(IL, IU, 'a', 'c', True)
query('SELECT il.id, COUNT(iu.a) FROM il LEFT JOIN iu ON il.a = iu.c GROUP BY il.id',
      [[l['id'], sum(1 for l2, r in q if l2 is l and r is not None)] for l in IL], 'II')

# An empty driving side reads no index row.
query('SELECT COUNT(*) FROM ie, iu WHERE ie.a = iu.a', [[0]], 'I')
query('SELECT COUNT(*), COUNT(iu.a) FROM ie LEFT JOIN iu ON ie.a = iu.a', [[0, 0]], 'II')

# EXISTS and NOT EXISTS through the sub-query's index: each outer row is
# decided once over every sub-query row its key reaches; a NULL key has none.
def exists(l, ck, extra=None):
    if l['a'] is None:
        return False
    return any(r[ck] == l['a'] and (extra is None or extra(l, r)) for r in IU)


SQL = 'SELECT il.id FROM il WHERE EXISTS (SELECT 1 FROM iu WHERE iu.a = il.a)'
explain(SQL, '1   EjCollector @@2     IndexLink[(5 1) cost=2206,result_num=52,dir=1]@@3       '
        'SeqScan[(4 1) cost=105,result_num=105](table=IL)@@3       '
        'SubQuery[(3 2) cost=0,result_num=10000]@@4         '
        'BtIdxScan[(1 1) cost=10000,result_num=10000](table=IU)(index=IU_A)')
query(SQL, [[l['id']] for l in IL if exists(l, 'a')], 'I')
query('SELECT il.id FROM il WHERE NOT EXISTS (SELECT 1 FROM iu WHERE iu.a = il.a)',
      [[l['id']] for l in IL if not exists(l, 'a')], 'I')
query('SELECT il.id FROM il WHERE NOT EXISTS (SELECT 1 FROM iu WHERE iu.c = il.a)',
      [[l['id']] for l in IL if not exists(l, 'c')], 'I')
# A condition beyond the keys decides which sub-query rows match.
query('SELECT il.id FROM il WHERE EXISTS (SELECT 1 FROM iu WHERE iu.c = il.a AND iu.v > MOD(il.id, 10))',
      [[l['id']] for l in IL if exists(l, 'c', lambda l, r: r['v'] > l['id'] % 10)], 'I')
query('SELECT il.id FROM il WHERE EXISTS (SELECT 1 FROM iu WHERE iu.c = il.a) AND il.id > 50',
      [[l['id']] for l in IL if exists(l, 'c') and l['id'] > 50], 'I')
query('SELECT COUNT(*) FROM ie WHERE EXISTS (SELECT 1 FROM iu WHERE iu.a = ie.a)', [[0]], 'I')


# The directory's files share one server: the tables go with the file.
for t in ['ie', 'il', 'iu', 'n10']:
    lines += ['statement ok', 'DROP TABLE ' + t, '']

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'idxjoin.test')
with open(out, 'w') as f:
    f.write('\n'.join(lines) + '\n')
