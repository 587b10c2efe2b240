// The bulk B-tree build against the row-at-a-time build over the same
// rows: the entries sorted and written into new lets must give the same
// entries in the same order (the leaf chains walked from the lowest leaf,
// lets in list order) and the same lookups as every row's entry inserted in
// the table's order, for keys with duplicates, NULLs, long values and
// descending columns, over one let and over several; a unique index whose
// rows repeat a key fails both builds with 12.
#include <algorithm>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "../catalog/test_table_fixture.h"
#include "catalog/idx_rows.h"
#include "catalog/table_row.h"
#include "catalog/index.h"
#include "executor/idx_build.h"
#include "storage/btidx.h"
#include "storage/btlet.h"
#include "storage/gstore_lookup.h"
#include "storage/gstore_ops.h"

namespace sorted_build_test {

using cscan_test::error_of;
using cscan_test::Raised;
using table_test::TabDef;

struct Case {
  const char *label;
  const char *keys;
  int key_num;
  bool unique;
  bool dup_error;  // the rows repeat a key of the unique index
  int rows = 260;
  int long_every = 5;  // every n-th NAME is about 600 bytes long
};

// Keys over ID INTEGER NOT NULL, NAME VARCHAR(700), AMT NUMERIC(12,2),
// CODE CHAR(5); NAME repeats every 13 rows and is NULL every 7th, some
// are about 600 bytes long; CODE repeats every 4 rows.
const Case kCases[] = {
    {"duplicates and NULLs", "\"NAME\"", 1, false, false},
    {"descending, then ascending", "\"NAME\" DESC,\"ID\"", 2, false, false},
    {"two descending columns", "\"CODE\" DESC,\"NAME\" DESC", 2, false, false},
    {"numeric then text", "\"AMT\",\"CODE\"", 2, false, false},
    {"unique without repeats", "\"ID\" DESC", 1, true, false},
    {"unique with NULLs repeated", "\"NAME\",\"ID\"", 2, true, false},
    {"unique violated", "\"CODE\"", 1, true, true},
    // More than 3/5 of a chunk of entries: the bulk build writes two lets.
    {"long keys over several lets", "\"NAME\" DESC", 1, false, false, 1300, 1},
};

constexpr int kTestIndex = 5001;

// A session of a single-byte character set, as the table-row tests use.
class SortedIndexBuild : public table_test::TableEnv {
 protected:
  void SetUp() override {
    TableEnv::SetUp();
    saved_cset_ = curr_thd()->sess_cset;
    curr_thd()->sess_cset = &zp_charset_latin1;
  }
  void TearDown() override {
    curr_thd()->sess_cset = saved_cset_;
    TableEnv::TearDown();
  }
  const CharSet *saved_cset_ = nullptr;

  static ZPVar cell(const std::string &s) {
    ZPVar v{};
    var_set_bytes(&v, s.data(), static_cast<uint32_t>(s.size()));
    v.len = static_cast<uint32_t>(s.size());
    v.flags |= VAR_NOTNULL;
    return v;
  }

  static TabDef def(int id) {
    TabDef d;
    d.table_id = id;
    static const char *const names[] = {"SB0", "SB1", "SB2", "SB3", "SB4", "SB5", "SB6", "SB7", "SB8", "SB9"};
    d.name = names[id % 10];
    d.cols = {table_test::col("ID", "INTEGER", -1, true), table_test::col("NAME", "VARCHAR", 700),
              table_test::col("AMT", "NUMERIC", table_test::num_scale(12, 2)), table_test::col("CODE", "CHAR", 5)};
    return d;
  }

  // The table with the index (not usable: the rows do not go into it),
  // then the rows, committed; the tests build the index.
  std::pair<Table *, Index *> filled(const Case &c, int id) {
    TabDef d = def(id);
    define_table(d);
    TransCtl *b = begin();
    const uint32_t head = create_gstore(obj_key(d), 1, 0, 0, 0);
    reg_index_info(d.db, d.table_id, kTestIndex, "IDX_SB", IDX_BTREE, head, c.key_num, c.keys, 1, nullptr, nullptr,
                   nullptr, 0, false, false, c.unique, false, false, 0, 0, nullptr, 0, 0, nullptr);
    set_index_valid(d.db, kTestIndex, IDX_INVALID);
    commit(b);
    Table *t = load(d);
    b = begin();
    for (int i = 1; i <= c.rows; i++) {
      Record *r = record(t);
      r->cols[0] = i4(i);
      if (i % 7 != 0) {
        std::string name = "n" + std::to_string(i % 13);
        if (i % c.long_every == 0) name = std::string(600, 'x') + name;
        r->cols[1] = cell(name);
      }
      std::string amt = std::to_string(i % 9) + ".5";
      r->cols[2] = text(amt.c_str());
      std::string code = "c" + std::to_string(i % 4);
      r->cols[3] = text(code.c_str());
      insert_table_row(t, r, 0);
    }
    commit(b);
    return {t, find_index(t, kTestIndex)};
  }

  static void empty(Index *x) {
    truncate_gstores(x->partis[0].head_gsto);
    open_btidx_parti(x, 0, x->partis[0].head_gsto);
  }

