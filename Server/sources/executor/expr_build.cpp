// Builders of executable expressions: see expr_build.h.
#include "executor/expr_build.h"

#include <cstring>

#include "catalog/cur_row.h"
#include "catalog/table.h"
#include "executor/expr_eval.h"
#include "catalog/plan_expr_iface.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "storage/expr_iface.h"
#include "types/registry.h"
#include "types/string/char_func.h"
#include "types/string/char_like.h"
#include "types/ttype.h"
#include "types/type_table.h"

// The evaluator of the built node kinds replaces the storage layer's
// stand-in as soon as any expression can be built.
static const bool evaluator_installed = (compute_expr_fn = exec_compute_expr, true);

namespace {

// Contract: the row (values, else the serialised body) is the thread's
// current row for the evaluation only; both current-row slots come back as
// they were, also when the evaluation raises. Key expressions are function
// calls over columns and constants; their workspace is the check
// constraints' size. A call may answer with bytes it keeps for its next
// call; the result is copied into result's own storage, so that a key
// computed once stays valid while the same expression is evaluated over
// other rows (the unique check compares the two).
void key_expr_over_row(Eval *e, Record *rec, const char *body, ZPVar *result) {
  // Both slots are saved before either is changed, because the two exits below put them back from
  // these copies. An evaluation nested inside another one thus hands the outer row back intact.
  Thd *thd = curr_thd();
  Record *saved_vals = thd->cur_values;
  CurRow saved_row = cur_row();
  thd->cur_values = rec;
  // The body is passed on only when there is no rec, so one call never offers the evaluator two
  // sources for the same row.
  cur_row() = CurRow{rec ? nullptr : body, 0, 0, 0};
  // The value is computed into a local cell, so result is not touched until the evaluation has
  // succeeded.
  ZPVar v{};
  try {
    alignas(16) char ws[512] = {};
    exec_compute_expr(e, &v, ws);
    // The copy has to happen here, while ws and v still exist: a value that points into either
    // would dangle once the function returns.
    var_copy(result, &v);
  } catch (...) {
    var_free(&v);
    thd->cur_values = saved_vals;
    cur_row() = saved_row;
    throw;
  }
  var_free(&v);
  thd->cur_values = saved_vals;
  cur_row() = saved_row;
}

}  // namespace

// The hook is assigned by the initialiser of a static, so no setup call is needed; the comma
// expression only supplies the bool. make_field_val names both flags so that they count as used.
static const bool key_evaluator_installed = (compute_key_expr_fn = key_expr_over_row, true);

