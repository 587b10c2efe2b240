// The recycle bin over SYS_RECYCLEBIN and the DROPED mark of SYS_OBJECTS.
// See recycle.h.
#include "catalog/recycle.h"

#include <cstdio>
#include <cstring>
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
#include "catalog/statis_calls.h"
#include "catalog/synonym.h"
#include "catalog/systab.h"
#include "catalog/tab_drop.h"
#include "catalog/tab_open.h"
#include "catalog/tab_rows.h"
#include "catalog/tabdrop_iface.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/process.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "parser/nodes.h"
#include "storage/record.h"
#include "txn/glock.h"
#include "txn/lock.h"
#include "types/zpvar.h"

namespace recycle_impl {

constexpr int kRbActDrop = 32;
constexpr int kRbNoticeDropped = 32;  // the other nodes: the table is dropped
constexpr int kRbNoticeReload = 26;   // the other nodes: reload the table by name
constexpr const char *kRbBinPrefix = "BIN$";

Table *rb_bin_table() { return get_sys_table(0, "SYS_RECYCLEBIN"); }

// One SYS_RECYCLEBIN row.
struct BinRow {
  int obj_id = 0;
  int related = 0;  // the table of an index; the table itself for a table
  int type = 0;
  int schema = 0;
  int user = 0;
  int64_t time = 0;
  char *name = nullptr;   // the name before the drop
  char *rname = nullptr;  // the recycle name
};

void rb_read_row(CScan *s, BinRow &r) {
  r.obj_id = get_field_i4(s, "OBJECT_ID");
  r.related = get_field_i4(s, "RELATEDOBJ_ID");
  r.type = get_field_i4(s, "OBJECT_TYPE");
  r.schema = get_field_i4(s, "SCHEMA_ID");
  r.user = get_field_i4(s, "USER_ID");
  r.time = get_field_i8(s, "DROPED_TIME");
  r.name = get_field_str(s, "OBJECT_NAME");
  r.rname = get_field_str(s, "RECYCLE_NAME");
}

// The recycle name of an object: the prefix, its id and its type.
void rb_bin_name(char *buf, size_t n, int obj_id, int type) {
  std::snprintf(buf, n, "%s%d$%d", kRbBinPrefix, obj_id, type);
}

void rb_insert_row(int db, const BinRow &r) {
  Table *t = rb_bin_table();
  Record *rec = make_record(curr_mem(), t->field_num);
  set_field_i4(rec, t, "DB_ID", db);
  set_field_i4(rec, t, "USER_ID", r.user);
  set_field_i4(rec, t, "OBJECT_ID", r.obj_id);
  set_field_i4(rec, t, "RELATEDOBJ_ID", r.related);
  set_field_i4(rec, t, "OBJECT_TYPE", r.type);
  set_field_str(rec, t, "OBJECT_TYPE_NAME", obj_type_name(r.type));
  set_field_i4(rec, t, "SCHEMA_ID", r.schema);
  set_field_str(rec, t, "OBJECT_NAME", r.name);
  set_field_str(rec, t, "RECYCLE_NAME", r.rname);
  set_field_i8(rec, t, "DROPED_TIME", sys_time_us);
  set_field_str(rec, t, "CAN_UNDROP", r.type == OBJ_TABLE ? "YES" : "NO");
  set_field_str(rec, t, "CAN_PURGE", "YES");
  insert_table_row(t, rec, 0);
  for (int i = 0; i < rec->col_num; i++) var_free(&rec->cols[i]);
  mc_free(rec);
}

// Contract: the rows of the database that pass keep, in cursor order.
template <class Keep>
std::vector<BinRow> rb_rows_where(int db, Keep &&keep) {
  std::vector<BinRow> out;
  CScanHold s(cscan_new(curr_mem(), db, rb_bin_table(), nullptr, nullptr, false));
  if (!s->begin()) return out;
  while (s->next()) {
    BinRow r;
    rb_read_row(s.get(), r);
    if (keep(r)) out.push_back(r);
  }
  return out;
}

// Contract: the row of an object of type in schema whose recycle name is
// name; else, of the rows whose name before the drop is name, the one
// dropped last. False when none.
bool rb_find_row(int db, int schema, int type, const char *name, BinRow &out) {
  bool found = false;
  for (const BinRow &r : rb_rows_where(db, [&](const BinRow &b) { return b.type == type && b.schema == schema; })) {
    if (cata_name_eq(r.rname, name)) {
      out = r;
      return true;
    }
    if (cata_name_eq(r.name, name) && (!found || r.time >= out.time)) {
      out = r;
      found = true;
    }
  }
  return found;
}

// Deletes the rows of the table t: its own and those of its indexes.
void rb_delete_table_rows(int db, int t) {
  CScanHold s(cscan_new(curr_mem(), db, rb_bin_table(), nullptr, nullptr, true));
  if (!s->begin()) return;
  while (s->next()) {
    int id = get_field_i4(s.get(), "OBJECT_ID");
    int rel = get_field_i4(s.get(), "RELATEDOBJ_ID");
    if (id == t || rel == t) s->remove();
  }
}

void rb_delete_index_row(int db, int index_id) {
  CScanHold s(cscan_new(curr_mem(), db, rb_bin_table(), nullptr, nullptr, true));
  if (!s->begin()) return;
  while (s->next())
    if (get_field_i4(s.get(), "OBJECT_ID") == index_id && get_field_i4(s.get(), "OBJECT_TYPE") == OBJ_INDEX)
      s->remove();
}

// The registry entry of a recycled table; 191 with name when it is gone.
ObjInfo rb_recycled_info(int db, int t, const char *name) {
  ObjInfo info = get_obj_info(db, t);
  if (info.obj_type != OBJ_TABLE || !info.dropped) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, name);
  return info;
}

