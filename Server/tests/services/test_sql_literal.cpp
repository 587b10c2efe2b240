// The SQL literal text of values (bin2utf8str), one table over the
// built-in families: each value is made from raw bytes written here, its
// literal compared with the text worked out by hand, and the literal read
// back by the type's own text input into a value equal to the first. Then
// the quoting, the GBK source text, the empty CLOB, and a type with no text
// form; and the table dump over a hand-built plan: the statements to the
// client (no line break) and into the file (one per line), the cancel
// after 200, an existing file, and an error that leaves no file.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "../sql/ddl_fixture.h"
#include "../sql/select_fixture.h"
#include "../types/test_lob_dbc.h"
#include "charset/charset.h"
#include "frame/containers.h"
#include "services/sql_literal.h"
#include "services/table_dump.h"
#include "types/string/lob_desc.h"
#include "types/cast.h"
#include "types/numeric/decimal.h"
#include "types/type_table.h"
#include "zp_raised.h"

namespace sql_literal_test {

using zp_test::raised;

std::string lit(TypeID type, ZPVar *v, bool *ok = nullptr) {
  XString x;
  bool r = bin2utf8str(x, type, v);
  if (ok) *ok = r;
  char *s = x.tostr();
  std::string out(s, static_cast<size_t>(x.len));
  mc_free(s);
  return out;
}

ZPVar raw(const void *p, uint32_t n) {
  ZPVar v{};
  var_set_bytes(&v, p, n);
  return v;
}
template <class T>
ZPVar num(T x) {
  return raw(&x, sizeof x);
}
// A value of type `to` read from its text by the type's own input.
ZPVar from_text(const char *text, TypeID to, int modifier) {
  ZPVar t{}, v{};
  var_set_bytes(&t, text, static_cast<uint32_t>(std::strlen(text)));
  convert_data(&t, TID_CHAR, &v, to, modifier);
  var_free(&t);
  return v;
}
ZPVar lob(const std::string &s) {
  ZPVar v{};
  var_set_blob(&v, blob_new_owned(curr_mem(), s.data(), static_cast<uint32_t>(s.size())));
  return v;
}

// The text inside the literal's quotes (and its wrapper), quotes undoubled.
std::string unquote(std::string s) {
  for (const char *w : {"HEXTORAW(", "TO_BLOB("})
    if (s.rfind(w, 0) == 0) s = s.substr(std::strlen(w), s.size() - std::strlen(w) - 1);
  if (s.size() < 2 || s.front() != '\'') return s;
  std::string out;
  for (size_t i = 1; i + 1 < s.size(); i++) {
    out += s[i];
    if (s[i] == '\'') i++;
  }
  return out;
}

// The bytes a cell stands for: a LOB's content, else the value bytes.
std::string content(const ZPVar *v) {
  if (const Blob *b = var_blob(v)) {
    const char *p = blob_bytes(b);
    return p ? std::string(p, b->len) : "<stored>";
  }
  return std::string(var_data(v), v->len);
}

class SqlLiteral : public ddl_fixture::DdlTables {};

TEST_F(SqlLiteral, EveryFamilyReadsBackAsTheSameValue) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  uint8_t guid[16];
  for (int i = 0; i < 16; i++) guid[i] = static_cast<uint8_t>(i);
  // 2024-02-29 12:34:56.123456 and 12:34:56.005 as stored: microseconds
  // and milliseconds counted here from the calendar.
  const int64_t days_2024_02_29 = 19782;  // days from 1970-01-01
  const int64_t usec = (days_2024_02_29 * 86400 + 12 * 3600 + 34 * 60 + 56) * 1000000 + 123456;
  struct Case {
    const char *what;
    TypeID type;
    std::function<ZPVar()> make;
    const char *want;
    int modifier;  // for the read back; INT32_MIN: not read back
  } cases[] = {
      {"INTEGER min", TID_I4, [] { return num<int32_t>(INT32_MIN); }, "-2147483648", -1},
      {"NUMERIC 123.45000", TID_NUM, [] { return from_text("123.45000", TID_NUM, -1); }, "123.45", -1},
      // The full text of the geometric types: every digit of a BOX, and a
      // POLYGON's text rather than the LOB cell its out operation gives.
      {"BOX", TID_BOX, [] { return from_text("((1.23456789012,2),(0,0.5))", TID_BOX, -1); },
       "'(1.23456789012,2),(0,0.5)'", -1},
      {"POLYGON", TID_POLYGON, [] { return from_text("((0,0),(1,1),(1,0))", TID_POLYGON, -1); },
       "'((0,0),(1,1),(1,0))'", -1},
      {"TINYINT -1", TID_I1, [] { return num<int8_t>(-1); }, "-1", -1},
      {"BIGINT", TID_I8, [] { return num<int64_t>(INT64_MAX); }, "9223372036854775807", -1},
      {"BOOLEAN true", TID_BOOL, [] { return num<uint8_t>(1); }, "'T'", -1},
      {"BOOLEAN false", TID_BOOL, [] { return num<uint8_t>(0); }, "'F'", -1},
      {"DOUBLE", TID_R8, [] { return num<double>(0.1); }, "0.1", -1},
      {"DOUBLE NaN", TID_R8, [=] { return num<double>(nan); }, "'nan'", -1},
      {"DOUBLE -inf", TID_R8, [=] { return num<double>(-inf); }, "'-inf'", -1},
      {"FLOAT inf", TID_R4, [=] { return num<float>(static_cast<float>(inf)); }, "'inf'", -1},
      {"FLOAT", TID_R4, [] { return num<float>(1.25f); }, "1.25", -1},
      {"DATETIME", TID_DT, [=] { return num<int64_t>(usec); }, "'2024-02-29 12:34:56.123456'", 6},
      {"DATE", TID_DATE, [=] { return num<int32_t>(static_cast<int32_t>(days_2024_02_29)); }, "'2024-02-29'", -1},
      {"TIME 5 ms", TID_TIME, [] { return num<int32_t>((12 * 3600 + 34 * 60 + 56) * 1000 + 5); }, "'12:34:56.005'", 3},
      {"INTERVAL DAY -5", TID_D, [] { return num<int32_t>(-5); }, "'-5'", INT32_MIN},
      {"YEAR TO MONTH -14 months", TID_Y2M, [] { return num<int32_t>(-14); }, "'-1-02'", INT32_MIN},
      {"DAY TO SECOND one day", TID_D2S, [] { return num<int64_t>(86400000000LL); }, "'1 00:00:00'", INT32_MIN},
      {"DAY TO SECOND 1.5 s", TID_D2S, [] { return num<int64_t>(1500000); }, "'0 00:00:01.5'", INT32_MIN},
      {"CHAR O'Brien", TID_CHAR, [] { return raw("O'Brien", 7); }, "'O''Brien'", -1},
      {"CHAR empty", TID_CHAR, [] { return raw("", 0); }, "''", -1},
      {"CHAR ; and a line break stay", TID_CHAR, [] { return raw("a;\nb\\", 5); }, "'a;\nb\\'", -1},
      {"CLOB it's", TID_CLOB, [] { return lob("it's"); }, "'it''s'", -1},
      {"BINARY 00 AB", TID_BIN, [] { return raw("\x00\xAB", 2); }, "HEXTORAW('00AB')", -1},
      {"BLOB 00 FF", TID_BLOB, [] { return lob(std::string("\x00\xFF", 2)); }, "TO_BLOB('00FF')", -1},
      // First byte first: the GUID's text input reads the digits in byte
      // order, so the reversed text would load another GUID.
      {"GUID 00..0F", TID_GUID, [&] { return raw(guid, 16); }, "'000102030405060708090A0B0C0D0E0F'", -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ZPVar v = c.make();
    std::string got;
    ASSERT_EQ(raised([&] { got = lit(c.type, &v); }), 0) << curr_thd()->err_msg;
    EXPECT_EQ(got, c.want);
    if (c.modifier != INT32_MIN) {
      ZPVar text{}, back{};
      const std::string t = unquote(got);
      var_set_bytes(&text, t.data(), static_cast<uint32_t>(t.size()));
      if (c.type == TID_BIN || c.type == TID_BLOB) {
        // The parser's HEXTORAW and TO_BLOB read two hex digits a byte.
        std::string bytes;
        for (size_t i = 0; i + 1 < t.size(); i += 2) bytes += static_cast<char>(std::stoi(t.substr(i, 2), nullptr, 16));
        var_set_bytes(&back, bytes.data(), static_cast<uint32_t>(bytes.size()));
      } else {
        EXPECT_EQ(raised([&] { convert_data(&text, TID_CHAR, &back, c.type, c.modifier); }), 0)
            << t << ": " << curr_thd()->err_msg;
      }
      if (c.type == TID_NUM) {
        // Equal as numbers: the stored form keeps the scale it was read with.
        EXPECT_EQ(numeric_cmp(reinterpret_cast<const Decimal *>(var_data(&back)), static_cast<int>(back.len),
                              reinterpret_cast<const Decimal *>(var_data(&v)), static_cast<int>(v.len)),
                  0)
            << t;
      } else if (c.type == TID_R8 && std::isnan(v.val.f8)) {
        double d = 0;
        std::memcpy(&d, var_data(&back), 8);
        EXPECT_TRUE(std::isnan(d));
      } else {
        EXPECT_EQ(content(&back), content(&v)) << t;
      }
      var_free(&text);
      var_free(&back);
    }
    var_free(&v);
  }
}

// A zero byte is dropped, a GBK database text is written in UTF-8, an
// in-memory CLOB of length 0 is '', and a type without any text form gives
// false with nothing appended.
TEST_F(SqlLiteral, SourceTextsAndTheTypeWithoutText) {
  ZPVar z = raw("a\0'b", 4);
  EXPECT_EQ(lit(TID_CHAR, &z), "'a''b'");
  var_free(&z);
  {
    lobtest::CsetScope gbk(&zp_charset_gbk_chinese_ci, &zp_charset_gbk_chinese_ci);
    ZPVar g = raw("\xD6\xD0", 2);  // 中 in GBK
    EXPECT_EQ(lit(TID_CHAR, &g), "'\xE4\xB8\xAD'");
    var_free(&g);
  }
  ZPVar empty = lob("");
  EXPECT_EQ(lit(TID_CLOB, &empty), "''");
  var_free(&empty);
  ZPVar i = num<int32_t>(1);
  bool ok = true;
  EXPECT_EQ(lit(TID_CURSOR, &i, &ok), "");
  EXPECT_FALSE(ok);
}

// ---- the dump over a hand-built plan ---------------------------------------------------------

class DumpRun : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zp_dump_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fields_[0] = Field{};
    fields_[0].name = const_cast<char *>("N");
    fields_[1] = Field{};
    fields_[1].name = const_cast<char *>("GONE");
    fields_[1].deleted = true;
    fields_[2] = Field{};
    fields_[2].name = const_cast<char *>("M\"Q");
    tab_.name = const_cast<char *>("T");
    tab_.field_num = 3;
    tab_.fields = fields_;
    conn_.dbc.sess_cset = &zp_charset_utf8_general_ci;
  }
  void TearDown() override {
    std::string cmd = "rm -rf " + dir_;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  static std::string read(const std::string &p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  static std::string stmt(int64_t i) {
    return "INSERT INTO \"T\" (\"N\",\"M\"\"Q\") VALUES (" + std::to_string(i) + "," + std::to_string(i) + ");";
  }
  static std::string header() {
    using lobtest::be32;
    return "A" + be32(1) + be32(3) + "SQL" + be32(TID_CHAR) + be32(0xFFFFFFFFu) + be32(0);
  }
  std::string dir_;
  Field fields_[3];
  Table tab_{};
  lobtest::TestConn conn_;
};

TEST_F(DumpRun, ClientRowsFileLinesAndTheCancel) {
  using lobtest::be32;
  const std::string file = dir_ + "/d.sql";
  {
    select_test::ConnScope bind(&conn_.dbc);
    select_test::HandPlan p(3, 2);
    ASSERT_EQ(raised([&] { dump_datasql(&p.node, &tab_, "/BACKUP/d.sql", file.c_str(), true, false); }), 0)
        << curr_thd()->err_msg;
    std::string want = header(), lines;
    for (int i = 1; i <= 3; i++) {
      want += "R" + be32(static_cast<uint32_t>(stmt(i).size())) + stmt(i);
      lines += stmt(i) + "\n";
    }
    EXPECT_EQ(conn_.out, want) << "one row per statement, no line break";
    EXPECT_EQ(read(file), lines);
    EXPECT_NE(access((file + ".part").c_str(), F_OK), 0) << "the part is gone";
    EXPECT_EQ(conn_.dbc.row_count, 3);
  }
  {
    lobtest::TestConn c;
    c.in = ".";
    c.dbc.sess_cset = &zp_charset_utf8_general_ci;
    select_test::ConnScope bind(&c.dbc);
    select_test::HandPlan p(450, 2);
    ASSERT_EQ(raised([&] { dump_datasql(&p.node, &tab_, nullptr, nullptr, true, false); }), 0);
    EXPECT_EQ(c.dbc.row_count, 200) << "a '.' after the first batch ends the dump there";
    EXPECT_EQ(p.scan->stops, 1);
  }
}

TEST_F(DumpRun, AnExistingFileAndAFailureLeaveNoFileOfTheName) {
  const std::string file = dir_ + "/d.sql";
  {
    std::ofstream(file) << "keep";
    select_test::ConnScope bind(&conn_.dbc);
    select_test::HandPlan p(3, 2);
    EXPECT_EQ(raised([&] { dump_datasql(&p.node, &tab_, "/BACKUP/d.sql", file.c_str(), false, false); }), 41);
    EXPECT_EQ(read(file), "keep");
    EXPECT_EQ(p.scan->inits, 0) << "nothing ran";
    unlink(file.c_str());
  }
  {
    select_test::ConnScope bind(&conn_.dbc);
    select_test::HandPlan p(3, 2);
    p.targets[1].type_id = TID_CURSOR;  // a column no text reads back as
    EXPECT_EQ(raised([&] { dump_datasql(&p.node, &tab_, "/BACKUP/d.sql", file.c_str(), false, false); }), 245);
    EXPECT_NE(access(file.c_str(), F_OK), 0) << "no file bears the name";
    EXPECT_NE(access((file + ".part").c_str(), F_OK), 0) << "nor is the part left";
    EXPECT_EQ(p.scan->stops, 1);
    EXPECT_EQ(conn_.dbc.row_count, 0);
  }
  {
    // A part left by a crashed dump does not block the next one.
    std::ofstream(file + ".part") << "half";
    select_test::ConnScope bind(&conn_.dbc);
    select_test::HandPlan p(1, 2);
    EXPECT_EQ(raised([&] { dump_datasql(&p.node, &tab_, "/BACKUP/d.sql", file.c_str(), false, false); }), 0);
    EXPECT_EQ(read(file), stmt(1) + "\n");
  }
}

}  // namespace sql_literal_test
