// SELECT analysis: the clause analysers run in a fixed order on a new
// query level, and the rules that tie the clauses together (grouping,
// DISTINCT and ordering, LIMIT values, the select-list size).
#include <cstdio>
#include <cstring>

#include "catalog/table.h"
#include "charset/charset.h"
#include "charset/strconv.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "frame/session_state.h"
#include "parser/gram_build.h"
#include "parser/gram_nodes.h"
#include "parser/gram_table.h"
#include "parser/lexer.h"
#include "parser/parse.h"
#include "parser/sql_print.h"
#include "parser/walkers.h"
#include "sql/analyze_oper.h"
#include "sql/analyze_param.h"
#include "sql/analyze_pivot.h"
#include "sql/analyze_select.h"
#include "sql/analyze_vpd.h"
#include "sql/analyze_window.h"
#include "sql/expr_iface.h"
#include "sql/expr_make.h"
#include "sql/parse_expr.h"
#include "types/cast.h"
#include "types/type_table.h"

// Error rows without a constant of their own.
constexpr int kErrForUpdateColumn = 648;  // FOR UPDATE OF an unread column
constexpr int kErrStarWithoutFrom = 651;  // "*" without FROM
constexpr int kErrStarQualifier = 652;  // q.* naming no relation
constexpr int kErrTriggerRowStar = 653;  // NEW.* or OLD.* outside a trigger
constexpr int kErrOrderPosition = 952;  // ordering position outside the select list
constexpr int kErrGroupPosition = 953;  // GROUP BY position outside the select list
constexpr int kErrNoTarget = 983;  // empty select list
constexpr int kErrDistinctOrder = 1070;  // DISTINCT ordered by a non-target
constexpr int kErrOrderLimit = ERR_ORDER_LIMIT_OPTION;  // ordering-with-row-count option without ORDER BY and a count
constexpr int kErrGroupingArg = 1135;  // GROUPING argument not grouped
constexpr int kErrConnectByAggr = 1145;  // aggregate in CONNECT BY
constexpr int kErrStartWithAggr = 1146;  // aggregate or hierarchical pseudo column in START WITH

