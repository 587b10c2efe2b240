// The generic ARRAY descriptor and what every array type shares with it:
// client output, element access, the dimension functions, the descriptors
// and text casts of CHAR[], CLOB[] and BLOB[], their import and restore
// slots, and the element-by-element conversion between array types.
#include <cstdio>
#include <cstring>
#include <string>

#include "charset/strconv.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/session_state.h"
#include "types/array/array.h"
#include "types/array_iface.h"
#include "types/cast.h"
#include "types/cast_funcs.h"
#include "types/string/char_type.h"
#include "types/string/lob_desc.h"
#include "types/string/lob_type.h"
#include "types/type_errors.h"
#include "types/type_table.h"

// ---- client output ---------------------------------------------------------------

// Contract: NULL as the length 0; else a 4-byte big-endian length and the
// text form, converted to the client's character set when it differs; an
// empty text as the length 1 and one zero byte.
void array_output(ZPVar *v, SessionState *dbc) {
  const char *a = arr_of(v);
  if (!a) {
    send_len(dbc, 0);
    return;
  }
  // One text buffer per thread, kept between values.
  static thread_local std::string text;
  arr_text_build(a, text);
  const char *t = text.data();
  const int32_t n = static_cast<int32_t>(text.size());
  if (n <= 0) {
    static const char empty[5] = {0, 0, 0, 1, 0};
    dbc_send(dbc, empty, 5);
    return;
  }
  const CharSet *db = str_db_cset();
  const CharSet *cl = dbc->sess_cset ? dbc->sess_cset : db;
  if (cset_same_encoding(db, cl)) {
    send_len(dbc, static_cast<uint32_t>(n));
    dbc_send(dbc, t, n);
  } else {
    int m = 0;
    char *conv = strconv(curr_mem(), db, cl, t, n, &m);
    send_len(dbc, static_cast<uint32_t>(m));
    dbc_send(dbc, conv, m);
    mc_free(conv);
  }
  // A large value's buffer is not kept.
  if (text.capacity() > (1u << 20)) std::string().swap(text);
}

// ---- generic ARRAY slots ------------------------------------------------------------

void array_import(const char *, int, int, int, ZPVar *) {}

void array_modify(XString *out, const char **cursor, int len) {
  *out += "null";
  *cursor += len;
}

void arr_restore_copy(const char *bytes, ZPVar *result, int len) {
  if (!bytes || len <= 0) {
    var_set_null(result);
    return;
  }
  arr_check_record(bytes, len);
  const int32_t total = arr_total(bytes);
  char *a = static_cast<char *>(mc_alloc0(curr_mem(), static_cast<size_t>(total) + ARR_SPARE));
  std::memcpy(a, bytes, static_cast<size_t>(total));
  set_arraytype_to_blob(a, result);
}

void array_restore(const char *bytes, ZPVar *result, int len, const CharSet *) {
  arr_restore_copy(bytes, result, len);
}

TType *make_type_array() {
  MemCtx *ctx = &cata_mem.head;
  TArrType *t = static_cast<TArrType *>(mc_alloc0(ctx, sizeof(TArrType)));
  t->name = mc_strdup(ctx, "ARRAY");
  t->type_id = TID_ARRAY;
  t->fixed_size = 16;
  t->is_large = 1;
  t->compare = array_compare;
  t->output = array_output;
  t->import = array_import;
  t->modify = array_modify;
  t->restore = array_restore;
  t->delimiter = ',';
  return t;
}

// ---- CHAR[], CLOB[], BLOB[] -------------------------------------------------------------

