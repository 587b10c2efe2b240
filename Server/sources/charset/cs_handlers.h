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
extern const uint16_t cs_to_uni[256];
extern const uchar ctype_bin[257], bin_char_array[256];
extern const uchar ctype_latin2_czech[257], to_lower_latin2_czech[256],
    to_upper_latin2_czech[256], sort_order_latin2_czech[256];
extern const uint16_t to_uni_latin2_czech[256];
extern const UniIdx idx_uni_latin2_czech[];
extern const uchar ctype_cp1250_czech[257], to_lower_cp1250_czech[256],
    to_upper_cp1250_czech[256], sort_order_cp1250_czech[256];
extern const uint16_t to_uni_cp1250_czech[256];
extern const UniIdx idx_uni_cp1250_czech[];

extern const uchar ctype_gbk[257], to_lower_gbk[256], to_upper_gbk[256], sort_order_gbk[256];
extern const uchar ctype_gb2312[257], to_lower_gb2312[256], to_upper_gb2312[256],
    sort_order_gb2312[256];
extern const uchar ctype_big5[257], to_lower_big5[256], to_upper_big5[256], sort_order_big5[256];
extern const uchar ctype_gb18030[257], to_lower_gb18030[256], to_upper_gb18030[256],
    sort_order_gb18030[256];
extern const uchar sort_order_gb18030_2022[256];
