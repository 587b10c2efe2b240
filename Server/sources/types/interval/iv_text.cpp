// Parsers and formatters of the interval text forms, shared by the thirteen
// types through a table of their field layouts.
#include "types/interval/iv_text.h"

#include <cstdio>

#include "frame/error.h"

namespace {

// How a field after the leading one is introduced.
enum IvtSep : char {
  IVT_DAY_ONE = 1,  // after the days of DAY TO HOUR: one ':' or one space
  IVT_DAY_RUN = 2,  // after the days of DAY TO MINUTE/SECOND: one ':' or a run of spaces
};

struct IvtField {
  char sep;  // the separator character, or an IvtSep
  int64_t unit;  // the field's worth in the type's unit
  int limit;  // the largest value the field takes
};

struct IvtLayout {
  int64_t lead_unit;  // the leading field's worth in the type's unit
  int nfields;  // fields after the leading one
  IvtField f[3];
  bool frac;  // a "." and a fraction of a second may follow the last field
  bool digit_380;  // a digit left over is 380 (otherwise every leftover is 609)
};

constexpr IvtLayout ivt_layouts[IV_KIND_NUM] = {
    /* YEAR */ {1, 0, {}, false, true},
    /* YEAR TO MONTH */ {12, 1, {{'-', 1, 11}}, false, true},
    /* MONTH */ {1, 0, {}, false, true},
    /* DAY */ {1, 0, {}, false, true},
    /* DAY TO HOUR */ {24, 1, {{IVT_DAY_ONE, 1, 23}}, false, false},
    /* HOUR */ {1, 0, {}, false, true},
    /* DAY TO MINUTE */ {1440, 2, {{IVT_DAY_RUN, 60, 23}, {':', 1, 59}}, false, false},
    /* HOUR TO MINUTE */ {60, 1, {{':', 1, 59}}, false, true},
    /* MINUTE */ {1, 0, {}, false, true},
    /* DAY TO SECOND */
    {IV_US_DAY, 3, {{IVT_DAY_RUN, IV_US_HOUR, 23}, {':', IV_US_MIN, 59}, {':', IV_US_SEC, 59}}, true, false},
    /* HOUR TO SECOND */ {IV_US_HOUR, 2, {{':', IV_US_MIN, 59}, {':', IV_US_SEC, 59}}, true, true},
    /* MINUTE TO SECOND */ {IV_US_MIN, 1, {{':', IV_US_SEC, 59}}, true, true},
    /* SECOND */ {IV_US_SEC, 0, {}, true, true},
};

inline bool ivt_digit(char c) { return c >= '0' && c <= '9'; }
inline void ivt_skip_spaces(const char *&p) {
  while (*p == ' ') ++p;
}

// Steps over the separator of a field; false when it is not there (the
// field and every later one are then absent).
bool ivt_take_sep(char sep, const char *&p) {
  if (sep == IVT_DAY_ONE) {
    if (*p != ':' && *p != ' ') return false;
    ++p;
    return true;
  }
  if (sep == IVT_DAY_RUN) {
    if (*p == ':') {
      ++p;
      return true;
    }
    if (*p != ' ') return false;
    ivt_skip_spaces(p);
    return true;
  }
  if (*p != sep) return false;
  ++p;
  return true;
}

// Drops the trailing zeros of a fraction, and the "." when nothing is left
// after it. The text ends with ".dddddd".
int ivt_trim(char *buf, int n) {
  while (n > 0 && buf[n - 1] == '0') --n;
  if (n > 0 && buf[n - 1] == '.') --n;
  buf[n] = 0;
  return n;
}

}  // namespace

// Contract: leading spaces, an optional sign and spaces again; then the
// leading field of up to L digits (none reads as 0; one more digit is 380);
// then each further field of the layout, present only when its separator
// follows at once, with 0 to 2 digits; for the microsecond types a "."
// fraction after the last field present when the layout reaches it, of which
// F digits count and the rest are skipped (cut, never rounded). Trailing
// spaces are skipped; anything else left is 609 (380 for a digit where the
// layout says so); then a field above its limit is 609. The sign negates the
// whole value.
int64_t iv_parse(IvKind k, const char *text, int32_t word) {
  const IvtLayout &lay = ivt_layouts[k];
  const int max_lead = iv_info[k].max_lead;
  // A leading precision above the type's maximum would let the count leave
  // its width: the maximum holds then.
  int lead_prec = iv_lead_prec(word, max_lead);
  if (lead_prec > max_lead) lead_prec = max_lead;
  int frac_prec = iv_is_us(k) ? iv_frac_prec(word) : 0;
  if (frac_prec > 6) frac_prec = 6;

  const char *p = text;
  ivt_skip_spaces(p);
  bool neg = false;
  if (*p == '-') {
    neg = true;
    ++p;
  } else if (*p == '+') {
    ++p;
  }
  ivt_skip_spaces(p);

  int64_t lead = 0;
  for (int n = 0; ivt_digit(*p); ++n, ++p) {
    if (n >= lead_prec) zp_raise(ZP_ERROR, ERR_VALUE_RANGE);
    lead = lead * 10 + (*p - '0');
  }

  int fields[3] = {0, 0, 0};
  bool all_fields = true;
  for (int i = 0; i < lay.nfields; ++i) {
    if (!ivt_take_sep(lay.f[i].sep, p)) {
      all_fields = false;
      break;
    }
    for (int n = 0; n < 2 && ivt_digit(*p); ++n, ++p) fields[i] = fields[i] * 10 + (*p - '0');
  }

  int64_t frac = 0;
  if (lay.frac && all_fields && *p == '.') {
    ++p;
    int n = 0;
    for (; ivt_digit(*p); ++p) {
      if (n < frac_prec) {
        frac = frac * 10 + (*p - '0');
        ++n;
      }
    }
    for (; n < 6 && frac != 0; ++n) frac *= 10;
  }

  ivt_skip_spaces(p);
  if (*p != 0) {
    if (ivt_digit(*p) && lay.digit_380) zp_raise(ZP_ERROR, ERR_VALUE_RANGE);
    zp_raise(ZP_ERROR, ERR_INTERVAL_CONST);
  }
  for (int i = 0; i < lay.nfields; ++i)
    if (fields[i] > lay.f[i].limit) zp_raise(ZP_ERROR, ERR_INTERVAL_CONST);

  int64_t v = lead * lay.lead_unit + frac;
  for (int i = 0; i < lay.nfields; ++i) v += fields[i] * lay.f[i].unit;
  return neg ? -v : v;
}