namespace {

void text_to_array(ZPVar *src, int32_t elem, TypeConvFn reader, ZPVar *r) {
  if (var_is_null(src) || src->len == 0) {
    var_set_null(r);
    return;
  }
  ArrayInMeta meta{get_sys_type(elem), static_cast<int32_t>(get_sys_type(elem)->fixed_size), ',', reader};
  array_inout(src, &meta, r);
}

void import_text(const char *text, int len, ZPVar *r, TypeConvFn cast) {
  if (len < 1) {
    var_set_null(r);
    return;
  }
  ZPVar t{};
  var_set_bytes(&t, text, static_cast<uint32_t>(len));
  try {
    cast(&t, -1, r);
  } catch (...) {
    var_free(&t);
    throw;
  }
  var_free(&t);
}

void char_arr_import(const char *t, int, int len, int, ZPVar *r) { import_text(t, len, r, cast_str_to_char_array); }
void char_arr_restore(const char *b, ZPVar *r, int len, const CharSet *) { arr_restore_copy(b, r, len); }

TArrType *new_arr_desc(const char *name, int32_t elem) {
  MemCtx *ctx = &cata_mem.head;
  TArrType *t = static_cast<TArrType *>(mc_alloc0(ctx, sizeof(TArrType)));
  t->name = mc_strdup(ctx, name);
  t->type_id = TID_ARR_BASE + elem;
  t->base_type_id = TID_ARRAY;
  t->fixed_size = 16;
  t->is_large = 1;
  t->compare = array_compare;
  t->output = array_output;
  t->modify = modify_array;
  t->delimiter = ',';
  return t;
}

}  // namespace

void cast_str_to_char_array(ZPVar *src, int, ZPVar *r) { text_to_array(src, TID_CHAR, str_in, r); }
void cast_str_to_clob_array(ZPVar *src, int, ZPVar *r) { text_to_array(src, TID_CLOB, clob_in, r); }
void cast_str_to_blob_array(ZPVar *src, int, ZPVar *r) { text_to_array(src, TID_BLOB, blob_in, r); }
// Text cast to the generic ARRAY: the text is read as CHAR[] text.
void str_to_array(ZPVar *src, int m, ZPVar *r) { cast_str_to_char_array(src, m, r); }

void blob_import_arr(const char *t, int, int len, int, ZPVar *r) { import_text(t, len, r, cast_str_to_blob_array); }
void clob_import_arr(const char *t, int, int len, int, ZPVar *r) { import_text(t, len, r, cast_str_to_clob_array); }
void blob_restore_arr(const char *b, ZPVar *r, int len, const CharSet *) { arr_restore_copy(b, r, len); }
void clob_restore_array(const char *b, ZPVar *r, int len, const CharSet *) { arr_restore_copy(b, r, len); }

TType *make_type_char_array() {
  TArrType *t = new_arr_desc("CHAR[]", TID_CHAR);
  t->in = str_in;
  t->out = str_out;
  t->import = char_arr_import;
  t->restore = char_arr_restore;
  t->cast_from_text = cast_str_to_char_array;
  return t;
}

TType *make_type_clob_array() {
  TArrType *t = new_arr_desc("CLOB[]", TID_CLOB);
  t->import = clob_import_arr;
  t->restore = clob_restore_array;
  t->cast_from_text = cast_str_to_clob_array;
  return t;
}

TType *make_type_blob_array() {
  TArrType *t = new_arr_desc("BLOB[]", TID_BLOB);
  t->import = blob_import_arr;
  t->restore = blob_restore_arr;
  t->cast_from_text = cast_str_to_blob_array;
  return t;
}

// ---- operands ----------------------------------------------------------------------------

bool arr_is_value(SysFuncArgs *args, int i) {
  if (args->types) {
    const TypeID id = args->types[i] & 0x7fff;
    if (id == TID_ARRAY || tid_is_array(id)) return true;
    if (id == TID_CHAR || id == TID_NULL) return false;
  }
  // Operator calls carry no types: the analysis has made both operands
  // arrays by then.
  return true;
}

