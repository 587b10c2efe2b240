// The JSON expression forms: JSON_VALUE with its RETURNING type and ON EMPTY
// / ON ERROR clauses, MEMBER OF, and the aggregates JSON_ARRAYAGG and
// JSON_OBJECTAGG (also over a window). JSON_VALUE and MEMBER OF fold into
// constants when every operand is known (a constant, or a typed parameter
// while the request carries one group of values); otherwise each distinct
// form is one node on the query's shared expressions.
#include <cstring>

#include "catalog/domain.h"
#include "catalog/table.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parser/gram_nodes.h"
#include "parser/sql_print.h"
#include "sql/analyze_call.h"
#include "sql/analyze_param.h"
#include "sql/analyze_select.h"
#include "sql/analyze_window.h"
#include "sql/expr_iface.h"
#include "sql/expr_make.h"
#include "sql/parse_expr.h"
#include "types/cast.h"
#include "types/json/json_fn.h"
#include "types/type_table.h"

namespace analyze_json {

TypeID jv_tid(const Expr *e) { return e != nullptr && e->type != nullptr ? e->type->type_id : 0; }
bool jv_is_const(const Expr *e) { return e != nullptr && e->tag == T_ExprConst; }
bool jv_is_param(const Expr *e) { return e != nullptr && e->tag == T_ExprParam; }
// A known operand: a constant, or a typed parameter whose value the request
// carries in its one group; an absent operand counts as known.
bool jv_known(const Expr *e) {
  return e == nullptr || jv_is_const(e) || (jv_is_param(e) && jv_tid(e) != TID_NULL && req_params_bindable());
}

// The value of a known operand copied into cell (NULL for an absent one).
void known_value(Query *q, Expr *e, ZPVar *cell) {
  if (e == nullptr) return;
  const auto *k = reinterpret_cast<const ExprConst *>(jv_is_const(e) ? e : param2const(q, e));
  var_copy(cell, &k->value);
}

bool jv_is_nextval(const Expr *e) {
  return e != nullptr && e->tag == T_ExprFunc && reinterpret_cast<const ExprFunc *>(e)->func_name != nullptr &&
         cata_name_eq(reinterpret_cast<const ExprFunc *>(e)->func_name, "NEXTVAL");
}

bool jv_returning_ok(TypeID id) {
  switch (id) {
    case TID_BOOL: case TID_I1: case TID_I2: case TID_I4: case TID_I8: case TID_NUM: case TID_R4:
    case TID_R8: case TID_DATE: case TID_TIME: case TID_DT: case TID_CHAR: case TID_JSON:
      return true;
    default:
      return false;
  }
}

// Cells freed however the fold ends.
struct Cells {
  ZPVar v[6] = {};
  ~Cells() {
    for (ZPVar &c : v) var_free(&c);
  }
};

// The default-return node of one clause for RETURNING type t, len: its
// default (absent for ERROR) cast to the type; the equal node of q is reused.
Expr *def_ret(Query *q, Node *clause, TType *t, int32_t len) {
  auto *b = reinterpret_cast<JsonBehaviorNode *>(clause);
  Expr *arg = nullptr;
  if (b != nullptr && b->default_val != nullptr) arg = cast_expr(parse_expr(q, b->default_val), t, len);
  if (q != nullptr) {
    foreach_cell(c, q->shared_exprs) {
      auto *e = static_cast<Expr *>(lfirst(c));
      if (e->tag != T_ExprJsonDefRet || e->type != t || e->typmod != len) continue;
      Expr *have = reinterpret_cast<ExprJsonDefRet *>(e)->arg;
      if ((have == nullptr && arg == nullptr) || (have != nullptr && arg != nullptr && expr_same_operand(have, arg)))
        return e;
    }
  }
  auto *n = new_node<ExprJsonDefRet>(T_ExprJsonDefRet);
  n->type = t;
  n->typmod = len;
  n->arg = arg;
  if (q != nullptr) q->shared_exprs = lappend(q->shared_exprs, n);
  return reinterpret_cast<Expr *>(n);
}

Expr *def_arg(Expr *def) { return reinterpret_cast<ExprJsonDefRet *>(def)->arg; }

Expr *find_expr_json_value(List *shared, Expr *doc, Expr *path, Expr *on_empty, Expr *on_error, TType *t, int32_t len) {
  foreach_cell(c, shared) {
    auto *e = static_cast<Expr *>(lfirst(c));
    if (e->tag != T_ExprJsonValue || e->type != t || e->typmod != len) continue;
    auto *j = reinterpret_cast<ExprJsonValue *>(e);
    if (j->on_empty == on_empty && j->on_error == on_error && expr_same_operand(j->doc, doc) &&
        expr_same_operand(j->path, path))
      return e;
  }
  return nullptr;
}

Expr *find_expr_member_of(List *shared, Expr *value, Expr *array) {
  foreach_cell(c, shared) {
    auto *e = static_cast<Expr *>(lfirst(c));
    if (e->tag != T_ExprMemberOf) continue;
    auto *m = reinterpret_cast<ExprMemberOf *>(e);
    if (expr_same_operand(m->value, value) && expr_same_operand(m->array, array)) return e;
  }
  return nullptr;
}

// Contract: json_value over the known operands into a constant of the
// RETURNING type; its errors end the analysis.
Expr *compute_json_value(Query *q, Expr *doc, Expr *path, Expr *on_empty, Expr *on_error, TType *t, int32_t len) {
  Cells cells;
  known_value(q, doc, &cells.v[0]);
  known_value(q, path, &cells.v[1]);
  const char err_empty = def_arg(on_empty) == nullptr ? 1 : 0;
  const char err_error = def_arg(on_error) == nullptr ? 1 : 0;
  var_set_bytes(&cells.v[2], &err_empty, 1);
  known_value(q, def_arg(on_empty), &cells.v[3]);
  var_set_bytes(&cells.v[4], &err_error, 1);
  known_value(q, def_arg(on_error), &cells.v[5]);
  ExprConst *c = make_const(t, len);
  json_value(cells.v, jv_tid(doc), jv_tid(path), t->type_id, len, &c->value);
  return reinterpret_cast<Expr *>(c);
}

Expr *compute_json_member_of(Query *q, Expr *value, Expr *array) {
  Cells cells;
  known_value(q, array, &cells.v[0]);
  known_value(q, value, &cells.v[1]);
  const int32_t vt = jv_tid(value);
  var_set_bytes(&cells.v[2], &vt, 4);
  ExprConst *c = make_const(get_type(TID_I4), -1);
  json_member_of(cells.v, &c->value);
  return reinterpret_cast<Expr *>(c);
}

// Aggregates stand in the select (or SET) list, GROUP BY and HAVING, and
// ORDER BY only (1270); UPDATE and DELETE refuse them in their own
// analysis.
void check_aggr_place(const Query *q) {
  if (q != nullptr && (q->kind == QRY_UPDATE || q->kind == QRY_DELETE)) return;
  const int s = q != nullptr ? q->stage : QSTAGE_DONE;
  if (s != QSTAGE_TARGETS && s != QSTAGE_GROUP && s != QSTAGE_ORDER) zp_raise(ZP_ERROR, ERR_19242);
}

Aggre *array_agg_of(TypeID id) {
  switch (id) {
    case TID_NULL: case TID_JSON: return &agg_json_arrrayagg;
    case TID_BOOL: return &agg_json_arrrayagg_bool;
    case TID_I1: case TID_I2: case TID_I4: case TID_I8: case TID_NUM: return &agg_json_arrrayagg_number;
    case TID_R4: case TID_R8: return &agg_json_arrrayagg_double;
    default: return can_convert(id, -1, TID_CHAR, -1) ? &agg_json_arrrayagg_char : nullptr;
  }
}

Expr *place_aggr(Query *q, Node *window, Aggre *a, Expr *arg) {
  if (window != nullptr) return parse_expr_window_func(q, reinterpret_cast<WindowExpr *>(window), a, arg);
  return parse_aggr(q, a, lappend(nullptr, arg), false, false, nullptr);
}

}  // namespace analyze_json

