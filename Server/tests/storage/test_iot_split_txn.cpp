// Index-organised rows under open transactions: row counts of inserts,
// deletes and their rollback, and iotlet splits that move rows an active
// transaction of this node wrote, which its commit keeps and its rollback
// takes back where the rows went.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "frame/node_id.h"
#include "storage/btlet.h"
#include "storage/gstore.h"
#include "storage/iot_row.h"
#include "storage/iotlet.h"
#include "storage/iotlet_split.h"
#include "types/type_table.h"
#include "iot_read_fixture.h"
#include "gstore_test_fixture.h"
#include "rpc_pipe_double.h"

namespace iot_split_txn_test {

const uint16_t kKeyI8[1] = {TID_I8};
const uint16_t kKeyCols[1] = {0};

using iot_rows::key_of;
using iot_rows::key_row;

using iot_rows::Place;
using iot_rows::place_of;

// One stored row as the leaf chain shows it.
struct Seen {
  int64_t key;
  bool deleted;
  uint64_t writer, undo;
};

class IotSplitTxn : public iot_read_test::IotReadEnv {
 protected:
  void SetUp() override {
    IotReadEnv::SetUp();
    if (HasFatalFailure()) return;
    saved_node_ = my_node_id;
    saved_master_ = masters[0];
    my_node_id = 1;
    masters[0] = {1, 0};
    nodes_.install(NODE_ROLE_S, NODE_ROLE_M);
    gstore_cache_reset();
    gstore_cache_init();
    iotlet_register_services();
  }
  void TearDown() override {
    gstore_cache_reset();
    nodes_.restore();
    masters[0] = saved_master_;
    my_node_id = saved_node_;
    IotReadEnv::TearDown();
  }

  // The cached record of global store g: one major copy, store sto of this
  // node, followed by next.
  static GStore publish(uint32_t g, const Store *sto, uint32_t next) {
    GStore r{};
    r.gsto_no = g;
    r.next_no = next;
    set_gstore_copies(r, {{1, sto->sto_no, 1}});
    cache_set_gstore(r);
    return r;
  }

  Place put(Store *s, int64_t key, int flags = 0) {
    auto row = key_row(key, 200);
    uint64_t rowid[2] = {};
    EXPECT_EQ(insert_iot_row(s, row.data(), kKeyI8, 1, rowid, flags), 0) << key;
    return place_of(rowid);
  }
  Place load(Store *s, int64_t key) {
    auto row = key_row(key, 200);
    uint64_t rowid[2] = {};
    EXPECT_EQ(import_iot_row(s, row.data(), kKeyI8, 1, rowid), 0) << key;
    return place_of(rowid);
  }

  // Every stored row along the leaf chain from block 0.
  std::vector<Seen> rows(Store *s) {
    std::vector<Seen> out;
    for (int b = 0; b >= 0 && s->hot_blk >= 0;) {
      auto p = sblk(s, b);
      const char *d = p.data();
      EXPECT_EQ(blk_kind(d), IOT_LEAF);
      for (int i = 0; i < blk_tup_num(d); i++) {
        const char *r = blk_tup(d, i);
        if (!brow_sentinel(r)) out.push_back(Seen{key_of(r), brow_deleted(r), brow_writer(r), brow_undo_pos(r)});
      }
      int next = blk_next_blk(d);
      b = next <= 0 ? -1 : next;
    }
    return out;
  }
  // The keys of the live rows of stores in chain order.
  std::vector<int64_t> live_keys(std::initializer_list<Store *> chain) {
    std::vector<int64_t> k;
    for (Store *s : chain)
      for (const Seen &r : rows(s))
        if (!r.deleted) k.push_back(r.key);
    return k;
  }

  // Splits the let of global store 7 (local store full) into a new copy of
  // 7 and global store 8 and publishes the records as a split does.
  void split(Store *full, Store *&a, Store *&b) {
    a = store(7);
    b = store(8);
    GStore first{}, second{};
    first.gsto_no = 7;
    set_gstore_copies(first, {{1, a->sto_no, 1}});
    second.gsto_no = 8;
    set_gstore_copies(second, {{1, b->sto_no, 1}});
    Btlet *d = split_iotlet(1, full->sto_no, first, second, 1, kKeyCols);
    ASSERT_NE(d, nullptr);
    mc_free(d);
    publish(7, a, 8);
    publish(8, b, 0);
  }

