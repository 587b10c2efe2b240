// The regular-expression functions over the 8-bit PCRE library.
//
// Every call runs its matches on the calling thread. A compiled pattern
// depends only on the pattern text and the options, so each thread keeps
// the compiled forms of its last few short patterns: a statement that
// matches row after row with one constant pattern compiles it once. In a multi-byte database character set the
// texts are matched as UTF-8 (converted first unless the character set is
// UTF-8 already), and character positions are counted in UTF-8 characters;
// in a single-byte one positions are byte offsets. Every match runs under a
// step limit and a recursion limit, so that a pathological pattern ends with
// an error (recursion) or as no match (steps) instead of exhausting the
// thread's stack or time.
#include "types/string/char_regex.h"

#include <pcre.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "charset/charset.h"
#include "charset/strconv.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "types/reg_ptrs.h"
#include "types/registry.h"
#include "types/string/char_type.h"
#include "types/zpvar.h"

namespace char_regex {

// Room for the whole match and 29 groups.
constexpr int kOvecInts = 90;
constexpr unsigned long kMatchLimit = 10000000;
constexpr unsigned long kRecursionLimit = 10000;
constexpr ZPErrNo kErrPattern = static_cast<ZPErrNo>(1075);

int32_t cell_i4(const ZPVar *v) {
  int32_t x;
  std::memcpy(&x, var_data(v), 4);
  return x;
}

void set_i4(ZPVar *r, int32_t x) { var_set_bytes(r, &x, 4); }

// Byte length of the UTF-8 sequence that byte b leads (1 for a byte that
// leads none; the library rejects such texts before matching them).
inline int utf8_len(unsigned char b) { return b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF8 ? 4 : 1; }

// The compiled forms of the last few short patterns of this thread, by
// pattern text and options. The entries are the library's blocks; an entry
// is freed when it is replaced (the least recently used one goes) and when
// the thread ends. A call holds its entry only while it runs, and no other
// regular-expression call runs on the thread in between.
class PatternCache {
 public:
  static constexpr int kEntries = 8;
  static constexpr size_t kMaxPattern = 256;

  PatternCache() = default;
  PatternCache(const PatternCache &) = delete;
  PatternCache &operator=(const PatternCache &) = delete;
  ~PatternCache() {
    for (Entry &e : e_) release(&e);
  }

  // The compiled pattern of text under options and its study, or null.
  pcre *find(const char *text, size_t n, int options, pcre_extra **study) {
    for (Entry &e : e_) {
      if (e.code && e.options == options && e.len == n && std::memcmp(e.text, text, n) == 0) {
        e.used = ++clock_;
        *study = e.study;
        return e.code;
      }
    }
    return nullptr;
  }

  // Takes code and study over (n <= kMaxPattern).
  void add(const char *text, size_t n, int options, pcre *code, pcre_extra *study) {
    Entry *v = &e_[0];
    for (Entry &e : e_)
      if (e.used < v->used) v = &e;
    release(v);
    v->code = code;
    v->study = study;
    v->options = options;
    v->len = n;
    std::memcpy(v->text, text, n);
    v->used = ++clock_;
  }

 private:
  struct Entry {
    pcre *code = nullptr;
    pcre_extra *study = nullptr;
    int options = 0;
    size_t len = 0;
    uint64_t used = 0;
    char text[kMaxPattern];
  };
  static void release(Entry *e) {
    if (e->study) pcre_free_study(e->study);
    if (e->code) pcre_free(e->code);
    e->study = nullptr;
    e->code = nullptr;
  }

  Entry e_[kEntries];
  uint64_t clock_ = 0;
};

thread_local PatternCache pattern_cache;

// One call: its texts in the form the library matches, the compiled pattern
// and the match record. Everything it takes (converted copies, the
// terminated pattern, the compiled pattern) is released when it goes out of
// scope, on the normal path and when an error unwinds through it.
class Call {
 public:
  Call() = default;
  Call(const Call &) = delete;
  Call &operator=(const Call &) = delete;
  ~Call() {
    if (!cached_ && study_) pcre_free_study(study_);
    if (!cached_ && code_) pcre_free(code_);
    for (int i = 0; i < nowned_; ++i) mc_free(owned_[i]);
  }

