// The CHAR functions that measure a text, find a text in it or compare it
// with a list: the lengths, ASCII, STRCMP, STARTS_WITH, CONTAINS, the
// character and byte positions with their search routine, FIND_IN_SET,
// FIELD, NUM_NULLS and NUM_NONNULLS.
#include "types/string/char_search.h"

#include <climits>
#include <cstring>

#include "charset/strconv.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "types/string/bool_type.h"
#include "types/string/char_type.h"

using namespace str_text;

namespace {


// A block of the current memory context freed when the scope ends.
struct CtxScratch {
  void *p = nullptr;
  explicit CtxScratch(size_t n) : p(n ? mc_alloc(curr_mem(), n) : nullptr) {}
  ~CtxScratch() {
    if (p) mc_free(p);
  }
  CtxScratch(const CtxScratch &) = delete;
  CtxScratch &operator=(const CtxScratch &) = delete;
};

// The forward search from the 1-based character start, whose text begins at
// r (n bytes): KMP over characters, counting overlapping occurrences; the
// first occurrence is found by a byte search checked against the character
// boundaries, which gives the same answer in less time.
int forward_search(const CharSet *cs, const char *r, int64_t n, const char *sub, int sublen, int start,
                   int occurrence) {
  const char *e = r + n;
  if (sublen > n) return 0;
  const bool sb = single_byte(cs);
  if (occurrence <= 1) {
    const char *p = r, *b = r;
    int64_t chars = 0;  // characters of r before b
    while (p < e) {
      const char *hit = static_cast<const char *>(memmem(p, static_cast<size_t>(e - p), sub, sublen));
      if (!hit) return 0;
      if (sb) return static_cast<int>(start + (hit - r));
      while (b < hit) {
        const int64_t run = ascii_run(b, hit);
        b += run;
        chars += run;
        if (b < hit) {
          b += char_len(cs, b, e);
          ++chars;
        }
      }
      if (b == hit) return static_cast<int>(start + chars);
      p = b;  // the hit splits a character: search on from the next one
    }
    return 0;
  }
  // The work tables, one block: byte offset and length of each character of
  // sub, and the failure table; on the stack for a short sub, the common
  // case, so that a call per row allocates nothing.
  constexpr int kStackSub = 32;
  int stack_tab[3 * kStackSub];
  CtxScratch work(sublen > kStackSub ? 3 * sizeof(int) * static_cast<size_t>(sublen) : 0);
  int *off = sublen > kStackSub ? static_cast<int *>(work.p) : stack_tab;
  int *len = off + sublen, *fail = len + sublen;
  int m = 0;
  for (int i = 0; i < sublen; ++m) {
    off[m] = i;
    len[m] = static_cast<int>(char_len(cs, sub + i, sub + sublen));
    i += len[m];
  }
  fail[0] = 0;
  auto same = [&](int x, int y) { return len[x] == len[y] && std::memcmp(sub + off[x], sub + off[y], len[x]) == 0; };
  for (int i = 1, k = 0; i < m; ++i) {
    while (k > 0 && !same(i, k)) k = fail[k - 1];
    if (same(i, k)) ++k;
    fail[i] = k;
  }
  // A character of the text at p equals sub's character k when sub's bytes
  // for it are there.
  auto eq = [&](const char *p, int k) {
    const int l = len[k];
    if (l == 1) return *p == sub[off[k]];
    return e - p >= l && std::memcmp(p, sub + off[k], l) == 0;
  };
  int found = 0, j = 0;
  int64_t idx = 0;  // 0-based character index in r of p
  for (const char *p = r; p < e; ++idx) {
    while (j > 0 && !eq(p, j)) j = fail[j - 1];
    if (eq(p, j)) ++j;
    p += char_len(cs, p, e);
    if (j == m) {
      if (++found >= occurrence) return static_cast<int>(start + idx - m + 1);
      j = fail[m - 1];
    }
  }
  return 0;
}

// The backward search: character positions k, k - 1, ..., 1 of s, each a
// hit when sub's bytes begin there.
int backward_search(const CharSet *cs, const char *s, int slen, const char *sub, int sublen, int64_t k,
                    int occurrence) {
  const bool sb = single_byte(cs);
  // The byte offset of each of the first k characters, multi-byte sets only.
  CtxScratch work(sb ? 0 : sizeof(int) * static_cast<size_t>(k));
  int *bound = static_cast<int *>(work.p);
  if (!sb) {
    int i = 0;
    for (int64_t c = 0; c < k; ++c) {
      bound[c] = i;
      i += static_cast<int>(char_len(cs, s + i, s + slen));
    }
  }
  const unsigned first = char_len(cs, sub, sub + sublen);
  int found = 0;
  for (int64_t pos = k; pos >= 1; --pos) {
    int o = sb ? static_cast<int>(pos - 1) : bound[pos - 1];
    if (slen - o < sublen) continue;
    if (!sb && char_len(cs, s + o, s + slen) != first) continue;
    if (std::memcmp(s + o, sub, sublen) != 0) continue;
    if (++found >= occurrence) return static_cast<int>(pos);
  }
  return 0;
}

// The result of a search: NULL for -1, else the position.
void set_pos(ZPVar *r, int p) {
  if (p < 0) return var_set_null(r);
  set_i4(r, p);
}

// INSTRB: the byte position of the occurrence-th hit of sub in s at a
// character boundary from character start, hits not overlapping.
int byte_search(const ZPVar *sv, const ZPVar *subv, int start, int occurrence) {
  const CharSet *cs = str_db_cset();
  const char *s = text(sv), *sub = text(subv);
  const int64_t L = tlen(sv), M = tlen(subv);
  const char *e = s + L;
  int64_t o = 0;
  for (int64_t i = 1; i < start; ++i) {
    if (o >= L) return 0;  // fewer than start - 1 characters
    o += char_len(cs, s + o, e);
  }
  if (M == 0) return static_cast<int>(o + 1);  // every later hit is this one
  int want = occurrence;
  while (o <= L - M) {
    if (std::memcmp(s + o, sub, static_cast<size_t>(M)) == 0) {
      if (--want <= 0) return static_cast<int>(o + 1);
      o += M;
      continue;
    }
    o += char_len(cs, s + o, e);
  }
  return 0;
}

void instrb(SysFuncArgs *a, ZPVar *r, int start, int occurrence) { set_i4(r, byte_search(&a->args[0], &a->args[1], start, occurrence)); }

}  // namespace

