// The row hash cache of a table, built when a table whose SYS_TABLES row
// names hash-key columns loads: entries pushed at the head of their bucket,
// the hash of a NULL key, 100,000 rows each in bucket hash & 0xFFFFF, a
// shared pool that runs out, the blocks kept past the loading request, the
// drop at the first row change or at the rollback of an earlier one, and
// the CACHE_HASH_KEY text read back by the loader.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "catalog/cur_row.h"
#include "catalog/exec_calls.h"
#include "catalog/tab_hcache.h"
#include "catalog/table_row.h"
#include "frame/codecs.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "storage/row_image.h"
#include "storage/srow.h"
#include "test_table_fixture.h"

namespace tab_hcache_test {

using table_test::col;
using table_test::error_of;
using table_test::Raised;
using table_test::TabDef;

using Cell = std::optional<std::string>;  // a VARCHAR value or NULL
struct TRow {
  std::optional<int32_t> a;
  Cell b;
};

// The hash of one INTEGER key value, or of a NULL or empty one.
uint32_t hash_i4(int32_t v) { return static_cast<uint32_t>(tag_hash(0, &v, 4)); }
uint32_t hash_empty() { return static_cast<uint32_t>(tag_hash(0, "", 0)); }

// The entries of bucket h & 0xFFFFF, in chain order.
std::vector<const HashRow *> bucket(const Table *t, uint32_t h) {
  std::vector<const HashRow *> out;
  for (auto *e = static_cast<const HashRow *>(t->hash_buckets[h & HCACHE_MASK]); e != nullptr; e = e->next)
    out.push_back(e);
  return out;
}
// Column i of an entry's row image as text (A as its decimal digits),
// "NULL" for NULL.
std::string val(const HashRow *e, int i) {
  const auto *row = reinterpret_cast<const SRow *>(e->body);
  if (srow_is_null(row, i)) return "NULL";
  int len = 0;
  const char *p = srow_col(row, i, &len);
  if (i == 0) {
    int32_t v = 0;
    std::memcpy(&v, p, 4);
    return std::to_string(v);
  }
  return std::string(p, static_cast<size_t>(len));
}

class HashCache : public table_test::TableEnv {
 protected:
  void SetUp() override {
    TableEnv::SetUp();
    if (HasFatalFailure()) return;
    init_sga_mgr(64);
    saved_once_ = max_sga_once;
  }
  void TearDown() override {
    max_sga_once = saved_once_;
    TableEnv::TearDown();
  }

  // T(A INTEGER, B VARCHAR(20)) holding rows, in insertion order, committed;
  // then its CACHE_HASH_KEY becomes key and the definition is loaded
  // again.
  Table *cached(const char *key, const std::vector<TRow> &rows, int id = 2001) {
    names_.push_back("T" + std::to_string(id));
    d_ = TabDef{};
    d_.name = names_.back().c_str();
    d_.table_id = id;
    d_.cols = {col("A"), col("B", "VARCHAR", 20)};
    define_table(d_);
    Table *t = load(d_);
    EXPECT_NE(t, nullptr);
    if (t == nullptr) return nullptr;
    TransCtl *b = begin();
    for (const TRow &r : rows) insert(t, r);
    commit(b);
    return reload(key);
  }
  Table *reload(const char *key) {
    TransCtl *b = begin();
    EXPECT_TRUE(write_cache_hash_key(d_.db, d_.table_id, key));
    commit(b);
    return reload();
  }
  Table *reload() {
    if (ZPDBObj *o = cache_get_obj(d_.db, d_.table_id)) close_table(static_cast<Table *>(o), 1);
    return load(d_);
  }
  static void insert(Table *t, const TRow &r) {
    Record *rec = record(t);
    if (r.a) rec->cols[0] = i4(*r.a);
    if (r.b) rec->cols[1] = text(r.b->c_str());
    insert_table_row(t, rec, 0);
  }
  // The row positions of t's stored rows, through the scan the cache is
  // built from.
  static std::vector<uint64_t> positions(Table *t) {
    const int32_t saved = cat_ws_counter();
    cat_set_ws_counter(0);
    Scan *scan = cat_srow_scan(curr_mem(), t);
    std::vector<char> ws(static_cast<size_t>(cat_ws_counter()) + 8, 0);
    cat_set_ws_counter(saved);
    std::vector<uint64_t> out;
    cat_scan_init(scan, ws.data());
    if (cat_scan_begin(scan, ws.data()))
      while (cat_scan_next(scan, ws.data())) out.push_back(cur_row().pos);
    cat_scan_stop(scan, ws.data());
    cat_scan_clean(scan, ws.data());
    return out;
  }
  static int entries(const Table *t) {
    int n = 0;
    for (uint32_t i = 0; i < HCACHE_BUCKETS; i++)
      for (auto *e = static_cast<const HashRow *>(t->hash_buckets[i]); e != nullptr; e = e->next) n++;
    return n;
  }
  static int free_blocks() {
    int blocks = 0, free = 0, peak = 0, size = 0;
    get_sga_mem_info(&blocks, &free, &peak, &size);
    return free;
  }

