"""A written CAST is one expression wherever the query repeats it: GROUP BY
CAST(...) groups the select items, HAVING and ORDER BY that repeat it, also
inside larger expressions and under ROLLUP."""
CASES = [
    "CREATE TABLE casts_a (id INT, m INT, s VARCHAR(8))",
    "INSERT INTO casts_a VALUES (1, 5, 'ab'), (2, 6, 'cd'), (2, 7, NULL), (12, 5, 'ab')",
    ("The cast alone, inside a function and in arithmetic.",
     "SELECT CAST(id AS BIGINT), COUNT(*) FROM casts_a GROUP BY CAST(id AS BIGINT) ORDER BY 1", "II", True),
    (None, "SELECT UPPER(CAST(id AS VARCHAR(3))), COUNT(*) FROM casts_a GROUP BY UPPER(CAST(id AS VARCHAR(3)))",
     "TI", False),
    (None, "SELECT CAST(id AS BIGINT) + 1, SUM(m) FROM casts_a GROUP BY CAST(id AS BIGINT) + 1", "II", False),
    (None, "SELECT CAST(m AS NUMERIC(6,1)) * 2, COUNT(*) FROM casts_a GROUP BY CAST(m AS NUMERIC(6,1)) * 2",
     "RI", False),
    ("HAVING and ORDER BY repeat the cast; an alias names it.",
     "SELECT CAST(id AS VARCHAR(4)) AS v, COUNT(*) FROM casts_a GROUP BY CAST(id AS VARCHAR(4)) "
     "HAVING CAST(id AS VARCHAR(4)) <> '12' ORDER BY CAST(id AS VARCHAR(4)) DESC", "TI", True),
    (None, "SELECT LENGTH(CAST(s AS VARCHAR(8))), COUNT(*) FROM casts_a GROUP BY CAST(s AS VARCHAR(8)) "
     "ORDER BY 1, 2", "II", True),
    ("Under ROLLUP, and beside an aggregate of the same cast.",
     "SELECT CAST(id AS BIGINT), COUNT(*) FROM casts_a GROUP BY ROLLUP(CAST(id AS BIGINT))", "II", False),
    (None, "SELECT CAST(m AS VARCHAR(2)), MIN(CAST(id AS VARCHAR(5))), MIN(id) FROM casts_a "
     "GROUP BY CAST(m AS VARCHAR(2))", "TTI", False),
]
