// Helpers of the crypto tests: a fresh temporary work directory made current
// with the log files open in it, file reading, and error capture.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "frame/error.h"
#include "zp_test_util.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/thd.h"

class CryptoWorkDir : public ::testing::Test {
 protected:
  void SetUp() override {
    init_mem_mgr();
    char tmpl[] = "/tmp/zp_crypto_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_cwd_ = cwd;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    init_err_mgr();
  }
  void TearDown() override {
    close_err_mgr();
    if (chdir(old_cwd_.c_str()) != 0) ADD_FAILURE() << "cannot return to " << old_cwd_;
    std::string cmd = "rm -rf '" + dir_ + "'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir_;
  }
  static std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  std::string events() const { return read_file(dir_ + "/ZPLOG/EVENT.LOG"); }
  static int count_of(const std::string &hay, const std::string &needle) {
    int n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) n++;
    return n;
  }
  std::string dir_;
  std::string old_cwd_;
};

// The error number raised by f at level 3 (its message in *msg), or 0 when
// nothing was raised.
template <class F>
int raised(F f, std::string *msg = nullptr) {
  try {
    f();
  } catch (const ZPEx1 &e) {
    EXPECT_EQ(e.level, 3);
    if (msg) *msg = curr_thd()->err_msg;
    return e.number;
  }
  return 0;
}
