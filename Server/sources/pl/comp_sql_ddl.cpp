// SQL statements of a PL unit that are not analysed at compile time: DDL,
// grants and the like run as dynamic SQL from their own source text
// (CONST_UTFSTR text, DYNA_UTFSQL); CREATE TABLE with its column checks;
// assignments of session variables; request parameters folded into
// constants.
#include <cstring>

#include "charset/charset.h"
#include "charset/strconv.h"
#include "catalog/cata_obj.h"
#include "catalog/tab_temp.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/params.h"
#include "frame/request.h"
#include "frame/thd.h"
#include "parser/expr_names.h"
#include "parser/expr_nodes.h"
#include "parser/gram_nodes.h"
#include "parser/gram_session.h"
#include "parser/gram_table.h"
#include "pl/comp_const.h"
#include "pl/comp_decl.h"
#include "pl/comp_errors.h"
#include "pl/comp_expr.h"
#include "pl/comp_sql.h"
#include "pl/comp_stmt.h"
#include "pl/compiler.h"
#include "storage/txn_calls.h"
#include "types/string/char_type.h"
#include "types/type_table.h"

namespace {

// The most columns a table created inside a unit may have.
constexpr int kMaxTableColumns = 2040;

template <class T>
T *cd_as(Node *n) {
  return reinterpret_cast<T *>(n);
}

// A name as the catalog stores it: ASCII letters upper-cased while catalog
// names fold.
char *cata_folded(MemCtx *m, const char *name) {
  char *r = mc_strdup(m, name);
  if (g_cata_caps)
    for (char *p = r; *p != 0; p++)
      if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 32);
  return r;
}

// Puts a descriptor of a table the unit creates on the session's list of
// temporary tables (for the time of the compilation only; the table itself
// is created when its statement runs), so that the unit's later statements
// are analysed against it: its name, kind, the session's database, schema
// and user, and its columns. A name already on the list is left alone.
void add_local_table(Compiler *c, const char *name, int temp_kind, Field *fields, int columns) {
  Thd *thd = curr_thd();
  if (thd->conn == nullptr || name == nullptr || columns == 0) return;
  MemCtx *m = curr_mem();
  Table *t = static_cast<Table *>(mc_alloc0(m, sizeof(Table)));
  t->mem = m;
  t->name = cata_folded(m, name);
  t->obj_type = OBJ_TABLE;
  t->db_id = thd->db_id;
  t->schema_id = thd->schema_id;
  t->owner_id = thd->user_id;
  t->temp_type = temp_kind;
  t->compile_tmp = true;
  t->field_num = columns;
  t->fields = fields;
  t->parti_rows = &t->record_num;
  t->gsto_nos = &t->gsto_no;
  t->subparti_num = 1;
  t->parti_num = 1;
  t->copy_num = 1;
  t->hotspot_num = 1;
  t->acl_mask = 15;
  // As the table the statement makes when it runs: its texts in the working set.
  t->cset_id = charset_id_of(str_db_cset());
  t->row_cache.ring.prev = t->row_cache.ring.next = &t->row_cache.ring;
  if (find_temp_table(t->schema_id, t->name) != nullptr) return;
  if (add_temp_table(t)) c->local_tables = lappend(c->local_tables, t);
}

// The columns of a CREATE TABLE of the unit; a column type the compiler
// cannot resolve leaves the table without descriptor (the statement is
// checked when it runs).
void register_local_table(Compiler *c, CreateTabStmt *s, int columns) {
  if (s->table == nullptr || columns == 0 || std::strchr(s->table, '.') != nullptr) return;
  Thd *thd = curr_thd();
  MemCtx *m = curr_mem();
  Field *fields = static_cast<Field *>(mc_alloc0(m, sizeof(Field) * static_cast<size_t>(columns)));
  ParseErr *errs = thd->parse_errs, *tail = thd->parse_errs_tail;
  int i = 0;
  foreach_cell(e, s->elements) {
    Node *n = static_cast<Node *>(lfirst(e));
    if (n->tag != T_ColumnDef) continue;
    ColumnDef *cd = cd_as<ColumnDef>(n);
    Typenam *tn = cd->type != nullptr ? compile_typenam(c, cd_as<Typenam>(cd->type)) : nullptr;
    if (tn == nullptr || tn->resolved == nullptr || cd->name == nullptr) {
      thd->parse_errs = errs;
      thd->parse_errs_tail = tail;
      if (tail != nullptr) tail->next = nullptr;
      return;
    }
    Field &f = fields[i++];
    f.name = cata_folded(m, cd->name);
    f.type = tn->resolved;
    f.type_name = tn->resolved->name;
    f.scale = tn->type_mod;
    f.stored_len = get_preset_dlen(tn->resolved, tn->type_mod);
    f.timestamp_t = 'n';
  }
  add_local_table(c, s->table, s->temp_kind, fields, columns);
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
  if (columns <= kMaxTableColumns) register_local_table(c, s, columns);
  compile_sql(c, stmt);
}

void pl_drop_local_tables(Compiler *c) {
  foreach_cell(cell, c->local_tables) remove_temp_table(static_cast<Table *>(lfirst(cell)));
  c->local_tables = nullptr;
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

// A SELECT of the unit that creates a table from its rows: a table of that
// name already there is error 364; else the descriptor of the new table,
// one column per select target (its output name, "NO_NAME" without one).
void register_select_table(Compiler *c, const char *name, int temp_kind, List *targets) {
  Thd *thd = curr_thd();
  const char *folded = cata_folded(curr_mem(), name);
  if (open_table(thd->db_id, folded, LOCK_IS, -1) != nullptr || find_temp_table(thd->schema_id, folded) != nullptr)
    zp_raise(ZP_ERROR, ERR_OBJ_SAME_NAME, "Table", name);
  if (std::strchr(name, '.') != nullptr) return;
  const int columns = length(targets);
  MemCtx *m = curr_mem();
  Field *fields = static_cast<Field *>(mc_alloc0(m, sizeof(Field) * static_cast<size_t>(columns + 1)));
  int i = 0;
  foreach_cell(e, targets) {
    Expr *x = static_cast<Expr *>(lfirst(e));
    const char *n = get_expr_name(x, true);
    Field &f = fields[i++];
    f.name = cata_folded(m, n != nullptr && *n ? n : "NO_NAME");
    f.type = x->type;
    f.type_name = x->type != nullptr ? x->type->name : nullptr;
    f.scale = x->typmod;
    f.stored_len = x->type != nullptr ? get_preset_dlen(x->type, x->typmod) : 0;
    f.timestamp_t = 'n';
  }
  add_local_table(c, name, temp_kind, fields, columns);
}