  TabDef d_;
  std::deque<std::string> names_;
  int saved_once_ = 0;
};

TEST_F(HashCache, EqualKeysShareABucketLaterScannedFirst) {
  Table *t = cached("\"A\"", {{1, "x"}, {2, "y"}, {1, "z"}, {std::nullopt, "n"}});
  ASSERT_NE(t, nullptr);
  ASSERT_NE(t->hash_buckets, nullptr);
  EXPECT_EQ(t->hash_key_num, 1);
  EXPECT_EQ(entries(t), 4);
  std::vector<const HashRow *> ones = bucket(t, hash_i4(1));
  ASSERT_EQ(ones.size(), 2u);
  EXPECT_EQ(val(ones[0], 1), "z") << "the later-scanned row heads the bucket";
  EXPECT_EQ(val(ones[1], 1), "x");
  for (const HashRow *e : ones) EXPECT_EQ(e->hash, hash_i4(1));
  std::vector<const HashRow *> nulls = bucket(t, hash_empty());
  ASSERT_FALSE(nulls.empty());
  EXPECT_EQ(val(nulls[0], 0), "NULL");
  EXPECT_EQ(nulls[0]->hash, hash_empty()) << "a NULL key hashes as zero bytes";
  // The blocks belong to the table, not to the request that loaded it.
  ASSERT_GT(t->row_cache.blk_num, 0);
  for (SGALink *l = t->row_cache.ring.next; l != &t->row_cache.ring; l = l->next) {
    auto *blk = reinterpret_cast<SGABlk *>(reinterpret_cast<char *>(l) - offsetof(SGABlk, link));
    EXPECT_EQ(blk->cb_prev, nullptr);
    EXPECT_EQ(blk->cb_next, nullptr);
  }
}

// Two key columns, B first: a NULL B and an empty B hash alike, and the
// text names the columns as the loader reads them back.
TEST_F(HashCache, NullAndEmptyKeysHashAlikeOverTwoColumns) {
  Table *t = cached("\"B\",\"A\"", {{7, std::nullopt}, {7, ""}, {8, ""}});
  ASSERT_NE(t, nullptr);
  ASSERT_NE(t->hash_buckets, nullptr);
  ASSERT_EQ(t->hash_key_num, 2);
  EXPECT_EQ(t->hash_keys[0], 1);
  EXPECT_EQ(t->hash_keys[1], 0);
  int32_t seven = 7;
  const uint32_t h = static_cast<uint32_t>(tag_hash(tag_hash(0, "", 0), &seven, 4));
  std::vector<const HashRow *> b = bucket(t, h);
  int sevens = 0;
  for (const HashRow *e : b)
    if (e->hash == h) sevens++;
  EXPECT_EQ(sevens, 2) << "(NULL, 7) and ('', 7)";
}

TEST_F(HashCache, HundredThousandRowsEachInBucketOfItsHash) {
  constexpr int kRows = 100000;
  std::vector<TRow> rows;
  rows.reserve(kRows);
  for (int i = 0; i < kRows; i++) rows.push_back({i * 7 - 3000, std::nullopt});
  Table *t = cached("\"A\"", rows);
  ASSERT_NE(t, nullptr);
  ASSERT_NE(t->hash_buckets, nullptr);
  EXPECT_EQ(entries(t), kRows);
  int missing = 0;
  for (int i = 0; i < kRows; i++) {
    const int32_t a = i * 7 - 3000;
    bool found = false;
    for (const HashRow *e : bucket(t, hash_i4(a)))
      if (val(e, 0) == std::to_string(a)) found = true;
    if (!found) missing++;
  }
  EXPECT_EQ(missing, 0);
}

TEST_F(HashCache, ExhaustedPoolLeavesNoCacheAndTheTableWorks) {
  std::vector<TRow> rows;
  for (int i = 0; i < 5000; i++) rows.push_back({i, "some text"});
  max_sga_once = 2;  // the chain's quota runs out within the build
  const int before = free_blocks();
  Table *t = cached("\"A\"", rows);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->hash_buckets, nullptr);
  EXPECT_EQ(t->row_cache.blk_num, 0);
  EXPECT_EQ(free_blocks(), before) << "every block went back";
  TransCtl *b = begin();
  insert(t, {5000, "more"});
  commit(b);
  begin();
  EXPECT_EQ(positions(t).size(), 5001u) << "the table reads and changes without a cache";
  max_sga_once = saved_once_;
  Table *again = reload();
  ASSERT_NE(again, nullptr);
  ASSERT_NE(again->hash_buckets, nullptr);
  EXPECT_EQ(entries(again), 5001) << "a later load builds it";
}

