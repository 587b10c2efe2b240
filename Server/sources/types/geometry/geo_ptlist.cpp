// Point lists: the crossing count that places a point inside, outside or on
// the boundary of a closed list, a point on a path, crossing paths,
// overlapping and nested polygons, and the distances of points, paths and
// polygons.
//
// The edges of a closed list of n points are, in this order,
// (p[n−1], p[0]), (p[0], p[1]), …, (p[n−2], p[n−1]); the segments of an
// open path are (p[i−1], p[i]) for i = 1 … n−1.
#include <cmath>

#include "types/geometry/geo_fn.h"

namespace {

int seg_count(int n, bool closed) { return closed ? n : n - 1; }

LSEG seg_at(const Point *p, int n, bool closed, int k) {
  if (closed) return LSEG{{p[k > 0 ? k - 1 : n - 1], p[k]}};
  return LSEG{{p[k], p[k + 1]}};
}

BOX points_bound(const Point *p, int n) {
  BOX b{p[0], p[0]};
  for (int i = 1; i < n; i++) {
    b.high.x = nan_max(b.high.x, p[i].x);
    b.high.y = nan_max(b.high.y, p[i].y);
    b.low.x = nan_min(b.low.x, p[i].x);
    b.low.y = nan_min(b.low.y, p[i].y);
  }
  return b;
}

bool lseg_inside_poly(const Point &p0, const Point &p1, const POLYGON *poly, int start);

// The end a of the segment (a, b) lies on the edge t.
bool touched_lseg_inside_poly(const Point &a, const Point &b, const LSEG &t, const POLYGON *poly, int start) {
  const LSEG s{{a, b}};
  if (point_eq_point(a, t.p[0])) {
    if (lseg_contain_point(s, t.p[1])) return lseg_inside_poly(b, t.p[1], poly, start);
  } else if (point_eq_point(a, t.p[1])) {
    if (lseg_contain_point(s, t.p[0])) return lseg_inside_poly(b, t.p[0], poly, start);
  } else if (lseg_contain_point(s, t.p[0])) {
    return lseg_inside_poly(b, t.p[0], poly, start);
  } else if (lseg_contain_point(s, t.p[1])) {
    return lseg_inside_poly(b, t.p[1], poly, start);
  }
  return true;
}

// Contract: whether the segment (p0, p1) lies inside the polygon, looking
// at its edges from index start on; every recursive call starts at a later
// edge, so the recursion ends.
bool lseg_inside_poly(const Point &p0, const Point &p1, const POLYGON *poly, int start) {
  const int n = poly->npts;
  const LSEG s{{p0, p1}};
  LSEG t;
  t.p[0] = poly->p[start > 0 ? start - 1 : n - 1];
  bool res = true, crossed = false;
  for (int i = start; i < n && res; i++) {
    t.p[1] = poly->p[i];
    Point q;
    if (lseg_contain_point(t, p0)) {
      if (lseg_contain_point(t, p1)) return true;
      res = touched_lseg_inside_poly(p0, p1, t, poly, i + 1);
    } else if (lseg_contain_point(t, p1)) {
      res = touched_lseg_inside_poly(p1, p0, t, poly, i + 1);
    } else if (lseg_interpt_lseg(&q, s, t)) {
      crossed = true;
      res = lseg_inside_poly(p0, q, poly, i + 1);
      if (res) res = lseg_inside_poly(p1, q, poly, i + 1);
    }
    t.p[0] = t.p[1];
  }
  if (res && !crossed) {
    const Point m{double_div(double_pl(p0.x, p1.x), 2.0), double_div(double_pl(p0.y, p1.y), 2.0)};
    res = point_inside(m, n, poly->p) != 0;
  }
  return res;
}

// lseg_crossing's rule, inline in the point-in-polygon loop (one call per
// edge and row).
[[gnu::always_inline]] inline int crossing_of(double x, double y, double px, double py) {
  if (tol_zero(y)) {
    if (tol_zero(x)) return GEO_ON;
    if (tol_gt(x, 0)) {
      if (tol_zero(py)) return tol_gt(px, 0) ? 0 : GEO_ON;
      return tol_lt(py, 0) ? 1 : -1;
    }
    if (tol_zero(py)) return tol_lt(px, 0) ? 0 : GEO_ON;
    return 0;
  }
  const int s = tol_gt(y, 0) ? 1 : -1;
  if (tol_zero(py)) return tol_lt(px, 0) ? 0 : s;
  if ((s < 0 && tol_lt(py, 0)) || (s > 0 && tol_gt(py, 0))) return 0;
  if (tol_ge(x, 0) && tol_gt(px, 0)) return 2 * s;
  if (tol_lt(x, 0) && tol_le(px, 0)) return 0;
  const double z = double_mi(double_mul(double_mi(x, px), y), double_mul(double_mi(y, py), x));
  if (tol_zero(z)) return GEO_ON;
  if ((s < 0 && tol_lt(z, 0)) || (s > 0 && tol_gt(z, 0))) return 0;
  return 2 * s;
}

}  // namespace

