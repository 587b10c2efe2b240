// INSERT, multi-table INSERT and RETURNING analysis; see analyze_dml.h.
// The analysis stays shallow: values are not matched to columns, cast or
// defaulted here (the planner and the insert execution do that).
#include <cstring>

#include "catalog/table.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parser/gram_build.h"
#include "parser/gram_dml.h"
#include "parser/gram_nodes.h"
#include "parser/lexer.h"
#include "parser/relation.h"
#include "sql/analyze_dml.h"
#include "sql/analyze_entry.h"
#include "sql/analyze_select.h"
#include "sql/expr_make.h"
#include "sql/parse_expr.h"

constexpr int kErrStarQualifierDml = 652;  // RETURNING r.* naming no relation

namespace analyze_insert {
namespace {

Query *new_dml_query(int kind, PrepareType prepare, List *list, int32_t attr, int32_t parallel) {
  Query *q = new_node<Query>(T_Query);
  q->kind = kind;
  q->level = q;
  q->limit_count = -1;
  q->prepare_type = prepare;
  q->outer_params = list;
  q->stmt_attr = attr;
  q->parallel = parallel;
  q->read_only = false;
  if (list != nullptr) q->param_count = 0;
  return q;
}

// The source query of an INSERT ... SELECT, a sub-query of q; a set
// operation goes through the same entry (parse_select hands it on).
Query *source_query(Query *q, Node *select, PrepareType prepare, List *list) {
  return parse_select(q, select, prepare, list);
}

// The reference to column i of relation r in q: the one already made, else
// a new one at the front of q's columns.
Expr *column_of(Query *q, Relation *r, int i) {
  foreach_cell(c, q->columns) {
    Expr *e = static_cast<Expr *>(lfirst(c));
    if (e->tag != T_ExprAttr) continue;
    ExprAttr *a = reinterpret_cast<ExprAttr *>(e);
    if (a->rel == r && a->col_no == i && a->row_kind == ATTR_ROW_CURRENT) return e;
  }
  Expr *e = make_expr_attr(nullptr, r, i);
  ExprAttr *a = reinterpret_cast<ExprAttr *>(e);
  a->query = q->level;
  a->schema_id = r->schema_id;
  a->rel_name = r->alias ? r->alias : r->name;
  q->columns = lcons(e, q->columns);
  return e;
}

// Every visible column of r, in column order, appended to *out. In an
// INSERT's RETURNING the target's columns are its NEW values, as a named
// column is: a plain reference reads the current scan row, which an
// INSERT ... VALUES has none of (it would read a row an earlier statement
// left behind) and an INSERT ... SELECT holds the source's row in.
void expand_columns(Query *q, Relation *r, List **out) {
  const bool new_row = q->in_returning && q->kind == QRY_INSERT && r == q->target_relation && r->tag == T_RTable &&
                       static_cast<RTable *>(r)->object != nullptr;
  for (int i = 0; i < r->column_count; i++) {
    if (r->column_map[i]->hidden) continue;
    if (new_row) {
      Expr *e = make_expr_attr(q, static_cast<RTable *>(r)->object, i, ATTR_ROW_NEW);
      q->columns = lcons(e, q->columns);
      *out = lappend(*out, e);
      continue;
    }
    *out = lappend(*out, column_of(q, r, i));
  }
}

// The INTO clause of a multi-table INSERT as its kind-3 query, checked,
// recorded as a dependency of q, with its VALUES row analysed over the
// source query.
Query *into_clause(Query *q, Query *source, InsertStmt *into, Node *select, PrepareType prepare) {
  into->select = select;
  Query *ins = parse_insert_multi(reinterpret_cast<Node *>(into), prepare, nullptr);
  Relation *r = ins->target_relation;
  if (r == nullptr || r->tag != T_RTable) zp_raise(ZP_ERROR, ERR_VIEW_6025);
  parse_collect_prepare_dep_obj(q, r->db_id, r->obj_id, true);
  if (into->values != nullptr) ins->insert_rows = lappend(nullptr, parse_insert_values(source, into->values));
  return ins;
}

}  // namespace
}  // namespace analyze_insert

using namespace analyze_insert;

