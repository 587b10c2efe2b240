#!/usr/bin/env python3
"""The order-entry kit: load, run, check (see README.md).

  tpcc.py load  ENGINE -w W [--seed S] [--zsql PATH]
  tpcc.py run   ENGINE -w W --terminals N --seconds T [--ack-log FILE] [--seed S]
  tpcc.py check ENGINE

ENGINE is this server (--host, --port, --user, --password) or PostgreSQL
(--pg "conninfo"). load makes the tables, loads W warehouses, makes the
indexes and the procedures; run drives N terminals for T seconds and prints
the figures as one JSON line; check runs the twelve consistency conditions
and exits with 1 when one fails.
"""
import argparse
import concurrent.futures
import json
import os
import sys
import threading
import time

_HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, _HERE)
import tpcc_data  # noqa: E402
import tpcc_db  # noqa: E402
import tpcc_schema  # noqa: E402

KINDS = ["new_order", "payment", "order_status", "delivery", "stock_level"]


def connector(args):
    """A function making one session of the engine the arguments name."""
    if args.pg:
        return lambda: tpcc_db.Pg(args.pg)
    return lambda: tpcc_db.Zept(args.host, args.port, args.user, args.password, zsql=args.zsql)


def procedures(engine):
    """The CREATE PROCEDURE texts of an engine."""
    name = "tpcc_zept.sql" if engine == "zept" else "tpcc_pg.sql"
    with open(os.path.join(_HERE, name), encoding="utf-8") as f:
        text = f.read()
    out = []
    for piece in text.split("\n/\n"):
        lines = [ln for ln in piece.splitlines() if not ln.startswith("--")]
        body = "\n".join(lines).strip()
        if body:
            out.append(body)
    return out


# ---------------------------------------------------------------- load

def load(db, w, seed, log=print):
    """Makes the nine tables, loads warehouses 1 .. w from seed, then the
    indexes and the procedures. Loads through zsql run three tables at a
    time (each in its own zsql and session), so that making the rows of one
    overlaps the storing of others."""
    t0 = time.monotonic()
    for sql in tpcc_schema.tables(db.engine):
        db.execute(sql)
    pop = tpcc_data.Population(w, seed)
    # Warehouse by warehouse, so that the jobs running at once are mostly of
    # different tables.
    jobs = [("item", None)] + [(t, w_id) for w_id in range(1, w + 1) for t in tpcc_data.TABLES if t != "item"]

    # A LOAD locks its table: one table is loaded by one job at a time,
    # while the other jobs make their rows.
    locks = {t: threading.Lock() for t in tpcc_data.TABLES}

    def one(job):
        table, w_id = job
        rows = pop.rows(table, w_id)
        with locks[table]:
            db.load(table, tpcc_data.COLUMNS[table], rows)
        return len(rows)
    if getattr(db, "zsql", None):
        with concurrent.futures.ThreadPoolExecutor(max_workers=3) as ex:
            total = sum(ex.map(one, jobs))
    else:
        total = sum(one(j) for j in jobs)
    for sql in tpcc_schema.indexes(db.engine):
        db.execute(sql)
    for sql in procedures(db.engine):
        db.execute(sql)
    if db.engine == "pg":
        db.execute("ANALYZE")
    else:
        # Customers by last name and orders by customer are read through
        # their secondary indexes on a small database (one warehouse) only
        # when the planner has the tables' statistics: without them each
        # ties at the least cost with the primary key, whose two leading
        # columns then select the district's whole range (from some ten
        # warehouses on, the secondary index wins by its cost alone). The
        # other tables keep the default estimates, under which every
        # statement of the mix reads by its key.
        for table in ("customer", "orders"):
            db.execute("ANALYZE TABLE %s COMPUTE STATISTICS FOR ALL COLUMNS" % table)
    log("loaded %d warehouse(s), %d rows in %.1f s" % (w, total, time.monotonic() - t0))


# ---------------------------------------------------------------- check

def check(db, log=print):
    """Runs the consistency conditions; the numbers of those that fail."""
    failed = []
    for num, what, sql in tpcc_schema.CHECKS:
        n = int(db.execute(sql)[0][0])
        log("condition %2d %-66s %s" % (num, what, "holds" if n == 0 else "FAILS (%d)" % n))
        if n:
            failed.append(num)
    return failed


# ---------------------------------------------------------------- run

def _items_text(items):
    return "".join("%06d%06d%02d" % it for it in items)


