// Local stores: the control records of a new system and their slots,
// creation with and without chunks, chains, emptying, flushing of counts and
// the replay of store records.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "storage/blkchk.h"
#include "storage/btlet.h"
#include "storage/rbc_iface.h"
#include "test_tablespace_fixture.h"

namespace {

class StoreTest : public SpaceEnv {
 protected:
  void SetUp() override {
    SpaceEnv::SetUp();
    if (HasFatalFailure()) return;
    // Local system space (id 258, 8 MiB) and one data space (id 259).
    TFile lsys{"/CATA/LSYS1.SYS", -1, 8 * kMiB, 8 * kMiB};
    set_space_id_gen(LSYS_SPACE_ID);
    create_tablespace("LSYS1", &lsys, 1, SPACE_LSYS);
    TFile data{"/DATA/DATA1.DBF", -1, 16 * kMiB, kMiB};
    data_ = create_tablespace("DATA1", &data, 1, SPACE_DATA);
    init_stores();
  }
  // The slot of store n as the local system space holds it now.
  std::vector<char> slot(uint32_t n) {
    auto b = blk(LSYS_SPACE_ID, static_cast<int>(n / 102));
    size_t off = 12 + 80 * (n % 102);
    return std::vector<char>(b.begin() + off, b.begin() + off + 80);
  }
  Tablespace *data_ = nullptr;
};

TEST_F(StoreTest, NewSystemRecordsAndFirstStores) {
  EXPECT_EQ(sto_recs_per_blk(), 102);
  EXPECT_EQ(free_store_num, 65533);
  // Anchors are no stores.
  for (uint32_t a : {0u, 1u, 2u}) EXPECT_EQ(get_store(a), nullptr);
  // The slot of store 500: its number and its free-list link.
  auto s500 = slot(500);
  uint32_t no, next;
  std::memcpy(&no, s500.data(), 4);
  std::memcpy(&next, s500.data() + 12, 4);
  EXPECT_EQ(no, 500u);
  EXPECT_EQ(next, 501u);

  Store *s = create_store(7, 0, 1, 0, 0, 0, 259);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->sto_no, 3u);
  EXPECT_EQ(s->space_id, 259);
  EXPECT_EQ(s->chunk_no, 1u);
  EXPECT_EQ(s->lsn, 1u);
  EXPECT_EQ(s->hot_blk, -1);
  EXPECT_TRUE(store_is_head(s));
  EXPECT_EQ(store_state(s), 1);
  EXPECT_EQ(get_store(3), s);
  EXPECT_EQ(get_major_num(), 1);
  EXPECT_EQ(get_store_num(), 1);
  // The slot holds the record byte for byte (duplication mask 0).
  s->dup_mask = 0x55;
  Store img{};
  std::memcpy(&img, slot(3).data(), 80);
  EXPECT_EQ(img.sto_no, 3u);
  EXPECT_EQ(img.gsto_no, 7u);
  EXPECT_EQ(img.chunk_no, 1u);
  EXPECT_EQ(img.dup_mask, 0u);
  // The store's first block is zeroed.
  auto first = blk(259, static_cast<int>(s->chunk_no) * blks_per_chunk());
  EXPECT_EQ(std::count(first.begin(), first.end(), 0), 8192);

  // Without a chunk: space id 0, so get_store does not find it.
  Store *o = create_store(0, 0, 1, 0, 0, 0, 0);
  EXPECT_EQ(o->sto_no, 4u);
  EXPECT_EQ(o->space_id, 0);
  EXPECT_EQ(get_store(4), nullptr);
  Store out;
  get_store(4, out);
  EXPECT_EQ(out.sto_no, 0u);
  EXPECT_EQ(get_store_lsn(3), 1u);
  EXPECT_EQ(get_store_lsn(4), 0u);
}

