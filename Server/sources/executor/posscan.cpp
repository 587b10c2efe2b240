// The shared steps of the position-list scans: see posscan.h.
#include "executor/posscan.h"

#include <cstring>

#include "executor/idxfetch.h"
#include "executor/idxpos_ej_iface.h"
#include "executor/prun.h"
#include "executor/workspace.h"
#include "frame/node_id.h"

namespace {

// Reads a collected list of row positions run by run through the embedded row fetch. init_list
// clears the state, the list is filled, begin_list starts the run at entry 0, and next passes
// fetched rows through the residual filter, moving on when a run is exhausted. The state's last
// field ties these steps together by marking where the current run ends. For a parallel run,
// send_fetch_workers splits the list by node instead.
Eval *posl_fetch_filter(Eval *filt) { return is_const_expr(filt) ? nullptr : filt; }

}  // namespace

PosListScan::PosListScan(int32_t tag, Table *t, Eval **tgts, int n, Eval *filt, Eval *resid, bool lock)
    : TabScan(tag, 0, t, tgts, n, filt, resid, lock, false), fetch(tgts, n, posl_fetch_filter(filt), lock, !lock) {}

void PosListScan::setup_list(uint16_t step, uint8_t input, int32_t state_size) {
  step_no = step;
  input_no = input;
  fetch.report_migration = 0;
  ws_off = ws_reserve(state_size);
}

void PosListScan::init_list(char *ws, size_t state_size) {
  PosListState *s = plist(ws);
  // Must come before the memset, which would overwrite the list's own bookkeeping and lose what it
  // still holds.
  s->list.clear();
  std::memset(static_cast<void *>(s), 0, state_size);
  fetch.read_in_place = read_in_place;
  fetch.init(ws);
  s->tab.table = resolve_table();
}

bool PosListScan::start_run(char *ws, int first) {
  PosListState *s = plist(ws);
  // The end is inclusive. With lock_rows set the run is also cut by store, unlike the split in
  // send_fetch_workers.
  s->last = idx_run_end(s->list, first, lock_rows != 0, 0);
  return idx_fetch_run(fetch, ws, &s->list, first, s->last);
}

bool PosListScan::begin_list(char *ws) {
  PosListState *s = plist(ws);
  if (s->list.count == 0) {
    s->tab.op.done = 1;
    return false;
  }
  return start_run(ws, 0);
}

bool PosListScan::next(char *ws) {
  PosListState *s = plist(ws);
  if (!row_step(ws)) return false;
  for (;;) {
    while (fetch.next(ws)) {
      s->tab.op.values = fetch.st(ws)->targets;
      if (pass_residual(ws)) return true;
    }
    fetch.stop(ws);
    // With 5 entries and a run of 0 to 2, last is 2, below 4, so the next run starts at entry 3;
    // once last is 4 the scan is done.
    if (s->list.count > 0 && s->last < s->list.count - 1) {
      start_run(ws, s->last + 1);
      continue;
    }
    s->tab.op.done = 1;
    return false;
  }
}

int PosListScan::send_fetch_workers(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t aim_step,
                                    PE consumer, int32_t mode, int32_t key_num, Eval **keys,
                                    XVector<EjeNode> &start, XVector<EjeNode> *producers) {
  PosListState *s = plist(ws);
  const auto aim = static_cast<uint16_t>(aim_step);
  const auto m = static_cast<uint8_t>(mode);
  if (s->list.count == 0) {
    const auto me = static_cast<uint16_t>(my_node_id);
    eje_note(&start, me, step_no, 0);
    eje_note(producers, me, step_no, 0);
    rpc_cre_idxscan_ej(ws, me, query_id, step_no, aim, input_no, m, pe_num, pes, consumer, key_num, keys,
                       target_num, targets, filter, lock_rows != 0, &s->list, 0, 0);
    return 1;
  }
  int made = 0;
  // For entries on nodes 1, 1, 2 the stretches are 0 to 1 and 2 to 2, giving two workers with 2
  // and 1 entries.
  for (int first = 0; first < s->list.count;) {
    // A run that is not cut by store is exactly the stretch on first's node.
    const int last = idx_run_end(s->list, first, false, 0);
    const uint16_t node = lpos_node(s->list[first]);
    eje_note(&start, node, step_no, 0);
    eje_note(producers, node, step_no, 0);
    rpc_cre_idxscan_ej(ws, node, query_id, step_no, aim, input_no, m, pe_num, pes, consumer, key_num, keys,
                       target_num, targets, filter, lock_rows != 0, &s->list, first, last - first + 1);
    made++;
    first = last + 1;
  }
  return made;
}
