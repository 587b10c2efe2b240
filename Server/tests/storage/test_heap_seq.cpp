// Sequence rows: reservations with and without cycling, the overflow of
// current + cache x step, the reset, no undo, the major-copy and store
// checks, and redo record 29 replayed twice over a rebuilt block.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "storage/heap_seq.h"
#include "test_heap_fixture.h"

namespace heap_seq_test {

using heap_test::HeapEnv;
using heap_test::Rec;

// The sequence settings of one row.
struct Seq {
  bool cycle;
  int32_t cache;
  int64_t step, min, max, curr;
};

class SeqEnv : public HeapEnv {
 protected:
  // A SYS_SEQUENCES row (18 columns, the ones read here with their stored
  // widths, the rest NULL) in store s; its position.
  ROWID put_seq(Store *s, const Seq &q) {
    Record *r = make_record(curr_mem(), 18);
    auto set = [&](int col, const void *v, uint32_t len) {
      var_set_bytes(&r->cols[col], v, len);
      r->cols[col].flags |= VAR_NOTNULL;
    };
    int32_t ids[5] = {1, 1, 1, 7, 0};
    for (int c = 0; c < 4; c++) set(c, &ids[c], 4);
    set(4, "S1", 2);
    uint8_t cyc = q.cycle ? 1 : 0, ord = 0;
    set(SEQ_COL_IS_CYCLE, &cyc, 1);
    set(6, &ord, 1);
    set(SEQ_COL_CACHE_VAL, &q.cache, 4);
    set(SEQ_COL_CURR_VAL, &q.curr, 8);
    set(SEQ_COL_MAX_VAL, &q.max, 8);
    set(SEQ_COL_MIN_VAL, &q.min, 8);
    set(SEQ_COL_STEP_VAL, &q.step, 8);
    ROWID id{};
    EXPECT_EQ(insert_heap_row(s, make_heap_row(curr_mem(), r, false), 0, id, 0), 0);
    return id;
  }
  static int64_t col8(Store *s, const ROWID &id, int col) {
    BlkHold b(lock_store_blk(s, row_pos_blk(id.pos), BUF_S));
    int off = 0, len = 0;
    char *row = blk_slot_ptr(b.data(), row_pos_slot(id.pos));
    EXPECT_TRUE(heap_col_place(row, col, off, len));
    int64_t v = 0;
    std::memcpy(&v, row + off, 8);
    return v;
  }
  static int alloc(Store *s, const ROWID &id, long long &first) {
    return alloc_seq_cache(s, row_pos_blk(id.pos), row_pos_slot(id.pos), first);
  }
};

// Each call's result: the first value, or -rc for a refused call.
struct Case {
  const char *what;
  Seq seq;
  std::vector<long long> results;
  int64_t stored;  // CURR_VAL after the calls
};

TEST_F(SeqEnv, ReservationsCycleOrRunOutAndNeverWrap) {
  const Case cases[] = {
      {"cycling", {true, 5, 1, 1, 10, 1}, {1, 6, 1}, 6},
      {"no cycling", {false, 5, 1, 1, 10, 1}, {1, 6, -SEQ_EXHAUSTED}, 11},
      {"descending, cycling", {true, 3, -1, 1, 5, 2}, {2, 5}, 2},
      {"descending, no cycling", {false, 3, -1, 1, 5, 5}, {5, 2, -SEQ_EXHAUSTED}, -1},
      {"step 0 keeps the value", {true, 5, 0, 1, 10, 4}, {4, 4}, 4},
      // current + cache x step beyond 64 bits: past the limit, never wrapped
      {"overflow upwards, no cycling", {false, 10, 1, 1, LLONG_MAX - 2, LLONG_MAX - 5},
       {LLONG_MAX - 5, -SEQ_EXHAUSTED}, LLONG_MAX - 1},
      {"overflow upwards, cycling", {true, 10, 1, 1, LLONG_MAX - 2, LLONG_MAX - 5}, {LLONG_MAX - 5, 1}, 11},
      {"overflow of cache x step", {false, 1000, LLONG_MAX / 10, 1, LLONG_MAX, 5}, {5, -SEQ_EXHAUSTED}, 0},
      {"overflow downwards, no cycling", {false, 4, -1, LLONG_MIN + 1, 0, LLONG_MIN + 2},
       {LLONG_MIN + 2, -SEQ_EXHAUSTED}, LLONG_MIN},
      {"overflow downwards, cycling", {true, 4, -1, LLONG_MIN + 1, 0, LLONG_MIN + 2}, {LLONG_MIN + 2, 0}, -4},
      {"every 64-bit value, no cycling", {false, 10, 1, LLONG_MIN, LLONG_MAX, LLONG_MAX - 3},
       {-SEQ_EXHAUSTED}, LLONG_MAX - 3},
  };
  Store *s = store();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ROWID id = put_seq(s, c.seq);
    std::vector<long long> got;
    for (size_t i = 0; i < c.results.size(); i++) {
      long long first = -7;
      int rc = alloc(s, id, first);
      got.push_back(rc == 0 ? first : -rc);
    }
    EXPECT_EQ(got, c.results);
    EXPECT_EQ(col8(s, id, SEQ_COL_CURR_VAL), c.stored);
    EXPECT_EQ(col8(s, id, SEQ_COL_MIN_VAL), c.seq.min) << "a reservation keeps the minimum";
  }
}

