// The path arguments of the JSON functions and the lookup functions over
// them: JSON_VALID, JSON_CONTAINS_PATH, JSON_EXTRACT with -> and ->>,
// JSON_KEYS and JSON_SEARCH; and the document and path steps every path
// function shares.
#include <cstring>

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

namespace {

enum { ERR_ESCAPE_EXPR = 962, ERR_ESCAPE_SEQ = 973, TID_CHAR_ALT = 67 };

void forget_error() {
  Thd *thd = curr_thd();
  thd->err_level = 0;
  thd->err_no = 0;
  thd->err_code = 0;
  thd->err_msg[0] = 0;
}

bool is_null_arg(SysFuncArgs *args, int i) { return var_is_null(&args->args[i]); }

// A seek of the model fails only when memory runs out.
[[noreturn]] void json_seek_failed() { zp_raise(ZP_MEMER, ERR_MEM_ALLOC); }

// A cell freed when the scope ends (one that never took a value, the
// common case of a document read in place, costs no call).
struct TmpVar {
  ZPVar v{};
  ~TmpVar() {
    if (v.buf != nullptr || (v.flags2 & VAR2_OWNS_OBJ)) var_free(&v);
  }
};

// "one" (true) or "all" (false) of argument i; 1310 for anything else.
bool one_or_all(SysFuncArgs *args, int i) {
  TmpVar t;
  if (!json_char_arg(args, i, &t.v)) zp_raise(ZP_ERROR, ERR_INVALID_ONE_OR_ALL);
  const char *p = var_data(&t.v);
  size_t n = t.v.len;
  auto is = [&](const char *w) {
    if (n != 3) return false;
    for (size_t k = 0; k < 3; k++) {
      char c = p[k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != w[k]) return false;
    }
    return true;
  };
  if (is("one")) return true;
  if (is("all")) return false;
  zp_raise(ZP_ERROR, ERR_INVALID_ONE_OR_ALL);
}

}  // namespace

// ---- shared steps ---------------------------------------------------------------------

TypeID json_arg_type(const SysFuncArgs *args, int i) { return args->types ? args->types[i] & 0x7fff : TID_CHAR; }

bool json_char_arg(SysFuncArgs *args, int i, ZPVar *out) {
  ZPVar *a = &args->args[i];
  TypeID id = json_arg_type(args, i);
  if (id == TID_CHAR) {
    var_set_bytes(out, var_data(a), a->len);
    return true;
  }
  return convert_data(a, id, out, TID_CHAR, -1);
}

JsonWrapper json_doc_arg(SysFuncArgs *args, int i, bool convert) {
  ZPVar *a = &args->args[i];
  TypeID id = args->types ? json_arg_type(args, i) : TID_JSON;
  if (id == TID_JSON || !convert) {
    JsonWrapper w = load_json_data(a);
    w.to_dom();
    return w;
  }
  TmpVar t;
  if (!convert_data(a, id, &t.v, TID_JSON, -1)) zp_raise(ZP_ERROR, ERR_TYPE_CONVER, json_sql_type_name(id), "JSON");
  JsonWrapper w = load_json_data(&t.v);
  w.to_dom();
  return w;
}

void json_path_arg(SysFuncArgs *args, int i, bool forbid_wildcards, JsonPath *path) {
  TmpVar t;
  const ZPVar *text = &args->args[i];
  if (args->types) {
    if (!json_char_arg(args, i, &t.v) || var_is_null(&t.v)) zp_raise(ZP_ERROR, ERR_JSON_PATH_PARSE, 1);
    text = &t.v;
  }
  ZPStdString utf8 = json_text_to_utf8(var_data(text), text->len);
  size_t bad = 0;
  if (parse_path(utf8.size(), utf8.data(), path, &bad, json_depth_error_handler))
    zp_raise(ZP_ERROR, ERR_JSON_PATH_PARSE, static_cast<int>(bad));
  if (forbid_wildcards && path->can_match_many()) zp_raise(ZP_ERROR, ERR_JSON_PATH_WILDCARDS);
}

// ---- JSON_VALID ------------------------------------------------------------------------

