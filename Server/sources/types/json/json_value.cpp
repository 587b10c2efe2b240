// JSON_VALUE (the one scalar at a path, converted to the RETURNING type under
// its ON EMPTY and ON ERROR clauses), MEMBER OF and JSON_CONTAINS with the
// containment test behind it.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "charset/charset.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "types/cast.h"
#include "types/json/json_fn.h"
#include "types/json/json_sql.h"
#include "types/numeric/double_int.h"
#include "types/string/char_type.h"
#include "types/string/lob_desc.h"
#include "types/type_table.h"

namespace json_value_impl {

enum { TID_CHAR_ALT = 67, ERR_ARG_TYPE = 623, kTextLegs = 16 };

struct TmpVar {
  ZPVar v{};
  ~TmpVar() { var_free(&v); }
};

// The thread's error slot, saved so that a conversion can be judged by what
// it records and the statement's earlier notices come back afterwards.
// The message is copied only when the slot holds one (the usual slot is
// empty, and the call runs once per row).
struct ErrSlot {
  int32_t level, no, code;
  bool has_msg;
  char msg[THD_ERR_MSG_LEN];
  void save() {
    Thd *t = curr_thd();
    level = t->err_level;
    no = t->err_no;
    code = t->err_code;
    has_msg = t->err_msg[0] != 0;
    if (has_msg) std::memcpy(msg, t->err_msg, sizeof msg);
  }
  void restore() const {
    Thd *t = curr_thd();
    t->err_level = level;
    t->err_no = no;
    t->err_code = code;
    if (has_msg)
      std::memcpy(t->err_msg, msg, sizeof msg);
    else
      t->err_msg[0] = 0;
  }
};

void clear_slot() {
  Thd *t = curr_thd();
  t->err_level = 0;
  t->err_no = 0;
  t->err_code = 0;
  t->err_msg[0] = 0;
}

bool is_char_type(TypeID id) { return id == TID_CHAR || id == TID_CLOB || id == TID_CHAR_ALT; }

bool returning_ok(TypeID id) {
  switch (id) {
    case TID_BOOL: case TID_I1: case TID_I2: case TID_I4: case TID_I8: case TID_NUM: case TID_R4:
    case TID_R8: case TID_DATE: case TID_TIME: case TID_DT: case TID_CHAR: case TID_JSON:
      return true;
    default:
      return false;
  }
}

// Moves a DEFAULT value cell into the result: the result takes the cell
// whole, owned buffer included; the cell keeps no buffer or object.
void take_default(ZPVar *cell, ZPVar *result) {
  var_free(result);
  *result = *cell;
  cell->buf = nullptr;
  cell->cap = 0;
  cell->flags2 = 0;
  cell->flags = 0;
  cell->len = 0;
  cell->val.i8 = 0;
}

void set_int_width(ZPVar *r, TypeID id, int64_t v) {
  switch (id) {
    case TID_I1: {
      int8_t x = static_cast<int8_t>(v);
      var_set_bytes(r, &x, 1);
      break;
    }
    case TID_I2: {
      int16_t x = static_cast<int16_t>(v);
      var_set_bytes(r, &x, 2);
      break;
    }
    case TID_I4: {
      int32_t x = static_cast<int32_t>(v);
      var_set_bytes(r, &x, 4);
      break;
    }
    default:
      var_set_bytes(r, &v, 8);
      break;
  }
}

bool int_fits(TypeID id, int64_t v) {
  switch (id) {
    case TID_I1: return v >= INT8_MIN && v <= INT8_MAX;
    case TID_I2: return v >= INT16_MIN && v <= INT16_MAX;
    case TID_I4: return v >= INT32_MIN && v <= INT32_MAX;
    default: return true;
  }
}

// The unquoted text of a value (a string without its quotes, anything else
// as printed).
ZPStdString unquoted(const JsonWrapper &w) { return json_print(w, false); }

// Converts the one value found by RETURNING type into result. A coercion
// that meets bad data records a notice in the (cleared) error slot.
void convert_found(const JsonWrapper &w, TypeID ret, int32_t modifier, ZPVar *result) {
  switch (ret) {
    case TID_BOOL: {
      char b = static_cast<char>(w.coerce_int(false) & 0xff);
      var_set_bytes(result, &b, 1);
      return;
    }
    case TID_I1: case TID_I2: case TID_I4: case TID_I8: {
      int64_t v = w.coerce_int(false);
      // The narrower integers are range-checked like any coercion.
      if (!int_fits(ret, v)) set_error(1, ERR_DATA_LEN);
      set_int_width(result, ret, v);
      return;
    }
    case TID_NUM: {
      Decimal d{};
      w.coerce_decimal(&d, modifier);
      int n = dec_fix_len(&d);
      var_set_bytes(result, &d, static_cast<uint32_t>(n));
      return;
    }
    case TID_R4: {
      double d = w.coerce_real();
      float f = static_cast<float>(d);
      if (std::isinf(f) && !std::isinf(d)) set_error(1, ERR_DATA_LEN);
      var_set_bytes(result, &f, 4);
      return;
    }
    case TID_R8: {
      double d = w.coerce_real();
      var_set_bytes(result, &d, 8);
      return;
    }
    case TID_DATE: case TID_TIME: case TID_DT: {
      ZPStdString s = unquoted(w);
      TmpVar text;
      json_set_char_result(s.data(), s.size(), &text.v);
      if (!convert_data(&text.v, TID_CHAR, result, ret, ret == TID_DATE ? -1 : modifier))
        zp_raise(ZP_ERROR, ERR_TYPE_CONVER, "CHAR", json_sql_type_name(ret));
      return;
    }
    case TID_CHAR: {
      ZPStdString s = unquoted(w);
      json_set_char_result(s.data(), s.size(), result);
      return;
    }
    case TID_JSON:
      json_set_result(w, result);
      return;
    default:
      zp_raise(ZP_ERROR, ERR_FUNC_RET_TYPE, "JSON_VALUE");
  }
}

// A plain JSON integer text (optional minus, digits) read without a tree;
// false for any other text or one beyond 64 bits.
bool plain_int(const char *p, size_t n, int64_t *out) {
  const char *e = p + n;
  bool neg = false;
  if (p < e && *p == '-') {
    neg = true;
    p++;
  }
  if (p == e || e - p > 18) return false;
  int64_t v = 0;
  for (; p < e; p++) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
  }
  *out = neg ? -v : v;
  return true;
}

