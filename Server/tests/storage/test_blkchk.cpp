// Block check values and block encryption: the CRC against published and
// Python-computed values, the checked regions of each block kind, the
// per-block keystream rule, and both on the buffer pool's read, write-back,
// write-through and preload paths, down to a store that meets a damaged
// block.
#include <gtest/gtest.h>

#include <random>

#include "crypto/turing.h"
#include "frame/params.h"
#include "test_buffer_fixture.h"
#include "test_tablespace_fixture.h"

using namespace buftest;

namespace blkchk_test {

// Encryptor 2 is the only one with a key; 9 names an encryptor without one.
const char *key2(int id, int *len) {
  static const char key[] = "test-key-2";
  if (id != 2) return nullptr;
  *len = static_cast<int>(sizeof key) - 1;
  return key;
}

std::vector<char> pattern(size_t n, int seed) {
  std::vector<char> v(n);
  std::mt19937 rng(static_cast<unsigned>(seed));
  for (auto &c : v) c = static_cast<char>(rng() & 0xFF);
  return v;
}

// A slotted block of kind 1 with tuples of 200 bytes up to about fill bytes.
void slotted_block(char *b, int size, int fill) {
  std::memset(b, 0, static_cast<size_t>(size));
  blk_set_chg_no(b, 42);
  blk_set_kind(b, 1);
  blk_set_u16(b, BLK_OFF_FREE_SIZE, static_cast<uint16_t>(size - BLK_HEAD_SIZE));
  char tup[200];
  for (int i = 0; BLK_HEAD_SIZE + (i + 1) * 204 <= fill; i++) {
    std::memset(tup, 'a' + i % 26, sizeof tup);
    blk_insert_tup(b, tup, sizeof tup);
  }
}

class BlkChk : public ::testing::Test {
 protected:
  void SetUp() override {
    init_mem_mgr();
    saved_size_ = g_blk_size;
  }
  void TearDown() override {
    set_encryptor_key_source(nullptr);
    g_blk_size = saved_size_;
  }
  int saved_size_ = 0;
};

// ---- CRC-16/XMODEM ------------------------------------------------------------------

TEST_F(BlkChk, CrcMatchesPublishedAndPythonValues) {
  // "123456789" is the published check value; the others come from
  // Python's binascii.crc_hqx.
  std::vector<char> a(1000), b(8192), z(16384, 0);
  for (int i = 0; i < 1000; i++) a[static_cast<size_t>(i)] = static_cast<char>((i * 131 + 7) & 0xFF);
  for (int i = 0; i < 8192; i++) b[static_cast<size_t>(i)] = static_cast<char>((i * i + 3 * i + 1) & 0xFF);
  struct Case {
    uint16_t init;
    const void *data;
    size_t len;
    uint16_t want;
  } cases[] = {
      {0, "123456789", 9, 0x31C3}, {0, a.data(), a.size(), 0x1BEE}, {0, b.data(), b.size(), 0x2D8B},
      {0, z.data(), z.size(), 0},  {0xBEEF, a.data(), 77, 0x6F20},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(blk_crc16(c.init, c.data, c.len), c.want) << c.len;
    EXPECT_EQ(blk_crc16_tab(c.init, c.data, c.len), c.want) << c.len;
  }
}

TEST_F(BlkChk, FastCrcAgreesWithTheTableAtEveryLengthStartAndSplit) {
  auto d = pattern(20000, 7);
  std::mt19937 rng(3);
  for (size_t len = 0; len <= 600; len++) {
    uint16_t init = static_cast<uint16_t>(rng());
    size_t off = rng() % 16;
    ASSERT_EQ(blk_crc16(init, d.data() + off, len), blk_crc16_tab(init, d.data() + off, len)) << len;
  }
  for (size_t len : {4096u, 8191u, 8192u, 16384u, 19999u}) {
    uint16_t whole = blk_crc16_tab(0, d.data(), len);
    EXPECT_EQ(blk_crc16(0, d.data(), len), whole);
    for (size_t k : {size_t{1}, size_t{63}, size_t{64}, len / 2, len - 1})
      EXPECT_EQ(blk_crc16(blk_crc16(0, d.data(), k), d.data() + k, len - k), whole) << len << " split " << k;
  }
}

// ---- checked regions ----------------------------------------------------------------

TEST_F(BlkChk, ZeroBlocksPassAtEverySize) {
  for (int size : {2048, 4096, 8192, 16384}) {
    std::vector<char> blk(static_cast<size_t>(size), 0);
    EXPECT_TRUE(check_blk_sized(blk.data(), size)) << size;
    block_crc_sized(blk.data(), size);
    EXPECT_EQ(blk_check_val(blk.data()), 0) << size;
  }
}

// For each kind: a flip inside a checked region fails the check, one in
// the unchecked free space does not, and a header that puts the regions
// outside the block fails however the value was made.
TEST_F(BlkChk, RegionsFollowTheBlockKind) {
  const int S = 8192;
  struct Case {
    const char *name;
    int kind, n, f;
    std::vector<int> checked, unchecked;
    bool header_ok;
  } cases[] = {
      // Slotted: data end S - 4n - f = 1024, directory from S - 40.
      {"slotted", 1, 10, S - 40 - 1024, {0, 10, 1023, S - 40, S - 1}, {1024, S - 41}, true},
      {"slotted end below 24", 13, 10, S - 40 - 20, {}, {}, false},
      {"slotted directory past the block", 5, 3000, 0, {}, {}, false},
      // R-tree pages: kind 14 (leaf) and 15 40-byte entries, kind 16
      // (non-leaf) 34-byte entries.
      {"kind 14", 14, 10, S - 24 - 400, {0, 423}, {424, S - 1}, true},
      {"kind 14 wrong count", 14, 11, S - 24 - 400, {}, {}, false},
      {"kind 16", 16, 10, S - 24 - 340, {0, 363}, {364, S - 1}, true},
      {"kind 16 wrong count", 16, 9, S - 24 - 340, {}, {}, false},
      {"kind 15 wrong count", 15, 9, S - 24 - 400, {}, {}, false},
      {"kind 0", 0, 7, 9, {0, 12, S - 1}, {}, true},
      {"kind 17 with the top bit", 0x80 | 17, 7, 9, {0, S / 2, S - 1}, {}, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto blk = pattern(S, c.kind);
    blk[BLK_OFF_TYPE] = static_cast<char>(c.kind);
    blk[BLK_OFF_ENCRYPTOR] = 0;
    blk_set_u16(blk.data(), BLK_OFF_TUP_NUM, static_cast<uint16_t>(c.n));
    blk_set_u16(blk.data(), BLK_OFF_FREE_SIZE, static_cast<uint16_t>(c.f));
    block_crc_sized(blk.data(), S);
    uint16_t val = blk_check_val(blk.data());
    auto copy = blk;
    EXPECT_EQ(check_blk_sized(copy.data(), S), c.header_ok);
    EXPECT_EQ(blk_check_val(copy.data()), 0) << "the check leaves the field zero";
    for (int at : c.checked) {
      if (at == BLK_OFF_TUP_NUM || at == BLK_OFF_FREE_SIZE || at == BLK_OFF_TYPE) continue;
      copy = blk;
      copy[static_cast<size_t>(at)] ^= 0x10;
      EXPECT_FALSE(check_blk_sized(copy.data(), S)) << "flip at " << at;
    }
    for (int at : c.unchecked) {
      copy = blk;
      copy[static_cast<size_t>(at)] ^= 0x10;
      blk_set_u16(copy.data(), BLK_OFF_CHECK_VAL, val);
      EXPECT_TRUE(check_blk_sized(copy.data(), S)) << "flip at " << at;
    }
  }
}

// ---- the keystream rule -------------------------------------------------------------

// The per-block key text is part of the on-disk format: key text, a letter
// of the space, the block number in five digits, a letter of the block
// number, the check field and the space number. Pinned here so that it can
// never change unnoticed.
TEST_F(BlkChk, KeystreamComesFromThePerBlockKeyText) {
  set_encryptor_key_source(key2);
  std::vector<char> blk(2048, 0x01);
  blk[BLK_OFF_ENCRYPTOR] = 2;
  blk_set_u16(blk.data(), BLK_OFF_CHECK_VAL, 512);
  ASSERT_TRUE(encrypt_blk(blk.data(), 2048, 259, 123456));
  // 259 % 26 = 25 ('Z'), 123456 % 100000 = 23456, 123456 % 26 = 8 ('i').
  std::string text = std::string("test-key-2") + "Z" + "23456" + "i" + "512" + "259";
  TuringCtx ctx{};
  turing_key(&ctx, reinterpret_cast<const uint8_t *>(text.data()), static_cast<int32_t>(text.size()));
  turing_IV(&ctx, nullptr, 0);
  std::vector<uint8_t> ks(7 * TURING_BLOCK);
  for (size_t i = 0; i < ks.size(); i += TURING_BLOCK) turing_gen(&ctx, ks.data() + i);
  for (int i = 0; i < 2048 - 12; i++) {
    uint8_t k = ks[static_cast<size_t>(i)];
    uint8_t want = (k == 1 || k == 0) ? 1 : static_cast<uint8_t>(1 ^ k);
    ASSERT_EQ(static_cast<uint8_t>(blk[static_cast<size_t>(12 + i)]), want) << i;
  }
}

TEST_F(BlkChk, CipherKeepsTheHeaderAndZerosAndUndoesItself) {
  set_encryptor_key_source(key2);
  for (int size : {2048, 8192, 16384}) {
    SCOPED_TRACE(size);
    auto clear = pattern(static_cast<size_t>(size), size);
    clear[BLK_OFF_ENCRYPTOR] = 2;
    // A zero run in the body stays zero.
    std::memset(clear.data() + 100, 0, 300);
    auto img = clear;
    ASSERT_TRUE(encrypt_blk(img.data(), size, 259, 77));
    EXPECT_EQ(std::memcmp(img.data(), clear.data(), 12), 0) << "header in clear";
    int changed = 0, tail_changed = 0;
    for (int i = 12; i < size; i++) {
      bool z = clear[static_cast<size_t>(i)] == 0;
      EXPECT_EQ(img[static_cast<size_t>(i)] == 0, z) << "zero in, zero out at " << i;
      if (img[static_cast<size_t>(i)] != clear[static_cast<size_t>(i)]) {
        changed++;
        if (i >= size - 1000) tail_changed++;
      }
    }
    // Nearly every non-zero byte changes, to the very end of the block.
    EXPECT_GT(changed, (size - 12 - 300) * 95 / 100);
    EXPECT_GT(tail_changed, 950);
    ASSERT_TRUE(decrypt_blk(img.data(), size, 259, 77));
    EXPECT_EQ(img, clear) << "enciphering twice restores the block";
  }
}

// Bytes equal to their keystream byte are left alone and still come back.
TEST_F(BlkChk, BytesEqualToTheirKeystreamByteRoundTrip) {
  set_encryptor_key_source(key2);
  const int S = 4096;
  std::vector<char> probe(S, 0x01);
  probe[BLK_OFF_ENCRYPTOR] = 2;
  ASSERT_TRUE(encrypt_blk(probe.data(), S, 3, 5));
  // Keystream byte i is probe ^ 1 where the probe changed.
  std::vector<char> clear(S, 0);
  std::memset(clear.data(), 0x01, 12);  // the same header, so the same keystream
  clear[BLK_OFF_ENCRYPTOR] = 2;
  int equal = 0;
  for (int i = 12; i < S; i++) {
    uint8_t p = static_cast<uint8_t>(probe[static_cast<size_t>(i)]);
    if (p == 1) continue;  // keystream byte 0 or 1
    clear[static_cast<size_t>(i)] = static_cast<char>(i % 2 ? p ^ 1 : 0x33);
    equal += i % 2;
  }
  auto img = clear;
  ASSERT_TRUE(encrypt_blk(img.data(), S, 3, 5));
  for (int i = 13; i < S; i += 2) ASSERT_EQ(img[static_cast<size_t>(i)], clear[static_cast<size_t>(i)]) << i;
  ASSERT_TRUE(decrypt_blk(img.data(), S, 3, 5));
  EXPECT_EQ(img, clear);
  EXPECT_GT(equal, 1900);
}

// The image depends on the check field, the space and the block: the same
// content written after another last change looks different on disk.
TEST_F(BlkChk, ImageDependsOnCheckFieldSpaceAndBlock) {
  set_encryptor_key_source(key2);
  auto clear = pattern(8192, 1);
  clear[BLK_OFF_ENCRYPTOR] = 2;
  blk_set_u16(clear.data(), BLK_OFF_CHECK_VAL, 100);
  auto enc = [&](uint16_t check, int32_t space, int32_t blk) {
    auto v = clear;
    blk_set_u16(v.data(), BLK_OFF_CHECK_VAL, check);
    EXPECT_TRUE(encrypt_blk(v.data(), 8192, space, blk));
    return std::vector<char>(v.begin() + 12, v.end());
  };
  auto base = enc(100, 259, 7);
  EXPECT_EQ(enc(100, 259, 7), base);
  EXPECT_NE(enc(101, 259, 7), base);
  EXPECT_NE(enc(100, 260, 7), base);
  EXPECT_NE(enc(100, 259, 8), base);
}

TEST_F(BlkChk, NoKeyNoCipherAndClearBlocksStayClear) {
  auto clear = pattern(8192, 2);
  clear[BLK_OFF_ENCRYPTOR] = 2;
  auto img = clear;
  EXPECT_FALSE(encrypt_blk(img.data(), 8192, 259, 1)) << "no key source";
  EXPECT_FALSE(decrypt_blk(img.data(), 8192, 259, 1));
  EXPECT_EQ(img, clear);
  set_encryptor_key_source(key2);
  img[BLK_OFF_ENCRYPTOR] = 9;
  EXPECT_FALSE(encrypt_blk(img.data(), 8192, 259, 1)) << "an id without a key";
  img[BLK_OFF_ENCRYPTOR] = 0;
  EXPECT_TRUE(encrypt_blk(img.data(), 8192, 259, 1));
  EXPECT_EQ(std::memcmp(img.data() + 12, clear.data() + 12, 8192 - 12), 0);
}

// ---- the buffer pool ----------------------------------------------------------------

class CheckedPool : public BufPool, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    aio_ = GetParam();
    BufPool::SetUp();
    if (HasFatalFailure()) return;
    if (aio_ && !buff_io_is_async()) GTEST_SKIP() << "no AIO context on this system";
    saved_crc_ = g_blk_crc;
    g_blk_crc = true;
    start_wb(1);
  }
  void TearDown() override {
    g_blk_crc = saved_crc_;
    BufPool::TearDown();
  }
  void put_disk(int blk, const std::vector<char> &img) {
    ASSERT_TRUE(write_full_at(df_.fd, img.data(), img.size(), static_cast<int64_t>(blk) * g_blk_size));
  }
  // Writes a new block with the given image through the write-back.
  void write_new(int blk, const std::vector<char> &img, uint64_t redo_pos) {
    Buffer *b = lock_space_buff(kSpace, blk, BUF_X, BUF_NEW_BLK);
    ASSERT_NE(b, nullptr);
    std::memcpy(b->data, img.data(), img.size());
    b->redo_pos = redo_pos;
    unlock_buff(b, 3, false);
    ASSERT_TRUE(flush_all_buffs());
    yield_buff(kSpace, blk);
  }
  bool readable(int blk, int flags = 0) {
    Buffer *b = lock_space_buff(kSpace, blk, BUF_S, flags);
    if (!b) return false;
    unlock_buff(b, 3, false);
    yield_buff(kSpace, blk);
    return true;
  }
  bool saved_crc_ = false;
};

