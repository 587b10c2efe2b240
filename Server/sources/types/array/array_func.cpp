// The array functions and operators beside slicing, order, concatenation
// and text: append and prepend (|| with one element and ARRAY_APPEND,
// ARRAY_PREPEND), containment (@> <@ &&), ARRAY_POSITION(S), ARRAY_REPLACE,
// ARRAY_REMOVE, ARRAY_SHUFFLE and ARRAY_SAMPLE.
#include <cstdlib>
#include <cstring>

#include "frame/error.h"
#include "frame/memctx.h"
#include "types/array/array.h"
#include "types/array_iface.h"
#include "types/cast.h"
#include "types/string/lob_desc.h"
#include "types/string/lob_store.h"
#include "types/type_errors.h"
#include "types/type_table.h"

namespace {
namespace arrfn {

void set_bool(ZPVar *r, bool v) {
  const char b = v ? 1 : 0;
  var_set_bytes(r, &b, 1);
}
void set_int(ZPVar *r, int32_t v) { var_set_bytes(r, &v, 4); }

inline bool bit_on(const unsigned char *bm, int32_t k) { return !bm || ((bm[k / 8] >> (k % 8)) & 1); }

TypeID arg_type(SysFuncArgs *args, int i) { return args->types ? args->types[i] & 0x7fff : TID_NULL; }
bool is_array_tid(TypeID id) { return tid_is_array(id) || id == TID_ARRAY; }
// The width of an integer type's values, 0 for any other type.
int int_width(TypeID id) {
  switch (id) {
    case TID_I1: return 1;
    case TID_I2: return 2;
    case TID_I4: return 4;
    case TID_I8: return 8;
    default: return 0;
  }
}

// Contract: the record of array argument i. A text argument is read as
// array text (of the other argument's array type when it has one, else as
// CHAR[]); a value of another type is wrapped into the array of its type
// when the cast table converts it, else 75. NULL gives null.
const char *coerce_array(SysFuncArgs *args, int i) {
  ZPVar *v = &args->args[i];
  if (var_is_null(v)) return nullptr;
  const TypeID id = arg_type(args, i);
  if (!args->types || is_array_tid(id)) return arr_of(v);
  if (id == TID_CHAR || id == TID_NULL) return arr_arg(args, i, -1);
  const TypeID to = id > 10000 ? id : TID_ARR_BASE + id;
  TypeConvFn f = id < 80 ? convert_func(id, to) : nullptr;
  if (!f) zp_raise(ZP_ERROR, ERR_TYPE_CONVER, arr_type_name(id), arr_type_name(TID_ARRAY));
  ZPVar tmp{};
  f(v, -1, &tmp);
  var_move(v, &tmp);
  return arr_of(v);
}

// The bytes of an element value: plain bytes or the data of a large value.
const char *value_bytes(const ZPVar *v, uint32_t *len) {
  if (!(v->flags & VAR_OBJECT)) {
    *len = v->len;
    return var_data(v);
  }
  Blob *b = var_blob(v);
  if (!b) {
    *len = 0;
    return "";
  }
  if (const char *p = blob_bytes(b)) {
    *len = b->len;
    return p;
  }
  ZPVar tmp{};
  const int64_t n = load_lob_data(b, &tmp);
  char *blk = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(n) + 1));
  if (n > 0) std::memcpy(blk, var_data(&tmp), static_cast<size_t>(n));
  var_free(&tmp);
  *len = static_cast<uint32_t>(n);
  return blk;
}

// Converts a value cell in place from type `from` to element type `elem`;
// false when the conversion fails (an error of level 3 or below).
bool convert_in_place(ZPVar *v, TypeID from, int32_t elem) {
  ZPVar tmp{};
  bool ok;
  try {
    ok = convert_data(v, from, &tmp, elem & 0x7fff, -1);
  } catch (const ZPEx &x) {
    if (x.level > ZP_ERROR) throw;
    ok = false;
  }
  if (!ok || var_is_null(&tmp)) {
    var_free(&tmp);
    return false;
  }
  var_move(v, &tmp);
  return true;
}

