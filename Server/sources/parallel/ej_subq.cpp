// The FROM sub-query and WITH workers: see ej_subq.h.
#include "parallel/ej_subq.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>

#include "catalog/cur_row.h"
#include "executor/hashtab.h"
#include "executor/subqry.h"
#include "executor/withqry.h"
#include "executor/workspace.h"
#include "frame/error.h"
#include "frame/node_id.h"
#include "frame/thd.h"
#include "parallel/collector.h"
#include "parallel/ej_create.h"
#include "parallel/ej_eval.h"
#include "parallel/ej_ops.h"
#include "parser/eval_nodes.h"
#include "parser/nodes.h"
#include "storage/expr_iface.h"
#include "storage/spill.h"
#include "storage/srow.h"

namespace {

bool sq_holds(Eval *e, char *ws) {
  ZPVar v{};
  compute_expr(e, &v, ws);
  const bool pass = (v.flags & VAR_NOTNULL) != 0 && v.val.bytes[0] > 0;
  var_free(&v);
  return pass;
}

// The thread's two input-row slots, back as they were when the scope ends.
struct SqSlotsBack {
  Thd *t;
  const SRow *a, *b;
  SqSlotsBack() : t(curr_thd()), a(t->input_row1), b(t->input_row2) {}
  ~SqSlotsBack() {
    t->input_row1 = a;
    t->input_row2 = b;
  }
  SqSlotsBack(const SqSlotsBack &) = delete;
  SqSlotsBack &operator=(const SqSlotsBack &) = delete;
};

// A node that reads the thread's input row itself, or one whose children the
// walk does not know (it may hide one).
signed char sq_reads_row(Eval *e, void *, void *) {
  if (e == nullptr) return -1;
  return e->tag == T_EvInputCol || !ej_walk_known(e->tag) ? 1 : -1;
}

signed char sq_bind_rownum(Eval *e, void *worker, void *) {
  if (e != nullptr && e->tag == T_EvRownum) {
    auto *r = reinterpret_cast<EvRownum *>(e);
    r->scan = nullptr;
    r->worker = static_cast<DataEj *>(worker);
  }
  return -1;
}

void sq_bind_rownums(Eval *e, DataEj *worker) {
  if (e != nullptr) ej_walk_eval(e, sq_bind_rownum, worker);
}

}  // namespace

// ---- SubQryEj ----------------------------------------------------------------------

SubQryEj::SubQryEj(const EjCommon &c, Eval *stop_cond, int producers, bool chained) : DataEj(c) {
  if (chained) {
    tag = TAG_SUBQRY_CHAINED_EJ;
    started = 1;
    this->chained = 1;
  } else {
    tag = TAG_SUBQRY_EJ;
    stop = dup_eval(curr_mem(), stop_cond);
    make_inputs(1, producers);
    for (int i = 0; i < out_expr_num; i++) sq_bind_rownums(out_exprs[i], this);
    sq_bind_rownums(filter, this);
    sq_bind_rownums(stop, this);
  }
  in.collect(out_exprs, out_expr_num, nullptr);
  if (stop != nullptr) stop_bind.collect(nullptr, 0, stop);
  for (int i = 0; i < out_expr_num && !reads_rows; i++)
    reads_rows = out_exprs[i] != nullptr && ej_walk_eval(out_exprs[i], sq_reads_row, nullptr) > 0;
  if (chained && filter == nullptr && out_expr_num > 0) {
    auto *cols = static_cast<int32_t *>(mc_alloc0(curr_mem(), sizeof(int32_t) * static_cast<size_t>(out_expr_num)));
    int top = -1;
    for (int i = 0; i < out_expr_num && cols != nullptr; i++) {
      cols[i] = in.direct_col(out_exprs[i]);
      if (cols[i] < 0) {
        mc_free(cols);
        cols = nullptr;
      } else if (cols[i] > top) {
        top = cols[i];
      }
    }
    direct_cols = cols;
    direct_top = top;
  }
}

