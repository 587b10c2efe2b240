// The CHAR functions that measure a text, find a text in it or compare it
// with a list (char_search.cpp), and those that cut, trim, pad or repeat it
// (char_substr.cpp). Text is in the thread's current character set;
// positions count characters from 1 unless a function says bytes. Functions
// that answer an empty text or an empty argument with NULL do so only when
// def_empty_str_as_null is on.
#pragma once

#include <cstdint>
#include <cstring>

#include "charset/charset.h"
#include "types/ttype.h"
#include "types/zpvar.h"

// ---- helpers of the handlers ------------------------------------------------------

namespace str_text {

// Byte length of the character at p (p < e): ismbchar's length, else one
// byte. Every multi-byte set of the server keeps the ASCII bytes as
// one-byte characters that start no longer one, so they take no call.
inline unsigned char_len(const CharSet *cs, const char *p, const char *e) {
  if (static_cast<unsigned char>(*p) < 0x80 || !cs->charset_ops->ismbchar) return 1;
  unsigned l = cs->charset_ops->ismbchar(cs, p, e);
  return l > 1 ? l : 1;
}

// True when characters are bytes in cs.
inline bool single_byte(const CharSet *cs) { return cs->charset_ops->ismbchar == nullptr; }

// Length of the run of ASCII bytes that begins [p, e), read eight bytes at a
// time: in a multi-byte set each of them is one character.
inline int64_t ascii_run(const char *p, const char *e) {
  const char *q = p;
  for (uint64_t w; e - q >= 8; q += 8) {
    std::memcpy(&w, q, 8);
    if (w & 0x8080808080808080ull) break;
  }
  while (q < e && static_cast<unsigned char>(*q) < 0x80) ++q;
  return q - p;
}

// Number of characters in [b, e).
inline int64_t char_count(const CharSet *cs, const char *b, const char *e) {
  if (single_byte(cs)) return e - b;
  int64_t n = 0;
  while (b < e) {
    const int64_t a = ascii_run(b, e);
    n += a;
    b += a;
    if (b < e) {
      b += char_len(cs, b, e);
      ++n;
    }
  }
  return n;
}

// Byte offset of character n (0-based) of [b, e); -1 when the text holds
// fewer than n characters (an offset of e - b means exactly n).
inline int64_t char_offset(const CharSet *cs, const char *b, const char *e, int64_t n) {
  if (single_byte(cs)) return n <= e - b ? n : -1;
  const char *p = b;
  while (n > 0 && p < e) {
    const int64_t a = ascii_run(p, e - p > n ? p + n : e);
    p += a;
    n -= a;
    if (n > 0 && p < e) {
      p += char_len(cs, p, e);
      --n;
    }
  }
  return n > 0 ? -1 : p - b;
}

inline const char *text(const ZPVar *v) { return var_data(v); }
inline int tlen(const ZPVar *v) { return static_cast<int>(v->len); }
inline int32_t i4(const ZPVar *v) {
  int32_t x;
  std::memcpy(&x, var_data(v), 4);
  return x;
}
inline void set_i4(ZPVar *r, int32_t x) { var_set_bytes(r, &x, 4); }
inline void set_text(ZPVar *r, const char *p, int64_t n) {
  var_set_bytes(r, p, n > 0 ? static_cast<uint32_t>(n) : 0);
}
// An empty text, or NULL when def_empty_str_as_null is on.
void set_empty_or_null(ZPVar *r);
// True (and the result NULL) when one of the first n arguments is NULL.
bool any_null(SysFuncArgs *a, int n, ZPVar *r);

}  // namespace str_text

// ---- shared routines ------------------------------------------------------------

