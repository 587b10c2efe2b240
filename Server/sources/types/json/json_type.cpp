// The JSON type module: the descriptor of type 47 and its slots (client
// output, text in and out, import, change-record literal, restore), the
// checking and normalising of outside text, and the JSON value cell.
#include <cstring>

#include "charset/charset.h"
#include "charset/strconv.h"
#include "frame/containers.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "types/cast_funcs.h"
#include "types/json/json_fn.h"
#include "types/json/json_sql.h"
#include "types/string/char_type.h"
#include "types/string/lob_desc.h"
#include "types/string/lob_store.h"
#include "types/string/lob_type.h"
#include "types/type_table.h"

namespace {

// An owned descriptor taking over block (len bytes of the current context).
Blob *json_adopt(char *block, uint32_t len) {
  Blob *b = static_cast<Blob *>(mc_alloc0(curr_mem(), sizeof(Blob)));
  blob_set_kind(b, LOB_OWNED);
  b->len = len;
  b->ref.ptr = block;
  return b;
}

}  // namespace

const CharSet *json_utf8_cs() { return &zp_charset_utf8_general_ci; }

const char *json_sql_type_name(TypeID id) {
  TType *t = get_type(id);
  return t && t->name ? t->name : "UNKNOWN";
}

// Contract: text (len bytes in cs, no terminator needed) converted to UTF-8,
// parsed (1302, 1303) and printed canonically (1303) into a new block of the
// current context, whose length replaces *len. Scratch is freed on every way
// out.
char *is_valid_json_str(const char *text, int *len, const CharSet *cs) {
  const char *src = text;
  int n = *len;
  char *conv = nullptr;
  if (cs != nullptr && n > 0 && !cset_same_encoding(cs, json_utf8_cs())) {
    conv = strconv(curr_mem(), cs, json_utf8_cs(), text, n, &n);
    src = conv;
  }
  ZPStdString out;
  try {
    JsonWrapper w(ZPStdString(src, static_cast<size_t>(n > 0 ? n : 0)));
    w.to_dom();
    out = json_print(w, true);
  } catch (...) {
    if (conv) mc_free(conv);
    throw;
  }
  if (conv) mc_free(conv);
  char *block = static_cast<char *>(mc_alloc(curr_mem(), out.size() + 1));
  std::memcpy(block, out.data(), out.size());
  block[out.size()] = 0;
  *len = static_cast<int>(out.size());
  return block;
}

void json_str_to_json(const char *text, size_t len, ZPVar *cell) {
  var_set_blob(cell, blob_new_owned(curr_mem(), text, static_cast<uint32_t>(len)));
}

// Contract: the whole text of any of the four descriptor kinds; an unknown
// kind or a stored object that reads empty gives the empty text.
JsonWrapper load_json_data(const ZPVar *cell) {
  const Blob *b = var_blob(cell);
  if (!b) return JsonWrapper(ZPStdString());
  if (const char *p = blob_bytes(b)) return JsonWrapper(ZPStdString(p, b->len));
  if (blob_kind(b) != LOB_STORED) return JsonWrapper(ZPStdString());
  ZPVar tmp{};
  try {
    load_lob_data(b, &tmp);
    ZPStdString s;
    if (!var_is_null(&tmp)) s.assign(var_data(&tmp), tmp.len);
    var_free(&tmp);
    return JsonWrapper(std::move(s));
  } catch (...) {
    var_free(&tmp);
    throw;
  }
}

void json_cell_text(const ZPVar *cell, const char **text, size_t *len, ZPVar *tmp) {
  // The common case first: a descriptor with the text behind it, in a row.
  if (!var_is_null(cell) && (cell->flags & (VAR_OBJECT | VAR_BYPTR)) && cell->val.ptr != nullptr) {
    const Blob *in = static_cast<const Blob *>(cell->val.ptr);
    if (blob_kind(in) == LOB_INLINE) {
      *text = in->ref.data;
      *len = in->len;
      return;
    }
  }
  const Blob *b = var_blob(cell);
  *text = "";
  *len = 0;
  if (!b) return;
  if (const char *p = blob_bytes(b)) {
    *text = p;
    *len = b->len;
    return;
  }
  if (blob_kind(b) != LOB_STORED) return;
  load_lob_data(b, tmp);
  if (var_is_null(tmp)) return;
  *text = var_data(tmp);
  *len = tmp->len;
}

ZPStdString json_print(const JsonWrapper &w, bool quoted) {
  ZPStdString buf;
  if (w.to_string(&buf, quoted, json_depth_error_handler)) zp_raise0();
  return buf;
}

