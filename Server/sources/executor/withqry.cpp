// WITH queries and their references: see withqry.h.
#include "executor/withqry.h"

#include <cstring>

#include "executor/ejcreate_iface.h"
#include "executor/hashtab.h"
#include "executor/prun.h"
#include "executor/workspace.h"
#include "frame/error.h"
#include "storage/expr_iface.h"
#include "storage/spill.h"
#include "storage/srow.h"

namespace {

// The target values of one materialisation and the temporary row buffer of
// the spill path, freed however the materialisation ends.
struct WqRowCells {
  ZPVar *vals;
  int n;
  char *tmp = nullptr;
  explicit WqRowCells(int count) : vals(values_alloc(count)), n(count) {}
  ~WqRowCells() {
    if (tmp) mc_free(tmp);
    values_free(vals, n);
  }
  WqRowCells(const WqRowCells &) = delete;
  WqRowCells &operator=(const WqRowCells &) = delete;
};

// Builds one row of n values (data length dlen, header length hlen) in a
// temporary buffer of the current context and appends it to the file.
void wq_spill_row(VFile *file, WqRowCells &cells, int hlen, int dlen) {
  cells.tmp = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(hlen + dlen)));
  build_srow(cells.vals, cells.n, cells.tmp, hlen, dlen);
  vf_write_srow1(file, reinterpret_cast<SRow *>(cells.tmp));
  mc_free(cells.tmp);
  cells.tmp = nullptr;
}

// Releases what a materialisation kept (pool blocks, row vector, spill
// file) and zeroes the counters and flags. A part never set up (a zeroed
// workspace) has nothing to release.
void wq_release(WithQry::State *s) {
  if (s->pool.ring.next != nullptr) free_sga_mems(&s->pool);
  std::memset(static_cast<void *>(&s->pool), 0, sizeof s->pool);
  s->rows.clear();
  VFile *f = s->spill;
  s->spill = nullptr;
  s->row_num = 0;
  s->prepared = 0;
  s->spilled = 0;
  if (f) delete_vfile(f);
}

// The thread's current row made the given row body until the scope ends,
// however it ends.
class WqCurRow {
 public:
  explicit WqCurRow(const char *body) : saved_(cur_row()) {
    CurRow &cr = cur_row();
    cr.body = body;
    cr.pos = 0;
    cr.rec_id = 0;
    cr.ver = 0;
    cr.rec_id = 0;
  }
  ~WqCurRow() { cur_row() = saved_; }
  WqCurRow(const WqCurRow &) = delete;
  WqCurRow &operator=(const WqCurRow &) = delete;

 private:
  CurRow saved_;
};

}  // namespace

// ---- WithQry ------------------------------------------------------------------

WithQry::WithQry(MemCtx *, int n, Eval **tgts, Scan *p, uint16_t stp)
    : step(stp),
      ws_off(ws_reserve(static_cast<int32_t>(sizeof(State)))),
      target_num(n),
      plan(p),
      targets(tgts),
      name(nullptr) {}

int64_t WithQry::row_count(char *ws) const { return state(ws)->row_num; }

// Contract: once per execution (the prepared flag). The plan's rows, as the
// targets evaluate them, are kept as row images in pool blocks, in plan
// order; the first row the pool refuses moves every kept row, in order, to
// one spill file, which takes that row and every later one. The flag is set
// only when the plan has ended; after an error it stays clear and clean
// releases what was kept so far.
void WithQry::prepare(char *ws) {
  State *s = state(ws);
  if (s->prepared) return;
  wq_release(s);
  init_sga_ctl(&s->pool);
  plan->init(ws);
  if (!plan->begin(ws)) {
    plan->stop(ws);
    s->prepared = 1;
    return;
  }
  WqRowCells cells(target_num);
  const int n = target_num;
  while (plan->next(ws)) {
    for (int i = 0; i < n; i++) compute_expr(targets[i], &cells.vals[i], ws);
    const int dlen = count_vars_len(cells.vals, n);
    const int hlen = srow_header_len(n, dlen);
    if (s->spilled) {
      wq_spill_row(s->spill, cells, hlen, dlen);
    } else if (char *at = static_cast<char *>(alloc_sga_mem(&s->pool, hlen + dlen))) {
      build_srow(cells.vals, n, at, hlen, dlen);
      s->rows.add(reinterpret_cast<SRow *>(at));
    } else {
      s->spill = create_vfile(true);
      s->spilled = 1;
      for (int i = 0; i < s->rows.count; i++) vf_write_srow1(s->spill, s->rows[i]);
      free_sga_mems(&s->pool);
      s->rows.clear();
      wq_spill_row(s->spill, cells, hlen, dlen);
    }
    s->row_num++;
  }
  plan->stop(ws);
  if (s->spill) vf_release_buff(s->spill);
  s->prepared = 1;
}

