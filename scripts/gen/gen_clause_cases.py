#!/usr/bin/env python3
"""Reference rows of grouped, aggregated, DISTINCT, sorted and limited
queries over one small table with NULL and duplicate values, computed by
SQLite (3.30 or later: NULLS FIRST / LAST).

Writes Server/tests/planner/data/clause_cases.txt: first the table,

    T name col col ...
    V value value ...        (one line per row, NULL for NULL)

then per query

    Q sql text               (rows compared as a sorted multiset)
    S sql text               (rows compared in order)
    R value value ...        (the result rows; sorted as text after Q)

and an empty line. NULL sorts after every value in ascending order and
before them in descending order on the server; the SQLite form of each
ordered query spells that out with NULLS LAST / NULLS FIRST.
"""
import os
import sqlite3

TABLE = ("G", ["A", "B", "C"], [
    (1, 10, 1), (2, 20, 2), (2, 20, 3), (2, None, 4), (None, 30, 5), (None, None, 6),
    (4, 40, 7), (4, 10, 8), (5, None, 9), (3, 30, 10), (3, 30, 11), (1, 50, 12),
])

# (server text, SQLite text or None when the same, ordered)
QUERIES = [
    ("SELECT A, COUNT(*) FROM G GROUP BY A", None, False),
    ("SELECT A, COUNT(*) FROM G GROUP BY A ORDER BY A LIMIT 5",
     "SELECT A, COUNT(*) FROM G GROUP BY A ORDER BY A NULLS LAST LIMIT 5", True),
    ("SELECT A, SUM(B), MIN(C), MAX(C), COUNT(B) FROM G GROUP BY A", None, False),
    ("SELECT A + 1, COUNT(*) FROM G GROUP BY A + 1", None, False),
    ("SELECT B, COUNT(DISTINCT A) FROM G GROUP BY B",
     "SELECT B, COUNT(DISTINCT A) FROM G GROUP BY B ORDER BY B NULLS LAST", True),
    ("SELECT A, COUNT(B) FROM G GROUP BY A HAVING COUNT(*) > 1", None, False),
    ("SELECT A, COUNT(DISTINCT B) FROM G GROUP BY A HAVING SUM(C) > 10 ORDER BY A DESC",
     "SELECT A, COUNT(DISTINCT B) FROM G GROUP BY A HAVING SUM(C) > 10 ORDER BY A DESC NULLS FIRST", True),
    ("SELECT A, COUNT(*) FROM G WHERE B IS NOT NULL GROUP BY A ORDER BY A DESC",
     "SELECT A, COUNT(*) FROM G WHERE B IS NOT NULL GROUP BY A ORDER BY A DESC NULLS FIRST", True),
    ("SELECT A FROM G GROUP BY A ORDER BY SUM(C), A",
     "SELECT A FROM G GROUP BY A ORDER BY SUM(C), A NULLS LAST", True),
    ("SELECT COUNT(*), SUM(B), MAX(A), MIN(B) FROM G", None, False),
    ("SELECT COUNT(*) FROM G WHERE A > 2", None, False),
    ("SELECT COUNT(DISTINCT A), COUNT(A), COUNT(DISTINCT B) FROM G", None, False),
    ("SELECT SUM(B) FROM G WHERE A > 100", None, False),
    ("SELECT SUM(B) FROM G HAVING SUM(B) > 1000", None, False),
    ("SELECT COUNT(*) FROM G HAVING COUNT(*) > 1", None, False),
    ("SELECT DISTINCT A FROM G", None, False),
    ("SELECT DISTINCT A, B FROM G ORDER BY B DESC, A",
     "SELECT DISTINCT A, B FROM G ORDER BY B DESC NULLS FIRST, A NULLS LAST", True),
    ("SELECT DISTINCT B FROM G ORDER BY B LIMIT 3",
     "SELECT DISTINCT B FROM G ORDER BY B NULLS LAST LIMIT 3", True),
    ("SELECT A, B, C FROM G ORDER BY B, C DESC LIMIT 4 OFFSET 2",
     "SELECT A, B, C FROM G ORDER BY B NULLS LAST, C DESC NULLS FIRST LIMIT 4 OFFSET 2", True),
    ("SELECT B FROM G ORDER BY C DESC LIMIT 3", None, True),
    ("SELECT C FROM G WHERE A IS NULL ORDER BY C LIMIT 10 OFFSET 1", None, True),
    ("SELECT A, C FROM G ORDER BY C LIMIT 0", None, True),
]


def text(v):
    return "NULL" if v is None else str(v)


def main():
    db = sqlite3.connect(":memory:")
    name, cols, rows = TABLE
    db.execute("CREATE TABLE %s (%s)" % (name, ", ".join(c + " INTEGER" for c in cols)))
    db.executemany("INSERT INTO %s VALUES (%s)" % (name, ", ".join("?" * len(cols))), rows)
    out = ["T %s %s" % (name, " ".join(cols))]
    out.extend("V " + " ".join(text(v) for v in r) for r in rows)
    out.append("")
    for ours, theirs, ordered in QUERIES:
        got = [" ".join(text(v) for v in r) for r in db.execute(theirs or ours)]
        if not ordered:
            got.sort()
        out.append(("S " if ordered else "Q ") + ours)
        out.extend("R " + r for r in got)
        out.append("")
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Server", "tests", "planner",
                        "data", "clause_cases.txt")
    with open(path, "w") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main()
