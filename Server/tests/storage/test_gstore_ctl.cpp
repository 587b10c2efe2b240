// Gstore control blocks: the format of a new group, slot placement, loading
// (bytes 48-59 zeroed), freeing chains onto the free list, growth by a batch
// and the replay of gstore redo; a control block torn by a kill, and the
// checkpoint's wait for a write-through in flight.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "storage/blkchk.h"
#include "storage/gstore_ctl.h"
#include "storage/rbc_iface.h"
#include "test_tablespace_fixture.h"

namespace gstore_ctl_test {

class GStoreCtlTest : public SpaceEnv {
 protected:
  void SetUp() override {
    SpaceEnv::SetUp();
    if (HasFatalFailure()) return;
    TFile gsys{"/CATA/GSYS1.SYS", -1, 8 * kMiB, kMiB};
    set_space_id_gen(1);
    create_tablespace("GSYS1", &gsys, 1, SPACE_GSYS);
    gstore_cache_reset();
    init_gstore_mgr();
  }
  void TearDown() override {
    gstore_cache_reset();
    SpaceEnv::TearDown();
  }
  // Record of index k as the control block holds it now.
  static GStore slot(uint32_t k) {
    auto b = blk(1, static_cast<int>(k / 113));
    GStore r;
    std::memcpy(&r, b.data() + 12 + 72 * (k % 113), 72);
    return r;
  }
  static uint32_t u32(const std::vector<char> &b, size_t off) {
    uint32_t v;
    std::memcpy(&v, b.data() + off, 4);
    return v;
  }
  static GStore in_use(uint32_t n, uint32_t next, uint64_t lsn) {
    GStore r{};
    r.gsto_no = n;
    r.head_tail_no = n;
    r.next_no = next;
    r.obj_key = 42;
    r.set_store_num(1);
    r.set_store_sta(0, GSTO_STA_MAJOR);
    r.node_id[0] = 1;
    r.store_no[0] = 7;
    r.lsn = lsn;
    return r;
  }
};

TEST_F(GStoreCtlTest, NewGroupFormat) {
  EXPECT_EQ(gsto_recs_per_blk(), 113);
  sys_init_gstores();
  auto b0 = blk(1, 0);
  EXPECT_EQ(u32(b0, 12), 1u);   // gsto_no 1
  EXPECT_EQ(u32(b0, 16), 0u);   // head_tail_no
  EXPECT_EQ(u32(b0, 20), 201u); // next_no: first free number
  uint64_t lsn;
  std::memcpy(&lsn, b0.data() + 12 + 64, 8);
  EXPECT_EQ(lsn, 0u);
  EXPECT_EQ(slot(113).gsto_no, 114u);  // index 113: block 1, slot 0
  EXPECT_EQ(slot(150).next_no, 0u);    // fixed numbers are not linked
  EXPECT_EQ(slot(200).next_no, 202u);  // gstore 201 links to 202
  GStore last = slot(65535);
  EXPECT_EQ(last.gsto_no, 65536u);
  EXPECT_EQ(last.next_no, 0u);
  EXPECT_EQ(last.rec_crc, gstore_crc(last));
  EXPECT_EQ(slot(0).rec_crc, 0);       // record 1 carries no CRC
  GStore c;
  ASSERT_NE(cache_get_gstore(201u), nullptr);
  EXPECT_FALSE(cache_get_gstore(201, c));  // free
  EXPECT_EQ(cache_get_gstore(1u)->next_no, 201u);
}

TEST_F(GStoreCtlTest, LoadTakesFormattedSlotsAndZeroesRunTimeBytes) {
  sys_init_gstores();
  GStore r = in_use(205, 0, 3);
  r.dup_mask = 0xFF;
  r.dup_sto_no = 99;
  sys_save_gstore(r, false);
  EXPECT_EQ(slot(204).dup_mask, 0xFFu);  // written whole
  gstore_cache_reset();
  init_gstore_mgr();
  sys_load_all_gstores();
  GStore c;
  ASSERT_TRUE(cache_get_gstore(205, c));
  EXPECT_EQ(c.dup_mask, 0u);
  EXPECT_EQ(c.dup_sto_no, 0u);
  EXPECT_EQ(c.lsn, 3u);
  EXPECT_EQ(c.obj_key, 42u);
  EXPECT_EQ(cache_get_gstore(1u)->next_no, 201u);
  EXPECT_EQ(cache_get_gstore(65536u)->gsto_no, 65536u);
  // Zero slots after the batch are skipped: no second batch appears.
  EXPECT_EQ(gstore_tabs[0]->batch_num.load(), 1);
}

TEST_F(GStoreCtlTest, FreedChainGoesToTheFrontOfTheFreeList) {
  sys_init_gstores();
  // Take 201-203 off the free list as a chain.
  GStore head = *cache_get_gstore(1u);
  head.next_no = 204;
  head.lsn = 1;
  sys_save_gstore(head, false);
  GStore a = in_use(201, 202, 1), m = in_use(202, 203, 1), t = in_use(203, 0, 1);
  for (GStore *r : {&a, &m, &t}) sys_save_gstore(*r, false);
  uint64_t before = xlog_put_pos;
  release_gstore_ctls(201);
  uint64_t per = xlog_put_pos - before;
  EXPECT_EQ(per % 3, 0u);  // three records of one size (type 10)
  GStore h = *cache_get_gstore(1u);
  EXPECT_EQ(h.next_no, 203u);
  EXPECT_EQ(h.lsn, 4u);
  GStore c;
  EXPECT_FALSE(cache_get_gstore(203, c));
  EXPECT_EQ(cache_get_gstore(203u)->next_no, 202u);
  EXPECT_EQ(cache_get_gstore(202u)->next_no, 201u);
  EXPECT_EQ(cache_get_gstore(201u)->next_no, 204u);
  EXPECT_EQ(cache_get_gstore(201u)->lsn, 2u);
  EXPECT_EQ(slot(0).next_no, 203u);
  EXPECT_EQ(slot(200).next_no, 204u);
  EXPECT_EQ(slot(200).store_num(), 0);
}

TEST_F(GStoreCtlTest, GrowthAddsALinkedBatch) {
  sys_init_gstores();
  int32_t chunks = get_space(1)->chunk_num;
  uint32_t first = append_gstore_ctls(1);
  EXPECT_EQ(first, 65537u);
  EXPECT_GT(get_space(1)->chunk_num, chunks);
  EXPECT_EQ(gstore_tabs[0]->batch_num.load(), 2);
  EXPECT_EQ(cache_get_gstore(1u)->next_no, 65537u);
  EXPECT_EQ(cache_get_gstore(65537u)->next_no, 65538u);
  EXPECT_EQ(cache_get_gstore(65537u)->lsn, 1u);
  EXPECT_EQ(cache_get_gstore(131072u)->next_no, 0u);
  EXPECT_EQ(slot(65536).gsto_no, 65537u);
  EXPECT_EQ(slot(131071).gsto_no, 131072u);
}

TEST_F(GStoreCtlTest, ReplayWritesWholeRecords) {
  sys_init_gstores();
  XCreGStore x{};
  x.h.type = XT_CRE_GSTORE;
  x.free_head = *cache_get_gstore(1u);
  x.free_head.next_no = 202;
  x.free_head.lsn = 1;
  x.rec = in_use(201, 0, 1);
  x.rec.set_is_head(true);
  for (int i = 0; i < 2; i++) EXPECT_EQ(redo_cre_gstore(&x), 1);  // idempotent
  GStore c;
  ASSERT_TRUE(cache_get_gstore(201, c));
  EXPECT_EQ(c.rec_crc, gstore_crc(c));
  EXPECT_EQ(slot(0).next_no, 202u);
  EXPECT_EQ(slot(0).lsn, 1u);
  EXPECT_EQ(slot(200).obj_key, 42u);
  XSaveGStore s{};
  s.h.type = XT_SAVE_GSTORE;
  s.rec = c;
  s.rec.encry_id = 3;
  s.rec.lsn = 2;
  EXPECT_EQ(redo_save_gstore(&s), 1);
  EXPECT_EQ(slot(200).encry_id, 3);
}

// A kill during the write of control block 1 left its first page new (with
// the new check value) and its second page, which holds the slot of 201,
// old. After an orderly close that is damage and the load raises; after a
// crash the load takes the block as read, and the replay of the change
// rewrites the slot and gives the block a sound check value again.
TEST_F(GStoreCtlTest, TornControlBlockAfterACrashIsRepairedByTheReplay) {
  const bool crc0 = g_blk_crc;
  const int32_t state0 = g_ctl_var.state;
  g_blk_crc = true;
  sys_init_gstores();
  int fd = -1;
  const int64_t off = get_blk_fpos(1, 1, &fd);
  ASSERT_GT(fd, 0);
  auto disk = [&] {
    std::vector<char> v(static_cast<size_t>(g_blk_size));
    EXPECT_EQ(pread(fd, v.data(), v.size(), off), static_cast<ssize_t>(v.size()));
    return v;
  };
  const std::vector<char> old = disk();
  GStore r = in_use(201, 0, 2);
  r.set_is_head(true);
  sys_save_gstore(r, false);
  ASSERT_TRUE(flush_space_buffs(1));
  ASSERT_EQ(pwrite(fd, old.data() + 4096, 4096, off + 4096), 4096);
  yield_buff(1, 1);
  {
    std::vector<char> torn = disk();
    EXPECT_FALSE(check_blk(torn.data()));
  }
  for (int32_t st : {static_cast<int32_t>(CTL_STATE_CLOSED), static_cast<int32_t>(1)}) {
    SCOPED_TRACE(st);
    g_ctl_var.state = st;
    gstore_cache_reset();
    init_gstore_mgr();
    if (st == CTL_STATE_CLOSED) {
      EXPECT_THROW(sys_load_all_gstores(), ZPEx);
      continue;
    }
    EXPECT_NO_THROW(sys_load_all_gstores());
    GStore c;
    EXPECT_FALSE(cache_get_gstore(201, c));  // the torn block's old slot
    EXPECT_EQ(cache_get_gstore(65536u)->gsto_no, 65536u);  // later blocks load on
    XSaveGStore x{};
    x.h.type = XT_SAVE_GSTORE;
    x.rec = r;
    EXPECT_EQ(redo_save_gstore(&x), 1);
    ASSERT_TRUE(cache_get_gstore(201, c));
    EXPECT_EQ(c.obj_key, 42u);
    ASSERT_TRUE(flush_space_buffs(1));
    std::vector<char> now = disk();
    EXPECT_TRUE(check_blk(now.data()));
    GStore d;
    std::memcpy(&d, now.data() + 12 + 72 * (200 % 113), sizeof d);
    EXPECT_EQ(d.obj_key, 42u);
  }
  g_ctl_var.state = state0;
  g_blk_crc = crc0;
}

// A checkpoint's flush that starts while a control block is being written
// through ends only after that write has returned: it must not move the
// checkpoint past the change's redo while the block may still be old on
// disk.
std::atomic<int> wt_calls{0};
std::atomic<bool> wt_returned{false};
std::atomic<bool> flush_saw_return{false};
std::thread flusher;

int hold_first_write(int kind) {
  if (kind != IO_DATA_WRITE || wt_calls.fetch_add(1) != 0) return 0;
  flusher = std::thread([] {
    const bool ok = flush_all_buffs();
    flush_saw_return = ok && wt_returned.load();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  wt_returned = true;
  return 0;
}

TEST_F(GStoreCtlTest, CheckpointFlushWaitsForAWriteThroughInFlight) {
  sys_init_gstores();
  ASSERT_TRUE(flush_all_buffs());
  const int wt0 = catalog_write_through;
  catalog_write_through = 1;
  wt_calls = 0;
  wt_returned = false;
  flush_saw_return = false;
  io_fault_hook = hold_first_write;
  GStore r = in_use(201, 0, 2);
  sys_save_gstore(r, true);
  io_fault_hook = nullptr;
  catalog_write_through = wt0;
  ASSERT_TRUE(flusher.joinable());
  flusher.join();
  EXPECT_TRUE(flush_saw_return);
}

}  // namespace gstore_ctl_test

namespace gstore_ctl_test {

// The other master's side: a creation is applied when it takes this node's
// first free number, ignored when it does not and its sender is gone.
TEST_F(GStoreCtlTest, MirrorSideOfCreationDropAndDuplicates) {
  sys_init_gstores();
  GStore fh = *cache_get_gstore(1u);
  fh.next_no = 203;
  fh.lsn = 1;
  GStore odd = in_use(202, 0, 1);
  on_sync_create_gstore(fh, odd);  // 202 is not the first free (201); no sender alive
  GStore c;
  EXPECT_FALSE(cache_get_gstore(202, c));
  EXPECT_EQ(cache_get_gstore(1u)->next_no, 201u);
  fh.next_no = 202;
  GStore rec = in_use(201, 0, 1);
  on_sync_create_gstore(fh, rec);
  ASSERT_TRUE(cache_get_gstore(201, c));
  EXPECT_EQ(slot(0).next_no, 202u);
  EXPECT_EQ(slot(200).obj_key, 42u);
  on_sync_dupli_gstore(201, 0x6);
  EXPECT_EQ(cache_get_gstore(201u)->dup_mask, 0x6u);
  EXPECT_EQ(slot(200).dup_mask, 0u);  // cache only
  on_sync_drop_gstores(201);
  EXPECT_FALSE(cache_get_gstore(201, c));
  EXPECT_EQ(slot(0).next_no, 201u);
}

}  // namespace gstore_ctl_test

namespace gstore_ctl_test {

TEST_F(GStoreCtlTest, BatchedItemsSaveOrRenewTheCarriedRecord) {
  sys_init_gstores();
  alignas(8) char item[16 + 72] = {};
  GStore r = in_use(201, 5, 2);
  std::memcpy(item + 16, &r, 72);
  auto *arg = reinterpret_cast<RbcArg *>(item);
  EXPECT_EQ(on_rbc_sync_gstore(2, arg, arg), 16);
  GStore c;
  ASSERT_TRUE(cache_get_gstore(201, c));
  EXPECT_EQ(slot(200).lsn, 2u);
  r.lsn = 1;  // older: the renewal keeps the cached record
  r.next_no = 9;
  std::memcpy(item + 16, &r, 72);
  EXPECT_EQ(on_rbc_renew_gstore(2, arg, arg), 16);
  ASSERT_TRUE(cache_get_gstore(201, c));
  EXPECT_EQ(c.next_no, 5u);
}

}  // namespace gstore_ctl_test