// Seeks the legs of a path of the simple form over the stored text of a
// JSON document; the found values' trees go to hits, or a lone plain
// integer to *int_value. False when the tree seek must answer.
bool seek_in_text(ZPVar *doc, const JsonTextLeg *legs, int n, ZPStdVector<JsonWrapper> *hits, ZPVar *tmp,
                  bool *one_int, int64_t *int_value) {
  const char *text;
  size_t len;
  json_cell_text(doc, &text, &len, tmp);
  JsonSpans spans;
  if (json_text_seek(text, len, legs, n, &spans) < 0) return false;
  if (spans.size() == 1 &&
      plain_int(spans[0].begin, static_cast<size_t>(spans[0].end - spans[0].begin), int_value)) {
    *one_int = true;
    return true;
  }
  for (size_t i = 0; i < spans.size(); i++) {
    JsonWrapper w(ZPStdString(spans[i].begin, static_cast<size_t>(spans[i].end - spans[i].begin)));
    w.to_dom();
    hits->push_back(std::move(w));
  }
  return true;
}


// The integer result cell of width ret as set_int_width writes it, without
// the call: the value inline, not NULL, any owned object released first.
inline void put_int_width(ZPVar *r, TypeID ret, int64_t v) {
  if (r->flags2 & VAR2_OWNS_OBJ) {
    set_int_width(r, ret, v);
    return;
  }
  r->val.i8 = 0;
  switch (ret) {
    case TID_I1:
      r->val.bytes[0] = static_cast<char>(v);
      r->len = 1;
      break;
    case TID_I2: {
      const int16_t x = static_cast<int16_t>(v);
      std::memcpy(r->val.bytes, &x, 2);
      r->len = 2;
      break;
    }
    case TID_I4: {
      const int32_t x = static_cast<int32_t>(v);
      std::memcpy(r->val.bytes, &x, 4);
      r->len = 4;
      break;
    }
    default:
      r->val.i8 = v;
      r->len = 8;
      break;
  }
  r->flags = static_cast<uint8_t>((r->flags & ~(VAR_BYPTR | VAR_OBJECT)) | VAR_NOTNULL);
}

