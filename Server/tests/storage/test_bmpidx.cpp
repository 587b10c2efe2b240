// Bitmap index rows, let lists and their selection, entry maintenance with
// let splits and deferred deletions, and the bulk build: the controller that
// packs entries into lets, and the ordering of its sorted input streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "catalog/table.h"
#include "frame/error.h"
#include "frame/node_id.h"
#include "frame/thd.h"
#include "storage/bmpidx.h"
#include "storage/bmplet.h"
#include "storage/srow.h"
#include "storage/store.h"
#include "storage/tablespace.h"
#include "test_btidx_fixture.h"
#include "txn/transctl.h"

namespace bmpidx_test {

using namespace btidx_test;

// A bitmap index over column A (INT8) of the B-tree fixture's table, on a
// let chain of its own.
class BmpIdxEnv : public BtIdxEnv {
 protected:
  void SetUp() override {
    BtIdxEnv::SetUp();
    if (HasFatalFailure()) return;
    close_btidx_parti(&x_, 0);
    x_.index_type = IDX_BITMAP;
    head_ = create_gstore(0x10000004DULL, 1, 0, 0, 0);
    ASSERT_NE(head_, 0u);
    ASSERT_EQ(open_bmpidx_parti(&x_, 0, head_), 1);
  }
  void TearDown() override {
    close_bmpidx_parti(&x_, 0);
    BtIdxEnv::TearDown();
  }

