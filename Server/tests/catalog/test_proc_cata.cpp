// The routine catalog over fixture rows of database 1: the rows of a
// routine (SYS_PROCEDURES and SYS_OBJECTS together), opening by name from
// the cache, counted references across a close (a holder keeps readable
// memory that says the routine is not usable; the last reference frees the
// unit once), a routine stored invalid that still does not compile, and
// the drop. The PL layer's calls are replaced by a recording stand-in: the
// catalog never looks inside a unit.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "test_cscan_fixture.h"
#include "zp_raised.h"
#include "catalog/cata_objs.h"
#include "catalog/cata_reg.h"
#include "catalog/cscan.h"
#include "catalog/systab.h"
#include "catalog/proc_cata.h"
#include "catalog/systab_cols.h"
#include "frame/error.h"
#include "frame/process.h"
#include "txn/deadlock.h"
#include "txn/glock.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"

namespace proc_cata_test {

using cscan_test::CataEnv;
using zp_test::raised;

constexpr int kSchema = 150;

// The stand-in units: a compile counts and hands out a distinct pointer
// (or fails for a text that says so), a free counts.
int compiles = 0, frees = 0;
alignas(8) char unit_bytes[16];

void fake_compile(StoredProc *sp, ProcDef *) {
  ++compiles;
  if (std::string(sp->define).find("BROKEN") != std::string::npos) zp_raise(ZP_ERROR, ERR_CODE_COMPILE);
  sp->proc = reinterpret_cast<Procedure *>(unit_bytes + (compiles % 8));
  sp->params = nullptr;
  sp->param_num = 0;
}
void fake_free(Procedure *) { ++frees; }

// The drop takes the routine's object lock: the lock manager of the
// process, made once (another fixture of the process may have made it).
void glock_env() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (glock_table != nullptr) return;
    init_glock_mgr(8192);
    init_global_dead_lock_checker(8192);
    sys_state = 1;
    std::thread([] { glock_msg_handle_daem(curr_thd()); }).detach();
  });
}

class ProcCata : public CataEnv {
 protected:
  void SetUp() override {
    CataEnv::SetUp();
    if (HasFatalFailure()) return;
    glock_env();
    saved_ = routine_calls;
    routine_calls = {fake_compile, fake_free, nullptr};
    compiles = frees = 0;
    curr_thd()->schema_id = kSchema;
    begin();
  }
  void TearDown() override {
    routine_calls = saved_;
    CataEnv::TearDown();
  }
  static void row(int id, const char *name, const char *define, bool valid) {
    ProcRow r{};
    r.db = 1;
    r.schema = kSchema;
    r.owner = kSchema;
    r.proc_id = id;
    r.name = name;
    r.ret_type = "INTEGER";
    r.define = define;
    r.valid = valid;
    register_proc(r);
  }
  // Rows of table whose name column holds name.
  static int count(const char *table, const char *name) {
    const bool objects = std::string(table) == "SYS_OBJECTS";
    ZPVar key = cata_str_key(name);
    int n = 0;
    CScanHold s(cscan_new(curr_mem(), 1, get_sys_table(0, table), objects ? "OBJ_NAME" : "PROC_NAME", &key, false));
    if (s->begin())
      while (s->next()) ++n;
    return n;
  }
  RoutineCalls saved_{};
};

TEST_F(ProcCata, RowsOpenAndCountedReferences) {
  row(1048700, "RF", "CREATE FUNCTION rf RETURN INT AS BEGIN RETURN 1; END;", true);
  EXPECT_EQ(count("SYS_PROCEDURES", "RF"), 1);
  EXPECT_EQ(count("SYS_OBJECTS", "RF"), 1);

  // Two opens share one compiled record from the cache.
  StoredProc *a = open_procedure(1, -1, "RF", LOCK_NONE);
  ASSERT_NE(a, nullptr);
  StoredProc *b = open_procedure(1, kSchema, "RF", LOCK_NONE);
  EXPECT_EQ(a, b);
  EXPECT_EQ(compiles, 1);
  EXPECT_TRUE(a->valid);
  EXPECT_EQ(open_procedure(1, -1, "NOSUCH", LOCK_NONE), nullptr);

  // Closed while held: the holders see a routine that is not usable; the
  // unit goes with the last reference, once.
  close_procedure(a);
  EXPECT_FALSE(a->valid);
  EXPECT_EQ(cache_get_obj(1, 1048700), nullptr);
  proc_unref(b);
  EXPECT_EQ(frees, 0);
  EXPECT_FALSE(a->valid);
  proc_unref(a);
  EXPECT_EQ(frees, 1);

  // The next open compiles the stored text again.
  StoredProc *c = open_procedure(1, -1, "RF", LOCK_NONE);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(compiles, 2);
  close_procedure(c);  // a second close of the same record changes nothing
  close_procedure(c);
  proc_unref(c);
  EXPECT_EQ(frees, 2);
}

