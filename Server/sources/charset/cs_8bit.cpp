// Single-byte character sets: the 8-bit character-set operations, the number
// slots every handler table shares, the simple weight collation and the 8-bit
// binary collation, with their handler tables.
#include <cstdlib>
#include <cstring>

#include "charset/cs_mb.h"
#include "charset/strfmt.h"

// ---- 8-bit character-set operations -------------------------------------------

size_t zp_numchars_8bit(const CharSet *, const char *b, const char *e) {
  return (size_t)(e - b);
}

size_t zp_charpos_8bit(const CharSet *, const char *, const char *, size_t n) { return n; }

size_t zp_well_formed_len_8bit(const CharSet *, const char *b, const char *e, size_t n,
                               int *error) {
  size_t len = (size_t)(e - b);
  *error = 0;
  return len < n ? len : n;
}

size_t zp_lengthsp_8bit(const CharSet *, const char *p, size_t len) {
  while (len > 0 && p[len - 1] == ' ') len--;
  return len;
}

size_t zp_lengthsp_binary(const CharSet *, const char *, size_t len) { return len; }

size_t zp_numcells_8bit(const CharSet *, const char *b, const char *e) {
  return (size_t)(e - b);
}

int zp_mb_wc_8bit(const CharSet *cs, uint64_t *wc, const uchar *b, const uchar *e) {
  if (b >= e) return CS_TOOSMALL;
  *wc = cs->to_unicode[*b];
  return (*wc == 0 && *b != 0) ? CS_ILSEQ1 : 1;
}

int zp_wc_mb_8bit(const CharSet *cs, uint64_t wc, uchar *b, uchar *e) {
  if (b >= e) return CS_TOOSMALL;
  // The index covers the Basic Multilingual Plane only; nothing above it has
  // a byte in these sets.
  if (wc > 0xFFFF) return CS_ILSEQ;
  for (const UniIdx *idx = cs->from_unicode; idx && idx->tab; idx++) {
    if (idx->from <= wc && wc <= idx->to) {
      uchar c = idx->tab[wc - idx->from];
      if (c == 0 && wc != 0) return CS_ILSEQ;
      *b = c;
      return 1;
    }
  }
  return CS_ILSEQ;
}

void zp_caseup_str_8bit(const CharSet *cs, char *s) {
  const uchar *map = cs->to_upper;
  while ((*s = (char)map[(uchar)*s]) != 0) s++;
}

void zp_casedn_str_8bit(const CharSet *cs, char *s) {
  const uchar *map = cs->to_lower;
  while ((*s = (char)map[(uchar)*s]) != 0) s++;
}

size_t zp_caseup_8bit(const CharSet *cs, char *src, size_t srclen, char *, size_t) {
  const uchar *map = cs->to_upper;
  for (size_t i = 0; i < srclen; i++) src[i] = (char)map[(uchar)src[i]];
  return srclen;
}

size_t zp_casedn_8bit(const CharSet *cs, char *src, size_t srclen, char *, size_t) {
  const uchar *map = cs->to_lower;
  for (size_t i = 0; i < srclen; i++) src[i] = (char)map[(uchar)src[i]];
  return srclen;
}

void zp_fill_8bit(const CharSet *, char *to, size_t len, int fill) { memset(to, fill, len); }

size_t zp_scan_8bit(const CharSet *cs, const char *b, const char *e, int sq) {
  const char *p = b;
  if (sq == 1) {
    if (p >= e || *p != '.') return 0;
    for (p++; p < e && *p == '0'; p++) {
    }
    return (size_t)(p - b);
  }
  if (sq == 2) {
    while (p < e && (cs->ctype[(uchar)*p + 1] & CT_SPACE)) p++;
    return (size_t)(p - b);
  }
  return 0;
}

// Builds the Unicode-to-byte index of a simple 8-bit record from its
// to_unicode map: one byte table per used page of code points, the fullest
// pages first.
namespace {
struct PageUse {
  int count;
  uint16_t from, to;
  int page;
};
}  // namespace

