#!/usr/bin/env python3
"""Writes order.test and window.test: ORDER BY and window functions in
parallel plans (PARALLEL 4) and serially, over a small deterministic table,
with every answer computed here in Python, never taken from the server.

Row k (1 .. N) of the fixture:
  p = NULL when k % 37 == 0, else k % 100  (100 values and NULL)
  q = k % 10
  v = (7k mod 1000) * 1.25                  NUMERIC(12,2)
  s = '' when k % 50 == 0, NULL when k % 50 == 1, else 's' || (13k mod 997)

Run: python3 order_gen.py (writes both files beside this script)."""
import hashlib
import os
from decimal import Decimal

N = 2000
HASH_AT = 40  # results with more values are compared by their hash

ROWS = []
for k in range(1, N + 1):
    p = None if k % 37 == 0 else k % 100
    s = '' if k % 50 == 0 else (None if k % 50 == 1 else 's%d' % (13 * k % 997))
    ROWS.append({'k': k, 'p': p, 'q': k % 10, 'v': Decimal(7 * k % 1000) * Decimal('1.25'), 's': s})


def num(d):
    # The server prints NUMERIC values without trailing zeros.
    return format(d.normalize(), 'f') if d != 0 else '0'


def text(v):
    """A value as the test runner prints it."""
    if v is None:
        return 'NULL'
    if isinstance(v, Decimal):
        return num(v)
    if isinstance(v, str):
        return v if v != '' else '(empty)'
    return str(v)


class Out:
    def __init__(self, title):
        self.lines = list(title)
        self.lines.append('')
        self.lines.append('hash-threshold %d' % HASH_AT)
        self.lines.append('')

    def w(self, s):
        self.lines.append(s)

    def fixture(self, table):
        self.w('statement ok\nCREATE TABLE %s (k INT, p INT, q INT, v NUMERIC(12,2), s VARCHAR(20))\n' % table)
        for start in range(0, N, 250):
            vals = []
            for r in ROWS[start:start + 250]:
                s = 'NULL' if r['s'] is None else "'%s'" % r['s']
                p = 'NULL' if r['p'] is None else str(r['p'])
                vals.append('(%d, %s, %d, %s, %s)' % (r['k'], p, r['q'], num(r['v']), s))
            self.w('statement ok\nINSERT INTO %s VALUES %s\n' % (table, ', '.join(vals)))

    def query(self, sql, rows, types, sort='nosort'):
        """The query with PARALLEL 4 and serially; rows in the order given
        (sorted here for rowsort)."""
        vals = [[text(v) for v in r] for r in rows]
        if sort == 'rowsort':
            vals.sort()
        flat = [v for r in vals for v in r]
        for suffix in (' PARALLEL 4', ''):
            self.w('query %s %s\n%s%s\n----' % (types, sort, sql, suffix))
            if len(flat) > HASH_AT:
                md5 = hashlib.md5(''.join(v + '\n' for v in flat).encode()).hexdigest()
                self.w('%d values hashing to %s' % (len(flat), md5))
            else:
                for v in flat:
                    self.w(v)
            self.w('')

    def save(self, name):
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), name), 'w') as f:
            f.write('\n'.join(self.lines).rstrip('\n') + '\n')


def key(v, desc=False, nulls_first=None):
    """A sort key: NULL sorts as the greatest value unless told otherwise."""
    if nulls_first is None:
        nulls_first = desc
    if v is None:
        return (0,) if nulls_first else (2,)
    return (1, v) if not desc else (1, Neg(v))


class Neg:
    def __init__(self, v):
        self.v = v

    def __lt__(self, o):
        return self.v > o.v

    def __eq__(self, o):
        return self.v == o.v


# ---- order.test ----
o = Out(['# ORDER BY in parallel plans: runs sorted on every PE, merged on one,',
         '# handed to the client in order (no rowsort); LIMIT, OFFSET and DISTINCT',
         '# with the sort. Written by order_gen.py, which computes the answers.'])
o.fixture('og')

