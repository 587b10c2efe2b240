// Conditions compiled into jump code, comparisons as compare-and-jump
// instructions, and the write-back lists of pending jump operands.
//
// Unknown conditions. A compare-and-jump leaves through its false target
// when an operand is NULL, and NOT only swaps the senses of the exits. So
// that NOT (x = 1) stays unknown for a NULL x (and takes the ELSE branch,
// as the same condition in a WHERE clause rejects the row), each condition
// is compiled knowing its polarity: the number of NOTs above it, even or
// odd. At even polarity an unknown leaf may leave as false. At odd
// polarity it must leave as true of the leaf, which the NOTs above turn
// into false of the whole: a comparison is then preceded by JNULL2, whose
// target is one more true exit of the leaf, and a BOOLEAN value is tested
// with IF_TEST 3 (true or NULL to the true exit). For AND and OR this is
// exact in three-valued logic: a whole condition with an unknown leaf is
// true exactly when it is true for both values of the leaf, so an unknown
// leaf can take the value that makes the whole not true.
#include "pl/comp_cond.h"

#include <cstring>

#include "frame/error.h"
#include "frame/memctx.h"
#include "parser/gram_nodes.h"
#include "parser/nodes.h"
#include "pl/comp_const.h"
#include "pl/comp_conv.h"
#include "pl/comp_errors.h"
#include "pl/comp_expr.h"
#include "pl/compiler.h"
#include "types/cast.h"
#include "types/type_table.h"

