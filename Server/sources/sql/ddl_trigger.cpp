// CREATE [OR REPLACE] TRIGGER, DROP TRIGGER and ALTER TRIGGER ENABLE /
// DISABLE on tables; see ddl_trigger.h.
#include "sql/ddl_trigger.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "catalog/analysis_iface.h"
#include "catalog/auth_iface.h"
#include "catalog/cata_objs.h"
#include "catalog/cata_oid.h"
#include "catalog/cata_reg.h"
#include "catalog/ddl_notify_iface.h"
#include "catalog/depend.h"
#include "catalog/obj_valid.h"
#include "catalog/schema.h"
#include "catalog/tab_open.h"
#include "catalog/tab_temp.h"
#include "catalog/table.h"
#include "catalog/trig_cata.h"
#include "catalog/trigger.h"
#include "catalog/view.h"
#include "frame/error.h"
#include "frame/guard.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "parser/gram_index.h"
#include "parser/nodes.h"
#include "parser/sql_print.h"
#include "sql/ddl_bracket.h"
#include "sql/ddl_drop_iface.h"
#include "storage/datafile.h"
#include "txn/glock.h"
#include "txn/transctl.h"

namespace ddl_trigger_impl {
namespace {

constexpr int kAuditCreate = 10;
constexpr int kActCreate = 10, kActAlterObj = 26, kActTrigCreate = 23, kActTrigAlter = 24, kActTrigDrop = 25;
constexpr int kActDrop = 32;
constexpr int kNotifyTrigNew = 23, kNotifyTrigReplaced = 24;
constexpr uint64_t kCatalogLockClass = 0x12;
constexpr int kOpenWaitMs = 2000;

constexpr auto kErrCondBad = static_cast<ZPErrNo>(483);     // 触发条件表达式%s错误
constexpr auto kErrTrigClass = static_cast<ZPErrNo>(484);   // 暂不支持对象类型为%s的触发器
constexpr auto kErrAuthAny = static_cast<ZPErrNo>(926);     // ... 引用对象的权限验证
constexpr auto kErrAuthObj = static_cast<ZPErrNo>(927);     // ... %s型对象%s的权限验证
constexpr auto kErrSysTable = static_cast<ZPErrNo>(1004);   // 不能在系统表或临时表%s上创建触发器
constexpr auto kErrSysView = static_cast<ZPErrNo>(1005);   // 不能在系统视图%s上创建触发器
constexpr auto kErrViewTrig = static_cast<ZPErrNo>(1007);   // 不能在视图上创建除Instead of之外的触发器
constexpr auto kErrViewOption = static_cast<ZPErrNo>(1006); // 不能在具有OPTION选项的系统视图%s上创建触发器

uint64_t catalog_lock_id(int db) { return kCatalogLockClass << 56 | static_cast<uint32_t>(db); }

// The written name split into an optional schema part and the name; 343
// for three or more parts.
struct TrigName {
  std::string schema;
  std::string name;
};

TrigName split_name(const char *written) {
  TrigName r;
  const char *dot = std::strchr(written, '.');
  if (dot == nullptr) {
    r.name = written;
    return r;
  }
  if (std::strchr(dot + 1, '.') != nullptr) zp_raise(ZP_ERROR, ERR_TRIG_NAME, written);
  r.schema.assign(written, static_cast<size_t>(dot - written));
  r.name = dot + 1;
  return r;
}

// The schema and owner of a trigger named as written (280 for an unknown
// schema).
void resolve_schema(Thd *thd, const TrigName &n, int &schema, int &owner) {
  if (n.schema.empty()) {
    schema = thd->schema_id;
    owner = thd->user_id;
    return;
  }
  schema = get_schema_id(thd->db_id, n.schema.c_str());
  if (schema <= 0) zp_raise(ZP_ERROR, SCHEMA_NOT_EXIST, n.schema.c_str());
  owner = schema == thd->user_id ? thd->user_id : get_schema_owner(thd->db_id, schema);
}

bool auth(int db, int user, int obj_id, int schema, int owner, int kind, int action) {
  return sys_check_auth(db, user, obj_id, schema, owner, static_cast<int8_t>(kind), action);
}

// The privilege rules of a new or replacing trigger on the table or view t.
void check_create_auth(Thd *thd, const ZPDBObj *t, int schema, const ObjInfo *old, int old_owner_obj) {
  const int db = thd->db_id, u = thd->user_id;
  bool ok;
  if (old == nullptr) {
    ok = auth(db, u, 0, schema, 0, OBJ_TRIGGER, kActCreate) ||
         auth(db, u, t->obj_id, t->schema_id, t->owner_id, t->obj_type, kActTrigCreate);
  } else if (old_owner_obj == t->obj_id) {
    ok = auth(db, u, old->obj_id, old->schema_id, old->owner_id, OBJ_TRIGGER, kActAlterObj) ||
         auth(db, u, t->obj_id, t->schema_id, t->owner_id, t->obj_type, kActTrigAlter);
  } else {
    ObjInfo o = get_obj_info(db, old_owner_obj);
    ok = auth(db, u, old->obj_id, old->schema_id, old->owner_id, OBJ_TRIGGER, kActAlterObj) ||
         (auth(db, u, o.obj_id, o.schema_id, o.owner_id, o.obj_type, kActTrigDrop) &&
          auth(db, u, t->obj_id, t->schema_id, t->owner_id, t->obj_type, kActTrigCreate));
  }
  if (!ok) zp_raise(ZP_ERROR, ERR_NO_AUTH);
}

// The UPDATE OF names, comma-joined; 220 for a name that is no column of t.
std::string update_cols(const CreateTrigStmt *s, Table *t) {
  std::string out;
  foreach_cell(c, s->update_cols) {
    const char *name = static_cast<const char *>(lfirst(c));
    bool found = false;
    for (int i = 0; i < t->field_num && !found; i++)
      found = !t->fields[i].deleted && t->fields[i].name != nullptr && cata_name_eq(t->fields[i].name, name);
    if (!found) zp_raise(ZP_ERROR, ERR_FIELD_NO_EXIST, name);
    if (!out.empty()) out += ',';
    out += name;
  }
  return out;
}

// Contract: every access-check tree of the compiled body must pass for the
// creating user (not the trigger's owner): the failure recorded by
// check_trig_auth (927 naming the object) is raised, else 926.
void check_body_auth(Thd *thd, const Trigger *tr) {
  foreach_cell(c, tr->depends) {
    const auto *tree = static_cast<const AuthChk *>(lfirst(c));
    if (check_trig_auth(thd->user_id, thd->db_id, tree)) continue;
    if (thd->err_level > 1) zp_raise0();
    zp_raise(ZP_ERROR, kErrAuthAny);
  }
}

// The trigger a CREATE attached to its cached table or view, taken off
// again when the transaction rolls back.
struct AttachUndo {
  int32_t db, holder_id, trig_id;
};

void detach_on_abort(void *arg, bool) {
  auto *u = static_cast<AttachUndo *>(arg);
  if (ZPDBObj *o = cache_get_obj(u->db, u->holder_id)) free_trigger(detach_trigger(o, u->trig_id));
}

void undo_attach_on_abort(int db, int holder_id, int trig_id) {
  TransCtl *c = curr_thd()->curr_trans;
  if (c == nullptr) return;
  AttachUndo *u;
  {
    MutexGuard g(trans_op_mutex(c));
    u = static_cast<AttachUndo *>(mc_alloc(&c->trans_mem.head, sizeof(AttachUndo)));
  }
  u->db = db;
  u->holder_id = holder_id;
  u->trig_id = trig_id;
  on_trans_abort(detach_on_abort, u);
}

// Compiles the new trigger; a WHEN condition that does not compile on its
// own is 483, any other failure the compile's own error (597).
void compile_new(Thd *thd, Trigger *tr, Table *t, const char *cond) {
  try {
    compile_trigger_now(tr, t);
  } catch (const ZPEx &e) {
    if (e.level > ZP_ERROR || cond == nullptr || trig_calls.check_cond == nullptr) throw;
    if (trig_calls.check_cond(tr, t)) throw;
    clear_parse_errors();
    thd->err_level = thd->err_no = thd->err_code = 0;
    thd->err_msg[0] = 0;
    zp_raise(ZP_ERROR, kErrCondBad, cond);
  }
}

// Contract: the steps of CREATE TRIGGER in order (see the header); the new
// record is attached to the cached table last, and taken off again when a
// later step of the statement fails, so a rolled-back CREATE leaves the
// table as it was. The table's exclusive lock stays to the end of the
// transaction, so no other session fires the trigger before the commit.
void create_trigger(CreateTrigStmt *s) {
  Thd *thd = curr_thd();
  const int db = thd->db_id;
  ddl_audit(kAuditCreate, db, 0, 0, 0, s->trigger, OBJ_TRIGGER, kActCreate);
  glock(catalog_lock_id(db), LOCK_X, -1);
  char *cond = s->when_cond != nullptr ? strof(s->when_cond) : nullptr;
  const char *cls = s->object_class != nullptr ? s->object_class : "";
  if (strcasecmp(cls, "DATABASE") == 0) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  if (strcasecmp(cls, "TABLE_OR_VIEW") != 0) zp_raise(ZP_ERROR, kErrTrigClass, cls);
  const TrigName tn = split_name(s->trigger);
  int schema = 0, owner = 0;
  resolve_schema(thd, tn, schema, owner);

  ObjInfo old = get_trig_obj_info(db, schema, tn.name.c_str());
  const bool or_replace = (s->create_mode & 1) != 0;
  if (old.obj_type == OBJ_TRIGGER) {
    if (old.is_sys) zp_raise(ZP_ERROR, ERR_SYS_OBJ_CHANGE, obj_type_name(OBJ_TRIGGER), s->trigger);
    if (!or_replace) {
      if (s->if_not_exists) {
        zp_notice(ERR_SAME_NAME_TRIG, s->trigger);
        return;
      }
      zp_raise(ZP_ERROR, ERR_SAME_NAME_TRIG, s->trigger);
    }
  } else {
    ObjInfo other = get_obj_info_nosyo(db, schema, tn.name.c_str());
    if (other.obj_type != 0) zp_raise(ZP_ERROR, ERR_OBJ_SAME_NAME, obj_type_name(other.obj_type), tn.name.c_str());
  }
  if (s->when_cond != nullptr && s->row_level != TRIG_FOR_ROW) zp_raise(ZP_ERROR, ERR_TRIG_11014);
  // The session's own temporary table has no catalog row to find below.
  if (get_temp_table(s->table) != nullptr) zp_raise(ZP_ERROR, kErrSysTable, s->table);

  ObjInfo target = get_obj_info(db, -1, s->table);
  ZPDBObj *holder = nullptr;  // the cached table or view that gets the trigger
  Table *t = nullptr;         // the table, or the view's table-shaped descriptor
  if (target.obj_type == OBJ_VIEW) {
    if (s->timing == TRIG_INSTEAD_OF && s->when_cond != nullptr) zp_raise(ZP_ERROR, ERR_TRIG_11015);
    View *v = open_view(db, s->table, LOCK_X, kOpenWaitMs);
    if (v == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, s->table);
    if (v->is_sys) zp_raise(ZP_ERROR, kErrSysView, s->table);
    if (s->timing != TRIG_INSTEAD_OF) {
      if (v->option != 0) zp_raise(ZP_ERROR, kErrViewOption, s->table);
      zp_raise(ZP_ERROR, kErrViewTrig);
    }
    holder = v;
    // The view's columns seen as a table, which the body compiles against.
    t = view2table(v, curr_mem());
  } else {
    if (target.obj_type != OBJ_TABLE) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, s->table);
    if (target.dropped) zp_raise(ZP_ERROR, ERR_RECYCLE_DDL);
    if (s->timing == TRIG_INSTEAD_OF) zp_raise(ZP_ERROR, ERR_TRIG_11011, s->table);
    if (using_table(db, target.obj_id)) zp_raise(ZP_ERROR, ERR_ALTER_TAB_IN_USE, s->table);
    t = open_table(db, s->table, LOCK_X, kOpenWaitMs);
    if (t == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, s->table);
    if (t->is_sys || t->temp_type != 0) zp_raise(ZP_ERROR, kErrSysTable, s->table);
    holder = t;
  }

