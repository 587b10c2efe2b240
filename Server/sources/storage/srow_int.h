// The pieces of the serialised-row builders that the stored row images reuse
// (storage/row_image.cpp); not for other callers.
#pragma once

#include <cstdint>
#include <cstring>

#include "storage/srow.h"

// The header length H of n values with w-byte slots.
inline int srow_hdr_len_of(int n, bool wide) { return 2 + (n + 7) / 8 + n * (wide ? 2 : 1); }
// Whether a row recording data_len data bytes uses two-byte slots.
inline bool srow_wide_for(int64_t data_len) { return data_len > 255; }

// A NULL cell: no not-NULL flag, or held by pointer with a null pointer.
inline bool srow_cell_is_null(const ZPVar *v) {
  return !(v->flags & VAR_NOTNULL) || ((v->flags & VAR_BYPTR) && v->val.ptr == nullptr);
}

// Raises 1300 when n is above 2047.
void srow_check_cols(int n);
// Raises 230 when total is above limit.
void srow_check_len(int64_t total, int limit);

// The data length of n cells by the plain rules, 64-bit so that no sum of
// cell lengths wraps before the limit check.
int64_t srow_cells_len(ZPVar *values, int n);

// Writes bytes 0 and 1 and slot 0 of a zeroed row of n values recording
// data_len data bytes.
inline void srow_put_header(char *row, int n, int data_len) {
  bool wide = srow_wide_for(data_len);
  auto *p = reinterpret_cast<uint8_t *>(row);
  p[0] = static_cast<uint8_t>((n & 3) << 6 | (wide ? SROW_WIDE : 0) | ((n >> 10) & 1) << 4);
  p[1] = static_cast<uint8_t>((n >> 2) & 0xFF);
  if (n == 0) return;
  uint8_t *s = p + 2 + (n + 7) / 8;
  if (wide) {
    s[0] = static_cast<uint8_t>(data_len >> 8);
    s[1] = static_cast<uint8_t>(data_len);
  } else {
    s[0] = static_cast<uint8_t>(data_len);
  }
}

// Slot i (i >= 1) of a row of n values.
inline void srow_put_slot(uint8_t *slots, bool wide, int i, int off) {
  if (wide) {
    slots[2 * i] = static_cast<uint8_t>(off >> 8);
    slots[2 * i + 1] = static_cast<uint8_t>(off);
  } else {
    slots[i] = static_cast<uint8_t>(off);
  }
}

inline void srow_put_null(char *row, int i) {
  reinterpret_cast<uint8_t *>(row)[2 + i / 8] |= static_cast<uint8_t>(1u << (i % 8));
}

// Fills the header and the cells of a zeroed row by the plain rules; the
// row records data_len data bytes (at least the cells' data length).
void srow_fill(ZPVar *values, int n, char *row, int data_len);
