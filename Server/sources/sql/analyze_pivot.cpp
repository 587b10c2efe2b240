// PIVOT and UNPIVOT on the parse-tree level. The grammar wrapped the FROM
// item that carried the clause into SELECT * FROM item (one such SELECT per
// IN item, joined by UNION ALL, for UNPIVOT) and left the clause on it; here
// the star is expanded into the source's columns and the select list, the
// GROUP BY list (PIVOT) or the WHERE (UNPIVOT) are rewritten, so that the
// rest of the SELECT analysis sees an ordinary query:
//   PIVOT (SUM(sal) AS s FOR deptno IN (10, 20 AS t)) over (job, deptno, sal)
//     -> SELECT job, SUM(CASE WHEN deptno = 10 THEN sal END) AS "10_S",
//               SUM(CASE WHEN deptno = 20 THEN sal END) AS "T_S" ... GROUP BY job
//   UNPIVOT (v FOR n IN (a, b)), branch of a
//     -> SELECT <other columns>, 'A' AS n, a AS v ... WHERE a IS NOT NULL
#include "sql/analyze_pivot.h"

#include <cstring>
#include <string>

#include "catalog/table.h"
#include "charset/charset.h"
#include "charset/strconv.h"
#include "frame/containers.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parser/gram_build.h"
#include "parser/gram_nodes.h"
#include "parser/lexer.h"
#include "parser/parse.h"
#include "parser/relation.h"
#include "parser/treefuncs.h"
#include "parser/walkers.h"
#include "sql/analyze_call.h"
#include "sql/parse_expr.h"

// Error rows without a constant of their own.
constexpr int kErrPivotStarNoFrom = 651;  // "*" without a relation to expand
constexpr int kErrPivotListCount = 784;   // lists of different lengths

