// The expression dispatcher: every grammar expression reaches its analysis
// through parse_expr, which keeps the thread's error position on the node
// being analysed, guards the nesting depth and resolves the two column
// forms without a function of their own.
#include "sql/parse_expr.h"

#include <cstring>

#include "catalog/parse_expr_iface.h"
#include "catalog/schema.h"
#include "catalog/table.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parser/gram_build.h"
#include "parser/gram_nodes.h"
#include "parser/lexer.h"
#include "parser/relation.h"
#include "parser/sql_print.h"
#include "sql/analyze_call.h"
#include "sql/analyze_oper.h"
#include "sql/analyze_param.h"
#include "sql/expr_iface.h"
#include "sql/expr_make.h"
#include "types/type_table.h"

namespace {

constexpr int32_t kMaxNesting = 2048;
constexpr size_t kMaxIdent = 128;

// The depth of analyses made without a query (defaults, stored texts).
thread_local int32_t t_loose_nesting = 0;

struct ErrPos {
  int32_t start_offset, end_offset;
  uint32_t start_pos, end_pos;
};

ErrPos current_pos() {
  const ParseThdState *st = parse_thd_state();
  return {st->err_start_offset, st->err_end_offset, st->err_start_pos, st->err_end_pos};
}

// Grammar nodes carry their location; analysed nodes (tags 200 and up)
// and the few grammar nodes without location words do not.
bool has_location(const Node *n) { return n->tag < T_Query && node_has_loc(n); }

Expr *boolean_unary(NodeTag tag, Expr *arg) {
  ExprUnary *u = new_node<ExprUnary>(tag);
  u->arg = arg;
  u->type = get_type(TID_BOOL);
  return reinterpret_cast<Expr *>(u);
}

// A failed resolution: the error the search recorded when it has level 2
// or more, else the given one.
[[noreturn]] void raise_saved_or_ident(Node *n) {
  if (curr_thd()->err_level >= 2) zp_raise0();
  zp_raise(ZP_ERROR, ERR_IDENT_UNRESOLVED, strof(n));
}

char *copy_part(const char *p, size_t n) {
  char *d = static_cast<char *>(mc_alloc(curr_mem(), n + 1));
  std::memcpy(d, p, n);
  d[n] = '\0';
  return d;
}

// A column written with a qualifier (table; schema.table; or
// database.schema.table), or a star target. Each qualifier part is checked
// for its length before anything is copied; the database part is only
// checked, the session's database is used.
Expr *qualified_column(Query *q, AliasNode *a) {
  const char *qualifier = a->col_names ? a->name : nullptr;
  const char *column = a->col_names ? static_cast<const char *>(lfirst(a->col_names)) : a->name;
  if (q != nullptr && q->kind == QRY_INSERT && qualifier != nullptr && std::strcmp(qualifier, "*") == 0)
    zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  const int db = curr_thd()->db_id;
  Expr *e = nullptr;
  int schema_id = 0;
  if (qualifier == nullptr) {
    e = parse_attr(q, db, 0, nullptr, column);
  } else {
    const char *start[4];
    size_t len[4];
    int parts = 0;
    for (const char *p = qualifier;; ++parts) {
      const char *dot = std::strchr(p, '.');
      size_t n = dot ? static_cast<size_t>(dot - p) : std::strlen(p);
      if (parts == 3) zp_raise(ZP_ERROR, OBJ_NAME_ERR, copy_part(start[0], len[0]));
      start[parts] = p;
      len[parts] = n;
      if (dot == nullptr) {
        ++parts;
        break;
      }
      p = dot + 1;
    }
    for (int i = 0; i < parts; i++)
      if (len[i] >= kMaxIdent) zp_raise(ZP_ERROR, NAME_TOO_LONG, static_cast<int>(kMaxIdent));
    const char *table = copy_part(start[parts - 1], len[parts - 1]);
    if (parts >= 2) {
      const char *schema = copy_part(start[parts - 2], len[parts - 2]);
      schema_id = get_schema_id(db, schema);
      if (schema_id == 0) zp_raise(ZP_ERROR, SCHEMA_NOT_EXIST, schema);
    }
    // A relation named by its alias (or by the name of a table without
    // alias) at any level beats a table name hidden by an alias nearer in.
    e = qualified_attr_outward(q, schema_id, table, column);
    if (e == nullptr) e = parse_attr(q, db, schema_id, table, column);
  }
  if (e == nullptr) e = pqry_parse_attr(q, db, schema_id, qualifier, column);
  if (e == nullptr) {
    if (curr_thd()->err_level >= 2) zp_raise0();
    zp_raise(ZP_ERROR, ERR_FIELD_NO_EXIST, column);
  }
  return e;
}

// A name chain: a parameter, or whatever name resolution finds.
Expr *identifier(Query *q, Node *n) {
  Ident *id = reinterpret_cast<Ident *>(n);
  if (id->part_kind == IDENT_PARAM) return parse_qry_param(q, n);
  Expr *e = parse_ident(q, n);
  if (e == nullptr) raise_saved_or_ident(n);
  Thd *thd = curr_thd();
  if (thd->err_level >= 2) {
    thd->err_level = 0;
    thd->err_no = 0;
  }
  return e;
}

// A column with subscripts.
Expr *subscripted(Query *q, Node *n) {
  Ident *id = reinterpret_cast<Ident *>(n);
  Expr *col = parse_attr(q, curr_thd()->db_id, 0, nullptr, id->name);
  if (col == nullptr) raise_saved_or_ident(n);
  return parse_array_member(q, col, n, col->type, false);
}

Expr *prior(Query *q, PriorNode *p) {
  Expr *arg = parse_expr(q, p->expr);
  if (arg != nullptr && arg->tag == T_ExprConst) {
    const char *cond = (q != nullptr && q->connect_by != nullptr) ? strof(reinterpret_cast<Node *>(q->connect_by)) : "";
    zp_raise(ZP_ERROR, ERR_PRIOR_CONST, cond);
  }
  ExprUnary *u = new_node<ExprUnary>(T_ExprPrior);
  u->arg = arg;
  if (arg != nullptr) {
    u->type = arg->type;
    u->typmod = arg->typmod;
  }
  return reinterpret_cast<Expr *>(u);
}

Expr *route(Query *q, Node *n) {
  switch (n->tag) {
    case T_OpNode: {
      OpNode *op = reinterpret_cast<OpNode *>(n);
      switch (op->op_kind) {
        case OP_OPER: return parse_oper(q, n);
        case OP_AND:
        case OP_OR:
        case OP_NOT: return parse_bool_expr(q, n);
        case OP_ISNULL: return boolean_unary(T_ExprIsNull, parse_expr(q, op->left));
        case OP_NOTNULL: return boolean_unary(T_ExprIsNotNull, parse_expr(q, op->left));
        default: zp_raise(ZP_ERROR, ERR_OPER_KIND);
      }
    }
    case T_PriorNode: return prior(q, reinterpret_cast<PriorNode *>(n));
    case T_AliasNode: return qualified_column(q, reinterpret_cast<AliasNode *>(n));
    case T_ConstNode: return parse_const(q, n);
    case T_Ident: return identifier(q, n);
    case T_IdentArray: return subscripted(q, n);
    case T_InListNode: return parse_expr_in(q, n);
    case T_VInListNode: return parse_expr_vin(q, n);
    case T_CoalesceNode: return parse_coalesce(q, n);
    case T_LeastNode: return parse_least(q, n);
    case T_GreatestNode: return parse_greatest(q, n);
    case T_XmlCastNode: return parse_xmlcast(q, n);
    case T_WindowExpr: return parse_window_func(q, n);
    case T_CastNode: return parse_typecast(q, n);
    case T_SubLinkNode: return parse_sublink(q, n);
    case T_CaseNode: return parse_case_when(q, n);
    case T_ArrayExpr: return parse_array_expr(q, n);
    case T_NvlNode: return parse_nvl(q, n);
    case T_IfExprNode: return parse_if(q, n);
    case T_ParamMarkNode: return parse_qry_param(q, n);
    case T_BetweenNode: return parse_expr_between(q, n);
    case T_JsonBehaviorNode: return parse_expr_json_def_ret(q, n);
    case T_JsonValueExpr: return parse_expr_json_value(q, n);
    case T_MemberOfNode: return parse_expr_member_of(q, n);
    case T_JsonArrayAggNode: return parse_expr_json_array_agg(q, n);
    case T_JsonObjectAggNode: return parse_expr_json_object_agg(q, n);
    case T_ExprConstructor: return reinterpret_cast<Expr *>(n);
    case T_BoolTestNode: {
      BoolTestNode *b = reinterpret_cast<BoolTestNode *>(n);
      Expr *arg = parse_expr(q, b->expr);
      ExprBoolTest *t = new_node<ExprBoolTest>(T_ExprBoolTest);
      t->arg = arg;
      t->test = b->test;
      t->type = get_type(TID_BOOL);
      return reinterpret_cast<Expr *>(t);
    }
    case T_UserVarNode: return parse_variable_node(q, n);
    default: zp_raise(ZP_ERROR, ERR_EXPR_KIND);
  }
}

}  // namespace

