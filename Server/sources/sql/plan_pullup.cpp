// Sub-query and sub-link pull-up; see plan_rewrite.h.
#include <cstring>
#include <utility>
#include <vector>

#include "executor/sublk.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "parser/gram_hint.h"
#include "parser/walkers.h"
#include "sql/analyze_oper.h"
#include "sql/parse_expr.h"
#include "sql/plan_entry.h"
#include "sql/plan_expr.h"
#include "sql/plan_path.h"
#include "sql/plan_rewrite.h"
#include "sql/plan_sublink.h"
#include "sql/plan_util.h"
#include "types/cast.h"
#include "types/registry.h"
#include "types/type_table.h"

namespace {

Expr *ex(void *p) { return static_cast<Expr *>(p); }

bool has_sublink(Expr *e) { return e != nullptr && traver_check_expr(e, expr_contain_sublink, nullptr, nullptr, 0) == 1; }

// ---- the merge of a sub-query --------------------------------------------------------------------

// A FROM sub-query that is no more than a filtered, projected set of rows,
// none of whose outputs draws a sequence value.
bool plain_subqry(Query *s) {
  if (s == nullptr || s->aggregates != nullptr || s->distinct || s->group_exprs != nullptr || s->order_by != nullptr)
    return false;
  if (qry_outputs_draw(s)) return false;
  if (s->setop_tree != nullptr || s->from_list == nullptr) return false;
  Relation *first = static_cast<Relation *>(lfirst(s->from_list));
  if (first->tag == T_RSetOp) return false;
  return !s->uses_rownum && s->connect_by == nullptr && s->window_funcs == nullptr && !s->has_limit &&
         s->having == nullptr && s->start_with == nullptr;
}

struct RelRefs {
  Relation *rel;
  bool any = false;
  bool pseudo = false;
};

char find_rel_ref(Expr *e, void *p, void *) {
  RelRefs *r = static_cast<RelRefs *>(p);
  if (e->tag == T_ExprAttr && reinterpret_cast<ExprAttr *>(e)->rel == r->rel) {
    r->any = true;
    if (reinterpret_cast<ExprAttr *>(e)->col_no < 0) r->pseudo = true;
  }
  return 1;
}

// The merge redirects references to rel's columns in q's own clauses and in
// the sub-queries of q's sub-links as far as the expression walk reaches;
// a reference it cannot reach (inside a FROM item of a sub-link's
// sub-query) or a pseudo column of rel keeps the item as it is.
bool refs_reachable(Query *q, Relation *rel) {
  RelRefs top{rel};
  foreach_cell(c, q->targets) traver_expr(ex(lfirst(c)), find_rel_ref, &top, nullptr);
  traver_expr(q->where, find_rel_ref, &top, nullptr);
  foreach_cell(c, q->order_by) traver_expr(static_cast<SortItem *>(lfirst(c))->expr, find_rel_ref, &top, nullptr);
  foreach_cell(c, q->group_exprs) traver_expr(ex(lfirst(c)), find_rel_ref, &top, nullptr);
  traver_expr(q->having, find_rel_ref, &top, nullptr);
  if (top.pseudo) return false;
  foreach_cell(c, q->sublinks) {
    ExprSubLink *s = static_cast<ExprSubLink *>(lfirst(c));
    if (s->subquery == nullptr) continue;
    foreach_cell(f, s->subquery->from_list) {
      Relation *r = static_cast<Relation *>(lfirst(f));
      if (r->tag == T_RTable) continue;
      RelRefs deep{rel};
      if (r->tag == T_RSubQry) traver_whole_query(static_cast<RSubQry *>(r)->query, find_rel_ref, &deep, nullptr);
      else deep.any = true;  // a join or set operation inside: not walked
      if (deep.any) return false;
    }
  }
  return true;
}

// traver_expr: column references owned by old (p) become owned by new (q).
char reown(Expr *e, void *oldq, void *newq) {
  if (e->tag == T_ExprAttr && reinterpret_cast<ExprAttr *>(e)->query == oldq)
    reinterpret_cast<ExprAttr *>(e)->query = static_cast<Query *>(newq);
  return 1;
}

void reown_expr(Expr *e, Query *from, Query *to) {
  if (e != nullptr) traver_expr(e, reown, from, to);
}

// The column references inside a FROM item of `from` that moves to `to`:
// the item's own conditions and, through parenthesised joins, each join's
// ON condition and column expressions. They were made in `from`'s scope
// (a join's scope owns its references at the enclosing level), so left
// alone they would not count as `to`'s columns and would never be
// delivered by the scans below the join. A sub-query or set operation
// member owns its inside at its own level.
void reown_from_item(Relation *r, Query *from, Query *to) {
  if (r == nullptr) return;
  reown_expr(r->filter, from, to);
  reown_expr(r->restriction, from, to);
  if (r->tag != T_RSubJoin) return;
  RSubJoin *j = static_cast<RSubJoin *>(r);
  reown_expr(j->join_cond, from, to);
  for (int i = 0; i < j->column_count; i++) {
    RColumn *c = j->column_map != nullptr ? j->column_map[i] : nullptr;
    if (c == nullptr) continue;
    reown_expr(c->expr, from, to);
    reown_expr(c->orig_expr, from, to);
  }
  reown_from_item(j->left, from, to);
  reown_from_item(j->right, from, to);
}

Expr *redir(Expr *e, Query *q, Relation *rel) {
  return e != nullptr ? traver_modify_expr(e, redir_expr_to, q, rel) : nullptr;
}

// The replacements of one merge. A column reference is one shared node
// wherever the query uses it (select list, GROUP BY, HAVING, a window's
// key and its RANGE bounds ...), and grouping and window keys are matched
// by that identity; an aliased reference answers a copy carrying the
// alias, so the copy is made once per reference node and every place that
// held the node gets that same copy.
struct MergeRedir {
  Query *q;
  Relation *rel;
  std::vector<std::pair<Expr *, Expr *>> done;
};

Expr *merge_redir_to(Expr *e, void *p, void *) {
  MergeRedir *m = static_cast<MergeRedir *>(p);
  if (e == nullptr || e->tag != T_ExprAttr || reinterpret_cast<ExprAttr *>(e)->rel != m->rel) return e;
  for (const auto &d : m->done)
    if (d.first == e) return d.second;
  Expr *now = redir_expr_to(e, m->q, m->rel);
  m->done.emplace_back(e, now);
  return now;
}

Expr *mredir(Expr *e, MergeRedir &m) { return e != nullptr ? traver_modify_expr(e, merge_redir_to, &m, nullptr) : nullptr; }

void mredir_list(List *l, MergeRedir &m) {
  foreach_cell(c, l) c->data.ptr = mredir(ex(lfirst(c)), m);
}

// The expression behind column col of a sub-query or join item, followed
// through the column references of nested sub-query and join items; via
// tells whether a view lies on the way.
Expr *column_source(Relation *r, int col, bool &via, int depth) {
  Expr *t = nullptr;
  if (r->tag == T_RSubQry) {
    Query *s = static_cast<RSubQry *>(r)->query;
    if (static_cast<RSubQry *>(r)->from_view) via = true;
    t = s != nullptr && col >= 0 && col < length(s->targets) ? ex(nth(col, s->targets)) : nullptr;
  } else if (r->tag == T_RSubJoin) {
    RSubJoin *j = static_cast<RSubJoin *>(r);
    t = col >= 0 && col < j->column_count && j->column_map != nullptr && j->column_map[col] != nullptr
            ? j->column_map[col]->expr
            : nullptr;
  }
  if (t == nullptr || t->tag != T_ExprAttr || depth > 64) return t;
  ExprAttr *a = reinterpret_cast<ExprAttr *>(t);
  if (a->rel == nullptr || (a->rel->tag != T_RSubQry && a->rel->tag != T_RSubJoin)) return t;
  return column_source(a->rel, a->col_no, via, depth + 1);
}

// Whether a select-list reference of q to a column of rel would, once rel
// is merged, need a copy of a sub-link under another name: the copy would
// not be the sub-link that is planned (the one on the sub-link list), so
// such an item stays. A view on the way names the sub-link after the view's
// column, so there only the name of the reference itself counts.
bool renames_sublink(Query *q, Relation *rel) {
  foreach_cell(c, q->targets) {
    Expr *e = ex(lfirst(c));
    if (e->tag != T_ExprAttr || reinterpret_cast<ExprAttr *>(e)->rel != rel) continue;
    if (e->name == nullptr || e->name[0] == '\0') continue;
    bool via = false;
    Expr *t = column_source(rel, reinterpret_cast<ExprAttr *>(e)->col_no, via, 0);
    if (t == nullptr || t->tag != T_ExprSubLink) continue;
    if (via) {
      Query *s = rel->tag == T_RSubQry ? static_cast<RSubQry *>(rel)->query : nullptr;
      const int no = reinterpret_cast<ExprAttr *>(e)->col_no;
      const bool direct = s != nullptr && static_cast<RSubQry *>(rel)->from_view && no < length(s->targets) &&
                          ex(nth(no, s->targets)) == t;
      const char *col = reinterpret_cast<ExprAttr *>(e)->col_name;
      if (!direct || col == nullptr || std::strcmp(col, e->name) != 0) return true;
    } else if (t->name == nullptr || std::strcmp(t->name, e->name) != 0) {
      return true;
    }
  }
  return false;
}

// The sub-queries among the FROM items of u (also members of joins and set
// operations).
void from_subqueries(Relation *r, List *&out) {
  if (r == nullptr) return;
  if (r->tag == T_RSubQry) {
    if (static_cast<RSubQry *>(r)->query != nullptr) out = lappend(out, static_cast<RSubQry *>(r)->query);
  } else if (r->tag == T_RSubJoin) {
    from_subqueries(static_cast<RSubJoin *>(r)->left, out);
    from_subqueries(static_cast<RSubJoin *>(r)->right, out);
  } else if (r->tag == T_RSetOp) {
    from_subqueries(static_cast<RSetOp *>(r)->left, out);
    from_subqueries(static_cast<RSetOp *>(r)->right, out);
  }
}

void relink(Query *q, Query *s, Query *t) {
  foreach_cell(c, t->outer_refs) if (lfirst(c) == s) c->data.ptr = q;
  if (t->parent == s) t->parent = q;
}

struct Relink {
  Query *q;
  Query *s;
};

char redir_pqry_to(Expr *e, void *p, void *) {
  if (e->tag != T_ExprSubLink) return 1;
  Relink *r = static_cast<Relink *>(p);
  Query *u = reinterpret_cast<ExprSubLink *>(e)->subquery;
  if (u == nullptr) return 1;
  relink(r->q, r->s, u);
  List *subs = nullptr;
  foreach_cell(c, u->from_list) from_subqueries(static_cast<Relation *>(lfirst(c)), subs);
  foreach_cell(c, subs) redir_pqry(r->q, r->s, static_cast<Query *>(lfirst(c)));
  return 1;
}

// ---- sub-links ------------------------------------------------------------------------------------

bool is_large(const Expr *e) { return e != nullptr && e->type != nullptr && e->type->is_large; }

bool name_is(const char *a, const char *b) { return a != nullptr && std::strcmp(a, b) == 0; }

int rop_of(const char *op) {
  if (name_is(op, "=")) return ROP_EQ;
  if (name_is(op, ">")) return ROP_GT;
  if (name_is(op, "<")) return ROP_LT;
  if (name_is(op, ">=")) return ROP_GE;
  if (name_is(op, "<=")) return ROP_LE;
  if (name_is(op, "<>")) return ROP_NE;
  return ROP_NONE;
}

bool targets_refer_out(Query *s) {
  foreach_cell(c, s->targets) if ((qry_expr_relevancy(s, ex(lfirst(c))) & 2) != 0) return true;
  return false;
}

int position_of(List *l, Expr *e) {
  int i = 0;
  foreach_cell(c, l) {
    if (lfirst(c) == e) return i;
    i++;
  }
  return -1;
}

// New targets: the inner keys, one per key and in key order even when two
// keys are the same expression (target i is what outer key i is compared
// with), then the extra columns and every old target not yet there; the map
// gives each old target's new position.
void rebuild_targets(ExprSubLink *link, Query *s, List *keys, List *extra) {
  List *old = s->targets;
  List *nt = nullptr;
  foreach_cell(c, keys) nt = lappend(nt, lfirst(c));
  foreach_cell(c, extra) if (!member(lfirst(c), nt)) nt = lappend(nt, lfirst(c));
  foreach_cell(c, old) if (!member(lfirst(c), nt)) nt = lappend(nt, lfirst(c));
  const int n = length(old);
  if (n > 0) {
    int32_t *map = static_cast<int32_t *>(mc_alloc0(curr_mem(), sizeof(int32_t) * static_cast<size_t>(n)));
    int i = 0;
    foreach_cell(c, old) map[i++] = position_of(nt, ex(lfirst(c)));
    link->col_map = map;
    link->col_count = n;
  }
  s->targets = nt;
}

// The keyed form without aggregates: the sub-query's WHERE keeps its own
// conditions, the correlated rest becomes the sub-link's residual.
void keyed_plain(ExprSubLink *link, Query *s, Expr *own, Expr *outer_only, List *inner, List *outer, List *mixed) {
  List *cols = nullptr;
  foreach_cell(c, mixed) traver_expr(ex(lfirst(c)), pick_expr_fields, &cols, s);
  List *extra = nullptr;
  foreach_cell(c, cols) if (reinterpret_cast<ExprAttr *>(lfirst(c))->query == s) extra = lappend(extra, lfirst(c));
  rebuild_targets(link, s, inner, extra);
  s->where = own;
  Expr *res = outer_only;
  foreach_cell(c, mixed) res = make_and_expr(res, ex(lfirst(c)));
  link->residual = res;
  link->outer_keys = outer;
}

bool first_aggr_is_count(Query *s) {
  if (s->aggregates == nullptr) return false;
  AggrNode *a = static_cast<AggrNode *>(lfirst(s->aggregates));
  return a->aggre != nullptr && a->aggre->name != nullptr && std::strcmp(a->aggre->name, "COUNT") == 0;
}

// The aggregate keyed form: grouped by the inner keys.
void keyed_aggr(ExprSubLink *link, Query *s, Expr *own, List *inner, List *outer) {
  if (link->sublink_kind == SUBLK_SCALAR && first_aggr_is_count(s)) link->count_flag = true;
  rebuild_targets(link, s, inner, nullptr);
  List *g = nullptr;
  foreach_cell(c, inner) g = lappend(g, lfirst(c));
  s->group_exprs = g;
  s->where = own;
  link->outer_keys = outer;
}

// Whether the aggregate keyed form answers like the sub-query for an outer
// row without inner rows. The aggregate query gives one row there, the keyed
// form none: that is the same answer for a scalar whose first target is a
// bare aggregate (NULL over no rows, or a COUNT the COUNT flag turns into
// 0), and for a comparison or ANY whose truth is read as a WHERE conjunct
// (top), where NULL and FALSE both reject the row. Outer-only conditions and
// an outer-referring HAVING have nowhere to go in that form.
bool aggr_form_sound(ExprSubLink *link, Query *s, Expr *outer_only, bool top) {
  if (outer_only != nullptr || (qry_expr_relevancy(s, s->having) & 2) != 0 || s->targets == nullptr) return false;
  const int k = link->sublink_kind;
  if (k != SUBLK_SCALAR && !(top && (k == SUBLK_COMPARE || k == SUBLK_ANY))) return false;
  Expr *first = ex(lfirst(s->targets));
  if (first->tag != T_ExprAggr) return false;
  AggrNode *a = reinterpret_cast<ExprAggr *>(first)->aggr;
  const char *name = a != nullptr && a->aggre != nullptr ? a->aggre->name : nullptr;
  if (name == nullptr || std::strcmp(name, "COUNT") != 0) return true;
  // the COUNT flag stands for the first aggregate, which must be this one
  return k == SUBLK_SCALAR && s->aggregates != nullptr && static_cast<AggrNode *>(lfirst(s->aggregates)) == a;
}

// Whether a sub-link join (HashLink, IndexLink) decides sub-links of kind k.
bool join_decides(int k) { return k != SUBLK_SCALAR && k != SUBLK_MATCH; }

bool is_conjunct_of(Expr *cond, Expr *e) {
  if (cond == nullptr) return false;
  foreach_cell(c, expand_and_expr(cond)) if (lfirst(c) == e) return true;
  return false;
}

// Whether link stands as a conjunct of q's remaining WHERE, of the root
// path's filter, or of a FROM item's restriction.
bool top_conjunct(Query *q, Path *outer, ExprSubLink *link) {
  Expr *e = reinterpret_cast<Expr *>(link);
  if (is_conjunct_of(q->where, e) || (outer != nullptr && is_conjunct_of(outer->filter, e))) return true;
  foreach_cell(c, q->from_list) if (is_conjunct_of(static_cast<Relation *>(lfirst(c))->restriction, e)) return true;
  return false;
}

bool first_rows_hint(Query *s) {
  if (s->hints == nullptr) return false;
  AssistantStmt *h = static_cast<AssistantStmt *>(lfirst(s->hints));
  return h != nullptr && h->hint == HINT_FIRST_ROWS;
}

struct AboveAcc {
  Query *q;
  List **out;
};

bool at_or_above(Query *q, Query *owner) {
  for (Query *p = q; p != nullptr; p = p->parent)
    if (p == owner) return true;
  return false;
}

char pick_above(Expr *e, void *p, void *);

char pick_above(Expr *e, void *p, void *) {
  AboveAcc *a = static_cast<AboveAcc *>(p);
  if (e->tag == T_ExprAttr) {
    ExprAttr *x = reinterpret_cast<ExprAttr *>(e);
    if (x->query != nullptr && at_or_above(a->q, x->query) && !member(e, *a->out)) *a->out = lappend(*a->out, e);
    return 1;
  }
  if (e->tag == T_ExprSubLink) {
    Query *u = reinterpret_cast<ExprSubLink *>(e)->subquery;
    if (u != nullptr && u->best_path != nullptr) traver_expr(static_cast<Path *>(u->best_path)->filter, pick_above, p, nullptr);
    if (u != nullptr) pick_above_expr_list2(u, a->q, *a->out);
  }
  return 1;
}

}  // namespace