  const int old_owner_obj = old.obj_type == OBJ_TRIGGER ? trig_owner_id(db, old.obj_id) : 0;
  check_create_auth(thd, holder, schema, old.obj_type == OBJ_TRIGGER ? &old : nullptr, old_owner_obj);
  const std::string upd = update_cols(s, t);

  TrigRow row{};
  row.db = db;
  row.schema = schema;
  row.owner = owner;
  row.obj_id = t->obj_id;
  row.name = tn.name.c_str();
  row.time = s->timing;
  row.events = s->events;
  row.level = s->row_level == TRIG_FOR_ROW ? TRIG_LEVEL_ROW : TRIG_LEVEL_STATEMENT;
  row.cond = cond;
  row.define = thd->stmt_text != nullptr ? thd->stmt_text : "";
  row.comment = s->comment;
  row.upd_cols = upd.empty() ? nullptr : upd.c_str();

  Trigger *tr = new_trigger(row, t);
  bool attached = false;
  try {
    compile_new(thd, tr, t, cond);
    check_body_auth(thd, tr);
    if (old.obj_type == OBJ_TRIGGER) drop_trigger_by_id(db, old.obj_id, 1);
    row.trig_id = alloc_oid(db);
    tr->trig_id = row.trig_id;
    glock(tab_obj_lock_id(db, row.trig_id), LOCK_X, -1);
    reg_trigger_row(row);
    foreach_cell(c, tr->depends) {
      const auto *tree = static_cast<const AuthChk *>(lfirst(c));
      reg_proc_depend_items(db, tree, OBJ_TRIGGER, owner, row.trig_id);
    }
    undo_attach_on_abort(db, holder->obj_id, tr->trig_id);
    attach_trigger(holder, tr);
    attached = true;
    const bool same_table = old.obj_type == OBJ_TRIGGER && old_owner_obj == t->obj_id;
    ddl_notify(db, t->obj_id, same_table ? kNotifyTrigReplaced : kNotifyTrigNew, row.trig_id, nullptr);
    crash_point(CP_DDL_CATALOG);
  } catch (...) {
    if (attached) detach_trigger(holder, tr->trig_id);
    free_trigger(tr);
    throw;
  }
}

// The trigger named as written in the session's database: its ObjInfo,
// kind 0 when none.
ObjInfo find_trigger(int db, const char *name) { return get_trig_obj_info(db, 0, name); }

// The table or view a trigger is on, under its exclusive object lock
// within ddl_timeout (874); the open table, or null for a view or when it
// is neither.
Table *lock_owner_table(int db, int owner_id) {
  ObjInfo o = get_obj_info(db, owner_id);
  if (o.obj_type != OBJ_TABLE && o.obj_type != OBJ_VIEW) return nullptr;
  if (o.dropped) zp_raise(ZP_ERROR, ERR_RECYCLE_DDL);
  if (glock(tab_obj_lock_id(db, owner_id), LOCK_X, ddl_timeout) == LOCK_NOT_GRANTED) zp_raise(ZP_ERROR, ERR_TRANS_WAIT);
  return o.obj_type == OBJ_TABLE ? open_table(db, owner_id, LOCK_X) : nullptr;
}

}  // namespace
}  // namespace ddl_trigger_impl


