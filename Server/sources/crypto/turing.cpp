// The Turing stream cipher over a caller-owned context.
//
// The generator keeps the 17 register words in place and rotates the tap
// indices instead: one call runs 17 rounds of 5 steps, 85 steps in all, so
// the register is back in its starting alignment after every call.
#include "crypto/turing.h"

#include <cstring>

#include "frame/error.h"

namespace {

enum { LFSRLEN = 17, MAXKEY = 32, MAXKIV = 48 };

inline uint32_t rotl(uint32_t w, unsigned r) { return r ? (w << r) | (w >> (32 - r)) : w; }
inline uint8_t byte_of(uint32_t w, int p) { return (uint8_t)(w >> (24 - 8 * p)); }  // p 0 = most significant
inline uint32_t be_word(const uint8_t *b) {
  return (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
}
inline void put_be(uint32_t w, uint8_t *b) {
  b[0] = (uint8_t)(w >> 24);
  b[1] = (uint8_t)(w >> 16);
  b[2] = (uint8_t)(w >> 8);
  b[3] = (uint8_t)w;
}

// Fixed S-box mixing of a word, one byte position at a time from the top.
uint32_t fixed_s(uint32_t w) {
  for (int p = 0; p < 4; p++) {
    uint32_t b = Sbox[byte_of(w, p)];
    unsigned shift = 24 - 8 * p;
    uint32_t mask = ~(0xFFu << shift);
    w = ((w ^ rotl(Qbox[b], 8 * p)) & mask) | (b << shift);
  }
  return w;
}

// Word-wise pseudo-Hadamard transform: the last word gains the sum of the
// others, then each other word gains the new last one.
void mixwords(uint32_t *w, int n) {
  if (n < 2) return;
  uint32_t sum = 0;
  for (int i = 0; i < n - 1; i++) sum += w[i];
  w[n - 1] += sum;
  for (int i = 0; i < n - 1; i++) w[i] += w[n - 1];
}

// The keyed S-box function after a left rotation of r bits.
inline uint32_t keyed_s(const TuringCtx *c, uint32_t w, unsigned r) {
  w = rotl(w, r);
  return c->S0[w >> 24] ^ c->S1[(w >> 16) & 0xFF] ^ c->S2[(w >> 8) & 0xFF] ^ c->S3[w & 0xFF];
}

// Logical register word i when the register has stepped `off` times.
#define RW(i) R[((off) + (i)) % LFSRLEN]

// Steps the register once: the word leaving at logical position 0 is
// replaced in place by the new word, which becomes logical position 16.
inline void step(uint32_t *R, int off) {
  uint32_t r0 = RW(0);
  RW(0) = RW(15) ^ RW(4) ^ (r0 << 8) ^ Multab[r0 >> 24];
}

// One round at register offset `off` (a multiple of 5): 20 bytes of output.
// Inlined into the unrolled generator so that every register index is a
// constant.
__attribute__((always_inline)) inline void round20(TuringCtx *c, int off0, uint8_t *out) {
  uint32_t *R = c->R;
  int off = off0;
  step(R, off);
  off++;
  uint32_t a = RW(16), b = RW(13), cc = RW(6), d = RW(1), e = RW(0);
  e += a + b + cc + d;
  a += e, b += e, cc += e, d += e;
  a = keyed_s(c, a, 0), b = keyed_s(c, b, 8), cc = keyed_s(c, cc, 16), d = keyed_s(c, d, 24), e = keyed_s(c, e, 0);
  e += a + b + cc + d;
  a += e, b += e, cc += e, d += e;
  step(R, off), off++;
  step(R, off), off++;
  step(R, off), off++;
  a += RW(14), b += RW(12), cc += RW(8), d += RW(1), e += RW(0);
  put_be(a, out), put_be(b, out + 4), put_be(cc, out + 8), put_be(d, out + 12), put_be(e, out + 16);
  step(R, off);
}

#undef RW

// One keyed S-box table (byte position p) from the key words' bytes kb:
// four chains at a time, which the processor overlaps.
void keyed_table(uint32_t *tab, const uint8_t *kb, int n, int p) {
  const unsigned shift = 24 - 8 * p;
  const uint32_t mask = ~(0xFFu << shift);
  for (int j0 = 0; j0 < 256; j0 += 4) {
    uint32_t k[4], w[4] = {};
    for (int g = 0; g < 4; g++) k[g] = (uint32_t)(j0 + g);
    for (int i = 0; i < n; i++) {
      const unsigned rot = (unsigned)(i + 8 * p);
#pragma GCC unroll 4
      for (int g = 0; g < 4; g++) {
        k[g] = Sbox[kb[i] ^ k[g]];
        w[g] ^= rotl(Qbox[k[g]], rot);
      }
    }
    for (int g = 0; g < 4; g++) tab[j0 + g] = (w[g] & mask) | (k[g] << shift);
  }
}

}  // namespace

void turing_key(TuringCtx *ctx, const uint8_t *key, int32_t length) {
  int32_t used = length < 4 || !key ? 0 : (length > MAXKEY ? MAXKEY : length & ~3);
  ctx->keylen = 0;
  for (int32_t i = 0; i < used; i += 4) ctx->K[ctx->keylen++] = fixed_s(be_word(key + i));
  mixwords(ctx->K, ctx->keylen);
  // Each table entry j runs a chain through the key words; the chains are
  // independent, so many of them advance together one key word at a time.
  uint32_t *tabs[4] = {ctx->S0, ctx->S1, ctx->S2, ctx->S3};
  for (int p = 0; p < 4; p++) {
    uint8_t kb[MAXKEY / 4];
    for (int i = 0; i < ctx->keylen; i++) kb[i] = byte_of(ctx->K[i], p);
    keyed_table(tabs[p], kb, ctx->keylen, p);
  }
}

void turing_IV(TuringCtx *ctx, const uint8_t *iv, int32_t length) {
  if (length < 0 || (length & 3) != 0 || length + 4 * ctx->keylen > MAXKIV || (length > 0 && !iv))
    zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  int i = 0;
  for (int32_t j = 0; j < length; j += 4) ctx->R[i++] = fixed_s(be_word(iv + j));
  for (int j = 0; j < ctx->keylen; j++) ctx->R[i++] = ctx->K[j];
  ctx->R[i++] = ((uint32_t)ctx->keylen << 4) | (uint32_t)(length >> 2) | 0x01020300u;
  for (int j = 0; i < LFSRLEN; i++, j++) ctx->R[i] = keyed_s(ctx, ctx->R[j] + ctx->R[i - 1], 0);
  mixwords(ctx->R, LFSRLEN);
}

int turing_gen(TuringCtx *ctx, uint8_t *out) {
#pragma GCC unroll 17
  for (int r = 0; r < LFSRLEN; r++) round20(ctx, (5 * r) % LFSRLEN, out + 20 * r);
  return TURING_BLOCK;
}

void turing_stream_init(TuringCtx *ctx, const uint8_t *key, int32_t length) {
  turing_key(ctx, key, length);
  turing_IV(ctx, nullptr, 0);
  turing_gen(ctx, ctx->keystream);
  ctx->keystream_pos = 0;
}

void turing_stream_xor(TuringCtx *ctx, uint8_t *data, uint64_t len) {
  for (uint64_t i = 0; i < len; i++) {
    data[i] ^= ctx->keystream[ctx->keystream_pos % TURING_BLOCK];
    if (++ctx->keystream_pos >= TURING_STREAM_PERIOD) {
      turing_gen(ctx, ctx->keystream);
      ctx->keystream_pos = 0;
    }
  }
}