by = sorted(ROWS, key=lambda r: (key(r['p'], nulls_first=True), key(r['k'], desc=True)))
o.query('SELECT k, p FROM og ORDER BY p NULLS FIRST, k DESC', [[r['k'], r['p']] for r in by], 'II')

by = sorted(ROWS, key=lambda r: key(r['s'], desc=True, nulls_first=False))[:10]
o.query('SELECT s FROM og ORDER BY s DESC NULLS LAST LIMIT 10', [[r['s']] for r in by], 'T')

by = sorted(ROWS, key=lambda r: key(r['k']))[2:5]
o.query('SELECT k FROM og ORDER BY k LIMIT 3 OFFSET 2', [[r['k']] for r in by], 'I')

ps = sorted(set(r['p'] for r in ROWS), key=key)
o.query('SELECT DISTINCT p FROM og ORDER BY p', [[p] for p in ps], 'I')

# Descending NULLs first by default; the top rows of an expression key.
by = sorted(ROWS, key=lambda r: (key(r['v'], desc=True), key(r['k'])))[:7]
o.query('SELECT k, v FROM og ORDER BY v DESC, k LIMIT 7', [[r['k'], r['v']] for r in by], 'IT')

# No rows at all.
o.query('SELECT k FROM og WHERE k < 0 ORDER BY k', [], 'I')

# Top rows of plain columns, where each scan worker leaves out the rows its
# full top heap would drop before building them: NULLs first and last,
# descending and ascending keys, ties broken by later keys, an OFFSET, and
# a carried column outside the keys.
by = sorted(ROWS, key=lambda r: (key(r['p'], nulls_first=True), key(r['k'], desc=True)))[:15]
o.query('SELECT k, p FROM og ORDER BY p NULLS FIRST, k DESC LIMIT 15', [[r['k'], r['p']] for r in by], 'II')
by = sorted(ROWS, key=lambda r: (key(r['p'], desc=True, nulls_first=False), key(r['k'])))[:12]
o.query('SELECT k, p FROM og ORDER BY p DESC NULLS LAST, k LIMIT 12', [[r['k'], r['p']] for r in by], 'II')
by = sorted(ROWS, key=lambda r: (key(r['q']), key(r['v'], desc=True), key(r['k'])))[:9]
o.query('SELECT q, v, k FROM og ORDER BY q, v DESC, k LIMIT 9', [[r['q'], r['v'], r['k']] for r in by], 'ITI')
by = sorted(ROWS, key=lambda r: key(r['k'], desc=True))[100:105]
o.query('SELECT k FROM og ORDER BY k DESC LIMIT 5 OFFSET 100', [[r['k']] for r in by], 'I')
by = sorted(ROWS, key=lambda r: (key(r['v']), key(r['k'])))[:8]
o.query('SELECT s, k FROM og ORDER BY v, k LIMIT 8', [[r['s'], r['k']] for r in by], 'TI')

# Statement constants and bind parameters in the sort workers' keys.
SDV = "CASE WHEN SYSDATE > DATE '2000-01-01' THEN v ELSE -v END"
by = sorted(ROWS, key=lambda r: (key(r['v'], desc=True), key(r['k'])))[:7]
o.query('SELECT k, v FROM og ORDER BY %s DESC, k LIMIT 7' % SDV, [[r['k'], r['v']] for r in by], 'IT')
o.w('query T\nEXPLAIN SELECT k FROM og ORDER BY %s DESC, k LIMIT 7 PARALLEL 4\n----\n1   EjCollector @@2     LimitScan[(4 1) cost=60,result_num=7]@@3       Sort[(2 1) cost=17202,result_num=2000]@@4         SeqScan[(1 1) cost=2000,result_num=2000](table=OG)\n' % SDV)


def order_digest(x):
    top = sorted(ROWS, key=lambda r: (-(r['k'] % x), r['k']))[:5]
    h = 0
    for i, r in enumerate(sorted(ROWS, key=lambda r: (r['k'] % x, -r['k']))):
        h = (h * 31 + r['k'] * (i + 1)) % 1000000007
    return ','.join(str(r['k']) for r in top) + ',' + str(h)


