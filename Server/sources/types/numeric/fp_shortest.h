// The shortest decimal text that reads back to the same binary value, for
// doubles and floats, and the readers of floating-point text.
//
// Printing is integer-only; the text forms are "NaN", "Infinity",
// "-Infinity", "0", "-0", fixed notation for moderate exponents and
// scientific notation ("1e+15", "5e-324") otherwise.
#pragma once

#include <cstdint>

enum {
  DOUBLE_SHORTEST_DECIMAL_LEN = 25,  // 24 characters and the terminator
  FLOAT_SHORTEST_DECIMAL_LEN = 16,   // 15 characters and the terminator
};

// Write the text into buf (24 / 15 bytes at least); no terminator. Return the
// number of characters.
int double_to_shortest_decimal_bufn(double value, char *buf);
int float_to_shortest_decimal_bufn(float value, char *buf);
// The same followed by a NUL (buffers of 25 / 16 bytes).
int double_to_shortest_decimal_buf(double value, char *buf);
int float_to_shortest_decimal_buf(float value, char *buf);

// The text in a new zero-filled 32-byte block of the current memory context.
char *float8out_internal(double value);
char *float4out_internal(float value);

// Reader with an end pointer (geometric values): leading and trailing white
// space skipped; with `end` the position after the number (and its trailing
// white space) is stored and the caller goes on reading, without it any
// character left is an error. Errors: 71.
double float8in_internal(const char *text, const char **end);
float float4in_internal(const char *text, const char **end);

// The validating reader of FLOAT and DOUBLE text. `text` holds `length`
// bytes followed by a NUL. Errors: 71 malformed (except in MYSQL
// compatibility mode, which reads the longest leading number), 73 beyond the
// double range.
double atof_zp(const char *text, int length);

// The decimal significand and exponent the printer chooses (value =
// digits * 10^exp); for finite non-zero values only. Exposed for tests.
struct FpDecimal {
  uint64_t digits;
  int32_t exp;
};
FpDecimal double_shortest_decimal(double value);
FpDecimal float_shortest_decimal(float value);