namespace {

// Types of the pseudo columns -1 .. -6, indexed by -column - 1.
constexpr TypeID kPseudoType[6] = {TID_ROWID, TID_I8, TID_I8, TID_I8, TID_I8, TID_CHAR};

// T must begin with the node tag, since the block is created as a tagged node and then viewed as
// T. Fields that a builder does not assign keep whatever mcNewNode left in them.
template <class T>
T *new_eval(MemCtx *ctx, NodeTag tag) {
  return reinterpret_cast<T *>(mcNewNode(ctx, sizeof(T), tag));
}

// Only the pointer type changes. The tag remains the sole record of the real struct, and the
// evaluator casts back by it, so tag and T must match in each builder.
template <class T>
Eval *as_eval(T *e) {
  return reinterpret_cast<Eval *>(e);
}

Eval *row_data(MemCtx *ctx, NodeTag tag, int col, TypeID type, int src_cset, int dst_cset) {
  auto *e = new_eval<EvRowData>(ctx, tag);
  e->type = type;
  e->col_no = col;
  e->src_cset = src_cset;
  e->dst_cset = dst_cset;
  return as_eval(e);
}

// depth is left to the callers, which set it on the returned node.
Eval *col_no_node(MemCtx *ctx, NodeTag tag, int col, TypeID type) {
  auto *e = new_eval<EvColNo>(ctx, tag);
  e->type = type;
  e->col_no = col;
  return as_eval(e);
}

Eval *unary(MemCtx *ctx, NodeTag tag, Eval *arg) {
  auto *e = new_eval<EvUnary>(ctx, tag);
  e->arg = arg;
  return as_eval(e);
}

// What n means depends on the tag: a member number for the row, record and cursor forms, a type id
// for T_EvUdtVal.
Eval *member(MemCtx *ctx, NodeTag tag, Eval *arg, int n) {
  auto *e = new_eval<EvMember>(ctx, tag);
  e->arg = arg;
  e->member_no = n;
  return as_eval(e);
}

Eval *coll_elem(MemCtx *ctx, NodeTag tag, Eval *coll, Eval *index) {
  auto *e = new_eval<EvCollElem>(ctx, tag);
  e->coll = coll;
  e->index = index;
  return as_eval(e);
}

Eval *min_max(MemCtx *ctx, NodeTag tag, EvCmpFn cmp, Eval *first, Eval *second) {
  auto *e = new_eval<EvMinMax>(ctx, tag);
  e->cmp = cmp;
  e->left = first;
  e->right = second;
  return as_eval(e);
}

// The target type goes into to; the node's own type field is not set here.
Eval *cast_node(MemCtx *ctx, NodeTag tag, Eval *arg, TypeID from, TypeID to, int modifier) {
  auto *e = new_eval<EvCast>(ctx, tag);
  e->arg = arg;
  e->from = from;
  e->to = to;
  e->typmod = modifier;
  return as_eval(e);
}

// Plans the arguments of an analysed COALESCE, LEAST or GREATEST into a new
// array of ctx, in order.
Eval **plan_args(MemCtx *ctx, List *args, int32_t &argc) {
  // argc refers to the field of the node being built, so the count and the array it describes are
  // set together.
  argc = length(args);
  // An empty list still gets one zeroed slot, so the allocation size is never 0. A null ctx falls
  // back to the global context for this array.
  auto **out = static_cast<Eval **>(mc_alloc0(ctx ? ctx : &g_mem.head, sizeof(Eval *) * (argc ? argc : 1)));
  int i = 0;
  // The list holds analysed expressions, so each one is planned here. make_constructor, in
  // contrast, receives a list of finished Evals.
  foreach_cell(c, args) out[i++] = plan_expr(ctx, static_cast<Expr *>(lfirst(c)));
  return out;
}

Eval *least_greatest(MemCtx *ctx, NodeTag tag, ExprArgs *x) {
  auto *e = new_eval<EvLeastGreatest>(ctx, tag);
  // One compare function serves all arguments, so they must already share x->type. Without a type
  // the node carries a null cmp.
  e->cmp = x->type ? reinterpret_cast<EvCmpFn>(x->type->compare) : nullptr;
  e->args = plan_args(ctx, x->args, e->argc);
  return as_eval(e);
}

}  // namespace

// Three kinds of column end here: a table column (0 up to field_num - 1), the ROWID cell of a
// remote table (col equal to field_num) and a pseudo column (negative). t may be null only for a
// negative col, as the other paths read it.
Eval *make_field_val(MemCtx *ctx, Table *t, int col, int src_cset, int dst_cset) {
  (void)evaluator_installed;
  (void)key_evaluator_installed;
  auto *e = new_eval<EvFieldVal>(ctx, T_EvFieldVal);
  e->col_no = col;
  if (col >= 0 && t->table_type == TAB_REMOTE && col == t->field_num) {
    // The cell after a remote table's columns is its ROWID (the remote
    // scan reads it last): there is no Field for it.
    e->type = TID_CHAR;
    // Type, modifier and column number agree with what the pseudo column path below yields for a
    // remote ROWID, so both ways of asking build the same reference.
    e->typmod = 18;
    return reinterpret_cast<Eval *>(e);
  }
  if (col >= 0) {
    const Field &f = t->fields[col];
    // A field without a type gives type 0 instead of a null dereference.
    e->type = f.type ? f.type->type_id : 0;
    e->typmod = f.scale;
    e->src_cset = src_cset;
    e->dst_cset = dst_cset;
    return reinterpret_cast<Eval *>(e);
  }
  e->typmod = -1;
  // Column -1 maps to index 0 (TID_ROWID) and -6 to index 5 (TID_CHAR). Anything below -6 would
  // run past the table and gets type 0.
  e->type = col >= -6 ? kPseudoType[-col - 1] : 0;
  // A remote ROWID is read from the scanned row like an ordinary cell. With 5 columns (0 to 4),
  // column -1 becomes column 5 of type CHAR.
  if (t && t->table_type == TAB_REMOTE && e->type == TID_ROWID) {
    e->col_no = t->field_num;
    e->type = TID_CHAR;
    e->typmod = 18;
  }
  return reinterpret_cast<Eval *>(e);
}

