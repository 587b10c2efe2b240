// The FROM clause: tables opened under their object lock, FROM sub-queries,
// references to WITH items and joins with their merged columns and join
// conditions; the look-ups of relations by name.
#include <strings.h>

#include <cstring>
#include <string>
#include <string_view>

#include "catalog/remote_table.h"
#include "catalog/cata_reg.h"
#include "catalog/schema.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "catalog/view.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/process.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "parser/gram_build.h"
#include "parser/gram_nodes.h"
#include "parser/lexer.h"
#include "parser/treefuncs.h"
#include "parser/walkers.h"
#include "sql/analyze_entry.h"
#include "sql/analyze_oper.h"
#include "sql/analyze_select.h"
#include "sql/analyze_vpd.h"
#include "security/audit.h"
#include "sql/ddl_view.h"
#include "sql/expr_make.h"
#include "sql/functable.h"
#include "sql/parse_expr.h"
#include "types/registry.h"
#include "types/type_table.h"

// Error rows without a constant of their own.
constexpr int kErrNoInsert = 371;  // table protected against INSERT
constexpr int kErrNoUpdate = 374;  // table protected against UPDATE
constexpr int kErrNoDelete = 376;  // table protected against DELETE
constexpr int kErrSubQueryFrom = 954;  // FROM sub-query without FROM

