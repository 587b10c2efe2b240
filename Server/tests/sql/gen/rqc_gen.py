#!/usr/bin/env python3
"""Random query generator of the query checker: seeded SELECT statements over
a small fixed schema (rq_t1 .. rq_t5 with NULLs and duplicates, rq_t0 empty),
for comparison with PostgreSQL 15 (rqc_expect.py writes ../rqc/random.test
from seeds 1..500; rqc_live.py runs many more live on both servers).

The PRNG is the generator's own (splitmix64), so that a seed gives the same
statement on every Python version.

A query is Query(sql, types, ordered, pg, tags): pg the text PostgreSQL
runs (sql itself but for the hierarchical queries), tags the later shapes
it holds (see the end of this header); types holds one letter per column as the
record format reads it (I integer, R decimal shown with 3 places, T text);
ordered says the query ends in an ORDER BY over every output column, a
total order of its rows, so that the rows compare as a list (LIMIT and
OFFSET then pick the same rows on both servers); other queries compare as
multisets.

The queries keep to the forms where this dialect and PostgreSQL give the
same result. Left out, and why:
  - `/`: here an integer quotient is a DOUBLE (7 / 2 is 3.5), PostgreSQL
    truncates to an integer. No division is generated; `%` with a positive
    constant divisor is (both give the truncating remainder with the
    dividend's sign).
  - Empty strings: string functions may treat '' as NULL by the server
    parameter def_empty_str_as_null; no literal or result is ever ''.
  - `||`: this dialect's concatenation passes over a NULL operand
    (CONCAT(NULL, 'a') is 'a'), PostgreSQL's `||` gives NULL. Not generated.
  - Integer literals in ORDER BY name a select-list position in both, so
    the ORDER BY keys are written as positions; constants elsewhere in a
    sort key are not generated.
  - LIMIT and OFFSET are written as LIMIT n [OFFSET m] with constants,
    after an ORDER BY that orders the rows totally.
  - NULL ordering agrees (NULL sorts as the greatest value: last ascending,
    first descending, in both); NULLS FIRST and NULLS LAST mean the same in
    both and are generated in window orders (pairs of windows differing
    only in them or in the direction).
  - AVG of integers is a NUMERIC rounded to 6 places here, an exact
    NUMERIC of 16 or more places in PostgreSQL; the results are compared at
    3 places (R), which both give alike.
  - A scalar sub-query is always an aggregate without GROUP BY (one row),
    so neither server meets the more-than-one-row error.
  - Strings compare alike: PostgreSQL runs with the C locale (bytes), this
    server compares without regard to case (as if upper-cased); the values
    are lower-case ASCII letters (and % in rq_t5), which both orders agree
    on.
  - INTERSECT ALL and EXCEPT ALL (multiset semantics), and GROUP BY
    ROLLUP (whose grand total over no input is one row), are generated when
    SETOPS_ALL and ROLLUP below are on. ROLLUP comes without HAVING.
  - The same column twice among the GROUP BY keys, or twice among the
    ORDER BY keys, is an error here; the keys are kept distinct.
  - The condition of a CASE compares no constants with each other: every
    comparison, BETWEEN and IN in it reads a column or a sub-query. Here a
    CASE whose condition is a constant (or an AND or OR that a constant
    operand decides) folds to the chosen branch when the statement is
    analysed, and the branch is then the same expression as the column it
    names: CASE WHEN NOT (4.07 < 0.85) THEN x1.s ... is x1.s, which repeats
    an ORDER BY key (an error here).
  - FULL JOIN has only equalities in its ON condition (PostgreSQL refuses
    other FULL JOIN conditions).
  - ROW_NUMBER is ordered by every table's id, which is unique, so that it
    numbers the rows alike; RANK and DENSE_RANK take any order.

The later shapes are drawn from a second stream of the seed (r2), so that a
seed whose query takes none of them gives the query it gave before they
were added. Those shapes, each tagged (Query.tags names the tags a query
holds, for counting and for sorting the differences by class):
  nested      IN / NOT IN / ALL / ANY / EXISTS / scalar sub-queries whose
              WHERE holds another sub-link (IN, or an aggregate compared)
              that reads a column of the outermost query;
  exists_neq  EXISTS correlated by <, >, <>, BETWEEN with outer columns;
  truth       IS [NOT] TRUE / FALSE / UNKNOWN over conditions reading outer
              columns, in correlated sub-queries and at the top;
  kept_outer  the outer side a derived table that stays a sub-query
              (DISTINCT, or ORDER BY id LIMIT n) under such conditions;
  derived_alias  aliased select items over expression columns of a derived
              table (ABS(k), scalar sub-queries, ...), grouped with HAVING
              on a derived column, or filtered;
  col_alias   select-list aliases equal to column names (x1.a AS b) with
              the WHERE naming columns unqualified: in both a name in WHERE
              is the column, never a select-list alias; unqualified names
              are written only where one table (or derived table) is in
              scope, and nowhere in the select list;
  win_nulls   windows differing only in NULLS FIRST / LAST or ASC / DESC;
  range       RANGE BETWEEN n PRECEDING / FOLLOWING frames over integer
              columns of a derived table;
  connect_by  START WITH ... CONNECT BY PRIOR over a filtered derived table
              whose parent column is below its id (no cycles); PostgreSQL
              has no such form and gets a recursive WITH computing the same
              rows (Query.pg): LEVEL, CONNECT_BY_ROOT, PRIOR, CONNECT_BY_ISLEAF,
              a WHERE over the built hierarchy. Rows compare as multisets
              (the depth-first order needs an order among siblings);
  numeric_mix rq_t5's d is NUMERIC(10,3), compared with the NUMERIC(6,2) d
              of the others in joins, EXISTS, IN and scalar sub-queries;
  like        LIKE with and without ESCAPE '!' (rq_t5's s values hold %; no
              value holds _, see rq_t5 below, so an escaped _ must match
              nothing), in joins on s and in conditions;
  cast_agg    MIN / MAX / COUNT(DISTINCT) of CAST(int AS VARCHAR(5)) beside
              the same aggregate of the integer (the texts hold digits and
              '-', which both order as bytes; VARCHAR(5) holds every value,
              no truncation);
  with_exists WITH items read in the outer query and in a correlated
              EXISTS (w.id < s.id).
A fourth stream (r4) draws, for one seed in ten, the shape
  or_factor   an OR of conjunctions over two or three tables, in the WHERE
              of a comma join or the ON of a JOIN / LEFT JOIN: each branch
              has conditions of each table alone (now and then one lacks a
              table's, or holds one over two tables), and often the same
              join key in every branch;
the seeds that do not draw it give the queries they gave before.
rq_t5 is read only by these shapes (old seeds pick among rq_t0 .. rq_t4).

A fifth stream (r5) draws, for one seed in 100 / PL_PCT, calls of the PL
functions among the query's expressions (tag pl), and for one seed in
100 / TYPED_PCT a typed query in place of the seed's query;
generate_typed(seed) gives the typed query alone (rqc_expect.py writes
seeds 1..500 of it). The typed shapes read rq_tj (JSON), rq_ta (arrays)
and rq_tg (points, boxes, circles) beside the plain tables:
  pl          calls of the functions of PL_FUNCS (IF / ELSIF, FOR and WHILE
              loops, a query in the body, an error raised and caught, a
              function calling another) in the select list and the WHERE,
              defined in this dialect and in PL/pgSQL;
  json        lookups by path (->, ->>, JSON_EXTRACT, members, nested
              members, array cells), CAST of a looked-up text, JSON_CONTAINS,
              JSON_LENGTH; PostgreSQL runs its own forms (Query.pg: ->
              'm', #> '{o,x,0}', @>, jsonb_array_length);
  array       constructors, subscripts, CARDINALITY and the other array
              functions, containment (@>, <@, &&) with constructors, literals
              and the arrays of another row;
  geometry    distances, areas and the other measures, the constructors, and
              the containment, overlap and position operators;
  typed_j, typed_a, typed_g, typed_p, typed_m  the shape of the query: over
              one typed table (and a second table), over plain tables with
              PL calls, over two typed tables;
  typed_sub   EXISTS, IN and COUNT sub-queries over a typed table correlated
              by a typed condition (ia @> ARRAY[x1.k], a looked-up JSON
              number, a distance or containment with the outer row);
  typed_d     the typed items computed in a derived table, filtered and
              projected outside.
Left out of the typed shapes, where the dialects differ (this server's
rules hold here):
  - -> and ->> take a path ('$.a') here and a key there; the generator
    writes each lookup in both forms. ->> of a JSON null gives the text
    'null' here and NULL there: no ->> on members that hold null ("n").
    A cell leg ([0]) of a value that is no array selects the value itself
    here (auto-wrap) and nothing there: cell legs only on members that are
    arrays wherever present, no cell leg on the document itself.
  - JSON_CONTAINS answers 1 / 0 here, @> a BOOLEAN there (compared as = 1
    or shown through CASE). A candidate that is no array is contained in
    an array when an item contains it here; there only a scalar candidate
    of the whole array is (JSON_CONTAINS('[{"a": 1}]', '{"a": 1}') and
    JSON_CONTAINS('{"l": [1, 2]}', '{"l": 2}') are 1 here, false there): the
    candidates give array members as arrays, and no document is an array
    holding objects. JSON_TYPE names the types differently: not
    generated. JSON_LENGTH only over arrays (jsonb_array_length).
  - No GROUP BY of a JSON value (refused here: the JSON type has no order),
    and no ORDER BY of JSON, array or geometric texts (the orders differ):
    a typed query is ordered only when every column is a number.
  - A subscript follows a bare column name only here (x1.ia[1] and
    (ARRAY[...])[1] are syntax errors): subscripts are written unqualified,
    with one rq_ta in scope. x = ANY(array) is not in this dialect.
  - Comparisons of NULL arrays give a not-NULL answer here and || with
    NULL differs (see arrays.test): no = or || over arrays. ARRAY_APPEND of
    a NULL item to a NULL array is {} here, {NULL} there: the item is never
    NULL. INTEGER + INTEGER is BIGINT here, and an array of INTEGER and
    BIGINT items is refused: constructor items are columns and literals.
  - A call of a stored function, an array constructor and a subscript are
    made anew each place they are written here, so a GROUP BY that writes
    one out does not name the select item (118): typed queries group by
    position. NUMERIC without precision has scale 0 here: the functions'
    NUMERIC parameters and variables carry a scale. The functions' texts
    are lower-case letters (this server compares without regard to case).
  - No geometric value is grouped or made DISTINCT (PostgreSQL has no
    equality for points); truth values are shown as 1 / 0 (the clients
    print booleans differently).
  - PL function arguments are columns and simple expressions of the
    parameter's type: PostgreSQL has no implicit cast from BIGINT (COUNT,
    SUM, products) to an INTEGER parameter.
PARALLEL above 0 also runs each query with PARALLEL n (forms()), which
must give the serial query's rows: the planner runs in parallel the trees
whose every operator its workers serve (scans, filters, LIMIT, aggregates,
DISTINCT) and keeps the others serial. A sixth stream (r6) draws, for one
seed in 100 / PAR_PCT, a query of those shapes in place of the seed's query:
  par_plan    one table (rq_t6 the largest) with a WHERE of the generator's
              conditions: aggregates without GROUP BY (partial states merged
              across the workers), DISTINCT, a LIMIT above the table's row
              count (so that it keeps every row: LIMIT without ORDER BY
              picks rows in no set order), or the filtered rows alone.
generate_par_big(seed) gives the seed's par_plan query over rq_t6 alone,
aggregates and DISTINCT only, for schema_sql(t6_doublings=n), where rq_t6
holds its rows 2^n times (ids renumbered): a table of several stores that
several scan workers split (rqc_live.py --par-big). Its INTEGER columns
leave out id: a product of two ids there passes 2^31, which PostgreSQL
refuses (integer out of range) and this server widens to BIGINT.

One shape has queries of its own, generate_keyed(seed), drawn from a third
stream (r3), so that generate(seed) gives every seed the query it gave
before (rqc_expect.py writes both):
  exists_keyed  EXISTS / NOT EXISTS correlated by one or two equalities,
              with conditions on the inner table alone and a correlated <>
              (or < >) beside them; an EXISTS and a NOT EXISTS over the same
              inner table and key with <> (as TPC-H Q21); NOT EXISTS beside
              a scalar AVG sub-query and inside a derived table that is
              grouped (as Q22). The inner table is mostly rq_t6, the rows of
              rq_t1 .. rq_t4 renumbered, with indexes on k and a, so that
              the planner may probe it per outer row as well as hash it.
"""

import re
from collections import namedtuple

# INTERSECT ALL and EXCEPT ALL among the set operations, and GROUP BY ROLLUP
# (with its grand total over empty input).
SETOPS_ALL = True
ROLLUP = True
# One seed in PL_PCT / 100 has PL calls among its expressions; one in
# TYPED_PCT / 100 gives a typed query (the typed shapes, see the header).
PL_PCT = 12
TYPED_PCT = 12
# One seed in PAR_PCT / 100 gives a query of the shapes the parallel
# workers serve (par_plan, see the header).
PAR_PCT = 15
# A degree above 0 also runs each query with PARALLEL n (the parallel plans
# of this server), with the same expected rows (see forms()).
PARALLEL = 4

M64 = (1 << 64) - 1


class Rng:
    """splitmix64."""

    def __init__(self, seed):
        self.s = (seed * 0x9E3779B97F4A7C15 + 0x632BE59BD9B4E019) & M64

    def next(self):
        self.s = (self.s + 0x9E3779B97F4A7C15) & M64
        z = self.s
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & M64
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & M64
        return z ^ (z >> 31)

    def below(self, n):
        return self.next() % n

    def chance(self, pct):
        return self.below(100) < pct

    def pick(self, seq):
        return seq[self.below(len(seq))]


# ---- the schema ---------------------------------------------------------------

TABLES = ["rq_t1", "rq_t2", "rq_t3", "rq_t4", "rq_t0"]
ROW_COUNTS = {"rq_t1": 8, "rq_t2": 7, "rq_t3": 6, "rq_t4": 5, "rq_t0": 0}
INT_COLS = ["id", "k", "a", "b"]
STRINGS = ["a", "b", "ab", "ba", "c", "bc"]


