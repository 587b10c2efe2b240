// UPDATE and DELETE analysis; see analyze_dml.h.
#include <cstring>

#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parser/gram_build.h"
#include "parser/gram_dml.h"
#include "parser/gram_nodes.h"
#include "parser/lexer.h"
#include "parser/relation.h"
#include "parser/sql_print.h"
#include "sql/analyze_dml.h"
#include "sql/analyze_oper.h"
#include "sql/analyze_select.h"
#include "sql/analyze_vpd.h"
#include "sql/cursor.h"
#include "sql/expr_iface.h"
#include "sql/parse_expr.h"

// Error rows without a constant of their own.
constexpr int kErrSetTarget = 655;       // SET target neither a column nor an array element
constexpr int kErrSetAggr = 656;         // aggregate in a SET value
constexpr int kErrUpdateAggr = 949;      // aggregate in an UPDATE expression
constexpr int kErrDeleteAggr = 950;      // aggregate in a DELETE expression
constexpr int kErrCompositeMember = 1117;  // SET target is a member of a composite value
constexpr int kErrSetCount = 1166;       // multi-column SET: counts differ
constexpr int kErrDmlWith = 1231;        // WITH clause inside an UPDATE or DELETE expression

namespace analyze_update {
namespace {

// The start both statements share: kind, the caller's settings, the
// statement's, the query its own level, stage FROM.
Query *new_query(int kind, PrepareType prepare, List *list, int32_t parallel, int32_t attr, int32_t wait) {
  Query *q = new_node<Query>(T_Query);
  q->kind = kind;
  q->level = q;
  q->limit_count = -1;
  q->prepare_type = prepare;
  q->outer_params = list;
  q->param_count = 0;
  q->read_only = false;
  q->parallel = parallel;
  q->stmt_attr = attr;
  q->lock_wait = wait;
  q->stage = QSTAGE_FROM;
  return q;
}

void clear_saved_error() {
  Thd *t = curr_thd();
  if (t->err_level > 1) {
    t->err_level = t->err_no = t->err_code = 0;
    t->err_msg[0] = '\0';
  }
}

// A SET column that did not resolve: the saved resolution error again, or
// 220 with the column's text.
[[noreturn]] void raise_no_column(Node *n) {
  err_pos_at(n);
  if (curr_thd()->err_level > 1) zp_raise0();
  zp_raise(ZP_ERROR, ERR_FIELD_NO_EXIST, strof(n));
}

Relation *resolve_target(Query *q, Node *item, int access) {
  // An error of the look-up points at the target's name.
  const ParseThdState *ps = parse_thd_state();
  const int32_t so = ps->err_start_offset, eo = ps->err_end_offset;
  const uint32_t sp = ps->err_start_pos, ep = ps->err_end_pos;
  err_pos_at(item);
  Relation *r = parse_relation(q, item, access);
  if (r == nullptr) {
    const char *name = item != nullptr && item->tag == T_TabNode ? reinterpret_cast<TabNode *>(item)->name : nullptr;
    zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, name ? name : "");
  }
  set_parse_err_pos(so, eo, sp, ep);
  return r;
}

bool is_array(const TType *t) { return t != nullptr && (t->type_id == TID_ARRAY || tid_is_array(t->type_id)); }

// A pseudo column or a ROWVERSION column cannot be assigned.
void check_assignable(Expr *target) {
  if (target->type != nullptr && target->type->type_id == TID_ROWVER) zp_raise(ZP_ERROR, ERR_FIELD_NO_MODI);
  if (target->tag == T_ExprAttr && reinterpret_cast<ExprAttr *>(target)->col_no < 0) zp_raise(ZP_ERROR, ERR_FIELD_NO_MODI);
}

// WHERE CURRENT OF: the session's cursor of that name (208 when none); the
// planner checks that it reads the target table.
void *current_of(const char *name) {
  Cursor *c = find_cursor(curr_thd()->conn, name);
  if (c == nullptr) zp_raise(ZP_ERROR, ERR_CURSOR_NO_EXIST, name);
  return c;
}

// The multi-column form SET (c1, ...) = (sub-query): one sub-link of row
// kind over the sub-query, then one assignment per column naming its
// target of the sub-query.
void multi_column_set(Query *q, UpdateStmt *stmt) {
  SubLinkNode *raw = new_node<SubLinkNode>(T_SubLinkNode);
  raw->sublink_kind = SUBLINK_ROW;
  raw->op_name = const_cast<char *>("=");
  raw->subselect = stmt->set_select;
  raw->rsv = 1;  // the left side is the SET list: no count check in the sub-link
  stmt->set_select = reinterpret_cast<Node *>(raw);
  Expr *sublink = parse_expr(q, reinterpret_cast<Node *>(raw));
  if (sublink != nullptr && expr_has_aggr_of(sublink, q->level)) zp_raise(ZP_ERROR, kErrSetAggr);
  q->set_sublink = sublink;
  Query *sub = sublink != nullptr && sublink->tag == T_ExprSubLink ? reinterpret_cast<ExprSubLink *>(sublink)->subquery : nullptr;
  if (sub == nullptr || length(stmt->set_list) != length(sub->targets)) zp_raise(ZP_ERROR, kErrSetCount);
  List *all = q->from_list;
  int i = 0;
  foreach_cell(c, stmt->set_list) {
    SetTargetNode *item = static_cast<SetTargetNode *>(lfirst(c));
    clear_saved_error();
    q->from_list = q->update_relations;
    Node *col = item->target;
    if (col == nullptr || col->tag != T_Ident) zp_raise(ZP_ERROR, kErrSetTarget);
    Expr *target = parse_ident(q, col);
    if (target == nullptr) raise_no_column(col);
    check_assignable(target);
    UpdAssign *a = static_cast<UpdAssign *>(mc_alloc0(curr_mem(), sizeof(UpdAssign)));
    a->tag = static_cast<NodeTag>(TAG_UPDASSIGN);
    a->target = target;
    a->value = make_expr_attr_msublk(q, sublink, i);
    a->position = ++i;
    q->set_items = lappend(q->set_items, a);
  }
  q->from_list = all;
}

}  // namespace
}  // namespace analyze_update

