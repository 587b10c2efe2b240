// The layout of a BIT or VARBIT value and the helpers every bit module shares.
//
// A non-NULL value is 4 + (n + 7) / 8 bytes: the bit count n as an unsigned
// 32-bit big-endian number, then the bits, right-aligned so that the data
// bytes read as one big-endian number equal the bit string read as a binary
// numeral. When n is not a multiple of 8 the high 8 - n % 8 bits of the first
// data byte are padding and always zero; every operation keeps them zero.
// B'101' is 00 00 00 03 05.
#pragma once

#include <cstdint>
#include <cstring>

#include "frame/error.h"

// Texts of more bits are refused for VARBIT; text to BIT with no length
// gives this many bits.
inline constexpr uint32_t BIT_TEXT_MAX = 60000;
inline constexpr uint32_t BIT_HDR = 4;

// Data bytes of an n-bit value, in 64 bits so that no count overflows.
inline uint64_t bit_data_bytes(uint64_t n) { return (n + 7) / 8; }
// Whole value length of an n-bit value.
inline uint64_t bit_value_len(uint64_t n) { return BIT_HDR + bit_data_bytes(n); }

inline uint32_t bit_count(const char *v) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(v);
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}
inline void bit_put_count(char *v, uint32_t n) {
  v[0] = static_cast<char>(n >> 24);
  v[1] = static_cast<char>(n >> 16);
  v[2] = static_cast<char>(n >> 8);
  v[3] = static_cast<char>(n);
}
inline unsigned char *bit_data(char *v) { return reinterpret_cast<unsigned char *>(v + BIT_HDR); }
inline const unsigned char *bit_data(const char *v) {
  return reinterpret_cast<const unsigned char *>(v + BIT_HDR);
}

// Mask of the used bits of the first data byte of an n-bit value (0xFF when
// n is a multiple of 8).
inline unsigned char bit_head_mask(uint64_t n) {
  unsigned k = static_cast<unsigned>(n % 8);
  return k ? static_cast<unsigned char>((1u << k) - 1) : 0xFF;
}

// Bit i of an n-bit value's data, counted from the front of the string
// (i = 0 is the first bit, i = n - 1 the last).
inline bool bit_get(const unsigned char *data, uint64_t n, uint64_t i) {
  uint64_t r = n - 1 - i;  // position from the last bit
  uint64_t db = bit_data_bytes(n);
  return (data[db - 1 - r / 8] >> (r % 8)) & 1;
}
inline void bit_set(unsigned char *data, uint64_t n, uint64_t i) {
  uint64_t r = n - 1 - i;
  uint64_t db = bit_data_bytes(n);
  data[db - 1 - r / 8] = static_cast<unsigned char>(data[db - 1 - r / 8] | (1u << (r % 8)));
}

// Whether len bytes at p form a sound value: a count field, exactly the data
// bytes that count asks for, and zero padding bits.
inline bool bit_value_ok(const char *p, uint64_t len) {
  if (!p || len < BIT_HDR) return false;
  uint32_t n = bit_count(p);
  if (len != bit_value_len(n)) return false;
  if (n % 8 && (bit_data(p)[0] & ~bit_head_mask(n))) return false;
  return true;
}

// Checks a value that comes from outside (client parameters, stored images,
// restore) before any operation reads it; raises 71 when it is not sound.
inline void bit_check_value(const char *p, uint64_t len) {
  if (!bit_value_ok(p, len)) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
}
