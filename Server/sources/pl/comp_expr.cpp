// The expression compiler: the dispatch of compile_expr by node kind,
// identifiers, CAST, IN, BETWEEN, IF() and the CASE expression. Operators
// are compiled by comp_expr_oper.cpp, conditions by comp_cond.cpp.
#include <cstring>
#include <vector>

#include "frame/error.h"
#include "frame/memctx.h"
#include "parser/gram_nodes.h"
#include "parser/gram_pl.h"
#include "parser/nodes.h"
#include "parser/sql_print.h"
#include "pl/comp_cond.h"
#include "pl/comp_const.h"
#include "pl/comp_conv.h"
#include "pl/comp_decl.h"
#include "pl/comp_errors.h"
#include "pl/comp_expr.h"
#include "pl/comp_ident.h"
#include "pl/comp_scope.h"
#include "pl/compiler.h"
#include "types/cast.h"
#include "types/type_table.h"

namespace {

constexpr DType kExNoType{0, nullptr, -1};

template <class T>
T *ex_as(Node *n) {
  return reinterpret_cast<T *>(n);
}

const char *ex_tname(const TType *t) { return t && t->name ? t->name : ""; }

DType dtype(TType *t, int32_t len = -1) { return DType{0, t, len}; }

// The tested operand of IN and BETWEEN must have an ordering; 117 when it
// has none (or no type at all).
bool comparable(const DType &d) { return d.type != nullptr && d.type->compare != nullptr; }

// Compiles item and converts it to the tested type; false after recording
// 117 (no type) or 75 (refused conversion).
bool compile_item_as(Compiler *c, Node *item, DType tested) {
  DType d = compile_expr(c, item);
  if (d.type == nullptr) {
    add_parse_error(PLE_EXPR_ERR);
    return false;
  }
  if (!compile_type_convert(c, d, tested)) {
    add_parse_error(PLE_CONVERT, ex_tname(d.type), ex_tname(tested.type));
    return false;
  }
  return true;
}

// x IN (a, b, ...): the tested value, each item in its type, TEST IN.
DType compile_in_list(Compiler *c, InListNode *n) {
  DType t = compile_expr(c, n->expr);
  if (!comparable(t)) {
    add_parse_error(PLE_EXPR_ERR);
    return dtype(get_type(TID_BOOL));
  }
  int count = 0;
  foreach_cell(cell, n->values) {
    if (!compile_item_as(c, static_cast<Node *>(lfirst(cell)), t)) return kExNoType;
    count++;
  }
  emit_op(c, n->not_in ? PLOP_TEST_NOT_IN : PLOP_TEST_IN, static_cast<uint32_t>(t.type->type_id),
          static_cast<uint32_t>(count));
  return dtype(get_type(TID_BOOL));
}

// x BETWEEN a AND b: the tested value, the bounds present in its type,
// TEST_BETWEEN with the number of bounds.
DType compile_between(Compiler *c, BetweenNode *n) {
  DType t = compile_expr(c, n->expr);
  if (!comparable(t)) {
    add_parse_error(PLE_EXPR_ERR);
    return dtype(get_type(TID_BOOL));
  }
  int count = 0;
  for (Node *b : {n->low, n->high}) {
    if (b == nullptr) continue;
    if (!compile_item_as(c, b, t)) return kExNoType;
    count++;
  }
  emit_op(c, n->not_between ? PLOP_TEST_NOT_BETWEEN : PLOP_TEST_BETWEEN, static_cast<uint32_t>(t.type->type_id),
          static_cast<uint32_t>(count));
  return dtype(get_type(TID_BOOL));
}

// CAST(x AS type): the target is the resolved type with its length word;
// an inner expression without type leaves its error and the target stands.
DType compile_cast(Compiler *c, CastNode *n) {
  Typenam *tn = n->type ? compile_typenam(c, n->type) : nullptr;
  if (tn == nullptr || tn->resolved == nullptr) {
    pl_set_pos(reinterpret_cast<Node *>(n));
    add_parse_error(PLE_TYPE_NO_EXIST, n->type && n->type->name ? n->type->name : "");
    return kExNoType;
  }
  DType target = dtype(tn->resolved, tn->type_mod);
  DType d = compile_expr(c, n->expr);
  if (d.type != nullptr && !compile_type_convert(c, d, target))
    add_parse_error(PLE_CONVERT, ex_tname(d.type), ex_tname(target.type));
  return target;
}

// IF(cond, a, b): the condition's jumps, a, GOTO over b, b; both branches
// in their common type.
DType compile_if_expr(Compiler *c, IfExprNode *n) {
  List *cond = compile_cond(c, n->cond);
  if (cond == nullptr) return kExNoType;
  int a_start = c->code_len;
  DType a = get_expr_dtype(c, n->then_expr);
  DType b = get_expr_dtype(c, n->else_expr);
  if (a.type == nullptr || b.type == nullptr) {
    add_parse_error(PLE_REC_ARGS, "");
    return kExNoType;
  }
  DType common = get_common_dtype_for_if_ifnull(a, b);
  if (common.type == nullptr) {
    add_parse_error(PLE_IF_TYPE);
    return kExNoType;
  }
  DType ca = compile_expr(c, n->then_expr);
  if (ca.type == nullptr) return kExNoType;
  if (!compile_type_convert(c, ca, common)) {
    add_parse_error(PLE_CONVERT, ex_tname(ca.type), ex_tname(common.type));
    return kExNoType;
  }
  emit_op(c, PLOP_GOTO, 0, 0);
  int goto_target = c->code_len - 2;
  write_back_conds(c, cond, a_start, c->code_len);
  DType cb = compile_expr(c, n->else_expr);
  if (cb.type == nullptr) return kExNoType;
  if (!compile_type_convert(c, cb, common)) {
    add_parse_error(PLE_CONVERT, ex_tname(cb.type), ex_tname(common.type));
    return kExNoType;
  }
  c->code[goto_target] = static_cast<uint32_t>(c->code_len);
  return common;
}

bool is_null_literal(const Node *n) {
  return n && n->tag == T_ConstNode && reinterpret_cast<const ConstNode *>(n)->val.tag == T_Null;
}

// The CASE expression. Each branch leaves room for the conversion of its
// result to the common type, which is known only once every branch is
// compiled; the room is filled afterwards (a branch that needs no
// conversion jumps over the rest of its room).
DType compile_case_expr(Compiler *c, CaseNode *n) {
  constexpr int kRoom = 8;  // TYPE_CONVERT (5 words) and GOTO (3 words)
  std::vector<int> rooms;
  std::vector<TType *> types;
  foreach_cell(cell, n->whens) {
    CaseWhenNode *w = static_cast<CaseWhenNode *>(lfirst(cell));
    Node *cond = w->cond;
    if (n->arg != nullptr) {
      OpNode *eq = static_cast<OpNode *>(static_cast<void *>(newNode(sizeof(OpNode), T_OpNode)));
      std::memcpy(reinterpret_cast<char *>(eq) + sizeof(NodeTag), reinterpret_cast<char *>(w) + sizeof(NodeTag),
                  4 * sizeof(int32_t));
      if (is_null_literal(w->cond)) {
        eq->op_kind = OP_ISNULL;
        eq->left = n->arg;
      } else {
        eq->op_kind = OP_OPER;
        eq->op_name = const_cast<char *>("=");
        eq->left = n->arg;
        eq->right = w->cond;
      }
      cond = reinterpret_cast<Node *>(eq);
    }
    List *exits = compile_cond(c, cond);
    if (exits == nullptr) return kExNoType;
    write_back_true(c, exits, c->code_len);
    DType r = compile_expr(c, w->result);
    if (r.type == nullptr) {
      add_parse_error(PLE_CASE_TYPE);
      return kExNoType;
    }
    rooms.push_back(c->code_len);
    emit_code(c, PLOP_TYPE_CONVERT);
    emit_code(c, 0);
    emit_code(c, static_cast<uint32_t>(-1));
    emit_code(c, 0);
    emit_code(c, static_cast<uint32_t>(-1));
    emit_op(c, PLOP_GOTO, 0, 0);
    write_back_false(c, exits, c->code_len);
    types.push_back(r.type);
  }
  DType else_type = kExNoType;
  if (n->default_expr == nullptr) {
    emit_op(c, PLOP_CONST_NULL);
  } else {
    else_type = compile_expr(c, n->default_expr);
    if (else_type.type == nullptr) {
      add_parse_error(PLE_CASE_TYPE);
      return kExNoType;
    }
    types.push_back(else_type.type);
  }
  TType *common = types.empty() ? get_type(TID_NULL) : get_common_type(types.data(), static_cast<int>(types.size()));
  if (common == nullptr) {
    add_parse_error(PLE_CASE_TYPE);
    return kExNoType;
  }
  if (else_type.type != nullptr && !compile_type_convert(c, else_type.type, common)) {
    add_parse_error(PLE_CASE_TYPE);
    return kExNoType;
  }
  int end = c->code_len;
  for (size_t i = 0; i < rooms.size(); i++) {
    c->code_len = rooms[i];
    if (!compile_type_convert(c, types[i], common)) {
      c->code_len = end;
      add_parse_error(PLE_CASE_TYPE);
      return kExNoType;
    }
    emit_op(c, PLOP_GOTO, static_cast<uint32_t>(end), 0);
    if (c->code_len > rooms[i] + kRoom) zp_raise(ZP_ERROR, PLE_NO_SUPPORT);
  }
  c->code_len = end;
  return dtype(common);
}

}  // namespace