// Whether one stored item (data, len) equals the value (vdata, vlen) of the
// element type: large values by their bytes over the item's length, others
// by the compare slot (none: 237).
bool item_equals(const ArrElemInfo &ei, const char *data, int32_t len, const char *vdata, uint32_t vlen) {
  if (ei.type) {
    // Integers are equal when their bytes are.
    switch (ei.type->type_id) {
      case TID_I4: return vlen == 4 && std::memcmp(data, vdata, 4) == 0;
      case TID_I8: return vlen == 8 && std::memcmp(data, vdata, 8) == 0;
      case TID_I2: return vlen == 2 && std::memcmp(data, vdata, 2) == 0;
      case TID_I1: return vlen == 1 && data[0] == vdata[0];
      default: break;
    }
  }
  if (ei.large)
    return vlen >= static_cast<uint32_t>(len) && std::memcmp(data, vdata, static_cast<size_t>(len)) == 0;
  if (!ei.type || !ei.type->compare) zp_raise(ZP_ERROR, ERR_NO_COMP_FUNC, ei.type ? ei.type->name : "UDT");
  return ei.type->compare(data, len, vdata, static_cast<int>(vlen)) == 0;
}

// A present item at p: its data and length; returns the bytes it takes.
inline int32_t item_at(const char *p, const ArrElemInfo &ei, const char **data, int32_t *len) {
  if (!ei.varlen()) {
    *data = p;
    *len = ei.typlen;
    return ei.typlen;
  }
  *len = arr_rd32(p);
  *data = p + 4;
  return 4 + *len;
}

// ---- append and prepend ---------------------------------------------------------

// Contract: the one-dimensional record `a` of fixed-size items without NULLs
// with the present plain value (at least an item's bytes) added after its
// last item (prepend: before its first, the lower bound kept); null when `a`
// or the value is of another form or the result passes the item or byte
// limit (the caller then takes the general way). The caller has checked the
// new subscript.
char *add_plain_item(const char *a, const ArrElemInfo &ei, const ZPVar *value, bool prepend) {
  if (arr_has_bitmap(a) || ei.large || ei.varlen() || ei.typlen <= 0 || (value->flags & VAR_OBJECT) ||
      value->len < static_cast<uint32_t>(ei.typlen))
    return nullptr;
  const int32_t n = arr_dim(a, 0);
  const size_t w = static_cast<size_t>(ei.typlen), old_bytes = w * static_cast<size_t>(n);
  if (n >= ARR_MAX_ITEMS || old_bytes + w > static_cast<size_t>(ARR_MAX_BYTES)) return nullptr;
  const int32_t dims[1] = {n + 1}, lbs[1] = {arr_lb(a, 0)};
  const int32_t head = 16 + 8;
  char *out = create_array_envelope(1, dims, lbs, head + static_cast<int32_t>(old_bytes + w), arr_elem(a), 0);
  char *p = out + head;
  if (prepend) {
    std::memcpy(p, var_data(value), w);
    std::memcpy(p + w, a + head, old_bytes);
  } else {
    std::memcpy(p, a + head, old_bytes);
    std::memcpy(p + old_bytes, var_data(value), w);
  }
  return out;
}

