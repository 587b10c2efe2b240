// ODBC database links against the SQLite driver on a data source in a
// temporary directory: the type table of a remote column, the description
// of a real table and its rows fetched into cells, the limits of a fetch
// (large text, NUMERIC text past its buffer), a statement that answers
// SQL_NO_DATA, the session statements of DB_TYPE 3 and the time zone that
// DB_TYPE 7 sends before its first statement, the binding of values
// for the remote INSERT (one table), and the statement texts of remote
// DML (one table), also refused bound parameters before any connection.
#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "catalog/remote_table.h"
#include "charset/charset.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "services/dblink/fdb_session.h"
#include "services/dblink/remote_dml.h"
#include "sql/dml_iface.h"
#include "storage/record.h"
#include "types/datetime/dt_calendar.h"
#include "types/numeric/decimal.h"
#include "types/string/lob_desc.h"
#include "types/ttype.h"
#include "types/type_table.h"
#include "zp_raised.h"

namespace dblink_odbc_test {

using zp_test::raised;

void free_row(Record *r) {
  if (r == nullptr) return;
  for (int i = 0; i < r->col_num; i++) var_free(&r->cols[i]);
  mc_free(r);
}

class DblinkOdbc : public ::testing::Test {
 protected:
  // One data-source directory for the whole suite: the driver manager's
  // installer library keeps the ini texts it read for the process. The
  // driver manager's trace is on, so that a test can see what was sent.
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/zp_odbc_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::ofstream(dir_ + "/odbcinst.ini") << "[ODBC]\nTrace=Yes\nTraceFile=" << dir_ << "/trace.log\n"
                                          << "[SQLite3]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so\n";
    std::ofstream(dir_ + "/odbc.ini") << "[ZT]\nDriver=SQLite3\nDatabase=" << dir_ << "/zt.db\n";
    setenv("ODBCSYSINI", dir_.c_str(), 1);
    setenv("ODBCINI", (dir_ + "/odbc.ini").c_str(), 1);
  }
  static void TearDownTestSuite() {
    std::string cmd = "rm -rf '" + dir_ + "'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir_;
  }
  void SetUp() override {
    init_mem_mgr();
    init_charsets();
    init_dtype_tab();
    Thd *t = curr_thd();
    saved_work_ = t->work_cset;
    t->work_cset = &zp_charset_utf8_general_ci;
    unlink((dir_ + "/zt.db").c_str());
  }
  void TearDown() override { curr_thd()->work_cset = saved_work_; }
  // The SQLite driver loads the installer library, which keeps its ini
  // texts for the process and loses them when the driver manager unloads
  // the driver after the last connection: it stays loaded here, so the
  // leak check sees that memory still held.
  static bool have_driver() {
    static void *keep = dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_NODELETE);
    return keep != nullptr && access("/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so", R_OK) == 0;
  }
  // The remote table name as the session describes it, in the current
  // context.
  static RemoteTable *described(FDBSession *s, const char *name) {
    MemCtx *m = curr_mem();
    auto *rt = static_cast<RemoteTable *>(mc_alloc0(m, sizeof(RemoteTable)));
    rt->mem = m;
    rt->name = mc_strdup(m, name);
    rt->full_name = rt->name;
    s->MakeRemoteTableFields(rt);
    return rt;
  }
  FDBSession *login(int db_type = 8) {
    auto *s = new FDBSession();
    char dsn[] = "ZT", user[] = "", pwd[] = "";
    EXPECT_TRUE(s->Login(dsn, user, pwd, nullptr, db_type));
    return s;
  }
  void run(FDBSession *s, const char *sql) { s->ExecuteDml(const_cast<char *>(sql)); }

  const CharSet *saved_work_ = nullptr;
  static std::string dir_;
};
std::string DblinkOdbc::dir_;

