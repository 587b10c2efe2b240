// Points, boxes and lines: construction, position relations, comparisons,
// point arithmetic, and the line computations (slope, a line from a point
// and a slope, where two lines meet) the other geometric modules build on.
// Position relations of points and boxes are tolerant; a point's
// containment in a box is exact.
#include <cmath>
#include <cstring>

#include "frame/error.h"
#include "types/geometry/geo_fn.h"

// ---- internal computations ----------------------------------------------------------

double point_sl(const Point &p1, const Point &p2) {
  // The x test comes first, so two points equal within the tolerance on both axes give HUGE_VAL,
  // not 0. line_construct reads that infinity as a vertical line.
  if (tol_eq(p1.x, p2.x)) return HUGE_VAL;
  // An exact 0.0 is returned for nearly level points, so that line_construct's test m == 0 takes
  // its horizontal branch.
  if (tol_eq(p1.y, p2.y)) return 0.0;
  return double_div(double_mi(p1.y, p2.y), double_mi(p1.x, p2.x));
}

// Slope of the perpendicular to the line through p1 and p2, that is −1 divided by point_sl. The
// minus sign is absorbed by swapping the x operands: for (0,0) and (2,4) the slope is 2 and this
// gives (2 − 0) / (0 − 4) = −0.5. A vertical pair gives 0 and a level pair HUGE_VAL.
double point_invsl(const Point &p1, const Point &p2) {
  if (tol_eq(p1.x, p2.x)) return 0.0;
  if (tol_eq(p1.y, p2.y)) return HUGE_VAL;
  return double_div(double_mi(p2.x, p1.x), double_mi(p1.y, p2.y));
}

// Fills the coefficients of a·x + b·y + c = 0. A vertical line becomes −x + p.x = 0; the other
// lines get b = −1, so that a is the slope and c the height at x = 0. Through (1,5) with slope 2
// the result is a = 2, b = −1, c = 5 − 2 = 3.
void line_construct(LINE *l, const Point &p, double m) {
  if (std::isinf(m)) {
    l->a = -1.0;
    l->b = 0.0;
    l->c = p.x;
  } else if (m == 0) {
    l->a = 0.0;
    l->b = -1.0;
    l->c = p.y;
  } else {
    l->a = m;
    l->b = -1.0;
    l->c = double_mi(p.y, double_mul(m, p.x));
    // Looks idle but is not: −0.0 compares equal to 0.0, so the assignment turns a negative zero
    // into +0.
    if (l->c == 0.0) l->c = 0.0;
  }
}

// Contract: false for parallel lines (as the tolerance judges the ratio of
// their coefficients); else the crossing, each coordinate of zero as +0.
bool line_interpt_line(Point *r, const LINE &l1, const LINE &l2) {
  double x, y;
  // The y formula divides by b, so a line whose b is not zero has to supply it. Lines (1,−1,0) and
  // (−1,−1,2), that is y = x and y = 2 − x, give x = (−2 − 0) / (−1 − 1) = 1 and then y = −(1 + 0)
  // / −1 = 1.
  if (!tol_zero(l1.b)) {
    if (tol_eq(l2.a, double_mul(l1.a, double_div(l2.b, l1.b)))) return false;
    x = double_div(double_mi(double_mul(l1.b, l2.c), double_mul(l2.b, l1.c)),
                   double_mi(double_mul(l1.a, l2.b), double_mul(l2.a, l1.b)));
    y = double_div(-double_pl(double_mul(l1.a, x), l1.c), l1.b);
  } else if (!tol_zero(l2.b)) {
    // Here l1 is vertical within the tolerance, so the same formulas run with the two lines
    // exchanged and y comes from l2. If l2 is vertical too, the lines count as parallel.
    if (tol_eq(l1.a, double_mul(l2.a, double_div(l1.b, l2.b)))) return false;
    x = double_div(double_mi(double_mul(l2.b, l1.c), double_mul(l1.b, l2.c)),
                   double_mi(double_mul(l2.a, l1.b), double_mul(l1.a, l2.b)));
    y = double_div(-double_pl(double_mul(l2.a, x), l2.c), l2.b);
  } else {
    return false;
  }
  if (x == 0.0) x = 0.0;
  if (y == 0.0) y = 0.0;
  // Callers that only ask whether the lines meet pass a null r; on a false return r is left
  // untouched.
  if (r) *r = Point{x, y};
  return true;
}

