#!/usr/bin/env python3
"""Writes ../union/union.test: OR conditions over tables with B-tree indexes
on different columns, read by the union of the disjuncts' key ranges: the
100,000-row table big(k INT PRIMARY KEY, g INT) with g = k mod 10 and an
index on g; overlapping disjuncts, ranges, IN lists, an AND around an OR, a
disjunct no index serves, a correlated bound, descending and two-column
indexes, the partition clause, and a DELETE through the union. The rows
come from SQLite over the same tables.

Run from this directory: python3 union_gen.py > ../union/union.test
"""
import sqlite3

db = sqlite3.connect(':memory:')
out = []
w = out.append


def statement(sql, lite=None):
    w('statement ok')
    w(sql)
    w('')
    if lite != '':
        db.execute(lite or sql)


def query(types, sql, lite=None, sort=True, comment=None):
    if comment:
        for line in comment.split('\n'):
            w('# ' + line)
    rows = db.execute(lite or sql).fetchall()
    w('query %s%s' % (types, ' rowsort' if sort else ''))
    w(sql)
    w('----')
    lines = [' '.join('NULL' if v is None else str(v) for v in r) for r in rows]
    for line in (sorted(lines) if sort else lines):
        w(line)
    w('')


DIGITS = ('SELECT 1 + a.n + 10 * b.n + 100 * c.n + 1000 * d.n + 10000 * e.n AS i '
          'FROM un_d a, un_d b, un_d c, un_d d, un_d e')

w('# OR conditions read through the union of B-tree ranges; written by')
w('# gen/union_gen.py from SQLite. The plans are checked by progs/union_plans.')
w('')
statement('CREATE TABLE un_d (n INT)')
statement('INSERT INTO un_d VALUES (0), (1), (2), (3), (4), (5), (6), (7), (8), (9)')
statement('CREATE TABLE big (k INT PRIMARY KEY, g INT)')
statement('INSERT INTO big SELECT i, MOD(i, 10) FROM (%s) q' % DIGITS,
          'INSERT INTO big SELECT i, i %% 10 FROM (%s) q' % DIGITS)
statement('CREATE INDEX big_g ON big (g)')

query('I', 'SELECT COUNT(*) FROM big WHERE k = 5 OR g = 3',
      comment='One row by the key, 10,000 by g; the row k = 13 matches both and comes once.')
query('I', 'SELECT COUNT(*) FROM big WHERE k = 13 OR g = 3')
query('II', 'SELECT k, g FROM big WHERE k = 5 OR k = 99999 OR g = 3 AND k < 40')
query('II', 'SELECT COUNT(*), SUM(k) FROM big WHERE k BETWEEN 100 AND 200 OR g > 8',
      comment='Ranges on both indexes, overlapping.')
query('II', 'SELECT COUNT(*), SUM(k) FROM big WHERE k < 1000 OR g >= 7 OR k > 99000')
query('I', 'SELECT COUNT(*) FROM big WHERE k IN (1, 2, 50000, 100001) OR g BETWEEN 8 AND 9',
      comment='An IN list on the key gives one range per item.')
query('II', 'SELECT COUNT(*), SUM(k) FROM big WHERE (k < 500 OR g = 9) AND k > 400',
      comment='An AND around the OR: each disjunct takes the other conjunct.')
query('I', 'SELECT COUNT(*) FROM big WHERE k = 5 OR g + 0 = 3',
      comment='A disjunct no index serves: the whole table is read.')
query('II', 'SELECT n, (SELECT COUNT(*) FROM big WHERE big.k = d.n + 100 OR big.g = 3) FROM un_d d',
      comment='A bound taken from the outer row stays a filter.')

statement('CREATE TABLE un_x (a INT, b INT, c INT)')
statement('INSERT INTO un_x SELECT i, MOD(i, 17), MOD(i, 101) FROM (%s) q WHERE i <= 20000' % DIGITS,
          'INSERT INTO un_x SELECT i, i %% 17, i %% 101 FROM (%s) q WHERE i <= 20000' % DIGITS)
