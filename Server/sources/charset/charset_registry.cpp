// The built-in character-set records, the registry that numbers them, and
// the lookup by name.
#include <cstring>

#include "charset/cs_handlers.h"

#define ZP_CS(var, num, state, csname, collname, ctype, lower, upper, sort, touni, fromuni,     \
              multiply, maxlen, maxsort, pad, csops, collops)                                   \
  CharSet var = {num,     0,        0,       state,   csname,  collname, "", nullptr, ctype,     \
                 lower,   upper,    sort,    touni,   fromuni, zp_unicase_default, multiply, 1, \
                 1,       1,        maxlen,  0,       maxsort, pad,     &csops,  &collops}

ZP_CS(zp_charset_gb13000_bin, 87, 0x11, "gb13000", "gb13000_bin", ctype_gb18030, to_lower_gb18030,
      to_upper_gb18030, nullptr, nullptr, nullptr, 1, 2, 0xFF, ' ', zp_charset_gb18030_handler,
      zp_collation_mb_bin_handler);
ZP_CS(zp_charset_gb13000_chinese_ci, 28, 0x61, "gb13000", "gb13000_chinese_ci", ctype_gb18030,
      to_lower_gb18030, to_upper_gb18030, sort_order_gb18030, nullptr, nullptr, 1, 2, 0xFF, ' ',
      zp_charset_gb18030_handler, zp_collation_gb18030_ci_handler);
ZP_CS(zp_charset_gb18030_chinese_ci, 28, 0x61, "gb18030", "gb18030_chinese_ci", ctype_gb18030,
      to_lower_gb18030, to_upper_gb18030, sort_order_gb18030, nullptr, nullptr, 1, 4, 0xFF, ' ',
      zp_charset_gb18030_handler, zp_collation_gb18030_ci_handler);
ZP_CS(zp_charset_gb18030_bin, 87, 0x11, "gb18030", "gb18030_bin", ctype_gb18030, to_lower_gb18030,
      to_upper_gb18030, nullptr, nullptr, nullptr, 1, 4, 0xFF, ' ', zp_charset_gb18030_handler,
      zp_collation_mb_bin_handler);
ZP_CS(zp_charset_gb18030_2022_chinese_ci, 28, 0x61, "gb18030_2022", "gb18030_2022_chinese_ci",
      ctype_gb18030, to_lower_gb18030, to_upper_gb18030, sort_order_gb18030_2022, nullptr, nullptr,
      1, 4, 0xFF, ' ', zp_charset_gb18030_2022_handler, zp_collation_gb18030_2022_ci_handler);
ZP_CS(zp_charset_gb18030_2022_bin, 87, 0x11, "gb18030_2022", "gb18030_2022_bin", ctype_gb18030,
      to_lower_gb18030, to_upper_gb18030, nullptr, nullptr, nullptr, 1, 4, 0xFF, ' ',
      zp_charset_gb18030_2022_handler, zp_collation_mb_bin_handler);
ZP_CS(zp_charset_gbk_chinese_ci, 28, 0x61, "gbk", "gbk_chinese_ci", ctype_gbk, to_lower_gbk,
      to_upper_gbk, sort_order_gbk, nullptr, nullptr, 1, 2, 0xFF, ' ', zp_charset_gbk_handler,
      zp_collation_gbk_ci_handler);
ZP_CS(zp_charset_gbk_bin, 87, 0x11, "gbk", "gbk_bin", ctype_gbk, to_lower_gbk, to_upper_gbk,
      nullptr, nullptr, nullptr, 1, 2, 0xFF, ' ', zp_charset_gbk_handler,
      zp_collation_mb_bin_handler);
ZP_CS(zp_charset_gb2312_chinese_ci, 24, 0x21, "gb2312", "gb2312_chinese_ci", ctype_gb2312,
      to_lower_gb2312, to_upper_gb2312, sort_order_gb2312, nullptr, nullptr, 1, 2, 0xFF, ' ',
      zp_charset_gb2312_handler, zp_collation_gb2312_ci_handler);
ZP_CS(zp_charset_gb2312_bin, 86, 0x11, "gb2312", "gb2312_bin", ctype_gb2312, to_lower_gb2312,
      to_upper_gb2312, nullptr, nullptr, nullptr, 1, 2, 0xFF, ' ', zp_charset_gb2312_handler,
      zp_collation_mb_bin_handler);
ZP_CS(zp_charset_big5_chinese_ci, 1, 0x61, "big5", "big5_chinese_ci", ctype_big5, to_lower_big5,
      to_upper_big5, sort_order_big5, nullptr, nullptr, 1, 2, 0xFF, ' ', zp_charset_big5_handler,
      zp_collation_big5_ci_handler);
ZP_CS(zp_charset_big5_bin, 84, 0x11, "big5", "big5_bin", ctype_big5, to_lower_big5, to_upper_big5,
      nullptr, nullptr, nullptr, 1, 2, 0xFF, ' ', zp_charset_big5_handler,
      zp_collation_mb_bin_handler);
ZP_CS(zp_charset_bin, 63, 0x31, "binary", "binary", ctype_bin, bin_char_array, bin_char_array,
      nullptr, nullptr, nullptr, 1, 1, 0xFF, 0, zp_charset_bin_handler,
      zp_collation_binary_handler);
ZP_CS(zp_charset_latin2_czech_ci, 2, 0x441, "latin2", "latin2_czech_cs", ctype_czech,
      to_lower_czech, to_upper_czech, sort_order_czech, tab_8859_2_uni, idx_uni_8859_2, 4, 1, 0,
      ' ', zp_charset_8bit_handler, zp_collation_latin2_czech_ci_handler);