for suffix, name in ((' PARALLEL 4', 'opar4'), ('', 'opar0')):
    o.w('statement ok\nCREATE FUNCTION %s(x INT) RETURN VARCHAR(200) AS\n'
        "  c SYS_REFCURSOR; kk INT; s VARCHAR(200) := ''; h BIGINT := 0; i BIGINT := 0;\n"
        'BEGIN\n'
        "  OPEN c FOR 'SELECT k FROM og ORDER BY MOD(k, :1) DESC, k LIMIT 5%s' USING x;\n"
        '  LOOP\n'
        '    FETCH c INTO kk;\n'
        '    EXIT WHEN c%%NOTFOUND;\n'
        "    s := s || kk || ',';\n"
        '  END LOOP;\n'
        '  CLOSE c;\n'
        "  OPEN c FOR 'SELECT k FROM og ORDER BY MOD(k, :1), k DESC%s' USING x;\n"
        '  LOOP\n'
        '    FETCH c INTO kk;\n'
        '    EXIT WHEN c%%NOTFOUND;\n'
        '    i := i + 1; h := MOD(h * 31 + kk * i, 1000000007);\n'
        '  END LOOP;\n'
        '  CLOSE c;\n'
        '  RETURN s || h;\n'
        'END;\n' % (name, suffix, suffix))
for x in (7, 30):
    for name in ('opar4', 'opar0'):
        o.w('query T\nSELECT %s(%d)\n----\n%s\n' % (name, x, order_digest(x)))
for name in ('opar4', 'opar0'):
    o.w('statement ok\nDROP FUNCTION %s\n' % name)

# The plan shapes (the planner's own estimates in them): the sort and the
# LIMIT above it run under the collector.
o.w('query T\nEXPLAIN SELECT s FROM og ORDER BY s DESC NULLS LAST LIMIT 10 PARALLEL 4\n----')
o.w('1   EjCollector @@2     LimitScan[(4 1) cost=86,result_num=10]@@3       Sort[(2 1) cost=17202,result_num=2000]@@4'
    '         SeqScan[(1 1) cost=2000,result_num=2000](table=OG)\n')
o.save('order.test')

# ---- window.test ----
w = Out(['# Window functions in parallel plans: one window worker buffers every',
         '# row; with one window group its order, with two the arrival order.',
         '# Written by order_gen.py, which computes the answers.'])
w.fixture('wg')


def partitions(rows, part, order):
    """Rows grouped by part, each partition sorted by order."""
    groups = {}
    for r in rows:
        groups.setdefault(part(r), []).append(r)
    return {g: sorted(rs, key=order) for g, rs in groups.items()}


def window_p_k(rows):
    """ROW_NUMBER, RANK and the running SUM(v) over (PARTITION BY p ORDER BY k)."""
    out = {}
    for rs in partitions(rows, lambda r: r['p'], lambda r: r['k']).values():
        total = Decimal(0)
        for i, r in enumerate(rs):
            total += r['v']
            out[r['k']] = (i + 1, i + 1, total)
    return out


f = window_p_k(ROWS)
w.query('SELECT k, p, ROW_NUMBER() OVER (PARTITION BY p ORDER BY k), RANK() OVER (PARTITION BY p ORDER BY k), '
        'SUM(v) OVER (PARTITION BY p ORDER BY k) FROM wg ORDER BY k',
        [[r['k'], r['p']] + list(f[r['k']]) for r in ROWS], 'IIIIT')

desc = {r['k']: i + 1 for i, r in enumerate(sorted(ROWS, key=lambda r: -r['k']))}
w.query('SELECT k, ROW_NUMBER() OVER (PARTITION BY p ORDER BY k), ROW_NUMBER() OVER (ORDER BY k DESC) FROM wg',
        [[r['k'], f[r['k']][0], desc[r['k']]] for r in ROWS], 'III', 'rowsort')

lag = {}
for rs in partitions(ROWS, lambda r: r['q'], lambda r: r['k']).values():
    for i, r in enumerate(rs):
        lag[r['k']] = rs[i - 2]['v'] if i >= 2 else Decimal(0)
