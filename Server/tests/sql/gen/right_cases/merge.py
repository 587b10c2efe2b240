"""A FROM sub-query merged into the query around it: an aliased select item
over one of its columns stays the grouping key that GROUP BY, HAVING and
ORDER BY name, a scalar sub-query behind a column keeps its correlation, and
window frames over its columns (RANGE and ROWS offsets, LAG defaults) read
the merged column."""
CASES = [
    "CREATE TABLE merge_a (id INT, m INT)",
    "INSERT INTO merge_a VALUES (1, 5), (2, 6)",
    "CREATE TABLE merge_b (id INT)",
    "INSERT INTO merge_b VALUES (1)",
    "CREATE TABLE merge_n (id INT, m INT, g INT)",
    "INSERT INTO merge_n VALUES (1, 10, 1), (2, 11, 1), (3, 13, 2), (4, 14, 2), (5, 20, 3), (6, 21, 3), "
    "(7, 22, 3), (8, 30, 4), (9, NULL, 4), (10, 31, 5), (11, 32, 5), (12, 40, 6)",
    "CREATE VIEW merge_v AS SELECT id, m + 0 AS m, g FROM merge_n",
    "CREATE VIEW merge_sv AS SELECT id, (SELECT COUNT(*) FROM merge_b WHERE merge_b.id = merge_a.id) AS c FROM merge_a",
    # An alias on a select item over a derived-table column.
    ("An aliased reference to a derived column is the one grouping key of the\n"
     "select list, GROUP BY, HAVING and ORDER BY.",
     "SELECT d.c AS x, COUNT(*) FROM (SELECT abs(id) AS c FROM merge_a) d GROUP BY d.c HAVING d.c > 1",
     "II", False),
    (None, "SELECT d.c AS x, COUNT(*) FROM (SELECT abs(id) AS c FROM merge_a) d GROUP BY d.c HAVING d.c IS NULL",
     "II", False),
    (None, "SELECT d.c AS x, COUNT(*) FROM (SELECT g * 10 AS c FROM merge_n) d "
     "GROUP BY d.c HAVING d.c > 20 ORDER BY d.c", "II", True),
    (None, "SELECT d.c AS x, SUM(d.m) FROM (SELECT g + 1 AS c, m FROM merge_n WHERE id > 2) d "
     "GROUP BY d.c HAVING d.c < 6 AND SUM(d.m) > 30 ORDER BY d.c DESC", "II", True),
    (None, "SELECT d.c AS x, COUNT(*) FROM merge_v v, (SELECT g AS c FROM merge_n WHERE m > 20) d "
     "WHERE v.id = d.c GROUP BY d.c HAVING MAX(v.m) >= 13 ORDER BY d.c", "II", True),
    (None, "SELECT x.m AS k, COUNT(*) FROM merge_v x GROUP BY x.m HAVING x.m IS NULL OR x.m < 12 ORDER BY x.m",
     "II", True),
    ("A scalar sub-query behind a derived column, a view's column or a join's\n"
     "column keeps its correlation under its own name and under another one.",
     "SELECT d.c AS c FROM (SELECT (SELECT COUNT(*) FROM merge_b WHERE merge_b.id = merge_a.id) AS c, id "
     "FROM merge_a) d ORDER BY d.id", "I", True),
    (None, "SELECT d.c AS n, d.id FROM (SELECT (SELECT COUNT(*) FROM merge_b WHERE merge_b.id = merge_a.id) AS c, id "
     "FROM merge_a) d ORDER BY d.id", "II", True),
    (None, "SELECT d.c AS n, d.c FROM (SELECT (SELECT MAX(g) FROM merge_n WHERE merge_n.id = merge_a.id + 1) AS c, id "
     "FROM merge_a) d ORDER BY d.id", "II", True),
    (None, "SELECT d.c AS c, d.c AS k, d.id FROM (SELECT (SELECT MAX(id) FROM merge_n WHERE merge_n.g = merge_a.id) AS c, id "
     "FROM merge_a) d ORDER BY d.id", "III", True),
    (None, "SELECT v.id, v.c AS x FROM merge_sv v ORDER BY v.id", "II", True),
    (None, "SELECT e.id, e.k AS x FROM (SELECT v.id, v.c AS k FROM merge_sv v) e ORDER BY e.id", "II", True),
    (None, "SELECT id FROM merge_a o WHERE 1 IN (SELECT j.c AS x FROM (merge_a JOIN (SELECT id AS sid, "
     "(SELECT COUNT(*) FROM merge_b WHERE merge_b.id = merge_a.id) AS c FROM merge_a) s ON merge_a.id = s.sid) j "
     "WHERE j.id = o.id)", "I", False),
    # Window frames over derived columns.
    ("RANGE and ROWS frames with offsets, and a LAG default, over a derived\n"
     "column, a derived expression and a view's expression column.",
     "SELECT COUNT(*) OVER (ORDER BY d.m RANGE BETWEEN 1 PRECEDING AND CURRENT ROW) FROM (SELECT m FROM merge_a) d",
     "I", False),
    (None, "SELECT d.id, COUNT(*) OVER (ORDER BY d.m RANGE BETWEEN 1 PRECEDING AND 1 FOLLOWING) "
     "FROM (SELECT id, m FROM merge_n) d ORDER BY d.id", "II", True),
    (None, "SELECT d.id, d.k AS key, SUM(d.id) OVER (PARTITION BY d.g ORDER BY d.k DESC RANGE BETWEEN 2 PRECEDING AND CURRENT ROW) "
     "FROM (SELECT id, g, m * 2 AS k FROM merge_n WHERE m IS NOT NULL) d ORDER BY d.id", "III", True),
    (None, "SELECT v.id, COUNT(*) OVER (ORDER BY v.m RANGE BETWEEN CURRENT ROW AND 5 FOLLOWING) "
     "FROM merge_v v ORDER BY v.id", "II", True),
    (None, "SELECT d.id, SUM(d.m) OVER (ORDER BY d.id ROWS BETWEEN 1 PRECEDING AND 1 FOLLOWING) "
     "FROM (SELECT id, m + 1 AS m FROM merge_n) d ORDER BY d.id", "II", True),
    (None, "SELECT d.id, LAG(d.m, 1, d.g) OVER (ORDER BY d.id) FROM (SELECT id, m, g * 100 AS g FROM merge_n) d "
     "ORDER BY d.id", "II", True),
]
