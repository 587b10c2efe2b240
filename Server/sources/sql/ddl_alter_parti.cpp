// ALTER TABLE ... ADD, DROP and TRUNCATE PARTITION (see ddl_alter_parti.h).
#include "sql/ddl_alter_parti.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "catalog/auth_iface.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_reg.h"
#include "catalog/cscan.h"
#include "catalog/idx_ddl.h"
#include "catalog/idx_rows.h"
#include "catalog/index.h"
#include "catalog/lob_cells.h"
#include "catalog/modi_iface.h"
#include "catalog/parti.h"
#include "catalog/systab.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "parser/gram_table.h"
#include "parser/nodes.h"
#include "sql/ddl_partis.h"
#include "sql/ddl_reindex.h"
#include "sql/ddl_truncate.h"
#include "storage/btlet.h"
#include "storage/gstore_ops.h"
#include "storage/record.h"
#include "txn/chkpt.h"
#include "txn/glock.h"
#include "txn/lock.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"

namespace {

constexpr auto kApErrPartiOverlap = static_cast<ZPErrNo>(393);  // the key is covered already
constexpr auto kApErrPartiKind = static_cast<ZPErrNo>(394);     // the form differs from the table's
constexpr auto kApErrPartiCount = static_cast<ZPErrNo>(395);    // the value count differs
constexpr auto kApErrNoParti = static_cast<ZPErrNo>(399);       // no partition of that name
constexpr auto kApErrSysTable = static_cast<ZPErrNo>(402);      // a system table
constexpr auto kApErrOnlyParti = static_cast<ZPErrNo>(1158);    // the table's only partition
constexpr auto kApErrAutoFirst = static_cast<ZPErrNo>(1201);    // the fixed partition of an auto-extending table

constexpr int kApActAlter = 26;
constexpr int kApActAudit = 50;
constexpr int kApModiAlter = 9;
constexpr int kApStoreData = 0;
constexpr int kApStoreLob = 2;
constexpr useconds_t kApClusterPause = 3000000;  // lets work already sent to other nodes finish

enum ApOp { AP_ADD, AP_DROP, AP_TRUNC };

uint64_t ap_obj_key(const Table *t) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(t->db_id)) << 32) | static_cast<uint32_t>(t->obj_id);
}

Table *ap_systab(const char *name) {
  Table *t = get_sys_table(0, name);
  if (t == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, name);
  return t;
}

int ap_subs(const Table *t) { return t->subparti_type != PARTI_NONE && t->subparti_num > 0 ? t->subparti_num : 1; }
int ap_idx_subs(const Index *x) { return x->subparti_type != PARTI_NONE && x->subparti_num > 0 ? x->subparti_num : 1; }

// A local partitioned index follows the table's partitions; every other
// index of the table is global.
bool ap_is_local(const Index *x) { return x->parti_type != PARTI_NONE && x->is_local; }

// Opening and refusals shared by the three forms, in this order: 191, 402
// (DROP and TRUNCATE let the owner of SYS_AUDIT_RESULTS through when the
// audit privilege is held, else 168), 403 for temporary and external
// tables, 245 for DROP on a hash table, 168 without the alter privilege.
Table *ap_open(AlterTableStmt *st, ApOp op) {
  Thd *thd = curr_thd();
  const int db = thd->db_id;
  Table *t = open_table(db, st->table, LOCK_X, -1);
  if (t == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, st->table);
  if (t->is_sys) {
    const bool audit_results = cata_name_eq(t->name, "SYS_AUDIT_RESULTS") && t->schema_id == thd->user_id;
    if (op == AP_ADD || !audit_results) zp_raise(ZP_ERROR, kApErrSysTable, t->name);
    if (!sys_check_auth(db, thd->user_id, 0, 0, 0, 0, kApActAudit)) zp_raise(ZP_ERROR, ERR_NO_AUTH);
  }
  if (t->temp_type > 0 || t->table_type == TAB_LOG) zp_raise(ZP_ERROR, ERR_TEMP_TAB_CHANGE, t->name);
  if (op == AP_DROP && t->parti_type == PARTI_HASH) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  if (!sys_check_auth(db, thd->user_id, t->obj_id, t->schema_id, t->owner_id, OBJ_TABLE, kApActAlter))
    zp_raise(ZP_ERROR, ERR_NO_AUTH);
  return t;
}

