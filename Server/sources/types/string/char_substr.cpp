// The CHAR functions that cut, trim, pad or repeat a text: SUBSTR,
// SUBSTRING_INDEX, SPLIT_PART, LEFT, RIGHT and their byte forms, SUBSTRB,
// the TRIM family, LPAD, RPAD, SPACE and REPEAT.
#include <algorithm>
#include <climits>
#include <cstring>

#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "types/numeric/decimal.h"
#include "types/numeric/numeric_type.h"
#include "types/string/char_search.h"
#include "types/string/char_type.h"

using namespace str_text;

namespace {

// A block of the current memory context freed when the scope ends.
struct Block {
  char *p = nullptr;
  explicit Block(size_t n) : p(n ? static_cast<char *>(mc_alloc(curr_mem(), n)) : nullptr) {}
  ~Block() {
    if (p) mc_free(p);
  }
  Block(const Block &) = delete;
  Block &operator=(const Block &) = delete;
};

// The NUMERIC argument without its fraction as a 32-bit integer; a value
// beyond the range is clamped to it, which leaves the answer of SUBSTRB as
// if the exact value had been used.
int32_t trunc_i4(const ZPVar *v) {
  Decimal x, d;
  num_get(v, &x);
  numeric_remove_dec(&x, DEC_MAX_LEN, &d);
  int status = 0;
  const int32_t v32 = numeric2i4(&d, DEC_MAX_LEN, &status);
  if (status != DEC_OK) return (d.flag & DEC_NEG) ? INT32_MIN : INT32_MAX;
  return v32;
}

// The first n characters of [s, s + len) in bytes (all when fewer).
int64_t prefix_bytes(const CharSet *cs, const char *s, int64_t len, int64_t n) {
  int64_t o = char_offset(cs, s, s + len, n);
  return o < 0 ? len : o;
}

// True when the w bytes at p equal those at c.
inline bool same(const char *p, const char *c, int w) { return std::memcmp(p, c, static_cast<size_t>(w)) == 0; }

}  // namespace

// ---- substrings ---------------------------------------------------------------------

// Contract: see char_search.h. Only a negative start needs the character
// count; a positive one walks to the start and on for length characters.
void str_substr(const char *s, const char *end, int start, int length, ZPVar *result) {
  if (!s) return var_set_null(result);
  if (length < 0) return set_empty_or_null(result);
  const CharSet *cs = str_db_cset();
  const int64_t n = end - s;
  int64_t d;
  if (start < 0) {
    d = char_count(cs, s, end) + start;
    if (d < 0) return set_text(result, "", 0);
  } else {
    d = start <= 1 ? 0 : static_cast<int64_t>(start) - 1;
  }
  const int64_t from = char_offset(cs, s, end, d);
  if (from < 0) return set_text(result, "", 0);
  set_text(result, s + from, prefix_bytes(cs, s + from, n - from, length));
}

void str_substr2(SysFuncArgs *a, ZPVar *r) {
  if (any_null(a, 2, r)) return;
  const char *s = text(&a->args[0]);
  str_substr(s, s + tlen(&a->args[0]), i4(&a->args[1]), INT_MAX, r);
}

void str_substr3(SysFuncArgs *a, ZPVar *r) {
  if (any_null(a, 3, r)) return;
  const char *s = text(&a->args[0]);
  str_substr(s, s + tlen(&a->args[0]), i4(&a->args[1]), i4(&a->args[2]), r);
}

// Contract of SUBSTRING_INDEX(s, delimiter, count): a count of 0 or an empty
// delimiter gives an empty text (NULL with def_empty_str_as_null on); a
// positive count gives what precedes the count-th occurrence, a negative
// one what follows the |count|-th occurrence from the end (occurrences may
// overlap); the whole text when there are not that many.
void str_substr_idx(SysFuncArgs *a, ZPVar *r) {
  if (any_null(a, 3, r)) return;
  const char *s = text(&a->args[0]), *dl = text(&a->args[1]);
  const int sl = tlen(&a->args[0]), dll = tlen(&a->args[1]);
  const int count = i4(&a->args[2]);
  if (count == 0 || dll == 0) return set_empty_or_null(r);
  if (count > 0) {
    const int p = str_str_p(s, sl, dl, dll, 1, count);
    if (p < 0) return var_set_null(r);
    if (p == 0) return set_text(r, s, sl);
    return str_substr(s, s + sl, 1, p - 1, r);
  }
  const int p = str_str_p(s, sl, dl, dll, -1, count == INT_MIN ? INT_MAX : -count);
  if (p < 0) return var_set_null(r);
  if (p == 0) return set_text(r, s, sl);
  const CharSet *cs = str_db_cset();
  const int64_t keep = char_count(cs, s, s + sl) - p - char_count(cs, dl, dl + dll) + 1;
  if (keep <= 0) return set_text(r, "", 0);
  str_substr(s, s + sl, static_cast<int>(-keep), static_cast<int>(keep), r);
}