  // The positions of the entries with keys in [lo, hi], over the lets that
  // pick_bmplets names.
  std::vector<long long> find(Key *lo, Key *hi) {
    int n = 0;
    LetPair *lp = pick_bmplets(&x_, 0, lo, hi, n);
    std::vector<long long> out;
    for (int i = 0; i < n; i++) {
      XVector1K<long long> v;
      bmplet_get_rowposs(get_store(lp[i].sto_no), lo, hi, 1, v);
      for (int j = 0; j < v.count; j++) out.push_back(v[j]);
      v.clear();
    }
    if (lp) mc_free(lp);
    return out;
  }
  std::vector<long long> find(int64_t a) {
    Key *k = key_i8(a);
    std::vector<long long> out = find(k, k);
    key_free(k);
    return out;
  }
  // The positions one let holds for key a.
  std::vector<long long> in_let(int i, int64_t a) {
    Key *k = key_i8(a);
    XVector1K<long long> v;
    bmplet_get_rowposs(let_store(i), k, k, 1, v);
    std::vector<long long> out;
    for (int j = 0; j < v.count; j++) out.push_back(v[j]);
    v.clear();
    key_free(k);
    return out;
  }
  Bmplet *let(int i) { return bmp_lets(&x_, 0)[i]; }
  // The lowest key of let i (INT8).
  int64_t low_key(int i) {
    int l;
    const char *c = irow_col(reinterpret_cast<const char *>(let(i)), 6, 1, 0, &l);
    int64_t v = 0;
    if (c && l == 8) std::memcpy(&v, c, 8);
    return v;
  }
  // Splits the partition's only let once.
  void split_head() {
    GStore g{};
    ASSERT_TRUE(get_gstore(head_, g));
    sys_split_bmplet(1, 77, 5, 0, head_, head_, static_cast<unsigned>(g.split_num()), 1, 1, types_);
    ASSERT_EQ(partis_[0].let_num, 2);
  }
  std::vector<long long> sorted(std::vector<long long> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
};

// ---- index rows ---------------------------------------------------------------------

// A NULL first key column gives no entry (insert and delete do nothing);
// a NULL later column is indexed as NULL; rows are limited to 1024 bytes
// on 8 KiB blocks, and the error names the limit.
TEST_F(BmpIdxEnv, RowsOfRecordsAndTheirLimits) {
  Record *null_a = make_record(curr_mem(), 3);
  EXPECT_EQ(make_bmp_irow(&x_, null_a, 5, curr_mem()), nullptr);
  insert_bmpidx(&x_, null_a, 5);
  Key *lo = key_alloc(1), *hi = key_alloc(1);
  lo->n = hi->n = 1;
  key_col(lo, 0)->marker = -1;
  key_col(hi, 0)->marker = 1;
  EXPECT_TRUE(find(lo, hi).empty());
  TransCtl *t = curr_thd()->curr_trans;
  delete_bmpidx(&x_, null_a, 5);
  do_all_on_cmd_ok(t);
  do_all_on_commit(t);

  // Two key columns (A, B) with B NULL: the second offset is negative.
  std::vector<char> buf(sizeof(Index) + sizeof(IdxField) * 2, 0);
  auto *x2 = reinterpret_cast<Index *>(buf.data());
  std::memcpy(static_cast<void *>(x2), &x_, sizeof(Index));
  uint16_t types2[2] = {TID_I8, TID_I8};
  x2->key_num = 2;
  x2->key_types = types2;
  x2->fields[1] = x_.fields[0];
  x2->fields[1].field_no = 1;
  Record *r = rec(7);
  r->cols[1] = ZPVar{};
  auto *row = reinterpret_cast<char *>(make_bmp_irow(x2, r, 0x123, curr_mem()));
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(bmp_base(row), 0x123);
  EXPECT_EQ(rd16(row, 16), 18 + 4 + 8);
  EXPECT_EQ(rd16(row, 18), 22);
  EXPECT_EQ(rd16(row, 20), -30);
  mc_free(row);

  // Over column S (CHAR): 1024 bytes pass, 1025 raise 15 naming 1024.
  x_.fields[0].field_no = 2;
  x_.fields[0].type_id = TID_CHAR;
  types_[0] = TID_CHAR;
  ASSERT_EQ(bmp_irow_limit(), 1024);
  std::string ok(1024 - 20, 'x'), over(1024 - 19, 'x');
  Record *s = rec(1);
  s->cols[2].flags = VAR_NOTNULL | VAR_BYPTR;
  s->cols[2].val.ptr = ok.data();
  s->cols[2].len = static_cast<uint32_t>(ok.size());
  row = reinterpret_cast<char *>(make_bmp_irow(&x_, s, 9, curr_mem()));
  EXPECT_EQ(rd16(row, 16), 1024);
  mc_free(row);
  s->cols[2].val.ptr = over.data();
  s->cols[2].len = static_cast<uint32_t>(over.size());
  EXPECT_EQ(raised([&] { make_bmp_irow(&x_, s, 9, curr_mem()); }), ERR_IDX_DATA);
  EXPECT_NE(std::string(curr_thd()->err_msg).find("1024"), std::string::npos);
  key_free(lo);
  key_free(hi);
}

// ---- entry maintenance ---------------------------------------------------------------

// Entries of one key and run share one row; a deletion waits for the commit
// and one whose statement fails leaves the bit; the run's other bits stay.
TEST_F(BmpIdxEnv, InsertsShareRunsAndDeletionsWaitForCommit) {
  const long long m = (3LL << 32) | (2 << 16);
  for (long long p : {m, m + 5, m + 63, m + 64}) insert_bmpidx(&x_, rec(4), p);
  insert_bmpidx(&x_, rec(9), m + 1);
  EXPECT_EQ(find(4), (std::vector<long long>{m, m + 5, m + 63, m + 64}));
  EXPECT_EQ(bmplet_get_irow_num(let_store(0)), 4u);  // sentinel + two runs of 4 + one of 9

  TransCtl *t = curr_thd()->curr_trans;
  delete_bmpidx(&x_, rec(4), m + 5);
  do_all_on_cmd_err();
  do_all_on_cmd_ok(t);
  do_all_on_commit(t);
  EXPECT_EQ(find(4).size(), 4u);

  delete_bmpidx(&x_, rec(4), m + 5);
  delete_bmpidx(&x_, rec(4), m + 64);
  do_all_on_cmd_ok(t);
  EXPECT_EQ(find(4).size(), 4u);
  do_all_on_commit(t);
  EXPECT_EQ(find(4), (std::vector<long long>{m, m + 63}));
  EXPECT_EQ(find(9), (std::vector<long long>{m + 1}));
}

// After a split, a key equal to the second let's lowest key goes to the let
// before it; searches and deletions of that key visit both lets.
TEST_F(BmpIdxEnv, AKeyEqualToALetsLowestKeyGoesToTheLetBefore) {
  for (int i = 0; i < 6000; i++) insert_bmpidx(&x_, rec(i), (1LL << 32) | (static_cast<long long>(i) << 6));
  split_head();
  EXPECT_EQ(list(), chain());
  const int64_t low = low_key(1);
  ASSERT_GT(low, 0);
  EXPECT_EQ(in_let(1, low), (std::vector<long long>{(1LL << 32) | (low << 6)}));
  const long long extra = (2LL << 32) | 7;
  insert_bmpidx(&x_, rec(low), extra);
  EXPECT_EQ(in_let(0, low), (std::vector<long long>{extra}));
  EXPECT_EQ(sorted(find(low)), sorted({(1LL << 32) | (low << 6), extra}));
  for (int i = 0; i < 6000; i += 250) EXPECT_EQ(find(i).size(), 1u) << i;

  TransCtl *t = curr_thd()->curr_trans;
  delete_bmpidx(&x_, rec(low), (1LL << 32) | (low << 6));
  delete_bmpidx(&x_, rec(low), extra);
  do_all_on_cmd_ok(t);
  do_all_on_commit(t);
  EXPECT_TRUE(find(low).empty());
}

// A full let splits and the insert goes on with the same row; a full let
// that cannot split (one leaf) fails with 47 and stays whole.
TEST_F(BmpIdxEnv, FullLetsSplitOrRefuse) {
  for (int i = 0; i < 20; i++) insert_bmpidx(&x_, rec(i), (1LL << 32) | (i << 6));
  let_store(0)->flag2 |= STO_F2_LET_FULL;
  EXPECT_EQ(raised([&] { insert_bmpidx(&x_, rec(1000), 99); }), ERR_DISK_SPACE);
  EXPECT_EQ(partis_[0].let_num, 1);
  let_store(0)->flag2 &= ~STO_F2_LET_FULL;
  for (int i = 20; i < 6000; i++) insert_bmpidx(&x_, rec(i), (1LL << 32) | (static_cast<long long>(i) << 6));
  let_store(0)->flag2 |= STO_F2_LET_FULL;
  insert_bmpidx(&x_, rec(3), (5LL << 32) | 1);
  EXPECT_EQ(partis_[0].let_num, 2);
  EXPECT_EQ(sorted(find(3)), sorted({(1LL << 32) | (3 << 6), (5LL << 32) | 1}));
}

// ---- pick_bmplets -------------------------------------------------------------------

TEST_F(BmpIdxEnv, PickedLetsOfKeyRanges) {
  for (int i = 0; i < 6000; i++) insert_bmpidx(&x_, rec(i), (1LL << 32) | (static_cast<long long>(i) << 6));
  split_head();
  const int64_t L = low_key(1);
  struct Case {
    const char *what;
    int64_t lo, hi;
    int lo_marker, hi_marker;
    std::vector<uint32_t> lets;
  } cases[] = {
      {"high below the first let's key", -100, -50, 0, 0, {0}},
      {"inside the first let", 0, L - 1, 0, 0, {0}},
      {"the second let's lowest key", L, L, 0, 0, {0, 1}},
      {"above it", L + 1, L + 10, 0, 0, {1}},
      {"low marker -1 to high marker +1", 0, 0, -1, 1, {0, 1}},
      {"high below low", L + 10, 0, 0, 0, {}},
  };
  std::vector<uint32_t> gs = list();
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    Key *lo = key_i8(c.lo), *hi = key_i8(c.hi);
    key_col(lo, 0)->marker = c.lo_marker;
    key_col(hi, 0)->marker = c.hi_marker;
    int n = -1;
    LetPair *lp = pick_bmplets(&x_, 0, lo, hi, n);
    std::vector<uint32_t> got;
    for (int i = 0; i < n; i++) {
      uint16_t node;
      uint32_t sto, split;
      for (size_t j = 0; j < gs.size(); j++) {
        get_major_info(gs[j], node, sto, split);
        if (sto == lp[i].sto_no) got.push_back(static_cast<uint32_t>(j));
      }
    }
    EXPECT_EQ(got, c.lets);
    if (lp) mc_free(lp);
    key_free(lo);
    key_free(hi);
  }
}

// A reloaded list holds the same lets with the same descriptors.
TEST_F(BmpIdxEnv, AReloadedListMatchesTheSplitList) {
  for (int i = 0; i < 6000; i++) insert_bmpidx(&x_, rec(i), (1LL << 32) | (static_cast<long long>(i) << 6));
  split_head();
  const int64_t L = low_key(1);
  ASSERT_EQ(open_bmpidx_parti(&x_, 0, head_), 1);
  EXPECT_EQ(list(), chain());
  EXPECT_EQ(low_key(1), L);
  for (int i = 0; i < 6000; i += 500) EXPECT_EQ(find(i).size(), 1u) << i;
}

// Batched call 9 answers a let's descriptor after the request's 16 context
// bytes and its position; a store this node does not hold gets the failure
// reply (8 zero bytes, length 28).
TEST_F(BmpIdxEnv, BatchedCallNineRepliesAndFailures) {
  insert_bmpidx(&x_, rec(5), 77);
  char req[32] = {}, reply[20 + 4096];
  std::memset(req, 0x5A, 16);
  int16_t n = 1;
  int32_t pos = 3;
  uint32_t sto = let_store(0)->sto_no;
  std::memcpy(req + 16, &n, 2);
  std::memcpy(req + 20, &pos, 4);
  std::memcpy(req + 24, &sto, 4);
  EXPECT_EQ(on_rbc_get_bmplet(static_cast<uint16_t>(my_node_id), req, reply), 28);  // the lowest let: 8 bytes
  EXPECT_EQ(std::memcmp(reply, req, 16), 0);
  int32_t got_pos;
  std::memcpy(&got_pos, reply + 16, 4);
  EXPECT_EQ(got_pos, 3);
  uint32_t g;
  std::memcpy(&g, reply + 20, 4);
  EXPECT_EQ(g, head_);
  sto = 0xFFFFFF;
  std::memcpy(req + 24, &sto, 4);
  EXPECT_EQ(on_rbc_get_bmplet(static_cast<uint16_t>(my_node_id), req, reply), 28);
  EXPECT_EQ(std::string(reply + 20, 8), std::string(8, '\0'));
}

// ---- the bulk build --------------------------------------------------------------------

class BmpBulk : public BmpIdxEnv {
 protected:
  BmpLRow *entry(int64_t key, long long pos) {
    Record *r = rec(key);
    return make_bmp_irow(&x_, r, pos, curr_mem());
  }
  void give(BldBmpCtl &c, int64_t key, long long pos) {
    BmpLRow *row = entry(key, pos);
    c.insert_irow(row);
    mc_free(row);
  }
};

// Positions of one key that differ in their low 6 bits become one row; the
// first let begins with the leaf sentinel.
TEST_F(BmpBulk, EntriesOfOneRunCollapseIntoOneRow) {
  const long long m = (4LL << 32) | (9 << 16) | 64;
  {
    BldBmpCtl c(&x_, 0);
    for (long long p : {m, m + 1, m + 37, m + 63}) give(c, 1, p);
    give(c, 1, m + 64);
    give(c, 2, m + 2);
    EXPECT_EQ(c.count(), 6);
    c.flush();
    EXPECT_FALSE(c.store_open());
  }
  ASSERT_EQ(open_bmpidx_parti(&x_, 0, head_), 1);
  Store *s = let_store(0);
  EXPECT_EQ(bmplet_get_irow_num(s), 4u);
  Buffer *b = bt_lock(s, 1, BUF_S);
  const char *r0 = blk_tup(b->data, 0), *r1 = blk_tup(b->data, 1);
  EXPECT_EQ(rd16(r0, 16), 20);
  EXPECT_EQ(bmp_base(r0), -1);
  EXPECT_EQ(bmp_base(r1), m);
  EXPECT_EQ(static_cast<uint8_t>(r1[8]), 0x03);
  EXPECT_EQ(static_cast<uint8_t>(r1[12]), 0x20);
  EXPECT_EQ(static_cast<uint8_t>(r1[15]), 0x80);
  unlock_buff(b, 1, false);
  EXPECT_EQ(find(1), (std::vector<long long>{m, m + 1, m + 37, m + 63, m + 64}));
  EXPECT_EQ(find(2), (std::vector<long long>{m + 2}));
  EXPECT_EQ(let(0)->len, 8);
}

// Past three fifths of a chunk the controller opens a new let at the end of
// the chain; its descriptor carries the key of the first row it receives
// (the pending one), and announced lets reach the list at once.
TEST_F(BmpBulk, LaterLetsCarryTheKeyOfTheirFirstRow) {
  const int rows = blks_per_chunk() * g_blk_size * 3 / 5 / 28 + 2000;
  x_.reg_lets = 1;
  {
    BldBmpCtl c(&x_, 0);
    for (int i = 0; i < rows; i++) give(c, i, (1LL << 32) | (static_cast<long long>(i) << 6));
    c.flush();
  }
  x_.reg_lets = 0;
  ASSERT_EQ(partis_[0].let_num, 2);
  EXPECT_EQ(list(), chain());
  const int64_t L = low_key(1);
  Store *s = let_store(1);
  Buffer *b = bt_lock(s, 1, BUF_S);
  int l;
  const char *c0 = irow_col(blk_tup(b->data, 0), BMP_LHDR, 1, 0, &l);
  int64_t first = -1;
  std::memcpy(&first, c0, 8);
  unlock_buff(b, 1, false);
  EXPECT_EQ(first, L);
  EXPECT_EQ(find(L - 1).size(), 1u);
  EXPECT_EQ(find(L).size(), 1u);
  ASSERT_EQ(open_bmpidx_parti(&x_, 0, head_), 1);
  EXPECT_EQ(low_key(1), L);
  for (int i = 0; i < rows; i += 997) EXPECT_EQ(find(i), (std::vector<long long>{(1LL << 32) | (static_cast<long long>(i) << 6)})) << i;
}

// An entry that arrives as a let ends is still pending when the stream
// stops there: the final flush opens the next let for it.
TEST_F(BmpBulk, AnEntryArrivingAsALetEndsIsKept) {
  int last = -1;
  {
    BldBmpCtl c(&x_, 0);
    for (int i = 0; i < 1000000; i++) {
      give(c, i, (1LL << 32) | (static_cast<long long>(i) << 6));
      if (!c.store_open()) {
        last = i;
        break;
      }
    }
    ASSERT_GE(last, 0);
    EXPECT_TRUE(c.has_pending());
    c.flush();
    EXPECT_FALSE(c.has_pending());
  }
  ASSERT_EQ(open_bmpidx_parti(&x_, 0, head_), 1);
  EXPECT_EQ(partis_[0].let_num, 2);
  EXPECT_EQ(find(last), (std::vector<long long>{(1LL << 32) | (static_cast<long long>(last) << 6)}));
  EXPECT_EQ(find(last - 1).size(), 1u);
}

TEST(BmpBuildWay, RowCountNodesAndTemporaryTables) {
  struct Case {
    int64_t rows;
    int temp;
    int way;
  } cases[] = {
      {0, 0, BMPIDX_BUILD_ROWS},
      {1048575, 0, BMPIDX_BUILD_ROWS},
      {1048576, 0, BMPIDX_BUILD_BULK},
      {5000000, 1, BMPIDX_BUILD_ROWS},
  };
  for (auto &c : cases) {
    Table t{};
    t.record_num = c.rows;
    t.temp_type = c.temp;
    EXPECT_EQ(bmpidx_build_way(&t), c.way) << c.rows;
  }
}

// ---- stream ordering ---------------------------------------------------------------------

// Sort rows (key, position) handed out one by one.
class VecSource : public BmpRowSource {
 public:
  explicit VecSource(std::vector<std::pair<int64_t, int64_t>> rows) : rows_(std::move(rows)) {}
  SRow *next() override {
    if (at_ >= rows_.size()) return nullptr;
    ZPVar v[2]{};
    set_i8(&v[0], rows_[at_].first);
    set_i8(&v[1], rows_[at_].second);
    at_++;
    int len = 0;
    return make_srow(v, 2, len);
  }