// The first change of a cached table drops the cache; a load while a
// change is open builds none.
TEST_F(HashCache, FirstRowChangeOrItsRollbackDropsTheCache) {
  struct Case {
    const char *why;
    std::function<void(Table *)> change;
  } cases[] = {
      {"insert", [](Table *t) { insert(t, {9, "new"}); }},
      {"update",
       [](Table *t) {
         std::vector<uint64_t> pos = positions(t);
         ASSERT_FALSE(pos.empty());
         Record *r = record(t);
         r->cols[0] = i4(1);
         r->cols[1] = text("changed");
         update_table_row(t, ROWID{pos[0], 0}, nullptr, r, false, 0);
       }},
      {"delete",
       [](Table *t) {
         std::vector<uint64_t> pos = positions(t);
         ASSERT_FALSE(pos.empty());
         EXPECT_EQ(delete_table_row(t, ROWID{pos[0], 0}, nullptr, 0), 0);
       }},
  };
  int id = 2100;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    Table *t = cached("\"A\"", {{1, "a"}, {2, "b"}}, id++);
    ASSERT_NE(t, nullptr);
    ASSERT_NE(t->hash_buckets, nullptr);
    const int before = free_blocks();
    TransCtl *b = begin();
    c.change(t);
    EXPECT_EQ(t->hash_buckets, nullptr);
    EXPECT_EQ(t->row_cache.blk_num, 0);
    EXPECT_GT(free_blocks(), before) << "the blocks went back";
    commit(b);
  }

  // A row inserted and not committed when the definition is loaded again
  // would be in the cache for every reader: the load leaves the table
  // without one. Once the insert is taken back, the next load builds it
  // from the committed rows.
  Table *t = cached("\"A\"", {{1, "a"}}, id++);
  ASSERT_NE(t, nullptr);
  TransCtl *pending = begin();
  insert(t, {2, "pending"});
  Table *rebuilt = reload();
  ASSERT_NE(rebuilt, nullptr);
  EXPECT_EQ(rebuilt->hash_buckets, nullptr) << "built over an uncommitted row";
  EXPECT_EQ(rebuilt->row_cache.blk_num, 0);
  rollback(pending);
  Table *later = reload();
  ASSERT_NE(later, nullptr);
  ASSERT_NE(later->hash_buckets, nullptr);
  EXPECT_EQ(entries(later), 1);
}

TEST_F(HashCache, KeyTextQuotesEachName) {
  const char *names[] = {"A", "a\"b"};
  EXPECT_STREQ(cache_hash_key_text(names, 2), "\"A\",\"a\"\"b\"");
  EXPECT_EQ(cache_hash_key_text(names, 0), nullptr);

  // The loader reads such a text back to the columns; a NULL text loads
  // without a cache; a name that is no column fails the load with 220.
  d_ = TabDef{};
  d_.name = "Q";
  d_.table_id = 2200;
  d_.cols = {col("A"), col("a\"b")};
  define_table(d_);
  Table *t = reload(cache_hash_key_text(names, 2));
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->hash_key_num, 2);
  EXPECT_EQ(t->hash_keys[0], 0);
  EXPECT_EQ(t->hash_keys[1], 1);
  t = reload(nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->hash_key_num, 0);
  EXPECT_EQ(t->hash_buckets, nullptr);
  Raised r = error_of([&] { reload("\"A\",\"NOPE\""); });
  EXPECT_EQ(r.number, ERR_FIELD_NO_EXIST);
  EXPECT_EQ(cache_get_obj(d_.db, d_.table_id), nullptr) << "nothing of the failed load stays";
}

}  // namespace tab_hcache_test
