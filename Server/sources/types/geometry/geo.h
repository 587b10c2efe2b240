// The geometric values POINT, LSEG, LINE, BOX, PATH, POLYGON and CIRCLE:
// their records (the stored bytes and the in-memory form alike), the
// tolerance of every geometric comparison, the guarded arithmetic, the value
// cells, the text readers and writers, and the internal computations the
// operator handlers share.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "frame/containers.h"  // double_eq, double_pl, double_mi, double_mul
#include "types/ttype.h"
#include "types/zpvar.h"

struct Blob;

// ---- records --------------------------------------------------------------------

struct Point {
  double x, y;
};
struct LSEG {
  Point p[2];
};
// a·x + b·y + c = 0
struct LINE {
  double a, b, c;
};
// upper: larger x and y; lower: smaller x and y.
struct BOX {
  Point high, low;
};
struct CIRCLE {
  Point center;
  double radius;
};
// Variable-size records: a head and `count` points.
struct PATH {
  int32_t npts;
  int32_t closed;
  int32_t rsv0, rsv1;
  Point p[1];
};
struct POLYGON {
  int32_t npts;
  int32_t rsv0;
  BOX boundbox;
  Point p[1];
};

static_assert(sizeof(Point) == 16 && sizeof(LSEG) == 32 && sizeof(LINE) == 24 && sizeof(BOX) == 32 &&
                  sizeof(CIRCLE) == 24,
              "geometric records have their stored sizes");

enum : int32_t { GEO_PATH_HDR = 16, GEO_POLY_HDR = 40 };
inline int64_t path_rec_size(int64_t n) { return GEO_PATH_HDR + 16 * n; }
inline int64_t poly_rec_size(int64_t n) { return GEO_POLY_HDR + 16 * n; }

// ---- tolerance and guarded arithmetic ------------------------------------------

constexpr double GEO_TOLERANCE = 1.0E-6;
inline bool tol_zero(double a) { return (a < 0 ? -a : a) <= GEO_TOLERANCE; }
inline bool tol_eq(double a, double b) {
  return a == b || ((a - b) < 0 ? b - a : a - b) <= GEO_TOLERANCE;
}
inline bool tol_lt(double a, double b) { return a + GEO_TOLERANCE < b; }
inline bool tol_le(double a, double b) { return a <= b + GEO_TOLERANCE; }
inline bool tol_gt(double a, double b) { return a > b + GEO_TOLERANCE; }
inline bool tol_ge(double a, double b) { return a + GEO_TOLERANCE >= b; }
// NaN ordered above every number.
double nan_max(double a, double b);
double nan_min(double a, double b);
// The search rule "d2 is smaller than d": d2 not NaN, and d NaN or larger.
inline bool geo_smaller(double d2, double d) { return d2 == d2 && (d != d || d > d2); }

// The errors of the guarded arithmetic, kept out of line: 5 (division by
// zero) and 4 (overflow or underflow).
[[noreturn, gnu::cold]] void geo_div_zero();
[[noreturn, gnu::cold]] void geo_fpe();

// double_pl, double_mi, double_mul (frame) and the quotient: 5 when b is
// zero and a is not NaN, 4 when the quotient overflows or vanishes. The
// arithmetic is inline: the operators run it several times per row.
inline double double_div(double a, double b) {
  if (b == 0.0 && a == a) geo_div_zero();
  const double r = a / b;
  if (__builtin_isinf(r) && !__builtin_isinf(a)) geo_fpe();
  if (r == 0.0 && a != 0.0 && !__builtin_isinf(b)) geo_fpe();
  return r;
}

// Contract: +inf when either is infinite, NaN when either is NaN, else
// p·sqrt(1 + (q/p)²) with p ≥ q the magnitudes; 4 when that overflows or
// vanishes for non-zero input.
inline double zp_hypot(double x, double y) {
  if (__builtin_isinf(x) || __builtin_isinf(y)) return __builtin_huge_val();
  if (x != x || y != y) return __builtin_nan("");
  x = __builtin_fabs(x);
  y = __builtin_fabs(y);
  if (x < y) {
    const double t = x;
    x = y;
    y = t;
  }
  if (y == 0.0) return x;
  const double q = y / x;
  const double r = x * __builtin_sqrt(1.0 + q * q);
  if (__builtin_isinf(r) || r == 0.0) geo_fpe();
  return r;
}

bool point_eq_point(const Point &a, const Point &b);
inline double point_dt(const Point &a, const Point &b) {
  return zp_hypot(double_mi(a.x, b.x), double_mi(a.y, b.y));
}

// ---- value cells ----------------------------------------------------------------

