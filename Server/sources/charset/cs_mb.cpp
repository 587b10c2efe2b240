// Generic multi-byte operations (UTF-8 and the Chinese sets), the multi-byte
// binary collation and the wildcard matcher every collation family uses.
#include "charset/cs_mb.h"

#include <cstring>

// Walks multi-byte text character by character to count, position, measure, change case, search
// and match patterns. Lengths and code points come from the set's own ismbchar and mb_wc, reached
// through cs->charset_ops without a null test, so a set that uses these functions must supply
// them. Wildcard matching is one algorithm, wild_match, driven by a WildUnitOps pair that reads a
// unit and compares two; the binary and sort-order variants at the end differ only in the
// comparison.
int zp_wc_is_wide(uint64_t wc) {
  if (wc > 0xFFFF) {
    // Beyond the Basic Multilingual Plane the ideograph planes are wide.
    return wc >= 0x20000 && wc <= 0x3FFFD;
  }
  // A page without a table has one width for all its 256 code points, kept in pg.p.
  const Utr11Page &pg = utr11_data[(wc >> 8) & 0xFF];
  return pg.tab ? pg.tab[wc & 0xFF] : pg.p;
}

// ismbchar answers 0 for single and malformed bytes; turning that into 1 keeps the callers' loops
// moving forward.
static inline unsigned mb_len_at(const CharSet *cs, const char *p, const char *e) {
  unsigned l = cs->charset_ops->ismbchar(cs, p, e);
  return l > 1 ? l : 1;
}

// ---- character-set operations ---------------------------------------------------

size_t zp_numchars_mb(const CharSet *cs, const char *b, const char *e) {
  size_t n = 0;
  while (b < e) {
    b += mb_len_at(cs, b, e);
    n++;
  }
  return n;
}

size_t zp_charpos_mb(const CharSet *cs, const char *b, const char *e, size_t n) {
  const char *p = b;
  while (n > 0 && p < e) {
    p += mb_len_at(cs, p, e);
    n--;
  }
  // The text has fewer than n characters, and the result exceeds its length so that callers can
  // tell: 3 bytes holding 2 characters give 5 for n = 5, but 3 for n = 2.
  if (n > 0) return (size_t)(e - b) + 2;
  return (size_t)(p - b);
}

size_t zp_well_formed_len_mb(const CharSet *cs, const char *b, const char *e, size_t n,
                             int *error) {
  const char *p = b;
  uint64_t wc;
  *error = 0;
  while (n > 0) {
    // The loop also ends here when the text is used up, so a failed decode counts as an error only
    // if bytes remain.
    int l = cs->charset_ops->mb_wc(cs, &wc, (const uchar *)p, (const uchar *)e);
    if (l <= 0) {
      *error = p < e ? 1 : 0;
      break;
    }
    p += l;
    n--;
  }
  return (size_t)(p - b);
}

size_t zp_numcells_mb(const CharSet *cs, const char *b, const char *e) {
  size_t cells = 0;
  uint64_t wc;
  const uchar *p = (const uchar *)b, *pe = (const uchar *)e;
  while (p < pe) {
    int l = cs->charset_ops->mb_wc(cs, &wc, p, pe);
    // A byte that does not decode is passed over alone and adds no cells.
    if (l <= 0) {
      p++;
      continue;
    }
    p += l;
    cells += 1 + (size_t)zp_wc_is_wide(wc);
  }
  return cells;
}

static void case_mb(const CharSet *cs, const uchar *map, char *s, const char *e) {
  while (s < e) {
    // Multi-byte characters are stepped over whole because their later bytes can be ASCII letters:
    // in GBK the second byte may be 0x61, and mapping it would make another character.
    unsigned l = cs->charset_ops->ismbchar(cs, s, e);
    if (l > 1) {
      s += l;
    } else {
      *s = (char)map[(uchar)*s];
      s++;
    }
  }
}

void zp_caseup_str_mb(const CharSet *cs, char *s) { case_mb(cs, cs->to_upper, s, s + strlen(s)); }

void zp_casedn_str_mb(const CharSet *cs, char *s) { case_mb(cs, cs->to_lower, s, s + strlen(s)); }

// Converts in place and ignores the destination arguments; the length stays the same because the
// map goes from byte to byte.
size_t zp_caseup_mb(const CharSet *cs, char *src, size_t srclen, char *, size_t) {
  case_mb(cs, cs->to_upper, src, src + srclen);
  return srclen;
}

size_t zp_casedn_mb(const CharSet *cs, char *src, size_t srclen, char *, size_t) {
  case_mb(cs, cs->to_lower, src, src + srclen);
  return srclen;
}