// Gives a node its own copy of a value, so the caller's cell may change or go away afterwards. The
// target is overwritten without being freed, so it must not own anything yet.
void copy_value_into(MemCtx *ctx, ZPVar *cell, const ZPVar *value) {
  *cell = ZPVar{};
  // A missing or NULL value leaves the blank cell, in which VAR_NOTNULL is not set.
  if (!value || var_is_null(value)) return;
  MemCtx *mc = ctx ? ctx : &g_mem.head;
  if (value->flags & VAR_OBJECT) {
    // The deep copy comes from the current context: make it mc meanwhile.
    {
      // The scope ends before the flags are set, which restores the previous current context, also
      // when var_copy raises.
      CurrMemScope mem_scope(mc);
      var_copy(cell, value);
    }
    // The flags are set after the copy, since var_copy writes the cell as well. VAR2_OWNS_OBJ
    // marks the deep copy as belonging to this cell.
    cell->flags |= VAR_NOTNULL | VAR_BYPTR | VAR_OBJECT;
    cell->flags2 |= VAR2_OWNS_OBJ;
    cell->len = value->len;
    return;
  }
  uint32_t n = value->len;
  // Up to 8 bytes fit in the cell itself. A value of 8 bytes is stored inline, while one of 9 gets
  // a block of 10, the last byte being the terminator.
  if (n <= 8) {
    std::memcpy(cell->val.bytes, var_data(value), n);
  } else {
    char *b = static_cast<char *>(mc_alloc(mc, n + 1));
    std::memcpy(b, var_data(value), n);
    b[n] = 0;
    cell->buf = b;
    // The capacity counts the terminator, the length set below does not.
    cell->cap = n + 1;
    cell->val.ptr = b;
    // Only the block form carries this flag; it tells readers to follow val.ptr instead of reading
    // the inline bytes.
    cell->flags |= VAR_BYPTR;
  }
  cell->len = n;
  cell->flags |= VAR_NOTNULL;
}

Eval *make_const_node(MemCtx *ctx, ZPVar *value, TypeID type) {
  auto *e = new_eval<EvConst>(ctx, T_EvConst);
  e->type = type;
  // The bytes are taken from the context that owns the node rather than from ctx, so node and
  // value live equally long, also when ctx is null.
  copy_value_into(mc_owner(e), &e->value, value);
  return reinterpret_cast<Eval *>(e);
}

