// Operator expressions: prefix operators, concatenation, typed arithmetic
// and value comparisons of the built-in numeric, string and bit types, and
// the registry's operators called through SYS_CALL.
#include <algorithm>
#include <cstring>

#include "frame/error.h"
#include "frame/memctx.h"
#include "parser/gram_nodes.h"
#include "parser/nodes.h"
#include "parser/sql_print.h"
#include "pl/comp_const.h"
#include "pl/comp_conv.h"
#include "pl/comp_errors.h"
#include "pl/comp_expr.h"
#include "pl/compiler.h"
#include "types/cast.h"
#include "types/registry.h"
#include "types/type_table.h"

namespace {

constexpr DType kOpNoType{0, nullptr, -1};

const char *op_tname(const TType *t) { return t && t->name ? t->name : ""; }

bool is_lit(const Node *n) { return n != nullptr && n->tag == T_ConstNode; }

bool op_name_is(const char *a, const char *b) { return a != nullptr && std::strcmp(a, b) == 0; }

// Whether the code of n may hold jump targets (absolute code addresses),
// which would be wrong once the code is moved. Constants, variables,
// casts and operators over such operands hold none.
bool has_jumps(const Node *n) {
  if (n == nullptr) return false;
  switch (n->tag) {
    case T_ConstNode: return false;
    case T_Ident: return reinterpret_cast<const Ident *>(n)->args != nullptr;
    case T_TargetNode: return has_jumps(reinterpret_cast<const TargetNode *>(n)->expr);
    case T_CastNode:
    case T_XmlCastNode: return has_jumps(reinterpret_cast<const CastNode *>(n)->expr);
    case T_OpNode: {
      const OpNode *o = reinterpret_cast<const OpNode *>(n);
      return o->op_kind != OP_OPER || has_jumps(o->left) || has_jumps(o->right) || has_jumps(o->escape);
    }
    default: return true;
  }
}

// The typed instruction of an arithmetic operator over common type id, 0
// when there is none (the registry is asked then). "/" has been moved to
// DOUBLE or NUMERIC before.
uint32_t arith_opcode(const char *op, int32_t id) {
  bool i32 = id == TID_I4 || (id >= TID_Y && id <= TID_MI);
  bool i64 = id == TID_I8 || (id >= TID_D2S && id <= TID_S);
  auto pick = [&](uint32_t i, uint32_t l, uint32_t n, uint32_t f, uint32_t d, bool intervals) -> uint32_t {
    if (id == TID_I4) return i;
    if (id == TID_I8) return l;
    if (id == TID_NUM) return n;
    if (id == TID_R4) return f;
    if (id == TID_R8) return d;
    if (intervals && i32) return i;
    if (intervals && i64) return l;
    return 0;
  };
  if (op_name_is(op, "+")) return pick(PLOP_ADD_I, PLOP_ADD_L, PLOP_ADD_N, PLOP_ADD_F, PLOP_ADD_D, true);
  if (op_name_is(op, "-")) return pick(PLOP_SUB_I, PLOP_SUB_L, PLOP_SUB_N, PLOP_SUB_F, PLOP_SUB_D, true);
  if (op_name_is(op, "*")) return pick(PLOP_MUL_I, PLOP_MUL_L, PLOP_MUL_N, PLOP_MUL_F, PLOP_MUL_D, false);
  if (op_name_is(op, "/")) {
    if (id == TID_NUM) return PLOP_DIV_N;
    return id == TID_R8 ? uint32_t{PLOP_DIV_D} : 0u;
  }
  if (op_name_is(op, "%")) {
    if (id == TID_I4) return PLOP_MOD_I;
    return id == TID_I8 ? uint32_t{PLOP_MOD_L} : 0u;
  }
  return 0;
}

// The class of a common type id in the value comparisons (added to the
// operator's first opcode); -1 when the type has no typed comparison.
int cmp_class(int32_t id) {
  if (id == TID_I4 || id == TID_DATE || id == TID_TIME || (id >= TID_Y && id <= TID_MI)) return 0;
  if (id == TID_I8 || id == TID_DT || (id >= TID_D2S && id <= TID_S)) return 1;
  if (id == TID_R4) return 2;
  if (id == TID_R8) return 3;
  if (id == TID_NUM) return 4;
  if (id == TID_CHAR) return 5;
  if (id == TID_BIT || id == TID_VARBIT) return 6;
  return -1;
}

// The first opcode of a comparison operator's family, 0 for other names.
uint32_t cmp_base(const char *op) {
  if (op_name_is(op, ">")) return PLOP_CMPGI;
  if (op_name_is(op, "<")) return PLOP_CMPLI;
  if (op_name_is(op, "=")) return PLOP_CMPEI;
  if (op_name_is(op, "<>")) return PLOP_CMPNEI;
  if (op_name_is(op, ">=")) return PLOP_CMPGEI;
  if (op_name_is(op, "<=")) return PLOP_CMPLEI;
  return 0;
}

// Writes the constant lit as a value of target, or the conversion of a
// value of type from to target; false after recording 75 for a refused
// conversion.
bool emit_operand_as(Compiler *c, Node *lit, DType from, DType target) {
  if (lit != nullptr) {
    compile_const_as(c, lit, target);
    return true;
  }
  if (compile_type_convert(c, from, target)) return true;
  add_parse_error(PLE_CONVERT, op_tname(from.type), op_tname(target.type));
  return false;
}

// The two operands of an infix operator, each in the type its instruction
// or function takes, left value below the right one.
//
// The left operand's code (not a constant) is already written. When the
// right operand's code is written too (right_at >= 0, its first word), the
// right conversion is appended and the left constant or conversion is
// moved in front of the right code, so each operand is compiled once.
// Otherwise (right a constant, or code that holds jumps and must not move)
// the left part is written now and the right operand after it.
//
// False after a refused conversion: the code and constant lengths are
// back where they were when this was called, and 75 is recorded.
bool place_operands(Compiler *c, Node *l, DType lt, DType ltarget, Node *r, DType rt, DType rtarget, int right_at) {
  int32_t saved_code = c->code_len;
  uint32_t saved_consts = c->const_len;
  Node *llit = is_lit(l) ? l : nullptr;
  Node *rlit = is_lit(r) ? r : nullptr;
  if (right_at < 0) {
    if (!emit_operand_as(c, llit, lt, ltarget)) {
      c->code_len = saved_code;
      c->const_len = saved_consts;
      return false;
    }
    if (rlit) {
      compile_const_as(c, rlit, rtarget);
      return true;
    }
    DType d = compile_expr(c, r);
    if (d.type == nullptr || !emit_operand_as(c, nullptr, d, rtarget)) {
      if (d.type != nullptr) {
        c->code_len = saved_code;
        c->const_len = saved_consts;
      }
      return false;
    }
    return true;
  }
  if (!emit_operand_as(c, nullptr, rt, rtarget)) {
    c->code_len = saved_code;
    c->const_len = saved_consts;
    return false;
  }
  int32_t left_at = c->code_len;
  if (!emit_operand_as(c, llit, lt, ltarget)) {
    c->code_len = saved_code;
    c->const_len = saved_consts;
    return false;
  }
  std::rotate(c->code + right_at, c->code + left_at, c->code + c->code_len);
  return true;
}

// Prefix operators: "+" is the operand itself, "-" a negated literal or a
// NEG instruction by type, any other a registry operator of one argument.
DType compile_prefix(Compiler *c, OpNode *o) {
  Node *arg = o->right;
  if (op_name_is(o->op_name, "+")) return compile_expr(c, arg);
  if (op_name_is(o->op_name, "-") && is_lit(arg)) {
    Node *neg = fold_neg_literal(reinterpret_cast<Node *>(o));
    if (neg == reinterpret_cast<Node *>(o)) {
      add_parse_error(PLE_EXPR_BAD);
      return kOpNoType;
    }
    return compile_const(c, neg);
  }
  DType d = compile_expr(c, arg);
  if (d.type == nullptr) return d;
  int32_t id = d.type->type_id;
  if (id > 79) {
    add_parse_error(PLE_EXPR_BAD);
    return kOpNoType;
  }
  if (op_name_is(o->op_name, "-")) {
    uint32_t op = 0;
    if (id == TID_I1) op = PLOP_NEG_I1;
    else if (id == TID_I2) op = PLOP_NEG_I2;
    else if (id == TID_I4 || (id >= TID_Y && id <= TID_MI)) op = PLOP_NEG_I;
    else if (id == TID_I8 || (id >= TID_D2S && id <= TID_S)) op = PLOP_NEG_L;
    else if (id == TID_NUM) op = PLOP_NEG_N;
    else if (id == TID_R4) op = PLOP_NEG_F;
    else if (id == TID_R8) op = PLOP_NEG_D;
    if (op == 0) {
      add_parse_error(PLE_EXPR_BAD);
      return kOpNoType;
    }
    emit_op(c, op);
    return d;
  }
  Operator *fn = get_operator(o->op_name, nullptr, d.type);
  if (fn == nullptr || fn->rtype == nullptr) {
    add_parse_error(PLE_EXPR, strof(reinterpret_cast<Node *>(o)));
    return kOpNoType;
  }
  if (!can_convert(d.type, fn->rtype)) zp_raise(ZP_ERROR, PLE_CONVERT, op_tname(d.type), op_tname(fn->rtype));
  emit_code(c, PLOP_TYPE_CONVERT);
  emit_code(c, static_cast<uint32_t>(id));
  emit_code(c, static_cast<uint32_t>(-1));
  emit_code(c, static_cast<uint32_t>(fn->rtype->type_id));
  emit_code(c, static_cast<uint32_t>(-1));
  uint64_t p = reinterpret_cast<uint64_t>(fn->func);
  emit_code(c, PLOP_SYS_CALL);
  emit_code(c, static_cast<uint32_t>(p));
  emit_code(c, static_cast<uint32_t>(p >> 32));
  emit_code(c, 1);
  emit_code(c, static_cast<uint32_t>(fn->rtype->type_id));
  return DType{0, fn->ret_type, -1};
}

// a || b: both operands as CHAR (a constant written directly as CHAR),
// then ADD_STR.
DType compile_concat(Compiler *c, OpNode *o) {
  DType chr{0, get_type(TID_CHAR), -1};
  for (Node *n : {o->left, o->right}) {
    n = fold_neg_literal(n);
    if (is_lit(n)) {
      compile_const_as(c, n, chr);
      continue;
    }
    DType d = compile_expr(c, n);
    if (d.type == nullptr) return d;
    if (!compile_type_convert(c, d, chr)) {
      add_parse_error(PLE_CONVERT, op_tname(d.type), op_tname(chr.type));
      return kOpNoType;
    }
  }
  emit_op(c, PLOP_ADD_STR);
  return chr;
}

// An operator of the registry over the operand types: both operands in the
// operator's argument types, LIKE's ESCAPE operand (CONST_NULL without
// one), SYS_CALL.
DType compile_registry_oper(Compiler *c, OpNode *o, Node *l, DType lt, Node *r, DType rt, int right_at) {
  Operator *fn = get_operator(o->op_name, lt.type, rt.type);
  if (fn == nullptr || fn->ltype == nullptr || fn->rtype == nullptr) {
    add_parse_error(PLE_EXPR, strof(reinterpret_cast<Node *>(o)));
    return kOpNoType;
  }
  if (!place_operands(c, l, lt, DType{0, fn->ltype, -1}, r, rt, DType{0, fn->rtype, -1}, right_at)) return kOpNoType;
  uint32_t argc = 2;
  if (o->op_name && strcasecmp(o->op_name, "LIKE") == 0) {
    argc = 3;
    if (o->escape == nullptr) {
      emit_op(c, PLOP_CONST_NULL);
    } else if (compile_expr(c, o->escape).type == nullptr) {
      return kOpNoType;
    }
  }
  uint64_t p = reinterpret_cast<uint64_t>(fn->func);
  emit_code(c, PLOP_SYS_CALL);
  emit_code(c, static_cast<uint32_t>(p));
  emit_code(c, static_cast<uint32_t>(p >> 32));
  emit_code(c, argc);
  emit_code(c, static_cast<uint32_t>(fn->ret_type ? fn->ret_type->type_id : TID_NULL));
  return DType{0, fn->ret_type, -1};
}

}  // namespace

