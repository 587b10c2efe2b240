"""The DB-API surface of the driver against a running server: types both
ways, parameters, executemany, errors with their codes and positions,
transactions, fetching. The expected values are the Python values sent
(and, for sums, computed here), never the server's own output."""
import datetime as dt
import decimal
import unittest

import zeptdb

from util import connect

D = decimal.Decimal
IST = dt.timezone(dt.timedelta(hours=5, minutes=30))
WEST = dt.timezone(-dt.timedelta(hours=3))

# Column type, then values that must come back as they were sent.
SCALARS = [
    ("BOOLEAN", [True, False]),
    ("TINYINT", [-128, 127, 0]),
    ("SMALLINT", [-32768, 32767]),
    ("INTEGER", [-2**31, 2**31 - 1]),
    ("BIGINT", [-2**63, 2**63 - 1, 2**31]),
    ("NUMERIC(30,6)", [D("-123456789012345678.123456"), D("0.000001"), D("42.500000")]),
    ("FLOAT", [1.5, -0.25]),
    ("DOUBLE", [2.0**-1074, -1.7976931348623157e308, 0.1]),
    ("DATE", [dt.date(1, 1, 1), dt.date(1969, 12, 31), dt.date(9999, 12, 31)]),
    ("TIME", [dt.time(0, 0), dt.time(23, 59, 59, 999000)]),
    ("TIME WITH TIME ZONE", [dt.time(10, 0, tzinfo=IST), dt.time(1, 2, 3, 4000, tzinfo=WEST)]),
    # The server sends DATETIME values in milliseconds.
    ("DATETIME", [dt.datetime(1900, 2, 28, 23, 59, 59, 123000), dt.datetime(2038, 1, 19, 3, 14, 8)]),
    ("DATETIME WITH TIME ZONE", [dt.datetime(2021, 3, 4, 5, 6, 7, 891000, tzinfo=IST),
                                 dt.datetime(1960, 1, 1, 0, 0, tzinfo=WEST)]),
    ("INTERVAL DAY TO SECOND", [dt.timedelta(days=-3, seconds=5), dt.timedelta(microseconds=1),
                                dt.timedelta(days=400, hours=23)]),
    ("INTERVAL YEAR TO MONTH", [zeptdb.Months(-14), zeptdb.Months(1200)]),
    ("VARCHAR(200)", ["héllo wörld ☃", "", "it's \"quoted\"", "  leading"]),
    ("CLOB", ["x" * 100000, ""]),
    ("BINARY(64)", [b"\x00\xff\x10", b"\x00"]),
    ("BLOB", [bytes(range(256)) * 400, b""]),
]


class Conn(unittest.TestCase):
    def setUp(self):
        self.conn = connect(autocommit=True)
        self.cur = self.conn.cursor()

    def tearDown(self):
        self.conn.close()

    def fresh(self, table, columns):
        try:
            self.cur.execute("DROP TABLE " + table)
        except zeptdb.DatabaseError:
            pass
        self.cur.execute("CREATE TABLE %s (%s)" % (table, columns))