// The free list of batch 0 runs out after 65533 stores; the next store is
// the first of batch 1, whose records need the local system space to grow.
TEST_F(StoreTest, SecondBatchAfterTheFirstRunsOut) {
  for (uint32_t i = 0; i < 65533; i++) {
    Store *s = create_store(0, 0, 1, 0, 0, 0, 0);
    ASSERT_EQ(s->sto_no, 3 + i);
  }
  EXPECT_EQ(free_store_num, 0);
  Store *s = create_store(0, 0, 1, 0, 0, 0, 0);
  EXPECT_EQ(s->sto_no, 65536u);
  EXPECT_EQ(store_batch_num, 2);
  EXPECT_EQ(free_store_num, 65535);
  EXPECT_GE(sys_space->chunk_num * blks_per_chunk(), (65536 + 65536) / 102);
  // Its slot: block 65536 / 102 at 12 + 80 * (65536 mod 102).
  uint32_t no;
  std::memcpy(&no, slot(65536).data(), 4);
  EXPECT_EQ(no, 65536u);
}

TEST_F(StoreTest, ChainsSeekAndAppend) {
  Store *h = create_store(9, 0, 1, 3, 0, 0, 259);
  Store *n2 = append_store(h, 259);
  EXPECT_EQ(n2->head_tail, h->sto_no);
  EXPECT_EQ(n2->prev_no, h->sto_no);
  EXPECT_EQ(n2->gsto_no, 0u);
  EXPECT_EQ(n2->encry_id, 3);
  EXPECT_FALSE(store_is_head(n2));
  EXPECT_EQ(h->head_tail, n2->sto_no);
  EXPECT_EQ(h->next_no, n2->sto_no);
  Store *n3 = append_store(n2, 259);  // appended through a member: at the tail
  EXPECT_EQ(n3->prev_no, n2->sto_no);
  EXPECT_EQ(h->head_tail, n3->sto_no);
  EXPECT_EQ(n2->next_no, n3->sto_no);
  EXPECT_EQ(seek_store(h, 1), n2);
  EXPECT_EQ(seek_store(h, 9), n3);
  EXPECT_EQ(seek_store(n3, -1), n2);
  EXPECT_EQ(seek_store(n3, -9), h);
  EXPECT_EQ(seek_store(n2, 0), n2);
}

TEST_F(StoreTest, ZeroStoreWritesTheNewChangeNumber) {
  Store *s = create_store(0, 0, 1, 0, 0, 0, 259);
  Store *n2 = append_store(s, 259);
  (void)n2;
  int first = static_cast<int>(s->chunk_no) * blks_per_chunk();
  Buffer *b = lock_space_buff(259, first, BUF_X, 0);
  std::memset(b->data + 100, 0x7A, 50);
  unlock_buff(b, 0, false);
  s->row_num = 12;
  s->hot_blk = 4;
  uint64_t before = xlog_put_pos;
  zero_store(s->sto_no);
  // The cleared overflow fields (XStoreInfo1), then XZeroStore.
  EXPECT_EQ(xlog_put_pos - before, (96u + 4) + (20u + 4));
  EXPECT_EQ(s->lsn, 2u);
  EXPECT_EQ(s->row_num, 0);
  EXPECT_EQ(s->hot_blk, -1);
  EXPECT_EQ(s->next_no, 0u);
  auto img = blk(259, first);
  EXPECT_EQ(blk_chg_no(img.data()), 2u);
  EXPECT_EQ(std::count(img.begin() + 8, img.end(), 0), 8192 - 8);
}

