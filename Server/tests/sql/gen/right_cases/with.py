"""WITH items: correlated sub-links over a WITH reference's columns, and
WITH items around set operations with grouping, ordering and limits."""

_W = "WITH w AS (SELECT id, m FROM with_a) "

# A sub-query that reads a WITH reference's columns runs its own scans:
# the reference's columns must come from the values it delivered, not from
# the row the sub-query's scan is reading.
_CORRELATED = [
    "SELECT w.id FROM w WHERE EXISTS (SELECT 1 FROM with_a x WHERE x.id > w.id)",
    "SELECT w.id FROM w WHERE NOT EXISTS (SELECT 1 FROM with_a x WHERE x.id > w.id)",
    "SELECT w.id FROM w WHERE EXISTS (SELECT 1 FROM with_a x WHERE x.id < w.id)",
    "SELECT w.id FROM w WHERE EXISTS (SELECT 1 FROM with_a x WHERE x.id <> w.id)",
    "SELECT w.id FROM w WHERE EXISTS (SELECT 1 FROM with_a x WHERE x.id BETWEEN w.id AND w.id + 1 AND x.id <> w.id)",
    "SELECT w.id FROM w WHERE EXISTS (SELECT 1 FROM with_a x WHERE x.id = w.id)",
    "SELECT w.id FROM w WHERE w.id IN (SELECT x.id FROM with_b x WHERE x.m > w.m)",
    "SELECT w.id FROM w WHERE w.id NOT IN (SELECT x.id FROM with_b x WHERE x.m > w.m)",
    "SELECT w.id FROM w WHERE w.m IN (SELECT x.m FROM with_b x WHERE x.id >= w.id)",
    "SELECT w.id FROM w WHERE w.m NOT IN (SELECT x.m FROM with_b x WHERE x.id > w.id)",
    "SELECT w.id FROM w WHERE w.id > 1 AND EXISTS (SELECT 1 FROM with_a x WHERE x.id > w.id)",
    "SELECT w.id FROM w WHERE EXISTS (SELECT 1 FROM with_a x WHERE x.id > w.id) OR w.m = 5",
    "SELECT w.id FROM w WHERE (SELECT COUNT(*) FROM with_b x WHERE x.id > w.id) = 1",
    "SELECT w.id FROM w WHERE CASE WHEN EXISTS (SELECT 1 FROM with_b x WHERE x.id > w.id) THEN 1 ELSE 0 END = 1",
    "SELECT w.id FROM w WHERE w.m > (SELECT MIN(x.m) FROM with_b x WHERE x.id <> w.id)",
    "SELECT w.id FROM w WHERE EXISTS (SELECT 1 FROM with_b x WHERE x.id > w.id"
    " AND EXISTS (SELECT 1 FROM with_a y WHERE y.id < w.id))",
    "SELECT w1.id, w2.id FROM w w1, w w2 WHERE EXISTS (SELECT 1 FROM with_b x WHERE x.id > w1.id AND x.id < w2.id + 3)",
    "SELECT w1.id, w2.id FROM w w1 JOIN w w2 ON w1.id < w2.id WHERE EXISTS (SELECT 1 FROM with_b x WHERE x.id > w2.id)",
    "SELECT w.id, b.id FROM w, with_b b WHERE w.id = b.id AND EXISTS (SELECT 1 FROM with_a x WHERE x.id > w.id)",
    "SELECT w.id, b.id FROM w, with_b b WHERE EXISTS (SELECT 1 FROM with_a x WHERE x.id > w.id AND x.m < b.m)",
    "SELECT w.id, (SELECT MAX(x.id) FROM with_b x WHERE x.id < w.id) FROM w",
    "SELECT w1.id FROM w w1 WHERE EXISTS (SELECT 1 FROM w w2 WHERE w2.id > w1.id)",
    "SELECT w1.id FROM w w1 WHERE w1.m NOT IN (SELECT w2.m FROM w w2 WHERE w2.id < w1.id AND w2.m IS NOT NULL)",
    "SELECT w.id FROM w WHERE EXISTS (SELECT 1 FROM with_b x WHERE x.id > w.id) AND EXISTS (SELECT 1 FROM with_b y WHERE y.m < w.m)",
    "SELECT w.id FROM (SELECT id FROM with_a) w WHERE EXISTS (SELECT 1 FROM with_a x WHERE x.id > w.id)",
    "SELECT w.id FROM (SELECT DISTINCT id FROM with_a) w WHERE EXISTS (SELECT 1 FROM with_a x WHERE x.id > w.id)",
]

