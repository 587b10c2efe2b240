// REINDEX and the rebuild protocol of one index or index partition.
#include "sql/ddl_reindex.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "catalog/auth_iface.h"
#include "catalog/cata_reg.h"
#include "catalog/ddl_notify_iface.h"
#include "catalog/idx_ddl.h"
#include "catalog/idx_open.h"
#include "catalog/idx_rows.h"
#include "catalog/index.h"
#include "catalog/tab_open.h"
#include "catalog/tab_temp.h"
#include "catalog/table.h"
#include "executor/idx_build.h"
#include "executor/scan.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "parser/gram_index.h"
#include "sql/ddl_bracket.h"
#include "sql/ddl_create_index.h"
#include "sql/ddl_truncate.h"
#include "sql/exec_insert.h"
#include "storage/datafile.h"
#include "storage/gstore_ops.h"
#include "txn/chkpt.h"
#include "txn/glock.h"
#include "txn/lock.h"
#include "txn/commit_drops.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"
#include "types/zpvar.h"

namespace {

constexpr int kRxActRebuild = 12;
constexpr int kRxObjTable = 5;
constexpr int kRxNotifyIndex = 12;
constexpr useconds_t kRxClusterPause = 3000000;
constexpr ZPErrNo kRxErrNoIndexName = static_cast<ZPErrNo>(516);
constexpr ZPErrNo kRxErrSysTable = static_cast<ZPErrNo>(402);
constexpr ZPErrNo kRxErrNotHeap = static_cast<ZPErrNo>(1059);

uint64_t rx_obj_key(const Index *x) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(x->db_id)) << 32) | static_cast<uint32_t>(x->table_id);
}

bool rx_cluster() { return clu_node_num > 1; }

// One rebuild: the whole index (part < 0) or one flat partition of a local
// index.
struct RxJob {
  Table *t;
  Index *x;
  int part;
  const char *parti_name;
  bool online;
  int degree;
  int workers;
  bool print_errno;   // "ErrNo=%d " on a failed attempt
  bool notify_fail;   // notice 12 with the value 1 before the error passes
};

// Contract: the commit inside the rebuild makes the invalid mark durable;
// the stores the statement queued for dropping so far are dropped right
// after it, since nothing can roll their removal back any more (a later
// failure of the statement forgets the queue without dropping).
void rx_commit_and_begin() {
  TransCtl *c = curr_thd()->curr_trans;
  commit_trans_dropping(c);
  tx_model->begin_trans(false);
}

void rx_empty(const RxJob &j) {
  j.x->valid = IDX_INVALID;
  if (j.part < 0)
    truncate_index(j.x);
  else
    truncate_index_parti(j.x, j.part);
}

void rx_build(const RxJob &j) {
  if (j.part >= 0) {
    build_btidx_lparti(PE{static_cast<uint16_t>(my_node_id), 0}, j.x, j.part, j.workers);
    return;
  }
  if (idx_build_hook != nullptr) {
    idx_build_hook(j.x, j.t);
    return;
  }
  build_index(j.x, j.t, j.online, j.degree, j.workers);
}

void rx_notify_reopen(const Index *x, bool with_flag) {
  if (!with_flag) {
    ddl_notify(x->db_id, x->table_id, kRxNotifyIndex, static_cast<int>(x->index_id), nullptr);
    return;
  }
  ZPVar v{};
  const uint8_t one = 1;
  var_set_bytes(&v, &one, 1);
  ddl_notify(x->db_id, x->table_id, kRxNotifyIndex, static_cast<int>(x->index_id), &v);
  var_free(&v);
}