// Overflow blocks are freed by the table layer's overflow manager, a
// stand-in that refuses a chain: the store is then left as it was. Without a
// chain the overflow fields are cleared in the record and its slot.
TEST_F(StoreTest, ZeroStoreFreesTheOverflowChainFirst) {
  // With overflow-block reuse off (the default) the chain is left behind,
  // and the store forgets it.
  Store *s = create_store(0, 0, 1, 0, 0, 0, 259);
  s->row_num = 5;
  s->ov_sto_no = 40;
  s->ov_blk_no = 3;
  zero_store(s->sto_no);
  EXPECT_EQ(s->ov_sto_no, 0u);
  EXPECT_EQ(s->ov_blk_no, 0);
  EXPECT_EQ(s->row_num, 0);
  EXPECT_EQ(s->lsn, 2u);
  Store img{};
  std::memcpy(&img, slot(s->sto_no).data(), 80);
  EXPECT_EQ(img.ov_sto_no, 0u);
  EXPECT_EQ(img.ov_blk_no, 0);
  EXPECT_EQ(img.lsn, 2u);
}

// A LOB store without a chunk has no bitmap to format (a chunked one gets
// its bitmap from the LOB lets: test_loblet.cpp).
TEST_F(StoreTest, LobStoreWithoutAChunk) {
  int32_t frees = data_->free_chunk_num;
  Store *s = create_store(0, 2, 1, 0, 0, 0, 0);
  EXPECT_EQ(s->sto_no, 3u);
  EXPECT_EQ(store_type(s), 2);
  EXPECT_EQ(data_->free_chunk_num, frees);
}

// A store creation that fails on a full space raises while it holds the
// local system space's mutex: the mutex is free afterwards, so the next
// creation proceeds (a held mutex would block every later store operation).
TEST_F(StoreTest, FailedCreationReleasesTheSystemSpaceLock) {
  data_->files->max_size = data_->files->size;  // the data space cannot grow
  int err = 0;
  for (int i = 0; i < 64 && err == 0; i++) err = raised([] { create_store(0, 0, 1, 0, 0, 0, 259); });
  ASSERT_EQ(err, ERR_DISK_SPACE);
  ASSERT_EQ(pthread_mutex_trylock(&sys_space->mutex), 0);
  pthread_mutex_unlock(&sys_space->mutex);
  ASSERT_EQ(pthread_mutex_trylock(&store_tab_spin), 0);
  pthread_mutex_unlock(&store_tab_spin);
  Store *s = create_store(0, 0, 1, 0, 0, 0, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->space_id, 0);
}

// The batched remote call of re-encryption: store number at byte 16 and
// encryptor id at byte 20 after the 16-byte header; the reply is the header.
TEST_F(StoreTest, RemoteReencryptionItem) {
  Store *s = create_store(0, 0, 1, 0, 0, 0, 259);
  s->hot_blk = 0;
  struct {
    RbcArg h;
    uint32_t sto;
    int32_t encryptor;
  } item{{0x1111, 0x2222}, s->sto_no, 9};
  RbcArg out{};
  EXPECT_EQ(on_rbc_encry_store(2, &item.h, &out), 16);
  EXPECT_EQ(s->encry_id, 9);
  EXPECT_EQ(blk(259, static_cast<int>(s->chunk_no) * blks_per_chunk())[11], 9);
  item.sto = 60000;  // no such store: nothing happens
  uint64_t before = xlog_put_pos;
  EXPECT_EQ(on_rbc_encry_store(2, &item.h, &out), 16);
  EXPECT_EQ(xlog_put_pos, before);
}

TEST_F(StoreTest, FlushChangesOnlyCountsAndChangeNumber) {
  Store *s = create_store(0, 0, 1, 0, 0, 0, 259);
  auto before = slot(s->sto_no);
  s->row_num = 1234;
  s->del_num = 5;
  s->lsn = 99;
  s->next_no = 4242;  // not written by a flush
  s->flag1 |= STO_F1_DIRTY;
  uint64_t pos = xlog_put_pos;
  flush_store_ctls(true);
  EXPECT_EQ(xlog_put_pos - pos, 36u + 4);
  EXPECT_FALSE(s->flag1 & STO_F1_DIRTY);
  auto after = slot(s->sto_no);
  for (int i = 0; i < 80; i++) {
    bool counted = (i >= 56 && i < 64) || i >= 72;
    if (!counted) {
      EXPECT_EQ(after[i], before[i]) << i;
    }
  }
  int32_t rows;
  uint64_t lsn;
  std::memcpy(&rows, after.data() + 56, 4);
  std::memcpy(&lsn, after.data() + 72, 8);
  EXPECT_EQ(rows, 1234);
  EXPECT_EQ(lsn, 99u);
}

