// Expression nodes over array values (executor/expr_array.h).
#include "executor/expr_array.h"

#include <cstring>
#include <vector>

#include "executor/expr_eval.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "parser/eval_nodes.h"
#include "parser/nodes.h"
#include "types/array/array.h"

namespace expr_array_impl {

// The 32-bit value of a subscript cell (INTEGER after the analysis).
int32_t int_of(const ZPVar *v) {
  if (v->len >= 8) {
    int64_t x = 0;
    std::memcpy(&x, var_data(v), 8);
    return static_cast<int32_t>(x);
  }
  int32_t x = 0;
  std::memcpy(&x, var_data(v), v->len >= 4 ? 4 : v->len);
  return x;
}

// The leaf elements under a constructor, counted depth first.
int64_t total_elements(const ArrayCommon *a) {
  if (a == nullptr) return 0;
  if (!a->nested) return a->count;
  int64_t n = 0;
  for (int i = 0; i < a->count; i++) n += total_elements(static_cast<const ArrayCommon *>(a->items[i]));
  return n;
}

// Contract: the dimensions of a constructor: level k's size is the item
// count of its nodes, which every node of that level must share (1398
// for ragged sub-arrays), as must the nesting itself.
int dims_of(const ArrayCommon *a, int32_t *dims) {
  int nd = 0;
  for (const ArrayCommon *n = a; n != nullptr;) {
    if (nd >= ARR_MAXDIM) arr_raise("数组维数超过上限%d", ARR_MAXDIM);
    dims[nd++] = n->count;
    n = n->nested && n->count > 0 ? static_cast<const ArrayCommon *>(n->items[0]) : nullptr;
  }
  // Every node on every level against the first path.
  struct Walk {
    const int32_t *dims;
    int nd;
    void check(const ArrayCommon *n, int level) const {
      if (n == nullptr || n->count != dims[level] || (n->nested != 0) != (level + 1 < nd))
        arr_raise("子数组必须具有相同维度");
      if (n->nested)
        for (int i = 0; i < n->count; i++) check(static_cast<const ArrayCommon *>(n->items[i]), level + 1);
    }
  } w{dims, nd};
  w.check(a, 0);
  return nd;
}

void eval_leaves(const ArrayCommon *a, ZPVar *cells, bool *nulls, int64_t *pos, char *ws) {
  for (int i = 0; i < a->count; i++) {
    if (a->nested) {
      eval_leaves(static_cast<const ArrayCommon *>(a->items[i]), cells, nulls, pos, ws);
      continue;
    }
    ZPVar *c = &cells[*pos];
    exec_compute_expr(static_cast<Eval *>(a->items[i]), c, ws);
    nulls[*pos] = var_is_null(c);
    (*pos)++;
  }
}

// Contract (927): the leaf elements evaluated in order into one array of
// the constructor's dimensions (lower bounds 1) and element type.
void eval_array_ctor(const ArrayCommon *a, ZPVar *result, char *ws) {
  int32_t dims[ARR_MAXDIM] = {}, lbs[ARR_MAXDIM];
  const int nd = dims_of(a, dims);
  for (int i = 0; i < ARR_MAXDIM; i++) lbs[i] = 1;
  const int64_t n = total_elements(a);
  std::vector<ZPVar> cells(static_cast<size_t>(n > 0 ? n : 1));
  std::vector<char> nulls(static_cast<size_t>(n > 0 ? n : 1), 0);
  for (ZPVar &c : cells) c = ZPVar{};
  auto release = [&] {
    for (ZPVar &c : cells) var_free(&c);
  };
  try {
    int64_t pos = 0;
    eval_leaves(a, cells.data(), reinterpret_cast<bool *>(nulls.data()), &pos, ws);
    char *rec = construct_md_array(cells.data(), reinterpret_cast<bool *>(nulls.data()), nd, dims, lbs,
                                   a->elem_type);
    release();
    var_clear(result);
    set_arraytype_to_blob(rec, result);
  } catch (...) {
    release();
    throw;
  }
}

// Contract (926): the chain's subscripts (one node per dimension) read,
// sliced or assigned in the array value; NULL when the array or any
// subscript is NULL. When one dimension is a slice all are, a single
// subscript i then standing for 1:i.
void eval_array_member(const EvArrayMember *first, ZPVar *result, char *ws) {
  if (first->array == nullptr) arr_raise("错误的数组操作");
  int d = 0;
  bool slice = false;
  for (const EvArrayMember *m = first; m != nullptr; m = m->next) {
    d++;
    slice = slice || m->slice;
  }
  if (d > ARR_MAXDIM) arr_raise("错误的数组操作");
  int32_t subs[ARR_MAXDIM] = {}, lo[ARR_MAXDIM] = {}, hi[ARR_MAXDIM] = {};
  bool lo_given[ARR_MAXDIM] = {}, hi_given[ARR_MAXDIM] = {};
  ZPVar arr{}, tmp{}, value{};
  auto release = [&] {
    var_free(&arr);
    var_free(&tmp);
    var_free(&value);
  };
  try {
    if (!var_is_null(&first->preset) && first->preset.len > 0)
      var_copy(&arr, &first->preset);
    else
      exec_compute_expr(first->array, &arr, ws);
    bool any_null = var_is_null(&arr);
    int k = 0;
    for (const EvArrayMember *m = first; m != nullptr && !any_null; m = m->next, k++) {
      if (m->slice) {
        const auto *pair = static_cast<const EvBoundPair *>(m->subscript);
        exec_compute_expr(pair->low, &tmp, ws);
        if (var_is_null(&tmp)) any_null = true;
        else lo[k] = int_of(&tmp);
        var_clear(&tmp);
        exec_compute_expr(pair->high, &tmp, ws);
        if (var_is_null(&tmp)) any_null = true;
        else hi[k] = int_of(&tmp);
        var_clear(&tmp);
      } else {
        exec_compute_expr(static_cast<Eval *>(m->subscript), &tmp, ws);
        if (var_is_null(&tmp)) any_null = true;
        else subs[k] = int_of(&tmp);
        var_clear(&tmp);
        lo[k] = 1;
        hi[k] = subs[k];
      }
      lo_given[k] = hi_given[k] = true;
    }
    var_clear(result);
    if (any_null) {
      var_set_null(result);
    } else if (first->assign) {
      if (first->new_value != nullptr) exec_compute_expr(first->new_value, &value, ws);
      else var_set_null(&value);
      if (slice)
        array_set_slice(&arr, lo, hi, d, &value, result);
      else
        array_update(&arr, d, subs, 0, &value, result);
    } else if (slice) {
      array_slice_out(&arr, lo, hi, lo_given, hi_given, d, result);
    } else {
      // The element may point into the array's record: the result gets
      // its own copy.
      ZPVar out{};
      array_out(&arr, subs, d, &out);
      var_copy(result, &out);
      var_free(&out);
    }
  } catch (...) {
    release();
    throw;
  }
  release();
}

}  // namespace expr_array_impl

bool eval_array_node(Eval *e, ZPVar *result, char *ws) {
  using namespace expr_array_impl;
  switch (static_cast<int>(e->tag)) {
    case T_ArrayCommon: eval_array_ctor(reinterpret_cast<const ArrayCommon *>(e), result, ws); return true;
    case T_EvArrayMember: eval_array_member(reinterpret_cast<const EvArrayMember *>(e), result, ws); return true;
    default: return false;
  }
}