  // Contract: takes the texts of the source, the pattern and (when not
  // null) the replacement. A multi-byte character set makes the call match
  // in UTF-8: the texts are converted from the database character set
  // unless it is UTF-8 already. The pattern ends at its length or at a zero
  // byte inside it.
  void prepare(const ZPVar *src, const ZPVar *pat, const ZPVar *rep) {
    cs_ = str_db_cset();
    utf8 = cs_->mbmaxlen > 1;
    converted = utf8 && !cset_same_encoding(cs_, &zp_charset_utf8_general_ci);
    text_of(src, &s, &slen);
    if (rep) text_of(rep, &r, &rlen);
    const char *p;
    int n;
    text_of(pat, &p, &n);
    if (converted) {
      pattern_ = p;  // the converted copy ends with zero bytes
    } else {
      char *z = n < static_cast<int>(sizeof patbuf_) ? patbuf_ : keep(mc_alloc(curr_mem(), static_cast<size_t>(n) + 1));
      if (n) std::memcpy(z, p, static_cast<size_t>(n));
      z[n] = 0;
      pattern_ = z;
    }
  }

  // Compiles and studies the pattern with the options (UTF-8 mode added
  // for a multi-byte character set), or finds it in the thread's cache; a
  // pattern that does not compile raises 1075 with the library's error
  // offset and message. The study (the bytes a match can start with, no
  // machine code) lets a search skip ahead; the match record carries it and
  // both limits.
  void compile(int options) {
    options |= utf8 ? PCRE_UTF8 : 0;
    const size_t n = std::strlen(pattern_);
    const bool cacheable = n <= PatternCache::kMaxPattern;
    code_ = cacheable ? pattern_cache.find(pattern_, n, options, &study_) : nullptr;
    if (!code_) {
      const char *err = nullptr;
      int off = 0;
      code_ = pcre_compile(pattern_, options, &err, &off, nullptr);
      if (!code_) zp_raise(ZP_ERROR, kErrPattern, off, err ? err : "");
      study_ = pcre_study(code_, 0, &err);  // null: nothing learnt
      if (cacheable) pattern_cache.add(pattern_, n, options, code_, study_);
    }
    cached_ = cacheable;
    std::memset(&extra_, 0, sizeof extra_);
    if (study_ && (study_->flags & PCRE_EXTRA_STUDY_DATA)) {
      extra_.flags = PCRE_EXTRA_STUDY_DATA;
      extra_.study_data = study_->study_data;
    }
    extra_.flags |= PCRE_EXTRA_MATCH_LIMIT | PCRE_EXTRA_MATCH_LIMIT_RECURSION;
    extra_.match_limit = kMatchLimit;
    extra_.match_limit_recursion = kRecursionLimit;
  }

  // One match from byte offset start under both limits: the library's
  // result (the number of captured pairs, 0 when ov was too small, or a
  // negative error); the recursion limit raises 1436. In UTF-8 mode the
  // library checks the whole subject before it matches; the first search
  // of the call does that check, and the further ones skip it, so that a
  // call with many matches walks its text once and not once per match.
  int exec(int start, int *ov) {
    if (start > slen) return PCRE_ERROR_NOMATCH;
    int rc = pcre_exec(code_, &extra_, s, slen, start, checked_ ? PCRE_NO_UTF8_CHECK : 0, ov, kOvecInts);
    if (rc == PCRE_ERROR_RECURSIONLIMIT) zp_raise(ZP_ERROR, ERR_PCRE_RECURSIONLIMIT);
    // A match, no match or the step limit: the text passed the check.
    if (rc >= 0 || rc == PCRE_ERROR_NOMATCH || rc == PCRE_ERROR_MATCHLIMIT) checked_ = true;
    return rc;
  }

  // The byte offset of the 1-based character position pos (pos >= 1);
  // beyond the text: slen + 1.
  int offset_of(int64_t pos) const {
    if (!utf8) return pos - 1 <= slen ? static_cast<int>(pos - 1) : slen + 1;
    int off = 0;
    for (int64_t k = 1; k < pos; ++k) {
      if (off >= slen) return slen + 1;
      off += utf8_len(static_cast<unsigned char>(s[off]));
    }
    return off <= slen ? off : slen + 1;
  }

