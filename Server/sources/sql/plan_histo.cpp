// Histogram, common-value and pattern estimates; see plan_histo.h.
#include "sql/plan_histo.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "charset/charset.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "types/cast.h"
#include "types/registry.h"
#include "types/ttype.h"
#include "types/zpvar.h"

namespace {

constexpr double kHgBlendBounds = 100.0;  // below this many bounds the prefix estimate is blended in
constexpr int kHgPatternBounds = 10;      // fewest bounds to evaluate a pattern against
constexpr int kHgRangeBounds = 3;         // fewest bounds to count the bounds inside a range
constexpr double kHgMinShare = 0.0001, kHgMaxShare = 0.9999;  // limits of the non-common share
constexpr double kHgAnyRun = 5.0, kHgOneChar = 0.9, kHgOtherChar = 0.2;  // rest-of-pattern factors
constexpr int kHgScalarBytes = 12;        // leading bytes read as a number
constexpr int kHgNarrowRange = 9, kHgPrintLow = 32, kHgPrintHigh = 127;
constexpr size_t kHgLikeRangeLen = 256;   // like-range string buffers
constexpr double kHgMidBucket = 0.5;      // bucket position that cannot be interpolated

// x clamped to [lo, hi]; a NaN (0 / 0 of empty statistics) gives lo.
double hg_clamp(double x, double lo, double hi) {
  if (!(x >= lo)) return lo;
  if (x > hi) return hi;
  return x;
}
double hg_unit(double x) { return hg_clamp(x, 0, 1); }

void hg_forget_error() {
  Thd *thd = curr_thd();
  thd->err_level = 0;
  thd->err_no = 0;
  thd->err_code = 0;
  thd->err_msg[0] = 0;
}

// Value cells owned by a scope: their buffers go back to the context they
// came from when the scope ends, also on an error.
struct HgCells {
  ZPVar v[3]{};
  HgCells() = default;
  HgCells(const HgCells &) = delete;
  HgCells &operator=(const HgCells &) = delete;
  ~HgCells() {
    for (ZPVar &c : v) var_free(&c);
  }
};

// a compared with b by the column's compare function: -1, 0 or 1.
int hg_cmp(const Field &f, const ZPVar *a, const ZPVar *b) {
  const int c = f.type->compare(var_data(a), static_cast<int>(a->len), var_data(b), static_cast<int>(b->len));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool hg_comparable(const Field &f) { return f.type != nullptr && f.type->compare != nullptr; }

// Contract: whether `a op b` holds: op's function applied to copies of a
// and b (taken from the current context and released here), holding when
// the result is not NULL and its value byte is positive. An error the
// operator raises (up to level ERROR) counts as "does not hold": an
// estimate never fails the statement.
bool hg_op_holds(Operator *op, const ZPVar *a, const ZPVar *b) {
  if (op == nullptr || op->func == nullptr) return false;
  HgCells cells;
  TypeID types[2] = {op->ltype != nullptr ? op->ltype->type_id : 0, op->rtype != nullptr ? op->rtype->type_id : 0};
  var_copy(&cells.v[0], a);
  var_copy(&cells.v[1], b);
  ZPVar *res = &cells.v[2];
  try {
    SysFuncArgs block{2, types, cells.v};
    op->func(&block, res);
  } catch (const ZPEx &e) {
    if (e.level > ZP_ERROR) throw;
    hg_forget_error();
    return false;
  }
  return !var_is_null(res) && static_cast<signed char>(var_data(res)[0]) > 0;
}

int hg_histo_count(const Histo *h) { return h != nullptr && h->count > 0 ? h->count : 0; }
int hg_mcv_count(const Mcv *m) { return m != nullptr ? std::clamp(m->count, 0, static_cast<int32_t>(MCV_MAX)) : 0; }

double hg_mcv_sum(const Mcv *m) {
  double s = 0;
  for (int i = 0; i < hg_mcv_count(m); i++) s += m->frequencies[i];
  return s;
}

// lo <= v <= hi by the column's compare; a NULL v is outside.
bool hg_inside(const Field &f, const ZPVar *v, const ZPVar *lo, const ZPVar *hi) {
  return !var_is_null(v) && hg_cmp(f, lo, v) <= 0 && hg_cmp(f, v, hi) <= 0;
}

// The column's values are strings read byte by byte (the bucket position
// reads them as numbers); other types have no such reading.
bool hg_is_text(const Field &f) { return f.type != nullptr && f.type->type_id == TID_CHAR; }

size_t hg_text_len(const ZPVar *v) { return strnlen(var_data(v), v->len); }

// Contract: where v lies between the bounds a < b of its bucket, 0 at a and
// 1 at b, reading the strings as numbers over the character range they use
// (their common leading bytes stripped); 0.5 when that cannot be read: a
// non-text column, an unfilled bound, a >= b, or a result that is not a
// number in [0, 1].
double hg_bucket_position(const Field &f, const ZPVar *av, const ZPVar *bv, const ZPVar *v) {
  if (!hg_is_text(f) || var_is_null(av) || var_is_null(bv)) return kHgMidBucket;
  const auto *a = reinterpret_cast<const unsigned char *>(var_data(av));
  const auto *b = reinterpret_cast<const unsigned char *>(var_data(bv));
  const auto *s = reinterpret_cast<const unsigned char *>(var_data(v));
  size_t alen = hg_text_len(av), blen = hg_text_len(bv), vlen = v->len;
  int low = 255, high = 0;
  for (size_t i = 0; i < alen; i++) low = std::min<int>(low, a[i]), high = std::max<int>(high, a[i]);
  for (size_t i = 0; i < blen; i++) low = std::min<int>(low, b[i]), high = std::max<int>(high, b[i]);
  // A range that touches letters or digits takes the whole class.
  const struct {
    int from, to;
  } classes[] = {{'A', 'Z'}, {'a', 'z'}, {'0', '9'}};
  for (const auto &c : classes) {
    if (low <= c.to && high >= c.from) {
      low = std::min(low, c.from);
      high = std::max(high, c.to);
    }
  }
  if (high - low < kHgNarrowRange) {
    low = kHgPrintLow;
    high = kHgPrintHigh;
  }
  size_t common = 0;
  while (common < alen && common < blen && common < vlen && a[common] == b[common] && a[common] == s[common]) common++;
  const auto *ca = reinterpret_cast<const char *>(a + common);
  const auto *cb = reinterpret_cast<const char *>(b + common);
  const auto *cs = reinterpret_cast<const char *>(s + common);
  const double va = convert_one_string_to_scalar(ca, static_cast<int>(alen - common), low, high);
  const double vb = convert_one_string_to_scalar(cb, static_cast<int>(blen - common), low, high);
  const double vv = convert_one_string_to_scalar(cs, static_cast<int>(vlen - common), low, high);
  if (va >= vb) return kHgMidBucket;
  if (vv <= va) return 0;
  if (vv >= vb) return 1;
  const double frac = (vv - va) / (vb - va);
  if (std::isnan(frac) || frac < 0 || frac > 1) return kHgMidBucket;
  return frac;
}

// A CHAR value of the first len bytes of p (cut at a zero byte) in *cell.
void hg_set_text(ZPVar *cell, const char *p, size_t len) {
  const size_t n = strnlen(p, len);
  var_set_bytes(cell, p, static_cast<uint32_t>(n));
  cell->len = static_cast<uint32_t>(n);
  cell->flags |= VAR_NOTNULL;
}

// Contract: the share of rows the fixed prefix of pattern p admits: the
// session character set's smallest and largest strings matching p (escape
// '\', wildcards '_' and '%'), cut at their first zero byte, as the range
// of histogram_prefix_selectivity; 1.0 when the character set offers no
// like-range operation or it fails.
double hg_pattern_prefix_share(const Field &f, const ZPVar *p) {
  Thd *thd = curr_thd();
  const CharSet *cs = thd->work_cset != nullptr ? thd->work_cset : thd->sess_cset;
  if (cs == nullptr || cs->collation_ops == nullptr || cs->collation_ops->like_range == nullptr) return 1.0;
  char lo[kHgLikeRangeLen], hi[kHgLikeRangeLen];
  size_t lo_len = 0, hi_len = 0;
  if (cs->collation_ops->like_range(cs, var_data(p), p->len, '\\', '_', '%', kHgLikeRangeLen, lo, hi, &lo_len,
                                    &hi_len) != 0)
    return 1.0;
  HgCells cells;
  hg_set_text(&cells.v[0], lo, std::min(lo_len, kHgLikeRangeLen));
  hg_set_text(&cells.v[1], hi, std::min(hi_len, kHgLikeRangeLen));
  return histogram_prefix_selectivity(f, &cells.v[0], &cells.v[1]);
}

// Contract: the range form of compute_like_select_rate (see the header),
// [lo, hi] both non-NULL.
double hg_range_rate(const Field &f, const ZPVar *lo, const ZPVar *hi) {
  const Histo *h = f.histo;
  const int n = hg_histo_count(h);
  const double weight = n / kHgBlendBounds;
  double s;
  if (n >= kHgRangeBounds) {
    int c = 0;
    for (int i = 1; i <= n - 2; i++)
      if (hg_inside(f, &h->bounds[i], lo, hi)) c++;
    const double hf = c < 2 ? 0 : static_cast<double>(c) / (n - 2);
    s = n < kHgBlendBounds ? (1 - weight) * histogram_prefix_selectivity(f, lo, hi) + hf * weight : hf;
  } else {
    s = (1 - weight) * histogram_prefix_selectivity(f, lo, hi);
  }
  s = hg_clamp(s, kHgMinShare, kHgMaxShare);
  double sumcommon = 0, ms = 0;
  const Mcv *m = f.mcv;
  for (int i = 0; i < hg_mcv_count(m); i++) {
    sumcommon += m->frequencies[i];
    if (hg_inside(f, &m->values[i], lo, hi)) ms += m->frequencies[i];
  }
  return hg_unit((f.non_null_rate - sumcommon) * s + ms);
}

// Contract: the pattern form of compute_like_select_rate (see the header).
// A pattern without an unescaped wildcard is an equality with its literal
// text (escapes removed), so 'a\%c' is the value "a%c".
double hg_pattern_rate(const Field &f, ExprOp *e, const ZPVar *p) {
  const char *s = var_data(p);
  const size_t len = p->len;
  // 1. The fixed prefix and its literal text.
  char *literal = static_cast<char *>(mc_alloc(curr_mem(), len + 1));
  size_t k = 0, i = 0;
  while (i < len && s[i] != '%' && s[i] != '_') {
    if (s[i] == '\\') {
      if (++i == len) break;  // a trailing '\' stands for nothing
    }
    literal[k++] = s[i++];
  }
  // 2. No wildcard: an equality.
  if (i >= len) {
    ZPVar lit{};
    lit.val.ptr = literal;
    lit.len = static_cast<uint32_t>(k);
    lit.flags = VAR_NOTNULL | VAR_BYPTR;
    const double eq = histogram_compute_equal_select_rate(f, &lit);
    mc_free(literal);
    return hg_unit(eq);
  }
  mc_free(literal);
  // 3. What follows the first run of wildcards narrows the prefix's share.
  double r = 1.0;
  while (i < len && (s[i] == '%' || s[i] == '_')) i++;
  for (; i < len; i++) {
    if (s[i] == '%') {
      r *= kHgAnyRun;
    } else if (s[i] == '_') {
      r *= kHgOneChar;
    } else if (s[i] == '\\') {
      if (i + 1 >= len) break;
      r *= kHgOtherChar;
      i++;
    } else {
      r *= kHgOtherChar;
    }
  }
  r = std::min(r, 1.0);
  // 4. to 6. The histogram's bounds that match, blended with the prefix.
  Operator *op = e != nullptr ? e->oper : nullptr;
  const double hs = e != nullptr ? histogram_compute_select_rate(op, f.histo, p) : 0;
  const int n = hg_histo_count(f.histo);
  double sel;
  if (n < kHgBlendBounds) {
    const double ps = k == 0 ? 1.0 : hg_pattern_prefix_share(f, p);
    sel = r * ps;
    if (hs >= 0) {
      const double weight = n / kHgBlendBounds;
      sel = (1 - weight) * r * ps + hs * weight;
    }
  } else {
    sel = hs;
  }
  sel = hg_clamp(sel, kHgMinShare, kHgMaxShare);
  // 7. and 8. The common values that match, counted exactly.
  double sumcommon = 0, ms = 0;
  if (e != nullptr) ms = mcv_compute_select_rate(op, f.mcv, sumcommon, p);
  return hg_unit((f.non_null_rate - sumcommon) * sel + ms);
}

}  // namespace

// Contract: see plan_histo.h. A NULL bound (or a column without a compare
// function) keeps no row.
double compute_like_select_rate(Field f, ExprOp *e, const ZPVar *lo, const ZPVar *hi) {
  if (lo == nullptr || hi == nullptr || var_is_null(lo) || var_is_null(hi) || !hg_comparable(f)) return 0;
  if (hg_cmp(f, lo, hi) == 0) return hg_pattern_rate(f, e, lo);
  return hg_range_rate(f, lo, hi);
}

// Contract: NULL 0; without a list 1 / D; a listed value its frequency;
// another value the rest N - (sum of the list), divided among the D - m
// unlisted distinct values when there are more than one, and never above
// the least listed frequency; in [0, 1].
double histogram_compute_equal_select_rate(Field f, const ZPVar *v) {
  if (v == nullptr || var_is_null(v)) return 0;
  const Mcv *m = f.mcv;
  if (m == nullptr) return hg_unit(1.0 / f.dispersion);
  const int count = hg_mcv_count(m);
  if (hg_comparable(f))
    for (int i = 0; i < count; i++)
      if (!var_is_null(&m->values[i]) && hg_cmp(f, &m->values[i], v) == 0) return m->frequencies[i];
  double x = hg_unit(f.non_null_rate - hg_mcv_sum(m));
  if (f.dispersion - count > 1) x /= f.dispersion - count;
  if (count > 0) x = std::min(x, m->frequencies[count - 1]);
  return hg_unit(x);
}

// Contract: fewer than 2 bounds (or a NULL v) 0. Otherwise with i the first
// bound not below v: the share below v is 0 for i = 0, 1 for i = n, else
// the buckets before v's plus v's position inside its bucket, corrected by
// the share of one distinct value eq = 1 / (D - m): added for the part of
// the first bucket above v when i = 1, and taken off when isgt = iseq (so
// that > excludes and >= includes v, < excludes and <= includes it). isgt
// turns the share below into the share above. In [0, 1].
double histogram_compute_not_equal_select_rate(Field f, const ZPVar *v, bool isgt, bool iseq) {
  const Histo *h = f.histo;
  const int n = hg_histo_count(h);
  if (n < 2 || v == nullptr || var_is_null(v) || !hg_comparable(f)) return 0;
  // An unfilled bound is never below v.
  auto below = [&](int j) { return !var_is_null(&h->bounds[j]) && hg_cmp(f, &h->bounds[j], v) < 0; };
  int lo = 0, hi = n;
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (below(mid)) lo = mid + 1;
    else hi = mid;
  }
  const int i = lo;
  double x;
  if (i == 0) {
    x = 0;
  } else if (i == n) {
    x = 1;
  } else {
    const double others = f.dispersion - hg_mcv_count(f.mcv);
    const double eq = (i == 1 || isgt == iseq) && others > 1 ? 1.0 / others : 0;
    const double binfrac = hg_bucket_position(f, &h->bounds[i - 1], &h->bounds[i], v);
    x = (i - 1 + binfrac) / (n - 1);
    if (i == 1) x += (1 - binfrac) * eq;
    if (isgt == iseq) x -= eq;
  }
  if (isgt) x = 1 - x;
  return hg_unit(x);
}

