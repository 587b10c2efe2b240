// The built-in function table and its binding rule, and the dynamic SQL
// statement handles: ids of the calling session's registry, never
// addresses.
#include <cstring>
#include <set>
#include <string>

#include "../sql/session_fixture.h"
#include "pl/bldin_crypto.h"
#include "pl/bldin_dynsql.h"
#include "pl/bldin_funcs.h"
#include "pl/bldin_raw.h"
#include "pl/interp.h"
#include "pl/pl_call.h"
#include "pl_comp_fixture.h"
#include "types/zpvar.h"

namespace pl_test {
namespace {

class Bldin : public PlCompTest {};

TEST_F(Bldin, TableRows) {
  EXPECT_EQ(buildin_func_num, 153);
  std::set<std::string> names;
  for (int i = 0; i < buildin_func_num; i++) {
    ASSERT_NE(buildin_funcs[i].name, nullptr);
    ASSERT_NE(buildin_funcs[i].fn, nullptr);
    EXPECT_EQ(std::string(buildin_funcs[i].name).rfind("BLDIN_", 0), 0u) << buildin_funcs[i].name;
    EXPECT_TRUE(names.insert(buildin_funcs[i].name).second) << buildin_funcs[i].name;
  }
  EXPECT_EQ(buildin_funcs[buildin_func_num].name, nullptr);
}

// Whole names only, letter case folded exactly while catalog names are
// folded (cata_case_sensitive off).
TEST_F(Bldin, Lookup) {
  SysFuncFn get_time = get_buildin_func("BLDIN_GET_TIME");
  ASSERT_NE(get_time, nullptr);
  EXPECT_NE(get_buildin_func("BLDIN_GET"), get_time);
  EXPECT_EQ(get_buildin_func("BLDIN_GE"), nullptr);
  EXPECT_EQ(get_buildin_func("BLDIN_GET_TIMEX"), nullptr);
  EXPECT_EQ(get_buildin_func(nullptr), nullptr);
  g_cata_caps = true;
  EXPECT_EQ(get_buildin_func("bldin_get_time"), get_time);
  g_cata_caps = false;
  EXPECT_EQ(get_buildin_func("bldin_get_time"), nullptr);
  EXPECT_EQ(get_buildin_func("BLDIN_GET_TIME"), get_time);
  g_cata_caps = true;
}

// The compiler binds LANGUAGE C routines by the same rule: 681 for a name
// the table does not hold.
TEST_F(Bldin, LanguageCBinding) {
  const char *text = "CREATE FUNCTION t1 RETURN BIGINT AS LANGUAGE C NAME \"bldin_get_time\"";
  EXPECT_EQ(compile_routine(text), 0);
  EXPECT_TRUE(errors().empty());
  g_cata_caps = false;
  EXPECT_EQ(compile_routine(text), 0);
  EXPECT_EQ(error_codes(), std::vector<int>{code_of(ERR_LOCAL_FUNC_UNDEF)});
  g_cata_caps = true;
}

// SQL's calls run a unit's handler directly only when the unit is a
// function whose body is that one handler, the handler reads only its
// arguments and every parameter is IN; every other unit runs through the
// interpreter.
TEST_F(Bldin, DirectHandlerOnlyForArgumentOnlyFunctions) {
  struct Case {
    const char *text;
    SysFuncFn want;
  } cases[] = {
      {"CREATE FUNCTION s(R RAW, P INTEGER, L INTEGER DEFAULT NULL) RETURN RAW AS LANGUAGE C NAME BLDIN_RAW_SUBSTR",
       bldin_raw_substr_lent},
      {"CREATE FUNCTION h(R RAW, K INTEGER) RETURN RAW AS LANGUAGE C NAME BLDIN_RAW_HASH", bldin_raw_hash},
      // GET_TIME reads the clock, not only its arguments.
      {"CREATE FUNCTION t RETURN BIGINT AS LANGUAGE C NAME BLDIN_GET_TIME", nullptr},
      {"CREATE PROCEDURE p(R RAW) AS LANGUAGE C NAME BLDIN_RAW_LENGTH", nullptr},
      {"CREATE FUNCTION o(R OUT RAW) RETURN INTEGER AS LANGUAGE C NAME BLDIN_RAW_LENGTH", nullptr},
      {"CREATE FUNCTION f(R RAW) RETURN INTEGER AS BEGIN RETURN 1; END;", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Procedure *p = nullptr;
    ASSERT_EQ(zp_test::raised([&] { p = pl_compile_routine(nullptr, c.text, nullptr, nullptr); }), 0)
        << curr_thd()->err_msg << ::testing::PrintToString(errors());
    EXPECT_EQ(pl_unit_direct_fn(p), c.want);
    pl_free_routine(p);
  }
}

// Over table T(A INT, B INT) of a session.
class DynHandles : public analyze_test::SessionTables {
 protected:
  void SetUp() override {
    TableEnv::SetUp();
    if (HasFatalFailure()) return;
    open_session_with_functions();
    curr_thd()->user_id = 1;
    define(1001, "T", {table_test::col("A"), table_test::col("B")});
  }
  void TearDown() override {
    pl_free_session_dynsql(&dbc);
    close_session();
  }
  ZPVar text(const char *s) {
    ZPVar v{};
    var_set_bytes(&v, s, static_cast<uint32_t>(std::strlen(s)));
    return v;
  }
  static ZPVar i4(int32_t x) {
    ZPVar v{};
    std::memcpy(v.val.bytes, &x, 4);
    v.len = 4;
    v.flags = VAR_NOTNULL;
    return v;
  }
  // PARSE(sql, OUT handle): the kind; the handle in *handle.
  int parse(const char *sql, std::string *handle) {
    ZPVar target{};
    ZPVar args[2] = {text(sql), ZPVar{}};
    args[1].flags = VAR_REF;
    args[1].val.ptr = &target;
    SysFuncArgs a{2, nullptr, args};
    ZPVar r{};
    bldin_parse(&a, &r);
    if (!var_is_null(&target)) *handle = std::string(var_data(&target), target.len);
    var_free(&target);
    int32_t k;
    std::memcpy(&k, r.val.bytes, 4);
    return k;
  }
  int call(void (*fn)(SysFuncArgs *, ZPVar *), const std::string &handle) {
    ZPVar args[4] = {text(handle.c_str()), i4(1), i4(5), i4(0)};
    SysFuncArgs a{4, nullptr, args};
    ZPVar r{};
    const int e = zp_test::raised([&] { fn(&a, &r); });
    var_free(&r);
    return e;
  }
  // BIND(handle, pos, 5 (INT), value): the error raised, 0 when none.
  int bind(const std::string &handle, int32_t pos, const char *value) {
    ZPVar args[4] = {text(handle.c_str()), i4(pos), i4(5), text(value)};
    SysFuncArgs a{4, nullptr, args};
    ZPVar r{};
    return zp_test::raised([&] { bldin_bind(&a, &r); });
  }
};

// One statement a handle; any kind but the five DML kinds prepares
// nothing; markers and result columns are described, not refused.
TEST_F(DynHandles, ParseRules) {
  std::string h;
  EXPECT_EQ(zp_test::raised([&] { parse("UPDATE t SET a = 1; DELETE FROM t", &h); }), int(ERR_NO_SUPPORT));
  EXPECT_EQ(parse("CREATE TABLE x (a INT)", &h), 0);
  EXPECT_TRUE(h.empty());
  EXPECT_EQ(parse("DELETE FROM t WHERE a = LENGTH(':1')", &h), 4);
  EXPECT_EQ(h.size(), 16u);
  // A marker inside a literal is none.
  EXPECT_EQ(bind(h, 1, "1"), int(ERR_DYNSQL_NO_BIND));
  EXPECT_EQ(call(bldin_close_stmt, h), 0);
  int kind = -9;
  ASSERT_EQ(zp_test::raised([&] { kind = parse("UPDATE t SET a = :x WHERE b = ?", &h); }), 0);
  ASSERT_EQ(kind, 2);
  EXPECT_EQ(bind(h, 0, "1"), int(ERR_DYNSQL_NO_BIND));
  EXPECT_EQ(bind(h, 1, "1"), 0);
  EXPECT_EQ(bind(h, 2, "2"), 0);
  EXPECT_EQ(bind(h, 3, "3"), int(ERR_DYNSQL_NO_BIND));
  // A text that is no INTEGER.
  EXPECT_EQ(bind(h, 1, "abc") != 0, true);
  EXPECT_EQ(call(bldin_close_stmt, h), 0);
  ASSERT_EQ(zp_test::raised([&] { kind = parse("SELECT a, b FROM t", &h); }), 0);
  EXPECT_EQ(kind, 1);
  EXPECT_EQ(call(bldin_define_column, h), 0);
  EXPECT_EQ(call(bldin_close_stmt, h), 0);
}

// A forged handle (any text that is not one the session holds), a closed
// one and another session's are all refused with 1124.
TEST_F(DynHandles, ForgedClosedForeign) {
  std::string h;
  ASSERT_EQ(parse("UPDATE t SET a = 1", &h), 2);
  EXPECT_EQ(call(bldin_fetch, h), int(ERR_DYNSQL_NOT_SELECT));
  EXPECT_EQ(call(bldin_bind, h), int(ERR_DYNSQL_NO_BIND));
  for (const char *forged : {"0000000000000000", "FFFFFFFFFFFFFFFF", "00007F00DEADBEEF", "zz", ""})
    EXPECT_EQ(call(bldin_execute, forged), int(ERR_DYNSQL_NO_STMT)) << forged;
  DBC other{};
  other.sess_cset = dbc.sess_cset;
  curr_thd()->conn = &other;
  EXPECT_EQ(call(bldin_execute, h), int(ERR_DYNSQL_NO_STMT));
  EXPECT_EQ(call(bldin_close_stmt, h), int(ERR_DYNSQL_NO_STMT));
  curr_thd()->conn = &dbc;
  EXPECT_EQ(call(bldin_close_stmt, h), 0);
  EXPECT_EQ(call(bldin_close_stmt, h), int(ERR_DYNSQL_NO_STMT));
  EXPECT_EQ(call(bldin_execute, h), int(ERR_DYNSQL_NO_STMT));
}

// A session's end drops its handles.
TEST_F(DynHandles, SessionEnd) {
  std::string h;
  ASSERT_EQ(parse("DELETE FROM t", &h), 4);
  pl_free_session_dynsql(&dbc);
  EXPECT_EQ(call(bldin_close_stmt, h), int(ERR_DYNSQL_NO_STMT));
}

}  // namespace
}  // namespace pl_test