// Contract: true only when compute reads nothing of the row it is given:
// the columns bind to the lent values (one operator, no wider than they
// are) or to no operator at all, and none reads an input row.
bool SubQryEj::chain_takes_vals() const {
  if (!chained || filter != nullptr || stop != nullptr || reads_rows || chain_vals == nullptr) return false;
  return in.cell_num == 0 || (in.scan_num == 1 && in.cell_num <= chain_val_num);
}

// Contract: both row slots and the child's operators on row while the
// columns are computed, both slots on the built row while the filter and
// then (when it fails) the stop condition are evaluated over it; the slots
// stay on the built row for the caller.
const SRow *SubQryEj::build(char *ws, const SRow *row, bool &pass, bool &stop_now) {
  Thd *t = curr_thd();
  compute(ws, row);
  const SRow *out = make_srow(out_vals, out_expr_num, &row_cell);
  t->input_row1 = t->input_row2 = out;
  pass = true;
  stop_now = false;
  if (filter != nullptr) {
    filter_bind.bind(ws, out);
    t->input_row1 = t->input_row2 = out;
    pass = sq_holds(filter, ws);
  }
  if (!pass && stop != nullptr) {
    stop_bind.bind(ws, out);
    t->input_row1 = t->input_row2 = out;
    stop_now = !sq_holds(stop, ws);
  }
  return out;
}

// Contract: both row slots on row and the child's operators on its values
// while the columns are computed: the values the worker in front built row
// from when it lends them (chain_vals), else row decoded. Columns that are
// all plain columns of the lent values (direct_cols) are borrowed copies of
// those values, as evaluating them would give.
void SubQryEj::compute(char *ws, const SRow *row) {
  Thd *t = curr_thd();
  in.bind_from(ws, row, chain_vals, chain_val_num);
  t->input_row1 = t->input_row2 = row;
  if (direct_cols != nullptr && chain_vals != nullptr && direct_top < chain_val_num && in.cell_num <= chain_val_num) {
    for (int i = 0; i < out_expr_num; i++) {
      ZPVar *o = &out_vals[i];
      if (o->flags2 & VAR2_OWNS_OBJ) var_clear(o);
      const ZPVar *v = &chain_vals[direct_cols[i]];
      o->len = v->len;
      o->flags = v->flags;
      o->flags2 = static_cast<uint8_t>(v->flags2 & ~VAR2_OWNS_OBJ);
      o->val = v->val;
    }
    return;
  }
  for (int i = 0; i < out_expr_num; i++) {
    var_free(&out_vals[i]);
    out_vals[i] = ZPVar{};
    compute_expr(out_exprs[i], &out_vals[i], ws);
  }
}

// Contract: the bytes, messages and routing of build then eject_srow when
// there is neither filter nor stop condition; the row is built straight
// into its pipe's buffer where eject_vals can.
void SubQryEj::send_direct(char *ws, const SRow *row) {
  compute(ws, row);
  struct RowVals {
    DataEj *e;
    ~RowVals() {
      e->row_vals = nullptr;
      e->row_val_num = 0;
    }
  } scope{this};
  row_vals = out_vals;
  row_val_num = out_expr_num;
  eject_vals(ws, out_vals, out_expr_num);
}

// Contract: the counter starts at 1 and counts each row sent; a row the
// filter drops ends the reading (stop_early) when the stop condition does
// not hold over it.
void SubQryEj::execute(char *ws) {
  row_counter = 1;
  {
    SqSlotsBack back;
    uint32_t seen = 0;
    for (;;) {
      const SRow *row = get_srow(1);
      if (row == nullptr) break;
      if ((++seen & 255u) == 0) check_stop();
      if (filter == nullptr && stop == nullptr) {
        send_direct(ws, row);
        row_counter++;
        continue;
      }
      bool pass, stop_now;
      const SRow *out = build(ws, row, pass, stop_now);
      if (pass) {
        row_counter++;
        eject_srow(ws, out, static_cast<int>(row_cell.len));
      } else if (stop_now) {
        stop_early = 1;
        break;
      }
    }
  }
  end_eject();
  trace_end(rows_out);
}

