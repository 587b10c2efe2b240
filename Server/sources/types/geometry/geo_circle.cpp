// Circles: construction and conversion to and from BOX and POLYGON,
// measures, the position relations of two circles (tolerant), comparisons
// by area, moving and scaling by a point, and the containment and distance
// of circles with circles, points and polygons (a point's containment is
// exact).
#include <cmath>
#include <cstring>

#include "frame/error.h"
#include "frame/memctx.h"
#include "types/geometry/geo_fn.h"
#include "types/zpvar.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kSqrt2 = 1.4142135623730951;

double circle_ar(const CIRCLE &c) { return double_mul(kPi, double_mul(c.radius, c.radius)); }

// Below zero becomes 0 (an ordinary comparison: NaN stays NaN).
double clamp0(double d) { return d < 0 ? 0 : d; }

}  // namespace

// Contract: whether p is at most the radius from the circle's center, as
// point_dt(center, p) <= radius answers, errors included. The distance is
// never below the larger of the two offsets (zp_hypot multiplies it by a
// square root of at least 1), so an offset beyond the radius answers false
// without the distance; with both offsets at most 1e300 the distance would
// have raised nothing, and larger or NaN offsets take the distance.
bool circle_holds_point(const CIRCLE &c, const Point &p) {
  constexpr double kSafe = 1e300;
  const double dx = double_mi(c.center.x, p.x), dy = double_mi(c.center.y, p.y);
  const double ax = __builtin_fabs(dx), ay = __builtin_fabs(dy);
  if (ax <= kSafe && ay <= kSafe && (ax > c.radius || ay > c.radius)) return false;
  return zp_hypot(dx, dy) <= c.radius;
}

#define CC_FN(name) GEO_FN(name, 2) const CIRCLE c1 = geo_arg<CIRCLE>(a, 0), c2 = geo_arg<CIRCLE>(a, 1);
CC_FN(circle_same)
  const bool radii = (std::isnan(c1.radius) && std::isnan(c2.radius)) || tol_eq(c1.radius, c2.radius);
  geo_set_bool(r, radii && point_eq_point(c1.center, c2.center));
GEO_END
CC_FN(circle_left)
  geo_set_bool(r, tol_lt(double_pl(c1.center.x, c1.radius), double_mi(c2.center.x, c2.radius)));
GEO_END
CC_FN(circle_overleft)
  geo_set_bool(r, tol_le(double_pl(c1.center.x, c1.radius), double_pl(c2.center.x, c2.radius)));
GEO_END
CC_FN(circle_right)
  geo_set_bool(r, tol_gt(double_mi(c1.center.x, c1.radius), double_pl(c2.center.x, c2.radius)));
GEO_END
CC_FN(circle_overright)
  geo_set_bool(r, tol_ge(double_mi(c1.center.x, c1.radius), double_mi(c2.center.x, c2.radius)));
GEO_END
CC_FN(circle_below)
  geo_set_bool(r, tol_lt(double_pl(c1.center.y, c1.radius), double_mi(c2.center.y, c2.radius)));
GEO_END
CC_FN(circle_overbelow)
  geo_set_bool(r, tol_le(double_pl(c1.center.y, c1.radius), double_pl(c2.center.y, c2.radius)));
GEO_END
CC_FN(circle_above)
  geo_set_bool(r, tol_gt(double_mi(c1.center.y, c1.radius), double_pl(c2.center.y, c2.radius)));
GEO_END
CC_FN(circle_overabove)
  geo_set_bool(r, tol_ge(double_mi(c1.center.y, c1.radius), double_mi(c2.center.y, c2.radius)));
GEO_END
CC_FN(circle_ne) geo_set_bool(r, !tol_eq(circle_ar(c1), circle_ar(c2))); GEO_END
CC_FN(circle_lt) geo_set_bool(r, tol_lt(circle_ar(c1), circle_ar(c2))); GEO_END
CC_FN(circle_gt) geo_set_bool(r, tol_gt(circle_ar(c1), circle_ar(c2))); GEO_END
CC_FN(circle_le) geo_set_bool(r, tol_le(circle_ar(c1), circle_ar(c2))); GEO_END
CC_FN(circle_ge) geo_set_bool(r, tol_ge(circle_ar(c1), circle_ar(c2))); GEO_END
CC_FN(circle_overlap)
  geo_set_bool(r, tol_le(point_dt(c1.center, c2.center), double_pl(c1.radius, c2.radius)));
GEO_END
CC_FN(circle_contain)
  geo_set_bool(r, tol_le(point_dt(c1.center, c2.center), double_mi(c1.radius, c2.radius)));
GEO_END
CC_FN(circle_contained)
  geo_set_bool(r, tol_le(point_dt(c1.center, c2.center), double_mi(c2.radius, c1.radius)));
GEO_END
CC_FN(circle_distance)
  geo_set_double(r, clamp0(double_mi(point_dt(c1.center, c2.center), double_pl(c1.radius, c2.radius))));
GEO_END
#undef CC_FN

#define CP_FN(name) GEO_FN(name, 2) const CIRCLE c = geo_arg<CIRCLE>(a, 0); const Point p = geo_arg<Point>(a, 1);
CP_FN(circle_add_pt)
  const CIRCLE q{{double_pl(c.center.x, p.x), double_pl(c.center.y, p.y)}, c.radius};
  geo_set_rec(r, &q, 24);
GEO_END
CP_FN(circle_sub_pt)
  const CIRCLE q{{double_mi(c.center.x, p.x), double_mi(c.center.y, p.y)}, c.radius};
  geo_set_rec(r, &q, 24);