class Types(Conn):
    def test_every_scalar_type_round_trips_as_a_parameter(self):
        for sqltype, values in SCALARS:
            with self.subTest(sqltype):
                self.fresh("py_types", "k INTEGER PRIMARY KEY, v %s" % sqltype)
                rows = [(i, v) for i, v in enumerate(values)] + [(len(values), None)]
                for r in rows:
                    self.cur.execute("INSERT INTO py_types VALUES (?, ?)", r)
                self.cur.execute("SELECT k, v FROM py_types ORDER BY k")
                got = self.cur.fetchall()
                self.assertEqual(got, rows)
                for (_, sent), (_, back) in zip(rows, got):
                    self.assertIs(type(back), type(sent))
                    if isinstance(sent, (dt.time, dt.datetime)) and sent.tzinfo is not None:
                        self.assertEqual(back.utcoffset(), sent.utcoffset())
                # The same values through executemany's bulk rows.
                self.cur.execute("DELETE FROM py_types")
                self.cur.executemany("INSERT INTO py_types VALUES (?, ?)", rows)
                self.cur.execute("SELECT k, v FROM py_types ORDER BY k")
                self.assertEqual(self.cur.fetchall(), rows)

    def test_column_descriptions(self):
        self.fresh("py_desc", "a INTEGER NOT NULL, b VARCHAR(10), c NUMERIC(10,2), d DATE, e BLOB")
        self.cur.execute("SELECT a, b AS label, c, d, e FROM py_desc")
        desc = self.cur.description
        self.assertEqual([d[0] for d in desc], ["A", "LABEL", "C", "D", "E"])
        self.assertEqual([len(d) for d in desc], [7] * 5)
        self.assertEqual(desc[0][1], zeptdb.NUMBER)
        self.assertEqual(desc[1][1], zeptdb.STRING)
        self.assertEqual(desc[2][1], zeptdb.NUMBER)
        self.assertEqual(desc[3][1], zeptdb.DATETIME)
        self.assertEqual(desc[4][1], zeptdb.BINARY)
        self.assertNotEqual(desc[1][1], zeptdb.NUMBER)
        self.assertEqual([d[6] for d in desc], [False, True, True, True, True])
        self.assertEqual(self.cur.fetchall(), [])


class Parameters(Conn):
    def test_parameters_in_predicates_and_expressions(self):
        self.fresh("py_par", "k INTEGER, s VARCHAR(20), n NUMERIC(12,3), d DATE")
        self.cur.executemany("INSERT INTO py_par VALUES (?, ?, ?, ?)",
                             [(i, "s%d" % i, D(i) / 4, dt.date(2020, 1, 1) + dt.timedelta(days=i)) for i in range(20)])
        cases = [
            ("SELECT k FROM py_par WHERE k BETWEEN ? AND ? ORDER BY k", (3, 5), [(3,), (4,), (5,)]),
            ("SELECT k FROM py_par WHERE s = ?", ("s7",), [(7,)]),
            ("SELECT k FROM py_par WHERE n = ?", (D("2.75"),), [(11,)]),
            ("SELECT k FROM py_par WHERE d > ? ORDER BY k", (dt.date(2020, 1, 18),), [(18,), (19,)]),
            ("SELECT k + ? FROM py_par WHERE k = ?", (2**40, 1), [(2**40 + 1,)]),
            ("SELECT k FROM py_par WHERE s = ?", (None,), []),
            # A '?' inside a literal is text, not a parameter.
            ("SELECT '?' || s FROM py_par WHERE k = ?", (2,), [("?s2",)]),
        ]
        for sql, params, want in cases:
            with self.subTest(sql):
                self.cur.execute(sql, params)
                self.assertEqual(self.cur.fetchall(), want)

    def test_refused_parameters(self):
        with self.assertRaises(zeptdb.ProgrammingError):
            self.cur.execute("SELECT ? FROM DUAL", {"a": 1})
        with self.assertRaises(zeptdb.ProgrammingError):
            self.cur.execute("SELECT ? FROM DUAL", (object(),))
        with self.assertRaises(zeptdb.ProgrammingError):
            self.cur.execute("SELECT ? FROM DUAL", (D("NaN"),))
        with self.assertRaises(zeptdb.ProgrammingError):
            self.cur.executemany("SELECT ? FROM DUAL", [(1,), (1, 2)])
        # Too few values for the marks: the server refuses; the session goes on.
        with self.assertRaises(zeptdb.DatabaseError):
            self.cur.execute("SELECT ?, ? FROM DUAL", (1,))
        self.cur.execute("SELECT ? FROM DUAL", (5,))
        self.assertEqual(self.cur.fetchall(), [(5,)])

    def test_executemany_of_10000_rows(self):
        self.fresh("py_many", "k INTEGER PRIMARY KEY, big BIGINT, s VARCHAR(40), f DOUBLE")
        rows = []
        for i in range(10000):
            # The BIGINT column mixes values of 32 and 64 bits and NULLs.
            big = None if i % 7 == 0 else (i * 1000003 if i % 2 else -(i << 33))
            rows.append((i, big, None if i % 11 == 0 else "row %d" % i, i / 8))
        self.cur.executemany("INSERT INTO py_many VALUES (?, ?, ?, ?)", rows)
        self.cur.execute("SELECT COUNT(*), SUM(big), COUNT(s), SUM(f), COUNT(big) FROM py_many")
        count, total, texts, fsum, bigs = self.cur.fetchone()
        self.assertEqual(count, 10000)
        self.assertEqual(total, sum(r[1] for r in rows if r[1] is not None))
        self.assertEqual(texts, sum(1 for r in rows if r[2] is not None))
        self.assertEqual(bigs, sum(1 for r in rows if r[1] is not None))
        self.assertAlmostEqual(float(fsum), sum(r[3] for r in rows))
        self.cur.execute("SELECT * FROM py_many ORDER BY k")
        self.assertEqual(self.cur.fetchall(), rows)
        # A batched UPDATE: the server counts the parameter rows it ran.
        self.cur.executemany("UPDATE py_many SET s = ? WHERE k >= ? AND k < ?",
                             [("x", lo, lo + 100) for lo in range(0, 10000, 1000)])
        self.assertEqual(self.cur.rowcount, 10)
        self.cur.execute("SELECT COUNT(*) FROM py_many WHERE s = ?", ("x",))
        self.assertEqual(self.cur.fetchone(), (1000,))


