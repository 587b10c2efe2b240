// Argument and result helpers of the geometric operator and function
// handlers, and the handlers' declarations (their registry rows are in
// geo_reg.cpp).
#pragma once

#include "types/geometry/geo.h"

// Reads argument i as a fixed-size record and returns a copy, so the handler may use it without
// regard to the cell's storage or alignment. Rec must be a plain record whose size is the stored
// size, such as Point (16 bytes), CIRCLE (24) or BOX (32). PATH and POLYGON vary in length and go
// through geo_path_of and geo_poly_of instead.
template <typename Rec>
inline Rec geo_arg(SysFuncArgs *a, int i) {
  Rec rec;
  geo_get_rec(&a->args[i], &rec, sizeof rec);
  return rec;
}

// A handler body over n arguments: NULL in, NULL out.
#define GEO_FN(name, n) \
  void name(SysFuncArgs *a, ZPVar *r) { \
    if (geo_any_null(a, n, r)) return;
// Closes the function brace that GEO_FN opened, so the two must be paired. The NULL test has
// already run when the body starts; the body must then set r on each way out. An early exit can be
// written as return var_set_null(r), since both functions return void.
#define GEO_END }

// The list takes a macro X and applies it to each handler name, so one list can serve several
// expansions. A new handler needs its name here to be declared by this header. The group notes
// must stay block comments: a line comment would run on through the backslashes and swallow the
// rest of the list.
#define GEO_HANDLERS(X)                                                                                   \
  /* points */                                                                                            \
  X(point_add) X(point_sub) X(point_mul) X(point_div) X(point_distance) X(point_left) X(point_right)      \
  X(point_above) X(point_below) X(point_vert) X(point_horiz) X(point_eq) X(point_ne) X(construct_point)   \
  X(point_slope)                                                                                          \
  /* boxes */                                                                                             \
  X(box_overlap) X(box_left) X(box_overleft) X(box_right) X(box_overright) X(box_below) X(box_overbelow)  \
  X(box_above) X(box_overabove) X(box_below_eq) X(box_above_eq) X(box_contained) X(box_contain)           \
  X(box_same) X(box_eq) X(box_lt) X(box_gt) X(box_le) X(box_ge) X(box_intersect) X(box_distance)          \
  X(box_center) X(box_add) X(box_sub) X(box_mul) X(box_div) X(box_contain_pt) X(on_pb) X(point_box)      \
  X(points_box) X(boxes_bound_box) X(box_area) X(box_width) X(box_height) X(box_diagonal)                 \
  /* lines */                                                                                             \
  X(line_intersect) X(line_parallel) X(line_perp) X(line_vertical) X(line_horizontal) X(line_eq)          \
  X(line_interpt) X(line_distance) X(on_pl) X(line_construct_pp)                                          \
  /* segments, paths, polygons */                                                                         \
  X(lseg_parallel) X(lseg_perp) X(lseg_vertical) X(lseg_horizontal) X(lseg_ne) X(lseg_center)            \
  X(lseg_length) X(on_sl) X(on_sb) X(lseg_construct) X(path_npoints) X(path_length) X(path_add)           \
  X(path_add_pt) X(path_sub_pt) X(path_mul_pt) X(path_div_pt) X(path_isclosed) X(path_isopen)             \
  X(path_close) X(path_open) X(path_area) X(path_to_path) X(path_poly) X(poly_path) X(poly_npoints)      \
  X(poly_center) X(poly_left) X(poly_overleft) X(poly_right) X(poly_overright) X(poly_below)              \
  X(poly_overbelow) X(poly_above) X(poly_overabove) X(poly_same) X(poly_box) X(box_poly)                  \
  /* circles */                                                                                           \
  X(circle_same) X(circle_left) X(circle_overleft) X(circle_right) X(circle_overright) X(circle_below)    \
  X(circle_overbelow) X(circle_above) X(circle_overabove) X(circle_ne) X(circle_lt) X(circle_gt)          \
  X(circle_le) X(circle_ge) X(circle_overlap) X(circle_contain) X(circle_contained) X(circle_distance)    \
  X(circle_add_pt) X(circle_sub_pt) X(circle_mul_pt) X(circle_div_pt) X(circle_center)                    \
  X(circle_contain_pt) X(pt_contained_circle) X(dist_pc) X(dist_cpoint) X(dist_cpoly) X(dist_polyc)      \
  X(cr_circle) X(circle_to_circle) X(box_circle) X(poly_circle) X(circle_box) X(circle_poly)             \
  X(circle_area) X(circle_diameter) X(circle_radius) X(circle_poly_one)                                   \
  /* intersections and closest points */                                                                  \
  X(on_ps) X(inter_sl) X(lseg_intersect) X(lseg_interpt) X(inter_sb) X(inter_lb) X(dist_pl) X(dist_lp)   \
  X(close_pl) X(dist_ps) X(dist_sp) X(close_ps) X(dist_pb) X(dist_bp) X(close_pb) X(dist_sl) X(dist_ls)  \
  X(close_ls) X(lseg_distance) X(close_lseg) X(dist_sb) X(dist_bs) X(close_sb)                            \
  /* point lists */                                                                                       \
  X(zp_on_ppath) X(path_contain_pt) X(pt_contained_poly) X(poly_contain_pt) X(path_inter)                 \
  X(poly_overlap) X(poly_contain) X(poly_contained) X(dist_ppath) X(dist_pathp) X(dist_ppoly)            \
  X(dist_polyp) X(path_distance) X(poly_distance)

// Turns X(point_add) into void point_add(SysFuncArgs *a, ZPVar *r); and so fixes the signature
// that handlers written without GEO_FN, such as path_add_pt, must also have.
#define GEO_DECL_HANDLER(fn) void fn(SysFuncArgs *a, ZPVar *r);
// These declarations have external linkage, so a handler has to be defined outside the unnamed
// namespaces; inside one it would be a different function. GEO_HANDLERS itself stays defined for
// includers, while the declaring macro is removed.
GEO_HANDLERS(GEO_DECL_HANDLER)
#undef GEO_DECL_HANDLER