namespace {

constexpr int kMaxSelectItems = 2047;
constexpr int32_t kFunctionDef = 704;

struct SavedPos {
  int32_t so, eo;
  uint32_t sp, ep;
};
SavedPos save_pos() {
  const ParseThdState *st = parse_thd_state();
  return {st->err_start_offset, st->err_end_offset, st->err_start_pos, st->err_end_pos};
}
void restore_pos(const SavedPos &p) { set_parse_err_pos(p.so, p.eo, p.sp, p.ep); }
void pos_at(Node *n) {
  if (n != nullptr && n->tag < T_Query && node_has_loc(n)) {
    const LocNode *l = reinterpret_cast<const LocNode *>(n);
    set_parse_err_pos(l->start_offset, l->end_offset, static_cast<uint32_t>(l->start_pos),
                      static_cast<uint32_t>(l->end_pos));
  }
}

Query *outermost(Query *q) {
  while (q->parent != nullptr) q = q->parent;
  return q;
}

bool is_int_literal(Node *n, bool wide) {
  if (n == nullptr || n->tag != T_ConstNode) return false;
  const ConstNode *c = reinterpret_cast<const ConstNode *>(n);
  if (c->val.tag != T_Integer) return false;
  (void)wide;
  return true;
}
int literal_value(Node *n) { return static_cast<int>(reinterpret_cast<const ConstNode *>(n)->val.val.ival); }

bool has_compare(const Expr *e) { return e->type == nullptr || e->type->compare != nullptr; }
const char *type_name_of(const Expr *e) { return e->type && e->type->name ? e->type->name : ""; }

// ---- the walks of the clause rules ---------------------------------------------------------

// Whether e holds an aggregate call owned by level (arguments not entered),
// or, with grouping_too, a GROUPING or GROUPING_ID call.
struct AggrSearch {
  Query *level;
  bool grouping_too;
  bool any_level;
  bool found;
};
char find_aggr(Expr *e, void *p, void *) {
  AggrSearch *s = static_cast<AggrSearch *>(p);
  if (e == nullptr || s->found) return 0;
  if (e->tag == T_ExprAggr) {
    AggrNode *a = reinterpret_cast<ExprAggr *>(e)->aggr;
    if (s->any_level || (a != nullptr && a->level == s->level)) s->found = true;
    return 0;
  }
  if (s->grouping_too && (e->tag == T_ExprGrouping || e->tag == T_ExprGroupingId)) {
    s->found = true;
    return 0;
  }
  if (e->tag == T_ExprSubLink) return 0;
  return 1;
}
bool contains_aggr(Expr *e, Query *level, bool grouping_too, bool any_level) {
  AggrSearch s{level, grouping_too, any_level, false};
  traver_expr(e, find_aggr, &s, nullptr);
  return s.found;
}

// Whether e holds a hierarchical pseudo column (LEVEL and the like) of its
// own level; sub-links belong to other levels and are not entered.
char find_tree_pseudo_of_level(Expr *e, void *p, void *) {
  bool *found = static_cast<bool *>(p);
  if (e == nullptr || *found) return 0;
  if (e->tag == T_ExprTreePseudo) {
    *found = true;
    return 0;
  }
  return e->tag == T_ExprSubLink ? 0 : 1;
}
bool contains_tree_pseudo(Expr *e) {
  bool found = false;
  traver_expr(e, find_tree_pseudo_of_level, &found, nullptr);
  return found;
}

// The grouping rule: outside grouping expressions (the identical nodes, or
// an item's renamed copy of one), aggregate calls and GROUPING calls, a
// column of this level is a fault.
struct GroupCheck {
  Query *q;
  Expr *bad;
};
char not_in_group(Expr *e, void *p, void *) {
  GroupCheck *g = static_cast<GroupCheck *>(p);
  if (e == nullptr || g->bad != nullptr) return 0;
  if (group_key_of(g->q, e) != nullptr) return 0;
  switch (e->tag) {
    case T_ExprAggr:
    case T_ExprGrouping:
    case T_ExprGroupingId: return 0;
    case T_ExprAttr:
      if (reinterpret_cast<ExprAttr *>(e)->query == g->q->level) g->bad = e;
      return 0;
    default: return 1;
  }
}
Expr *ungrouped_column(Query *q, Expr *e) {
  GroupCheck g{q, nullptr};
  traver_expr(e, not_in_group, &g, nullptr);
  return g.bad;
}

const char *text_of(Expr *e) {
  if (e == nullptr) return "";
  if (e->name) return e->name;
  if (e->tag == T_ExprAttr) return reinterpret_cast<ExprAttr *>(e)->col_name;
  return "";
}

// A target takes a name without leaking it into other uses of its shared
// node: a named node is copied unless the name is the same.
Expr *name_target(Query *q, Expr *e, const char *alias) {
  // A hierarchical pseudo column's name is its own output name, never an
  // earlier item's alias: without an alias of its own it keeps it.
  if (alias == nullptr && e->tag == T_ExprTreePseudo) return e;
  if (e->name != nullptr) {
    if (alias != nullptr && cata_name_eq(alias, e->name)) return e;
    Expr *c = dup_expr(curr_mem(), e);
    c->name = const_cast<char *>(alias);
    return c;
  }
  if (alias == nullptr) return e;
  if (member(e, q->targets)) {
    Expr *c = dup_expr(curr_mem(), e);
    c->name = const_cast<char *>(alias);
    return c;
  }
  e->name = const_cast<char *>(alias);
  return e;
}

// The columns of relation r expanded for "*" (deleted and label columns of
// base tables left out, and columns already plain targets).
void expand_relation(Query *q, Relation *r, List **out) {
  Table *t = r->tag == T_RTable ? static_cast<RTable *>(r)->object : nullptr;
  for (int i = 0; i < r->column_count; i++) {
    RColumn *c = r->column_map[i];
    if (c->hidden) continue;
    if (t != nullptr && i < t->field_num && (t->fields[i].deleted || t->fields[i].zls_opt || t->fields[i].hidden))
      continue;
    Expr *ref = nullptr;
    foreach_cell(x, q->columns) {
      Expr *e = static_cast<Expr *>(lfirst(x));
      if (e->tag == T_ExprAttr && reinterpret_cast<ExprAttr *>(e)->rel == r && reinterpret_cast<ExprAttr *>(e)->col_no == i)
        ref = e;
    }
    if (ref != nullptr && member(ref, q->targets)) continue;
    if (ref == nullptr) {
      ref = make_expr_attr(nullptr, r, i);
      ExprAttr *a = reinterpret_cast<ExprAttr *>(ref);
      a->query = q->level;
      a->schema_id = r->schema_id;
      a->rel_name = r->alias ? r->alias : r->name;
      q->columns = lcons(ref, q->columns);
    }
    *out = lappend(*out, ref);
  }
  r->star_expanded = true;
}

// The name a MYSQL-mode session gives an unnamed target: a string literal
// its value in UTF-8, a NULL literal "NULL", anything else its text in the
// statement, in UTF-8 and without double quotes. A literal's value is
// already in the database's character set (the lexer converted it); the
// statement text is in the set it was sent in.
const char *source_name(const SelectStmt *stmt, const TargetNode *item) {
  const CharSet *text_cset = stmt->sql_charset ? static_cast<const CharSet *>(stmt->sql_charset) : curr_thd()->sess_cset;
  auto to_utf8 = [](const CharSet *from, const char *s, size_t n) -> char * {
    const CharSet *utf8 = &zp_charset_utf8_general_ci;
    if (from == nullptr || from == utf8 ||
        (from->charset_name && std::strcmp(from->charset_name, utf8->charset_name) == 0)) {
      char *d = static_cast<char *>(mc_alloc(curr_mem(), n + 1));
      std::memcpy(d, s, n);
      d[n] = '\0';
      return d;
    }
    int out = 0;
    return strconv(curr_mem(), from, utf8, s, static_cast<int>(n), &out);
  };
  const Node *raw = item->expr;
  if (raw != nullptr && raw->tag == T_ConstNode) {
    const ConstNode *k = reinterpret_cast<const ConstNode *>(raw);
    if (k->val.tag == T_Null) return "NULL";
    if (k->val.tag == T_String && k->type_name == nullptr && k->val.val.str != nullptr)
      return to_utf8(curr_thd()->work_cset, k->val.val.str, std::strlen(k->val.val.str));
  }
  const char *text;
  size_t n;
  if (stmt->sql_text != nullptr && item->end_offset > item->start_offset && item->start_offset >= 0) {
    text = stmt->sql_text + item->start_offset;
    n = static_cast<size_t>(item->end_offset - item->start_offset);
  } else {  // a statement kept without its request text
    text = strof(const_cast<Node *>(raw));
    n = std::strlen(text);
  }
  char *name = to_utf8(text_cset, text, n);
  char *d = name;
  for (const char *p = name; *p; ++p)
    if (*p != '"') *d++ = *p;
  *d = '\0';
  return name;
}

}  // namespace