CASES = [
    "CREATE TABLE with_a (id INT, m INT)",
    "INSERT INTO with_a VALUES (1, 5), (2, 6), (3, NULL)",
    "CREATE TABLE with_b (id INT, m INT)",
    "INSERT INTO with_b VALUES (1, 5), (2, 7), (4, 6)",
]
CASES += [("A correlated sub-link reads the WITH reference's columns of the row being tested."
           if i == 0 else "", _W + q, "II" if q.startswith(("SELECT w1.id,", "SELECT w.id,")) else "I", False)
          for i, q in enumerate(_CORRELATED)]
CASES += [
    ("", "WITH w AS (SELECT id, m FROM with_a), v AS (SELECT id FROM w WHERE EXISTS"
         " (SELECT 1 FROM with_a x WHERE x.id > w.id)) SELECT id FROM v", "I", False),
]

# WITH items around EXCEPT: references inside and outside the set operation
# under ROLLUP, WITH items as the operands under ORDER BY ... LIMIT, and
# operands of different types (INTEGER with NUMERIC, NULL with DATE).
_T = [
    ("WITH w AS (SELECT k, a FROM with_t) SELECT x.k, COUNT(*) FROM (SELECT k FROM w EXCEPT SELECT a FROM w) x,"
     " w y, w z WHERE x.k = y.k GROUP BY ROLLUP(x.k)", "II"),
    ("WITH w AS (SELECT k, a FROM with_t) SELECT x.k, y.a, COUNT(*) FROM (SELECT k FROM w EXCEPT SELECT a FROM w) x,"
     " w y, w z WHERE x.k = y.k AND z.k = y.k GROUP BY ROLLUP(x.k, y.a)", "III"),
    ("WITH w AS (SELECT id, dd FROM with_t EXCEPT SELECT k, dd FROM with_t) SELECT id, dd FROM w ORDER BY 1 LIMIT 3",
     "IT"),
    ("WITH w1 AS (SELECT id, dd FROM with_t), w2 AS (SELECT k, dd FROM with_t)"
     " SELECT dd, id FROM w1 EXCEPT SELECT dd, k FROM w2 ORDER BY 1, 2 LIMIT 2", "TI"),
    ("WITH w1 AS (SELECT id, d FROM with_t), w2 AS (SELECT k, a FROM with_t)"
     " SELECT * FROM w1 EXCEPT SELECT * FROM w2 ORDER BY 1, 2 LIMIT 3", "IR"),
    ("WITH w AS (SELECT dd, id FROM with_t EXCEPT SELECT NULL, k FROM with_t ORDER BY 2 LIMIT 3) SELECT id, dd FROM w",
     "IT"),
]
CASES += [
    "CREATE TABLE with_t (id INT, k INT, a INT, dd DATE, d NUMERIC(6,2))",
    "INSERT INTO with_t VALUES (1, 1, 2, DATE '2020-01-01', 1.50), (2, 2, 2, DATE '2020-01-02', NULL),"
    " (3, 2, NULL, DATE '2021-05-05', 2.25), (4, NULL, 1, NULL, 0), (5, 3, 5, DATE '2020-01-03', 1.50),"
    " (6, 3, 5, DATE '2020-01-01', 3.00)",
]
CASES += [("WITH items over EXCEPT with grouping sets, ordering and limits." if i == 0 else "", q, t, False)
          for i, (q, t) in enumerate(_T)]