int dom_cmp(const JsonDom *a, const JsonDom *b) {
  return JsonWrapper(const_cast<JsonDom *>(a), true).compare(JsonWrapper(const_cast<JsonDom *>(b), true), nullptr);
}

}  // namespace json_value_impl

using namespace json_value_impl;

// ---- JSON_VALUE -------------------------------------------------------------------------

// Contract: cells are the document, the path, the ON EMPTY flag (1: ERROR
// ON EMPTY) and value, the ON ERROR flag and value. A NULL document or path
// gives NULL; a character document is converted to JSON (its error taken
// as an ON ERROR case); nothing found is the ON EMPTY case (1311), several
// found or a coercion that records an error the ON ERROR case (1312, 380);
// a JSON null gives NULL. The thread's error slot is as it was on entry
// unless the call raises.
void json_value(ZPVar *cells, TypeID doc_type, TypeID path_type, TypeID ret_type, int32_t modifier,
                ZPVar *result) {
  if (!returning_ok(ret_type)) zp_raise(ZP_ERROR, ERR_FUNC_RET_TYPE, "JSON_VALUE");
  ZPVar *doc = &cells[0];
  const bool error_on_empty = !var_is_null(&cells[2]) && var_data(&cells[2])[0] == 1;
  const bool error_on_error = !var_is_null(&cells[4]) && var_data(&cells[4])[0] == 1;
  if (var_is_null(doc)) {
    var_set_null(result);
    return;
  }
  ErrSlot saved;
  saved.save();
  TmpVar conv, path_text, text_tmp;
  int conv_error = 0;
  if (is_char_type(doc_type)) {
    try {
      if (!convert_data(doc, doc_type, &conv.v, TID_JSON, -1))
        zp_raise(ZP_ERROR, ERR_TYPE_CONVER, json_sql_type_name(doc_type), "JSON");
    } catch (const ZPEx &e) {
      if (e.level >= ZP_MEMER) throw;
      conv_error = e.number;
    }
    doc = &conv.v;
  } else if (doc_type != TID_JSON) {
    zp_raise(ZP_ERROR, ERR_ARG_TYPE, " 1 ");
  }
  if (!is_char_type(path_type)) zp_raise(ZP_ERROR, ERR_ARG_TYPE, " 2 ");
  if (var_is_null(&cells[1])) {
    saved.restore();
    var_set_null(result);
    return;
  }
  // A path of the simple form is answered over the stored text and needs no
  // parse of its own; any other is parsed (1304 with the offset). A CHAR
  // path in a session whose text is UTF-8 is read as it is, its legs kept
  // by the thread while the same text comes (every row of a statement).
  ZPStdString utf8;
  const char *ptext;
  size_t plen;
  JsonTextLeg own_legs[kTextLegs];
  const JsonTextLeg *legs = own_legs;
  int text_legs;
  if (path_type == TID_CHAR && cset_same_encoding(str_db_cset(), json_utf8_cs())) {
    ptext = var_data(&cells[1]);
    plen = cells[1].len;
    const SimplePath *sp = simple_path_of(ptext, plen);
    legs = sp->legs;
    text_legs = sp->n;
  } else {
    if (path_type == TID_CHAR) {
      var_set_bytes(&path_text.v, var_data(&cells[1]), cells[1].len);
    } else if (!convert_data(&cells[1], path_type, &path_text.v, TID_CHAR, -1)) {
      zp_raise(ZP_ERROR, ERR_JSON_PATH_PARSE, 1);
    }
    utf8 = json_text_to_utf8(var_data(&path_text.v), path_text.v.len);
    ptext = utf8.data();
    plen = utf8.size();
    text_legs = json_simple_path(ptext, plen, own_legs, kTextLegs);
  }
  JsonPath path;
  size_t bad = 0;
  if (text_legs < 0 && parse_path(plen, ptext, &path, &bad, json_depth_error_handler))
    zp_raise(ZP_ERROR, ERR_JSON_PATH_PARSE, static_cast<int>(bad));
  if (conv_error != 0) {
    if (error_on_error) zp_raise0();
    saved.restore();
    take_default(&cells[5], result);
    return;
  }
  if (var_is_null(doc)) {
    saved.restore();
    var_set_null(result);
    return;
  }
  ZPStdVector<JsonWrapper> hits;
  bool one_int = false;
  int64_t int_value = 0;
  if (text_legs < 0 || !seek_in_text(doc, legs, text_legs, &hits, &text_tmp.v, &one_int, &int_value)) {
    if (text_legs >= 0 && parse_path(plen, ptext, &path, &bad, json_depth_error_handler))
      zp_raise(ZP_ERROR, ERR_JSON_PATH_PARSE, static_cast<int>(bad));
    JsonWrapper w = load_json_data(doc);
    w.to_dom();
    if (w.seek(path, path.leg_count(), &hits, true, false)) {
      saved.restore();
      var_set_null(result);
      return;
    }
  }
  if (one_int && (ret_type == TID_I8 || (int_fits(ret_type, int_value) &&
                                         (ret_type == TID_I1 || ret_type == TID_I2 || ret_type == TID_I4)))) {
    saved.restore();
    set_int_width(result, ret_type, int_value);
    return;
  }
  if (one_int) {
    JsonWrapper w(new JsonInt(int_value), false);
    hits.push_back(std::move(w));
  }
  if (hits.empty()) {
    if (error_on_empty) zp_raise(ZP_ERROR, ERR_NOT_FOUND_VALUE, "JSON_VALUE");
    saved.restore();
    take_default(&cells[3], result);
    return;
  }
  if (hits.size() > 1) {
    if (error_on_error) zp_raise(ZP_ERROR, ERR_MORE_THAN_ONE_VALUE, "JSON_VALUE");
    saved.restore();
    take_default(&cells[5], result);
    return;
  }
  const JsonWrapper &found = hits[0];
  if (found.type() == JSON_NULL) {
    saved.restore();
    var_set_null(result);
    return;
  }
  clear_slot();
  clear_parse_errors();
  convert_found(found, ret_type, modifier, result);
  if (curr_thd()->err_no != 0) {
    clear_slot();
    if (error_on_error) zp_raise(ZP_ERROR, ERR_VALUE_RANGE);
    saved.restore();
    take_default(&cells[5], result);
    return;
  }
  saved.restore();
}