// Contract: "-" for a negative value, then the fields of the magnitude:
// the single-field types "%d"; YEAR TO MONTH "%d-%02d"; DAY TO HOUR
// "%d %02d"; DAY TO MINUTE "%d %02d:%02d"; HOUR TO MINUTE "%02d:%02d"; the
// microsecond types their fields with six fraction digits, then trailing
// zeros of the fraction (and a bare ".") removed. Any stored value fits the
// buffer, one beyond the type's range included.
int iv_format(IvKind k, int64_t value, char *buf) {
  char *o = buf;
  if (value < 0) *o++ = '-';
  const unsigned long long m = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                         : static_cast<unsigned long long>(value);
  const int cap = IV_TEXT_CAP - static_cast<int>(o - buf);
  const unsigned long long sec = IV_US_SEC, min = IV_US_MIN, hour = IV_US_HOUR, day = IV_US_DAY;
  int n = 0;
  switch (k) {
    case IV_Y2M: n = std::snprintf(o, cap, "%llu-%02llu", m / 12, m % 12); break;
    case IV_D2H: n = std::snprintf(o, cap, "%llu %02llu", m / 24, m % 24); break;
    case IV_D2M: n = std::snprintf(o, cap, "%llu %02llu:%02llu", m / 1440, m / 60 % 24, m % 60); break;
    case IV_H2M: n = std::snprintf(o, cap, "%02llu:%02llu", m / 60, m % 60); break;
    case IV_D2S:
      n = std::snprintf(o, cap, "%llu %02llu:%02llu:%02llu.%06llu", m / day, m % day / hour, m % hour / min,
                        m % min / sec, m % sec);
      n = ivt_trim(o, n);
      break;
    case IV_H2S:
      n = std::snprintf(o, cap, "%02llu:%02llu:%02llu.%06llu", m / hour, m % hour / min, m % min / sec, m % sec);
      n = ivt_trim(o, n);
      break;
    case IV_M2S:
      n = std::snprintf(o, cap, "%02llu:%02llu.%06llu", m / min, m % min / sec, m % sec);
      n = ivt_trim(o, n);
      break;
    case IV_S:
      n = std::snprintf(o, cap, "%llu.%06llu", m / sec, m % sec);
      n = ivt_trim(o, n);
      break;
    default: n = std::snprintf(o, cap, "%llu", m); break;
  }
  return static_cast<int>(o - buf) + n;
}

int32_t str2tly(const char *text, int32_t word) { return static_cast<int32_t>(iv_parse(IV_Y, text, word)); }
int32_t str2tlym(const char *text, int32_t word) { return static_cast<int32_t>(iv_parse(IV_Y2M, text, word)); }
int32_t str2tlmon(const char *text, int32_t word) { return static_cast<int32_t>(iv_parse(IV_MON, text, word)); }
int32_t str2tld(const char *text, int32_t word) { return static_cast<int32_t>(iv_parse(IV_D, text, word)); }
int32_t str2tldh(const char *text, int32_t word) { return static_cast<int32_t>(iv_parse(IV_D2H, text, word)); }
int32_t str2tlh(const char *text, int32_t word) { return static_cast<int32_t>(iv_parse(IV_H, text, word)); }
int32_t str2tldm(const char *text, int32_t word) { return static_cast<int32_t>(iv_parse(IV_D2M, text, word)); }
int32_t str2tlhm(const char *text, int32_t word) { return static_cast<int32_t>(iv_parse(IV_H2M, text, word)); }
int32_t str2tlmi(const char *text, int32_t word) { return static_cast<int32_t>(iv_parse(IV_MI, text, word)); }
int64_t str2tlds(const char *text, int32_t word) { return iv_parse(IV_D2S, text, word); }
int64_t str2tlhs(const char *text, int32_t word) { return iv_parse(IV_H2S, text, word); }
int64_t str2tlms(const char *text, int32_t word) { return iv_parse(IV_M2S, text, word); }
int64_t str2tls(const char *text, int32_t word) { return iv_parse(IV_S, text, word); }

int tlym2str(int32_t value, char *buf) { return iv_format(IV_Y2M, value, buf); }
int tldh2str(int32_t value, char *buf) { return iv_format(IV_D2H, value, buf); }
int tldm2str(int32_t value, char *buf) { return iv_format(IV_D2M, value, buf); }
int tlhm2str(int32_t value, char *buf) { return iv_format(IV_H2M, value, buf); }
int tlds2str(int64_t value, char *buf) { return iv_format(IV_D2S, value, buf); }
int tlhs2str(int64_t value, char *buf) { return iv_format(IV_H2S, value, buf); }
int tlms2str(int64_t value, char *buf) { return iv_format(IV_M2S, value, buf); }
int tls2str(int64_t value, char *buf) { return iv_format(IV_S, value, buf); }
