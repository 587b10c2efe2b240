// Block check values and block encryption (see the header).
#include "storage/blkchk.h"

#include <immintrin.h>

#include <cstdio>
#include <cstring>

#include "crypto/turing.h"
#include "frame/memctx.h"
#include "storage/block.h"
#include "storage/encryptor.h"

namespace {

// ---- CRC-16/XMODEM --------------------------------------------------------------

constexpr uint32_t kPoly = 0x11021;  // x^16 + x^12 + x^5 + 1

// tab[k][v]: the CRC register after the byte v followed by k zero bytes,
// starting from 0. tab[0] is the classic byte table; the others let eight
// bytes be folded in one step.
struct CrcTabs {
  uint16_t t[8][256];
  CrcTabs() {
    for (uint32_t v = 0; v < 256; v++) {
      uint32_t c = v << 8;
      for (int i = 0; i < 8; i++) c = (c & 0x8000) ? (c << 1) ^ kPoly : c << 1;
      t[0][v] = static_cast<uint16_t>(c);
    }
    for (int k = 1; k < 8; k++)
      for (int v = 0; v < 256; v++) {
        uint16_t p = t[k - 1][v];
        t[k][v] = static_cast<uint16_t>((p << 8) ^ t[0][p >> 8]);
      }
  }
};
const CrcTabs kTabs;

uint16_t crc_tab(uint16_t crc, const uint8_t *p, size_t len) {
  const auto &t = kTabs.t;
  uint32_t c = crc;
  for (; len >= 8; len -= 8, p += 8) {
    c = t[7][p[0] ^ (c >> 8)] ^ t[6][p[1] ^ (c & 0xFF)] ^ t[5][p[2]] ^ t[4][p[3]] ^ t[3][p[4]] ^ t[2][p[5]] ^
        t[1][p[6]] ^ t[0][p[7]];
  }
  for (; len; len--, p++) c = ((c << 8) ^ t[0][((c >> 8) ^ *p) & 0xFF]) & 0xFFFF;
  return static_cast<uint16_t>(c);
}

// x^n mod P, a polynomial of degree below 16.
uint64_t xpow_mod(int n) {
  uint32_t r = 1;
  for (int i = 0; i < n; i++) {
    r <<= 1;
    if (r & 0x10000) r ^= kPoly;
  }
  return r;
}

// Folding with carry-less multiplication. The message is read as one
// polynomial (first byte, most significant bit first, highest). A 128-bit
// piece A followed by 128k bits is congruent, modulo P and for the purpose
// of the remainder, to A_hi * (x^(128k+64) mod P) + A_lo * (x^(128k) mod P)
// placed at the same end, a value below 2^80: four lanes of 16 bytes are
// folded 64 bytes ahead at a time, then folded into one, and the last
// 128-bit value, taken as 16 message bytes, goes through the table routine
// with the tail. A starting register is the same as its two bytes added to
// the first two message bytes.
struct FoldKeys {
  __m128i k512, k384, k256, k128;  // (x^(n+64) mod P) in the high word, (x^n mod P) in the low one
  FoldKeys() {
    k512 = _mm_set_epi64x(static_cast<long long>(xpow_mod(576)), static_cast<long long>(xpow_mod(512)));
    k384 = _mm_set_epi64x(static_cast<long long>(xpow_mod(448)), static_cast<long long>(xpow_mod(384)));
    k256 = _mm_set_epi64x(static_cast<long long>(xpow_mod(320)), static_cast<long long>(xpow_mod(256)));
    k128 = _mm_set_epi64x(static_cast<long long>(xpow_mod(192)), static_cast<long long>(xpow_mod(128)));
  }
};
const FoldKeys kFold;

__attribute__((target("pclmul,ssse3"))) inline __m128i load_rev(const uint8_t *q) {
  const __m128i rev = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(q)), rev);
}

