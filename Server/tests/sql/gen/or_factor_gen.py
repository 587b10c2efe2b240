#!/usr/bin/env python3
"""Writes ../pullup/or_factor.test: ORs of conjunctions over several tables,
(A1 AND B1) OR (A2 AND B2) ..., from which the planner takes out the
conditions common to every branch and derives, per table on which every
branch has conditions of its own, the OR of those conditions as a filter
at that table's scan; the OR itself stays above as the residual. Each case
is the plan (EXPLAIN VERBOSE, written here by hand: where each filter sits)
and the rows, which come from PostgreSQL 15 on the same data (rqc_pg.py).
The data holds NULLs in every filtered column, duplicate join keys and an
empty table.

Run from this directory: python3 or_factor_gen.py
"""
import os
import sys

import rqc_pg

SCHEMA = [
    "CREATE TABLE of_p (pk INTEGER, brand VARCHAR(8), sz INTEGER)",
    "INSERT INTO of_p VALUES (1, 'b1', 1), (2, 'b2', 5), (3, 'b1', NULL), (4, NULL, 2), (5, 'b3', 5), "
    "(6, 'b2', 12), (NULL, 'b1', 1)",
    "CREATE TABLE of_l (lk INTEGER, qty INTEGER, mode VARCHAR(8))",
    "INSERT INTO of_l VALUES (1, 1, 'air'), (1, 20, 'air'), (2, 15, 'air'), (2, 15, 'air'), (3, 1, 'air'), "
    "(4, 3, NULL), (5, 5, 'air'), (6, NULL, 'air'), (6, 11, 'ship'), (NULL, 1, 'air')",
    "CREATE TABLE of_n (nk INTEGER, name VARCHAR(8))",
    "INSERT INTO of_n VALUES (1, 'fr'), (2, 'de'), (3, 'it'), (4, NULL), (5, 'fr'), (15, 'fr'), (20, 'de'), "
    "(11, 'de')",
    "CREATE TABLE of_e (ek INTEGER, v INTEGER)",
]

