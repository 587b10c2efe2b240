// Dropping tables; see tab_drop.h.
#include "catalog/tab_drop.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "catalog/auth_iface.h"
#include "catalog/cata_objs.h"
#include "catalog/cata_reg.h"
#include "catalog/cons_rows.h"
#include "catalog/cscan.h"
#include "catalog/ddl_notify_iface.h"
#include "catalog/depend.h"
#include "catalog/depend_inval.h"
#include "catalog/idx_ddl.h"
#include "catalog/lob_cells.h"
#include "catalog/modi_iface.h"
#include "catalog/recycle.h"
#include "catalog/sequence.h"
#include "catalog/statis_calls.h"
#include "catalog/synonym.h"
#include "catalog/systab.h"
#include "catalog/tab_open.h"
#include "catalog/tab_rows.h"
#include "parser/nodes.h"
#include "catalog/tab_temp.h"
#include "catalog/tabdrop_iface.h"
#include "catalog/table.h"
#include "catalog/vpd.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "storage/gstore_ops.h"
#include "txn/glock.h"
#include "txn/lock.h"
#include "txn/transctl.h"

namespace tab_drop_impl {

uint64_t obj_key(int db, int id) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(db)) << 32) | static_cast<uint32_t>(id);
}

// A change cursor over the rows of system table systab in database db whose
// integer column key equals v.
CScan *rows_of(const char *systab, int db, const char *key, int v) {
  ZPVar k = cata_int_key(v);
  return cscan_new(curr_mem(), db, get_sys_table(0, systab), key, &k, true);
}

// The table's partitions: queues the stores of each SYS_PARTIS row and
// deletes it; a sub-partitioned table's SYS_SUBPARTIS rows go as well.
void drop_parti_rows(int db, int table_id, bool sub, int sub_num) {
  {
    CScanHold s(rows_of("SYS_PARTIS", db, "TABLE_ID", table_id));
    if (s->begin())
      while (s->next()) {
        queue_row_gstores(s.get(), "GSTO_NOS", sub ? sub_num : 0, obj_key(db, table_id));
        s->remove();
      }
  }
  if (!sub) return;
  CScanHold s(rows_of("SYS_SUBPARTIS", db, "TABLE_ID", table_id));
  if (s->begin())
    while (s->next()) s->remove();
}

// The table's large-object stores (SYS_LOBS rows); the LOBs its deleted
// rows released leave the queue of released LOBs before the stores go.
void drop_lob_rows(int db, int table_id, bool parted, bool sub, int sub_num) {
  CScanHold s(rows_of("SYS_LOBS", db, "TABLE_ID", table_id));
  if (!s->begin()) return;
  forget_released_lobs(obj_key(db, table_id));
  while (s->next()) {
    queue_row_gstores(s.get(), "LOB_GSTOS", parted && sub ? sub_num : 0, obj_key(db, table_id));
    s->remove();
  }
}

// The table's indexes: every index's rows and stores, then its dependency
// rows.
void drop_index_rows(int db, int table_id) {
  std::vector<int> ids;
  {
    ZPVar k = cata_int_key(table_id);
    CScanHold s(cscan_new(curr_mem(), db, get_sys_table(0, "SYS_INDEXES"), "TABLE_ID", &k, false));
    if (s->begin())
      while (s->next()) ids.push_back(get_field_i4(s.get(), "INDEX_ID"));
  }
  for (int id : ids) {
    disk_drop_index(db, id);
    remove_depend(db, id);
  }
}

