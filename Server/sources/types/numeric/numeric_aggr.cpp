// The aggregates over NUMERIC: MIN, MAX, SUM, AVG, MEDIAN and the variance
// family. Every running value is a 17-byte decimal in the state record; an
// overflowing sum, square or product raises 73.
#include <cstring>

#include "frame/error.h"
#include "types/numeric/decimal_int.h"
#include "types/numeric/numeric_type.h"

namespace {

// Folds NUMERIC cells into fixed-size state records and turns those records into result cells. A
// state is zeroed by its ini function, fed by a step function, optionally combined with another
// partial state by merge, finished by final and read by result. Steps skip NULL, so a group
// without values keeps a zero count or length and yields NULL. Running values sit zero-extended in
// a full Decimal, which is why later calls pass DEC_MAX_LEN for them. Merging belongs before
// final, because final overwrites the sums of AVG and MEDIAN with quotients.
inline const Decimal *dec_of(const ZPVar *v) { return reinterpret_cast<const Decimal *>(var_data(v)); }
inline int dlen(const ZPVar *v) { return static_cast<int>(v->len); }

// Turns any decimal status other than DEC_OK into an error, so callers go on only with a usable
// output.
void checked(int st) {
  if (st != DEC_OK) zp_raise(ZP_ERROR, ERR_DATA_LEN);
}

// acc += b (b of length blen). An addend of the running value's flag byte
// (one sign and scale, a column's values nearly always) is added to the
// 128-bit magnitude in place: numeric_add's value for equal signs and
// scales, whose carry out is the overflow it reports, without the call and
// the copy of its output.
void add_into(Decimal *acc, const Decimal *b, int blen) {
  if (blen >= 1 && blen <= DEC_MAX_LEN && acc->flag == b->flag) {
    u128 A;
    // Equal flags mean equal scales, so plain integer addition is exact: 1.50 and 2.25 at scale 2
    // are 150 + 225 = 375, read back as 3.75 under the unchanged flag.
    std::memcpy(&A, acc->mag, 16);
    const u128 sum = A + dec_load(b, blen);
    // Unsigned addition wraps on overflow, and a wrapped sum is smaller than either addend. The
    // test comes before the store, so an overflow leaves acc as it was.
    if (sum < A) zp_raise(ZP_ERROR, ERR_DATA_LEN);
    std::memcpy(acc->mag, &sum, 16);
    return;
  }
  // Differing signs or scales need the general addition. Its output goes to a temporary, and acc
  // is replaced once the status has been checked.
  Decimal t;
  checked(numeric_add(acc, DEC_MAX_LEN, b, blen, &t));
  *acc = t;
}

void copy_value(Decimal *dst, const ZPVar *v) {
  // A cell may store fewer than 17 bytes, with the low magnitude bytes first. Clearing the rest
  // makes the missing high bytes zero, so the value can be read at full length.
  std::memset(dst, 0, sizeof *dst);
  std::memcpy(dst, var_data(v), v->len > static_cast<uint32_t>(DEC_MAX_LEN) ? static_cast<uint32_t>(DEC_MAX_LEN) : v->len);
}

void write(const Decimal *d, ZPVar *r) {
  // num_set normalises the Decimal it is given, so it gets a copy and the const state stays
  // unchanged.
  Decimal t = *d;
  num_set(r, &t);
}

// ---- MIN and MAX ------------------------------------------------------------------------

void mm_step(void *s, ZPVar *v, bool is_min) {
  if (!v || var_is_null(v)) return;
  MaxMinData *st = static_cast<MaxMinData *>(s);
  // A length of zero marks a state that has seen no value yet; there is then nothing to compare
  // with and the first value is taken.
  if (st->len != 0) {
    const int c = numeric_cmp(&st->value, DEC_MAX_LEN, dec_of(v), dlen(v));
    // On a tie the value already held stays.
    if (is_min ? c <= 0 : c >= 0) return;
  }
  copy_value(&st->value, v);
  st->len = static_cast<int8_t>(v->len);
}

void mm_merge(void *s, void *o, bool is_min) {
  MaxMinData *st = static_cast<MaxMinData *>(s);
  const MaxMinData *ot = static_cast<const MaxMinData *>(o);
  if (ot->len == 0) return;
  if (st->len != 0) {
    // The operands are the other way round than in mm_step, hence the mirrored test below. With 3
    // held and 5 arriving c is positive: MIN returns and keeps 3, MAX goes on and copies 5.
    const int c = numeric_cmp(&ot->value, DEC_MAX_LEN, &st->value, DEC_MAX_LEN);
    if (is_min ? c >= 0 : c <= 0) return;
  }
  std::memcpy(st, ot, sizeof *st);
}

void mm_result(void *s, ZPVar *r) {
  const MaxMinData *st = static_cast<const MaxMinData *>(s);
  if (st->len == 0) return var_set_null(r);
  write(&st->value, r);
}

// ---- the variance family -----------------------------------------------------------------

void samp_ini(void *s, bool is_var, bool is_sample) {
  SampData *st = static_cast<SampData *>(s);
  // The clearing must precede the two flags, which share the record and later select the divisor
  // and the square root.
  std::memset(st, 0, sizeof *st);
  st->is_var = is_var ? 1 : 0;
  st->is_sample = is_sample ? 1 : 0;
}

bool is_zero(const Decimal *d) {
  // Looks at the magnitude alone, so a zero of any scale or sign counts as zero.
  for (uint8_t b : d->mag)
    if (b) return false;
  return true;
}

}  // namespace

