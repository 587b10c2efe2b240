// A new system laid out in a temporary directory with the tablespace
// manager, a buffer pool, an open redo log and a control file, for the
// tablespace, chunk, store and basic-tablespace tests. Files are kept small:
// 1 MiB chunks and a few MiB per file unless a test asks otherwise.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "frame/memctx.h"
#include "frame/params.h"
#include "frame/sysvars.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/media_err.h"
#include "storage/bufio.h"
#include "storage/chunk.h"
#include "storage/ctlfile.h"
#include "storage/datafile.h"
#include "storage/store.h"
#include "storage/tablespace.h"
#include "test_mount_fixture.h"
#include "txn/xlog.h"

class SpaceEnv : public StoreDir {
 protected:
  static constexpr int64_t kMiB = 1024 * 1024;

  void SetUp() override {
    StoreDir::SetUp();
    ints_ = {size_per_chunk,      def_data_space_size, def_temp_space_size, def_undo_space_size,
             def_file_step_size,  max_temp_space_size, max_file_size,       init_data_space_num,
             init_temp_space_num, init_undo_space_num, def_redo_file_size,  catalog_write_through,
             g_data_open_flags,   g_blk_size,          xlog_buff_mem};
    bools_ = {auto_extend_dfile, cata_case_sensitive, datafile_use_aio};
    saved_chunk_ = g_chunk_bytes;
    saved_trace_ = g_trace_print;
    size_per_chunk = chunk_mib_;
    g_chunk_bytes = chunk_mib_ * kMiB;
    def_data_space_size = def_temp_space_size = def_undo_space_size = 2;
    def_file_step_size = 1;
    max_temp_space_size = -1;
    max_file_size = -1;
    init_data_space_num = 4;
    init_temp_space_num = 2;
    init_undo_space_num = 2;
    def_redo_file_size = redo_mib_;
    // A small redo buffer: the cases write little, and a large one costs
    // every case the mapping of its memory (several times over in the
    // sanitizer build).
    xlog_buff_mem = xlog_buff_mib_;
    catalog_write_through = 0;
    g_data_open_flags = 0;
    auto_extend_dfile = false;
    cata_case_sensitive = false;
    datafile_use_aio = false;
    ASSERT_TRUE(set_blk_size(blk_size_));

    saved_slots_ = all_spaces;
    std::memset(slots_, 0, sizeof slots_);
    all_spaces = slots_;
    all_space_num = 0;
    sys_space = undo_sys_space = nullptr;
    sys_space_id = 0;
    undo_sys_id = UNDO_SYS_ID;
    data_space_num = temp_space_num = undo_space_num = 0;
    data_alloc_no = temp_alloc_no = 0;
    store_batch_tab = nullptr;
    store_batch_num = 0;
    init_space_mgr();
    ASSERT_FALSE(load_ctl());
    init_buff_mgr(pool_mib_);
    init_buff_io();
    for (int i = 0; i < 2; i++) wb_thds_.emplace_back([] { wb_thd_daem(curr_thd()); });
    try {
      init_redo_mgr();
      create_redo_log();
    } catch (const ZPEx &e) {
      FAIL() << "redo log: error " << e.number << " " << last_err_msg();
    }
    ASSERT_TRUE(xthd_state & 1);
  }

  void TearDown() override {
    close_all_space();
    stop_wb_thds();
    for (auto &t : wb_thds_) t.join();
    wb_thds_.clear();
    close_redo_log();
    close_redo_mgr();
    close_buff_io();
    close_buff_mgr();
    all_spaces = saved_slots_;
    all_space_num = 0;
    data_space_num = temp_space_num = undo_space_num = 0;
    sys_space = undo_sys_space = nullptr;
    store_batch_tab = nullptr;
    store_batch_num = 0;
    int *ip[] = {&size_per_chunk,      &def_data_space_size, &def_temp_space_size, &def_undo_space_size,
                 &def_file_step_size,  &max_temp_space_size, &max_file_size,       &init_data_space_num,
                 &init_temp_space_num, &init_undo_space_num, &def_redo_file_size,  &catalog_write_through,
                 &g_data_open_flags,   &g_blk_size,          &xlog_buff_mem};
    for (size_t i = 0; i < ints_.size(); i++) *ip[i] = ints_[i];
    auto_extend_dfile = bools_[0];
    cata_case_sensitive = bools_[1];
    datafile_use_aio = bools_[2];
    g_chunk_bytes = saved_chunk_;
    g_trace_print = saved_trace_;
    StoreDir::TearDown();
  }

  // A tablespace over sparse files of the given (size, maximum) in bytes,
  // made directly (no zero-filling), entered in the table and its kind list.
  Tablespace *sparse_space(int id, int kind, const char *name, std::vector<std::pair<int64_t, int64_t>> files) {
    auto *t = static_cast<Tablespace *>(mc_alloc0(&cata_mem.head, sizeof(Tablespace)));
    t->id = static_cast<uint16_t>(id);
    t->kind = static_cast<uint8_t>(kind);
    t->name = mc_strdup(&cata_mem.head, name);
    pthread_mutex_init(&t->mutex, nullptr);
    DataFile **tail = &t->files;
    int n = 0;
    for (auto &[size, max] : files) {
      std::string db = std::string("/DATA/") + name + "_" + std::to_string(++n) + ".DBF";
      std::string os = dir_ + "/ZHOME" + db;
      int fd = ::open(os.c_str(), O_CREAT | O_RDWR, 0660);
      EXPECT_GE(fd, 0);
      EXPECT_EQ(ftruncate(fd, size), 0);
      ::close(fd);
      DataFile *f = open_data_file(db.c_str(), max, kMiB, 0);
      EXPECT_NE(f, nullptr);
      *tail = f;
      tail = &f->next;
      t->file_num++;
    }
    all_spaces[id] = t;
    if (id >= all_space_num) all_space_num = id + 1;
    if (kind == SPACE_DATA) {
      t->idx = static_cast<uint16_t>(data_space_num);
      data_spaces[data_space_num++] = t;
    } else if (kind == SPACE_TEMP) {
      t->idx = static_cast<uint16_t>(temp_space_num);
      temp_spaces[temp_space_num++] = t;
    } else if (kind == SPACE_LSYS) {
      sys_space = t;
      sys_space_id = id;
    }
    return t;
  }

  // A copy of a block as the buffer pool holds it now.
  static std::vector<char> blk(int space, int no) {
    Buffer *b = lock_space_buff(space, no, BUF_S, 0);
    EXPECT_NE(b, nullptr);
    std::vector<char> v(b->data, b->data + g_blk_size);
    unlock_buff(b, 0, false);
    return v;
  }

  std::string os_path(const std::string &db) const { return dir_ + "/ZHOME" + db; }
  static int64_t file_bytes(const std::string &os) {
    struct stat st;
    return ::stat(os.c_str(), &st) == 0 ? st.st_size : -1;
  }

  Tablespace *slots_[SPACE_MAX];
  std::vector<std::thread> wb_thds_;
  int blk_size_ = 8192;  // a derived fixture may choose another block size
  int chunk_mib_ = 1;    // ... another chunk size
  int pool_mib_ = 32;    // ... another buffer pool size
  int redo_mib_ = 32;    // ... another redo file size
  int xlog_buff_mib_ = 4;  // ... and another redo buffer size

 private:
  std::array<int, 15> ints_{};
  std::array<bool, 3> bools_{};
  int64_t saved_chunk_ = 0;
  uint64_t saved_trace_ = 0;
  Tablespace **saved_slots_ = nullptr;
};
