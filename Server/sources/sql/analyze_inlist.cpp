// IN lists: x [NOT] IN (v1, v2, ...) and the row form (x, y) [NOT] IN
// ((v1, w1), ...). Constants and parameters gather in one IN-set node that
// is evaluated as a set lookup and shared within the query; every other
// value becomes a comparison of its own.
#include <vector>

#include "frame/error.h"
#include "parser/gram_nodes.h"
#include "sql/analyze_call.h"
#include "sql/analyze_oper.h"
#include "sql/analyze_param.h"
#include "sql/expr_make.h"
#include "sql/parse_expr.h"
#include "types/cast.h"
#include "types/type_table.h"

// Error rows without a constant of their own.
constexpr int kErrInNoCommonType = ERR_TYPES_INCOMPAT;  // a value and the left side have no common type
constexpr int kErrRowLength = 784;       // a row of the wrong length
constexpr int kErrRowNotConst = 1047;    // a row value that is no constant
constexpr int kErrInNoCompare = 1220;    // a type without compare function
constexpr int kMaxInComparisons = 2048;

namespace analyze_inlist {

TypeID tid(const Expr *e) { return (e != nullptr && e->type != nullptr) ? e->type->type_id : 0; }
const char *tname(const Expr *e) { return (e != nullptr && e->type != nullptr && e->type->name) ? e->type->name : ""; }

bool is_const(const Expr *e) { return e != nullptr && e->tag == T_ExprConst; }
bool is_param(const Expr *e) { return e != nullptr && e->tag == T_ExprParam; }
bool is_null_const(const Expr *e) { return is_const(e) && var_is_null(&reinterpret_cast<const ExprConst *>(e)->value); }

// The equality rule of shared IN-sets: the same node, constants of the
// same type id, length word and bytes, or the same parameter.
bool same_items(List *a, List *b) {
  if (length(a) != length(b)) return false;
  for (List *x = a, *y = b; x != nullptr; x = x->next, y = y->next)
    if (!expr_same_operand(static_cast<Expr *>(lfirst(x)), static_cast<Expr *>(lfirst(y)))) return false;
  return true;
}

// The value cast to the comparison type when its type id differs from it,
// or always for NUMERIC (the precision and scale must match too).
Expr *to_compare_type(Query *q, Expr *e, const DType &cmp) {
  if (tid(e) != cmp.type->type_id || cmp.type->type_id == TID_NUM) return cast_expr(q, e, cmp.type, cmp.modifier);
  return e;
}

Expr *chain(NodeTag tag, Expr *left, Expr *right) {
  ExprBool *b = new_node<ExprBool>(tag);
  b->op_name = const_cast<char *>(tag == T_ExprOr ? "OR" : "AND");
  b->type = get_type(TID_BOOL);
  b->left = left;
  b->right = right;
  return reinterpret_cast<Expr *>(b);
}

Expr *shared_in_set(Query *q, bool not_in, Expr *left, List *items) {
  if (q != nullptr)
    foreach_cell(c, q->shared_exprs) {
      Expr *x = static_cast<Expr *>(lfirst(c));
      if (x->tag != T_ExprIn) continue;
      ExprIn *in = reinterpret_cast<ExprIn *>(x);
      if ((in->not_in != 0) == not_in && expr_same_operand(in->arg, left) && same_items(in->items, items)) return x;
    }
  ExprIn *in = new_node<ExprIn>(T_ExprIn);
  in->type = get_type(TID_BOOL);
  in->not_in = not_in ? 1 : 0;
  in->arg = left;
  in->items = items;
  if (q != nullptr) q->shared_exprs = lappend(q->shared_exprs, in);
  return reinterpret_cast<Expr *>(in);
}

}  // namespace analyze_inlist

using namespace analyze_inlist;