int zp_cset_init_8bit(CharSet *cs, void *(*alloc)(size_t)) {
  cs->caseup_multiply = 1;
  cs->casedn_multiply = 1;
  cs->pad_char = ' ';
  if (!cs->to_unicode) return 0;
  PageUse pages[256];
  memset(pages, 0, sizeof(pages));
  for (int b = 0; b < 256; b++) {
    uint16_t wc = cs->to_unicode[b];
    if (wc == 0 && b != 0) continue;
    PageUse &p = pages[wc >> 8];
    if (p.count == 0) {
      p.from = p.to = wc;
    } else {
      if (wc < p.from) p.from = wc;
      if (wc > p.to) p.to = wc;
    }
    p.count++;
    p.page = wc >> 8;
  }
  // Order by count, most first; equal counts by range position.
  qsort(pages, 256, sizeof(PageUse), [](const void *x, const void *y) -> int {
    const PageUse *a = (const PageUse *)x, *b = (const PageUse *)y;
    if (a->count != b->count) return b->count - a->count;
    return (int)a->from - (int)b->to;
  });
  int used = 0;
  while (used < 256 && pages[used].count > 0) used++;
  UniIdx *idx = (UniIdx *)alloc(sizeof(UniIdx) * (size_t)(used + 1));
  if (!idx) return 1;
  for (int i = 0; i < used; i++) {
    size_t n = (size_t)(pages[i].to - pages[i].from + 1);
    uchar *tab = (uchar *)alloc(n);
    if (!tab) return 1;
    memset(tab, 0, n);
    for (int b = 0; b < 256; b++) {
      uint16_t wc = cs->to_unicode[b];
      if (wc == 0 && b != 0) continue;
      if (wc >= pages[i].from && wc <= pages[i].to) tab[wc - pages[i].from] = (uchar)b;
    }
    idx[i].from = pages[i].from;
    idx[i].to = pages[i].to;
    idx[i].tab = tab;
  }
  idx[used].from = idx[used].to = 0;
  idx[used].tab = nullptr;
  cs->from_unicode = idx;
  return 0;
}

// ---- number slots ----------------------------------------------------------------

size_t zp_snprintf_8bit(const CharSet *, char *to, size_t n, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  size_t r = zp_vsnprintf(to, n, fmt, args);
  va_end(args);
  return r;
}

// Writes the decimal digits of a value (with "-" first for a negative value
// when radix is negative); at most n bytes of the text are copied.
static size_t print_decimal(char *to, size_t n, bool negative, unsigned long long uval) {
  char buf[32];
  char *e = buf + sizeof(buf);
  char *p = e;
  do {
    *--p = (char)('0' + uval % 10);
    uval /= 10;
  } while (uval != 0);
  size_t len = (size_t)(e - p);
  size_t sign = 0;
  if (negative) {
    if (n == 0) return 0;
    *to++ = '-';
    n--;
    sign = 1;
  }
  if (len > n) len = n;
  memcpy(to, p, len);
  return len + sign;
}

size_t zp_long10_to_str_8bit(const CharSet *, char *to, size_t n, int radix, long val) {
  bool neg = radix < 0 && val < 0;
  unsigned long long u = neg ? 0ULL - (unsigned long long)val : (unsigned long long)val;
  return print_decimal(to, n, neg, u);
}

size_t zp_longlong10_to_str_8bit(const CharSet *, char *to, size_t n, int radix, long long val) {
  bool neg = radix < 0 && val < 0;
  unsigned long long u = neg ? 0ULL - (unsigned long long)val : (unsigned long long)val;
  return print_decimal(to, n, neg, u);
}

namespace {
// The common scanner of the strnto* slots: white space, a sign, digits below
// the base. Returns false (err 33) when no digit is there. Overflow of the
// unsigned accumulator beyond limit sets *over.
struct NumScan {
  bool negative;
  bool over;
  unsigned long long value;
};

bool scan_number(const CharSet *cs, const char *s, size_t l, int base, unsigned long long limit,
                 char **endp, int *err, NumScan *out) {
  const char *p = s, *e = s + l;
  while (p < e && (cs->ctype[(uchar)*p + 1] & CT_SPACE)) p++;
  out->negative = false;
  out->over = false;
  out->value = 0;
  if (p < e && (*p == '-' || *p == '+')) {
    out->negative = *p == '-';
    p++;
  }
  const char *digits = p;
  for (; p < e; p++) {
    int c = (uchar)*p, d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'A' && c <= 'Z')
      d = c - 'A' + 10;
    else if (c >= 'a' && c <= 'z')
      d = c - 'a' + 10;
    else
      break;
    if (d >= base) break;
    if (out->value > (limit - (unsigned)d) / (unsigned)base)
      out->over = true;
    else
      out->value = out->value * (unsigned)base + (unsigned)d;
  }
  if (p == digits) {
    if (endp) *endp = (char *)s;
    *err = 33;
    return false;
  }
  if (endp) *endp = (char *)p;
  *err = 0;
  return true;
}
}  // namespace