// Contract: exactly one argument (604). CHAR and CLOB text is 1 when it is
// one JSON text and 0 when the reader refuses it (1302) or it nests too deep
// (1303); any other error passes through. JSON gives 1, other types 0.
void json_valid(SysFuncArgs *args, ZPVar *result) {
  if (args->argc != 1) zp_raise(ZP_ERROR, ERR_TOO_FEW_ARGS);
  if (is_null_arg(args, 0)) {
    var_set_null(result);
    return;
  }
  TypeID id = json_arg_type(args, 0);
  if (id == TID_JSON) {
    set_i4(result, 1);
    return;
  }
  if (id != TID_CHAR && id != TID_CLOB && id != TID_CHAR_ALT) {
    set_i4(result, 0);
    return;
  }
  TmpVar t;
  if (!json_char_arg(args, 0, &t.v)) {
    set_i4(result, 0);
    return;
  }
  ZPStdString utf8 = var_is_null(&t.v) ? ZPStdString() : json_text_to_utf8(var_data(&t.v), t.v.len);
  int ok = 1;
  try {
    is_valid_json(utf8.data(), static_cast<uint32_t>(utf8.size()), json_parse_error_handler,
                  json_depth_error_handler);
  } catch (const ZPEx &e) {
    if (e.number != ERR_INVALID_JSON && e.number != ERR_TOO_DEEP_JSON) throw;
    forget_error();
    ok = 0;
  }
  set_i4(result, ok);
}

// ---- JSON_CONTAINS_PATH ------------------------------------------------------------------

void json_contains_path(SysFuncArgs *args, ZPVar *result) {
  if (args->argc < 3) zp_raise(ZP_ERROR, ERR_TOO_FEW_ARGS);
  if (is_null_arg(args, 0)) {
    var_set_null(result);
    return;
  }
  JsonWrapper doc = json_doc_arg(args, 0, true);
  if (is_null_arg(args, 1)) {
    var_set_null(result);
    return;
  }
  const bool one = one_or_all(args, 1);
  bool any_path = false;
  for (int i = 2; i < args->argc; i++) {
    if (is_null_arg(args, i)) continue;
    any_path = true;
    JsonPath path;
    json_path_arg(args, i, false, &path);
    ZPStdVector<JsonWrapper> hits;
    if (doc.seek(path, path.leg_count(), &hits, false, true)) json_seek_failed();
    if (one && !hits.empty()) {
      set_i4(result, 1);
      return;
    }
    if (!one && hits.empty()) {
      set_i4(result, 0);
      return;
    }
  }
  if (!any_path) {
    var_set_null(result);
    return;
  }
  set_i4(result, one ? 0 : 1);
}

// ---- JSON_EXTRACT, ->, ->> ----------------------------------------------------------------

namespace {

}  // namespace

namespace {

// Whether the n bytes at a and b are equal: path texts are short, and a
// library call per row cost more than the compare. Eight or four bytes at a
// time, the last word overlapping the one before it.
inline bool same_path_text(const char *a, const char *b, size_t n) {
  if (n >= 8) {
    uint64_t x, y;
    for (size_t i = 0; i + 8 <= n; i += 8) {
      std::memcpy(&x, a + i, 8);
      std::memcpy(&y, b + i, 8);
      if (x != y) return false;
    }
    std::memcpy(&x, a + n - 8, 8);
    std::memcpy(&y, b + n - 8, 8);
    return x == y;
  }
  if (n >= 4) {
    uint32_t x, y, u, w;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    std::memcpy(&u, a + n - 4, 4);
    std::memcpy(&w, b + n - 4, 4);
    return x == y && u == w;
  }
  for (size_t i = 0; i < n; i++)
    if (a[i] != b[i]) return false;
  return true;
}

}  // namespace

// Contract: the simple path of text p[0, len). A statement passes the same
// path text on every row: the last one read in this thread is kept (texts
// up to MAX_TEXT bytes) and answered again while the bytes are the same.
const SimplePath *simple_path_of(const char *p, size_t len) {
  thread_local SimplePath last;
  thread_local SimplePath other;
  if (len == last.len && last.len > 0 && same_path_text(p, last.text, len)) return &last;
  SimplePath *sp = len <= SimplePath::MAX_TEXT ? &last : &other;
  if (len <= SimplePath::MAX_TEXT) {
    std::memcpy(sp->text, p, len);
    p = sp->text;
  }
  sp->len = 0;
  sp->n = json_simple_path(p, len, sp->legs, SimplePath::MAX_LEGS);
  sp->many = false;
  for (int i = 0; i < sp->n; i++)
    if (sp->legs[i].kind == JsonTextLeg::MEMBERS || sp->legs[i].kind == JsonTextLeg::CELLS) sp->many = true;
  if (sp == &last) sp->len = len;
  return sp;
}

