// GB18030 and its 2022 edition (GB13000 shares the GB18030 operations): one
// byte 0x00..0x7F, a two-byte form (lead 0x81..0xFE, second 0x40..0x7E or
// 0x80..0xFE) or a four-byte form (lead 0x81..0xFE, "0".."9", 0x81..0xFE,
// "0".."9"). BMP characters are table lookups; four-byte codes from lead
// 0x90 on are computed supplementary code points.
#include "charset/cs_chinese.h"
#include "charset/cs_mb.h"

// Measures, checks, decodes and encodes GB18030 text for both editions. The public functions are
// thin wrappers: the length and well-formedness ones share one helper per task, and the
// conversions pass the edition's own table to gb18030_decode or gb18030_encode, so the editions
// differ only in table contents. The two handler tables at the end publish these functions
// together with generic multi-byte and 8-bit ones.
static inline bool gb_head(uchar c) { return c >= 0x81 && c <= 0xFE; }
static inline bool gb_tail2(uchar c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFE); }
static inline bool gb_digit(uchar c) { return c >= 0x30 && c <= 0x39; }

// Entries of the decoding table: two-byte forms first, four-byte forms by
// their linear number from here on.
enum { GB_TWO_TRAIL_HI = 7938, GB_FOUR_BASE = 23940, GB_FOUR_MAX_L = 41595 };

// Returns 2 or 4 for a complete multi-byte character and 0 for anything else, so ASCII, a
// malformed pair and a cut-off character look alike to the caller. The second byte tells the two
// forms apart, since 0x30..0x39 lies outside the two-byte range.
static unsigned gb18030_mblen(const char *p, const char *e) {
  if (e - p < 2 || !gb_head(uchar(p[0]))) return 0;
  uchar c2 = uchar(p[1]);
  if (gb_tail2(c2)) return 2;
  if (gb_digit(c2) && e - p >= 4 && gb_head(uchar(p[2])) && gb_digit(uchar(p[3]))) return 4;
  return 0;
}

unsigned ismbchar_gb18030(const CharSet *, const char *p, const char *e) {
  return gb18030_mblen(p, e);
}

unsigned ismbchar_gb18030_2022(const CharSet *, const char *p, const char *e) {
  return gb18030_mblen(p, e);
}

// Checks the lead byte, the second byte and that four bytes are there; the
// ranges of the third and fourth bytes are left to decoding.
static size_t gb18030_wfl(const char *b, const char *e, size_t n, int *error) {
  const char *start = b;
  *error = 0;
  // n counts characters, not bytes. The loop stops at the first character that fails the checks,
  // and the returned length covers only what precedes it.
  for (; n && b < e; n--) {
    uchar c = uchar(*b);
    if (c < 0x80) {
      b++;
      continue;
    }
    if (!gb_head(c) || e - b < 2) {
      *error = 1;
      break;
    }
    uchar c2 = uchar(b[1]);
    if (gb_tail2(c2)) {
      b += 2;
    } else if (gb_digit(c2) && e - b >= 4) {
      b += 4;
    } else {
      *error = 1;
      break;
    }
  }
  return size_t(b - start);
}

size_t zp_well_formed_len_gb18030(const CharSet *, const char *b, const char *e, size_t n,
                                  int *error) {
  return gb18030_wfl(b, e, n, error);
}

size_t zp_well_formed_len_gb18030_2022(const CharSet *, const char *b, const char *e, size_t n,
                                       int *error) {
  return gb18030_wfl(b, e, n, error);
}

