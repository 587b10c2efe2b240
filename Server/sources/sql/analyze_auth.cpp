// Privilege checks and privilege trees of analysed queries; see
// analyze_auth.h.
#include "sql/analyze_auth.h"

#include <climits>
#include <vector>

#include "catalog/auth_iface.h"
#include "catalog/proc_cata.h"
#include "catalog/cata_obj.h"
#include "catalog/table.h"
#include "sql/functable.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parser/relation.h"
#include "parser/treefuncs.h"
#include "parser/walkers.h"
#include "security/auths.h"
#include "catalog/view.h"
#include "executor/vtab_rows.h"

constexpr int kErrOtherDatabase = 990;  // a stored object reads a table of another database
constexpr int kMaxJoinDepth = 256;

namespace analyze_auth {
namespace {

// The object a base relation stands for: a table (type 5) or an expanded
// view (type 9).
struct Obj {
  int32_t db = 0, id = 0, schema = 0, owner = 0;
  int8_t type = 0;
  bool sys = false;
};

bool is_view(const Relation *r) { return r->tag == T_RSubQry && static_cast<const RSubQry *>(r)->from_view; }
bool is_base(const Relation *r) { return r != nullptr && (r->tag == T_RTable || is_view(r)); }

Obj obj_of(const Relation *r) {
  Obj o;
  o.db = r->db_id;
  o.id = r->obj_id;
  o.schema = r->schema_id;
  if (r->tag == T_RTable) {
    o.type = OBJ_TABLE;
    if (const Table *t = static_cast<const RTable *>(r)->object) {
      o.db = t->db_id;
      o.id = t->obj_id;
      o.schema = t->schema_id;
      o.owner = t->owner_id;
      o.sys = t->is_sys;
    }
  } else {
    o.type = OBJ_VIEW;
    if (const View *v = static_cast<const View *>(static_cast<const RSubQry *>(r)->object)) {
      o.db = v->db_id;
      o.id = v->obj_id;
      o.schema = v->schema_id;
      o.owner = v->owner_id;
      o.sys = v->is_sys;
    }
  }
  return o;
}

// DUAL, the one-row system table every SELECT without FROM reads, is read
// by every user without a grant.
bool reads_dual(const Obj &o, int action) {
  return o.sys && o.type == OBJ_TABLE && o.id == VT_DUAL && action == AUTH_ACT_SELECT;
}

// The encryptors' listing (system table SYS_ENCRYPTORS) belongs to the
// security officer, as SHOW ENCRYPTORS does: reading it takes the officer's
// privilege, whoever owns it and whatever is granted on it or its columns.
constexpr int32_t kSysEncryptorsId = 142;
constexpr int kActSecurityOfficer = 47;
constexpr int kActExecute = 4;

bool officer_only(const Obj &o) { return o.sys && o.type == OBJ_TABLE && o.id == kSysEncryptorsId; }

bool ask(int user, const Obj &o, int action) {
  if (reads_dual(o, action)) return true;
  if (officer_only(o)) return sys_check_auth(o.db, user, 0, 0, 0, 0, kActSecurityOfficer);
  return sys_check_auth(o.db, user, o.id, o.schema, o.owner, o.type, auth_privilege_code(action));
}

// The column's own privilege; false for a pseudo column and for a column
// whose object id does not fit a grant.
bool ask_column(int user, const Obj &o, int col, int action) {
  if (officer_only(o)) return ask(user, o, action);
  if (col < 0) return false;
  const int64_t id = column_obj_id(o.id, col);
  if (id > INT32_MAX) return false;
  return sys_check_auth(o.db, user, static_cast<int32_t>(id), 0, 0, o.type == OBJ_TABLE ? OBJ_FIELD : OBJ_VIEW_FIELD,
                        auth_privilege_code(action));
}

char pick_attr(Expr *e, void *acc, void *) {
  if (e != nullptr && e->tag == T_ExprAttr) static_cast<std::vector<ExprAttr *> *>(acc)->push_back(reinterpret_cast<ExprAttr *>(e));
  return 1;
}

void attrs_of(Expr *e, std::vector<ExprAttr *> &out) {
  if (e != nullptr) traver_expr(e, pick_attr, &out, nullptr);
}

char pick_routine(Expr *e, void *acc, void *) {
  if (e != nullptr && e->tag == T_ExprFunc) {
    ExprFunc *f = reinterpret_cast<ExprFunc *>(e);
    if (f->func_kind != 0 && f->func != nullptr) static_cast<std::vector<ExprFunc *> *>(acc)->push_back(f);
  }
  return 1;
}

// The stored routines an expression of a DML statement calls, each needing
// EXECUTE: as a query's do, these leaves also make the calling unit depend
// on the routine (or package), so replacing one invalidates the plans that
// name it.
void routines_of(Expr *e, std::vector<ExprFunc *> &out) {
  if (e != nullptr) traver_expr(e, pick_routine, &out, nullptr);
}

// fn(base relation, column) for every base column under column col of r:
// a table or view column itself; through a join column every column it is
// made of. Sub-query, WITH and set-operation columns give nothing (those
// queries are checked on their own).
template <class F>
void under(Relation *r, int col, F &fn, int depth = 0) {
  if (r == nullptr) return;
  if (depth > kMaxJoinDepth) tree_too_deep("privilege check");
  if (is_base(r)) {
    fn(r, col);
    return;
  }
  if (r->tag != T_RSubJoin || col < 0 || col >= r->column_count) return;
  const RColumn *c = r->column_map[col];
  std::vector<ExprAttr *> refs;
  attrs_of(c->expr, refs);
  for (ExprAttr *a : refs) under(a->rel, a->col_no, fn, depth + 1);
}

// The target a NEW or OLD reference of a RETURNING list (no relation)
// reads: INSERT's target, or the UPDATE target of that table.
Relation *row_relation(Query *q, const ExprAttr *a) {
  if (q == nullptr) return nullptr;
  if (q->kind == QRY_INSERT) return q->target_relation;
  if (q->kind != QRY_UPDATE) return nullptr;
  foreach_cell(c, q->update_relations) {
    Relation *r = static_cast<Relation *>(lfirst(c));
    if (r->tag == T_RTable && static_cast<RTable *>(r)->object != nullptr &&
        static_cast<RTable *>(r)->object->name == a->rel_name)
      return r;
  }
  return q->update_relations != nullptr ? static_cast<Relation *>(lfirst(q->update_relations)) : nullptr;
}

// The join conditions of r and of the joins inside it.
void join_attrs(Relation *r, std::vector<ExprAttr *> &out, int depth = 0) {
  if (r == nullptr || r->tag != T_RSubJoin) return;
  if (depth > kMaxJoinDepth) tree_too_deep("privilege check");
  const RSubJoin *j = static_cast<RSubJoin *>(r);
  attrs_of(j->join_cond, out);
  join_attrs(j->left, out, depth + 1);
  join_attrs(j->right, out, depth + 1);
}

// The join of a MERGE (its one FROM item: target left, source right), or
// none.
RSubJoin *merge_join(Query *q) {
  if (q->from_list == nullptr || q->from_list->next != nullptr) return nullptr;
  auto *r = static_cast<Relation *>(lfirst(q->from_list));
  return r->tag == T_RSubJoin ? static_cast<RSubJoin *>(r) : nullptr;
}

// What a MERGE reads besides its relations: the ON condition, the SET
// values, both branch conditions and the insert values.
void merge_refs(Query *q, RSubJoin *join, std::vector<ExprAttr *> &refs) {
  if (join != nullptr) join_attrs(join, refs);
  foreach_cell(c, q->set_items) attrs_of(static_cast<UpdAssign *>(lfirst(c))->value, refs);
  attrs_of(q->having, refs);
  attrs_of(q->start_with, refs);
  foreach_cell(r, q->insert_rows) foreach_cell(c, static_cast<List *>(lfirst(r))) attrs_of(static_cast<Expr *>(lfirst(c)), refs);
}

// The relations a MERGE reads as a whole: its source (the target only
// through the columns it reads, as UPDATE's target).
List *merge_read_rels(Query *q, RSubJoin *join) {
  return join != nullptr ? lappend(nullptr, join->right) : q->from_list;
}

// ---- checks -----------------------------------------------------------------------------------

struct Checker {
  int user;
  struct Answer {
    Relation *rel;
    int action;
    bool ok;
  };
  std::vector<Answer> answers;