Eval *make_oper_node(MemCtx *ctx, Operator *op, Eval *left, Eval *right, Eval *third) {
  auto *e = new_eval<EvOper>(ctx, T_EvOper);
  e->oper_id = op->id;
  e->fn = op->func;
  // Only a plain two-operand call can get a comparison code; with a third operand or a missing
  // side it stays 0 and the column preparation is skipped.
  e->cmp_code = left && right && !third ? exec_cmp_code(op->func) : 0;
  e->left = left;
  e->right = right;
  e->third = third;
  // This receives nothing but the node, so it has to run after the operands and the code are
  // stored.
  if (e->cmp_code != 0) exec_prep_col_cmp(e);
  // A constant pattern (and ESCAPE) is prepared once here instead of per row.
  if ((op->func == str_like || op->func == str_notlike) && right && right->tag == T_EvConst &&
      (!third || third->tag == T_EvConst))
    e->like = like_prepare(mc_owner(e), &reinterpret_cast<EvConst *>(right)->value,
                           third ? &reinterpret_cast<EvConst *>(third)->value : nullptr, op->func == str_notlike);
  return reinterpret_cast<Eval *>(e);
}

Eval *make_bool_and(MemCtx *ctx, Eval *left, Eval *right) {
  auto *e = new_eval<EvBinary>(ctx, T_EvAnd);
  e->type = TID_BOOL;
  e->left = left;
  e->right = right;
  return reinterpret_cast<Eval *>(e);
}

Eval *make_new_data(MemCtx *ctx, int col, TypeID type, int src_cset, int dst_cset) {
  return row_data(ctx, T_EvNewData, col, type, src_cset, dst_cset);
}

Eval *make_old_data(MemCtx *ctx, int col, TypeID type, int src_cset, int dst_cset) {
  return row_data(ctx, T_EvOldData, col, type, src_cset, dst_cset);
}

Eval *make_prior_col(MemCtx *ctx, int col, TypeID type, int depth) {
  Eval *e = col_no_node(ctx, T_EvPriorCol, col, type);
  reinterpret_cast<EvColNo *>(e)->depth = depth;
  return e;
}
Eval *make_ltree_col(MemCtx *ctx, int col, TypeID type, int depth) {
  Eval *e = col_no_node(ctx, T_EvLtreeCol, col, type);
  reinterpret_cast<EvColNo *>(e)->depth = depth;
  return e;
}
Eval *make_connect_by_root(MemCtx *ctx, int col, TypeID type, Eval *arg, int depth) {
  auto *e = new_eval<EvConnRoot>(ctx, T_EvConnRoot);
  e->type = type;
  e->col_no = col;
  e->depth = depth;
  e->arg = arg;
  return as_eval(e);
}

// The result is CHAR whatever arg yields. The separator is copied into the node's context, so the
// caller keeps ownership of its own cell.
Eval *make_connect_by_path(MemCtx *ctx, int col, ZPVar *separator, Eval *arg, int depth) {
  auto *e = new_eval<EvConnPath>(ctx, T_EvConnPath);
  e->type = TID_CHAR;
  e->col_no = col;
  e->depth = depth;
  e->arg = arg;
  copy_value_into(mc_owner(e), &e->separator, separator);
  return as_eval(e);
}

Eval *make_scan_data(MemCtx *ctx, Scan *scan, int col, TypeID type) {
  auto *e = new_eval<EvScanData>(ctx, T_EvScanData);
  e->type = type;
  e->scan = scan;
  e->col_no = col;
  return as_eval(e);
}

// A real column becomes an ordinary field reference, and cur and tab_no are dropped. Only a
// negative column needs the cursor, and that node keeps its type in col_type.
Eval *make_cursor_data(MemCtx *ctx, Cursor *cur, int tab_no, int col, TypeID type) {
  if (col >= 0) {
    auto *e = new_eval<EvFieldVal>(ctx, T_EvFieldVal);
    e->type = type;
    e->col_no = col;
    return as_eval(e);
  }
  auto *e = new_eval<CursorData>(ctx, T_CursorData);
  e->col_type = type;
  e->cursor = cur;
  e->tab_no = tab_no;
  e->col_no = col;
  return as_eval(e);
}

