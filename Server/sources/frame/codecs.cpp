// Byte-level codecs and hashes: see codecs.h.
//
// Integer hashes are computed on unsigned words so that their wrap-around is
// defined; results are converted back to the signed forms callers store.
#include "frame/codecs.h"

#include <climits>
#include <cstring>

#include "frame/error.h"
#include "frame/memctx.h"

// ---- tables -----------------------------------------------------------------

const char base64_table[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

namespace {
// The lookup and CRC tables are computed at compile time.
struct CodecTables {
  int8_t lookup[128];
  uint32_t crc[256];
};

constexpr CodecTables make_tables() {
  CodecTables t{};
  for (int i = 0; i < 128; i++) t.lookup[i] = -1;
  const char *alpha = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; i++) t.lookup[(unsigned char)alpha[i]] = (int8_t)i;
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i << 8;
    for (int b = 0; b < 8; b++) c = (c & 0x8000) ? ((c << 1) ^ 0x1021) : (c << 1);
    t.crc[i] = c & 0xFFFF;
  }
  return t;
}

constexpr CodecTables kTables = make_tables();
}  // namespace

const int8_t (&base64_lookup)[128] = kTables.lookup;
const uint32_t (&crctttab)[256] = kTables.crc;

// ---- Base64 encoding --------------------------------------------------------

namespace {
// Encodes the group of n (1 to 3) bytes at p into 4 characters at out.
inline void b64_group(const unsigned char *p, int n, char *out) {
  unsigned b0 = p[0], b1 = n > 1 ? p[1] : 0, b2 = n > 2 ? p[2] : 0;
  out[0] = base64_table[b0 >> 2];
  out[1] = base64_table[((b0 & 3) << 4) | (b1 >> 4)];
  out[2] = n > 1 ? base64_table[((b1 & 15) << 2) | (b2 >> 6)] : '=';
  out[3] = n > 2 ? base64_table[b2 & 63] : '=';
}

inline int64_t b64_enc_chars(int len) { return len > 0 ? 4 * (((int64_t)len + 2) / 3) : 0; }
}  // namespace

int base64_encode(const void *data, int len, char *out) {
  const unsigned char *p = static_cast<const unsigned char *>(data);
  char *o = out;
  for (int i = 0; i < len; i += 3, o += 4) b64_group(p + i, len - i < 3 ? len - i : 3, o);
  *o = 0;
  return (int)(o - out);
}

char *base64_encode(const void *data, int len, int *out_len) {
  if (len < 0) len = 0;
  int64_t room = 4 * ((int64_t)len / 3) + 5;
  if (room > INT_MAX) raise_mem_err(ERR_MEM_ALLOC);
  char *out = static_cast<char *>(mc_alloc(curr_mem(), (size_t)room));
  int n = base64_encode(data, len, out);
  if (out_len) *out_len = n;
  return out;
}

int base64_encode_lf(const void *data, int len, char *out) {
  const unsigned char *p = static_cast<const unsigned char *>(data);
  char *o = out;
  int line = 0;
  for (int i = 0; i < len; i += 3) {
    if (line == 76) {
      *o++ = '\n';
      line = 0;
    }
    b64_group(p + i, len - i < 3 ? len - i : 3, o);
    o += 4;
    line += 4;
  }
  // Only a full last group closes a full line; a padded one never does.
  if (line == 76 && len % 3 == 0) *o++ = '\n';
  return (int)(o - out);
}

int base64_encode_lf_len(const void *, int len) {
  if (len <= 0) return 0;
  return (int)(len / 57 + b64_enc_chars(len));
}

// ---- Base64 decoding --------------------------------------------------------

