// CREATE INDEX ... ONLINE: see online_index.h.
#include "sql/online_index.h"

#include <strings.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "catalog/cata_obj.h"
#include "catalog/cata_objs.h"
#include "catalog/cata_reg.h"
#include "catalog/ddl_notify_iface.h"
#include "catalog/idx_rows.h"
#include "catalog/index.h"
#include "catalog/online_log.h"
#include "catalog/tab_drop.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "executor/idx_merge.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "parser/gram_build.h"
#include "parser/gram_storage.h"
#include "parser/gram_table.h"
#include "parser/nodes.h"
#include "parser/parse.h"
#include "sql/ddl_bracket.h"
#include "sql/ddl_create_index.h"
#include "sql/ddl_create_table.h"
#include "sql/ddl_text.h"
#include "storage/gstore_ops.h"
#include "txn/glock.h"
#include "txn/lock.h"
#include "txn/commit_drops.h"
#include "txn/trans_model.h"
#include "types/zpvar.h"

namespace {

constexpr const char *kHoldFile = "IDX_BUILD.HOLD";
constexpr int kHoldPollUs = 20000;
constexpr int kHoldMaxPolls = 30000;  // ten minutes

uint64_t table_lock(const Table *t) { return tab_obj_lock_id(t->db_id, t->obj_id); }

// The statement's work so far is committed (with the stores queued for
// dropping) and a writing transaction begun: a fresh snapshot, and the
// locks the work took are released except the counted table hold.
void commit_and_begin() {
  TransCtl *c = curr_thd()->curr_trans;
  commit_trans_dropping(c);
  tx_model->begin_trans(false);
}

// The test hold: while idx_build_hold is set and the hold file exists in
// the work directory, wait (at most ten minutes).
void build_hold() {
  if (!idx_build_hold) return;
  for (int i = 0; i < kHoldMaxPolls && access(kHoldFile, F_OK) == 0; i++) usleep(kHoldPollUs);
}

void set_state(Index *x, int8_t state) {
  set_index_valid(x->db_id, static_cast<int>(x->index_id), state);
  __atomic_store_n(&x->valid, state, __ATOMIC_RELEASE);
}

// A column name of the log that no earlier column has: the table column's
// own name, or that name with "_" and the column's place when taken.
std::string unique_name(std::vector<std::string> &taken, const char *name, size_t place) {
  auto used = [&](const std::string &n) {
    for (const std::string &u : taken)
      if (strcasecmp(u.c_str(), n.c_str()) == 0) return true;
    return false;
  };
  std::string n = name != nullptr ? name : "";
  if (n.empty() || used(n)) n += "_" + std::to_string(place);
  while (used(n)) n += "_";
  taken.push_back(n);
  return n;
}

void drop_log_table(int db, int log_id) {
  if (log_id == 0) return;
  ObjInfo info = get_obj_info(db, log_id);
  if (info.obj_type == OBJ_TABLE) drop_table(db, info);
}

}  // namespace