namespace {

// 1 at a sequence draw: a NEXTVAL call of the level p, or a sub-link whose
// sub-query draws.
signed char is_draw(Expr *e, void *p, void *) {
  if (e->tag == T_ExprSubLink) {
    const Query *sub = reinterpret_cast<ExprSubLink *>(e)->subquery;
    return sub != nullptr && sub->draws_seq ? 1 : -1;
  }
  for (List *c = static_cast<Query *>(p)->seq_calls; c != nullptr; c = c->next)
    if (lfirst(c) == e) return 1;
  return -1;
}

}  // namespace

bool qry_outputs_draw(Query *s) {
  if (!s->draws_seq) return false;
  for (List *c = s->targets; c != nullptr; c = c->next)
    if (traver_check_expr(static_cast<Expr *>(lfirst(c)), is_draw, s, nullptr, 0) == 1) return true;
  return false;
}

// ---- FROM sub-queries ----------------------------------------------------------------------------

// Contract: join-condition records go back into the WHERE; the FROM list is
// rebuilt in order: a plain sub-query (no aggregates, DISTINCT, GROUP BY,
// ORDER BY, ROWNUM, CONNECT BY, windows or LIMIT, not over a set operation)
// is flattened and merged, in mode 2 an inner join (not analysed under
// ROWNUM) is dissolved; everything else stays. Only SELECT levels are
// flattened; items with a row-level policy predicate stay. A hierarchical
// query applies its WHERE after the walk, so it takes in no item whose
// rows are filtered: a sub-query with a condition and a join (its ON
// condition) stay items and filter before the walk.
void pullup_subqry(Query *q, int mode) {
  if (q == nullptr) return;
  foreach_cell(c, q->join_conds) q->where = make_and_expr(q->where, static_cast<JoinCond *>(lfirst(c))->cond);
  q->join_conds = nullptr;
  if (q->kind != QRY_SELECT || q->setop_tree != nullptr) return;
  List *items = q->from_list;
  q->from_list = nullptr;
  foreach_cell(c, items) {
    Relation *rel = static_cast<Relation *>(lfirst(c));
    if (rel->filter != nullptr || !refs_reachable(q, rel)) {
      q->from_list = lappend(q->from_list, rel);
      continue;
    }
    if (rel->tag == T_RSubJoin && mode != 1 && q->connect_by == nullptr && !renames_sublink(q, rel)) {
      RSubJoin *j = static_cast<RSubJoin *>(rel);
      Query *p = !j->uses_rownum && j->join_type == 0 ? pullup_join(j, mode) : nullptr;
      if (p != nullptr) {
        merge_qry(q, j, p);
        continue;
      }
    } else if (rel->tag == T_RSubQry && plain_subqry(static_cast<RSubQry *>(rel)->query) &&
               !renames_sublink(q, rel)) {
      Query *s = static_cast<RSubQry *>(rel)->query;
      pullup_subqry(s, mode);
      if (q->connect_by == nullptr || (s->where == nullptr && rel->restriction == nullptr)) {
        pullup_sublinks(s);
        merge_qry(q, rel, s);
        continue;
      }
    }
    q->from_list = lappend(q->from_list, rel);
  }
}