namespace {
inline int b64_value(unsigned char c) { return c < 128 ? base64_lookup[c] : -1; }

// The plain decoder shared by both forms: reads at most len characters,
// stopping at a NUL or a '='. With strict_pad, a '=' first or second in a
// group makes it return -1. Writes at most limit bytes when limit >= 0 and
// returns -1 when there are more.
int b64_decode_plain(const char *text, int len, char *out, bool strict_pad, int64_t limit) {
  int pos = 0;  // position in the group
  unsigned acc = 0;
  int n = 0;
  for (int i = 0; i < len; i++) {
    unsigned char c = (unsigned char)text[i];
    if (c == 0) break;
    if (c == '=') {
      if (strict_pad && pos < 2) return -1;
      break;
    }
    int v = b64_value(c);
    if (v < 0) continue;
    acc = (acc << 6) | (unsigned)v;
    if (pos > 0) {
      // Each character after the first of a group completes one byte.
      if (limit >= 0 && n >= limit) return -1;
      out[n++] = (char)((acc >> (6 - 2 * pos)) & 0xFF);
    }
    pos = (pos + 1) & 3;
    if (pos == 0) acc = 0;
  }
  out[n] = 0;
  return n;
}

[[noreturn]] void b64_fail(const char *why) {
  zp_raise(ZP_ERROR, ERR_BASE64_DEC_ERROR, why);
  throw ZPEx1{{ZP_ERROR, ERR_BASE64_DEC_ERROR}};  // not reached: level 3 throws
}
}  // namespace

int base64_decode(const char *text, int len, char *out) {
  return b64_decode_plain(text, len, out, false, -1);
}

char *base64_decode(const char *text, int len, int *out_len) {
  if (len < 0) len = 0;
  int64_t room = 3 * ((int64_t)len / 4);
  char *out = static_cast<char *>(mc_alloc(curr_mem(), (size_t)room + 1));
  int n = b64_decode_plain(text, len, out, true, room);
  if (n < 0) {
    mc_free(out);
    return nullptr;
  }
  if (out_len) *out_len = n;
  return out;
}

int base64_decode_lf(const char *text, int len, char *out) {
  int pos = 0;       // position in the group
  int yield = 3;     // bytes the current group gives
  bool padded = false;
  uint32_t acc = 0;
  int n = 0;
  for (int i = 0; i < len; i++) {
    unsigned char c = (unsigned char)text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    int v;
    if (c == '=') {
      if (!padded) {
        if (pos < 2) b64_fail("解码序列出现意外字符\"=\"");
        padded = true;
        yield = pos == 2 ? 1 : 2;
      }
      v = 0;
    } else {
      v = b64_value(c);
      if (v < 0) b64_fail("解码序列出现无效字符");
      // After a '=' in the third place the fourth character counts as 0.
      if (pos == 3 && yield == 1) v = 0;
    }
    acc = (acc << 6) | (uint32_t)v;
    if (++pos == 4) {
      out[n++] = (char)(acc >> 16);
      if (yield > 1) out[n++] = (char)(acc >> 8);
      if (yield > 2) out[n++] = (char)acc;
      pos = 0;
      acc = 0;
      yield = 3;
    }
  }
  if (pos != 0) b64_fail("无效的结束序列");
  return n;
}

int base64_decode_lf_len(const char *, int len) {
  if (len <= 0) return 0;
  return (int)(3 * (int64_t)len / 4);
}

// ---- CRC and hashes ---------------------------------------------------------

uint16_t crc(const void *data, int len) {
  const unsigned char *p = static_cast<const unsigned char *>(data);
  uint32_t c = 0;
  for (int i = 0; i < len; i++) c = ((c << 8) ^ crctttab[((c >> 8) ^ p[i]) & 0xFF]) & 0xFFFF;
  return (uint16_t)c;
}

int32_t tag_hash(int32_t seed, const void *data, int len) {
  const unsigned char *p = static_cast<const unsigned char *>(data);
  uint32_t h = (uint32_t)seed;
  if (len < 0) len = 0;
  for (; len >= 4; len -= 4, p += 4) {
    uint32_t w = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
    h = h * 37u ^ w;
  }
  for (int i = 0; i < len; i++) h = h * 37u ^ (uint32_t)(int32_t)(int8_t)p[i];
  return (int32_t)h % 1315423911;
}

