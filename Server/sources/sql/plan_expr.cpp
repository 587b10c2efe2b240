// Expression planning; see plan_expr.h.
#include "sql/plan_expr.h"

#include <initializer_list>
#include <string>

#include "catalog/table.h"
#include "executor/expr_build.h"
#include "executor/expr_udt.h"
#include "executor/expr_param.h"
#include "catalog/plan_expr_iface.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/name_dots.h"
#include "parser/eval_nodes.h"
#include "parser/relation.h"
#include "sql/parse_expr.h"
#include "sql/plan_sublink.h"
#include "types/registry.h"
#include "types/type_table.h"
#include "types/zpvar.h"

namespace {

// The highest type id that the builders leave to the analysed expression;
// ids above it (user-defined types) stay as the builder set them.
constexpr TypeID kLastSystemTypeId = 1012;

// The three kinds whose type id names only the category. The concrete type is in udt_id, which
// plan_func and the parameter case read when this returns true.
bool is_udt_kind(TypeID id) { return id == TID_OBJECT || id == TID_VARRAY || id == TID_NTABLE; }

// An expression without a type gives 0, so callers can pass the id on without a null test of their
// own. The expression itself must not be null.
TypeID type_id_of(const Expr *e) { return e->type != nullptr ? e->type->type_id : 0; }

// The node is zeroed, so any field a caller leaves unset reads as 0 or null. Callers cast the
// result to Eval *, so T must start with the layout of Eval.
template <class T>
T *new_eval(MemCtx *ctx, NodeTag tag) {
  T *n = static_cast<T *>(mc_alloc0(ctx, sizeof(T)));
  n->tag = tag;
  return n;
}

// Operands go through planner_plan_expr rather than straight to build: an absent operand stays
// null, an operand that already has an Eval is reused, and the result type is set on a new one.
Eval *sub(MemCtx *ctx, Expr *e) { return planner_plan_expr(ctx, e); }

// Contract: a catalog value as users see it: NULL stays NULL, a value
// without a stored dot is copied, else the copy shows the stored dots as
// '.' (every one in a name, those inside double quotes in a clause text).
template <bool kText>
void shown_dots_fn(SysFuncArgs *args, ZPVar *result) {
  const ZPVar *v = &args->args[0];
  if (var_is_null(v)) {
    var_set_null(result);
    return;
  }
  // The common case: without a stored dot the value is passed on as it is and no string is built.
  if (!name_has_dot(var_data(v), v->len)) {
    var_copy(result, v);
    return;
  }
  // The conversion works in place, so it runs on a private copy and leaves the argument's bytes as
  // they were. It gets only a pointer and a size, hence the length written to the result is that
  // of the argument.
  std::string s(var_data(v), v->len);
  if (kText)
    cata_text_to_user(s.data(), s.size());
  else
    cata_name_to_user(s.data(), s.size());
  var_set_bytes(result, s.data(), static_cast<uint32_t>(s.size()));
  result->flags |= VAR_NOTNULL;
}
// Static objects, because plan nodes are given their address: it stays valid whatever memory
// context a plan lives in and however long it is kept. The two differ only in the conversion that
// shown_dots_fn runs.
Method shown_name_mthd{"CATA_NAME_SHOWN", "CHAR", 1, nullptr, shown_dots_fn<false>, 0, 0, nullptr, 0};
Method shown_text_mthd{"CATA_TEXT_SHOWN", "CHAR", 1, nullptr, shown_dots_fn<true>, 0, 0, nullptr, 0};

// A column of a table read by SQL; a system table's name or clause column
// with its stored dots shown (catalog code reads the stored form through
// its own cursor, never through a plan).
Eval *table_column(MemCtx *ctx, Table *t, ExprAttr *a) {
  Eval *f = make_field_val(ctx, t, a->col_no, a->src_cset, a->dst_cset);
  // A column number outside the field array, negative ones included, has no Field to look at and
  // is read plainly. This test must stay ahead of the indexing below.
  if (a->col_no < 0 || a->col_no >= t->field_num) return f;
  const Field &c = t->fields[a->col_no];
  // An ordinary column costs nothing extra. A marked one is wrapped in a one-argument call around
  // the field read; if both marks were set, the name form would win.
  if (!c.cata_name && !c.cata_text) return f;
  auto **args = static_cast<Eval **>(mc_alloc0(ctx, sizeof(Eval *)));
  args[0] = f;
  TypeID types[1] = {TID_CHAR};
  return make_funcall_node(ctx, c.cata_name ? &shown_name_mthd : &shown_text_mthd, args, 1, 0, types);
}

// Each branch also stores its Eval in a->eval, so a second visit to the same attribute node
// returns the same Eval from planner_plan_expr. The row kinds come first because NEW and OLD
// columns are read without a relation, and a->rel may be null for them.
Eval *plan_column(MemCtx *ctx, ExprAttr *a) {
  const TypeID tid = type_id_of(reinterpret_cast<Expr *>(a));
  if (a->row_kind == ATTR_ROW_NEW) return a->eval = make_new_data(ctx, a->col_no, tid, a->src_cset, a->dst_cset);
  if (a->row_kind == ATTR_ROW_OLD) return a->eval = make_old_data(ctx, a->col_no, tid, a->src_cset, a->dst_cset);
  Relation *r = a->rel;
  if (r == nullptr) zp_raise(ZP_ERROR, ERR_EXPR);
  switch (static_cast<int32_t>(r->tag)) {
    // A join's column has no storage of its own. It stands for the expression in the join's column
    // map, so planning goes on with that one, through further joins if they are nested, until a
    // column with a real source is met.
    case T_RSubJoin: {
      if (a->col_no < 0 || a->col_no >= r->column_count || r->column_map[a->col_no]->expr == nullptr)
        zp_raise(ZP_ERROR, ERR_EXPR);
      return a->eval = sub(ctx, r->column_map[a->col_no]->expr);
    }
    case T_RTable: {
      Table *t = static_cast<RTable *>(r)->object;
      if (t == nullptr) zp_raise(ZP_ERROR, ERR_EXPR);
      return a->eval = table_column(ctx, t, a);
    }
    case TAG_RWITHREF: {
      auto *f = new_eval<EvFieldVal>(ctx, T_EvFieldVal);
      f->type = tid;
      f->col_no = a->col_no;
      // The modifier comes from the relation's column map; a column number outside the map gives
      // -1.
      f->typmod = a->col_no >= 0 && a->col_no < r->column_count ? r->column_map[a->col_no]->type_mod : -1;
      return a->eval = reinterpret_cast<Eval *>(f);
    }
    default:
      // Every other relation is read through the operator that produces its rows, so r->plan must
      // be set before an expression over its columns is planned. An attribute planned too early
      // raises ERR_EXPR here.
      if (r->plan == nullptr) zp_raise(ZP_ERROR, ERR_EXPR);
      return a->eval = make_scan_data(ctx, r->plan, a->col_no, tid);
  }
}

// argc, not the length of the list, sizes the array. Surplus list entries are ignored, and slots
// the list does not fill stay null.
Eval *plan_func(MemCtx *ctx, ExprFunc *f) {
  const int n = f->argc;
  Eval **args = n > 0 ? static_cast<Eval **>(mc_alloc0(ctx, sizeof(Eval *) * n)) : nullptr;
  int i = 0;
  foreach_cell(c, f->args) {
    if (i >= n) break;
    Expr *arg = static_cast<Expr *>(lfirst(c));
    Eval *v = sub(ctx, arg);
    // An argument of an object or collection kind is wrapped with its udt_id, since the type id
    // alone would not tell which user-defined type it is.
    if (arg != nullptr && arg->type != nullptr && is_udt_kind(arg->type->type_id))
      v = make_udt_val(ctx, v, arg->type->udt_id);
    args[i++] = v;
  }
  return make_funcall_node(ctx, f->func, args, n, f->func_kind, f->arg_types);
}

// Object and collection constructors: without a constructor procedure each
// argument is first cast to its attribute's (or element's) type.
Eval *plan_constructor(MemCtx *ctx, ExprConstructor *c) {
  TType *t = c->type;
  List *args = nullptr;
  int k = 0;
  foreach_cell(cell, c->args) {
    Expr *arg = static_cast<Expr *>(lfirst(cell));
    // The cast is made on the analysed expression, so it has to come before sub plans it. Objects
    // take the type of the member at position k, while both collection kinds use one element type
    // for every argument. Object arguments past member_count are planned without a cast.
    if (c->proc == nullptr && t != nullptr) {
      if (t->type_id == TID_OBJECT) {
        auto *obj = static_cast<TObject *>(t);
        if (k < obj->member_count) arg = cast_expr(arg, obj->members[k].type, obj->members[k].modifier);
      } else if (t->type_id == TID_VARRAY) {
        auto *va = static_cast<TVarrayType *>(t);
        arg = cast_expr(arg, va->elem_type, va->elem_modifier);
      } else if (t->type_id == TID_NTABLE) {
        auto *nt = static_cast<TTableType *>(t);
        arg = cast_expr(arg, nt->elem_type, nt->elem_modifier);
      }
    }
    args = mc_lappend(ctx, args, sub(ctx, arg));
    k++;
  }
  // After the loop k equals the number of planned arguments, which is what make_constructor is
  // given as the count.
  return make_constructor(ctx, t, c->proc, k, args, 1);
}

// The WHEN branches become a linked chain in clause order. For CASE WHEN a THEN 1 WHEN b THEN 2
// END, first is the pair (a, 1), its next is (b, 2), and the default is null because sub returns
// null for a missing ELSE.
Eval *plan_case(MemCtx *ctx, ExprCase *c) {
  WhenNode *first = nullptr, *last = nullptr;
  foreach_cell(cell, c->whens) {
    auto *w = static_cast<ExprWhen *>(lfirst(cell));
    auto *n = static_cast<WhenNode *>(mc_alloc0(ctx, sizeof(WhenNode)));
    n->cond = sub(ctx, w->cond);
    n->result = sub(ctx, w->result);
    if (last != nullptr) last->next = n;
    else first = n;
    last = n;
  }
  return make_case_node(ctx, first, sub(ctx, c->default_expr));
}

Eval *plan_array(MemCtx *ctx, ExprArray *a) {
  auto *n = new_eval<ArrayCommon>(ctx, T_ArrayCommon);
  n->count = length(a->elements);
  n->elem_type = a->elem_type;
  n->nested = a->nested;
  // The element layout is looked up for any element type but 1; there, and for a type that is not
  // found, length, by-value mark and alignment stay 0.
  if (a->elem_type != 1) {
    TType *et = get_type(a->elem_type);
    if (et != nullptr) {
      n->elem_len = static_cast<int16_t>(et->fixed_size);
      // Elements of 1 to 8 bytes are marked by value, and alignment follows the size up to 8. Size
      // 2 gives length 2, by value, alignment 2; size 16 gives by reference, alignment 8; a size
      // of 0 or below gives by reference, alignment 4.
      n->elem_byval = et->fixed_size > 0 && et->fixed_size <= 8;
      n->elem_align = static_cast<uint8_t>(et->fixed_size >= 8 ? 8 : et->fixed_size > 0 ? et->fixed_size : 4);
    }
  }
  // An empty array has a count of 0 and no item vector, so items may be read only up to count.
  n->items = n->count > 0 ? static_cast<void **>(mc_alloc0(ctx, sizeof(void *) * n->count)) : nullptr;
  int i = 0;
  foreach_cell(cell, a->elements) n->items[i++] = sub(ctx, static_cast<Expr *>(lfirst(cell)));
  return reinterpret_cast<Eval *>(n);
}

// Array subscripts: a slice's subscript is a pair of bound expressions (low,
// high), planned into a bound pair; each further dimension hangs from the
// previous member.
Eval *plan_array_member(MemCtx *ctx, ExprArrayMember *m) {
  // The array is planned once and given to the first member only; later members get null there and
  // work on what the previous one yields. For a[1][2:3] the first node holds a and subscript 1,
  // and the second holds no array, the pair (2, 3) and the slice mark.
  Eval *arr = sub(ctx, m->array);
  EvArrayMember *first = nullptr, *prev = nullptr;
  for (ExprArrayMember *cur = m; cur != nullptr;) {
    void *subscript;
    if (cur->slice) {
      Expr **bounds = static_cast<Expr **>(cur->subscript);
      auto *pair = static_cast<EvBoundPair *>(mc_alloc0(ctx, sizeof(EvBoundPair)));
      pair->low = sub(ctx, bounds[0]);
      pair->high = sub(ctx, bounds[1]);
      subscript = pair;
    } else {
      subscript = sub(ctx, static_cast<Expr *>(cur->subscript));
    }
    auto *em = reinterpret_cast<EvArrayMember *>(make_array_member(ctx, first == nullptr ? arr : nullptr, subscript));
    em->slice = cur->slice;
    if (prev != nullptr) prev->next = em;
    else first = em;
    prev = em;
    // The chain ends at a null next or at the first node of another kind.
    cur = cur->next != nullptr && cur->next->tag == T_ExprArrayMember ? reinterpret_cast<ExprArrayMember *>(cur->next)
                                                                        : nullptr;
  }
  return reinterpret_cast<Eval *>(first);
}

// Makes the Eval for one expression kind and plans operands through sub. It neither checks the
// cache nor sets the final result type, so it is to be reached through planner_plan_expr. Column,
// ROWNUM and grouping cases store their Eval in the expression; a constant or a CASE does not, so
// planning such a node twice gives two Evals.
Eval *build(MemCtx *ctx, Expr *e) {
  switch (static_cast<int32_t>(e->tag)) {
    case T_ExprCast:
    case T_ExprXmlCast: {
      auto *c = reinterpret_cast<ExprCast *>(e);
      Eval *arg = sub(ctx, c->arg);
      const TypeID from = c->arg != nullptr ? type_id_of(c->arg) : 0;
      return e->tag == T_ExprCast ? make_cast_node(ctx, arg, from, type_id_of(e), e->typmod)
                                  : make_xmlcast_node(ctx, arg, from, type_id_of(e), e->typmod);
    }
    case T_ExprRownum: {
      // ROWNUM counts the rows of its query's ROWNUM operator (else of
      // its planned root).
      Query *rq = reinterpret_cast<ExprRownum *>(e)->query;
      Scan *op = nullptr;
      for (Query *x : {rq, rq != nullptr ? rq->level : nullptr}) {
        // The first operator found wins: the query's own ROWNUM operator, then its plan root, then
        // the same two of the query in its level field. One of them must exist before a ROWNUM
        // expression is planned, otherwise ERR_EXPR is raised.
        if (x == nullptr || op != nullptr) continue;
        op = x->rownum_scan != nullptr ? x->rownum_scan : x->plan_root;
      }
      if (op == nullptr) zp_raise(ZP_ERROR, ERR_EXPR);
      return e->eval = make_rownum_node(ctx, op);
    }
    case T_ExprTreePseudo: zp_raise(ZP_ERROR, ERR_TREE_PSEUDO);
    case T_ExprMsublkAttr: {
      auto *m = reinterpret_cast<ExprMsublkAttr *>(e);
      auto *n = new_eval<EvSetSubCol>(ctx, T_EvSetSubCol);
      n->type = type_id_of(e);
      n->col_no = m->col_no;
      n->typmod = e->typmod;
      return reinterpret_cast<Eval *>(n);
    }
    case T_ExprAttr: return plan_column(ctx, reinterpret_cast<ExprAttr *>(e));
    case T_ExprIdxFilter: {
      auto *x = reinterpret_cast<ExprIdxFilter *>(e);
      auto *n = new_eval<EvIdxVal>(ctx, T_EvIdxVal);
      n->col_no = static_cast<int16_t>(x->pos1);
      n->key_count = static_cast<int16_t>(x->pos2);
      n->typmod = e->typmod;
      return reinterpret_cast<Eval *>(n);
    }
    case T_ExprConst: return make_const_node(ctx, &reinterpret_cast<ExprConst *>(e)->value, type_id_of(e));
    case T_ExprCountStar: {
      auto *c = reinterpret_cast<ExprCountStar *>(e);
      return make_count_star(ctx, c->pos1, c->pos2);
    }
    case T_ExprParam: {
      auto *p = reinterpret_cast<ExprParam *>(e);
      TypeID tid = type_id_of(e);
      // For an object or collection parameter the node gets the udt_id in place of the category
      // id. When that id lies above kLastSystemTypeId, planner_plan_expr leaves it alone
      // afterwards.
      if (is_udt_kind(tid)) tid = e->type->udt_id;
      // A modifier of 0 is passed on as -1; other values go through unchanged.
      return make_param_node(ctx, tid, p->param_name, p->param_no, e->typmod == 0 ? -1 : e->typmod);
    }
    case T_ExprConstructor: return plan_constructor(ctx, reinterpret_cast<ExprConstructor *>(e));
    case T_ExprFunc: return plan_func(ctx, reinterpret_cast<ExprFunc *>(e));
    case T_ExprOp: {
      auto *o = reinterpret_cast<ExprOp *>(e);
      // A one-sided operator has a null operand and a two-operand one a null third, and sub maps
      // each of them to a null Eval.
      Eval *l = sub(ctx, o->left), *r = sub(ctx, o->right);
      // p = pt(1, 2): the constant object is built once, not per row.
      if (o->left != nullptr && o->left->type != nullptr && o->left->type->type_id == TID_OBJECT && o->right != nullptr) {
        // The test looks at the left operand's type only, but both sides are folded, because the
        // constructor may stand on either side. This has to happen before make_oper_node takes l
        // and r.
        fold_udt_constructor(ctx, l);
        fold_udt_constructor(ctx, r);
      }
      return make_oper_node(ctx, o->oper, l, r, sub(ctx, o->third));
    }
    case T_ExprBetween: {
      auto *b = reinterpret_cast<ExprBetween *>(e);
      // BETWEEN becomes one call with three arguments in the fixed order value, low, high, so the
      // value is planned once and not repeated for two comparisons.
      auto **args = static_cast<Eval **>(mc_alloc0(ctx, sizeof(Eval *) * 3));
      args[0] = sub(ctx, b->arg);
      args[1] = sub(ctx, b->low);
      args[2] = sub(ctx, b->high);
      return make_funcall_node(ctx, b->func, args, 3, 0, nullptr);
    }
    case T_ExprAnd:
    case T_ExprOr: {
      auto *b = reinterpret_cast<ExprBool *>(e);
      Eval *l = sub(ctx, b->left), *r = sub(ctx, b->right);
      return e->tag == T_ExprAnd ? make_bool_and(ctx, l, r) : make_bool_or(ctx, l, r);
    }
    // NOT keeps its single operand in the right field of ExprBool; left is not read.
    case T_ExprNot: return make_bool_not(ctx, sub(ctx, reinterpret_cast<ExprBool *>(e)->right));
    case T_ExprMax:
    case T_ExprMin: {
      auto *m = reinterpret_cast<ExprMinMax *>(e);
      auto cmp = reinterpret_cast<EvCmpFn>(m->cmp_func);
      Eval *l = sub(ctx, m->left), *r = sub(ctx, m->right);
      return e->tag == T_ExprMax ? make_max(ctx, cmp, l, r) : make_min(ctx, cmp, l, r);
    }
    // COALESCE, LEAST, GREATEST, and IN further down, hand the analysed node itself to their
    // builder, so their operands are not planned here.
    case T_ExprCoalesce: return make_coalesce(ctx, reinterpret_cast<ExprCoalesce *>(e));
    case T_ExprLeast: return make_least(ctx, reinterpret_cast<ExprLeast *>(e));
    case T_ExprGreatest: return make_greatest(ctx, reinterpret_cast<ExprGreatest *>(e));
    case T_ExprAggr: {
      // Aggregates are read from the grouping operators, which bind them.
      // A target that names a shared aggregate a second time is a copy of
      // its reference and reads the column the reference is bound to.
      const AggrNode *n = reinterpret_cast<ExprAggr *>(e)->aggr;
      // The reference itself gets here only while it is unbound, since a bound one is answered
      // from its cache slot in planner_plan_expr. A copy succeeds once the grouping operator has
      // filled n->ref->eval; an aggregate met before that raises ERR_NO_SUPPORT.
      if (n != nullptr && n->ref != nullptr && reinterpret_cast<Expr *>(n->ref) != e && n->ref->eval != nullptr)
        return n->ref->eval;
      zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    }
    case T_ExprSubLink: return plan_sublink_expr(ctx, reinterpret_cast<ExprSubLink *>(e));
    case T_ExprCase: return plan_case(ctx, reinterpret_cast<ExprCase *>(e));
    case T_ExprNvl: {
      auto *n = reinterpret_cast<ExprNvl *>(e);
      return make_nvl_node(ctx, sub(ctx, n->arg), sub(ctx, n->if_null), sub(ctx, n->if_not_null));
    }
    case T_ExprIf: {
      auto *f = reinterpret_cast<ExprIf *>(e);
      return make_if_node(ctx, sub(ctx, f->cond), sub(ctx, f->then_expr), sub(ctx, f->else_expr));
    }
    case T_ExprBoolTest: {
      auto *b = reinterpret_cast<ExprBoolTest *>(e);
      return make_bool_test(ctx, sub(ctx, b->arg), b->test);
    }
    case T_ExprIsNull: return make_isnul(ctx, sub(ctx, reinterpret_cast<ExprUnary *>(e)->arg));
    case T_ExprIsNotNull: return make_notnul(ctx, sub(ctx, reinterpret_cast<ExprUnary *>(e)->arg));
    case T_ExprPrior: zp_raise(ZP_ERROR, ERR_PRIOR_EXPR);
    case T_ExprRecMember:
    case T_ExprRowMember:
    case T_ExprCompMember: {
      auto *m = reinterpret_cast<ExprMember *>(e);
      Eval *v = sub(ctx, m->arg);
      if (e->tag == T_ExprRecMember) return make_rec_member(ctx, v, m->member_no);
      if (e->tag == T_ExprRowMember) return make_row_member(ctx, v, m->member_no);
      return make_cur_member(ctx, v, m->member_no);
    }
    case T_ExprTabMember:
    case T_ExprItabMember:
    case T_ExprVarrayMember:
    case T_ExprCvarrayMember: {
      auto *m = reinterpret_cast<ExprCollMember *>(e);
      // All four collection kinds share the same operands, a collection and an index; only the
      // builder chosen by the tag differs.
      Eval *c = sub(ctx, m->coll), *i = sub(ctx, m->index);
      switch (static_cast<int32_t>(e->tag)) {
        case T_ExprTabMember: return make_tab_member(ctx, c, i);
        case T_ExprItabMember: return make_itab_member(ctx, c, i);
        case T_ExprVarrayMember: return make_varray_member(ctx, c, i);
        default: return make_cvarray_member(ctx, c, i);
      }
    }
    case T_ExprArray: return plan_array(ctx, reinterpret_cast<ExprArray *>(e));
    case T_ExprArrayMember: return plan_array_member(ctx, reinterpret_cast<ExprArrayMember *>(e));
    case T_ExprIn: return make_in(ctx, reinterpret_cast<ExprIn *>(e));
    case T_ExprVIn: return make_vin(ctx, reinterpret_cast<ExprVIn *>(e));
    case T_ExprGrouping:
    case T_ExprGroupingId: {
      // The grouping-set column was stored in the node by the grouping
      // planning; it is taken as it stands.
      const bool single = e->tag == T_ExprGrouping;
      auto *n = new_eval<EvGrouping>(ctx, single ? T_EvGrouping : T_EvGroupingId);
      n->mask = single ? reinterpret_cast<ExprGrouping *>(e)->mask : reinterpret_cast<ExprGroupingId *>(e)->mask;
      // extra already holds an Eval, so it is cast and not passed to sub. The grouping planning
      // must therefore have run before this expression is planned.
      n->arg = static_cast<Eval *>(single ? reinterpret_cast<ExprGrouping *>(e)->extra
                                          : reinterpret_cast<ExprGroupingId *>(e)->extra);
      return e->eval = reinterpret_cast<Eval *>(n);
    }
    case T_ExprJsonDefRet: {
      auto *n = new_eval<EvJsonDef>(ctx, T_EvJsonDef);
      n->value = sub(ctx, reinterpret_cast<ExprUnary *>(e)->arg);
      return reinterpret_cast<Eval *>(n);
    }
    case T_ExprJsonValue: {
      auto *j = reinterpret_cast<ExprJsonValue *>(e);
      auto *n = new_eval<JsonValueNode>(ctx, T_JsonValueNode);
      n->option = e->typmod;  // the RETURNING modifier
      n->doc = sub(ctx, j->doc);
      n->path = sub(ctx, j->path);
      n->on_empty = sub(ctx, j->on_empty);
      n->on_error = sub(ctx, j->on_error);
      return reinterpret_cast<Eval *>(n);
    }
    case T_ExprMemberOf: {
      auto *m = reinterpret_cast<ExprMemberOf *>(e);
      auto *n = new_eval<JsonMemberOfNode>(ctx, T_JsonMemberOfNode);
      n->value = sub(ctx, m->value);
      n->doc = sub(ctx, m->array);
      return reinterpret_cast<Eval *>(n);
    }
    // An unknown kind raises an error instead of giving null, because null already means an absent
    // operand and would hide the problem from the caller.
    default: zp_raise(ZP_ERROR, ERR_EXPR);
  }
}

Eval *plan_expr_hook(MemCtx *ctx, Expr *e) { return planner_plan_expr(ctx, e); }

// Installed when this module is linked, so the builders and the catalog find
// the planning without a call order.
const bool installed = (install_plan_expr(), true);

}  // namespace

