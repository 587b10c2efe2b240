// The Chinese case-insensitive collations: "gbk_chinese_ci" (double-byte
// characters by their rank in gbk_order), "big5_chinese_ci" (double-byte
// characters by code; sort keys by stroke group) and the GB18030 family
// (multi-byte characters by their bytes read high byte first). Single bytes
// weigh through the record's sort_order. All work on the bytes, never
// decoding to code points.
#include "charset/cs_chinese.h"
#include "charset/cs_mb.h"

#include <climits>
#include <cstddef>
#include <cstring>

namespace {

// ---- character recognisers ------------------------------------------------------
// Each gives the byte length of the multi-byte character at p (wholly before
// e), or 0.
struct GbkChars {
  static unsigned len(const uchar *p, const uchar *e) {
    // The length test stands first, so p[1] is not read when a lead byte is the last byte before
    // e. 0x7F is no trail byte, which leaves a gap that weight() has to close.
    return (e - p >= 2 && p[0] >= 0x81 && p[0] <= 0xFE &&
            ((p[1] >= 0x40 && p[1] <= 0x7E) || (p[1] >= 0x80 && p[1] <= 0xFE)))
               ? 2
               : 0;
  }
  // Call this only where len() gave 2, because any other pair of bytes could index outside
  // gbk_order.
  static int weight(const uchar *p) {
    // Each lead byte owns 190 cells: 63 trails from 0x40 to 0x7E and 127 from 0x80 to 0xFE. Trails
    // above the gap subtract one more, so 0x7E gives cell 62 and 0x80 gives cell 63. Code 0x8140
    // maps to index 0 and 0xFEFE to 125 * 190 + 189 = 23939, the last entry of the table.
    unsigned idx = unsigned(p[0] - 0x81) * 190 + (p[1] < 0x7F ? p[1] - 0x40 : p[1] - 0x41);
    // Adding 0x8100 turns rank 0 into 0x8100, and the mask keeps the weight within the two bytes
    // that the sort key stores for it.
    return int((gbk_order[idx] + 0x8100) & 0xFFFF);
  }
};

struct Big5Chars {
  static unsigned len(const uchar *p, const uchar *e) {
    // Trails come in two blocks with 0x7F to 0xA0 left out. A lead byte followed by anything else
    // counts as a single byte.
    return (e - p >= 2 && p[0] >= 0xA1 && p[0] <= 0xF9 &&
            ((p[1] >= 0x40 && p[1] <= 0x7E) || (p[1] >= 0xA1 && p[1] <= 0xFE)))
               ? 2
               : 0;
  }
  static int weight(const uchar *p) { return int(p[0]) << 8 | p[1]; }
};

// Serves the comparison walk directly and the LIKE range code as an MbLen callback. The second
// byte tells the two forms apart: 0x30 to 0x39 can only open a four-byte character, since two-byte
// trails start at 0x40.
unsigned gb18030_len(const uchar *p, const uchar *e) {
  if (e - p < 2 || p[0] < 0x81 || p[0] > 0xFE) return 0;
  if ((p[1] >= 0x40 && p[1] <= 0x7E) || (p[1] >= 0x80 && p[1] <= 0xFE)) return 2;
  // The check for four available bytes precedes the reads of p[2] and p[3], so a character cut off
  // by the end of the text gives 0 and its bytes are handled singly.
  if (p[1] >= 0x30 && p[1] <= 0x39 && e - p >= 4 && p[2] >= 0x81 && p[2] <= 0xFE &&
      p[3] >= 0x30 && p[3] <= 0x39)
    return 4;
  return 0;
}

// Packs the character into one number: 81 40 gives 0x8140 and 81 30 81 30 gives 0x81308130. The
// length must come from gb18030_len, as every value other than 2 reads four bytes. The casts keep
// the shift by 24 out of signed arithmetic.
uint32_t gb18030_value(const uchar *p, unsigned len) {
  return len == 2 ? uint32_t(p[0]) << 8 | p[1]
                  : uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// ---- comparison -----------------------------------------------------------------
// Walks both texts over the shorter length; *stop receives where the walk
// ended (the shorter length when all compared equal). Returns the first
// difference, or 0.
template <class Chars>
int dbcs_walk(const uchar *sort_order, const uchar *a, const uchar *b, size_t n, size_t *stop) {
  // Both ends are cut to the shorter length, so a double-byte character of the longer text that
  // crosses this limit is not recognised and its lead byte is weighed through sort_order.
  const uchar *ae = a + n, *be = b + n;
  size_t i = 0;
  while (i < n) {
    // Double-byte weights are used only when both sides have a whole character here. If just one
    // side has, the two current bytes are compared by sort_order and the walk moves on by one
    // byte.
    if (Chars::len(a + i, ae) && Chars::len(b + i, be)) {
      int wa = Chars::weight(a + i), wb = Chars::weight(b + i);
      // GBK and BIG5 weights lie between 0 and 0xFFFF, so the subtraction cannot overflow an int.
      if (wa != wb) return wa - wb;
      i += 2;
      continue;
    }
    int wa = sort_order[a[i]], wb = sort_order[b[i]];
    if (wa != wb) return wa - wb;
    i++;
  }
  *stop = i;
  return 0;
}

// The GB18030 walk. A multi-byte character is recognised within its own
// text, so no byte past either text is read; equal characters have equal
// lengths, so both sides advance together.
int gb18030_walk(const uchar *sort_order, const uchar *a, size_t alen, const uchar *b,
                 size_t blen, size_t *stop) {
  size_t n = alen < blen ? alen : blen;
  const uchar *ae = a + alen, *be = b + blen;
  size_t i = 0;
  while (i < n) {
    // Each side is measured against its own end, not the shorter length, so a character that
    // crosses the shorter length is still recognised in the longer text.
    unsigned la = gb18030_len(a + i, ae), lb = gb18030_len(b + i, be);
    if (la && lb) {
      uint32_t va = gb18030_value(a + i, la), vb = gb18030_value(b + i, lb);
      if (va != vb) return int32_t(va - vb);
      // Equal values mean la equals lb: a two-byte value is at most 0xFEFE, while a four-byte
      // value starts at 0x81308130. The character fits in both texts, so i cannot pass n.
      i += la;
      continue;
    }
    // A multi-byte character sorts after whatever single byte stands opposite it, without a look
    // at sort_order.
    if (la) return 1;
    if (lb) return -1;
    // Bytes that weigh alike (a letter and its capital) compare equal and
    // the walk goes on.
    int wa = sort_order[a[i]], wb = sort_order[b[i]];
    if (wa != wb) return wa - wb;
    i++;
  }
  *stop = i;
  return 0;
}

// Equal over the shorter length: 0 for a prefix match, else the difference
// of the lengths.
int end_rule(size_t alen, size_t blen, bool prefix) {
  // The prefix rule works one way only: "abc" against the prefix "ab" gives 0, but "ab" against
  // "abc" still gives -1.
  if (prefix && alen >= blen) return 0;
  ptrdiff_t d = ptrdiff_t(alen) - ptrdiff_t(blen);
  // The difference is limited to the range of int, because a plain cast of a huge length
  // difference could change its sign.
  return d > INT_MAX ? INT_MAX : (d < -INT_MAX ? -INT_MAX : int(d));
}

// Trailing-blank rule: the rest of the longer text decides by its first
// byte that is not a blank.
int space_rule(const uchar *a, size_t alen, const uchar *b, size_t blen, size_t pos) {
  // Expects the texts to have compared equal up to pos. With equal lengths nothing is left to
  // inspect.
  if (alen == blen) return 0;
  // The loop below always scans the longer text through a; swap turns the result round when that
  // text was b. For "ab" against "ab" plus a tab, swap is -1 and the tab is below a blank, so the
  // result is 1: the shorter text sorts later.
  int swap = 1;
  if (alen < blen) {
    a = b;
    alen = blen;
    swap = -1;
  }
  for (size_t i = pos; i < alen; i++)
    if (a[i] != ' ') return a[i] < ' ' ? -swap : swap;
  return 0;
}

template <class Chars>
int dbcs_strnncoll(const CharSet *cs, const uchar *a, size_t alen, const uchar *b, size_t blen,
                   bool prefix) {
  size_t n = alen < blen ? alen : blen, stop = 0;
  int r = dbcs_walk<Chars>(cs->sort_order, a, b, n, &stop);
  // The lengths matter only when the walk found no difference, so stop is not needed here.
  return r ? r : end_rule(alen, blen, prefix);
}

template <class Chars>
int dbcs_strnncollsp(const CharSet *cs, const uchar *a, size_t alen, const uchar *b, size_t blen) {
  size_t n = alen < blen ? alen : blen, stop = 0;
  int r = dbcs_walk<Chars>(cs->sort_order, a, b, n, &stop);
  // On a zero result stop equals the shorter length, which is where the unmatched tail of the
  // longer text begins.
  return r ? r : space_rule(a, alen, b, blen, stop);
}

// Fills the unused end of a sort key with blanks and reports the full dstlen, so the result does
// not tell how many bytes came from weights. A full key is left as it is.
size_t pad_blanks(uchar *dst, size_t dstlen, size_t written) {
  if (written < dstlen) memset(dst + written, ' ', dstlen - written);
  return dstlen;
}

// ---- LIKE ranges -----------------------------------------------------------------
typedef unsigned (*MbLen)(const uchar *p, const uchar *e);

// Builds the lowest and highest strings that can match a LIKE pattern. Both buffers must hold
// res_length bytes; they are written in step, so one position and one remaining length serve for
// both.
int like_range_mb_chinese(const CharSet *cs, MbLen mblen, const char *ptr, size_t ptr_length,
                          char escape, char w_one, char w_many, size_t res_length,
                          char *min_str, char *max_str, size_t *min_length,
                          size_t *max_length) {
  const uchar *p = reinterpret_cast<const uchar *>(ptr), *end = p + ptr_length;
  char *min_org = min_str, *min_end = min_str + res_length;
  // The limit is counted in characters: with res_length 8 and mbmaxlen 2, at most four pattern
  // characters are used. A zero mbmaxlen must not reach the division.
  size_t charlen = cs->mbmaxlen ? res_length / cs->mbmaxlen : res_length;
  for (; p != end && min_str != min_end && charlen > 0; p++, charlen--) {
    unsigned l = mblen(p, end);
    // Whole characters are taken before the escape and wildcard tests, because a trail byte can
    // have the same value as one of those signs. In GBK, 0x5C ('\') and 0x5F ('_') are valid
    // trails and must not be read on their own.
    if (l > 1) {
      // A character that does not fit is left out entirely, so neither bound ends in half a
      // character.
      if (size_t(min_end - min_str) < l) break;
      memcpy(min_str, p, l);
      memcpy(max_str, p, l);
      min_str += l;
      max_str += l;
      // The loop header adds the last step, hence l - 1.
      p += l - 1;
      continue;
    }
    // The character after an escape is copied literally, even if it is a wildcard or multi-byte.
    // An escape at the very end of the pattern has nothing to protect and falls through to the
    // tests below.
    if (char(*p) == escape && p + 1 != end) {
      p++;
      l = mblen(p, end);
      if (l > 1) {
        if (size_t(min_end - min_str) < l) break;
        memcpy(min_str, p, l);
        memcpy(max_str, p, l);
        min_str += l;
        max_str += l;
        p += l - 1;
      } else {
        *min_str++ = *max_str++ = char(*p);
      }
      continue;
    }
    // One unknown character takes one byte in each bound, the lowest value in min_str and the
    // highest in max_str.
    if (char(*p) == w_one) {
      *min_str++ = '\0';
      *max_str++ = char(0xFF);
      continue;
    }
    // Nothing after this wildcard can narrow the range, so the rest of both buffers is filled and
    // the pattern is left. For "ab%" with res_length 8, min_str is "ab" and six zero bytes,
    // max_str is "ab" and six 0xFF bytes; min_length is 2 under CS_BINSORT and 8 otherwise.
    if (char(*p) == w_many) {
      *min_length = (cs->state & CS_BINSORT) ? size_t(min_str - min_org) : res_length;
      *max_length = res_length;
      size_t rest = size_t(min_end - min_str);
      memset(min_str, 0, rest);
      memset(max_str, 0xFF, rest);
      return 0;
    }
    *min_str++ = *max_str++ = char(*p);
  }
  *min_length = *max_length = size_t(min_str - min_org);
  // Without a w_many sign both bounds have the same length, and the blanks behind them are not
  // counted in min_length or max_length.
  size_t rest = size_t(min_end - min_str);
  memset(min_str, ' ', rest);
  memset(max_str, ' ', rest);
  return 0;
}

// Plain functions with the MbLen signature, so that the shared range code can use the recognisers
// through a pointer.
unsigned gbk_mblen(const uchar *p, const uchar *e) { return GbkChars::len(p, e); }
unsigned big5_mblen(const uchar *p, const uchar *e) { return Big5Chars::len(p, e); }

// ---- BIG5 stroke groups -------------------------------------------------------------
struct Big5Group {
  // Both ends of a range are inclusive. The binary search needs the ranges sorted and free of
  // overlaps, so a new entry has to go in at its place by code.
  uint16_t lo, hi, key;
};
// Sorted by lo; codes in no range take the key 0xA140.
const Big5Group big5_groups[] = {
    {0xA259, 0xA259, 0xAB45}, {0xA25A, 0xA25A, 0xADBC}, {0xA25B, 0xA25C, 0xB0AE},
    {0xA25D, 0xA25D, 0xB6C3}, {0xA25E, 0xA25E, 0xBEA7}, {0xA25F, 0xA25F, 0xB6C3},
    {0xA260, 0xA260, 0xA8C3}, {0xA261, 0xA261, 0xBBF5}, {0xA440, 0xA441, 0xA440},
    {0xA442, 0xA453, 0xA442}, {0xA454, 0xA47E, 0xA454}, {0xA4A1, 0xA4FD, 0xA4A1},
    {0xA4FE, 0xA5DF, 0xA4FE}, {0xA5E0, 0xA6E9, 0xA5E0}, {0xA6EA, 0xA8C2, 0xA6EA},
    {0xA8C3, 0xAB44, 0xA8C3}, {0xAB45, 0xADBB, 0xAB45}, {0xADBC, 0xB0AD, 0xADBC},
    {0xB0AE, 0xB3C2, 0xB0AE}, {0xB3C3, 0xB6C2, 0xB3C3}, {0xB6C3, 0xB9AB, 0xB6C3},
    {0xB9AC, 0xBBF4, 0xB9AC}, {0xBBF5, 0xBEA6, 0xBBF5}, {0xBEA7, 0xC074, 0xBEA7},
    {0xC075, 0xC24E, 0xC075}, {0xC24F, 0xC35E, 0xC24F}, {0xC35F, 0xC454, 0xC35F},
    {0xC455, 0xC4D6, 0xC455}, {0xC4D7, 0xC56A, 0xC4D7}, {0xC56B, 0xC5C7, 0xC56B},
    {0xC5C8, 0xC5F0, 0xC5C8}, {0xC5F1, 0xC654, 0xC5F1}, {0xC655, 0xC664, 0xC655},
    {0xC665, 0xC66B, 0xC665}, {0xC66C, 0xC675, 0xC66C}, {0xC676, 0xC678, 0xC676},
    {0xC679, 0xC67C, 0xC679}, {0xC67D, 0xC67D, 0xC67D}, {0xC67E, 0xC67E, 0xC67E},
    {0xC6A1, 0xC6A1, 0xB6C3}, {0xC940, 0xC944, 0xA442}, {0xC945, 0xC94C, 0xA454},
    {0xC94D, 0xC962, 0xA4A1}, {0xC963, 0xC9AA, 0xA4FE}, {0xC9AB, 0xCA59, 0xA5E0},
    {0xCA5A, 0xCBB0, 0xA6EA}, {0xCBB1, 0xCDDC, 0xA8C3}, {0xCDDD, 0xD0C7, 0xAB45},
    {0xD0C8, 0xD44A, 0xADBC}, {0xD44B, 0xD850, 0xB0AE}, {0xD851, 0xDCB0, 0xB3C3},
    {0xDCB1, 0xE0EF, 0xB6C3}, {0xE0F0, 0xE4E5, 0xB9AC}, {0xE4E6, 0xE8F3, 0xBBF5},
    {0xE8F4, 0xECB8, 0xBEA7}, {0xECB9, 0xEFB6, 0xC075}, {0xEFB7, 0xF1EA, 0xC24F},
    {0xF1EB, 0xF3FC, 0xC35F}, {0xF3FD, 0xF5BF, 0xC455}, {0xF5C0, 0xF6D5, 0xC4D7},
    {0xF6D6, 0xF7CF, 0xC56B}, {0xF7D0, 0xF8A4, 0xC5C8}, {0xF8A5, 0xF8ED, 0xC5F1},
    {0xF8EE, 0xF96A, 0xC655}, {0xF96B, 0xF9A1, 0xC665}, {0xF9A2, 0xF9B9, 0xC66C},
    {0xF9BA, 0xF9C5, 0xC676}, {0xF9C6, 0xF9C6, 0xF9C6}, {0xF9C7, 0xF9CB, 0xC679},
    {0xF9CC, 0xF9CF, 0xC67D}, {0xF9D0, 0xF9D0, 0xF9D0}, {0xF9D1, 0xF9D1, 0xC67E},
    {0xF9D2, 0xF9D2, 0xF9C6}, {0xF9D3, 0xF9D3, 0xF9D3}, {0xF9D4, 0xF9D4, 0xF9D4},
    {0xF9D5, 0xF9D5, 0xF9D5}, {0xF9D6, 0xF9D6, 0xB6C3}, {0xF9D7, 0xF9D7, 0xBEA7},
    {0xF9D8, 0xF9D8, 0xB6C3}, {0xF9D9, 0xF9D9, 0xBEA7}, {0xF9DA, 0xF9DA, 0xAB45},
    {0xF9DB, 0xF9DB, 0xB3C3}, {0xF9DC, 0xF9DC, 0xB9AC},
};

}  // namespace

uint16_t big5_group_key(uint16_t code) {
  size_t lo = 0, hi = sizeof(big5_groups) / sizeof(big5_groups[0]);
  // Finds the first range whose hi is not below the code. For 0xA450 that is 0xA442 to 0xA453,
  // giving the key 0xA442.
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (big5_groups[mid].hi < code)
      lo = mid + 1;
    else
      hi = mid;
  }
  // The search may run off the table, so the index is tested before the entry is read. The lo test
  // catches gaps: 0xA262 stops at the range starting with 0xA440, lies below it and takes the
  // default.
  if (lo < sizeof(big5_groups) / sizeof(big5_groups[0]) && big5_groups[lo].lo <= code)
    return big5_groups[lo].key;
  return 0xA140;
}