__attribute__((target("pclmul,ssse3"))) inline __m128i fold(__m128i v, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(v, k, 0x11), _mm_clmulepi64_si128(v, k, 0x00));
}

// Finishes a fold: the four 128-bit lanes of x3..x0 (x0 first in the
// message) into one, the remaining whole 16-byte pieces, then the table
// routine over the last 16 + (len < 16) bytes.
__attribute__((target("pclmul,ssse3"))) uint16_t crc_fold_tail(__m128i x0, __m128i x1, __m128i x2, __m128i x3,
                                                               const uint8_t *p, size_t len) {
  __m128i x = _mm_xor_si128(_mm_xor_si128(fold(x0, kFold.k384), fold(x1, kFold.k256)),
                            _mm_xor_si128(fold(x2, kFold.k128), x3));
  for (; len >= 16; len -= 16, p += 16) x = _mm_xor_si128(fold(x, kFold.k128), load_rev(p));
  alignas(16) uint8_t rest[16];
  const __m128i rev = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  _mm_store_si128(reinterpret_cast<__m128i *>(rest), _mm_shuffle_epi8(x, rev));
  return crc_tab(crc_tab(0, rest, 16), p, len);
}

// len >= 64.
__attribute__((target("pclmul,ssse3"))) uint16_t crc_clmul(uint16_t crc, const uint8_t *p, size_t len) {
  __m128i x0 = _mm_xor_si128(load_rev(p), _mm_set_epi64x(static_cast<long long>(uint64_t{crc} << 48), 0));
  __m128i x1 = load_rev(p + 16), x2 = load_rev(p + 32), x3 = load_rev(p + 48);
  p += 64;
  len -= 64;
  const __m128i k512 = kFold.k512;
  for (; len >= 64; len -= 64, p += 64) {
    x0 = _mm_xor_si128(fold(x0, k512), load_rev(p));
    x1 = _mm_xor_si128(fold(x1, k512), load_rev(p + 16));
    x2 = _mm_xor_si128(fold(x2, k512), load_rev(p + 32));
    x3 = _mm_xor_si128(fold(x3, k512), load_rev(p + 48));
  }
  return crc_fold_tail(x0, x1, x2, x3, p, len);
}

// The same folding on four 512-bit registers, 256 bytes ahead at a time:
// each 128-bit lane of a register is one lane of the scheme above.
struct WideKeys {
  alignas(64) uint64_t k2048[8], k1536[8], k1024[8], k512[8];
  WideKeys() {
    wide(k2048, 2048);
    wide(k1536, 1536);
    wide(k1024, 1024);
    wide(k512, 512);
  }
  static void wide(uint64_t *w, int n) {
    for (int i = 0; i < 8; i += 2) {
      w[i] = xpow_mod(n);
      w[i + 1] = xpow_mod(n + 64);
    }
  }
};
const WideKeys kWide;

#define ZP_WIDE_TARGET __attribute__((target("avx512f,avx512bw,vpclmulqdq,pclmul,ssse3")))

// Byte reversal within each 128-bit lane.
alignas(64) const uint8_t kRev512[64] = {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,
                                         15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,
                                         15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,
                                         15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};

ZP_WIDE_TARGET inline __m512i wload_rev(const uint8_t *q) {
  return _mm512_shuffle_epi8(_mm512_loadu_si512(q), _mm512_load_si512(kRev512));
}

ZP_WIDE_TARGET inline __m512i wfold(__m512i v, __m512i k, __m512i add) {
  // v.hi * k.hi ^ v.lo * k.lo ^ add, lane by lane.
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(v, k, 0x11), _mm512_clmulepi64_epi128(v, k, 0x00), add,
                                   0x96);
}

