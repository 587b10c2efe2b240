// Heap rows in a local store: deletion marks, updates in place and by
// replacement with their redo records and undo items, the no-undo flag,
// imports and memory stores.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_heap_fixture.h"

namespace heap_row_test {

using heap_test::HeapEnv;

// Reads a column that is eight bytes wide. The bytes are copied out with memcpy, so the column's
// offset in the row need not suit the alignment of an int64_t.
int64_t col_i8(const char *row, int col) {
  int off, len;
  EXPECT_TRUE(heap_col_place(row, col, off, len));
  int64_t v = 0;
  std::memcpy(&v, row + off, 8);
  return v;
}

// The current image of the row as a string.
std::string image(Store *s, int blk, int slot) {
  // Goes through copy_ai_row, so a deleted row still yields its image, and a NULL result becomes
  // an empty string. The length comes from v.len, which keeps zero bytes inside the row, and the
  // bytes are copied before var_free releases the buffer.
  ZPVar v{};
  copy_ai_row(s, static_cast<int16_t>(blk), static_cast<int16_t>(slot), &v);
  std::string out = var_is_null(&v) ? std::string() : std::string(var_data(&v), v.len);
  var_free(&v);
  return out;
}

// A record of n NULL cells whose cell col carries a changed value.
Record *change(int n, int col, const void *bytes, int len) {
  Record *r = make_record(curr_mem(), n);
  var_set_bytes(&r->cols[col], bytes, static_cast<uint32_t>(len));
  r->cols[col].flags |= VAR_NOTNULL;
  // This bit marks the cell as changed. Cells without it keep the stored value; a cell with the
  // bit but without VAR_NOTNULL sets its column to NULL.
  r->cols[col].flags2 |= 0x02;
  return r;
}

TEST_F(HeapEnv, DeletingTwiceInOneTransactionReturnsMinus1338) {
  Store *s = store();
  begin();
  ROWID id{};
  ASSERT_EQ(insert_heap_row(s, row_of(300), 0, id, 0), 0);
  ASSERT_EQ(delete_heap_row(s, 0, 0, 0), 0);
  // Taken after the first delete, so the comparison below covers the refused second delete alone.
  uint64_t n = s->lsn;
  EXPECT_EQ(delete_heap_row(s, 0, 0, 0), HEAP_OWN_DEL);
  EXPECT_EQ(s->lsn, n) << "nothing changed";
  EXPECT_EQ(delete_heap_row(s, 0, 7, 0), HEAP_NO_ROW) << "a slot without a row";
}

TEST_F(HeapEnv, DeletingARowAnotherTransactionDeletedReturns802AndTraces) {
  Store *s = store();
  TransCtl *a = begin();
  ROWID id{};
  ASSERT_EQ(insert_heap_row(s, row_of(300), 0, id, 0), 0);
  ASSERT_EQ(delete_heap_row(s, 0, 0, 0), 0);
  // From here on calls run as b, while a has neither committed nor rolled back its delete.
  TransCtl *b = begin();
  uint64_t n = s->lsn;
  EXPECT_EQ(delete_heap_row(s, 0, 0, 0), HEAP_NO_ROW);
  EXPECT_EQ(s->lsn, n);
  // The trace names the deleting transaction first and the refused one second. lid1 is the low 24
  // bits of a's id: an id of 0x1000005 would be printed as lid1=5.
  std::string want = "delete heap row(sto:" + std::to_string(s->sto_no) + ",blk:0,row:0) error tid1=" +
                     std::to_string(a->trans_id) + ",lid1=" + std::to_string(a->trans_id & 0xFFFFFF) +
                     ",tid2=" + std::to_string(b->trans_id);
  std::string log = read_file("ZPLOG/TRACE.LOG");
  EXPECT_NE(log.find("DelErr"), std::string::npos);
  EXPECT_NE(log.find(want), std::string::npos) << log;
}

// An insert whose undo item cannot be written (the undo spaces cannot grow)
// takes its row back out of the block before the error passes on, for a row
// in one block and for the first piece of a chained row: nothing of the
// failed insert is left for a commit to keep, the next insert takes the same
// slot, and the transaction's rollback still removes what it did insert.
TEST_F(HeapEnv, AnInsertWhoseUndoItemFailsLeavesNoRowInTheBlock) {
  struct Case {
    const char *what;
    // The two cases use different numbers so that each gets a store of its own, where the first
    // row lands in block 0, slot 0.
    uint32_t gno;
    int bytes;
  } cases[] = {{"row in one block", 81, 300}, {"chained row", 82, 9000}};
  // The hook table is shared by the tests, so the real function is kept here and put back right
  // after the failing insert.
  const auto saved = heap_txn_calls.write_undo;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Store *s = store(c.gno);
    TransCtl *t = begin();
    ROWID id{};
    ASSERT_EQ(insert_heap_row(s, row_of(100, 'a'), 0, id, 0), 0);
    // The reference image already holds row 'a'. Taking back the failed insert must therefore
    // restore a block in use, not just empty a fresh one.
    std::vector<char> before = sblk(s, 0);
    int16_t last = s->hot_blk;
    // Raising from the hook makes the insert fail at the point where its undo item is written.
    heap_txn_calls.write_undo = [](UndoItem *, uint16_t) -> uint64_t {
      zp_raise(3, ERR_UNDO_GROW);
      return 0;
    };
    bool raised = false;
    try {
      insert_heap_row(s, row_of(c.bytes, 'b'), 0, id, 0);
    } catch (const ZPEx &e) {
      raised = e.number == ERR_UNDO_GROW;
    }
    // Restored before the checks, because the later insert and the rollback need real undo items.
    heap_txn_calls.write_undo = saved;
    EXPECT_TRUE(raised);
    std::vector<char> after = sblk(s, 0);
    EXPECT_EQ(blk_tup_num(after.data()), 1) << "the failed row's slot is gone";
    EXPECT_EQ(blk_free_size(after.data()), blk_free_size(before.data()));
    // Length of the row area, from the end of the block header to the end of the data. The header
    // stays out of the byte comparison; its row count and free size are compared on their own
    // above.
    const size_t rows = static_cast<size_t>(blk_data_end(before.data()) - BLK_HEAD_SIZE);
    EXPECT_EQ(std::memcmp(after.data() + BLK_HEAD_SIZE, before.data() + BLK_HEAD_SIZE, rows), 0);
    EXPECT_EQ(blk_slot(after.data(), 0), blk_slot(before.data(), 0));
    EXPECT_EQ(s->hot_blk, last) << "no chain was written";
    ASSERT_EQ(insert_heap_row(s, row_of(c.bytes, 'c'), 0, id, 0), 0);
    // Slot 0 belongs to row 'a', so slot 1 shows that the failed insert did not use up a slot
    // number.
    EXPECT_EQ(row_pos_slot(id.pos), 1);
    rollback(t);
    std::vector<char> gone = sblk(s, 0);
    // Rollback of an insert marks the row deleted and leaves its slot in place, so the count stays
    // 2 and the flags tell that both rows are gone.
    ASSERT_EQ(blk_tup_num(gone.data()), 2);
    for (int i = 0; i < 2; i++) EXPECT_TRUE(row_flags(blk_slot_ptr(gone.data(), i)) & ROW_DELETED) << i;
  }
}

