// UTF-8: decoding and encoding (forms of up to six bytes), case mapping and
// the utf8_general_ci collation over the Unicode case and weight table.
#include <cstring>

#include "charset/cs_mb.h"

int zp_utf8_uni(const CharSet *, uint64_t *wc, const uchar *s, const uchar *e) {
  if (s >= e) return CS_TOOSMALL;
  uchar c = s[0];
  if (c < 0x80) {
    *wc = c;
    return 1;
  }
  int n;
  uint64_t v;
  if (c < 0xC2) return CS_ILSEQ;
  if (c < 0xE0) {
    n = 2;
    v = c & 0x1F;
  } else if (c < 0xF0) {
    n = 3;
    v = c & 0x0F;
  } else if (c < 0xF8) {
    n = 4;
    v = c & 0x07;
  } else if (c < 0xFC) {
    n = 5;
    v = c & 0x03;
  } else if (c < 0xFE) {
    n = 6;
    v = c & 0x01;
  } else {
    return CS_ILSEQ;
  }
  if (e - s < n) return CS_TOOSMALL - (n - 1);
  for (int i = 1; i < n; i++) {
    if ((s[i] & 0xC0) != 0x80) return CS_ILSEQ;
    v = (v << 6) | (s[i] & 0x3F);
  }
  // Overlong forms of three bytes and more.
  if ((c == 0xE0 && s[1] < 0xA0) || (c == 0xF0 && s[1] < 0x90) || (c == 0xF8 && s[1] < 0x88) ||
      (c == 0xFC && s[1] < 0x84))
    return CS_ILSEQ;
  *wc = v;
  return n;
}

int zp_uni_utf8(const CharSet *, uint64_t wc, uchar *r, uchar *e) {
  if (r >= e) return CS_TOOSMALL;
  int n;
  if (wc < 0x80) {
    *r = (uchar)wc;
    return 1;
  }
  if (wc < 0x800)
    n = 2;
  else if (wc < 0x10000)
    n = 3;
  else if (wc <= 0x1FFFFF)
    n = 4;
  else if (wc <= 0x3FFFFFF)
    n = 5;
  else if (wc <= 0x7FFFFFFF)
    n = 6;
  else
    return CS_ILSEQ;
  if (e - r < n) return CS_TOOSMALL - (n - 1);
  static const uchar lead[7] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
  for (int i = n - 1; i > 0; i--) {
    r[i] = (uchar)(0x80 | (wc & 0x3F));
    wc >>= 6;
  }
  r[0] = (uchar)(lead[n] | wc);
  return n;
}

unsigned zp_ismbchar_utf8(const CharSet *cs, const char *p, const char *e) {
  uint64_t wc;
  int l = zp_utf8_uni(cs, &wc, (const uchar *)p, (const uchar *)e);
  return l > 1 ? (unsigned)l : 0;
}

// ---- case and weight lookups ---------------------------------------------------------
// Code points above the Basic Multilingual Plane keep their case, and all
// weigh as U+FFFD: the weight is a 16-bit value in sort keys and in LIKE
// bounds, so it must not exceed 0xFFFF.
static constexpr uint64_t kSuppWeight = 0xFFFD;

static inline const UnicaseInfo *uc_entry(const UnicaseInfo *const *uni, uint64_t wc) {
  if (wc > 0xFFFF) return nullptr;
  const UnicaseInfo *page = uni[wc >> 8];
  return page ? &page[wc & 0xFF] : nullptr;
}

static inline uint64_t uc_sort(const UnicaseInfo *const *uni, uint64_t wc) {
  if (wc > 0xFFFF) return kSuppWeight;
  const UnicaseInfo *u = uc_entry(uni, wc);
  return u ? u->sort : wc;
}

static inline uint64_t uc_upper(const UnicaseInfo *const *uni, uint64_t wc) {
  const UnicaseInfo *u = uc_entry(uni, wc);
  return u ? u->toupper : wc;
}

static inline uint64_t uc_lower(const UnicaseInfo *const *uni, uint64_t wc) {
  const UnicaseInfo *u = uc_entry(uni, wc);
  return u ? u->tolower : wc;
}

static inline const UnicaseInfo *const *uni_of(const CharSet *cs) {
  return cs->unicase ? cs->unicase : zp_unicase_default;
}

// ---- case mapping ------------------------------------------------------------------------

