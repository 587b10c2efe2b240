// Expression nodes over user-defined type values (executor/expr_udt.h).
#include "executor/expr_udt.h"

#include <cstring>
#include <vector>

#include "executor/expr_eval.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parser/eval_nodes.h"
#include "parser/nodes.h"
#include "types/ttype.h"
#include "types/udt_calls.h"
#include "types/udt_flat.h"

namespace {

// Holds a composite PL value in a result cell, owning it.
void hold(ZPVar *result, PlsObj *o) {
  var_clear(result);
  if (o == nullptr) {
    var_set_null(result);
    return;
  }
  result->len = 8;
  result->flags = VAR_NOTNULL | VAR_BYPTR | VAR_OBJECT;
  result->flags2 = VAR2_OWNS_OBJ;
  result->val.ptr = o;
}

// Contract: a folded constructor lends its value; else the arguments are
// evaluated in order and copied into a new value (a declared constructor
// is a routine call, never this node: 245).
void eval_constructor(const EvConstructor *c, ZPVar *result, char *ws) {
  if (c->folded != nullptr) {
    // Lent, not owned: the readers of a comparison do not change it.
    var_clear(result);
    result->len = 8;
    result->flags = VAR_NOTNULL | VAR_BYPTR | VAR_OBJECT;
    result->flags2 = 0;
    result->val.ptr = c->folded;
    return;
  }
  if (c->proc != nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  const int n = c->argc > 0 ? c->argc : 0;
  ZPVar small[8];
  std::vector<ZPVar> big;
  ZPVar *args = small;
  if (n > 8) {
    big.resize(static_cast<size_t>(n));
    args = big.data();
  }
  for (int i = 0; i < n; i++) args[i] = ZPVar{};
  auto release = [&] {
    for (int i = 0; i < n; i++) var_free(&args[i]);
  };
  try {
    for (int i = 0; i < n; i++) exec_compute_expr(c->args[i], &args[i], ws);
    PlsObj *o = udt_values().construct(c->udt, args, n);
    release();
    hold(result, o);
  } catch (...) {
    release();
    throw;
  }
}

}  // namespace

bool fold_udt_constructor(MemCtx *ctx, Eval *e) {
  if (e == nullptr || static_cast<int>(e->tag) != T_EvConstructor) return false;
  auto *c = reinterpret_cast<EvConstructor *>(e);
  if (c->proc != nullptr || c->folded != nullptr || c->udt == nullptr || c->udt->type_id != TID_OBJECT) return false;
  for (int i = 0; i < c->argc; i++)
    if (c->args[i] == nullptr || static_cast<int>(c->args[i]->tag) != T_EvConst) return false;
  Thd *thd = curr_thd();
  ThdErrSave saved(thd);
  ZPVar v{};
  try {
    CurrMemScope in_plan(ctx);
    eval_constructor(c, &v, nullptr);
  } catch (ZPEx &ex) {
    // A value that does not build is left to the evaluation, which
    // raises its error when (and only when) it runs.
    if (ex.level > ZP_ERROR) throw;
    saved.restore(thd);
    return false;
  }
  if (!(v.flags & VAR_OBJECT) || v.val.ptr == nullptr) return false;
  // The plan's memory keeps it: the cell gives up owning it.
  c->folded = static_cast<PlsObj *>(v.val.ptr);
  return true;
}

bool eval_udt_node(Eval *e, ZPVar *result, char *ws) {
  switch (static_cast<int>(e->tag)) {
    case T_EvConstructor:
      eval_constructor(reinterpret_cast<const EvConstructor *>(e), result, ws);
      return true;
    case T_EvUdtVal: {
      // The PL value of a flat form; a PL value stays as it is.
      const auto *m = reinterpret_cast<const EvMember *>(e);
      exec_compute_expr(m->arg, result, ws);
      if (var_is_null(result) || result->len == 0) {
        var_set_null(result);
        return true;
      }
      if (result->flags & VAR_OBJECT) return true;
      PlsObj *o = udt_values().unpack(false, var_data(result), result->len, m->member_no);
      hold(result, o);
      return true;
    }
    case T_EvRecMember: {
      const auto *m = reinterpret_cast<const EvMember *>(e);
      ZPVar tmp{};
      try {
        exec_compute_expr(m->arg, &tmp, ws);
        const uint8_t *d = nullptr;
        uint32_t n = 0;
        // A stored object: the one attribute read in place, without opening
        // the whole form (anything else, a damaged form included, goes the
        // general way).
        if (!var_is_null(&tmp) && !(tmp.flags & VAR_OBJECT) &&
            udt_flat_object_member(var_data(&tmp), tmp.len, m->member_no, &d, &n)) {
          if (n == 0) {
            var_clear(result);
            var_set_null(result);
          } else if (n <= 8 && !(result->flags2 & VAR2_OWNS_OBJ)) {
            result->len = n;
            result->val.i8 = 0;
            std::memcpy(result->val.bytes, d, n);
            result->flags = VAR_NOTNULL;
            result->flags2 = 0;
          } else {
            var_clear(result);
            var_set_bytes(result, d, n);
          }
          var_free(&tmp);
          return true;
        }
        ZPVar view{};
        udt_values().attr(&tmp, m->member_no, &view);
        // The view may point into tmp's value: the result gets its own copy.
        var_copy(result, &view);
      } catch (...) {
        var_free(&tmp);
        throw;
      }
      var_free(&tmp);
      return true;
    }
    case T_EvTabMember:
    case T_EvVarrayMember:
    case T_EvCvarrayMember: {
      const auto *m = reinterpret_cast<const EvCollElem *>(e);
      ZPVar coll{}, idx{};
      try {
        exec_compute_expr(m->coll, &coll, ws);
        exec_compute_expr(m->index, &idx, ws);
        if (var_is_null(&coll) || var_is_null(&idx)) {
          var_clear(result);
          var_set_null(result);
        } else {
          int32_t i = 0;
          std::memcpy(&i, var_data(&idx), idx.len >= 4 ? 4 : idx.len);
          ZPVar view{};
          udt_values().elem(&coll, i, &view);
          var_copy(result, &view);
        }
      } catch (...) {
        var_free(&coll);
        var_free(&idx);
        throw;
      }
      var_free(&coll);
      var_free(&idx);
      return true;
    }
    default: return false;
  }
}