using namespace analyze_json;

// parse_expr_json_def_ret: the shared default-return node of one clause,
// its default analysed as written (JSON_VALUE casts it to its RETURNING
// type through its own analysis).
Expr *parse_expr_json_def_ret(Query *q, Node *n) {
  auto *b = reinterpret_cast<JsonBehaviorNode *>(n);
  Expr *arg = b != nullptr && b->default_val != nullptr ? parse_expr(q, b->default_val) : nullptr;
  TType *t = arg != nullptr ? arg->type : get_type(TID_NULL);
  const int32_t len = arg != nullptr ? arg->typmod : -1;
  if (q != nullptr) {
    foreach_cell(c, q->shared_exprs) {
      auto *e = static_cast<Expr *>(lfirst(c));
      if (e->tag != T_ExprJsonDefRet || e->type != t || e->typmod != len) continue;
      Expr *have = reinterpret_cast<ExprJsonDefRet *>(e)->arg;
      if ((have == nullptr && arg == nullptr) || (have != nullptr && arg != nullptr && expr_same_operand(have, arg)))
        return e;
    }
  }
  auto *d = new_node<ExprJsonDefRet>(T_ExprJsonDefRet);
  d->type = t;
  d->typmod = len;
  d->arg = arg;
  if (q != nullptr) q->shared_exprs = lappend(q->shared_exprs, d);
  return reinterpret_cast<Expr *>(d);
}