// Contract: null unless j is inner; otherwise a new query over j's members
// (inner joins and plain sub-queries flattened into it, j's column map
// rewritten onto them) whose WHERE is j's ON condition.
Query *pullup_join(RSubJoin *j, int mode) {
  if (j->join_type != 0) return nullptr;
  Query *p = new_node<Query>(T_Query);
  p->kind = QRY_SELECT;
  p->limit_count = -1;
  p->where = j->join_cond;
  for (Relation *m : {j->left, j->right}) {
    if (m == nullptr) continue;
    if (m->tag == T_RSubJoin) {
      RSubJoin *mj = static_cast<RSubJoin *>(m);
      Query *p2 = mj->join_type == 0 && !mj->uses_rownum && m->filter == nullptr ? pullup_join(mj, mode) : nullptr;
      if (p2 != nullptr) {
        for (int i = 0; i < j->column_count; i++)
          if (j->column_map != nullptr && j->column_map[i] != nullptr)
            j->column_map[i]->expr = redir(j->column_map[i]->expr, p, m);
        merge_qry(p, m, p2);
        continue;
      }
    } else if (m->tag == T_RSubQry && m->filter == nullptr && plain_subqry(static_cast<RSubQry *>(m)->query)) {
      Query *s = static_cast<RSubQry *>(m)->query;
      pullup_subqry(s, mode);
      pullup_sublinks(p);
      for (int i = 0; i < j->column_count; i++)
        if (j->column_map != nullptr && j->column_map[i] != nullptr)
          j->column_map[i]->expr = redir(j->column_map[i]->expr, p, m);
      merge_qry(p, m, s);
      continue;
    }
    p->from_list = lappend(p->from_list, m);
  }
  for (int i = 0; i < j->column_count; i++) {
    Expr *e = j->column_map != nullptr && j->column_map[i] != nullptr ? j->column_map[i]->expr : nullptr;
    if (e != nullptr && e->tag == T_ExprAttr && !member(e, p->columns)) p->columns = lappend(p->columns, e);
  }
  return p;
}