// ---- GBK ------------------------------------------------------------------------------
int zp_strnncoll_gbk(const CharSet *cs, const uchar *a, size_t alen, const uchar *b, size_t blen,
                     bool prefix) {
  return dbcs_strnncoll<GbkChars>(cs, a, alen, b, blen, prefix);
}

int zp_strnncollsp_gbk(const CharSet *cs, const uchar *a, size_t alen, const uchar *b, size_t blen) {
  return dbcs_strnncollsp<GbkChars>(cs, a, alen, b, blen);
}

size_t zp_strnxfrm_gbk(const CharSet *cs, uchar *dst, size_t dstlen, const uchar *src,
                       size_t srclen) {
  const uchar *se = src + srclen;
  size_t o = 0;
  while (src < se && o < dstlen) {
    if (GbkChars::len(src, se)) {
      // A two-byte weight is not split. With one byte of room left the loop ends and that byte
      // becomes a blank.
      if (dstlen - o < 2) break;
      int w = GbkChars::weight(src);
      dst[o++] = uchar(w >> 8);
      dst[o++] = uchar(w);
      src += 2;
    } else {
      // Bytes that form no whole character, such as a lead byte at the end of the text, also go
      // through sort_order, so src advances on every turn.
      dst[o++] = cs->sort_order[*src++];
    }
  }
  return pad_blanks(dst, dstlen, o);
}