  // The 1-based character position of byte offset off.
  int position_of(int off) const {
    if (!utf8) return off + 1;
    int n = 1;
    for (int i = 0; i < off; ++i)
      if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) ++n;
    return n;
  }

  // The offset one character past off (past the end: slen + 1).
  int step(int off) const {
    if (off >= slen) return slen + 1;
    int n = utf8 ? utf8_len(static_cast<unsigned char>(s[off])) : 1;
    return off + n <= slen ? off + n : slen;
  }

  // Stores n bytes of matched text into out (plain store), converted back
  // to the database character set when the texts were converted.
  void store(ZPVar *out, const char *p, int n) const {
    if (!converted || n == 0) return SetData(out, p, n);
    int m = 0;
    char *back = strconv(curr_mem(), &zp_charset_utf8_general_ci, cs_, p, n, &m);
    SetData(out, back, m);
    mc_free(back);
  }

  const char *s = "";
  int slen = 0;
  const char *r = "";
  int rlen = 0;
  bool utf8 = false;
  bool converted = false;

 private:
  char *keep(void *p) {
    owned_[nowned_++] = static_cast<char *>(p);
    return static_cast<char *>(p);
  }

  // A cell's text, converted to UTF-8 when the call converts.
  void text_of(const ZPVar *v, const char **p, int *n) {
    *p = var_data(v);
    *n = static_cast<int>(v->len);
    if (!converted) return;
    if (*n == 0) {
      *p = "";
      return;
    }
    int m = 0;
    *p = keep(strconv(curr_mem(), cs_, &zp_charset_utf8_general_ci, *p, *n, &m));
    *n = m;
  }

  const CharSet *cs_ = nullptr;
  pcre *code_ = nullptr;
  pcre_extra *study_ = nullptr;
  bool cached_ = false;  // code_ and study_ belong to the thread's cache
  bool checked_ = false;  // the subject passed the library's UTF-8 check
  pcre_extra extra_{};
  const char *pattern_ = "";
  char *owned_[4] = {};
  int nowned_ = 0;
  char patbuf_[256];
};

// The argument block of a longer form: the caller's cells (shallow copies,
// their texts are not copied) followed by the defaults of the missing ones.
template <int N>
struct Defaults {
  ZPVar cells[N];
  TypeID types[N];
  SysFuncArgs args{N, types, cells};
  explicit Defaults(const SysFuncArgs *a) {
    std::memset(static_cast<void *>(cells), 0, sizeof cells);
    std::memset(types, 0, sizeof types);
    for (int i = 0; i < a->argc && i < N; ++i) {
      std::memcpy(static_cast<void *>(&cells[i]), &a->args[i], sizeof(ZPVar));
      types[i] = a->types ? a->types[i] : TypeID{};
    }
  }
  void set_int(int i, int32_t v) { set_i4(&cells[i], v); }
  void set_empty(int i) { cells[i].flags = VAR_NOTNULL; }
};

}  // namespace char_regex

int parse_option(const ZPVar *option) {
  const uint32_t n = option->len;
  if (n == 0) return cata_case_sensitive ? 0 : PCRE_CASELESS;
  const char *p = var_data(option);
  int opt = 0;
  for (uint32_t i = 0; i < n; ++i) {
    switch (p[i]) {
      case 'c': opt &= ~PCRE_CASELESS; break;
      case 'i': opt |= PCRE_CASELESS; break;
      case 'm': opt |= PCRE_MULTILINE; break;
      case 'n': opt |= PCRE_DOTALL; break;
      case 'x': opt |= PCRE_EXTENDED; break;
      default: zp_raise(ZP_ERROR, ERR_BAD_ARGS);
    }
  }
  return opt;
}

// ---- REGEXP_LIKE -------------------------------------------------------------------

