// Group estimates and the extra outputs of grouping operators; see
// plan_group.h.
#include "sql/plan_group.h"

#include <bit>
#include <cstring>

#include "catalog/table.h"
#include "executor/hashgrouping.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "parser/gram_nodes.h"
#include "sql/analyze_select.h"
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

bool is_group_key(Query *q, Expr *e) { return group_key_of(q, e) != nullptr; }

bool aggr_of_level(Query *q, Expr *e) {
  if (e->tag != T_ExprAggr) return false;
  AggrNode *a = reinterpret_cast<ExprAggr *>(e)->aggr;
  return a != nullptr && a->level == q->level;
}

char collect_key_copy(Expr *e, void *wp, void *) {
  auto *w = static_cast<NonGrpWalk *>(wp);
  if (aggr_of_level(w->q, e)) return 0;
  Expr *key = group_key_of(w->q, e);
  if (key == nullptr) return 1;
  if (key != e) *w->out = lappend(lappend(*w->out, e), key);
  return 0;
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

List *pick_key_copies(Query *q) {
  List *out = nullptr;
  NonGrpWalk w{q, &out};
  foreach_cell(c, q->targets) traver_expr(static_cast<Expr *>(lfirst(c)), collect_key_copy, &w, nullptr);
  foreach_cell(c, q->order_by) traver_expr(static_cast<SortItem *>(lfirst(c))->expr, collect_key_copy, &w, nullptr);
  traver_expr(q->having, collect_key_copy, &w, nullptr);
  return out;
}

void bind_key_copies(List *pairs) {
  for (List *c = pairs; c != nullptr && c->next != nullptr; c = c->next->next)
    static_cast<Expr *>(lfirst(c))->eval = static_cast<Expr *>(lfirst(c->next))->eval;
}

Aggre *non_grp_aggregate() { return get_aggregate("NULL", get_type(TID_NULL)); }

// Descending order of grouping-set masks: Hoare partition around the entry
// at first + step * (last - first) / 4, the step rotating 1, 2, 3 across the
// calls sharing the counter (started at 2); greater masks go left.
template <> void QuickSort<uint32_t>(uint32_t *a, int first, int last, int &step) {
  while (first < last) {
    const int s = step;
    step = s >= 3 ? 1 : s + 1;
    const uint32_t pivot = a[first + s * (last - first) / 4];
    int i = first, j = last;
    while (i <= j) {
      while (a[i] > pivot) i++;
      while (a[j] < pivot) j--;
      if (i <= j) {
        const uint32_t t = a[i];
        a[i] = a[j];
        a[j] = t;
        i++;
        j--;
      }
    }
    if (first < j) QuickSort<uint32_t>(a, first, j, step);
    first = i;
  }
}

namespace {

// More grouping sets than this in one vector are refused (245) rather than
// left to grow: CUBE over k columns forms 2^k sets and each set costs an
// output row per group, so beyond this the query cannot finish usefully.
constexpr uint64_t kGrpMaxSets = 4096;

GrpVec gvec_new(uint64_t capacity) {
  if (capacity > kGrpMaxSets) capacity = kGrpMaxSets;
  return static_cast<uint32_t *>(mc_alloc0(curr_mem(), sizeof(uint32_t) * (capacity + 1)));
}

GrpVec gvec_of(uint32_t mask) {
  GrpVec v = gvec_new(1);
  v[0] = 1;
  v[1] = mask;
  return v;
}

bool gvec_has(const uint32_t *v, uint32_t mask) {
  for (uint32_t i = 1; i <= v[0]; i++)
    if (v[i] == mask) return true;
  return false;
}

// v was allocated for min(inputs' bound, kGrpMaxSets) sets.
void gvec_add(GrpVec v, uint32_t mask) {
  if (gvec_has(v, mask)) return;
  if (v[0] >= kGrpMaxSets) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  v[++v[0]] = mask;
}

// Bits 0 up to and including the highest bit of m.
uint32_t gvec_upto(uint32_t m) {
  const int h = 31 - std::countl_zero(m);
  return h >= 31 ? 0xFFFFFFFFu : (uint32_t{1} << (h + 1)) - 1;
}

}  // namespace

GrpVec vector_cross_product(GrpVec a, GrpVec b) {
  if (a == nullptr) return b;
  if (b == nullptr) return a;
  // Each pair costs a look-up among at most kGrpMaxSets sets.
  if (uint64_t{a[0]} * b[0] > kGrpMaxSets * 16) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  GrpVec v = gvec_new(uint64_t{a[0]} * b[0]);
  for (uint32_t i = 1; i <= a[0]; i++)
    for (uint32_t j = 1; j <= b[0]; j++) gvec_add(v, a[i] | b[j]);
  return v;
}

GrpVec merge_grouping_vector(GrpVec a, GrpVec b) {
  if (a == nullptr) return b;
  if (b == nullptr) return a;
  GrpVec v = gvec_new(uint64_t{a[0]} + b[0]);
  for (uint32_t i = 1; i <= a[0]; i++) gvec_add(v, a[i]);
  for (uint32_t j = 1; j <= b[0]; j++) gvec_add(v, b[j]);
  return v;
}

// grouping2vector: a grouping expression at position p gives {1 << p};
// ROLLUP starts from {0} and merges in the running product of its members;
// CUBE merges in, for s = 1 .. 2^k - 1, the product of the members whose
// bit is set in s (in member order); GROUPING SETS merges its members; a
// composite is the product of its members, {0} without any. Analysis keeps
// the positions below 32.
GrpVec grouping2vector(Node *item) {
  if (item->tag == static_cast<NodeTag>(TAG_GROUPREF)) {
    const int p = reinterpret_cast<GroupRef *>(item)->position;
    return gvec_of(uint32_t{1} << p);
  }
  auto *g = reinterpret_cast<GroupSetNode *>(item);
  switch (g->group_kind) {
    case GSET_ROLLUP: {
      GrpVec r = gvec_of(0), prod = gvec_of(0);
      foreach_cell(c, g->items) {
        prod = vector_cross_product(prod, grouping2vector(static_cast<Node *>(lfirst(c))));
        r = merge_grouping_vector(r, prod);
      }
      return r;
    }
    case GSET_CUBE: {
      const int k = length(g->items);
      if (k > 12) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);  // 2^k sets, beyond kGrpMaxSets
      auto **members = static_cast<GrpVec *>(mc_alloc0(curr_mem(), sizeof(GrpVec) * (k > 0 ? k : 1)));
      int j = 0;
      foreach_cell(c, g->items) members[j++] = grouping2vector(static_cast<Node *>(lfirst(c)));
      GrpVec r = gvec_of(0);
      for (uint32_t s = 1; s < (uint32_t{1} << k); s++) {
        GrpVec prod = nullptr;
        for (int m = 0; m < k; m++)
          if (s & (uint32_t{1} << m)) prod = vector_cross_product(prod, members[m]);
        r = merge_grouping_vector(r, prod);
      }
      return r;
    }
    case GSET_SETS: {
      GrpVec r = nullptr;
      foreach_cell(c, g->items) r = merge_grouping_vector(r, grouping2vector(static_cast<Node *>(lfirst(c))));
      return r != nullptr ? r : gvec_of(0);
    }
    default: {  // a parenthesised composite
      GrpVec r = nullptr;
      foreach_cell(c, g->items) r = vector_cross_product(r, grouping2vector(static_cast<Node *>(lfirst(c))));
      return r != nullptr ? r : gvec_of(0);
    }
  }
}

