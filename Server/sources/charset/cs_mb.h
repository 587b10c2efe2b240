// Operations shared by the character-set families: the generic multi-byte
// and 8-bit character-set operations, the number slots, and the collation
// operations that several handler tables use (binary and simple weight
// collations, wildcard matching, substring search, LIKE ranges, hashing).
#pragma once

#include "charset/cs_handlers.h"

// ---- East Asian width -------------------------------------------------------
// One page of 256 code points: a uniform value (tab null) or a byte per code
// point; 1 marks a wide character.
struct Utr11Page {
  int p;
  const uchar *tab;
};
extern const Utr11Page utr11_data[256];
// 1 when the code point takes two display cells.
int zp_wc_is_wide(uint64_t wc);

// ---- the hash step ------------------------------------------------------------
inline void zp_hash_step(unsigned long *h1, unsigned long *h2, unsigned w) {
  *h1 ^= (((*h1 & 63) + *h2) * w) + (*h1 << 8);
  *h2 += 3;
}

// ---- generic multi-byte character-set operations ----------------------------
size_t zp_numchars_mb(const CharSet *cs, const char *b, const char *e);
size_t zp_charpos_mb(const CharSet *cs, const char *b, const char *e, size_t n);
size_t zp_well_formed_len_mb(const CharSet *cs, const char *b, const char *e, size_t n, int *error);
size_t zp_numcells_mb(const CharSet *cs, const char *b, const char *e);
void zp_caseup_str_mb(const CharSet *cs, char *s);
void zp_casedn_str_mb(const CharSet *cs, char *s);
size_t zp_caseup_mb(const CharSet *cs, char *src, size_t srclen, char *dst, size_t dstlen);
size_t zp_casedn_mb(const CharSet *cs, char *src, size_t srclen, char *dst, size_t dstlen);

// ---- 8-bit character-set operations -------------------------------------------
int zp_cset_init_8bit(CharSet *cs, void *(*alloc)(size_t));
size_t zp_numchars_8bit(const CharSet *cs, const char *b, const char *e);
size_t zp_charpos_8bit(const CharSet *cs, const char *b, const char *e, size_t n);
size_t zp_well_formed_len_8bit(const CharSet *cs, const char *b, const char *e, size_t n,
                               int *error);
size_t zp_lengthsp_8bit(const CharSet *cs, const char *p, size_t len);
size_t zp_lengthsp_binary(const CharSet *cs, const char *p, size_t len);
size_t zp_numcells_8bit(const CharSet *cs, const char *b, const char *e);
int zp_mb_wc_8bit(const CharSet *cs, uint64_t *wc, const uchar *b, const uchar *e);
int zp_wc_mb_8bit(const CharSet *cs, uint64_t wc, uchar *b, uchar *e);
void zp_caseup_str_8bit(const CharSet *cs, char *s);
void zp_casedn_str_8bit(const CharSet *cs, char *s);
size_t zp_caseup_8bit(const CharSet *cs, char *src, size_t srclen, char *dst, size_t dstlen);
size_t zp_casedn_8bit(const CharSet *cs, char *src, size_t srclen, char *dst, size_t dstlen);
void zp_fill_8bit(const CharSet *cs, char *to, size_t len, int fill);
size_t zp_scan_8bit(const CharSet *cs, const char *b, const char *e, int sq);

// ---- number slots (the same in every handler table) ----------------------------
size_t zp_snprintf_8bit(const CharSet *cs, char *to, size_t n, const char *fmt, ...);
size_t zp_long10_to_str_8bit(const CharSet *cs, char *to, size_t n, int radix, long val);
size_t zp_longlong10_to_str_8bit(const CharSet *cs, char *to, size_t n, int radix, long long val);
long zp_strntol_8bit(const CharSet *cs, const char *s, size_t l, int base, char **e, int *err);
unsigned long zp_strntoul_8bit(const CharSet *cs, const char *s, size_t l, int base, char **e,
                               int *err);