// Contract of SPLIT_PART(s, delimiter, field): field 0 raises 1341; an empty
// delimiter gives s; fields are the texts between occurrences of the
// delimiter found at character boundaries (overlapping ones included),
// counted from the start for a positive field and from the end for a
// negative one. A text with exactly |field| - 1 occurrences gives its last
// (first) field; with fewer, or none, an empty text. Never NULL for
// non-NULL arguments.
void str_split_part(SysFuncArgs *a, ZPVar *r) {
  if (any_null(a, 3, r)) return;
  const int field = i4(&a->args[2]);
  if (field == 0) zp_raise(ZP_ERROR, ERR_SPLIT_PART_PARAM_ERROR);
  const char *s = text(&a->args[0]), *dl = text(&a->args[1]);
  const int64_t sl = tlen(&a->args[0]), dll = tlen(&a->args[1]);
  if (dll == 0) return set_text(r, s, sl);
  if (sl == 0 || sl < dll) return set_text(r, "", 0);
  const CharSet *cs = str_db_cset();
  const char *e = s + sl;
  // A field [b, f): empty when overlapping occurrences cross.
  auto put = [&](int64_t b, int64_t f) { set_text(r, s + b, f > b ? f - b : 0); };
  if (field > 0) {
    int64_t found = 0, prev_end = 0;
    for (int64_t o = 0; o <= sl - dll; o += char_len(cs, s + o, e)) {
      if (!same(s + o, dl, static_cast<int>(dll))) continue;
      if (++found == field) return put(prev_end, o);
      prev_end = o + dll;
    }
    if (found >= 1 && found == static_cast<int64_t>(field) - 1) return put(prev_end, sl);
    return set_text(r, "", 0);
  }
  // Backward over the character boundaries, recorded by a forward pass
  // (all bytes in a single-byte set).
  const int64_t want = -static_cast<int64_t>(field);
  const bool sb = single_byte(cs);
  Block work(sb ? 0 : sizeof(int64_t) * static_cast<size_t>(sl));
  int64_t *bound = reinterpret_cast<int64_t *>(work.p), nb = sl;
  if (!sb) {
    nb = 0;
    for (int64_t o = 0; o < sl; o += char_len(cs, s + o, e)) bound[nb++] = o;
  }
  int64_t found = 0, next_start = sl;  // start of occurrence k - 1 (the end for k = 1)
  for (int64_t i = nb - 1; i >= 0; --i) {
    const int64_t o = sb ? i : bound[i];
    if (o > sl - dll || !same(s + o, dl, static_cast<int>(dll))) continue;
    if (++found == want) return put(o + dll, next_start);
    next_start = o;
  }
  if (found >= 1 && found == want - 1) return put(0, next_start);
  set_text(r, "", 0);
}

// LEFT and RIGHT: the first or last min(count, characters) characters; an
// empty text or a count of 0 or less gives an empty text (NULL with
// def_empty_str_as_null on).
void str_left(SysFuncArgs *a, ZPVar *r) {
  if (any_null(a, 2, r)) return;
  const char *s = text(&a->args[0]);
  const int sl = tlen(&a->args[0]), count = i4(&a->args[1]);
  if (sl == 0 || count <= 0) return set_empty_or_null(r);
  set_text(r, s, prefix_bytes(str_db_cset(), s, sl, count));
}

