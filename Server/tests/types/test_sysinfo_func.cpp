// The system information functions over a session record and stand-in
// calls of the upper layers: USERENV and SYS_CONTEXT, SQLCODE and SQLERRM
// over the session's kept outcome, the clock functions over a fixed statement
// clock and a zone that is not 8 hours, the node checks of the path
// functions, GET_TYPE_SPACE's limits, and the packed-number formatting.
// Reference values are worked out by hand or with Python's datetime.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "charset/charset.h"
#include "frame/error.h"
#include "frame/node_id.h"
#include "frame/params.h"
#include "frame/session_state.h"
#include "frame/thd.h"
#include "types/numeric/int_sysfunc.h"
#include "types/registry.h"
#include "types/system/sysinfo_func.h"
#include "types/zpvar.h"
#include "sysfunc_call.h"
#include "test_raised.h"

// The module's registration record, walked below to inspect the options of its functions.
extern const RegContrib sysinfo_reg_contrib;

namespace sysinfo_test {

using cells::call;
using cells::i4;
using cells::null_var;
using cells::Result;
using cells::text;

// The length is passed along, so zero bytes inside b are kept.
ZPVar bytes(const std::string &b) { return cells::bytes(b.data(), static_cast<uint32_t>(b.size())); }
ZPVar boolean(bool b) {
  const uint8_t v = b ? 1 : 0;
  return cells::bytes(&v, 1);
}

// NULL comes back as "<NULL>", which keeps it apart from an empty string.
std::string str_of(SysFuncFn fn, std::initializer_list<ZPVar> args) {
  Result r;
  call(fn, args, r);
  return r.null() ? "<NULL>" : r.str();
}

// Returns the error the call raised, or 0 when it raised none.
int raised_by(SysFuncFn fn, std::initializer_list<ZPVar> args) {
  return raised([&] {
    Result r;
    call(fn, args, r);
  });
}

// 2026-12-28 14:37:38.123456 local time, in microseconds.
constexpr int64_t kLocalUs = 1798468658123456;

// A session of user 7 (SCOTT) from 127.0.0.1 on the calling thread, the
// upper layers' calls replaced, the server zone one hour east.
struct Fixture : ::testing::Test {
  // Value-initialised, so each test starts with zero in the fields that SetUp leaves alone, such
  // as an empty context list.
  SessionState st{};
  SessionState *saved_conn = nullptr;
  int32_t saved_db = 0, saved_user = 0, saved_schema = 0;
  int saved_timez = 0;
  // The call tables are copied when the fixture is constructed, before SetUp overwrites entries.
  // TearDown assigns the whole copies back, so a test may replace further entries itself.
  SysinfoCalls saved_calls = sysinfo_calls;
  IntAuthCalls saved_auth = int_auth_calls;
  // The replacement lambdas capture nothing, so the state they read or count in must be static. It
  // outlives a test, hence the reset in SetUp.
  static inline bool admin = false;
  static inline int dir_calls = 0;
  static inline TType t_int{}, t_blob{};

