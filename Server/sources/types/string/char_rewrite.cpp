// The CHAR functions that rewrite a text or build one text from several.
// Results are written straight into the result cell's owned buffer (the
// plain store's layout: inline up to 8 bytes, else the owned buffer with a
// zero byte after the text).
#include "types/string/char_rewrite.h"

#include <cctype>
#include <cstdint>
#include <cstring>

#include "charset/charset.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "types/numeric/int_type.h"
#include "types/string/char_func.h"
#include "types/string/char_search.h"
#include "types/string/char_type.h"
#include "types/zpvar.h"

namespace {

constexpr uint64_t kMaxReplaceLen = 1073741823;

// ---- texts of the arguments ---------------------------------------------------------

struct Txt {
  const char *p;
  size_t n;
};

// The texts of a call's arguments (at most four). A text that lies in the
// result cell's own buffer is copied aside first, since the result is
// written there; the copies are freed with the set.
struct ArgTexts {
  ZPVar *r;
  char *aside[4] = {};
  int naside = 0;
  explicit ArgTexts(ZPVar *res) : r(res) {}
  ~ArgTexts() {
    for (int i = 0; i < naside; ++i) mc_free(aside[i]);
  }
  ArgTexts(const ArgTexts &) = delete;
  ArgTexts &operator=(const ArgTexts &) = delete;

