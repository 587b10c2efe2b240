// Forming an index from CREATE INDEX; see idx_form.h.
#include "catalog/idx_form.h"

#include <cstring>

#include "catalog/table.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "parser/expr_nodes.h"
#include "parser/gram_build.h"
#include "parser/gram_index.h"
#include "parser/nodes.h"
#include "parser/relation.h"
#include "parser/sql_print.h"
#include "parser/treefuncs.h"
#include "storage/vocable.h"
#include "catalog/parse_expr_iface.h"
#include "catalog/plan_expr_iface.h"
#include "types/ttype.h"
#include "types/type_table.h"

namespace idx_form_impl {

// The geometric type ids, which an R-tree indexes.
bool is_geometric(int type_id) { return type_id >= 48 && type_id <= 61; }

// ASCII letters folded to upper case, in the current memory context.
char *upper_copy(const char *s) {
  char *c = mc_strdup(curr_mem(), s);
  for (char *p = c; *p != 0; p++)
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 32);
  return c;
}

// The index kind a type name names; -1 for DEFAULT, -2 for anything else.
int kind_of(const char *name) {
  char *u = upper_copy(name);
  int kind = -2;
  if (std::strcmp(u, "BTREE") == 0) kind = IDX_BTREE;
  else if (std::strcmp(u, "RTREE") == 0) kind = IDX_RTREE;
  else if (std::strcmp(u, "FULL_TEXT") == 0 || std::strcmp(u, "FULLTEXT") == 0) kind = IDX_FTEXT;
  else if (std::strcmp(u, "BITMAP") == 0) kind = IDX_BITMAP;
  else if (std::strcmp(u, "DEFAULT") == 0) kind = -1;
  mc_free(u);
  return kind;
}

// The table column of a column element: 220 for a name that is no column
// (pseudo columns included).
int column_of(Table *t, const IndexElem *e) {
  int n = get_field_no(t, e->column);
  if (n < 0) zp_raise(ZP_ERROR, ERR_FIELD_NO_EXIST, e->column != nullptr ? e->column : "");
  return n;
}

const char *type_name(const TType *type) { return type != nullptr && type->name != nullptr ? type->name : ""; }


// The function element analysed as a call over the table (name and
// arguments copied into the current context when copy is set); 1052 when
// the result is not a function call.
ExprFunc *analyse_call(Table *t, IndexElem *e, bool copy) {
  const char *name = e->column != nullptr ? e->column : "";
  List *args = e->args;
  if (copy) {
    name = mc_strdup(curr_mem(), name);
    args = clone_list(curr_mem(), args);
  }
  Node *call = ident_call_chain(name, args);
  Expr *r = cat_parse_expr(cat_table_expr_query(t), call);
  if (r == nullptr || r->tag != T_ExprFunc)
    zp_raise(ZP_ERROR, ERR_IDX_ELEM, r != nullptr ? strof(reinterpret_cast<Node *>(r)) : name);
  return reinterpret_cast<ExprFunc *>(r);
}

// The argument under any conversion wrappers.
Expr *unwrap(Expr *e) {
  while (e != nullptr && e->tag == T_ExprCast) e = reinterpret_cast<ExprCast *>(e)->arg;
  return e;
}