namespace str_text {

void set_empty_or_null(ZPVar *r) {
  if (def_empty_str_as_null) return var_set_null(r);
  var_set_bytes(r, "", 0);
}

bool any_null(SysFuncArgs *a, int n, ZPVar *r) {
  for (int i = 0; i < n && i < a->argc; ++i)
    if (var_is_null(&a->args[i])) {
      var_set_null(r);
      return true;
    }
  return false;
}

}  // namespace str_text

// Contract of the search routine: see char_search.h. Empty texts: with
// def_empty_str_as_null on an empty sub or s is NULL (-1); otherwise both
// empty finds 1 at start 1, an empty s finds nothing, and an empty sub is
// found at start (1 for any start below 2) when s has start - 1 characters.
int str_str_p(const char *s, int slen, const char *sub, int sublen, int start, int occurrence) {
  const CharSet *cs = str_db_cset();
  if (sublen <= 0 || slen <= 0) {
    if (def_empty_str_as_null) return -1;
    if (sublen <= 0 && slen <= 0) return start == 1 ? 1 : 0;
    if (slen <= 0) return 0;
    if (start == 0) return 0;
    if (start <= 1) return 1;
    return char_count(cs, s, s + slen) >= static_cast<int64_t>(start) - 1 ? start : 0;
  }
  if (start == 0 || start == INT_MIN) return 0;
  if (start > 0) {
    int64_t o = char_offset(cs, s, s + slen, start - 1);
    if (o < 0) return 0;
    return forward_search(cs, s + o, slen - o, sub, sublen, start, occurrence);
  }
  const int64_t n = char_count(cs, s, s + slen);
  if (n < -static_cast<int64_t>(start)) return 0;
  return backward_search(cs, s, slen, sub, sublen, n + start + 1, occurrence < 1 ? 1 : occurrence);
}

// ---- lengths ------------------------------------------------------------------------

void str_len(SysFuncArgs *a, ZPVar *r) {
  if (any_null(a, 1, r)) return;
  const char *s = text(&a->args[0]);
  set_i4(r, static_cast<int32_t>(char_count(str_db_cset(), s, s + tlen(&a->args[0]))));
}

void str_blen(SysFuncArgs *a, ZPVar *r) {
  if (any_null(a, 1, r)) return;
  set_i4(r, tlen(&a->args[0]));
}

// Eight times the byte length, computed in 64 bits; beyond INTEGER raises 73.
void str_bit_length(SysFuncArgs *a, ZPVar *r) {
  if (any_null(a, 1, r)) return;
  const int64_t bits = 8 * static_cast<int64_t>(a->args[0].len);
  if (bits > INT32_MAX) zp_raise(ZP_ERROR, ERR_DATA_LEN);
  set_i4(r, static_cast<int32_t>(bits));
}

