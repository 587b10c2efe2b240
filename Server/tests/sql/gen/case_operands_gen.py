#!/usr/bin/env python3
"""Writes ../query/case_operands.test: CASE as an operand of operators,
functions, casts and aggregates, its conditions AND/OR chains and
comparisons over NULLs, and errors raised in a branch or a condition only
when it is reached. The expected rows come from SQLite over the same rows
(the queries are written in the dialect both accept); the error cases are
written out by hand.

Run from this directory: python3 case_operands_gen.py > ../query/case_operands.test
"""
import sqlite3

from slt_rows import query_lines

ROWS = [(1, 1, 5, 'a'), (2, 1, None, 'b'), (3, 2, -4, None), (4, None, 3, 'c'), (5, 2, 2, 'bb'),
        (6, None, None, None), (7, 3, 0, 'a'), (8, 1, 9, 'd'), (9, -7, -7, 'c'), (10, 2147483647, 1, 'e')]

db = sqlite3.connect(':memory:')
db.execute('CREATE TABLE co_t (k INT, a INT, b INT, s VARCHAR(10))')
db.executemany('INSERT INTO co_t VALUES (?, ?, ?, ?)', ROWS)
out = []
w = out.append


def fmt(v):
    return 'NULL' if v is None else str(v)


def query(sql, comment, sort='nosort'):
    out.extend(query_lines(sql, db.execute(sql).fetchall(), comment, fmt, sort))


def fmt_sql(v):
    return 'NULL' if v is None else ("'%s'" % v if isinstance(v, str) else str(v))


w('# CASE as an operand and its conditions; written by gen/case_operands_gen.py.')
w('')
w('statement ok')
w('CREATE TABLE co_t (k INT, a INT, b INT, s VARCHAR(10))')
w('')
w('statement ok')
w('INSERT INTO co_t VALUES ' + ', '.join('(' + ', '.join(fmt_sql(v) for v in r) + ')' for r in ROWS))
w('')
query("SELECT k, CASE WHEN a = 1 AND b > 0 THEN 'p' WHEN a = 1 OR b IS NULL THEN 'q' "
      "WHEN NOT (a < b) THEN 'r' ELSE 's' END FROM co_t ORDER BY k",
      'Conditions that are AND, OR and NOT over comparisons with NULLs: an unknown\n'
      'condition is not taken.')
query('SELECT k, ABS(CASE WHEN a > b THEN a - b ELSE b - a END) + 1, (CASE WHEN a > 0 THEN a END) * 2, '
      'COALESCE(CASE WHEN b < 0 THEN b END, -1) FROM co_t WHERE k < 10 ORDER BY k',
      'CASE as the operand of a function and of an operator; NULL from no branch.')
query('SELECT k, CASE WHEN a = 2 THEN a ELSE CAST(b AS BIGINT) * 3000000000 END, '
      "CASE WHEN a IS NULL THEN s ELSE CAST(a AS VARCHAR(12)) END, "
      "LENGTH(CASE WHEN a IS NULL THEN s ELSE CAST(a AS VARCHAR(12)) END) FROM co_t ORDER BY k",
      'Branches of two types: INT with BIGINT, text with a cast integer.')
query('SELECT b, SUM(CASE WHEN a = 1 THEN k END), COUNT(CASE WHEN a IS NULL THEN 1 END), '
      "MAX(CASE WHEN s > 'b' THEN s END), SUM(k * 2 + 1), MIN(CASE WHEN a > 1 THEN -a ELSE a END) "
      'FROM co_t GROUP BY b',
      'Grouped by hash, aggregate inputs that are CASE and operators.', 'rowsort')
query("SELECT SUM(CASE WHEN s = 'a' THEN b END), SUM(CASE WHEN s = 'zz' THEN b END), "
      'SUM(CASE a WHEN 1 THEN b WHEN 2 THEN -b END) FROM co_t',
      'The whole input, a sum of nothing but NULLs among them.')
w('# A branch or a condition that fails is reached only when the conditions')
w('# before it are not taken.')
w('query TT nosort')
w('SELECT k, CASE WHEN a = 1 THEN 1 WHEN k / 0 > 1 THEN 2 END FROM co_t WHERE a = 1 ORDER BY k')
w('----')
for r in ROWS:
    if r[1] == 1:
        w('%d 1' % r[0])
w('')
w('query TT nosort')
w('SELECT k, CASE WHEN k > 1 THEN k / (k - k) ELSE 2 END FROM co_t WHERE k = 1')
w('----')
w('1 2')
w('')
w('statement error')
w('SELECT k, CASE WHEN a = 1 THEN k / (a - 1) ELSE k END FROM co_t')
w('')
w('statement error')
w('SELECT k FROM co_t WHERE CASE WHEN k / (k - k) > 0 THEN 1 END = 1')
w('')
w('statement error')
w('SELECT b, SUM(CASE WHEN a = 2147483647 THEN CAST(s AS INT) END) FROM co_t GROUP BY b')
w('')
w('query TT rowsort')
w('SELECT b, SUM(CASE WHEN a = 2147483647 THEN CAST(s AS INT) END) FROM co_t WHERE k < 10 GROUP BY b HAVING b = 5')
w('----')
w('5 NULL')
w('')
w('statement ok')
w('DROP TABLE co_t')
print('\n'.join(out))