namespace {

// One path over a JSON document answered from its stored text, without
// building the document's tree, when the path text is of the simple form
// (json_simple_path) and the session's text is UTF-8: the same results as
// the seek. False when the general way must answer.
bool extract_from_text(SysFuncArgs *args, ZPVar *result, bool quoted) {
  if (args->types && json_arg_type(args, 0) != TID_JSON) return false;
  const ZPVar *pv = &args->args[1];
  if (args->types && json_arg_type(args, 1) != TID_CHAR) return false;
  if (!cset_same_encoding(str_db_cset(), json_utf8_cs())) return false;
  const SimplePath *sp = simple_path_of(var_data(pv), pv->len);
  if (sp->n < 0) return false;
  const JsonTextLeg *legs = sp->legs;
  const int n = sp->n;
  const bool many = sp->many;
  TmpVar tmp;
  const char *text;
  size_t len;
  json_cell_text(&args->args[0], &text, &len, &tmp.v);
  JsonSpans hits;
  if (json_text_seek(text, len, legs, n, &hits) < 0) return false;
  if (hits.empty()) {
    var_set_null(result);
    return true;
  }
  if (many) {
    // The canonical array of the hits, written once at its final size.
    size_t total = 2 + 2 * (hits.size() - 1);
    for (size_t i = 0; i < hits.size(); i++) total += static_cast<size_t>(hits[i].end - hits[i].begin);
    if (total > UINT32_MAX) zp_raise(ZP_ERROR, ERR_DATA_LEN);
    Blob *b = blob_new_owned(curr_mem(), nullptr, static_cast<uint32_t>(total));
    char *w = b->ref.ptr;
    *w++ = '[';
    for (size_t i = 0; i < hits.size(); i++) {
      if (i) {
        *w++ = ',';
        *w++ = ' ';
      }
      const size_t n = static_cast<size_t>(hits[i].end - hits[i].begin);
      std::memcpy(w, hits[i].begin, n);
      w += n;
    }
    *w = ']';
    if (quoted) {
      var_set_blob(result, b);
    } else {
      json_set_char_result(b->ref.ptr, total, result);
      blob_free(b);
    }
    return true;
  }
  const char *vb = hits[0].begin;
  const size_t vn = static_cast<size_t>(hits[0].end - vb);
  // A string without escapes, or any other value's canonical text, is the
  // result as it stands; when it lies in the bytes of a row or a constant,
  // the result points at it instead of copying it (the session's text is
  // UTF-8 here).
  const bool lent = !quoted && json_lent_by(&args->args[0], vb, vn);
  if (quoted) {
    json_str_to_json(vb, vn, result);
  } else if (*vb == '"' && !std::memchr(vb, '\\', vn)) {
    if (lent)
      json_set_char_lent(vb + 1, vn - 2, result);
    else
      json_set_char_result(vb + 1, vn - 2, result);
  } else if (*vb == '"') {
    JsonWrapper w(ZPStdString(vb, vn));
    w.to_dom();
    ZPStdString s = json_print(w, false);
    json_set_char_result(s.data(), s.size(), result);
  } else if (lent) {
    json_set_char_lent(vb, vn, result);
  } else {
    json_set_char_result(vb, vn, result);
  }
  return true;
}

}  // namespace