TEST_F(DblinkOdbc, TypeOfRemoteColumn) {
  struct Case {
    int16_t data_type;
    const char *type_name;
    bool uns;
    int64_t size;
    int16_t digits;
    const char *want;
    int32_t modifier;
  } cases[] = {
      {SQL_NUMERIC, "NUMERIC", false, 10, 2, "NUMERIC", 10 * 65536 + 2},
      {SQL_DECIMAL, "decimal", false, 18, 4, "NUMERIC", 18 * 65536 + 4},
      {SQL_BIGINT, "BIGINT UNSIGNED", true, 20, 0, "NUMERIC", 20 * 65536},
      {SQL_BIGINT, "int8", false, 19, 0, "BIGINT", 19},
      {SQL_TINYINT, "TINYINT UNSIGNED", true, 3, 0, "SMALLINT", 3},
      {SQL_TINYINT, "TINYINT", false, 3, 0, "TINYINT", 3},
      {SQL_SMALLINT, "SMALLINT", true, 5, 0, "INTEGER", 5},
      {SQL_INTEGER, "INTEGER", true, 10, 0, "BIGINT", 10},
      {SQL_INTEGER, "INTERVAL DAY TO SECOND", false, 10, 0, "INTERVAL DAY TO SECOND", 10},
      {SQL_TYPE_TIMESTAMP, "timestamptz", false, 26, 6, "DATETIME WITH TIME ZONE", 26},
      {SQL_TYPE_TIMESTAMP, "timestamp", false, 26, 6, "DATETIME", 26},
      {SQL_CHAR, "bool", false, 1, 0, "BOOLEAN", 1},
      {SQL_VARCHAR, "timetz", false, 20, 0, "TIME WITH TIME ZONE", 20},
      {SQL_FLOAT, "float8", false, 17, 0, "DOUBLE", 17},
      {SQL_FLOAT, "FLOAT", false, 15, 0, "FLOAT", 15},
      {SQL_WVARCHAR, "nvarchar", false, 40, 0, "CHAR", 40},
      {SQL_VARBINARY, "bytea", false, 255, 0, "BINARY", 255},
      {SQL_LONGVARCHAR, "text", false, 8190, 0, "CLOB", 8190},
      {SQL_TYPE_TIME, "TIME WITH TIME ZONE", false, 8, 0, "TIME WITH TIME ZONE", 8},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type_name);
    EXPECT_STREQ(fdb_type_name(c.data_type, c.type_name, c.uns), c.want);
    EXPECT_EQ(fdb_modifier(c.data_type, c.size, c.digits, c.uns), c.modifier);
  }
  // A CHAR column of a BOOLEAN remote field is fetched as a tiny integer;
  // an unsigned BIGINT as NUMERIC text.
  EXPECT_EQ(fdb_fetch_kind(SQL_CHAR, TID_BOOL, false), SQL_TINYINT);
  EXPECT_EQ(fdb_fetch_kind(SQL_BIGINT, TID_NUM, true), SQL_NUMERIC);
  EXPECT_EQ(fdb_fetch_kind(SQL_TYPE_TIMESTAMP, TID_DTZ, false), 95);
  EXPECT_EQ(fdb_fetch_kind(SQL_TYPE_TIME, TID_D2S, false), 110);
}