// Contract: the record of argument i; a text operand is read by the
// text-to-array cast of its own array type, else of the other operand's
// array type, else as CHAR[] text. NULL gives null.
const char *arr_arg(SysFuncArgs *args, int i, int other) {
  ZPVar *v = &args->args[i];
  if (var_is_null(v)) return nullptr;
  if (arr_is_value(args, i)) return arr_of(v);
  TypeConvFn cast = cast_str_to_char_array;
  for (int k : {i, other}) {
    if (k < 0 || k >= args->argc || !args->types) continue;
    TypeID id = args->types[k] & 0x7fff;
    if (!tid_is_array(id)) continue;
    auto *at = static_cast<TArrType *>(get_type(id));
    if (at && at->cast_from_text) {
      cast = at->cast_from_text;
      break;
    }
  }
  if (cast == cast_str_to_char_array && other >= 0 && other < args->argc) {
    // The other operand's record names the element type of a generic ARRAY.
    ZPVar *o = &args->args[other];
    if (arr_is_value(args, other) && !var_is_null(o)) {
      const char *oa = arr_of(o);
      auto *at = oa ? static_cast<TArrType *>(sys_arr_dtypes[arr_elem(oa) % SYS_DTYPE_SLOTS]) : nullptr;
      if (at && at->cast_from_text) cast = at->cast_from_text;
    }
  }
  ZPVar tmp{};
  cast(v, -1, &tmp);
  if (var_is_null(&tmp)) return nullptr;
  var_move(v, &tmp);
  return arr_of(v);
}

// ---- dimension functions ---------------------------------------------------------------------

namespace {

void arr_put_int(ZPVar *r, int32_t v) { var_set_bytes(r, &v, 4); }

// ndim in 1..6 and d in 1..ndim, else null.
const char *dim_arg(SysFuncArgs *args, int *d) {
  const char *a = arr_arg(args, 0, -1);
  if (!a || args->argc < 2 || var_is_null(&args->args[1])) return nullptr;
  int32_t n;
  std::memcpy(&n, var_data(&args->args[1]), 4);
  if (arr_ndim(a) < 1 || arr_ndim(a) > ARR_MAXDIM || n < 1 || n > arr_ndim(a)) return nullptr;
  *d = n - 1;
  return a;
}

}  // namespace

void get_arr_dims(SysFuncArgs *args, ZPVar *r) {
  const char *a = arr_arg(args, 0, -1);
  if (!a || arr_ndim(a) < 1 || arr_ndim(a) > ARR_MAXDIM) {
    var_set_null(r);
    return;
  }
  std::string s;
  char b[32];
  for (int i = 0; i < arr_ndim(a); i++) {
    std::snprintf(b, sizeof b, "[%d:%d]", arr_lb(a, i), arr_lb(a, i) + arr_dim(a, i) - 1);
    s += b;
  }
  var_set_bytes(r, s.data(), static_cast<uint32_t>(s.size()));
}

void get_arr_n_dims(SysFuncArgs *args, ZPVar *r) {
  int d;
  const char *a = dim_arg(args, &d);
  if (!a) return var_set_null(r);
  arr_put_int(r, arr_dim(a, d));
}

void get_arr_upper_dims(SysFuncArgs *args, ZPVar *r) {
  int d;
  const char *a = dim_arg(args, &d);
  if (!a) return var_set_null(r);
  arr_put_int(r, arr_lb(a, d) + arr_dim(a, d) - 1);
}

void get_arr_lower_dims(SysFuncArgs *args, ZPVar *r) {
  int d;
  const char *a = dim_arg(args, &d);
  if (!a) return var_set_null(r);
  arr_put_int(r, arr_lb(a, d));
}

void get_arr_all_dims(SysFuncArgs *args, ZPVar *r) {
  const char *a = arr_arg(args, 0, -1);
  if (!a) return var_set_null(r);
  arr_put_int(r, arr_nitems(a));
}

// ---- element access ---------------------------------------------------------------------------