// Contract: the values the path arguments find, in argument order and each
// path's seek order; wrapped in an array when there are several paths or a
// path can match many. A NULL document or path gives NULL, as does finding
// nothing. quoted off prints a top-level string raw into a CHAR result.
void json_extract(ZPVar *values, ZPVar *result, int argc, TypeID *types, bool quoted) {
  if (argc < 2) zp_raise(ZP_ERROR, ERR_TOO_FEW_ARGS);
  SysFuncArgs args{argc, types, values};
  if (var_is_null(&values[0]) || var_is_null(&values[1])) {
    var_set_null(result);
    return;
  }
  if (argc == 2 && extract_from_text(&args, result, quoted)) return;
  JsonWrapper doc = json_doc_arg(&args, 0, types != nullptr);
  bool wrap = argc > 2;
  ZPStdVector<JsonWrapper> hits;
  for (int i = 1; i < argc; i++) {
    JsonPath path;
    json_path_arg(&args, i, false, &path);
    if (path.can_match_many()) wrap = true;
    if (doc.seek(path, path.leg_count(), &hits, true, false)) json_seek_failed();
    if (i + 1 < argc && var_is_null(&values[i + 1])) {
      var_set_null(result);
      return;
    }
  }
  if (hits.empty()) {
    var_set_null(result);
    return;
  }
  if (wrap) {
    JsonArray *arr = new JsonArray();
    JsonWrapper holder(arr, false);
    arr->reserve(hits.size());
    for (JsonWrapper &h : hits)
      if (arr->append_alias(h.clone_dom())) json_seek_failed();
    if (quoted) {
      json_set_result(holder, result);
    } else {
      ZPStdString s = json_print(holder, false);
      json_set_char_result(s.data(), s.size(), result);
    }
    return;
  }
  if (quoted) {
    json_set_result(hits[0], result);
  } else {
    ZPStdString s = json_print(hits[0], false);
    json_set_char_result(s.data(), s.size(), result);
  }
}

void json_extract_mtd(SysFuncArgs *args, ZPVar *result) {
  json_extract(args->args, result, args->argc, args->types, true);
}
void json_extract_op(SysFuncArgs *args, ZPVar *result) { json_extract(args->args, result, 2, nullptr, true); }
void json_extract_unquote_op(SysFuncArgs *args, ZPVar *result) {
  json_extract(args->args, result, 2, nullptr, false);
}

// ---- JSON_KEYS ----------------------------------------------------------------------------

void json_keys(SysFuncArgs *args, ZPVar *result, bool with_path) {
  if (is_null_arg(args, 0) || (with_path && is_null_arg(args, 1))) {
    var_set_null(result);
    return;
  }
  JsonWrapper doc = json_doc_arg(args, 0, false);
  const JsonDom *target = doc.dom();
  ZPStdVector<JsonWrapper> hits;
  if (with_path) {
    JsonPath path;
    SysFuncArgs plain{args->argc, nullptr, args->args};
    json_path_arg(&plain, 1, true, &path);
    if (doc.seek(path, path.leg_count(), &hits, false, false)) json_seek_failed();
    if (hits.size() != 1) {
      var_set_null(result);
      return;
    }
    target = hits[0].dom();
  }
  if (target == nullptr || target->json_type() != JSON_OBJECT) {
    var_set_null(result);
    return;
  }
  const auto *obj = static_cast<const JsonObject *>(target);
  JsonArray *arr = new JsonArray();
  JsonWrapper holder(arr, false);
  arr->reserve(obj->cardinality());
  for (const JsonMember &m : *obj) arr->append_alias(ZPStdUniquePtr<JsonDom>(new JsonString(m.key)));
  json_set_result(holder, result);
}

void json_keys1(SysFuncArgs *args, ZPVar *result) { json_keys(args, result, false); }
void json_keys2(SysFuncArgs *args, ZPVar *result) { json_keys(args, result, true); }

// ---- JSON_SEARCH ------------------------------------------------------------------------