// parse_expr_in:
//  1. the left side and the values are analysed in order;
//  2. the comparison type is the common type of the left side and every
//     value (649 with the value's and the left side's type names);
//  3. it must have a compare function (1220);
//  4. the left side is cast to it (always for NUMERIC);
//  5. each value: a typed parameter of a one-group request becomes its
//     constant; it is cast like the left side; parameters and constants
//     (NULL ones too) join the set; any other value becomes a comparison
//     ("=" for IN, "<>" for NOT IN), at most 2048 (1294);
//  6. the set is shared with an equal one of the query;
//  7. IN gives the set OR each comparison, NOT IN the set AND each one.
// A NULL item keeps its effect: when no item matches, the set is NULL
// instead of FALSE (IN) or TRUE (NOT IN). A list of NULLs alone is the
// NULL BOOLEAN.
Expr *parse_expr_in(Query *q, Node *n) {
  InListNode *node = reinterpret_cast<InListNode *>(n);
  const bool not_in = node->not_in != 0;
  Expr *left = parse_expr(q, node->expr);
  if (left == nullptr) zp_raise(ZP_ERROR, ERR_EXPR_KIND);
  std::vector<Expr *> values;
  foreach_cell(c, node->values) {
    Expr *v = parse_expr(q, static_cast<Node *>(lfirst(c)));
    if (v == nullptr) zp_raise(ZP_ERROR, ERR_EXPR_KIND);
    values.push_back(v);
  }
  DType cmp{0, left->type, left->typmod};
  for (Expr *v : values) {
    DType d{0, v->type, v->typmod};
    DType next = get_common_dtype(cmp, d);
    if (next.type == nullptr) zp_raise(ZP_ERROR, kErrInNoCommonType, tname(v), tname(left));
    cmp = next;
  }
  if (cmp.type->compare == nullptr) zp_raise(ZP_ERROR, kErrInNoCompare, cmp.type->name ? cmp.type->name : "");
  left = to_compare_type(q, left, cmp);

  List *items = nullptr;
  std::vector<Expr *> comparisons;
  bool only_nulls = !values.empty();
  for (Expr *v : values) {
    if (is_param(v) && tid(v) != TID_NULL && req_params_bindable()) v = param2const(q, v);
    v = to_compare_type(q, v, cmp);
    if (!is_null_const(v)) only_nulls = false;
    if (is_param(v) || is_const(v)) {
      items = lappend(items, v);
      continue;
    }
    if (static_cast<int>(comparisons.size()) >= kMaxInComparisons)
      zp_raise(ZP_ERROR, ERR_IN_PARAM_EXCEED, kMaxInComparisons);
    comparisons.push_back(make_expr_op(not_in ? "<>" : "=", left, v, nullptr));
  }
  if (only_nulls) return reinterpret_cast<Expr *>(make_const(get_type(TID_BOOL), 0));
  Expr *result = items != nullptr ? shared_in_set(q, not_in, left, items) : nullptr;
  for (Expr *c : comparisons) result = result == nullptr ? c : chain(not_in ? T_ExprAnd : T_ExprOr, result, c);
  return result != nullptr ? result : make_const_bool(not_in);
}

// parse_expr_vin:
//  1. the left expressions are analysed; each type needs a compare
//     function (1220);
//  2. every row has as many values as there are left expressions (784);
//     each value must be a constant or a parameter (1047) and is cast to
//     the type of its left expression;
//  3. the row set is shared with an equal one of the query (the same left
//     nodes, equal rows).
Expr *parse_expr_vin(Query *q, Node *n) {
  VInListNode *node = reinterpret_cast<VInListNode *>(n);
  const bool not_in = node->not_in != 0;
  List *lefts = nullptr;
  std::vector<Expr *> left_v;
  foreach_cell(c, node->exprs) {
    Expr *e = parse_expr(q, static_cast<Node *>(lfirst(c)));
    if (e == nullptr) zp_raise(ZP_ERROR, ERR_EXPR_KIND);
    if (e->type == nullptr || e->type->compare == nullptr) zp_raise(ZP_ERROR, kErrInNoCompare, tname(e));
    lefts = lappend(lefts, e);
    left_v.push_back(e);
  }
  List *rows = nullptr;
  foreach_cell(r, node->rows) {
    List *raw = static_cast<List *>(lfirst(r));
    if (length(raw) != static_cast<int>(left_v.size())) zp_raise(ZP_ERROR, kErrRowLength);
    List *row = nullptr;
    size_t i = 0;
    foreach_cell(c, raw) {
      Expr *v = parse_expr(q, static_cast<Node *>(lfirst(c)));
      if (!is_const(v) && !is_param(v)) zp_raise(ZP_ERROR, kErrRowNotConst);
      Expr *l = left_v[i++];
      row = lappend(row, cast_expr(q, v, l->type, l->typmod));
    }
    rows = lappend(rows, row);
  }
  if (q != nullptr)
    foreach_cell(c, q->shared_exprs) {
      Expr *x = static_cast<Expr *>(lfirst(c));
      if (x->tag != T_ExprVIn) continue;
      ExprVIn *v = reinterpret_cast<ExprVIn *>(x);
      if ((v->not_in != 0) != not_in || length(v->left_exprs) != length(lefts) || length(v->rows) != length(rows))
        continue;
      bool same = true;
      for (List *a = v->left_exprs, *b = lefts; same && a != nullptr; a = a->next, b = b->next)
        same = lfirst(a) == lfirst(b);
      for (List *a = v->rows, *b = rows; same && a != nullptr; a = a->next, b = b->next)
        same = same_items(static_cast<List *>(lfirst(a)), static_cast<List *>(lfirst(b)));
      if (same) return x;
    }
  ExprVIn *v = new_node<ExprVIn>(T_ExprVIn);
  v->type = get_type(TID_BOOL);
  v->not_in = not_in ? 1 : 0;
  v->left_exprs = lefts;
  v->rows = rows;
  if (q != nullptr) q->shared_exprs = lappend(q->shared_exprs, v);
  return reinterpret_cast<Expr *>(v);
}