// Tells only equal (0) from different (nonzero); the result carries no order.
int zp_strcasecmp_mb(const CharSet *cs, const char *a, const char *b) {
  const uchar *map = cs->to_upper;
  const char *ae = a + strlen(a), *be = b + strlen(b);
  while (a < ae) {
    unsigned l = cs->charset_ops->ismbchar(cs, a, ae);
    if (l > 1) {
      // The length test comes first so that memcmp does not read past the end of b.
      if ((size_t)(be - b) < l || memcmp(a, b, l) != 0) return 1;
      a += l;
      b += l;
    } else if (cs->charset_ops->ismbchar(cs, b, be) > 1) {
      return 1;
    } else if (map[(uchar)*a++] != map[(uchar)*b++]) {
      return 1;
    }
  }
  return (uchar)*b;
}

// ---- multi-byte binary collation ----------------------------------------------------

int zp_strnncoll_mb_bin(const CharSet *, const uchar *a, size_t alen, const uchar *b,
                        size_t blen, bool prefix) {
  size_t n = alen < blen ? alen : blen;
  int r = n ? memcmp(a, b, n) : 0;
  if (r) return r;
  // With prefix set, a may be the longer one: "abc" against "ab" gives 0, but "ab" against "abc"
  // still gives -1.
  if (prefix && alen > blen) return 0;
  return alen < blen ? -1 : (alen > blen ? 1 : 0);
}

int zp_strnncollsp_mb_bin(const CharSet *cs, const uchar *a, size_t alen, const uchar *b,
                          size_t blen) {
  return zp_strnncollsp_8bit_bin(cs, a, alen, b, blen);
}

size_t zp_strnxfrm_mb_bin(const CharSet *cs, uchar *dst, size_t dstlen, const uchar *src,
                          size_t srclen) {
  return zp_strnxfrm_8bit_bin(cs, dst, dstlen, src, srclen);
}

int zp_strcasecmp_mb_bin(const CharSet *, const char *a, const char *b) { return strcmp(a, b); }

// Trailing blanks do not count in the comparison of these collations, so
// they do not count in the hash either: equal keys must hash alike.
void zp_hash_sort_mb_bin(const CharSet *, const uchar *key, size_t len, unsigned long *nr1,
                         unsigned long *nr2) {
  while (len > 0 && key[len - 1] == ' ') len--;
  for (size_t i = 0; i < len; i++) zp_hash_step(nr1, nr2, key[i]);
}

// Returns 0 for not found, 1 for an empty search string and 2 for a match. match[0] describes the
// text before the match and match[1] the match itself, as far as nmatch allows: "ab" in "xxab"
// gives {0, 2, 2} and {2, 4, 0}.
unsigned zp_instr_mb(const CharSet *cs, const char *b, size_t b_length, const char *s,
                     size_t s_length, CsMatch *match, unsigned nmatch) {
  if (s_length > b_length) return 0;
  if (s_length == 0) {
    if (nmatch) match[0] = {0, 0, 0};
    return 1;
  }
  const char *p = b, *end = b + b_length - s_length + 1, *be = b + b_length;
  unsigned chars = 0;
  while (p < end) {
    if (cs->collation_ops->strnncoll(cs, (const uchar *)p, s_length, (const uchar *)s, s_length,
                                     false) == 0) {
      if (nmatch) {
        unsigned off = (unsigned)(p - b);
        match[0] = {0, off, chars};
        if (nmatch > 1) match[1] = {off, off + (unsigned)s_length, 0};
      }
      return 2;
    }
    // Stepping by whole characters keeps a match from starting on a trailing byte. The length is
    // measured against be, not end, because a character may extend past the last start position.
    p += mb_len_at(cs, p, be);
    chars++;
  }
  return 0;
}