bool expr_has_aggr_of(Expr *e, Query *level) { return contains_aggr(e, level, false, false); }

// group_key_of: the identical node first; a second name of an expression
// is a shallow copy of it (name_target), which stays the same key.
Expr *group_key_of(Query *q, Expr *e) {
  if (e == nullptr) return nullptr;
  if (member(e, q->group_exprs)) return e;
  foreach_cell(c, q->group_exprs)
    if (expr_renamed_copy(e, static_cast<Expr *>(lfirst(c)))) return static_cast<Expr *>(lfirst(c));
  return nullptr;
}

// parse_targets: each select-list item with the error position on it:
// "*" over every FROM relation, q.* over the relations q names, any other
// expression through parse_expr; aliases set without leaking into shared
// nodes; at most 2047 written items.
List *parse_targets(Query *q, SelectStmt *stmt) {
  int written = 0;
  const SavedPos saved = save_pos();
  if (q->snapshot) {
    // A snapshot query reads the row's snapshot column first, which only a
    // single base table has: other FROM lists are refused here as the
    // planner refuses them, before the column is looked for.
    if (length(q->from_list) != 1) zp_raise(ZP_ERROR, ERR_SNAPSHOT_ONE_TABLE);
    if (static_cast<Relation *>(lfirst(q->from_list))->tag != T_RTable) zp_raise(ZP_ERROR, ERR_SNAPSHOT_NOT_TABLE);
    Expr *f = parse_ident(q, reinterpret_cast<Node *>(names2ident("#F")));
    if (f == nullptr) zp_raise(ZP_ERROR, ERR_FIELD_NO_EXIST, "#F");
    q->targets = lappend(q->targets, f);
  }
  const SessionState *conn = curr_thd()->conn;
  const bool mysql_names = conn != nullptr && conn->compat_mode == CMODE_MYSQL;
  foreach_cell(c, stmt->target_list) {
    TargetNode *item = static_cast<TargetNode *>(lfirst(c));
    if (++written > kMaxSelectItems) zp_raise(ZP_ERROR, ERR_5271);
    pos_at(reinterpret_cast<Node *>(item));
    Node *raw = item->expr;
    if (raw != nullptr && raw->tag == T_AliasNode) {
      AliasNode *a = reinterpret_cast<AliasNode *>(raw);
      const bool star = a->col_names == nullptr && a->name && std::strcmp(a->name, "*") == 0;
      const bool qstar = a->col_names != nullptr && std::strcmp(static_cast<const char *>(lfirst(a->col_names)), "*") == 0;
      if (star) {
        if (q->from_list == nullptr) zp_raise(ZP_ERROR, kErrStarWithoutFrom);
        List *exp = nullptr;
        foreach_cell(r, q->from_list) expand_relation(q, static_cast<Relation *>(lfirst(r)), &exp);
        foreach_cell(e, exp) q->targets = lappend(q->targets, lfirst(e));
        continue;
      }
      if (qstar) {
        List *exp = nullptr;
        bool any = false;
        foreach_cell(r, q->from_list) {
          Relation *rel = static_cast<Relation *>(lfirst(r));
          if (cmp_rela_name(rel, a->name)) {
            expand_relation(q, rel, &exp);
            any = true;
          } else if (RSubJoin *j = as_join(rel)) {
            if (Relation *m = get_join_member(j, a->name)) {
              // The join columns that stem from member m.
              for (int i = 0; i < j->column_count; i++) {
                RColumn *col = j->column_map[i];
                if (col->merged || col->hidden || col->orig_expr == nullptr || col->orig_expr->tag != T_ExprAttr) continue;
                if (reinterpret_cast<ExprAttr *>(col->orig_expr)->rel != m &&
                    reinterpret_cast<ExprAttr *>(col->expr)->rel != m)
                  continue;
                Expr *ref = parse_attr(q, curr_thd()->db_id, 0, j->alias, col->name);
                if (ref == nullptr) ref = make_expr_attr(nullptr, j, i);
                exp = lappend(exp, ref);
              }
              any = true;
            }
          }
        }
        // NEW.* and OLD.* name a trigger's row, and no trigger is being
        // compiled here.
        if (!any && (cata_name_eq(a->name, "NEW") || cata_name_eq(a->name, "OLD")))
          zp_raise(ZP_ERROR, kErrTriggerRowStar, a->name);
        if (!any) zp_raise(ZP_ERROR, kErrStarQualifier, a->name);
        foreach_cell(e, exp) q->targets = lappend(q->targets, lfirst(e));
        continue;
      }
    }
    Expr *e = parse_expr(q, raw);
    if (e == nullptr) zp_raise(ZP_ERROR, kErrNoTarget);
    const char *alias = item->alias;
    if (alias == nullptr && mysql_names && e->tag != T_ExprAttr) alias = source_name(stmt, item);
    q->targets = lappend(q->targets, name_target(q, e, alias));
  }
  restore_pos(saved);
  return nullptr;
}