// The key entries of a B-tree or bitmap index.
void form_btree_keys(Table *t, Index *x, IndexStmt *s) {
  int i = 0;
  int key_len = 0;
  foreach_cell(c, s->keys) {
    auto *e = static_cast<IndexElem *>(lfirst(c));
    IdxField &f = x->fields[i++];
    if (e->args != nullptr) {
      f = parse_func_idx_elem(x->mem, t, e);
    } else {
      int n = column_of(t, e);
      TType *type = t->fields[n].type;
      f.field_no = n;
      f.type_id = type != nullptr ? type->type_id : 0;
      f.compare = type != nullptr ? type->compare : nullptr;
      if (f.compare == nullptr) zp_raise(ZP_ERROR, ERR_NO_COMP_FUNC, e->column);
      if (f.type_id == TID_JSON) zp_raise(ZP_ERROR, ERR_CANNT_BTREE, e->column);
      key_len += f.type_id == TID_CHAR ? (t->fields[n].scale > 0 ? t->fields[n].scale : 0) : 8;
    }
    f.desc = e->descending ? 1 : 0;
  }
  if (key_len > def_index_row_length) zp_raise(ZP_ERROR, ERR_KEY_ROW_LEN, def_index_row_length);
  for (int a = 0; a < i; a++) {
    if (x->fields[a].func_expr != nullptr) continue;
    for (int b = a + 1; b < i; b++)
      if (x->fields[b].func_expr == nullptr && x->fields[b].field_no == x->fields[a].field_no)
        zp_raise(ZP_ERROR, ERR_DUP_KEY_COL, t->fields[x->fields[a].field_no].name);
  }
  x->table = t;
}

void form_rtree_key(Table *t, Index *x, IndexStmt *s) {
  if (length(s->keys) > 1) zp_raise(ZP_ERROR, ERR_RT_ONE_FIELD);
  x->table = t;
  auto *e = static_cast<IndexElem *>(lfirst(s->keys));
  if (e->args != nullptr) zp_raise(ZP_ERROR, ERR_IDX_FUNC_RTREE);
  int n = column_of(t, e);
  x->fields[0].field_no = n;
  TType *type = t->fields[n].type;
  // A LINE has no bounding rectangle to index, nor has an array.
  const int tid = type != nullptr ? type->type_id : 0;
  if (tid != TID_POINT && tid != TID_LSEG && tid != TID_BOX && tid != TID_PATH && tid != TID_POLYGON &&
      tid != TID_CIRCLE)
    zp_raise(ZP_ERROR, TYPE_CANT_RT, type_name(type), e->column);
  x->fields[0].type_id = type->type_id;
  x->key_num = 1;
}

void form_fulltext_key(Table *t, Index *x, IndexStmt *s) {
  if (length(s->keys) > 1) zp_raise(ZP_ERROR, TANTO_FT_FIELD);
  x->table = t;
  auto *e = static_cast<IndexElem *>(lfirst(s->keys));
  if (e->args != nullptr) zp_raise(ZP_ERROR, ERR_IDX_FUNC_FT);
  int n = column_of(t, e);
  x->fields[0].field_no = n;
  const Field &col = t->fields[n];
  if ((col.type == nullptr || col.type->type_id != TID_CHAR) && !col.is_lob)
    zp_raise(ZP_ERROR, TYPE_CANT_FT, type_name(col.type), e->column);
  x->fields[0].type_id = TID_CHAR;
  TType *int_type = get_type(TID_I4);
  x->fields[0].compare = int_type != nullptr ? int_type->compare : nullptr;
  x->key_num = 1;
  bool has_vocable = s->vocable_table != nullptr && *s->vocable_table != '\0';
  x->filter = load_filter(s->filter);
  x->lexer = load_lexer(s->lexer);
  x->vocable = load_vocable_table(s->vocable_table, false);
  if (has_vocable && x->vocable == nullptr) zp_raise0();
  if (has_vocable) x->voc_name = mc_strdup(x->mem, s->vocable_table);
  x->word_len = s->every_n;
  if (x->word_len == 0 && !has_vocable) zp_raise(ZP_ERROR, ERR_PARSE);
  // The grammar has no transaction option yet: it reads as 0.
  int trans_opt = 0;
  x->enable_trans = trans_opt == 1 ? !col.is_lob : trans_opt > 0;
}

}  // namespace idx_form_impl