namespace char_regex {

// Contract: NULL for a NULL source or pattern; else one match from the
// start: true when it matches, 1436 at the recursion limit, false for any
// other failure (no match, the step limit, a text that is no UTF-8).
void regexp_like(SysFuncArgs *a, ZPVar *r, int options) {
  ZPVar *v = a->args;
  if (var_is_null(&v[0]) || var_is_null(&v[1])) return var_set_null(r);
  Call c;
  c.prepare(&v[0], &v[1], nullptr);
  c.compile(options);
  int ov[kOvecInts];
  const uint8_t b = c.exec(0, ov) >= 0 ? 1 : 0;
  var_set_bytes(r, &b, 1);
}

}  // namespace char_regex

void regexp_like2(SysFuncArgs *a, ZPVar *r) { char_regex::regexp_like(a, r, 0); }
void regexp_like3(SysFuncArgs *a, ZPVar *r) { char_regex::regexp_like(a, r, parse_option(&a->args[2])); }

// ---- REGEXP_COUNT ------------------------------------------------------------------

// Contract: NULL for a NULL or empty source or pattern or a NULL position; a
// position below 1 raises 702 (argument 3). The matches from the position
// are counted, each search starting where the previous match ended, one
// character further after an empty match. A match that fails ends the
// count, except at the recursion limit, which raises 1436.
void regexp_count4(SysFuncArgs *a, ZPVar *r) {
  using namespace char_regex;
  ZPVar *v = a->args;
  if (var_is_null(&v[0]) || v[0].len == 0 || var_is_null(&v[1]) || v[1].len == 0 || var_is_null(&v[2]))
    return var_set_null(r);
  const int32_t pos = cell_i4(&v[2]);
  if (pos < 1) zp_raise(ZP_ERROR, ERR_FUNC_ARG_NO, 3);
  const int options = parse_option(&v[3]);
  Call c;
  c.prepare(&v[0], &v[1], nullptr);
  c.compile(options);
  int ov[kOvecInts];
  int32_t count = 0;
  for (int start = c.offset_of(pos); start <= c.slen;) {
    if (c.exec(start, ov) < 0) break;
    ++count;
    start = ov[1] > ov[0] ? ov[1] : c.step(ov[1]);
  }
  set_i4(r, count);
}

void regexp_count3(SysFuncArgs *a, ZPVar *r) {
  using namespace char_regex;
  Defaults<4> d(a);
  regexp_count4(&d.args, r);
}

void regexp_count2(SysFuncArgs *a, ZPVar *r) {
  using namespace char_regex;
  Defaults<4> d(a);
  d.set_int(2, 1);
  regexp_count4(&d.args, r);
}

// ---- REGEXP_INSTR and REGEXP_SUBSTR ------------------------------------------------------

namespace char_regex {

// A NULL or non-positive position or occurrence counts as 1.
int32_t at_least_1(const ZPVar *v) {
  if (var_is_null(v)) return 1;
  const int32_t x = cell_i4(v);
  return x < 1 ? 1 : x;
}

}  // namespace char_regex

// Contract: NULL for a NULL source or pattern. From the position, the
// occurrence-th match, each search starting where the previous match ended
// (an empty match is found again at the same place and counts again, so the
// remaining occurrences all land there): its 1-based character position, 0
// when a match fails, 1436 at the recursion limit.
void regexp_instr5(SysFuncArgs *a, ZPVar *r) {
  using namespace char_regex;
  ZPVar *v = a->args;
  if (var_is_null(&v[0]) || var_is_null(&v[1])) return var_set_null(r);
  const int32_t pos = at_least_1(&v[2]);
  const int32_t occ = at_least_1(&v[3]);
  const int options = parse_option(&v[4]);
  Call c;
  c.prepare(&v[0], &v[1], nullptr);
  c.compile(options);
  int ov[kOvecInts];
  int start = c.offset_of(pos);
  int found = -1;
  for (int32_t k = 0; k < occ; ++k) {
    if (c.exec(start, ov) < 1) return set_i4(r, 0);
    found = ov[0];
    // An empty match where the search began is the answer of every
    // further search too.
    if (ov[1] == start) break;
    start = ov[1];
  }
  set_i4(r, c.position_of(found));
}