def table_rows():
    """The fixed rows of every table: id unique; k, a, b, d and s with NULLs
    and duplicates."""
    r = Rng(20240601)
    out = {}
    for t in TABLES:
        rows = []
        for i in range(1, ROW_COUNTS[t] + 1):
            k = None if r.chance(15) else r.below(4) + 1
            a = None if r.chance(15) else r.below(8)
            b = None if r.chance(20) else r.below(9) - 3
            d = None if r.chance(20) else (r.below(1000) - 300) / 100
            s = None if r.chance(20) else r.pick(STRINGS)
            rows.append((i, k, a, b, d, s))
        out[t] = rows
    return out


def lit(v):
    if v is None:
        return "NULL"
    if isinstance(v, str):
        return "'" + v + "'"
    if isinstance(v, float):
        return "%.3f" % v if round(v, 2) != v else "%.2f" % v
    return str(v)


# rq_t5: the same columns, d with another precision and scale, s with % for
# LIKE ... ESCAPE; several d equal to d values of the other tables. No value
# holds _: this server compares strings without regard to case by default
# (as if upper-cased: 'a' < 'B', and _ sorts above the letters), PostgreSQL
# in the C locale as bytes; % sorts below the letters either way.
T5 = "rq_t5"
T5_ROWS = [(1, 1, 2, 0, -2.450, "a%"), (2, 4, None, 1, 0.950, "ab"), (3, None, 3, -3, 1.205, "a%b"),
           (4, 2, 5, None, -0.120, "b%c"), (5, 1, 0, 4, None, "%b"), (6, 3, 1, -1, 4.020, None),
           (7, 4, 6, 2, 3.110, "a%"), (8, None, 2, 1, -2.570, "c"), (9, 2, 7, -2, 0.200, "ba")]
TABLES5 = TABLES + [T5]
# rq_t6: the rows of rq_t1 .. rq_t4 one after the other, ids renumbered,
# with indexes on k and a (read only by the exists_keyed shape).
T6 = "rq_t6"
T6_INDEXES = ["CREATE INDEX rq_t6_k ON rq_t6 (k)", "CREATE INDEX rq_t6_a ON rq_t6 (a)"]
LIKE_ESC = ["'a!%'", "'a!%%'", "'%!%%'", "'%!_'", "'a!_'", "'!%%'", "'b!%c'", "'%!%'"]
LIKE_PLAIN = ["'a%'", "'%b'", "'_b'", "'a_'", "'%a%'", "'b%'"]


def schema_sql(pg=False, t6_doublings=0):
    """The schema and its rows; pg=True gives PostgreSQL's form (its JSON
    type is JSONB, its functions PL/pgSQL); t6_doublings=n copies rq_t6's
    rows into it n times over (2^n times as many rows, ids renumbered)."""
    stmts = []
    rows = table_rows()
    rows[T5] = T5_ROWS
    for t in TABLES5:
        dtype = "NUMERIC(10,3)" if t == T5 else "NUMERIC(6,2)"
        stmts.append(f"CREATE TABLE {t} (id INTEGER NOT NULL, k INTEGER, a INTEGER, b INTEGER, "
                     f"d {dtype}, s VARCHAR(8))")
        if rows[t]:
            vals = ", ".join("(" + ", ".join(lit(v) for v in row) + ")" for row in rows[t])
            stmts.append(f"INSERT INTO {t} VALUES {vals}")
    t6 = [row for t in TABLES[:4] for row in rows[t]]
    t6 = [(i,) + row[1:] for i, row in enumerate(t6, 1)]
    stmts.append(f"CREATE TABLE {T6} (id INTEGER NOT NULL, k INTEGER, a INTEGER, b INTEGER, "
                 f"d NUMERIC(6,2), s VARCHAR(8))")
    stmts.append(f"INSERT INTO {T6} VALUES " + ", ".join("(" + ", ".join(lit(v) for v in row) + ")" for row in t6))
    n = len(t6)
    for _ in range(t6_doublings):
        stmts.append(f"INSERT INTO {T6} SELECT id + {n}, k, a, b, d, s FROM {T6}")
        n *= 2
    return stmts + T6_INDEXES + typed_schema(pg)


# ---- the typed tables and the PL functions (read by the typed shapes) ---------

# rq_tj: JSON documents. Members whose value may be JSON null ("n") are
# only looked up with ->, never with ->> (see the header); "l" and "o.x" are
# arrays wherever present, so that an array leg never meets a scalar.
TJ = "rq_tj"
TJ_ROWS = [(1, 1, '{"a": 1, "s": "ab", "l": [1, 2, 3], "o": {"x": [4, 5], "y": "c"}, "n": null}'),
           (2, 2, '{"a": 2, "s": "b", "l": []}'), (3, None, None),
           (4, 3, '{"a": 3, "o": {"x": [], "y": "a"}, "bb": true}'), (5, 1, "[1, 2]"),
           (6, 2, '{"s": "ba", "l": [2, 4], "bb": false, "n": null}'),
           (7, 4, '{"a": 1, "s": "c", "o": {"x": [1], "y": "bc"}}'),
           (8, None, '{"a": 4, "l": [3, 3, 1], "s": "a", "o": {"y": "b"}}'), (9, 3, "{}")]
# rq_ta: one-dimensional arrays with NULL items, empty and NULL arrays.
TA = "rq_ta"
TA_ROWS = [(1, 1, "{1,2,3}", "{a,b}"), (2, 2, "{}", "{}"), (3, None, None, None), (4, 3, "{2,NULL,4}", "{c,NULL}"),
           (5, 1, "{5}", "{ab}"), (6, 4, "{3,3,1}", "{b,a,b}"), (7, None, "{0,-1}", None), (8, 2, None, "{ba,bc}")]
# rq_tg: points, boxes and circles with small integer coordinates.
TG = "rq_tg"
TG_ROWS = [(1, 1, "(1,2)", "(2,2),(0,0)", "<(1,1),1>"), (2, 2, "(0,0)", "(3,4),(1,1)", "<(0,0),2>"),
           (3, None, None, None, None), (4, 3, "(3,1)", "(1,1),(1,1)", "<(3,3),1>"),
           (5, 1, "(2,2)", "(4,3),(2,1)", "<(2,2),0.5>"), (6, None, "(-1,3)", "(0,0),(-2,-1)", None),
           (7, 2, "(1,1)", None, "<(1,0),3>")]

# The PL functions: (name, parameters, return type, this dialect's body,
# PL/pgSQL's body). NUMERIC without precision has scale 0 here, so the
# NUMERIC parameters and variables carry a scale (PostgreSQL ignores it).
PL_FUNCS = [
    ("rq_pf1", "x INTEGER", "INTEGER", "",
     "IF x IS NULL THEN RETURN 0; ELSIF x > 2 THEN RETURN x * 2 - 1; ELSE RETURN x + 3; END IF;", None),
    # a FOR loop, its count bounded
    ("rq_pf2", "x INTEGER, y INTEGER", "INTEGER", "n INTEGER := COALESCE(x, 0); v INTEGER := 0;",
     "IF n > 6 THEN n := 6; END IF; FOR i IN 1 .. n LOOP v := v + COALESCE(y, 1) * i; END LOOP; RETURN v;", None),
    # texts: lower-case letters only, so that both orders agree on the results
    ("rq_pf3", "s VARCHAR", "VARCHAR", "",
     "IF s IS NULL THEN RETURN 'n'; ELSIF s < 'b' THEN RETURN s || 'z'; ELSE RETURN s || s; END IF;", None),
    # a query in the function body, run per call
    ("rq_pf4", "x INTEGER", "INTEGER", "n INTEGER;",
     "SELECT COUNT(*) INTO n FROM rq_t2 t WHERE t.k <= x; RETURN n;", None),
    # NUMERIC with a WHILE loop
    ("rq_pf5", "d NUMERIC(10,3)", "NUMERIC", "v NUMERIC(12,3) := COALESCE(d, 0);",
     "WHILE v < 2 LOOP v := v + 1.5; END LOOP; RETURN v * 2;", None),
    # an error raised and caught in the function
    ("rq_pf6", "x INTEGER", "INTEGER", "",
     "IF x < 0 THEN RAISE_APPLICATION_ERROR(-20001, 'negative'); END IF; RETURN x + 1; "
     "EXCEPTION WHEN OTHERS THEN RETURN 0 - x;",
     "IF x < 0 THEN RAISE EXCEPTION 'negative'; END IF; RETURN x + 1; "
     "EXCEPTION WHEN OTHERS THEN RETURN 0 - x;"),
    # a function calling another
    ("rq_pf7", "x INTEGER, y INTEGER", "INTEGER", "",
     "RETURN rq_pf1(x) + rq_pf1(COALESCE(y, 0) + 1);", None),
]
# (name, argument kinds, result kind) for the generator
PL_SIGS = [("rq_pf1", "I", "I"), ("rq_pf2", "II", "I"), ("rq_pf3", "T", "T"), ("rq_pf4", "I", "I"),
           ("rq_pf5", "R", "R"), ("rq_pf6", "I", "I"), ("rq_pf7", "II", "I")]


def typed_schema(pg):
    stmts = [f"CREATE TABLE {TJ} (id INTEGER NOT NULL, k INTEGER, j {'JSONB' if pg else 'JSON'})",
             f"INSERT INTO {TJ} VALUES " + ", ".join(f"({i}, {lit(k)}, {lit(j)})" for i, k, j in TJ_ROWS),
             f"CREATE TABLE {TA} (id INTEGER NOT NULL, k INTEGER, ia INTEGER[], sa VARCHAR(8)[])",
             f"INSERT INTO {TA} VALUES " + ", ".join(f"({i}, {lit(k)}, {lit(a)}, {lit(s)})"
                                                      for i, k, a, s in TA_ROWS),
             f"CREATE TABLE {TG} (id INTEGER NOT NULL, k INTEGER, p POINT, b BOX, c CIRCLE)",
             f"INSERT INTO {TG} VALUES " + ", ".join(f"({i}, {lit(k)}, {lit(p)}, {lit(b)}, {lit(c)})"
                                                      for i, k, p, b, c in TG_ROWS)]
    for name, params, ret, decl, body, pg_body in PL_FUNCS:
        if pg:
            stmts.append(f"CREATE FUNCTION {name}({params}) RETURNS {ret} LANGUAGE plpgsql AS $$\n"
                         + (f"DECLARE {decl}\n" if decl else "") + f"BEGIN\n  {pg_body or body}\nEND $$")
        else:
            stmts.append(f"CREATE FUNCTION {name}({params}) RETURN {ret} AS\n" + (f"  {decl}\n" if decl else "")
                         + f"BEGIN\n  {body}\nEND;")
    return stmts


# ---- expressions --------------------------------------------------------------


