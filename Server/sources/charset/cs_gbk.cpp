// GBK: one byte 0x00..0x7F, or a lead byte 0x81..0xFE followed by a second
// byte 0x40..0x7E or 0x80..0xFE. Decoding and encoding are table lookups.
#include "charset/cs_chinese.h"
#include "charset/cs_mb.h"

// Finds character lengths in GBK text, checks well-formedness and converts to and from Unicode.
// The length and well-formedness functions share two byte-range tests, while the conversions pack
// the byte pair into one 16-bit code and leave the mapping to gbk_uni_of and gbk_code_of, where 0
// means no mapping. The handler table joins them with the generic multi-byte operations.
static inline bool gbk_head(uchar c) { return c >= 0x81 && c <= 0xFE; }
static inline bool gbk_tail(uchar c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFE); }

// 0 covers both a single byte and an invalid or cut-off pair; the generic code then steps one
// byte.
unsigned ismbchar_gbk(const CharSet *, const char *p, const char *e) {
  return (e - p >= 2 && gbk_head(uchar(p[0])) && gbk_tail(uchar(p[1]))) ? 2 : 0;
}

size_t zp_well_formed_len_gbk(const CharSet *, const char *b, const char *e, size_t n, int *error) {
  const char *start = b;
  *error = 0;
  for (; n && b < e; n--) {
    if (uchar(*b) < 0x80) {
      b++;
    } else if (e - b >= 2 && gbk_head(uchar(b[0])) && gbk_tail(uchar(b[1]))) {
      b += 2;
    } else {
      *error = 1;
      break;
    }
  }
  return size_t(b - start);
}

int zp_mb_wc_gbk(const CharSet *, uint64_t *wc, const uchar *b, const uchar *e) {
  if (b >= e) return CS_TOOSMALL;
  if (b[0] < 0x80) {
    *wc = b[0];
    return 1;
  }
  if (e - b < 2) return CS_TOOSMALL2;
  unsigned code = unsigned(b[0]) << 8 | b[1];
  // The byte ranges are not tested here, so a zero result is what rejects a pair. 0xB0 0xA1 is
  // looked up as 0xB0A1.
  unsigned u = gbk_uni_of(code);
  *wc = u;
  return u ? 2 : CS_ILSEQ2;
}

int zp_wc_mb_gbk(const CharSet *, uint64_t wc, uchar *b, uchar *e) {
  if (b >= e) return CS_TOOSMALL;
  if (wc < 0x80) {
    b[0] = uchar(wc);
    return 1;
  }
  unsigned code = gbk_code_of(wc);
  if (!code) return CS_ILSEQ;
  if (e - b < 2) return CS_TOOSMALL2;
  b[0] = uchar(code >> 8);
  b[1] = uchar(code);
  return 2;
}

extern const CharsetOps zp_charset_gbk_handler = {
    nullptr,
    ismbchar_gbk,
    zp_numchars_mb,
    zp_charpos_mb,
    zp_well_formed_len_gbk,
    zp_lengthsp_8bit,
    zp_numcells_8bit,
    zp_mb_wc_gbk,
    zp_wc_mb_gbk,
    zp_caseup_str_mb,
    zp_casedn_str_mb,
    zp_caseup_mb,
    zp_casedn_mb,
    zp_snprintf_8bit,
    zp_long10_to_str_8bit,
    zp_longlong10_to_str_8bit,
    zp_fill_8bit,
    zp_strntol_8bit,
    zp_strntoul_8bit,
    zp_strntoll_8bit,
    zp_strntoull_8bit,
    zp_strntod_8bit,
    zp_strtoll10_8bit,
    zp_scan_8bit,
};
