// The virtual-table scan; see vtscan.h.
#include "executor/vtscan.h"

#include <cstring>

#include "catalog/table.h"
#include "executor/ejcreate_iface.h"
#include "executor/prun.h"
#include "executor/textscan.h"
#include "executor/vtab_rows.h"
#include "executor/vtab_rpc_iface.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/thd.h"
#include "storage/expr_iface.h"
#include "storage/srow.h"

namespace {

void free_rows(XVector<SRow *> &rows) {
  for (int i = 0; i < rows.count; i++) mc_free(rows[i]);
  rows.clear();
}

int32_t file_kind_of(const Table *t) {
  return t->table_type == TAB_LOG ? static_cast<const LogTable *>(t)->file_kind : 0;
}

// This node's rows: a log table's twin reads this node's log file as the
// text scan does, any other table asks its maker.
void make_local_rows(Table *t, int32_t table_id, int32_t file_kind, XVector<SRow *> &rows) {
  if (file_kind != 0 && t != nullptr && t->table_type == TAB_LOG)
    make_text_rows(curr_mem(), static_cast<LogTable *>(t), rows);
  else
    make_vtab_rows(curr_mem(), table_id, rows);
}

}  // namespace

VTScan::VTScan(MemCtx *, Table *t, Eval **tgts, int n, Eval *filt, uint16_t step, uint8_t step2)
    : Scan(TAG_VT_SCAN, sizeof(VTScanState)),
      table(t),
      table_id(t->obj_id),
      file_kind(file_kind_of(t)),
      local(false) {
  targets = tgts;
  target_num = n;
  filter = filt;
  step_no = step;
  input_no = step2;
}

VTScan::VTScan(Table *t, Eval **tgts, int n, Eval *filt)
    : Scan(TAG_VT_SCAN, sizeof(VTScanState)), table(t), table_id(t->obj_id), file_kind(file_kind_of(t)), local(true) {
  targets = tgts;
  target_num = n;
  filter = filt;
}

// A twin read by the planner's form walks the nodes while the cluster has
// more than one; every other scan makes this node's rows.
bool VTScan::reads_nodes() const { return !local && table_id > VT_LAST_LOCAL && clu_node_num > 1; }

void VTScan::init(char *ws) {
  clean(ws);
  VTScanState *s = st(ws);
  std::memset(static_cast<void *>(s), 0, sizeof *s);
  s->op.values = values_alloc(target_num + 1);
}

// Contract: a constant filter that is not TRUE ends the scan before any row
// is made or any node asked. A twin walk opens the first alive node (false
// when none is). Local rows are made at the first begin after init or stop
// and reused by a later begin until stop.
bool VTScan::begin(char *ws) {
  VTScanState *s = st(ws);
  s->op.rows = 0;
  s->op.done = 0;
  if (const_guard(ws, filter)) return false;
  if (reads_nodes()) {
    if (s->pipe != nullptr) {
      VtPipe *p = s->pipe;
      s->pipe = nullptr;
      vt_pipe_abort(p);
    }
    free_rows(s->rows);
    s->walk = 1;
    return open_node(ws, 1);
  }
  s->walk = 0;
  if (s->rows.count == 0) make_local_rows(table, table_id, file_kind, s->rows);
  s->cur = -1;
  return s->rows.count > 0;
}

// Moves the walk to the first alive node numbered from `from` on: this
// node's rows are made here, another node's stream is opened. False, with
// the scan done, when no node is left.
bool VTScan::open_node(char *ws, int from) {
  VTScanState *s = st(ws);
  free_rows(s->rows);
  s->cur = -1;
  for (int n = from; n <= clu_node_num; n++) {
    if (!clu_node_alive(n)) continue;
    s->node = n;
    if (n == my_node_id) {
      make_local_rows(table, table_id, file_kind, s->rows);
    } else {
      s->pipe = rpc_vtab_uscan(ws, static_cast<uint16_t>(n), table_id, file_kind, static_cast<int16_t>(target_num),
                               targets, filter);
    }
    return true;
  }
  s->node = clu_node_num + 1;
  s->op.done = 1;
  return false;
}

void VTScan::end_rows(char *ws) {
  VTScanState *s = st(ws);
  s->op.done = 1;
  if (s->op.values)
    for (int i = 0; i < target_num; i++) var_set_null(&s->op.values[i]);
}

bool VTScan::next(char *ws) {
  VTScanState *s = st(ws);
  if (s->op.done) {
    end_rows(ws);
    return false;
  }
  s->op.rows++;
  for (;;) {
    if (s->pipe != nullptr) {
      if (next_remote(ws)) return true;
    } else if (next_local(ws)) {
      return true;
    }
    // The current source is exhausted: the walk moves on to the next node.
    if (!s->walk || !open_node(ws, s->node + 1)) {
      end_rows(ws);
      return false;
    }
  }
}

