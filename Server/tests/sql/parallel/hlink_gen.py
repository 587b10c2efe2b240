#!/usr/bin/env python3
"""Writes hlink.test: sub-query predicates decided by hashing (EXISTS, NOT
EXISTS, IN, NOT IN with and without a NULL in the sub-query, = ANY, > ALL,
a comparison with a one-row sub-query and with a sub-query of two rows;
keys of INT against BIGINT and NUMERIC of two scales) in
parallel plans (PARALLEL 4) and serially, with every answer computed here in
Python over the same deterministic rows under SQL's three-valued logic,
never taken from the server.

Tables:
  ha(k INT, a INT, b INT), row k = 1 .. NA:
    a = NULL when k % 19 == 0, else k % 300; b = k % 50
  hb(j INT, k BIGINT, x INT), row j = 1 .. NB:
    k = NULL when j % 29 == 0, else (7j) % 400; x = j % 100
  hv(k INT, v NUMERIC(12,2)), k = 1 .. 200, v = k / 4
  hw(j INT, w NUMERIC(10,1)), j = 1 .. 150, w = j / 2; and (151, NULL)

Run: python3 hlink_gen.py (writes hlink.test beside this script)."""
import hashlib
import os
from fractions import Fraction

NA = 2000
NB = 900
HASH_AT = 40

HA = [{'k': k, 'a': None if k % 19 == 0 else k % 300, 'b': k % 50} for k in range(1, NA + 1)]
HB = [{'j': j, 'k': None if j % 29 == 0 else (7 * j) % 400, 'x': j % 100} for j in range(1, NB + 1)]


def text(v):
    return 'NULL' if v is None else str(v)