ColumnDef *make_column(const char *name, const char *type) {
  List *l = parse_str(type, 0, PARSE_STR_TYPE);
  if (l == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  return table_column(mc_strdup(curr_mem(), name), static_cast<Node *>(lfirst(l)), nullptr, nullptr, nullptr);
}

// Contract: the columns NODEID, INDEX_ID, OP and ROWPOS, then one column per
// logged value (onlinelog_value_cols) with the table column's name (made
// unique) and type; list partitions 1 .. max_node_num on NODEID when the
// cluster's node count is above 0. Created in the table's schema as the
// table's owner, so that the log's copies of the table's values belong to
// whoever owns the table and no privilege of the session's own schema is
// needed.
ZPDBObj *create_online_log(Table *t, IndexStmt *, Index *x) {
  Thd *thd = curr_thd();
  const int db = t->db_id;
  std::vector<std::string> taken;
  List *elems = nullptr;
  const char *fixed[ONLINELOG_FIXED_COLS][2] = {
      {"NODEID", "INTEGER"}, {"INDEX_ID", "INTEGER"}, {"OP", "TINYINT"}, {"ROWPOS", "BIGINT"}};
  for (const auto &f : fixed) {
    taken.emplace_back(f[0]);
    elems = lappend(elems, make_column(f[0], f[1]));
  }
  std::vector<int32_t> cols(static_cast<size_t>(t->field_num) * 8 + 64);
  const int m = onlinelog_value_cols(x, cols.data(), static_cast<int>(cols.size()));
  if (m > static_cast<int>(cols.size())) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  for (int i = 0; i < m; i++) {
    const int c = cols[static_cast<size_t>(i)];
    if (c < 0 || c >= t->field_num) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    const Field &f = t->fields[c];
    const std::string name = unique_name(taken, f.name, static_cast<size_t>(ONLINELOG_FIXED_COLS + i));
    elems = lappend(elems, make_column(name.c_str(), field_type_sql(f)));
  }
  char name[64];
  make_onlinelog_name(name);
  CreateTabStmt *s = table_create(0, false, mc_strdup(curr_mem(), name), elems);
  s->physical = reinterpret_cast<Node *>(physi_heap());
  if (max_node_num > 0) {
    List *items = nullptr;
    for (int n = 1; n <= max_node_num; n++)
      items = lappend(items, parti_item(nullptr, lappend(nullptr, const_int(n))));
    s->partitioning =
        reinterpret_cast<Node *>(parti_items(PARTI_LIST, lappend(nullptr, mc_strdup(curr_mem(), "NODEID")), items, 0));
  }
  {
    ThdScope scope(thd);
    thd->schema_id = t->schema_id;
    thd->user_id = t->owner_id;
    run_in_ddl_bracket([&] { do_create_table(s); });
  }
  ObjInfo info = get_obj_info_nosyo(db, t->schema_id, name);
  if (info.obj_type != OBJ_TABLE) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, name);
  set_index_onlinelogid(db, static_cast<int>(x->index_id), info.obj_id);
  x->onlinelog_id = info.obj_id;
  return cache_get_obj(db, info.obj_id);
}

// Contract: see the header (start). The counted hold keeps the table's lock
// over the commits of the online steps.
void online_build_start(Table *t, Index *x, IndexStmt *stmt) {
  const uint64_t lock = table_lock(t);
  inc_lock_ref(lock);
  create_online_log(t, stmt, x);
  set_state(x, IDX_LOGGING);
  ddl_notify(t->db_id, t->obj_id, 11, static_cast<int>(x->index_id), nullptr);
  degrade_glock(lock, LOCK_IS);
  build_hold();
}

// Contract: see the header (merge). Writers wait from the S request to the
// end of the statement; that is the price of a merge that no row change
// races (a change replayed from the log against one made directly to the
// index could drop a live row's entry).
void online_build_merge(Table *t, Index *x) {
  const int db = t->db_id;
  const uint64_t lock = table_lock(t);
  glock(lock, LOCK_S, -1);
  set_state(x, IDX_MERGING);
  ZPVar v{};
  const uint8_t three = 3;
  var_set_bytes(&v, &three, 1);
  ddl_notify(db, t->obj_id, 72, static_cast<int>(x->index_id), &v);
  var_free(&v);
  commit_and_begin();
  Table *log = x->onlinelog_id != 0 ? open_table(db, x->onlinelog_id, LOCK_IS) : nullptr;
  if (log == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, "ONLINELOG");
  merge_btree_index(x, log, t);
  commit_and_begin();
  drop_log_table(db, x->onlinelog_id);
  set_index_onlinelogid(db, static_cast<int>(x->index_id), 0);
  x->onlinelog_id = 0;
  dec_lock_ref(lock);
}

// Contract: see the header (fail). The index leaves logging first, so no
// new change is logged; errors of the clean-up are passed over (the
// statement's own error is the one raised).
void online_build_fail(Table *t, Index *x, void (*drop_index)(Table *t, Index *x)) {
  IdxSavedErr saved;
  saved.save();
  __atomic_store_n(&x->valid, static_cast<int8_t>(IDX_INVALID), __ATOMIC_RELEASE);
  const uint64_t lock = table_lock(t);
  const int db = t->db_id, log_id = x->onlinelog_id;
  try {
    glock(lock, LOCK_X, -1);
    run_in_ddl_bracket([&] {
      drop_log_table(db, log_id);
      drop_index(t, x);
    });
  } catch (const ZPEx &e) {
    if (e.level > ZP_ERROR) throw;
  }
  dec_lock_ref(lock);
  saved.restore();
}
