// The parallel collector: see collector.h.
#include "parallel/collector.h"

#include <atomic>
#include <cstring>

#include "executor/workspace.h"
#include "frame/containers.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/sysvars.h"
#include "parallel/ej_ops.h"
#include "storage/expr_iface.h"
#include "types/zpvar.h"

using namespace clu;

namespace {
// Shared by every thread of the process, so the counter is atomic and two collectors starting at
// once draw different numbers.
std::atomic<uint64_t> task_seed{0};
// Per thread, as several queries may be starting on different threads; it holds a tree's length
// only while begin runs and is 0 outside it.
thread_local uint32_t t_run_ws_len = 0;
}  // namespace

uint32_t ej_run_ws_len() { return t_run_ws_len; }

// fetch_add returns the old value, hence the + 1: on node 3 the first id is 0x0003000000000001.
// The mask keeps the counter out of the node bits; after 2^48 ids it wraps and numbers repeat.
uint64_t ej_next_qid() {
  const uint64_t seq = (task_seed.fetch_add(1) + 1) & 0xFFFFFFFFFFFFull;
  return static_cast<uint64_t>(static_cast<uint16_t>(my_node_id)) << 48 | seq;
}

// The cap lets a slot number fit the uint8_t it is cast to, and the floor of one keeps the modulo
// in ej_alloc_work_pe from dividing by zero.
int ej_pe_count() {
  int n = max_parallel < 255 ? max_parallel : 255;
  return n < 1 ? 1 : n;
}

// Deals the slots out in turn: with 4 slots and n = 6 the entries get 0, 1, 2, 3, 0, 1. The caller
// provides room for n entries.
void ej_alloc_work_pe(PE *pe, int n) {
  const int slots = ej_pe_count();
  for (int i = 0; i < n; i++) pe[i] = PE{static_cast<uint16_t>(my_node_id), static_cast<uint8_t>(i % slots)};
}

EjCollector::EjCollector(int n, Eval **tg, Scan *ch, int32_t tws)
    : Scan(847, static_cast<int32_t>(sizeof(CollState))), child(ch), tree_ws(tws) {
  target_num = n;
  targets = tg;
  parallel = ch->parallel;
  est_rows = ch->est_rows;
  est_cost = ch->est_cost;
}

void EjCollector::release_targets(CollState *s) {
  if (s->op.values != nullptr) values_free(s->op.values, target_num);
  s->op.values = nullptr;
}

// The ejector leaves the registry before it is deleted, so no lookup can find freed memory.
// Setting finished makes a later next return false.
void EjCollector::drop_result(CollState *s) {
  if (s->result != nullptr) {
    unreg_ejector(s->result);
    delete_ejector(s->result);
    s->result = nullptr;
  }
  s->finished = 1;
}

// The child's degree is clamped to the PE count: a degree of 8 with 4 slots gives 4 PEs, and an
// unset degree gives one.
void EjCollector::init(char *ws) {
  int n = child->parallel > 0 ? child->parallel : 1;
  if (n > ej_pe_count()) n = ej_pe_count();
  auto *pes = static_cast<PE *>(mc_alloc0(curr_mem(), sizeof(PE) * static_cast<size_t>(n)));
  ej_alloc_work_pe(pes, n);
  init(ws, ej_next_qid(), n, pes);
}

// Contract: a fresh execution: the target cells, the child's value array
// (received rows are decoded into it), the receiving ejector at the child's
// step + 2 with one input, and the PE list.
void EjCollector::init(char *ws, uint64_t qid, int n, PE *pes) {
  CollState *s = cs(ws);
  // The old pointers are released before the memset wipes them. The workspace must therefore be
  // zeroed or left by an earlier init, or stray bytes would be freed as pointers.
  release_targets(s);
  if (s->child_vals != nullptr) values_free(s->child_vals, child->target_num);
  if (s->eje_list != nullptr) {
    s->eje_list->clear();
    mc_free(s->eje_list);
  }
  drop_result(s);
  std::memset(static_cast<void *>(s), 0, sizeof(CollState));
  s->op.values = values_alloc(target_num);
  s->my_pe = PE{static_cast<uint16_t>(my_node_id), 0};
  s->qid = qid;
  s->result_step = static_cast<uint16_t>(child->step_no + 2);
  s->child_vals = values_alloc(child->target_num);
  child->op_state(ws)->values = s->child_vals;
  void *lp = mc_alloc0(curr_mem(), sizeof(XVector<EjeNode>));
  s->eje_list = new (lp) XVector<EjeNode>();
  s->result = new_ejector<EjResult>(qid, s->result_step);
  s->pe_num = n;
  s->pes = pes;
  s->result->eje_list = s->eje_list;
  s->result->pe_num = n;
  s->result->pes = pes;
}

