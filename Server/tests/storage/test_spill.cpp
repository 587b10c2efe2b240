// Spill files on real temporary spaces with 1 MiB chunks (four temporary
// blocks each): growth by whole stores, records across block and chunk
// borders, both framings walked forwards and backwards, seeking, and the
// end of a request deleting a file left open.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "server/request.h"
#include "storage/spill.h"
#include "storage/srow.h"
#include "test_tmp_store_fixture.h"
#include "types/zpvar.h"

namespace spill_test {

class SpillTest : public TmpStoreEnv {
 protected:
  void TearDown() override {
    run_cleanups(curr_thd());
    TmpStoreEnv::TearDown();
  }
  // A serialised row of one text value of n bytes, each byte from seed.
  std::vector<char> row(int n, char seed) {
    std::string text(static_cast<size_t>(n), ' ');
    for (int i = 0; i < n; i++) text[static_cast<size_t>(i)] = static_cast<char>(seed + i % 23);
    ZPVar v{};
    var_set_bytes(&v, text.data(), static_cast<uint32_t>(n));
    v.flags |= VAR_NOTNULL;
    int len = 0;
    SRow *r = make_srow(&v, 1, len);
    std::vector<char> out(reinterpret_cast<char *>(r), reinterpret_cast<char *>(r) + len);
    var_free(&v);
    return out;
  }
  static const SRow *srow(const std::vector<char> &r) { return reinterpret_cast<const SRow *>(r.data()); }
  static std::string bytes(const ZPVar &v) { return std::string(var_data(&v), v.len); }
  static std::string str(const std::vector<char> &r) { return std::string(r.begin(), r.end()); }
  // Fills the file with n filler bytes from its position on.
  static void fill(VFile *f, int64_t n) {
    std::vector<char> z(static_cast<size_t>(n), 'z');
    ASSERT_EQ(vf_write(f, z.data(), n), n);
  }
  static int chain_len(uint32_t first) {
    int n = 0;
    for (Store *s = get_store(first); s; s = s->next_no ? get_store(s->next_no) : nullptr) n++;
    return n;
  }
  static constexpr int64_t K = 1024 * 1024;
  static constexpr int64_t T = TMP_BLK_SIZE;
};

// A write that would end exactly at the end of the chunks appends a store
// first; one that ends a byte before does not.
TEST_F(SpillTest, WriteEndingAtAChunksEndAppendsAStoreFirst) {
  VFile *f = create_vfile(true);
  EXPECT_EQ(f->capacity, K);
  Store *s = get_store(f->first_sto);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(store_type(s), STO_TYPE_SPILL);
  EXPECT_TRUE(sto_is_tmp(s->sto_no));
  fill(f, K - 1);
  EXPECT_EQ(f->capacity, K);
  EXPECT_EQ(chain_len(f->first_sto), 1);
  char one = 'x';
  vf_write(f, &one, 1);  // ends exactly at the chunk's end
  EXPECT_EQ(f->capacity, 2 * K);
  EXPECT_EQ(chain_len(f->first_sto), 2);
  EXPECT_EQ(f->length, K);
  vf_seek(f, K - 1, 0);
  char back = 0;
  EXPECT_EQ(vf_read(f, &back, 1), 1);
  EXPECT_EQ(back, 'x');
  EXPECT_EQ(f->pos, K);
  delete_vfile(f);
}

// Records that straddle a temporary-block border and a chunk border read
// back byte for byte, by position and forwards.
TEST_F(SpillTest, RecordsAcrossBlocksAndChunksReadBackExactly) {
  VFile *f = create_vfile(true);
  auto a = row(300, 'a');
  auto b = row(50000, 'b');
  fill(f, T - 100);
  int64_t pa = vf_write_srow1(f, srow(a));
  EXPECT_EQ(pa, T - 100);
  fill(f, K - 20000 - f->pos);
  int64_t pb = vf_write_srow1(f, srow(b));
  EXPECT_EQ(pb, K - 20000);
  EXPECT_EQ(chain_len(f->first_sto), 2);
  vf_release_buff(f);
  EXPECT_EQ(f->cur_buf, nullptr);

  // The bytes before each record are the filler still: nothing wrapped.
  char head[64];
  for (int64_t at : {int64_t{0}, K - 20064}) {
    vf_seek(f, at, 0);
    ASSERT_EQ(vf_read(f, head, 64), 64);
    EXPECT_EQ(std::string(head, 64), std::string(64, 'z')) << at;
  }
  ZPVar v{};
  ASSERT_TRUE(vf_pread_row(f, pb, &v));
  EXPECT_EQ(v.len, b.size());
  EXPECT_EQ(bytes(v), str(b));
  EXPECT_EQ(v.buf[v.len], 0) << "a zero byte after the data";
  ASSERT_TRUE(vf_pread_row(f, pa, &v));
  EXPECT_EQ(bytes(v), str(a));
  EXPECT_EQ(vf_skip_row1(f, pa, 1), pa + 2 + static_cast<int64_t>(a.size()));
  EXPECT_EQ(vf_skip_row1(f, f->length, 1), -1);
  vf_seek(f, 0, 2);
  EXPECT_FALSE(vf_read_row1(f, &v)) << "nothing after the last record";
  var_free(&v);
  delete_vfile(f);
}

// Short reads and writes mixed with seeks, with the block kept between
// calls and without, against a byte model of the file: the copies that end
// inside the held block, one byte before its end, at its end or past it,
// after seeks inside the block, to another block and to another chunk.
TEST_F(SpillTest, ShortCopiesAndSeeksMatchAByteModel) {
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "block kept" : "block released");
    VFile *f = create_vfile(keep);
    std::string model;
    uint64_t seed = 12345;
    auto rnd = [&seed](int64_t n) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      return static_cast<int64_t>((seed >> 33) % static_cast<uint64_t>(n));
    };
    // A length that ends the copy near the end of the position's block.
    auto len_at = [&](int64_t pos) -> int64_t {
      const int64_t to_end = T - pos % T;
      switch (rnd(6)) {
        case 0: return to_end > 1 ? to_end - 1 : 1;
        case 1: return to_end;
        case 2: return to_end + 1;
        case 3: return 1 + rnd(8);
        case 4: return 1 + rnd(300);
        default: return 1 + rnd(T + 50);
      }
    };
    for (int step = 0; step < 3000; step++) {
      const int64_t pos = f->pos;
      ASSERT_LE(pos, static_cast<int64_t>(model.size()));
      const int64_t kind = rnd(10);
      if (kind < 4 && static_cast<int64_t>(model.size()) < 2 * K) {
        const int64_t n = len_at(pos);
        std::string data(static_cast<size_t>(n), static_cast<char>('a' + step % 26));
        data.front() = static_cast<char>('A' + rnd(26));
        data.back() = static_cast<char>('A' + rnd(26));
        ASSERT_EQ(vf_write(f, data.data(), n), n);
        if (static_cast<int64_t>(model.size()) < pos + n) model.resize(static_cast<size_t>(pos + n));
        model.replace(static_cast<size_t>(pos), static_cast<size_t>(n), data);
        ASSERT_EQ(f->length, static_cast<int64_t>(model.size()));
      } else if (kind < 8) {
        const int64_t n = len_at(pos);
        std::string got(static_cast<size_t>(n), '\0');
        const int64_t want = std::min<int64_t>(n, static_cast<int64_t>(model.size()) - pos);
        ASSERT_EQ(vf_read(f, got.data(), n), want);
        ASSERT_EQ(got.substr(0, static_cast<size_t>(want)), model.substr(static_cast<size_t>(pos), static_cast<size_t>(want)))
            << "step " << step << " at " << pos;
      } else {
        // Inside the block, or anywhere in the file.
        const int64_t to = kind == 8 ? pos - pos % T + rnd(T) : rnd(static_cast<int64_t>(model.size()) + 1);
        vf_seek(f, to, 0);
        ASSERT_EQ(f->pos, std::min<int64_t>(to, static_cast<int64_t>(model.size())));
      }
    }
    std::string all(model.size(), '\0');
    vf_seek(f, 0, 0);
    ASSERT_EQ(vf_read(f, all.data(), static_cast<int64_t>(all.size())), static_cast<int64_t>(all.size()));
    EXPECT_EQ(all, model);
    EXPECT_GT(model.size(), static_cast<size_t>(K)) << "the file reached a second chunk";
    delete_vfile(f);
  }
}