// The table's columns: a serial column's sequence and a domain column's
// dependency go with the row. A column's object key is the table id shifted
// by 10 bits with the column number below.
void drop_column_rows(int db, int table_id) {
  CScanHold s(rows_of("SYS_COLUMNS", db, "TABLE_ID", table_id));
  if (!s->begin()) return;
  while (s->next()) {
    int serial = get_field_i4(s.get(), "SERIAL_ID");
    int domain = get_field_i4(s.get(), "DOMAIN_ID");
    int col_no = get_field_i4(s.get(), "COL_NO");
    if (serial > 0) cata_drop_serial(db, serial);
    if (domain > 0)
      remove_depend(db, static_cast<int>((static_cast<uint32_t>(table_id) << 10) | static_cast<uint32_t>(col_no)));
    s->remove();
  }
}

// Releases a lock this call took (a hold the transaction had before stays).
void release_taken(uint64_t key, int granted) {
  if (granted == LOCK_GRANTED || granted == LOCK_GRANTED_WAIT) gunlock(key, LOCK_X);
}

}  // namespace tab_drop_impl

void queue_row_gstores(CScan *s, const char *col, int sub_num, uint64_t key) {
  if (sub_num <= 0) {
    auto g = static_cast<uint32_t>(get_field_i4(s, col));
    if (g != 0) delay_drop_gstores(g, key);
    return;
  }
  const void *bin = get_field_bin(s, col);
  if (bin == nullptr) return;
  int num = get_field_len(s, col) / 4;
  if (num > sub_num) num = sub_num;
  for (int i = 0; i < num; i++) {
    uint32_t g;
    std::memcpy(&g, static_cast<const char *>(bin) + 4 * i, 4);
    if (g != 0) delay_drop_gstores(g, key);
  }
}

// Contract: a session temporary table of the name comes first: in use
// (1114), a global instance takes the database lock in X and, below mode
// 2, needs the DROP privilege (168); it is closed, and a local one is then
// gone. Otherwise the database lock in X. The name resolves from the
// current schema: not a table is 191 (a notice with if_exists, the lock
// taken here released); a system table 1001; below mode 2 the DROP
// privilege (168); a table in the recycle bin 1318; mode 0 and dependents
// 195. Then the catalog definition is removed (recycle bin off, or purge)
// or moved into the recycle bin. Every check comes before any change.
void drop_table(int db, const char *name, int mode, bool if_exists, bool purge) {
  using namespace tab_drop_impl;
  Thd *thd = curr_thd();
  uint64_t db_lock = db_open_lock_id(db);
  int granted = LOCK_NONE;
  bool locked = false;
  if (Table *t = get_temp_table(name)) {
    if (t->ref_count > 0) zp_raise(ZP_ERROR, ERR_DROP_TAB_IN_USE, name);
    int kind = t->temp_type;
    if (kind == 2) {
      glock(db_lock, LOCK_X, -1);
      locked = true;
      if (mode < 2 && !sys_check_auth(db, thd->user_id, t->obj_id, t->schema_id, t->owner_id, OBJ_TABLE, 32))
        zp_raise(ZP_ERROR, ERR_NO_AUTH);
    }
    close_table(t, 0);
    if (kind == 1) return;
  }
  if (!locked) granted = glock(db_lock, LOCK_X, -1);
  ObjInfo info = get_obj_info(db, -1, name);
  if (info.obj_type != OBJ_TABLE) {
    if (!if_exists) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, name);
    release_taken(db_lock, granted);
    zp_notice(ERR_TAB_NO_EXIST, name);
    return;
  }
  if (info.is_sys) zp_raise(ZP_ERROR, ERR_SYS_OBJ_CHANGE, obj_type_name(OBJ_TABLE), name);
  if (mode < 2 && !sys_check_auth(db, thd->user_id, info.obj_id, info.schema_id, info.owner_id, OBJ_TABLE, 32))
    zp_raise(ZP_ERROR, ERR_NO_AUTH);
  if (info.dropped) zp_raise(ZP_ERROR, ERR_RECYCLE_DDL);
  if (mode == 0 && check_depend(db, info.obj_id)) zp_raise(ZP_ERROR, ERR_TAB_DEPEND, name);
  if (!enable_recycle || purge) {
    drop_table(db, info);
  } else {
    recycle_table(db, info);
  }
}

