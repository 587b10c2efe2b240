// PIPE ROW (row) in a pipelined function: the row converted to the element
// type of the function's collection type, PIPE_ROW with its exit address and
// the element type's inline description, and the exit itself: the return
// taken when the client asks the function to stop,
//
//     row  PIPE_ROW exit desc..  GOTO over 0  exit: RET_NULL frames  over:
#include "frame/error.h"
#include "parser/gram_pl.h"
#include "parser/nodes.h"
#include "pl/comp_conv.h"
#include "pl/comp_decl.h"
#include "pl/comp_errors.h"
#include "pl/comp_expr.h"
#include "pl/comp_stmt.h"
#include "pl/compiler.h"
#include "types/ttype.h"

void compile_pipe_row(Compiler *c, Node *stmt) {
  PlUnit *u = innermost_unit(c);
  ProcDef *def = u != nullptr ? u->def : nullptr;
  if (def == nullptr || !def->pipelined || def->ret_type == nullptr) {
    add_parse_error(ERR_PIPELINED_PIPEROW);
    return;
  }
  Typenam *rt = compile_typenam(c, reinterpret_cast<Typenam *>(def->ret_type));
  if (rt == nullptr) return;
  TType *coll = rt->resolved;
  DType elem{0, nullptr, -1};
  if (coll != nullptr && coll->type_id == TID_NTABLE)
    elem = DType{0, static_cast<TTableType *>(coll)->elem_type, static_cast<TTableType *>(coll)->elem_modifier};
  else if (coll != nullptr && coll->type_id == TID_VARRAY)
    elem = DType{0, static_cast<TVarrayType *>(coll)->elem_type, static_cast<TVarrayType *>(coll)->elem_modifier};
  if (elem.type == nullptr) {
    add_parse_error(PLE_PIPE_TYPE);
    return;
  }
  Node *row = reinterpret_cast<PipeRowStmt *>(stmt)->row;
  DType d = compile_expr(c, row);
  if (d.type == nullptr) return;
  if (!compile_type_convert(c, d, elem)) {
    add_parse_error(PLE_CONVERT, d.type->name ? d.type->name : "", elem.type->name ? elem.type->name : "");
    return;
  }
  emit_op(c, PLOP_PIPE_ROW, 0);
  const int32_t exit_word = c->code_len - 1;
  make_init_type(c, elem.type);
  emit_op(c, PLOP_GOTO, 0, 0);
  const int32_t over_word = c->code_len - 2;
  c->code[exit_word] = static_cast<uint32_t>(c->code_len);
  emit_op(c, PLOP_RET_NULL, static_cast<uint32_t>(c->frame_depth + 1));
  c->code[over_word] = static_cast<uint32_t>(c->code_len);
}