void regexp_instr4(SysFuncArgs *a, ZPVar *r) {
  using namespace char_regex;
  Defaults<5> d(a);
  regexp_instr5(&d.args, r);
}

void regexp_instr3(SysFuncArgs *a, ZPVar *r) {
  using namespace char_regex;
  Defaults<5> d(a);
  d.set_int(3, 1);
  regexp_instr5(&d.args, r);
}

void regexp_instr2(SysFuncArgs *a, ZPVar *r) {
  using namespace char_regex;
  Defaults<5> d(a);
  d.set_int(2, 1);
  d.set_int(3, 1);
  regexp_instr5(&d.args, r);
}

// Contract: NULL for a NULL source or pattern. From the position, the text
// of the occurrence-th match, each search starting where the previous match
// ended; NULL when a match fails or as soon as a match is empty; 1436 at the
// recursion limit.
void regexp_substr5(SysFuncArgs *a, ZPVar *r) {
  using namespace char_regex;
  ZPVar *v = a->args;
  if (var_is_null(&v[0]) || var_is_null(&v[1])) return var_set_null(r);
  const int32_t pos = at_least_1(&v[2]);
  const int32_t occ = at_least_1(&v[3]);
  const int options = parse_option(&v[4]);
  Call c;
  c.prepare(&v[0], &v[1], nullptr);
  c.compile(options);
  int ov[kOvecInts];
  int start = c.offset_of(pos);
  for (int32_t k = 1;; ++k) {
    if (c.exec(start, ov) < 1 || ov[1] == ov[0]) return var_set_null(r);
    if (k == occ) return c.store(r, c.s + ov[0], ov[1] - ov[0]);
    start = ov[1];
  }
}

void regexp_substr4(SysFuncArgs *a, ZPVar *r) {
  using namespace char_regex;
  Defaults<5> d(a);
  regexp_substr5(&d.args, r);
}

void regexp_substr3(SysFuncArgs *a, ZPVar *r) {
  using namespace char_regex;
  Defaults<5> d(a);
  d.set_int(3, 1);
  regexp_substr5(&d.args, r);
}

void regexp_substr2(SysFuncArgs *a, ZPVar *r) {
  using namespace char_regex;
  Defaults<5> d(a);
  d.set_int(2, 1);
  d.set_int(3, 1);
  regexp_substr5(&d.args, r);
}

// ---- REGEXP_REPLACE ---------------------------------------------------------------

namespace char_regex {

// A text being built in a block of the current memory context.
struct Built {
  char *p = nullptr;
  size_t len = 0;
  size_t cap = 0;
  Built() = default;
  Built(const Built &) = delete;
  Built &operator=(const Built &) = delete;
  ~Built() {
    if (p) mc_free(p);
  }
  void put(const char *b, size_t n) {
    if (n == 0) return;
    if (len + n > cap) {
      size_t want = 2 * cap > len + n + 20 ? 2 * cap : len + n + 20;
      p = static_cast<char *>(p ? mc_realloc(mc_owner(p), p, want) : mc_alloc(curr_mem(), want));
      cap = want;
    }
    std::memcpy(p + len, b, n);
    len += n;
  }
};

// Appends the replacement of one match: the text as it stands without a
// backslash; with one, \1 to \9 insert the text of that group when it took
// part in the match (nothing otherwise), \\ inserts one backslash, and a
// backslash before anything else stays as written.
void put_replacement(Built *out, const Call &c, bool has_backslash, const int *ov, int rc) {
  if (!has_backslash) return out->put(c.r, static_cast<size_t>(c.rlen));
  const int groups = rc > 0 ? rc : kOvecInts / 3;
  const char *p = c.r, *e = c.r + c.rlen;
  while (p < e) {
    const char *bs = static_cast<const char *>(std::memchr(p, '\\', static_cast<size_t>(e - p)));
    if (!bs) {
      out->put(p, static_cast<size_t>(e - p));
      break;
    }
    out->put(p, static_cast<size_t>(bs - p));
    if (bs + 1 < e && bs[1] >= '1' && bs[1] <= '9') {
      const int g = bs[1] - '0';
      if (g < groups && ov[2 * g] >= 0) out->put(c.s + ov[2 * g], static_cast<size_t>(ov[2 * g + 1] - ov[2 * g]));
      p = bs + 2;
    } else if (bs + 1 < e && bs[1] == '\\') {
      out->put(bs, 1);
      p = bs + 2;
    } else {
      out->put(bs, 1);
      p = bs + 1;
    }
  }
}

}  // namespace char_regex

