// GB2312 in its EUC form: one byte 0x00..0x7F, or a lead byte 0xA1..0xF7
// followed by a second byte 0xA1..0xFE. Decoding uses the row-cell code (both
// bytes with the top bit cleared); encoding gives it back with the top bits set.
#include "charset/cs_chinese.h"
#include "charset/cs_mb.h"

// Converts GB2312 text to and from Unicode and finds its character boundaries. Both directions use
// several small tables that cover separate code ranges, and a zero, from a gap between ranges or
// from a table entry, means there is no mapping. The handler table gives these functions to the
// generic multi-byte code, which finds character lengths through ismbchar_gb2312; the
// well-formedness check calls the same function, so the two agree on what a double-byte character
// is.
unsigned ismbchar_gb2312(const CharSet *, const char *p, const char *e) {
  return (e - p >= 2 && uchar(p[0]) >= 0xA1 && uchar(p[0]) <= 0xF7 && uchar(p[1]) >= 0xA1 &&
          uchar(p[1]) <= 0xFE)
             ? 2
             : 0;
}

size_t zp_well_formed_len_gb2312(const CharSet *cs, const char *b, const char *e, size_t n,
                                 int *error) {
  const char *start = b;
  *error = 0;
  // n limits characters, not bytes. A lone lead byte at the end is an error, as ismbchar_gb2312
  // needs two bytes.
  for (; n && b < e; n--) {
    if (uchar(*b) < 0x80) {
      b++;
    } else if (ismbchar_gb2312(cs, b, e)) {
      b += 2;
    } else {
      *error = 1;
      break;
    }
  }
  return size_t(b - start);
}

int zp_mb_wc_gb2312(const CharSet *, uint64_t *wc, const uchar *b, const uchar *e) {
  if (b >= e) return CS_TOOSMALL;
  if (b[0] < 0x80) {
    *wc = b[0];
    return 1;
  }
  if (e - b < 2) return CS_TOOSMALL2;
  // Clearing the top bits turns 0xB0 0xA1 into 0x3021, the first entry of tab_gb2312_uni2. Codes
  // between the ranges leave u at 0.
  unsigned c = (unsigned(b[0]) << 8 | b[1]) & 0x7F7F;
  uint16_t u = 0;
  if (c >= 0x2121 && c <= 0x2658)
    u = tab_gb2312_uni0[c - 0x2121];
  else if (c >= 0x2721 && c <= 0x296F)
    u = tab_gb2312_uni1[c - 0x2721];
  else if (c >= 0x3021 && c <= 0x777E)
    u = tab_gb2312_uni2[c - 0x3021];
  *wc = u;
  // On CS_ILSEQ2 *wc has already been overwritten with 0, so the return value alone tells failure.
  return u ? 2 : CS_ILSEQ2;
}

// Returns the row-cell code without the top bits, or 0. The constant subtracted must equal the
// lower bound of its range: U+554A reads entry 0x74A of tab_uni_gb23126.
static unsigned gb2312_code_of(uint64_t wc) {
  if (wc >= 0x00A4 && wc <= 0x01DC) return tab_uni_gb23120[wc - 0x00A4];
  if (wc >= 0x02C7 && wc <= 0x0451) return tab_uni_gb23121[wc - 0x02C7];
  if (wc >= 0x2015 && wc <= 0x2312) return tab_uni_gb23122[wc - 0x2015];
  if (wc >= 0x2460 && wc <= 0x2642) return tab_uni_gb23123[wc - 0x2460];
  if (wc >= 0x3000 && wc <= 0x3129) return tab_uni_gb23124[wc - 0x3000];
  if (wc >= 0x3220 && wc <= 0x3229) return tab_uni_gb23125[wc - 0x3220];
  if (wc >= 0x4E00 && wc <= 0x9B54) return tab_uni_gb23126[wc - 0x4E00];
  if (wc >= 0x9C7C && wc <= 0x9CE2) return tab_uni_gb23127[wc - 0x9C7C];
  if (wc >= 0x9E1F && wc <= 0x9FA0) return tab_uni_gb23128[wc - 0x9E1F];
  if (wc >= 0xFF01 && wc <= 0xFFE5) return tab_uni_gb23129[wc - 0xFF01];
  return 0;
}

int zp_wc_mb_gb2312(const CharSet *, uint64_t wc, uchar *b, uchar *e) {
  if (b >= e) return CS_TOOSMALL;
  if (wc < 0x80) {
    b[0] = uchar(wc);
    return 1;
  }
  unsigned code = gb2312_code_of(wc);
  // Must come before the top bits are set, since 0 would otherwise become 0x8080 and be written as
  // a character.
  if (!code) return CS_ILSEQ;
  if (e - b < 2) return CS_TOOSMALL2;
  code |= 0x8080;
  b[0] = uchar(code >> 8);
  b[1] = uchar(code);
  return 2;
}

extern const CharsetOps zp_charset_gb2312_handler = {
    nullptr,
    ismbchar_gb2312,
    zp_numchars_mb,
    zp_charpos_mb,
    zp_well_formed_len_gb2312,
    zp_lengthsp_8bit,
    zp_numcells_8bit,
    zp_mb_wc_gb2312,
    zp_wc_mb_gb2312,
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

// "gb2312_chinese_ci" is the simple 8-bit collation over sort_order_gb2312:
// every byte weighs alone, so double-byte characters sort by their bytes.
extern const CollationOps zp_collation_gb2312_ci_handler = {
    nullptr,
    zp_strnncoll_simple,
    zp_strnncollsp_simple,
    zp_strnxfrm_simple,
    zp_strnxfrmlen_simple,
    zp_like_range_simple,
    zp_wildcmp_mb,
    zp_strcasecmp_mb,
    zp_instr_mb,
    zp_hash_sort_simple,
    zp_propagate_simple,
};
