#!/usr/bin/env python3
"""Writes ../query/order_top.test: ORDER BY ... LIMIT over a table much
larger than the LIMIT, so that the sort keeps only the rows the LIMIT can
reach: ties at the boundary, NULLs (the largest value by default here; the
SQLite form names their place), both directions, several keys, OFFSET,
LIMIT beyond the rows and a LIMIT too large to keep aside. The 3000 rows
of ot(id, v, s) are made in the server by a CONNECT BY row source:
  v = id * 37 mod 101, NULL when id mod 50 = 3;  s = 'k' || (id * 7 mod 13)
Expected rows come from SQLite over the same rows.

Run from this directory: python3 order_top_gen.py > ../query/order_top.test
"""
import sqlite3

N = 3000
db = sqlite3.connect(':memory:')
db.execute('CREATE TABLE ot (id INTEGER, v INTEGER, s TEXT)')
db.executemany('INSERT INTO ot VALUES (?, ?, ?)',
               [(i, None if i % 50 == 3 else i * 37 % 101, 'k%d' % (i * 7 % 13)) for i in range(1, N + 1)])
out = []
w = out.append


def query(types, sql, lite, comment=None):
    if comment:
        for line in comment.split('\n'):
            w('# ' + line)
    w('query %s' % types)
    w(sql)
    w('----')
    for r in db.execute(lite).fetchall():
        w(' '.join('NULL' if v is None else str(v) for v in r))
    w('')


w('# ORDER BY ... LIMIT over many more rows than the LIMIT; written by')
w('# gen/order_top_gen.py from SQLite.')
w('')
w('statement ok')
w('CREATE TABLE ot (id INT, v INT, s VARCHAR(8))')
w('')
w('statement ok')
w("INSERT INTO ot SELECT id, CASE WHEN MOD(id, 50) = 3 THEN NULL ELSE MOD(id * 37, 101) END, "
  "'k' || TO_CHAR(MOD(id * 7, 13)) FROM (SELECT (a.l - 1) * 1000 + b.l AS id FROM "
  "(SELECT LEVEL l FROM DUAL CONNECT BY LEVEL <= 1000) b, (SELECT LEVEL l FROM DUAL CONNECT BY LEVEL <= 3) a) q")
w('')

cases = [
    ('I', 'SELECT v FROM ot ORDER BY v LIMIT 10', 'SELECT v FROM ot ORDER BY v NULLS LAST LIMIT 10',
     'Ties at the boundary: thirty rows share each value.'),
    ('II', 'SELECT v, id FROM ot ORDER BY v, id LIMIT 10', 'SELECT v, id FROM ot ORDER BY v NULLS LAST, id LIMIT 10',
     None),
    ('II', 'SELECT v, id FROM ot ORDER BY v DESC, id LIMIT 7',
     'SELECT v, id FROM ot ORDER BY v DESC NULLS FIRST, id LIMIT 7', 'NULLs come first descending.'),
    ('II', 'SELECT v, id FROM ot ORDER BY v DESC NULLS LAST, id DESC LIMIT 7',
     'SELECT v, id FROM ot ORDER BY v DESC NULLS LAST, id DESC LIMIT 7', None),
    ('II', 'SELECT id, v FROM ot ORDER BY v NULLS FIRST, id DESC LIMIT 12 OFFSET 55',
     'SELECT id, v FROM ot ORDER BY v NULLS FIRST, id DESC LIMIT 12 OFFSET 55',
     'OFFSET across the end of the 60 NULLs.'),
    ('TI', 'SELECT s, id FROM ot ORDER BY s DESC, id LIMIT 5', 'SELECT s, id FROM ot ORDER BY s DESC, id LIMIT 5',
     'A text key.'),
    ('I', 'SELECT id FROM ot ORDER BY MOD(id, 17) DESC, id LIMIT 4',
     'SELECT id FROM ot ORDER BY id % 17 DESC, id LIMIT 4', 'A key that is not selected.'),
    ('II', 'SELECT id, v FROM ot ORDER BY v, id LIMIT 1', 'SELECT id, v FROM ot ORDER BY v NULLS LAST, id LIMIT 1',
     None),
    ('IIII', 'SELECT COUNT(*), SUM(v), MIN(id), MAX(id) FROM (SELECT id, v FROM ot ORDER BY v, id LIMIT 5000) x',
     'SELECT COUNT(*), SUM(v), MIN(id), MAX(id) FROM ot', 'LIMIT beyond the rows gives every row.'),
    ('II', 'SELECT id, v FROM ot WHERE id < 8 ORDER BY v, id LIMIT 100',
     'SELECT id, v FROM ot WHERE id < 8 ORDER BY v NULLS LAST, id LIMIT 100', None),
    ('II', 'SELECT id, v FROM ot ORDER BY v, id LIMIT 70000 OFFSET 2995',
     'SELECT id, v FROM ot ORDER BY v NULLS LAST, id LIMIT 70000 OFFSET 2995',
     'A LIMIT too large to keep aside sorts every row.'),
    ('II', 'SELECT v, COUNT(*) FROM ot GROUP BY v ORDER BY 2 DESC, 1 LIMIT 3',
     'SELECT v, COUNT(*) FROM ot GROUP BY v ORDER BY 2 DESC, 1 NULLS LAST LIMIT 3', 'Over grouped rows.'),
]
for types, sql, lite, comment in cases:
    query(types, sql, lite, comment)

print('\n'.join(out).rstrip('\n'))