// Builds the lower and upper bound of the strings a pattern can match: the literal prefix goes to
// both, and the first wildcard ends it. Both buffers must hold res_length bytes, which are filled
// to the end in either case.
int zp_like_range_mb(const CharSet *cs, const char *ptr, size_t ptr_length, char escape,
                     char w_one, char w_many, size_t res_length, char *min_str, char *max_str,
                     size_t *min_length, size_t *max_length) {
  const char *end = ptr + ptr_length;
  char *min_org = min_str, *max_org = max_str;
  char *min_end = min_str + res_length;
  size_t charlen = res_length / (cs->mbmaxlen ? cs->mbmaxlen : 1);
  while (ptr != end && min_str != min_end) {
    // A multi-byte character is copied whole, so that none of its bytes is
    // taken for a wildcard or the escape.
    unsigned l = cs->charset_ops->ismbchar(cs, ptr, end);
    if (l > 1) {
      if ((size_t)(min_end - min_str) < l) break;
      memcpy(min_str, ptr, l);
      memcpy(max_str, ptr, l);
      min_str += l;
      max_str += l;
      ptr += l;
      continue;
    }
    if (*ptr == escape && ptr + 1 != end) {
      ptr++;
      *min_str++ = *max_str++ = *ptr++;
      continue;
    }
    if (*ptr == w_one || *ptr == w_many) {
      size_t len = (size_t)(min_str - min_org);
      // Limits the prefix to charlen characters: with res_length 8 and mbmaxlen 2, "abcdef%" keeps
      // "abcd". For a shorter prefix zp_charpos_mb returns more than len, and nothing is cut.
      size_t cut = cs->charset_ops->charpos(cs, min_org, min_str, charlen);
      if (cut < len) len = cut;
      min_str = min_org + len;
      max_str = max_org + len;
      *min_length = (cs->state & CS_BINSORT) ? len : res_length;
      *max_length = res_length;
      memset(min_str, (uchar)(cs->min_sort_char & 0xFF), (size_t)(min_end - min_str));
      uchar buf[8];
      int bl = cs->charset_ops->wc_mb(cs, cs->max_sort_char, buf, buf + sizeof(buf));
      char *max_end = max_org + res_length;
      if (bl > 0) {
        // Only whole copies of the largest character are written; the bytes left over become
        // blanks.
        while ((size_t)(max_end - max_str) >= (size_t)bl) {
          memcpy(max_str, buf, (size_t)bl);
          max_str += bl;
        }
      }
      while (max_str < max_end) *max_str++ = ' ';
      return 0;
    }
    *min_str++ = *max_str++ = *ptr++;
  }
  *min_length = *max_length = (size_t)(min_str - min_org);
  while (min_str != min_end) *min_str++ = *max_str++ = ' ';
  return 0;
}

// ---- wildcard matching ------------------------------------------------------------------

namespace {
struct WildArgs {
  const WildUnitOps *ops;
  const CharSet *cs;
  uint64_t escape, w_one, w_many;
};

// Returns 0 for a match; 1 and -1 both mean no match. A -1 comes from a wildcard step that ran out
// of text and makes the calling frame give up, since later start positions have even less text;
// after a 1 it tries the next one.
int wild_match(const WildArgs &a, const uchar *s, const uchar *se, const uchar *w,
               const uchar *we) {
  const WildUnitOps *ops = a.ops;
  const CharSet *cs = a.cs;
  // When the many-wildcard step has only one text position to try (the next
  // pattern character is a many-wildcard again), the match continues in this
  // frame; its "no match" then reads as "text ran out", as the caller would
  // have answered.
  bool as_tail = false;
  auto fin = [&](int v) { return (as_tail && v > 0) ? -1 : v; };
  int result = -1;
  uint64_t wc = 0, tc = 0;
  int wl = 0, tl = 0;
  while (w != we) {
    for (;;) {
      wl = ops->unit(cs, w, we, &wc);
      if (wl <= 0) return fin(1);
      if (wc == a.w_many || wc == a.w_one) break;
      // The escape makes the next unit literal, but as the last unit of the pattern it stands for
      // itself.
      if (wc == a.escape && w + wl < we) {
        w += wl;
        wl = ops->unit(cs, w, we, &wc);
        if (wl <= 0) return fin(1);
      }
      if (s == se) return fin(1);
      tl = ops->unit(cs, s, se, &tc);
      if (tl <= 0 || !ops->eq(cs, s, tl, tc, w, wl, wc)) return fin(1);
      s += tl;
      w += wl;
      if (w == we) return fin(s != se ? 1 : 0);
      result = 1;
    }
    if (wc == a.w_one) {
      for (;;) {
        if (s == se) return fin(result);
        tl = ops->unit(cs, s, se, &tc);
        if (tl <= 0) return fin(1);
        s += tl;
        w += wl;
        if (w == we) return fin(s != se ? 1 : 0);
        wl = ops->unit(cs, w, we, &wc);
        if (wl <= 0) return fin(1);
        if (wc != a.w_one) break;
      }
      if (wc != a.w_many) continue;
    }
    // A many-wildcard: skip further wildcards, each one-wildcard taking a
    // text character.
    for (w += wl; w != we; w += wl) {
      wl = ops->unit(cs, w, we, &wc);
      if (wl <= 0) return fin(1);
      if (wc == a.w_many) continue;
      if (wc == a.w_one) {
        if (s == se) return fin(-1);
        tl = ops->unit(cs, s, se, &tc);
        if (tl <= 0) return fin(1);
        s += tl;
        continue;
      }
      break;
    }
    if (w == we) return fin(0);
    if (s == se) return fin(-1);
    if (wc == a.escape && w + wl < we) {
      w += wl;
      wl = ops->unit(cs, w, we, &wc);
      if (wl <= 0) return fin(1);
    }
    // Keeps the literal that follows the many-wildcard, so that the scan below recurses only where
    // this unit matches.
    const uchar *cw = w;
    int cwl = wl;
    uint64_t cc = wc;
    w += wl;
    bool next_many = false;
    if (w != we) {
      uint64_t nc;
      int nl = ops->unit(cs, w, we, &nc);
      next_many = nl > 0 && nc == a.w_many;
    }
    for (;;) {
      while (s != se) {
        tl = ops->unit(cs, s, se, &tc);
        if (tl <= 0) return fin(1);
        if (ops->eq(cs, s, tl, tc, cw, cwl, cc)) break;
        s += tl;
      }
      if (s == se) return fin(-1);
      s += tl;
      if (next_many) break;  // one try only: continue the match in this frame
      // For "%a" on "aba" the first a leaves "ba", the call returns 1 and the scan goes on; the
      // last a leaves nothing and the call returns 0.
      int r = wild_match(a, s, se, w, we);
      if (r <= 0) return fin(r);
      if (s == se) return fin(-1);
    }
    as_tail = true;
    result = -1;
  }
  return fin(s != se ? 1 : 0);
}
}  // namespace

