// TRUNCATE and the emptying of tables and indexes.
#include "sql/ddl_truncate.h"

#include <unistd.h>

#include <cstring>

#include "catalog/auth_iface.h"
#include "catalog/cata_reg.h"
#include "catalog/cons.h"
#include "catalog/cscan.h"
#include "catalog/ddl_notify_iface.h"
#include "catalog/idx_split.h"
#include "catalog/index.h"
#include "catalog/lob_cells.h"
#include "catalog/modi_iface.h"
#include "catalog/systab.h"
#include "catalog/tab_open.h"
#include "catalog/tab_temp.h"
#include "catalog/tab_hcache.h"
#include "catalog/table.h"
#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/node_id.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "frame/session_state.h"
#include "parser/gram_maint.h"
#include "parser/lexer.h"
#include "sql/ddl_bracket.h"
#include "sql/ddl_drop_iface.h"
#include "storage/bmpidx.h"
#include "storage/ftidx.h"
#include "storage/rtidx.h"
#include "storage/btidx.h"
#include "storage/gstore_ops.h"
#include "txn/glock.h"
#include "txn/lock.h"
#include "txn/transctl.h"

namespace {

constexpr int kActDrop = 32;
constexpr int kActAudit = 50;
constexpr int kAuditTable = 6;
constexpr int kItemTruncate = 35;
constexpr int kNotifyStores = 35;
constexpr int kModiTruncate = 13;

uint64_t store_lock_id(uint32_t head) { return 0x50ull << 56 | head; }
uint64_t reload_lock_id(const Index *x) {
  return 0x30ull << 56 | static_cast<uint64_t>(static_cast<uint32_t>(x->db_id)) << 32 |
         static_cast<uint32_t>(x->table_id);
}

// Contract, per entry in this order: empty the chain, free the cached let
// descriptors, take the store's lock (S) and the table's index-reload lock
// (IX) without limit, reload the descriptors (a failed reload is ignored:
// the next use loads them), drop the table's cached lets of that head, and
// release both locks.
void truncate_entry(Index *x, int pos) {
  uint32_t head = x->partis[pos].head_gsto;
  if (head == 0) return;
  truncate_gstores(head);
  close_btidx_parti(x, pos);
  uint64_t sl = store_lock_id(head), rl = reload_lock_id(x);
  glock(sl, LOCK_S, -1);
  try {
    glock(rl, LOCK_IX, -1);
  } catch (ZPEx &) {
    gunlock(sl, LOCK_S);
    throw;
  }
  try {
    // Every built index kind reloads its descriptors.
    if (x->index_type == IDX_BTREE) (void)open_btidx_parti(x, pos, head);
    if (x->index_type == IDX_BITMAP) (void)open_bmpidx_parti(x, pos, head);
    if (x->index_type == IDX_FTEXT) (void)open_ftidx_parti(x, pos, head);
    if (x->index_type == IDX_RTREE) (void)open_rtidx_parti(x, pos, head);
  } catch (ZPEx &) {
  }
  try {
    if (x->table != nullptr) remove_cached_idxlets(x->table, head);
  } catch (ZPEx &) {
    gunlock(rl, LOCK_IX);
    gunlock(sl, LOCK_S);
    throw;
  }
  gunlock(rl, LOCK_IX);
  gunlock(sl, LOCK_S);
}

int sub_count(int n) { return n > 0 ? n : 1; }

bool is_temp(const Table *t) { return t->temp_type != 0; }

// Whether an enabled foreign key of another table refers to t.
bool referenced_by_enabled_fkey(const Table *t) {
  foreach_cell(c, t->constraints) {
    auto *k = static_cast<Constraint *>(lfirst(c));
    if (k->kind == CONS_REFKEY && k->enabled && refkey_of(k)->ref_table_id != t->obj_id) return true;
  }
  return false;
}

bool mysql_mode() {
  SessionState *d = curr_thd()->conn;
  return d != nullptr && d->compat_mode == CMODE_MYSQL;
}

// The serial column's sequence goes back to its start under MYSQL
// compatibility; no sequence exists yet, so a table with a serial column is
// refused there (245) before anything is emptied.
void check_serial_reset(const Table *t) {
  if (!mysql_mode()) return;
  for (int i = 0; i < t->field_num; i++)
    if (t->fields[i].is_serial) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
}

// TRUNCATE of a session temporary table: no lock, no privilege, no other
// node told.
void truncate_temp(Table *tmp) {
  if (tmp->ref_count > 0) zp_raise(ZP_ERROR, ERR_TRUNC_USED_TAB, tmp->name);
  check_serial_reset(tmp);
  truncate_table(tmp, false);
  tmp->record_num = 0;
}

bool is_audit_results(const Table *t) {
  return cata_name_eq(t->name, "SYS_AUDIT_RESULTS") && t->schema_id == curr_thd()->user_id;
}

// TEMP_TYPE of the table's catalog row; -1 without a row.
int catalog_temp_type(int db, int table_id) {
  ZPVar k = cata_int_key(table_id);
  CScanHold c(cscan_new(curr_mem(), db, get_sys_table(0, "SYS_TABLES"), "TABLE_ID", &k, false));
  if (!c->begin() || !c->next()) return -1;
  return get_field_i4(c.get(), "TEMP_TYPE");
}

// Ships the statement to change capture when the database or the schema is
// registered (modi_send_ddl masks the text).
void ship_truncate(const Table *t) {
  if ((t->modi_flags & 6) == 0) return;
  Thd *thd = curr_thd();
  modi_send_ddl(kModiTruncate, t->db_id, t->schema_id, OBJ_TABLE, t->obj_id, thd->stmt_text ? thd->stmt_text : "",
                nullptr, false);
}

void truncate_catalog_table(TruncateStmt *st, const ObjInfo &info, int wait_ms) {
  Thd *thd = curr_thd();
  int db = thd->db_id;
  if (catalog_temp_type(db, info.obj_id) == 2) return;  // a global temporary table without a session copy
  if (info.dropped) zp_raise(ZP_ERROR, ERR_RECYCLE_DDL);
  if (using_table(db, info.obj_id)) zp_raise(ZP_ERROR, ERR_TRUNC_USED_TAB, st->table);
  Table *t = open_table(db, st->table, LOCK_X, wait_ms);
  if (t == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, st->table);
  if (!sys_check_auth(db, thd->user_id, t->obj_id, t->schema_id, t->owner_id, OBJ_TABLE, kActDrop))
    zp_raise(ZP_ERROR, ERR_NO_AUTH);
  if (t->is_sys) {
    if (!is_audit_results(t)) zp_raise(ZP_ERROR, ERR_MODI_SYS_TAB, t->name);
    if (!sys_check_auth(db, thd->user_id, 0, 0, 0, 0, kActAudit)) zp_raise(ZP_ERROR, ERR_NO_AUTH);
  }
  if (referenced_by_enabled_fkey(t)) zp_raise(ZP_ERROR, ERR_FK_REFERENCED);
  check_serial_reset(t);
  truncate_table(t, false);
  ship_truncate(t);
}

}  // namespace