// check_target_list: with aggregates or grouping, every target's columns
// of this level lie inside grouping expressions or aggregate calls (118);
// not applied when def_group_by_mode is 1.
void check_target_list(Query *q, List *raw) {
  if (def_group_by_mode == 1) return;
  if (q->aggregates == nullptr && q->group_exprs == nullptr && q->grouping == nullptr) return;
  // Target i is grammar item i when every item gave one visible target
  // ahead of the hidden ones: no * among the items, the first items'
  // worth of targets visible, and no visible one after them.
  int visible = 0, lead = 0, items = 0;
  bool star = false;
  foreach_cell(r, raw) {
    Node *x = static_cast<TargetNode *>(lfirst(r))->expr;
    star = star || (x != nullptr && x->tag == T_AliasNode);
    items++;
  }
  foreach_cell(c, q->targets) {
    const bool shown = !(static_cast<Expr *>(lfirst(c))->tflags & EXPR_TF_HIDDEN);
    visible += shown ? 1 : 0;
    if (shown && lead == visible - 1) lead++;
  }
  List *item = raw != nullptr && !star && visible == items && lead == items ? raw : nullptr;
  foreach_cell(c, q->targets) {
    Expr *e = static_cast<Expr *>(lfirst(c));
    Node *at = item != nullptr ? static_cast<Node *>(lfirst(item)) : nullptr;
    if (item != nullptr) item = lnext(item);
    if (e->tflags & EXPR_TF_HIDDEN) continue;
    if (Expr *bad = ungrouped_column(q, e)) {
      pos_at(at);
      zp_raise(ZP_ERROR, ERR_OUT_ITEM, text_of(bad));
    }
  }
}

namespace {

// The grouping expression for a plain GROUP BY item.
Expr *group_expr(Query *q, Node *raw) {
  Expr *e;
  if (is_int_literal(raw, true)) {
    const int n = literal_value(raw);
    if (n < 1 || n > length(q->targets)) zp_raise(ZP_ERROR, kErrGroupPosition, n);
    e = static_cast<Expr *>(nth(n - 1, q->targets));
    // A window function is computed above the grouping it would key.
    if (expr_has_window_of(e, q->level)) zp_raise(ZP_ERROR, EXPR_ERR, text_of(e));
  } else {
    e = parse_expr(q, raw);
  }
  // JSON has no order yet either: its own rule names the type.
  if (e->type && e->type->type_id == TID_JSON) zp_raise(ZP_ERROR, ERR_GRP_JSON);
  if (!has_compare(e)) zp_raise(ZP_ERROR, ERR_GRP_NO_COMP);
  if (contains_aggr(e, q->level, false, false)) zp_raise(ZP_ERROR, ERR_AGGR_GRP_COND);
  return e;
}

GroupRef *group_ref(Query *q, Expr *e) {
  int pos = member_no(e, q->group_exprs);
  if (pos < 0) {
    q->group_exprs = lappend(q->group_exprs, e);
    pos = length(q->group_exprs) - 1;
  }
  GroupRef *g = static_cast<GroupRef *>(mc_alloc0(curr_mem(), sizeof(GroupRef)));
  g->tag = static_cast<NodeTag>(TAG_GROUPREF);
  g->position = pos;
  return g;
}

// sets_members: items is the member list of GROUPING SETS, whose plain
// items are each a set of their own, so a repeat there is a repeated set
// (kept once by the planner), not a repeated key.
List *group_list(Query *q, List *items, bool sets_members = false) {
  List *out = nullptr, *seen = nullptr;
  foreach_cell(c, items) {
    Node *raw = static_cast<Node *>(lfirst(c));
    if (raw != nullptr && raw->tag == T_GroupSetNode) {
      GroupSetNode *src = reinterpret_cast<GroupSetNode *>(raw);
      GroupSetNode *g = new_node<GroupSetNode>(T_GroupSetNode);
      g->group_kind = src->group_kind;
      g->items = group_list(q, src->items, src->group_kind == GSET_SETS);
      out = lappend(out, g);
      continue;
    }
    pos_at(raw);
    Expr *e = group_expr(q, raw);
    if (!sets_members && member(e, seen)) zp_raise(ZP_ERROR, ERR_GRP_REPEAT, text_of(e));
    seen = lappend(seen, e);
    out = lappend(out, group_ref(q, e));
  }
  return out;
}

}  // namespace

namespace {

// The masks of q's GROUPING and GROUPING_ID calls: with n grouping
// expressions, expression i is bit n - 1 - i (the first the highest); an
// argument that is no grouping expression raises 1135. With a plain GROUP
// BY (no grouping construct) every mask is 0: there is one set.
void set_grouping_masks(Query *q) {
  const int n = length(q->group_exprs);
  const bool plain = q->grouping == nullptr;
  auto mask_of = [&](Expr *arg) -> int32_t {
    const int i = member_no(arg, q->group_exprs);
    if (i < 0) zp_raise(ZP_ERROR, kErrGroupingArg, text_of(arg));
    return plain ? 0 : static_cast<int32_t>(uint32_t{1} << (n - 1 - i));
  };
  foreach_cell(c, q->grouping_funcs) {
    Expr *g = static_cast<Expr *>(lfirst(c));
    if (g->tag == T_ExprGrouping) {
      ExprGrouping *x = reinterpret_cast<ExprGrouping *>(g);
      x->mask = mask_of(x->arg);
    } else if (g->tag == T_ExprGroupingId) {
      ExprGroupingId *x = reinterpret_cast<ExprGroupingId *>(g);
      x->mask = 0;
      foreach_cell(a, x->args) x->mask |= mask_of(static_cast<Expr *>(lfirst(a)));
    }
  }
}

}  // namespace

