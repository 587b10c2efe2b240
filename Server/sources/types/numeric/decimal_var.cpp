// The fast division through base-10000 digit arrays, and the square root
// built on it.
//
// Quotient digits are estimated in double precision from a four-digit window
// and subtracted without carrying; the working array is normalised only when
// the accumulated estimates could overflow, and once at the end.
#include <cstdlib>

#include "frame/error.h"
#include "frame/memctx.h"
#include "types/numeric/decimal.h"
#include "types/numeric/decimal_int.h"

namespace {

constexpr int kNBase = 10000;
constexpr int kMaxExponent = (1 << 30) - 1;
// Normalise the working array before the summed estimates reach this.
constexpr int64_t kMaxDivSum = 214748;

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Brings digits [lo, hi] of w into 0..9999, passing carries upward; returns
// the carry out of digit lo.
int64_t normalise(int64_t *w, int lo, int hi) {
  int64_t carry = 0;
  for (int i = hi; i >= lo; --i) {
    int64_t d = w[i] + carry;
    if (d < 0) {
      carry = -((-d - 1) / kNBase) - 1;
      d -= carry * kNBase;
    } else if (d >= kNBase) {
      carry = d / kNBase;
      d -= carry * kNBase;
    } else {
      carry = 0;
    }
    w[i] = d;
  }
  return carry;
}

// Rounds to rscale decimal places, half up; the spare digit in front of the
// buffer takes a carry out of the first digit.
void round_var(NumericVar *v, int rscale) {
  v->dscale = rscale;
  int di = (v->weight + 1) * 4 + rscale;  // decimal digits kept
  if (di < 0) {
    v->ndigits = 0;
    v->weight = 0;
    v->sign = NUMERIC_POS;
    return;
  }
  int nfull = di / 4, part = di % 4;
  int keep = part ? nfull + 1 : nfull;
  if (keep >= v->ndigits) return;  // nothing beyond the kept places
  int carry = 0;
  if (part == 0) {
    carry = v->digits[nfull] >= kNBase / 2 ? 1 : 0;
  } else {
    int step = round_powers[part];
    int extra = v->digits[nfull] % step;
    v->digits[nfull] = (uint16_t)(v->digits[nfull] - extra);
    carry = extra >= step / 2 ? step : 0;
  }
  v->ndigits = keep;
  for (int i = keep - 1; carry && i >= 0; --i) {
    int d = v->digits[i] + carry;
    if (d >= kNBase) {
      d -= kNBase;
      carry = 1;
    } else {
      carry = 0;
    }
    v->digits[i] = (uint16_t)d;
  }
  if (carry) {
    --v->digits;
    v->digits[0] = (uint16_t)carry;
    ++v->ndigits;
    ++v->weight;
  }
  strip_var(v);
}

// The text of v with exactly rscale places, in the current memory context.
char *var_to_text(const NumericVar *v, int rscale, int *len) {
  int intd = v->weight >= 0 ? (v->weight + 1) * 4 : 1;
  char *s = static_cast<char *>(mc_alloc(curr_mem(), (size_t)intd + rscale + 4));
  char *o = s;
  if (v->sign == NUMERIC_NEG && v->ndigits > 0) *o++ = '-';
  auto digit_at = [&](int w) -> int {  // base-10000 digit of weight w
    int i = v->weight - w;
    return i >= 0 && i < v->ndigits ? v->digits[i] : 0;
  };
  bool started = false;
  for (int w = v->weight; w >= 0; --w) {
    int d = digit_at(w);
    for (int p = 1000; p > 0; p /= 10) {
      int c = d / p % 10;
      if (c || started) {
        *o++ = (char)('0' + c);
        started = true;
      }
    }
  }
  if (!started) *o++ = '0';
  if (rscale > 0) {
    *o++ = '.';
    for (int k = 0; k < rscale; ++k) {
      static const int place[4] = {1000, 100, 10, 1};
      *o++ = (char)('0' + digit_at(-1 - k / 4) / place[k % 4] % 10);
    }
  }
  *o = 0;
  *len = (int)(o - s);
  return s;
}

}  // namespace

void alloc_var(NumericVar *var, int ndigits) {
  var->buf = static_cast<uint16_t *>(mc_alloc(curr_mem(), sizeof(uint16_t) * ((size_t)ndigits + 1)));
  var->buf[0] = 0;
  var->digits = var->buf + 1;
  var->ndigits = ndigits;
}

void free_var(NumericVar *var) {
  if (var->buf) mc_free(var->buf);
  var->buf = var->digits = nullptr;
  var->ndigits = 0;
}

