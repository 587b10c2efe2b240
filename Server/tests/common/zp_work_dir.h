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
// A death test's child process runs the fixture's set-up again but dies
// before its tear-down, so a child (it inherits the parent's environment)
// makes its directory inside the parent's, which the parent's leave()
// removes with everything in it.
struct ScopedWorkDir {
  static constexpr const char *kParentEnv = "ZP_TEST_WORK_DIR";
  std::string dir, old_cwd;
  bool published = false;
  void enter(const char *prefix) {
    const char *parent = getenv(kParentEnv);
    std::string tmpl = (parent != nullptr && parent[0] != '\0' ? std::string(parent) + "/" : std::string("/tmp/")) +
                       prefix + "_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    if (parent == nullptr) published = setenv(kParentEnv, dir.c_str(), 1) == 0;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_cwd = cwd;
    ASSERT_EQ(chdir(dir.c_str()), 0);
  }
  void leave() {
    if (dir.empty()) return;
    if (chdir(old_cwd.c_str()) != 0) ADD_FAILURE() << "cannot return to " << old_cwd;
    if (published) unsetenv(kParentEnv);
    published = false;
    std::string cmd = "rm -rf '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir;
    dir.clear();
  }
};
