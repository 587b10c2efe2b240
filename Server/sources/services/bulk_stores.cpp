// Fresh stores and index rebuilds of bulk loads (see the header).
#include "services/bulk_stores.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "catalog/ddl_notify_iface.h"
#include "catalog/idx_ddl.h"
#include "catalog/idx_open.h"
#include "catalog/index.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "parser/nodes.h"
#include "frame/error.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "sql/ddl_partis.h"
#include "sql/ddl_row_walk.h"
#include "sql/tab_rebuild.h"
#include "storage/btidx.h"
#include "storage/record.h"
#include "types/zpvar.h"

namespace {

constexpr int kBulkNoticeReopen = 26;  // DDL notice: close and reopen the table

// Reloads the definition of the table from its catalog rows (the old
// record, closed with mode 2 by the caller, is freed here) and tells the
// other nodes to reopen it.
Table *bulk_reload(Table *old, int db, int table_id, const char *name) {
  Table *nt = open_table(db, table_id, LOCK_NONE);
  if (nt == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, name);
  ddl_notify(db, table_id, kBulkNoticeReopen, 1, nullptr);
  (void)old;
  return nt;
}

// A unique B-tree index built over rows that went in without its checks
// holds each key of a stored row once: every row's key (a NULL in it
// conflicts with nothing) is counted in x; a count above 1 raises 12. A
// key over an expression cannot be probed from a row (245). The index was
// just built from the table, which the load holds exclusively, so each of
// its entries stands for a live row with its key: the entries are compared
// (an index without partitions in one walk of its leaves, else key by key)
// without reading their rows again.
void bulk_check_unique(Table *t, Index *x) {
  if (!x->is_unique) return;
  std::vector<int> cols(static_cast<size_t>(x->key_num));
  for (int i = 0; i < x->key_num; i++) {
    if (x->fields[i].func_expr != nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    cols[static_cast<size_t>(i)] = x->fields[i].field_no;
  }
  const int walked = btidx_has_equal_keys(x);
  if (walked > 0) zp_raise(ZP_ERROR, ERR_DUP_VAL_ON_INDEX);
  if (walked == 0) return;
  ddl_each_row(t, cols, [&](Record *rec) {
    for (int c : cols)
      if (var_is_null(&rec->cols[c])) return;
    if (btidx_count_key_entries(x, rec, cols.data(), x->key_num) > 1)
      zp_raise(ZP_ERROR, ERR_DUP_VAL_ON_INDEX);
  });
}

}  // namespace

BulkFresh bulk_fresh_stores(Table *t) {
  const int db = t->db_id;
  const int table_id = t->obj_id;
  const int encry_id = t->encry_id;
  if (t->table_type != TAB_HEAP) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  char name[128];
  std::snprintf(name, sizeof name, "%s", t->name != nullptr ? t->name : "");
  // The frame covers the new index stores too: a failure drops them.
  const size_t mark = ddl_stmt_begin();
  Table *nt = nullptr;
  bool closed = false;
  try {
    Table *tmp = dup_temp_table(t, true);
    List *old_indexes = recreate_index_stores(t);
    close_table(t, 2);
    closed = true;
    recreate_table_stores(db, table_id, 0, encry_id, true);
    nt = bulk_reload(t, db, table_id, name);
    drop_table_stores(tmp, true);
    drop_old_index_stores(db, table_id, old_indexes);
    close_table(t, 1);
    t = nullptr;
    if (nt->indexes != nullptr) reopen_table_indexes(nt);
  } catch (ZPEx &) {
    if (closed && t != nullptr) close_table(t, 1);
    if (nt != nullptr) close_table(nt, 0);
    ddl_stmt_failed(mark);
    throw;
  }
  return BulkFresh{nt, mark};
}

void bulk_fresh_done(const BulkFresh &f) { ddl_stmt_done(f.mark); }

void bulk_fresh_failed(const BulkFresh &f) {
  // The reloaded definition names the new stores the failure drops.
  if (f.table != nullptr) close_table(f.table, 0);
  ddl_stmt_failed(f.mark);
}

Table *bulk_rebuild_indexes(Table *t) {
  if (t->indexes == nullptr) return t;
  const int db = t->db_id;
  const int table_id = t->obj_id;
  char name[128];
  std::snprintf(name, sizeof name, "%s", t->name != nullptr ? t->name : "");
  // The frame of the new index stores: a failure rolls their catalog rows
  // back and drops them; the loaded rows are the caller's to roll back.
  const size_t mark = ddl_stmt_begin();
  Table *nt = nullptr;
  bool closed = false;
  try {
    List *old_indexes = recreate_index_stores(t);
    close_table(t, 2);
    closed = true;
    nt = bulk_reload(t, db, table_id, name);
    close_table(t, 1);
    t = nullptr;
    reopen_table_indexes(nt);
    foreach_cell(c, nt->indexes) {
      auto *x = static_cast<Index *>(lfirst(c));
      x->valid = IDX_INVALID;
      x->build_mode = 0;
      try {
        build_index(x, nt, false, -1, para_eje_seqscan_num);
        x->valid = IDX_VALID;  // the probes read a valid index only
        if (x->index_type == IDX_BTREE) bulk_check_unique(nt, x);
      } catch (ZPEx &e) {
        if (e.number == ERR_DUP_VAL_ON_INDEX && x->index_name != nullptr) {
          Thd *thd = curr_thd();
          const size_t used = std::strlen(thd->err_msg);
          std::snprintf(thd->err_msg + used, sizeof thd->err_msg - used, ": %s", x->index_name);
        }
        throw;
      }
    }
    drop_old_index_stores(db, table_id, old_indexes);
  } catch (ZPEx &) {
    if (closed && t != nullptr) close_table(t, 1);
    // The reloaded definition names the new index stores the failure
    // drops; the next open loads the restored one (its data stores stay).
    if (nt != nullptr) close_table(nt, 1);
    ddl_stmt_failed(mark);
    throw;
  }
  ddl_stmt_done(mark);
  return nt;
}
