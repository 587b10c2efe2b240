// The JSON document functions: JSON_DEPTH, JSON_TYPE, JSON_LENGTH, the
// merges, JSON_OVERLAPS, JSON_ARRAY, JSON_OBJECT and JSON_PRETTY.
#include <cstring>

#include "frame/error.h"
#include "frame/memctx.h"
#include "types/cast.h"
#include "types/json/json_fn.h"
#include "types/json/json_sql.h"
#include "types/numeric/double_int.h"
#include "types/string/char_type.h"

namespace {

bool null_arg(SysFuncArgs *args, int i) { return var_is_null(&args->args[i]); }

// A tree operation of the model failed: only memory can make it fail.
[[noreturn]] void json_op_failed() { zp_raise(ZP_MEMER, ERR_MEM_ALLOC); }

// The tree of argument i (not NULL), owned by the caller; arguments of other
// types than JSON are converted to JSON first.
ZPStdUniquePtr<JsonDom> doc_tree(SysFuncArgs *args, int i) {
  JsonWrapper w = json_doc_arg(args, i, true);
  ZPStdUniquePtr<JsonDom> d = w.clone_dom();
  if (!d) json_op_failed();
  return d;
}

// The node an argument value becomes inside a document, owned by the caller.
ZPStdUniquePtr<JsonDom> value_node(SysFuncArgs *args, int i) {
  JsonWrapper w = get_json_wrapper(json_arg_type(args, i), &args->args[i]);
  ZPStdUniquePtr<JsonDom> d = w.clone_dom();
  if (!d) json_op_failed();
  return d;
}

void set_tree_result(ZPStdUniquePtr<JsonDom> d, ZPVar *result) {
  JsonWrapper w(d.release(), false);
  json_set_result(w, result);
}

}  // namespace

void json_depth(SysFuncArgs *args, ZPVar *result) {
  if (null_arg(args, 0)) {
    var_set_null(result);
    return;
  }
  JsonWrapper w = json_doc_arg(args, 0, false);
  set_i4(result, static_cast<int32_t>(w.dom()->depth()));
}

void json_type(SysFuncArgs *args, ZPVar *result) {
  if (null_arg(args, 0)) {
    var_set_null(result);
    return;
  }
  JsonWrapper w = json_doc_arg(args, 0, false);
  const char *name = json_type_names[w.type()];
  SetStr(result, name, static_cast<int>(std::strlen(name)));
}

// Contract: without a path the root's length; with one (NULL gives NULL) the
// length of the one value found, the number of values when several are
// found, NULL when none is.
void json_length(SysFuncArgs *args, ZPVar *result, bool with_path) {
  if (null_arg(args, 0) || (with_path && null_arg(args, 1))) {
    var_set_null(result);
    return;
  }
  JsonWrapper w = json_doc_arg(args, 0, false);
  if (!with_path) {
    set_i4(result, static_cast<int32_t>(w.length()));
    return;
  }
  JsonPath path;
  SysFuncArgs plain{args->argc, nullptr, args->args};
  json_path_arg(&plain, 1, false, &path);
  ZPStdVector<JsonWrapper> hits;
  if (w.seek(path, path.leg_count(), &hits, true, false)) json_op_failed();
  if (hits.empty()) {
    var_set_null(result);
    return;
  }
  set_i4(result, static_cast<int32_t>(hits.size() == 1 ? hits[0].length() : hits.size()));
}

void json_length1(SysFuncArgs *args, ZPVar *result) { json_length(args, result, false); }
void json_length2(SysFuncArgs *args, ZPVar *result) { json_length(args, result, true); }

// JSON_MERGE and JSON_MERGE_PRESERVE: at least two arguments (604); any NULL
// gives NULL; left to right by merge_doms.
void json_merge(SysFuncArgs *args, ZPVar *result) {
  if (args->argc < 2) zp_raise(ZP_ERROR, ERR_TOO_FEW_ARGS);
  for (int i = 0; i < args->argc; i++)
    if (null_arg(args, i)) {
      var_set_null(result);
      return;
    }
  ZPStdUniquePtr<JsonDom> acc = doc_tree(args, 0);
  for (int i = 1; i < args->argc; i++) {
    acc = merge_doms(std::move(acc), doc_tree(args, i));
    if (!acc) json_op_failed();
  }
  set_tree_result(std::move(acc), result);
}