namespace {

constexpr size_t kMaxIdent = 128;

template <class R>
R *new_relation(NodeTag tag) {
  R *r = static_cast<R *>(mc_alloc0(curr_mem(), sizeof(R)));
  r->tag = tag;
  return r;
}

RColumn *new_column() {
  RColumn *c = static_cast<RColumn *>(mc_alloc0(curr_mem(), sizeof(RColumn)));
  c->tag = static_cast<NodeTag>(TAG_RCOLUMN);
  c->type_mod = -1;
  return c;
}

RColumn **new_column_map(int n) {
  return static_cast<RColumn **>(mc_alloc0(curr_mem(), sizeof(RColumn *) * (n > 0 ? n : 1)));
}

// A column map of n columns with its n entries, in one block of the current
// context: a table's columns are made together and live as long as the
// analysed statement, and nothing frees one entry alone.
RColumn **new_column_map_filled(int n) {
  const size_t slots = static_cast<size_t>(n > 0 ? n : 1);
  // The entries follow the pointer slots, at RColumn's alignment.
  const size_t head = (sizeof(RColumn *) * slots + alignof(RColumn) - 1) / alignof(RColumn) * alignof(RColumn);
  char *b = static_cast<char *>(mc_alloc0(curr_mem(), head + sizeof(RColumn) * static_cast<size_t>(n > 0 ? n : 0)));
  auto **map = reinterpret_cast<RColumn **>(b);
  auto *cols = reinterpret_cast<RColumn *>(b + head);
  for (int i = 0; i < n; i++) {
    cols[i].tag = static_cast<NodeTag>(TAG_RCOLUMN);
    cols[i].type_mod = -1;
    map[i] = &cols[i];
  }
  return map;
}

const char *visible_name(const RColumn *c) { return (c->exposed_name && *c->exposed_name) ? c->exposed_name : c->name; }

// The text after the last '.' of a written name.
char *last_part(const char *name) {
  const char *dot = std::strrchr(name, '.');
  return mc_strdup(curr_mem(), dot ? dot + 1 : name);
}

// The alias of an item, and its column aliases applied in order; the other
// columns take their own names as exposed names when the item has an alias.
void apply_alias(Relation *r, AliasNode *alias) {
  if (alias == nullptr || alias->name == nullptr) return;
  r->alias = alias->name;
  List *names = alias->col_names;
  for (int i = 0; i < r->column_count; i++) {
    RColumn *c = r->column_map[i];
    if (names != nullptr) {
      c->exposed_name = static_cast<char *>(lfirst(names));
      names = names->next;
    } else {
      c->exposed_name = c->name;
    }
  }
}

Query *outermost(Query *q) {
  while (q->parent != nullptr) q = q->parent;
  return q;
}

void set_serial_outermost(Query *q) { outermost(q)->serial_only = true; }

// A WITH item of the statement named name, or null.
RSubQry *find_with_item(Query *q, const char *name) {
  if (std::strchr(name, '.') != nullptr) return nullptr;
  foreach_cell(c, outermost(q)->with_items) {
    RSubQry *w = static_cast<RSubQry *>(lfirst(c));
    if (w->alias && cata_name_eq(w->alias, name)) return w;
  }
  return nullptr;
}

Relation *with_ref(Query *q, RSubQry *w, TabNode *item) {
  ++w->use_count;
  RWithRef *r = new_relation<RWithRef>(static_cast<NodeTag>(TAG_RWITHREF));
  r->object = w;
  r->db_id = w->db_id;
  r->name = w->alias;
  r->column_count = w->column_count;
  r->column_map = new_column_map(w->column_count);
  for (int i = 0; i < w->column_count; i++) {
    const RColumn *src = w->column_map[i];
    RColumn *c = new_column();
    c->name = const_cast<char *>(visible_name(src));
    c->type = src->type;
    c->type_mod = src->type_mod;
    r->column_map[i] = c;
  }
  apply_alias(r, item->alias);
  q->serial_only = true;
  return r;
}

// The partition clause names partitions (or sub-partitions) of t.
void check_partitions(Table *t, PartiClipNode *p) {
  foreach_cell(c, p->names) {
    const char *name = static_cast<const char *>(lfirst(c));
    bool found = false;
    if (p->level == 0) {
      for (int i = 0; i < t->parti_num && !found; i++)
        found = t->parti_names && cata_name_eq(t->parti_names[i], name);
    } else if (t->subparti_type != 0) {
      for (int i = 0; i < t->subparti_num && !found; i++)
        found = t->subparti_names && cata_name_eq(t->subparti_names[i], name);
    }
    if (!found) zp_raise(ZP_ERROR, ERR_PART_EXIST, name);
  }
}

// The columns of a sub-query relation, one per select-list item of its
// query: named by the view's column list when the relation stands for a
// view (v), else by the item's alias or column name.
void map_sub_columns(RSubQry *r, const View *v) {
  Query *sub = r->query;
  const int n = length(sub->targets);
  r->column_count = n;
  r->column_map = new_column_map(n);
  int i = 0;
  foreach_cell(c, sub->targets) {
    Expr *e = static_cast<Expr *>(lfirst(c));
    RColumn *col = new_column();
    col->name = v != nullptr && i < v->col_count ? v->cols[i].name : e->name;
    if (col->name == nullptr && e->tag == T_ExprAttr) col->name = reinterpret_cast<ExprAttr *>(e)->col_name;
    col->type = e->type;
    col->type_mod = e->typmod;
    col->expr = e;
    col->orig_expr = e;
    r->column_map[i++] = col;
  }
}

Relation *sub_query(Query *q, SubQryNode *item) {
  Query *sub = parse_select(q, item->subselect, q->prepare_type, nullptr);
  if (sub == nullptr || sub->kind != QRY_SELECT) zp_raise(ZP_ERROR, ERR_SUB_QRY_TYPE);
  if (sub->outer_refs != nullptr) zp_raise(ZP_ERROR, ERR_SUB_USE_UP_EXPR);
  if (sub->from_list == nullptr) zp_raise(ZP_ERROR, kErrSubQueryFrom);
  RSubQry *r = new_relation<RSubQry>(T_RSubQry);
  r->query = sub;
  map_sub_columns(r, nullptr);
  apply_alias(r, item->alias);
  return r;
}

// An expanded view: audited as the tables are (object type 9); its stored
// SELECT analysed as a sub-query of q in the
// view's schema (and, with use_sys_object_name, its database), under a
// guard that refuses a view met again inside itself; one column per target
// named by the view's column names.
Relation *view_ref(Query *q, View *v, TabNode *item, int access) {
  Thd *thd = curr_thd();
  if (enable_audit && thd->compile_state == 0 && sys_state == 1 && access >= 0 && access <= REL_DELETE && v->obj_id != 0) {
    static const int kAction[] = {19, 16, 17, 18};
    const int mode = find_audit_def(thd->db_id, thd->user_id, v->obj_id, kAction[access]);
    if (mode != 0) audit_reg(kAction[access], v->db_id, v->schema_id, v->obj_id, v->name, OBJ_VIEW, access, mode);
  }
  if (v->obj_id != 0) parse_collect_prepare_dep_obj(q, v->db_id, v->obj_id, false);
  Query *sub;
  {
    ViewExpandGuard guard(v->db_id, v->obj_id, v->name);
    const int32_t db = thd->db_id, schema = thd->schema_id;
    thd->schema_id = v->schema_id;
    if (use_sys_object_name) thd->db_id = v->db_id;
    try {
      sub = parse_select(q, clone_node(curr_mem(), v->stmt), PREP_VIEW, nullptr);
    } catch (...) {
      thd->db_id = db;
      thd->schema_id = schema;
      throw;
    }
    thd->db_id = db;
    thd->schema_id = schema;
  }
  RSubQry *r = new_relation<RSubQry>(T_RSubQry);
  r->from_view = true;
  r->object = v;
  r->query = sub;
  r->db_id = v->db_id;
  r->schema_id = v->schema_id;
  r->obj_id = v->obj_id;
  r->name = last_part(item->name);
  map_sub_columns(r, v);
  apply_alias(r, item->alias);
  // The view's own row-level policies restrict its rows as a table's do.
  if (v->policies != nullptr) r->raw_filter = vpd_raw_filter(q, v->policies, access);
  return r;
}

// A column reference to column i of member m, registered in the scope.
Expr *member_ref(Query *scope, Relation *m, int i) {
  foreach_cell(c, scope->columns) {
    Expr *e = static_cast<Expr *>(lfirst(c));
    if (e->tag == T_ExprAttr && reinterpret_cast<ExprAttr *>(e)->rel == m && reinterpret_cast<ExprAttr *>(e)->col_no == i)
      return e;
  }
  Expr *e = make_expr_attr(nullptr, m, i);
  ExprAttr *a = reinterpret_cast<ExprAttr *>(e);
  a->query = scope->level;
  a->schema_id = m->schema_id;
  a->rel_name = m->alias ? m->alias : m->name;
  scope->columns = lcons(e, scope->columns);
  return e;
}

// The join column for column i of member m: a reference to it, seen
// through an unaliased member join.
RColumn *join_column(Query *scope, Relation *m, int i) {
  const RColumn *src = m->column_map[i];
  RColumn *c = new_column();
  c->name = const_cast<char *>(visible_name(src));
  c->type = src->type;
  c->type_mod = src->type_mod;
  c->hidden = src->hidden;
  c->expr = member_ref(scope, m, i);
  c->orig_expr = (m->tag == T_RSubJoin && m->alias == nullptr && src->orig_expr) ? src->orig_expr : c->expr;
  return c;
}

// FULL and UNION joins: the left column when it is not NULL, else the right.
Expr *coalesced(Expr *l, Expr *r) {
  ExprUnary *test = new_node<ExprUnary>(T_ExprIsNotNull);
  test->arg = l;
  test->type = get_type(TID_BOOL);
  ExprWhen *w = new_node<ExprWhen>(T_ExprWhen);
  w->cond = reinterpret_cast<Expr *>(test);
  w->result = l;
  w->type = l->type;
  w->typmod = l->typmod;
  ExprCase *c = new_node<ExprCase>(T_ExprCase);
  c->whens = lappend(nullptr, w);
  c->default_expr = r;
  c->type = l->type;
  c->typmod = -1;
  return reinterpret_cast<Expr *>(c);
}

// The columns of member m named name (visible name; an unnamed column is
// the empty name).
int find_named(Relation *m, const char *name, int *count) {
  int found = -1;
  *count = 0;
  for (int i = 0; i < m->column_count; i++) {
    const char *v = visible_name(m->column_map[i]);
    if (m->column_map[i]->hidden) continue;
    if (cata_name_eq(v ? v : "", name)) {
      if (found < 0) found = i;
      ++*count;
    }
  }
  return found;
}

// A private scope of the FROM stage under parent, of like's kind, level,
// preparation, lock wait and read-only flag, no rows limit.
Query *from_scope(const Query *like, Query *parent) {
  Query *s = new_node<Query>(T_Query);
  s->kind = like->kind;
  s->parent = parent;
  s->level = like->level;
  s->prepare_type = like->prepare_type;
  s->lock_wait = like->lock_wait;
  s->read_only = like->read_only;
  s->stage = QSTAGE_FROM;
  s->limit_count = -1;
  return s;
}

// Whether the table-function item raw, whose analysis in the join's scope
// just failed on a name (220), would find that name among the columns of
// the join's left member. The members of a join are analysed before its
// scope holds either of them, so a function of the right member cannot
// read the left member's columns; this tells such a call from a name that
// exists nowhere. The thread's error slot and parse position are left as
// the failure set them.
bool func_reads_sibling(Query *scope, Relation *left, Node *raw) {
  Thd *thd = curr_thd();
  if (left == nullptr || raw == nullptr || raw->tag != T_TabNode || thd->err_no != ERR_FIELD_NO_EXIST) return false;
  TabNode *t = reinterpret_cast<TabNode *>(raw);
  if (t->func_expr == nullptr) return false;
  const ThdErrSave saved(thd);
  const int32_t pos = thd->parse_pos;
  Query *probe = from_scope(scope, scope->parent);
  probe->from_list = lappend(nullptr, left);
  bool found = true;
  try {
    parse_expr(probe, t->func_expr);
  } catch (ZPEx &) {
    found = thd->err_no != ERR_FIELD_NO_EXIST;
  }
  saved.restore(thd);
  thd->parse_pos = pos;
  return found;
}

Relation *join(Query *q, JoinNode *item) {
  Query *scope = from_scope(q, q);
  Relation *left = parse_relation(scope, item->left, REL_READ);
  Relation *right = nullptr;
  try {
    right = parse_relation(scope, item->right, REL_READ);
  } catch (ZPEx &) {
    // A function of the right member over the left member's columns is
    // refused by name; any other failure goes on as it is.
    if (!func_reads_sibling(scope, left, item->right)) throw;
    zp_raise(ZP_ERROR, ERR_UNSUPPORTED_OP, "TABLE() over columns of the other member of its JOIN");
  }
  if (left == nullptr || right == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, "");
  scope->from_list = lappend(lappend(nullptr, left), right);
  RSubJoin *j = new_relation<RSubJoin>(T_RSubJoin);
  j->join_type = item->join_type;
  j->join_flag = item->merge_join;
  j->left = left;
  j->right = right;
  j->column_map = new_column_map(left->column_count + right->column_count);
  int n = 0;
  bool *left_used = static_cast<bool *>(mc_alloc0(curr_mem(), left->column_count + 1));
  bool *right_used = static_cast<bool *>(mc_alloc0(curr_mem(), right->column_count + 1));
  List *lcols = nullptr, *rcols = nullptr;
  auto merge = [&](int li, int ri) {
    Expr *l = member_ref(scope, left, li), *r = member_ref(scope, right, ri);
    lcols = lappend(lcols, l);
    rcols = lappend(rcols, r);
    left_used[li] = right_used[ri] = true;
    RColumn *c;
    if (j->join_type == JOIN_FULL || j->join_type == JOIN_UNION) {
      c = new_column();
      c->name = const_cast<char *>(visible_name(left->column_map[li]));
      c->type = l->type;
      c->type_mod = -1;
      c->expr = coalesced(l, r);
    } else {
      c = j->join_type == JOIN_RIGHT ? join_column(scope, right, ri) : join_column(scope, left, li);
      c->merged = true;
    }
    j->column_map[n++] = c;
  };
  if (item->natural) {
    for (int li = 0; li < left->column_count; li++) {
      if (left->column_map[li]->hidden) continue;
      const char *name = visible_name(left->column_map[li]);
      int cnt = 0;
      int ri = find_named(right, name ? name : "", &cnt);
      if (ri >= 0 && !right_used[ri]) merge(li, ri);
    }
  } else if (item->using_cols != nullptr) {
    foreach_cell(c, item->using_cols) {
      const char *name = static_cast<const char *>(lfirst(c));
      int lc = 0, rc = 0;
      int li = find_named(left, name, &lc);
      if (lc == 0) zp_raise(ZP_ERROR, ERR_USING_COL_NOT_IN_L, name);
      if (lc > 1) zp_raise(ZP_ERROR, ERR_MORE_COL_APPEAR_L, name);
      int ri = find_named(right, name, &rc);
      if (rc == 0) zp_raise(ZP_ERROR, ERR_USING_COL_NOT_IN_R, name);
      if (rc > 1) zp_raise(ZP_ERROR, ERR_MORE_COL_APPEAR_R, name);
      merge(li, ri);
    }
  }
  for (int i = 0; i < left->column_count; i++)
    if (!left_used[i]) j->column_map[n++] = join_column(scope, left, i);
  for (int i = 0; i < right->column_count; i++)
    if (!right_used[i]) j->column_map[n++] = join_column(scope, right, i);
  j->column_count = n;
  if (item->natural || item->using_cols != nullptr) {
    j->join_cond = parse_join_using_clause(scope, lcols, rcols);
  } else if (item->on_cond != nullptr) {
    chg_ora_join_attr(item->on_cond);
    j->join_cond = parse_expr(scope, item->on_cond);
  }
  apply_alias(j, item->alias);
  j->uses_rownum = scope->uses_rownum;
  if (scope->serial_only) set_serial_outermost(q);
  if (scope->defer_plan) q->defer_plan = true;
  return j;
}

// Two relations of one FROM list conflict by their exposed names.
bool same_schema_db(const Relation *a, const Relation *b) {
  return a->db_id == b->db_id && a->schema_id == b->schema_id;
}

void check_conflict(Query *q, Relation *r) {
  foreach_cell(c, q->from_list) {
    Relation *o = static_cast<Relation *>(lfirst(c));
    bool clash;
    if (r->alias != nullptr)
      clash = (o->alias && cata_name_eq(o->alias, r->alias)) ||
              (o->alias == nullptr && o->name && same_schema_db(o, r) && cata_name_eq(o->name, r->alias));
    else
      clash = r->name && o->alias == nullptr && o->name && same_schema_db(o, r) && cata_name_eq(o->name, r->name);
    if (clash) zp_raise(ZP_ERROR, ERR_NAME_CONFLICT, r->alias ? r->alias : r->name);
  }
}

}  // namespace

