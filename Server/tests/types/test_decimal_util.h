// Helpers of the decimal tests: building values from text or from a raw
// magnitude and scale, and printing them back.
#pragma once

#include <cstring>
#include <string>

#include "types/numeric/decimal.h"

typedef unsigned __int128 dec_u128;

// A value parsed in the free form; the test fails loudly on a bad literal.
// The stored length of d in bytes.
inline int L(const Decimal &d) { return dec_min_len(&d); }

inline Decimal dec_of(const char *text) {
  Decimal d;
  std::memset(&d, 0, sizeof d);
  int st = str2numeric(text, (int)std::strlen(text), &d, -1);
  if (st != DEC_OK) d.flag = 0xFF;  // marks a test literal that did not parse
  return d;
}

inline dec_u128 dec_mag(const Decimal &d) {
  dec_u128 v;
  std::memcpy(&v, d.mag, 16);
  return v;
}

inline std::string u128_text(dec_u128 v) {
  if (v == 0) return "0";
  std::string s;
  while (v) {
    s.insert(s.begin(), (char)('0' + (int)(v % 10)));
    v /= 10;
  }
  return s;
}

inline dec_u128 u128_of(const std::string &s) {
  dec_u128 v = 0;
  for (char c : s) v = v * 10 + (unsigned)(c - '0');
  return v;
}

inline Decimal dec_raw(dec_u128 mag, int scale, bool neg) {
  Decimal d;
  d.flag = (uint8_t)(scale | (neg ? DEC_NEG : 0));
  std::memcpy(d.mag, &mag, 16);
  return d;
}

// Text of a value as numeric2str prints it.
inline std::string dec_str(const Decimal &d) {
  char buf[DEC_STR_SIZE];
  numeric2str(&d, dec_min_len(&d), buf);
  return buf;
}

// "sign magnitude / scale": every digit and the scale, for exact checks.
inline std::string dec_exact(const Decimal &d) {
  return std::string(d.flag & DEC_NEG ? "-" : "") + u128_text(dec_mag(d)) + "/" +
         std::to_string(d.flag & DEC_SCALE_MASK);
}