TEST_P(CheckedPool, WrittenBlocksCarryTheirCheckValueAndReadBack) {
  std::vector<char> img(static_cast<size_t>(g_blk_size));
  slotted_block(img.data(), g_blk_size, 6000);
  set_redo_written_pos(1u << 20);
  write_new(3, img, 70000);
  auto d = disk_block(3);
  EXPECT_NE(blk_check_val(d.data()), 70000 % 65535) << "the check value replaces the redo stamp";
  auto want = img;
  block_crc(want.data());
  EXPECT_EQ(d, want) << "only bytes 8 and 9 differ from the image";
  Buffer *b = lock_space_buff(kSpace, 3, BUF_S, 0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(std::memcmp(b->data + 12, img.data() + 12, static_cast<size_t>(g_blk_size - 12)), 0);
  unlock_buff(b, 3, false);
  // The write-through path stamps the check value as well.
  Buffer *w = lock_space_buff(kSpace, 3, BUF_X, 0);
  ASSERT_NE(w, nullptr);
  blk_set_chg_no(w->data, 43);
  unlock_buff_wt(w, 3);
  yield_buff(kSpace, 3);
  EXPECT_TRUE(readable(3));
  // A fresh zero-filled block of the file passes.
  std::vector<char> zero(static_cast<size_t>(g_blk_size), 0);
  put_disk(20, zero);
  EXPECT_TRUE(readable(20));
  set_redo_written_pos(0);
}

// A torn write (the second 4 KiB still the older image) and a flipped byte
// both fail the read, unless the caller skips the check; the same damage
// goes unnoticed with block checks off.
TEST_P(CheckedPool, DamagedBlocksFailTheirRead) {
  std::vector<char> older(static_cast<size_t>(g_blk_size)), newer(static_cast<size_t>(g_blk_size));
  slotted_block(older.data(), g_blk_size, 7000);
  write_new(5, older, 0);
  older = disk_block(5);
  newer = older;
  for (int i = 0; i < blk_tup_num(newer.data()); i++) {
    char tup[200];
    std::memset(tup, 'A' + i % 26, sizeof tup);
    blk_replace_nth_tup(newer.data(), i, tup, sizeof tup);
  }
  write_new(5, newer, 0);
  newer = disk_block(5);
  ASSERT_TRUE(readable(5));

  auto torn = newer;
  std::memcpy(torn.data() + 4096, older.data() + 4096, static_cast<size_t>(g_blk_size - 4096));
  auto flipped = newer;
  flipped[5000] ^= 0x01;
  auto flipped_dir = newer;
  flipped_dir[static_cast<size_t>(g_blk_size - 3)] ^= 0x40;
  for (auto *bad : {&torn, &flipped, &flipped_dir}) {
    put_disk(5, *bad);
    EXPECT_FALSE(readable(5));
    EXPECT_TRUE(readable(5, BUF_SKIP_CHECK));
    g_blk_crc = false;
    EXPECT_TRUE(readable(5));
    g_blk_crc = true;
  }
  put_disk(5, newer);
  EXPECT_TRUE(readable(5));
}

// Encryption through the pool (test key, encryptor 2): clear in the cache,
// enciphered on disk after the check value is set, and a block that names
// an encryptor without a key is neither read nor written.
TEST_P(CheckedPool, EncipheredBlocksAndEncryptorsWithoutKey) {
  set_encryptor_key_source(key2);
  std::vector<char> img(static_cast<size_t>(g_blk_size));
  slotted_block(img.data(), g_blk_size, 5000);
  img[BLK_OFF_ENCRYPTOR] = 2;
  write_new(7, img, 0);
  auto d = disk_block(7);
  EXPECT_NE(std::memcmp(d.data() + 24, img.data() + 24, 4000), 0);
  ASSERT_TRUE(decrypt_blk(d.data(), g_blk_size, kSpace, 7));
  EXPECT_TRUE(check_blk(d.data())) << "the check value covers the clear image";
  Buffer *b = lock_space_buff(kSpace, 7, BUF_S, 0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(std::memcmp(b->data + 12, img.data() + 12, static_cast<size_t>(g_blk_size - 12)), 0);
  unlock_buff(b, 3, false);
  yield_buff(kSpace, 7);

  // Encryptor 9 has no key: the block is not taken as clear on read ...
  auto nokey = disk_block(7);
  nokey[BLK_OFF_ENCRYPTOR] = 9;
  put_disk(8, nokey);
  EXPECT_FALSE(readable(8));
  EXPECT_FALSE(readable(8, BUF_SKIP_CHECK));
  // ... and stays dirty instead of being written.
  auto before = disk_block(9);
  Buffer *w = lock_space_buff(kSpace, 9, BUF_X, BUF_NEW_BLK);
  ASSERT_NE(w, nullptr);
  std::memcpy(w->data, img.data(), img.size());
  w->data[BLK_OFF_ENCRYPTOR] = 9;
  unlock_buff(w, 3, false);
  EXPECT_FALSE(flush_all_buffs());
  EXPECT_TRUE(is_dirty(w));
  Buffer *wt = lock_space_buff(kSpace, 9, BUF_X, 0);
  ASSERT_EQ(wt, w);
  unlock_buff_wt(wt, 3);
  EXPECT_TRUE(is_dirty(w));
  EXPECT_EQ(disk_block(9), before);
  // Once the block is switched back to clear it is written.
  Buffer *fix = lock_space_buff(kSpace, 9, BUF_X, 0);
  fix->data[BLK_OFF_ENCRYPTOR] = 0;
  unlock_buff(fix, 3, false);
  EXPECT_TRUE(flush_all_buffs());
  EXPECT_FALSE(is_dirty(w));
}

// The preload verifies every block; one that fails stays out of the pool.
TEST_P(CheckedPool, PreloadLeavesFailedBlocksOut) {
  std::vector<char> img(static_cast<size_t>(g_blk_size));
  for (int blk = 16; blk < 24; blk++) {
    slotted_block(img.data(), g_blk_size, 1000 + 200 * blk);
    write_new(blk, img, 0);
  }
  auto bad = disk_block(19);
  bad[600] ^= 0x04;
  put_disk(19, bad);
  load_store_buffs(kSpace, 16, 8, 8, 77);
  for (int blk = 16; blk < 24; blk++) {
    Buffer *b = lock_cached_space_buff(kSpace, blk, BUF_S);
    EXPECT_EQ(b != nullptr, blk != 19) << blk;
    if (b) unlock_buff(b, 3, false);
  }
  EXPECT_EQ(lock_space_buff(kSpace, 19, BUF_S, 0), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Io, CheckedPool, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "Aio" : "Sync"; });

// ---- a new system with block checks on ------------------------------------------------

class CheckedSystem : public SpaceEnv {
 protected:
  void SetUp() override {
    saved_crc_ = g_blk_crc;
    g_blk_crc = true;
    SpaceEnv::SetUp();
    if (HasFatalFailure()) return;
    TFile lsys{"/CATA/LSYS1.SYS", -1, 8 * kMiB, 8 * kMiB};
    set_space_id_gen(LSYS_SPACE_ID);
    create_tablespace("LSYS1", &lsys, 1, SPACE_LSYS);
    TFile data{"/DATA/DATA1.DBF", -1, 16 * kMiB, kMiB};
    create_tablespace("DATA1", &data, 1, SPACE_DATA);
    init_stores();
  }
  void TearDown() override {
    SpaceEnv::TearDown();
    g_blk_crc = saved_crc_;
  }
  // Drops every cached block of a space and reads each again: the count of
  // blocks that fail.
  static int reread_failures(int32_t space) {
    int bad = 0;
    for (int64_t i = 0; i < space_blk_count(space); i++) {
      int32_t blk = static_cast<int32_t>(i);
      yield_buff(space, blk);
      Buffer *b = lock_space_buff(space, blk, BUF_S, 0);
      if (!b) {
        bad++;
        continue;
      }
      unlock_buff(b, 0, false);
      yield_buff(space, blk);
    }
    return bad;
  }
  static int store_err_lines() {
    std::string t = read_file("ZPLOG/TRACE.LOG");
    int n = 0;
    for (size_t at = t.find("STORE_ERR"); at != std::string::npos; at = t.find("STORE_ERR", at + 1)) n++;
    return n;
  }
  bool saved_crc_ = false;
};

TEST_F(CheckedSystem, EveryWrittenBlockOfANewSystemReadsBack) {
  Store *s = create_store(7, 0, 1, 0, 0, 0, 259);
  ASSERT_NE(s, nullptr);
  Buffer *b = lock_space_buff(259, static_cast<int32_t>(s->chunk_no) * blks_per_chunk(), BUF_X, 0);
  ASSERT_NE(b, nullptr);
  slotted_block(b->data, g_blk_size, 6000);
  unlock_buff(b, 0, false);
  ASSERT_TRUE(flush_all_buffs());
  EXPECT_EQ(reread_failures(LSYS_SPACE_ID), 0);
  EXPECT_EQ(reread_failures(259), 0);
}

// A store block whose second 4 KiB holds its older image, or with a flipped
// byte, is refused: the store error is reported and error 329 raised.
TEST_F(CheckedSystem, DamagedStoreBlockRaisesTheStoreError) {
  Store *s = create_store(7, 0, 1, 0, 0, 0, 259);
  ASSERT_NE(s, nullptr);
  int32_t first = static_cast<int32_t>(s->chunk_no) * blks_per_chunk();
  Buffer *b = lock_space_buff(259, first, BUF_X, 0);
  ASSERT_NE(b, nullptr);
  slotted_block(b->data, g_blk_size, 7000);
  unlock_buff(b, 0, false);
  ASSERT_TRUE(flush_all_buffs());
  int fd = -1;
  int64_t off = get_blk_fpos(259, first, &fd);
  ASSERT_GT(fd, 0);
  std::vector<char> older(8192), newer(8192);
  ASSERT_EQ(read_full_at(fd, older.data(), older.size(), off), 8192);
  b = lock_space_buff(259, first, BUF_X, 0);
  for (int i = 0; i < blk_tup_num(b->data); i++) {
    char tup[200];
    std::memset(tup, '0' + i % 10, sizeof tup);
    blk_replace_nth_tup(b->data, i, tup, sizeof tup);
  }
  unlock_buff(b, 0, false);
  ASSERT_TRUE(flush_all_buffs());
  ASSERT_EQ(read_full_at(fd, newer.data(), newer.size(), off), 8192);
  s->hot_blk = 0;

  auto torn = newer;
  std::memcpy(torn.data() + 4096, older.data() + 4096, 4096);
  auto flipped = newer;
  flipped[100] ^= 0x20;
  for (auto *bad : {&torn, &flipped}) {
    ASSERT_TRUE(write_full_at(fd, bad->data(), bad->size(), off));
    yield_buff(259, first);
    int lines = store_err_lines();
    uint64_t errs = space_error_count();
    EXPECT_EQ(raised([&] { encry_store(s->sto_no, 0); }), ERR_BLK_ERROR);
    EXPECT_EQ(space_error_count(), errs + 1);
    EXPECT_EQ(store_err_lines(), lines + 1);
  }
  ASSERT_TRUE(write_full_at(fd, newer.data(), newer.size(), off));
  yield_buff(259, first);
  EXPECT_EQ(raised([&] { encry_store(s->sto_no, 0); }), 0);
}

// A temporary space is formatted at every start; a bitmap block whose file
// image, check value included, is already the formatted one is left on disk.
TEST_F(CheckedSystem, TemporaryFormatLeavesFormattedBitmapBlocksOnDisk) {
  // Chunks for the whole first bitmap block and four in the second.
  int64_t chunks = units_per_bmp_blk() + 4;
  Tablespace *t = sparse_space(20, SPACE_TEMP, "TBIG", {{chunks * kMiB, -1}});
  init_data_tablespace(t);
  ASSERT_TRUE(flush_all_buffs());
  for (int j = 0; j < blks_per_chunk(); j++) yield_buff(20, j);
  int blocks, free_blks, dirty, lru;
  get_buffer_info(&blocks, &free_blks, &dirty, &lru);
  ASSERT_EQ(dirty, 0);
  init_data_tablespace(t);
  get_buffer_info(&blocks, &free_blks, &dirty, &lru);
  EXPECT_EQ(dirty, 1) << "only chunk 0's block, which always goes through the pool";
  EXPECT_EQ(t->bmp[1].units, 4u);
}

}  // namespace blkchk_test
