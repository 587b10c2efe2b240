// The multi-dimensional array value: its record (the stored form and the
// in-memory form alike), the builders and readers of the record, the text
// form, the order, and the operations the SQL functions share.
//
// Record layout, all integers 32-bit little-endian, nothing aligned:
//   0 total_size, 4 ndim (0..6), 8 data_offset (0: no null bitmap),
//   12 elem_type, 16 dims[ndim], lbounds[ndim], null bitmap
//   (ceil(nitems/8) bytes, present only when data_offset != 0), elements.
// A bitmap bit of 1 marks a present element. Every record is allocated with
// 16 zero bytes after its end; a value cell holds it through a borrowed
// large-value descriptor whose length is total_size + 16.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "types/string/lob_desc.h"
#include "types/ttype.h"

enum : int32_t {
  ARR_MAXDIM = 6,
  ARR_MAX_ITEMS = 0x1ffffff,     // 33554431
  ARR_MAX_BYTES = 0x3fffffff,    // 1073741823
  ARR_HDR = 16,
  ARR_SPARE = 16,
};

inline int32_t arr_rd32(const char *p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void arr_wr32(char *p, int32_t v) { std::memcpy(p, &v, 4); }

inline int32_t arr_total(const char *a) { return arr_rd32(a); }
inline int32_t arr_ndim(const char *a) { return arr_rd32(a + 4); }
inline int32_t arr_doff(const char *a) { return arr_rd32(a + 8); }
inline int32_t arr_elem(const char *a) { return arr_rd32(a + 12); }
inline int32_t arr_dim(const char *a, int i) { return arr_rd32(a + 16 + 4 * i); }
inline int32_t arr_lb(const char *a, int i) { return arr_rd32(a + 16 + 4 * (arr_ndim(a) + i)); }
inline bool arr_has_bitmap(const char *a) { return arr_doff(a) != 0; }
inline const char *arr_bitmap(const char *a) { return arr_has_bitmap(a) ? a + 16 + 8 * arr_ndim(a) : nullptr; }
inline int32_t arr_data_start(const char *a) {
  return arr_has_bitmap(a) ? arr_doff(a) : 16 + 8 * arr_ndim(a);
}

// Raises error 1398 with the printf-formatted text inside "数组类型: %s".
[[noreturn]] void arr_raise(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// ---- element type ---------------------------------------------------------------
// The element descriptor of an element id (bit 0x8000 cleared); null when
// there is none.
TType *arr_elem_type(int32_t elem);
// The element's stored width (the descriptor's fixed size) and whether it
// is stored as a length word and bytes.
struct ArrElemInfo {
  TType *type;
  int32_t typlen;
  bool large;
  bool varlen() const { return large || typlen <= 0; }
};
ArrElemInfo arr_elem_info(int32_t elem);
const char *arr_type_name(int32_t elem);  // "UDT" when not found

// ---- dimension arithmetic ---------------------------------------------------------
// nitems: the product of dims, with the count checks (1398).
int32_t ArrayGetNItems(int ndim, const int32_t *dims);
// Every lbound + dim within the signed 32-bit range, else 1398.
bool ArrayCheckBounds(int ndim, const int32_t *dims, const int32_t *lbs);
void mda_get_prod(int n, const int32_t *range, int32_t *prod);
// Advances the 0-based tuple curr inside span; returns the dimension where the
// carry stopped, -1 when the walk is over (or n <= 0).
int mda_next_tuple(int n, int32_t *curr, const int32_t *span);
// The item count of a record (the product of its sizes; 1398 past the
// item limit).
int32_t arr_nitems_any(const char *a);
inline int32_t arr_nitems(const char *a) {
  if (arr_ndim(a) == 1) {
    const int32_t d = arr_dim(a, 0);
    if (d >= 0 && d <= ARR_MAX_ITEMS) return d;
  }
  return arr_nitems_any(a);
}
void arr_dims(const char *a, int32_t *dims, int32_t *lbs);

// ---- null bitmap ------------------------------------------------------------------
void array_bitmap_copy(char *dest, int dest_off, const char *src, int src_off, int n);
bool array_contains_nulls(const char *a);

// ---- records ----------------------------------------------------------------------
// A new zeroed record of nbytes (+16 spare) with its header and dims filled.
char *create_array_envelope(int ndim, const int32_t *dims, const int32_t *lbs, int32_t nbytes,
                            int32_t elem, int32_t data_offset);
char *construct_empty_array(int32_t elem);
// The stored size of one present element value.
int32_t arr_elem_size(const ZPVar *v, const ArrElemInfo &ei);
// Writes one element's stored form at dest; returns its size.
int32_t ArrayCastAndSet(const ZPVar *v, const ArrElemInfo &ei, char *dest);
// Builds an array from nitems values in storage order; nulls may be null
// (no element NULL). ndim 0 or an item count of 0 gives the empty array.
char *construct_md_array(const ZPVar *values, const bool *nulls, int ndim, const int32_t *dims,
                         const int32_t *lbs, int32_t elem);
// Makes the cell hold the record (borrowed descriptor, length total + 16).
void set_arraytype_to_blob(char *rec, ZPVar *v);
// The record of a not-NULL array cell, checked against the bytes held
// (stored objects are loaded whole); null for a NULL cell or a cell without a
// descriptor. A damaged record raises 71.
const char *arr_of(ZPVar *v);
// Checks a record of `held` bytes from outside; 71 when it is not sound.
void arr_check_record_full(const char *a, int64_t held);
// arr_of_blob for any descriptor: the full check, a stored object loaded.
const char *arr_of_blob_any(const Blob *b);

// The width of an item of the element types whose width the record alone
// tells (TINYINT, SMALLINT, INTEGER, BIGINT, FLOAT, DOUBLE), else 0.
inline int32_t arr_plain_width(int32_t elem) {
  const uint32_t k = static_cast<uint32_t>(elem) - TID_I1;
  // One nibble per type from TID_I1 on: 1 2 4 8 (NUMERIC) 0 4 8, then 0s.
  return k < 16 ? static_cast<int32_t>((0x8408421ull >> (4 * k)) & 0xf) : 0;
}

// Contract: true when `a` is a sound record of `held` bytes of the common
// form: one dimension of plain-width items without a bitmap, whose sizes,
// bounds and items lie inside total_size and the bytes held. False says
// nothing: the full check decides. The tests are joined without branches
// (this runs for every array a sort or a scan reads).
inline bool arr_plain_record_ok(const char *a, int64_t held) {
  if (!a || held < 24) return false;
  const int64_t total = arr_total(a), d = arr_dim(a, 0);
  const int64_t w = arr_plain_width(arr_elem(a)), top = arr_rd32(a + 20) + d;
  return (arr_ndim(a) == 1) & (arr_doff(a) == 0) & (total >= 24) & (total <= held) & (w != 0) & (d >= 0) &
         (d <= ARR_MAX_ITEMS) & (top <= INT32_MAX) & (24 + d * w <= total);
}

// Checks a record of `held` bytes from outside; 71 when it is not sound.
// The common form is accepted in line, any other goes to the full check.
inline void arr_check_record(const char *a, int64_t held) {
  if (!arr_plain_record_ok(a, held)) arr_check_record_full(a, held);
}

// The record of a descriptor, checked against the bytes held (a stored
// object is loaded whole); null descriptor: null. A record in memory of the
// common form is taken in line.
inline const char *arr_of_blob(const Blob *b) {
  if (const char *p = blob_bytes(b); p && arr_plain_record_ok(p, b->len)) return p;
  return arr_of_blob_any(b);
}

// Sequential element reader.
struct ArrIter {
  const char *ptr;
  const unsigned char *bitmap;
  int bitmask;
};
void array_iter_setup(ArrIter *it, const char *a);
// Reads the next element into v (NULL when absent); large-object elements
// come back as plain bytes.
void array_iter_next(ArrIter *it, bool *isnull, const ArrElemInfo &ei, ZPVar *v);
// Skips the next element.
void array_iter_skip(ArrIter *it, const ArrElemInfo &ei);

// Reads one present element at bytes into a value of its element type;
// returns the bytes consumed. 1398 for types it does not read.
int32_t fetch_att(const char *bytes, int32_t elem, int32_t typlen, ZPVar *v);

// Values and NULL flags of every element (from the current memory context);
// nulls null: a NULL element raises 1398.
void deconstruct_array(const char *a, ZPVar **values, bool **nulls, int32_t *count);

struct ArrayIteratorData {
  const char *arr;
  const unsigned char *bitmap;
  int32_t nitems;
  ArrElemInfo ei;
  int slice_ndim;
  int32_t slice_len;
  int32_t slice_dims[ARR_MAXDIM];
  int32_t slice_lbs[ARR_MAXDIM];
  ZPVar *slice_values;
  bool *slice_nulls;
  const char *data_ptr;
  int32_t current_item;
};
ArrayIteratorData *array_create_iterator(const char *a, int slice_ndim);
bool array_iterate(ArrayIteratorData *it, ZPVar *value, bool *isnull);
void array_free_iterator(ArrayIteratorData *it);

// Wraps a value into a one-element array of its type.
void convert_to_1dim_array(ZPVar *v, TType *t, ZPVar *result);

// ---- text form --------------------------------------------------------------------
// Parses and prints (array_iface.h has array_inout and ArrayInMeta).
int ArrayCount(const char *str, int32_t *dims, char delim);
void array_to_str(ZPVar *v, ZPVar *result);
// The text of a record as a NUL-terminated string of the current context.
char *arr_record_text(const char *a, int32_t *len);
// The same text into `out` (replaced), for callers that keep a buffer.
void arr_text_build(const char *a, std::string &out);

// ---- order ------------------------------------------------------------------------
int array_cmp(const char *a, const char *b);
bool array_eq(const char *a, const char *b);

// ---- rebuilding -------------------------------------------------------------------
char *array_cat_records(const char *l, const char *r);
char *array_fill_internal(const char *dims_arr, const char *lbs_arr, bool fill_null, int32_t elem,
                          ZPVar *value);
char *construct_array(const ZPVar *values, int count, int32_t elem);
// Rebuilds a NUMERIC[] value with every element fitted to the length word.
void num_array_adj_scale(ZPVar *v, int32_t modifier);

// ---- slices and assignment ----------------------------------------------------------
// Walking packed items: the position after `count` items from ptr (the
// first is item number `item`; NULL items take no bytes).
const char *array_seek(const char *ptr, int32_t item, const unsigned char *bitmap, int32_t count,
                       const ArrElemInfo &ei);
// Copies the stored bytes of `count` items; returns their byte count.
int32_t array_copy(char *dest, int32_t count, const char *src, int32_t item, const unsigned char *bitmap,
                   const ArrElemInfo &ei);
// The walk of the slice [lo, hi]: spans, the linear position of the lower
// corner, the items skipped after the end of a run in each dimension and
// the slice's item count.
struct ArrSliceWalk {
  int ndim;
  int32_t span[ARR_MAXDIM];
  int32_t dist[ARR_MAXDIM];
  int32_t start;
  int32_t count;
};
void arr_slice_geometry(int ndim, const int32_t *dims, const int32_t *lbs, const int32_t *lo, const int32_t *hi,
                        ArrSliceWalk *w);
int32_t array_slice_size(const char *data, const unsigned char *bitmap, int ndim, const int32_t *dims,
                         const int32_t *lbs, const int32_t *lo, const int32_t *hi, const ArrElemInfo &ei);
void array_extract_slice(char *dest, int ndim, const int32_t *dims, const int32_t *lbs, const char *data,
                         const unsigned char *bitmap, const int32_t *lo, const int32_t *hi, const ArrElemInfo &ei);
// a[lo:hi]...: subscripts not given (flags clear) or outside the array are
// clamped in place.
void array_slice_out(ZPVar *v, int32_t *lo, int32_t *hi, const bool *lo_given, const bool *hi_given, int nsubs,
                     ZPVar *result);
// a[subs] := value (value NULL or a NULL cell: a NULL item).
void array_update(ZPVar *v, int nsubs, const int32_t *subs, int32_t unused, ZPVar *value, ZPVar *result);
// The element setter on a bare record (append and prepend).
char *array_set_element(const char *a, int nsubs, const int32_t *subs, const ZPVar *value, bool isnull,
                        int32_t arr_fixed_len, int32_t elmlen, bool byval, char align, bool large);
// a[lo:hi]... := source; a subscript of 0 stands for one not given.
void array_set_slice(ZPVar *v, int32_t *lo, int32_t *hi, int nsubs, ZPVar *src, ZPVar *result);

// ---- element access and the SQL functions -------------------------------------------
// arr[subscripts...]: NULL when the count or a subscript does not fit.
void array_out(ZPVar *v, const int32_t *subs, int count, ZPVar *result);

void array_lt(SysFuncArgs *a, ZPVar *r);
void array_gt(SysFuncArgs *a, ZPVar *r);
void array_le(SysFuncArgs *a, ZPVar *r);
void array_ge(SysFuncArgs *a, ZPVar *r);
void array_e_cmp(SysFuncArgs *a, ZPVar *r);
void array_ne_cmp(SysFuncArgs *a, ZPVar *r);
void array_cat(SysFuncArgs *a, ZPVar *r);
void array_fill_common(SysFuncArgs *a, ZPVar *r);
void get_arr_dims(SysFuncArgs *a, ZPVar *r);
void get_arr_n_dims(SysFuncArgs *a, ZPVar *r);
void get_arr_upper_dims(SysFuncArgs *a, ZPVar *r);
void get_arr_lower_dims(SysFuncArgs *a, ZPVar *r);
void get_arr_all_dims(SysFuncArgs *a, ZPVar *r);
void trim_array(SysFuncArgs *a, ZPVar *r);
void array_append_op(SysFuncArgs *a, ZPVar *r);
void array_prepand_op(SysFuncArgs *a, ZPVar *r);
void array_append(SysFuncArgs *a, ZPVar *r);
void array_prepand(SysFuncArgs *a, ZPVar *r);
void array_contain_cmp(SysFuncArgs *a, ZPVar *r);
void array_bcontain_cmp(SysFuncArgs *a, ZPVar *r);
void array_contain_cmp2(SysFuncArgs *a, ZPVar *r);
void array_position(SysFuncArgs *a, ZPVar *r);
void array_positions(SysFuncArgs *a, ZPVar *r);
void array_replace(SysFuncArgs *a, ZPVar *r);
void array_remove(SysFuncArgs *a, ZPVar *r);
void array_shuffle(SysFuncArgs *a, ZPVar *r);
void array_sample(SysFuncArgs *a, ZPVar *r);
// Containment of the flat item lists: every item of a (match_all) or any
// item of a found among b's items; a NULL item of a fails match_all.
bool array_contain_common(const char *a, const char *b, bool match_all);

// ---- generic ARRAY slots --------------------------------------------------------------
void array_import(const char *text, int modifier, int len, int mode, ZPVar *result);
void array_modify(XString *out, const char **cursor, int len);
void array_restore(const char *bytes, ZPVar *result, int len, const CharSet *cs);
// Copies stored record bytes into a new array value (the typed arrays' and
// the generic type's restore).
void arr_restore_copy(const char *bytes, ZPVar *result, int len);
// The record of argument i of a function or operator; a text operand is
// read by the text-to-array cast of its own or the other operand's array
// type (other -1: none), else as CHAR[] text. NULL gives null.
const char *arr_arg(SysFuncArgs *args, int i, int other);
// Whether argument i holds an array value (by its type; an operator call,
// which carries no types, has array operands).
bool arr_is_value(SysFuncArgs *args, int i);
