// Stored routines in the catalog: SYS_PROCEDURES and SYS_OBJECTS rows, the
// open routine in the catalog cache (compiled through routine_calls), its
// counted references, close and drop.
#include "catalog/proc_cata.h"

#include <pthread.h>

#include <cstring>

#include "catalog/cata_objs.h"
#include "catalog/cata_reg.h"
#include "catalog/cscan.h"
#include "catalog/depend.h"
#include "catalog/obj_valid.h"
#include "catalog/objkind.h"
#include "catalog/systab.h"
#include "catalog/tab_open.h"
#include "catalog/tabdrop_iface.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "frame/error.h"
#include "frame/event.h"
#include "frame/guard.h"
#include "frame/memctx.h"
#include "frame/process.h"
#include "frame/thd.h"
#include "parser/nodes.h"
#include "storage/record.h"
#include "txn/glock.h"

namespace proc_cata_impl {

// Serialises publishing a compiled routine into the cache (the compile runs
// outside it: it opens the objects the body names under their locks).
pthread_mutex_t publish_lock = PTHREAD_MUTEX_INITIALIZER;

Table *procs_tab() { return cata_sys_table(SYSTAB_PROCEDURES); }

StoredProc *new_proc_record() {
  MemCtx *m = &create_link_mem(&cata_mem.head, true)->head;
  auto *sp = static_cast<StoredProc *>(mc_alloc0(m, sizeof(StoredProc)));
  sp->mem = m;
  sp->obj_type = OBJ_PROCEDURE;
  sp->refs = 1;
  return sp;
}

void free_proc_record(StoredProc *sp) {
  if (sp == nullptr) return;
  if (sp->proc != nullptr && !sp->borrowed_unit) {
    Procedure *p = sp->proc;
    sp->proc = nullptr;
    if (routine_calls.free_unit != nullptr) routine_calls.free_unit(p);
  }
  destroy_mem_ctx(sp->mem);
}

// Reads the SYS_PROCEDURES row of proc_id into a new record; null when
// there is no row. stored_valid receives the row's VALID.
StoredProc *read_proc_row(int db, int proc_id, bool &stored_valid) {
  ZPVar key = cata_int_key(proc_id);
  CScanHold s(cscan_new(curr_mem(), db, procs_tab(), "PROC_ID", &key, false));
  if (!s->begin() || !s->next()) return nullptr;
  StoredProc *sp = new_proc_record();
  sp->obj_id = proc_id;
  sp->db_id = db;
  sp->schema_id = get_field_i4(s.get(), "SCHEMA_ID");
  sp->owner_id = get_field_i4(s.get(), "USER_ID");
  sp->name = mc_strdup(sp->mem, get_field_str(s.get(), "PROC_NAME"));
  sp->is_sys = get_field_bool(s.get(), "IS_SYS");
  sp->pipelined = get_field_bool(s.get(), "PIPELINED");
  stored_valid = get_field_bool(s.get(), "VALID");
  char *text = get_field_clob(s.get(), "DEFINE");
  sp->define = mc_strdup(sp->mem, text != nullptr ? text : "");
  return sp;
}

// Loads and compiles a routine. A stored VALID false is compiled again: a
// text that compiles now is usable, one that does not is returned not
// usable (its error cleared), so the caller reports it as not usable.
StoredProc *load_proc(int db, int proc_id) {
  bool stored_valid = false;
  StoredProc *sp = read_proc_row(db, proc_id, stored_valid);
  if (sp == nullptr) return nullptr;
  Thd *t = curr_thd();
  try {
    compile_stored_proc(sp, nullptr);
    sp->valid = true;
    // Stored invalid but compiles now: the row says so in a transaction of
    // its own, whatever becomes of the caller's.
    if (!stored_valid) report_proc_valid(db, proc_id);
  } catch (const ZPEx &) {
    if (stored_valid) {
      free_proc_record(sp);
      throw;
    }
    // A text stored invalid that still does not compile: not usable.
    t->err_level = t->err_no = t->err_code = 0;
    t->err_msg[0] = 0;
    clear_parse_errors();
    sp->valid = false;
  }
  sp->stamp = sys_time_us;
  return sp;
}

StoredProc *as_proc(ZPDBObj *o) {
  return o != nullptr && o->obj_type == OBJ_PROCEDURE ? static_cast<StoredProc *>(o) : nullptr;
}

// The cached routine of proc_id with a reference taken, or null.
StoredProc *cached_ref(int db, int proc_id) {
  MutexGuard g(&publish_lock);
  StoredProc *sp = as_proc(cache_get_obj(db, proc_id));
  if (sp != nullptr) proc_ref(sp);
  return sp;
}

}  // namespace proc_cata_impl

