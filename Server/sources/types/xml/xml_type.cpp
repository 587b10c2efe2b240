// The XML type module: the descriptor of type 64 and its slots (client
// output, text in and out, import, change-record literal, restore), the
// four casts between XML, CHAR and CLOB, and XMLTYPE; the descriptor of
// XML[] (10064) with its text cast, import and restore.
#include <cstring>

#include "charset/charset.h"
#include "charset/strconv.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "types/array/array.h"
#include "types/array_iface.h"
#include "types/cast_funcs.h"
#include "types/string/char_type.h"
#include "types/string/lob_desc.h"
#include "types/string/lob_store.h"
#include "types/string/lob_type.h"
#include "types/type_table.h"
#include "types/xml/xml_adapter.h"
#include "types/xml/xml_sql.h"
#include "types/zpvar.h"

const CharSet *xml_utf8_cs() { return &zp_charset_utf8_general_ci; }

const char *xml_db_to_utf8(const char *text, size_t len, size_t *out_len) {
  const CharSet *db = str_db_cset();
  *out_len = len;
  if (len == 0 || cset_same_encoding(db, xml_utf8_cs())) return text;
  int n = 0;
  char *conv = strconv(curr_mem(), db, xml_utf8_cs(), text, static_cast<int>(len), &n);
  *out_len = static_cast<size_t>(n);
  return conv;
}

void xml_set_char_result(const char *utf8, size_t len, ZPVar *result) {
  const CharSet *db = str_db_cset();
  if (len == 0 || cset_same_encoding(db, xml_utf8_cs())) {
    SetStr(result, utf8, static_cast<int>(len));
    return;
  }
  int n = 0;
  char *conv = strconv(curr_mem(), xml_utf8_cs(), db, utf8, static_cast<int>(len), &n);
  SetStr(result, conv, n);
  mc_free(conv);
}

void xml_raise_fault(const XmlFault &f) {
  switch (f.code) {
    case 0: return;
    case 91: zp_raise(ZP_ERROR, ERR_PARSE_INFO, "XPATH", f.msg.c_str());
    case 245: zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    case 64: zp_raise(ZP_MEMER, ERR_MEM_ALLOC);
    default: zp_raise(ZP_ERROR, ERR_XML_FORMAT);
  }
}

void xml_from_utf8(const char *text, size_t len, ZPVar *out) {
  if (!is_vaild_xmlstr(text, static_cast<int>(len))) zp_raise(ZP_ERROR, ERR_XML_FORMAT);
  var_set_blob(out, blob_new_owned(curr_mem(), text, static_cast<uint32_t>(len)));
}

// Contract: the descriptor's bytes when it holds them (not copied), else
// the loaded text of a stored object in tmp; an unknown descriptor gives the
// empty text. The text is not terminated.
const char *xml_cell_text(const ZPVar *cell, ZPVar *tmp, size_t *len) {
  *len = 0;
  if (var_is_null(cell)) return "";
  const Blob *b = var_blob(cell);
  if (b == nullptr) return "";
  if (const char *p = blob_bytes(b)) {
    *len = b->len;
    return p;
  }
  if (blob_kind(b) != LOB_STORED) return "";
  load_lob_data(b, tmp);
  if (var_is_null(tmp)) return "";
  *len = tmp->len;
  return var_data(tmp);
}

namespace {

// CHAR text (len bytes in cs) to a checked XML value.
void text_to_xml(const char *text, size_t len, const CharSet *cs, ZPVar *out) {
  const char *utf = text;
  int n = static_cast<int>(len);
  char *conv = nullptr;
  if (n > 0 && cs != nullptr && !cset_same_encoding(cs, xml_utf8_cs())) {
    conv = strconv(curr_mem(), cs, xml_utf8_cs(), text, n, &n);
    utf = conv;
  }
  try {
    xml_from_utf8(utf, static_cast<size_t>(n), out);
  } catch (...) {
    if (conv) mc_free(conv);
    throw;
  }
  if (conv) mc_free(conv);
}

}  // namespace

// ---- casts ---------------------------------------------------------------------------

void str_to_xml(ZPVar *src, int, ZPVar *result) {
  if (var_is_null(src)) {
    var_set_null(result);
    return;
  }
  ZPVar tmp{};
  // The result may be the source cell itself: the text is copied first.
  var_set_bytes(&tmp, var_data(src), src->len);
  try {
    text_to_xml(var_data(&tmp), tmp.len, str_db_cset(), result);
  } catch (...) {
    var_free(&tmp);
    throw;
  }
  var_free(&tmp);
}

void clob_to_xml(ZPVar *src, int, ZPVar *result) {
  if (var_is_null(src)) {
    var_set_null(result);
    return;
  }
  ZPVar tmp{};
  try {
    size_t n = 0;
    const char *t = xml_cell_text(src, &tmp, &n);
    text_to_xml(t, n, str_db_cset(), result);
  } catch (...) {
    var_free(&tmp);
    throw;
  }
  var_free(&tmp);
}