namespace {

constexpr int kPivotNameMax = 128;     // bytes of a generated column name
constexpr int kPivotPieceMax = 127;    // bytes of one converted name piece

void pv_pos_at(const Node *n) {
  if (n != nullptr && n->tag < T_Query && node_has_loc(n)) {
    const LocNode *l = reinterpret_cast<const LocNode *>(n);
    set_parse_err_pos(l->start_offset, l->end_offset, static_cast<uint32_t>(l->start_pos),
                      static_cast<uint32_t>(l->end_pos));
  }
}

Node *pv_copy(Node *n) { return clone_node(curr_mem(), n); }

Ident *pv_ident(Node *n) { return is_a(n, T_Ident) ? reinterpret_cast<Ident *>(n) : nullptr; }

// The call part that directly follows the head of an identifier chain.
Ident *pv_call_part(Ident *head) {
  Ident *next = head != nullptr ? pv_ident(head->next) : nullptr;
  return next != nullptr && next->part_kind == IDENT_CALL ? next : nullptr;
}

// The column name a plain identifier chain ends with (null for other nodes
// and for calls).
const char *pv_column_name(Node *n) {
  const char *name = nullptr;
  for (Ident *i = pv_ident(n); i != nullptr; i = pv_ident(i->next)) {
    if (i->part_kind != IDENT_NAME) return nullptr;
    name = i->name;
  }
  return name;
}

bool pv_target_names(const TargetNode *t, const char *col) {
  const char *name = pv_column_name(t->expr);
  return name != nullptr && col != nullptr && cata_name_eq(name, col);
}

TargetNode *pv_target(Node *expr, const char *alias) {
  TargetNode *t = new_node<TargetNode>(T_TargetNode);
  t->expr = expr;
  t->alias = const_cast<char *>(alias);
  return t;
}

char *pv_dup(const char *s, size_t n) {
  char *d = static_cast<char *>(mc_alloc(curr_mem(), n + 1));
  std::memcpy(d, s, n);
  d[n] = '\0';
  return d;
}

bool pv_same_cset(const CharSet *a, const CharSet *b) {
  return a == nullptr || b == nullptr || a == b ||
         (a->charset_name && b->charset_name && std::strcmp(a->charset_name, b->charset_name) == 0);
}

// s converted between the session's character set and UTF-8 (to_utf8 gives
// the direction); 586 when the result is longer than 127 bytes.
const char *pv_convert(const char *s, bool to_utf8) {
  const CharSet *sess = curr_thd()->sess_cset;
  const CharSet *utf8 = &zp_charset_utf8_general_ci;
  const char *out = s;
  if (!pv_same_cset(sess, utf8)) {
    int n = 0;
    out = strconv(curr_mem(), to_utf8 ? sess : utf8, to_utf8 ? utf8 : sess, s, static_cast<int>(std::strlen(s)), &n);
  }
  if (std::strlen(out) > static_cast<size_t>(kPivotPieceMax)) zp_raise(ZP_ERROR, ERR_IDENT_TOO_LONG, kPivotNameMax);
  return out;
}

// The first 128 bytes of a UTF-8 text, shortened to end on a character.
char *pv_cut_name(const XString &text) {
  char *s = text.tostr();
  int n = text.len;
  if (n > kPivotNameMax) {
    n = kPivotNameMax;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  }
  return pv_dup(s, static_cast<size_t>(n));
}

// ---- the aggregate items -----------------------------------------------------------------

// Collects the names of the columns of level that an analysed expression
// reads.
struct PvColumns {
  Query *level;
  List *names;
};
char pv_pick_columns(Expr *e, void *p, void *) {
  PvColumns *c = static_cast<PvColumns *>(p);
  if (e != nullptr && e->tag == T_ExprAttr) {
    ExprAttr *a = reinterpret_cast<ExprAttr *>(e);
    if (a->query == c->level && a->col_name != nullptr) c->names = lappend(c->names, a->col_name);
    return 0;
  }
  return 1;
}
void pv_note_columns(Expr *e, PvColumns *cols) {
  if (e == nullptr || cols == nullptr) return;
  traver_expr(e, pv_pick_columns, cols, nullptr);
  if (e->tag == T_ExprAggr) {
    AggrNode *a = reinterpret_cast<ExprAggr *>(e)->aggr;
    if (a != nullptr)
      foreach_cell(c, a->order_keys) traver_expr(static_cast<SortItem *>(lfirst(c))->expr, pv_pick_columns, cols, nullptr);
  }
}

bool pv_ascii_ieq(const char *a, const char *b) {
  for (;; ++a, ++b) {
    int ca = (*a >= 'a' && *a <= 'z') ? *a - 32 : *a;
    int cb = (*b >= 'a' && *b <= 'z') ? *b - 32 : *b;
    if (ca != cb) return false;
    if (ca == 0) return true;
  }
}

// The aggregate check with the analysed pieces: with q, the error position
// moves to the item and the columns the aggregate reads are added to cols.
Node *pv_check_aggr(Query *q, Node *node, PvColumns *cols) {
  if (q != nullptr) pv_pos_at(node);
  if (node == nullptr) zp_raise(ZP_ERROR, ERR_PIVOT_NO_AGGR_FUNC);
  switch (static_cast<int32_t>(node->tag)) {
    case T_WindowExpr: zp_raise(ZP_ERROR, ERR_PIVOT_NO_WIN_FUNC);
    case T_JsonArrayAggNode: {
      JsonArrayAggNode *j = reinterpret_cast<JsonArrayAggNode *>(node);
      if (j->window != nullptr) zp_raise(ZP_ERROR, ERR_PIVOT_NO_WIN_FUNC);
      if (q != nullptr) pv_note_columns(parse_expr(q, j->expr), cols);
      return j->expr;
    }
    case T_JsonObjectAggNode: {
      JsonObjectAggNode *j = reinterpret_cast<JsonObjectAggNode *>(node);
      if (j->window != nullptr) zp_raise(ZP_ERROR, ERR_PIVOT_NO_WIN_FUNC);
      if (q != nullptr) {
        pv_note_columns(parse_expr(q, j->key), cols);
        pv_note_columns(parse_expr(q, j->value), cols);
      }
      return j->value;
    }
    case T_Ident: break;
    default: zp_raise(ZP_ERROR, ERR_PIVOT_NO_AGGR_FUNC);
  }
  Ident *head = reinterpret_cast<Ident *>(node);
  Ident *call = pv_call_part(head);
  if (call == nullptr) zp_raise(ZP_ERROR, ERR_PIVOT_NO_AGGR_FUNC);  // a plain name
  if (call->args == nullptr) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  if (head->part_kind != IDENT_NAME || head->name == nullptr || call->next != nullptr)
    zp_raise(ZP_ERROR, ERR_PIVOT_NO_AGGR_FUNC);
  Node *first = static_cast<Node *>(lfirst(call->args));
  if (pv_ascii_ieq(head->name, "GROUP_CONCAT")) {
    // GROUP_CONCAT(a, b) comes as GROUP_CONCAT(CONCAT(a, b)): one value only.
    Ident *inner = pv_call_part(pv_ident(first));
    if (inner != nullptr && length(inner->args) > 1) zp_raise(ZP_ERROR, ERR_PIVOT_NO_AGGR_FUNC);
  }
  if (q != nullptr) {
    Expr *aggr = pivot_check_aggr_func(q, head);
    pv_pos_at(node);  // the arguments' analysis moved it
    if (aggr == nullptr) zp_raise(ZP_ERROR, ERR_PIVOT_NO_AGGR_FUNC);
    pv_note_columns(aggr, cols);
  }
  return first;
}

// A copy of the aggregate item whose pivoted argument reads CASE WHEN cond
// THEN argument END. A star call counts the matching rows only, so the copy
// is a plain call; its ordering (WITHIN GROUP), which the tree copy leaves
// out, is copied as well.
Node *pv_pivoted_call(Node *aggregate, Node *cond) {
  Node *call = pv_copy(aggregate);
  Node *arg = pv_check_aggr(nullptr, call, nullptr);
  CaseWhenNode *w = new_node<CaseWhenNode>(T_CaseWhenNode);
  w->cond = cond;
  w->result = arg;
  CaseNode *c = new_node<CaseNode>(T_CaseNode);
  c->whens = lappend(nullptr, w);
  Node *value = N(c);
  switch (static_cast<int32_t>(call->tag)) {
    case T_JsonArrayAggNode: reinterpret_cast<JsonArrayAggNode *>(call)->expr = value; break;
    case T_JsonObjectAggNode: reinterpret_cast<JsonObjectAggNode *>(call)->value = value; break;
    default: {
      Ident *part = pv_call_part(reinterpret_cast<Ident *>(call));
      part->args->data.ptr = value;
      part->star_arg = 0;
      part->within_group = clone_list(curr_mem(), pv_call_part(reinterpret_cast<Ident *>(aggregate))->within_group);
    }
  }
  return call;
}

// ---- PIVOT -----------------------------------------------------------------------------

void pv_pivot(Query *q, SelectStmt *stmt, PivotNode *p) {
  List *targets = pivot_pre_parse_targetlist(q->from_list, stmt->target_list);
  const int for_count = length(p->for_cols);
  foreach_cell(c, p->in_list) {
    Node *item = static_cast<Node *>(lfirst(c));
    pv_pos_at(item);
    // ANY and a sub-query stand for values known only when the query runs,
    // which only the XML form could deliver.
    if (!is_a(item, T_TargetNode)) zp_raise(ZP_ERROR, ERR_UNSUPPORTED_OP, "specify XML format");
    if (length(reinterpret_cast<List *>(reinterpret_cast<TargetNode *>(item)->expr)) > for_count)
      zp_raise(ZP_ERROR, kErrPivotListCount);
  }

  // The aggregates are analysed once for their checks and the columns they
  // read; the rewritten select list makes the aggregates the query keeps.
  PvColumns used{q->level, nullptr};
  List *saved_aggrs = q->aggregates;
  int unnamed = 0;
  foreach_cell(c, p->aggs) {
    TargetNode *a = static_cast<TargetNode *>(lfirst(c));
    pv_check_aggr(q, a->expr, &used);
    if (a->alias == nullptr && ++unnamed > 1) {
      pv_pos_at(N(a));
      zp_raise(ZP_ERROR, ERR_UNSUPPORTED_OP, "column ambiguously defined");
    }
  }
  q->aggregates = saved_aggrs;

  // The rest of the source's columns form the groups.
  List *rest = nullptr;
  foreach_cell(c, targets) {
    TargetNode *t = static_cast<TargetNode *>(lfirst(c));
    bool drop = false;
    foreach_cell(u, used.names) drop = drop || pv_target_names(t, static_cast<const char *>(lfirst(u)));
    foreach_cell(f, p->for_cols) drop = drop || pv_target_names(t, pv_column_name(static_cast<Node *>(lfirst(f))));
    if (!drop) rest = lappend(rest, t);
  }
  List *groups = nullptr;
  foreach_cell(c, rest) groups = lappend(groups, static_cast<TargetNode *>(lfirst(c))->expr);

  List *columns = nullptr;
  foreach_cell(c, p->in_list) {
    TargetNode *item = static_cast<TargetNode *>(lfirst(c));
    List *values = reinterpret_cast<List *>(item->expr);
    foreach_cell(g, p->aggs) {
      TargetNode *a = static_cast<TargetNode *>(lfirst(g));
      Node *cond = nullptr;
      List *f = p->for_cols;
      for (List *v = values; v != nullptr && f != nullptr; v = v->next, f = f->next) {
        Node *eq = N(make_op(OP_OPER, "=", pv_copy(static_cast<Node *>(lfirst(f))), pv_copy(static_cast<Node *>(lfirst(v)))));
        cond = cond == nullptr ? eq : N(make_op(OP_AND, nullptr, cond, eq));
      }
      XString name;
      if (item->alias != nullptr) {
        name += item->alias;
      } else {
        foreach_cell(v, values) parse_pivot_in_list_name(static_cast<Node *>(lfirst(v)), name, true, true);
      }
      if (a->alias != nullptr) {
        name += "_";
        name += a->alias;
      }
      columns = lappend(columns, pv_target(pv_pivoted_call(a->expr, cond), pv_cut_name(name)));
    }
  }
  foreach_cell(c, columns) rest = lappend(rest, lfirst(c));
  stmt->target_list = rest;
  stmt->group_list = groups;
}

// ---- UNPIVOT ---------------------------------------------------------------------------

void pv_unpivot(Query *q, SelectStmt *stmt, UnpivotNode *u) {
  List *targets = pivot_pre_parse_targetlist(q->from_list, stmt->target_list);
  TargetNode *item = static_cast<TargetNode *>(lfirst(u->in_list));
  List *sources = reinterpret_cast<List *>(item->expr);
  List *labels = reinterpret_cast<List *>(item->alias);
  const int n_for = length(u->for_cols), n_val = length(u->value_cols);
  pv_pos_at(N(item));
  if (n_for != n_val || length(sources) != n_val || (labels != nullptr && length(labels) != n_for))
    zp_raise(ZP_ERROR, kErrPivotListCount);

  Node *where = nullptr;
  List *names = nullptr, *values = nullptr;
  List *f = u->for_cols, *v = u->value_cols, *s = sources, *l = labels;
  for (; f != nullptr && v != nullptr; f = f->next, v = v->next, s = s->next, l = l ? l->next : nullptr) {
    Node *label;
    if (l != nullptr) {
      label = pv_copy(static_cast<Node *>(lfirst(l)));
    } else {
      XString text;
      foreach_cell(c, sources) parse_pivot_in_list_name(static_cast<Node *>(lfirst(c)), text, true, false);
      label = N(const_str(text.tostr()));
    }
    const char *col = pv_column_name(static_cast<Node *>(lfirst(s)));
    TargetNode *found = nullptr;
    foreach_cell(c, targets) {
      TargetNode *t = static_cast<TargetNode *>(lfirst(c));
      if (pv_target_names(t, col)) {
        found = t;
        break;
      }
    }
    if (found == nullptr) {
      pv_pos_at(static_cast<Node *>(lfirst(s)));
      zp_raise(ZP_ERROR, ERR_IDENT_UNRESOLVED, col != nullptr ? col : "");
    }
    targets = lremove(found, targets);
    // The source column stands for the value column here: the new name is
    // an output name, which the WHERE of this level cannot see.
    if (!u->include_nulls) {
      Node *test = N(make_op(OP_NOTNULL, nullptr, pv_copy(found->expr), nullptr));
      where = where == nullptr ? test : N(make_op(OP_OR, nullptr, where, test));
    }
    names = lappend(names, pv_target(label, pv_column_name(static_cast<Node *>(lfirst(f)))));
    values = lappend(values, pv_target(found->expr, pv_column_name(static_cast<Node *>(lfirst(v)))));
  }

  List *rest = nullptr;
  foreach_cell(c, targets) {
    TargetNode *t = static_cast<TargetNode *>(lfirst(c));
    bool drop = false;
    foreach_cell(k, u->col_labels) {
      const ConstNode *name = static_cast<const ConstNode *>(lfirst(k));
      drop = drop || pv_target_names(t, name->val.val.str);
    }
    if (!drop) rest = lappend(rest, t);
  }
  foreach_cell(c, names) rest = lappend(rest, lfirst(c));
  foreach_cell(c, values) rest = lappend(rest, lfirst(c));
  stmt->target_list = rest;
  if (where != nullptr) stmt->where_clause = where;
}

}  // namespace

