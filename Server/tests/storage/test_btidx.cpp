// B-tree index rows, let lists, entry maintenance with splits and deferred
// deletions, and the let build service with the split that uses it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "frame/error.h"
#include "storage/gstore_place.h"
#include "storage/tablespace.h"
#include "txn/xlog.h"
#include "storage/store.h"
#include "storage/gstore_ctl.h"
#include "storage/buffer.h"
#include "storage/bufio.h"
#include "storage/btidx_int.h"
#include "storage/btlet.h"
#include "storage/expr_iface.h"
#include "storage/bufmaint.h"
#include "storage/rpc_pipe.h"
#include "test_btidx_fixture.h"
#include "txn/transctl.h"
#include "zp_test_util.h"

namespace btidx_test {

// ---- index rows ---------------------------------------------------------------------

TEST_F(BtIdxEnv, IndexRowLengthLimitCountsTheHeader) {
  x_.fields[0] = IdxField{};
  x_.fields[0].field_no = 2;
  x_.fields[0].type_id = TID_CHAR;
  types_[0] = TID_CHAR;
  def_index_row_length = 256;
  std::string ok(256 - 12, 'x'), over(256 - 11, 'x');
  Record *r = rec(1);
  r->cols[2].flags = VAR_NOTNULL | VAR_BYPTR;
  r->cols[2].val.ptr = ok.data();
  r->cols[2].len = static_cast<uint32_t>(ok.size());
  BtLRow *row = make_bt_irow(&x_, r, 9, curr_mem());
  EXPECT_EQ(irow_len(reinterpret_cast<char *>(row), BT_LHDR), 256);
  EXPECT_EQ(irow_pos(reinterpret_cast<char *>(row)), 9u);
  r->cols[2].val.ptr = over.data();
  r->cols[2].len = static_cast<uint32_t>(over.size());
  EXPECT_EQ(raised([&] { make_bt_irow(&x_, r, 9, curr_mem()); }), 15);
}

// An expression key takes the installed key evaluator's value over the
// record (a NULL value gives a NULL column); without an evaluator it is 245.
namespace {
Record *g_seen_rec;
void fake_key_expr(Eval *, Record *rec, const char *body, ZPVar *out) {
  g_seen_rec = body == nullptr ? rec : nullptr;
  if (rec->cols[1].len == 0) return;  // stays NULL
  var_set_text(out, "KEY");
}
}  // namespace

TEST_F(BtIdxEnv, ExpressionKeysUseTheKeyEvaluator) {
  x_.fields[0] = IdxField{};
  x_.fields[0].type_id = TID_CHAR;
  x_.fields[0].func_eval = reinterpret_cast<Eval *>(this);  // opaque to the storage
  types_[0] = TID_CHAR;
  ComputeKeyExprFn saved = compute_key_expr_fn;
  compute_key_expr_fn = nullptr;
  Record *r = rec(1);
  EXPECT_EQ(raised([&] { make_bt_irow(&x_, r, 9, curr_mem()); }), 245);
  compute_key_expr_fn = fake_key_expr;
  r->cols[1].flags = VAR_NOTNULL;
  r->cols[1].len = 1;
  auto *row = reinterpret_cast<char *>(make_bt_irow(&x_, r, 9, curr_mem()));
  EXPECT_EQ(g_seen_rec, r);
  int len = 0;
  const char *p = irow_col(row, BT_LHDR, 1, 0, &len);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(p, static_cast<size_t>(len)), "KEY");
  r->cols[1].len = 0;
  row = reinterpret_cast<char *>(make_bt_irow(&x_, r, 9, curr_mem()));
  EXPECT_EQ(irow_col(row, BT_LHDR, 1, 0, &len), nullptr);
  compute_key_expr_fn = saved;
}

