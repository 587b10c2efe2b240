// Set operations (UNION, INTERSECT, EXCEPT/MINUS, with ALL and
// CORRESPONDING): the statement becomes a query whose only FROM item is a
// binary tree of RSetOp nodes over one RSubQry per branch; the columns of
// both sides of each node are matched, brought to common types and
// reordered or cut; the query's targets read the columns of the root.
#include <cstring>

#include "catalog/table.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parser/expr_names.h"
#include "parser/gram_nodes.h"
#include "sql/analyze_select.h"
#include "sql/expr_make.h"
#include "sql/parse_expr.h"
#include "types/cast.h"

namespace {

constexpr int kSetopMaxNesting = 2048;

Query *setop_outermost(Query *q) {
  while (q->parent != nullptr) q = q->parent;
  return q;
}

RColumn *setop_new_column() {
  RColumn *c = static_cast<RColumn *>(mc_alloc0(curr_mem(), sizeof(RColumn)));
  c->tag = static_cast<NodeTag>(TAG_RCOLUMN);
  c->type_mod = -1;
  return c;
}

RColumn **setop_new_column_map(int n) {
  return static_cast<RColumn **>(mc_alloc0(curr_mem(), sizeof(RColumn *) * (n > 0 ? n : 1)));
}

const char *setop_col_name(const RColumn *c) {
  const char *n = (c->exposed_name && *c->exposed_name) ? c->exposed_name : c->name;
  return n != nullptr ? n : "";
}

const char *setop_op_name(int kind) {
  return kind == SETOP_INTERSECT ? "INTERSECT" : kind == SETOP_EXCEPT ? "EXCEPT" : "UNION";
}

const char *setop_type_name(const TType *t) { return t != nullptr && t->name != nullptr ? t->name : ""; }

bool setop_large_or_array_id(int32_t id) {
  return id == TID_CLOB || id == TID_BLOB || id == TID_JSON || id == TID_XML || id == TID_ARRAY ||
         id == TID_VARRAY || tid_is_array(id);
}

// Whether rows holding a value of type t may be compared: large objects,
// JSON, XML and arrays (also under a domain or user-defined type) may not.
bool setop_comparable(const TType *t) {
  if (t == nullptr) return true;
  return !setop_large_or_array_id(t->type_id) && !setop_large_or_array_id(t->base_type_id);
}

// The leftmost plain SELECT of a raw tree.
SelectStmt *setop_leftmost(SelectStmt *s) {
  while (s->set_op != SETOP_NONE && s->larg != nullptr) s = reinterpret_cast<SelectStmt *>(s->larg);
  return s;
}

// The nesting depth of q for the time of one set-operation node.
struct SetopDepth {
  Query *q;
  explicit SetopDepth(Query *query) : q(query) {
    if (++q->nesting > kSetopMaxNesting) zp_raise(ZP_ERROR, ERR_SETOP_NEST_DEPTH, kSetopMaxNesting);
  }
  ~SetopDepth() { --q->nesting; }
  SetopDepth(const SetopDepth &) = delete;
  SetopDepth &operator=(const SetopDepth &) = delete;
};

// A branch: its analysed SELECT wrapped in an RSubQry with one column per
// target.
RSubQry *setop_branch(Query *q, SelectStmt *stmt) {
  Query *sub = parse_select(q, reinterpret_cast<Node *>(stmt), q->prepare_type, nullptr);
  RSubQry *r = static_cast<RSubQry *>(mc_alloc0(curr_mem(), sizeof(RSubQry)));
  r->tag = T_RSubQry;
  r->query = sub;
  const int n = length(sub->targets);
  r->column_count = n;
  r->column_map = setop_new_column_map(n);
  int i = 0;
  foreach_cell(c, sub->targets) {
    Expr *e = static_cast<Expr *>(lfirst(c));
    RColumn *col = setop_new_column();
    col->name = const_cast<char *>(get_expr_name(e, true));
    col->type = e->type;
    col->type_mod = e->typmod;
    col->expr = e;
    col->orig_expr = e;
    r->column_map[i++] = col;
  }
  return r;
}

// The type both columns are brought to (649 when none), checked for
// comparability unless the operation keeps duplicates (711), and cast on
// every branch of both sides.
DType setop_pair_type(RSetOp *op, int li, int ri) {
  RColumn *lc = op->left->column_map[li], *rc = op->right->column_map[ri];
  DType common{0, lc->type, lc->type_mod};
  const bool differ = lc->type != rc->type || lc->type_mod != rc->type_mod;
  if (differ) {
    DType l{0, lc->type, lc->type_mod}, r{0, rc->type, rc->type_mod};
    common = get_common_dtype(l, r);
    if (common.type == nullptr) zp_raise(ZP_ERROR, ERR_TYPES_INCOMPAT, setop_type_name(lc->type), setop_type_name(rc->type));
  }
  // Only UNION ALL leaves rows uncompared: every other form compares
  // whole rows, which large objects and arrays cannot take part in.
  const bool compares = !(op->setop_kind == SETOP_UNION && op->is_all);
  if (compares && !setop_comparable(common.type))
    zp_raise(ZP_ERROR, ERR_SETOP_NOT_COMPARABLE, setop_col_name(lc), setop_col_name(rc));
  if (differ) {
    cast_src_expr(op->left, li, common);
    cast_src_expr(op->right, ri, common);
  }
  return common;
}

// The columns of side r named name (visible name), the first in *at.
int setop_find_named(Relation *r, const char *name, int *at) {
  int count = 0;
  *at = -1;
  for (int i = 0; i < r->column_count; i++) {
    if (!cata_name_eq(setop_col_name(r->column_map[i]), name)) continue;
    if (count++ == 0) *at = i;
  }
  return count;
}

// Brings one side to the matched columns: reordered when its positions are
// not 0, 1, 2, ..., else cut to the number of pairs.
void setop_fit_side(Relation *r, int *pos, int n) {
  bool in_order = true;
  for (int i = 0; i < n; i++)
    if (pos[i] != i) in_order = false;
  if (!in_order)
    rearrange_target(r, pos, n);
  else if (r->column_count > n)
    truncate_target(r, n);
}

// Matches the columns of both sides of op (by position, or by name under
// CORRESPONDING) and fills op's result columns.
void setop_match(RSetOp *op, List *corresponding) {
  Relation *l = op->left, *r = op->right;
  const char *what = setop_op_name(op->setop_kind);
  if (corresponding == nullptr) {
    if (l->column_count != r->column_count) zp_raise(ZP_ERROR, ERR_COL_NUM_NO_MATCH, what);
    const int n = l->column_count;
    op->column_count = n;
    op->column_map = setop_new_column_map(n);
    for (int i = 0; i < n; i++) {
      const DType t = setop_pair_type(op, i, i);
      RColumn *c = setop_new_column();
      c->name = const_cast<char *>(setop_col_name(l->column_map[i]));
      c->type = t.type;
      c->type_mod = t.modifier;
      op->column_map[i] = c;
    }
    return;
  }
  const int most = l->column_count > length(corresponding) ? l->column_count : length(corresponding);
  int *lpos = static_cast<int *>(mc_alloc0(curr_mem(), sizeof(int) * (most + 1)));
  int *rpos = static_cast<int *>(mc_alloc0(curr_mem(), sizeof(int) * (most + 1)));
  const char **names = static_cast<const char **>(mc_alloc0(curr_mem(), sizeof(char *) * (most + 1)));
  int n = 0;
  if (lfirst(corresponding) != nullptr) {
    // CORRESPONDING BY: each listed name exactly once on each side.
    foreach_cell(c, corresponding) {
      const char *name = static_cast<const char *>(lfirst(c));
      int li, ri;
      const int lc = setop_find_named(l, name, &li), rc = setop_find_named(r, name, &ri);
      if (lc > 1 || rc > 1) zp_raise(ZP_ERROR, ERR_DUP_KEY_COL, name);
      if (lc == 0 || rc == 0) zp_raise(ZP_ERROR, ERR_CORR_COL_MISSING, name);
      lpos[n] = li;
      rpos[n] = ri;
      names[n++] = name;
    }
  } else {
    // CORRESPONDING alone: the left columns, in left order, that the right
    // side has once; the others are dropped.
    for (int i = 0; i < l->column_count; i++) {
      const char *name = setop_col_name(l->column_map[i]);
      int ri;
      const int rc = setop_find_named(r, name, &ri);
      if (rc > 1) zp_raise(ZP_ERROR, ERR_DUP_KEY_COL, name);
      if (rc == 0) continue;
      lpos[n] = i;
      rpos[n] = ri;
      names[n++] = name;
    }
  }
  if (n == 0) zp_raise(ZP_ERROR, ERR_CORR_NO_PAIR);
  op->column_count = n;
  op->column_map = setop_new_column_map(n);
  for (int i = 0; i < n; i++) {
    const DType t = setop_pair_type(op, lpos[i], rpos[i]);
    RColumn *c = setop_new_column();
    c->name = const_cast<char *>(names[i]);
    c->type = t.type;
    c->type_mod = t.modifier;
    op->column_map[i] = c;
  }
  setop_fit_side(l, lpos, n);
  setop_fit_side(r, rpos, n);
}

Relation *setop_tree(Query *q, SelectStmt *stmt, SelectStmt *first) {
  if (stmt->set_op == SETOP_NONE) {
    if (stmt->create_table != nullptr && stmt != first) zp_raise(ZP_ERROR, ERR_INTO);
    if (stmt->for_update != nullptr) zp_raise(ZP_ERROR, ERR_SEL_UPDATE_UNION);
  }
  if (stmt->set_op == SETOP_NONE) {
    if (stmt == first && stmt->create_table != nullptr) {
      // The statement's table to create belongs to the whole result: the
      // branch is analysed from a copy without it (the raw tree stays as it
      // is, a prepared statement analyses it again).
      SelectStmt *copy = static_cast<SelectStmt *>(mc_alloc(curr_mem(), sizeof(SelectStmt)));
      std::memcpy(static_cast<void *>(copy), stmt, sizeof(SelectStmt));
      copy->create_table = nullptr;
      copy->temp_kind = 0;
      stmt = copy;
    }
    return setop_branch(q, stmt);
  }
  SetopDepth depth(q);
  RSetOp *op = static_cast<RSetOp *>(mc_alloc0(curr_mem(), sizeof(RSetOp)));
  op->tag = T_RSetOp;
  op->setop_kind = stmt->set_op;
  op->is_all = stmt->set_all != 0;
  if (stmt->larg == nullptr || stmt->rarg == nullptr || stmt->larg->tag != T_SelectStmt ||
      stmt->rarg->tag != T_SelectStmt)
    zp_raise(ZP_ERROR, ERR_SUB_QRY_TYPE);
  op->left = setop_tree(q, reinterpret_cast<SelectStmt *>(stmt->larg), first);
  op->right = setop_tree(q, reinterpret_cast<SelectStmt *>(stmt->rarg), first);
  setop_match(op, stmt->corresponding);
  return op;
}

// Visits every branch under r, left side first.
template <class F>
void setop_each_branch(Relation *r, F &&f) {
  while (r != nullptr && r->tag == T_RSetOp) {
    RSetOp *op = static_cast<RSetOp *>(r);
    setop_each_branch(op->left, f);
    r = op->right;
  }
  if (r != nullptr && r->tag == T_RSubQry) f(static_cast<RSubQry *>(r));
}

// The nested set-operation nodes under r (r included), so that their own
// result columns follow what their branches deliver.
template <class F>
void setop_each_node(Relation *r, F &&f) {
  while (r != nullptr && r->tag == T_RSetOp) {
    RSetOp *op = static_cast<RSetOp *>(r);
    f(op);
    setop_each_node(op->left, f);
    r = op->right;
  }
}

}  // namespace

