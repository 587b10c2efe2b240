// Fixture of the vocabulary and splitting tests: a scratch working
// directory with its "./ZVOCA", the lock table and a transaction for the
// calling thread; helpers that write word lists and compiled files and
// load vocabularies. Every vocabulary loaded in a test is unloaded after it.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "charset/charset.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parser/nodes.h"
#include "storage/vocable.h"
#include "txn/lock.h"
#include "txn/transctl.h"
#include "zp_raised.h"
#include "zp_work_dir.h"

namespace vocfix {

class VocEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    init_mem_mgr();
    if (!lock_table) {
      init_spins();
      init_lock_mgr(8192);
    }
    Thd *t = curr_thd();
    if (!t->curr_trans) thd_take_trans(t);
    saved_cset_ = t->work_cset;
    t->work_cset = &zp_charset_utf8_general_ci;
    wd_.enter("zp_voc");
    ASSERT_TRUE(voc_make_dir());
    clear_err();
  }
  void TearDown() override {
    while (voc_tab_list) unload_vocable_table(static_cast<VocableTable *>(lfirst(voc_tab_list)));
    Thd *t = curr_thd();
    if (t->curr_trans) free_trans_locks(t->curr_trans);
    t->work_cset = saved_cset_;
    wd_.leave();
  }

  static void clear_err() {
    Thd *t = curr_thd();
    t->err_level = t->err_no = t->err_code = 0;
    t->err_msg[0] = 0;
  }
  static std::string dir_file(const std::string &name) { return std::string("./ZVOCA/") + name; }
  static void put(const std::string &name, const std::string &bytes) {
    std::ofstream f(dir_file(name), std::ios::binary | std::ios::trunc);
    f << bytes;
  }
  static std::string get(const std::string &name) {
    std::ifstream f(dir_file(name), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  static bool exists(const std::string &name) { return access(dir_file(name).c_str(), F_OK) == 0; }

  // Compiles the word list text as vocabulary `name` and loads it.
  static VocableTable *voc(const std::string &name, const std::string &words) {
    put(name + ".TXT", words);
    int e = zp_test::raised([&] { compile_vocable_table(name.c_str(), false); });
    EXPECT_EQ(e, 0) << curr_thd()->err_msg;
    VocableTable *t = load_vocable_table(name.c_str());
    EXPECT_NE(t, nullptr) << curr_thd()->err_msg;
    return t;
  }

  ScopedWorkDir wd_;
  const CharSet *saved_cset_ = nullptr;
};

}  // namespace vocfix
