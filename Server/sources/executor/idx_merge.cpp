// The merge of an online B-tree index build: see idx_merge.h.
#include "executor/idx_merge.h"

#include <cstring>
#include <new>
#include <vector>

#include "catalog/index.h"
#include "catalog/online_log.h"
#include "catalog/table.h"
#include "executor/expr_build.h"
#include "executor/scan.h"
#include "executor/seqscan.h"
#include "executor/workspace.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "storage/btidx.h"
#include "storage/btlet.h"
#include "storage/record.h"
#include "storage/store.h"

namespace {

// The merge's own memory: the scan, its expressions, the row image and the
// workspace go with it, also when an error passes through.
class MergeMem {
 public:
  MergeMem() : lm_(create_link_mem(curr_mem(), false)) {}
  ~MergeMem() { destroy_mem_ctx(&lm_->head); }
  MergeMem(const MergeMem &) = delete;
  MergeMem &operator=(const MergeMem &) = delete;
  MemCtx *ctx() { return &lm_->head; }

 private:
  LinkMem *lm_;
};

// A sequential scan of every row of the log, built in a workspace of its
// own (the thread's workspace counter is saved, set to 0 for the
// construction and restored, also when the construction fails).
class LogScan {
 public:
  LogScan(MemCtx *ctx, Table *log, Eval **tgts, int n) {
    const int32_t saved = ws_counter();
    set_ws_counter(0);
    try {
      scan_ = new (mc_alloc0(ctx, sizeof(SeqScan))) SeqScan(ctx, log, tgts, n, nullptr, nullptr, false, false);
    } catch (...) {
      set_ws_counter(saved);
      throw;
    }
    const int32_t len = ws_counter();
    set_ws_counter(saved);
    ws_ = static_cast<char *>(mc_alloc0(ctx, static_cast<size_t>(len) + 8));
    scan_->init(ws_);
    inited_ = true;
  }
  ~LogScan() {
    if (!inited_) return;
    try {
      scan_->stop(ws_);
      scan_->clean(ws_);
    } catch (...) {
    }
    scan_->~SeqScan();
  }
  LogScan(const LogScan &) = delete;
  LogScan &operator=(const LogScan &) = delete;

  bool begin() { return scan_->begin(ws_); }
  bool next() { return scan_->next(ws_); }
  ZPVar *values() { return op_values(scan_, ws_); }

 private:
  SeqScan *scan_ = nullptr;
  char *ws_ = nullptr;
  bool inited_ = false;
};

void merge_rows(Index *x, Table *log, Table *t, MemCtx *ctx) {
  Record *img = make_record(ctx, t->field_num);
  std::vector<int32_t> cols(static_cast<size_t>(log->field_num) + 1);
  const int m = onlinelog_value_cols(x, cols.data(), static_cast<int>(cols.size()));
  if (log->field_num != ONLINELOG_FIXED_COLS + m) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  for (int i = 0; i < m; i++)
    if (cols[static_cast<size_t>(i)] < 0 || cols[static_cast<size_t>(i)] >= t->field_num)
      zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  const int n = log->field_num;
  auto **tgts = static_cast<Eval **>(mc_alloc0(ctx, sizeof(Eval *) * static_cast<size_t>(n)));
  for (int i = 0; i < n; i++) tgts[i] = make_field_val(ctx, log, i, 0, 0);
  LogScan scan(ctx, log, tgts, n);
  if (!scan.begin()) return;
  while (scan.next()) {
    ZPVar *v = scan.values();
    if (var_is_null(&v[2]) || var_is_null(&v[3])) continue;
    const int op = static_cast<int8_t>(var_data(&v[2])[0]);
    int64_t pos = 0;
    std::memcpy(&pos, var_data(&v[3]), sizeof pos);
    for (int i = 0; i < m; i++)
      std::memcpy(static_cast<void *>(&img->cols[cols[static_cast<size_t>(i)]]), &v[ONLINELOG_FIXED_COLS + i],
                  sizeof(ZPVar));
    if (op == 1) {
      if (btidx_has_entry(x, img, pos)) continue;
      if (x->is_unique || x->is_primary)
        insert_btidx_unique(x, img, pos);
      else
        insert_btidx(x, img, pos, false);
    } else if (op == 0) {
      delete_btidx_immediate(x, img, pos);
    }
  }
}

}  // namespace

// Contract: see the header. The log is replayed in the scan's order, which
// for one row position is the order its changes were made (each change of
// a row waits for the commit of the one before): deletions take effect at
// once, so an entry logged as deleted and then inserted again ends present.
void merge_btree_index(Index *x, Table *log, Table *t) {
  try {
    MergeMem mem;
    merge_rows(x, log, t, mem.ctx());
  } catch (const ZPEx &e) {
    if (e.level > ZP_ERROR || e.number == ERR_DUP_VAL_ON_INDEX) throw;
    zp_raise(ZP_ERROR, ERR_IDX_12022);
  }
}

// Contract: the key is read from the record's key columns as the entry
// maintenance's own check reads it; a duplicate takes the new entry out at
// once.
void insert_btidx_unique(Index *x, Record *r, long long pos) {
  insert_btidx(x, r, pos, false);
  btidx_check_record_unique(x, r, pos);
}

// Contract: the lets that can hold the entry are searched in key order on
// this node; a let of another node is error 1125 (no remote let calls).
bool btidx_has_entry(Index *x, Record *r, long long pos) {
  const int part = btidx_flat_parti(x, r);
  BtLRow *row = make_bt_irow(x, r, pos, curr_mem());
  int count = 0;
  LetPair *lp = nullptr;
  bool found = false;
  try {
    lp = get_del_btlets(x, part, row, count, false);
    for (int i = 0; i < count && !found; i++) {
      if (lp[i].node != my_node_id) zp_raise(ZP_ERROR, ERR_NODE_FAILED);
      Store *s = get_store(lp[i].sto_no);
      if (s == nullptr) zp_raise(ZP_SYSEX, ERR_STORE_SWITCHING);
      found = check_irow_exist(s, reinterpret_cast<const char *>(row), x->key_types, x->key_num) != 0;
    }
  } catch (...) {
    if (lp != nullptr) mc_free(lp);
    mc_free(row);
    throw;
  }
  if (lp != nullptr) mc_free(lp);
  mc_free(row);
  return found;
}
