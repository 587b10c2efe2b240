// The executor's calls the catalog uses: see cat_exec.h.
#include "executor/cat_exec.h"

#include <new>

#include "catalog/exec_calls.h"
#include "catalog/index.h"
#include "executor/exec_key.h"
#include "executor/expr_build.h"
#include "executor/idx_build.h"
#include "executor/idxscan.h"
#include "executor/iotscan.h"
#include "executor/scan.h"
#include "executor/seqscan.h"
#include "executor/srowscan.h"
#include "executor/workspace.h"
#include "frame/memctx.h"

namespace {

// The wrappers here fix the trailing arguments of the builders, so the catalog's function table
// can offer shorter signatures; builders whose signature already fits, such as make_cast_node, go
// into the table directly.
Eval *field_val(MemCtx *ctx, Table *t, int col) { return make_field_val(ctx, t, col, 0, 0); }
Eval *old_data(MemCtx *ctx, int col, TypeID type) { return make_old_data(ctx, col, type, 0, 0); }
Eval *oper_node(MemCtx *ctx, Operator *op, Eval *left, Eval *right) {
  return make_oper_node(ctx, op, left, right, nullptr);
}

// Builds a key of n columns in one allocation, the slots lying behind the header. Only the Eval
// pointers are copied, so the expressions must live as long as the key. With n = 2 the key has num
// 2 and slots 0 and 1 filled.
IKey *bound(MemCtx *ctx, Eval *const *slots, int n) {
  auto *k = static_cast<IKey *>(mc_alloc0(ctx, ikey_size(n)));
  k->num = n;
  for (int i = 0; i < n; i++) ikey_slots(k)[i] = slots[i];
  return k;
}

// The same key b serves as low and high bound of a single range, which makes this a lookup by
// equality: slots (5, 7) search from (5, 7) to (5, 7). The scan is constructed in ctx memory and
// so must not be passed to delete.
Scan *idx_scan(MemCtx *ctx, Index *x, Eval **tgts, int n, IKey *b, Eval *filter, bool lock) {
  return new (mc_alloc(ctx, sizeof(BtIdxScan))) BtIdxScan(ctx, x, tgts, n, b, b, 1, nullptr, filter, nullptr, lock, false);
}
Scan *seq_scan(MemCtx *ctx, Table *t, Eval **tgts, int n, Eval *filter, bool lock) {
  return new (mc_alloc(ctx, sizeof(SeqScan))) SeqScan(ctx, t, tgts, n, filter, nullptr, lock, false);
}
// The internal scans of an index-organised table (its primary index x):
// one key range whose low and high key are both bound, or every row.
Scan *iot_idx_scan(MemCtx *ctx, Index *x, Eval **tgts, int n, IKey *b, Eval *filter, bool lock) {
  // The scan is given the table, not the index, so x->table must be set.
  return new (mc_alloc(ctx, sizeof(IotIdxScan))) IotIdxScan(ctx, x->table, tgts, n, b, b, 1, filter, nullptr, lock);
}
Scan *iot_seq_scan(MemCtx *ctx, Table *t, Eval **tgts, int n, Eval *filter, bool lock) {
  // Both pairs of bounds are null with count 0; only filter narrows the rows.
  return new (mc_alloc(ctx, sizeof(IotSeqScan)))
      IotSeqScan(ctx, t, tgts, n, nullptr, nullptr, 0, nullptr, nullptr, 0, filter, nullptr, lock, 0, 0);
}
Scan *srow_scan(MemCtx *ctx, Table *t) { return new (mc_alloc(ctx, sizeof(SRowScan))) SRowScan(ctx, t); }

// Plain functions that forward to the scan's methods, since a function table cannot hold member
// functions. One ws must be passed through all calls of an execution, as the scan keeps its
// running state there.
void scan_init(Scan *s, char *ws) { s->init(ws); }
bool scan_begin(Scan *s, char *ws) { return s->begin(ws); }
bool scan_next(Scan *s, char *ws) { return s->next(ws); }
void scan_stop(Scan *s, char *ws) { s->stop(ws); }
void scan_clean(Scan *s, char *ws) { s->clean(ws); }
void scan_pause(Scan *s, char *ws) { s->pause(ws); }
ZPVar *scan_values(const Scan *s, char *ws) { return op_values(s, ws); }

}  // namespace

void install_cat_exec_calls() {
  // The assignment replaces the whole table, and a member not named here becomes null. The
  // initializers must follow the declaration order of CatExecCalls.
  cat_exec_calls = CatExecCalls{.field_val = field_val,
                                .old_data = old_data,
                                .cast_node = make_cast_node,
                                .const_node = make_const_node,
                                .oper_node = oper_node,
                                .bool_and = make_bool_and,
                                .bound = bound,
                                .ws_counter = ws_counter,
                                .set_ws_counter = set_ws_counter,
                                .idx_scan = idx_scan,
                                .seq_scan = seq_scan,
                                .init = scan_init,
                                .begin = scan_begin,
                                .next = scan_next,
                                .stop = scan_stop,
                                .clean = scan_clean,
                                .pause = scan_pause,
                                .values = scan_values,
                                .build_btree = build_btree_index,
                                .iot_idx_scan = iot_idx_scan,
                                .iot_seq_scan = iot_seq_scan,
                                .srow_scan = srow_scan};
  install_bmpidx_build_hooks();
}

namespace {
// The comma expression runs the installation during static initialization; static initializers in
// other source files must not rely on the table being filled yet.
[[maybe_unused]] const bool cat_exec_calls_installed = (install_cat_exec_calls(), true);
}  // namespace
