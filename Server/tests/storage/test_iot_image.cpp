// Index-organised row images (the current image, the version a reader sees,
// an address a split made stale) and the key presence checks, over real
// iotlets whose rows were written, updated and deleted by transactions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "iot_read_fixture.h"
#include "storage/btlet.h"
#include "storage/iot_image.h"

namespace iot_image_test {

using iot_read_test::IotReadEnv;
using iot_read_test::Place;

class IotImage : public IotReadEnv {};

// The visible image for each combination of deleted mark, writer
// visibility and older versions, read by a transaction that began after
// the committed writers and sees none of the open one's changes.
TEST_F(IotImage, VisibleImageOfEachRowState) {
  Store *s = store();
  TransCtl *old = begin();
  Place del_seen = put(s, 1), del_open = put(s, 2), del_open_noundo = put(s, 3), live = put(s, 4),
        upd_open = put(s, 5, 20, 'a');
  commit(old);
  TransCtl *gone = begin();
  remove(s, del_seen);
  commit(gone);
  begin();  // stays open
  remove(s, del_open);
  remove(s, del_open_noundo, 2);
  set_payload(s, upd_open, 30, 'b');
  Place new_open = put(s, 6);
  Place new_then_upd = put(s, 7, 20, 'c');
  set_payload(s, new_then_upd, 25, 'd');
  reader();
  struct Case {
    const char *what;
    Place at;
    bool null;
    std::string payload;
  } cases[] = {
      {"deleted, writer seen", del_seen, true, ""},
      {"deleted, writer open, older version", del_open, false, std::string(20, 'p')},
      {"deleted, writer open, no older version", del_open_noundo, false, std::string(20, 'p')},
      {"live, writer seen", live, false, std::string(20, 'p')},
      {"live, writer open, older version", upd_open, false, std::string(20, 'a')},
      {"live, writer open, no older version", new_open, true, ""},
      {"live, writer open, every version its own", new_then_upd, true, ""},
  };
  ZPVar v{};
  for (const Case &c : cases) {
    copy_vi_brow(s, c.at.blk, c.at.slot, c.at.rec, &v);
    ASSERT_EQ(var_is_null(&v), c.null) << c.what;
    if (c.null) {
      EXPECT_EQ(v.buf, nullptr) << c.what;
      continue;
    }
    EXPECT_EQ(payload_of(var_data(&v)), c.payload) << c.what;
    EXPECT_EQ(brow_rec_id(var_data(&v)), c.at.rec) << c.what;
    EXPECT_FALSE(brow_deleted(var_data(&v))) << c.what;
    EXPECT_EQ(v.len, static_cast<uint32_t>(brow_len(var_data(&v)))) << c.what;
    EXPECT_EQ(var_data(&v)[v.len], 0) << c.what;
  }
  // The current image is what the open transaction wrote, deleted mark
  // included.
  copy_ai_brow(s, del_open.blk, del_open.slot, del_open.rec, &v);
  ASSERT_FALSE(var_is_null(&v));
  EXPECT_TRUE(brow_deleted(var_data(&v)));
  copy_ai_brow(s, upd_open.blk, upd_open.slot, upd_open.rec, &v);
  EXPECT_EQ(payload_of(var_data(&v)), std::string(30, 'b'));
  // A record id that is nowhere gives NULL.
  copy_ai_brow(s, live.blk, live.slot, live.rec + 1000, &v);
  EXPECT_TRUE(var_is_null(&v));
  var_free(&v);
  EXPECT_EQ(curr_thd()->held_num, 0);
}

// Rows move right when their page splits: an address taken before the
// splits still finds the row by its record id, and a held page's empty
// slot is refused with 20 and released.
TEST_F(IotImage, StaleAddressAndBadSlot) {
  Store *s = store();
  TransCtl *w = begin();
  std::vector<Place> at;
  for (int k = 1; k <= 60; k++) at.push_back(put(s, k, 300, 'a' + k % 20, 2));
  commit(w);
  reader();
  ASSERT_GT(s->hot_blk, 2);
  ZPVar v{};
  int moved = 0;
  for (int k = 1; k <= 60; k++) {
    Place p = at[static_cast<size_t>(k - 1)];
    Place first = Place{0, p.slot, p.rec};  // the leftmost leaf: where every row began
    copy_ai_brow(s, first.blk, first.slot, first.rec, &v);
    ASSERT_FALSE(var_is_null(&v)) << k;
    EXPECT_EQ(key_of(var_data(&v)), k);
    copy_vi_brow(s, first.blk, first.slot, first.rec, &v);
    ASSERT_FALSE(var_is_null(&v)) << k;
    EXPECT_EQ(key_of(var_data(&v)), k);
    moved += p.blk != 0;
  }
  EXPECT_GT(moved, 30);
  Buffer *b = bt_lock(s, 0, BUF_S);
  try {
    copy_ai_brow(b, static_cast<short>(blk_tup_num(b->data)), &v);
    FAIL() << "no error";
  } catch (const ZPEx &e) {
    EXPECT_EQ(e.number, 20);
  }
  EXPECT_EQ(curr_thd()->held_num, 0);
  var_free(&v);
}

// The presence count: uncommitted inserts and deletes count, committed
// deletes do not, the count stops at 2 (equal keys bulk-loaded: inserts
// refuse them).
TEST_F(IotImage, KeyCountByRowState) {
  Store *s = store();
  Key *k1 = ikey(1);
  EXPECT_EQ(iot_check_ukey(s, k1, 1), 0);  // no page yet
  TransCtl *old = begin();
  put(s, 1);
  Place two = put(s, 2), three = put(s, 3);
  commit(old);
  load(s, 5);
  load(s, 5);
  load(s, 5);
  TransCtl *gone = begin();
  remove(s, three);
  commit(gone);
  begin();
  remove(s, two);
  put(s, 4);
  reader();
  struct Case {
    int64_t key;
    int count;
  } cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 0}, {4, 1}, {5, 2}, {6, 0}};
  for (const Case &c : cases) {
    Key *k = ikey(c.key);
    EXPECT_EQ(iot_check_ukey(s, k, 1), c.count) << c.key;
    EXPECT_EQ(iot_check_fkey(s, k, 1), c.count) << c.key;
    key_free(k);
  }
  key_free(k1);
  EXPECT_EQ(curr_thd()->held_num, 0);
}

