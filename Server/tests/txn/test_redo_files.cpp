// The redo files: sizes, the independent frame parser, piece ends with and
// without archiving, reading old pieces back, reopening and moving the
// positions.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "frame/node_id.h"
#include "frame/thd.h"
#include "test_redo_fixture.h"

using namespace redo_test;

namespace {

const uint64_t kPiece = 32ull << 20;

class RedoFiles : public RedoLog {
 protected:
  // Fills the stream with 60000-byte records up to at least target and
  // returns the records' fill pattern position list (every record is 'a' +
  // its index mod 26 after the header).
  void fill_to(uint64_t target) {
    auto r = make_rec(13, 60000, 0);
    while (xlog_put_pos < target) {
      uint64_t i = xlog_put_pos / 60004;
      std::memset(r.data() + 8, 'a' + static_cast<int>(i % 26), 60000 - 8);
      reg_redo_item(r.data(), 60000);
    }
  }
  off_t file_size(const std::string &p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? st.st_size : -1;
  }
  // Bytes of disk the file holds (a sparse file holds less than its size).
  off_t file_blocks(const std::string &p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? static_cast<off_t>(st.st_blocks) * 512 : -1;
  }
  std::string arch_path(int mode, int n) {
    char name[64];
    std::snprintf(name, sizeof name, "/REDO_M%d_N%03d_%05d.ARH", mode, my_node_id, n);
    return arch_dir_ + name;
  }
};

// The files hold their whole size on disk from the start: the writer must
// never need new blocks, or a disk filling up would fail commits.
TEST_F(RedoFiles, BothFilesHaveTheConfiguredSizeOnDisk) {
  for (int n : {1, 2}) {
    EXPECT_EQ(file_size(redo_path(n)), 33554432);
    EXPECT_GE(file_blocks(redo_path(n)), 33554432) << "REDO" << n << ".LOG is sparse";
  }
  EXPECT_EQ(x_file_size, 33554432);
}

// The frames as a parser written apart from the server finds them.
TEST_F(RedoFiles, AnIndependentParserFindsEveryFrameWithItsSeal) {
  if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is missing";
  std::vector<std::string> want;
  auto note = [&want](uint64_t pos, int type, int len) {
    want.push_back("frame " + std::to_string(pos) + " " + std::to_string(type) + " " + std::to_string(len) + " 1");
  };
  auto a = make_rec(13, 96, 'a');
  note(reg_redo_item(a.data(), 96), 13, 96);
  auto r1 = make_rec(12, 20, '1');
  auto r2 = make_rec(16, 36, '2');
  auto r3 = make_rec(45, 24, '3');
  void *items[] = {r1.data(), r2.data(), r3.data()};
  uint64_t g = reg_xgroup(items, 3);
  note(g, XT_GROUP_BEGIN, 24);
  note(g + 28, 12, 20);
  note(g + 52, 16, 36);
  note(g + 92, 45, 24);
  note(g + 120, XT_GROUP_END, 24);
  uint64_t c = xlog_put_pos;
  xlog_reg_commit(2, 8, 9, false);
  note(c, XT_TRANS_COMMIT, 40);
  // Records across a buffer boundary and one that spans a whole buffer.
  while (xlog_put_pos < XBUFF_SIZE - 300) {
    auto f = make_rec(77, 40, 'f');
    note(reg_redo_item(f.data(), 40), 77, 40);
  }
  auto big = make_rec(18, 40000, 'b');
  note(reg_redo_item(big.data(), 40000), 18, 40000);
  flush_redo_log(0);
  std::string cmd = std::string("python3 ") + ZP_SOURCE_DIR + "/scripts/redo_frames.py " + redo_path(1) + " " +
                    redo_path(2);
  FILE *p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::vector<std::string> got;
  char line[256];
  while (std::fgets(line, sizeof line, p)) {
    std::string s(line);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    got.push_back(s);
  }
  ASSERT_EQ(pclose(p), 0);
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got[0], "size REDO1.LOG 33554432");
  EXPECT_EQ(got[1], "size REDO2.LOG 33554432");
  std::vector<std::string> frames(got.begin() + 2, got.end() - 1);
  EXPECT_EQ(frames, want);
  EXPECT_EQ(got.back(), "end " + std::to_string(xlog_put_pos) + " zero-length");
}

