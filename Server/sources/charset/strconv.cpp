// Conversion between character sets: decode each character with the source
// record's mb_wc, encode it with the target's wc_mb. Undecodable bytes are
// skipped one at a time, characters without an encoding dropped.
#include "charset/strconv.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "charset/charset.h"
#include "charset/cs_chinese.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "types/zpvar.h"

namespace {

// Records whose bytes 0x00..0x7F decode and encode as themselves, so runs
// of such bytes can be copied without a lookup.
bool ascii_transparent(const CharSet *cs) {
  const CharsetOps *ops = cs->charset_ops;
  return ops == &zp_charset_utf8_handler || ops == &zp_charset_latin1_handler ||
         ops == &zp_charset_gbk_handler || ops == &zp_charset_gb2312_handler ||
         ops == &zp_charset_big5_handler || ops == &zp_charset_gb18030_handler ||
         ops == &zp_charset_gb18030_2022_handler;
}

// The most bytes the target's encoder writes for one character. The GB13000
// records declare 2 but share the GB18030 encoder, which writes four-byte
// codes.
unsigned real_mbmaxlen(const CharSet *cs) {
  unsigned m = cs->mbmaxlen ? cs->mbmaxlen : 1;
  const CharsetOps *ops = cs->charset_ops;
  if ((ops == &zp_charset_gb18030_handler || ops == &zp_charset_gb18030_2022_handler) && m < 4)
    m = 4;
  return m;
}

// A null source is an empty text.
size_t src_length(const char *src, int src_len) {
  if (!src) return 0;
  return src_len > 0 ? size_t(src_len) : strlen(src);
}

// Whether [p, p + n) meets [lo, lo + len).
bool overlaps(const char *p, size_t n, const char *lo, size_t len) {
  uintptr_t a = reinterpret_cast<uintptr_t>(p), b = reinterpret_cast<uintptr_t>(lo);
  return n && len && a < b + len && b < a + n;
}

int to_int_len(size_t n) {
  if (n > size_t(INT_MAX)) raise_mem_err(ERR_MEM_ALLOC);
  return int(n);
}

// Decoders and encoders the loop can run inline for the common pairs; every
// other record goes through its handler slot. The inline forms give exactly
// what the slots give and hand anything unusual back to them.
enum Codec { CODEC_SLOT, CODEC_UTF8, CODEC_GBK };

Codec codec_of(const CharSet *cs) {
  if (cs->charset_ops == &zp_charset_utf8_handler) return CODEC_UTF8;
  if (cs->charset_ops == &zp_charset_gbk_handler) return CODEC_GBK;
  return CODEC_SLOT;
}

template <Codec D>
inline int decode_one(const CharSet *cs, uint64_t *wc, const uchar *s, const uchar *se) {
  if constexpr (D == CODEC_UTF8) {
    uchar c = s[0];
    if (c >= 0xC2 && c <= 0xDF && se - s >= 2 && (s[1] & 0xC0) == 0x80) {
      *wc = uint64_t(c & 0x1F) << 6 | (s[1] & 0x3F);
      return 2;
    }
    if (c >= 0xE0 && c <= 0xEF && se - s >= 3 && (s[1] & 0xC0) == 0x80 &&
        (s[2] & 0xC0) == 0x80 && (c != 0xE0 || s[1] >= 0xA0)) {
      *wc = uint64_t(c & 0x0F) << 12 | uint64_t(s[1] & 0x3F) << 6 | (s[2] & 0x3F);
      return 3;
    }
  } else if constexpr (D == CODEC_GBK) {
    if (se - s >= 2) {
      unsigned u = gbk_uni_of(unsigned(s[0]) << 8 | s[1]);
      if (u) {
        *wc = u;
        return 2;
      }
    }
  }
  return cs->charset_ops->mb_wc(cs, wc, s, se);
}

template <Codec E>
inline int encode_one(const CharSet *cs, uint64_t wc, uchar *o, uchar *oe) {
  if constexpr (E == CODEC_UTF8) {
    if (wc >= 0x80 && wc < 0x800 && oe - o >= 2) {
      o[0] = uchar(0xC0 | (wc >> 6));
      o[1] = uchar(0x80 | (wc & 0x3F));
      return 2;
    }
    if (wc >= 0x800 && wc < 0x10000 && oe - o >= 3) {
      o[0] = uchar(0xE0 | (wc >> 12));
      o[1] = uchar(0x80 | ((wc >> 6) & 0x3F));
      o[2] = uchar(0x80 | (wc & 0x3F));
      return 3;
    }
  } else if constexpr (E == CODEC_GBK) {
    if (oe - o >= 2) {
      unsigned code = gbk_code_of(wc);
      if (!code) return CS_ILSEQ;
      o[0] = uchar(code >> 8);
      o[1] = uchar(code);
      return 2;
    }
  }
  return cs->charset_ops->wc_mb(cs, wc, o, oe);
}

// The converting loop; returns the end of the output. The output never
// passes oe: a character that would not fit ends the conversion (with the
// bound above this does not happen).
template <Codec D, Codec E>
uchar *convert_t(const CharSet *from, const CharSet *to, const uchar *s, const uchar *se, uchar *o,
                 uchar *oe) {
  bool fast = ascii_transparent(from) && ascii_transparent(to);
  while (s < se) {
    if (fast && *s < 0x80) {
      // A run of ASCII bytes.
      const uchar *r = s;
      while (r < se && *r < 0x80 && r - s < oe - o) r++;
      if (r == s) break;
      memcpy(o, s, size_t(r - s));
      o += r - s;
      s = r;
      continue;
    }
    uint64_t wc = 0;
    int n = decode_one<D>(from, &wc, s, se);
    if (n <= 0) {
      s++;
      continue;
    }
    int w = encode_one<E>(to, wc, o, oe);
    if (w < 0) break;
    o += w;
    s += n;
  }
  return o;
}

uchar *convert(const CharSet *from, const CharSet *to, const uchar *s, const uchar *se, uchar *o,
               uchar *oe) {
  Codec d = codec_of(from), e = codec_of(to);
  if (d == CODEC_UTF8 && e == CODEC_GBK) return convert_t<CODEC_UTF8, CODEC_GBK>(from, to, s, se, o, oe);
  if (d == CODEC_GBK && e == CODEC_UTF8) return convert_t<CODEC_GBK, CODEC_UTF8>(from, to, s, se, o, oe);
  if (d == CODEC_UTF8) return convert_t<CODEC_UTF8, CODEC_SLOT>(from, to, s, se, o, oe);
  if (e == CODEC_UTF8) return convert_t<CODEC_SLOT, CODEC_UTF8>(from, to, s, se, o, oe);
  return convert_t<CODEC_SLOT, CODEC_SLOT>(from, to, s, se, o, oe);
}

char *copy_block(MemCtx *ctx, const char *src, size_t n, int *out_len) {
  char *blk = static_cast<char *>(mc_alloc(ctx, n + 2));
  if (n) memcpy(blk, src, n);
  blk[n] = blk[n + 1] = 0;
  if (out_len) *out_len = to_int_len(n);
  return blk;
}

char *convert_into(const CharSet *from, const CharSet *to, const char *src, size_t n, char *area,
                   size_t bound, int *out_len) {
  // The bound keeps room for the two zero bytes after the text.
  uchar *o = convert(from, to, reinterpret_cast<const uchar *>(src),
                     reinterpret_cast<const uchar *>(src) + n, reinterpret_cast<uchar *>(area),
                     reinterpret_cast<uchar *>(area) + bound - 2);
  o[0] = o[1] = 0;
  if (out_len) *out_len = to_int_len(size_t(reinterpret_cast<char *>(o) - area));
  return area;
}

// Make room for need value bytes (plus a zero byte) in the cell's owned buffer.
char *var_room(ZPVar *v, size_t need) {
  if (need + 1 > UINT32_MAX / 2) raise_mem_err(ERR_MEM_ALLOC);
  if (!v->buf) {
    v->buf = static_cast<char *>(mc_alloc(curr_mem(), need + 1));
    v->cap = uint32_t(need + 1);
  } else if (v->cap < need + 1) {
    uint32_t cap = uint32_t(2 * need + 1);
    v->buf = static_cast<char *>(mc_realloc(mc_owner(v->buf), v->buf, cap));
    v->cap = cap;
  }
  return v->buf;
}

}  // namespace

