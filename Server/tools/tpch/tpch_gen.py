#!/usr/bin/env python3
"""TPC-H data generator: the eight tables of the decision-support benchmark.

Sizes per scale factor, keys and value domains follow the public TPC-H
rules (sparse order keys, customers with a key divisible by 3 place no
order, four suppliers per part by the partsupp formula, ship, commit and
receipt dates after the order date, return flags and line statuses from
the current date 1995-06-17, order totals and statuses from their lines).
The text grammar is simplified to random words from a vocabulary that
keeps the queries' LIKE patterns selective ("special ... requests",
"Customer ... Complaints", colour names of part names).

Every value comes from the generator's own 64-bit linear congruential
generator, one stream per table, so the output depends on the seed and
the scale factor only, never on the Python version.

Usage:
  tpch_gen.py --sf 0.01 --target zept --out FILE   SQL for this server
  tpch_gen.py --sf 0.01 --target pg --out FILE     SQL for PostgreSQL (psql)
  tpch_gen.py ... --part schema|data|keys          one section only
The zept target writes a record file (statement ok blocks) when --slt is
given, else plain statements separated by lines holding ";".
"""

import argparse
import sys

MASK = (1 << 64) - 1


class Rng:
    """Knuth's MMIX linear congruential generator; high bits are used."""

    def __init__(self, seed):
        self.s = (seed * 0x9E3779B97F4A7C15 + 0x632BE59BD9B4E019) & MASK

    def next32(self):
        self.s = (self.s * 6364136223846793005 + 1442695040888963407) & MASK
        return self.s >> 32

    def rand(self, lo, hi):
        """Uniform integer in [lo, hi]."""
        return lo + (self.next32() * (hi - lo + 1) >> 32)

    def pick(self, seq):
        return seq[self.rand(0, len(seq) - 1)]


NATIONS = [("ALGERIA", 0), ("ARGENTINA", 1), ("BRAZIL", 1), ("CANADA", 1), ("EGYPT", 4), ("ETHIOPIA", 0),
           ("FRANCE", 3), ("GERMANY", 3), ("INDIA", 2), ("INDONESIA", 2), ("IRAN", 4), ("IRAQ", 4),
           ("JAPAN", 2), ("JORDAN", 4), ("KENYA", 0), ("MOROCCO", 0), ("MOZAMBIQUE", 0), ("PERU", 1),
           ("CHINA", 2), ("ROMANIA", 3), ("SAUDI ARABIA", 4), ("VIETNAM", 2), ("RUSSIA", 3),
           ("UNITED KINGDOM", 3), ("UNITED STATES", 1)]
REGIONS = ["AFRICA", "AMERICA", "ASIA", "EUROPE", "MIDDLE EAST"]
COLORS = ("almond antique aquamarine azure beige bisque black blanched blue blush brown burlywood burnished "
          "chartreuse chiffon chocolate coral cornflower cornsilk cream cyan dark deep dim dodger drab "
          "firebrick floral forest frosted gainsboro ghost goldenrod green grey honeydew hot indian ivory "
          "khaki lace lavender lawn lemon light lime linen magenta maroon medium metallic midnight mint "
          "misty moccasin navajo navy olive orange orchid pale papaya peach peru pink plum powder puff "
          "purple red rose rosy royal saddle salmon sandy seashell sienna sky slate smoke snow spring "
          "steel tan thistle tomato turquoise violet wheat white yellow").split()
TYPE1 = ["STANDARD", "SMALL", "MEDIUM", "LARGE", "ECONOMY", "PROMO"]
TYPE2 = ["ANODIZED", "BURNISHED", "PLATED", "POLISHED", "BRUSHED"]
TYPE3 = ["TIN", "NICKEL", "BRASS", "STEEL", "COPPER"]
CONT1 = ["SM", "LG", "MED", "JUMBO", "WRAP"]
CONT2 = ["CASE", "BOX", "BAG", "JAR", "PKG", "PACK", "CAN", "DRUM"]
SEGMENTS = ["AUTOMOBILE", "BUILDING", "FURNITURE", "MACHINERY", "HOUSEHOLD"]
PRIORITIES = ["1-URGENT", "2-HIGH", "3-MEDIUM", "4-NOT SPECIFIED", "5-LOW"]
INSTRUCT = ["DELIVER IN PERSON", "COLLECT COD", "NONE", "TAKE BACK RETURN"]
MODES = ["REG AIR", "AIR", "RAIL", "SHIP", "TRUCK", "MAIL", "FOB"]
WORDS = ("furiously quickly carefully blithely slyly ironic final regular express pending bold even "
         "silent unusual special requests deposits accounts packages instructions theodolites foxes "
         "pinto beans asymptotes dependencies platelets ideas excuses courts frets dolphins sheaves "
         "sleep wake haggle nag use boost cajole detect integrate thrash believe engage maintain "
         "across along above among against after before beside around about the of to and").split()

