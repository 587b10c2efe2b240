// Planning of a hierarchical query; see plan_ltree.h.
#include "sql/plan_ltree.h"

#include <cstring>
#include <new>

#include "executor/cmpitem.h"
#include "executor/expr_build.h"
#include "executor/leveltree.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "parser/walkers.h"
#include "sql/plan_expr.h"
#include "sql/plan_sublink.h"
#include "sql/plan_util.h"
#include "types/ttype.h"

namespace {

// Hierarchy-row slots: the pseudo columns are 1 .. 4, input k is 6 + k.
constexpr int kLtreeFirstInput = 6;

enum : int32_t {
  LTP_LEVEL = 1,
  LTP_ISCYCLE = 2,
  LTP_ISLEAF = 3,
  LTP_SIBLINGS = 4,
  LTP_ROOT = 5,
  LTP_PATH = 6,
};

TypeID ltree_type_of(const Expr *e) { return e != nullptr && e->type != nullptr ? e->type->type_id : 0; }

template <class T>
T *ltree_array(MemCtx *ctx, int n) {
  return static_cast<T *>(mc_alloc0(ctx, sizeof(T) * static_cast<size_t>(n > 0 ? n : 1)));
}

void ltree_add_once(List **l, Expr *e) {
  if (!member(e, *l)) *l = lappend(*l, e);
}

bool ltree_owned_column(Expr *e, Query *q) {
  if (e->tag != T_ExprAttr) return false;
  Query *owner = reinterpret_cast<ExprAttr *>(e)->query;
  return owner == nullptr || owner == q;
}

// Walks the left operands of a sub-link with fn; the sub-query itself is
// not entered (its pseudo columns and PRIOR belong to its own level).
void ltree_sublink_operands(Expr *e, ExprVisitFn fn, void *acc, void *q) {
  foreach_cell(c, reinterpret_cast<ExprSubLink *>(e)->left_exprs)
      traver_expr(static_cast<Expr *>(lfirst(c)), fn, acc, q);
}

// Whether e can serve as the PRIOR side of a key pair: it has a PRIOR, and
// every column of q and every pseudo column in it is under one.
struct PriorSideScan {
  Query *q;
  bool prior = false;
  bool current = false;  // reads the current row outside PRIOR
};

char ltree_scan_prior_side(Expr *e, void *p, void *) {
  auto *s = static_cast<PriorSideScan *>(p);
  if (e->tag == T_ExprPrior) {
    s->prior = true;
    return 0;
  }
  if (e->tag == T_ExprTreePseudo || ltree_owned_column(e, s->q)) s->current = true;
  if (e->tag == T_ExprSubLink) {
    // A sub-link reading q's columns reads the current row.
    List *cols = nullptr;
    pick_expr_fields(e, &cols, s->q);
    if (cols != nullptr) s->current = true;
    return 0;
  }
  return 1;
}

PriorSideScan ltree_scan_side(Query *q, Expr *e) {
  PriorSideScan s{q};
  traver_expr(e, ltree_scan_prior_side, &s, nullptr);
  return s;
}

bool ltree_is_lob(const Expr *e) { return e != nullptr && e->type != nullptr && e->type->is_large; }

Expr *ltree_strip_casts(Expr *e) {
  while (e != nullptr && (e->tag == T_ExprCast || e->tag == T_ExprXmlCast)) e = reinterpret_cast<ExprCast *>(e)->arg;
  return e;
}

// The pieces of one hierarchy: what the operator reads from its child and
// what it hands on.
struct LtreeLists {
  List *exports = nullptr;  // Expr*, bound to the output columns
  List *fields = nullptr;   // Expr*, input k is field k
  List *pseudos = nullptr;  // ExprTreePseudo*
  List *priors = nullptr;   // ExprPrior*
  List *rownums = nullptr;  // ExprRownum* of q read at or above the hierarchy
};

// Visitor: q's ROWNUM nodes, once each (a sub-query's own ROWNUM belongs
// to the sub-query).
char ltree_pick_rownum(Expr *e, void *acc, void *q) {
  if (e->tag == T_ExprRownum) {
    if (reinterpret_cast<ExprRownum *>(e)->query == static_cast<Query *>(q)) ltree_add_once(static_cast<List **>(acc), e);
    return 0;
  }
  if (e->tag == T_ExprSubLink) {
    ltree_sublink_operands(e, ltree_pick_rownum, acc, q);
    return 0;
  }
  return 1;
}

// A ROWNUM read at or above the hierarchy numbers the rows the hierarchy
// delivers: it is one more output of the operator, computed on each row it
// returns (the post-filter sees the number the row would get).
void ltree_collect(Query *q, Expr *e, LtreeLists &l, bool exports) {
  if (e == nullptr) return;
  if (exports) {
    traver_expr(e, pick_export_fields, &l.exports, q);
    List *mine = nullptr;
    traver_expr(e, ltree_pick_rownum, &mine, q);
    foreach_cell(c, mine) {
      Expr *r = static_cast<Expr *>(lfirst(c));
      ltree_add_once(&l.exports, r);
      ltree_add_once(&l.rownums, r);
    }
  } else {
    traver_expr(e, ltree_pick_rownum, &l.rownums, q);
  }
  traver_expr(e, pick_expr_fields, &l.fields, q);
  traver_expr(e, pick_pseudo_fields, &l.pseudos, q);
  traver_expr(e, pick_prior_exprs, &l.priors, q);
}

// Step 1 of the planning: the clauses above the operator give exports,
// fields, pseudo columns and PRIOR expressions; CONNECT BY and the
// post-filter all but exports; START WITH only fields.
void ltree_collect_all(Query *q, LtreeLists &l) {
  foreach_cell(c, q->targets) ltree_collect(q, static_cast<Expr *>(lfirst(c)), l, true);
  foreach_cell(c, q->group_exprs) ltree_collect(q, static_cast<Expr *>(lfirst(c)), l, true);
  const bool siblings = has_siblings_order(q);
  foreach_cell(c, q->order_by) {
    // The sibling order is used inside the operator alone.
    if (siblings && c == q->order_by) continue;
    ltree_collect(q, static_cast<SortItem *>(lfirst(c))->expr, l, !siblings);
  }
  foreach_cell(c, q->aggregates) {
    auto *a = static_cast<AggrNode *>(lfirst(c));
    ltree_collect(q, a->arg, l, true);
    foreach_cell(x, a->extra_args) ltree_collect(q, static_cast<Expr *>(lfirst(x)), l, true);
  }
  foreach_cell(c, q->returning) ltree_collect(q, static_cast<Expr *>(lfirst(c)), l, true);
  ltree_collect(q, q->connect_by, l, false);
  traver_expr(q->start_with, pick_expr_fields, &l.fields, q);
  ltree_collect(q, q->keep, l, false);
}

// Whether the value of a SYS_CONNECT_BY_PATH or CONNECT_BY_ROOT reads
// pseudo columns: then it is no input of the child's row but is computed on
// each row of the path, or on the root.
bool ltree_value_on_rows(const ExprTreePseudo *p) {
  if ((p->pseudo_kind != LTP_PATH && p->pseudo_kind != LTP_ROOT) || p->arg == nullptr) return false;
  List *pseudos = nullptr;
  traver_expr(p->arg, pick_pseudo_fields, &pseudos, nullptr);
  return pseudos != nullptr;
}

// The separator of SYS_CONNECT_BY_PATH: a constant, else 309.
ZPVar *ltree_separator(ExprTreePseudo *p) {
  Expr *s = ltree_strip_casts(p->arg2);
  if (s == nullptr || s->tag != T_ExprConst) zp_raise(ZP_ERROR, EXPR_ERR, "SYS_CONNECT_BY_PATH");
  return &reinterpret_cast<ExprConst *>(s)->value;
}

}  // namespace