void rb_need_drop_right(int db, int user, const ObjInfo &info) {
  if (!sys_check_auth(db, user, info.obj_id, info.schema_id, info.owner_id, OBJ_TABLE, kRbActDrop))
    zp_raise(ZP_ERROR, ERR_NO_AUTH);
}

// Evicts the cached definition of table t (its stores stay cached).
void rb_close_cached(int db, int t) {
  ZPDBObj *o = cache_get_obj(db, t);
  if (o != nullptr && o->obj_type == OBJ_TABLE) close_table(static_cast<Table *>(o), 1);
}

// The table's object lock in X within the DDL time-out (874), so that no
// statement of another session still works on it.
void rb_lock_table(int db, int t) {
  if (glock(tab_obj_lock_id(db, t), LOCK_X, ddl_timeout) == LOCK_NOT_GRANTED) zp_raise(ZP_ERROR, ERR_TRANS_WAIT);
}

// Contract: drops the recycled table t for good (drop_table by its entry,
// which queues its stores for the end of the statement and deletes its bin
// rows).
// The synonyms of its old name go too while no object has taken the name.
void rb_purge_table_id(int db, int t, const char *old_name) {
  ObjInfo info = rb_recycled_info(db, t, old_name);
  drop_table(db, info);
  if (old_name != nullptr && get_obj_info_nosyo(db, info.schema_id, old_name).obj_type == 0)
    drop_synonym_of(db, info.schema_id, old_name);
}

// The SYS_TABLES TEMP_TYPE of table t.
int rb_temp_type_of(int db, int t) {
  ZPVar k = cata_int_key(t);
  CScanHold s(cscan_new(curr_mem(), db, get_sys_table(0, "SYS_TABLES"), "TABLE_ID", &k, false));
  if (!s->begin() || !s->next()) return 0;
  return get_field_i4(s.get(), "TEMP_TYPE");
}

}  // namespace recycle_impl

void recycle_drop_rows(int db, int table_id) { recycle_impl::rb_delete_table_rows(db, table_id); }