// Inline (one per row of an operator): a cell that owns an object goes
// the general way, which frees it.
inline void geo_set_bool(ZPVar *r, bool b) {
  if ((r->flags2 & VAR2_OWNS_OBJ) && r->val.ptr) var_clear(r);
  r->len = 1;
  r->flags = VAR_NOTNULL;
  r->flags2 = 0;
  r->val.i8 = b ? 1 : 0;
}
inline void geo_set_double(ZPVar *r, double d) {
  if (r->flags2 & VAR2_OWNS_OBJ) {
    var_set_bytes(r, &d, 8);
    return;
  }
  std::memcpy(r->val.bytes, &d, 8);
  r->flags = static_cast<uint8_t>((r->flags & ~(VAR_BYPTR | VAR_OBJECT)) | VAR_NOTNULL);
  r->len = 8;
}
void geo_set_int(ZPVar *r, int32_t n);
// A fixed record's bytes into the cell's owned buffer.
void geo_set_rec(ZPVar *r, const void *rec, uint32_t n);
// A fixed record from a not-NULL cell; 71 when the cell holds another size.
// Inline so that the copy has the record's constant size.
[[noreturn]] void geo_bad_rec();
inline void geo_get_rec(const ZPVar *v, void *rec, uint32_t n) {
  if (v->len != n || (v->flags & VAR_OBJECT)) geo_bad_rec();
  std::memcpy(rec, var_data(v), n);
}
// True (and the result set NULL) when any of the n arguments is NULL.
inline bool geo_any_null(SysFuncArgs *a, int n, ZPVar *r) {
  for (int i = 0; i < n; i++)
    if (var_is_null(&a->args[i])) {
      var_set_null(r);
      return true;
    }
  return false;
}

// A new zeroed record of `count` points from the current memory context
// (1378 when its size passes the signed 32-bit range).
PATH *path_alloc(int64_t count);
POLYGON *poly_alloc(int64_t count);
// Hand a record to the cell as a large value (the cell owns the record).
void set_path_to_blob(PATH *rec, ZPVar *r);
void set_polygon_to_blob(POLYGON *rec, ZPVar *r);
// The checked record bytes of a PATH or POLYGON (71 when the record is not
// sound: count below 1, a length that is not that of the count, a closed
// flag other than 0 or 1). bytes/len are the record; check_path_rec and
// check_poly_rec test them without a cell.
void check_path_rec(const char *bytes, int64_t len);
void check_poly_rec(const char *bytes, int64_t len);
// The record of a not-NULL PATH or POLYGON cell: large-value descriptors
// (stored objects are loaded whole into the current memory context) or plain
// record bytes; checked as above.
const PATH *geo_path_of(const ZPVar *v, int64_t *len = nullptr);
const POLYGON *geo_poly_of(const ZPVar *v, int64_t *len = nullptr);
// The record bytes of a PATH or POLYGON cell: a large-value descriptor
// (stored objects are loaded whole into the current memory context), the
// bytes of one in a row image, or the record's own bytes (array items).
const char *geo_lob_bytes(const ZPVar *v, int64_t *len);
// The same for len bytes at p (a compare slot's operand).
const char *geo_rec_bytes(const char *p, int64_t len, int64_t *n);
// p itself when 8-byte aligned, else an aligned copy of its n bytes.
const char *geo_lob_bytes_aligned(const char *p, int64_t n);

// The bounding rectangle (low x, low y, high x, high y) of a value of type
// tid held in len bytes at p (a stored cell, or a large-value descriptor of
// a PATH or POLYGON): POINT (x, y, x, y), BOX its corners, LSEG, PATH,
// POLYGON and CIRCLE their bounding boxes. False for another type (LINE
// included) or bytes of the wrong size.
bool geo_bound_rect(int32_t tid, const char *p, int64_t len, double out[4]);
// The same for a value cell (not NULL); a PATH or POLYGON cell may hold a
// large value.
bool geo_bound_rect_var(int32_t tid, const ZPVar *v, double out[4]);

// ---- text ----------------------------------------------------------------------

enum path_delim { DELIM_NONE = 0, DELIM_BRACKET = 1, DELIM_PAREN = 2 };
void pair_encode(double x, double y, std::string &out);
void single_encode(double x, std::string &out);
// The list text of n points in a new zero-terminated block of the current
// memory context; *len its length.
char *path_encode(path_delim kind, int n, const Point *pts, int *len);
std::string path_text(path_delim kind, int n, const Point *pts);
void make_bound_box(POLYGON *poly);

// The text of each type (records given by address).
std::string point_text(const Point &p);
std::string lseg_text(const LSEG &s);
std::string line_text(const LINE &l);
std::string box_text(const BOX &b);
std::string circle_text(const CIRCLE &c);
std::string path_rec_text(const PATH *p);
std::string poly_rec_text(const POLYGON *p);