  [[noreturn]] static void refuse() { zp_raise(ZP_ERROR, ERR_NO_AUTH); }

  bool rel_ok(Relation *r, int action) {
    for (const Answer &a : answers)
      if (a.rel == r && a.action == action) return a.ok;
    const bool ok = check_relation_auth(user, r, action);
    answers.push_back({r, action, ok});
    return ok;
  }

  // What a statement reads: each column through its table's privilege or
  // its own; each relation read (FROM, USING, joins) through its privilege
  // or, lacking it, through the columns read of it (none read: refused).
  void reads(Query *q, std::vector<ExprAttr *> &refs, List *read_rels, List *skip) {
    std::vector<Relation *> touched;
    auto column = [&](Relation *base, int col) {
      if (!rel_ok(base, AUTH_ACT_SELECT) && !ask_column(user, obj_of(base), col, AUTH_ACT_SELECT)) refuse();
      touched.push_back(base);
    };
    foreach_cell(c, read_rels) join_attrs(static_cast<Relation *>(lfirst(c)), refs);
    for (ExprAttr *a : refs) {
      Relation *r = a->rel != nullptr ? a->rel : row_relation(q, a);
      under(r, a->col_no, column);
    }
    std::vector<Relation *> todo;
    foreach_cell(c, read_rels)
      if (!member(lfirst(c), skip)) todo.push_back(static_cast<Relation *>(lfirst(c)));
    while (!todo.empty()) {
      Relation *r = todo.back();
      todo.pop_back();
      if (is_base(r)) {
        if (rel_ok(r, AUTH_ACT_SELECT)) continue;
        bool read = false;
        for (Relation *t : touched) read = read || t == r;
        if (!read) refuse();
      } else if (r->tag == T_RSubJoin) {
        todo.push_back(static_cast<RSubJoin *>(r)->left);
        todo.push_back(static_cast<RSubJoin *>(r)->right);
      } else if (r->tag == T_RSubQry) {
        query(static_cast<RSubQry *>(r)->query);
      }
    }
  }