// parse_from_clause: each item analysed with the error position on it; an
// item whose exposed name repeats an earlier one's raises 111; filters are
// analysed in q.
void parse_from_clause(Query *q, List *items, int access) {
  foreach_cell(c, items) {
    Node *item = static_cast<Node *>(lfirst(c));
    const ParseThdState *st = parse_thd_state();
    const int32_t so = st->err_start_offset, eo = st->err_end_offset;
    const uint32_t sp = st->err_start_pos, ep = st->err_end_pos;
    if (item->tag < T_Query && node_has_loc(item)) {
      const LocNode *l = reinterpret_cast<const LocNode *>(item);
      set_parse_err_pos(l->start_offset, l->end_offset, static_cast<uint32_t>(l->start_pos),
                        static_cast<uint32_t>(l->end_pos));
    }
    Relation *r = parse_relation(q, item, access);
    if (r == nullptr) {
      const char *name = item->tag == T_TabNode ? reinterpret_cast<TabNode *>(item)->name : "";
      if (curr_thd()->err_level >= 2) zp_raise0();
      zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, name);
    }
    set_parse_err_pos(so, eo, sp, ep);
    check_conflict(q, r);
    q->from_list = lappend(q->from_list, r);
    vpd_analyse_filter(q, r);
  }
}