void numeric_min_ini(void *s) { std::memset(s, 0, sizeof(MaxMinData)); }
void numeric_min(void *s, ZPVar *v) { mm_step(s, v, true); }
void numeric_min_final(void *) {}
void numeric_min_merge(void *s, void *o) { mm_merge(s, o, true); }
void numeric_min_result(void *s, ZPVar *r) { mm_result(s, r); }
void numeric_max_ini(void *s) { std::memset(s, 0, sizeof(MaxMinData)); }
void numeric_max(void *s, ZPVar *v) { mm_step(s, v, false); }
void numeric_max_final(void *) {}
void numeric_max_merge(void *s, void *o) { mm_merge(s, o, false); }
void numeric_max_result(void *s, ZPVar *r) { mm_result(s, r); }

// ---- SUM ------------------------------------------------------------------------------------

void numeric_sum_ini(void *s) { std::memset(s, 0, sizeof(SumData)); }

void numeric_sum(void *s, ZPVar *v) {
  if (!v || var_is_null(v)) return;
  SumData *st = static_cast<SumData *>(s);
  if (!st->set) {
    copy_value(&st->sum, v);
    // set doubles as a length and as the mark that a value exists, so it must not become zero
    // here.
    st->set = static_cast<uint8_t>(v->len ? v->len : 1);
    return;
  }
  add_into(&st->sum, dec_of(v), dlen(v));
}

void numeric_sum_final(void *s) {
  SumData *st = static_cast<SumData *>(s);
  if (st->set) st->set = static_cast<uint8_t>(dec_min_len(&st->sum));
}

void numeric_sum_merge(void *s, void *o) {
  SumData *st = static_cast<SumData *>(s);
  const SumData *ot = static_cast<const SumData *>(o);
  if (!ot->set) return;
  // An empty target takes the whole record, its set mark included, instead of adding to a zero of
  // scale 0.
  if (!st->set) {
    std::memcpy(st, ot, sizeof *st);
    return;
  }
  add_into(&st->sum, &ot->sum, DEC_MAX_LEN);
}

void numeric_sum_result(void *s, ZPVar *r) {
  const SumData *st = static_cast<const SumData *>(s);
  if (!st->set) return var_set_null(r);
  write(&st->sum, r);
}

// ---- AVG ------------------------------------------------------------------------------------

void numeric_avg_ini(void *s) { std::memset(s, 0, sizeof(AvgData)); }

void numeric_avg(void *s, ZPVar *v) {
  if (!v || var_is_null(v)) return;
  AvgData *st = static_cast<AvgData *>(s);
  if (st->count == 0) {
    // Copying the first value gives the sum that value's flag byte, so following values of the
    // same sign and scale take the short path in add_into.
    copy_value(&st->sum, v);
    st->count = 1;
    return;
  }
  add_into(&st->sum, dec_of(v), dlen(v));
  ++st->count;
}

void numeric_avg_final(void *s) {
  AvgData *st = static_cast<AvgData *>(s);
  // Without rows the divisor would be zero; the result function reports NULL from the same count.
  if (st->count == 0) return;
  Decimal n, q;
  checked(i82numeric(st->count, &n, -1));
  checked(numeric_div(&st->sum, DEC_MAX_LEN, &n, DEC_MAX_LEN, &q));
  // The quotient replaces the sum while count stays, so a second call would divide again. For 1, 2
  // and 6 the sum 9 over count 3 becomes 3.
  st->sum = q;
}

void numeric_avg_merge(void *s, void *o) {
  AvgData *st = static_cast<AvgData *>(s);
  const AvgData *ot = static_cast<const AvgData *>(o);
  if (ot->count <= 0) return;
  if (st->count <= 0) {
    std::memcpy(st, ot, sizeof *st);
    return;
  }
  add_into(&st->sum, &ot->sum, DEC_MAX_LEN);
  st->count += ot->count;
}

void numeric_avg_result(void *s, ZPVar *r) {
  const AvgData *st = static_cast<const AvgData *>(s);
  if (st->count <= 0) return var_set_null(r);
  write(&st->sum, r);
}

// ---- MEDIAN: fed the one or two middle values of the sorted input --------------------------

void numeric_median_ini(void *s) { std::memset(s, 0, sizeof(MedianData)); }

void numeric_median(void *s, ZPVar *v) {
  if (!v || var_is_null(v)) return;
  MedianData *st = static_cast<MedianData *>(s);
  if (st->count == 0) copy_value(&st->sum, v);
  else add_into(&st->sum, dec_of(v), dlen(v));
  ++st->count;
}