using namespace analyze_update;

// parse_update: targets (UPDATE mode) and FROM relations; SET (multi-column
// or ordinary form) with column names among the targets only; then every
// relation is visible again for WHERE (BOOLEAN, else 100) and RETURNING;
// an aggregate anywhere raises 949, a WITH clause 1231; WHERE CURRENT OF
// needs a session cursor.
Query *parse_update(Node *node, PrepareType prepare, List *list) {
  UpdateStmt *stmt = reinterpret_cast<UpdateStmt *>(node);
  Query *q = new_query(QRY_UPDATE, prepare, list, stmt->parallel, stmt->dml_flags, stmt->wait);
  if (stmt->from_list != nullptr) {
    foreach_cell(c, stmt->tables) {
      Relation *r = resolve_target(q, static_cast<Node *>(lfirst(c)), REL_UPDATE);
      q->from_list = lappend(q->from_list, r);
      q->update_relations = lappend(q->update_relations, r);
    }
    parse_from_clause(q, stmt->from_list, REL_READ);
  } else {
    parse_from_clause(q, stmt->tables, REL_UPDATE);
    foreach_cell(c, q->from_list) q->update_relations = lappend(q->update_relations, lfirst(c));
  }
  q->stage = QSTAGE_TARGETS;
  List *all = q->from_list;
  if (stmt->set_select != nullptr)
    multi_column_set(q, stmt);
  else
    parse_update_targets(q, stmt->set_list, q->update_relations, all);
  q->from_list = all;

  q->stage = QSTAGE_WHERE;
  if (stmt->where_clause != nullptr) {
    q->where = null_as_bool(parse_expr(q, stmt->where_clause));
    if (q->where != nullptr && (q->where->type == nullptr || q->where->type->type_id != TID_BOOL)) {
      err_pos_at(stmt->where_clause);
      zp_raise(ZP_ERROR, ERR_MUST_BOOL);
    }
  }
  q->where = merge_vpd_filters(q, q->where);
  if (q->aggregates != nullptr) zp_raise(ZP_ERROR, kErrUpdateAggr);
  if (q->with_items != nullptr) zp_raise(ZP_ERROR, kErrDmlWith);
  if (stmt->cursor_name != nullptr) q->cursor = current_of(stmt->cursor_name);
  if (stmt->returning != nullptr) parse_returning(q, stmt->returning, stmt->into_list, stmt->bulk != 0);
  q->stage = QSTAGE_DONE;
  return q;
}