  void setop(Relation *r) {
    if (r == nullptr) return;
    if (r->tag == T_RSetOp) {
      setop(static_cast<RSetOp *>(r)->left);
      setop(static_cast<RSetOp *>(r)->right);
    } else if (r->tag == T_RSubQry) {
      query(static_cast<RSubQry *>(r)->query);
    }
  }

  // UPDATE: each target through its UPDATE privilege, or else every SET
  // column of it through the column's (a target without one: refused).
  void update_targets(Query *q) {
    foreach_cell(c, q->update_relations) {
      Relation *r = static_cast<Relation *>(lfirst(c));
      if (rel_ok(r, AUTH_ACT_UPDATE)) continue;
      bool any = false;
      foreach_cell(s, q->set_items) {
        const UpdAssign *a = static_cast<const UpdAssign *>(lfirst(s));
        if (a->target == nullptr || a->target->tag != T_ExprAttr) continue;
        const ExprAttr *t = reinterpret_cast<const ExprAttr *>(a->target);
        if (t->rel != r) continue;
        any = true;
        if (!is_base(r) || !ask_column(user, obj_of(r), t->col_no, AUTH_ACT_UPDATE)) refuse();
      }
      if (!any) refuse();
    }
  }

  void query(Query *q) {
    if (q == nullptr || user == -1) return;
    if (q->insert_source != nullptr) query(q->insert_source);
    if (q->setop_tree != nullptr) {
      setop(q->setop_tree);
      return;
    }
    foreach_cell(c, q->with_items) query(static_cast<RSubQry *>(lfirst(c))->query);
    std::vector<ExprAttr *> refs;
    switch (q->kind) {
      case QRY_SELECT:
        foreach_cell(c, q->columns)
          if (static_cast<Expr *>(lfirst(c))->tag == T_ExprAttr) refs.push_back(static_cast<ExprAttr *>(lfirst(c)));
        reads(q, refs, q->from_list, nullptr);
        break;
      case QRY_UPDATE:
        update_targets(q);
        foreach_cell(c, q->set_items) attrs_of(static_cast<UpdAssign *>(lfirst(c))->value, refs);
        attrs_of(q->where, refs);
        foreach_cell(c, q->returning) attrs_of(static_cast<Expr *>(lfirst(c)), refs);
        reads(q, refs, q->from_list, q->update_relations);
        break;
      case QRY_INSERT:
        if (!q->no_insert_check && !rel_ok(q->target_relation, AUTH_ACT_INSERT)) refuse();
        foreach_cell(r, q->insert_rows) foreach_cell(c, static_cast<List *>(lfirst(r))) attrs_of(static_cast<Expr *>(lfirst(c)), refs);
        foreach_cell(c, q->returning) attrs_of(static_cast<Expr *>(lfirst(c)), refs);
        reads(q, refs, nullptr, nullptr);
        break;
      case QRY_DELETE: {
        if (!rel_ok(q->target_relation, AUTH_ACT_DELETE)) refuse();
        attrs_of(q->where, refs);
        foreach_cell(c, q->returning) attrs_of(static_cast<Expr *>(lfirst(c)), refs);
        List *skip = lappend(nullptr, q->target_relation);
        reads(q, refs, q->from_list, skip);
        break;
      }
      case QRY_MERGE: {
        // WHEN MATCHED updates as UPDATE does (per target or per SET
        // column), WHEN NOT MATCHED inserts into the target; both read.
        if ((q->merge_branches & 1) != 0) update_targets(q);
        if ((q->merge_branches & 2) != 0 && !rel_ok(q->target_relation, AUTH_ACT_INSERT)) refuse();
        RSubJoin *join = merge_join(q);
        merge_refs(q, join, refs);
        reads(q, refs, merge_read_rels(q, join), nullptr);
        break;
      }
      case QRY_MULTI_INSERT:
        foreach_cell(s, static_cast<List *>(q->multi_insert)) {
          const ExprMultiIns *set = static_cast<const ExprMultiIns *>(lfirst(s));
          auto each = [&](List *inserts) {
            foreach_cell(i, inserts) {
              Query *ins = static_cast<Query *>(lfirst(i));
              if (!q->no_insert_check && !rel_ok(ins->target_relation, AUTH_ACT_INSERT)) refuse();
            }
          };
          foreach_cell(w, set->whens) each(static_cast<ExprMultiInsWhen *>(lfirst(w))->inserts);
          each(set->else_inserts);
        }
        break;
      default: return;
    }
    foreach_cell(c, q->sublinks) {
      Expr *e = static_cast<Expr *>(lfirst(c));
      if (e->tag == T_ExprSubLink) query(reinterpret_cast<ExprSubLink *>(e)->subquery);
    }
  }
};

// ---- trees ------------------------------------------------------------------------------------

AuthChk *leaf(MemCtx *ctx, int action, int32_t id, int32_t schema, int32_t owner, int8_t type) {
  AuthChk *a = static_cast<AuthChk *>(mc_alloc0(ctx, sizeof(AuthChk)));
  a->kind = action;
  a->leaf.obj_id = id;
  a->leaf.schema_id = schema;
  a->leaf.owner_id = owner;
  a->leaf.obj_type = type;
  return a;
}

AuthChk *inner(MemCtx *ctx, int kind, AuthChk *l, AuthChk *r) {
  if (l == nullptr) return r;
  if (r == nullptr) return l;
  AuthChk *a = static_cast<AuthChk *>(mc_alloc0(ctx, sizeof(AuthChk)));
  a->kind = kind;
  a->node.left = l;
  a->node.right = r;
  return a;
}
AuthChk *both(MemCtx *ctx, AuthChk *l, AuthChk *r) { return inner(ctx, AUTH_BOTH, l, r); }
AuthChk *either(MemCtx *ctx, AuthChk *l, AuthChk *r) { return inner(ctx, AUTH_EITHER, l, r); }

// The leaf of a base column: the column's own, or the table's when the
// column's id does not fit a grant.
AuthChk *column_leaf(MemCtx *ctx, Relation *base, int col, int action) {
  const Obj o = obj_of(base);
  if (officer_only(o)) return leaf(ctx, kActSecurityOfficer, 0, 0, 0, 0);
  const int64_t id = column_obj_id(o.id, col);
  if (col < 0 || id > INT32_MAX) return leaf(ctx, action, o.id, o.schema, o.owner, o.type);
  return leaf(ctx, action, static_cast<int32_t>(id), 0, 0, o.type == OBJ_TABLE ? OBJ_FIELD : OBJ_VIEW_FIELD);
}

AuthChk *attr_tree(MemCtx *ctx, Relation *r, int col, int action) {
  AuthChk *t = nullptr;
  auto fn = [&](Relation *base, int c) { t = both(ctx, t, column_leaf(ctx, base, c, action)); };
  under(r, col, fn);
  return t;
}

struct ExprCollect {
  MemCtx *ctx;
  int action;
  AuthChk *tree;
};

char collect_visit(Expr *e, void *p, void *) {
  ExprCollect *c = static_cast<ExprCollect *>(p);
  switch (e->tag) {
    case T_ExprAttr: {
      ExprAttr *a = reinterpret_cast<ExprAttr *>(e);
      c->tree = both(c->ctx, c->tree, attr_tree(c->ctx, a->rel, a->col_no, c->action));
      return 1;
    }
    case T_ExprFunc: {
      // A stored routine needs EXECUTE (action 4) whatever the statement
      // asks of its tables; built-in calls need nothing beyond their
      // arguments.
      ExprFunc *f = reinterpret_cast<ExprFunc *>(e);
      if (f->func_kind != 0 && f->func != nullptr) {
        const auto *sp = static_cast<const StoredProc *>(f->func);
        // A package member's record carries its package's ids.
        const int kind = sp->borrowed_unit ? OBJ_PACKAGE : OBJ_PROCEDURE;
        c->tree = both(c->ctx, c->tree, leaf(c->ctx, kActExecute, sp->obj_id, sp->schema_id, sp->owner_id, kind));
      }
      return 1;
    }
    case T_ExprSubLink: {
      ExprSubLink *s = reinterpret_cast<ExprSubLink *>(e);
      foreach_cell(x, s->left_exprs) c->tree = both(c->ctx, c->tree, collect_expr_auth(c->ctx, static_cast<Expr *>(lfirst(x)), c->action));
      c->tree = both(c->ctx, c->tree, collect_access_auth(c->ctx, s->subquery));
      return 0;
    }
    case T_ExprConstructor: case T_ExprRecMember: case T_ExprRowMember: case T_ExprCompMember:
    case T_ExprTabMember: case T_ExprItabMember: case T_ExprVarrayMember: case T_ExprCvarrayMember:
      if (e->type != nullptr && e->type->udt_id > 0) c->tree = both(c->ctx, c->tree, leaf(c->ctx, c->action, e->type->udt_id, 0, 0, OBJ_UDT));
      return 1;
    default: return 1;
  }
}

AuthChk *exprs_tree(MemCtx *ctx, List *exprs, int action) {
  AuthChk *t = nullptr;
  foreach_cell(c, exprs) t = both(ctx, t, collect_expr_auth(ctx, static_cast<Expr *>(lfirst(c)), action));
  return t;
}

// The reads of a data-changing statement: SELECT on any table, or each
// relation read (FROM, USING) and each column read (through its table's
// privilege or its own).
AuthChk *routine_leaves(MemCtx *ctx, const std::vector<ExprFunc *> &calls) {
  AuthChk *t = nullptr;
  for (ExprFunc *f : calls) {
    const auto *sp = static_cast<const StoredProc *>(f->func);
    const int kind = sp->borrowed_unit ? OBJ_PACKAGE : OBJ_PROCEDURE;
    t = both(ctx, t, leaf(ctx, kActExecute, sp->obj_id, sp->schema_id, sp->owner_id, kind));
  }
  return t;
}

AuthChk *dml_reads(MemCtx *ctx, Query *q, std::vector<ExprAttr *> &refs, List *read_rels, List *skip) {
  AuthChk *t = nullptr;
  foreach_cell(c, read_rels) {
    Relation *r = static_cast<Relation *>(lfirst(c));
    if (member(r, skip)) continue;
    join_attrs(r, refs);
    t = both(ctx, t, collect_relation_auth(ctx, r, AUTH_ACT_SELECT));
  }
  for (ExprAttr *a : refs) {
    Relation *r = a->rel != nullptr ? a->rel : row_relation(q, a);
    auto fn = [&](Relation *base, int col) {
      const Obj o = obj_of(base);
      t = both(ctx, t, either(ctx, leaf(ctx, AUTH_ACT_SELECT, o.id, o.schema, o.owner, o.type),
                              column_leaf(ctx, base, col, AUTH_ACT_SELECT)));
    };
    under(r, a->col_no, fn);
  }
  if (t == nullptr) return nullptr;
  return either(ctx, leaf(ctx, AUTH_ACT_SELECT, 0, 0, 0, OBJ_TABLE), t);
}

}  // namespace
}  // namespace analyze_auth

