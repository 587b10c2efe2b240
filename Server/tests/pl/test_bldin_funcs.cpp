// The built-in function table and its binding rule, and the dynamic SQL
// statement handles: ids of the calling session's registry, never
// addresses.
#include <set>
#include <string>

#include "pl/bldin_dynsql.h"
#include "pl/bldin_funcs.h"
#include "pl/interp.h"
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

class DynHandles : public PlCompTest {
 protected:
  ZPVar text(const char *s) {
    ZPVar v{};
    var_set_bytes(&v, s, static_cast<uint32_t>(std::strlen(s)));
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
    int32_t k;
    std::memcpy(&k, r.val.bytes, 4);
    return k;
  }
  int call(void (*fn)(SysFuncArgs *, ZPVar *), const std::string &handle) {
    ZPVar args[1] = {text(handle.c_str())};
    SysFuncArgs a{1, nullptr, args};
    ZPVar r{};
    return raised([&] { fn(&a, &r); });
  }
};

TEST_F(DynHandles, ParseRules) {
  std::string h;
  EXPECT_EQ(raised([&] { parse("UPDATE t SET a = 1; DELETE FROM t", &h); }), int(ERR_NO_SUPPORT));
  // Markers and result columns need the collection arguments.
  EXPECT_EQ(raised([&] { parse("UPDATE t SET a = :1", &h); }), int(ERR_NO_SUPPORT));
  EXPECT_EQ(raised([&] { parse("SELECT a FROM t", &h); }), int(ERR_NO_SUPPORT));
  EXPECT_EQ(parse("CREATE TABLE x (a INT)", &h), 0);
  EXPECT_TRUE(h.empty());
  EXPECT_EQ(parse("DELETE FROM t WHERE b = ':1'", &h), 4);
  EXPECT_EQ(h.size(), 16u);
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
  SessionState other{};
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
