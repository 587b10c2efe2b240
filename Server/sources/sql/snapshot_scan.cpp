// The run of a snapshot refresh query: see snapshot_scan.h.
#include "sql/snapshot_scan.h"

#include <cstring>

#include "executor/limitscan.h"
#include "executor/scan.h"
#include "executor/seqscan.h"
#include "executor/workspace.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/session_state.h"
#include "frame/thd.h"
#include "sql/exec_select.h"
#include "sql/plan_entry.h"
#include "sql/plan_target.h"
#include "storage/expr_iface.h"
#include "types/zpvar.h"

namespace {

bool snap_has_client(const SessionState *dbc) {
  return dbc != nullptr && dbc->ops != nullptr && dbc->ops->send != nullptr;
}

// Whether the root's current row stands for a deleted row.
bool snap_isdel(Scan *root, char *ws) {
  if (root->tag == TAG_LIMIT_SCAN) return static_cast<LimitScan *>(root)->isdel(ws);
  if (root->is_tab_scan()) return static_cast<TabScan *>(root)->isdel(ws);
  return false;
}

void snap_reset_cells(ZPVar *cells, int n) {
  for (int i = 0; i < n; ++i) {
    var_free(&cells[i]);
    std::memset(&cells[i], 0, sizeof(ZPVar));
  }
}

// The workspace, the value cells and the row's copy of the target
// descriptions of one run, released however the run ends.
struct SnapRun {
  char *ws = nullptr;
  ZPVar *cells = nullptr;
  Target *out = nullptr;
  int n = 0;
  SnapRun(int32_t ws_len, int count) : n(count) {
    MemCtx *m = curr_mem();
    ws = ws_alloc(m, ws_len > 0 ? ws_len : 8);
    cells = static_cast<ZPVar *>(mc_alloc0(m, sizeof(ZPVar) * static_cast<size_t>(count > 0 ? count : 1)));
    out = static_cast<Target *>(mc_alloc0(m, sizeof(Target) * static_cast<size_t>(count > 0 ? count : 1)));
  }
  ~SnapRun() {
    snap_reset_cells(cells, n);
    mc_free(out);
    mc_free(cells);
    mc_free(ws);
  }
  SnapRun(const SnapRun &) = delete;
  SnapRun &operator=(const SnapRun &) = delete;
};

// Stops the root after a failure, keeping the error record of the failure;
// an error of the stop itself is dropped.
void snap_stop_after_error(Scan *root, char *ws) {
  Thd *t = curr_thd();
  ThdErrSave saved(t);
  try {
    root->stop(ws);
  } catch (ZPEx &) {
  }
  saved.restore(t);
}

}  // namespace

// Contract: header of all n targets (the first is "#F"); init and begin of
// the root (false: no row follows); per row 'R', the flag (an i32 length 2
// and '+' or '-' with a zero byte, by the root's isdel), then targets 2 to
// n computed and written as a SELECT row writes them, the cells released
// after every row; then stop. No row counter, no flush and no cancel test.
// An error after init stops the root before it passes on.
void do_snapshot_scan(SelectNode *node) {
  SessionState *dbc = curr_thd()->conn;
  const bool sending = snap_has_client(dbc);
  const int n = node->target_num;
  Scan *root = node->root;
  if (root == nullptr || n < 1) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  SnapRun run(node->ws_len, n);
  char *ws = run.ws;
  ZPVar *cells = run.cells;
  // The row goes out through the SELECT row writer: the flag as two raw
  // bytes in place of the "#F" column, the other columns as planned.
  std::memcpy(static_cast<void *>(run.out), node->targets, sizeof(Target) * static_cast<size_t>(n));
  run.out[0].output = nullptr;
  bool started = false;
  try {
    if (sending) send_field_descri(node->targets, n);
    root->init(ws);
    started = true;
    if (root->begin(ws)) {
      while (root->next(ws)) {
        const char flag[2] = {snap_isdel(root, ws) ? '-' : '+', '\0'};
        var_set_bytes(&cells[0], flag, 2);
        for (int i = 1; i < n; ++i) compute_expr(node->targets[i].value, &cells[i], ws);
        if (sending) send_row_values(dbc, run.out, cells, n);
        snap_reset_cells(cells, n);
      }
    }
  } catch (ZPEx &) {
    if (started) snap_stop_after_error(root, ws);
    throw;
  }
  root->stop(ws);
}