using namespace analyze_auth;

int auth_privilege_code(int action) { return action; }

// check_access_auth: the source query first; a set operation by its
// branches; then by kind the write privilege of the target(s) (INSERT
// unless no_insert_check, UPDATE per target or per SET column, DELETE;
// MERGE: UPDATE with WHEN MATCHED, INSERT with WHEN NOT MATCHED) and
// the reads (see Checker::reads); then every sub-query. The system user
// (-1) passes.
void check_access_auth(Query *q) {
  Checker c{curr_thd()->user_id, {}};
  c.query(q);
}

bool check_relations_auth(int user, List *relations, int action) {
  foreach_cell(c, relations)
    if (!check_relation_auth(user, static_cast<Relation *>(lfirst(c)), action)) return false;
  return true;
}

// check_relation_auth: a table by its privilege; a view (system views,
// id below 100, pass) by its privilege and then, unless it is a system
// object, its own FROM relations; a FROM sub-query by its FROM relations;
// a join by both members; anything else passes.
bool check_relation_auth(int user, Relation *r, int action) {
  if (r == nullptr) return true;
  switch (r->tag) {
    case T_RTable: return is_func_table(r) || ask(user, obj_of(r), action);  // a table function: its call is checked
    case T_RSubQry: {
      RSubQry *s = static_cast<RSubQry *>(r);
      if (s->from_view) {
        const Obj o = obj_of(r);
        if (o.id < 100) return true;
        if (!ask(user, o, action)) return false;
        if (o.sys) return true;
      }
      return s->query == nullptr || check_relations_auth(user, s->query->from_list, action);
    }
    case T_RSubJoin: {
      RSubJoin *j = static_cast<RSubJoin *>(r);
      return check_relation_auth(user, j->left, action) && check_relation_auth(user, j->right, action);
    }
    default: return true;
  }
}