static size_t case_utf8(const CharSet *cs, bool up, const char *src, size_t srclen, char *dst,
                        size_t dstlen) {
  const UnicaseInfo *const *uni = uni_of(cs);
  const uchar *s = (const uchar *)src, *se = s + srclen;
  uchar *d = (uchar *)dst, *de = d + dstlen;
  while (s < se) {
    // An ASCII character mapped to an ASCII one is a byte for a byte.
    if (*s < 0x80) {
      const uint64_t m = up ? uc_upper(uni, *s) : uc_lower(uni, *s);
      if (m < 0x80) {
        if (d >= de) break;
        *d++ = (uchar)m;
        s++;
        continue;
      }
    }
    uint64_t wc;
    int l = zp_utf8_uni(cs, &wc, s, se);
    if (l <= 0) break;
    const uint64_t m = up ? uc_upper(uni, wc) : uc_lower(uni, wc);
    if (m == wc) {
      // Unchanged: the decoder takes only shortest forms, so the encoding
      // would give the same bytes back.
      if (de - d < l) break;
      if (d != s) memmove(d, s, (size_t)l);
      s += l;
      d += l;
      continue;
    }
    int w = zp_uni_utf8(cs, m, d, de);
    if (w <= 0) break;
    s += l;
    d += w;
  }
  return (size_t)(d - (uchar *)dst);
}

size_t zp_caseup_utf8(const CharSet *cs, char *src, size_t srclen, char *dst, size_t dstlen) {
  return case_utf8(cs, true, src, srclen, dst, dstlen);
}

size_t zp_casedn_utf8(const CharSet *cs, char *src, size_t srclen, char *dst, size_t dstlen) {
  return case_utf8(cs, false, src, srclen, dst, dstlen);
}

// In place: the case table never maps a character to a longer encoding, so
// the written text never overtakes the text still to read. At a character
// that does not decode the rest is kept as it is, moved down when earlier
// mappings made the text shorter.
static void case_str_utf8(const CharSet *cs, bool up, char *str) {
  const UnicaseInfo *const *uni = uni_of(cs);
  uchar *r = (uchar *)str, *w = r, *e = r + strlen(str);
  while (r < e) {
    uint64_t wc;
    int l = zp_utf8_uni(cs, &wc, r, e);
    if (l <= 0) break;
    wc = up ? uc_upper(uni, wc) : uc_lower(uni, wc);
    int n = zp_uni_utf8(cs, wc, w, r + l);
    if (n <= 0) break;
    r += l;
    w += n;
  }
  if (w != r) memmove(w, r, (size_t)(e - r) + 1);
}

void zp_caseup_str_utf8(const CharSet *cs, char *s) { case_str_utf8(cs, true, s); }

void zp_casedn_str_utf8(const CharSet *cs, char *s) { case_str_utf8(cs, false, s); }

// ---- utf8_general_ci -------------------------------------------------------------------

static int bytes_rest(const uchar *a, const uchar *ae, const uchar *b, const uchar *be) {
  size_t la = (size_t)(ae - a), lb = (size_t)(be - b);
  size_t n = la < lb ? la : lb;
  int r = n ? memcmp(a, b, n) : 0;
  return r ? r : (int)((long)la - (long)lb);
}

// An ASCII byte is a whole character whose code point is the byte itself,
// so two ASCII characters are compared by their page-0 weights without
// decoding; eight equal ASCII bytes at once have equal weights. The walk
// leaves both sides on a character boundary, and the general walk goes on
// from there. Returns nonzero with *r set when a pair of weights differs.
static inline bool ascii_walk(const UnicaseInfo *const *uni, const uchar *&a, const uchar *ae,
                              const uchar *&b, const uchar *be, int *r) {
  const UnicaseInfo *p0 = uni[0];
  while (ae - a >= 8 && be - b >= 8) {
    uint64_t x, y;
    memcpy(&x, a, 8);
    memcpy(&y, b, 8);
    if (x != y || (x & 0x8080808080808080ull)) break;
    a += 8;
    b += 8;
  }
  while (a < ae && b < be && ((*a | *b) & 0x80) == 0) {
    if (*a != *b) {
      unsigned x = p0 ? p0[*a].sort : *a, y = p0 ? p0[*b].sort : *b;
      if (x != y) {
        *r = x > y ? 1 : -1;
        return true;
      }
    }
    a++;
    b++;
  }
  return false;
}