// Contract: the answer of json_value for a JSON document (type 47), the
// CHAR path cell path and an integer RETURNING type (TINYINT to BIGINT),
// whenever it can be had from the document's stored text alone: a NULL
// document gives NULL; a path of member and cell legs only (no wildcard)
// whose one value found is a plain integer (optional minus, at most 18
// digits) within the type gives that integer. True with the result written
// then, and with the thread's error slot untouched, as json_value leaves it
// on those cases; false with the result untouched in every other case
// (NULL path, a text the walk does not read, nothing found, another value,
// a number out of range, a document held out of row, a session whose text
// is not UTF-8), which json_value must answer. The ON EMPTY and ON ERROR
// clauses never matter on the cases answered.
bool json_value_int_text(const ZPVar *doc, const ZPVar *path, TypeID ret, ZPVar *result) {
  if (ret != TID_I1 && ret != TID_I2 && ret != TID_I4 && ret != TID_I8) return false;
  if (var_is_null(doc)) {
    var_set_null(result);
    return true;
  }
  if (var_is_null(path) || !cset_same_encoding(str_db_cset(), json_utf8_cs())) return false;
  const SimplePath *sp = simple_path_of(var_data(path), path->len);
  if (sp->n < 0 || sp->many) return false;
  const Blob *b = var_blob(doc);
  const char *text = b ? blob_bytes(b) : nullptr;
  if (!text) return false;
  const char *p;
  if (json_text_find(text, b->len, sp->legs, sp->n, &p) != 1) return false;
  // The value read where it stands: an optional minus and 1 to 18 digits
  // that end the value (as plain_int takes its whole text).
  const char *const end = text + b->len;
  const bool neg = *p == '-';
  if (neg) p++;
  const char *const digits = p;
  int64_t v = 0;
  while (p < end && p - digits < 18 && static_cast<unsigned char>(*p - '0') <= 9) v = v * 10 + (*p++ - '0');
  if (p == digits || (p < end && !json_scalar_end(*p))) return false;
  if (neg) v = -v;
  if (!int_fits(ret, v)) return false;
  put_int_width(result, ret, v);
  return true;
}

// ---- MEMBER OF -----------------------------------------------------------------------------

