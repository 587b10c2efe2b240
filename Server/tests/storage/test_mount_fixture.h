// A fresh installation laid out in a temporary directory for the storage
// tests: <tmp>/bin is the program directory, <tmp>/SETUP holds mount.ini, and
// <tmp> is the current (work) directory, so the standard mounts land in
// <tmp>/ZHOME, <tmp>/ZPLOG and <tmp>/BACKUP.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "storage/ctlfile.h"
#include "storage/mount.h"
#include "zp_test_util.h"

class StoreDir : public ::testing::Test {
 protected:
  void SetUp() override {
    init_mem_mgr();
    char tmpl[] = "/tmp/zp_store_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    note_child_dir();
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_cwd_ = cwd;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    ASSERT_EQ(mkdir("bin", 0770), 0);
    ASSERT_EQ(mkdir("SETUP", 0770), 0);
    init_err_mgr();
    fir_mount = nullptr;
    close_ctl_files();
    std::memset(&g_ctl_var, 0, sizeof g_ctl_var);
    if (with_mounts_) {
      load_mount_info((dir_ + "/bin").c_str());
      ASSERT_TRUE(init_std_mounts());
    }
  }
  void TearDown() override {
    close_ctl_files();
    fir_mount = nullptr;
    close_err_mgr();
    if (chdir(old_cwd_.c_str()) != 0) ADD_FAILURE() << "cannot return to " << old_cwd_;
    remove_child_dirs();
    before_removal();
    if (!remove_tree(dir_)) ADD_FAILURE() << "cannot remove " << dir_;
  }

  // Called by TearDown after every file of the case is closed, just before
  // the case directory is removed: a derived fixture may take files out of
  // it to use again.
  virtual void before_removal() {}

  // Removes the tree at path, in this process: a shell and rm started per
  // case cost more processor time than the removal itself.
  static bool remove_tree(const std::string &path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    return !ec;
  }

  // A death test of the threadsafe style runs the test again in a new
  // process, whose SetUp makes a directory of its own and which ends without
  // its TearDown: it names that directory in the file "child_dirs" of the
  // test that started it (found through the environment), whose TearDown
  // removes it.
  void note_child_dir() {
    const char *parent = std::getenv("ZP_TEST_STORE_DIR");
    if (!GTEST_FLAG_GET(internal_run_death_test).empty() && parent != nullptr && *parent != 0) {
      std::ofstream(std::string(parent) + "/child_dirs", std::ios::app) << dir_ << "\n";
      return;
    }
    setenv("ZP_TEST_STORE_DIR", dir_.c_str(), 1);
  }
  void remove_child_dirs() {
    std::ifstream in(dir_ + "/child_dirs");
    for (std::string d; std::getline(in, d);)
      if (d.rfind("/tmp/zp_store_", 0) == 0 && !remove_tree(d)) ADD_FAILURE() << "cannot remove " << d;
  }

 public:
  static std::string read_file(const std::string &path) { return read_whole_file(path); }
  static void write_file(const std::string &path, const std::string &data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << data;
  }
  static bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
  }
  // The error number a call raises, 0 when it returns.
  template <class F>
  static int raised(F f) {
    try {
      f();
    } catch (const ZPEx &e) {
      return e.number;
    }
    return 0;
  }
  static std::string last_err_msg() { return curr_thd()->err_msg; }

 protected:

  bool with_mounts_ = true;
  std::string dir_;
  std::string old_cwd_;
};