// parse_update_targets: per item, with a saved resolution error cleared:
// the column among targets (an identifier, or an array element wrapped in
// a column reference; 655 otherwise; 220 or the saved error when it does
// not resolve); a non-column target only of an array type (1117); no
// pseudo or ROWVERSION column (223); the value among all relations (no
// aggregate: 656), DEFAULT null.
void parse_update_targets(Query *q, List *set_items, List *targets, List *all_relations) {
  foreach_cell(c, set_items) {
    SetTargetNode *item = static_cast<SetTargetNode *>(lfirst(c));
    UpdAssign *a = static_cast<UpdAssign *>(mc_alloc0(curr_mem(), sizeof(UpdAssign)));
    a->tag = static_cast<NodeTag>(TAG_UPDASSIGN);
    clear_saved_error();
    q->from_list = targets;
    Node *col = item->target;
    Expr *target = nullptr;
    if (col != nullptr && col->tag == T_Ident) {
      target = parse_ident(q, col);
      if (target == nullptr) raise_no_column(col);
    } else if (col != nullptr && col->tag == T_IdentArray) {
      Expr *elem = parse_expr(q, col);
      if (elem == nullptr) raise_no_column(col);
      ExprAttr *wrap = new_node<ExprAttr>(T_ExprAttr);
      if (elem->tag == T_ExprArrayMember) {
        ExprArrayMember *m = reinterpret_cast<ExprArrayMember *>(elem);
        wrap->rel = m->base_rel;
        wrap->col_no = m->base_col;
      }
      wrap->query = q->level;
      wrap->type = elem->type;
      wrap->typmod = elem->typmod;
      wrap->elem = elem;
      target = reinterpret_cast<Expr *>(wrap);
    } else {
      zp_raise(ZP_ERROR, kErrSetTarget);
    }
    if (target->tag != T_ExprAttr && !is_array(target->type)) zp_raise(ZP_ERROR, kErrCompositeMember);
    check_assignable(target);
    a->target = target;
    if (item->value != nullptr) {
      if (all_relations != nullptr) q->from_list = all_relations;
      a->value = parse_expr(q, item->value);
      if (a->value != nullptr && expr_has_aggr_of(a->value, q->level)) zp_raise(ZP_ERROR, kErrSetAggr);
    }
    q->set_items = lappend(q->set_items, a);
  }
}

Expr *make_expr_attr_msublk(Query *q, Expr *sublink, int index) {
  ExprMsublkAttr *m = new_node<ExprMsublkAttr>(T_ExprMsublkAttr);
  m->query = q;
  m->sublink = sublink;
  m->col_no = index;
  m->typmod = -1;
  if (sublink != nullptr && sublink->tag == T_ExprSubLink) {
    Query *sub = reinterpret_cast<ExprSubLink *>(sublink)->subquery;
    Expr *t = sub != nullptr ? static_cast<Expr *>(nth(index, sub->targets)) : nullptr;
    if (t != nullptr) {
      m->type = t->type;
      m->typmod = t->typmod;
    }
  }
  return reinterpret_cast<Expr *>(m);
}

// parse_delete: the USING relations, then the target (DELETE mode; 191 when
// it does not resolve) appended after them; WHERE; an aggregate raises 950,
// a WITH clause 1231, a WHERE that is not BOOLEAN 100; WHERE CURRENT OF
// needs a session cursor; RETURNING.
Query *parse_delete(Node *node, PrepareType prepare, List *list) {
  DeleteStmt *stmt = reinterpret_cast<DeleteStmt *>(node);
  Query *q = new_query(QRY_DELETE, prepare, list, stmt->parallel, stmt->dml_flags, stmt->wait);
  if (stmt->from_list != nullptr) parse_from_clause(q, stmt->from_list, REL_READ);
  Relation *target = resolve_target(q, stmt->table, REL_DELETE);
  q->from_list = lappend(q->from_list, target);
  q->target_relation = target;

  q->stage = QSTAGE_WHERE;
  if (stmt->where_clause != nullptr) q->where = null_as_bool(parse_expr(q, stmt->where_clause));
  if (q->aggregates != nullptr) zp_raise(ZP_ERROR, kErrDeleteAggr);
  if (q->with_items != nullptr) zp_raise(ZP_ERROR, kErrDmlWith);
  if (q->where != nullptr && (q->where->type == nullptr || q->where->type->type_id != TID_BOOL)) {
    err_pos_at(stmt->where_clause);
    zp_raise(ZP_ERROR, ERR_MUST_BOOL);
  }
  q->where = merge_vpd_filters(q, q->where);
  if (stmt->cursor_name != nullptr) q->cursor = current_of(stmt->cursor_name);
  if (stmt->returning != nullptr) parse_returning(q, stmt->returning, stmt->into_list, stmt->bulk != 0);
  q->stage = QSTAGE_DONE;
  return q;
}