void truncate_index(Index *x) {
  int n = sub_count(x->parti_num) * sub_count(x->subparti_num);
  for (int i = 0; i < n; i++) truncate_entry(x, i);
}

void truncate_index_parti(Index *x, int partition) {
  int subs = sub_count(x->subparti_num);
  for (int s = 0; s < subs; s++) truncate_entry(x, partition * subs + s);
}

// Contract: the row hash cache is dropped; indexes first (in a multi-node
// cluster a 3 s pause before each index of a permanent table lets work
// already sent to other nodes finish), the primary row index of an index-organised table, the data
// stores partition-major, the LOB stores (a temporary table keeps all its
// LOB values in the first LOB column's store); then the store descriptors
// are reloaded, the row counts set to 0 and, for a permanent table, the
// other nodes told. Nothing is registered for rollback.
void truncate_table(Table *t, bool) {
  drop_tab_hash_cache(t);  // the cached rows would no longer be the table's
  // LOBs of deleted rows still queued would be freed in the emptied stores.
  if (t->lob_num > 0)
    forget_released_lobs((static_cast<uint64_t>(static_cast<uint32_t>(t->db_id)) << 32) |
                         static_cast<uint32_t>(t->obj_id));
  foreach_cell(c, t->indexes) {
    if (!is_temp(t) && clu_node_num > 1) usleep(3000000);
    truncate_index(static_cast<Index *>(lfirst(c)));
  }
  if (t->primary != nullptr) truncate_index(t->primary);
  int parts = sub_count(t->parti_num) * sub_count(t->subparti_num);
  if (t->gsto_nos != nullptr)
    for (int i = 0; i < parts; i++)
      if (t->gsto_nos[i] != 0) truncate_gstores(t->gsto_nos[i]);
  if (t->lob_stos != nullptr && t->lob_num > 0) {
    if (is_temp(t)) {
      if (t->lob_stos[0].gsto_no != 0) truncate_gstores(t->lob_stos[0].gsto_no);
    } else {
      for (int l = 0; l < t->lob_num; l++) {
        const LobSto &ls = t->lob_stos[l];
        const uint32_t *nos = ls.gsto_nos != nullptr ? ls.gsto_nos : &ls.gsto_no;
        int n = ls.gsto_nos != nullptr ? parts : 1;
        for (int i = 0; i < n; i++)
          if (nos[i] != 0) truncate_gstores(nos[i]);
      }
    }
  }
  (void)reopen_table_stores(t);
  t->record_num = 0;
  if (t->parti_rows != nullptr)
    for (int i = 0; i < parts; i++) t->parti_rows[i] = 0;
  if (!is_temp(t)) ddl_notify(t->db_id, t->obj_id, kNotifyStores, 0, nullptr);
}

