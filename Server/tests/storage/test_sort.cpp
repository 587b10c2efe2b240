// External sort on real temporary spaces: item limits, in-memory sorting,
// spilled runs and their pairwise merge, scan positions, abort requests,
// and a large spilled row sort against an order computed independently from
// the generated values.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "charset/charset.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "server/request.h"
#include "storage/sort.h"
#include "storage/spill.h"
#include "storage/srow.h"
#include "test_tablespace_fixture.h"
#include "storage/lbuff.h"
#include "storage/store_drop.h"
#include "storage/tmp_gstore.h"
#include "storage/tmp_store.h"
#include "types/numeric/decimal.h"
#include "types/numeric/numeric_type.h"
#include "types/ttype.h"
#include "types/type_table.h"

namespace sort_test {

// Temporary spaces large enough for two run files of a few tens of MiB (a
// derived fixture may ask for more), and a shared memory area whose
// per-sort share is 2 MiB.
class SortEnv : public SpaceEnv {
 protected:
  void SetUp() override {
    SpaceEnv::SetUp();
    if (HasFatalFailure()) return;
    temp_space_num = 0;
    TFile lsys{"/CATA/LSYS1.SYS", -1, 8 * kMiB, 8 * kMiB};
    set_space_id_gen(LSYS_SPACE_ID);
    create_tablespace("LSYS1", &lsys, 1, SPACE_LSYS);
    t1_ = sparse_space(10, SPACE_TEMP, "T1", {{temp_mib_ * kMiB, -1}});
    t2_ = sparse_space(11, SPACE_TEMP, "T2", {{temp_mib_ * kMiB, -1}});
    init_data_tablespace(t1_);
    init_data_tablespace(t2_);
    init_stores();
    init_tmp_store_mgr();
    init_tmp_gstore_mgr();
    // A pool that holds both run files whole: no write-back thread runs here.
    init_lbuff_mgr(128);
    saved_hash_ = max_hash_mem;
    max_hash_mem = 2;
    init_sga_mgr(64);
  }
  void TearDown() override {
    run_cleanups(curr_thd());
    max_hash_mem = saved_hash_;
    SpaceEnv::TearDown();
    close_lbuff_mgr();
  }
  Tablespace *t1_ = nullptr;
  Tablespace *t2_ = nullptr;
  int saved_hash_ = 32;
  int64_t temp_mib_ = 96;  // size of each temporary space file
};

int cmp_bytes(const void *a, int la, const void *b, int lb) {
  int n = std::min(la, lb);
  int r = n > 0 ? std::memcmp(a, b, static_cast<size_t>(n)) : 0;
  return r != 0 ? r : (la < lb ? -1 : (la > lb ? 1 : 0));
}

// Compares only the first byte, so items with the same first byte tie.
int cmp_first(const void *a, int, const void *b, int) {
  return static_cast<const unsigned char *>(a)[0] - static_cast<const unsigned char *>(b)[0];
}

CmpItem *cmp_list(Sort *s, std::vector<std::tuple<int, int, bool>> keys, CmpFn fn) {
  auto *items = static_cast<CmpItem *>(mc_alloc0(s->ctx, sizeof(CmpItem) * keys.size()));
  for (size_t i = 0; i < keys.size(); i++) {
    items[i].col = std::get<0>(keys[i]);
    items[i].dir = std::get<1>(keys[i]);
    items[i].nulls_first = std::get<2>(keys[i]);
    items[i].cmp = fn;
    items[i].next = i + 1 < keys.size() ? &items[i + 1] : nullptr;
  }
  return items;
}

Sort *data_sort(CmpFn fn = cmp_bytes) {
  Sort *s = create_sort(curr_mem(), SORT_KIND_DATA, false);
  s->cmp = cmp_list(s, {{0, 1, false}}, fn);
  return s;
}

void add(Sort *s, const std::string &x) { sort_add_data(s, static_cast<uint16_t>(x.size()), x.data()); }

std::vector<std::string> read_all(Sort *s) {
  std::vector<std::string> out;
  sort_begin(s);
  int len = 0;
  while (const char *p = sort_next_data(s, len)) out.emplace_back(p, static_cast<size_t>(len));
  return out;
}

using SortTest = SortEnv;

TEST_F(SortTest, ItemSizeLimitAndEmptySorts) {
  Sort *s = data_sort();
  std::string max(SORT_MAX_ITEM, 'm');
  EXPECT_EQ(sort_add_data(s, SORT_MAX_ITEM, max.data()), 1);
  std::string over(SORT_MAX_ITEM + 1, 'o');
  try {
    sort_add_data(s, SORT_MAX_ITEM + 1, over.data());
    ADD_FAILURE() << "no error";
  } catch (const ZPEx1 &e) {
    EXPECT_EQ(e.number, SORT_OBJ_OVERSIZE);
    EXPECT_EQ(err_info_tab[SORT_OBJ_OVERSIZE].code, 9003) << "clients see E9003";
  }
  EXPECT_EQ(s->total, 0);  // cleaned up
  EXPECT_NE(s->cmp, nullptr);
  do_sort(s);
  EXPECT_TRUE(read_all(s).empty());

  add(s, "only");
  do_sort(s);
  EXPECT_EQ(read_all(s), std::vector<std::string>{"only"});
  EXPECT_EQ(s->fa, nullptr);
  delete_sort(s);
}

TEST_F(SortTest, InMemoryOrderAndScanPositions) {
  std::mt19937 rng(11);
  Sort *s = data_sort();
  std::vector<std::string> ref;
  for (int i = 0; i < 20000; i++) {
    std::string x = std::to_string(rng() % 5000) + "/" + std::to_string(i % 7);
    ref.push_back(x);
    add(s, x);
  }
  do_sort(s);
  EXPECT_EQ(s->opts & SORT_SPILLED, 0u);
  std::sort(ref.begin(), ref.end());
  EXPECT_EQ(read_all(s), ref);
  EXPECT_EQ(read_all(s), ref);  // repeatable

  sort_begin(s);
  int len = 0;
  for (int i = 0; i <= 100; i++) sort_next_data(s, len);
  SortPos at = sort_get_scan_pos(s);
  EXPECT_EQ(at.index, 100);
  sort_next_data(s, len);
  const char *p = sort_set_scan_pos(s, at);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(p + 0, ref[100].size()), ref[100]);
  p = sort_next_data(s, len);
  EXPECT_EQ(std::string(p, static_cast<size_t>(len)), ref[101]);
  EXPECT_EQ(sort_set_scan_pos(s, SortPos{20000, 0}), nullptr);
  delete_sort(s);
}

