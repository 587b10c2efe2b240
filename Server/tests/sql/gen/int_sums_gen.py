#!/usr/bin/env python3
"""Writes ../int_sums/int_sums.test: SUM over TINYINT, SMALLINT, INTEGER
and BIGINT columns. The answer is the exact sum as a NUMERIC (the sum of
the values cast to NUMERIC), also where it leaves the 64-bit range and
comes back; NULLs are skipped; no non-NULL value gives NULL. The plain
aggregation (which sums integers in 64 bits), GROUP BY, grouping sets,
DISTINCT, HAVING and window sums are covered. The expected values are Python's integer sums over the same rows.
(PostgreSQL answers BIGINT for SUM over INTEGER; here SUM over every
integer type answers NUMERIC, as this system's aggregate resolution does.)

Run from this directory: python3 int_sums_gen.py > ../int_sums/int_sums.test
"""
N = 300
MAX8, MIN8 = 2**63 - 1, -2**63


def row(k):
    g = k % 4
    t = None if k % 11 == 0 else (k * 37) % 256 - 128
    s = None if k % 13 == 0 else (k * 7919) % 65536 - 32768
    i = None if k % 17 == 0 else (k * 104729) % 2**32 - 2**31
    if k % 19 == 0:
        b = None
    elif k % 5 in (0, 1, 2):
        b = MAX8 if k <= 200 else MIN8
    else:
        b = k * 1000003
    return (k, g, t, s, i, b)


rows = [row(k) for k in range(1, N + 1)]
out = []
w = out.append


def fmt(v):
    return 'NULL' if v is None else str(v)


def total(vals):
    vals = [v for v in vals if v is not None]
    return sum(vals) if vals else None


def statement(sql):
    w('statement ok')
    w(sql)
    w('')


def query(sql, result, sort='nosort', comment=None):
    if comment:
        for line in comment.split('\n'):
            w('# ' + line)
    w('query %s %s' % ('T' * len(result[0]), sort))
    w(sql)
    w('----')
    lines = [' '.join(fmt(v) for v in r) for r in result]
    if sort == 'rowsort':
        lines.sort()
    out.extend(lines)
    w('')


w('# SUM over the integer types; written by gen/int_sums_gen.py.')
w('')
statement('CREATE TABLE is_t (k INT, g INT, t TINYINT, s SMALLINT, i INT, b BIGINT)')
for at in range(0, N, 50):
    statement('INSERT INTO is_t VALUES ' + ', '.join(
        '(' + ', '.join(fmt(v) for v in r) + ')' for r in rows[at:at + 50]))

cols = {'t': 2, 's': 3, 'i': 4, 'b': 5}


def col(name, rs):
    return [r[cols[name]] for r in rs]


query('SELECT SUM(t), SUM(s), SUM(i), SUM(b), SUM(3) FROM is_t',
      [(total(col('t', rows)), total(col('s', rows)), total(col('i', rows)), total(col('b', rows)), 3 * N)],
      comment='Whole table: the BIGINT sum passes the 64-bit range on the way up and back.')

groups = sorted(set(r[1] for r in rows))
query('SELECT g, SUM(t), SUM(s), SUM(i), SUM(b), COUNT(b) FROM is_t GROUP BY g',
      [(g,) + tuple(total(col(c, [r for r in rows if r[1] == g])) for c in 'tsib') +
       (len([r for r in rows if r[1] == g and r[5] is not None]),) for g in groups], 'rowsort')


def distinct_total(vals):
    return total(list(set(v for v in vals if v is not None)))


query('SELECT g, COUNT(DISTINCT t), SUM(DISTINCT b), SUM(DISTINCT s) FROM is_t GROUP BY g',
      [(g, len(set(v for v in col('t', [r for r in rows if r[1] == g]) if v is not None)),
        distinct_total(col('b', [r for r in rows if r[1] == g])),
        distinct_total(col('s', [r for r in rows if r[1] == g]))) for g in groups], 'rowsort',
      comment='DISTINCT sums (grouped through a sort).')

query('SELECT g, SUM(b), SUM(t) FROM is_t GROUP BY ROLLUP(g)',
      [(g, total(col('b', [r for r in rows if r[1] == g])), total(col('t', [r for r in rows if r[1] == g])))
       for g in groups] + [(None, total(col('b', rows)), total(col('t', rows)))], 'rowsort',
      comment='Grouping sets: each group and the grand total.')

big = [g for g in groups if total(col('b', [r for r in rows if r[1] == g])) > MAX8]
query('SELECT g FROM is_t GROUP BY g HAVING SUM(b) > 9223372036854775807',
      [(g,) for g in big], 'rowsort')

run, acc = [], None
for r in rows:
    if r[5] is not None:
        acc = r[5] if acc is None else acc + r[5]
    run.append((r[0], acc))
