// ALTER TABLE: the handler common to every sub-command and the simple
// sub-commands (see the header).
#include "sql/ddl_alter_table.h"

#include "catalog/auth_iface.h"
#include "catalog/cata_objs.h"
#include "catalog/cata_reg.h"
#include "catalog/ddl_notify_iface.h"
#include "catalog/depend.h"
#include "catalog/depend_inval.h"
#include "catalog/parti.h"
#include "catalog/tab_open.h"
#include "catalog/tab_rows.h"
#include "catalog/tab_temp.h"
#include "catalog/table.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "parser/gram_table.h"
#include "sql/ddl_alter_cache.h"
#include "sql/ddl_alter_cols.h"
#include "sql/ddl_alter_cons.h"
#include "sql/ddl_alter_parti.h"
#include "sql/ddl_bracket.h"
#include "sql/ddl_partis.h"
#include "sql/stat_auto.h"
#include "sql/tab_rebuild.h"
#include "storage/datafile.h"
#include "txn/glock.h"
#include "txn/lock.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"

namespace {

constexpr int kAltActAlter = 26;       // privilege action and audit operation
constexpr int kAltActAudit = 50;       // the auditor's privilege
constexpr int kAltAuditTable = 6;      // audit action TABLE
constexpr int kAltNoticeReload = 26;   // DDL notice: reload the definition
constexpr int kAltOpSelect = 1;        // operation bit of SELECT
constexpr auto kAltErrReadAcl = static_cast<ZPErrNo>(922);   // SELECT cannot be enabled or disabled
constexpr auto kAltErrSysTab = static_cast<ZPErrNo>(402);    // cannot alter a system table

uint64_t alt_ddl_lock_id(int db) { return 0x12ull << 56 | static_cast<uint32_t>(db); }

// What the handler learnt of the table before the sub-command runs.
struct AltTarget {
  int db;
  ObjInfo info;
  const char *qualified;  // "schema.table" of the resolved table
  bool was_open;          // the definition was cached before the statement
};

// The system-table rule: only DROP and TRUNCATE PARTITION of the audit
// results table in the session user's own schema, by a holder of the
// auditor's privilege (168 without it); any other statement on a system
// table: 402.
void alt_check_sys_table(const AlterTableStmt *st, const AltTarget &tg) {
  Thd *thd = curr_thd();
  bool audit_parti = cata_name_eq(tg.info.name, "SYS_AUDIT_RESULTS") && tg.info.schema_id == thd->user_id &&
                     (st->alter_kind == ALT_DROP_PARTI || st->alter_kind == ALT_TRUNC_PARTI);
  if (!audit_parti) zp_raise(ZP_ERROR, kAltErrSysTab, st->table);
  if (!sys_check_auth(tg.db, thd->user_id, 0, 0, 0, 0, kAltActAudit)) zp_raise(ZP_ERROR, ERR_NO_AUTH);
}

// Closes the cached definition of the table, if any.
void alt_close_cached(int db, int table_id, int mode) {
  ZPDBObj *o = cache_get_obj(db, table_id);
  if (o != nullptr && o->obj_type == OBJ_TABLE) close_table(static_cast<Table *>(o), mode);
}

// The definition as the catalog now has it: closed here, opened again
// when it was open before the statement.
void alt_reload(const AltTarget &tg, int mode) {
  alt_close_cached(tg.db, tg.info.obj_id, mode);
  if (tg.was_open) (void)open_table(tg.db, tg.info.obj_id, LOCK_NONE);
}

// Column changes: 195 when columns are altered or dropped without CASCADE
// while objects depend on the table (adding alone never is refused); the
// dependents are invalidated; the thread carries the column-change marker
// for the duration of the change. Returns 1 when the table was rebuilt.
int alt_columns(AlterTableStmt *st, const AltTarget &tg) {
  bool changes_existing = st->alter_cols != nullptr || st->drop_cols != nullptr;
  if (changes_existing && st->cascade != 1 && check_depend(tg.db, tg.info.obj_id))
    zp_raise(ZP_ERROR, ERR_TAB_DEPEND, st->table);
  invalidate_depend_objs(tg.db, OBJ_TABLE, tg.info.obj_id, ddl_timeout, false, true, false);
  Thd *thd = curr_thd();
  thd->col_change = 1;
  int rebuilt = ddl_modify_fields(st);
  thd->col_change = 0;
  return rebuilt;
}

// ENABLE / DISABLE of operations: SELECT can be neither (922).
void alt_operations(const AlterTableStmt *st, const AltTarget &tg, bool enable) {
  if ((st->operations & kAltOpSelect) != 0) zp_raise(ZP_ERROR, kAltErrReadAcl);
  set_table_acl(tg.db, tg.info.obj_id, enable, st->operations);
}

// Step 18: the sub-command. The writers that resolve a name get the
// table's qualified name, so that the table resolved and checked above is
// the one changed however the statement named it. Returns the column
// change's rebuild flag, 0 for the other sub-commands.
int alt_run_sub(AlterTableStmt *st, const AltTarget &tg) {
  const int db = tg.db;
  switch (st->alter_kind) {
    case ALT_COLUMNS: return alt_columns(st, tg);
    case ALT_OWNER:
      invalidate_depend_objs(db, OBJ_TABLE, tg.info.obj_id, ddl_timeout, false, true, true);
      (void)chg_table_owner(db, tg.qualified, st->new_owner);
      return 0;
    case ALT_ENABLE_OPS: alt_operations(st, tg, true); return 0;
    case ALT_DISABLE_OPS: alt_operations(st, tg, false); return 0;
    case ALT_SET_ONLINE: set_table_online(db, tg.qualified, true); return 0;
    case ALT_SET_OFFLINE:
      // SET OFFLINE has no CASCADE clause.
      if (check_depend(db, tg.info.obj_id)) zp_raise(ZP_ERROR, ERR_TAB_DEPEND, st->table);
      set_table_online(db, tg.qualified, false);
      return 0;
    case ALT_PARTI_ONLINE: set_parti_online(db, tg.qualified, st->partition, true); return 0;
    case ALT_PARTI_OFFLINE: set_parti_online(db, tg.qualified, st->partition, false); return 0;
    case ALT_REBUILD_HEAP: rebuild_table_store(st); return 0;
    case ALT_SLOW_MODIFY_ON: set_slow_modify(db, tg.qualified, true); return 0;
    case ALT_SLOW_MODIFY_OFF: set_slow_modify(db, tg.qualified, false); return 0;
    case ALT_REOPEN: return 0;  // the closing steps reload the definition
    case ALT_DROP_CONS: ddl_drop_constraints(st); return 0;
    case ALT_ENABLE_CONS:
    case ALT_DISABLE_CONS: ddl_enable_constraints(st); return 0;
    case ALT_ADD_PARTI: ddl_add_table_parti(st); return 0;
    case ALT_DROP_PARTI: ddl_drop_table_parti(st); return 0;
    case ALT_TRUNC_PARTI: ddl_trunc_table_parti(st); return 0;
    case ALT_CACHE_BY:
    case ALT_CACHE_OFF: {
      // Audited above; the closing reload builds the cache of the new list.
      AlterTableStmt named = *st;
      named.table = const_cast<char *>(tg.qualified);
      if (st->alter_kind == ALT_CACHE_OFF) named.cache_cols = nullptr;
      set_cache_heap_data(&named, true);
      return 0;
    }
    // MODIFY CONSTRAINT is not carried out; unknown codes are refused.
    default: zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  }
}

// Whether a failure leaves the other nodes' definitions as they were, so
// that no reload notice is needed.
bool alt_nothing_changed(int err) {
  return err == ERR_NO_AUTH || err == ERR_TAB_NO_EXIST || err == ERR_TAB_DEPEND || err == ERR_NO_SUPPORT ||
         err == kAltErrReadAcl;
}

// The failure path from the locks on: the marker cleared, the statement's
// changes rolled back, the old definition reloaded here and, unless nothing
// can have changed, on the other nodes. The caller's scope then puts back
// the session's schema and user. The thread's error slot keeps the error
// that failed the statement, whatever the clean-up meets.
void alt_fail(const AltTarget &tg) {
  Thd *thd = curr_thd();
  thd->col_change = 0;
  ThdErrSave failed(thd);
  try {
    tx_model->rollback_trans(thd->curr_trans);
  } catch (ZPEx &) {
  }
  try {
    close_temp_table(tg.db, tg.info.obj_id);
    // The cached chains may name stores the rollback took back.
    alt_reload(tg, 0);
  } catch (ZPEx &) {
    // The next open loads the definition.
  }
  try {
    if (!alt_nothing_changed(failed.number)) ddl_notify(tg.db, tg.info.obj_id, kAltNoticeReload, 0, nullptr);
  } catch (ZPEx &) {
  }
  failed.restore(thd);
}

// Steps 13 to 21: as the table's owner in its schema, the locks, the
// sub-command and the reload; the session's schema and user come back
// however the steps end.
void alt_as_owner(AlterTableStmt *st, AltTarget &tg, int wait_ms) {
  Thd *thd = curr_thd();
  const int db = tg.db, id = tg.info.obj_id;
  ThdScope scope(thd);
  thd->schema_id = tg.info.schema_id;
  thd->user_id = tg.info.owner_id;
  tg.was_open = cache_get_obj(db, id) != nullptr;
  int rebuilt = 0;
  try {
    close_depend_objs(db, OBJ_TABLE, id, wait_ms, true, true);
    // The session's own instance of a global temporary table that keeps
    // its rows over commits would lose them.
    Table *mine = get_temp_table(st->table);
    if (mine != nullptr && mine->temp_type == 2 && !mine->on_commit_del)
      zp_raise(ZP_ERROR, ERR_TAB_TEMP_TAB_IN_USE, tg.info.name);
    if (glock(gtemp_lock_id(db, id), LOCK_X, wait_ms) == LOCK_NOT_GRANTED)
      zp_raise(ZP_ERROR, ERR_TAB_TEMP_TAB_IN_USE, tg.info.name);
    rebuilt = alt_run_sub(st, tg);
    // The column change reloads the table itself.
    if (st->alter_kind != ALT_COLUMNS) alt_reload(tg, 1);
    close_temp_table(db, id);
    // Inside the failure path: the definition reloaded above names rows and
    // stores of this statement, which a failing notice rolls back.
    ddl_notify(db, id, kAltNoticeReload, rebuilt, nullptr);
    ddl_notify_reopen_trig(db, id);
  } catch (ZPEx &) {
    alt_fail(tg);
    throw;
  }
}

}  // namespace