class Errors(Conn):
    def test_errors_carry_class_code_and_position(self):
        self.fresh("py_err", "k INTEGER PRIMARY KEY, v INTEGER NOT NULL")
        self.cur.execute("INSERT INTO py_err VALUES (1, 1)")
        cases = [
            ("SELECT 1 FROM DUAL WHERE", (), zeptdb.ProgrammingError, 19132, (1, 25)),
            ("SELECT 1\n  FROM DUAL WHERE", (), zeptdb.ProgrammingError, 19132, (2, 18)),
            ("SELECT * FROM py_no_such_table", (), zeptdb.ProgrammingError, 5021, None),
            ("INSERT INTO py_err VALUES (?, ?)", (1, 2), zeptdb.IntegrityError, 13001, None),
            ("INSERT INTO py_err VALUES (?, ?)", (2, None), zeptdb.IntegrityError, 30134, None),
            ("SELECT 1 / ? FROM DUAL", (0,), zeptdb.DataError, 19005, None),
            # An import function called from a query asks for a row stream
            # the request does not carry: declined, the statement fails as
            # a cancelled request, nothing is stored.
            ("SELECT ZP_IMPORT.FROM_NET('PY_ERR', 0) FROM DUAL", (), zeptdb.DatabaseError, 19001, None),
        ]
        for sql, params, cls, code, pos in cases:
            with self.subTest(sql):
                with self.assertRaises(cls) as cm:
                    self.cur.execute(sql, params)
                e = cm.exception
                self.assertIsInstance(e, zeptdb.DatabaseError)
                self.assertEqual(e.code, code, e.message)
                if pos is not None:
                    self.assertEqual(e.position, pos, e.message)
                self.assertIn("[E%d" % code, str(e))
                # The session goes on after every error.
                self.cur.execute("SELECT COUNT(*) FROM py_err")
                self.assertEqual(self.cur.fetchone(), (1,))

    def test_failing_row_of_a_batch(self):
        self.fresh("py_batch_err", "k INTEGER PRIMARY KEY")
        rows = [(k,) for k in (1, 2, 3, 4, 5, 3, 7, 8)]
        with self.assertRaises(zeptdb.IntegrityError) as cm:
            self.cur.executemany("INSERT INTO py_batch_err VALUES (?)", rows)
        self.assertEqual(cm.exception.code, 13001)
        # The rows before the failing one stay (autocommit), none after it.
        self.cur.execute("SELECT k FROM py_batch_err ORDER BY k")
        self.assertEqual(self.cur.fetchall(), rows[:5])

    def test_exception_hierarchy(self):
        self.assertTrue(issubclass(zeptdb.Error, Exception))
        self.assertTrue(issubclass(zeptdb.Warning, Exception))
        for name in ("DataError", "OperationalError", "IntegrityError", "InternalError", "ProgrammingError",
                     "NotSupportedError"):
            self.assertTrue(issubclass(getattr(zeptdb, name), zeptdb.DatabaseError))
            self.assertIs(getattr(self.conn, name), getattr(zeptdb, name))
        self.assertTrue(issubclass(zeptdb.InterfaceError, zeptdb.Error))

    def test_login_refused(self):
        with self.assertRaises(zeptdb.OperationalError) as cm:
            connect(password="not-the-password")
        self.assertNotIn("not-the-password", str(cm.exception))
        with self.assertRaises(zeptdb.OperationalError):
            connect(database="PY_NO_SUCH_DATABASE")
        with self.assertRaises(zeptdb.InterfaceError):
            connect(password="a' b")

    def test_closed_objects(self):
        cur = self.conn.cursor()
        cur.close()
        with self.assertRaises(zeptdb.InterfaceError):
            cur.execute("SELECT 1 FROM DUAL")
        other = connect()
        c2 = other.cursor()
        other.close()
        self.assertTrue(other.closed)
        with self.assertRaises(zeptdb.InterfaceError):
            c2.execute("SELECT 1 FROM DUAL")
        with self.assertRaises(zeptdb.InterfaceError):
            other.commit()