// Contract: s's links, restriction, column ownership (also of the
// references inside the FROM items that move), FROM items and lists move
// to q, then every reference to rel's columns in q becomes the
// expression behind the column, and s's WHERE is ANDed onto q's.
void merge_qry(Query *q, Relation *rel, Query *s) {
  redir_pqry(q, s, s);
  if (rel->restriction != nullptr) q->where = make_and_expr(q->where, rel->restriction);
  foreach_cell(c, s->columns) reown(ex(lfirst(c)), s, q);
  foreach_cell(c, s->targets) reown_expr(ex(lfirst(c)), s, q);
  foreach_cell(c, s->join_sublinks) reown_expr(ex(lfirst(c)), s, q);
  reown_expr(s->where, s, q);
  foreach_cell(c, s->group_exprs) reown_expr(ex(lfirst(c)), s, q);
  foreach_cell(c, s->order_by) reown_expr(static_cast<SortItem *>(lfirst(c))->expr, s, q);
  reown_expr(s->having, s, q);
  foreach_cell(c, s->from_list) reown_from_item(static_cast<Relation *>(lfirst(c)), s, q);
  foreach_cell(c, s->from_list) q->from_list = lappend(q->from_list, lfirst(c));
  foreach_cell(c, s->columns) if (!member(lfirst(c), q->columns)) q->columns = lappend(q->columns, lfirst(c));
  foreach_cell(c, s->sublinks) q->sublinks = lappend(q->sublinks, lfirst(c));
  foreach_cell(c, s->outer_refs) {
    Query *o = static_cast<Query *>(lfirst(c));
    if (o != q && o != s && !member(o, q->outer_refs)) q->outer_refs = lappend(q->outer_refs, o);
  }
  List *moved_joinable = s->join_sublinks;
  foreach_cell(c, moved_joinable) q->join_sublinks = lappend(q->join_sublinks, lfirst(c));

  MergeRedir m{q, rel, {}};
  foreach_cell(c, q->targets) {
    Expr *old = ex(lfirst(c));
    Expr *now = mredir(old, m);
    if (now == old) continue;
    c->data.ptr = now;
    foreach_cell(g, q->group_exprs) if (lfirst(g) == old) g->data.ptr = now;
    foreach_cell(o, q->order_by) {
      SortItem *si = static_cast<SortItem *>(lfirst(o));
      if (si->expr == old) si->expr = now;
    }
  }
  mredir_list(q->returning, m);
  foreach_cell(c, moved_joinable) {
    ExprSubLink *l = static_cast<ExprSubLink *>(lfirst(c));
    mredir(reinterpret_cast<Expr *>(l), m);
    mredir_list(l->outer_keys, m);
    l->residual = mredir(l->residual, m);
  }
  q->where = make_and_expr(mredir(q->where, m), s->where);
  foreach_cell(c, q->aggregates) {
    AggrNode *a = static_cast<AggrNode *>(lfirst(c));
    a->arg = mredir(a->arg, m);
  }
  mredir_list(q->group_exprs, m);
  foreach_cell(c, q->order_by) {
    SortItem *si = static_cast<SortItem *>(lfirst(c));
    si->expr = mredir(si->expr, m);
  }
  q->having = mredir(q->having, m);
  q->connect_by = mredir(q->connect_by, m);
  q->start_with = mredir(q->start_with, m);
  q->keep = mredir(q->keep, m);
  // Sub-links outside the clauses walked above (their sub-queries may read
  // rel's columns).
  foreach_cell(c, q->sublinks) mredir(ex(lfirst(c)), m);
}