// parse_insert: a zeroed query of kind 3 with the caller's settings; the
// target (INSERT mode); the column list as written; then exactly one of the
// source query, the VALUES rows (targets cleared after each), the PL record
// form (refused outside PL, and PL does not compile here yet: 245) or
// nothing (DEFAULT VALUES); the target becomes the FROM list (so that a
// RETURNING star sees it); RETURNING last.
Query *parse_insert(Node *node, PrepareType prepare, List *list) {
  InsertStmt *stmt = reinterpret_cast<InsertStmt *>(node);
  Query *q = new_dml_query(QRY_INSERT, prepare, list, stmt->dml_flags, stmt->parallel);
  q->lock_wait = stmt->wait;
  q->stage = QSTAGE_FROM;
  // An error of the target's look-up points at the target's name.
  const ParseThdState *ps = parse_thd_state();
  const int32_t so = ps->err_start_offset, eo = ps->err_end_offset;
  const uint32_t sp = ps->err_start_pos, ep = ps->err_end_pos;
  err_pos_at(stmt->relation);
  Relation *target = parse_relation(q, stmt->relation, REL_INSERT);
  if (target == nullptr) {
    const char *name = stmt->relation && stmt->relation->tag == T_TabNode ? reinterpret_cast<TabNode *>(stmt->relation)->name : "";
    zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, name ? name : "");
  }
  set_parse_err_pos(so, eo, sp, ep);
  q->target_relation = target;
  q->insert_columns = stmt->columns;
  q->stage = QSTAGE_TARGETS;
  if (stmt->select != nullptr) {
    q->insert_source = source_query(q, stmt->select, prepare, list);
  } else if (stmt->values != nullptr) {
    foreach_cell(c, stmt->values) {
      q->insert_rows = lappend(q->insert_rows, parse_insert_values(q, static_cast<List *>(lfirst(c))));
      q->targets = nullptr;
    }
  } else if (stmt->values_var != nullptr) {
    // The record form belongs to PL units, which are not compiled yet.
    zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  }
  q->from_list = lappend(nullptr, target);
  if (stmt->returning != nullptr) parse_returning(q, stmt->returning, stmt->into_list, stmt->bulk != 0);
  q->stage = QSTAGE_DONE;
  return q;
}

// parse_insert_multi_tab: kind 8; the source query; without WHEN branches
// the query alone. Otherwise one clause set: each branch's condition in the
// scope of the source query, each INTO clause a kind-3 query over a base
// table (1275 otherwise) whose VALUES row sees the source's columns; the
// ELSE clauses the same way.
Query *parse_insert_multi_tab(Node *node, PrepareType prepare, List *list) {
  InsertMultiTabStmt *stmt = reinterpret_cast<InsertMultiTabStmt *>(node);
  Query *q = new_dml_query(QRY_MULTI_INSERT, prepare, list, stmt->dml_flags, stmt->parallel);
  q->lock_wait = stmt->wait;
  q->multi_insert_all = stmt->insert_all != 0;
  q->stage = QSTAGE_FROM;
  Query *source = source_query(q, stmt->select, prepare, list);
  q->insert_source = source;
  if (stmt->whens == nullptr && stmt->else_into == nullptr) return q;
  ExprMultiIns *set = new_node<ExprMultiIns>(T_ExprMultiIns);
  q->stage = QSTAGE_TARGETS;
  foreach_cell(w, stmt->whens) {
    InsertWhenNode *when = static_cast<InsertWhenNode *>(lfirst(w));
    ExprMultiInsWhen *branch = new_node<ExprMultiInsWhen>(T_ExprMultiInsWhen);
    if (when->cond != nullptr) {
      Expr *cond = parse_expr(source, when->cond);
      if (cond != nullptr && (cond->type == nullptr || cond->type->type_id != TID_BOOL)) zp_raise(ZP_ERROR, ERR_MUST_BOOL);
      branch->cond = cond;
    }
    foreach_cell(i, when->into_list)
      branch->inserts = lappend(branch->inserts, into_clause(q, source, static_cast<InsertStmt *>(lfirst(i)), stmt->select, prepare));
    set->whens = lappend(set->whens, branch);
  }
  foreach_cell(i, stmt->else_into)
    set->else_inserts = lappend(set->else_inserts, into_clause(q, source, static_cast<InsertStmt *>(lfirst(i)), stmt->select, prepare));
  q->multi_insert = lappend(nullptr, set);
  q->stage = QSTAGE_DONE;
  return q;
}

Query *parse_insert_multi(Node *node, PrepareType prepare, List *list) {
  InsertStmt *into = reinterpret_cast<InsertStmt *>(node);
  Query *q = new_dml_query(QRY_INSERT, prepare, list, into->dml_flags, into->parallel);
  q->lock_wait = into->wait;
  q->stage = QSTAGE_FROM;
  q->target_relation = parse_relation(q, into->relation, REL_INSERT);
  q->insert_columns = into->columns;
  q->stage = QSTAGE_DONE;
  return q;
}

