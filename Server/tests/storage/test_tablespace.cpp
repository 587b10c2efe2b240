// Tablespaces: the size rule, block I/O, creation checks, growth of data and
// temporary spaces, file changes and the table of open tablespaces.
#include <gtest/gtest.h>

#include <dirent.h>

#include <set>

#include "frame/error.h"
#include "storage/space_intent.h"
#include "test_tablespace_fixture.h"

namespace {

DataFile mkfile(int64_t size, int64_t max, DataFile *next = nullptr) {
  DataFile f{};
  f.size = size;
  f.max_size = max;
  f.next = next;
  return f;
}


// Files count up to and including the first one that can still grow.
TEST(TablespaceSize, CountsFilesUpToTheFirstGrowableOne) {
  const int64_t m = 1024 * 1024;
  int64_t saved = g_chunk_bytes;
  g_chunk_bytes = 8 * m;
  ASSERT_TRUE(set_blk_size(8192));
  struct Case {
    int64_t max2;
    int32_t chunks;
  } cases[] = {
      {64 * m, (64 + 64 + 32) / 8},  // first two full: all three count
      {-1, (64 + 64) / 8},           // second can grow: the third does not count
      {128 * m, (64 + 64) / 8},      // second below its maximum
  };
  for (const Case &c : cases) {
    DataFile f3 = mkfile(32 * m, -1);
    DataFile f2 = mkfile(64 * m, c.max2, &f3);
    DataFile f1 = mkfile(64 * m, 64 * m, &f2);
    Tablespace t{};
    t.files = &f1;
    EXPECT_EQ(space_chunk_count(&t), c.chunks) << c.max2;
    EXPECT_EQ(f1.blk_num, 64 * 128);
  }
  g_chunk_bytes = saved;
}

TEST(TablespaceLock, NameLockIdFoldsCaseAndHashes) {
  // h = h*37 ^ c over the upper-cased name, signed remainder mod 1048583.
  auto ref = [](const char *s) {
    int32_t h = 0;
    for (; *s; s++) h = static_cast<int32_t>(static_cast<uint32_t>(h) * 37u) ^ (std::toupper(*s) & 0xFF);
    return static_cast<uint32_t>(h % 1048583);
  };
  EXPECT_EQ(space_name_lock_id("data1"), space_name_lock_id("DATA1"));
  EXPECT_EQ(space_name_lock_id("A"), 65u);
  EXPECT_EQ(space_name_lock_id("AB"), (65u * 37u) ^ 66u);
  const char *longname = "A_VERY_LONG_TABLESPACE_NAME_THAT_OVERFLOWS";
  EXPECT_EQ(space_name_lock_id(longname), ref(longname));
  EXPECT_LT(space_name_lock_id(longname), 1048583u + 0x80000000u);
}

class TablespaceTest : public SpaceEnv {
 protected:
  void TearDown() override {
    io_fault_hook = nullptr;
    SpaceEnv::TearDown();
  }
  // The intent files left in /CATA.
  int intent_files() const {
    int n = 0;
    if (DIR *d = opendir(os_path("/CATA").c_str())) {
      while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name.rfind("SPACE_", 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".INT") == 0) n++;
      }
      closedir(d);
    }
    return n;
  }
};

// Control-file writes numbered from 1; those in ctl_fails fail with EIO.
int ctl_writes = 0;
std::set<int> ctl_fails;
int fail_ctl_writes(int kind) {
  if (kind != IO_CTL_WRITE) return 0;
  return ctl_fails.count(++ctl_writes) ? EIO : 0;
}

TEST_F(TablespaceTest, BlockIoStopsAtTheEndAndOnMarkedSpaces) {
  Tablespace *t = sparse_space(300, SPACE_UNDO, "U", {{kMiB, kMiB}, {kMiB, -1}});
  std::vector<char> img(8192, 'x'), back(8192);
  uint64_t errs = space_error_count();
  // Block 130 lies in the second file at offset 2 blocks.
  ASSERT_TRUE(write_blk(300, 130, img.data(), 8192));
  int fd = -1;
  EXPECT_EQ(get_blk_fpos(300, 130, &fd), 2 * 8192);
  EXPECT_EQ(fd, t->files->next->fd);
  ASSERT_TRUE(read_blk(300, 130, back.data(), 8192));
  EXPECT_EQ(back, img);
  // Beyond the files: false, no error reported.
  EXPECT_FALSE(read_blk(300, 256, back.data(), 8192));
  EXPECT_FALSE(write_blk(300, 256, img.data(), 8192));
  EXPECT_EQ(get_blk_fpos(300, 256, &fd), 0);
  EXPECT_EQ(fd, -1);
  // A marked space does no I/O and reports nothing further.
  t->media_err = 1;
  EXPECT_FALSE(read_blk(300, 1, back.data(), 8192));
  EXPECT_FALSE(write_blk(300, 1, img.data(), 8192));
  EXPECT_EQ(space_error_count(), errs);
  t->media_err = 0;
  EXPECT_FALSE(read_blk(301, 1, back.data(), 8192));  // no such space
}