class Transactions(unittest.TestCase):
    def setUp(self):
        self.a = connect()          # autocommit off, as the DB-API says
        self.b = connect(autocommit=True)
        self.ca, self.cb = self.a.cursor(), self.b.cursor()
        try:
            self.cb.execute("DROP TABLE py_tx")
        except zeptdb.DatabaseError:
            pass
        self.cb.execute("CREATE TABLE py_tx (k INTEGER PRIMARY KEY)")

    def tearDown(self):
        self.a.close()
        self.b.close()

    def keys(self):
        self.cb.execute("SELECT k FROM py_tx ORDER BY k")
        return [r[0] for r in self.cb.fetchall()]

    def test_commit_rollback_and_autocommit(self):
        self.assertFalse(self.a.autocommit)
        self.ca.execute("INSERT INTO py_tx VALUES (1)")
        self.a.rollback()
        self.ca.execute("SELECT COUNT(*) FROM py_tx")
        self.assertEqual(self.ca.fetchone(), (0,))
        self.ca.executemany("INSERT INTO py_tx VALUES (?)", [(2,), (3,)])
        self.a.commit()
        self.assertEqual(self.keys(), [2, 3])
        # Switching autocommit on commits the open work; each statement then commits.
        self.ca.execute("INSERT INTO py_tx VALUES (4)")
        self.a.autocommit = True
        self.assertEqual(self.keys(), [2, 3, 4])
        self.ca.execute("INSERT INTO py_tx VALUES (5)")
        self.assertEqual(self.keys(), [2, 3, 4, 5])
        self.a.rollback()  # nothing to take back
        self.assertEqual(self.keys(), [2, 3, 4, 5])
        self.a.autocommit = False
        self.ca.execute("DELETE FROM py_tx WHERE k > ?", (3,))
        self.a.rollback()
        self.assertEqual(self.keys(), [2, 3, 4, 5])

    def test_close_and_context_manager(self):
        # Closing with work open: the server takes it back.
        self.ca.execute("INSERT INTO py_tx VALUES (10)")
        self.a.close()
        self.assertEqual(self.keys(), [])
        with connect() as c:
            c.cursor().execute("INSERT INTO py_tx VALUES (11)")
        self.assertEqual(self.keys(), [11])
        with self.assertRaises(ZeroDivisionError):
            with connect() as c:
                c.cursor().execute("INSERT INTO py_tx VALUES (12)")
                1 / 0
        self.assertEqual(self.keys(), [11])