// Covers the cheap path: a plain row whose changed value has the stored width is overwritten where
// it stands, and the redo record carries the new value instead of a whole row.
TEST_F(HeapEnv, ASameSizeUpdateOfAPlainRowIsInPlaceWithRecord25AndItem106) {
  Store *s = store();
  TransCtl *t = begin();
  ROWID id{};
  ASSERT_EQ(insert_heap_row(s, row_ints({10, 20, 30}), 0, id, 0), 0);
  // Log position after the insert, so that the records read from here belong to the update.
  uint64_t p0 = xlog_put_pos;
  int64_t v = 77;
  Record *r = change(3, 1, &v, 8);
  ASSERT_EQ(update_heap_row(s, 0, 0, r, HEAP_F_SAME_SIZE), 0);
  EXPECT_EQ(heap_types(p0), std::vector<int>{25});
  // Undo types come newest first: 106 is the update's item, 104 the insert's.
  EXPECT_EQ(undo_types(t), (std::vector<int>{106, 104}));
  auto recs = records(p0);
  for (auto &rec : recs) {
    if (rec.type != 25) continue;
    EXPECT_EQ(rec.bytes.size(), 56u + 4 + 8);
    EXPECT_EQ(rec.at<uint64_t>(24), static_cast<uint64_t>(t->last_undo_pos)) << "the new undo pointer";
    EXPECT_EQ(rec.at<uint64_t>(32), t->trans_id);
    EXPECT_EQ(rec.at<int16_t>(44), 1);
    EXPECT_EQ(rec.at<int16_t>(46), 1);
    // The value's length, 8, stands at offset 48 and its bytes follow directly at 50, where 77 is
    // read back.
    EXPECT_EQ(rec.at<int16_t>(48), 8);
    EXPECT_EQ(rec.at<int64_t>(50), 77);
  }
  std::string img = image(s, 0, 0);
  EXPECT_EQ(col_i8(img.data(), 0), 10);
  EXPECT_EQ(col_i8(img.data(), 1), 77);
  EXPECT_EQ(col_i8(img.data(), 2), 30);
  // Row, redo record and transaction must name the same undo position, since the row's pointer is
  // what leads to its older version.
  EXPECT_EQ(row_undo_pos(img.data()), static_cast<uint64_t>(t->last_undo_pos));
}

