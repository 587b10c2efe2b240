// The cells of one system-view row under construction: typed setters over N
// value cells, serialised into a row of the current memory context by
// emit. The cells free what they own when the builder goes away.
#pragma once

#include <cstdint>
#include <cstring>

#include "frame/containers.h"
#include "storage/srow.h"

template <int N>
struct SRowCells {
  ZPVar v[N] = {};
  SRowCells() = default;
  SRowCells(const SRowCells &) = delete;
  SRowCells &operator=(const SRowCells &) = delete;
  ~SRowCells() {
    for (ZPVar &c : v) var_free(&c);
  }
  void i2(int i, int16_t x) { var_set_bytes(&v[i], &x, 2); }
  void i4(int i, int32_t x) { var_set_bytes(&v[i], &x, 4); }
  void i8(int i, int64_t x) { var_set_bytes(&v[i], &x, 8); }
  void b(int i, bool x) {
    const char c = x ? 1 : 0;
    var_set_bytes(&v[i], &c, 1);
  }
  // A text; a null pointer gives NULL.
  void text(int i, const char *s) {
    if (s == nullptr)
      var_set_null(&v[i]);
    else
      var_set_bytes(&v[i], s, static_cast<uint32_t>(std::strlen(s)));
  }
  void null(int i) { var_set_null(&v[i]); }
  void emit(XVector<SRow *> &rows) {
    int len = 0;
    rows.add(make_srow(v, N, len));
  }
};