// Which run each compared item came from, in compare order, while merging.
std::vector<std::pair<int, int>> *g_pairs = nullptr;
int cmp_tagged(const void *a, int la, const void *b, int lb) {
  if (g_pairs) g_pairs->push_back({static_cast<const char *>(a)[1] - '0', static_cast<const char *>(b)[1] - '0'});
  return cmp_bytes(a, 1, b, 1) != 0 ? cmp_bytes(a, 1, b, 1) : (la > 2 && lb > 2 ? 0 : 0);
}

TEST_F(SortTest, ThreeRunsMergeZeroAndOneThenTheCopiedThird) {
  Sort *s = data_sort(cmp_tagged);
  // Items "<key><run>"; keys interleave across the runs.
  const char *keys = "aceg";
  for (int run = 0; run < 3; run++) {
    for (int k = 0; k < 4; k++) add(s, std::string{static_cast<char>(keys[k] + run % 2), static_cast<char>('0' + run)});
    local_sort(s);
  }
  ASSERT_EQ(s->runs.count, 3);
  std::vector<std::pair<int, int>> pairs;
  g_pairs = &pairs;
  do_sort(s);
  g_pairs = nullptr;
  EXPECT_EQ(sort_last_passes, 2);
  ASSERT_FALSE(pairs.empty());
  // Pass one compares only runs 0 and 1; run 2 is met only in pass two.
  size_t i = 0;
  while (i < pairs.size() && pairs[i].first != 2 && pairs[i].second != 2) {
    EXPECT_EQ(pairs[i].first, 0);
    EXPECT_EQ(pairs[i].second, 1);
    i++;
  }
  EXPECT_GT(i, 0u);
  for (; i < pairs.size(); i++) EXPECT_EQ(pairs[i].second, 2);
  std::vector<std::string> got = read_all(s);
  ASSERT_EQ(got.size(), 12u);
  // Ties ("a0" of run 0 and "a2" of run 2): the later run first.
  EXPECT_EQ(got[0], "a2");
  EXPECT_EQ(got[1], "a0");
  EXPECT_EQ(s->fb, nullptr);
  delete_sort(s);
}