void ddl_cre_trig(CreateTrigStmt *stmt) {
  run_in_ddl_bracket([&] { ddl_trigger_impl::create_trigger(stmt); });
  ddl_log_command();
}

bool check_trig_auth(int user, int db, const AuthChk *tree) {
  Thd *thd = curr_thd();
  while (tree != nullptr) {
    if (thd->err_level > 1) {
      thd->err_level = thd->err_no = thd->err_code = 0;
      thd->err_msg[0] = 0;
    }
    if (tree->kind == AUTH_BOTH) {
      if (!check_trig_auth(user, db, tree->node.left)) return false;
      tree = tree->node.right;
      continue;
    }
    if (tree->kind == AUTH_EITHER) {
      if (check_trig_auth(user, db, tree->node.left)) return true;
      tree = tree->node.right;
      continue;
    }
    const auto &l = tree->leaf;
    if (sys_check_auth(db, user, l.obj_id, l.schema_id, l.owner_id, l.obj_type, tree->kind)) return true;
    if (char *name = get_obj_name(db, l.obj_id))
      set_error(ZP_ERROR, ddl_trigger_impl::kErrAuthObj, obj_type_name(l.obj_type), name);
    return false;
  }
  return true;
}

// Contract: 204 for a name that is no trigger (a notice with IF EXISTS);
// 1001 for a system trigger; the drop right on the trigger (action 32) or
// on its table (25), else 168; the table's exclusive lock within
// ddl_timeout; then the rows, grants and dependencies go and the cached
// table loses the trigger.
void drop_trigger(int db, const char *name, int, bool if_exists) {
  Thd *thd = curr_thd();
  ObjInfo o = ddl_trigger_impl::find_trigger(db, name);
  if (o.obj_type != OBJ_TRIGGER) {
    if (if_exists) {
      zp_notice(ERR_TRIG_NO_EXIST, name != nullptr ? name : "");
      return;
    }
    zp_raise(ZP_ERROR, ERR_TRIG_NO_EXIST, name != nullptr ? name : "");
  }
  if (o.is_sys) zp_raise(ZP_ERROR, ERR_SYS_OBJ_CHANGE, obj_type_name(OBJ_TRIGGER), name);
  const int owner_id = trig_owner_id(db, o.obj_id);
  ObjInfo on = get_obj_info(db, owner_id);
  if (!ddl_trigger_impl::auth(db, thd->user_id, o.obj_id, o.schema_id, o.owner_id, OBJ_TRIGGER, ddl_trigger_impl::kActDrop) &&
      !ddl_trigger_impl::auth(db, thd->user_id, on.obj_id, on.schema_id, on.owner_id, on.obj_type, ddl_trigger_impl::kActTrigDrop))
    zp_raise(ZP_ERROR, ERR_NO_AUTH);
  ddl_trigger_impl::lock_owner_table(db, owner_id);
  drop_trigger_by_id(db, o.obj_id, 1);
  crash_point(CP_DDL_CATALOG);
}

