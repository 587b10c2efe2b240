// Building and dropping indexes; see idx_ddl.h.
#include "catalog/idx_ddl.h"

#include <cstring>

#include "catalog/auth_iface.h"
#include "catalog/cata_reg.h"
#include "catalog/cons.h"
#include "catalog/cons_rows.h"
#include "catalog/ddl_notify_iface.h"
#include "catalog/exec_calls.h"
#include "catalog/depend.h"
#include "catalog/depend_inval.h"
#include "catalog/idx_rows.h"
#include "catalog/modi_iface.h"
#include "catalog/schema.h"
#include "catalog/tab_insctl.h"
#include "catalog/tab_open.h"
#include "catalog/cscan.h"
#include "catalog/ftidx_iface.h"
#include "catalog/index.h"
#include "catalog/systab.h"
#include "catalog/tab_drop.h"
#include "catalog/table.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "parser/nodes.h"
#include "parser/sql_print.h"
#include "storage/bmpidx.h"
#include "storage/ftidx.h"
#include "storage/rtidx.h"
#include "storage/btidx.h"
#include "storage/gstore_dup.h"
#include "storage/gstore_ops.h"
#include "txn/chkpt.h"

namespace idx_ddl_impl {

uint64_t obj_key(int db, int id) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(db)) << 32) | static_cast<uint32_t>(id);
}

// A cursor over the SYS_INDEXES row of the index.
CScan *index_row(int db, int index_id, bool for_update) {
  ZPVar k = cata_int_key(index_id);
  return cscan_new(curr_mem(), db, get_sys_table(0, "SYS_INDEXES"), "INDEX_ID", &k, for_update);
}

}  // namespace idx_ddl_impl

void build_index(Index *index, Table *table, bool online, int a, int b) {
  switch (index->index_type) {
    case IDX_BTREE:
      cat_build_btree(index, index->table, online, a, b);
      break;
    case IDX_RTREE:
      build_rtree_index(index, index->table, online, a, b);
      break;
    case IDX_FTEXT:
      build_fullt_index(index, index->table, online, a, b);
      break;
    case IDX_BITMAP:
      if (table != nullptr && table->table_type == TAB_HEAP) {
        build_bitmap_index(index, index->table, online, a, b);
        // The bulk build writes its lets without redo: they must reach the
        // data files before the index can be marked valid, so a checkpoint
        // that fails fails the build (several nodes: 245 until the
        // cluster-wide checkpoint exists).
        if (bmpidx_build_way(index->table) == BMPIDX_BUILD_BULK) {
          if (max_node_num >= 2) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
          forcibly_checkpoint(true);
        }
      }
      break;
    default:
      break;
  }
}

// Contract: the SYS_INDEXES row gives the partitioning and the head store
// (queued under the table's object key when not 0) and goes; without a row
// nothing more happens. A partitioned index queues the heads of each
// SYS_IDX_PARTIS row (SUBPARTI_NUM heads with sub-partitions) and deletes
// the row; a sub-partitioned one deletes its SYS_IDX_SUBPARTIS rows.
void disk_drop_index(int db, int index_id) {
  using namespace idx_ddl_impl;
  int parti_type = 0;
  int subparti_type = 0;
  int subparti_num = 0;
  int table_id = 0;
  {
    CScanHold s(index_row(db, index_id, true));
    if (!s->begin() || !s->next()) return;
    parti_type = get_field_i4(s.get(), "PARTI_TYPE");
    subparti_type = get_field_i4(s.get(), "SUBPARTI_TYPE");
    subparti_num = get_field_i4(s.get(), "SUBPARTI_NUM");
    table_id = get_field_i4(s.get(), "TABLE_ID");
    queue_row_gstores(s.get(), "GSTO_NO", 0, obj_key(db, table_id));
    s->remove();
  }
  if (parti_type == 0) return;
  ZPVar k = cata_int_key(index_id);
  {
    CScanHold s(cscan_new(curr_mem(), db, get_sys_table(0, "SYS_IDX_PARTIS"), "INDEX_ID", &k, true));
    if (s->begin())
      while (s->next()) {
        queue_row_gstores(s.get(), "GSTO_NOS", subparti_type != 0 ? subparti_num : 0, obj_key(db, table_id));
        s->remove();
      }
  }
  if (subparti_type == 0) return;
  CScanHold s(cscan_new(curr_mem(), db, get_sys_table(0, "SYS_IDX_SUBPARTIS"), "INDEX_ID", &k, true));
  if (s->begin())
    while (s->next()) s->remove();
}

void recyclebin_drop_index(int db, int index_id) {
  char *name = nullptr;
  bool primary = false;
  {
    CScanHold s(idx_ddl_impl::index_row(db, index_id, false));
    if (s->begin() && s->next()) {
      primary = get_field_bool(s.get(), "IS_PRIMARY");
      const char *n = get_field_str(s.get(), "INDEX_NAME");
      name = mc_strdup(curr_mem(), n != nullptr ? n : "");
    }
  }
  if (primary) zp_raise(ZP_ERROR, DROP_PK_IDX, name);
  disk_drop_index(db, index_id);
}

