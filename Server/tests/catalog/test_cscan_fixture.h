// The catalog cursor tests' setting: a new system in a temporary directory
// (global and local system spaces, undo spaces, a data space, buffer pool,
// redo log, lock and transaction managers, the gstore manager) with the
// types, operators, character sets and catalog cache loaded and the system
// tables opened; transactions of the calling thread, and a reload of the
// stored state as a restart finds it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../storage/test_tablespace_fixture.h"
#include "catalog/cata_cache.h"
#include "catalog/cata_objs.h"
#include "catalog/cscan.h"
#include "catalog/systab.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "charset/charset.h"
#include "executor/cat_exec.h"
#include "frame/error.h"
#include "frame/node_id.h"
#include "frame/params.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "storage/gstore.h"
#include "storage/gstore_ctl.h"
#include "storage/ov_store.h"
#include "storage/record.h"
#include "storage/store.h"
#include "storage/tmp_store.h"
#include "txn/lock.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"
#include "txn/undo_log.h"
#include "txn/undo_maint.h"
#include "txn/undo_space.h"
#include "txn/xlog.h"
#include "txn/xlog_int.h"
#include "types/registry.h"
#include "types/ttype.h"
#include "types/type_table.h"
#include "zp_test_util.h"

namespace cscan_test {

class CataEnv : public SpaceEnv {
 protected:
  void SetUp() override {
    SpaceEnv::SetUp();
    if (HasFatalFailure()) return;
    saved_nodes_ = clu_node_num;
    clu_node_num = 1;
    saved_caps_ = g_cata_caps;
    saved_name_idx_ = enable_sys_name_idx;
    saved_retry_ = cscan_retry_us;
    g_cata_caps = true;
    auto_extend_dfile = true;
    XCache *c = thd_xcache();
    c->len = 0;
    c->buff_num = 0;
    c->undo_writing = 0;
    try {
      TFile gsys{"/CATA/GSYS1.SYS", -1, 8 * kMiB, kMiB};
      set_space_id_gen(1);
      create_tablespace("GSYS1", &gsys, 1, SPACE_GSYS);
      TFile usys{"/CATA/UNDO.SYS", -1, 8 * kMiB, kMiB};
      create_tablespace("UNDO_SYS", &usys, 1, SPACE_USYS);
      TFile u1{"/UNDO/UNDO1.DBF", -1, 4 * kMiB, kMiB};
      TFile u2{"/UNDO/UNDO2.DBF", -1, 4 * kMiB, kMiB};
      create_tablespace("UNDO1", &u1, 1, SPACE_UNDO);
      create_tablespace("UNDO2", &u2, 1, SPACE_UNDO);
      undo_log_ok = false;
      init_undo_spaces();
      init_undo_delay();
      TFile lsys{"/CATA/LSYS1.SYS", -1, 8 * kMiB, 8 * kMiB};
      set_space_id_gen(LSYS_SPACE_ID);
      create_tablespace("LSYS1", &lsys, 1, SPACE_LSYS);
      TFile data{"/DATA/DATA1.DBF", -1, 16 * kMiB, kMiB};
      create_tablespace("DATA1", &data, 1, SPACE_DATA);
      init_stores();
      init_tmp_store_mgr();
      init_ov_mgr();
      gstore_cache_reset();
      init_gstore_mgr();
      sys_init_gstores();
    } catch (const ZPEx &e) {
      FAIL() << "spaces: error " << e.number << " " << last_err_msg();
    }
    if (!lock_table) {
      init_spins();
      init_lock_mgr(8192);
    }
    Thd *t = curr_thd();
    if (!t->curr_trans) thd_take_trans(t);
    saved_ctl_ = t->curr_trans;
    init_trans_mgr();
    init_trans_model();
    g_ctl_var.TRANS_ID = 1000;
    init_dtype_tab();
    init_buildin_ops();
    init_buildin_mthds();  // function keys of indexes name built-in functions
    init_charsets();
    init_catalog_cache(8192);
    install_cat_exec_calls();  // the cursors build the executor's scans
    try {
      open_tables();
    } catch (const ZPEx &e) {
      FAIL() << "system tables: error " << e.number << " " << last_err_msg();
    }
  }