statement('CREATE INDEX un_x_a ON un_x (a DESC)')
statement('CREATE INDEX un_x_bc ON un_x (b, c)')
query('III', 'SELECT a, b, c FROM un_x WHERE a BETWEEN 10 AND 20 OR b = 3 AND c = 5',
      comment='A descending index and a two-column one.')
query('I', 'SELECT COUNT(*) FROM un_x WHERE a > 19990 OR b = 16 AND c BETWEEN 1 AND 3 OR a < 3')

statement('CREATE TABLE un_s (id INT PRIMARY KEY, name VARCHAR(20))')
statement("INSERT INTO un_s SELECT i, 'n' || i FROM (%s) q WHERE i <= 5000" % DIGITS)
statement('CREATE INDEX un_s_name ON un_s (name)')
query('IT', "SELECT id, name FROM un_s WHERE name = 'n77' OR id = 5 OR name LIKE 'n123%'",
      comment='Character bounds, an equality and a LIKE prefix.')

statement('CREATE TABLE bigp (k INT, g INT) PARTITION BY RANGE (k) '
          'PARTITIONS (P1 VALUES LESS THAN (10001), P2 VALUES LESS THAN (MAXVALUES))',
          'CREATE TABLE bigp (k INT, g INT)')
statement('INSERT INTO bigp SELECT i, MOD(i, 10) FROM (%s) q WHERE i <= 20000' % DIGITS,
          'INSERT INTO bigp SELECT i, i %% 10 FROM (%s) q WHERE i <= 20000' % DIGITS)
statement('CREATE INDEX bigp_k ON bigp (k)')
statement('CREATE INDEX bigp_g ON bigp (g)')
query('II', 'SELECT COUNT(*), SUM(k) FROM bigp PARTITION (P1) WHERE k = 15000 OR g = 3',
      'SELECT COUNT(*), SUM(k) FROM bigp WHERE k <= 10000 AND (k = 15000 OR g = 3)',
      comment='The partition clause keeps the rows of the named partition only.')
query('II', 'SELECT COUNT(*), SUM(k) FROM bigp PARTITION (P2) WHERE k = 5 OR g = 3 OR k = 20000',
      'SELECT COUNT(*), SUM(k) FROM bigp WHERE k > 10000 AND (k = 5 OR g = 3 OR k = 20000)')
query('I', 'SELECT COUNT(*) FROM bigp WHERE k = 15000 OR g = 3')
statement('CREATE TABLE bigq (k INT, g INT) PARTITION BY RANGE (k) '
          'PARTITIONS (P1 VALUES LESS THAN (101), P2 VALUES LESS THAN (MAXVALUES))',
          'CREATE TABLE bigq (k INT, g INT)')
statement('INSERT INTO bigq SELECT k, g FROM bigp WHERE k <= 1000')
statement('CREATE INDEX bigq_k ON bigq (k) GLOBAL', 'CREATE INDEX bigq_k ON bigq (k)')
statement('CREATE INDEX bigq_g ON bigq (g) GLOBAL', 'CREATE INDEX bigq_g ON bigq (g)')
query('II', 'SELECT COUNT(*), SUM(k) FROM bigq PARTITION (P1) WHERE g = 3 OR k = 500',
      'SELECT COUNT(*), SUM(k) FROM bigq WHERE k <= 100 AND (g = 3 OR k = 500)',
      comment='Indexes not partitioned like the table hold rows of every partition.')

w('# Rows changed through the union are locked and changed once each.')
statement('DELETE FROM big WHERE k = 5 OR g = 3')
query('I', 'SELECT COUNT(*) FROM big')
query('I', 'SELECT COUNT(*) FROM big WHERE k = 5 OR g = 3 OR g = 4')
statement('UPDATE big SET g = 3 WHERE k = 6 OR g = 4')
query('II', 'SELECT COUNT(*), SUM(k) FROM big WHERE k = 7 OR g = 3')

statement('DROP TABLE big')
statement('DROP TABLE bigp')
statement('DROP TABLE bigq')
statement('DROP TABLE un_x')
statement('DROP TABLE un_s')
statement('DROP TABLE un_d')
print('\n'.join(out).rstrip('\n'))