Node *fold_neg_literal(Node *n) {
  if (n == nullptr || n->tag != T_OpNode) return n;
  OpNode *o = reinterpret_cast<OpNode *>(n);
  if (o->op_kind != OP_OPER || o->left != nullptr || !op_name_is(o->op_name, "-") || !is_lit(o->right)) return n;
  const ConstNode *lit = reinterpret_cast<const ConstNode *>(o->right);
  if (lit->type_name != nullptr) return n;
  if (lit->val.tag != T_Integer && lit->val.tag != T_Numeric) return n;
  ConstNode *neg = reinterpret_cast<ConstNode *>(newNode(sizeof(ConstNode), T_ConstNode));
  std::memcpy(neg, lit, sizeof(ConstNode));
  if (lit->val.tag == T_Integer) {
    neg->val.val.ival = static_cast<int32_t>(0u - static_cast<uint32_t>(lit->val.val.ival));
  } else {
    const char *t = lit->val.val.str ? lit->val.val.str : "";
    if (t[0] == '-') {
      neg->val.val.str = mc_strdup(curr_mem(), t + 1);
    } else {
      size_t len = std::strlen(t);
      char *s = static_cast<char *>(mc_alloc(curr_mem(), len + 2));
      s[0] = '-';
      std::memcpy(s + 1, t, len + 1);
      neg->val.val.str = s;
    }
  }
  return reinterpret_cast<Node *>(neg);
}

