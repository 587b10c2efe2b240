// The Turing stream cipher: a 17-word LFSR with a key-dependent nonlinear
// filter producing 20 bytes per round, 340 bytes per generation call. All
// state lives in a caller-owned, zero-filled TuringCtx (no pointers, no
// resources; released as plain memory).
#pragma once

#include <cstdint>

enum { TURING_BLOCK = 340, TURING_STREAM_PERIOD = 3400 };

struct TuringCtx {
  int32_t keylen;  // key words loaded (0..8)
  uint32_t K[8];   // mixed key words
  uint32_t R[17];  // shift register
  uint32_t S0[256], S1[256], S2[256], S3[256];  // keyed S-box tables, S0 by the top byte
  int32_t keystream_pos;  // the user's read position (0..3399)
  uint8_t keystream[TURING_BLOCK];
};

// Loads a key: the first min(32, length rounded down to a multiple of 4)
// bytes are used, the rest ignored; shorter than 4 bytes is the empty key.
void turing_key(TuringCtx *ctx, const uint8_t *key, int32_t length);
// Loads an IV into a keyed context. The length must be a multiple of 4 with
// length + 4 * keylen at most 48 (raises error 578 otherwise); iv may be
// null with length 0.
void turing_IV(TuringCtx *ctx, const uint8_t *iv, int32_t length);
// Writes the next 340 keystream bytes to out and returns 340.
int turing_gen(TuringCtx *ctx, uint8_t *out);

// The stream rule shared by every enciphered byte stream: key with an empty
// IV and generate the first block (position 0) ...
void turing_stream_init(TuringCtx *ctx, const uint8_t *key, int32_t length);
// ... then XOR byte i with keystream[pos % 340], pos + 1, and a new block
// every 3400 bytes. Enciphering and deciphering are the same operation.
void turing_stream_xor(TuringCtx *ctx, uint8_t *data, uint64_t len);

// The published tables of the cipher (turing_tab.cpp).
extern const uint8_t Sbox[256];    // 8-bit S-box
extern const uint32_t Qbox[256];  // 8-to-32-bit Q-box
extern const uint32_t Multab[256];  // LFSR feedback multiplication table
