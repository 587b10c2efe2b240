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
#include "zp_work_dir.h"

// Makes a fresh directory the current directory and opens the log files in
// it; undoes both afterwards.
class TempWorkDir : public ::testing::Test {
 protected:
  void SetUp() override {
    init_mem_mgr();
    ASSERT_NO_FATAL_FAILURE(wd_.enter("zp_frame"));
    dir_ = wd_.dir;
    old_cwd_ = wd_.old_cwd;
    init_err_mgr();
  }
  void TearDown() override {
    close_err_mgr();
    wd_.leave();
  }
  static std::string read_file(const std::string &path) { return read_whole_file(path); }
  ScopedWorkDir wd_;
  std::string dir_;
  std::string old_cwd_;
};