// cast_src_expr: target col of every branch under r cast to type, with the
// branch's column entry (and that of every nested node) following.
void cast_src_expr(Relation *r, int col, DType &type) {
  setop_each_branch(r, [&](RSubQry *b) {
    List *cell = b->query->targets;
    for (int i = 0; i < col && cell != nullptr; i++) cell = cell->next;
    if (cell == nullptr || col >= b->column_count) zp_raise(ZP_ERROR, ERR_COL_NUM_NO_MATCH, "");
    Expr *e = cast_expr(b->query, static_cast<Expr *>(lfirst(cell)), type.type, type.modifier);
    cell->data.ptr = e;
    RColumn *c = b->column_map[col];
    c->expr = e;
    c->type = e->type;
    c->type_mod = e->typmod;
  });
  setop_each_node(r, [&](RSetOp *op) {
    if (col < op->column_count) {
      op->column_map[col]->type = type.type;
      op->column_map[col]->type_mod = type.modifier;
    }
  });
}

// rearrange_target: in every branch under r, target i becomes the old
// target order[i] (i below count), and so does its column entry.
void rearrange_target(Relation *r, int *order, int count) {
  setop_each_branch(r, [&](RSubQry *b) {
    const int n = b->column_count;
    Expr **old = static_cast<Expr **>(mc_alloc0(curr_mem(), sizeof(Expr *) * (n + 1)));
    int i = 0;
    foreach_cell(c, b->query->targets) {
      if (i < n) old[i] = static_cast<Expr *>(lfirst(c));
      ++i;
    }
    List *targets = nullptr;
    RColumn **map = setop_new_column_map(count);
    for (int k = 0; k < count; k++) {
      targets = lappend(targets, old[order[k]]);
      map[k] = b->column_map[order[k]];
    }
    b->query->targets = targets;
    b->column_map = map;
    b->column_count = count;
  });
  setop_each_node(r, [&](RSetOp *op) {
    RColumn **map = setop_new_column_map(count);
    for (int k = 0; k < count; k++) map[k] = op->column_map[order[k]];
    op->column_map = map;
    op->column_count = count;
  });
}