// Contract: the share at or above lo, less the share at or above hi when hi
// is given; never below the share equal to lo; in [0, 1].
double histogram_prefix_selectivity(Field f, const ZPVar *lo, const ZPVar *hi) {
  double x = histogram_compute_not_equal_select_rate(f, lo, true, true);
  if (hi != nullptr) x = x + histogram_compute_not_equal_select_rate(f, hi, false, false) - 1;
  x = std::max(x, histogram_compute_equal_select_rate(f, lo));
  return hg_unit(x);
}

// Contract: 0 (and sumcommon 0) without a list; otherwise every entry's
// frequency goes into sumcommon, and those of the entries whose value op
// the pattern holds for into the result.
double mcv_compute_select_rate(Operator *op, const Mcv *mcv, double &sumcommon, const ZPVar *pattern) {
  sumcommon = 0;
  if (mcv == nullptr) return 0;
  double s = 0;
  for (int i = 0; i < hg_mcv_count(mcv); i++) {
    sumcommon += mcv->frequencies[i];
    if (hg_op_holds(op, &mcv->values[i], pattern)) s += mcv->frequencies[i];
  }
  return s;
}

// Contract: -1 for fewer than 10 bounds; else the count of the interior
// bounds (positions 1 to n - 2) that op and the pattern hold for, divided
// by n - 2.
double histogram_compute_select_rate(Operator *op, const Histo *h, const ZPVar *pattern) {
  const int n = hg_histo_count(h);
  if (n < kHgPatternBounds) return -1;
  int c = 0;
  for (int i = 1; i <= n - 2; i++)
    if (hg_op_holds(op, &h->bounds[i], pattern)) c++;
  return static_cast<double>(c) / (n - 2);
}