int zp_strnncoll_utf8(const CharSet *cs, const uchar *a, size_t alen, const uchar *b,
                      size_t blen, bool prefix) {
  const UnicaseInfo *const *uni = uni_of(cs);
  const uchar *ae = a + alen, *be = b + blen;
  while (a < ae && b < be) {
    if (((*a | *b) & 0x80) == 0) {
      int r = 0;
      if (ascii_walk(uni, a, ae, b, be, &r)) return r;
      if (a >= ae || b >= be) break;
    }
    uint64_t x, y;
    int la = zp_utf8_uni(cs, &x, a, ae);
    int lb = zp_utf8_uni(cs, &y, b, be);
    if (la <= 0 || lb <= 0) return bytes_rest(a, ae, b, be);
    x = uc_sort(uni, x);
    y = uc_sort(uni, y);
    if (x != y) return x > y ? 1 : -1;
    a += la;
    b += lb;
  }
  if (prefix) return b >= be ? 0 : -(int)(be - b);
  return (int)((long)(ae - a) - (long)(be - b));
}

int zp_strnncollsp_utf8(const CharSet *cs, const uchar *a, size_t alen, const uchar *b,
                        size_t blen) {
  const UnicaseInfo *const *uni = uni_of(cs);
  const uchar *ae = a + alen, *be = b + blen;
  while (a < ae && b < be) {
    if (((*a | *b) & 0x80) == 0) {
      int r = 0;
      if (ascii_walk(uni, a, ae, b, be, &r)) return r;
      if (a >= ae || b >= be) break;
    }
    uint64_t x, y;
    int la = zp_utf8_uni(cs, &x, a, ae);
    int lb = zp_utf8_uni(cs, &y, b, be);
    if (la <= 0 || lb <= 0) return bytes_rest(a, ae, b, be);
    x = uc_sort(uni, x);
    y = uc_sort(uni, y);
    if (x != y) return x > y ? 1 : -1;
    a += la;
    b += lb;
  }
  if (a < ae) return zp_cmp_trailing_blanks(a, ae);
  if (b < be) return -zp_cmp_trailing_blanks(b, be);
  return 0;
}

size_t zp_strnxfrm_utf8(const CharSet *cs, uchar *dst, size_t dstlen, const uchar *src,
                        size_t srclen) {
  // The key may be longer than the text: dst and src must not overlap.
  const UnicaseInfo *const *uni = uni_of(cs);
  uchar *d = dst, *de = dst + dstlen;
  const uchar *s = src, *se = src + srclen;
  while (de - d >= 2 && s < se) {
    uint64_t wc;
    int l = zp_utf8_uni(cs, &wc, s, se);
    if (l <= 0) break;
    uint64_t w = uc_sort(uni, wc);
    *d++ = (uchar)(w >> 8);
    *d++ = (uchar)(w & 0xFF);
    s += l;
  }
  while (de - d >= 2) {
    *d++ = 0x00;
    *d++ = 0x20;
  }
  if (d < de) *d++ = 0x00;
  return dstlen;
}

// Contract: the image of text s is the weights of its first characters,
// big-endian, padded with the space's weight 0x0020: four 16-bit weights,
// as the sort key of zp_strnxfrm_utf8 begins, or (narrow) eight weights of
// 8 bits, refused when a weight needs more. It orders as
// zp_strnncollsp_utf8 does (a text below another never gets a greater
// image of the same width) when each of those characters decodes and
// weighs as the comparison reads it: the walk over two texts that end at
// different places compares the rest of the longer one byte by byte with
// the space, so a character is refused when its weight and its first byte
// do not fall on the same side of the space's (a space weighs 0x0020
// exactly, nothing else does). Returns false for a refused text.
bool zp_utf8_sort_prefix(const CharSet *cs, const uchar *s, size_t len, bool narrow, uint64_t *out) {
  const UnicaseInfo *const *uni = uni_of(cs);
  const uchar *se = s + len;
  const int chars = narrow ? 8 : 4, bits = narrow ? 8 : 16;
  const uint64_t max = narrow ? 0xFF : 0xFFFF;
  uint64_t img = 0;
  int k = 0;
  for (; k < chars && s < se; k++) {
    uint64_t wc;
    int l = zp_utf8_uni(cs, &wc, s, se);
    if (l <= 0) return false;
    const uint64_t w = uc_sort(uni, wc);
    if (w > max) return false;
    const int side_w = w < 0x20 ? -1 : (w > 0x20 ? 1 : 0);
    const int side_b = *s < ' ' ? -1 : (*s > ' ' ? 1 : 0);
    if (side_w != side_b) return false;
    img = img << bits | w;
    s += l;
  }
  for (; k < chars; k++) img = img << bits | 0x20;
  *out = img;
  return true;
}

// Contract: the largest n at most len such that the first n bytes of s are
// whole characters (each decodes).
size_t zp_utf8_whole_prefix(const CharSet *cs, const uchar *s, size_t len) {
  size_t at = 0;
  while (at < len) {
    uint64_t wc;
    const int l = zp_utf8_uni(cs, &wc, s + at, s + len);
    if (l <= 0 || at + static_cast<size_t>(l) > len) break;
    at += static_cast<size_t>(l);
  }
  return at;
}

