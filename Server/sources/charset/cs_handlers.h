// Handler tables and byte tables of the character-set families, referenced by
// the records of the registry. Each family defines its own in its own file.
#pragma once

#include "charset/charset.h"

// ---- character-set handler tables -------------------------------------------
extern const CharsetOps zp_charset_utf8_handler;
extern const CharsetOps zp_charset_latin1_handler;
extern const CharsetOps zp_charset_8bit_handler;
extern const CharsetOps zp_charset_bin_handler;
extern const CharsetOps zp_charset_gbk_handler;
extern const CharsetOps zp_charset_gb2312_handler;
extern const CharsetOps zp_charset_big5_handler;
extern const CharsetOps zp_charset_gb18030_handler;
extern const CharsetOps zp_charset_gb18030_2022_handler;

// ---- collation handler tables -----------------------------------------------
extern const CollationOps zp_collation_mb_bin_handler;
extern const CollationOps zp_collation_8bit_bin_handler;
extern const CollationOps zp_collation_binary_handler;
extern const CollationOps zp_collation_8bit_simple_ci_handler;
extern const CollationOps zp_collation_german2_ci_handler;
extern const CollationOps zp_collation_utf8_general_ci_handler;
extern const CollationOps zp_collation_latin2_czech_ci_handler;
extern const CollationOps zp_collation_czech_ci_handler;
extern const CollationOps zp_collation_gbk_ci_handler;
extern const CollationOps zp_collation_gb2312_ci_handler;
extern const CollationOps zp_collation_big5_ci_handler;
extern const CollationOps zp_collation_gb18030_ci_handler;
extern const CollationOps zp_collation_gb18030_2022_ci_handler;

// ---- byte tables ------------------------------------------------------------
// ctype tables have 257 entries (indexed by byte + 1); the others 256.
extern const uchar ctype_utf8[257], to_lower_utf8[256], to_upper_utf8[256];
extern const uchar ctype_latin1[257], to_lower_latin1[256], to_upper_latin1[256];
extern const uchar sort_order_latin1[256], sort_order_latin1_de[256];
// Latin-1 bytes to Unicode (0x80..0x9F as in Windows-1252), and back by
// pages of 256 code points (bits 8..15; null: no byte in that page).
extern const uint16_t cs_to_uni[256];
extern const uchar *const uni_to_cs[256];
// First and second weight of each byte under latin1_german2_ci.
extern const uchar combo1map[256], combo2map[256];
extern const uchar ctype_bin[257], bin_char_array[256];

// Latin-2 (ISO 8859-2) record of latin2_czech_cs.
extern const uchar ctype_czech[257], to_lower_czech[256], to_upper_czech[256],
    sort_order_czech[256];
extern const uint16_t tab_8859_2_uni[256];
extern const UniIdx idx_uni_8859_2[];
// The four level tables of latin2_czech_cs (0 ignore, 1 level separator,
// 2 word separator, 255 look up the digraph table).
extern const uchar CZ_SORT_TABLE[4][256];

// Windows-1250 record of cp1250_czech_cs.
extern const uchar ctype_win1250ch[257], to_lower_win1250ch[256], to_upper_win1250ch[256],
    sort_order_win1250ch[256];
extern const uint16_t tab_cp1250_uni[256];
extern const UniIdx idx_uni_cp1250[];
// Pass-1 and pass-2 weights of cp1250_czech_cs (255: digraph table).
extern const uchar _sort_order_win1250ch1[256], _sort_order_win1250ch2[256];
extern const uchar like_range_prefix_min_win1250ch[256], like_range_prefix_max_win1250ch[256];

extern const uchar ctype_gbk[257], to_lower_gbk[256], to_upper_gbk[256], sort_order_gbk[256];
extern const uchar ctype_gb2312[257], to_lower_gb2312[256], to_upper_gb2312[256],
    sort_order_gb2312[256];
extern const uchar ctype_big5[257], to_lower_big5[256], to_upper_big5[256], sort_order_big5[256];
extern const uchar ctype_gb18030[257], to_lower_gb18030[256], to_upper_gb18030[256],
    sort_order_gb18030[256];
extern const uchar sort_order_gb18030_2022[256];
