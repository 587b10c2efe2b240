// Array values made from whole arrays or one value: concatenation, fill,
// one-dimensional construction and the NUMERIC[] fitting to a column.
#include <cstring>

#include "frame/error.h"
#include "frame/memctx.h"
#include "types/array/array.h"
#include "types/array_iface.h"
#include "types/cast.h"
#include "types/string/lob_desc.h"
#include "types/type_errors.h"
#include "types/type_table.h"

// Contract: L || R by the dimension rules (same count: sizes add along the
// first dimension; one more: the smaller is one more item of the larger);
// empty operands give the other one; the result has a bitmap when either
// operand has one. Mismatches raise 1398.
char *array_cat_records(const char *l, const char *r) {
  if (arr_elem(l) != arr_elem(r))
    arr_raise("无法拼接数组元素类型不相同的数组(%s:%s)", arr_type_name(arr_elem(l)), arr_type_name(arr_elem(r)));
  const int nl = arr_ndim(l), nr = arr_ndim(r);
  // The result is a new record even when one operand is empty, so it does not share memory with
  // either input.
  auto copy = [](const char *a) {
    char *c = static_cast<char *>(mc_alloc0(curr_mem(), static_cast<size_t>(arr_total(a)) + ARR_SPARE));
    std::memcpy(c, a, static_cast<size_t>(arr_total(a)));
    return c;
  };
  // An empty operand has no dimensions and adds nothing, not even its bounds. When both are empty,
  // the left one is copied.
  if (nr == 0) return copy(l);
  if (nl == 0) return copy(r);
  int32_t dl[ARR_MAXDIM] = {}, bl[ARR_MAXDIM] = {}, dr[ARR_MAXDIM] = {}, br[ARR_MAXDIM] = {}, dims[ARR_MAXDIM] = {},
          lbs[ARR_MAXDIM] = {};
  arr_dims(l, dl, bl);
  arr_dims(r, dr, br);
  int nd;
  auto mismatch = [](int32_t d1, int32_t d2, int32_t b1, int32_t b2) {
    arr_raise("无法拼接元素维度不匹配的数组, 维度值(%d:%d), 下界值(%d:%d)", d1, d2, b1, b2);
  };
  // With equal counts only the first dimension may differ: sizes [2][3] and [4][3] give [6][3].
  // The left operand's first lower bound is kept and the right one's is dropped.
  if (nl == nr) {
    nd = nl;
    dims[0] = dl[0] + dr[0];
    lbs[0] = bl[0];
    for (int i = 1; i < nd; i++) {
      if (dl[i] != dr[i] || bl[i] != br[i]) mismatch(dl[i], dr[i], bl[i], br[i]);
      dims[i] = dl[i];
      lbs[i] = bl[i];
    }
  } else if (nl == nr - 1) {
    // The left operand becomes one more first-dimension item of the right: [3] joined to [2][3]
    // gives [3][3]. Its dimension i must therefore match dimension i + 1 of the right, in size and
    // lower bound.
    nd = nr;
    for (int i = 0; i < nd; i++) dims[i] = dr[i], lbs[i] = br[i];
    dims[0] += 1;
    for (int i = 0; i < nl; i++)
      if (dl[i] != dr[i + 1] || bl[i] != br[i + 1]) mismatch(dl[i], dr[i + 1], bl[i], br[i + 1]);
  } else if (nl == nr + 1) {
    // The mirror case: the right operand becomes the last item of the left, and the first lower
    // bound stays that of the left.
    nd = nl;
    for (int i = 0; i < nd; i++) dims[i] = dl[i], lbs[i] = bl[i];
    dims[0] += 1;
    for (int i = 0; i < nr; i++)
      if (dr[i] != dl[i + 1] || br[i] != bl[i + 1]) mismatch(dr[i], dl[i + 1], br[i], bl[i + 1]);
  } else {
    arr_raise("无法拼接维度不匹配的数组(%d:%d)", nl, nr);
  }
  const int32_t nitems = ArrayGetNItems(nd, dims);
  ArrayCheckBounds(nd, dims, lbs);
  // Only the item bytes are counted. Each operand's header and bitmap are left behind, because the
  // result gets its own.
  const int32_t bytes_l = arr_total(l) - arr_data_start(l), bytes_r = arr_total(r) - arr_data_start(r);
  const bool bitmap = arr_has_bitmap(l) || arr_has_bitmap(r);
  // The header takes 16 bytes, then a 4-byte size and a 4-byte lower bound for each dimension.
  const int32_t head = 16 + 8 * nd;
  // A data offset of 0 marks a record without a bitmap, whose items start right after the header.
  // With one dimension and 10 items, head is 24, the bitmap takes 2 bytes and the items start at
  // 26.
  const int32_t doff = bitmap ? head + (nitems + 7) / 8 : 0;
  // The sum is made in 64 bits so that the limit is tested before the size is narrowed to 32 bits.
  // The limit covers the item bytes without header and bitmap.
  const int64_t total = static_cast<int64_t>(bytes_l) + bytes_r + (bitmap ? doff : head);
  if (total - (bitmap ? doff : head) > ARR_MAX_BYTES)
    arr_raise("数组大小(%d)超过了最大允许值(%d)", static_cast<int32_t>(total), ARR_MAX_BYTES);
  char *a = create_array_envelope(nd, dims, lbs, static_cast<int32_t>(total), arr_elem(l), doff);
  char *p = a + (bitmap ? doff : head);
  // The first dimension varies slowest in storage, so placing the left items before the right ones
  // is correct in all three dimension cases.
  std::memcpy(p, l + arr_data_start(l), static_cast<size_t>(bytes_l));
  std::memcpy(p + bytes_l, r + arr_data_start(r), static_cast<size_t>(bytes_r));
  if (bitmap) {
    const int32_t n_l = arr_nitems(l), n_r = arr_nitems(r);
    // The right operand's bits begin at bit n_l, which need not be a byte boundary. An operand may
    // have no bitmap of its own here, since one on either side is enough.
    array_bitmap_copy(a + head, 0, arr_bitmap(l), 0, n_l);
    array_bitmap_copy(a + head, n_l, arr_bitmap(r), 0, n_r);
  }
  return a;
}

