// MERGE analysis; see analyze_dml.h.
#include "catalog/table.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parser/gram_dml.h"
#include "parser/gram_nodes.h"
#include "parser/relation.h"
#include "sql/analyze_dml.h"
#include "sql/analyze_select.h"
#include "sql/parse_expr.h"
#include "types/ttype.h"

namespace analyze_merge {
namespace {

constexpr int kErrMergeWith = 1231;  // WITH clause inside the MERGE

// A branch condition analysed in q; a present one must be BOOLEAN (100).
Expr *branch_condition(Query *q, Node *cond) {
  if (cond == nullptr) return nullptr;
  Expr *e = parse_expr(q, cond);
  if (e != nullptr && (e->type == nullptr || e->type->type_id != TID_BOOL)) zp_raise(ZP_ERROR, ERR_MUST_BOOL);
  return e;
}

const char *table_name(Node *n) {
  if (n == nullptr || n->tag != T_TabNode) return "";
  TabNode *t = reinterpret_cast<TabNode *>(n);
  if (t->alias != nullptr && t->alias->name != nullptr) return t->alias->name;
  return t->name != nullptr ? t->name : "";
}

}  // namespace
}  // namespace analyze_merge

using namespace analyze_merge;

// parse_mergeinto: the MERGE is the SELECT over the join of target and
// source (a WITH clause: 1231); the target is resolved once more as the
// merge target (IX lock) into target_relation. WHEN MATCHED: the update
// targets are the join's members of those names, the SET list resolves
// columns among them and values among target and source, the update WHERE
// goes to having. A DELETE WHERE is analysed (into connect_by) and then
// refused with 245: nothing plans or runs it, and deleting nothing would
// report a success that did not happen. WHEN NOT MATCHED is analysed with
// the rules of an INSERT (kind 3 meanwhile): the column list as written,
// the VALUES row, the insert WHERE into start_with. Every condition must be
// BOOLEAN (100). The branch flags are kept; the kind is 7 at the end.
Query *parse_mergeinto(Node *node, PrepareType prepare, List *list) {
  MergeIntoStmt *stmt = reinterpret_cast<MergeIntoStmt *>(node);
  Query *q = parse_select(nullptr, stmt->join_select, prepare, list);
  if (q->with_items != nullptr) zp_raise(ZP_ERROR, kErrMergeWith);
  q->outer_params = list;
  if (list != nullptr) q->param_count = 0;
  q->read_only = false;
  q->lock_wait = stmt->wait;
  q->parallel = stmt->parallel;
  q->stmt_attr = stmt->dml_flags;

  q->stage = QSTAGE_FROM;
  Relation *target = parse_relation(q, stmt->target, REL_MERGE);
  if (target == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, table_name(stmt->target));
  q->target_relation = target;

  const int32_t branches = stmt->branches;
  List *all = q->from_list;
  if ((branches & 1) != 0 && stmt->update != nullptr) {
    UpdateStmt *upd = reinterpret_cast<UpdateStmt *>(stmt->update);
    foreach_cell(c, upd->tables) {
      Node *t = static_cast<Node *>(lfirst(c));
      Relation *r = find_parsed_relation(q, table_name(t), REL_UPDATE);
      if (r == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, table_name(t));
      q->update_relations = lappend(q->update_relations, r);
    }
    q->stage = QSTAGE_TARGETS;
    parse_update_targets(q, upd->set_list, q->update_relations, all);
    q->from_list = all;
    q->stage = QSTAGE_WHERE;
    q->having = branch_condition(q, stmt->update_where);
    q->connect_by = branch_condition(q, stmt->delete_where);
    if (q->connect_by != nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  }

  q->kind = QRY_INSERT;
  if ((branches & 2) != 0 && stmt->insert != nullptr) {
    InsertStmt *ins = reinterpret_cast<InsertStmt *>(stmt->insert);
    q->insert_columns = ins->columns;
    q->stage = QSTAGE_TARGETS;
    foreach_cell(c, ins->values) {
      q->insert_rows = lappend(q->insert_rows, parse_merge_insert_values(q, static_cast<List *>(lfirst(c))));
    }
    q->stage = QSTAGE_WHERE;
    q->start_with = branch_condition(q, stmt->insert_where);
  }
  if (q->with_items != nullptr) zp_raise(ZP_ERROR, kErrMergeWith);
  q->merge_branches = branches & 3;
  q->kind = QRY_MERGE;
  q->stage = QSTAGE_DONE;
  return q;
}

// parse_merge_insert_values: each item analysed in q in order, DEFAULT a
// null item; a value of an array type is refused (245).
List *parse_merge_insert_values(Query *q, List *row) {
  List *out = nullptr;
  foreach_cell(c, row) {
    Node *item = static_cast<Node *>(lfirst(c));
    Expr *e = item != nullptr ? parse_expr(q, item) : nullptr;
    if (e != nullptr && e->type != nullptr && tid_is_array(e->type->type_id)) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    out = lappend(out, e);
  }
  return out;
}