// truncate_target: every branch under r keeps its first count targets.
void truncate_target(Relation *r, int count) {
  setop_each_branch(r, [&](RSubQry *b) {
    List *keep = nullptr;
    int i = 0;
    foreach_cell(c, b->query->targets)
      if (i++ < count) keep = lappend(keep, lfirst(c));
    b->query->targets = keep;
    if (b->column_count > count) b->column_count = count;
  });
  setop_each_node(r, [&](RSetOp *op) {
    if (op->column_count > count) op->column_count = count;
  });
}

// parse_setop_tree: one node of the tree. A branch must carry no table to
// create (121) and no FOR UPDATE (119); more than 2048 nested nodes raise
// 1216. A set operation matches the columns of its two sides: by position
// (123 on a count mismatch) or by name under CORRESPONDING (443 for a name
// twice on a side, 968 for a listed name missing, 967 when nothing pairs);
// each pair takes the common type of its two columns (649 when none) and,
// unless the operation is UNION ALL, must be comparable (711).
Relation *parse_setop_tree(Query *q, SelectStmt *stmt) { return setop_tree(q, stmt, setop_leftmost(stmt)); }

// parse_setop: the query level (inherited from the parent as parse_select
// does); WITH; the table to create taken from the leftmost branch; FOR
// UPDATE refused (119); the tree as the only FROM item; one target per
// result column of the root; ORDER BY over those targets; INTO; LIMIT and
// OFFSET in the written order.
Query *parse_setop(Query *parent, Node *node, int pt, List *outer_params) {
  if (node == nullptr || node->tag != T_SelectStmt) zp_raise(ZP_ERROR, ERR_SUB_QRY_TYPE);
  SelectStmt *stmt = reinterpret_cast<SelectStmt *>(node);
  if (stmt->set_op == SETOP_NONE) return parse_select(parent, node, pt, outer_params);
  Query *q = new_select_level(parent, stmt, pt, outer_params);
  if (stmt->with_list != nullptr) parse_with_list(q, stmt->with_list);

  SelectStmt *first = setop_leftmost(stmt);
  q->into_table = first->create_table;
  q->into_table_temp = static_cast<int8_t>(first->temp_kind);
  if (first->into_list != nullptr || stmt->into_list != nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  if (stmt->for_update != nullptr) zp_raise(ZP_ERROR, ERR_SEL_UPDATE_UNION);

  q->stage = QSTAGE_FROM;
  Relation *root = setop_tree(q, stmt, first);
  q->setop_tree = root;
  q->from_list = lappend(nullptr, root);

  q->stage = QSTAGE_TARGETS;
  for (int i = 0; i < root->column_count; i++) {
    Expr *ref = nullptr;
    foreach_cell(c, q->columns) {
      Expr *e = static_cast<Expr *>(lfirst(c));
      if (e->tag == T_ExprAttr && reinterpret_cast<ExprAttr *>(e)->rel == root &&
          reinterpret_cast<ExprAttr *>(e)->col_no == i)
        ref = e;
    }
    if (ref == nullptr) {
      ref = make_expr_attr(nullptr, root, i);
      reinterpret_cast<ExprAttr *>(ref)->query = q->level;
      q->columns = lappend(q->columns, ref);
    }
    q->targets = lappend(q->targets, ref);
  }

  q->stage = QSTAGE_ORDER;
  if (stmt->rsv_flag1 != 0 && (stmt->sort_list == nullptr || stmt->limit == nullptr))
    zp_raise(ZP_ERROR, ERR_ORDER_LIMIT_OPTION);
  q->order_limit_flag = stmt->rsv_flag1 != 0;
  if (stmt->sort_list != nullptr) parse_order(q, stmt->sort_list);
  q->order_option = stmt->rsv_flag2 != 0;

  q->stage = QSTAGE_DONE;
  check_target_list(q);
  q->has_limit = stmt->limit != nullptr;
  if (stmt->limit_comma) {
    parse_limit(q, stmt->offset, false);
    parse_limit(q, stmt->limit, true);
  } else {
    parse_limit(q, stmt->limit, true);
    parse_limit(q, stmt->offset, false);
  }
  if (q->serial_only) setop_outermost(q)->serial_only = true;
  return q;
}
