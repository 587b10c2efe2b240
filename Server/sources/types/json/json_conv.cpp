// Conversions between SQL values and JSON: the node an SQL argument becomes
// inside a document, text and composites made into stored JSON values, the
// casts from and to JSON, TO_CHAR, JSON_QUOTE and JSON_UNQUOTE.
#include <cstring>

#include "charset/charset.h"
#include "charset/strconv.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "types/cast.h"
#include "types/cast_funcs.h"
#include "types/json/json_sql.h"
#include "types/numeric/decimal.h"
#include "types/string/char_type.h"
#include "types/string/lob_desc.h"
#include "types/type_table.h"

namespace {

bool is_composite(TypeID id) { return id == TID_OBJECT || id == TID_VARRAY || id == TID_NTABLE; }

// Text of the cell as CHAR in a cell the caller frees (CHAR cells are copied,
// not moved). False when the type has no conversion to CHAR.
bool to_char_text(TypeID id, ZPVar *cell, ZPVar *out) {
  if (id == TID_CHAR) {
    var_set_bytes(out, var_data(cell), cell->len);
    return true;
  }
  return convert_data(cell, id, out, TID_CHAR, -1);
}

int64_t int_of(TypeID id, const ZPVar *cell) { return fixed_int_value(id, var_data(cell)); }

// The parsed tree of a JSON cell (not NULL); the wrapper owns it.
JsonWrapper parsed(ZPVar *cell) {
  JsonWrapper w = load_json_data(cell);
  w.to_dom();
  return w;
}

}  // namespace

// Contract: NULL of any type gives a JSON null; BOOLEAN, the integers,
// NUMERIC, FLOAT and DOUBLE their JSON numbers (FLOAT widened); JSON its
// text (parsed when a tree is needed); every other type its CHAR text in the
// session character set as a JSON string (75 naming the type and JSON when
// it has no CHAR form).
JsonWrapper get_json_wrapper(TypeID id, ZPVar *cell) {
  if (var_is_null(cell)) return JsonWrapper(new JsonNull(), false);
  switch (id) {
    case TID_BOOL:
      return JsonWrapper(new JsonBoolean(var_data(cell)[0] != 0), false);
    case TID_I1:
    case TID_I2:
    case TID_I4:
    case TID_I8:
      return JsonWrapper(new JsonInt(int_of(id, cell)), false);
    case TID_NUM:
      return JsonWrapper(new JsonDecimal(reinterpret_cast<const Decimal *>(var_data(cell)),
                                         static_cast<int32_t>(cell->len)),
                         false);
    case TID_R4: {
      float f;
      std::memcpy(&f, var_data(cell), 4);
      return JsonWrapper(new JsonDouble(static_cast<double>(f)), false);
    }
    case TID_R8: {
      double d;
      std::memcpy(&d, var_data(cell), 8);
      return JsonWrapper(new JsonDouble(d), false);
    }
    case TID_JSON:
      return load_json_data(cell);
    default:
      break;
  }
  if (is_composite(id)) {
    ZPVar tmp{};
    try {
      udt_to_json(cell, static_cast<int>(cell->len), &tmp);
      JsonWrapper w = var_is_null(&tmp) ? JsonWrapper(new JsonNull(), false) : load_json_data(&tmp);
      var_free(&tmp);
      return w;
    } catch (...) {
      var_free(&tmp);
      throw;
    }
  }
  ZPVar text{};
  try {
    if (!to_char_text(id, cell, &text)) zp_raise(ZP_ERROR, ERR_TYPE_CONVER, json_sql_type_name(id), "JSON");
    ZPStdString s = var_is_null(&text) ? ZPStdString() : json_text_to_utf8(var_data(&text), text.len);
    var_free(&text);
    return JsonWrapper(new JsonString(s), false);
  } catch (...) {
    var_free(&text);
    throw;
  }
}

// Contract: NULL gives NULL; CHAR and CLOB text of the session character set
// is parsed (1302, 1303) and stored canonically; composites go through
// udt_to_json.
void convert_to_json(TypeID id, ZPVar *src, ZPVar *result) {
  if (var_is_null(src)) {
    var_set_null(result);
    return;
  }
  if (is_composite(id)) {
    udt_to_json(src, static_cast<int>(src->len), result);
    return;
  }
  ZPVar text{};
  try {
    if (!to_char_text(id, src, &text)) zp_raise(ZP_ERROR, ERR_TYPE_CONVER, json_sql_type_name(id), "JSON");
    int n = var_is_null(&text) ? 0 : static_cast<int>(text.len);
    char *canon = is_valid_json_str(var_is_null(&text) ? "" : var_data(&text), &n, str_db_cset());
    var_free(&text);
    if (n == 0) {
      mc_free(canon);
      var_set_null(result);
      return;
    }
    json_str_to_json(canon, static_cast<size_t>(n), result);
    mc_free(canon);
  } catch (...) {
    var_free(&text);
    throw;
  }
}

// The composite values of the procedural language are not part of this
// build: their conversion is not supported yet.
void udt_to_json(ZPVar *src, int, ZPVar *result) {
  if (var_is_null(src)) {
    var_set_null(result);
    return;
  }
  zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
}