w.query('SELECT k, LAG(v, 2, 0) OVER (PARTITION BY q ORDER BY k) FROM wg',
        [[r['k'], lag[r['k']]] for r in ROWS], 'IT', 'rowsort')

# RANK over a key with ties and NULLs (NULL peers with NULL, sorted last).
rank = {}
for rs in partitions(ROWS, lambda r: r['q'], lambda r: key(r['p'])).values():
    for i, r in enumerate(rs):
        rank[r['k']] = i + 1 if i == 0 or rs[i - 1]['p'] != r['p'] else rank[rs[i - 1]['k']]
w.query('SELECT k, RANK() OVER (PARTITION BY q ORDER BY p) FROM wg',
        [[r['k'], rank[r['k']]] for r in ROWS], 'II', 'rowsort')

w.query('SELECT COUNT(*) FROM (SELECT ROW_NUMBER() OVER (ORDER BY k) FROM wg WHERE k < 0)', [[0]], 'I')

# The window worker's rows through a sub-query into an aggregate: every row
# once, each function value beside the pass-through value of its own row
# (r * k pairs them), with one window group (its sorted order) and with two
# (the arrival order); and a filter over the sub-query's rows.
w.query('SELECT COUNT(*), SUM(r * k), SUM(r) FROM (SELECT k, ROW_NUMBER() OVER (PARTITION BY p ORDER BY k) AS r '
        'FROM wg) x', [[N, sum(f[r['k']][0] * r['k'] for r in ROWS), sum(f[r['k']][0] for r in ROWS)]], 'III')
w.query('SELECT COUNT(*), SUM(r1 * k), SUM(r2 * k) FROM (SELECT k, ROW_NUMBER() OVER (PARTITION BY p ORDER BY k) AS r1, '
        'ROW_NUMBER() OVER (ORDER BY k DESC) AS r2 FROM wg) x',
        [[N, sum(f[r['k']][0] * r['k'] for r in ROWS), sum(desc[r['k']] * r['k'] for r in ROWS)]], 'III')
# The same over 32768 rows (wb, doubled from one row), so that the rows
# cross many message boundaries on their way into the window worker and
# out of it: wb.k = 1 .. 32768, p = k mod 101 (NULL where that is 100).
WB = 2 ** 15
w.w('statement ok\nCREATE TABLE wb (k INT, p INT)\n')
w.w('statement ok\nINSERT INTO wb VALUES (1, 1)\n')
for d in range(15):
    off = 2 ** d
    w.w('statement ok\nINSERT INTO wb SELECT k + %d, CASE WHEN MOD(k + %d, 101) = 100 THEN NULL ELSE MOD(k + %d, 101) '
        'END FROM wb\n' % (off, off, off))
wb_rn = {}
for rs in partitions([{'k': k, 'p': None if k % 101 == 100 else k % 101} for k in range(1, WB + 1)],
                     lambda r: r['p'], lambda r: r['k']).values():
    for i, r in enumerate(rs):
        wb_rn[r['k']] = i + 1
w.query('SELECT COUNT(*), SUM(r * k), SUM(r) FROM (SELECT k, ROW_NUMBER() OVER (PARTITION BY p ORDER BY k) AS r '
        'FROM wb) x', [[WB, sum(wb_rn[k] * k for k in wb_rn), sum(wb_rn.values())]], 'III')
w.query('SELECT COUNT(*), SUM(r1 * k), SUM(r2 * k) FROM (SELECT k, ROW_NUMBER() OVER (PARTITION BY p ORDER BY k) AS r1, '
        'ROW_NUMBER() OVER (ORDER BY k DESC) AS r2 FROM wb) x',
        [[WB, sum(wb_rn[k] * k for k in wb_rn), sum((WB - k + 1) * k for k in wb_rn)]], 'III')
first3 = [r for r in ROWS if f[r['k']][0] <= 3]
w.query('SELECT COUNT(*), SUM(k), SUM(r) FROM (SELECT k, ROW_NUMBER() OVER (PARTITION BY p ORDER BY k) AS r FROM wg) x '
        'WHERE r <= 3', [[len(first3), sum(r['k'] for r in first3), sum(f[r['k']][0] for r in first3)]], 'III')

