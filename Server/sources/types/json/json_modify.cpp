// The functions that return a changed copy of a JSON document: JSON_REMOVE,
// JSON_ARRAY_INSERT, JSON_ARRAY_APPEND, JSON_SET, JSON_REPLACE and
// JSON_INSERT. Each works on its own tree of the document, applies its
// paths (or path and value pairs) in argument order, each to the result of
// the ones before, and returns the whole document. A NULL path makes the
// result NULL; the stored argument is never changed.
#include "frame/error.h"
#include "frame/memctx.h"
#include "types/cast.h"
#include "types/json/json_fn.h"
#include "types/json/json_sql.h"

namespace json_modify_impl {

// "The path expression '$' is not allowed here" (a row without a constant).
constexpr int kErrPathDollar = 1317;

[[noreturn]] void json_mem_failed() { zp_raise(ZP_MEMER, ERR_MEM_ALLOC); }

// A path made of borrowed legs, built leg by leg.
class LegPath : public JsonSeekablePath {
 public:
  void push(const JsonPathLeg *l) { legs_.push_back(l); }
};

// The document being changed: its root may be replaced as a whole.
struct Doc {
  ZPStdUniquePtr<JsonDom> root;

  // The one node the first legs of path reach, auto-wrap off; null for none.
  JsonDom *find(const JsonSeekablePath &path, size_t legs) {
    ZPStdVector<JsonDom *> hits;
    if (root->seek(path, legs, &hits, false, true)) json_mem_failed();
    return hits.empty() ? nullptr : hits[0];
  }
  // Puts nw where old stands: in old's container, or as the document.
  void replace(JsonDom *old, ZPStdUniquePtr<JsonDom> nw) {
    if (!nw) json_mem_failed();
    if (old == root.get() || old->parent() == nullptr) {
      root = std::move(nw);
      return;
    }
    old->parent()->replace_dom_in_container(old, std::move(nw));
  }
};

// The document's own tree: its text parsed once (a non-JSON document is
// converted first, 75 when it cannot be).
Doc doc_of(SysFuncArgs *args) {
  Doc d;
  ZPVar *a = &args->args[0];
  const TypeID id = args->types ? json_arg_type(args, 0) : TID_JSON;
  if (id == TID_JSON) {
    d.root = load_json_data(a).clone_dom();
  } else {
    ZPVar t{};
    try {
      if (!convert_data(a, id, &t, TID_JSON, -1))
        zp_raise(ZP_ERROR, ERR_TYPE_CONVER, json_sql_type_name(id), "JSON");
      d.root = load_json_data(&t).clone_dom();
    } catch (...) {
      var_free(&t);
      throw;
    }
    var_free(&t);
  }
  if (!d.root) json_mem_failed();
  return d;
}

// The node value argument i becomes, owned by the caller.
ZPStdUniquePtr<JsonDom> value_arg(SysFuncArgs *args, int i) {
  JsonWrapper w = get_json_wrapper(json_arg_type(args, i), &args->args[i]);
  ZPStdUniquePtr<JsonDom> d = w.clone_dom();
  if (!d) json_mem_failed();
  return d;
}

// The position an array cell leg gives in an array of n elements.
size_t cell_position(const JsonPathLeg *leg, size_t n) {
  const uint64_t i = leg->first.index;
  if (leg->first.from_end) return i < n ? n - 1 - i : 0;
  return i < n ? i : n;
}

void check_pairs(SysFuncArgs *args) {
  if (args->argc < 3 || args->argc % 2 == 0) zp_raise(ZP_ERROR, ERR_TOO_FEW_ARGS);
}

void insert_at(JsonArray *a, size_t pos, ZPStdUniquePtr<JsonDom> v) {
  if (!v || a->insert_alias(pos, std::move(v))) json_mem_failed();
}

// The depth of canonical JSON text by a bracket scan outside strings.
size_t text_depth(const char *p, size_t n) {
  size_t depth = 0, deepest = 0;
  bool in_str = false;
  for (size_t i = 0; i < n; i++) {
    const char c = p[i];
    if (in_str) {
      if (c == '\\')
        i++;
      else if (c == '"')
        in_str = false;
    } else if (c == '"') {
      in_str = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
    } else if (c == ']' || c == '}') {
      depth--;
    }
  }
  return deepest > 0 ? deepest : 1;
}

// One pair of JSON_SET, JSON_REPLACE or JSON_INSERT whose path is member
// names only, answered over the stored canonical text: a member found has
// its value's text replaced by the new value's canonical text (or is left,
// for INSERT), which keeps the text canonical since member order depends on
// the keys alone. False when the tree must answer: other documents or
// paths, a member to add, a result deeper than the limit.
bool set_in_text(SysFuncArgs *args, ZPVar *result, int mode) {
  if (args->argc != 3 || !args->types || json_arg_type(args, 0) != TID_JSON || json_arg_type(args, 1) != TID_CHAR ||
      var_is_null(&args->args[1]))
    return false;
  ZPStdString path = json_text_to_utf8(var_data(&args->args[1]), args->args[1].len);
  enum { MAX_LEGS = 16 };
  JsonTextLeg legs[MAX_LEGS];
  const int n = json_simple_path(path.data(), path.size(), legs, MAX_LEGS);
  if (n < 1) return false;
  for (int i = 0; i < n; i++)
    if (legs[i].kind != JsonTextLeg::MEMBER) return false;
  // The value is converted first, whatever the path finds (75).
  JsonWrapper w = get_json_wrapper(json_arg_type(args, 2), &args->args[2]);
  ZPStdString val = w.is_dom() ? json_print(w, true) : w.text();
  if (text_depth(val.data(), val.size()) + static_cast<size_t>(n) > JSON_MAX_DEPTH) return false;
  ZPVar tmp{};
  bool done = false;
  try {
    const char *text;
    size_t len;
    json_cell_text(&args->args[0], &text, &len, &tmp);
    JsonSpans hits;
    if (json_text_seek(text, len, legs, n, &hits) == 0 && hits.size() == 1) {
      if (mode == 2) {
        json_str_to_json(text, len, result);
      } else {
        const size_t head = static_cast<size_t>(hits[0].begin - text);
        const size_t tail = static_cast<size_t>(text + len - hits[0].end);
        ZPStdString out;
        out.reserve(head + val.size() + tail);
        out.append(text, head);
        out.append(val.data(), val.size());
        out.append(hits[0].end, tail);
        json_str_to_json(out.data(), out.size(), result);
      }
      done = true;
    } else if (hits.empty() && mode == 1) {
      json_str_to_json(text, len, result);
      done = true;
    }
  } catch (...) {
    var_free(&tmp);
    throw;
  }
  var_free(&tmp);
  return done;
}

}  // namespace json_modify_impl