ZP_CS(zp_charset_latin1, 8, 0x21, "latin1", "latin1_swedish_ci", ctype_latin1, to_lower_latin1,
      to_upper_latin1, sort_order_latin1, nullptr, nullptr, 1, 1, 0xFF, ' ',
      zp_charset_latin1_handler, zp_collation_8bit_simple_ci_handler);
ZP_CS(zp_charset_latin1_bin, 47, 0x11, "latin1", "latin1_bin", ctype_latin1, to_lower_latin1,
      to_upper_latin1, nullptr, nullptr, nullptr, 1, 1, 0xFF, ' ', zp_charset_latin1_handler,
      zp_collation_8bit_bin_handler);
ZP_CS(zp_charset_latin1_german2_ci, 31, 0x41, "latin1", "latin1_german2_ci", ctype_latin1,
      to_lower_latin1, to_upper_latin1, sort_order_latin1_de, nullptr, nullptr, 2, 1, 0xF7, ' ',
      zp_charset_latin1_handler, zp_collation_german2_ci_handler);
ZP_CS(zp_charset_utf8_general_ci, 33, 0xE1, "utf8", "utf8_general_ci", ctype_utf8, to_lower_utf8,
      to_upper_utf8, to_upper_utf8, nullptr, nullptr, 1, 3, 0xFFFF, ' ', zp_charset_utf8_handler,
      zp_collation_utf8_general_ci_handler);
ZP_CS(zp_charset_utf8_bin, 83, 0x91, "utf8", "utf8_bin", ctype_utf8, to_lower_utf8, to_upper_utf8,
      nullptr, nullptr, nullptr, 1, 3, 0xFF, ' ', zp_charset_utf8_handler,
      zp_collation_mb_bin_handler);
ZP_CS(zp_charset_cp1250_czech_ci, 34, 0x441, "cp1250", "cp1250_czech_cs", ctype_win1250ch,
      to_lower_win1250ch, to_upper_win1250ch, sort_order_win1250ch, tab_cp1250_uni,
      idx_uni_cp1250, 2, 1, 0, ' ', zp_charset_8bit_handler, zp_collation_czech_ci_handler);

CharSet *sys_charsets[SYS_CHARSET_SLOTS] = {
    &zp_charset_gb13000_bin,        &zp_charset_gb13000_chinese_ci,
    &zp_charset_gb18030_chinese_ci, &zp_charset_gb18030_bin,
    &zp_charset_gb18030_2022_chinese_ci, &zp_charset_gb18030_2022_bin,
    &zp_charset_gbk_chinese_ci,     &zp_charset_gbk_bin,
    &zp_charset_gb2312_chinese_ci,  &zp_charset_gb2312_bin,
    &zp_charset_big5_chinese_ci,    &zp_charset_big5_bin,
    &zp_charset_bin,                &zp_charset_latin2_czech_ci,
    &zp_charset_latin1,             &zp_charset_latin1_bin,
    &zp_charset_latin1_german2_ci,  &zp_charset_utf8_general_ci,
    &zp_charset_utf8_bin,           &zp_charset_cp1250_czech_ci,
    nullptr,
};

CharSet *err_cset = &zp_charset_utf8_general_ci;

void init_charsets() {
  for (int i = 0; i < SYS_CHARSET_SLOTS; i++)
    if (sys_charsets[i]) sys_charsets[i]->id = (uint32_t)(i + 1);
}

namespace {
// ASCII letters compare without regard to case; nothing else is folded.
bool name_eq(const char *a, const char *b) {
  for (;; a++, b++) {
    uchar x = (uchar)*a, y = (uchar)*b;
    if (x >= 'A' && x <= 'Z') x = (uchar)(x + 32);
    if (y >= 'A' && y <= 'Z') y = (uchar)(y + 32);
    if (x != y) return false;
    if (x == 0) return true;
  }
}

CharSet *find_charset(const char *name, uint32_t bare_bit) {
  if (!name) return nullptr;
  size_t len = strnlen(name, 128);
  if (len >= 128) return nullptr;
  char buf[136];
  memcpy(buf, name, len);
  buf[len] = 0;
  char *dot = strchr(buf, '.');
  if (dot) {
    *dot = 0;
    const char *coll = dot + 1;
    for (int i = 0; sys_charsets[i]; i++) {
      CharSet *cs = sys_charsets[i];
      if (name_eq(buf, cs->charset_name) && name_eq(coll, cs->collation_name)) return cs;
    }
    return nullptr;
  }
  for (int i = 0; sys_charsets[i]; i++) {
    CharSet *cs = sys_charsets[i];
    if (name_eq(buf, cs->charset_name) && (cs->state & bare_bit)) return cs;
    if (name_eq(buf, cs->collation_name)) return cs;
  }
  return nullptr;
}
}  // namespace

CsEquality cset_equality(const CharSet *cs) {
  if (cs == nullptr) return CS_EQ_COLLATED;
  if (cs->collation_ops == &zp_collation_binary_handler) return CS_EQ_BYTES;
  if (cs->collation_ops == &zp_collation_mb_bin_handler || cs->collation_ops == &zp_collation_8bit_bin_handler)
    return CS_EQ_PADDED;
  return CS_EQ_COLLATED;
}

CharSet *load_charset(const char *name) { return find_charset(name, CS_BINSORT); }

int check_charset(const char *name) { return find_charset(name, CS_PRIMARY) ? 1 : 0; }
