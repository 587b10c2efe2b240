// Character-set records and their handler tables.
//
// One CharSet record stands for one character set together with one of its
// collations. All records are static; sys_charsets lists them, and a record's
// position + 1 is its internal id.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdarg>

struct CharSet;
struct CharsetOps;
struct CollationOps;

// Results of mb_wc / wc_mb other than a byte count.
enum {
  CS_ILSEQ = 0,        // invalid byte, or code point with no encoding
  CS_TOOSMALL = -101,  // nothing left / no room
  CS_TOOSMALL2 = -102,
  CS_TOOSMALL3 = -103,
  CS_TOOSMALL4 = -104,
  CS_TOOSMALL5 = -105,
  CS_TOOSMALL6 = -106,
  CS_ILSEQ1 = -1,      // a byte a single-byte set does not map
  CS_ILSEQ2 = -2,      // an invalid or unmapped multi-byte sequence
};

// ctype classes.
enum {
  CT_UPPER = 0x01,
  CT_LOWER = 0x02,
  CT_DIGIT = 0x04,
  CT_SPACE = 0x08,
  CT_PUNCT = 0x10,
  CT_CNTRL = 0x20,
  CT_BLANK = 0x40,
  CT_XDIGIT = 0x80,
};

// state bits.
enum {
  CS_COMPILED = 0x01,
  CS_BINSORT = 0x10,
  CS_PRIMARY = 0x20,
};

typedef unsigned char uchar;

// One page of the Unicode case and weight table: {upper, lower, sort}.
struct UnicaseInfo {
  uint16_t toupper;
  uint16_t tolower;
  uint16_t sort;
};
typedef const UnicaseInfo *const UnicasePages[256];

// One entry of the Unicode-to-byte index of the simple 8-bit sets.
struct UniIdx {
  uint16_t from;
  uint16_t to;
  const uchar *tab;
};

struct CharsetOps {
  int (*init)(CharSet *cs, void *(*alloc)(size_t));
  unsigned (*ismbchar)(const CharSet *cs, const char *p, const char *e);
  size_t (*numchars)(const CharSet *cs, const char *b, const char *e);
  size_t (*charpos)(const CharSet *cs, const char *b, const char *e, size_t n);
  size_t (*well_formed_len)(const CharSet *cs, const char *b, const char *e, size_t n, int *error);
  size_t (*lengthsp)(const CharSet *cs, const char *p, size_t len);
  size_t (*numcells)(const CharSet *cs, const char *b, const char *e);
  int (*mb_wc)(const CharSet *cs, uint64_t *wc, const uchar *b, const uchar *e);
  int (*wc_mb)(const CharSet *cs, uint64_t wc, uchar *b, uchar *e);
  void (*caseup_str)(const CharSet *cs, char *s);
  void (*casedn_str)(const CharSet *cs, char *s);
  size_t (*caseup)(const CharSet *cs, char *src, size_t srclen, char *dst, size_t dstlen);
  size_t (*casedn)(const CharSet *cs, char *src, size_t srclen, char *dst, size_t dstlen);
  size_t (*snprintf)(const CharSet *cs, char *to, size_t n, const char *fmt, ...);
  size_t (*long10_to_str)(const CharSet *cs, char *to, size_t n, int radix, long val);
  size_t (*longlong10_to_str)(const CharSet *cs, char *to, size_t n, int radix, long long val);
  void (*fill)(const CharSet *cs, char *to, size_t len, int fill);
  long (*strntol)(const CharSet *cs, const char *s, size_t l, int base, char **e, int *err);
  unsigned long (*strntoul)(const CharSet *cs, const char *s, size_t l, int base, char **e, int *err);
  long long (*strntoll)(const CharSet *cs, const char *s, size_t l, int base, char **e, int *err);
  unsigned long long (*strntoull)(const CharSet *cs, const char *s, size_t l, int base, char **e, int *err);
  double (*strntod)(const CharSet *cs, char *s, size_t l, char **e, int *err);
  long long (*strtoll10)(const CharSet *cs, const char *nptr, char **endptr, int *error);
  size_t (*scan)(const CharSet *cs, const char *b, const char *e, int sq);
};

