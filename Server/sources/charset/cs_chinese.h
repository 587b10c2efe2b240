// Internal tables and operations of the Chinese multi-byte character sets
// (GBK, GB2312, BIG5, GB18030 and its 2022 edition). The byte tables named in
// cs_handlers.h are defined with them in the generated *_tab.cpp files.
#pragma once

#include "charset/cs_handlers.h"

// ---- mapping tables (generated) ----------------------------------------------
// GBK: decoding by code - 0x8140 for 0x8140..0xFE4F; encoding by nine ranges.
extern const uint16_t tab_gbk_uni0[32016];
extern const uint16_t tab_uni_gbk0[942], tab_uni_gbk1[771], tab_uni_gbk2[483],
    tab_uni_gbk3[298], tab_uni_gbk4[132], tab_uni_gbk5[72], tab_uni_gbk6[20902],
    tab_uni_gbk7[254], tab_uni_gbk8[438];
// Rank of each GBK double-byte position in the gbk_chinese_ci order.
extern const uint16_t gbk_order[23940];

// GB2312: decoding by row-cell code in three ranges; encoding by ten ranges
// giving row-cell codes.
extern const uint16_t tab_gb2312_uni0[1336], tab_gb2312_uni1[591], tab_gb2312_uni2[18270];
extern const uint16_t tab_uni_gb23120[313], tab_uni_gb23121[395], tab_uni_gb23122[766],
    tab_uni_gb23123[483], tab_uni_gb23124[298], tab_uni_gb23125[10], tab_uni_gb23126[19797],
    tab_uni_gb23127[103], tab_uni_gb23128[386], tab_uni_gb23129[229];

// BIG5: decoding in two ranges, encoding by ten ranges.
extern const uint16_t tab_big5_uni0[9917], tab_big5_uni1[12445];
extern const uint16_t tab_uni_big50[86], tab_uni_big51[395], tab_uni_big52[685],
    tab_uni_big53[483], tab_uni_big54[298], tab_uni_big55[72], tab_uni_big56[18052],
    tab_uni_big57[2606], tab_uni_big58[2], tab_uni_big59[462];

// GB18030: decoding by position (two-byte forms, then four-byte forms by
// their linear number); encoding of BMP code points (above 0xFFFF a
// four-byte code).
extern const uint16_t tab_gb18030_uni[65536], tab_gb18030_2022_uni[65536];
extern const uint32_t tab_uni_gb18030[65536], tab_uni_gb18030_2022[65536];

// GBK code point of a double-byte code, 0 when none (inlined by the
// conversion loop).
inline unsigned gbk_uni_of(unsigned code) {
  return (code >= 0x8140 && code <= 0xFE4F) ? tab_gbk_uni0[code - 0x8140] : 0;
}
// GBK double-byte code of a code point at or above 0x80, 0 when none.
inline unsigned gbk_code_of(uint64_t wc) {
  if (wc >= 0x00A4 && wc <= 0x0451) return tab_uni_gbk0[wc - 0x00A4];
  if (wc >= 0x2010 && wc <= 0x2312) return tab_uni_gbk1[wc - 0x2010];
  if (wc >= 0x2460 && wc <= 0x2642) return tab_uni_gbk2[wc - 0x2460];
  if (wc >= 0x3000 && wc <= 0x3129) return tab_uni_gbk3[wc - 0x3000];
  if (wc >= 0x3220 && wc <= 0x32A3) return tab_uni_gbk4[wc - 0x3220];
  if (wc >= 0x338E && wc <= 0x33D5) return tab_uni_gbk5[wc - 0x338E];
  if (wc >= 0x4E00 && wc <= 0x9FA5) return tab_uni_gbk6[wc - 0x4E00];
  if (wc >= 0xF92C && wc <= 0xFA29) return tab_uni_gbk7[wc - 0xF92C];
  if (wc >= 0xFE30 && wc <= 0xFFE5) return tab_uni_gbk8[wc - 0xFE30];
  return 0;
}

// ---- character-set operations --------------------------------------------------
unsigned ismbchar_gbk(const CharSet *cs, const char *p, const char *e);
unsigned ismbchar_gb2312(const CharSet *cs, const char *p, const char *e);
unsigned ismbchar_big5(const CharSet *cs, const char *p, const char *e);
unsigned ismbchar_gb18030(const CharSet *cs, const char *p, const char *e);
unsigned ismbchar_gb18030_2022(const CharSet *cs, const char *p, const char *e);