  // Every entry of every let in leaf-chain order (position and key bytes),
  // each let's order checked; the lets in list order.
  static std::vector<std::string> entries(Index *x) {
    std::vector<std::string> out;
    XVector<Tablet> tabs;
    pick_btlets(x, 0, tabs, 0);
    for (int i = 0; i < tabs.count; i++) {
      Store *s = get_store(tabs[i].store);
      EXPECT_NE(s, nullptr);
      if (s == nullptr || s->root_blk < 0) continue;
      // The consistency walk prints what it finds out of order.
      testing::internal::CaptureStdout();
      btlet_check_irows(s, x->key_types, x->key_num);
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
      Buffer *b = bt_lock(s, s->root_blk, BUF_S);
      while (blk_kind(b->data) != BT_LEAF) {
        const int child = nlrow_child(blk_tup(b->data, 0));
        unlock_buff(b, 1, false);
        b = bt_lock(s, child, BUF_S);
      }
      for (;;) {
        for (int j = 0; j < blk_tup_num(b->data); j++) {
          const char *r = blk_tup(b->data, j);
          if (irow_sentinel(r, BT_LHDR)) continue;
          out.emplace_back(r, static_cast<size_t>(irow_len(r, BT_LHDR)));
        }
        const int next = blk_next_blk(b->data);
        unlock_buff(b, 1, false);
        if (next <= 0) break;
        b = bt_lock(s, next, BUF_S);
      }
    }
    tabs.clear();
    return out;
  }

  // The positions an equality search of the first key column finds, sorted.
  static std::vector<long long> lookup(Index *x, const ZPVar &v) {
    Key *k = key_alloc(1);
    key_col(k, 0)->type = x->key_types[0];
    key_col(k, 0)->val = v;
    XVector<Tablet> tabs;
    pick_btlets(x, 0, tabs, 0);
    XVector1K<long long> found;
    for (int i = 0; i < tabs.count; i++) {
      Buffer *held[6] = {};
      btlet_get_rowposs(get_store(tabs[i].store), k, 1, held, found);
      for (Buffer *h : held)
        if (h != nullptr) unlock_buff(h, 1, false);
    }
    std::vector<long long> out;
    for (int i = 0; i < found.count; i++) out.push_back(found[i]);
    found.clear();
    tabs.clear();
    std::sort(out.begin(), out.end());
    mc_free(k);
    return out;
  }

  // The lookups of a few values of the first key column.
  static std::vector<std::vector<long long>> lookups(Index *x, const Case &c) {
    std::vector<ZPVar> probes;
    const std::string first = c.keys;
    if (first.rfind("\"NAME\"", 0) == 0) {
      for (const char *n : {"n0", "n3", "n12", "zz"}) probes.push_back(cell(n));
      probes.push_back(cell(std::string(600, 'x') + "n5"));
    } else if (first.rfind("\"CODE\"", 0) == 0) {
      for (const char *n : {"c0", "c3", "c9"}) probes.push_back(text(n));
    } else if (first.rfind("\"ID\"", 0) == 0) {
      for (int i : {1, 77, c.rows, c.rows + 1}) probes.push_back(i4(i));
    }
    std::vector<std::vector<long long>> out;
    for (const ZPVar &p : probes) out.push_back(lookup(x, p));
    return out;
  }
};

TEST_F(SortedIndexBuild, BulkBuildEqualsTheRowAtATimeBuild) {
  int id = 1101;
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.label);
    Table *t = nullptr;
    Index *x = nullptr;
    ASSERT_EQ(error_of([&] { std::tie(t, x) = filled(c, id++); }).number, 0);
    ASSERT_NE(x, nullptr);
    begin();
    // The unique check of the entry maintenance reads a usable index.
    x->valid = c.unique ? IDX_VALID : IDX_INVALID;
    Raised rows = error_of([&] {
      build_idx_rows(x, t, [](Index *ix, Record *r, long long pos) { insert_btidx(ix, r, pos, true); });
    });
    if (c.dup_error) {
      EXPECT_EQ(rows.number, ERR_DUP_VAL_ON_INDEX);
      empty(x);
      EXPECT_EQ(error_of([&] { build_btidx_sorted(x, t, 0, -1); }).number, ERR_DUP_VAL_ON_INDEX);
      // Nothing is written before the keys are found unique.
      EXPECT_TRUE(entries(x).empty());
      continue;
    }
    ASSERT_EQ(rows.number, 0);
    std::vector<std::string> want;
    std::vector<std::vector<long long>> want_found;
    ASSERT_EQ(error_of([&] { want = entries(x); want_found = lookups(x, c); }).number, 0);
    // Every row has an entry, NULL keys included.
    ASSERT_EQ(want.size(), static_cast<size_t>(c.rows));
    empty(x);
    ASSERT_TRUE(entries(x).empty());
    ASSERT_EQ(error_of([&] { build_btidx_sorted(x, t, 0, -1); }).number, 0);
    std::vector<std::string> got;
    std::vector<std::vector<long long>> found;
    ASSERT_EQ(error_of([&] { got = entries(x); found = lookups(x, c); }).number, 0);
    EXPECT_EQ(got, want);
    EXPECT_EQ(found, want_found);
    if (c.rows > 1000) {
      EXPECT_GT(x->partis[0].let_num, 1);
    }
  }
}

}  // namespace sorted_build_test