// planner_plan_expr: null in, null out; a filled cache slot is the result;
// otherwise the kind's Eval, whose result type (a system type id) is then
// the analysed expression's. GROUPING and GROUPING_ID always take it.
Eval *planner_plan_expr(MemCtx *ctx, Expr *e) {
  if (e == nullptr) return nullptr;
  // The cache is also how other planning steps redirect an expression: whoever fills e->eval
  // first, as the grouping operators do for aggregates, decides what is read here. The Eval then
  // lives in the context it was made in, not in ctx, and its type is left as it is.
  if (e->eval != nullptr) return e->eval;
  Eval *v = build(ctx, e);
  // Nodes from new_eval start with type 0 and so receive their type here. An object parameter
  // whose udt_id is, say, 5000 is above 1012 and keeps that id instead of falling back to the
  // category id.
  if (v != nullptr && e->type != nullptr &&
      (v->type <= kLastSystemTypeId || e->tag == T_ExprGrouping || e->tag == T_ExprGroupingId))
    v->type = e->type->type_id;
  return v;
}

// check_above_depend: a FROM sub-query or sub-link of sub that depends on
// parent or above makes it 2; then the correlation list: parent gives 1, an
// ancestor of parent gives 2 at once.
int check_above_depend(Query *sub, Query *parent) {
  // Returns 0 for no dependence, 1 for parent only and 2 for anything deeper. The recursion passes
  // the same parent on, and any positive answer from a nested query counts as 2: if N inside sub
  // refers to parent, the call for N gives 1 and the call for sub gives 2.
  foreach_cell(c, sub->from_list) {
    auto *r = static_cast<Relation *>(lfirst(c));
    if (r->tag == T_RSubQry) {
      Query *sq = static_cast<RSubQry *>(r)->query;
      if (sq != nullptr && check_above_depend(sq, parent) > 0) return 2;
    } else if (r->tag == T_RSetOp) {
      if (check_above_depend_setop(static_cast<RSetOp *>(r), parent) > 0) return 2;
    }
  }
  // Sub-links nest just like FROM sub-queries, so a reference from inside one is also more than a
  // direct correlation of sub.
  foreach_cell(c, sub->sublinks) {
    auto *s = static_cast<ExprSubLink *>(lfirst(c));
    if (s->subquery != nullptr && check_above_depend(s->subquery, parent) > 0) return 2;
  }
  // A reference to parent is only noted, because a later entry may name an ancestor and raise the
  // answer. With the list (parent, grandparent) the result is 2, with (parent) alone it is 1.
  bool met = false;
  foreach_cell(c, sub->outer_refs) {
    auto *q = static_cast<Query *>(lfirst(c));
    if (q == parent) {
      met = true;
      continue;
    }
    // Walks up from parent's own parent. An entry that is neither parent nor one of its ancestors
    // does not count, and without a parent there are no ancestors to match.
    for (Query *a = parent != nullptr ? parent->parent : nullptr; a != nullptr; a = a->parent)
      if (a == q) return 2;
  }
  return met ? 1 : 0;
}

// Checks both sides of a set operation and goes down into nested ones. It gives 0 or 2, never 1,
// since a query inside a set operation already lies one level below the query that holds it.
int check_above_depend_setop(RSetOp *op, Query *parent) {
  for (Relation *side : {op->left, op->right}) {
    if (side == nullptr) continue;
    if (side->tag == T_RSubQry) {
      Query *sq = static_cast<RSubQry *>(side)->query;
      if (sq != nullptr && check_above_depend(sq, parent) > 0) return 2;
    } else if (side->tag == T_RSetOp) {
      if (check_above_depend_setop(static_cast<RSetOp *>(side), parent) > 0) return 2;
    }
  }
  return 0;
}

// Also runs from the initializer of installed, before main, so it may be called again later; the
// hook is then simply set to the same function.
void install_plan_expr() {
  plan_expr_fn = plan_expr_hook;
  install_parse_expr_calls();
  (void)installed;
}