// parse_group: ROLLUP, CUBE and GROUPING SETS keep their shape over
// analysed items; a plain item is an expression or a select-list position
// (953), comparable (243), not JSON (1316), without an aggregate of this
// level (129), not twice in one list (130); each becomes a GroupRef into
// the query's distinct grouping expressions.
List *parse_group(Query *q, List *items) {
  const SavedPos saved = save_pos();
  List *out = group_list(q, items);
  restore_pos(saved);
  return out;
}

// make_sort_item: the analysed key of a raw ordering item; an integer
// literal is a select-list position (952); the key must be comparable
// (237). Direction -1 for ">", NULLs first for NULLS FIRST, last for NULLS
// LAST, by default first exactly when descending.
SortItem *make_sort_item(Query *q, Node *raw, Expr **expr_out) {
  SortByNode *s = reinterpret_cast<SortByNode *>(raw);
  Expr *e;
  if (is_int_literal(s->expr, false)) {
    const int n = literal_value(s->expr);
    if (n < 1 || n > length(q->targets)) zp_raise(ZP_ERROR, kErrOrderPosition, n);
    e = static_cast<Expr *>(nth(n - 1, q->targets));
  } else {
    e = parse_expr(q, s->expr);
  }
  if (!has_compare(e)) zp_raise(ZP_ERROR, ERR_NO_COMP_FUNC, type_name_of(e));
  SortItem *k = new_node<SortItem>(T_SortItem);
  k->expr = e;
  k->direction = (s->order_op && std::strcmp(s->order_op, ">") == 0) ? -1 : 1;
  k->nulls_first = s->nulls_order == 1 ? true : s->nulls_order == 2 ? false : k->direction < 0;
  if (expr_out) *expr_out = e;
  return k;
}

// parse_order: nothing for a one-row aggregate query; with grouping the
// grouping rule (131); with DISTINCT a key must be a target (1070, or the
// query sorts apart from its DISTINCT when def_group_by_mode is 1); a key
// twice raises 132.
void parse_order(Query *q, List *items) {
  if (q->aggregates != nullptr && q->group_exprs == nullptr) return;
  foreach_cell(c, items) {
    Node *raw = static_cast<Node *>(lfirst(c));
    pos_at(reinterpret_cast<SortByNode *>(raw)->expr);
    Expr *e = nullptr;
    SortItem *k = make_sort_item(q, raw, &e);
    if ((q->aggregates != nullptr || q->group_exprs != nullptr) && def_group_by_mode != 1) {
      if (ungrouped_column(q, e) != nullptr) zp_raise(ZP_ERROR, ERR_ORDER_ITEM_CHECK, text_of(e));
    } else if (q->distinct && !member(e, q->targets)) {
      if (def_group_by_mode == 1)
        q->distinct_apart = true;
      else
        zp_raise(ZP_ERROR, kErrDistinctOrder);
    }
    foreach_cell(o, q->order_by) {
      if (static_cast<SortItem *>(lfirst(o))->expr == e) zp_raise(ZP_ERROR, ERR_AGGR_REPEAT, text_of(e));
    }
    q->order_by = lappend(q->order_by, k);
  }
  if (q->distinct) {
    foreach_cell(c, q->targets)
      if (!has_compare(static_cast<Expr *>(lfirst(c)))) q->distinct_apart = true;
  }
}

namespace {

constexpr int64_t kNoLimitValue = INT64_MIN;

// The value sent for LIMIT or OFFSET parameter e (raw node raw) as an
// INTEGER; kNoLimitValue for a NULL value. A value that does not convert
// raises 91 "limit子句参数类型错误" with the parameter's number.
int64_t limit_param_value(Query *q, Node *raw, Expr *e) {
  ZPVar &z = reinterpret_cast<ExprConst *>(param2const(q, e))->value;
  if (var_is_null(&z)) return kNoLimitValue;
  ZPVar out{};
  const ZPVar *src = &z;
  if (e->type->type_id != TID_I4) {
    bool ok = false;
    try {
      ok = convert_data(&z, e->type->type_id, &out, TID_I4, -1);
    } catch (const ZPEx &) {
      ok = false;
    }
    if (!ok || var_is_null(&out)) {
      const int no = raw->tag == T_Ident ? reinterpret_cast<Ident *>(raw)->param_no : 0;
      char text[32];
      std::snprintf(text, sizeof text, "参数%d", no);
      zp_raise(ZP_ERROR, ERR_PARSE_INFO, "limit子句参数类型错误", mc_strdup(curr_mem(), text));
    }
    src = &out;
  }
  int32_t x;
  std::memcpy(&x, var_data(src), sizeof x);
  var_free(&out);
  return x;
}

// A LIMIT or OFFSET numeral too long for INTEGER (the lexer hands it over
// as text, possibly with a leading minus): a whole number is taken as a
// BIGINT, held at the 64-bit limits; a fraction or an exponent raises 91
// "limit子句参数类型错误" with the text.
int64_t limit_numeral(const char *text) {
  const char *p = text;
  const bool neg = *p == '-';
  if (neg) ++p;
  if (*p == '\0') zp_raise(ZP_ERROR, ERR_PARSE_INFO, "limit子句参数类型错误", mc_strdup(curr_mem(), text));
  int64_t v = 0;
  for (; *p; ++p) {
    if (*p < '0' || *p > '9') zp_raise(ZP_ERROR, ERR_PARSE_INFO, "limit子句参数类型错误", mc_strdup(curr_mem(), text));
    if (v <= (INT64_MAX - 9) / 10) v = v * 10 + (*p - '0');
    else v = INT64_MAX;
  }
  return neg ? -v : v;
}

}  // namespace

