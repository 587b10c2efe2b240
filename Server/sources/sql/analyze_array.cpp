// Array constructors ARRAY[...] and subscripts of array values
// (sql/analyze_array.h): typed and converted here; the values themselves
// are built and read by the array module at execution.
#include "sql/analyze_array.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parser/expr_nodes.h"
#include "parser/gram_nodes.h"
#include "parser/nodes.h"
#include "sql/parse_expr.h"
#include "types/cast.h"
#include "types/ttype.h"
#include "types/type_table.h"

namespace analyze_array_impl {

[[noreturn]] void raise_arr(const char *text, const char *arg = nullptr) {
  char buf[256];
  if (arg != nullptr)
    std::snprintf(buf, sizeof buf, text, arg);
  else
    std::snprintf(buf, sizeof buf, "%s", text);
  zp_raise(ZP_ERROR, ERR_ARR_NORMAL, buf);
}

const char *name_of(const TType *t) { return t != nullptr && t->name != nullptr ? t->name : "?"; }

// The type of an id: a built-in type or the array type of one.
TType *type_of_id(int32_t id) {
  if (tid_is_array(id)) {
    const int32_t e = id - TID_ARR_BASE;
    return e >= 0 && e < SYS_DTYPE_SLOTS ? sys_arr_dtypes[e] : nullptr;
  }
  return id >= 0 && id < SYS_DTYPE_SLOTS ? get_type(id) : nullptr;
}

bool has_array_type(const TType *t) {
  return t->type_id >= 0 && t->type_id < SYS_DTYPE_SLOTS && sys_arr_dtypes[t->type_id] != nullptr;
}

// An element converted to the type of id c (a constant at once): 1398
// when it does not convert.
Expr *convert_elem(Query *q, Expr *e, int32_t c) {
  TType *to = type_of_id(c);
  if (to == nullptr) raise_arr("数组元素类型转换错误(%s)", "?");
  if (e->type != nullptr && e->type->type_id == c) return e;
  if (e->type != nullptr && e->type->type_id != TID_NULL && !can_convert(e->type, to))
    raise_arr("数组元素类型转换错误(%s)", name_of(to));
  Thd *thd = curr_thd();
  ThdErrSave saved(thd);
  try {
    Expr *r = cast_expr(q, e, to, -1);
    if (r == nullptr) raise_arr("数组元素类型转换错误(%s)", name_of(to));
    return r;
  } catch (ZPEx &) {
    saved.restore(thd);
    raise_arr("数组元素类型转换错误(%s)", name_of(to));
  }
}

// One subscript: analysed and cast to INTEGER (a NULL stays as it is);
// 1080 for a named one; null when it does not analyse or cast.
Expr *subscript_of(Query *q, Node *raw) {
  if (raw != nullptr && raw->tag == T_NamedArg)
    zp_raise(ZP_ERROR, ERR_SUBSCRIPT_NAMED_ARG, reinterpret_cast<NamedArg *>(raw)->name);
  Expr *e = parse_expr(q, raw);
  if (e == nullptr || e->type == nullptr) return nullptr;
  if (e->type->type_id == TID_NULL) return e;
  if (e->type->type_id != TID_I4 && !can_convert(e->type, get_type(TID_I4))) return nullptr;
  return cast_expr(q, e, get_type(TID_I4), -1);
}

}  // namespace analyze_array_impl