bool has_siblings_order(const Query *q) {
  if (q->order_by == nullptr) return false;
  Expr *e = static_cast<SortItem *>(lfirst(q->order_by))->expr;
  return e != nullptr && e->tag == T_ExprTreePseudo &&
         reinterpret_cast<ExprTreePseudo *>(e)->pseudo_kind == LTP_SIBLINGS;
}

char pick_export_fields(Expr *e, void *acc, void *q) {
  List **l = static_cast<List **>(acc);
  switch (static_cast<int32_t>(e->tag)) {
    case T_ExprTreePseudo:
    case T_ExprPrior: *l = lappend(*l, e); return 0;
    case T_ExprAttr:
      if (ltree_owned_column(e, static_cast<Query *>(q))) ltree_add_once(l, e);
      return 0;
    case T_ExprSubLink:
      ltree_sublink_operands(e, pick_export_fields, acc, q);
      traver_whole_query(reinterpret_cast<ExprSubLink *>(e)->subquery, pick_expr_fields, acc, q);
      return 0;
    default: return 1;
  }
}

char pick_pseudo_fields(Expr *e, void *acc, void *q) {
  if (e->tag == T_ExprTreePseudo) {
    ltree_add_once(static_cast<List **>(acc), e);
    return 0;
  }
  if (e->tag == T_ExprSubLink) {
    ltree_sublink_operands(e, pick_pseudo_fields, acc, q);
    return 0;
  }
  return 1;
}

