// The store change protocol of heap rows: row positions and ROWIDs, the
// refusals before any lock or block, block choice, change numbers and the
// transaction's list of changed stores.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "test_heap_fixture.h"
#include "txn/chkpt.h"
#include "txn/lock.h"

namespace heap_change_test {

using heap_test::HeapEnv;

TEST(HeapRowPos, StoreBlockAndSlotPackIntoOneWord) {
  uint64_t p = make_row_pos(0x12345678u, 0x1234, 0x0567);
  EXPECT_EQ(p, 0x1234567812340567ull);
  EXPECT_EQ(row_pos_store(p), 0x12345678u);
  EXPECT_EQ(row_pos_blk(p), 0x1234);
  EXPECT_EQ(row_pos_slot(p), 0x0567);
  EXPECT_EQ(make_row_pos(7, -1, -1), 0x00000007FFFFFFFFull);
  EXPECT_EQ(row_pos_slot(make_row_pos(7, 3, -1)), -1);
  EXPECT_EQ(store_lock_id(9), 0x6000000000000009ull);
  EXPECT_EQ(store_alloc_lock_id(9), 0x7000000000000009ull);
}

TEST(HeapRowFields, StampWritesWriterAndLockIdBigEndian) {
  char row[24] = {};
  row_stamp(row, 0x0000A1B2C3D4E5F6ull);
  const unsigned char want[9] = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0xD4, 0xE5, 0xF6};
  EXPECT_EQ(std::memcmp(row + 8, want, 9), 0);
  EXPECT_EQ(row_writer(row), 0xA1B2C3D4E5F6ull);
  EXPECT_EQ(row_lock_no(row), 0xD4E5F6u);
}

TEST_F(HeapEnv, RowAbove65536BytesRaises230BeforeAnyLock) {
  Store *s = store();
  begin();
  // A header that claims 65535 data bytes: S = 18 + 5 + 65535.
  std::vector<char> img(64, 0);
  img[18] = static_cast<char>(0x40 | 0x20);  // one column, two-byte offsets
  img[21] = static_cast<char>(0xFF);
  img[22] = static_cast<char>(0xFF);
  ASSERT_GT(heap_row_space(img.data()), 65536);
  ROWID id{};
  try {
    insert_heap_row(s, reinterpret_cast<Row *>(img.data()), 0, id, 0);
    FAIL() << "no error";
  } catch (const ZPEx &e) {
    EXPECT_EQ(e.number, 230);
    EXPECT_EQ(e.level, 3);
  }
  EXPECT_EQ(trans_get_owner(store_lock_id(s->sto_no)), nullptr) << "no store lock";
  EXPECT_EQ(s->hot_blk, -1);
}

TEST_F(HeapEnv, ChangesOnACopyThatIsNotMajorReturn1132AndTouchNoBlock) {
  Store *s = store();
  TransCtl *t = begin();
  ROWID id{};
  ASSERT_EQ(insert_heap_row(s, row_of(300), 0, id, 0), 0);
  store_set_state(s, 2);
  uint64_t lsn = s->lsn, p0 = xlog_put_pos;
  Record *r = rec_ints({1});
  EXPECT_EQ(insert_heap_row(s, row_of(300), 0, id, 0), HEAP_NOT_MAJOR);
  EXPECT_EQ(delete_heap_row(s, 0, 0, 0), HEAP_NOT_MAJOR);
  EXPECT_EQ(update_heap_row(s, 0, 0, r, 1), HEAP_NOT_MAJOR);
  EXPECT_EQ(s->lsn, lsn);
  EXPECT_TRUE(heap_types(p0).empty());
  EXPECT_NE(trans_get_owner(store_lock_id(s->sto_no)), nullptr) << "the store lock stays with the transaction";
  store_set_state(s, 1);
  (void)t;
}

// Block choice: the last block takes a row up to its room; one byte more
// opens a new block for a short row.
TEST_F(HeapEnv, BlockChoiceFillsTheLastBlockExactlyAndOpensANewOneForShortRows) {
  Store *s = store();
  begin();
  ROWID id{};
  // Block 0 keeps room R = 8160 - S(first) for the next row.
  const int R = 1000;
  ASSERT_EQ(insert_heap_row(s, row_of(8160 - R - 23), 0, id, 0), 0);
  EXPECT_EQ(id.pos, make_row_pos(77, 0, 0));
  EXPECT_EQ(id.rec_id, 0u);
  // One byte more than the room, S <= 2048: a new block.
  ASSERT_EQ(insert_heap_row(s, row_of(R + 1 - 23), 0, id, 0), 0);
  EXPECT_EQ(id.pos, make_row_pos(77, 1, 0));
  // Block 1 now has room 8160 - 1001; a row of exactly that goes there.
  ASSERT_EQ(insert_heap_row(s, row_of(8160 - (R + 1) - 23), 0, id, 0), 0);
  EXPECT_EQ(id.pos, make_row_pos(77, 1, 1));
  EXPECT_EQ(blk_free_size(sblk(s, 1).data()), 0);
  EXPECT_EQ(s->hot_blk, 1);
}

TEST_F(HeapEnv, PctfreeReservesRoomOnlyInBlocksThatHoldRows) {
  Store *s = store();
  begin();
  ROWID id{};
  // An empty block takes any row up to free - 4 whatever pctfree says.
  ASSERT_EQ(insert_heap_row(s, row_of(4000), 50, id, 0), 0);
  EXPECT_EQ(row_pos_blk(id.pos), 0);
  // Then 8168 - 4023 - 4 = 4141 bytes are free; 50 % of the block (4096)
  // and 4 more are kept back: 41 bytes of room, so 323 bytes go on.
  ASSERT_EQ(insert_heap_row(s, row_of(300), 50, id, 0), 0);
  EXPECT_EQ(row_pos_blk(id.pos), 1);
  ASSERT_EQ(insert_heap_row(s, row_of(300), 0, id, 0), 0);
  EXPECT_EQ(row_pos_blk(id.pos), 1);
}