TEST_F(DblinkOdbc, TimeZoneStatementAndSessionStatements) {
  struct Case {
    int db_type, offset;
    const char *want;
  } cases[] = {
      {3, 5 * 3600 + 30 * 60, "ALTER SESSION SET TIME_ZONE = '+05:30'"},
      {3, -(3 * 3600 + 45 * 60), "ALTER SESSION SET TIME_ZONE = '-03:45'"},
      {3, 0, "ALTER SESSION SET TIME_ZONE = '+00:00'"},
      {7, 8 * 3600, "SET TIME ZONE INTERVAL '+08:00' HOUR TO MINUTE"},
      {7, -(9 * 3600 + 30 * 60), "SET TIME ZONE INTERVAL '-09:30' HOUR TO MINUTE"},
      {8, 8 * 3600, ""},
  };
  for (const Case &c : cases) {
    char buf[64];
    SCOPED_TRACE(c.want);
    EXPECT_EQ(fdb_time_zone_sql(c.db_type, c.offset, buf), c.want[0] != 0);
    EXPECT_STREQ(buf, c.want);
  }
  if (!have_driver()) GTEST_SKIP() << "no SQLite ODBC driver";
  // DB_TYPE 3 sends its session statements after the login: SQLite refuses
  // the first with the driver's text (1323), as the driver manager's trace
  // shows.
  auto *s = new FDBSession();
  char dsn[] = "ZT", user[] = "", pwd[] = "";
  EXPECT_EQ(raised([&] { s->Login(dsn, user, pwd, nullptr, 3); }), ERR_DBLINK_2045);
  EXPECT_NE(std::strstr(curr_thd()->err_msg, "SESSION"), nullptr) << curr_thd()->err_msg;
  delete s;
  std::ifstream tf(dir_ + "/trace.log");
  std::string trace((std::istreambuf_iterator<char>(tf)), std::istreambuf_iterator<char>());
  EXPECT_NE(trace.find("ALTER SESSION SET NLS_LANGUAGE='AMERICAN'"), std::string::npos);
  // DB_TYPE 7 owes its time-zone statement to the first statement that
  // reads or changes rows: the login and a table's description send none
  // (SQLite would refuse it), the first DML and the first query send it
  // before their own text (1323 naming SET).
  {
    FDBSession *lite = login();
    run(lite, "CREATE TABLE z(a INT)");
    delete lite;
  }
  for (int use = 0; use < 2; use++) {
    FDBSession *p = login(7);
    RemoteTable *rt = described(p, "z");
    EXPECT_EQ(rt->field_num, 1);
    if (use == 0)
      EXPECT_EQ(raised([&] { run(p, "DELETE FROM z"); }), ERR_DBLINK_2045);
    else
      EXPECT_EQ(raised([&] { delete p->DirectExcute(const_cast<char *>("SELECT a FROM z")); }), ERR_DBLINK_2045);
    EXPECT_NE(std::strstr(curr_thd()->err_msg, "SET"), nullptr) << curr_thd()->err_msg;
    delete p;
  }
  // An unknown data source: the driver manager's text.
  auto *u = new FDBSession();
  char bad[] = "NO_SUCH_DSN";
  EXPECT_EQ(raised([&] { u->Login(bad, user, pwd, nullptr, 8); }), ERR_DBLINK_2045);
  EXPECT_NE(std::strstr(curr_thd()->err_msg, "Data source name not found"), nullptr) << curr_thd()->err_msg;
  delete u;
}

