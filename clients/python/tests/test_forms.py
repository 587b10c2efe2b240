"""The driver's pieces that need no server: reading error texts, writing
the login text, value forms the server's columns rarely produce."""
import unittest

import zeptdb
from zeptdb import _conn, _errors, _values


class ErrorTexts(unittest.TestCase):
    def test_code_position_and_class(self):
        cases = [
            # The place is on a later line of the text.
            ("[E19132] 语法错误\r\n\t[E19132 L3 C7] 期待符号", zeptdb.ProgrammingError, 19132, (3, 7)),
            ("[E13001 L1 C1] 违反唯一性约束", zeptdb.IntegrityError, 13001, (1, 1)),
            ("[E17028] 数据值超过定义范围", zeptdb.DataError, 17028, None),
            ("[E14001] 发生死锁,事务被回滚", zeptdb.OperationalError, 14001, None),
            ("[E30999] something else", zeptdb.DatabaseError, 30999, None),
            ("no code at all", zeptdb.DatabaseError, None, None),
        ]
        for text, cls, code, pos in cases:
            with self.subTest(text):
                e = _errors.server_error(text)
                self.assertIs(type(e), cls)
                self.assertEqual((e.code, e.position), (code, pos))
                self.assertEqual(e.message, text)


class LoginText(unittest.TestCase):
    def test_words_and_quoting(self):
        t = _conn.login_text("SYSDBA", "a b=c", "DB1", False)
        self.assertEqual(t, "LOGIN VERSION=303 DATABASE=DB1 USER=SYSDBA PASSWORD='a b=c' CHAR_SET=UTF8 "
                            "AUTO_COMMIT=FALSE")
        self.assertIn(" AUTO_COMMIT=TRUE", _conn.login_text("u", "p", None, True))
        self.assertNotIn("DATABASE", _conn.login_text("u", "p", None, True))
        for bad in ("it's here", "'lead"):
            with self.assertRaises(zeptdb.InterfaceError) as cm:
                _conn.login_text("u", bad, None, True)
            self.assertNotIn(bad, str(cm.exception))
        self.assertIn("PASSWORD=it's", _conn.login_text("u", "it's", None, True))


class ValueForms(unittest.TestCase):
    def test_decoders(self):
        bits = _values.decoder(_values.T_BIT)
        self.assertEqual(bits(b"\x00\x00\x00\x05\x15"), "10101")
        self.assertEqual(bits(b"0110"), "0110")
        date = _values.decoder(_values.T_DATE)
        self.assertEqual(date(b"\xff\xff\xff\xff"), zeptdb.Date(1969, 12, 31))
        with self.assertRaises(_values.DecodeError):
            date(b"\x80\x00\x00\x00")  # years before 1
        with self.assertRaises(_values.DecodeError):
            _values.decoder(_values.T_INTEGER)(b"\x00\x01")  # a length that does not fit
        with self.assertRaises(_values.DecodeError):
            _values.decoder(_values.T_BOOLEAN)(b"U")
        self.assertEqual(_values.decoder(_values.T_NUMERIC)(b"-1.50"), _values.decimal.Decimal("-1.50"))

    def test_integer_widths(self):
        self.assertEqual(_values.encode(2**31 - 1)[0], _values.T_INTEGER)
        self.assertEqual(_values.encode(-2**31 - 1)[0], _values.T_BIGINT)
        self.assertEqual(_values.encode(2**63), (_values.T_CHAR, b"9223372036854775808"))
        self.assertEqual(_values.encode(True), (_values.T_BOOLEAN, b"\x01"))


if __name__ == "__main__":
    unittest.main()