class Gen:
    def __init__(self, seed):
        self.r = Rng(seed)
        self.r2 = Rng(seed)  # the later shapes' stream: another multiplier
        self.r2.s = (seed * 0xD1B54A32D192ED03 + 0x8CB92BA72F3D8DD7) & M64
        self.r3 = Rng(seed)  # the exists_keyed shape's stream
        self.r3.s = (seed * 0xA24BAED4963EE407 + 0x9FB21C651E98DF25) & M64
        self.r4 = Rng(seed)  # the OR-factoring shapes' stream
        self.r4.s = (seed * 0xA0761D6478BD642F + 0xE7037ED1A0B428DB) & M64
        self.r5 = Rng(seed)  # the typed shapes' stream (PL calls, JSON, arrays, geometry)
        self.r5.s = (seed * 0xC2B2AE3D27D4EB4F + 0x165667B19E3779F9) & M64
        self.pl_on = self.r5.chance(PL_PCT)  # PL calls among this query's expressions
        self.r6 = Rng(seed)  # the parallel shapes' stream
        self.r6.s = (seed * 0x9FB21C651E98DF25 + 0xD6E8FEB86659FD93) & M64
        self.typed = {}  # alias -> J, A or G for the typed tables in scope
        self.sub_ok = False  # one rq_ta in scope: its columns may take subscripts
        self.pg_twins = []  # (this dialect's text, PostgreSQL's) of the JSON forms
        self.tags = set()
        self.sub = 0  # sub-query alias counter
        self.alias_items = False  # name the select items c0, c1, ...
        self.in_case = 0  # depth of CASE conditions being generated
        self.no_sub = False  # no sub-queries in the expressions and conditions (par_plan)
        self.int_cols = INT_COLS  # the INTEGER columns col() names

    # Scopes are lists of aliases whose columns may be named.
    def col(self, scope, kind):
        a = self.r.pick(scope)
        if kind == "I":
            return f"{a}.{self.r.pick(self.int_cols)}"
        if kind == "R":
            return f"{a}.d"
        return f"{a}.s"

    def int_lit(self):
        return str(self.r.below(9) - 2)

    def int_expr(self, scope, depth=0):
        if self.pl_here(depth):
            return self.pl_call(scope, "I")
        r = self.r
        c = r.below(91 if self.no_sub else 100) if depth < 2 else r.below(60)
        if c < 45:
            return self.col(scope, "I")
        if c < 55:
            return self.int_lit()
        if c < 70:
            op = r.pick(["+", "-", "*"])
            return f"({self.int_expr(scope, depth + 1)} {op} {self.int_expr(scope, depth + 1)})"
        if c < 74:
            return f"({self.int_expr(scope, depth + 1)} % {r.below(4) + 2})"
        if c < 80:
            return f"COALESCE({self.int_expr(scope, depth + 1)}, {self.int_expr(scope, depth + 1)})"
        if c < 88:
            return (f"CASE WHEN {self.case_cond(scope, depth + 1)} THEN {self.int_expr(scope, depth + 1)} "
                    f"ELSE {self.int_expr(scope, depth + 1)} END")
        if c < 91:
            return f"ABS({self.int_expr(scope, depth + 1)})"
        return self.scalar_sub(scope, "I", depth)

    def num_expr(self, scope, depth=0):
        if self.pl_here(depth):
            return self.pl_call(scope, "R")
        r = self.r
        c = r.below(88 if self.no_sub else 100) if depth < 2 else r.below(50)
        if c < 40:
            return self.col(scope, "R")
        if c < 50:
            return f"{r.below(500) / 100:.2f}"
        if c < 65:
            op = r.pick(["+", "-", "*"])
            left = self.num_expr(scope, depth + 1) if r.chance(50) else self.int_expr(scope, depth + 1)
            return f"({left} {op} {self.num_expr(scope, depth + 1)})"
        if c < 75:
            return f"COALESCE({self.num_expr(scope, depth + 1)}, {self.num_expr(scope, depth + 1)})"
        if c < 88:
            return (f"CASE WHEN {self.case_cond(scope, depth + 1)} THEN {self.num_expr(scope, depth + 1)} "
                    f"ELSE {self.num_expr(scope, depth + 1)} END")
        return self.scalar_sub(scope, "R", depth)

    def str_expr(self, scope, depth=0):
        if self.pl_here(depth):
            return self.pl_call(scope, "T")
        r = self.r
        c = r.below(100)
        if c < 60 or depth >= 2:
            return self.col(scope, "T")
        if c < 70:
            return lit(r.pick(STRINGS))
        if c < 85:
            return f"COALESCE({self.str_expr(scope, depth + 1)}, {lit(r.pick(STRINGS))})"
        return (f"CASE WHEN {self.case_cond(scope, depth + 1)} THEN {self.str_expr(scope, depth + 1)} "
                f"ELSE {lit(r.pick(STRINGS))} END")

    def expr(self, scope, kind, depth=0):
        return {"I": self.int_expr, "R": self.num_expr, "T": self.str_expr}[kind](scope, depth)

    def new_alias(self):
        self.sub += 1
        return f"s{self.sub}"

    def scalar_sub(self, scope, kind, depth):
        """An aggregate over a correlated (or not) sub-query: one row."""
        r = self.r
        y = self.new_alias()
        t = r.pick(TABLES)
        inner = [y]
        if kind == "I":
            agg = r.pick(["COUNT(*)", f"COUNT({y}.a)", f"MAX({y}.a)", f"MIN({y}.b)", f"SUM({y}.k)"])
        else:
            agg = r.pick([f"MAX({y}.d)", f"SUM({y}.d)", f"MIN({y}.d)"])
        where = self.correlation(y, scope)
        if r.chance(30):
            extra = self.cond(inner + scope, depth + 2)
            where = f"{where} AND {extra}" if where else extra
        return f"(SELECT {agg} FROM {t} {y}" + (f" WHERE {where})" if where else ")")

    def correlation(self, y, scope):
        r = self.r
        if r.chance(20):
            return ""
        return f"{y}.{r.pick(['k', 'a', 'id'])} = {self.col(scope, 'I')}"

    @staticmethod
    def constant(e):
        """Whether e reads no column and no sub-query."""
        return re.search(r"\b[xsuw]\d+\.|\bq\.|SELECT", e) is None

    def varying(self, e, scope, kind):
        """Inside a CASE condition: e, or a column of the kind in place of a
        constant e (see the header); elsewhere e."""
        return self.col(scope, kind) if self.in_case and self.constant(e) else e

    def case_cond(self, scope, depth):
        """The condition of a CASE, with no comparison of constants in it."""
        self.in_case += 1
        try:
            return self.cond(scope, depth)
        finally:
            self.in_case -= 1

    def cmp_op(self):
        return self.r.pick(["=", "<>", "<", "<=", ">", ">="])

    def cond(self, scope, depth=0):
        # The later shapes all read a column or a sub-query: they may stand in
        # a CASE condition too.
        if depth < 3 and not self.no_sub and self.r2.chance(4):
            with self.on2():
                return self.new_cond(scope, depth)
        r = self.r
        c = r.below(77 if self.no_sub else 100) if depth < 2 else r.below(45)
        if c < 20:
            left, op, right = self.int_expr(scope, depth + 1), self.cmp_op(), self.int_expr(scope, depth + 1)
            if self.constant(right):
                left = self.varying(left, scope, "I")
            return f"{left} {op} {right}"
        if c < 25:
            left, op, right = self.num_expr(scope, depth + 1), self.cmp_op(), self.num_expr(scope, depth + 1)
            if self.constant(right):
                left = self.varying(left, scope, "R")
            return f"{left} {op} {right}"
        if c < 30:
            left = self.varying(self.str_expr(scope, depth + 1), scope, "T")
            return f"{left} {self.cmp_op()} {lit(r.pick(STRINGS))}"
        if c < 35:
            neg = "NOT " if r.chance(30) else ""
            lo = r.below(6) - 2
            left = self.varying(self.int_expr(scope, depth + 1), scope, "I")
            return f"{left} {neg}BETWEEN {lo} AND {lo + r.below(5)}"
        if c < 40:
            neg = "NOT " if r.chance(30) else ""
            items = ", ".join(str(r.below(9) - 2) for _ in range(r.below(4) + 1))
            if r.chance(15):
                items += ", NULL"
            left = self.varying(self.int_expr(scope, depth + 1), scope, "I")
            return f"{left} {neg}IN ({items})"
        if c < 45:
            return f"{self.col(scope, r.pick(['I', 'R', 'T']))} IS {'NOT ' if r.chance(50) else ''}NULL"
        if c < 55:
            return f"NOT ({self.cond(scope, depth + 1)})"
        if c < 67:
            return f"({self.cond(scope, depth + 1)} AND {self.cond(scope, depth + 1)})"
        if c < 77:
            return f"({self.cond(scope, depth + 1)} OR {self.cond(scope, depth + 1)})"
        if c < 85:
            return self.exists_sub(scope, depth)
        if c < 93:
            return self.in_sub(scope, depth)
        return f"{self.int_expr(scope, depth + 1)} {self.cmp_op()} {self.scalar_sub(scope, 'I', depth)}"

    def exists_sub(self, scope, depth):
        r = self.r
        y = self.new_alias()
        where = self.correlation(y, scope)
        if r.chance(50):
            extra = self.cond([y], depth + 2)
            where = f"{where} AND {extra}" if where else extra
        neg = "NOT " if r.chance(40) else ""
        return f"{neg}EXISTS (SELECT 1 FROM {r.pick(TABLES)} {y}" + (f" WHERE {where})" if where else ")")

    def in_sub(self, scope, depth):
        r = self.r
        y = self.new_alias()
        kind = "I" if r.chance(80) else "T"
        inner_col = f"{y}.{r.pick(['k', 'a', 'b'])}" if kind == "I" else f"{y}.s"
        where = ""
        if r.chance(40):
            where = self.correlation(y, scope)
        if r.chance(50):
            extra = self.cond([y], depth + 2)
            where = f"{where} AND {extra}" if where else extra
        neg = "NOT " if r.chance(40) else ""
        outer = self.int_expr(scope, depth + 1) if kind == "I" else self.str_expr(scope, depth + 1)
        return (f"{outer} {neg}IN (SELECT {inner_col} FROM {r.pick(TABLES)} {y}"
                + (f" WHERE {where})" if where else ")"))

    # ---- FROM -----------------------------------------------------------------

    def from_clause(self, max_tables, tables=TABLES):
        """Joins of 1 .. max_tables tables; returns (text, aliases)."""
        r = self.r
        n = 1 + min(r.below(max_tables), r.below(max_tables))
        aliases = ["x1"]
        self.commas = []
        group = ["x1"]
        t = r.pick(tables)
        if self.r2.chance(3):
            t = T5
            self.tags.add("numeric_mix")
        text = f"{t} x1"
        for i in range(2, n + 1):
            a = f"x{i}"
            t = r.pick(tables)
            kind = r.pick(["JOIN", "JOIN", "LEFT JOIN", "LEFT JOIN", "RIGHT JOIN", "FULL JOIN", ","])
            if kind != "," and self.r2.chance(6):
                # rq_t5 joined on d (two precisions) or on s under a LIKE.
                prev = self.r2.pick(group)
                if kind == "FULL JOIN" or self.r2.chance(50):
                    on = f"{a}.d = {prev}.d"
                    self.tags.add("numeric_mix")
                else:
                    neg = "NOT " if self.r2.chance(25) else ""
                    on = f"{a}.s = {prev}.s AND {self.r2.pick([a, prev])}.s {neg}LIKE {self.like_pat()}"
                    self.tags.add("like")
                text += f" {kind} {T5} {a} ON {on}"
                aliases.append(a)
                group.append(a)
                continue
            if kind == ",":
                text += f", {t} {a}"
                self.commas.append(a)
                group = []
            else:
                # ON sees only the tables joined since the last comma.
                prev = r.pick(group)
                on = f"{a}.{r.pick(['k', 'a', 'b', 'id'])} = {prev}.{r.pick(['k', 'a', 'b', 'id'])}"
                if kind == "FULL JOIN":
                    if r.chance(30):
                        on += f" AND {a}.{r.pick(['k', 'a'])} = {prev}.{r.pick(['k', 'a'])}"
                elif r.chance(30):
                    on += f" {r.pick(['AND', 'OR'])} {self.cond([a, prev], 2)}"
                text += f" {kind} {t} {a} ON {on}"
            aliases.append(a)
            group.append(a)
        # A comma join with nothing binding it multiplies the rows; the WHERE
        # of such queries always gets an equality for it.
        return text, aliases

    def comma_links(self, text, aliases):
        conds = []
        for a in self.commas:
            prev = self.r.pick(aliases[: aliases.index(a)])
            conds.append(f"{a}.{self.r.pick(['k', 'a', 'id'])} = {prev}.{self.r.pick(['k', 'a', 'id'])}")
        return conds

    def where(self, text, aliases, pct):
        conds = self.comma_links(text, aliases)
        if self.r.chance(pct):
            conds.append(self.cond(aliases))
        return " WHERE " + " AND ".join(conds) if conds else ""

    # ---- queries --------------------------------------------------------------

    def select_items(self, scope, n):
        kinds = [self.r.pick("IIIRT") for _ in range(n)]
        return [self.expr(scope, k) for k in kinds], "".join(kinds)

    def named(self, items):
        if not self.alias_items:
            return ", ".join(items)
        return ", ".join(f"{e} AS c{i}" for i, e in enumerate(items))

    def order_limit(self, items):
        """ORDER BY every column by position (a total order of the output),
        sometimes with LIMIT and OFFSET. A column that repeats an earlier
        one is left out: it adds nothing to the order, and the same column
        twice among the keys is an error here."""
        r = self.r
        ncols = len(items)
        keys = [f"{i}{' DESC' if r.chance(30) else ''}" for i in range(1, ncols + 1)]
        perm = [i for i in range(ncols) if items[i] not in items[:i]]
        ncols = len(perm)
        for i in range(ncols - 1, 0, -1):
            j = r.below(i + 1)
            perm[i], perm[j] = perm[j], perm[i]
        text = " ORDER BY " + ", ".join(keys[p] for p in perm)
        if r.chance(60):
            text += f" LIMIT {r.below(6) + 1}"
            if r.chance(30):
                text += f" OFFSET {r.below(4)}"
        return text

    def q_plain(self):
        r = self.r
        text, aliases = self.from_clause(6)
        items, types = self.select_items(aliases, r.below(3) + 1)
        distinct = "DISTINCT " if r.chance(25) else ""
        sql = f"SELECT {distinct}{self.named(items)} FROM {text}{self.where(text, aliases, 80)}"
        ordered = r.chance(35)
        if ordered:
            sql += self.order_limit(items)
        return sql, types, ordered

    def aggregate(self, scope):
        r = self.r
        c = r.below(10)
        if c < 2:
            return "COUNT(*)", "I"
        if c < 4:
            return f"COUNT({'DISTINCT ' if r.chance(40) else ''}{self.col(scope, r.pick('IIRT'))})", "I"
        if c < 6:
            return f"SUM({self.int_expr(scope, 1)})", "I"
        if c < 7:
            return f"SUM({self.num_expr(scope, 1)})", "R"
        if c < 8:
            return f"AVG({self.col(scope, r.pick('IR'))})", "R"
        kind = r.pick("IIRT")
        return f"{r.pick(['MIN', 'MAX'])}({self.expr(scope, kind, 1)})", kind

    def q_group(self):
        r = self.r
        text, aliases = self.from_clause(4)
        ngroup = r.below(3)
        groups, gtypes = [], ""
        for _ in range(ngroup):
            kind = r.pick("IIT")
            g = self.col(aliases, kind)
            if g not in groups:  # a GROUP BY key twice is an error here
                groups.append(g)
                gtypes += kind
        ngroup = len(groups)
        aggs, atypes = [], ""
        for _ in range(r.below(3) + 1):
            e, k = self.aggregate(aliases)
            aggs.append(e)
            atypes += k
        if self.r2.chance(8):
            with self.on2():
                e, k = self.cast_aggs(aliases)
            aggs += e
            atypes += k
        sql = f"SELECT {self.named(groups + aggs)} FROM {text}{self.where(text, aliases, 60)}"
        rollup = self.r2.chance(40)
        if groups and rollup and ROLLUP:
            self.tags.add("rollup")
            sql += " GROUP BY ROLLUP(" + ", ".join(groups) + ")"
        elif groups:
            sql += " GROUP BY " + ", ".join(groups)
            if r.chance(40):
                e = r.pick(["COUNT(*)", f"SUM({self.col(aliases, 'I')})", f"MAX({self.col(aliases, 'I')})",
                            f"COUNT(DISTINCT {self.col(aliases, 'I')})"])
                sql += f" HAVING {e} {self.cmp_op()} {r.below(5)}"
                if r.chance(30):
                    sql += f" {r.pick(['AND', 'OR'])} MIN({self.col(aliases, 'R')}) {self.cmp_op()} 0.5"
        # PostgreSQL 15 may sort the rows of a ROLLUP by a key equated in the
        # WHERE (x2.a = x1.a) in place of a rolled-up key that is NULL in a
        # subtotal row, so ROLLUP results compare as multisets only.
        ordered = r.chance(35) and "rollup" not in self.tags
        if ordered:
            sql += self.order_limit(groups + aggs)
        return sql, gtypes + atypes, ordered

    def q_setop(self):
        r = self.r
        n = r.below(2) + 1
        types = "".join(r.pick("IIT") for _ in range(n))
        branches = []
        for _ in range(r.below(2) + 2):
            text, aliases = self.from_clause(3)
            items = [self.expr(aliases, k) for k in types]
            branches.append(f"SELECT {', '.join(items)} FROM {text}{self.where(text, aliases, 60)}")
        sql = branches[0]
        for b in branches[1:]:
            op = r.pick(["UNION", "UNION ALL", "INTERSECT", "EXCEPT"])
            if self.r2.chance(20) and SETOPS_ALL:
                op = self.r2.pick(["INTERSECT ALL", "EXCEPT ALL"])
                self.tags.add("setops_all")
            sql += f" {op} {b}"
        ordered = r.chance(30)
        if ordered:
            sql += self.order_limit([f"c{i}" for i in range(n)])
        return sql, types, ordered

    def q_window(self):
        r = self.r
        text, aliases = self.from_clause(3)
        items, types = self.select_items(aliases, r.below(2) + 1)
        for _ in range(r.below(2) + 1):
            part = f"PARTITION BY {self.col(aliases, r.pick('IT'))}" if r.chance(60) else ""
            order = f"ORDER BY {self.col(aliases, r.pick('IIRT'))}{' DESC' if r.chance(30) else ''}"
            c = r.below(6)
            if c == 0:
                ids = ", ".join(f"{a}.id" for a in aliases)
                w, k = f"ROW_NUMBER() OVER ({part} ORDER BY {ids})", "I"
            elif c == 1:
                w, k = f"{r.pick(['RANK', 'DENSE_RANK'])}() OVER ({part} {order})", "I"
            elif c == 2:
                w, k = f"SUM({self.col(aliases, 'I')}) OVER ({part} {order})", "I"
            elif c == 3:
                w, k = f"COUNT(*) OVER ({part})", "I"
            elif c == 4:
                w, k = f"MAX({self.col(aliases, 'R')}) OVER ({part})", "R"
            else:
                w, k = f"SUM({self.col(aliases, 'R')}) OVER ({part} {order})", "R"
            items.append(w.replace("( ", "("))
            types += k
        if self.r2.chance(15):
            with self.on2():
                if self.r.chance(60):
                    w, k = self.win_pair(aliases)
                else:
                    w, k = self.range_wins(aliases, [(self.col(aliases, "I"), "I")])
            items += w
            types += k
        sql = f"SELECT {', '.join(items)} FROM {text}{self.where(text, aliases, 50)}"
        ordered = r.chance(30)
        if ordered:
            sql += self.order_limit(items)
        return sql, types, ordered

    def q_derived(self):
        """A grouped or plain sub-query in FROM, filtered and joined outside."""
        r = self.r
        self.alias_items = True
        inner, itypes, _ = self.q_group() if r.chance(50) else self.q_plain()
        self.alias_items = False
        cut = inner.find(" ORDER BY ")
        if cut >= 0:
            inner = inner[:cut]
        cols = [f"c{i}" for i in range(len(itypes))]
        text = f"({inner}) q"
        scope_cols = [(c, t) for c, t in zip(cols, itypes)]
        picks = [scope_cols[r.below(len(scope_cols))] for _ in range(r.below(2) + 1)]
        items = [f"q.{c}" for c, _ in picks]
        types = "".join(t for _, t in picks)
        sql = f"SELECT {', '.join(items)} FROM {text}"
        ints = [c for c, t in scope_cols if t == "I"]
        if ints and r.chance(60):
            sql += f" WHERE q.{r.pick(ints)} {self.cmp_op()} {self.int_lit()}"
        ordered = r.chance(35)
        if ordered:
            sql += self.order_limit(items)
        return sql, types, ordered

    def query(self):
        if self.r6.chance(PAR_PCT):
            with self.on_stream(self.r6):
                return self.q_parallel()
        if self.r5.chance(TYPED_PCT):
            with self.on_stream(self.r5):
                return self.typed_query()
        if self.r4.chance(10):
            with self.on_stream(self.r4):
                return self.q_or_factor()
        c = self.r.below(100)
        if self.r2.chance(35):
            with self.on2():
                return self.new_query()
        if c < 35:
            return self.q_plain()
        if c < 60:
            return self.q_group()
        if c < 75:
            return self.q_setop()
        if c < 90:
            return self.q_window()
        return self.q_derived()


    def q_parallel(self, big=False):
        """One table under the shapes the parallel workers serve (par_plan in
        the header). Four in five have no sub-query; in the others a
        sub-query keeps the plan serial. big: rq_t6 grown (see
        generate_par_big), aggregates and DISTINCT only."""
        r = self.r
        self.tags.add("par_plan")
        self.no_sub = r.chance(80)
        t = r.pick(TABLES + [T6, T6])
        if big:
            t = T6
            self.int_cols = [c for c in INT_COLS if c != "id"]
        scope = ["x1"]
        where = f" WHERE {self.cond(scope)}" if r.chance(70) else ""
        c = r.below(2 if big else 4)
        if c == 0:
            aggs = [self.aggregate(scope) for _ in range(r.below(4) + 1)]
            return f"SELECT {', '.join(a for a, _ in aggs)} FROM {t} x1{where}", "".join(k for _, k in aggs), False
        items, types = self.select_items(scope, r.below(3) + 1)
        if c == 1:
            return f"SELECT DISTINCT {', '.join(items)} FROM {t} x1{where}", types, False
        if c == 2:
            return f"SELECT {', '.join(items)} FROM {t} x1{where} LIMIT {30 + r.below(10)}", types, False
        return f"SELECT {', '.join(items)} FROM {t} x1{where}", types, False

    # ---- the later shapes (drawn from r2, see the header) ----------------------

    def on2(self, stream=None):
        """While in effect, every draw comes from the second stream (or the
        stream given)."""
        return self.on_stream(stream if stream is not None else self.r2)

    def on_stream(self, stream):
        """While in effect, every draw comes from stream."""
        gen = self
        use = stream

        class Swap:
            def __enter__(self):
                self.saved = gen.r
                gen.r = use

            def __exit__(self, *exc):
                gen.r = self.saved

        return Swap()

    def new_sub(self):
        self.sub += 1
        return f"u{self.sub}"

    def like_pat(self):
        r = self.r2
        if r.chance(65):
            return f"{r.pick(LIKE_ESC)} ESCAPE '!'"
        return r.pick(LIKE_PLAIN)

    def pick_col(self):
        return self.r.pick(["k", "a", "b"])

    def new_cond(self, scope, depth):
        """One of the later condition shapes over scope (the outer query)."""
        c = self.r.below(100)
        if c < 28:
            return self.nested_sub(scope, depth)
        if c < 48:
            return self.exists_neq(scope, depth)
        if c < 70:
            return self.truth_sub(scope, depth)
        if c < 84:
            return self.numeric_sub(scope, depth)
        self.tags.add("like")
        neg = "NOT " if self.r.chance(25) else ""
        return f"{self.col(scope, 'T')} {neg}LIKE {self.like_pat()}"

    def inner_link(self, y, scope):
        """A sub-link for the WHERE of a sub-query over y that reads a column
        of the outermost scope."""
        r = self.r
        z = self.new_sub()
        t = r.pick(TABLES5)
        oc = self.col(scope, "I")
        agg = r.pick([f"MAX({z}.a)", f"MIN({z}.b)", "COUNT(*)", f"SUM({z}.k)", f"COUNT({z}.a)"])
        neg = "NOT " if r.chance(40) else ""
        c = r.below(5)
        if c == 4:
            # EXISTS correlated with the middle query by an equality and with
            # the outermost by an inequality
            return (f"{neg}EXISTS (SELECT 1 FROM {t} {z} WHERE {z}.{r.pick(['k', 'a', 'id'])} = "
                    f"{y}.{r.pick(['k', 'a', 'id'])} AND {self.neq_corr(z, scope)})")
        if c == 0:
            return (f"{y}.{self.pick_col()} {neg}IN (SELECT {z}.{self.pick_col()} FROM {t} {z} "
                    f"WHERE {z}.{r.pick(['k', 'a', 'id'])} {r.pick(['=', '=', '<', '<>'])} {oc})")
        if c == 1:
            return (f"{oc} {neg}IN (SELECT {z}.{self.pick_col()} FROM {t} {z} "
                    f"WHERE {z}.{r.pick(['k', 'a', 'id'])} = {y}.{r.pick(['k', 'a', 'id'])})")
        if c == 2:
            return (f"{oc} {self.cmp_op()} (SELECT {agg} FROM {t} {z} "
                    f"WHERE {z}.{r.pick(['k', 'a', 'id'])} = {y}.{r.pick(['k', 'a', 'id'])})")
        return (f"{y}.{self.pick_col()} {self.cmp_op()} (SELECT {agg} FROM {t} {z} "
                f"WHERE {z}.{r.pick(['k', 'a', 'id'])} {r.pick(['=', '=', '>'])} {oc})")

    def neq_corr(self, y, scope):
        r = self.r
        oc = self.col(scope, "I")
        c = r.below(6)
        if c < 3:
            return f"{y}.{r.pick(INT_COLS)} {r.pick(['<', '>', '<>', '<=', '>='])} {oc}"
        if c < 5:
            neg = "NOT " if r.chance(25) else ""
            return f"{y}.{r.pick(INT_COLS)} {neg}BETWEEN {oc} AND {self.col(scope, 'I')}"
        return f"{oc} BETWEEN {y}.{self.pick_col()} AND {y}.{self.pick_col()}"

    def sub_where(self, y, scope, first, depth):
        """first, sometimes with an equality correlation or a condition on y."""
        r = self.r
        where = first
        if r.chance(35):
            where = f"{self.correlation(y, scope) or first} AND {where}" if r.chance(50) else \
                f"{where} AND {self.neq_corr(y, scope)}"
        if r.chance(30):
            where += f" AND {self.cond([y], depth + 2)}"
        return where

    def around(self, y, t, scope, where, depth):
        """A sub-link over the sub-query `FROM t y WHERE where`: EXISTS, IN,
        ALL / ANY or a scalar aggregate compared with an outer value."""
        r = self.r
        neg = "NOT " if r.chance(40) else ""
        c = r.below(4)
        ic = f"{y}.{self.pick_col()}"
        if c == 0:
            return f"{neg}EXISTS (SELECT 1 FROM {t} {y} WHERE {where})"
        if c == 1:
            return f"{self.int_expr(scope, depth + 1)} {neg}IN (SELECT {ic} FROM {t} {y} WHERE {where})"
        if c == 2:
            q = r.pick(["ALL", "ANY"])
            return f"{self.col(scope, 'I')} {self.cmp_op()} {q} (SELECT {ic} FROM {t} {y} WHERE {where})"
        agg = r.pick([f"MAX({ic})", f"MIN({ic})", "COUNT(*)", f"SUM({ic})"])
        return f"{self.col(scope, 'I')} {self.cmp_op()} (SELECT {agg} FROM {t} {y} WHERE {where})"

    def nested_sub(self, scope, depth):
        self.tags.add("nested")
        y = self.new_sub()
        t = self.r.pick(TABLES5)
        return self.around(y, t, scope, self.sub_where(y, scope, self.inner_link(y, scope), depth), depth)

    def exists_neq(self, scope, depth):
        self.tags.add("exists_neq")
        r = self.r
        y = self.new_sub()
        where = self.neq_corr(y, scope)
        if r.chance(40):
            where += f" AND {self.neq_corr(y, scope)}"
        if r.chance(30):
            where += f" AND {self.cond([y], depth + 2)}"
        neg = "NOT " if r.chance(40) else ""
        return f"{neg}EXISTS (SELECT 1 FROM {r.pick(TABLES5)} {y} WHERE {where})"

    def truth_test(self):
        return self.r.pick(["IS TRUE", "IS NOT TRUE", "IS FALSE", "IS NOT FALSE", "IS UNKNOWN",
                            "IS NOT UNKNOWN"])

    def truth_sub(self, scope, depth):
        self.tags.add("truth")
        r = self.r
        if r.chance(20):
            return f"({self.cond(scope, depth + 1)}) {self.truth_test()}"
        y = self.new_sub()
        oc, oc2 = self.col(scope, "I"), self.col(scope, "I")
        c = r.below(5)
        if c == 0:
            base = f"{y}.{r.pick(INT_COLS)} {self.cmp_op()} {oc}"
        elif c == 1:
            base = f"({y}.{self.pick_col()} = {oc} OR {y}.{self.pick_col()} < {oc2})"
        elif c == 2:
            base = f"{y}.s {r.pick(['=', '<', '<>'])} {self.col(scope, 'T')}"
        elif c == 3:
            base = f"{oc} BETWEEN {y}.{self.pick_col()} AND {y}.{self.pick_col()}"
        else:
            base = f"({y}.{self.pick_col()} > {oc} AND {y}.{self.pick_col()} < {r.below(5)})"
        test = f"({base}) {self.truth_test()}"
        if r.chance(55):
            # beside an equality correlation: the sub-link may become a join
            # with the test left over it
            corr = f"{y}.{r.pick(['k', 'a', 'id'])} = {self.col(scope, 'I')}"
            where = f"{corr} AND {test}" if r.chance(50) else f"{test} AND {corr}"
        else:
            where = self.sub_where(y, scope, test, depth)
        return self.around(y, r.pick(TABLES5), scope, where, depth)

    def numeric_sub(self, scope, depth):
        self.tags.add("numeric_mix")
        r = self.r
        y = self.new_sub()
        t = T5 if r.chance(60) else r.pick(TABLES)
        od = self.col(scope, "R")
        neg = "NOT " if r.chance(40) else ""
        c = r.below(3)
        if c == 0:
            where = f"{y}.d {self.cmp_op()} {od}"
            if r.chance(40):
                where += f" AND {self.cond([y], depth + 2)}"
            return f"{neg}EXISTS (SELECT 1 FROM {t} {y} WHERE {where})"
        if c == 1:
            where = f" WHERE {self.cond([y], depth + 2)}" if r.chance(40) else ""
            return f"{od} {neg}IN (SELECT {y}.d FROM {t} {y}{where})"
        agg = r.pick([f"MAX({y}.d)", f"MIN({y}.d)", f"SUM({y}.d)"])
        return (f"{od} {self.cmp_op()} (SELECT {agg} FROM {t} {y} "
                f"WHERE {y}.{r.pick(['k', 'a', 'id'])} = {self.col(scope, 'I')})")

    def cast_aggs(self, scope):
        """An aggregate of CAST(int AS VARCHAR(5)) beside the same aggregate of
        the integer (or of the same cast twice)."""
        self.tags.add("cast_agg")
        r = self.r
        # b holds negatives and sums reach 10: there text and integer orders differ
        a = r.pick(scope)
        e = r.pick([f"{a}.b", f"{a}.b", self.col(scope, "I"), f"({a}.id + {a}.b)", f"({a}.a + {a}.k)",
                    f"({self.col(scope, 'I')} + {self.col(scope, 'I')})"])
        cast = f"CAST({e} AS VARCHAR(5))"
        f = r.pick(["MIN", "MAX"])
        c = r.below(4)
        if c == 0:
            return [f"{f}({cast})", f"{f}({e})"], "TI"
        if c == 1:
            return [f"MIN({cast})", f"MAX({cast})", f"{f}({e})"], "TTI"
        if c == 2:
            return [f"COUNT(DISTINCT {cast})", f"{f}({cast})", f"COUNT(DISTINCT {e})"], "ITI"
        return [f"{f}({e})", f"{f}({cast})"], "IT"

    def win_pair(self, scope):
        """Two windows differing only in NULLS FIRST / LAST or in direction."""
        self.tags.add("win_nulls")
        r = self.r
        part = f"PARTITION BY {self.col(scope, r.pick('IT'))} " if r.chance(40) else ""
        key = self.col(scope, r.pick("IIRT"))
        v1, v2 = r.pick([("", " NULLS FIRST"), ("", " NULLS LAST"), (" DESC", " DESC NULLS LAST"),
                         (" DESC", " DESC NULLS FIRST"), (" NULLS FIRST", " DESC NULLS FIRST"), ("", " DESC"),
                         (" NULLS LAST", " DESC NULLS LAST"), (" ASC NULLS FIRST", " DESC NULLS LAST"),
                         (" NULLS FIRST", " NULLS LAST"), (" DESC NULLS FIRST", " DESC NULLS LAST")])
        if r.chance(50):
            v1, v2 = v2, v1
        c = r.below(6)
        ids = "".join(f", {a}.id" for a in scope if f"{a}.id" != key)  # a key twice is an error here
        if c == 0:
            f, k, tail = "ROW_NUMBER()", "I", ids
        elif c == 1:
            f, k, tail = r.pick(["RANK()", "DENSE_RANK()"]), "I", ""
        elif c == 2:
            f, k, tail = "COUNT(*)", "I", ""
        elif c == 3:
            f, k, tail = f"SUM({self.col(scope, 'I')})", "I", ""
        elif c == 4:
            f, k, tail = f"MIN({self.col(scope, 'I')})", "I", ""
        else:
            f, k, tail = f"MAX({self.col(scope, 'R')})", "R", ""
        return [f"{f} OVER ({part}ORDER BY {key}{v}{tail})" for v in (v1, v2)], k + k

    def range_wins(self, scope, ints):
        """One or two windows with RANGE offset frames ordered by an integer
        column (ints: (expression, type) pairs, the first integer)."""
        self.tags.add("range")
        r = self.r
        key = ints[0][0]
        part = f"PARTITION BY {self.col(scope, r.pick('IT'))} " if r.chance(35) else ""
        out, types = [], ""
        for _ in range(r.below(2) + 1):
            n, m = r.below(4), r.below(3)
            frame = r.pick([f"{n} PRECEDING AND CURRENT ROW", f"{n} PRECEDING AND CURRENT ROW",
                            f"{n} PRECEDING AND CURRENT ROW", f"CURRENT ROW AND {n} FOLLOWING",
                            f"{n} PRECEDING AND {m} FOLLOWING", f"UNBOUNDED PRECEDING AND {n} PRECEDING"])
            arg, k = r.pick(ints[1:] or ints)
            f = r.pick([f"SUM({arg})", "COUNT(*)", f"COUNT({arg})", f"MIN({arg})", f"MAX({arg})"])
            if f == "COUNT(*)" or f.startswith("COUNT("):
                k = "I"
            desc = " DESC" if r.chance(30) else ""
            out.append(f"{f} OVER ({part}ORDER BY {key}{desc} RANGE BETWEEN {frame})")
            types += k
        return out, types

    # ---- the later query shapes

    def new_query(self):
        c = self.r.below(100)
        if c < 16:
            return self.q_sublinks()
        if c < 24:
            return self.q_kept_outer()
        if c < 34:
            return self.q_derived_alias()
        if c < 42:
            return self.q_col_alias()
        if c < 50:
            return self.q_win_nulls()
        if c < 58:
            return self.q_range()
        if c < 67:
            return self.q_connect_by()
        if c < 76:
            return self.q_like_join()
        if c < 84:
            return self.q_cast_agg()
        return self.q_with_exists()

    def finish(self, sql, items, types, pct=30):
        ordered = self.r.chance(pct)
        if ordered:
            sql += self.order_limit(items)
        return sql, types, ordered

    def q_sublinks(self):
        """A plain query whose WHERE holds a later condition shape."""
        r = self.r
        text, aliases = self.from_clause(3, TABLES5)
        items, types = self.select_items(aliases, r.below(3) + 1)
        conds = self.comma_links(text, aliases) + [self.new_cond(aliases, 0)]
        if r.chance(30):
            conds.append(self.cond(aliases))
        distinct = "DISTINCT " if r.chance(20) else ""
        sql = f"SELECT {distinct}{', '.join(items)} FROM {text} WHERE {' AND '.join(conds)}"
        return self.finish(sql, items, types)

    def q_kept_outer(self):
        """The outer side a derived table kept as a sub-query (DISTINCT, or
        LIMIT), under a later condition shape."""
        self.tags.add("kept_outer")
        r = self.r
        t = r.pick(TABLES5)
        where = f" WHERE {self.cond(['x2'])}" if r.chance(40) else ""
        if r.chance(50):
            inner = (f"SELECT DISTINCT x2.k AS id, x2.k, x2.a, x2.{r.pick(['b', 'k'])} % 3 AS b, "
                     f"{r.pick(['x2.d', 'NULL', 'ABS(x2.d)'])} AS d, x2.s FROM {t} x2{where}")
        else:
            inner = (f"SELECT x2.id, x2.k, x2.a, x2.b, x2.d, x2.s FROM {t} x2{where} "
                     f"ORDER BY x2.id{' DESC' if r.chance(30) else ''} LIMIT {r.below(6) + 1}")
        inner = inner.replace("NULL AS d", "CAST(NULL AS NUMERIC(6,2)) AS d")
        scope = ["x1"]
        items, types = self.select_items(scope, r.below(2) + 1)
        conds = [self.truth_sub(scope, 0) if r.chance(60) else self.new_cond(scope, 0)]
        if r.chance(25):
            conds.append(self.cond(scope))
        sql = f"SELECT {', '.join(items)} FROM ({inner}) x1 WHERE {' AND '.join(conds)}"
        return self.finish(sql, items, types)

    def derived_exprs(self, scope):
        """Expression columns for a derived table: (text, type)."""
        r = self.r
        c = r.below(8)
        x = scope[0]
        if c == 0:
            return f"ABS({self.col(scope, 'I')})", "I"
        if c == 1:
            return f"{self.col(scope, 'I')} % {r.below(3) + 2}", "I"
        if c == 2:
            return f"COALESCE({self.col(scope, 'I')}, {self.col(scope, 'I')})", "I"
        if c == 3:
            return f"{self.col(scope, 'I')} + {self.col(scope, 'I')}", "I"
        if c == 4:
            return self.scalar_sub(scope, "I", 1), "I"
        if c == 5:
            return self.scalar_sub(scope, "R", 1), "R"
        if c == 6:
            return f"CASE WHEN {x}.{self.pick_col()} > {r.below(4)} THEN {self.col(scope, 'I')} ELSE {r.below(3)} END", "I"
        return self.int_expr(scope, 1), "I"

    def q_derived_alias(self):
        """Aliased items over expression columns of a derived table, grouped
        with HAVING on a derived column, or filtered."""
        self.tags.add("derived_alias")
        r = self.r
        text, aliases = self.from_clause(2, TABLES5)
        cols = [self.derived_exprs(aliases) for _ in range(r.below(2) + 2)]
        names = ["c", "e", "f", "g"][:len(cols)]
        inner = f"SELECT {', '.join(f'{e} AS {n}' for (e, _), n in zip(cols, names))} FROM {text}" \
                f"{self.where(text, aliases, 40)}"
        ints = [n for (_, k), n in zip(cols, names) if k == "I"] or ["c"]
        g = r.pick(ints)
        if r.chance(60):
            outs = [(f"q.{g}", cols[names.index(g)][1], r.pick(["x", "y", "e" if g != "e" else "c"]))]
            aggs = []
            for n, (_, k) in zip(names, cols):
                if n != g and r.chance(70):
                    f = r.pick(["SUM", "MAX", "MIN", "COUNT"])
                    aggs.append((f"{f}(q.{n})", "I" if f == "COUNT" else k, f"z{len(aggs)}" if r.chance(50) else None))
            aggs.append(("COUNT(*)", "I", None if r.chance(50) else "n"))
            if r.chance(30):
                outs.append((f"q.{g} + 1", cols[names.index(g)][1], "w"))
            allx = outs + aggs
            sql = "SELECT " + ", ".join(e + (f" AS {a}" if a else "") for e, _, a in allx)
            sql += f" FROM ({inner}) q"
            if r.chance(30):
                o = r.pick(names)
                sql += f" WHERE q.{o} IS NOT NULL"
            sql += f" GROUP BY q.{g}"
            h = r.below(4)
            if h == 0:
                sql += f" HAVING q.{g} > {r.below(4) - 1}"
            elif h == 1:
                sql += f" HAVING COUNT(*) {self.cmp_op()} {r.below(3)}"
            elif h == 2:
                sql += f" HAVING q.{g} {self.cmp_op()} {r.below(4)} OR MAX(q.{r.pick(names)}) IS NULL"
            return self.finish(sql, [e for e, _, _ in allx], "".join(k for _, k, _ in allx))
        # plain: items renamed, one of them to another derived column's name,
        # and the WHERE naming derived columns unqualified
        outs = []
        for n, (_, k) in zip(names, cols):
            if r.chance(75) or not outs:
                outs.append((f"q.{n}", k))
        self.tags.add("col_alias")
        alias = {n: names[(i + 1) % len(names)] for i, n in enumerate(names)}
        sql = "SELECT " + ", ".join(f"{e} AS {alias[e[2:]]}" for e, _ in outs) + f" FROM ({inner}) q"
        w = r.pick(ints)
        sql += f" WHERE {w} {self.cmp_op()} {r.below(4) - 1}"
        if r.chance(50):
            sql += f" AND {r.pick(names)} IS NOT NULL"
        return self.finish(sql, [e for e, _ in outs], "".join(k for _, k in outs))

    def bare_cond(self, cols):
        """A condition naming columns unqualified."""
        r = self.r
        c = r.below(6)
        x = r.pick(cols)
        if c == 0:
            return f"{x} {self.cmp_op()} {r.below(6) - 2}"
        if c == 1:
            return f"{x} IS {'NOT ' if r.chance(50) else ''}NULL"
        if c == 2:
            return f"{x} IN ({r.below(4)}, {r.below(6) - 2})"
        if c == 3:
            return f"{x} {self.cmp_op()} {r.pick(cols)}"
        if c == 4:
            return f"({self.bare_cond(cols)} OR {self.bare_cond(cols)})"
        return f"{x} BETWEEN {r.below(3) - 1} AND {r.below(4) + 1}"

    def q_col_alias(self):
        """Select-list aliases equal to column names; the WHERE names the
        columns unqualified (the columns, not the aliases)."""
        self.tags.add("col_alias")
        r = self.r
        t = r.pick(TABLES5)
        cols = ["id", "k", "a", "b"]
        picks = [r.pick(cols) for _ in range(r.below(3) + 1)]
        items, types = [], ""
        for i, p in enumerate(picks):
            other = r.pick([c for c in cols if c != p])
            e = f"x1.{p}" if r.chance(70) else f"x1.{p} + {r.below(3) + 1}"
            items.append((e, other))
            types += "I"
        if r.chance(20):
            items.append(("x1.s", "d"))
            types += "T"
        conds = [self.bare_cond(cols)]
        if r.chance(40):
            conds.append(self.bare_cond(cols))
        if r.chance(20):
            conds.append(f"s {'<>' if r.chance(50) else '='} {lit(r.pick(STRINGS))}")
        where = " WHERE " + " AND ".join(conds)
        if r.chance(35):
            g = items[0]
            agg = r.pick([("COUNT(*)", "I"), (f"SUM(x1.{r.pick(cols)})", "I"), (f"MAX(x1.{r.pick(cols)})", "I")])
            alias = r.pick([c for c in cols if c != g[1]])
            sel = [(g[0], g[1]), (agg[0], alias)]
            sql = f"SELECT {', '.join(f'{e} AS {a}' for e, a in sel)} FROM {t} x1{where} GROUP BY {g[0]}"
            return self.finish(sql, [e for e, _ in sel], "I" + agg[1])
        distinct = "DISTINCT " if r.chance(20) else ""
        sql = f"SELECT {distinct}{', '.join(f'{e} AS {a}' for e, a in items)} FROM {t} x1{where}"
        return self.finish(sql, [e for e, _ in items], types)

    def q_win_nulls(self):
        r = self.r
        text, aliases = self.from_clause(2, TABLES5)
        items, types = self.select_items(aliases, r.below(2) + 1)
        for _ in range(r.below(2) + 1):
            w, k = self.win_pair(aliases)
            items += w
            types += k
        sql = f"SELECT {', '.join(items)} FROM {text}{self.where(text, aliases, 40)}"
        return self.finish(sql, items, types)

    def q_range(self):
        """RANGE offset frames over integer columns of a derived table."""
        r = self.r
        text, aliases = self.from_clause(2, TABLES5)
        key = self.derived_exprs(aliases)
        if key[1] != "I" or r.chance(60):
            key = (self.col(aliases, "I"), "I")  # the RANGE key is an integer
        cols = [key]
        cols += [self.derived_exprs(aliases) if r.chance(40) else (self.col(aliases, "I"), "I")
                 for _ in range(r.below(2) + 1)]
        cols.append((self.col(aliases, "R"), "R"))
        names = [f"c{i}" for i in range(len(cols))]
        inner = (f"SELECT {', '.join(f'{e} AS {n}' for (e, _), n in zip(cols, names))}, {self.col(aliases, 'T')} AS t "
                 f"FROM {text}{self.where(text, aliases, 40)}")
        ints = [(f"q.{n}", k) for n, (_, k) in zip(names, cols)]
        items = [f"q.{n}" for n in names[: r.below(len(names)) + 1]]
        types = "".join(k for _, k in ints[: len(items)])
        w, k = self.range_wins_q(ints)
        items += w
        types += k
        sql = f"SELECT {', '.join(items)} FROM ({inner}) q"
        if r.chance(35):
            sql += f" WHERE q.c1 {self.cmp_op()} {r.below(4) - 1}"
        return self.finish(sql, items, types)

    def range_wins_q(self, ints):
        """range_wins over the derived table q (columns c0 .., t)."""
        self.tags.add("range")
        r = self.r
        out, types = [], ""
        key = ints[0][0]
        part = f"PARTITION BY q.{r.pick(['t', 'c1'])} " if r.chance(35) else ""
        for _ in range(r.below(2) + 1):
            n, m = r.below(4), r.below(3)
            frame = r.pick([f"{n} PRECEDING AND CURRENT ROW", f"{n} PRECEDING AND CURRENT ROW",
                            f"{n} PRECEDING AND CURRENT ROW", f"CURRENT ROW AND {n} FOLLOWING",
                            f"{n} PRECEDING AND {m} FOLLOWING", f"UNBOUNDED PRECEDING AND {n} PRECEDING"])
            arg, k = r.pick(ints[1:])
            f = r.pick(["SUM", "COUNT", "MIN", "MAX", "COUNT(*)"])
            if f == "COUNT(*)":
                e, k = "COUNT(*)", "I"
            else:
                e = f"{f}({arg})"
                k = "I" if f == "COUNT" else k
            desc = " DESC" if r.chance(30) else ""
            out.append(f"{e} OVER ({part}ORDER BY {key}{desc} RANGE BETWEEN {frame})")
            types += k
        return out, types

    def q_connect_by(self):
        """A hierarchical query over a filtered derived table (the parent p
        below id, so no cycles); returns the PostgreSQL twin as a recursive
        WITH computing the same rows."""
        self.tags.add("connect_by")
        r = self.r
        t = r.pick(TABLES5)
        pc = r.pick(["k", "a", "b"])
        pexpr = r.pick([f"CASE WHEN x1.{pc} < x1.id THEN x1.{pc} END", f"CASE WHEN x1.{pc} < x1.id THEN x1.{pc} END",
                        "x1.id - x1.k", "x1.id - 1"])
        # The filter of the derived table cuts rows out of the hierarchy: it
        # must act before the walk.
        if r.chance(50):
            c1, c2 = r.pick(INT_COLS), r.pick(["k", "a", "b"])
            filt = r.pick([f"x1.{c1} {self.cmp_op()} x1.{c2}", f"x1.{c2} IS {r.pick(['', 'NOT '])}NULL",
                           f"x1.id <> {r.below(5) + 1}", f"x1.s {self.cmp_op()} {lit(r.pick(STRINGS))}"])
        else:
            filt = self.cond(["x1"])
        filt = f" WHERE {filt}"
        derived = f"(SELECT x1.id AS id, {pexpr} AS p, x1.a AS a, x1.s AS s FROM {t} x1{filt})"
        sc = r.below(5)
        start = [("q.p IS NULL", "q.p IS NULL"), (f"q.id <= {r.below(4) + 1}",) * 2, (f"q.a > {r.below(4)}",) * 2,
                 ("q.s IS NOT NULL",) * 2, None][sc]
        edge_op = r.pick(["<", ">=", "<>"]) if r.chance(25) else None
        wc = r.below(5)
        lv = r.below(3) + 1
        hw = [None, (f"LEVEL <= {lv}", f"w.lvl <= {lv}"), (f"q.a > {r.below(4)}", None),
              ("q.s IS NOT NULL", "w.s IS NOT NULL"), (f"LEVEL > 1 AND q.id > {r.below(4)}", None)][wc]
        if hw and hw[1] is None:
            hw = (hw[0], hw[0].replace("LEVEL", "w.lvl").replace("q.", "w."))
        leaf_edge = f" AND w.a {edge_op} c.a" if edge_op else ""
        choices = [("q.id", "w.id", "I"), ("LEVEL", "w.lvl", "I"), ("q.a", "w.a", "I"), ("q.s", "w.s", "T"),
                   ("CONNECT_BY_ROOT(q.id)", "w.root", "I"), ("PRIOR q.a", "w.pa", "I"),
                   ("CONNECT_BY_ISLEAF", f"CASE WHEN EXISTS (SELECT 1 FROM {derived} c WHERE c.p = w.id"
                                         f"{leaf_edge}) THEN 0 ELSE 1 END", "I")]
        picks = [choices[0]] if r.chance(70) else []
        for _ in range(r.below(3) + 1):
            p = r.pick(choices)
            if p not in picks:
                picks.append(p)
        if not picks:
            picks = [choices[1]]
        edge = f" AND PRIOR q.a {edge_op} q.a" if edge_op else ""
        sql = f"SELECT {', '.join(p[0] for p in picks)} FROM {derived} q"
        if hw:
            sql += f" WHERE {hw[0]}"
        if start:
            sql += f" START WITH {start[0]}"
        sql += f" CONNECT BY PRIOR q.id = q.p{edge}"
        pg = (f"WITH RECURSIVE w(id, p, a, s, lvl, root, pa) AS (SELECT q.id, q.p, q.a, q.s, 1, q.id, "
              f"CAST(NULL AS INTEGER) FROM {derived} q" + (f" WHERE {start[1]}" if start else "") +
              f" UNION ALL SELECT q.id, q.p, q.a, q.s, w.lvl + 1, w.root, w.a FROM {derived} q JOIN w ON "
              f"q.p = w.id" + (f" AND w.a {edge_op} q.a" if edge_op else "") + ") "
              f"SELECT {', '.join(p[1] for p in picks)} FROM w" + (f" WHERE {hw[1]}" if hw else ""))
        return sql, "".join(p[2] for p in picks), False, pg

    def q_like_join(self):
        """rq_t5 joined on s with a LIKE (mostly with ESCAPE) on the join column."""
        self.tags.add("like")
        r = self.r
        kind = r.pick(["JOIN", "JOIN", "LEFT JOIN", "RIGHT JOIN", ","])
        t2 = T5 if r.chance(60) else r.pick(TABLES)
        neg = "NOT " if r.chance(20) else ""
        like = f"{r.pick(['x1', 'x2'])}.s {neg}LIKE {self.like_pat()}"
        if kind == ",":
            text = f"{T5} x1, {t2} x2"
            conds = ["x2.s = x1.s", like]
        elif r.chance(50):
            text = f"{T5} x1 {kind} {t2} x2 ON x2.s = x1.s AND {like}"
            conds = []
        else:
            text = f"{T5} x1 {kind} {t2} x2 ON x2.s = x1.s"
            conds = [like]
        aliases = ["x1", "x2"]
        if r.chance(25):
            text += f" LEFT JOIN {r.pick(TABLES5)} x3 ON x3.s = x2.s"
            aliases.append("x3")
        if r.chance(30):
            conds.append(self.cond(aliases))
        items, types = self.select_items(aliases, r.below(3) + 1)
        if r.chance(40):
            items.append(f"{r.pick(aliases)}.s")
            types += "T"
        sql = f"SELECT {', '.join(items)} FROM {text}" + (f" WHERE {' AND '.join(conds)}" if conds else "")
        return self.finish(sql, items, types)

    def q_cast_agg(self):
        r = self.r
        text, aliases = self.from_clause(2, TABLES5)
        groups, gtypes = [], ""
        if r.chance(50):
            groups, gtypes = [self.col(aliases, r.pick("IT"))], ""
            gtypes = "T" if groups[0].endswith(".s") else "I"
        aggs, atypes = self.cast_aggs(aliases)
        if r.chance(40):
            e, k = self.aggregate(aliases)
            aggs.append(e)
            atypes += k
        sql = f"SELECT {', '.join(groups + aggs)} FROM {text}{self.where(text, aliases, 40)}"
        if groups:
            sql += f" GROUP BY {groups[0]}"
        return self.finish(sql, groups + aggs, gtypes + atypes)

    def q_with_exists(self):
        """WITH items read in the outer query and in a correlated EXISTS."""
        self.tags.add("with_exists")
        r = self.r
        t = r.pick(TABLES5)
        where = f" WHERE {self.cond(['x1'])}" if r.chance(50) else ""
        w1 = f"w1 AS (SELECT x1.id, x1.k, x1.a, x1.b, x1.d, x1.s FROM {t} x1{where})"
        withs = [w1]
        if r.chance(30):
            withs.append(f"w2 AS (SELECT w1.id, w1.k, w1.a, w1.b, w1.d, w1.s FROM w1 WHERE w1.a IS NOT NULL)")
        inner_t = r.pick(["w1", "w1", r.pick(TABLES5)] + (["w2"] if len(withs) > 1 else []))
        y = self.new_sub()
        corr = r.pick([f"{y}.id > w1.id", f"{y}.id < w1.id", f"{y}.id <> w1.id", f"{y}.k > w1.k"])
        wh = corr
        if r.chance(50):
            wh += f" AND {r.pick([f'{y}.k = w1.k', f'{y}.a = w1.a', f'{y}.b < w1.b', self.cond([y], 2)])}"
        neg = "NOT " if r.chance(35) else ""
        conds = [f"{neg}EXISTS (SELECT 1 FROM {inner_t} {y} WHERE {wh})"]
        if r.chance(25):
            conds.append(self.cond(["w1"]))
        items, types = self.select_items(["w1"], r.below(2) + 1)
        sql = f"WITH {', '.join(withs)} SELECT {', '.join(items)} FROM w1 WHERE {' AND '.join(conds)}"
        return self.finish(sql, items, types)


    # ---- exists_keyed (drawn from r3) ----------------------------------------

    def inner_only(self, y):
        r = self.r
        return r.pick([f"{y}.a < {y}.b", f"{y}.k <> {y}.a", f"{y}.d > 0", f"{y}.s IS NOT NULL",
                       f"{y}.b >= {r.below(5) - 2}", self.cond([y], 2)])

    def keyed_exists(self, scope, t):
        """[NOT] EXISTS over t correlated by equalities, with conditions on
        the inner table alone and a correlated non-equality."""
        r = self.r
        y = self.new_sub()
        parts = [f"{y}.{r.pick(['k', 'a', 'id', 'b'])} = {self.col(scope, 'I')}"]
        if r.chance(30):
            parts.append(r.pick([f"{y}.s = {self.col(scope, 'T')}", f"{y}.d = {self.col(scope, 'R')}",
                                 f"{y}.{r.pick(['k', 'a', 'b'])} = {self.col(scope, 'I')}"]))
        if r.chance(60):
            parts.append(self.inner_only(y))
        if r.chance(50):
            parts.append(f"{y}.{r.pick(INT_COLS)} {r.pick(['<>', '<>', '<', '>'])} {self.col(scope, 'I')}")
        if r.chance(15):
            parts.append(f"{y}.s <> {self.col(scope, 'T')}")
        if r.chance(30):
            parts.reverse()
        neg = "NOT " if r.chance(45) else ""
        return f"{neg}EXISTS (SELECT {r.pick(['1', '*'])} FROM {t} {y} WHERE {' AND '.join(parts)})"

    def keyed_pair(self, scope, t):
        """EXISTS and NOT EXISTS over t on the same key, both with <>, the
        second with a condition on the inner table too."""
        r = self.r
        y1, y2 = self.new_sub(), self.new_sub()
        kc, nc = r.pick(["k", "a", "id"]), r.pick(["k", "a", "b", "id"])
        ok, on = self.col(scope, "I"), self.col(scope, "I")
        return [f"EXISTS (SELECT * FROM {t} {y1} WHERE {y1}.{kc} = {ok} AND {y1}.{nc} <> {on})",
                f"NOT EXISTS (SELECT * FROM {t} {y2} WHERE {y2}.{kc} = {ok} AND {y2}.{nc} <> {on} "
                f"AND {self.inner_only(y2)})"]

    def keyed_conds(self, scope):
        r = self.r
        conds = []
        if r.chance(30):
            conds += self.keyed_pair(scope, r.pick([T6, T6, r.pick(TABLES5)]))
        for _ in range(1 + (r.below(2) if not conds else 0)):
            conds.append(self.keyed_exists(scope, r.pick([T6, T6, T6, r.pick(TABLES5)])))
        if r.chance(25):
            z = self.new_sub()
            conds.append(f"{self.col(scope, 'R')} {r.pick(['>', '<'])} "
                         f"(SELECT AVG({z}.d) FROM {r.pick(TABLES5)} {z} WHERE {z}.d > 0)")
        if r.chance(20):
            conds.append(self.cond(scope))
        return conds

    def q_exists_keyed(self):
        self.tags.add("exists_keyed")
        r = self.r
        if r.chance(30):
            # Inside a derived table, grouped over it or not.
            t = r.pick(TABLES5 + [T6])
            inner = (f"SELECT x1.id, x1.k, x1.a, x1.b, x1.d, x1.s FROM {t} x1 "
                     f"WHERE {' AND '.join(self.keyed_conds(['x1']))}")
            if r.chance(50):
                g = r.pick(["k", "a", "b"])
                sql = (f"SELECT q.{g}, COUNT(*), SUM(q.d) FROM ({inner}) q GROUP BY q.{g}")
                return self.finish(sql, [f"q.{g}", "COUNT(*)", "SUM(q.d)"], "IIR")
            items, types = self.select_items(["q"], r.below(2) + 1)
            return self.finish(f"SELECT {', '.join(items)} FROM ({inner}) q", items, types)
        text, aliases = self.from_clause(2, TABLES5 + [T6])
        conds = self.comma_links(text, aliases) + self.keyed_conds(aliases)
        items, types = self.select_items(aliases, r.below(3) + 1)
        sql = f"SELECT {', '.join(items)} FROM {text} WHERE {' AND '.join(conds)}"
        return self.finish(sql, items, types)

    # ---- ORs of conjunctions over several tables (drawn from r4) ---------------

    def one_table_cond(self, a):
        """A condition on alias a alone, mostly of the simple kinds."""
        r = self.r
        c = r.below(100)
        col = r.pick(INT_COLS)
        if c < 30:
            return f"{a}.{col} {self.cmp_op()} {self.int_lit()}"
        if c < 45:
            lo = r.below(6) - 2
            return f"{a}.{col} BETWEEN {lo} AND {lo + r.below(5)}"
        if c < 60:
            items = ", ".join(str(r.below(9) - 2) for _ in range(r.below(3) + 1))
            return f"{a}.{col} IN ({items})"
        if c < 68:
            return f"{a}.{r.pick(['k', 'a', 'b', 'd', 's'])} IS {'NOT ' if r.chance(40) else ''}NULL"
        if c < 78:
            return f"{a}.s {r.pick(['=', '<>', '<'])} {lit(r.pick(STRINGS))}"
        if c < 86:
            return f"{a}.d {self.cmp_op()} {lit((r.below(1000) - 300) / 100)}"
        return self.cond([a], 2)

    def or_of_conjunctions(self, aliases, key):
        """(A1 AND B1 ...) OR (A2 AND B2 ...) ...: each branch holds key
        (when given) and conditions of each alias alone, but now and then
        a branch lacks an alias's conditions or holds one over two aliases."""
        r = self.r
        branches = []
        for _ in range(2 + r.below(2)):
            conj = [key] if key else []
            for a in aliases:
                if r.chance(85):
                    conj += [self.one_table_cond(a) for _ in range(1 + r.below(2))]
            if r.chance(20):
                x, y = r.pick(aliases), r.pick(aliases)
                conj.append(f"{x}.{r.pick(['k', 'a', 'b'])} {self.cmp_op()} {y}.{r.pick(['k', 'a', 'b'])}")
            if not conj:
                conj.append(self.one_table_cond(r.pick(aliases)))
            r_order = list(range(len(conj)))
            for i in range(len(r_order) - 1, 0, -1):
                j = r.below(i + 1)
                r_order[i], r_order[j] = r_order[j], r_order[i]
            branches.append("(" + " AND ".join(conj[i] for i in r_order) + ")")
        return "(" + " OR ".join(branches) + ")"

    def q_or_factor(self):
        """An OR of conjunctions over two or three tables in the WHERE of a
        comma join or in the ON of a (left) join, often with the join key
        in every branch."""
        self.tags.add("or_factor")
        r = self.r
        kind = r.pick([",", ",", "JOIN", "LEFT JOIN"])
        n = 3 if kind == "," and r.chance(35) else 2
        ts = [r.pick(TABLES5 if r.chance(20) else TABLES) for _ in range(n)]
        aliases = [f"x{i + 1}" for i in range(n)]
        keys = [f"x{i + 1}.{r.pick(['k', 'a', 'id'])} = x{i}.{r.pick(['k', 'a', 'id'])}" for i in range(1, n)]
        in_every = r.chance(65)
        orx = self.or_of_conjunctions(aliases, keys[0] if in_every else None)
        key_apart = [] if in_every or r.chance(30) else [keys[0]]
        conds = keys[1:]
        if kind == ",":
            text = ", ".join(f"{t} {a}" for t, a in zip(ts, aliases))
            conds += key_apart + [orx]
        else:
            text = f"{ts[0]} x1 {kind} {ts[1]} x2 ON {' AND '.join(key_apart + [orx])}"
        if r.chance(25):
            conds.append(self.one_table_cond(r.pick(aliases)))
        items, types = self.select_items(aliases, r.below(3) + 1)
        sql = f"SELECT {', '.join(items)} FROM {text}" + (f" WHERE {' AND '.join(conds)}" if conds else "")
        return self.finish(sql, items, types)


    # ---- the typed shapes: PL functions, JSON, arrays, geometry (r5) -----------

    def twin(self, sql, pg):
        """sql, with PostgreSQL's form of it (pg) noted for Query.pg."""
        if sql != pg:
            self.pg_twins.append((sql, pg))
        return sql

    def pg_text(self, sql):
        """sql with every noted form replaced by PostgreSQL's; the forms of
        this dialect hold '$' (a JSON path) and PostgreSQL's never do, so
        no replacement meets the text of another."""
        for a, b in sorted(set(self.pg_twins), key=lambda p: -len(p[0])):
            sql = sql.replace(a, b)
        return sql

    def icol(self, a):
        """An integer column of alias a (the typed tables have id and k)."""
        return f"{a}.{self.r.pick(['id', 'k'] if a in self.typed else INT_COLS)}"

    def pl_arg(self, scope, kind):
        """An argument of a PL function: of the parameter's type in both
        engines (PostgreSQL has no implicit cast from BIGINT to INTEGER, so
        no aggregate, sub-query or product of columns)."""
        r = self.r
        if kind == "T":
            a = r.pick([x for x in scope if x not in self.typed] or [None])
            if a is None:
                return lit(r.pick(STRINGS))
            return r.pick([f"{a}.s", f"{a}.s", f"COALESCE({a}.s, {lit(r.pick(STRINGS))})"])
        if kind == "R":
            a = r.pick([x for x in scope if x not in self.typed] or [None])
            if a is None:
                return f"{r.below(500) / 100 - 2:.2f}"
            return r.pick([f"{a}.d", f"{a}.d", f"({a}.d + {r.below(300) / 100:.2f})", f"COALESCE({a}.d, 1.25)"])
        c = self.icol(r.pick(scope))
        return r.pick([c, c, f"({c} + {r.below(5) - 2})", f"COALESCE({c}, {r.below(5)})", f"ABS({c})",
                       f"({c} % 3)", f"({c} * {r.below(3) + 1})"])

    def pl_call(self, scope, kind):
        """A call of one of the PL functions (PL_SIGS) returning kind."""
        self.tags.add("pl")
        with self.on_stream(self.r5):
            r = self.r
            name, args, _ = r.pick([s for s in PL_SIGS if s[2] == kind])
            return f"{name}({', '.join(self.pl_arg(scope, k) for k in args)})"

    def pl_here(self, depth):
        """Whether an expression at this depth becomes a PL call (only in
        the queries whose seed drew pl_on)."""
        return self.pl_on and depth < 2 and self.r5.chance(12)

    # JSON: every lookup as this dialect writes it and as PostgreSQL does.
    J_MEMBERS = ["a", "s", "l", "o", "bb", "n"]
    J_TEXT_MEMBERS = ["a", "s", "l", "o", "bb"]  # no JSON null: ->> agrees
    J_CANDS = ['{"a": 1}', '{"l": [2]}', '{"o": {"y": "c"}}', '{"s": "ab"}', '{"bb": true}', '{"l": [3, 1]}',
               '{"o": {"x": []}}', '{}', '[1]']

    def j_lookup(self, a, text):
        """A JSON lookup of alias a: (this dialect, PostgreSQL)."""
        r = self.r
        op = "->>" if text else "->"
        c = r.below(5)
        if c < 2:
            m = r.pick(self.J_TEXT_MEMBERS if text else self.J_MEMBERS)
            return f"{a}.j {op} '$.{m}'", f"{a}.j {op} '{m}'"
        pop = "#>>" if text else "#>"
        if c == 2:
            return f"{a}.j {op} '$.o.y'", f"{a}.j {pop} '{{o,y}}'"
        arr, i = r.pick([("l", r.below(4)), ("o.x", r.below(3))]), None
        arr, i = arr
        legs = arr.replace(".", ",")
        if c == 3 or text:
            return f"{a}.j {op} '$.{arr}[{i}]'", f"{a}.j {pop} '{{{legs},{i}}}'"
        return f"JSON_EXTRACT({a}.j, '$.{arr}[{i}]')", f"{a}.j #> '{{{legs},{i}}}'"

    def j_item(self, a):
        r = self.r
        c = r.below(10)
        if c < 3:
            return self.twin(*self.j_lookup(a, False)), "T"
        if c < 5:
            return self.twin(*self.j_lookup(a, True)), "T"
        if c < 7:
            m = r.pick(["$.a", "$.l[0]", "$.l[2]", "$.o.x[1]"])
            pg = {"$.a": "->> 'a'", "$.l[0]": "#>> '{l,0}'", "$.l[2]": "#>> '{l,2}'", "$.o.x[1]": "#>> '{o,x,1}'"}[m]
            return f"CAST({self.twin(f'{a}.j ->> {lit(m)}', f'{a}.j {pg}')} AS INTEGER)", "I"
        if c == 7:
            cand = r.pick(self.J_CANDS)
            return self.twin(f"JSON_CONTAINS({a}.j, '{cand}')",
                             f"CASE WHEN {a}.j @> '{cand}' THEN 1 WHEN NOT ({a}.j @> '{cand}') THEN 0 END"), "I"
        if c == 8:
            return self.twin(f"JSON_LENGTH({a}.j, '$.l')", f"jsonb_array_length({a}.j -> 'l')"), "I"
        return f"{a}.j", "T"

    def j_cond(self, a, scope):
        r = self.r
        c = r.below(8)
        if c < 2:
            e = self.twin(*r.pick([(f"{a}.j ->> '$.s'", f"{a}.j ->> 's'"), (f"{a}.j ->> '$.o.y'", f"{a}.j #>> '{{o,y}}'")]))
            return f"{e} {self.cmp_op()} {lit(r.pick(STRINGS))}"
        if c < 4:
            m, pg = r.pick([("$.a", "->> 'a'"), ("$.l[0]", "#>> '{l,0}'"), ("$.l[1]", "#>> '{l,1}'")])
            e = f"CAST({self.twin(f'{a}.j ->> {lit(m)}', f'{a}.j {pg}')} AS INTEGER)"
            other = self.icol(r.pick(scope)) if r.chance(40) else str(r.below(5))
            return f"{e} {self.cmp_op()} {other}"
        if c == 4:
            return f"{self.twin(*self.j_lookup(a, False))} IS {'NOT ' if r.chance(50) else ''}NULL"
        if c == 5:
            cand = r.pick(self.J_CANDS)
            return self.twin(f"JSON_CONTAINS({a}.j, '{cand}') = 1", f"{a}.j @> '{cand}'")
        if c == 6:
            n = r.below(5)
            return self.twin(f"JSON_CONTAINS({a}.j -> '$.l', '{n}') = 1", f"{a}.j -> 'l' @> '{n}'")
        v = r.pick(["true", "false"])
        return self.twin(f"{a}.j ->> '$.bb' = '{v}'", f"{a}.j ->> 'bb' = '{v}'")

    # Arrays: subscripts are written on the bare column name (this dialect's
    # grammar takes them after a plain name only), so only where one rq_ta
    # is in scope (self.sub_ok).
    def int_list(self, n):
        return ", ".join(str(self.r.below(7) - 1) for _ in range(n))

    def a_item(self, a, scope):
        r = self.r
        c = r.below(12)
        if c < 2 and self.sub_ok:
            return r.pick([f"ia[{r.below(5)}]", f"ia[{a}.k]", f"ia[{a}.id]"]), "I"
        if c == 2 and self.sub_ok:
            return f"sa[{r.below(3) + 1}]", "T"
        if c < 4:
            return r.pick([f"{a}.ia", f"{a}.sa"]), "T"
        if c < 5:
            return f"ARRAY[{self.icol(r.pick(scope))}, {self.icol(r.pick(scope))}]", "T"
        if c < 7:
            return r.pick([f"CARDINALITY({a}.ia)", f"ARRAY_LENGTH({a}.ia, 1)", f"CARDINALITY({a}.sa)",
                           f"ARRAY_UPPER({a}.ia, 1)"]), "I"
        if c < 9:
            # a NULL item appended to a NULL array gives {} here, {NULL} there
            return r.pick([f"ARRAY_APPEND({a}.ia, COALESCE({self.icol(r.pick(scope))}, 0))",
                           f"ARRAY_REMOVE({a}.ia, {r.below(5)})",
                           f"ARRAY_PREPEND({r.below(5)}, {a}.ia)", f"ARRAY_REPLACE({a}.ia, {r.below(5)}, 9)",
                           f"ARRAY_REMOVE({a}.sa, {lit(r.pick(STRINGS))})"]), "T"
        cond = self.a_cond(a, scope)
        return f"CASE WHEN {cond} THEN 1 WHEN NOT ({cond}) THEN 0 END", "I"

    def a_cond(self, a, scope):
        r = self.r
        c = r.below(10)
        if c < 2:
            return f"{a}.ia {r.pick(['@>', '<@', '&&'])} ARRAY[{self.int_list(r.below(3) + 1)}]"
        if c == 2:
            return f"{a}.ia {r.pick(['@>', '&&'])} '{{{self.int_list(r.below(2) + 1).replace(' ', '')}}}'"
        if c == 3:
            return f"{a}.ia @> ARRAY[{self.icol(r.pick(scope))}]"
        if c == 4:
            return f"{a}.sa {r.pick(['@>', '&&', '<@'])} '{{{','.join(r.pick(STRINGS) for _ in range(r.below(3) + 1))}}}'"
        if c == 5 and self.sub_ok:
            return f"ia[{r.below(4)}] {self.cmp_op()} {self.icol(r.pick(scope)) if r.chance(50) else r.below(5)}"
        if c == 6:
            return f"CARDINALITY({a}.ia) {self.cmp_op()} {r.below(4)}"
        others = [x for x in scope if self.typed.get(x) == "A" and x != a]
        if c == 7 and others:
            return f"{a}.ia {r.pick(['&&', '@>', '<@'])} {r.pick(others)}.ia"
        if c == 8 and self.sub_ok:
            return f"sa[1] {r.pick(['=', '<>', '<'])} {lit(r.pick(STRINGS))}"
        return f"{a}.ia && ARRAY[{self.icol(r.pick(scope))}, {r.below(5)}]"

    # Geometry: no geometric value is ordered, grouped or made DISTINCT
    # (the orders differ; PostgreSQL has no equality for points).
    def g_point(self, a, scope):
        r = self.r
        others = [x for x in scope if self.typed.get(x) == "G" and x != a]
        if others and r.chance(60):
            return f"{r.pick(others)}.p"
        return f"CAST('({r.below(5) - 1},{r.below(5) - 1})' AS POINT)"

    def g_box(self, a, scope):
        r = self.r
        others = [x for x in scope if self.typed.get(x) == "G" and x != a]
        if others and r.chance(60):
            return f"{r.pick(others)}.b"
        x, y = r.below(4) - 1, r.below(4) - 1
        return f"CAST('({x + r.below(3) + 1},{y + r.below(3) + 1}),({x},{y})' AS BOX)"

    def g_item(self, a, scope):
        r = self.r
        c = r.below(12)
        if c < 3:
            return r.pick([f"{a}.p <-> {self.g_point(a, scope)}", f"{a}.p <-> {a}.c", f"{a}.b <-> {self.g_box(a, scope)}",
                           f"{self.g_point(a, scope)} <-> {a}.b"]), "R"
        if c < 5:
            return r.pick([f"AREA({a}.b)", f"AREA({a}.c)", f"DIAMETER({a}.c)", f"RADIUS({a}.c)", f"WIDTH({a}.b)",
                           f"HEIGHT({a}.b)"]), "R"
        if c < 7:
            return r.pick([f"{a}.p", f"{a}.b", f"{a}.c", f"CENTER({a}.b)", f"CENTER({a}.c)"]), "T"
        if c < 9:
            return r.pick([f"POINT({self.icol(a)}, {self.icol(r.pick(scope))})", f"{a}.p + {self.g_point(a, scope)}",
                           f"{a}.p - CAST('(1,1)' AS POINT)", f"BOX({a}.p, {self.g_point(a, scope)})",
                           f"{a}.b + {self.g_point(a, scope)}"]), "T"
        cond = self.g_cond(a, scope)
        return f"CASE WHEN {cond} THEN 1 WHEN NOT ({cond}) THEN 0 END", "I"

    def g_cond(self, a, scope):
        r = self.r
        c = r.below(11)
        if c == 0:
            return f"{a}.p <@ {self.g_box(a, scope)}"
        if c == 1:
            return f"{a}.c @> {self.g_point(a, scope)}"
        if c == 2:
            return f"{a}.b && {self.g_box(a, scope)}"
        if c == 3:
            return f"{a}.p <-> {self.g_point(a, scope)} {r.pick(['<', '<=', '>'])} {r.below(4) + 1}"
        if c == 4:
            return f"{self.g_point(a, scope)} <@ {a}.c"
        if c == 5:
            return f"{a}.b @> {r.pick([self.g_point(a, scope), a + '.p'])}"
        if c == 6:
            return f"{a}.p {r.pick(['~=', '<<', '>>', '<<|', '|>>'])} {self.g_point(a, scope)}"
        if c == 7:
            return f"{a}.b {r.pick(['<<', '>>', '&<', '&>', '<@', '~='])} {self.g_box(a, scope)}"
        if c == 8:
            others = [x for x in scope if self.typed.get(x) == "G" and x != a]
            o = r.pick(others) if others else a
            return f"{a}.c {r.pick(['&&', '<@', '@>'])} {o}.c"
        if c == 9:
            return f"AREA({a}.b) {self.cmp_op()} {r.below(5)}"
        return f"{a}.p <@ {a}.b"

    def t_item(self, a, scope):
        kind = self.typed.get(a)
        if kind == "J":
            return self.j_item(a)
        if kind == "A":
            return self.a_item(a, scope)
        if kind == "G":
            return self.g_item(a, scope)
        k = self.r.pick("IIRT")
        if self.r.chance(50):
            return self.pl_call(scope, k), k
        return self.expr([a], k), k

    def t_cond(self, a, scope):
        kind = self.typed.get(a)
        if kind == "J":
            return self.j_cond(a, scope)
        if kind == "A":
            return self.a_cond(a, scope)
        if kind == "G":
            return self.g_cond(a, scope)
        r = self.r
        if r.chance(60):
            k = r.pick("IIT")
            right = lit(r.pick(STRINGS)) if k == "T" else str(r.below(8) - 1)
            return f"{self.pl_call(scope, k)} {self.cmp_op()} {right}"
        return self.cond([a])

    def typed_sublink(self, scope):
        """EXISTS, IN or a scalar COUNT over a typed table, correlated by a
        typed condition that reads columns of scope (the outer query)."""
        r = self.r
        t = r.pick([TJ, TA, TG])
        kind = {TJ: "J", TA: "A", TG: "G"}[t]
        y = self.new_sub()
        saved = dict(self.typed), self.sub_ok
        self.typed[y] = kind
        self.sub_ok = False  # a bare ia would name the inner table's column
        self.tags.add("typed_sub")
        self.tags.add({"J": "json", "A": "array", "G": "geometry"}[kind])
        try:
            o = self.icol(r.pick(scope))
            if kind == "A":
                corr = r.pick([f"{y}.ia {r.pick(['@>', '&&'])} ARRAY[{o}]", f"{y}.ia && ARRAY[{o}, {r.below(5)}]",
                               f"CARDINALITY({y}.ia) {self.cmp_op()} {o}"])
            elif kind == "J":
                m, pg = r.pick([("$.a", "->> 'a'"), ("$.l[0]", "#>> '{l,0}'"), ("$.l[1]", "#>> '{l,1}'")])
                e = f"CAST({self.twin(f'{y}.j ->> {lit(m)}', f'{y}.j {pg}')} AS INTEGER)"
                corr = f"{e} {self.cmp_op()} {o}"
            else:
                corr = self.g_cond(y, [y] + scope)
                if not any(f"{a}." in corr for a in scope):
                    corr += f" AND {y}.k {self.cmp_op()} {o}"
            where = corr
            if r.chance(40):
                where += f" AND {self.t_cond(y, [y])}"
            neg = "NOT " if r.chance(35) else ""
            c = r.below(3)
            if c == 0:
                return f"{neg}EXISTS (SELECT 1 FROM {t} {y} WHERE {where})"
            if c == 1:
                return f"{self.icol(r.pick(scope))} {neg}IN (SELECT {y}.{r.pick(['id', 'k'])} FROM {t} {y} WHERE {where})"
            return f"{self.icol(r.pick(scope))} {self.cmp_op()} (SELECT COUNT(*) FROM {t} {y} WHERE {where})"
        finally:
            self.typed, self.sub_ok = saved

    def typed_derived(self):
        """A typed query's items computed in a derived table, filtered and
        projected outside."""
        self.tags.add("typed_d")
        r = self.r
        inner, itypes = self.typed_query(named=True)
        cols = [f"c{i}" for i in range(len(itypes))]
        picks = [i for i in range(len(cols)) if r.chance(70)] or [0]
        items = [f"q.{cols[i]}" for i in picks]
        types = "".join(itypes[i] for i in picks)
        sql = f"SELECT {', '.join(items)} FROM ({inner}) q"
        nums = [c for c, k in zip(cols, itypes) if k == "I"]
        conds = []
        if nums and r.chance(60):
            conds.append(f"q.{r.pick(nums)} {self.cmp_op()} {r.below(5) - 1}")
        if r.chance(30):
            conds.append(f"q.{r.pick(cols)} IS {'NOT ' if r.chance(60) else ''}NULL")
        if conds:
            sql += " WHERE " + " AND ".join(conds)
        if all(k in "IR" for k in types) and r.chance(30):
            return sql + self.order_limit(items), types, True
        return sql, types, False

    def typed_query(self, named=False):
        """A query over the typed tables (and the plain ones), with typed
        items and conditions; PL calls over the plain columns. named: the
        items are named c0, c1, ... and the query is neither grouped nor
        ordered (the inside of typed_derived); returns (sql, types) then."""
        r = self.r
        if not named and r.chance(15):
            return self.typed_derived()
        shape = r.pick(["J", "A", "G", "P", "M"])
        first = {"J": TJ, "A": TA, "G": TG, "P": None, "M": None}[shape]
        kinds = {TJ: "J", TA: "A", TG: "G"}
        tabs = []
        if shape == "M":
            tabs = [r.pick([TJ, TA, TG]) for _ in range(2)]
        else:
            tabs = [first or r.pick(TABLES)]
            if r.chance(55):
                if shape == "P":
                    tabs.append(r.pick(TABLES))
                elif shape == "G" and r.chance(60):
                    tabs.append(TG)
                else:
                    tabs.append(r.pick(TABLES + [TJ, TA, TG]))
        aliases = [f"x{i + 1}" for i in range(len(tabs))]
        self.typed = {a: kinds[t] for a, t in zip(aliases, tabs) if t in kinds}
        self.tags.add("typed_" + shape.lower())
        for k in set(self.typed.values()):
            self.tags.add({"J": "json", "A": "array", "G": "geometry"}[k])
        self.sub_ok = tabs.count(TA) == 1
        text = f"{tabs[0]} x1"
        conds = []
        if len(tabs) > 1:
            key = f"x2.{r.pick(['id', 'k'])} = x1.{r.pick(['id', 'k'])}"
            kind = r.pick(["JOIN", "LEFT JOIN", ","]) if not (shape == "G" and tabs[1] == TG and r.chance(40)) else ","
            if kind == ",":
                text += f", {tabs[1]} x2"
                if r.chance(70) or tabs[1] != TG:
                    conds.append(key)
            else:
                on = key
                if r.chance(30):
                    on += f" AND {self.t_cond(r.pick(aliases), aliases)}"
                text += f" {kind} {tabs[1]} x2 ON {on}"
        for _ in range(r.below(3)):
            conds.append(self.t_cond(r.pick(aliases), aliases))
        if r.chance(25):
            c = self.t_cond(r.pick(aliases), aliases)
            conds.append(f"NOT ({c})" if r.chance(50) else f"({c} OR {self.t_cond(r.pick(aliases), aliases)})")
        if r.chance(25):
            conds.append(self.typed_sublink(aliases))
        items, types = [], ""
        for _ in range(r.below(3) + 1):
            e, k = self.t_item(r.pick(aliases), aliases)
            items.append(e)
            types += k
        plain = [a for a in aliases if a not in self.typed]
        if plain and r.chance(30):
            e, k = self.pl_call(aliases, "I"), "I"
            items.append(e)
            types += k
        where = f" WHERE {' AND '.join(conds)}" if conds else ""
        geo_text = any(k == "T" and re.search(r"\.[pbc]\b|POINT|BOX|CENTER", e) for e, k in zip(items, types))
        # grouped: by an integer or text item, never a geometric or JSON
        # value (no order here), never a constant (PostgreSQL refuses it)
        keys = [(e, k) for e, k in zip(items, types)
                if k in "IT" and not re.search(r"\.[pbc]\b|POINT|BOX|CENTER|\.j$|\.j -> |JSON_EXTRACT", e)
                and (not self.constant(e) or re.search(r"\b[is]a\[", e))]
        if named:
            distinct = "DISTINCT " if not geo_text and r.chance(20) else ""
            named_items = ", ".join(f"{e} AS c{i}" for i, e in enumerate(items))
            return f"SELECT {distinct}{named_items} FROM {text}{where}", types
        if keys and r.chance(30):
            g, gk = r.pick(keys)
            aggs = ["COUNT(*)"]
            atypes = "I"
            nums = [(e, k) for e, k in zip(items, types) if k in "IR" and e != g]
            if nums and r.chance(70):
                e, k = r.pick(nums)
                f = r.pick(["SUM", "MAX", "MIN", "COUNT"])
                aggs.append(f"{f}({e})")
                atypes += "I" if f == "COUNT" else k
            # by position: here calls of stored functions, array constructors
            # and subscripts are made anew where written, so GROUP BY written
            # out would not name the select item
            sql = f"SELECT {g}, {', '.join(aggs)} FROM {text}{where} GROUP BY 1"
            if r.chance(25):
                sql += f" HAVING COUNT(*) {self.cmp_op()} {r.below(3) + 1}"
            return sql, gk + atypes, False
        distinct = "DISTINCT " if not geo_text and r.chance(20) else ""
        sql = f"SELECT {distinct}{', '.join(items)} FROM {text}{where}"
        # numbers order alike in both; typed texts (JSON, arrays) may not
        if all(k in "IR" for k in types) and r.chance(30):
            sql += self.order_limit(items)
            return sql, types, True
        return sql, types, False


