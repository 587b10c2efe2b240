// The FLOAT aggregates: SUM, AVG, MIN and MAX in single precision, and
// VAR, STDDEV, VARP and STDDEVP over the same mergeable moments as DOUBLE
// (fixed-size state, no memory per row), rounded to single precision at
// the end.
#include <cmath>
#include <cstring>

#include "types/numeric/double.h"
#include "types/numeric/double_int.h"

namespace {

// A state lives in memory that the caller supplies, and the accessors here cast it to its struct.
// The ini function zeroes it, the row function folds in non-NULL values, merge folds in a second
// state of the same kind, final finishes the value in place and result copies it out. For AVG and
// the variance family final overwrites a running field, so rows and merges have to come before it.
// A state that has seen no non-NULL row gives NULL.
inline R4SumState *sum_st(void *p) { return static_cast<R4SumState *>(p); }
inline R4AvgState *avg_st(void *p) { return static_cast<R4AvgState *>(p); }
inline R4MinState *min_st(void *p) { return static_cast<R4MinState *>(p); }
inline R8VarState *var_st(void *p) { return static_cast<R8VarState *>(p); }

}  // namespace

// ---- SUM ----------------------------------------------------------------------------

void float_sum_ini(void *st) { std::memset(st, 0, sizeof(R4SumState)); }

void float_sum(void *st, ZPVar *v) {
  if (var_is_null(v)) return;
  R4SumState *s = sum_st(st);
  s->value = s->value + r4_of(v);
  s->has = 1;
}

// Nothing is left to finish, since the running value is already the sum that result reads.
void float_sum_final(void *) {}

void float_sum_merge(void *st, void *other) {
  R4SumState *s = sum_st(st), *o = sum_st(other);
  if (!o->has) return;
  s->value = s->value + o->value;
  s->has = 1;
}

void float_sum_result(void *st, ZPVar *r) {
  R4SumState *s = sum_st(st);
  if (!s->has)
    var_set_null(r);
  else
    set_r4(r, s->value);
}

// ---- AVG ----------------------------------------------------------------------------

void float_avg_ini(void *st) { std::memset(st, 0, sizeof(R4AvgState)); }

void float_avg(void *st, ZPVar *v) {
  if (var_is_null(v)) return;
  R4AvgState *s = avg_st(st);
  s->count += 1;
  s->sum += r4_of(v);
}

void float_avg_final(void *st) {
  R4AvgState *s = avg_st(st);
  // Replaces the sum by the average, so a second call would divide again. Values 1, 2 and 4.5 give
  // sum 7.5 and count 3, hence 2.5; with count 0 the division is skipped and result writes NULL.
  if (s->count) s->sum = s->sum / static_cast<float>(s->count);
}

void float_avg_merge(void *st, void *other) {
  R4AvgState *s = avg_st(st), *o = avg_st(other);
  if (!o->count) return;
  s->count += o->count;
  s->sum += o->sum;
}

void float_avg_result(void *st, ZPVar *r) {
  R4AvgState *s = avg_st(st);
  if (!s->count)
    var_set_null(r);
  else
    set_r4(r, s->sum);
}

// ---- MIN and MAX -----------------------------------------------------------------------

void float_min_ini(void *st) { std::memset(st, 0, sizeof(R4MinState)); }
void float_max_ini(void *st) { std::memset(st, 0, sizeof(R4MinState)); }
void float_min_final(void *) {}
void float_max_final(void *) {}

void float_min(void *st, ZPVar *v) {
  if (var_is_null(v)) return;
  R4MinState *s = min_st(st);
  const float x = r4_of(v);
  // The first value is stored without a comparison because the zeroed state holds 0: comparing 3
  // and 5 with that would give a MIN of 0.
  if (!s->has) {
    s->value = x;
    s->has = 1;
  } else if (s->value > x) {
    s->value = x;
  }
}

