// The format model of TO_CHAR(NUMERIC, CHAR) and its inverse for
// TO_NUMBER(CHAR, CHAR): checking the model, laying out digits, group
// separators, the point, the currency sign and the sign.
#include <cstring>

#include "frame/error.h"
#include "types/numeric/numeric_type.h"

namespace {

enum { kModelMax = 47, kOutMax = 127 };

// The output text, built from its right end leftwards.
struct RevBuf {
  char b[kOutMax + 1];
  int n = 0;
  void push(char c) {
    if (n < kOutMax) b[n++] = c;
  }
  void push(char c, int k) {
    while (k-- > 0) push(c);
  }
};

struct Model {
  char el[kModelMax + 1];  // the model's elements (FM read as one 'F')
  int n = 0;               // element count
  int point = -1;          // index of the point element, -1 when none
  int int_pos = 0;         // 0 and 9 elements before the point
  int frac_pos = 0;        // 0 and 9 elements after the point
  int frac_width = 0;      // 0, 9 and blank elements after the point
  bool dollar = false;
  int sign = 0;            // 0 none, 1 leading S, 2 trailing S
  bool fm = false;
  bool groups = false;
};

[[noreturn]] void bad_model(const char *text, int len) {
  char t[kModelMax + 1];
  std::memcpy(t, text, static_cast<size_t>(len));
  t[len] = 0;
  zp_raise(ZP_ERROR, ERR_BAD_FORMAT, t);
  __builtin_unreachable();  // level 3 always throws
}

// Reads and checks the model (at most its first 47 characters).
void parse_model(const char *text, int len, Model *m) {
  if (len > kModelMax) len = kModelMax;
  if (len < 0) len = 0;
  int s_at = -1;
  for (int i = 0; i < len; ++i) {
    const char c = text[i];
    switch (c) {
      case '9':
      case '0':
        if (m->point < 0) ++m->int_pos;
        else ++m->frac_pos, ++m->frac_width;
        break;
      case '.':
      case 'D':
        if (m->point >= 0) bad_model(text, len);
        m->point = m->n;
        break;
      case ',':
      case 'G':
        if (m->point >= 0) bad_model(text, len);
        m->groups = true;
        break;
      case ' ':
        if (m->point >= 0) ++m->frac_width;
        break;
      case '$':
        if (m->dollar) bad_model(text, len);
        m->dollar = true;
        break;
      case 'S':
        if (s_at >= 0) bad_model(text, len);
        s_at = m->n;
        break;
      case 'F':
        if (i + 1 >= len || text[i + 1] != 'M') bad_model(text, len);
        ++i;
        m->fm = true;
        break;
      case 'B':
        break;
      default:
        bad_model(text, len);
    }
    m->el[m->n++] = c;
  }
  if (s_at >= 0) {
    // S stands first or last among the elements other than FM and B.
    int first = -1, last = -1;
    for (int i = 0; i < m->n; ++i)
      if (m->el[i] != 'F' && m->el[i] != 'B') {
        if (first < 0) first = i;
        last = i;
      }
    if (s_at == first) m->sign = 1;
    else if (s_at == last) m->sign = 2;
    else bad_model(text, len);
  }
  if (m->point >= 0 && (m->int_pos == 0 || m->frac_pos == 0)) bad_model(text, len);
}

inline bool is_digit_el(char c) { return c == '0' || c == '9'; }

}  // namespace