// Contract: the array (null: the empty array of `null_elem`) with value
// added after its last item (prepend: before its first, at the old lower
// bound); the value already has the element type. 1386 for an array of more
// than one dimension, 73 when the new subscript leaves the 32-bit range.
char *add_item(const char *a, int32_t null_elem, const ZPVar *value, bool prepend) {
  if (!a) a = construct_empty_array(null_elem);
  const ArrElemInfo ei = arr_elem_info(arr_elem(a));
  const bool isnull = var_is_null(value);
  if (prepend && ei.large && !isnull && (value->flags & VAR_OBJECT) && !var_blob(value)) arr_raise("数组数据有误");
  const int ndim = arr_ndim(a);
  int32_t sub = 1;
  if (ndim == 1) {
    const int64_t lb = arr_lb(a, 0);
    const int64_t s = prepend ? lb - 1 : lb + arr_dim(a, 0);
    if (s < INT32_MIN || s > INT32_MAX) zp_raise(ZP_ERROR, ERR_DATA_LEN);
    sub = static_cast<int32_t>(s);
  } else if (ndim != 0) {
    zp_raise(ZP_ERROR, ERR_ST_SIMPLE, "参数必须为空数组或一维数组");
  }
  if (ndim == 1 && !isnull)
    if (char *out = add_plain_item(a, ei, value, prepend)) return out;
  char *out = array_set_element(a, 1, &sub, value, isnull, -1, ei.typlen, false, 'i', ei.large);
  // The new item takes the old lower bound; the old items move up.
  if (prepend && ndim == 1) arr_wr32(out + 16 + 4, arr_lb(a, 0));
  return out;
}

// The element converted to the array's element type; 1398 when it cannot be.
void element_to(ZPVar *value, TypeID vt, int32_t elem) {
  if (var_is_null(value) || (vt & 0x7fff) == (elem & 0x7fff)) return;
  if (!convert_in_place(value, vt, elem))
    arr_raise("无法添加类型不兼容的元素到数组中(%s:%s)", arr_type_name(vt), arr_type_name(elem));
}

// ARRAY || CHAR and CHAR || ARRAY: the text converted to the element type.
void append_op(SysFuncArgs *args, ZPVar *r, int arr_i, bool prepend) {
  if (args->argc != 2) zp_raise(ZP_ERROR, ERR_TOO_FEW_ARGS);
  ZPVar *value = &args->args[1 - arr_i];
  const char *a = arr_of(&args->args[arr_i]);
  if (!a && var_is_null(value)) {
    set_arraytype_to_blob(construct_empty_array(TID_CHAR), r);
    return;
  }
  const int32_t elem = a ? arr_elem(a) : TID_CHAR;
  ZPVar v{};
  var_copy(&v, value);
  try {
    element_to(&v, TID_CHAR, elem);
    set_arraytype_to_blob(add_item(a, TID_CHAR, &v, prepend), r);
  } catch (...) {
    var_free(&v);
    throw;
  }
  var_free(&v);
}

// ARRAY_APPEND(array, value) and ARRAY_PREPEND(value, array).
void append_fn(SysFuncArgs *args, ZPVar *r, int arr_i, bool prepend) {
  if (args->argc != 2) zp_raise(ZP_ERROR, ERR_TOO_FEW_ARGS);
  const int val_i = 1 - arr_i;
  const TypeID vt = arg_type(args, val_i);
  if (tid_is_array(vt)) arr_raise("无法添加数组类型到数组中");
  const char *a = coerce_array(args, arr_i);
  ZPVar *value = &args->args[val_i];
  // A NULL array of a typed array argument starts from the empty array of
  // its element type (a generic or untyped one from CHAR[]).
  const TypeID at = arg_type(args, arr_i);
  const int32_t null_elem = tid_is_array(at) && at % TID_ARR_BASE < 80 ? at % TID_ARR_BASE : TID_CHAR;
  if (!a && var_is_null(value)) {
    set_arraytype_to_blob(construct_empty_array(null_elem), r);
    return;
  }
  const int32_t elem = a ? arr_elem(a) : null_elem;
  if (!var_is_null(value) && vt != TID_NULL && args->types) element_to(value, vt, elem);
  set_arraytype_to_blob(add_item(a, null_elem, value, prepend), r);
}

}  // namespace arrfn
}  // namespace
using namespace arrfn;

void array_append_op(SysFuncArgs *a, ZPVar *r) { append_op(a, r, 0, false); }
void array_prepand_op(SysFuncArgs *a, ZPVar *r) { append_op(a, r, 1, true); }
void array_append(SysFuncArgs *a, ZPVar *r) { append_fn(a, r, 0, false); }
void array_prepand(SysFuncArgs *a, ZPVar *r) { append_fn(a, r, 1, true); }

// ---- containment --------------------------------------------------------------------

