// Points, lines, segments and boxes against one another: whether a point
// lies on a segment, where a segment meets a line, a segment or a box, and
// the closest point of one figure to another with its distance. A NaN
// distance means no point was found. The sides of a box are searched in the
// order left, top, bottom, right.
#include <cmath>

#include "types/geometry/geo_fn.h"

namespace {

// The four sides are held by value, so the loops over a box's sides may take their addresses as
// long as the local BoxSides lives.
struct BoxSides {
  LSEG left, top, bottom, right;
};

// Builds the two missing corners and pairs them into sides. For low (0,0) and high (2,1), lu is
// (0,1) and ul is (2,0); left runs (0,0)-(0,1), top (2,1)-(0,1), bottom (0,0)-(2,0) and right
// (2,1)-(2,0).
BoxSides box_sides(const BOX &b) {
  const Point lu{b.low.x, b.high.y}, ul{b.high.x, b.low.y};
  return BoxSides{{{b.low, lu}}, {{b.high, lu}}, {{b.low, ul}}, {{b.high, ul}}};
}

double lseg_slope(const LSEG &s) { return point_sl(s.p[0], s.p[1]); }

}  // namespace

bool lseg_contain_point(const LSEG &s, const Point &p) {
  return tol_eq(point_dt(p, s.p[0]) + point_dt(p, s.p[1]), point_dt(s.p[0], s.p[1]));
}

// Extends the segment to a full line, meets that with l, then keeps the point only if it lies
// within the segment. r may be null and is left untouched when the answer is false.
bool lseg_interpt_line(Point *r, const LSEG &s, const LINE &l) {
  LINE tmp;
  line_construct(&tmp, s.p[0], lseg_slope(s));
  Point q;
  if (!line_interpt_line(&q, tmp, l)) return false;
  if (!lseg_contain_point(s, q)) return false;
  if (r) {
    // A meeting point within tolerance of an end is replaced by that end, so the caller gets the
    // stored coordinates rather than computed ones.
    if (point_eq_point(s.p[0], q))
      *r = s.p[0];
    else if (point_eq_point(s.p[1], q))
      *r = s.p[1];
    else
      *r = q;
  }
  return true;
}

// The point is snapped to an end of a, not of b.
bool lseg_interpt_lseg(Point *r, const LSEG &a, const LSEG &b) {
  // Here b is first treated as an endless line; the later containment test cuts it back to the
  // segment. Without that test a would also meet the extension of b.
  LINE tmp;
  line_construct(&tmp, b.p[0], lseg_slope(b));
  Point q;
  if (!lseg_interpt_line(&q, a, tmp)) return false;
  if (!lseg_contain_point(b, q)) return false;
  if (r) *r = q;
  return true;
}

// Contract: false when the segment's bounding box misses the box; with r,
// r is the segment's point closest to the box's center, whatever follows.
bool box_interpt_lseg(Point *r, const BOX &box, const LSEG &s) {
  // The segment's own bounding box gives a cheap rejection before any side is examined.
  BOX lb;
  lb.high = Point{nan_max(s.p[0].x, s.p[1].x), nan_max(s.p[0].y, s.p[1].y)};
  lb.low = Point{nan_min(s.p[0].x, s.p[1].x), nan_min(s.p[0].y, s.p[1].y)};
  if (!box_ov(lb, box)) return false;
  if (r) {
    Point c;
    box_cn(&c, box);
    lseg_closept_point(r, s, c);
  }
  // A segment wholly inside the box crosses no side, so its ends are tested first. With both ends
  // outside, it can only enter through a side.
  if (box_contain_point(box, s.p[0]) || box_contain_point(box, s.p[1])) return true;
  const BoxSides sd = box_sides(box);
  return lseg_interpt_lseg(nullptr, sd.left, s) || lseg_interpt_lseg(nullptr, sd.top, s) ||
         lseg_interpt_lseg(nullptr, sd.bottom, s) || lseg_interpt_lseg(nullptr, sd.right, s);
}

// Drops a perpendicular from p onto l and returns the distance to its foot. The perpendicular's
// slope is b/a: a = 1, b = -1 is a line of slope 1 and gives -1. A horizontal line (a near zero)
// needs a vertical one, written as HUGE_VAL.
double line_closept_point(Point *r, const LINE &l, const Point &p) {
  double m;
  if (tol_zero(l.a))
    m = HUGE_VAL;
  else if (tol_zero(l.b))
    m = 0.0;
  else
    m = double_div(l.b, l.a);
  LINE tmp;
  line_construct(&tmp, p, m);
  Point q;
  // With no crossing, r still receives p, so callers must look at the NaN result and not at the
  // point.
  if (!line_interpt_line(&q, tmp, l)) {
    if (r) *r = p;
    return NAN;
  }
  if (r) *r = q;
  return point_dt(q, p);
}

