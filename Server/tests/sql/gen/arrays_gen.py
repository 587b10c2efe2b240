"""Writes Server/tests/sql/arrays/arrays_pg.test and array_funcs_pg.test:
array columns, casts, operators and functions whose results this server
and PostgreSQL 15 give alike; the expected values are PostgreSQL's (a
throw-away server, see rqc_pg.py). Cases where the dialects differ live in
arrays.test and array_funcs.test.

Run: python3 Server/tests/sql/gen/arrays_gen.py [--out PATH] [--funcs-out PATH]"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rqc_pg import Pg, record  # noqa: E402

SETUP = [
    "CREATE TABLE ta (k INT PRIMARY KEY, a INT[], s VARCHAR(20)[])",
    "INSERT INTO ta VALUES (1, NULL, NULL)",
    "INSERT INTO ta VALUES (2, '{}', '{}')",
    "INSERT INTO ta VALUES (3, '{1,NULL,3}', '{ a b ,\"c,d\",NULL,\"NULL\",\"\"}')",
    "INSERT INTO ta VALUES (4, '[0:1]={5,6}', '{x,\"back\\\\slash\",\"q\\\"uote\"}')",
    "INSERT INTO ta VALUES (5, '{{1,2},{3,4}}', '{{a,b},{c,d}}')",
    "INSERT INTO ta VALUES (6, '{1,2}', '{Null,nul,xnull}')",
    "INSERT INTO ta VALUES (7, '{1,3}', '{\" lead\",\"in ner\"}')",
    "INSERT INTO ta VALUES (8, '{1,2,0}', '{\"{x}\"}')",
    "INSERT INTO ta VALUES (9, '{1,NULL}', NULL)",
    "INSERT INTO ta VALUES (10, '{1,5}', NULL)",
    "INSERT INTO ta VALUES (11, '{1}', NULL)",
    "CREATE TABLE tk (v INT)",
    "INSERT INTO tk VALUES (1), (2), (3), (NULL)",
    "CREATE TABLE tb (k INT, b INT[])",
    "INSERT INTO tb VALUES (1, '{1,2,3}'), (2, '{}'), (NULL, NULL), (3, '{2,NULL,4}'), (1, '{5}'), (2, '{0,-1}')",
]

# (types, query, ordered); the same text runs on both servers. Left to
# arrays.test: NULL operands of the operators (this server's comparisons
# give a not-NULL answer and || with NULL gives NULL), the quoting of
# texts that begin with NULL, and NUMERIC and DATE element texts.
CASES = [
    ("IT", "SELECT k, a FROM ta ORDER BY k", True),
    ("IT", "SELECT k, s FROM ta ORDER BY k", True),
    # The order of arrays: elements first (a NULL element last), then
    # fewer items, fewer dimensions, smaller lower bounds.
    ("IT", "SELECT k, a FROM ta WHERE a IS NOT NULL ORDER BY a, k", True),
    ("IT", "SELECT k, a FROM ta WHERE a IS NOT NULL ORDER BY a DESC, k", True),
    ("T", "SELECT DISTINCT a FROM ta WHERE a IS NOT NULL ORDER BY a", True),
    ("IT", "SELECT COUNT(*), a FROM ta GROUP BY a", False),
    ("I", "SELECT k FROM ta WHERE a = '{1,NULL,3}' ORDER BY k", True),
    ("I", "SELECT k FROM ta WHERE a IS NOT NULL AND a <> '{1,2}' ORDER BY k", True),
    ("I", "SELECT k FROM ta WHERE a IS NOT NULL AND a < '{1,3}' ORDER BY k", True),
    ("I", "SELECT k FROM ta WHERE a >= '{1,3}' ORDER BY k", True),
    ("ITIIII", "SELECT k, ARRAY_DIMS(a), CARDINALITY(a), ARRAY_LENGTH(a, 1), ARRAY_UPPER(a, 1), ARRAY_LOWER(a, 1) "
               "FROM ta ORDER BY k", True),
    ("IIII", "SELECT k, ARRAY_LENGTH(a, 2), ARRAY_UPPER(a, 2), ARRAY_LENGTH(a, 0) FROM ta ORDER BY k", True),
    ("IT", "SELECT k, a || '{9}' FROM ta WHERE k NOT IN (1, 5) ORDER BY k", True),
    ("IT", "SELECT k, '{9}' || a FROM ta WHERE k NOT IN (1, 5) ORDER BY k", True),
    ("T", "SELECT ARRAY_CAT(CAST('{1,2}' AS INT[]), CAST('{{3,4}}' AS INT[]))", True),
    ("IT", "SELECT k, CAST(a AS BIGINT[]) FROM ta ORDER BY k", True),
    ("IT", "SELECT k, CAST(a AS VARCHAR(10)[]) FROM ta ORDER BY k", True),
    ("T", "SELECT CAST('{{1,2},{3,4}}' AS INT[]) || CAST('{5,6}' AS INT[])", True),
    ("T", "SELECT CAST('{3,4}' AS INT[]) || CAST('{{1,2}}' AS INT[])", True),
    ("T", "SELECT CAST('[0:1]={1,2}' AS INT[]) || CAST('{3}' AS INT[])", True),
    ("T", "SELECT CAST('{1,NULL}' AS INT[]) || CAST('{3,4}' AS INT[])", True),
    ("T", "SELECT CAST('{}' AS INT[]) || CAST('{1,2}' AS INT[])", True),
    ("T", "SELECT ARRAY_FILL(7, CAST('{2,3}' AS INT[]))", True),
    ("T", "SELECT ARRAY_FILL(7, CAST('{3}' AS INT[]), CAST('{2}' AS INT[]))", True),
    ("T", "SELECT ARRAY_FILL(CAST(NULL AS INT), CAST('{2}' AS INT[]))", True),
    ("T", "SELECT ARRAY_FILL(7, CAST('{0}' AS INT[]))", True),
    ("T", "SELECT ARRAY_DIMS(CAST('[0:1][1:3]={{1,2,3},{4,5,6}}' AS INT[]))", True),
    ("T", "SELECT CAST('{ a b ,\"c,d\",NULL,\"NULL\",\"\"}' AS VARCHAR[])", True),
    ("T", "SELECT CAST('  [0:2] = {7,8,9}  ' AS INT[])", True),
    # ARRAY[...] constructors and subscripts: one common element type
    # (INTEGER and NUMERIC give NUMERIC), nested constructors of several
    # dimensions, NULL elements kept; an element outside the bounds, of a
    # NULL subscript or of too few subscripts is NULL.
    ("TTTT", "SELECT ARRAY[1, 2, 3], ARRAY[1, 2.5], ARRAY[[1, 2], [3, 4]], ARRAY[1, NULL, 3]", True),
    ("T", "SELECT ARRAY['a', 'bc']", True),
    ("IIIII", "SELECT k, a[1], a[2], a[0], a[NULL] FROM ta WHERE a IS NOT NULL ORDER BY k", True),
    ("II", "SELECT k, a[2][1] FROM ta WHERE a IS NOT NULL ORDER BY k", True),
    ("I", "SELECT k FROM ta WHERE a[1] = 1 AND a[2] IS NULL ORDER BY k", True),
    # Constructors and subscripts that read columns of another table of the
    # join: a condition over both sides, a row that the LEFT JOIN extends
    # with NULLs, a subscript taken from the other table, a grouping by
    # position (each once gave wrong rows).
    ("II", "SELECT x.k, y.k FROM ta x, ta y WHERE x.a @> ARRAY[y.k] AND x.k <> 5 ORDER BY 1, 2", True),
    ("II", "SELECT x.k, y.k FROM ta x JOIN ta y ON x.a && ARRAY[y.k, 5] AND y.k > 8 ORDER BY 1, 2", True),
    ("IT", "SELECT x.k, ARRAY[y.k, x.k] FROM ta x LEFT JOIN ta y ON y.k = x.k + 10 ORDER BY 1", True),
    ("III", "SELECT k, v, a[v] FROM ta, tk WHERE k IN (3, 6, 8) ORDER BY 1, 2", True),
    ("II", "SELECT k, v FROM ta JOIN tk ON a[v] = 1 ORDER BY 1, 2", True),
    ("TI", "SELECT ARRAY[k % 3, 0], COUNT(*) FROM ta GROUP BY 1", False),
    # The WHERE over the inner side of a LEFT JOIN reads that side's
    # columns through a subscript; a derived table's subscript item, copied
    # into the outer filter, beside an IN sub-query over the join.
    ("II", "SELECT tk.v, tb.k FROM tk LEFT JOIN tb ON tb.k = tk.v WHERE b[1] IS NULL", False),
    ("II", "SELECT tk.v, tb.k FROM tk JOIN tb ON tb.k = tk.v WHERE tb.b && ARRAY[tk.v, 0]", False),
    ("II", "SELECT q.k, q.e FROM (SELECT x.k AS k, a[1] AS e FROM ta x JOIN tk ON tk.v = x.k - 5 "
           "WHERE x.k IN (SELECT y.k FROM ta y WHERE y.k = tk.v + 5)) q WHERE q.e > -1", False),
    # DISTINCT over arrays made by an expression: equal values of different
    # rows are one row.
    ("T", "SELECT DISTINCT ARRAY[k % 2, 1] FROM tb", False),
    ("TI", "SELECT DISTINCT ARRAY_REMOVE(b, 5), k % 2 FROM tb WHERE k IS NOT NULL", False),
    # Slices: bounds clamped to the array, an inverted or empty range the
    # empty array, the result's lower bound 1, a NULL bound NULL, one range
    # per dimension (a slice with fewer ranges than dimensions, or of an
    # array without dimensions, is NULL here: arrays.test).
    ("ITTTTT", "SELECT k, a[2:3], a[0:1], a[3:2], a[2:10], s[2:3] FROM ta WHERE k NOT IN (2, 5) ORDER BY k", True),
    ("ITT", "SELECT k, a[NULL:2], a[k - 9:k - 8] FROM ta WHERE k NOT IN (2, 5) ORDER BY k", True),
    ("TTT", "SELECT a[1:2][2:2], a[2:2][1:2], s[1:1][1:2] FROM ta WHERE k = 5", True),
    # Element and slice targets of UPDATE: the other items kept, a
    # one-dimensional array grown (the gap NULL), an empty one made anew.
    (None, "UPDATE ta SET a[2] = 50 WHERE k IN (3, 6, 11)", True),
    (None, "UPDATE ta SET a[1:2] = '{8,9}' WHERE k = 8", True),
    (None, "UPDATE ta SET a[2:3] = '{7,7}' WHERE k = 4", True),
    (None, "UPDATE ta SET a[5] = 1 WHERE k = 7", True),
    (None, "UPDATE ta SET a[3] = 1 WHERE k = 2", True),
    (None, "UPDATE ta SET a[2][1] = 30 WHERE k = 5", True),
    (None, "UPDATE ta SET a[1:2][2:2] = '{{20},{40}}', s[1][2] = 'z' WHERE k = 5", True),
    ("ITT", "SELECT k, a, s FROM ta WHERE k > 1 ORDER BY k", True),
]


# The append, containment, search, replace and remove functions over 20
# rows (a NULL array, an empty one, NULL items, repeated items).
def _func_rows():
    rows = []
    words = ["x", "ab", "x", "cd", "efg", "x", "h"]
    for k in range(1, 21):
        if k == 1:
            a, s = "NULL", "NULL"
        elif k == 2:
            a, s = "'{}'", "'{}'"
        else:
            items = [str((k * (i + 3) + i * i) % 10) for i in range(k % 5 + 1)]
            if k % 7 == 0:
                items[len(items) // 2] = "NULL"
            a = "'{" + ",".join(items) + "}'"
            ws = [words[(k + i) % len(words)] for i in range(k % 4 + 1)]
            if k % 6 == 0:
                ws.append("NULL")
            s = "'{" + ",".join(ws) + "}'"
        rows.append(f"INSERT INTO tf VALUES ({k}, {a}, {s})")
    return rows


FUNC_SETUP = ["CREATE TABLE tf (k INT PRIMARY KEY, a INT[], s VARCHAR(10)[])"] + _func_rows()

# (types, query, ordered); types None marks a statement. Left to
# array_funcs.test: TRIM_ARRAY of a NULL argument (an error here, NULL
# there), || with one item (text here), ARRAY_SHUFFLE and ARRAY_SAMPLE,
# which PostgreSQL 15 lacks, and the error texts.
FUNC_CASES = [
    ("IT", "SELECT k, a FROM tf ORDER BY k", True),
    ("I", "SELECT k FROM tf WHERE a @> '{3}' ORDER BY k", True),
    ("I", "SELECT k FROM tf WHERE a @> '{3,7,7}' ORDER BY k", True),
    ("I", "SELECT k FROM tf WHERE a && '{7,8}' ORDER BY k", True),
    ("I", "SELECT k FROM tf WHERE '{7,9}' <@ a ORDER BY k", True),
    ("I", "SELECT k FROM tf WHERE a <@ '{0,1,2,3,4,5}' ORDER BY k", True),
    ("I", "SELECT k FROM tf WHERE s @> '{x}' AND NOT s && '{h}' ORDER BY k", True),
    # An array without items and a NULL search in an array without NULL
    # items give NULL positions here (array_funcs.test).
    ("ITII", "SELECT k, ARRAY_POSITIONS(a, 3), ARRAY_POSITION(a, 3), ARRAY_POSITION(a, 3, 2) FROM tf "
             "WHERE CARDINALITY(a) > 0 ORDER BY k", True),
    ("ITI", "SELECT k, ARRAY_POSITIONS(a, NULL), ARRAY_POSITION(a, NULL) FROM tf WHERE k % 7 = 0 ORDER BY k", True),
    ("ITT", "SELECT k, TRIM_ARRAY(a, 1), TRIM_ARRAY(s, CARDINALITY(s)) FROM tf WHERE CARDINALITY(a) > 0 ORDER BY k", True),
    ("ITT", "SELECT k, ARRAY_REPLACE(a, 3, 30), ARRAY_REPLACE(a, NULL, 0) FROM tf ORDER BY k", True),
    ("ITT", "SELECT k, ARRAY_REMOVE(a, 3), ARRAY_REMOVE(s, NULL) FROM tf ORDER BY k", True),
    ("ITT", "SELECT k, ARRAY_APPEND(a, k), ARRAY_PREPEND(k, a) FROM tf ORDER BY k", True),
    (None, "UPDATE tf SET a = ARRAY_APPEND(a, k)", True),
    (None, "UPDATE tf SET s = ARRAY_REMOVE(s, 'x')", True),
    ("ITT", "SELECT k, a, s FROM tf ORDER BY k", True),
    ("I", "SELECT k FROM tf WHERE s @> '{x}' ORDER BY k", True),
    ("II", "SELECT k, CARDINALITY(a) FROM tf WHERE a @> ARRAY_REMOVE(a, k) ORDER BY k", True),
]


def write_funcs(pg, path):
    res = pg.run(FUNC_SETUP + [q for _, q, _ in FUNC_CASES])
    for s, (kind, msg) in zip(FUNC_SETUP, res):
        if kind != "ok":
            raise SystemExit(f"setup failed on PostgreSQL: {s}: {msg}")
    out = ["# Generated by Server/tests/sql/gen/arrays_gen.py from PostgreSQL 15; do not edit.\n"
           "# Array append, containment, search, replace and remove where both dialects agree.\n"]
    for s in FUNC_SETUP:
        out.append(f"statement ok\n{s}\n")
    for (types, q, ordered), (kind, rows) in zip(FUNC_CASES, res[len(FUNC_SETUP):]):
        if kind != "ok":
            raise SystemExit(f"PostgreSQL refused: {q}: {rows}")
        out.append(f"statement ok\n{q}\n" if types is None else record(q, types, ordered, rows, 10000))
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(out))


def main():
    ap = argparse.ArgumentParser()
    here = os.path.dirname(os.path.abspath(__file__))
    ap.add_argument("--out", default=os.path.join(here, "..", "arrays", "arrays_pg.test"))
    ap.add_argument("--funcs-out", default=os.path.join(here, "..", "arrays", "array_funcs_pg.test"))
    args = ap.parse_args()
    with Pg() as pg:
        res = pg.run(SETUP + [q for _, q, _ in CASES])
        write_funcs(pg, args.funcs_out)
    for s, (kind, msg) in zip(SETUP, res):
        if kind != "ok":
            raise SystemExit(f"setup failed on PostgreSQL: {s}: {msg}")
    out = ["# Generated by Server/tests/sql/gen/arrays_gen.py from PostgreSQL 15; do not edit.\n"
           "# Array columns, casts, operators and functions where both dialects agree.\n"]
    for s in SETUP:
        out.append(f"statement ok\n{s}\n")
    for (types, q, ordered), (kind, rows) in zip(CASES, res[len(SETUP):]):
        if kind != "ok":
            raise SystemExit(f"PostgreSQL refused: {q}: {rows}")
        out.append(f"statement ok\n{q}\n" if types is None else record(q, types, ordered, rows, 10000))
    with open(args.out, "w", encoding="utf-8") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main()
