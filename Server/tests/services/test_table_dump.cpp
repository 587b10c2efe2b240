// The table dump through SQL: a table of many families dumped by
// BLDIN_DUMP_TABLE to the session, its statements run into an empty copy of
// the table, and the copy dumped again gives the same statements (so every
// value read back equal through the parser); the condition as one boolean
// expression (90 for anything else) and the argument errors.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../sql/ddl_fixture.h"
#include "catalog/schema.h"
#include "services/table_dump.h"
#include "sql/dispatch.h"
#include "zp_raised.h"

namespace table_dump_test {

using zp_test::raised;

// The send and flush callbacks are plain static functions with no object behind them, so the bytes
// gather in one static string that all the tests share. dump() empties it before each call, so
// afterwards it holds the output of that call alone.
struct Capture {
  static std::string &out() {
    static std::string s;
    return s;
  }
  static void send(DBC *, const void *p, int n) { out().append(static_cast<const char *>(p), static_cast<size_t>(n)); }
  static void flush(DBC *) {}
};

// Big-endian: bytes 00 00 01 02 give 258. Reading through unsigned char keeps a byte above 127
// from being sign-extended. The caller makes sure that four bytes exist at the offset.
uint32_t be32(const std::string &s, size_t at) {
  const auto *p = reinterpret_cast<const unsigned char *>(s.data() + at);
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

class TableDump : public ddl_fixture::DdlTables {
 protected:
  void SetUp() override {
    DdlTables::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it has to be tested
    // for here.
    if (HasFatalFailure()) return;
    use_one_copy();
    TransCtl *b = begin();
    create_schema(1, 1, "SYSDBA", 1, false);
    commit(b);
    // Static because dbc keeps the pointer after SetUp has returned.
    static const DBCOps ops = {DbcOp<Capture::send>::call, DbcOp<Capture::flush>::call};
    dbc.ops = &ops;
    // dump() checks the header and skips to the first row by the layout of this protocol version,
    // so the two must change together.
    dbc.proto_ver = 302;
  }
  void TearDown() override {
    dbc.ops = nullptr;
    DdlTables::TearDown();
  }
  void run(const std::string &sql) {
    TransCtl *b = begin();
    // EXPECT rather than ASSERT, so a failed statement still reaches the commit and leaves no
    // transaction open.
    EXPECT_TRUE(exec_sql(sql.c_str(), 0)) << sql << "\n" << curr_thd()->err_msg;
    commit(b);
  }
  // BLDIN_DUMP_TABLE(name, cond, NULL, TRUE, FALSE): the error number, the
  // statements in *rows.
  int dump(const char *name, const char *cond, std::vector<std::string> *rows = nullptr) {
    std::vector<ZPVar> v(5);
    // An argument not set below stays as initialised here, which is how NULL is passed: always for
    // the third, and for name or cond when the pointer is null.
    for (ZPVar &x : v) x = ZPVar{};
    if (name != nullptr) var_set_text(&v[0], name);
    if (cond != nullptr) var_set_text(&v[1], cond);
    const uint8_t yes = 1, no = 0;
    var_set_bytes(&v[3], &yes, 1);
    var_set_bytes(&v[4], &no, 1);
    SysFuncArgs a{5, nullptr, v.data()};
    ZPVar r{};
    Capture::out().clear();
    TransCtl *b = begin();
    // raised turns the error into a return value, so the commit and the freeing of the arguments
    // run after a failure too.
    const int err = raised([&] { bldin_dump_table(&a, &r); });
    commit(b);
    for (ZPVar &x : v) var_free(&x);
    if (err == 0 && rows != nullptr) {
      const std::string &o = Capture::out();
      // 'A', one column "SQL" (the 32-bit name form of protocol 302), CHAR.
      EXPECT_EQ(o.substr(0, 12), std::string("A\0\0\0\1\0\0\0\3SQL", 12));
      // Rows start at offset 24: the 12 bytes compared above, then 12 that are not checked. Each
      // is 'R', a four-byte length and the text, so a 40-byte statement at 24 puts the next row at
      // 69.
      for (size_t at = 24; at + 5 <= o.size();) {
        EXPECT_EQ(o[at], 'R');
        const uint32_t n = be32(o, at + 1);
        rows->push_back(o.substr(at + 5, n));
        at += 5 + n;
      }
    }
    return err;
  }
};

TEST_F(TableDump, StatementsRunIntoACopyDumpTheSame) {
  const std::string cols =
      "(ID INTEGER, I1 TINYINT, I2 SMALLINT, I8 BIGINT, N NUMERIC(38,10), F FLOAT, D DOUBLE, BO BOOLEAN, "
      "DA DATE, TI TIME, TZ TIME WITH TIME ZONE, DT DATETIME, DZ DATETIME WITH TIME ZONE, "
      "IY INTERVAL YEAR, IYM INTERVAL YEAR TO MONTH, IDS INTERVAL DAY TO SECOND, IHM INTERVAL HOUR TO MINUTE, "
      "IS2 INTERVAL SECOND, C CHAR(12), V VARCHAR(40), BI BINARY(3), G GUID, BT BIT, VB VARBIT(8), J JSON, "
      "AR INTEGER[])";
  ddl("CREATE TABLE DT " + cols);
  ddl("CREATE TABLE DT2 " + cols);
  // One value per column, in column order. N uses all 38 digits, and V holds a semicolon, a
  // newline, a backslash and a closing quote.
  run("INSERT INTO DT VALUES (1, -1, -32768, -9223372036854775807, -1234567890123456789012345678.0123456789, "
      "1.5, 0.1, TRUE, '2024-02-29', '12:34:56.005', '01:02:03 +08:00', '2024-02-29 12:34:56.123456', "
      "'2000-01-01 00:00:00 -05:30', '-3', '-1-02', '-1 02:03:04.5', '-12:30', '1.000001', 'O''Brien', "
      "'a;\nb\\c''', '00AB01', '00112233-4455-6677-8899-aabbccddeeff', '1', '1011', "
      "'{\"k\": [1, \"a''b\"]}', '{1,2,NULL}')");
  run("INSERT INTO DT (ID) VALUES (2)");
  run("INSERT INTO DT (ID, D, F, V, C) VALUES (3, 'nan', '-inf', '', 'x')");
  run("INSERT INTO DT (ID, D, V) VALUES (4, 'inf', '中文')");
  std::vector<std::string> first;
  ASSERT_EQ(dump("DT", nullptr, &first), 0) << curr_thd()->err_msg;
  ASSERT_EQ(first.size(), 4u);
  EXPECT_EQ(first[1].rfind("INSERT INTO \"DT\" (\"ID\",\"I1\",", 0), 0u) << first[1];
  EXPECT_NE(first[1].find("VALUES (2,NULL,NULL,"), std::string::npos) << first[1];
  for (const std::string &s : first) {
    std::string copy = s;
    // Only the prefix is replaced, so the same letters inside a value stay untouched.
    copy.replace(0, std::strlen("INSERT INTO \"DT\""), "INSERT INTO \"DT2\"");
    run(copy);
  }
  std::vector<std::string> second;
  ASSERT_EQ(dump("DT2", nullptr, &second), 0) << curr_thd()->err_msg;
  ASSERT_EQ(second.size(), first.size());
  for (size_t i = 0; i < first.size(); i++) {
    std::string want = first[i];
    want.replace(0, std::strlen("INSERT INTO \"DT\""), "INSERT INTO \"DT2\"");
    // Comparing text also covers the NaN of row 3, which as a number would not equal itself.
    EXPECT_EQ(second[i], want);
  }
}

TEST_F(TableDump, TheConditionIsOneBooleanExpression) {
  ddl("CREATE TABLE DC (ID INTEGER, S VARCHAR(10))");
  run("INSERT INTO DC VALUES (5, 'a'), (11, 'x''y'), (12, NULL)");
  std::vector<std::string> rows;
  ASSERT_EQ(dump("DC", "ID > 10", &rows), 0) << curr_thd()->err_msg;
  EXPECT_EQ(rows, (std::vector<std::string>{"INSERT INTO \"DC\" (\"ID\",\"S\") VALUES (11,'x''y');",
                                            "INSERT INTO \"DC\" (\"ID\",\"S\") VALUES (12,NULL);"}));
  // The third condition would balance if merely pasted between parentheses, so it shows that the
  // condition must parse on its own.
  struct Case {
    const char *name, *cond;
    int err;
  } cases[] = {
      {"DC", "ID > 1; DELETE FROM DC", 90},
      {"DC", "1 = 1 UNION SELECT 1, 'z' FROM DUAL", 90},
      {"DC", "1 = 1) OR (1 = 1", 90},
      {"DC", "1 = 1 ORDER BY ID", 90},
      {nullptr, nullptr, 1179},
      {"", nullptr, 1179},
      {"NOSUCH", nullptr, 191},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(dump(c.name, c.cond), c.err) << (c.cond ? c.cond : "") << curr_thd()->err_msg;
    EXPECT_EQ(Capture::out(), "") << "nothing is sent before the checks";
  }
  TransCtl *b = begin();
  // Three rows also show that the DELETE in the first case never ran.
  EXPECT_EQ(open_table(1, "DC", LOCK_IS, -1)->record_num, 3) << "the table keeps its rows";
  commit(b);
}

}  // namespace table_dump_test
