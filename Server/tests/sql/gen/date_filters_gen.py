#!/usr/bin/env python3
"""Filters comparing DATE, TIME and DATETIME columns with constants and
with each other, alone, as BETWEEN (written or made from a pair of bounds),
and under AND, OR and NOT with NULLs; writes
Server/tests/sql/query/date_filters.test.

The answers come from Python's datetime: a value compares by its instant,
a comparison with NULL is NULL, AND and OR follow the three-valued rules
(FALSE AND NULL is FALSE, TRUE OR NULL is TRUE) and a filter keeps the rows
where it is TRUE. The rows reach before 1970 (negative day and microsecond
counts) and the bounds sit on the values, so that an order read from the
wrong bytes or a bound included on the wrong side changes the rows.
"""
import os
from datetime import date, datetime, time

D, T, TS = date.fromisoformat, time.fromisoformat, datetime.fromisoformat
# k, d DATE, e DATE, t TIME, ts DATETIME
ROWS = [
    (1, D("1994-01-01"), D("1993-12-31"), T("00:00:00"), TS("1994-01-01 00:00:00")),
    (2, D("1994-12-31"), D("1995-01-01"), T("12:30:00.500"), TS("1994-12-31 23:59:59.999999")),
    (3, D("1995-01-01"), D("1995-01-01"), T("23:59:59.999"), TS("1995-01-01 00:00:00")),
    (4, D("1969-12-31"), D("1970-01-01"), T("12:30:00"), TS("1969-12-31 23:59:59.999999")),
    (5, D("1970-01-01"), D("1969-12-31"), T("12:29:59.999"), TS("1970-01-01 00:00:00")),
    (6, None, D("1994-06-01"), None, None),
    (7, D("1899-12-31"), None, T("06:00:00"), TS("1899-12-31 12:00:00.000001")),
    (8, D("2000-02-29"), D("2000-02-29"), T("18:45:10.125"), TS("2000-02-29 18:45:10.125000")),
    (9, D("1993-12-31"), D("1994-01-01"), T("12:30:00.501"), TS("1993-12-31 23:59:59")),
]


def lit(v):
    if isinstance(v, datetime):
        return "TIMESTAMP '%s'" % v.isoformat(sep=" ")
    if isinstance(v, date):
        return "DATE '%s'" % v.isoformat()
    return "TIME '%s'" % v.isoformat()


def cmp(op, a, b):
    if a is None or b is None:
        return None
    return {"=": a == b, "<>": a != b, "<": a < b, ">": a > b, "<=": a <= b, ">=": a >= b}[op]


def AND(a, b):
    if a is False or b is False:
        return False
    return None if a is None or b is None else True


def OR(a, b):
    if a is True or b is True:
        return True
    return None if a is None or b is None else False


def NOT(a):
    return None if a is None else not a


def btw(x, lo, hi):
    return AND(cmp(">=", x, lo), cmp("<=", x, hi))


