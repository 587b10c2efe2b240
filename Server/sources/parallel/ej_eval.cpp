// Each ejector's own copy of its expressions: see ej_eval.h.
#include "parallel/ej_eval.h"

#include <algorithm>
#include <cstring>

#include "executor/expr_build.h"
#include "executor/expr_param.h"
#include "executor/sublk.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parallel/ej_ops.h"
#include "parser/nodes.h"
#include "parser/treefuncs.h"
#include "storage/expr_iface.h"
#include "types/registry.h"
#include "types/zpvar.h"

namespace {

// Innermost scope open on this thread, or null outside one. With a scope set, constant and
// param_value take values from its cache; without one they compute directly and pass no workspace.
thread_local EjFoldScope *t_fold = nullptr;

// An unchecked cast: the caller must have tested e->tag first, as the switch cases below do.
template <class T>
inline T *node_as(Eval *e) {
  return reinterpret_cast<T *>(e);
}

// Picks the nodes that copy replaces by a constant. It has to stay in step with worker_refuses: a
// sub-query admitted there but not folded here would fall to copy's default and be shared between
// ejectors.
bool folded_here(Eval *e) {
  switch (e->tag) {
    case T_ParamVal:
      return true;
    case T_SubLk: {
      auto *s = reinterpret_cast<SubLk *>(e);
      return s->kind == SUBLK_SCALAR && !s->correlated;
    }
    case T_EvFuncall:
      return ej_session_const(node_as<EvFuncall>(e));
    default:
      return false;
  }
}

// Computes e on this thread into a cell the caller frees.
void compute_here(Eval *e, char *ws, ZPVar *out) {
  // Raised before *out is reset, so a caller that frees its cell on failure has to initialise it
  // first, as constant does with v. Parameters and session calls pass with a null workspace.
  if (e->tag == T_SubLk && ws == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  *out = ZPVar{};
  compute_expr(e, out, ws);
}

// Recursive copier: copy handles one node and calls list for arrays of children and clone for the
// node itself. What it builds is allocated in ctx and not freed piece by piece, so a copy
// abandoned by a raise stays there until ctx goes.
struct Dup {
  MemCtx *ctx;

  Eval **list(Eval **v, int n, int depth) {
    if (v == nullptr) return nullptr;
    // At least one slot is allocated, so an empty but non-null array stays non-null in the copy.
    // Null elements stay null.
    auto **r = static_cast<Eval **>(mc_alloc0(ctx, sizeof(Eval *) * static_cast<size_t>(n > 0 ? n : 1)));
    for (int i = 0; i < n; i++) r[i] = copy(v[i], depth);
    return r;
  }

  // A shallow copy: after it the child pointers still lead into the source tree, so each case in
  // copy must overwrite those it does not mean to share. T has to be the struct used for that tag,
  // because sizeof(T) bytes are read from e.
  template <class T>
  T *clone(Eval *e) {
    auto *n = reinterpret_cast<T *>(mcNewNode(ctx, sizeof(T), static_cast<NodeTag>(e->tag)));
    std::memcpy(static_cast<void *>(n), e, sizeof(T));
    return n;
  }

  Eval *constant(Eval *e) {
    // The cached value stays owned by the scope, so nothing is freed here.
    if (t_fold != nullptr) return make_const_node(ctx, const_cast<ZPVar *>(t_fold->value_of(e)), e->type);
    ZPVar v{};
    try {
      compute_here(e, nullptr, &v);
      Eval *c = make_const_node(ctx, &v, e->type);
      // The cell is freed as soon as the node is made, so this relies on the node keeping nothing
      // that points into v.
      var_free(&v);
      return c;
    } catch (...) {
      var_free(&v);
      throw;
    }
  }

  // The result points either into the scope's cache or to tmp. The caller frees tmp in both cases;
  // with a scope it is simply still empty.
  const ZPVar *param_value(Eval *e, ZPVar *tmp) {
    if (t_fold != nullptr) return t_fold->value_of(e);
    compute_here(e, nullptr, tmp);
    return tmp;
  }

  Eval *in_list(Eval *e, int depth) {
    auto *s = node_as<InNode>(e);
    auto *n = clone<InNode>(e);
    n->left = copy(s->left, depth);
    // The clone brought along the source's parameter list, hash and workspace offset. They are
    // reset so that the copy does not use the source's execution state; param_items is rebuilt
    // below from the items that are not parameters.
    n->param_items = nullptr;
    n->param_hash = nullptr;
    n->null_params = 0;
    n->ws_off = -1;
    const auto *cs = static_cast<const InItemSet *>(s->const_hash);
    // Parameters are counted first because vals is allocated once and never grows. With 3
    // constants and 2 parameters the capacity is 5; if one parameter is null, n ends at 4, nulls
    // goes up by one and a slot stays unused. A list with neither constants nor parameters gets no
    // set at all, and const_hash is then null.
    int params = 0;
    foreach_cell(c, s->param_items) if (is_a(lfirst(c), T_ParamVal)) params++;
    InItemSet *ns = nullptr;
    if (cs != nullptr || params > 0) {
      const int cap = (cs != nullptr ? cs->n : 0) + params;
      ns = static_cast<InItemSet *>(mc_alloc0(ctx, sizeof(InItemSet)));
      ns->vals = static_cast<ZPVar *>(mc_alloc0(ctx, sizeof(ZPVar) * static_cast<size_t>(cap > 0 ? cap : 1)));
      if (cs != nullptr) {
        for (int i = 0; i < cs->n; i++) copy_value_into(ctx, &ns->vals[i], &cs->vals[i]);
        ns->n = cs->n;
        ns->nulls = cs->nulls;
      }
    }
    // Parameter items join the constant set with this execution's values;
    // any other item is copied and evaluated per row as before.
    foreach_cell(c, s->param_items) {
      auto *item = static_cast<Eval *>(lfirst(c));
      if (!is_a(item, T_ParamVal)) {
        n->param_items = mc_lappend(ctx, n->param_items, copy(item, depth));
        continue;
      }
      ZPVar tmp{};
      const ZPVar *v = param_value(item, &tmp);
      if (var_is_null(v))
        ns->nulls++;
      else
        copy_value_into(ctx, &ns->vals[ns->n++], v);
      var_free(&tmp);
    }
    // Parameter values were appended behind the constants, so the order has to be restored:
    // constants 2, 5, 9 and parameter 4 stand as 2, 5, 9, 4 and become 2, 4, 5, 9. Duplicates are
    // kept. Without parameters the source's order is already carried over.
    if (params > 0 && s->cmp != nullptr) {
      EvCmpFn cmp = s->cmp;
      std::stable_sort(ns->vals, ns->vals + ns->n, [cmp](const ZPVar &a, const ZPVar &b) {
        return cmp(const_cast<char *>(var_data(&a)), static_cast<int>(a.len), const_cast<char *>(var_data(&b)),
                   static_cast<int>(b.len)) < 0;
      });
    }
    n->const_hash = ns;
    return reinterpret_cast<Eval *>(n);
  }

  Eval *copy(Eval *e, int depth) {
    if (e == nullptr) return nullptr;
    // depth is passed by value, so it counts the levels on the path from the root, not the nodes
    // copied: siblings do not add up.
    if (++depth > TREE_MAX_DEPTH) tree_too_deep("parallel expression copy");
    // Tested before the switch, so the arguments of a folded call and the inside of a folded
    // sub-query are not copied; only the value goes into the new tree.
    if (folded_here(e)) return constant(e);
    switch (e->tag) {
      case T_EvFieldVal: {
        auto *n = clone<EvFieldVal>(e);
        n->col_expr = copy(node_as<EvFieldVal>(e)->col_expr, depth);
        return reinterpret_cast<Eval *>(n);
      }
      case T_EvIdxVal: return reinterpret_cast<Eval *>(clone<EvIdxVal>(e));
      case T_EvScanData: return reinterpret_cast<Eval *>(clone<EvScanData>(e));
      case T_EvInputCol: return reinterpret_cast<Eval *>(clone<EvInputCol>(e));
      case T_EvCountStar: return reinterpret_cast<Eval *>(clone<EvCountStar>(e));
      // Its own node, so that a sub-query worker can point it at its counter.
      case T_EvRownum: return reinterpret_cast<Eval *>(clone<EvRownum>(e));
      case T_EvConst: {
        auto *n = clone<EvConst>(e);
        // The clone copied the value cell bytewise, so the payload is copied again to give the
        // node one of its own.
        copy_value_into(ctx, &n->value, &node_as<EvConst>(e)->value);
        return reinterpret_cast<Eval *>(n);
      }
      case T_EvFuncall: {
        auto *s = node_as<EvFuncall>(e);
        auto *n = clone<EvFuncall>(e);
        n->args = list(s->args, s->argc, depth);
        if (s->arg_types != nullptr) {
          // One slot more than argc keeps the size above zero for a call without arguments; the
          // extra slot stays zero.
          n->arg_types = static_cast<TypeID *>(mc_alloc0(ctx, sizeof(TypeID) * static_cast<size_t>(s->argc + 1)));
          for (int i = 0; i < s->argc; i++) n->arg_types[i] = s->arg_types[i];
        }
        return reinterpret_cast<Eval *>(n);
      }
      case T_EvConstructor: {
        auto *n = clone<EvConstructor>(e);
        n->args = list(node_as<EvConstructor>(e)->args, node_as<EvConstructor>(e)->argc, depth);
        return reinterpret_cast<Eval *>(n);
      }
      case T_ArrayCommon: {
        auto *s = node_as<ArrayCommon>(e);
        auto *n = clone<ArrayCommon>(e);
        n->items = reinterpret_cast<void **>(list(reinterpret_cast<Eval **>(s->items), s->count, depth));
        return reinterpret_cast<Eval *>(n);
      }
      case T_EvCast:
      case T_EvXmlCast: {
        auto *n = clone<EvCast>(e);
        n->arg = copy(node_as<EvCast>(e)->arg, depth);
        return reinterpret_cast<Eval *>(n);
      }
      case T_EvOper: {
        auto *s = node_as<EvOper>(e);
        auto *n = clone<EvOper>(e);
        n->left = copy(s->left, depth);
        n->right = copy(s->right, depth);
        n->third = copy(s->third, depth);
        return reinterpret_cast<Eval *>(n);
      }
      case T_EvBoolTest: {
        auto *n = clone<EvBoolTest>(e);
        n->arg = copy(node_as<EvBoolTest>(e)->arg, depth);
        return reinterpret_cast<Eval *>(n);
      }
      case T_EvIsNull:
      case T_EvIsNotNull:
      case T_EvNot: {
        auto *n = clone<EvUnary>(e);
        n->arg = copy(node_as<EvUnary>(e)->arg, depth);
        return reinterpret_cast<Eval *>(n);
      }
      case T_EvAnd:
      case T_EvOr: {
        auto *n = clone<EvBinary>(e);
        n->left = copy(node_as<EvBinary>(e)->left, depth);
        n->right = copy(node_as<EvBinary>(e)->right, depth);
        return reinterpret_cast<Eval *>(n);
      }
      case T_EvMax:
      case T_EvMin: {
        auto *n = clone<EvMinMax>(e);
        n->left = copy(node_as<EvMinMax>(e)->left, depth);
        n->right = copy(node_as<EvMinMax>(e)->right, depth);
        return reinterpret_cast<Eval *>(n);
      }
      case T_EvCoalesce: {
        auto *n = clone<EvCoalesce>(e);
        n->args = list(node_as<EvCoalesce>(e)->args, node_as<EvCoalesce>(e)->argc, depth);
        return reinterpret_cast<Eval *>(n);
      }
      case T_EvLeast:
      case T_EvGreatest: {
        auto *n = clone<EvLeastGreatest>(e);
        n->args = list(node_as<EvLeastGreatest>(e)->args, node_as<EvLeastGreatest>(e)->argc, depth);
        return reinterpret_cast<Eval *>(n);
      }
      case T_EvJsonDef: {
        auto *n = clone<EvJsonDef>(e);
        n->value = copy(node_as<EvJsonDef>(e)->value, depth);
        return reinterpret_cast<Eval *>(n);
      }
      case T_JsonValueNode: {
        auto *s = node_as<JsonValueNode>(e);
        auto *n = clone<JsonValueNode>(e);
        n->doc = copy(s->doc, depth);
        n->path = copy(s->path, depth);
        n->on_empty = copy(s->on_empty, depth);
        n->on_error = copy(s->on_error, depth);
        return reinterpret_cast<Eval *>(n);
      }
      case T_JsonMemberOfNode: {
        auto *n = clone<JsonMemberOfNode>(e);
        n->value = copy(node_as<JsonMemberOfNode>(e)->value, depth);
        n->doc = copy(node_as<JsonMemberOfNode>(e)->doc, depth);
        return reinterpret_cast<Eval *>(n);
      }
      case T_EvCase: {
        auto *s = node_as<EvCase>(e);
        auto *n = clone<EvCase>(e);
        // The clone's whens still leads to the source's arms, so it is cut first. tail then holds
        // the address of the link to fill next, which keeps the arms in order; the last next is
        // null from mc_alloc0.
        WhenNode **tail = &n->whens;
        *tail = nullptr;
        for (WhenNode *w = s->whens; w != nullptr; w = w->next) {
          auto *c = static_cast<WhenNode *>(mc_alloc0(ctx, sizeof(WhenNode)));
          c->cond = copy(w->cond, depth);
          c->result = copy(w->result, depth);
          *tail = c;
          tail = &c->next;
        }
        n->else_val = copy(s->else_val, depth);
        return reinterpret_cast<Eval *>(n);
      }
      case T_EvNvl: {
        auto *s = node_as<EvNvl>(e);
        auto *n = clone<EvNvl>(e);
        n->arg = copy(s->arg, depth);
        n->if_null = copy(s->if_null, depth);
        n->if_not_null = copy(s->if_not_null, depth);
        return reinterpret_cast<Eval *>(n);
      }
      case T_IfNode: {
        auto *s = node_as<IfNode>(e);
        auto *n = clone<IfNode>(e);
        n->cond = copy(s->cond, depth);
        n->then_val = copy(s->then_val, depth);
        n->else_val = copy(s->else_val, depth);
        return reinterpret_cast<Eval *>(n);
      }
      case T_InNode:
        return in_list(e, depth);
      case T_VInNode: {
        auto *s = node_as<VInNode>(e);
        auto *n = clone<VInNode>(e);
        const int cols = s->col_count;
        n->lefts = list(s->lefts, cols, depth);
        if (s->cmps != nullptr) {
          n->cmps = static_cast<EvCmpFn *>(mc_alloc0(ctx, sizeof(EvCmpFn) * static_cast<size_t>(cols > 0 ? cols : 1)));
          for (int i = 0; i < cols; i++) n->cmps[i] = s->cmps[i];
        }
        if (s->rows != nullptr) {
          n->rows = static_cast<Eval ***>(
              mc_alloc0(ctx, sizeof(Eval **) * static_cast<size_t>(s->row_count > 0 ? s->row_count : 1)));
          // Each row holds col_count expressions. Parameters in them become constants through
          // copy, one by one; unlike in in_list, no value set is built.
          for (int i = 0; i < s->row_count; i++) n->rows[i] = list(s->rows[i], cols, depth);
        }
        return reinterpret_cast<Eval *>(n);
      }
      default:
        // Not admitted by ej_expr_ok: whoever admits it reads it shared.
        return e;
    }
  }
};

// Gives -1 when there is no objection to this node and 1 to refuse it; ej_expr_ok and
// ej_expr_node_ok both test for a negative result.
signed char worker_refuses(Eval *e, void *, void *) {
  if (e == nullptr) return -1;
  switch (e->tag) {
    case T_ParamVal:
    case T_InNode:
      return -1;
    case T_SubLk: {
      auto *s = reinterpret_cast<SubLk *>(e);
      return s->kind == SUBLK_SCALAR && !s->correlated ? -1 : 1;
    }
    case T_EvFuncall: {
      auto *f = node_as<EvFuncall>(e);
      if (f->user_func != 0 || f->func == nullptr) return 1;
      const auto *m = static_cast<const Method *>(f->func);
      // A call with either option passes only as a statement constant. One that has
      // MTHD_NO_PREEVAL without MTHD_SESSION_DEP is therefore refused, since ej_session_const
      // demands the latter.
      if ((m->options & (MTHD_SESSION_DEP | MTHD_NO_PREEVAL)) != 0) return ej_session_const(f) ? -1 : 1;
      return -1;
    }
    default:
      // A kind whose children the walk does not know could hide anything.
      return ej_walk_known(e->tag) ? -1 : 1;
  }
}

}  // namespace

// The current memory context is captured here, so later values land in it whatever context is
// current by then. Scopes nest through saved and must end in reverse order on the same thread.
EjFoldScope::EjFoldScope(char *w) : ws(w), mem(curr_mem()), saved(t_fold) { t_fold = this; }

EjFoldScope::~EjFoldScope() {
  t_fold = saved;
  // The cached values end with the scope, so pointers from value_of must not be kept beyond it.
  for (int i = 0; i < count; i++) var_free(&entries[i].value);
  if (entries != nullptr) mc_free(entries);
}

// Contract: the first request for a node computes it in the scope's
// context (the query's, not the ejector's being built: a sub-query's kept
// state must outlive the ejectors) and keeps a copy; later requests get it.
const ZPVar *EjFoldScope::value_of(Eval *e) {
  // Matching is by node address, so two separate nodes for the same parameter are computed and
  // cached separately.
  for (int i = 0; i < count; i++)
    if (entries[i].node == e) return &entries[i].value;
  CurrMemScope scope(mem);
  if (count == cap) {
    const int grown = cap > 0 ? cap * 2 : 8;
    auto *v = static_cast<Entry *>(mc_alloc0(mem, sizeof(Entry) * static_cast<size_t>(grown)));
    for (int i = 0; i < count; i++) v[i] = entries[i];
    // The old array goes without var_free, since its values live on in the new one. Growth moves
    // the entries, so a pointer returned earlier must be used up before the next value_of call.
    if (entries != nullptr) mc_free(entries);
    entries = v;
    cap = grown;
  }
  ZPVar v{};
  try {
    compute_here(e, ws, &v);
    copy_value_into(mem, &entries[count].value, &v);
  } catch (...) {
    var_free(&v);
    throw;
  }
  var_free(&v);
  // The entry counts only from here on: if the computation raises, count is unchanged, the
  // destructor skips the slot and a later request computes the node again.
  entries[count].node = e;
  return &entries[count++].value;
}

Eval *dup_eval(MemCtx *ctx, Eval *e) { return Dup{ctx}.copy(e, 0); }

Eval **dup_evals(MemCtx *ctx, Eval **e, int n) { return e == nullptr ? nullptr : Dup{ctx}.list(e, n, 0); }

bool ej_session_const(const EvFuncall *f) {
  if (f == nullptr || f->user_func != 0 || f->func == nullptr) return false;
  const auto *m = static_cast<const Method *>(f->func);
  if ((m->options & MTHD_SESSION_DEP) == 0 || (m->options & MTHD_STMT_CONST) == 0) return false;
  // Arguments must themselves be constants or parameters; a nested expression such as 1 + 2 fails
  // even though its value is fixed. A call without arguments passes.
  for (int i = 0; i < f->argc; i++) {
    const Eval *a = f->args != nullptr ? f->args[i] : nullptr;
    if (a == nullptr || (a->tag != T_EvConst && a->tag != T_ParamVal)) return false;
  }
  return true;
}

bool ej_expr_ok(Eval *e) { return e == nullptr || ej_walk_eval(e, worker_refuses, nullptr) < 0; }

bool ej_expr_node_ok(Eval *e) { return worker_refuses(e, nullptr, nullptr) < 0; }

bool ej_exprs_ok(Eval **e, int n) {
  // A null array passes, as do null elements; the first refused expression ends the check.
  for (int i = 0; e != nullptr && i < n; i++)
    if (!ej_expr_ok(e[i])) return false;
  return true;
}