int num_fmt_print(const Decimal *d, int dlen, const char *model, int mlen, char *out) {
  Model m;
  parse_model(model, mlen, &m);

  // The value rounded to the fraction positions, as text.
  Decimal rd;
  std::memset(&rd, 0, sizeof rd);
  const bool round_ok = numeric_round(d, dlen, m.frac_pos, &rd) == DEC_OK;
  dec_fix_len(&rd);
  char txt[DEC_STR_SIZE];
  numeric2str(&rd, DEC_MAX_LEN, txt);
  const bool neg = txt[0] == '-';
  const char *digits = neg ? txt + 1 : txt;
  const char *dot = std::strchr(digits, '.');
  const int nint = dot ? static_cast<int>(dot - digits) : static_cast<int>(std::strlen(digits));
  const char *frac = dot ? dot + 1 : "";
  const int nfrac = static_cast<int>(std::strlen(frac));

  RevBuf res;
  if (!round_ok || nint > m.int_pos) {
    res.push('#', nint + (m.point >= 0 ? m.frac_pos + 1 : 0));
  } else {
    if (m.sign == 2) res.push(neg ? '-' : '+');
    if (m.point >= 0) {
      char f[kModelMax + 1];
      std::memset(f, '0', sizeof f);
      int fi = 0, k = 0;
      for (int i = m.point + 1; i < m.n; ++i) {
        const char c = m.el[i];
        if (is_digit_el(c)) {
          if (fi < nfrac) f[k] = frac[fi++];
          ++k;
        } else if (c == ' ') {
          f[k++] = ' ';
        }
      }
      while (k > 0) res.push(f[--k]);
      res.push('.');
    }
    const int end = m.point >= 0 ? m.point : m.n;
    int di = nint - 1;  // next integer digit from the right
    int i = end - 1;
    for (; i >= 0 && di >= 0; --i) {
      const char c = m.el[i];
      if (c == ' ') res.push(' ');
      else if (c == ',' || c == 'G') res.push(',');
      else if (is_digit_el(c)) res.push(digits[di--]);
    }
    // Integer digits used up: zero fill down to the leftmost 0 element, then
    // leading blanks for the 9, comma, G and blank elements left of it.
    int zero_at = -1;
    for (int j = 0; j <= i; ++j)
      if (m.el[j] == '0') {
        zero_at = j;
        break;
      }
    if (zero_at >= 0) {
      for (; i >= zero_at; --i) {
        const char c = m.el[i];
        if (is_digit_el(c)) res.push('0');
        else if (c == ',' || c == 'G') res.push(',');
        else if (c == ' ') res.push(' ');
      }
    }
    int lead = 0;
    for (; i >= 0; --i) {
      const char c = m.el[i];
      if (c == '9' || c == ',' || c == 'G' || c == ' ') ++lead;
    }
    if (m.dollar) res.push('$');
    if (m.sign == 1) res.push(neg ? '-' : '+');
    else if (m.sign == 0 && neg) res.push('-');
    res.push(' ', lead);
  }

  int n = 0;
  for (int k = res.n - 1; k >= 0; --k) {
    if (m.fm && res.b[k] == ' ') continue;
    out[n++] = res.b[k];
  }
  out[n] = 0;
  return n;
}

// Reads text laid out by a model: group separators, the currency sign and
// blanks are dropped, a sign may lead or (with a trailing S) trail, and the
// digits must fit the model's integer and fraction positions.
void num_fmt_read(const char *text, int tlen, const char *model, int mlen, Decimal *out) {
  Model m;
  parse_model(model, mlen, &m);
  char t[kOutMax + 2];
  int tn = 0;
  bool neg = false, signed_ = false;
  int nint = 0, nfrac = 0;
  bool point = false;
  for (int i = 0; i < tlen; ++i) {
    const char c = text[i];
    if (c == ' ' || (c == ',' && m.groups && !point) || (c == '$' && m.dollar)) continue;
    if (c == '+' || c == '-') {
      const bool leading = tn == 0 && !signed_;
      if (signed_ || (!leading && !(m.sign == 2 && i == tlen - 1))) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
      signed_ = true;
      neg = c == '-';
      continue;
    }
    if (tn >= kOutMax) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
    if (c == '.' && m.point >= 0 && !point) {
      point = true;
      t[tn++] = c;
      continue;
    }
    if (c < '0' || c > '9') zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
    if (point) ++nfrac;
    else ++nint;
    t[tn++] = c;
  }
  if ((nint == 0 && nfrac == 0) || nint > m.int_pos || nfrac > m.frac_pos)
    zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
  std::memset(out, 0, sizeof *out);
  const int st = str2numeric(t, tn, out, -1);
  if (st == DEC_BAD_TEXT) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
  if (st != DEC_OK) zp_raise(ZP_ERROR, ERR_DATA_LEN);
  if (neg) {
    out->flag |= DEC_NEG;
    dec_fix_len(out);
  }
}
