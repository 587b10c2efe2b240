// B-tree let searches: range bounds and markers, the filter, the skip scan,
// the batched search and its re-locking, the stop row, the entry test and a
// let taller than the held levels.
#include <atomic>

#include "btlet_test_fixture.h"
#include "storage/expr_iface.h"

namespace btlet_search_test {

using namespace btfix;

const uint16_t kTwo[2] = {TID_I8, TID_I8};
const uint16_t kChr[1] = {TID_CHAR};

// A leaf row of two 8-byte integer keys.
std::vector<char> row2(uint64_t pos, int64_t a, int64_t b) {
  const char *v[2] = {reinterpret_cast<const char *>(&a), reinterpret_cast<const char *>(&b)};
  int l[2] = {8, 8};
  char *r = make_bt_lrow(pos, 2, v, l);
  std::vector<char> out(r, r + irow_len(r, BT_LHDR));
  mc_free(r);
  return out;
}

uint64_t pos_of(int64_t a, int64_t b) { return static_cast<uint64_t>(a * 1000 + b + 1); }

// The filter double: takes entries whose second column is even.
void even_second(Eval *, ZPVar *res, char *) {
  int len;
  const char *c = irow_col(curr_index_row, BT_LHDR, 2, 1, &len);
  int64_t v;
  std::memcpy(&v, c, 8);
  res->val.bytes[0] = (v % 2 == 0) ? 1 : 0;
  res->len = 1;
  res->flags = VAR_NOTNULL;
}

int height_of(const Store *s);

class BtletSearch : public BtletEnv {
 protected:
  // a in 0..19, b in 0..99, in a shuffled order.
  Store *grid() {
    Store *s = new_let();
    std::vector<std::pair<int, int>> ks;
    for (int a = 0; a < 20; a++)
      for (int b = 0; b < 100; b++) ks.push_back({a, b});
    uint32_t x = 12345;
    for (size_t i = ks.size() - 1; i > 0; i--) {
      x = x * 1103515245u + 12345u;
      std::swap(ks[i], ks[(x >> 8) % (i + 1)]);
    }
    for (auto [a, b] : ks) {
      auto r = row2(pos_of(a, b), a, b);
      EXPECT_EQ(btlet_insert(s, r.data(), kTwo, 2), 0);
    }
    return s;
  }
  std::vector<long long> range(Store *s, Key *lo, Key *hi, Eval *f = nullptr) {
    XVector1K<long long> out;
    btlet_get_rowposs(s, lo, hi, 2, f, out);
    key_free(lo);
    key_free(hi);
    return to_vec(out);
  }
  static Key *k2(int64_t a, int64_t b) {
    Key *k = key_alloc(2);
    set_i8(key_col(k, 0), TID_I8, a);
    set_i8(key_col(k, 1), TID_I8, b);
    return k;
  }
  static Key *k1m(int64_t a, int m) {
    Key *k = key_alloc(2);
    set_i8(key_col(k, 0), TID_I8, a);
    set_mark(key_col(k, 1), TID_I8, m);
    return k;
  }
};

std::vector<long long> expect(int a0, int a1, int b0, int b1, bool box) {
  std::vector<long long> v;
  for (int a = a0; a <= a1; a++)
    for (int b = 0; b < 100; b++) {
      bool in = box ? (b >= b0 && b <= b1)
                    : (a > a0 || b >= b0) && (a < a1 || b <= b1);
      if (in) v.push_back(static_cast<long long>(pos_of(a, b)));
    }
  return v;
}

// A key against index entries of the 32- and 64-bit integer types, either
// direction, with NULLs on both sides and a second column deciding ties:
// the sign is the one the type's compare gives (bt_cmp_val), also across
// the sign bit and at the extremes; the same with the key's first column
// read once (bt_key_lead, bt_cmp_key_lead), over both columns and the
// first alone.
TEST_F(BtletSearch, IntegerKeyColumnsCompareAsTheirTypes) {
  const int64_t i4s[] = {INT32_MIN, -70000, -1, 0, 1, 255, 256, 70000, INT32_MAX};
  const int64_t i8s[] = {INT64_MIN, -(1LL << 40), -1, 0, 1, 1LL << 32, (1LL << 40) + 3, INT64_MAX};
  struct Case {
    int type;
    const int64_t *vals;
    size_t count;
    int width;
  } cases[] = {{TID_I4, i4s, std::size(i4s), 4}, {TID_I4 | 0x8000, i4s, std::size(i4s), 4},
               {TID_I8, i8s, std::size(i8s), 8}, {TID_I8 | 0x8000, i8s, std::size(i8s), 8}};
  auto sign = [](int r) { return r < 0 ? -1 : r > 0 ? 1 : 0; };
  for (const Case &c : cases)
    for (size_t i = 0; i <= c.count; i++)
      for (size_t j = 0; j <= c.count; j++) {
        // The index past the values: NULL on that side.
        const bool knull = i == c.count, enull = j == c.count;
        int32_t k4 = knull ? 0 : static_cast<int32_t>(c.vals[i]), e4 = enull ? 0 : static_cast<int32_t>(c.vals[j]);
        int64_t k8 = knull ? 0 : c.vals[i], e8 = enull ? 0 : c.vals[j];
        const char *kv = c.width == 4 ? reinterpret_cast<const char *>(&k4) : reinterpret_cast<const char *>(&k8);
        const char *ev = c.width == 4 ? reinterpret_cast<const char *>(&e4) : reinterpret_cast<const char *>(&e8);
        int64_t second = 5;
        const char *vals[2] = {enull ? nullptr : ev, reinterpret_cast<const char *>(&second)};
        int lens[2] = {enull ? 0 : c.width, 8};
        char *ent = make_bt_lrow(9, 2, vals, lens);
        Key *k = key_alloc(2);
        KeyCol *c0 = key_col(k, 0);
        c0->type = c.type;
        c0->marker = 0;
        if (!knull) {
          var_set_bytes(&c0->val, kv, static_cast<uint32_t>(c.width));
          c0->val.len = static_cast<uint32_t>(c.width);
          c0->val.flags |= VAR_NOTNULL;
        }
        for (int64_t tie : {4, 5, 6}) {
          set_i8(key_col(k, 1), TID_I8, tie);
          int want = sign(bt_cmp_val(c.type, knull ? nullptr : kv, knull ? 0 : c.width, enull ? nullptr : ev,
                                     enull ? 0 : c.width));
          if (want == 0) want = sign(bt_cmp_val(TID_I8, reinterpret_cast<const char *>(&tie), 8, vals[1], 8));
          EXPECT_EQ(bt_cmp_key(k, 0, 2, ent, BT_LHDR, 2), want)
              << "type " << c.type << " key " << (knull ? "NULL" : std::to_string(c.vals[i])) << " entry "
              << (enull ? "NULL" : std::to_string(c.vals[j])) << " tie " << tie;
          BtKeyLead lead;
          bt_key_lead(k, &lead);
          EXPECT_EQ(lead.width, knull ? 0 : c.width);
          EXPECT_EQ(bt_cmp_key_lead(lead, k, 2, ent, BT_LHDR, 2), want)
              << "lead, type " << c.type << " key " << (knull ? "NULL" : std::to_string(c.vals[i])) << " entry "
              << (enull ? "NULL" : std::to_string(c.vals[j])) << " tie " << tie;
          EXPECT_EQ(bt_cmp_key_lead(lead, k, 1, ent, BT_LHDR, 2), bt_cmp_key(k, 0, 1, ent, BT_LHDR, 2))
              << "lead, first column, type " << c.type << " key " << (knull ? "NULL" : std::to_string(c.vals[i]))
              << " entry " << (enull ? "NULL" : std::to_string(c.vals[j]));
        }
        key_free(k);
        mc_free(ent);
      }
}

TEST_F(BtletSearch, RangeBoundsAndMarkers) {
  Store *s = grid();
  EXPECT_GT(s->hot_blk, 3);
  // No columns: everything in order.
  EXPECT_EQ(range(s, key_alloc(0), key_alloc(0)), expect(0, 19, 0, 99, true));
  // Same prefix: a plain scan between (5, 10) and (5, 20).
  EXPECT_EQ(range(s, k2(5, 10), k2(5, 20)), expect(5, 5, 10, 20, true));
  // High (7, -1) after the bound column: stops before the entries of 7;
  // (7, +1) takes them, and so does (7) alone.
  EXPECT_EQ(range(s, i8_key(6), k1m(7, -1)), expect(6, 6, 0, 99, true));
  EXPECT_EQ(range(s, i8_key(6), k1m(7, 1)), expect(6, 7, 0, 99, true));
  EXPECT_EQ(range(s, i8_key(6), i8_key(7)), expect(6, 7, 0, 99, true));
  // A vector that holds results already still gets no entry below the low key.
  XVector1K<long long> out;
  out.add(-5);
  Key *lo = k2(5, 50), *hi = k2(5, 52);
  btlet_get_rowposs(s, lo, hi, 2, nullptr, out);
  key_free(lo);
  key_free(hi);
  EXPECT_EQ(to_vec(out), (std::vector<long long>{-5, 5051, 5052, 5053}));
  // Deleted entries are not returned.
  auto r = row2(pos_of(5, 51), 5, 51);
  ASSERT_EQ(btlet_delete(s, r.data(), kTwo, 2), 0);
  EXPECT_EQ(range(s, k2(5, 50), k2(5, 52)), (std::vector<long long>{5051, 5053}));
}

TEST_F(BtletSearch, SkipScanBoundsTrailingColumn) {
  Store *s = grid();
  // a from 3 to 12, b from 10 to 20 in every a.
  EXPECT_EQ(range(s, k2(3, 10), k2(12, 20)), expect(3, 12, 10, 20, true));
  // An open low end in the range column.
  Key *lo = k2(0, 95);
  set_mark(key_col(lo, 0), TID_I8, -1);
  EXPECT_EQ(range(s, lo, k2(2, 99)), expect(0, 2, 95, 99, true));
}

// A range ends at its high key wherever that falls in a leaf: at every
// entry (also a leaf's last one), between two entries and beyond them all,
// over an ascending and a descending key, with NULL entries at the end of
// index order. The expected positions come from the keys as inserted.
TEST_F(BtletSearch, RangeEndsAtEveryHighKey) {
  constexpr int kN = 1500;  // keys 0, 2, .., 2 (kN - 1), then 20 NULLs
  for (const uint16_t type : {uint16_t{TID_I8}, static_cast<uint16_t>(TID_I8 | 0x8000)}) {
    const bool desc = (type & 0x8000) != 0;
    Store *s = new_let();
    std::vector<int> order(kN + 20);
    for (int i = 0; i < kN + 20; i++) order[static_cast<size_t>(i)] = i;
    uint32_t x = 777;
    for (size_t i = order.size() - 1; i > 0; i--) {
      x = x * 1103515245u + 12345u;
      std::swap(order[i], order[(x >> 8) % (i + 1)]);
    }
    for (int i : order) {
      const int64_t v = 2 * static_cast<int64_t>(i);
      const char *vals[1] = {i < kN ? reinterpret_cast<const char *>(&v) : nullptr};
      int lens[1] = {8};
      char *r = make_bt_lrow(static_cast<uint64_t>(i + 1), 1, vals, lens);
      ASSERT_EQ(btlet_insert(s, r, &type, 1), 0);
      mc_free(r);
    }
    ASSERT_GT(s->hot_blk, 3) << "the keys fill several leaves";
    // The low key is the first in index order; the high key h ends the range.
    for (int64_t h = -1; h <= 2 * kN; h++) {
      std::vector<long long> want;
      for (int k = 0; k < kN; k++) {
        const int i = desc ? kN - 1 - k : k;
        if (desc ? 2 * i >= h : 2 * i <= h) want.push_back(i + 1);
      }
      Key *lo = key_alloc(1), *hi = key_alloc(1);
      set_i8(key_col(lo, 0), type, desc ? 2 * kN : -1);
      set_i8(key_col(hi, 0), type, h);
      XVector1K<long long> out;
      btlet_get_rowposs(s, lo, hi, 1, nullptr, out);
      key_free(lo);
      key_free(hi);
      ASSERT_EQ(to_vec(out), want) << (desc ? "descending" : "ascending") << ", high key " << h;
    }
  }
}

TEST_F(BtletSearch, FilterNeedsEvaluator) {
  Store *s = grid();
  Eval *f = reinterpret_cast<Eval *>(&f);  // never looked at by the double
  // Without an evaluator installed (the executor may be linked in and have
  // installed its own), a filtered search raises 245.
  ComputeExprFn saved = compute_expr_fn;
  compute_expr_fn = nullptr;
  try {
    range(s, k2(5, 0), k2(5, 9), f);
    FAIL() << "no error";
  } catch (const ZPEx &e) {
    EXPECT_EQ(e.number, 245);
  }
  EXPECT_EQ(curr_thd()->held_num, 0);
  compute_expr_fn = even_second;
  auto got = range(s, k2(5, 0), k2(5, 9), f);
  auto above_low = range(s, k2(5, 1), k2(5, 9), f);
  compute_expr_fn = saved;
  EXPECT_EQ(got, (std::vector<long long>{5001, 5003, 5005, 5007, 5009}));
  EXPECT_EQ(above_low, (std::vector<long long>{5003, 5005, 5007, 5009}));
}

// Sorted keys mostly start in the leaf the previous key ended in, or in its
// right neighbour: prefix keys whose entries run over several leaves, keys
// between and beyond the stored values, repeats, exact two-column keys (all
// of them in order: each leaf's first entry comes after the leaf before;
// every 150th: a neighbour that holds the key or only keys below it) and at
// most one entry per key all find what one search per key from the root
// finds.
TEST_F(BtletSearch, BatchedSortedKeysAgreeWithSearchesFromTheRoot) {
  Store *s = grid();
  ASSERT_GT(s->hot_blk, 3) << "the entries of one prefix span leaves";
  auto r = row2(pos_of(7, 0), 7, 0);
  ASSERT_EQ(btlet_delete(s, r.data(), kTwo, 2), 0);
  struct Case {
    std::vector<std::pair<int64_t, int64_t>> keys;  // second -1: a one-column key
    int cap;
  } cases[] = {
      {{{-1, -1}, {0, -1}, {3, -1}, {3, -1}, {4, -1}, {7, -1}, {12, -1}, {19, -1}, {25, -1}}, 0},
      {{{0, -1}, {1, -1}, {2, -1}, {7, -1}, {8, -1}, {19, -1}}, 1},
      {{{0, 5}, {0, 99}, {1, 0}, {6, 50}, {6, 51}, {7, 0}, {7, 1}, {13, 200}, {19, 99}, {20, 0}}, 0},
      {{}, 0},
      {{}, 0},
      {{{0, -1}, {1, -1}, {2, -1}, {3, -1}, {4, -1}, {5, -1}, {6, -1}, {7, -1}, {8, -1}, {9, -1}}, 0},
  };
  for (int a = 0; a < 20; a++)
    for (int b = 0; b < 100; b++) {
      cases[3].keys.push_back({a, b});
      if ((a * 100 + b) % 150 == 0) cases[4].keys.push_back({a, b});
    }
  for (const Case &c : cases) {
    XVector2<KeyEx> keys;
    std::vector<long long> want;
    for (auto [a, b] : c.keys) {
      Key *k = b < 0 ? i8_key(a) : k2(a, b);
      keys.add(KeyEx{1, s->sto_no, k});
      XVector1K<long long> one;
      Buffer *held[BT_HELD_LEVELS] = {};
      btlet_get_rowposs(s, k, 2, held, one, c.cap);
      for (auto &h : held)
        if (h) unlock_buff(h, 1, false);
      for (long long p : to_vec(one)) want.push_back(p);
      one.clear();
    }
    XVector1K<long long> out;
    btlet_get_rowposs(s, keys, 2, 0, keys.count, out, c.cap);
    EXPECT_EQ(to_vec(out), want) << "cap " << c.cap;
    EXPECT_EQ(curr_thd()->held_num, 0);
    if (c.cap == 0 && c.keys.size() == 9) {
      EXPECT_EQ(want.size(), 699u) << "six keys of 100 entries, key 7 of 99";
    }
    if (c.keys.size() == 2000) {
      EXPECT_EQ(want.size(), 1999u) << "every entry but (7, 0)";
    }
    for (int i = 0; i < keys.count; i++) key_free(keys[i].key);
    keys.clear();
    out.clear();
  }
}

std::atomic<int> g_page_reads{0};
int count_page_reads(int kind) {
  if (kind == IO_DATA_READ) g_page_reads++;
  return 0;
}

// A sorted batch over a let the pool let go reads the leaves its keys need
// in runs (the children of a parent up to a key 64 on, in one read), not
// one read per leaf, and finds what it finds warm: keys a few to a leaf,
// and keys far sparser than the leaves, which read nothing ahead.
TEST_F(BtletSearch, BatchedSortedKeysReadAColdLetInRuns) {
  Store *s = new_let();
  // Ascending values until the let is nearly full (its chunk is small here).
  int rows = 0;
  while (s->hot_blk < blks_per_chunk() - 16) {
    auto r = row2(pos_of(rows, 0), rows, 0);
    ASSERT_EQ(btlet_insert(s, r.data(), kTwo, 2), 0) << rows;
    rows++;
  }
  const int leaves = s->hot_blk;
  ASSERT_GT(leaves, 40);
  struct Case {
    int step;  // every step-th stored value is a key
    bool runs;
  } cases[] = {{40, true}, {rows / 8, false}};
  for (const Case &c : cases) {
    XVector2<KeyEx> keys;
    for (int a = 0; a < rows; a += c.step) keys.add(KeyEx{1, s->sto_no, i8_key(a)});
    XVector1K<long long> out;
    btlet_get_rowposs(s, keys, 2, 0, keys.count, out, 0);
    const std::vector<long long> warm = to_vec(out);
    ASSERT_EQ(warm.size(), static_cast<size_t>(keys.count));
    out.clear();
    ASSERT_TRUE(flush_all_buffs());
    EXPECT_EQ(wait_wb_finish(), 0);
    eliminate_lru_buffers(0);
    eliminate_lru_buffers(0);
    g_page_reads = 0;
    io_fault_hook = count_page_reads;
    btlet_get_rowposs(s, keys, 2, 0, keys.count, out, 0);
    io_fault_hook = nullptr;
    EXPECT_EQ(to_vec(out), warm) << "step " << c.step;
    if (c.runs) {
      EXPECT_LT(g_page_reads.load(), leaves / 4) << "step " << c.step;
    } else {
      EXPECT_LE(g_page_reads.load(), keys.count * height_of(s)) << "step " << c.step;
    }
    EXPECT_EQ(curr_thd()->held_num, 0);
    for (int i = 0; i < keys.count; i++) key_free(keys[i].key);
    keys.clear();
    out.clear();
  }
}

TEST_F(BtletSearch, BatchedSearchRelocksAfter32Keys) {
  Store *s = grid();
  XVector2<KeyEx> keys;
  for (int i = 0; i < 33; i++) keys.add(KeyEx{1, s->sto_no, k2(4, i)});
  XVector1K<long long> out;
  int64_t before = bt_batch_page_locks;
  btlet_get_rowposs(s, keys, 2, 0, 32, out);
  int64_t first32 = bt_batch_page_locks - before;
  EXPECT_EQ(to_vec(out).size(), 32u);
  before = bt_batch_page_locks;
  btlet_get_rowposs(s, keys, 2, 32, 1, out);
  int64_t last = bt_batch_page_locks - before;
  EXPECT_EQ(to_vec(out).size(), 1u);
  before = bt_batch_page_locks;
  btlet_get_rowposs(s, keys, 2, 0, 33, out);
  // The 33rd key locks its pages afresh, as a search of its own does.
  EXPECT_EQ(bt_batch_page_locks - before, first32 + last);
  EXPECT_GE(last, height_of(s));
  auto got = to_vec(out);
  ASSERT_EQ(got.size(), 33u);
  for (int i = 0; i < 33; i++) EXPECT_EQ(got[static_cast<size_t>(i)], static_cast<long long>(pos_of(4, i)));
  EXPECT_EQ(curr_thd()->held_num, 0);
  for (int i = 0; i < 33; i++) key_free(keys[i].key);
  keys.clear();
}

TEST_F(BtletSearch, StopRowAndEntryTest) {
  Store *s = new_let();
  for (uint64_t p = 1; p <= 600; p++) {
    auto r = row2(p, 3, 3);
    ASSERT_EQ(btlet_insert(s, r.data(), kTwo, 2), 0);
  }
  auto other = row2(9999, 2, 9);
  ASSERT_EQ(btlet_insert(s, other.data(), kTwo, 2), 0);
  Key *k = k2(3, 3);
  XVector1K<long long> out;
  EXPECT_EQ(btlet_get_rowposs(s, k, 2, 400LL, out), 1);
  auto got = to_vec(out);
  ASSERT_EQ(got.size(), 399u);
  EXPECT_EQ(got.front(), 1);
  EXPECT_EQ(got.back(), 399);
  EXPECT_EQ(btlet_get_rowposs(s, k, 2, 9999LL, out), 0);
  EXPECT_EQ(out.count, 600);
  out.clear();
  key_free(k);
  auto r = row2(599, 3, 3);
  EXPECT_EQ(check_irow_exist(s, r.data(), kTwo, 2), 1);
  auto wrong_pos = row2(601, 3, 3);
  EXPECT_EQ(check_irow_exist(s, wrong_pos.data(), kTwo, 2), 0);
  auto wrong_key = row2(599, 3, 4);
  EXPECT_EQ(check_irow_exist(s, wrong_key.data(), kTwo, 2), 0);
  EXPECT_EQ(check_irow_exist(s, other.data(), kTwo, 2), 1);
  try {
    btlet_get_rowposs(nullptr, k, 2, 1LL, out);
    FAIL() << "no error";
  } catch (const ZPEx &e) {
    EXPECT_EQ(e.number, 847);
  }
}

class BtletTall : public BtletEnv {
 protected:
  void SetUp() override {
    blk_size_ = 2048;
    BtletEnv::SetUp();
  }
};

int height_of(const Store *s) {
  int h = 1, b = 0;
  for (;;) {
    auto p = BtletEnv::page(s, b);
    if (blk_kind(p.data()) == BT_LEAF) return h;
    b = nlrow_child(blk_tup(p.data(), 0));
    h++;
  }
}

TEST_F(BtletTall, BatchedSearchOnLetTallerThanSixLevels) {
  Store *s = new_let();
  int len = btlet_max_row_len() - 12;  // the longest rows: two to a page
  int n = 0;
  while (height_of(s) < 8) {
    auto r = crow(static_cast<uint64_t>(n + 1), n, len);
    ASSERT_EQ(btlet_insert(s, r.data(), kChr, 1), 0) << n;
    n++;
  }
  EXPECT_EQ(btlet_check_irows(s), n);
  XVector2<KeyEx> keys;
  std::string buf(static_cast<size_t>(len), 'x');
  for (int i = 0; i < n; i++) {
    char d[16];
    std::snprintf(d, sizeof d, "%010d", i);
    std::memcpy(buf.data(), d, 10);
    Key *k = key_alloc(1);
    KeyCol *c = key_col(k, 0);
    c->type = TID_CHAR;
    var_set_bytes(&c->val, buf.data(), static_cast<uint32_t>(len));
    c->val.len = static_cast<uint32_t>(len);
    c->val.flags |= VAR_NOTNULL;
    keys.add(KeyEx{1, s->sto_no, k});
  }
  XVector1K<long long> out;
  btlet_get_rowposs(s, keys, 1, 0, n, out);
  auto got = to_vec(out);
  ASSERT_EQ(got.size(), static_cast<size_t>(n));
  for (int i = 0; i < n; i++) EXPECT_EQ(got[static_cast<size_t>(i)], i + 1);
  // One key with held pages keeps at most six of them.
  Buffer *held[6] = {};
  btlet_get_rowposs(s, keys[n / 2].key, 1, held, out);
  EXPECT_EQ(out.count, 1);
  EXPECT_EQ(curr_thd()->held_num, 6);
  for (auto &h : held)
    if (h) unlock_buff(h, 1, false);
  EXPECT_EQ(curr_thd()->held_num, 0);
  for (int i = 0; i < n; i++) key_free(keys[i].key);
  keys.clear();
  out.clear();
}

}  // namespace btlet_search_test