TEST_F(TablespaceTest, CreationChecksAndIds) {
  std::string a = "/DATA/A1.DBF", b = "/DATA/A2.DBF";
  // A growable file followed by another.
  TFile two[2] = {{a.c_str(), -1, 2 * kMiB, kMiB}, {b.c_str(), -1, 2 * kMiB, kMiB}};
  EXPECT_EQ(raised([&] { create_tablespace("S1", two, 2, SPACE_DATA); }), ERR_LAST_FILE);
  // A maximum below the initial size.
  TFile small{a.c_str(), kMiB, 2 * kMiB, kMiB};
  EXPECT_EQ(raised([&] { create_tablespace("S1", &small, 1, SPACE_DATA); }), 919);
  EXPECT_FALSE(exists(os_path(a)));

  TFile one{a.c_str(), -1, 2 * kMiB, kMiB};
  Tablespace *t = create_tablespace("S1", &one, 1, SPACE_DATA);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->id, 0);
  EXPECT_EQ(file_bytes(os_path(a)), 2 * kMiB);
  EXPECT_EQ(find_tablespace("s1"), t);
  EXPECT_EQ(data_spaces[0], t);
  EXPECT_EQ(t->chunk_num, 2);
  EXPECT_EQ(t->free_chunk_num, 1);
  // The control file lists it.
  EXPECT_EQ(get_tablespace_id(a.c_str()), 0);
  EXPECT_EQ(get_tablespace_id("/DATA/NONE.DBF"), -1);
  // Same name, any case.
  TFile other{b.c_str(), -1, 2 * kMiB, kMiB};
  EXPECT_EQ(raised([&] { create_tablespace("s1", &other, 1, SPACE_DATA); }), ERR_SPACE_EXIST);
  // The undo system space takes its fixed id; others the next free one.
  Tablespace *u = create_tablespace("UNDO_SYS", &other, 1, SPACE_USYS);
  EXPECT_EQ(u->id, UNDO_SYS_ID);
  EXPECT_EQ(undo_sys_space, u);
  // 1023 tablespaces at most.
  all_space_num = 1023;
  TFile third{"/DATA/A3.DBF", -1, 2 * kMiB, kMiB};
  EXPECT_EQ(raised([&] { create_tablespace("S3", &third, 1, SPACE_DATA); }), 286);
  all_space_num = 258;
}

