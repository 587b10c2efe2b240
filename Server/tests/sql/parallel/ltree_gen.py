#!/usr/bin/env python3
"""Writes ltree.test: hierarchical queries (START WITH ... CONNECT BY) in
parallel plans (PARALLEL 4) and serially, over a 10,000-row forest, with
LEVEL, the leaf and cycle flags, PRIOR, CONNECT_BY_ROOT and
SYS_CONNECT_BY_PATH, rows under two roots, a filter after the hierarchy,
NOCYCLE over a loop, a loop without it ([E31152]) and a chain deeper than
1024 levels ([E31153]); every answer is computed here in Python over the
same deterministic rows, never taken from the server.

Tables:
  lt(id INT, pid INT, v INT), id = 1 .. N: pid NULL for id <= 25, else
    1 + (id * 7919) % (id - 1) (an earlier row); v = id % 13
  lc(id INT, pid INT): 1 -> 2 -> 3 -> 1, and 4 under 3
  ld(id INT, pid INT): a chain 1 <- 2 <- ... <- 1025

Run: python3 ltree_gen.py (writes ltree.test beside this script)."""
import hashlib
import os

N = 10000
HASH_AT = 40

LT = []
for i in range(1, N + 1):
    LT.append({'id': i, 'pid': None if i <= 25 else 1 + (i * 7919) % (i - 1), 'v': i % 13})
KIDS = {}
for r in LT:
    if r['pid'] is not None:
        KIDS.setdefault(r['pid'], []).append(r)
BY_ID = {r['id']: r for r in LT}

lines = ['# Hierarchical queries in parallel plans give the serial answers: a forest',
         '# of 10,000 rows, rows under two roots, the pseudo columns and path',
         '# functions, a filter after the hierarchy, loops and the depth limit.',
         '# Written by ltree_gen.py, which computes the answers.', '', 'hash-threshold %d' % HASH_AT, '']
w = lines.append


def text(v):
    return 'NULL' if v is None else str(v)


def fixture(name, decl, rows):
    w('statement ok\nCREATE TABLE %s (%s)\n' % (name, decl))
    for start in range(0, len(rows), 500):
        vals = ['(%s)' % ', '.join(text(v) for v in r) for r in rows[start:start + 500]]
        w('statement ok\nINSERT INTO %s VALUES %s\n' % (name, ', '.join(vals)))


fixture('lt', 'id INT, pid INT, v INT', [(r['id'], r['pid'], r['v']) for r in LT])
fixture('lc', 'id INT, pid INT', [(1, 3), (2, 1), (3, 2), (4, 3)])
# Keys of two types: INT against BIGINT, NUMERIC of scale 1 against scale 2.
NX = 400
fixture('lx', 'id INT, pid BIGINT', [(r['id'], r['pid']) for r in LT[:NX]])
fixture('nx', 'k INT, id NUMERIC(8,1), pid NUMERIC(8,2)',
        [(r['id'], '%d.0' % r['id'], None if r['pid'] is None else '%d.00' % r['pid']) for r in LT[:NX]])
fixture('ld', 'id INT, pid INT', [(i, None if i == 1 else i - 1) for i in range(1, 1026)])


def walk(roots):
    """Every (row, level, parent, root, path) of the trees, depth first."""
    out = []

    def go(r, level, parent, root, path):
        path = path + '/' + str(r['id'])
        out.append((r, level, parent, root, path))
        for c in KIDS.get(r['id'], []):
            go(c, level + 1, r, root, path)

    for r in roots:
        go(r, 1, None, r, '')
    return out


def query(sql, rows, types):
    vals = sorted([text(v) for v in r] for r in rows)
    flat = [v for r in vals for v in r]
    for suffix in (' PARALLEL 4', ''):
        w('query %s rowsort\n%s%s\n----' % (types, sql, suffix))
        if len(flat) > HASH_AT:
            md5 = hashlib.md5(''.join(v + '\n' for v in flat).encode()).hexdigest()
            w('%d values hashing to %s' % (len(flat), md5))
        else:
            w('\n'.join(flat)) if flat else None
        w('')


def error(sql, code):
    for suffix in (' PARALLEL 4', ''):
        w('statement error %s\n%s%s\n' % (code, sql, suffix))


FOREST = walk([r for r in LT if r['pid'] is None])
leaf = lambda r: 0 if r['id'] in KIDS else 1

w('# The plan: the hierarchy runs under the collector.')
w('query T\nEXPLAIN SELECT id, LEVEL FROM lt START WITH pid IS NULL CONNECT BY PRIOR id = pid PARALLEL 4\n----')
w('1   EjCollector @@2     ConnectBy  @@3       SeqScan[(1 1) cost=10000,result_num=10000](table=LT)\n')
w('query T\nEXPLAIN SELECT id, PRIOR v, CONNECT_BY_ROOT(id), SYS_CONNECT_BY_PATH(id, \'/\') FROM lt WHERE v <> 3 '
  'START WITH pid IS NULL CONNECT BY PRIOR id = pid AND v > PRIOR v PARALLEL 4\n----')
