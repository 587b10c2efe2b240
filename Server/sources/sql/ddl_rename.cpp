// ALTER TABLE ... RENAME [COLUMN] old TO new: the catalog path of ordinary
// and global temporary tables, and the session path of the session's own
// temporary tables.
#include "sql/ddl_rename.h"

#include <cstring>

#include "catalog/auth_iface.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_objs.h"
#include "catalog/cata_reg.h"
#include "catalog/cons_rename.h"
#include "catalog/ddl_notify_iface.h"
#include "catalog/depend.h"
#include "catalog/depend_inval.h"
#include "catalog/index.h"
#include "catalog/modi_iface.h"
#include "catalog/tab_hcache.h"
#include "catalog/tab_open.h"
#include "catalog/tab_rename.h"
#include "catalog/tab_rows.h"
#include "catalog/tab_temp.h"
#include "catalog/table.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/process.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "parser/gram_table.h"
#include "sql/ddl_bracket.h"
#include "txn/glock.h"
#include "txn/lock.h"
#include "types/zpvar.h"

namespace {

constexpr int kRnActAlter = 26;
constexpr int kRnAuditTable = 6;
constexpr int kRnErrSysTab = 402;
constexpr int kRnNoticeTable = 28;
constexpr int kRnNoticeColumn = 29;
constexpr int kRnModiAlter = 9;
constexpr int kRnSysDb = 1;
constexpr int kRnSysSchema = 1;

uint64_t rn_ddl_lock_id(int db) { return 0x12ull << 56 | static_cast<uint32_t>(db); }

// The table the statement changes, once known: on a failure its cached
// definition, changed in place, is closed so that the next open reads the
// rolled-back rows.
struct RnTarget {
  int db = 0;
  int table_id = 0;
};

// The visible column of t named name (catalog name rule); -1 when none.
int rn_find_col(const Table *t, const char *name) {
  for (int i = 0; i < t->field_num; i++) {
    const Field &f = t->fields[i];
    if (f.hidden || f.deleted || f.name == nullptr) continue;
    if (cata_name_eq(f.name, name)) return i;
  }
  return -1;
}

// The column to rename: 221 when a column already carries the new name
// (the renamed one included), 654 when none carries the old one.
int rn_pick_column(const Table *t, const char *tab_name, const char *old_name, const char *new_name) {
  if (rn_find_col(t, new_name) >= 0) zp_raise(ZP_ERROR, ERR_FIELD_EXIST1, tab_name, new_name);
  int fno = rn_find_col(t, old_name);
  if (fno < 0) zp_raise(ZP_ERROR, ERR_REL_NO_FIELD, tab_name, old_name);
  return fno;
}

// The key text of an index after the column's rename: a function index
// keeps its statement's spelling with the column renamed (its unique
// constraint row holds the same text, renamed the same way), any other
// index that reads the column gets its canonical text.
void rn_index_keys(Table *t, const Index *x, int fno, const char *old_name, const char *new_name) {
  if (has_func_key(x))
    rename_func_index_keys(t, x, fno, old_name, new_name);
  else if (index_reads_col(x, fno))
    rebuild_index_keys(x);
}

// The notice value: the new name with its terminating NUL.
void rn_notify(int db, int obj_id, int action, int arg, const char *name) {
  ZPVar v{};
  var_set_bytes(&v, name, static_cast<uint32_t>(std::strlen(name) + 1));
  ddl_notify(db, obj_id, action, arg, &v);
  var_free(&v);
}

// Opens the table exclusively; a global temporary table that keeps its rows
// over commits must be in no session's use (1268), and its instance lock
// then stays held shared, counted, to the end of the transaction.
Table *rn_open(int db, const char *name) {
  Table *t = open_table(db, name, LOCK_X, -1);
  if (t == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, name);
  if (t->temp_type == 2 && !t->on_commit_del) {
    const uint64_t inst = gtemp_lock_id(db, t->obj_id);
    if (t->ref_count > 0 || glock(inst, LOCK_X, ddl_timeout) == LOCK_NOT_GRANTED)
      zp_raise(ZP_ERROR, ERR_TAB_TEMP_TAB_IN_USE, name);
    gunlock(inst, LOCK_X);
    (void)glock(inst, LOCK_S, -1);
    inc_lock_ref(inst);
  }
  return t;
}

// Contract: the column is renamed in the open table (its indexes' analysed
// function keys with it) and in SYS_COLUMNS, then in the partition keys of
// the table and of its non-local partitioned indexes, the key texts of the
// indexes that read it (rn_index_keys), the constraint texts and the row
// hash cache's key list; the other nodes are told last.
void rn_column(int db, RenameStmt *st) {
  Table *t = rn_open(db, st->table);
  const int fno = rn_pick_column(t, st->table, st->old_name, st->new_name);
  const char *old_name = mc_strdup(curr_mem(), t->fields[fno].name);
  const char *new_name = st->new_name;
  change_col_name(t, fno, new_name);
  if (!rename_col_row(db, t->obj_id, fno, new_name)) zp_raise(ZP_ERROR, ERR_REL_NO_FIELD, st->table, old_name);
  if (t->parti_type != PARTI_NONE)
    rename_parti_key_cols(db, "SYS_TABLES", "TABLE_ID", t->obj_id, t->subparti_type != PARTI_NONE, old_name,
                          new_name);
  if (t->table_type == TAB_IOT && t->primary != nullptr) rn_index_keys(t, t->primary, fno, old_name, new_name);
  foreach_cell(c, t->indexes) {
    auto *x = static_cast<Index *>(lfirst(c));
    rn_index_keys(t, x, fno, old_name, new_name);
    if (x->parti_type != PARTI_NONE && !x->is_local)
      rename_parti_key_cols(db, "SYS_INDEXES", "INDEX_ID", static_cast<int>(x->index_id),
                            x->subparti_type != PARTI_NONE, old_name, new_name);
  }
  update_cons_col_name(db, t->obj_id, old_name, new_name);
  // A hash-key list naming the old name would fail every later load.
  for (int i = 0; i < t->hash_key_num; i++)
    if (t->hash_keys[i] == fno) {
      rewrite_cache_hash_key(t);
      break;
    }
  rn_notify(db, t->obj_id, kRnNoticeColumn, fno, new_name);
  if (t->modi_flags != 0)
    modi_send_ddl(kRnModiAlter, db, t->schema_id, OBJ_TABLE, t->obj_id, curr_thd()->stmt_text, nullptr, true);
}

// Contract: 307 for an object of the new name in the table's schema, 364
// for a system object of that name; then the dependency rows on the table,
// its SYS_TABLES and SYS_OBJECTS rows, the cache, the synonyms that target
// it; the other nodes are told last.
void rn_table(int db, RenameStmt *st, const ObjInfo &info) {
  const char *new_name = st->new_name;
  ObjInfo same = get_obj_info(db, info.schema_id, new_name);
  if (same.obj_type != 0) zp_raise(ZP_ERROR, OBJ_EXIST, new_name);
  ObjInfo sys = get_obj_info(kRnSysDb, kRnSysSchema, new_name);
  if (sys.obj_type != 0) zp_raise(ZP_ERROR, ERR_OBJ_SAME_NAME, obj_type_name(sys.obj_type), new_name);
  Table *t = rn_open(db, st->table);
  const char *old_name = mc_strdup(curr_mem(), t->name);
  remove_depended(db, t->obj_id, false);
  set_table_name(db, t->obj_id, new_name);
  if (t->temp_type == 2)
    cache_adj_temp_tab(db, t->obj_id, new_name);
  else
    cache_adj_obj(db, t->schema_id, old_name, new_name);
  t->name = mc_strdup(t->mem, new_name);
  rename_synonym_targets(db, t->schema_id, old_name, new_name);
  rn_notify(db, t->obj_id, kRnNoticeTable, 0, new_name);
  if (t->modi_flags != 0)
    modi_send_ddl(kRnModiAlter, db, t->schema_id, OBJ_TABLE, t->obj_id, curr_thd()->stmt_text, t, true);
}

void rn_catalog(RenameStmt *st, RnTarget &tg) {
  Thd *thd = curr_thd();
  const int db = thd->db_id;
  ObjInfo info = get_obj_info(db, 0, st->table);
  if (info.obj_type != OBJ_TABLE) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, st->table);
  if (info.dropped) zp_raise(ZP_ERROR, ERR_RECYCLE_DDL);
  if (info.is_sys) zp_raise(ZP_ERROR, kRnErrSysTab, st->table);
  if (!sys_check_auth(db, thd->user_id, info.obj_id, info.schema_id, info.owner_id, OBJ_TABLE, kRnActAlter))
    zp_raise(ZP_ERROR, ERR_NO_AUTH);
  if (st->cascade)
    invalidate_depend_objs(db, OBJ_TABLE, info.obj_id, ddl_timeout, true, true, true);
  else if (check_depend(db, info.obj_id))
    zp_raise(ZP_ERROR, ERR_TAB_DEPEND, st->table);
  if (glock(tab_obj_lock_id(db, info.obj_id), LOCK_X, ddl_timeout) == LOCK_NOT_GRANTED)
    zp_raise(ZP_ERROR, ERR_TRANS_WAIT);
  tg.db = db;
  tg.table_id = info.obj_id;
  if (st->old_name != nullptr)
    rn_column(db, st);
  else
    rn_table(db, st, info);
}