// Contract: the plan's workers deliver to this item's step in turn; every
// PE gets a WITH-query worker, then the plan's workers start and the nodes
// materialise. An ordinary error of those calls (levels up to 3) cancels
// the started workers before it passes on; graver errors pass unchanged.
void WithQry::prepare(char *ws, uint64_t query_id, int n, PE *pes) {
  XVector<EjeNode> ejs;
  const int producers = plan->run(ws, query_id, n, pes, step, no_pe(), DIST_TURN, 0, nullptr, ejs, nullptr);
  try {
    rmc_cre_with_qry_ej(ws, query_id, step, n, pes, target_num, targets, producers);
    fire_ejectors(ejs, query_id);
    rmc_prepare_with_qry_ej(ws, query_id, step, n, pes);
  } catch (ZPEx1 &) {
    cancel_ejectors(ejs, query_id);
    throw;
  }
  ejs.clear();
}

// Contract: in memory the position is the index of the last row returned;
// in the file it is the byte position of the next record (a negative one
// reads from the start). A record of length 0 or the file's end ends the
// rows.
const char *WithQry::next_row(char *ws, ZPVar &buffer, int64_t &position) {
  State *s = state(ws);
  if (!s->spilled) {
    if (position >= s->row_num - 1) return nullptr;
    position++;
    return reinterpret_cast<const char *>(s->rows[static_cast<int>(position)]);
  }
  if (position < 0) position = 0;
  if (position >= s->spill->length) return nullptr;
  if (!vf_pread_row(s->spill, position, &buffer)) return nullptr;
  position += static_cast<int64_t>(buffer.len) + 2;
  return var_data(&buffer);
}

void WithQry::clean(char *ws) { wq_release(state(ws)); }

void WithQry::clean(uint64_t query_id, int n, PE *pes) { rmc_clean_with_qry_ej(query_id, step, n, pes); }

// ---- WithRef ------------------------------------------------------------------

WithRef::WithRef(MemCtx *, int n, Eval **tgts, WithQry *w, Eval *f, uint16_t step, uint8_t step2)
    : Scan(TAG_WITH_REF, sizeof(State)), with(w) {
  target_num = n;
  targets = tgts;
  filter = f;
  step_no = step;
  input_no = step2;
}

// Contract: frees what an earlier execution left, materialises the WITH
// query when no other reference has in this execution, and starts before
// the first row.
void WithRef::init(char *ws) {
  State *s = state<State>(ws);
  values_free(s->values, target_num);
  var_free(&s->buffer);
  std::memset(static_cast<void *>(s), 0, sizeof *s);
  s->position = -1;
  with->prepare(ws);
  s->values = values_alloc(target_num);
}

bool WithRef::begin(char *ws) {
  State *s = state<State>(ws);
  s->rows = 0;
  s->done = 0;
  s->position = -1;
  return with->row_count(ws) > 0;
}

// Contract: the stored rows in order, each published as the thread's current
// row while the filter (only TRUE passes), the targets and then the residual
// (only TRUE passes; it reads the delivered values) are evaluated; the
// previous current row is back afterwards, also after an error.
bool WithRef::next(char *ws) {
  if (!row_step(ws)) return false;
  State *s = state<State>(ws);
  for (;;) {
    const char *row = with->next_row(ws, s->buffer, s->position);
    if (!row) {
      s->done = 1;
      return false;
    }
    WqCurRow cur(row);
    if (!cond_holds(filter, ws)) continue;
    eval_targets(ws);
    if (residual != nullptr && !cond_holds(residual, ws)) continue;
    return true;
  }
}

void WithRef::pause(char *) {}
void WithRef::stop(char *) {}

void WithRef::clean(char *ws) {
  State *s = state<State>(ws);
  values_free(s->values, target_num);
  var_free(&s->buffer);
}

// Contract: see prun.h. One WITH-reference worker on every PE, each reading
// what its node's WITH-query worker kept; every PE's worker produces and,
// having no input of its own, is started with the plan's leaves.
int WithRef::run(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t parent_step, PE consumer,
                 int32_t mode, int32_t key_num, Eval **keys, XVector<EjeNode> &start, XVector<EjeNode> *producers) {
  rmc_cre_with_ref_ej(ws, query_id, step_no, static_cast<uint16_t>(parent_step), input_no,
                      static_cast<uint8_t>(mode), pe_num, pes, consumer, key_num, keys, target_num, targets, filter,
                      with->step);
  for (int i = 0; i < pe_num; i++) {
    eje_note(&start, pes[i].node, step_no, pes[i].slot);
    eje_note(producers, pes[i].node, step_no, pes[i].slot);
  }
  return pe_num;
}