void str_right(SysFuncArgs *a, ZPVar *r) {
  if (any_null(a, 2, r)) return;
  const char *s = text(&a->args[0]);
  const int sl = tlen(&a->args[0]), count = i4(&a->args[1]);
  if (sl == 0 || count <= 0) return set_empty_or_null(r);
  const CharSet *cs = str_db_cset();
  const int64_t c = char_count(cs, s, s + sl);
  if (count >= c) return set_text(r, s, sl);
  const int64_t from = char_offset(cs, s, s + sl, c - count);
  set_text(r, s + from, sl - from);
}

// LEFTB and RIGHTB: bytes, cut without regard to characters; an empty text
// or a count of 0 or less gives NULL in every mode.
void str_leftb(SysFuncArgs *a, ZPVar *r) {
  if (any_null(a, 2, r)) return;
  const int sl = tlen(&a->args[0]), count = i4(&a->args[1]);
  if (sl == 0 || count <= 0) return var_set_null(r);
  set_text(r, text(&a->args[0]), count < sl ? count : sl);
}

void str_rightb(SysFuncArgs *a, ZPVar *r) {
  if (any_null(a, 2, r)) return;
  const int sl = tlen(&a->args[0]), count = i4(&a->args[1]);
  if (sl == 0 || count <= 0) return var_set_null(r);
  const int n = count < sl ? count : sl;
  set_text(r, text(&a->args[0]) + (sl - n), n);
}

// Contract: see char_search.h. The result is exactly count bytes: spaces,
// then the whole characters that begin at or after byte start (a character
// that start cuts is replaced by spaces up to its end), copied while they
// fit; a character that does not fit ends the copy and the rest stays
// spaces.
void str_substrb(const char *s, int len, int start, int count, ZPVar *result) {
  if (count <= 0) return set_text(result, "", 0);
  const CharSet *cs = str_db_cset();
  if (single_byte(cs)) return set_text(result, s + start, count);
  Block out(static_cast<size_t>(count));
  std::memset(out.p, ' ', static_cast<size_t>(count));
  const char *e = s + len;
  int64_t o = 0, w = 0;  // read offset in s, write offset in the result
  if (start > 0) {
    // The first character that ends at or after start is not copied.
    while (o < len) {
      o += char_len(cs, s + o, e);
      if (o >= start) break;
    }
    w = o - start;
  }
  while (o < len) {
    const unsigned l = char_len(cs, s + o, e);
    if (w + l > count) break;
    std::memcpy(out.p + w, s + o, l);
    w += l;
    o += l;
  }
  set_text(result, out.p, count);
}

namespace {

// SUBSTRB with the start and, when has_len, the length already integers.
void substrb(SysFuncArgs *a, ZPVar *r, int64_t start, bool has_len, int64_t length) {
  const int64_t L = tlen(&a->args[0]);
  if ((start < 0 ? -start : start) > L) return var_set_null(r);
  if (has_len && length <= 0) return var_set_null(r);
  int64_t b = start > 0 ? start - 1 : (start == 0 ? 0 : L + start);
  if (start < 0 && has_len && length > -start) length = -start;
  int64_t n = L - b;
  if (has_len && length < n) n = length;
  str_substrb(text(&a->args[0]), static_cast<int>(L), static_cast<int>(b), static_cast<int>(n), r);
}

}  // namespace

void str_substrb2(SysFuncArgs *a, ZPVar *r) {
  if (any_null(a, 2, r)) return;
  substrb(a, r, i4(&a->args[1]), false, 0);
}

void str_substrb3(SysFuncArgs *a, ZPVar *r) {
  if (any_null(a, 3, r)) return;
  substrb(a, r, trunc_i4(&a->args[1]), true, trunc_i4(&a->args[2]));
}

// ---- trims --------------------------------------------------------------------------

// Contract: see char_search.h. The set's characters are tried in order; one
// that removes something sends the walk back to the first; a pass that
// removes nothing ends it. A set character longer than 5 bytes never
// matches. Right trims compare bytes, not character boundaries.
int str_trim(const char *s, int len, const char *set, int setlen, bool left) {
  int start = 0, end = len;
  if (setlen <= 0) return left ? start : end;
  const CharSet *cs = str_db_cset();
  const char *se = set + setlen;
  for (const char *c = set; c < se;) {
    const int w = static_cast<int>(char_len(cs, c, se));
    bool removed = false;
    if (w <= 5) {
      if (left)
        while (len - start >= w && same(s + start, c, w)) start += w, removed = true;
      else
        while (end - start >= w && same(s + end - w, c, w)) end -= w, removed = true;
    }
    c = removed ? set : c + w;
  }
  return left ? start : end;
}

