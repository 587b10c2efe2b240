// The guarded arithmetic, point equality, the value cells of the geometric
// types and the checked reading of PATH and POLYGON records.
#include <cmath>
#include <cstring>

#include "frame/error.h"
#include "frame/memctx.h"
#include "types/geometry/geo.h"
#include "types/string/lob_desc.h"
#include "types/string/lob_store.h"
#include "types/zpvar.h"

// ---- arithmetic --------------------------------------------------------------------

double nan_max(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return NAN;
  return a > b ? a : b;
}

double nan_min(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return a < b ? a : b;
}

void geo_div_zero() { zp_raise(ZP_ERROR, ERR_DIV_ZERO); }
void geo_fpe() { zp_raise(ZP_ERROR, ERR_FPE); }

bool point_eq_point(const Point &a, const Point &b) {
  if (std::isnan(a.x) || std::isnan(a.y) || std::isnan(b.x) || std::isnan(b.y))
    return double_eq(a.x, b.x) && double_eq(a.y, b.y);
  return tol_eq(a.x, b.x) && tol_eq(a.y, b.y);
}

// ---- value cells ---------------------------------------------------------------------

void geo_set_int(ZPVar *r, int32_t n) { var_set_bytes(r, &n, 4); }
void geo_set_rec(ZPVar *r, const void *rec, uint32_t n) { var_set_bytes(r, rec, n); }

void geo_bad_rec() { zp_raise(ZP_ERROR, ERR_DATA_FORMAT); }

PATH *path_alloc(int64_t count) {
  const int64_t size = path_rec_size(count);
  if (count < 0 || size > INT32_MAX) zp_raise(ZP_ERROR, ERR_ST_PT_NUM);
  auto *p = static_cast<PATH *>(mc_alloc0(curr_mem(), static_cast<size_t>(size) + 1));
  p->npts = static_cast<int32_t>(count);
  return p;
}

POLYGON *poly_alloc(int64_t count) {
  const int64_t size = poly_rec_size(count);
  if (count < 0 || size > INT32_MAX) zp_raise(ZP_ERROR, ERR_ST_PT_NUM);
  auto *p = static_cast<POLYGON *>(mc_alloc0(curr_mem(), static_cast<size_t>(size) + 1));
  p->npts = static_cast<int32_t>(count);
  return p;
}

namespace {

// An owned descriptor over a record block of the current context.
void geo_adopt(void *rec, uint32_t len, ZPVar *r) {
  Blob *b = static_cast<Blob *>(mc_alloc0(curr_mem(), sizeof(Blob)));
  blob_set_kind(b, LOB_OWNED);
  b->len = len;
  b->ref.ptr = static_cast<char *>(rec);
  var_set_blob(r, b);
}

}  // namespace

void set_path_to_blob(PATH *rec, ZPVar *r) {
  geo_adopt(rec, static_cast<uint32_t>(path_rec_size(rec->npts)), r);
}

void set_polygon_to_blob(POLYGON *rec, ZPVar *r) {
  geo_adopt(rec, static_cast<uint32_t>(poly_rec_size(rec->npts)), r);
}

void check_path_rec(const char *bytes, int64_t len) {
  if (bytes == nullptr || len < GEO_PATH_HDR + 16) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
  int32_t n, closed;
  std::memcpy(&n, bytes, 4);
  std::memcpy(&closed, bytes + 4, 4);
  if (n < 1 || path_rec_size(n) != len || (closed != 0 && closed != 1)) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
}

void check_poly_rec(const char *bytes, int64_t len) {
  if (bytes == nullptr || len < GEO_POLY_HDR + 16) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
  int32_t n;
  std::memcpy(&n, bytes, 4);
  if (n < 1 || poly_rec_size(n) != len) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
}

namespace {

// The bytes of a descriptor, loading a stored object whole.
const char *blob_data(const Blob *b, int64_t *len) {
  *len = b->len;
  if (const char *p = blob_bytes(b)) return p;
  ZPVar tmp{};
  int64_t n = 0;
  try {
    n = load_lob_data(b, &tmp);
  } catch (...) {
    var_free(&tmp);
    throw;
  }
  char *blk = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(n > 0 ? n : 0) + 1));
  if (n > 0) std::memcpy(blk, var_data(&tmp), static_cast<size_t>(n));
  var_free(&tmp);
  *len = n;
  return blk;
}

}  // namespace