// Contract: cells are the JSON array side, the value side and an INTEGER
// cell with the value side's type id. Either side NULL gives NULL; an array
// gives 1 when the value equals one of its elements, any other document
// 1 when it equals the value.
void json_member_of(ZPVar *cells, ZPVar *result) {
  if (var_is_null(&cells[0]) || var_is_null(&cells[1])) {
    var_set_null(result);
    return;
  }
  int32_t vt;
  std::memcpy(&vt, var_data(&cells[2]), 4);
  JsonWrapper doc = load_json_data(&cells[0]);
  const JsonDom *d = doc.to_dom();
  JsonWrapper val = get_json_wrapper(static_cast<TypeID>(vt), &cells[1]);
  const JsonDom *v = val.to_dom();
  int answer = 0;
  if (d->json_type() == JSON_ARRAY) {
    const auto *a = static_cast<const JsonArray *>(d);
    for (size_t i = 0; i < a->size() && !answer; i++)
      if (dom_cmp((*a)[i], v) == 0) answer = 1;
  } else {
    answer = dom_cmp(d, v) == 0 ? 1 : 0;
  }
  set_i4(result, answer);
}

// ---- JSON_CONTAINS -----------------------------------------------------------------------

// Contract: *contained tells whether candidate is contained in doc: an
// object contains an object whose members it holds with contained values;
// an array contains an array (a scalar candidate is wrapped) whose elements
// each equal one of its scalars or lie in one of its containers; any other
// value contains what equals it. Memory failures raise.
void contains_wrapper(const JsonDom *doc, const JsonDom *cand, bool *contained) {
  const int dt = doc->json_type();
  if (dt == JSON_OBJECT) {
    *contained = false;
    if (cand->json_type() != JSON_OBJECT) return;
    const auto *o = static_cast<const JsonObject *>(doc);
    const auto *c = static_cast<const JsonObject *>(cand);
    if (c->cardinality() > o->cardinality()) return;
    for (const JsonMember &m : *c) {
      const JsonDom *dv = o->get(m.key);
      if (!dv) return;
      bool in = false;
      contains_wrapper(dv, m.value.get(), &in);
      if (!in) return;
    }
    *contained = true;
    return;
  }
  if (dt == JSON_ARRAY) {
    // The walk over both element sets in sorted order comes to this: an
    // element of the candidate that is an array must lie in an array element
    // of the document (sorted, the other kinds come before the arrays and the
    // booleans end the walk after them), any other element must equal a
    // scalar element or lie in a container element. The order and repeats of
    // elements do not change the answer, so no sets are built.
    const auto *a = static_cast<const JsonArray *>(doc);
    auto element_in = [a](const JsonDom *ce) {
      const bool is_array = ce->json_type() == JSON_ARRAY;
      for (size_t k = 0; k < a->size(); k++) {
        const JsonDom *de = (*a)[k];
        const int t = de->json_type();
        bool found = false;
        if (is_array) {
          if (t == JSON_ARRAY) contains_wrapper(de, ce, &found);
        } else if (t == JSON_OBJECT || t == JSON_ARRAY) {
          contains_wrapper(de, ce, &found);
        } else {
          found = dom_cmp(de, ce) == 0;
        }
        if (found) return true;
      }
      return false;
    };
    if (cand->json_type() != JSON_ARRAY) {
      *contained = element_in(cand);
      return;
    }
    const auto *c = static_cast<const JsonArray *>(cand);
    for (size_t i = 0; i < c->size(); i++)
      if (!element_in((*c)[i])) {
        *contained = false;
        return;
      }
    *contained = true;
    return;
  }
  *contained = dom_cmp(doc, cand) == 0;
}