// Contract: see analyze_array.h. The two ids are shared with the nested
// constructors: an inner level fixes the element type the outer ones keep.
Expr *parse_array_expr2(Query *q, Node *node, int32_t &array_id, int32_t &elem_id, int level) {
  using namespace analyze_array_impl;
  auto *a = new_node<ExprArray>(T_ExprArray);
  a->nested = 0;
  auto *src = reinterpret_cast<ArrayExpr *>(node);
  std::vector<Expr *> elems;
  std::vector<TType *> types;
  foreach_cell(c, src->elements) {
    Node *raw = static_cast<Node *>(lfirst(c));
    Expr *e;
    if (raw != nullptr && raw->tag == T_ArrayExpr) {
      e = parse_array_expr2(q, raw, array_id, elem_id, level + 1);
      a->nested = 1;
    } else {
      e = parse_expr(q, raw);
      if (e == nullptr) zp_raise(ZP_ERROR, ERR_EXPR);
      if (e->type != nullptr && (e->type->type_id >= 80 || !has_array_type(e->type)))
        raise_arr("不支持的成员类型(%s)", name_of(e->type));
      if (e->tag == T_ExprConst && e->type != nullptr &&
          (e->type->type_id == TID_I1 || e->type->type_id == TID_I2 || e->type->type_id == TID_I4))
        e = cast_expr(q, e, get_type(TID_I4), -1);
    }
    elems.push_back(e);
    types.push_back(e->type);
  }
  int32_t target;
  if (array_id != 0 && tid_is_array(elem_id)) {
    target = a->nested ? array_id : elem_id;
  } else {
    if (elems.empty()) raise_arr("无法获取空数组的类型. 可以通过显式转换例如ARRAY[]::integer[]");
    TType *common = get_common_array_type(types.data(), static_cast<int>(types.size()));
    if (common == nullptr) raise_arr("无法获取数组的类型");
    const int32_t x =
        elem_id != 0 && !tid_is_array(elem_id) ? std::max(elem_id, common->type_id) : common->type_id;
    if (!a->nested) {
      elem_id = x;
      array_id = x <= TID_ARR_BASE ? x + TID_ARR_BASE : x;
    } else {
      array_id = x;
      elem_id = x % TID_ARR_BASE;
      if (elem_id == 0) raise_arr("找不到数据类型对应的数组元素类型(%s)", name_of(common));
    }
    target = x;
  }
  if (elems.empty()) raise_arr("数组数据为空");
  TType *elem_type = type_of_id(target);
  for (Expr *&e : elems) {
    e = convert_elem(q, e, target);
    if (elem_type != nullptr) e->type = elem_type;
    a->elements = lappend(a->elements, e);
  }
  a->array_type = array_id;
  a->elem_type = elem_id;
  a->form = 0;
  a->count = static_cast<int32_t>(elems.size());
  TType *arr = type_of_id(elem_id + TID_ARR_BASE);
  a->type = arr != nullptr ? arr : get_type(TID_ARRAY);
  a->typmod = -1;
  array_id = a->type->type_id;
  return reinterpret_cast<Expr *>(a);
}

Expr *parse_array_expr(Query *q, Node *n) {
  int32_t array_id = 0, elem_id = 0;
  return parse_array_expr2(q, n, array_id, elem_id, -1);
}

// Contract: see analyze_array.h.
Expr *parse_array_member(Query *q, Expr *base, Node *n, TType *type, bool flag) {
  using namespace analyze_array_impl;
  if (type == nullptr || (!tid_is_array(type->type_id) && type->base_type_id != TID_ARRAY))
    raise_arr("当前字段类型不是数组类型");
  if (n == nullptr || n->tag != T_IdentArray) return base;
  auto *ia = reinterpret_cast<IdentArray *>(n);
  List *subs = ia->id.args;
  const int count = length(subs);
  if (count == 0) return base;
  if (count > 2) raise_arr("错误的数组操作");
  TType *elem = type_of_id(type->type_id % TID_ARR_BASE);
  auto *m = new_node<ExprArrayMember>(T_ExprArrayMember);
  m->array = base;
  m->flag = flag ? 1 : 0;
  m->typmod = -1;
  if (count == 1) {
    Expr *s = subscript_of(q, static_cast<Node *>(lfirst(subs)));
    if (s == nullptr) return nullptr;
    m->subscript = s;
    m->slice = 0;
    // The element's type, marked as taken from an array.
    TType *et = elem != nullptr ? clone_type(curr_mem(), elem) : get_type(TID_NULL);
    et->base_type_id = TID_ARRAY;
    m->type = et;
  } else {
    Expr *low = subscript_of(q, static_cast<Node *>(lfirst(subs)));
    Expr *high = subscript_of(q, static_cast<Node *>(nth(1, subs)));
    if (low == nullptr || high == nullptr) return nullptr;
    auto **bounds = static_cast<Expr **>(mc_alloc0(curr_mem(), sizeof(Expr *) * 2));
    bounds[0] = low;
    bounds[1] = high;
    m->subscript = bounds;
    m->slice = 1;
    m->type = type;
  }
  if (q != nullptr && q->kind == QRY_UPDATE && base != nullptr && base->tag == T_ExprAttr) {
    auto *attr = reinterpret_cast<ExprAttr *>(base);
    m->base_rel = attr->rel;
    m->base_col = attr->col_no;
  }
  if (ia->next_subscript != nullptr) {
    Expr *next = parse_array_member(q, base, ia->next_subscript, type, flag);
    if (next == nullptr) return nullptr;
    m->next = next;
    // A slice in any dimension makes the whole access a slice.
    if (next->type == type) m->type = type;
  }
  return reinterpret_cast<Expr *>(m);
}