TEST_F(SeqEnv, ResetSetsCurrentAndMinimumAndNothingIsGivenBack) {
  Store *s = store();
  ROWID id = put_seq(s, {false, 5, 1, 1, 1000, 1});
  TransCtl *t = begin();
  long long first = 0;
  ASSERT_EQ(alloc(s, id, first), 0);
  ASSERT_EQ(reset_seq_curval(s, row_pos_blk(id.pos), row_pos_slot(id.pos), 100), 0);
  EXPECT_EQ(col8(s, id, SEQ_COL_CURR_VAL), 100);
  EXPECT_EQ(col8(s, id, SEQ_COL_MIN_VAL), 100);
  ASSERT_EQ(alloc(s, id, first), 0);
  EXPECT_EQ(first, 100);
  EXPECT_TRUE(undo_types(t).empty()) << "no undo item";
  rollback(t);
  EXPECT_EQ(col8(s, id, SEQ_COL_CURR_VAL), 105) << "a rollback gives no value back";
  EXPECT_EQ(col8(s, id, SEQ_COL_MIN_VAL), 100);
}

TEST_F(SeqEnv, NotTheMajorCopyChangesNothingAndAMissingStoreRaises) {
  Store *s = store();
  ROWID id = put_seq(s, {true, 5, 1, 1, 10, 3});
  set_store_state(s->sto_no, 2);
  long long first = -1;
  EXPECT_EQ(alloc(s, id, first), HEAP_NOT_MAJOR);
  EXPECT_EQ(reset_seq_curval(s, row_pos_blk(id.pos), row_pos_slot(id.pos), 9), HEAP_NOT_MAJOR);
  EXPECT_EQ(first, -1);
  EXPECT_EQ(col8(s, id, SEQ_COL_CURR_VAL), 3);
  set_store_state(s->sto_no, 1);
  try {
    alloc_seq_cache(nullptr, 0, 0, first);
    ADD_FAILURE() << "no error";
  } catch (const ZPEx &e) {
    EXPECT_EQ(e.number, ERR_STORE_SWITCHING);
  }
  // A slot that holds no sequence row is never written over.
  ROWID other{};
  ASSERT_EQ(insert_heap_row(s, row_ints({1, 2, 3}), 0, other, 0), 0);
  EXPECT_ANY_THROW(alloc(s, other, first));
}

// A DROP SEQUENCE deletes the row while a draw may still hold the record
// that names it: the draw finds no sequence (199) and writes nothing; once
// the drop rolls back the row serves again.
TEST_F(SeqEnv, ADeletedRowIsADroppedSequence) {
  Store *s = store();
  ROWID id = put_seq(s, {false, 5, 1, 1, 1000, 1});
  TransCtl *t = begin();
  ASSERT_EQ(delete_heap_row(s, row_pos_blk(id.pos), row_pos_slot(id.pos), 0), 0);
  long long first = -1;
  EXPECT_EQ(alloc(s, id, first), SEQ_DROPPED);
  EXPECT_EQ(reset_seq_curval(s, row_pos_blk(id.pos), row_pos_slot(id.pos), 9), SEQ_DROPPED);
  EXPECT_EQ(first, -1);
  rollback(t);
  EXPECT_EQ(col8(s, id, SEQ_COL_CURR_VAL), 1);
  ASSERT_EQ(alloc(s, id, first), 0);
  EXPECT_EQ(first, 1);
}

// Redo 29 carries (new current, minimum); replaying the block's records
// from its format on, with 29 twice, rebuilds the same block.
TEST_F(SeqEnv, Redo29ReplayedTwiceLeavesTheSameRow) {
  Store *s = store();
  uint64_t p0 = xlog_put_pos;
  ROWID id = put_seq(s, {true, 5, 1, 1, 10, 1});
  long long first = 0;
  ASSERT_EQ(alloc(s, id, first), 0);
  ASSERT_EQ(reset_seq_curval(s, row_pos_blk(id.pos), row_pos_slot(id.pos), 4), 0);
  std::vector<Rec> recs = records(p0);
  std::vector<const Rec *> r29;
  for (const Rec &r : recs)
    if (r.type == 29) r29.push_back(&r);
  ASSERT_EQ(r29.size(), 2u);
  EXPECT_EQ(r29[0]->bytes.size(), 40u);
  EXPECT_EQ(r29[0]->at<int64_t>(24), 6);
  EXPECT_EQ(r29[0]->at<int64_t>(32), 1);
  EXPECT_EQ(r29[1]->at<int64_t>(24), 4);
  EXPECT_EQ(r29[1]->at<int64_t>(32), 4);
  EXPECT_EQ(r29[1]->at<uint64_t>(8), s->lsn) << "the store's last change number";
  std::vector<char> want = sblk(s, row_pos_blk(id.pos));
  for (const Rec &r : recs) {
    if (r.type < 19 || r.type > 29) continue;
    ASSERT_EQ(xredo_fn_tab[r.type](r.bytes.data()), 1) << r.type;
    if (r.type == 29) {
      ASSERT_EQ(xredo_fn_tab[r.type](r.bytes.data()), 1) << "again";
    }
  }
  std::vector<char> got = sblk(s, row_pos_blk(id.pos));
  EXPECT_EQ(col8(s, id, SEQ_COL_CURR_VAL), 4);
  EXPECT_EQ(col8(s, id, SEQ_COL_MIN_VAL), 4);
  EXPECT_EQ(std::memcmp(got.data() + 8, want.data() + 8, got.size() - 8), 0) << "the rebuilt block";
}

}  // namespace heap_seq_test