TEST_F(BtIdxEnv, NullKeysSortAfterEveryValue) {
  Record *null_rec = make_record(curr_mem(), 3);
  auto *n = reinterpret_cast<char *>(make_bt_irow(&x_, null_rec, 1, curr_mem()));
  EXPECT_EQ(rd16(n, BT_LHDR), -(BT_LHDR + 2));
  EXPECT_EQ(irow_len(n, BT_LHDR), BT_LHDR + 2);
  for (int64_t v : {INT64_MIN, int64_t{0}, INT64_MAX}) {
    auto *r = reinterpret_cast<char *>(make_bt_irow(&x_, rec(v), 2, curr_mem()));
    EXPECT_GT(bt_cmp_row(n, BT_LHDR, r, BT_LHDR, types_, 1), 0);
    EXPECT_LT(bt_cmp_row(r, BT_LHDR, n, BT_LHDR, types_, 1), 0);
  }
  // Inserted and found again: the NULL entry stands after the values.
  insert_btidx(&x_, null_rec, 0x0000000100010002LL, false);
  insert_btidx(&x_, rec(5), 0x0000000100010001LL, false);
  insert_btidx(&x_, rec(-5), 0x0000000100010003LL, false);
  std::vector<long long> all = scan_all();
  EXPECT_EQ(all, (std::vector<long long>{0x0000000100010003LL, 0x0000000100010001LL, 0x0000000100010002LL}));
}


// ---- let lists and splits ------------------------------------------------------------

// Random keys from several threads through inserts that split the let many
// times: every insert succeeds, the list follows the chain, every key is
// found exactly once by the equality selection, a full range returns them
// in order, and a reload of the list gives the same lets.
TEST_F(BtIdxEnv, ConcurrentInsertsSplitLetsAndFindEveryKey) {
  constexpr int kThreads = 4, kPer = 25000;  // 100,000 keys in all
  std::vector<int64_t> keys(kThreads * kPer);
  std::mt19937_64 rnd(31);
  for (auto &k : keys) k = static_cast<int64_t>(rnd() >> 1);
  std::atomic<int> failures{0};
  std::atomic<int> last_err{0};
  auto work = [&](int t) {
    Thd *thd = curr_thd();
    if (!thd->curr_trans) thd_take_trans(thd);
    for (int i = t * kPer; i < (t + 1) * kPer; i++) {
      try {
        insert_btidx(&x_, rec(keys[i]), (1LL << 32) | (i + 1), false);
      } catch (const ZPEx &e) {
        failures++;
        last_err = e.number;
      }
      if (i % 1000 == 0) free_trans_locks(thd->curr_trans);
    }
    free_trans_locks(thd->curr_trans);
  };
  std::vector<std::thread> th;
  for (int t = 1; t < kThreads; t++) th.emplace_back(work, t);
  work(0);
  for (auto &t : th) t.join();
  ASSERT_EQ(failures.load(), 0) << "last error " << last_err.load();
  ASSERT_GE(partis_[0].let_num, 2);
  EXPECT_EQ(list(), chain());
  for (int i = 0; i < static_cast<int>(keys.size()); i += 97) {
    std::vector<long long> got = find(keys[i]);
    ASSERT_EQ(got.size(), 1u) << "key " << i;
    EXPECT_EQ(got[0], (1LL << 32) | (i + 1));
  }
  std::vector<long long> all = scan_all();
  ASSERT_EQ(all.size(), keys.size());
  std::vector<std::pair<int64_t, long long>> want;
  for (size_t i = 0; i < keys.size(); i++) want.push_back({keys[i], (1LL << 32) | static_cast<long long>(i + 1)});
  std::sort(want.begin(), want.end());
  for (size_t i = 0; i < want.size(); i++) ASSERT_EQ(all[i], want[i].second) << i;
  std::vector<uint32_t> before = list();
  ASSERT_EQ(open_btidx_parti(&x_, 0, head_), 1);
  EXPECT_EQ(list(), before);
  EXPECT_EQ(scan_all().size(), keys.size());
}

// Equal keys spread over several lets are all found and all deleted.
TEST_F(BtIdxEnv, EqualKeysAcrossLetsAreFoundAndDeleted) {
  constexpr int kRows = 60000;
  for (int i = 0; i < kRows; i++) {
    insert_btidx(&x_, rec(i < 100 ? i : 7777), (1LL << 32) | (i + 1), false);
    if (i % 1000 == 0) free_trans_locks(curr_thd()->curr_trans);
  }
  ASSERT_GE(partis_[0].let_num, 2);
  int n = 0;
  Key *k = key_i8(7777);
  mc_free(pick_btlets(&x_, 0, k, n, 0, true));
  EXPECT_GE(n, 2);
  EXPECT_EQ(find(7777).size(), static_cast<size_t>(kRows - 100));
  for (int i = 100; i < kRows; i++) {
    delete_btidx_immediate(&x_, rec(7777), (1LL << 32) | (i + 1));
    if (i % 1000 == 0) free_trans_locks(curr_thd()->curr_trans);
  }
  EXPECT_TRUE(find(7777).empty());
  EXPECT_EQ(find(50).size(), 1u);
  // A deletion of an entry that no let holds completes silently.
  EXPECT_NO_THROW(delete_btidx_immediate(&x_, rec(7777), 12345));
}