// parse_expr_json_value:
//  1. document and path analysed;
//  2. the RETURNING type resolved (70 with the name, positioned at it; 78
//     for a type JSON_VALUE cannot return);
//  3. ON EMPTY, then ON ERROR: default-return nodes with the defaults cast
//     to the RETURNING type;
//  4. all known: folded by json_value into a constant;
//  5. otherwise the equal JSON_VALUE node of the query, or a new one.
Expr *parse_expr_json_value(Query *q, Node *n) {
  auto *j = reinterpret_cast<JsonValueExpr *>(n);
  Expr *doc = parse_expr(q, j->expr);
  Expr *path = parse_expr(q, j->path);
  Domain dom;
  const DType dt = parse_typenam(curr_thd()->db_id, j->ret_type, dom);
  if (dt.type == nullptr) {
    err_pos_at(reinterpret_cast<Node *>(j->ret_type));
    zp_raise(ZP_ERROR, ERR_TYPE_NO_EXIST, j->ret_type->name != nullptr ? j->ret_type->name : "");
  }
  if (!jv_returning_ok(dt.type->type_id)) zp_raise(ZP_ERROR, ERR_FUNC_RET_TYPE, "JSON_VALUE");
  Expr *on_empty = def_ret(q, j->on_empty, dt.type, dt.modifier);
  Expr *on_error = def_ret(q, j->on_error, dt.type, dt.modifier);
  if (jv_known(doc) && jv_known(path) && jv_known(def_arg(on_empty)) && jv_known(def_arg(on_error)))
    return compute_json_value(q, doc, path, on_empty, on_error, dt.type, dt.modifier);
  if (q != nullptr)
    if (Expr *found = find_expr_json_value(q->shared_exprs, doc, path, on_empty, on_error, dt.type, dt.modifier))
      return found;
  auto *e = new_node<ExprJsonValue>(T_ExprJsonValue);
  e->type = dt.type;
  e->typmod = dt.modifier;
  e->doc = doc;
  e->path = path;
  e->on_empty = on_empty;
  e->on_error = on_error;
  if (q != nullptr) q->shared_exprs = lappend(q->shared_exprs, e);
  return reinterpret_cast<Expr *>(e);
}

// parse_expr_member_of: value and array analysed, the array cast to JSON;
// both known: folded into an INTEGER constant; otherwise the equal MEMBER
// OF node of the query, or a new one.
Expr *parse_expr_member_of(Query *q, Node *n) {
  auto *m = reinterpret_cast<MemberOfNode *>(n);
  Expr *value = parse_expr(q, m->value);
  Expr *array = cast_expr(parse_expr(q, m->array), get_type(TID_JSON), -1);
  if (jv_known(value) && jv_known(array)) return compute_json_member_of(q, value, array);
  if (q != nullptr)
    if (Expr *found = find_expr_member_of(q->shared_exprs, value, array)) return found;
  auto *e = new_node<ExprMemberOf>(T_ExprMemberOf);
  e->type = get_type(TID_I4);
  e->typmod = -1;
  e->value = value;
  e->array = array;
  if (q != nullptr) q->shared_exprs = lappend(q->shared_exprs, e);
  return reinterpret_cast<Expr *>(e);
}

// parse_expr_json_array_agg: only where aggregates stand (1270); never over
// NEXTVAL (1297); the aggregate record by the argument's type (624 with the
// call's text for a type without a CHAR form); a window function with
// OVER, else an aggregate of the query level.
Expr *parse_expr_json_array_agg(Query *q, Node *n) {
  auto *j = reinterpret_cast<JsonArrayAggNode *>(n);
  check_aggr_place(q);
  Expr *arg = parse_expr(q, j->expr);
  if (jv_is_nextval(arg)) zp_raise(ZP_ERROR, ERR_SEQ_7018);
  Aggre *a = array_agg_of(jv_tid(arg));
  if (a == nullptr) zp_raise(ZP_ERROR, ERR_IDENT_UNRESOLVED, strof(n));
  return place_aggr(q, j->window, a, arg);
}

// parse_expr_json_object_agg: the same place check; the pair becomes the
// call JSON_OBJECT(key, value), analysed as that function is; never over
// NEXTVAL (1297).
Expr *parse_expr_json_object_agg(Query *q, Node *n) {
  auto *j = reinterpret_cast<JsonObjectAggNode *>(n);
  check_aggr_place(q);
  Ident *call = new_node<Ident>(T_Ident);
  call->part_kind = IDENT_CALL;
  call->args = lappend(lappend(nullptr, j->key), j->value);
  Ident *name = new_node<Ident>(T_Ident);
  name->part_kind = IDENT_NAME;
  name->name = mc_strdup(curr_mem(), "JSON_OBJECT");
  name->next = reinterpret_cast<Node *>(call);
  Expr *obj = parse_sys_func(q, name);
  if (obj == nullptr) zp_raise(ZP_ERROR, ERR_IDENT_UNRESOLVED, "JSON_OBJECT");
  if (obj->tag == T_ExprFunc) {
    foreach_cell(c, reinterpret_cast<ExprFunc *>(obj)->args)
      if (jv_is_nextval(static_cast<Expr *>(lfirst(c)))) zp_raise(ZP_ERROR, ERR_SEQ_7018);
  }
  return place_aggr(q, j->window, &agg_json_objectagg, obj);
}
