// The session's temporary tables: look-ups by name and by ids over the list
// in the session record, and the search of an analysed query for a local
// temporary table.
#include "catalog/tab_temp.h"

#include <cstring>

#include "catalog/schema.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "frame/session_state.h"
#include "parser/nodes.h"
#include "parser/relation.h"

namespace {


List *session_list() {
  Thd *thd = _curr_thd;
  if (thd == nullptr || thd->conn == nullptr) return nullptr;
  return thd->conn->temp_tables;
}

char *copy_name(const char *s) { return s ? mc_strdup(curr_mem(), s) : nullptr; }

char *check_relation_temp_table(Relation *r, int temp_kind);

}  // namespace

// Contract: parts are split at '.'; three or more parts raise 279 with the
// first part, after a three-part name had its part lengths checked (305,
// argument 128); two parts are schema and table, whose schema must exist in
// the session's current database (280); one part is a table of the current
// schema. The first table of the list with that schema and name wins.
Table *get_temp_table(const char *name) {
  if (name == nullptr) return nullptr;
  char *copy = mc_strdup(curr_mem(), name);
  char *schema_part = nullptr;
  char *table = nullptr;
  split_table_name(copy, schema_part, table);
  Thd *thd = curr_thd();
  int schema = thd->schema_id;
  if (schema_part != nullptr) {
    int db = thd->conn ? thd->conn->db_id : thd->db_id;
    schema = get_schema_id(db, schema_part);
    if (schema < 1) zp_raise(ZP_ERROR, SCHEMA_NOT_EXIST, schema_part);
  }
  return find_temp_table(schema, table);
}

Table *get_temp_table(int db, int table_id) {
  foreach_cell(c, session_list()) {
    auto *t = static_cast<Table *>(lfirst(c));
    if (t->db_id == db && t->obj_id == table_id) return t;
  }
  return nullptr;
}

Table *find_temp_table(int schema_id, const char *name, int temp_kind) {
  if (name == nullptr) return nullptr;
  foreach_cell(c, session_list()) {
    auto *t = static_cast<Table *>(lfirst(c));
    if (temp_kind >= 0 && t->temp_type != temp_kind) continue;
    if (t->schema_id == schema_id && t->name != nullptr && cata_name_cmp(t->name, name) == 0) return t;
  }
  return nullptr;
}

bool add_temp_table(Table *t) {
  Thd *thd = _curr_thd;
  if (thd == nullptr || thd->conn == nullptr) return false;
  thd->conn->temp_tables = cata_lappend(thd->conn->temp_tables, t);
  return true;
}

bool remove_temp_table(Table *t) {
  Thd *thd = _curr_thd;
  if (thd == nullptr || thd->conn == nullptr) return false;
  List *&list = thd->conn->temp_tables;
  if (!member(t, list)) return false;
  list = lremove(t, list);
  return true;
}

void close_session_temp_tables(SessionState *d) {
  if (d == nullptr || d->temp_tables == nullptr) return;
  Thd *thd = curr_thd();
  SessionState *saved = thd->conn;
  thd->conn = d;
  try {
    // close_table takes each table off the list; one that fails to close
    // still leaves it, so the walk ends.
    while (d->temp_tables != nullptr) {
      auto *t = static_cast<Table *>(lfirst(d->temp_tables));
      try {
        close_table(t, 0);
      } catch (ZPEx &) {
        if (d->temp_tables != nullptr && lfirst(d->temp_tables) == t) remove_temp_table(t);
      }
    }
  } catch (...) {
    thd->conn = saved;
    throw;
  }
  thd->conn = saved;
}

// Contract: the FROM list first, then the sub-links of this level (their
// sub-queries), the INSERT source, then by statement kind the WITH items
// (SELECT), the update targets and the relations of the SET targets
// (UPDATE), or the target relation (INSERT, MERGE). Only local temporary
// tables (kind 1) are reported.
char *check_local_temp_table(Query *q) {
  if (q == nullptr) return nullptr;
  foreach_cell(c, q->from_list) {
    if (char *s = check_relation_temp_table(static_cast<Relation *>(lfirst(c)), 1)) return s;
  }
  foreach_cell(c, q->sublinks) {
    auto *e = static_cast<Expr *>(lfirst(c));
    if (e == nullptr || e->tag != T_ExprSubLink) continue;
    if (char *s = check_local_temp_table(reinterpret_cast<ExprSubLink *>(e)->subquery)) return s;
  }
  if (q->insert_source != nullptr)
    if (char *s = check_local_temp_table(q->insert_source)) return s;
  switch (q->kind) {
    case QRY_SELECT:
      foreach_cell(c, q->with_items) {
        if (char *s = check_relation_temp_table(static_cast<Relation *>(lfirst(c)), 1)) return s;
      }
      break;
    case QRY_UPDATE:
      foreach_cell(c, q->update_relations) {
        if (char *s = check_relation_temp_table(static_cast<Relation *>(lfirst(c)), 1)) return s;
      }
      foreach_cell(c, q->set_items) {
        auto *a = static_cast<UpdAssign *>(lfirst(c));
        if (a == nullptr || a->target == nullptr || a->target->tag != T_ExprAttr) continue;
        if (char *s = check_relation_temp_table(reinterpret_cast<ExprAttr *>(a->target)->rel, 1)) return s;
      }
      break;
    case QRY_INSERT:
    case QRY_MERGE:
      return check_relation_temp_table(q->target_relation, 1);
    default:
      break;
  }
  return nullptr;
}

namespace {

// Contract: a table of the given temporary kind gives a copy of its name;
// joins and set operations search their left member, then their right one;
// a sub-query is searched as a query; any other relation gives null.
char *check_relation_temp_table(Relation *r, int temp_kind) {
  if (r == nullptr) return nullptr;
  switch (r->tag) {
    case T_RTable: {
      Table *t = static_cast<RTable *>(r)->object;
      return (t != nullptr && t->temp_type == temp_kind) ? copy_name(t->name) : nullptr;
    }
    case T_RSubJoin: {
      auto *j = static_cast<RSubJoin *>(r);
      if (char *s = check_relation_temp_table(j->left, temp_kind)) return s;
      return check_relation_temp_table(j->right, temp_kind);
    }
    case T_RSetOp: {
      auto *o = static_cast<RSetOp *>(r);
      if (char *s = check_relation_temp_table(o->left, temp_kind)) return s;
      return check_relation_temp_table(o->right, temp_kind);
    }
    case T_RSubQry:
      return check_local_temp_table(static_cast<RSubQry *>(r)->query);
    default:
      return nullptr;
  }
}

}  // namespace
