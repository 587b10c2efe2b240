// The text forms of the geometric types: the readers (a pair, a list of
// points, the seven types), the writers, and the SQL text functions.
//
// Numbers are read by the DOUBLE reader with an end pointer, which skips
// blanks around the number, so the grammar below only names the other
// characters. Numbers are written in their shortest form, no blanks.
#include <cctype>
#include <cmath>
#include <cstring>

#include "frame/error.h"
#include "frame/memctx.h"
#include "types/geometry/geo.h"
#include "types/numeric/fp_shortest.h"
#include "types/string/char_type.h"
#include "types/string/lob_desc.h"
#include "types/zpvar.h"

namespace {

[[noreturn]] void bad_text() { zp_raise(ZP_ERROR, ERR_DATA_FORMAT); }

// The cast matters: isspace is undefined for a negative char, which bytes above 127 can be. The
// loop stops at the terminating zero.
const char *skip_blanks(const char *s) {
  while (*s && std::isspace(static_cast<unsigned char>(*s))) s++;
  return s;
}

// Contract: one pair "x,y" or "(x,y)"; with end the position after it
// (blanks after a closing parenthesis skipped), without it nothing but the
// end of the text may follow (71).
void pair_decode(const char *s, double *x, double *y, const char **end) {
  s = skip_blanks(s);
  // An opening parenthesis is remembered because it makes the closing one compulsory; a bare pair
  // that is followed by ")" leaves that character to the caller.
  const bool delim = *s == '(';
  if (delim) s++;
  *x = float8in_internal(s, &s);
  if (*s != ',') bad_text();
  s++;
  *y = float8in_internal(s, &s);
  if (delim) {
    if (*s != ')') bad_text();
    // No number reader runs after the parenthesis, so the blanks behind it have to be skipped
    // here.
    s = skip_blanks(s + 1);
  }
  if (end)
    *end = s;
  else if (*s != 0)
    bad_text();
}

// Contract: n points, the list enclosed in "[...]" (open; refused when
// open_ok is false), in "(...)" or bare; the separator between points may
// be left out; an enclosed list ends with ")" or, when opened with "[",
// "]". The text must end after the list unless end is given.
void path_decode(const char *s, bool open_ok, int n, Point *p, bool *is_open, const char **end) {
  s = skip_blanks(s);
  bool enclosed = false;
  *is_open = false;
  if (*s == '[') {
    if (!open_ok) bad_text();
    *is_open = true;
    enclosed = true;
    s++;
  } else if (*s == '(') {
    // A leading "(" may enclose the list or belong to the first point. In "((1,2),(3,4))" a second
    // one follows, and in "(1,2,3,4)" it is the only one, so both are enclosed and s moves past
    // it. In "(1,2),(3,4)" neither holds, and s stays put for pair_decode to read the parenthesis.
    const char *cp = skip_blanks(s + 1);
    if (*cp == '(') {
      enclosed = true;
      s = cp;
    } else if (std::strrchr(s, '(') == s) {
      enclosed = true;
      s = cp;
    }
  }
  for (int i = 0; i < n; i++) {
    pair_decode(s, &p[i].x, &p[i].y, &s);
    if (*s == ',') s++;
  }
  if (enclosed) {
    // "]" is accepted only for a list opened with "[", while ")" closes either kind.
    if (*s == ')' || (*s == ']' && *is_open))
      s = skip_blanks(s + 1);
    else
      bad_text();
  }
  if (end)
    *end = s;
  else if (*s != 0)
    bad_text();
}

// Derives the number of points from the commas. A list of n points has n commas inside the pairs
// and n − 1 between them, an odd total: 3 commas mean 2 points. An even count, zero included,
// gives −1, which the callers refuse before allocating.
int pair_count(const char *s, char delim) {
  int k = 0;
  for (; *s; s++)
    if (*s == delim) k++;
  return k % 2 ? (k + 1) / 2 : -1;
}

// The CHAR cell's bytes as a zero-terminated copy in the current context.
char *text_copy(const ZPVar *v) {
  const uint32_t n = v->len;
  char *s = static_cast<char *>(mc_alloc(curr_mem(), n + 1));
  // The copy is skipped for an empty cell; the terminator below is written in either case, since
  // the readers stop at a zero byte.
  if (n) std::memcpy(s, var_data(v), n);
  s[n] = 0;
  return s;
}

// NaN counts as larger than every number.
bool nan_lt(double a, double b) {
  // Testing a first makes two NaNs compare as not less, so geo_parse_box leaves such a pair
  // unswapped.
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

}  // namespace

// ---- readers -----------------------------------------------------------------------

void geo_parse_point(const char *s, Point *out) { pair_decode(s, &out->x, &out->y, nullptr); }

void geo_parse_lseg(const char *s, LSEG *out) {
  bool open;
  // Both the bracketed and the unbracketed forms are accepted; which one was used makes no
  // difference to a segment, so open is dropped.
  path_decode(s, true, 2, out->p, &open, nullptr);
}

void geo_parse_box(const char *s, BOX *out) {
  bool open;
  Point p[2];
  // The "[" form is refused for boxes.
  path_decode(s, false, 2, p, &open, nullptr);
  out->high = p[0];
  out->low = p[1];
  // Any two opposite corners will do, as each axis is put in order by itself: "(0,5),(3,1)"
  // becomes high (3,5) and low (0,1).
  if (nan_lt(out->high.x, out->low.x)) std::swap(out->high.x, out->low.x);
  if (nan_lt(out->high.y, out->low.y)) std::swap(out->high.y, out->low.y);
}

void geo_parse_line(const char *s, LINE *out) {
  s = skip_blanks(s);
  // Two forms are read: "{a,b,c}" gives the coefficients directly, anything else is taken as two
  // points on the line.
  if (*s == '{') {
    s++;
    out->a = float8in_internal(s, &s);
    if (*s != ',') bad_text();
    out->b = float8in_internal(s + 1, &s);
    if (*s != ',') bad_text();
    out->c = float8in_internal(s + 1, &s);
    if (*s != '}') bad_text();
    s = skip_blanks(s + 1);
    if (*s != 0) bad_text();
    // With a and b both zero the equation no longer depends on x or y and describes no line.
    if (tol_zero(out->a) && tol_zero(out->b)) zp_raise(ZP_ERROR, ERR_ST_LINE_ZORE);
    return;
  }
  Point p[2];
  bool open;
  path_decode(s, true, 2, p, &open, nullptr);
  if (point_eq_point(p[0], p[1])) zp_raise(ZP_ERROR, ERR_ST_LESG_N);
  line_construct(out, p[0], point_sl(p[0], p[1]));
}

PATH *geo_parse_path(const char *s) {
  const int n = pair_count(s, ',');
  if (n < 1) bad_text();
  s = skip_blanks(s);
  bool paren = false;
  // A single "(" encloses bare coordinates, as in "(1,2,3,4)". It is taken off here and its
  // partner checked after the list; the forms with nested parentheses are left to path_decode.
  if (*s == '(' && std::strrchr(s, '(') == s) {
    paren = true;
    s++;
  }
  PATH *p = path_alloc(n);
  bool open;
  // The end position is requested because a ")" may still follow the list; the check that nothing
  // else remains is therefore made below.
  path_decode(s, true, n, p->p, &open, &s);
  if (paren) {
    if (*s != ')') bad_text();
    s = skip_blanks(s + 1);
  }
  if (*s != 0) bad_text();
  // Only the "[...]" form gives an open path; parenthesised and bare lists are closed.
  p->closed = open ? 0 : 1;
  return p;
}

POLYGON *geo_parse_poly(const char *s) {
  const int n = pair_count(s, ',');
  if (n < 1) bad_text();
  POLYGON *p = poly_alloc(n);
  bool open;
  path_decode(s, false, n, p->p, &open, nullptr);
  // Must follow the reading of the points. The polygon operators consult this box first and can
  // answer from it alone, so a stale box would give wrong results.
  make_bound_box(p);
  return p;
}

void geo_parse_circle(const char *s, CIRCLE *out) {
  s = skip_blanks(s);
  bool enclosed = false;
  if (*s == '<') {
    enclosed = true;
    s++;
  } else if (*s == '(') {
    // In "((1,2),3)" the outer parenthesis encloses the circle and is skipped; in "(1,2),3" it
    // belongs to the centre and is left for pair_decode.
    const char *cp = skip_blanks(s + 1);
    if (*cp == '(') {
      enclosed = true;
      s = cp;
    }
  }
  pair_decode(s, &out->center.x, &out->center.y, &s);
  if (*s == ',') s++;
  out->radius = float8in_internal(s, &s);
  // A radius of zero is accepted, and so is NaN, for which the comparison is false.
  if (out->radius < 0) bad_text();
  if (enclosed) {
    // The closing mark need not match the opening one: ")" and ">" both end an enclosed circle.
    if (*s != ')' && *s != '>') bad_text();
    s = skip_blanks(s + 1);
  }
  if (*s != 0) bad_text();
}

void make_bound_box(POLYGON *poly) {
  // The extremes start from the first point, so the polygon must have at least one; geo_parse_poly
  // ensures this by refusing a count below 1.
  double hx = poly->p[0].x, lx = hx, hy = poly->p[0].y, ly = hy;
  for (int i = 1; i < poly->npts; i++) {
    hx = nan_max(hx, poly->p[i].x);
    lx = nan_min(lx, poly->p[i].x);
    hy = nan_max(hy, poly->p[i].y);
    ly = nan_min(ly, poly->p[i].y);
  }
  poly->boundbox.high = Point{hx, hy};
  poly->boundbox.low = Point{lx, ly};
}

// ---- writers ------------------------------------------------------------------------

void single_encode(double x, std::string &out) {
  char b[DOUBLE_SHORTEST_DECIMAL_LEN];
  const int n = double_to_shortest_decimal_bufn(x, b);
  // The text is taken by its returned length, so no terminator in the buffer is relied on.
  out.append(b, static_cast<size_t>(n));
}

void pair_encode(double x, double y, std::string &out) {
  single_encode(x, out);
  out += ',';
  single_encode(y, out);
}

std::string path_text(path_delim kind, int n, const Point *pts) {
  std::string s;
  // Only a starting capacity, 52 bytes for two points; longer numbers make the string grow.
  s.reserve(static_cast<size_t>(n) * 24 + 4);
  if (kind == DELIM_BRACKET) s += '[';
  if (kind == DELIM_PAREN) s += '(';
  for (int i = 0; i < n; i++) {
    if (i) s += ',';
    s += '(';
    pair_encode(pts[i].x, pts[i].y, s);
    s += ')';
  }
  if (kind == DELIM_BRACKET) s += ']';
  if (kind == DELIM_PAREN) s += ')';
  return s;
}

char *path_encode(path_delim kind, int n, const Point *pts, int *len) {
  const std::string s = path_text(kind, n, pts);
  // The result lives in the current memory context. It is zero-terminated, but the length reported
  // through len leaves the terminator out, and len may be null.
  char *r = static_cast<char *>(mc_alloc(curr_mem(), s.size() + 1));
  std::memcpy(r, s.data(), s.size());
  r[s.size()] = 0;
  if (len) *len = static_cast<int>(s.size());
  return r;
}

std::string point_text(const Point &p) { return path_text(DELIM_NONE, 1, &p); }
std::string lseg_text(const LSEG &s) { return path_text(DELIM_BRACKET, 2, s.p); }
std::string box_text(const BOX &b) {
  // The high corner is written first, as in "(3,5),(0,1)", which geo_parse_box reads back without
  // a swap.
  const Point p[2] = {b.high, b.low};
  return path_text(DELIM_NONE, 2, p);
}
std::string line_text(const LINE &l) {
  // Writes the coefficient form, as in "{1,-1,0}", so reading it back does not go through two
  // points and a slope.
  std::string s = "{";
  single_encode(l.a, s);
  s += ',';
  single_encode(l.b, s);
  s += ',';
  single_encode(l.c, s);
  s += '}';
  return s;
}
std::string circle_text(const CIRCLE &c) {
  std::string s = "<(";
  pair_encode(c.center.x, c.center.y, s);
  s += "),";
  single_encode(c.radius, s);
  s += '>';
  return s;
}
std::string path_rec_text(const PATH *p) {
  // The delimiter carries the closed flag: "((1,2),(3,4))" is closed and "[(1,2),(3,4)]" open, the
  // same distinction geo_parse_path makes.
  return path_text(p->closed ? DELIM_PAREN : DELIM_BRACKET, p->npts, p->p);
}
std::string poly_rec_text(const POLYGON *p) { return path_text(DELIM_PAREN, p->npts, p->p); }

// ---- SQL text functions ---------------------------------------------------------------

namespace {

void text_result(const std::string &s, ZPVar *r) { SetData(r, s.data(), static_cast<int>(s.size())); }

// The text as an in-memory large value owned by the cell.
void lob_text_result(const std::string &s, ZPVar *r) {
  // Used for paths and polygons, whose text grows with the number of points; the types of fixed
  // size go through text_result.
  var_set_blob(r, blob_new_owned(curr_mem(), s.data(), static_cast<uint32_t>(s.size())));
}

// Shared body of the input functions for records of fixed size. The reader is a template argument,
// so each type gets its own instance, and the record is built on the stack before it is stored in
// the result.
template <typename Rec, void (*Parse)(const char *, Rec *)>
void fixed_in(SysFuncArgs *a, ZPVar *r) {
  if (geo_any_null(a, 1, r)) return;
  char *s = text_copy(&a->args[0]);
  Rec rec;
  Parse(s, &rec);
  // Reached only when the text was valid: a reader that raises does not return here.
  mc_free(s);
  geo_set_rec(r, &rec, sizeof rec);
}

template <typename Rec>
Rec arg_rec(SysFuncArgs *a, int i) {
  // The record is copied out of the cell into a local, so the writers work on a properly typed
  // object.
  Rec rec;
  geo_get_rec(&a->args[i], &rec, sizeof rec);
  return rec;
}

}  // namespace

void point_in(SysFuncArgs *a, ZPVar *r) { fixed_in<Point, geo_parse_point>(a, r); }
void lseg_in(SysFuncArgs *a, ZPVar *r) { fixed_in<LSEG, geo_parse_lseg>(a, r); }
void line_in(SysFuncArgs *a, ZPVar *r) { fixed_in<LINE, geo_parse_line>(a, r); }
void box_in(SysFuncArgs *a, ZPVar *r) { fixed_in<BOX, geo_parse_box>(a, r); }
void circle_in(SysFuncArgs *a, ZPVar *r) { fixed_in<CIRCLE, geo_parse_circle>(a, r); }

void path_in(SysFuncArgs *a, ZPVar *r) {
  if (geo_any_null(a, 1, r)) return;
  char *s = text_copy(&a->args[0]);
  PATH *p = geo_parse_path(s);
  // The path holds decoded numbers, not pointers into the text, so the copy can be released before
  // the path is stored.
  mc_free(s);
  set_path_to_blob(p, r);
}

void poly_in(SysFuncArgs *a, ZPVar *r) {
  if (geo_any_null(a, 1, r)) return;
  char *s = text_copy(&a->args[0]);
  POLYGON *p = geo_parse_poly(s);
  mc_free(s);
  set_polygon_to_blob(p, r);
}

void point_out(SysFuncArgs *a, ZPVar *r) {
  if (!geo_any_null(a, 1, r)) text_result(point_text(arg_rec<Point>(a, 0)), r);
}
void lseg_out(SysFuncArgs *a, ZPVar *r) {
  if (!geo_any_null(a, 1, r)) text_result(lseg_text(arg_rec<LSEG>(a, 0)), r);
}
void line_out(SysFuncArgs *a, ZPVar *r) {
  if (!geo_any_null(a, 1, r)) text_result(line_text(arg_rec<LINE>(a, 0)), r);
}
void box_out(SysFuncArgs *a, ZPVar *r) {
  if (!geo_any_null(a, 1, r)) text_result(box_text(arg_rec<BOX>(a, 0)), r);
}
void circle_out(SysFuncArgs *a, ZPVar *r) {
  if (!geo_any_null(a, 1, r)) text_result(circle_text(arg_rec<CIRCLE>(a, 0)), r);
}
void path_out(SysFuncArgs *a, ZPVar *r) {
  if (!geo_any_null(a, 1, r)) lob_text_result(path_rec_text(geo_path_of(&a->args[0])), r);
}
void poly_out(SysFuncArgs *a, ZPVar *r) {
  if (!geo_any_null(a, 1, r)) lob_text_result(poly_rec_text(geo_poly_of(&a->args[0])), r);
}