long long zp_strntoll_8bit(const CharSet *cs, const char *s, size_t l, int base, char **e,
                           int *err);
unsigned long long zp_strntoull_8bit(const CharSet *cs, const char *s, size_t l, int base,
                                     char **e, int *err);
double zp_strntod_8bit(const CharSet *cs, char *s, size_t l, char **e, int *err);
long long zp_strtoll10_8bit(const CharSet *cs, const char *nptr, char **endptr, int *error);

// ---- collation operations -------------------------------------------------------
// Multi-byte binary.
int zp_strnncoll_mb_bin(const CharSet *cs, const uchar *a, size_t alen, const uchar *b,
                        size_t blen, bool prefix);
int zp_strnncollsp_mb_bin(const CharSet *cs, const uchar *a, size_t alen, const uchar *b,
                          size_t blen);
size_t zp_strnxfrm_mb_bin(const CharSet *cs, uchar *dst, size_t dstlen, const uchar *src,
                          size_t srclen);
int zp_wildcmp_mb_bin(const CharSet *cs, const char *str, const char *str_end, const char *wild,
                      const char *wild_end, int escape, int w_one, int w_many);
int zp_strcasecmp_mb_bin(const CharSet *cs, const char *a, const char *b);
void zp_hash_sort_mb_bin(const CharSet *cs, const uchar *key, size_t len, unsigned long *nr1,
                         unsigned long *nr2);

// Multi-byte with weights (the Chinese case-insensitive collations, UTF-8).
int zp_wildcmp_mb(const CharSet *cs, const char *str, const char *str_end, const char *wild,
                  const char *wild_end, int escape, int w_one, int w_many);
int zp_strcasecmp_mb(const CharSet *cs, const char *a, const char *b);
unsigned zp_instr_mb(const CharSet *cs, const char *b, size_t b_length, const char *s,
                     size_t s_length, CsMatch *match, unsigned nmatch);
int zp_like_range_mb(const CharSet *cs, const char *ptr, size_t ptr_length, char escape,
                     char w_one, char w_many, size_t res_length, char *min_str, char *max_str,
                     size_t *min_length, size_t *max_length);

// 8-bit binary.
int zp_coll_init_8bit_bin(CharSet *cs);
int zp_strnncoll_8bit_bin(const CharSet *cs, const uchar *a, size_t alen, const uchar *b,
                          size_t blen, bool prefix);
int zp_strnncollsp_8bit_bin(const CharSet *cs, const uchar *a, size_t alen, const uchar *b,
                            size_t blen);
size_t zp_strnxfrm_8bit_bin(const CharSet *cs, uchar *dst, size_t dstlen, const uchar *src,
                            size_t srclen);

// "binary".
int zp_strnncoll_binary(const CharSet *cs, const uchar *a, size_t alen, const uchar *b,
                        size_t blen, bool prefix);
int zp_strnncollsp_binary(const CharSet *cs, const uchar *a, size_t alen, const uchar *b,
                          size_t blen);
size_t zp_strnxfrm_bin(const CharSet *cs, uchar *dst, size_t dstlen, const uchar *src,
                       size_t srclen);
int zp_wildcmp_bin(const CharSet *cs, const char *str, const char *str_end, const char *wild,
                   const char *wild_end, int escape, int w_one, int w_many);
int zp_strcasecmp_bin(const CharSet *cs, const char *a, const char *b);
unsigned zp_instr_bin(const CharSet *cs, const char *b, size_t b_length, const char *s,
                      size_t s_length, CsMatch *match, unsigned nmatch);
void zp_hash_sort_bin(const CharSet *cs, const uchar *key, size_t len, unsigned long *nr1,
                      unsigned long *nr2);

// Simple 8-bit weights (the record's sort_order).
int zp_coll_init_simple(CharSet *cs);
int zp_strnncoll_simple(const CharSet *cs, const uchar *a, size_t alen, const uchar *b,
                        size_t blen, bool prefix);