// Contract: 0 for len below 1 or an empty character range; else the sum of
// (c_j - low) / base^j over the first min(len, 12) bytes c_j (unsigned,
// below low read as low - 1, above high as high + 1), base = high - low + 1.
double convert_one_string_to_scalar(const char *s, int len, int low, int high) {
  const int base = high - low + 1;
  if (len < 1 || base < 1) return 0;
  const int n = std::min(len, kHgScalarBytes);
  double num = 0, denom = base;
  for (int j = 0; j < n; j++) {
    int c = static_cast<unsigned char>(s[j]);
    if (c < low) c = low - 1;
    else if (c > high) c = high + 1;
    num += (c - low) / denom;
    denom *= base;
  }
  return num;
}

// Contract: (N - sumcommon) x h + the frequencies of the common values that
// e's operator accepts against v, h the share above or below v (0.5 when
// unknown); in [0, 1]. Without e the common values add nothing.
double histogram_compute_range_select_rate(Field f, ExprOp *e, const ZPVar *v, bool isgt, bool iseq) {
  double h = histogram_compute_not_equal_select_rate(f, v, isgt, iseq);
  if (h < 0) h = kHgMidBucket;
  double sumcommon = 0, ms = 0;
  if (e != nullptr) ms = mcv_compute_select_rate(e->oper, f.mcv, sumcommon, v);
  return hg_unit((f.non_null_rate - sumcommon) * h + ms);
}

