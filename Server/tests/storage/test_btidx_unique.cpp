// Unique checks of B-tree indexes judged by the heap rows: NULL keys, keys
// whose rows this transaction deleted, rejected inserts, and two sessions
// inserting one key, the first ending before or while the second waits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "../txn/txn_actor.h"
#include "../txn/undo_apply_fixture.h"
#include "catalog/index.h"
#include "catalog/table.h"
#include "storage/btidx.h"
#include "storage/btlet.h"
#include "storage/gstore_lookup.h"
#include "storage/gstore_ops.h"
#include "storage/heap_redo.h"
#include "storage/heap_row.h"
#include "storage/record.h"
#include "storage/row_image.h"
#include "storage/srow.h"
#include "txn/deadlock.h"
#include "txn/glock.h"
#include "txn/heap_txn_install.h"
#include "txn/transctl.h"
#include "types/ttype.h"
#include "types/type_table.h"
#include "test_btidx_fixture.h"
#include "zp_test_util.h"

// The heap check of unique keys (storage/heap_read.h, whose Key the let
// header also defines).
struct Eval;
int heap_check_ukey(Store *store, XVector1K<long long> &positions, int from, int to, Key *key, const int *columns,
                    Eval *const *exprs = nullptr);

namespace btidx_unique_test {

using btidx_test::glock_env;

class BtUnique : public undo_env::UndoEnv {
 protected:
  void SetUp() override {
    UndoEnv::SetUp();
    if (HasFatalFailure()) return;
    install_heap_txn_calls();  // real rollback of heap inserts
    sys_state = 1;
    glock_env();
    if (!sys_dtypes[TID_I8] || !sys_dtypes[TID_I8]->compare) init_dtype_tab();
    fields_[0] = Field{};
    fields_[0].name = const_cast<char *>("A");
    fields_[0].type = sys_dtypes[TID_I8];
    tab_.field_num = 1;
    tab_.fields = fields_;
    btidx_test::describe_i8_index(x_, &tab_, types_, partis_, 78, 6, "UK_A");
    x_.is_unique = true;
    ASSERT_EQ(open_btidx_parti(&x_, 0, create_gstore(0x10000004EULL, 1, 0, 0, 0)), 1);
    uint32_t tg = create_gstore(0x10000004FULL, 1, 0, 0, 0);
    GStore g{};
    ASSERT_TRUE(get_gstore(tg, g));
    ts_ = get_store(g.store_no[0]);
    ASSERT_NE(ts_, nullptr);
  }

  // Binds a new transaction to the calling thread and begins a command.
  TransCtl *start() {
    TransCtl *b;
    {
      std::lock_guard<std::mutex> g(mu_);
      b = block();
    }
    bind_trans(b);
    tx_model->begin_command(false);
    return b;
  }
  static Record *rec(const int64_t *a) {
    Record *r = make_record(curr_mem(), 1);
    if (a) {
      r->cols[0].len = 8;
      r->cols[0].flags = VAR_NOTNULL;
      std::memcpy(r->cols[0].val.bytes, a, 8);
    }
    return r;
  }
  // Inserts a heap row and its index entry with the unique check.
  long long put(const int64_t *a) {
    Row *row = make_heap_row(curr_mem(), rec(a), false);
    ROWID id{};
    EXPECT_EQ(insert_heap_row(ts_, row, 0, id, 0), 0);
    insert_btidx(&x_, rec(a), static_cast<long long>(id.pos), true);
    return static_cast<long long>(id.pos);
  }
  // Index entries with key a.
  size_t entries(int64_t a) {
    Key *k = key_alloc(1);
    k->n = 1;
    key_col(k, 0)->type = TID_I8;
    std::memcpy(key_col(k, 0)->val.val.bytes, &a, 8);
    key_col(k, 0)->val.len = 8;
    key_col(k, 0)->val.flags = VAR_NOTNULL;
    int n = 0;
    LetPair *lp = pick_btlets(&x_, 0, k, n, 0, true);
    XVector1K<long long> v;
    for (int i = 0; i < n; i++) btlet_get_rowposs(get_store(lp[i].sto_no), k, 1, -1, v);
    size_t c = static_cast<size_t>(v.count);
    v.clear();
    if (lp) mc_free(lp);
    key_free(k);
    return c;
  }
  static int err_of(const std::function<void()> &f) {
    try {
      f();
    } catch (const ZPEx &e) {
      return e.number;
    }
    return 0;
  }