// The position of the partition named name (catalog name rule); 399 when
// the table has no partitions or none of that name.
int ap_find(const Table *t, const char *name) {
  if (t->parti_type != PARTI_NONE && t->parti_names != nullptr && name != nullptr)
    for (int p = 0; p < t->parti_num; p++)
      if (t->parti_names[p] != nullptr && cata_name_eq(t->parti_names[p], name)) return p;
  zp_raise(ZP_ERROR, kApErrNoParti, name != nullptr ? name : "");
}

// Ships the statement to change capture when the table is registered.
void ap_ship(const Table *t) {
  if (t->modi_flags == 0) return;
  Thd *thd = curr_thd();
  modi_send_ddl(kApModiAlter, t->db_id, t->schema_id, OBJ_TABLE, t->obj_id, thd->stmt_text ? thd->stmt_text : "",
                nullptr, true);
}

// A record of a system table, all NULL, with setters by column name.
class ApRec : public SysRowRec {
 public:
  using SysRowRec::SysRowRec;
  void i4(const char *col, int v) { set_field_i4(get(), table(), col, v); }
  void str(const char *col, const char *s) { set_field_str(get(), table(), col, s); }
  // One store number as an integer, several as 4 native bytes each.
  void stores(const char *col, const std::vector<uint32_t> &g) {
    if (g.size() == 1)
      set_field_i4(get(), table(), col, static_cast<int>(g[0]));
    else
      set_field_data(get(), table(), col, g.data(), static_cast<int>(4 * g.size()));
  }
  void insert() { insert_table_row(table(), get(), 0); }
};

// Partition-numbered rows of one cursor: ADD moves every row at or above
// pos one number up; DROP deletes the row at pos and moves the later ones
// one down.
void ap_renumber(CScan *s, Table *st, int pos, bool drop) {
  if (!s->begin()) return;
  while (s->next()) {
    const int no = get_field_i4(s, "PARTI_NO");
    if (no < pos) continue;
    if (drop && no == pos) {
      s->remove();
      continue;
    }
    ApRec rec(st);
    rec.i4("PARTI_NO", drop ? no - 1 : no + 1);
    rec.update(s);
  }
}

void ap_renumber_rows(Table *t, int pos, bool drop) {
  Table *parts = ap_systab("SYS_PARTIS");
  ZPVar tid = cata_int_key(t->obj_id);
  {
    CScanHold s(cscan_new(curr_mem(), t->db_id, parts, "TABLE_ID", &tid, true));
    ap_renumber(s.get(), parts, pos, drop);
  }
  Table *lobs = ap_systab("SYS_LOBS");
  for (int k = 0; k < t->lob_num; k++) {
    ZPVar col = cata_int_key(t->lob_stos[k].col_no);
    CScanHold s(cscan_new(curr_mem(), t->db_id, lobs, "TABLE_ID", &tid, true));
    s->add_key("COL_NO", &col);
    ap_renumber(s.get(), lobs, pos, drop);
  }
  Table *iparts = ap_systab("SYS_IDX_PARTIS");
  foreach_cell(c, t->indexes) {
    auto *x = static_cast<Index *>(lfirst(c));
    if (!ap_is_local(x)) continue;
    ZPVar iid = cata_int_key(static_cast<int32_t>(x->index_id));
    CScanHold s(cscan_new(curr_mem(), t->db_id, iparts, "INDEX_ID", &iid, true));
    ap_renumber(s.get(), iparts, pos, drop);
  }
}

// PARTI_NUM (and, when auto_no is not negative, AUTO_PARTI_NO) of the
// table's SYS_TABLES row.
void ap_set_table_count(Table *t, int count, int auto_no) {
  Table *tabs = ap_systab("SYS_TABLES");
  ZPVar tid = cata_int_key(t->obj_id);
  CScanHold s(cscan_new(curr_mem(), t->db_id, tabs, "TABLE_ID", &tid, true));
  if (!s->begin() || !s->next()) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, t->name);
  ApRec rec(tabs);
  rec.i4("PARTI_NUM", count);
  if (auto_no >= 0) rec.i4("AUTO_PARTI_NO", auto_no);
  rec.update(s.get());
}