namespace {

struct SearchState {
  bool find_all;
  ZPStdString pattern;  // as given, session character set
  bool have_escape = false;
  ZPStdString escape;
  // Prepared on the first string value reached.
  bool prepared = false;
  ZPStdString utf8_pattern;
  int escape_byte = '\\';
  ZPStdVector<ZPStdString> matches;
  ZPStdSet<ZPStdString> seen;
};

// Contract: the escape must be one byte (962) and every occurrence of it in
// the pattern must be followed by '%', '_' or itself (973); checked when the
// first string value is compared, so a document without strings raises
// neither.
void prepare(SearchState *s) {
  if (s->prepared) return;
  s->utf8_pattern = json_text_to_utf8(s->pattern.data(), s->pattern.size());
  if (s->have_escape && !s->escape.empty()) {
    if (s->escape.size() != 1) zp_raise(ZP_ERROR, ERR_ESCAPE_EXPR);
    const char e = s->escape[0];
    const ZPStdString &p = s->utf8_pattern;
    for (size_t i = 0; i < p.size(); i++) {
      if (p[i] != e) continue;
      if (i + 1 >= p.size() || (p[i + 1] != '%' && p[i + 1] != '_' && p[i + 1] != e)) zp_raise(ZP_ERROR, ERR_ESCAPE_SEQ);
      i++;
    }
    s->escape_byte = static_cast<unsigned char>(e);
  }
  s->prepared = true;
}

bool done(const SearchState *s) { return !s->find_all && !s->matches.empty(); }

void find_matches(const JsonDom *v, ZPStdString *path, SearchState *s) {
  switch (v->json_type()) {
    case JSON_OBJECT:
      for (const JsonMember &m : *static_cast<const JsonObject *>(v)) {
        size_t mark = path->size();
        JsonPathLeg leg(m.key.data(), m.key.size());
        leg.to_string(path);
        find_matches(m.value.get(), path, s);
        path->resize(mark);
        if (done(s)) return;
      }
      return;
    case JSON_ARRAY: {
      const auto *a = static_cast<const JsonArray *>(v);
      for (size_t i = 0; i < a->size(); i++) {
        size_t mark = path->size();
        path->push_back('[');
        append_array_index(path, i, false);
        path->push_back(']');
        find_matches((*a)[i], path, s);
        path->resize(mark);
        if (done(s)) return;
      }
      return;
    }
    case JSON_STRING: {
      prepare(s);
      const auto *str = static_cast<const JsonString *>(v);
      const CharSet *cs = &zp_charset_utf8_general_ci;
      const char *b = str->data();
      const ZPStdString &p = s->utf8_pattern;
      int r = cs->collation_ops->wildcmp(cs, b, b + str->size(), p.data(), p.data() + p.size(), s->escape_byte,
                                         '_', '%');
      if (r != 0) return;
      if (s->seen.insert(*path).second) s->matches.push_back(*path);
      return;
    }
    default:
      return;
  }
}

}  // namespace

void json_search(SysFuncArgs *args, ZPVar *result) {
  const int argc = args->argc;
  if (argc < 3) zp_raise(ZP_ERROR, ERR_TOO_FEW_ARGS);
  if (is_null_arg(args, 0) || is_null_arg(args, 1) || is_null_arg(args, 2)) {
    var_set_null(result);
    return;
  }
  JsonWrapper doc = json_doc_arg(args, 0, true);
  SearchState s;
  s.find_all = !one_or_all(args, 1);
  {
    TmpVar t;
    if (!json_char_arg(args, 2, &t.v)) zp_raise(ZP_ERROR, ERR_TYPE_CONVER, json_sql_type_name(json_arg_type(args, 2)), "CHAR");
    s.pattern.assign(var_data(&t.v), t.v.len);
  }
  if (argc > 3 && !is_null_arg(args, 3)) {
    TmpVar t;
    if (!json_char_arg(args, 3, &t.v)) zp_raise(ZP_ERROR, ERR_TYPE_CONVER, json_sql_type_name(json_arg_type(args, 3)), "CHAR");
    s.have_escape = true;
    s.escape.assign(var_data(&t.v), t.v.len);
  }
  if (argc <= 4) {
    ZPStdString path("$");
    find_matches(doc.dom(), &path, &s);
  } else {
    for (int i = 4; i < argc; i++) {
      if (is_null_arg(args, i)) {
        var_set_null(result);
        return;
      }
      JsonPath path;
      json_path_arg(args, i, false, &path);
      if (path.can_match_many()) {
        ZPStdVector<JsonDom *> nodes;
        if (doc.to_dom()->seek(path, path.leg_count(), &nodes, false, false)) json_seek_failed();
        for (JsonDom *n : nodes) {
          if (done(&s)) break;
          ZPStdString text;
          n->get_location().to_string(&text);
          find_matches(n, &text, &s);
        }
      } else {
        if (done(&s)) break;
        ZPStdVector<JsonWrapper> hits;
        if (doc.seek(path, path.leg_count(), &hits, false, false)) json_seek_failed();
        if (hits.empty()) continue;
        ZPStdString text;
        path.to_string(&text);
        find_matches(hits[0].dom(), &text, &s);
      }
    }
  }
  if (s.matches.empty()) {
    var_set_null(result);
    return;
  }
  if (s.matches.size() == 1) {
    JsonWrapper one(new JsonString(s.matches[0]), false);
    json_set_result(one, result);
    return;
  }
  JsonArray *arr = new JsonArray();
  JsonWrapper holder(arr, false);
  arr->reserve(s.matches.size());
  for (const ZPStdString &m : s.matches) arr->append_alias(ZPStdUniquePtr<JsonDom>(new JsonString(m)));
  json_set_result(holder, result);
}