// Contract: a NULL or non-positive position, or a NULL or negative
// occurrence, raises 578; NULL for a NULL or empty source, a NULL pattern or
// a NULL replacement. The options are those of the match cell when it is not
// NULL, else "dot matches a line feed". From the position, matches are found
// one after the other (after an empty match the search moves one character
// on); occurrence 0 replaces all of them, n only the n-th. A failed match
// ends the search (1436 at the recursion limit). The result is never NULL.
void regexp_replace6(SysFuncArgs *a, ZPVar *r) {
  using namespace char_regex;
  ZPVar *v = a->args;
  if (var_is_null(&v[3]) || cell_i4(&v[3]) < 1 || var_is_null(&v[4]) || cell_i4(&v[4]) < 0)
    zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  const int32_t pos = cell_i4(&v[3]);
  const int32_t occ = cell_i4(&v[4]);
  if (var_is_null(&v[0]) || v[0].len == 0 || var_is_null(&v[1]) || var_is_null(&v[2])) return var_set_null(r);
  const int options = var_is_null(&v[5]) ? PCRE_DOTALL : parse_option(&v[5]);
  Call c;
  c.prepare(&v[0], &v[1], &v[2]);
  const bool has_backslash = c.rlen > 0 && std::memchr(c.r, '\\', static_cast<size_t>(c.rlen)) != nullptr;
  c.compile(options);
  Built out;
  int ov[kOvecInts];
  int copied = 0;
  int32_t n = 0;
  for (int start = c.offset_of(pos); start <= c.slen;) {
    const int rc = c.exec(start, ov);
    if (rc < 1) break;
    ++n;
    if (occ == 0 || occ == n) {
      out.put(c.s + copied, static_cast<size_t>(ov[0] - copied));
      put_replacement(&out, c, has_backslash, ov, rc);
      copied = ov[1];
      if (occ == n) break;
    }
    start = ov[1] > ov[0] ? ov[1] : c.step(ov[1]);
  }
  out.put(c.s + copied, static_cast<size_t>(c.slen - copied));
  c.store(r, out.p ? out.p : "", static_cast<int>(out.len));
}

void regexp_replace5(SysFuncArgs *a, ZPVar *r) {
  using namespace char_regex;
  Defaults<6> d(a);
  regexp_replace6(&d.args, r);
}

void regexp_replace4(SysFuncArgs *a, ZPVar *r) {
  using namespace char_regex;
  Defaults<6> d(a);
  d.set_int(4, 0);
  regexp_replace6(&d.args, r);
}

void regexp_replace3(SysFuncArgs *a, ZPVar *r) {
  using namespace char_regex;
  Defaults<6> d(a);
  d.set_int(3, 1);
  d.set_int(4, 0);
  regexp_replace6(&d.args, r);
}

void regexp_replace2(SysFuncArgs *a, ZPVar *r) {
  using namespace char_regex;
  Defaults<6> d(a);
  d.set_empty(2);
  d.set_int(3, 1);
  d.set_int(4, 0);
  regexp_replace6(&d.args, r);
}

// ---- records -------------------------------------------------------------------------