// A flush racing a thread that draws change numbers: each flush saves at
// least every number handed out before it began, and once the drawing stops
// one flush saves the last number (no mark of a change is lost to the
// flush's clear). Rounds of bursts give the stop many chances to fall
// inside a flush.
TEST_F(StoreTest, AFlushRacingChangeNumbersSavesEveryNumberHandedOutBeforeIt) {
  Store *s = create_store(0, 0, 1, 0, 0, 0, 259);
  ASSERT_NE(s, nullptr);
  auto saved = [&] {
    uint64_t v;
    std::memcpy(&v, slot(s->sto_no).data() + 72, 8);
    return v;
  };
  std::atomic<uint64_t> handed{0};
  for (int round = 0; round < 200; round++) {
    std::atomic<bool> stop{false};
    std::thread drawer([&] {
      for (int i = 0; i < 20000 && !stop.load(std::memory_order_relaxed); i++)
        handed.store(sto_next_chg(s), std::memory_order_release);
    });
    for (int k = 0; k < 3; k++) {
      const uint64_t before = handed.load(std::memory_order_acquire);
      flush_store_ctls(false);
      const uint64_t got = saved();
      if (got < before) {
        ADD_FAILURE() << "round " << round << ": saved " << got << " after " << before << " was handed out";
        stop = true;
        break;
      }
    }
    drawer.join();
    flush_store_ctls(false);
    ASSERT_EQ(saved(), handed.load()) << "round " << round << ": the last number was not saved";
  }
}

TEST_F(StoreTest, StateChangesKeepTheCounters) {
  Store *s = create_store(5, 0, 1, 0, 0, 0, 259);
  EXPECT_EQ(get_major_num(), 1);
  set_store_state(s->sto_no, 2);
  EXPECT_EQ(get_major_num(), 0);
  EXPECT_EQ(get_store_num(), 1);
  set_store_state(s->sto_no, 3);
  EXPECT_EQ(get_store_num(), 0);
  statistics_store_num();
  EXPECT_EQ(dropped_store_num, 1);
  EXPECT_EQ(free_store_num, 65532);
  EXPECT_TRUE(s->flag2 & STO_F2_HAS_GNO);
}

TEST_F(StoreTest, ReplayWritesImagesAndLsn) {
  Store img{};
  img.sto_no = 70000;  // a batch that does not exist yet
  img.space_id = 259;
  img.chunk_no = 3;
  img.lsn = 8;
  img.dup_mask = 0x9;
  XStoreImgs x{};
  x.h.type = XT_STORE_INFO1;
  x.img[0] = img;
  EXPECT_TRUE(redo_store_info1(&x));
  Store *s = get_store(70000);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->lsn, 8u);
  EXPECT_EQ(s->dup_mask, 0x9u);
  Store on_disk{};
  std::memcpy(&on_disk, slot(70000).data(), 80);
  EXPECT_EQ(on_disk.chunk_no, 3u);
  EXPECT_EQ(on_disk.dup_mask, 0u);

  XStoreLsn l{};
  l.h.type = XT_STORE_LSN;
  l.sto_no = 70000;
  l.lsn = 11;
  l.row_num = 3;
  EXPECT_TRUE(redo_store_lsn(&l));
  EXPECT_EQ(get_store_lsn(70000), 11u);
  EXPECT_EQ(get_store(70000)->row_num, 3);

  XZeroStore z{};
  z.type = XT_ZERO_STORE;
  z.sto_no = 70000;
  z.lsn = 12;
  EXPECT_TRUE(redo_zero_store(&z));
  EXPECT_EQ(get_store(70000)->row_num, 0);
  EXPECT_EQ(blk_chg_no(blk(259, 3 * blks_per_chunk()).data()), 12u);
  // A store of a batch that does not exist: nothing to do.
  l.sto_no = 9000000;
  EXPECT_TRUE(redo_store_lsn(&l));
}

