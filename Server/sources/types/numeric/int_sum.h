// SUM over the integer types in 64 bits, standing in for SUM over NUMERIC of
// an integer argument cast to NUMERIC (see int_sum.cpp).
#pragma once

#include <cstdint>

#include "types/numeric/decimal.h"
#include "types/registry.h"
#include "types/ttype.h"

// The record that computes SUM over NUMERIC `a` of a value of integer type
// `from` (TINYINT, SMALLINT, INTEGER, BIGINT) cast to NUMERIC without a
// precision, straight from the integer: the same answer and errors. Null
// when `a` is not SUM over NUMERIC or `from` is no integer type.
const Aggre *int_sum_for(const Aggre *a, TypeID from);

// The running state of int_sum_for's records: the 64-bit part of the sum
// and, once a step would have left 64 bits, the decimal of what was moved
// out of it. The sum is spill + acc.
struct IntSumData {
  int64_t acc;
  Decimal spill;
  uint8_t set;      // a value was added
  uint8_t spilled;  // spill holds a part of the sum
};

// The width in bytes (1, 2, 4 or 8) of the values one of int_sum_for's
// records adds; 0 for any other record.
int int_sum_width(const Aggre *a);
// Moves acc into the spill and leaves x as acc: the step of int_sum_add
// past 64 bits; 73 once the sum leaves a decimal's 128 bits.
void int_sum_spill(IntSumData *st, int64_t x);
// Contract: what the accumulate step of one of int_sum_for's records does
// with a non-NULL value x: acc += x, a step past 64 bits first moving acc
// into the spill.
inline void int_sum_add(void *state, int64_t x) {
  auto *st = static_cast<IntSumData *>(state);
  int64_t r;
  if (__builtin_add_overflow(st->acc, x, &r)) [[unlikely]] {
    int_sum_spill(st, x);
  } else {
    st->acc = r;
  }
  // Stored only once: a byte store would make the caller's loop read its
  // own fields again after every value.
  if (!st->set) st->set = 1;
}