// TRIM and BTRIM of one argument: leading and trailing spaces; never NULL
// for a non-NULL text.
void str_trim(SysFuncArgs *a, ZPVar *r) {
  if (any_null(a, 1, r)) return;
  const char *s = text(&a->args[0]);
  int b = 0, e = tlen(&a->args[0]);
  while (b < e && s[b] == ' ') ++b;
  while (e > b && s[e - 1] == ' ') --e;
  set_text(r, s + b, e - b);
}

namespace {

// LTRIM or RTRIM of a text by a set: an empty text or set gives NULL with
// def_empty_str_as_null on; a text made only of set characters gives an
// empty text.
void side_trim(SysFuncArgs *a, ZPVar *r, const char *set, int setlen, bool left) {
  const char *s = text(&a->args[0]);
  const int sl = tlen(&a->args[0]);
  if (def_empty_str_as_null && (sl == 0 || setlen == 0)) return var_set_null(r);
  const int k = str_trim(s, sl, set, setlen, left);
  if (left) return set_text(r, s + k, sl - k);
  set_text(r, s, k);
}

}  // namespace

void str_ltrim(SysFuncArgs *a, ZPVar *r) {
  if (any_null(a, 1, r)) return;
  side_trim(a, r, " ", 1, true);
}

void str_rtrim(SysFuncArgs *a, ZPVar *r) {
  if (any_null(a, 1, r)) return;
  side_trim(a, r, " ", 1, false);
}

void str_ltrim2(SysFuncArgs *a, ZPVar *r) {
  if (any_null(a, 2, r)) return;
  side_trim(a, r, text(&a->args[1]), tlen(&a->args[1]), true);
}

void str_rtrim2(SysFuncArgs *a, ZPVar *r) {
  if (any_null(a, 2, r)) return;
  side_trim(a, r, text(&a->args[1]), tlen(&a->args[1]), false);
}

// BTRIM(s, set): the left trim, then the right trim of what is kept; does
// not consult def_empty_str_as_null.
void str_btrim(SysFuncArgs *a, ZPVar *r) {
  if (any_null(a, 2, r)) return;
  const char *s = text(&a->args[0]), *set = text(&a->args[1]);
  const int sl = tlen(&a->args[0]), setl = tlen(&a->args[1]);
  const int b = str_trim(s, sl, set, setl, true);
  if (b >= sl) return set_text(r, "", 0);
  const int e = str_trim(s + b, sl - b, set, setl, false);
  set_text(r, s + b, e);
}

// TRIM(s, c): c must be one character (else 978); its byte-equal
// occurrences are taken off the end, then off the start without passing
// the end. An empty c removes nothing. Never NULL for non-NULL arguments.
void str_trim2(SysFuncArgs *a, ZPVar *r) {
  if (any_null(a, 2, r)) return;
  const char *s = text(&a->args[0]), *c = text(&a->args[1]);
  const int sl = tlen(&a->args[0]), w = tlen(&a->args[1]);
  if (w == 0) return set_text(r, s, sl);
  if (static_cast<int>(char_len(str_db_cset(), c, c + w)) < w) zp_raise(ZP_ERROR, ERR_TRIM_CHAR_NUM);
  int b = 0, e = sl;
  while (e >= w && same(s + e - w, c, w)) e -= w;
  while (e - b >= w && same(s + b, c, w)) b += w;
  set_text(r, s + b, e - b);
}

// ---- pads and repeats ---------------------------------------------------------------

