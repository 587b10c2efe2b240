// The block records of a system backup on 8 KiB blocks: each form written
// and read back (the gap and the tail of a headed block come back as
// zeros), and the damaged records a reader refuses with 822.
#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "services/sysbackup_block.h"
#include "zp_raised.h"

namespace sysbackup_block_test {

using zp_test::raised;

constexpr int kB = 8192;

struct StrIn : SysbkIn {
  std::string s;
  size_t pos = 0;
  explicit StrIn(std::string b) : s(std::move(b)) {}
  int64_t read(void *buf, int64_t n) override {
    const int64_t k = std::min<int64_t>(n, static_cast<int64_t>(s.size() - pos));
    std::memcpy(buf, s.data() + pos, static_cast<size_t>(k));
    pos += static_cast<size_t>(k);
    return k;
  }
};

// A block of the kind with slot count and gap in its header, every byte
// outside the header non-zero.
std::string make_block(int kind, int slots, int gap) {
  std::string b(kB, 0);
  for (int i = 0; i < kB; i++) b[i] = static_cast<char>(1 + i % 251);
  b[10] = static_cast<char>(kind);
  const uint16_t g = static_cast<uint16_t>(gap), n = static_cast<uint16_t>(slots);
  std::memcpy(&b[14], &g, 2);
  std::memcpy(&b[16], &n, 2);
  return b;
}

int16_t code_of(const std::string &rec) {
  int16_t c;
  std::memcpy(&c, rec.data() + 4, 2);
  return c;
}

TEST(SysBackupBlock, FormsOutAndBack) {
  struct Case {
    int kind, slots, gap;
    int code;
    size_t rec_len;
    int zero_from, zero_len;  // the bytes that come back as zeros
  };
  const Case cases[] = {
      {1, 3, 500, 7680, 6 + 2 + 8192 - 500, 7680, 500},  // the gap left out
      {13, 0, 0, 8192, 6 + 2 + 8192, 0, 0},
      {14, 0, 1000, -1, 6 + 2 + 7192, 7192, 1000},  // the tail left out
      {16, 5, 0, -1, 6 + 2 + 8192, 0, 0},
      {0, 4, 100, 0, 6 + 8192, 0, 0},  // kind 0 with slots: whole
      {20, 0, 0, 0, 6 + 8192, 0, 0},   // unknown kind: whole
      {1, 3, -5, 0, 6 + 8192, 0, 0},   // a negative gap: whole
      {2, 3000, 0, 0, 6 + 8192, 0, 0}, // slots beyond the block: whole
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " slots " << c.slots << " gap " << c.gap);
    std::string blk = make_block(c.kind, c.slots, c.gap);
    std::string want = blk;
    if (c.zero_len > 0) std::memset(&want[c.zero_from], 0, static_cast<size_t>(c.zero_len));
    std::string rec;
    EXPECT_EQ(sysbk_put_block(blk.data(), kB, 77, rec), c.code);
    EXPECT_EQ(code_of(rec), c.code);
    EXPECT_EQ(rec.size(), c.rec_len);
    StrIn in(rec);
    std::string got(kB, 'x');
    int32_t no = 0;
    ASSERT_TRUE(sysbk_get_block(in, kB, 10, no, got.data()));
    EXPECT_EQ(no, 77);
    EXPECT_TRUE(got == want);
    EXPECT_FALSE(sysbk_get_block(in, kB, 10, no, got.data()));
  }
}

TEST(SysBackupBlock, EmptyBlockIsSixBytes) {
  std::string blk(kB, 0);
  blk[100] = 9;  // kind 0 without slots is written empty
  std::string rec;
  EXPECT_EQ(sysbk_put_block(blk.data(), kB, 5, rec), -2);
  EXPECT_EQ(rec.size(), 6u);
  StrIn in(rec);
  std::string got(kB, 'x');
  int32_t no = 0;
  ASSERT_TRUE(sysbk_get_block(in, kB, 0, no, got.data()));
  EXPECT_EQ(got, std::string(kB, 0));
}

std::string rec_of(int32_t no, int16_t code, int16_t extra, size_t body) {
  std::string r(4 + 2, 0);
  std::memcpy(&r[0], &no, 4);
  std::memcpy(&r[4], &code, 2);
  if (code > 0 || code == -1) r.append(reinterpret_cast<const char *>(&extra), 2);
  r.append(body, 'a');
  return r;
}

TEST(SysBackupBlock, DamagedRecordsRefused) {
  struct Case {
    const char *what;
    std::string rec;
  } cases[] = {
      {"negative gap", rec_of(20, 1000, -1, 8192)},
      {"head plus gap above the block", rec_of(20, 8000, 500, 8192)},
      {"length above the block", rec_of(20, -1, 8193, 8193)},
      {"negative length", rec_of(20, -1, -3, 10)},
      {"unknown code", rec_of(20, -7, 0, 8192)},
      {"block below the first", rec_of(9, 0, 0, 8192)},
      {"negative block", rec_of(-1, -2, 0, 0)},
      {"cut short", rec_of(20, 0, 0, 100)},
      {"cut in the number", std::string("\x14\x00", 2)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    StrIn in(c.rec);
    std::string got(kB, 0);
    int32_t no = 0;
    EXPECT_EQ(raised([&] { sysbk_get_block(in, kB, 10, no, got.data()); }), 822);
  }
}

}  // namespace sysbackup_block_test
