// Long heap rows: the layout of a chain over the blocks that follow the
// first piece, its reassembly, its replay from the log, updates of chained
// rows and replacements whose tail moves to the overflow store.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_heap_fixture.h"

namespace heap_chain_test {

using heap_test::HeapEnv;

uint64_t link_at(const char *p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// A row of one column of d bytes whose bytes vary, so that misplaced
// pieces show.
Row *varied_row(int d) {
  Record *r = make_record(curr_mem(), 1);
  std::string v(static_cast<size_t>(d), 0);
  for (int i = 0; i < d; i++) v[static_cast<size_t>(i)] = static_cast<char>('A' + (i * 7 + i / 251) % 53);
  var_set_bytes(&r->cols[0], v.data(), static_cast<uint32_t>(d));
  r->cols[0].flags |= VAR_NOTNULL;
  return make_heap_row(curr_mem(), r, false);
}

std::string ai(Store *s, int blk, int slot) {
  ZPVar v{};
  copy_ai_row(s, static_cast<int16_t>(blk), static_cast<int16_t>(slot), &v);
  std::string out(var_data(&v), v.len);
  var_free(&v);
  return out;
}

TEST_F(HeapEnv, A40000ByteRowIsAFirstPieceThreeFullPiecesAndALastOne) {
  Store *s = store();
  begin();
  Row *row = varied_row(40000 - 23);
  ASSERT_EQ(heap_row_space(row_bytes(row)), 40000);
  uint64_t p0 = xlog_put_pos;
  ROWID id{};
  ASSERT_EQ(insert_heap_row(s, row, 0, id, 0), 0);
  EXPECT_EQ(id.pos, make_row_pos(77, 0, 0));
  std::string img(row_bytes(row), 40000);
  ASSERT_TRUE(row_flags(img.data()) & ROW_CONTINUED);
  // Block 0: 8156 row bytes and a link to (1, 0).
  auto b0 = sblk(s, 0);
  ASSERT_EQ(blk_tup_num(b0.data()), 1);
  EXPECT_EQ(slot_length(blk_slot(b0.data(), 0)), 8164);
  EXPECT_EQ(blk_slot(b0.data(), 0) & SLOT_NOT_LIVE, 0u);
  EXPECT_EQ(std::memcmp(b0.data() + BLK_HEAD_SIZE, img.data(), 8156), 0);
  EXPECT_EQ(link_at(b0.data() + BLK_HEAD_SIZE + 8156), make_row_pos(0, 1, 0));
  // Blocks 1 to 3: full continuation pieces in slot 0; block 4: the rest.
  int off = 8156;
  for (int b = 1; b <= 4; b++) {
    auto blk = sblk(s, b);
    int want = b < 4 ? 8156 : 7376;
    ASSERT_EQ(blk_tup_num(blk.data()), 1) << b;
    uint32_t e = blk_slot(blk.data(), 0);
    EXPECT_TRUE(e & SLOT_OVERFLOW) << b;
    EXPECT_EQ(slot_length(e), want + 8) << b;
    const char *piece = blk.data() + slot_offset(e);
    EXPECT_EQ(std::memcmp(piece, img.data() + off, static_cast<size_t>(want)), 0) << b;
    EXPECT_EQ(link_at(piece + want), b < 4 ? make_row_pos(0, b + 1, 0) : 0u) << b;
    off += want;
  }
  EXPECT_EQ(off, 40000);
  EXPECT_EQ(s->hot_blk, 4);
  EXPECT_EQ(ai(s, 0, 0), img);
  EXPECT_EQ(heap_types(p0), (std::vector<int>{19, 22, 19, 23, 19, 23, 19, 23, 19, 23}));
}

TEST_F(HeapEnv, AChainReplayedOverFilledBlocksIsRebuiltExactly) {
  Store *s = store();
  begin();
  uint64_t p0 = xlog_put_pos;
  ROWID id{};
  ASSERT_EQ(insert_heap_row(s, row_of(500), 0, id, 0), 0);
  ASSERT_EQ(insert_heap_row(s, varied_row(20000), 0, id, 0), 0);
  ASSERT_EQ(insert_heap_row(s, row_of(700), 0, id, 0), 0);
  std::vector<std::vector<char>> want;
  for (int b = 0; b <= s->hot_blk; b++) want.push_back(sblk(s, b));
  std::string row1 = ai(s, 0, 1);
  for (auto &r : records(p0)) {
    if (!((r.type >= 19 && r.type <= 33) || r.type == 78) || !xredo_fn_tab[r.type]) continue;
    ASSERT_EQ(xredo_fn_tab[r.type](r.bytes.data()), 1) << r.type;
  }
  for (int b = 0; b <= s->hot_blk; b++) {
    auto got = sblk(s, b);
    EXPECT_EQ(std::memcmp(got.data() + 14, want[b].data() + 14, got.size() - 14), 0) << "block " << b;
    EXPECT_EQ(blk_chg_no(got.data()), blk_chg_no(want[b].data())) << b;
  }
  EXPECT_EQ(ai(s, 0, 1), row1);
}

TEST_F(HeapEnv, UpdatingAChainedRowReplacesItWithRecord24AndItem105AndRollsBack) {
  Store *s = store();
  TransCtl *c = begin();
  ROWID id{};
  Record *rec = rec_ints({1, 2});
  std::string text(12000, 'q');
  Record *wide = make_record(curr_mem(), 3);
  for (int i = 0; i < 2; i++) var_copy(&wide->cols[i], &rec->cols[i]);
  var_set_bytes(&wide->cols[2], text.data(), static_cast<uint32_t>(text.size()));
  wide->cols[2].flags |= VAR_NOTNULL;
  ASSERT_EQ(insert_heap_row(s, make_heap_row(curr_mem(), wide, false), 0, id, 0), 0);
  commit(c);
  std::string before = ai(s, 0, 0);
  TransCtl *t = begin();
  uint64_t p0 = xlog_put_pos;
  int64_t v = 9;
  Record *r = make_record(curr_mem(), 3);
  var_set_bytes(&r->cols[1], &v, 8);
  r->cols[1].flags |= VAR_NOTNULL;
  r->cols[1].flags2 |= 0x02;
  ASSERT_EQ(update_heap_row(s, 0, 0, r, HEAP_F_SAME_SIZE), 0);
  // The tail pieces are rewritten (27) before the slot's record 24.
  auto types = heap_types(p0);
  ASSERT_FALSE(types.empty());
  EXPECT_EQ(types.back(), 24);
  for (int ty : types) EXPECT_TRUE(ty == 24 || ty == 27) << ty;
  EXPECT_EQ(undo_types(t).front(), 105);
  std::string now = ai(s, 0, 0);
  ASSERT_EQ(now.size(), before.size());
  int off, len;
  ASSERT_TRUE(heap_col_place(now.data(), 1, off, len));
  int64_t got;
  std::memcpy(&got, now.data() + off, 8);
  EXPECT_EQ(got, 9);
  EXPECT_EQ(now.substr(off + 8), before.substr(off + 8)) << "the long column is kept";
  rollback(t);
  std::string back = ai(s, 0, 0);
  EXPECT_EQ(back.substr(ROW_OFF_FLAGS), before.substr(ROW_OFF_FLAGS));
  EXPECT_EQ(row_writer(back.data()), row_writer(before.data()));
}

TEST_F(HeapEnv, AReplacementThatNoLongerFitsTheBlockMovesItsTailToTheOverflowStore) {
  Store *s = store();
  begin();
  ROWID a{}, b{};
  ASSERT_EQ(insert_heap_row(s, row_of(300, 'a'), 0, a, 0), 0);
  ASSERT_EQ(insert_heap_row(s, row_of(7000, 'b'), 0, b, 0), 0);
  int P = slot_length(blk_slot(sblk(s, 0).data(), 0));
  std::string big(5000, 'n');
  Record *r = make_record(curr_mem(), 1);
  var_set_bytes(&r->cols[0], big.data(), 5000);
  r->cols[0].flags |= VAR_NOTNULL;
  r->cols[0].flags2 |= 0x02;
  uint64_t p0 = xlog_put_pos;
  ASSERT_EQ(update_heap_row(s, 0, 0, r, 0), 0);
  auto blk = sblk(s, 0);
  EXPECT_EQ(slot_length(blk_slot(blk.data(), 0)), P) << "the slot keeps its length";
  const char *piece = blk.data() + slot_offset(blk_slot(blk.data(), 0));
  EXPECT_TRUE(row_flags(piece) & ROW_CONTINUED);
  uint64_t link = link_at(piece + P - 8);
  EXPECT_GE(row_pos_store(link), static_cast<uint32_t>(OV_STORE_FIRST)) << "a store of the overflow store's chain";
  EXPECT_NE(row_pos_store(link), s->sto_no);
  std::string img = ai(s, 0, 0);
  int len;
  const char *c0 = srow_col(reinterpret_cast<const SRow *>(img.data() + ROW_HDR_LEN), 0, &len);
  EXPECT_EQ(std::string(c0, static_cast<size_t>(len)), big);
  EXPECT_EQ(ai(s, 0, 1).size(), 7023u) << "the other row is untouched";
  auto types = heap_types(p0);
  ASSERT_FALSE(types.empty());
  EXPECT_EQ(types.back(), 24);
}

}  // namespace heap_chain_test

namespace heap_chain_test {

// One byte more than the last block's room chains a row longer than a
// quarter block instead of opening a new block for it.
TEST_F(HeapEnv, ALongRowOneByteOverTheRoomStartsItsChainInTheLastBlock) {
  Store *s = store();
  begin();
  ROWID id{};
  const int R = 3000;
  ASSERT_EQ(insert_heap_row(s, row_of(8160 - R - 23), 0, id, 0), 0);
  ASSERT_EQ(insert_heap_row(s, varied_row(R + 1 - 23), 0, id, 0), 0);
  EXPECT_EQ(id.pos, make_row_pos(77, 0, 1));
  auto b0 = sblk(s, 0);
  EXPECT_EQ(slot_length(blk_slot(b0.data(), 1)), R) << "the first piece fills the room";
  EXPECT_EQ(blk_free_size(b0.data()), 0);
  auto b1 = sblk(s, 1);
  EXPECT_EQ(slot_length(blk_slot(b1.data(), 0)), 1 + 8 + 8) << "the 9 bytes left and the last link";
  EXPECT_EQ(ai(s, 0, 1).size(), static_cast<size_t>(R + 1));
}

TEST_F(HeapEnv, TheEndRowIsTheLastSlotOfTheLastBlock) {
  Store *s = store();
  begin();
  int16_t blk = 5, slot = 5;
  EXPECT_FALSE(get_end_row(s, blk, slot));
  ROWID id{};
  ASSERT_EQ(insert_heap_row(s, row_of(300), 0, id, 0), 0);
  ASSERT_EQ(insert_heap_row(s, varied_row(9000), 0, id, 0), 0);
  ASSERT_TRUE(get_end_row(s, blk, slot));
  EXPECT_EQ(blk, 1);
  EXPECT_EQ(slot, 0);
}

TEST_F(HeapEnv, RebuildingAStoreIsRefusedBeforeAnythingChanges) {
  Store *s = store();
  begin();
  ROWID id{};
  ASSERT_EQ(insert_heap_row(s, row_of(300), 0, id, 0), 0);
  uint64_t n = s->lsn;
  try {
    rebuild_heap(s, nullptr, nullptr, 0);
    FAIL() << "no error";
  } catch (const ZPEx &e) {
    EXPECT_EQ(e.number, 245);
  }
  EXPECT_EQ(s->lsn, n);
}

}  // namespace heap_chain_test

namespace heap_chain_test {

// A row updated over and over in one transaction, its image growing into
// the overflow store and shrinking again, comes back whole on rollback.
TEST_F(HeapEnv, RepeatedLongAndShortUpdatesOfARowRollBackToItsImage) {
  Store *s = store();
  TransCtl *t0 = begin();
  ROWID id{};
  ASSERT_EQ(insert_heap_row(s, row_of(48, 'a'), 10, id, 0), 0);
  commit(t0);
  std::string before = ai(s, 0, 0);
  TransCtl *t1 = begin();
  for (int n = 0; n < 8; n++) {
    bool long_image = n % 2 == 0 || n == 5;
    Record *r = make_record(curr_mem(), 1);
    std::string v(long_image ? 400 : 48, static_cast<char>('b' + n));
    var_set_bytes(&r->cols[0], v.data(), static_cast<uint32_t>(v.size()));
    r->cols[0].flags |= VAR_NOTNULL;
    r->cols[0].flags2 |= 0x02;
    ASSERT_EQ(update_heap_row(s, 0, 0, r, long_image ? 0 : HEAP_F_SAME_SIZE), 0) << n;
    std::string now = ai(s, 0, 0);
    ASSERT_NE(now.find(v), std::string::npos) << n;
  }
  rollback(t1);
  commit(t1);
  EXPECT_EQ(ai(s, 0, 0).substr(ROW_OFF_FLAGS + 1), before.substr(ROW_OFF_FLAGS + 1));
}

}  // namespace heap_chain_test

namespace heap_chain_test {

// A row first updated in place (a partial update) and then replaced by a
// long image stays chained when the replacement is rolled back: rolling
// back the partial update then has to restore its columns through the
// chain, not over the slot's link.
TEST_F(HeapEnv, APartialUpdateBeforeALongOneRollsBackOverTheChain) {
  Store *s = store();
  TransCtl *t0 = begin();
  ROWID id{};
  ASSERT_EQ(insert_heap_row(s, row_of(48, 'a'), 10, id, 0), 0);
  // Neighbours fill the block: a long image cannot grow the slot.
  while (row_pos_blk(id.pos) == 0) ASSERT_EQ(insert_heap_row(s, row_of(48, 'z'), 0, id, 0), 0);
  commit(t0);
  std::string before = ai(s, 0, 0);
  auto start = sblk(s, 0);
  uint64_t p0 = xlog_put_pos;
  TransCtl *t1 = begin();
  const bool longs[] = {false, true, false, true, false};
  for (int n = 0; n < 5; n++) {
    Record *r = make_record(curr_mem(), 1);
    std::string v(longs[n] ? 400 : 48, static_cast<char>('b' + n));
    var_set_bytes(&r->cols[0], v.data(), static_cast<uint32_t>(v.size()));
    r->cols[0].flags |= VAR_NOTNULL;
    r->cols[0].flags2 |= 0x02;
    ASSERT_EQ(update_heap_row(s, 0, 0, r, longs[n] ? 0 : HEAP_F_SAME_SIZE), 0) << n;
    ASSERT_NE(ai(s, 0, 0).find(v), std::string::npos) << n;
  }
  rollback(t1);
  commit(t1);
  EXPECT_EQ(ai(s, 0, 0).substr(ROW_OFF_FLAGS + 1), before.substr(ROW_OFF_FLAGS + 1));
  // The log of the updates and their rollback, replayed over the block as
  // it was before them, rebuilds it.
  auto want = sblk(s, 0);
  Buffer *b = lock_store_blk(s, 0, BUF_X);
  std::memcpy(b->data, start.data(), start.size());
  unlock_buff(b, 1, true);
  for (auto &r : records(p0)) {
    if (!((r.type >= 19 && r.type <= 33) || r.type == 78) || !xredo_fn_tab[r.type]) continue;
    ASSERT_EQ(xredo_fn_tab[r.type](r.bytes.data()), 1) << r.type;
  }
  auto got = sblk(s, 0);
  EXPECT_EQ(std::memcmp(got.data() + 14, want.data() + 14, got.size() - 14), 0);
  EXPECT_EQ(ai(s, 0, 0).substr(ROW_OFF_FLAGS + 1), before.substr(ROW_OFF_FLAGS + 1));
}

}  // namespace heap_chain_test