TEST_F(SortTest, SpilledReadsWithScanPositionsAndLongItems) {
  Sort *s = data_sort();
  std::mt19937 rng(5);
  std::vector<std::string> ref;
  for (int i = 0; i < 6000; i++) {
    // Lengths from 1 to 3000 bytes: inline items and growing buffers.
    std::string x(1 + rng() % 3000, 'x');
    x[0] = static_cast<char>('a' + rng() % 26);
    x += std::to_string(i);
    ref.push_back(x);
    add(s, x);
  }
  do_sort(s);
  EXPECT_NE(s->opts & SORT_SPILLED, 0u);
  EXPECT_GT(sort_last_passes, 1);
  std::sort(ref.begin(), ref.end());
  EXPECT_EQ(read_all(s), ref);

  sort_begin(s);
  int len = 0;
  for (int k = 0; k <= 2500; k++) sort_next_data(s, len);
  SortPos at = sort_get_scan_pos(s);
  for (int k = 0; k < 10; k++) sort_next_data(s, len);
  const char *p = sort_set_scan_pos(s, at);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(p, s->cur.len), ref[2500]);
  p = sort_next_data(s, len);
  EXPECT_EQ(std::string(p, static_cast<size_t>(len)), ref[2501]);
  EXPECT_EQ(sort_set_scan_pos(s, SortPos{6000, 0}), nullptr);
  delete_sort(s);
}

int g_calls_before_abort = -1;
int cmp_aborting(const void *a, int la, const void *b, int lb) {
  if (g_calls_before_abort >= 0 && g_calls_before_abort-- == 0) curr_thd()->abort_code = 101;
  return cmp_bytes(a, la, b, lb);
}

TEST_F(SortTest, AbortRequestDuringMergeRaisesAtLevelFour) {
  Sort *s = data_sort(cmp_aborting);
  for (int run = 0; run < 4; run++) {
    for (int k = 0; k < 50; k++) add(s, std::to_string(k * 4 + run));
    local_sort(s);
  }
  curr_thd()->abort_code = 7;  // another value is consumed without effect
  g_calls_before_abort = 10;   // in the first pair's merge
  try {
    do_sort(s);
    ADD_FAILURE() << "no error";
  } catch (const ZPEx2 &e) {
    EXPECT_EQ(e.level, 4);
    EXPECT_EQ(e.number, ERR_ABORT);
  }
  g_calls_before_abort = -1;
  EXPECT_EQ(curr_thd()->abort_code, 0);
  EXPECT_EQ(s->total, 0);
  EXPECT_EQ(s->fa, nullptr);
  add(s, "again");  // reusable after the clean-up
  do_sort(s);
  EXPECT_EQ(read_all(s), std::vector<std::string>{"again"});
  delete_sort(s);
}

TEST_F(SortTest, NoFileAddStopsWhenMemoryIsFull) {
  Sort *s = data_sort();
  std::string x(1000, 'q');
  int added = 0;
  while (sort_add_data_no_file(s, static_cast<uint16_t>(x.size()), x.data()) == 1) {
    x[0] = static_cast<char>('a' + added % 26);
    added++;
    ASSERT_LT(added, 100000);
  }
  EXPECT_GT(added, 1000);
  EXPECT_EQ(s->fa, nullptr);
  do_sort(s);
  EXPECT_EQ(read_all(s).size(), static_cast<size_t>(added));
  delete_sort(s);
}