TEST_F(HeapEnv, UpdatingACompressedRowReplacesItWithRecord24AndItem105) {
  Store *s = store();
  TransCtl *t = begin();
  Record *rec = make_record(curr_mem(), 2);
  int64_t k = 5;
  var_set_bytes(&rec->cols[0], &k, 8);
  rec->cols[0].flags |= VAR_NOTNULL;
  std::string text(3000, 'z');
  var_set_bytes(&rec->cols[1], text.data(), static_cast<uint32_t>(text.size()));
  rec->cols[1].flags |= VAR_NOTNULL;
  Row *row = make_heap_row(curr_mem(), rec, true);
  // Guards the premise: if the 3000 equal characters were stored uncompressed, the update could
  // take the in-place path and the test would prove nothing.
  ASSERT_TRUE(row_is_compressed(row));
  ROWID id{};
  ASSERT_EQ(insert_heap_row(s, row, 0, id, 0), 0);
  // Taken before the update, as the stored compressed bytes, for comparison with the undo item.
  std::string old = image(s, 0, 0);
  uint64_t p0 = xlog_put_pos;
  int64_t v = 6;
  // The new value has the old width and the caller says so, yet a compressed row has no column
  // place to overwrite, so record 24 and item 105 are expected instead of 25 and 106.
  ASSERT_EQ(update_heap_row(s, 0, 0, change(2, 0, &v, 8), HEAP_F_SAME_SIZE | HEAP_F_COMPRESS), 0);
  EXPECT_EQ(heap_types(p0), std::vector<int>{24});
  EXPECT_EQ(undo_types(t), (std::vector<int>{105, 104}));
  // The undo item keeps the old stored (compressed) image.
  uint64_t q = static_cast<uint64_t>(t->last_undo_pos);
  UndoItem *it = read_undo_item(q, t->trans_id);
  ASSERT_NE(it, nullptr);
  auto *u = reinterpret_cast<UndoHeapReplace *>(it);
  ASSERT_EQ(u->len, old.size());
  EXPECT_EQ(std::memcmp(u->row, old.data(), old.size()), 0);
  // The item read back belongs to the caller, who frees it once the comparison with u->row is
  // done.
  mc_free(it);
  // The new image: the changed column and the kept one.
  std::string img = image(s, 0, 0);
  ASSERT_TRUE(row_flags(img.data()) & ROW_COMPRESSED);
  ZPVar x{};
  // Columns can be located only in the unpacked row, so the image is decompressed into x, and nr
  // points into x until var_free.
  row_decompress(reinterpret_cast<Row *>(img.data()), &x);
  const char *nr = var_data(&x);
  EXPECT_EQ(col_i8(nr, 0), 6);
  int len;
  const char *c1 = srow_col(reinterpret_cast<const SRow *>(nr + ROW_HDR_LEN), 1, &len);
  EXPECT_EQ(std::string(c1, static_cast<size_t>(len)), text);
  var_free(&x);
  EXPECT_EQ(row_pos_blk(id.pos), 0);
  EXPECT_EQ(row_pos_slot(id.pos), 0);
}