// A creation whose control-file save fails raises and leaves nothing: no
// tablespace, id, cached bitmap block, data file or intent. A later creation
// of the same name and file succeeds, takes the same id and is opened again
// at the next start.
TEST_F(TablespaceTest, AFailedControlFileSaveUndoesTheCreation) {
  TFile undo{"/UNDO/U1.DBF", -1, 2 * kMiB, kMiB};
  ASSERT_NE(create_tablespace("U1", &undo, 1, SPACE_UNDO), nullptr);
  const std::string path = "/DATA/S1.DBF";
  const int num = all_space_num;
  struct Case {
    const char *what;
    std::set<int> fails;
    int writes;    // the failed save's and the save without the space's
    bool resaved;  // the save without the space succeeded
  } cases[] = {
      {"ZEPT.CTL fails", {1}, 1 + 2, true},
      {"CTL.BAK fails after ZEPT.CTL named the space", {2}, 2 + 2, true},
      {"every write fails", {1, 2, 3, 4}, 1 + 1, false},
  };
  for (const Case &c : cases) {
    ctl_writes = 0;
    ctl_fails = c.fails;
    io_fault_hook = fail_ctl_writes;
    TFile one{path.c_str(), -1, 2 * kMiB, kMiB};
    EXPECT_EQ(raised([&] { create_tablespace("S1", &one, 1, SPACE_DATA); }), ERR_CRE_SPACE) << c.what;
    io_fault_hook = nullptr;
    EXPECT_EQ(ctl_writes, c.writes) << c.what;
    EXPECT_EQ(find_tablespace("S1"), nullptr) << c.what;
    EXPECT_EQ(get_space(num), nullptr) << c.what;
    EXPECT_EQ(all_space_num, num) << c.what;
    EXPECT_EQ(data_space_num, 0) << c.what;
    EXPECT_EQ(lock_cached_space_buff(num, 0, BUF_S), nullptr) << c.what;
    EXPECT_EQ(get_tablespace_id(path.c_str()), -1) << c.what;
    EXPECT_EQ(exists(os_path(path)), !c.resaved) << c.what;
    EXPECT_EQ(intent_files(), c.resaved ? 0 : 1) << c.what;
    // A file left behind goes at the next start, which finds it in no
    // open tablespace.
    space_intent_recover();
    EXPECT_FALSE(exists(os_path(path))) << c.what;
    EXPECT_EQ(intent_files(), 0) << c.what;
  }
  EXPECT_TRUE(flush_all_buffs()) << "no block of the undone space is left to write";

  TFile one{path.c_str(), -1, 2 * kMiB, kMiB};
  Tablespace *t = create_tablespace("S1", &one, 1, SPACE_DATA);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->id, num);
  EXPECT_EQ(data_space_num, 1);
  EXPECT_EQ(data_spaces[0], t);
  EXPECT_EQ(intent_files(), 0);
  close_all_space();
  const int groups = master_grp_num;
  master_grp_num = 0;  // no global system space here
  open_all_tablespace();
  master_grp_num = groups;
  Tablespace *back = find_tablespace("S1");
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->id, num);
  EXPECT_STREQ(back->files->path, path.c_str());
  EXPECT_EQ(back->free_chunk_num, 1);
}

TEST_F(TablespaceTest, DataSpaceGrowsByStepThenByExtensionFile) {
  std::string a = "/DATA/G1.DBF";
  TFile one{a.c_str(), 3 * kMiB, 2 * kMiB, kMiB};
  Tablespace *t = create_tablespace("G", &one, 1, SPACE_DATA);
  uint64_t before = xlog_put_pos;
  pthread_mutex_lock(&t->mutex);
  EXPECT_TRUE(append_data_space(t));  // 2 -> 3 MiB, its maximum
  pthread_mutex_unlock(&t->mutex);
  EXPECT_GT(xlog_put_pos, before);    // XAppendSpace and XAppendChunk
  EXPECT_EQ(t->chunk_num, 3);
  EXPECT_EQ(t->free_chunk_num, 2);
  EXPECT_EQ(t->bmp[0].units, 3u);
  // Every file full: no growth while auto-extension is off.
  pthread_mutex_lock(&t->mutex);
  EXPECT_FALSE(append_data_space(t));
  auto_extend_dfile = true;
  // An extension file the control file cannot name is taken off again.
  ctl_writes = 0;
  ctl_fails = {1};
  io_fault_hook = fail_ctl_writes;
  EXPECT_FALSE(append_data_space(t));
  io_fault_hook = nullptr;
  EXPECT_EQ(t->file_num, 1);
  EXPECT_EQ(t->chunk_num, 3);
  EXPECT_FALSE(exists(os_path("/DATA/DATA1_EXT2.DBF")));
  EXPECT_TRUE(append_data_space(t));
  pthread_mutex_unlock(&t->mutex);
  EXPECT_EQ(t->file_num, 2);
  EXPECT_TRUE(exists(os_path("/DATA/DATA1_EXT2.DBF")));
  EXPECT_EQ(t->chunk_num, 4);  // the new file holds one step
  // The extension file is in the control file's list.
  EXPECT_EQ(get_tablespace_id("/DATA/DATA1_EXT2.DBF"), t->id);
}

TEST_F(TablespaceTest, TwoFullFilesExtendWithThirdFileName) {
  auto_extend_dfile = true;
  Tablespace *t = sparse_space(5, SPACE_DATA, "DATA1", {{2 * kMiB, 2 * kMiB}, {2 * kMiB, 2 * kMiB}});
  init_data_tablespace(t);
  EXPECT_EQ(t->chunk_num, 4);
  pthread_mutex_lock(&t->mutex);
  EXPECT_TRUE(append_data_space(t));
  pthread_mutex_unlock(&t->mutex);
  EXPECT_TRUE(exists(os_path("/DATA/DATA1_EXT3.DBF")));
  // A file of that name already there: no growth.
  pthread_mutex_lock(&t->mutex);
  t->files->next->next->max_size = t->files->next->next->size;
  int fd = ::open(os_path("/DATA/DATA1_EXT4.DBF").c_str(), O_CREAT | O_RDWR, 0660);
  ::close(fd);
  EXPECT_FALSE(append_data_space(t));
  pthread_mutex_unlock(&t->mutex);
}