void numeric_median_final(void *s) {
  MedianData *st = static_cast<MedianData *>(s);
  // A single middle value is already the median. Two were added up by the step and are halved
  // here: 4 and 7 give 11 / 2 = 5.5.
  if (st->count != 2) return;
  Decimal two, q;
  checked(i82numeric(2, &two, -1));
  checked(numeric_div(&st->sum, DEC_MAX_LEN, &two, DEC_MAX_LEN, &q));
  st->sum = q;
}

void numeric_median_merge(void *, void *) {}

void numeric_median_result(void *s, ZPVar *r) {
  const MedianData *st = static_cast<const MedianData *>(s);
  if (st->count <= 0) return var_set_null(r);
  write(&st->sum, r);
}

// ---- the variance family ---------------------------------------------------------------------

void numeric_varpop_ini(void *s) { samp_ini(s, true, false); }
void numeric_varpsample_ini(void *s) { samp_ini(s, true, true); }
void numeric_stddev_pop_ini(void *s) { samp_ini(s, false, false); }
void numeric_stddev_sample_ini(void *s) { samp_ini(s, false, true); }

void numeric_sample_internal(void *s, ZPVar *v) {
  if (!v || var_is_null(v)) return;
  SampData *st = static_cast<SampData *>(s);
  Decimal sq;
  checked(numeric_mul(dec_of(v), dlen(v), dec_of(v), dlen(v), &sq));
  // Both new sums are computed before either is stored, so an overflow in one cannot leave the
  // sums and n describing different sets of rows.
  Decimal nsq, nsum;
  checked(numeric_add(&st->sum_sq, DEC_MAX_LEN, &sq, DEC_MAX_LEN, &nsq));
  checked(numeric_add(&st->sum, DEC_MAX_LEN, dec_of(v), dlen(v), &nsum));
  st->sum_sq = nsq;
  st->sum = nsum;
  ++st->n;
}

// Partial states of parallel workers combine by their counts and sums.
void numeric_varpop_merge(void *s, void *o) {
  SampData *st = static_cast<SampData *>(s);
  const SampData *ot = static_cast<const SampData *>(o);
  if (ot->n <= 0) return;
  Decimal nsq, nsum;
  // An empty target needs no special case, since its sums are zero; adding rather than copying the
  // record also keeps its own is_var and is_sample.
  checked(numeric_add(&st->sum_sq, DEC_MAX_LEN, &ot->sum_sq, DEC_MAX_LEN, &nsq));
  checked(numeric_add(&st->sum, DEC_MAX_LEN, &ot->sum, DEC_MAX_LEN, &nsum));
  st->sum_sq = nsq;
  st->sum = nsum;
  st->n += ot->n;
}

// (n * Σx² - (Σx)²) / (n * (n - 1)) for a sample, / (n * n) for a population,
// to 20 places; the square root of it for a standard deviation.
void numeric_sample_internal_final(void *s) {
  SampData *st = static_cast<SampData *>(s);
  std::memset(&st->result, 0, sizeof st->result);
  if (st->n <= 0) return;
  Decimal n, a, b, num, den;
  // For 2, 4 and 6, n is 3, the sum 12 and the sum of squares 56, so the numerator is 3 * 56 - 144
  // = 24. A sample divides by 3 * 2 and gets 4, with deviation 2; a population divides by 3 * 3.
  checked(i82numeric(st->n, &n, -1));
  checked(numeric_mul(&n, DEC_MAX_LEN, &st->sum_sq, DEC_MAX_LEN, &a));
  checked(numeric_mul(&st->sum, DEC_MAX_LEN, &st->sum, DEC_MAX_LEN, &b));
  checked(numeric_sub(&a, DEC_MAX_LEN, &b, DEC_MAX_LEN, &num));
  // Equal values leave the zero result set above. This also covers a sample of one row, whose
  // numerator is x² - x² = 0 and whose divisor would be 1 * 0.
  if (is_zero(&num)) return;
  checked(numeric_mul_int64(&n, DEC_MAX_LEN, st->is_sample ? st->n - 1 : st->n, &den));
  Decimal var;
  checked(numeric_div_fast(&num, &den, &var, 20));
  if (st->is_var) {
    st->result = var;
    return;
  }
  Decimal sd;
  checked(numeric_sqrt(&var, DEC_MAX_LEN, &sd));
  st->result = sd;
}

void numeric_variance_result(void *s, ZPVar *r) {
  const SampData *st = static_cast<const SampData *>(s);
  if (st->n <= 0) return var_set_null(r);
  // A single row gives zero here whatever is_sample says, unlike numeric_sample_internal_result,
  // which returns NULL for a sample of one.
  if (st->n == 1) {
    Decimal z;
    std::memset(&z, 0, sizeof z);
    return write(&z, r);
  }
  write(&st->result, r);
}

void numeric_sample_internal_result(void *s, ZPVar *r) {
  const SampData *st = static_cast<const SampData *>(s);
  // A sample of one row has no defined spread and gives NULL, while a population of one gives the
  // zero left by the final step.
  if (st->n <= 0 || (st->n == 1 && st->is_sample)) return var_set_null(r);
  write(&st->result, r);
}
