// The SYS_DEPENDS rows: registration, questions, removal and rebuild.
#include "catalog/depend.h"

#include <cstring>

#include "catalog/analysis_iface.h"
#include "catalog/cata_objs.h"
#include "catalog/cata_reg.h"
#include "catalog/objkind.h"
#include "catalog/parse_expr_iface.h"
#include "catalog/systab.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "parser/gram_nodes.h"
#include "parser/gram_table.h"
#include "parser/nodes.h"
#include "parser/parse.h"
#include "parser/relation.h"
#include "storage/record.h"
#include "txn/lock.h"

namespace {

// Positions of the system tables used here among the open system tables.
constexpr int kSysColumns = 9;
constexpr int kSysConstraints = 11;
constexpr int kSysDepends = 26;

Table *depends_tab() { return cata_sys_table(kSysDepends); }

// A cursor on SYS_DEPENDS with the key col = v.
CScan *dep_cursor(int db, const char *col, int32_t v, bool for_update) {
  ZPVar key = cata_int_key(v);
  return cscan_new(curr_mem(), db, depends_tab(), col, &key, for_update);
}

bool in_list(int32_t v, const List *l) { return int_member(v, l) != 0; }

}  // namespace

// ---- registration ---------------------------------------------------------------

// Contract: at most one row per (id1, id2) and none with id1 = id2; the
// search and the insert are not atomic (the caller's DDL locks keep
// writers of one object apart). The reserved columns stay NULL.
void reg_depend(int db, int type1, int owner1, int id1, int type2, int owner2, int id2) {
  if (id1 == id2) return;
  {
    CScanHold s(dep_cursor(db, "OBJ_ID1", id1, false));
    ZPVar k2 = cata_int_key(id2);
    s->add_key("OBJ_ID2", &k2);
    if (s->begin() && s->next()) return;
  }
  Table *t = depends_tab();
  Record *rec = make_record(curr_mem(), t->field_num);
  set_field_i4(rec, t, "DB_ID", db);
  set_field_i4(rec, t, "OBJ_TYPE1", type1);
  set_field_i4(rec, t, "OWNER_ID1", owner1);
  set_field_i4(rec, t, "OBJ_ID1", id1);
  set_field_i4(rec, t, "OBJ_TYPE2", type2);
  set_field_i4(rec, t, "OWNER_ID2", owner2);
  set_field_i4(rec, t, "OBJ_ID2", id2);
  insert_table_row(t, rec, 0);
  mc_free(rec);
}

// Contract: inner nodes (57, 58): the left sub-tree recursively, then on
// along the right one; a leaf ends the walk. Column leaves (6, 28), leaves
// of object id 0 and objects cached as system objects give no row.
void reg_proc_depend_items(int db, const AuthChk *tree, int type2, int owner2, int id2) {
  for (const AuthChk *a = tree; a != nullptr;) {
    if (auth_is_inner(a)) {
      reg_proc_depend_items(db, a->node.left, type2, owner2, id2);
      a = a->node.right;
      continue;
    }
    const int32_t type = a->leaf.obj_type, id = a->leaf.obj_id;
    if (type == OBJ_FIELD || type == OBJ_VIEW_FIELD || id == 0) return;
    ZPDBObj *obj = cache_get_obj(db, id);
    if (obj != nullptr && obj->is_sys) return;
    reg_depend(db, type, a->leaf.owner_id, id, type2, owner2, id2);
    return;
  }
}

// Contract: "SELECT <text>;" is parsed; its first statement is analysed as
// a query without an outer one, and the access checks of its first target
// expression are registered with the table as object 2. A text that parses
// to no statement records nothing.
void reg_def_constraint_depend(int db, int owner, int table_id, const char *text) {
  if (text == nullptr) return;
  const size_t n = std::strlen(text) + sizeof "SELECT ;";
  char *sql = static_cast<char *>(mc_alloc(curr_mem(), n));
  std::memcpy(sql, "SELECT ", 7);
  std::memcpy(sql + 7, text, n - sizeof "SELECT ;");
  std::memcpy(sql + n - 2, ";", 2);
  List *stmts = parse_str(sql, 0, PARSE_STR_STMTS);
  mc_free(sql);
  if (stmts == nullptr) return;
  Query *q = parse_select(nullptr, static_cast<Node *>(lfirst(stmts)), 0, nullptr);
  if (q == nullptr || q->targets == nullptr) return;
  AuthChk *tree = collect_expr_auth(curr_mem(), static_cast<Expr *>(lfirst(q->targets)), 0);
  reg_proc_depend_items(db, tree, OBJ_TABLE, owner, table_id);
}

