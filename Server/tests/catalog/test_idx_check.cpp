// The consistency check of a B-tree index, its report read from standard
// output: lets written by hand (some of them out of order, as a damaged
// index holds them) are counted per partition and in total, and a let
// whose lowest key lies below the previous let's highest is reported, in
// the index's own order (descending keys, NULL above every value), an
// empty let being passed over.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "catalog/idx_check.h"
#include "catalog/idx_open.h"
#include "catalog/idx_rows.h"
#include "catalog/index.h"
#include "catalog/table_row.h"
#include "frame/node_id.h"
#include "storage/btidx.h"
#include "storage/btlet.h"
#include "storage/gstore_ops.h"
#include "test_table_fixture.h"

namespace idx_check_test {

using table_test::col;
using table_test::TabDef;

using Keys = std::vector<std::optional<int32_t>>;

class IdxCheck : public table_test::TableEnv {
 protected:
  // A table (A, B) with index IX on A (keys text as given); parts above 1:
  // hash-partitioned on B in that many partitions. Loaded.
  Table *table(const char *name, int id, const char *keys, int parts = 1) {
    TabDef d;
    d.name = name;
    d.table_id = id;
    d.cols = {col("A"), col("B")};
    define_table(d);
    TransCtl *b = begin();
    const int index_id = 9000 + id;
    if (parts == 1) {
      reg_index_info(1, id, index_id, "IX", IDX_BTREE, create_gstore(obj_key(d), 1, 0, 0, 0), 1, keys, 1, nullptr,
                     nullptr, nullptr, 0, false, false, false, false, false, 0, 0, nullptr, 0, 0, nullptr);
    } else {
      for (int p = 0; p < parts; p++) {
        Table *st = tab("SYS_IDX_PARTIS");
        Record *r = record(st);
        set_field_i4(r, st, "DB_ID", 1);
        set_field_i4(r, st, "INDEX_ID", index_id);
        set_field_i4(r, st, "PARTI_NO", p);
        set_field_str(r, st, "PARTI_NAME", ("P" + std::to_string(p)).c_str());
        set_field_i4(r, st, "GSTO_NOS", static_cast<int>(create_gstore(obj_key(d), 1, 0, 0, 0)));
        insert_table_row(st, r, 0);
      }
      reg_index_info(1, id, index_id, "IX", IDX_BTREE, 0, 1, keys, 1, nullptr, nullptr, nullptr, 0, false, false,
                     false, false, false, PARTI_HASH, parts, "\"B\"", 0, 0, nullptr);
    }
    set_index_valid(1, index_id, IDX_VALID);
    commit(b);
    Table *t = load(d);
    EXPECT_NE(t, nullptr);
    return t;
  }

  // Writes the keys (nullopt: NULL) into the let of global store g.
  static void put(Index *x, uint32_t g, const Keys &keys) {
    uint16_t node;
    uint32_t sto, split;
    get_major_info(g, node, sto, split);
    uint64_t pos = 1;
    for (const auto &k : keys) {
      int32_t v = k.value_or(0);
      const char *vals[1] = {k ? reinterpret_cast<const char *>(&v) : nullptr};
      int lens[1] = {k ? 4 : 0};
      char *row = make_bt_lrow(pos++, 1, vals, lens);
      EXPECT_EQ(btlet_insert(get_store(sto), row, x->key_types, 1), BT_OK);
      mc_free(row);
    }
  }

  // Fills partition p with lets holding the given keys, in list order: the
  // first is the partition's own let, each further one a let of its own
  // store appended to the list as a build appends lets.
  void fill(Index *x, int p, const std::vector<Keys> &lets) {
    begin();
    for (size_t i = 0; i < lets.size(); i++) {
      uint32_t g = x->partis[p].head_gsto;
      if (i > 0) {
        g = create_gstore((1ULL << 32) | static_cast<uint32_t>(x->table_id), 1, 0, 0, 0);
        uint16_t node;
        uint32_t sto, split;
        get_major_info(g, node, sto, split);
        Btlet *d = get_btlet_info(node, sto, x->key_num);
        append_new_btlet(x, p, d);
        mc_free(d);
      }
      put(x, g, lets[i]);
    }
  }

