// Index-let splits that reach a table while it is being opened: real let
// splits whose notices find the table registered as being opened are kept
// on it, dropped by the load of their partition or merged once into the
// open indexes, in arrival order; the loader's publication merges the
// notices that arrive while it pauses, and none is lost.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "catalog/cata_objs.h"
#include "catalog/idx_open.h"
#include "catalog/idx_rows.h"
#include "catalog/idx_split.h"
#include "catalog/index.h"
#include "catalog/table_row.h"
#include "storage/record.h"
#include "frame/guard.h"
#include "frame/logfile.h"
#include "storage/bmpidx.h"
#include "storage/btidx.h"
#include "storage/btlet.h"
#include "storage/gstore_ops.h"
#include "test_table_fixture.h"
#include "txn/lock.h"
#include "zp_test_util.h"

namespace idx_split_test {

using table_test::col;
using table_test::TabDef;

constexpr int kHashIdx = 7801;  // hash-partitioned on B, 4 partitions
constexpr int kPlainIdx = 7802; // on A, one partition
constexpr int kBitmapIdx = 7803; // bitmap on A, when asked for

class IdxSplitEnv : public table_test::TableEnv {
 protected:
  // A table (A, B) with a B-tree index hash-partitioned on B in four
  // partitions, a plain B-tree index on A and, when asked, a bitmap index
  // on A.
  TabDef define(const char *name, int id, bool bitmap = false) {
    TabDef d;
    d.name = name;
    d.table_id = id;
    d.cols = {col("A"), col("B")};
    define_table(d);
    TransCtl *b = begin();
    for (int p = 0; p < 4; p++) {
      Table *st = tab("SYS_IDX_PARTIS");
      Record *r = record(st);
      set_field_i4(r, st, "DB_ID", 1);
      set_field_i4(r, st, "INDEX_ID", kHashIdx);
      set_field_i4(r, st, "PARTI_NO", p);
      set_field_str(r, st, "PARTI_NAME", ("P" + std::to_string(p)).c_str());
      set_field_i4(r, st, "GSTO_NOS", static_cast<int>(create_gstore(obj_key(d), 1, 0, 0, 0)));
      insert_table_row(st, r, 0);
    }
    reg_index_info(1, id, kHashIdx, "IX_H", IDX_BTREE, 0, 1, "\"A\"", 1, nullptr, nullptr, nullptr, 0, false, false,
                   false, false, false, PARTI_HASH, 4, "\"B\"", 0, 0, nullptr);
    set_index_valid(1, kHashIdx, IDX_VALID);
    reg_index_info(1, id, kPlainIdx, "IX_A", IDX_BTREE, create_gstore(obj_key(d), 1, 0, 0, 0), 1, "\"A\"", 1, nullptr,
                   nullptr, nullptr, 0, false, false, false, false, false, 0, 0, nullptr, 0, 0, nullptr);
    set_index_valid(1, kPlainIdx, IDX_VALID);
    if (bitmap) {
      reg_index_info(1, id, kBitmapIdx, "IX_BM", IDX_BITMAP, create_gstore(obj_key(d), 1, 0, 0, 0), 1, "\"A\"", 1,
                     nullptr, nullptr, nullptr, 0, false, false, false, false, false, 0, 0, nullptr, 0, 0, nullptr);
      set_index_valid(1, kBitmapIdx, IDX_VALID);
    }
    commit(b);
    return d;
  }