// Contract of ASCII: NULL for an empty text; otherwise the first character's
// bytes read as one big-endian number (a one-byte character as an unsigned
// byte). A four-byte character whose number does not fit INTEGER raises 73
// rather than answer a negative code.
void char_ascii(SysFuncArgs *a, ZPVar *r) {
  if (any_null(a, 1, r)) return;
  const ZPVar *v = &a->args[0];
  if (v->len == 0) return var_set_null(r);
  const char *s = text(v);
  const unsigned l = char_len(str_db_cset(), s, s + v->len);
  uint64_t code = 0;
  for (unsigned i = 0; i < l; ++i) code = code << 8 | static_cast<unsigned char>(s[i]);
  if (code > INT32_MAX) zp_raise(ZP_ERROR, ERR_DATA_LEN);
  set_i4(r, static_cast<int32_t>(code));
}

void str_strcmp(SysFuncArgs *a, ZPVar *r) {
  if (any_null(a, 2, r)) return;
  const int c = str_cmp(text(&a->args[0]), tlen(&a->args[0]), text(&a->args[1]), tlen(&a->args[1]));
  const int8_t sign = static_cast<int8_t>((c > 0) - (c < 0));
  var_set_bytes(r, &sign, 1);
}

// Contract of STARTS_WITH: byte-exact; a string shorter than the prefix is
// FALSE, the comparison ends early (equal) at a zero byte both share, and an
// empty prefix is TRUE.
void str_starts_with(SysFuncArgs *a, ZPVar *r) {
  if (any_null(a, 2, r)) return;
  const ZPVar *s = &a->args[0], *p = &a->args[1];
  if (s->len < p->len) return bool_set(r, 0);
  const char *x = text(s), *y = text(p);
  bool eq = true;
  for (uint32_t i = 0; i < p->len; ++i) {
    if (x[i] != y[i]) {
      eq = false;
      break;
    }
    if (!x[i]) break;
  }
  bool_set(r, eq ? 1 : 0);
}

// Contract of CONTAINS: the collation's LIKE of the text against '%' sub
// '%' without an escape, so '%' and '_' in sub are wildcards and letter case
// follows the collation.
void str_contains(SysFuncArgs *a, ZPVar *r) {
  if (any_null(a, 2, r)) return;
  const ZPVar *s = &a->args[0], *sub = &a->args[1];
  const size_t pl = static_cast<size_t>(sub->len) + 2;
  CtxScratch pat(pl + 1);
  char *p = static_cast<char *>(pat.p);
  p[0] = '%';
  std::memcpy(p + 1, text(sub), sub->len);
  p[pl - 1] = '%';
  p[pl] = 0;
  const CharSet *cs = str_db_cset();
  const char *t = text(s);
  int m = cs->collation_ops->wildcmp(cs, t, t + s->len, p, p + pl, 0, '_', '%');
  bool_set(r, m == 0 ? 1 : 0);
}

// ---- positions ----------------------------------------------------------------------

void str_str_p2(SysFuncArgs *a, ZPVar *r) {
  if (any_null(a, 2, r)) return;
  set_pos(r, str_str_p(text(&a->args[0]), tlen(&a->args[0]), text(&a->args[1]), tlen(&a->args[1]), 1, 1));
}

void str_locate_p2(SysFuncArgs *a, ZPVar *r) {
  if (any_null(a, 2, r)) return;
  set_pos(r, str_str_p(text(&a->args[1]), tlen(&a->args[1]), text(&a->args[0]), tlen(&a->args[0]), 1, 1));
}

void str_str_p3(SysFuncArgs *a, ZPVar *r) {
  if (any_null(a, 3, r)) return;
  set_pos(r, str_str_p(text(&a->args[0]), tlen(&a->args[0]), text(&a->args[1]), tlen(&a->args[1]),
                       i4(&a->args[2]), 1));
}

// LOCATE(sub, string, start): a start of 0 or less finds nothing (0, not
// NULL).
void str_locate_p3(SysFuncArgs *a, ZPVar *r) {
  if (any_null(a, 3, r)) return;
  const int start = i4(&a->args[2]);
  if (start <= 0) return set_i4(r, 0);
  set_pos(r, str_str_p(text(&a->args[1]), tlen(&a->args[1]), text(&a->args[0]), tlen(&a->args[0]), start, 1));
}

// INSTR(string, sub, start, occurrence): an occurrence outside 1 to
// 2147483646 raises 578.
void str_str_p4(SysFuncArgs *a, ZPVar *r) {
  if (any_null(a, 4, r)) return;
  const int occ = i4(&a->args[3]);
  if (occ < 1 || occ > 2147483646) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  set_pos(r, str_str_p(text(&a->args[0]), tlen(&a->args[0]), text(&a->args[1]), tlen(&a->args[1]),
                       i4(&a->args[2]), occ));
}

