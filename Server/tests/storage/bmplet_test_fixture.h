// Fixture of the bitmap let tests: the B-tree let environment (a data space
// of 1 MiB chunks, 8 KiB blocks, locks, a transaction, redo) with helpers
// that build bitmap leaf rows of one 8-byte integer key, read all positions
// and compare pages without their change numbers.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "btlet_test_fixture.h"
#include "storage/bmplet.h"

namespace bmpfix {

using namespace btfix;

const uint16_t kI8[1] = {TID_I8};
const uint16_t kI8x2[2] = {TID_I8, TID_I8};

// A leaf row of one 8-byte key (null: NULL) whose first field is pos.
inline std::vector<char> brow(int64_t pos, const int64_t *key) {
  const char *v[1] = {reinterpret_cast<const char *>(key)};
  int l[1] = {8};
  char *r = make_bmp_lrow(pos, 1, v, l);
  std::vector<char> out(r, r + irow_len(r, BMP_LHDR));
  mc_free(r);
  return out;
}
inline std::vector<char> brow(int64_t pos, int64_t key) { return brow(pos, &key); }
// A leaf row of one character key of width bytes (width >= 8): key as
// eight digits, then fill; long keys make pages split after few rows.
inline std::vector<char> char_brow(int64_t pos, int key, int width, char fill) {
  std::vector<char> k(static_cast<size_t>(width) + 1);
  std::snprintf(k.data(), k.size(), "%08d", key);
  std::memset(k.data() + 8, fill, static_cast<size_t>(width - 8));
  const char *v[1] = {k.data()};
  int l[1] = {width};
  char *r = make_bmp_lrow(pos, 1, v, l);
  std::vector<char> out(r, r + irow_len(r, BMP_LHDR));
  mc_free(r);
  return out;
}

class BmpletEnv : public BtletEnv {
 protected:
  // A new major store; formatted through the descriptor call unless told.
  Store *new_bmplet(bool format = true, uint32_t gsto = 7) {
    Store *s = create_store(gsto, 0, 1, 0, 0, 0, kData);
    EXPECT_NE(s, nullptr);
    if (s && format) mc_free(get_bmplet_info(0, s->sto_no, 1));
    return s;
  }
  static int ins(Store *s, int64_t pos, int64_t key) {
    auto r = brow(pos, key);
    return bmplet_insert(s, as_lrow(r.data()), kI8, 1);
  }
  static int del(Store *s, int64_t pos, int64_t key) {
    auto r = brow(pos, key);
    return bmplet_delete(s, as_lrow(r.data()), kI8, 1);
  }
  // The positions of keys in [lo, hi]; a marker instead of a value where m
  // is -1 or 1.
  static std::vector<long long> range(Store *s, int64_t lo, int64_t hi, int lo_m = 0, int hi_m = 0) {
    Key *l = i8_key(lo), *h = i8_key(hi);
    key_col(l, 0)->marker = lo_m;
    key_col(h, 0)->marker = hi_m;
    XVector1K<long long> out;
    bmplet_get_rowposs(s, l, h, 1, out);
    key_free(l);
    key_free(h);
    return to_vec(out);
  }
  static std::vector<long long> all(Store *s) { return range(s, 0, 0, -1, 1); }
  // A page without its change number and the buffer layer's bytes.
  static std::vector<char> body(const Store *s, int b) {
    auto p = norm(page(s, b));
    std::fill(p.begin(), p.begin() + 8, 0);
    return p;
  }
  static uint16_t rec_type(const std::vector<char> &r) {
    uint16_t t;
    std::memcpy(&t, r.data(), 2);
    return t;
  }
};

}  // namespace bmpfix