  void SetUp() override {
    Thd *t = curr_thd();
    saved_conn = t->conn;
    saved_db = t->db_id, saved_user = t->user_id, saved_schema = t->schema_id;
    saved_timez = g_sys_timez;
    // The thread points at a member of this fixture, so TearDown must detach it before the fixture
    // is destroyed.
    t->conn = &st;
    t->db_id = 3, t->user_id = 7, t->schema_id = 9;
    st.sess_id = 4242;
    st.user_id = st.login_user_id = 7;
    std::strcpy(st.cur_user_name, "SCOTT");
    std::strcpy(st.user_name, "SCOTT");
    std::strcpy(st.timezone_name, "GMT+08:00");
    // The address is held with its first part in the high byte: 0x7F000001 is 127.0.0.1.
    st.client_ip = 0x7F000001;
    st.conn_kind = CONN_TCP;
    st.db_charset = &zp_charset_utf8_general_ci;
    // This is one hour, deliberately at odds with the zone name GMT+08:00. Code that took the
    // offset from the name, or assumed 8 hours, would give other UTC results.
    g_sys_timez = 3600;
    admin = false;
    dir_calls = 0;
    // Answers with the flag whatever privilege is asked for, so a test switches administrator
    // rights with one assignment.
    int_auth_calls.check_auth = [](int, int, int, int, int, int8_t, int) { return admin; };
    sysinfo_calls.stmt_clock_us = [] { return kLocalUs; };
    // These times are whole seconds, unlike the statement clock, which is in microseconds. They
    // differ by two seconds so that a mix-up of start and command time shows.
    sysinfo_calls.trans_times = [](int64_t *start, int64_t *cmd) {
      *start = 1798468658;  // 14:37:38 local
      *cmd = 1798468660;
      return true;
    };
    // Counts its calls, which lets a test prove that a bad node was refused before the lookup.
    // Returning null stands for a path that was not found.
    sysinfo_calls.work_dir = [](int) -> char * {
      ++dir_calls;
      return nullptr;
    };
    t_int.type_id = TID_I4;
    t_int.fixed_size = 4;
    t_blob.type_id = TID_BLOB;
    t_blob.fixed_size = 16;
    t_blob.is_large = 1;
    // Any text other than exactly "BLOB" resolves to the 4-byte integer type. That includes
    // nonsense names, which the length check in TypeSpace relies on.
    sysinfo_calls.type_of_text = [](const char *s) {
      return DType{0, std::strcmp(s, "BLOB") == 0 ? &t_blob : &t_int, -1};
    };
  }
  void TearDown() override {
    Thd *t = curr_thd();
    t->conn = saved_conn;
    t->db_id = saved_db, t->user_id = saved_user, t->schema_id = saved_schema;
    g_sys_timez = saved_timez;
    sysinfo_calls = saved_calls;
    int_auth_calls = saved_auth;
  }
  // Sets the session's kept outcome, not the thread's error slot. The message is copied without a
  // length check and must fit last_err_msg.
  void fail_with(int level, int code, const char *msg) {
    st.last_err_level = level;
    st.last_err_code = code;
    std::strcpy(st.last_err_msg, msg);
  }
};

// ---- USERENV and SYS_CONTEXT -------------------------------------------------------------

using SysUserEnv = Fixture;

TEST_F(SysUserEnv, NamesIgnoreCaseAndAliasesAgree) {
  EXPECT_EQ(str_of(get_userenv, {text("SID")}), "4242");
  EXPECT_EQ(str_of(get_userenv, {text("SESSIONID")}), "4242");
  EXPECT_EQ(str_of(get_userenv, {text("Current_User")}), "SCOTT");
  EXPECT_EQ(str_of(get_userenv, {text("session_user")}), "SCOTT");
  EXPECT_EQ(str_of(get_userenv, {text("current_userid")}), "7");
  EXPECT_EQ(str_of(get_userenv, {text("IP_ADDRESS")}), "127.0.0.1");
  EXPECT_EQ(str_of(get_userenv, {text("lang")}), zp_charset_utf8_general_ci.charset_name);
  // The language is the session's zone name, a point and the character set name.
  EXPECT_EQ(str_of(get_userenv, {text("LANGUAGE")}),
            std::string("GMT+08:00.") + zp_charset_utf8_general_ci.charset_name);
  EXPECT_EQ(str_of(get_userenv, {null_var()}), "<NULL>");
  // A name is matched whole: a prefix or a longer text is no name.
  EXPECT_EQ(raised_by(get_userenv, {text("SESSION")}), SYSINFO_ERR_USERENV);
  EXPECT_EQ(raised_by(get_userenv, {text("SIDX")}), SYSINFO_ERR_USERENV);
  EXPECT_EQ(raised_by(get_userenv, {text("TERMINAL")}), SYSINFO_ERR_USERENV);
  // The USERENV namespace of SYS_CONTEXT is matched without regard to case and refuses an unknown
  // name with the same error as USERENV itself.
  EXPECT_EQ(raised_by(sys_context, {text("userenv"), text("TERMINAL")}), SYSINFO_ERR_USERENV);
  // An empty user name is reported as NULL, not as an empty string.
  st.cur_user_name[0] = 0;
  EXPECT_EQ(str_of(get_userenv, {text("current_user")}), "<NULL>");
}

TEST_F(SysUserEnv, IsDbaForSysdbaAndAdministrators) {
  EXPECT_EQ(str_of(get_userenv, {text("ISDBA")}), "FALSE");
  admin = true;  // holds the administrator's privileges on the database
  EXPECT_EQ(str_of(get_userenv, {text("isdba")}), "TRUE");
  admin = false;
  // login_user_id stays 7, so the answer follows the session's current user id, and id 1 is enough
  // without the privilege check.
  st.user_id = 1;
  EXPECT_EQ(str_of(get_userenv, {text("ISDBA")}), "TRUE");
}

TEST_F(SysUserEnv, SysContextReadsTheSessionsEntries) {
  EXPECT_EQ(str_of(sys_context, {text("USERENV"), text("IP_ADDRESS")}), "127.0.0.1");
  // With an empty list an unknown attribute of an application namespace is NULL, whereas an
  // unknown USERENV name raises an error.
  EXPECT_EQ(str_of(sys_context, {text("APP_CTX"), text("ROLE")}), "<NULL>");
  char ns[] = "app_ctx", attr[] = "role", value[] = "clerk", empty_attr[] = "note", empty[] = "";
  SessCtxEntry note{nullptr, ns, empty_attr, empty};
  // The first member links to the next entry, so the list is role, then note. Looking up NOTE has
  // to walk past the head.
  SessCtxEntry role{&note, ns, attr, value};
  st.context_list = &role;
  EXPECT_EQ(str_of(sys_context, {text("APP_CTX"), text("ROLE")}), "clerk");
  // An entry with an empty value gives an empty string, while a missing entry gives NULL. ROLES
  // shows that an attribute is matched whole, not by prefix.
  EXPECT_EQ(str_of(sys_context, {text("APP_CTX"), text("NOTE")}), "");
  EXPECT_EQ(str_of(sys_context, {text("APP_CTX"), text("ROLES")}), "<NULL>");
  EXPECT_EQ(str_of(sys_context, {null_var(), text("ROLE")}), "<NULL>");
  // Without a session both functions return NULL and raise nothing. TearDown puts the saved
  // pointer back.
  curr_thd()->conn = nullptr;
  EXPECT_EQ(str_of(sys_context, {text("USERENV"), text("SID")}), "<NULL>");
  EXPECT_EQ(str_of(get_userenv, {text("SID")}), "<NULL>");
}

// ---- the session's last error ------------------------------------------------------------

using SysLastError = Fixture;

TEST_F(SysLastError, ReadsTheSessionsKeptOutcome) {
  // An error recorded in the thread (the one a PL handler runs for; every
  // request starts with a clear slot) comes before the session's kept
  // outcome, its code from its row when only its number is set.
  Thd *t = curr_thd();
  t->err_level = 3;
  t->err_code = 30578;
  std::snprintf(t->err_msg, sizeof t->err_msg, "%s", "参数错误");
  EXPECT_EQ(str_of(get_err_str, {}), "参数错误");
  Result code0;
  call(get_err_code, {}, code0);
  EXPECT_EQ(code0.i4(), 30578);
  // With the code cleared, SQLCODE has to find it through the error number, and the row of
  // ERR_DIV_ZERO gives 19005.
  t->err_code = 0;
  t->err_no = ERR_DIV_ZERO;
  Result by_row;
  call(get_err_code, {}, by_row);
  EXPECT_EQ(by_row.i4(), 19005);
  // The thread's slot must be cleared here, because an error in it would hide the session's
  // outcome in all the checks that follow. TearDown does not reset it either.
  t->err_level = t->err_no = t->err_code = 0;
  t->err_msg[0] = 0;

  fail_with(3, 31223, "无效的 USERENV 参数");
  Result code;
  call(get_err_code, {}, code);
  EXPECT_EQ(code.i4(), 31223);
  EXPECT_EQ(str_of(get_err_str, {}), "无效的 USERENV 参数");
  // Code 0 asks for the last error, and naming that error's own code gives the same text.
  EXPECT_EQ(str_of(get_err_str_by_code, {i4(0)}), "ERR-31223: 无效的 USERENV 参数");
  EXPECT_EQ(str_of(get_err_str_by_code, {i4(31223)}), "ERR-31223: 无效的 USERENV 参数");
  // Another code takes its row's text, never the session's message.
  EXPECT_EQ(str_of(get_err_str_by_code, {i4(10034)}), "ERR-10034: 参数错误");
  // A code without a row gives NULL, whether it is too large or negative.
  EXPECT_EQ(str_of(get_err_str_by_code, {i4(100000)}), "<NULL>");
  EXPECT_EQ(str_of(get_err_str_by_code, {i4(-1)}), "<NULL>");
  // An error level with an empty message still reads as the normal text.
  fail_with(3, 31223, "");
  EXPECT_EQ(str_of(get_err_str, {}), "System running normally.");
  fail_with(0, 0, "");
  // The text of a given code does not depend on the session having failed.
  EXPECT_EQ(str_of(get_err_str_by_code, {i4(10034)}), "ERR-10034: 参数错误");
  curr_thd()->conn = nullptr;
  EXPECT_EQ(str_of(get_err_str_by_code, {i4(0)}), "<NULL>");
}

// ---- information ----------------------------------------------------------------------

using SysInformation = Fixture;

TEST_F(SysInformation, ConstantsAndNames) {
  EXPECT_EQ(str_of(get_version, {}), "ZeptDB 12.0.0");
  Result pi;
  call(get_pi, {}, pi);
  double d = 0;
  // The value is copied out of the cell's bytes, and exact equality is right because the expected
  // literal is the double nearest to pi.
  std::memcpy(&d, var_data(&pi.v), 8);
  EXPECT_EQ(d, 3.141592653589793);
  EXPECT_EQ(str_of(get_curr_user, {}), "SCOTT");
  EXPECT_EQ(str_of(get_curr_ip, {}), "127.0.0.1");
  curr_thd()->conn = nullptr;
  EXPECT_EQ(str_of(get_curr_user, {}), "<NULL>");
  EXPECT_EQ(str_of(get_curr_schema, {}), "<NULL>");
}

TEST_F(SysInformation, PathsCheckTheNodeFirst) {
  EXPECT_EQ(raised_by(get_work_path, {i4(0)}), ERR_CLU_NOT_EXIST_NODE);
  // Node 0 and the number just past max_node_num lie on either side of the valid range. The
  // counter still at 0 shows that the check runs before the directory is looked up.
  EXPECT_EQ(raised_by(get_work_path, {i4(max_node_num + 1)}), ERR_CLU_NOT_EXIST_NODE);
  EXPECT_EQ(dir_calls, 0);
  EXPECT_EQ(str_of(get_work_path, {i4(1)}), "");  // the mount table had none
  EXPECT_EQ(dir_calls, 1);
  EXPECT_EQ(str_of(get_work_path, {null_var()}), "<NULL>");
}

TEST_F(SysInformation, TypeSpace) {
  Result i, b, n, e;
  call(get_type_space, {text("INTEGER")}, i);
  EXPECT_EQ(i.i4(), 4);
  call(get_type_space, {text("BLOB")}, b);
  // A large type reports 0 although its fixed_size is 16, so is_large decides before the size is
  // used.
  EXPECT_EQ(b.i4(), 0);
  call(get_type_space, {null_var()}, n);
  EXPECT_TRUE(n.null());
  call(get_type_space, {text("")}, e);
  // Empty text gives NULL, just as a NULL argument does.
  EXPECT_TRUE(e.null());
  EXPECT_EQ(raised_by(get_type_space, {text(std::string(129, 'X').c_str())}), ERR_BAD_ARGS);
  EXPECT_EQ(raised_by(get_type_space, {text(std::string(128, 'X').c_str())}), 0);
}

// Every function that takes arguments and reads the session, the node, the
// last error or the database's definitions stays a call when its arguments
// are constants.
TEST(SysinfoRecords, SessionReadersAreNotFolded) {
  for (const char *name : {"USERENV", "SYS_CONTEXT", "SQLERRM", "GET_WORK_PATH", "GET_INSTALL_PATH", "GET_TYPE_SPACE"}) {
    bool found = false;
    for (int i = 0; i < sysinfo_reg_contrib.mthd_num; i++) {
      const Method *m = sysinfo_reg_contrib.mthds[i];
      // The scan goes on after a match, so several records under one name are all checked.
      if (std::strcmp(m->name, name) != 0) continue;
      found = true;
      EXPECT_NE(m->options & MTHD_NO_PREEVAL, 0) << name;
    }
    // Without this a name missing from the registry would pass unnoticed.
    EXPECT_TRUE(found) << name;
  }
}

// ---- time ----------------------------------------------------------------------------

using SysClock = Fixture;

TEST_F(SysClock, StatementClockInTheTypes) {
  Result dt, now, date, time, utc, utc_date, utc_time;
  call(get_curr_datetime, {}, dt);
  EXPECT_EQ(dt.i8(), kLocalUs);
  call(get_curr_date, {}, date);
  // A date is the number of days since 1970-01-01: 1798468658 / 86400 = 20815, with 52658 seconds
  // left over for the time of day.
  EXPECT_EQ(date.i4(), 20815);
  call(get_curr_time, {}, time);
  // A time is in milliseconds: 52658 s and 123 ms, with the last 456 microseconds cut off.
  EXPECT_EQ(time.i4(), 52658123);
  // The configured zone (one hour), not 8 hours.
  call(get_utctimestamp, {}, utc);
  EXPECT_EQ(utc.i8(), 1798465058123456);
  call(get_utcdate, {}, utc_date);
  EXPECT_EQ(utc_date.i4(), 20815);
  call(get_utctime, {}, utc_time);
  // One hour less than the local time, 52658123 - 3600000. An assumed 8 hours would give 23858123.
  EXPECT_EQ(utc_time.i4(), 49058123);
}

TEST_F(SysClock, TransactionAndStatementBegins) {
  Result tr, stm;
  call(get_trans_timestamp, {}, tr);
  // The value is an 8-byte UTC instant in microseconds followed by a 2-byte zone offset in
  // minutes, 10 bytes with no padding. The parts are copied out one by one for that reason.
  ASSERT_EQ(tr.v.len, 10u);
  int64_t instant = 0;
  int16_t zone = 0;
  std::memcpy(&instant, var_data(&tr.v), 8);
  std::memcpy(&zone, var_data(&tr.v) + 8, 2);
  EXPECT_EQ(instant, (1798468658LL - 3600) * 1000000);
  // The zone of 3600 seconds is stored as 60 minutes.
  EXPECT_EQ(zone, 60);
  call(get_statement_timestamp, {}, stm);
  std::memcpy(&instant, var_data(&stm.v), 8);
  EXPECT_EQ(instant, (1798468660LL - 3600) * 1000000);
  // When the upper layer has no transaction times, the result is NULL and not a zero instant.
  sysinfo_calls.trans_times = [](int64_t *, int64_t *) { return false; };
  Result none;
  call(get_trans_timestamp, {}, none);
  EXPECT_TRUE(none.null());
}

TEST_F(SysClock, TimeOfDayTextHoldsAnyZoneText) {
  struct Case {
    int64_t local_us;
    const char *zone, *want;
  } cases[] = {
      {kLocalUs, "gmt+08:00", "Mon Dec 28 14:37:38.123456 2026 GMT+08:00"},
      // 1999-03-07 00:00:05.000009, a zone text longer than 13 bytes.
      {920764805000009, "Asia/Some_long_zone_name", "Sun Mar 07 00:00:05.000009 1999 ASIA/SOME_LONG_ZONE_NAME"},
  };
  for (const Case &c : cases) {
    // The zone text is converted to upper case, and the returned block belongs to the caller. The
    // second case has 9 microseconds and a one-digit day, so it also checks the zero padding.
    char *t = sysinfo::time_of_day_text(c.local_us, c.zone);
    EXPECT_STREQ(t, c.want);
    mc_free(t);
  }
}

// ---- packed numbers ------------------------------------------------------------------

TEST(GstoFormat, NumberLists) {
  // The length is given because the list holds zero bytes. Each entry is a signed 4-byte number
  // with the low byte first: 01 00 00 00 is 1 and FF FF FF FF is -1.
  const std::string list("\x01\x00\x00\x00\xFF\xFF\xFF\xFF", 8);
  EXPECT_EQ(str_of(format_gsto_nos, {bytes(list)}), "1,-1");
  EXPECT_EQ(str_of(format_gsto_nos, {bytes(list + "\x05")}), "1,-1");  // a tail of no whole entry
  // Two bytes hold no whole entry, so the result is empty text, not NULL.
  EXPECT_EQ(str_of(format_gsto_nos, {bytes("\x01\x02")}), "");
  EXPECT_EQ(str_of(format_gsto_nos, {i4(-7)}), "-7");
  EXPECT_EQ(str_of(format_gsto_nos, {null_var()}), "<NULL>");
  // Indexes count from 0. Two entries make 2 the first index past the end, and a negative index is
  // likewise NULL, not an error.
  struct Case {
    int index;
    const char *want;
  } cases[] = {{0, "1"}, {1, "-1"}, {2, "<NULL>"}, {-1, "<NULL>"}};
  for (const Case &c : cases) {
    Result r;
    call(format_gsto_nos2, {bytes(list), i4(c.index)}, r);
    EXPECT_EQ(r.null() ? "<NULL>" : std::to_string(r.i4()), c.want) << c.index;
  }
}

TEST(GstoFormat, BinaryToNumber) {
  const ZPVar N = null_var();
  // A NULL step means the width, so five bytes at width 2 give two numbers and drop the last byte.
  // Width 1 with step 2 reads offsets 0, 2 and 4. Width 4 with step 1 over five bytes reads
  // offsets 0 and 1, the second being 00 00 00 02, or 33554432. Two-byte numbers are signed unless
  // the flag is set, while the 4- and 8-byte cases come out unsigned without it.
  struct Case {
    std::string data;
    ZPVar width, step, sep, uns;
    const char *want;
  } cases[] = {
      {"\xFF\xFF", i4(2), N, N, N, "-1"},
      {"\xFF\xFF", i4(2), N, N, boolean(true), "65535"},
      {"\xFF\xFF", i4(1), N, text(" "), N, "-1 -1"},
      {"\xFF\xFF", i4(1), N, text(" "), boolean(true), "-1 -1"},  // 8-bit numbers stay signed
      {"\xFF\xFF\xFF\xFF", N, N, N, N, "4294967295"},
      {std::string("\x01\x00\x02\x00\x03\x00", 6), i4(1), i4(2), text(","), N, "1,2,3"},
      {std::string("\x01\x00\x02\x00\x03", 5), i4(2), N, text(";"), N, "1;2"},
      // A step below the width: only the numbers whose bytes lie in the data.
      {std::string("\x01\x00\x00\x00\x02", 5), i4(4), i4(1), text(","), N, "1,33554432"},
      {std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8), i4(8), N, N, N, "18446744073709551615"},
      {"\x01", i4(2), N, N, N, ""},
      {"", i4(2), N, N, N, "<NULL>"},
  };
  for (Case &c : cases) {
    EXPECT_EQ(str_of(format_binary_to_number, {bytes(c.data), c.width, c.step, c.sep, c.uns}), c.want)
        << c.want;
  }
  EXPECT_EQ(str_of(format_binary_to_number, {N, i4(1), N, N, N}), "<NULL>");
  const std::string sep128(128, '-');
  // The refused cases are width 0, width 3, step 0 and a separator of 128 bytes. args is a copy
  // because elements of an initializer list are const and the call takes a pointer it could write
  // through.
  for (auto args : {std::vector<ZPVar>{bytes("\x01\x02"), i4(0), N, N, N},
                    std::vector<ZPVar>{bytes("\x01\x02\x03"), i4(3), N, N, N},
                    std::vector<ZPVar>{bytes("\x01\x02"), i4(1), i4(0), N, N},
                    std::vector<ZPVar>{bytes("\x01\x02"), i4(1), N, text(sep128.c_str()), N}}) {
    EXPECT_EQ(raised([&] {
                Result r;
                // The argument record is built by hand because the helpers above take an
                // initializer_list, not a vector.
                SysFuncArgs a{5, nullptr, args.data()};
                format_binary_to_number(&a, &r.v);
              }),
              ERR_BAD_ARGS);
    // These cells do not go through the call helper, so the loop frees them after the error has
    // been caught.
    for (ZPVar &v : args) var_free(&v);
  }
}

}  // namespace sysinfo_test