RoutineCalls routine_calls = {nullptr, nullptr, nullptr};

uint64_t proc_obj_lock_id(int db, int proc_id) { return tab_obj_lock_id(db, proc_id); }

void compile_stored_proc(StoredProc *sp, ProcDef *def) {
  if (routine_calls.compile == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  routine_calls.compile(sp, def);
}

StoredProc *new_stored_proc(int db, int schema, int owner, int proc_id, const char *name, const char *define) {
  StoredProc *sp = proc_cata_impl::new_proc_record();
  sp->db_id = db;
  sp->schema_id = schema;
  sp->owner_id = owner;
  sp->obj_id = proc_id;
  sp->name = mc_strdup(sp->mem, name != nullptr ? name : "");
  sp->define = mc_strdup(sp->mem, define != nullptr ? define : "");
  sp->is_sys = curr_thd()->user_id < 0;
  return sp;
}

void proc_ref(StoredProc *sp) {
  if (sp != nullptr) __atomic_add_fetch(&sp->refs, 1, __ATOMIC_ACQ_REL);
}

void proc_unref(StoredProc *sp) {
  if (sp == nullptr) return;
  if (__atomic_sub_fetch(&sp->refs, 1, __ATOMIC_ACQ_REL) == 0) proc_cata_impl::free_proc_record(sp);
}

// Contract: the object lock is taken before the cache is read, so a cached
// record is the one the lock protects; a miss loads and compiles the
// routine, and a record another session published meanwhile wins. In mode
// LOCK_NONE a miss still loads under the object lock in S, held for the
// load only: a DDL statement holding it in X may have changed or removed
// the rows without committing yet, and a record read from them would be
// published stale (a dropped routine found again by name and run). Without
// a transaction to hold that lock the record is returned unpublished.
StoredProc *open_procedure_by_id(int db, int proc_id, LockT mode) {
  const uint64_t key = proc_obj_lock_id(db, proc_id);
  if (mode != LOCK_NONE && glock(key, mode, -1) == LOCK_NOT_GRANTED)
    zp_raise(ZP_ERROR, ERR_OBJ_LOCK_TIMEOUT, "");
  if (StoredProc *sp = proc_cata_impl::cached_ref(db, proc_id)) return sp;
  const bool unlocked = mode == LOCK_NONE;
  const bool in_trans = curr_thd()->curr_trans != nullptr;
  struct LoadHold {
    uint64_t key;
    int granted = LOCK_COVERED;
    ~LoadHold() {
      if (granted == LOCK_GRANTED || granted == LOCK_GRANTED_WAIT) gunlock(key, LOCK_S);
    }
  } hold{key};
  if (unlocked && in_trans) {
    hold.granted = glock(key, LOCK_S, -1);
    if (hold.granted == LOCK_NOT_GRANTED) zp_raise(ZP_ERROR, ERR_OBJ_LOCK_TIMEOUT, "");
    // Published by another session while this one waited.
    if (StoredProc *sp = proc_cata_impl::cached_ref(db, proc_id)) return sp;
  }
  StoredProc *sp = proc_cata_impl::load_proc(db, proc_id);
  if (sp == nullptr) return nullptr;
  // A routine that did not compile is not kept: the next open tries again.
  if (!sp->valid || (unlocked && !in_trans)) return sp;
  MutexGuard g(&proc_cata_impl::publish_lock);
  if (StoredProc *o = proc_cata_impl::as_proc(cache_get_obj(db, proc_id))) {
    proc_cata_impl::free_proc_record(sp);
    proc_ref(o);
    return o;
  }
  cache_add_obj(db, sp->schema_id, sp->name, sp);
  proc_ref(sp);  // the caller's; the cache keeps the first
  return sp;
}

bool proc_catalog_open() { return sys_tables[SYSTAB_PROCEDURES] != nullptr; }

StoredProc *open_procedure(int db, int schema, const char *name, LockT mode) {
  if (name == nullptr || name[0] == '\0') return nullptr;
  // Before the system tables are open (tools, tests of the analysis) no
  // routine exists.
  if (!proc_catalog_open()) return nullptr;
  const char *n = name;
  if (schema < 0) {
    int dots = 0;
    for (const char *p = name; *p; ++p) dots += *p == '.';
    if (dots >= 2) n = std::strchr(name, '.') + 1;
  }
  ObjInfo info = schema >= 0 ? get_obj_info_nosyo(db, schema, n) : get_obj_info(db, -1, n);
  if (info.obj_type != OBJ_PROCEDURE) return nullptr;
  return open_procedure_by_id(db, info.obj_id, mode);
}

void close_procedure(ZPDBObj *obj) {
  StoredProc *sp = proc_cata_impl::as_proc(obj);
  if (sp == nullptr) return;
  {
    MutexGuard g(&proc_cata_impl::publish_lock);
    if (cache_get_obj(sp->db_id, sp->obj_id) != obj) return;  // not cached: not the cache's to drop
    cache_remove_obj(sp->db_id, sp->obj_id);
    sp->valid = false;
  }
  proc_unref(sp);  // the cache's reference
}

// ---- catalog rows ---------------------------------------------------------------------------

void register_proc(const ProcRow &row) {
  Table *t = proc_cata_impl::procs_tab();
  Record *rec = make_record(curr_mem(), t->field_num);
  const bool is_sys = curr_thd()->user_id < 0;
  set_field_oid(rec, t, "DB_ID", row.db);
  set_field_oid(rec, t, "SCHEMA_ID", row.schema);
  set_field_oid(rec, t, "USER_ID", row.owner);
  set_field_oid(rec, t, "PROC_ID", row.proc_id);
  set_field_str(rec, t, "PROC_NAME", row.name);
  set_field_str(rec, t, "LANGUAGE", "PLSQL");
  if (row.ret_type != nullptr) set_field_str(rec, t, "RET_TYPE", row.ret_type);
  set_field_clob(rec, t, "DEFINE", row.define);
  set_field_i8(rec, t, "CREATE_TIME", sys_time_us);
  set_field_bool(rec, t, "VALID", row.valid ? 1 : 0);
  if (row.comments != nullptr && row.comments[0]) set_field_dbstr(rec, t, "COMMENTS", row.comments);
  set_field_bool(rec, t, "IS_SYS", is_sys ? 1 : 0);
  set_field_bool(rec, t, "PIPELINED", row.pipelined ? 1 : 0);
  insert_table_row(t, rec, 0);
  mc_free(rec);
  reg_obj_info(row.db, row.owner, row.schema, row.proc_id, row.name, OBJ_PROCEDURE, is_sys);
}

void replace_proc(const ProcRow &row) {
  ZPVar key = cata_int_key(row.proc_id);
  CScanHold s(cscan_new(curr_mem(), row.db, proc_cata_impl::procs_tab(), "PROC_ID", &key, true));
  if (!s->begin() || !s->next()) return;
  Table *t = s->table;
  Record *rec = make_record(curr_mem(), t->field_num);
  set_field_oid(rec, t, "USER_ID", row.owner);
  if (row.ret_type != nullptr) set_field_str(rec, t, "RET_TYPE", row.ret_type);
  set_field_clob(rec, t, "DEFINE", row.define);
  set_field_i8(rec, t, "CREATE_TIME", sys_time_us);
  set_field_bool(rec, t, "VALID", row.valid ? 1 : 0);
  set_field_bool(rec, t, "PIPELINED", row.pipelined ? 1 : 0);
  if (row.comments != nullptr && row.comments[0]) set_field_dbstr(rec, t, "COMMENTS", row.comments);
  s->update(rec);
  mc_free(rec);
}

// Contract: the rows go in the caller's transaction; the cached record is
// closed last, under the routine's exclusive object lock, so no reader of
// this node starts a new call of it meanwhile; running calls keep their
// reference.
void drop_procedure(int db, ObjInfo info) {
  glock(proc_obj_lock_id(db, info.obj_id), LOCK_X, -1);
  {
    ZPVar key = cata_int_key(info.obj_id);
    CScanHold s(cscan_new(curr_mem(), db, proc_cata_impl::procs_tab(), "PROC_ID", &key, true));
    if (s->begin())
      while (s->next()) s->remove();
  }
  delete_obj_info(db, info.obj_id);
  remove_depend(db, info.obj_id);
  remove_acls(db, info.obj_id, OBJ_PROCEDURE);
  del_obj_audits(db, info.obj_id);
  if (ZPDBObj *o = cache_get_obj(db, info.obj_id)) close_procedure(o);
}
