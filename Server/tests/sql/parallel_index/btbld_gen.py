#!/usr/bin/env python3
"""Writes btbld.test: CREATE INDEX ... PARALLEL 4, 4 over a table of
1,100,000 rows (past the row-by-row limit of 1,048,575), the indexes' key
ranges counted against answers computed here in Python over the same
deterministic rows, never taken from the server; a unique build over
equal keys and a build over a key longer than an index entry may be fail
and leave neither index nor store behind.

Table pt(k BIGINT, v INT, s VARCHAR(20), l VARCHAR(1000)), row k = 1 .. N:
  v = NULL when k % 13 == 0, else (7k) % 1000; s = 's' || k % 97; l NULL.

Run: python3 btbld_gen.py (writes btbld.test beside this script)."""
import os
import random

N = 1100000

rows_v = {}
for k in range(1, N + 1):
    rows_v[k] = None if k % 13 == 0 else (7 * k) % 1000

lines = ['# The parallel B-tree build over 1,100,000 rows: key ranges of each index',
         '# count as the rows do; failed builds leave no index and no store.',
         '# Written by btbld_gen.py, which computes the answers.', '']
w = lines.append


def v_expr(col):
    return 'CASE WHEN MOD(%s, 13) = 0 THEN NULL ELSE MOD(7 * (%s), 1000) END' % (col, col)


w('statement ok\nCREATE TABLE pt (k BIGINT, v INT, s VARCHAR(20), l VARCHAR(1000))\n')
w("statement ok\nINSERT INTO pt VALUES (1, 7, 's1', NULL)\n")
have = 1
while have < N:
    add = min(have, N - have)
    w("statement ok\nINSERT INTO pt SELECT k + %d, %s, 's' || MOD(k + %d, 97), NULL FROM pt WHERE k <= %d\n"
      % (have, v_expr('k + %d' % have), have, add))
    have += add
w('query I\nSELECT COUNT(*) FROM pt\n----\n%d\n' % N)
# The stores before the builds, to compare with after the failed ones.
w('statement ok\nCREATE TABLE gs (n INT)\n')
w('statement ok\nINSERT INTO gs SELECT COUNT(*) FROM SYS_GSTORES\n')

w('statement ok\nCREATE INDEX pt_v ON pt (v) PARALLEL 4, 4\n')
w('statement ok\nCREATE INDEX pt_sk ON pt (s DESC, k) PARALLEL 4, 4\n')
w('statement ok\nCREATE UNIQUE INDEX pt_k ON pt (k) PARALLEL 4, 4\n')
# An expression key is computed by the source workers.
w('statement ok\nCREATE INDEX pt_x ON pt (MOD(k, 500)) PARALLEL 4, 4\n')
for m in (0, 7, 499):
    w('query I\nSELECT /*+ INDEX(pt pt_x) */ COUNT(*) FROM pt WHERE MOD(k, 500) = %d\n----\n%d\n'
      % (m, sum(1 for k in range(1, N + 1) if k % 500 == m)))

rng = random.Random(146)
cnt_v = [0] * 1000
for k in range(1, N + 1):
    v = rows_v[k]
    if v is not None:
        cnt_v[v] += 1
pre = [0]
for c in cnt_v:
    pre.append(pre[-1] + c)
# 60 ranges of v, 30 of (s, k), 10 of k: 100 in all.
for i in range(60):
    a = rng.randrange(0, 1000)
    b = min(999, a + rng.randrange(0, 40 if i % 2 else 400))
    w('query I\nSELECT /*+ INDEX(pt pt_v) */ COUNT(*) FROM pt WHERE v BETWEEN %d AND %d\n----\n%d\n'
      % (a, b, pre[b + 1] - pre[a]))
for i in range(30):
    m = rng.randrange(0, 97)
    a = rng.randrange(1, N)
    b = min(N, a + rng.randrange(0, 200000))
    c = sum(1 for k in range(a, b + 1) if k % 97 == m)
    w("query I\nSELECT /*+ INDEX(pt pt_sk) */ COUNT(*) FROM pt WHERE s = 's%d' AND k BETWEEN %d AND %d\n----\n%d\n"
      % (m, a, b, c))
for i in range(10):
    a = rng.randrange(-5, N)
    b = a + rng.randrange(0, 300000)
    c = max(0, min(b, N) - max(a, 1) + 1)
    w('query I\nSELECT /*+ INDEX(pt pt_k) */ COUNT(*) FROM pt WHERE k BETWEEN %d AND %d\n----\n%d\n' % (a, b, c))
# The unique index holds every key once and keeps checking.
w('statement error [E13001]\nINSERT INTO pt VALUES (500000, 1, NULL, NULL)\n')

# A range-partitioned copy: its local index is built partition by
# partition, each from its own stores.
w('statement ok\nCREATE TABLE pp (k BIGINT, v INT) PARTITION BY RANGE (k) PARTITIONS '
  '(P1 VALUES LESS THAN (300001), P2 VALUES LESS THAN (700001), P3 VALUES LESS THAN (MAXVALUES))\n')
w('statement ok\nINSERT INTO pp SELECT k, v FROM pt\n')
w('statement ok\nCREATE INDEX pp_v ON pp (v, k) LOCAL PARALLEL 4, 4\n')
for (a, b, lo, hi) in ((0, 0, 1, N), (5, 9, 250000, 750000), (990, 999, 699990, 700010), (1, 998, 1, 300000)):
    c = sum(1 for k in range(lo, hi + 1) if rows_v[k] is not None and a <= rows_v[k] <= b)
    w('query I\nSELECT /*+ INDEX(pp pp_v) */ COUNT(*) FROM pp WHERE v BETWEEN %d AND %d AND k BETWEEN %d AND %d'
      '\n----\n%d\n' % (a, b, lo, hi, c))
w('statement ok\nDROP TABLE pp\n')

# Equal keys: the unique build fails and leaves nothing.
w('statement error [E13001]\nCREATE UNIQUE INDEX pt_u ON pt (v, s) PARALLEL 4, 4\n')
w("query I\nSELECT COUNT(*) FROM SYS_INDEXES WHERE INDEX_NAME = 'PT_U'\n----\n0\n")
# One key row above 1024 bytes (10 + 2 * 3 + 1000 + 8 + 4): error 15, nothing
# left.
w("statement ok\nUPDATE pt SET l = RPAD('x', 1000, 'y') WHERE k = 777778\n")
w('statement error [E30015]\nCREATE INDEX pt_l ON pt (l, k, v) PARALLEL 4, 4\n')
w("query I\nSELECT COUNT(*) FROM SYS_INDEXES WHERE INDEX_NAME = 'PT_L'\n----\n0\n")
# Dropping the three good indexes gives back their stores: no store of the
# failed builds is left.
w('statement ok\nDROP INDEX pt.pt_v\n')
w('statement ok\nDROP INDEX pt.pt_sk\n')
w('statement ok\nDROP INDEX pt.pt_k\n')
w('statement ok\nDROP INDEX pt.pt_x\n')
w('query I\nSELECT (SELECT COUNT(*) FROM SYS_GSTORES) - (SELECT n FROM gs)\n----\n0\n')

with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), 'btbld.test'), 'w') as f:
    f.write('\n'.join(lines).rstrip('\n') + '\n')