class Fetching(Conn):
    def test_fetch_forms(self):
        self.fresh("py_fetch", "k INTEGER")
        self.cur.executemany("INSERT INTO py_fetch VALUES (?)", [(i,) for i in range(10)])
        self.cur.execute("SELECT k FROM py_fetch ORDER BY k")
        self.assertEqual(self.cur.rowcount, 10)
        self.assertEqual(self.cur.fetchone(), (0,))
        self.assertEqual(self.cur.fetchmany(), [(1,)])
        self.cur.arraysize = 3
        self.assertEqual(self.cur.fetchmany(), [(2,), (3,), (4,)])
        self.assertEqual(self.cur.fetchmany(2), [(5,), (6,)])
        self.assertEqual(list(self.cur), [(7,), (8,), (9,)])
        self.assertIsNone(self.cur.fetchone())
        self.assertEqual(self.cur.fetchall(), [])
        self.cur.execute("UPDATE py_fetch SET k = k + 1 WHERE k < ?", (4,))
        self.assertEqual(self.cur.rowcount, 4)
        self.assertIsNone(self.cur.description)
        with self.assertRaises(zeptdb.ProgrammingError):
            self.cur.fetchone()

    def test_large_result_streams_through(self):
        # More rows than one receive holds: rows cut at buffer ends.
        self.fresh("py_big", "k INTEGER, s VARCHAR(400)")
        sent = [(k, "v" * (k % 300 + 1)) for k in range(9000)]
        self.cur.executemany("INSERT INTO py_big VALUES (?, ?)", sent)
        self.cur.execute("SELECT k, s FROM py_big ORDER BY k")
        self.assertEqual(self.cur.fetchall(), sent)


class Calls(Conn):
    def test_callproc_gives_out_values_back(self):
        # OUT and IN OUT parameters of several types come back in their
        # places, IN ones stay as given; a function's value is return_value;
        # a failing call raises and leaves nothing of its changes.
        self.fresh("py_call", "k INTEGER PRIMARY KEY, s VARCHAR(20)")
        self.cur.execute("CREATE OR REPLACE PROCEDURE py_p(a INT, s VARCHAR(10), n IN OUT INT, b OUT VARCHAR(20), "
                         "d OUT NUMERIC(8,2)) AS BEGIN INSERT INTO py_call VALUES (a, s); n := n * 10; "
                         "b := s || '!'; d := a / 4.0; END;")
        self.assertEqual(self.cur.callproc("py_p", (3, "ab", 7, None, None)), [3, "ab", 70, "ab!", D("0.75")])
        self.assertIsNone(self.cur.return_value)
        self.cur.execute("CREATE OR REPLACE FUNCTION py_f(a INT, b OUT INT) RETURN INT AS BEGIN "
                         "UPDATE py_call SET s = 'f' WHERE k = a; b := SQL%ROWCOUNT; RETURN a + 100; END;")
        self.assertEqual(self.cur.callproc("py_f", (3, None)), [3, 1])
        self.assertEqual(self.cur.return_value, 103)
        with self.assertRaises(zeptdb.IntegrityError):
            self.cur.callproc("py_p", (3, "again", 1, None, None))
        self.assertIsNone(self.cur.return_value)
        self.cur.execute("SELECT k, s FROM py_call")
        self.assertEqual(self.cur.fetchall(), [(3, "f")])


if __name__ == "__main__":
    unittest.main()
