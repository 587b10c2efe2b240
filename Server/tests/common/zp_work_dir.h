// A scratch working directory for one test, whose failures are recorded as
// test failures (kept apart from zp_test_util.h, which the end-to-end
// programs include without the test framework).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdlib.h>
#include <string>
#include <unistd.h>

// A fresh directory under /tmp made the working directory for a test;
// leave() goes back and removes it. Failures are recorded as test failures.
struct ScopedWorkDir {
  std::string dir, old_cwd;
  void enter(const char *prefix) {
    std::string tmpl = std::string("/tmp/") + prefix + "_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_cwd = cwd;
    ASSERT_EQ(chdir(dir.c_str()), 0);
  }
  void leave() {
    if (dir.empty()) return;
    if (chdir(old_cwd.c_str()) != 0) ADD_FAILURE() << "cannot return to " << old_cwd;
    std::string cmd = "rm -rf '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir;
    dir.clear();
  }
};
