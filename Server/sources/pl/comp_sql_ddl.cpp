// SQL statements of a PL unit that are not analysed at compile time: DDL,
// grants and the like run as dynamic SQL from their own source text
// (CONST_UTFSTR text, DYNA_UTFSQL); CREATE TABLE with its column checks;
// assignments of session variables; request parameters folded into
// constants.
#include <cstring>

#include "charset/charset.h"
#include "charset/strconv.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/request.h"
#include "frame/thd.h"
#include "parser/gram_nodes.h"
#include "parser/gram_session.h"
#include "parser/gram_table.h"
#include "pl/comp_const.h"
#include "pl/comp_errors.h"
#include "pl/comp_expr.h"
#include "pl/comp_sql.h"
#include "pl/comp_stmt.h"
#include "pl/compiler.h"

namespace {

// The most columns a table created inside a unit may have.
constexpr int kMaxTableColumns = 2040;

template <class T>
T *cd_as(Node *n) {
  return reinterpret_cast<T *>(n);
}

}  // namespace

// compile_sql: PREPARE 782 and SHOW 705 (nothing emitted); any other
// statement keeps its source text, converted to UTF-8 (783 when the range
// is empty or the conversion fails), and runs it as dynamic SQL each time.
// PL variables are not bound in such statements.
void compile_sql(Compiler *c, Node *stmt) {
  if (stmt->tag == T_PrepareStmt || stmt->tag == T_ExePrepareStmt) {
    add_parse_error(ERR_PREPARE_IN_PROC);
    return;
  }
  if (stmt->tag == T_VariableShowStmt) {
    add_parse_error(ERR_SHOW_IN_PROC);
    return;
  }
  const Ident *loc = cd_as<Ident>(stmt);  // every statement node starts with the location words
  const int32_t from = loc->start_offset;
  int32_t to = loc->end_offset;
  // The statement's range may take in its terminating semicolon, which is
  // no part of the statement run.
  while (c->source != nullptr && to > from && (c->source[to - 1] == ';' || c->source[to - 1] == ' ' ||
                                               c->source[to - 1] == '\t' || c->source[to - 1] == '\n' ||
                                               c->source[to - 1] == '\r'))
    to--;
  if (c->source == nullptr || from < 0 || to <= from) {
    add_parse_error(ERR_NODE_SQL_TEXT);
    return;
  }
  const CharSet *cs = curr_thd()->sess_cset != nullptr ? curr_thd()->sess_cset : &zp_charset_utf8_general_ci;
  int len = 0;
  char *text = strconv(curr_mem(), cs, &zp_charset_utf8_general_ci, c->source + from, to - from, &len);
  if (text == nullptr || len <= 0) {
    add_parse_error(ERR_NODE_SQL_TEXT);
    return;
  }
  int32_t off = make_const_utfstr(c, text, len);
  emit_op(c, PLOP_CONST_UTFSTR, static_cast<uint32_t>(off));
  emit_op(c, PLOP_DYNA_UTFSQL);
}

// compile_create_table: more than 2040 columns records 882, a temporary
// table with constraints 931; the statement is run as dynamic SQL either
// way (the unit is refused when errors were recorded).
void compile_create_table(Compiler *c, Node *stmt) {
  CreateTabStmt *s = cd_as<CreateTabStmt>(stmt);
  int columns = 0, constraints = 0;
  foreach_cell(e, s->elements) {
    Node *n = static_cast<Node *>(lfirst(e));
    if (n->tag == T_ColumnDef) {
      columns++;
      if (cd_as<ColumnDef>(n)->constraints != nullptr) constraints++;
    } else {
      constraints++;
    }
  }
  if (columns > kMaxTableColumns) add_parse_error(ERR_TAB_FIELD_MAX, kMaxTableColumns);
  if (s->temp_kind != 0 && constraints > 0) add_parse_error(ERR_TEMP_TAB_CONS);
  compile_sql(c, stmt);
}

