// Power-of-five tables of the shortest floating-point printer (generated into
// fp_shortest_tab.cpp by scripts/gen/gen_fp_tables.py).
#pragma once

#include <cstdint>

enum {
  DOUBLE_POW5_BITCOUNT = 121,
  DOUBLE_POW5_INV_BITCOUNT = 122,
  FLOAT_POW5_BITCOUNT = 61,
  FLOAT_POW5_INV_BITCOUNT = 59,
  DOUBLE_POW5_TABLE_SIZE = 326,
  DOUBLE_POW5_INV_TABLE_SIZE = 292,
  FLOAT_POW5_TABLE_SIZE = 47,
  FLOAT_POW5_INV_TABLE_SIZE = 31,
};

// 128-bit entries: low word first.
extern const uint64_t DOUBLE_POW5_SPLIT[DOUBLE_POW5_TABLE_SIZE][2];
extern const uint64_t DOUBLE_POW5_INV_SPLIT[DOUBLE_POW5_INV_TABLE_SIZE][2];
extern const uint64_t FLOAT_POW5_SPLIT[FLOAT_POW5_TABLE_SIZE];
extern const uint64_t FLOAT_POW5_INV_SPLIT[FLOAT_POW5_INV_TABLE_SIZE];
// "00" "01" ... "99".
extern const char DIGIT_TABLE[200];