namespace {

const char *cd_tname(const TType *t) { return t && t->name ? t->name : ""; }

bool cd_name_is(const char *a, const char *b) { return a != nullptr && std::strcmp(a, b) == 0; }

bool is_true_exit(const WriteBack *w) { return (w->kind == 1 && !w->inverted) || (w->kind == 0 && w->inverted); }
bool is_false_exit(const WriteBack *w) { return (w->kind == 0 && !w->inverted) || (w->kind == 1 && w->inverted); }

void patch_once(Compiler *c, int pos, int target) {
  if (target != 0 && c->code[pos] == 0) c->code[pos] = static_cast<uint32_t>(target);
}

// The comparison operators, in the column order of the opcode table.
enum CmpOp { CMP_EQ, CMP_NE, CMP_GT, CMP_LT, CMP_GE, CMP_LE, CMP_NONE };

CmpOp cmp_op(const char *name) {
  if (cd_name_is(name, "=")) return CMP_EQ;
  if (cd_name_is(name, "<>")) return CMP_NE;
  if (cd_name_is(name, ">")) return CMP_GT;
  if (cd_name_is(name, "<")) return CMP_LT;
  if (cd_name_is(name, ">=")) return CMP_GE;
  if (cd_name_is(name, "<=")) return CMP_LE;
  return CMP_NONE;
}

// The compare-and-jump opcodes by common type: =, <>, >, <, >=, <= (0 where
// the type has no ordering).
struct CmpRow {
  uint32_t op[6];
};

bool cmp_row(int32_t id, CmpRow &row) {
  auto set = [&](uint32_t e, uint32_t ne, uint32_t g, uint32_t l, uint32_t ge, uint32_t le) {
    row = CmpRow{{e, ne, g, l, ge, le}};
    return true;
  };
  if (id == TID_BOOL) return set(PLOP_CMPJEB, PLOP_CMPJNEB, 0, 0, 0, 0);
  if (id == TID_I1) return set(PLOP_CMPJEI1, PLOP_CMPJNEI1, PLOP_CMPJGI1, PLOP_CMPJLI1, PLOP_CMPJGEI1, PLOP_CMPJLEI1);
  if (id == TID_I2) return set(PLOP_CMPJEI2, PLOP_CMPJNEI2, PLOP_CMPJGI2, PLOP_CMPJLI2, PLOP_CMPJGEI2, PLOP_CMPJLEI2);
  if (id == TID_I4 || id == TID_DATE || id == TID_TIME || (id >= TID_Y && id <= TID_MI))
    return set(PLOP_CMPJEI, PLOP_CMPJNEI, PLOP_CMPJGI, PLOP_CMPJLI, PLOP_CMPJGEI, PLOP_CMPJLEI);
  if (id == TID_I8 || id == TID_DT || (id >= TID_D2S && id <= TID_S))
    return set(PLOP_CMPJEL, PLOP_CMPJNEL, PLOP_CMPJGL, PLOP_CMPJLL, PLOP_CMPJGEL, PLOP_CMPJLEL);
  if (id == TID_NUM) return set(PLOP_CMPJEN, PLOP_CMPJNEN, PLOP_CMPJGN, PLOP_CMPJLN, PLOP_CMPJGEN, PLOP_CMPJLEN);
  if (id == TID_R4) return set(PLOP_CMPJEF, PLOP_CMPJNEF, PLOP_CMPJGF, PLOP_CMPJLF, PLOP_CMPJGEF, PLOP_CMPJLEF);
  if (id == TID_R8) return set(PLOP_CMPJED, PLOP_CMPJNED, PLOP_CMPJGD, PLOP_CMPJLD, PLOP_CMPJGED, PLOP_CMPJLED);
  if (id == TID_TZ) return set(PLOP_CMPJETZ, PLOP_CMPJNETZ, PLOP_CMPJGTZ, PLOP_CMPJLTZ, PLOP_CMPJGETZ, PLOP_CMPJLETZ);
  if (id == TID_DTZ)
    return set(PLOP_CMPJEDTZ, PLOP_CMPJNEDTZ, PLOP_CMPJGDTZ, PLOP_CMPJLDTZ, PLOP_CMPJGEDTZ, PLOP_CMPJLEDTZ);
  if (id == TID_GUID) return set(PLOP_CMPJEGUID, PLOP_CMPJNEGUID, 0, 0, 0, 0);
  if (id == TID_CHAR) return set(PLOP_CMPJES, PLOP_CMPJNES, PLOP_CMPJGS, PLOP_CMPJLS, PLOP_CMPJGES, PLOP_CMPJLES);
  if (id == TID_CLOB || id == TID_BLOB || id == TID_JSON || id == TID_XML)
    return set(PLOP_CMPJELOB, PLOP_CMPJNELOB, 0, 0, 0, 0);
  if (id == TID_BIT || id == TID_VARBIT)
    return set(PLOP_CMPJEBIT, PLOP_CMPJNEBIT, PLOP_CMPJGBIT, PLOP_CMPJLBIT, PLOP_CMPJGEBIT, PLOP_CMPJLEBIT);
  if (id == TID_OBJECT || id == TID_VARRAY || id == TID_NTABLE) return set(PLOP_CMPJEUDT, PLOP_CMPJNEUDT, 0, 0, 0, 0);
  return false;
}

// Records the error of an operator the common type has no opcode for.
void refuse_cmp(CmpOp op, const TType *l, const TType *r) {
  switch (op) {
    case CMP_EQ: add_parse_error(PLE_OP_EQ, cd_tname(l), cd_tname(r)); break;
    case CMP_NE: add_parse_error(PLE_OP_NE, cd_tname(l), cd_tname(r)); break;
    case CMP_GT: add_parse_error(PLE_OP_GT, cd_tname(l), cd_tname(r)); break;
    case CMP_LT: add_parse_error(PLE_OP_LT, cd_tname(l), cd_tname(r)); break;
    case CMP_GE: add_parse_error(PLE_OP_GE, cd_tname(l), cd_tname(r)); break;
    case CMP_LE: add_parse_error(PLE_OP_LE, cd_tname(l), cd_tname(r)); break;
    case CMP_NONE: break;
  }
}

// Compiles one operand of a comparison as the common type.
bool compile_cmp_operand(Compiler *c, Node *n, DType common) {
  n = fold_neg_literal(n);
  if (n->tag == T_ConstNode) {
    compile_const_as(c, n, common);
    return true;
  }
  DType d = compile_expr(c, n);
  if (d.type == nullptr) return false;
  if (compile_type_convert(c, d, common)) return true;
  add_parse_error(PLE_CONVERT, cd_tname(d.type), cd_tname(common.type));
  return false;
}

// One comparison as compare-and-jump; its exits, null after an error. At
// odd polarity a JNULL2 before it sends a NULL operand to a true exit.
List *compile_rop(Compiler *c, OpNode *o, bool odd) {
  CmpOp op = cmp_op(o->op_name);
  DType lt = get_expr_dtype(c, o->left);
  DType rt = get_expr_dtype(c, o->right);
  if (lt.type == nullptr || rt.type == nullptr) return nullptr;
  DType common = get_common_dtype(lt, rt);
  if (common.type == nullptr) {
    add_parse_error(PLE_EXPR_FORM, cd_tname(lt.type), o->op_name, cd_tname(rt.type));
    return nullptr;
  }
  CmpRow row{};
  uint32_t opcode = cmp_row(common.type->type_id, row) ? row.op[op] : 0;
  if (opcode == 0) {
    refuse_cmp(op, lt.type, rt.type);
    return nullptr;
  }
  if (!compile_cmp_operand(c, o->left, common) || !compile_cmp_operand(c, o->right, common)) return nullptr;
  List *unknown = nullptr;
  if (odd) {
    emit_op(c, PLOP_JNULL2, 0);
    unknown = add_write_back(nullptr, nullptr, 1, c->code_len - 1);
  }
  emit_op(c, opcode, 0, 0);
  return lconc(unknown, make_write_back_list(c->code_len));
}

// The test of a BOOLEAN value on the stack: JTRUE, or at odd polarity
// IF_TEST 3 (true or NULL to the true target).
List *emit_bool_test(Compiler *c, bool odd) {
  if (odd) {
    emit_op(c, PLOP_IF_TEST, 3, 0);
    emit_code(c, 0);
  } else {
    emit_op(c, PLOP_JTRUE, 0, 0);
  }
  return make_write_back_list(c->code_len);
}

bool is_numeric_id(int32_t id) { return id >= TID_I1 && id <= TID_R8; }

List *cd_cond(Compiler *c, Node *n, bool odd);

// A bare identifier as a condition: a BOOLEAN is tested as it is; a number
// is tested whole, as n <> 0 (not by its low byte); any other type is not
// a condition.
List *ident_cond(Compiler *c, Node *n, bool odd) {
  DType t = get_expr_dtype(c, n);
  if (t.type == nullptr) return nullptr;
  int32_t id = t.type->type_id;
  if (is_numeric_id(id)) {
    OpNode *ne = reinterpret_cast<OpNode *>(newNode(sizeof(OpNode), T_OpNode));
    ne->op_kind = OP_OPER;
    ne->op_name = const_cast<char *>("<>");
    ne->left = n;
    ConstNode *zero = reinterpret_cast<ConstNode *>(newNode(sizeof(ConstNode), T_ConstNode));
    zero->val.tag = T_Integer;
    zero->val.val.ival = 0;
    zero->type_mod = -1;
    ne->right = reinterpret_cast<Node *>(zero);
    return compile_rop(c, ne, odd);
  }
  if (id != TID_BOOL && id != TID_NULL) {
    add_parse_error(PLE_COND_BOOL);
    return nullptr;
  }
  if (compile_expr(c, n).type == nullptr) return nullptr;
  return emit_bool_test(c, odd);
}

// Any other expression: it must be BOOLEAN; then its test.
List *value_cond(Compiler *c, Node *n, bool odd) {
  DType t = n->tag == T_OpNode ? compile_oper(c, n) : compile_expr(c, n);
  if (t.type == nullptr) return nullptr;
  if (t.type->type_id != TID_BOOL) {
    add_parse_error(PLE_COND_BOOL);
    return nullptr;
  }
  return emit_bool_test(c, odd);
}

List *cd_cond(Compiler *c, Node *n, bool odd) {
  if (n == nullptr) {
    add_parse_error(PLE_EXPR_BAD);
    return nullptr;
  }
  if (n->tag == T_Ident) return ident_cond(c, n, odd);
  if (n->tag == T_CursorAttrNode) {
    if (compile_expr(c, n).type == nullptr) return nullptr;
    return emit_bool_test(c, odd);
  }
  if (n->tag == T_BoolTestNode) {
    BoolTestNode *b = reinterpret_cast<BoolTestNode *>(n);
    if (compile_expr(c, b->expr).type == nullptr) return nullptr;
    emit_op(c, PLOP_IF_TEST, static_cast<uint32_t>(b->test), 0);
    emit_code(c, 0);
    return make_write_back_list(c->code_len);
  }
  if (n->tag != T_OpNode) return value_cond(c, n, odd);
  OpNode *o = reinterpret_cast<OpNode *>(n);
  switch (o->op_kind) {
    case OP_OPER:
      if (cmp_op(o->op_name) != CMP_NONE && o->left != nullptr && o->right != nullptr) return compile_rop(c, o, odd);
      return value_cond(c, n, odd);
    case OP_AND: {
      List *l = cd_cond(c, o->left, odd);
      if (l == nullptr) return nullptr;
      write_back_true(c, l, c->code_len);
      List *r = cd_cond(c, o->right, odd);
      if (r == nullptr) return nullptr;
      return lconc(l, r);
    }
    case OP_OR: {
      List *l = cd_cond(c, o->left, odd);
      if (l == nullptr) return nullptr;
      write_back_false(c, l, c->code_len);
      List *r = cd_cond(c, o->right, odd);
      if (r == nullptr) return nullptr;
      return lconc(l, r);
    }
    case OP_NOT: {
      List *l = cd_cond(c, o->right ? o->right : o->left, !odd);
      foreach_cell(cell, l) {
        WriteBack *w = static_cast<WriteBack *>(lfirst(cell));
        w->inverted = static_cast<uint8_t>(!w->inverted);
      }
      return l;
    }
    case OP_ISNULL:
    case OP_NOTNULL:
      if (compile_expr(c, o->left).type == nullptr) return nullptr;
      emit_op(c, o->op_kind == OP_ISNULL ? PLOP_IF_NULL : PLOP_IF_NOTNULL, 0, 0);
      return make_write_back_list(c->code_len);
    default: add_parse_error(PLE_EXPR_BAD); return nullptr;
  }
}

}  // namespace