TEST_F(TablespaceTest, TemporarySpaceStopsAtItsLimit) {
  max_temp_space_size = 3;
  Tablespace *t = sparse_space(7, SPACE_TEMP, "T", {{2 * kMiB, -1}});
  init_data_tablespace(t);
  uint64_t before = xlog_put_pos;
  pthread_mutex_lock(&t->mutex);
  EXPECT_TRUE(append_data_space(t));   // 3 MiB
  EXPECT_FALSE(append_data_space(t));  // the limit is reached
  pthread_mutex_unlock(&t->mutex);
  EXPECT_EQ(t->files->size, 3 * kMiB);
  EXPECT_EQ(t->chunk_num, 3);
  // Only the XAppendSpace record is logged for a temporary space.
  EXPECT_EQ(xlog_put_pos - before, sizeof(XAppendSpace) + 4);
}

TEST_F(TablespaceTest, AddAndChangeFiles) {
  TFile one{"/DATA/F1.DBF", 2 * kMiB, 2 * kMiB, kMiB};
  Tablespace *t = create_tablespace("F", &one, 1, SPACE_DATA);
  TFile add{"/DATA/F2.DBF", -1, 0, 0};
  EXPECT_EQ(raised([&] { add_space_file("NOPE", &add); }), ERR_SPACE_NO_EXIST);
  def_data_space_size = 3;
  EXPECT_TRUE(add_space_file("f", &add));
  EXPECT_EQ(t->file_num, 2);
  EXPECT_EQ(file_bytes(os_path("/DATA/F2.DBF")), 3 * kMiB);
  EXPECT_EQ(t->chunk_num, 5);
  EXPECT_EQ(t->free_chunk_num, 4);
  // The last file can still grow: no file may follow it.
  TFile add2{"/DATA/F3.DBF", -1, 0, 0};
  EXPECT_EQ(raised([&] { add_space_file("F", &add2); }), ERR_LAST_FILE);
  EXPECT_EQ(raised([&] { add_space_file("F", &add); }), ERR_LAST_FILE);

  // A control-file save that fails takes the file off again, unused.
  TFile add3{"/DATA/F3.DBF", -1, 0, 0};
  t->files->next->max_size = t->files->next->size;
  ctl_writes = 0;
  ctl_fails = {1};
  io_fault_hook = fail_ctl_writes;
  EXPECT_FALSE(add_space_file("F", &add3));
  io_fault_hook = nullptr;
  EXPECT_EQ(t->file_num, 2);
  EXPECT_EQ(t->chunk_num, 5);
  EXPECT_EQ(t->free_chunk_num, 4);
  EXPECT_FALSE(exists(os_path("/DATA/F3.DBF")));
  EXPECT_EQ(get_tablespace_id("/DATA/F3.DBF"), -1);
  EXPECT_EQ(intent_files(), 0);
  t->files->next->max_size = -1;

  TFile chg{"/DATA/F1.DBF", -1, 0, 0};
  EXPECT_EQ(raised([&] { chg_space_file_attr("F", &chg); }), ERR_MODI_FILE_SIZE);
  TFile none{"/DATA/F9.DBF", -1, 0, 0};
  EXPECT_EQ(raised([&] { chg_space_file_attr("F", &none); }), ERR_DFILE_NOT_EXIST);
  TFile grow{"/data/f2.dbf", -1, 4 * kMiB, kMiB};
  EXPECT_TRUE(chg_space_file_attr("F", &grow));
  EXPECT_EQ(t->chunk_num, 6);
  EXPECT_EQ(t->free_chunk_num, 5);
}

TEST_F(TablespaceTest, UndoSpaceResizes) {
  Tablespace *t = sparse_space(9, SPACE_UNDO, "UNDO1", {{2 * kMiB, -1}});
  EXPECT_TRUE(trunc_undo_space(t, 4));
  EXPECT_EQ(t->files->size, 4 * kMiB);
  EXPECT_EQ(t->chunk_num, 4);
  EXPECT_TRUE(trunc_undo_space(t, 1));
  EXPECT_EQ(t->files->size, kMiB);
  EXPECT_EQ(t->files->blk_num, 128);
  EXPECT_TRUE(trunc_undo_space(t, 1));
}

}  // namespace
