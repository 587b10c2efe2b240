// Views: the SYS_VIEWS and SYS_VIEW_COLUMNS rows, opening a view (catalog
// cache, else its stored text compiled through the analyser's hook), the
// built-in views and the column helpers of DML through views.
#include "catalog/view.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>

#include "catalog/cata_objs.h"
#include "catalog/cata_reg.h"
#include "catalog/cscan.h"
#include "catalog/depend.h"
#include "catalog/obj_valid.h"
#include "catalog/schema.h"
#include "catalog/systab.h"
#include "catalog/tab_open.h"
#include "catalog/tabdrop_iface.h"
#include "catalog/trig_cata.h"
#include "catalog/vpd.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "frame/error.h"
#include "frame/guard.h"
#include "frame/memctx.h"
#include "frame/process.h"
#include "frame/thd.h"
#include "parser/expr_names.h"
#include "parser/gram_build.h"
#include "parser/gram_nodes.h"
#include "storage/record.h"
#include "storage/srow.h"
#include "txn/glock.h"
#include "types/ttype.h"

namespace view_impl {

ViewCompileFn compile_hook = nullptr;

// Serialises publishing a compiled view into the cache (the compile itself
// runs outside it: it opens tables under their locks).
pthread_mutex_t publish_lock = PTHREAD_MUTEX_INITIALIZER;

Table *views_tab() { return get_sys_table(0, "SYS_VIEWS"); }
Table *view_cols_tab() { return get_sys_table(0, "SYS_VIEW_COLUMNS"); }

// A new view record in a context of its own under cata_mem.
View *new_view_record() {
  MemCtx *m = &create_link_mem(&cata_mem.head, true)->head;
  auto *v = static_cast<View *>(mc_alloc0(m, sizeof(View)));
  v->mem = m;
  v->obj_type = OBJ_VIEW;
  return v;
}

void free_view_record(View *v) {
  if (v == nullptr) return;
  free_view_triggers(v);  // each trigger has a context of its own
  destroy_mem_ctx(v->mem);
}

void compile(View *v) {
  if (compile_hook == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  compile_hook(v);
}

// Reads the SYS_VIEWS row of view_id into a new record and compiles it;
// null when there is no row.
View *load_view(int db, int view_id) {
  View *v = nullptr;
  {
    ZPVar key = cata_int_key(view_id);
    CScanHold s(cscan_new(curr_mem(), db, views_tab(), "VIEW_ID", &key, false));
    if (!s->begin() || !s->next()) return nullptr;
    v = new_view_record();
    v->obj_id = view_id;
    v->db_id = db;
    v->schema_id = get_field_i4(s.get(), "SCHEMA_ID");
    v->owner_id = get_field_i4(s.get(), "USER_ID");
    v->name = mc_strdup(v->mem, get_field_str(s.get(), "VIEW_NAME"));
    v->option = get_field_i4(s.get(), "OPTION");
    v->valid = get_field_bool(s.get(), "VALID");
    v->is_sys = get_field_bool(s.get(), "IS_SYS");
    char *text = get_field_clob(s.get(), "DEFINE");
    v->define = mc_strdup(v->mem, text != nullptr ? text : "");
  }
  try {
    compile(v);
    v->triggers = load_view_triggers(v);
    v->policies = load_obj_vpd_policies(v->mem, db, view_id);
  } catch (...) {
    free_view_record(v);
    throw;
  }
  v->stamp = sys_time_us;
  return v;
}

// ---- built-in views ---------------------------------------------------------------------

View *sys_views[SYS_VIEW_NUM];

int sys_view_pos(const char *name) {
  for (int i = 0; i < SYS_VIEW_NUM; i++)
    if (cata_name_eq(sys_view_defs[i].name, name)) return i;
  return -1;
}

View *compile_sys_view(int i) {
  View *v = new_view_record();
  v->obj_id = 0;
  v->db_id = 1;
  v->schema_id = 1;
  v->owner_id = 1;
  v->is_sys = true;
  v->valid = true;
  v->name = mc_strdup(v->mem, sys_view_defs[i].name);
  v->define = mc_strdup(v->mem, sys_view_defs[i].define);
  try {
    compile(v);
  } catch (...) {
    free_view_record(v);
    throw;
  }
  return v;
}

// The compiled built-in view at i, compiling it now when the boot could
// not (its compile error is raised).
View *get_sys_view(int i) {
  {
    MutexGuard g(&publish_lock);
    if (sys_views[i] != nullptr) return sys_views[i];
  }
  View *v = compile_sys_view(i);
  MutexGuard g(&publish_lock);
  if (sys_views[i] != nullptr) {
    free_view_record(v);
    return sys_views[i];
  }
  sys_views[i] = v;
  return v;
}

// Splits off the database part of db.schema.name.
const char *drop_db_part(const char *name) {
  int dots = 0;
  for (const char *p = name; *p; ++p) dots += *p == '.';
  if (dots >= 2) return std::strchr(name, '.') + 1;
  return name;
}

}  // namespace view_impl

using namespace view_impl;

void set_view_compile_hook(ViewCompileFn fn) { compile_hook = fn; }

uint64_t view_obj_lock_id(int db, int view_id) { return tab_obj_lock_id(db, view_id); }

// Contract: a view of the database by name (schema prefix and synonyms as
// get_obj_info resolves them), else a built-in view by its bare name; the
// object lock is taken before the cache is read, so a cached record is the
// one the lock protects; a miss loads and compiles the view, and a record
// another session published meanwhile wins over this one.
View *open_view(int db, const char *name, LockT mode, int lock_wait) {
  if (name == nullptr) return nullptr;
  const char *n = drop_db_part(name);
  ObjInfo info = get_obj_info(db, 0, n);
  if (info.obj_type != OBJ_VIEW) {
    if (std::strchr(n, '.') != nullptr) return nullptr;
    int pos = sys_view_pos(n);
    return pos < 0 ? nullptr : get_sys_view(pos);
  }
  if (mode != LOCK_NONE && glock(view_obj_lock_id(db, info.obj_id), mode, lock_wait) == LOCK_NOT_GRANTED)
    zp_raise(ZP_ERROR, ERR_OBJ_LOCK_TIMEOUT, name);
  return open_view(db, info.obj_id, LOCK_NONE);
}

View *open_view(int db, int view_id, LockT mode) {
  if (mode != LOCK_NONE) glock(view_obj_lock_id(db, view_id), mode, -1);
  if (ZPDBObj *o = cache_get_obj(db, view_id)) return o->obj_type == OBJ_VIEW ? static_cast<View *>(o) : nullptr;
  View *v = load_view(db, view_id);
  if (v == nullptr) return nullptr;
  MutexGuard g(&publish_lock);
  if (ZPDBObj *o = cache_get_obj(db, view_id)) {
    free_view_record(v);
    return o->obj_type == OBJ_VIEW ? static_cast<View *>(o) : nullptr;
  }
  cache_add_obj(db, v->schema_id, v->name, v);
  return v;
}

void close_view(ZPDBObj *obj) {
  if (obj == nullptr || obj->obj_type != OBJ_VIEW) return;
  auto *v = static_cast<View *>(obj);
  if (v->is_sys && v->obj_id == 0) return;  // built-in views live as long as the process
  {
    MutexGuard g(&publish_lock);
    if (cache_get_obj(v->db_id, v->obj_id) == obj) cache_remove_obj(v->db_id, v->obj_id);
  }
  free_view_record(v);
}

// ---- built-in views -----------------------------------------------------------------------

// Contract: every built-in view is compiled once here; a failure (a
// function the view uses that is not built yet) leaves its slot empty and
// never fails the boot: opening it compiles it again and raises the error.
void open_system_views() {
  std::printf("%s", "Open all system views...");
  std::fflush(stdout);
  Thd *thd = curr_thd();
  for (int i = 0; i < SYS_VIEW_NUM; i++) {
    try {
      View *v = compile_sys_view(i);
      MutexGuard g(&publish_lock);
      if (sys_views[i] == nullptr)
        sys_views[i] = v;
      else
        free_view_record(v);
    } catch (ZPEx &) {
      if (thd->err_level > 3) throw;
      thd->err_level = thd->err_no = 0;
    }
  }
  std::printf("%s", "ok\r\n");
  std::fflush(stdout);
}

bool is_system_view(const char *name) { return name != nullptr && sys_view_pos(name) >= 0; }

void sys_views_rows_maker(MemCtx *ctx, XVector<SRow *> &rows) {
  Thd *thd = curr_thd();
  MemCtx *saved = thd->curr_mem;
  thd->curr_mem = ctx;
  try {
    Table *t = get_sys_table(0, "SYS_SYSTEM_VIEWS");
    for (int i = 0; i < SYS_VIEW_NUM; i++) {
      bool compiled;
      {
        MutexGuard g(&publish_lock);
        compiled = sys_views[i] != nullptr;
      }
      Record *rec = make_record(ctx, t->field_num);
      set_field_oid(rec, t, "DB_ID", 1);
      set_field_oid(rec, t, "SCHEMA_ID", 1);
      set_field_oid(rec, t, "USER_ID", 1);
      set_field_oid(rec, t, "VIEW_ID", i + 1);
      set_field_str(rec, t, "VIEW_NAME", sys_view_defs[i].name);
      set_field_str(rec, t, "DEFINE", sys_view_defs[i].define);
      set_field_i4(rec, t, "OPTION", 0);
      set_field_bool(rec, t, "VALID", compiled ? 1 : 0);
      set_field_bool(rec, t, "IS_SYS", 1);
      int len = 0;
      rows.add(make_srow(rec->cols, rec->col_num, len));
    }
  } catch (...) {
    thd->curr_mem = saved;
    throw;
  }
  thd->curr_mem = saved;
}

// ---- catalog rows ---------------------------------------------------------------------------

void reg_view_def(int db, int owner, int schema, int view_id, const char *name, const char *define, int option,
                  bool valid, const char *comments) {
  Table *t = views_tab();
  Record *rec = make_record(curr_mem(), t->field_num);
  const bool is_sys = curr_thd()->user_id < 0;
  set_field_oid(rec, t, "DB_ID", db);
  set_field_oid(rec, t, "SCHEMA_ID", schema);
  set_field_oid(rec, t, "USER_ID", owner);
  set_field_oid(rec, t, "VIEW_ID", view_id);
  set_field_str(rec, t, "VIEW_NAME", name);
  set_field_clob(rec, t, "DEFINE", define);
  set_field_i4(rec, t, "OPTION", option);
  set_field_i8(rec, t, "CREATE_TIME", sys_time_us);
  set_field_bool(rec, t, "VALID", valid ? 1 : 0);
  set_field_bool(rec, t, "IS_SYS", is_sys ? 1 : 0);
  if (comments != nullptr && comments[0]) set_field_dbstr(rec, t, "COMMENTS", comments);
  insert_table_row(t, rec, 0);
  mc_free(rec);
  reg_obj_info(db, owner, schema, view_id, name, OBJ_VIEW, is_sys);
}

int replace_view_def(int db, int owner, int schema, const char *name, const char *define, int option, bool valid,
                     const char *comments) {
  ZPVar key = cata_str_key(name);
  CScanHold s(cscan_new(curr_mem(), db, views_tab(), "VIEW_NAME", &key, true));
  ZPVar sk = cata_int_key(schema);
  s->add_key("SCHEMA_ID", &sk);
  if (!s->begin() || !s->next()) return 0;
  const int id = get_field_i4(s.get(), "VIEW_ID");
  Table *t = s->table;
  Record *rec = make_record(curr_mem(), t->field_num);
  set_field_oid(rec, t, "USER_ID", owner);
  set_field_clob(rec, t, "DEFINE", define);
  set_field_i4(rec, t, "OPTION", option);
  set_field_i8(rec, t, "CREATE_TIME", sys_time_us);
  set_field_bool(rec, t, "VALID", valid ? 1 : 0);
  if (comments != nullptr && comments[0]) set_field_dbstr(rec, t, "COMMENTS", comments);
  s->update(rec);
  mc_free(rec);
  return id;
}

void reg_view_column_infos(int db, int view_id, const VField *cols, int n) {
  Table *t = view_cols_tab();
  for (int i = 0; i < n; i++) {
    Record *rec = make_record(curr_mem(), t->field_num);
    set_field_oid(rec, t, "DB_ID", db);
    set_field_oid(rec, t, "VIEW_ID", view_id);
    set_field_str(rec, t, "COL_NAME", cols[i].name);
    set_field_i4(rec, t, "COL_NO", i);
    if (cols[i].type != nullptr && cols[i].type->name != nullptr) set_field_str(rec, t, "TYPE_NAME", cols[i].type->name);
    set_field_i4(rec, t, "SCALE", cols[i].type_mod);
    set_field_bool(rec, t, "VARYING", 0);
    insert_table_row(t, rec, 0);
    mc_free(rec);
  }
}

void delete_view_column_infos(int db, int view_id) {
  ZPVar key = cata_int_key(view_id);
  CScanHold s(cscan_new(curr_mem(), db, view_cols_tab(), "VIEW_ID", &key, true));
  if (!s->begin()) return;
  while (s->next()) s->remove();
}

void set_view_status(int db, int view_id, bool valid) { set_obj_valid(db, OBJ_VIEW, view_id, valid); }

// Contract: the rows go in the caller's transaction; the cached record is
// closed last, under the view's exclusive object lock, so no reader of this
// node still holds it.
void drop_view(int db, ObjInfo info) {
  glock(view_obj_lock_id(db, info.obj_id), LOCK_X, -1);
  {
    ZPVar key = cata_int_key(info.obj_id);
    CScanHold s(cscan_new(curr_mem(), db, views_tab(), "VIEW_ID", &key, true));
    if (s->begin())
      while (s->next()) s->remove();
  }
  delete_view_column_infos(db, info.obj_id);
  delete_trig_defines(db, info.obj_id);  // its INSTEAD OF triggers go with it
  drop_vpd_policies_of(db, info.obj_id);   // and its row-level policies
  delete_obj_info(db, info.obj_id);
  remove_depend(db, info.obj_id);
  remove_acls(db, info.obj_id, OBJ_VIEW);
  del_obj_audits(db, info.obj_id);
  if (ZPDBObj *o = cache_get_obj(db, info.obj_id)) close_view(o);
}

// ---- columns ---------------------------------------------------------------------------------

bool check_view_can_update(const VField *f) {
  if (f == nullptr) return false;
  if (f->kind == VF_TABLE_COL) return f->base != nullptr;
  if (f->kind != VF_VIEW_COL || f->base == nullptr) return false;
  const auto *inner = static_cast<const View *>(f->base);
  if (!inner->updatable || f->col_no < 0 || f->col_no >= inner->col_count) return false;
  return check_view_can_update(&inner->cols[f->col_no]);
}

Table *get_view_col_base_table(const VField *f) {
  while (f != nullptr) {
    if (f->kind == VF_TABLE_COL) return static_cast<Table *>(f->base);
    if (f->kind != VF_VIEW_COL || f->base == nullptr) return nullptr;
    const auto *inner = static_cast<const View *>(f->base);
    if (f->col_no < 0 || f->col_no >= inner->col_count) return nullptr;
    f = &inner->cols[f->col_no];
  }
  return nullptr;
}

int get_view_col_base_no(const VField *f) {
  while (f != nullptr && f->kind == VF_VIEW_COL && f->base != nullptr) {
    const auto *inner = static_cast<const View *>(f->base);
    if (f->col_no < 0 || f->col_no >= inner->col_count) return -1;
    f = &inner->cols[f->col_no];
  }
  return f != nullptr ? f->col_no : -1;
}

Node *get_view_base_attr_ident(const VField *f) {
  Table *t = get_view_col_base_table(f);
  if (t == nullptr) return nullptr;
  const int no = get_view_col_base_no(f);
  const char *name = nullptr;
  if (no >= 0 && no < t->field_num)
    name = t->fields[no].name;
  else if (no < 0)
    name = pseudo_col_name(no);
  if (name == nullptr) return nullptr;
  return reinterpret_cast<Node *>(ident_name(mc_strdup(curr_mem(), name)));
}

List *get_view_check_func(View *v, Table *t) {
  if (v == nullptr) return nullptr;
  for (int i = 0; i < v->check_num; i++)
    if (v->checks[i].table == t) return v->checks[i].evals;
  return nullptr;
}

Table *view2table(View *v) {
  MemCtx *m = &create_link_mem(curr_mem(), false)->head;
  auto *t = static_cast<Table *>(mc_alloc0(m, sizeof(Table)));
  t->mem = m;
  t->obj_id = v->obj_id;
  t->db_id = v->db_id;
  t->schema_id = v->schema_id;
  t->owner_id = v->owner_id;
  t->obj_type = OBJ_VIEW;
  t->name = mc_strdup(m, v->name);
  t->field_num = v->col_count;
  t->fields = static_cast<Field *>(mc_alloc0(m, sizeof(Field) * static_cast<size_t>(v->col_count > 0 ? v->col_count : 1)));
  for (int i = 0; i < v->col_count; i++) {
    Field &f = t->fields[i];
    f.name = mc_strdup(m, v->cols[i].name);
    f.type = v->cols[i].type;
    f.scale = v->cols[i].type_mod;
    f.type_name = f.type != nullptr && f.type->name != nullptr ? mc_strdup(m, f.type->name) : nullptr;
  }
  return t;
}
