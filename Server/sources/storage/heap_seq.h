// Sequence rows: reserving a range of values and resetting the current
// value of a sequence, in place in its stored SYS_SEQUENCES row on the
// major copy of its store.
//
// Both changes run outside any transaction: they are shipped to the
// replicas (code 18) and logged (redo 29) but write no undo item, so values
// once reserved are never handed out again, also when the caller's
// transaction rolls back. The block lock (X) serialises the reservations of
// one sequence; the store's change mutex orders the shipped and logged
// values.
#pragma once

#include <cstdint>

struct Store;

// Column numbers of a SYS_SEQUENCES row read or written here (stored in the
// machine's byte order).
enum : int {
  SEQ_COL_IS_CYCLE = 5,   // 1 byte
  SEQ_COL_CACHE_VAL = 7,  // i32
  SEQ_COL_CURR_VAL = 8,   // i64
  SEQ_COL_MAX_VAL = 9,    // i64
  SEQ_COL_MIN_VAL = 10,   // i64
  SEQ_COL_STEP_VAL = 11,  // i64
};

// Return code of an exhausted sequence (the caller raises 1204 with the
// sequence's name).
constexpr int SEQ_EXHAUSTED = 1204;
// Return code when the row at (blk, slot) is deleted or gone: the sequence
// was dropped (the caller raises 199, no such sequence).
constexpr int SEQ_DROPPED = 199;

// The attributes a reservation was made with, as the row held them under
// the block lock.
struct SeqRowAttr {
  int64_t step, min, max;
  int32_t cache;
  bool cycle;
};

// Reserves the next range of the sequence whose row is at (blk, slot) of
// the local store; first receives the range's first value. Returns 0, 1132
// (not the major copy, nothing changed), 1204 (exhausted, nothing
// changed) or 199 (the row is deleted or gone: the sequence was dropped).
// A null store raises 847 at level 7. redo_pos, when given,
// receives the position of the reservation's redo record (0 when none was
// written to the stream yet: the caller then flushes everything); attr,
// when given, the attributes the range was reserved with (the caller hands
// the range out with exactly these).
int alloc_seq_cache(Store *store, short blk, short slot, long long &first, uint64_t *redo_pos = nullptr,
                    SeqRowAttr *attr = nullptr);
// Sets the sequence's current value and its minimum value to value.
// Returns 0, 1132 or 199; a null store raises 847 at level 7.
int reset_seq_curval(Store *store, short blk, short slot, long long value);

// The value stored after a reservation that starts at curr (a current
// value inside [min, max] when cycle is false): 0 with next set, or 1204
// when no value can be stored without handing one out twice.
int seq_next_curr(int64_t curr, int32_t cache, int64_t step, int64_t min, int64_t max, bool cycle, int64_t &next);