// A session temporary table: only the session's record changes.
void rn_session(RenameStmt *st, Table *t) {
  if (t->ref_count > 0) zp_raise(ZP_ERROR, ERR_DROP_TAB_IN_USE, st->table);
  if (st->old_name == nullptr) {
    t->name = mc_strdup(t->mem, st->new_name);
  } else {
    const int fno = rn_pick_column(t, st->table, st->old_name, st->new_name);
    change_col_name(t, fno, st->new_name);
  }
  t->stamp = sys_time_us;
}

// Closes the cached definition that the failed statement changed in place.
void rn_close_cached(const RnTarget &tg) {
  if (tg.table_id == 0) return;
  ZPDBObj *o = cache_get_obj(tg.db, tg.table_id);
  if (o != nullptr && o->obj_type == OBJ_TABLE) close_table(static_cast<Table *>(o), 1);
}

}  // namespace

// Contract (in this order): 1273 in a trigger (the bracket); the command
// log; the database's DDL lock without limit; the audit step; a session
// temporary table of that name takes the session path (1114, 221, 654);
// else 191 (not a table), 1318, 402, 168, 195 without CASCADE while objects
// depend on the table (with CASCADE they are invalidated), 874 for the
// table's lock within ddl_timeout, then the column path (1268, 221, 654)
// or the table path (307, 364, 1268).
void ddl_rename(RenameStmt *st) {
  run_in_ddl_bracket([&] {
    ddl_log_command();
    Thd *thd = curr_thd();
    const int db = thd->db_id;
    (void)glock(rn_ddl_lock_id(db), LOCK_X, -1);
    ddl_audit(kRnAuditTable, db, 0, 0, 0, st->table, OBJ_TABLE, kRnActAlter);
    Table *tmp = get_temp_table(st->table);
    if (tmp != nullptr && tmp->temp_type == 1) {
      rn_session(st, tmp);
      return;
    }
    RnTarget tg;
    try {
      rn_catalog(st, tg);
    } catch (ZPEx &) {
      rn_close_cached(tg);
      throw;
    }
  });
}