// A changed value longer than its stored place is never cut, even when the
// caller says the sizes are kept: the row is replaced.
TEST_F(HeapEnv, AValueThatDoesNotFitItsPlaceReplacesTheRowInsteadOfBeingCut) {
  Store *s = store();
  begin();
  Record *rec = make_record(curr_mem(), 2);
  var_set_bytes(&rec->cols[0], "abcd", 4);
  rec->cols[0].flags |= VAR_NOTNULL;
  var_set_bytes(&rec->cols[1], "tail", 4);
  rec->cols[1].flags |= VAR_NOTNULL;
  ROWID id{};
  ASSERT_EQ(insert_heap_row(s, make_heap_row(curr_mem(), rec, false), 0, id, 0), 0);
  uint64_t p0 = xlog_put_pos;
  std::string longer = "abcdefghijklmnop";
  // Sixteen bytes are offered for a place of four while the flag claims equal sizes. The update
  // has to compare the lengths itself and fall back to replacement.
  ASSERT_EQ(update_heap_row(s, 0, 0, change(2, 0, longer.data(), static_cast<int>(longer.size())), HEAP_F_SAME_SIZE), 0);
  EXPECT_EQ(heap_types(p0), std::vector<int>{24});
  std::string img = image(s, 0, 0);
  int len;
  const char *c0 = srow_col(reinterpret_cast<const SRow *>(img.data() + ROW_HDR_LEN), 0, &len);
  EXPECT_EQ(std::string(c0, static_cast<size_t>(len)), longer);
  // The longer first column moves the second one, so its content shows that the row was rebuilt
  // and not written over.
  const char *c1 = srow_col(reinterpret_cast<const SRow *>(img.data() + ROW_HDR_LEN), 1, &len);
  EXPECT_EQ(std::string(c1, static_cast<size_t>(len)), "tail");
  EXPECT_NE(read_file("ZPLOG/TRACE.LOG").find("no space old_len(4) < new_len(16) use row replace"), std::string::npos);
}

TEST_F(HeapEnv, WithFlag2NoUndoItemIsWrittenAndTheUndoPointerIsAllOnes) {
  Store *s = store();
  TransCtl *t = begin();
  ROWID id{};
  ASSERT_EQ(insert_heap_row(s, row_ints({1, 2}), 0, id, HEAP_F_NO_UNDO), 0);
  ASSERT_EQ(insert_heap_row(s, row_ints({3, 4}), 0, id, HEAP_F_NO_UNDO), 0);
  int64_t v = 9;
  // Insert, update and delete all get the flag here, since a single undo item from one of them
  // would make the list below non-empty.
  ASSERT_EQ(update_heap_row(s, 0, 0, change(2, 1, &v, 8), HEAP_F_SAME_SIZE | HEAP_F_NO_UNDO), 0);
  ASSERT_EQ(delete_heap_row(s, 0, 1, HEAP_F_NO_UNDO), 0);
  EXPECT_TRUE(undo_types(t).empty());
  // The transaction's last undo position still has its starting value, -1, which means that it has
  // written no item.
  EXPECT_EQ(t->last_undo_pos, -1);
  EXPECT_EQ(row_undo_pos(image(s, 0, 0).data()), ROW_UNDO_NONE);
  EXPECT_EQ(row_undo_pos(image(s, 0, 1).data()), ROW_UNDO_NONE);
}

TEST_F(HeapEnv, ReplacementCompletesTheRecordFromTheOldImage) {
  Store *s = store();
  begin();
  Record *rec = make_record(curr_mem(), 3);
  var_set_bytes(&rec->cols[0], "a", 1);
  rec->cols[0].flags |= VAR_NOTNULL;
  std::string mid(40, 'm');
  var_set_bytes(&rec->cols[1], mid.data(), 40);
  rec->cols[1].flags |= VAR_NOTNULL;
  var_set_bytes(&rec->cols[2], "c", 1);
  rec->cols[2].flags |= VAR_NOTNULL;
  ROWID id{};
  ASSERT_EQ(insert_heap_row(s, make_heap_row(curr_mem(), rec, false), 0, id, 0), 0);
  // Column 0 becomes NULL (keeping its length), 1 stays, 2 grows.
  Record *r = make_record(curr_mem(), 3);
  // Marked as changed but without VAR_NOTNULL: this asks for NULL, unlike cell 1, which has
  // neither flag and is filled from the old row.
  r->cols[0].flags2 |= 0x02;
  var_set_bytes(&r->cols[2], "cccccc", 6);
  r->cols[2].flags |= VAR_NOTNULL;
  r->cols[2].flags2 |= 0x02;
  ASSERT_EQ(update_heap_row(s, 0, 0, r, 0), 0);
  // The update may borrow the old value for this cell while it builds the new row. The cell must
  // be NULL again afterwards, because the record can outlive that image.
  EXPECT_TRUE(var_is_null(&r->cols[1])) << "no cell is left pointing into the old image";
  std::string img = image(s, 0, 0);
  const auto *sr = reinterpret_cast<const SRow *>(img.data() + ROW_HDR_LEN);
  int len;
  EXPECT_TRUE(srow_is_null(sr, 0));
  srow_col(sr, 0, &len);
  // A column set to NULL keeps its stored length, here the one byte of "a".
  EXPECT_EQ(len, 1);
  const char *c1 = srow_col(sr, 1, &len);
  EXPECT_EQ(std::string(c1, static_cast<size_t>(len)), mid);
  const char *c2 = srow_col(sr, 2, &len);
  EXPECT_EQ(std::string(c2, static_cast<size_t>(len)), "cccccc");
}

