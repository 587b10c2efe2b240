// The rectangles of R-tree lets and scans and the leaf entry of an R-tree
// let (a rectangle and a row position), with the rectangle arithmetic
// the tree and the scans share.
#pragma once

#include <cstdint>

struct Rect {
  double lx, ly, hx, hy;
};
static_assert(sizeof(Rect) == 32, "a rectangle is four doubles");

struct RtLRow {
  Rect r;
  int64_t pos;
};
static_assert(sizeof(RtLRow) == 40, "a leaf entry is 40 bytes");

// ---- rectangles ------------------------------------------------------------------
// Area: 0 unless low < high on both axes (NaN included).
inline double rect_area(const Rect &r) {
  if (!(r.lx < r.hx) || !(r.ly < r.hy)) return 0.0;
  return (r.hx - r.lx) * (r.hy - r.ly);
}
// Closed rectangles; a NaN coordinate never meets.
inline bool rect_meets(const Rect &e, const Rect &q) {
  return e.lx <= q.hx && e.ly <= q.hy && e.hx >= q.lx && e.hy >= q.ly;
}
inline Rect rect_bound(const Rect &a, const Rect &b) {
  return Rect{b.lx < a.lx ? b.lx : a.lx, b.ly < a.ly ? b.ly : a.ly, b.hx > a.hx ? b.hx : a.hx,
              b.hy > a.hy ? b.hy : a.hy};
}
inline Rect rect_inter(const Rect &a, const Rect &b) {
  return Rect{b.lx > a.lx ? b.lx : a.lx, b.ly > a.ly ? b.ly : a.ly, b.hx < a.hx ? b.hx : a.hx,
              b.hy < a.hy ? b.hy : a.hy};
}
// Intersection then area (the cost terms of the subtree choice and splits).
inline double rect_inter_area(const Rect &a, const Rect &b) { return rect_area(rect_inter(a, b)); }

