// BIG5: one byte 0x00..0x7F, or a lead byte 0xA1..0xF9 followed by a second
// byte 0x40..0x7E or 0xA1..0xFE.
#include "charset/cs_chinese.h"
#include "charset/cs_mb.h"

static inline bool big5_head(uchar c) { return c >= 0xA1 && c <= 0xF9; }
static inline bool big5_tail(uchar c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0xA1 && c <= 0xFE); }

unsigned ismbchar_big5(const CharSet *, const char *p, const char *e) {
  return (e - p >= 2 && big5_head(uchar(p[0])) && big5_tail(uchar(p[1]))) ? 2 : 0;
}

size_t zp_well_formed_len_big5(const CharSet *, const char *b, const char *e, size_t n, int *error) {
  const char *start = b;
  *error = 0;
  for (; n && b < e; n--) {
    if (uchar(*b) < 0x80) {
      b++;
    } else if (e - b >= 2 && big5_head(uchar(b[0])) && big5_tail(uchar(b[1]))) {
      b += 2;
    } else {
      *error = 1;
      break;
    }
  }
  return size_t(b - start);
}

int zp_mb_wc_big5(const CharSet *, uint64_t *wc, const uchar *b, const uchar *e) {
  if (b >= e) return CS_TOOSMALL;
  if (b[0] < 0x80) {
    *wc = b[0];
    return 1;
  }
  if (e - b < 2) return CS_TOOSMALL2;
  unsigned code = unsigned(b[0]) << 8 | b[1];
  uint16_t u = 0;
  if (code >= 0xA140 && code <= 0xC7FC)
    u = tab_big5_uni0[code - 0xA140];
  else if (code >= 0xC940 && code <= 0xF9DC)
    u = tab_big5_uni1[code - 0xC940];
  *wc = u;
  return u ? 2 : CS_ILSEQ2;
}

static unsigned big5_code_of(uint64_t wc) {
  if (wc >= 0x00A2 && wc <= 0x00F7) return tab_uni_big50[wc - 0x00A2];
  if (wc >= 0x02C7 && wc <= 0x0451) return tab_uni_big51[wc - 0x02C7];
  if (wc >= 0x2013 && wc <= 0x22BF) return tab_uni_big52[wc - 0x2013];
  if (wc >= 0x2460 && wc <= 0x2642) return tab_uni_big53[wc - 0x2460];
  if (wc >= 0x3000 && wc <= 0x3129) return tab_uni_big54[wc - 0x3000];
  if (wc == 0x32A3) return 0xA1C0;
  if (wc >= 0x338E && wc <= 0x33D5) return tab_uni_big55[wc - 0x338E];
  if (wc >= 0x4E00 && wc <= 0x9483) return tab_uni_big56[wc - 0x4E00];
  if (wc >= 0x9577 && wc <= 0x9FA4) return tab_uni_big57[wc - 0x9577];
  if (wc >= 0xFA0C && wc <= 0xFA0D) return tab_uni_big58[wc - 0xFA0C];
  if (wc >= 0xFE30 && wc <= 0xFFFD) return tab_uni_big59[wc - 0xFE30];
  return 0;
}

int zp_wc_mb_big5(const CharSet *, uint64_t wc, uchar *b, uchar *e) {
  if (b >= e) return CS_TOOSMALL;
  if (wc < 0x80) {
    b[0] = uchar(wc);
    return 1;
  }
  unsigned code = big5_code_of(wc);
  if (!code) return CS_ILSEQ;
  if (e - b < 2) return CS_TOOSMALL;
  b[0] = uchar(code >> 8);
  b[1] = uchar(code);
  return 2;
}

extern const CharsetOps zp_charset_big5_handler = {
    nullptr,
    ismbchar_big5,
    zp_numchars_mb,
    zp_charpos_mb,
    zp_well_formed_len_big5,
    zp_lengthsp_8bit,
    zp_numcells_8bit,
    zp_mb_wc_big5,
    zp_wc_mb_big5,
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