// The perpendicular through p either meets the segment at the foot or misses it, and then
// lseg_closept_line picks the end nearer to that perpendicular. For (0,0)-(4,0) and p = (6,3) the
// ends are 6 and 2 away from x = 6, so q is (4,0).
double lseg_closept_point(Point *r, const LSEG &s, const Point &p) {
  LINE tmp;
  line_construct(&tmp, p, point_invsl(s.p[0], s.p[1]));
  Point q;
  lseg_closept_line(&q, s, tmp);
  if (r) *r = q;
  // The distance is measured again because lseg_closept_line returns the distance to the
  // perpendicular, not to p.
  return point_dt(q, p);
}

double lseg_closept_line(Point *r, const LSEG &s, const LINE &l) {
  if (lseg_interpt_line(r, s, l)) return 0.0;
  const double d0 = line_closept_point(nullptr, l, s.p[0]);
  const double d1 = line_closept_point(nullptr, l, s.p[1]);
  // A segment that misses the line is closest to it at one of its ends. Equal distances, or a NaN
  // in either, select the second end.
  if (d0 < d1) {
    if (r) *r = s.p[0];
    return d0;
  }
  if (r) *r = s.p[1];
  return d1;
}

// r lies on a.
double lseg_closept_lseg(Point *r, const LSEG &a, const LSEG &b) {
  if (lseg_interpt_lseg(r, a, b)) return 0.0;
  // Segments that do not meet are closest at an end of one of them, so four candidates are
  // compared. The ends of b are projected onto a first.
  double d = lseg_closept_point(r, a, b.p[0]);
  Point q;
  double d2 = lseg_closept_point(&q, a, b.p[1]);
  if (geo_smaller(d2, d)) {
    d = d2;
    if (r) *r = q;
  }
  // For the ends of a the closest point would lie on b, so it is discarded and the end of a itself
  // is reported.
  d2 = lseg_closept_point(nullptr, b, a.p[0]);
  if (geo_smaller(d2, d)) {
    d = d2;
    if (r) *r = a.p[0];
  }
  d2 = lseg_closept_point(nullptr, b, a.p[1]);
  if (geo_smaller(d2, d)) {
    d = d2;
    if (r) *r = a.p[1];
  }
  return d;
}

double box_closept_point(Point *r, const BOX &box, const Point &p) {
  if (box_contain_point(box, p)) {
    if (r) *r = p;
    return 0.0;
  }
  const BoxSides sd = box_sides(box);
  double d = lseg_closept_point(r, sd.left, p);
  // The left side wrote straight into r; the other sides use q, so that a farther candidate cannot
  // overwrite the best point so far.
  for (const LSEG *s : {&sd.top, &sd.bottom, &sd.right}) {
    Point q;
    const double d2 = lseg_closept_point(&q, *s, p);
    if (geo_smaller(d2, d)) {
      d = d2;
      if (r) *r = q;
    }
  }
  return d;
}

double box_closept_lseg(Point *r, const BOX &box, const LSEG &s) {
  // When they meet, r is the point of the segment nearest the box's center. Otherwise any value
  // left in r is replaced by a point on a side, because the side is passed first to
  // lseg_closept_lseg.
  if (box_interpt_lseg(r, box, s)) return 0.0;
  const BoxSides sd = box_sides(box);
  double d = lseg_closept_lseg(r, sd.left, s);
  for (const LSEG *side : {&sd.top, &sd.bottom, &sd.right}) {
    Point q;
    const double d2 = lseg_closept_lseg(&q, *side, s);
    if (geo_smaller(d2, d)) {
      d = d2;
      if (r) *r = q;
    }
  }
  return d;
}

// ---- operators ---------------------------------------------------------------------------

namespace {

void point_or_null(double d, const Point &p, ZPVar *r) {
  if (std::isnan(d)) return var_set_null(r);
  geo_set_rec(r, &p, 16);
}

}  // namespace

GEO_FN(on_ps, 2) geo_set_bool(r, lseg_contain_point(geo_arg<LSEG>(a, 1), geo_arg<Point>(a, 0))); GEO_END
GEO_FN(inter_sl, 2) geo_set_bool(r, lseg_interpt_line(nullptr, geo_arg<LSEG>(a, 0), geo_arg<LINE>(a, 1))); GEO_END
GEO_FN(lseg_intersect, 2)
  geo_set_bool(r, lseg_interpt_lseg(nullptr, geo_arg<LSEG>(a, 0), geo_arg<LSEG>(a, 1)));
GEO_END
GEO_FN(lseg_interpt, 2)
  Point p;
  if (!lseg_interpt_lseg(&p, geo_arg<LSEG>(a, 0), geo_arg<LSEG>(a, 1))) return var_set_null(r);
  geo_set_rec(r, &p, 16);