size_t strconv_bound(const CharSet *from, const CharSet *to, size_t src_len) {
  unsigned minlen = from->mbminlen ? from->mbminlen : 1;
  return real_mbmaxlen(to) * src_len / minlen + 4;
}

char *strconv(MemCtx *ctx, const CharSet *from, const CharSet *to, const char *src, int src_len,
              int *out_len) {
  size_t n = src_length(src, src_len);
  if (from == to) return copy_block(ctx, src, n, out_len);
  size_t bound = strconv_bound(from, to, n);
  char *blk = static_cast<char *>(mc_alloc(ctx, bound));
  return convert_into(from, to, src, n, blk, bound, out_len);
}

char *strconv(const CharSet *from, const CharSet *to, const char *src, int src_len, char *buf,
              int buf_size, int *out_len) {
  size_t n = src_length(src, src_len);
  if (from == to) {
    if (buf_size != 0) {
      if (out_len) *out_len = to_int_len(n);
      return const_cast<char *>(src);
    }
    return copy_block(curr_mem(), src, n, out_len);
  }
  size_t bound = strconv_bound(from, to, n);
  char *area = (buf && buf_size > 0 && size_t(buf_size) >= bound)
                   ? buf
                   : static_cast<char *>(mc_alloc(curr_mem(), bound));
  return convert_into(from, to, src, n, area, bound, out_len);
}