 private:
  std::vector<std::pair<int64_t, int64_t>> rows_;
  size_t at_ = 0;
};

class BmpStreams : public BmpIdxEnv {};

// Streams of sorted (key, position) rows, some empty from the start, some
// ending early: QuickSort puts the first rows in order with the exhausted
// streams last, and resort_pipes keeps the merge in (key, position) order,
// equal keys of different streams included.
TEST_F(BmpStreams, SortAndResortOverTwoThreeAndSixStreams) {
  using Rows = std::vector<std::pair<int64_t, int64_t>>;
  struct Case {
    const char *what;
    std::vector<Rows> streams;
  } cases[] = {
      {"two, one empty", {{{1, 10}, {2, 20}}, {}}},
      {"two, equal keys", {{{5, 3}, {5, 9}, {7, 1}}, {{5, 4}, {5, 8}, {6, 0}}}},
      {"three, one ends early", {{{1, 1}}, {{0, 5}, {3, 6}, {9, 7}}, {{2, 2}, {2, 3}, {8, 4}}}},
      {"three, two empty", {{}, {{4, 4}, {4, 5}}, {}}},
      {"six, mixed", {{{3, 1}, {3, 7}}, {}, {{1, 2}, {3, 3}, {3, 9}}, {{0, 0}}, {{3, 2}, {4, 1}}, {}}},
  };
  std::mt19937 rnd(7);
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // Six random streams of few keys (many ties) as a further case.
  for (int r = 0; r < 20; r++) {
    std::vector<Rows> ss(6);
    int64_t pos = 0;
    for (auto &s : ss) {
      int n = static_cast<int>(rnd() % 6);
      for (int i = 0; i < n; i++) s.push_back({static_cast<int64_t>(rnd() % 4), pos++});
      std::sort(s.begin(), s.end());
    }
    all.push_back({"random six", ss});
  }
  for (auto &c : all) {
    SCOPED_TRACE(c.what);
    XVector<SortPipe> v;
    Rows expect;
    for (auto &s : c.streams) {
      v.add(SortPipe{nullptr, nullptr, new VecSource(s)});
      expect.insert(expect.end(), s.begin(), s.end());
    }
    std::sort(expect.begin(), expect.end());
    for (int i = 0; i < v.count; i++) sortpipe_read(v[i]);
    int sel = 2;
    QuickSort<XVector<SortPipe>, SortPipe>(v, 0, v.count - 1, sel, &x_);
    for (int i = 0; i + 1 < v.count; i++) {
      if (!v[i].row) {
        EXPECT_EQ(v[i + 1].row, nullptr) << i;
      } else if (v[i + 1].row) {
        EXPECT_LE(bmp_cmp_srow(&x_, v[i].row, v[i + 1].row), 0) << i;
      }
    }
    Rows got;
    while (v[0].row) {
      int l;
      int64_t k, p;
      std::memcpy(&k, srow_col(v[0].row, 0, &l), 8);
      std::memcpy(&p, srow_col(v[0].row, 1, &l), 8);
      got.push_back({k, p});
      sortpipe_read(v[0]);
      resort_pipes(&x_, v);
    }
    EXPECT_EQ(got, expect);
    for (int i = 0; i < v.count; i++) delete v[i].src;
    v.clear();
  }
}

}  // namespace bmpidx_test