  FakeNodeTable<1> nodes_;
  int saved_node_ = 1;
  MasterPair saved_master_{};
};

// Inserts and deletes count for the transaction and reach the store's
// count at commit only; a rollback leaves it as it was; a second delete of
// a deleted row and a refused duplicate count nothing; imports count at once.
TEST_F(IotSplitTxn, RowCountsFollowCommitAndRollback) {
  Store *s = store(7);
  TransCtl *t0 = begin();
  Place a = load(s, 1);
  Place b = load(s, 2);
  EXPECT_EQ(s->row_num, 2);
  commit(t0);

  TransCtl *t1 = begin();
  for (int64_t k : {10, 11, 12}) put(s, k);
  ASSERT_EQ(delete_iot_row(s, a.blk, a.slot, a.rec, 0), 0);
  ASSERT_EQ(delete_iot_row(s, a.blk, a.slot, a.rec, 0), 0);
  auto dup = key_row(10, 200);
  uint64_t rowid[2];
  EXPECT_EQ(insert_iot_row(s, dup.data(), kKeyI8, 1, rowid, 0), IOT_DUP_KEY);
  EXPECT_EQ(s->row_num, 2) << "uncommitted changes stay out of the store's count";
  commit(t1);
  EXPECT_EQ(s->row_num, 4);

  TransCtl *t2 = begin();
  put(s, 20);
  put(s, 21);
  ASSERT_EQ(delete_iot_row(s, b.blk, b.slot, b.rec, 0), 0);
  rollback(t2);
  commit(t2);
  EXPECT_EQ(s->row_num, 4);
  EXPECT_EQ(live_keys({s}), (std::vector<int64_t>{2, 10, 11, 12}));
}

// One transaction inserts more rows than one iotlet holds: the let splits
// under it, the moved rows keep the writer and undo position, the rest of
// its rows go to the two new lets. A commit keeps every row once, in key
// order across the chain, counted; a rollback leaves none live and counts
// none, though the rows' undo items name the store the split emptied.
TEST_F(IotSplitTxn, InsertsSurviveASplitInsideTheirTransaction) {
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "commit" : "rollback");
    Store *full = store(7);
    publish(7, full, 0);
    TransCtl *t = begin();
    std::vector<int64_t> first;
    for (int64_t k = 0; k < 400; k++) first.push_back(k * 2);
    std::shuffle(first.begin(), first.end(), std::mt19937(7));
    for (int64_t k : first) put(full, k);
    ASSERT_GT(full->hot_blk, 4);
    Store *a = nullptr, *b = nullptr;
    split(full, a, b);
    ASSERT_EQ(store_state(full), 2);
    for (Store *s : {a, b})
      for (const Seen &r : rows(s)) ASSERT_EQ(r.writer, t->trans_id & 0xFFFFFFFFFFFFull) << r.key;
    // The transaction goes on in both halves: odd keys below and above.
    int64_t top = live_keys({b}).front();
    for (int64_t k : {int64_t{1}, int64_t{3}, top + 1, int64_t{10001}}) put(k < top ? a : b, k);
    std::vector<int64_t> all;
    for (int64_t k = 0; k < 800; k += 2) all.push_back(k);
    for (int64_t k : {int64_t{1}, int64_t{3}, top + 1, int64_t{10001}}) all.push_back(k);
    std::sort(all.begin(), all.end());
    if (keep) {
      commit(t);
      EXPECT_EQ(live_keys({a, b}), all);
      EXPECT_EQ(a->row_num + b->row_num, static_cast<int32_t>(all.size()));
    } else {
      rollback(t);
      commit(t);
      EXPECT_TRUE(live_keys({a, b}).empty());
      EXPECT_EQ(a->row_num + b->row_num, 0);
      EXPECT_EQ(live_keys({full}).size(), 400u) << "the emptied store is left as the split left it";
    }
    EXPECT_EQ(curr_thd()->held_num, 0);
  }
}

// What the insert's lock upgrade runs (iotlet_upgrade_hook takes no
// closure).
std::function<void(Store *)> &upgrade_action() {
  static std::function<void(Store *)> f;
  return f;
}
void run_upgrade_action(Store *s) {
  if (upgrade_action()) upgrade_action()(s);
}

// An insert whose row does not fit its leaf lets go of the allocation lock
// to take it exclusive; a split that runs in between moves the rows and
// takes the store out of the major state. The insert then answers 1132 (the
// index chooses the let again) instead of leaving its row in the old copy,
// where no reader would find it.
TEST_F(IotSplitTxn, InsertMeetingASplitAtItsLockUpgradeChoosesAgain) {
  Store *full = store(7);
  publish(7, full, 0);
  TransCtl *t = begin();
  for (int64_t k = 0; k < 400; k++) put(full, k * 2);
  Store *a = nullptr, *b = nullptr;
  struct Unhook {
    ~Unhook() {
      iotlet_upgrade_hook = nullptr;
      upgrade_action() = nullptr;
    }
  } unhook;
  upgrade_action() = [&](Store *s) {
    if (s == full && !a) split(full, a, b);
  };
  iotlet_upgrade_hook = run_upgrade_action;
  int rc = 0;
  int64_t k = 1;
  for (; k < 800 && !a; k += 2) {
    auto row = key_row(k, 200);
    uint64_t rowid[2] = {};
    rc = insert_iot_row(full, row.data(), kKeyI8, 1, rowid, 0);
    if (!a) {
      ASSERT_EQ(rc, 0) << k;
    }
  }
  ASSERT_NE(a, nullptr) << "no insert had to split its leaf";
  ASSERT_EQ(store_state(full), 2);
  const int64_t met = k - 2;
  EXPECT_EQ(rc, BT_NOT_MAJOR);
  for (const Seen &r : rows(full)) EXPECT_NE(r.key, met) << "the row stayed in the old copy";
  // Chosen again, the row goes to the half that holds its key.
  int64_t top = live_keys({b}).front();
  put(met < top ? a : b, met);
  commit(t);
  auto live = live_keys({a, b});
  EXPECT_EQ(std::count(live.begin(), live.end(), met), 1);
}