// The 1-based character position in s of the occurrence-th occurrence of
// sub (a value below 2 means the first), 0 when there is none, -1 when the
// answer is NULL (an empty s or sub with def_empty_str_as_null on). A start
// of 1 or more searches forward from that character, and occurrences may
// overlap; a negative start searches backward, the last possible beginning
// being character count + start + 1. A start of 0 finds nothing. Characters
// compare by their bytes, without collation.
int str_str_p(const char *s, int slen, const char *sub, int sublen, int start, int occurrence);
// The characters of [s, end) from the 1-based start (counted from the end
// when negative; 0 is 1) for at most length characters, into result. A null
// s gives NULL; a negative length gives NULL with def_empty_str_as_null on,
// else an empty text; a start outside the text gives an empty text.
void str_substr(const char *s, const char *end, int start, int length, ZPVar *result);
// The set trim: the characters of set (in any order, repeatedly) are taken
// off the left end (left) or the right end of s; returns the byte offset
// where the kept part begins (left) or ends (right). An empty set trims
// nothing.
int str_trim(const char *s, int len, const char *set, int setlen, bool left);
// count bytes from the 0-based byte offset start of s (len bytes) without
// splitting a character: a character cut by the start or the end becomes
// spaces.
void str_substrb(const char *s, int len, int start, int count, ZPVar *result);

// ---- lengths, positions and lists ---------------------------------------------------

void str_len(SysFuncArgs *a, ZPVar *r);
void str_blen(SysFuncArgs *a, ZPVar *r);
void str_bit_length(SysFuncArgs *a, ZPVar *r);
void char_ascii(SysFuncArgs *a, ZPVar *r);
void str_strcmp(SysFuncArgs *a, ZPVar *r);
void str_starts_with(SysFuncArgs *a, ZPVar *r);
void str_contains(SysFuncArgs *a, ZPVar *r);
void str_str_p2(SysFuncArgs *a, ZPVar *r);
void str_str_p3(SysFuncArgs *a, ZPVar *r);
void str_str_p4(SysFuncArgs *a, ZPVar *r);
void str_locate_p2(SysFuncArgs *a, ZPVar *r);
void str_locate_p3(SysFuncArgs *a, ZPVar *r);
void str_strpos(SysFuncArgs *a, ZPVar *r);
void strb_str_p2(SysFuncArgs *a, ZPVar *r);
void strb_str_p3(SysFuncArgs *a, ZPVar *r);
void strb_str_p4(SysFuncArgs *a, ZPVar *r);
void find_in_set(SysFuncArgs *a, ZPVar *r);
void str_field(SysFuncArgs *a, ZPVar *r);
void num_nulls(SysFuncArgs *a, ZPVar *r);
void num_nonnulls(SysFuncArgs *a, ZPVar *r);

// ---- substrings, trims, pads and repeats -------------------------------------------

void str_substr2(SysFuncArgs *a, ZPVar *r);
void str_substr3(SysFuncArgs *a, ZPVar *r);
void str_substr_idx(SysFuncArgs *a, ZPVar *r);
void str_split_part(SysFuncArgs *a, ZPVar *r);
void str_left(SysFuncArgs *a, ZPVar *r);
void str_right(SysFuncArgs *a, ZPVar *r);
void str_leftb(SysFuncArgs *a, ZPVar *r);
void str_rightb(SysFuncArgs *a, ZPVar *r);
void str_substrb2(SysFuncArgs *a, ZPVar *r);
void str_substrb3(SysFuncArgs *a, ZPVar *r);
void str_trim(SysFuncArgs *a, ZPVar *r);
void str_ltrim(SysFuncArgs *a, ZPVar *r);
void str_rtrim(SysFuncArgs *a, ZPVar *r);
void str_trim2(SysFuncArgs *a, ZPVar *r);
void str_ltrim2(SysFuncArgs *a, ZPVar *r);
void str_rtrim2(SysFuncArgs *a, ZPVar *r);
void str_btrim(SysFuncArgs *a, ZPVar *r);
void str_lpad2(SysFuncArgs *a, ZPVar *r);
void str_rpad2(SysFuncArgs *a, ZPVar *r);
void str_lpad3(SysFuncArgs *a, ZPVar *r);
void str_rpad3(SysFuncArgs *a, ZPVar *r);
void str_space(SysFuncArgs *a, ZPVar *r);
void str_replicate(SysFuncArgs *a, ZPVar *r);
