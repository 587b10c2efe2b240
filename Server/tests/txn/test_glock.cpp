// Cluster-wide locks on a server that is its own lock master: grants cached
// by the node, conversions, timed waits, revocation, the master's table and
// its queue, the message thread's sender checks, and global deadlock
// detection (the master's graph and whole deadlocks between two threads).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <queue>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/process.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "storage/ctlfile.h"
#include "txn/deadlock.h"
#include "txn/glock.h"
#include "txn/glock_msg_iface.h"
#include "txn/lock.h"
#include "txn_actor.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"
#include "zp_test_util.h"
#include "zp_work_dir.h"

namespace glock_test {

// The lock tables, the master and the two lock threads, once per process.
void glock_env() {
  static std::once_flag once;
  std::call_once(once, [] {
    init_mem_mgr();
    if (!lock_table) {
      init_spins();
      init_lock_mgr(8192);
    }
    if (!glock_table) init_glock_mgr(8192);  // made already by another suite, perhaps
    init_global_dead_lock_checker(8192);
    dlock_check_delay = 1000;
    sys_state = 1;
    std::thread([] { glock_msg_handle_daem(curr_thd()); }).detach();
  });
}

// A transaction-owning test thread with this file's lock calls.
class Actor : public TxnActor {
 public:
  int glock(uint64_t id, LockT m, int t = -1) { return run([=] { return ::glock(id, m, t); }); }
  void gunlock(uint64_t id, LockT m = LOCK_X) {
    run([=] {
      ::gunlock(id, m);
      return 0;
    });
  }
  LockT held(uint64_t id) {
    return run([=] {
      LockOwner *o = trans_get_owner(id | GLOCK_BIT);
      return o ? o->mode : 0;
    });
  }
  // Waiting and reachable by abort_lock_waiter: the thread joins the queue
  // of waiters only after it queued on the item, and an abort before that
  // is refused as "not waiting".
  bool waiting() const {
    return __atomic_load_n(&thd_->wait_id, __ATOMIC_ACQUIRE) != 0 && thd_->lock_link.next &&
           __atomic_load_n(&thd_->wait_link.next, __ATOMIC_ACQUIRE) != nullptr;
  }
};

constexpr int ERR(int level, int number) { return -(level * 10000 + number); }

// The node-side masks of a global id (0 when the node has no item).
struct NodeView {
  bool exists;
  uint16_t own, req, revoke;
};
NodeView node_view(uint64_t id) {
  uint64_t g = id | GLOCK_BIT;
  uint32_t b = lock_bucket_of(g);
  pthread_mutex_lock(lock_part_mutex(lock_part_of_bucket(b)));
  LockItem *it = find_lock_item(b, g);
  NodeView v = it ? NodeView{true, it->node_own, it->node_req, it->wait_revoke} : NodeView{false, 0, 0, 0};
  pthread_mutex_unlock(lock_part_mutex(lock_part_of_bucket(b)));
  return v;
}

// The master's grant mask of node for id and its count of mode.
struct MasterView {
  bool exists;
  uint16_t mask;
  int count;
  int queued;
};
MasterView master_view(uint64_t id, uint16_t node, LockT mode) {
  pthread_mutex_lock(&glock_tab_spin);
  MasterView v{false, 0, 0, 0};
  if (GLockItem *it = find_glock_item(id | GLOCK_BIT)) {
    v.exists = true;
    v.count = it->mode_count[mode - 1];
    for (ThdLink *n = it->owners.next; n != &it->owners; n = n->next) {
      auto *o = reinterpret_cast<GLockOwnerRec *>(n);
      if (o->node == node) v.mask = o->mask;
    }
    for (ThdLink *n = it->waiters.next; n != &it->waiters; n = n->next) v.queued++;
  }
  pthread_mutex_unlock(&glock_tab_spin);
  return v;
}

uint16_t bit(LockT m) { return static_cast<uint16_t>(1u << m); }
uint16_t me() { return static_cast<uint16_t>(self_node_id()); }

// Sends a lock message as node src would (into this node's queue).
void post_from(uint16_t src, uint8_t type, uint64_t id, LockT mode, uint32_t len = 40) {
  MsgBuff *b = alloc_udp_lbuff(0);
  char *m = msg_of(b);
  msg_set_head(m, type, len);
  msg_put<uint64_t>(m, 24, id | GLOCK_BIT);
  msg_put<int32_t>(m, 32, mode);
  msg_put<uint16_t>(m, 6, src);
  deliver_glock_msg(b);
}

// Waits until the message thread has handled everything queued so far.
void drain_msgs() {
  Actor a;
  uint64_t probe = 0x7E00000000000000ull + static_cast<uint64_t>(std::rand() & 0xFFFF);
  // A request's grant passes through the message queue behind what is there.
  EXPECT_EQ(a.glock(probe, LOCK_X), LOCK_GRANTED_WAIT);
  a.free_all();
}

class GLockTest : public ::testing::Test {
 protected:
  void SetUp() override { glock_env(); }
  void TearDown() override {
    drain_msgs();
    for (int m = 0; m < 5; m++) EXPECT_EQ(lock_n(m + 1), 0) << "mode " << m + 1;
  }
};

// Two S holders on one node make one request to the master; S stays with
// the node after both release, so a third S needs no message.
TEST_F(GLockTest, SharedGrantsAreCachedByTheNode) {
  const uint64_t A = 0x2000000100000001ull;
  Actor t1, t2, t3;
  EXPECT_EQ(t1.glock(A, LOCK_S), LOCK_GRANTED_WAIT) << "the first S asks the master";
  EXPECT_EQ(t2.glock(A, LOCK_S), LOCK_GRANTED) << "the second is served from the node's grant";
  EXPECT_EQ(t1.held(A), LOCK_S);
  EXPECT_EQ(t1.glock(A, LOCK_IS), LOCK_COVERED);
  MasterView mv = master_view(A, me(), LOCK_S);
  EXPECT_EQ(mv.mask, bit(LOCK_S));
  EXPECT_EQ(mv.count, 1) << "one request counted once";
  t1.free_all();
  t2.free_all();
  NodeView nv = node_view(A);
  EXPECT_TRUE(nv.exists);
  EXPECT_EQ(nv.own, bit(LOCK_S));
  EXPECT_EQ(t3.glock(A, LOCK_S), LOCK_GRANTED);
  t3.free_all();
  // X goes back to the master at its release and the item with it.
  const uint64_t B = 0x2000000100000002ull;
  EXPECT_EQ(t1.glock(B, LOCK_X), LOCK_GRANTED_WAIT);
  EXPECT_EQ(master_view(B, me(), LOCK_X).mask, bit(LOCK_X));
  t1.gunlock(B);
  EXPECT_FALSE(node_view(B).exists);
  EXPECT_FALSE(master_view(B, me(), LOCK_X).exists);
}

TEST_F(GLockTest, TimeoutZeroWaitsTenMilliseconds) {
  const uint64_t A = 0x2000000100000011ull;
  Actor t1, t2;
  EXPECT_EQ(t1.glock(A, LOCK_X), LOCK_GRANTED_WAIT);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(t2.glock(A, LOCK_S, 0), LOCK_NOT_GRANTED);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(ms, 10);
  EXPECT_FALSE(t2.waiting());
  EXPECT_EQ(lock_wait_n.load(), 0);
  // A timed-out conversion loses its old hold and raises 33 at level 5.
  EXPECT_EQ(t2.glock(A, LOCK_IS, 0), LOCK_NOT_GRANTED);
  t1.free_all();
  EXPECT_EQ(t2.glock(A, LOCK_IS, 50), LOCK_GRANTED_WAIT);
  EXPECT_EQ(t1.glock(A, LOCK_X, 20), LOCK_NOT_GRANTED);
  EXPECT_EQ(t1.glock(A, LOCK_IS), LOCK_GRANTED) << "the node still holds IS";
  EXPECT_EQ(t2.glock(A, LOCK_X, 30), ERR(5, ERR_LOCK_TIMEOUT));
  EXPECT_EQ(t2.held(A), 0);
  t1.free_all();
  t2.free_all();
  EXPECT_EQ(master_view(A, me(), LOCK_X).queued, 0) << "the timed-out requests were cancelled";
}

// A conversion that must wait queues the merged mode: IX then S ends as SIX.
TEST_F(GLockTest, WaitingConversionEndsWithTheMergedMode) {
  const uint64_t A = 0x2000000100000021ull;
  Actor t1, t2;
  EXPECT_EQ(t1.glock(A, LOCK_IX), LOCK_GRANTED_WAIT);
  EXPECT_EQ(t2.glock(A, LOCK_IX), LOCK_GRANTED);
  auto f = t1.start([=] { return ::glock(A, LOCK_S, -1); });
  ASSERT_TRUE(eventually([&] { return t1.waiting(); }));
  EXPECT_EQ(f.wait_for(std::chrono::milliseconds(test_ms(50))), std::future_status::timeout);
  t2.free_all();
  EXPECT_EQ(f.get(), LOCK_CONVERTED_WAIT);
  EXPECT_EQ(t1.held(A), LOCK_SIX);
  NodeView nv = node_view(A);
  EXPECT_EQ(nv.own & bit(LOCK_SIX), bit(LOCK_SIX));
  EXPECT_EQ(nv.own & bit(LOCK_IX), 0) << "IX conflicted with SIX and went back";
  EXPECT_EQ(master_view(A, me(), LOCK_SIX).count, 1);
  EXPECT_EQ(master_view(A, me(), LOCK_IX).count, 0);
  t1.free_all();
  EXPECT_EQ(t2.glock(A, LOCK_IS), LOCK_GRANTED_WAIT);
  t2.free_all();
}

TEST_F(GLockTest, ReleaseWithoutHoldIsTracedAndChangesNothing) {
  const uint64_t A = 0x2000000100000031ull;
  Actor t1;
  t1.gunlock(A);
  t1.gunlock(A, LOCK_NONE);
  EXPECT_FALSE(node_view(A).exists);
  EXPECT_EQ(t1.glock(A, LOCK_NONE), LOCK_GRANTED);
  EXPECT_EQ(t1.glock(A, LOCK_S), LOCK_GRANTED_WAIT);
  t1.gunlock(A, LOCK_NONE);
  EXPECT_EQ(t1.held(A), LOCK_S);
  t1.free_all();
}

// Another node's X request makes the master revoke this node's cached S:
// returned at once when unused, after the last local user otherwise, and
// meanwhile new local S requests queue.
// ---- counted holds ----------------------------------------------------------------

int ref_of(uint64_t id) {
  LockOwner *o = trans_get_owner(id | GLOCK_BIT);
  return o ? o->ref : -1;
}
void begin_read_trans() {
  if (g_ctl_var.TRANS_ID < 1000) g_ctl_var.TRANS_ID = 1000;
  tx_model->begin_trans(true);
}

// Outside a transaction a count that reaches 0 releases the lock at once.
TEST_F(GLockTest, CountedHoldOutsideATransactionGoesAtZero) {
  const uint64_t A = 0x2000000300000001ull, Never = 0x2000000300000009ull;
  Actor t;
  EXPECT_EQ(t.run([=] {
    inc_lock_ref(A);
    return ref_of(A);
  }),
            0)
      << "taken in IX";
  EXPECT_EQ(t.held(A), LOCK_IX);
  EXPECT_EQ(t.run([=] {
    inc_lock_ref(A);
    inc_lock_ref(A);
    dec_lock_ref(A);
    return ref_of(A);
  }),
            1);
  EXPECT_EQ(t.run([=] {
    dec_lock_ref(A);
    dec_lock_ref(Never);
    return ref_of(A);
  }),
            -1)
      << "released when its count came to 0";
  EXPECT_EQ(t.run([=] {
    dec_lock_ref(A);
    return 0;
  }),
            0)
      << "a hold that is gone: nothing happens";
}

// In an active transaction a count at 0 keeps the hold to the end; the end
// keeps the holds still counted, in their order, and releases the rest.
TEST_F(GLockTest, TransactionEndKeepsCountedHolds) {
  const uint64_t A = 0x2000000300000002ull, B = 0x2000000300000003ull, C = 0x2000000300000004ull;
  const uint64_t L = 0x7000000300000005ull;
  Actor t;
  int r = t.run([=] {
    begin_read_trans();
    for (uint64_t id : {A, A, B, C, C}) inc_lock_ref(id);
    dec_lock_ref(B);
    lock(L, LOCK_X, 0);
    int held_b = ref_of(B);
    TransCtl *c = curr_thd()->curr_trans;
    tx_model->commit_trans(c);
    std::string order;
    for (ThdLink *n = c->lock_list.next; n != &c->lock_list; n = n->next) {
      uint64_t id = reinterpret_cast<LockOwner *>(reinterpret_cast<char *>(n) - offsetof(LockOwner, trans_link))
                        ->item->id;
      order += id == (A | GLOCK_BIT) ? 'A' : id == (C | GLOCK_BIT) ? 'C' : '?';
    }
    return held_b == 0 && order == "AC" && !trans_get_owner(L) ? 1 : 0;
  });
  EXPECT_EQ(r, 1) << "B held at count 0 until the end; A and C kept in order; L released";
  EXPECT_EQ(t.held(B), 0);
  EXPECT_EQ(t.held(A), LOCK_IX);
  EXPECT_EQ(t.run([=] {
    dec_lock_ref(A);
    dec_lock_ref(C);
    return ref_of(A) + ref_of(C);
  }),
            -2)
      << "the transaction has ended: released at 0";
}

TEST_F(GLockTest, RevocationReturnsCachedModes) {
  const uint64_t A = 0x2000000100000041ull;
  const uint16_t other = static_cast<uint16_t>(me() + 1);
  Actor t1, t2;
  EXPECT_EQ(t1.glock(A, LOCK_S), LOCK_GRANTED_WAIT);
  {
    // The other node's request, as the master sees it.
    pthread_mutex_lock(&glock_tab_spin);
    sys_glock_i(other, A | GLOCK_BIT, LOCK_X);
    pthread_mutex_unlock(&glock_tab_spin);
  }
  EXPECT_EQ(master_view(A, me(), LOCK_S).queued, 1);
  drain_msgs();
  EXPECT_EQ(node_view(A).revoke, bit(LOCK_X)) << "the revoke waits for the local S holder";
  auto f = t2.start([=] { return ::glock(A, LOCK_S, -1); });
  ASSERT_TRUE(eventually([&] { return t2.waiting(); }));
  // The last local user goes: S is returned and the master grants X to the
  // other node (its grant message is lost, as the node is not reachable).
  t1.free_all();
  ASSERT_TRUE(eventually([&] { return master_view(A, other, LOCK_X).mask == bit(LOCK_X); }));
  EXPECT_EQ(master_view(A, me(), LOCK_S).mask, 0);
  EXPECT_EQ(f.wait_for(std::chrono::milliseconds(test_ms(50))), std::future_status::timeout);
  pthread_mutex_lock(&glock_tab_spin);
  sys_gunlock_i(other, A | GLOCK_BIT, LOCK_X);
  pthread_mutex_unlock(&glock_tab_spin);
  EXPECT_EQ(f.get(), LOCK_GRANTED_WAIT);
  t2.free_all();
}

// A kill that comes after the request passed its entry check and before
// the thread joined the wait list (held here at the partition mutex, the
// stopper finding no waiter) is not lost: the wait ends on it at once and
// the request to the master is withdrawn.
TEST_F(GLockTest, AStopBeforeTheWaitEndsTheWait) {
  const uint64_t A = 0x2000000100000072ull;
  const uint16_t other = static_cast<uint16_t>(me() + 1);
  pthread_mutex_lock(&glock_tab_spin);
  sys_glock_i(other, A | GLOCK_BIT, LOCK_X);
  pthread_mutex_unlock(&glock_tab_spin);
  Actor t1;
  for (int timeout : {-1, 60000}) {
    SCOPED_TRACE(timeout);
    pthread_mutex_t *part = lock_part_mutex(lock_part_of_bucket(lock_bucket_of(A | GLOCK_BIT)));
    pthread_mutex_lock(part);
    auto f = t1.start([=] { return ::glock(A, LOCK_S, timeout); });
    std::this_thread::sleep_for(std::chrono::milliseconds(test_ms(50)));
    __atomic_store_n(&t1.thd()->abort_code, ABORT_BY_ADMIN, __ATOMIC_RELEASE);
    const bool found = abort_lock_waiter(t1.thd()->tid, ABORT_BY_ADMIN);
    pthread_mutex_unlock(part);
    EXPECT_FALSE(found) << "not yet on the wait list";
    if (f.wait_for(std::chrono::milliseconds(test_ms(5000))) != std::future_status::ready) {
      ADD_FAILURE() << "the stop was lost: the request waits";
      ASSERT_TRUE(eventually([&] { return t1.waiting(); }));
      abort_lock_waiter(t1.thd()->tid, ABORT_BY_ADMIN);
    }
    EXPECT_EQ(f.get(), ERR(4, ERR_ABORT));
    EXPECT_EQ(t1.held(A), 0);
    EXPECT_TRUE(eventually([&] { return master_view(A, me(), LOCK_S).queued == 0; }));
    EXPECT_EQ(lock_wait_n.load(), 0);
  }
  pthread_mutex_lock(&glock_tab_spin);
  sys_gunlock_i(other, A | GLOCK_BIT, LOCK_X);
  pthread_mutex_unlock(&glock_tab_spin);
  t1.free_all();
}

// A kill (code 101) ends a global lock wait with error 1 at level 4 and
// withdraws the waiter's open request from the master.
TEST_F(GLockTest, AbortedWaiterCancelsItsRequest) {
  const uint64_t A = 0x2000000100000071ull;
  const uint16_t other = static_cast<uint16_t>(me() + 1);
  pthread_mutex_lock(&glock_tab_spin);
  sys_glock_i(other, A | GLOCK_BIT, LOCK_X);
  pthread_mutex_unlock(&glock_tab_spin);
  Actor t1;
  auto f = t1.start([=] { return ::glock(A, LOCK_S, -1); });
  ASSERT_TRUE(eventually([&] { return t1.waiting(); }));
  EXPECT_EQ(node_view(A).req, bit(LOCK_S));
  EXPECT_EQ(master_view(A, me(), LOCK_S).queued, 1);
  const int64_t dead_before = dead_lock_n.load();
  EXPECT_TRUE(abort_lock_waiter(t1.thd()->tid, ABORT_BY_ADMIN));
  EXPECT_EQ(f.get(), ERR(4, ERR_ABORT));
  EXPECT_EQ(dead_lock_n.load(), dead_before + 1);
  EXPECT_FALSE(abort_lock_waiter(t1.thd()->tid, ABORT_BY_ADMIN)) << "no longer waiting";
  EXPECT_EQ(master_view(A, me(), LOCK_S).queued, 0);
  EXPECT_FALSE(node_view(A).exists);
  EXPECT_EQ(lock_wait_n.load(), 0);
  pthread_mutex_lock(&glock_tab_spin);
  sys_gunlock_i(other, A | GLOCK_BIT, LOCK_X);
  pthread_mutex_unlock(&glock_tab_spin);
  EXPECT_FALSE(master_view(A, me(), LOCK_S).exists);
  EXPECT_EQ(t1.glock(A, LOCK_S), LOCK_GRANTED_WAIT);
  t1.free_all();
}

// The master: a repeated request is granted again without being counted, a
// queued request is not queued twice, and a cancelled front request lets
// the next one go.
TEST_F(GLockTest, MasterCountsEachNodeOnce) {
  const uint64_t A = 0x2000000100000051ull | GLOCK_BIT;
  const uint16_t n2 = static_cast<uint16_t>(me() + 1), n3 = static_cast<uint16_t>(me() + 2);
  auto call = [](auto fn) {
    pthread_mutex_lock(&glock_tab_spin);
    fn();
    pthread_mutex_unlock(&glock_tab_spin);
  };
  call([&] { sys_glock_i(n2, A, LOCK_S); });
  call([&] { sys_glock_i(n2, A, LOCK_S); });
  EXPECT_EQ(master_view(A, n2, LOCK_S).count, 1);
  call([&] { sys_glock_i(n3, A, LOCK_X); });
  call([&] { sys_glock_i(n3, A, LOCK_X); });
  EXPECT_EQ(master_view(A, n2, LOCK_S).queued, 1);
  call([&] { sys_glock_i(n2, A, LOCK_IS); });
  EXPECT_EQ(master_view(A, n2, LOCK_S).queued, 2) << "IS queues behind the X request";
  call([&] { sys_cancel_glock_i(n3, A, LOCK_X); });
  EXPECT_EQ(master_view(A, n2, LOCK_S).queued, 0);
  EXPECT_EQ(master_view(A, n2, LOCK_S).mask, bit(LOCK_S) | bit(LOCK_IS));
  call([&] { sys_gunlock_i(n2, A, LOCK_S); });
  call([&] { sys_gunlock_i(n2, A, LOCK_S); });
  call([&] { sys_gunlock_i(n2, A, LOCK_IS); });
  EXPECT_FALSE(master_view(A, n2, LOCK_S).exists);
}

// Lock messages are acted on only from nodes of the cluster set-up.
TEST_F(GLockTest, MessagesFromUnknownNodesAreDropped) {
  const uint64_t A = 0x2000000100000061ull;
  post_from(static_cast<uint16_t>(me() + 7), GMSG_REQ, A, LOCK_S);
  post_from(static_cast<uint16_t>(me() + 7), GMSG_GRANT, A, LOCK_X);
  post_from(me(), GMSG_REQ, A, 9);
  post_from(me(), GMSG_REQ, A, LOCK_S, 30);
  // A grant copy (33) is taken only from the other master while it joins.
  MsgBuff *b = alloc_udp_lbuff(0);
  char *m = msg_of(b);
  msg_set_head(m, GMSG_OWN_GLOCK, 48);
  msg_put<uint16_t>(m, 6, me());
  msg_put<uint16_t>(m, 24, me());
  msg_put<uint64_t>(m, 32, A | GLOCK_BIT);
  msg_put<int32_t>(m, 40, LOCK_X);
  deliver_glock_msg(b);
  drain_msgs();
  EXPECT_FALSE(master_view(A, me(), LOCK_S).exists);
  EXPECT_FALSE(node_view(A).exists);
  // From this node the same request is served (and the grant returned, as
  // the node has no item for it). The grant is queued behind the first
  // probe and the return behind the grant: only a second probe is handled
  // after the master took the hold back.
  post_from(me(), GMSG_REQ, A, LOCK_S);
  drain_msgs();
  drain_msgs();
  EXPECT_FALSE(master_view(A, me(), LOCK_S).exists);
}

// ---- the deadlock checker's graph --------------------------------------------------

void wait_res(uint16_t node, int32_t tid, uint16_t res_node, uint64_t id) {
  char m[40] = {};
  msg_put<uint16_t>(m, 24, node);
  msg_put<uint16_t>(m, 26, res_node);
  msg_put<int32_t>(m, 28, tid);
  msg_put<uint64_t>(m, 32, id);
  on_msg_wait_res(m);
}
void own_res(uint16_t node, int32_t tid, uint16_t res_node, std::vector<uint64_t> ids) {
  std::vector<char> m(44 + ids.size() * 8);
  msg_put<uint32_t>(m.data(), 16, static_cast<uint32_t>(m.size()));
  msg_put<uint16_t>(m.data(), 24, node);
  msg_put<int32_t>(m.data(), 28, tid);
  msg_put<int32_t>(m.data(), 32, res_node);
  msg_put<int32_t>(m.data(), 40, static_cast<int32_t>(ids.size()));
  for (size_t i = 0; i < ids.size(); i++) msg_put<uint64_t>(m.data(), 44 + i * 8, ids[i]);
  on_msg_own_res(m.data());
}
void cancel_all(uint16_t node, std::initializer_list<int32_t> tids) {
  for (int32_t t : tids) {
    char m[28] = {};
    msg_put<uint16_t>(m, 6, node);
    msg_put<int32_t>(m, 24, t);
    on_msg_cancel_gdl(m);
  }
}

class GdlGraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    glock_env();
    stop_dlchk_thd();  // the graph changes only through the test here
    base_ = gdl_waiter_num();
  }
  void TearDown() override { EXPECT_EQ(gdl_waiter_num(), base_); }
  int base_ = 0;
};