# Days from 0001-01-01 (proleptic Gregorian, day 1) for date arithmetic.
_MDAYS = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31]


def _leap(y):
    return y % 4 == 0 and (y % 100 != 0 or y % 400 == 0)


def day_number(y, m, d):
    n = 365 * (y - 1) + (y - 1) // 4 - (y - 1) // 100 + (y - 1) // 400
    for i in range(m - 1):
        n += _MDAYS[i] + (1 if i == 1 and _leap(y) else 0)
    return n + d


def day_text(n):
    y = (n - 1) // 366 + 1
    while day_number(y + 1, 1, 1) <= n:
        y += 1
    rest = n - day_number(y, 1, 1)
    m = 0
    while True:
        ml = _MDAYS[m] + (1 if m == 1 and _leap(y) else 0)
        if rest < ml:
            break
        rest -= ml
        m += 1
    return "%04d-%02d-%02d" % (y, m + 1, rest + 1)


START = day_number(1992, 1, 1)
END = day_number(1998, 12, 31)
CURRENT = day_number(1995, 6, 17)
_DATES = {}


def date_lit(n):
    t = _DATES.get(n)
    if t is None:
        t = _DATES[n] = day_text(n)
    return t


def money(cents):
    sign = "-" if cents < 0 else ""
    cents = abs(cents)
    return "%s%d.%02d" % (sign, cents // 100, cents % 100)


def text(rng, lo, hi):
    """Words of the vocabulary, lo..hi characters long."""
    want = rng.rand(lo, hi)
    out = []
    n = -1
    while n < want:
        w = rng.pick(WORDS)
        out.append(w)
        n += len(w) + 1
    s = " ".join(out)[:want].rstrip()
    return s if s else "x"


def vstring(rng, lo, hi):
    chars = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ,"
    return "".join(chars[rng.rand(0, len(chars) - 1)] for _ in range(rng.rand(lo, hi))).strip(",") or "a"


def phone(rng, nation):
    return "%02d-%03d-%03d-%04d" % (nation + 10, rng.rand(100, 999), rng.rand(100, 999), rng.rand(1000, 9999))


def q(s):
    return "'" + s.replace("'", "''") + "'"


def retail_cents(pk):
    return 90000 + ((pk // 10) % 20001) + 100 * (pk % 1000)


def counts(sf):
    return {"supplier": max(1, int(10000 * sf)), "part": max(1, int(200000 * sf)),
            "customer": max(1, int(150000 * sf)), "orders": max(1, int(1500000 * sf))}


def gen_tables(sf, seed):
    """Yields (table, row tuple of SQL literals) in load order."""
    c = counts(sf)
    S, P, C, O = c["supplier"], c["part"], c["customer"], c["orders"]
    r = Rng(seed * 16 + 1)
    for i, name in enumerate(REGIONS):
        yield "region", (str(i), q(name), q(text(r, 31, 115)))
    for i, (name, reg) in enumerate(NATIONS):
        yield "nation", (str(i), q(name), str(reg), q(text(r, 31, 114)))
    r = Rng(seed * 16 + 2)
    for sk in range(1, S + 1):
        nat = r.rand(0, 24)
        cm = text(r, 25, 100)
        # One supplier in twenty has complaints, another one in twenty recommendations.
        if sk % 20 == 7:
            cm = "careful Customer deposits Complaints " + cm[:60]
        elif sk % 20 == 13:
            cm = "quick Customer sleep Recommends " + cm[:60]
        yield "supplier", (str(sk), q("Supplier#%09d" % sk), q(vstring(r, 10, 40)), str(nat), q(phone(r, nat)),
                           money(r.rand(-99999, 999999)), q(cm))
    r = Rng(seed * 16 + 3)
    for pk in range(1, P + 1):
        names = []
        while len(names) < 5:
            w = r.pick(COLORS)
            if w not in names:
                names.append(w)
        m = r.rand(1, 5)
        yield "part", (str(pk), q(" ".join(names)), q("Manufacturer#%d" % m), q("Brand#%d%d" % (m, r.rand(1, 5))),
                       q("%s %s %s" % (r.pick(TYPE1), r.pick(TYPE2), r.pick(TYPE3))), str(r.rand(1, 50)),
                       q("%s %s" % (r.pick(CONT1), r.pick(CONT2))), money(retail_cents(pk)), q(text(r, 5, 22)))
    r = Rng(seed * 16 + 4)
    for pk in range(1, P + 1):
        for i in range(4):
            sk = (pk + i * (S // 4 + (pk - 1) // S)) % S + 1
            yield "partsupp", (str(pk), str(sk), str(r.rand(1, 9999)), money(r.rand(100, 100000)), q(text(r, 49, 198)))
    r = Rng(seed * 16 + 5)
    for ck in range(1, C + 1):
        nat = r.rand(0, 24)
        yield "customer", (str(ck), q("Customer#%09d" % ck), q(vstring(r, 10, 40)), str(nat), q(phone(r, nat)),
                           money(r.rand(-99999, 999999)), q(r.pick(SEGMENTS)), q(text(r, 29, 116)))
    r = Rng(seed * 16 + 6)
    clerks = max(1, int(sf * 1000))
    for i in range(O):
        ok = (i // 8) * 32 + i % 8 + 1
        ck = r.rand(1, C)
        while ck % 3 == 0:
            ck = r.rand(1, C)
        od = r.rand(START, END - 151)
        lines = []
        total = 0
        nf = 0
        for ln in range(1, r.rand(1, 7) + 1):
            pk = r.rand(1, P)
            sk = (pk + r.rand(0, 3) * (S // 4 + (pk - 1) // S)) % S + 1
            qty = r.rand(1, 50)
            ext = qty * retail_cents(pk)
            disc = r.rand(0, 10)
            tax = r.rand(0, 8)
            sd = od + r.rand(1, 121)
            cd = od + r.rand(30, 90)
            rd = sd + r.rand(1, 30)
            rf = r.pick("RA") if rd <= CURRENT else "N"
            ls = "O" if sd > CURRENT else "F"
            nf += ls == "F"
            # extendedprice * (1 + tax) * (1 - discount), in cents, rounded half up
            total += (ext * (100 + tax) * (100 - disc) + 5000) // 10000
            lines.append((str(ok), str(pk), str(sk), str(ln), str(qty), money(ext), "0.%02d" % disc, "0.%02d" % tax,
                          q(rf), q(ls), q(date_lit(sd)), q(date_lit(cd)), q(date_lit(rd)), q(r.pick(INSTRUCT)),
                          q(r.pick(MODES)), q(text(r, 10, 43))))
        status = "F" if nf == len(lines) else ("O" if nf == 0 else "P")
        cm = text(r, 19, 78)
        yield "orders", (str(ok), str(ck), q(status), money(total), q(date_lit(od)), q(r.pick(PRIORITIES)),
                         q("Clerk#%09d" % r.rand(1, clerks)), "0", q(cm))
        for row in lines:
            yield "lineitem", row


COLUMNS = {
    "region": [("r_regionkey", "INTEGER"), ("r_name", "VARCHAR(25)"), ("r_comment", "VARCHAR(152)")],
    "nation": [("n_nationkey", "INTEGER"), ("n_name", "VARCHAR(25)"), ("n_regionkey", "INTEGER"),
               ("n_comment", "VARCHAR(152)")],
    "supplier": [("s_suppkey", "INTEGER"), ("s_name", "VARCHAR(25)"), ("s_address", "VARCHAR(40)"),
                 ("s_nationkey", "INTEGER"), ("s_phone", "VARCHAR(15)"), ("s_acctbal", "DECIMAL(15,2)"),
                 ("s_comment", "VARCHAR(101)")],
    "part": [("p_partkey", "INTEGER"), ("p_name", "VARCHAR(55)"), ("p_mfgr", "VARCHAR(25)"),
             ("p_brand", "VARCHAR(10)"), ("p_type", "VARCHAR(25)"), ("p_size", "INTEGER"),
             ("p_container", "VARCHAR(10)"), ("p_retailprice", "DECIMAL(15,2)"), ("p_comment", "VARCHAR(23)")],
    "partsupp": [("ps_partkey", "INTEGER"), ("ps_suppkey", "INTEGER"), ("ps_availqty", "INTEGER"),
                 ("ps_supplycost", "DECIMAL(15,2)"), ("ps_comment", "VARCHAR(199)")],
    "customer": [("c_custkey", "INTEGER"), ("c_name", "VARCHAR(25)"), ("c_address", "VARCHAR(40)"),
                 ("c_nationkey", "INTEGER"), ("c_phone", "VARCHAR(15)"), ("c_acctbal", "DECIMAL(15,2)"),
                 ("c_mktsegment", "VARCHAR(10)"), ("c_comment", "VARCHAR(117)")],
    "orders": [("o_orderkey", "INTEGER"), ("o_custkey", "INTEGER"), ("o_orderstatus", "CHAR(1)"),
               ("o_totalprice", "DECIMAL(15,2)"), ("o_orderdate", "DATE"), ("o_orderpriority", "VARCHAR(15)"),
               ("o_clerk", "VARCHAR(15)"), ("o_shippriority", "INTEGER"), ("o_comment", "VARCHAR(79)")],
    "lineitem": [("l_orderkey", "INTEGER"), ("l_partkey", "INTEGER"), ("l_suppkey", "INTEGER"),
                 ("l_linenumber", "INTEGER"), ("l_quantity", "DECIMAL(15,2)"), ("l_extendedprice", "DECIMAL(15,2)"),
                 ("l_discount", "DECIMAL(15,2)"), ("l_tax", "DECIMAL(15,2)"), ("l_returnflag", "CHAR(1)"),
                 ("l_linestatus", "CHAR(1)"), ("l_shipdate", "DATE"), ("l_commitdate", "DATE"),
                 ("l_receiptdate", "DATE"), ("l_shipinstruct", "VARCHAR(25)"), ("l_shipmode", "VARCHAR(10)"),
                 ("l_comment", "VARCHAR(44)")],
}
TABLES = ["region", "nation", "supplier", "part", "partsupp", "customer", "orders", "lineitem"]
PKEYS = {"region": ["r_regionkey"], "nation": ["n_nationkey"], "supplier": ["s_suppkey"], "part": ["p_partkey"],
         "partsupp": ["ps_partkey", "ps_suppkey"], "customer": ["c_custkey"], "orders": ["o_orderkey"],
         "lineitem": ["l_orderkey", "l_linenumber"]}
FKEYS = [("nation", "n_regionkey", "region"), ("supplier", "s_nationkey", "nation"),
         ("customer", "c_nationkey", "nation"), ("partsupp", "ps_partkey", "part"),
         ("partsupp", "ps_suppkey", "supplier"), ("orders", "o_custkey", "customer"),
         ("lineitem", "l_orderkey", "orders")]
# The indexes a user would add for the join and date columns the queries use.
INDEXES = [("lineitem", "l_partkey, l_suppkey"), ("lineitem", "l_shipdate"), ("orders", "o_custkey"),
           ("orders", "o_orderdate"), ("partsupp", "ps_suppkey"), ("customer", "c_nationkey"),
           ("supplier", "s_nationkey")]


def schema_sql(target):
    out = []
    for t in TABLES:
        cols = ", ".join("%s %s" % c for c in COLUMNS[t])
        out.append("CREATE TABLE %s (%s, PRIMARY KEY (%s))" % (t, cols, ", ".join(PKEYS[t])))
    return out


def keys_sql(target):
    out = []
    for t, col, ref in FKEYS:
        out.append("ALTER TABLE %s ADD CONSTRAINT %s_%s_fk FOREIGN KEY (%s) REFERENCES %s" % (t, t, col, col, ref))
    for i, (t, cols) in enumerate(INDEXES):
        out.append("CREATE INDEX %s_i%d ON %s (%s)" % (t, i + 1, t, cols))
    for t in TABLES:
        out.append("ANALYZE TABLE %s COMPUTE STATISTICS FOR ALL COLUMNS" % t if target == "zept" else "ANALYZE " + t)
    return out


def data_sql(sf, seed, batch):
    """INSERT statements of at most `batch` rows each; orders and their
    lines are generated together and collected per table."""
    bufs = {}
    for t, row in gen_tables(sf, seed):
        rows = bufs.setdefault(t, [])
        rows.append("(" + ", ".join(row) + ")")
        if len(rows) >= batch:
            yield "INSERT INTO %s VALUES %s" % (t, ", ".join(rows))
            rows.clear()
    for t in TABLES:
        if bufs.get(t):
            yield "INSERT INTO %s VALUES %s" % (t, ", ".join(bufs[t]))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--sf", type=float, default=0.01)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--target", choices=["zept", "pg"], default="zept")
    ap.add_argument("--part", choices=["all", "schema", "data", "keys"], default="all")
    ap.add_argument("--batch", type=int, default=500)
    ap.add_argument("--slt", action="store_true", help="write 'statement ok' records")
    ap.add_argument("--out", default="-")
    a = ap.parse_args()
    f = sys.stdout if a.out == "-" else open(a.out, "w")
    stmts = []
    if a.part in ("all", "schema"):
        stmts.append(schema_sql(a.target))
    if a.part in ("all", "data"):
        stmts.append(data_sql(a.sf, a.seed, a.batch))
    if a.part in ("all", "keys"):
        stmts.append(keys_sql(a.target))
    if a.slt:
        f.write("# TPC-H tables at scale factor %g, seed %d: written by tpch_gen.py at build time.\n" % (a.sf, a.seed))
    for group in stmts:
        for s in group:
            if a.slt:
                f.write("\nstatement ok\n%s\n" % s)
            elif a.target == "pg":
                f.write(s + ";\n")
            else:
                f.write(s + "\n;\n")
    if f is not sys.stdout:
        f.close()


if __name__ == "__main__":
    main()