// STRPOS: an empty sub is found at 1, an empty string holds nothing else;
// never NULL for non-NULL arguments.
void str_strpos(SysFuncArgs *a, ZPVar *r) {
  if (any_null(a, 2, r)) return;
  if (a->args[1].len == 0) return set_i4(r, 1);
  if (a->args[0].len == 0) return set_i4(r, 0);
  set_pos(r, str_str_p(text(&a->args[0]), tlen(&a->args[0]), text(&a->args[1]), tlen(&a->args[1]), 1, 1));
}

void strb_str_p2(SysFuncArgs *a, ZPVar *r) {
  if (any_null(a, 2, r)) return;
  instrb(a, r, 1, 1);
}

void strb_str_p3(SysFuncArgs *a, ZPVar *r) {
  if (any_null(a, 3, r)) return;
  instrb(a, r, i4(&a->args[2]), 1);
}

void strb_str_p4(SysFuncArgs *a, ZPVar *r) {
  if (any_null(a, 4, r)) return;
  instrb(a, r, i4(&a->args[2]), i4(&a->args[3]));
}

// ---- lists --------------------------------------------------------------------------

// Contract of FIND_IN_SET: the 1-based number of the first comma-separated
// item of the list equal to the item (same byte length, ASCII letters
// compared as upper case, both taken in UTF-8); 0 when none or the list is
// empty. Empty items count, so an empty item finds the first of them.
void find_in_set(SysFuncArgs *a, ZPVar *r) {
  if (any_null(a, 2, r)) return;
  const ZPVar *item = &a->args[0], *list = &a->args[1];
  if (list->len == 0) return set_i4(r, 0);
  const CharSet *cs = str_db_cset();
  const bool utf8 = cset_same_encoding(cs, &zp_charset_utf8_general_ci);
  int il = tlen(item), ll = tlen(list);
  const char *it = text(item), *ls = text(list);
  char *it8 = nullptr, *ls8 = nullptr;
  if (!utf8) {
    // (A length of 0 would mean "up to a zero byte": an empty item stays.)
    if (il > 0) it = it8 = strconv(cs, &zp_charset_utf8_general_ci, it, il, nullptr, 0, &il);
    ls = ls8 = strconv(cs, &zp_charset_utf8_general_ci, ls, ll, nullptr, 0, &ll);
  }
  auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
  int found = 0, number = 1;
  for (int b = 0;; ++number) {
    const char *comma = static_cast<const char *>(std::memchr(ls + b, ',', static_cast<size_t>(ll - b)));
    const int e = comma ? static_cast<int>(comma - ls) : ll;
    if (e - b == il) {
      int i = 0;
      while (i < il && up(ls[b + i]) == up(it[i])) ++i;
      if (i == il) {
        found = number;
        break;
      }
    }
    if (!comma) break;
    b = e + 1;
  }
  if (it8 && it8 != text(item)) mc_free(it8);
  if (ls8 && ls8 != text(list)) mc_free(ls8);
  set_i4(r, found);
}

// Contract of FIELD: fewer than two arguments raise 604; a NULL first
// argument gives 0; else the 1-based index among the others of the first
// that the collation finds equal to the first (a NULL one compares as the
// empty text), 0 when none. Never NULL.
void str_field(SysFuncArgs *a, ZPVar *r) {
  if (a->argc < 2) zp_raise(ZP_ERROR, ERR_TOO_FEW_ARGS);
  const ZPVar *x = &a->args[0];
  if (var_is_null(x)) return set_i4(r, 0);
  for (int i = 1; i < a->argc; ++i) {
    const ZPVar *y = &a->args[i];
    const int yl = var_is_null(y) ? 0 : tlen(y);
    if (str_cmp(text(x), tlen(x), yl ? text(y) : "", yl) == 0) return set_i4(r, i);
  }
  set_i4(r, 0);
}

namespace {

// The arguments whose NULL state is `nulls`; no argument at all raises 604.
void count_nulls(SysFuncArgs *a, ZPVar *r, bool nulls) {
  if (a->argc < 1) zp_raise(ZP_ERROR, ERR_TOO_FEW_ARGS);
  int n = 0;
  for (int i = 0; i < a->argc; ++i) n += var_is_null(&a->args[i]) == nulls ? 1 : 0;
  set_i4(r, n);
}

}  // namespace

void num_nulls(SysFuncArgs *a, ZPVar *r) { count_nulls(a, r, true); }
void num_nonnulls(SysFuncArgs *a, ZPVar *r) { count_nulls(a, r, false); }