  std::mutex mu_;
  Table tab_{};
  Field fields_[1];
  uint16_t types_[1];
  IdxParti partis_[1] = {};
  Index x_{};
  Store *ts_ = nullptr;
};

TEST_F(BtUnique, OneSessionNullsDeletedRowsAndRejectedInserts) {
  start();
  int64_t one = 1, two = 2;
  put(&one);
  EXPECT_EQ(err_of([&] { put(&one); }), 12);
  EXPECT_EQ(entries(1), 1u);  // the rejected row's entry is gone again
  // NULL keys never conflict.
  EXPECT_EQ(err_of([&] {
              put(nullptr);
              put(nullptr);
            }),
            0);
  // A row this transaction deleted does not conflict, though its entry stays
  // until commit.
  long long p2 = put(&two);
  ASSERT_EQ(delete_heap_row(ts_, static_cast<int16_t>((p2 >> 16) & 0xFFFF), static_cast<int16_t>(p2 & 0xFFFF), 0), 0);
  EXPECT_EQ(err_of([&] { put(&two); }), 0);
  EXPECT_EQ(entries(2), 2u);
  // A foreign key finds its parent only while a live row carries the key.
  Key *k = key_alloc(1);
  k->n = 1;
  key_col(k, 0)->type = TID_I8;
  key_col(k, 0)->val = rec(&one)->cols[0];
  int cols[1] = {0};
  EXPECT_NE(btidx_check_fkey(&x_, k, cols), 0);
  int rcols[1] = {0};
  EXPECT_EQ(btidx_check_unique(&x_, rec(&one), rcols, cols, 1, 0), 1);
  EXPECT_NE(btidx_check_fkey(&x_, rec(&one), rcols, cols, 1, 0), 0);
  // The serialised-row forms read the key from the row image: a deferred
  // check of a row already in the index finds the row itself, a NULL key
  // finds nothing, a key without a row has no parent.
  int64_t three = 3;
  struct SrowCase {
    const int64_t *key;
    int unique, parent;
  } srow_cases[] = {{&one, 1, 1}, {&two, 1, 1}, {nullptr, 0, 0}, {&three, 0, 0}};
  for (auto &c : srow_cases) {
    SRow *sr = make_srow(curr_mem(), rec(c.key));
    EXPECT_EQ(btidx_check_unique(&x_, sr, rcols, cols, 1, 0), c.unique) << (c.key ? *c.key : -1);
    EXPECT_EQ(btidx_check_fkey(&x_, sr, rcols, cols, 1, 0) != 0, c.parent != 0) << (c.key ? *c.key : -1);
    mc_free(sr);
  }
  std::memcpy(key_col(k, 0)->val.val.bytes, &three, 8);
  EXPECT_EQ(btidx_check_fkey(&x_, k, cols), 0);
  // An unusable index refuses the checks.
  x_.valid = IDX_INVALID;
  EXPECT_EQ(err_of([&] { btidx_check_unique(&x_, k, cols, -1); }), 56);
  x_.valid = IDX_VALID;
}

// How the first session ends and when: after the second session sleeps in
// its wait; at the second session's check of the holder (both are held at
// the holder's entry in the active set, which the check reads and the end
// removes first, and let go together, so that the end runs while the
// second session decides to wait and queues); or after a delay swept over
// the second session's path. A lost wake-up would leave the second session
// asleep.
enum EndWhen { AFTER_SLEEP, AT_CHECK, SWEEP };
struct EndCase {
  const char *name;
  bool commit;
  EndWhen when;
  int rounds;
};
const EndCase kEndCases[] = {
    {"commit after the waiter sleeps", true, AFTER_SLEEP, 1},
    {"abort after the waiter sleeps", false, AFTER_SLEEP, 1},
    {"commit as the waiter is about to sleep", true, AT_CHECK, 30},
    {"abort as the waiter is about to sleep", false, AT_CHECK, 30},
    {"commit while the waiter checks", true, SWEEP, 20},
    {"abort while the waiter checks", false, SWEEP, 20},
};

// Two sessions insert one key: the second waits for the first; it fails
// with 12 when the first commits and succeeds when the first is rolled back
// and ended (a rollback alone leaves the transaction active, holding its
// transaction lock, until the commit that ends it).
TEST_F(BtUnique, TwoSessionsOneKey) {
  TxnActor a, b;
  int64_t key = 100;
  for (const EndCase &c : kEndCases) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < c.rounds; round++, key++) {
      TransCtl *ta = nullptr;
      ASSERT_EQ(a.run([&] {
                  ta = start();
                  put(&key);
                  return 0;
                }),
                0);
      auto end_a = [&] {
        if (c.commit)
          tx_model->commit_trans(ta);
        else
          tx_model->abort_trans(ta);
      };
      std::atomic<bool> b_began{false};
      std::future<int> fa;
      pthread_mutex_t *gate = trans_hash_mutex(ta->trans_id);
      if (c.when == AT_CHECK) {
        pthread_mutex_lock(gate);
        fa = a.start([&] {
          end_a();
          return 0;
        });
      }
      if (c.when == SWEEP)
        fa = a.start([&] {
          while (!b_began.load()) std::this_thread::yield();
          auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(round * 10);
          while (std::chrono::steady_clock::now() < until) {
          }
          end_a();
          return 0;
        });
      std::future<int> fb = b.start([&] {
        TransCtl *tb = start();
        b_began = true;
        try {
          put(&key);
          tx_model->commit_trans(tb);
          return 0;
        } catch (const ZPEx &e) {
          tx_model->abort_trans(tb);
          return -(e.level * 10000 + e.number);
        }
      });
      if (c.when == AT_CHECK) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        pthread_mutex_unlock(gate);
      }
      if (c.when == AFTER_SLEEP) {
        Thd *tb = b.thd();
        ASSERT_TRUE(eventually([&] { return __atomic_load_n(&tb->working, __ATOMIC_RELAXED) == LWAIT_UNLOCK; }));
        EXPECT_EQ(fb.wait_for(std::chrono::milliseconds(test_ms(100))), std::future_status::timeout);
        a.run([&] {
          end_a();
          return 0;
        });
      } else {
        EXPECT_EQ(fa.get(), 0);
      }
      // A second session left asleep is aborted, so that the case fails
      // instead of hanging.
      if (fb.wait_for(std::chrono::milliseconds(test_ms(10000))) != std::future_status::ready) {
        ADD_FAILURE() << "round " << round << ": the waiter was not woken when the holder ended";
        abort_lock_waiter(b.thd()->tid, ABORT_BY_ADMIN);
      }
      EXPECT_EQ(fb.get(), c.commit ? -(ZP_ERROR * 10000 + 12) : 0) << "round " << round;
      EXPECT_EQ(entries(key), c.commit ? 1u : 2u) << "round " << round;
      if (HasFailure()) return;
    }
  }
}

