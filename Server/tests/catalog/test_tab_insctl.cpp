// The derived parts and accessors of a loaded table record: column look-up
// (real columns before pseudo columns, folding, deleted columns with and
// without the name table), index look-up by name and id, column renames,
// the modify key chosen among hand-made index records, insert controls over
// real store chains, and the list of a table's data stores.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "catalog/tab_insctl.h"
#include "frame/node_id.h"
#include "frame/process.h"
#include "parser/nodes.h"
#include "storage/rowpos.h"
#include "test_table_fixture.h"

namespace tab_insctl_test {

using table_test::col;
using table_test::num_scale;
using table_test::TabDef;

class TabRecord : public table_test::TableEnv {
 protected:
  Table *load_cols(std::vector<table_test::ColDef> cols, int id = 2001) {
    TabDef d;
    d.name = "REC";
    d.table_id = id;
    d.schema_id = id;  // one table of that name per schema
    d.cols = std::move(cols);
    define_table(d);
    Table *t = load(d);
    EXPECT_NE(t, nullptr);
    return t;
  }
  // A hand-made index record on t (index loading comes with the index
  // definitions), appended to t's index list.
  static Index *add_index(Table *t, uint32_t id, const char *name, std::vector<int> keys, bool primary,
                          bool unique) {
    auto *x = static_cast<Index *>(mc_alloc0(t->mem, index_size(static_cast<int>(keys.size()))));
    x->db_id = t->db_id;
    x->table_id = t->obj_id;
    x->index_id = id;
    x->index_name = mc_strdup(t->mem, name);
    x->table = t;
    x->key_num = static_cast<int32_t>(keys.size());
    x->is_primary = primary;
    x->is_unique = unique;
    for (size_t i = 0; i < keys.size(); i++) {
      x->fields[i].field_no = keys[i];
      x->fields[i].type_id = t->fields[keys[i]].type->type_id;
    }
    t->indexes = mc_lappend(t->mem, t->indexes, x);
    return x;
  }
  static std::vector<int> modify_key(const Table *t) { return {t->modi_keys, t->modi_keys + t->modi_key_num}; }

  // A bare heap table over partition chains of the given lengths.
  Table *chains_table(std::vector<int> lengths, int hotspot) {
    auto *t = static_cast<Table *>(mc_alloc0(curr_mem(), sizeof(Table)));
    t->mem = &create_link_mem(curr_mem(), false)->head;
    t->db_id = 1;
    t->obj_id = 2100;
    t->table_type = TAB_HEAP;
    t->hotspot_num = hotspot;
    t->parti_type = lengths.size() > 1 ? PARTI_RANGE : PARTI_NONE;
    t->parti_num = static_cast<int32_t>(lengths.size());
    t->subparti_num = 1;
    t->gsto_nos = static_cast<uint32_t *>(mc_alloc0(t->mem, sizeof(uint32_t) * lengths.size()));
    TransCtl *b = begin();
    for (size_t p = 0; p < lengths.size(); p++) {
      uint32_t head = create_gstore(0x100000834ULL, 1, 0, 0, 0);
      for (int i = 1; i < lengths[p]; i++) append_gstore(head, get_tail_gstore(head, nullptr), nullptr);
      t->gsto_nos[p] = head;
    }
    commit(b);
    return t;
  }
  static std::vector<uint32_t> chain(uint32_t head) {
    std::vector<uint32_t> out;
    for (uint32_t g = head; g != 0; g = get_next_gstore(g, nullptr)) out.push_back(g);
    return out;
  }
};

TEST_F(TabRecord, ColumnLookupPrefersColumnsOverPseudoColumnsAndFollowsFolding) {
  table_test::ColDef gone = col("GONE");
  gone.deleted = true;
  Table *t = load_cols({col("A"), col("ROWID"), col("Mixed"), gone});
  ASSERT_NE(t, nullptr);
  struct Case {
    bool fold;
    const char *name;
    int want;
  } cases[] = {
      {true, "ROWID", 1},     {true, "rowid", 1},         {false, "ROWID", 1},
      {false, "rowid", -101}, {true, "#F", -6},           {true, "#f", -6},
      {false, "#F", -6},      {false, "#f", -101},        {true, "ROWVER", -2},
      {true, "isdel", -5},    {true, "NOPE", -101},       {true, "", -101},
      {true, "mixed", 2},     {false, "Mixed", 2},        {false, "MIXED", -101},
      {true, "GONE", -101},  // deleted: skipped without a name table
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.fold ? " folded" : " exact"));
    g_cata_caps = c.fold;
    EXPECT_EQ(get_field_no(t, c.name), c.want);
  }
  g_cata_caps = true;
  EXPECT_EQ(get_field_no(t, nullptr), -101);
  // With a name table (as the system tables have) every column is found,
  // the deleted one included.
  build_name2fno_tab(t);
  EXPECT_EQ(get_field_no(t, "GONE"), 3);
  EXPECT_EQ(get_field_no(t, "rowid"), 1);
  EXPECT_EQ(get_field_no(t, "#F"), -6);
  EXPECT_EQ(get_field_no(t, "NOPE"), -101);
  // A system table finds its columns the same way.
  Table *cols = tab("SYS_COLUMNS");
  EXPECT_EQ(get_field_no(cols, "deleted"), 7);
}

