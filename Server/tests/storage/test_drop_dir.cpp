// Removal of a directory tree through the mount table: what drop_dir
// refuses before removing anything, and a tree it cannot remove whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "test_mount_fixture.h"

namespace {

class DropDirTest : public StoreDir {};

// Each refusal leaves the files as they were.
TEST_F(DropDirTest, RefusesWhatIsNoPlainDirectoryBelowTheMounts) {
  ASSERT_EQ(mkdir("BACKUP/d", 0770), 0);
  write_file("BACKUP/d/keep", "k");
  write_file("BACKUP/file", "f");
  ASSERT_EQ(symlink("d", "BACKUP/to_d"), 0);
  ASSERT_EQ(symlink("..", "BACKUP/to_home"), 0);
  // A mount added below a directory of another mount.
  ASSERT_EQ(mkdir("BACKUP/n", 0770), 0);
  ASSERT_EQ(mkdir("BACKUP/n/inner", 0770), 0);
  write_file("BACKUP/n/inner/x", "x");
  add_mount("/NEST", "./BACKUP/n/inner");
  struct Case {
    const char *path;
    DropDirEnd end;
  } const cases[] = {
      {"/NOMOUNT/d", DROP_DIR_ABSENT},    {"/BACKUP/none", DROP_DIR_ABSENT},
      {"/BACKUP/file", DROP_DIR_NOT_DIR}, {"/BACKUP/to_d", DROP_DIR_NOT_DIR},
      {"/DATA", DROP_DIR_HOLDS_MOUNT},    {"/BACKUP/n", DROP_DIR_HOLDS_MOUNT},
      {"/NEST", DROP_DIR_HOLDS_MOUNT},    {"/BACKUP/../DATA/.", DROP_DIR_HOLDS_MOUNT},
  };
  for (const Case &c : cases) EXPECT_EQ(drop_dir(c.path), c.end) << c.path;
  for (const char *p : {"BACKUP/d/keep", "BACKUP/file", "BACKUP/to_d", "BACKUP/n/inner/x", "ZHOME/DATA", "ZHOME"})
    EXPECT_TRUE(exists(p)) << p;
  // A link that leads out of its mount is no database path at all.
  EXPECT_EQ(raised([] { drop_dir("/BACKUP/to_home"); }), ERR_INVALID_PATH);
  EXPECT_TRUE(exists("BACKUP/to_home"));
}

// A tree deeper than the removal goes is reported as not removed; the part
// within reach is gone.
TEST_F(DropDirTest, ATreeTooDeepIsAFailureNotASuccess) {
  ASSERT_EQ(mkdir("BACKUP/deep", 0770), 0);
  int fd = open("BACKUP/deep", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < 300; i++) {
    ASSERT_EQ(mkdirat(fd, "l", 0770), 0);
    int sub = openat(fd, "l", O_RDONLY | O_DIRECTORY);
    close(fd);
    ASSERT_GE(sub, 0);
    fd = sub;
  }
  close(fd);
  write_file("BACKUP/deep/top.txt", "t");
  EXPECT_EQ(drop_dir("/BACKUP/deep"), DROP_DIR_FAILED);
  EXPECT_TRUE(exists("BACKUP/deep/l"));
  EXPECT_FALSE(exists("BACKUP/deep/top.txt"));
}

}  // namespace