// user_flag decides how fn is read: when it is 0, fn must point to a Method, otherwise it is
// stored unread. The args array is adopted as it is and must live as long as the node, whereas
// types is copied.
Eval *make_funcall_node(MemCtx *ctx, void *fn, Eval **args, int count, int user_flag, TypeID *types) {
  auto *e = new_eval<EvFuncall>(ctx, T_EvFuncall);
  e->user_func = user_flag;
  e->func = fn;
  if (!user_flag && fn) e->func_id = static_cast<Method *>(fn)->id;
  e->argc = count;
  // Only a built-in function with exactly three arguments can be a BETWEEN: the value and its two
  // bounds.
  if (!user_flag && fn && count == 3) e->between_code = exec_between_code(static_cast<Method *>(fn)->func);
  e->args = args;
  // Needs e->args, so it follows the assignment above.
  if (e->between_code != 0 && args != nullptr) exec_prep_col_between(e);
  if (types && count > 0) {
    e->arg_types = static_cast<TypeID *>(mc_alloc(mc_owner(e), sizeof(TypeID) * count));
    std::memcpy(e->arg_types, types, sizeof(TypeID) * count);
  }
  return as_eval(e);
}

Eval *make_constructor(MemCtx *ctx, TType *type, Procedure *proc, int count, List *args, int) {
  auto *e = new_eval<EvConstructor>(ctx, T_EvConstructor);
  e->udt = type;
  e->proc = proc;
  e->argc = count;
  if (count > 0) {
    // Zero-filled because the loop stops at the shorter of count and the list: with count 3 and
    // two cells, args[2] stays null while argc is still 3.
    e->args = static_cast<Eval **>(mc_alloc0(mc_owner(e), sizeof(Eval *) * count));
    int i = 0;
    for (List *c = args; c && i < count; c = c->next) e->args[i++] = static_cast<Eval *>(lfirst(c));
  }
  return as_eval(e);
}

Eval *make_cast_node(MemCtx *ctx, Eval *e, TypeID from, TypeID to, int modifier) {
  return cast_node(ctx, T_EvCast, e, from, to, modifier);
}

Eval *make_xmlcast_node(MemCtx *ctx, Eval *e, TypeID from, TypeID to, int modifier) {
  return cast_node(ctx, T_EvXmlCast, e, from, to, modifier);
}

Eval *make_bool_test(MemCtx *ctx, Eval *arg, int test) {
  auto *e = new_eval<EvBoolTest>(ctx, T_EvBoolTest);
  e->arg = arg;
  e->test = test;
  return as_eval(e);
}

Eval *make_isnul(MemCtx *ctx, Eval *e) { return unary(ctx, T_EvIsNull, e); }
Eval *make_notnul(MemCtx *ctx, Eval *e) { return unary(ctx, T_EvIsNotNull, e); }
Eval *make_bool_not(MemCtx *ctx, Eval *e) { return unary(ctx, T_EvNot, e); }

Eval *make_bool_or(MemCtx *ctx, Eval *left, Eval *right) {
  auto *e = new_eval<EvBinary>(ctx, T_EvOr);
  e->left = left;
  e->right = right;
  return as_eval(e);
}

Eval *make_max(MemCtx *ctx, EvCmpFn cmp, Eval *first, Eval *second) {
  return min_max(ctx, T_EvMax, cmp, first, second);
}
Eval *make_min(MemCtx *ctx, EvCmpFn cmp, Eval *first, Eval *second) {
  return min_max(ctx, T_EvMin, cmp, first, second);
}

Eval *make_coalesce(MemCtx *ctx, ExprCoalesce *x) {
  auto *e = new_eval<EvCoalesce>(ctx, T_EvCoalesce);
  e->args = plan_args(ctx, x->args, e->argc);
  return as_eval(e);
}

// LEAST and GREATEST carry the same compare function; the tag alone tells the evaluator which end
// to keep.
Eval *make_least(MemCtx *ctx, ExprLeast *x) { return least_greatest(ctx, T_EvLeast, x); }
Eval *make_greatest(MemCtx *ctx, ExprGreatest *x) { return least_greatest(ctx, T_EvGreatest, x); }