// Random inserts, key changes and deletes over a non-unique index, each
// transaction committed or rolled back: every committed row is found
// through its key exactly once.
TEST_F(BtUnique, CommittedRowsAreFoundExactlyOnce) {
  x_.is_unique = false;
  std::mt19937 rnd(7);
  std::map<long long, int64_t> committed;  // row position -> key
  for (int round = 0; round < 120; round++) {
    TransCtl *t = start();
    std::map<long long, int64_t> now = committed;
    int ops = 1 + static_cast<int>(rnd() % 8);
    for (int o = 0; o < ops; o++) {
      int what = static_cast<int>(rnd() % 3);
      if (what == 0 || now.empty()) {
        int64_t k = static_cast<int64_t>(rnd() % 50);
        Row *row = make_heap_row(curr_mem(), rec(&k), false);
        ROWID id{};
        ASSERT_EQ(insert_heap_row(ts_, row, 0, id, 0), 0);
        insert_btidx(&x_, rec(&k), static_cast<long long>(id.pos), false);
        now[static_cast<long long>(id.pos)] = k;
        continue;
      }
      auto it = now.begin();
      std::advance(it, static_cast<long>(rnd() % now.size()));
      long long p = it->first;
      int64_t k = it->second;
      ASSERT_EQ(delete_heap_row(ts_, static_cast<int16_t>((p >> 16) & 0xFFFF), static_cast<int16_t>(p & 0xFFFF), 0), 0);
      delete_btidx(&x_, rec(&k), p);
      now.erase(it);
      if (what == 2) {  // a key change: the row moves to a new image
        int64_t k2 = static_cast<int64_t>(rnd() % 50);
        Row *row = make_heap_row(curr_mem(), rec(&k2), false);
        ROWID id{};
        ASSERT_EQ(insert_heap_row(ts_, row, 0, id, 0), 0);
        insert_btidx(&x_, rec(&k2), static_cast<long long>(id.pos), false);
        now[static_cast<long long>(id.pos)] = k2;
      }
    }
    do_all_on_cmd_ok(t);
    if (rnd() % 3 == 0) {
      tx_model->rollback_trans(t);
    } else {
      tx_model->commit_trans(t);
      committed = now;
    }
  }
  std::map<int64_t, std::multiset<long long>> by_key;
  for (int64_t k = 0; k < 50; k++) {
    Key *key = key_alloc(1);
    key->n = 1;
    key_col(key, 0)->type = TID_I8;
    key_col(key, 0)->val = rec(&k)->cols[0];
    int n = 0;
    LetPair *lp = pick_btlets(&x_, 0, key, n, 0, true);
    XVector1K<long long> v;
    for (int i = 0; i < n; i++) btlet_get_rowposs(get_store(lp[i].sto_no), key, 1, -1, v);
    for (int i = 0; i < v.count; i++) by_key[k].insert(v[i]);
    v.clear();
    if (lp) mc_free(lp);
  }
  ASSERT_FALSE(committed.empty());
  for (auto &[p, k] : committed) EXPECT_EQ(by_key[k].count(p), 1u) << "row " << p << " key " << k;
  // Judged by its heap row, an entry points at a live row carrying its key
  // exactly when that row is committed with the key; every other entry is
  // stale (a rolled-back insert, a skipped or pending deletion, a reused slot).
  start();
  int cols[1] = {0};
  for (auto &[k, ps] : by_key) {
    Key *key = key_alloc(1);
    key->n = 1;
    key_col(key, 0)->type = TID_I8;
    int64_t kv = k;
    key_col(key, 0)->val = rec(&kv)->cols[0];
    for (long long p : ps) {
      XVector1K<long long> one;
      one.add(p);
      int live = heap_check_ukey(ts_, one, 0, 1, key, cols);
      one.clear();
      auto it = committed.find(p);
      bool want = it != committed.end() && it->second == k;
      EXPECT_EQ(live, want ? 1 : 0) << "entry " << p << " key " << k;
    }
    key_free(key);
  }
}

}  // namespace btidx_unique_test