int zp_like_range_gbk(const CharSet *cs, const char *ptr, size_t ptr_length, char escape,
                      char w_one, char w_many, size_t res_length, char *min_str, char *max_str,
                      size_t *min_length, size_t *max_length) {
  return like_range_mb_chinese(cs, gbk_mblen, ptr, ptr_length, escape, w_one, w_many, res_length,
                               min_str, max_str, min_length, max_length);
}

// ---- BIG5 -----------------------------------------------------------------------------
int zp_strnncoll_big5(const CharSet *cs, const uchar *a, size_t alen, const uchar *b, size_t blen,
                      bool prefix) {
  return dbcs_strnncoll<Big5Chars>(cs, a, alen, b, blen, prefix);
}

int zp_strnncollsp_big5(const CharSet *cs, const uchar *a, size_t alen, const uchar *b,
                        size_t blen) {
  return dbcs_strnncollsp<Big5Chars>(cs, a, alen, b, blen);
}

size_t zp_strnxfrm_big5(const CharSet *cs, uchar *dst, size_t dstlen, const uchar *src,
                        size_t srclen) {
  const uchar *se = src + srclen;
  size_t o = 0;
  while (src < se && o < dstlen) {
    if (Big5Chars::len(src, se)) {
      if (dstlen - o < 2) break;
      // The key comes from the stroke group rather than the code, so characters of one group share
      // it: 0xA440 and 0xA441 both write A4 40.
      uint16_t key = big5_group_key(uint16_t(src[0] << 8 | src[1]));
      dst[o++] = uchar(key >> 8);
      dst[o++] = uchar(key);
      src += 2;
    } else {
      dst[o++] = cs->sort_order[*src++];
    }
  }
  return pad_blanks(dst, dstlen, o);
}