// The control area can hold a store's drop while the log replayed over it
// still has older images of the store in use: a dropped or free record
// (copy state 3 or 0, change number 0) takes such an image only from a
// creation record. Images of a dropped or freed store, and every image of
// a copy that a media error made invalid (it keeps its change number), are
// taken.
TEST_F(StoreTest, ReplayKeepsADroppedStoreDroppedUntilItIsCreatedAgain) {
  Store *s = create_store(5, 0, 1, 0, 0, 0, 259);
  const uint32_t n = s->sto_no;
  Store live = *s;
  live.lsn = 40;
  live.hot_blk = 6;
  live.flag1 = static_cast<uint8_t>(live.flag1 & ~STO_F1_DIRTY);  // a replayed record is saved clean
  Store dropped{};
  dropped.sto_no = n;
  dropped.space_id = s->space_id;
  dropped.chunk_no = s->chunk_no;
  store_set_state(&dropped, 3);
  Store freed = dropped;
  store_set_state(&freed, 0);
  Store later_dropped = dropped;
  later_dropped.next_no = 12;
  Store invalid = live;
  store_set_state(&invalid, 3);
  Store created = live;
  created.lsn = 1;
  created.hot_blk = -1;
  struct Case {
    const char *what;
    Store before;
    int type;
    Store image;
    bool taken;
  } cases[] = {
      {"an older image of the store in use", dropped, XT_STORE_INFO1, live, false},
      {"the same in a record of three", dropped, XT_STORE_INFO3, live, false},
      {"the same over a free record", freed, XT_STORE_INFO1, live, false},
      {"a later image of the dropped store", dropped, XT_STORE_INFO1, later_dropped, true},
      {"the image of its freeing", dropped, XT_STORE_INFO1, freed, true},
      {"its creation", dropped, XT_CRE_STORE, created, true},
      {"an image over an invalid copy", invalid, XT_STORE_INFO1, live, true},
  };
  for (const Case &c : cases) {
    *s = c.before;
    XStoreImgs x{};
    x.h.type = static_cast<uint16_t>(c.type);
    int at = c.type == XT_CRE_STORE ? 1 : 0;  // a creation logs the free list's anchor first
    if (at == 1) x.img[0] = *store_rec(2);
    x.img[at] = c.image;
    if (c.type == XT_STORE_INFO3) x.img[1] = x.img[2] = *store_rec(1);
    int rc = c.type == XT_CRE_STORE ? redo_cre_store(&x) : c.type == XT_STORE_INFO3 ? redo_store_info3(&x)
                                                                                    : redo_store_info1(&x);
    EXPECT_EQ(rc, 1) << c.what;
    const Store &want = c.taken ? c.image : c.before;
    EXPECT_EQ(std::memcmp(s, &want, 64), 0) << c.what;
    EXPECT_EQ(s->lsn, want.lsn) << c.what;
  }
  // Nor does a change-number snapshot or an emptying of the store in use
  // change the dropped record (its list link and drop checkpoint number
  // included), which would then look like a store in use.
  *s = later_dropped;
  s->row_num = 7;
  const Store kept = *s;
  XStoreLsn l{};
  l.h.type = XT_STORE_LSN;
  l.sto_no = n;
  l.lsn = 41;
  l.row_num = 9;
  EXPECT_EQ(redo_store_lsn(&l), 1);
  XZeroStore z{};
  z.type = XT_ZERO_STORE;
  z.sto_no = n;
  z.lsn = 42;
  EXPECT_EQ(redo_zero_store(&z), 1);
  EXPECT_EQ(std::memcmp(s, &kept, sizeof kept), 0);
}

