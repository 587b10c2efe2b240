"""An EXISTS evaluated as an expression (under IS TRUE, OR, NOT NOT or in a
CASE) whose sub-query is correlated by equality and holds a further sub-link
that reads the sub-query's row: the inner sub-link looks its rows up by that
row's column."""
_T1 = ("(1, 4, 2, NULL, -2.45, NULL), (2, 4, NULL, NULL, 3.11, 'a'), (3, 3, 4, 1, -1.20, NULL), "
       "(4, NULL, 6, -3, 0.95, 'ab'), (5, 1, NULL, 4, NULL, 'ab'), (6, 1, 5, 0, NULL, 'c'), "
       "(7, 1, 5, -3, -2.85, 'ab'), (8, 2, 1, -1, -0.29, 'bc')")
_T2 = ("(1, 1, 0, 3, 0.20, 'ab'), (2, 4, 3, -2, NULL, 'ba'), (3, 1, 1, 5, -2.57, 'a'), "
       "(4, 1, 6, 1, -0.20, 'bc'), (5, 3, 1, 4, 5.76, 'b'), (6, 2, 4, -3, -2.26, 'ba'), "
       "(7, 3, 1, 1, 0.10, NULL)")
_IN = "x1.k IN (SELECT u2.k FROM nested2_t2 u2 WHERE u2.a = u1.a)"


def _ex(cond):
    return f"EXISTS (SELECT 1 FROM nested2_t2 u1 WHERE u1.id = x1.a AND {cond})"


def _q(where):
    return (f"SELECT x1.id FROM nested2_t1 x1 WHERE {where} ORDER BY x1.id", "I", True)


CASES = [
    "CREATE TABLE nested2_t1 (id INTEGER NOT NULL, k INTEGER, a INTEGER, b INTEGER, d NUMERIC(6,2), s VARCHAR(8))",
    f"INSERT INTO nested2_t1 VALUES {_T1}",
    "CREATE TABLE nested2_t2 (id INTEGER NOT NULL, k INTEGER, a INTEGER, b INTEGER, d NUMERIC(6,2), s VARCHAR(8))",
    f"INSERT INTO nested2_t2 VALUES {_T2}",
    ("A nested IN / NOT IN over an outer column, correlated with the EXISTS's\n"
     "sub-query by equality: as a WHERE conjunct (joined) and as an expression.",
     *_q(_ex(_IN))),
    (None, *_q(f"({_ex(_IN)}) IS TRUE")),
    (None, *_q(f"{_ex(_IN)} OR x1.id < 0")),
    (None, *_q(f"NOT (NOT {_ex(_IN)})")),
    (None, *_q(f"NOT (NOT {_ex(_IN.replace(' IN ', ' NOT IN '))})")),
    (None, *_q(f"(NOT {_ex(_IN)}) IS TRUE")),
    (None, *_q(f"(NOT {_ex(_IN.replace(' IN ', ' NOT IN '))}) IS NOT FALSE")),
    (None, *_q(f"({_ex('(x1.k, x1.a) IN (SELECT u2.k, u2.a + 4 FROM nested2_t2 u2 WHERE u2.a = u1.a)')}) IS TRUE")),
    ("The same with ANY, ALL, an aggregate or one-row comparison in place of IN,\n"
     "over a NUMERIC correlation, with a second level of nesting, and a hashed IN\n"
     "over the sub-query's own column beside an outer condition.",
     *_q(f"({_ex('x1.k > ANY (SELECT u2.k FROM nested2_t2 u2 WHERE u2.a = u1.a)')}) IS TRUE")),
    (None, *_q(f"{_ex('x1.k <= ALL (SELECT u2.k FROM nested2_t2 u2 WHERE u2.a = u1.a)')} OR x1.id < 0")),
    (None, *_q(f"({_ex('x1.k = (SELECT MAX(u2.k) FROM nested2_t2 u2 WHERE u2.a = u1.a)')}) IS TRUE")),
    (None, *_q(f"({_ex('x1.k < (SELECT COUNT(*) FROM nested2_t2 u2 WHERE u2.a = u1.a)')}) IS TRUE")),
    (None, *_q(f"({_ex('x1.k = (SELECT u2.k FROM nested2_t2 u2 WHERE u2.a = u1.a AND u2.id = u1.id)')}) IS TRUE")),
    (None, *_q(f"({_ex('x1.k IN (SELECT u2.k + 1 FROM nested2_t2 u2 WHERE -u2.d = u1.d)')}) IS TRUE")),
    (None, *_q(f"({_ex('x1.k IN (SELECT u2.k FROM nested2_t2 u2 WHERE u2.a = u1.a AND u1.b NOT IN (SELECT u3.b FROM nested2_t1 u3 WHERE u3.id = u2.id))')}) IS TRUE")),
    (None, *_q(f"({_ex('(u1.k IN (SELECT u2.k FROM nested2_t2 u2 WHERE u2.b > 0) OR x1.id = 0)')}) IS TRUE")),
    ("Under a CASE of the select list, an IN in place of the EXISTS, and the\n"
     "scalar forms.",
     f"SELECT x1.id, CASE WHEN {_ex(_IN)} THEN 1 ELSE 0 END FROM nested2_t1 x1 ORDER BY x1.id", "II", True),
    (None, f"SELECT x1.id, CASE WHEN x1.k IN (SELECT u1.k FROM nested2_t2 u1 WHERE u1.id = x1.a AND {_IN}) "
           "THEN 1 ELSE 0 END FROM nested2_t1 x1 ORDER BY x1.id", "II", True),
    (None, f"SELECT x1.id, (SELECT u1.b FROM nested2_t2 u1 WHERE u1.id = x1.a AND {_IN}) "
           "FROM nested2_t1 x1 ORDER BY x1.id", "II", True),
    (None, f"SELECT x1.id, (SELECT COUNT(*) FROM nested2_t2 u1 WHERE u1.id = x1.a AND "
           f"{_IN.replace(' IN ', ' NOT IN ')}) FROM nested2_t1 x1 ORDER BY x1.id", "II", True),
]
