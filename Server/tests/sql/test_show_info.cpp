// SHOW of system variables, parameters and information entries through
// show_variable, its bytes captured: the column named as the statement
// wrote it, the families' order, the errors that send nothing, the muted
// error list, the variable list, headers under RESULT = CHAR and the
// control record's unset positions.
#include <cstring>
#include <string>
#include <vector>

#include "frame/error.h"
#include "frame/node_id.h"
#include "frame/params.h"
#include "frame/process.h"
#include "frame/sysvar_tab.h"
#include "frame/sysvars.h"
#include "session_fixture.h"
#include "sql/dispatch.h"
#include "sql/show_info.h"
#include "storage/ctlfile.h"
#include "storage/tablespace.h"
#include "zp_raised.h"

namespace show_info_test {

using zp_test::raised;

std::string g_sent;
void show_cap_send(SessionState *, const void *d, int n) {
  g_sent.append(static_cast<const char *>(d), static_cast<size_t>(n));
}
void show_cap_flush(SessionState *) {}
const DBCOps kShowCapture = {show_cap_send, show_cap_flush};

uint32_t rd32(const std::string &s, size_t &p) {
  uint32_t v = 0;
  for (int i = 0; i < 4; i++) v = v << 8 | static_cast<uint8_t>(s[p++]);
  return v;
}
uint16_t rd16(const std::string &s, size_t &p) {
  uint16_t v = static_cast<uint16_t>(static_cast<uint8_t>(s[p]) << 8 | static_cast<uint8_t>(s[p + 1]));
  p += 2;
  return v;
}

// One result set as read back: columns (name, type) and the rows' raw
// values (each a 32-bit length and its bytes on the wire).
struct ResultSet {
  std::vector<std::string> names;
  std::vector<uint32_t> types;
  std::vector<std::vector<std::string>> rows;
};

// Parses a whole reply of one result set; false when it does not parse to
// the end.
bool parse_set(const std::string &s, int proto, ResultSet &out) {
  size_t p = 0;
  if (s.size() < 5 || s[p++] != 'A') return false;
  const uint32_t n = rd32(s, p);
  for (uint32_t i = 0; i < n; i++) {
    std::string name;
    if (proto <= 302) {
      const uint32_t len = rd32(s, p);
      name = s.substr(p, len);
      p += len;
    } else {
      for (int k = 0; k < 4; k++) {
        const uint16_t len = rd16(s, p);
        if (k == 2) name = s.substr(p, len);
        else if (len != 0) return false;  // only the column name is sent
        p += len;
      }
    }
    out.names.push_back(name);
    out.types.push_back(rd32(s, p));
    if (rd32(s, p) != 0xFFFFFFFFu || rd32(s, p) != 0) return false;  // modifier -1, flags 0
  }
  while (p < s.size()) {
    if (s[p++] != 'R') return false;
    std::vector<std::string> row;
    for (uint32_t i = 0; i < n; i++) {
      if (p + 4 > s.size()) return false;
      const uint32_t len = rd32(s, p);
      if (p + len > s.size()) return false;
      row.push_back(s.substr(p, len));
      p += len;
    }
    out.rows.push_back(row);
  }
  return true;
}

std::string be(uint64_t v, int bytes) {
  std::string s;
  for (int i = bytes - 1; i >= 0; i--) s += static_cast<char>(v >> (8 * i));
  return s;
}

class ShowInfoTest : public analyze_test::SessionTables {
 protected:
  SessionState cap{};
  DispatchServices saved_services_{};
  uint64_t saved_trace_ = 0;
  uint8_t saved_ex_[160] = {};
  CtlVars saved_ctl_{};