TEST_F(StoreTest, LoadReadsTheControlAreaBack) {
  Store *s = create_store(6, 0, 1, 0, 0, 0, 259);
  uint32_t n = s->sto_no;
  uint32_t chunk = s->chunk_no;
  store_batch_tab[0][n].chunk_no = 777;  // lost in memory only
  reload_stores();
  ASSERT_NE(get_store(n), nullptr);
  EXPECT_EQ(get_store(n)->chunk_no, chunk);
  EXPECT_EQ(store_batch_num, 1);
  EXPECT_EQ(get_store(n + 1), nullptr);
}

// The records are read past the pool from the file, except where the pool
// holds a block: its image, newer than the file's, is the one loaded.
TEST_F(StoreTest, LoadTakesCachedBlocksFromThePool) {
  Store *s = create_store(6, 0, 1, 0, 0, 0, 259);
  uint32_t n = s->sto_no;
  ASSERT_TRUE(flush_all_buffs());
  // Changed in the pool only: the file still holds the old record.
  Buffer *b = lock_space_buff(LSYS_SPACE_ID, static_cast<int>(n / 102), BUF_X, 0);
  ASSERT_NE(b, nullptr);
  Store rec;
  char *at = b->data + 12 + 80 * (n % 102);
  std::memcpy(&rec, at, sizeof rec);
  rec.chunk_no = 4242;
  std::memcpy(at, &rec, sizeof rec);
  unlock_buff(b, 0, false);
  reload_stores();
  ASSERT_NE(get_store(n), nullptr);
  EXPECT_EQ(get_store(n)->chunk_no, 4242u);
  EXPECT_EQ(get_store(n)->sto_no, n);
  EXPECT_EQ(get_store(n + 1), nullptr);
}

// A kill during the write of control block 0 left its first page new (with
// the new check value) and its second page, which holds the slot of record
// 60, old. After an orderly close that is damage and the load raises; after
// a crash the load takes the block as read (the only block so taken), and
// the replay of the change rewrites the slot and gives the block a sound
// check value again.
TEST_F(StoreTest, TornControlBlockAfterACrashIsRepairedByTheReplay) {
  const bool crc0 = g_blk_crc;
  const int32_t state0 = g_ctl_var.state;
  g_blk_crc = true;
  const uint32_t n = 60;  // slot at 12 + 80 * 60: in the block's second page
  Store *r = store_rec(n);
  ASSERT_NE(r, nullptr);
  r->row_num = 5;
  save_store_ctl(r, true, false);
  ASSERT_TRUE(flush_all_buffs());
  int fd = -1;
  const int64_t off = get_blk_fpos(LSYS_SPACE_ID, 0, &fd);
  ASSERT_GT(fd, 0);
  auto disk = [&] {
    std::vector<char> v(static_cast<size_t>(g_blk_size));
    EXPECT_EQ(pread(fd, v.data(), v.size(), off), static_cast<ssize_t>(v.size()));
    return v;
  };
  const std::vector<char> old = disk();
  r->row_num = 6;
  XStoreImgs x{};
  x.h.type = XT_STORE_INFO1;
  std::memcpy(&x.img[0], r, STO_REC_SIZE);
  save_store_ctl(r, true, false);
  ASSERT_TRUE(flush_all_buffs());
  ASSERT_EQ(pwrite(fd, old.data() + 4096, 4096, off + 4096), 4096);
  yield_buff(LSYS_SPACE_ID, 0);
  {
    std::vector<char> torn = disk();
    EXPECT_FALSE(check_blk(torn.data()));
  }
  for (int32_t st : {static_cast<int32_t>(CTL_STATE_CLOSED), static_cast<int32_t>(1)}) {
    SCOPED_TRACE(st);
    g_ctl_var.state = st;
    if (st == CTL_STATE_CLOSED) {
      EXPECT_THROW(reload_stores(), ZPEx);
      continue;
    }
    EXPECT_NO_THROW(reload_stores());
    EXPECT_EQ(store_rec(n)->row_num, 5);  // the torn block's old slot
    // The records behind it load on.
    EXPECT_EQ(store_rec(STO_BATCH_SIZE - 1)->sto_no, static_cast<uint32_t>(STO_BATCH_SIZE - 1));
    std::string t = read_file("ZPLOG/TRACE.LOG");
    const std::string warn = "local system space 258 block 0: check value mismatch after a crash";
    EXPECT_NE(t.find(warn), std::string::npos) << t;
    size_t taken = 0;
    for (size_t at = t.find("after a crash"); at != std::string::npos; at = t.find("after a crash", at + 1)) taken++;
    EXPECT_EQ(taken, 1u) << t;
    EXPECT_EQ(redo_store_info1(&x), 1);
    EXPECT_EQ(store_rec(n)->row_num, 6);
    ASSERT_TRUE(flush_all_buffs());
    std::vector<char> now = disk();
    EXPECT_TRUE(check_blk(now.data()));
    Store d;
    std::memcpy(&d, now.data() + 12 + STO_REC_SIZE * n, STO_REC_SIZE);
    EXPECT_EQ(d.row_num, 6);
  }
  g_ctl_var.state = state0;
  g_blk_crc = crc0;
}