TEST_F(HeapEnv, ImportKeepsTheImageAsBuiltAndWritesNoRowRecordOrUndo) {
  Store *s = store();
  TransCtl *t = begin();
  ROWID id{};
  uint64_t p0 = xlog_put_pos, n = s->lsn;
  Row *row = row_of(300);
  // A recognisable writer number, to show below that the import does not stamp the row with the
  // current transaction.
  row_stamp(row_bytes(row), 42);
  ASSERT_EQ(import_heap_row(s, row, 0, id, 0), 0);
  EXPECT_EQ(id.pos, make_row_pos(77, 0, 0));
  EXPECT_EQ(heap_types(p0), std::vector<int>{19}) << "only the new block";
  EXPECT_TRUE(undo_types(t).empty());
  // The single step comes from formatting the new block; the imported row takes no change number.
  EXPECT_EQ(s->lsn, n + 1);
  EXPECT_EQ(s->row_num, 1);
  auto blk = sblk(s, 0);
  EXPECT_EQ(row_writer(blk.data() + BLK_HEAD_SIZE), 42u);
  EXPECT_EQ(blk_chg_no(blk.data()), 0u) << "the change number is not written into the block";
  store_set_state(s, 2);
  EXPECT_EQ(import_heap_row(s, row_of(300), 0, id, 0), HEAP_NOT_MAJOR);
  // In state 2 a plain import is refused as not the major copy, while HEAP_F_LOCAL lets the same
  // import through.
  EXPECT_EQ(import_heap_row(s, row_of(300), 0, id, HEAP_F_LOCAL), 0);
  store_set_state(s, 1);
}

TEST_F(HeapEnv, MemoryStoreRowsCarryWriterOneAndChainLikeStoredRows) {
  std::vector<char> blks(static_cast<size_t>(blks_per_chunk()) * static_cast<size_t>(g_blk_size));
  MStore m{};
  // -1 stands for no block yet. The zero left by the initialiser would name block 0 as already in
  // use.
  m.last_blk = -1;
  // The store works directly in the vector's memory, so blks must outlive m and must not be
  // resized.
  m.blks = blks.data();
  ROWID id{};
  ASSERT_EQ(insert_mem_heap(&m, row_of(300), 0, id), 0);
  const char *b0 = blks.data();
  EXPECT_EQ(blk_kind(b0), 1);
  EXPECT_EQ(blk_tup_num(b0), 1);
  EXPECT_EQ(row_writer(b0 + BLK_HEAD_SIZE), 1u);
  EXPECT_EQ(row_lock_no(b0 + BLK_HEAD_SIZE), 1u);
  EXPECT_EQ(row_undo_pos(b0 + BLK_HEAD_SIZE), ROW_UNDO_NONE);
  // The row takes 40000 bytes in all, 23 more than the argument. The pieces below add up to that:
  // 7829 + 3 x 8156 + 7703 = 40000.
  ASSERT_EQ(insert_mem_heap(&m, row_of(40000 - 23), 0, id), 0);
  // Block 0 offers 8168 - 327 - 4 = 7837 bytes: 7829 row bytes and a link;
  // blocks 1 to 3 take 8156 bytes each and block 4 the last 7703.
  EXPECT_EQ(m.last_blk, 4);
  EXPECT_EQ(m.row_num, 2);
  // The first insert changes block 0 and the second changes blocks 0 to 4: 1 + 5 = 6.
  EXPECT_EQ(m.chg_no, 6u) << "one number per changed block";
  // The slot length includes the link to the next piece: 7829 row bytes + 8 = 7837.
  EXPECT_EQ(slot_length(blk_slot(b0, 1)), 7837);
  const char *b4 = blks.data() + 4 * g_blk_size;
  // The last piece also has the 8 link bytes in its slot length, 7711 in all, so they are
  // subtracted before the comparison.
  EXPECT_EQ(slot_length(blk_slot(b4, 0)) - 8, 7703) << "the last piece";
  EXPECT_TRUE(blk_slot(b4, 0) & SLOT_OVERFLOW);
}

}  // namespace heap_row_test
