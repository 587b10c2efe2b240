"""Writes Server/tests/sql/geometry/geometry_pg.test: geometric columns,
text forms, operators and functions whose results this server and
PostgreSQL 15 give alike; the expected values are PostgreSQL's (a
throw-away server, see rqc_pg.py). Cases where the dialects differ live in
geometry.test: BOX[] texts (PostgreSQL writes ';' between BOX items), the
order of geometric values, the distance from a point to a one-point open
path, the error numbers, and the operators starting with '?' that the
lexer takes for parameter markers.

Run: python3 Server/tests/sql/gen/geometry_gen.py [--out PATH]"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rqc_pg import Pg, record  # noqa: E402


def _path40():
    # 40 points: a record of 656 bytes, beyond the 511 bytes kept in the row.
    return "[" + ",".join(f"({i},{i * i % 17})" for i in range(40)) + "]"


SETUP = [
    "CREATE TABLE gq (k INT PRIMARY KEY, p POINT, s LSEG, ln LINE, b BOX, pa PATH, pg POLYGON, c CIRCLE)",
    "INSERT INTO gq VALUES (1, '(1,1)', '[(0,0),(2,2)]', '{1,-1,0}', '(2,2),(0,0)', '((0,0),(4,0),(4,3))', "
    "'((0,0),(0,2),(2,2),(2,0))', '<(1,1),1>')",
    "INSERT INTO gq VALUES (2, ' ( 3 , 1 ) ', '(0,2),(2,0)', '[(0,2),(5,2)]', '(3,1),(1,3)', '[1,2,3,4]', "
    "'(1,2)', '((5,0),1)')",
    "INSERT INTO gq VALUES (3, '(0.1,-2.5e-3)', '1,2,3,4', '{0,-1,3}', '(1,2),(3,4)', '[(0,0),(1,1))', "
    "'((0,0),(0,3),(1,3),(1,1),(2,1),(2,3),(3,3),(3,0))', '1,2,3')",
    "INSERT INTO gq VALUES (4, NULL, NULL, NULL, NULL, NULL, NULL, NULL)",
    f"INSERT INTO gq VALUES (5, '(2.0000001,1)', '(1,2)(3,4)', '{{-1,0,2}}', '(0,0),(0,0)', '{_path40()}', "
    "'((1,1),(1,2),(2,2),(2,1))', '<(0,0),2>')",
]

B = "CASE WHEN {} THEN 'true' WHEN NOT ({}) THEN 'false' END"


def b(expr):
    """A boolean expression as the text both servers print alike."""
    return B.format(expr, expr)


# (types, query, ordered); the same text runs on both servers.
CASES = [
    ("ITTTTTTT", "SELECT k, p, s, ln, b, pa, pg, c FROM gq ORDER BY k", True),
    ("ITT", "SELECT k, CAST(p AS VARCHAR), CAST(b AS VARCHAR) FROM gq ORDER BY k", True),
    ("IIT", "SELECT k, NPOINTS(pa), " + b("ISCLOSED(pa)") + " FROM gq ORDER BY k", True),
    # Where clauses over the columns.
    ("I", "SELECT k FROM gq WHERE b && CAST('(1,1),(0,0)' AS BOX) ORDER BY k", True),
    ("I", "SELECT k FROM gq WHERE p <@ pg ORDER BY k", True),
    ("I", "SELECT k FROM gq WHERE c @> p ORDER BY k", True),
    ("I", "SELECT k FROM gq WHERE p <-> CAST('(0,0)' AS POINT) < 2 ORDER BY k", True),
    ("I", "SELECT k FROM gq WHERE p <@ b ORDER BY k", True),
    ("I", "SELECT k FROM gq WHERE pg @> CAST('(1,1)' AS POINT) ORDER BY k", True),
    ("ITTT", "SELECT k, AREA(b), CENTER(b), CAST(b AS VARCHAR) FROM gq WHERE b IS NOT NULL ORDER BY k", True),
    ("IT", "SELECT k, LENGTH(pa) FROM gq ORDER BY k", True),
    ("IT", "SELECT k, AREA(pa) FROM gq ORDER BY k", True),
    ("ITTT", "SELECT k, AREA(c), DIAMETER(c), CENTER(c) FROM gq ORDER BY k", True),
    ("ITT", "SELECT k, POINT(pg), BOX(pg) FROM gq ORDER BY k", True),
    ("ITT", "SELECT k, p <-> pg, p <-> s FROM gq ORDER BY k", True),
    ("ITT", "SELECT k, p ## s, p ## b FROM gq ORDER BY k", True),
    ("IT", "SELECT k, p <-> c FROM gq ORDER BY k", True),
    ("IT", "SELECT k, POLYGON(b) FROM gq ORDER BY k", True),
    ("IT", "SELECT k, CIRCLE(pg) FROM gq ORDER BY k", True),
    ("I", "SELECT k FROM gq ORDER BY p <-> CAST('(2,1)' AS POINT), k LIMIT 3", True),
    # Digits and text forms.
    ("T", "SELECT CAST('(0.1,0.2)' AS POINT) + CAST('(0.2,0.1)' AS POINT)", True),
    ("TTT", "SELECT CAST('(1,2),(3,4)' AS BOX), CAST('(1,2),(3,4)' AS PATH), CAST('1,2,3,4' AS LSEG)", True),
    ("TTT", "SELECT CAST('<1,2,3>' AS CIRCLE), CAST('(1,2) 3' AS CIRCLE), CAST('<(1,2),3)' AS CIRCLE)", True),
    ("TT", "SELECT CAST('[(0,0),(1,1)]' AS LINE), CAST('(1,2,3,4)' AS PATH)", True),
    ("TT", "SELECT CAST('[(1,2),(3,4),]' AS LSEG), CAST('(NaN,1),(0,0)' AS BOX)", True),
    ("TT", "SELECT CAST('(1e300,-1e-300)' AS POINT), CAST('(-0,Infinity)' AS POINT)", True),
    # Points.
    ("TTTT", "SELECT " + ", ".join(b(e) for e in [
        "CAST('(0,0)' AS POINT) ~= CAST('(0.0000005,0)' AS POINT)",
        "CAST('(0,0)' AS POINT) << CAST('(0.0000005,0)' AS POINT)",
        "CAST('(0,0)' AS POINT) <<| CAST('(0,1)' AS POINT)",
        "CAST('(0,0)' AS POINT) <> CAST('(0,0.00001)' AS POINT)"]), True),
    ("TTTT", "SELECT CAST('(1,1)' AS POINT) * CAST('(0,1)' AS POINT), CAST('(1,1)' AS POINT) / CAST('(0,1)' AS POINT), "
             "CAST('(1,1)' AS POINT) - CAST('(3,5)' AS POINT), CAST('(0,0)' AS POINT) <-> CAST('(3,4)' AS POINT)", True),
    # A vertical slope is +infinity, which the two clients print
    # differently (geometry.test).
    ("TT", "SELECT SLOPE(CAST('(0,0)' AS POINT), CAST('(2,1)' AS POINT)), "
           "SLOPE(CAST('(0,2)' AS POINT), CAST('(5,2)' AS POINT))", True),
    # Boxes.
    ("TTTT", "SELECT " + ", ".join(b(e) for e in [
        "CAST('(2,1),(0,0)' AS BOX) = CAST('(1,2),(0,0)' AS BOX)",
        "CAST('(2,1),(0,0)' AS BOX) ~= CAST('(1,2),(0,0)' AS BOX)",
        "CAST('(1,1),(0,0)' AS BOX) << CAST('(2,1),(1.0000005,0)' AS BOX)",
        "CAST('(1,1),(0,0)' AS BOX) && CAST('(2,1),(1.0000005,0)' AS BOX)"]), True),
    ("TTT", "SELECT CAST('(1,1),(0,0)' AS BOX) # CAST('(2,1),(1,0)' AS BOX), "
            "CAST('(1,1),(0,0)' AS BOX) # CAST('(3,1),(2,0)' AS BOX), "
            "CAST('(1,1),(0,0)' AS BOX) # CAST('(2,1),(1.0000005,0)' AS BOX)", True),
    ("TTTT", "SELECT " + ", ".join(b(e) for e in [
        "CAST('(2,0)' AS POINT) <@ CAST('(2,2),(0,0)' AS BOX)",
        "CAST('(2.0000001,0)' AS POINT) <@ CAST('(2,2),(0,0)' AS BOX)",
        "CAST('(3,3),(1,1)' AS BOX) <@ CAST('(3,3),(0,0)' AS BOX)",
        "CAST('(2,2),(0,0)' AS BOX) |>> CAST('(1,-1),(0,-2)' AS BOX)"]), True),
    ("TTTT", "SELECT CAST('(1,1),(0,0)' AS BOX) * CAST('(0,1)' AS POINT), CAST('(2,2),(0,0)' AS BOX) / "
             "CAST('(2,0)' AS POINT), CAST('(2,2),(0,0)' AS BOX) + CAST('(1,1)' AS POINT), "
             "BOX(CAST('(1,5)' AS POINT), CAST('(3,2)' AS POINT))", True),
    ("TTTT", "SELECT BOUND_BOX(CAST('(1,1),(0,0)' AS BOX), CAST('(3,3),(2,2)' AS BOX)), DIAGONAL(CAST('(2,2),(0,0)' "
             "AS BOX)), WIDTH(CAST('(3,2),(0,0)' AS BOX)), CAST('(2,2),(0,0)' AS BOX) <-> CAST('(5,6),(3,4)' AS BOX)", True),
    # Lines.
    ("TTTT", "SELECT LINE(CAST('(1,1)' AS POINT), CAST('(1,5)' AS POINT)), LINE(CAST('(0,2)' AS POINT), "
             "CAST('(5,2)' AS POINT)), CAST('{1,-1,0}' AS LINE) <-> CAST('{1,-1,1}' AS LINE), "
             "CAST('{1,-1,0}' AS LINE) # CAST('{1,-1,1}' AS LINE)", True),
    ("TTT", "SELECT " + ", ".join(b(e) for e in [
        "CAST('{1,-1,0}' AS LINE) = CAST('{2,-2,0}' AS LINE)",
        "CAST('{0,-1,3}' AS LINE) ?-| CAST('{-1,0,2}' AS LINE)",
        "CAST('(2,2)' AS POINT) <@ CAST('{1,-1,0}' AS LINE)"]), True),
    ("TT", "SELECT CAST('{1,-1,0}' AS LINE) # CAST('{1,1,-2}' AS LINE), "
           "CAST('(0,2)' AS POINT) <-> CAST('{1,-1,0}' AS LINE)", True),
    # Segments.
    ("TTTT", "SELECT CAST('[(0,0),(2,2)]' AS LSEG) # CAST('[(0,2),(2,0)]' AS LSEG), "
             "CAST('[(0,0),(1,1)]' AS LSEG) # CAST('[(1,1),(2,0)]' AS LSEG), "
             "CAST('[(0,0),(1,0)]' AS LSEG) # CAST('[(0,1),(1,1)]' AS LSEG), "
             "CAST('(3,4)' AS POINT) <-> CAST('[(0,0),(1,0)]' AS LSEG)", True),
    ("TTTT", "SELECT CAST('(3,4)' AS POINT) ## CAST('[(0,0),(1,0)]' AS LSEG), CAST('(0.5,2)' AS POINT) ## "
             "CAST('[(0,0),(1,0)]' AS LSEG), CAST('(5,1)' AS POINT) ## CAST('(2,2),(0,0)' AS BOX), "
             "CAST('(3,3)' AS POINT) ## CAST('(2,2),(0,0)' AS BOX)", True),
    ("TTTT", "SELECT CAST('[(0,0),(1,0)]' AS LSEG) <-> CAST('[(0,1),(1,1)]' AS LSEG), "
             "CAST('[(0,0),(1,0)]' AS LSEG) ## CAST('[(0,1),(1,1)]' AS LSEG), "
             "CAST('[(0,0),(1,0)]' AS LSEG) ## CAST('[(2,1),(3,5)]' AS LSEG), "
             "CAST('(0,2)' AS POINT) ## CAST('{1,-1,0}' AS LINE)", True),
    ("TTT", "SELECT CAST('{0,-1,1}' AS LINE) ## CAST('[(0,0),(0,3)]' AS LSEG), CAST('{0,-1,1}' AS LINE) ## "
            "CAST('[(0,2),(5,4)]' AS LSEG), CAST('{0,-1,1}' AS LINE) ## CAST('[(0,0),(3,0)]' AS LSEG)", True),
    ("TTTT", "SELECT @-@ CAST('[(0,0),(3,4)]' AS LSEG), @@ CAST('[(0,0),(3,4)]' AS LSEG), "
             "CAST('[(0,0),(2,2)]' AS LSEG) <-> CAST('(5,5),(3,3)' AS BOX), "
             "CAST('[(0,0),(3,3)]' AS LSEG) ## CAST('(2,1),(1,0)' AS BOX)", True),
    ("TTTT", "SELECT " + ", ".join(b(e) for e in [
        "CAST('(1,1)' AS POINT) <@ CAST('[(0,0),(2,2)]' AS LSEG)",
        "CAST('(1,1.000001)' AS POINT) <@ CAST('[(0,0),(2,2)]' AS LSEG)",
        "CAST('(1,1.002)' AS POINT) <@ CAST('[(0,0),(2,2)]' AS LSEG)",
        "CAST('[(0,0),(1,1)]' AS LSEG) <> CAST('[(1,1),(0,0)]' AS LSEG)"]), True),
    ("TTT", "SELECT " + ", ".join(b(e) for e in [
        "CAST('[(0.5,0.5),(1,1)]' AS LSEG) ?# CAST('(2,2),(0,0)' AS BOX)",
        "CAST('{1,-1,0}' AS LINE) ?# CAST('(3,3),(2,2)' AS BOX)",
        "CAST('{0,-1,5}' AS LINE) ?# CAST('(3,3),(2,2)' AS BOX)"]), True),
    # Paths and polygons.
    ("TTTT", "SELECT AREA(CAST('((0,0),(4,0),(4,3))' AS PATH)), AREA(CAST('[(0,0),(4,0),(4,3)]' AS PATH)), "
             "LENGTH(CAST('[(0,0),(3,4)]' AS PATH)), LENGTH(CAST('((0,0),(3,4))' AS PATH))", True),
    ("TTTT", "SELECT CAST('[(0,0),(1,1)]' AS PATH) + CAST('[(2,2)]' AS PATH), CAST('((0,0),(1,1))' AS PATH) + "
             "CAST('[(2,2)]' AS PATH), CAST('((0,0),(1,0))' AS PATH) * CAST('(0,1)' AS POINT), "
             "PCLOSE(CAST('[(0,0),(1,0)]' AS PATH))", True),
    ("TTTT", "SELECT POLYGON(CAST('(2,1),(0,0)' AS BOX)), PATH(CAST('((0,0),(1,1),(2,0))' AS POLYGON)), "
             "@@ CAST('((0,0),(4,0),(4,4),(0,4))' AS POLYGON), POPEN(CAST('((0,0),(1,1))' AS PATH))", True),
    ("TTTTTT", "SELECT " + ", ".join(b(f"CAST('({x})' AS POINT) <@ CAST('((0,0),(0,2),(2,2),(2,0))' AS POLYGON)")
                                    for x in ["1,1", "2,1", "0,0", "2.0000001,1", "2.0000005,1", "3,1"]), True),
    ("TTTT", "SELECT " + ", ".join(b(e) for e in [
        "CAST('((0,0),(0,3),(1,3),(1,1),(2,1),(2,3),(3,3),(3,0))' AS POLYGON) @> "
        "CAST('((0.5,2),(0.5,2.5),(2.5,2.5),(2.5,2))' AS POLYGON)",
        "CAST('((0,0),(0,3),(1,3),(1,1),(2,1),(2,3),(3,3),(3,0))' AS POLYGON) @> "
        "CAST('((0.5,0.2),(0.5,0.5),(2.5,0.5),(2.5,0.2))' AS POLYGON)",
        "CAST('((0,0),(0,4),(4,4),(4,0))' AS POLYGON) @> CAST('((1,1),(1,3),(2,2),(5,3),(3,1))' AS POLYGON)",
        "CAST('((1,1),(1,2),(2,2),(2,1))' AS POLYGON) <@ CAST('((0,0),(0,4),(4,4),(4,0))' AS POLYGON)"]), True),
    ("TTTT", "SELECT " + ", ".join(b(e) for e in [
        "CAST('((0,0),(1,0),(1,1))' AS POLYGON) ~= CAST('((1,1),(0,0),(1,0))' AS POLYGON)",
        "CAST('((0,0),(1,0),(1,1))' AS POLYGON) ~= CAST('((0,0),(1,1),(1,0))' AS POLYGON)",
        "CAST('((0,0),(1,0),(1,1))' AS POLYGON) ~= CAST('((0,0),(1,1),(2,2))' AS POLYGON)",
        "CAST('((0,0),(2,0),(2,2),(0,2))' AS POLYGON) && CAST('((2,2),(3,2),(3,3))' AS POLYGON)"]), True),
    ("TTTT", "SELECT " + ", ".join(b(e) for e in [
        "CAST('((0,0),(1,1))' AS POLYGON) << CAST('((1.0000005,0),(2,1))' AS POLYGON)",
        "CAST('(5,5)' AS POINT) <@ CAST('[(0,0),(5,5)]' AS PATH)",
        "CAST('(1,0)' AS POINT) <@ CAST('((0,0),(2,2),(2,0))' AS PATH)",
        "CAST('[(0,0),(2,2)]' AS PATH) ?# CAST('[(0,2),(2,0)]' AS PATH)"]), True),
    ("TTTT", "SELECT CAST('(1,1)' AS POINT) <-> CAST('((0,0),(0,2),(2,2),(2,0))' AS POLYGON), "
             "CAST('(3,1)' AS POINT) <-> CAST('((0,0),(0,2),(2,2),(2,0))' AS POLYGON), "
             "CAST('(5,5)' AS POINT) <-> CAST('[(0,0),(1,0)]' AS PATH), "
             "CAST('((0,0),(0,1),(1,1),(1,0))' AS POLYGON) <-> CAST('((3,0),(3,1),(4,1),(4,0))' AS POLYGON)", True),
    ("TT", "SELECT CAST('[(0,0),(1,0)]' AS PATH) <-> CAST('[(0,3),(5,3),(5,9)]' AS PATH), "
           "CAST('((0,0),(2,0),(2,2))' AS PATH) <-> CAST('[(1,1),(1,5)]' AS PATH)", True),
    # Circles.
    ("TTTT", "SELECT " + ", ".join(b(e) for e in [
        "CAST('<(0,0),2>' AS CIRCLE) @> CAST('<(1,0),1>' AS CIRCLE)",
        "CAST('<(1,0),1>' AS CIRCLE) <@ CAST('<(0,0),2>' AS CIRCLE)",
        "CAST('<(0,0),1>' AS CIRCLE) << CAST('<(2.0000005,0),1>' AS CIRCLE)",
        "CAST('<(0,0),1>' AS CIRCLE) && CAST('<(2.0000005,0),1>' AS CIRCLE)"]), True),
    ("TTTT", "SELECT " + ", ".join(b(e) for e in [
        "CAST('<(0,0),1>' AS CIRCLE) @> CAST('(1,0)' AS POINT)",
        "CAST('<(0,0),1>' AS CIRCLE) @> CAST('(1.0000001,0)' AS POINT)",
        "CAST('<(0,0),1>' AS CIRCLE) <> CAST('<(9,9),1>' AS CIRCLE)",
        "CAST('<(0,0),1>' AS CIRCLE) ~= CAST('<(9,9),1>' AS CIRCLE)"]), True),
    ("TTTT", "SELECT CAST('<(0,0),1>' AS CIRCLE) <-> CAST('<(5,0),1>' AS CIRCLE), CAST('(0,0)' AS POINT) <-> "
             "CAST('<(5,0),1>' AS CIRCLE), CAST('<(0,0),1>' AS CIRCLE) * CAST('(0,2)' AS POINT), "
             "CAST('<(1,0),1>' AS CIRCLE) * CAST('(0,1)' AS POINT)", True),
    ("TTTT", "SELECT BOX(CAST('<(0,0),1>' AS CIRCLE)), CIRCLE(CAST('(2,2),(0,0)' AS BOX)), "
             "POLYGON(4, CAST('<(0,0),1>' AS CIRCLE)), CIRCLE(CAST('(1,1)' AS POINT), 2)", True),
    ("TTT", "SELECT POLYGON(CAST('<(3,3),2>' AS CIRCLE)), AREA(CIRCLE(CAST('(0,0)' AS POINT), -1)), "
            "CAST('<(1,1),1>' AS CIRCLE) <-> CAST('((0,0),(0,2),(2,2),(2,0))' AS POLYGON)", True),
]




def main():
    ap = argparse.ArgumentParser()
    here = os.path.dirname(os.path.abspath(__file__))
    ap.add_argument("--out", default=os.path.join(here, "..", "geometry", "geometry_pg.test"))
    args = ap.parse_args()
    with Pg() as pg:
        res = pg.run(SETUP + [q for _, q, _ in CASES])
    for s, (kind, msg) in zip(SETUP, res):
        if kind != "ok":
            raise SystemExit(f"setup failed on PostgreSQL: {s}: {msg}")
    out = ["# Generated by Server/tests/sql/gen/geometry_gen.py from PostgreSQL 15; do not edit.\n"
           "# Geometric columns, text forms, operators and functions where both dialects agree.\n"]
    for s in SETUP:
        out.append(f"statement ok\n{s}\n")
    for (types, q, ordered), (kind, rows) in zip(CASES, res[len(SETUP):]):
        if kind != "ok":
            raise SystemExit(f"PostgreSQL refused: {q}: {rows}")
        out.append(record(q, types, ordered, rows, 10000))
    with open(args.out, "w", encoding="utf-8") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main()