// The next row of this node that passes the filter into the target values;
// false when none is left. A pending abort request is taken before a row:
// code 101 stops the scan and raises error 1 at level 4.
bool VTScan::next_local(char *ws) {
  VTScanState *s = st(ws);
  for (;;) {
    if (s->cur + 1 >= s->rows.count) return false;
    if (take_interrupt()) {
      stop(ws);
      zp_raise(ZP_ABORT, ERR_ABORT);
    }
    s->cur++;
    CurRow &cr = cur_row();
    cr.body = reinterpret_cast<const char *>(s->rows[s->cur]);
    cr.pos = 0;
    cr.rec_id = 0;
    cr.ver = 0;
    cr.rec_id = 0;
    if (!cond_holds(filter, ws)) continue;
    eval_targets(ws);
    return true;
  }
}

// The next row of another node's stream into the target values (the node
// evaluated the targets and the filter); false at the stream's end, after
// the stream is stopped (which raises the node's error, if any).
bool VTScan::next_remote(char *ws) {
  VTScanState *s = st(ws);
  if (take_interrupt()) {
    stop(ws);
    zp_raise(ZP_ABORT, ERR_ABORT);
  }
  uint16_t len = 0;
  vt_pipe_read(s->pipe, &len, sizeof len);
  if (len == 0) {
    VtPipe *p = s->pipe;
    s->pipe = nullptr;
    vt_pipe_stop(p);
    return false;
  }
  ZPVar &rb = s->recv;
  char *dst = rb.val.bytes;
  if (len > sizeof rb.val.bytes) {
    if (rb.buf == nullptr || rb.cap < static_cast<uint32_t>(len) + 1) {
      const uint32_t cap = rb.buf == nullptr ? len + 1u : 2u * len + 1u;
      char *nb = static_cast<char *>(mc_alloc(curr_mem(), cap));
      mc_free(rb.buf);
      rb.buf = nb;
      rb.cap = cap;
    }
    dst = rb.buf;
  }
  vt_pipe_read(s->pipe, dst, len);
  rb.len = len;
  const auto *row = reinterpret_cast<const SRow *>(dst);
  const int n = srow_col_num(row);
  for (int i = 0; i < target_num; i++) {
    if (i < n)
      srow_get_var(row, i, &s->op.values[i]);
    else
      var_set_null(&s->op.values[i]);
  }
  return true;
}

// Contract: a stream still open is stopped when the scan is done (its error
// raised) and aborted otherwise; an error while stopping aborts nothing
// further, the stream is gone either way. Local rows and their vector are
// freed, so the next begin makes them again.
void VTScan::stop(char *ws) {
  VTScanState *s = st(ws);
  free_rows(s->rows);
  s->cur = -1;
  if (s->pipe != nullptr) {
    VtPipe *p = s->pipe;
    s->pipe = nullptr;
    if (s->op.done)
      vt_pipe_stop(p);
    else
      vt_pipe_abort(p);
  }
}

void VTScan::clean(char *ws) {
  VTScanState *s = st(ws);
  values_free(s->op.values, target_num + 1);
  mc_free(s->recv.buf);
  s->recv.buf = nullptr;
  s->recv.cap = 0;
}

// Contract: see prun.h. A constant filter that is not TRUE gives one worker
// on this node that sends no rows. A twin gets one worker on every alive
// node (node number 0 is no node), any other table one on this node; each
// worker is started by the collector.
int VTScan::run(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t aim_step, PE consumer, int32_t mode,
                int32_t key_num, Eval **keys, XVector<EjeNode> &start, XVector<EjeNode> *producers) {
  const auto up = static_cast<uint16_t>(aim_step);
  const auto m = static_cast<uint8_t>(mode);
  auto create = [&](uint16_t node, int tid, int kind) {
    rpc_cre_vtscan_ej(ws, node, query_id, step_no, up, input_no, m, pe_num, pes, consumer, key_num, keys, target_num,
                      targets, filter, tid, kind);
    eje_note(&start, node, step_no, 0);
    eje_note(producers, node, step_no, 0);
  };
  const PE me = local_pe();
  if (is_const_expr(filter) && !cond_holds(filter, ws)) {
    create(me.node, -1, 3);
    return 1;
  }
  if (table_id <= VT_LAST_LOCAL || local) {
    create(me.node, table_id, file_kind);
    return 1;
  }
  int made = 0;
  for (int n = 1; n <= clu_node_num; n++) {
    const CluNode *c = clu_node(n);
    if (c == nullptr || c->node_id == 0 || !clu_node_alive(n)) continue;
    create(static_cast<uint16_t>(n), table_id, file_kind);
    made++;
  }
  return made;
}
