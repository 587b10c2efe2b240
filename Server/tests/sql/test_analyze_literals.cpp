// Literal constants: the type and the value bytes of each literal kind,
// typed literals and their errors. Expected encodings come from Python
// (decimal, struct) and the published IEEE-754 bit patterns.
#include "analyze_fixture.h"

#include <cmath>

namespace analyze_literals_test {

using namespace analyze_test;

// SQL text goes through analyse, or a node built by literal goes straight to parse_const or
// parse_neg_const, and the tests compare the type id, the typmod and the raw bytes of the constant
// that results. The third argument of literal names the type of a typed literal; without it the
// kind of literal decides. Integers and floating-point values are expected with the low byte
// first. Refused literals are checked by the error code that raised returns.
class LiteralTest : public ::testing::Test, public AnalyzeEnv {
 protected:
  void SetUp() override { setup(); }
  void TearDown() override { teardown(); }
};

TEST_F(LiteralTest, IntegersTakeTheSmallestType) {
  struct Case {
    const char *text;
    TypeID type;
    std::vector<uint8_t> bytes;
  };
  // The rows sit on both sides of each limit: 127 is the last value of a signed byte, so 128 needs
  // two bytes, stored 80 00.
  const Case cases[] = {
      {"127", TID_I1, {0x7F}},
      {"128", TID_I2, {0x80, 0x00}},
      {"32767", TID_I2, {0xFF, 0x7F}},
      {"32768", TID_I4, {0x00, 0x80, 0x00, 0x00}},
      {"2147483647", TID_I4, {0xFF, 0xFF, 0xFF, 0x7F}},
  };
  for (const Case &c : cases) {
    Expr *e = analyse(c.text);
    ASSERT_EQ(e->tag, T_ExprConst) << c.text;
    EXPECT_EQ(type_id_of(e), c.type) << c.text;
    EXPECT_EQ(bytes_of(e), c.bytes) << c.text;
    EXPECT_EQ(e->typmod, 0) << c.text;
  }
}

TEST_F(LiteralTest, DecimalsAreNumericOrDoubleBeyondIt) {
  Expr *e = analyse("1.50");
  EXPECT_EQ(type_id_of(e), TID_NUM);
  // The first byte is the scale 2 and the rest is the number without its point: 150 is 0x96.
  EXPECT_EQ(bytes_of(e), (std::vector<uint8_t>{0x02, 0x96}));
  // 28 digits, scale 4: longer than 8 bytes, held by pointer
  e = analyse("123456789012345678901234.5678");
  EXPECT_EQ(bytes_of(e), (std::vector<uint8_t>{0x04, 0x4E, 0xF3, 0x38, 0xBE, 0x91, 0x7A, 0x79, 0x6D, 0xEB,
                                               0x35, 0xFD, 0x03}));
  // Forty digits are more than a NUMERIC holds, so the literal becomes a DOUBLE and loses its low
  // digits.
  e = analyse("1234567890123456789012345678901234567890");
  ASSERT_EQ(type_id_of(e), TID_R8);
  double d;
  // The vector from bytes_of is a temporary that lives to the end of this statement, so the bytes
  // are copied out within it.
  std::memcpy(&d, bytes_of(e).data(), 8);
  EXPECT_EQ(d, 1.2345678901234568e+39);
}

TEST_F(LiteralTest, NegatedLiterals) {
  // -128 reaches the analysis as a unary minus over 128
  OpNode *neg = reinterpret_cast<OpNode *>(target("-128"));
  ASSERT_EQ(neg->tag, T_OpNode);
  // The minus node itself is not analysed; its operand, the literal 128, is handed over and comes
  // back negated.
  Expr *e = parse_neg_const(nullptr, neg->right);
  // The result is an INTEGER although -128 would fit in a TINYINT.
  EXPECT_EQ(type_id_of(e), TID_I4);
  EXPECT_EQ(bytes_of(e), (std::vector<uint8_t>{0x80, 0xFF, 0xFF, 0xFF}));
  e = parse_neg_const(nullptr, literal(T_String, "1.50"));
  EXPECT_EQ(type_id_of(e), TID_NUM);
  // Compared with 1.50 above, only the top bit of the scale byte changes, 0x02 to 0x82; the digits
  // stay 0x96.
  EXPECT_EQ(bytes_of(e), (std::vector<uint8_t>{0x82, 0x96}));
  // a zero keeps its positive sign
  EXPECT_EQ(bytes_of(parse_neg_const(nullptr, literal(T_Numeric, "0.00"))), (std::vector<uint8_t>{0x02, 0x00}));
  EXPECT_EQ(raised([&] { parse_neg_const(nullptr, literal(T_HexString, "0A")); }), CONST_ERR);
  // A string operand is read as a number first, so text that is not one fails as a format error,
  // while a hexadecimal string is refused outright.
  EXPECT_EQ(raised([&] { parse_neg_const(nullptr, literal(T_String, "abc")); }), ERR_DATA_FORMAT);
}

TEST_F(LiteralTest, StringsBooleansAndNull) {
  Expr *e = analyse("'abc'");
  EXPECT_EQ(type_id_of(e), TID_CHAR);
  // For a string the typmod is its length, 3 here.
  EXPECT_EQ(e->typmod, 3);
  // a string longer than 8 bytes points at the literal's text
  Node *lit = target("'0123456789'");
  e = parse_const(nullptr, lit);
  EXPECT_EQ(e->typmod, 10);
  // The addresses are equal, so the text is not copied: the constant is valid only as long as the
  // literal's node is.
  EXPECT_EQ(var_data(&reinterpret_cast<ExprConst *>(e)->value), reinterpret_cast<ConstNode *>(lit)->val.val.str);
  e = analyse("TRUE");
  EXPECT_EQ(type_id_of(e), TID_BOOL);
  EXPECT_EQ(bytes_of(e), std::vector<uint8_t>{1});
  EXPECT_EQ(bytes_of(analyse("FALSE")), std::vector<uint8_t>{0});
  e = analyse("NULL");
  EXPECT_EQ(type_id_of(e), TID_NULL);
  EXPECT_TRUE(var_is_null(&reinterpret_cast<ExprConst *>(e)->value));
}

TEST_F(LiteralTest, HexadecimalStrings) {
  Expr *e = analyse("X'ABC'");
  EXPECT_EQ(type_id_of(e), TID_BIN);
  // An odd number of digits is filled with a zero on the left, so ABC reads as 0ABC.
  EXPECT_EQ(bytes_of(e), (std::vector<uint8_t>{0x0A, 0xBC}));
  EXPECT_EQ(raised([&] { parse_const(nullptr, literal(T_HexString, "AG")); }), ERR_HEX_STR);
  // typed: the bytes in text order are the value's memory bytes
  e = parse_const(nullptr, literal(T_HexString, "000000000000F03F", "DOUBLE"));
  double d;
  std::memcpy(&d, bytes_of(e).data(), 8);
  EXPECT_EQ(d, 1.0);
  // A typed value gets no such filling: a DOUBLE needs 16 digits and 15 are refused. The FLOAT
  // below has 9 where 8 are needed.
  EXPECT_EQ(raised([&] { parse_const(nullptr, literal(T_HexString, "000000000000F03", "DOUBLE")); }), CONST_ERR);
  EXPECT_EQ(raised([&] { parse_const(nullptr, literal(T_HexString, "0000803F0", "FLOAT")); }), CONST_ERR);
  EXPECT_EQ(raised([&] { parse_const(nullptr, literal(T_HexString, "0A", "INTEGER")); }), CONST_ERR);
  e = parse_const(nullptr, literal(T_HexString, "6162", "CHAR"));
  EXPECT_EQ(type_id_of(e), TID_CHAR);
  // Four digits make two characters, and the typmod counts the characters.
  EXPECT_EQ(e->typmod, 2);
}

TEST_F(LiteralTest, BitStrings) {
  Expr *e = parse_const(nullptr, literal(T_BitString, "101", "CHAR"));
  // The number of digits comes first as four bytes, high byte first, then the bits: 101 is 5.
  EXPECT_EQ(bytes_of(e), (std::vector<uint8_t>{0, 0, 0, 3, 0x05}));
  // The typmod counts bytes, four for the count and one for the bits.
  EXPECT_EQ(e->typmod, 5);
  // right-aligned: the last digit is the lowest bit of the last byte
  e = parse_const(nullptr, literal(T_BitString, "101010101", "CHAR"));
  // Nine digits need two bytes: the leading 1 stands alone in 0x01, and 01010101 is 0x55.
  EXPECT_EQ(bytes_of(e), (std::vector<uint8_t>{0, 0, 0, 9, 0x01, 0x55}));
  EXPECT_EQ(raised([&] { parse_const(nullptr, literal(T_BitString, "102", "CHAR")); }), ERR_BIT_STR);
  // FLOAT 1.0 is 0x3F800000, stored 00 00 80 3F
  e = parse_const(nullptr, literal(T_BitString, "00000000000000001000000000111111", "FLOAT"));
  float f;
  std::memcpy(&f, bytes_of(e).data(), 4);
  EXPECT_EQ(f, 1.0f);
  // Four digits cannot fill the eight bytes of a DOUBLE.
  EXPECT_EQ(raised([&] { parse_const(nullptr, literal(T_BitString, "0101", "DOUBLE")); }), CONST_ERR);
  // an untyped bit string is a BIT of as many bits as digits
  e = parse_const(nullptr, literal(T_BitString, "101"));
  EXPECT_EQ(type_id_of(e), TID_BIT);
  EXPECT_EQ(bytes_of(e), (std::vector<uint8_t>{0, 0, 0, 3, 0x05}));
  // The bytes equal those of the CHAR form, but this typmod counts bits, 3 instead of 5.
  EXPECT_EQ(e->typmod, 3);
}

TEST_F(LiteralTest, TypedStrings) {
  struct Case {
    const char *type, *text;
    TypeID want_type;
    std::vector<uint8_t> bytes;
  };
  // For BOOLEAN, t and true in either letter case give 1, while yes, tr and TRUEX give 0 without
  // an error. The integers are stored low byte first: 300 is 0x012C, so 2C 01.
  const Case ok[] = {
      {"BOOLEAN", "yes", TID_BOOL, {0}},     {"BOOLEAN", "t", TID_BOOL, {1}},
      {"BOOLEAN", "T", TID_BOOL, {1}},       {"BOOLEAN", "TrUe", TID_BOOL, {1}},
      {"BOOLEAN", "tr", TID_BOOL, {0}},      {"BOOLEAN", "TRUEX", TID_BOOL, {0}},
      {"TINYINT", "-128", TID_I1, {0x80}},   {"SMALLINT", "300", TID_I2, {0x2C, 0x01}},
      {"BIGINT", "-2", TID_I8, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"NUMERIC", "1.50", TID_NUM, {0x02, 0x96}},
      {"DOUBLE", "1", TID_R8, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {"FLOAT", "1", TID_R4, {0, 0, 0x80, 0x3F}},
      {"CHAR", "ab", TID_CHAR, {'a', 'b'}},
  };
  for (const Case &c : ok) {
    Expr *e = parse_const(nullptr, literal(T_String, c.text, c.type));
    EXPECT_EQ(type_id_of(e), c.want_type) << c.type << " " << c.text;
    EXPECT_EQ(bytes_of(e), c.bytes) << c.type << " " << c.text;
  }
  struct Bad {
    const char *type, *text;
    int err;
  };
  // Text that reads as a number but exceeds the type is a length error, such as 1e39 for a FLOAT
  // whose limit is about 3.4e38; text that is no number is a format error.
  const Bad bad[] = {
      {"TINYINT", "300", ERR_DATA_LEN}, {"INTEGER", "abc", ERR_DATA_FORMAT},
      {"DOUBLE", "abc", ERR_DATA_FORMAT}, {"DOUBLE", "1e400", ERR_DATA_LEN},
      {"FLOAT", "1e39", ERR_DATA_LEN},   {"FOO", "1", ERR_TYPE_NO_EXIST},
      // TIME WITH TIME ZONE and interval texts go through their types' text
      // input, which refuses what it cannot read
      {"TIME WITH TIME ZONE", "24:00", ERR_TIME_CONST},
      {"INTERVAL DAY", "--5", ERR_INTERVAL_CONST},
  };
  for (const Bad &b : bad)
    EXPECT_EQ(raised([&] { parse_const(nullptr, literal(T_String, b.text, b.type)); }), b.err) << b.type << " " << b.text;
}

TEST_F(LiteralTest, MaxvalueIsNoConstant) {
  // The node has no text, so parse_const has to refuse it by its tag alone.
  EXPECT_EQ(raised([&] { parse_const(nullptr, literal(static_cast<NodeTag>(158), nullptr)); }), CONST_ERR);
}

TEST_F(LiteralTest, SyntaxOfDateLiteralsNamesTheDateType) {
  // The value itself is the text cast's to check.
  EXPECT_NE(error_of("DATE '2020-01-01'"), ERR_TYPE_NO_EXIST);
  // Any outcome except a missing type passes, including no error at all.
  EXPECT_NE(error_of("DATETIME '2020-01-01 10:00:00'"), ERR_TYPE_NO_EXIST);
}

// Date and time literals are read by their types' text input (days,
// milliseconds and microseconds from Python's datetime).
TEST_F(LiteralTest, DateAndTimeLiteralsHoldTheirValues) {
  struct Case {
    const char *type, *text;
    TypeID want_type;
    std::vector<uint8_t> bytes;
  };
  // The DATETIME row is one second after 1970, that is 1000000 microseconds or 0x0F4240, low byte
  // first.
  const Case ok[] = {
      {"DATE", "2000-02-29", TID_DATE, {0x08, 0x2B, 0x00, 0x00}},  // 11016
      {"TIME", "12:30", TID_TIME, {0x40, 0xA5, 0xAE, 0x02}},       // 45000000
      {"DATETIME", "1970-01-01 00:00:01", TID_DT, {0x40, 0x42, 0x0F, 0, 0, 0, 0, 0}},
  };
  for (const Case &c : ok) {
    Expr *e = parse_const(nullptr, literal(T_String, c.text, c.type));
    EXPECT_EQ(type_id_of(e), c.want_type) << c.type << " " << c.text;
    EXPECT_EQ(bytes_of(e), c.bytes) << c.type << " " << c.text;
  }
  Expr *e = parse_const(nullptr, literal(T_String, "1970-01-01 08:00:00 +08:00", "DATETIME WITH TIME ZONE"));
  EXPECT_EQ(type_id_of(e), TID_DTZ);
  // 08:00 at +08:00 is midnight UTC, so the first eight bytes are zero; the last two hold the
  // offset in minutes, 480 or 0x01E0.
  EXPECT_EQ(bytes_of(e), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0xE0, 0x01}));
  // 2023 is not a leap year, so the 29th of February is refused, unlike the one of 2000 above.
  EXPECT_EQ(raised([&] { parse_const(nullptr, literal(T_String, "2023-02-29", "DATE")); }), ERR_TIME_CONST);
}

}  // namespace analyze_literals_test
