// Walking the packed items of an array record, slice reads (a[2:4],
// a[1:2][2:3]) and TRIM_ARRAY, which is a slice read.
#include <cstring>

#include "frame/error.h"
#include "frame/memctx.h"
#include "types/array/array.h"
#include "types/cast.h"
#include "types/string/lob_desc.h"
#include "types/type_table.h"

namespace {
namespace arrslc {

inline bool bit_set(const unsigned char *bm, int32_t k) { return (bm[k / 8] >> (k % 8)) & 1; }

inline int32_t stored_size(const char *p, const ArrElemInfo &ei) {
  return ei.varlen() ? 4 + arr_rd32(p) : ei.typlen;
}

}  // namespace arrslc
}  // namespace
using namespace arrslc;

// Contract: the position after `count` items that start at ptr, the first
// of them item number `item`; NULL items (clear bits) take no bytes.
const char *array_seek(const char *ptr, int32_t item, const unsigned char *bitmap, int32_t count,
                       const ArrElemInfo &ei) {
  if (!bitmap && !ei.varlen()) return ptr + static_cast<int64_t>(count) * ei.typlen;
  for (int32_t k = 0; k < count; k++) {
    if (bitmap && !bit_set(bitmap, item + k)) continue;
    ptr += stored_size(ptr, ei);
  }
  return ptr;
}

int32_t array_copy(char *dest, int32_t count, const char *src, int32_t item, const unsigned char *bitmap,
                   const ArrElemInfo &ei) {
  const char *end = array_seek(src, item, bitmap, count, ei);
  const int32_t n = static_cast<int32_t>(end - src);
  if (n > 0) std::memcpy(dest, src, static_cast<size_t>(n));
  return n;
}

void arr_slice_geometry(int ndim, const int32_t *dims, const int32_t *lbs, const int32_t *lo, const int32_t *hi,
                        ArrSliceWalk *w) {
  w->ndim = ndim;
  int32_t scale[ARR_MAXDIM];
  mda_get_prod(ndim, dims, scale);
  int64_t start = 0;
  for (int i = 0; i < ndim; i++) {
    w->span[i] = hi[i] - lo[i] + 1;
    start += static_cast<int64_t>(lo[i] - lbs[i]) * scale[i];
  }
  w->start = static_cast<int32_t>(start);
  // dist[j]: the items between the end of a run in dimension j and the
  // next slice item.
  for (int j = 0; j < ndim; j++) {
    int64_t d = scale[j] - 1;
    for (int i = j + 1; i < ndim; i++) d -= static_cast<int64_t>(w->span[i] - 1) * scale[i];
    w->dist[j] = static_cast<int32_t>(d);
  }
  w->count = 1;
  for (int i = 0; i < ndim; i++) w->count *= w->span[i];
}

// Contract: the byte count of the present items of the slice [lo, hi] of
// the element data `data` (bitmap or none) of an array of these sizes and
// lower bounds.
int32_t array_slice_size(const char *data, const unsigned char *bitmap, int ndim, const int32_t *dims,
                         const int32_t *lbs, const int32_t *lo, const int32_t *hi, const ArrElemInfo &ei) {
  ArrSliceWalk w;
  arr_slice_geometry(ndim, dims, lbs, lo, hi, &w);
  if (!bitmap && !ei.varlen()) return w.count * ei.typlen;
  const char *p = array_seek(data, 0, bitmap, w.start, ei);
  int32_t item = w.start;
  int32_t curr[ARR_MAXDIM] = {};
  int64_t sum = 0;
  int j = ndim - 1;
  do {
    if (j < ndim - 1 && w.dist[j] > 0) {
      p = array_seek(p, item, bitmap, w.dist[j], ei);
      item += w.dist[j];
    }
    if (!bitmap || bit_set(bitmap, item)) {
      const int32_t s = stored_size(p, ei);
      sum += s;
      p += s;
    }
    item++;
  } while ((j = mda_next_tuple(ndim, curr, w.span)) != -1);
  return static_cast<int32_t>(sum);
}

// Contract: copies the items (and null bits) of the slice [lo, hi] of the
// source into `dest`, whose header, sizes and bounds are written.
void array_extract_slice(char *dest, int ndim, const int32_t *dims, const int32_t *lbs, const char *data,
                         const unsigned char *bitmap, const int32_t *lo, const int32_t *hi, const ArrElemInfo &ei) {
  ArrSliceWalk w;
  arr_slice_geometry(ndim, dims, lbs, lo, hi, &w);
  char *out = dest + arr_data_start(dest);
  char *out_bm = arr_has_bitmap(dest) ? dest + 16 + 8 * arr_ndim(dest) : nullptr;
  if (!bitmap && !ei.varlen()) {
    // Fixed-size items without NULLs: one copy per run of the last
    // dimension, located by arithmetic.
    int32_t scale[ARR_MAXDIM], outer[ARR_MAXDIM] = {};
    mda_get_prod(ndim, dims, scale);
    const size_t run_bytes = static_cast<size_t>(w.span[ndim - 1]) * static_cast<size_t>(ei.typlen);
    do {
      int64_t pos = 0;
      for (int i = 0; i < ndim; i++) pos += static_cast<int64_t>(lo[i] + (i < ndim - 1 ? outer[i] : 0) - lbs[i]) * scale[i];
      std::memcpy(out, data + pos * ei.typlen, run_bytes);
      out += run_bytes;
    } while (ndim > 1 && mda_next_tuple(ndim - 1, outer, w.span) != -1);
    if (out_bm) array_bitmap_copy(out_bm, 0, nullptr, 0, w.count);
    return;
  }
  const char *p = array_seek(data, 0, bitmap, w.start, ei);
  int32_t item = w.start, k = 0;
  int32_t curr[ARR_MAXDIM] = {};
  int j = ndim - 1;
  do {
    if (w.dist[j] > 0) {
      p = array_seek(p, item, bitmap, w.dist[j], ei);
      item += w.dist[j];
    }
    const bool present = !bitmap || bit_set(bitmap, item);
    if (present) {
      const int32_t s = array_copy(out, 1, p, item, bitmap, ei);
      out += s;
      p += s;
    }
    if (out_bm && present) out_bm[k / 8] = static_cast<char>(out_bm[k / 8] | (1 << (k % 8)));
    item++;
    k++;
  } while ((j = mda_next_tuple(ndim, curr, w.span)) != -1);
}