void SubQryEj::chain_proc(char *ws, const SRow *row, int) {
  SqSlotsBack back;
  if (filter == nullptr && stop == nullptr) {
    send_direct(ws, row);
    return;
  }
  bool pass, stop_now;
  const SRow *out = build(ws, row, pass, stop_now);
  if (pass) eject_srow(ws, out, static_cast<int>(row_cell.len));
}

int SubQryEj::chain_over() {
  const int n = end_eject();
  trace_end(rows_out);
  return n;
}

void SubQryEj::clear(char *ws) {
  in.release();
  stop_bind.release();
  DataEj::clear(ws);
}

int32_t ej_worker_rownum(const DataEj *worker) {
  if (worker == nullptr || worker->tag != TAG_SUBQRY_EJ) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  return static_cast<const SubQryEj *>(worker)->row_counter;
}

// ---- WithQryEj ---------------------------------------------------------------------

WithQryEj::WithQryEj(const EjCommon &c, int producers) : DataEj(c) {
  tag = TAG_WITHQRY_EJ;
  started = 1;
  make_inputs(1, producers);
  in.collect(out_exprs, out_expr_num, nullptr);
}

WithQryEj::~WithQryEj() {
  if (pool_ready) free_sga_mems(&pool);
  pool_ready = 0;
  VFile *f = spill;
  spill = nullptr;
  rows.clear();
  in.release();
  prepared = spilled = 0;
  total = 0;
  if (f != nullptr) delete_vfile(f);
}

namespace {
// Builds one row of n values in a temporary buffer and appends it.
void sq_spill_row(VFile *file, ZPVar *vals, int n, int hlen, int dlen) {
  char *tmp = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(hlen + dlen)));
  try {
    build_srow(vals, n, tmp, hlen, dlen);
    vf_write_srow1(file, reinterpret_cast<SRow *>(tmp));
  } catch (...) {
    mc_free(tmp);
    throw;
  }
  mc_free(tmp);
}

// Takes a node out of the thread's clean-up ring it sits in.
void sq_cleanup_detach(ThdCleanup *n) {
  if (n->prev != nullptr && n->next != nullptr && n->next != n) {
    n->prev->next = n->next;
    n->next->prev = n->prev;
  }
  n->prev = n->next = n;
}

// The pool blocks of a chain, out of the ring of the thread that took them
// (which would return them when its task or request ends), however the
// scope ends.
struct SqBlocksKept {
  SGACtl *pool;
  ~SqBlocksKept() {
    for (SGALink *l = pool->ring.next; l != nullptr && l != &pool->ring; l = l->next) {
      auto *blk = reinterpret_cast<SGABlk *>(reinterpret_cast<char *>(l) - offsetof(SGABlk, link));
      sq_cleanup_detach(reinterpret_cast<ThdCleanup *>(blk));
    }
  }
};
}  // namespace

// Contract: see ej_subq.h. The first row the hash memory refuses moves
// every row kept so far, in order, to the spill file, which takes that row
// and every later one. The file and the pool blocks leave the clean-up ring
// of the thread that made them: the worker owns them until it is destroyed,
// after the request or task that prepared it.
void WithQryEj::prepare() {
  if (prepared) return;
  CurrMemScope scope(mem);
  if (!pool_ready) {
    init_sga_ctl(&pool);
    pool_ready = 1;
  }
  SqBlocksKept kept{&pool};
  char *ws = static_cast<char *>(mc_alloc0(mem, ws_size + 8));
  struct WsFree {
    char *p;
    ~WsFree() { mc_free(p); }
  } ws_free{ws};
  SqSlotsBack back;
  Thd *t = curr_thd();
  const int n = out_expr_num;
  uint32_t seen = 0;
  for (;;) {
    const SRow *row = get_srow(1);
    if (row == nullptr) break;
    if ((++seen & 255u) == 0) check_stop();
    in.bind(ws, row);
    t->input_row1 = t->input_row2 = row;
    for (int i = 0; i < n; i++) {
      var_free(&out_vals[i]);
      out_vals[i] = ZPVar{};
      compute_expr(out_exprs[i], &out_vals[i], ws);
    }
    const int dlen = count_vars_len(out_vals, n);
    const int hlen = srow_header_len(n, dlen);
    if (spilled) {
      sq_spill_row(spill, out_vals, n, hlen, dlen);
    } else if (char *at = static_cast<char *>(alloc_sga_mem(&pool, hlen + dlen))) {
      build_srow(out_vals, n, at, hlen, dlen);
      rows.add(reinterpret_cast<SRow *>(at));
    } else {
      spill = create_vfile(true);
      sq_cleanup_detach(&spill->link);
      spilled = 1;
      for (int i = 0; i < rows.count; i++) vf_write_srow1(spill, rows[i]);
      free_sga_mems(&pool);
      rows.clear();
      sq_spill_row(spill, out_vals, n, hlen, dlen);
    }
    total++;
  }
  if (spill != nullptr) vf_release_buff(spill);
  prepared = 1;
}