List *make_write_back_list(int code_len) {
  List *l = add_write_back(nullptr, nullptr, 1, code_len - 2);
  return add_write_back(l, nullptr, 0, code_len - 1);
}

List *add_write_back(List *l, void *data, int kind, int pos) {
  WriteBack *w = static_cast<WriteBack *>(mc_alloc0(curr_mem(), sizeof(WriteBack)));
  w->data = data;
  w->kind = kind;
  w->pos = pos;
  return lappend(l, w);
}

void write_back_true(Compiler *c, List *l, int target) {
  foreach_cell(cell, l) {
    WriteBack *w = static_cast<WriteBack *>(lfirst(cell));
    if (is_true_exit(w)) patch_once(c, w->pos, target);
  }
}

void write_back_false(Compiler *c, List *l, int target) {
  foreach_cell(cell, l) {
    WriteBack *w = static_cast<WriteBack *>(lfirst(cell));
    if (is_false_exit(w)) patch_once(c, w->pos, target);
  }
}

void write_back_cond(Compiler *c, WriteBack *w, int t, int f) {
  if (is_true_exit(w))
    patch_once(c, w->pos, t);
  else if (is_false_exit(w))
    patch_once(c, w->pos, f);
}

void write_back_conds(Compiler *c, List *l, int t, int f) {
  foreach_cell(cell, l) write_back_cond(c, static_cast<WriteBack *>(lfirst(cell)), t, f);
}

// See the header; the whole condition starts at even polarity.
List *compile_cond(Compiler *c, Node *n) { return cd_cond(c, n, false); }
