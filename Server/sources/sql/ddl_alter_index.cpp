// ALTER INDEX: rename, slow-modify flag and ADD PARTITION of a GLOBAL index.
#include "sql/ddl_alter_index.h"

#include <cstring>
#include <vector>

#include "catalog/auth_iface.h"
#include "catalog/cata_objs.h"
#include "catalog/cata_reg.h"
#include "catalog/cscan.h"
#include "catalog/ddl_notify_iface.h"
#include "catalog/idx_open.h"
#include "catalog/index.h"
#include "catalog/systab.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parser/gram_index.h"
#include "parser/nodes.h"
#include "sql/ddl_bracket.h"
#include "sql/ddl_create_index.h"
#include "sql/ddl_partis.h"
#include "sql/ddl_truncate.h"
#include "storage/parti.h"
#include "storage/record.h"
#include "txn/lock.h"
#include "types/zpvar.h"

namespace {

constexpr int kAiAuditIndex = 8;
constexpr int kAiObjIndex = 10;
constexpr int kAiOperAlter = 26;
constexpr int kAiActRebuild = 12;
constexpr int kAiNotifyTable = 26;
constexpr int kAiNotifySlow = 59;
constexpr int kAiNotifyRename = 63;
constexpr ZPErrNo kAiErrNoIndexName = static_cast<ZPErrNo>(516);
constexpr ZPErrNo kAiErrSysTable = static_cast<ZPErrNo>(402);
constexpr ZPErrNo kAiErrOverlap = static_cast<ZPErrNo>(393);
constexpr ZPErrNo kAiErrKind = static_cast<ZPErrNo>(394);
constexpr ZPErrNo kAiErrValueCount = static_cast<ZPErrNo>(395);
constexpr ZPErrNo kAiErrLocal = static_cast<ZPErrNo>(401);

Table *ai_systab(const char *name) {
  Table *t = get_sys_table(0, name);
  if (t == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, name);
  return t;
}

// The session's database, schema and user, restored when the change is
// over (also on failure); the change runs in the table's schema.
class AiSchemaScope {
 public:
  explicit AiSchemaScope(const Table *t) : thd_(curr_thd()) {
    db_ = thd_->db_id;
    schema_ = thd_->schema_id;
    user_ = thd_->user_id;
    thd_->schema_id = t->schema_id;
  }
  ~AiSchemaScope() {
    thd_->db_id = db_;
    thd_->schema_id = schema_;
    thd_->user_id = user_;
  }
  AiSchemaScope(const AiSchemaScope &) = delete;
  AiSchemaScope &operator=(const AiSchemaScope &) = delete;