namespace {

// "SELECT 0 FROM "<name>" WHERE <cond>;" in a block of the current context
// sized to the text, the name's double quotes doubled so that it stays one
// quoted identifier.
char *dep_check_query_text(const char *name, const char *cond) {
  size_t quotes = 0;
  for (const char *p = name; *p; p++)
    if (*p == '"') quotes++;
  static constexpr char kHead[] = "SELECT 0 FROM \"";
  static constexpr char kMid[] = "\" WHERE ";
  const size_t nn = std::strlen(name), nc = std::strlen(cond);
  const size_t len = (sizeof kHead - 1) + nn + quotes + (sizeof kMid - 1) + nc + 1;
  char *out = static_cast<char *>(mc_alloc(curr_mem(), len + 1));
  char *w = out;
  std::memcpy(w, kHead, sizeof kHead - 1);
  w += sizeof kHead - 1;
  for (const char *p = name; *p; p++) {
    *w++ = *p;
    if (*p == '"') *w++ = '"';
  }
  std::memcpy(w, kMid, sizeof kMid - 1);
  w += sizeof kMid - 1;
  std::memcpy(w, cond, nc);
  w += nc;
  *w++ = ';';
  *w = 0;
  return out;
}

// Closes the table opened for the analysis when the scope ends, also when
// an error passes through.
struct OpenedTab {
  Table *t = nullptr;
  ~OpenedTab() {
    if (t != nullptr) close_table(t, 0);
  }
};

}  // namespace

// Contract: the table from the cache, else opened in X (and closed again at
// the end); the condition is parsed inside a one-table SELECT and analysed
// against a context whose only relation is the table; its access checks are
// registered with the table's owner and the table as object 2.
void reg_chk_constraint_depend(int db, int table_id, const char *text) {
  if (text == nullptr) return;
  OpenedTab opened;
  Table *t = nullptr;
  ZPDBObj *cached = cache_get_obj(db, table_id);
  if (cached != nullptr && cached->obj_type == OBJ_TABLE) {
    t = static_cast<Table *>(cached);
  } else {
    t = open_table(db, table_id, LOCK_X);
    if (t == nullptr) return;
    opened.t = t;
  }
  char *sql = dep_check_query_text(t->name != nullptr ? t->name : "", text);
  List *stmts = parse_str(sql, 1, PARSE_STR_STMTS);
  mc_free(sql);
  if (stmts == nullptr) return;
  auto *sel = static_cast<SelectStmt *>(lfirst(stmts));
  if (sel->tag != T_SelectStmt || sel->where_clause == nullptr) return;
  Query *q = cat_table_expr_query(t);
  Expr *cond = cat_parse_expr(q, sel->where_clause);
  AuthChk *tree = collect_expr_auth(curr_mem(), cond, 0);
  reg_proc_depend_items(db, tree, OBJ_TABLE, t->owner_id, table_id);
}

void reg_constraint_depend(int db, int table_id, List *constraints) {
  foreach_cell(c, constraints) {
    auto *n = static_cast<const ConstraintDef *>(lfirst(c));
    if (n == nullptr || n->tag != T_ConstraintDef || n->contype != CONSTR_CHECK) continue;
    reg_chk_constraint_depend(db, table_id, n->cooked_text);
  }
}

// ---- rebuild ------------------------------------------------------------------------

namespace {

// The distinct values of id_col of the foreign-key rows of SYS_CONSTRAINTS
// with key_col = id, in row order.
List *fkey_ids(int db, const char *key_col, int32_t id, const char *id_col) {
  ZPVar key = cata_int_key(id);
  CScanHold s(cscan_new(curr_mem(), db, cata_sys_table(kSysConstraints), key_col, &key, true));
  List *ids = nullptr;
  if (!s->begin()) return nullptr;
  while (s->next()) {
    if (get_field_char(s.get(), "CONS_TYPE") != 'F') continue;
    int32_t v = get_field_i4(s.get(), id_col);
    if (!in_list(v, ids)) ids = mc_lappendi(curr_mem(), ids, v);
  }
  return ids;
}

}  // namespace