void array_cat(SysFuncArgs *args, ZPVar *r) {
  if (args->argc != 2) zp_raise(ZP_ERROR, ERR_TOO_FEW_ARGS);
  if (var_is_null(&args->args[0]) || var_is_null(&args->args[1])) return var_set_null(r);
  // Typed operands first, so that a text operand takes their element type.
  const bool l_text = !arr_is_value(args, 0);
  const char *b = l_text ? arr_arg(args, 1, 0) : nullptr;
  const char *a = arr_arg(args, 0, 1);
  // A typed left operand has to be read before the right one, which may be text that needs its
  // element type.
  if (!l_text) b = arr_arg(args, 1, 0);
  if (!a || !b) return var_set_null(r);
  set_arraytype_to_blob(array_cat_records(a, b), r);
}

// ---- ARRAY_FILL --------------------------------------------------------------------

namespace {

// A one-dimensional INTEGER[] without NULL elements: its count and items.
int read_int_list(const char *a, int32_t *out, int max, const char *what_null) {
  if (arr_ndim(a) > 1) arr_raise("维度数组必须是一维数组");
  // NULL items take no space in the data, so the fixed 4-byte steps below hold only once they are
  // ruled out.
  if (array_contains_nulls(a)) arr_raise("%s", what_null);
  const int32_t n = arr_nitems(a);
  if (n < 0) arr_raise("不合法的维度值(%d)", n);
  // A count above max is returned with nothing written to out, so the caller must check the count
  // before using the items.
  if (n > max) return n;
  const char *p = a + arr_data_start(a);
  for (int32_t i = 0; i < n; i++) out[i] = arr_rd32(p + 4 * i);
  return n;
}

}  // namespace

