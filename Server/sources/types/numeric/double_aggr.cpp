// The DOUBLE aggregates: SUM, AVG, MIN, MAX and the variance family over
// running moments (count, sum, sum of squared deviations) that merge
// exactly across partial aggregations.
#include <cmath>
#include <cstring>
#include <limits>

#include "frame/error.h"
#include "types/numeric/double.h"
#include "types/numeric/double_int.h"

namespace {

// These helpers are unchecked casts: the caller must pass the state kind that belongs to the
// aggregate, since nothing in the bytes identifies it.
inline R8SumState *sum_st(void *p) { return static_cast<R8SumState *>(p); }
inline R8AvgState *avg_st(void *p) { return static_cast<R8AvgState *>(p); }
inline R8VarState *var_st(void *p) { return static_cast<R8VarState *>(p); }

}  // namespace

// ---- SUM ----------------------------------------------------------------------------

void double_sum_ini(void *st) { std::memset(st, 0, sizeof(R8SumState)); }

void double_sum(void *st, ZPVar *v) {
  if (var_is_null(v)) return;
  R8SumState *s = sum_st(st);
  s->value = s->value + r8_of(v);
  s->has = 1;
}

void double_sum_final(void *) {}

void double_sum_merge(void *st, void *other) {
  R8SumState *s = sum_st(st), *o = sum_st(other);
  // An empty partial state leaves st as it was, so merging two empty states still ends in NULL.
  if (!o->has) return;
  s->value = s->value + o->value;
  s->has = 1;
}

void double_sum_result(void *st, ZPVar *r) {
  R8SumState *s = sum_st(st);
  if (!s->has)
    var_set_null(r);
  else
    set_r8(r, s->value);
}

// ---- AVG ----------------------------------------------------------------------------

void double_avg_ini(void *st) { std::memset(st, 0, sizeof(R8AvgState)); }

void double_avg(void *st, ZPVar *v) {
  if (var_is_null(v)) return;
  R8AvgState *s = avg_st(st);
  s->count += 1;
  s->sum += r8_of(v);
}

void double_avg_final(void *st) {
  R8AvgState *s = avg_st(st);
  // Divides in place, so it must run exactly once and after the last merge: inputs 2 and 4 give
  // sum 6, count 2, then 3. The test keeps an empty state from computing 0/0.
  if (s->count) s->sum = s->sum / static_cast<double>(s->count);
}

void double_avg_merge(void *st, void *other) {
  R8AvgState *s = avg_st(st), *o = avg_st(other);
  if (!o->count) return;
  s->count += o->count;
  s->sum += o->sum;
}

void double_avg_result(void *st, ZPVar *r) {
  R8AvgState *s = avg_st(st);
  if (!s->count)
    var_set_null(r);
  else
    set_r8(r, s->sum);
}

// ---- MIN and MAX -----------------------------------------------------------------------

void double_min_ini(void *st) { std::memset(st, 0, sizeof(R8SumState)); }
void double_max_ini(void *st) { std::memset(st, 0, sizeof(R8SumState)); }
void double_min_final(void *) {}
void double_max_final(void *) {}

void double_min(void *st, ZPVar *v) {
  if (var_is_null(v)) return;
  R8SumState *s = sum_st(st);
  const double x = r8_of(v);
  // The first value has to be taken without a comparison. The state starts zeroed, so comparing
  // would make the minimum of a lone 5 come out as 0.
  if (!s->has) {
    s->value = x;
    s->has = 1;
  } else if (s->value > x) {
    s->value = x;
  }
}

void double_max(void *st, ZPVar *v) {
  if (var_is_null(v)) return;
  R8SumState *s = sum_st(st);
  const double x = r8_of(v);
  if (!s->has) {
    s->value = x;
    s->has = 1;
  } else if (s->value < x) {
    s->value = x;
  }
}

void double_min_merge(void *st, void *other) {
  R8SumState *s = sum_st(st), *o = sum_st(other);
  if (!o->has) return;
  // The negated comparison also takes the other value when the two are equal or when one of them
  // is NaN.
  if (!s->has || !(s->value < o->value)) s->value = o->value;
  s->has = 1;
}

void double_max_merge(void *st, void *other) {
  R8SumState *s = sum_st(st), *o = sum_st(other);
  if (!o->has) return;
  if (!s->has || !(s->value > o->value)) s->value = o->value;
  s->has = 1;
}

// MIN and MAX share the layout of SUM, so its result function already gives NULL for an unset flag
// and the value otherwise.
void double_min_result(void *st, ZPVar *r) { double_sum_result(st, r); }
void double_max_result(void *st, ZPVar *r) { double_sum_result(st, r); }

// ---- variance family ------------------------------------------------------------------

void double_trans_data_ini(void *st) { std::memset(st, 0, sizeof(R8VarState)); }