TEST_F(TabRecord, IndexLookupByNameAndId) {
  Table *t = load_cols({col("A"), col("B")});
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(get_index(t, "IDX_A"), nullptr);
  EXPECT_EQ(get_index(t, 7), nullptr);
  Index *a = add_index(t, 7, "IDX_A", {0}, false, false);
  Index *b = add_index(t, 8, "Idx_B", {1}, false, true);
  Index *a2 = add_index(t, 9, "IDX_A", {1}, false, false);
  EXPECT_EQ(get_index(t, "IDX_A"), a);  // the first of that name
  EXPECT_EQ(get_index(t, "idx_b"), b);
  g_cata_caps = false;
  EXPECT_EQ(get_index(t, "idx_b"), nullptr);
  EXPECT_EQ(get_index(t, "Idx_B"), b);
  g_cata_caps = true;
  EXPECT_EQ(get_index(t, 9), a2);
  EXPECT_EQ(get_index(t, 10), nullptr);
  EXPECT_EQ(get_index(static_cast<Table *>(nullptr), 7), nullptr);
  // An index-organised table answers with its primary index only.
  t->table_type = TAB_IOT;
  t->primary = b;
  EXPECT_EQ(get_index(t, 8), b);
  EXPECT_EQ(get_index(t, 7), nullptr);
  t->table_type = TAB_HEAP;
  t->primary = nullptr;
}

TEST_F(TabRecord, ColumnRenameStampsTheTableAndNullNamesAreSkipped) {
  Table *t = load_cols({col("A"), col("B"), col("C")});
  ASSERT_NE(t, nullptr);
  const int64_t saved_clock = sys_time_us;
  sys_time_us = 1234567;
  int64_t at = change_col_name(t, 1, "BEE");
  sys_time_us = saved_clock;
  EXPECT_EQ(at, 1234567);
  EXPECT_EQ(t->stamp, 1234567);
  EXPECT_EQ(get_field_no(t, "B"), -101);
  EXPECT_EQ(get_field_no(t, "bee"), 1);
  EXPECT_EQ(mc_owner(t->fields[1].name), t->mem);
  change_col_name(t, 1, nullptr);
  EXPECT_EQ(t->fields[1].name, nullptr);
  EXPECT_EQ(get_field_no(t, "BEE"), -101);
  EXPECT_EQ(get_field_no(t, "C"), 2);
  // With a name table the renamed column is found by its new name.
  build_name2fno_tab(t);
  change_col_name(t, 0, "ZED");
  EXPECT_EQ(get_field_no(t, "ZED"), 0);
  EXPECT_EQ(get_field_no(t, "A"), -101);
  EXPECT_EQ(get_field_no(t, "C"), 2);
}

TEST_F(TabRecord, ModifyKeyTakesTheSmallestSuitableUniqueIndex) {
  // Columns: A INT, B INT, C INT, S CHAR(10), D DOUBLE, N NUMERIC(3), L CLOB.
  struct Case {
    const char *why;
    std::vector<std::vector<int>> idx;  // keys; first flag below
    std::vector<std::pair<bool, bool>> kind;  // primary, unique
    std::vector<int> want;
  } cases[] = {
      {"primary (A, B) and unique (C) give (C)", {{0, 1}, {2}}, {{true, true}, {false, true}}, {2}},
      {"unique CHAR(10) against unique INTEGER", {{3}, {0}}, {{false, true}, {false, true}}, {0}},
      {"NUMERIC(3) is shorter than INTEGER", {{0}, {5}}, {{false, true}, {false, true}}, {5}},
      {"equal lengths: the earlier index", {{1}, {0}}, {{false, true}, {false, true}}, {1}},
      {"a plain index is no candidate", {{3}, {0}}, {{false, true}, {false, false}}, {3}},
      {"a primary key with a DOUBLE is passed over", {{0, 4}}, {{true, true}}, {0, 1, 2, 3, 5}},
      {"no index: every exactly comparable column", {}, {}, {0, 1, 2, 3, 5}},
  };
  int id = 2200;
  for (Case &c : cases) {
    SCOPED_TRACE(c.why);
    Table *t = load_cols({col("A"), col("B"), col("C"), col("S", "CHAR", 10), col("D", "DOUBLE"),
                          col("N", "NUMERIC", num_scale(3, 0)), col("L", "CLOB")},
                         id++);
    ASSERT_NE(t, nullptr);
    for (size_t i = 0; i < c.idx.size(); i++)
      add_index(t, static_cast<uint32_t>(10 + i), "X", c.idx[i], c.kind[i].first, c.kind[i].second);
    build_modify_key(t, false);
    EXPECT_EQ(modify_key(t), c.want);
    for (int f = 0; f < t->field_num; f++)
      EXPECT_EQ(t->fields[f].is_key, std::find(c.want.begin(), c.want.end(), f) != c.want.end()) << f;
  }
}