// A key routed with the span of the key before it as a hint gets the span
// a search of the let list gives: keys in order, going back, repeated,
// below and above every let, and a key whose equal entries run over
// several lets (its span is wider than one let, never the hinted one).
TEST_F(BtIdxEnv, HintedLetSpansAgreeWithTheListSearch) {
  constexpr int kRows = 60000;
  for (int i = 0; i < kRows; i++) {
    insert_btidx(&x_, rec(i < 40000 ? i : 20000), (1LL << 32) | (i + 1), false);
    if (i % 1000 == 0) free_trans_locks(curr_thd()->curr_trans);
  }
  ASSERT_GE(partis_[0].let_num, 3);
  std::vector<int64_t> order;
  for (int64_t v = -5; v < 40010; v += 331) order.push_back(v);
  for (int64_t v = 40010; v > -5; v -= 977) order.push_back(v);
  for (int64_t v : {20000, 20000, 19999, 20000, 20001, 20000, -1, 39999, 40000, 0, 20000}) order.push_back(v);
  BtListLock g(&partis_[0], false);
  int start = 0, end = -1, wide = 0;
  bool hinted = false;
  for (int64_t v : order) {
    Key *k = key_i8(v);
    int s0 = 0, e0 = -1;
    ASSERT_TRUE(pick_btlet_span(&x_, 0, k, s0, e0, false));
    ASSERT_TRUE(pick_btlet_span(&x_, 0, k, start, end, hinted));
    EXPECT_EQ(start, s0) << "key " << v;
    EXPECT_EQ(end, e0) << "key " << v;
    if (v == 20000) wide += e0 > s0;
    hinted = true;
    key_free(k);
  }
  EXPECT_GT(wide, 0) << "the repeated key's entries span lets";
}

// The Tablet forms select what the array forms select; announcing a let the
// list already ends with changes nothing.
TEST_F(BtIdxEnv, TabletFormsAndAppendAnnouncements) {
  for (int i = 0; i < 60000; i++) {
    insert_btidx(&x_, rec(i), (1LL << 32) | (i + 1), false);
    if (i % 1000 == 0) free_trans_locks(curr_thd()->curr_trans);
  }
  ASSERT_GE(partis_[0].let_num, 3);
  auto same = [](LetPair *lp, int n, XVector<Tablet> &t) {
    bool eq = n == t.count;
    for (int i = 0; eq && i < n; i++) eq = lp[i].node == t[i].node && lp[i].sto_no == t[i].store;
    mc_free(lp);
    t.clear();
    return eq;
  };
  int n = 0;
  XVector<Tablet> t;
  LetPair *lp = pick_btlets(&x_, 0, n, 0);
  pick_btlets(&x_, 0, t, 0);
  EXPECT_EQ(n, partis_[0].let_num);
  EXPECT_TRUE(same(lp, n, t));
  Key *lo = key_i8(20000), *hi = key_i8(40000);
  lp = pick_btlets(&x_, 0, lo, hi, n, 0);
  pick_btlets(&x_, 0, lo, hi, t, 0);
  EXPECT_GE(n, 1);
  EXPECT_TRUE(same(lp, n, t));

  static Index *self;
  self = &x_;
  Index *(*saved)(int, int, int) = btidx_find_index;
  btidx_find_index = [](int, int, int) { return self; };
  std::vector<uint32_t> before = list();
  sys_append_btlet(1, 77, 5, 0, 0, partis_[0].lets[partis_[0].let_num - 1]);
  btidx_find_index = saved;
  EXPECT_EQ(list(), before);
}

// Random keys past one chunk: 8 MiB chunks of 8 KiB blocks, with the pool's
// memory thread evicting (writing dirty images back first) as in the server.
// Under the address sanitizer the same paths run at 1 MiB chunks and a
// seventh of the keys, which take minutes otherwise.
class BtIdxBig : public BtIdxEnv {
 protected:
#ifdef ZP_SANITIZE
  static constexpr int kKeys = 150000;
#else
  static constexpr int kKeys = 1000000;
#endif
  void SetUp() override {
#ifndef ZP_SANITIZE
    chunk_mib_ = 8;
#endif
    pool_mib_ = 96;
    redo_mib_ = 512;  // no checkpoint runs here: the redo log must hold the whole load
    data_mib_ = 192;  // the lets and the old copies that splits leave behind
    BtIdxEnv::SetUp();
    if (HasFatalFailure()) return;
    start_mem_thd();
  }
  void TearDown() override {
    stop_mem_thd();
    BtIdxEnv::TearDown();
  }
  void start_mem_thd() {
    mem_thd_ = std::thread([] { buff_mem_maintd(curr_thd()); });
    ASSERT_TRUE(eventually([] { return buff_mem_thd_running(); }));
  }
  void stop_mem_thd() {
    if (!mem_thd_.joinable()) return;
    stop_buff_thds();
    mem_thd_.join();
  }
  std::thread mem_thd_;
};