void strip_var(NumericVar *var) {
  while (var->ndigits > 0 && var->digits[0] == 0) {
    ++var->digits;
    --var->weight;
    --var->ndigits;
  }
  while (var->ndigits > 0 && var->digits[var->ndigits - 1] == 0) --var->ndigits;
  if (var->ndigits == 0) {
    var->weight = 0;
    var->sign = NUMERIC_POS;
  }
}

void set_var_from_str(const char *str, NumericVar *dest) {
  const char *p = str;
  uint16_t sign = NUMERIC_POS;
  if (*p == '+') {
    ++p;
  } else if (*p == '-') {
    sign = NUMERIC_NEG;
    ++p;
  }
  size_t cap = std::strlen(p) + 1;
  char *dig = static_cast<char *>(mc_alloc(curr_mem(), cap));
  int nd = 0, intd = 0, fracd = 0;
  bool point = false;
  for (; *p; ++p) {
    if (is_digit(*p)) {
      dig[nd++] = (char)(*p - '0');
      if (point) ++fracd;
      else ++intd;
    } else if (*p == '.' && !point) {
      point = true;
    } else if (*p == '_' && nd > 0 && is_digit(p[-1]) && is_digit(p[1])) {
      // a separator between two digits
    } else {
      break;
    }
  }
  if (nd == 0) {
    mc_free(dig);
    zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
  }
  int64_t exp = 0;
  if (*p == 'e' || *p == 'E') {
    ++p;
    bool eneg = false;
    if (*p == '+' || *p == '-') eneg = *p++ == '-';
    if (!is_digit(*p)) {
      mc_free(dig);
      zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
    }
    for (; is_digit(*p); ++p) {
      exp = exp * 10 + (*p - '0');
      if (exp > kMaxExponent) {
        mc_free(dig);
        zp_raise(ZP_ERROR, ERR_DATA_LEN);
      }
    }
    if (eneg) exp = -exp;
  }
  if (*p) {
    mc_free(dig);
    zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
  }
  // Decimal weight of the first collected digit, then the base-10000 layout
  // aligned on the decimal point.
  int64_t dweight = intd - 1 + exp;
  int64_t weight = dweight >= 0 ? dweight / 4 : -((-dweight + 3) / 4);
  int pad = (int)(3 - (dweight - weight * 4));
  int ndigits = (pad + nd + 3) / 4;
  alloc_var(dest, ndigits);
  for (int i = 0; i < ndigits; ++i) {
    int v = 0;
    for (int k = 0; k < 4; ++k) {
      int j = i * 4 + k - pad;
      v = v * 10 + (j >= 0 && j < nd ? dig[j] : 0);
    }
    dest->digits[i] = (uint16_t)v;
  }
  mc_free(dig);
  dest->weight = (int32_t)weight;
  dest->sign = sign;
  int64_t ds = fracd - exp;
  dest->dscale = ds > 0 ? (int32_t)ds : 0;
  strip_var(dest);
}