bool check_field_auth(int user, Expr *e, int action) {
  if (e == nullptr || e->tag != T_ExprAttr) return true;
  ExprAttr *a = reinterpret_cast<ExprAttr *>(e);
  bool ok = true;
  auto fn = [&](Relation *base, int col) { ok = ok && ask_column(user, obj_of(base), col, action); };
  under(a->rel, a->col_no, fn);
  return ok;
}

void check_set_auth(RSetOp *tree) {
  Checker c{curr_thd()->user_id, {}};
  c.setop(tree);
}

signed char non_authority(Expr *e, void *, void *) {
  if (e == nullptr || e->tag != T_ExprAttr) return -1;
  const int user = curr_thd()->user_id;
  ExprAttr *a = reinterpret_cast<ExprAttr *>(e);
  bool ok = true;
  auto fn = [&](Relation *base, int col) {
    ok = ok && (check_relation_auth(user, base, AUTH_ACT_SELECT) || ask_column(user, obj_of(base), col, AUTH_ACT_SELECT));
  };
  under(a->rel, a->col_no, fn);
  return ok ? -1 : 1;
}

// ---- collectors -------------------------------------------------------------------------------

// collect_relation_auth: a table a leaf (990 for another database's table
// unless it is a system table); a view the same, nothing for system views;
// a FROM sub-query its FROM relations' SELECT trees; a join both members.
AuthChk *collect_relation_auth(MemCtx *ctx, Relation *r, int action) {
  if (r == nullptr) return nullptr;
  switch (r->tag) {
    case T_RTable: {
      if (is_func_table(r)) return nullptr;  // a table function: its call is checked
      const Obj o = obj_of(r);
      if (o.db != curr_thd()->db_id && !o.sys) zp_raise(ZP_ERROR, kErrOtherDatabase);
      if (reads_dual(o, action)) return nullptr;
      if (officer_only(o)) return leaf(ctx, kActSecurityOfficer, 0, 0, 0, 0);
      return leaf(ctx, action, o.id, o.schema, o.owner, OBJ_TABLE);
    }
    case T_RSubQry: {
      RSubQry *s = static_cast<RSubQry *>(r);
      if (!s->from_view) return s->query ? collect_relations_auth(ctx, s->query->from_list, AUTH_ACT_SELECT) : nullptr;
      const Obj o = obj_of(r);
      if (o.id < 100) return nullptr;
      if (o.db != curr_thd()->db_id && !o.sys) zp_raise(ZP_ERROR, kErrOtherDatabase);
      return leaf(ctx, action, o.id, o.schema, o.owner, OBJ_VIEW);
    }
    case T_RSubJoin: {
      RSubJoin *j = static_cast<RSubJoin *>(r);
      return both(ctx, collect_relation_auth(ctx, j->left, action), collect_relation_auth(ctx, j->right, action));
    }
    default: return nullptr;
  }
}

