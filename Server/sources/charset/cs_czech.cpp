// The Czech collations: latin2_czech_cs (four levels: base letters with "ch"
// as a letter between h and i, accents, case, every byte) and
// cp1250_czech_cs (two passes: base letters, then accents and case). Both
// run over the simple 8-bit character-set handler; their tables are in
// cs_czech_tab.cpp.
#include <cstring>

#include "charset/cs_mb.h"

namespace {

// ---- latin2_czech_cs ---------------------------------------------------------------

struct CzDouble {
  const char *text;
  uchar len;
  uchar w[4];
};

// Looked up in this order; the first entry that matches wins.
const CzDouble cz_doubles[] = {
    {"ch", 2, {12, 25, 47, 47}}, {"Ch", 2, {12, 25, 48, 48}}, {"CH", 2, {12, 25, 49, 49}},
    {"c", 1, {5, 10, 17, 17}},   {"C", 1, {5, 10, 18, 18}},
};

// The weight stream of one text. Levels 0 and 1 alternate word by word,
// levels 2 and 3 run over the whole text; 1 separates levels, 2 words, and 0
// ends the stream.
struct CzStream {
  const uchar *b, *e, *p, *s;
  int level;
  bool ended;

  CzStream(const uchar *text, size_t n) : b(text), e(text + n), p(text), s(text), level(0), ended(false) {}

  int next() {
    if (ended) return 0;
    for (;;) {
      if (p < e) {
        uchar w = CZ_SORT_TABLE[level][*p];
        if (w == 0) {
          p++;
          continue;
        }
        if (w == 2) {
          const uchar *q = p;
          while (q < e && CZ_SORT_TABLE[level][*q] == 2) q++;
          if (q == e) {  // trailing separators give nothing
            p = e;
            continue;
          }
          if (level == 3) {
            p++;
          } else {
            p = q;
            if (level < 2) {
              level = 1 - level;
              const uchar *t = p;
              p = s;
              s = t;
            }
          }
          return 2;
        }
        if (w == 255) {
          for (const CzDouble &d : cz_doubles) {
            if ((size_t)(e - p) >= d.len && memcmp(p, d.text, d.len) == 0) {
              p += d.len;
              return d.w[level];
            }
          }
          p++;  // not reached with the shipped tables
          continue;
        }
        p++;
        return w;
      }
      if (level == 3) {
        ended = true;
        return 0;
      }
      if (level == 0) {
        level = 1;
        p = s;
      } else {
        level++;
        p = b;
      }
      return 1;
    }
  }
};

// ---- cp1250_czech_cs -----------------------------------------------------------------

struct WinDouble {
  const char *text;
  uchar len;
  uchar w[2];
};

const WinDouble win_doubles[] = {
    {"ch", 2, {173, 3}}, {"c", 1, {166, 2}}, {"Ch", 2, {173, 2}},
    {"CH", 2, {173, 1}}, {"C", 1, {166, 1}},
};

const uchar *const win_pass[2] = {_sort_order_win1250ch1, _sort_order_win1250ch2};

// Pass 1 over the text, pass 2 over it again, then 0.
struct WinStream {
  const uchar *b, *e, *p;
  int pass;
  bool ended;

  WinStream(const uchar *text, size_t n) : b(text), e(text + n), p(text), pass(0), ended(false) {}

  int next() {
    if (ended) return 0;
    for (;;) {
      if (p < e) {
        uchar w = win_pass[pass][*p];
        if (w == 255) {
          for (const WinDouble &d : win_doubles) {
            if ((size_t)(e - p) >= d.len && memcmp(p, d.text, d.len) == 0) {
              p += d.len;
              return d.w[pass];
            }
          }
        }
        p++;
        return w;
      }
      if (pass == 0) {
        pass = 1;
        p = b;
        continue;
      }
      ended = true;
      return 0;
    }
  }
};

template <class Stream>
int cmp_streams(const uchar *a, size_t alen, const uchar *b, size_t blen, bool prefix) {
  if (prefix && alen > blen) alen = blen;
  Stream x(a, alen), y(b, blen);
  for (;;) {
    int wa = x.next(), wb = y.next();
    if (wa != wb) return wa - wb;
    if (wa == 0) return 0;
  }
}

template <class Stream>
size_t xfrm_stream(uchar *dst, size_t dstlen, const uchar *src, size_t srclen) {
  Stream st(src, srclen);
  size_t o = 0;
  while (o < dstlen) {
    int w = st.next();
    dst[o++] = (uchar)w;
    if (w == 0) break;
  }
  if (o < dstlen) memset(dst + o, ' ', dstlen - o);
  return dstlen;
}

size_t trim_blanks(const uchar *p, size_t n) {
  while (n > 0 && p[n - 1] == ' ') n--;
  return n;
}

}  // namespace

int zp_strnncoll_czech(const CharSet *, const uchar *a, size_t alen, const uchar *b, size_t blen,
                       bool prefix) {
  return cmp_streams<CzStream>(a, alen, b, blen, prefix);
}