// Contract: p holds either a large-value descriptor (16 bytes; an in-row
// one is 8 bytes and its data) or a record itself. The two never agree: a
// record is 32 bytes at least, and the length word an in-row descriptor
// would read from a record is its closed flag or reserved word (0 or 1).
const char *geo_rec_bytes(const char *p, int64_t len, int64_t *n) {
  if (p != nullptr && len >= 8) {
    const Blob *b = reinterpret_cast<const Blob *>(p);
    const uint32_t kind = blob_kind(b);
    const bool whole = len == static_cast<int64_t>(sizeof(Blob)) &&
                       (kind == LOB_STORED || kind == LOB_BORROWED || kind == LOB_OWNED);
    const bool in_row = kind == LOB_INLINE && len == 8 + static_cast<int64_t>(b->len);
    if (whole || in_row) return blob_data(b, n);
  }
  *n = len;
  return p;
}

const char *geo_lob_bytes(const ZPVar *v, int64_t *len) {
  if (v->flags & VAR_OBJECT) {
    Blob *b = var_blob(v);
    if (b == nullptr) {
      *len = 0;
      return nullptr;
    }
    return blob_data(b, len);
  }
  return geo_rec_bytes(var_data(v), v->len, len);
}

// Records are read in place; a record lying at an unaligned address (a row
// image) is copied to an aligned block first.
const char *geo_lob_bytes_aligned(const char *p, int64_t len) {
  if ((reinterpret_cast<uintptr_t>(p) & 7) == 0) return p;
  char *blk = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(len) + 1));
  std::memcpy(blk, p, static_cast<size_t>(len));
  return blk;
}

const PATH *geo_path_of(const ZPVar *v, int64_t *len) {
  int64_t n = 0;
  const char *p = geo_lob_bytes(v, &n);
  check_path_rec(p, n);
  if (len) *len = n;
  return reinterpret_cast<const PATH *>(geo_lob_bytes_aligned(p, n));
}

const POLYGON *geo_poly_of(const ZPVar *v, int64_t *len) {
  int64_t n = 0;
  const char *p = geo_lob_bytes(v, &n);
  check_poly_rec(p, n);
  if (len) *len = n;
  return reinterpret_cast<const POLYGON *>(geo_lob_bytes_aligned(p, n));
}

namespace {

void bound_points(const char *p, int64_t n, double out[4]) {
  for (int64_t i = 0; i < n; i++) {
    double x, y;
    std::memcpy(&x, p + 16 * i, 8);
    std::memcpy(&y, p + 16 * i + 8, 8);
    if (i == 0) {
      out[0] = out[2] = x;
      out[1] = out[3] = y;
      continue;
    }
    if (x < out[0]) out[0] = x;
    if (x > out[2]) out[2] = x;
    if (y < out[1]) out[1] = y;
    if (y > out[3]) out[3] = y;
  }
}

// The bounds of a PATH or POLYGON record of n bytes (checked: 71).
bool bound_list(int32_t tid, const char *rec, int64_t n, double out[4]) {
  if (rec == nullptr) return false;
  if (tid == TID_PATH)
    check_path_rec(rec, n);
  else
    check_poly_rec(rec, n);
  int32_t np;
  std::memcpy(&np, rec, 4);
  bound_points(rec + (tid == TID_PATH ? GEO_PATH_HDR : GEO_POLY_HDR), np, out);
  return true;
}

}  // namespace

// Contract: see geo.h. PATH and POLYGON records are checked (71) and bound
// by their points; a BOX is normalised whatever order its corners have.
bool geo_bound_rect(int32_t tid, const char *p, int64_t len, double out[4]) {
  if (p == nullptr) return false;
  switch (tid) {
    case TID_POINT:
      if (len != 16) return false;
      bound_points(p, 1, out);
      return true;
    case TID_BOX:
    case TID_LSEG:
      if (len != 32) return false;
      bound_points(p, 2, out);
      return true;
    case TID_CIRCLE: {
      if (len != 24) return false;
      double c[3];
      std::memcpy(c, p, 24);
      double r = c[2] < 0 ? -c[2] : c[2];
      out[0] = c[0] - r;
      out[1] = c[1] - r;
      out[2] = c[0] + r;
      out[3] = c[1] + r;
      return true;
    }
    case TID_PATH:
    case TID_POLYGON: {
      int64_t n = 0;
      const char *rec = geo_rec_bytes(p, len, &n);
      return bound_list(tid, rec, n, out);
    }
    default:
      return false;
  }
}

bool geo_bound_rect_var(int32_t tid, const ZPVar *v, double out[4]) {
  if (tid == TID_PATH || tid == TID_POLYGON) {
    int64_t n = 0;
    const char *rec = geo_lob_bytes(v, &n);
    return rec != nullptr && bound_list(tid, rec, n, out);
  }
  return geo_bound_rect(tid, var_data(v), static_cast<int64_t>(v->len), out);
}