  // Fills the last let of partition p with enough rows for a split and
  // splits it as the master of its store group does; every node that holds
  // the table learns of it through its split notice. Returns the new let's
  // global store.
  uint32_t split_last_let(Index *x, int p) {
    begin();
    const uint32_t head = x->partis[p].head_gsto;
    uint32_t g = head;
    while (get_next_gstore(g, nullptr) != 0) g = get_next_gstore(g, nullptr);
    uint16_t node;
    uint32_t sto, split;
    get_major_info(g, node, sto, split);
    for (int32_t k = 0; k < 2000; k++) {
      const char *v[1] = {reinterpret_cast<const char *>(&k)};
      int l[1] = {4};
      char *row = make_bt_lrow(static_cast<uint64_t>(k + 1), 1, v, l);
      EXPECT_EQ(btlet_insert(get_store(sto), row, x->key_types, 1), BT_OK);
      mc_free(row);
    }
    GStore rec{};
    EXPECT_TRUE(get_gstore(g, rec));
    sys_split_btlet(1, x->table_id, static_cast<int>(x->index_id), p, head, g, static_cast<unsigned>(rec.split_num()),
                    1, x->key_num, x->key_types);
    return get_next_gstore(g, nullptr);
  }
  // The same for the one let of a bitmap index on A, filled through the
  // index's row maintenance.
  uint32_t split_bitmap_let(Table *t, Index *x) {
    begin();
    const uint32_t head = x->partis[0].head_gsto;
    for (int32_t k = 0; k < 2000; k++) {
      Record *r = make_record(curr_mem(), t->field_num);
      r->cols[0] = i4(k);
      r->cols[1] = i4(k);
      insert_bmpidx(x, r, (1LL << 32) | (k + 1));
    }
    GStore rec{};
    EXPECT_TRUE(get_gstore(head, rec));
    sys_split_bmplet(1, x->table_id, static_cast<int>(x->index_id), 0, head, head,
                     static_cast<unsigned>(rec.split_num()), 1, x->key_num, x->key_types);
    return get_next_gstore(head, nullptr);
  }

  // The table as its loader holds it between opening its indexes and
  // publishing it: out of the cache, registered as being opened.
  static void as_opening(Table *t) {
    cache_remove_obj(t->db_id, t->obj_id);
    cache_add_opening_tab(t->db_id, t->schema_id, t->name, t);
  }
  static void as_published(Table *t) {
    cache_remove_opening_tab(t->db_id, t->obj_id);
    cache_add_obj(t->db_id, t->schema_id, t->name, t);
  }
  static void merge(Table *t) {
    MutexGuard g(&__op_mutex2[t->obj_id & 0x7F]);
    merge_cached_idxlets(t);
  }

  static std::vector<uint32_t> lets(const Index *x, int p) {
    std::vector<uint32_t> out;
    for (int i = 0; i < x->partis[p].let_num; i++) out.push_back(x->partis[p].lets[i]->gsto_no);
    return out;
  }

  // The IDX_SPLIT trace rows of table name, their messages in file order.
  static std::vector<std::string> split_trace(const std::string &name) {
    const std::string log = read_whole_file("ZPLOG/TRACE.LOG");
    const std::string key = "_cached_idxlets table=" + name;
    std::vector<std::string> out;
    size_t at = 0;
    while (at < log.size()) {
      size_t end = log.find("\x1e\r\n", at);
      if (end == std::string::npos) end = log.size();
      const std::string row = log.substr(at, end - at);
      if (row.find("IDX_SPLIT") != std::string::npos)
        for (const char *op : {"remove", "merge"}) {
          const size_t k = row.find(op + key);
          if (k != std::string::npos) out.push_back(row.substr(k));
        }
      at = end + 3;
    }
    return out;
  }

  static std::string line(const char *op, const char *name, int id_or_head, int p, uint32_t g, uint32_t g1,
                          uint32_t g2) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "%s_cached_idxlets table=%s,%s=%d,parti_no=%d,gsto_no=%d,gsto_no1=%d,gsto_no2=%d",
                  op, name, op[0] == 'r' ? "idx_head_no" : "idx_id", id_or_head, p, static_cast<int>(g),
                  static_cast<int>(g1), static_cast<int>(g2));
    return buf;
  }
};