const SRow *WithQryEj::next_row(ZPVar &buffer, int64_t &cursor) {
  if (!spilled) {
    if (cursor >= static_cast<int64_t>(rows.count) - 1) return nullptr;
    cursor++;
    return rows[static_cast<int>(cursor)];
  }
  std::lock_guard<std::mutex> g(read_mutex);
  if (cursor < 0) cursor = 0;
  if (cursor >= spill->length) return nullptr;
  bool ok;
  try {
    ok = vf_pread_row(spill, cursor, &buffer);
  } catch (...) {
    vf_release_buff(spill);
    throw;
  }
  // The block stays with no reader thread between reads.
  vf_release_buff(spill);
  if (!ok || buffer.len == 0) return nullptr;
  cursor += static_cast<int64_t>(buffer.len) + 2;
  return reinterpret_cast<const SRow *>(var_data(&buffer));
}

// ---- WithRefEj ---------------------------------------------------------------------

WithRefEj::WithRefEj(const EjCommon &c, uint16_t ws) : DataEj(c), with_step(ws) {
  tag = TAG_WITHREF_EJ;
  make_inputs(1, 0);
}

void WithRefEj::execute(char *ws) {
  DataEj *found = get_data_ej(qid, with_step, lpu);
  if (found == nullptr || found->tag != TAG_WITHQRY_EJ || !static_cast<WithQryEj *>(found)->prepared)
    zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  auto *with = static_cast<WithQryEj *>(found);
  struct Back {
    ZPVar buf{};
    CurRow saved = cur_row();
    ~Back() {
      cur_row() = saved;
      var_free(&buf);
    }
  } back;
  {
    SqSlotsBack slots;
    Thd *t = curr_thd();
    int64_t cursor = -1;
    uint32_t seen = 0;
    for (const SRow *row; (row = with->next_row(back.buf, cursor)) != nullptr;) {
      if ((++seen & 255u) == 0) check_stop();
      CurRow &cr = cur_row();
      cr = CurRow{};
      cr.body = reinterpret_cast<const char *>(row);
      if (filter != nullptr && !sq_holds(filter, ws)) continue;
      for (int i = 0; i < out_expr_num; i++) {
        var_free(&out_vals[i]);
        out_vals[i] = ZPVar{};
        compute_expr(out_exprs[i], &out_vals[i], ws);
      }
      cur_row() = back.saved;
      const SRow *out = make_srow(out_vals, out_expr_num, &row_cell);
      t->input_row1 = t->input_row2 = out;
      eject_srow(ws, out, static_cast<int>(row_cell.len));
    }
  }
  end_eject();
  trace_end(rows_out);
}

// ---- preparing the WITH workers ------------------------------------------------------

