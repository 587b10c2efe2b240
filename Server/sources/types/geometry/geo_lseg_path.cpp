// Segments, paths and polygons by themselves: construction and conversion,
// lengths, areas, centers, point counts, the open and closed state of paths,
// moving, turning and scaling paths by a point, the position relations of
// polygons (their bounding boxes, compared exactly) and polygon sameness.
#include <cmath>
#include <cstring>

#include "frame/error.h"
#include "frame/memctx.h"
#include "types/geometry/geo_fn.h"

namespace {

// Gives a handler a record it may change: geo_path_of can return a pointer into the argument's own
// bytes, which must stay as they are. The copy takes the header too, so the closed flag carries
// over.
PATH *path_copy(const PATH *p) {
  PATH *q = path_alloc(p->npts);
  std::memcpy(q, p, static_cast<size_t>(path_rec_size(p->npts)));
  return q;
}

// Adds up the sides, with the one from the last point back to the first only for a closed path.
// Points (0,0), (3,0), (3,4) give 3 + 4 = 7 when open and 12 when closed. A single point gives 0
// either way.
double path_len(const PATH *p) {
  double sum = 0;
  for (int i = p->closed ? 0 : 1; i < p->npts; i++) {
    const Point &prev = p->p[i > 0 ? i - 1 : p->npts - 1];
    sum = double_pl(sum, point_dt(prev, p->p[i]));
  }
  return sum;
}

// Two polygons are the same when the points of b, begun at some k and read forward or backward,
// match those of a in order. Each k that matches the first point of a is tried, because with
// repeated points the first match may be the wrong start.
bool poly_same_of(const POLYGON *a, const POLYGON *b) {
  const int n = a->npts;
  if (n != b->npts) return false;
  for (int k = 0; k < n; k++) {
    if (!point_eq_point(b->p[k], a->p[0])) continue;
    bool same = true;
    for (int i = 1; i < n && same; i++) same = point_eq_point(b->p[(k + i) % n], a->p[i]);
    if (same) return true;
    if (n >= 2) {
      same = true;
      // The remainder of a negative number is negative in C++, so n is added before the second
      // remainder: k = 0, i = 1, n = 4 gives -1, then 3.
      for (int i = 1; i < n && same; i++) same = point_eq_point(b->p[((k - i) % n + n) % n], a->p[i]);
      if (same) return true;
    }
  }
  return false;
}

// Every point of the path transformed by fn with the point argument.
void path_map(SysFuncArgs *a, ZPVar *r, void (*fn)(Point *, const Point &, const Point &)) {
  // The handlers that call path_map are plain functions without GEO_FN, so the NULL test has to be
  // made here.
  if (geo_any_null(a, 2, r)) return;
  PATH *q = path_copy(geo_path_of(&a->args[0]));
  const Point p = geo_arg<Point>(a, 1);
  // Source and target are the same point, so fn must cope with its first two arguments naming one
  // object.
  for (int i = 0; i < q->npts; i++) fn(&q->p[i], q->p[i], p);
  set_path_to_blob(q, r);
}

// The whole Point is built before the assignment, so writing the result cannot disturb a
// coordinate still to be read.
void pt_add(Point *r, const Point &x, const Point &p) { *r = Point{double_pl(x.x, p.x), double_pl(x.y, p.y)}; }
void pt_sub(Point *r, const Point &x, const Point &p) { *r = Point{double_mi(x.x, p.x), double_mi(x.y, p.y)}; }
// The copy keeps both coordinates of the source intact while point_mul_point writes to r, which
// may be the same point.
void pt_mul(Point *r, const Point &x, const Point &p) {
  const Point c = x;
  point_mul_point(r, c, p);
}
void pt_div(Point *r, const Point &x, const Point &p) {
  const Point c = x;
  point_div_point(r, c, p);
}

}  // namespace

// The center is the mean of the vertices, not the centroid of the area, and the radius is their
// mean distance from it. The square (0,0), (0,2), (2,2), (2,0) gives (1,1) and about 1.414. A
// repeated vertex counts each time. At least one point is required, which check_poly_rec ensures
// for records read through geo_poly_of.
void poly_to_circle(CIRCLE *c, const POLYGON *poly) {
  double sx = 0, sy = 0;
  for (int i = 0; i < poly->npts; i++) {
    sx = double_pl(sx, poly->p[i].x);
    sy = double_pl(sy, poly->p[i].y);
  }
  c->center.x = double_div(sx, poly->npts);
  c->center.y = double_div(sy, poly->npts);
  double sr = 0;
  for (int i = 0; i < poly->npts; i++) sr = double_pl(sr, point_dt(poly->p[i], c->center));
  c->radius = double_div(sr, poly->npts);
}