// parse_pivot_unpivot: PIVOT first checks its IN items (ANY and a
// sub-query: 1308; more values than FOR columns: 784) and its aggregates
// (parse_pivot_aggr_func_param; a second item without alias: 1308 "column
// ambiguously defined"); the source's columns that neither an aggregate nor
// a FOR column reads become the GROUP BY list and lead the select list, then
// one column per IN item and aggregate (items outer, aggregates inner).
// UNPIVOT keeps the columns that no IN item names, then the FOR columns,
// then the value columns of its one item (784 for lists of different
// lengths, 624 for a source column the FROM item lacks) and, without
// INCLUDE NULLS, keeps the rows where some value is not NULL.
void parse_pivot_unpivot(Query *q, SelectStmt *stmt) {
  if (stmt == nullptr || stmt->pivot == nullptr) return;
  const ParseThdState *st = parse_thd_state();
  const int32_t so = st->err_start_offset, eo = st->err_end_offset;
  const uint32_t sp = st->err_start_pos, ep = st->err_end_pos;
  Node *clause = stmt->pivot;
  if (is_a(clause, T_PivotNode))
    pv_pivot(q, stmt, reinterpret_cast<PivotNode *>(clause));
  else if (is_a(clause, T_UnpivotNode))
    pv_unpivot(q, stmt, reinterpret_cast<UnpivotNode *>(clause));
  else
    zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  set_parse_err_pos(so, eo, sp, ep);
}