// Puts the point into a·x + b·y + c and accepts a result within the tolerance of zero. The
// tolerance applies to that sum, not to the distance between point and line.
bool line_contain_point(const LINE &l, const Point &p) {
  return tol_zero(double_pl(double_pl(double_mul(l.b, p.y), double_mul(l.a, p.x)), l.c));
}

// Multiplies the points as complex numbers, which rotates and scales p1 by p2: (1,2) times (3,4)
// gives (3 − 8, 4 + 6) = (−5,10). Both coordinates are computed before r is written, so r may be
// one of the operands.
void point_mul_point(Point *r, const Point &p1, const Point &p2) {
  const double x = double_mi(double_mul(p1.x, p2.x), double_mul(p1.y, p2.y));
  const double y = double_pl(double_mul(p1.x, p2.y), double_mul(p1.y, p2.x));
  *r = Point{x, y};
}

void point_div_point(Point *r, const Point &p1, const Point &p2) {
  // Complex division: d is the squared length of p2, the divisor of both coordinates. (−5,10) by
  // (3,4) has d = 25 and gives ((40 − 15) / 25, (30 + 20) / 25) = (1,2), undoing the product
  // above.
  const double d = double_pl(double_mul(p2.y, p2.y), double_mul(p2.x, p2.x));
  const double x = double_div(double_pl(double_mul(p1.y, p2.y), double_mul(p1.x, p2.x)), d);
  const double y = double_div(double_mi(double_mul(p1.y, p2.x), double_mul(p1.x, p2.y)), d);
  *r = Point{x, y};
}

// The four tests are all made and joined bitwise, with no branch between
// them: over a scan their outcomes follow the data, and a branch on each
// would be mispredicted row after row. The answer is that of the tests
// joined by AND (they have no effects).
bool box_ov(const BOX &a, const BOX &b) {
  return static_cast<bool>(tol_le(a.low.x, b.high.x) & tol_le(b.low.x, a.high.x) & tol_le(a.low.y, b.high.y) &
                           tol_le(b.low.y, a.high.y));
}

// The first argument is the outer box. Edges that coincide within the tolerance count as
// contained, so equal boxes contain each other.
bool box_contain_box(const BOX &a, const BOX &b) {
  return tol_ge(a.high.x, b.high.x) && tol_le(a.low.x, b.low.x) && tol_ge(a.high.y, b.high.y) &&
         tol_le(a.low.y, b.low.y);
}

// All four tests joined bitwise, as box_ov's.
bool box_contain_point(const BOX &b, const Point &p) {
  // Plain comparisons, so points on the edge are inside, and a NaN coordinate in the point makes
  // the answer false.
  return static_cast<bool>((b.high.x >= p.x) & (p.x >= b.low.x) & (b.high.y >= p.y) & (p.y >= b.low.y));
}

double box_ar(const BOX &b) { return double_mul(double_mi(b.high.x, b.low.x), double_mi(b.high.y, b.low.y)); }

void box_cn(Point *r, const BOX &b) {
  r->x = double_div(double_pl(b.high.x, b.low.x), 2.0);
  r->y = double_div(double_pl(b.high.y, b.low.y), 2.0);
}