// A delete by an open transaction, then a split moves the row: rolled back,
// the row is live again where it went, with the writer of before the
// delete, and counted again; committed, it stays deleted.
TEST_F(IotSplitTxn, DeleteOfAMovedRowRollsBack) {
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "commit" : "rollback");
    Store *full = store(7);
    publish(7, full, 0);
    TransCtl *t0 = begin();
    std::vector<Place> at;
    for (int64_t k = 0; k < 300; k++) at.push_back(load(full, k));
    commit(t0);
    TransCtl *t = begin();
    const uint64_t tid = t->trans_id & 0xFFFFFFFFFFFFull;
    for (int64_t k : {int64_t{5}, int64_t{290}})
      ASSERT_EQ(delete_iot_row(full, at[k].blk, at[k].slot, at[k].rec, 0), 0);
    Store *a = nullptr, *b = nullptr;
    split(full, a, b);
    EXPECT_EQ(a->row_num + b->row_num, 298);
    int marked = 0;
    for (Store *s : {a, b})
      for (const Seen &r : rows(s))
        if (r.deleted) {
          marked++;
          EXPECT_EQ(r.writer, tid) << r.key;
          EXPECT_NE(r.undo, BROW_UNDO_NONE) << "the delete's undo position travels with the row";
        }
    EXPECT_EQ(marked, 2);
    if (keep)
      commit(t);
    else
      rollback(t);
    commit(t);
    std::vector<int64_t> live = live_keys({a, b});
    EXPECT_EQ(live.size(), keep ? 298u : 300u);
    EXPECT_EQ(std::count(live.begin(), live.end(), 5), keep ? 0 : 1);
    EXPECT_EQ(std::count(live.begin(), live.end(), 290), keep ? 0 : 1);
    EXPECT_EQ(a->row_num + b->row_num, keep ? 298 : 300);
    if (!keep) {
      for (Store *s : {a, b})
        for (const Seen &r : rows(s)) ASSERT_NE(r.writer, tid) << r.key;
    }
  }
}

// A second split of the let, cut by a crash before its link, leaves the
// copy the first split filled still listed but out of the major state: the
// rollback finds there the rows the first split moved, as the boot rollback
// after such a crash must (the cut split's new stores are dropped at the
// start).
TEST_F(IotSplitTxn, RollbackFindsMovedRowsInACopyACutSplitLeft) {
  Store *full = store(7);
  publish(7, full, 0);
  TransCtl *t = begin();
  for (int64_t k = 0; k < 400; k++) put(full, k * 2);
  Store *a = nullptr, *b = nullptr;
  split(full, a, b);
  int64_t top = live_keys({b}).front();
  for (int64_t k = 1; k < top; k += 2) put(a, k);
  Store *c = store(7), *d = store(9);
  GStore first{}, second{};
  first.gsto_no = 7;
  set_gstore_copies(first, {{1, c->sto_no, 1}});
  second.gsto_no = 9;
  set_gstore_copies(second, {{1, d->sto_no, 1}});
  Btlet *let = split_iotlet(1, a->sto_no, first, second, 1, kKeyCols);
  ASSERT_NE(let, nullptr);
  mc_free(let);
  ASSERT_EQ(store_state(a), 2);
  rollback(t);
  commit(t);
  EXPECT_EQ(live_keys({a, b}), std::vector<int64_t>{}) << "rows of the transaction left live";
  EXPECT_EQ(curr_thd()->held_num, 0);
}

// A row of an active transaction cannot travel to a copy on another node
// (no proxy of the transaction there): 245 and the full let stays major.
TEST_F(IotSplitTxn, ActiveRowsGoToNoOtherNode) {
  FakeNodeTable<2> two;
  two.install(NODE_ROLE_S, NODE_ROLE_M);
  Store *full = store(7);
  begin();
  for (int64_t k = 0; k < 300; k++) put(full, k);
  Store *a = store(7), *b = store(8);
  GStore first{}, second{};
  first.gsto_no = 7;
  set_gstore_copies(first, {{2, a->sto_no, 1}});
  second.gsto_no = 8;
  set_gstore_copies(second, {{1, b->sto_no, 1}});
  rpc_pipe_double::Pipe remote;
  rpc_pipe_double::next_pipe() = &remote;
  int got = 0;
  try {
    split_iotlet(1, full->sto_no, first, second, 1, kKeyCols);
  } catch (const ZPEx &e) {
    got = e.number;
  }
  rpc_pipe_double::next_pipe() = nullptr;
  rpc_remote_begin = nullptr;
  two.restore();
  EXPECT_EQ(got, ERR_NO_SUPPORT);
  EXPECT_EQ(store_state(full), 1);
  EXPECT_EQ(curr_thd()->held_num, 0);
}

}  // namespace iot_split_txn_test
