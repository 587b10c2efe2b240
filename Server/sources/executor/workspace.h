// The per-execution workspace of a plan and the protocol pieces every
// operator shares.
//
// A plan's operators are built once and never written while it runs; what an
// execution changes lives in one zero-filled byte area, the workspace, in
// which each operator owns a slice. A constructor takes its slice from the
// calling thread's workspace-length counter (the slice starts at the
// counter's value, which then grows by the slice's size); whoever builds a
// tree sets the counter to 0 first and takes its final value as the length.
//
// Every slice starts with the same prefix (OpState): the row count, the
// no-current-row flag, the done flag and the target values of the current
// row; the class's own state follows.
#pragma once

#include <cstdint>

#include "frame/thd.h"

struct MemCtx;
struct ZPVar;

// The common prefix of every operator's state.
struct OpState {
  int64_t rows;    // next calls that passed the row step since begin
  uint8_t no_cur;  // set by a consumer while it extends a row with nulls for this input
  uint8_t done;    // no further row will come
  int32_t pad_;
  ZPVar *values;   // the target values of the current row
};
static_assert(sizeof(OpState) == 24, "the common state prefix is 24 bytes");

// ---- building -------------------------------------------------------------------
// The calling thread's workspace-length counter.
int32_t ws_counter();
void set_ws_counter(int32_t n);
// Reserves a slice of n bytes (rounded up to 8) and returns its offset.
int32_t ws_reserve(int32_t n);

// Builds a tree of operators from a workspace length of 0 and gives the
// thread's counter back when the scope ends, however it ends.
class WsBuild {
 public:
  WsBuild();
  ~WsBuild();
  WsBuild(const WsBuild &) = delete;
  WsBuild &operator=(const WsBuild &) = delete;
  // The workspace length of what was built so far.
  int32_t length() const;

 private:
  int32_t saved_;
};

// The calling thread's step counter: next_step_no hands out 1, 2, ... after
// reset_step_no.
void reset_step_no();
uint16_t next_step_no();

// ---- running --------------------------------------------------------------------
// A zero-filled workspace of len bytes from ctx (the current memory context
// when null); freed with mc_free or with its context.
char *ws_alloc(MemCtx *ctx, int32_t len);

// Whether the calling thread's interrupt word may be set: a plain read of
// the word, which is nearly always 0 (a thread without a record yet counts
// as set, so that take_interrupt_word builds it).
inline bool interrupt_pending() {
  const Thd *t = _curr_thd;
  return t == nullptr || __atomic_load_n(&t->abort_code, __ATOMIC_ACQUIRE) != 0;
}
// take_interrupt past the plain read: clears the word and answers whether
// it held 101.
bool take_interrupt_word();
// Reads and clears the calling thread's interrupt word; true when it held
// 101 (the transaction is being killed by an administrator). Any other value
// is dropped. Operators ask for every row, so the common case, a word of 0,
// is decided in line without a call.
inline bool take_interrupt() { return interrupt_pending() && take_interrupt_word(); }

// A zero-filled array of n value cells from the current memory context
// (null when n is 0).
ZPVar *values_alloc(int n);
// Frees an array of n value cells: each cell's owned object and buffer, then
// the array; the pointer becomes null. A null array is left alone.
void values_free(ZPVar *&vals, int n);

// Whether a condition's value is TRUE (not NULL and its byte positive).
bool var_is_true(const ZPVar *v);