// Raises 91 for a negative row count or offset, with the value as text (the
// row's format takes two texts).
namespace {
[[noreturn]] void raise_negative_limit(int64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "%lld", static_cast<long long>(v));
  zp_raise(ZP_ERROR, ERR_PARSE_INFO, "limit子句参数不能为负值", text);
}
}  // namespace

// parse_limit: an integer literal is taken as it is (one beyond INTEGER as
// a BIGINT; counts past 2^31 - 1 are held there, more rows than a table
// holds); a parameter (LIMIT ?)
// of unknown type is typed INTEGER and left to run time (the outermost
// query defers its plan); a parameter with a value sent takes that value,
// converted to INTEGER (91 "limit子句参数类型错误" when it does not
// convert; a NULL value sets no limit); a negative value raises 91.
void parse_limit(Query *q, Node *value, bool is_count) {
  int64_t v;
  if (value == nullptr) {
    v = is_count ? -1 : 0;
  } else if (value->tag == T_Integer) {
    v = reinterpret_cast<const Value *>(value)->val.ival;
  } else if (value->tag == T_Numeric) {
    v = limit_numeral(reinterpret_cast<const Value *>(value)->val.str);
  } else if (is_int_literal(value, true)) {
    v = reinterpret_cast<const ConstNode *>(value)->val.val.ival;
  } else {
    Expr *e = parse_expr(q, value);
    if (e != nullptr && e->tag == T_ExprParam) {
      if (e->type == nullptr || e->type->type_id == TID_NULL) {
        e->type = get_type(TID_I4);
        e->typmod = -1;
        Query *root = q;
        while (root->parent != nullptr) root = root->parent;
        root->defer_plan = true;
        return;
      }
      v = limit_param_value(q, value, e);
      if (v == kNoLimitValue) {
        v = is_count ? -1 : 0;
        value = nullptr;
      }
    } else {
      if (e == nullptr || e->tag != T_ExprConst || e->type == nullptr ||
          (e->type->type_id != TID_I4 && e->type->type_id != TID_I8 && e->type->type_id != TID_I2 &&
           e->type->type_id != TID_I1))
        zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
      const ZPVar &z = reinterpret_cast<ExprConst *>(e)->value;
      if (e->type->type_id == TID_I8) {
        v = z.val.i8;
      } else if (e->type->type_id == TID_I4) {
        int32_t x;
        std::memcpy(&x, z.val.bytes, sizeof x);
        v = x;
      } else if (e->type->type_id == TID_I2) {
        int16_t x;
        std::memcpy(&x, z.val.bytes, sizeof x);
        v = x;
      } else {
        v = static_cast<int8_t>(z.val.bytes[0]);
      }
      if (v < 0) raise_negative_limit(v);
    }
  }
  if (value != nullptr && v < 0) raise_negative_limit(v);
  if (v > INT32_MAX) v = INT32_MAX;
  if (is_count)
    q->limit_count = static_cast<int32_t>(v);
  else
    q->limit_offset = static_cast<int32_t>(v);
}

// parse_for_update: plain FOR UPDATE marks every base table; OF
// [schema.]table.column marks the column's reference and its relation
// (648 when the query reads no such column).
void parse_for_update(Query *q, List *items) {
  foreach_cell(c, items) {
    const char *item = static_cast<const char *>(lfirst(c));
    if (item == nullptr) {
      foreach_cell(r, q->from_list) {
        Relation *rel = static_cast<Relation *>(lfirst(r));
        if (rel->tag == T_RTable) rel->for_update = true;
      }
      continue;
    }
    const char *dot = std::strrchr(item, '.');
    const char *col = dot ? dot + 1 : item;
    char *rel = nullptr;
    if (dot != nullptr) {
      const char *start = dot;
      while (start > item && start[-1] != '.') --start;
      rel = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(dot - start) + 1));
      std::memcpy(rel, start, static_cast<size_t>(dot - start));
      rel[dot - start] = '\0';
    }
    Expr *e = find_parsed_attr(q->columns, 0, rel, col);
    if (e == nullptr) zp_raise(ZP_ERROR, kErrForUpdateColumn, item);
    ExprAttr *a = reinterpret_cast<ExprAttr *>(e);
    a->for_update = 1;
    if (a->rel != nullptr) a->rel->for_update = true;
  }
}

// parse_with_list: each item is analysed as a FROM sub-query and becomes
// visible to the whole statement (the outermost query's with_items).
void parse_with_list(Query *q, List *items) {
  foreach_cell(c, items) {
    Node *item = static_cast<Node *>(lfirst(c));
    if (static_cast<int32_t>(item->tag) == kFunctionDef) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    Relation *r = parse_relation(q, item, REL_READ);
    if (r == nullptr || r->tag != T_RSubQry) zp_raise(ZP_ERROR, ERR_SUB_QRY_TYPE);
    Query *top = outermost(q);
    top->with_items = lappend(top->with_items, r);
  }
}