TEST_F(RedoFiles, TheStreamGoesOnInTheOtherFileAtAPieceEnd) {
  fill_to(kPiece + 1000);
  flush_redo_log(0);
  EXPECT_EQ(g_ctl_var.LAST_XFN, 1);
  uint64_t first_in_2 = (kPiece / 60004 + 1) * 60004;  // first frame starting in piece 1
  // The frame crossing the end is split: its tail at offset 0 of REDO2.LOG.
  uint64_t crossing = first_in_2 - 60004;
  auto whole = stream_bytes(crossing, 60004);
  auto from_files = file_bytes(crossing, 60004);
  EXPECT_EQ(whole, from_files);
  int fd = ::open(redo_path(2).c_str(), O_RDONLY);
  std::vector<char> head(static_cast<size_t>(first_in_2 - kPiece));
  ASSERT_EQ(pread(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  ::close(fd);
  EXPECT_EQ(std::memcmp(head.data(), whole.data() + (kPiece - crossing), head.size()), 0);
  EXPECT_EQ(archiving_fn, -1) << "no archiving";
  EXPECT_EQ(file_size(arch_path(1, 0)), -1);
}

class RedoCopyArchive : public RedoFiles {
 protected:
  void SetUp() override {
    arch_mode_ = 1;
    RedoFiles::SetUp();
  }
};

TEST_F(RedoCopyArchive, ACompletedPieceIsCopiedAndOldPiecesAreReadFromIt) {
  fill_to(2 * kPiece + 1000);
  flush_redo_log(0);
  EXPECT_TRUE(eventually([] { return archiving_fn == -1; }));
  EXPECT_EQ(g_ctl_var.LAST_XFN, 2);
  EXPECT_EQ(file_size(arch_path(1, 0)), 33554432);
  EXPECT_EQ(file_size(arch_path(1, 1)), 33554432);
  // Piece 0 has been overwritten in REDO1.LOG by piece 2; the pool is far
  // smaller than a piece, so it is read back from its archive.
  auto old = stream_bytes(5 * 60004, 60004);
  uint16_t l;
  std::memcpy(&l, old.data(), 2);
  EXPECT_EQ(l, 60000);
  EXPECT_EQ(old[2 + 100], 'a' + 5);
  EXPECT_TRUE(sealed_at(old.data(), 5 * 60004));
}

class RedoMoveArchive : public RedoFiles {
 protected:
  void SetUp() override {
    arch_mode_ = 2;
    RedoFiles::SetUp();
  }
};

TEST_F(RedoMoveArchive, ACompletedPieceIsMovedAndAFreshFileTakesItsPlace) {
  fill_to(kPiece + 1000);
  flush_redo_log(0);
  EXPECT_TRUE(eventually([] { return archiving_fn == -1; }));
  EXPECT_EQ(file_size(arch_path(2, 0)), 33554432);
  EXPECT_EQ(file_size(redo_path(1)), 33554432);
  EXPECT_GE(file_blocks(redo_path(1)), 33554432) << "the new file is sparse";
  int fd = ::open(redo_path(1).c_str(), O_RDONLY);
  std::vector<char> head(4096);
  ASSERT_EQ(pread(fd, head.data(), head.size(), 0), 4096);
  ::close(fd);
  EXPECT_EQ(head, std::vector<char>(4096, 0)) << "a new, empty file";
  // The previous piece is still readable, now from its archive.
  auto old = stream_bytes(60004, 60004);
  EXPECT_EQ(old[2 + 100], 'a' + 1);
  EXPECT_TRUE(sealed_at(old.data(), 60004));
}

TEST_F(RedoFiles, APieceOverwrittenWithoutArchivesReadsAsZeros) {
  fill_to(2 * kPiece + 1000);
  flush_redo_log(0);
  auto old = stream_bytes(5 * 60004, 64);
  EXPECT_EQ(old, std::vector<char>(64, 0));
}

TEST_F(RedoFiles, ReopeningAtTheCheckpointContinuesTheStream) {
  auto a = make_rec(13, 1000, 'a');
  reg_redo_item(a.data(), 1000);
  uint64_t end = xlog_put_pos;
  close_log();
  EXPECT_EQ(g_ctl_var.state, CTL_STATE_CLOSED);
  close_redo_mgr();
  init_redo_mgr();
  x_file_size = 0;
  open_redo_log(static_cast<uint64_t>(g_ctl_var.CHKPT_XPOS));
  open_ = true;
  EXPECT_EQ(xlog_put_pos, end);
  EXPECT_EQ(x_file_size, 33554432);
  // The bytes before the position come back from the file.
  uint64_t pos = end;
  std::vector<char> back(1004);
  read_xbytes(-1, 1004, pos, back.data());
  EXPECT_EQ(pos, 0u);
  EXPECT_EQ(back[2 + 500], 'a');
  auto b = make_rec(13, 50, 'b');
  EXPECT_EQ(reg_redo_item(b.data(), 50), end);
  flush_redo_log(0);
  EXPECT_EQ(file_bytes(end + 2 + 20, 1)[0], 'b');
  EXPECT_EQ(file_bytes(2 + 20, 1)[0], 'a');
}

TEST_F(RedoFiles, OpeningChecksBothFiles) {
  close_log();
  close_redo_mgr();
  init_redo_mgr();
  x_file_size = 0;
  ASSERT_EQ(truncate(redo_path(2).c_str(), 16 << 20), 0);
  try {
    open_redo_log(0);
    ADD_FAILURE();
  } catch (const ZPEx &e) {
    EXPECT_EQ(e.level, 7);
    EXPECT_EQ(e.number, 852);
  }
  x_file_size = 0;
  ASSERT_EQ(unlink(redo_path(2).c_str()), 0);
  try {
    open_redo_log(0);
    ADD_FAILURE();
  } catch (const ZPEx &e) {
    EXPECT_EQ(e.level, 7);
    EXPECT_EQ(e.number, 851);
  }
  EXPECT_EQ(xthd_state, 0);
}

TEST_F(RedoFiles, MovingThePositionsOverwritesTheStreamFromThere) {
  auto a = make_rec(13, 40000, 'a');
  reg_redo_item(a.data(), 40000);
  uint64_t cut = xlog_put_pos;
  reg_redo_item(a.data(), 40000);
  flush_redo_log(0);
  set_curr_xpos(cut);
  EXPECT_EQ(xlog_put_pos, cut);
  EXPECT_EQ(xlog_wrt_pos, cut);
  auto b = make_rec(13, 100, 'b');
  EXPECT_EQ(reg_redo_item(b.data(), 100), cut);
  flush_redo_log(0);
  auto f = file_bytes(cut, 104);
  EXPECT_EQ(f[2 + 50], 'b');
  EXPECT_EQ(stream_bytes(cut, 104), f);
  EXPECT_EQ(file_bytes(2 + 50, 1)[0], 'a');
}

TEST_F(RedoFiles, ResizingChangesBothFilesAndTheMapping) {
  set_redo_size(32);  // the same size: nothing happens
  auto a = make_rec(13, 1000, 'a');
  reg_redo_item(a.data(), 1000);
  // The resizing alone (set_redo_size adds the checkpoints around it, which
  // need a control file: see the checkpoint tests).
  EXPECT_TRUE(resize_redo_files(33));
  for (int n : {1, 2}) {
    EXPECT_EQ(file_size(redo_path(n)), 33 << 20);
    EXPECT_GE(file_blocks(redo_path(n)), 33 << 20) << "REDO" << n << ".LOG grew sparse";
  }
  EXPECT_EQ(x_file_size, 33 << 20);
  fill_to((33ull << 20) + 100);
  flush_redo_log(0);
  EXPECT_EQ(g_ctl_var.LAST_XFN, 1);
  uint64_t last = xlog_put_pos - 60004;
  EXPECT_EQ(file_bytes(last, 60004), stream_bytes(last, 60004));
}

// Small passes carry zeros into the never-written blocks ahead of them, so
// that the next commits do not each make the file system convert a fresh
// block during their sync; the zeros never land on bytes that were written.
TEST_F(RedoFiles, ZerosAheadGoOnlyWhereNothingWasEverWritten) {
  auto hole_at = [this](int n, off_t from) {
    int fd = ::open(redo_path(n).c_str(), O_RDONLY);
    off_t h = lseek(fd, from, SEEK_HOLE);
    ::close(fd);
    return h;
  };
  if (hole_at(2, 0) != 0) GTEST_SKIP() << "the file system does not report unwritten blocks as holes";
  auto a = make_rec(13, 100, 'a');
  reg_redo_item(a.data(), 100);
  flush_redo_log(0);
  uint64_t end = xlog_put_pos;
  EXPECT_GE(hole_at(1, 0), static_cast<off_t>(end + 128 * 1024)) << "no zeros were written ahead";
  EXPECT_EQ(file_bytes(end, 4096), std::vector<char>(4096, 0));
  EXPECT_EQ(hole_at(2, 0), 0) << "the other file is left alone";
  // Written bytes past the put position (an old stream behind a reopening
  // and a move back) keep what they hold: one large pass writes them, the
  // small pass after the move stays below them.
  auto big = make_rec(13, 60000, 'b');
  for (int i = 0; i < 8; i++) reg_redo_item(big.data(), 60000);
  flush_redo_log(0);
  uint64_t old_end = xlog_put_pos;
  auto before = file_bytes(end + 104, static_cast<size_t>(old_end - end - 104));
  close_log();
  close_redo_mgr();
  init_redo_mgr();
  x_file_size = 0;
  open_redo_log(static_cast<uint64_t>(g_ctl_var.CHKPT_XPOS));
  open_ = true;
  set_curr_xpos(end);
  reg_redo_item(a.data(), 100);
  flush_redo_log(0);
  EXPECT_EQ(file_bytes(end + 2 + 50, 1)[0], 'a');
  auto rest = file_bytes(end + 104, static_cast<size_t>(old_end - end - 104));
  EXPECT_TRUE(rest == before) << "written bytes were zeroed";
  // The zeros ahead start again at the end of what was written.
  set_curr_xpos(old_end);
  reg_redo_item(a.data(), 100);
  flush_redo_log(0);
  EXPECT_GE(hole_at(1, 0), static_cast<off_t>(old_end + 104 + 128 * 1024));
}

TEST_F(RedoFiles, CreatingOverExistingFilesStopsTheServer) {
  close_log();  // the files stay; the writer is gone before the fork
  ASSERT_TRUE(eventually([] { return thd_list_count() == 0; })) << "the writer thread has left";
  EXPECT_EXIT(create_redo_log(), ::testing::ExitedWithCode(3), "");
}

}  // namespace