void ap_set_index_count(Table *t, const Index *x, int count) {
  Table *idxs = ap_systab("SYS_INDEXES");
  ZPVar tid = cata_int_key(t->obj_id), iid = cata_int_key(static_cast<int32_t>(x->index_id));
  CScanHold s(cscan_new(curr_mem(), t->db_id, idxs, "TABLE_ID", &tid, true));
  s->add_key("INDEX_ID", &iid);
  if (!s->begin() || !s->next()) return;
  ApRec rec(idxs);
  rec.i4("PARTI_NUM", count);
  rec.update(s.get());
}

// The key of the new partition: 394 for a form other than the table's
// (also for tables without partitions and hash tables), 463 for a name in
// use, 395 for a value count other than the key's, 396 / 465 from the
// conversion, 393 when a partition covers the key already.
Key *ap_new_key(Table *t, AlterTableStmt *st) {
  if (st->parti_kind != t->parti_type || (t->parti_type != PARTI_RANGE && t->parti_type != PARTI_LIST))
    zp_raise(ZP_ERROR, kApErrPartiKind);
  for (int p = 0; p < t->parti_num; p++)
    if (t->parti_names != nullptr && t->parti_names[p] != nullptr && cata_name_eq(t->parti_names[p], st->partition))
      zp_raise(ZP_ERROR, ERR_PARTI_NAME_DUP, st->partition);
  if (length(st->parti_values) != t->parti_key_num) zp_raise(ZP_ERROR, kApErrPartiCount);
  List *types = nullptr;
  for (int i = 0; i < t->parti_key_num; i++) {
    const Field &f = t->fields[t->parti_keys[i]];
    auto *kt = static_cast<PartiKeyType *>(mc_alloc0(curr_mem(), sizeof(PartiKeyType)));
    kt->type = f.type;
    kt->modifier = f.scale;
    types = lappend(types, kt);
  }
  Key *k = parse_parti_key(types, st->parti_values);
  if (exist_parti(t, k)) {
    key_free(k);
    zp_raise(ZP_ERROR, kApErrPartiOverlap);
  }
  return k;
}

// The position of the new partition: a range partition goes last, a list
// partition before the first partition whose key is greater.
int ap_position(const Table *t, const Key *k) {
  if (t->parti_type == PARTI_LIST && t->parti_vals != nullptr)
    for (int p = 0; p < t->parti_num; p++)
      if (t->parti_vals[p] != nullptr && bound_key_cmp(t->parti_vals[p], k) > 0) return p;
  return t->parti_num;
}

// The catalog rows and stores of the new partition at pos. Its stores go
// through ddl_new_gstore: the caller drops them when the statement fails,
// crash recovery when the server stops before the commit.
void ap_add_rows(Table *t, AlterTableStmt *st, int pos) {
  const uint64_t okey = ap_obj_key(t);
  const int subs = ap_subs(t);
  auto new_stores = [&](int n, int copies, int kind) {
    std::vector<uint32_t> g;
    for (int s = 0; s < n; s++) g.push_back(ddl_new_gstore(okey, copies, kind, t->encry_id, 0));
    return g;
  };
  if (pos < t->parti_num) ap_renumber_rows(t, pos, false);
  {
    std::vector<uint32_t> g = new_stores(subs, t->copy_num, kApStoreData);
    ApRec rec(ap_systab("SYS_PARTIS"));
    rec.i4("DB_ID", t->db_id);
    rec.i4("TABLE_ID", t->obj_id);
    rec.i4("PARTI_NO", pos);
    rec.str("PARTI_NAME", st->partition);
    rec.str("PARTI_VAL", parti_key2str(st->parti_values));
    rec.stores("GSTO_NOS", g);
    set_field_bool(rec.get(), rec.table(), "ONLINE", 1);
    rec.insert();
  }
  ap_set_table_count(t, t->parti_num + 1, -1);
  for (int k = 0; k < t->lob_num; k++) {
    std::vector<uint32_t> g = new_stores(subs, t->copy_num, kApStoreLob);
    ApRec rec(ap_systab("SYS_LOBS"));
    rec.i4("DB_ID", t->db_id);
    rec.i4("TABLE_ID", t->obj_id);
    rec.i4("PARTI_NO", pos);
    rec.i4("COL_NO", t->lob_stos[k].col_no);
    rec.stores("LOB_GSTOS", g);
    rec.insert();
  }
  foreach_cell(c, t->indexes) {
    auto *x = static_cast<Index *>(lfirst(c));
    if (!ap_is_local(x)) continue;
    std::vector<uint32_t> g = new_stores(ap_idx_subs(x), x->copy_num, kApStoreData);
    ApRec rec(ap_systab("SYS_IDX_PARTIS"));
    rec.i4("DB_ID", t->db_id);
    rec.i4("INDEX_ID", static_cast<int>(x->index_id));
    rec.i4("PARTI_NO", pos);
    rec.stores("GSTO_NOS", g);
    rec.insert();
    ap_set_index_count(t, x, x->parti_num + 1);
  }
}