int zp_strnncollsp_czech(const CharSet *, const uchar *a, size_t alen, const uchar *b,
                         size_t blen) {
  return cmp_streams<CzStream>(a, trim_blanks(a, alen), b, trim_blanks(b, blen), false);
}

size_t zp_strnxfrm_czech(const CharSet *, uchar *dst, size_t dstlen, const uchar *src,
                         size_t srclen) {
  return xfrm_stream<CzStream>(dst, dstlen, src, srclen);
}

// The stream of n bytes holds at most 4n + 4 weights (each byte at most once
// per level, the three level separators and the end mark), so a key of that
// size is never cut.
size_t zp_strnxfrmlen_czech(const CharSet *, size_t len) { return 4 * len + 4; }

int zp_like_range_czech(const CharSet *cs, const char *ptr, size_t ptr_length, char escape,
                        char w_one, char w_many, size_t res_length, char *min_str, char *max_str,
                        size_t *min_length, size_t *max_length) {
  const char *end = ptr + ptr_length;
  char *min_org = min_str, *min_end = min_str + res_length;
  for (; ptr != end && min_str != min_end; ptr++) {
    if (*ptr == w_one || *ptr == w_many) break;
    if (*ptr == escape && ptr + 1 != end) ptr++;
    uchar w = CZ_SORT_TABLE[0][(uchar)*ptr];
    if (w == 0) continue;
    if (w == 1 || w == 2 || w == 255) break;
    *min_str++ = *max_str++ = *ptr;
  }
  size_t len = (size_t)(min_str - min_org);
  *min_length = (cs->state & CS_BINSORT) ? len : res_length;
  *max_length = res_length;
  while (min_str != min_end) {
    *min_str++ = ' ';
    *max_str++ = '9';
  }
  return 0;
}

int zp_strnncoll_win1250ch(const CharSet *, const uchar *a, size_t alen, const uchar *b,
                           size_t blen, bool prefix) {
  return cmp_streams<WinStream>(a, alen, b, blen, prefix);
}

int zp_strnncollsp_win1250ch(const CharSet *, const uchar *a, size_t alen, const uchar *b,
                             size_t blen) {
  return cmp_streams<WinStream>(a, trim_blanks(a, alen), b, trim_blanks(b, blen), false);
}

size_t zp_strnxfrm_win1250ch(const CharSet *, uchar *dst, size_t dstlen, const uchar *src,
                             size_t srclen) {
  return xfrm_stream<WinStream>(dst, dstlen, src, srclen);
}

int zp_like_range_win1250ch(const CharSet *cs, const char *ptr, size_t ptr_length, char escape,
                            char w_one, char w_many, size_t res_length, char *min_str,
                            char *max_str, size_t *min_length, size_t *max_length) {
  const char *end = ptr + ptr_length;
  char *min_org = min_str, *min_end = min_str + res_length;
  bool only_blanks = true;
  for (; ptr != end && min_str != min_end; ptr++) {
    if (*ptr == w_one || *ptr == w_many) break;
    if (*ptr == escape && ptr + 1 != end) ptr++;
    uchar c = (uchar)*ptr;
    *min_str++ = (char)like_range_prefix_min_win1250ch[c];
    *max_str++ = (char)like_range_prefix_max_win1250ch[c];
    if (like_range_prefix_min_win1250ch[c] != ' ') only_blanks = false;
  }
  size_t len = (size_t)(min_str - min_org);
  *min_length = (cs->state & CS_BINSORT) ? len : res_length;
  *max_length = res_length;
  while (min_str != min_end) {
    *min_str++ = ' ';
    *max_str++ = (char)0xFF;
  }
  return only_blanks ? 1 : 0;
}

// Trailing word separators (blank and tab) give no weight, so texts that
// differ only in them compare equal and must hash alike: drop them, then
// fold the byte weights as the simple collation does.
void zp_hash_sort_czech(const CharSet *cs, const uchar *key, size_t len, unsigned long *nr1,
                        unsigned long *nr2) {
  while (len > 0 && CZ_SORT_TABLE[0][key[len - 1]] == 2) len--;
  zp_hash_sort_simple(cs, key, len, nr1, nr2);
}

extern const CollationOps zp_collation_latin2_czech_ci_handler = {
    nullptr,          zp_strnncoll_czech,  zp_strnncollsp_czech, zp_strnxfrm_czech,
    zp_strnxfrmlen_czech, zp_like_range_czech, zp_wildcmp_bin,   zp_strcasecmp_8bit,
    zp_instr_simple,  zp_hash_sort_czech,  zp_propagate_simple};

extern const CollationOps zp_collation_czech_ci_handler = {
    nullptr,          zp_strnncoll_win1250ch,  zp_strnncollsp_win1250ch, zp_strnxfrm_win1250ch,
    zp_strnxfrmlen_simple, zp_like_range_win1250ch, zp_wildcmp_8bit,  zp_strcasecmp_8bit,
    zp_instr_simple,  zp_hash_sort_simple,     zp_propagate_simple};
