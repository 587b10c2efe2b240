#!/usr/bin/env python3
"""Writes ../query/index_scan.test: point lookups, ranges, IN lists, LIKE
prefixes and ORDER BY over tables with B-tree indexes (ascending,
descending, unique, two-column), outer and inner joins that can probe an
index, and a change of the indexed column seen by the next lookup. The
tables are large enough (2000 rows) for the index paths to be cheaper than
reading every row. The rows come from SQLite over the same tables.

Run from this directory: python3 index_scan_gen.py > ../query/index_scan.test
"""
import sqlite3

N = 2000
A_ROWS = [(k, (k * 37) % 101, 'v%04d' % ((k * 7919) % N), None if k % 97 == 0 else k % 13) for k in range(N)]
S_ROWS = [(1, 5), (2, 1999), (3, 5), (4, 2500), (5, None), (6, 0), (7, 777)]

db = sqlite3.connect(':memory:')
db.execute('CREATE TABLE ix_a (k INTEGER, b INTEGER, c VARCHAR(20), d INTEGER)')
db.execute('CREATE TABLE ix_s (x INTEGER, k INTEGER)')
db.executemany('INSERT INTO ix_a VALUES (?, ?, ?, ?)', A_ROWS)
db.executemany('INSERT INTO ix_s VALUES (?, ?)', S_ROWS)

out = []
w = out.append


def lit(v):
    if v is None:
        return 'NULL'
    if isinstance(v, str):
        return "'" + v + "'"
    return str(v)


def statement(sql):
    w('statement ok')
    w(sql)
    w('')


def query(types, sql, sort=True, comment=None):
    if comment:
        for line in comment.split('\n'):
            w('# ' + line)
    rows = db.execute(sql).fetchall()
    w('query %s%s' % (types, ' rowsort' if sort else ''))
    w(sql)
    w('----')
    lines = [' '.join('NULL' if v is None else str(v) for v in r) for r in rows]
    for line in (sorted(lines) if sort else lines):
        w(line)
    w('')


w('# Index scans end to end; written by gen/index_scan_gen.py from SQLite.')
w('')
statement('CREATE TABLE ix_a (k INTEGER, b INTEGER, c VARCHAR(20), d INTEGER)')
statement('CREATE TABLE ix_s (x INTEGER, k INTEGER)')
for i in range(0, N, 250):
    statement('INSERT INTO ix_a VALUES ' + ', '.join('(%s)' % ', '.join(lit(v) for v in r) for r in A_ROWS[i:i + 250]))
statement('INSERT INTO ix_s VALUES ' + ', '.join('(%s)' % ', '.join(lit(v) for v in r) for r in S_ROWS))
statement('CREATE UNIQUE INDEX ix_a_k ON ix_a (k)')
statement('CREATE INDEX ix_a_bk ON ix_a (b, k)')
statement('CREATE INDEX ix_a_c ON ix_a (c DESC)')
statement('CREATE INDEX ix_a_d ON ix_a (d)')

query('IIT', 'SELECT k, b, c FROM ix_a WHERE k = 1234', comment='Point lookups, found and not found.')
query('I', 'SELECT b FROM ix_a WHERE k = 20000')
query('I', 'SELECT k FROM ix_a WHERE k = 5 AND k > 3')
query('I', 'SELECT k FROM ix_a WHERE k > 1990', comment='Ranges, open at one end or bounded at both.')
query('I', 'SELECT k FROM ix_a WHERE k >= 100 AND k < 110')
query('I', 'SELECT k FROM ix_a WHERE k BETWEEN 1500 AND 1504')
query('II', 'SELECT k, b FROM ix_a WHERE b = 7 AND k < 300',
      comment='The two-column index: first column equal, second a range.')
query('II', 'SELECT k, b FROM ix_a WHERE b = 7 AND k <> 7 AND k < 120')
query('I', 'SELECT k FROM ix_a WHERE k IN (3, 1999, 3, 2500, 17)',
      comment='IN lists, with a repeated and an absent item; on the second column.')
query('II', 'SELECT k, b FROM ix_a WHERE b = 3 AND k IN (75, 176, 1, 277)')
query('I', 'SELECT k FROM ix_a WHERE k = 10 OR k = 1010', comment='An OR of two ranges of one index.')
query('IT', "SELECT k, c FROM ix_a WHERE c LIKE 'v123%'", comment='A LIKE prefix on a descending index.')
query('IT', "SELECT k, c FROM ix_a WHERE c >= 'v1990' AND c < 'v1993'")
query('I', 'SELECT k FROM ix_a WHERE d = 4 AND k < 60', comment='NULL keys are never equal.')
query('I', 'SELECT COUNT(*) FROM ix_a WHERE d IS NULL')
query('I', 'SELECT COUNT(*) FROM ix_a WHERE d IS NOT NULL AND d < 2')
query('II', 'SELECT k, b FROM ix_a WHERE k < 8 ORDER BY k DESC', sort=False,
      comment='ORDER BY on indexed columns, both directions.')
query('II', 'SELECT k, b FROM ix_a WHERE b = 9 AND k < 500 ORDER BY b, k', sort=False)
query('TI', "SELECT c, k FROM ix_a WHERE c > 'v1995' ORDER BY c", sort=False)
query('TI', "SELECT c, k FROM ix_a WHERE c > 'v1995' ORDER BY c DESC", sort=False)
query('II', 'SELECT s.x, a.b FROM ix_s s, ix_a a WHERE a.k = s.k',
      comment='Joins that can probe the unique index of the larger table.')
query('II', 'SELECT s.x, a.b FROM ix_s s LEFT JOIN ix_a a ON a.k = s.k')
query('III', 'SELECT s.x, a.k, a.b FROM ix_s s, ix_a a WHERE a.b = s.k AND a.k < 200')

statement('UPDATE ix_a SET k = 5000 WHERE k = 1234')
db.execute('UPDATE ix_a SET k = 5000 WHERE k = 1234')
query('I', 'SELECT b FROM ix_a WHERE k = 1234', comment='A changed key is found under its new value only.')
query('I', 'SELECT b FROM ix_a WHERE k = 5000')
statement('DELETE FROM ix_a WHERE k < 1000')
db.execute('DELETE FROM ix_a WHERE k < 1000')
query('II', 'SELECT s.x, a.b FROM ix_s s, ix_a a WHERE a.k = s.k')
query('I', 'SELECT COUNT(*) FROM ix_a WHERE k BETWEEN 900 AND 1100')

print('\n'.join(out).rstrip('\n'))
