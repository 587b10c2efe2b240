#!/usr/bin/env python3
"""Writes ../right/<name>.test for every case file right_cases/<name>.py:
small repros of query shapes that once gave wrong rows here, with the rows
PostgreSQL 15 returns for them (see rqc_pg.py for the throw-away server).

The files of ../right share one server, so the tables of a case file
begin with its name and an underscore. A case file defines CASES, run in
order in one session on PostgreSQL and in the written test:
  - a string: a statement (CREATE, INSERT, UPDATE ...) that must succeed;
  - (comment, sql, types, ordered): a query, types one letter per column
    (I integer, R decimal at 3 places, T text), ordered when the query's
    ORDER BY orders its rows totally; a comment starts a group of cases;
  - (comment, sql, types, ordered, rows, why): a query whose answer here
    differs from PostgreSQL's by this dialect's rules; rows (lists of texts,
    None for NULL) are written instead, and why says which rule decides.

Run from this directory: python3 right_answers_gen.py [name ...]
"""
import importlib.util
import os
import sys

import rqc_pg

HERE = os.path.dirname(os.path.abspath(__file__))


def load(name):
    found = importlib.util.spec_from_file_location(name, os.path.join(HERE, "right_cases", name + ".py"))
    mod = importlib.util.module_from_spec(found)
    found.loader.exec_module(mod)
    return mod


def write(pg, name):
    mod = load(name)
    cases = mod.CASES
    sqls = [c if isinstance(c, str) else c[1] for c in cases]
    res = pg.run(sqls)
    bad = [(s, r[1]) for s, r in zip(sqls, res) if r[0] != "ok"]
    for sql, msg in bad:
        print(f"{name}: PostgreSQL refused: {sql}\n  {msg}", file=sys.stderr)
    if bad:
        return False
    head = (mod.__doc__ or "").strip().split("\n")
    out = ["# " + ln if ln else "#" for ln in head]
    out += ["# Expected rows come from PostgreSQL 15 through gen/right_answers_gen.py,",
            f"# which writes this file from gen/right_cases/{name}.py.", ""]
    for c, r in zip(cases, res):
        if isinstance(c, str):
            out.append(f"statement ok\n{c}\n")
            continue
        comment, sql, types, ordered = c[:4]
        rows = r[1]
        if comment:
            out.append("\n".join("# " + ln for ln in comment.split("\n")))
        if len(c) > 4:
            out.append("# PostgreSQL answers " + repr(rows) + "; here " + c[5])
            rows = c[4]
        out.append(rqc_pg.record(sql, types, ordered, rows, 1000))
    with open(os.path.join(HERE, "..", "right", f"{name}.test"), "w", encoding="utf-8") as f:
        f.write("\n".join(out))
    return True


def main():
    names = sys.argv[1:] or sorted(f[:-3] for f in os.listdir(os.path.join(HERE, "right_cases"))
                                   if f.endswith(".py"))
    ok = True
    for name in names:
        with rqc_pg.Pg() as pg:
            ok = write(pg, name) and ok
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