// The keys make at least three lets; every key is found exactly once
// through the equality selection and the one-key search, a full range
// returns them all in key order, and the same holds once the stored state is
// read back from the files and the list reloaded, as a clean restart does.
TEST_F(BtIdxBig, KeysPastOneChunkSurviveAReload) {
  std::mt19937_64 rng(31);
  std::vector<int64_t> keys(kKeys);
  {
    std::set<int64_t> seen;
    for (int i = 0; i < kKeys; i++) {
      do keys[i] = static_cast<int64_t>(rng() >> 1); while (!seen.insert(keys[i]).second);
    }
  }
  for (int i = 0; i < kKeys; i++) {
    insert_btidx(&x_, rec(keys[i]), (1LL << 32) | (i + 1), false);
    if (i % 1000 == 0) free_trans_locks(curr_thd()->curr_trans);
  }
  free_trans_locks(curr_thd()->curr_trans);
  std::vector<std::pair<int64_t, long long>> want;
  want.reserve(kKeys);
  for (int i = 0; i < kKeys; i++) want.push_back({keys[i], (1LL << 32) | (i + 1)});
  std::sort(want.begin(), want.end());
  auto verify = [&](const char *when) {
    SCOPED_TRACE(when);
    ASSERT_GE(partis_[0].let_num, 3);
    EXPECT_EQ(list(), chain());
    for (int i = 0; i < kKeys; i++) {
      std::vector<long long> got = find(keys[i]);
      ASSERT_EQ(got.size(), 1u) << "key " << i;
      ASSERT_EQ(got[0], (1LL << 32) | (i + 1)) << "key " << i;
    }
    std::vector<long long> all = scan_all();
    ASSERT_EQ(all.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) ASSERT_EQ(all[i], want[i].second) << i;
  };
  verify("before the reload");
  stop_mem_thd();
  free_trans_locks(curr_thd()->curr_trans);
  flush_xcache();
  flush_redo_log(0);
  for (int i = 0; i < SPACE_MAX; i++) {
    if (all_spaces[i]) {
      ASSERT_TRUE(flush_space_buffs(i)) << i;
    }
  }
  eliminate_lru_buffers(1 << 20);
  close_btidx_parti(&x_, 0);
  gstore_cache_reset();
  init_gstore_mgr();
  sys_load_all_gstores();
  reload_stores();
  start_mem_thd();
  ASSERT_EQ(open_btidx_parti(&x_, 0, head_), 1);
  verify("after the reload");
}

// Two inserters that found the same let full: the second split sees the
// changed split count and does nothing.
TEST_F(BtIdxEnv, OneSplitPerSplitCount) {
  for (int i = 0; i < 2000; i++) insert_btidx(&x_, rec(i), (1LL << 32) | (i + 1), false);
  GStore g{};
  ASSERT_TRUE(get_gstore(head_, g));
  unsigned seen = static_cast<unsigned>(g.split_num());
  uint32_t old_sto = 0;
  uint16_t node;
  uint32_t split;
  get_major_info(head_, node, old_sto, split);
  sys_split_btlet(1, 77, 5, 0, head_, head_, seen, 1, 1, types_);
  sys_split_btlet(1, 77, 5, 0, head_, head_, seen, 1, 1, types_);
  EXPECT_EQ(partis_[0].let_num, 2);
  EXPECT_EQ(list(), chain());
  // The old copy has left the major state: an insert there answers 1132 and
  // the index chooses again.
  const char *v[1];
  int64_t key = 5000;
  v[0] = reinterpret_cast<const char *>(&key);
  int l[1] = {8};
  char *row = make_bt_lrow(99, 1, v, l);
  EXPECT_EQ(btlet_insert(get_store(old_sto), row, types_, 1), BT_NOT_MAJOR);
  insert_btidx(&x_, rec(5000), 99, false);
  EXPECT_EQ(find(5000), (std::vector<long long>{99}));
  for (int i = 0; i < 2000; i += 111) EXPECT_EQ(find(i).size(), 1u) << i;
  // The second let's lowest key is the first key it took.
  const Btlet *d = partis_[0].lets[1];
  int cl;
  const char *c = irow_col(reinterpret_cast<const char *>(d), 6, 1, 0, &cl);
  ASSERT_NE(c, nullptr);
  int64_t low;
  std::memcpy(&low, c, 8);
  EXPECT_EQ(find(low).size(), 1u);
  EXPECT_GT(low, 0);
}