// Contract: a temporary table is dropped as without the bin. Otherwise
// 1114 while the transaction uses the table, 874 for its lock within the
// DDL time-out, 307 when another object holds its recycle name. Then its
// dependents are invalidated, the other nodes told, the cached definition
// evicted; its foreign keys (both ways) and its dependency rows on tables
// and types go (those on functions and sequences stay); it is renamed to
// its recycle name with DROPED set; one bin row for it (owner's USER_ID)
// and one for each of its indexes; its statistics registration goes. Its
// rows, stores, indexes, other constraints, triggers and privileges stay.
void recycle_table(int db, ObjInfo &info) {
  using namespace recycle_impl;
  const int t = info.obj_id;
  const int s = info.schema_id;
  // The name as stored, whatever letter case the statement wrote.
  ObjInfo stored = get_obj_info(db, t);
  const char *n = stored.name != nullptr ? stored.name : info.name != nullptr ? info.name : "";
  if (rb_temp_type_of(db, t) != 0) {
    drop_table(db, info);
    return;
  }
  if (using_table(db, t)) zp_raise(ZP_ERROR, ERR_DROP_TAB_IN_USE, n);
  char rname[64];
  rb_bin_name(rname, sizeof rname, t, OBJ_TABLE);
  if (get_obj_info_nosyo(db, s, rname).obj_type != 0) zp_raise(ZP_ERROR, OBJ_EXIST, rname);
  rb_lock_table(db, t);
  invalidate_depend_objs(db, OBJ_TABLE, t, ddl_timeout, true, true, true);
  ddl_notify(db, t, kRbNoticeDropped, 0, nullptr);
  rb_close_cached(db, t);
  close_fk_related_tables(db, t);
  remove_fk_constraints(db, t);
  List *keep = lappendi(lappendi(nullptr, OBJ_PROCEDURE), OBJ_SEQUENCE);
  remove_depend(db, t, keep);

  // The indexes as their rows give them, before the table's rows change.
  std::vector<BinRow> idx;
  {
    ZPVar k = cata_int_key(t);
    CScanHold c(cscan_new(curr_mem(), db, get_sys_table(0, "SYS_INDEXES"), "TABLE_ID", &k, false));
    if (c->begin())
      while (c->next()) {
        BinRow r;
        r.obj_id = get_field_i4(c.get(), "INDEX_ID");
        r.name = get_field_str(c.get(), "INDEX_NAME");
        idx.push_back(r);
      }
  }
  set_table_name(db, t, rname);
  set_obj_dropped(db, t, true);
  BinRow tr;
  tr.obj_id = t;
  tr.related = t;
  tr.type = OBJ_TABLE;
  tr.schema = s;
  tr.user = info.owner_id;
  tr.name = const_cast<char *>(n);
  tr.rname = rname;
  rb_insert_row(db, tr);
  for (BinRow &r : idx) {
    char iname[64];
    rb_bin_name(iname, sizeof iname, r.obj_id, OBJ_INDEX);
    r.related = t;
    r.type = OBJ_INDEX;
    r.schema = s;
    r.user = info.owner_id;
    r.rname = iname;
    rb_insert_row(db, r);
  }
  cat_unreg_statis(db, t);
}

void purge_tab(int db, int user, int schema, const char *name) {
  using namespace recycle_impl;
  BinRow r;
  if (!rb_find_row(db, schema, OBJ_TABLE, name, r)) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, name);
  ObjInfo info = rb_recycled_info(db, r.obj_id, name);
  rb_need_drop_right(db, user, info);
  rb_purge_table_id(db, r.obj_id, r.name);
}