namespace {

// The larger of two coordinates (NaN counting as larger) to hi, the other to lo.
void order_axis(double a, double b, double *hi, double *lo) {
  // With a = 3 and b = NaN the second half fails on isnan(b), so NaN goes to hi and 3 to lo. A
  // plain a >= b would be false whichever side held the NaN.
  const bool a_hi = std::isnan(a) || (!std::isnan(b) && a >= b);
  *hi = a_hi ? a : b;
  *lo = a_hi ? b : a;
}

// A box from two corners, each axis ordered NaN-high.
BOX box_of_corners(const Point &u, const Point &l) {
  BOX b;
  // The axes are ordered separately, so the result may mix the given corners: (1,5) and (4,2)
  // become high (4,5) and low (1,2).
  order_axis(u.x, l.x, &b.high.x, &b.low.x);
  order_axis(u.y, l.y, &b.high.y, &b.low.y);
  return b;
}

bool line_perp_of(const LINE &l1, const LINE &l2) {
  // Level and vertical lines are settled before the quotient, which would otherwise divide by a b
  // of zero. What remains is the rule that the slopes multiply to −1: with a of 2 and −0.5 and
  // both b at −1, the quotient is −1 / 1.
  if (tol_zero(l1.a)) return tol_zero(l2.b);
  if (tol_zero(l2.a)) return tol_zero(l1.b);
  if (tol_zero(l1.b)) return tol_zero(l2.a);
  if (tol_zero(l2.b)) return tol_zero(l1.a);
  return tol_eq(double_div(double_mul(l1.a, l2.a), double_mul(l1.b, l2.b)), -1.0);
}

bool line_eq_of(const LINE &l1, const LINE &l2) {
  // A NaN coefficient would spoil the scale factor below, so such lines are compared coefficient
  // by coefficient, without scaling.
  if (std::isnan(l1.a) || std::isnan(l1.b) || std::isnan(l1.c) || std::isnan(l2.a) || std::isnan(l2.b) ||
      std::isnan(l2.c))
    return double_eq(l1.a, l2.a) && double_eq(l1.b, l2.b) && double_eq(l1.c, l2.c);
  double k;
  // Multiples of the same coefficients describe one line, so k scales l2 to l1, taken from the
  // first coefficient of l2 that is not zero. For (2,−2,4) and (1,−1,2), k is 2 and all three
  // products match.
  if (!tol_zero(l2.a))
    k = double_div(l1.a, l2.a);
  else if (!tol_zero(l2.b))
    k = double_div(l1.b, l2.b);
  else if (!tol_zero(l2.c))
    k = double_div(l1.c, l2.c);
  else
    k = 1.0;
  return tol_eq(l1.a, double_mul(k, l2.a)) && tol_eq(l1.b, double_mul(k, l2.b)) && tol_eq(l1.c, double_mul(k, l2.c));
}

double line_distance_of(const LINE &l1, const LINE &l2) {
  // Lines that meet have distance 0, so the rest deals only with pairs judged parallel.
  if (line_interpt_line(nullptr, l1, l2)) return 0.0;
  double k;
  if (!tol_zero(l1.a) && !std::isnan(l1.a) && !tol_zero(l2.a) && !std::isnan(l2.a))
    k = double_div(l1.a, l2.a);
  else if (!tol_zero(l1.b) && !std::isnan(l1.b) && !tol_zero(l2.b) && !std::isnan(l2.b))
    k = double_div(l1.b, l2.b);
  else
    k = 1.0;
  // Once l2 is scaled by k the two lines differ only in c, and dividing by the length of (a,b)
  // turns that difference into a distance. For (0,−1,0) and (0,−2,6), that is y = 0 and y = 3, k
  // is 0.5 and the result is |0 − 3| / 1 = 3.
  return double_div(std::fabs(double_mi(l1.c, double_mul(k, l2.c))), zp_hypot(l1.a, l1.b));
}

}  // namespace

// ---- points ---------------------------------------------------------------------------

#define PP_FN(name) GEO_FN(name, 2) const Point p1 = geo_arg<Point>(a, 0), p2 = geo_arg<Point>(a, 1);

// GEO_FN opens the function body and supplies a and r; GEO_END closes it. The sizes given to
// geo_set_rec are those of the records: 16 bytes for a point, 24 for a line, 32 for a box or a
// segment.
PP_FN(point_add) const Point q{double_pl(p1.x, p2.x), double_pl(p1.y, p2.y)}; geo_set_rec(r, &q, 16); GEO_END
PP_FN(point_sub) const Point q{double_mi(p1.x, p2.x), double_mi(p1.y, p2.y)}; geo_set_rec(r, &q, 16); GEO_END
PP_FN(point_mul) Point q; point_mul_point(&q, p1, p2); geo_set_rec(r, &q, 16); GEO_END
PP_FN(point_div) Point q; point_div_point(&q, p1, p2); geo_set_rec(r, &q, 16); GEO_END
PP_FN(point_distance) geo_set_double(r, point_dt(p1, p2)); GEO_END
PP_FN(point_left) geo_set_bool(r, tol_lt(p1.x, p2.x)); GEO_END
PP_FN(point_right) geo_set_bool(r, tol_gt(p1.x, p2.x)); GEO_END
PP_FN(point_above) geo_set_bool(r, tol_gt(p1.y, p2.y)); GEO_END
PP_FN(point_below) geo_set_bool(r, tol_lt(p1.y, p2.y)); GEO_END
PP_FN(point_vert) geo_set_bool(r, tol_eq(p1.x, p2.x)); GEO_END
PP_FN(point_horiz) geo_set_bool(r, tol_eq(p1.y, p2.y)); GEO_END
PP_FN(point_eq) geo_set_bool(r, point_eq_point(p1, p2)); GEO_END
PP_FN(point_ne) geo_set_bool(r, !point_eq_point(p1, p2)); GEO_END
PP_FN(point_slope) geo_set_double(r, point_sl(p1, p2)); GEO_END
PP_FN(points_box)
  const BOX b = box_of_corners(p1, p2);
  geo_set_rec(r, &b, 32);
