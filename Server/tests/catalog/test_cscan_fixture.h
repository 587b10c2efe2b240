// The catalog cursor tests' setting: a new system in a temporary directory
// (global and local system spaces, undo spaces, a data space, buffer pool,
// redo log, lock and transaction managers, the gstore manager) with the
// types, operators, character sets and catalog cache loaded and the system
// tables opened; transactions of the calling thread, and a reload of the
// stored state as a restart finds it. The system is built once per process;
// each case starts from a copy of its files, opened as a restart opens them.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "../storage/test_tablespace_fixture.h"
#include "catalog/cata_cache.h"
#include "catalog/cata_dbcache.h"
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
#include "storage/lob_ops.h"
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

// The level, number and thread error code of the error f raised (zeros
// when it raised none).
struct Raised {
  int level = 0, number = 0, code = 0;
};
inline Raised error_of(const std::function<void()> &f) {
  Raised r;
  try {
    f();
  } catch (const ZPEx &e) {
    r.level = e.level;
    r.number = e.number;
    r.code = curr_thd()->err_code;
  }
  return r;
}


// The files of a fresh system as the first case of the process built them
// (see CataEnv::SetUp): each file under ZHOME but the redo files, by its
// path below the case directory, its size and its blocks that hold other
// than zeros; and the control record as the build left it in memory.
struct FreshImage {
  struct File {
    std::string rel;
    int64_t size = 0;
    std::vector<std::pair<int64_t, std::string>> pieces;
  };
  bool ready = false;
  int blk_size = 0;
  int64_t chunk_bytes = 0;
  std::vector<File> files;
  CtlVars ctl{};
};
inline FreshImage &fresh_image() {
  static FreshImage img;
  return img;
}

// The image's files as the last case of the process left them, kept in a
// directory of their own for the next case (CataEnv::before_removal), which
// lays the image over them in place: that costs a copy into pages the page
// cache holds already, where new files cost the kernel a new page for each
// block and their removal the freeing of it, most of a case's processor
// time. Only the process that made the directory uses and removes it (a
// death test's child keeps to new files).
struct SpareFiles {
  std::string dir;  // empty until a case first keeps its files
  pid_t owner = 0;
  ~SpareFiles() {
    if (dir.empty() || owner != getpid()) return;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // The place of the image file rel in the directory.
  std::string path(const std::string &rel) const {
    std::string flat = rel;
    for (char &c : flat)
      if (c == '/') c = '_';
    return dir + "/" + flat;
  }
};
inline SpareFiles &spare_files() {
  static SpareFiles s;
  return s;
}
inline bool spare_files_usable() {
  return GTEST_FLAG_GET(internal_run_death_test).empty() && (spare_files().owner == 0 || spare_files().owner == getpid());
}

class CataEnv : public SpaceEnv {
 protected:
  // Building a fresh system costs most of a case (the store and gstore
  // records formatted through the redo log, the system tables' stores
  // created), so the first case of the process builds one in a scratch
  // directory, keeps its files once written out, and tears it down; every
  // case, the first one included, then starts from a copy of those files
  // opened the way a restart opens them. All cases thus start from the same
  // stored state whatever their order.
  void SetUp() override {
    FreshImage &img = fresh_image();
    if (!img.ready || img.blk_size != blk_size_ || img.chunk_bytes != chunk_mib_ * kMiB) {
      build_image();
      if (HasFatalFailure()) return;
    }
    SpaceEnv::SetUp();
    if (HasFatalFailure()) return;
    enter_globals();
    try {
      ASSERT_NO_FATAL_FAILURE(write_image());
      testing::internal::CaptureStdout();
      load_ctl();
      g_ctl_var = img.ctl;
      open_all_tablespace();
      // The restart opens the global system space with its own growth step;
      // the built one grows by 1 MiB.
      for (DataFile *f = get_space(1)->files; f != nullptr; f = f->next) f->step = kMiB;
      undo_log_ok = false;
      init_undo_spaces();
      init_undo_delay();
      load_stores();
      statistics_store_num();
      init_tmp_store_mgr();
      init_ov_mgr();
      gstore_cache_reset();
      init_gstore_mgr();
      sys_load_all_gstores();
      testing::internal::GetCapturedStdout();
    } catch (const ZPEx &e) {
      testing::internal::GetCapturedStdout();
      FAIL() << "spaces: error " << e.number << " " << last_err_msg();
    }
    start_managers();
  }