size_t zp_strnxfrmlen_utf8(const CharSet *, size_t len) { return (2 * len + 2) / 3; }

void zp_hash_sort_utf8(const CharSet *cs, const uchar *key, size_t len, unsigned long *nr1,
                       unsigned long *nr2) {
  const UnicaseInfo *const *uni = uni_of(cs);
  while (len > 0 && key[len - 1] == ' ') len--;
  const uchar *p = key, *e = key + len;
  const UnicaseInfo *p0 = uni[0];
  while (p < e) {
    if (*p < 0x80) {  // a whole character: its page-0 weight, no decoding
      unsigned w = p0 ? p0[*p].sort : *p;
      zp_hash_step(nr1, nr2, w & 0xFF);
      zp_hash_step(nr1, nr2, w >> 8);
      p++;
      continue;
    }
    uint64_t wc;
    int l = zp_utf8_uni(cs, &wc, p, e);
    if (l <= 0) break;
    uint64_t w = uc_sort(uni, wc);
    zp_hash_step(nr1, nr2, (unsigned)(w & 0xFF));
    zp_hash_step(nr1, nr2, (unsigned)(w >> 8));
    p += l;
  }
}

int zp_strcasecmp_utf8(const CharSet *cs, const char *a, const char *b) {
  const UnicaseInfo *const *uni = uni_of(cs);
  while (*a) {
    if (!*b) return (uchar)*a;
    uint64_t x, y;
    int la = zp_utf8_uni(cs, &x, (const uchar *)a, (const uchar *)a + 3);
    if (la <= 0) return strcmp(a, b);
    int lb = zp_utf8_uni(cs, &y, (const uchar *)b, (const uchar *)b + 3);
    if (lb <= 0) return strcmp(a, b);
    x = uc_lower(uni, x);
    y = uc_lower(uni, y);
    if (x != y) return x > y ? 1 : -1;
    a += la;
    b += lb;
  }
  return -(int)(uchar)*b;
}

// ---- wildcard matching over code points ------------------------------------------------

static int unit_utf8(const CharSet *cs, const uchar *p, const uchar *e, uint64_t *code) {
  int l = zp_utf8_uni(cs, code, p, e);
  return l > 0 ? l : 0;
}

static bool eq_unicode(const CharSet *cs, const uchar *, int, uint64_t tc, const uchar *, int,
                       uint64_t wc) {
  const UnicaseInfo *const *uni = uni_of(cs);
  return uc_sort(uni, tc) == uc_sort(uni, wc);
}

static const WildUnitOps wild_unicode = {unit_utf8, eq_unicode};

int zp_wildcmp_unicode(const CharSet *cs, const char *str, const char *str_end, const char *wild,
                       const char *wild_end, int escape, int w_one, int w_many) {
  return zp_wildcmp_units(&wild_unicode, cs, str, str_end, wild, wild_end, escape, w_one,
                          w_many);
}

int zp_wildcmp_utf8(const CharSet *cs, const char *str, const char *str_end, const char *wild,
                    const char *wild_end, int escape, int w_one, int w_many) {
  return zp_wildcmp_unicode(cs, str, str_end, wild, wild_end, escape, w_one, w_many);
}

// ---- handler tables -----------------------------------------------------------------------

extern const CharsetOps zp_charset_utf8_handler = {
    nullptr,           zp_ismbchar_utf8,
    zp_numchars_mb,    zp_charpos_mb,
    zp_well_formed_len_mb, zp_lengthsp_8bit,
    zp_numcells_mb,    zp_utf8_uni,
    zp_uni_utf8,       zp_caseup_str_utf8,
    zp_casedn_str_utf8, zp_caseup_utf8,
    zp_casedn_utf8,    zp_snprintf_8bit,
    zp_long10_to_str_8bit, zp_longlong10_to_str_8bit,
    zp_fill_8bit,      zp_strntol_8bit,
    zp_strntoul_8bit,  zp_strntoll_8bit,
    zp_strntoull_8bit, zp_strntod_8bit,
    zp_strtoll10_8bit, zp_scan_8bit};

extern const CollationOps zp_collation_utf8_general_ci_handler = {
    nullptr,           zp_strnncoll_utf8,  zp_strnncollsp_utf8, zp_strnxfrm_utf8,
    zp_strnxfrmlen_utf8, zp_like_range_mb, zp_wildcmp_utf8,    zp_strcasecmp_utf8,
    zp_instr_mb,       zp_hash_sort_utf8,  zp_propagate_complex};