Eval *make_case_node(MemCtx *ctx, WhenNode *whens, Eval *else_val) {
  auto *e = new_eval<EvCase>(ctx, T_EvCase);
  e->whens = whens;
  e->else_val = else_val;
  return as_eval(e);
}

Eval *make_nvl_node(MemCtx *ctx, Eval *arg, Eval *if_null, Eval *if_not_null) {
  auto *e = new_eval<EvNvl>(ctx, T_EvNvl);
  e->arg = arg;
  e->if_null = if_null;
  e->if_not_null = if_not_null;
  return as_eval(e);
}

Eval *make_if_node(MemCtx *ctx, Eval *cond, Eval *then_val, Eval *else_val) {
  auto *e = new_eval<IfNode>(ctx, T_IfNode);
  e->cond = cond;
  e->then_val = then_val;
  e->else_val = else_val;
  return as_eval(e);
}

Eval *make_row_member(MemCtx *ctx, Eval *e, int n) { return member(ctx, T_EvRowMember, e, n); }
Eval *make_rec_member(MemCtx *ctx, Eval *e, int n) { return member(ctx, T_EvRecMember, e, n); }
Eval *make_cur_member(MemCtx *ctx, Eval *e, int n) { return member(ctx, T_EvCurMember, e, n); }
Eval *make_udt_val(MemCtx *ctx, Eval *e, int type_id) { return member(ctx, T_EvUdtVal, e, type_id); }

Eval *make_tab_member(MemCtx *ctx, Eval *coll, Eval *index) { return coll_elem(ctx, T_EvTabMember, coll, index); }
Eval *make_itab_member(MemCtx *ctx, Eval *coll, Eval *key) { return coll_elem(ctx, T_EvItabMember, coll, key); }
Eval *make_varray_member(MemCtx *ctx, Eval *coll, Eval *index) {
  return coll_elem(ctx, T_EvVarrayMember, coll, index);
}
Eval *make_cvarray_member(MemCtx *ctx, Eval *coll, Eval *index) {
  return coll_elem(ctx, T_EvCvarrayMember, coll, index);
}

// Builds the node of one dimension. For a[i][j] the caller links two through next, and
// eval_array_member takes the array, the assign flag and the new value from the first node only.
// subscript is an Eval, or an EvBoundPair once the caller sets slice.
Eval *make_array_member(MemCtx *ctx, Eval *array, void *subscript) {
  auto *e = new_eval<EvArrayMember>(ctx, T_EvArrayMember);
  e->array = array;
  e->subscript = subscript;
  return as_eval(e);
}

Eval *make_rownum_node(MemCtx *ctx, Scan *scan) {
  auto *e = new_eval<EvRownum>(ctx, T_EvRownum);
  e->scan = scan;
  return as_eval(e);
}

Eval *make_count_star(MemCtx *ctx, int db_id, int tab_id) {
  auto *e = new_eval<EvCountStar>(ctx, T_EvCountStar);
  e->type = TID_I8;
  e->db_id = db_id;
  e->tab_id = tab_id;
  return as_eval(e);
}

Eval *make_param_node(MemCtx *ctx, TypeID type, const char *name, int pos, int modifier) {
  auto *e = new_eval<ParamVal>(ctx, T_ParamVal);
  e->type = type;
  e->typmod = modifier;
  e->pos = pos;
  // The name is copied into the node's context, so the caller's string may be temporary. A null or
  // empty name leaves the field unassigned.
  if (name && *name) e->name = mc_strdup(mc_owner(e), name);
  return as_eval(e);
}

// Stores the pointer to the sublink, not a copy, so references to different columns can share one
// sublink.
Eval *make_sublk_ref(MemCtx *ctx, SubLk *sublk, int col) {
  auto *e = new_eval<EvSublkRef>(ctx, T_EvSublkRef);
  e->sublk = sublk;
  e->col_no = col;
  return as_eval(e);
}
