// Rows of the index-organised storage tests: an 8-byte integer key followed
// by a character payload, and the key read back from a stored image. Shared
// by the iotlet page, split, redo, row and read tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "frame/memctx.h"
#include "storage/iotlet.h"

namespace iot_rows {

// A row image of key k and a payload of len bytes of fill.
inline std::vector<char> key_row(int64_t k, int len, char fill = 'p') {
  std::string pay(static_cast<size_t>(len), fill);
  const char *v[2] = {reinterpret_cast<const char *>(&k), pay.data()};
  int l[2] = {8, len};
  int out;
  char *r = make_brow(2, v, l, &out);
  std::vector<char> img(r, r + out);
  mc_free(r);
  return img;
}

// A stored row's place: block, slot and record id.
struct Place {
  short blk, slot;
  uint64_t rec;
};

// The place an insert or import reported in its two-word row id.
inline Place place_of(const uint64_t rowid[2]) {
  return Place{static_cast<short>((rowid[0] >> 16) & 0xFFFF), static_cast<short>(rowid[0] & 0xFFFF), rowid[1]};
}

// Column 0 (the key) of an image; 0 when the column is missing or not 8 bytes.
inline int64_t key_of(const char *img) {
  int l;
  const char *c = brow_col(img, 0, &l);
  int64_t k = 0;
  if (c && l == 8) std::memcpy(&k, c, 8);
  return k;
}

}  // namespace iot_rows