// Equal keys spread over several leaves: the descent stops at the last
// separator strictly lower than the key, so a live row in the first leaf of
// the run is found even when every later copy is deleted; and every key of
// a multi-level iotlet is found once, those that open a leaf included.
TEST_F(IotImage, KeyCountAcrossLeaves) {
  Store *s = store();
  TransCtl *w = begin();
  std::vector<Place> run;
  for (int k = 1; k <= 400; k++) put(s, k, 200, 'k', 2);
  commit(w);
  for (int i = 0; i < 40; i++) run.push_back(load(s, 500, 300, 'r'));
  TransCtl *d = begin();
  for (size_t i = 1; i < run.size(); i++) remove(s, run[i], 2);
  commit(d);
  reader();
  Key *k = ikey(500);
  EXPECT_EQ(iot_check_ukey(s, k, 1), 1);
  key_free(k);
  int opening = 0;
  for (int b = 1; b <= s->hot_blk; b++) {
    Buffer *x = bt_lock(s, b, BUF_S);
    if (blk_kind(x->data) == IOT_LEAF) opening++;
    unlock_buff(x, 1, false);
  }
  ASSERT_GT(opening, 20);
  for (int v = 0; v <= 401; v++) {
    Key *q = ikey(v);
    EXPECT_EQ(iot_check_fkey(s, q, 1), v >= 1 && v <= 400 ? 1 : 0) << v;
    key_free(q);
  }
  EXPECT_EQ(curr_thd()->held_num, 0);
}

}  // namespace iot_image_test