size_t zp_well_formed_len_gbk(const CharSet *cs, const char *b, const char *e, size_t n, int *error);
size_t zp_well_formed_len_gb2312(const CharSet *cs, const char *b, const char *e, size_t n,
                                 int *error);
size_t zp_well_formed_len_big5(const CharSet *cs, const char *b, const char *e, size_t n, int *error);
size_t zp_well_formed_len_gb18030(const CharSet *cs, const char *b, const char *e, size_t n,
                                  int *error);
size_t zp_well_formed_len_gb18030_2022(const CharSet *cs, const char *b, const char *e, size_t n,
                                       int *error);

int zp_mb_wc_gbk(const CharSet *cs, uint64_t *wc, const uchar *b, const uchar *e);
int zp_mb_wc_gb2312(const CharSet *cs, uint64_t *wc, const uchar *b, const uchar *e);
int zp_mb_wc_big5(const CharSet *cs, uint64_t *wc, const uchar *b, const uchar *e);
int zp_mb_wc_gb18030(const CharSet *cs, uint64_t *wc, const uchar *b, const uchar *e);
int zp_mb_wc_gb18030_2022(const CharSet *cs, uint64_t *wc, const uchar *b, const uchar *e);

int zp_wc_mb_gbk(const CharSet *cs, uint64_t wc, uchar *b, uchar *e);
int zp_wc_mb_gb2312(const CharSet *cs, uint64_t wc, uchar *b, uchar *e);
int zp_wc_mb_big5(const CharSet *cs, uint64_t wc, uchar *b, uchar *e);
int zp_wc_mb_gb18030(const CharSet *cs, uint64_t wc, uchar *b, uchar *e);
int zp_wc_mb_gb18030_2022(const CharSet *cs, uint64_t wc, uchar *b, uchar *e);

// ---- collation operations ------------------------------------------------------
int zp_strnncoll_gbk(const CharSet *cs, const uchar *a, size_t alen, const uchar *b, size_t blen,
                     bool prefix);
int zp_strnncollsp_gbk(const CharSet *cs, const uchar *a, size_t alen, const uchar *b, size_t blen);
size_t zp_strnxfrm_gbk(const CharSet *cs, uchar *dst, size_t dstlen, const uchar *src, size_t srclen);
int zp_like_range_gbk(const CharSet *cs, const char *ptr, size_t ptr_length, char escape, char w_one,
                      char w_many, size_t res_length, char *min_str, char *max_str,
                      size_t *min_length, size_t *max_length);

int zp_strnncoll_big5(const CharSet *cs, const uchar *a, size_t alen, const uchar *b, size_t blen,
                      bool prefix);
int zp_strnncollsp_big5(const CharSet *cs, const uchar *a, size_t alen, const uchar *b,
                        size_t blen);
size_t zp_strnxfrm_big5(const CharSet *cs, uchar *dst, size_t dstlen, const uchar *src,
                        size_t srclen);
int zp_like_range_big5(const CharSet *cs, const char *ptr, size_t ptr_length, char escape,
                       char w_one, char w_many, size_t res_length, char *min_str, char *max_str,
                       size_t *min_length, size_t *max_length);

int zp_strnncoll_gb18030(const CharSet *cs, const uchar *a, size_t alen, const uchar *b,
                         size_t blen, bool prefix);
int zp_strnncollsp_gb18030(const CharSet *cs, const uchar *a, size_t alen, const uchar *b,
                           size_t blen);
size_t zp_strnxfrm_gb18030(const CharSet *cs, uchar *dst, size_t dstlen, const uchar *src,
                           size_t srclen);
int zp_like_range_gb18030(const CharSet *cs, const char *ptr, size_t ptr_length, char escape,
                          char w_one, char w_many, size_t res_length, char *min_str,
                          char *max_str, size_t *min_length, size_t *max_length);
int zp_strnncoll_gb18030_2022(const CharSet *cs, const uchar *a, size_t alen, const uchar *b,
                              size_t blen, bool prefix);
int zp_strnncollsp_gb18030_2022(const CharSet *cs, const uchar *a, size_t alen, const uchar *b,
                                size_t blen);
size_t zp_strnxfrm_gb18030_2022(const CharSet *cs, uchar *dst, size_t dstlen, const uchar *src,
                                size_t srclen);
int zp_like_range_gb18030_2022(const CharSet *cs, const char *ptr, size_t ptr_length, char escape,
                               char w_one, char w_many, size_t res_length, char *min_str,
                               char *max_str, size_t *min_length, size_t *max_length);

// The stroke-group key of a BIG5 double-byte code (used by its sort key).
uint16_t big5_group_key(uint16_t code);