// Fake thread ids far from real ones, so a victim message ends no real wait.
constexpr int32_t T1 = 900000001, T2 = 900000002, T3 = 900000003;
constexpr uint64_t L1 = 0x7000000000000001ull, L2 = 0x7000000000000002ull, G1 = 0xC000000100000001ull | GLOCK_BIT;

TEST_F(GdlGraphTest, VictimsAreChosenOnlyOnCycles) {
  struct Case {
    const char *name;
    std::function<void()> build;
    int victims;
  };
  const uint16_t n1 = me(), n2 = static_cast<uint16_t>(me() + 1);
  std::vector<Case> cases = {
      {"two-thread cycle",
       [&] {
         own_res(n1, T1, n1, {L1});
         own_res(n1, T2, n1, {L2});
         wait_res(n1, T1, n1, L2);
         wait_res(n1, T2, n1, L1);
       },
       1},
      {"wait on a lock nobody reported owns",
       [&] {
         own_res(n1, T1, n1, {L1});
         wait_res(n1, T1, n1, L2);
         wait_res(n1, T2, n1, L1);
       },
       0},
      {"own record owns the awaited lock",
       [&] {
         own_res(n1, T1, n2, {L1});
         wait_res(n1, T1, n2, L1);
       },
       1},
      {"a chain into a cycle: one victim",
       [&] {
         own_res(n1, T1, n1, {L1});
         own_res(n1, T2, n1, {L2});
         wait_res(n1, T1, n1, L2);
         wait_res(n1, T2, n1, L1);
         wait_res(n1, T3, n1, L1);
       },
       1},
      {"a cluster-wide id is one resource on all nodes",
       [&] {
         own_res(n1, T1, n2, {G1});
         own_res(n1, T2, n1, {L2});
         wait_res(n1, T1, n1, L2);
         wait_res(n1, T2, n1, G1);
       },
       1},
      {"a local id is a different resource on each node",
       [&] {
         own_res(n1, T1, n2, {L1});
         own_res(n1, T2, n1, {L2});
         wait_res(n1, T1, n1, L2);
         wait_res(n1, T2, n1, L1);
       },
       0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    c.build();
    EXPECT_EQ(gdl_check_at(static_cast<int64_t>(time(nullptr))), 0) << "no victim from a report of this second";
    EXPECT_EQ(gdl_check_at(static_cast<int64_t>(time(nullptr)) + 2), c.victims);
    EXPECT_EQ(gdl_check_at(static_cast<int64_t>(time(nullptr)) + 2), 0) << "the cycle is gone with its victim";
    cancel_all(n1, {T1, T2, T3});
  }
}

// The oldest wait report on the cycle is the victim.
TEST_F(GdlGraphTest, TheOldestReportIsTheVictim) {
  const uint16_t n1 = me();
  own_res(n1, T1, n1, {L1});
  own_res(n1, T2, n1, {L2});
  wait_res(n1, T2, n1, L1);
  int64_t t2_time = static_cast<int64_t>(time(nullptr));
  while (static_cast<int64_t>(time(nullptr)) == t2_time) usleep(20000);
  wait_res(n1, T1, n1, L2);
  int before = gdl_waiter_num();
  EXPECT_EQ(gdl_check_at(t2_time + 1), 1) << "only T2's report is older than that second";
  EXPECT_EQ(gdl_waiter_num(), before - 1);
  cancel_all(n1, {T1, T2});  // T2 as its node would once its wait ended
  EXPECT_EQ(gdl_waiter_num(), base_);
}

// Reports of a wait sent before its node ended it as victim (in flight at
// the choice, or repeated while the victim message was still queued) do not
// make it a victim again; the wait's end (its cancel), a report of another
// wait of the thread, or the age of the choice lets the thread count again.
TEST_F(GdlGraphTest, AChosenWaitIsChosenOnce) {
  const uint16_t n1 = me();
  const int64_t now = static_cast<int64_t>(time(nullptr));
  const int64_t keep = dlock_check_delay / 100;  // seconds a choice is remembered
  auto cycle = [&] {
    own_res(n1, T1, n1, {L1});
    own_res(n1, T2, n1, {L2});
    wait_res(n1, T1, n1, L2);
    wait_res(n1, T2, n1, L1);
  };
  cycle();
  ASSERT_EQ(gdl_check_at(now + 2), 1);
  cycle();  // the reports of both waits again, the victim's among them
  EXPECT_EQ(gdl_check_at(now + 2), 0) << "the chosen wait came back with its late reports";
  EXPECT_EQ(gdl_check_at(now + 3), 0);
  // Both waits end; the same threads deadlock again on the same locks.
  cancel_all(n1, {T1, T2});
  cycle();
  EXPECT_EQ(gdl_check_at(now + 2), 1) << "a new deadlock of the same threads";
  cancel_all(n1, {T1, T2});

  // A thread that waits on a lock it owns is its own cycle and the victim.
  own_res(n1, T3, n1, {L1});
  wait_res(n1, T3, n1, L1);
  ASSERT_EQ(gdl_check_at(now + 2), 1);
  own_res(n1, T3, n1, {L1});
  wait_res(n1, T3, n1, L1);
  EXPECT_EQ(gdl_check_at(now + 2), 0);
  // Its cancel was lost: the next wait's report counts, its ownerships from
  // the following repeat on.
  own_res(n1, T3, n1, {L2});
  wait_res(n1, T3, n1, L2);
  EXPECT_EQ(gdl_check_at(now + 2), 0) << "ownerships sent before the new wait's report";
  own_res(n1, T3, n1, {L2});
  EXPECT_EQ(gdl_check_at(now + 2), 1) << "a report of another wait of the chosen thread";
  const int64_t late = static_cast<int64_t>(time(nullptr)) + keep + 1;  // the choice is forgotten
  // Its victim message was lost: the repeats count again once the choice is
  // older than twice the repeat period.
  own_res(n1, T3, n1, {L2});
  wait_res(n1, T3, n1, L2);
  EXPECT_EQ(gdl_check_at(now + keep), 0);
  EXPECT_EQ(gdl_check_at(late), 0) << "nothing reported since the choice was forgotten";
  own_res(n1, T3, n1, {L2});
  wait_res(n1, T3, n1, L2);
  EXPECT_EQ(gdl_check_at(late), 1) << "a repeat after the choice was forgotten";
  cancel_all(n1, {T3});
}

// A report of many ids spans chained buffers and reaches the master whole.
TEST_F(GdlGraphTest, LongOwnershipReportsAreMerged) {
  const uint16_t n1 = me();
  std::vector<uint64_t> ids;
  for (uint64_t i = 0; i < 1500; i++) ids.push_back(0x7100000000000000ull + i);
  report_own_resrc(n1, T1, n1, ids.data(), static_cast<int>(ids.size()));
  report_wait_resrc(n1, T2, n1, ids.back());
  own_res(n1, T2, n1, {L1});
  wait_res(n1, T1, n1, L1);
  // The check finds the cycle once the reports have been handled.
  EXPECT_TRUE(eventually([&] { return gdl_check_at(static_cast<int64_t>(time(nullptr)) + 2) == 1; }))
      << "T2 waits on the last id of T1's report";
  cancel_all(n1, {T1, T2});
}

// ---- whole deadlocks ------------------------------------------------------------------

class DeadlockTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    glock_env();
    std::thread([] { dead_lock_check_daem(curr_thd()); }).detach();
    ASSERT_NO_FATAL_FAILURE(wd_.enter("zp_gdl"));
    init_err_mgr();
  }
  void TearDown() override {
    stop_dlchk_thd();
    close_err_mgr();
    wd_.leave();
    for (int m = 0; m < 5; m++) EXPECT_EQ(lock_n(m + 1), 0) << "mode " << m + 1;
  }
  ScopedWorkDir wd_;
};

