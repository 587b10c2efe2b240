"""One grouped expression named twice in the select list: every name of a
grouping key, plain or inside an expression, reads the group's key value,
also through a derived table, in HAVING, in ORDER BY by either name and
under the column names of CREATE TABLE AS."""
CASES = [
    "CREATE TABLE alias2_a (id INT, m INT)",
    "INSERT INTO alias2_a VALUES (1, 5), (2, 6), (2, 7), (-1, 8)",
    ("A grouping key under two aliases (a column, an expression, a derived\n"
     "table's column), with HAVING on the key and ORDER BY on either alias.",
     "SELECT id AS x, id AS y, count(*) FROM alias2_a GROUP BY id ORDER BY 1", "III", True),
    (None, "SELECT id + 1 AS x, id + 1 AS y, count(*) FROM alias2_a GROUP BY id + 1 ORDER BY 1", "III", True),
    (None, "SELECT id AS x, id AS y, id AS z FROM alias2_a GROUP BY id ORDER BY 1", "III", True),
    (None, "SELECT id, id AS y, sum(m) FROM alias2_a GROUP BY id ORDER BY 1", "III", True),
    (None, "SELECT id AS x, id AS y, count(*) FROM alias2_a GROUP BY 2 ORDER BY 1", "III", True),
    (None, "SELECT d.c AS x, d.c AS y, count(*) FROM (SELECT abs(id) AS c FROM alias2_a) d "
           "GROUP BY d.c ORDER BY 1", "III", True),
    (None, "SELECT d.c AS x, d.c AS y, sum(d.m) FROM (SELECT id AS c, m FROM alias2_a) d "
           "GROUP BY d.c ORDER BY 1", "III", True),
    (None, "SELECT id AS x, id AS y, count(*) FROM alias2_a GROUP BY id HAVING id > 0 ORDER BY 1", "III", True),
    (None, "SELECT id + 1 AS x, id + 1 AS y FROM alias2_a GROUP BY id + 1 HAVING id + 1 < 3 ORDER BY 1",
     "II", True),
    (None, "SELECT id AS x, id AS y, count(*) FROM alias2_a GROUP BY id ORDER BY y DESC", "III", True),
    (None, "SELECT id AS x, id AS y, count(*) FROM alias2_a GROUP BY id ORDER BY x DESC", "III", True),
    (None, "SELECT id + 1 AS x, id + 1 AS y FROM alias2_a GROUP BY id + 1 ORDER BY y DESC", "II", True),
    (None, "SELECT id AS x, id * 2 AS y, count(*) FROM alias2_a GROUP BY id ORDER BY y", "III", True),
    (None, "SELECT id AS x, id * 2 AS y, id AS z FROM alias2_a GROUP BY id ORDER BY z DESC", "III", True),
    (None, "SELECT id AS x, id AS y, count(DISTINCT m) FROM alias2_a GROUP BY id ORDER BY 1", "III", True),
    (None, "SELECT id AS x, id AS y, count(*) FROM alias2_a GROUP BY ROLLUP (id) ORDER BY 1", "III", True),
    (None, "SELECT id + 1 AS x, id + 1 AS y, sum(m) FROM alias2_a GROUP BY GROUPING SETS ((id + 1), ()) "
           "ORDER BY 1", "III", True),
    (None, "SELECT DISTINCT id AS x, id AS y FROM alias2_a ORDER BY y", "II", True),
    (None, "SELECT id AS x, id AS y, count(*) OVER (PARTITION BY id) FROM alias2_a GROUP BY id ORDER BY 1",
     "III", True),
    (None, "SELECT x, y FROM (SELECT id AS x, id AS y FROM alias2_a GROUP BY id) s ORDER BY y", "II", True),
    (None, "SELECT * FROM (SELECT id + 1 AS x, id + 1 AS y, count(*) AS n FROM alias2_a GROUP BY id + 1) s "
           "WHERE s.y > 1 ORDER BY 1", "III", True),
    (None, "SELECT s.y, t.m, s.n FROM (SELECT id AS x, id AS y, count(*) AS n FROM alias2_a GROUP BY id) s "
           "JOIN alias2_a t ON t.id = s.y ORDER BY 2", "III", True),
    "CREATE TABLE alias2_c (p, r, n) AS SELECT id, id, count(*) FROM alias2_a GROUP BY id",
    "CREATE TABLE alias2_d (p) AS SELECT id + 1 FROM alias2_a GROUP BY id + 1",
    ("A column list of CREATE TABLE AS names every grouped item anew.",
     "SELECT p, r, n FROM alias2_c ORDER BY p", "III", True),
    (None, "SELECT p FROM alias2_d ORDER BY p", "I", True),
]
