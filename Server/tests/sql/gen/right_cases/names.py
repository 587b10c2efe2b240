"""Names, constraint transfer and shared aggregates: a select-list alias
never hides a column of the FROM relations outside ORDER BY, a LIKE copied
onto a joined column keeps its ESCAPE, and two aggregate calls share one
computation only when their arguments are the same expression."""
CASES = [
    "CREATE TABLE names_ra (pk INT, col0 INT, col1 INT, col2 VARCHAR(10))",
    "INSERT INTO names_ra VALUES (1, 5, 30, 'x'), (2, 25, 10, 'y'), (3, 40, 50, NULL), (4, 40, 20, 'x')",
    "CREATE TABLE names_rb (k INT, col1 INT)",
    "INSERT INTO names_rb VALUES (1, 30), (2, 10), (3, 99)",
    ("An alias of the select list that is also a column name: WHERE, GROUP BY\n"
     "and HAVING read the column, ORDER BY the alias.",
     "SELECT col0 AS col1 FROM names_ra WHERE col1 > 20 ORDER BY pk", "I", True),
    (None, "SELECT -col0, col2 AS col0 FROM names_ra WHERE col0 > 20 ORDER BY pk", "IT", True),
    (None, "SELECT names_ra.col0 AS col1 FROM names_ra WHERE names_ra.col1 > 20 ORDER BY pk", "I", True),
    (None, "SELECT col2 AS col0, count(*) FROM names_ra GROUP BY col2, col0 ORDER BY 1, 2", "TI", True),
    (None, "SELECT col0 AS col1 FROM names_ra GROUP BY col0, col1 HAVING col1 > 20 ORDER BY 1", "I", True),
    (None, "SELECT col0 AS col1, col1 AS col0 FROM names_ra ORDER BY col0, col1", "II", True),
    (None, "SELECT col0 AS col2 FROM names_ra r WHERE EXISTS "
           "(SELECT 1 FROM names_rb b WHERE b.k = r.pk AND col2 = 'x') ORDER BY 1", "I", True),
    "CREATE TABLE names_l1 (s VARCHAR(10), n INT)",
    "CREATE TABLE names_l2 (s VARCHAR(10), n INT)",
    "INSERT INTO names_l1 VALUES ('a%b', 1), ('axb', 2), ('a!b', 3), ('a_b', 4)",
    "INSERT INTO names_l2 VALUES ('a%b', 1), ('axb', 2), ('a!b', 3), ('a_b', 4)",
    ("A constraint on one side of a join equality is copied to the other side\n"
     "with all of its operands.",
     "SELECT l1.s FROM names_l1 l1 JOIN names_l2 l2 ON l1.s = l2.s WHERE l1.s LIKE 'a!%b' ESCAPE '!'", "T", False),
    (None, "SELECT l1.s FROM names_l1 l1 JOIN names_l2 l2 ON l1.s = l2.s "
           "WHERE l1.s NOT LIKE 'a!%b' ESCAPE '!'", "T", False),
    (None, "SELECT l1.s FROM names_l1 l1, names_l2 l2 WHERE l1.s = l2.s AND l2.s LIKE 'a#_b' ESCAPE '#'", "T", False),
    (None, "SELECT l1.s FROM names_l1 l1 JOIN names_l2 l2 ON l1.s = l2.s "
           "WHERE l1.s LIKE 'a!!b' ESCAPE '!'", "T", False),
    (None, "SELECT l1.s FROM names_l1 l1 JOIN names_l2 l2 ON l1.s = l2.s AND l1.n = l2.n "
           "WHERE l2.s NOT LIKE 'a!_b' ESCAPE '!' AND l1.s NOT LIKE 'a!%b' ESCAPE '!'", "T", False),
    (None, "SELECT l1.s, l2.s FROM names_l1 l1 LEFT JOIN names_l2 l2 ON l1.s = l2.s "
           "WHERE l1.s LIKE 'a!%b' ESCAPE '!'", "TT", False),
    (None, "SELECT l1.s FROM names_l1 l1, names_rb b WHERE b.k = l1.n AND l1.s LIKE 'a!%b' ESCAPE '!' "
           "AND EXISTS (SELECT 1 FROM names_l2 l2 WHERE l2.s = l1.s)", "T", False),
    (None, "SELECT l1.n FROM names_l1 l1 JOIN names_l2 l2 ON l1.n = l2.n WHERE l1.n BETWEEN 2 AND 3 ORDER BY 1",
     "I", True),
    (None, "SELECT l1.n FROM names_l1 l1 JOIN names_l2 l2 ON l1.n = l2.n WHERE l1.n NOT IN (1, 4) ORDER BY 1",
     "I", True),
    (None, "SELECT l1.n FROM names_l1 l1 JOIN names_l2 l2 ON l1.n = l2.n WHERE l1.n <> 2 ORDER BY 1", "I", True),
    "CREATE TABLE names_mm (id INT, g INT)",
    "INSERT INTO names_mm VALUES (9, 1), (10, 1), (9, 2)",
    ("Aggregates over a written cast of a column and over the column itself\n"
     "are two aggregates.",
     "SELECT min(CAST(id AS VARCHAR(5))), min(id) FROM names_mm", "TI", False),
    (None, "SELECT min(CAST(id AS VARCHAR(5))) FROM names_mm HAVING min(id) = 9", "T", False),
    (None, "SELECT max(CAST(id AS VARCHAR(5))), max(id), count(DISTINCT id), count(id) FROM names_mm", "TIII", False),
    (None, "SELECT sum(id), sum(CAST(id AS NUMERIC(10, 1))), sum(DISTINCT id), avg(id), min(id) FROM names_mm",
     "IRIRI", False),
    (None, "SELECT g, min(CAST(id AS VARCHAR(5))), min(id) FROM names_mm GROUP BY g ORDER BY g", "ITI", True),
    (None, "SELECT min(CAST(id AS VARCHAR(5))), (SELECT min(m.id) FROM names_rb WHERE k = 1) FROM names_mm m",
     "TI", False),
]