bool array_contain_common(const char *a, const char *b, bool match_all) {
  if (arr_elem(a) != arr_elem(b))
    arr_raise("无法比较元素类型不相同的数组(%s:%s)", arr_type_name(arr_elem(a)), arr_type_name(arr_elem(b)));
  const ArrElemInfo ei = arr_elem_info(arr_elem(a));
  if (!ei.large && (!ei.type || !ei.type->compare))
    zp_raise(ZP_ERROR, ERR_NO_COMP_FUNC, ei.type ? ei.type->name : "UDT");
  // The present items of b, located once.
  const int32_t nb = arr_nitems(b);
  // A short second array is located on the stack.
  constexpr int32_t kShort = 64;
  const char *bd_s[kShort];
  int32_t bl_s[kShort];
  const bool heap = nb > kShort;
  auto *bd = heap ? static_cast<const char **>(mc_alloc(curr_mem(), sizeof(char *) * static_cast<size_t>(nb))) : bd_s;
  auto *bl = heap ? static_cast<int32_t *>(mc_alloc(curr_mem(), sizeof(int32_t) * static_cast<size_t>(nb))) : bl_s;
  int32_t m = 0;
  {
    const unsigned char *bm = reinterpret_cast<const unsigned char *>(arr_bitmap(b));
    const char *p = b + arr_data_start(b);
    for (int32_t k = 0; k < nb; k++) {
      if (!bit_on(bm, k)) continue;
      p += item_at(p, ei, &bd[m], &bl[m]);
      m++;
    }
  }
  const int32_t na = arr_nitems(a);
  const unsigned char *am = reinterpret_cast<const unsigned char *>(arr_bitmap(a));
  const char *p = a + arr_data_start(a);
  bool result = match_all;
  const TypeCompareFn cmp = ei.type ? ei.type->compare : nullptr;
  const int32_t eid = arr_elem(a) & 0x7fff;
  const bool int_items = eid == TID_I1 || eid == TID_I2 || eid == TID_I4 || eid == TID_I8;
  for (int32_t k = 0; k < na; k++) {
    if (!bit_on(am, k)) {
      if (match_all) {
        result = false;
        break;
      }
      continue;
    }
    const char *d;
    int32_t len;
    p += item_at(p, ei, &d, &len);
    bool found = false;
    if (ei.large) {
      for (int32_t j = 0; j < m && !found; j++) found = item_equals(ei, d, len, bd[j], static_cast<uint32_t>(bl[j]));
    } else if (eid == TID_I4) {
      int32_t x, y;
      std::memcpy(&x, d, 4);
      for (int32_t j = 0; j < m && !found; j++) {
        std::memcpy(&y, bd[j], 4);
        found = x == y;
      }
    } else if (int_items) {
      // Integers: equal bytes.
      for (int32_t j = 0; j < m && !found; j++) found = std::memcmp(d, bd[j], static_cast<size_t>(len)) == 0;
    } else {
      for (int32_t j = 0; j < m && !found; j++) found = cmp(d, len, bd[j], bl[j]) == 0;
    }
    if (match_all && !found) {
      result = false;
      break;
    }
    if (!match_all && found) {
      result = true;
      break;
    }
  }
  if (heap) {
    mc_free(bd);
    mc_free(bl);
  }
  return result;
}

namespace {
namespace arrfn {
void contain_op(SysFuncArgs *args, ZPVar *r, int first, bool all) {
  const char *x = arr_of(&args->args[first]);
  const char *y = arr_of(&args->args[1 - first]);
  if (!x || !y) return var_set_null(r);
  set_bool(r, array_contain_common(x, y, all));
}
}  // namespace arrfn
}  // namespace
using namespace arrfn;

void array_contain_cmp(SysFuncArgs *a, ZPVar *r) { contain_op(a, r, 1, true); }
void array_bcontain_cmp(SysFuncArgs *a, ZPVar *r) { contain_op(a, r, 0, true); }
void array_contain_cmp2(SysFuncArgs *a, ZPVar *r) { contain_op(a, r, 0, false); }

