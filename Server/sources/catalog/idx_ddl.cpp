// Building and dropping indexes; see idx_ddl.h.
#include "catalog/idx_ddl.h"

#include <cstring>

#include "catalog/cata_reg.h"
#include "catalog/cscan.h"
#include "catalog/ftidx_iface.h"
#include "catalog/index.h"
#include "catalog/systab.h"
#include "catalog/tab_drop.h"
#include "catalog/table.h"
#include "executor/idx_build.h"
#include "frame/error.h"
#include "frame/memctx.h"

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
      build_btree_index(index, index->table, online, a, b);
      break;
    case IDX_RTREE:
      build_rtree_index(index, index->table, online, a, b);
      break;
    case IDX_FTEXT:
      build_fullt_index(index, index->table, online, a, b);
      break;
    case IDX_BITMAP:
      if (table != nullptr && table->table_type == TAB_HEAP) build_bitmap_index(index, index->table, online, a, b);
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