void xml_to_char(ZPVar *src, int, ZPVar *result) {
  if (var_is_null(src)) {
    var_set_null(result);
    return;
  }
  ZPVar tmp{};
  try {
    size_t n = 0;
    const char *t = xml_cell_text(src, &tmp, &n);
    xml_set_char_result(t, n, result);
  } catch (...) {
    var_free(&tmp);
    throw;
  }
  var_free(&tmp);
}

void xml_to_clob(ZPVar *src, int, ZPVar *result) {
  if (var_is_null(src)) {
    var_set_null(result);
    return;
  }
  ZPVar tmp{};
  try {
    size_t n = 0;
    const char *t = xml_cell_text(src, &tmp, &n);
    const CharSet *db = str_db_cset();
    if (n > 0 && !cset_same_encoding(db, xml_utf8_cs())) {
      int m = 0;
      char *conv = strconv(curr_mem(), xml_utf8_cs(), db, t, static_cast<int>(n), &m);
      var_set_blob(result, blob_new_owned(curr_mem(), conv, static_cast<uint32_t>(m)));
      mc_free(conv);
    } else {
      var_set_blob(result, blob_new_owned(curr_mem(), t, static_cast<uint32_t>(n)));
    }
  } catch (...) {
    var_free(&tmp);
    throw;
  }
  var_free(&tmp);
}

void xmltype(SysFuncArgs *args, ZPVar *result) { str_to_xml(&args->args[0], 0, result); }

// ---- slots ---------------------------------------------------------------------------

// Contract: the value as a character large object of UTF-8 data.
void xml_output(ZPVar *v, SessionState *dbc) { char_lob_output(v, dbc, xml_utf8_cs()); }

void xml_in(ZPVar *text, int, ZPVar *out) { str_to_xml(text, 0, out); }
void xml_out(ZPVar *v, int, ZPVar *out) { xml_to_char(v, 0, out); }

// Contract: text of len bytes in the client character set; a length below 1
// gives NULL; the text is read by its length and checked (1364).
void xml_import(const char *text, int, int len, int, ZPVar *out) {
  if (len < 1) {
    var_set_null(out);
    return;
  }
  text_to_xml(text, static_cast<size_t>(len), str_client_cset(), out);
}

// Change-record literal: the stored UTF-8 text in apostrophes, converted to
// the database character set (text_modify_to_db).
void xml_modify(XString *out, const char **cursor, int) { text_modify_to_db(out, cursor, xml_utf8_cs()); }

// Contract: a borrowed descriptor over the stored bytes as they are.
void xml_restore(const char *bytes, ZPVar *out, int len, const CharSet *) {
  uint32_t n = len > 0 ? static_cast<uint32_t>(len) : 0;
  var_set_blob(out, blob_new_borrowed(curr_mem(), bytes, n));
}

TType *make_type_xml() {
  MemCtx *ctx = &cata_mem.head;
  TType *t = static_cast<TType *>(mc_alloc0(ctx, sizeof(TType)));
  t->name = mc_strdup(ctx, "XML");
  t->type_id = TID_XML;
  t->fixed_size = 16;
  t->is_large = 1;
  t->output = xml_output;
  t->in = xml_in;
  t->out = xml_out;
  t->import = xml_import;
  t->modify = xml_modify;
  t->restore = xml_restore;
  return t;
}

// ---- XML[] ---------------------------------------------------------------------------

// Contract: a NULL or empty text gives NULL; otherwise the array text, each
// element read as CHAR and checked as XMLTYPE checks it (1364).
void cast_str_to_xml_array(ZPVar *src, int, ZPVar *result) {
  if (var_is_null(src) || src->len == 0) {
    var_set_null(result);
    return;
  }
  const ArrayInMeta meta{get_sys_type(TID_XML), 16, ',', str_to_xml};
  array_inout(src, &meta, result);
}

namespace {

// Contract: a length below 1 gives NULL; else the text of len bytes read as
// the array text.
void xml_import_arr(const char *text, int, int len, int, ZPVar *out) {
  if (len < 1) {
    var_set_null(out);
    return;
  }
  ZPVar t{};
  var_set_bytes(&t, text, static_cast<uint32_t>(len));
  try {
    cast_str_to_xml_array(&t, -1, out);
  } catch (...) {
    var_free(&t);
    throw;
  }
  var_free(&t);
}

// Contract: the dumped array record, checked (71 when it is not sound) and
// copied; no bytes give NULL.
void xml_restore_arr(const char *bytes, ZPVar *out, int len, const CharSet *) { arr_restore_copy(bytes, out, len); }

}  // namespace

TType *make_type_xml_array() {
  const TypeSlots slots{"XML", TID_XML, 16, nullptr, nullptr, nullptr, nullptr, nullptr, xml_import_arr, nullptr,
                        nullptr, xml_restore_arr, cast_str_to_xml_array};
  return make_array_desc(slots, false);
}