// A deletion that reaches the old copy of a full let after the split has
// copied its entries, before the old copy leaves the major state: it waits
// for the split and is made in the new let, so the entry does not live on
// there. The split's copy step starts the deletion in a second session and
// gives it time to finish before the split goes on.
TEST_F(BtIdxEnv, DeleteDuringALetSplitIsNotLostInTheNewLet) {
  for (int i = 0; i < 2000; i++) insert_btidx(&x_, rec(i), (1LL << 32) | (i + 1), false);
  GStore g{};
  ASSERT_TRUE(get_gstore(head_, g));
  let_store(0)->flag2 |= STO_F2_LET_FULL;  // as the insert that found no room left it
  const int64_t victim = 1500;
  std::atomic<bool> done{false};
  std::atomic<int> err{0};
  std::thread deleter;
  LetPageSplit copy_then_delete = [&](uint16_t node, uint32_t sto, GStore &g1, GStore &g2) {
    Btlet *d = split_btlet(node, sto, g1, g2, 1, types_);
    deleter = std::thread([&] {
      Thd *thd = curr_thd();
      if (!thd->curr_trans) thd_take_trans(thd);
      try {
        delete_btidx_immediate(&x_, rec(victim), (1LL << 32) | (victim + 1));
      } catch (const ZPEx &e) {
        err = e.number;
      }
      free_trans_locks(thd->curr_trans);
      done = true;
    });
    eventually([&] { return done.load(); }, 300);
    return d;
  };
  int split_err = raised([&] {
    idx_split_let(1, 77, 5, 0, head_, head_, static_cast<unsigned>(g.split_num()), 1, nullptr, true,
                  copy_then_delete, add_new_split_btlet, btlet_desc_len);
  });
  if (deleter.joinable()) deleter.join();
  ASSERT_EQ(split_err, 0);
  ASSERT_EQ(err.load(), 0);
  EXPECT_EQ(partis_[0].let_num, 2);
  EXPECT_TRUE(find(victim).empty()) << "the deleted entry lives on in the new let";
  EXPECT_EQ(find(victim - 1).size(), 1u);
  EXPECT_EQ(scan_all().size(), 1999u);
}

// A full let of a single leaf cannot be split at a leaf boundary: the
// insert fails with 47 and the let, its list and its rows stay as they were;
// the stores and the gstore the failed splits made go again.
TEST_F(BtIdxEnv, AFullLetOfOneLeafRaises47AndStaysWhole) {
  for (int i = 0; i < 20; i++) insert_btidx(&x_, rec(i), (1LL << 32) | (i + 1), false);
  GStore before{};
  ASSERT_TRUE(get_gstore(head_, before));
  let_store(0)->flag2 |= STO_F2_LET_FULL;
  const int32_t stores = get_store_num();
  const uint32_t first_free = cache_get_gstore(1u)->next_no;
  EXPECT_EQ(raised([&] { insert_btidx(&x_, rec(1000), 99, false); }), 47);
  EXPECT_EQ(get_store_num(), stores);
  EXPECT_EQ(cache_get_gstore(1u)->next_no, first_free);
  GStore r;
  EXPECT_FALSE(cache_get_gstore(first_free, r));
  EXPECT_EQ(chain(), (std::vector<uint32_t>{head_}));
  EXPECT_EQ(list(), chain());
  GStore after{};
  ASSERT_TRUE(get_gstore(head_, after));
  EXPECT_EQ(after.split_num(), before.split_num());
  for (int i = 0; i < 20; i++) EXPECT_EQ(find(i).size(), 1u) << i;
  EXPECT_TRUE(find(1000).empty());
}

// ---- deferred deletions ---------------------------------------------------------------