long zp_strntol_8bit(const CharSet *cs, const char *s, size_t l, int base, char **e, int *err) {
  NumScan n;
  if (!scan_number(cs, s, l, base, 0xFFFFFFFFULL, e, err, &n)) return 0;
  unsigned long long lim = n.negative ? 2147483648ULL : 2147483647ULL;
  if (n.over || n.value > lim) {
    *err = 34;
    return n.negative ? -2147483647L - 1 : 2147483647L;
  }
  return n.negative ? -(long)n.value : (long)n.value;
}

unsigned long zp_strntoul_8bit(const CharSet *cs, const char *s, size_t l, int base, char **e,
                               int *err) {
  NumScan n;
  if (!scan_number(cs, s, l, base, 0xFFFFFFFFULL, e, err, &n)) return 0;
  if (n.over) {
    *err = 34;
    return 4294967295UL;
  }
  uint32_t v = (uint32_t)n.value;
  return n.negative ? (uint32_t)(0u - v) : v;
}

long long zp_strntoll_8bit(const CharSet *cs, const char *s, size_t l, int base, char **e,
                           int *err) {
  NumScan n;
  if (!scan_number(cs, s, l, base, ~0ULL, e, err, &n)) return 0;
  unsigned long long lim = n.negative ? 9223372036854775808ULL : 9223372036854775807ULL;
  if (n.over || n.value > lim) {
    *err = 34;
    return n.negative ? (-9223372036854775807LL - 1) : 9223372036854775807LL;
  }
  return n.negative ? (long long)(0ULL - n.value) : (long long)n.value;
}

unsigned long long zp_strntoull_8bit(const CharSet *cs, const char *s, size_t l, int base,
                                     char **e, int *err) {
  NumScan n;
  if (!scan_number(cs, s, l, base, ~0ULL, e, err, &n)) return 0;
  if (n.over) {
    *err = 34;
    return ~0ULL;
  }
  return n.negative ? 0ULL - n.value : n.value;
}

double zp_strntod_8bit(const CharSet *, char *s, size_t l, char **e, int *err) {
  if (l == 0x7FFFFFFF) l = 65535;
  *e = s + l;
  return zp_strtod(s, e, err);
}

long long zp_strtoll10_8bit(const CharSet *, const char *nptr, char **endptr, int *error) {
  return zp_strtoll10(nptr, endptr, error);
}

// ---- shared comparison helpers -------------------------------------------------------

int zp_cmp_trailing_blanks(const uchar *p, const uchar *e) {
  for (; p < e; p++)
    if (*p != ' ') return *p < ' ' ? -1 : 1;
  return 0;
}

static inline int prefix_rule(size_t alen, size_t blen, bool prefix) {
  if (prefix && alen > blen) return 0;
  return alen < blen ? -1 : (alen > blen ? 1 : 0);
}

// ---- simple 8-bit weight collation --------------------------------------------------

int zp_coll_init_simple(CharSet *cs) {
  int best = 0;
  for (int b = 1; b < 256; b++)
    if (cs->sort_order[b] > cs->sort_order[best]) best = b;
  cs->max_sort_char = (uint16_t)best;
  return 0;
}

int zp_strnncoll_simple(const CharSet *cs, const uchar *a, size_t alen, const uchar *b,
                        size_t blen, bool prefix) {
  const uchar *w = cs->sort_order;
  size_t n = alen < blen ? alen : blen;
  for (size_t i = 0; i < n; i++)
    if (w[a[i]] != w[b[i]]) return (int)w[a[i]] - (int)w[b[i]];
  if (prefix && alen > blen) return 0;
  return (int)((long)alen - (long)blen);
}

int zp_strnncollsp_simple(const CharSet *cs, const uchar *a, size_t alen, const uchar *b,
                          size_t blen) {
  const uchar *w = cs->sort_order;
  size_t n = alen < blen ? alen : blen;
  for (size_t i = 0; i < n; i++)
    if (w[a[i]] != w[b[i]]) return (int)w[a[i]] - (int)w[b[i]];
  if (alen > blen) return zp_cmp_trailing_blanks(a + n, a + alen);
  if (blen > alen) return -zp_cmp_trailing_blanks(b + n, b + blen);
  return 0;
}

size_t zp_strnxfrm_simple(const CharSet *cs, uchar *dst, size_t dstlen, const uchar *src,
                          size_t srclen) {
  const uchar *w = cs->sort_order;
  size_t n = srclen < dstlen ? srclen : dstlen;
  for (size_t i = 0; i < n; i++) dst[i] = w[src[i]];
  if (n < dstlen) memset(dst + n, ' ', dstlen - n);
  return dstlen;
}

size_t zp_strnxfrmlen_simple(const CharSet *cs, size_t len) {
  return len * (cs->sortkey_multiply ? cs->sortkey_multiply : 1);
}