namespace {

// Fills n bytes at q with copies of the pl bytes at pd (pl > 0), the last
// copy cut where n ends: byte i is pd[i % pl]. The filled part is doubled
// by one copy of itself each time, a whole number of copies of pd, so a
// short pad text takes a few copies instead of one per repeat.
void fill_repeats(char *q, int64_t n, const char *pd, int64_t pl) {
  int64_t done = std::min(n, pl);
  std::memcpy(q, pd, static_cast<size_t>(done));
  while (done < n) {
    const int64_t step = std::min(done, n - done);
    std::memcpy(q + done, q, static_cast<size_t>(step));
    done += step;
  }
}

// LPAD and RPAD with a pad text (pad null: single spaces). Sizes are
// computed in 64 bits: a result that could pass 2147483647 bytes raises
// 578 before anything is reserved.
void pad(SysFuncArgs *a, ZPVar *r, const char *pd, int pl, bool left) {
  const char *s = text(&a->args[0]);
  const int64_t sl = tlen(&a->args[0]);
  const int count = i4(&a->args[1]);
  const bool spaces = pd == nullptr;
  if (def_empty_str_as_null && (sl == 0 || (!spaces && pl == 0))) return var_set_null(r);
  const CharSet *cs = str_db_cset();
  const int64_t u = char_count(cs, s, s + sl);
  const int64_t target = count > 0 ? count : 0;
  if (u < target && (spaces || pl > 0)) {
    const int64_t w = target - u;
    const int64_t reserve = (spaces ? w : w * cs->mbmaxlen) + sl;
    if (reserve > INT32_MAX) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
    int64_t padb;  // bytes of the padding
    if (spaces) {
      padb = w;
    } else {
      const int64_t p = char_count(cs, pd, pd + pl);
      padb = (w / p) * pl + prefix_bytes(cs, pd, pl, w % p);
    }
    Block out(static_cast<size_t>(padb + sl));
    char *q = out.p + (left ? 0 : sl);
    if (spaces) {
      std::memset(q, ' ', static_cast<size_t>(padb));
    } else {
      fill_repeats(q, padb, pd, pl);
    }
    std::memcpy(out.p + (left ? padb : 0), s, static_cast<size_t>(sl));
    return set_text(r, out.p, padb + sl);
  }
  if (u == target || (!spaces && pl == 0 && u <= target)) return set_text(r, s, sl);
  const int64_t cut = count > 0 ? prefix_bytes(cs, s, sl, target) : 0;
  if (cut == 0) return set_empty_or_null(r);
  set_text(r, s, cut);
}

}  // namespace

void str_lpad2(SysFuncArgs *a, ZPVar *r) {
  if (any_null(a, 2, r)) return;
  pad(a, r, nullptr, 0, true);
}

void str_rpad2(SysFuncArgs *a, ZPVar *r) {
  if (any_null(a, 2, r)) return;
  pad(a, r, nullptr, 0, false);
}

void str_lpad3(SysFuncArgs *a, ZPVar *r) {
  if (any_null(a, 3, r)) return;
  pad(a, r, text(&a->args[2]), tlen(&a->args[2]), true);
}

void str_rpad3(SysFuncArgs *a, ZPVar *r) {
  if (any_null(a, 3, r)) return;
  pad(a, r, text(&a->args[2]), tlen(&a->args[2]), false);
}

// SPACE(n): NULL raises 578; above 60000 gives NULL, 0 or less an empty
// text.
void str_space(SysFuncArgs *a, ZPVar *r) {
  if (var_is_null(&a->args[0])) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  const int n = i4(&a->args[0]);
  if (n > 60000) return var_set_null(r);
  if (n <= 0) return set_text(r, "", 0);
  Block out(static_cast<size_t>(n));
  std::memset(out.p, ' ', static_cast<size_t>(n));
  set_text(r, out.p, n);
}

// REPEAT and REPLICATE: a count of 0 or less gives NULL; a result longer
// than 1073741823 bytes raises 1371.
void str_replicate(SysFuncArgs *a, ZPVar *r) {
  if (any_null(a, 2, r)) return;
  const int count = i4(&a->args[1]);
  if (count <= 0) return var_set_null(r);
  const char *s = text(&a->args[0]);
  const int64_t sl = tlen(&a->args[0]);
  if (1073741823 / count < sl) zp_raise(ZP_SYSEX, ERR_FUNC_REPEAT);
  if (sl == 0) return set_text(r, "", 0);
  const int64_t n = sl * count;
  Block out(static_cast<size_t>(n));
  fill_repeats(out.p, n, s, sl);
  set_text(r, out.p, n);
}