// Contract: 204 for an unknown trigger; 1318 when its table is in the
// recycle bin; the alter right on the trigger (26) or on its table (24),
// else 168; the table's exclusive lock within ddl_timeout (874); then
// ENABLE of the row and of the cached trigger.
void enable_trigger(int db, const char *name, bool enable) {
  Thd *thd = curr_thd();
  ObjInfo o = ddl_trigger_impl::find_trigger(db, name);
  if (o.obj_type != OBJ_TRIGGER) zp_raise(ZP_ERROR, ERR_TRIG_NO_EXIST, name != nullptr ? name : "");
  const int owner_id = trig_owner_id(db, o.obj_id);
  ObjInfo on = get_obj_info(db, owner_id);
  if (on.dropped) zp_raise(ZP_ERROR, ERR_RECYCLE_DDL);
  if (!ddl_trigger_impl::auth(db, thd->user_id, o.obj_id, o.schema_id, o.owner_id, OBJ_TRIGGER, ddl_trigger_impl::kActAlterObj) &&
      !ddl_trigger_impl::auth(db, thd->user_id, on.obj_id, on.schema_id, on.owner_id, on.obj_type, ddl_trigger_impl::kActTrigAlter))
    zp_raise(ZP_ERROR, ERR_NO_AUTH);
  ddl_trigger_impl::lock_owner_table(db, owner_id);
  set_trigger_enabled(db, o.obj_id, enable);
  crash_point(CP_DDL_CATALOG);
}

