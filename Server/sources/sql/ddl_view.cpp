// CREATE VIEW and DROP VIEW, and the compile of a stored view text.
#include "sql/ddl_view.h"
#include "sql/ddl_names.h"

#include <cstring>
#include <string>
#include <vector>

#include "catalog/tab_open.h"
#include "catalog/analysis_iface.h"
#include "catalog/auth_iface.h"
#include "catalog/cata_dbcache.h"
#include "catalog/cata_objs.h"
#include "catalog/cata_oid.h"
#include "catalog/cata_reg.h"
#include "catalog/ddl_notify_iface.h"
#include "catalog/depend.h"
#include "catalog/depend_inval.h"
#include "catalog/modi_iface.h"
#include "catalog/schema.h"
#include "catalog/tab_temp.h"
#include "catalog/tabdrop_iface.h"
#include "catalog/table.h"
#include "catalog/view.h"
#include "charset/charset.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "parser/expr_names.h"
#include "parser/gram_build.h"
#include "parser/gram_index.h"
#include "parser/gram_nodes.h"
#include "parser/nodes.h"
#include "parser/parse.h"
#include "parser/relation.h"
#include "parser/sql_print.h"
#include "parser/treefuncs.h"
#include "sql/analyze_auth.h"
#include "sql/ddl_bracket.h"
#include "sql/ddl_drop_iface.h"
#include "storage/datafile.h"
#include "txn/glock.h"
#include "types/ttype.h"

