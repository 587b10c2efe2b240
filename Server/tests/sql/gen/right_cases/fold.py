"""Constant folding and typing of conditions and keys: NULL in three-valued
AND, OR and NOT (the untyped NULL literal as the unknown truth value), and
hash keys over columns of different precision, scale, width and length."""

# tv(e): the truth value of condition e as a number: 1 TRUE, 0 FALSE, NULL.
def tv(e):
    return f"CASE WHEN {e} THEN 1 WHEN NOT ({e}) THEN 0 END"

CASES = [
    "CREATE TABLE fold_one (k INT)",
    "INSERT INTO fold_one VALUES (1)",
    "CREATE TABLE fold_b (id INT, b BOOLEAN)",
    "INSERT INTO fold_b VALUES (1, TRUE), (2, FALSE), (3, NULL)",
    ("NULL in AND, OR and NOT folds by three-valued logic, also the untyped\n"
     "NULL literal: NULL AND FALSE is FALSE, NULL AND TRUE is NULL, NULL OR\n"
     "TRUE is TRUE, NULL OR FALSE is NULL, NOT NULL is NULL; a WHERE that is\n"
     "NULL keeps no row, nor does its negation.",
     "SELECT " + ", ".join(tv(e) for e in (
         "NULL AND 1 = 0", "NULL AND 1 = 1", "NULL OR 1 = 1", "NULL OR 1 = 0", "NOT NULL",
         "CAST(NULL AS BOOLEAN) AND 1 = 0", "1 = 1 AND 1 = NULL", "NOT (NULL AND 1 = 0)")) + " FROM fold_one",
     "IIIIIIII", True),
    (None, "SELECT k FROM fold_one WHERE NOT (NULL AND 1 = 0)", "I", True),
    (None, "SELECT k FROM fold_one WHERE NOT (NULL AND 1 = 1)", "I", True),
    (None, "SELECT k FROM fold_one WHERE NULL", "I", True),
    (None, "SELECT k FROM fold_one WHERE NOT (NULL OR 1 = 0)", "I", True),
    (None, "SELECT k FROM fold_one WHERE NOT (1 = NULL)", "I", True),
    ("Beside a column of TRUE, FALSE and NULL rows the NULL stays in the\n"
     "condition: under NOT, in CASE, in the select list.",
     "SELECT id FROM fold_b WHERE NOT (b AND NULL) ORDER BY id", "I", True),
    (None, "SELECT id FROM fold_b WHERE NOT (NULL AND b) ORDER BY id", "I", True),
    (None, "SELECT id FROM fold_b WHERE NOT (b OR NULL) ORDER BY id", "I", True),
    (None, "SELECT id FROM fold_b WHERE b OR NULL ORDER BY id", "I", True),
    (None, "SELECT id FROM fold_b WHERE NOT (b AND 1 = NULL) OR id = 3 ORDER BY id", "I", True),
    (None, "SELECT id, " + ", ".join(tv(e) for e in (
        "b AND NULL", "NULL AND b", "b OR NULL", "NOT (b AND NULL)", "NOT (b OR NULL)",
        "b AND CAST(NULL AS INT) > 1", "NOT (b AND (NULL OR 1 = 0))")) +
     ", CASE WHEN b AND NULL THEN 'a' WHEN NOT (b AND NULL) THEN 'b' ELSE 'c' END"
     " FROM fold_b ORDER BY id", "IIIIIIIIT", True),
    "UPDATE fold_b SET id = id + 10 WHERE NULL",
    "DELETE FROM fold_b WHERE NOT (b AND NULL)",
    (None, "SELECT id FROM fold_b ORDER BY id", "I", True),
    "CREATE TABLE fold_na (id INT, n NUMERIC(4,2))",
    "INSERT INTO fold_na VALUES (1, 1.5), (2, NULL)",
    "CREATE TABLE fold_nb (id INT, m NUMERIC(8,2))",
    "INSERT INTO fold_nb VALUES (1, 1.5), (2, 123456.78)",
    ("A correlated EXISTS over NUMERIC columns of different precision: the\n"
     "key meets the other side in one type, so a wide value that finds no\n"
     "partner neither overflows the narrow type nor matches.",
     "SELECT id FROM fold_na WHERE EXISTS (SELECT 1 FROM fold_nb WHERE fold_nb.m = fold_na.n) ORDER BY id", "I", True),
    "CREATE TABLE fold_ka (id INT, i INT, n NUMERIC(4,2), d NUMERIC(6,1), b BIGINT, c VARCHAR(3))",
    "INSERT INTO fold_ka VALUES (1, 1, 1.5, 2.0, 5000000000, 'ab'), (2, 2, 2.0, 1.5, 2, 'abc'),"
    " (3, NULL, NULL, NULL, NULL, NULL), (4, 99, 0.25, 99.9, 99, 'xyz')",
    "CREATE TABLE fold_kb (id INT, i INT, m NUMERIC(8,2), e NUMERIC(10,3), b BIGINT, c VARCHAR(10))",
    "INSERT INTO fold_kb VALUES (1, 1000, 1.5, 2.0, 5000000000, 'ab'), (2, 2, 123456.78, 1.5, 2, 'abcdefgh'),"
    " (3, 5000, 2.0, 2, 7, 'abc'), (4, NULL, NULL, 0.25, NULL, 'xyzw'), (5, 3, 99.9, 99.9, 99, NULL)",
    ("The same over mixed precisions and scales, INT, BIGINT and NUMERIC and\n"
     "VARCHAR lengths: correlated EXISTS and NOT EXISTS, IN and NOT IN\n"
     "sub-links, joins and set operations, both ways round.",
     "SELECT id FROM fold_ka WHERE EXISTS (SELECT 1 FROM fold_kb WHERE fold_kb.m = fold_ka.n) ORDER BY id", "I", True),
] + [(None, sql, "I", True) for sql in [
    f"SELECT id FROM fold_ka a WHERE {q}EXISTS (SELECT 1 FROM fold_kb b WHERE b.{inner} = a.{outer}) ORDER BY id"
    for q in ("", "NOT ")
    for outer, inner in (("n", "m"), ("i", "m"), ("n", "i"), ("i", "b"), ("b", "i"), ("d", "e"), ("n", "e"),
                         ("c", "c"), ("d", "m"))
] + [
    "SELECT id FROM fold_kb b WHERE EXISTS (SELECT 1 FROM fold_ka a WHERE a.n = b.m) ORDER BY id",
    "SELECT id FROM fold_kb b WHERE EXISTS (SELECT 1 FROM fold_ka a WHERE a.i = b.b) ORDER BY id",
    "SELECT id FROM fold_kb b WHERE EXISTS (SELECT 1 FROM fold_ka a WHERE a.c = b.c) ORDER BY id",
    "SELECT id FROM fold_ka a WHERE EXISTS (SELECT 1 FROM fold_kb b WHERE b.m = a.n AND b.i = a.i) ORDER BY id",
    "SELECT id FROM fold_ka a WHERE (SELECT COUNT(*) FROM fold_kb b WHERE b.b = a.i) > 0 ORDER BY id",
    "SELECT id FROM fold_ka a WHERE a.n = (SELECT MAX(b.m) FROM fold_kb b WHERE b.m = a.n) ORDER BY id",
] + [
    f"SELECT id FROM fold_ka WHERE {outer} {q}IN (SELECT {inner} FROM fold_kb WHERE {inner} IS NOT NULL) ORDER BY id"
    for q in ("", "NOT ")
    for outer, inner in (("n", "m"), ("i", "m"), ("n", "i"), ("i", "b"), ("b", "i"), ("d", "e"), ("c", "c"))
] + [
    "SELECT id FROM fold_kb WHERE m IN (SELECT n FROM fold_ka) ORDER BY id",
    "SELECT id FROM fold_kb WHERE b IN (SELECT i FROM fold_ka) ORDER BY id",
    "SELECT id FROM fold_kb WHERE c IN (SELECT c FROM fold_ka) ORDER BY id",
]] + [
    "CREATE INDEX fold_kb_m ON fold_kb (m)",
    "CREATE INDEX fold_kb_b ON fold_kb (b)",
    "CREATE TABLE fold_da (id INT, d DATE)",
    "INSERT INTO fold_da VALUES (1, DATE '2000-01-01'), (2, DATE '2000-01-02')",
    "CREATE TABLE fold_db (id INT, t TIMESTAMP)",
    "INSERT INTO fold_db VALUES (1, TIMESTAMP '2000-01-01 10:00:00'), (2, TIMESTAMP '2000-01-02 00:00:00')",
] + [(None, sql, "I", True) for sql in [
    "SELECT id FROM fold_da a WHERE EXISTS (SELECT 1 FROM fold_db b WHERE b.t = a.d) ORDER BY id",
    "SELECT id FROM fold_db b WHERE EXISTS (SELECT 1 FROM fold_da a WHERE b.t = a.d) ORDER BY id",
    "SELECT id FROM fold_da WHERE d IN (SELECT t FROM fold_db) ORDER BY id",
]] + [(None, sql, "II", True) for sql in [
    "SELECT id, (SELECT MAX(b.id) FROM fold_kb b WHERE b.m = a.n) FROM fold_ka a ORDER BY 1",
    "SELECT id, (SELECT b.id FROM fold_kb b WHERE b.m = a.n) FROM fold_ka a ORDER BY 1",
    "SELECT id, (SELECT MAX(b.id) FROM fold_kb b WHERE b.b = a.i) FROM fold_ka a ORDER BY 1",
    "SELECT id, (SELECT b.id FROM fold_kb b WHERE b.i = a.b) FROM fold_ka a ORDER BY 1",
] + [
    f"SELECT a.id, b.id FROM fold_ka a JOIN fold_kb b ON a.{outer} = b.{inner} ORDER BY a.id, b.id"
    for outer, inner in (("n", "m"), ("i", "m"), ("n", "i"), ("i", "b"), ("b", "i"), ("d", "e"), ("c", "c"))
] + [
    "SELECT a.id, b.id FROM fold_ka a LEFT JOIN fold_kb b ON a.n = b.m ORDER BY a.id, b.id",
    "SELECT a.id, b.id FROM fold_ka a LEFT JOIN fold_kb b ON a.i = b.b ORDER BY a.id, b.id",
]] + [(None, f"SELECT x FROM (SELECT {l} AS x FROM fold_ka {op} SELECT {r} FROM fold_kb) s ORDER BY x", t, True)
      for op in ("UNION", "INTERSECT", "EXCEPT")
      for l, r, t in (("n", "m", "R"), ("i", "m", "R"), ("n", "i", "R"), ("i", "b", "I"), ("b", "i", "I"),
                      ("d", "e", "R"), ("c", "c", "T"))
]
