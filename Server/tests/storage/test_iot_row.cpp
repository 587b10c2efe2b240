// Stored index-organised rows: finding a row again after splits, delete
// marks, image replacement, column updates, row locks and the uniqueness of
// the key at insert time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "../txn/txn_actor.h"
#include "storage/btlet.h"
#include "storage/iot_redo.h"
#include "storage/iot_row.h"
#include "storage/iotlet.h"
#include "txn/lock.h"
#include "types/type_table.h"
#include "iot_read_fixture.h"

namespace iot_row_test {

const uint16_t kKeyI8[1] = {TID_I8};

using iot_rows::key_row;

// A one-column row of d bytes (28 + d bytes long for d up to 255).
std::vector<char> plain_row(int d, char fill) {
  std::string v(static_cast<size_t>(d), fill);
  const char *p[1] = {v.data()};
  int l[1] = {d};
  int out;
  char *r = make_brow(1, p, l, &out);
  std::vector<char> row(r, r + out);
  mc_free(r);
  return row;
}

// A one-column row exactly len bytes long.
std::vector<char> sized_row(int len, char fill) { return plain_row(len - 28 <= 255 ? len - 28 : len - 29, fill); }

using iot_rows::Place;
using iot_rows::place_of;

class IotRowChange : public iot_read_test::IotReadEnv {
 protected:
  // Inserts a row with k key columns; the place the insert returned.
  Place put(Store *s, std::vector<char> row, int k = 1, int flags = 0) {
    uint64_t rowid[2] = {};
    int rc = insert_iot_row(s, row.data(), kKeyI8, k, rowid, flags);
    EXPECT_EQ(rc, 0);
    return place_of(rowid);
  }
  // The stored image of the row at a place.
  std::vector<char> at(Store *s, Place p) {
    auto b = sblk(s, p.blk);
    const char *r = blk_tup(b.data(), p.slot);
    return std::vector<char>(r, r + slot_length(blk_slot(b.data(), p.slot)));
  }
  // Where the row with rec id is now (by iot_repos from the hint).
  Place where(Store *s, Place hint) {
    Buffer *b = iot_repos(s, bt_lock(s, hint.blk, BUF_X), &hint.blk, &hint.slot, hint.rec);
    EXPECT_NE(b, nullptr);
    if (b) unlock_buff(b, 1, false);
    return hint;
  }
  static int err_of(const std::function<void()> &fn) {
    try {
      fn();
    } catch (const ZPEx &e) {
      return e.number;
    }
    return 0;
  }
  // Overwrites the row lock id of the row at p.
  void set_lock_id(Store *s, Place p, uint32_t id) {
    Buffer *b = bt_lock(s, p.blk, BUF_X);
    brow_set_lock_id(blk_tup(b->data, p.slot), id);
    unlock_buff(b, 1, true);
  }
};

// Rows inserted in key order: each split moves the upper half of the last
// leaf right, so most early hints go stale; every row is found again by
// its record id, some of them at slot 0 of a later page.
TEST_F(IotRowChange, ReposFindsRowsSplitsMovedRight) {
  Store *s = store();
  begin();
  std::vector<Place> hints;
  for (int64_t k = 0; k < 200; k++) hints.push_back(put(s, key_row(k, 300), 1, IOT_NO_UNDO));
  ASSERT_GT(s->hot_blk, 3);
  int moved = 0, at_zero = 0;
  for (const Place &h : hints) {
    Place now = where(s, h);
    ASSERT_EQ(brow_rec_id(at(s, now).data()), h.rec);
    if (now.blk != h.blk) moved++;
    if (now.blk != h.blk && now.slot == 0) at_zero++;
  }
  EXPECT_GT(moved, 50);
  EXPECT_GT(at_zero, 0);
  // A record id found nowhere gives null with nothing held.
  short blk = 0, slot = 1;
  EXPECT_EQ(iot_repos(s, bt_lock(s, 0, BUF_X), &blk, &slot, 0xABCDEF), nullptr);
  EXPECT_EQ(curr_thd()->held_num, 0);
}

TEST_F(IotRowChange, DeleteMarksTheRowOnceAndKeepsItsSlot) {
  for (int flags : {0, static_cast<int>(IOT_NO_UNDO)}) {
    SCOPED_TRACE(flags);
    Store *s = store();
    TransCtl *t = begin();
    Place p = put(s, key_row(1, 20), 1, IOT_NO_UNDO);
    int slots = blk_tup_num(sblk(s, p.blk).data());
    uint64_t p0 = xlog_put_pos;
    ASSERT_EQ(delete_iot_row(s, p.blk, p.slot, p.rec, flags), 0);
    auto row = at(s, p);
    EXPECT_TRUE(brow_deleted(row.data()));
    EXPECT_EQ(brow_writer(row.data()), t->trans_id & 0xFFFFFFFFFFFFull);
    EXPECT_EQ(brow_lock_id(row.data()), t->trans_id & 0xFFFFFF);
    EXPECT_EQ(brow_undo_pos(row.data()), flags ? BROW_UNDO_NONE : static_cast<uint64_t>(t->last_undo_pos));
    auto recs = records(p0);
    int marks = 0;
    for (auto &r : recs) marks += r.type == XT_IOT_MKDEL;
    EXPECT_EQ(marks, 1);
    EXPECT_EQ(blk_tup_num(sblk(s, p.blk).data()), slots);
    // Deleting it again changes and logs nothing.
    auto before = sblk(s, p.blk);
    uint64_t p1 = xlog_put_pos;
    EXPECT_EQ(delete_iot_row(s, p.blk, p.slot, p.rec, flags), 0);
    EXPECT_EQ(sblk(s, p.blk), before);
    EXPECT_EQ(records(p1).size(), 0u);
    EXPECT_EQ(delete_iot_row(s, p.blk, p.slot, p.rec + 1000, flags), 802);
    set_store_state(s->sto_no, 2);
    EXPECT_EQ(delete_iot_row(s, p.blk, p.slot, p.rec, flags), 1132);
    EXPECT_EQ(curr_thd()->held_num, 0);
  }
}

// With no key columns the rows line up in insertion order, so rows of any
// length can fill a page.
TEST_F(IotRowChange, ReplaceStoresAtLeast42BytesAndRefusesWhatCannotFit) {
  Store *s = store();
  begin();
  Place p = put(s, plain_row(2, 'a'), 0, IOT_NO_UNDO);
  ASSERT_EQ(plain_row(2, 'a').size(), 30u);
  auto img = plain_row(2, 'b');
  ASSERT_EQ(replace_iot_row(s, p.blk, nullptr, p.slot, img.data()), 0);
  auto stored = at(s, p);
  ASSERT_EQ(stored.size(), 42u);
  EXPECT_EQ(std::vector<char>(stored.begin(), stored.begin() + 30), img);
  EXPECT_EQ(std::vector<char>(stored.begin() + 30, stored.end()), std::vector<char>(12, 0));
  // Fill the page, then grow the first row to the last byte and one beyond.
  while (blk_free_size(sblk(s, 0).data()) > 300) put(s, plain_row(200, 'f'), 0, IOT_NO_UNDO);
  ASSERT_EQ(s->hot_blk, 0);
  auto page = sblk(s, 0);
  int room = 42 + blk_free_size(page.data());
  auto too_big = sized_row(room + 1, 'g');
  ASSERT_EQ(static_cast<int>(too_big.size()), room + 1);
  EXPECT_EQ(replace_iot_row(s, p.blk, nullptr, p.slot, too_big.data()), 47);
  EXPECT_EQ(sblk(s, 0), page);
  auto fits = sized_row(room, 'h');
  EXPECT_EQ(replace_iot_row(s, p.blk, nullptr, p.slot, fits.data()), 0);
  EXPECT_EQ(at(s, p), fits);
  EXPECT_EQ(blk_free_size(sblk(s, 0).data()), 0);
  // A slot that holds no row.
  EXPECT_EQ(replace_iot_row(s, 0, nullptr, static_cast<short>(blk_tup_num(page.data())), img.data()), 802);
  EXPECT_EQ(curr_thd()->held_num, 0);
}

TEST_F(IotRowChange, UpdateSetsChangedColumnsAndRollsBack) {
  Store *s = store();
  TransCtl *t1 = begin();
  Place p = put(s, key_row(9, 40, 'o'));
  commit(t1);
  auto committed = at(s, p);
  TransCtl *t2 = begin();
  Record *rec = make_record(curr_mem(), 2);
  std::string v(60, 'n');
  var_set_bytes(&rec->cols[1], v.data(), 60);
  rec->cols[1].flags |= VAR_NOTNULL;
  rec->cols[1].flags2 |= 0x02;
  ASSERT_EQ(update_iot_row(s, p.blk, p.slot, p.rec, rec, 0), 0);
  EXPECT_TRUE(var_is_null(&rec->cols[0]));  // the record is left as it came
  auto now = at(s, p);
  EXPECT_EQ(brow_rec_id(now.data()), p.rec);
  EXPECT_EQ(brow_writer(now.data()), t2->trans_id);
  EXPECT_EQ(brow_undo_pos(now.data()), static_cast<uint64_t>(t2->last_undo_pos));
  int l;
  const char *k = brow_col(now.data(), 0, &l);
  ASSERT_EQ(l, 8);
  EXPECT_EQ(*reinterpret_cast<const int64_t *>(k), 9);
  const char *c = brow_col(now.data(), 1, &l);
  EXPECT_EQ(std::string(c, static_cast<size_t>(l)), v);
  // Gone record id; an image the page cannot take changes nothing.
  EXPECT_EQ(update_iot_row(s, p.blk, p.slot, p.rec + 1000, rec, 0), 802);
  while (blk_free_size(sblk(s, 0).data()) > 400) put(s, key_row(100 + blk_tup_num(sblk(s, 0).data()), 200), 1, 2);
  int64_t undo_before = t2->last_undo_pos;
  auto page = sblk(s, p.blk);
  std::string big(600, 'x');
  var_set_bytes(&rec->cols[1], big.data(), 600);
  rec->cols[1].flags |= VAR_NOTNULL;
  EXPECT_EQ(update_iot_row(s, p.blk, p.slot, p.rec, rec, 0), 47);
  EXPECT_EQ(sblk(s, p.blk), page);
  EXPECT_EQ(t2->last_undo_pos, undo_before);
  rollback(t2);
  auto back = at(s, where(s, p));
  EXPECT_EQ(std::vector<char>(back.begin(), back.begin() + static_cast<long>(committed.size())), committed);
  EXPECT_EQ(curr_thd()->held_num, 0);
}

TEST_F(IotRowChange, RowLockTakesOverInactiveHoldersAndChecksTheSnapshot) {
  Store *s = store();
  TransCtl *t1 = begin();
  Place p = put(s, key_row(3, 20));
  commit(t1);
  TransCtl *t2 = begin();
  uint32_t mine = static_cast<uint32_t>(t2->trans_id & 0xFFFFFF);
  set_lock_id(s, p, 0x7FFFF0);  // a transaction that is not active
  ASSERT_FALSE(iot_lock_holder_active(0x7FFFF0));
  lock_iot_row(s, p.blk, p.slot, p.rec);
  EXPECT_EQ(brow_lock_id(at(s, p).data()), mine);
  // The own lock is left alone: the page does not change.
  auto page = sblk(s, p.blk);
  lock_iot_row(s, p.blk, p.slot, p.rec);
  EXPECT_EQ(sblk(s, p.blk), page);
  unlock_iot_row(s, p.blk, p.slot, p.rec);
  EXPECT_EQ(brow_lock_id(at(s, p).data()), 0u);
  commit(t2);
  // A writer that committed after a snapshot transaction began.
  for (int iso : {2, 1}) {
    SCOPED_TRACE(iso);
    TransCtl *reader = begin();
    reader->iso_level = static_cast<uint8_t>(iso);
    TransCtl *w = begin();
    Record *rec = make_record(curr_mem(), 2);
    rec->cols[1].flags2 |= 0x02;  // set to NULL
    ASSERT_EQ(update_iot_row(s, p.blk, p.slot, p.rec, rec, 0), 0);
    commit(w);
    use(reader);
    int err = err_of([&] { lock_iot_row(s, p.blk, p.slot, p.rec); });
    EXPECT_EQ(err, iso > 1 ? 372 : 0);
    if (iso == 1) {
      EXPECT_EQ(brow_lock_id(at(s, p).data()), reader->trans_id & 0xFFFFFF);
    }
    commit(reader);
  }
  EXPECT_EQ(curr_thd()->held_num, 0);
}

TEST_F(IotRowChange, InsertRefusesKeysOfLiveRows) {
  Store *s = store();
  TransCtl *t1 = begin();
  Place a = put(s, key_row(5, 20));
  uint64_t rowid[2];
  auto dup = key_row(5, 30);
  EXPECT_EQ(insert_iot_row(s, dup.data(), kKeyI8, 1, rowid, 0), 12);  // own live row
  commit(t1);
  TransCtl *t2 = begin();
  int slots = blk_tup_num(sblk(s, 0).data());
  EXPECT_EQ(insert_iot_row(s, dup.data(), kKeyI8, 1, rowid, 0), 12);  // committed row
  EXPECT_EQ(blk_tup_num(sblk(s, 0).data()), slots);
  ASSERT_EQ(delete_iot_row(s, a.blk, a.slot, a.rec, 0), 0);
  EXPECT_EQ(insert_iot_row(s, dup.data(), kKeyI8, 1, rowid, 0), 0);  // deleted by the own transaction
  Place b{static_cast<short>((rowid[0] >> 16) & 0xFFFF), static_cast<short>(rowid[0] & 0xFFFF), rowid[1]};
  ASSERT_EQ(delete_iot_row(s, b.blk, b.slot, b.rec, 0), 0);
  commit(t2);
  begin();
  auto again = key_row(5, 40);
  EXPECT_EQ(insert_iot_row(s, again.data(), kKeyI8, 1, rowid, 0), 0);  // both deletes committed
  EXPECT_EQ(curr_thd()->held_num, 0);
}

// Two sessions insert one new key: the second waits for the first and gets
// 12 when the first commits, nothing when it rolls back.
TEST_F(IotRowChange, SecondInserterWaitsForTheFirst) {
  Store *s = store();
  begin();
  put(s, key_row(1, 20));  // the root exists before the sessions start
  TxnActor a, b;
  auto session_insert = [s](int64_t key, TransCtl **out) {
    TransCtl *t = take_trans_ctl();
    t->iso_level = 1;
    bind_trans(t);
    tx_model->begin_command(false);
    if (out) *out = t;
    auto row = key_row(key, 20);
    uint64_t rowid[2];
    return insert_iot_row(s, row.data(), kKeyI8, 1, rowid, 0);
  };
  for (bool commit_first : {true, false}) {
    SCOPED_TRACE(commit_first);
    int64_t key = commit_first ? 70 : 71;
    TransCtl *ta = nullptr, *tb = nullptr;
    ASSERT_EQ(a.run([&] { return session_insert(key, &ta); }), 0);
    std::future<int> fb = b.start([&] {
      int rc = session_insert(key, &tb);
      tx_model->commit_trans(tb);
      return rc;
    });
    EXPECT_EQ(fb.wait_for(std::chrono::milliseconds(test_ms(300))), std::future_status::timeout);
    a.run([&] {
      if (commit_first)
        tx_model->commit_trans(ta);
      else
        tx_model->abort_trans(ta);
      return 0;
    });
    if (fb.wait_for(std::chrono::milliseconds(test_ms(20000))) != std::future_status::ready) {
      ADD_FAILURE() << "the second session was not woken";
      abort_lock_waiter(b.thd()->tid, ABORT_BY_ADMIN);
    }
    EXPECT_EQ(fb.get(), commit_first ? 12 : 0);
  }
}

}  // namespace iot_row_test
