// Character-set conversion and text encodings of CHAR values (CONVERT,
// TO_CHAR, HEX, UNHEX, CHR, CONV, INET_ATON), the digit writer that CONV and
// BIN share, and the pinyin functions PINYIN and PINYIN1 with their tables.
#pragma once

#include <cstddef>
#include <cstdint>

#include "types/ttype.h"

// Writes the digits of value in base |base| (2 to 36, digits 0-9 then A-Z,
// most significant first, "0" for zero) to out, unterminated, and returns
// their count. A positive base takes the value as unsigned 64-bit (a negative
// value gives the digits of its two's complement); a negative base writes a
// negative value as '-' and its magnitude. At most 65 bytes are written.
int decimal_to_nbase(char *out, long long value, signed char base);

// CONVERT(s, cs): s through character set cs and back to the session's set;
// CONVERT(s, cs1, cs2): through cs1, then cs2, then back. "DEFAULT" names the
// session's set; an unknown name raises 860.
void char_convert01(SysFuncArgs *a, ZPVar *r);
void char_convert02(SysFuncArgs *a, ZPVar *r);
// TO_CHAR of CHAR (a copy) and of CLOB (the LOB's text in the session's set).
void str_to_nstr(SysFuncArgs *a, ZPVar *r);
void clob_to_nstr(SysFuncArgs *a, ZPVar *r);
// HEX: two upper-case digits per byte. UNHEX: the bytes of a hexadecimal
// text (an odd first digit alone makes the first byte), NULL for a non-digit.
void vc2hex(SysFuncArgs *a, ZPVar *r);
void hex2char(SysFuncArgs *a, ZPVar *r);
// CHR(n): one byte for 0 to 255, else the big-endian bytes of n, which must
// be one character of the session's set (578 otherwise, and for n < 0).
void int_to_char(SysFuncArgs *a, ZPVar *r);
// CONV(s, from, to): s read in base from (negative: signed) and written in
// base to (negative: signed).
void nbase_to_nbase(SysFuncArgs *a, ZPVar *r);
// INET_ATON: the dotted IPv4 text as a BIGINT.
void inet4_aton(SysFuncArgs *a, ZPVar *r);

// PINYIN and PINYIN1: the Chinese characters of the text replaced by their
// readings, the readings back to back (PINYIN) or separated by spaces
// (PINYIN1); texts of sets without a table come back unchanged.
void str_to_py(SysFuncArgs *a, ZPVar *r);
void str_to_py1(SysFuncArgs *a, ZPVar *r);

// A result text that grows while it is written, in the current memory
// context.
struct PyOut {
  char *p;
  size_t len, cap;
};
// Writes the pinyin of the UTF-8 text [s, end) to out and returns the bytes
// written. flags 1: a space after every reading; flags 2: a space between a
// character left as it is and a following reading.
size_t utf8_charset_pinyin_interval(const char *s, const char *end, int flags, PyOut *out);

// The pinyin tables (char_pinyin_tab.cpp, generated). Each entry is the
// offset in py_pool of a text stored as its length byte and its letters
// (offset 0: the empty text, no reading).
// gb_py: a double-byte GB code, row lead - 0x81, column trail - 0x40 below
// 0x7F and trail - 0x41 above; 190 columns.
// big_py: a BIG5 code, row lead - 0xA1, column trail - 0x40 below 0x7F and
// trail - 0x62 above; 157 columns.
// utf8_py: code point - 0x3007, utf8_py_num entries.
extern const char py_pool[];
extern const uint16_t gb_py[126 * 190];
extern const uint16_t big_py[94 * 157];
extern const uint16_t utf8_py[];
extern const int utf8_py_num;