int numeric_div_fast(const Decimal *a, const Decimal *b, Decimal *out, int rscale) {
  if (rscale < 0) rscale = 0;
  char ta[DEC_STR_SIZE], tb[DEC_STR_SIZE];
  numeric2str(a, DEC_MAX_LEN, ta);
  numeric2str(b, DEC_MAX_LEN, tb);
  NumericVar v1{}, v2{};
  set_var_from_str(tb, &v2);
  if (v2.ndigits == 0) {
    free_var(&v2);
    out->flag = DEC_OVF;
    return DEC_DIV_ZERO;
  }
  set_var_from_str(ta, &v1);
  if (v1.ndigits == 0) {
    free_var(&v1);
    free_var(&v2);
    dec_store(out, (uint8_t)(rscale > DEC_MAX_PREC ? DEC_MAX_PREC : rscale), 0);
    return DEC_OK;
  }

  const int n1 = v1.ndigits, n2 = v2.ndigits;
  const int res_weight = v1.weight - v2.weight + 1;
  int div_ndigits = v1.weight - v2.weight + 6 + (rscale + 3) / 4;
  if (div_ndigits < 4) div_ndigits = 4;
  if (div_ndigits < n1) div_ndigits = n1;

  // The working array: a zero in front, then the dividend's digits.
  int64_t *div = static_cast<int64_t *>(mc_alloc0(curr_mem(), sizeof(int64_t) * ((size_t)div_ndigits + 2)));
  for (int i = 0; i < n1; ++i) div[i + 1] = v1.digits[i];

  double fdivisor = v2.digits[0];
  for (int i = 1; i < 4; ++i) {
    fdivisor *= kNBase;
    if (i < n2) fdivisor += v2.digits[i];
  }
  const double finv = 1.0 / fdivisor;
  auto window = [&](int qi) {
    double f = (double)div[qi];
    for (int i = 1; i < 4; ++i) {
      f *= kNBase;
      if (qi + i <= div_ndigits) f += (double)div[qi + i];
    }
    return f;
  };
  auto estimate = [&](int qi) -> int64_t {
    double fq = window(qi) * finv;
    return fq >= 0 ? (int64_t)fq : (int64_t)fq - 1;
  };

  int64_t maxdiv = 1;
  int qi;
  for (qi = 0; qi < div_ndigits; ++qi) {
    int64_t qdigit = estimate(qi);
    if (qdigit != 0) {
      maxdiv += std::llabs(qdigit);
      if (maxdiv > kMaxDivSum) {
        div[qi] += normalise(div, qi + 1, div_ndigits);
        maxdiv = 1;
        qdigit = estimate(qi);
        maxdiv += std::llabs(qdigit);
      }
      if (qdigit != 0) {
        int istop = n2 < div_ndigits - qi + 1 ? n2 : div_ndigits - qi + 1;
        for (int i = 0; i < istop; ++i) div[qi + i] -= qdigit * v2.digits[i];
      }
    }
    // The remainder of this position moves into the next one.
    div[qi + 1] += div[qi] * kNBase;
    div[qi] = qdigit;
  }
  div[qi] = estimate(qi);

  NumericVar res{};
  alloc_var(&res, div_ndigits + 1);
  int64_t top = normalise(div, 0, div_ndigits);
  res.weight = res_weight;
  for (int i = 0; i <= div_ndigits; ++i) res.digits[i] = (uint16_t)div[i];
  if (top > 0 && top < kNBase) {  // use the spare digit in front
    --res.digits;
    res.digits[0] = (uint16_t)top;
    ++res.ndigits;
    ++res.weight;
  }
  mc_free(div);
  res.sign = v1.sign == v2.sign ? NUMERIC_POS : NUMERIC_NEG;
  strip_var(&res);
  round_var(&res, rscale);

  int len = 0;
  char *text = var_to_text(&res, rscale, &len);
  int st = str2numeric(text, len, out, -1);
  mc_free(text);
  free_var(&res);
  free_var(&v1);
  free_var(&v2);
  return st;
}

int numeric_sqrt(const Decimal *a, int alen, Decimal *out) {
  u128 M = dec_load(a, alen);
  if (M == 0) {
    dec_store(out, 0, 0);
    return DEC_OK;
  }
  if (a->flag & DEC_NEG) {  // no real root
    dec_store(out, DEC_OVF, 0);
    return DEC_OUT_OF_RANGE;
  }
  Decimal src, x, p, t, sum, prev2;
  dec_store(&src, a->flag & (uint8_t)~DEC_OVF, M);
  Decimal half, two;
  dec_store(&half, 1, 5);
  dec_store(&two, 0, 2);
  numeric_mul(&src, DEC_MAX_LEN, &half, DEC_MAX_LEN, &x);
  // A value so small that its half truncates to zero starts from itself.
  if (dec_load(&x, DEC_MAX_LEN) == 0) x = src;
  prev2 = x;
  for (int iter = 0; iter < 200; ++iter) {
    p = x;
    int st = numeric_div_fast(&src, &p, &t, 28);
    if (st == DEC_OK) st = numeric_add(&p, DEC_MAX_LEN, &t, DEC_MAX_LEN, &sum);
    if (st == DEC_OK) st = numeric_div_fast(&sum, &two, &x, 28);
    if (st != DEC_OK) {
      dec_store(out, DEC_OVF, 0);
      return DEC_OUT_OF_RANGE;
    }
    Decimal tr;
    numeric_trunc(&x, DEC_MAX_LEN, 24, &tr);
    x = tr;
    if (numeric_cmp(&x, DEC_MAX_LEN, &p, DEC_MAX_LEN) == 0) break;
    // Stop on a cycle between two values as well.
    if (iter > 0 && numeric_cmp(&x, DEC_MAX_LEN, &prev2, DEC_MAX_LEN) == 0) break;
    prev2 = p;
  }
  numeric_round(&x, DEC_MAX_LEN, 20, out);
  out->flag &= (uint8_t)~(DEC_NEG | DEC_OVF);
  return DEC_OK;
}