int zp_strnncollsp_simple(const CharSet *cs, const uchar *a, size_t alen, const uchar *b,
                          size_t blen);
size_t zp_strnxfrm_simple(const CharSet *cs, uchar *dst, size_t dstlen, const uchar *src,
                          size_t srclen);
size_t zp_strnxfrmlen_simple(const CharSet *cs, size_t len);
int zp_like_range_simple(const CharSet *cs, const char *ptr, size_t ptr_length, char escape,
                         char w_one, char w_many, size_t res_length, char *min_str,
                         char *max_str, size_t *min_length, size_t *max_length);
int zp_wildcmp_8bit(const CharSet *cs, const char *str, const char *str_end, const char *wild,
                    const char *wild_end, int escape, int w_one, int w_many);
int zp_strcasecmp_8bit(const CharSet *cs, const char *a, const char *b);
unsigned zp_instr_simple(const CharSet *cs, const char *b, size_t b_length, const char *s,
                         size_t s_length, CsMatch *match, unsigned nmatch);
void zp_hash_sort_simple(const CharSet *cs, const uchar *key, size_t len, unsigned long *nr1,
                         unsigned long *nr2);
bool zp_propagate_simple(const CharSet *cs, const uchar *str, size_t len);
bool zp_propagate_complex(const CharSet *cs, const uchar *str, size_t len);

// ---- shared building blocks ------------------------------------------------------
// The rest of a text after a common prefix decides alone: its first byte that
// is not a blank makes it smaller (below the blank) or greater; only blanks: 0.
// The result is from the point of view of the longer text.
int zp_cmp_trailing_blanks(const uchar *p, const uchar *e);

// Wildcard matching over units. unit() gives the byte length (> 0) of the
// unit at p and its code in *code (the byte, or a value above 0xFF for a
// multi-byte unit, or the decoded code point), or <= 0 when nothing decodes;
// eq() tells whether the text unit matches the pattern unit.
struct WildUnitOps {
  int (*unit)(const CharSet *cs, const uchar *p, const uchar *e, uint64_t *code);
  bool (*eq)(const CharSet *cs, const uchar *t, int tlen, uint64_t tcode, const uchar *w,
             int wlen, uint64_t wcode);
};
int zp_wildcmp_units(const WildUnitOps *ops, const CharSet *cs, const char *str,
                     const char *str_end, const char *wild, const char *wild_end, int escape,
                     int w_one, int w_many);

// ---- family operations (UTF-8, Latin-1, binary, Czech) ------------------------------
int zp_utf8_uni(const CharSet *cs, uint64_t *wc, const uchar *s, const uchar *e);
int zp_uni_utf8(const CharSet *cs, uint64_t wc, uchar *r, uchar *e);
unsigned zp_ismbchar_utf8(const CharSet *cs, const char *p, const char *e);
void zp_caseup_str_utf8(const CharSet *cs, char *s);
void zp_casedn_str_utf8(const CharSet *cs, char *s);
size_t zp_caseup_utf8(const CharSet *cs, char *src, size_t srclen, char *dst, size_t dstlen);
size_t zp_casedn_utf8(const CharSet *cs, char *src, size_t srclen, char *dst, size_t dstlen);
int zp_strnncoll_utf8(const CharSet *cs, const uchar *a, size_t alen, const uchar *b, size_t blen,
                      bool prefix);
int zp_strnncollsp_utf8(const CharSet *cs, const uchar *a, size_t alen, const uchar *b,
                        size_t blen);
// dst and src must not overlap (the key may be longer than the text).
size_t zp_strnxfrm_utf8(const CharSet *cs, uchar *dst, size_t dstlen, const uchar *src,
                        size_t srclen);