List *parse_insert_values(Query *q, List *row) {
  List *out = nullptr;
  foreach_cell(c, row) {
    Node *item = static_cast<Node *>(lfirst(c));
    out = lappend(out, item != nullptr ? parse_expr(q, item) : nullptr);
  }
  return out;
}

// parse_returning: with in_returning set (NEW and OLD readings, see
// parse_returning_attr), each item's expression (its alias dropped): "*"
// the visible columns of every FROM relation, "r.*" those of every FROM
// relation r denotes (652 when none does), anything else analysed.
void parse_returning(Query *q, List *items, List *into, bool bulk) {
  q->in_returning = true;
  List *out = nullptr;
  foreach_cell(c, items) {
    Node *item = static_cast<Node *>(lfirst(c));
    Node *raw = item != nullptr && item->tag == T_TargetNode ? reinterpret_cast<TargetNode *>(item)->expr : item;
    if (raw != nullptr && raw->tag == T_AliasNode) {
      AliasNode *a = reinterpret_cast<AliasNode *>(raw);
      const bool star = a->col_names == nullptr && a->name && std::strcmp(a->name, "*") == 0;
      const bool qstar = a->col_names != nullptr && std::strcmp(static_cast<const char *>(lfirst(a->col_names)), "*") == 0;
      if (star) {
        foreach_cell(r, q->from_list) expand_columns(q, static_cast<Relation *>(lfirst(r)), &out);
        continue;
      }
      if (qstar) {
        bool any = false;
        foreach_cell(r, q->from_list) {
          Relation *rel = static_cast<Relation *>(lfirst(r));
          if (!cmp_rela_name(rel, a->name)) continue;
          expand_columns(q, rel, &out);
          any = true;
        }
        if (!any) zp_raise(ZP_ERROR, kErrStarQualifierDml, a->name);
        continue;
      }
    }
    out = lappend(out, parse_expr(q, raw));
  }
  q->returning = out;
  q->in_returning = false;
  q->into_vars = into;
  q->bulk_collect = bulk;
}

namespace analyze_insert {
namespace {

// The NEW or OLD reference to column n of t, owned by q's level, at the
// front of q's columns.
Expr *row_value(Query *q, Table *t, int n, int kind) {
  Expr *e = make_expr_attr(q, t, n, kind);
  q->columns = lcons(e, q->columns);
  return e;
}

int visible_field(Table *t, const char *col) {
  const int n = get_field_no(t, col);
  if (n >= 0 && (n >= t->field_num || t->fields[n].deleted)) return FIELD_NOT_FOUND;
  return n;
}

}  // namespace
}  // namespace analyze_insert

// parse_returning_attr: INSERT: a column (or pseudo column) of the target
// table as its NEW value, the qualifier not examined; 220 raised when the
// target is no base table or lacks the column. UPDATE: the qualifier picks
// the row (none or NEW: NEW values; OLD: OLD values; any other: NEW values
// of the targets it names only); the first target (in order) whose table
// has the column gives the reference; none: 220 recorded, null returned.
Expr *parse_returning_attr(Query *q, const char *rel, const char *col, bool *handled) {
  *handled = false;
  if (q == nullptr || !q->in_returning || col == nullptr) return nullptr;
  if (q->kind == QRY_INSERT) {
    *handled = true;
    Relation *r = q->target_relation;
    Table *t = r != nullptr && r->tag == T_RTable ? static_cast<RTable *>(r)->object : nullptr;
    const int n = t != nullptr ? visible_field(t, col) : FIELD_NOT_FOUND;
    if (n == FIELD_NOT_FOUND) zp_raise(ZP_ERROR, ERR_FIELD_NO_EXIST, col);
    return row_value(q, t, n, ATTR_ROW_NEW);
  }
  if (q->kind != QRY_UPDATE) return nullptr;
  *handled = true;
  int kind = ATTR_ROW_NEW;
  const char *only = nullptr;
  if (rel != nullptr) {
    if (cata_name_eq(rel, "OLD")) kind = ATTR_ROW_OLD;
    else if (!cata_name_eq(rel, "NEW")) only = rel;
  }
  foreach_cell(c, q->update_relations) {
    Relation *r = static_cast<Relation *>(lfirst(c));
    if (r->tag != T_RTable) continue;
    if (only != nullptr && !((r->alias && cata_name_eq(r->alias, only)) || (r->name && cata_name_eq(r->name, only)))) continue;
    Table *t = static_cast<RTable *>(r)->object;
    if (t == nullptr) continue;
    const int n = visible_field(t, col);
    if (n != FIELD_NOT_FOUND) return row_value(q, t, n, kind);
  }
  set_error(ZP_ERROR, ERR_FIELD_NO_EXIST, col);
  return nullptr;
}