// Double framing: A, B, C read backwards from the end give C, B, A, then
// false; forwards A, B, C, then false.
TEST_F(SpillTest, DoubleFramedRecordsWalkBothWays) {
  VFile *f = create_vfile(true);
  auto a = row(4, 'a');  // an 8-byte row image: inline in the cell
  auto b = row(3000, 'b');
  auto c = row(40, 'c');
  ASSERT_LE(a.size(), 8u);
  int64_t pa = vf_write_srow(f, srow(a));
  int64_t pb = vf_write_srow(f, srow(b));
  int64_t pc = vf_write_srow(f, srow(c));
  EXPECT_EQ(pa, 0);
  EXPECT_EQ(pb, static_cast<int64_t>(a.size()) + 4);
  ZPVar v{};
  for (const auto *want : {&c, &b, &a}) {
    ASSERT_TRUE(vf_back_read_row(f, &v));
    EXPECT_EQ(bytes(v), str(*want));
  }
  EXPECT_EQ(f->pos, 0);
  EXPECT_FALSE(vf_back_read_row(f, &v));
  for (const auto *want : {&a, &b, &c}) {
    ASSERT_TRUE(vf_read_row(f, &v));
    EXPECT_EQ(bytes(v), str(*want));
  }
  EXPECT_FALSE(vf_read_row(f, &v));
  EXPECT_EQ(vf_skip_row(f, pa, 1), pb);
  EXPECT_EQ(vf_skip_row(f, pc, -1), pb);
  EXPECT_EQ(vf_skip_row(f, 0, -1), -1);
  EXPECT_EQ(vf_skip_row(f, f->length, 1), -1);

  // A trailing length that differs from the leading one fails the read.
  uint16_t bad = 7;
  vf_seek(f, pc - 2, 0);
  vf_write(f, &bad, 2);
  vf_seek(f, pb, 0);
  EXPECT_FALSE(vf_read_row(f, &v));
  EXPECT_TRUE(var_is_null(&v));
  var_free(&v);
  delete_vfile(f);
}

