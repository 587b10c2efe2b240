// The "(+)" outer-join conditions: a condition marked on one operand joins
// the two relations of the FROM list it connects into an outer join, or is
// added to the join an earlier marked condition made.
#include "sql/analyze_oper.h"
#include "sql/analyze_select.h"

#include <cstring>

#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/params.h"
#include "parser/expr_names.h"
#include "parser/relation.h"
#include "parser/walkers.h"
#include "sql/expr_make.h"
#include "sql/plan_util.h"
#include "sql/analyze_param.h"
#include "types/type_table.h"

namespace {

// The error of a marked condition that does not connect two relations the
// way a join needs.
constexpr int kErrOraJoin = 619;
[[noreturn]] void bad_join() { zp_raise(ZP_ERROR, kErrOraJoin); }

Query *level_of(Query *q) { return q->level ? q->level : q; }

ExprAttr *as_attr(Expr *e) { return reinterpret_cast<ExprAttr *>(e); }

bool is_col_of(Query *q, const Expr *e) {
  return e != nullptr && e->tag == T_ExprAttr && reinterpret_cast<const ExprAttr *>(e)->query == level_of(q) &&
         reinterpret_cast<const ExprAttr *>(e)->rel != nullptr;
}
bool is_join(const Relation *r) { return r != nullptr && r->tag == T_RSubJoin; }
RSubJoin *join_of(Relation *r) { return static_cast<RSubJoin *>(r); }
bool in_from(Query *q, Relation *r) { return member(r, q->from_list); }

// q's column reference to column col of rel, made (and added to q's
// columns) when q has none.
Expr *column_ref(Query *q, Relation *rel, int col) {
  foreach_cell(c, q->columns) {
    ExprAttr *a = as_attr(static_cast<Expr *>(lfirst(c)));
    if (a->tag == T_ExprAttr && a->rel == rel && a->col_no == col) return reinterpret_cast<Expr *>(a);
  }
  Expr *e = make_expr_attr(nullptr, rel, col);
  as_attr(e)->query = level_of(q);
  q->columns = lappend(q->columns, e);
  return e;
}

// Appends the column entries of member m to the join's map, from slot at.
void map_member(Query *q, RSubJoin *j, Relation *m, int at, bool use_alias) {
  for (int i = 0; i < m->column_count; i++) {
    Expr *ref = column_ref(q, m, i);
    RColumn *c = static_cast<RColumn *>(mc_alloc0(curr_mem(), sizeof(RColumn)));
    c->tag = static_cast<NodeTag>(TAG_RCOLUMN);
    c->name = const_cast<char *>(get_expr_name(ref, use_alias));
    c->type = ref->type;
    c->type_mod = ref->typmod;
    c->expr = ref;
    c->orig_expr = get_orig_expr(ref);
    c->hidden = m->column_map[i] != nullptr && m->column_map[i]->hidden;
    j->column_map[at + i] = c;
  }
}

Expr *redir_visit(Expr *e, void *q, void *join) {
  return redir_ora_join_expr(e, static_cast<Query *>(q), static_cast<RSubJoin *>(join));
}

// The join of relations a and b (both taken out of q's FROM list) with
// condition cond, appended to the FROM list; the targets and the first n
// shared expressions are re-pointed at the join's columns.
void new_join(Query *q, int mark, Relation *a, Relation *b, Expr *cond, int n, bool use_alias) {
  RSubJoin *j = static_cast<RSubJoin *>(mc_alloc0(curr_mem(), sizeof(RSubJoin)));
  j->tag = T_RSubJoin;
  j->join_type = mark;
  j->left = a;
  j->right = b;
  j->join_cond = cond;
  j->column_count = a->column_count + b->column_count;
  j->column_map = static_cast<RColumn **>(mc_alloc0(curr_mem(), sizeof(RColumn *) * (j->column_count + 1)));
  map_member(q, j, a, 0, use_alias);
  map_member(q, j, b, a->column_count, use_alias);
  q->from_list = lappend(q->from_list, j);
  foreach_cell(c, q->targets) c->data.ptr = traver_modify_expr(static_cast<Expr *>(lfirst(c)), redir_visit, q, j);
  int i = 0;
  foreach_cell(c, q->shared_exprs) {
    if (i++ >= n) break;
    c->data.ptr = traver_modify_expr(static_cast<Expr *>(lfirst(c)), redir_visit, q, j);
  }
}

// The member-level expression behind column col of join j.
Expr *member_expr(RSubJoin *j, int col) {
  if (col < 0 || col >= j->column_count || j->column_map[col] == nullptr || j->column_map[col]->expr == nullptr)
    bad_join();
  return j->column_map[col]->expr;
}

// The checks of a condition inside one join: the member-level expressions
// read two different members, and with a mark other than the join's own
// the first reads the optional (right) member.
void check_inner(RSubJoin *j, int mark, Expr *le, Expr *re) {
  Relation *r1 = get_depended_relation(le), *r2 = get_depended_relation(re);
  const bool members = (r1 == j->left || r1 == j->right) && (r2 == j->left || r2 == j->right);
  if (r1 == nullptr || r1 == r2 || !members || (mark != j->join_type && r1 != j->right)) bad_join();
}

Expr *reuse_or_make(Query *q, const char *text, Expr *l, Expr *r, Expr *third) {
  if (Expr *found = find_parsed_op(q->shared_exprs, text, l, r, third)) return found;
  return make_expr_op(text, l, r, third);
}

struct BaseSwap {
  Expr *from, *to;
};
Expr *base_visit(Expr *e, void *p, void *) {
  BaseSwap *s = static_cast<BaseSwap *>(p);
  return redir_ora_join_base_expr(e, s->from, s->to);
}

// Two operands reading one column each (ca of left, cb of right): a new
// join of two FROM relations, or a condition added to the join both
// columns belong to.
void join_pair(Query *q, const char *text, int mark, Expr *l, Expr *r, Expr *third, Expr *ca, Expr *cb, int n,
               bool whole) {
  Relation *ra = as_attr(ca)->rel, *rb = as_attr(cb)->rel;
  if (ra != rb) {
    if (!in_from(q, ra) || !in_from(q, rb)) bad_join();
    q->from_list = lremove(ra, q->from_list);
    q->from_list = lremove(rb, q->from_list);
    unify_operand_dtype(q, l, r);
    if (find_parsed_op(q->shared_exprs, text, l, r, third) != nullptr) bad_join();
    new_join(q, mark, ra, rb, make_expr_op(text, l, r, third), n, whole);
    return;
  }
  if (!is_join(ra)) bad_join();
  RSubJoin *j = join_of(ra);
  Expr *le = member_expr(j, as_attr(ca)->col_no), *re = member_expr(j, as_attr(cb)->col_no);
  check_inner(j, mark, le, re);
  if (whole) {
    BaseSwap sl{ca, le}, sr{cb, re};
    l = traver_modify_expr(l, base_visit, &sl, nullptr);
    r = traver_modify_expr(r, base_visit, &sr, nullptr);
  } else {
    l = le;
    r = re;
  }
  unify_operand_dtype(q, l, r);
  j->join_cond = make_and_expr(j->join_cond, reuse_or_make(q, text, l, r, third));
}

}  // namespace