extern "C" char *strcov4c(const CharSet *from, const CharSet *to, const char *src, int src_len,
                          char *buf, int buf_size, int *out_len) {
  return strconv(from, to, src, src_len, buf, buf_size, out_len);
}

ZPVar *strconv(const CharSet *from, const CharSet *to, const char *src, int src_len, ZPVar *var) {
  size_t n = src_length(src, src_len);
  if (var->flags2 & VAR2_OWNS_OBJ) var_clear(var);
  // The source may lie in the cell itself; take it aside before writing.
  char *tmp = nullptr;
  if ((var->buf && overlaps(src, n, var->buf, var->cap)) || overlaps(src, n, var->val.bytes, 8)) {
    tmp = static_cast<char *>(mc_alloc(curr_mem(), n + 1));
    memcpy(tmp, src, n);
    src = tmp;
  }
  if (from == to) {
    if (n <= 8) {
      var->val.i8 = 0;
      if (n) memcpy(var->val.bytes, src, n);
      var->flags &= uint8_t(~(VAR_BYPTR | VAR_OBJECT));
    } else {
      char *b = var_room(var, n);
      memcpy(b, src, n);
      b[n] = 0;
      var->val.ptr = b;
      var->flags = uint8_t((var->flags & ~VAR_OBJECT) | VAR_BYPTR);
    }
    var->len = uint32_t(n);
  } else {
    size_t need = strconv_bound(from, to, n);
    uchar *start, *end;
    if (need <= 8) {
      var->val.i8 = 0;
      var->flags &= uint8_t(~(VAR_BYPTR | VAR_OBJECT));
      start = reinterpret_cast<uchar *>(var->val.bytes);
      end = start + need;
    } else {
      char *b = var_room(var, need);
      b[need] = 0;
      var->val.ptr = b;
      var->flags = uint8_t((var->flags & ~VAR_OBJECT) | VAR_BYPTR);
      start = reinterpret_cast<uchar *>(b);
      end = start + need;
    }
    uchar *o = convert(from, to, reinterpret_cast<const uchar *>(src),
                       reinterpret_cast<const uchar *>(src) + n, start, end);
    // Text in the owned buffer is followed by a zero byte; the bound leaves
    // room for it.
    if (need > 8 && o < end) *o = 0;
    var->len = uint32_t(o - start);
  }
  var->flags |= VAR_NOTNULL;
  if (tmp) mc_free(tmp);
  return var;
}

int64_t str_first_unmapped(const CharSet *from, const CharSet *to, const char *s, size_t len) {
  if (from == to || from->charset_ops == to->charset_ops || len == 0) return -1;
  const bool fast = ascii_transparent(from) && ascii_transparent(to);
  const uchar *p = reinterpret_cast<const uchar *>(s), *e = p + len;
  while (p < e) {
    if (fast && *p < 0x80) {
      p++;
      continue;
    }
    uint64_t wc = 0;
    int n = from->charset_ops->mb_wc(from, &wc, p, e);
    if (n <= 0) {
      p++;
      continue;
    }
    uchar out[8];
    if (to->charset_ops->wc_mb(to, wc, out, out + sizeof out) == CS_ILSEQ) return int64_t(wc);
    p += n;
  }
  return -1;
}

