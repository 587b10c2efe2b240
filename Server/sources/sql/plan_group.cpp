// Group estimates and the extra outputs of grouping operators; see
// plan_group.h.
#include "sql/plan_group.h"

#include "catalog/table.h"
#include "frame/sysvars.h"
#include "parser/relation.h"
#include "parser/walkers.h"
#include "sql/plan_rewrite.h"
#include "types/registry.h"
#include "types/ttype.h"
#include "types/type_table.h"

namespace {

// The one-value rate of a column whose statistics say nothing.
double type_default_rate(const Field &f) {
  if (f.type == nullptr) return 0.01;
  switch (f.type->type_id) {
    case TID_I2: return 0.0001;
    case TID_CHAR: return f.scale == 1 ? 0.02 : 0.01;
    case TID_BOOL: return 0.5;
    default: return 0.01;
  }
}

// What the walk over one expression collects and against what.
struct NonGrpWalk {
  Query *q;
  List **out;
};

bool is_group_key(Query *q, Expr *e) { return member(e, q->group_exprs); }

bool aggr_of_level(Query *q, Expr *e) {
  if (e->tag != T_ExprAggr) return false;
  AggrNode *a = reinterpret_cast<ExprAggr *>(e)->aggr;
  return a != nullptr && a->level == q->level;
}

// A column reference or ROWNUM of q's level outside GROUP BY keys and
// aggregate calls of the level.
char find_ungrouped(Expr *e, void *found, void *qp) {
  Query *q = static_cast<Query *>(qp);
  if (*static_cast<bool *>(found)) return 0;
  if (is_group_key(q, e) || aggr_of_level(q, e)) return 0;
  if ((e->tag == T_ExprAttr && reinterpret_cast<ExprAttr *>(e)->query == q->level) ||
      (e->tag == T_ExprRownum && reinterpret_cast<ExprRownum *>(e)->query == q->level))
    *static_cast<bool *>(found) = true;
  return 1;
}

char find_aggr(Expr *e, void *found, void *qp) {
  if (*static_cast<bool *>(found)) return 0;
  if (aggr_of_level(static_cast<Query *>(qp), e)) {
    *static_cast<bool *>(found) = true;
    return 0;
  }
  return 1;
}

char collect_ungrouped(Expr *e, void *wp, void *) {
  auto *w = static_cast<NonGrpWalk *>(wp);
  if (is_group_key(w->q, e) || aggr_of_level(w->q, e)) return 0;
  const bool mine = (e->tag == T_ExprAttr && reinterpret_cast<ExprAttr *>(e)->query == w->q->level) ||
                    (e->tag == T_ExprRownum && reinterpret_cast<ExprRownum *>(e)->query == w->q->level);
  if (mine && !member(e, *w->out)) *w->out = lappend(*w->out, e);
  return 1;
}

void pick_from(Query *q, Expr *e, List **out) {
  if (e == nullptr || member(e, *out)) return;
  bool ungrouped = false;
  traver_expr(e, find_ungrouped, &ungrouped, q);
  if (!ungrouped) return;
  bool has_aggr = false;
  traver_expr(e, find_aggr, &has_aggr, q);
  if (!has_aggr) {
    *out = lappend(*out, e);
    return;
  }
  NonGrpWalk w{q, out};
  traver_expr(e, collect_ungrouped, &w, nullptr);
}

}  // namespace

// get_field_select_rate: the flag is set first and cleared only when the
// type default decides. Statistics members left 0 mean "not analysed".
double get_field_select_rate(Table *t, int col, bool &from_statis) {
  from_statis = true;
  if (t == nullptr) {
    from_statis = false;
    return 0.01;
  }
  const double rows = static_cast<double>(t->record_num);
  if (rows <= 1) return 1.0;
  if (col < 0) return 1.0 / rows;
  if (col >= t->field_num) {
    from_statis = false;
    return 0.01;
  }
  const Field &f = t->fields[col];
  if (f.repet_rate > 0) return f.repet_rate / rows;
  if (f.dispersion > 0) return 1.0 / f.dispersion;
  from_statis = false;
  return type_default_rate(f);
}

// compute_group_rate: keys that are not base-table columns (expressions,
// columns of sub-queries) do not narrow the estimate.
double compute_group_rate(List *keys) {
  double rate = 1.0;
  foreach_cell(c, keys) {
    Expr *base = get_basic_attr(static_cast<Expr *>(lfirst(c)));
    if (base == nullptr) continue;
    auto *a = reinterpret_cast<ExprAttr *>(base);
    Table *t = static_cast<RTable *>(a->rel)->object;
    if (a->select_rate == 0) {
      bool from_statis = false;
      a->select_rate = get_field_select_rate(t, a->col_no, from_statis);
      a->rate_from_statis = from_statis;
    }
    if (t != nullptr && t->record_num != 0) rate *= a->select_rate;
  }
  return rate;
}

// pick_non_grp_aggr: the HAVING condition is walked as well, since the
// dialect mode lets it read columns outside the keys; such a column must
// come from the group's row like the targets' ones.
List *pick_non_grp_aggr(Query *q) {
  if (def_group_by_mode != 1) return nullptr;
  List *out = nullptr;
  foreach_cell(c, q->targets) pick_from(q, static_cast<Expr *>(lfirst(c)), &out);
  foreach_cell(c, q->order_by) pick_from(q, static_cast<SortItem *>(lfirst(c))->expr, &out);
  if (q->having != nullptr) {
    NonGrpWalk w{q, &out};
    traver_expr(q->having, collect_ungrouped, &w, nullptr);
  }
  return out;
}

Aggre *non_grp_aggregate() { return get_aggregate("NULL", get_type(TID_NULL)); }