int zp_like_range_simple(const CharSet *cs, const char *ptr, size_t ptr_length, char escape,
                         char w_one, char w_many, size_t res_length, char *min_str,
                         char *max_str, size_t *min_length, size_t *max_length) {
  const char *end = ptr + ptr_length;
  char *min_org = min_str, *min_end = min_str + res_length;
  size_t charlen = res_length / (cs->mbmaxlen ? cs->mbmaxlen : 1);
  char max_char = (char)(uchar)(cs->max_sort_char & 0xFF);
  for (; ptr != end && min_str != min_end && charlen > 0; ptr++, charlen--) {
    if (*ptr == escape && ptr + 1 != end) {
      ptr++;
      *min_str++ = *max_str++ = *ptr;
      continue;
    }
    if (*ptr == w_one) {
      *min_str++ = '\0';
      *max_str++ = max_char;
      continue;
    }
    if (*ptr == w_many) {
      size_t len = (size_t)(min_str - min_org);
      *min_length = (cs->state & CS_BINSORT) ? len : res_length;
      *max_length = res_length;
      while (min_str != min_end) {
        *min_str++ = '\0';
        *max_str++ = max_char;
      }
      return 0;
    }
    *min_str++ = *max_str++ = *ptr;
  }
  *min_length = *max_length = (size_t)(min_str - min_org);
  while (min_str != min_end) *min_str++ = *max_str++ = ' ';
  return 0;
}

int zp_strcasecmp_8bit(const CharSet *cs, const char *a, const char *b) {
  const uchar *map = cs->to_upper;
  while (map[(uchar)*a] == map[(uchar)*b]) {
    if (*a == 0) return 0;
    a++;
    b++;
  }
  return (int)map[(uchar)*a] - (int)map[(uchar)*b];
}

void zp_hash_sort_simple(const CharSet *cs, const uchar *key, size_t len, unsigned long *nr1,
                         unsigned long *nr2) {
  const uchar *w = cs->sort_order;
  len = zp_lengthsp_8bit(cs, (const char *)key, len);
  for (size_t i = 0; i < len; i++) zp_hash_step(nr1, nr2, w[key[i]]);
}

bool zp_propagate_simple(const CharSet *, const uchar *, size_t) { return true; }
bool zp_propagate_complex(const CharSet *, const uchar *, size_t) { return false; }

// Substring search shared by the byte and weight forms.
static unsigned instr_bytes(const uchar *w, const char *b, size_t b_length, const char *s,
                            size_t s_length, CsMatch *match, unsigned nmatch) {
  if (s_length > b_length) return 0;
  if (s_length == 0) {
    if (nmatch) match[0] = {0, 0, 0};
    return 1;
  }
  const uchar *t = (const uchar *)b, *p = (const uchar *)s;
  for (size_t pos = 0; pos + s_length <= b_length; pos++) {
    size_t i = 0;
    if (w) {
      while (i < s_length && w[t[pos + i]] == w[p[i]]) i++;
    } else {
      while (i < s_length && t[pos + i] == p[i]) i++;
    }
    if (i == s_length) {
      if (nmatch) {
        match[0] = {0, (unsigned)pos, (unsigned)pos};
        if (nmatch > 1) match[1] = {(unsigned)pos, (unsigned)(pos + s_length), (unsigned)s_length};
      }
      return 2;
    }
  }
  return 0;
}

unsigned zp_instr_simple(const CharSet *cs, const char *b, size_t b_length, const char *s,
                         size_t s_length, CsMatch *match, unsigned nmatch) {
  return instr_bytes(cs->sort_order, b, b_length, s, s_length, match, nmatch);
}

unsigned zp_instr_bin(const CharSet *, const char *b, size_t b_length, const char *s,
                      size_t s_length, CsMatch *match, unsigned nmatch) {
  return instr_bytes(nullptr, b, b_length, s, s_length, match, nmatch);
}

// ---- wildcard matching over bytes ---------------------------------------------------

static int unit_byte(const CharSet *, const uchar *p, const uchar *e, uint64_t *code) {
  if (p >= e) return 0;
  *code = *p;
  return 1;
}

static bool eq_byte(const CharSet *, const uchar *, int, uint64_t tc, const uchar *, int,
                    uint64_t wc) {
  return tc == wc;
}

static bool eq_weight(const CharSet *cs, const uchar *, int, uint64_t tc, const uchar *, int,
                      uint64_t wc) {
  return cs->sort_order[tc] == cs->sort_order[wc];
}

static const WildUnitOps wild_bytes = {unit_byte, eq_byte};
static const WildUnitOps wild_weights = {unit_byte, eq_weight};