// ---- position search ------------------------------------------------------------------

namespace {
namespace arrfn {

// The one-dimensional array of a search (null: the result is NULL).
const char *search_array(const char *a) {
  if (!a) return nullptr;
  if (arr_ndim(a) > 1) arr_raise("不支持在多维数组中使用此函数");
  if (arr_ndim(a) == 0) return nullptr;
  return a;
}

// The search value converted to the element type when the cast table has
// a conversion; `fail` is the text of a failed conversion (value type name
// first, element type name second).
void search_value_to(SysFuncArgs *args, int i, int32_t elem, const char *fail) {
  ZPVar *v = &args->args[i];
  const TypeID vt = arg_type(args, i);
  if (var_is_null(v) || !args->types || vt == TID_NULL || vt == (elem & 0x7fff)) return;
  // An integer into a wider integer type cannot fail: the value is written
  // in the element's width without the conversion table (a constant such
  // as 7 is TINYINT and meets INTEGER items on every row).
  const int vw = int_width(vt), ew = int_width(elem & 0x7fff);
  if (vw > 0 && ew > vw && !(v->flags & VAR_OBJECT) && v->len == static_cast<uint32_t>(vw)) {
    const int64_t x = fixed_int_value(vt, var_data(v));
    char b[8];
    switch (ew) {
      case 2: { const auto y = static_cast<int16_t>(x); std::memcpy(b, &y, 2); break; }
      case 4: { const auto y = static_cast<int32_t>(x); std::memcpy(b, &y, 4); break; }
      default: std::memcpy(b, &x, 8); break;
    }
    var_set_bytes(v, b, static_cast<uint32_t>(ew));
    v->flags |= VAR_NOTNULL;
    return;
  }
  if (!convert_func(vt, elem & 0x7fff)) return;
  if (!convert_in_place(v, vt, elem)) {
    if (fail)
      arr_raise(fail, arr_type_name(vt), arr_type_name(elem));
    else
      zp_raise(ZP_ERROR, ERR_TYPE_CONVER, arr_type_name(vt), arr_type_name(elem));
  }
}

}  // namespace arrfn
}  // namespace
using namespace arrfn;

void array_position(SysFuncArgs *args, ZPVar *r) {
  if (args->argc != 2 && args->argc != 3) zp_raise(ZP_ERROR, ERR_TOO_FEW_ARGS);
  const char *a = coerce_array(args, 0);
  if (a) search_value_to(args, 1, arr_elem(a), "数组的成员类型(%s)与参数类型(%s)不一致");
  a = search_array(a);
  if (!a) return var_set_null(r);
  ZPVar *value = &args->args[1];
  const bool want_null = var_is_null(value);
  if (want_null && !array_contains_nulls(a)) return var_set_null(r);
  const int32_t lb = arr_lb(a, 0);
  int64_t start = lb;
  if (args->argc == 3) {
    if (var_is_null(&args->args[2])) arr_raise("起始位置不可为NULL");
    int32_t s;
    std::memcpy(&s, var_data(&args->args[2]), 4);
    start = s;
  }
  const ArrElemInfo ei = arr_elem_info(arr_elem(a));
  uint32_t vlen = 0;
  const char *vdata = want_null ? nullptr : value_bytes(value, &vlen);
  const unsigned char *bm = reinterpret_cast<const unsigned char *>(arr_bitmap(a));
  const char *p = a + arr_data_start(a);
  const int32_t n = arr_dim(a, 0);
  // Integer items of the value's width: a plain loop comparing their
  // values (the general loop below gives the same answer).
  const int w = ei.type ? int_width(ei.type->type_id) : 0;
  if (!want_null && w > 0 && ei.typlen == w && vlen == static_cast<uint32_t>(w)) {
    const int64_t want = fixed_int_value(ei.type->type_id, vdata);
    for (int32_t k = 0; k < n; k++) {
      if (!bit_on(bm, k)) continue;
      const char *d = p;
      p += w;
      if (lb + static_cast<int64_t>(k) >= start && fixed_int_value(ei.type->type_id, d) == want)
        return set_int(r, static_cast<int32_t>(lb + static_cast<int64_t>(k)));
    }
    return var_set_null(r);
  }
  for (int32_t k = 0; k < n; k++) {
    const bool present = bit_on(bm, k);
    const char *d = nullptr;
    int32_t len = 0;
    if (present) p += item_at(p, ei, &d, &len);
    if (lb + static_cast<int64_t>(k) < start) continue;
    if (present ? (!want_null && item_equals(ei, d, len, vdata, vlen)) : want_null)
      return set_int(r, static_cast<int32_t>(lb + static_cast<int64_t>(k)));
  }
  var_set_null(r);
}