void redir_pqry(Query *q, Query *s, Query *t) {
  relink(q, s, t);
  Relink r{q, s};
  foreach_cell(c, t->sublinks) traver_expr(ex(lfirst(c)), redir_pqry_to, &r, nullptr);
  foreach_cell(c, t->join_sublinks) traver_expr(ex(lfirst(c)), redir_pqry_to, &r, nullptr);
}

// ---- WHERE sub-links -----------------------------------------------------------------------------

// Whether a sub-link join can take its outer side from one path of q: each
// expression is a constant or a parameter, or reads columns of a single
// relation of q and holds no sub-link. The join search attaches a sub-link
// only above a path that delivers its outer side; one over two relations,
// over a scalar sub-query or over a column of a query enclosing q (no path
// of q delivers it) would be attached nowhere and its condition lost, so
// such a sub-link stays in the WHERE.
bool outer_side_deliverable(Query *q, List *l) {
  foreach_cell(c, l) {
    Expr *e = ex(lfirst(c));
    if (e == nullptr || e->tag == T_ExprConst || e->tag == T_ExprParam) continue;
    if (has_sublink(e) || get_depended_relation(e) == nullptr || (qry_expr_relevancy(q, e) & 2) != 0) return false;
  }
  return true;
}

// Contract: the sub-link conjuncts of q's WHERE are examined one by one.
// An uncorrelated IN or NOT IN, and a sub-link correlated with q alone by
// equalities (given the keyed form), go to the join search; an uncorrelated
// IN first adds its sub-query's constraints on the compared columns to q's
// WHERE. Every other sub-link goes back into the WHERE unchanged, for
// pretreat_sublink: a MATCH (it is not planned), a bare scalar sub-query
// (no sub-link join decides one) and a comparison with a correlated COUNT,
// whose count 0 for an outer row without inner rows no join can give. A
// correlated equality on a large object raises 1301. A hierarchical query
// keeps its sub-links in the WHERE: that filters the built hierarchy, and a
// join below it would drop rows before the walk. A sub-link whose left
// operands or outer keys read a column of a query enclosing q stays in the
// WHERE too: no path of q delivers that column, so no join could decide it.
void pullup_sublinks(Query *q) {
  if (q == nullptr || q->where == nullptr || q->connect_by != nullptr) return;
  if (q->where->tag == T_ExprOr) q->where = or_to_and(q->where);
  List *collected = nullptr;
  q->where = split_sublink_expr(q, q->where, collected);
  List *joinable = nullptr;
  foreach_cell(c, collected) {
    ExprSubLink *l = static_cast<ExprSubLink *>(lfirst(c));
    Query *s = l->subquery;
    bool join = false;
    if (l->sublink_kind <= SUBLK_NOT_EXISTS && s->aggregates == nullptr) {
      s->targets = nullptr;
      s->group_exprs = nullptr;
      s->distinct = false;
    } else if (l->sublink_kind <= SUBLK_NOT_EXISTS) {
      s->distinct = false;
    }
    pullup_subqry(s, 2);
    const int d = check_above_depend(s, q);
    const bool r = check_use_rownum(s);
    const bool is_in = l->sublink_kind == SUBLK_ANY && l->cmp_code == ROP_EQ;
    const bool is_not_in = l->sublink_kind == SUBLK_ALL && l->cmp_code == ROP_NE;
    if (!outer_side_deliverable(q, l->left_exprs)) {
      // stays in the WHERE
    } else if (r || d != 1) {
      if (d == 0 && !r && (is_in || is_not_in)) {
        if (is_in) transfer_constraint_parent(q, l);
        join = true;
      }
    } else if (!(l->sublink_kind > SUBLK_NOT_EXISTS && targets_refer_out(s))) {
      Expr *own = nullptr, *outer_only = nullptr;
      List *inner = nullptr, *outer = nullptr, *mixed = nullptr;
      split_sublink_where(s, s->where, own, outer_only, inner, outer, mixed);
      const bool plain = s->aggregates == nullptr && s->group_exprs == nullptr && inner != nullptr;
      const bool aggr = s->aggregates != nullptr && s->group_exprs == nullptr && inner != nullptr &&
                        mixed == nullptr && aggr_form_sound(l, s, outer_only, true);
      if (join_decides(l->sublink_kind) && outer_side_deliverable(q, outer)) {
        if (plain) keyed_plain(l, s, own, outer_only, inner, outer, mixed);
        else if (aggr) keyed_aggr(l, s, own, inner, outer);
        join = plain || aggr;
      }
    }
    if (join) {
      joinable = lappend(joinable, l);
    } else {
      q->where = make_and_expr(q->where, reinterpret_cast<Expr *>(l));
      if (!member(l, q->sublinks)) q->sublinks = lappend(q->sublinks, l);
    }
  }
  foreach_cell(c, joinable) q->join_sublinks = lappend(q->join_sublinks, lfirst(c));
}