namespace {

// With auditing on (and no stored code being compiled, the server running),
// an opened table's access is registered when an audit definition of the
// current database and user names it: action 19 read, 16 INSERT, 17
// UPDATE, 18 DELETE. MERGE's target takes no audit.
void audit_access(const Table *t, int access) {
  Thd *thd = curr_thd();
  if (!enable_audit || thd->compile_state != 0 || sys_state != 1 || access == REL_MERGE) return;
  static const int kAction[] = {19, 16, 17, 18};
  if (access < 0 || access > REL_DELETE) return;
  const int action = kAction[access];
  const int mode = find_audit_def(thd->db_id, thd->user_id, t->obj_id, action);
  if (mode != 0) audit_reg(action, t->db_id, t->schema_id, t->obj_id, t->name, OBJ_TABLE, access, mode);
}

}  // namespace

// parse_relation by raw kind: a table name (a WITH item of the statement
// first, then a table, then a view; remote tables and table functions are
// not supported yet), a FROM sub-query or a join.
Relation *parse_relation(Query *q, Node *item, int access) {
  switch (item->tag) {
    case T_TabNode: {
      TabNode *t = reinterpret_cast<TabNode *>(item);
      Thd *thd = curr_thd();
      if (thd->err_level > 1) thd->err_level = thd->err_no = 0;
      if (t->name != nullptr && t->db_link == nullptr && t->func_expr == nullptr) {
        if (RSubQry *w = find_with_item(q, t->name)) return with_ref(q, w, t);
      }
      if (Relation *r = parse_rtable(q, t, access)) return r;
      if (thd->err_level > 1) zp_raise0();
      if (q->kind == QRY_MERGE) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, t->name);
      if (t->name != nullptr && t->db_link == nullptr && t->func_expr == nullptr) {
        if (View *v = open_view(thd->db_id, t->name, LOCK_S, q->lock_wait > 0 ? q->lock_wait : -1))
          return view_ref(q, v, t, access);
        if (thd->err_level > 1) zp_raise0();
      }
      zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, t->name ? t->name : "");
    }
    case T_SubQryNode: return sub_query(q, reinterpret_cast<SubQryNode *>(item));
    case T_JoinNode: return join(q, reinterpret_cast<JoinNode *>(item));
    default: return nullptr;
  }
}

