// Builders of executable expressions: see expr_build.h.
#include "executor/expr_build.h"

#include <cstring>

#include "catalog/table.h"
#include "executor/expr_eval.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "storage/expr_iface.h"
#include "types/registry.h"
#include "types/ttype.h"

// The evaluator of the built node kinds replaces the storage layer's
// stand-in as soon as any expression can be built.
static const bool evaluator_installed = (compute_expr_fn = exec_compute_expr, true);

namespace {

// Types of the pseudo columns -1 .. -6, indexed by -column - 1.
constexpr TypeID kPseudoType[6] = {TID_ROWID, TID_I8, TID_I8, TID_I8, TID_I8, TID_CHAR};

template <class T>
T *new_eval(MemCtx *ctx, NodeTag tag) {
  return reinterpret_cast<T *>(mcNewNode(ctx, sizeof(T), tag));
}

}  // namespace

Eval *make_field_val(MemCtx *ctx, Table *t, int col, int src_cset, int dst_cset) {
  (void)evaluator_installed;
  auto *e = new_eval<EvFieldVal>(ctx, T_EvFieldVal);
  e->col_no = col;
  if (col >= 0) {
    const Field &f = t->fields[col];
    e->type = f.type ? f.type->type_id : 0;
    e->typmod = f.scale;
    e->src_cset = src_cset;
    e->dst_cset = dst_cset;
    return reinterpret_cast<Eval *>(e);
  }
  e->typmod = -1;
  e->type = col >= -6 ? kPseudoType[-col - 1] : 0;
  if (t && t->table_type == TAB_REMOTE && e->type == TID_ROWID) {
    e->col_no = t->field_num;
    e->type = TID_CHAR;
    e->typmod = 18;
  }
  return reinterpret_cast<Eval *>(e);
}

Eval *make_const_node(MemCtx *ctx, ZPVar *value, TypeID type) {
  auto *e = new_eval<EvConst>(ctx, T_EvConst);
  e->type = type;
  if (!value || var_is_null(value)) return reinterpret_cast<Eval *>(e);
  ZPVar &c = e->value;
  if (value->flags & VAR_OBJECT) {
    // The deep copy comes from the current context: make it ctx meanwhile.
    {
      CurrMemScope mem_scope(mc_owner(e));
      var_copy(&c, value);
    }
    c.flags |= VAR_NOTNULL | VAR_BYPTR | VAR_OBJECT;
    c.flags2 |= VAR2_OWNS_OBJ;
    c.len = value->len;
    return reinterpret_cast<Eval *>(e);
  }
  uint32_t n = value->len;
  if (n <= 8) {
    std::memcpy(c.val.bytes, var_data(value), n);
  } else {
    char *b = static_cast<char *>(mc_alloc(mc_owner(e), n + 1));  // the node's own context
    std::memcpy(b, var_data(value), n);
    b[n] = 0;
    c.buf = b;
    c.cap = n + 1;
    c.val.ptr = b;
    c.flags |= VAR_BYPTR;
  }
  c.len = n;
  c.flags |= VAR_NOTNULL;
  return reinterpret_cast<Eval *>(e);
}

Eval *make_oper_node(MemCtx *ctx, Operator *op, Eval *left, Eval *right, Eval *third) {
  auto *e = new_eval<EvOper>(ctx, T_EvOper);
  e->oper_id = op->id;
  e->fn = op->func;
  e->left = left;
  e->right = right;
  e->third = third;
  return reinterpret_cast<Eval *>(e);
}

Eval *make_bool_and(MemCtx *ctx, Eval *left, Eval *right) {
  auto *e = new_eval<EvBinary>(ctx, T_EvAnd);
  e->type = TID_BOOL;
  e->left = left;
  e->right = right;
  return reinterpret_cast<Eval *>(e);
}