void json_set_result(const JsonWrapper &w, ZPVar *result) {
  ZPStdString s = json_print(w, true);
  if (s.empty()) {
    var_set_null(result);
    return;
  }
  json_str_to_json(s.data(), s.size(), result);
}

void json_set_dom_result(const JsonDom *dom, ZPVar *result) {
  json_set_result(JsonWrapper(const_cast<JsonDom *>(dom), true), result);
}

ZPStdString json_text_to_utf8(const char *text, size_t len) {
  const CharSet *db = str_db_cset();
  if (len == 0 || cset_same_encoding(db, json_utf8_cs())) return ZPStdString(text, len);
  int n = 0;
  char *conv = strconv(curr_mem(), db, json_utf8_cs(), text, static_cast<int>(len), &n);
  ZPStdString s(conv, static_cast<size_t>(n));
  mc_free(conv);
  return s;
}

void json_set_char_result(const char *utf8, size_t len, ZPVar *result) {
  const CharSet *db = str_db_cset();
  if (len == 0 || cset_same_encoding(db, json_utf8_cs())) {
    SetStr(result, utf8, static_cast<int>(len));
    return;
  }
  int n = 0;
  char *conv = strconv(curr_mem(), json_utf8_cs(), db, utf8, static_cast<int>(len), &n);
  SetStr(result, conv, n);
  mc_free(conv);
}

bool json_lent_by(const ZPVar *cell, const char *p, size_t n) {
  // By pointer, and neither an object nor a reference to another cell.
  if ((cell->flags & 0x07) != VAR_BYPTR || cell->buf != nullptr || (cell->flags2 & VAR2_OWNS_OBJ)) return false;
  const char *b = static_cast<const char *>(cell->val.ptr);
  return p >= b && p + n <= b + cell->len;
}

// Contract: result holds the len bytes at utf8 as a CHAR value, pointing at
// them when they do not fit inline; an object it owned is freed first, its
// owned buffer stays for later values.
void json_set_char_lent(const char *utf8, size_t len, ZPVar *result) {
  if (len + 2 <= 8) {
    SetStr(result, utf8, static_cast<int>(len));
    return;
  }
  if (result->flags2 & VAR2_OWNS_OBJ) var_clear(result);
  result->val.ptr = const_cast<char *>(utf8);
  result->flags = static_cast<uint8_t>((result->flags & ~VAR_OBJECT) | VAR_BYPTR | VAR_NOTNULL);
  result->len = static_cast<uint32_t>(len);
}

// ---- slots ------------------------------------------------------------------------

// Contract: the value as a character large object of UTF-8 data.
void json_output(ZPVar *v, SessionState *dbc) { char_lob_output(v, dbc, json_utf8_cs()); }

void json_in(ZPVar *text, int, ZPVar *out) { convert_to_json(TID_CHAR, text, out); }
void json_out(ZPVar *v, int, ZPVar *out) { json_to_str(v, 0, out); }

// Contract: text of len bytes in the thread's client character set; length
// below 1 gives NULL; the text is read by its length (it need not be
// terminated) and stored canonically (1302, 1303).
void json_import(const char *text, int, int len, int, ZPVar *out) {
  if (len < 1) {
    var_set_null(out);
    return;
  }
  int n = len;
  char *canon = is_valid_json_str(text, &n, str_client_cset());
  var_set_blob(out, json_adopt(canon, static_cast<uint32_t>(n)));
}

// Change-record literal: the stored UTF-8 text in apostrophes, converted to
// the database character set (text_modify_to_db).
void json_modify(XString *out, const char **cursor, int) { text_modify_to_db(out, cursor, json_utf8_cs()); }

// Contract: a borrowed descriptor over the bytes as they are; no check, no
// conversion (stored JSON text is canonical UTF-8).
void json_restore(const char *bytes, ZPVar *out, int len, const CharSet *) {
  uint32_t n = len > 0 ? static_cast<uint32_t>(len) : 0;
  var_set_blob(out, blob_new_borrowed(curr_mem(), bytes, n));
}

TType *make_type_json() {
  MemCtx *ctx = &cata_mem.head;
  TType *t = static_cast<TType *>(mc_alloc0(ctx, sizeof(TType)));
  t->name = mc_strdup(ctx, "JSON");
  t->type_id = TID_JSON;
  t->fixed_size = 16;
  t->is_large = 1;
  // The order of values serves sorting, MAX, MIN and comparisons; B-tree
  // keys on JSON stay refused by the index builders.
  t->compare = json_compare;
  t->output = json_output;
  t->in = json_in;
  t->out = json_out;
  t->import = json_import;
  t->modify = json_modify;
  t->restore = json_restore;
  return t;
}
