// LIKE programs: see char_like.h.
#include "types/string/char_like.h"

#include <cstring>

#include "charset/charset.h"
#include "charset/cs_mb.h"
#include "frame/memctx.h"
#include "frame/params.h"
#include "frame/sysvars.h"
#include "types/string/bool_type.h"
#include "types/string/char_type.h"
#include "types/zpvar.h"

namespace {

// Which texts the runs can judge.
enum : uint8_t {
  LIKE_NO_RUNS,    // none: every text goes to the collation's comparison
  LIKE_ALL_TEXTS,  // every byte is a character of its own
  LIKE_ASCII,      // texts of bytes below 0x80 only
};

}  // namespace

// One pattern character outside the many-character wildcards: a literal
// (its weight) or the one-character wildcard.
struct LikeItem {
  uint16_t w;
  uint8_t one;
};

struct LikeProg {
  const CharSet *cs;
  bool not_like;
  bool bs_dep;  // no ESCAPE and the pattern holds a backslash: backslash_escapes decides
  bool bs;      // backslash_escapes when prepared
  uint8_t kind;
  int esc;  // the escape byte in effect, 0 for none (as the collation takes it)
  const char *pat;
  uint32_t plen;
  LikeItem *items;
  int32_t *run_at;  // run r is items[run_at[r], run_at[r + 1]); runs are cut by the many-wildcards
  int32_t run_num;
  uint16_t w[256];  // the weight of each text byte
};

namespace {

// Whether the n items from it match the text at t (the text is long enough).
inline bool run_fits(const LikeProg *p, const LikeItem *it, int n, const unsigned char *t) {
  for (int j = 0; j < n; j++)
    if (!it[j].one && p->w[t[j]] != it[j].w) return false;
  return true;
}

// Contract: whether the text matches the runs: with one run (no
// many-wildcard) the text has exactly its length and fits it; otherwise the
// first run fits at the start, the last at the end, and each run between
// fits at its leftmost position after the one before (a run has a fixed
// length, so the leftmost place leaves the most text to the rest).
bool runs_match(const LikeProg *p, const unsigned char *t, int64_t n) {
  const int last = p->run_num - 1;
  auto len = [&](int r) { return static_cast<int64_t>(p->run_at[r + 1] - p->run_at[r]); };
  if (last == 0) return n == len(0) && run_fits(p, p->items, static_cast<int>(n), t);
  int64_t pos = len(0);
  if (pos > n || !run_fits(p, p->items, static_cast<int>(pos), t)) return false;
  const int64_t tail = len(last);
  const int64_t end = n - tail;
  if (end < pos || !run_fits(p, p->items + p->run_at[last], static_cast<int>(tail), t + end)) return false;
  for (int r = 1; r < last; r++) {
    const int64_t k = len(r);
    const LikeItem *it = p->items + p->run_at[r];
    int64_t at = pos;
    while (at + k <= end && !run_fits(p, it, static_cast<int>(k), t + at)) at++;
    if (at + k > end) return false;
    pos = at + k;
  }
  return true;
}

// Whether every byte of the text is below 0x80.
bool all_ascii(const unsigned char *t, int64_t n) {
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x;
    std::memcpy(&x, t + i, 8);
    if (x & 0x8080808080808080ull) return false;
  }
  for (; i < n; i++)
    if (t[i] & 0x80) return false;
  return true;
}

}  // namespace