// The rows of a real table read through the remote table's description.
TEST_F(DblinkOdbc, DescribeAndFetch) {
  if (!have_driver()) GTEST_SKIP() << "no SQLite ODBC driver";
  FDBSession *s = login();
  run(s, "CREATE TABLE r(id INTEGER PRIMARY KEY, v VARCHAR(20), d TIMESTAMP, n NUMERIC(10,2), b BLOB, t TEXT, "
         "ub BIGINT UNSIGNED, bo BOOLEAN, dt DATE)");
  run(s, "INSERT INTO r VALUES(1, '中文', '2024-03-05 14:07:09.250', 12.5, x'00FF', 'long', 9223372036854775807, 1, "
         "'0044-03-15')");
  run(s, "INSERT INTO r VALUES(2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)");
  RemoteTable *rt = described(s, "r");
  ASSERT_EQ(rt->field_num, 9);
  EXPECT_EQ(rt->record_num, 2);
  const int32_t want_types[] = {TID_I4, TID_CHAR, TID_DT, TID_R8, TID_BIN, TID_CLOB, TID_NUM, TID_BOOL, TID_DATE};
  for (int i = 0; i < 9; i++) EXPECT_EQ(rt->fields[i].type->type_id, want_types[i]) << rt->fields[i].name;
  EXPECT_EQ(rt->col_unsigned[6], 1);
  LinkResult *r = s->DirectExcute(const_cast<char *>("SELECT * FROM r ORDER BY id"));
  ASSERT_TRUE(r->ResultIsOk());
  r->SetFieldParam(rt->field_num, rt->fields);
  Record *row = r->GetNextRecord();
  ASSERT_NE(row, nullptr);
  int32_t id;
  std::memcpy(&id, var_data(&row->cols[0]), 4);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(std::string(var_data(&row->cols[1]), row->cols[1].len), "中文");
  tagDateTime tm{2024, 3, 5, 0, 0, 14 * 3600 + 7 * 60 + 9, 250000, 0, 0};
  int64_t us;
  std::memcpy(&us, var_data(&row->cols[2]), 8);
  EXPECT_EQ(us, tm2dt(&tm));
  EXPECT_EQ(row->cols[4].len, 2u);
  EXPECT_EQ(std::memcmp(var_data(&row->cols[4]), "\x00\xff", 2), 0);
  char num[DEC_STR_SIZE];
  numeric2str(reinterpret_cast<const Decimal *>(var_data(&row->cols[6])), static_cast<int>(row->cols[6].len), num);
  EXPECT_STREQ(num, "9223372036854775807");
  EXPECT_EQ(static_cast<uint8_t>(var_data(&row->cols[7])[0]), 1);
  tagDateTime dtm{44, 3, 15, 0, 0, 0, 0, 0, 0};
  int32_t days;
  std::memcpy(&days, var_data(&row->cols[8]), 4);
  EXPECT_EQ(days, tm2date(&dtm));
  Record *row2 = r->GetNextRecord();
  ASSERT_NE(row2, nullptr);
  for (int i = 1; i < 9; i++) EXPECT_TRUE(var_is_null(&row2->cols[i])) << i;
  EXPECT_EQ(r->GetNextRecord(), nullptr);
  free_row(row);
  free_row(row2);
  delete r;
  // Again with each row decoded into the record of the one before: row 2's
  // NULLs replace row 1's values, and the end of the rows frees the record.
  r = s->DirectExcute(const_cast<char *>("SELECT * FROM r ORDER BY id"));
  r->SetFieldParam(rt->field_num, rt->fields);
  Record *a = r->GetNextRecordInto(nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(std::string(var_data(&a->cols[1]), a->cols[1].len), "中文");
  Record *b = r->GetNextRecordInto(a);
  ASSERT_EQ(b, a);
  std::memcpy(&id, var_data(&b->cols[0]), 4);
  EXPECT_EQ(id, 2);
  for (int i = 1; i < 9; i++) EXPECT_TRUE(var_is_null(&b->cols[i])) << i;
  EXPECT_EQ(r->GetNextRecordInto(b), nullptr);
  delete r;
  delete s;
}

// Integers and floats of every width, at their limits and NULL, each row
// read into the record of the row before: a NULL after a value and a value
// after a NULL come out as written.
TEST_F(DblinkOdbc, FixedSizeValuesRowAfterRow) {
  if (!have_driver()) GTEST_SKIP() << "no SQLite ODBC driver";
  FDBSession *s = login();
  run(s, "CREATE TABLE f(k INTEGER PRIMARY KEY, t TINYINT, s SMALLINT, i INTEGER, b BIGINT, d DOUBLE, r REAL)");
  struct Row {
    const char *sql;
    bool null;
    int8_t t;
    int16_t sm;
    int32_t i;
    int64_t b;
    double d;
    float r;
  };
  const Row rows[] = {
      {"(1, -128, -32768, -2147483648, -9223372036854775808, -1.5e300, -2.5)", false, -128, -32768, INT32_MIN,
       INT64_MIN, -1.5e300, -2.5f},
      {"(2, NULL, NULL, NULL, NULL, NULL, NULL)", true, 0, 0, 0, 0, 0, 0},
      {"(3, 127, 32767, 2147483647, 9223372036854775807, 0.125, 0.5)", false, 127, 32767, INT32_MAX, INT64_MAX,
       0.125, 0.5f},
  };
  for (const Row &w : rows) run(s, (std::string("INSERT INTO f VALUES") + w.sql).c_str());
  RemoteTable *rt = described(s, "f");
  ASSERT_EQ(rt->field_num, 7);
  LinkResult *r = s->DirectExcute(const_cast<char *>("SELECT * FROM f ORDER BY k"));
  r->SetFieldParam(rt->field_num, rt->fields);
  // Each cell read back by the width its column type gives it.
  auto num = [&](const ZPVar &v, int col) -> double {
    const char *p = var_data(&v);
    switch (rt->fields[col].type->type_id) {
      case TID_I1: { int8_t x; std::memcpy(&x, p, 1); EXPECT_EQ(v.len, 1u); return x; }
      case TID_I2: { int16_t x; std::memcpy(&x, p, 2); EXPECT_EQ(v.len, 2u); return x; }
      case TID_I4: { int32_t x; std::memcpy(&x, p, 4); EXPECT_EQ(v.len, 4u); return x; }
      case TID_R4: { float x; std::memcpy(&x, p, 4); EXPECT_EQ(v.len, 4u); return x; }
      case TID_R8: { double x; std::memcpy(&x, p, 8); EXPECT_EQ(v.len, 8u); return x; }
      default: ADD_FAILURE() << rt->fields[col].name << " type " << rt->fields[col].type->type_id; return 0;
    }
  };
  Record *rec = nullptr;
  for (const Row &w : rows) {
    SCOPED_TRACE(w.sql);
    rec = r->GetNextRecordInto(rec);
    ASSERT_NE(rec, nullptr);
    for (int c = 1; c < 7; c++) EXPECT_EQ(var_is_null(&rec->cols[c]), w.null) << rt->fields[c].name;
    if (w.null) continue;
    EXPECT_EQ(num(rec->cols[1], 1), w.t);
    EXPECT_EQ(num(rec->cols[2], 2), w.sm);
    EXPECT_EQ(num(rec->cols[3], 3), w.i);
    ASSERT_EQ(rt->fields[4].type->type_id, TID_I8);
    ASSERT_EQ(rec->cols[4].len, 8u);
    int64_t b;
    std::memcpy(&b, var_data(&rec->cols[4]), 8);
    EXPECT_EQ(b, w.b);
    EXPECT_EQ(num(rec->cols[5], 5), w.d);
    EXPECT_EQ(num(rec->cols[6], 6), w.r);
  }
  EXPECT_EQ(r->GetNextRecordInto(rec), nullptr);
  delete r;
  delete s;
}

// Text row after row in the record of the row before, each cell keeping
// its buffer: a short value after a long one, a NULL after a value, a
// value past the fetch buffer (the driver cuts it and the rest is read
// on), an empty text, and two text columns side by side.
TEST_F(DblinkOdbc, TextValuesRowAfterRow) {
  if (!have_driver()) GTEST_SKIP() << "no SQLite ODBC driver";
  FDBSession *s = login();
  run(s, "CREATE TABLE x(k INTEGER PRIMARY KEY, v VARCHAR(4), u VARCHAR(30))");
  const std::string long_v(40, 'q');
  struct Row {
    const char *v, *u;  // null: NULL
  };
  const Row rows[] = {
      {"twelve bytes", "ab"}, {"ab", "twelve bytes"}, {nullptr, "nine byte"}, {long_v.c_str(), nullptr},
      {"", "中文中文"},          {"中文中文", ""},        {"nine byte", "x"},
  };
  int k = 0;
  for (const Row &w : rows) {
    auto lit = [](const char *t) { return t == nullptr ? std::string("NULL") : "'" + std::string(t) + "'"; };
    run(s, ("INSERT INTO x VALUES(" + std::to_string(++k) + ", " + lit(w.v) + ", " + lit(w.u) + ")").c_str());
  }
  RemoteTable *rt = described(s, "x");
  ASSERT_EQ(rt->field_num, 3);
  LinkResult *r = s->DirectExcute(const_cast<char *>("SELECT * FROM x ORDER BY k"));
  r->SetFieldParam(rt->field_num, rt->fields);
  Record *rec = nullptr;
  for (const Row &w : rows) {
    rec = r->GetNextRecordInto(rec);
    ASSERT_NE(rec, nullptr);
    const char *want[2] = {w.v, w.u};
    for (int c = 0; c < 2; c++) {
      SCOPED_TRACE(std::string(w.v != nullptr ? w.v : "NULL") + " / column " + std::to_string(c + 1));
      const ZPVar &cell = rec->cols[c + 1];
      ASSERT_EQ(var_is_null(&cell), want[c] == nullptr);
      if (want[c] != nullptr) {
        EXPECT_EQ(std::string(var_data(&cell), cell.len), want[c]);
      }
    }
  }
  EXPECT_EQ(r->GetNextRecordInto(rec), nullptr);
  delete r;
  delete s;
}

TEST_F(DblinkOdbc, FetchLimitsAndNoData) {
  if (!have_driver()) GTEST_SKIP() << "no SQLite ODBC driver";
  FDBSession *s = login();
  run(s, "CREATE TABLE big(t TEXT)");
  // 655,360 bytes read whole; one byte more is 57.
  run(s, "INSERT INTO big VALUES(hex(zeroblob(327680)))");
  LinkResult *r = s->DirectExcute(const_cast<char *>("SELECT t FROM big"));
  Record *row = r->GetNextRecord();
  ASSERT_NE(row, nullptr);
  ASSERT_FALSE(var_is_null(&row->cols[0]));
  const Blob *b = reinterpret_cast<const Blob *>(row->cols[0].val.ptr);
  EXPECT_EQ(b->len, 655360u);
  free_row(row);
  delete r;
  run(s, "UPDATE big SET t = t || 'x'");
  r = s->DirectExcute(const_cast<char *>("SELECT t FROM big"));
  EXPECT_EQ(raised([&] { r->GetNextRecord(); }), ERR_LOB_WRITE);
  delete r;
  // NUMERIC text longer than its buffer (column size + 4): 71.
  run(s, "CREATE TABLE nt(n VARCHAR(4))");
  run(s, "INSERT INTO nt VALUES('123456789.25')");
  r = s->DirectExcute(const_cast<char *>("SELECT n FROM nt"));
  auto *fr = static_cast<FDBResult *>(r);
  fr->res->fields[0].sql_type = SQL_NUMERIC;
  fr->res->fields[0].col_size = 4;
  fr->res->fields[0].fetch_kind = fdb_fetch_kind(SQL_NUMERIC, 0, false);
  fr->res->fields[0].is_text = 0;
  EXPECT_EQ(raised([&] { r->GetNextRecord(); }), ERR_DATA_FORMAT);
  delete r;
  // A searched DELETE of no row answers SQL_NO_DATA: not ok, columns 0.
  r = s->DirectExcute(const_cast<char *>("DELETE FROM nt WHERE 1=0"));
  EXPECT_FALSE(r->ResultIsOk());
  EXPECT_EQ(r->GetFieldNumber(), 0);
  delete r;
  // ExecuteDml gives the rows changed.
  run(s, "INSERT INTO nt VALUES('1'),('2'),('3')");
  EXPECT_EQ(s->last_row_count, 3);
  run(s, "DELETE FROM nt WHERE n < '3'");
  EXPECT_EQ(s->last_row_count, 3);  // '123456789.25', '1', '2'
  EXPECT_EQ(raised([&] { run(s, "INSERT INTO no_such VALUES(1)"); }), ERR_DBLINK_2045);
  EXPECT_NE(std::strstr(curr_thd()->err_msg, "no_such"), nullptr) << curr_thd()->err_msg;
  delete s;
}

// Cells of the binding table.
ZPVar cell(const void *p, uint32_t n) {
  ZPVar v{};
  var_set_bytes(&v, p, n);
  v.len = n;
  v.flags |= VAR_NOTNULL;
  return v;
}

TEST_F(DblinkOdbc, BindingOfValues) {
  // INTERVAL DAY TO SECOND -1 2:03:04.5.
  int64_t d2s = -(86400000000LL + 2 * 3600000000LL + 3 * 60000000LL + 4500000LL);
  ZPVar v = cell(&d2s, 8);
  RemoteBind b = remote_bind_of(&v, TID_D2S, false);
  ASSERT_EQ(b.data.size(), sizeof(SQL_INTERVAL_STRUCT));
  SQL_INTERVAL_STRUCT iv;
  std::memcpy(&iv, b.data.data(), sizeof iv);
  EXPECT_EQ(b.c_type, SQL_C_INTERVAL_DAY_TO_SECOND);
  EXPECT_EQ(iv.interval_type, SQL_IS_DAY_TO_SECOND);
  EXPECT_EQ(iv.interval_sign, SQL_TRUE);
  EXPECT_EQ(iv.intval.day_second.day, 1u);
  EXPECT_EQ(iv.intval.day_second.hour, 2u);
  EXPECT_EQ(iv.intval.day_second.minute, 3u);
  EXPECT_EQ(iv.intval.day_second.second, 4u);
  EXPECT_EQ(iv.intval.day_second.fraction, 500000000u);
  // DATE of year 0: the ODBC year -1.
  tagDateTime tm0{0, 6, 1, 0, 0, 0, 0, 0, 0};
  int32_t days = tm2date(&tm0);
  v = cell(&days, 4);
  b = remote_bind_of(&v, TID_DATE, false);
  SQL_DATE_STRUCT ds;
  std::memcpy(&ds, b.data.data(), sizeof ds);
  EXPECT_EQ(ds.year, -1);
  EXPECT_EQ(ds.month, 6);
  // DATETIME WITH TIME ZONE as text with the zone.
  struct Tz {
    int16_t zone;
    const char *want;
  } tzs[] = {{0, "2024-03-05 14:07:09.250000-00:00"}, {330, "2024-03-05 14:07:09.250000+05:30"},
             {-300, "2024-03-05 14:07:09.250000-05:00"}};
  for (const Tz &t : tzs) {
    tagDateTime tm{2024, 3, 5, 0, 0, 14 * 3600 + 7 * 60 + 9, 250000, 0, 0};
    int64_t local = tm2dt(&tm);
    uint8_t raw[10];
    int64_t utc = local - static_cast<int64_t>(t.zone) * 60000000;
    std::memcpy(raw, &utc, 8);
    std::memcpy(raw + 8, &t.zone, 2);
    v = cell(raw, 10);
    b = remote_bind_of(&v, TID_DTZ, false);
    EXPECT_STREQ(b.data.c_str(), t.want);
    EXPECT_EQ(b.buf_len, static_cast<int64_t>(std::strlen(t.want) + 1));
  }
  // Integers: unsigned columns take the unsigned C types, TINYINT stays signed.
  int32_t i4 = 7;
  v = cell(&i4, 4);
  EXPECT_EQ(remote_bind_of(&v, TID_I4, true).c_type, SQL_C_ULONG);
  EXPECT_EQ(remote_bind_of(&v, TID_I4, false).c_type, SQL_C_SLONG);
  int8_t i1 = -3;
  v = cell(&i1, 1);
  EXPECT_EQ(remote_bind_of(&v, TID_I1, true).c_type, SQL_C_TINYINT);
  // BINARY with its byte count: a zero byte inside is kept.
  v = cell("\x00\x01\x00\xff", 4);
  b = remote_bind_of(&v, TID_BIN, false);
  EXPECT_EQ(b.data, std::string("\x00\x01\x00\xff", 4));
  EXPECT_TRUE(b.has_ind);
  EXPECT_EQ(b.ind, 4);
  // GUID has no binding (245); its NULL is bound NULL.
  v = cell("0123456789abcdef", 16);
  EXPECT_EQ(raised([&] { remote_bind_of(&v, TID_GUID, false); }), ERR_NO_SUPPORT);
  ZPVar null{};
  b = remote_bind_of(&null, TID_GUID, false);
  EXPECT_TRUE(b.has_ind);
  EXPECT_EQ(b.ind, SQL_NULL_DATA);
}

TEST_F(DblinkOdbc, StatementTexts) {
  struct Case {
    const char *head, *name, *stmt, *want;
  } cases[] = {
      {"DELETE FROM ", "ORDERS", "DELETE FROM ORDERS@SALES WHERE ID = 7", "DELETE FROM ORDERS WHERE ID = 7"},
      {"UPDATE ", "HR.EMP", "UPDATE HR.EMP@LNK E SET SAL = SAL + 1 WHERE E.ID = 3",
       "UPDATE HR.EMP E SET SAL = SAL + 1 WHERE E.ID = 3"},
      {"INSERT INTO ", "T", "INSERT INTO T@LNK(A,B) VALUES(1,2),(3,4)", "INSERT INTO T(A,B) VALUES(1,2),(3,4)"},
      {"DELETE FROM ", "T", "DELETE FROM T@LNK", "DELETE FROM T"},
      // A line break or a tab ends the link name: the WHERE stays.
      {"DELETE FROM ", "T", "DELETE FROM T@LNK\nWHERE ID=7", "DELETE FROM T\nWHERE ID=7"},
      {"DELETE FROM ", "T", "DELETE FROM T@LNK\tWHERE ID=7", "DELETE FROM T\tWHERE ID=7"},
      // An '@' in an earlier comment or literal is not the link's.
      {"DELETE FROM ", "T", "/* a@b c */ DELETE FROM T@LNK WHERE ID=7", "DELETE FROM T WHERE ID=7"},
      {"DELETE FROM ", "T", "-- x@y z\nDELETE FROM T@LNK WHERE ID=7", "DELETE FROM T WHERE ID=7"},
      {"UPDATE ", "T", "UPDATE \"a@b\"@LNK SET V='q@r' WHERE ID=1", "UPDATE T SET V='q@r' WHERE ID=1"},
      // The statement ends at its ';': nothing after it is sent.
      {"DELETE FROM ", "T", "DELETE FROM T@LNK WHERE V = ';' ; DELETE FROM T2", "DELETE FROM T WHERE V = ';' "},
      // A lower-case name is quoted for the remote parser.
      {"DELETE FROM ", "r", "DELETE FROM \"r\"@LS WHERE id = 3", "DELETE FROM \"r\" WHERE id = 3"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.stmt);
    std::string out;
    ASSERT_TRUE(remote_dml_text(c.head, c.name, c.stmt, &out));
    EXPECT_EQ(out, c.want);
  }
  std::string out;
  EXPECT_FALSE(remote_dml_text("DELETE FROM ", "T", "DELETE FROM SYN_T WHERE ID=7", &out));
  // Only a request that is the statement itself is rewritten: a PL block's
  // text is not.
  EXPECT_TRUE(remote_dml_starts_with(" /* c */ delete from T@L", "DELETE"));
  EXPECT_FALSE(remote_dml_starts_with("BEGIN DELETE FROM T@L; END;", "DELETE"));
  EXPECT_FALSE(remote_dml_starts_with("DELETED", "DELETE"));
  const char *cols[] = {"A", "B", "C"};
  EXPECT_EQ(remote_insert_text("T", cols, 3), "INSERT INTO T(A,B,C) VALUES(?,?,?);");
}

// Bound parameters: DELETE and UPDATE refuse them before any connection.
int g_made = 0;
LinkSession *count_make(int) {
  g_made++;
  return nullptr;
}

TEST_F(DblinkOdbc, BoundParametersRefusedBeforeConnecting) {
  init_remote_dml();
  LinkSessionCalls saved = link_session_calls;
  link_session_calls.make = count_make;
  Thd *t = curr_thd();
  const int32_t saved_params = t->bound_param_num;
  t->bound_param_num = 1;
  RemoteTable rt{};
  rt.db_type = 8;
  EXPECT_EQ(raised([&] { do_rtable_delete(nullptr, &rt); }), ERR_DBLINK_2047);
  EXPECT_EQ(raised([&] { do_rtable_update(nullptr, &rt); }), ERR_DBLINK_2047);
  EXPECT_EQ(g_made, 0);
  t->bound_param_num = saved_params;
  link_session_calls = saved;
}

}  // namespace dblink_odbc_test
