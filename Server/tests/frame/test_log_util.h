// Helpers shared by the frame tests that write log files: a temporary work
// directory made current for the test, and file reading.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "frame/logfile.h"
#include "frame/memctx.h"
#include "zp_test_util.h"

// Makes a fresh directory the current directory and opens the log files in
// it; undoes both afterwards.
class TempWorkDir : public ::testing::Test {
 protected:
  void SetUp() override {
    init_mem_mgr();
    char tmpl[] = "/tmp/zp_frame_XXXXXX";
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
  std::string dir_;
  std::string old_cwd_;
};
