"""Window functions sort by their own NULL placement; INTERSECT ALL and
EXCEPT ALL keep duplicates by multiset counts; an empty grouping set gives
its grand-total row even over an empty input; DISTINCT aggregates work
under grouping sets."""
CASES = [
    "CREATE TABLE winset_k (id INT, p INT, k INT)",
    "INSERT INTO winset_k VALUES (1, 1, 10), (2, 1, NULL), (3, 1, 20), (4, 2, NULL), (5, 2, 5), (6, NULL, 7)",
    ("Windows that differ only in NULLS FIRST/LAST (with ASC or DESC, with or\n"
     "without PARTITION BY) are sorted apart.",
     "SELECT id, row_number() OVER (ORDER BY k NULLS FIRST), row_number() OVER (ORDER BY k NULLS LAST) "
     "FROM winset_k ORDER BY id", "III", True),
    (None,
     "SELECT id, row_number() OVER (ORDER BY k DESC NULLS FIRST), row_number() OVER (ORDER BY k DESC NULLS LAST), "
     "row_number() OVER (ORDER BY k DESC) FROM winset_k ORDER BY id", "IIII", True),
    (None,
     "SELECT id, row_number() OVER (ORDER BY k), row_number() OVER (ORDER BY k NULLS FIRST), "
     "rank() OVER (ORDER BY k ASC NULLS LAST) FROM winset_k ORDER BY id", "IIII", True),
    (None,
     "SELECT id, row_number() OVER (PARTITION BY p ORDER BY k NULLS FIRST), "
     "row_number() OVER (PARTITION BY p ORDER BY k NULLS LAST), "
     "sum(k) OVER (PARTITION BY p ORDER BY k DESC NULLS LAST ROWS UNBOUNDED PRECEDING), "
     "sum(k) OVER (PARTITION BY p ORDER BY k DESC NULLS FIRST ROWS UNBOUNDED PRECEDING) "
     "FROM winset_k ORDER BY id", "IIIII", True),
    (None,
     "SELECT id, k, row_number() OVER (ORDER BY k NULLS FIRST, id) FROM winset_k ORDER BY k NULLS LAST, id",
     "III", True),
    (None,
     "SELECT id, row_number() OVER (ORDER BY p NULLS FIRST, k NULLS LAST), "
     "row_number() OVER (ORDER BY p NULLS FIRST, k NULLS FIRST), "
     "row_number() OVER (ORDER BY p NULLS LAST, k NULLS FIRST) FROM winset_k ORDER BY id", "IIII", True),

    "CREATE TABLE winset_l (a INT, b TEXT)",
    "CREATE TABLE winset_r (a INT, b TEXT)",
    "INSERT INTO winset_l VALUES (1, 'x'), (1, 'x'), (1, 'x'), (2, 'y'), (NULL, NULL), (NULL, NULL), (4, NULL)",
    "INSERT INTO winset_r VALUES (1, 'x'), (1, 'x'), (3, 'z'), (NULL, NULL), (4, NULL), (4, NULL)",
    ("INTERSECT ALL keeps min(m, n) copies of a row, EXCEPT ALL max(m - n, 0);\n"
     "NULLs are equal; without ALL the rows are distinct; mixed chains keep\n"
     "INTERSECT binding tighter than UNION and EXCEPT.",
     "SELECT a FROM winset_l INTERSECT ALL SELECT a FROM winset_r", "I", False),
    (None, "SELECT a FROM winset_l EXCEPT ALL SELECT a FROM winset_r", "I", False),
    (None, "SELECT a, b FROM winset_l INTERSECT ALL SELECT a, b FROM winset_r", "IT", False),
    (None, "SELECT a, b FROM winset_l EXCEPT ALL SELECT a, b FROM winset_r", "IT", False),
    (None, "SELECT a, b FROM winset_r EXCEPT ALL SELECT a, b FROM winset_l", "IT", False),
    (None, "SELECT a FROM winset_l INTERSECT SELECT a FROM winset_r", "I", False),
    (None, "SELECT a FROM winset_l EXCEPT SELECT a FROM winset_r", "I", False),
    (None, "SELECT a FROM winset_l WHERE a > 9 INTERSECT ALL SELECT a FROM winset_r", "I", False),
    (None, "SELECT a FROM winset_l EXCEPT ALL SELECT a FROM winset_r WHERE a > 9", "I", False),
    (None,
     "SELECT a FROM winset_l UNION ALL SELECT a FROM winset_r INTERSECT ALL SELECT a FROM winset_l",
     "I", False),
    (None,
     "(SELECT a FROM winset_l UNION ALL SELECT a FROM winset_r) INTERSECT ALL SELECT a FROM winset_l",
     "I", False),
    (None,
     "SELECT a FROM winset_l EXCEPT ALL SELECT a FROM winset_r EXCEPT ALL SELECT a FROM winset_l WHERE a = 2",
     "I", False),
    (None,
     "SELECT a FROM winset_l EXCEPT ALL (SELECT a FROM winset_r INTERSECT ALL SELECT a FROM winset_l)",
     "I", False),
    (None,
     "SELECT a FROM winset_l INTERSECT ALL SELECT a FROM winset_r UNION SELECT a FROM winset_r",
     "I", False),
    (None,
     "SELECT a, count(*) FROM (SELECT a FROM winset_l EXCEPT ALL SELECT a FROM winset_r) s "
     "GROUP BY a ORDER BY a", "II", True),
    (None, "SELECT a FROM winset_l EXCEPT ALL SELECT a FROM winset_r ORDER BY 1 LIMIT 2", "I", True),
    (None,
     "SELECT count(*), (SELECT count(*) FROM (SELECT b FROM winset_l INTERSECT ALL SELECT b FROM winset_r) s) "
     "FROM winset_l WHERE a IN (SELECT a FROM winset_l INTERSECT ALL SELECT 1)", "II", True),
    "CREATE TABLE winset_c (a INT)",
    "INSERT INTO winset_c SELECT a FROM winset_l EXCEPT ALL SELECT a FROM winset_r WHERE a IS NOT NULL",
    (None, "SELECT a FROM winset_c", "I", False),

    "CREATE TABLE winset_g (a INT, b INT, v INT)",
    ("ROLLUP, CUBE and GROUPING SETS with the empty set give the grand-total\n"
     "row over an empty input (COUNT 0, SUM NULL); sets without the empty set\n"
     "and a plain GROUP BY give no row.",
     "SELECT a, count(*), sum(v) FROM winset_g GROUP BY ROLLUP (a)", "III", False),
    (None, "SELECT a, b, count(*), sum(v), grouping(a), grouping(b) FROM winset_g GROUP BY CUBE (a, b)",
     "IIIIII", False),
    (None, "SELECT a, count(v), max(v) FROM winset_g GROUP BY GROUPING SETS ((a), ())", "III", False),
    (None, "SELECT count(*) FROM winset_g GROUP BY GROUPING SETS (())", "I", False),
    (None, "SELECT a, count(*) FROM winset_g GROUP BY a, ROLLUP (b)", "II", False),
    (None, "SELECT a, count(*) FROM winset_g GROUP BY GROUPING SETS ((a), (b))", "II", False),
    (None, "SELECT a, count(*) FROM winset_g GROUP BY a", "II", False),
    (None, "SELECT count(*) FROM winset_g GROUP BY ROLLUP (a) HAVING count(*) > 0", "I", False),
    (None, "SELECT count(*) FROM winset_k WHERE id > 99 GROUP BY ROLLUP (p, k)", "I", False),
    (None, "SELECT p, count(*), sum(k) FROM winset_k WHERE 1 = 0 GROUP BY CUBE (p)", "III", False),
    (None, "SELECT p, count(*) FROM (SELECT * FROM winset_k WHERE id > 99) s GROUP BY CUBE (p) ORDER BY p", "II", True),
    "INSERT INTO winset_g VALUES (1, 1, 5), (1, 2, NULL), (2, NULL, 7)",
    (None, "SELECT a, b, count(*), sum(v) FROM winset_g GROUP BY ROLLUP (a, b)", "IIII", False),
    "INSERT INTO winset_g VALUES (1, 1, 5), (2, 2, 5), (2, NULL, NULL), (3, 1, 9), (NULL, 2, 5)",
    ("COUNT and SUM(DISTINCT) under ROLLUP, CUBE and GROUPING SETS count each\n"
     "value once per set, beside plain aggregates and GROUPING.",
     "SELECT a, count(DISTINCT v), sum(DISTINCT v), count(*), sum(v) FROM winset_g GROUP BY ROLLUP (a)",
     "IIIII", False),
    (None,
     "SELECT a, b, count(DISTINCT v), count(DISTINCT b), avg(DISTINCT v), grouping(a), grouping(b) "
     "FROM winset_g GROUP BY CUBE (a, b)", "IIIIRII", False),
    (None,
     "SELECT b, count(DISTINCT a), sum(DISTINCT v) FROM winset_g GROUP BY GROUPING SETS ((b), ()) "
     "HAVING count(DISTINCT a) > 1", "III", False),
    (None, "SELECT a, count(DISTINCT v + 0) FROM winset_g WHERE a > 99 GROUP BY ROLLUP (a)", "II", False),
    (None,
     "SELECT a, count(DISTINCT b), max(DISTINCT b), count(b) FROM winset_l GROUP BY ROLLUP (a) "
     "ORDER BY 2 DESC, 1", "IITI", True),
]