Query = namedtuple("Query", "sql types ordered pg tags")


def generate(seed):
    """The query of one seed: Query(sql, types, ordered, pg, tags); pg is the
    text PostgreSQL runs (sql but for the hierarchical queries), tags the
    later shapes it holds."""
    g = Gen(seed)
    q = g.query()
    sql, types, ordered = q[:3]
    pg = g.pg_text(q[3] if len(q) > 3 else sql)
    return Query(sql, types, ordered, pg, tuple(sorted(g.tags)))


def generate_typed(seed):
    """The typed query of one seed (the typed shapes alone, from r5)."""
    g = Gen(seed)
    with g.on_stream(g.r5):
        sql, types, ordered = g.typed_query()
    return Query(sql, types, ordered, g.pg_text(sql), tuple(sorted(g.tags)))


def generate_par_big(seed):
    """The seed's par_plan query over the grown rq_t6 (see the header)."""
    g = Gen(seed)
    with g.on_stream(g.r6):
        sql, types, ordered = g.q_parallel(big=True)
    return Query(sql, types, ordered, g.pg_text(sql), tuple(sorted(g.tags)))


def forms(q):
    """The texts this server runs for query q: q.sql, and with PARALLEL
    above 0 also q.sql run with parallel plans of that degree."""
    return [q.sql] + ([f"{q.sql} PARALLEL {PARALLEL}"] if PARALLEL > 0 else [])


def generate_keyed(seed):
    """The exists_keyed query of one seed, as generate gives it."""
    g = Gen(seed)
    with g.on2(g.r3):
        sql, types, ordered = g.q_exists_keyed()
    return Query(sql, types, ordered, sql, tuple(sorted(g.tags)))


if __name__ == "__main__":
    import sys

    for s in schema_sql():
        print(s + ";")
    lo, hi = (int(a) for a in sys.argv[1:3]) if len(sys.argv) > 2 else (1, 20)
    for seed in range(lo, hi + 1):
        q = generate(seed)
        print(f"-- {seed} {q.types} {'ordered' if q.ordered else ''} {' '.join(q.tags)}\n{q.sql};")
        if q.pg != q.sql:
            print(f"-- PostgreSQL:\n{q.pg};")