bool is_func_table(const Relation *r) {
  return r != nullptr && r->tag == T_RTable && static_cast<const RTable *>(r)->object != nullptr &&
         static_cast<const RTable *>(r)->object->table_type == TAB_FUNC;
}

namespace {

// Adds a column of the function table.
void functab_column(MemCtx *m, FuncTable *t, int i, const char *name, TType *type, int32_t modifier) {
  Field &f = t->fields[i];
  f.name = mc_strdup(m, name != nullptr ? name : "");
  f.type = type;
  f.scale = modifier;
  f.type_name = type != nullptr && type->name != nullptr ? mc_strdup(m, type->name) : nullptr;
}

// The members of a record or object type (null for other types).
const TMember *functab_members(TType *t, int *n) {
  *n = 0;
  if (t == nullptr) return nullptr;
  if (t->type_id == TID_RECORD || t->type_id == TID_ROWREC) {
    *n = static_cast<TRecordType *>(t)->member_count;
    return static_cast<TRecordType *>(t)->members;
  }
  if (t->type_id == TID_OBJECT) {
    *n = static_cast<TObject *>(t)->member_count;
    return static_cast<TObject *>(t)->members;
  }
  return nullptr;
}

// TABLE(expr): the expression analysed, its function table made in a
// linked context of its own (kind 4, about 10000 rows, named after the
// relation, in the current database) with the columns its type gives; a
// type that is no object, varray or nested table raises 191.
Relation *parse_func_table(Query *q, TabNode *item) {
  Thd *thd = curr_thd();
  Expr *e = parse_expr(q, item->func_expr);
  TType *type = e != nullptr ? e->type : nullptr;
  const int32_t k = type != nullptr ? type->type_id : 0;
  TType *elem = nullptr;
  int32_t elem_mod = -1;
  if (k == TID_NTABLE) {
    elem = static_cast<TTableType *>(type)->elem_type;
    elem_mod = static_cast<TTableType *>(type)->elem_modifier;
  } else if (k == TID_VARRAY) {
    elem = static_cast<TVarrayType *>(type)->elem_type;
    elem_mod = static_cast<TVarrayType *>(type)->elem_modifier;
  }
  int n = 0;
  const TMember *ms = functab_members(k == TID_OBJECT ? type : elem, &n);
  const bool ok = k == TID_OBJECT ? ms != nullptr : elem != nullptr;
  if (!ok) {
    if (thd->err_level > 1) zp_raise0();
    zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, e != nullptr && e->name != nullptr ? e->name : "TABLE");
  }
  const bool element_kind = k != TID_OBJECT && ms != nullptr;
  const int cols = ms != nullptr ? n : 1;
  MemCtx *m = &create_link_mem(curr_mem(), false)->head;
  auto *t = static_cast<FuncTable *>(mc_alloc0(m, sizeof(FuncTable)));
  t->mem = m;
  t->table_type = TAB_FUNC;
  t->db_id = thd->db_id;
  t->schema_id = thd->schema_id;
  t->name = mc_strdup(m, item->alias != nullptr && item->alias->name != nullptr ? item->alias->name : "TABLE");
  t->record_num = 10000;
  t->parti_rows = &t->record_num;
  t->parti_num = 1;
  t->subparti_num = 1;
  t->acl_mask = 1;
  t->field_num = cols;
  t->fields = static_cast<Field *>(mc_alloc0(m, sizeof(Field) * static_cast<size_t>(cols > 0 ? cols : 1)));
  if (ms != nullptr)
    for (int i = 0; i < n; i++) functab_column(m, t, i, ms[i].name, ms[i].type, ms[i].modifier);
  else
    functab_column(m, t, 0, "COLUMN_VALUE", elem, elem_mod);
  t->expr = e;
  t->value_type = k;
  t->element_kind = element_kind ? 1 : 0;
  q->serial_only = true;
  RTable *r = new_relation<RTable>(T_RTable);
  r->object = t;
  r->db_id = t->db_id;
  r->schema_id = t->schema_id;
  r->name = t->name;
  r->column_count = cols;
  r->column_map = new_column_map(cols);
  for (int i = 0; i < cols; i++) {
    RColumn *c = new_column();
    c->name = t->fields[i].name;
    c->type = t->fields[i].type;
    c->type_mod = t->fields[i].scale;
    r->column_map[i] = c;
  }
  apply_alias(r, item->alias);
  return r;
}