AuthChk *collect_relations_auth(MemCtx *ctx, List *relations, int action) {
  AuthChk *t = nullptr;
  foreach_cell(c, relations) t = both(ctx, t, collect_relation_auth(ctx, static_cast<Relation *>(lfirst(c)), action));
  return t;
}

AuthChk *collect_attrs_auth(MemCtx *ctx, List *exprs, int action) { return exprs_tree(ctx, exprs, action); }

// collect_expr_auth: every column read (its base column's leaf; the
// table's leaf when the column's id does not fit a grant), the objects of
// user-defined types, and the trees of sub-link queries, joined by
// both-nodes in walk order.
AuthChk *collect_expr_auth(MemCtx *ctx, Expr *e, int action) {
  if (e == nullptr) return nullptr;
  ExprCollect c{ctx, action, nullptr};
  traver_expr(e, collect_visit, &c, nullptr);
  return c.tree;
}

AuthChk *collect_set_auth(MemCtx *ctx, RSetOp *tree) {
  if (tree == nullptr) return nullptr;
  auto branch = [&](Relation *r) -> AuthChk * {
    if (r == nullptr) return nullptr;
    if (r->tag == T_RSetOp) return collect_set_auth(ctx, static_cast<RSetOp *>(r));
    if (r->tag == T_RSubQry) return collect_access_auth(ctx, static_cast<RSubQry *>(r)->query);
    return nullptr;
  };
  return both(ctx, branch(tree->left), branch(tree->right));
}