GEO_END
PP_FN(line_construct_pp)
  if (point_eq_point(p1, p2)) zp_raise(ZP_ERROR, ERR_ST_LESG_N);
  // Points that coincide are refused before this, since they fix no direction and point_sl would
  // report them as vertical.
  LINE l;
  line_construct(&l, p1, point_sl(p1, p2));
  geo_set_rec(r, &l, 24);
GEO_END
#undef PP_FN

GEO_FN(construct_point, 2)
  double x, y;
  // The cells are read as raw 8-byte doubles, so both arguments must already hold that type.
  // memcpy makes no demand on the alignment of the data.
  std::memcpy(&x, var_data(&a->args[0]), 8);
  std::memcpy(&y, var_data(&a->args[1]), 8);
  const Point p{x, y};
  geo_set_rec(r, &p, 16);
GEO_END

GEO_FN(point_box, 1)
  const Point p = geo_arg<Point>(a, 0);
  // Both corners are the same point, so the box has zero width, height and area.
  const BOX b{p, p};
  geo_set_rec(r, &b, 32);
GEO_END

// ---- boxes ------------------------------------------------------------------------------

#define BB_FN(name) GEO_FN(name, 2) const BOX x = geo_arg<BOX>(a, 0), y = geo_arg<BOX>(a, 1);

BB_FN(box_overlap) geo_set_bool(r, box_ov(x, y)); GEO_END
BB_FN(box_left) geo_set_bool(r, tol_lt(x.high.x, y.low.x)); GEO_END
BB_FN(box_overleft) geo_set_bool(r, tol_le(x.high.x, y.high.x)); GEO_END
BB_FN(box_right) geo_set_bool(r, tol_gt(x.low.x, y.high.x)); GEO_END
BB_FN(box_overright) geo_set_bool(r, tol_ge(x.low.x, y.low.x)); GEO_END
BB_FN(box_below) geo_set_bool(r, tol_lt(x.high.y, y.low.y)); GEO_END
BB_FN(box_overbelow) geo_set_bool(r, tol_le(x.high.y, y.high.y)); GEO_END
BB_FN(box_above) geo_set_bool(r, tol_gt(x.low.y, y.high.y)); GEO_END
BB_FN(box_overabove) geo_set_bool(r, tol_ge(x.low.y, y.low.y)); GEO_END
BB_FN(box_below_eq) geo_set_bool(r, tol_le(x.high.y, y.low.y)); GEO_END
BB_FN(box_above_eq) geo_set_bool(r, tol_ge(x.low.y, y.high.y)); GEO_END
BB_FN(box_contained) geo_set_bool(r, box_contain_box(y, x)); GEO_END
BB_FN(box_contain) geo_set_bool(r, box_contain_box(x, y)); GEO_END
BB_FN(box_same) geo_set_bool(r, point_eq_point(x.high, y.high) && point_eq_point(x.low, y.low)); GEO_END
BB_FN(box_eq) geo_set_bool(r, tol_eq(box_ar(x), box_ar(y))); GEO_END
BB_FN(box_lt) geo_set_bool(r, tol_lt(box_ar(x), box_ar(y))); GEO_END
BB_FN(box_gt) geo_set_bool(r, tol_gt(box_ar(x), box_ar(y))); GEO_END
BB_FN(box_le) geo_set_bool(r, tol_le(box_ar(x), box_ar(y))); GEO_END
BB_FN(box_ge) geo_set_bool(r, tol_ge(box_ar(x), box_ar(y))); GEO_END
BB_FN(box_intersect)
  if (!box_ov(x, y)) return var_set_null(r);
  // Boxes that do not overlap have given NULL already. The common part takes the smaller high and
  // the larger low on each axis: (4,4),(0,0) with (6,3),(2,1) gives (4,3),(2,1).
  BOX b;
  b.high = Point{nan_min(x.high.x, y.high.x), nan_min(x.high.y, y.high.y)};
  b.low = Point{nan_max(x.low.x, y.low.x), nan_max(x.low.y, y.low.y)};
  geo_set_rec(r, &b, 32);
GEO_END
BB_FN(box_distance)
  Point c1, c2;
  // The distance runs between the centres, not the edges, so overlapping boxes can still be apart
  // and boxes with a common centre have distance 0.
  box_cn(&c1, x);
  box_cn(&c2, y);
  geo_set_double(r, point_dt(c1, c2));