// ---- remote tables -------------------------------------------------------

// Whether text starts (after blanks and comments) with the keyword of
// access: INSERT, UPDATE or DELETE.
bool remote_dml_request(const char *text, int access) {
  const char *kw = access == REL_INSERT ? "INSERT" : access == REL_UPDATE ? "UPDATE" : access == REL_DELETE ? "DELETE" : nullptr;
  if (text == nullptr || kw == nullptr) return false;
  const char *p = text;
  for (;;) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') p++;
    if (p[0] == '-' && p[1] == '-') {
      while (*p && *p != '\n') p++;
    } else if (p[0] == '/' && p[1] == '*') {
      const char *e = std::strstr(p + 2, "*/");
      p = e != nullptr ? e + 2 : p + std::strlen(p);
    } else {
      break;
    }
  }
  const size_t k = std::strlen(kw);
  if (strncasecmp(p, kw, k) != 0) return false;
  const unsigned char c = static_cast<unsigned char>(p[k]);
  return !((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c >= 0x80);
}

// A table behind a database link: opened and described at analysis over the
// link (open_remote_table); its columns as the link session described them.
Relation *parse_remote_table(Query *q, TabNode *item) {
  Thd *thd = curr_thd();
  RemoteTable *t = open_remote_table(thd->db_id, item->db_link, item->name, LOCK_IS);
  t->schema_id = thd->schema_id;
  t->parti_rows = &t->record_num;
  t->parti_num = 1;
  t->subparti_num = 1;
  t->acl_mask = 1;
  q->serial_only = true;
  RTable *r = new_relation<RTable>(T_RTable);
  r->object = t;
  r->db_id = t->db_id;
  r->schema_id = t->schema_id;
  r->name = t->name;
  r->column_count = t->field_num;
  r->column_map = new_column_map(t->field_num);
  for (int i = 0; i < t->field_num; i++) {
    RColumn *c = new_column();
    c->name = t->fields[i].name;
    c->type = t->fields[i].type;
    c->type_mod = t->fields[i].scale;
    r->column_map[i] = c;
  }
  apply_alias(r, item->alias);
  return r;
}

}  // namespace

