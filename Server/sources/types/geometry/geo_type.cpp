// The type modules of the seven geometric types and their arrays: the
// descriptors, the order and hash of values, client output, text in and
// out, import, change-record literal, restore, the casts between CHAR and
// each type, and the text-to-array casts.
//
// POINT, LSEG, LINE, BOX and CIRCLE cells hold their records' bytes; PATH
// and POLYGON cells hold a large-value descriptor of the record, and the
// row stores them on the large-object columns (in the row up to 511
// bytes). LINE has no order: sort and index keys on it are refused.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "frame/containers.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/session_state.h"
#include "types/array/array.h"
#include "types/array_iface.h"
#include "types/cast_funcs.h"
#include "types/geometry/geo.h"
#include "types/string/char_type.h"
#include "types/string/lob_desc.h"
#include "types/string/lob_type.h"
#include "types/type_table.h"
#include "types/zpvar.h"

namespace {

// ---- order and hash ----------------------------------------------------------------

// NaN after every number and equal to itself; −0 equal to 0.
int dbl_cmp(double x, double y) {
  // Without this NaN test the comparison below would find NaN equal to every number, so 1 = NaN
  // and NaN = 2 while 1 < 2, and a sort would have no consistent order. With it, NaN against 5
  // gives 1, 5 against NaN gives -1, and two NaNs give 0 whatever their bits.
  const bool xn = std::isnan(x), yn = std::isnan(y);
  if (xn || yn) return xn == yn ? 0 : (xn ? 1 : -1);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Lexicographic order over n doubles: the first pair that differs decides, so (1, 9) sorts before
// (2, 0). The values are copied out with memcpy because the bytes come from a row or a buffer and
// need not be aligned for a double.
int dbls_cmp(const char *a, const char *b, int n) {
  for (int i = 0; i < n; i++) {
    double x, y;
    std::memcpy(&x, a + 8 * i, 8);
    std::memcpy(&y, b + 8 * i, 8);
    if (int c = dbl_cmp(x, y)) return c;
  }
  return 0;
}

// Reads a 32-bit field in the machine's byte order from a position that may be unaligned.
int32_t rd32(const char *p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Appends the eight bytes of x after folding together values that dbl_cmp calls equal but whose
// bits differ: each NaN becomes the one NAN pattern, and -0 becomes +0 because it compares equal
// to 0 and is then overwritten. Any change to the equality in dbl_cmp must be matched here, or
// equal values would hash apart.
void canon_dbl(double x, std::string *key) {
  if (std::isnan(x)) x = NAN;
  if (x == 0) x = 0;
  key->append(reinterpret_cast<const char *>(&x), 8);
}

// Gives the record size in bytes of the five types whose cell is the record itself. The 0 for
// every other id, PATH and POLYGON included, serves as "not fixed" in the conditions of
// geo_cmp_values and geo_hash_canon.
int fixed_size_of(int32_t id) {
  switch (id) {
    case TID_POINT: return 16;
    case TID_LSEG: case TID_BOX: return 32;
    case TID_LINE: case TID_CIRCLE: return 24;
  }
  return 0;
}

}  // namespace

// Orders two stored values of one type and returns -1, 0 or 1. A null pointer stands for a missing
// value: it sorts after every present one, and two of them are equal. An id that is neither of
// fixed size nor TID_PATH is read as a polygon, so callers must pass one of the geometric ids.
int geo_cmp_values(int32_t id, const char *a, int alen, const char *b, int blen) {
  if (!a) return b ? 1 : 0;
  if (!b) return -1;
  if (const int size = fixed_size_of(id)) {
    // The lengths must match exactly, since dbls_cmp reads size / 8 doubles from both sides
    // without looking at alen or blen. A CIRCLE has 24 / 8 = 3 of them. The order is that of the
    // stored fields and not of area or length: boxes compare by high.x, then high.y, low.x and
    // low.y.
    if (alen != size || blen != size) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
    return dbls_cmp(a, b, size / 8);
  }
  int64_t an = 0, bn = 0;
  // From here on a and b point at the record bytes and an and bn hold their lengths; alen and blen
  // still describe the cells. The records are checked before the point count is read out of them,
  // because that count then governs how far the comparison reads.
  a = geo_rec_bytes(a, alen, &an);
  b = geo_rec_bytes(b, blen, &bn);
  const bool path = id == TID_PATH;
  if (path) {
    check_path_rec(a, an);
    check_path_rec(b, bn);
  } else {
    check_poly_rec(a, an);
    check_poly_rec(b, bn);
  }
  const int32_t na = rd32(a), nb = rd32(b);
  // The point count decides before any coordinate does: a path of 2 points at (100, 100) sorts
  // before one of 3 points at (0, 0). Equal counts also let the next step use na for both records.
  if (na != nb) return na < nb ? -1 : 1;
  const int hdr = path ? GEO_PATH_HDR : GEO_POLY_HDR;
  if (int c = dbls_cmp(a + hdr, b + hdr, 2 * na)) return c;
  // Paths with the same points are told apart by the 32-bit field at offset 4, which
  // geo_hash_canon puts in its key as well. For polygons nothing in the header beyond the count
  // takes part in either function.
  if (path) {
    const int32_t ca = rd32(a + 4), cb = rd32(b + 4);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return 0;
}

// Builds a byte key such that values equal under geo_cmp_values get equal keys, which raw record
// bytes would not give because of -0 and the many NaN patterns. It returns false, with the key
// left empty, for a fixed type whose length is wrong and for an id that is not geometric; an
// unsound PATH or POLYGON record goes to the check functions instead. LINE gets a key too,
// although it has no compare slot.
bool geo_hash_canon(int32_t id, const ZPVar *v, std::string *key) {
  key->clear();
  if (const int size = fixed_size_of(id)) {
    if (v->len != static_cast<uint32_t>(size)) return false;
    const char *d = var_data(v);
    for (int i = 0; i < size / 8; i++) {
      double x;
      std::memcpy(&x, d + 8 * i, 8);
      canon_dbl(x, key);
    }
    return true;
  }
  if (id != TID_PATH && id != TID_POLYGON) return false;
  int64_t n = 0;
  const char *p = geo_lob_bytes(v, &n);
  if (id == TID_PATH)
    check_path_rec(p, n);
  else
    check_poly_rec(p, n);
  const int32_t cnt = rd32(p);
  // The key follows the fields that the comparison looks at: the count, for a path the field at
  // offset 4, then two doubles per point. A path of 3 points gives 4 + 4 + 6 * 8 = 56 bytes, a
  // polygon of 3 points 52.
  key->append(p, 4);
  if (id == TID_PATH) key->append(p + 4, 4);
  const int hdr = id == TID_PATH ? GEO_PATH_HDR : GEO_POLY_HDR;
  for (int i = 0; i < 2 * cnt; i++) {
    double x;
    std::memcpy(&x, p + hdr + 8 * i, 8);
    canon_dbl(x, key);
  }
  return true;
}

namespace {

// These adapters bind the type id so that the function fits the compare slot of a descriptor,
// which carries no id. LINE has none.
int point_cmp(const char *a, int al, const char *b, int bl) { return geo_cmp_values(TID_POINT, a, al, b, bl); }
int lseg_cmp(const char *a, int al, const char *b, int bl) { return geo_cmp_values(TID_LSEG, a, al, b, bl); }
int box_cmp(const char *a, int al, const char *b, int bl) { return geo_cmp_values(TID_BOX, a, al, b, bl); }
int circle_cmp(const char *a, int al, const char *b, int bl) { return geo_cmp_values(TID_CIRCLE, a, al, b, bl); }
int path_cmp(const char *a, int al, const char *b, int bl) { return geo_cmp_values(TID_PATH, a, al, b, bl); }
int polygon_cmp(const char *a, int al, const char *b, int bl) { return geo_cmp_values(TID_POLYGON, a, al, b, bl); }

// ---- text of a cell ----------------------------------------------------------------

// Contract: the type's text form of a not-NULL cell (BOX with both corners
// in parentheses).
std::string cell_text(int32_t id, const ZPVar *v) {
  switch (id) {
    case TID_POINT: {
      Point p;
      geo_get_rec(v, &p, sizeof p);
      return point_text(p);
    }
    case TID_LSEG: {
      LSEG s;
      geo_get_rec(v, &s, sizeof s);
      return lseg_text(s);
    }
    case TID_LINE: {
      LINE l;
      geo_get_rec(v, &l, sizeof l);
      return line_text(l);
    }
    case TID_BOX: {
      BOX b;
      geo_get_rec(v, &b, sizeof b);
      return box_text(b);
    }
    case TID_CIRCLE: {
      CIRCLE c;
      geo_get_rec(v, &c, sizeof c);
      return circle_text(c);
    }
    case TID_PATH: return path_rec_text(geo_path_of(v));
    case TID_POLYGON: return poly_rec_text(geo_poly_of(v));
  }
  // Reached only with an id outside the seven types. zp_raise does not return, so the function
  // needs no value here.
  zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
}

// The text of the stored record at p (n bytes) of a fixed type.
std::string rec_text(int32_t id, const char *p, uint32_t n) {
  // A cell that borrows the caller's bytes through VAR_BYPTR. It lives only for this call and
  // nothing is freed, so p has to stay valid just until the text is built.
  ZPVar v{};
  v.len = n;
  v.flags = VAR_NOTNULL | VAR_BYPTR;
  v.val.ptr = const_cast<char *>(p);
  return cell_text(id, &v);
}

// ---- client output --------------------------------------------------------------

void fixed_output(int32_t id, ZPVar *v, SessionState *dbc) {
  // NULL goes to the client as a length of 0 with no bytes after it; a present value is its length
  // followed by its text.
  if (var_is_null(v)) return send_len(dbc, 0);
  const std::string s = cell_text(id, v);
  send_len(dbc, static_cast<uint32_t>(s.size()));
  dbc_send(dbc, s.data(), static_cast<int>(s.size()));
}

// PATH and POLYGON text can be long, so it is wrapped in a temporary large value and sent by
// blob_output, in place of the length and bytes that fixed_output sends itself.
void lob_output(int32_t id, ZPVar *v, SessionState *dbc) {
  if (var_is_null(v)) return send_len(dbc, 0);
  const std::string s = cell_text(id, v);
  ZPVar t{};
  var_set_blob(&t, blob_new_owned(curr_mem(), s.data(), static_cast<uint32_t>(s.size())));
  // blob_output may raise while sending. The temporary belongs to this function, so it is freed on
  // the error path before the error is passed on, and again separately on the normal path.
  try {
    blob_output(&t, dbc);
  } catch (...) {
    var_free(&t);
    throw;
  }
  var_free(&t);
}

void point_output(ZPVar *v, SessionState *d) { fixed_output(TID_POINT, v, d); }
void lseg_output(ZPVar *v, SessionState *d) { fixed_output(TID_LSEG, v, d); }
void line_output(ZPVar *v, SessionState *d) { fixed_output(TID_LINE, v, d); }
void box_output(ZPVar *v, SessionState *d) { fixed_output(TID_BOX, v, d); }
void circle_output(ZPVar *v, SessionState *d) { fixed_output(TID_CIRCLE, v, d); }
void path_output(ZPVar *v, SessionState *d) { lob_output(TID_PATH, v, d); }
void poly_output(ZPVar *v, SessionState *d) { lob_output(TID_POLYGON, v, d); }

// ---- in and out slots -----------------------------------------------------------

void call_reader(SysFuncFn fn, ZPVar *src, ZPVar *r) {
  TypeID t = TID_CHAR;
  SysFuncArgs a{1, &t, src};
  fn(&a, r);
}

void text_value(const std::string &s, ZPVar *r) { SetData(r, s.data(), static_cast<int>(s.size())); }

void fixed_out(int32_t id, ZPVar *src, ZPVar *r) {
  if (var_is_null(src)) return var_set_null(r);
  text_value(cell_text(id, src), r);
}

// Contract: the four coordinates in record order, "%.8g" each, joined by
// commas (the compact form; the cast to CHAR keeps every digit).
void box_out_slot(ZPVar *src, int, ZPVar *r) {
  if (var_is_null(src)) return var_set_null(r);
  BOX b;
  geo_get_rec(src, &b, sizeof b);
  char t[128];
  // The buffer cannot overflow: the longest "%.8g" result is 15 characters, as in -1.2345678e+308,
  // so four of them and three commas take 63 of the 128 bytes, and n is the true length. A box
  // with high (3, 4) and low (1, 2) gives 3,4,1,2, while a coordinate of 1.123456789 is rounded to
  // 1.1234568.
  const int n = std::snprintf(t, sizeof t, "%.8g,%.8g,%.8g,%.8g", b.high.x, b.high.y, b.low.x, b.low.y);
  text_value(std::string(t, static_cast<size_t>(n)), r);
}

void path_out_slot(ZPVar *src, int, ZPVar *r) {
  if (var_is_null(src)) return var_set_null(r);
  text_value(cell_text(TID_PATH, src), r);
}

// Unlike path_out_slot, which returns plain text, this slot returns a large value allocated in the
// current memory context and owned by the result. Code that reads the two results must not treat
// them alike.
void polygon_out_slot(ZPVar *src, int, ZPVar *r) {
  if (var_is_null(src)) return var_set_null(r);
  const std::string s = cell_text(TID_POLYGON, src);
  var_set_blob(r, blob_new_owned(curr_mem(), s.data(), static_cast<uint32_t>(s.size())));
}

void point_out_slot(ZPVar *s, int, ZPVar *r) { fixed_out(TID_POINT, s, r); }
void lseg_out_slot(ZPVar *s, int, ZPVar *r) { fixed_out(TID_LSEG, s, r); }
void line_out_slot(ZPVar *s, int, ZPVar *r) { fixed_out(TID_LINE, s, r); }
void circle_out_slot(ZPVar *s, int, ZPVar *r) { fixed_out(TID_CIRCLE, s, r); }

// ---- import ----------------------------------------------------------------------

// The field as a CHAR cell pointing at the caller's text.
void import_with(const char *text, int len, ZPVar *r, TypeConvFn conv) {
  // A missing or empty field becomes NULL and does not reach the converter, for single values and
  // arrays alike.
  if (text == nullptr || len <= 0) return var_set_null(r);
  ZPVar t{};
  t.len = static_cast<uint32_t>(len);
  t.flags = VAR_NOTNULL | VAR_BYPTR;
  t.val.ptr = const_cast<char *>(text);
  // The -1 stands in the target-length argument, which the casts from text in this module ignore.
  // The cell only borrows the field, so the text must stay valid until conv returns.
  conv(&t, -1, r);
}

// ---- change-record literal ----------------------------------------------------------

void put_literal(XString *out, const std::string &s) {
  *out += "'";
  *out += s.c_str();
  *out += "'";
}

// Writes the value as quoted text and moves the cursor past it. The text is made from size bytes,
// the width of the type, while the cursor advances by the len that the caller gives.
void fixed_modify(int32_t id, uint32_t size, XString *out, const char **cursor, int len) {
  put_literal(out, rec_text(id, *cursor, size));
  *cursor += len;
}

// A 32-bit little-endian length, then the record (checked: 71 when it is
// not sound).
void lob_modify(int32_t id, XString *out, const char **cursor) {
  // The length comes from the data itself, which is why path_modify and polygon_modify ignore the
  // len they are given. With n = 100 the cursor moves on by 104 bytes: the prefix and the record.
  const int32_t n = rd32(*cursor);
  const char *p = *cursor + 4;
  std::string s;
  if (id == TID_PATH) {
    // The check has to come before the cast below, since path_rec_text takes a typed record and no
    // length. The bytes follow a 4-byte prefix at any offset in the log data, so they go through
    // geo_lob_bytes_aligned before they are read as a structure holding doubles.
    check_path_rec(p, n);
    const PATH *rec = reinterpret_cast<const PATH *>(geo_lob_bytes_aligned(p, n));
    s = path_rec_text(rec);
  } else {
    check_poly_rec(p, n);
    const POLYGON *rec = reinterpret_cast<const POLYGON *>(geo_lob_bytes_aligned(p, n));
    s = poly_rec_text(rec);
  }
  put_literal(out, s);
  *cursor = p + n;
}

// The number is the record width of the type and must agree with fixed_size_of and with the
// descriptor further down.
void point_modify(XString *o, const char **c, int len) { fixed_modify(TID_POINT, 16, o, c, len); }
void lseg_modify(XString *o, const char **c, int len) { fixed_modify(TID_LSEG, 32, o, c, len); }
void line_modify(XString *o, const char **c, int len) { fixed_modify(TID_LINE, 24, o, c, len); }
void box_modify(XString *o, const char **c, int len) { fixed_modify(TID_BOX, 32, o, c, len); }
void circle_modify(XString *o, const char **c, int len) { fixed_modify(TID_CIRCLE, 24, o, c, len); }
void path_modify(XString *o, const char **c, int) { lob_modify(TID_PATH, o, c); }
void polygon_modify(XString *o, const char **c, int) { lob_modify(TID_POLYGON, o, c); }

// ---- restore -------------------------------------------------------------------------

void fixed_restore(const char *bytes, ZPVar *r, int len, const CharSet *) {
  // A negative length has to be stopped before the cast to unsigned, which would turn -1 into
  // 4294967295.
  if (len < 0) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
  var_set_bytes(r, bytes, static_cast<uint32_t>(len));
}

// The record is checked and copied: the value never points into the
// caller's buffer.
void path_restore(const char *bytes, ZPVar *r, int len, const CharSet *) {
  check_path_rec(bytes, len);
  var_set_blob(r, blob_new_owned(curr_mem(), bytes, static_cast<uint32_t>(len)));
}
void polygon_restore(const char *bytes, ZPVar *r, int len, const CharSet *) {
  check_poly_rec(bytes, len);
  var_set_blob(r, blob_new_owned(curr_mem(), bytes, static_cast<uint32_t>(len)));
}

// Arrays of the geometric types: the dumped record is checked and copied
// (16 zero bytes after it, as every array record has).
void geo_restore_arr(const char *bytes, ZPVar *r, int len, const CharSet *) {
  // This test comes first so that arr_check_record is not called with fewer bytes than an array
  // header. One function serves the arrays of all seven types, as the element type is not needed
  // to copy the record.
  if (len < ARR_HDR) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
  arr_check_record(bytes, len);
  var_set_blob(r, blob_new_owned(curr_mem(), bytes, static_cast<uint32_t>(len), ARR_SPARE));
}

}  // namespace

// ---- casts -------------------------------------------------------------------------------

void cast_varchar_to_point(ZPVar *s, int, ZPVar *r) { call_reader(point_in, s, r); }
// The target length is ignored in each cast from text, because a geometric type has no length to
// apply. The in slots below use the same readers, so a change to a reader affects both, and import
// and text-to-array conversion as well.
void cast_varchar_to_lseg(ZPVar *s, int, ZPVar *r) { call_reader(lseg_in, s, r); }
void cast_varchar_to_line(ZPVar *s, int, ZPVar *r) { call_reader(line_in, s, r); }
void cast_varchar_to_box(ZPVar *s, int, ZPVar *r) { call_reader(box_in, s, r); }
void cast_varchar_to_path(ZPVar *s, int, ZPVar *r) { call_reader(path_in, s, r); }
void cast_varchar_to_polygon(ZPVar *s, int, ZPVar *r) { call_reader(poly_in, s, r); }
void cast_varchar_to_circle(ZPVar *s, int, ZPVar *r) { call_reader(circle_in, s, r); }

namespace {

// Contract: the full text form; a positive target length shorter than the
// text cuts it (notice 963 under str_trunc_warning, else error 963).
void geo_to_varchar(int32_t id, ZPVar *src, int n, ZPVar *r) {
  if (var_is_null(src)) return var_set_null(r);
  const std::string s = cell_text(id, src);
  int len = static_cast<int>(s.size());
  // Only a positive n that is too short has an effect: with a text of 9 bytes, n = 5 keeps the
  // first 5, while 0, -1 and 20 keep all 9. The notice call comes before the cut, so when it
  // raises an error no result is written. The length counts bytes.
  if (n > 0 && n < len) {
    str_trunc_notice();
    len = n;
  }
  SetStr(r, s.data(), len);
}

// Hands the text to the general array reader with the element's type, cell width, comma delimiter
// and the cast that converts one element. NULL and empty text both give a NULL array and are not
// parsed. The description is a local, needed only during the call.
void geo_str_to_array(ZPVar *src, TType *elem, int32_t size, TypeConvFn conv, ZPVar *r) {
  if (var_is_null(src) || src->len == 0) return var_set_null(r);
  const ArrayInMeta meta{elem, size, ',', conv};
  array_inout(src, &meta, r);
}

}  // namespace

void cast_point_to_varchar(ZPVar *s, int n, ZPVar *r) { geo_to_varchar(TID_POINT, s, n, r); }
void cast_lseg_to_varchar(ZPVar *s, int n, ZPVar *r) { geo_to_varchar(TID_LSEG, s, n, r); }
void cast_line_to_varchar(ZPVar *s, int n, ZPVar *r) { geo_to_varchar(TID_LINE, s, n, r); }
void cast_box_to_varchar(ZPVar *s, int n, ZPVar *r) { geo_to_varchar(TID_BOX, s, n, r); }
void cast_path_to_varchar(ZPVar *s, int n, ZPVar *r) { geo_to_varchar(TID_PATH, s, n, r); }
void cast_polygon_to_varchar(ZPVar *s, int n, ZPVar *r) { geo_to_varchar(TID_POLYGON, s, n, r); }
void cast_circle_to_varchar(ZPVar *s, int n, ZPVar *r) { geo_to_varchar(TID_CIRCLE, s, n, r); }

// The size passed here is the cell width of the element and has to equal the one in the type's
// descriptor, kPoint and its siblings.
void cast_str_to_point_array(ZPVar *s, int, ZPVar *r) { geo_str_to_array(s, SysTypePoint, 16, cast_varchar_to_point, r); }
void cast_str_to_lseg_array(ZPVar *s, int, ZPVar *r) { geo_str_to_array(s, SysTypeLseg, 32, cast_varchar_to_lseg, r); }
void cast_str_to_line_array(ZPVar *s, int, ZPVar *r) { geo_str_to_array(s, SysTypeLine, 24, cast_varchar_to_line, r); }
void cast_str_to_box_array(ZPVar *s, int, ZPVar *r) { geo_str_to_array(s, SysTypeBox, 32, cast_varchar_to_box, r); }
// For PATH and POLYGON the 16 is the width of the cell with the large-value descriptor, not the
// length of a record, which grows with the number of points.
void cast_str_to_path_array(ZPVar *s, int, ZPVar *r) { geo_str_to_array(s, SysTypePath, 16, cast_varchar_to_path, r); }
void cast_str_to_polygon_array(ZPVar *s, int, ZPVar *r) {
  geo_str_to_array(s, SysTypePolygon, 16, cast_varchar_to_polygon, r);
}
void cast_str_to_circle_array(ZPVar *s, int, ZPVar *r) {
  geo_str_to_array(s, SysTypeCircle, 24, cast_varchar_to_circle, r);
}

// The text of one present array element (BOX in its full form; PATH and
// POLYGON elements come as their record bytes).
std::string geo_elem_text(int32_t id, ZPVar *v) { return cell_text(id, v); }

// ---- descriptors ------------------------------------------------------------------------

namespace {

void point_in_slot(ZPVar *s, int, ZPVar *r) { call_reader(point_in, s, r); }
void lseg_in_slot(ZPVar *s, int, ZPVar *r) { call_reader(lseg_in, s, r); }
void line_in_slot(ZPVar *s, int, ZPVar *r) { call_reader(line_in, s, r); }
void box_in_slot(ZPVar *s, int, ZPVar *r) { call_reader(box_in, s, r); }
void path_in_slot(ZPVar *s, int, ZPVar *r) { call_reader(path_in, s, r); }
void polygon_in_slot(ZPVar *s, int, ZPVar *r) { call_reader(poly_in, s, r); }
void circle_in_slot(ZPVar *s, int, ZPVar *r) { call_reader(circle_in, s, r); }

// Each use defines two import functions, for example point_import and point_import_arr, which
// differ only in the cast handed to import_with. Their two unnamed integer arguments are there to
// fit the slot type and are not used. The descriptors below refer to these names.
#define GEO_IMPORTS(T, conv, arrconv)                                                      \
  void T##_import(const char *t, int, int len, int, ZPVar *r) { import_with(t, len, r, conv); } \
  void T##_import_arr(const char *t, int, int len, int, ZPVar *r) { import_with(t, len, r, arrconv); }
GEO_IMPORTS(point, cast_varchar_to_point, cast_str_to_point_array)
GEO_IMPORTS(lseg, cast_varchar_to_lseg, cast_str_to_lseg_array)
GEO_IMPORTS(line, cast_varchar_to_line, cast_str_to_line_array)
GEO_IMPORTS(box, cast_varchar_to_box, cast_str_to_box_array)
GEO_IMPORTS(path, cast_varchar_to_path, cast_str_to_path_array)
GEO_IMPORTS(polygon, cast_varchar_to_polygon, cast_str_to_polygon_array)
GEO_IMPORTS(circle, cast_varchar_to_circle, cast_str_to_circle_array)
#undef GEO_IMPORTS

const TypeSlots kPoint = {"POINT", TID_POINT, 16, point_cmp, point_output, point_in_slot, point_out_slot,
                          point_import, point_import_arr, point_modify, fixed_restore, geo_restore_arr,
                          cast_str_to_point_array};
const TypeSlots kLseg = {"LSEG", TID_LSEG, 32, lseg_cmp, lseg_output, lseg_in_slot, lseg_out_slot,
                         lseg_import, lseg_import_arr, lseg_modify, fixed_restore, geo_restore_arr,
                         cast_str_to_lseg_array};
// The nullptr sits in the compare slot and is what leaves LINE without an order. The other slots
// are filled as for the other fixed types.
const TypeSlots kLine = {"LINE", TID_LINE, 24, nullptr, line_output, line_in_slot, line_out_slot,
                         line_import, line_import_arr, line_modify, fixed_restore, geo_restore_arr,
                         cast_str_to_line_array};
// The out slot gives the compact form with rounded coordinates, whereas box_output and the cast to
// CHAR use the full text from cell_text.
const TypeSlots kBox = {"BOX", TID_BOX, 32, box_cmp, box_output, box_in_slot, box_out_slot,
                        box_import, box_import_arr, box_modify, fixed_restore, geo_restore_arr,
                        cast_str_to_box_array};
// PATH and POLYGON have restore functions of their own, because their cell is not the record: the
// dumped bytes must be checked and turned into a large value, where fixed_restore simply stores
// them.
const TypeSlots kPath = {"PATH", TID_PATH, 16, path_cmp, path_output, path_in_slot, path_out_slot,
                         path_import, path_import_arr, path_modify, path_restore, geo_restore_arr,
                         cast_str_to_path_array};
const TypeSlots kPolygon = {"POLYGON", TID_POLYGON, 16, polygon_cmp, poly_output, polygon_in_slot,
                            polygon_out_slot, polygon_import, polygon_import_arr, polygon_modify,
                            polygon_restore, geo_restore_arr, cast_str_to_polygon_array};
const TypeSlots kCircle = {"CIRCLE", TID_CIRCLE, 24, circle_cmp, circle_output, circle_in_slot,
                           circle_out_slot, circle_import, circle_import_arr, circle_modify, fixed_restore,
                           geo_restore_arr, cast_str_to_circle_array};

// Takes the ordinary scalar descriptor and marks it as a large type based on BLOB. Both fields are
// set after make_scalar_desc, since the slots table has no entry for them.
TType *large_desc(const TypeSlots &s) {
  TType *t = make_scalar_desc(s);
  t->base_type_id = TID_BLOB;
  t->is_large = 1;
  return t;
}

}  // namespace

TType *make_type_point() { return make_scalar_desc(kPoint); }
TType *make_type_point_array() { return make_array_desc(kPoint, true); }
TType *make_type_lesg() { return make_scalar_desc(kLseg); }
TType *make_type_lseg_array() { return make_array_desc(kLseg, true); }
TType *make_type_line() { return make_scalar_desc(kLine); }
TType *make_type_line_array() { return make_array_desc(kLine, true); }
TType *make_type_box() { return make_scalar_desc(kBox); }
TType *make_type_box_array() { return make_array_desc(kBox, true); }
// PATH and POLYGON need large_desc so that their cells are handled as large values. Their array
// types go through make_array_desc like all the others, using the same slots table as the scalar
// type.
TType *make_type_path() { return large_desc(kPath); }
TType *make_type_path_array() { return make_array_desc(kPath, true); }
TType *make_type_polygon() { return large_desc(kPolygon); }
TType *make_type_polygon_array() { return make_array_desc(kPolygon, true); }
TType *make_type_circle() { return make_scalar_desc(kCircle); }
TType *make_type_circle_array() { return make_array_desc(kCircle, true); }