char pick_prior_exprs(Expr *e, void *acc, void *q) {
  if (e->tag == T_ExprPrior) {
    ltree_add_once(static_cast<List **>(acc), e);
    return 0;
  }
  if (e->tag == T_ExprSubLink) {
    ltree_sublink_operands(e, pick_prior_exprs, acc, q);
    return 0;
  }
  return 1;
}

signed char expr_contain_prior(Expr *e, void *, void *) { return e->tag == T_ExprPrior ? 1 : -1; }

void pick_connect_by_key(Query *q, Expr *cond, List *&prior_keys, List *&child_keys) {
  foreach_cell(c, expand_and_expr(cond)) {
    Expr *e = static_cast<Expr *>(lfirst(c));
    if (e == nullptr || e->tag != T_ExprOp) continue;
    auto *op = reinterpret_cast<ExprOp *>(e);
    if (op->op_name == nullptr || std::strcmp(op->op_name, "=") != 0 || op->left == nullptr || op->right == nullptr)
      continue;
    if (ltree_is_lob(op->left) || ltree_is_lob(op->right)) zp_raise(ZP_ERROR, ERR_5272);
    const PriorSideScan l = ltree_scan_side(q, op->left), r = ltree_scan_side(q, op->right);
    auto parent_side = [](const PriorSideScan &s) { return s.prior && !s.current; };
    // The child side is hashed before its row has a place in the
    // hierarchy, so it may read neither PRIOR nor pseudo columns.
    auto child_side = [&](Expr *x, const PriorSideScan &s) {
      if (s.prior) return false;
      List *pseudos = nullptr;
      traver_expr(x, pick_pseudo_fields, &pseudos, q);
      return pseudos == nullptr;
    };
    if (parent_side(l) && child_side(op->right, r)) {
      prior_keys = lappend(prior_keys, op->left);
      child_keys = lappend(child_keys, op->right);
    } else if (parent_side(r) && child_side(op->left, l)) {
      prior_keys = lappend(prior_keys, op->right);
      child_keys = lappend(child_keys, op->left);
    }
  }
}