TEST_F(StoreTest, MirrorsMaskEncryptorAndBlockImages) {
  Store *s = create_store(5, 0, 2, 0, 0, 0, 259);
  EXPECT_EQ(get_major_num(), 0);
  const uint16_t nodes[3] = {4, 1, 9};  // this node is 1
  const uint32_t stores[3] = {40, 0, 90};
  set_store_mirror(s->sto_no, 1 | (1 << 2) | (2 << 4), nodes, stores, 0x3);
  EXPECT_EQ(store_state(s), 1);
  EXPECT_EQ(get_major_num(), 1);
  EXPECT_EQ(s->mirror_nid[0], 4);
  EXPECT_EQ(s->mirror_sto[1], 90u);
  EXPECT_EQ(s->flag2 & 0x0F, 2 | (2 << 2));  // another major copy is recorded as 2
  EXPECT_EQ(s->dup_mask, 0x3u);
  EXPECT_TRUE(remove_dup_mask(s->sto_no, 65));
  EXPECT_EQ(s->dup_mask, 0x2u);
  EXPECT_TRUE(remove_dup_mask(s->sto_no, 0));
  EXPECT_EQ(s->dup_mask, 0u);

  s->hot_blk = 1;
  int first = static_cast<int>(s->chunk_no) * blks_per_chunk();
  uint64_t pos = xlog_put_pos;
  encry_store(s->sto_no, 7);
  EXPECT_EQ(s->encry_id, 7);
  EXPECT_EQ(xlog_put_pos - pos, (96u + 4) + 2 * (28u + 4));
  EXPECT_EQ(blk(259, first + 1)[11], 7);
  XBlkEncry e{};
  e.h.type = XT_BLK_ENCRY;
  e.sto_no = s->sto_no;
  e.blk_idx = 5;  // above the last used block: not applied
  e.encry_id = 3;
  EXPECT_FALSE(redo_encry_blk(&e));

  std::vector<char> img(8192, 0x21);
  pos = xlog_put_pos;
  uint64_t at = xlog_reg_copy_blk(s, 1, img.data());
  EXPECT_EQ(at, pos);
  EXPECT_EQ(xlog_put_pos - pos, 8192u + 28 + 4);
  std::vector<char> rec(8192 + 28, 0);
  uint16_t t = XT_BLK_COPY, idx = 1;
  std::memcpy(rec.data(), &t, 2);
  std::memcpy(rec.data() + 16, &s->sto_no, 4);
  std::memcpy(rec.data() + 20, &idx, 2);
  std::memcpy(rec.data() + 22, img.data(), 8192);
  EXPECT_TRUE(redo_copy_blk(rec.data()));
  EXPECT_EQ(blk(259, first + 1), img);
}

}  // namespace
