// SUM over TINYINT, SMALLINT, INTEGER and BIGINT values read in their own
// width and added in 64 bits, spilling into a decimal when a step would
// leave 64 bits. It stands in, inside the plain aggregation, for SUM over
// NUMERIC of an integer argument cast to NUMERIC (what the analyser makes
// of SUM over an integer): the answer, its type (NUMERIC, scale 0) and its
// overflow error (73 once the sum leaves a decimal's 128 bits) are the
// same, without converting each value and adding it as a decimal. The
// records are not in the registry: resolution, plans and their text stay
// those of SUM over NUMERIC.
#include <cstring>

#include "frame/error.h"
#include "types/numeric/numeric_type.h"
#include "types/numeric/int_sum.h"
#include "types/registry.h"

namespace {

// spill += x; a sum beyond a decimal's 128 bits raises 73.
void spill_add(IntSumData *st, int64_t x) {
  Decimal d;
  i82numeric(x, &d, -1);
  if (!st->spilled) {
    st->spill = d;
    st->spilled = 1;
    return;
  }
  Decimal t;
  if (numeric_add(&st->spill, DEC_MAX_LEN, &d, DEC_MAX_LEN, &t) != DEC_OK) zp_raise(ZP_ERROR, ERR_DATA_LEN);
  st->spill = t;
}

// acc += x; a step past 64 bits moves acc into the spill first.
inline void acc_add(IntSumData *st, int64_t x) {
  int64_t r;
  if (__builtin_add_overflow(st->acc, x, &r)) {
    spill_add(st, st->acc);
    r = x;
  }
  st->acc = r;
}

void isum_ini(void *s) { std::memset(s, 0, sizeof(IntSumData)); }

// Contract: a NULL value changes nothing; any other is added.
template <class T>
void isum_step(void *s, ZPVar *v) {
  if (!v || var_is_null(v)) return;
  auto *st = static_cast<IntSumData *>(s);
  T x;
  std::memcpy(&x, var_data(v), sizeof x);
  acc_add(st, x);
  st->set = 1;
}

void isum_final(void *) {}

// Contract: an empty other state changes nothing; an empty state takes the
// other; otherwise both parts of the other are added. The other state may
// lie unaligned inside a received row.
void isum_merge(void *s, void *o) {
  auto *st = static_cast<IntSumData *>(s);
  IntSumData ot;
  std::memcpy(&ot, o, sizeof ot);
  if (!ot.set) return;
  if (!st->set) {
    *st = ot;
    return;
  }
  acc_add(st, ot.acc);
  if (ot.spilled) {
    if (!st->spilled) {
      st->spill = ot.spill;
      st->spilled = 1;
    } else {
      Decimal t;
      if (numeric_add(&st->spill, DEC_MAX_LEN, &ot.spill, DEC_MAX_LEN, &t) != DEC_OK)
        zp_raise(ZP_ERROR, ERR_DATA_LEN);
      st->spill = t;
    }
  }
}

// Contract: NULL when nothing was added, else the sum as a NUMERIC of
// scale 0 written by the common rule; 73 when it leaves 128 bits.
void isum_result(void *s, ZPVar *r) {
  const auto *st = static_cast<const IntSumData *>(s);
  if (!st->set) return var_set_null(r);
  Decimal d;
  i82numeric(st->acc, &d, -1);
  if (st->spilled) {
    Decimal t;
    if (numeric_add(&st->spill, DEC_MAX_LEN, &d, DEC_MAX_LEN, &t) != DEC_OK) zp_raise(ZP_ERROR, ERR_DATA_LEN);
    d = t;
  }
  num_set(r, &d);
}

#define AG(t, T)                                                                                                    \
  Aggre {                                                                                                           \
    "SUM", t, "NUMERIC", isum_ini, isum_step<T>, isum_final, nullptr, isum_merge, isum_result,                      \
        static_cast<int32_t>(sizeof(IntSumData)), 0, 0, nullptr, 0, 0                                               \
  }
Aggre aggrs[] = {AG("TINYINT", int8_t), AG("SMALLINT", int16_t), AG("INTEGER", int32_t), AG("BIGINT", int64_t)};
#undef AG

}  // namespace

void int_sum_spill(IntSumData *st, int64_t x) {
  spill_add(st, st->acc);
  st->acc = x;
}

int int_sum_width(const Aggre *a) {
  if (a == nullptr || a->accum == nullptr) return 0;
  if (a->accum == aggrs[0].accum) return 1;
  if (a->accum == aggrs[1].accum) return 2;
  if (a->accum == aggrs[2].accum) return 4;
  if (a->accum == aggrs[3].accum) return 8;
  return 0;
}

const Aggre *int_sum_for(const Aggre *a, TypeID from) {
  if (a == nullptr || a->accum != numeric_sum) return nullptr;
  switch (from) {
    case TID_I1: return &aggrs[0];
    case TID_I2: return &aggrs[1];
    case TID_I4: return &aggrs[2];
    case TID_I8: return &aggrs[3];
    default: return nullptr;
  }
}
