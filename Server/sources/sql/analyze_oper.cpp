// Operator resolution, reuse and folding, and the grammar's operator
// expressions; see analyze_oper.h. The "(+)" conditions are in
// outer_join.cpp.
#include "sql/analyze_oper.h"

#include <cstring>

#include "frame/error.h"
#include "frame/thd.h"
#include "frame/params.h"
#include "parser/gram_nodes.h"
#include "sql/expr_make.h"
#include "sql/analyze_param.h"
#include "sql/parse_expr.h"
#include "types/cast.h"
#include "types/numeric/numeric_type.h"
#include "types/registry.h"
#include "types/type_table.h"

namespace {

TypeID tid(const Expr *e) { return (e != nullptr && e->type != nullptr) ? e->type->type_id : 0; }
const char *tname(const Expr *e) { return (e != nullptr && e->type != nullptr && e->type->name) ? e->type->name : ""; }

// Operator texts compare without regard to ASCII letter case while catalog
// names fold, byte for byte otherwise.
bool text_eq(const char *a, const char *b) { return reg_strcmp(a, b, g_cata_caps) == 0; }

bool is_geo(TypeID id) { return id >= 48 && id <= 61; }
bool is_udt_kind(TypeID id) { return id == TID_OBJECT || id == TID_VARRAY || id == TID_NTABLE; }

bool is_comparison(const char *t) {
  return std::strcmp(t, "=") == 0 || std::strcmp(t, ">") == 0 || std::strcmp(t, "<") == 0 ||
         std::strcmp(t, ">=") == 0 || std::strcmp(t, "<=") == 0 || std::strcmp(t, "<>") == 0;
}

[[noreturn]] void no_operator(const Expr *l, const char *text, const Expr *r) {
  zp_raise(ZP_ERROR, ERR_OP_NO_EXIST, tname(l), text, tname(r));
}

// Operands match by value: both present and equal under the sharing rule
// (constants by type id, length word and value bytes; parameters by name
// or number).
bool by_value(const Expr *a, const Expr *b) { return a != nullptr && b != nullptr && expr_same_operand(a, b); }
bool third_match(const Expr *a, const Expr *b) { return a == b || by_value(a, b); }

// The record for text over the operand types; swapped tells that the
// operands must be held in the other order.
struct Choice {
  Operator *op;
  bool swapped;
};

// Steps 1 to 3 of the choice: the record for the written order, else for
// "+" and "*" the swapped order (two geometric operands keep their order
// and need a commutator), else 79. always_swap: make_expr_op's rule.
Choice choose_operator(const char *text, Expr *l, Expr *r, bool always_swap) {
  TType *lt = l ? l->type : nullptr, *rt = r ? r->type : nullptr;
  if (Operator *op = get_operator(text, lt, rt)) return {op, false};
  if (l != nullptr && r != nullptr && (std::strcmp(text, "+") == 0 || std::strcmp(text, "*") == 0)) {
    if (Operator *op = get_operator(text, rt, lt)) {
      if (always_swap || !(is_geo(tid(l)) && is_geo(tid(r)))) return {op, true};
      if (op->commutator != nullptr) return {op, false};
    }
  }
  no_operator(l, text, r);
}

// Casts the operands to the record's operand types (each to its own type
// when a composite user-defined type is involved).
void cast_operands(Query *q, Operator *op, Expr *&l, Expr *&r) {
  if (l != nullptr && r != nullptr && (is_udt_kind(tid(l)) || is_udt_kind(tid(r)))) {
    l = cast_expr(q, l, l->type, l->typmod);
    r = cast_expr(q, r, r->type, r->typmod);
    return;
  }
  if (l != nullptr && op->ltype != nullptr) l = cast_expr(q, l, op->ltype, -1);
  if (r != nullptr && op->rtype != nullptr) r = cast_expr(q, r, op->rtype, -1);
}

ExprOp *new_op(const char *text, Operator *op, Expr *l, Expr *r, Expr *third) {
  ExprOp *n = new_node<ExprOp>(T_ExprOp);
  n->op_name = const_cast<char *>(text);
  n->left = l;
  n->right = r;
  n->third = third;
  n->oper = op;
  n->type = op->ret_type;
  return n;
}

int32_t num_scale(int32_t typmod) { return typmod & 0xffff; }

bool is_param(const Expr *e) { return e != nullptr && e->tag == T_ExprParam; }
bool is_null_param(const Expr *e) { return is_param(e) && tid(e) == TID_NULL; }
bool is_const(const Expr *e) { return e != nullptr && e->tag == T_ExprConst; }

// A typed parameter whose value the request carries.
bool bindable(const Expr *e) { return is_param(e) && tid(e) != TID_NULL && req_params_bindable(); }

// Step 2 of a comparison: a parameter operand p takes the type of the
// other operand o (untyped), or becomes its bound constant (typed).
void settle_param(Query *q, Expr *&p, const Expr *o) {
  if (is_null_param(p)) {
    if (o != nullptr && o->type != nullptr) {
      p->type = o->type;
      p->typmod = -1;
    }
  } else if (bindable(p)) {
    p = param2const(q, p);
  }
}

// A CHAR operand beside an array operand of ||, @>, <@ or &&.
bool array_beside_text(const char *op, TypeID lt, TypeID rt) {
  if (std::strcmp(op, "||") != 0 && std::strcmp(op, "@>") != 0 && std::strcmp(op, "<@") != 0 &&
      std::strcmp(op, "&&") != 0)
    return false;
  if ((lt == TID_CHAR) == (rt == TID_CHAR)) return false;
  const TypeID other = lt == TID_CHAR ? rt : lt;
  return tid_is_array(other) || other == TID_ARRAY;
}

// Whether a CHAR operand of || beside an array is array text: a NULL or a
// parameter, or a literal whose first non-blank character opens an array
// text ("{" or a dimension "[").
bool array_text_operand(const Expr *e) {
  if (is_param(e)) return true;
  if (!is_const(e)) return false;
  const ZPVar &v = reinterpret_cast<const ExprConst *>(e)->value;
  if (var_is_null(&v)) return true;
  const char *p = var_data(&v);
  for (uint32_t i = 0; i < v.len; i++) {
    const char c = p[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    return c == '{' || c == '[';
  }
  return false;
}

// Sets defer_plan on q and every query enclosing it.
void defer_up(Query *q) {
  for (; q != nullptr; q = q->parent) q->defer_plan = true;
}

// Negates the fixed-width value of c in place: width bytes, min the value
// that has no negation.
template <class T>
void negate_fixed(ExprConst *c, T min) {
  T v;
  std::memcpy(&v, var_data(&c->value), sizeof(T));
  if (v == min) zp_raise(ZP_ERROR, ERR_DATA_LEN);
  v = static_cast<T>(-v);
  std::memcpy(c->value.val.bytes, &v, sizeof(T));
  c->value.flags &= static_cast<uint8_t>(~VAR_BYPTR);
  c->value.len = sizeof(T);
}

// Prefix minus over a constant folded in place; false when the type is
// left to the registry (BOOLEAN, CHAR and 67).
bool negate_const(ExprConst *c) {
  const TypeID id = tid(reinterpret_cast<Expr *>(c));
  if (id == TID_BOOL || id == TID_CHAR || id == 67) return false;
  if (var_is_null(&c->value)) return true;
  switch (id) {
    case TID_I1: negate_fixed<int8_t>(c, INT8_MIN); break;
    case TID_I2: negate_fixed<int16_t>(c, INT16_MIN); break;
    case TID_I4:
    case TID_Y:
    case TID_Y2M:
    case TID_MON:
    case TID_D:
    case TID_D2H:
    case TID_H:
    case TID_D2M:
    case TID_H2M:
    case TID_MI: negate_fixed<int32_t>(c, INT32_MIN); break;
    case TID_I8:
    case TID_D2S:
    case TID_H2S:
    case TID_M2S:
    case TID_S: negate_fixed<int64_t>(c, INT64_MIN); break;
    case TID_R4: {
      float f;
      std::memcpy(&f, var_data(&c->value), 4);
      f = 0 - f;
      std::memcpy(c->value.val.bytes, &f, 4);
      c->value.len = 4;
      break;
    }
    case TID_R8: {
      double d;
      std::memcpy(&d, var_data(&c->value), 8);
      d = 0 - d;
      std::memcpy(c->value.val.bytes, &d, 8);
      c->value.len = 8;
      break;
    }
    case TID_NUM: {
      ZPVar in{}, out{};
      var_copy(&in, &c->value);
      TypeID types[1] = {TID_NUM};
      SysFuncArgs a{1, types, &in};
      numeric_ssub(&a, &out);
      var_free(&c->value);
      c->value = out;
      break;
    }
    default: break;  // other types: what their negation gives is open, the constant stays
  }
  return true;
}

bool is_number(TypeID id) { return id >= TID_I1 && id <= TID_R8; }

}  // namespace

// A numeric constant is converted to a numeric column's type only when the
// conversion keeps its value: 5.5 against an INTEGER column would become 6
// and match the wrong rows, 3000000000 would not fit. Such a constant stays
// as it is (null is returned) and the comparison goes to the common type.
Expr *cast_const_to_column(Query *q, Expr *c, Expr *column) {
  if (!is_number(tid(c)) || !is_number(tid(column))) return cast_expr(q, c, column->type, column->typmod);
  const ExprConst *k = reinterpret_cast<const ExprConst *>(c);
  if (var_is_null(&k->value)) return cast_expr(q, c, column->type, column->typmod);
  Expr *r;
  try {
    r = cast_expr(q, c, column->type, column->typmod);
  } catch (const ZPEx1 &) {
    Thd *thd = curr_thd();
    thd->err_level = 0;
    thd->err_no = 0;
    return nullptr;
  }
  if (r == c || r->tag != T_ExprConst) return r;
  ZPVar there{}, back{};
  var_copy(&there, &reinterpret_cast<ExprConst *>(r)->value);
  if (!convert_data(&there, tid(r), &back, tid(c), -1)) return nullptr;
  TType *ct = c->type;
  const bool same = ct->compare != nullptr &&
                    ct->compare(var_data(&back), static_cast<int>(back.len), var_data(&k->value), static_cast<int>(k->value.len)) == 0;
  return same ? r : nullptr;
}

// find_make_expr_op: the record for the operand types (or, for "+" and "*",
// the swapped ones); the operands cast to its types; an equal node of q's
// shared expressions returned, else a new one appended there. A CHAR
// result over two operands of known length gets the sum as its length.
Expr *find_make_expr_op(Query *q, const char *text, Expr *left, Expr *right, Expr *third) {
  Choice c = choose_operator(text, left, right, false);
  Expr *l = c.swapped ? right : left, *r = c.swapped ? left : right;
  cast_operands(q, c.op, l, r);
  if (q != nullptr)
    if (Expr *found = find_parsed_op(q->shared_exprs, text, l, r, third)) return found;
  ExprOp *n = new_op(text, c.op, l, r, third);
  if (tid(reinterpret_cast<Expr *>(n)) == TID_CHAR && l != nullptr && r != nullptr && l->typmod > 0 && r->typmod > 0)
    n->typmod = l->typmod + r->typmod;
  if (q != nullptr) q->shared_exprs = lappend(q->shared_exprs, n);
  return reinterpret_cast<Expr *>(n);
}

Expr *make_expr_op(const char *text, Expr *left, Expr *right, Expr *third) {
  Choice c = choose_operator(text, left, right, true);
  Expr *l = c.swapped ? right : left, *r = c.swapped ? left : right;
  cast_operands(nullptr, c.op, l, r);
  return reinterpret_cast<Expr *>(new_op(text, c.op, l, r, third));
}

// find_parsed_op: the first operator node of the same text whose operands
// are the given ones: all three the same nodes; or one side the same node
// and the other equal by value; or both sides equal by value. The third
// operand always has to match (same node, equal by value, or both absent),
// so that an ESCAPE makes a different node.
Expr *find_parsed_op(List *list, const char *text, Expr *left, Expr *right, Expr *third) {
  foreach_cell(c, list) {
    Expr *x = static_cast<Expr *>(lfirst(c));
    if (x->tag != T_ExprOp) continue;
    ExprOp *o = reinterpret_cast<ExprOp *>(x);
    if (o->op_name == nullptr || !text_eq(o->op_name, text)) continue;
    if (!third_match(o->third, third)) continue;
    if (o->left == left && o->right == right) return x;
    if (o->left == left && by_value(o->right, right)) return x;
    if (o->right == right && by_value(o->left, left)) return x;
    if (by_value(o->left, left) && by_value(o->right, right)) return x;
  }
  return nullptr;
}

// unify_operand_dtype: both operands to their common type when both convert
// to it. NUMERIC takes precision 38 and a scale from the operands (6 for
// one without a scale); an operand that already has that scale stays.
void unify_operand_dtype(Query *q, Expr *&left, Expr *&right) {
  if (left == nullptr || right == nullptr || left->type == nullptr || right->type == nullptr) return;
  TType *ct = get_common_type(left->type, right->type);
  if (ct == nullptr || !can_convert(left->type, ct) || !can_convert(right->type, ct)) return;
  if (ct->type_id != TID_NUM) {
    left = cast_expr(q, left, ct, -1);
    right = cast_expr(q, right, ct, -1);
    return;
  }
  const bool lnum = tid(left) == TID_NUM, rnum = tid(right) == TID_NUM;
  int32_t s;
  if (lnum) {
    s = left->typmod > 0 ? num_scale(left->typmod) : 6;
    if (rnum) {
      int32_t rs = right->typmod > 0 ? num_scale(right->typmod) : 6;
      if (rs > s) s = rs;
    }
  } else {
    s = (rnum && right->typmod > 0) ? num_scale(right->typmod) : 6;
  }
  const int32_t mod = num_modifier(38, s);
  auto settle = [&](Expr *&e) {
    if (tid(e) == TID_NUM && e->typmod > 0 && num_scale(e->typmod) == s) return;
    e = cast_expr(q, e, ct, mod);
  };
  settle(left);
  settle(right);
}

// compute_const_op: prefix minus negates a number or interval constant in
// place (73 for the smallest value of a fixed width); every other operator
// runs its registry handler over the converted operand values into a new
// constant of the result type.
ExprConst *compute_const_op(const char *text, ExprConst *left, ExprConst *right) {
  if (left == nullptr && right != nullptr && std::strcmp(text, "-") == 0 && negate_const(right)) return right;
  Expr *l = reinterpret_cast<Expr *>(left), *r = reinterpret_cast<Expr *>(right);
  Operator *op = get_operator(text, l ? l->type : nullptr, r ? r->type : nullptr);
  if (op == nullptr) no_operator(l, text, r);
  if (l != nullptr && op->ltype != nullptr && tid(l) != op->ltype->type_id) l = cast_expr(l, op->ltype, -1);
  if (r != nullptr && op->rtype != nullptr && tid(r) != op->rtype->type_id) r = cast_expr(r, op->rtype, -1);
  ZPVar vals[2]{};
  TypeID types[2]{};
  int argc = 0;
  for (Expr *e : {l, r}) {
    if (e == nullptr) continue;
    var_copy(&vals[argc], &reinterpret_cast<ExprConst *>(e)->value);
    types[argc] = tid(e);
    ++argc;
  }
  SysFuncArgs a{argc, types, vals};
  ExprConst *c = make_const(op->ret_type, -1);
  op->func(&a, &c->value);
  return c;
}

// oper_expr: the steps of an operator expression after its operands are
// analysed: parameters of comparisons settled, comparison operands brought
// to one type (a constant takes the column's type; else the common type;
// 79 when none), the casts of "+" over CHAR and of "||", LIKE and ILIKE,
// folding over constants (also a bound parameter beside a constant), and
// otherwise the shared operator node; "<..." and ">..." operators and
// untyped parameters defer the plan of q and its enclosing queries.
Expr *oper_expr(Query *q, const char *text, Expr *left, Expr *right, Expr *third) {
  const bool cmp = is_comparison(text);
  if (cmp) {
    if (is_param(right)) settle_param(q, right, left);
    else if (is_param(left)) settle_param(q, left, right);
  }
  if (cmp && left != nullptr && right != nullptr) {
    if (tid(left) != tid(right)) {
      if (is_const(right) && left->tag == T_ExprAttr) {
        if (Expr *c = cast_const_to_column(q, right, left)) right = c;
      } else if (right->tag == T_ExprArray && left->tag == T_ExprAttr) {
        right = cast_expr(q, right, left->type, left->typmod);
      } else if (is_const(left) && right->tag == T_ExprAttr) {
        if (Expr *c = cast_const_to_column(q, left, right)) left = c;
      }
      if (tid(left) != tid(right)) {
        unify_operand_dtype(q, left, right);
        if (tid(left) != tid(right)) no_operator(left, text, right);
      }
    } else if (tid(left) == TID_NUM && left->typmod != right->typmod && !is_const(left) && !is_const(right) &&
               !is_param(left) && !is_param(right)) {
      unify_operand_dtype(q, left, right);
    }
  }
  if (left != nullptr && right != nullptr) {
    const TypeID lt = tid(left), rt = tid(right);
    if (std::strcmp(text, "+") == 0 && (lt == TID_CHAR) != (rt == TID_CHAR)) {
      Expr *&ch = lt == TID_CHAR ? left : right;
      const TypeID other = lt == TID_CHAR ? rt : lt;
      TypeID to = 0;
      if (other == TID_I1 || other == TID_I2 || other == TID_I4 || other == TID_I8) to = TID_I8;
      else if (other == TID_R4 || other == TID_R8) to = TID_R8;
      else if (other == TID_NUM) to = TID_NUM;
      if (to != 0) ch = cast_expr(q, ch, get_type(to), -1);
    } else if (array_beside_text(text, lt, rt)) {
      // Text beside an array is array text of that array's type; for ||,
      // only a literal that reads as array text (else the text is one item
      // to append or prepend).
      Expr *&ch = lt == TID_CHAR ? left : right;
      Expr *arr = lt == TID_CHAR ? right : left;
      if (tid(arr) != TID_ARRAY && (std::strcmp(text, "||") != 0 || array_text_operand(ch)))
        ch = cast_expr(q, ch, arr->type, -1);
    } else if ((std::strcmp(text, "||") == 0 || std::strcmp(text, "LIKE") == 0 || std::strcmp(text, "ILIKE") == 0) &&
               (lt == TID_CHAR || rt == TID_CHAR)) {
      left = cast_expr(q, left, get_type(TID_CHAR), -1);
      right = cast_expr(q, right, get_type(TID_CHAR), -1);
    }
  }
  // An operator with a third operand (an ESCAPE) is not folded: the fold
  // evaluates the two operands only and would ignore it.
  const bool consts = third == nullptr && (left == nullptr || is_const(left)) && (right == nullptr || is_const(right)) &&
                      (left != nullptr || right != nullptr);
  if (consts)
    return reinterpret_cast<Expr *>(compute_const_op(text, reinterpret_cast<ExprConst *>(left),
                                                     reinterpret_cast<ExprConst *>(right)));
  if (!cmp && third == nullptr && left != nullptr && right != nullptr &&
      ((is_const(left) && bindable(right)) || (is_const(right) && bindable(left)))) {
    if (is_param(left)) left = param2const(q, left);
    else right = param2const(q, right);
    return reinterpret_cast<Expr *>(compute_const_op(text, reinterpret_cast<ExprConst *>(left),
                                                     reinterpret_cast<ExprConst *>(right)));
  }
  if (text[0] == '<' || text[0] == '>') defer_up(q);
  else if (is_null_param(right) && (left == nullptr || is_null_param(left))) defer_up(q);
  return find_make_expr_op(q, text, left, right, third);
}

// parse_oper: "- literal" is the negated literal; an outer-join mark makes
// the condition part of a join (nothing is returned); anything else is
// oper_expr over the analysed operands.
Expr *parse_oper(Query *q, Node *n) {
  OpNode *o = reinterpret_cast<OpNode *>(n);
  const char *text = o->op_name ? o->op_name : "";
  if (o->outer_join != 0) {
    const int mark_n = q ? length(q->shared_exprs) : 0;
    Expr *l = parse_expr(q, o->left);
    Expr *r = parse_expr(q, o->right);
    Expr *t = parse_expr(q, o->escape);
    ora_join_cond(q, text, o->outer_join, l, r, t, mark_n);
    return nullptr;
  }
  if (o->left == nullptr && std::strcmp(text, "-") == 0 && o->right != nullptr && o->right->tag == T_ConstNode)
    return parse_neg_const(q, o->right);
  Expr *l = o->left ? parse_expr(q, o->left) : nullptr;
  Expr *r = parse_expr(q, o->right);
  Expr *t = parse_expr(q, o->escape);
  return oper_expr(q, text, l, r, t);
}