// ---- the large spilled row sort ------------------------------------------------

// Big-endian 4-byte integers compare as bytes when biased.
int cmp_int(const void *a, int, const void *b, int) {
  int32_t x, y;
  std::memcpy(&x, a, 4);
  std::memcpy(&y, b, 4);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// A generated row. Column b is the text b0 b1 b0 b0 ... of b_len bytes,
// kept as its three parameters so that millions of rows stay small.
struct Gen {
  bool a_null;
  bool b_null;
  char b0, b1;
  uint8_t b_len;
  int32_t a;
  int32_t id;
};

std::string b_text(const Gen &g) {
  std::string b(g.b_len, g.b0);
  b[1] = g.b1;
  return b;
}

std::vector<Gen> gen_rows(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<Gen> rows(static_cast<size_t>(n));
  for (int i = 0; i < n; i++) {
    Gen &g = rows[static_cast<size_t>(i)];
    g.a_null = rng() % 10 == 0;
    g.a = static_cast<int32_t>(rng() % 2000) - 1000;
    g.b_null = rng() % 7 == 0;
    g.b_len = static_cast<uint8_t>(20 + rng() % 60);
    g.b0 = static_cast<char>('A' + rng() % 5);
    g.b1 = static_cast<char>('a' + rng() % 26);
    g.id = i;
  }
  return rows;
}

void add_row(Sort *s, const Gen &g) {
  ZPVar v[3] = {};
  if (!g.a_null) {
    var_set_bytes(&v[0], &g.a, 4);
    v[0].flags |= VAR_NOTNULL;
  }
  std::string b = b_text(g);
  if (!g.b_null) {
    var_set_bytes(&v[1], b.data(), static_cast<uint32_t>(b.size()));
    v[1].flags |= VAR_NOTNULL;
  }
  var_set_bytes(&v[2], &g.id, 4);
  v[2].flags |= VAR_NOTNULL;
  sort_add_srow(s, v, 3);
  for (ZPVar &x : v) var_free(&x);
}

// Byte order of two b texts: they differ first at byte 0 (b0), else at
// byte 1 (b1), else the shorter is a prefix of the longer.
bool b_less(const Gen &x, const Gen &y) {
  return std::make_tuple(x.b0, x.b1, x.b_len) < std::make_tuple(y.b0, y.b1, y.b_len);
}
bool b_equal(const Gen &x, const Gen &y) { return x.b0 == y.b0 && x.b1 == y.b1 && x.b_len == y.b_len; }

// Keys: a ascending NULL first, b descending NULL last, id ascending. With
// nulls_high a NULL is above every value: last in a, first in b.
bool ref_less(const Gen &x, const Gen &y, bool nulls_high) {
  if (x.a_null != y.a_null) return nulls_high ? y.a_null : x.a_null;
  if (!x.a_null && x.a != y.a) return x.a < y.a;
  if (x.b_null != y.b_null) return nulls_high ? x.b_null : y.b_null;
  if (!x.b_null && !b_equal(x, y)) return b_less(y, x);
  return x.id < y.id;
}

// Sorts n generated rows and compares the order read back with the
// reference order; a spilled sort's result file must reach min_file_bytes.
void check_row_sort(int n, bool nulls_high, bool expect_spill, int64_t min_file_bytes = 0) {
  std::vector<Gen> rows = gen_rows(n, nulls_high ? 3u : 9u);
  Sort *s = create_sort(curr_mem(), SORT_KIND_SROW, false);
  CmpItem *c = cmp_list(s, {{0, 1, true}, {1, -1, false}, {2, 1, false}}, cmp_bytes);
  c[0].cmp = cmp_int;
  c[2].cmp = cmp_int;
  s->cmp = c;
  s->nulls_high = nulls_high;
  for (const Gen &g : rows) add_row(s, g);
  do_sort(s);
  EXPECT_EQ(expect_spill, (s->opts & SORT_SPILLED) != 0);
  if (expect_spill) {
    ASSERT_NE(s->fa, nullptr);
    EXPECT_GE(s->fa->length, min_file_bytes);
  }
  std::sort(rows.begin(), rows.end(), [nulls_high](const Gen &x, const Gen &y) { return ref_less(x, y, nulls_high); });
  std::vector<int32_t> want;
  want.reserve(rows.size());
  for (const Gen &g : rows) want.push_back(g.id);
  rows = std::vector<Gen>();
  std::vector<int32_t> got;
  got.reserve(want.size());
  sort_begin(s);
  while (const char *p = sort_next_row(s)) {
    int len = 0;
    const char *id = srow_col(reinterpret_cast<const SRow *>(p), 2, &len);
    int32_t v;
    std::memcpy(&v, id, 4);
    got.push_back(v);
  }
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
  uint32_t first = s->fa ? s->fa->first_sto : 0;
  delete_sort(s);
  if (expect_spill) {
    EXPECT_EQ(get_store(first), nullptr);  // the run file is gone
  }
}

TEST_F(SortTest, LargeSpilledRowSortMatchesReferenceOrder) {
  // About 300,000 rows of some 58 bytes, 17 MiB: some ten runs of 2 MiB.
  check_row_sort(300000, false, true);
}

// The sort of about 200 MiB of rows, a hundred times its 2 MiB share,
// through a pool of temporary blocks smaller than one run file: the pool's
// write-back thread runs as in the server. Release builds only: under the
// address sanitizer it takes minutes, and the sort above takes the same
// paths at a tenth of the size.
class LargeSortEnv : public SortEnv {
 protected:
  void SetUp() override {
    temp_mib_ = 320;
    SortEnv::SetUp();
    if (HasFatalFailure()) return;
    maint_ = std::thread([] { lbuff_maint_daem(curr_thd()); });
    while (!lbuff_thd_running()) usleep(1000);
  }
  void TearDown() override {
    stop_lbuff_thds();
    if (maint_.joinable()) maint_.join();
    SortEnv::TearDown();
  }
  std::thread maint_;
};

TEST_F(LargeSortEnv, SpilledRowSortOf200MiBMatchesReferenceOrder) {
#ifdef ZP_SANITIZE
  GTEST_SKIP() << "release builds only (minutes under the address sanitizer)";
#endif
  // 3,700,000 rows of some 58 bytes in the run file.
  check_row_sort(3700000, false, true, 200 * kMiB);
}

TEST_F(SortTest, NullsHighRowSort) {
  check_row_sort(40000, true, true);
  check_row_sort(3000, true, false);
}

// ---- rows whose first key has images ------------------------------------------

// One row of a typed-key sort: the key (NULL or its bytes) and an id.
struct KeyRow {
  bool null;
  std::string key;
  int32_t id;
};

// The ids of the rows in the order a row sort on the key alone gives: the
// key's compare item names its type, whose compare it uses; with
// typed false the item names no type, which leaves images out, so that the
// rows are sorted by the row compare alone. Ties on the key stay in the
// order the sort leaves them.
std::vector<int32_t> key_sort_ids(const std::vector<KeyRow> &rows, int tid, bool typed, int dir, bool nulls_first,
                                  bool nulls_high, bool *spilled) {
  Sort *s = create_sort(curr_mem(), SORT_KIND_SROW, false);
  CmpItem *c = cmp_list(s, {{0, dir, nulls_first}}, reinterpret_cast<CmpFn>(sys_dtypes[tid]->compare));
  c->type_id = typed ? tid : 0;
  s->cmp = c;
  s->nulls_high = nulls_high;
  for (const KeyRow &r : rows) {
    ZPVar v[2] = {};
    if (!r.null) {
      var_set_bytes(&v[0], r.key.data(), static_cast<uint32_t>(r.key.size()));
      v[0].flags |= VAR_NOTNULL;
    }
    var_set_bytes(&v[1], &r.id, 4);
    v[1].flags |= VAR_NOTNULL;
    sort_add_srow(s, v, 2);
    for (ZPVar &x : v) var_free(&x);
  }
  do_sort(s);
  *spilled = (s->opts & SORT_SPILLED) != 0;
  std::vector<int32_t> ids;
  sort_begin(s);
  while (const char *p = sort_next_row(s)) {
    int len = 0;
    const char *id = srow_col(reinterpret_cast<const SRow *>(p), 1, &len);
    int32_t v;
    std::memcpy(&v, id, 4);
    ids.push_back(v);
  }
  delete_sort(s);
  return ids;
}

// The type table (set up once, its banner swallowed) and the UTF-8
// case-insensitive working character set for the life of the scope.
struct TypedSortScope {
  const CharSet *saved;
  TypedSortScope() {
    if (!sys_dtypes[TID_I4] || !sys_dtypes[TID_I4]->compare) {
      testing::internal::CaptureStdout();
      init_dtype_tab();
      testing::internal::GetCapturedStdout();
    }
    saved = curr_thd()->work_cset;
    curr_thd()->work_cset = &zp_charset_utf8_general_ci;
  }
  ~TypedSortScope() { curr_thd()->work_cset = saved; }
};

// A row sort whose first key has images (integers, texts under the general
// UTF-8 comparison) leaves every row, ties on the key included, where the
// same sort by the row compare alone leaves it: in memory and spilled, in
// both directions and every NULL placement. The texts mix case and
// accents that weigh alike, trailing blanks, bytes below the blank, a
// blank-weighing neighbour, multi-byte and supplementary characters, bytes
// that do not decode (which take no image), and a leading run every text
// shares.
TEST_F(SortTest, KeyImagesLeaveTheRowOrderOfTheRowCompare) {
  TypedSortScope types;
  std::mt19937 g(5);
  const std::vector<std::string> pieces = {"a",  "A",         "b",        " ",        "\xc3\xa9", "e",  "E",
                                           "\x01", "\xc2\xa0", "z",        "\t",       "\xc3\x9f", "ss", "~",
                                           "0",  "\xe4\xb8\xad", "\xf0\x9f\x98\x80"};
  auto texts = [&](int n, const std::string &lead, int bad_every) {
    std::vector<KeyRow> rows;
    for (int i = 0; i < n; i++) {
      std::string t = lead;
      const int len = static_cast<int>(g() % 7);
      for (int k = 0; k < len; k++) t += pieces[g() % pieces.size()];
      if (bad_every > 0 && i % bad_every == 0) t += "\xff";
      rows.push_back(KeyRow{i % 53 == 0, t, i});
    }
    return rows;
  };
  auto ints = [&](int n) {
    std::vector<KeyRow> rows;
    for (int i = 0; i < n; i++) {
      int32_t v = static_cast<int32_t>(g() % 200) - 100;
      if (i % 211 == 0) v = INT32_MAX;
      if (i % 223 == 0) v = INT32_MIN;
      rows.push_back(KeyRow{i % 47 == 0, std::string(reinterpret_cast<const char *>(&v), 4), i});
    }
    return rows;
  };
  struct Case {
    const char *what;
    int tid;
    std::vector<KeyRow> rows;
    bool spills;
  };
  const Case cases[] = {
      {"texts", TID_CHAR, texts(20000, "", 0), false},
      {"texts sharing a lead", TID_CHAR, texts(20000, "Brand#", 0), false},
      {"texts with bytes that do not decode", TID_CHAR, texts(5000, "", 97), false},
      {"integers", TID_I4, ints(20000), false},
      {"texts, spilled", TID_CHAR, texts(150000, "", 0), true},
  };
  for (const Case &k : cases)
    for (int dir : {1, -1})
      for (int nulls : {0, 1, 2}) {
        const bool first = nulls == 1, high = nulls == 2;
        bool spilled_a = false, spilled_b = false;
        const std::vector<int32_t> want = key_sort_ids(k.rows, k.tid, false, dir, first, high, &spilled_b);
        const std::vector<int32_t> got = key_sort_ids(k.rows, k.tid, true, dir, first, high, &spilled_a);
        EXPECT_EQ(spilled_a, k.spills) << k.what;
        EXPECT_EQ(spilled_b, k.spills) << k.what;
        ASSERT_EQ(got.size(), k.rows.size()) << k.what;
        EXPECT_TRUE(got == want) << k.what << ", direction " << dir << ", NULL placement " << nulls;
      }
}

// Data sorts by key images (the sort of sampled column values) put the
// values in their type's order whether or not their arrays are kept from
// one sort to the next: NUMERIC columns of a few values (long runs of one
// image, most already in order), NUMERIC values of one value in several
// byte forms, texts whose first eight characters tie (runs of one image
// out of order), integers; a small sort after a large one and a large one
// after it, so that kept arrays are longer than the sort at hand.
TEST_F(SortTest, DataImageSortsFollowTheTypeOrderWithKeptArrays) {
  TypedSortScope types;
  std::mt19937 g(11);
  auto num = [](const std::string &t) {
    Decimal d{};
    EXPECT_EQ(str2numeric(t.c_str(), static_cast<int>(t.size()), &d, dec_word(15, 2)), 0) << t;
    return std::string(reinterpret_cast<const char *>(&d), static_cast<size_t>(dec_fix_len(&d)));
  };
  auto few_nums = [&](int n) {
    std::vector<std::string> v;
    for (int i = 0; i < n; i++) v.push_back(num("0.0" + std::to_string(g() % 10)));
    return v;
  };
  auto forms = [&](int n) {
    const std::vector<std::string> f = {num("1.5"), num("1.50"), num("01.5"), num("2"), num("2.00"), num("-1.5")};
    std::vector<std::string> v;
    for (int i = 0; i < n; i++) v.push_back(f[g() % f.size()]);
    return v;
  };
  auto texts = [&](int n) {
    const std::vector<std::string> lead = {"DELIVER IN PERSON", "DELIVER IN", "TAKE BACK RETURN", "Deliver in person"};
    std::vector<std::string> v;
    for (int i = 0; i < n; i++) v.push_back(lead[g() % lead.size()] + (i % 3 == 0 ? std::to_string(g() % 50) : ""));
    return v;
  };
  auto ints = [&](int n) {
    std::vector<std::string> v;
    for (int i = 0; i < n; i++) {
      const auto x = static_cast<int32_t>(g() % 100) - 50;
      v.emplace_back(reinterpret_cast<const char *>(&x), 4);
    }
    return v;
  };
  struct Case {
    const char *what;
    int tid;
    std::vector<std::string> vals;
  };
  const Case cases[] = {
      {"NUMERIC of ten values", TID_NUM, few_nums(30000)}, {"texts tying in their images", TID_CHAR, texts(3000)},
      {"NUMERIC in several forms", TID_NUM, forms(20000)}, {"integers", TID_I4, ints(2500)},
      {"texts, more of them", TID_CHAR, texts(25000)},
  };
  for (bool keep : {false, true}) {
    std::optional<SortImgReuse> reuse;
    if (keep) reuse.emplace();
    for (const Case &k : cases) {
      const auto cmp = reinterpret_cast<CmpFn>(sys_dtypes[k.tid]->compare);
      Sort *s = data_sort(cmp);
      for (const std::string &x : k.vals) add(s, x);
      do_sort_by_image(s, k.tid);
      const std::vector<std::string> got = read_all(s);
      ASSERT_EQ(got.size(), k.vals.size()) << k.what;
      for (size_t i = 1; i < got.size(); i++)
        ASSERT_LE(cmp(got[i - 1].data(), static_cast<int>(got[i - 1].size()), got[i].data(),
                      static_cast<int>(got[i].size())),
                  0)
            << k.what << ", kept arrays " << keep << ", value " << i;
      std::vector<std::string> a = got, b = k.vals;
      std::sort(a.begin(), a.end());
      std::sort(b.begin(), b.end());
      EXPECT_TRUE(a == b) << k.what << ": the values sorted are not those added";
      delete_sort(s);
    }
  }
}

}  // namespace sort_test