// ---- casts ---------------------------------------------------------------------------

void str_to_json(ZPVar *src, int, ZPVar *result) { convert_to_json(TID_CHAR, src, result); }
void clob_to_json(ZPVar *src, int, ZPVar *result) { convert_to_json(TID_CLOB, src, result); }

// Contract: the text in the session character set; a length word n > 0 cuts
// a longer text after n characters (963, a notice with the cut value when
// str_trunc_warning is on). A cell without a known descriptor gives NULL.
void json_to_str(ZPVar *src, int n, ZPVar *result) {
  const Blob *b = var_blob(src);
  if (var_is_null(src) || !b || !blob_kind_known(b)) {
    var_set_null(result);
    return;
  }
  JsonWrapper w = load_json_data(src);
  const ZPStdString &utf8 = w.text();
  const CharSet *db = str_db_cset();
  const char *p = utf8.data();
  int len = static_cast<int>(utf8.size());
  char *conv = nullptr;
  if (len > 0 && !cset_same_encoding(db, json_utf8_cs())) {
    conv = strconv(curr_mem(), json_utf8_cs(), db, p, len, &len);
    p = conv;
  }
  int keep = len;
  if (n > 0 && len > n) {
    size_t cut = static_cast<size_t>(n);
    if (db->charset_ops->charpos) cut = db->charset_ops->charpos(db, p, p + len, static_cast<size_t>(n));
    if (cut > 0 && cut < static_cast<size_t>(len)) keep = static_cast<int>(cut);
  }
  if (keep < len) {
    try {
      str_trunc_notice();
    } catch (...) {
      if (conv) mc_free(conv);
      throw;
    }
  }
  SetStr(result, p, keep);
  if (conv) mc_free(conv);
}

// Contract: the text converted to the session character set as an owned
// CLOB descriptor.
void json_to_clob(ZPVar *src, int, ZPVar *result) {
  if (var_is_null(src) || !var_blob(src)) {
    var_set_null(result);
    return;
  }
  JsonWrapper w = load_json_data(src);
  const ZPStdString &utf8 = w.text();
  const CharSet *db = str_db_cset();
  if (utf8.empty() || cset_same_encoding(db, json_utf8_cs())) {
    var_set_blob(result, blob_new_owned(curr_mem(), utf8.data(), static_cast<uint32_t>(utf8.size())));
    return;
  }
  int len = 0;
  char *conv = strconv(curr_mem(), json_utf8_cs(), db, utf8.data(), static_cast<int>(utf8.size()), &len);
  var_set_blob(result, blob_new_owned(curr_mem(), conv, static_cast<uint32_t>(len)));
  mc_free(conv);
}

void json_to_bool(ZPVar *src, int, ZPVar *result) {
  if (var_is_null(src)) {
    var_set_null(result);
    return;
  }
  JsonWrapper w = parsed(src);
  char b = w.coerce_int(true) != 0 ? 1 : 0;
  var_set_bytes(result, &b, 1);
}

// Contract: coerce_int with errors on; an unsigned JSON integer above the
// largest BIGINT raises 73 (its coerced value would change sign).
void json_to_i8(ZPVar *src, int, ZPVar *result) {
  if (var_is_null(src)) {
    var_set_null(result);
    return;
  }
  JsonWrapper w = parsed(src);
  int64_t v = w.coerce_int(true);
  if (w.type() == JSON_UINT && w.get_uint() > static_cast<uint64_t>(INT64_MAX)) zp_raise(ZP_ERROR, ERR_DATA_LEN);
  var_set_bytes(result, &v, 8);
}

// Contract: coerce_decimal at the cast's precision and scale (notices 71 and
// 73 as it gives them), stored in its shortest form, a zero without sign.
void json_to_num(ZPVar *src, int modifier, ZPVar *result) {
  if (var_is_null(src)) {
    var_set_null(result);
    return;
  }
  JsonWrapper w = parsed(src);
  Decimal d{};
  w.coerce_decimal(&d, modifier);
  int n = dec_fix_len(&d);
  var_set_bytes(result, &d, static_cast<uint32_t>(n));
}

// ---- TO_CHAR, JSON_QUOTE, JSON_UNQUOTE ----------------------------------------------------

void json_to_char(SysFuncArgs *args, ZPVar *result) { json_to_str(&args->args[0], 0, result); }

// Contract: the argument's bytes as they are, written as a JSON string
// literal; NULL gives NULL.
void json_quote(SysFuncArgs *args, ZPVar *result) {
  ZPVar *a = &args->args[0];
  if (var_is_null(a)) {
    var_set_null(result);
    return;
  }
  ZPStdString s;
  double_quote(var_data(a), a->len, &s);
  SetStr(result, s.data(), static_cast<int>(s.size()));
}

// Contract: the value printed with quoting off (a top-level string as its raw
// characters) in the session character set; NULL gives NULL.
void json_unquote(SysFuncArgs *args, ZPVar *result) {
  ZPVar *a = &args->args[0];
  if (var_is_null(a)) {
    var_set_null(result);
    return;
  }
  JsonWrapper w = parsed(a);
  ZPStdString s = json_print(w, false);
  json_set_char_result(s.data(), s.size(), result);
}