// Contract: the index's table must still be in the bin (191 otherwise) and
// the user needs DROP on it (168); a primary-key index is refused (293).
// A unique index takes its unique constraint with it, which nothing would
// enforce any more. The cached table is evicted so that the next open
// reads its indexes again.
void purge_index(int db, int user, int schema, const char *name) {
  using namespace recycle_impl;
  BinRow r;
  if (!rb_find_row(db, schema, OBJ_INDEX, name, r)) zp_raise(ZP_ERROR, ERR_IDX_NO_EXIST, name);
  ObjInfo info = rb_recycled_info(db, r.related, name);
  rb_need_drop_right(db, user, info);
  char *keys = nullptr;
  bool unique = false;
  {
    ZPVar k = cata_int_key(r.obj_id);
    CScanHold c(cscan_new(curr_mem(), db, get_sys_table(0, "SYS_INDEXES"), "INDEX_ID", &k, false));
    if (c->begin() && c->next()) {
      unique = get_field_bool(c.get(), "IS_UNIQUE");
      keys = get_field_str(c.get(), "KEYS");
    }
  }
  rb_close_cached(db, r.related);
  recyclebin_drop_index(db, r.obj_id);
  rb_delete_index_row(db, r.obj_id);
  if (!unique || keys == nullptr) return;
  ZPVar kt = cata_int_key(r.related);
  CScanHold c(cscan_new(curr_mem(), db, get_sys_table(0, "SYS_CONSTRAINTS"), "TABLE_ID", &kt, true));
  if (!c->begin()) return;
  while (c->next()) {
    if (get_field_char(c.get(), "CONS_TYPE") != 'U') continue;
    char *def = get_field_str(c.get(), "DEFINE");
    if (def != nullptr && std::strcmp(def, keys) == 0) c->remove();
    mc_free(def);
  }
}

void purge_curuser_all_obj(int db, int user, bool) {
  using namespace recycle_impl;
  for (const BinRow &r : rb_rows_where(db, [&](const BinRow &b) { return b.type == OBJ_TABLE && b.user == user; }))
    rb_purge_table_id(db, r.obj_id, r.name);
}

// Contract: 168 unless the user may drop any table of the database (the
// database-level DROP right of tables that administrators hold).
void purge_curdb_all_obj(int db, int user) {
  using namespace recycle_impl;
  if (!sys_check_auth(db, user, 0, 0, 0, OBJ_TABLE, kRbActDrop)) zp_raise(ZP_ERROR, ERR_NO_AUTH);
  for (const BinRow &r : rb_rows_where(db, [](const BinRow &b) { return b.type == OBJ_TABLE; }))
    rb_purge_table_id(db, r.obj_id, r.name);
}

// Contract: the checks (191, 168, 364 for a name taken in the schema or by
// a system object, 874 for the table's lock) come before any change; then
// the cached definition is evicted, the table takes the name with DROPED
// cleared, its bin rows and those of its indexes go and the other nodes
// reload it.
void flashback_table(int db, int user, int schema, const char *name, const char *new_name) {
  using namespace recycle_impl;
  BinRow r;
  if (!rb_find_row(db, schema, OBJ_TABLE, name, r)) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, name);
  ObjInfo info = rb_recycled_info(db, r.obj_id, name);
  rb_need_drop_right(db, user, info);
  const char *target = new_name != nullptr ? new_name : r.name;
  if (target == nullptr || target[0] == 0) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, name);
  ObjInfo same = get_obj_info_nosyo(db, r.schema, target);
  if (same.obj_type != 0) zp_raise(ZP_ERROR, ERR_OBJ_SAME_NAME, obj_type_name(same.obj_type), target);
  ObjInfo sys = get_obj_info_nosyo(1, 1, target);
  if (sys.obj_type != 0) zp_raise(ZP_ERROR, ERR_OBJ_SAME_NAME, obj_type_name(sys.obj_type), target);
  rb_lock_table(db, r.obj_id);
  rb_close_cached(db, r.obj_id);
  set_table_name(db, r.obj_id, target);
  set_obj_dropped(db, r.obj_id, false);
  rb_delete_table_rows(db, r.obj_id);
  ddl_notify(db, r.obj_id, kRbNoticeReload, 0, nullptr);
}