TEST_F(BtIdxEnv, DeferredDeletionsWaitForCommitAndObeyTheLimit) {
  TransCtl *t = curr_thd()->curr_trans;
  for (int i = 1; i <= 10; i++) insert_btidx(&x_, rec(i), i, false);
  // A failed statement deletes nothing.
  delete_btidx(&x_, rec(1), 1);
  EXPECT_EQ(find(1).size(), 1u);
  do_all_on_cmd_err();
  do_all_on_cmd_ok(t);
  do_all_on_commit(t);
  EXPECT_EQ(find(1).size(), 1u);
  // A statement that succeeds deletes at commit.
  delete_btidx(&x_, rec(1), 1);
  do_all_on_cmd_ok(t);
  EXPECT_EQ(find(1).size(), 1u);
  do_all_on_commit(t);
  EXPECT_TRUE(find(1).empty());
  // Limit 2: five deletions on the non-unique index, then two on a unique
  // one, in one transaction.
  idx_delay_del_limit = 2;
  Index u = x_;
  u.is_unique = true;
  for (int i = 2; i <= 6; i++) delete_btidx(&x_, rec(i), i);
  for (int i = 7; i <= 8; i++) delete_btidx(&u, rec(i), i);
  do_all_on_cmd_ok(t);
  do_all_on_commit(t);
  for (int i = 2; i <= 4; i++) EXPECT_TRUE(find(i).empty()) << i;
  for (int i = 5; i <= 6; i++) EXPECT_EQ(find(i).size(), 1u) << i;
  for (int i = 7; i <= 8; i++) EXPECT_TRUE(find(i).empty()) << i;
  EXPECT_EQ(t->done_del_idx, 0);
  // The next transaction counts from 0 again.
  t->commit_err_traced = 0;
  delete_btidx(&x_, rec(9), 9);
  do_all_on_cmd_ok(t);
  do_all_on_commit(t);
  EXPECT_TRUE(find(9).empty());
}

// ---- the let build service and the split ----------------------------------------------------

struct LeafShape {
  int rows;
  int total;
};

class BtBuild : public BtIdxEnv {
 protected:
  // A new let gstore and its local store.
  std::pair<GStore, Store *> new_let() {
    uint32_t g = create_gstore(0x10000004EULL, 1, 0, 0, 0);
    GStore rec{};
    EXPECT_TRUE(get_gstore(g, rec));
    return {rec, get_store(rec.store_no[0])};
  }
  // Streams rows of the given key-byte lengths (one 8-byte-prefixed key
  // column, ascending) into local store sto through service 26.
  static void build(uint32_t sto, const std::vector<int> &key_lens) {
    RpcPipe *p = rpc_build_bt(static_cast<uint16_t>(my_node_id), sto, 1, true);
    int64_t n = 0;
    for (int kl : key_lens) {
      std::string key(static_cast<size_t>(kl), '\0');
      int64_t be = __builtin_bswap64(static_cast<uint64_t>(++n));
      std::memcpy(key.data(), &be, std::min<size_t>(8, key.size()));
      const char *v[1] = {key.data()};
      int l[1] = {kl};
      char *row = make_bt_lrow(static_cast<uint64_t>(n), 1, v, l);
      int16_t len = static_cast<int16_t>(irow_len(row, BT_LHDR));
      rpc_send(p, &len, 2);
      rpc_send(p, row, static_cast<size_t>(len));
      mc_free(row);
    }
    int16_t zero = 0;
    rpc_send(p, &zero, 2);
    rpc_flush(p);
    uint16_t reply = 1;
    rpc_read(p, &reply, 2);
    rpc_stop(p);
    EXPECT_EQ(reply, 0);
  }
  // Row counts of the leaves of the store's chain.
  static std::vector<int> leaves(Store *s) {
    std::vector<int> out;
    for (int b = 1; b > 0;) {
      std::vector<char> pg = BtletEnvPage(s, b);
      out.push_back(blk_tup_num(pg.data()));
      b = blk_next_blk(pg.data());
    }
    return out;
  }
  static std::vector<char> BtletEnvPage(const Store *s, int b) {
    return blk(s->space_id, static_cast<int>(s->chunk_no) * blks_per_chunk() + b);
  }
  // The numbers of the text keys of the store's leaves in chain order (the
  // sentinel left out); each key opens with six digits.
  static std::vector<int> text_keys(Store *s) {
    std::vector<int> out;
    for (int b = 1; b > 0;) {
      std::vector<char> pg = BtletEnvPage(s, b);
      for (int i = 0; i < blk_tup_num(pg.data()); i++) {
        const char *r = blk_tup(pg.data(), i);
        if (irow_sentinel(r, BT_LHDR)) continue;
        int kl;
        const char *k = irow_col(r, BT_LHDR, 1, 0, &kl);
        out.push_back(std::stoi(std::string(k, 6)));
      }
      b = blk_next_blk(pg.data());
    }
    return out;
  }
};