// ---- segments ----------------------------------------------------------------------------

#define SS_FN(name) GEO_FN(name, 2) const LSEG s1 = geo_arg<LSEG>(a, 0), s2 = geo_arg<LSEG>(a, 1);
// Slopes are compared within the tolerance; the perpendicular test sets one slope against
// point_invsl of the other segment. In lseg_ne the ends are compared in order, so a segment and
// its reverse count as different.
SS_FN(lseg_parallel) geo_set_bool(r, tol_eq(point_sl(s1.p[0], s1.p[1]), point_sl(s2.p[0], s2.p[1]))); GEO_END
SS_FN(lseg_perp) geo_set_bool(r, tol_eq(point_sl(s1.p[0], s1.p[1]), point_invsl(s2.p[0], s2.p[1]))); GEO_END
SS_FN(lseg_ne) geo_set_bool(r, !(point_eq_point(s1.p[0], s2.p[0]) && point_eq_point(s1.p[1], s2.p[1]))); GEO_END
#undef SS_FN

#define S_FN(name) GEO_FN(name, 1) const LSEG s = geo_arg<LSEG>(a, 0);
S_FN(lseg_vertical) geo_set_bool(r, tol_eq(s.p[0].x, s.p[1].x)); GEO_END
S_FN(lseg_horizontal) geo_set_bool(r, tol_eq(s.p[0].y, s.p[1].y)); GEO_END
S_FN(lseg_center)
  const Point c{double_div(double_pl(s.p[0].x, s.p[1].x), 2.0), double_div(double_pl(s.p[0].y, s.p[1].y), 2.0)};
  geo_set_rec(r, &c, 16);
GEO_END
S_FN(lseg_length) geo_set_double(r, point_dt(s.p[0], s.p[1])); GEO_END
#undef S_FN

GEO_FN(on_sl, 2)
  const LSEG s = geo_arg<LSEG>(a, 0);
  const LINE l = geo_arg<LINE>(a, 1);
  // Testing the two ends is enough, as a straight segment between two points of a line stays on
  // it.
  geo_set_bool(r, line_contain_point(l, s.p[0]) && line_contain_point(l, s.p[1]));
GEO_END
GEO_FN(on_sb, 2)
  const LSEG s = geo_arg<LSEG>(a, 0);
  const BOX b = geo_arg<BOX>(a, 1);
  // A box is convex, so both ends inside mean that the whole segment is inside.
  geo_set_bool(r, box_contain_point(b, s.p[0]) && box_contain_point(b, s.p[1]));
GEO_END
GEO_FN(lseg_construct, 2)
  const LSEG s{{geo_arg<Point>(a, 0), geo_arg<Point>(a, 1)}};
  geo_set_rec(r, &s, 32);
GEO_END

// ---- paths ----------------------------------------------------------------------------------

#define P_FN(name) GEO_FN(name, 1) const PATH *p = geo_path_of(&a->args[0]);
P_FN(path_npoints) geo_set_int(r, p->npts); GEO_END
P_FN(path_length) geo_set_double(r, path_len(p)); GEO_END
P_FN(path_isclosed) geo_set_bool(r, p->closed != 0); GEO_END
P_FN(path_isopen) geo_set_bool(r, p->closed == 0); GEO_END
P_FN(path_close) PATH *q = path_copy(p); q->closed = 1; set_path_to_blob(q, r); GEO_END
P_FN(path_open) PATH *q = path_copy(p); q->closed = 0; set_path_to_blob(q, r); GEO_END
P_FN(path_to_path) set_path_to_blob(path_copy(p), r); GEO_END
P_FN(path_area)
  if (!p->closed) return var_set_null(r);
  // Sums the cross products of neighbouring points; half the sum is the area. For (0,0), (4,0),
  // (0,3) only the second step adds anything, 4 * 3 = 12, and the result is 6.
  double sum = 0;
  for (int i = 0; i < p->npts; i++) {
    const int j = (i + 1) % p->npts;
    sum = double_pl(sum, double_mul(p->p[i].x, p->p[j].y));
    sum = double_mi(sum, double_mul(p->p[i].y, p->p[j].x));
  }
  // The sign of the sum depends on the direction of the points, hence fabs. Loops of a
  // self-crossing path that run in opposite directions cancel out.
  geo_set_double(r, double_div(std::fabs(sum), 2.0));