// Contract (checks in this order, all before the first store is emptied):
// 1273 in a trigger; the name resolves in the current database; the audit
// step; a session temporary table of that name (191, 1116, or 191 for a
// global temporary table whose definition is gone) is emptied without lock
// or privilege; a global temporary table without a session copy succeeds
// without change; then for a catalog table 1318, 1116, 900 (the lock
// within the WAIT time), 191, 168, 248 (system tables; SYS_AUDIT_RESULTS of
// the user's own schema needs the audit privilege, else 168), 365.
void ddl_truncate_table(TruncateStmt *st) {
  int wait_ms = ddl_wait_ms(st->wait);
  run_in_ddl_bracket([&] {
    Thd *thd = curr_thd();
    int db = thd->db_id;
    ObjInfo info = get_obj_info(db, -1, st->table);
    bool is_table = info.obj_type == OBJ_TABLE;
    ddl_audit(kAuditTable, db, is_table ? info.obj_id : 0, info.schema_id, info.obj_id, st->table, OBJ_TABLE,
              kItemTruncate);
    Table *tmp = get_temp_table(st->table);
    if (tmp != nullptr) {
      if (tmp->ref_count > 0) zp_raise(ZP_ERROR, ERR_TRUNC_USED_TAB, st->table);
      if (tmp->temp_type == 2 && !is_table) {
        remove_temp_table(tmp);
        close_table(tmp, 0);
        zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, st->table);
      }
      truncate_temp(tmp);
    } else if (!is_table) {
      zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, st->table);
    } else {
      truncate_catalog_table(st, info, wait_ms);
    }
    ddl_log_command();
  });
}

// Contract: at every commit and rollback, each temporary table of the
// thread's session marked ON COMMIT DELETE ROWS is emptied; a table that
// fails to empty is traced and the others still are.
void truncate_on_commit_tables(TransCtl *c) {
  Thd *t = curr_thd();
  SessionState *d = t->conn;
  if (d == nullptr || d->temp_tables == nullptr || d->trans != c) return;
  foreach_cell(cell, d->temp_tables) {
    Table *tab = static_cast<Table *>(lfirst(cell));
    if (!tab->on_commit_del) continue;
    try {
      truncate_table(tab, false);
    } catch (ZPEx &) {
      reg_sys_trace("TRANS", "truncate temporary table %s failed(err_no:%d)", tab->name ? tab->name : "",
                    t->err_no);
    }
  }
}