query('SELECT k, SUM(b) OVER (ORDER BY k) FROM is_t ORDER BY k', run,
      comment='A running sum: every row, NULL until the first value.')

query('SELECT k, SUM(i) OVER (PARTITION BY g) FROM is_t WHERE k <= 12 ORDER BY k',
      [(r[0], total(col('i', [x for x in rows if x[1] == r[1] and x[0] <= 12]))) for r in rows if r[0] <= 12])

query('SELECT SUM(t), SUM(s), SUM(i), SUM(b) FROM is_t WHERE k < 0', [(None, None, None, None)],
      comment='No row, or NULLs only: NULL.')
query('SELECT SUM(b) FROM is_t WHERE b IS NULL', [(None,)])

edge = [(MAX8,), (MAX8, MAX8, MIN8, MIN8), (MAX8, 1), (MIN8, -1), (MIN8, MIN8, MIN8), (MAX8, MIN8)]
statement('CREATE TABLE is_e (n INT, b BIGINT)')
statement('INSERT INTO is_e VALUES ' + ', '.join(
    '(%d, %d)' % (n, v) for n, vals in enumerate(edge) for v in vals))
query('SELECT n, SUM(b) FROM is_e GROUP BY n', [(n, sum(vals)) for n, vals in enumerate(edge)], 'rowsort',
      comment='Sums at the edges of the 64-bit range, grouped and over the whole input.')
for n, vals in enumerate(edge):
    query('SELECT SUM(b), COUNT(b) FROM is_e WHERE n = %d' % n, [(sum(vals), len(vals))])

# The pivot shape: each sum takes a CASE of another column, NULL on most
# rows; a BIGINT branch leaves the 64-bit range within a group, and a
# NUMERIC branch beside the integer ones keeps its own sum. Grouped by
# hash, by PIVOT and over the whole input.
def case_total(rs, key, c):
    return total([r[cols[c]] for r in rs if r[0] % 3 == key])


pivot_rows = [(g,) + tuple(case_total([r for r in rows if r[1] == g], key, c)
                           for key, c in ((0, 'b'), (1, 'i'), (2, 's'), (0, 't'))) +
              (total([r[4] * 2 if r[0] % 3 == 1 else None for r in rows if r[1] == g and r[4] is not None]),)
              for g in groups]
query('SELECT g, SUM(CASE WHEN MOD(k, 3) = 0 THEN b END), SUM(CASE WHEN MOD(k, 3) = 1 THEN i END), '
      'SUM(CASE WHEN MOD(k, 3) = 2 THEN s ELSE NULL END), SUM(CASE MOD(k, 3) WHEN 0 THEN t END), '
      'SUM(CASE WHEN MOD(k, 3) = 1 THEN CAST(i AS NUMERIC) * 2 END) FROM is_t GROUP BY g',
      pivot_rows, 'rowsort',
      comment='The pivot shape: each sum takes a CASE of another column, NULL on most rows;\n'
              'the BIGINT sums leave the 64-bit range within a group; the NUMERIC branch keeps its own sum.')
query('SELECT g, "0", "1", "2" FROM (SELECT g, MOD(k, 3) m, b FROM is_t) PIVOT (SUM(b) FOR m IN (0, 1, 2)) p',
      [(g,) + tuple(case_total([r for r in rows if r[1] == g], key, 'b') for key in (0, 1, 2)) for g in groups],
      'rowsort')
query('SELECT SUM(CASE WHEN g = 1 THEN b END), SUM(CASE WHEN g = 9 THEN i END) FROM is_t',
      [(total([r[5] for r in rows if r[1] == 1]), None)])
query('SELECT g, SUM(CASE WHEN k < 0 THEN b END), COUNT(*) FROM is_t GROUP BY g',
      [(g, None, len([r for r in rows if r[1] == g])) for g in groups], 'rowsort',
      comment='Every row NULL in a group: NULL, as with no row.')

w('# The result is a NUMERIC (what SUM over NUMERIC gives), whatever the')
w('# integer type of the argument.')
statement('CREATE TABLE is_ct AS SELECT SUM(t) st, SUM(s) ss, SUM(i) si, SUM(b) sb FROM is_t')
query("SELECT COL_NAME, TYPE_NAME FROM SYS_COLUMNS WHERE TABLE_ID = (SELECT TABLE_ID FROM SYS_TABLES "
      "WHERE TABLE_NAME = 'IS_CT') ORDER BY COL_NO",
      [('ST', 'NUMERIC'), ('SS', 'NUMERIC'), ('SI', 'NUMERIC'), ('SB', 'NUMERIC')])
query('SELECT sb, st FROM is_ct', [(total(col('b', rows)), total(col('t', rows)))])

for t in ('is_ct', 'is_e', 'is_t'):
    statement('DROP TABLE ' + t)

print('\n'.join(out).rstrip('\n'))