void array_positions(SysFuncArgs *args, ZPVar *r) {
  if (args->argc != 2) zp_raise(ZP_ERROR, ERR_TOO_FEW_ARGS);
  if (var_is_null(&args->args[0])) return var_set_null(r);
  const char *a = coerce_array(args, 0);
  // The value is brought to the element type, as ARRAY_POSITION does: the
  // compare slot reads the element type's bytes.
  if (a) search_value_to(args, 1, arr_elem(a), "数组的成员类型(%s)与参数类型(%s)不一致");
  a = search_array(a);
  if (!a) return var_set_null(r);
  ZPVar *value = &args->args[1];
  const bool want_null = var_is_null(value);
  if (want_null && !array_contains_nulls(a)) return var_set_null(r);
  const ArrElemInfo ei = arr_elem_info(arr_elem(a));
  uint32_t vlen = 0;
  const char *vdata = want_null ? nullptr : value_bytes(value, &vlen);
  const unsigned char *bm = reinterpret_cast<const unsigned char *>(arr_bitmap(a));
  const char *p = a + arr_data_start(a);
  const int32_t n = arr_dim(a, 0), lb = arr_lb(a, 0);
  int32_t pos_s[64];
  auto *pos = n <= 64 ? pos_s : static_cast<int32_t *>(mc_alloc(curr_mem(), sizeof(int32_t) * static_cast<size_t>(n)));
  int32_t m = 0;
  for (int32_t k = 0; k < n; k++) {
    const bool present = bit_on(bm, k);
    const char *d = nullptr;
    int32_t len = 0;
    if (present) p += item_at(p, ei, &d, &len);
    if (present ? (!want_null && item_equals(ei, d, len, vdata, vlen)) : want_null)
      pos[m++] = static_cast<int32_t>(lb + static_cast<int64_t>(k));
  }
  char *out;
  if (m == 0) {
    out = construct_empty_array(TID_I4);
  } else {
    const int32_t head = 16 + 8;
    const int32_t dims[1] = {m}, lbs[1] = {1};
    out = create_array_envelope(1, dims, lbs, head + 4 * m, TID_I4, 0);
    std::memcpy(out + head, pos, 4 * static_cast<size_t>(m));
  }
  if (pos != pos_s) mc_free(pos);
  set_arraytype_to_blob(out, r);
}

// ---- replace and remove -----------------------------------------------------------------