// The global indexes after DROP or TRUNCATE: marked invalid, or with
// REBUILD GLOBAL INDEX rebuilt one after the other, the table's object lock
// held by a counted reference across the commits of the rebuilds, and a
// checkpoint taken at the end.
void ap_global_indexes(int db, int table_id, bool rebuild) {
  Table *t = open_table(db, table_id, LOCK_X);
  if (t == nullptr) return;
  if (!rebuild) {
    foreach_cell(c, t->indexes) {
      auto *x = static_cast<Index *>(lfirst(c));
      if (!ap_is_local(x)) set_index_valid(db, static_cast<int>(x->index_id), IDX_INVALID);
    }
    close_table(t, 0);
    return;
  }
  const uint64_t lock = tab_obj_lock_id(db, table_id);
  inc_lock_ref(lock);
  try {
    foreach_cell(c, t->indexes) {
      auto *x = static_cast<Index *>(lfirst(c));
      if (!ap_is_local(x)) rebuild_idx_by_id(db, table_id, static_cast<int>(x->index_id));
    }
  } catch (const ZPEx &) {
    dec_lock_ref(lock);
    throw;
  }
  dec_lock_ref(lock);
  close_table(t, 0);
  sys_checkpoint();
}

bool ap_has_global(const Table *t) {
  foreach_cell(c, t->indexes) if (!ap_is_local(static_cast<const Index *>(lfirst(c)))) return true;
  return false;
}

}  // namespace

// Contract: the checks in the order 191, 402, 403, 168, 394, 463, 395, 396
// or 465, 393; then the later partitions' rows are renumbered (list), the
// new rows and stores written, the statement shipped to change capture and
// the cached table closed. A failure rolls the statement's rows back and
// drops the stores it made.
void ddl_add_table_parti(AlterTableStmt *st) {
  Table *t = ap_open(st, AP_ADD);
  Key *k = ap_new_key(t, st);
  const int pos = ap_position(t, k);
  key_free(k);
  const size_t mark = ddl_stmt_begin();
  try {
    ap_add_rows(t, st, pos);
    ap_ship(t);
  } catch (const ZPEx &) {
    ddl_stmt_failed(mark);
    throw;
  }
  ddl_stmt_done(mark);
  close_table(t, 0);
}

