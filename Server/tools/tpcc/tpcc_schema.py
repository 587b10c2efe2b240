"""The nine tables of the order-entry database, their keys and indexes, and
the twelve consistency conditions, for this server ("zept") and for
PostgreSQL ("pg"). The texts differ only in the time type."""

_TABLES = """
CREATE TABLE warehouse (
  w_id INT NOT NULL, w_name VARCHAR(10), w_street_1 VARCHAR(20), w_street_2 VARCHAR(20),
  w_city VARCHAR(20), w_state CHAR(2), w_zip CHAR(9), w_tax NUMERIC(4,4), w_ytd NUMERIC(12,2),
  PRIMARY KEY (w_id))
;
CREATE TABLE district (
  d_id INT NOT NULL, d_w_id INT NOT NULL, d_name VARCHAR(10), d_street_1 VARCHAR(20),
  d_street_2 VARCHAR(20), d_city VARCHAR(20), d_state CHAR(2), d_zip CHAR(9), d_tax NUMERIC(4,4),
  d_ytd NUMERIC(12,2), d_next_o_id INT,
  PRIMARY KEY (d_w_id, d_id))
;
CREATE TABLE customer (
  c_id INT NOT NULL, c_d_id INT NOT NULL, c_w_id INT NOT NULL, c_first VARCHAR(16), c_middle CHAR(2),
  c_last VARCHAR(16), c_street_1 VARCHAR(20), c_street_2 VARCHAR(20), c_city VARCHAR(20),
  c_state CHAR(2), c_zip CHAR(9), c_phone CHAR(16), c_since @TS@, c_credit CHAR(2),
  c_credit_lim NUMERIC(12,2), c_discount NUMERIC(4,4), c_balance NUMERIC(12,2),
  c_ytd_payment NUMERIC(12,2), c_payment_cnt INT, c_delivery_cnt INT, c_data VARCHAR(500),
  PRIMARY KEY (c_w_id, c_d_id, c_id))
;
CREATE TABLE history (
  h_c_id INT, h_c_d_id INT, h_c_w_id INT, h_d_id INT, h_w_id INT, h_date @TS@,
  h_amount NUMERIC(6,2), h_data VARCHAR(24))
;
CREATE TABLE orders (
  o_id INT NOT NULL, o_d_id INT NOT NULL, o_w_id INT NOT NULL, o_c_id INT, o_entry_d @TS@,
  o_carrier_id INT, o_ol_cnt INT, o_all_local INT,
  PRIMARY KEY (o_w_id, o_d_id, o_id))
;
CREATE TABLE new_order (
  no_o_id INT NOT NULL, no_d_id INT NOT NULL, no_w_id INT NOT NULL,
  PRIMARY KEY (no_w_id, no_d_id, no_o_id))
;
CREATE TABLE order_line (
  ol_o_id INT NOT NULL, ol_d_id INT NOT NULL, ol_w_id INT NOT NULL, ol_number INT NOT NULL,
  ol_i_id INT, ol_supply_w_id INT, ol_delivery_d @TS@, ol_quantity INT, ol_amount NUMERIC(6,2),
  ol_dist_info CHAR(24),
  PRIMARY KEY (ol_w_id, ol_d_id, ol_o_id, ol_number))
;
CREATE TABLE item (
  i_id INT NOT NULL, i_im_id INT, i_name VARCHAR(24), i_price NUMERIC(5,2), i_data VARCHAR(50),
  PRIMARY KEY (i_id))
;
CREATE TABLE stock (
  s_i_id INT NOT NULL, s_w_id INT NOT NULL, s_quantity INT,
  s_dist_01 CHAR(24), s_dist_02 CHAR(24), s_dist_03 CHAR(24), s_dist_04 CHAR(24), s_dist_05 CHAR(24),
  s_dist_06 CHAR(24), s_dist_07 CHAR(24), s_dist_08 CHAR(24), s_dist_09 CHAR(24), s_dist_10 CHAR(24),
  s_ytd INT, s_order_cnt INT, s_remote_cnt INT, s_data VARCHAR(50),
  PRIMARY KEY (s_w_id, s_i_id))
"""