// Contract: RFC 7396 left to right, with SQL NULL: a NULL patch makes the
// value NULL, a non-object patch replaces it, an object patch leaves a NULL
// value NULL and otherwise patches the value (a non-object becoming an
// empty object first).
void json_merge_patch(SysFuncArgs *args, ZPVar *result) {
  if (args->argc < 2) zp_raise(ZP_ERROR, ERR_TOO_FEW_ARGS);
  ZPStdUniquePtr<JsonDom> acc;
  if (!null_arg(args, 0)) acc = doc_tree(args, 0);
  for (int i = 1; i < args->argc; i++) {
    if (null_arg(args, i)) {
      acc.reset();
      continue;
    }
    ZPStdUniquePtr<JsonDom> patch = doc_tree(args, i);
    if (patch->json_type() != JSON_OBJECT) {
      acc = std::move(patch);
      continue;
    }
    if (!acc) continue;
    if (acc->json_type() != JSON_OBJECT) acc.reset(new JsonObject());
    ZPStdUniquePtr<JsonObject> p(static_cast<JsonObject *>(patch.release()));
    if (static_cast<JsonObject *>(acc.get())->merge_patch(std::move(p))) json_op_failed();
  }
  if (!acc) {
    var_set_null(result);
    return;
  }
  set_tree_result(std::move(acc), result);
}

// Contract: 1 when the two documents share an array element, an object
// member (key and value), or are equal scalars; else 0.
void json_overlaps(SysFuncArgs *args, ZPVar *result) {
  if (null_arg(args, 0) || null_arg(args, 1)) {
    var_set_null(result);
    return;
  }
  ZPStdUniquePtr<JsonDom> a = doc_tree(args, 0), b = doc_tree(args, 1);
  const bool aa = a->json_type() == JSON_ARRAY, ba = b->json_type() == JSON_ARRAY;
  JsonDom *c = a.get(), *o = b.get();
  if (aa && ba) {
    if (static_cast<JsonArray *>(b.get())->size() > static_cast<JsonArray *>(a.get())->size()) std::swap(c, o);
  } else if (!aa && ba) {
    std::swap(c, o);
  }
  int found = 0;
  if (c->json_type() == JSON_ARRAY) {
    auto *arr = static_cast<JsonArray *>(c);
    arr->sort(nullptr);
    if (o->json_type() == JSON_ARRAY) {
      for (const auto &e : *static_cast<JsonArray *>(o))
        if (arr->binary_search(e.get())) {
          found = 1;
          break;
        }
    } else {
      found = arr->binary_search(o) ? 1 : 0;
    }
  } else if (c->json_type() == JSON_OBJECT) {
    if (o->json_type() == JSON_OBJECT) {
      auto *oo = static_cast<JsonObject *>(o);
      for (const JsonMember &m : *static_cast<JsonObject *>(c)) {
        JsonDom *v = oo->get(m.key);
        if (v == nullptr) continue;
        JsonWrapper l(m.value.get(), true), r(v, true);
        if (l.compare(r, nullptr) == 0) {
          found = 1;
          break;
        }
      }
    }
  } else {
    JsonWrapper l(c, true), r(o, true);
    found = l.compare(r, nullptr) == 0 ? 1 : 0;
  }
  set_i4(result, found);
}

void json_array(SysFuncArgs *args, ZPVar *result) {
  auto *arr = new JsonArray();
  ZPStdUniquePtr<JsonDom> holder(arr);
  arr->reserve(static_cast<size_t>(args->argc));
  for (int i = 0; i < args->argc; i++)
    if (arr->append_alias(value_node(args, i))) json_op_failed();
  set_tree_result(std::move(holder), result);
}

// Contract: key, value pairs (an odd count: 604); a NULL key or one without
// a CHAR form raises 1305; a repeated key keeps the last value.
void json_object(SysFuncArgs *args, ZPVar *result) {
  if (args->argc % 2 != 0) zp_raise(ZP_ERROR, ERR_TOO_FEW_ARGS);
  auto *obj = new JsonObject();
  ZPStdUniquePtr<JsonDom> holder(obj);
  for (int i = 0; i < args->argc; i += 2) {
    if (null_arg(args, i)) zp_raise(ZP_ERROR, ERR_JSON_OBJECT_KEY);
    ZPStdString key;
    if (json_arg_type(args, i) == TID_BOOL) {
      key = var_data(&args->args[i])[0] != 0 ? "true" : "false";
    } else {
      ZPVar t{};
      bool ok;
      try {
        ok = json_char_arg(args, i, &t);
        if (ok && !var_is_null(&t)) key = json_text_to_utf8(var_data(&t), t.len);
      } catch (...) {
        var_free(&t);
        throw;
      }
      bool null_text = var_is_null(&t);
      var_free(&t);
      if (!ok || null_text) zp_raise(ZP_ERROR, ERR_JSON_OBJECT_KEY);
    }
    if (obj->add_alias(key, value_node(args, i + 1))) json_op_failed();
  }
  set_tree_result(std::move(holder), result);
}

void json_pretty(SysFuncArgs *args, ZPVar *result) {
  if (null_arg(args, 0)) {
    var_set_null(result);
    return;
  }
  JsonWrapper w = json_doc_arg(args, 0, false);
  ZPStdString s;
  if (w.to_pretty_string(&s, json_depth_error_handler)) zp_raise0();
  json_set_char_result(s.data(), s.size(), result);
}
