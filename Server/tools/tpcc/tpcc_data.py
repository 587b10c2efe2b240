"""The initial rows of the order-entry database for W warehouses, and the
random inputs the terminals draw, after the public TPC-C rules (the
population rules of its clause 4.3.3.1 and the input rules of its clause 2).

Every value comes from the kit's own 64-bit linear congruential generator,
one stream per table and warehouse, so the rows depend on the seed and W
only, never on the Python version or on the order the tables are made in.
Random texts are slices of one random pool at random offsets: each slice
has the required length and alphabet, and drawing a slice costs one random
number instead of one per character, which keeps W = 1 (about 500,000
rows) to a few seconds of Python.

Values are Python ints and strs (amounts as decimal texts, times as
datetime), NULL as None; both loaders take them as they are.
"""
import datetime

MASK = (1 << 64) - 1

ITEMS = 100000
DISTRICTS = 10
CUSTOMERS = 3000          # per district
ORDERS = 3000             # per district
NEW_ORDERS_FROM = 2101    # orders 2101 .. 3000 are undelivered
SYLLABLES = ["BAR", "OUGHT", "ABLE", "PRI", "PRES", "ESE", "ANTI", "CALLY", "ATION", "EING"]

# The constants C of NURand (TPC-C clause 2.1.6): C_LAST of the load and of the
# run differ by 70, inside the allowed 65 .. 119 (not 96 or 112).
C_LAST_LOAD = 157
C_LAST_RUN = 227
C_ID = 259
C_ITEM = 7911

_ALNUM = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
_POOL_LEN = 1 << 16


class Rng:
    """Knuth's MMIX linear congruential generator; the high bits are used."""

    __slots__ = ("s",)

    def __init__(self, *seed):
        s = 0x632BE59BD9B4E019
        for v in seed:
            s = ((s ^ (v & MASK)) * 0x9E3779B97F4A7C15 + 0x2545F4914F6CDD1D) & MASK
        self.s = s

    def rand(self, lo, hi):
        """A uniform integer in [lo, hi]."""
        self.s = s = (self.s * 6364136223846793005 + 1442695040888963407) & MASK
        return lo + ((s >> 32) * (hi - lo + 1) >> 32)

    def nurand(self, a, x, y, c):
        """NURand(A, x, y) of TPC-C clause 2.1.6."""
        return (((self.rand(0, a) | self.rand(x, y)) + c) % (y - x + 1)) + x


class Texts:
    """Random texts of TPC-C clause 4.3.2.2: a-strings (letters and digits) and
    n-strings (digits), as slices of a pool made once from the seed."""

    def __init__(self, seed):
        r = Rng(seed, 0x7e47)
        n = len(_ALNUM)
        self.a = "".join(_ALNUM[r.rand(0, n - 1)] for _ in range(_POOL_LEN + 600))
        self.n = "".join(chr(48 + r.rand(0, 9)) for _ in range(_POOL_LEN + 40))

    def astr(self, r, lo, hi):
        ln = lo if lo == hi else r.rand(lo, hi)
        at = r.rand(0, _POOL_LEN)
        return self.a[at:at + ln]

    def nstr(self, r, ln):
        at = r.rand(0, _POOL_LEN)
        return self.n[at:at + ln]

    def data(self, r, lo, hi):
        """I_DATA and S_DATA: 10% of the rows hold "ORIGINAL" at a random place."""
        s = self.astr(r, lo, hi)
        if r.rand(1, 10) == 1:
            at = r.rand(0, len(s) - 8)
            s = s[:at] + "ORIGINAL" + s[at + 8:]
        return s

    def zip(self, r):
        return self.nstr(r, 4) + "11111"

    def address(self, r):
        """Street 1, street 2, city, state, zip."""
        return (self.astr(r, 10, 20), self.astr(r, 10, 20), self.astr(r, 10, 20),
                _ALNUM[r.rand(0, 25)].upper() + _ALNUM[r.rand(0, 25)].upper(), self.zip(r))