def dec(f):
    """A quarter or a half as a decimal literal; NULL for None."""
    if f is None:
        return 'NULL'
    return '%d.%02d' % (f.numerator * 100 // f.denominator // 100, f.numerator * 100 // f.denominator % 100)


lines = ['# Sub-query predicates decided by hashing give the serial answers in parallel',
         '# plans: EXISTS, NOT EXISTS, IN, NOT IN over a NULL, = ANY, > ALL and the',
         '# comparisons with a one-row sub-query, the error of one with two rows.',
         '# Written by hlink_gen.py, which computes the answers.', '', 'hash-threshold %d' % HASH_AT, '']
w = lines.append


def fixture(name, cols, decl, rows):
    w('statement ok\nCREATE TABLE %s (%s)\n' % (name, decl))
    for start in range(0, len(rows), 300):
        vals = ['(%s)' % ', '.join(text(r[c]) for c in cols) for r in rows[start:start + 300]]
        w('statement ok\nINSERT INTO %s VALUES %s\n' % (name, ', '.join(vals)))


fixture('ha', ['k', 'a', 'b'], 'k INT, a INT, b INT', HA)
fixture('hb', ['j', 'k', 'x'], 'j INT, k BIGINT, x INT', HB)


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


def error(sql, message, degree=4):
    for suffix in (' PARALLEL %d' % degree, ''):
        w('statement error %s\n%s%s\n' % (message, sql, suffix))


# Three-valued comparisons: None is unknown.
def eq(a, b):
    return None if a is None or b is None else a == b


def gt(a, b):
    return None if a is None or b is None else a > b


def any_of(vals):
    """SQL's OR over a set: TRUE when one is TRUE, else unknown when one is
    unknown, else FALSE (an empty set is FALSE)."""
    if any(v is True for v in vals):
        return True
    return None if any(v is None for v in vals) else False


def all_of(vals):
    """SQL's AND over a set (an empty set is TRUE)."""
    if any(v is False for v in vals):
        return False
    return None if any(v is None for v in vals) else True


def matching(r):
    return [s for s in HB if eq(s['k'], r['a']) is True]


# EXISTS and NOT EXISTS, correlated on hb.k = ha.a (a NULL key meets
# nothing), one with a second correlated condition.
query('SELECT ha.k, ha.a FROM ha WHERE EXISTS (SELECT 1 FROM hb WHERE hb.k = ha.a)',
      [[r['k'], r['a']] for r in HA if matching(r)], 'II')
query('SELECT ha.k, ha.a FROM ha WHERE NOT EXISTS (SELECT 1 FROM hb WHERE hb.k = ha.a)',
      [[r['k'], r['a']] for r in HA if not matching(r)], 'II')
query('SELECT ha.k FROM ha WHERE EXISTS (SELECT 1 FROM hb WHERE hb.k = ha.a AND hb.x > ha.b)',
      [[r['k']] for r in HA if any(s['x'] > r['b'] for s in matching(r))], 'I')
query('SELECT COUNT(*), SUM(ha.b) FROM ha WHERE NOT EXISTS (SELECT 1 FROM hb WHERE hb.k = ha.a AND hb.x < 20)',
      [[len(sel), sum(r['b'] for r in sel)] for sel in
       [[r for r in HA if not any(s['x'] < 20 for s in matching(r))]]], 'II')

# IN and = ANY: TRUE rows only.
ks = [s['k'] for s in HB]
query('SELECT ha.k, ha.a FROM ha WHERE ha.a IN (SELECT k FROM hb)',
      [[r['k'], r['a']] for r in HA if any_of([eq(r['a'], k) for k in ks]) is True], 'II')
ks50 = [s['k'] for s in HB if s['x'] < 50]
query('SELECT ha.k FROM ha WHERE ha.a = ANY (SELECT k FROM hb WHERE x < 50)',
      [[r['k']] for r in HA if any_of([eq(r['a'], k) for k in ks50]) is True], 'I')

# NOT IN: over a sub-query holding a NULL no row is TRUE; without one, a
# NULL a is unknown against a non-empty set.
assert None in ks
query('SELECT COUNT(*) FROM ha WHERE ha.a NOT IN (SELECT k FROM hb)',
      [[sum(1 for r in HA if all_of([not eq(r['a'], k) if eq(r['a'], k) is not None else None for k in ks]) is True)]],
      'I')
query('SELECT ha.k, ha.a FROM ha WHERE ha.a NOT IN (SELECT k FROM hb WHERE k IS NOT NULL)',
      [[r['k'], r['a']] for r in HA if r['a'] is not None and r['a'] not in set(k for k in ks if k is not None)],
      'II')
query('SELECT ha.k FROM ha WHERE ha.a NOT IN (SELECT k FROM hb WHERE x = 1000)',
      [[r['k']] for r in HA], 'I')

# > ALL: correlated (an empty set is TRUE, a NULL key meets nothing), and
# uncorrelated over a set with a NULL (never TRUE) and one without.
query('SELECT ha.k, ha.b FROM ha WHERE ha.b > ALL (SELECT hb.x FROM hb WHERE hb.k = ha.a)',
      [[r['k'], r['b']] for r in HA if all_of([gt(r['b'], s['x']) for s in matching(r)]) is True], 'II')
k3 = [s['k'] for s in HB if s['x'] == 3]
k5 = [s['k'] for s in HB if s['x'] == 5]
assert None in k3 and None not in k5
query('SELECT COUNT(*) FROM ha WHERE ha.a > ALL (SELECT k FROM hb WHERE x = 3)',
      [[sum(1 for r in HA if all_of([gt(r['a'], k) for k in k3]) is True)]], 'I')
query('SELECT ha.k, ha.a FROM ha WHERE ha.a > ALL (SELECT k FROM hb WHERE x = 5)',
      [[r['k'], r['a']] for r in HA if all_of([gt(r['a'], k) for k in k5]) is True], 'II')

# A comparison with a correlated one-row sub-query (hb.j is unique), and
# with one that gives two rows for some outer row: the serial error.
query('SELECT ha.k FROM ha WHERE ha.b = (SELECT hb.x FROM hb WHERE hb.j = ha.k)',
      [[r['k']] for r in HA if any(s['j'] == r['k'] and s['x'] == r['b'] for s in HB)], 'I')
assert any(len(matching(r)) > 1 for r in HA)
error('SELECT ha.k FROM ha WHERE ha.b = (SELECT hb.x FROM hb WHERE hb.k = ha.a)', '[E30960]')

# NUMERIC keys of two scales: 0.50 meets 0.5 (keys hash and compare by
# value); a NULL w is in the sub-query of the NOT IN.
HV = [{'k': k, 'v': Fraction(k, 4)} for k in range(1, 201)]
HW = [{'j': j, 'w': Fraction(j, 2)} for j in range(1, 151)] + [{'j': 151, 'w': None}]
w('statement ok\nCREATE TABLE hv (k INT, v NUMERIC(12,2))\n')
w('statement ok\nINSERT INTO hv VALUES %s\n' % ', '.join('(%d, %s)' % (r['k'], dec(r['v'])) for r in HV))
w('statement ok\nCREATE TABLE hw (j INT, w NUMERIC(10,1))\n')
w('statement ok\nINSERT INTO hw VALUES %s\n' % ', '.join('(%d, %s)' % (r['j'], dec(r['w'])) for r in HW))
ws = set(r['w'] for r in HW if r['w'] is not None)
query('SELECT hv.k FROM hv WHERE EXISTS (SELECT 1 FROM hw WHERE hw.w = hv.v)', [[r['k']] for r in HV if r['v'] in ws],
      'I')
query('SELECT hv.k FROM hv WHERE hv.v IN (SELECT w FROM hw)', [[r['k']] for r in HV if r['v'] in ws], 'I')
query('SELECT COUNT(*) FROM hv WHERE hv.v NOT IN (SELECT w FROM hw)', [[0]], 'I')
query('SELECT hv.k FROM hv WHERE hv.v NOT IN (SELECT w FROM hw WHERE w IS NOT NULL)',
      [[r['k']] for r in HV if r['v'] not in ws], 'I')

# A sub-query larger than the main query: the main rows are the ones
# stored (hv has 200 rows, hb 900), INT against BIGINT again.
hbk = [s['k'] for s in HB]
query('SELECT hv.k FROM hv WHERE EXISTS (SELECT 1 FROM hb WHERE hb.k = hv.k AND hb.x > 30)',
      [[r['k']] for r in HV if any(s['k'] == r['k'] and s['x'] > 30 for s in HB)], 'I')
query('SELECT hv.k FROM hv WHERE NOT EXISTS (SELECT 1 FROM hb WHERE hb.k = hv.k)',
      [[r['k']] for r in HV if r['k'] not in hbk], 'I')
query('SELECT hv.k FROM hv WHERE hv.k NOT IN (SELECT k FROM hb WHERE k IS NOT NULL)',
      [[r['k']] for r in HV if r['k'] not in hbk], 'I')
query('SELECT COUNT(*) FROM hv WHERE hv.k NOT IN (SELECT k FROM hb)', [[0]], 'I')
query('SELECT hv.k FROM hv WHERE hv.k < ALL (SELECT hb.x FROM hb WHERE hb.k = hv.k)',
      [[r['k']] for r in HV if all(r['k'] < s['x'] for s in HB if s['k'] == r['k'])], 'I')
error('SELECT hv.k FROM hv WHERE hv.k = (SELECT hb.x FROM hb WHERE hb.k = hv.k)', '[E30960]')


# The directory's files share one server: the tables go with the file.
for t in ['ha', 'hb', 'hv', 'hw']:
    lines += ['statement ok', 'DROP TABLE ' + t, '']

with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), 'hlink.test'), 'w') as f:
    f.write('\n'.join(l for l in lines if l is not None).rstrip('\n') + '\n')