// Contract: the slice of the array in v between the lower and upper
// subscripts (a subscript not given, or outside the array, is clamped to
// the array's bounds, in place); NULL for a NULL array or a subscript count
// other than the dimension count; the empty array of the element type for an
// array without items or an empty range. The result has lower bounds 1.
void array_slice_out(ZPVar *v, int32_t *lo, int32_t *hi, const bool *lo_given, const bool *hi_given, int nsubs,
                     ZPVar *result) {
  const char *a = arr_of(v);
  if (!a) return var_set_null(result);
  const int32_t elem = arr_elem(a);
  ArrElemInfo ei = arr_elem_info(elem);
  if (!ei.type || !(ei.type->out || (ei.large && convert_func(TID_CHAR, TID_CHAR))))
    arr_raise("不支持的数据类型(%s)", arr_type_name(elem));
  const int ndim = arr_ndim(a);
  if (nsubs != ndim || ndim < 1 || ndim > ARR_MAXDIM) return var_set_null(result);
  int32_t dims[ARR_MAXDIM], lbs[ARR_MAXDIM];
  arr_dims(a, dims, lbs);
  if (arr_nitems(a) == 0) {
    set_arraytype_to_blob(construct_empty_array(elem), result);
    return;
  }
  for (int i = 0; i < ndim; i++) {
    const int64_t ub = static_cast<int64_t>(lbs[i]) + dims[i] - 1;
    if (!lo_given[i] || lo[i] < lbs[i]) lo[i] = lbs[i];
    if (!hi_given[i] || hi[i] > ub) hi[i] = static_cast<int32_t>(ub);
    if (lo[i] > hi[i]) {
      set_arraytype_to_blob(construct_empty_array(elem), result);
      return;
    }
  }
  const unsigned char *bm = reinterpret_cast<const unsigned char *>(arr_bitmap(a));
  const char *data = a + arr_data_start(a);
  const int32_t bytes = array_slice_size(data, bm, ndim, dims, lbs, lo, hi, ei);
  int32_t span[ARR_MAXDIM], ones[ARR_MAXDIM];
  for (int i = 0; i < ndim; i++) span[i] = hi[i] - lo[i] + 1, ones[i] = 1;
  const int32_t n = ArrayGetNItems(ndim, span);
  const int32_t head = 16 + 8 * ndim;
  const int32_t doff = bm ? head + (n + 7) / 8 : 0;
  char *out = create_array_envelope(ndim, span, ones, (bm ? doff : head) + bytes, elem, doff);
  array_extract_slice(out, ndim, dims, lbs, data, bm, lo, hi, ei);
  set_arraytype_to_blob(out, result);
}

// TRIM_ARRAY(array, n): the array without its last n slots of the first
// dimension.
void trim_array(SysFuncArgs *args, ZPVar *r) {
  if (args->argc != 2) zp_raise(ZP_ERROR, ERR_TOO_FEW_ARGS);
  if (var_is_null(&args->args[0]) || var_is_null(&args->args[1])) arr_raise("该函数参数不可为空");
  const char *a = arr_arg(args, 0, -1);
  if (!a) arr_raise("输入参数有误");
  int32_t n;
  std::memcpy(&n, var_data(&args->args[1]), 4);
  const int ndim = arr_ndim(a);
  const int32_t count = ndim > 0 ? arr_dim(a, 0) : 0;
  if (n < 0 || n > count) arr_raise("移除元素的数量应该在0与%d之间", count);
  if (ndim < 1 || ndim > ARR_MAXDIM) {
    // No dimensions: nothing to trim, the empty array stays.
    set_arraytype_to_blob(construct_empty_array(arr_elem(a)), r);
    return;
  }
  int32_t lo[ARR_MAXDIM] = {}, hi[ARR_MAXDIM] = {};
  bool lo_given[ARR_MAXDIM] = {}, hi_given[ARR_MAXDIM] = {};
  hi[0] = static_cast<int32_t>(static_cast<int64_t>(arr_lb(a, 0)) + count - n - 1);
  hi_given[0] = true;
  if (static_cast<int64_t>(arr_lb(a, 0)) + count - n - 1 < arr_lb(a, 0)) {
    set_arraytype_to_blob(construct_empty_array(arr_elem(a)), r);
    return;
  }
  array_slice_out(&args->args[0], lo, hi, lo_given, hi_given, ndim, r);
}