// The error being raised is saved first, since cancelling may overwrite the thread's error state.
// Producers are cancelled before the ejector they send to is deleted.
void EjCollector::fail_cleanup(char *ws) {
  CollState *s = cs(ws);
  ThdErrSave saved(curr_thd());
  cancel_query_ejectors(s->qid);
  drop_result(s);
  saved.restore(curr_thd());
}

// Needs an init before each run, because stop deletes the receiving ejector that is used here.
bool EjCollector::begin(char *ws) {
  CollState *s = cs(ws);
  try {
    const uint32_t saved = t_run_ws_len;
    t_run_ws_len = static_cast<uint32_t>(tree_ws);
    // A destructor puts the old length back even when the creation or firing below raises.
    struct Restore {
      uint32_t v;
      ~Restore() { t_run_ws_len = v; }
    } restore{saved};
    const int producers = child->run(ws, s->qid, s->pe_num, s->pes, s->result_step, s->my_pe, 6, 0, nullptr,
                                     *s->eje_list, nullptr);
    // The receiver gets its producer count and is registered before anything fires, so the first
    // message finds it ready.
    s->result->in_pipes[0].producers_left = producers;
    s->result->started = 1;
    s->finished = 0;
    reg_ejector(s->result);
    fire_ejector_list(*s->eje_list, s->qid);
  } catch (ZPEx &) {
    fail_cleanup(ws);
    throw;
  }
  return true;
}

bool EjCollector::next(char *ws) {
  CollState *s = cs(ws);
  if (s->finished || s->result == nullptr) return false;
  try {
    const SRow *row = s->result->get_srow(1);
    if (row == nullptr) {
      s->finished = 1;
      // A notice of the workers (an aggregate that skipped NULLs) reaches
      // the client as the serial plan's would.
      const uint16_t notice = s->result->take_in_notice();
      // An error or notice already set on the thread is kept.
      if (notice != 0 && curr_thd()->err_level == 0) set_error2(1, notice);
      return false;
    }
    s->row_count++;
    ej_decode_row(row, s->child_vals, child->target_num);
    child->op_state(ws)->values = s->child_vals;
    for (int i = 0; i < target_num; i++) {
      // The previous row's value is freed and the cell emptied before computing, so a failing
      // expression leaves nothing to be freed twice.
      var_free(&s->op.values[i]);
      s->op.values[i] = ZPVar{};
      compute_expr(targets[i], &s->op.values[i], ws);
    }
  } catch (ZPEx &) {
    fail_cleanup(ws);
    throw;
  }
  return true;
}

void EjCollector::pause(char *) {}

// Contract: a reader that stopped before the end, or a producer that stopped
// early, leaves ejectors that may still run: they are cancelled and waited
// for; then the receiving ejector is released.
void EjCollector::stop(char *ws) {
  CollState *s = cs(ws);
  if (s->result != nullptr && (!s->finished || s->result->stop_early)) cancel_query_ejectors(s->qid);
  drop_result(s);
  if (s->eje_list != nullptr) s->eje_list->clear();
}

// Unlike stop, this cancels whenever an ejector is left, even after the last row. Pointers are
// nulled, so a repeated call or a new init is harmless.
void EjCollector::clean(char *ws) {
  CollState *s = cs(ws);
  if (s->result != nullptr) {
    cancel_query_ejectors(s->qid);
    drop_result(s);
  }
  release_targets(s);
  if (s->child_vals != nullptr) values_free(s->child_vals, child->target_num);
  s->child_vals = nullptr;
  if (s->eje_list != nullptr) {
    s->eje_list->clear();
    mc_free(s->eje_list);
    s->eje_list = nullptr;
  }
  s->finished = 1;
}