def last_name(num):
    """C_LAST of TPC-C clause 4.3.2.3: the syllables of the three digits of num."""
    return SYLLABLES[num // 100] + SYLLABLES[(num // 10) % 10] + SYLLABLES[num % 10]


def money(cents):
    """An amount in cents as a decimal text."""
    sign = "-" if cents < 0 else ""
    cents = abs(cents)
    return "%s%d.%02d" % (sign, cents // 100, cents % 100)


def rate(tenk):
    """A rate in ten-thousandths (0 .. 5000) as a decimal text."""
    return "0.%04d" % tenk


# The nine tables in load order, each with its column names.
COLUMNS = {
    "warehouse": ["w_id", "w_name", "w_street_1", "w_street_2", "w_city", "w_state", "w_zip", "w_tax", "w_ytd"],
    "district": ["d_id", "d_w_id", "d_name", "d_street_1", "d_street_2", "d_city", "d_state", "d_zip", "d_tax",
                 "d_ytd", "d_next_o_id"],
    "customer": ["c_id", "c_d_id", "c_w_id", "c_first", "c_middle", "c_last", "c_street_1", "c_street_2",
                 "c_city", "c_state", "c_zip", "c_phone", "c_since", "c_credit", "c_credit_lim", "c_discount",
                 "c_balance", "c_ytd_payment", "c_payment_cnt", "c_delivery_cnt", "c_data"],
    "history": ["h_c_id", "h_c_d_id", "h_c_w_id", "h_d_id", "h_w_id", "h_date", "h_amount", "h_data"],
    "orders": ["o_id", "o_d_id", "o_w_id", "o_c_id", "o_entry_d", "o_carrier_id", "o_ol_cnt", "o_all_local"],
    "new_order": ["no_o_id", "no_d_id", "no_w_id"],
    "order_line": ["ol_o_id", "ol_d_id", "ol_w_id", "ol_number", "ol_i_id", "ol_supply_w_id", "ol_delivery_d",
                   "ol_quantity", "ol_amount", "ol_dist_info"],
    "item": ["i_id", "i_im_id", "i_name", "i_price", "i_data"],
    "stock": ["s_i_id", "s_w_id", "s_quantity", "s_dist_01", "s_dist_02", "s_dist_03", "s_dist_04", "s_dist_05",
              "s_dist_06", "s_dist_07", "s_dist_08", "s_dist_09", "s_dist_10", "s_ytd", "s_order_cnt",
              "s_remote_cnt", "s_data"],
}
TABLES = ["item", "warehouse", "district", "customer", "history", "orders", "new_order", "order_line", "stock"]


class Population:
    """The rows of each table for warehouses 1 .. w from seed. load_time is
    the date of the rows made "at load time" (C_SINCE, H_DATE, O_ENTRY_D);
    it is part of the input, so two loads of one seed are the same rows."""

    def __init__(self, w, seed, load_time=datetime.datetime(2026, 1, 1, 12, 0, 0)):
        self.w = w
        self.seed = seed
        self.now = load_time
        self.t = Texts(seed)

    def rows(self, table, w_id=None):
        """The rows of table (item: all; the others: of warehouse w_id)."""
        return getattr(self, "_" + table)(w_id)

    def _item(self, _w):
        r, t = Rng(self.seed, 1), self.t
        return [(i, r.rand(1, 10000), t.astr(r, 14, 24), money(r.rand(100, 10000)), t.data(r, 26, 50))
                for i in range(1, ITEMS + 1)]

    def _warehouse(self, w):
        r, t = Rng(self.seed, 2, w), self.t
        return [(w, t.astr(r, 6, 10)) + t.address(r) + (rate(r.rand(0, 2000)), "300000.00")]

    def _district(self, w):
        r, t = Rng(self.seed, 3, w), self.t
        return [(d, w, t.astr(r, 6, 10)) + t.address(r) + (rate(r.rand(0, 2000)), "30000.00", ORDERS + 1)
                for d in range(1, DISTRICTS + 1)]

    def _customer(self, w):
        r, t, now = Rng(self.seed, 4, w), self.t, self.now
        out = []
        for d in range(1, DISTRICTS + 1):
            for c in range(1, CUSTOMERS + 1):
                last = last_name(c - 1 if c <= 1000 else r.nurand(255, 0, 999, C_LAST_LOAD))
                credit = "BC" if r.rand(1, 10) == 1 else "GC"
                out.append((c, d, w, t.astr(r, 8, 16), "OE", last) + t.address(r) +
                           (t.nstr(r, 16), now, credit, "50000.00", rate(r.rand(0, 5000)), "-10.00", "10.00", 1, 0,
                            t.astr(r, 300, 500)))
        return out

    def _history(self, w):
        r, t, now = Rng(self.seed, 5, w), self.t, self.now
        return [(c, d, w, d, w, now, "10.00", t.astr(r, 12, 24))
                for d in range(1, DISTRICTS + 1) for c in range(1, CUSTOMERS + 1)]

    def _order_plan(self, w):
        """Per district the customer of each order (a random permutation)
        and each order's line count and carrier, shared by ORDERS and
        ORDER_LINE."""
        r = Rng(self.seed, 6, w)
        plan = []
        for d in range(1, DISTRICTS + 1):
            perm = list(range(1, CUSTOMERS + 1))
            for i in range(len(perm) - 1, 0, -1):
                j = r.rand(0, i)
                perm[i], perm[j] = perm[j], perm[i]
            for o in range(1, ORDERS + 1):
                carrier = r.rand(1, 10) if o < NEW_ORDERS_FROM else None
                plan.append((o, d, perm[o - 1], r.rand(5, 15), carrier))
        return plan

    def _orders(self, w):
        now = self.now
        return [(o, d, w, c, now, carrier, cnt, 1) for o, d, c, cnt, carrier in self._order_plan(w)]

    def _new_order(self, w):
        return [(o, d, w) for d in range(1, DISTRICTS + 1) for o in range(NEW_ORDERS_FROM, ORDERS + 1)]

    def _order_line(self, w):
        r, t, now = Rng(self.seed, 7, w), self.t, self.now
        out = []
        for o, d, _c, cnt, _carrier in self._order_plan(w):
            delivered = o < NEW_ORDERS_FROM
            for n in range(1, cnt + 1):
                out.append((o, d, w, n, r.rand(1, ITEMS), w, now if delivered else None, 5,
                            "0.00" if delivered else money(r.rand(1, 999999)), t.astr(r, 24, 24)))
        return out

    def _stock(self, w):
        r, t = Rng(self.seed, 8, w), self.t
        a = t.a
        out = []
        for i in range(1, ITEMS + 1):
            q = r.rand(10, 100)
            dist = []
            for _k in range(10):
                at = r.rand(0, _POOL_LEN)
                dist.append(a[at:at + 24])
            out.append((i, w, q) + tuple(dist) + (0, 0, 0, t.data(r, 26, 50)))
        return out


class Inputs:
    """The random inputs of the five transactions for one terminal
    (TPC-C clauses 2.4.1, 2.5.1, 2.6.1, 2.7.1, 2.8.1): the terminal's home
    warehouse w_id and its own district for Stock-Level."""

    def __init__(self, seed, terminal, w, w_id, d_id):
        self.r = Rng(seed, 0x7e4, terminal)
        self.w = w
        self.w_id = w_id
        self.d_id = d_id
        # The deck of the mix: 45 New-Order, 43 Payment and 4 each of the
        # others per 100 transactions, shuffled for each round.
        self.deck = []

    def next_kind(self):
        if not self.deck:
            d = ["new_order"] * 45 + ["payment"] * 43 + ["order_status"] * 4 + ["delivery"] * 4 + \
                ["stock_level"] * 4
            r = self.r
            for i in range(len(d) - 1, 0, -1):
                j = r.rand(0, i)
                d[i], d[j] = d[j], d[i]
            self.deck = d
        return self.deck.pop()

    def _other_w(self):
        if self.w == 1:
            return self.w_id
        o = self.r.rand(1, self.w - 1)
        return o if o < self.w_id else o + 1

    def new_order(self):
        """(d_id, c_id, items, rollback): items a list of (i_id,
        supply_w_id, quantity); with rollback the last item is unused."""
        r = self.r
        d_id = r.rand(1, DISTRICTS)
        c_id = r.nurand(1023, 1, CUSTOMERS, C_ID)
        cnt = r.rand(5, 15)
        rbk = r.rand(1, 100) == 1
        items = []
        for n in range(cnt):
            i_id = ITEMS + 1 if rbk and n == cnt - 1 else r.nurand(8191, 1, ITEMS, C_ITEM)
            sw = self._other_w() if r.rand(1, 100) == 1 else self.w_id
            items.append((i_id, sw, r.rand(1, 10)))
        return d_id, c_id, items, rbk

    def _customer(self):
        """(c_id, c_last): 60% by last name (c_id None), else by number."""
        r = self.r
        if r.rand(1, 100) <= 60:
            return None, last_name(r.nurand(255, 0, 999, C_LAST_RUN))
        return r.nurand(1023, 1, CUSTOMERS, C_ID), None

    def payment(self):
        """(d_id, c_w_id, c_d_id, c_id, c_last, amount text)."""
        r = self.r
        d_id = r.rand(1, DISTRICTS)
        if r.rand(1, 100) <= 85:
            c_w, c_d = self.w_id, d_id
        else:
            c_w, c_d = self._other_w(), r.rand(1, DISTRICTS)
        c_id, c_last = self._customer()
        return d_id, c_w, c_d, c_id, c_last, money(r.rand(100, 500000))

    def order_status(self):
        """(d_id, c_id, c_last)."""
        d_id = self.r.rand(1, DISTRICTS)
        c_id, c_last = self._customer()
        return d_id, c_id, c_last

    def delivery(self):
        """o_carrier_id."""
        return self.r.rand(1, 10)

    def stock_level(self):
        """threshold."""
        return self.r.rand(10, 20)