// A split of partition 3 whose notice comes before the partition is
// loaded is dropped by the load (which reads the split chain) and never
// merged; one whose notice comes after the load is merged once.
TEST_F(IdxSplitEnv, NoticeBeforeThePartitionLoadIsDroppedAfterItIsMergedOnce) {
  TabDef d = define("T_SPLIT", 2301);
  Table *t = load(d);
  ASSERT_NE(t, nullptr);
  Index *x = find_index(t, kHashIdx);
  ASSERT_NE(x, nullptr);
  const uint32_t h3 = x->partis[3].head_gsto;
  as_opening(t);

  const uint32_t g2 = split_last_let(x, 3);
  ASSERT_NE(g2, 0u);
  EXPECT_EQ(t->cached_let_num, 1);
  EXPECT_EQ(lets(x, 3), std::vector<uint32_t>{h3});  // kept, not applied
  reopen_table_index(t, kHashIdx, false);            // the partitions load now
  EXPECT_EQ(t->cached_let_num, 0);
  EXPECT_EQ(t->cached_lets, nullptr);
  EXPECT_EQ(lets(x, 3), (std::vector<uint32_t>{h3, g2}));
  merge(t);
  EXPECT_EQ(lets(x, 3), (std::vector<uint32_t>{h3, g2}));
  EXPECT_EQ(split_trace("T_SPLIT"), std::vector<std::string>{line("remove", "T_SPLIT", static_cast<int>(h3), 3, h3,
                                                                   h3, g2)});

  // After the load: the next split of the chain's tail is merged, one line
  // per split and a summary; a merge with nothing cached writes nothing.
  const uint32_t g3 = split_last_let(x, 3);
  EXPECT_EQ(lets(x, 3), (std::vector<uint32_t>{h3, g2}));
  merge(t);
  merge(t);
  EXPECT_EQ(lets(x, 3), (std::vector<uint32_t>{h3, g2, g3}));
  EXPECT_EQ(t->cached_let_num, 0);
  auto tr = split_trace("T_SPLIT");
  ASSERT_EQ(tr.size(), 3u);
  EXPECT_EQ(tr[1], line("merge", "T_SPLIT", kHashIdx, 3, g2, g2, g3));
  EXPECT_EQ(tr[2], "merge_cached_idxlets table=T_SPLIT num=1");

  // Published: a split goes straight to the open index.
  as_published(t);
  const uint32_t g4 = split_last_let(x, 3);
  EXPECT_EQ(lets(x, 3), (std::vector<uint32_t>{h3, g2, g3, g4}));
  EXPECT_EQ(t->cached_let_num, 0);
  EXPECT_EQ(split_trace("T_SPLIT").size(), 3u);
}

// Splits of three indexes (one of them a bitmap index) are merged in
// arrival order, each into its own index by its kind; a split of an index
// that is not open on the table is passed over and the others still merge.
TEST_F(IdxSplitEnv, MergeFollowsArrivalOrderAndPassesOverAnIndexNotOpen) {
  TabDef d = define("T_ORDER", 2302, true);
  Table *t = load(d);
  ASSERT_NE(t, nullptr);
  Index *hx = find_index(t, kHashIdx), *ax = find_index(t, kPlainIdx), *bx = find_index(t, kBitmapIdx);
  ASSERT_TRUE(hx && ax && bx);
  const uint32_t ah = ax->partis[0].head_gsto, h1 = hx->partis[1].head_gsto, bh = bx->partis[0].head_gsto;
  as_opening(t);
  const uint32_t a2 = split_last_let(ax, 0);
  const uint32_t m2 = split_bitmap_let(t, bx);
  const uint32_t b2 = split_last_let(hx, 1);
  ASSERT_NE(m2, 0u);
  EXPECT_EQ(t->cached_let_num, 3);
  EXPECT_EQ(lets(bx, 0), std::vector<uint32_t>{bh});
  merge(t);
  EXPECT_EQ(lets(ax, 0), (std::vector<uint32_t>{ah, a2}));
  EXPECT_EQ(lets(bx, 0), (std::vector<uint32_t>{bh, m2}));
  EXPECT_EQ(lets(hx, 1), (std::vector<uint32_t>{h1, b2}));
  EXPECT_EQ(split_trace("T_ORDER"), (std::vector<std::string>{line("merge", "T_ORDER", kPlainIdx, 0, ah, ah, a2),
                                                              line("merge", "T_ORDER", kBitmapIdx, 0, bh, bh, m2),
                                                              line("merge", "T_ORDER", kHashIdx, 1, h1, h1, b2),
                                                              "merge_cached_idxlets table=T_ORDER num=3"}));

  // The plain index closes after its split was cached.
  const uint32_t a3 = split_last_let(ax, 0);
  const uint32_t b3 = split_last_let(hx, 1);
  close_table_index(t, kPlainIdx);
  merge(t);
  EXPECT_EQ(lets(hx, 1), (std::vector<uint32_t>{h1, b2, b3}));
  auto tr = split_trace("T_ORDER");
  ASSERT_EQ(tr.size(), 6u);
  EXPECT_EQ(tr[4], line("merge", "T_ORDER", kHashIdx, 1, b2, b2, b3));
  EXPECT_EQ(tr[5], "merge_cached_idxlets table=T_ORDER num=2");
  EXPECT_NE(a3, 0u);
  as_published(t);
}