// parse_rtable: the table opened IS for a read-only query, IX otherwise;
// the relation's columns are the table's in order (deleted ones hidden);
// the partition clause is checked; the access kind must be allowed by the
// table's access mask (INSERT 4, UPDATE 2, DELETE 8) and a table in the
// recycle bin is read-only.
Relation *parse_rtable(Query *q, TabNode *item, int access) {
  Thd *thd = curr_thd();
  if (thd->err_level > 1) thd->err_level = thd->err_no = 0;
  // A table of another database, through a link: DML on it is run by the
  // remote database (sql/dml_iface.h) from the request's own text, so only
  // a request that is that INSERT, UPDATE or DELETE takes it (not MERGE,
  // EXPLAIN or a statement inside a PL block).
  if (item->db_link != nullptr) {
    if (access != REL_READ && !remote_dml_request(thd->stmt_text, access)) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    return parse_remote_table(q, item);
  }
  if (item->func_expr != nullptr) return parse_func_table(q, item);
  const LockT mode = q->read_only ? LOCK_IS : LOCK_IX;
  // The database part of database.schema.table is dropped: tables are
  // opened in the session's database.
  const char *name = item->name;
  int dots = 0;
  for (const char *p = name; *p; ++p) dots += *p == '.';
  if (dots > 2) zp_raise(ZP_ERROR, OBJ_NAME_ERR, name);
  if (dots == 2) name = std::strchr(name, '.') + 1;
  Table *t = open_table(thd->db_id, name, mode, q->lock_wait > 0 ? q->lock_wait : -1);
  if (t == nullptr) {
    if (thd->err_level > 1) zp_raise0();
    return nullptr;
  }
  if (t->in_recyclebin && access != REL_READ) zp_raise(ZP_ERROR, ERR_RECYCLE_DDL);
  parse_collect_prepare_dep_obj(q, t->db_id, t->obj_id, true);
  if (t->table_type == 2 || t->hash_key_num > 0 || (t->temp_type != 0 && t->table_type == 0)) q->serial_only = true;
  RTable *r = new_relation<RTable>(T_RTable);
  r->object = t;
  r->db_id = t->db_id;
  r->schema_id = t->schema_id;
  r->obj_id = t->obj_id;
  r->name = last_part(item->name);
  r->column_count = t->field_num;
  r->column_map = new_column_map_filled(t->field_num);
  for (int i = 0; i < t->field_num; i++) {
    const Field &f = t->fields[i];
    RColumn *c = r->column_map[i];
    c->name = f.name;
    c->type = f.type;
    c->type_mod = f.scale;
    c->hidden = f.deleted;
  }
  apply_alias(r, item->alias);
  if (item->parti_clip != nullptr) {
    check_partitions(t, item->parti_clip);
    r->partitions = item->parti_clip;
  }
  audit_access(t, access);
  if (access == REL_INSERT && !(t->acl_mask & 4)) zp_raise(ZP_ERROR, kErrNoInsert, t->name);
  if (access == REL_UPDATE && !(t->acl_mask & 2)) zp_raise(ZP_ERROR, kErrNoUpdate, t->name);
  if (access == REL_DELETE && !(t->acl_mask & 8)) zp_raise(ZP_ERROR, kErrNoDelete, t->name);
  // The table's row-level policies for this access: analysed with the FROM
  // item or the target, and AND-ed into the WHERE (merge_vpd_filters).
  if (t->policies != nullptr) r->raw_filter = vpd_raw_filter(q, t->policies, access);
  return r;
}

// parse_join_using_clause: "=" over each pair, operands of different type
// ids brought to one type, chained left-deep with AND.
Expr *parse_join_using_clause(Query *scope, List *left_cols, List *right_cols) {
  Expr *result = nullptr;
  List *rc = right_cols;
  foreach_cell(lc, left_cols) {
    Expr *l = static_cast<Expr *>(lfirst(lc));
    Expr *r = static_cast<Expr *>(lfirst(rc));
    rc = rc->next;
    if (l->type != nullptr && r->type != nullptr && l->type->type_id != r->type->type_id)
      unify_operand_dtype(scope, l, r);
    Operator *op = get_operator("=", l->type, r->type);
    if (op == nullptr) zp_raise(ZP_ERROR, ERR_LINK_NOT_SUPPORT_EQU);
    ExprOp *eq = new_node<ExprOp>(T_ExprOp);
    eq->op_name = const_cast<char *>("=");
    eq->left = l;
    eq->right = r;
    eq->oper = op;
    eq->type = get_type(TID_BOOL);
    eq->typmod = -1;
    if (result == nullptr) {
      result = reinterpret_cast<Expr *>(eq);
    } else {
      ExprBool *a = new_node<ExprBool>(T_ExprAnd);
      a->op_name = const_cast<char *>("AND");
      a->left = result;
      a->right = reinterpret_cast<Expr *>(eq);
      a->type = get_type(TID_BOOL);
      a->typmod = -1;
      result = reinterpret_cast<Expr *>(a);
    }
  }
  return result;
}

// cmp_rela_name: [database.][schema.]name; the name is compared with the
// relation's name, then with its alias; a schema part must name r's
// schema.
bool cmp_rela_name(Relation *r, const char *name) {
  const char *parts[3];
  size_t lens[3];
  int n = 0;
  for (const char *p = name;; ++n) {
    if (n == 3) zp_raise(ZP_ERROR, OBJ_NAME_ERR, name);
    const char *dot = std::strchr(p, '.');
    parts[n] = p;
    lens[n] = dot ? static_cast<size_t>(dot - p) : std::strlen(p);
    if (lens[n] >= kMaxIdent) zp_raise(ZP_ERROR, NAME_TOO_LONG, static_cast<int>(kMaxIdent));
    if (dot == nullptr) {
      ++n;
      break;
    }
    p = dot + 1;
  }
  char *last = mc_strdup(curr_mem(), parts[n - 1]);
  if (n >= 2) {
    char *schema = static_cast<char *>(mc_alloc(curr_mem(), lens[n - 2] + 1));
    std::memcpy(schema, parts[n - 2], lens[n - 2]);
    schema[lens[n - 2]] = '\0';
    const int sid = get_schema_id(curr_thd()->db_id, schema);
    if (sid == 0) zp_raise(ZP_ERROR, SCHEMA_NOT_EXIST, schema);
    if (sid != r->schema_id) return false;
  }
  return (r->name && cata_name_eq(r->name, last)) || (r->alias && cata_name_eq(r->alias, last));
}

