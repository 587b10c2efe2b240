#!/usr/bin/env python3
"""The order-entry kit (Server/tools/tpcc) against a fresh server, as a test
program of zsql_e2e:

  tpcc_e2e.py --host H --port P --user U --password PW --root INSTALL --home HOME

1. Loads one warehouse, drives 4 terminals for 30 seconds with the mix of
   45/43/4/4/4 and checks that no transaction failed (the 1% New-Orders
   with an unused item must be refused, and are), then the twelve
   consistency conditions. Each condition's query is first shown to see a
   fault: one row changed so that the condition breaks, in a transaction
   rolled back afterwards.
2. Drives 4 terminals again, logging the key of every New-Order whose
   commit was acknowledged, kills the server with SIGKILL while they run,
   waits for the fixture to start it again on the same home, and checks the
   conditions and that every acknowledged order is there with its lines.

zsql for the load comes in ZP_ZSQL. Exit status 0 when every check held.
"""
import os
import signal
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tools", "tpcc"))
import tpcc  # noqa: E402
import tpcc_db  # noqa: E402
import tpcc_schema  # noqa: E402
import zeptdb  # noqa: E402  (tpcc_db puts the driver on the path)

SLOWDOWN = float(os.environ.get("ZP_TEST_SLOWDOWN", "1") or 1)
failures = []


def expect(cond, what):
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        failures.append(what)


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


# One row change per condition that breaks it (district 1 of warehouse 1;
# order 1 is delivered at load time, so it has a carrier and delivery dates).
FAULTS = {
    1: "UPDATE warehouse SET w_ytd = w_ytd + 1 WHERE w_id = 1",
    2: "UPDATE district SET d_next_o_id = d_next_o_id + 1 WHERE d_w_id = 1 AND d_id = 1",
    3: "DELETE FROM new_order WHERE no_w_id = 1 AND no_d_id = 1 AND no_o_id = 2500",
    4: "DELETE FROM order_line WHERE ol_w_id = 1 AND ol_d_id = 1 AND ol_o_id = 1 AND ol_number = 1",
    5: "UPDATE orders SET o_carrier_id = NULL WHERE o_w_id = 1 AND o_d_id = 1 AND o_id = 1",
    6: "DELETE FROM order_line WHERE ol_w_id = 1 AND ol_d_id = 1 AND ol_o_id = 1 AND ol_number = 1",
    7: "UPDATE order_line SET ol_delivery_d = NULL WHERE ol_w_id = 1 AND ol_d_id = 1 AND ol_o_id = 1 AND ol_number = 1",
    8: "UPDATE history SET h_amount = h_amount + 1 WHERE h_w_id = 1 AND h_d_id = 1 AND h_c_id = 1",
    9: "UPDATE district SET d_ytd = d_ytd + 1 WHERE d_w_id = 1 AND d_id = 1",
    10: "UPDATE customer SET c_balance = c_balance + 1 WHERE c_w_id = 1 AND c_d_id = 1 AND c_id = 1",
    11: "DELETE FROM new_order WHERE no_w_id = 1 AND no_d_id = 1 AND no_o_id = 2500",
    12: "UPDATE customer SET c_ytd_payment = c_ytd_payment + 1 WHERE c_w_id = 1 AND c_d_id = 1 AND c_id = 1",
}


def checks_see_faults(addr):
    conn = zeptdb.connect(**addr, autocommit=False)
    cur = conn.cursor()
    for num, what, sql in tpcc_schema.CHECKS:
        cur.execute(FAULTS[num])
        cur.execute(sql)
        n = cur.fetchall()[0][0]
        conn.rollback()
        expect(n > 0, "condition %d sees a row changed to break it (%d)" % (num, n))
    conn.close()


def conditions_hold(db, when):
    failed = tpcc.check(db, log=lambda s: print("     " + s, flush=True))
    expect(not failed, "the consistency conditions hold %s%s" % (when, " (failed: %s)" % failed if failed else ""))


def run_ok(res, what):
    print("     " + str(res), flush=True)
    expect(res["lost_terminals"] == 0, what + ": no terminal lost its session")
    expect(not any(res["errors"].values()), what + ": no transaction failed %s" % res["error_samples"])
    expect(all(res["done"][k] > 0 for k in tpcc.KINDS), what + ": every transaction ran")
    # The driver counts a New-Order with an unused item that commits as an
    # error (above); this checks that the run drew such New-Orders at all.
    # The inputs are seeded: with seed 1 the four terminals draw their first
    # unused item at their 136th, 230th, 263rd and 173rd New-Order, so only
    # a run of 4 x 263 New-Orders surely has one (a sanitizer build on two
    # cores completes about 500 in the 30 s).
    expect(res["new_order_rollbacks"] > 0 or res["done"]["new_order"] < 4 * 263,
           what + ": New-Orders with an unused item were refused")