// Contract: referenced tables R and referencing tables S come from the
// foreign keys in SYS_CONSTRAINTS. Every row in which the table depends on
// an object outside R goes, and every table-on-table row on it from a table
// outside S; the rows of R and S are written again (once each), then the
// rows of the column defaults and check conditions. Rows of other kinds
// that depend on the table (views, routines, indexes, triggers) stay.
void rebuild_tab_depends(int db, int owner, int table_id) {
  List *refs = fkey_ids(db, "TABLE_ID", table_id, "REF_TABLE_ID");
  {
    CScanHold s(dep_cursor(db, "OBJ_ID2", table_id, true));
    if (s->begin())
      while (s->next())
        if (!in_list(get_field_i4(s.get(), "OBJ_ID1"), refs)) s->remove();
  }
  foreach_cell(c, refs) {
    int32_t r = lfirsti(c);
    reg_depend(db, OBJ_TABLE, get_obj_info(db, r).owner_id, r, OBJ_TABLE, owner, table_id);
  }
  List *users = fkey_ids(db, "REF_TABLE_ID", table_id, "TABLE_ID");
  {
    CScanHold s(dep_cursor(db, "OBJ_ID1", table_id, true));
    if (s->begin())
      while (s->next())
        if (get_field_i4(s.get(), "OBJ_TYPE2") == OBJ_TABLE && !in_list(get_field_i4(s.get(), "OBJ_ID2"), users))
          s->remove();
  }
  foreach_cell(c, users) {
    int32_t u = lfirsti(c);
    reg_depend(db, OBJ_TABLE, owner, table_id, OBJ_TABLE, get_obj_info(db, u).owner_id, u);
  }
  {
    ZPVar key = cata_int_key(table_id);
    CScanHold s(cscan_new(curr_mem(), db, cata_sys_table(kSysColumns), "TABLE_ID", &key, true));
    if (s->begin())
      while (s->next()) {
        char *def = get_field_str(s.get(), "DEF_VAL");
        if (def != nullptr) reg_def_constraint_depend(db, owner, table_id, def);
      }
  }
  {
    ZPVar key = cata_int_key(table_id);
    CScanHold s(cscan_new(curr_mem(), db, cata_sys_table(kSysConstraints), "TABLE_ID", &key, true));
    if (s->begin())
      while (s->next()) {
        if (get_field_char(s.get(), "CONS_TYPE") != 'C') continue;
        char *def = get_field_str(s.get(), "DEFINE");
        if (def != nullptr) reg_chk_constraint_depend(db, table_id, def);
      }
  }
  freeList(refs);
  freeList(users);
}

// ---- questions ----------------------------------------------------------------------

bool check_depend(int db, int obj_id) {
  CScanHold s(dep_cursor(db, "OBJ_ID1", obj_id, false));
  return s->begin() && s->next();
}

bool check_tab_depend(int db, int obj_id) {
  CScanHold s(dep_cursor(db, "OBJ_ID1", obj_id, false));
  if (!s->begin() || !s->next()) return false;
  int32_t t2 = get_field_i4(s.get(), "OBJ_TYPE2");
  return t2 == OBJ_TABLE || t2 == OBJ_INDEX;
}

bool check_user_depend(int db, int user_id) {
  CScanHold s(dep_cursor(db, "OWNER_ID1", user_id, false));
  if (!s->begin()) return false;
  while (s->next())
    if (get_field_i4(s.get(), "OWNER_ID2") != user_id) return true;
  return false;
}

bool cache_check_depend(int db, int obj_id) {
  CScanHold s(dep_cursor(db, "OBJ_ID1", obj_id, false));
  if (!s->begin() || !s->next()) return false;
  return cache_get_obj(db, get_field_i4(s.get(), "OBJ_ID2")) != nullptr;
}

// ---- removal --------------------------------------------------------------------------

void remove_depend(int db, int obj_id) { remove_depend(db, obj_id, nullptr); }

void remove_depend(int db, int obj_id, const List *keep_types) {
  CScanHold s(dep_cursor(db, "OBJ_ID2", obj_id, true));
  if (!s->begin()) return;
  while (s->next())
    if (!in_list(get_field_i4(s.get(), "OBJ_TYPE1"), keep_types)) s->remove();
}

void remove_depended(int db, int obj_id, bool all) {
  CScanHold s(dep_cursor(db, "OBJ_ID1", obj_id, true));
  if (!s->begin()) return;
  while (s->next()) {
    if (!all && get_field_i4(s.get(), "OBJ_TYPE1") == OBJ_TABLE && get_field_i4(s.get(), "OBJ_TYPE2") == OBJ_TABLE)
      continue;
    s->remove();
  }
}
