// A redo log of its own for each test: REDO and ARCH directories in a fresh
// temporary directory, mounted for the test, a small buffer pool and the
// real writer thread.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "frame/error.h"
#include "zp_test_util.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "storage/ctlfile.h"
#include "storage/mount.h"
#include "txn/xlog.h"
#include "txn/xlog_int.h"

namespace redo_test {

inline std::vector<char> make_rec(int type, int len, char fill) {
  std::vector<char> r(static_cast<size_t>(len), fill);
  uint16_t t = static_cast<uint16_t>(type);
  std::memcpy(r.data(), &t, 2);
  std::memset(r.data() + 2, 0, 6);
  return r;
}

inline uint32_t rec_stamp(const char *rec) {
  uint32_t s;
  std::memcpy(&s, rec + 4, 4);
  return s;
}

// True when the frame at frame (its leading length first) carries the seal
// of a frame placed at pos: the CRC-32C of its length and record bytes xor
// the position stamp.
inline bool sealed_at(const char *frame, uint64_t pos) {
  uint16_t len;
  std::memcpy(&len, frame, 2);
  return rec_stamp(frame + 2) == xframe_check(pos, frame + 2, len);
}


class RedoLog : public ::testing::Test {
 protected:
  std::string dir_, redo_dir_, arch_dir_;
  DirEntry mounts_[2];
  DirEntry *saved_mount_ = nullptr;
  CtlVars saved_ctl_;
  int saved_[6];
  bool saved_through_ = false;
  bool open_ = false;
  // Settings a derived fixture may change before SetUp creates the log.
  int redo_mib_ = 32;
  int buff_mib_ = 1;
  int arch_mode_ = 0;

  void SetUp() override {
    init_mem_mgr();
    char tmpl[] = "/tmp/zp_redo_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    redo_dir_ = dir_ + "/REDO";
    arch_dir_ = dir_ + "/ARCH";
    ASSERT_EQ(mkdir(redo_dir_.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(arch_dir_.c_str(), 0700), 0);
    std::memset(mounts_, 0, sizeof mounts_);
    mounts_[0].db_path = const_cast<char *>("/REDO");
    mounts_[0].os_path = const_cast<char *>(redo_dir_.c_str());
    mounts_[0].next = &mounts_[1];
    mounts_[1].db_path = const_cast<char *>("/ARCH");
    mounts_[1].os_path = const_cast<char *>(arch_dir_.c_str());
    saved_mount_ = fir_mount;
    fir_mount = mounts_;
    saved_ctl_ = g_ctl_var;
    std::memset(&g_ctl_var, 0, sizeof g_ctl_var);
    saved_[0] = def_redo_file_size;
    saved_[1] = xlog_buff_mem;
    saved_[2] = data_persistence;
    saved_[3] = cache_undo_wrt;
    saved_[4] = log_archive_mode;
    saved_through_ = redo_write_through;
    def_redo_file_size = redo_mib_;
    xlog_buff_mem = buff_mib_;
    data_persistence = 0;
    cache_undo_wrt = 1;
    log_archive_mode = arch_mode_;
    redo_write_through = false;
    x_file_size = 0;
    thd_xcache()->len = 0;
    thd_xcache()->undo_writing = 0;
    try {
      init_redo_mgr();
      create_redo_log();
    } catch (const ZPEx &e) {
      FAIL() << "redo log not created: error " << e.number << " " << curr_thd()->err_msg;
    }
    open_ = true;
  }

  void TearDown() override {
    close_log();
    close_redo_mgr();
    x_file_size = 0;
    thd_xcache()->len = 0;
    thd_xcache()->undo_writing = 0;
    fir_mount = saved_mount_;
    g_ctl_var = saved_ctl_;
    def_redo_file_size = saved_[0];
    xlog_buff_mem = saved_[1];
    data_persistence = saved_[2];
    cache_undo_wrt = saved_[3];
    log_archive_mode = saved_[4];
    redo_write_through = saved_through_;
    std::string cmd = "rm -rf " + dir_;
    (void)!std::system(cmd.c_str());
  }

  void close_log() {
    if (open_) close_redo_log();
    open_ = false;
  }

  std::string redo_path(int n) const { return redo_dir_ + "/REDO" + std::to_string(n) + ".LOG"; }

  // Bytes of the stream as the files hold them.
  std::vector<char> file_bytes(uint64_t pos, size_t len) const {
    std::vector<char> out(len);
    size_t done = 0;
    while (done < len) {
      uint64_t p = pos + done;
      uint64_t piece = p / static_cast<uint64_t>(x_file_size);
      uint64_t off = p % static_cast<uint64_t>(x_file_size);
      size_t take = len - done;
      if (take > x_file_size - off) take = static_cast<size_t>(x_file_size - off);
      int fd = ::open(redo_path(static_cast<int>(piece % 2) + 1).c_str(), O_RDONLY);
      EXPECT_GE(fd, 0);
      EXPECT_EQ(pread(fd, out.data() + done, take, static_cast<off_t>(off)), static_cast<ssize_t>(take));
      ::close(fd);
      done += take;
    }
    return out;
  }

  // Bytes of the stream as the redo buffers give them back.
  std::vector<char> stream_bytes(uint64_t pos, int len) {
    std::vector<char> out(static_cast<size_t>(len));
    read_xbytes(1, len, pos, out.data());
    return out;
  }

  // Registers filler records until the put position is exactly at target.
  void pad_to(uint64_t target) {
    while (xlog_put_pos < target) {
      uint64_t gap = target - xlog_put_pos;
      int len = gap > 60000 + 4 ? 60000 : static_cast<int>(gap - 4);
      if (gap - 4 > 60000 && gap - 4 - 60000 < 12) len = 50000;  // leave room for a last record
      ASSERT_GE(len, 8);
      auto r = make_rec(5, len, 'p');
      reg_redo_item(r.data(), len);
    }
    ASSERT_EQ(xlog_put_pos, target);
  }
};

}  // namespace redo_test