w('1   EjCollector @@2     ConnectBy  @@3       SeqScan[(1 1) cost=10000,result_num=10000](table=LT)\n')

query('SELECT id, pid, LEVEL, CONNECT_BY_ISLEAF FROM lt START WITH pid IS NULL CONNECT BY PRIOR id = pid',
      [(r['id'], r['pid'], lv, leaf(r)) for r, lv, p, root, path in FOREST], 'IIII')
query('SELECT id, PRIOR v, CONNECT_BY_ROOT(id), SYS_CONNECT_BY_PATH(id, \'/\') FROM lt '
      'START WITH pid IS NULL CONNECT BY PRIOR id = pid',
      [(r['id'], p['v'] if p else None, root['id'], path) for r, lv, p, root, path in FOREST], 'IIIT')
# Rows 26 .. 60 start trees of their own as well as sitting in their roots'.
TWO = walk([r for r in LT if r['id'] <= 60])
query('SELECT id, LEVEL, CONNECT_BY_ROOT(id) FROM lt START WITH id <= 60 CONNECT BY PRIOR id = pid',
      [(r['id'], lv, root['id']) for r, lv, p, root, path in TWO], 'III')
# A WHERE condition that is not the join filters the built hierarchy: the
# rows it drops still lead to their children.
query('SELECT id, LEVEL FROM lt WHERE v <> 3 START WITH pid IS NULL CONNECT BY PRIOR id = pid',
      [(r['id'], lv) for r, lv, p, root, path in FOREST if r['v'] != 3], 'II')
query('SELECT COUNT(*), SUM(LEVEL), MAX(LEVEL) FROM lt START WITH pid IS NULL CONNECT BY PRIOR id = pid',
      [(len(FOREST), sum(lv for r, lv, p, root, path in FOREST), max(lv for r, lv, p, root, path in FOREST))],
      'III')
# Keys of two types, INT against BIGINT and NUMERIC 1.0 against 1.00, join.
SMALL = [(r['id'], lv) for r, lv, p, root, path in FOREST if r['id'] <= NX]
query('SELECT id, LEVEL FROM lx START WITH pid IS NULL CONNECT BY PRIOR id = pid', SMALL, 'II')
query('SELECT k, LEVEL FROM nx START WITH pid IS NULL CONNECT BY PRIOR id = pid', SMALL, 'II')
# A condition beside the key equality.
PART = []


def go_part(r, level):
    PART.append((r['id'], level))
    for c in KIDS.get(r['id'], []):
        if c['v'] > r['v']:
            go_part(c, level + 1)


for r in LT:
    if r['pid'] is None:
        go_part(r, 1)
query('SELECT id, LEVEL FROM lt START WITH pid IS NULL CONNECT BY PRIOR id = pid AND v > PRIOR v', PART, 'II')

# 1 -> 2 -> 3 -> 1: NOCYCLE stops at 3, whose child 1 closes the loop; 4
# is 3's other child.
query('SELECT id, LEVEL, CONNECT_BY_ISCYCLE, CONNECT_BY_ISLEAF FROM lc START WITH id = 1 '
      'CONNECT BY NOCYCLE PRIOR id = pid', [(1, 1, 0, 0), (2, 2, 0, 0), (3, 3, 1, 0), (4, 4, 0, 1)], 'IIII')
# A path over the pseudo columns and a session value: the session's user
# name is the worker's to know only as a constant, so the plan stays serial.
query('SELECT id, LENGTH(SYS_CONNECT_BY_PATH(LEVEL || USER, \'/\')) - LEVEL * LENGTH(USER) FROM lc START WITH id = 1 '
      'CONNECT BY NOCYCLE PRIOR id = pid', [(lv, sum(1 + len(str(l)) for l in range(1, lv + 1))) for lv in range(1, 5)],
      'II')
error('SELECT id, LEVEL FROM lc START WITH id = 1 CONNECT BY PRIOR id = pid', 'E31152')
error('SELECT id, LEVEL FROM ld START WITH id = 1 CONNECT BY PRIOR id = pid', 'E31153')
# A shorter chain is whole.
query('SELECT COUNT(*), MAX(LEVEL) FROM ld START WITH id = 500 CONNECT BY PRIOR id = pid', [(526, 526)], 'II')


# The directory's files share one server: the tables go with the file.
for t in ['lc', 'ld', 'lt', 'lx', 'nx']:
    lines += ['statement ok', 'DROP TABLE ' + t, '']

with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), 'ltree.test'), 'w') as f:
    f.write('\n'.join(l for l in lines if l is not None).rstrip('\n') + '\n')