// Adds x to the moments (the Youngs-Cramer update). Finite inputs whose
// sums overflow raise 1392 and leave the state unchanged; infinite or NaN
// inputs make the deviations NaN.
void fp_var_add(R8VarState *s, double x) {
  // The new moments are built in locals and stored at the very end, so a raised error cannot leave
  // the state half updated.
  const double n1 = s->n + 1;
  const double sx1 = s->sx + x;
  double sxx1 = s->sxx;
  if (s->n > 0) {
    // Works without the mean. With 1 and 2 already added (n = 2, sx = 3, sxx = 0.5), adding 3
    // gives t = 3 * 3 - 6 = 3, and sxx grows by 9 / (3 * 2) to 2.
    const double t = x * n1 - sx1;
    sxx1 = s->sxx + t * t / (n1 * s->n);
    if (std::isinf(sx1) || std::isinf(sxx1)) {
      // If the old sum and the new input were both not infinite, the infinity arose from the
      // arithmetic and is an error. Otherwise it came in with the data and turns the deviations
      // into NaN.
      if (!std::isinf(s->sx) && !std::isinf(x)) zp_raise(ZP_ERROR, ERR_DATA_OVERFLOW);
      sxx1 = std::numeric_limits<double>::quiet_NaN();
    }
  } else if (!std::isfinite(x)) {
    // A first row skips the update above, so a non-finite one has to mark the deviations here; a
    // finite one leaves them at 0.
    sxx1 = std::numeric_limits<double>::quiet_NaN();
  }
  s->n = n1;
  s->sx = sx1;
  s->sxx = sxx1;
}

// Folds the moments of another partial aggregation into s.
void fp_var_merge(R8VarState *s, const R8VarState *o) {
  if (o->n == 0) return;
  // Copying also avoids the 0/0 that the mean of an empty state would produce below.
  if (s->n == 0) {
    *s = *o;
    return;
  }
  const double n = s->n + o->n;
  const double sx = s->sx + o->sx;
  if (std::isinf(sx) && !std::isinf(s->sx) && !std::isinf(o->sx)) zp_raise(ZP_ERROR, ERR_DATA_OVERFLOW);
  // The difference of the two means. Merging {1, 2} (n = 2, sx = 3, sxx = 0.5) with {3} gives t =
  // -1.5 and sxx = 0.5 + 0 + 2 * 1 * 2.25 / 3 = 2, as row-by-row accumulation does.
  const double t = s->sx / s->n - o->sx / o->n;
  const double sxx = s->sxx + o->sxx + s->n * o->n * t * t / n;
  if (std::isinf(sxx) && !std::isinf(s->sxx) && !std::isinf(o->sxx))
    zp_raise(ZP_ERROR, ERR_DATA_OVERFLOW);
  s->n = n;
  s->sx = sx;
  s->sxx = sxx;
}

void double_trans_data_accum(void *st, ZPVar *v) {
  if (var_is_null(v)) return;
  fp_var_add(var_st(st), r8_of(v));
}

void double_trans_data_merge(void *st, void *other) { fp_var_merge(var_st(st), var_st(other)); }

// Overwrites the sum with the result. An empty state computes 0/0 here, which does no harm because
// var_result tests n before it reads sx.
void double_var_pop_final(void *st) {
  R8VarState *s = var_st(st);
  s->sx = s->sxx / s->n;
}
// For 1, 2, 3 this gives 2 / 2 = 1, against 2 / 3 for the population form. With one row the
// divisor is 0, and the sample result functions do not hand out that quotient.
void double_var_samp_final(void *st) {
  R8VarState *s = var_st(st);
  s->sx = s->sxx / (s->n - 1);
}
void double_stddev_pop_final(void *st) {
  R8VarState *s = var_st(st);
  s->sx = std::sqrt(s->sxx / s->n);
}
void double_stddev_samp_final(void *st) {
  R8VarState *s = var_st(st);
  s->sx = std::sqrt(s->sxx / (s->n - 1));
}

namespace {

// The result by count: no rows NULL; one row as `one` says; more rows the
// final value.
enum OneRow { ONE_NULL, ONE_ORACLE_ZERO_ELSE_NULL, ONE_ORACLE_ZERO_ELSE_VALUE };

void var_result(void *st, ZPVar *r, OneRow one) {
  R8VarState *s = var_st(st);
  if (s->n == 0) {
    var_set_null(r);
    return;
  }
  if (s->n == 1) {
    // The compatibility mode matters just for a single row, so it is looked up here and not for
    // larger groups.
    const bool oracle = fp_compat_mode() == FP_COMPAT_ORACLE;
    if (one == ONE_NULL || (one == ONE_ORACLE_ZERO_ELSE_NULL && !oracle)) {
      var_set_null(r);
      return;
    }
    // Outside Oracle mode this point is reached with ONE_ORACLE_ZERO_ELSE_VALUE alone, where sx is
    // sxx / 1 or its root: 0 for a finite input, NaN for an infinite one.
    set_r8(r, oracle ? 0.0 : s->sx);
    return;
  }
  set_r8(r, s->sx);
}

}  // namespace

void double_var_samp_result(void *st, ZPVar *r) { var_result(st, r, ONE_NULL); }
void double_stddev_samp_result(void *st, ZPVar *r) { var_result(st, r, ONE_NULL); }
void double_var_result(void *st, ZPVar *r) { var_result(st, r, ONE_ORACLE_ZERO_ELSE_NULL); }
void double_stddev_result(void *st, ZPVar *r) { var_result(st, r, ONE_ORACLE_ZERO_ELSE_NULL); }
// The population forms have a defined value for one row, hence the variant that returns it instead
// of NULL.
void double_var_pop_result(void *st, ZPVar *r) { var_result(st, r, ONE_ORACLE_ZERO_ELSE_VALUE); }
void double_stddev_pop_result(void *st, ZPVar *r) { var_result(st, r, ONE_ORACLE_ZERO_ELSE_VALUE); }