// Contract: the checks in the order 191, 402 or 168, 403, 245, 168, 399,
// 1158, 1201; the partition's data, LOB and local index stores are queued
// to be dropped after the commit (a failure forgets the queue and keeps
// them), its rows deleted and the later ones renumbered, the counts
// lowered; then the global indexes are marked invalid or rebuilt.
void ddl_drop_table_parti(AlterTableStmt *st) {
  Table *t = ap_open(st, AP_DROP);
  const int pos = ap_find(t, st->partition);
  if (t->parti_num == 1) zp_raise(ZP_ERROR, kApErrOnlyParti);
  if (t->auto_parti_type != 0 && pos == 0) zp_raise(ZP_ERROR, kApErrAutoFirst);
  const uint64_t okey = ap_obj_key(t);
  const int subs = ap_subs(t);
  for (int s = 0; s < subs; s++)
    if (t->gsto_nos[pos * subs + s] != 0) delay_drop_gstores(t->gsto_nos[pos * subs + s], okey);
  for (int k = 0; k < t->lob_num; k++) {
    const LobSto &l = t->lob_stos[k];
    if (l.gsto_nos == nullptr) continue;
    for (int s = 0; s < subs; s++)
      if (l.gsto_nos[pos * subs + s] != 0) delay_drop_gstores(l.gsto_nos[pos * subs + s], okey);
  }
  foreach_cell(c, t->indexes) {
    auto *x = static_cast<Index *>(lfirst(c));
    if (!ap_is_local(x) || x->partis == nullptr) continue;
    const int xs = ap_idx_subs(x);
    for (int s = 0; s < xs; s++)
      if (x->partis[pos * xs + s].head_gsto != 0) delay_drop_gstores(x->partis[pos * xs + s].head_gsto, okey);
  }
  ap_renumber_rows(t, pos, true);
  const bool auto_moves = t->auto_parti_type != 0 && t->auto_parti_no >= pos;
  ap_set_table_count(t, t->parti_num - 1, auto_moves ? t->auto_parti_no - 1 : -1);
  foreach_cell(c, t->indexes) {
    auto *x = static_cast<Index *>(lfirst(c));
    if (ap_is_local(x)) ap_set_index_count(t, x, x->parti_num - 1);
  }
  ap_ship(t);
  const int db = t->db_id, id = t->obj_id;
  // Without a global index there is nothing to mark: the table is not
  // loaded once more (REBUILD GLOBAL INDEX still ends with its checkpoint).
  const bool global = ap_has_global(t);
  close_table(t, 0);
  if (global || st->rebuild_index != 0) ap_global_indexes(db, id, st->rebuild_index != 0);
}

// Contract: the checks in the order 191, 402 or 168, 403, 168, 399; the
// partition's data and LOB stores and its local index partitions are
// emptied at once (not undone by a rollback), no catalog row changes; then
// the global indexes are marked invalid or rebuilt.
void ddl_trunc_table_parti(AlterTableStmt *st) {
  Table *t = ap_open(st, AP_TRUNC);
  const int pos = ap_find(t, st->partition);
  const int subs = ap_subs(t);
  // LOB releases still queued for deleted rows of this partition would free
  // space in its emptied stores; those of the other partitions stay queued.
  if (t->lob_num > 0) {
    std::vector<uint32_t> heads;
    for (int k = 0; k < t->lob_num; k++) {
      const LobSto &l = t->lob_stos[k];
      if (l.gsto_nos == nullptr) continue;
      for (int s = 0; s < subs; s++) heads.push_back(l.gsto_nos[pos * subs + s]);
    }
    if (!heads.empty()) forget_released_lobs(ap_obj_key(t), heads.data(), static_cast<int>(heads.size()));
  }
  for (int s = 0; s < subs; s++)
    if (t->gsto_nos[pos * subs + s] != 0) truncate_gstores(t->gsto_nos[pos * subs + s]);
  for (int k = 0; k < t->lob_num; k++) {
    const LobSto &l = t->lob_stos[k];
    if (l.gsto_nos == nullptr) continue;
    for (int s = 0; s < subs; s++)
      if (l.gsto_nos[pos * subs + s] != 0) truncate_gstores(l.gsto_nos[pos * subs + s]);
  }
  foreach_cell(c, t->indexes) {
    auto *x = static_cast<Index *>(lfirst(c));
    if (!ap_is_local(x)) continue;
    if (clu_node_num > 1) usleep(kApClusterPause);
    truncate_index_parti(x, pos);
  }
  ap_ship(t);
  const int db = t->db_id, id = t->obj_id;
  // Without a global index there is nothing to mark: the table is not
  // loaded once more (REBUILD GLOBAL INDEX still ends with its checkpoint).
  const bool global = ap_has_global(t);
  close_table(t, 0);
  if (global || st->rebuild_index != 0) ap_global_indexes(db, id, st->rebuild_index != 0);
}