// len >= 256.
ZP_WIDE_TARGET uint16_t crc_wide(uint16_t crc, const uint8_t *p, size_t len) {
  const __m512i start = _mm512_set_epi64(0, 0, 0, 0, 0, 0, static_cast<long long>(uint64_t{crc} << 48), 0);
  __m512i z0 = _mm512_xor_si512(wload_rev(p), start);
  __m512i z1 = wload_rev(p + 64), z2 = wload_rev(p + 128), z3 = wload_rev(p + 192);
  p += 256;
  len -= 256;
  const __m512i k2048 = _mm512_load_si512(kWide.k2048), k1536 = _mm512_load_si512(kWide.k1536);
  const __m512i k1024 = _mm512_load_si512(kWide.k1024), k512 = _mm512_load_si512(kWide.k512);
  for (; len >= 256; len -= 256, p += 256) {
    z0 = wfold(z0, k2048, wload_rev(p));
    z1 = wfold(z1, k2048, wload_rev(p + 64));
    z2 = wfold(z2, k2048, wload_rev(p + 128));
    z3 = wfold(z3, k2048, wload_rev(p + 192));
  }
  __m512i z = wfold(z0, k1536, wfold(z1, k1024, wfold(z2, k512, z3)));
  for (; len >= 64; len -= 64, p += 64) z = wfold(z, k512, wload_rev(p));
  alignas(64) __m128i lanes[4];
  _mm512_store_si512(lanes, z);
  return crc_fold_tail(lanes[0], lanes[1], lanes[2], lanes[3], p, len);
}

bool use_clmul() {
  static const bool yes = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
  return yes;
}

bool use_wide() {
  static const bool yes = use_clmul() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("vpclmulqdq");
  return yes;
}

// ---- check regions ----------------------------------------------------------------

// The regions a block's check value covers: [0, a_end) and [b_start, size).
// False when the kind header puts them outside the block.
bool crc_regions(const char *b, int size, int *a_end, int *b_start) {
  int kind = blk_kind(b);
  int n = blk_u16(b, BLK_OFF_TUP_NUM);
  int f = blk_u16(b, BLK_OFF_FREE_SIZE);
  *a_end = size;
  *b_start = size;
  if (kind >= 1 && kind <= 13) {
    int end = size - 4 * n - f;
    if (end < BLK_HEAD_SIZE) return false;
    *a_end = end;
    *b_start = size - 4 * n;
  } else if (kind >= 14 && kind <= 16) {
    // R-tree pages: 40-byte entries in leaves (14), 34-byte entries in
    // non-leaf pages (16); kind 15 is not written.
    int entry = kind == 16 ? 34 : 40;
    if (n * entry != size - BLK_HEAD_SIZE - f) return false;
    *a_end = size - f;
  }
  return true;
}

uint16_t region_crc(char *b, int size) {
  int a_end, b_start;
  if (!crc_regions(b, size, &a_end, &b_start)) a_end = b_start = size;
  blk_set_u16(b, BLK_OFF_CHECK_VAL, 0);
  uint16_t c = blk_crc16(0, b, static_cast<size_t>(a_end));
  return blk_crc16(c, b + b_start, static_cast<size_t>(size - b_start));
}

// ---- the per-block keystream ---------------------------------------------------------

// The per-block key text: the encryptor's key text, a letter of the space,
// the block number reduced to five digits, a letter of the block number, the
// check field and the space number. These derivations are part of the format
// of every enciphered block on disk and must never change.
int blk_key_text(char *out, const char *key, int klen, int32_t space_id, int32_t blk_sn, uint16_t check) {
  if (klen > 64) klen = 64;  // the cipher keys on the first 32 bytes only
  std::memcpy(out, key, static_cast<size_t>(klen));
  int n = klen;
  uint16_t space = static_cast<uint16_t>(space_id);
  out[n++] = static_cast<char>('A' + space % 26);
  n += std::snprintf(out + n, 8, "%d", blk_sn % 100000);
  out[n++] = static_cast<char>('a' + static_cast<uint32_t>(blk_sn) % 26);
  n += std::snprintf(out + n, 8, "%u", static_cast<unsigned>(check));
  n += std::snprintf(out + n, 8, "%u", static_cast<unsigned>(space));
  return n;
}