TEST_F(BtBuild, OneRowStreamMakesLeafOneAndARoot) {
  auto [g, s] = new_let();
  build(s->sto_no, {8});
  std::vector<char> leaf = BtletEnvPage(s, 1);
  EXPECT_EQ(blk_tup_num(leaf.data()), 1);
  EXPECT_EQ(blk_next_blk(leaf.data()), -1);
  EXPECT_EQ(blk_kind(leaf.data()), BT_LEAF);
  EXPECT_EQ(s->root_blk, 0);
  EXPECT_EQ(btlet_get_irow_num(s), 1u);
}

// A row meeting a leaf with exactly a fifth of the block free goes in; one
// byte less free starts a new leaf.
TEST_F(BtBuild, FillThresholdIsAFifthOfTheBlock) {
  ASSERT_EQ(g_blk_size, 8192);
  for (int last : {26 - 12, 27 - 12}) {
    auto [g, s] = new_let();
    // 65 rows of 96 bytes and one of 26 (27), each with its 4-byte slot:
    // 8168 - 6530 (6531) bytes free.
    std::vector<int> lens(65, 96 - 12);
    lens.push_back(last);
    lens.push_back(20);
    build(s->sto_no, lens);
    std::vector<int> got = leaves(s);
    if (last == 26 - 12) {
      EXPECT_EQ(got, (std::vector<int>{67}));
    } else {
      EXPECT_EQ(got, (std::vector<int>{66, 1}));
    }
  }
}

// A row longer than the free bytes of a leaf that still has a fifth of the
// block free starts a new leaf: rows of 2100 bytes (with their slots 2104)
// leave 1856 bytes free after three; the longest index row a let takes,
// with def_index_row_length raised, is longer than a fifth of the block.
TEST_F(BtBuild, ARowPastTheFreeBytesStartsANewLeaf) {
  ASSERT_EQ(g_blk_size, 8192);
  def_index_row_length = 4000;
  ASSERT_GT(btlet_max_row_len(), 2100);
  auto [g, s] = new_let();
  build(s->sto_no, std::vector<int>(7, 2100 - 12));
  EXPECT_EQ(leaves(s), (std::vector<int>{3, 3, 1}));
}

TEST_F(BtBuild, SplitSendsWholeLeavesUntilHalfTheBytes) {
  struct Case {
    std::vector<int> lens;  // key lengths of the rows
    std::vector<int> want_leaves, first, second;
  };
  // Leaves of 100 rows: 99 rows of 65 bytes with their slots and one of 100.
  std::vector<int> hundred(99, 61 - 12);
  hundred.push_back(96 - 12);
  std::vector<int> three;
  for (int i = 0; i < 3; i++) three.insert(three.end(), hundred.begin(), hundred.end());
  // Leaves of 2, 2 and 1 rows of one length: the first leaf is less than
  // half the bytes.
  std::vector<int> big = {3300, 3300, 3300, 3300, 3300};
  Case cases[] = {{three, {100, 100, 100}, {100, 100}, {100}}, {big, {2, 2, 1}, {2, 2}, {1}}};
  for (const Case &c : cases) {
    auto [g, s] = new_let();
    build(s->sto_no, c.lens);
    ASSERT_EQ(leaves(s), c.want_leaves);
    auto [g1, s1] = new_let();
    auto [g2, s2] = new_let();
    Btlet *d = split_btlet(static_cast<uint16_t>(my_node_id), s->sto_no, g1, g2, 1, types_);
    EXPECT_EQ(leaves(s1), c.first);
    EXPECT_EQ(leaves(s2), c.second);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->gsto_no, g2.gsto_no);
    // The descriptor carries the first key of the second part.
    int first_rows = 0;
    for (int r : c.first) first_rows += r;
    int cl;
    const char *k = irow_col(reinterpret_cast<const char *>(d), 6, 1, 0, &cl);
    ASSERT_NE(k, nullptr);
    int64_t be;
    std::memcpy(&be, k, 8);
    EXPECT_EQ(static_cast<int64_t>(__builtin_bswap64(static_cast<uint64_t>(be))), first_rows + 1);
    mc_free(d);
  }
}

