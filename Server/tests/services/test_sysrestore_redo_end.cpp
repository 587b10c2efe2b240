// The redo end a restore writes: over two small redo files holding the
// node's history up to its cut-off, frames the node went on writing after
// it (some behind a hole, as a cut write pass leaves them) and the backup's
// range's place, no position past the backup's end may read as a frame
// afterwards (a stream written again from there would take it as its own),
// and nothing from the range's start a lap further on is zeroed. A start cut short while
// zeroing does it again from what the first one left.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/sysrestore.h"
#include "txn/xlog.h"

namespace sysrestore_redo_end_test {

constexpr uint64_t kFs = 1 << 20;  // each redo file
constexpr uint64_t kK = 1024;
constexpr uint64_t kTail = 256 * kK;

class RedoFiles {
 public:
  RedoFiles() {
    char tmpl[] = "/tmp/zp_redo_end_XXXXXX";
    dir_ = mkdtemp(tmpl);
    for (int i = 0; i < 2; i++) {
      const std::string p = dir_ + "/REDO" + std::to_string(i + 1) + ".LOG";
      fds[i] = open(p.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
      EXPECT_GE(fds[i], 0);
      EXPECT_EQ(ftruncate(fds[i], static_cast<off_t>(kFs)), 0);
    }
  }
  ~RedoFiles() {
    for (int i = 0; i < 2; i++) {
      close(fds[i]);
      unlink((dir_ + "/REDO" + std::to_string(i + 1) + ".LOG").c_str());
    }
    rmdir(dir_.c_str());
  }
  void write_at(uint64_t pos, const char *data, uint64_t n) {
    while (n > 0) {
      const uint64_t k = std::min(n, kFs - pos % kFs);
      ASSERT_EQ(pwrite(fds[(pos / kFs) & 1], data, k, static_cast<off_t>(pos % kFs)), static_cast<ssize_t>(k));
      pos += k;
      data += k;
      n -= k;
    }
  }
  // Sealed frames back to back from pos to about to, of varying lengths;
  // returns where the last one ends.
  uint64_t frames(uint64_t pos, uint64_t to) {
    for (int i = 0; pos < to; i++) {
      const uint16_t len = static_cast<uint16_t>(64 + (i % 11) * 37);
      std::vector<char> f(len + XFRAME_OVERHEAD, static_cast<char>(i));
      std::memcpy(f.data(), &len, 2);
      std::memcpy(f.data() + 2 + len, &len, 2);
      const uint16_t type = 1;
      std::memcpy(f.data() + 2, &type, 2);
      const uint32_t seal = xframe_check(pos, f.data() + 2, len);
      std::memcpy(f.data() + 2 + 4, &seal, 4);
      write_at(pos, f.data(), f.size());
      pos += f.size();
    }
    return pos;
  }
  void zero(uint64_t lo, uint64_t hi) {
    std::vector<char> z(hi - lo, 0);
    write_at(lo, z.data(), z.size());
  }
  // Both files, file 1 first.
  std::string image() {
    std::string img(2 * kFs, '\0');
    for (int i = 0; i < 2; i++) {
      EXPECT_EQ(pread(fds[i], img.data() + i * kFs, kFs, 0), static_cast<ssize_t>(kFs));
    }
    return img;
  }
  int fds[2] = {-1, -1};

 private:
  std::string dir_;
};

// Every stream position from from below limit where a frame reads in img,
// by the reader's rules: a length of a record header or more, the same
// length after the record, the seal over its bytes and position.
std::vector<uint64_t> readable(const std::string &img, uint64_t from, uint64_t limit) {
  const std::string ring = img + img.substr(0, 65536 + XFRAME_OVERHEAD);  // a frame may wrap
  const char *r = ring.data();
  std::vector<uint64_t> out;
  for (uint64_t pos = from; pos < limit; pos++) {
    const char *f = r + pos % (2 * kFs);
    uint16_t len, other;
    std::memcpy(&len, f, 2);
    if (len < sizeof(XItem)) continue;
    std::memcpy(&other, f + 2 + len, 2);
    if (other != len) continue;
    uint32_t seal;
    std::memcpy(&seal, f + 2 + 4, 4);
    if (seal == xframe_check(pos, f + 2, len)) out.push_back(pos);
  }
  return out;
}

TEST(SysRestoreRedoEnd, NoFrameOfTheGivenUpHistoryReadsPastTheEnd) {
  const struct {
    const char *what;
    uint64_t lap_start, end, home_end;
    uint64_t after_cut;    // frames the node wrote after its cut-off
    uint64_t behind_hole;  // more frames after a hole of one frame
    uint64_t done_from;    // a start cut short had zeroed from here on (0: none)
  } cases[] = {
      {"the node went on 600 KB past its cut-off", 128 * kK, 512 * kK, 700 * kK, 600 * kK, 0, 0},
      {"and a cut pass left frames behind a hole", 128 * kK, 512 * kK, 700 * kK, 300 * kK, 100 * kK, 0},
      {"nothing written after the cut-off", 128 * kK, 512 * kK, 700 * kK, 0, 0, 0},
      {"cut-off before the backup's end", 128 * kK, 900 * kK, 400 * kK, 800 * kK, 0, 0},
      {"the frames run into the range's start a lap on", 128 * kK, 512 * kK, 1500 * kK, 700 * kK, 0, 0},
      {"cut short with the top of the frames zeroed", 128 * kK, 512 * kK, 700 * kK, 600 * kK, 0, 1000 * kK},
      {"cut short below the cut-off", 128 * kK, 512 * kK, 700 * kK, 600 * kK, 0, 600 * kK},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    RedoFiles f;
    const uint64_t limit = c.lap_start + 2 * kFs;
    // The node's history from the range's start to its cut-off (a frame's
    // boundary), then what it wrote after. The zeroing comes before the
    // backup's range is written.
    const uint64_t home_end = f.frames(std::min(c.lap_start, c.home_end), c.home_end);
    uint64_t last = f.frames(home_end, home_end + c.after_cut);
    if (c.behind_hole > 0) {
      const uint64_t hole = last;
      last = f.frames(hole, hole + c.behind_hole);
      const char bad = 0x5a;
      f.write_at(hole + 6, &bad, 1);  // that frame's seal no longer matches
    }
    if (c.done_from > 0) f.zero(c.done_from, std::min(last + kTail, limit));
    const std::string before = f.image();
    if (c.after_cut > 0 && c.done_from == 0) {
      ASSERT_FALSE(readable(before, c.end, limit).empty());
    }

    const uint64_t zeros_to =
        sysrestore_end_redo(f.fds, static_cast<int64_t>(kFs), c.end, c.lap_start, home_end, kTail);

    const std::string after = f.image();
    // The start's roll-forward takes the stream from the end up to the
    // returned position for zeros and does not write it again.
    EXPECT_GE(zeros_to, c.end);
    EXPECT_LE(zeros_to, limit);
    for (uint64_t p = c.end; p < zeros_to; p++)
      if (after[p % (2 * kFs)] != 0) {
        ADD_FAILURE() << "not zero at " << p << " below the returned end " << zeros_to;
        break;
      }
    const std::vector<uint64_t> left = readable(after, c.end, limit);
    EXPECT_TRUE(left.empty()) << left.size() << " frames read past the end, the first at " << left[0];
    // Nothing from the range's start a lap on (where the range goes).
    for (uint64_t p = c.lap_start; p < c.end; p++)
      if (before[p % (2 * kFs)] != after[p % (2 * kFs)]) {
        ADD_FAILURE() << "zeroed a lap on at " << p;
        break;
      }
  }
}

}  // namespace sysrestore_redo_end_test
