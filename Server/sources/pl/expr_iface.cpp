// Stand-in of the expression compiler until it is built: it compiles
// literal constants (and a negated literal); every other expression is
// refused with "not supported" (245).
#include "frame/error.h"
#include "parser/gram_nodes.h"
#include "parser/nodes.h"
#include "pl/comp_const.h"
#include "pl/comp_expr.h"

DType compile_expr(Compiler *c, Node *n) {
  if (n != nullptr && n->tag == T_ConstNode) return compile_const(c, n);
  if (n != nullptr && n->tag == T_OpNode) {
    OpNode *o = reinterpret_cast<OpNode *>(n);
    bool neg = o->op_kind == OP_OPER && o->left == nullptr && o->op_name && o->op_name[0] == '-' && o->op_name[1] == 0;
    if (neg && o->right && o->right->tag == T_ConstNode) {
      NodeTag k = reinterpret_cast<ConstNode *>(o->right)->val.tag;
      if (k == T_Integer || k == T_Numeric || k == T_String) return compile_neg_const(c, o->right);
    }
  }
  zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
}