// Contract: AND conjuncts that are sub-links are taken out (into collected);
// a comparison of a value with a sub-query correlated with q alone (no
// ROWNUM or LIMIT) becomes a sub-link of its own: without aggregates (and
// with a FROM list) an EXISTS-one whose sub-query gets the comparison, else
// a compared sub-link over the value.
Expr *split_sublink_expr(Query *q, Expr *e, List *&collected) {
  if (e == nullptr) return nullptr;
  if (e->tag == T_ExprAnd) {
    ExprBool *b = reinterpret_cast<ExprBool *>(e);
    Expr *l = split_sublink_expr(q, b->left, collected);
    Expr *r = split_sublink_expr(q, b->right, collected);
    if (l == nullptr) return r;
    if (r == nullptr) return l;
    b->left = l;
    b->right = r;
    return e;
  }
  if (e->tag == T_ExprSubLink) {
    ExprSubLink *s = reinterpret_cast<ExprSubLink *>(e);
    if (s->subquery == nullptr) return e;
    q->sublinks = lremove(s, q->sublinks);
    collected = lappend(collected, s);
    return nullptr;
  }
  if (e->tag != T_ExprOp) return e;
  ExprOp *o = reinterpret_cast<ExprOp *>(e);
  if (o->right == nullptr || o->right->tag != T_ExprSubLink || o->left == nullptr || o->left->tag == T_ExprSubLink)
    return e;
  const int rop = rop_of(o->op_name);
  if (rop == ROP_NONE || o->oper == nullptr) return e;
  ExprSubLink *old = reinterpret_cast<ExprSubLink *>(o->right);
  Query *s = old->subquery;
  if (s == nullptr || s->targets == nullptr || old->sublink_kind != SUBLK_SCALAR) return e;
  if (check_above_depend(s, q) != 1 || check_use_rownum(s)) return e;
  ExprSubLink *n = new_node<ExprSubLink>(T_ExprSubLink);
  n->type = get_type(TID_BOOL);
  n->subquery = s;
  n->option = old->option;
  if (s->aggregates == nullptr && s->from_list != nullptr && s->group_exprs == nullptr && !s->distinct) {
    n->sublink_kind = SUBLK_EXISTS_ONE;
    ExprOp *c = new_node<ExprOp>(T_ExprOp);
    c->type = get_type(TID_BOOL);
    c->oper = o->oper;
    c->op_name = o->op_name;
    c->left = o->oper->ltype != nullptr ? cast_expr(o->left, o->oper->ltype, -1) : o->left;
    Expr *t = ex(lfirst(s->targets));
    c->right = o->oper->rtype != nullptr ? cast_expr(t, o->oper->rtype, -1) : t;
    s->where = make_and_expr(s->where, reinterpret_cast<Expr *>(c));
  } else {
    n->sublink_kind = SUBLK_COMPARE;
    n->cmp_code = rop;
    n->left_exprs = lappend(nullptr, o->left);
  }
  q->sublinks = lremove(old, q->sublinks);
  collected = lappend(collected, n);
  return nullptr;
}

