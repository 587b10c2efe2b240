"""Window frames with offsets near the limits of 64 bits: a RANGE bound
k + n or k - n past the largest or smallest BIGINT (or INTEGER) lies beyond
every row on that side, ascending and descending, with NULL keys beside;
ROWS offsets beyond 2^31 - 1 reach the edge of the partition."""
MAXB = "9223372036854775807"
CASES = [
    "CREATE TABLE gaps_window_b (id INT, k BIGINT)",
    f"INSERT INTO gaps_window_b VALUES (1, {MAXB}), (2, {MAXB} - 1), (3, -{MAXB} - 1), (4, -{MAXB}), "
    "(5, 0), (6, NULL), (7, 4611686018427387904)",
    "CREATE TABLE gaps_window_i (id INT, k INT)",
    "INSERT INTO gaps_window_i VALUES (1, 2147483647), (2, 2147483640), (3, -2147483648), (4, -2147483641), "
    "(5, 0), (6, NULL)",
    ("RANGE offsets around BIGINT keys at both limits: a bound that passes the\n"
     "largest or smallest value frames up to the partition's edge (PRECEDING\n"
     "and FOLLOWING, either end, ascending and descending).",
     "SELECT id, count(*) OVER (ORDER BY k RANGE BETWEEN 5 PRECEDING AND 5 FOLLOWING), "
     "sum(id) OVER (ORDER BY k RANGE BETWEEN 5 PRECEDING AND 5 FOLLOWING) FROM gaps_window_b ORDER BY id",
     "III", True),
    (None,
     "SELECT id, count(*) OVER (ORDER BY k DESC RANGE BETWEEN 5 PRECEDING AND 5 FOLLOWING), "
     "sum(id) OVER (ORDER BY k DESC NULLS LAST RANGE BETWEEN 5 PRECEDING AND 5 FOLLOWING) "
     "FROM gaps_window_b ORDER BY id", "III", True),
    (None,
     f"SELECT id, count(*) OVER (ORDER BY k RANGE BETWEEN {MAXB} PRECEDING AND {MAXB} FOLLOWING), "
     f"sum(id) OVER (ORDER BY k RANGE BETWEEN CURRENT ROW AND {MAXB} FOLLOWING), "
     f"sum(id) OVER (ORDER BY k RANGE BETWEEN {MAXB} PRECEDING AND CURRENT ROW) "
     "FROM gaps_window_b ORDER BY id", "IIII", True),
    ("A bound past the limit on the far side of the frame empties it: the start\n"
     "FOLLOWING past the largest key, the end PRECEDING past the smallest.",
     f"SELECT id, count(*) OVER (ORDER BY k RANGE BETWEEN {MAXB} FOLLOWING AND UNBOUNDED FOLLOWING), "
     f"count(*) OVER (ORDER BY k RANGE BETWEEN UNBOUNDED PRECEDING AND {MAXB} PRECEDING), "
     f"count(*) OVER (ORDER BY k DESC RANGE BETWEEN {MAXB} FOLLOWING AND UNBOUNDED FOLLOWING) "
     "FROM gaps_window_b ORDER BY id", "IIII", True),
    ("INTEGER keys with an INTEGER offset.",
     "SELECT id, count(*) OVER (ORDER BY k RANGE BETWEEN 10 PRECEDING AND 10 FOLLOWING), "
     "count(*) OVER (ORDER BY k DESC RANGE BETWEEN 10 PRECEDING AND 10 FOLLOWING) "
     "FROM gaps_window_i ORDER BY id", "III", True),
    ("ROWS offsets beyond 2^31 - 1 frame to the partition's edges.",
     "SELECT id, count(*) OVER (ORDER BY id ROWS BETWEEN 3000000000 PRECEDING AND 3000000000 FOLLOWING), "
     f"sum(id) OVER (ORDER BY id ROWS BETWEEN CURRENT ROW AND {MAXB} FOLLOWING), "
     f"sum(id) OVER (ORDER BY id ROWS BETWEEN {MAXB} PRECEDING AND 1 PRECEDING), "
     "count(*) OVER (ORDER BY id ROWS BETWEEN 2147483648 FOLLOWING AND UNBOUNDED FOLLOWING) "
     "FROM gaps_window_b ORDER BY id", "IIIII", True),
]