// ora_join_cond: two columns of q join their FROM relations (or add to the
// join both are in); a column and a constant or parameter go into the
// innermost join holding the column, into its ON condition when the
// column's member is the optional one, else into its filter; any other
// pair must read exactly one column of q on each side. Everything else
// raises 619.
void ora_join_cond(Query *q, const char *text, int mark, Expr *left, Expr *right, Expr *third, int n) {
  if (q == nullptr || left == nullptr || right == nullptr) bad_join();
  const bool lc = is_col_of(q, left), rc = is_col_of(q, right);
  if (lc && rc) {
    join_pair(q, text, mark, left, right, third, left, right, n, false);
    return;
  }
  auto is_value = [](const Expr *e) { return e->tag == T_ExprConst || e->tag == T_ExprParam; };
  if ((lc && is_value(right)) || (rc && is_value(left))) {
    Expr *&col = lc ? left : right;
    Expr *&other = lc ? right : left;
    Relation *rel = as_attr(col)->rel;
    if (!is_join(rel)) bad_join();
    RSubJoin *j = join_of(rel);
    Expr *base = member_expr(j, as_attr(col)->col_no);
    Relation *m = get_depended_relation(base);
    while (is_join(m) && base->tag == T_ExprAttr) {
      j = join_of(m);
      base = member_expr(j, as_attr(base)->col_no);
      m = get_depended_relation(base);
    }
    if (m == nullptr) bad_join();
    if (other->tag == T_ExprParam) {
      if (other->type == nullptr || other->type->type_id == TID_NULL) {
        other->type = base->type;
        other->typmod = -1;
      } else if (req_params_bindable()) {
        other = param2const(q, other);
      }
    }
    col = base;
    unify_operand_dtype(q, left, right);
    Expr *cond = reuse_or_make(q, text, left, right, third);
    Relation *optional = j->join_type == 1 ? j->right : (j->join_type == 3 ? j->left : nullptr);
    if (m == optional) j->join_cond = make_and_expr(j->join_cond, cond);
    else j->filter = make_and_expr(j->filter, cond);
    return;
  }
  List *lcols = nullptr, *rcols = nullptr;
  traver_expr(left, pick_expr_fields, &lcols, level_of(q));
  traver_expr(right, pick_expr_fields, &rcols, level_of(q));
  if (length(lcols) != 1 || length(rcols) != 1) bad_join();
  Expr *ca = static_cast<Expr *>(lfirst(lcols)), *cb = static_cast<Expr *>(lfirst(rcols));
  if (as_attr(ca)->rel == nullptr || as_attr(cb)->rel == nullptr) bad_join();
  join_pair(q, text, mark, left, right, third, ca, cb, n, true);
}
