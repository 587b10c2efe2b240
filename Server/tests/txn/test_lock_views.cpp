// The lock system views over real lock tables: the counts and mask texts of
// SYS_LOCKS, the holds of SYS_LOWNERS, the queue of SYS_LWAITERS, and the
// lock master's items, node grants and queued node requests.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frame/guard.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/thd.h"
#include "storage/srow.h"
#include "txn/glock.h"
#include "txn/glock_msg_iface.h"
#include "txn/lock.h"
#include "txn/lock_views.h"
#include "txn/transctl.h"
#include "txn_actor.h"
#include "zp_test_util.h"

namespace lock_views_test {

void lock_views_env() {
  static std::once_flag once;
  std::call_once(once, [] {
    init_mem_mgr();
    if (!lock_table) {
      init_spins();
      init_lock_mgr(8192);
    }
    if (!glock_table) init_glock_mgr(8192);
  });
}

// One view row: its cells by column, as raw bytes ("NULL" for NULL).
using Row = std::vector<std::string>;

int32_t i4(const std::string &s) {
  int32_t x = 0;
  std::memcpy(&x, s.data(), 4);
  return x;
}
int64_t i8(const std::string &s) {
  int64_t x = 0;
  std::memcpy(&x, s.data(), 8);
  return x;
}

// The rows of a maker whose LOCK_TYPE and LOCK_ID make up id.
std::vector<Row> rows_of(void (*maker)(MemCtx *, XVector<SRow *> &), int ncols, uint64_t id) {
  BinMem *m = create_bin_mem(&g_mem.head, 8192, false, 103);
  XVector<SRow *> rows;
  {
    CurrMemScope in(&m->head);
    maker(&m->head, rows);
  }
  std::vector<Row> out;
  for (int r = 0; r < rows.count; r++) {
    Row row;
    for (int i = 0; i < ncols; i++) {
      int len = 0;
      const char *p = srow_col(rows[r], i, &len);
      row.push_back(srow_is_null(rows[r], i) ? std::string("NULL") : std::string(p, static_cast<size_t>(len)));
    }
    const uint64_t got = static_cast<uint64_t>(i4(row[1])) << 60 | static_cast<uint64_t>(i8(row[2]));
    if (got == id) out.push_back(row);
  }
  destroy_mem_ctx(&m->head);
  return out;
}

class Actor : public TxnActor {
 public:
  // Gives the actor's block a transaction id and a session id to show.
  void name(uint64_t tid, int32_t sid) {
    run([=] {
      curr_thd()->curr_trans->trans_id = tid;
      curr_thd()->curr_trans->session_id = sid;
      return 0;
    });
  }
  int lock(uint64_t id, LockT m, int t = 0) { return run([=] { return ::lock(id, m, t); }); }
  void release() {
    run([] {
      free_trans_locks(curr_thd()->curr_trans);
      curr_thd()->curr_trans->trans_id = 0;
      curr_thd()->curr_trans->session_id = 0;
      return 0;
    });
  }
  bool queued() const {
    return __atomic_load_n(&thd_->wait_id, __ATOMIC_ACQUIRE) != 0 && thd_->lock_link.next != nullptr;
  }
};

class LockViews : public ::testing::Test {
 protected:
  void SetUp() override { lock_views_env(); }
};

TEST(LockViewTexts, MasksAndCounts) {
  struct Case {
    uint16_t mask;
    const char *text;
  } cases[] = {{0, ""},
               {1u << LOCK_S | 1u << LOCK_IX, "S,IX"},
               {1u << LOCK_SIX | 1u << LOCK_X, "X,SIX"},
               {0x3E, "S,X,IS,IX,SIX"},
               {1u << LOCK_IS, "IS"}};
  for (const Case &c : cases) {
    char out[32];
    lock_mask_text(c.mask, out);
    EXPECT_STREQ(out, c.text) << c.mask;
  }
  const int16_t counts[5] = {2, 0, 13, 1, -1};
  char out[96];
  lock_counts_text(counts, out);
  EXPECT_STREQ(out, "[S]2,[X]0,[IS]13,[IX]1,[SIX]-1");
}

// Two S holders: REF counts them, the three masks are '' (not NULL), one
// owner row each with its transaction, mode and session; the id splits into
// its top four bits and the rest.
TEST_F(LockViews, SharedHoldersAndTheirOwners) {
  const uint64_t id = 0x8000000000ABCDEFull;
  Actor a, b;
  a.name(7001, 41);
  b.name(7002, 42);
  ASSERT_EQ(a.lock(id, LOCK_S), LOCK_GRANTED);
  ASSERT_EQ(b.lock(id, LOCK_S), LOCK_GRANTED);
  std::vector<Row> locks = rows_of(sys_locks_rows_maker, 7, id);
  ASSERT_EQ(locks.size(), 1u);
  EXPECT_EQ(i4(locks[0][0]), my_node_id);
  EXPECT_EQ(i4(locks[0][1]), 8);
  EXPECT_EQ(i8(locks[0][2]), 0xABCDEF);
  EXPECT_EQ(locks[0][3], "[S]2,[X]0,[IS]0,[IX]0,[SIX]0");
  for (int i = 4; i < 7; i++) EXPECT_EQ(locks[0][i], "") << "mask column " << i;

  std::map<int64_t, Row> owners;
  for (const Row &r : rows_of(sys_lowners_rows_maker, 6, id)) owners[i8(r[3])] = r;
  ASSERT_EQ(owners.size(), 2u);
  EXPECT_EQ(owners[7001][4], "S");
  EXPECT_EQ(i4(owners[7001][5]), 41);
  EXPECT_EQ(i4(owners[7002][5]), 42);
  a.release();
  b.release();
  EXPECT_TRUE(rows_of(sys_locks_rows_maker, 7, id).empty()) << "released: no row left";
}

// A cluster-wide id keeps bit 59 in LOCK_ID; the node's cached and asked
// modes show as masks.
TEST_F(LockViews, NodeMasksOfAClusterWideItem) {
  const uint64_t id = 0x2000000000000777ull | GLOCK_BIT;
  Actor a;
  ASSERT_EQ(a.lock(id, LOCK_IS), LOCK_GRANTED);
  const uint32_t b = lock_bucket_of(id);
  auto set_masks = [&](uint16_t own, uint16_t req) {
    MutexGuard g(lock_part_mutex(lock_part_of_bucket(b)));
    LockItem *it = find_lock_item(b, id);
    ASSERT_NE(it, nullptr);
    it->node_own = own;
    it->node_req = req;
  };
  set_masks(1u << LOCK_S, 1u << LOCK_X);
  std::vector<Row> locks = rows_of(sys_locks_rows_maker, 7, id);
  set_masks(0, 0);
  ASSERT_EQ(locks.size(), 1u);
  EXPECT_EQ(i4(locks[0][1]), 2);
  EXPECT_EQ(static_cast<uint64_t>(i8(locks[0][2])), 0x0800000000000777ull);
  EXPECT_EQ(locks[0][3], "[S]0,[X]0,[IS]1,[IX]0,[SIX]0");
  EXPECT_EQ(locks[0][4], "S");
  EXPECT_EQ(locks[0][5], "X");
  EXPECT_EQ(locks[0][6], "");
  a.release();
}

// Queued threads: a request in S shows S with its transaction and thread;
// a thread in wait_unlock shows X.
TEST_F(LockViews, WaitersShowTheirRequestedMode) {
  const uint64_t id = 0x3000000000001234ull, id2 = 0x3000000000005678ull;
  Actor holder, reader, drainer;
  holder.name(8001, 1);
  reader.name(8002, 2);
  drainer.name(8003, 3);
  ASSERT_EQ(holder.lock(id, LOCK_X), LOCK_GRANTED);
  ASSERT_EQ(holder.lock(id2, LOCK_IS), LOCK_GRANTED);
  auto f1 = reader.start([=] { return ::lock(id, LOCK_S, -1); });
  auto f2 = drainer.start([=] { return ::wait_unlock(id2, -1); });
  ASSERT_TRUE(eventually([&] { return reader.queued() && drainer.queued(); }));
  std::vector<Row> w1 = rows_of(sys_lwaiters_rows_maker, 6, id);
  std::vector<Row> w2 = rows_of(sys_lwaiters_rows_maker, 6, id2);
  holder.release();
  EXPECT_EQ(f1.get(), LOCK_GRANTED_WAIT);
  EXPECT_EQ(f2.get(), -1) << "woken when the hold went";
  ASSERT_EQ(w1.size(), 1u);
  EXPECT_EQ(i8(w1[0][3]), 8002);
  EXPECT_EQ(i4(w1[0][4]), reader.thd()->tid);
  EXPECT_EQ(w1[0][5], "S");
  ASSERT_EQ(w2.size(), 1u);
  EXPECT_EQ(i8(w2[0][3]), 8003);
  EXPECT_EQ(w2[0][5], "X");
  reader.release();
  drainer.release();
  EXPECT_TRUE(rows_of(sys_lwaiters_rows_maker, 6, id).empty());
}

// The master's table: node n2 granted IX, then IS (shown in mode order),
// node n3's X queued.
TEST_F(LockViews, MasterGrantsAndQueuedRequests) {
  const uint64_t id = 0x2000000100000091ull | GLOCK_BIT;
  const uint16_t n2 = static_cast<uint16_t>(self_node_id() + 1), n3 = static_cast<uint16_t>(self_node_id() + 2);
  auto master = [](auto fn) {
    MutexGuard g(&glock_tab_spin);
    fn();
  };
  master([&] { sys_glock_i(n2, id, LOCK_IX); });
  master([&] { sys_glock_i(n2, id, LOCK_IS); });
  master([&] { sys_glock_i(n3, id, LOCK_X); });
  std::vector<Row> items = rows_of(sys_glocks_rows_maker, 4, id);
  std::vector<Row> owners = rows_of(sys_gowners_rows_maker, 5, id);
  std::vector<Row> waiters = rows_of(sys_gwaiters_rows_maker, 5, id);
  master([&] { sys_cancel_glock_i(n3, id, LOCK_X); });
  master([&] { sys_gunlock_i(n2, id, LOCK_IS); });
  master([&] { sys_gunlock_i(n2, id, LOCK_IX); });
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0][3], "[S]0,[X]0,[IS]1,[IX]1,[SIX]0");
  ASSERT_EQ(owners.size(), 1u);
  EXPECT_EQ(i4(owners[0][3]), n2);
  EXPECT_EQ(owners[0][4], "IS,IX");
  ASSERT_EQ(waiters.size(), 1u);
  EXPECT_EQ(i4(waiters[0][3]), n3);
  EXPECT_EQ(waiters[0][4], "X");
  EXPECT_TRUE(rows_of(sys_glocks_rows_maker, 4, id).empty()) << "an empty master table gives no rows";
}

}  // namespace lock_views_test