// plan_level_tree: collect (fields, then the values of CONNECT_BY_ROOT and
// SYS_CONNECT_BY_PATH, or for a value over pseudo columns its columns and
// pseudo columns, then the sibling sort expressions that are no field as
// further inputs); plan the inputs and START WITH against the child's
// row; PRIOR expressions against the parent row (fields rebound to the
// prior slots); then fields read the current row for the keys, the pseudo
// columns, CONNECT BY, the post-filter and the outputs; the sibling compare
// items; the operator; the exports bound to its outputs. The query's
// ROWNUM nodes above the hierarchy count the rows the operator returns.
LevelTree *plan_level_tree(MemCtx *ctx, Query *q, Scan *child, uint16_t &step, uint8_t input) {
  LtreeLists l;
  ltree_collect_all(q, l);
  // A hierarchy in a sub-query of another keeps its rows in slots of its
  // own: a column of the outer hierarchy that the sub-query reads is still
  // the outer row while the inner walk runs.
  int depth = 0;
  for (const Query *up = q->parent; up != nullptr; up = up->parent) depth++;
  // A path or root value over pseudo columns brings its columns and pseudo columns
  // instead of being an input itself.
  foreach_cell(c, l.pseudos) {
    auto *p = static_cast<ExprTreePseudo *>(lfirst(c));
    if (ltree_value_on_rows(p)) {
      traver_expr(p->arg, pick_expr_fields, &l.fields, q);
      traver_expr(p->arg, pick_pseudo_fields, &l.pseudos, q);
    } else if ((p->pseudo_kind == LTP_ROOT || p->pseudo_kind == LTP_PATH) && p->arg != nullptr) {
      ltree_add_once(&l.fields, p->arg);
    }
  }
  List *prior_list = nullptr, *child_list = nullptr;
  pick_connect_by_key(q, q->connect_by, prior_list, child_list);

  // ORDER SIBLINGS BY: each sort expression that is no field becomes one
  // more input after the fields.
  const bool siblings = has_siblings_order(q);
  List *sort_items = siblings ? q->order_by->next : nullptr;
  List *extra_inputs = nullptr;
  foreach_cell(c, sort_items) {
    Expr *e = static_cast<SortItem *>(lfirst(c))->expr;
    if (!member(e, l.fields)) ltree_add_once(&extra_inputs, e);
  }

  // Inputs and START WITH read the child's row.
  const int field_count = length(l.fields), input_count = field_count + length(extra_inputs);
  Eval **inputs = ltree_array<Eval *>(ctx, input_count);
  int k = 0;
  foreach_cell(c, l.fields) inputs[k++] = planner_plan_expr(ctx, static_cast<Expr *>(lfirst(c)));
  foreach_cell(c, extra_inputs) inputs[k++] = planner_plan_expr(ctx, static_cast<Expr *>(lfirst(c)));
  Eval *start_with = planner_plan_expr(ctx, q->start_with);

  // PRIOR reads the parent row.
  k = 0;
  foreach_cell(c, l.fields) {
    Expr *f = static_cast<Expr *>(lfirst(c));
    f->eval = make_prior_col(ctx, kLtreeFirstInput + k++, ltree_type_of(f), depth);
  }
  foreach_cell(c, l.priors) {
    auto *p = static_cast<ExprPrior *>(lfirst(c));
    if (p->arg == nullptr) zp_raise(ZP_ERROR, ERR_PRIOR_EXPR);
    reinterpret_cast<Expr *>(p)->eval = planner_plan_expr(ctx, p->arg);
  }

  // Everything else reads the current row.
  k = 0;
  foreach_cell(c, l.fields) {
    Expr *f = static_cast<Expr *>(lfirst(c));
    f->eval = make_ltree_col(ctx, kLtreeFirstInput + k++, ltree_type_of(f), depth);
  }
  const int pairs = length(prior_list);
  Eval **prior_keys = pairs > 0 ? ltree_array<Eval *>(ctx, pairs) : nullptr;
  Eval **child_keys = pairs > 0 ? ltree_array<Eval *>(ctx, pairs) : nullptr;
  for (int i = 0; i < pairs; i++) {
    prior_keys[i] = planner_plan_expr(ctx, static_cast<Expr *>(nth(i, prior_list)));
    child_keys[i] = planner_plan_expr(ctx, static_cast<Expr *>(nth(i, child_list)));
  }
  foreach_cell(c, l.pseudos) {
    auto *p = static_cast<ExprTreePseudo *>(lfirst(c));
    Expr *e = reinterpret_cast<Expr *>(p);
    if ((p->pseudo_kind == LTP_ROOT || p->pseudo_kind == LTP_PATH) && p->arg == nullptr)
      zp_raise(ZP_ERROR, ERR_TREE_PSEUDO);
    switch (p->pseudo_kind) {
      case LTP_LEVEL:
      case LTP_ISCYCLE:
      case LTP_ISLEAF:
      case LTP_SIBLINGS: e->eval = make_ltree_col(ctx, p->pseudo_kind, TID_I4, depth); break;
      case LTP_ROOT:
        if (!ltree_value_on_rows(p))
          e->eval = make_connect_by_root(ctx, kLtreeFirstInput + member_no(p->arg, l.fields), ltree_type_of(p->arg),
                                         nullptr, depth);
        break;
      case LTP_PATH:
        if (!ltree_value_on_rows(p))
          e->eval = make_connect_by_path(ctx, kLtreeFirstInput + member_no(p->arg, l.fields), ltree_separator(p),
                                         nullptr, depth);
        break;
      default: zp_raise(ZP_ERROR, ERR_TREE_PSEUDO);
    }
  }
  // Paths and roots over pseudo columns, once those read the current row.
  foreach_cell(c, l.pseudos) {
    auto *p = static_cast<ExprTreePseudo *>(lfirst(c));
    if (!ltree_value_on_rows(p)) continue;
    Eval *arg = planner_plan_expr(ctx, p->arg);
    reinterpret_cast<Expr *>(p)->eval = p->pseudo_kind == LTP_PATH
                                            ? make_connect_by_path(ctx, 0, ltree_separator(p), arg, depth)
                                            : make_connect_by_root(ctx, 0, ltree_type_of(p->arg), arg, depth);
  }
  // ROWNUM reads this operator's row counter; the operator is made below.
  foreach_cell(c, l.rownums) static_cast<Expr *>(lfirst(c))->eval = make_rownum_node(ctx, nullptr);
  Eval *connect_by = planner_plan_expr(ctx, q->connect_by);
  Eval *keep = planner_plan_expr(ctx, q->keep);

  // Outputs: the exports, then the sibling sort inputs that are no field
  // (read back from their slots).
  const int export_count = length(l.exports), output_count = export_count + length(extra_inputs);
  Eval **outputs = ltree_array<Eval *>(ctx, output_count);
  int o = 0;
  foreach_cell(c, l.exports) outputs[o++] = planner_plan_expr(ctx, static_cast<Expr *>(lfirst(c)));
  k = field_count;
  foreach_cell(c, extra_inputs) {
    outputs[o++] =
        make_ltree_col(ctx, kLtreeFirstInput + k++, ltree_type_of(static_cast<Expr *>(lfirst(c))), depth);
  }

  CmpItem *items = nullptr;
  if (siblings) {
    const int n = length(sort_items);
    items = n > 0 ? ltree_array<CmpItem>(ctx, n) : nullptr;
    int j = 0;
    foreach_cell(c, sort_items) {
      auto *s = static_cast<SortItem *>(lfirst(c));
      int pos = member_no(s->expr, l.fields);
      if (pos < 0) pos = field_count + member_no(s->expr, extra_inputs);
      cmp_item_set(&items[j], kLtreeFirstInput + pos, s->direction, s->expr->type, s->nulls_first);
      if (j > 0) items[j - 1].next = &items[j];
      j++;
    }
    q->order_by = nullptr;
  }

  const uint16_t op_step = ++step;
  void *mem = mc_alloc0(ctx, sizeof(LevelTree));
  LevelTree *op =
      siblings ? new (mem) LevelTree(child, inputs, input_count, prior_keys, child_keys, pairs, connect_by, start_with,
                                     keep, items, outputs, output_count, nullptr, q->nocycle, op_step, input)
               : new (mem) LevelTree(child, inputs, input_count, prior_keys, child_keys, pairs, connect_by, start_with,
                                     keep, outputs, output_count, nullptr, q->nocycle, op_step, input);
  op->depth = depth;
  foreach_cell(c, l.rownums) reinterpret_cast<EvRownum *>(static_cast<Expr *>(lfirst(c))->eval)->scan = op;
  if (l.rownums != nullptr) q->rownum_scan = op;
  op->est_rows = child->est_rows;
  op->est_cost = child->est_cost;
  o = 0;
  foreach_cell(c, l.exports) {
    Expr *e = static_cast<Expr *>(lfirst(c));
    e->eval = make_scan_data(ctx, op, o++, ltree_type_of(e));
  }
  return op;
}