// See the header. Infix operators: the operands' types decide a common
// type; a typed instruction is emitted when the operator has one for it,
// else the registry's operator for the two operand types is called.
DType compile_oper(Compiler *c, Node *n) {
  OpNode *o = reinterpret_cast<OpNode *>(n);
  if (o->left == nullptr) return compile_prefix(c, o);
  if (o->right == nullptr) {
    add_parse_error(PLE_EXPR, strof(n));
    return kOpNoType;
  }
  if (op_name_is(o->op_name, "||")) return compile_concat(c, o);

  Node *l = fold_neg_literal(o->left);
  Node *r = fold_neg_literal(o->right);
  DType lt = is_lit(l) ? get_expr_dtype(c, l) : compile_expr(c, l);
  if (lt.type == nullptr) return lt;
  int right_at = -1;
  DType rt;
  if (is_lit(r) || has_jumps(r)) {
    rt = get_expr_dtype(c, r);
  } else {
    right_at = c->code_len;
    rt = compile_expr(c, r);
  }
  if (rt.type == nullptr) return rt;

  DType common = get_common_dtype(lt, rt);
  if (common.type == nullptr) return compile_registry_oper(c, o, l, lt, r, rt, right_at);
  uint32_t op = 0;
  DType result = common;
  if (uint32_t base = cmp_base(o->op_name)) {
    int k = cmp_class(common.type->type_id);
    if (k >= 0) op = base + static_cast<uint32_t>(k);
    result = DType{0, get_type(TID_BOOL), -1};
  } else {
    if (op_name_is(o->op_name, "/") && common.type->type_id != TID_NUM) common = DType{0, get_type(TID_R8), common.modifier};
    op = arith_opcode(o->op_name, common.type->type_id);
    result = common;
  }
  if (op == 0) return compile_registry_oper(c, o, l, lt, r, rt, right_at);
  if (!place_operands(c, l, lt, common, r, rt, common, right_at)) return kOpNoType;
  emit_op(c, op);
  return result;
}