int zp_wildcmp_bin(const CharSet *cs, const char *str, const char *str_end, const char *wild,
                   const char *wild_end, int escape, int w_one, int w_many) {
  return zp_wildcmp_units(&wild_bytes, cs, str, str_end, wild, wild_end, escape, w_one, w_many);
}

int zp_wildcmp_8bit(const CharSet *cs, const char *str, const char *str_end, const char *wild,
                    const char *wild_end, int escape, int w_one, int w_many) {
  return zp_wildcmp_units(&wild_weights, cs, str, str_end, wild, wild_end, escape, w_one,
                          w_many);
}

// ---- 8-bit binary collation ---------------------------------------------------------

int zp_coll_init_8bit_bin(CharSet *cs) {
  cs->max_sort_char = 255;
  return 0;
}

int zp_strnncoll_8bit_bin(const CharSet *, const uchar *a, size_t alen, const uchar *b,
                          size_t blen, bool prefix) {
  size_t n = alen < blen ? alen : blen;
  int r = n ? memcmp(a, b, n) : 0;
  return r ? r : prefix_rule(alen, blen, prefix);
}

int zp_strnncollsp_8bit_bin(const CharSet *, const uchar *a, size_t alen, const uchar *b,
                            size_t blen) {
  size_t n = alen < blen ? alen : blen;
  // memcmp finds whether the common part differs; the first differing byte
  // then gives the difference of the two bytes.
  if (n && memcmp(a, b, n) != 0)
    for (size_t i = 0; i < n; i++)
      if (a[i] != b[i]) return (int)a[i] - (int)b[i];
  if (alen > blen) return zp_cmp_trailing_blanks(a + n, a + alen);
  if (blen > alen) return -zp_cmp_trailing_blanks(b + n, b + blen);
  return 0;
}

size_t zp_strnxfrm_8bit_bin(const CharSet *, uchar *dst, size_t dstlen, const uchar *src,
                            size_t srclen) {
  size_t n = srclen < dstlen ? srclen : dstlen;
  if (dst != src && n) memmove(dst, src, n);
  if (n < dstlen) memset(dst + n, ' ', dstlen - n);
  return dstlen;
}

int zp_strnncoll_binary(const CharSet *cs, const uchar *a, size_t alen, const uchar *b,
                        size_t blen, bool prefix) {
  return zp_strnncoll_8bit_bin(cs, a, alen, b, blen, prefix);
}

void zp_hash_sort_bin(const CharSet *, const uchar *key, size_t len, unsigned long *nr1,
                      unsigned long *nr2) {
  for (size_t i = 0; i < len; i++) zp_hash_step(nr1, nr2, key[i]);
}

int zp_strcasecmp_bin(const CharSet *, const char *a, const char *b) { return strcmp(a, b); }

// ---- handler tables -------------------------------------------------------------------

#define ZP_NUMBER_SLOTS                                                                       \
  zp_snprintf_8bit, zp_long10_to_str_8bit, zp_longlong10_to_str_8bit, zp_fill_8bit,          \
      zp_strntol_8bit, zp_strntoul_8bit, zp_strntoll_8bit, zp_strntoull_8bit, zp_strntod_8bit, \
      zp_strtoll10_8bit, zp_scan_8bit

extern const CharsetOps zp_charset_8bit_handler = {
    zp_cset_init_8bit,   nullptr,          zp_numchars_8bit,   zp_charpos_8bit,
    zp_well_formed_len_8bit, zp_lengthsp_8bit, zp_numcells_8bit, zp_mb_wc_8bit,
    zp_wc_mb_8bit,       zp_caseup_str_8bit, zp_casedn_str_8bit, zp_caseup_8bit,
    zp_casedn_8bit,      ZP_NUMBER_SLOTS};

extern const CollationOps zp_collation_8bit_simple_ci_handler = {
    zp_coll_init_simple,   zp_strnncoll_simple, zp_strnncollsp_simple, zp_strnxfrm_simple,
    zp_strnxfrmlen_simple, zp_like_range_simple, zp_wildcmp_8bit,     zp_strcasecmp_8bit,
    zp_instr_simple,       zp_hash_sort_simple, zp_propagate_simple};

extern const CollationOps zp_collation_8bit_bin_handler = {
    zp_coll_init_8bit_bin, zp_strnncoll_8bit_bin, zp_strnncollsp_8bit_bin, zp_strnxfrm_8bit_bin,
    zp_strnxfrmlen_simple, zp_like_range_simple,  zp_wildcmp_bin,          zp_strcasecmp_bin,
    zp_instr_bin,          zp_hash_sort_mb_bin,   zp_propagate_simple};