// pivot_pre_parse_targetlist: the leading bare stars, each expanded over
// every relation in order (651 without one), a column per visible column:
// base-table columns that are deleted, hidden or label columns are left
// out. A column is named through the relation's alias, else its name, else
// unqualified. The items after the first non-star item follow as they are.
List *pivot_pre_parse_targetlist(List *relations, List *targets) {
  List *out = nullptr;
  bool expanded = false;
  List *c = targets;
  for (; c != nullptr; c = c->next) {
    TargetNode *t = static_cast<TargetNode *>(lfirst(c));
    AliasNode *star = is_a(t->expr, T_AliasNode) ? reinterpret_cast<AliasNode *>(t->expr) : nullptr;
    if (star == nullptr || star->col_names != nullptr || star->name == nullptr || std::strcmp(star->name, "*") != 0)
      break;
    if (relations == nullptr) {
      pv_pos_at(N(t));
      zp_raise(ZP_ERROR, kErrPivotStarNoFrom);
    }
    foreach_cell(r, relations) {
      Relation *rel = static_cast<Relation *>(lfirst(r));
      Table *tab = rel->tag == T_RTable ? static_cast<RTable *>(rel)->object : nullptr;
      const char *qual = rel->alias != nullptr ? rel->alias : rel->name;
      for (int i = 0; i < rel->column_count; i++) {
        RColumn *col = rel->column_map[i];
        if (col == nullptr || col->hidden) continue;
        if (tab != nullptr && i < tab->field_num &&
            (tab->fields[i].deleted || tab->fields[i].zls_opt || tab->fields[i].hidden))
          continue;
        const char *name = col->exposed_name != nullptr && *col->exposed_name ? col->exposed_name : col->name;
        if (name == nullptr || *name == '\0') continue;
        Node *ref = N(ident_name(name));
        if (qual != nullptr) ref = ident_append(N(ident_name(qual)), reinterpret_cast<Ident *>(ref));
        out = lappend(out, pv_target(ref, nullptr));
      }
    }
    expanded = true;
  }
  if (!expanded) return targets;
  for (; c != nullptr; c = c->next) out = lappend(out, lfirst(c));
  return out;
}