namespace {

// Hints: the text parsed in the grammar's hint mode with the error
// position and parse errors of the statement put aside; a hint that does
// not parse is ignored.
void parse_hints(Query *q, const char *hint) {
  Thd *t = curr_thd();
  const SavedPos pos = save_pos();
  ParseErr *errs = t->parse_errs, *tail = t->parse_errs_tail;
  t->parse_errs = t->parse_errs_tail = nullptr;
  clear_parse_err_pos();
  try {
    // The hint text as a whole is the hint statement: each of its hints
    // joins the query's list.
    List *l = parse_str(hint, 0, PARSE_STR_HINTS);
    foreach_cell(c, l)
      if (lfirst(c) != nullptr) q->hints = lappend(q->hints, lfirst(c));
  } catch (const ZPEx1 &) {
    t->err_level = t->err_no = t->err_code = 0;
    t->err_msg[0] = '\0';
  }
  t->parse_errs = errs;
  t->parse_errs_tail = tail;
  restore_pos(pos);
}

// The hidden ROWID targets of a session that asked for them.
void add_rowid_targets(Query *q) {
  foreach_cell(c, q->from_list) {
    Relation *r = static_cast<Relation *>(lfirst(c));
    if (r->tag != T_RTable) continue;
    Expr *ref = nullptr;
    foreach_cell(x, q->columns) {
      Expr *e = static_cast<Expr *>(lfirst(x));
      if (e->tag == T_ExprAttr && reinterpret_cast<ExprAttr *>(e)->rel == r &&
          reinterpret_cast<ExprAttr *>(e)->col_no == PSEUDO_ROWID)
        ref = e;
    }
    if (ref == nullptr) {
      ref = make_expr_attr(nullptr, r, PSEUDO_ROWID);
      reinterpret_cast<ExprAttr *>(ref)->query = q->level;
      q->columns = lcons(ref, q->columns);
    }
    if (q->parent == nullptr) {
      Expr *hidden = dup_expr(curr_mem(), ref);
      hidden->tflags |= EXPR_TF_HIDDEN;
      q->targets = lappend(q->targets, hidden);
    }
  }
}

// The HAVING rule: outside aggregate calls of this level, columns of this
// level lie inside grouping expressions.
void check_having(Query *q, Expr *having) {
  if (Expr *bad = ungrouped_column(q, having)) zp_raise(ZP_ERROR, ERR_HAV_EXPR_CHECK, text_of(bad));
}

}  // namespace

// A new SELECT level: kind, prepare type and self reference; a sub-query
// inherits its parent's parameters, lock wait and read-only state, an
// outermost statement takes them from the statement (read-only unless FOR
// UPDATE) and restarts the thread's column numbering.
Query *new_select_level(Query *parent, SelectStmt *stmt, int pt, List *outer_params) {
  Query *q = new_node<Query>(T_Query);
  q->kind = QRY_SELECT;
  q->prepare_type = static_cast<PrepareType>(pt);
  q->level = q;
  q->parent = parent;
  q->limit_count = -1;
  q->stmt_attr = stmt->dml_flags;
  if (parent != nullptr) {
    q->outer_params = parent->outer_params;
    q->param_count = parent->param_count;
    q->lock_wait = parent->lock_wait;
    q->read_only = parent->read_only;
  } else {
    curr_thd()->col_id_no = 0;  // the column ids of the join estimates start again per statement
    q->outer_params = outer_params;
    q->lock_wait = stmt->wait;
    q->read_only = stmt->for_update == nullptr;
    q->parallel = stmt->parallel;
  }
  return q;
}

