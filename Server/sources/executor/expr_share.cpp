// Repeated values of one row's expression list: see expr_share.h.
#include "executor/expr_share.h"

#include <cstring>

#include "executor/expr_eval.h"
#include "frame/memctx.h"
#include "parser/eval_nodes.h"
#include "parser/nodes.h"
#include "types/zpvar.h"

namespace {

// Trees larger than this are not looked at: the comparison runs once per
// plan, but lists of long expressions should not make planning slow.
constexpr int kMostNodes = 64;

// Whether a value of this type may be handed on as a borrowed copy: no
// composite or collection value, whose cell may own an object.
bool plain_type(TypeID t) { return t > 0 && t < 1000; }

// Contract: true when a and b are trees of the shared kinds that compute the
// same value for any row; *budget bounds the nodes visited.
bool same(const Eval *a, const Eval *b, int *budget) {
  if (a == nullptr || b == nullptr) return a == b;
  if (--*budget < 0) return false;
  if (a->tag != b->tag || a->type != b->type) return false;
  switch (a->tag) {
    case T_EvFieldVal: {
      const auto *x = reinterpret_cast<const EvFieldVal *>(a);
      const auto *y = reinterpret_cast<const EvFieldVal *>(b);
      return x->col_no == y->col_no && x->typmod == y->typmod && x->src_cset == y->src_cset &&
             x->dst_cset == y->dst_cset;
    }
    case T_EvScanData: {
      const auto *x = reinterpret_cast<const EvScanData *>(a);
      const auto *y = reinterpret_cast<const EvScanData *>(b);
      return x->scan == y->scan && x->col_no == y->col_no;
    }
    case T_EvConst: {
      const ZPVar &x = reinterpret_cast<const EvConst *>(a)->value;
      const ZPVar &y = reinterpret_cast<const EvConst *>(b)->value;
      if (var_is_null(&x) || var_is_null(&y)) return var_is_null(&x) && var_is_null(&y);
      if ((x.flags & VAR_OBJECT) || (y.flags & VAR_OBJECT) || x.len != y.len) return false;
      return x.len == 0 || std::memcmp(var_data(&x), var_data(&y), x.len) == 0;
    }
    case T_ParamVal: {
      const auto *x = reinterpret_cast<const ParamVal *>(a);
      const auto *y = reinterpret_cast<const ParamVal *>(b);
      return x->pos == y->pos && x->typmod == y->typmod;
    }
    case T_EvCast: {
      const auto *x = reinterpret_cast<const EvCast *>(a);
      const auto *y = reinterpret_cast<const EvCast *>(b);
      return x->from == y->from && x->to == y->to && x->typmod == y->typmod && same(x->arg, y->arg, budget);
    }
    case T_EvOper: {
      const auto *x = reinterpret_cast<const EvOper *>(a);
      const auto *y = reinterpret_cast<const EvOper *>(b);
      return x->oper_id == y->oper_id && x->fn == y->fn && x->like == nullptr && y->like == nullptr &&
             same(x->left, y->left, budget) && same(x->right, y->right, budget) && same(x->third, y->third, budget);
    }
    default:
      return false;
  }
}

// An earlier item equal to e whose value may be handed on, or -1.
int16_t earlier_item(Eval *const *items, int before, const Eval *e) {
  if (e == nullptr || !plain_type(e->type)) return -1;
  for (int j = 0; j < before; j++) {
    if (items[j] == nullptr) continue;
    int budget = kMostNodes;
    if (same(items[j], e, &budget)) return static_cast<int16_t>(j);
  }
  return -1;
}

// Whether e is a tree of the shared kinds (or null): what a pick's result
// or ELSE value must be for its run to be computed together.
bool shared_kinds(const Eval *e) {
  int budget = kMostNodes;
  return e == nullptr || same(e, e, &budget);
}

// The key of item e when it is a pick whose values are of the shared kinds,
// else null; *kind its comparison's operand kind.
const Eval *pick_key(const Eval *e, uint8_t *kind) {
  const Eval *key = exec_case_pick_key(e, kind);
  if (key == nullptr) return nullptr;
  const auto *c = reinterpret_cast<const EvCase *>(e);
  return shared_kinds(c->whens->result) && shared_kinds(c->else_val) ? key : nullptr;
}

}  // namespace

bool expr_share_same(const Eval *a, const Eval *b) {
  int budget = kMostNodes;
  return same(a, b, &budget);
}

ExprShare *expr_share_plan(MemCtx *ctx, Eval *const *items, int n) {
  if (n < 2 || n > INT16_MAX) return nullptr;
  ShareStep *steps = nullptr;
  auto make_steps = [&] {
    if (ctx == nullptr) ctx = curr_mem();
    if (steps == nullptr) {
      steps = static_cast<ShareStep *>(mc_alloc(ctx, sizeof(ShareStep) * static_cast<size_t>(n)));
      for (int j = 0; j < n; j++) steps[j] = ShareStep{-1, -1, -1, nullptr};
    }
  };
  for (int k = 1; k < n; k++) {
    ShareStep st{-1, -1, -1, nullptr};
    Eval *e = items[k];
    if (e == nullptr) continue;
    st.whole = earlier_item(items, k, e);
    if (st.whole < 0 && e->tag == T_EvOper) {
      const auto *o = reinterpret_cast<const EvOper *>(e);
      if (o->like == nullptr && o->left != nullptr && o->right != nullptr && o->third == nullptr) {
        st.left = earlier_item(items, k, o->left);
        if (st.left < 0) st.right = earlier_item(items, k, o->right);
      }
    }
    if (st.whole < 0 && st.left < 0 && st.right < 0) continue;
    make_steps();
    steps[k] = st;
  }
  // Runs of picks over one key among the items computed as they stand.
  auto plain = [&](int j) {
    return steps == nullptr || (steps[j].whole < 0 && steps[j].left < 0 && steps[j].right < 0);
  };
  for (int j = 0; j < n;) {
    uint8_t kind = 0, next_kind = 0;
    const Eval *key = plain(j) ? pick_key(items[j], &kind) : nullptr;
    int end = j + 1;
    if (key != nullptr)
      while (end < n && plain(end)) {
        const Eval *next = pick_key(items[end], &next_kind);
        if (next == nullptr || next_kind != kind || !expr_share_same(key, next)) break;
        end++;
      }
    if (end - j >= 2) {
      make_steps();
      steps[j].picks = exec_case_picks_plan(ctx, items + j, end - j);
    }
    j = end;
  }
  if (steps == nullptr) return nullptr;
  auto *s = static_cast<ExprShare *>(mc_alloc(ctx, sizeof(ExprShare)));
  s->n = n;
  s->steps = steps;
  return s;
}

int expr_share_eval(const ExprShare *s, Eval *const *items, int j, ZPVar *cells, char *ws) {
  const ShareStep &st = s->steps[j];
  if (st.picks != nullptr) {
    exec_case_picks(st.picks, cells + j, ws);
    return st.picks->n;
  }
  if (st.whole >= 0) {
    ev_borrow(&cells[j], &cells[st.whole]);
    return 1;
  }
  const auto *op = reinterpret_cast<const EvOper *>(items[j]);
  if (st.left >= 0)
    exec_oper_given(op, 0, &cells[st.left], &cells[j], ws);
  else if (st.right >= 0)
    exec_oper_given(op, 1, &cells[st.right], &cells[j], ws);
  else
    exec_compute_item(items[j], &cells[j], ws);
  return 1;
}