// Readers of zero-terminated text (71, 1372, 1373, 1378 as the types' rules
// give). PATH and POLYGON come back as new records of the current context.
void geo_parse_point(const char *s, Point *out);
void geo_parse_lseg(const char *s, LSEG *out);
void geo_parse_line(const char *s, LINE *out);
void geo_parse_box(const char *s, BOX *out);
void geo_parse_circle(const char *s, CIRCLE *out);
PATH *geo_parse_path(const char *s);
POLYGON *geo_parse_poly(const char *s);

// SQL text readers (CHAR argument) and writers (value argument).
void point_in(SysFuncArgs *a, ZPVar *r);
void lseg_in(SysFuncArgs *a, ZPVar *r);
void line_in(SysFuncArgs *a, ZPVar *r);
void box_in(SysFuncArgs *a, ZPVar *r);
void path_in(SysFuncArgs *a, ZPVar *r);
void poly_in(SysFuncArgs *a, ZPVar *r);
void circle_in(SysFuncArgs *a, ZPVar *r);
void point_out(SysFuncArgs *a, ZPVar *r);
void lseg_out(SysFuncArgs *a, ZPVar *r);
void line_out(SysFuncArgs *a, ZPVar *r);
void box_out(SysFuncArgs *a, ZPVar *r);
void circle_out(SysFuncArgs *a, ZPVar *r);
void path_out(SysFuncArgs *a, ZPVar *r);
void poly_out(SysFuncArgs *a, ZPVar *r);

// ---- internal computations ---------------------------------------------------------

double point_sl(const Point &p1, const Point &p2);
double point_invsl(const Point &p1, const Point &p2);  // the perpendicular slope of p1-p2
void line_construct(LINE *l, const Point &p, double m);
bool line_interpt_line(Point *r, const LINE &l1, const LINE &l2);
bool line_contain_point(const LINE &l, const Point &p);
void point_div_point(Point *r, const Point &p1, const Point &p2);
void point_mul_point(Point *r, const Point &p1, const Point &p2);
bool box_ov(const BOX &a, const BOX &b);
bool box_contain_box(const BOX &a, const BOX &b);
bool box_contain_point(const BOX &b, const Point &p);
double box_ar(const BOX &b);
void box_cn(Point *r, const BOX &b);
void poly_to_circle(CIRCLE *c, const POLYGON *poly);

bool lseg_contain_point(const LSEG &s, const Point &p);
bool lseg_interpt_line(Point *r, const LSEG &s, const LINE &l);
bool lseg_interpt_lseg(Point *r, const LSEG &a, const LSEG &b);
bool box_interpt_lseg(Point *r, const BOX &box, const LSEG &s);
double line_closept_point(Point *r, const LINE &l, const Point &p);
double lseg_closept_point(Point *r, const LSEG &s, const Point &p);
double lseg_closept_line(Point *r, const LSEG &s, const LINE &l);
double lseg_closept_lseg(Point *r, const LSEG &a, const LSEG &b);
double box_closept_point(Point *r, const BOX &box, const Point &p);
double box_closept_lseg(Point *r, const BOX &box, const LSEG &s);

enum : int32_t { GEO_ON = 0x7fffffff };
int lseg_crossing(double x, double y, double px, double py);
int point_inside(const Point &p, int n, const Point *pts);
// Whether the polygon holds p (inside or on its boundary): point_inside's
// answer, with a shortcut for points well outside its bounding box.
bool poly_holds_point(const POLYGON *poly, const Point &p);
// Whether the circle holds p (its distance from the center at most the
// radius): that comparison's answer and errors, with a shortcut for points
// farther than the radius from the center along an axis.
bool circle_holds_point(const CIRCLE &c, const Point &p);
bool on_ppath(const Point &p, const PATH *path);
bool poly_overlap_internal(const POLYGON *a, const POLYGON *b);
bool poly_contain_poly(const POLYGON *a, const POLYGON *b);
double dist_ppath_internal(const Point &p, const PATH *path);
double dist_ppoly_internal(const Point &p, const POLYGON *poly);

// ---- the type modules' order and hash --------------------------------------------

// Three-way order of two values of the type (record order, exact, NaN last;
// PATH and POLYGON by count, then points); a null pointer orders last.
int geo_cmp_values(int32_t type_id, const char *a, int alen, const char *b, int blen);
// A hash that agrees with geo_cmp_values's equality (−0 as 0; PATH and
// POLYGON by their records, not their descriptors). False when the type is
// not a geometric one.
bool geo_hash_canon(int32_t type_id, const ZPVar *v, std::string *key);
// The text of a present array element of a geometric element type (BOX in
// its full form; PATH and POLYGON elements given as their record bytes).
std::string geo_elem_text(int32_t type_id, ZPVar *v);
