// The row-id scan: see tidscan.h.
#include "executor/tidscan.h"

#include <cstring>

#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "executor/workspace.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/thd.h"
#include "parser/expr_nodes.h"
#include "parser/nodes.h"
#include "storage/rowpos.h"
#include "storage/store.h"
#include "types/zpvar.h"

namespace {

constexpr int TIDS_ERR_TABLE_GONE = 1126;  // the table was dropped or is no longer valid

// The global row position of a constant ROWID expression: its first 8
// bytes (little-endian); false for a NULL or too short value.
bool tids_rowpos_of(const Expr *e, long long &pos) {
  if (e == nullptr || e->tag != T_ExprConst) return false;
  const ZPVar *v = &reinterpret_cast<const ExprConst *>(e)->value;
  if (var_is_null(v) || v->len < sizeof(long long)) return false;
  std::memcpy(&pos, var_data(v), sizeof(long long));
  return true;
}

}  // namespace

TidScan::TidScan(MemCtx *ctx, Table *t, Eval **tgts, int n, List *rowids, Eval *qual, Eval *filt, bool for_update,
                 uint16_t step, uint16_t step2)
    : PosListScan(TAG_TID_SCAN, t, tgts, n, qual, filt, for_update) {
  share_rule();
  plan_mem = ctx;
  {
    CurrMemScope in_plan(ctx);  // the position pages live with the plan
    foreach_cell(c, rowids) {
      long long pos = 0;
      if (tids_rowpos_of(static_cast<const Expr *>(lfirst(c)), pos)) positions.add(pos);
    }
    sort_rowpos_tab(positions);
    distinct_rowpos_tab(positions);
  }
  setup(step, step2);
}

TidScan::TidScan(MemCtx *ctx, int db, int tab_id, Eval **tgts, int n, XVector1K<long long> &pos, Eval *qual,
                 Eval *filt, bool for_update, uint16_t step, uint16_t step2)
    : PosListScan(TAG_TID_SCAN, nullptr, tgts, n, qual, filt, for_update), positions(pos) {
  pos = XVector1K<long long>{};
  keep_ids(db, tab_id);
  Table *opened = open_table(db, tab_id, LOCK_NONE);
  if (!opened || opened->dropped) zp_raise(3, TIDS_ERR_TABLE_GONE);
  table = opened;
  share_rule();
  plan_mem = ctx;
  setup(step, step2);
}

void TidScan::setup(uint16_t step, uint16_t step2) {
  setup_list(step, static_cast<uint8_t>(step2), static_cast<int32_t>(sizeof(PosListState)));
}

// Contract: releases what an interrupted previous execution left, clears
// the state, primes the row fetch (its keep flag is the complement of the
// lock flag, set at construction) and resolves the table (1126).
void TidScan::init(char *ws) { init_list(ws, sizeof(PosListState)); }

// Contract: the kept positions become local positions of the major copies
// (mode 0), in a new list of the current memory context, sorted by node,
// store, block and slot, each once, without the positions of gstores that
// do not belong to this table (database id << 32 | table id). A ROWID is
// outside input: a position past the last used block of a store of this
// node holds no row and is dropped too, as the block number would
// otherwise reach past the store into a block of another store.
void TidScan::local_positions(char *ws) {
  PosListState *s = st(ws);
  s->list.clear();
  s->mode = 0;
  const uint64_t obj_key = static_cast<uint64_t>(static_cast<uint32_t>(db_id)) << 32 | static_cast<uint32_t>(table_id);
  s->list = GPos2LPos(positions, 0, false, true, true, obj_key);
  int kept = 0;
  for (int i = 0; i < s->list.count; i++) {
    const LPos p = s->list[i];
    if (lpos_node(p) == my_node_id) {
      const Store *sto = get_store(lpos_store(p));
      if (sto != nullptr && static_cast<int>(lpos_block(p)) > sto->hot_blk) continue;
    }
    s->list[kept++] = p;
  }
  s->list.count = kept;
}

// Contract: the row count starts at 0; a constant qualification that is
// not TRUE ends the scan (false) before anything is converted or read;
// otherwise the local positions are built and the first group (from entry
// 0) started; none left: false with the done flag set.
bool TidScan::begin(char *ws) {
  PosListState *s = st(ws);
  s->tab.op.rows = 0;
  s->tab.op.done = 0;
  if (const_guard(ws, filter)) return false;
  fetch.stop(ws);
  local_positions(ws);
  return begin_list(ws);
}

void TidScan::stop(char *ws) {
  fetch.stop(ws);
  st(ws)->list.clear();
}

void TidScan::clean(char *ws) {
  stop(ws);
  fetch.clean(ws);
  st(ws)->tab.table = nullptr;
}

// Contract (parallel run): the table resolved as at init (1126); a
// constant qualification that is not TRUE leaves the list empty, so that
// one worker on this node sends nothing; otherwise the local positions are
// built as at begin and each node's stretch gets its row-fetch worker. The
// list is released before returning, also when a creation fails.
int TidScan::run(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t aim_step, PE consumer, int32_t mode,
                 int32_t key_num, Eval **keys, XVector<EjeNode> &start, XVector<EjeNode> *producers) {
  PosListState *s = st(ws);
  s->tab.table = resolve_table();
  int made = 0;
  try {
    s->list.clear();
    if (!const_guard(ws, filter)) local_positions(ws);
    made = send_fetch_workers(ws, query_id, pe_num, pes, aim_step, consumer, mode, key_num, keys, start, producers);
  } catch (...) {
    s->list.clear();
    s->tab.table = nullptr;
    throw;
  }
  s->list.clear();
  s->tab.table = nullptr;
  return made;
}