char *array_fill_internal(const char *dims_arr, const char *lbs_arr, bool fill_null, int32_t elem,
                          ZPVar *value) {
  if (!dims_arr) arr_raise("维度值不可为NULL");
  int32_t dims[ARR_MAXDIM] = {}, lbs[ARR_MAXDIM] = {};
  const int n = read_int_list(dims_arr, dims, ARR_MAXDIM, "维度值不可为NULL");
  if (n > ARR_MAXDIM) arr_raise("当前数组维度(%d)超过了最大允许维度(%d)", n, ARR_MAXDIM);
  if (lbs_arr) {
    int32_t tmp[ARR_MAXDIM];
    const int m = read_int_list(lbs_arr, tmp, ARR_MAXDIM, "维度值不可为NULL");
    // This also catches a list longer than tmp, because n is at most ARR_MAXDIM by now.
    if (m != n) arr_raise("下界数组大小(%d)与维度数组大小(%d)不同", m, n);
    for (int i = 0; i < n; i++) lbs[i] = tmp[i];
  } else {
    for (int i = 0; i < n; i++) lbs[i] = 1;
  }
  const int32_t nitems = ArrayGetNItems(n, dims);
  ArrayCheckBounds(n, dims, lbs);
  if (nitems <= 0) return construct_empty_array(elem);
  const int32_t head = 16 + 8 * n;
  // A clear bit means NULL, so the record is just header and bitmap and relies on the envelope's
  // bitmap bytes being zero. Its data offset equals its size: 26 bytes for 10 items in one
  // dimension.
  if (fill_null) {
    const int32_t size = head + (nitems + 7) / 8;
    return create_array_envelope(n, dims, lbs, size, elem, size);
  }
  ArrElemInfo ei = arr_elem_info(elem);
  // Every item is the same value, so one size times the count gives the data size. ArrayCastAndSet
  // must advance by exactly this size in the loop below, or the items would not fit the record.
  const int32_t esize = arr_elem_size(value, ei);
  const int64_t bytes = static_cast<int64_t>(esize) * nitems;
  if (bytes > ARR_MAX_BYTES) arr_raise("数组大小(%d)超过了最大允许值(%d)", static_cast<int32_t>(bytes), ARR_MAX_BYTES);
  char *a = create_array_envelope(n, dims, lbs, head + static_cast<int32_t>(bytes), elem, 0);
  char *p = a + head;
  for (int32_t i = 0; i < nitems; i++) p += ArrayCastAndSet(value, ei, p);
  return a;
}

namespace {

// Sizes or lower bounds: text through INTEGER[]'s cast, arrays of another
// element type converted to INTEGER[] (both forms).
const char *fill_int_arg(SysFuncArgs *args, int i) {
  ZPVar *v = &args->args[i];
  const TypeID id = args->types ? args->types[i] & 0x7fff : TID_CHAR;
  if (!arr_is_value(args, i)) {
    if (id != TID_CHAR) arr_raise("参数类型有误(%s)", arr_type_name(id));
    auto *at = static_cast<TArrType *>(sys_arr_dtypes[TID_I4]);
    ZPVar tmp{};
    at->cast_from_text(v, -1, &tmp);
    if (var_is_null(&tmp)) return nullptr;
    // The converted array moves into the argument cell, so the returned pointer refers to that
    // cell and not to the local tmp.
    var_move(v, &tmp);
    return arr_of(v);
  }
  if (!tid_is_array(id) && id != TID_ARRAY) arr_raise("参数类型有误(%s)", arr_type_name(id));
  const char *a = arr_of(v);
  if (a && (arr_elem(a) & 0x7fff) != TID_I4) {
    ZPVar tmp{};
    bool ok = false;
    // A conversion that throws and one that returns false end in the same argument type error.
    try {
      ok = convert_array_elems(v, TID_ARR_BASE + (arr_elem(a) & 0x7fff), &tmp, TID_ARR_BASE + TID_I4, -1);
    } catch (const ZPEx &) {
      ok = false;
    }
    if (!ok) arr_raise("参数类型有误(%s)", "ARRAY");
    var_move(v, &tmp);
    a = arr_of(v);
  }
  return a;
}

}  // namespace