namespace json_value_impl {

// What the walk over a document's text needs of an object candidate, made
// once with its tree: each member's key and value and, when the value is a
// string or an array of strings only, the canonical texts of those strings.
// text_ok is false for a candidate the walk does not answer (no object, or
// a key holding a quote or backslash).
struct CandMember {
  const ZPStdString *key;
  const JsonDom *value;
  bool strings;
  ZPStdVector<ZPStdString> quoted;
};
struct CandPlan {
  bool text_ok = false;
  ZPStdVector<CandMember> members;
};

// Contract: fills plan for the candidate tree cand (which must outlive it),
// in blocks of the current context. Memory failures raise.
void plan_candidate(const JsonDom *cand, CandPlan *plan) {
  plan->text_ok = false;
  plan->members.clear();
  if (cand->json_type() != JSON_OBJECT) return;
  const auto *obj = static_cast<const JsonObject *>(cand);
  plan->members.reserve(obj->cardinality());
  for (const JsonMember &m : *obj) {
    if (std::memchr(m.key.data(), '"', m.key.size()) || std::memchr(m.key.data(), '\\', m.key.size())) return;
    CandMember cm{&m.key, m.value.get(), false, {}};
    const JsonDom *v = cm.value;
    const JsonArray *arr = v->json_type() == JSON_ARRAY ? static_cast<const JsonArray *>(v) : nullptr;
    bool strings = v->json_type() == JSON_STRING;
    if (arr) {
      strings = true;
      for (size_t i = 0; i < arr->size() && strings; i++) strings = (*arr)[i]->json_type() == JSON_STRING;
    }
    if (strings) {
      const size_t n = arr ? arr->size() : 1;
      cm.quoted.reserve(n);
      for (size_t i = 0; i < n; i++) {
        const auto *str = static_cast<const JsonString *>(arr ? (*arr)[i] : v);
        cm.quoted.emplace_back();
        if (double_quote(str->data(), str->size(), &cm.quoted.back())) zp_raise(ZP_MEMER, ERR_MEM_ALLOC);
      }
    }
    cm.strings = strings;
    plan->members.push_back(std::move(cm));
  }
  plan->text_ok = true;
}

// Containment of strings (their canonical texts in quoted) in the array
// whose text begins at text (its '[') and ends before end, when its
// elements are all scalars: each string must be an element, and two
// strings are equal exactly when their canonical texts are. False when the
// tree must answer (a container element, another text).
bool strings_in_text_array(const char *text, const char *end, const ZPStdVector<ZPStdString> &quoted,
                           bool *contained) {
  JsonSpans elems;
  if (json_text_scalar_elements(text, end, &elems) < 0) return false;
  bool in = true;
  for (size_t i = 0; i < quoted.size() && in; i++) {
    const ZPStdString &q = quoted[i];
    in = false;
    for (size_t k = 0; k < elems.size() && !in; k++)
      in = static_cast<size_t>(elems[k].end - elems[k].begin) == q.size() &&
           std::memcmp(elems[k].begin, q.data(), q.size()) == 0;
  }
  *contained = in;
  return true;
}

// Containment of an object candidate in an object document answered over
// the document's stored text: each candidate member's value is found by
// name in the text and tested there when it is strings against a string or
// an array of scalars, else parsed on its own and tested as
// contains_wrapper tests it (all names found also means the candidate has
// no more members than the document). False when the text must be parsed
// (a document that is no object, or text the walk does not read).
bool contains_in_text(ZPVar *doc, const CandPlan &plan, bool *contained) {
  if (!plan.text_ok) return false;
  ZPVar tmp{};
  try {
    const char *text;
    size_t len;
    json_cell_text(doc, &text, &len, &tmp);
    if (len == 0 || text[0] != '{') {
      var_free(&tmp);
      return false;
    }
    const char *const end = text + len;
    bool in = true;
    for (const CandMember &m : plan.members) {
      const char *vb = nullptr;
      const int r = json_text_member_at(text, len, m.key->data(), m.key->size(), &vb);
      if (r < 0) {
        var_free(&tmp);
        return false;
      }
      if (r == 0) {
        in = false;
        break;
      }
      if (m.strings && *vb == '"' && m.value->json_type() == JSON_STRING) {
        // A string contains only the string equal to it: the same canonical
        // text, which ends where the candidate's ends.
        const ZPStdString &q = m.quoted[0];
        in = static_cast<size_t>(end - vb) >= q.size() && std::memcmp(vb, q.data(), q.size()) == 0;
      } else if (!m.strings || *vb != '[' || !strings_in_text_array(vb, end, m.quoted, &in)) {
        JsonSpan hit;
        if (json_text_member(text, len, m.key->data(), m.key->size(), &hit) != 1) {
          var_free(&tmp);
          return false;
        }
        ZPStdUniquePtr<JsonDom> v = JsonDom::parse(ZPStdString(hit.begin, static_cast<size_t>(hit.end - hit.begin)));
        contains_wrapper(v.get(), m.value, &in);
      }
      if (!in) break;
    }
    *contained = in;
  } catch (...) {
    var_free(&tmp);
    throw;
  }
  var_free(&tmp);
  return true;
}

// The tree and walk plan of the last candidate text of JSON_CONTAINS on
// this thread, so that a statement testing every row against one constant
// parses it once: a call with the same text (compared byte for byte)
// reuses them. Text, tree and plan live in a context of the thread's own,
// freed when the text changes and when the thread ends; long texts are not
// kept.
struct CandidateCache {
  enum { MAX_TEXT = 4096 };
  LinkMem *ctx = nullptr;
  char *text = nullptr;
  size_t len = 0;
  JsonDom *tree = nullptr;
  CandPlan *plan = nullptr;