// parse_select, in this order: the query level; hints; WITH; FROM (DUAL
// when none); the select list (983 when empty) and its column names (142);
// WHERE (no aggregate 114, BOOLEAN 100); DISTINCT and CONNECT BY; GROUP
// BY; HAVING (128); ORDER BY; INTO; hidden ROWID targets; FOR UPDATE; the
// grouping rule; LIMIT and OFFSET. A statement that carries a set
// operation goes to parse_setop, so every caller takes both forms. A PIVOT
// or UNPIVOT clause rewrites the select list (and GROUP BY or WHERE) right
// after FROM. INTO lists are not supported yet.
Query *parse_select(Query *parent, Node *node, int pt, List *outer_params) {
  if (node == nullptr || node->tag != T_SelectStmt) zp_raise(ZP_ERROR, ERR_SUB_QRY_TYPE);
  SelectStmt *stmt = reinterpret_cast<SelectStmt *>(node);
  if (stmt->set_op != SETOP_NONE) return parse_setop(parent, node, pt, outer_params);
  Query *q = new_select_level(parent, stmt, pt, outer_params);
  if (stmt->snapshot) {
    q->snapshot = true;
    q->snapshot_no = stmt->snap_no;
    q->snapshot_after = stmt->snap_after;
    q->snapshot_start = stmt->snap_start;
  }
  if (stmt->hint != nullptr) parse_hints(q, stmt->hint);
  if (stmt->with_list != nullptr) parse_with_list(q, stmt->with_list);

  q->stage = QSTAGE_FROM;
  List *from = stmt->from_list;
  if (from == nullptr) {
    TabNode *dual = new_node<TabNode>(T_TabNode);
    dual->name = const_cast<char *>("DUAL");
    from = lappend(nullptr, dual);
  }
  parse_from_clause(q, from, REL_READ);

  q->stage = QSTAGE_TARGETS;
  parse_pivot_unpivot(q, stmt);
  parse_targets(q, stmt);
  if (q->targets == nullptr) zp_raise(ZP_ERROR, kErrNoTarget);
  if (stmt->create_columns != nullptr) {
    if (length(stmt->create_columns) != length(q->targets)) zp_raise(ZP_ERROR, ERR_CRE_AS_COL_NUM);
    List *n = stmt->create_columns;
    for (List *c = q->targets; c; c = c->next, n = n->next) {
      Expr *e = static_cast<Expr *>(lfirst(c));
      // The grammar gives each listed column as a ColumnDef with its name.
      const char *name = static_cast<ColumnDef *>(lfirst(n))->name;
      c->data.ptr = name_target(q, e, name);
    }
  }

  q->stage = QSTAGE_WHERE;
  if (stmt->where_clause != nullptr) {
    Expr *w = null_as_bool(parse_expr(q, stmt->where_clause));
    if (w != nullptr) {
      const SavedPos saved = save_pos();
      pos_at(stmt->where_clause);
      if (contains_aggr(w, q->level, true, true)) zp_raise(ZP_ERROR, ERR_WHERE_AGGR);
      if (w->type == nullptr || w->type->type_id != TID_BOOL) zp_raise(ZP_ERROR, ERR_MUST_BOOL);
      restore_pos(saved);
    }
    q->where = w;
  }
  q->where = merge_vpd_filters(q, q->where);

  q->stage = QSTAGE_GROUP;
  q->distinct = stmt->distinct != 0;
  if (stmt->connect_by != nullptr) {
    q->nocycle = stmt->nocycle != 0;
    q->connect_by = parse_expr(q, stmt->connect_by);
    if (contains_aggr(q->connect_by, q->level, false, true)) zp_raise(ZP_ERROR, kErrConnectByAggr, strof(stmt->connect_by));
    if (stmt->start_with != nullptr) {
      q->start_with = parse_expr(q, stmt->start_with);
      // START WITH picks the roots before any hierarchy exists: no
      // aggregate and no pseudo column such as LEVEL.
      if (contains_aggr(q->start_with, q->level, false, true) || contains_tree_pseudo(q->start_with))
        zp_raise(ZP_ERROR, kErrStartWithAggr, strof(stmt->start_with));
    }
    if (stmt->keep_cond != nullptr) q->keep = parse_expr(q, stmt->keep_cond);
  }
  if (stmt->group_list != nullptr) {
    q->grouping = parse_group(q, stmt->group_list);
    bool plain = true;
    foreach_cell(c, q->grouping)
      if (static_cast<Node *>(lfirst(c))->tag != static_cast<NodeTag>(TAG_GROUPREF)) plain = false;
    // A plain GROUP BY is one grouping set: GROUPING and GROUPING_ID read
    // no set column there and give 0.
    if (plain) q->grouping = nullptr;
    // Grouping-set masks and the set id have one bit per grouping
    // expression.
    if (!plain && length(q->group_exprs) > 32) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    set_grouping_masks(q);
  }
  if (stmt->having != nullptr) {
    q->having = parse_expr(q, stmt->having);
    if (def_group_by_mode != 1) {
      const SavedPos saved = save_pos();
      pos_at(stmt->having);
      check_having(q, q->having);
      restore_pos(saved);
    }
  }

  q->stage = QSTAGE_ORDER;
  if (stmt->rsv_flag1 != 0 && (stmt->sort_list == nullptr || stmt->limit == nullptr))
    zp_raise(ZP_ERROR, kErrOrderLimit);
  q->order_limit_flag = stmt->rsv_flag1 != 0;
  if (stmt->sort_list != nullptr) parse_order(q, stmt->sort_list);
  // GROUPING calls met in HAVING and ORDER BY get their masks as well.
  if (stmt->group_list != nullptr) set_grouping_masks(q);
  q->order_option = stmt->rsv_flag2 != 0;

  q->stage = QSTAGE_DONE;
  if (stmt->into_list != nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  Thd *thd = curr_thd();
  if (stmt->create_table == nullptr && q->aggregates == nullptr && !q->distinct && thd->conn != nullptr &&
      thd->conn->return_rowid && (pt == PREP_DIRECT || pt == PREP_PLANNED))
    add_rowid_targets(q);
  if (stmt->for_update != nullptr) parse_for_update(q, stmt->for_update);
  q->into_table = stmt->create_table;
  q->into_table_temp = static_cast<int8_t>(stmt->temp_kind);
  check_target_list(q, stmt->target_list);
  if (q->where != nullptr && contains_aggr(q->where, q->level, false, false)) zp_raise(ZP_ERROR, ERR_WHERE_AGGR);
  q->has_limit = stmt->limit != nullptr;
  if (stmt->limit_comma) {
    parse_limit(q, stmt->offset, false);
    parse_limit(q, stmt->limit, true);
  } else {
    parse_limit(q, stmt->limit, true);
    parse_limit(q, stmt->offset, false);
  }
  if (q->serial_only) outermost(q)->serial_only = true;
  return q;
}