def reads_use_secondary_indexes(db):
    """Payment's and Order-Status's reads by last name and by customer go
    through the two secondary indexes after the load: through the primary
    key they read the district's 3,000 customers or orders each time."""
    for sql, index in (
            ("SELECT COUNT(*) FROM customer WHERE c_w_id = 1 AND c_d_id = 1 AND c_last = 'BARBARABAR'",
             "CUSTOMER_LAST"),
            ("SELECT c_id FROM customer WHERE c_w_id = 1 AND c_d_id = 2 AND c_last = 'OUGHTPRIPRES' "
             "ORDER BY c_first", "CUSTOMER_LAST"),
            ("SELECT o_id FROM orders WHERE o_w_id = 1 AND o_d_id = 3 AND o_c_id = 7 ORDER BY o_id DESC",
             "ORDERS_CUSTOMER")):
        plan = " ".join(str(c) for r in db.execute("EXPLAIN " + sql) for c in r)
        expect("(index=%s)" % index in plan, "%s reads through %s: %s" % (sql, index, plan))


def server_pid(root):
    runs = len(read(os.path.join(root, "server.exits")).splitlines())
    text = read(os.path.join(root, "server%s.out" % ("." + str(runs) if runs else "")))
    key = "database server PID="
    at = text.find(key)
    return int(text[at + len(key):].split()[0]) if at >= 0 else None


def main(argv):
    a = dict(zip(argv[0::2], argv[1::2]))
    root = a["--root"]
    addr = dict(host=a["--host"], port=int(a["--port"]), user=a["--user"], password=a["--password"])
    connect = lambda: tpcc_db.Zept(addr["host"], addr["port"], addr["user"], addr["password"],  # noqa: E731
                                   zsql=os.environ.get("ZP_ZSQL"))

    db = connect()
    tpcc.load(db, 1, 1)
    reads_use_secondary_indexes(db)
    checks_see_faults(addr)
    res = tpcc.run(connect, 1, 4, 30, 1)
    run_ok(res, "30 s run")
    conditions_hold(db, "after the run")
    db.close()

    # Kill the server while 4 terminals run; ack.log gets each New-Order
    # whose commit the server acknowledged.
    ack_log = os.path.join(root, "tpcc_ack.log")
    exits = len(read(os.path.join(root, "server.exits")).splitlines())
    box = {}
    driver = threading.Thread(target=lambda: box.update(res=tpcc.run(connect, 1, 4, 120 * SLOWDOWN, 2, ack_log)))
    driver.start()
    deadline = time.monotonic() + 60 * SLOWDOWN
    while time.monotonic() < deadline and len(read(ack_log).splitlines()) < 200:
        time.sleep(0.05)
    pid = server_pid(root)
    expect(pid is not None, "the server's process id is known")
    if pid is None:
        return 1
    os.kill(pid, signal.SIGKILL)
    driver.join(180 * SLOWDOWN)
    expect(not driver.is_alive(), "the terminals ended when the server died")
    res = box.get("res", {})
    expect(res.get("lost_terminals") == 4, "every terminal lost its session")
    acked = set(tuple(int(x) for x in ln.split()) for ln in read(ack_log).splitlines() if ln.strip())
    expect(len(acked) >= 200, "New-Orders were acknowledged before the kill (%d)" % len(acked))

    db = None
    deadline = time.monotonic() + 180 * SLOWDOWN
    while time.monotonic() < deadline and db is None:
        if len(read(os.path.join(root, "server.exits")).splitlines()) > exits:
            try:
                db = connect()
            except tpcc_db.Lost:
                time.sleep(0.2)
        else:
            time.sleep(0.2)
    expect(db is not None, "the server came back on the same home")
    if db is None:
        return 1
    conditions_hold(db, "after the kill and restart")
    found = set((int(w), int(d), int(o)) for w, d, o in
                db.execute("SELECT o_w_id, o_d_id, o_id FROM orders WHERE o_id > 3000"))
    missing = sorted(acked - found)
    expect(not missing, "every acknowledged New-Order is there (%d acknowledged, missing %s)" %
           (len(acked), missing[:10]))
    db.close()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
