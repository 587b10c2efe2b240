// Redo replay, rollback and replica apply of index-organised rows: a whole
// iotlet rebuilt from its records (splits included), the change-number
// rules, rollback by record id, and the appliers of shipped changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "storage/btlet.h"
#include "storage/iot_redo.h"
#include "storage/iot_row.h"
#include "storage/iotlet.h"
#include "storage/store_drop.h"
#include "types/type_table.h"
#include "iot_read_fixture.h"

namespace iot_redo_test {

using heap_test::Rec;

const uint16_t kKeyTypes[1] = {TID_I8};

using iot_rows::key_row;

bool iot_type(int t) { return t >= XT_IOT_INIT && t <= XT_IOT_UPDATE; }

// What a page holds: change number, free bytes, slot count, right link,
// kind, the rows and the slot directory. Record 51 carries no undo
// position, so the undo positions of deleted leaf rows are left out.
std::vector<char> content(std::vector<char> b) {
  if (blk_kind(b.data()) == IOT_LEAF)
    for (int i = 0; i < blk_tup_num(b.data()); i++) {
      char *r = b.data() + slot_offset(blk_slot(b.data(), i));
      if (brow_deleted(r) && !brow_sentinel(r)) std::memset(r + 6, 0, 8);
    }
  std::vector<char> v(b.begin(), b.begin() + 8);
  v.insert(v.end(), b.begin() + 14, b.begin() + 20);
  v.push_back(static_cast<char>(blk_kind(b.data())));
  int n = blk_tup_num(b.data());
  v.insert(v.end(), b.begin() + BLK_HEAD_SIZE, b.begin() + blk_data_end(b.data()));
  v.insert(v.end(), b.end() - 4 * n, b.end());
  return v;
}

class IotRedo : public iot_read_test::IotReadEnv {
 protected:
  uint64_t put(Store *s, const std::vector<char> &row, int flags, short *blk = nullptr, short *slot = nullptr) {
    std::vector<char> r = row;
    uint64_t rowid[2] = {};
    EXPECT_EQ(insert_iot_row(s, r.data(), kKeyTypes, 1, rowid, flags), 0);
    if (blk) *blk = static_cast<short>((rowid[0] >> 16) & 0xFFFF);
    if (slot) *slot = static_cast<short>(rowid[0] & 0xFFFF);
    return rowid[1];
  }
  void put_page(Store *s, int blk, const std::vector<char> &img) {
    Buffer *b = lock_store_blk(s, blk, BUF_X, true);
    std::memcpy(b->data, img.data(), img.size());
    unlock_buff(b, 1, true);
  }
  // The row with rec id found from a hint.
  std::vector<char> row_of(Store *s, short blk, short slot, uint64_t rec, short *at_blk = nullptr) {
    Buffer *b = iot_repos(s, bt_lock(s, blk, BUF_X), &blk, &slot, rec);
    EXPECT_NE(b, nullptr);
    if (!b) return {};
    const char *r = blk_tup(b->data, slot);
    std::vector<char> out(r, r + brow_len(r));
    unlock_buff(b, 1, false);
    if (at_blk) *at_blk = blk;
    return out;
  }
  static int replay(const Rec &r) { return xredo_fn_tab[r.type](r.bytes.data()); }
};

// Inserts in random key order (leaf splits, separators into the parent, a
// new root), deletes and updates; the pages are then wiped and the records
// replayed from the first: every page, the root, the highest block and the
// change number come back. Replayed once more over the pages they built
// (the first page's record left out), the records end with the same pages.
TEST_F(IotRedo, ReplayRebuildsTheIotletAndSkipsNewerPages) {
  Store *s = store();
  begin();
  uint64_t p0 = xlog_put_pos;
  std::vector<int64_t> keys(400);
  for (int i = 0; i < 400; i++) keys[i] = i;
  std::shuffle(keys.begin(), keys.end(), std::mt19937(5));
  struct Hint {
    short blk, slot;
    uint64_t rec;
  };
  std::vector<Hint> hints;
  for (int64_t k : keys) {
    Hint h{};
    h.rec = put(s, key_row(k, 150), 0, &h.blk, &h.slot);
    hints.push_back(h);
  }
  for (size_t i = 0; i < hints.size(); i += 7)
    ASSERT_EQ(delete_iot_row(s, hints[i].blk, hints[i].slot, hints[i].rec, 0), 0);
  Record *rec = make_record(curr_mem(), 2);
  std::string v(120, 'u');
  var_set_bytes(&rec->cols[1], v.data(), 120);
  rec->cols[1].flags |= VAR_NOTNULL;
  rec->cols[1].flags2 |= 0x02;
  for (size_t i = 3; i < hints.size(); i += 11)
    ASSERT_EQ(update_iot_row(s, hints[i].blk, hints[i].slot, hints[i].rec, rec, 0), 0);
  ASSERT_NE(s->root_blk, 0);
  int hot = s->hot_blk, root = s->root_blk;
  uint64_t lsn = s->lsn;
  std::vector<std::vector<char>> after;
  for (int b = 0; b <= hot; b++) after.push_back(content(sblk(s, b)));
  std::vector<Rec> recs;
  std::vector<int> seen(XT_IOT_UPDATE + 1, 0);
  for (auto &r : records(p0))
    if (iot_type(r.type)) {
      seen[r.type]++;
      recs.push_back(std::move(r));
    }
  for (int t : {XT_IOT_INIT, XT_IOT_ROOT, XT_IOT_INSERT, XT_IOT_SPLIT, XT_IOT_PAGE, XT_IOT_MKDEL, XT_IOT_UPDATE})
    EXPECT_GT(seen[t], 0) << t;

  // The blocks are wiped to zeros, or to a leaf of a dropped store that had
  // the same blocks, with a change number above every record's: pages the
  // records build are built whatever their old number.
  std::vector<char> zero(static_cast<size_t>(g_blk_size), 0);
  std::vector<char> stale = sblk(s, hot);
  blk_set_chg_no(stale.data(), lsn + 1000);
  for (const auto *old : {&zero, &stale}) {
    for (int b = 0; b <= hot; b++) put_page(s, b, *old);
    s->root_blk = -1;
    s->hot_blk = -1;
    s->lsn = 0;
    for (auto &r : recs) ASSERT_EQ(replay(r), 1) << r.type;
    EXPECT_EQ(s->root_blk, root);
    EXPECT_EQ(s->hot_blk, hot);
    EXPECT_EQ(s->lsn, lsn);
    for (int b = 0; b <= hot; b++) EXPECT_EQ(content(sblk(s, b)), after[b]) << "block " << b;
  }

  for (auto &r : recs) {
    if (r.type == XT_IOT_INIT) continue;
    ASSERT_EQ(replay(r), 1) << r.type;
  }
  for (int b = 0; b <= hot; b++) EXPECT_EQ(content(sblk(s, b)), after[b]) << "block " << b;
  EXPECT_EQ(curr_thd()->held_num, 0);
}

// The first page of a store taken on a block still cached with a page of
// a dropped store (a far higher change number): the page starts below the
// store's records, so replay over the wiped block brings every row back.
TEST_F(IotRedo, FirstPageOnACachedStaleBlockReplaysItsRows) {
  Store *s = store();
  begin();
  std::vector<char> stale(static_cast<size_t>(g_blk_size), 0);
  stale[BLK_OFF_TYPE] = IOT_LEAF;
  blk_set_chg_no(stale.data(), 1u << 30);
  put_page(s, 0, stale);
  uint64_t p0 = xlog_put_pos;
  for (int64_t k = 1; k <= 3; k++) put(s, key_row(k, 10), 0);
  auto want = content(sblk(s, 0));
  std::vector<Rec> recs;
  for (auto &r : records(p0))
    if (iot_type(r.type)) recs.push_back(std::move(r));
  put_page(s, 0, std::vector<char>(static_cast<size_t>(g_blk_size), 0));
  s->root_blk = -1;
  s->hot_blk = -1;
  s->lsn = 0;
  for (auto &r : recs) ASSERT_EQ(replay(r), 1) << r.type;
  EXPECT_EQ(content(sblk(s, 0)), want);
  EXPECT_EQ(blk_tup_num(sblk(s, 0).data()), 4);
}

// A record not above its page's number leaves the page; the store's number
// becomes the record's unless its own is higher.
TEST_F(IotRedo, OldRecordKeepsThePageAndRaisesTheStoreNumber) {
  Store *s = store();
  begin();
  put(s, key_row(1, 10), 0);
  uint64_t p0 = xlog_put_pos;
  put(s, key_row(2, 10), 0);
  Rec ins;
  for (auto &r : records(p0))
    if (r.type == XT_IOT_INSERT) ins = r;
  ASSERT_EQ(ins.type, XT_IOT_INSERT);
  uint64_t chg = ins.at<uint64_t>(8);
  auto page = sblk(s, 0);
  for (uint64_t store_no : {chg - 5, chg + 5}) {
    s->lsn = store_no;
    EXPECT_EQ(replay(ins), 1);
    EXPECT_EQ(sblk(s, 0), page);
    EXPECT_EQ(s->lsn, std::max(store_no, chg));
  }
}

// A store dropped after the position a replay starts from: the control
// area already holds the drop while the log still has the store in use,
// with rows going in and the store records that its page splits saved.
// Replayed in log order from there, store records included, every record
// succeeds, the pages stay as the data file held them (the store's
// records after one of its saved images would otherwise meet pages that
// missed the records skipped before it), and the store is still dropped.
TEST_F(IotRedo, StoreDroppedLaterInTheLogStaysDroppedThroughReplay) {
  Store *s = store();
  begin();
  for (int64_t k = 0; k < 60; k++) put(s, key_row(k * 10, 150), 0);
  const int hot0 = s->hot_blk;
  std::vector<std::vector<char>> file;
  for (int b = 0; b <= hot0; b++) file.push_back(sblk(s, b));
  uint64_t p0 = xlog_put_pos;
  for (int64_t k = 0; k < 300; k++) put(s, key_row(k * 10 + 5, 150), 0);
  const int hot = s->hot_blk;
  const uint32_t n = s->sto_no;
  drop_store(n);
  std::vector<Rec> recs;
  int images = 0, live_images = 0;
  for (auto &r : records(p0)) {
    bool img = r.type >= XT_STORE_INFO1 && r.type <= XT_STORE_INFO3;
    if (!img && !iot_type(r.type)) continue;
    if (img) {
      images++;
      for (int i = 0; i <= r.type - XT_STORE_INFO1; i++) {
        Store im = r.at<Store>(16 + 80 * i);
        if (im.sto_no == n && store_state(&im) == 1) live_images++;
      }
    }
    recs.push_back(std::move(r));
  }
  ASSERT_GT(live_images, 0);
  ASSERT_GT(images, live_images);  // the drop's own record is among them
  std::vector<char> zero(static_cast<size_t>(g_blk_size), 0);
  std::vector<std::vector<char>> held;
  for (int b = 0; b <= hot; b++) {
    put_page(s, b, b <= hot0 ? file[b] : zero);
    held.push_back(sblk(s, b));
  }
  for (auto &r : recs) ASSERT_EQ(replay(r), 1) << r.type;
  Store *d = get_store(n);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(store_state(d), 3);
  EXPECT_EQ(d->lsn, 0u);
  for (int b = 0; b <= hot; b++) EXPECT_EQ(sblk(s, b), held[b]) << "block " << b;
}

TEST_F(IotRedo, DeleteMarkReplaysOnOlderPageAndFailsOnEmptySlot) {
  Store *s = store();
  begin();
  short blk, slot;
  uint64_t rec = put(s, key_row(4, 10), 0, &blk, &slot);
  auto before = sblk(s, blk);
  TransCtl *t = begin();
  uint64_t p0 = xlog_put_pos;
  ASSERT_EQ(delete_iot_row(s, blk, slot, rec, 0), 0);
  Rec mk;
  for (auto &r : records(p0))
    if (r.type == XT_IOT_MKDEL) mk = r;
  ASSERT_EQ(mk.type, XT_IOT_MKDEL);
  put_page(s, blk, before);
  ASSERT_EQ(replay(mk), 1);
  auto row = row_of(s, blk, slot, rec);
  EXPECT_TRUE(brow_deleted(row.data()));
  EXPECT_EQ(brow_writer(row.data()), t->trans_id);
  put_page(s, blk, before);
  int16_t empty = static_cast<int16_t>(blk_tup_num(before.data()) + 3);
  std::memcpy(mk.bytes.data() + 22, &empty, 2);
  EXPECT_EQ(replay(mk), 0);
  EXPECT_EQ(curr_thd()->held_num, 0);
}

// The row a transaction inserted first moves right as its later rows (no
// undo) split the leaf; the rollback finds it by record id.
TEST_F(IotRedo, RollbackFindsMovedRowsAndRestoresDeletes) {
  Store *s = store();
  TransCtl *t1 = begin();
  short blk, slot;
  uint64_t rec = put(s, key_row(1000, 100), 0, &blk, &slot);
  for (int64_t k = 0; k < 150; k++) put(s, key_row(k, 100), IOT_NO_UNDO);
  short now_blk = 0;
  row_of(s, blk, slot, rec, &now_blk);
  ASSERT_NE(now_blk, blk);
  rollback(t1);
  auto row = row_of(s, blk, slot, rec);
  EXPECT_TRUE(brow_deleted(row.data()));
  EXPECT_EQ(brow_undo_pos(row.data()), BROW_UNDO_NONE);

  TransCtl *t2 = begin();
  uint64_t kept = put(s, key_row(2000, 10), 0, &blk, &slot);
  uint64_t writer = t2->trans_id;
  commit(t2);
  TransCtl *t3 = begin();
  uint64_t deleter = t3->trans_id;
  ASSERT_EQ(delete_iot_row(s, blk, slot, kept, 0), 0);
  uint64_t p0 = xlog_put_pos;
  rollback(t3);
  row = row_of(s, blk, slot, kept);
  EXPECT_FALSE(brow_deleted(row.data()));
  EXPECT_EQ(brow_writer(row.data()), writer);
  EXPECT_EQ(brow_lock_id(row.data()), deleter & 0xFFFFFF);
  int undels = 0;
  for (auto &r : records(p0)) undels += r.type == XT_IOT_UNDEL;
  EXPECT_EQ(undels, 1);
  EXPECT_EQ(curr_thd()->held_num, 0);
}

TEST_F(IotRedo, ReplicaAppliesShippedChangesOnlyOnReplicaCopies) {
  Store *s = store();
  TransCtl *t = begin();
  on_sync_iot_init(s->sto_no, 1, 0);  // a major copy takes nothing
  EXPECT_EQ(s->root_blk, -1);
  set_store_state(s->sto_no, 2);
  on_sync_iot_init(s->sto_no, 1, 0);
  ASSERT_EQ(s->root_blk, 0);
  auto row = key_row(8, 30);
  brow_set_rec_id(row.data(), 77);
  on_sync_iot_insert(s->sto_no, 0, 1, row.data(), static_cast<int>(row.size()), 0);
  auto got = row_of(s, 0, 1, 77);
  EXPECT_EQ(brow_writer(got.data()), t->trans_id);
  EXPECT_EQ(brow_undo_pos(got.data()), BROW_UNDO_NONE);
  auto upd = key_row(8, 50, 'z');
  brow_set_rec_id(upd.data(), 77);
  on_sync_iot_update(s->sto_no, 0, 1, upd.data(), static_cast<int>(upd.size()), 0);
  got = row_of(s, 0, 1, 77);
  int l;
  EXPECT_EQ(std::string(brow_col(got.data(), 1, &l), 50), std::string(50, 'z'));
  EXPECT_EQ(brow_undo_pos(got.data()), static_cast<uint64_t>(t->last_undo_pos));
  on_sync_iot_delete(s->sto_no, 0, 1, IOT_NO_UNDO);
  got = row_of(s, 0, 1, 77);
  EXPECT_TRUE(brow_deleted(got.data()));
  EXPECT_EQ(brow_undo_pos(got.data()), BROW_UNDO_NONE);
  // Rolling the proxy's work back takes the row's changes back.
  rollback(t);
  got = row_of(s, 0, 1, 77);
  EXPECT_TRUE(brow_deleted(got.data()));  // the insert's rollback marks it
  try {
    on_sync_iot_delete(999999, 0, 1, 0);
    ADD_FAILURE() << "no error";
  } catch (const ZPEx &e) {
    EXPECT_EQ(e.number, 847);
  }
  EXPECT_EQ(curr_thd()->held_num, 0);
}

}  // namespace iot_redo_test