namespace idx_ddl_impl {

// Deletes the unique and primary-key constraint rows of the table whose
// definition is the key text.
void delete_key_cons_rows(int db, int table_id, const char *keys) {
  ZPVar kt = cata_int_key(table_id);
  ZPVar kd = cata_str_key(keys);
  CScanHold s(cscan_new(curr_mem(), db, get_sys_table(0, "SYS_CONSTRAINTS"), "TABLE_ID", &kt, true));
  s->add_key("DEFINE", &kd);
  if (!s->begin()) return;
  while (s->next()) {
    char type = get_field_char(s.get(), "CONS_TYPE");
    if (type == 'U' || type == 'P') s->remove();
  }
}

// The KEYS text of the index's SYS_INDEXES row when the index has a
// function key (current memory context); null otherwise or without a row.
char *catalog_key_text(const Index *x) {
  bool func = false;
  for (int i = 0; i < x->key_num; i++) func = func || x->fields[i].func_expr != nullptr;
  if (!func) return nullptr;
  CScanHold s(index_row(x->db_id, static_cast<int>(x->index_id), false));
  if (!s->begin() || !s->next()) return nullptr;
  const char *k = get_field_str(s.get(), "KEYS");
  return k != nullptr ? mc_strdup(curr_mem(), k) : nullptr;
}

}  // namespace idx_ddl_impl

char *drop_index_ddl_text(const char *schema, const char *table, const char *index) {
  const char *parts[3] = {schema != nullptr ? schema : "", table, index};
  size_t cap = sizeof("DROP INDEX ..;");
  for (const char *p : parts) cap += 3 * std::strlen(p) + 3;
  auto *text = static_cast<char *>(mc_alloc(curr_mem(), cap));
  char *o = text;
  std::memcpy(o, "DROP INDEX ", 11);
  o += 11;
  for (int i = 0; i < 3; i++) {
    if (i > 0) *o++ = '.';
    std_name(parts[i], o);
    o += std::strlen(o);
  }
  *o++ = ';';
  *o = '\0';
  return text;
}

// Contract: the name splits at its last dot (none: 239); the table part
// resolves in db (not a table: 191; in the recycle bin: 1318); with
// if_exists a name without a table or of a missing table gives notice 240
// and changes nothing; a table the
// transaction uses is refused (1115); the privilege of action 13 (168); the
// index id by name (none: 240, a notice with if_exists, and nothing
// changes). Then the table's dependents are closed, the table is opened in
// X within the DDL time-out (none: 191; index-organised: 993); an open
// index is refused when it is the primary key or a foreign key refers to it
// (415), else removed with its rows; an index not open loses its rows. The
// other nodes are told, the index's dependency rows go, and a table whose
// modifications are registered sends the statement to change capture.
void drop_index(int db, const char *name, bool if_exists) {
  using namespace idx_ddl_impl;
  const char *dot = name != nullptr ? std::strrchr(name, '.') : nullptr;
  if (dot == nullptr) {
    // A name without its table names no index: with IF EXISTS that is the
    // same as an index that does not exist.
    if (!if_exists) zp_raise(ZP_ERROR, ERR_IDX_TAB_NAME, name != nullptr ? name : "");
    zp_notice(ERR_IDX_NO_EXIST, name != nullptr ? name : "");
    return;
  }
  auto tab_len = static_cast<size_t>(dot - name);
  auto *tab_name = static_cast<char *>(mc_alloc(curr_mem(), tab_len + 1));
  std::memcpy(tab_name, name, tab_len);
  tab_name[tab_len] = 0;
  const char *idx_name = dot + 1;
  ObjInfo info = get_obj_info(db, -1, tab_name);
  if (info.obj_type != OBJ_TABLE) {
    if (!if_exists) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, tab_name);
    zp_notice(ERR_IDX_NO_EXIST, name);
    return;
  }
  if (info.dropped) zp_raise(ZP_ERROR, ERR_RECYCLE_DDL);
  int table_id = info.obj_id;
  if (using_table(db, table_id)) zp_raise(ZP_ERROR, ERR_ALTER_TAB_IN_USE, tab_name);
  if (!sys_check_auth(db, curr_thd()->user_id, table_id, info.schema_id, info.owner_id, OBJ_TABLE, 13))
    zp_raise(ZP_ERROR, ERR_NO_AUTH);
  auto index_id = static_cast<int>(get_index_id(db, table_id, idx_name));
  if (index_id == 0) {
    if (!if_exists) zp_raise(ZP_ERROR, ERR_IDX_NO_EXIST, idx_name);
    zp_notice(ERR_IDX_NO_EXIST, idx_name);
    return;
  }
  close_depend_objs(db, OBJ_TABLE, table_id, ddl_timeout, true, false);
  Table *t = open_table(db, tab_name, LOCK_X, ddl_timeout);
  if (t == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, tab_name);
  if (t->table_type == TAB_IOT) zp_raise(ZP_ERROR, ERR_IOT_INDEX, idx_name);
  if (Index *x = get_index(t, idx_name)) {
    if (x->is_primary || have_fk_depend(x)) zp_raise(ZP_ERROR, ERR_DROP_REF_KEY);
    // A session's instance of a global temporary table holds the index
    // under a temporary id: the definition's rows go by the catalog id.
    const bool temp = x->temp_type != 0;
    t->indexes = lremove(x, t->indexes);
    drop_index(x);
    if (temp) disk_drop_index(db, index_id);
  } else {
    disk_drop_index(db, index_id);
  }
  ddl_notify(db, table_id, 13, index_id, nullptr);
  remove_depend(db, index_id);
  if (t->modi_flags != 0) {
    char *text = drop_index_ddl_text(get_schema_name(db, t->schema_id), t->name, idx_name);
    build_modify_key(t, true);
    modi_send_ddl(12, db, t->schema_id, OBJ_TABLE, table_id, text, nullptr, true);
  }
}