// compile_sess_vars: per item, the value, its name and type word, then
// SET_SESS_VAR.
void compile_sess_vars(Compiler *c, Node *stmt) {
  VarListSetStmt *s = cd_as<VarListSetStmt>(stmt);
  foreach_cell(i, s->items) {
    UserVarNode *u = static_cast<UserVarNode *>(lfirst(i));
    DType t = compile_expr(c, u->value);
    int32_t name = make_const_str(c, u->name != nullptr ? u->name : "");
    emit_op(c, PLOP_CONST_STR, static_cast<uint32_t>(name));
    int32_t id = TID_NULL;
    if (t.type != nullptr) {
      id = t.type->type_id;
      if ((id == TID_OBJECT || id == TID_VARRAY || id == TID_NTABLE) && t.type->udt_id > 0) id = t.type->udt_id;
    }
    emit_op(c, PLOP_CONST_I, static_cast<uint32_t>(id));
    emit_op(c, PLOP_SET_SESS_VAR);
  }
}

// compile_qry_param: the value of a request parameter as one constant
// instruction, by its type; NULL as CONST_NULL of the same type. Types
// without a constant form emit nothing and give no type.
DType compile_qry_param(Compiler *c, const ZPParam *p) {
  DType none{0, nullptr, -1};
  int32_t id = p->type_id < 0x10000 ? (p->type_id & ~0x8000) : p->type_id;
  const ZPVar *v = &p->value;
  bool is_null = var_is_null(v);
  if (id == TID_CHAR && !is_null && (v->flags & VAR_BYPTR) && v->val.ptr == nullptr) is_null = true;
  auto typed = [&](int32_t tid) { return DType{0, get_type(tid), -1}; };
  // INTEGER, DATE, TIME and the intervals of 15 to 23 travel as 32-bit
  // words; BIGINT, DATETIME and the intervals of 24 to 27 as 64-bit ones.
  const bool word32 = id == TID_I4 || id == TID_DATE || id == TID_TIME || (id >= TID_Y && id <= TID_MI);
  const bool word64 = id == TID_I8 || id == TID_DT || (id >= TID_D2S && id <= TID_S);
  if (!word32 && !word64 && id != TID_BOOL && id != TID_I1 && id != TID_I2 && id != TID_R4 && id != TID_R8 &&
      id != TID_CHAR)
    return none;
  if (is_null) {
    emit_op(c, PLOP_CONST_NULL);
    return typed(id);
  }
  const char *d = var_data(v);
  int64_t i8 = 0;
  switch (id) {
    case TID_BOOL: emit_op(c, PLOP_CONST_BOOL, static_cast<uint32_t>(static_cast<uint8_t>(d[0]))); break;
    case TID_I1: emit_op(c, PLOP_CONST_I1, static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(d[0])))); break;
    case TID_I2: {
      int16_t s;
      std::memcpy(&s, d, 2);
      emit_op(c, PLOP_CONST_I2, static_cast<uint32_t>(static_cast<int32_t>(s)));
      break;
    }
    case TID_R4: {
      uint32_t w;
      std::memcpy(&w, d, 4);
      emit_op(c, PLOP_CONST_F, w);
      break;
    }
    case TID_R8: {
      uint64_t w;
      std::memcpy(&w, d, 8);
      emit_op(c, PLOP_CONST_D, static_cast<uint32_t>(w), static_cast<uint32_t>(w >> 32));
      break;
    }
    case TID_CHAR: {
      int32_t off = make_const_str(c, d, static_cast<int>(v->len));
      emit_op(c, PLOP_CONST_STR, static_cast<uint32_t>(off));
      break;
    }
    default:
      if (word64) {
        std::memcpy(&i8, d, 8);
        emit_op(c, PLOP_CONST_L, static_cast<uint32_t>(i8), static_cast<uint32_t>(static_cast<uint64_t>(i8) >> 32));
      } else {
        int32_t w;
        std::memcpy(&w, d, 4);
        emit_op(c, PLOP_CONST_I, static_cast<uint32_t>(w));
      }
  }
  return typed(id);
}