// parse_pivot_aggr_func_param: a window function gives 1411; a call needs
// an argument list (578), must be a plain name with its arguments and, for
// GROUP_CONCAT, one value (1410), and with q must be an aggregate the
// aggregate resolution accepts (1410); JSON_ARRAYAGG gives its argument and
// JSON_OBJECTAGG its value (both analysed with q); anything else 1410. The
// result is the call's first argument as written.
Node *parse_pivot_aggr_func_param(Query *q, Node *aggregate) { return pv_check_aggr(q, aggregate, nullptr); }

// parse_pivot_in_list_name: a constant gives its digits (integers), NULL,
// TRUE or FALSE, or its text in single quotes (converted to UTF-8 with
// flag; 586 beyond 127 bytes); a name (581 without one) gives itself, dotted when qualified
// (with flag as written, else in the session's character set, 586 beyond
// 127 bytes), a call adding "(" and its arguments' pieces run together and
// ")"; an operator gives its operands' pieces around the operator; anything
// else "UNKNOWN". Only constants and names take the "_" separator.
void parse_pivot_in_list_name(Node *value, XString &text, bool separate, bool flag) {
  if (value != nullptr && value->tag == T_ConstNode) {
    if (separate && text.len > 0) text += "_";
    const ConstNode *k = reinterpret_cast<const ConstNode *>(value);
    switch (static_cast<int32_t>(k->val.tag)) {
      case T_Integer: text += std::to_string(k->val.val.ival).c_str(); return;
      case T_Null: text += "NULL"; return;
      case T_Boolean: text += k->val.val.ival ? "TRUE" : "FALSE"; return;  // no text to quote
      default: {
        const char *s = k->val.val.str != nullptr ? k->val.val.str : "";
        text += "'";
        text += flag ? pv_convert(s, true) : s;
        text += "'";
        return;
      }
    }
  }
  if (value != nullptr && value->tag == T_Ident) {
    Ident *head = reinterpret_cast<Ident *>(value);
    if (head->name == nullptr) zp_raise(ZP_ERROR, ERR_FIELD_EXPR);
    if (separate && text.len > 0) text += "_";
    bool first = true;
    Ident *i = head;
    for (; i != nullptr && i->part_kind == IDENT_NAME; i = pv_ident(i->next)) {
      if (i->name == nullptr) zp_raise(ZP_ERROR, ERR_FIELD_EXPR);
      if (!first) text += ".";
      text += flag ? i->name : pv_convert(i->name, false);
      first = false;
    }
    if (i != nullptr && i->part_kind == IDENT_CALL && i->args != nullptr) {
      text += "(";
      foreach_cell(a, i->args) parse_pivot_in_list_name(static_cast<Node *>(lfirst(a)), text, false, true);
      text += ")";
    }
    return;
  }
  if (value != nullptr && value->tag == T_OpNode && reinterpret_cast<OpNode *>(value)->op_kind == OP_OPER) {
    OpNode *op = reinterpret_cast<OpNode *>(value);
    // A prefix operator (-10) has no left operand.
    if (op->left != nullptr) parse_pivot_in_list_name(op->left, text, false, true);
    text += op->op_name != nullptr ? op->op_name : "";
    parse_pivot_in_list_name(op->right, text, false, true);
    return;
  }
  text += "UNKNOWN";
}