  void drop() {
    if (plan) {
      plan->~CandPlan();
      mc_free(plan);
    }
    plan = nullptr;
    delete tree;
    tree = nullptr;
    if (text) mc_free(text);
    text = nullptr;
    len = 0;
  }
  ~CandidateCache() {
    drop();
    destroy_mem_ctx(reinterpret_cast<MemCtx *>(ctx));
  }
  // The tree of the candidate text [p, p + n) with its plan, or null for a
  // text too long to keep (the caller parses it as usual).
  const JsonDom *get(const char *p, size_t n, const CandPlan **plan_out) {
    if (tree && n == len && std::memcmp(text, p, n) == 0) {
      *plan_out = plan;
      return tree;
    }
    if (n > MAX_TEXT) return nullptr;
    drop();
    if (!ctx) ctx = create_link_mem(&g_mem.head, false);
    CurrMemScope scope(reinterpret_cast<MemCtx *>(ctx));
    ZPStdUniquePtr<JsonDom> d = JsonDom::parse(ZPStdString(p, n));
    auto *pl = new (mc_alloc(curr_mem(), sizeof(CandPlan))) CandPlan();
    try {
      plan_candidate(d.get(), pl);
      text = static_cast<char *>(mc_alloc(curr_mem(), n + 1));
    } catch (...) {
      pl->~CandPlan();
      mc_free(pl);
      throw;
    }
    std::memcpy(text, p, n);
    len = n;
    tree = d.release();
    plan = pl;
    *plan_out = plan;
    return tree;
  }
};
thread_local CandidateCache candidate_cache;

}  // namespace json_value_impl

void json_contains(ZPVar *values, ZPVar *result, bool with_path, TypeID *types) {
  if (var_is_null(&values[0]) || var_is_null(&values[1]) || (with_path && var_is_null(&values[2]))) {
    var_set_null(result);
    return;
  }
  ZPVar cand_tmp{};
  const JsonDom *c = nullptr;
  const json_value_impl::CandPlan *plan = nullptr;
  json_value_impl::CandPlan own_plan;
  JsonWrapper cand;
  try {
    const char *cp;
    size_t cn;
    json_cell_text(&values[1], &cp, &cn, &cand_tmp);
    c = json_value_impl::candidate_cache.get(cp, cn, &plan);
    if (!c) {
      cand = JsonWrapper(ZPStdString(cp, cn));
      c = cand.to_dom();
    }
  } catch (...) {
    var_free(&cand_tmp);
    throw;
  }
  var_free(&cand_tmp);
  if (!with_path) {
    if (!plan) {
      json_value_impl::plan_candidate(c, &own_plan);
      plan = &own_plan;
    }
    bool in = false;
    if (json_value_impl::contains_in_text(&values[0], *plan, &in)) {
      set_i4(result, in ? 1 : 0);
      return;
    }
  }
  JsonWrapper doc = load_json_data(&values[0]);
  const JsonDom *container = doc.to_dom();
  ZPStdVector<JsonWrapper> hits;
  if (with_path) {
    JsonPath path;
    SysFuncArgs a{3, types, values};
    json_path_arg(&a, 2, true, &path);
    if (doc.seek(path, path.leg_count(), &hits, true, false) || hits.empty()) {
      var_set_null(result);
      return;
    }
    container = hits[0].dom();
  }
  bool in = false;
  contains_wrapper(container, c, &in);
  set_i4(result, in ? 1 : 0);
}

void json_contains2(SysFuncArgs *args, ZPVar *result) { json_contains(args->args, result, false, args->types); }
void json_contains3(SysFuncArgs *args, ZPVar *result) { json_contains(args->args, result, true, args->types); }
