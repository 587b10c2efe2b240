// Sub-links: a sub-query used inside an expression (EXISTS, UNIQUE, IN and
// NOT IN, ANY/ALL comparisons, a row compared with a sub-query, scalar
// sub-queries, row membership). The sub-query is analysed as a child of the
// query around it; both sides of each compared pair are brought to one type.
#include <algorithm>
#include <cstring>

#include "catalog/table.h"
#include "frame/error.h"
#include "parser/gram_nodes.h"
#include "parser/relation.h"
#include "sql/analyze_select.h"
#include "sql/expr_iface.h"
#include "sql/parse_expr.h"
#include "sql/plan_expr.h"
#include "sql/plan_util.h"
#include "catalog/analysis_iface.h"
#include "types/cast.h"
#include "types/registry.h"
#include "types/type_table.h"

namespace analyze_sublink {

// Error rows without a constant of their own.
constexpr int kErrNoSubQuery = 626;   // the sub-query analysis returned nothing
constexpr int kErrScalarShape = 627;  // a scalar sub-query with other than one target
constexpr int kErrNoFrom = 954;       // a sub-query without a FROM item

constexpr int kNumScaleDefault = 6;
constexpr int kNumPrecision = 38;

TypeID tid(const Expr *e) { return (e != nullptr && e->type != nullptr) ? e->type->type_id : 0; }

int num_scale(int32_t typmod) { return typmod > 0 ? (typmod & 0xFFFF) : kNumScaleDefault; }

// Comparison code of an operator text: "=" 1, ">" 2, "<" 3, ">=" 4, "<=" 5,
// any other 6.
int32_t cmp_code_of(const char *op) {
  if (op == nullptr) return 6;
  static const char *const texts[] = {"=", ">", "<", ">=", "<="};
  for (int i = 0; i < 5; i++)
    if (std::strcmp(op, texts[i]) == 0) return i + 1;
  return 6;
}

// Whether e can never be NULL: a non-NULL constant, or a NOT NULL column of
// a table that stands directly in its query's FROM list (a table under a
// join may be the outer-joined side).
bool never_null(Expr *e) {
  if (e == nullptr) return false;
  if (e->tag == T_ExprConst) return !var_is_null(&reinterpret_cast<ExprConst *>(e)->value);
  if (e->tag != T_ExprAttr) return false;
  auto *a = reinterpret_cast<ExprAttr *>(e);
  if (a->rel == nullptr || a->rel->tag != T_RTable || a->col_no < 0 || a->query == nullptr) return false;
  if (!member(a->rel, a->query->from_list)) return false;
  Table *t = static_cast<RTable *>(a->rel)->object;
  return t != nullptr && a->col_no < t->field_num && t->fields[a->col_no].not_null;
}

// The correlated IN/ANY rewrite: each pair becomes "left op target" ANDed
// into the sub-query's WHERE, and the sub-link an EXISTS.
void rewrite_to_exists(Query *q, ExprSubLink *s, const char *op) {
  Query *sub = s->subquery;
  List *t = sub->targets;
  foreach_cell(c, s->left_exprs) {
    if (t == nullptr) break;
    Expr *l = static_cast<Expr *>(lfirst(c));
    Expr *r = static_cast<Expr *>(lfirst(t));
    t = t->next;
    Operator *o = get_operator(op, l->type, r->type);
    if (o == nullptr) {
      TType *common = get_common_type(l->type, r->type);
      if (common != nullptr) o = get_operator(op, common, common);
    }
    if (o == nullptr || o->ltype == nullptr || o->rtype == nullptr) zp_raise(ZP_ERROR, ERR_SUB_MISMATCH);
    ExprOp *x = new_node<ExprOp>(T_ExprOp);
    x->op_name = const_cast<char *>(o->symbol);
    x->oper = o;
    x->type = get_type(TID_BOOL);
    x->typmod = -1;
    x->left = tid(l) == o->ltype->type_id ? l : cast_expr(l, o->ltype, -1);
    x->right = tid(r) == o->rtype->type_id ? r : cast_expr(r, o->rtype, -1);
    sub->where = make_and_expr(sub->where, reinterpret_cast<Expr *>(x));
  }
  if (!member(q, sub->outer_refs)) sub->outer_refs = lappend(sub->outer_refs, q);
  s->left_exprs = nullptr;
  s->sublink_kind = SUBLINK_EXISTS;
  s->cmp_code = 0;
  s->type = get_type(TID_BOOL);
}

// Casts the pair at (lc, tc) for a comparison: NUMERIC sides meet at
// precision 38 and a common scale, other types at their common type.
void cast_compare_pair(List *lc, List *tc) {
  Expr *l = static_cast<Expr *>(lfirst(lc));
  Expr *r = static_cast<Expr *>(lfirst(tc));
  TType *t = get_common_type(l->type, r->type);
  if (t == nullptr) zp_raise(ZP_ERROR, ERR_SUB_MISMATCH);
  if (t->compare == nullptr) zp_raise(ZP_ERROR, TYPE_NO_CMP_FUNC, t->name != nullptr ? t->name : "");
  if (!can_convert(l->type, t) || !can_convert(r->type, t)) return;
  if (t->type_id != TID_NUM) {
    if (tid(l) != t->type_id) lc->data.ptr = cast_expr(l, t, -1);
    if (tid(r) != t->type_id) tc->data.ptr = cast_expr(r, t, -1);
    return;
  }
  int s;
  if (tid(l) == TID_NUM) {
    s = num_scale(l->typmod);
    if (tid(r) == TID_NUM) s = std::max(s, num_scale(r->typmod));
  } else {
    s = kNumScaleDefault;
    if (tid(r) == TID_NUM && r->typmod > 0) s = r->typmod & 0xFFFF;
  }
  const int32_t mod = (kNumPrecision << 16) | s;
  const bool left_keeps = tid(l) == TID_NUM && l->typmod > 0 && (l->typmod & 0xFFFF) == s;
  const bool right_keeps = tid(r) == TID_NUM && (r->typmod & 0xFFFF) == s;
  if (!left_keeps) lc->data.ptr = cast_expr(l, t, mod);
  if (!right_keeps) tc->data.ptr = cast_expr(r, t, mod);
}

List *parse_left(Query *q, List *raw) {
  List *out = nullptr;
  foreach_cell(c, raw) {
    Expr *e = parse_expr(q, static_cast<Node *>(lfirst(c)));
    if (e == nullptr) zp_raise(ZP_ERROR, ERR_EXPR_KIND);
    out = lappend(out, e);
  }
  return out;
}

}  // namespace analyze_sublink