  void TearDown() override {
    uncache_tables();
    for (TransCtl *b : blocks_) {
      bind_trans(b);
      try {
        tx_model->clean_trans(b);
      } catch (const ZPEx &) {
      }
    }
    if (saved_ctl_) bind_trans(saved_ctl_);
    g_cata_caps = saved_caps_;
    enable_sys_name_idx = saved_name_idx_;
    cscan_retry_us = saved_retry_;
    clu_node_num = saved_nodes_;
    close_ov_mgr();
    undo_log_ok = false;
    gstore_cache_reset();
    SpaceEnv::TearDown();
  }

  // Takes the open system tables out of the catalog cache, which outlives
  // the case.
  static void uncache_tables() {
    for (Table *t : sys_tables)
      if (t != nullptr) cache_remove_obj(1, t->obj_id);
  }

  // Opens the system tables inside a committed transaction of their own.
  void open_tables() {
    TransCtl *b = begin();
    testing::internal::CaptureStdout();
    open_system_tables();
    testing::internal::GetCapturedStdout();
    commit(b);
  }

  // A new transaction bound to the calling thread, begun with a writing
  // command.
  TransCtl *begin() {
    TransCtl *b = take_trans_ctl();
    b->iso_level = 1;
    blocks_.push_back(b);
    bind_trans(b);
    tx_model->begin_command(false);
    return b;
  }
  void commit(TransCtl *b) {
    bind_trans(b);
    tx_model->commit_trans(b);
  }
  // Undoes the transaction's work and ends it.
  void rollback(TransCtl *b) {
    bind_trans(b);
    tx_model->rollback_trans(b);
    tx_model->commit_trans(b);
  }

  static Table *tab(const char *name) {
    Table *t = get_sys_table(0, name);
    EXPECT_NE(t, nullptr) << name;
    return t;
  }
  // A record of the table's columns, all NULL.
  static Record *record(Table *t) { return make_record(curr_mem(), t->field_num); }
  static ZPVar i4(int32_t v) {
    ZPVar x{};
    std::memcpy(x.val.bytes, &v, 4);
    x.len = 4;
    x.flags = VAR_NOTNULL;
    return x;
  }
  // A text value pointing at s (not owned).
  static ZPVar text(const char *s) {
    ZPVar x{};
    x.len = static_cast<uint32_t>(std::strlen(s));
    if (x.len <= 8) {
      std::memcpy(x.val.bytes, s, x.len);
      x.flags = VAR_NOTNULL;
    } else {
      x.val.ptr = const_cast<char *>(s);
      x.flags = VAR_NOTNULL | VAR_BYPTR;
    }
    return x;
  }

  // Inserts a SYS_USERS row (database db, id, name, alias, locked flag).
  void add_user(int db, int id, const char *name, const char *alias = nullptr, bool locked = false) {
    Table *t = tab("SYS_USERS");
    Record *r = record(t);
    set_field_i4(r, t, "DB_ID", db);
    set_field_i4(r, t, "USER_ID", id);
    set_field_str(r, t, "USER_NAME", name);
    set_field_bool(r, t, "IS_ROLE", 0);
    set_field_bool(r, t, "LOCKED", locked ? 1 : 0);
    set_field_str(r, t, "ALIAS", alias);
    set_field_i4(r, t, "PRIORITY", id * 10);
    insert_table_row(t, r, 0);
  }

  int saved_nodes_ = 1;
  bool saved_caps_ = true;
  bool saved_name_idx_ = false;
  int saved_retry_ = 0;
  TransCtl *saved_ctl_ = nullptr;
  std::vector<TransCtl *> blocks_;
};

}  // namespace cscan_test