// Contract: the element at the subscripts as a value of the element type;
// NULL for a wrong subscript count, a subscript out of bounds or a NULL
// element. Large-object elements go through their text and the element
// type's text input.
void array_out(ZPVar *v, const int32_t *subs, int count, ZPVar *result) {
  const char *a = arr_of(v);
  var_set_null(result);
  if (!a) return;
  ArrElemInfo ei = arr_elem_info(arr_elem(a));
  if (!ei.type || !ei.type->in) arr_raise("不支持的数据类型(%s)", arr_type_name(arr_elem(a)));
  const int nd = arr_ndim(a);
  if (count != nd || nd == 0) return;
  int32_t dims[ARR_MAXDIM] = {}, lbs[ARR_MAXDIM] = {}, prod[ARR_MAXDIM] = {};
  arr_dims(a, dims, lbs);
  for (int i = 0; i < nd; i++)
    if (subs[i] < lbs[i] || static_cast<int64_t>(subs[i]) > static_cast<int64_t>(lbs[i]) + dims[i] - 1) return;
  mda_get_prod(nd, dims, prod);
  int32_t off = 0;
  for (int i = 0; i < nd; i++) off += (subs[i] - lbs[i]) * prod[i];
  ArrIter it;
  array_iter_setup(&it, a);
  for (int32_t k = 0; k < off; k++) array_iter_skip(&it, ei);
  bool isnull;
  ZPVar e{};
  array_iter_next(&it, &isnull, ei, &e);
  if (isnull) return;
  if (!ei.large) {
    var_move(result, &e);
    return;
  }
  ZPVar text{};
  if ((ei.type->type_id) == TID_BLOB) {
    static const char hex[] = "0123456789ABCDEF";
    std::string s;
    const auto *p = reinterpret_cast<const unsigned char *>(var_data(&e));
    for (uint32_t i = 0; i < e.len; i++) s += hex[p[i] >> 4], s += hex[p[i] & 15];
    var_set_bytes(&text, s.data(), static_cast<uint32_t>(s.size()));
  } else {
    var_move(&text, &e);
  }
  ei.type->in(&text, -1, result);
  var_free(&text);
  var_free(&e);
}

// ---- conversion between array types -------------------------------------------------------------

// Contract: every element of src (array type `from`) converted to the
// element type of `to` with the length word; false when src's element type
// is not from's; an element that does not convert raises 75.
bool convert_array_elems(ZPVar *src, TypeID from, ZPVar *result, TypeID to, int to_modifier) {
  const char *a = arr_of(src);
  if (!a) {
    var_set_null(result);
    return true;
  }
  const int32_t fe = from % 10000, te = to % 10000;
  if (from != TID_ARRAY && (arr_elem(a) & 0x7fff) != fe) return false;
  const int32_t se = arr_elem(a) & 0x7fff;
  const int32_t n = arr_nitems(a);
  auto *vals = static_cast<ZPVar *>(mc_alloc0(curr_mem(), sizeof(ZPVar) * static_cast<size_t>(n ? n : 1)));
  bool *nulls = static_cast<bool *>(mc_alloc0(curr_mem(), static_cast<size_t>(n ? n : 1)));
  ArrElemInfo ei = arr_elem_info(se);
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
      ZPVar tmp{};
      bool ok = true;
      if (se == te) {
        var_move(&tmp, &e);
      } else {
        try {
          ok = convert_data(&e, se, &tmp, te, to_modifier);
        } catch (const ZPEx &x) {
          if (x.level > ZP_ERROR) throw;
          ok = false;
        }
      }
      if (!ok) {
        var_free(&tmp);
        zp_raise(ZP_ERROR, ERR_TYPE_CONVER, arr_type_name(se), arr_type_name(te));
      }
      if (var_is_null(&tmp)) nulls[k] = true;
      var_move(&vals[k], &tmp);
    }
    int32_t dims[ARR_MAXDIM] = {}, lbs[ARR_MAXDIM] = {};
    arr_dims(a, dims, lbs);
    char *out = construct_md_array(vals, nulls, arr_ndim(a), dims, lbs, te);
    for (int32_t k = 0; k < n; k++) var_free(&vals[k]);
    var_free(&e);
    set_arraytype_to_blob(out, result);
  } catch (...) {
    for (int32_t k = 0; k < n; k++) var_free(&vals[k]);
    var_free(&e);
    throw;
  }
  return true;
}
