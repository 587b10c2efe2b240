// The row walk of DDL checks; see ddl_row_walk.h.
#include "sql/ddl_row_walk.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "catalog/table.h"
#include "executor/expr_build.h"
#include "executor/iotscan.h"
#include "executor/scan.h"
#include "executor/seqscan.h"
#include "executor/workspace.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "storage/record.h"

void ddl_each_row(Table *t, const std::vector<int> &wanted, const std::function<void(Record *)> &fn) {
  if (t->table_type != TAB_HEAP && t->table_type != TAB_IOT) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  std::vector<int> cols;
  for (int c : wanted) {
    if (c < 0 || c >= t->field_num || t->fields[c].deleted) {
      cols.clear();
      break;
    }
    if (std::find(cols.begin(), cols.end(), c) == cols.end()) cols.push_back(c);
  }
  if (cols.empty())
    for (int i = 0; i < t->field_num; i++)
      if (!t->fields[i].deleted) cols.push_back(i);
  MemCtx *ctx = &create_link_mem(curr_mem(), false)->head;
  Scan *scan = nullptr;
  char *ws = nullptr;
  try {
    const int n = static_cast<int>(cols.size());
    auto **tgts = static_cast<Eval **>(mc_alloc0(ctx, sizeof(Eval *) * static_cast<size_t>(n + 1)));
    const int32_t saved = ws_counter();
    set_ws_counter(0);
    try {
      for (int i = 0; i < n; i++) tgts[i] = make_field_val(ctx, t, cols[static_cast<size_t>(i)], 0, 0);
      if (t->table_type == TAB_IOT)
        scan = new (mc_alloc(ctx, sizeof(IotSeqScan)))
            IotSeqScan(ctx, t, tgts, n, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, false, 0, 0);
      else
        scan = new (mc_alloc(ctx, sizeof(SeqScan))) SeqScan(ctx, t, tgts, n, nullptr, nullptr, false, false);
    } catch (...) {
      set_ws_counter(saved);
      throw;
    }
    const int32_t len = ws_counter();
    set_ws_counter(saved);
    ws = static_cast<char *>(mc_alloc0(ctx, static_cast<size_t>(len) + 8));
    Record *rec = make_record(ctx, t->field_num);
    rec->col_num = static_cast<int16_t>(t->field_num);
    scan->init(ws);
    if (scan->begin(ws)) {
      while (scan->next(ws)) {
        ZPVar *vals = op_values(scan, ws);
        for (int i = 0; i < n; i++) {
          ZPVar &cell = rec->cols[cols[static_cast<size_t>(i)]];
          std::memcpy(static_cast<void *>(&cell), &vals[i], sizeof(ZPVar));
          cell.buf = nullptr;
          cell.cap = 0;
          cell.flags2 = static_cast<uint8_t>(cell.flags2 & ~VAR2_OWNS_OBJ);
        }
        fn(rec);
      }
    }
    scan->stop(ws);
    scan->clean(ws);
  } catch (...) {
    if (scan != nullptr && ws != nullptr) {
      try {
        scan->stop(ws);
        scan->clean(ws);
      } catch (const ZPEx &) {
      }
    }
    destroy_mem_ctx(ctx);
    throw;
  }
  destroy_mem_ctx(ctx);
}
