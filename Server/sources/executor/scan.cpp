// The executor's operator base: see scan.h.
#include "executor/scan.h"

#include "frame/error.h"
#include "parser/eval_nodes.h"
#include "storage/expr_iface.h"
#include "types/zpvar.h"

Scan::Scan(int32_t node_tag, int32_t state_size)
    : tag(node_tag),
      ws_off(ws_reserve(state_size)),
      target_num(0),
      parallel(0),
      step_no(0),
      input_no(0),
      read_in_place(0),
      lock_rows(0),
      read_newest(0),
      est_rows(0),
      est_cost(0),
      path(nullptr),
      matched(0),
      targets(nullptr),
      join_cond(nullptr),
      filter(nullptr) {}

void Scan::init(char *) {}
bool Scan::begin(char *) { return false; }
bool Scan::next(char *) { return false; }
bool Scan::marked(char *) { return false; }
void Scan::mark(char *) {}
void Scan::label(char *) {}
void Scan::rewind(char *) {}
void Scan::pause(char *) {}
void Scan::stop(char *) {}
void Scan::clean(char *) {}
bool Scan::is_tab_scan() const { return false; }
int Scan::run(char *, uint64_t, int, PE *, uint32_t, PE, int32_t, int32_t, Eval **, XVector<EjeNode> &,
              XVector<EjeNode> *) {
  return 0;
}
uint32_t Scan::get_matched() const { return matched; }
MergeMatch *Scan::merge_match() { return nullptr; }

void Scan::eval_targets(char *ws) const {
  ZPVar *vals = op_state(ws)->values;
  for (int i = 0; i < target_num; i++) compute_expr(targets[i], &vals[i], ws);
}

bool is_const_expr(const Eval *e) { return e && e->tag == T_EvConst; }

// Contract: only a constant condition is looked at, evaluated once into a
// zeroed cell; a value that is not TRUE ends the operator (done) before any
// input or storage is touched. A constant TRUE and any other condition
// leave the operator alone.
bool cond_holds(Eval *cond, char *ws) {
  if (!cond) return true;
  ZPVar v{};
  compute_expr(cond, &v, ws);
  bool yes = var_is_true(&v);
  var_free(&v);
  return yes;
}

bool Scan::const_guard(char *ws, Eval *cond) const {
  if (!is_const_expr(cond) || cond_holds(cond, ws)) return false;
  op_state(ws)->done = 1;
  return true;
}

// Contract: row_step (scan.h) after its done test, when the interrupt word
// may be set: the row count, then the interrupt word (read and cleared):
// 101 runs this operator's stop and raises error 1 at level 4; any other
// value is dropped. With interrupt_first the word is read before the row is
// counted, so a stopped operator does not count the call.
bool Scan::row_step_word(char *ws, bool interrupt_first) {
  OpState *s = op_state(ws);
  if (!interrupt_first) s->rows++;
  if (take_interrupt()) {
    stop(ws);
    zp_raise(4, ERR_ABORT);
  }
  if (interrupt_first) s->rows++;
  return true;
}