namespace ddl_view_impl {

constexpr auto kErrViewNoExist = ERR_VIEW_NO_EXIST;
constexpr auto kErrViewDepend = ERR_VIEW_DEPEND;
constexpr auto kErrAliasDup = static_cast<ZPErrNo>(493);
constexpr auto kErrNoFrom = static_cast<ZPErrNo>(955);
constexpr auto kErrOtherDb = static_cast<ZPErrNo>(989);
constexpr auto kErrTooManyAliases = static_cast<ZPErrNo>(1043);
constexpr int kAuditCreateView = 7, kActCreate = 10, kActAlter = 26, kActDrop = 32;
constexpr int kModiCreate = 8, kModiReplace = 9, kModiDrop = 10;
constexpr int kNotifyChanged = 26;

// The views this thread is expanding, innermost last.
thread_local std::vector<int64_t> expanding;

int64_t expand_key(int db, int id) { return static_cast<int64_t>(db) << 32 | static_cast<uint32_t>(id); }

// The column names of a view: the written aliases, then one per remaining
// select-list item (its name, else "#COL<position>"); 1043 for more aliases
// than items, 493 for two equal names.
std::vector<std::string> complete_names(List *aliases, Query *q) {
  std::vector<std::string> names;
  foreach_cell(c, aliases) {
    Node *n = static_cast<Node *>(lfirst(c));
    names.emplace_back(n->tag == T_Ident ? reinterpret_cast<Ident *>(n)->name : "");
  }
  const int items = length(q->targets);
  if (static_cast<int>(names.size()) > items) zp_raise(ZP_ERROR, kErrTooManyAliases);
  int pos = 0;
  foreach_cell(c, q->targets) {
    ++pos;
    if (pos <= static_cast<int>(names.size())) continue;
    const char *n = get_expr_name(static_cast<Expr *>(lfirst(c)), true);
    names.emplace_back(n != nullptr && n[0] ? n : "#COL" + std::to_string(pos));
  }
  for (size_t i = 0; i < names.size(); i++)
    for (size_t j = i + 1; j < names.size(); j++)
      if (cata_name_eq(names[i].c_str(), names[j].c_str())) zp_raise(ZP_ERROR, kErrAliasDup, names[j].c_str());
  return names;
}

List *names_to_idents(const std::vector<std::string> &names) {
  List *l = nullptr;
  for (const std::string &n : names) l = lappend(l, ident_name(mc_strdup(curr_mem(), n.c_str())));
  return l;
}

// Analyses a view's SELECT (a copy: the analysis may rewrite the tree) in
// the thread's current database, user and schema.
Query *analyse_query(Node *select, int prepare_type) {
  Node *copy = clone_node(curr_mem(), select);
  return parse_select(nullptr, copy, prepare_type, nullptr);
}

// The change-capture record of a view statement: shipped when the view's
// database or schema is registered as a modify source (modi_send_ddl
// decides and masks the text); nothing before change capture is installed.
void ship_view_ddl(int action, int db, int schema, int view_id, const char *text) {
  if (modi_ddl_send_fn == nullptr) return;
  modi_send_ddl(action, db, schema, OBJ_VIEW, view_id, text != nullptr ? text : "", nullptr, false);
}

// The VField of target e: a table column, a column of an inner view, or
// computed.
void describe_column(VField &f, Expr *e) {
  f.type = e->type;
  f.type_mod = e->typmod;
  f.kind = VF_COMPUTED;
  f.col_no = -1;
  if (e->tag != T_ExprAttr) return;
  auto *a = reinterpret_cast<ExprAttr *>(e);
  if (a->rel == nullptr) return;
  if (a->rel->tag == T_RTable && static_cast<RTable *>(a->rel)->object != nullptr) {
    f.kind = VF_TABLE_COL;
    f.base = static_cast<RTable *>(a->rel)->object;
    f.col_no = a->col_no;
  } else if (a->rel->tag == T_RSubQry && static_cast<RSubQry *>(a->rel)->from_view &&
             static_cast<RSubQry *>(a->rel)->object != nullptr) {
    f.kind = VF_VIEW_COL;
    f.base = static_cast<ZPDBObj *>(static_cast<RSubQry *>(a->rel)->object);
    f.col_no = a->col_no;
  }
}

// The record's columns and flags from an analysed query; names in ctx.
void fill_view(View *v, Query *q, const std::vector<std::string> &names) {
  v->col_count = static_cast<int32_t>(names.size());
  v->cols = static_cast<VField *>(mc_alloc0(v->mem, sizeof(VField) * (names.empty() ? 1 : names.size())));
  int i = 0;
  foreach_cell(c, q->targets) {
    if (i >= v->col_count) break;
    VField &f = v->cols[i];
    f.name = mc_strdup(v->mem, names[static_cast<size_t>(i)].c_str());
    describe_column(f, static_cast<Expr *>(lfirst(c)));
    ++i;
  }
  const int from_items = length(q->from_list);
  Relation *first = from_items > 0 ? static_cast<Relation *>(lfirst(q->from_list)) : nullptr;
  v->join_view = from_items > 1 || (first != nullptr && first->tag == T_RSubJoin);
  // Rows can be written through the view when every FROM item, through
  // joins, is a table or a view that takes rows itself (a join view writes
  // one base table per statement); a temporary table anywhere below marks it.
  bool base_ok = first != nullptr;
  List *items = nullptr;
  foreach_cell(c, q->from_list) items = lappend(items, lfirst(c));
  while (items != nullptr) {
    auto *r = static_cast<Relation *>(lfirst(items));
    items = items->next;
    if (r != nullptr && r->tag == T_RSubJoin) {
      items = lcons(static_cast<RSubJoin *>(r)->left, lcons(static_cast<RSubJoin *>(r)->right, items));
    } else if (r != nullptr && r->tag == T_RTable && static_cast<RTable *>(r)->object != nullptr) {
      if (static_cast<RTable *>(r)->object->temp_type != 0) v->has_temp = true;
    } else if (r != nullptr && r->tag == T_RSubQry && static_cast<RSubQry *>(r)->from_view &&
               static_cast<RSubQry *>(r)->object != nullptr) {
      auto *inner = static_cast<View *>(static_cast<RSubQry *>(r)->object);
      base_ok = base_ok && inner->updatable;
      if (inner->has_temp) v->has_temp = true;
    } else {
      base_ok = false;
    }
  }
  v->updatable = base_ok && q->setop_tree == nullptr && q->aggregates == nullptr &&
                 q->grouping == nullptr && q->group_exprs == nullptr && !q->distinct && v->option != VIEW_OPTION_READ_ONLY;
}

// The catalog's compile of a view: its text parsed, its query analysed as
// the owner in the view's schema, its record filled.
void compile_view(View *v) {
  Thd *thd = curr_thd();
  List *stmts = parse_utf8(v->define, false);
  Node *n = stmts != nullptr ? static_cast<Node *>(lfirst(stmts)) : nullptr;
  if (n == nullptr || n->tag != T_ViewStmt) zp_raise(ZP_ERROR, ERR_PARSE);
  auto *st = reinterpret_cast<ViewStmt *>(n);
  v->option = st->view_option;
  ThdScope scope(thd);
  thd->db_id = v->db_id;
  thd->user_id = v->owner_id;
  thd->schema_id = v->schema_id;
  if (thd->sess_cset == nullptr) thd->sess_cset = &zp_charset_utf8_general_ci;
  ViewExpandGuard guard(v->db_id, v->obj_id, v->name);
  Query *q = analyse_query(st->query, PREP_VIEW);
  std::vector<std::string> names = complete_names(st->columns, q);
  fill_view(v, q, names);
  v->stmt = clone_node(v->mem, st->query);
}

// The system flag of a relation's object: a system table, or a built-in
// view.
void member_of(int database, Relation *r) {
  if (r == nullptr) return;
  switch (r->tag) {
    case T_RTable: {
      Table *t = static_cast<RTable *>(r)->object;
      if (t == nullptr || t->db_id == database || t->is_sys) return;
      char *schema = get_schema_name(t->db_id, t->schema_id);
      std::string q = std::string(schema != nullptr ? schema : "") + "." + (t->name != nullptr ? t->name : "");
      zp_raise(ZP_ERROR, kErrOtherDb, q.c_str());
    }
    case T_RSubQry: {
      auto *s = static_cast<RSubQry *>(r);
      if (s->from_view && s->object != nullptr) {
        auto *v = static_cast<View *>(s->object);
        if (v->db_id != database && !v->is_sys) {
          char *schema = get_schema_name(v->db_id, v->schema_id);
          std::string q = std::string(schema != nullptr ? schema : "") + "." + (v->name != nullptr ? v->name : "");
          zp_raise(ZP_ERROR, kErrOtherDb, q.c_str());
        }
      }
      if (s->query != nullptr) foreach_cell(c, s->query->from_list) member_of(database, static_cast<Relation *>(lfirst(c)));
      return;
    }
    case T_RSubJoin: {
      auto *j = static_cast<RSubJoin *>(r);
      member_of(database, j->left);
      member_of(database, j->right);
      return;
    }
    case T_RSetOp: {
      auto *s = static_cast<RSetOp *>(r);
      member_of(database, s->left);
      member_of(database, s->right);
      return;
    }
    default: return;
  }
}

void check_query_members(int database, Query *q) {
  if (q == nullptr) return;
  foreach_cell(c, q->from_list) member_of(database, static_cast<Relation *>(lfirst(c)));
  if (q->setop_tree != nullptr) member_of(database, q->setop_tree);
}

// Whether a raw SELECT (every branch of a set operation) has a FROM
// clause; the analysis itself puts DUAL into an empty one.
bool reads_relation(Node *n) {
  if (n == nullptr || n->tag != T_SelectStmt) return n != nullptr;
  auto *s = reinterpret_cast<SelectStmt *>(n);
  if (s->set_op != 0 && (s->larg != nullptr || s->rarg != nullptr)) return reads_relation(s->larg) || reads_relation(s->rarg);
  return s->from_list != nullptr;
}

// Step 7 of CREATE VIEW: the query analysed as the creating user in the
// view's schema and database, its rules checked and its column names
// completed. Null under FORCE when the query does not analyse (the error is
// dropped), except for 1267 and 1245.
Query *analyse_new_view(Thd *thd, ViewStmt *st, const DdlTarget &tg, int replaced_id,
                        std::vector<std::string> &names) {
  const bool force = (st->create_mode & 2) != 0;
  try {
    ThdScope scope(thd);
    thd->db_id = tg.db;
    thd->schema_id = tg.schema;
    if (thd->sess_cset == nullptr) thd->sess_cset = &zp_charset_utf8_general_ci;
    ViewExpandGuard guard(tg.db, replaced_id, tg.name.c_str());
    Query *q = analyse_query(st->query, PREP_VIEW_CHECK);
    if (!reads_relation(st->query)) zp_raise(ZP_ERROR, kErrNoFrom);
    if (st->view_option == VIEW_OPTION_CHECK && q->sublinks != nullptr) zp_raise(ZP_ERROR, ERR_VIEW_6024);
    if (char *tmp = check_local_temp_table(q)) zp_raise(ZP_ERROR, ERR_NOT_USE_LOCAL_TAB, static_cast<const char *>(tmp));
    check_access_auth(q);
    names = complete_names(st->columns, q);
    return q;
  } catch (ZPEx &) {
    const int no = thd->err_no;
    if (!force || thd->err_level > 3 || no == ERR_VIEW_6024 || no == ERR_NOT_USE_LOCAL_TAB) throw;
    thd->err_level = thd->err_no = 0;
    thd->err_msg[0] = 0;
    names.clear();
    return nullptr;
  }
}

// Contract: the steps of CREATE VIEW in order (name, catalog lock, an
// existing object, the free name's checks, the analysis, the text, the
// rows); everything happens in the DDL bracket, so a failure anywhere
// leaves a replaced view as it was.
void create_view(ViewStmt *st) {
  Thd *thd = curr_thd();
  DdlTarget tg = ddl_target(thd, st->view);
  ddl_audit(kAuditCreateView, tg.db, 0, tg.schema, 0, tg.name.c_str(), OBJ_VIEW, kActCreate);
  glock(db_open_lock_id(tg.db), LOCK_X, -1);
  const char *name = tg.name.c_str();
  ObjInfo o = get_obj_info_nosyo(tg.db, tg.schema, name);
  const bool or_replace = (st->create_mode & 1) != 0;
  bool replace = false;
  if (o.obj_type == OBJ_VIEW && o.is_sys) zp_raise(ZP_ERROR, ERR_SYS_OBJ_CHANGE, obj_type_name(OBJ_VIEW), name);
  if (o.obj_type == OBJ_VIEW && or_replace) {
    if (!sys_check_auth(tg.db, thd->user_id, o.obj_id, o.schema_id, o.owner_id, OBJ_VIEW, kActAlter))
      zp_raise(ZP_ERROR, ERR_NO_AUTH);
    glock(view_obj_lock_id(tg.db, o.obj_id), LOCK_X, ddl_timeout);
    invalidate_depend_objs(tg.db, OBJ_VIEW, o.obj_id, ddl_timeout, true, true, false);
    ddl_notify(tg.db, o.obj_id, kNotifyChanged, 0, nullptr);
    if (ZPDBObj *c = cache_get_obj(tg.db, o.obj_id)) close_view(c);
    set_view_status(tg.db, o.obj_id, false);
    replace = true;
  } else if (o.obj_type != 0) {
    if (st->if_not_exists) {
      zp_notice(ERR_OBJ_SAME_NAME, obj_type_name(o.obj_type), name);
      return;
    }
    zp_raise(ZP_ERROR, ERR_OBJ_SAME_NAME, obj_type_name(o.obj_type), name);
  } else {
    ObjInfo so = get_obj_info_nosyo(1, 1, name);
    if (so.obj_type != 0 && so.is_sys) zp_raise(ZP_ERROR, ERR_OBJ_SAME_NAME, obj_type_name(so.obj_type), name);
    if (is_system_view(name)) zp_raise(ZP_ERROR, ERR_OBJ_SAME_NAME, obj_type_name(OBJ_VIEW), name);
    if (find_temp_table(tg.schema, name, 1) != nullptr) zp_raise(ZP_ERROR, OBJ_EXIST, name);
    if (!sys_check_auth(tg.db, thd->user_id, 0, tg.schema, 0, OBJ_VIEW, kActCreate)) zp_raise(ZP_ERROR, ERR_NO_AUTH);
  }
  std::vector<std::string> names;
  Query *q = analyse_new_view(thd, st, tg, replace ? o.obj_id : 0, names);
  const bool valid = q != nullptr;
  if (valid) st->columns = names_to_idents(names);
  char *define = strof(reinterpret_cast<Node *>(st));
  if (valid) check_query_members(tg.db, q);
  int owner = thd->user_id;
  if (tg.schema != thd->user_id) {
    const int so = get_schema_owner(tg.db, tg.schema);
    if (so > 0) owner = so;
  }
  int id;
  if (replace) {
    if (ZPDBObj *c = cache_get_obj(tg.db, o.obj_id)) close_view(c);
    id = replace_view_def(tg.db, owner, tg.schema, name, define, st->view_option, valid, st->comment);
    invalidate_depend_objs(tg.db, OBJ_VIEW, id, ddl_timeout, true, true, false);
    remove_depend(tg.db, id);
    delete_view_column_infos(tg.db, id);
    remove_acls(tg.db, id, OBJ_VIEW);
  } else {
    id = alloc_oid(tg.db);
    glock(view_obj_lock_id(tg.db, id), LOCK_X, -1);
    reg_view_def(tg.db, owner, tg.schema, id, name, define, st->view_option, valid, st->comment);
  }
  if (valid) {
    std::vector<VField> cols(names.size());
    int i = 0;
    foreach_cell(c, q->targets) {
      if (i >= static_cast<int>(names.size())) break;
      cols[static_cast<size_t>(i)].name = const_cast<char *>(names[static_cast<size_t>(i)].c_str());
      describe_column(cols[static_cast<size_t>(i)], static_cast<Expr *>(lfirst(c)));
      ++i;
    }
    reg_view_column_infos(tg.db, id, cols.data(), static_cast<int>(cols.size()));
    if (AuthChk *tree = collect_access_auth(curr_mem(), q)) reg_proc_depend_items(tg.db, tree, OBJ_VIEW, owner, id);
  }
  ship_view_ddl(replace ? kModiReplace : kModiCreate, tg.db, tg.schema, id, define);
}

}  // namespace ddl_view_impl