int zp_like_range_big5(const CharSet *cs, const char *ptr, size_t ptr_length, char escape,
                       char w_one, char w_many, size_t res_length, char *min_str, char *max_str,
                       size_t *min_length, size_t *max_length) {
  return like_range_mb_chinese(cs, big5_mblen, ptr, ptr_length, escape, w_one, w_many, res_length,
                               min_str, max_str, min_length, max_length);
}

// ---- GB18030 (both editions and GB13000; each record brings its sort_order) --------
int zp_strnncoll_gb18030(const CharSet *cs, const uchar *a, size_t alen, const uchar *b,
                         size_t blen, bool prefix) {
  size_t stop = 0;
  int r = gb18030_walk(cs->sort_order, a, alen, b, blen, &stop);
  return r ? r : end_rule(alen, blen, prefix);
}

int zp_strnncollsp_gb18030(const CharSet *cs, const uchar *a, size_t alen, const uchar *b,
                           size_t blen) {
  size_t stop = 0;
  int r = gb18030_walk(cs->sort_order, a, alen, b, blen, &stop);
  return r ? r : space_rule(a, alen, b, blen, stop);
}

size_t zp_strnxfrm_gb18030(const CharSet *cs, uchar *dst, size_t dstlen, const uchar *src,
                           size_t srclen) {
  const uchar *se = src + srclen;
  size_t o = 0;
  while (src < se && o < dstlen) {
    uchar c = *src;
    // 0x80 and 0xFF are outside the lead byte range and are weighed like ordinary single bytes.
    if (c < 0x81 || c > 0xFE) {
      dst[o++] = cs->sort_order[c];
      src++;
      continue;
    }
    // A lead byte: the character's bytes go unchanged, never past either end.
    size_t l = 4;
    if (se - src >= 2 && ((src[1] >= 0x40 && src[1] <= 0x7E) || (src[1] >= 0x80 && src[1] <= 0xFE)))
      l = 2;
    // Four bytes are assumed whenever the second byte is not a two-byte trail, so the length is
    // cut to what the source still has and then to the room in the key. Unlike the GBK key, this
    // one may end inside a character. As l stays at least 1, the loop ends.
    if (l > size_t(se - src)) l = size_t(se - src);
    if (l > dstlen - o) l = dstlen - o;
    memcpy(dst + o, src, l);
    o += l;
    src += l;
  }
  return pad_blanks(dst, dstlen, o);
}