  // The settings of every case, restored by TearDown.
  void enter_globals() {
    saved_nodes_ = clu_node_num;
    clu_node_num = 1;
    saved_caps_ = g_cata_caps;
    saved_name_idx_ = enable_sys_name_idx;
    saved_retry_ = cscan_retry_us;
    g_cata_caps = true;
    auto_extend_dfile = true;
    Thd *t = curr_thd();
    saved_conn_ = t->conn;
    saved_db_ = t->db_id;
    saved_user_ = t->user_id;
    saved_schema_ = t->schema_id;
    saved_work_cset_ = t->work_cset;
    saved_sess_cset_ = t->sess_cset;
    XCache *c = thd_xcache();
    c->len = 0;
    c->buff_num = 0;
    c->undo_writing = 0;
  }

  // A new system made from nothing: its spaces, store and gstore records,
  // and (start_managers) its system tables. Its files are then written out
  // whole and kept as the image every case starts from.
  void build_image() {
    SpaceEnv::SetUp();
    if (HasFatalFailure()) return;
    enter_globals();
    build_fresh();
    if (HasFatalFailure()) return;
    FreshImage &img = fresh_image();
    img.ctl = g_ctl_var;
    start_managers();
    if (HasFatalFailure()) return;
    flush_xcache();
    flush_redo_log(0);
    flush_store_ctls(false);
    for (int i = 0; i < SPACE_MAX; i++)
      if (all_spaces[i]) {
        ASSERT_TRUE(flush_space_buffs(i)) << i;
      }
    ASSERT_NO_FATAL_FAILURE(read_image());
    img.ready = true;
    img.blk_size = blk_size_;
    img.chunk_bytes = chunk_mib_ * kMiB;
    CataEnv::TearDown();  // this class's own: no derived setting was made
    blocks_.clear();
    saved_ctl_ = nullptr;
  }

  // The spaces of a new system and its store and gstore records.
  void build_fresh() {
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
  }

  // Keeps the files under ZHOME (the redo files aside, which every case
  // creates anew) as the image.
  void read_image() {
    FreshImage &img = fresh_image();
    img.files.clear();
    std::string home = dir_ + "/ZHOME";
    for (const auto &e : std::filesystem::recursive_directory_iterator(home)) {
      if (!e.is_regular_file()) continue;
      std::string rel = e.path().string().substr(dir_.size());
      if (rel.rfind("/ZHOME/REDO/", 0) == 0) continue;
      FreshImage::File f;
      f.rel = rel;
      int fd = ::open(e.path().c_str(), O_RDONLY);
      ASSERT_GE(fd, 0) << rel;
      f.size = file_bytes(e.path().string());
      std::string piece(static_cast<size_t>(g_blk_size), '\0');
      const std::string zeros(piece.size(), '\0');
      for (int64_t off = 0; off < f.size; off += g_blk_size) {
        ssize_t n = ::pread(fd, piece.data(), piece.size(), off);
        ASSERT_GT(n, 0) << rel;
        if (std::memcmp(piece.data(), zeros.data(), static_cast<size_t>(n)) != 0)
          f.pieces.emplace_back(off, piece.substr(0, static_cast<size_t>(n)));
      }
      ::close(fd);
      img.files.push_back(std::move(f));
    }
  }

  // Lays the image's files out in this case's directory (holes where it
  // holds zeros), over the control files the setting made. A file the last
  // case kept (spare_files) is laid over in place: cut to the image's size,
  // holes punched where the image holds zeros, its blocks written; the
  // file then reads as a new one would.
  void write_image() {
    close_ctl_files();
    for (const FreshImage::File &f : fresh_image().files) {
      std::string os = dir_ + f.rel;
      std::filesystem::create_directories(std::filesystem::path(os).parent_path());
      int fd = take_spare(f, os);
      if (fd < 0) fd = ::open(os.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0660);
      ASSERT_GE(fd, 0) << os;
      const bool written = write_pieces(fd, f);
      const bool sized = ::ftruncate(fd, f.size) == 0;
      ::close(fd);
      ASSERT_TRUE(written) << os;
      ASSERT_TRUE(sized) << os;
    }
  }