using namespace ddl_view_impl;

ViewExpandGuard::ViewExpandGuard(int db, int view_id, const char *name) {
  if (view_id == 0) return;
  const int64_t k = expand_key(db, view_id);
  for (int64_t e : expanding)
    if (e == k) zp_raise(ZP_ERROR, kErrViewDepend, name != nullptr ? name : "");
  expanding.push_back(k);
  pushed_ = true;
}

ViewExpandGuard::~ViewExpandGuard() {
  if (pushed_) expanding.pop_back();
}

void ddl_cre_view(ViewStmt *stmt) {
  run_in_ddl_bracket([&] {
    create_view(stmt);
    crash_point(CP_DDL_CATALOG);
  });
}

void check_view_member(int database, Relation *relation) { member_of(database, relation); }

// Contract: the name resolves as in queries (schema prefix, synonyms); a
// built-in view cannot go (1001); the view's exclusive lock is taken before
// its dependants are marked invalid and its rows go.
void drop_view(int db, const char *name, int cascade, bool if_exists) {
  Thd *thd = curr_thd();
  ObjInfo o = get_obj_info(db, 0, name);
  if (o.obj_type != OBJ_VIEW) {
    if (name != nullptr && std::strchr(name, '.') == nullptr && is_system_view(name))
      zp_raise(ZP_ERROR, ERR_SYS_OBJ_CHANGE, obj_type_name(OBJ_VIEW), name);
    if (if_exists) {
      zp_notice(kErrViewNoExist, name);
      return;
    }
    zp_raise(ZP_ERROR, kErrViewNoExist, name);
  }
  if (o.is_sys) zp_raise(ZP_ERROR, ERR_SYS_OBJ_CHANGE, obj_type_name(OBJ_VIEW), name);
  if (!sys_check_auth(db, thd->user_id, o.obj_id, o.schema_id, o.owner_id, OBJ_VIEW, kActDrop))
    zp_raise(ZP_ERROR, ERR_NO_AUTH);
  if (cascade == 0 && check_depend(db, o.obj_id)) zp_raise(ZP_ERROR, kErrViewDepend, name);
  glock(view_obj_lock_id(db, o.obj_id), LOCK_X, ddl_timeout);
  invalidate_depend_objs(db, OBJ_VIEW, o.obj_id, ddl_timeout, true, true, true);
  remove_depended(db, o.obj_id, true);
  drop_view(db, o);
  ship_view_ddl(kModiDrop, db, o.schema_id, o.obj_id, curr_thd()->stmt_text);
  crash_point(CP_DDL_CATALOG);
}

void install_view_compile() { set_view_compile_hook(compile_view); }

namespace {
[[maybe_unused]] const bool view_compile_installed = (install_view_compile(), true);
}