using namespace json_modify_impl;

// Contract: at least two arguments (604); each path (wildcards refused,
// "$" refused with 1317) removes the member or element it names when its
// parent holds it; anything missing leaves the document as it is.
void json_remove(SysFuncArgs *args, ZPVar *result) {
  if (args->argc < 2) zp_raise(ZP_ERROR, ERR_TOO_FEW_ARGS);
  if (var_is_null(&args->args[0])) {
    var_set_null(result);
    return;
  }
  Doc d = doc_of(args);
  for (int i = 1; i < args->argc; i++) {
    if (var_is_null(&args->args[i])) {
      var_set_null(result);
      return;
    }
    JsonPath path;
    json_path_arg(args, i, true, &path);
    const size_t n = path.leg_count();
    if (n == 0) zp_raise(ZP_ERROR, kErrPathDollar);
    JsonDom *parent = d.find(path, n - 1);
    if (!parent) continue;
    const JsonPathLeg *last = path.leg(n - 1);
    if (parent->json_type() == JSON_OBJECT && last->kind == JPL_MEMBER) {
      static_cast<JsonObject *>(parent)->remove(last->member_name);
    } else if (parent->json_type() == JSON_ARRAY && last->kind == JPL_ARRAY_CELL) {
      auto *a = static_cast<JsonArray *>(parent);
      if (last->first.index < a->size()) a->remove(cell_position(last, a->size()));
    }
  }
  json_set_dom_result(d.root.get(), result);
}

// Contract: pairs of a path ending in an array cell (else 1307) and a
// value, inserted at the cell's position when the parent is an array.
void json_array_insert(SysFuncArgs *args, ZPVar *result) {
  check_pairs(args);
  if (var_is_null(&args->args[0])) {
    var_set_null(result);
    return;
  }
  Doc d = doc_of(args);
  for (int i = 1; i < args->argc; i += 2) {
    if (var_is_null(&args->args[i])) {
      var_set_null(result);
      return;
    }
    JsonPath path;
    json_path_arg(args, i, true, &path);
    const size_t n = path.leg_count();
    if (n == 0 || path.leg(n - 1)->kind != JPL_ARRAY_CELL) zp_raise(ZP_ERROR, ERR_INVALID_JSON_PATH_ARRAY_CELL);
    JsonDom *parent = d.find(path, n - 1);
    if (!parent || parent->json_type() != JSON_ARRAY) continue;
    auto *a = static_cast<JsonArray *>(parent);
    insert_at(a, cell_position(path.leg(n - 1), a->size()), value_arg(args, i + 1));
  }
  json_set_dom_result(d.root.get(), result);
}

