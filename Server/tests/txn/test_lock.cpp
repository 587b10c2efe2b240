// The local lock manager: hashing, the mode tables, grants, conversions,
// queues, timed waits, aborts, wait_unlock and a many-thread stress run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <queue>
#include <random>
#include <semaphore.h>
#include <thread>
#include <vector>

#include "frame/error.h"
#include "frame/guard.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "txn/lock.h"
#include "txn_actor.h"
#include "txn/transctl.h"
#include "zp_test_util.h"

namespace {

void lock_env() {
  static std::once_flag once;
  std::call_once(once, [] {
    init_mem_mgr();
    // The tables may be made already by another group of this program.
    if (!lock_table) {
      init_spins();
      init_lock_mgr(8192);
    }
  });
}

void ensure_trans() {
  Thd *t = curr_thd();
  if (!t->curr_trans) thd_take_trans(t);
}

// A transaction-owning test thread with this file's lock calls.
class Actor : public TxnActor {
 public:
  int lock(uint64_t id, LockT m, int t = 0) { return run([=] { return ::lock(id, m, t); }); }
  void unlock(uint64_t id) {
    run([=] {
      ::unlock(id, LOCK_X);
      return 0;
    });
  }
  LockT held(uint64_t id) {
    return run([=] {
      LockOwner *o = trans_get_owner(id);
      return o ? o->mode : 0;
    });
  }
  // Waits until the actor's thread sleeps in a lock wait.
  void await_waiting() const {
    while (__atomic_load_n(&thd_->wait_id, __ATOMIC_ACQUIRE) == 0 || thd_->lock_link.next == nullptr)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

constexpr int ERR(int level, int number) { return -(level * 10000 + number); }

LockItem *item_of(uint64_t id) {
  uint32_t b = lock_bucket_of(id);
  pthread_mutex_lock(lock_part_mutex(lock_part_of_bucket(b)));
  LockItem *it = find_lock_item(b, id);
  pthread_mutex_unlock(lock_part_mutex(lock_part_of_bucket(b)));
  return it;
}

class LockTest : public ::testing::Test {
 protected:
  void SetUp() override { lock_env(); }
  void TearDown() override {
    // Every test leaves the lock table as it found it.
    for (int m = 0; m < 5; m++) EXPECT_EQ(lock_n(m + 1), 0) << "mode " << m + 1;
    EXPECT_EQ(lock_wait_n.load(), 0);
  }
};

TEST_F(LockTest, IdsAndHash) {
  EXPECT_EQ(trans_lock_id(0x123456789), 0x8000000000456789ull);
  struct {
    uint64_t id;
    uint32_t hash, bucket;
    int part;
  } cases[] = {{0x8000000000000001ull, 518152, 2056, 8}, {0x00000000FFFFFFFFull, 1043094, 2710, 22}};
  for (auto &c : cases) {
    EXPECT_EQ(lock_id_hash(c.id), c.hash);
    EXPECT_EQ(lock_bucket_of(c.id), c.bucket);
    EXPECT_EQ(lock_part_of_bucket(c.bucket), c.part);
  }
}

TEST_F(LockTest, CompatibilityOfAllModePairs) {
  // Row = held, column = requested: S, X, IS, IX, SIX.
  const int expect[5][5] = {
      {1, 0, 1, 0, 0}, {0, 0, 0, 0, 0}, {1, 0, 1, 1, 1}, {0, 0, 1, 1, 0}, {0, 0, 1, 0, 0},
  };
  Actor a, b;
  const uint64_t id = 0x7000000000000101ull;
  for (int h = 1; h <= 5; h++)
    for (int r = 1; r <= 5; r++) {
      ASSERT_EQ(a.lock(id, h), LOCK_GRANTED);
      EXPECT_EQ(b.lock(id, r, 0), expect[h - 1][r - 1] ? LOCK_GRANTED : LOCK_NOT_GRANTED)
          << lockt_names[h] << " held, " << lockt_names[r] << " asked";
      b.unlock(id);
      a.unlock(id);
    }
  EXPECT_EQ(item_of(id), nullptr);
}

TEST_F(LockTest, CoveredAndImmediateConversions) {
  Actor a, b;
  const uint64_t id = 0x7000000000000102ull;
  EXPECT_EQ(a.lock(id, LOCK_NONE), LOCK_GRANTED);
  EXPECT_EQ(item_of(id), nullptr);
  ASSERT_EQ(a.lock(id, LOCK_S), LOCK_GRANTED);
  EXPECT_EQ(a.lock(id, LOCK_IS), LOCK_COVERED);
  EXPECT_EQ(a.held(id), LOCK_S);
  a.unlock(id);
  ASSERT_EQ(a.lock(id, LOCK_IS), LOCK_GRANTED);
  EXPECT_EQ(a.lock(id, LOCK_S), LOCK_COVERED);  // only owner
  EXPECT_EQ(a.held(id), LOCK_S);
  a.unlock(id);
  // IX with another IS holder: S with timeout 0 is refused, IX kept.
  ASSERT_EQ(a.lock(id, LOCK_IX), LOCK_GRANTED);
  ASSERT_EQ(b.lock(id, LOCK_IS), LOCK_GRANTED);
  EXPECT_EQ(a.lock(id, LOCK_S, 0), LOCK_NOT_GRANTED);
  EXPECT_EQ(a.held(id), LOCK_IX);
  a.run([=] {
    unlock(id, LOCK_NONE);  // mode 0 releases nothing
    return 0;
  });
  EXPECT_EQ(a.held(id), LOCK_IX);
  a.unlock(0x7000000000000999ull);  // not held: nothing
  a.free_all();
  b.free_all();
  EXPECT_EQ(item_of(id), nullptr);
}

TEST_F(LockTest, ConversionBehindConflictingWaiterRaises33) {
  Actor a, b, c;
  const uint64_t id = 0x7000000000000103ull;
  ASSERT_EQ(a.lock(id, LOCK_S), LOCK_GRANTED);
  ASSERT_EQ(b.lock(id, LOCK_S), LOCK_GRANTED);
  auto cx = c.start([=] { return lock(id, LOCK_X, -1); });
  c.await_waiting();
  EXPECT_EQ(a.lock(id, LOCK_X, -1), ERR(3, ERR_LOCK_TIMEOUT));
  EXPECT_EQ(a.held(id), LOCK_S);
  a.free_all();
  b.free_all();
  EXPECT_EQ(cx.get(), LOCK_GRANTED_WAIT);
  c.free_all();
}

TEST_F(LockTest, WaitingConversionsQueueTheMergedMode) {
  Actor a, b;
  const uint64_t id = 0x7000000000000104ull;
  // Two S holders, the first asks X: it gives up S and waits; the second is
  // then the only owner and converts at once.
  ASSERT_EQ(a.lock(id, LOCK_S), LOCK_GRANTED);
  ASSERT_EQ(b.lock(id, LOCK_S), LOCK_GRANTED);
  auto ax = a.start([=] { return lock(id, LOCK_X, -1); });
  a.await_waiting();
  EXPECT_EQ(b.lock(id, LOCK_X, -1), LOCK_COVERED);
  b.free_all();
  EXPECT_EQ(ax.get(), LOCK_CONVERTED_WAIT);
  EXPECT_EQ(a.held(id), LOCK_X);
  a.free_all();
  // IX then S while another holds IX: the wait ends with SIX, not S.
  ASSERT_EQ(a.lock(id, LOCK_IX), LOCK_GRANTED);
  ASSERT_EQ(b.lock(id, LOCK_IX), LOCK_GRANTED);
  auto as = a.start([=] { return lock(id, LOCK_S, 10000); });
  a.await_waiting();
  b.free_all();
  EXPECT_EQ(as.get(), LOCK_CONVERTED_WAIT);
  EXPECT_EQ(a.held(id), LOCK_SIX);
  a.free_all();
  // IX then S while another holds IS: the conversion fits once IX is given
  // up, so it is granted without waiting for the IS holder.
  ASSERT_EQ(a.lock(id, LOCK_IX), LOCK_GRANTED);
  ASSERT_EQ(b.lock(id, LOCK_IS), LOCK_GRANTED);
  EXPECT_EQ(a.lock(id, LOCK_S, -1), LOCK_CONVERTED_WAIT);
  EXPECT_EQ(a.held(id), LOCK_SIX);
  a.free_all();
  b.free_all();
  EXPECT_EQ(item_of(id), nullptr);
}

TEST_F(LockTest, QueueOrderAndGrantWithoutOwners) {
  Actor a, b, c;
  const uint64_t id = 0x7000000000000105ull;
  ASSERT_EQ(a.lock(id, LOCK_S), LOCK_GRANTED);
  auto bx = b.start([=] { return lock(id, LOCK_X, -1); });
  b.await_waiting();
  // Compatible with the holder but behind a waiter: not granted.
  EXPECT_EQ(c.lock(id, LOCK_S, 0), LOCK_NOT_GRANTED);
  auto cs = c.start([=] { return lock(id, LOCK_S, -1); });
  c.await_waiting();
  a.free_all();
  EXPECT_EQ(bx.get(), LOCK_GRANTED_WAIT);
  b.free_all();
  EXPECT_EQ(cs.get(), LOCK_GRANTED_WAIT);
  c.free_all();
}

TEST_F(LockTest, ExpiredTimedWaitLeavesNoTrace) {
  Actor a, b;
  const uint64_t id = 0x7000000000000106ull;
  ASSERT_EQ(a.lock(id, LOCK_X), LOCK_GRANTED);
  EXPECT_EQ(b.lock(id, LOCK_S, 30), LOCK_NOT_GRANTED);
  LockItem *it = item_of(id);
  ASSERT_NE(it, nullptr);
  EXPECT_EQ(it->waiters.next, &it->waiters);
  EXPECT_EQ(it->mode_count[LOCK_S - 1], 0);
  EXPECT_EQ(it->mode_count[LOCK_X - 1], 1);
  EXPECT_EQ(b.thd()->wait_id, 0u);
  EXPECT_EQ(b.thd()->working, 1);
  // A post arriving late is drained by the next timed wait.
  sem_post(&b.thd()->sem);
  EXPECT_EQ(b.lock(id, LOCK_S, 20), LOCK_NOT_GRANTED);
  int v = -1;
  sem_getvalue(&b.thd()->sem, &v);
  EXPECT_EQ(v, 0);
  // A timed conversion that expires raises 33 at level 5 without its hold.
  ASSERT_EQ(b.lock(0x7000000000000107ull, LOCK_S), LOCK_GRANTED);
  ASSERT_EQ(a.lock(0x7000000000000107ull, LOCK_S), LOCK_GRANTED);
  EXPECT_EQ(b.lock(0x7000000000000107ull, LOCK_X, 20), ERR(5, ERR_LOCK_TIMEOUT));
  EXPECT_EQ(b.held(0x7000000000000107ull), 0);
  a.free_all();
  b.free_all();
}

TEST_F(LockTest, AbortCodesEndWaits) {
  Actor a, b;
  const uint64_t id = 0x7000000000000108ull;
  ASSERT_EQ(a.lock(id, LOCK_X), LOCK_GRANTED);
  struct {
    int code, timeout, expect;
  } cases[] = {{ABORT_DEADLOCK, -1, ERR(5, ERR_DEADLOCK)},
               {ABORT_BY_ADMIN, -1, ERR(4, ERR_ABORT)},
               {ABORT_DEADLOCK, 60000, ERR(5, ERR_DEADLOCK)}};
  for (auto &c : cases) {
    auto w = b.start([=] { return lock(id, LOCK_S, c.timeout); });
    b.await_waiting();
    ASSERT_TRUE(abort_lock_waiter(b.thd()->tid, c.code));
    EXPECT_EQ(w.get(), c.expect);
    EXPECT_EQ(b.held(id), 0);
  }
  // A stale deadlock code found on entry is cleared without error.
  __atomic_store_n(&b.thd()->abort_code, ABORT_DEADLOCK, __ATOMIC_RELEASE);
  EXPECT_EQ(b.lock(id, LOCK_S, 0), LOCK_NOT_GRANTED);
  __atomic_store_n(&b.thd()->abort_code, ABORT_BY_ADMIN, __ATOMIC_RELEASE);
  EXPECT_EQ(b.lock(id, LOCK_S, 0), ERR(4, ERR_ABORT));
  EXPECT_FALSE(abort_lock_waiter(b.thd()->tid, ABORT_DEADLOCK));
  a.free_all();
}

// A stop that comes after a lock request passed its entry check and before
// the thread joined the wait list (where the stopper looks for it) is not
// lost: the wait ends on it at once. The request is held at the partition
// mutex while the stop is set and the stopper finds no waiter, as a session
// kill in that window does; then it runs on and must not sleep.
TEST_F(LockTest, AStopBeforeTheWaitEndsTheWait) {
  Actor a, b;
  const uint64_t id = 0x7000000000000110ull;
  struct Case {
    const char *what;
    LockT held_by_b;
    LockT asked;
    int timeout;
    bool wait_unlock;
  } cases[] = {
      {"new request", LOCK_NONE, LOCK_S, -1, false},
      {"timed request", LOCK_NONE, LOCK_S, 60000, false},
      {"conversion", LOCK_S, LOCK_X, -1, false},
      {"wait_unlock", LOCK_NONE, LOCK_X, -1, true},
  };
  pthread_mutex_t *part = lock_part_mutex(lock_part_of_bucket(lock_bucket_of(id)));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(a.lock(id, c.held_by_b == LOCK_NONE ? LOCK_X : LOCK_S), LOCK_GRANTED);
    if (c.held_by_b != LOCK_NONE) {
      ASSERT_EQ(b.lock(id, c.held_by_b), LOCK_GRANTED);
    }
    pthread_mutex_lock(part);
    auto w = b.start([=] { return c.wait_unlock ? wait_unlock(id, c.timeout) : lock(id, c.asked, c.timeout); });
    std::this_thread::sleep_for(std::chrono::milliseconds(test_ms(50)));
    __atomic_store_n(&b.thd()->abort_code, ABORT_BY_ADMIN, __ATOMIC_RELEASE);
    const bool found = abort_lock_waiter(b.thd()->tid, ABORT_BY_ADMIN);
    pthread_mutex_unlock(part);
    EXPECT_FALSE(found) << "not yet on the wait list";
    if (w.wait_for(std::chrono::milliseconds(test_ms(5000))) != std::future_status::ready) {
      ADD_FAILURE() << "the stop was lost: the request waits";
      b.await_waiting();
      abort_lock_waiter(b.thd()->tid, ABORT_BY_ADMIN);
    }
    EXPECT_EQ(w.get(), ERR(4, ERR_ABORT));
    EXPECT_EQ(b.held(id), 0);
    EXPECT_EQ(__atomic_load_n(&b.thd()->abort_code, __ATOMIC_ACQUIRE), 0) << "the stop is spent";
    b.free_all();
    a.free_all();
    EXPECT_EQ(item_of(id), nullptr) << "no waiter left behind";
  }
}

TEST_F(LockTest, WaitUnlock) {
  Actor a, b;
  const uint64_t id = trans_lock_id(0x42);
  EXPECT_EQ(a.run([=] { return wait_unlock(id, 0); }), 1);  // unknown id
  ASSERT_EQ(a.lock(id, LOCK_X), LOCK_GRANTED);
  EXPECT_EQ(a.run([=] { return wait_unlock(id, -1); }), 1);  // own hold
  EXPECT_EQ(b.run([=] { return wait_unlock(id, 0); }), 0);
  EXPECT_EQ(b.run([=] { return wait_unlock(id, 20); }), 0);
  auto w = b.start([=] { return wait_unlock(id, -1); });
  b.await_waiting();
  EXPECT_EQ(b.thd()->working, LWAIT_UNLOCK);
  a.free_all();
  EXPECT_EQ(w.get(), -1);
  EXPECT_EQ(b.held(id), 0);
  EXPECT_EQ(item_of(id), nullptr);
}

// The ids of a transaction's lock list, oldest first.
std::vector<uint64_t> list_ids(TransCtl *c) {
  std::vector<uint64_t> ids;
  MutexGuard g(trans_op_mutex(c));
  for (ThdLink *n = c->lock_list.next; n != &c->lock_list; n = n->next)
    ids.push_back(reinterpret_cast<LockOwner *>(reinterpret_cast<char *>(n) - offsetof(LockOwner, trans_link))->item->id);
  return ids;
}

// A transaction with thousands of holds (its id index grows several times):
// every hold is found by its id with its mode after grants, covered
// requests, conversions and releases, and an id never or no longer held is
// not; counted holds kept by free_trans_locks are found again, stay the
// oldest, in their order, and are released by the next free.
TEST_F(LockTest, HoldsOfALongLockListAreFoundByTheirId) {
  constexpr int kIds = 3000;
  const uint64_t base = 0x7000000000020000ull;
  Actor a;
  for (int i = 0; i < kIds; i++) ASSERT_EQ(a.lock(base + i, i % 2 ? LOCK_IS : LOCK_IX), LOCK_GRANTED);
  struct {
    int i;
    LockT ask;
    int result;
    LockT held;
  } steps[] = {
      {7, LOCK_IS, LOCK_COVERED, LOCK_IS},      // covered
      {8, LOCK_IS, LOCK_COVERED, LOCK_IX},      // IX covers IS
      {9, LOCK_S, LOCK_COVERED, LOCK_S},        // only owner converts
      {10, LOCK_S, LOCK_COVERED, LOCK_SIX},     // IX + S
      {kIds - 1, LOCK_X, LOCK_COVERED, LOCK_X}  // the newest hold
  };
  for (auto &st : steps) {
    EXPECT_EQ(a.lock(base + st.i, st.ask), st.result) << st.i;
    EXPECT_EQ(a.held(base + st.i), st.held) << st.i;
  }
  for (int i = 0; i < kIds; i += 3) a.unlock(base + i);
  int wrong = 0;
  for (int i = 0; i < kIds; i++) {
    LockT want = i % 3 == 0 ? 0 : i % 2 ? LOCK_IS : LOCK_IX;
    for (auto &st : steps)
      if (st.i == i && i % 3 != 0) want = st.held;
    if (a.held(base + i) != want) wrong++;
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(a.held(base + kIds), 0) << "never held";

  // Counted holds survive the free, at the front in their order; a later
  // grant is newer than them.
  const int counted[] = {2000, 5, 1001};
  for (int i : counted)
    a.run([=] {
      trans_get_owner(base + i)->ref = 1;
      return 0;
    });
  a.free_all();
  TransCtl *c = a.thd()->curr_trans;
  EXPECT_EQ(list_ids(c), (std::vector<uint64_t>{base + 5, base + 1001, base + 2000}));
  for (int i : counted) EXPECT_EQ(a.held(base + i), i % 2 ? LOCK_IS : LOCK_IX) << i;
  EXPECT_EQ(a.held(base + 1), 0);
  ASSERT_EQ(a.lock(base + 1, LOCK_S), LOCK_GRANTED);
  EXPECT_EQ(a.lock(base + 5, LOCK_S), LOCK_COVERED) << "IS held alone converts";
  EXPECT_EQ(list_ids(c), (std::vector<uint64_t>{base + 5, base + 1001, base + 2000, base + 1}));
  for (int i : counted)
    a.run([=] {
      trans_get_owner(base + i)->ref = 0;
      return 0;
    });
  a.free_all();
  EXPECT_TRUE(list_ids(c).empty());
  for (int i : counted) EXPECT_EQ(a.held(base + i), 0);
  for (int i = 0; i < kIds; i += 97) EXPECT_EQ(item_of(base + i), nullptr);
}

// A transaction with fewer holds than id buckets: the free takes each hold
// out of its chain, so no freed hold is found by its id afterwards, a
// counted hold is kept and found, and holds taken again are found and freed.
TEST_F(LockTest, FewHoldsLeaveTheirChainsOnFree) {
  const uint64_t base = 0x7000000000030000ull;
  Actor a;
  for (int round = 0; round < 3; round++) {
    for (int i = 0; i < 5; i++) ASSERT_EQ(a.lock(base + i, i % 2 ? LOCK_IS : LOCK_IX), LOCK_GRANTED);
    a.run([=] {
      trans_get_owner(base + 3)->ref = 1;
      return 0;
    });
    a.free_all();
    TransCtl *c = a.thd()->curr_trans;
    EXPECT_EQ(list_ids(c), (std::vector<uint64_t>{base + 3})) << round;
    for (int i = 0; i < 5; i++) EXPECT_EQ(a.held(base + i), i == 3 ? LOCK_IS : 0) << round << " " << i;
    a.run([=] {
      trans_get_owner(base + 3)->ref = 0;
      return 0;
    });
    a.free_all();
    EXPECT_TRUE(list_ids(c).empty()) << round;
    for (int i = 0; i < 5; i++) EXPECT_EQ(a.held(base + i), 0) << round << " " << i;
  }
}

// Many threads lock, convert and release a few hot ids with random modes,
// time limits and aborts; no two incompatible holds may ever coexist, and at
// the end the table is empty.
TEST_F(LockTest, StressManyThreads) {
  constexpr int kThreads = 32, kIds = 6, kRounds = 1500;
  std::atomic<bool> bad{false}, done{false};
  std::vector<std::atomic<int32_t>> tids(kThreads);
  auto check_item = [&](uint64_t id) {
    uint32_t bk = lock_bucket_of(id);
    pthread_mutex_lock(lock_part_mutex(lock_part_of_bucket(bk)));
    if (LockItem *it = find_lock_item(bk, id)) {
      for (int m = 0; m < 5; m++)
        for (int n = 0; n < 5; n++) {
          int need = (m == n) ? 2 : 1;
          if (it->mode_count[m] >= need && it->mode_count[n] >= 1 && !lock_compatible_tab[m][n]) bad = true;
        }
    }
    pthread_mutex_unlock(lock_part_mutex(lock_part_of_bucket(bk)));
  };
  std::vector<std::thread> ths;
  for (int i = 0; i < kThreads; i++)
    ths.emplace_back([&, i] {
      ensure_trans();
      tids[i] = curr_thd()->tid;
      std::mt19937 rng(1234 + i);
      for (int r = 0; r < kRounds; r++) {
        try {
          int held = 0;
          for (int k = 0; k < 3; k++) {
            uint64_t id = 0x7000000000010000ull + rng() % kIds;
            LockT m = static_cast<LockT>(1 + rng() % 5);
            int pick = rng() % 10;
            int timeout = pick < 3 ? 0 : pick < 8 ? 1 + static_cast<int>(rng() % 3) : -1;
            int res = lock(id, m, timeout);
            if (res) {
              held++;
              check_item(id);
            }
          }
          if (held && rng() % 2) {
            uint64_t id = 0x7000000000010000ull + rng() % kIds;
            unlock(id, LOCK_X);
          }
        } catch (const ZPEx &) {
        }
        free_trans_locks(curr_thd()->curr_trans);
      }
      free_trans_locks(curr_thd()->curr_trans);
      thd_give_back_trans(curr_thd());
    });
  // Breaks waits without limit that would otherwise deadlock.
  std::thread aborter([&] {
    std::mt19937 rng(99);
    while (!done) {
      int t = tids[rng() % kThreads];
      if (t) abort_lock_waiter(t, rng() % 2 ? ABORT_DEADLOCK : ABORT_BY_ADMIN);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  for (auto &t : ths) t.join();
  done = true;
  aborter.join();
  EXPECT_FALSE(bad.load());
  for (int i = 0; i < kIds; i++) EXPECT_EQ(item_of(0x7000000000010000ull + i), nullptr);
  pthread_mutex_lock(&wait_que_lock);
  EXPECT_EQ(lock_wait_list.next, &lock_wait_list);
  pthread_mutex_unlock(&wait_que_lock);
}

}  // namespace