int32_t num_hash(int32_t seed, const void *dec, int len) {
  const unsigned char *d = static_cast<const unsigned char *>(dec);
  uint32_t w[5] = {0, 0, 0, 0, 0};
  int scale = 0;
  if (len > 0) {
    scale = d[0] & 0x7F;
    int mag = len - 1;
    if (mag > 16) mag = 16;  // a stored magnitude has at most 16 bytes
    std::memcpy(w, d + 1, (size_t)mag);
  }
  // Rescale to nine fractional digits on 160-bit little-endian words.
  static const uint32_t kPow10[10] = {1,      10,      100,      1000,      10000,
                                      100000, 1000000, 10000000, 100000000, 1000000000};
  if (scale < 9) {
    uint32_t m = kPow10[9 - scale];
    uint64_t carry = 0;
    for (uint32_t &x : w) {
      uint64_t t = (uint64_t)x * m + carry;
      x = (uint32_t)t;
      carry = t >> 32;
    }
  } else {
    for (int left = scale - 9; left > 0; left -= 9) {
      uint32_t m = kPow10[left < 9 ? left : 9];
      uint64_t rem = 0;
      for (int i = 4; i >= 0; i--) {
        uint64_t t = rem << 32 | w[i];
        w[i] = (uint32_t)(t / m);
        rem = t % m;
      }
    }
  }
  int k = 1;
  for (int i = 4; i > 0; i--) {
    if (w[i]) {
      k = i + 1;
      break;
    }
  }
  unsigned char bytes[20];
  for (int i = 0; i < 5; i++)
    for (int b = 0; b < 4; b++) bytes[4 * i + b] = (unsigned char)(w[i] >> (8 * b));
  return tag_hash(seed, bytes, 4 * k);
}

// num_hash's steps over the magnitude in machine integers: the value at
// nine fractional digits (times 10^(9 - scale), or divided by 10^(scale - 9)
// dropping the rest, as num_hash's 160-bit words do), then its 32-bit words
// up to the highest non-zero one (one at least) through tag_hash's word
// step. The sign is read by neither.
int32_t num_hash_exact(int32_t seed, int64_t v, int scale) {
  static const uint64_t kPow10[20] = {1ULL,
                                      10ULL,
                                      100ULL,
                                      1000ULL,
                                      10000ULL,
                                      100000ULL,
                                      1000000ULL,
                                      10000000ULL,
                                      100000000ULL,
                                      1000000000ULL,
                                      10000000000ULL,
                                      100000000000ULL,
                                      1000000000000ULL,
                                      10000000000000ULL,
                                      100000000000000ULL,
                                      1000000000000000ULL,
                                      10000000000000000ULL,
                                      100000000000000000ULL,
                                      1000000000000000000ULL,
                                      10000000000000000000ULL};
  const uint64_t m = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  unsigned __int128 w;
  if (scale < 9)
    w = static_cast<unsigned __int128>(m) * kPow10[9 - scale];
  else
    w = scale - 9 < 20 ? m / kPow10[scale - 9] : 0;
  uint32_t words[4];
  for (int i = 0; i < 4; i++) words[i] = static_cast<uint32_t>(w >> (32 * i));
  int k = 4;
  while (k > 1 && words[k - 1] == 0) k--;
  uint32_t h = static_cast<uint32_t>(seed);
  for (int i = 0; i < k; i++) h = h * 37u ^ words[i];
  return static_cast<int32_t>(h) % 1315423911;
}

int num_canon(const void *dec, int len, unsigned char *out) {
  if (len < 1 || len > 17) return -1;
  const unsigned char *d = static_cast<const unsigned char *>(dec);
  unsigned __int128 m = 0;
  for (int i = len - 1; i >= 1; i--) m = m << 8 | d[i];
  int scale = d[0] & 0x3F;
  unsigned char flag = (unsigned char)(d[0] & ~0x3F);
  if (m == 0) {
    scale = 0;
    flag = (unsigned char)(flag & ~0x80);  // -0 is 0
  } else {
    while (scale > 0 && m % 10 == 0) {
      m /= 10;
      scale--;
    }
  }
  out[0] = (unsigned char)(flag | scale);
  int n = 1;
  do {
    out[n++] = (unsigned char)m;
    m >>= 8;
  } while (m != 0);
  return n;
}