int zp_like_range_gb18030(const CharSet *cs, const char *ptr, size_t ptr_length, char escape,
                          char w_one, char w_many, size_t res_length, char *min_str,
                          char *max_str, size_t *min_length, size_t *max_length) {
  return like_range_mb_chinese(cs, gb18030_len, ptr, ptr_length, escape, w_one, w_many,
                               res_length, min_str, max_str, min_length, max_length);
}

// This and the next three functions pass everything on to their GB18030 counterparts. Results can
// differ between the editions only through the record in cs, so a change to the shared code
// affects both.
int zp_strnncoll_gb18030_2022(const CharSet *cs, const uchar *a, size_t alen, const uchar *b,
                              size_t blen, bool prefix) {
  return zp_strnncoll_gb18030(cs, a, alen, b, blen, prefix);
}

int zp_strnncollsp_gb18030_2022(const CharSet *cs, const uchar *a, size_t alen, const uchar *b,
                                size_t blen) {
  return zp_strnncollsp_gb18030(cs, a, alen, b, blen);
}

size_t zp_strnxfrm_gb18030_2022(const CharSet *cs, uchar *dst, size_t dstlen, const uchar *src,
                                size_t srclen) {
  return zp_strnxfrm_gb18030(cs, dst, dstlen, src, srclen);
}