void install_parse_expr_calls() {
  cat_expr_calls.parse_expr = parse_expr;
  cat_expr_calls.table_expr_query = table_expr_query;
  cat_expr_calls.cast_expr = [](Expr *e, TType *t, int len) { return cast_expr(e, t, len); };
  cat_expr_calls.parse_typenam = parse_typenam;
}

namespace {
[[maybe_unused]] const bool parse_expr_calls_installed = (install_parse_expr_calls(), true);
}  // namespace

// parse_expr: the error position moves to the node (when it carries one)
// and the nesting depth grows by one for the time of the node's analysis;
// both are back when it returns. An error leaves the position on the node
// that raised it, so that the client sees where it happened.
Expr *parse_expr(Query *q, Node *n) {
  if (n == nullptr) return nullptr;
  const ErrPos saved = current_pos();
  if (has_location(n)) {
    const LocNode *l = reinterpret_cast<const LocNode *>(n);
    set_parse_err_pos(l->start_offset, l->end_offset, static_cast<uint32_t>(l->start_pos),
                      static_cast<uint32_t>(l->end_pos));
  }
  // The depth also comes down when an error passes: a thread analyses many
  // texts without a query, and a query outlives a failed nested analysis
  // (a stored text whose error its caller handles).
  struct Depth {
    int32_t &n;
    ~Depth() { --n; }
  } depth{q != nullptr ? q->nesting : t_loose_nesting};
  if (++depth.n > kMaxNesting) zp_raise(ZP_ERROR, ERR_NEST_DEPTH, "parse expr", static_cast<int>(kMaxNesting));
  Expr *e = route(q, n);
  set_parse_err_pos(saved.start_offset, saved.end_offset, saved.start_pos, saved.end_pos);
  return e;
}