// Combines n bytes with their keystream bytes: a zero byte, or one equal
// to its keystream byte, stays; any other is exclusive-ored with it. Sixteen
// bytes at a time: the kept bytes are masked out of the keystream.
void combine(uint8_t *p, const uint8_t *ks, int n) {
  int i = 0;
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
    __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i *>(ks + i));
    __m128i keep = _mm_or_si128(_mm_cmpeq_epi8(b, zero), _mm_cmpeq_epi8(b, k));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p + i), _mm_xor_si128(b, _mm_andnot_si128(keep, k)));
  }
  for (; i < n; i++) {
    uint8_t b = p[i], k = ks[i];
    p[i] = (b == 0 || b == k) ? b : static_cast<uint8_t>(b ^ k);
  }
}

// Combines bytes 12 to size - 1 with the block's keystream. Keystream byte i
// goes with block byte 12 + i; a zero byte, or one equal to its keystream
// byte, stays, which keeps zeros zero and makes the rule its own inverse.
// The keystream continues past its first 8500 bytes for blocks of 16 KiB.
bool blk_cipher(char *blk, int size, int32_t space_id, int32_t blk_sn) {
  int id = blk_encryptor(blk);
  if (id == 0 || size <= 12) return true;
  int klen = 0;
  const char *key = encryptor_key_text(id, &klen);
  if (!key) return false;
  char text[64 + 24];
  int tlen = blk_key_text(text, key, klen, space_id, blk_sn, blk_check_val(blk));
  constexpr int kMaxStream = (16384 - 12 + TURING_BLOCK - 1) / TURING_BLOCK * TURING_BLOCK;
  alignas(16) uint8_t ks[kMaxStream];
  TuringCtx ctx;
  turing_key(&ctx, reinterpret_cast<const uint8_t *>(text), tlen);
  turing_IV(&ctx, nullptr, 0);
  const int n = size - 12 < kMaxStream ? size - 12 : kMaxStream;
  for (int off = 0; off < n; off += TURING_BLOCK) turing_gen(&ctx, ks + off);
  combine(reinterpret_cast<uint8_t *>(blk) + 12, ks, n);
  // The keyed state and the key text go; the keystream only covers a
  // block whose clear image the pool holds anyway.
  explicit_bzero(&ctx, sizeof ctx);
  explicit_bzero(text, sizeof text);
  return true;
}

}  // namespace

uint16_t blk_crc16_tab(uint16_t crc, const void *data, size_t len) {
  return crc_tab(crc, static_cast<const uint8_t *>(data), len);
}

uint16_t blk_crc16(uint16_t crc, const void *data, size_t len) {
  const auto *p = static_cast<const uint8_t *>(data);
  if (len >= 256 && use_wide()) return crc_wide(crc, p, len);
  if (len >= 64 && use_clmul()) return crc_clmul(crc, p, len);
  return crc_tab(crc, p, len);
}

void block_crc_sized(char *blk, int size) { blk_set_u16(blk, BLK_OFF_CHECK_VAL, region_crc(blk, size)); }

bool check_blk_sized(char *blk, int size) {
  uint16_t stored = blk_check_val(blk);
  int a_end, b_start;
  if (!crc_regions(blk, size, &a_end, &b_start)) {
    blk_set_u16(blk, BLK_OFF_CHECK_VAL, 0);
    return false;
  }
  return region_crc(blk, size) == stored;
}

void block_crc(char *blk) { block_crc_sized(blk, g_blk_size); }

bool check_blk(char *blk) { return check_blk_sized(blk, g_blk_size); }

bool encrypt_blk(char *blk, int size, int32_t space_id, int32_t blk_sn) {
  return blk_cipher(blk, size, space_id, blk_sn);
}

bool decrypt_blk(char *blk, int size, int32_t space_id, int32_t blk_sn) {
  return blk_cipher(blk, size, space_id, blk_sn);
}
