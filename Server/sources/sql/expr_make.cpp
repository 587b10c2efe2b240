// Column references, boolean constants and the operand rule of shared
// nodes; see expr_make.h.
#include "sql/expr_make.h"

#include <cstring>

#include "catalog/table.h"
#include "charset/charset.h"
#include "frame/error.h"
#include "frame/params.h"
#include "frame/thd.h"
#include "parser/expr_names.h"
#include "parser/gram_nodes.h"
#include "parser/relation.h"
#include "catalog/view.h"
#include "types/type_table.h"

namespace {

// Types and length words of the pseudo columns, by -col - 1.
struct PseudoCol {
  TypeID type_id;
  int32_t typmod;
};
constexpr PseudoCol kPseudoCols[6] = {
    {TID_ROWID, 16}, {TID_I8, -1}, {TID_I8, -1}, {TID_I8, -1}, {TID_I8, -1}, {TID_CHAR, -1},
};

// The internal number of a character set (its place in the server's table
// plus 1); 0 when it is not there.
int32_t cset_no(const CharSet *cs) {
  if (cs == nullptr) return 0;
  for (uint32_t i = 1; i <= SYS_CHARSET_NUM; i++)
    if (charset_by_id(i) == cs) return static_cast<int32_t>(i);
  return 0;
}

// Gives a to pseudo column col; remote: the ROWID of a remote table.
void set_pseudo(ExprAttr *a, int col, bool remote) {
  if (col < -6) zp_raise(ZP_ERROR, ERR_FIELD_NO_EXIST, "");
  a->col_name = const_cast<char *>(pseudo_col_name(col));
  if (remote && col == PSEUDO_ROWID) {
    a->type = get_type(TID_CHAR);
    a->typmod = 18;
    return;
  }
  const PseudoCol &p = kPseudoCols[-col - 1];
  a->type = get_type(p.type_id);
  a->typmod = p.typmod;
}

ExprAttr *new_attr(int col) {
  ExprAttr *a = new_node<ExprAttr>(T_ExprAttr);
  a->col_no = col;
  return a;
}

bool same_param(const ExprParam *a, const ExprParam *b) {
  if (a->pl_ident != nullptr || b->pl_ident != nullptr) {
    if (a->pl_ident == nullptr || b->pl_ident == nullptr) return false;
    return cata_name_eq(a->pl_ident->name, b->pl_ident->name);
  }
  bool an = a->param_name != nullptr && *a->param_name, bn = b->param_name != nullptr && *b->param_name;
  if (an || bn) return an && bn && cata_name_eq(a->param_name, b->param_name);
  return a->param_no == b->param_no;
}

bool same_const(const ExprConst *a, const ExprConst *b) {
  TypeID ta = a->type ? a->type->type_id : 0, tb = b->type ? b->type->type_id : 0;
  if (ta != tb || a->typmod != b->typmod) return false;
  bool na = var_is_null(&a->value), nb = var_is_null(&b->value);
  if (na || nb) return na && nb;
  return a->value.len == b->value.len && std::memcmp(var_data(&a->value), var_data(&b->value), a->value.len) == 0;
}

}  // namespace

Expr *make_expr_attr(const char *name, Relation *rel, int col) {
  ExprAttr *a = new_attr(col);
  a->name = const_cast<char *>(name);
  a->rel = rel;
  a->schema_id = rel->schema_id;
  a->rel_name = rel->name;
  Table *base = rel->tag == T_RTable ? static_cast<RTable *>(rel)->object : nullptr;
  // The ROWID of a remote table is the cell after the table's columns in
  // the rows the remote scan reads.
  const bool remote = base != nullptr && base->table_type == TAB_REMOTE;
  if (remote && (col == PSEUDO_ROWID || col == rel->column_count)) {
    set_pseudo(a, PSEUDO_ROWID, true);
    a->col_no = rel->column_count;
    return reinterpret_cast<Expr *>(a);
  }
  if (col < 0) {
    set_pseudo(a, col, remote);
    return reinterpret_cast<Expr *>(a);
  }
  if (col >= rel->column_count || rel->column_map == nullptr || rel->column_map[col] == nullptr)
    zp_raise(ZP_ERROR, ERR_FIELD_NO_EXIST, name ? name : "");
  RColumn *c = rel->column_map[col];
  a->col_name = (c->exposed_name && *c->exposed_name) ? c->exposed_name : c->name;
  a->type = c->type;
  a->typmod = c->type_mod;
  if (base != nullptr && c->type != nullptr && (c->type->type_id == TID_CHAR || c->type->type_id == TID_CLOB)) {
    // Read into the thread's working set, the set of literals and of the
    // values the client output converts to the session's: a read into the
    // session's set would be converted twice on its way out.
    a->src_cset = base->cset_id;
    a->dst_cset = cset_no(curr_thd()->work_cset);
  }
  return reinterpret_cast<Expr *>(a);
}

Expr *make_expr_attr(Query *q, Table *t, int col, int kind) {
  ExprAttr *a = new_attr(col);
  a->query = q ? q->level : nullptr;
  a->row_kind = kind;
  a->schema_id = t->schema_id;
  a->rel_name = t->name;
  if (col < 0) {
    set_pseudo(a, col, false);
  } else {
    if (col >= t->field_num) zp_raise(ZP_ERROR, ERR_FIELD_NO_EXIST, "");
    Field &f = t->fields[col];
    a->col_name = f.name;
    a->type = f.type;
    a->typmod = f.scale;
  }
  return reinterpret_cast<Expr *>(a);
}

Expr *make_expr_attr(Query *q, View *v, int col, int kind) {
  ExprAttr *a = new_attr(col);
  a->query = q ? q->level : nullptr;
  a->row_kind = kind;
  a->schema_id = v->schema_id;
  a->rel_name = v->name;
  if (col < 0) {
    set_pseudo(a, col, false);
  } else {
    if (col >= v->col_count) zp_raise(ZP_ERROR, ERR_FIELD_NO_EXIST, "");
    VField &c = v->cols[col];
    a->col_name = c.name;
    a->type = c.type;
    a->typmod = c.type_mod;
  }
  return reinterpret_cast<Expr *>(a);
}

ExprConst *make_const(TType *t, int32_t typmod) {
  ExprConst *c = new_node<ExprConst>(T_ExprConst);
  c->type = t;
  c->typmod = typmod;
  return c;
}

Expr *make_const_bool(bool b) {
  ExprConst *c = make_const(get_type(TID_BOOL), 0);
  c->value.len = 1;
  c->value.val.bytes[0] = b ? 1 : 0;
  c->value.flags = VAR_NOTNULL;
  return reinterpret_cast<Expr *>(c);
}

bool expr_same_operand(const Expr *a, const Expr *b) {
  if (a == b) return true;
  if (a == nullptr || b == nullptr || a->tag != b->tag) return false;
  if (a->tag == T_ExprConst)
    return same_const(reinterpret_cast<const ExprConst *>(a), reinterpret_cast<const ExprConst *>(b));
  if (a->tag == T_ExprParam)
    return same_param(reinterpret_cast<const ExprParam *>(a), reinterpret_cast<const ExprParam *>(b));
  return false;
}