namespace {
namespace arrfn {

// Contract: the items of `a` with every item equal to the search value
// (search_null: every NULL item) dropped (remove) or replaced by repl
// (repl null or a NULL cell: a NULL item). Nothing changed gives null (the
// caller keeps its input); everything removed the empty array.
char *array_replace_internal(const char *a, const ZPVar *search, bool search_null, const ZPVar *repl, bool remove) {
  const int32_t n = arr_nitems(a);
  if (n == 0) return nullptr;
  const int ndim = arr_ndim(a);
  if (remove && ndim > 1) arr_raise("不支持删除多维数组的元素");
  const int32_t elem = arr_elem(a);
  const ArrElemInfo ei = arr_elem_info(elem);
  uint32_t slen = 0;
  const char *sdata = search_null ? nullptr : value_bytes(search, &slen);
  const bool repl_null = remove || !repl || var_is_null(repl);
  const int32_t repl_size = repl_null ? 0 : arr_elem_size(repl, ei);
  if (!repl_null && !(repl->flags & VAR_OBJECT) && !ei.varlen() && repl->len < static_cast<uint32_t>(ei.typlen))
    arr_raise("数组数据有误");
  const unsigned char *bm = reinterpret_cast<const unsigned char *>(arr_bitmap(a));
  const char *data = a + arr_data_start(a);
  // First pass: which items match, the kept count, the data size and
  // whether a NULL stays.
  auto *hit = static_cast<bool *>(mc_alloc0(curr_mem(), static_cast<size_t>(n)));
  int32_t kept = 0, hits = 0;
  int64_t bytes = 0;
  bool nulls = false;
  const char *p = data;
  for (int32_t k = 0; k < n; k++) {
    const bool present = bit_on(bm, k);
    int32_t size = 0;
    bool match;
    if (present) {
      const char *d;
      int32_t len;
      size = item_at(p, ei, &d, &len);
      p += size;
      match = !search_null && item_equals(ei, d, len, sdata, slen);
    } else {
      match = search_null;
    }
    hit[k] = match;
    if (match) {
      hits++;
      if (remove) continue;
      kept++;
      if (repl_null) nulls = true;
      bytes += repl_size;
    } else {
      kept++;
      if (!present) nulls = true;
      bytes += size;
    }
    if (bytes > ARR_MAX_BYTES) arr_raise("数组大小(%d)超过了最大允许值(%d)", static_cast<int32_t>(bytes), ARR_MAX_BYTES);
  }
  if (hits == 0) {
    mc_free(hit);
    return nullptr;
  }
  if (kept == 0) {
    mc_free(hit);
    return construct_empty_array(elem);
  }
  int32_t dims[ARR_MAXDIM], lbs[ARR_MAXDIM];
  arr_dims(a, dims, lbs);
  if (remove) dims[0] = kept;
  const int32_t head = 16 + 8 * ndim;
  const int32_t doff = nulls ? head + (kept + 7) / 8 : 0;
  char *out = create_array_envelope(ndim, dims, lbs, (nulls ? doff : head) + static_cast<int32_t>(bytes), elem, doff);
  char *obm = nulls ? out + head : nullptr;
  char *q = out + (nulls ? doff : head);
  p = data;
  int32_t o = 0;
  for (int32_t k = 0; k < n; k++) {
    const bool present = bit_on(bm, k);
    int32_t size = 0;
    if (present) size = ei.varlen() ? 4 + arr_rd32(p) : ei.typlen;
    if (hit[k]) {
      if (!remove) {
        if (!repl_null) {
          q += ArrayCastAndSet(repl, ei, q);
          if (obm) obm[o / 8] = static_cast<char>(obm[o / 8] | (1 << (o % 8)));
        }
        o++;
      }
    } else {
      if (present) {
        std::memcpy(q, p, static_cast<size_t>(size));
        q += size;
        if (obm) obm[o / 8] = static_cast<char>(obm[o / 8] | (1 << (o % 8)));
      }
      o++;
    }
    p += size;
  }
  mc_free(hit);
  return out;
}

}  // namespace arrfn
}  // namespace
using namespace arrfn;

void array_replace(SysFuncArgs *args, ZPVar *r) {
  if (args->argc >= 1 && var_is_null(&args->args[0])) return var_set_null(r);
  if (args->argc != 3) zp_raise(ZP_ERROR, ERR_TOO_FEW_ARGS);
  const char *a = coerce_array(args, 0);
  if (!a) return var_set_null(r);
  const TypeID st = arg_type(args, 1), rt = arg_type(args, 2);
  if (args->types && st != rt && st != TID_NULL && rt != TID_NULL) {
    TType *x = get_type(st), *y = get_type(rt);
    TType *c = nullptr;
    if (x && y) {
      try {
        c = get_common_type(x, y);
      } catch (const ZPEx &e) {
        if (e.level > ZP_ERROR) throw;
        c = nullptr;
      }
    }
    if (!c) arr_raise("参数类型不同");
  }
  search_value_to(args, 1, arr_elem(a), nullptr);
  search_value_to(args, 2, arr_elem(a), nullptr);
  char *out = array_replace_internal(a, &args->args[1], var_is_null(&args->args[1]), &args->args[2], false);
  if (!out) return var_copy(r, &args->args[0]);
  set_arraytype_to_blob(out, r);
}