int zp_wildcmp_units(const WildUnitOps *ops, const CharSet *cs, const char *str,
                     const char *str_end, const char *wild, const char *wild_end, int escape,
                     int w_one, int w_many) {
  if (wild == wild_end) return str == str_end ? 0 : 1;
  // The casts through uchar keep a byte above 0x7F from being sign-extended, so it can equal the
  // code a unit reports.
  WildArgs a{ops, cs, (uint64_t)(uchar)escape, (uint64_t)(uchar)w_one, (uint64_t)(uchar)w_many};
  return wild_match(a, (const uchar *)str, (const uchar *)str_end, (const uchar *)wild,
                    (const uchar *)wild_end);
}

namespace {
// Lies above any byte value, so a multi-byte character is not taken for a wildcard or the escape,
// which are at most 0xFF.
constexpr uint64_t kMultiByteUnit = 0x100;

int unit_mb(const CharSet *cs, const uchar *p, const uchar *e, uint64_t *code) {
  if (p >= e) return 0;
  unsigned l = cs->charset_ops->ismbchar(cs, (const char *)p, (const char *)e);
  if (l > 1) {
    *code = kMultiByteUnit;
    return (int)l;
  }
  *code = *p;
  return 1;
}

bool eq_mb_bin(const CharSet *, const uchar *t, int tl, uint64_t tc, const uchar *w, int wl,
               uint64_t wc) {
  // Multi-byte units share one code, so only their bytes tell them apart.
  if (wl > 1) return tl == wl && memcmp(t, w, (size_t)wl) == 0;
  return tl == 1 && tc == wc;
}

bool eq_mb(const CharSet *cs, const uchar *t, int tl, uint64_t tc, const uchar *w, int wl,
           uint64_t wc) {
  if (wl > 1) return tl == wl && memcmp(t, w, (size_t)wl) == 0;
  // tl == 1 must be tested first: it guarantees that tc is a byte, while the multi-byte code 0x100
  // would index past a 256-entry table.
  return tl == 1 && cs->sort_order[tc] == cs->sort_order[wc];
}

const WildUnitOps wild_mb_bin = {unit_mb, eq_mb_bin};
const WildUnitOps wild_mb = {unit_mb, eq_mb};
}  // namespace

int zp_wildcmp_mb_bin(const CharSet *cs, const char *str, const char *str_end, const char *wild,
                      const char *wild_end, int escape, int w_one, int w_many) {
  return zp_wildcmp_units(&wild_mb_bin, cs, str, str_end, wild, wild_end, escape, w_one, w_many);
}

int zp_wildcmp_mb(const CharSet *cs, const char *str, const char *str_end, const char *wild,
                  const char *wild_end, int escape, int w_one, int w_many) {
  return zp_wildcmp_units(&wild_mb, cs, str, str_end, wild, wild_end, escape, w_one, w_many);
}

extern const CollationOps zp_collation_mb_bin_handler = {
    nullptr,           zp_strnncoll_mb_bin,  zp_strnncollsp_mb_bin, zp_strnxfrm_mb_bin,
    zp_strnxfrmlen_simple, zp_like_range_simple, zp_wildcmp_mb_bin, zp_strcasecmp_mb_bin,
    zp_instr_mb,       zp_hash_sort_mb_bin,  zp_propagate_simple};