TEST_F(ProcCata, InvalidTextThatStillFailsIsNotUsableNorCached) {
  row(1048701, "RB", "CREATE FUNCTION rb RETURN INT AS BEGIN RETURN BROKEN; END;", false);
  StoredProc *p = open_procedure(1, -1, "RB", LOCK_NONE);
  ASSERT_NE(p, nullptr);
  EXPECT_FALSE(p->valid);
  EXPECT_EQ(curr_thd()->err_no, 0);  // the compile error is not left behind
  EXPECT_EQ(cache_get_obj(1, 1048701), nullptr);
  proc_unref(p);

  // A text stored valid that fails to compile raises its error.
  row(1048702, "RC", "CREATE FUNCTION rc RETURN INT AS BEGIN RETURN BROKEN; END;", true);
  EXPECT_EQ(raised([] { open_procedure(1, -1, "RC", LOCK_NONE); }), ERR_CODE_COMPILE);
}

TEST_F(ProcCata, DropRemovesBothRowsAndTheCachedRecord) {
  row(1048703, "RD", "CREATE FUNCTION rd RETURN INT AS BEGIN RETURN 1; END;", true);
  StoredProc *p = open_procedure(1, -1, "RD", LOCK_NONE);
  ASSERT_NE(p, nullptr);
  const ObjInfo info = get_obj_info(1, -1, "RD");
  ASSERT_EQ(raised([&] { drop_procedure(1, info); }), 0) << curr_thd()->err_msg;
  EXPECT_EQ(count("SYS_PROCEDURES", "RD"), 0);
  EXPECT_EQ(count("SYS_OBJECTS", "RD"), 0);
  EXPECT_FALSE(p->valid);  // a holder meets a closed routine
  EXPECT_EQ(open_procedure(1, -1, "RD", LOCK_NONE), nullptr);
  proc_unref(p);
  EXPECT_EQ(frees, 1);
}

// An open without a lock that misses the cache while another transaction's
// drop of the routine has not committed: it waits for that transaction and
// then finds nothing. Loading the rows the drop has not yet committed away
// would publish the dropped routine, and every later open by name would
// find and run it.
TEST_F(ProcCata, OpenWithoutLockDuringAnUncommittedDropFindsNothingAfterIt) {
  row(1048704, "RE", "CREATE FUNCTION re RETURN INT AS BEGIN RETURN 1; END;", true);
  commit(curr_thd()->curr_trans);
  TransCtl *dropper = begin();
  const ObjInfo info = get_obj_info(1, -1, "RE");
  ASSERT_EQ(info.obj_type, OBJ_PROCEDURE);
  ASSERT_EQ(raised([&] { drop_procedure(1, info); }), 0) << curr_thd()->err_msg;
  ASSERT_EQ(cache_get_obj(1, 1048704), nullptr);

  std::atomic<bool> started{false}, done{false};
  StoredProc *got = nullptr;
  int err = -1;
  std::thread opener([&] {
    TransCtl *b = take_trans_ctl();
    b->iso_level = 1;
    bind_trans(b);
    tx_model->begin_command(false);
    curr_thd()->schema_id = kSchema;
    started = true;
    err = raised([&] { got = open_procedure(1, -1, "RE", LOCK_NONE); });
    done = true;
    tx_model->commit_trans(b);
  });
  while (!started.load()) std::this_thread::yield();
  // Time for the opener to reach the cache miss while the drop is open.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const bool waited = !done.load();
  commit(dropper);
  opener.join();
  EXPECT_TRUE(waited) << "the open did not wait for the dropping transaction";
  EXPECT_EQ(err, 0);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(cache_get_obj(1, 1048704), nullptr);
  if (got != nullptr) proc_unref(got);
  begin();
  EXPECT_EQ(open_procedure(1, -1, "RE", LOCK_NONE), nullptr);
}

}  // namespace proc_cata_test