namespace {

// The tables close_fk_related_tables locked in X for the transaction whose
// id it holds. One statement can drop several tables linked by a foreign
// key (DROP SCHEMA ... CASCADE, DROP DATABASE, DROP USER ... CASCADE): the
// first drop locks the others as its relatives, and that lock is the drop's
// own, not a use of the table by the transaction.
struct FkRelativeLocks {
  uint64_t trans_id = 0;
  std::vector<std::pair<int, int>> tables;  // (database, table)
};
thread_local FkRelativeLocks fk_relative_locks;

uint64_t running_trans_id() {
  const TransCtl *c = curr_thd()->curr_trans;
  return c != nullptr ? c->trans_id : 0;
}

void note_fk_relative_lock(int db, int table_id) {
  const uint64_t id = running_trans_id();
  if (id == 0) return;
  if (fk_relative_locks.trans_id != id) {
    fk_relative_locks.trans_id = id;
    fk_relative_locks.tables.clear();
  }
  fk_relative_locks.tables.emplace_back(db, table_id);
}

// Whether the running transaction's only hold of the table is the X lock a
// drop earlier in it took on the table as a foreign-key relative.
bool only_fk_relative_lock(int db, int table_id) {
  const uint64_t id = running_trans_id();
  if (id == 0 || fk_relative_locks.trans_id != id) return false;
  const auto &v = fk_relative_locks.tables;
  if (std::find(v.begin(), v.end(), std::make_pair(db, table_id)) == v.end()) return false;
  LockOwner *o = trans_get_owner(tab_obj_lock_id(db, table_id) | GLOCK_BIT);
  return o != nullptr && o->mode == LOCK_X;
}

}  // namespace