void float_max(void *st, ZPVar *v) {
  if (var_is_null(v)) return;
  R4MinState *s = min_st(st);
  const float x = r4_of(v);
  if (!s->has) {
    s->value = x;
    s->has = 1;
  } else if (s->value < x) {
    s->value = x;
  }
}

void float_min_merge(void *st, void *other) {
  R4MinState *s = min_st(st), *o = min_st(other);
  if (!o->has) return;
  // An empty target takes the other value outright; comparing its zeroed field with a partial MIN
  // of 3 would keep the 0.
  if (!s->has || !(s->value < o->value)) s->value = o->value;
  s->has = 1;
}

void float_max_merge(void *st, void *other) {
  R4MinState *s = min_st(st), *o = min_st(other);
  if (!o->has) return;
  if (!s->has || !(s->value > o->value)) s->value = o->value;
  s->has = 1;
}

void float_min_result(void *st, ZPVar *r) {
  R4MinState *s = min_st(st);
  if (!s->has)
    var_set_null(r);
  else
    set_r4(r, s->value);
}
// Works for MAX as well because both aggregates keep their extreme in the same struct, and result
// only copies it.
void float_max_result(void *st, ZPVar *r) { float_min_result(st, r); }

// ---- variance family --------------------------------------------------------------------

void float_var_ini(void *st) { std::memset(st, 0, sizeof(R8VarState)); }
void float_varp_ini(void *st) { std::memset(st, 0, sizeof(R8VarState)); }

void float_var(void *st, ZPVar *v) {
  if (var_is_null(v)) return;
  fp_var_add(var_st(st), static_cast<double>(r4_of(v)));
}
// Sample and population forms gather the same moments and part only in final, where the divisor is
// n - 1 or n.
void float_varp(void *st, ZPVar *v) { float_var(st, v); }

void float_var_merge(void *st, void *other) { fp_var_merge(var_st(st), var_st(other)); }
void float_varp_merge(void *st, void *other) { fp_var_merge(var_st(st), var_st(other)); }

// The final value, rounded to single precision, goes into the sum field.
void float_var_final(void *st) {
  R8VarState *s = var_st(st);
  // For one row n - 1 is 0, so the division is skipped and float_var_result supplies the 0. Values
  // 2, 4 and 6 have sxx 8 and n 3, giving 8 / 2 = 4, from which float_ftdev_final makes 2.
  if (s->n >= 2) s->sx = static_cast<float>(s->sxx / (s->n - 1));
}
void float_ftdev_final(void *st) {
  R8VarState *s = var_st(st);
  if (s->n >= 2) s->sx = sqrtf(static_cast<float>(s->sxx / (s->n - 1)));
}
void float_varp_final(void *st) {
  R8VarState *s = var_st(st);
  // One row is enough here because the divisor is n itself.
  if (s->n >= 1) s->sx = static_cast<float>(s->sxx / s->n);
}
void float_ftdevp_final(void *st) {
  R8VarState *s = var_st(st);
  if (s->n >= 1) s->sx = sqrtf(static_cast<float>(s->sxx / s->n));
}

// Sample forms: NULL without rows, 0 for one row.
void float_var_result(void *st, ZPVar *r) {
  R8VarState *s = var_st(st);
  if (s->n == 0)
    var_set_null(r);
  else
    set_r4(r, s->n == 1 ? 0.0f : static_cast<float>(s->sx));
}
// The root was taken in float_ftdev_final, so reading the field is the same as for the variance.
void float_ftddev_result(void *st, ZPVar *r) { float_var_result(st, r); }

// Population forms: NULL without rows.
void float_varp_result(void *st, ZPVar *r) {
  R8VarState *s = var_st(st);
  if (s->n == 0)
    var_set_null(r);
  else
    set_r4(r, static_cast<float>(s->sx));
}
void float_ftdevp_result(void *st, ZPVar *r) { float_varp_result(st, r); }