GEO_END
GEO_FN(inter_sb, 2) geo_set_bool(r, box_interpt_lseg(nullptr, geo_arg<BOX>(a, 1), geo_arg<LSEG>(a, 0))); GEO_END
GEO_FN(inter_lb, 2)
  const LINE l = geo_arg<LINE>(a, 0);
  // No inside test is needed, unlike for a segment: an endless line that enters a box must cross a
  // side.
  const BoxSides sd = box_sides(geo_arg<BOX>(a, 1));
  geo_set_bool(r, lseg_interpt_line(nullptr, sd.left, l) || lseg_interpt_line(nullptr, sd.top, l) ||
                      lseg_interpt_line(nullptr, sd.right, l) || lseg_interpt_line(nullptr, sd.bottom, l));
GEO_END

GEO_FN(dist_pl, 2) geo_set_double(r, line_closept_point(nullptr, geo_arg<LINE>(a, 1), geo_arg<Point>(a, 0))); GEO_END
GEO_FN(dist_lp, 2) geo_set_double(r, line_closept_point(nullptr, geo_arg<LINE>(a, 0), geo_arg<Point>(a, 1))); GEO_END
GEO_FN(close_pl, 2)
  Point q;
  const double d = line_closept_point(&q, geo_arg<LINE>(a, 1), geo_arg<Point>(a, 0));
  point_or_null(d, q, r);
GEO_END

GEO_FN(dist_ps, 2) geo_set_double(r, lseg_closept_point(nullptr, geo_arg<LSEG>(a, 1), geo_arg<Point>(a, 0))); GEO_END
GEO_FN(dist_sp, 2) geo_set_double(r, lseg_closept_point(nullptr, geo_arg<LSEG>(a, 0), geo_arg<Point>(a, 1))); GEO_END
GEO_FN(close_ps, 2)
  Point q;
  const double d = lseg_closept_point(&q, geo_arg<LSEG>(a, 1), geo_arg<Point>(a, 0));
  point_or_null(d, q, r);
GEO_END

GEO_FN(dist_pb, 2) geo_set_double(r, box_closept_point(nullptr, geo_arg<BOX>(a, 1), geo_arg<Point>(a, 0))); GEO_END
GEO_FN(dist_bp, 2) geo_set_double(r, box_closept_point(nullptr, geo_arg<BOX>(a, 0), geo_arg<Point>(a, 1))); GEO_END
GEO_FN(close_pb, 2)
  Point q;
  const double d = box_closept_point(&q, geo_arg<BOX>(a, 1), geo_arg<Point>(a, 0));
  point_or_null(d, q, r);
GEO_END

GEO_FN(dist_sl, 2) geo_set_double(r, lseg_closept_line(nullptr, geo_arg<LSEG>(a, 0), geo_arg<LINE>(a, 1))); GEO_END
GEO_FN(dist_ls, 2) geo_set_double(r, lseg_closept_line(nullptr, geo_arg<LSEG>(a, 1), geo_arg<LINE>(a, 0))); GEO_END
GEO_FN(close_ls, 2)
  const LINE l = geo_arg<LINE>(a, 0);
  const LSEG s = geo_arg<LSEG>(a, 1);
  // The slope of l from its coefficients, a / -b: a = 2, b = -1 gives 2.
  const double lsl = tol_zero(l.a) ? 0.0 : tol_zero(l.b) ? HUGE_VAL : double_div(l.a, -l.b);
  // Equal slopes give NULL before any search. The comparison is exact, so nearly parallel figures
  // still get a point.
  if (lseg_slope(s) == lsl) return var_set_null(r);
  Point q;
  const double d = lseg_closept_line(&q, s, l);
  point_or_null(d, q, r);
GEO_END

GEO_FN(lseg_distance, 2)
  geo_set_double(r, lseg_closept_lseg(nullptr, geo_arg<LSEG>(a, 0), geo_arg<LSEG>(a, 1)));
GEO_END
GEO_FN(close_lseg, 2)
  const LSEG s1 = geo_arg<LSEG>(a, 0), s2 = geo_arg<LSEG>(a, 1);
  // Equal slopes give NULL even if the segments overlap.
  if (lseg_slope(s1) == lseg_slope(s2)) return var_set_null(r);
  Point q;
  // The arguments are swapped on purpose: the point found lies on the first one passed, here s2.
  const double d = lseg_closept_lseg(&q, s2, s1);
  point_or_null(d, q, r);
GEO_END

GEO_FN(dist_sb, 2) geo_set_double(r, box_closept_lseg(nullptr, geo_arg<BOX>(a, 1), geo_arg<LSEG>(a, 0))); GEO_END
GEO_FN(dist_bs, 2) geo_set_double(r, box_closept_lseg(nullptr, geo_arg<BOX>(a, 0), geo_arg<LSEG>(a, 1))); GEO_END
GEO_FN(close_sb, 2)
  Point q;
  const double d = box_closept_lseg(&q, geo_arg<BOX>(a, 1), geo_arg<LSEG>(a, 0));
  point_or_null(d, q, r);
GEO_END