GEO_END
CP_FN(circle_mul_pt)
  CIRCLE q;
  point_mul_point(&q.center, c.center, p);
  q.radius = double_mul(c.radius, zp_hypot(p.x, p.y));
  geo_set_rec(r, &q, 24);
GEO_END
CP_FN(circle_div_pt)
  CIRCLE q;
  point_div_point(&q.center, c.center, p);
  q.radius = double_div(c.radius, zp_hypot(p.x, p.y));
  geo_set_rec(r, &q, 24);
GEO_END
CP_FN(circle_contain_pt) geo_set_bool(r, circle_holds_point(c, p)); GEO_END
CP_FN(dist_cpoint) geo_set_double(r, clamp0(double_mi(point_dt(p, c.center), c.radius))); GEO_END
#undef CP_FN

GEO_FN(pt_contained_circle, 2)
  const Point p = geo_arg<Point>(a, 0);
  const CIRCLE c = geo_arg<CIRCLE>(a, 1);
  geo_set_bool(r, circle_holds_point(c, p));
GEO_END
GEO_FN(dist_pc, 2)
  const Point p = geo_arg<Point>(a, 0);
  const CIRCLE c = geo_arg<CIRCLE>(a, 1);
  geo_set_double(r, clamp0(double_mi(point_dt(p, c.center), c.radius)));
GEO_END
GEO_FN(dist_cpoly, 2)
  const CIRCLE c = geo_arg<CIRCLE>(a, 0);
  geo_set_double(r, clamp0(double_mi(dist_ppoly_internal(c.center, geo_poly_of(&a->args[1])), c.radius)));
GEO_END
GEO_FN(dist_polyc, 2)
  const CIRCLE c = geo_arg<CIRCLE>(a, 1);
  geo_set_double(r, clamp0(double_mi(dist_ppoly_internal(c.center, geo_poly_of(&a->args[0])), c.radius)));
GEO_END

#define C_FN(name) GEO_FN(name, 1) const CIRCLE c = geo_arg<CIRCLE>(a, 0);
C_FN(circle_center) geo_set_rec(r, &c.center, 16); GEO_END
C_FN(circle_to_circle) geo_set_rec(r, &c, 24); GEO_END
C_FN(circle_area) geo_set_double(r, circle_ar(c)); GEO_END
C_FN(circle_diameter) geo_set_double(r, double_mul(c.radius, 2.0)); GEO_END
C_FN(circle_radius) geo_set_double(r, c.radius); GEO_END
C_FN(circle_box)
  const double d = double_div(c.radius, kSqrt2);
  const BOX b{{double_pl(c.center.x, d), double_pl(c.center.y, d)}, {double_mi(c.center.x, d), double_mi(c.center.y, d)}};
  geo_set_rec(r, &b, 32);
GEO_END
#undef C_FN

GEO_FN(cr_circle, 2)
  double rad;
  std::memcpy(&rad, var_data(&a->args[1]), 8);
  const CIRCLE c{geo_arg<Point>(a, 0), rad};
  geo_set_rec(r, &c, 24);
GEO_END

GEO_FN(box_circle, 1)
  const BOX b = geo_arg<BOX>(a, 0);
  CIRCLE c;
  c.center = Point{double_div(double_pl(b.high.x, b.low.x), 2.0), double_div(double_pl(b.high.y, b.low.y), 2.0)};
  c.radius = point_dt(c.center, b.high);
  geo_set_rec(r, &c, 24);
GEO_END

GEO_FN(poly_circle, 1)
  CIRCLE c;
  poly_to_circle(&c, geo_poly_of(&a->args[0]));
  geo_set_rec(r, &c, 24);
GEO_END

// Contract: 1375 for a radius within the tolerance of zero, then 1376 for
// fewer than two points, then 1378 for a record beyond the 32-bit range;
// the first point at (c.x − r, c.y), the others clockwise.
GEO_FN(circle_poly, 2)
  int32_t n;
  std::memcpy(&n, var_data(&a->args[0]), 4);
  const CIRCLE c = geo_arg<CIRCLE>(a, 1);
  if (tol_zero(c.radius)) zp_raise(ZP_ERROR, ERR_ST_C_N_P);
  if (n < 2) zp_raise(ZP_ERROR, ERR_ST_2_POINT);
  POLYGON *q = poly_alloc(n);
  const double step = double_div(kTwoPi, n);
  for (int i = 0; i < n; i++) {
    const double ang = double_mul(step, i);
    q->p[i].x = double_mi(c.center.x, double_mul(c.radius, std::cos(ang)));
    q->p[i].y = double_pl(c.center.y, double_mul(c.radius, std::sin(ang)));
  }
  make_bound_box(q);
  set_polygon_to_blob(q, r);
GEO_END

// POLYGON(c) is POLYGON(12, c).
void circle_poly_one(SysFuncArgs *a, ZPVar *r) {
  ZPVar args[2] = {};
  const int32_t twelve = 12;
  var_set_bytes(&args[0], &twelve, 4);
  if (!var_is_null(&a->args[0])) var_set_bytes(&args[1], var_data(&a->args[0]), a->args[0].len);
  TypeID types[2] = {TID_I4, TID_CIRCLE};
  SysFuncArgs b{2, types, args};
  try {
    circle_poly(&b, r);
  } catch (...) {
    var_free(&args[0]);
    var_free(&args[1]);
    throw;
  }
  var_free(&args[0]);
  var_free(&args[1]);
}