// Contract: see plan_histo.h. A conversion counts as lossless when the
// converted value converts back to one equal to the constant (5.5 does not
// become an INTEGER 6); errors of the conversion (up to level ERROR) are
// forgotten and give null.
const ZPVar *histogram_column_value(const Field *f, const Expr *e, ZPVar *scratch) {
  if (f == nullptr || !hg_comparable(*f) || e == nullptr || e->tag != T_ExprConst || e->type == nullptr) return nullptr;
  const ZPVar *v = &reinterpret_cast<const ExprConst *>(e)->value;
  if (var_is_null(v)) return nullptr;
  const TypeID from = e->type->type_id, to = f->type->type_id;
  if (from == to) return v;
  if (e->type->compare == nullptr) return nullptr;
  HgCells cells;
  try {
    var_copy(&cells.v[0], v);
    if (!convert_data(&cells.v[0], from, scratch, to, -1) || var_is_null(scratch)) return nullptr;
    var_copy(&cells.v[1], scratch);
    if (!convert_data(&cells.v[1], to, &cells.v[2], from, -1) || var_is_null(&cells.v[2])) return nullptr;
  } catch (const ZPEx &x) {
    if (x.level > ZP_ERROR) throw;
    hg_forget_error();
    return nullptr;
  }
  const ZPVar *back = &cells.v[2];
  if (e->type->compare(var_data(back), static_cast<int>(back->len), var_data(v), static_cast<int>(v->len)) != 0)
    return nullptr;
  return scratch;
}