int zp_like_range_gb18030_2022(const CharSet *cs, const char *ptr, size_t ptr_length, char escape,
                               char w_one, char w_many, size_t res_length, char *min_str,
                               char *max_str, size_t *min_length, size_t *max_length) {
  return zp_like_range_gb18030(cs, ptr, ptr_length, escape, w_one, w_many, res_length, min_str,
                               max_str, min_length, max_length);
}

// ---- handler tables -------------------------------------------------------------------
extern const CollationOps zp_collation_gbk_ci_handler = {
    nullptr,          zp_strnncoll_gbk,    zp_strnncollsp_gbk, zp_strnxfrm_gbk,
    zp_strnxfrmlen_simple, zp_like_range_gbk, zp_wildcmp_mb,    zp_strcasecmp_mb,
    zp_instr_mb,      zp_hash_sort_simple, zp_propagate_simple,
};

// Entries are matched to the CollationOps members by position, so their order must follow that
// structure.
extern const CollationOps zp_collation_big5_ci_handler = {
    nullptr,          zp_strnncoll_big5,   zp_strnncollsp_big5, zp_strnxfrm_big5,
    zp_strnxfrmlen_simple, zp_like_range_big5, zp_wildcmp_mb,   zp_strcasecmp_mb,
    zp_instr_mb,      zp_hash_sort_simple, zp_propagate_simple,
};

extern const CollationOps zp_collation_gb18030_ci_handler = {
    nullptr,          zp_strnncoll_gb18030, zp_strnncollsp_gb18030, zp_strnxfrm_gb18030,
    zp_strnxfrmlen_simple, zp_like_range_gb18030, zp_wildcmp_mb,  zp_strcasecmp_mb,
    zp_instr_mb,      zp_hash_sort_simple,  zp_propagate_simple,
};

// Differs from the table above only in the four forwarding functions.
extern const CollationOps zp_collation_gb18030_2022_ci_handler = {
    nullptr,          zp_strnncoll_gb18030_2022, zp_strnncollsp_gb18030_2022,
    zp_strnxfrm_gb18030_2022, zp_strnxfrmlen_simple, zp_like_range_gb18030_2022,
    zp_wildcmp_mb,    zp_strcasecmp_mb,     zp_instr_mb,
    zp_hash_sort_simple, zp_propagate_simple,
};