# The secondary indexes: customers by last name (Payment and Order-Status
# by name) and a customer's orders (Order-Status). Made after the load.
_INDEXES = """
CREATE INDEX customer_last ON customer (c_w_id, c_d_id, c_last, c_first)
;
CREATE INDEX orders_customer ON orders (o_w_id, o_d_id, o_c_id, o_id)
"""


def _split(text):
    return [s.strip() for s in text.split("\n;\n") if s.strip()]


def tables(engine):
    """The CREATE TABLE statements."""
    ts = "DATETIME" if engine == "zept" else "TIMESTAMP"
    return _split(_TABLES.replace("@TS@", ts))


def indexes(engine):
    """The CREATE INDEX statements."""
    return _split(_INDEXES)


def drops():
    return ["DROP TABLE %s" % t for t in ("warehouse", "district", "customer", "history", "orders", "new_order",
                                           "order_line", "item", "stock")]


# The consistency conditions of TPC-C clause 3.3.2, each a query that returns the
# number of warehouses, districts, customers or rows that break it (0 when
# it holds). The same text runs on both engines.
#
# Condition 11 in its published form, (count of ORDER) - (count of
# NEW-ORDER) = 2100 per district, describes the initial population; a
# Delivery moves one order per district from undelivered to delivered and
# adds one to the customer's C_DELIVERY_CNT, which starts at 0, so the kit
# checks the form that holds after any run and is the published one right
# after the load: the difference is 2100 plus the district's sum of
# C_DELIVERY_CNT.
CHECKS = [
    (1, "W_YTD = sum(D_YTD)",
     """SELECT COUNT(*) FROM warehouse w
        WHERE w.w_ytd <> (SELECT SUM(d.d_ytd) FROM district d WHERE d.d_w_id = w.w_id)"""),
    (2, "D_NEXT_O_ID - 1 = max(O_ID) = max(NO_O_ID)",
     """SELECT COUNT(*) FROM district d
        WHERE d.d_next_o_id - 1 <> (SELECT MAX(o.o_id) FROM orders o WHERE o.o_w_id = d.d_w_id AND o.o_d_id = d.d_id)
           OR d.d_next_o_id - 1 <> (SELECT MAX(n.no_o_id) FROM new_order n
                                    WHERE n.no_w_id = d.d_w_id AND n.no_d_id = d.d_id)"""),
    (3, "max(NO_O_ID) - min(NO_O_ID) + 1 = count of NEW-ORDER",
     """SELECT COUNT(*) FROM (SELECT no_w_id, no_d_id, MAX(no_o_id) - MIN(no_o_id) + 1 AS span, COUNT(*) AS n
                              FROM new_order GROUP BY no_w_id, no_d_id) x
        WHERE x.span <> x.n"""),
    (4, "sum(O_OL_CNT) = count of ORDER-LINE",
     """SELECT COUNT(*) FROM (SELECT o_w_id, o_d_id, SUM(o_ol_cnt) AS s FROM orders GROUP BY o_w_id, o_d_id) a
        LEFT JOIN (SELECT ol_w_id, ol_d_id, COUNT(*) AS n FROM order_line GROUP BY ol_w_id, ol_d_id) b
          ON b.ol_w_id = a.o_w_id AND b.ol_d_id = a.o_d_id
        WHERE b.n IS NULL OR a.s <> b.n"""),
    (5, "O_CARRIER_ID is NULL exactly for the orders in NEW-ORDER",
     """SELECT COUNT(*) FROM orders o LEFT JOIN new_order n
          ON n.no_w_id = o.o_w_id AND n.no_d_id = o.o_d_id AND n.no_o_id = o.o_id
        WHERE (o.o_carrier_id IS NULL AND n.no_o_id IS NULL)
           OR (o.o_carrier_id IS NOT NULL AND n.no_o_id IS NOT NULL)"""),
    (6, "O_OL_CNT = the order's count of ORDER-LINE",
     """SELECT COUNT(*) FROM orders o LEFT JOIN
          (SELECT ol_w_id, ol_d_id, ol_o_id, COUNT(*) AS n FROM order_line GROUP BY ol_w_id, ol_d_id, ol_o_id) l
          ON l.ol_w_id = o.o_w_id AND l.ol_d_id = o.o_d_id AND l.ol_o_id = o.o_id
        WHERE l.n IS NULL OR l.n <> o.o_ol_cnt"""),
    (7, "OL_DELIVERY_D is NULL exactly when the order's O_CARRIER_ID is",
     """SELECT COUNT(*) FROM order_line l JOIN orders o
          ON o.o_w_id = l.ol_w_id AND o.o_d_id = l.ol_d_id AND o.o_id = l.ol_o_id
        WHERE (l.ol_delivery_d IS NULL AND o.o_carrier_id IS NOT NULL)
           OR (l.ol_delivery_d IS NOT NULL AND o.o_carrier_id IS NULL)"""),
    (8, "W_YTD = sum(H_AMOUNT)",
     """SELECT COUNT(*) FROM warehouse w
        WHERE w.w_ytd <> (SELECT SUM(h.h_amount) FROM history h WHERE h.h_w_id = w.w_id)"""),
    (9, "D_YTD = sum(H_AMOUNT)",
     """SELECT COUNT(*) FROM district d
        WHERE d.d_ytd <> (SELECT SUM(h.h_amount) FROM history h WHERE h.h_w_id = d.d_w_id AND h.h_d_id = d.d_id)"""),
    (10, "C_BALANCE = sum(delivered OL_AMOUNT) - sum(H_AMOUNT)",
     """SELECT COUNT(*) FROM customer c
        LEFT JOIN (SELECT o.o_w_id, o.o_d_id, o.o_c_id, SUM(l.ol_amount) AS s
                   FROM orders o JOIN order_line l
                     ON l.ol_w_id = o.o_w_id AND l.ol_d_id = o.o_d_id AND l.ol_o_id = o.o_id
                   WHERE l.ol_delivery_d IS NOT NULL GROUP BY o.o_w_id, o.o_d_id, o.o_c_id) ol
          ON ol.o_w_id = c.c_w_id AND ol.o_d_id = c.c_d_id AND ol.o_c_id = c.c_id
        LEFT JOIN (SELECT h_c_w_id, h_c_d_id, h_c_id, SUM(h_amount) AS s FROM history
                   GROUP BY h_c_w_id, h_c_d_id, h_c_id) h
          ON h.h_c_w_id = c.c_w_id AND h.h_c_d_id = c.c_d_id AND h.h_c_id = c.c_id
        WHERE c.c_balance <> COALESCE(ol.s, 0) - COALESCE(h.s, 0)"""),
    (11, "count of ORDER - count of NEW-ORDER = 2100 + sum(C_DELIVERY_CNT)",
     """SELECT COUNT(*) FROM district d
        WHERE (SELECT COUNT(*) FROM orders o WHERE o.o_w_id = d.d_w_id AND o.o_d_id = d.d_id)
            - (SELECT COUNT(*) FROM new_order n WHERE n.no_w_id = d.d_w_id AND n.no_d_id = d.d_id)
           <> 2100 + (SELECT SUM(c.c_delivery_cnt) FROM customer c WHERE c.c_w_id = d.d_w_id AND c.c_d_id = d.d_id)"""),
    (12, "C_BALANCE + C_YTD_PAYMENT = sum(delivered OL_AMOUNT)",
     """SELECT COUNT(*) FROM customer c
        LEFT JOIN (SELECT o.o_w_id, o.o_d_id, o.o_c_id, SUM(l.ol_amount) AS s
                   FROM orders o JOIN order_line l
                     ON l.ol_w_id = o.o_w_id AND l.ol_d_id = o.o_d_id AND l.ol_o_id = o.o_id
                   WHERE l.ol_delivery_d IS NOT NULL GROUP BY o.o_w_id, o.o_d_id, o.o_c_id) ol
          ON ol.o_w_id = c.c_w_id AND ol.o_d_id = c.c_d_id AND ol.o_c_id = c.c_id
        WHERE c.c_balance + c.c_ytd_payment <> COALESCE(ol.s, 0)"""),
]