// Dispatch by node kind; see the header for the result's contract.
DType compile_expr(Compiler *c, Node *n) {
  if (n == nullptr) {
    add_parse_error(PLE_EXPR_BAD);
    return kExNoType;
  }
  switch (n->tag) {
    case T_OpNode:
      if (ex_as<OpNode>(n)->op_kind == OP_OPER) return compile_oper(c, n);
      add_parse_error(PLE_EXPR_BAD);
      return kExNoType;
    case T_ConstNode: return compile_const(c, n);
    case T_Ident: return compile_ident(c, n);
    case T_InListNode: return compile_in_list(c, ex_as<InListNode>(n));
    case T_XmlCastNode:
    case T_CastNode: return compile_cast(c, ex_as<CastNode>(n));
    case T_TargetNode: return compile_expr(c, ex_as<TargetNode>(n)->expr);
    case T_CaseNode: return compile_case_expr(c, ex_as<CaseNode>(n));
    case T_IfExprNode: return compile_if_expr(c, ex_as<IfExprNode>(n));
    case T_BetweenNode: return compile_between(c, ex_as<BetweenNode>(n));
    case T_CoalesceNode:
    case T_LeastNode:
    case T_GreatestNode: return compile_greatest(c, n);
    case T_NvlNode: return compile_nvl(c, n);
    case T_CursorAttrNode: return compile_cursor_attr(c, n);
    // Array subscripts, sub-queries, arrays, the JSON forms, MEMBER OF and
    // session variables are not compiled yet.
    case T_IdentArray:
    case T_SubLinkNode:
    case T_ArrayExpr:
    case T_JsonBehaviorNode:
    case T_JsonValueExpr:
    case T_MemberOfNode:
    case T_UserVarNode: zp_raise(ZP_ERROR, PLE_NO_SUPPORT);
    default: add_parse_error(PLE_EXPR_BAD); return kExNoType;
  }
}