GEO_END
P_FN(path_poly)
  if (!p->closed) zp_raise(ZP_ERROR, ERR_ST_PAHT_N_OPEN);
  POLYGON *q = poly_alloc(p->npts);
  std::memcpy(q->p, p->p, static_cast<size_t>(p->npts) * sizeof(Point));
  // The box is computed from the points, so this must follow the copy; the position handlers read
  // only this stored box.
  make_bound_box(q);
  set_polygon_to_blob(q, r);
GEO_END
#undef P_FN

GEO_FN(path_add, 2)
  const PATH *x = geo_path_of(&a->args[0]);
  const PATH *y = geo_path_of(&a->args[1]);
  // A closed path has no free end to join, so either one being closed gives NULL.
  if (x->closed || y->closed) return var_set_null(r);
  // The sum is made in 64 bits, so path_alloc sees the true count and can refuse it instead of
  // receiving a wrapped one.
  PATH *q = path_alloc(static_cast<int64_t>(x->npts) + y->npts);
  std::memcpy(q->p, x->p, static_cast<size_t>(x->npts) * sizeof(Point));
  // The points of y follow directly, which makes a new side from the last point of x to the first
  // of y. The closed flag stays 0 from the zeroed block, so the result is open.
  std::memcpy(q->p + x->npts, y->p, static_cast<size_t>(y->npts) * sizeof(Point));
  set_path_to_blob(q, r);
GEO_END

void path_add_pt(SysFuncArgs *a, ZPVar *r) { path_map(a, r, pt_add); }
void path_sub_pt(SysFuncArgs *a, ZPVar *r) { path_map(a, r, pt_sub); }
void path_mul_pt(SysFuncArgs *a, ZPVar *r) { path_map(a, r, pt_mul); }
void path_div_pt(SysFuncArgs *a, ZPVar *r) { path_map(a, r, pt_div); }

// ---- polygons ---------------------------------------------------------------------------------

#define G_FN(name) GEO_FN(name, 1) const POLYGON *p = geo_poly_of(&a->args[0]);
G_FN(poly_npoints) geo_set_int(r, p->npts); GEO_END
G_FN(poly_center) CIRCLE c; poly_to_circle(&c, p); geo_set_rec(r, &c.center, 16); GEO_END
G_FN(poly_box) geo_set_rec(r, &p->boundbox, 32); GEO_END
G_FN(poly_path)
  PATH *q = path_alloc(p->npts);
  // path_alloc leaves the flag at 0; setting it keeps the polygon's closing side and lets
  // path_poly accept the result.
  q->closed = 1;
  std::memcpy(q->p, p->p, static_cast<size_t>(p->npts) * sizeof(Point));
  set_path_to_blob(q, r);
GEO_END
#undef G_FN

#define GG_FN(name) \
  GEO_FN(name, 2) const BOX &x = geo_poly_of(&a->args[0])->boundbox; const BOX &y = geo_poly_of(&a->args[1])->boundbox;
GG_FN(poly_left) geo_set_bool(r, x.high.x < y.low.x); GEO_END
GG_FN(poly_overleft) geo_set_bool(r, x.high.x <= y.high.x); GEO_END
GG_FN(poly_right) geo_set_bool(r, x.low.x > y.high.x); GEO_END
GG_FN(poly_overright) geo_set_bool(r, x.low.x >= y.low.x); GEO_END
GG_FN(poly_below) geo_set_bool(r, x.high.y < y.low.y); GEO_END
GG_FN(poly_overbelow) geo_set_bool(r, x.high.y <= y.high.y); GEO_END
GG_FN(poly_above) geo_set_bool(r, x.low.y > y.high.y); GEO_END
GG_FN(poly_overabove) geo_set_bool(r, x.low.y >= y.low.y); GEO_END
#undef GG_FN

GEO_FN(poly_same, 2) geo_set_bool(r, poly_same_of(geo_poly_of(&a->args[0]), geo_poly_of(&a->args[1]))); GEO_END

GEO_FN(box_poly, 1)
  const BOX b = geo_arg<BOX>(a, 0);
  POLYGON *q = poly_alloc(4);
  // The corners run clockwise from the lower left: low (0,0) and high (2,1) give (0,0), (0,1),
  // (2,1), (2,0).
  q->p[0] = Point{b.low.x, b.low.y};
  q->p[1] = Point{b.low.x, b.high.y};
  q->p[2] = Point{b.high.x, b.high.y};
  q->p[3] = Point{b.high.x, b.low.y};
  make_bound_box(q);
  // The descriptor takes over q itself without copying, and its length is worked out from npts, so
  // the record must be complete by now.
  set_polygon_to_blob(q, r);
GEO_END
