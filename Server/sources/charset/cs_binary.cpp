// The "binary" character set: every byte is a character of its own, case
// changes nothing, and its collation compares bytes with trailing blanks
// significant.
#include <cstring>

#include "charset/cs_mb.h"

int zp_mb_wc_bin(const CharSet *, uint64_t *wc, const uchar *b, const uchar *e) {
  // An empty range is reported before b is read, so b may equal e.
  if (b >= e) return CS_TOOSMALL;
  *wc = *b;
  return 1;
}

int zp_wc_mb_bin(const CharSet *, uint64_t wc, uchar *b, uchar *e) {
  if (b >= e) return CS_TOOSMALL;
  // The room check comes first, so a full buffer gives CS_TOOSMALL even for a value with no byte;
  // 255 is the last that fits.
  if (wc >= 256) return CS_ILSEQ;
  *b = (uchar)wc;
  return 1;
}

void zp_case_str_bin(const CharSet *, char *) {}

// Reports the source length and touches neither buffer.
size_t zp_case_bin(const CharSet *, char *, size_t srclen, char *, size_t) { return srclen; }

int zp_strnncollsp_binary(const CharSet *, const uchar *a, size_t alen, const uchar *b,
                          size_t blen) {
  size_t n = alen < blen ? alen : blen;
  // With a zero length memcmp is not called, so the pointers are not used.
  int r = n ? memcmp(a, b, n) : 0;
  if (r) return r;
  // Equal over the shorter length, the longer text sorts later: "a" against "a " gives -1.
  return alen < blen ? -1 : (alen > blen ? 1 : 0);
}

size_t zp_strnxfrm_bin(const CharSet *, uchar *dst, size_t dstlen, const uchar *src,
                       size_t srclen) {
  size_t n = srclen < dstlen ? srclen : dstlen;
  // A key may be built in place, and memmove also allows overlapping buffers.
  if (dst != src && n) memmove(dst, src, n);
  // "ab" in four bytes becomes 61 62 00 00; a longer source is cut at dstlen.
  if (n < dstlen) memset(dst + n, 0, dstlen - n);
  return dstlen;
}

extern const CharsetOps zp_charset_bin_handler = {
    nullptr,          nullptr,
    zp_numchars_8bit, zp_charpos_8bit,
    zp_well_formed_len_8bit, zp_lengthsp_binary,
    zp_numcells_8bit, zp_mb_wc_bin,
    zp_wc_mb_bin,     zp_case_str_bin,
    zp_case_str_bin,  zp_case_bin,
    zp_case_bin,      zp_snprintf_8bit,
    zp_long10_to_str_8bit, zp_longlong10_to_str_8bit,
    zp_fill_8bit,     zp_strntol_8bit,
    zp_strntoul_8bit, zp_strntoll_8bit,
    zp_strntoull_8bit, zp_strntod_8bit,
    zp_strtoll10_8bit, zp_scan_8bit};

extern const CollationOps zp_collation_binary_handler = {
    nullptr,           zp_strnncoll_binary,  zp_strnncollsp_binary, zp_strnxfrm_bin,
    zp_strnxfrmlen_simple, zp_like_range_simple, zp_wildcmp_bin,    zp_strcasecmp_bin,
    zp_instr_bin,      zp_hash_sort_bin,     zp_propagate_simple};