  Txt of(const ZPVar *v) {
    Txt t{var_data(v), v->len};
    if (t.n && r->buf && t.p >= r->buf && t.p < r->buf + r->cap) {
      char *c = static_cast<char *>(mc_alloc(curr_mem(), t.n));
      std::memcpy(c, t.p, t.n);
      aside[naside++] = c;
      t.p = c;
    }
    return t;
  }
};

// ---- the result text ------------------------------------------------------------------

// A text being written into a result cell's owned buffer: cap usable bytes,
// one more kept for the zero byte after the text.
struct ResText {
  ZPVar *r;
  char *p;
  size_t len;
  size_t cap;
};

// Contract: prepares r for a new text with room for reserve bytes; r's
// earlier value (and any object it owned) is dropped, its buffer reused when
// large enough, else replaced by one of twice the size (a cell evaluated row
// after row then settles on one buffer). The argument texts must have been
// taken (ArgTexts) first.
void rt_open(ResText *t, ZPVar *r, size_t reserve) {
  var_clear(r);
  if (reserve < 8) reserve = 8;
  if (!r->buf || r->cap < reserve + 1) {
    MemCtx *owner = r->buf ? mc_owner(r->buf) : curr_mem();
    const size_t want = r->buf ? 2 * reserve + 1 : reserve + 1;
    if (r->buf) mc_free(r->buf);
    r->buf = nullptr;
    r->cap = 0;
    r->buf = static_cast<char *>(mc_alloc(owner, want));
    r->cap = static_cast<uint32_t>(want);
  }
  *t = ResText{r, r->buf, 0, static_cast<size_t>(r->cap) - 1};
}

// Grows the buffer (content kept) to room for n more bytes.
char *rt_grow(ResText *t, size_t n) {
  size_t want = t->len + n;
  size_t grown = 2 * t->cap;
  if (grown < want) grown = want;
  if (grown > MC_MAX_REQ - 1) grown = want;
  ZPVar *r = t->r;
  r->buf = static_cast<char *>(mc_realloc(mc_owner(r->buf), r->buf, grown + 1));
  r->cap = static_cast<uint32_t>(grown + 1);
  t->p = r->buf;
  t->cap = grown;
  return t->p + t->len;
}

// Room for n more bytes.
inline char *rt_room(ResText *t, size_t n) { return t->len + n <= t->cap ? t->p + t->len : rt_grow(t, n); }

inline void rt_put(ResText *t, const void *b, size_t n) {
  if (!n) return;
  std::memcpy(rt_room(t, n), b, n);
  t->len += n;
}

// Appends one character's bytes (a few): copied inline.
inline void rt_put_char(ResText *t, const char *b, size_t n) {
  char *w = rt_room(t, n);
  for (size_t i = 0; i < n; ++i) w[i] = b[i];
  t->len += n;
}

// Makes the written text the cell's value: inline up to 8 bytes, else by
// pointer to the owned buffer with a zero byte after it.
void rt_close(ResText *t) {
  ZPVar *r = t->r;
  if (t->len <= 8) {
    r->val.i8 = 0;
    if (t->len) std::memcpy(r->val.bytes, t->p, t->len);
    r->flags = static_cast<uint8_t>(r->flags & ~(VAR_BYPTR | VAR_OBJECT));
  } else {
    t->p[t->len] = 0;
    r->val.ptr = t->p;
    r->flags = static_cast<uint8_t>((r->flags & ~VAR_OBJECT) | VAR_BYPTR);
  }
  r->len = static_cast<uint32_t>(t->len);
  r->flags |= VAR_NOTNULL;
}

// rt_close, except that an empty text is NULL under def_empty_str_as_null.
void rt_close_empty_null(ResText *t) {
  if (t->len == 0 && def_empty_str_as_null) return var_set_null(t->r);
  rt_close(t);
}

// ---- characters -------------------------------------------------------------------------

inline bool has_mb(const CharSet *cs) { return cs->charset_ops->ismbchar != nullptr; }

// The byte length of the character at p (p < e): the multibyte character's
// length, else one byte. Every character set of the server keeps the bytes
// below 0x80 as one-byte characters, which skips the handler call for them;
// in UTF-8 a well-formed two- or three-byte character (most of CJK) is
// measured here as the handler would measure it.
inline size_t char_step(const CharSet *cs, const char *p, const char *e) {
  const unsigned char c = static_cast<unsigned char>(*p);
  if (c < 0x80) return 1;
  const auto ismb = cs->charset_ops->ismbchar;
  if (!ismb) return 1;
  if (ismb == zp_charset_utf8_general_ci.charset_ops->ismbchar) {
    const unsigned char c1 = e - p >= 2 ? static_cast<unsigned char>(p[1]) : 0;
    if (c >= 0xC2 && c < 0xE0 && (c1 & 0xC0) == 0x80) return 2;
    if (c >= 0xE0 && c < 0xF0 && e - p >= 3 && (c1 & 0xC0) == 0x80 &&
        (static_cast<unsigned char>(p[2]) & 0xC0) == 0x80 && (c != 0xE0 || c1 >= 0xA0))
      return 3;
  }
  const unsigned n = ismb(cs, p, e);
  return n ? n : 1;
}

// Upper case of the ASCII letters a to z only.
inline unsigned char fold(unsigned char c) { return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c; }

inline bool eq_fold(const char *a, const char *b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (fold(static_cast<unsigned char>(a[i])) != fold(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The first offset in [p, last] where the n bytes of f occur under the ASCII
// case rule, or null.
const char *find_fold(const char *p, const char *last, const char *f, size_t n) {
  const unsigned char f0 = fold(static_cast<unsigned char>(f[0]));
  if (f0 < 'A' || f0 > 'Z') {
    while (p <= last) {
      p = static_cast<const char *>(std::memchr(p, f0, static_cast<size_t>(last - p) + 1));
      if (!p) return nullptr;
      if (eq_fold(p + 1, f + 1, n - 1)) return p;
      ++p;
    }
    return nullptr;
  }
  // A letter: the two bytes whose value with bit 0x20 set is its lower case
  // are exactly its two cases.
  const unsigned char low = static_cast<unsigned char>(f0 | 0x20);
  for (; p <= last; ++p)
    if ((static_cast<unsigned char>(*p) | 0x20) == low && eq_fold(p + 1, f + 1, n - 1)) return p;
  return nullptr;
}

// The first bytes (up to 8) of a character packed in a word.
inline uint64_t pack_char(const char *p, size_t l) {
  uint64_t k = 0;
  for (size_t i = 0; i < l && i < 8; ++i) k = k << 8 | static_cast<unsigned char>(p[i]);
  return k;
}

inline int32_t arg_i4(SysFuncArgs *a, int i) { return static_cast<int32_t>(ix_get(&a->args[i], 4)); }

using str_text::any_null;

// A small work array: on the stack up to N entries, else from the current
// memory context.
template <class T, int N>
struct WorkArr {
  T small[N];
  T *p = small;
  explicit WorkArr(size_t n) {
    if (n > N) p = static_cast<T *>(mc_alloc(curr_mem(), n * sizeof(T)));
  }
  ~WorkArr() {
    if (p != small) mc_free(p);
  }
  WorkArr(const WorkArr &) = delete;
  WorkArr &operator=(const WorkArr &) = delete;
  T &operator[](size_t i) { return p[i]; }
};

// ---- REPLACE ---------------------------------------------------------------------------

// Contract: the body of both REPLACE forms; rep is null for the form that
// removes the occurrences, and a NULL rep counts as empty too. s NULL gives NULL; a NULL or empty search or an
// empty s gives a copy of s. With a replacement longer than the search the
// worst-case size S + S * (R - F) / F, computed in 64 bits, above
// 1073741823 raises 963.
void replace_body(SysFuncArgs *a, ZPVar *r, const ZPVar *rep) {
  ZPVar *sv = &a->args[0], *fv = &a->args[1];
  if (var_is_null(sv)) return var_set_null(r);
  if (var_is_null(fv) || sv->len == 0 || fv->len == 0) return var_copy(r, sv);
  ArgTexts at(r);
  const Txt s = at.of(sv), f = at.of(fv);
  const Txt rp = rep && !var_is_null(rep) ? at.of(rep) : Txt{"", 0};
  uint64_t reserve = s.n;
  if (rp.n > f.n) {
    const uint64_t worst = s.n + s.n * (rp.n - f.n) / f.n;
    if (worst > kMaxReplaceLen) zp_raise(ZP_ERROR, ERR_STR_TOO_LONG);
    // Grown while writing: most texts hold few occurrences.
    reserve = worst < 2 * s.n + rp.n ? worst : 2 * s.n + rp.n;
  }
  ResText t;
  rt_open(&t, r, reserve);
  const char *p = s.p, *e = s.p + s.n;
  if (f.n <= s.n) {
    const char *last = e - f.n;
    while (p <= last) {
      const char *m = find_fold(p, last, f.p, f.n);
      if (!m) break;
      rt_put(&t, p, static_cast<size_t>(m - p));
      rt_put(&t, rp.p, rp.n);
      p = m + f.n;
    }
  }
  rt_put(&t, p, static_cast<size_t>(e - p));
  rt_close(&t);
}

}  // namespace

void str_replace2(SysFuncArgs *a, ZPVar *r) { replace_body(a, r, nullptr); }

void str_replace(SysFuncArgs *a, ZPVar *r) { replace_body(a, r, &a->args[2]); }

// ---- TRANSLATE -------------------------------------------------------------------------

// Contract: any NULL or empty argument gives NULL. Each character of s is
// looked up among the characters of from (same byte length and bytes, the
// first one found wins, index j): not found, it is copied; j below the
// character count of to, it becomes to's character j; else it is dropped.
// The result starts with three times s's length and grows as needed (a long
// to character may replace a short one).
void str_translate(SysFuncArgs *a, ZPVar *r) {
  for (int i = 0; i < 3; ++i)
    if (var_is_null(&a->args[i]) || a->args[i].len == 0) return var_set_null(r);
  const CharSet *cs = str_db_cset();
  ArgTexts at(r);
  const Txt s = at.of(&a->args[0]), from = at.of(&a->args[1]), to = at.of(&a->args[2]);

  // The one-byte characters of from by their byte (seen marks those
  // present); the longer ones listed with their bytes packed in a word (a
  // character is at most 6 bytes).
  uint64_t seen[4] = {};
  int32_t one[256];
  struct MbChar {
    uint64_t key;
    uint32_t len;
    int32_t j;
  };
  WorkArr<MbChar, 32> mb(from.n);
  size_t nmb = 0;
  {
    const char *p = from.p, *e = from.p + from.n;
    for (int32_t j = 0; p < e; ++j) {
      const size_t l = char_step(cs, p, e);
      const unsigned char c = static_cast<unsigned char>(*p);
      if (l == 1) {
        if (!(seen[c >> 6] >> (c & 63) & 1)) {
          seen[c >> 6] |= uint64_t{1} << (c & 63);
          one[c] = j;
        }
      } else {
        mb[nmb++] = MbChar{pack_char(p, l), static_cast<uint32_t>(l), j};
      }
      p += l;
    }
  }
  // The byte offsets of to's characters; entry k + 1 ends character k.
  WorkArr<uint32_t, 64> toff(to.n + 1);
  size_t nto = 0;
  {
    const char *p = to.p, *e = to.p + to.n;
    toff[0] = 0;
    while (p < e) {
      p += char_step(cs, p, e);
      toff[++nto] = static_cast<uint32_t>(p - to.p);
    }
  }

  ResText t;
  rt_open(&t, r, 3 * s.n);
  const char *p = s.p, *e = s.p + s.n;
  while (p < e) {
    const size_t l = char_step(cs, p, e);
    int32_t j = -1;
    if (l == 1) {
      const unsigned char c = static_cast<unsigned char>(*p);
      if (seen[c >> 6] >> (c & 63) & 1) j = one[c];
    } else if (nmb) {
      const uint64_t key = pack_char(p, l);
      for (size_t k = 0; k < nmb; ++k)
        if (mb[k].key == key && mb[k].len == l) {
          j = mb[k].j;
          break;
        }
    }
    if (j < 0) {
      rt_put_char(&t, p, l);
    } else if (static_cast<size_t>(j) < nto) {
      const size_t at = toff[static_cast<size_t>(j)];
      rt_put_char(&t, to.p + at, toff[static_cast<size_t>(j) + 1] - at);
    }
    p += l;
  }
  rt_close(&t);
}

// ---- STUFF and INSERT ----------------------------------------------------------------

// Contract: p = start - 1 and k = length characters, turned into bytes with
// charpos in a multibyte set (a count past the end gives an offset past the
// end). p < 0, k < 0 or p at or past the end gives s; otherwise the first p
// bytes, the replacement and, when p + k is before the end, the rest of s
// from there.
void str_stuff(SysFuncArgs *a, ZPVar *r) {
  if (any_null(a, 4, r)) return;
  const int64_t p = static_cast<int64_t>(arg_i4(a, 1)) - 1, k = arg_i4(a, 2);
  ZPVar *sv = &a->args[0];
  if (p < 0 || k < 0) return var_copy(r, sv);
  const CharSet *cs = str_db_cset();
  ArgTexts at(r);
  const Txt s = at.of(sv), rep = at.of(&a->args[3]);
  const char *e = s.p + s.n;
  const bool mb = has_mb(cs);
  const uint64_t pb = mb ? cs->charset_ops->charpos(cs, s.p, e, static_cast<size_t>(p)) : static_cast<uint64_t>(p);
  if (pb >= s.n) return var_copy(r, sv);
  const uint64_t kb = mb ? cs->charset_ops->charpos(cs, s.p + pb, e, static_cast<size_t>(k)) : static_cast<uint64_t>(k);
  const bool tail = pb + kb < s.n;
  ResText t;
  rt_open(&t, r, pb + rep.n + (tail ? s.n - pb - kb : 0));
  rt_put(&t, s.p, pb);
  rt_put(&t, rep.p, rep.n);
  if (tail) rt_put(&t, s.p + pb + kb, s.n - pb - kb);
  rt_close(&t);
}

// ---- OVERLAY ---------------------------------------------------------------------------

namespace {

// Contract: the body of both OVERLAY forms over non-NULL texts. start below
// 1 raises 1405; start + length outside 32 bits raises 73 (the sum is taken
// in 64 bits). The result is the first start - 1 characters, the
// replacement, and the characters from max(start + length, 1) on; a
// negative length thus repeats part of the head, and a start past the end
// appends the replacement.
void overlay_body(SysFuncArgs *a, ZPVar *r, int64_t start, int64_t length) {
  if (start < 1) zp_raise(ZP_ERROR, ERR_OVERLAY_INVALID_LEN);
  const int64_t from = start + length;
  if (from > INT32_MAX || from < INT32_MIN) zp_raise(ZP_ERROR, ERR_DATA_LEN);
  const CharSet *cs = str_db_cset();
  ArgTexts at(r);
  const Txt s = at.of(&a->args[0]), rep = at.of(&a->args[1]);
  const char *e = s.p + s.n;
  const int count = static_cast<int>(cs->charset_ops->numchars(cs, s.p, e));
  ZPVar head{}, tail{};
  str_substr(s.p, e, 1, static_cast<int>(start - 1), &head);
  str_substr(s.p, e, from > 1 ? static_cast<int>(from) : 1, count, &tail);
  ResText t;
  rt_open(&t, r, head.len + rep.n + tail.len);
  rt_put(&t, var_data(&head), head.len);
  rt_put(&t, rep.p, rep.n);
  rt_put(&t, var_data(&tail), tail.len);
  var_free(&head);
  var_free(&tail);
  rt_close(&t);
}

}  // namespace

void str_overlay(SysFuncArgs *a, ZPVar *r) {
  if (any_null(a, 4, r)) return;
  overlay_body(a, r, arg_i4(a, 2), arg_i4(a, 3));
}

void str_overlay1(SysFuncArgs *a, ZPVar *r) {
  if (any_null(a, 3, r)) return;
  const CharSet *cs = str_db_cset();
  const ZPVar *rep = &a->args[1];
  const int64_t length = static_cast<int64_t>(cs->charset_ops->numchars(cs, var_data(rep), var_data(rep) + rep->len));
  overlay_body(a, r, arg_i4(a, 2), length);
}

// ---- REVERSE ---------------------------------------------------------------------------

void str_reverse(SysFuncArgs *a, ZPVar *r) {
  if (any_null(a, 1, r)) return;
  const CharSet *cs = str_db_cset();
  ArgTexts at(r);
  const Txt s = at.of(&a->args[0]);
  ResText t;
  rt_open(&t, r, s.n);
  char *out = rt_room(&t, s.n);
  if (has_mb(cs)) {
    const char *p = s.p, *e = s.p + s.n;
    char *w = out + s.n;
    while (p < e) {
      const size_t l = char_step(cs, p, e);
      w -= l;
      for (size_t i = 0; i < l; ++i) w[i] = p[i];
      p += l;
    }
  } else {
    for (size_t i = 0; i < s.n; ++i) out[i] = s.p[s.n - 1 - i];
  }
  t.len = s.n;
  rt_close(&t);
}

// ---- UPPER, LOWER and INITCAP --------------------------------------------------------

namespace {

// The text copied into the result, then mapped in place by the character
// set's caseup or casedn; the result's length is the one the mapping gives.
void case_map(SysFuncArgs *a, ZPVar *r, bool up) {
  if (any_null(a, 1, r)) return;
  const CharSet *cs = str_db_cset();
  ArgTexts at(r);
  const Txt s = at.of(&a->args[0]);
  ResText t;
  rt_open(&t, r, s.n);
  char *w = rt_room(&t, s.n);
  if (s.n) {
    std::memcpy(w, s.p, s.n);
    t.len = up ? cs->charset_ops->caseup(cs, w, s.n, w, s.n) : cs->charset_ops->casedn(cs, w, s.n, w, s.n);
  }
  rt_close(&t);
}

}  // namespace

void str_upper(SysFuncArgs *a, ZPVar *r) { case_map(a, r, true); }
void str_lower(SysFuncArgs *a, ZPVar *r) { case_map(a, r, false); }

namespace {

// The bytes that the C library counts as letters or digits under the
// process locale, which is set once at start-up.
const bool *alnum_bytes() {
  static const struct Tab {
    bool b[256];
    Tab() {
      for (int c = 0; c < 256; ++c) b[c] = std::isalnum(c) != 0;
    }
  } tab;
  return tab.b;
}

}  // namespace

// Contract: an empty text gives NULL in every mode. A word is a run of bytes
// that the C library (process locale) counts as letters or digits; its
// first byte is made upper case and its other bytes lower case, ASCII
// letters only.
void initcap(SysFuncArgs *a, ZPVar *r) {
  if (any_null(a, 1, r)) return;
  if (a->args[0].len == 0) return var_set_null(r);
  ArgTexts at(r);
  const Txt s = at.of(&a->args[0]);
  ResText t;
  rt_open(&t, r, s.n);
  char *w = rt_room(&t, s.n);
  const bool *alnum = alnum_bytes();
  bool in_word = false;
  for (size_t i = 0; i < s.n; ++i) {
    unsigned char c = static_cast<unsigned char>(s.p[i]);
    if (alnum[c]) {
      if (!in_word) {
        if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 32);
        in_word = true;
      } else if (c >= 'A' && c <= 'Z') {
        c = static_cast<unsigned char>(c + 32);
      }
    } else {
      in_word = false;
    }
    w[i] = static_cast<char>(c);
  }
  t.len = s.n;
  rt_close(&t);
}

// ---- CONCAT, CONCAT_WS and ELT ---------------------------------------------------------

namespace {

// True when a non-NULL, non-empty text among the first n arguments lies in the
// result cell's own buffer, which writing the result would overwrite.
bool text_in_result(const SysFuncArgs *a, int n, const ZPVar *r) {
  if (!r->buf) return false;
  for (int i = 0; i < n; ++i) {
    if (var_is_null(&a->args[i]) || !a->args[i].len) continue;
    const char *p = var_data(&a->args[i]);
    if (p >= r->buf && p < r->buf + r->cap) return true;
  }
  return false;
}

// Builds the result of fn in a temporary cell and moves it into r: for a
// call some of whose texts lie in r's own buffer, which writing the result
// there would overwrite.
void build_aside(void (*fn)(SysFuncArgs *, ZPVar *), SysFuncArgs *a, ZPVar *r) {
  ZPVar tmp{};
  fn(a, &tmp);
  var_move(r, &tmp);
}

}  // namespace

// Contract: no argument raises 604. Two arguments keep the concatenation of
// the || operator (a NULL side gives the other cell whole, trailing zero
// bytes of the first text dropped); otherwise the non-NULL texts in order.
// All NULL gives NULL; an empty result is NULL under def_empty_str_as_null.
void str_concat(SysFuncArgs *a, ZPVar *r) {
  const int n = a->argc;
  if (n < 1) zp_raise(ZP_ERROR, ERR_TOO_FEW_ARGS);
  if (n == 2) {
    str_link(a->args, r);
    if (!var_is_null(r) && r->len == 0 && def_empty_str_as_null) var_set_null(r);
    return;
  }
  size_t total = 0;
  bool any = false;
  for (int i = 0; i < n; ++i)
    if (!var_is_null(&a->args[i])) {
      any = true;
      total += a->args[i].len;
    }
  if (!any) return var_set_null(r);
  if (text_in_result(a, n, r)) return build_aside(str_concat, a, r);
  ResText t;
  rt_open(&t, r, total);
  for (int i = 0; i < n; ++i)
    if (!var_is_null(&a->args[i])) rt_put(&t, var_data(&a->args[i]), a->args[i].len);
  rt_close_empty_null(&t);
}

// Contract: fewer than two arguments raise 604; a NULL separator gives NULL;
// the non-NULL texts after it (empty ones included) are joined with the
// separator between each two. All NULL gives NULL; an empty result is NULL
// under def_empty_str_as_null.
void str_concat_ws(SysFuncArgs *a, ZPVar *r) {
  const int n = a->argc;
  if (n < 2) zp_raise(ZP_ERROR, ERR_TOO_FEW_ARGS);
  if (var_is_null(&a->args[0])) return var_set_null(r);
  const Txt sep{var_data(&a->args[0]), a->args[0].len};
  size_t total = 0;
  int count = 0;
  for (int i = 1; i < n; ++i)
    if (!var_is_null(&a->args[i])) {
      total += a->args[i].len;
      ++count;
    }
  if (count == 0) return var_set_null(r);
  if (text_in_result(a, n, r)) return build_aside(str_concat_ws, a, r);
  ResText t;
  rt_open(&t, r, total + static_cast<size_t>(count - 1) * sep.n);
  bool first = true;
  for (int i = 1; i < n; ++i) {
    if (var_is_null(&a->args[i])) continue;
    if (!first) rt_put(&t, sep.p, sep.n);
    first = false;
    rt_put(&t, var_data(&a->args[i]), a->args[i].len);
  }
  rt_close_empty_null(&t);
}

// Contract: fewer than two arguments raise 604. The first text is read as
// a decimal integer (leading spaces, an optional '-', digits up to the first
// other byte; none reads as 0). A NULL index, an index below 1 or not below
// the argument count gives NULL; else a copy of that argument, NULL or not.
void str_elt(SysFuncArgs *a, ZPVar *r) {
  const int n = a->argc;
  if (n < 2) zp_raise(ZP_ERROR, ERR_TOO_FEW_ARGS);
  const ZPVar *iv = &a->args[0];
  if (var_is_null(iv)) return var_set_null(r);
  const char *p = var_data(iv), *e = p + iv->len;
  while (p < e && *p == ' ') ++p;
  bool neg = false;
  if (p < e && *p == '-') {
    neg = true;
    ++p;
  }
  int64_t idx = 0;
  // Past the argument count the exact value no longer matters.
  for (; p < e && *p >= '0' && *p <= '9'; ++p)
    if (idx <= n) idx = idx * 10 + (*p - '0');
  if (neg || idx < 1 || idx >= n) return var_set_null(r);
  var_copy(r, &a->args[idx]);
}