# (comment, sql, types, plan): the plan is the EXPLAIN VERBOSE text, one
# entry per line (the client shows the line breaks as "@@"). The scan
# filters (scan_filter of the SeqScan lines) are what the cases check: the
# derived OR, or IN list, of each table; the join keeps the key and the OR.
CASES = [
    ("Two branches, each with conditions on both tables and the same join\n"
     "key: the key and the repeated mode = 'air' come out, each table gets\n"
     "the OR of its own conditions, the OR stays at the join.",
     "SELECT pk, brand, sz, lk, qty FROM of_p, of_l WHERE (pk = lk AND brand = 'b1' AND sz BETWEEN 1 AND 5 "
     "AND qty < 10 AND mode = 'air') OR (pk = lk AND brand IN ('b2', 'b3') AND sz BETWEEN 1 AND 10 AND qty > 10 "
     "AND mode = 'air')",
     "ITIII",
     [
      '1   HashJoin[(3 1) cost=24,result_num=2]',
      '2     SeqScan[(2 1) cost=7,result_num=1](table=OF_P)',
      '3     SeqScan[(1 2) cost=10,result_num=1](table=OF_L)',
      '-----------------------Tips--------------------------',
      "1   join_filter: ((OF_P.PK)=(OF_L.LK) ) AND ((((OF_L.QTY)<(10) ) AND (((OF_P.BRAND)=('b1') ) AND ((OF_P.SZ)<=(5))))OR(((OF_L.QTY)>(10) ) AND (((OF_P.SZ)<=(10) ) AND (OF_P.BRAND IN ('b2','b3')))))",
      "2   scan_filter: ((OF_P.SZ)>=(1) ) AND ((((OF_P.BRAND)=('b1') ) AND ((OF_P.SZ)<=(5)))OR(((OF_P.SZ)<=(10) ) AND (OF_P.BRAND IN ('b2','b3'))))",
      "3   scan_filter: ((OF_L.MODE)=('air') ) AND (((OF_L.QTY)<(10))OR((OF_L.QTY)>(10)))",
      '',
      '',
     ]),
    ("Pairs of one table under two aliases: each alias gets an IN list.",
     "SELECT n1.nk, n2.nk FROM of_n n1, of_n n2, of_l WHERE n1.nk = lk AND n2.nk = qty AND "
     "((n1.name = 'fr' AND n2.name = 'de') OR (n1.name = 'de' AND n2.name = 'fr'))",
     "II",
     [
      '1   HashJoin[(5 1) cost=60,result_num=2]',
      '2     HashJoin[(4 1) cost=43,result_num=2]',
      '3       SeqScan[(3 1) cost=10,result_num=10](table=OF_L)',
      '4       SeqScan[(2 2) cost=8,result_num=1](table=OF_N)',
      '5     SeqScan[(1 2) cost=8,result_num=1](table=OF_N)',
      '-----------------------Tips--------------------------',
      "1   join_filter: ((N2.NK)=(OF_L.QTY) ) AND ((((N1.NAME)=('fr') ) AND ((N2.NAME)=('de')))OR(((N1.NAME)=('de') ) AND ((N2.NAME)=('fr'))))",
      '2   join_filter: (N1.NK)=(OF_L.LK)',
      "4   scan_filter: N1.NAME IN ('fr','de')",
      "5   scan_filter: N2.NAME IN ('de','fr')",
      '',
      '',
     ]),
    ("A branch without a condition of of_l: only of_p is filtered.",
     "SELECT pk, lk, qty FROM of_p, of_l WHERE (pk = lk AND brand = 'b1' AND qty < 10) OR (pk = lk AND sz = 5)",
     "III",
     [
      '1   HashJoin[(3 1) cost=42,result_num=2]',
      '2     SeqScan[(2 1) cost=10,result_num=10](table=OF_L)',
      '3     SeqScan[(1 2) cost=7,result_num=1](table=OF_P)',
      '-----------------------Tips--------------------------',
      "1   join_filter: ((OF_P.PK)=(OF_L.LK) ) AND (((OF_P.SZ)=(5))OR(((OF_P.BRAND)=('b1') ) AND ((OF_L.QTY)<(10))))",
      "3   scan_filter: ((OF_P.BRAND)=('b1'))OR((OF_P.SZ)=(5))",
      '',
      '',
     ]),
    ("A branch that is only the common condition makes the OR true: the\n"
     "join key alone is left.",
     "SELECT pk, lk FROM of_p, of_l WHERE (pk = lk AND brand = 'b1') OR pk = lk",
     "II",
     [
      '1   HashJoin[(3 1) cost=72,result_num=2]',
      '2     SeqScan[(2 1) cost=10,result_num=10](table=OF_L)',
      '3     SeqScan[(1 2) cost=7,result_num=7](table=OF_P)',
      '-----------------------Tips--------------------------',
      '1   join_filter: (OF_P.PK)=(OF_L.LK)',
      '',
      '',
     ]),
    ("IS NULL in a branch, and branches that are NULL for NULL columns:\n"
     "rows the filters let pass are decided by the OR above.",
     "SELECT pk, lk, qty FROM of_p, of_l WHERE pk = lk AND ((brand = 'b1' AND qty IS NULL) OR "
     "(brand = 'b2' AND qty > 11) OR (sz > 4 AND qty = 11))",
     "III",
     [
      '1   HashJoin[(3 1) cost=52,result_num=2]',
      '2     SeqScan[(2 1) cost=10,result_num=10](table=OF_L)',
      '3     SeqScan[(1 2) cost=7,result_num=3](table=OF_P)',
      '-----------------------Tips--------------------------',
      "1   join_filter: ((OF_P.PK)=(OF_L.LK) ) AND ((((OF_P.SZ)>(4) ) AND ((OF_L.QTY)=(11)))OR(((OF_L.QTY IS NULL  ) AND ((OF_P.BRAND)=('b1')))OR(((OF_P.BRAND)=('b2') ) AND ((OF_L.QTY)>(11)))))",
      '2   scan_filter: ((OF_L.QTY)=(11))OR((OF_L.QTY IS NULL )OR((OF_L.QTY)>(11)))',
      "3   scan_filter: ((OF_P.SZ)>(4))OR(((OF_P.BRAND)=('b1'))OR((OF_P.BRAND)=('b2')))",
      '',
      '',
     ]),
    ("ON of an inner join, written out.",
     "SELECT pk, lk, qty FROM of_p JOIN of_l ON (pk = lk AND brand = 'b1' AND qty < 10) OR "
     "(pk = lk AND brand = 'b2' AND qty > 10)",
     "III",
     [
      '1   HashJoin[(3 1) cost=38,result_num=2]',
      '2     SeqScan[(2 1) cost=10,result_num=8](table=OF_L)',
      '3     SeqScan[(1 2) cost=7,result_num=1](table=OF_P)',
      '-----------------------Tips--------------------------',
      "1   join_filter: ((OF_P.PK)=(OF_L.LK) ) AND ((((OF_P.BRAND)=('b1') ) AND ((OF_L.QTY)<(10)))OR(((OF_P.BRAND)=('b2') ) AND ((OF_L.QTY)>(10))))",
      '2   scan_filter: ((OF_L.QTY)<(10))OR((OF_L.QTY)>(10))',
      "3   scan_filter: OF_P.BRAND IN ('b1','b2')",
      '',
      '',
     ]),
    ("ON of a left join: the key comes out, the null-supplying table gets\n"
     "its filter; every of_p row is kept.",
     "SELECT pk, lk, qty FROM of_p LEFT JOIN of_l ON (pk = lk AND brand = 'b1' AND qty < 10) OR "
     "(pk = lk AND sz = 5 AND qty > 3)",
     "III",
     [
      '1   HashJoin Right Outer[(3 1) cost=68,result_num=7]',
      '2     SeqScan[(2 1) cost=10,result_num=8](table=OF_L)',
      '3     SeqScan[(1 2) cost=7,result_num=7](table=OF_P)',
      '-----------------------Tips--------------------------',
      "1   join_filter: ((OF_P.PK)=(OF_L.LK) ) AND ((((OF_P.BRAND)=('b1') ) AND ((OF_L.QTY)<(10)))OR(((OF_P.SZ)=(5) ) AND ((OF_L.QTY)>(3))))",
      '2   scan_filter: ((OF_L.QTY)<(10))OR((OF_L.QTY)>(3))',
      '',
      '',
     ]),
    ("A condition with a sub-query is never repeated: of_l gets no filter.",
     "SELECT pk, lk FROM of_p, of_l WHERE (pk = lk AND brand = 'b1' AND qty < (SELECT 10)) OR "
     "(pk = lk AND brand = 'b2' AND qty > 10)",
     "II",
     [
      '1   HashJoin[(14 1) cost=42,result_num=2]',
      '2     SeqScan[(2 1) cost=10,result_num=10](table=OF_L)',
      '3     SeqScan[(1 2) cost=7,result_num=1](table=OF_P)',
      '-----------------------Tips--------------------------',
      "1   join_filter: ((OF_P.PK)=(OF_L.LK) ) AND ((((OF_P.BRAND)=('b2') ) AND ((OF_L.QTY)>(10)))OR(((OF_P.BRAND)=('b1') ) AND ((OF_L.QTY)<((SublkExpr_1)))))",
      "3   scan_filter: OF_P.BRAND IN ('b1','b2')",
      '',
      'SublkExpr_1:',
      '1   VTScan[(13 1) cost=1,result_num=1](table=DUAL)',
      '-----------------------Tips--------------------------',
      '',
      '',
     ]),
    ("An empty table under the OR.",
     "SELECT pk, ek FROM of_p, of_e WHERE (pk = ek AND brand = 'b1' AND v < 3) OR (pk = ek AND sz = 5 AND v > 3)",
     "II",
     [
      '1   HashJoin[(3 1) cost=14,result_num=2]',
      '2     SeqScan[(2 1) cost=7,result_num=1](table=OF_P)',
      '3     SeqScan[(1 2) cost=0,result_num=1](table=OF_E)',
      '-----------------------Tips--------------------------',
      "1   join_filter: ((OF_P.PK)=(OF_E.EK) ) AND ((((OF_P.BRAND)=('b1') ) AND ((OF_E.V)<(3)))OR(((OF_P.SZ)=(5) ) AND ((OF_E.V)>(3))))",
      "2   scan_filter: ((OF_P.BRAND)=('b1'))OR((OF_P.SZ)=(5))",
      '3   scan_filter: ((OF_E.V)<(3))OR((OF_E.V)>(3))',
      '',
      '',
     ]),
]


def main():
    with rqc_pg.Pg() as pg:
        res = pg.run(SCHEMA + [c[1] for c in CASES])
    bad = [(s, r) for s, r in zip(SCHEMA + [c[1] for c in CASES], res) if r[0] != "ok"]
    for sql, r in bad:
        print(f"PostgreSQL refused: {sql}\n  {r[1]}", file=sys.stderr)
    if bad:
        sys.exit(1)
    out = ["# ORs of conjunctions over several tables: common conditions taken out,",
           "# a filter derived per table, the OR kept as residual. Written by",
           "# gen/or_factor_gen.py; the rows come from PostgreSQL 15 on the same",
           "# data, the plans are checked by hand (see the generator).", ""]
    for s in SCHEMA:
        out.append(f"statement ok\n{s}\n")
    for (comment, sql, types, plan), r in zip(CASES, res[len(SCHEMA):]):
        out.append("\n".join("# " + ln for ln in comment.split("\n")))
        out.append(f"query T\nEXPLAIN VERBOSE {sql}\n----\n{'@@'.join(plan)}\n")
        out.append(rqc_pg.record(sql, types, False, r[1], 1000))
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pullup", "or_factor.test")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main()