// Contract: see char_like.h. The pattern is cut the way the collation's
// wildcard comparison reads it: '%' and '_' are wildcards before anything
// else, the escape byte (the NUL byte when there is none, as the
// comparison takes it) not at the pattern's end makes the byte after it a
// literal, any other byte is a literal.
const LikeProg *like_prepare(MemCtx *ctx, const ZPVar *pattern, const ZPVar *escape, bool not_like) {
  if (!pattern || var_is_null(pattern)) return nullptr;
  const char *pat = var_data(pattern);
  const uint32_t plen = pattern->len;
  int esc = 0;
  bool bs_dep = false;
  if (escape && !var_is_null(escape)) {
    if (escape->len != 1) return nullptr;
    const char ec = var_data(escape)[0];
    for (uint32_t i = 0; i < plen; ++i) {
      if (pat[i] != ec) continue;
      if (i + 1 >= plen) return nullptr;
      const char nx = pat[i + 1];
      if (nx != '%' && nx != '_' && nx != ec) return nullptr;
      ++i;
    }
    esc = static_cast<unsigned char>(ec);
  } else if (plen && std::memchr(pat, '\\', plen)) {
    bs_dep = true;
    if (backslash_escapes) esc = '\\';
  }
  const CharSet *cs = str_db_cset();
  auto *p = static_cast<LikeProg *>(mc_alloc0(ctx, sizeof(LikeProg)));
  p->cs = cs;
  p->not_like = not_like;
  p->bs_dep = bs_dep;
  p->bs = backslash_escapes;
  p->esc = esc;
  char *copy = static_cast<char *>(mc_alloc(ctx, plen + 1));
  if (plen) std::memcpy(copy, pat, plen);
  copy[plen] = 0;
  p->pat = copy;
  p->plen = plen;

  const auto wild = cs->collation_ops ? cs->collation_ops->wildcmp : nullptr;
  bool ascii_pat = true;
  for (uint32_t i = 0; i < plen && ascii_pat; i++) ascii_pat = (static_cast<unsigned char>(pat[i]) & 0x80) == 0;
  if (wild == zp_wildcmp_bin || wild == zp_wildcmp_8bit) {
    p->kind = LIKE_ALL_TEXTS;
    for (int b = 0; b < 256; b++) p->w[b] = wild == zp_wildcmp_8bit ? cs->sort_order[b] : static_cast<uint16_t>(b);
  } else if (ascii_pat && (wild == zp_wildcmp_mb_bin || wild == zp_wildcmp_mb)) {
    p->kind = LIKE_ASCII;
    for (int b = 0; b < 128; b++) p->w[b] = wild == zp_wildcmp_mb ? cs->sort_order[b] : static_cast<uint16_t>(b);
  } else if (ascii_pat && wild == zp_wildcmp_utf8) {
    // An ASCII byte is its own code point; its weight is the page-0 sort
    // weight of the case table (the code point itself without a page).
    p->kind = LIKE_ASCII;
    const UnicaseInfo *const *uni = cs->unicase ? cs->unicase : zp_unicase_default;
    const UnicaseInfo *p0 = uni[0];
    for (int b = 0; b < 128; b++) p->w[b] = p0 ? p0[b].sort : static_cast<uint16_t>(b);
  } else {
    p->kind = LIKE_NO_RUNS;
    return p;
  }

  p->items = static_cast<LikeItem *>(mc_alloc0(ctx, sizeof(LikeItem) * (plen + 1)));
  p->run_at = static_cast<int32_t *>(mc_alloc0(ctx, sizeof(int32_t) * (plen + 2)));
  int items = 0, runs = 0;
  p->run_at[runs++] = 0;
  for (uint32_t i = 0; i < plen; i++) {
    const auto c = static_cast<unsigned char>(pat[i]);
    if (c == '%') {
      p->run_at[runs++] = items;
      continue;
    }
    if (c == '_') {
      p->items[items++] = LikeItem{0, 1};
      continue;
    }
    unsigned char lit = c;
    if (c == static_cast<unsigned char>(esc) && i + 1 < plen) lit = static_cast<unsigned char>(pat[++i]);
    p->items[items++] = LikeItem{p->w[lit], 0};
  }
  p->run_at[runs] = items;
  p->run_num = runs;
  return p;
}

int like_prog_match(const LikeProg *p, const char *text, uint32_t len) {
  if (p->cs != str_db_cset() || (p->bs_dep && p->bs != backslash_escapes)) return -1;
  const auto *t = reinterpret_cast<const unsigned char *>(text);
  if (p->kind == LIKE_ALL_TEXTS || (p->kind == LIKE_ASCII && all_ascii(t, len)))
    return runs_match(p, t, len) ? 1 : 0;
  const CharSet *cs = p->cs;
  return cs->collation_ops->wildcmp(cs, text, text + len, p->pat, p->pat + p->plen, p->esc, '_', '%') == 0 ? 1 : 0;
}

bool like_run(const LikeProg *p, const ZPVar *text, ZPVar *r) {
  if (var_is_null(text)) {
    if (p->cs != str_db_cset()) return false;
    var_set_null(r);
    return true;
  }
  const int m = like_prog_match(p, var_data(text), text->len);
  if (m < 0) return false;
  bool_set(r, static_cast<uint8_t>(p->not_like ? !m : m));
  return true;
}