# A LIMIT above the window worker stops it while it still has rows to
# send (one window group hands its rows out in its own order, k here).
w.query('SELECT k, ROW_NUMBER() OVER (ORDER BY k) FROM wg LIMIT 3', [[1, 1], [2, 2], [3, 3]], 'II')

# A NULL frame offset is refused in both plans.
for suffix in (' PARALLEL 4', ''):
    w.w('statement error 窗口偏移量不能为NULL\nSELECT SUM(v) OVER (ORDER BY k ROWS BETWEEN NULL PRECEDING AND CURRENT ROW) '
        'FROM wg%s\n' % suffix)

# Statement constants and bind parameters in the window worker's keys and
# frame bounds.
w.query("SELECT k, ROW_NUMBER() OVER (PARTITION BY p ORDER BY CASE WHEN SYSDATE > DATE '2000-01-01' THEN k "
        "ELSE -k END) FROM wg", [[r['k'], f[r['k']][0]] for r in ROWS], 'II', 'rowsort')
w.w("query T\nEXPLAIN SELECT k, ROW_NUMBER() OVER (PARTITION BY p ORDER BY CASE WHEN SYSDATE > DATE '2000-01-01' "
    "THEN k ELSE -k END) FROM wg PARALLEL 4\n----\n1   EjCollector @@2     Window  @@3       SeqScan[(1 1) cost=2000,result_num=2000](table=WG)\n")


def window_digest(x, y):
    rn = {}
    for rs in partitions(ROWS, lambda r: r['k'] % x, lambda r: -r['k']).values():
        for i, r in enumerate(rs):
            rn[r['k']] = i + 1
    sw = {}
    for rs in partitions(ROWS, lambda r: r['q'], lambda r: r['k']).values():
        for i, r in enumerate(rs):
            sw[r['k']] = sum(t['v'] for t in rs[max(0, i - y):i + 1])
    h = sum(r['k'] * rn[r['k']] for r in ROWS) % 1000000007
    return '%d,%d' % (h, int(sum(sw.values()) * 4))


for suffix, name in ((' PARALLEL 4', 'wpar4'), ('', 'wpar0')):
    w.w('statement ok\nCREATE FUNCTION %s(x INT, y INT) RETURN VARCHAR(200) AS\n'
        '  c SYS_REFCURSOR; kk INT; rn INT; sw NUMERIC(20,2); h BIGINT := 0; t BIGINT := 0;\n'
        'BEGIN\n'
        "  OPEN c FOR 'SELECT k, ROW_NUMBER() OVER (PARTITION BY MOD(k, :1) ORDER BY k DESC), SUM(v) OVER '\n"
        "    || '(PARTITION BY q ORDER BY k ROWS BETWEEN :2 PRECEDING AND CURRENT ROW) FROM wg%s' USING x, y;\n"
        '  LOOP\n'
        '    FETCH c INTO kk, rn, sw;\n'
        '    EXIT WHEN c%%NOTFOUND;\n'
        '    h := MOD(h + kk * rn, 1000000007); t := t + sw * 4;\n'
        '  END LOOP;\n'
        '  CLOSE c;\n'
        "  RETURN h || ',' || t;\n"
        'END;\n' % (name, suffix))
for x, y in ((7, 3), (40, 0)):
    for name in ('wpar4', 'wpar0'):
        w.w('query T\nSELECT %s(%d, %d)\n----\n%s\n' % (name, x, y, window_digest(x, y)))
for name in ('wpar4', 'wpar0'):
    w.w('statement ok\nDROP FUNCTION %s\n' % name)

# The plan shape: the window worker and the sort above it under the collector.
w.w('query T\nEXPLAIN SELECT k, ROW_NUMBER() OVER (PARTITION BY p ORDER BY k) FROM wg ORDER BY k PARALLEL 4\n----')
w.w('1   EjCollector @@2     Sort[(3 1) cost=17202,result_num=2000]@@3       Window  @@4'
    '         SeqScan[(1 1) cost=2000,result_num=2000](table=WG)\n')
w.save('window.test')