  // The kept file of f moved to os and opened for writing, cut to f's size
  // and holed where f holds zeros; -1 when there is none to use (then the
  // caller makes a new file).
  static int take_spare(const FreshImage::File &f, const std::string &os) {
    if (!spare_files_usable() || spare_files().dir.empty()) return -1;
    const std::string kept = spare_files().path(f.rel);
    struct stat st;
    if (::lstat(kept.c_str(), &st) != 0) return -1;
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || ::rename(kept.c_str(), os.c_str()) != 0) {
      std::error_code ec;
      std::filesystem::remove_all(kept, ec);
      return -1;
    }
    int fd = ::open(os.c_str(), O_WRONLY);
    if (fd < 0) return -1;
    bool ok = ::fchmod(fd, 0660) == 0 && ::ftruncate(fd, f.size) == 0;
    int64_t at = 0;
    auto punch = [&](int64_t to) {
      if (ok && to > at) ok = ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, at, to - at) == 0;
    };
    for (const auto &[off, bytes] : f.pieces) {
      punch(off);
      at = off + static_cast<int64_t>(bytes.size());
    }
    punch(f.size);
    // Without holes the file is emptied: the pieces then make it whole.
    if (!ok && ::ftruncate(fd, 0) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  // Writes f's blocks, those that follow each other in one call.
  static bool write_pieces(int fd, const FreshImage::File &f) {
    const auto &p = f.pieces;
    std::vector<iovec> iov;
    for (size_t i = 0; i < p.size();) {
      const int64_t off = p[i].first;
      int64_t end = off;
      iov.clear();
      for (; i < p.size() && p[i].first == end && iov.size() < IOV_MAX; i++) {
        iov.push_back({const_cast<char *>(p[i].second.data()), p[i].second.size()});
        end += static_cast<int64_t>(p[i].second.size());
      }
      if (::pwritev(fd, iov.data(), static_cast<int>(iov.size()), off) != end - off) return false;
    }
    return true;
  }

  // Keeps the image's files of this case for the next one (see
  // spare_files), once every file of the case is closed.
  void before_removal() override {
    if (!fresh_image().ready || !spare_files_usable()) return;
    SpareFiles &s = spare_files();
    if (s.dir.empty()) {
      char tmpl[] = "/tmp/zp_spare_XXXXXX";
      if (mkdtemp(tmpl) == nullptr) return;
      s.dir = tmpl;
      s.owner = getpid();
    }
    for (const FreshImage::File &f : fresh_image().files) {
      const std::string os = dir_ + f.rel;
      struct stat st;
      if (::lstat(os.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1)
        (void)::rename(os.c_str(), s.path(f.rel).c_str());
    }
  }

  // The lock and transaction managers, the types, operators, character
  // sets and catalog cache, and the system tables opened.
  void start_managers() {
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
    lob_store_install();       // CLOB columns read their stored values
    try {
      open_tables();
    } catch (const ZPEx &e) {
      FAIL() << "system tables: error " << e.number << " " << last_err_msg();
    }
  }

  void TearDown() override {
    uncache_schemas();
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
    // The next case (of another suite too) must not read this case's
    // system tables, whose stores go with its home.
    close_system_tables();
    gstore_cache_reset();
    // The thread's session: a case that names another database, user,
    // schema or character set, or binds a connection of its own, does not
    // hand it on.
    Thd *t = curr_thd();
    t->conn = saved_conn_;
    t->db_id = saved_db_;
    t->user_id = saved_user_;
    t->schema_id = saved_schema_;
    t->work_cset = saved_work_cset_;
    t->sess_cset = saved_sess_cset_;
    SpaceEnv::TearDown();
  }

  // Takes the schemas of the case's SYS_SCHEMAS rows out of the catalog
  // cache, which outlives the case: the next case's schema of the same id
  // or name is read from its own rows.
  static void uncache_schemas() {
    if (!system_tables_open()) return;
    try {
      cache_rmv_db_schemas(1);
    } catch (const ZPEx &e) {
      ADD_FAILURE() << "schema cache: error " << e.number << " " << last_err_msg();
    }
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
  SessionState *saved_conn_ = nullptr;
  int32_t saved_db_ = 0, saved_user_ = 0, saved_schema_ = 0;
  const CharSet *saved_work_cset_ = nullptr, *saved_sess_cset_ = nullptr;
  TransCtl *saved_ctl_ = nullptr;
  std::vector<TransCtl *> blocks_;
};

}  // namespace cscan_test