namespace {

// The shared record of one prepare request.
struct SqPrepRun {
  std::mutex m;
  std::condition_variable cv;
  int left = 0;
  int level = 0, number = 0;
  WithQryEj **withs = nullptr;
  int with_num = 0;
};

void sq_abort_all(SqPrepRun &run) {
  for (int i = 0; i < run.with_num; i++) {
    std::lock_guard<std::mutex> g(ej_stripe(run.withs[i]->stripe));
    run.withs[i]->abort(ERR_CMD_ENDED);
  }
}

// Keeps the first error, one that is not a cancel (11) before any cancel:
// the cancels are the others' answer to it.
void sq_note_error(SqPrepRun &run, int level, int number) {
  std::lock_guard<std::mutex> g(run.m);
  if (run.number == 0 || (run.number == ERR_CMD_ENDED && number != ERR_CMD_ENDED)) {
    run.level = level;
    run.number = number;
  }
}

// Runs one WITH worker's prepare as an ejector task of its own; never
// registered.
class WithPrepEj : public DataEj {
 public:
  WithPrepEj(const EjCommon &c, WithQryEj *w, SqPrepRun *r) : DataEj(c), with(w), run(r) {}
  void execute(char *) override {
    int level = 0, number = 0;
    try {
      with->prepare();
    } catch (ZPEx &e) {
      level = e.level;
      number = e.number;
    }
    if (number != 0) {
      sq_note_error(*run, level, number);
      sq_abort_all(*run);
    }
    std::lock_guard<std::mutex> g(run->m);
    if (--run->left == 0) run->cv.notify_all();
  }
  WithQryEj *with;
  SqPrepRun *run;
};

}  // namespace

void ej_prepare_with(uint64_t qid, uint16_t step, int pe_num, const PE *pes) {
  SqPrepRun run;
  XVector<WithQryEj *> withs;
  struct Free {
    XVector<WithQryEj *> &v;
    ~Free() { v.clear(); }
  } free_withs{withs};
  for (int i = 0; i < pe_num; i++) {
    DataEj *e = get_data_ej(qid, step, pes[i].slot);
    if (e != nullptr && e->tag == TAG_WITHQRY_EJ) withs.add(static_cast<WithQryEj *>(e));
  }
  if (withs.count == 0) return;
  auto **list = static_cast<WithQryEj **>(mc_alloc0(curr_mem(), sizeof(WithQryEj *) * static_cast<size_t>(withs.count)));
  struct ListFree {
    WithQryEj **p;
    ~ListFree() { mc_free(p); }
  } list_free{list};
  for (int i = 0; i < withs.count; i++) list[i] = withs[i];
  run.withs = list;
  run.with_num = withs.count;
  // Every worker but the first prepares on a task of its own; the first on
  // this thread, so that one PE needs no task.
  try {
    for (int i = 1; i < withs.count; i++) {
      EjCommon c{qid, step, 0, list[i]->lpu, 0, 0, 0, 0, nullptr, PE{0, 0}, 0, nullptr, 0, nullptr, nullptr};
      auto *p = new_ejector<WithPrepEj>(c, list[i], &run);
      {
        std::lock_guard<std::mutex> g(run.m);
        run.left++;
      }
      std::lock_guard<std::mutex> g(ej_stripe(p->stripe));
      ej_start_locked(p);
    }
  } catch (ZPEx &e) {
    sq_note_error(run, e.level, e.number);
    sq_abort_all(run);
  }
  bool failed;
  {
    std::lock_guard<std::mutex> g(run.m);
    failed = run.number != 0;
  }
  if (!failed) {
    try {
      list[0]->prepare();
    } catch (ZPEx &e) {
      sq_note_error(run, e.level, e.number);
      sq_abort_all(run);
    }
  }
  // The tasks end once their inputs end; an interrupt of this statement
  // aborts them.
  bool interrupted = false;
  {
    std::unique_lock<std::mutex> g(run.m);
    while (run.left > 0) {
      if (run.cv.wait_for(g, std::chrono::milliseconds(50)) == std::cv_status::timeout && !interrupted &&
          take_interrupt()) {
        interrupted = true;
        g.unlock();
        sq_abort_all(run);
        g.lock();
      }
    }
  }
  if (interrupted) zp_raise(4, ERR_ABORT);
  if (run.number != 0) zp_raise2(run.level, run.number);
}

// ---- creation ----------------------------------------------------------------------