size_t zp_strnxfrmlen_utf8(const CharSet *cs, size_t len);
// The 64-bit image of the first characters' weights of text s: four of
// 16 bits, or (narrow) eight of 8 bits (see cs_utf8.cpp); false when the
// text's image would not order as zp_strnncollsp_utf8 compares.
bool zp_utf8_sort_prefix(const CharSet *cs, const uchar *s, size_t len, bool narrow, uint64_t *out);
// The length of the longest prefix of s, at most len bytes, made of whole
// characters.
size_t zp_utf8_whole_prefix(const CharSet *cs, const uchar *s, size_t len);
void zp_hash_sort_utf8(const CharSet *cs, const uchar *key, size_t len, unsigned long *nr1,
                       unsigned long *nr2);
int zp_strcasecmp_utf8(const CharSet *cs, const char *a, const char *b);
int zp_wildcmp_unicode(const CharSet *cs, const char *str, const char *str_end, const char *wild,
                       const char *wild_end, int escape, int w_one, int w_many);
int zp_wildcmp_utf8(const CharSet *cs, const char *str, const char *str_end, const char *wild,
                    const char *wild_end, int escape, int w_one, int w_many);

int zp_mb_wc_latin1(const CharSet *cs, uint64_t *wc, const uchar *b, const uchar *e);
int zp_wc_mb_latin1(const CharSet *cs, uint64_t wc, uchar *b, uchar *e);
int zp_strnncoll_latin1_de(const CharSet *cs, const uchar *a, size_t alen, const uchar *b,
                           size_t blen, bool prefix);
int zp_strnncollsp_latin1_de(const CharSet *cs, const uchar *a, size_t alen, const uchar *b,
                             size_t blen);
// Also in place (dst == src).
size_t zp_strnxfrm_latin1_de(const CharSet *cs, uchar *dst, size_t dstlen, const uchar *src,
                             size_t srclen);
void zp_hash_sort_latin1_de(const CharSet *cs, const uchar *key, size_t len, unsigned long *nr1,
                            unsigned long *nr2);

int zp_mb_wc_bin(const CharSet *cs, uint64_t *wc, const uchar *b, const uchar *e);
int zp_wc_mb_bin(const CharSet *cs, uint64_t wc, uchar *b, uchar *e);
void zp_case_str_bin(const CharSet *cs, char *s);
size_t zp_case_bin(const CharSet *cs, char *src, size_t srclen, char *dst, size_t dstlen);

int zp_strnncoll_czech(const CharSet *cs, const uchar *a, size_t alen, const uchar *b,
                       size_t blen, bool prefix);
int zp_strnncollsp_czech(const CharSet *cs, const uchar *a, size_t alen, const uchar *b,
                         size_t blen);
size_t zp_strnxfrm_czech(const CharSet *cs, uchar *dst, size_t dstlen, const uchar *src,
                         size_t srclen);
size_t zp_strnxfrmlen_czech(const CharSet *cs, size_t len);
void zp_hash_sort_czech(const CharSet *cs, const uchar *key, size_t len, unsigned long *nr1,
                        unsigned long *nr2);
int zp_like_range_czech(const CharSet *cs, const char *ptr, size_t ptr_length, char escape,
                        char w_one, char w_many, size_t res_length, char *min_str, char *max_str,
                        size_t *min_length, size_t *max_length);
int zp_strnncoll_win1250ch(const CharSet *cs, const uchar *a, size_t alen, const uchar *b,
                           size_t blen, bool prefix);
int zp_strnncollsp_win1250ch(const CharSet *cs, const uchar *a, size_t alen, const uchar *b,
                             size_t blen);
size_t zp_strnxfrm_win1250ch(const CharSet *cs, uchar *dst, size_t dstlen, const uchar *src,
                             size_t srclen);
int zp_like_range_win1250ch(const CharSet *cs, const char *ptr, size_t ptr_length, char escape,
                            char w_one, char w_many, size_t res_length, char *min_str,
                            char *max_str, size_t *min_length, size_t *max_length);