TEST_F(TabRecord, ModifyKeyIsKeptUnlessForced) {
  Table *t = load_cols({col("A"), col("B"), col("C")});
  ASSERT_NE(t, nullptr);
  add_index(t, 10, "PK", {0, 1}, true, true);
  build_modify_key(t, false);
  EXPECT_EQ(modify_key(t), (std::vector<int>{0, 1}));
  add_index(t, 11, "UQ", {2}, false, true);
  build_modify_key(t, false);
  EXPECT_EQ(modify_key(t), (std::vector<int>{0, 1}));
  build_modify_key(t, true);
  EXPECT_EQ(modify_key(t), (std::vector<int>{2}));
  EXPECT_TRUE(t->fields[0].is_key);  // flags of the earlier key stay
  EXPECT_TRUE(t->fields[2].is_key);
}

TEST_F(TabRecord, InsertControlsListTheLastHotSpotStoresOfEachChain) {
  struct Case {
    int chain, hotspot;
    int want_len;  // chain length afterwards
  } cases[] = {{2, 4, 4}, {6, 4, 6}, {4, 4, 4}, {1, 2, 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.chain) + " stores, hot-spot " + std::to_string(c.hotspot));
    Table *t = chains_table({c.chain}, c.hotspot);
    begin();
    build_insert_ctls(t);
    ASSERT_NE(t->ins_ctls, nullptr);
    InsCtl *ctl = t->ins_ctls[0];
    ASSERT_NE(ctl, nullptr);
    EXPECT_EQ(ctl->num, c.hotspot);
    std::vector<uint32_t> all = chain(t->gsto_nos[0]);
    ASSERT_EQ(static_cast<int>(all.size()), c.want_len);
    std::vector<uint32_t> last(all.end() - c.hotspot, all.end());
    EXPECT_EQ(std::vector<uint32_t>(ctl->gsto_nos, ctl->gsto_nos + ctl->num), last);
  }
  // One hot spot: no controls, no store appended.
  Table *one = chains_table({1}, 1);
  build_insert_ctls(one);
  EXPECT_EQ(one->ins_ctls, nullptr);
  EXPECT_EQ(chain(one->gsto_nos[0]).size(), 1u);
}

TEST_F(TabRecord, RebuildFollowsChainsThatGrewAndEveryPartitionGetsAControl) {
  Table *t = chains_table({2, 3}, 2);
  begin();
  build_insert_ctls(t);
  ASSERT_NE(t->ins_ctls[1], nullptr);
  EXPECT_EQ(std::vector<uint32_t>(t->ins_ctls[0]->gsto_nos, t->ins_ctls[0]->gsto_nos + 2), chain(t->gsto_nos[0]));
  std::vector<uint32_t> p1 = chain(t->gsto_nos[1]);
  EXPECT_EQ(std::vector<uint32_t>(t->ins_ctls[1]->gsto_nos, t->ins_ctls[1]->gsto_nos + 2),
            std::vector<uint32_t>(p1.end() - 2, p1.end()));
  append_gstore(t->gsto_nos[0], get_tail_gstore(t->gsto_nos[0], nullptr), nullptr);
  InsCtl *before = t->ins_ctls[0];
  rebuild_insert_ctls(t);
  EXPECT_EQ(t->ins_ctls[0], before);  // refreshed in place
  std::vector<uint32_t> p0 = chain(t->gsto_nos[0]);
  ASSERT_EQ(p0.size(), 3u);
  EXPECT_EQ(std::vector<uint32_t>(before->gsto_nos, before->gsto_nos + 2), std::vector<uint32_t>(p0.begin() + 1, p0.end()));
}

TEST_F(TabRecord, CollectTabStoreWalksEveryPartitionChain) {
  Table *t = chains_table({2, 1, 3}, 1);
  XVector<Tablet> out;
  collect_tab_store(t, out);
  ASSERT_EQ(out.count, 6);
  std::vector<uint32_t> stores;
  for (int i = 0; i < out.count; i++) {
    EXPECT_EQ(out[i].node, my_node_id);
    stores.push_back(out[i].store);
  }
  EXPECT_TRUE(std::is_sorted(stores.begin(), stores.end()));
  EXPECT_EQ(std::adjacent_find(stores.begin(), stores.end()), stores.end());  // six distinct local stores
}

}  // namespace tab_insctl_test