int64_t RSHash(const void *data, int len) {
  const unsigned char *p = static_cast<const unsigned char *>(data);
  uint64_t h = 0;
  uint32_t a = 63689;
  for (int i = 0; i < len; i++) {
    h = h * (uint64_t)(int64_t)(int32_t)a + (uint64_t)(int64_t)(int8_t)p[i];
    a *= 378551u;
  }
  return (int64_t)h;
}

namespace {
inline uint32_t rot32(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }
}  // namespace

uint32_t hash_bytes_uint32(uint32_t k) {
  const uint32_t seed = 0x9E735654u;
  return hash_final32(seed + k, seed, seed);
}

uint32_t hash_final32(uint32_t a, uint32_t b, uint32_t c) {
  c ^= b; c -= rot32(b, 14);
  a ^= c; a -= rot32(c, 11);
  b ^= a; b -= rot32(a, 25);
  c ^= b; c -= rot32(b, 16);
  a ^= c; a -= rot32(c, 4);
  b ^= a; b -= rot32(a, 14);
  c ^= b; c -= rot32(b, 24);
  return c;
}

uint32_t uint32_hash(const void *p, size_t) {
  uint32_t k;
  std::memcpy(&k, p, sizeof k);
  return hash_bytes_uint32(k);
}

// ---- MD5 and its 64-bit-word variant ----------------------------------------

namespace {
const uint32_t kMd5T[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
const int kMd5S[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// One 64-byte block on words of type W. With 32-bit words this is MD5; with
// 64-bit words the rotation (x << s | x >> (32 - s)) lets the bits above the
// lower 32 feed back, which gives the server's own digest.
template <class W>
void md5_block(W state[4], const unsigned char *blk) {
  W x[16];
  for (int i = 0; i < 16; i++)
    x[i] = (W)((uint32_t)blk[4 * i] | (uint32_t)blk[4 * i + 1] << 8 |
               (uint32_t)blk[4 * i + 2] << 16 | (uint32_t)blk[4 * i + 3] << 24);
  W a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; i++) {
    W f;
    int k;
    switch (i >> 4) {
      case 0: f = (b & c) | (~b & d); k = i; break;
      case 1: f = (b & d) | (c & ~d); k = (5 * i + 1) & 15; break;
      case 2: f = b ^ c ^ d; k = (3 * i + 5) & 15; break;
      default: f = c ^ (b | ~d); k = (7 * i) & 15; break;
    }
    int s = kMd5S[i >> 4][i & 3];
    W t = a + f + x[k] + (W)kMd5T[i];
    W r = (W)(t << s) | (W)(t >> (32 - s));
    a = d;
    d = c;
    c = b;
    b = b + r;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

template <class W>
void md5_run(const void *data, int len, unsigned char out[16]) {
  const unsigned char *p = static_cast<const unsigned char *>(data);
  if (len < 0) len = 0;
  W state[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
  int full = len / 64;
  for (int i = 0; i < full; i++) md5_block(state, p + 64 * i);
  // Padding: 0x80, zeros, then the bit count little-endian, in one or two
  // final blocks.
  unsigned char tail[128] = {};
  int rest = len - 64 * full;
  std::memcpy(tail, p + 64 * full, (size_t)rest);
  tail[rest] = 0x80;
  int tail_len = rest < 56 ? 64 : 128;
  uint64_t bits = (uint64_t)len * 8;
  for (int i = 0; i < 8; i++) tail[tail_len - 8 + i] = (unsigned char)(bits >> (8 * i));
  for (int off = 0; off < tail_len; off += 64) md5_block(state, tail + off);
  for (int i = 0; i < 4; i++) {
    uint32_t v = (uint32_t)state[i];
    for (int b = 0; b < 4; b++) out[4 * i + b] = (unsigned char)(v >> (8 * b));
  }
}
}  // namespace

void str_md5(const void *data, int len, unsigned char out[16]) { md5_run<uint64_t>(data, len, out); }

void str_md5_new(const void *data, int len, unsigned char out[16]) { md5_run<uint32_t>(data, len, out); }