int lseg_crossing(double x, double y, double px, double py) { return crossing_of(x, y, px, py); }

int point_inside(const Point &p, int n, const Point *pts) {
  const double x0 = double_mi(pts[0].x, p.x), y0 = double_mi(pts[0].y, p.y);
  double px = x0, py = y0;
  int total = 0;
  for (int i = 1; i < n; i++) {
    const double x = double_mi(pts[i].x, p.x), y = double_mi(pts[i].y, p.y);
    const int c = crossing_of(x, y, px, py);
    if (c == GEO_ON) return 2;
    total += c;
    px = x;
    py = y;
  }
  const int c = crossing_of(x0, y0, px, py);
  if (c == GEO_ON) return 2;
  return total + c != 0 ? 1 : 0;
}

// Contract: point_inside(p, ...) != 0, errors included. A point more than
// four tolerances right of, above or below the bounding box is outside at
// once: there each vertex lies beyond the tolerance on that side, so every
// edge's crossing test gives 0 before any product, and the differences
// point_inside takes cannot overflow while all coordinates stay within
// ±1e300. Left of the box the edges' crossings cancel only in their sum,
// and a NaN vertex makes the box's upper corner NaN: both take the loop.
bool poly_holds_point(const POLYGON *poly, const Point &p) {
  constexpr double kMargin = 4 * GEO_TOLERANCE, kSafe = 1e300;
  const BOX &b = poly->boundbox;
  const bool bounded = __builtin_fabs(p.x) <= kSafe && __builtin_fabs(p.y) <= kSafe &&
                       __builtin_fabs(b.high.x) <= kSafe && __builtin_fabs(b.high.y) <= kSafe &&
                       __builtin_fabs(b.low.x) <= kSafe && __builtin_fabs(b.low.y) <= kSafe;
  if (bounded && (p.x - b.high.x > kMargin || p.y - b.high.y > kMargin || b.low.y - p.y > kMargin)) return false;
  return point_inside(p, poly->npts, poly->p) != 0;
}

bool on_ppath(const Point &p, const PATH *path) {
  if (path->closed) return point_inside(p, path->npts, path->p) != 0;
  if (path->npts < 2) return false;
  for (int i = 0; i + 1 < path->npts; i++)
    if (tol_eq(double_pl(point_dt(p, path->p[i]), point_dt(p, path->p[i + 1])), point_dt(path->p[i], path->p[i + 1])))
      return true;
  return false;
}

bool poly_overlap_internal(const POLYGON *a, const POLYGON *b) {
  for (int i = 0; i < a->npts; i++) {
    const LSEG ea = seg_at(a->p, a->npts, true, i);
    for (int j = 0; j < b->npts; j++)
      if (lseg_interpt_lseg(nullptr, ea, seg_at(b->p, b->npts, true, j))) return true;
  }
  return point_inside(a->p[0], b->npts, b->p) != 0 || point_inside(b->p[0], a->npts, a->p) != 0;
}

bool poly_contain_poly(const POLYGON *a, const POLYGON *b) {
  for (int j = 0; j < b->npts; j++) {
    const LSEG e = seg_at(b->p, b->npts, true, j);
    if (!lseg_inside_poly(e.p[0], e.p[1], a, 0)) return false;
  }
  return true;
}

// An open one-point path has no segment: its distance is that to its point.
double dist_ppath_internal(const Point &p, const PATH *path) {
  const int ns = seg_count(path->npts, path->closed != 0);
  if (ns <= 0) return point_dt(p, path->p[0]);
  double d = 0;
  for (int k = 0; k < ns; k++) {
    const double d2 = lseg_closept_point(nullptr, seg_at(path->p, path->npts, path->closed != 0, k), p);
    if (k == 0 || geo_smaller(d2, d)) d = d2;
  }
  return d;
}

double dist_ppoly_internal(const Point &p, const POLYGON *poly) {
  if (point_inside(p, poly->npts, poly->p) != 0) return 0.0;
  const int n = poly->npts;
  double d = lseg_closept_point(nullptr, LSEG{{poly->p[0], poly->p[n - 1]}}, p);
  for (int i = 0; i + 1 < n; i++) {
    const double d2 = lseg_closept_point(nullptr, LSEG{{poly->p[i], poly->p[i + 1]}}, p);
    if (geo_smaller(d2, d)) d = d2;
  }
  return d;
}

// ---- operators -----------------------------------------------------------------------------