namespace {

const EjArg *sq_arg(const EjRequest &r, const char *name) { return ej_req_arg(r, name); }
int64_t sq_num(const EjRequest &r, const char *name) { return sq_arg(r, name)->num; }
template <class T>
T *sq_ptr(const EjRequest &r, const char *name) {
  return static_cast<T *>(const_cast<void *>(sq_arg(r, name)->ptr));
}

// Registers ej with the plan's workspace size; a consumer without producers
// starts at once.
void sq_finish(DataEj *ej, bool no_producers) {
  if (ej->ws_size < ej_run_ws_len()) ej->ws_size = ej_run_ws_len();
  reg_ejector(ej);
  if (no_producers) on_fire_ejector(ej->qid, ej->step, ej->lpu);
}

void sq_cre_subqry(const EjRequest &r) {
  const int n = static_cast<int>(sq_num(r, "target_num"));
  const int producers = static_cast<int>(sq_num(r, "producers"));
  EjCommon c{r.query_id, r.step,   r.parent_step, r.pe.slot, r.second_step,       r.mode, 0, r.pe_num, r.pes,
             r.consumer, r.key_num, r.keys,        n,         sq_ptr<Eval *>(r, "targets"), sq_ptr<Eval>(r, "filter")};
  auto *ej = new_ejector<SubQryEj>(c, sq_ptr<Eval>(r, "rownum_stop"), producers, false);
  sq_finish(ej, producers <= 0);
}

// Contract: one chained worker behind each listed child worker (of the
// child step, on this node, one per PE, not started yet and not chained
// already; else 245, or 1125 for another node), sending to the run's PEs;
// registered so that its consumers' flow receipts and a cancel reach it.
void sq_cre_chain(const EjRequest &r) {
  const int n = static_cast<int>(sq_num(r, "target_num"));
  const int run_num = static_cast<int>(sq_num(r, "run_pe_num"));
  auto *run_pes = sq_ptr<PE>(r, "run_pes");
  const auto child_step = static_cast<uint16_t>(sq_num(r, "child_step"));
  for (int i = 0; i < r.pe_num; i++) {
    if (r.pes[i].node != static_cast<uint16_t>(my_node_id)) zp_raise(ZP_ERROR, ERR_NODE_FAILED);
    // Two child workers on one PE would give two chained workers one key,
    // and the flow receipts of the second would never find it.
    if (get_data_ej(r.query_id, r.step, r.pes[i].slot) != nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    EjCommon c{r.query_id, r.step,   r.parent_step, r.pes[i].slot, r.second_step, r.mode, 0, run_num, run_pes,
               r.consumer, r.key_num, r.keys,        n,             sq_ptr<Eval *>(r, "targets"), sq_ptr<Eval>(r, "filter")};
    ej_chain_behind(new_ejector<SubQryEj>(c, nullptr, 0, true), child_step);
  }
}

void sq_cre_with_qry(const EjRequest &r) {
  const int n = static_cast<int>(sq_num(r, "target_num"));
  const int producers = static_cast<int>(sq_num(r, "producers"));
  for (int i = 0; i < r.pe_num; i++) {
    EjCommon c{r.query_id, r.step, 0, r.pes[i].slot, 0, 0, 0, 0, nullptr, PE{0, 0}, 0, nullptr,
               n,          sq_ptr<Eval *>(r, "targets"), nullptr};
    auto *ej = new_ejector<WithQryEj>(c, producers);
    if (ej->ws_size < ej_run_ws_len()) ej->ws_size = ej_run_ws_len();
    reg_ejector(ej);
  }
}

void sq_clean_with_qry(const EjRequest &r) {
  for (int i = 0; i < r.pe_num; i++) {
    DataEj *e = get_data_ej(r.query_id, r.step, r.pes[i].slot);
    if (e == nullptr || e->tag != TAG_WITHQRY_EJ) continue;
    unreg_ejector(e);
    delete_ejector(e);
  }
}

void sq_cre_with_ref(const EjRequest &r) {
  const int n = static_cast<int>(sq_num(r, "target_num"));
  const auto with_step = static_cast<uint16_t>(sq_num(r, "with_step"));
  for (int i = 0; i < r.pe_num; i++) {
    EjCommon c{r.query_id, r.step,   r.parent_step, r.pes[i].slot, r.second_step, r.mode, 0, r.pe_num, r.pes,
               r.consumer, r.key_num, r.keys,        n,             sq_ptr<Eval *>(r, "targets"), sq_ptr<Eval>(r, "filter")};
    auto *ej = new_ejector<WithRefEj>(c, with_step);
    sq_finish(ej, false);
  }
}

}  // namespace

bool ej_subq_create(const EjRequest &req) {
  const char *c = req.call;
  if (std::strcmp(c, "rfc_cre_subqry_ej") == 0) {
    sq_cre_subqry(req);
  } else if (std::strcmp(c, "rmc_cre_subqry_chain") == 0) {
    sq_cre_chain(req);
  } else if (std::strcmp(c, "rmc_cre_with_qry_ej") == 0) {
    sq_cre_with_qry(req);
  } else if (std::strcmp(c, "rmc_prepare_with_qry_ej") == 0) {
    ej_prepare_with(req.query_id, req.step, req.pe_num, req.pes);
  } else if (std::strcmp(c, "rmc_clean_with_qry_ej") == 0) {
    sq_clean_with_qry(req);
  } else if (std::strcmp(c, "rmc_cre_with_ref_ej") == 0) {
    sq_cre_with_ref(req);
  } else {
    return false;
  }
  return true;
}

// ---- the tree check ----------------------------------------------------------------

namespace {

// The workers' check of every node, a ROWNUM of the one sub-query (p)
// admitted, sub-links refused when nothing is admitted.
struct SqSeen {
  Scan *own;  // the sub-query whose ROWNUM its standalone worker counts; null: none
};
signed char sq_refuses(Eval *e, void *p, void *) {
  if (e == nullptr) return -1;
  auto *seen = static_cast<SqSeen *>(p);
  if (e->tag == T_EvRownum) return seen->own != nullptr && reinterpret_cast<EvRownum *>(e)->scan == seen->own ? -1 : 1;
  if (seen->own == nullptr && e->tag == T_SubLk) return 1;
  return ej_expr_node_ok(e) ? -1 : 1;
}
bool sq_expr_ok(Eval *e, SqSeen &seen) { return e == nullptr || ej_walk_eval(e, sq_refuses, &seen) < 0; }

// A FROM sub-query runs in workers when it has a tree that does. The one-
// node form (ROWNUM, a sub-link reading an outer query, a sub-query child)
// runs one worker counting its own ROWNUM; the chained form reads no ROWNUM
// and no sub-link.
bool sq_subqry_ok(SubQry *s) {
  if (s->child == nullptr) return false;
  const bool chained = !s->one_node && s->child->tag != TAG_SUB_QRY;
  SqSeen seen{chained ? nullptr : s};
  for (int i = 0; i < s->target_num; i++)
    if (s->targets == nullptr || s->targets[i] == nullptr || !sq_expr_ok(s->targets[i], seen)) return false;
  if (!sq_expr_ok(s->filter, seen) || !sq_expr_ok(s->rownum_stop, seen)) return false;
  if (chained && s->rownum_stop != nullptr) return false;
  return ej_tree_ok(s->child);
}

// A WITH reference runs in workers when it has no residual (its sub-
// queries read the delivered values on the query's thread) and its item's
// plan and columns can run in workers too (the item is then materialised by
// workers).
bool sq_withref_ok(WithRef *w) {
  if (w->with == nullptr || w->residual != nullptr) return false;
  WithQry *q = w->with;
  return ej_exprs_ok(w->targets, w->target_num) && ej_expr_ok(w->filter) && ej_exprs_ok(q->targets, q->target_num) &&
         ej_tree_ok(q->plan);
}

}  // namespace

int ej_subq_tree_ok(Scan *t) {
  if (t == nullptr) return -1;
  if (t->tag == TAG_SUB_QRY) return sq_subqry_ok(static_cast<SubQry *>(t)) ? 1 : 0;
  if (t->tag == TAG_WITH_REF) return sq_withref_ok(static_cast<WithRef *>(t)) ? 1 : 0;
  return -1;
}