// Contract (in this order): 1273 in a trigger (the bracket); the database's
// DDL lock without limit; the name resolved and the audit step; 1318 for a
// recycle-bin object, 191 for anything but a table, 402 for a system table
// (the audit results exception aside), 1115 when the transaction uses the
// table, 168 without the alter privilege (OWNER TO also needs the
// administrator's); then, as the owner in the table's schema, the object
// locks (874), the global temporary table checks (1268), the sub-command
// and the reload. A failure from the locks on rolls back, reloads the old
// definition and drops the stores the statement made; the session's schema
// and user are put back in every case.
void ddl_alter_table(AlterTableStmt *st) {
  const int wait_ms = ddl_wait_ms(st->wait);
  run_in_ddl_bracket([&] {
    Thd *thd = curr_thd();
    AltTarget tg{};
    tg.db = thd->db_id;
    (void)glock(alt_ddl_lock_id(tg.db), LOCK_X, -1);
    tg.info = get_obj_info(tg.db, -1, st->table);
    ddl_audit(kAltAuditTable, tg.db, tg.info.obj_id, tg.info.schema_id, tg.info.obj_id, st->table, OBJ_TABLE,
              kAltActAlter);
    if (tg.info.dropped) zp_raise(ZP_ERROR, ERR_RECYCLE_DDL);
    if (tg.info.obj_type != OBJ_TABLE) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, st->table);
    if (tg.info.is_sys) alt_check_sys_table(st, tg);
    if (using_table(tg.db, tg.info.obj_id)) zp_raise(ZP_ERROR, ERR_ALTER_TAB_IN_USE, st->table);
    if (!sys_check_auth(tg.db, thd->user_id, tg.info.obj_id, tg.info.schema_id, tg.info.owner_id, OBJ_TABLE,
                        kAltActAlter))
      zp_raise(ZP_ERROR, ERR_NO_AUTH);
    // Giving the table away takes more than the right to alter it: a
    // grantee of ALTER could otherwise take the table for itself.
    if (st->alter_kind == ALT_OWNER && !ddl_user_is_dba(tg.db, thd->user_id)) zp_raise(ZP_ERROR, ERR_NO_AUTH);
    tg.qualified = get_table_name(tg.db, tg.info.obj_id);
    if (tg.qualified == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, st->table);
    // The stores the sub-command made (a new partition's, a LOB column's,
    // a rebuilt table's) stay recorded past its own success: the reload
    // and the notice after it can still fail the statement, whose rollback
    // then leaves them unreferenced, and they are dropped.
    DdlStoresFrame stores;
    try {
      alt_as_owner(st, tg, wait_ms);
    } catch (ZPEx &) {
      stores.drop();  // after alt_fail's rollback and reload
      throw;
    }
    try {
      switch (st->alter_kind) {
        case ALT_DROP_PARTI:
        case ALT_TRUNC_PARTI:
        case ALT_SET_OFFLINE:
        case ALT_PARTI_ONLINE:
        case ALT_PARTI_OFFLINE: unreg_statis(tg.db, tg.info.obj_id); break;
        default: break;
      }
      ddl_log_command();
      crash_point(CP_DDL_CATALOG);
    } catch (ZPEx &) {
      alt_fail(tg);
      stores.drop();
      throw;
    }
    stores.keep();
  });
}

// Contract: see the header.
void close_temp_table(int db, int table_id) {
  TempTabDesc *d = cache_remove_temp_tab(db, table_id);
  if (d == nullptr) return;
  if (curr_thd()->conn != nullptr) {
    try {
      if (Table *mine = get_temp_table(db, table_id)) close_table(mine, 0);
    } catch (ZPEx &) {
      // The instance's stores stay queued; the descriptor goes all the same.
    }
  }
  if (d->mem != nullptr) destroy_mem_ctx(d->mem);
  mc_free(d);
}