void array_fill_common(SysFuncArgs *args, ZPVar *r) {
  if (args->argc != 2 && args->argc != 3) zp_raise(ZP_ERROR, ERR_TOO_FEW_ARGS);
  // Only the sizes and lower bounds are refused when NULL. A NULL fill value is valid and gives an
  // array of NULL items.
  if (var_is_null(&args->args[1]) || (args->argc == 3 && var_is_null(&args->args[2])))
    arr_raise("维度数组与下界数组不可为NULL");
  const char *dims = fill_int_arg(args, 1);
  const char *lbs = args->argc == 3 ? fill_int_arg(args, 2) : nullptr;
  const TypeID vt = args->types ? args->types[0] & 0x7fff : TID_NULL;
  // The range test must come before the table lookup it guards. The type is needed even for a NULL
  // value, as the record stores its element type.
  if (vt < 1 || vt > 79 || !sys_arr_dtypes[vt]) arr_raise("无法检测输入的数据类型(%s)", arr_type_name(vt));
  ZPVar *value = &args->args[0];
  char *a = array_fill_internal(dims, lbs, var_is_null(value), vt, value);
  set_arraytype_to_blob(a, r);
}

char *construct_array(const ZPVar *values, int count, int32_t elem) {
  int32_t dims[1] = {count}, lbs[1] = {1};
  return construct_md_array(values, nullptr, 1, dims, lbs, elem);
}

// Contract: every element converted by NUMERIC-to-NUMERIC with the length
// word (precision << 16 | scale); NULL elements stay NULL; dimensions and
// lower bounds unchanged. The cell then holds the new array.
void num_array_adj_scale(ZPVar *v, int32_t modifier) {
  const char *a = arr_of(v);
  if (!a) return;
  TypeConvFn fit = convert_func(TID_NUM, TID_NUM);
  const int32_t n = arr_nitems(a);
  int32_t dims[ARR_MAXDIM] = {}, lbs[ARR_MAXDIM] = {};
  arr_dims(a, dims, lbs);
  if (n == 0 || !fit) return;
  // The cells start zeroed so that the cleanup can free all n of them, including those of NULL
  // items and those not reached before an error.
  auto *vals = static_cast<ZPVar *>(mc_alloc0(curr_mem(), sizeof(ZPVar) * static_cast<size_t>(n)));
  bool *nulls = static_cast<bool *>(mc_alloc0(curr_mem(), static_cast<size_t>(n)));
  ArrElemInfo ei = arr_elem_info(arr_elem(a));
  ArrIter it;
  array_iter_setup(&it, a);
  ZPVar e{};
  try {
    for (int32_t k = 0; k < n; k++) {
      bool isnull;
      array_iter_next(&it, &isnull, ei, &e);
      if (isnull) {
        nulls[k] = true;
        continue;
      }
      // For precision 10 and scale 2 the modifier is 10 * 65536 + 2 = 655362.
      fit(&e, modifier, &vals[k]);
      if (var_is_null(&vals[k])) nulls[k] = true;
    }
    char *out = construct_md_array(vals, nulls, arr_ndim(a), dims, lbs, arr_elem(a));
    for (int32_t k = 0; k < n; k++) var_free(&vals[k]);
    var_free(&e);
    // The cell is replaced last, since the dimensions count, element type and items are read from
    // the old array until the new record is built.
    set_arraytype_to_blob(out, v);
  } catch (...) {
    for (int32_t k = 0; k < n; k++) var_free(&vals[k]);
    var_free(&e);
    throw;
  }
}