Relation *get_member_relation(Relation *r, int schema_id, const char *name, int access) {
  if (r == nullptr) return nullptr;
  Relation *hit = nullptr;
  if ((schema_id == 0 || r->schema_id == schema_id) &&
      ((r->alias && cata_name_eq(r->alias, name)) || (r->name && cata_name_eq(r->name, name))))
    hit = r;
  else if (r->tag == T_RSubJoin) {
    RSubJoin *j = static_cast<RSubJoin *>(r);
    hit = get_member_relation(j->left, schema_id, name, access);
    if (hit == nullptr) hit = get_member_relation(j->right, schema_id, name, access);
  } else if (r->tag == T_RSubQry && static_cast<RSubQry *>(r)->query != nullptr) {
    foreach_cell(c, static_cast<RSubQry *>(r)->query->from_list) {
      hit = get_member_relation(static_cast<Relation *>(lfirst(c)), schema_id, name, access);
      if (hit != nullptr) break;
    }
  }
  if (hit != nullptr && (access == REL_UPDATE || access == REL_DELETE)) hit->for_update = true;
  return hit;
}

Relation *find_parsed_relation(Query *q, const char *name, int access) {
  const char *dot = std::strrchr(name, '.');
  int schema_id = 0;
  if (dot != nullptr) {
    std::string_view full(name);
    size_t first_dot = full.find('.');
    if (full.find('.', first_dot + 1) != std::string_view::npos) {
      if (full.find('.', full.find('.', first_dot + 1) + 1) != std::string_view::npos)
        zp_raise(ZP_ERROR, OBJ_NAME_ERR, name);
    }
    size_t start = full.rfind('.', static_cast<size_t>(dot - name) - 1);
    start = start == std::string_view::npos ? 0 : start + 1;
    std::string schema(full.substr(start, static_cast<size_t>(dot - name) - start));
    schema_id = get_schema_id(curr_thd()->db_id, schema.c_str());
    if (schema_id == 0) zp_raise(ZP_ERROR, SCHEMA_NOT_EXIST, mc_strdup(curr_mem(), schema.c_str()));
  }
  const char *last = dot ? dot + 1 : name;
  foreach_cell(c, q->from_list) {
    Relation *r = get_member_relation(static_cast<Relation *>(lfirst(c)), schema_id, last, access);
    if (r != nullptr) return r;
  }
  return nullptr;
}

RSubJoin *as_join(Relation *r) { return r && r->tag == T_RSubJoin ? static_cast<RSubJoin *>(r) : nullptr; }

// get_join_member: the left member, the right member, then the left
// member's members, then the right member's.
Relation *get_join_member(RSubJoin *join, const char *name) {
  if (join == nullptr) return nullptr;
  if (cmp_rela_name(join->left, name)) return join->left;
  if (cmp_rela_name(join->right, name)) return join->right;
  if (Relation *r = get_join_member(as_join(join->left), name)) return r;
  return get_join_member(as_join(join->right), name);
}

// redir_ora_join_expr: a reference to a member column of join becomes a
// reference to the join column over it (reusing q's reference to that
// column when its name agrees).
Expr *redir_ora_join_expr(Expr *e, Query *q, RSubJoin *join) {
  if (e == nullptr || e->tag != T_ExprAttr) return e;
  ExprAttr *a = reinterpret_cast<ExprAttr *>(e);
  if (a->rel != join->left && a->rel != join->right) return e;
  for (int i = 0; i < join->column_count; i++) {
    Expr *x = join->column_map[i]->expr;
    if (x == nullptr || x->tag != T_ExprAttr) continue;
    ExprAttr *m = reinterpret_cast<ExprAttr *>(x);
    if (m->rel != a->rel || m->col_no != a->col_no) continue;
    Expr *other = nullptr;
    foreach_cell(c, q->columns) {
      Expr *y = static_cast<Expr *>(lfirst(c));
      if (y->tag != T_ExprAttr) continue;
      ExprAttr *b = reinterpret_cast<ExprAttr *>(y);
      if (b->rel != join || b->col_no != i) continue;
      if ((b->name == nullptr && e->name == nullptr) || (b->name && e->name && std::strcmp(b->name, e->name) == 0))
        return y;
      other = y;
    }
    Expr *n = make_expr_attr(e->name, join, i);
    reinterpret_cast<ExprAttr *>(n)->query = q->level;
    n->name = e->name;
    if (other == nullptr) q->columns = lcons(n, q->columns);
    return n;
  }
  return e;
}

Expr *redir_ora_join_base_expr(Expr *e, Expr *from, Expr *to) { return e == from ? to : e; }