void raise_char_unmapped(int64_t wc, const CharSet *to) {
  char name[24];
  snprintf(name, sizeof name, "U+%04llX", static_cast<unsigned long long>(wc));
  zp_raise(ZP_ERROR, ERR_CHAR_UNMAPPED, name, to->charset_name);
  __builtin_unreachable();
}

void str_check_mapped(const CharSet *from, const CharSet *to, const char *s, size_t len) {
  int64_t wc = str_first_unmapped(from, to, s, len);
  if (wc >= 0) raise_char_unmapped(wc, to);
}

// ---- length helpers --------------------------------------------------------------
int strwlen(const CharSet *cs, const char *s, int len) {
  if (len <= 0 || !cs->charset_ops->ismbchar) return len;
  int err = 0;
  size_t n = cs->charset_ops->well_formed_len(cs, s, s + len, 0x7FFFFFFF, &err);
  return int(n);
}

bool str_well_formed(const CharSet *cs, const char *s, size_t len) {
  const CharsetOps *ops = cs->charset_ops;
  if (len == 0 || !ops->ismbchar) return true;
  const char *p = s, *e = s + len;
  if (!ascii_transparent(cs)) {
    int err = 0;
    size_t n = ops->well_formed_len(cs, p, e, 0x7FFFFFFF, &err);
    return !err && n == len;
  }
  while (p < e) {
    // Eight ASCII bytes at a time, then byte by byte up to the next
    // character that needs the record.
    uint64_t w;
    while (e - p >= 8 && (memcpy(&w, p, 8), (w & 0x8080808080808080ULL) == 0)) p += 8;
    while (p < e && static_cast<uchar>(*p) < 0x80) p++;
    if (p == e) break;
    int err = 0;
    size_t n = ops->well_formed_len(cs, p, e, 1, &err);
    if (err || n == 0) return false;
    p += n;
  }
  return true;
}

int strnlen(const CharSet *cs, const char *s, int len, int n) {
  if (len <= 0) return len < 0 ? 0 : 0;
  if (n < 0) n = 0;
  if (!cs->charset_ops->ismbchar) return n < len ? n : len;
  size_t p = cs->charset_ops->charpos(cs, s, s + len, size_t(n));
  return p < size_t(len) ? int(p) : len;
}

void smemcpy(void *dst, const void *src, int n) {
  if (n < 1 || n > 8) return;
  unsigned char *d = static_cast<unsigned char *>(dst);
  const unsigned char *s = static_cast<const unsigned char *>(src);
  for (int i = n - 1; i >= 0; i--) d[i] = s[i];
}

// ---- time-zone text ------------------------------------------------------------------
namespace {

// Parses a time-zone text; true with the offset in minutes when valid.
bool parse_timez(const char *t, int *minutes) {
  if (!t) return false;
  if ((t[0] | 0x20) != 'g' || (t[1] | 0x20) != 'm' || (t[2] | 0x20) != 't') return false;
  const char *p = t + 3;
  while (*p == ' ') p++;
  if (*p != '+' && *p != '-') return false;
  int sign = *p++ == '-' ? -1 : 1;
  auto dig = [](char c) { return c >= '0' && c <= '9'; };
  if (!dig(p[0]) || !dig(p[1]) || p[2] != ':' || !dig(p[3]) || !dig(p[4])) return false;
  int h = (p[0] - '0') * 10 + (p[1] - '0');
  int m = (p[3] - '0') * 10 + (p[4] - '0');
  p += 5;
  while (*p == ' ') p++;
  if (*p) return false;
  int total = sign * (h * 60 + m);
  if (total < -779 || total > 899) return false;
  *minutes = total;
  return true;
}

}  // namespace

int check_timez(const char *text) {
  int m;
  return parse_timez(text, &m) ? 1 : 0;
}

int timez2sec(const char *text) {
  int m = 0;
  if (!parse_timez(text, &m)) zp_raise(ZP_ERROR, ERR_TIME_ERR, text ? text : "");
  return m * 60;
}