  void SetUp() override {
    SessionTables::SetUp();
    if (HasFatalFailure()) return;
    open_session();
    saved_services_ = dispatch_services;
    // The session layer declines every name, as it does for VERSION.
    dispatch_services.show_builtin_var = [](SessionState *, const char *) { return 0; };
    cap.ops = &kShowCapture;
    cap.sess_cset = &zp_charset_utf8_general_ci;
    cap.proto_ver = 302;
    g_sent.clear();
    saved_trace_ = g_trace_print;
    std::memcpy(saved_ex_, g_ex_errno_tab, sizeof saved_ex_);
    saved_ctl_ = g_ctl_var;
  }
  void TearDown() override {
    dispatch_services = saved_services_;
    g_trace_print = saved_trace_;
    std::memcpy(g_ex_errno_tab, saved_ex_, sizeof saved_ex_);
    g_ctl_var = saved_ctl_;
    curr_thd()->db_id = 1;
    close_session();
  }

  // SHOW name; the reply parsed into rs (a failure is reported).
  ResultSet show(const char *name) {
    g_sent.clear();
    ResultSet rs;
    const int err = raised([&] { show_variable(&cap, name); });
    EXPECT_EQ(err, 0) << name;
    EXPECT_TRUE(parse_set(g_sent, cap.proto_ver, rs)) << name;
    return rs;
  }
};

// One-row answers: one column named exactly as written, typed by the entry
// (system variables) or by the parameter, with the value's encoding.
TEST_F(ShowInfoTest, OneRowAnswersKeepTheWrittenName) {
  g_trace_print = 7;
  struct Case {
    const char *name;
    uint32_t type;
    std::string value;
  } const cases[] = {
      {"Trace_Print", 6, be(7, 8)},
      {"version", 30, "ZeptDB 12.0.0"},
      {"Version_Num", 5, be(1210007, 4)},
      {"DB_KERNEL", 30, "12.10.7"},
      {"os_type", 30, "LINUX64"},
      {"MACHINE_TYPE", 30, "X86_64"},
      {"Max_Cursor_Num", 5, be(static_cast<uint32_t>(max_cursor_num), 4)},
      {"CLUSTER_FAULT_LEVEL", 5, be(static_cast<uint32_t>(cluster_fault_level), 4)},
      {"build_time", 30, zp_build_info_text},
  };
  for (const Case &c : cases) {
    ResultSet rs = show(c.name);
    ASSERT_EQ(rs.names.size(), 1u) << c.name;
    EXPECT_EQ(rs.names[0], c.name);
    EXPECT_EQ(rs.types[0], c.type) << c.name;
    ASSERT_EQ(rs.rows.size(), 1u) << c.name;
    EXPECT_EQ(rs.rows[0][0], c.value) << c.name;
  }
}

// Failures are raised before any byte of a header goes out.
TEST_F(ShowInfoTest, FailuresSendNothing) {
  struct Case {
    const char *name;
    int db;
    int err;
  } const cases[] = {
      {"nosuch", 1, ERR_SESSION_VAR},   {"DB_INFO", 0, ERR_NO_SYS_DB},
      {"ENCRYPTORS", 2, ERR_NEED_SYS_DB}, {"THD_STATUS", 1, ERR_NO_SUPPORT},
  };
  for (const Case &c : cases) {
    g_sent.clear();
    curr_thd()->db_id = c.db;
    EXPECT_EQ(raised([&] { show_variable(&cap, c.name); }), c.err) << c.name;
    EXPECT_EQ(g_sent, "") << c.name;
    if (c.err == ERR_SESSION_VAR) {
      EXPECT_NE(std::string(curr_thd()->err_msg).find("nosuch"), std::string::npos);
    }
  }
  curr_thd()->db_id = 1;
}

// The muted error numbers in ascending order; none gives a bare header.
TEST_F(ShowInfoTest, ExcludedErrorNumbersAscending) {
  std::memset(g_ex_errno_tab, 0, sizeof g_ex_errno_tab);
  ResultSet empty = show("EXCLUDE_ERRNO");
  EXPECT_EQ(empty.names, std::vector<std::string>{"ERR_NO"});
  EXPECT_EQ(empty.types[0], 5u);
  EXPECT_TRUE(empty.rows.empty());
  for (int n : {1279, 12, 7, 1}) g_ex_errno_tab[n / 8] |= static_cast<uint8_t>(1u << (n % 8));
  ResultSet rs = show("exclude_errno");
  std::vector<std::string> got;
  for (auto &r : rs.rows) got.push_back(r[0]);
  EXPECT_EQ(got, (std::vector<std::string>{be(1, 4), be(7, 4), be(12, 4), be(1279, 4)}));
}

// The variable list: the 32 system variables in table order with their
// flags, then one row per parameter (headings left out), in four columns.
TEST_F(ShowInfoTest, VariableListSystemVariablesThenParameters) {
  ResultSet rs = show("SYS_VARS");
  EXPECT_EQ(rs.names, (std::vector<std::string>{"VAR_NAME", "IS_GLOBAL", "ACCESS", "DESCRI"}));
  EXPECT_EQ(rs.types, (std::vector<uint32_t>{30, 2, 30, 30}));
  int params = 0;
  for (int i = 0; i < g_var_num; i++)
    if (g_var[i].target != nullptr) params++;
  ASSERT_EQ(rs.rows.size(), static_cast<size_t>(SYS_VAR_NUM + params));
  EXPECT_EQ(rs.rows[0][0], "BUILD_TIME");
  EXPECT_EQ(rs.rows[SYS_VAR_NUM - 1][0], "WORK_PATH");
  for (int i = 0; i < SYS_VAR_NUM; i++) {
    const auto &r = rs.rows[static_cast<size_t>(i)];
    const std::string name = r[0];
    const bool rw = name == "CLUSTER_FAULT_LEVEL" || name == "DEBUG_PRINT" || name == "EXCLUDE_ERRNO" ||
                    name == "MAINTENANCE_MODE" || name == "TRACE_PRINT";
    EXPECT_EQ(r[2], rw ? "R/W" : "R") << name;
    const bool local = name == "CLUSTERS" || name == "CTL_VARS" || name == "ENCRYPTORS" || name == "GSTORES";
    EXPECT_EQ(r[1], local ? "F" : "T") << name;
  }
  EXPECT_EQ(rs.rows[SYS_VAR_NUM][1], "T");
}

// RESULT = CHAR: every column of the header is CHAR and the numbers go out
// as text; the control record's unset positions read 0.
TEST_F(ShowInfoTest, CharResultsAndUnsetPositions) {
  g_ctl_var.RESTORE_XPOS = -1;
  g_ctl_var.REPAIR_XPOS = -1;
  cap.result_char = 1;
  cap.proto_ver = 303;
  for (const char *name : {"RUN_INFO", "CTL_VARS", "MEM_STATUS", "CLUSTERS", "CHARSETS", "EXCLUDE_ERRNO"}) {
    ResultSet rs = show(name);
    ASSERT_FALSE(rs.types.empty()) << name;
    for (uint32_t t : rs.types) EXPECT_EQ(t, 30u) << name;
  }
  ResultSet ctl = show("CTL_VARS");
  ASSERT_EQ(ctl.names.size(), 9u);
  EXPECT_EQ(ctl.names[2], "RESTORE_XPOS");
  ASSERT_EQ(ctl.rows.size(), 1u);
  EXPECT_EQ(ctl.rows[0][2], "0");
  EXPECT_EQ(ctl.rows[0][5], "0");  // MIN_RESTORE_XFN

  // Binary: the run counters have 27 columns in one row, CURR_T a whole
  // millisecond.
  cap.result_char = 0;
  ResultSet run = show("RUN_INFO");
  ASSERT_EQ(run.names.size(), 27u);
  EXPECT_EQ(run.names[9], "LOCK_REQ_N");
  EXPECT_EQ(run.types[9], 6u);
  ASSERT_EQ(run.rows.size(), 1u);
  EXPECT_EQ(run.rows[0][0].size(), 8u);

  // One node: one row, PROTO_VERSION 25001, no "(invalid)" mark.
  ResultSet clu = show("CLUSTERS");
  ASSERT_EQ(clu.names.size(), 14u);
  ASSERT_EQ(clu.rows.size(), 1u);
  EXPECT_EQ(clu.rows[0][10], be(25001, 4));
  EXPECT_EQ(clu.rows[0][2].find("(invalid)"), std::string::npos);
}

}  // namespace show_info_test