// Contract, in this order: VALID 0 written and committed (the stores queued
// for dropping go with that commit); the stores registered for emptying by
// the boot rollback; in a cluster a 3 s pause; the usable flag cleared and
// the stores emptied; then the build, VALID 1 and the replicas' wait, after
// which the usable flag is set. A failed attempt of level 3 or below
// empties the stores again; a node failure (1125) in a cluster starts the
// build again after a pause, at most idx_build_retries times; otherwise
// VALID 0 is written again. Every failure leaves the usable flag clear,
// sends notice 12 with the value 1 when the job asks for it, and passes
// the error on unchanged.
void rx_rebuild(const RxJob &j) {
  Index *x = j.x;
  const int id = static_cast<int>(x->index_id);
  set_index_valid(x->db_id, id, IDX_INVALID);
  rx_commit_and_begin();
  if (j.part < 0)
    reindex_reg_undo(x);
  else
    undo_reg_new_gstos(x->partis[j.part].head_gsto, rx_obj_key(x), false);
  if (rx_cluster()) usleep(kRxClusterPause);
  rx_empty(j);
  for (int attempt = 0;; attempt++) {
    try {
      // Entry maintenance checks uniqueness only on a usable index: a unique
      // index counts as usable while it is built (the table is locked
      // exclusively and its row says VALID 0), so rows with equal keys fail
      // the build instead of making a unique index that holds them.
      if (x->is_unique) x->valid = IDX_VALID;
      rx_build(j);
      crash_point(CP_REINDEX_BUILD);
      x->valid = IDX_INVALID;
      set_index_valid(x->db_id, id, IDX_VALID);
      if (wait_sync_finish(curr_thd()->curr_trans) != 0) zp_raise(ZP_ERROR, ERR_NODE_FAILED);
      x->valid = IDX_VALID;
      return;
    } catch (const ZPEx &e) {
      x->valid = IDX_INVALID;
      IdxSavedErr saved;
      saved.save();
      if (e.level <= ZP_ERROR) {
        try {
          rx_empty(j);
        } catch (const ZPEx &inner) {
          if (inner.level > ZP_ERROR) throw;
        }
        if (j.print_errno) std::printf("ErrNo=%d ", saved.no);
        if (rx_cluster() && saved.no == ERR_NODE_FAILED && attempt < idx_build_retries) {
          if (j.part < 0)
            std::printf("Retry build index %s.%s\r\n", j.t->name, x->index_name);
          else
            std::printf("Retry build index partition %s.%s.%s\r\n", j.t->name, x->index_name, j.parti_name);
          std::fflush(stdout);
          saved.restore();
          usleep(static_cast<useconds_t>(idx_build_retry_pause_ms) * 1000u);
          continue;
        }
        std::fflush(stdout);
        try {
          set_index_valid(x->db_id, id, IDX_INVALID);
          (void)wait_sync_finish(curr_thd()->curr_trans);
        } catch (const ZPEx &inner) {
          if (inner.level > ZP_ERROR) throw;
        }
      }
      if (j.notify_fail) {
        try {
          rx_notify_reopen(x, true);
        } catch (const ZPEx &inner) {
          if (inner.level > ZP_ERROR) throw;
        }
      }
      saved.restore();
      throw;
    }
  }
}

// The counted reference on the table's object lock; release() gives it
// back once.
class RxLockRef {
 public:
  RxLockRef(int db, int table_id) : id_(reindex_obj_lock_id(db, table_id)) { inc_lock_ref(id_); }
  ~RxLockRef() {
    try {
      release();
    } catch (const ZPEx &) {
    }
  }
  RxLockRef(const RxLockRef &) = delete;
  RxLockRef &operator=(const RxLockRef &) = delete;
  void release() {
    if (held_) dec_lock_ref(id_);
    held_ = false;
  }
  // reindex_parti gave the reference back itself.
  void forget() { held_ = false; }

 private:
  uint64_t id_;
  bool held_ = true;
};

struct RxSettings {
  int wait_ms;
  int degree;
  int workers;
};

RxSettings rx_settings(const ReindexStmt *s) {
  RxSettings r{};
  r.wait_ms = ddl_wait_ms(s->wait);
  r.degree = s->parallel & 0xFFFF;
  if (r.degree < 1) r.degree = 1;
  r.workers = s->parallel2 != 0 ? s->parallel2 : para_eje_seqscan_num;
  if (r.workers < 1) r.workers = 1;
  return r;
}

// Checks shared by both forms once the table is open: 1269 temporary (and
// external) tables, 168 the privilege, 1059 a table that is not a heap.
void rx_check_open(Table *t) {
  Thd *thd = curr_thd();
  if (t->temp_type > 0) zp_raise(ZP_ERROR, ERR_TAB_TEMP_NO_REINDEX, t->name);
  if (!sys_check_auth(t->db_id, thd->user_id, t->obj_id, t->schema_id, t->owner_id, kRxObjTable, kRxActRebuild))
    zp_raise(ZP_ERROR, ERR_NO_AUTH);
  if (t->table_type != TAB_HEAP) zp_raise(ZP_ERROR, kRxErrNotHeap, t->name);
}

// A session temporary table has no catalog row: it is named as a temporary
// table (1269) rather than as a missing one.
void rx_refuse_session_temp(const char *name) {
  Table *tmp = get_temp_table(name);
  if (tmp != nullptr) zp_raise(ZP_ERROR, ERR_TAB_TEMP_NO_REINDEX, tmp->name);
}

void rx_one_index(ReindexStmt *s, const RxSettings &st) {
  Thd *thd = curr_thd();
  const int db = thd->db_id;
  const char *full = s->name != nullptr ? s->name : "";
  const char *dot = std::strrchr(full, '.');
  if (dot == nullptr || dot == full) zp_raise(ZP_ERROR, kRxErrNoIndexName);
  const auto tab_len = static_cast<size_t>(dot - full);
  auto *tab_name = static_cast<char *>(mc_alloc(curr_mem(), tab_len + 1));
  std::memcpy(tab_name, full, tab_len);
  tab_name[tab_len] = 0;
  const char *idx_name = dot + 1;
  rx_refuse_session_temp(tab_name);
  ObjInfo o = get_obj_info(db, -1, tab_name);
  if (o.obj_type != OBJ_TABLE) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, tab_name);
  if (o.is_sys && !g_sys_maint_mode) zp_raise(ZP_ERROR, kRxErrSysTable, tab_name);
  if (using_table(db, o.obj_id)) zp_raise(ZP_ERROR, ERR_ALTER_TAB_IN_USE, tab_name);
  Table *t = open_table(db, tab_name, LOCK_X, st.wait_ms);
  if (t == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, tab_name);
  rx_check_open(t);
  RxLockRef ref(db, t->obj_id);
  Index *x = nullptr;
  foreach_cell(c, t->indexes) {
    auto *i = static_cast<Index *>(lfirst(c));
    if (cata_name_eq(i->index_name, idx_name)) {
      x = i;
      break;
    }
  }
  if (x == nullptr) zp_raise(ZP_ERROR, ERR_IDX_NO_EXIST, full);
  const uint32_t id = x->index_id;
  if (s->partition != nullptr) {
    try {
      reindex_parti(t, x, s->partition, st.workers);
    } catch (const ZPEx &) {
      ref.forget();  // reindex_parti gave the reference back
      throw;
    }
  } else {
    rx_rebuild(RxJob{t, x, -1, nullptr, s->online != 0, st.degree, st.workers, true, true});
  }
  reopen_table_index(t, static_cast<int>(id), false);
  ddl_notify(db, t->obj_id, kRxNotifyIndex, static_cast<int>(id), nullptr);
  ref.release();
}

