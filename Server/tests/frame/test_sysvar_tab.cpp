// The table of the system variables and its lookup by name.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "frame/error.h"
#include "frame/sysvar_tab.h"
#include "frame/thd.h"
#include "test_raised.h"

namespace {

// The halving search relies on byte order of the names, and the tokens are
// wire codes: a duplicate or an unsorted row silently hides entries.
TEST(SysVarTab, SortedUniqueAndEveryNameFindsItself) {
  std::set<int> tokens;
  for (int i = 0; i < SYS_VAR_NUM; i++) {
    const SysVarEntry &e = sys_var_tab[i];
    if (i > 0) {
      EXPECT_LT(std::strcmp(sys_var_tab[i - 1].name, e.name), 0) << e.name;
    }
    EXPECT_TRUE(tokens.insert(e.token).second) << e.name;
    EXPECT_GE(e.token, 2);
    EXPECT_LE(e.token, 35);
    EXPECT_EQ(get_var_token(e.name, false), e.token) << e.name;
    EXPECT_EQ(sys_var_entry(e.token), &e);
  }
  EXPECT_EQ(sys_var_entry(VAR_NONE), nullptr);
  EXPECT_EQ(sys_var_entry(static_cast<VarToken>(25)), nullptr);
}

TEST(SysVarTab, LookupByName) {
  struct Case {
    const char *name;
    bool for_set;
    int token;   // expected token when nothing is raised
    int error;   // expected error number, 0 for none
  } cases[] = {
      {"Trace_Print", false, 23, 0},
      {"trace_print", true, 23, 0},
      {"TRACE_PRIN", false, 0, 0},     // a proper prefix of an entry
      {"TRACE_PRINTS", false, 0, 0},   // an entry is a prefix of it
      {"", false, 0, 0},
      {"max_cursor_num", true, 0, 0},  // a parameter is no system variable
      {"CLUSTERS", false, 18, 0},
      {"cluster_fault_level", true, 32, 0},
      {"MSG_TIMEOUT_ALL", false, 30, 0},
      {"maintenance_mode", true, 2, 0},
      {"build_time", false, 28, 0},    // read-only entries are found for SHOW
      {"build_time", true, 0, 1289},
      {"Msg_Timeout", true, 0, 1289},
      {"{TRACE_PRINT", false, 0, 0},   // '{' folds to nothing
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int token = -1;
    int err = raised([&] { token = get_var_token(c.name, c.for_set); });
    EXPECT_EQ(err, c.error);
    if (c.error == 0) {
      EXPECT_EQ(token, c.token);
    }
  }
  // The message names the variable as the statement spelled it.
  raised([] { get_var_token("build_time", true); });
  EXPECT_STREQ(curr_thd()->err_msg, "系统参数build_time不允许修改");
}

TEST(SysVarTab, ExactlyFiveSettable) {
  std::set<std::string> rw;
  for (const SysVarEntry &e : sys_var_tab)
    if (!e.read_only) rw.insert(e.name);
  EXPECT_EQ(rw, (std::set<std::string>{"CLUSTER_FAULT_LEVEL", "DEBUG_PRINT", "EXCLUDE_ERRNO",
                                       "MAINTENANCE_MODE", "TRACE_PRINT"}));
}

// Eight threads each flip their own bit of one byte of the muted list: a
// plain read-change-write of the byte would let one thread undo another's
// change, which the owner then sees.
TEST(SysVarTab, MutedBitsChangeAtomically) {
  uint8_t saved[160];
  std::memcpy(saved, g_ex_errno_tab, sizeof saved);
  clear_err_muted();
  std::vector<int> lost(8, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; i++) {
    threads.emplace_back([i, &lost] {
      int number = 80 + i;  // byte 10, bit i
      for (int k = 0; k < 200000; k++) {
        set_err_muted(number, true);
        if (!err_is_muted(number)) lost[i]++;
        set_err_muted(number, false);
        if (err_is_muted(number)) lost[i]++;
      }
    });
  }
  for (std::thread &t : threads) t.join();
  for (int i = 0; i < 8; i++) EXPECT_EQ(lost[i], 0) << "bit " << i;
  std::memcpy(g_ex_errno_tab, saved, sizeof saved);
}

}  // namespace