using namespace analyze_sublink;

// parse_sublink:
//  1. the sub-select is analysed as a child of q (no FROM reads DUAL);
//     nothing → 626, no FROM item → 954;
//  2. EXISTS and UNIQUE: BOOLEAN; scalar: exactly one target (627), its
//     type; MATCH: left count = target count (125), each pair cast to its
//     common type, which must compare (126);
//  3. operator kinds: left count = target count unless the left side is
//     given elsewhere (125); a correlated IN/ANY without aggregates becomes
//     an EXISTS when no compared value can be NULL (else a NULL would turn
//     NOT (x IN ...) into TRUE); otherwise the comparison code is set and
//     each pair is cast (126 no common type, 292 no compare function);
//  4. the sub-link joins q's sub-links.
Expr *parse_sublink(Query *q, Node *n) {
  SubLinkNode *node = reinterpret_cast<SubLinkNode *>(n);
  Query *sub = node->subselect != nullptr ? parse_select(q, node->subselect, q->prepare_type, nullptr) : nullptr;
  if (sub == nullptr) zp_raise(ZP_ERROR, kErrNoSubQuery);
  if (sub->from_list == nullptr) zp_raise(ZP_ERROR, kErrNoFrom);
  // A scope of q (the ON condition of a join) resolves names, but the
  // sub-link belongs to q's level: the correlation of the sub-query is
  // measured against it, and its planning goes with it.
  Query *lvl = q->level != nullptr ? q->level : q;
  sub->parent = lvl;

  ExprSubLink *s = new_node<ExprSubLink>(T_ExprSubLink);
  s->subquery = sub;
  s->sublink_kind = node->sublink_kind;
  s->type = get_type(TID_BOOL);
  s->typmod = -1;
  const int ntargets = length(sub->targets);

  switch (node->sublink_kind) {
    case SUBLINK_EXISTS:
    case SUBLINK_UNIQUE: break;
    case SUBLINK_EXPR: {
      if (ntargets != 1) zp_raise(ZP_ERROR, kErrScalarShape);
      Expr *t = static_cast<Expr *>(lfirst(sub->targets));
      s->type = t->type;
      s->typmod = t->typmod;
      break;
    }
    case SUBLINK_MATCH: {
      s->left_exprs = parse_left(q, node->left_exprs);
      if (length(s->left_exprs) != ntargets) zp_raise(ZP_ERROR, ERR_SUB_MORE_FIELD);
      for (List *lc = s->left_exprs, *tc = sub->targets; lc != nullptr && tc != nullptr; lc = lc->next, tc = tc->next) {
        Expr *l = static_cast<Expr *>(lfirst(lc));
        Expr *r = static_cast<Expr *>(lfirst(tc));
        TType *t = get_common_type(l->type, r->type);
        if (t == nullptr || t->compare == nullptr) zp_raise(ZP_ERROR, ERR_SUB_MISMATCH);
        lc->data.ptr = cast_expr(l, t, -1);
        tc->data.ptr = cast_expr(r, t, -1);
      }
      s->option = node->match_type;
      break;
    }
    default: {
      s->left_exprs = parse_left(q, node->left_exprs);
      if (length(s->left_exprs) != ntargets && node->rsv == 0) zp_raise(ZP_ERROR, ERR_SUB_MORE_FIELD);
      if (node->sublink_kind == SUBLINK_ANY && sub->aggregates == nullptr && sub->from_list != nullptr &&
          check_above_depend(sub, lvl) > 0) {
        bool nullable = false;
        for (List *lc = s->left_exprs, *tc = sub->targets; lc != nullptr && tc != nullptr; lc = lc->next, tc = tc->next)
          if (!never_null(static_cast<Expr *>(lfirst(lc))) || !never_null(static_cast<Expr *>(lfirst(tc))))
            nullable = true;
        if (!nullable) {
          rewrite_to_exists(lvl, s, node->op_name != nullptr ? node->op_name : "=");
          break;
        }
      }
      s->cmp_code = cmp_code_of(node->op_name);
      for (List *lc = s->left_exprs, *tc = sub->targets; lc != nullptr && tc != nullptr; lc = lc->next, tc = tc->next)
        cast_compare_pair(lc, tc);
      break;
    }
  }
  lvl->sublinks = lappend(lvl->sublinks, s);
  return reinterpret_cast<Expr *>(s);
}