TEST_F(SpillTest, SeekClampsAndReadsAtTheEndReturnNothing) {
  VFile *f = create_vfile(true);
  fill(f, 100);
  EXPECT_EQ(vf_seek(f, 10, 2), 100);
  EXPECT_EQ(vf_seek(f, -5, 0), 0);
  EXPECT_EQ(vf_seek(f, 40, 1), 40);
  EXPECT_EQ(vf_seek(f, 3, 9), 40) << "an unknown whence keeps the position";
  vf_seek(f, 0, 2);
  char buf[8];
  EXPECT_EQ(vf_read(f, buf, 8), 0);
  EXPECT_EQ(f->pos, 100);
  ZPVar v{};
  EXPECT_FALSE(vf_read_row1(f, &v));
  // Overwriting in place keeps the length.
  vf_seek(f, 10, 0);
  vf_write(f, "QQ", 2);
  EXPECT_EQ(f->length, 100);
  vf_seek(f, 9, 0);
  EXPECT_EQ(vf_read(f, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "zQQz");
  delete_vfile(f);
}

// The end of a request deletes a file still open, with all its stores.
TEST_F(SpillTest, RequestEndDropsAFileLeftOpen) {
  VFile *f = create_vfile(true);
  fill(f, K + 10);  // two stores, the last block still held
  uint32_t s1 = f->first_sto;
  uint32_t s2 = get_store(s1)->next_no;
  ASSERT_NE(get_store(s2), nullptr);
  VFile *g = create_vfile(false);
  delete_vfile(g);  // a file deleted by its user leaves the ring
  ThdCleanup *ring = &curr_thd()->cleanups;
  EXPECT_EQ(ring->next, &f->link);
  run_cleanups(curr_thd());
  EXPECT_EQ(ring->next, ring);
  EXPECT_EQ(get_store(s1), nullptr);
  EXPECT_EQ(get_store(s2), nullptr);
  EXPECT_EQ(curr_thd()->held_num, 0) << "the held block was released";
}

TEST_F(SpillTest, NoTemporarySpaceForMoreChunks) {
  VFile *f = create_vfile(true);
  fill(f, K - 10);
  t1_->media_err = 1;
  t2_->media_err = 1;
  EXPECT_EQ(raised([&] { fill(f, 20); }), ERR_STORE_ALLOC);
  t1_->media_err = 0;
  t2_->media_err = 0;
  EXPECT_EQ(f->length, K - 10) << "nothing written";
  delete_vfile(f);
}

}  // namespace spill_test