void array_remove(SysFuncArgs *args, ZPVar *r) {
  if (args->argc != 2) zp_raise(ZP_ERROR, ERR_TOO_FEW_ARGS);
  if (var_is_null(&args->args[0])) return var_set_null(r);
  const char *a = coerce_array(args, 0);
  if (!a) arr_raise("数组数据有误");
  search_value_to(args, 1, arr_elem(a), nullptr);
  char *out = array_replace_internal(a, &args->args[1], var_is_null(&args->args[1]), nullptr, true);
  if (!out) return var_copy(r, &args->args[0]);
  set_arraytype_to_blob(out, r);
}

// ---- shuffle and sample -------------------------------------------------------------------

namespace {
namespace arrfn {

// Contract: the first n slots of the first dimension after a random
// partial shuffle of the slots (a slot: the items of one first-dimension
// index, kept together); the empty array for n < 1 or an array without
// slots. The lower bounds stay when keep_lbs, else the first becomes 1.
char *array_shuffle_n(const char *a, int32_t n, bool keep_lbs) {
  const int ndim = arr_ndim(a);
  const int32_t elem = arr_elem(a);
  if (ndim < 1 || arr_dim(a, 0) < 1 || n < 1) return construct_empty_array(elem);
  ZPVar *vals;
  bool *nulls;
  int32_t count;
  deconstruct_array(a, &vals, &nulls, &count);
  const int32_t slots = arr_dim(a, 0);
  const int32_t per = count / slots;
  for (int32_t i = 0; i < n; i++) {
    const int32_t j = i + static_cast<int32_t>(std::rand() % (slots - i));
    if (j == i) continue;
    for (int32_t k = 0; k < per; k++) {
      std::swap(vals[i * per + k], vals[j * per + k]);
      std::swap(nulls[i * per + k], nulls[j * per + k]);
    }
  }
  int32_t dims[ARR_MAXDIM], lbs[ARR_MAXDIM];
  arr_dims(a, dims, lbs);
  dims[0] = n;
  if (!keep_lbs) lbs[0] = 1;
  char *out = construct_md_array(vals, nulls, ndim, dims, lbs, elem);
  for (int32_t k = 0; k < count; k++) var_free(&vals[k]);
  mc_free(vals);
  mc_free(nulls);
  return out;
}

const char *shuffle_arg(SysFuncArgs *args) {
  if (args->argc < 1 || var_is_null(&args->args[0]) || (args->argc > 1 && var_is_null(&args->args[1])))
    arr_raise("该函数参数不可为空");
  const char *a = arr_arg(args, 0, -1);
  if (!a) arr_raise("输入参数有误");
  return a;
}

}  // namespace arrfn
}  // namespace
using namespace arrfn;

void array_shuffle(SysFuncArgs *args, ZPVar *r) {
  const char *a = shuffle_arg(args);
  if (arr_ndim(a) < 1) return var_set_null(r);
  // One slot: nothing to shuffle, the array stays.
  if (arr_dim(a, 0) < 2) return var_copy(r, &args->args[0]);
  set_arraytype_to_blob(array_shuffle_n(a, arr_dim(a, 0), true), r);
}

void array_sample(SysFuncArgs *args, ZPVar *r) {
  if (args->argc != 2) zp_raise(ZP_ERROR, ERR_TOO_FEW_ARGS);
  const char *a = shuffle_arg(args);
  int32_t n;
  std::memcpy(&n, var_data(&args->args[1]), 4);
  const int32_t slots = arr_ndim(a) > 0 ? arr_dim(a, 0) : 0;
  if (n < 0 || n > slots) arr_raise("数组的sample大小不正确(%d)", n);
  set_arraytype_to_blob(array_shuffle_n(a, n, false), r);
}