TEST_F(HeapEnv, AStoreWhoseLastBlockIsTheChunksLastReturns47) {
  Store *s = store();
  begin();
  ROWID id{};
  int n = blks_per_chunk();
  for (int i = 0; i < n; i++) ASSERT_EQ(insert_heap_row(s, row_of(7000), 0, id, 0), 0) << i;
  EXPECT_EQ(s->hot_blk, n - 1);
  uint64_t lsn = s->lsn;
  id.rec_id = 5;
  EXPECT_EQ(insert_heap_row(s, row_of(7000), 0, id, 0), HEAP_FULL);
  EXPECT_EQ(id.pos, ~0ull) << "-1 in the ROWID's first word";
  EXPECT_EQ(id.rec_id, 0u);
  EXPECT_EQ(s->lsn, lsn);
  EXPECT_EQ(trans_get_owner(store_alloc_lock_id(s->sto_no)), nullptr) << "allocation lock released";
  // A row that still fits the last block goes in.
  EXPECT_EQ(insert_heap_row(s, row_of(100), 0, id, 0), 0);
}

TEST_F(HeapEnv, EveryChangeRaisesTheStoreChangeNumberIntoTheBlock) {
  Store *s = store();
  begin();
  ROWID id{};
  uint64_t n0 = s->lsn;
  ASSERT_EQ(insert_heap_row(s, row_of(300), 0, id, 0), 0);
  EXPECT_EQ(s->lsn, n0 + 1);
  EXPECT_EQ(blk_chg_no(sblk(s, 0).data()), n0 + 1);
  ASSERT_EQ(delete_heap_row(s, 0, 0, 0), 0);
  EXPECT_EQ(s->lsn, n0 + 2);
  EXPECT_EQ(blk_chg_no(sblk(s, 0).data()), n0 + 2);
  EXPECT_TRUE(s->flag1 & STO_F1_DIRTY);
}

TEST_F(HeapEnv, AnUnloggedStoreWritesNoRedoButStillNumbersItsBlocks) {
  Store *s = store();
  s->flag1 |= 1;
  begin();
  ROWID id{};
  uint64_t p0 = xlog_put_pos, n0 = s->lsn;
  ASSERT_EQ(insert_heap_row(s, row_of(300), 0, id, 0), 0);
  ASSERT_EQ(delete_heap_row(s, 0, 0, 0), 0);
  EXPECT_TRUE(heap_types(p0).empty());
  EXPECT_EQ(s->lsn, n0 + 2);
  EXPECT_EQ(blk_chg_no(sblk(s, 0).data()), n0 + 2);
}

TEST_F(HeapEnv, InsertsAndDeletesAreCountedPerStoreInTheTransaction) {
  Store *a = store(), *b = store(78);
  TransCtl *t = begin();
  ROWID id{};
  for (int i = 0; i < 3; i++) ASSERT_EQ(insert_heap_row(a, row_of(300), 0, id, 0), 0);
  ASSERT_EQ(insert_heap_row(b, row_of(300), 0, id, 0), 0);
  ASSERT_EQ(delete_heap_row(a, 0, 1, 0), 0);
  int seen = 0;
  for (RowDelta *d = t->row_deltas; d; d = d->next) {
    if (d->store == a) {
      EXPECT_EQ(d->cmd_ins, 3);
      EXPECT_EQ(d->cmd_del, 1);
      seen++;
    } else if (d->store == b) {
      EXPECT_EQ(d->cmd_ins, 1);
      EXPECT_EQ(d->cmd_del, 0);
      seen++;
    }
  }
  EXPECT_EQ(seen, 2);
}

// A change raised against the redo barrier sleeps through the transaction
// layer's barrier wait and goes on only once the barrier is lowered.
TEST_F(HeapEnv, AChangeWaitsAtTheRedoBarrierUntilItIsLowered) {
  xlog_barriar = 1;
  {
    std::jthread lowerer([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      chkpt_barrier_lower();
    });
    try {
      heap_redo_barrier();
    } catch (const ZPEx &e) {
      chkpt_barrier_lower();
      FAIL() << "redo barrier: error " << e.number;
    }
    EXPECT_EQ(xlog_barriar, 0) << "went on while the barrier was raised";
  }
  xlog_barriar = 0;
}

TEST_F(HeapEnv, AStoreWithAReplicaListedIsRefusedUntilReplicasCanBeShipped) {
  Store *s = store();
  begin();
  ROWID id{};
  ASSERT_EQ(insert_heap_row(s, row_of(300), 0, id, 0), 0);
  s->flag2 = static_cast<uint8_t>((s->flag2 & 0xF0) | 2);  // the other copy is a replica
  uint64_t n = s->lsn;
  for (int op = 0; op < 2; op++) {
    try {
      if (op == 0)
        insert_heap_row(s, row_of(300), 0, id, 0);
      else
        delete_heap_row(s, 0, 0, 0);
      FAIL() << "no error";
    } catch (const ZPEx &e) {
      EXPECT_EQ(e.number, 245);
    }
  }
  EXPECT_EQ(s->lsn, n);
  auto b = sblk(s, 0);
  EXPECT_EQ(blk_tup_num(b.data()), 1);
  EXPECT_FALSE(row_flags(b.data() + BLK_HEAD_SIZE) & ROW_DELETED);
  s->flag2 = static_cast<uint8_t>(s->flag2 & 0xF0);
}

}  // namespace heap_change_test