// A let filled by inserts whose low keys are long and high keys short (and
// the reverse), as many of each. Each kind goes in as its even keys, then
// its odd ones: the first pass leaves its leaves half full, the second
// fills each of them without a split, so the let's leaves are nearly full
// while a build fills them only to four fifths. Half the rows are then
// nearly all the bytes, more than a build puts into one chunk; the split
// halves the bytes instead: both new lets hold the keys in order with the
// blocks of the insert reserve left, and the descriptor names the second's
// first key.
TEST_F(BtBuild, LongAndShortKeysSplitByBytes) {
  constexpr int kRows = 2600, kLongLen = 296, kShortLen = 6;
  const uint16_t text[1] = {TID_CHAR};
  for (bool long_first : {true, false}) {
    SCOPED_TRACE(long_first ? "long keys low" : "long keys high");
    auto [g, s] = new_let();
    s->flag1 |= 1;  // unlogged: the inserts write no redo
    btlet_init_root_page(s, false, false);
    auto put = [&](int key, int len) {
      char num[8];
      std::snprintf(num, sizeof num, "%06d", key);
      std::string k(static_cast<size_t>(len), 'x');
      std::memcpy(k.data(), num, 6);
      const char *v[1] = {k.data()};
      int l[1] = {len};
      char *row = make_bt_lrow(static_cast<uint64_t>(key) + 1, 1, v, l);
      const int rc = btlet_insert(s, row, text, 1);
      mc_free(row);
      return rc;
    };
    const int long_at = long_first ? 0 : kRows, short_at = long_first ? kRows : 0;
    for (auto [at, len] : {std::pair{long_at, kLongLen}, std::pair{short_at, kShortLen}})
      for (int odd = 0; odd < 2; odd++)
        for (int k = odd; k < kRows; k += 2) ASSERT_EQ(put(at + k, len), BT_OK) << at + k;
    s->flag1 &= ~1;
    ASSERT_LT(s->hot_blk, blks_per_chunk() - BT_RESERVE_BLKS);
    // A build leaf takes rows while a fifth of the block is free.
    const int long_row = 12 + kLongLen + 4;
    const int per_built_leaf = (bt_usable() - g_blk_size / 5) / long_row + 1;
    ASSERT_GT(kRows / per_built_leaf, blks_per_chunk() - BT_RESERVE_BLKS)
        << "the long keys alone, rebuilt, leave no insert reserve in a chunk";
    std::vector<int> src = text_keys(s);
    ASSERT_EQ(src.size(), 2u * kRows);

    auto [g1, s1] = new_let();
    auto [g2, s2] = new_let();
    Btlet *d = nullptr;
    try {
      d = split_btlet(static_cast<uint16_t>(my_node_id), s->sto_no, g1, g2, 1, types_);
    } catch (const ZPEx &e) {
      FAIL() << "the split raised " << e.number;
    }
    ASSERT_NE(d, nullptr);
    std::vector<int> all = text_keys(s1), second = text_keys(s2);
    ASSERT_FALSE(all.empty());
    ASSERT_FALSE(second.empty());
    int dl;
    const char *dk = irow_col(reinterpret_cast<const char *>(d), 6, 1, 0, &dl);
    ASSERT_NE(dk, nullptr);
    EXPECT_EQ(std::stoi(std::string(dk, 6)), second.front());
    mc_free(d);
    all.insert(all.end(), second.begin(), second.end());
    EXPECT_EQ(all, src);
    for (Store *t : {s1, s2}) EXPECT_LT(t->hot_blk, blks_per_chunk() - BT_RESERVE_BLKS);
    EXPECT_EQ(curr_thd()->held_num, 0);
  }
}

TEST_F(BtBuild, SplitWithoutAMajorTargetSendsNothing) {
  auto [g, s] = new_let();
  build(s->sto_no, {8, 8, 8});
  auto [g1, s1] = new_let();
  auto [g2, s2] = new_let();
  g1.set_store_sta(0, 3);
  EXPECT_EQ(raised([&] { split_btlet(static_cast<uint16_t>(my_node_id), s->sto_no, g1, g2, 1, types_); }), 847);
  // Another node's copy cannot be reached yet.
  EXPECT_EQ(raised([&] { rpc_build_bt(static_cast<uint16_t>(my_node_id + 1), s1->sto_no, 1, true); }), 1125);
}

}  // namespace btidx_test