void err_pos_at(const Node *n) {
  if (n == nullptr || !has_location(n)) return;
  const LocNode *l = reinterpret_cast<const LocNode *>(n);
  set_parse_err_pos(l->start_offset, l->end_offset, static_cast<uint32_t>(l->start_pos),
                    static_cast<uint32_t>(l->end_pos));
}

Query *table_expr_query(Table *t) {
  MemCtx *m = curr_mem();
  auto *rel = static_cast<RTable *>(mc_alloc0(m, sizeof(RTable)));
  rel->tag = T_RTable;
  rel->db_id = t->db_id;
  rel->schema_id = t->schema_id;
  rel->obj_id = t->obj_id;
  rel->name = t->name;
  rel->alias = t->name;
  rel->column_count = t->field_num;
  rel->object = t;
  rel->column_map = static_cast<RColumn **>(mc_alloc0(m, sizeof(RColumn *) * static_cast<size_t>(t->field_num + 1)));
  for (int i = 0; i < t->field_num; i++) {
    Field &f = t->fields[i];
    auto *c = static_cast<RColumn *>(mc_alloc0(m, sizeof(RColumn)));
    c->tag = static_cast<NodeTag>(TAG_RCOLUMN);
    c->type = f.type != nullptr || f.type_name == nullptr ? f.type : get_type(f.type_name);
    c->type_mod = f.scale;
    c->name = f.name;
    c->exposed_name = f.name;
    c->hidden = f.deleted;
    rel->column_map[i] = c;
  }
  auto *q = static_cast<Query *>(mc_alloc0(m, sizeof(Query)));
  q->tag = T_Query;
  q->kind = QRY_SELECT;
  q->level = q;
  q->limit_count = -1;
  q->from_list = mc_lappend(m, nullptr, rel);
  return q;
}