class Terminal(threading.Thread):
    """One terminal: its own session, home warehouse and district; draws
    the mix's transactions with no keying or think time until the end time.
    A transaction refused with a retryable error is run again with the same
    inputs (counted in retries); any other error is counted and the
    terminal goes on; a lost connection ends the terminal (counted in
    lost)."""

    def __init__(self, connect, num, w, seed, end, ack):
        super().__init__(daemon=True)
        self.connect = connect
        self.num = num
        self.w_id = num % w + 1
        self.inp = tpcc_data.Inputs(seed, num, w, self.w_id, num // w % tpcc_data.DISTRICTS + 1)
        self.end = end
        self.ack = ack
        self.done = {k: 0 for k in KINDS}
        self.retries = {k: 0 for k in KINDS}
        self.errors = {k: 0 for k in KINDS}
        self.rollbacks = 0
        self.error_texts = []
        self.lost = None
        self.latency = {k: 0.0 for k in KINDS}

    def _one(self, db, kind):
        w = self.w_id
        if kind == "new_order":
            d, c, items, rbk = self.inp.new_order()
            # Stock rows are locked in item order, so two New-Orders never
            # wait for each other in a cycle.
            items.sort(key=lambda it: (it[1], it[0]))
            all_local = 1 if all(it[1] == w for it in items) else 0
            args = (w, d, c, len(items), all_local, _items_text(items)) if db.engine == "zept" else \
                (w, d, c, all_local, "{%s}" % ",".join(str(it[0]) for it in items),
                 "{%s}" % ",".join(str(it[1]) for it in items), "{%s}" % ",".join(str(it[2]) for it in items))
            return lambda: db.call("tpcc_new_order", args, 2), (w, d), rbk
        if kind == "payment":
            d, cw, cd, c, last, amount = self.inp.payment()
            return lambda: db.call("tpcc_payment", (w, d, cw, cd, c, last, amount), 2), None, False
        if kind == "order_status":
            d, c, last = self.inp.order_status()
            return lambda: db.call("tpcc_order_status", (w, d, c, last), 3), None, False
        if kind == "delivery":
            carrier = self.inp.delivery()
            return lambda: db.call("tpcc_delivery", (w, carrier), 1), None, False
        threshold = self.inp.stock_level()
        return lambda: db.call("tpcc_stock_level", (w, self.inp.d_id, threshold), 1), None, False

    def run(self):
        try:
            db = self.connect()
        except tpcc_db.Lost as e:
            self.lost = str(e)
            return
        try:
            while time.monotonic() < self.end:
                kind = self.inp.next_kind()
                fn, key, rbk = self._one(db, kind)
                t0 = time.monotonic()
                while True:
                    try:
                        out = fn()
                    except tpcc_db.DbError as e:
                        if rbk and e.code in (20001, "P0001") and "Item number is not valid" in str(e):
                            self.rollbacks += 1
                            self.done[kind] += 1
                            break
                        if e.retry and time.monotonic() < self.end + 30:
                            self.retries[kind] += 1
                            continue
                        self.errors[kind] += 1
                        if len(self.error_texts) < 5:
                            self.error_texts.append("%s: %s" % (kind, e))
                        break
                    else:
                        if rbk:
                            self.errors[kind] += 1
                            self.error_texts.append("new_order: an unused item was accepted")
                        else:
                            self.done[kind] += 1
                            if key is not None and self.ack is not None:
                                self.ack(key + (int(out[0]),))
                        break
                self.latency[kind] += time.monotonic() - t0
        except tpcc_db.Lost as e:
            self.lost = str(e)
        finally:
            db.close()


def run(connect, w, terminals, seconds, seed, ack_log=None):
    """Drives the terminals; the figures as a dict. With ack_log, each
    committed New-Order's key "w d o" is appended to that file (flushed
    at once) after its commit was acknowledged."""
    lock = threading.Lock()
    ack = None
    f = None
    if ack_log:
        f = open(ack_log, "a", encoding="ascii")

        def ack(key):
            with lock:
                f.write("%d %d %d\n" % key)
                f.flush()
    start = time.monotonic()
    end = start + seconds
    ts = [Terminal(connect, i, w, seed, end, ack) for i in range(terminals)]
    for t in ts:
        t.start()
    for t in ts:
        t.join()
    elapsed = max(time.monotonic() - start, 1e-9)
    if f:
        f.close()
    res = {"warehouses": w, "terminals": terminals, "seconds": round(elapsed, 1)}
    for name in ("done", "retries", "errors"):
        res[name] = {k: sum(getattr(t, name)[k] for t in ts) for k in KINDS}
    res["new_order_rollbacks"] = sum(t.rollbacks for t in ts)
    # tpmC: New-Orders completed per minute, the rolled back ones included
    # (they complete as the rules prescribe).
    res["tpmC"] = round(res["done"]["new_order"] * 60.0 / elapsed, 1)
    total = sum(res["done"].values())
    res["mix_percent"] = {k: round(100.0 * res["done"][k] / total, 1) if total else 0 for k in KINDS}
    res["mean_ms"] = {k: round(1000.0 * sum(t.latency[k] for t in ts) / max(1, res["done"][k]), 2) for k in KINDS}
    res["lost_terminals"] = sum(1 for t in ts if t.lost)
    res["error_samples"] = [e for t in ts for e in t.error_texts][:10]
    return res


# ---------------------------------------------------------------- main

def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("command", choices=["load", "run", "check"])
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=5138)
    ap.add_argument("--user", default="SYSDBA")
    ap.add_argument("--password", default=os.environ.get("ZEPTDB_PASSWORD"))
    ap.add_argument("--zsql", help="zsql, to load through its \\load (else INSERT batches)")
    ap.add_argument("--pg", help="a libpq connection string: run against PostgreSQL")
    ap.add_argument("-w", "--warehouses", type=int, default=1)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--terminals", type=int, default=4)
    ap.add_argument("--seconds", type=float, default=30)
    ap.add_argument("--ack-log")
    a = ap.parse_args(argv)
    connect = connector(a)
    if a.command == "load":
        db = connect()
        load(db, a.warehouses, a.seed)
        db.close()
        return 0
    if a.command == "check":
        db = connect()
        failed = check(db)
        db.close()
        return 1 if failed else 0
    res = run(connect, a.warehouses, a.terminals, a.seconds, a.seed, a.ack_log)
    print(json.dumps(res))
    return 0 if not any(res["errors"].values()) and not res["lost_terminals"] else 1


if __name__ == "__main__":
    sys.exit(main())
