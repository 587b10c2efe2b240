// The basic tablespaces of a new system: datafile.ini, the files, names and
// ids made, skipped temporary files, and reopening them at the next start.
#include <gtest/gtest.h>

#include "storage/basic_space.h"
#include "test_tablespace_fixture.h"

namespace {

class BasicSpaceTest : public SpaceEnv {
 protected:
  std::string ini_path() const { return dir_ + "/SETUP/datafile.ini"; }
};

TEST_F(BasicSpaceTest, DatafileIniSections) {
  std::string text = "/X/D1.DBF\t/X/D2.DBF\r\n#temp_files /X/T1.DBF\n  /X/T2.DBF\n#UNDO_FILES\n";
  for (int i = 0; i < 33; i++) text += "/U/" + std::to_string(i) + " ";
  write_file(ini_path(), text);
  BasicPaths p;
  read_datafile_ini(ini_path().c_str(), &p);
  ASSERT_EQ(p.data_num, 2);
  EXPECT_STREQ(p.data[1], "/X/D2.DBF");
  ASSERT_EQ(p.temp_num, 2);
  EXPECT_STREQ(p.temp[0], "/X/T1.DBF");
  EXPECT_EQ(p.undo_num, 32);
  EXPECT_STREQ(p.undo[31], "/U/31");
  read_datafile_ini((dir_ + "/none.ini").c_str(), &p);
  EXPECT_EQ(p.data_num + p.temp_num + p.undo_num, 0);
}

// Without datafile.ini: GSYS1, LSYS1, UNDO_SYS, DATA1-4, TEMP1-2, UNDO1-2.
TEST_F(BasicSpaceTest, NewSystemFilesAndIds) {
  create_basic_tablespaces();
  struct Want {
    const char *name;
    int id;
    int kind;
    const char *file;
    int64_t size;
  } want[] = {
      {"GSYS1", 1, SPACE_GSYS, "/CATA/GSYS1.SYS", 8 * kMiB},
      {"LSYS1", 258, SPACE_LSYS, "/CATA/LSYS1.SYS", 8 * kMiB},
      {"UNDO_SYS", 257, SPACE_USYS, "/CATA/UNDO.SYS", 8 * kMiB},
      {"DATA1", 259, SPACE_DATA, "/DATA/DATA1.DBF", 2 * kMiB},
      {"DATA4", 262, SPACE_DATA, "/DATA/DATA4.DBF", 2 * kMiB},
      {"TEMP1", 263, SPACE_TEMP, "/TEMP/TEMP1.DBF", 2 * kMiB},
      {"TEMP2", 264, SPACE_TEMP, "/TEMP/TEMP2.DBF", 2 * kMiB},
      {"UNDO1", 265, SPACE_UNDO, "/UNDO/UNDO1.DBF", 2 * kMiB},
      {"UNDO2", 266, SPACE_UNDO, "/UNDO/UNDO2.DBF", 2 * kMiB},
  };
  for (const Want &w : want) {
    Tablespace *t = find_tablespace(w.name);
    ASSERT_NE(t, nullptr) << w.name;
    EXPECT_EQ(t->id, w.id) << w.name;
    EXPECT_EQ(t->kind, w.kind) << w.name;
    EXPECT_STREQ(t->files->path, w.file);
    EXPECT_EQ(file_bytes(os_path(w.file)), w.size) << w.file;
  }
  EXPECT_EQ(data_space_num, 4);
  EXPECT_EQ(temp_space_num, 2);
  EXPECT_EQ(undo_space_num, 2);
  EXPECT_EQ(sys_space->id, 258);
  EXPECT_EQ(all_space_num, 267);
  // The control file lists every space but the global system space.
  EXPECT_EQ(get_tablespace_id("/UNDO/UNDO2.DBF"), 266);
  EXPECT_EQ(get_tablespace_id("/CATA/GSYS1.SYS"), -1);

  // The next start opens them again; the temporary files come back at their
  // default size with fresh bitmaps.
  int32_t sp = 263;
  EXPECT_EQ(alloc_chunk(1, &sp), 1);
  std::string t1 = os_path("/TEMP/TEMP1.DBF");
  ASSERT_EQ(truncate(t1.c_str(), 5 * kMiB), 0);
  close_all_space();
  EXPECT_EQ(find_tablespace("DATA1"), nullptr);
  open_all_tablespace();
  Tablespace *d1 = find_tablespace("DATA1");
  ASSERT_NE(d1, nullptr);
  EXPECT_EQ(d1->id, 259);
  EXPECT_EQ(d1->free_chunk_num, 1);
  EXPECT_EQ(get_space(1)->kind, SPACE_GSYS);
  EXPECT_STREQ(get_space(1)->name, "GSYS");
  EXPECT_EQ(file_bytes(t1), 2 * kMiB);
  EXPECT_EQ(get_space(263)->free_chunk_num, 1);
  EXPECT_EQ(data_space_num, 4);
  EXPECT_EQ(undo_space_num, 2);
}

TEST_F(BasicSpaceTest, ListedPathsAndAnExistingTemporaryFile) {
  write_file(ini_path(), "#TEMP_FILES /TEMP/A.DBF /TEMP/B.DBF #DATA_FILES /DATA/MY1.DBF\n");
  write_file(os_path("/TEMP/A.DBF"), "x");
  init_undo_space_num = 1;
  create_basic_tablespaces();
  EXPECT_EQ(data_space_num, 1);
  EXPECT_STREQ(find_tablespace("DATA1")->files->path, "/DATA/MY1.DBF");
  // A.DBF exists: no TEMP1; TEMP2 takes B.DBF.
  EXPECT_EQ(find_tablespace("TEMP1"), nullptr);
  ASSERT_NE(find_tablespace("TEMP2"), nullptr);
  EXPECT_STREQ(find_tablespace("TEMP2")->files->path, "/TEMP/B.DBF");
  EXPECT_EQ(undo_space_num, 1);
}

}  // namespace