struct CollationOps {
  int (*init)(CharSet *cs);
  int (*strnncoll)(const CharSet *cs, const uchar *a, size_t alen, const uchar *b, size_t blen, bool prefix);
  int (*strnncollsp)(const CharSet *cs, const uchar *a, size_t alen, const uchar *b, size_t blen);
  size_t (*strnxfrm)(const CharSet *cs, uchar *dst, size_t dstlen, const uchar *src, size_t srclen);
  size_t (*strnxfrmlen)(const CharSet *cs, size_t len);
  int (*like_range)(const CharSet *cs, const char *ptr, size_t ptr_length, char escape, char w_one,
                    char w_many, size_t res_length, char *min_str, char *max_str,
                    size_t *min_length, size_t *max_length);
  int (*wildcmp)(const CharSet *cs, const char *str, const char *str_end, const char *wildstr,
                 const char *wildend, int escape, int w_one, int w_many);
  int (*strcasecmp)(const CharSet *cs, const char *a, const char *b);
  unsigned (*instr)(const CharSet *cs, const char *b, size_t b_length, const char *s,
                    size_t s_length, struct CsMatch *match, unsigned nmatch);
  void (*hash_sort)(const CharSet *cs, const uchar *key, size_t len, unsigned long *nr1,
                    unsigned long *nr2);
  bool (*propagate)(const CharSet *cs, const uchar *str, size_t len);
};

// A match of instr: {begin, end, number of characters before begin}.
struct CsMatch {
  unsigned beg;
  unsigned end;
  unsigned mb_len;
};

struct CharSet {
  uint32_t number;
  uint32_t id;
  uint32_t binary_id;
  uint32_t state;
  const char *charset_name;
  const char *collation_name;
  const char *comment;
  const char *tailoring;
  const uchar *ctype;
  const uchar *to_lower;
  const uchar *to_upper;
  const uchar *sort_order;
  const uint16_t *to_unicode;
  const UniIdx *from_unicode;
  const UnicaseInfo *const *unicase;
  uint32_t sortkey_multiply;
  uint8_t caseup_multiply;
  uint8_t casedn_multiply;
  uint32_t mbminlen;
  uint32_t mbmaxlen;
  uint16_t min_sort_char;
  uint16_t max_sort_char;
  uint8_t pad_char;
  const CharsetOps *charset_ops;
  const CollationOps *collation_ops;
};

// ---- the registry -----------------------------------------------------------
enum { SYS_CHARSET_SLOTS = 21, SYS_CHARSET_NUM = 20 };
extern CharSet *sys_charsets[SYS_CHARSET_SLOTS];

void init_charsets();
CharSet *load_charset(const char *name);
int check_charset(const char *name);
// The record of internal id (1..20), or null.
inline CharSet *charset_by_id(uint32_t id) {
  return (id >= 1 && id <= SYS_CHARSET_NUM) ? sys_charsets[id - 1] : nullptr;
}
// The internal id of a registered record (its position + 1), 0 when it is
// not registered.
inline int32_t charset_id_of(const CharSet *cs) {
  for (uint32_t i = 1; i <= SYS_CHARSET_NUM; i++)
    if (sys_charsets[i - 1] == cs) return static_cast<int32_t>(i);
  return 0;
}

// How equality of two texts under cs's collation relates to their bytes:
// CS_EQ_BYTES, equal exactly when the bytes are ("binary"); CS_EQ_PADDED,
// equal when the bytes are after trailing blanks are dropped (the binary
// collations of the other sets, whose comparison takes a shorter text as
// padded with blanks); CS_EQ_COLLATED, neither (case, accents or weights
// decide: every other collation). A null cs is CS_EQ_COLLATED.
enum CsEquality { CS_EQ_COLLATED = 0, CS_EQ_PADDED = 1, CS_EQ_BYTES = 2 };
CsEquality cset_equality(const CharSet *cs);

extern CharSet zp_charset_gb13000_bin, zp_charset_gb13000_chinese_ci,
    zp_charset_gb18030_chinese_ci, zp_charset_gb18030_bin, zp_charset_gb18030_2022_chinese_ci,
    zp_charset_gb18030_2022_bin, zp_charset_gbk_chinese_ci, zp_charset_gbk_bin,
    zp_charset_gb2312_chinese_ci, zp_charset_gb2312_bin, zp_charset_big5_chinese_ci,
    zp_charset_big5_bin, zp_charset_bin, zp_charset_latin2_czech_ci, zp_charset_latin1,
    zp_charset_latin1_bin, zp_charset_latin1_german2_ci, zp_charset_utf8_general_ci,
    zp_charset_utf8_bin, zp_charset_cp1250_czech_ci;

// The character set in which error texts are kept (UTF-8, general collation).
extern CharSet *err_cset;

// Unicode case and weight tables: 256 pages by bits 8..15 of a code point
// (null: the page maps every code point to itself). The Turkish one differs
// in the dotted and dotless i; no record uses it.
extern const UnicaseInfo *const zp_unicase_default[256];
extern const UnicaseInfo *const zp_unicase_turkish[256];