// Contract: each conjunct of w goes by what it uses: own columns (or none)
// to own, outer columns only to outer_only; an equality between the two
// levels gives an inner key and an outer key of one type; every other mixed
// conjunct goes to mixed (also an equality whose sides have no common
// type). A large object in such an equality raises 1301.
// The two keys of a pair stay as they are when their type ids agree: a key
// hashes alike and compares equal across precision, scale and length.
// Otherwise each side not of the common type is cast to it, a NUMERIC
// without limit: a key cast to the other side's narrower type would refuse
// (or cut) values that merely find no partner there.
bool split_sublink_where(Query *s, Expr *w, Expr *&own, Expr *&outer_only, List *&inner_keys, List *&outer_keys,
                         List *&mixed) {
  foreach_cell(c, expand_and_expr(w)) {
    Expr *e = ex(lfirst(c));
    if (e == nullptr) continue;
    const int m = qry_expr_relevancy(s, e);
    if (m <= 1) {
      own = make_and_expr(own, e);
      continue;
    }
    if (m == 2) {
      outer_only = make_and_expr(outer_only, e);
      continue;
    }
    if (e->tag == T_ExprOp && name_is(reinterpret_cast<ExprOp *>(e)->op_name, "=")) {
      ExprOp *o = reinterpret_cast<ExprOp *>(e);
      if (is_large(o->left) || is_large(o->right)) zp_raise(ZP_ERROR, ERR_5272);
      const int ml = qry_expr_relevancy(s, o->left), mr = qry_expr_relevancy(s, o->right);
      Expr *in = nullptr, *out = nullptr;
      if (ml == 1 && mr == 2) in = o->left, out = o->right;
      else if (mr == 1 && ml == 2) in = o->right, out = o->left;
      TType *common = nullptr;
      if (in != nullptr && in->type != nullptr && out->type != nullptr)
        common = in->type->type_id == out->type->type_id ? in->type : get_common_type(in->type, out->type);
      if (common != nullptr && !has_sublink(in) && !has_sublink(out)) {
        inner_keys = lappend(inner_keys, in->type->type_id == common->type_id ? in : cast_expr(in, common, -1));
        outer_keys = lappend(outer_keys, out->type->type_id == common->type_id ? out : cast_expr(out, common, -1));
        continue;
      }
    }
    mixed = lappend(mixed, e);
  }
  return true;
}