// plan_grouping_sets, contract: the clause's sets are the product of its
// items' vectors. Chains form greedily: the first remaining set opens a
// chain as its top d; every later remaining set f, in order, joins when
// d is empty (f becomes the top), f is empty, f < d and f equals d cut
// after f's highest bit, or f > d and d equals f cut after d's highest bit
// (f becomes the top). A chain's sets, sorted descending, are each the
// first popcount(set) of the top's bit positions: the core's columns are
// those positions ascending, its sizes the sets' bit counts.
GroupingCore *plan_grouping_sets(MemCtx *ctx, List *clause, int, int &count) {
  GrpVec all = nullptr;
  foreach_cell(c, clause) all = vector_cross_product(all, grouping2vector(static_cast<Node *>(lfirst(c))));
  if (all == nullptr) all = gvec_of(0);
  const uint32_t n = all[0];
  auto *used = static_cast<bool *>(mc_alloc0(curr_mem(), n + 1));
  auto *chain = static_cast<uint32_t *>(mc_alloc0(curr_mem(), sizeof(uint32_t) * (n + 1)));
  auto *cores = static_cast<GroupingCore *>(mc_alloc0(ctx, sizeof(GroupingCore) * n));
  count = 0;
  for (uint32_t first = 1; first <= n; first++) {
    if (used[first]) continue;
    used[first] = true;
    uint32_t d = all[first];
    int len = 0;
    chain[len++] = d;
    for (uint32_t i = first + 1; i <= n; i++) {
      if (used[i]) continue;
      const uint32_t f = all[i];
      bool joins = false, top = false;
      if (d == 0) {
        joins = top = true;
      } else if (f == 0) {
        joins = true;
      } else if (f < d) {
        joins = f == (d & gvec_upto(f));
      } else if (d == (f & gvec_upto(d))) {
        joins = top = true;
      }
      if (!joins) continue;
      used[i] = true;
      chain[len++] = f;
      if (top) d = f;
    }
    int step = 2;
    QuickSort<uint32_t>(chain, 0, len - 1, step);
    GroupingCore &core = cores[count++];
    core.len = std::popcount(d);
    core.count = len;
    core.columns = static_cast<int32_t *>(mc_alloc0(ctx, sizeof(int32_t) * (core.len > 0 ? core.len : 1)));
    core.sizes = static_cast<int32_t *>(mc_alloc0(ctx, sizeof(int32_t) * len));
    int k = 0;
    for (int b = 0; b < 32; b++)
      if (d & (uint32_t{1} << b)) core.columns[k++] = b;
    for (int s = 0; s < len; s++) core.sizes[s] = std::popcount(chain[s]);
  }
  return cores;
}