GEO_END
BB_FN(boxes_bound_box)
  BOX b;
  // The reverse of the intersection: the larger highs and smaller lows give the least box around
  // both, including the gap between them.
  b.high = Point{nan_max(x.high.x, y.high.x), nan_max(x.high.y, y.high.y)};
  b.low = Point{nan_min(x.low.x, y.low.x), nan_min(x.low.y, y.low.y)};
  geo_set_rec(r, &b, 32);
GEO_END
#undef BB_FN

#define BP_FN(name) GEO_FN(name, 2) const BOX b = geo_arg<BOX>(a, 0); const Point p = geo_arg<Point>(a, 1);
BP_FN(box_add)
  const BOX q{{double_pl(b.high.x, p.x), double_pl(b.high.y, p.y)}, {double_pl(b.low.x, p.x), double_pl(b.low.y, p.y)}};
  geo_set_rec(r, &q, 32);
GEO_END
BP_FN(box_sub)
  const BOX q{{double_mi(b.high.x, p.x), double_mi(b.high.y, p.y)}, {double_mi(b.low.x, p.x), double_mi(b.low.y, p.y)}};
  geo_set_rec(r, &q, 32);
GEO_END
BP_FN(box_mul)
  Point u, l;
  // The product rotates and scales the two corners, after which either may be the higher on an
  // axis, so box_of_corners orders them again. (2,1),(0,0) times (0,1) gives corners (−1,2) and
  // (0,0), hence the box (0,2),(−1,0).
  point_mul_point(&u, b.high, p);
  point_mul_point(&l, b.low, p);
  const BOX q = box_of_corners(u, l);
  geo_set_rec(r, &q, 32);
GEO_END
BP_FN(box_div)
  Point u, l;
  // Division turns the corners too, so they need the same reordering as in box_mul.
  point_div_point(&u, b.high, p);
  point_div_point(&l, b.low, p);
  const BOX q = box_of_corners(u, l);
  geo_set_rec(r, &q, 32);
GEO_END
BP_FN(box_contain_pt) geo_set_bool(r, box_contain_point(b, p)); GEO_END
#undef BP_FN

GEO_FN(on_pb, 2) geo_set_bool(r, box_contain_point(geo_arg<BOX>(a, 1), geo_arg<Point>(a, 0))); GEO_END

#define B_FN(name) GEO_FN(name, 1) const BOX b = geo_arg<BOX>(a, 0);
B_FN(box_center) Point c; box_cn(&c, b); geo_set_rec(r, &c, 16); GEO_END
B_FN(box_area) geo_set_double(r, box_ar(b)); GEO_END
B_FN(box_width) geo_set_double(r, double_mi(b.high.x, b.low.x)); GEO_END
B_FN(box_height) geo_set_double(r, double_mi(b.high.y, b.low.y)); GEO_END
B_FN(box_diagonal) const LSEG s{{b.high, b.low}}; geo_set_rec(r, &s, 32); GEO_END
#undef B_FN

// ---- lines ------------------------------------------------------------------------------

#define LL_FN(name) GEO_FN(name, 2) const LINE l1 = geo_arg<LINE>(a, 0), l2 = geo_arg<LINE>(a, 1);
LL_FN(line_intersect) geo_set_bool(r, line_interpt_line(nullptr, l1, l2)); GEO_END
LL_FN(line_parallel) geo_set_bool(r, !line_interpt_line(nullptr, l1, l2)); GEO_END
LL_FN(line_perp) geo_set_bool(r, line_perp_of(l1, l2)); GEO_END
LL_FN(line_eq) geo_set_bool(r, line_eq_of(l1, l2)); GEO_END
LL_FN(line_distance) geo_set_double(r, line_distance_of(l1, l2)); GEO_END
LL_FN(line_interpt)
  Point p;
  // Parallel lines, including two equal ones, have no single crossing and give NULL.
  if (!line_interpt_line(&p, l1, l2)) return var_set_null(r);
  geo_set_rec(r, &p, 16);
GEO_END
#undef LL_FN

GEO_FN(line_vertical, 1) geo_set_bool(r, tol_zero(geo_arg<LINE>(a, 0).b)); GEO_END
GEO_FN(line_horizontal, 1) geo_set_bool(r, tol_zero(geo_arg<LINE>(a, 0).a)); GEO_END
GEO_FN(on_pl, 2) geo_set_bool(r, line_contain_point(geo_arg<LINE>(a, 1), geo_arg<Point>(a, 0))); GEO_END