// Contract: the simple constraints of an IN sub-query's WHERE on one of its
// targets are copied onto the matching left operand into q's WHERE (only
// where the two have the same type, so the constraint's operator fits).
void transfer_constraint_parent(Query *q, ExprSubLink *link) {
  Query *s = link->subquery;
  if (s == nullptr || s->where == nullptr) return;
  List *list = nullptr;
  split_constraints(s->where, list);
  foreach_cell(c, list) {
    Expr *e = ex(lfirst(c));
    Expr *key = nullptr;
    if (e->tag == T_ExprIn) key = reinterpret_cast<ExprIn *>(e)->arg;
    else if (e->tag == T_ExprBetween) key = reinterpret_cast<ExprBetween *>(e)->arg;
    else if (e->tag == T_ExprOp) {
      ExprOp *o = reinterpret_cast<ExprOp *>(e);
      key = o->left != nullptr && o->left->tag == T_ExprAttr ? o->left
            : o->right != nullptr && o->right->tag == T_ExprAttr ? o->right : nullptr;
    }
    if (key == nullptr) continue;
    const int i = position_of(s->targets, key);
    if (i < 0 || i >= length(link->left_exprs)) continue;
    Expr *x = ex(nth(i, link->left_exprs));
    if (x->type == nullptr || key->type == nullptr || x->type->type_id != key->type->type_id) continue;
    Expr *copy = Copy_Expr(e);
    struct Swap {
      Expr *from, *to;
    } sw{key, x};
    copy = traver_modify_expr(
        copy,
        [](Expr *n, void *p, void *) -> Expr * {
          Swap *s2 = static_cast<Swap *>(p);
          return n == s2->from ? s2->to : n;
        },
        &sw, nullptr);
    q->where = make_and_expr(q->where, copy);
  }
}

// Contract: for a sub-link left inside an expression of q: under a
// FIRST_ROWS hint, a correlation other than with q alone, or ROWNUM, only
// the filter keys (the outer columns it reads) are set; otherwise the
// keyed form is built when there are equality keys (a scalar sub-query
// over one table that an index per outer row serves better stays).
void pretreat_sublink(Query *q, ExprSubLink *link, Path *outer) {
  Query *s = link->subquery;
  if (s == nullptr || link->outer_keys != nullptr) return;
  if (link->sublink_kind == SUBLK_EXISTS && s->aggregates == nullptr) {
    s->targets = nullptr;
    s->group_exprs = nullptr;
    s->distinct = false;
  } else if (link->sublink_kind == SUBLK_EXISTS) {
    s->distinct = false;
  }
  const int d = check_above_depend(s, q);
  const bool r = check_use_rownum(s);
  if (first_rows_hint(s) || d != 1 || r) {
    link->filter_keys = pick_above_expr_list(s, q);
    return;
  }
  if (link->sublink_kind > SUBLK_NOT_EXISTS && targets_refer_out(s)) return;
  Expr *own = nullptr, *outer_only = nullptr;
  List *inner = nullptr, *outer_keys = nullptr, *mixed = nullptr;
  split_sublink_where(s, s->where, own, outer_only, inner, outer_keys, mixed);
  if (inner == nullptr) return;
  if (s->aggregates != nullptr) {
    if (s->group_exprs != nullptr || mixed != nullptr || !aggr_form_sound(link, s, outer_only, top_conjunct(q, outer, link))) return;
    keyed_aggr(link, s, own, inner, outer_keys);
    return;
  }
  if (s->group_exprs != nullptr) return;
  if (link->sublink_kind == SUBLK_SCALAR && length(s->from_list) == 1 &&
      static_cast<Relation *>(lfirst(s->from_list))->tag == T_RTable && can_use_idx_path(s, inner, own, outer))
    return;
  keyed_plain(link, s, own, outer_only, inner, outer_keys, mixed);
}

List *pick_above_expr_list(Query *s, Query *q) {
  List *out = nullptr;
  pick_above_expr_list(s, q, out);
  return out;
}

void pick_above_expr_list(Query *s, Query *q, List *&out) {
  AboveAcc a{q, &out};
  traver_whole_query(s, pick_above, &a, nullptr);
}

void pick_above_expr_list2(Query *s, Query *q, List *&out) {
  if (!member(q, s->outer_refs)) return;
  List *subs = nullptr;
  foreach_cell(c, s->from_list) from_subqueries(static_cast<Relation *>(lfirst(c)), subs);
  foreach_cell(c, subs) pick_above_expr_list(static_cast<Query *>(lfirst(c)), q, out);
}