// Contract: the read-only copies of a slowly changing index's stores are
// given up, the index leaves its table's list; a unique or primary-key
// index loses its constraint rows (matched by its canonical key text, and
// for a function key also by its catalog KEYS text) and record, and
// a primary key its columns' primary-key flags; then its catalog rows go
// (stores queued; a temporary table's index queues its own stores) and its
// memory is freed.
void drop_index(Index *index) {
  using namespace idx_ddl_impl;
  Table *t = index->table;
  if (t == nullptr) return;
  int parts = index->partis != nullptr ? idx_parti_count(index) : 0;
  if (t->slow_modify || index->slow_modify)
    for (int p = 0; p < parts; p++)
      if (index->partis[p].head_gsto != 0) drop_native_dups(index->partis[p].head_gsto);
  t->indexes = lremove(index, t->indexes);
  if (index->is_primary || index->is_unique) {
    char *keys = index_key2str(index);
    delete_key_cons_rows(index->db_id, t->obj_id, keys != nullptr ? keys : "");
    // The constraint of a unique function index holds the statement's key
    // text, the KEYS column, which the canonical text does not reproduce
    // (it prints the analysed expression, its columns qualified by the
    // table's name): that row goes as well.
    if (char *written = catalog_key_text(index); written != nullptr && std::strcmp(written, keys) != 0)
      delete_key_cons_rows(index->db_id, t->obj_id, written);
    remove_index_cons(t, index);
    if (index->is_primary)
      for (int i = 0; i < index->key_num; i++) {
        const IdxField &f = index->fields[i];
        if (f.func_expr == nullptr && f.field_no >= 0 && f.field_no < t->field_num) t->fields[f.field_no].is_pkey = false;
      }
  }
  disk_drop_index(t->db_id, static_cast<int>(index->index_id));
  // The index of a temporary table lives in stores of its own that no
  // catalog row names: they go at the end of the statement as well.
  if (index->temp_type != 0)
    for (int p = 0; p < parts; p++)
      if (index->partis[p].head_gsto != 0) {
        delay_drop_gstores(index->partis[p].head_gsto, obj_key(t->db_id, t->obj_id));
        index->partis[p].head_gsto = 0;
      }
  if (index->index_type == IDX_BTREE)
    for (int p = 0; p < parts; p++) close_btidx_parti(index, p);
  if (index->index_type == IDX_BITMAP)
    for (int p = 0; p < parts; p++) close_bmpidx_parti(index, p);
  if (index->index_type == IDX_FTEXT)
    for (int p = 0; p < parts; p++) close_ftidx_parti(index, p);
  if (index->index_type == IDX_RTREE)
    for (int p = 0; p < parts; p++) close_rtidx_parti(index, p);
  free_index(index);
}

void drop_uk_index(Table *table, const char *keys) {
  if (table == nullptr || keys == nullptr) return;
  int index_id = 0;
  {
    ZPVar kt = cata_int_key(table->obj_id);
    ZPVar kk = cata_str_key(keys);
    CScanHold s(cscan_new(curr_mem(), table->db_id, get_sys_table(0, "SYS_INDEXES"), "TABLE_ID", &kt, false));
    s->add_key("KEYS", &kk);
    if (s->begin() && s->next()) index_id = get_field_i4(s.get(), "INDEX_ID");
  }
  if (index_id <= 0) return;
  Index *x = get_index(table, index_id);
  if (x == nullptr) return;
  table->indexes = lremove(x, table->indexes);
  drop_index(x);
}
