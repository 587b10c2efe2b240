// Stores on real files for the temporary-store, store-drop and spill-file
// tests: the local system space (258), one data space (259), two temporary
// spaces (10 and 11, 16 MiB sparse files), 1 MiB chunks, the store records
// of a new system, both temporary managers and the temporary-file pool.
#pragma once

#include <gtest/gtest.h>

#include "frame/process.h"
#include "frame/sysvars.h"
#include "storage/lbuff.h"
#include "storage/store_drop.h"
#include "storage/tmp_gstore.h"
#include "storage/tmp_store.h"
#include "test_tablespace_fixture.h"

class TmpStoreEnv : public SpaceEnv {
 protected:
  void SetUp() override {
    SpaceEnv::SetUp();
    if (HasFatalFailure()) return;
    temp_space_num = 0;
    TFile lsys{"/CATA/LSYS1.SYS", -1, 8 * kMiB, 8 * kMiB};
    set_space_id_gen(LSYS_SPACE_ID);
    create_tablespace("LSYS1", &lsys, 1, SPACE_LSYS);
    TFile data{"/DATA/DATA1.DBF", -1, 16 * kMiB, kMiB};
    data_ = create_tablespace("DATA1", &data, 1, SPACE_DATA);
    t1_ = sparse_space(10, SPACE_TEMP, "T1", {{16 * kMiB, -1}});
    t2_ = sparse_space(11, SPACE_TEMP, "T2", {{16 * kMiB, -1}});
    init_data_tablespace(t1_);
    init_data_tablespace(t2_);
    init_stores();
    init_tmp_store_mgr();
    init_tmp_gstore_mgr();
    init_lbuff_mgr(16);
    saved_delay_ = store_drop_delay;
    saved_tick_ = my_sys_tick;
    set_store_drop_chk_no(1);
    std::memset(delay_drop_slots, 0, sizeof delay_drop_slots);
  }
  void TearDown() override {
    store_drop_delay = saved_delay_;
    my_sys_tick = saved_tick_;
    SpaceEnv::TearDown();
    close_lbuff_mgr();
  }

  Tablespace *data_ = nullptr;
  Tablespace *t1_ = nullptr;
  Tablespace *t2_ = nullptr;

 private:
  int saved_delay_ = 16;
  int64_t saved_tick_ = 0;
};