// collect_access_auth, "A or B" an either-node, "A and B" a both-node:
//   SELECT: (any-table SELECT or the FROM relations' tree or the columns'
//     tree), nothing when the FROM relations ask for nothing, and each
//     sub-query's tree;
//   UPDATE: (any-table UPDATE or the targets' tree or the SET columns'
//     tree) and the reads (any-table SELECT or each FROM relation and each
//     column read, by its table or itself) and each sub-query's tree;
//   INSERT: (any-table INSERT or the target's) and the source query's tree
//     and the reads of the VALUES rows and RETURNING;
//   DELETE: (any-table DELETE or the target's) and the reads (USING, WHERE,
//     RETURNING) and each sub-query's tree;
//   MERGE: with WHEN MATCHED the UPDATE tree of its targets or SET
//     columns, with WHEN NOT MATCHED (any-table INSERT or the target's), and
//     the reads (any-table SELECT or the source and each column read: ON,
//     SET values, both conditions, insert values) and each sub-query's tree;
//   multi-table INSERT: the source query's tree and each target's INSERT.
// A sub-query's privileges never stand in for the statement's own.
AuthChk *collect_access_auth(MemCtx *ctx, Query *q) {
  if (q == nullptr) return nullptr;
  if (q->setop_tree != nullptr) {
    if (q->setop_tree->tag == T_RSetOp) return collect_set_auth(ctx, static_cast<RSetOp *>(q->setop_tree));
    return nullptr;
  }
  AuthChk *t = nullptr;
  std::vector<ExprAttr *> refs;
  std::vector<ExprFunc *> calls;
  switch (q->kind) {
    case QRY_SELECT: {
      AuthChk *cols = nullptr;
      // columns is kept newest first: its leaves go in the order the
      // columns were met.
      std::vector<Expr *> seen;
      foreach_cell(c, q->columns) seen.push_back(static_cast<Expr *>(lfirst(c)));
      for (auto it = seen.rbegin(); it != seen.rend(); ++it) cols = both(ctx, cols, collect_expr_auth(ctx, *it, AUTH_ACT_SELECT));
      foreach_cell(c, q->from_list) join_attrs(static_cast<Relation *>(lfirst(c)), refs);
      for (ExprAttr *a : refs) cols = both(ctx, cols, attr_tree(ctx, a->rel, a->col_no, AUTH_ACT_SELECT));
      // FROM relations that ask for nothing (DUAL, the system views) leave
      // nothing to check: the alternatives would only narrow that.
      AuthChk *from = collect_relations_auth(ctx, q->from_list, AUTH_ACT_SELECT);
      if (from != nullptr) t = either(ctx, either(ctx, leaf(ctx, AUTH_ACT_SELECT, 0, 0, 0, OBJ_TABLE), from), cols);
      break;
    }
    case QRY_UPDATE: {
      AuthChk *targets = collect_relations_auth(ctx, q->update_relations, AUTH_ACT_UPDATE);
      AuthChk *cols = nullptr;
      foreach_cell(c, q->set_items) {
        const UpdAssign *a = static_cast<const UpdAssign *>(lfirst(c));
        if (a->target != nullptr && a->target->tag == T_ExprAttr) {
          const ExprAttr *x = reinterpret_cast<const ExprAttr *>(a->target);
          cols = both(ctx, cols, attr_tree(ctx, x->rel, x->col_no, AUTH_ACT_UPDATE));
        }
        attrs_of(a->value, refs);
        routines_of(a->value, calls);
      }
      t = either(ctx, either(ctx, leaf(ctx, AUTH_ACT_UPDATE, 0, 0, 0, OBJ_TABLE), targets), cols);
      attrs_of(q->where, refs);
      routines_of(q->where, calls);
      foreach_cell(c, q->returning) attrs_of(static_cast<Expr *>(lfirst(c)), refs);
      t = both(ctx, t, dml_reads(ctx, q, refs, q->from_list, q->update_relations));
      t = both(ctx, t, routine_leaves(ctx, calls));
      break;
    }
    case QRY_INSERT:
      t = either(ctx, leaf(ctx, AUTH_ACT_INSERT, 0, 0, 0, OBJ_TABLE), collect_relation_auth(ctx, q->target_relation, AUTH_ACT_INSERT));
      t = both(ctx, t, collect_access_auth(ctx, q->insert_source));
      foreach_cell(r, q->insert_rows) foreach_cell(c, static_cast<List *>(lfirst(r))) {
        attrs_of(static_cast<Expr *>(lfirst(c)), refs);
        routines_of(static_cast<Expr *>(lfirst(c)), calls);
      }
      foreach_cell(c, q->returning) attrs_of(static_cast<Expr *>(lfirst(c)), refs);
      t = both(ctx, t, dml_reads(ctx, q, refs, nullptr, nullptr));
      t = both(ctx, t, routine_leaves(ctx, calls));
      break;
    case QRY_DELETE: {
      t = either(ctx, leaf(ctx, AUTH_ACT_DELETE, 0, 0, 0, OBJ_TABLE), collect_relation_auth(ctx, q->target_relation, AUTH_ACT_DELETE));
      attrs_of(q->where, refs);
      routines_of(q->where, calls);
      t = both(ctx, t, routine_leaves(ctx, calls));
      foreach_cell(c, q->returning) attrs_of(static_cast<Expr *>(lfirst(c)), refs);
      List *skip = lappend(nullptr, q->target_relation);
      t = both(ctx, t, dml_reads(ctx, q, refs, q->from_list, skip));
      break;
    }
    case QRY_MERGE: {
      if ((q->merge_branches & 1) != 0) {
        AuthChk *targets = collect_relations_auth(ctx, q->update_relations, AUTH_ACT_UPDATE);
        AuthChk *cols = nullptr;
        foreach_cell(c, q->set_items) {
          const UpdAssign *a = static_cast<const UpdAssign *>(lfirst(c));
          if (a->target != nullptr && a->target->tag == T_ExprAttr) {
            const ExprAttr *x = reinterpret_cast<const ExprAttr *>(a->target);
            cols = both(ctx, cols, attr_tree(ctx, x->rel, x->col_no, AUTH_ACT_UPDATE));
          }
        }
        t = either(ctx, either(ctx, leaf(ctx, AUTH_ACT_UPDATE, 0, 0, 0, OBJ_TABLE), targets), cols);
      }
      if ((q->merge_branches & 2) != 0)
        t = both(ctx, t, either(ctx, leaf(ctx, AUTH_ACT_INSERT, 0, 0, 0, OBJ_TABLE),
                                collect_relation_auth(ctx, q->target_relation, AUTH_ACT_INSERT)));
      RSubJoin *join = merge_join(q);
      merge_refs(q, join, refs);
      t = both(ctx, t, dml_reads(ctx, q, refs, merge_read_rels(q, join), nullptr));
      break;
    }
    case QRY_MULTI_INSERT:
      t = collect_access_auth(ctx, q->insert_source);
      foreach_cell(s, static_cast<List *>(q->multi_insert)) {
        const ExprMultiIns *set = static_cast<const ExprMultiIns *>(lfirst(s));
        auto each = [&](List *inserts) {
          foreach_cell(i, inserts) {
            Query *ins = static_cast<Query *>(lfirst(i));
            t = both(ctx, t, either(ctx, leaf(ctx, AUTH_ACT_INSERT, 0, 0, 0, OBJ_TABLE),
                                    collect_relation_auth(ctx, ins->target_relation, AUTH_ACT_INSERT)));
          }
        };
        foreach_cell(w, set->whens) each(static_cast<ExprMultiInsWhen *>(lfirst(w))->inserts);
        each(set->else_inserts);
      }
      return t;
    default: return nullptr;
  }
  t = both(ctx, t, exprs_tree(ctx, q->seq_calls, AUTH_ACT_UPDATE));
  foreach_cell(c, q->sublinks) {
    Expr *e = static_cast<Expr *>(lfirst(c));
    if (e->tag == T_ExprSubLink) t = both(ctx, t, collect_access_auth(ctx, reinterpret_cast<ExprSubLink *>(e)->subquery));
  }
  return t;
}
