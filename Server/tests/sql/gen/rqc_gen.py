#!/usr/bin/env python3
"""Random query generator of the query checker: seeded SELECT statements over
a small fixed schema (rq_t1 .. rq_t4 with NULLs and duplicates, rq_t0 empty),
for comparison with PostgreSQL 15 (rqc_expect.py writes ../rqc/random.test
from seeds 1..500; rqc_live.py runs many more live on both servers).

The PRNG is the generator's own (splitmix64), so that a seed gives the same
statement on every Python version.

A query is (sql, types, ordered): types holds one letter per column as the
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
    first descending, in both); NULLS FIRST/LAST is therefore not needed.
  - AVG of integers is a NUMERIC rounded to 6 places here, an exact
    NUMERIC of 16 or more places in PostgreSQL; the results are compared at
    3 places (R), which both give alike.
  - A scalar sub-query is always an aggregate without GROUP BY (one row),
    so neither server meets the more-than-one-row error.
  - Strings are compared as bytes in both (PostgreSQL runs with the C
    locale); the values are lower-case ASCII letters.
  - INTERSECT ALL and EXCEPT ALL return the rows of INTERSECT and EXCEPT
    here (no duplicates); only the plain forms and UNION ALL are generated.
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
"""

import re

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
        return "%.2f" % v
    return str(v)


def schema_sql():
    stmts = []
    rows = table_rows()
    for t in TABLES:
        stmts.append(f"CREATE TABLE {t} (id INTEGER NOT NULL, k INTEGER, a INTEGER, b INTEGER, "
                     f"d NUMERIC(6,2), s VARCHAR(8))")
        if rows[t]:
            vals = ", ".join("(" + ", ".join(lit(v) for v in row) + ")" for row in rows[t])
            stmts.append(f"INSERT INTO {t} VALUES {vals}")
    return stmts


# ---- expressions --------------------------------------------------------------


class Gen:
    def __init__(self, seed):
        self.r = Rng(seed)
        self.sub = 0  # sub-query alias counter
        self.alias_items = False  # name the select items c0, c1, ...
        self.in_case = 0  # depth of CASE conditions being generated

    # Scopes are lists of aliases whose columns may be named.
    def col(self, scope, kind):
        a = self.r.pick(scope)
        if kind == "I":
            return f"{a}.{self.r.pick(INT_COLS)}"
        if kind == "R":
            return f"{a}.d"
        return f"{a}.s"

    def int_lit(self):
        return str(self.r.below(9) - 2)

    def int_expr(self, scope, depth=0):
        r = self.r
        c = r.below(100) if depth < 2 else r.below(60)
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
        r = self.r
        c = r.below(100) if depth < 2 else r.below(50)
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
        return re.search(r"\b[xs]\d+\.|SELECT", e) is None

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
        r = self.r
        c = r.below(100) if depth < 2 else r.below(45)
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

    def from_clause(self, max_tables):
        """Joins of 1 .. max_tables tables; returns (text, aliases)."""
        r = self.r
        n = 1 + min(r.below(max_tables), r.below(max_tables))
        aliases = ["x1"]
        self.commas = []
        group = ["x1"]
        text = f"{r.pick(TABLES)} x1"
        for i in range(2, n + 1):
            a = f"x{i}"
            t = r.pick(TABLES)
            kind = r.pick(["JOIN", "JOIN", "LEFT JOIN", "LEFT JOIN", "RIGHT JOIN", "FULL JOIN", ","])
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
        sql = f"SELECT {self.named(groups + aggs)} FROM {text}{self.where(text, aliases, 60)}"
        if groups:
            sql += " GROUP BY " + ", ".join(groups)
            if r.chance(40):
                e = r.pick(["COUNT(*)", f"SUM({self.col(aliases, 'I')})", f"MAX({self.col(aliases, 'I')})",
                            f"COUNT(DISTINCT {self.col(aliases, 'I')})"])
                sql += f" HAVING {e} {self.cmp_op()} {r.below(5)}"
                if r.chance(30):
                    sql += f" {r.pick(['AND', 'OR'])} MIN({self.col(aliases, 'R')}) {self.cmp_op()} 0.5"
        ordered = r.chance(35)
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
        c = self.r.below(100)
        if c < 35:
            return self.q_plain()
        if c < 60:
            return self.q_group()
        if c < 75:
            return self.q_setop()
        if c < 90:
            return self.q_window()
        return self.q_derived()


def generate(seed):
    """The query of one seed: (sql, types, ordered)."""
    return Gen(seed).query()


if __name__ == "__main__":
    import sys

    for s in schema_sql():
        print(s + ";")
    lo, hi = (int(a) for a in sys.argv[1:3]) if len(sys.argv) > 2 else (1, 20)
    for seed in range(lo, hi + 1):
        sql, types, ordered = generate(seed)
        print(f"-- {seed} {types} {'ordered' if ordered else ''}\n{sql};")