  static std::string checked(Index *x) {
    testing::internal::CaptureStdout();
    check_index(x);
    return testing::internal::GetCapturedStdout();
  }
};

TEST_F(IdxCheck, OverlapOfConsecutiveLetsInTheIndexOrder) {
  struct Case {
    const char *what;
    const char *keys;
    std::vector<Keys> lets;
    const char *cross;  // expected overlap lines
  } cases[] = {
      {"one let", "\"A\"", {{3, 1, 2}}, ""},
      {"disjoint", "\"A\"", {{1, 2, 3}, {4, 5}}, ""},
      {"overlap", "\"A\"", {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {5, 6}}, "BtIdx belet area cross:1\r\n"},
      {"equal bound", "\"A\"", {{1, 2, 3}, {3, 4}}, ""},
      {"third let overlaps", "\"A\"", {{1, 2}, {3, 4}, {0, 9}}, "BtIdx belet area cross:2\r\n"},
      {"descending in order", "\"A\" DESC", {{9, 8, 7}, {6, 5}}, ""},
      {"descending overlap", "\"A\" DESC", {{5, 6}, {9}}, "BtIdx belet area cross:1\r\n"},
      {"NULL above values", "\"A\"", {{1, 2, std::nullopt}, {3}}, "BtIdx belet area cross:1\r\n"},
      {"NULL in the last let", "\"A\"", {{1, 2}, {std::nullopt, 7}}, ""},
      {"empty let passed over", "\"A\"", {{1, 5}, {}, {6}}, ""},
      {"overlap across an empty let", "\"A\"", {{1, 5}, {}, {2}}, "BtIdx belet area cross:2\r\n"},
  };
  int id = 2400;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Table *t = table(("T_CHK" + std::to_string(id)).c_str(), id, c.keys);
    ASSERT_NE(t, nullptr);
    Index *x = find_index(t, 9000 + id);
    ASSERT_NE(x, nullptr);
    fill(x, 0, c.lets);
    ASSERT_EQ(x->partis[0].let_num, static_cast<int>(c.lets.size()));
    size_t rows = 0;
    for (const Keys &k : c.lets) rows += k.size();
    const std::string want = std::string(c.cross) + "Idx(IX) parti_no:0 part_irow_num=" + std::to_string(rows) +
                             "\r\nIdx(T_CHK" + std::to_string(id) + ".IX) total_irow_num=" + std::to_string(rows) +
                             "\r\n";
    EXPECT_EQ(checked(x), want);
    id++;
  }
}

// One line per partition in partition order, a partition without lets
// counting 0, and the total the sum of the partitions.
TEST_F(IdxCheck, PartitionLinesAndTheirTotal) {
  Table *t = table("T_CHKP", 2450, "\"A\"", 3);
  ASSERT_NE(t, nullptr);
  Index *x = find_index(t, 9000 + 2450);
  ASSERT_NE(x, nullptr);
  ASSERT_EQ(idx_parti_count(x), 3);
  fill(x, 0, {{1, 2, 3, 4, 5}, {6, 7, 8}});
  fill(x, 2, {{1, 2, 3, 4}});
  close_btidx_parti(x, 1);
  ASSERT_EQ(x->partis[1].let_num, 0);
  EXPECT_EQ(checked(x),
            "Idx(IX) parti_no:0 part_irow_num=8\r\n"
            "Idx(IX) parti_no:1 part_irow_num=0\r\n"
            "Idx(IX) parti_no:2 part_irow_num=4\r\n"
            "Idx(T_CHKP.IX) total_irow_num=12\r\n");
}

}  // namespace idx_check_test