 private:
  Thd *thd_;
  int32_t db_, schema_, user_;
};

// Applies set to the index's SYS_INDEXES row; false when it has none.
template <class Set>
bool ai_update_index_row(const Table *t, const Index *x, Set set) {
  Table *st = ai_systab("SYS_INDEXES");
  ZPVar tid = cata_int_key(t->obj_id), iid = cata_int_key(static_cast<int32_t>(x->index_id));
  CScanHold s(cscan_new(curr_mem(), t->db_id, st, "TABLE_ID", &tid, true));
  s->add_key("INDEX_ID", &iid);
  if (!s->begin() || !s->next()) return false;
  SysRowRec r(st);
  set(st, r.get());
  r.update(s.get());
  return true;
}

bool ai_has_index_row(const Table *t, const Index *x) {
  ZPVar tid = cata_int_key(t->obj_id), iid = cata_int_key(static_cast<int32_t>(x->index_id));
  CScanHold s(cscan_new(curr_mem(), t->db_id, ai_systab("SYS_INDEXES"), "TABLE_ID", &tid, false));
  s->add_key("INDEX_ID", &iid);
  return s->begin() && s->next();
}

// Every SYS_IDX_PARTIS row of the index numbered from or above p moves up
// by one.
void ai_shift_parti_rows(const Index *x, int p) {
  Table *st = ai_systab("SYS_IDX_PARTIS");
  ZPVar iid = cata_int_key(static_cast<int32_t>(x->index_id));
  CScanHold s(cscan_new(curr_mem(), x->db_id, st, "INDEX_ID", &iid, true));
  if (!s->begin()) return;
  while (s->next()) {
    const int no = get_field_i4(s.get(), "PARTI_NO");
    if (no < p) continue;
    SysRowRec r(st);
    set_field_i4(r.get(), st, "PARTI_NO", no + 1);
    r.update(s.get());
  }
}

// The key types of the index's partition key columns.
List *ai_parti_key_types(const Table *t, const Index *x) {
  List *types = nullptr;
  for (int i = 0; i < x->parti_key_num; i++) {
    const int no = x->parti_keys[i];
    if (no < 0 || no >= t->field_num || t->fields[no].type == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    auto *k = static_cast<PartiKeyType *>(mc_alloc0(curr_mem(), sizeof(PartiKeyType)));
    k->type = t->fields[no].type;
    k->modifier = t->fields[no].scale;
    types = lappend(types, k);
  }
  return types;
}

// The position of a new LIST partition: the first partition whose key is
// above the new one, or the end.
int ai_list_position(const Index *x, const Key *k) {
  for (int i = 0; i < x->parti_num; i++)
    if (x->parti_vals != nullptr && x->parti_vals[i] != nullptr && bound_key_cmp(x->parti_vals[i], k) > 0) return i;
  return x->parti_num;
}

}  // namespace

// Contract: 241 when the open table has an index of the new name; a row
// in SYS_INDEXES gets the name and the other nodes are told (63 with the
// name); the open index always takes the name.
void ddl_rename_index(Table *t, Index *x, const char *new_name) {
  if (new_name == nullptr || *new_name == 0) zp_raise(ZP_ERROR, kAiErrNoIndexName);
  if (get_index(t, new_name) != nullptr) zp_raise(ZP_ERROR, ERR_IDX_EXIST, new_name);
  AiSchemaScope scope(t);
  const bool has_row =
      ai_update_index_row(t, x, [&](Table *st, Record *r) { set_field_str(r, st, "INDEX_NAME", new_name); });
  if (has_row) {
    ZPVar v{};
    var_set_bytes(&v, new_name, static_cast<uint32_t>(std::strlen(new_name) + 1));
    try {
      ddl_notify(t->db_id, t->obj_id, kAiNotifyRename, static_cast<int>(x->index_id), &v);
    } catch (const ZPEx &) {
      var_free(&v);
      throw;
    }
    var_free(&v);
  }
  rename_table_index(t, static_cast<int>(x->index_id), new_name);
}

// Contract: with a SYS_INDEXES row, the other nodes are told first (59 with
// one byte 1 or 0), then SLOW_MODIFY is written; the open index always
// takes the flag.
void ddl_set_idx_slow_modify(Table *t, Index *x, bool flag) {
  AiSchemaScope scope(t);
  if (ai_has_index_row(t, x)) {
    ZPVar v{};
    const uint8_t b = flag ? 1 : 0;
    var_set_bytes(&v, &b, 1);
    try {
      ddl_notify(t->db_id, t->obj_id, kAiNotifySlow, static_cast<int>(x->index_id), &v);
    } catch (const ZPEx &) {
      var_free(&v);
      throw;
    }
    var_free(&v);
    ai_update_index_row(t, x, [&](Table *st, Record *r) { set_field_bool(r, st, "SLOW_MODIFY", flag ? 1 : 0); });
  }
  x->slow_modify = flag;
}

// Contract, checks in this order: 394 another partition kind, 401 a LOCAL
// index, 463 a partition name the index has, 395 a value count, the
// conversion's 396 / 465, 393 a key the existing partitions cover (HASH
// indexes never take one). A LIST partition takes the place of the first
// partition with a greater key, the later rows moving up; a RANGE one comes
// last. Its stores go through ddl_new_gstore, so that they are dropped
// again when the statement fails. The table is then opened anew and the
// other nodes told to reload it.
void ddl_add_index_parti(AlterIndexStmt *stmt, Table *t, Index *x) {
  AiSchemaScope scope(t);
  if (stmt->parti_kind != x->parti_type) zp_raise(ZP_ERROR, kAiErrKind);
  if (x->is_local) zp_raise(ZP_ERROR, kAiErrLocal);
  for (int i = 0; i < x->parti_num && x->parti_names != nullptr; i++)
    if (x->parti_names[i] != nullptr && cata_name_eq(x->parti_names[i], stmt->partition))
      zp_raise(ZP_ERROR, ERR_PARTI_NAME_DUP, stmt->partition);
  if (length(stmt->parti_values) != x->parti_key_num) zp_raise(ZP_ERROR, kAiErrValueCount);
  Key *k = parse_parti_key(ai_parti_key_types(t, x), stmt->parti_values);
  if (exist_parti(x, k) != 0) zp_raise(ZP_ERROR, kAiErrOverlap);
  int p = x->parti_num;
  if (x->parti_type == PARTI_LIST) {
    p = ai_list_position(x, k);
    if (p < x->parti_num) ai_shift_parti_rows(x, p);
  }
  const int sn = x->subparti_type != PARTI_NONE && x->subparti_num > 0 ? x->subparti_num : 1;
  const uint64_t key =
      (static_cast<uint64_t>(static_cast<uint32_t>(t->db_id)) << 32) | static_cast<uint32_t>(t->obj_id);
  std::vector<uint32_t> stores(static_cast<size_t>(sn));
  for (int j = 0; j < sn; j++) stores[static_cast<size_t>(j)] = ddl_new_gstore(key, x->copy_num, 0, t->encry_id, 0);
  add_idx_parti_row(t->db_id, x->index_id, p, stmt->partition, parti_key2str(stmt->parti_values), stores.data(),
                    x->subparti_type != PARTI_NONE ? sn : 1, false);
  const int count = x->parti_num + 1;
  ai_update_index_row(t, x, [&](Table *st, Record *r) { set_field_i4(r, st, "PARTI_NUM", count); });
  const int db = t->db_id, table_id = t->obj_id;
  close_table(t, 0);
  if (open_table(db, table_id, LOCK_X) != nullptr) ddl_notify(db, table_id, kAiNotifyTable, 0, nullptr);
}

// Contract: checks in the order 516, 191 (the lock within the WAIT time),
// 402, 403, 1318, 168, 240 (also for any index of an index-organised
// table); then the change of the alteration code (other codes change
// nothing). The stores an ADD PARTITION made go again when it fails, and
// so does a definition reloaded with its partition.
void ddl_alter_index(AlterIndexStmt *stmt) {
  const int wait_ms = ddl_wait_ms(stmt->wait);
  run_in_ddl_bracket([&] {
    Thd *thd = curr_thd();
    const int db = thd->db_id;
    const char *full = stmt->index != nullptr ? stmt->index : "";
    ddl_audit(kAiAuditIndex, db, 0, 0, 0, full, kAiObjIndex, kAiOperAlter);
    const char *dot = std::strrchr(full, '.');
    if (dot == nullptr || dot == full) zp_raise(ZP_ERROR, kAiErrNoIndexName);
    const auto tab_len = static_cast<size_t>(dot - full);
    auto *tab_name = static_cast<char *>(mc_alloc(curr_mem(), tab_len + 1));
    std::memcpy(tab_name, full, tab_len);
    tab_name[tab_len] = 0;
    const char *idx_name = dot + 1;
    Table *t = open_table(db, tab_name, LOCK_X, wait_ms);
    if (t == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, tab_name);
    if (t->is_sys) zp_raise(ZP_ERROR, kAiErrSysTable, tab_name);
    if (t->temp_type == 1 || t->table_type > TAB_IOT) zp_raise(ZP_ERROR, ERR_TEMP_TAB_CHANGE, tab_name);
    if (t->in_recyclebin) zp_raise(ZP_ERROR, ERR_RECYCLE_DDL);
    if (!sys_check_auth(db, thd->user_id, t->obj_id, t->schema_id, t->owner_id, OBJ_TABLE, kAiActRebuild))
      zp_raise(ZP_ERROR, ERR_NO_AUTH);
    if (t->primary != nullptr) zp_raise(ZP_ERROR, ERR_IDX_NO_EXIST, idx_name);
    Index *x = get_index(t, idx_name);
    if (x == nullptr) zp_raise(ZP_ERROR, ERR_IDX_NO_EXIST, idx_name);
    switch (stmt->alter_kind) {
      case ALTER_IDX_ADD_PARTI: {
        const size_t mark = ddl_stmt_begin();
        const int table_id = t->obj_id;
        try {
          ddl_add_index_parti(stmt, t, x);
        } catch (const ZPEx &e) {
          if (e.level > ZP_ERROR) throw;
          ddl_stmt_failed(mark);
          // The definition may have been reloaded with the new partition
          // before the failure: the next open reads the catalog's again.
          ZPDBObj *o = cache_get_obj(db, table_id);
          if (o != nullptr && o->obj_type == OBJ_TABLE) close_table(static_cast<Table *>(o), 0);
          throw;
        }
        ddl_stmt_done(mark);
        break;
      }
      case ALTER_IDX_SLOW_ON:
        ddl_set_idx_slow_modify(t, x, true);
        break;
      case ALTER_IDX_SLOW_OFF:
        ddl_set_idx_slow_modify(t, x, false);
        break;
      case ALTER_IDX_RENAME:
        ddl_rename_index(t, x, stmt->new_name);
        break;
      default:
        break;
    }
  });
}