void rx_all_indexes(ReindexStmt *s, const RxSettings &st) {
  Thd *thd = curr_thd();
  const int db = thd->db_id;
  const char *name = s->name != nullptr ? s->name : "";
  rx_refuse_session_temp(name);
  Table *t = open_table(db, name, LOCK_X, st.wait_ms);
  if (t == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, name);
  if (t->is_sys && !g_sys_maint_mode) zp_raise(ZP_ERROR, kRxErrSysTable, t->name);
  rx_check_open(t);
  RxLockRef ref(db, t->obj_id);
  foreach_cell(c, t->indexes) {
    auto *x = static_cast<Index *>(lfirst(c));
    rx_rebuild(RxJob{t, x, -1, nullptr, s->online != 0, st.degree, st.workers, false, true});
  }
  if (t->indexes != nullptr) {
    (void)reopen_table_indexes(t);
    ddl_notify(db, t->obj_id, kRxNotifyIndex, 0, nullptr);
  }
  ref.release();
}

}  // namespace

uint64_t reindex_obj_lock_id(int db, int table_id) {
  return 0x20ull << 56 | static_cast<uint64_t>(static_cast<uint32_t>(db)) << 32 | static_cast<uint32_t>(table_id);
}

void reindex_reg_undo(Index *x) {
  const int n = idx_parti_count(x);
  const uint64_t key = rx_obj_key(x);
  for (int i = 0; i < n; i++)
    if (x->partis != nullptr && x->partis[i].head_gsto != 0) undo_reg_new_gstos(x->partis[i].head_gsto, key, false);
}

// Contract: 245 for an index that is not a local B-tree index without
// sub-partitions, 1142 for an unknown partition name (catalog name rule);
// then the rebuild protocol over that partition, "ErrNo=%d " printed on a
// failed attempt and notice 12 with the value 1 sent before the error
// passes. Every failure gives back the caller's counted object lock.
void reindex_parti(Table *t, Index *x, const char *parti_name, int workers) {
  const uint64_t lock = reindex_obj_lock_id(t->db_id, t->obj_id);
  try {
    if (!x->is_local || x->index_type != IDX_BTREE || x->parti_type == PARTI_NONE ||
        x->subparti_type != PARTI_NONE)
      zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    int part = -1;
    for (int i = 0; i < x->parti_num && x->parti_names != nullptr; i++)
      if (x->parti_names[i] != nullptr && parti_name != nullptr && cata_name_eq(x->parti_names[i], parti_name)) {
        part = i;
        break;
      }
    if (part < 0) zp_raise(ZP_ERROR, ERR_NO_PARTI);
    rx_rebuild(RxJob{t, x, part, parti_name, false, 1, workers, true, true});
  } catch (const ZPEx &) {
    try {
      dec_lock_ref(lock);
    } catch (const ZPEx &) {
    }
    throw;
  }
}

// Contract: no table or no index of that id: nothing; the build runs online
// with degree -1 and para_eje_seqscan_num workers; no notice is sent.
void rebuild_idx_by_id(int db, int table_id, int index_id) {
  Table *t = open_table(db, table_id, LOCK_X);
  if (t == nullptr) return;
  Index *x = get_index(t, index_id);
  if (x == nullptr) return;
  RxLockRef ref(db, table_id);
  rx_rebuild(RxJob{t, x, -1, nullptr, true, -1, para_eje_seqscan_num, false, false});
  ref.release();
}

// Contract: the settings are worked out first; the checks then run in the
// order 1273 (the bracket), 516, 191, 402, 1115, 191, 1269, 168, 1059,
// 245 / 1142 (partition form), 240 for one index and 1273, 191, 402, 1269,
// 168, 1059 for all; nothing is audited or written to the command log; a
// checkpoint follows a successful statement only.
void ddl_reindex(ReindexStmt *stmt) {
  const RxSettings st = rx_settings(stmt);
  run_in_ddl_bracket([&] {
    if (stmt->reindex_kind == REINDEX_TABLE)
      rx_all_indexes(stmt, st);
    else
      rx_one_index(stmt, st);
  });
  sys_checkpoint();
}
