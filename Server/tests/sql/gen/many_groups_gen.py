#!/usr/bin/env python3
"""Writes ../many_groups/many_groups.test: GROUP BY over many more groups
than the planner expects (a table without statistics is estimated at 100
groups) and over more group entries than one operator's row store holds
(max_hash_mem, 32 MiB), so that the table of groups grows and its groups
spill to partition files. The table g(id, s, k, v) has 400,000 rows made
in the server from a CONNECT BY row source:
  s = 'key' || 9-digit (id * 7919 mod 300000) || 40 'x', NULL when id mod 1000 = 7
  k = id * 13 mod 250000
  v = id * 104729 mod 1000003
The expected rows are computed here from the same formulas.

Run from this directory: python3 many_groups_gen.py > ../many_groups/many_groups.test
"""
from collections import defaultdict

N = 400000
KS = 300000
KK = 250000
PAD = 'x' * 40

rows = []
for i in range(N):
    s = None if i % 1000 == 7 else 'key%09d%s' % (i * 7919 % KS, PAD)
    rows.append((i, s, i * 13 % KK, i * 104729 % 1000003))

from slt_rows import query, statement, text, w


def groups(key):
    d = defaultdict(lambda: [0, 0])
    for r in rows:
        g = d[key(r)]
        g[0] += 1
        g[1] += r[3]
    return d


w('# GROUP BY over many groups: the table of groups grows past the estimate')
w('# and spills past the row store; written by gen/many_groups_gen.py.')
w('')
statement('CREATE TABLE g (id INT, s VARCHAR(60), k INT, v INT)')
statement("INSERT INTO g SELECT id, CASE WHEN MOD(id, 1000) = 7 THEN NULL ELSE "
          "'key' || LPAD(TO_CHAR(MOD(CAST(id AS BIGINT) * 7919, %d)), 9, '0') || '%s' END, "
          "MOD(id * 13, %d), MOD(CAST(id AS BIGINT) * 104729, 1000003) "
          "FROM (SELECT (a.l - 1) * 1000 + (b.l - 1) AS id FROM "
          "(SELECT LEVEL l FROM DUAL CONNECT BY LEVEL <= 1000) b, "
          "(SELECT LEVEL l FROM DUAL CONNECT BY LEVEL <= %d) a) q" % (KS, PAD, KK, N // 1000))

query('IIII', 'SELECT COUNT(*), SUM(v), MIN(id), MAX(id) FROM g',
      [(N, sum(r[3] for r in rows), 0, N - 1)])


def summary(d):
    cs = [c for c, _ in d.values()]
    return [(len(d), sum(cs), sum(c * c for c in cs), max(sv for _, sv in d.values()),
             sum(sv % 1000 for _, sv in d.values()))]


gs = groups(lambda r: r[1])
query('IIIII', 'SELECT COUNT(*), SUM(c), SUM(c * c), MAX(sv), SUM(MOD(sv, 1000)) '
      'FROM (SELECT s, COUNT(*) c, SUM(v) sv FROM g GROUP BY s) x', summary(gs),
      'Text keys, one NULL group among them: every row lands in exactly one group\n'
      'and every group sums its own rows.')

gk = groups(lambda r: r[2])
query('IIIII', 'SELECT COUNT(*), SUM(c), SUM(c * c), MAX(sv), SUM(MOD(sv, 1000)) '
      'FROM (SELECT k, COUNT(*) c, SUM(v) sv FROM g GROUP BY k) x', summary(gk), 'Integer keys.')

g2 = groups(lambda r: (r[1], r[3] % 2))
query('IIIII', 'SELECT COUNT(*), SUM(c), SUM(c * c), MAX(sv), SUM(MOD(sv, 1000)) '
      'FROM (SELECT s, MOD(v, 2) m, COUNT(*) c, SUM(v) sv FROM g GROUP BY s, MOD(v, 2)) x', summary(g2),
      'Two keys.')

# The groups themselves, picked by HAVING: the heaviest text groups and the
# NULL group, whose rows come from all over the table.
top = sorted(gs.items(), key=lambda kv: -kv[1][1])[:5]
lim = top[-1][1][1]
sel = [(k, c, sv) for k, (c, sv) in gs.items() if sv >= lim or k is None]
query('TII', 'SELECT s, COUNT(*), SUM(v) FROM g GROUP BY s HAVING SUM(v) >= %d OR s IS NULL' % lim, sel,
      'Single groups picked by HAVING, the NULL group among them.')

sel = [(k, c) for k, (c, sv) in gk.items() if c == 2 and k % 5000 == 1]
query('II', 'SELECT k, COUNT(*) FROM g GROUP BY k HAVING COUNT(*) = 2 AND MOD(k, 5000) = 1', sel)

# A second table holding g's rows in id order with a text key shared by two
# consecutive rows: a scan gives each group's rows together, so the rows of
# spilled groups leave in runs; every 1000th group is NULL, whose runs come
# from all over the table.
RPAD = 'y' * 80
rrows = []
for i, _, _, v in rows:
    q = (i - i % 2) // 2
    rrows.append((None if q % 1000 == 7 else 'run%09d%s' % (q, RPAD), v))
statement('CREATE TABLE r (s VARCHAR(100), v INT)')
statement("INSERT INTO r SELECT CASE WHEN MOD((id - MOD(id, 2)) / 2, 1000) = 7 THEN NULL ELSE "
          "'run' || LPAD(TO_CHAR((id - MOD(id, 2)) / 2), 9, '0') || '%s' END, v FROM g ORDER BY id" % RPAD)
gr = defaultdict(lambda: [0, 0, None, None])
for k, v in rrows:
    g = gr[k]
    g[0] += 1
    g[1] += v
    g[2] = v if g[2] is None else min(g[2], v)
    g[3] = v if g[3] is None else max(g[3], v)
query('IIIIII', 'SELECT COUNT(*), SUM(c), SUM(c * c), MAX(sv), SUM(MOD(sv, 1000)), SUM(mx - mn) '
      'FROM (SELECT s, COUNT(*) c, SUM(v) sv, MIN(v) mn, MAX(v) mx FROM r GROUP BY s) x',
      [(len(gr), sum(g[0] for g in gr.values()), sum(g[0] * g[0] for g in gr.values()),
        max(g[1] for g in gr.values()), sum(g[1] % 1000 for g in gr.values()),
        sum(g[3] - g[2] for g in gr.values()))],
      'Groups whose rows come in runs, past the row store.')
lim = sorted((g[1] for k, g in gr.items() if k is not None), reverse=True)[4]
sel = [(k, g[0], g[1], g[2]) for k, g in gr.items() if g[1] > lim or k is None]
query('TIII', 'SELECT s, COUNT(*), SUM(v), MIN(v) FROM r GROUP BY s HAVING SUM(v) > %d OR s IS NULL' % lim, sel)

print(text())