void recompile_trigger(int db, const char *name) {
  Thd *thd = curr_thd();
  ObjInfo o = ddl_trigger_impl::find_trigger(db, name);
  if (o.obj_type != OBJ_TRIGGER) zp_raise(ZP_ERROR, ERR_TRIG_NO_EXIST, name != nullptr ? name : "");
  const int owner_id = trig_owner_id(db, o.obj_id);
  ObjInfo on = get_obj_info(db, owner_id);
  if (!ddl_trigger_impl::auth(db, thd->user_id, o.obj_id, o.schema_id, o.owner_id, OBJ_TRIGGER,
                              ddl_trigger_impl::kActAlterObj) &&
      !ddl_trigger_impl::auth(db, thd->user_id, on.obj_id, on.schema_id, on.owner_id, on.obj_type,
                              ddl_trigger_impl::kActTrigAlter))
    zp_raise(ZP_ERROR, ERR_NO_AUTH);
  Table *t = ddl_trigger_impl::lock_owner_table(db, owner_id);
  ZPDBObj *holder = t;
  if (t == nullptr) {
    View *v = on.obj_type == OBJ_VIEW ? open_view(db, owner_id, LOCK_NONE) : nullptr;
    if (v == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, "");
    holder = v;
    t = view2table(v, curr_mem());
  }
  Trigger *tr = load_trigger(db, o.obj_id, t);
  if (tr == nullptr) zp_raise(ZP_ERROR, ERR_TRIG_NO_EXIST, name);
  try {
    compile_trigger_now(tr, t);
    remove_depend(db, o.obj_id);
    foreach_cell(c, tr->depends) {
      const auto *tree = static_cast<const AuthChk *>(lfirst(c));
      reg_proc_depend_items(db, tree, OBJ_TRIGGER, tr->owner_id, o.obj_id);
    }
    set_obj_valid(db, OBJ_TRIGGER, o.obj_id, true);
  } catch (...) {
    free_trigger(tr);
    throw;
  }
  free_trigger(detach_trigger(holder, o.obj_id));
  attach_trigger(holder, tr);
  crash_point(CP_DDL_CATALOG);
}