// Contract: pairs of path and value; the value goes to the end of the array
// the path finds (auto-wrap on); any other value found becomes an array of
// itself and the value. A path finding nothing changes nothing.
void json_array_append(SysFuncArgs *args, ZPVar *result) {
  check_pairs(args);
  if (var_is_null(&args->args[0])) {
    var_set_null(result);
    return;
  }
  Doc d = doc_of(args);
  for (int i = 1; i < args->argc; i += 2) {
    if (var_is_null(&args->args[i])) {
      var_set_null(result);
      return;
    }
    JsonPath path;
    json_path_arg(args, i, true, &path);
    ZPStdVector<JsonDom *> hits;
    if (d.root->seek(path, path.leg_count(), &hits, true, true)) json_mem_failed();
    if (hits.empty()) continue;
    JsonDom *target = hits[0];
    ZPStdUniquePtr<JsonDom> v = value_arg(args, i + 1);
    if (target->json_type() == JSON_ARRAY) {
      if (static_cast<JsonArray *>(target)->append_alias(std::move(v))) json_mem_failed();
      continue;
    }
    auto *arr = new JsonArray();
    ZPStdUniquePtr<JsonDom> holder(arr);
    if (arr->append_alias(target->clone()) || arr->append_alias(std::move(v))) json_mem_failed();
    d.replace(target, std::move(holder));
  }
  json_set_dom_result(d.root.get(), result);
}

// Contract: mode 0 SET (replace or add), 1 REPLACE (replace only), 2
// INSERT (add only). A leg addressing cell 0 of a value that is no array is
// dropped from the path; a new cell of a value that is no array wraps the
// value in an array with the new value after it (index from the start
// above 0) or before it.
void json_set_replace(SysFuncArgs *args, ZPVar *result, int mode) {
  check_pairs(args);
  if (var_is_null(&args->args[0]) || json_arg_type(args, 0) == TID_NULL) {
    var_set_null(result);
    return;
  }
  if (set_in_text(args, result, mode)) return;
  Doc d = doc_of(args);
  for (int i = 1; i < args->argc; i += 2) {
    if (var_is_null(&args->args[i]) || json_arg_type(args, i) == TID_NULL) {
      var_set_null(result);
      return;
    }
    JsonPath path;
    json_path_arg(args, i, true, &path);
    ZPStdUniquePtr<JsonDom> v = value_arg(args, i + 1);
    LegPath eff;
    for (const JsonPathLeg *leg : path) {
      if (leg->is_autowrap()) {
        JsonDom *at = d.find(eff, eff.leg_count());
        if (at && at->json_type() != JSON_ARRAY) continue;
      }
      eff.push(leg);
    }
    const size_t n = eff.leg_count();
    if (JsonDom *found = d.find(eff, n)) {
      if (mode != 2) d.replace(found, std::move(v));
      continue;
    }
    if (mode == 1 || n == 0) continue;
    JsonDom *parent = d.find(eff, n - 1);
    if (!parent) continue;
    const JsonPathLeg *last = eff.leg(n - 1);
    if (last->kind == JPL_MEMBER) {
      if (parent->json_type() == JSON_OBJECT &&
          static_cast<JsonObject *>(parent)->add_alias(last->member_name, std::move(v)))
        json_mem_failed();
    } else if (last->kind == JPL_ARRAY_CELL) {
      if (parent->json_type() == JSON_ARRAY) {
        auto *a = static_cast<JsonArray *>(parent);
        insert_at(a, cell_position(last, a->size()), std::move(v));
      } else {
        auto *arr = new JsonArray();
        ZPStdUniquePtr<JsonDom> holder(arr);
        const bool after = !last->first.from_end && last->first.index != 0;
        ZPStdUniquePtr<JsonDom> copy = parent->clone();
        if (!copy) json_mem_failed();
        if (after) {
          insert_at(arr, 0, std::move(copy));
          insert_at(arr, 1, std::move(v));
        } else {
          insert_at(arr, 0, std::move(v));
          insert_at(arr, 1, std::move(copy));
        }
        d.replace(parent, std::move(holder));
      }
    }
  }
  json_set_dom_result(d.root.get(), result);
}

void json_set(SysFuncArgs *args, ZPVar *result) { json_set_replace(args, result, 0); }
void json_replace(SysFuncArgs *args, ZPVar *result) { json_set_replace(args, result, 1); }
void json_insert(SysFuncArgs *args, ZPVar *result) { json_set_replace(args, result, 2); }