// Contract: the referenced tables in constraint-row order, then the
// referring ones; each table once, table_id itself never. Each is locked
// in X within the DDL time-out (else ERR_TRANS_WAIT) and noted as locked
// for this transaction's drops.
void close_fk_related_tables(int db, int table_id) {
  std::vector<int> ids;
  auto add = [&](int id) {
    if (id > 0 && id != table_id && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  };
  List *refs = get_ref_tab_oids(db, table_id);
  foreach_cell(c, refs) add(lfirsti(c));
  freeList(refs);
  {
    ZPVar k = cata_int_key(table_id);
    CScanHold s(cscan_new(curr_mem(), db, get_sys_table(0, "SYS_CONSTRAINTS"), "REF_TABLE_ID", &k, false));
    if (s->begin())
      while (s->next())
        if (get_field_char(s.get(), "CONS_TYPE") == 'F') add(get_field_i4(s.get(), "TABLE_ID"));
  }
  for (int id : ids) {
    if (glock(tab_obj_lock_id(db, id), LOCK_X, ddl_timeout) == LOCK_NOT_GRANTED) zp_raise(ZP_ERROR, ERR_TRANS_WAIT);
    note_fk_relative_lock(db, id);
    if (ZPDBObj *o = cache_get_obj(db, id); o != nullptr && o->obj_type == OBJ_TABLE)
      close_table(static_cast<Table *>(o), 1);
    ddl_notify(db, id, 26, 0, nullptr);
  }
}

// Contract: refused while the calling transaction uses the table (1114);
// the X lock an earlier drop of the same transaction took on it as a
// foreign-key relative is not a use.
// The session's own instance of a global temporary table (kept over
// commits) is closed unless in use (1268); the global temporary table lock
// in X within the DDL time-out (1268 when another session keeps an
// instance). Dependents are invalidated and the other nodes told; the
// cached definition is closed before any row goes. Then, in this order: the
// constraint, synonym, audit and dependency rows; the SYS_TABLES row (191
// when gone); partitions, large-object stores, indexes, columns; triggers,
// privileges, the registry row (with a recycled table's bin rows) and the
// statistics registration. Every
// store goes to the statement's drop list, so a failing statement keeps
// them. A table whose modifications are registered sends the statement to
// change capture.
void drop_table(int db, ObjInfo info) {
  using namespace tab_drop_impl;
  int t = info.obj_id;
  int s = info.schema_id;
  const char *n = info.name != nullptr ? info.name : "";
  if (using_table(db, t) && !only_fk_relative_lock(db, t)) zp_raise(ZP_ERROR, ERR_DROP_TAB_IN_USE, n);
  uint8_t modi = 0;
  if (Table *tmp = get_temp_table(db, t)) {
    if (tmp->temp_type == 2 && !tmp->on_commit_del) {
      modi = tmp->modi_flags;
      if (tmp->ref_count >= 1) zp_raise(ZP_ERROR, ERR_TAB_TEMP_TAB_IN_USE, n);
      close_table(tmp, 0);
    }
  }
  if (glock(gtemp_lock_id(db, t), LOCK_X, ddl_timeout) == LOCK_NOT_GRANTED) zp_raise(ZP_ERROR, ERR_TAB_TEMP_TAB_IN_USE, n);
  invalidate_depend_objs(db, OBJ_TABLE, t, ddl_timeout, true, true, true);
  ddl_notify(db, t, 32, 0, nullptr);
  if (ZPDBObj *o = cache_get_obj(db, t); o != nullptr && o->obj_type == OBJ_TABLE) {
    auto *cached = static_cast<Table *>(o);
    modi = cached->modi_flags;
    close_table(cached, 0);
  }
  close_fk_related_tables(db, t);
  remove_constraints(db, t);
  drop_synonym_of(db, s, n);
  del_obj_audits(db, t);
  remove_depend(db, t);
  remove_depended(db, t, true);

  bool parted = false;
  bool sub = false;
  int sub_num = 0;
  {
    ZPVar kt = cata_int_key(t);
    ZPVar ks = cata_int_key(s);
    CScanHold c(cscan_new(curr_mem(), db, get_sys_table(0, "SYS_TABLES"), "TABLE_ID", &kt, true));
    c->add_key("SCHEMA_ID", &ks);
    if (!c->begin() || !c->next()) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, n);
    int table_type = get_field_i4(c.get(), "TABLE_TYPE");
    parted = get_field_i4(c.get(), "PARTI_TYPE") != 0;
    sub = get_field_i4(c.get(), "SUBPARTI_TYPE") != 0;
    sub_num = get_field_i4(c.get(), "SUBPARTI_NUM");
    int temp_type = get_field_i4(c.get(), "TEMP_TYPE");
    if (get_field_i4(c.get(), "AUTO_PARTI_TYPE") != 0) {
      // A running interval extension finishes first.
      int g = glock(auto_parti_lock_id(db, t), LOCK_X, -1);
      release_taken(auto_parti_lock_id(db, t), g);
    }
    if (table_type == TAB_HEAP && !parted) queue_row_gstores(c.get(), "GSTO_NO", 0, obj_key(db, t));
    if (temp_type == 2) {
      if (TempTabDesc *d = cache_remove_temp_tab(db, t)) {
        destroy_mem_ctx(d->mem);
        mc_free(d);
      }
    }
    c->remove();
  }
  if (parted) drop_parti_rows(db, t, sub, sub_num);
  drop_lob_rows(db, t, parted, sub, sub_num);
  drop_index_rows(db, t);
  drop_column_rows(db, t);
  delete_trig_defines(db, t);
  drop_vpd_policies_of(db, t);
  remove_acls(db, t, OBJ_TABLE);
  delete_obj_info(db, t);
  if (info.dropped) recycle_drop_rows(db, t);
  cat_unreg_statis(db, t);
  if (modi != 0) modi_send_ddl(10, db, s, OBJ_TABLE, t, curr_thd()->stmt_text, nullptr, true);
}