static int gb18030_decode(const uint16_t *tab, uint64_t *wc, const uchar *b, const uchar *e) {
  if (b >= e) return CS_TOOSMALL;
  uchar c1 = b[0];
  if (c1 < 0x80) {
    *wc = c1;
    return 1;
  }
  if (e - b < 2) return CS_TOOSMALL2;
  if (c1 == 0x80 || c1 == 0xFF) return CS_ILSEQ2;
  uchar c2 = b[1];
  uint64_t cp;
  int len;
  if (gb_digit(c2)) {
    if (e - b < 4 || !gb_head(b[2]) || !gb_digit(b[3])) return CS_TOOSMALL2;
    // Mixed-radix number of the four bytes: the fourth has 10 values, the third 126 and the second
    // 10, hence the weights 10, 1260 and 12600. For 0x81 0x30 0x84 0x36 it is 3 * 10 + 6 = 36,
    // read from entry 23976.
    unsigned lin = unsigned(c1 - 0x81) * 12600 + unsigned(c2 - 0x30) * 1260 +
                   unsigned(b[2] - 0x81) * 10 + unsigned(b[3] - 0x30);
    if (c1 <= 0x8F) {
      // Bounds the table index, as lead bytes up to 0x8F can give numbers up to 188999.
      if (lin > GB_FOUR_MAX_L) return CS_ILSEQ2;
      cp = tab[GB_FOUR_BASE + lin];
    } else {
      cp = 0x10000 + uint64_t(c1 - 0x90) * 12600 + unsigned(c2 - 0x30) * 1260 +
           unsigned(b[2] - 0x81) * 10 + unsigned(b[3] - 0x30);
    }
    len = 4;
  } else if (c2 >= 0x40 && c2 <= 0x7E) {
    cp = tab[(c1 - 0x81) * 63 + (c2 - 0x40)];
    len = 2;
  } else if (c2 >= 0x80 && c2 <= 0xFE) {
    // The block starts after 126 leads of 63 entries, which is 7938. 0xB0 0xA1 gives 7938 + 47 *
    // 127 + 33 = 13940.
    cp = tab[GB_TWO_TRAIL_HI + (c1 - 0x81) * 127 + (c2 - 0x80)];
    len = 2;
  } else {
    return CS_ILSEQ2;
  }
  // A zero entry means the code has no character. U+0000 itself does not get here because the
  // one-byte path has returned it.
  if (!cp) return CS_ILSEQ2;
  *wc = cp;
  return len;
}

int zp_mb_wc_gb18030(const CharSet *, uint64_t *wc, const uchar *b, const uchar *e) {
  return gb18030_decode(tab_gb18030_uni, wc, b, e);
}

int zp_mb_wc_gb18030_2022(const CharSet *, uint64_t *wc, const uchar *b, const uchar *e) {
  return gb18030_decode(tab_gb18030_2022_uni, wc, b, e);
}

static int gb18030_encode(const uint32_t *tab, uint64_t wc, uchar *b, uchar *e) {
  if (b >= e) return CS_TOOSMALL;
  if (wc < 0x80) {
    b[0] = uchar(wc);
    return 1;
  }
  uint32_t code;
  if (wc <= 0xFFFF) {
    // The entry holds the bytes packed with the lead byte highest. Up to 0xFFFF it is a two-byte
    // code; a larger one falls through to the four-byte write shared with the computed codes.
    code = tab[wc];
    if (!code) return CS_ILSEQ;
    if (code <= 0xFFFF) {
      if (e - b < 2) return CS_TOOSMALL2;
      b[0] = uchar(code >> 8);
      b[1] = uchar(code);
      return 2;
    }
  } else {
    // Inverse of the decoder's formula. U+1F600 gives offset 62976, so q = 4 and r = 12576, and
    // the bytes are 0x94 0x39 0xFC 0x36.
    uint64_t q = (wc - 0x10000) / 12600, r = (wc - 0x10000) % 12600;
    // Beyond lead byte 0xFE no four-byte code exists.
    if (q > 0xFE - 0x90) return CS_ILSEQ;
    code = uint32_t(0x90 + q) << 24 | uint32_t(0x30 + r / 1260) << 16 |
           uint32_t(0x81 + (r % 1260) / 10) << 8 | uint32_t(0x30 + r % 10);
  }
  if (e - b < 4) return CS_TOOSMALL2;
  b[0] = uchar(code >> 24);
  b[1] = uchar(code >> 16);
  b[2] = uchar(code >> 8);
  b[3] = uchar(code);
  return 4;
}

int zp_wc_mb_gb18030(const CharSet *, uint64_t wc, uchar *b, uchar *e) {
  return gb18030_encode(tab_uni_gb18030, wc, b, e);
}

int zp_wc_mb_gb18030_2022(const CharSet *, uint64_t wc, uchar *b, uchar *e) {
  return gb18030_encode(tab_uni_gb18030_2022, wc, b, e);
}

// A namespace-scope const has internal linkage by default, so extern is needed for other source
// files to refer to the table. The entries are positional and must keep the member order of
// CharsetOps.
extern const CharsetOps zp_charset_gb18030_handler = {
    nullptr,
    ismbchar_gb18030,
    zp_numchars_mb,
    zp_charpos_mb,
    zp_well_formed_len_gb18030,
    zp_lengthsp_8bit,
    zp_numcells_8bit,
    zp_mb_wc_gb18030,
    zp_wc_mb_gb18030,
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

extern const CharsetOps zp_charset_gb18030_2022_handler = {
    nullptr,
    ismbchar_gb18030_2022,
    zp_numchars_mb,
    zp_charpos_mb,
    zp_well_formed_len_gb18030_2022,
    zp_lengthsp_8bit,
    zp_numcells_8bit,
    zp_mb_wc_gb18030_2022,
    zp_wc_mb_gb18030_2022,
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