// Contract: the type name (letters folded) picks the kind: BTREE, RTREE,
// FULL_TEXT or FULLTEXT, BITMAP; DEFAULT takes the first element's type (a
// function's result type, a column's type; 220 for a missing column): a
// geometric type an R-tree, any other a B-tree; any other name 235. Then the
// keys of that kind, each checked in statement order.
void form_index(Table *table, Index *index, Node *stmt) {
  using namespace idx_form_impl;
  auto *s = reinterpret_cast<IndexStmt *>(stmt);
  const char *tname = s->index_type != nullptr ? s->index_type : "DEFAULT";
  int kind = kind_of(tname);
  if (kind == -2) zp_raise(ZP_ERROR, ERR_NO_SUPPORT_IDX, tname);
  if (kind == -1) {
    auto *e = static_cast<IndexElem *>(lfirst(s->keys));
    TType *type = e->args != nullptr ? get_func_idx_type(table, e) : table->fields[column_of(table, e)].type;
    kind = type != nullptr && is_geometric(type->type_id) ? IDX_RTREE : IDX_BTREE;
  }
  index->index_type = kind;
  switch (kind) {
    case IDX_RTREE:
      form_rtree_key(table, index, s);
      break;
    case IDX_FTEXT:
      form_fulltext_key(table, index, s);
      break;
    default:
      form_btree_keys(table, index, s);
      break;
  }
}

// Contract: with ctx current for the whole step (restored however it
// ends), the call is analysed over the table; a large-object result raises
// 1315; column references lose their link to the analysis query; the
// executable form is planned in ctx; then the arguments name the key's
// columns: a column, or a conversion of a column, counts; a constant adds
// nothing; a conversion of anything else is passed over; any other
// argument raises 1053; any argument after the eighth column raises 1055; none at all 1054.
IdxField parse_func_idx_elem(MemCtx *ctx, Table *table, IndexElem *elem) {
  using namespace idx_form_impl;
  IdxField f{};
  CurrMemScope scope(ctx);
  ExprFunc *call = analyse_call(table, elem, true);
  if (call->type != nullptr && call->type->is_large) zp_raise(ZP_ERROR, ERR_INX_ON_LOB_FUNC);
  foreach_cell(c, call->args) {
    Expr *a = unwrap(static_cast<Expr *>(lfirst(c)));
    if (a != nullptr && a->tag == T_ExprAttr) reinterpret_cast<ExprAttr *>(a)->query = nullptr;
  }
  f.func_expr = reinterpret_cast<Expr *>(call);
  f.func_eval = plan_expr(ctx, f.func_expr);
  f.type_id = call->type != nullptr ? call->type->type_id : 0;
  f.compare = call->type != nullptr ? call->type->compare : nullptr;
  f.desc = elem->descending ? 1 : 0;
  int n = 0;
  foreach_cell(c, call->args) {
    if (n == 8) zp_raise(ZP_ERROR, ERR_IDX_FUNC_COLS);
    auto *arg = static_cast<Expr *>(lfirst(c));
    Expr *col = arg;
    if (col != nullptr && col->tag == T_ExprCast) col = reinterpret_cast<ExprCast *>(col)->arg;
    if (col != nullptr && col->tag == T_ExprAttr) {
      f.ref_fields[n++] = static_cast<int16_t>(reinterpret_cast<ExprAttr *>(col)->col_no);
    } else if (arg != nullptr && arg->tag == T_ExprConst) {
      continue;
    } else if (arg != nullptr && arg->tag == T_ExprCast) {
      continue;
    } else {
      zp_raise(ZP_ERROR, ERR_IDX_FUNC_ARG, arg != nullptr ? strof(reinterpret_cast<Node *>(arg)) : "");
    }
  }
  if (n == 0) zp_raise(ZP_ERROR, ERR_IDX_FUNC_NO_COL);
  f.ref_num = static_cast<uint8_t>(n);
  return f;
}

TType *get_func_idx_type(Table *table, IndexElem *elem) {
  return idx_form_impl::analyse_call(table, elem, false)->type;
}
