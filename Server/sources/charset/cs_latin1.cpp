// Latin-1: decoding and encoding through the Windows-1252 code points, and
// the latin1_german2_ci collation, which expands the umlauts and the sharp s
// into two weights ("AE", "SS"). The byte tables are in cs_latin1_tab.cpp.
#include <cstring>

#include "charset/cs_mb.h"

int zp_mb_wc_latin1(const CharSet *, uint64_t *wc, const uchar *b, const uchar *e) {
  if (b >= e) return CS_TOOSMALL;
  *wc = cs_to_uni[*b];
  return (*wc == 0 && *b != 0) ? CS_ILSEQ1 : 1;
}

int zp_wc_mb_latin1(const CharSet *, uint64_t wc, uchar *b, uchar *e) {
  if (b >= e) return CS_TOOSMALL;
  // The page index covers bits 8..15 only; code points above the Basic
  // Multilingual Plane have no Latin-1 byte.
  if (wc > 0xFFFF) return CS_ILSEQ;
  const uchar *page = uni_to_cs[wc >> 8];
  if (!page) return CS_ILSEQ;
  uchar c = page[wc & 0xFF];
  if (c == 0 && wc != 0) return CS_ILSEQ;
  *b = c;
  return 1;
}

// ---- latin1_german2_ci ------------------------------------------------------------

namespace {
// A walk over the expanded weights of a text.
struct DeWalk {
  const uchar *p, *e;
  uchar pending;
  bool next(uchar *w) {
    if (pending) {
      *w = pending;
      pending = 0;
      return true;
    }
    if (p >= e) return false;
    *w = combo1map[*p];
    pending = combo2map[*p];
    p++;
    return true;
  }
  bool done() const { return !pending && p >= e; }
};
}  // namespace

int zp_strnncoll_latin1_de(const CharSet *, const uchar *a, size_t alen, const uchar *b,
                           size_t blen, bool prefix) {
  DeWalk wa{a, a + alen, 0}, wb{b, b + blen, 0};
  for (;;) {
    uchar x, y;
    bool ga = wa.next(&x), gb = wb.next(&y);
    if (ga && gb) {
      if (x != y) return (int)x - (int)y;
      continue;
    }
    if (ga) return prefix ? 0 : 1;
    return gb ? -1 : 0;
  }
}

int zp_strnncollsp_latin1_de(const CharSet *, const uchar *a, size_t alen, const uchar *b,
                             size_t blen) {
  DeWalk wa{a, a + alen, 0}, wb{b, b + blen, 0};
  while (!wa.done() && !wb.done()) {
    uchar x, y;
    wa.next(&x);
    wb.next(&y);
    if (x != y) return (int)x - (int)y;
  }
  if (wa.pending) return 1;
  if (wb.pending) return -1;
  if (wa.p < wa.e) return zp_cmp_trailing_blanks(wa.p, wa.e);
  if (wb.p < wb.e) return -zp_cmp_trailing_blanks(wb.p, wb.e);
  return 0;
}

size_t zp_strnxfrm_latin1_de(const CharSet *, uchar *dst, size_t dstlen, const uchar *src,
                             size_t srclen) {
  // First find how much of the source fits; then write the weights from the
  // last byte back to the first. A byte's weights never land before its own
  // position, so a call with dst == src reads every byte before it is
  // overwritten.
  size_t o = 0, n = 0;
  bool last_second = false;
  while (n < srclen && o < dstlen) {
    o++;
    last_second = combo2map[src[n]] != 0 && o < dstlen;
    if (last_second) o++;
    n++;
  }
  size_t end = o;
  for (size_t i = n; i-- > 0;) {
    uchar c = src[i];
    bool second = (i + 1 == n) ? last_second : combo2map[c] != 0;
    if (second) dst[--o] = combo2map[c];
    dst[--o] = combo1map[c];
  }
  if (end < dstlen) memset(dst + end, ' ', dstlen - end);
  return dstlen;
}

void zp_hash_sort_latin1_de(const CharSet *cs, const uchar *key, size_t len, unsigned long *nr1,
                            unsigned long *nr2) {
  len = zp_lengthsp_8bit(cs, (const char *)key, len);
  for (size_t i = 0; i < len; i++) {
    zp_hash_step(nr1, nr2, combo1map[key[i]]);
    if (combo2map[key[i]]) zp_hash_step(nr1, nr2, combo2map[key[i]]);
  }
}

extern const CharsetOps zp_charset_latin1_handler = {
    nullptr,          nullptr,
    zp_numchars_8bit, zp_charpos_8bit,
    zp_well_formed_len_8bit, zp_lengthsp_8bit,
    zp_numcells_8bit, zp_mb_wc_latin1,
    zp_wc_mb_latin1,  zp_caseup_str_8bit,
    zp_casedn_str_8bit, zp_caseup_8bit,
    zp_casedn_8bit,   zp_snprintf_8bit,
    zp_long10_to_str_8bit, zp_longlong10_to_str_8bit,
    zp_fill_8bit,     zp_strntol_8bit,
    zp_strntoul_8bit, zp_strntoll_8bit,
    zp_strntoull_8bit, zp_strntod_8bit,
    zp_strtoll10_8bit, zp_scan_8bit};

extern const CollationOps zp_collation_german2_ci_handler = {
    nullptr,          zp_strnncoll_latin1_de, zp_strnncollsp_latin1_de, zp_strnxfrm_latin1_de,
    zp_strnxfrmlen_simple, zp_like_range_simple, zp_wildcmp_8bit,      zp_strcasecmp_8bit,
    zp_instr_simple,  zp_hash_sort_latin1_de, zp_propagate_complex};