// Notices that keep arriving while the loader opens and publishes the
// table are all merged exactly once: those of the pause before the
// publication by the second merge ("do second merge idxlets"), in the
// critical section that publishes the table. The notices name a let that
// is on no list, so merging them changes no index.
TEST_F(IdxSplitEnv, NoticesDuringTheLoadAreAllMergedOnce) {
  TabDef d = define("T_PUB", 2303);
  Btlet fake{};
  fake.gsto_no = 0x0FFFFFF1;
  fake.len = 8;
  GStore g1{}, g2{};
  g1.gsto_no = 0x0FFFFFF1;
  g1.head_tail_no = 0x0FFFFFF0;  // a member of a chain no partition loads
  g2.gsto_no = 0x0FFFFFF2;
  std::atomic<bool> stop{false};
  std::atomic<int> cached{0};
  std::thread poster([&] {
    while (!stop && cache_get_opening_tab(1, d.table_id) == nullptr) std::this_thread::yield();
    while (!stop) {
      // Registered as being opened since: null means kept on the table.
      if (on_idx_split_notice(1, d.table_id, kPlainIdx, 0, fake.gsto_no, &fake, sizeof fake, g1, g2) != nullptr) break;
      cached++;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  testing::internal::CaptureStdout();
  Table *t = load(d);
  const std::string out = testing::internal::GetCapturedStdout();
  stop = true;
  poster.join();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->cached_let_num, 0);
  EXPECT_EQ(t->cached_lets, nullptr);
  const std::vector<std::string> tr = split_trace("T_PUB");
  int merged = 0, summed = 0, summaries = 0;
  for (const std::string &l : tr) {
    int num = 0;
    if (std::sscanf(l.c_str(), "merge_cached_idxlets table=T_PUB num=%d", &num) == 1) {
      summed += num;
      summaries++;
    } else if (l.rfind("merge_cached_idxlets table=T_PUB,idx_id=7802,parti_no=0,gsto_no=268435441,", 0) == 0) {
      merged++;
    } else {
      ADD_FAILURE() << l;
    }
  }
  EXPECT_GT(cached.load(), 0);
  EXPECT_EQ(merged, cached.load());
  EXPECT_EQ(summed, cached.load());
  EXPECT_LE(summaries, 2);
  const bool second = out.find("do second merge idxlets\r\n") != std::string::npos;
  if (summaries == 2) {
    EXPECT_TRUE(second) << out;
  }
  if (second) {
    EXPECT_GE(summaries, 1);
  }
  EXPECT_EQ(lets(find_index(t, kPlainIdx), 0).size(), 1u);
}

}  // namespace idx_split_test
