// PINYIN and PINYIN1: the readings of the Chinese characters of a text in the
// session's character set, looked up by code in the generated tables of
// char_pinyin_tab.cpp (GB codes, BIG5 codes, or UTF-8 code points).
#include <cstring>

#include "charset/charset.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "types/string/char_encode.h"
#include "types/string/char_type.h"

namespace {

enum { SEP_AFTER = 1, SEP_BEFORE = 2 };
enum State { ST_START, ST_READING, ST_OTHER };

// Makes room for need more bytes, doubling the block.
void py_reserve(PyOut *o, size_t need) {
  if (o->len + need <= o->cap) return;
  size_t cap = 2 * o->cap;
  if (cap < o->len + need) cap = o->len + need;
  o->p = static_cast<char *>(mc_realloc(mc_owner(o->p), o->p, cap));
  o->cap = cap;
}

// The separators of PINYIN1 around readings (flags SEP_AFTER | SEP_BEFORE)
// and none for PINYIN (flags 0).
struct PyWriter {
  PyOut *o;
  int flags;
  State st = ST_START;

  // Writes the reading at offset off of the pool; false when there is none.
  bool reading(uint16_t off) {
    const unsigned char *t = reinterpret_cast<const unsigned char *>(py_pool) + off;
    const size_t n = t[0];
    if (!n) return false;
    py_reserve(o, n + 2);
    if ((flags & SEP_BEFORE) && st == ST_OTHER) o->p[o->len++] = ' ';
    std::memcpy(o->p + o->len, t + 1, n);
    o->len += n;
    if (flags & SEP_AFTER) o->p[o->len++] = ' ';
    st = ST_READING;
    return true;
  }
  void copy(const char *s, size_t n) {
    py_reserve(o, n);
    std::memcpy(o->p + o->len, s, n);
    o->len += n;
    st = ST_OTHER;
  }
};

inline unsigned char ub(const char *p) { return static_cast<unsigned char>(*p); }

// GB2312, GBK and GB18030 texts: double-byte codes (lead 0x81-0xFE, trail
// 0x40-0x7E or 0x80-0xFE) through gb_py, every other byte copied.
void gb_pinyin(const char *s, const char *e, PyWriter *w) {
  while (s < e) {
    const unsigned lead = ub(s);
    if (lead < 0x81 || lead == 0xFF || s + 1 >= e) {
      w->copy(s++, 1);
      continue;
    }
    const unsigned tr = ub(s + 1);
    if (tr < 0x40 || tr == 0x7F || tr == 0xFF) {
      w->copy(s++, 1);
      continue;
    }
    const unsigned col = tr <= 0x7E ? tr - 0x40 : tr - 0x41;
    if (!w->reading(gb_py[(lead - 0x81) * 190 + col])) w->copy(s, 2);
    s += 2;
  }
}

// BIG5 texts: a byte above 0xA0 (not 0xFF) with a trail in 0x40-0x7E or
// 0xA1-0xFE through big_py, every other byte copied.
void big5_pinyin(const char *s, const char *e, PyWriter *w) {
  while (s < e) {
    const unsigned lead = ub(s);
    if (lead > 0xA0 && lead != 0xFF && s + 1 < e) {
      const unsigned tr = ub(s + 1);
      if ((tr >= 0x40 && tr <= 0x7E) || (tr >= 0xA1 && tr <= 0xFE)) {
        const unsigned col = tr <= 0x7E ? tr - 0x40 : tr - 0x62;
        if (!w->reading(big_py[(lead - 0xA1) * 157 + col])) w->copy(s, 2);
        s += 2;
        continue;
      }
    }
    w->copy(s++, 1);
  }
}

void utf8_pinyin(const char *s, const char *e, PyWriter *w) {
  while (s < e) {
    const unsigned b0 = ub(s);
    if (b0 >= 0xE0 && b0 <= 0xEF && e - s >= 3 && (ub(s + 1) & 0xC0) == 0x80 &&
        (ub(s + 2) & 0xC0) == 0x80) {
      const unsigned cp = (b0 & 0x0F) << 12 | (ub(s + 1) & 0x3F) << 6 | (ub(s + 2) & 0x3F);
      const unsigned idx = cp - 0x3007;
      if (cp < 0x3007 || idx >= static_cast<unsigned>(utf8_py_num) || !w->reading(utf8_py[idx]))
        w->copy(s, 3);
      s += 3;
      continue;
    }
    // A run of other bytes is copied at once.
    const char *q = s + 1;
    while (q < e && !(ub(q) >= 0xE0 && ub(q) <= 0xEF)) ++q;
    w->copy(s, static_cast<size_t>(q - s));
    s = q;
  }
}

enum PyTable { PY_NONE, PY_GB, PY_BIG5, PY_UTF8 };

bool name_is(const char *name, const char *upper) {
  for (; *name && *upper; ++name, ++upper) {
    char c = *name;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c != *upper) return false;
  }
  return !*name && !*upper;
}

// The table of a character set, chosen by its character-set name.
PyTable py_table(const CharSet *cs) {
  const char *n = cs->charset_name;
  if (!n) return PY_NONE;
  if (name_is(n, "GB2312") || name_is(n, "GB18030") || name_is(n, "GBK")) return PY_GB;
  if (name_is(n, "BIG5")) return PY_BIG5;
  if (name_is(n, "UTF8")) return PY_UTF8;
  return PY_NONE;
}

// Contract: NULL for NULL; for a set without a table a copy of the argument;
// otherwise every character with a reading replaced by it, with PINYIN1's
// spaces when flags are SEP_AFTER | SEP_BEFORE. The result grows as it is
// written, so long readings and their spaces always fit.
void to_pinyin(SysFuncArgs *a, ZPVar *r, int flags) {
  const ZPVar *v = &a->args[0];
  if (var_is_null(v)) return var_set_null(r);
  const CharSet *cs = str_db_cset();
  const PyTable tab = py_table(cs);
  if (tab == PY_NONE) return var_copy(r, v);
  const char *s = var_data(v), *e = s + v->len;
  PyOut o{nullptr, 0, static_cast<size_t>(v->len) * 2 + 16};
  o.p = static_cast<char *>(mc_alloc(curr_mem(), o.cap));
  PyWriter w{&o, flags};
  if (tab == PY_GB)
    gb_pinyin(s, e, &w);
  else if (tab == PY_BIG5)
    big5_pinyin(s, e, &w);
  else
    utf8_pinyin(s, e, &w);
  // A value's length is a 32-bit int: a longer result is refused.
  if (o.len > 0x7FFFFFFF) {
    mc_free(o.p);
    zp_raise(ZP_ERROR, ERR_STR_TOO_LONG);
  }
  SetData(r, o.p, static_cast<int>(o.len));
  mc_free(o.p);
}

}  // namespace

size_t utf8_charset_pinyin_interval(const char *s, const char *end, int flags, PyOut *out) {
  const size_t before = out->len;
  PyWriter w{out, flags};
  utf8_pinyin(s, end, &w);
  return out->len - before;
}

void str_to_py(SysFuncArgs *a, ZPVar *r) { to_pinyin(a, r, 0); }
void str_to_py1(SysFuncArgs *a, ZPVar *r) { to_pinyin(a, r, SEP_AFTER | SEP_BEFORE); }