size_t count_of(const std::string &s, const std::string &what) {
  size_t n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) n++;
  return n;
}

// T1 and T2 hold one lock each and wait for the other's, through glock or
// through wait_unlock on the other's transaction lock id. With a check delay
// of one second exactly one of them ends with error 32 at level 5 within six
// seconds; once its transaction ends the other goes on. EVENT.LOG then holds
// one more "gdl_jury" line, naming the victim.
void deadlock_once(Actor &t1, Actor &t2, bool global) {
  const uint64_t A = global ? 0xC000000200000001ull : trans_lock_id(0x123401);
  const uint64_t B = global ? 0xC000000200000002ull : trans_lock_id(0x123402);
  const size_t juries = count_of(read_whole_file("ZPLOG/EVENT.LOG"), "gdl_jury");
  if (global) {
    EXPECT_EQ(t1.glock(A, LOCK_X), LOCK_GRANTED_WAIT);
    EXPECT_EQ(t2.glock(B, LOCK_X), LOCK_GRANTED_WAIT);
  } else {
    EXPECT_EQ(t1.run([=] { return ::lock(A, LOCK_X, -1); }), LOCK_GRANTED);
    EXPECT_EQ(t2.run([=] { return ::lock(B, LOCK_X, -1); }), LOCK_GRANTED);
  }
  auto wait_for = [global](uint64_t id) {
    return global ? ::glock(id, LOCK_X, -1) : ::wait_unlock(id, -1);
  };
  auto t0 = std::chrono::steady_clock::now();
  auto f1 = t1.start([=] { return wait_for(B); });
  auto f2 = t2.start([=] { return wait_for(A); });
  const int64_t dead_before = dead_lock_n.load();

  auto deadline = t0 + std::chrono::milliseconds(test_ms(6000));
  std::future<int> *victim = nullptr, *other = nullptr;
  Actor *victim_actor = nullptr;
  while (!victim && std::chrono::steady_clock::now() < deadline) {
    if (f1.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready) {
      victim = &f1, other = &f2, victim_actor = &t1;
    } else if (f2.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready) {
      victim = &f2, other = &f1, victim_actor = &t2;
    }
  }
  ASSERT_NE(victim, nullptr) << "no victim within six seconds";
  EXPECT_EQ(victim->get(), ERR(5, ERR_DEADLOCK));
  EXPECT_EQ(dead_lock_n.load(), dead_before + 1);
  EXPECT_EQ(other->wait_for(std::chrono::milliseconds(test_ms(1500))), std::future_status::timeout)
      << "the other keeps waiting while the victim's transaction holds its lock";
  victim_actor->free_all();
  EXPECT_EQ(other->get(), global ? LOCK_GRANTED_WAIT : -1);
  int victim_tid = victim_actor->thd()->tid;
  t1.free_all();
  t2.free_all();

  ASSERT_TRUE(eventually([&] { return count_of(read_whole_file("ZPLOG/EVENT.LOG"), "gdl_jury") > juries; }));
  std::string log = read_whole_file("ZPLOG/EVENT.LOG");
  std::string jury = "gdl_jury: node_id=1,thd_id=" + std::to_string(victim_tid) + ",";
  EXPECT_EQ(count_of(log, "gdl_jury"), juries + 1) << "exactly one victim\n" << log;
  EXPECT_EQ(log.compare(log.rfind("gdl_jury"), jury.size(), jury), 0) << log;
}

TEST_P(DeadlockTest, OneOfTwoWaitersIsChosen) {
  Actor t1, t2;
  deadlock_once(t1, t2, GetParam());
}

// Once a deadlock is resolved, a new one of the same threads on the same
// locks is found and yields its own victim.
TEST_P(DeadlockTest, TheSameThreadsDeadlockAgain) {
  Actor t1, t2;
  ASSERT_NO_FATAL_FAILURE(deadlock_once(t1, t2, GetParam()));
  deadlock_once(t1, t2, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Waits, DeadlockTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "GLock" : "WaitUnlock"; });

}  // namespace glock_test
