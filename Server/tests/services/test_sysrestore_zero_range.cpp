// The zero ranges a restore gives a data file: whatever the range held
// (data on disk, data written a moment ago and not yet on disk, data in
// only part of the range, a hole, space the file system keeps as zeros)
// reads as zeros afterwards, and the bytes just outside it are kept.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/sysrestore.h"

namespace sysrestore_zero_range_test {

constexpr int64_t kBlk = 8192;
constexpr int64_t kFile = 64 * kBlk;

struct Case {
  const char *what;
  int64_t data_from, data_blocks;  // blocks of 0x5A written first (0 none)
  bool synced;                     // those blocks on disk before the zeroing
  bool kept_as_zeros;              // the file's space made first as zeros the file system keeps
  int64_t zero_from, zero_blocks;  // the range zeroed
};

TEST(SysRestoreZeroRange, EveryRangeReadsAsZerosAndNothingAroundItChanges) {
  const Case cases[] = {
      {"data on disk over the whole range", 8, 16, true, false, 8, 16},
      {"data not yet on disk", 8, 16, false, false, 8, 16},
      {"data only in the range's last block", 23, 1, true, false, 8, 16},
      {"data only in the range's first block, not on disk", 8, 1, false, true, 8, 16},
      {"data on both sides of the range and inside it", 4, 40, true, false, 10, 8},
      {"a hole", 0, 0, false, false, 8, 16},
      {"space kept as zeros", 0, 0, false, true, 8, 16},
      {"the range up to the end of the file", 60, 4, false, false, 56, 8},
  };
  char tmpl[] = "/tmp/zp_zero_range_XXXXXX";
  const int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  unlink(tmpl);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(ftruncate(fd, 0), 0);
    ASSERT_EQ(ftruncate(fd, kFile), 0);
    if (c.kept_as_zeros) {
      ASSERT_EQ(fallocate(fd, 0, 0, kFile), 0);
    }
    const std::vector<char> data(static_cast<size_t>(c.data_blocks * kBlk), 0x5A);
    if (c.data_blocks > 0) {
      ASSERT_EQ(pwrite(fd, data.data(), data.size(), c.data_from * kBlk), static_cast<ssize_t>(data.size()));
    }
    if (c.synced) {
      ASSERT_EQ(fdatasync(fd), 0);
    }
    ASSERT_TRUE(sysrestore_zero_range(fd, c.zero_from * kBlk, c.zero_blocks * kBlk));
    std::vector<char> got(static_cast<size_t>(kFile));
    ASSERT_EQ(pread(fd, got.data(), got.size(), 0), kFile);
    for (int64_t b = 0; b < kFile / kBlk; b++) {
      const bool zeroed = b >= c.zero_from && b < c.zero_from + c.zero_blocks;
      const bool had = b >= c.data_from && b < c.data_from + c.data_blocks;
      const char want = zeroed || !had ? 0 : 0x5A;
      int64_t bad = 0;
      for (int64_t i = 0; i < kBlk; i++) bad += got[static_cast<size_t>(b * kBlk + i)] != want;
      EXPECT_EQ(bad, 0) << "block " << b;
    }
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, kFile);
  }
  close(fd);
}

}  // namespace sysrestore_zero_range_test
