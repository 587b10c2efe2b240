// B-tree let redo replay, replica apply and the format conversion.
#include "btlet_test_fixture.h"

namespace btlet_redo_test {

using namespace btfix;

const uint16_t kI8[1] = {TID_I8};

class BtletRedo : public BtletEnv {
 protected:
  int ins(Store *s, uint64_t pos, int64_t key) {
    auto r = lrow(pos, key);
    return btlet_insert(s, r.data(), kI8, 1);
  }
  static std::vector<char> rec(int type, uint64_t chg, uint32_t sto, int blk, int slot, int extra = 0) {
    std::vector<char> r(static_cast<size_t>(24 + extra), 0);
    uint16_t t = static_cast<uint16_t>(type);
    std::memcpy(r.data(), &t, 2);
    std::memcpy(r.data() + 8, &chg, 8);
    std::memcpy(r.data() + 16, &sto, 4);
    wr16(r.data(), 20, blk);
    wr16(r.data(), 22, slot);
    return r;
  }
  std::vector<long long> all(Store *s) {
    Key *lo = key_alloc(0), *hi = key_alloc(0);
    XVector1K<long long> out;
    btlet_get_rowposs(s, lo, hi, 1, nullptr, out);
    key_free(lo);
    key_free(hi);
    return to_vec(out);
  }
};

TEST_F(BtletRedo, InsertReplayedTwiceInsertsOnce) {
  Store *s = new_let();
  auto before = page(s, 1);
  uint64_t from = xlog_put_pos;
  ASSERT_EQ(ins(s, 42, 7), 0);
  auto after = page(s, 1);
  auto recs = records_since(from);
  ASSERT_EQ(recs.size(), 1u);
  uint16_t type;
  std::memcpy(&type, recs[0].data(), 2);
  EXPECT_EQ(type, 42);
  EXPECT_EQ(recs[0].size(), lrow(42, 7).size() + 32);
  put_page(s, 1, before);
  EXPECT_EQ(redo_btlet_insert(recs[0].data()), 1);
  EXPECT_EQ(redo_btlet_insert(recs[0].data()), 1);
  EXPECT_EQ(norm(page(s, 1)), norm(after));
  EXPECT_EQ(blk_tup_num(page(s, 1).data()), 2);
  uint64_t chg;
  std::memcpy(&chg, recs[0].data() + 8, 8);
  EXPECT_EQ(s->lsn, chg);
  // A store that is gone: 0; a store not in use: 1 and nothing done.
  std::vector<char> gone = recs[0];
  uint32_t none = 60000;
  std::memcpy(gone.data() + 16, &none, 4);
  EXPECT_EQ(redo_btlet_insert(gone.data()), 0);
  store_set_state(s, 0);
  put_page(s, 1, before);
  EXPECT_EQ(redo_btlet_insert(recs[0].data()), 1);
  EXPECT_EQ(page(s, 1), before);
}

// Replay of a let's format record (40) followed by its inserts, over a
// store whose record already carries a much higher change number (saved
// after the inserts, before the crash): the format takes the record's
// number, so every later insert is replayed and no entry is lost.
TEST_F(BtletRedo, FormatReplayKeepsTheLaterRecords) {
  Store *s = new_let(false);
  uint64_t from = xlog_put_pos;
  btlet_init_root_page(s, true, false);
  for (int i = 1; i <= 5; i++) ASSERT_EQ(ins(s, static_cast<uint64_t>(i), i), 0);
  auto want = all(s);
  ASSERT_EQ(want.size(), 5u);
  auto recs = records_since(from);
  std::vector<char> zero(static_cast<size_t>(g_blk_size), 0);
  put_page(s, 0, zero);
  put_page(s, 1, zero);
  s->lsn += 1000;
  for (auto &r : recs) {
    uint16_t type;
    std::memcpy(&type, r.data(), 2);
    if (type == 40) {
      EXPECT_EQ(redo_btlet_init(r.data()), 1);
    } else if (type == 42) {
      EXPECT_EQ(redo_btlet_insert(r.data()), 1);
    }
  }
  EXPECT_EQ(all(s), want);
}

TEST_F(BtletRedo, RecordEdgeCases) {
  Store *s = new_let();
  for (int i = 1; i <= 5; i++) ASSERT_EQ(ins(s, static_cast<uint64_t>(i), i), 0);
  uint64_t chg = s->lsn + 10;
  // 42 whose row does not fit: only the change number moves.
  auto leaf = page(s, 1);
  int big = blk_free_size(leaf.data()) - 4;
  auto r42 = rec(42, chg, s->sto_no, 1, 1, big + 8);
  wr16(r42.data(), 24, big);
  EXPECT_EQ(redo_btlet_insert(r42.data()), 1);
  auto now = page(s, 1);
  EXPECT_EQ(blk_chg_no(now.data()), chg);
  EXPECT_EQ(blk_tup_num(now.data()), 6);
  // 45 for slot 0 keeps the slot and sets all ones.
  auto r45 = rec(45, chg + 1, s->sto_no, 1, 0);
  EXPECT_EQ(redo_btlet_del(r45.data()), 1);
  now = page(s, 1);
  EXPECT_EQ(blk_tup_num(now.data()), 6);
  EXPECT_EQ(irow_pos(blk_tup(now.data(), 0)), BT_POS_NONE);
  // 45 for slot 3 removes it; an older one is skipped.
  auto r45b = rec(45, chg + 2, s->sto_no, 1, 3);
  EXPECT_EQ(redo_btlet_del(r45b.data()), 1);
  EXPECT_EQ(redo_btlet_del(r45b.data()), 1);
  EXPECT_EQ(blk_tup_num(page(s, 1).data()), 5);
  // 44 below the highest block leaves the counter alone.
  s->hot_blk = 9;
  auto img = page(s, 1);
  int d = 4 * blk_tup_num(img.data());
  int f = g_blk_size - d - blk_free_size(img.data());
  auto r44 = rec(44, chg + 3, s->sto_no, 5, 0, f + d + 8);
  wr16(r44.data(), 22, f);
  wr16(r44.data(), 24, d);
  std::memcpy(r44.data() + 26, img.data(), static_cast<size_t>(f));
  std::memcpy(r44.data() + 26 + f, img.data() + g_blk_size - d, static_cast<size_t>(d));
  EXPECT_EQ(redo_btlet_split2(r44.data()), 1);
  EXPECT_EQ(s->hot_blk, 9);
  auto b5 = page(s, 5);
  EXPECT_EQ(blk_chg_no(b5.data()), chg + 3);
  b5[0] = img[0];
  for (int i = 1; i < 8; i++) b5[static_cast<size_t>(i)] = img[static_cast<size_t>(i)];
  EXPECT_EQ(norm(b5), norm(img));
  wr16(r44.data(), 20, 12);
  EXPECT_EQ(redo_btlet_split2(r44.data()), 1);
  EXPECT_EQ(s->hot_blk, 12);
  // 43 cuts a page back to its first rows with a new right link.
  auto r43 = rec(43, chg + 4, s->sto_no, 5, 0, 4);
  wr16(r43.data(), 22, 12);
  wr16(r43.data(), 24, 2);
  EXPECT_EQ(redo_btlet_split1(r43.data()), 1);
  auto c5 = page(s, 5);
  EXPECT_EQ(blk_tup_num(c5.data()), 2);
  EXPECT_EQ(blk_next_blk(c5.data()), 12);
  EXPECT_EQ(blk_free_size(c5.data()),
            g_blk_size - 24 - slot_length(blk_slot(c5.data(), 0)) - slot_length(blk_slot(c5.data(), 1)) - 8);
}

TEST_F(BtletRedo, ReplicaApply) {
  Store *s = create_store(7, 0, 2, 0, 0, 0, kData);  // a replica copy
  ASSERT_NE(s, nullptr);
  on_sync_btlet_init(s->sto_no);
  EXPECT_EQ(s->hot_blk, 1);
  auto r = lrow(5, 50);
  on_sync_btlet_insert(s->sto_no, 1, 1, r.data(), static_cast<int>(r.size()));
  auto r2 = lrow(6, 60);
  on_sync_btlet_insert(s->sto_no, 1, 2, r2.data(), static_cast<int>(r2.size()));
  EXPECT_EQ(btlet_check_irows(s), 2);
  // A split shipped with its path: the copy repeats it without a search.
  VStack path;
  vstack_clear(path);
  vstack_push(path, s, -1, -1);
  vstack_push(path, s, 0, 0);
  auto r3 = lrow(7, 70);
  on_sync_btlet_split_insert(s->sto_no, path, 1, 3, r3.data(), 1);
  EXPECT_EQ(s->hot_blk, 2);
  EXPECT_EQ(blk_tup_num(page(s, 0).data()), 2);
  EXPECT_EQ(btlet_check_irows(s), 3);
  on_sync_btlet_delete(s->sto_no, 2, blk_tup_num(page(s, 2).data()) - 1);
  EXPECT_EQ(btlet_check_irows(s), 2);
  try {
    on_sync_btlet_delete(s->sto_no, 2, 40);
    FAIL() << "no error";
  } catch (const ZPEx &e) {
    EXPECT_EQ(e.number, 17);
  }
  // Page images and cuts.
  auto img = page(s, 1);
  int d = 4 * blk_tup_num(img.data());
  int f = g_blk_size - d - blk_free_size(img.data());
  on_sync_btlet_split2(s->sto_no, 3, img.data(), f, img.data() + g_blk_size - d, d);
  EXPECT_EQ(s->hot_blk, 3);
  on_sync_btlet_split1(s->sto_no, 3, 9, 1);
  EXPECT_EQ(blk_tup_num(page(s, 3).data()), 1);
  EXPECT_EQ(blk_next_blk(page(s, 3).data()), 9);
  // A store that is not a replica ignores every change; a missing one raises.
  Store *m = new_let();
  auto before = page(m, 1);
  on_sync_btlet_insert(m->sto_no, 1, 1, r.data(), static_cast<int>(r.size()));
  on_sync_btlet_delete(m->sto_no, 1, 0);
  on_sync_btlet_init(m->sto_no);
  EXPECT_EQ(page(m, 1), before);
  try {
    on_sync_btlet_init(60000);
    FAIL() << "no error";
  } catch (const ZPEx &e) {
    EXPECT_EQ(e.number, 847);
  }
}

// Old layout: a chain of leaves from block 0 in any block order.
TEST_F(BtletRedo, ConversionOfOldChain) {
  Store *s = new_let(false);
  int order[3] = {0, 5, 2};
  int64_t key = 0;
  for (int i = 0; i < 3; i++) {
    std::vector<char> pg(static_cast<size_t>(g_blk_size), 0);
    pg[BLK_OFF_TYPE] = BT_LEAF;
    blk_set_u16(pg.data(), BLK_OFF_FREE_SIZE, static_cast<uint16_t>(g_blk_size - 24));
    wr16(pg.data(), BLK_OFF_NEXT_BLK, i < 2 ? order[i + 1] : -1);
    if (i == 0) {
      char lf[12] = {};
      irow_set_pos(lf, BT_POS_NONE);
      wr16(lf, 8, 12);
      blk_insert_tup(pg.data(), lf, 12);
    }
    for (int j = 0; j < 10; j++) {
      auto r = lrow(static_cast<uint64_t>(key + 1), key);
      key++;
      blk_insert_tup(pg.data(), r.data(), static_cast<int16_t>(r.size()));
    }
    put_page(s, order[i], pg);
  }
  s->hot_blk = 5;
  uint64_t from = xlog_put_pos;
  convert_btlet_format(s, 1, false);
  EXPECT_EQ(blk_next_blk(page(s, 1).data()), 2);
  EXPECT_EQ(blk_next_blk(page(s, 2).data()), 3);
  EXPECT_EQ(blk_next_blk(page(s, 3).data()), -1);
  auto root = page(s, 0);
  EXPECT_EQ(blk_kind(root.data()), BT_LOWER);
  ASSERT_EQ(blk_tup_num(root.data()), 3);
  for (int i = 0; i < 3; i++) EXPECT_EQ(nlrow_child(blk_tup(root.data(), i)), i + 1);
  EXPECT_TRUE(irow_sentinel(blk_tup(root.data(), 0), BT_NLHDR));
  EXPECT_EQ(s->root_blk, 0);
  EXPECT_EQ(s->hot_blk, 3);
  auto got = all(s);
  ASSERT_EQ(got.size(), 30u);
  for (int i = 0; i < 30; i++) EXPECT_EQ(got[static_cast<size_t>(i)], i + 1);
  // Whole-block records for the three leaves and the root.
  int copies = 0;
  for (auto &r : records_since(from)) copies += (r[0] == 18);
  EXPECT_EQ(copies, 4);
  EXPECT_EQ(ins(s, 100, 35), 0);
  EXPECT_EQ(btlet_check_irows(s), 31);
}

}  // namespace btlet_redo_test
