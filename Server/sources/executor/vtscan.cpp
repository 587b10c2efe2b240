// The virtual-table scan; see vtscan.h.
#include "executor/vtscan.h"

#include <cstring>

#include "catalog/table.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "storage/expr_iface.h"
#include "storage/srow.h"
#include "types/zpvar.h"

namespace {

constexpr int32_t kDualId = 101;
constexpr int32_t kLastLocalId = 149;

void free_rows(XVector<SRow *> &rows) {
  for (int i = 0; i < rows.count; i++) mc_free(rows[i]);
  rows.clear();
}

}  // namespace

VTScan::VTScan(MemCtx *, Table *t, Eval **tgts, int n, Eval *filt, uint16_t step, uint8_t step2)
    : Scan(TAG_VT_SCAN, sizeof(VTScanState)), table(t), table_id(t->obj_id), local(false) {
  targets = tgts;
  target_num = n;
  filter = filt;
  step_no = step;
  input_no = step2;
}

VTScan::VTScan(Table *t, Eval **tgts, int n, Eval *filt)
    : Scan(TAG_VT_SCAN, sizeof(VTScanState)), table(t), table_id(t->obj_id), local(true) {
  targets = tgts;
  target_num = n;
  filter = filt;
}

void VTScan::init(char *ws) {
  clean(ws);
  VTScanState *s = st(ws);
  std::memset(static_cast<void *>(s), 0, sizeof *s);
  s->op.values = values_alloc(target_num + 1);
}

// begin: a constant filter that is not TRUE ends the scan at once; the rows
// are made on the first begin (a second begin before stop reuses them).
bool VTScan::begin(char *ws) {
  VTScanState *s = st(ws);
  s->op.rows = 0;
  if (const_guard(ws, filter)) return false;
  if (!local && table_id > kLastLocalId) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  if (s->rows.count == 0) make_vtab_rows(curr_mem(), table_id, s->rows);
  s->cur = -1;
  return s->rows.count > 0;
}

// next: each row becomes the thread's current row; rows the filter does not
// accept are skipped; the targets are computed into the row's values.
bool VTScan::next(char *ws) {
  VTScanState *s = st(ws);
  if (s->op.done) {
    values_free(s->op.values, target_num + 1);
    return false;
  }
  s->op.rows++;
  if (s->cur + 1 < s->rows.count && take_interrupt()) {
    stop(ws);
    zp_raise(ZP_ABORT, ERR_ABORT);
  }
  for (;;) {
    if (++s->cur >= s->rows.count) {
      s->op.done = 1;
      values_free(s->op.values, target_num + 1);
      return false;
    }
    cur_row().body = reinterpret_cast<const char *>(s->rows[s->cur]);
    cur_row().pos = 0;
    cur_row().ver = 0;
    if (filter == nullptr) break;
    ZPVar v{};
    compute_expr(filter, &v, ws);
    const bool yes = var_is_true(&v);
    var_free(&v);
    if (yes) break;
  }
  eval_targets(ws);
  return true;
}

void VTScan::stop(char *ws) { free_rows(st(ws)->rows); }

void VTScan::clean(char *ws) { values_free(st(ws)->op.values, target_num + 1); }

void make_vtab_rows(MemCtx *ctx, int table_id, XVector<SRow *> &rows) {
  if (table_id == kDualId) dual_rows_maker(ctx, rows);
}

void dual_rows_maker(MemCtx *ctx, XVector<SRow *> &rows) {
  ZPVar id{};
  const int32_t one = 1;
  var_set_bytes(&id, &one, sizeof one);
  MemCtx *saved = curr_mem();
  curr_thd()->curr_mem = ctx;
  int len = 0;
  SRow *row = nullptr;
  try {
    row = make_srow(&id, 1, len);
  } catch (...) {
    curr_thd()->curr_mem = saved;
    throw;
  }
  curr_thd()->curr_mem = saved;
  rows.add(row);
}