GEO_FN(zp_on_ppath, 2) geo_set_bool(r, on_ppath(geo_arg<Point>(a, 0), geo_path_of(&a->args[1]))); GEO_END
GEO_FN(path_contain_pt, 2) geo_set_bool(r, on_ppath(geo_arg<Point>(a, 1), geo_path_of(&a->args[0]))); GEO_END
GEO_FN(pt_contained_poly, 2) geo_set_bool(r, poly_holds_point(geo_poly_of(&a->args[1]), geo_arg<Point>(a, 0))); GEO_END
GEO_FN(poly_contain_pt, 2) geo_set_bool(r, poly_holds_point(geo_poly_of(&a->args[0]), geo_arg<Point>(a, 1))); GEO_END

GEO_FN(path_inter, 2)
  const PATH *x = geo_path_of(&a->args[0]);
  const PATH *y = geo_path_of(&a->args[1]);
  if (!box_ov(points_bound(x->p, x->npts), points_bound(y->p, y->npts))) return geo_set_bool(r, false);
  const int nx = seg_count(x->npts, x->closed != 0), ny = seg_count(y->npts, y->closed != 0);
  for (int i = 0; i < nx; i++) {
    const LSEG sx = seg_at(x->p, x->npts, x->closed != 0, i);
    for (int j = 0; j < ny; j++)
      if (lseg_interpt_lseg(nullptr, sx, seg_at(y->p, y->npts, y->closed != 0, j))) return geo_set_bool(r, true);
  }
  geo_set_bool(r, false);
GEO_END

GEO_FN(poly_overlap, 2)
  const POLYGON *x = geo_poly_of(&a->args[0]);
  const POLYGON *y = geo_poly_of(&a->args[1]);
  geo_set_bool(r, box_ov(x->boundbox, y->boundbox) && poly_overlap_internal(x, y));
GEO_END
GEO_FN(poly_contain, 2)
  const POLYGON *x = geo_poly_of(&a->args[0]);
  const POLYGON *y = geo_poly_of(&a->args[1]);
  geo_set_bool(r, box_contain_box(x->boundbox, y->boundbox) && poly_contain_poly(x, y));
GEO_END
GEO_FN(poly_contained, 2)
  const POLYGON *x = geo_poly_of(&a->args[0]);
  const POLYGON *y = geo_poly_of(&a->args[1]);
  geo_set_bool(r, box_contain_box(y->boundbox, x->boundbox) && poly_contain_poly(y, x));
GEO_END

GEO_FN(dist_ppath, 2) geo_set_double(r, dist_ppath_internal(geo_arg<Point>(a, 0), geo_path_of(&a->args[1]))); GEO_END
GEO_FN(dist_pathp, 2) geo_set_double(r, dist_ppath_internal(geo_arg<Point>(a, 1), geo_path_of(&a->args[0]))); GEO_END
GEO_FN(dist_ppoly, 2) geo_set_double(r, dist_ppoly_internal(geo_arg<Point>(a, 0), geo_poly_of(&a->args[1]))); GEO_END
GEO_FN(dist_polyp, 2) geo_set_double(r, dist_ppoly_internal(geo_arg<Point>(a, 1), geo_poly_of(&a->args[0]))); GEO_END

GEO_FN(path_distance, 2)
  const PATH *x = geo_path_of(&a->args[0]);
  const PATH *y = geo_path_of(&a->args[1]);
  const int nx = seg_count(x->npts, x->closed != 0), ny = seg_count(y->npts, y->closed != 0);
  bool have = false;
  double d = 0;
  for (int i = 0; i < nx; i++) {
    const LSEG sx = seg_at(x->p, x->npts, x->closed != 0, i);
    for (int j = 0; j < ny; j++) {
      const double d2 = lseg_closept_lseg(nullptr, sx, seg_at(y->p, y->npts, y->closed != 0, j));
      if (!have || geo_smaller(d2, d)) d = d2;
      have = true;
    }
  }
  if (!have) return var_set_null(r);
  geo_set_double(r, d);
GEO_END

GEO_FN(poly_distance, 2)
  const POLYGON *x = geo_poly_of(&a->args[0]);
  const POLYGON *y = geo_poly_of(&a->args[1]);
  if (box_ov(x->boundbox, y->boundbox) && poly_overlap_internal(x, y)) return geo_set_double(r, 0.0);
  double d = 0;
  for (int i = 0; i < x->npts; i++) {
    const LSEG sx = seg_at(x->p, x->npts, true, i);
    for (int j = 0; j < y->npts; j++) {
      const double d2 = lseg_closept_lseg(nullptr, sx, seg_at(y->p, y->npts, true, j));
      if ((i == 0 && j == 0) || geo_smaller(d2, d)) d = d2;
    }
  }
  geo_set_double(r, d);
GEO_END