y94, y95 = D("1994-01-01"), D("1995-01-01")
noon, t1230 = T("12:00:00"), T("12:30:00")
ts70, ts95 = TS("1970-01-01 00:00:00"), TS("1995-01-01 00:00:00")
# (filter, truth of a row (k, d, e, t, ts))
CASES = [
    (f"d >= {lit(y94)} AND d < {lit(y95)}", lambda r: AND(cmp(">=", r[1], y94), cmp("<", r[1], y95))),
    (f"d > {lit(y94)} AND d <= {lit(y95)}", lambda r: AND(cmp(">", r[1], y94), cmp("<=", r[1], y95))),
    (f"d BETWEEN {lit(D('1969-12-31'))} AND {lit(D('1970-01-01'))}", lambda r: btw(r[1], D("1969-12-31"), D("1970-01-01"))),
    (f"d BETWEEN {lit(y95)} AND {lit(y94)}", lambda r: btw(r[1], y95, y94)),
    (f"d NOT BETWEEN {lit(y94)} AND {lit(y95)}", lambda r: NOT(btw(r[1], y94, y95))),
    (f"d = {lit(D('1970-01-01'))}", lambda r: cmp("=", r[1], D("1970-01-01"))),
    (f"d <> {lit(D('1969-12-31'))}", lambda r: cmp("<>", r[1], D("1969-12-31"))),
    (f"d < {lit(D('1970-01-01'))}", lambda r: cmp("<", r[1], D("1970-01-01"))),
    ("d > e", lambda r: cmp(">", r[1], r[2])),
    ("d <= e", lambda r: cmp("<=", r[1], r[2])),
    ("d = e", lambda r: cmp("=", r[1], r[2])),
    (f"t < {lit(t1230)}", lambda r: cmp("<", r[3], t1230)),
    (f"t >= {lit(t1230)}", lambda r: cmp(">=", r[3], t1230)),
    (f"t BETWEEN {lit(noon)} AND {lit(t1230)}", lambda r: btw(r[3], noon, t1230)),
    (f"ts < {lit(ts70)}", lambda r: cmp("<", r[4], ts70)),
    (f"ts >= {lit(TS('1994-12-31 23:59:59.999999'))}", lambda r: cmp(">=", r[4], TS("1994-12-31 23:59:59.999999"))),
    (f"ts >= {lit(ts70)} AND ts < {lit(ts95)}", lambda r: AND(cmp(">=", r[4], ts70), cmp("<", r[4], ts95))),
    (f"ts BETWEEN {lit(TS('1899-12-31 12:00:00'))} AND {lit(ts70)}",
     lambda r: btw(r[4], TS("1899-12-31 12:00:00"), ts70)),
    (f"d < {lit(y95)} AND t > {lit(noon)}", lambda r: AND(cmp("<", r[1], y95), cmp(">", r[3], noon))),
    (f"d < {lit(y94)} OR t > {lit(noon)}", lambda r: OR(cmp("<", r[1], y94), cmp(">", r[3], noon))),
    (f"NOT (d < e OR t < {lit(noon)})", lambda r: NOT(OR(cmp("<", r[1], r[2]), cmp("<", r[3], noon)))),
    (f"NOT (d >= e AND ts < {lit(ts95)})", lambda r: NOT(AND(cmp(">=", r[1], r[2]), cmp("<", r[4], ts95)))),
    (f"(d > e OR d = e) AND (t BETWEEN {lit(noon)} AND {lit(T('23:59:59.999'))} OR ts < {lit(ts70)})",
     lambda r: AND(OR(cmp(">", r[1], r[2]), cmp("=", r[1], r[2])),
                   OR(btw(r[3], noon, T("23:59:59.999")), cmp("<", r[4], ts70)))),
]


def text(v):
    if v is None:
        return "NULL"
    if isinstance(v, datetime):
        return "'%s'" % v.isoformat(sep=" ")
    return "'%s'" % v.isoformat()


def main():
    out = ["# Filters over DATE, TIME and DATETIME; written by gen/date_filters_gen.py.", ""]
    vals = ", ".join("(%d, %s)" % (r[0], ", ".join(text(v) for v in r[1:])) for r in ROWS)
    out += ["statement ok", "CREATE TABLE df_t (k INT, d DATE, e DATE, t TIME, ts DATETIME)", "",
            "statement ok", f"INSERT INTO df_t VALUES {vals}", ""]
    for sql, truth in CASES:
        out += ["query T nosort", f"SELECT k FROM df_t WHERE {sql} ORDER BY k", "----"]
        out += [str(r[0]) for r in ROWS if truth(r) is True]
        out.append("")
    # The conditions as values: NULL is neither TRUE nor FALSE.
    shown = [CASES[i] for i in (0, 2, 8, 13, 18, 19, 20)]
    out += ["query " + "T" * (len(shown) + 1) + " nosort",
            "SELECT k, " + ", ".join(f"({sql})" for sql, _ in shown) + " FROM df_t ORDER BY k", "----"]
    for r in ROWS:
        out.append(" ".join([str(r[0])] + [{None: "NULL", True: "true", False: "false"}[t(r)] for _, t in shown]))
    out += ["", "statement ok", "DROP TABLE df_t", ""]
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "..", "query", "date_filters.test"), "w") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main()