namespace char_regex {

MthdParam rx_c{"CHAR", nullptr, nullptr, 0, nullptr};
MthdParam rx_cc{"CHAR", &rx_c, nullptr, 0, nullptr};
MthdParam rx_ccc{"CHAR", &rx_cc, nullptr, 0, nullptr};
MthdParam rx_i{"INTEGER", nullptr, nullptr, 0, nullptr};
MthdParam rx_ic{"INTEGER", &rx_c, nullptr, 0, nullptr};
MthdParam rx_ii{"INTEGER", &rx_i, nullptr, 0, nullptr};
MthdParam rx_iic{"INTEGER", &rx_ic, nullptr, 0, nullptr};
// source, pattern, then the tails of each form
MthdParam rx_cc_i{"CHAR", &rx_i, nullptr, 0, nullptr};
MthdParam rx_cc_ic{"CHAR", &rx_ic, nullptr, 0, nullptr};
MthdParam rx_cc_ii{"CHAR", &rx_ii, nullptr, 0, nullptr};
MthdParam rx_cc_iic{"CHAR", &rx_iic, nullptr, 0, nullptr};
MthdParam rx_c_cc_i{"CHAR", &rx_cc_i, nullptr, 0, nullptr};
MthdParam rx_c_cc_ic{"CHAR", &rx_cc_ic, nullptr, 0, nullptr};
MthdParam rx_c_cc_ii{"CHAR", &rx_cc_ii, nullptr, 0, nullptr};
MthdParam rx_c_cc_iic{"CHAR", &rx_cc_iic, nullptr, 0, nullptr};
// REGEXP_REPLACE: source, pattern, replacement, position, occurrence, match
MthdParam rx_rep_i{"CHAR", &rx_c_cc_i, nullptr, 0, nullptr};
MthdParam rx_rep_ii{"CHAR", &rx_c_cc_ii, nullptr, 0, nullptr};
MthdParam rx_rep_iic{"CHAR", &rx_c_cc_iic, nullptr, 0, nullptr};

#define RX_FN(sql, ret, n, params, fn) Method{sql, ret, n, params, fn, 0, 0, nullptr, 0}
Method regex_mthds[] = {
    RX_FN("REGEXP_LIKE", "BOOLEAN", 2, &rx_cc, regexp_like2),
    RX_FN("REGEXP_LIKE", "BOOLEAN", 3, &rx_ccc, regexp_like3),
    RX_FN("REGEXP_COUNT", "INTEGER", 2, &rx_cc, regexp_count2),
    RX_FN("REGEXP_COUNT", "INTEGER", 3, &rx_c_cc_i, regexp_count3),
    RX_FN("REGEXP_COUNT", "INTEGER", 4, &rx_c_cc_ic, regexp_count4),
    RX_FN("REGEXP_INSTR", "INTEGER", 2, &rx_cc, regexp_instr2),
    RX_FN("REGEXP_INSTR", "INTEGER", 3, &rx_c_cc_i, regexp_instr3),
    RX_FN("REGEXP_INSTR", "INTEGER", 4, &rx_c_cc_ii, regexp_instr4),
    RX_FN("REGEXP_INSTR", "INTEGER", 5, &rx_c_cc_iic, regexp_instr5),
    RX_FN("REGEXP_SUBSTR", "CHAR", 2, &rx_cc, regexp_substr2),
    RX_FN("REGEXP_SUBSTR", "CHAR", 3, &rx_c_cc_i, regexp_substr3),
    RX_FN("REGEXP_SUBSTR", "CHAR", 4, &rx_c_cc_ii, regexp_substr4),
    RX_FN("REGEXP_SUBSTR", "CHAR", 5, &rx_c_cc_iic, regexp_substr5),
    RX_FN("REGEXP_REPLACE", "CHAR", 2, &rx_cc, regexp_replace2),
    RX_FN("REGEXP_REPLACE", "CHAR", 3, &rx_ccc, regexp_replace3),
    RX_FN("REGEXP_REPLACE", "CHAR", 4, &rx_rep_i, regexp_replace4),
    RX_FN("REGEXP_REPLACE", "CHAR", 5, &rx_rep_ii, regexp_replace5),
    RX_FN("REGEXP_REPLACE", "CHAR", 6, &rx_rep_iic, regexp_replace6),
};
#undef RX_FN

constexpr auto regex_mthd_ptrs = ptrs_of(regex_mthds);

}  // namespace char_regex

const RegContrib regex_reg_contrib = {"REGEXP", char_regex::regex_mthd_ptrs.data(),
                                      static_cast<int>(char_regex::regex_mthd_ptrs.size()),
                                      nullptr, 0, nullptr, 0};
