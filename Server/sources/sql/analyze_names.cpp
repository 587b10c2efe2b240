// Column and name resolution: a name against the FROM relations of a query
// and of its enclosing queries, the select-list aliases, pseudo columns,
// ROWNUM and the readings that later modules supply (functions, PL names).
#include <cstring>
#include <string>

#include "catalog/cata_reg.h"
#include "catalog/dbreg.h"
#include "catalog/schema.h"
#include "catalog/sequence.h"
#include "catalog/table.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/params.h"
#include "frame/thd.h"
#include "parser/gram_build.h"
#include "parser/gram_nodes.h"
#include "parser/sql_print.h"
#include "parser/walkers.h"
#include "sql/analyze_call.h"
#include "catalog/proc_cata.h"
#include "sql/analyze_routine.h"
#include "sql/analyze_udt.h"
#include "sql/analyze_dml.h"
#include "sql/analyze_param.h"
#include "sql/analyze_plvar.h"
#include "sql/analyze_select.h"
#include "sql/expr_iface.h"
#include "sql/expr_make.h"
#include "sql/parse_expr.h"
#include "types/type_table.h"

// Error rows without a constant of their own.
constexpr int kErrParamRef = 621;  // parameter reference that names nothing
constexpr int kErrAmbiguousName = 969;  // ambiguous column name
constexpr int kErrRownumClause = 1159;  // ROWNUM outside the select list and WHERE
constexpr int kErrNextvalPart = 633;  // NEXTVAL followed by a further part

namespace {

const char *visible_name(const RColumn *c) { return (c->exposed_name && *c->exposed_name) ? c->exposed_name : c->name; }

void clear_saved_error() {
  Thd *t = curr_thd();
  if (t->err_level >= 2) {
    t->err_level = 0;
    t->err_no = 0;
    t->err_code = 0;
    t->err_msg[0] = '\0';
  }
}

void record_not_found(const char *col) { set_error(ZP_ERROR, ERR_FIELD_NO_EXIST, col ? col : ""); }

// The column reference under a join or sub-query column, when it is one.
ExprAttr *underlying(const RColumn *c) {
  Expr *e = c->orig_expr ? c->orig_expr : c->expr;
  if (e == nullptr || e->tag != T_ExprAttr) return nullptr;
  ExprAttr *a = reinterpret_cast<ExprAttr *>(e);
  return a->rel != nullptr ? a : nullptr;
}

// The score of column c of R through its underlying column (0: no match).
// Without hidden_ok a qualifier that is the name of an aliased relation
// (score 5) matches nothing.
int underlying_score(const RColumn *c, const char *rel, const char *col, bool hidden_ok) {
  ExprAttr *u = underlying(c);
  if (u == nullptr) return 0;
  Relation *U = u->rel;
  if (u->col_no < 0) {  // an underlying pseudo column
    if (rel == nullptr) return cata_name_eq(u->name ? u->name : u->col_name, col) ? 6 : 0;
    if (U->alias && cata_name_eq(rel, U->alias)) return cata_name_eq(u->name ? u->name : u->col_name, col) ? 4 : 0;
    if (U->name && cata_name_eq(rel, U->name) && (hidden_ok || U->alias == nullptr))
      return cata_name_eq(u->col_name, col) ? (U->alias ? 5 : 4) : 0;
    return 0;
  }
  if (u->col_no >= U->column_count) return 0;
  const RColumn *uc = U->column_map[u->col_no];
  if (rel == nullptr) return (cata_name_eq(visible_name(uc), col) || cata_name_eq(uc->name, col)) ? 6 : 0;
  if (U->alias && cata_name_eq(rel, U->alias)) return cata_name_eq(visible_name(uc), col) ? 4 : 0;
  if (U->name && cata_name_eq(rel, U->name) && cata_name_eq(uc->name, col) && (hidden_ok || U->alias == nullptr))
    return U->alias ? 5 : 4;
  return 0;
}

// The rank of find_parsed_attr through column u of relation U under a
// column (0: no match); *via_own tells a match through u's own name.
// Without hidden_ok the name of an aliased U qualifies nothing.
int underlying_rank(const ExprAttr *u, const char *rel, const char *col, bool *via_own, bool hidden_ok) {
  const Relation *U = u->rel;
  const char *exposed, *own;
  if (u->col_no < 0) {  // an underlying pseudo column
    exposed = u->name ? u->name : u->col_name;
    own = u->col_name;
  } else {
    if (u->col_no >= U->column_count) return 0;
    const RColumn *uc = U->column_map[u->col_no];
    exposed = visible_name(uc);
    own = uc->name;
  }
  if (rel == nullptr) {
    if (cata_name_eq(exposed, col)) return 9;
    *via_own = true;
    return cata_name_eq(own, col) ? 9 : 0;
  }
  if (U->alias && cata_name_eq(rel, U->alias) && cata_name_eq(exposed, col)) return 7;
  *via_own = true;
  if (U->name && cata_name_eq(rel, U->name) && cata_name_eq(own, col) && (hidden_ok || U->alias == nullptr)) return 8;
  return 0;
}

int rel_schema(const Relation *r) { return r->schema_id; }

// The reference to column n of R in q: the one already made, else a new
// one at the front of q's columns; a NULL constant for a secret column.
Expr *column_ref(Query *q, Relation *R, int n) {
  // A secret column (a password or key) reads as NULL of its type.
  if (R->tag == T_RTable) {
    const Table *t = static_cast<RTable *>(R)->object;
    if (t != nullptr && n >= 0 && n < t->field_num && t->fields[n].secret)
      return reinterpret_cast<Expr *>(make_const(R->column_map[n]->type, R->column_map[n]->type_mod));
  }
  foreach_cell(c, q->columns) {
    Expr *e = static_cast<Expr *>(lfirst(c));
    if (e->tag != T_ExprAttr) continue;
    ExprAttr *a = reinterpret_cast<ExprAttr *>(e);
    if (a->rel == R && a->col_no == n && a->row_kind == ATTR_ROW_CURRENT) return e;
  }
  Expr *e = make_expr_attr(nullptr, R, n);
  ExprAttr *a = reinterpret_cast<ExprAttr *>(e);
  a->query = q->level;
  a->schema_id = R->schema_id;
  a->rel_name = R->alias ? R->alias : R->name;
  q->columns = lcons(e, q->columns);
  return e;
}

}  // namespace

[[noreturn]] void raise_name_err(const char *rel, const char *col) {
  std::string text = rel ? std::string(rel) + "." + (col ? col : "") : std::string(col ? col : "");
  char *msg = mc_strdup(curr_mem(), text.c_str());
  zp_raise(ZP_ERROR, kErrAmbiguousName, msg);
}

// find_parsed_attr: only the column references of exprs are looked at; each
// match is ranked (lower wins) and a tie at the best rank between
// references to different relations is ambiguous (969):
//   unqualified and the reference's header name = col: at once;
//   qualifier = R's alias matching the exposed name, or R's name (R without
//     alias) matching the own name: 2, at once without a header name;
//   qualifier = R's name while R has an alias: 3, 4 with a header name;
//   unqualified, exposed, own or pseudo-column name: 5, 6 with a header name;
//   a reference to a relation without alias, through the column u of
//     relation U under its column: qualifier = U's alias matching u's exposed
//     name 7, qualifier = U's name matching u's own name 8, unqualified 9.
//     At 7 to 9 a tie counts only between different underlying relations,
//     and through the own name only when their aliases are equal or absent.
// Without hidden_ok the name of a relation that carries an alias qualifies
// nothing (ranks 3, 4 and 8 through an aliased relation).
namespace {

Expr *find_parsed_attr_in(List *exprs, int schema_id, const char *rel, const char *col, bool hidden_ok) {
  Expr *best = nullptr;
  Relation *best_under = nullptr;
  int best_rank = 1000;
  foreach_cell(c, exprs) {
    Expr *e = static_cast<Expr *>(lfirst(c));
    if (e == nullptr || e->tag != T_ExprAttr) continue;
    ExprAttr *a = reinterpret_cast<ExprAttr *>(e);
    Relation *R = a->rel;
    if (R == nullptr) continue;
    const bool direct = schema_id == 0 || R->schema_id == schema_id;
    const bool named = e->name != nullptr && *e->name;
    if (direct && rel == nullptr && named && cata_name_eq(e->name, col)) return e;
    const RColumn *rc = (a->col_no >= 0 && a->col_no < R->column_count) ? R->column_map[a->col_no] : nullptr;
    const char *own = rc ? rc->name : a->col_name;
    const char *exposed = rc ? visible_name(rc) : a->col_name;
    int rank = 0;
    if (!direct) {
      // only the column under it may match, in its own schema
    } else if (rel != nullptr) {
      if ((R->alias && cata_name_eq(rel, R->alias) && cata_name_eq(exposed, col)) ||
          (R->alias == nullptr && R->name && cata_name_eq(rel, R->name) && cata_name_eq(own, col))) {
        if (!named) return e;
        rank = 2;
      } else if (hidden_ok && R->alias && R->name && cata_name_eq(rel, R->name) && cata_name_eq(own, col)) {
        rank = named ? 4 : 3;
      }
    } else if (cata_name_eq(exposed, col) || cata_name_eq(own, col)) {
      rank = named ? 6 : 5;
    }
    Relation *U = nullptr;
    bool via_own = false;
    if (rank == 0 && R->alias == nullptr && rc != nullptr) {
      ExprAttr *u = underlying(rc);
      if (u != nullptr && (schema_id == 0 || u->rel->schema_id == schema_id)) {
        U = u->rel;
        rank = underlying_rank(u, rel, col, &via_own, hidden_ok);
      }
    }
    if (rank == 0) continue;
    if (rank < best_rank) {
      best = e;
      best_rank = rank;
      best_under = U;
    } else if (rank == best_rank && best != e) {
      if (rank < 7) {
        if (reinterpret_cast<ExprAttr *>(best)->rel != R) raise_name_err(rel, col);
      } else if (best_under != U) {
        // Two underlying relations: through the exposed name always
        // ambiguous, through the own name only when nothing tells the two
        // relations apart by alias.
        const bool same_alias = (U->alias == nullptr && best_under->alias == nullptr) ||
                                (U->alias && best_under->alias && cata_name_eq(U->alias, best_under->alias));
        if (!via_own || same_alias) raise_name_err(rel, col);
      }
    }
  }
  return best;
}

}  // namespace

Expr *find_parsed_attr(List *exprs, int schema_id, const char *rel, const char *col) {
  return find_parsed_attr_in(exprs, schema_id, rel, col, true);
}

// parse_attr: col (qualified by rel and schema when given) in q alone.
//  1. a saved error of level 2 or more is cleared; while a RETURNING list
//     of an INSERT or UPDATE is analysed, its NEW and OLD readings decide
//     (parse_returning_attr);
//  2. ORDER BY: an unqualified name equal to a target's header name is that
//     target; then, in ORDER BY and in what is analysed after the query,
//     the select list's column references (find_parsed_attr);
//  3. the FROM relations in order, each scored (lower wins; a match by a
//     relation's alias, and score 1, end the search): alias + exposed name
//     at once; R's name without alias 1, with alias 2; unqualified own or
//     exposed name 3; through the column under a join or sub-query column 4
//     to 6. A tie with an earlier relation's best score is ambiguous (969);
//  4. pseudo columns of the single base table (unqualified) or of the
//     first base table the qualifier names;
//  5. in WHERE, CONNECT BY, GROUP BY and HAVING, the select list's column
//     references (find_parsed_attr): there an alias reads only a name that
//     is no column of the FROM relations;
//  6. nothing: 220 is recorded in the thread (not raised) and null returned.
// A found column is the query's existing reference to it when there is one.
// Without hidden_ok (attr_in) a qualifier matches only an alias or the name
// of a relation without alias: scores 2 and 5 and their select-list ranks
// are passed over, and a qualified pseudo column needs such a relation too.
namespace {

Expr *attr_in(Query *q, int schema_id, const char *rel, const char *col, bool hidden_ok) {
  clear_saved_error();
  if (q == nullptr || col == nullptr) {
    record_not_found(col);
    return nullptr;
  }
  if (q->in_returning) {
    bool handled = false;
    Expr *e = parse_returning_attr(q, rel, col, &handled);
    if (handled) return e;
  }
  // WHERE, CONNECT BY, GROUP BY and HAVING read the FROM relations before
  // the select list, so that an alias never hides a column there; ORDER BY
  // and what is analysed after the query (the VALUES of a multi-table
  // INSERT) read the select list first.
  const bool columns_first = q->stage == QSTAGE_WHERE || q->stage == QSTAGE_GROUP;
  if (q->stage == QSTAGE_ORDER && rel == nullptr) {
    foreach_cell(c, q->targets) {
      Expr *e = static_cast<Expr *>(lfirst(c));
      if (e->name && cata_name_eq(e->name, col)) return e;
    }
  }
  if (q->stage != QSTAGE_TARGETS && !columns_first) {
    if (Expr *e = find_parsed_attr_in(q->targets, schema_id, rel, col, hidden_ok)) return e;
  }
  Relation *best_rel = nullptr;
  int best_col = -1, best_score = 1000;
  foreach_cell(c, q->from_list) {
    Relation *R = static_cast<Relation *>(lfirst(c));
    int found = -1, score = 0;
    if (rel != nullptr && R->alias && cata_name_eq(rel, R->alias)) {
      if (schema_id != 0 && rel_schema(R) != schema_id) continue;
      for (int i = 0; i < R->column_count; i++)
        if (!R->column_map[i]->hidden && cata_name_eq(visible_name(R->column_map[i]), col))
          return column_ref(q, R, i);
      continue;
    }
    if (rel != nullptr && R->name && cata_name_eq(rel, R->name) && (schema_id == 0 || rel_schema(R) == schema_id)) {
      if (!hidden_ok && R->alias != nullptr) continue;
      for (int i = 0; i < R->column_count; i++)
        if (!R->column_map[i]->hidden && cata_name_eq(R->column_map[i]->name, col)) {
          found = i;
          score = R->alias ? 2 : 1;
          break;
        }
      if (score == 1) return column_ref(q, R, found);
    } else {
      if (rel != nullptr && R->tag == T_RSubQry && R->alias != nullptr) continue;
      int deep_hits = 0;
      for (int i = 0; i < R->column_count; i++) {
        const RColumn *rc = R->column_map[i];
        if (rc->hidden) continue;
        int s = 0;
        if (rel == nullptr && (schema_id == 0 || rel_schema(R) == schema_id) &&
            (cata_name_eq(visible_name(rc), col) || cata_name_eq(rc->name, col)))
          s = 3;
        else if ((R->tag == T_RSubJoin || (R->tag == T_RSubQry && !static_cast<RSubQry *>(R)->from_view))) {
          s = underlying_score(rc, rel, col, hidden_ok);
          if (s != 0 && schema_id != 0) {
            ExprAttr *u = underlying(rc);
            if (u->rel->schema_id != schema_id) s = 0;
          }
        }
        if (s == 0) continue;
        if (s == 3) {  // the first direct match of a relation wins within it
          if (score == 0 || score > 3) {
            score = 3;
            found = i;
          }
          break;
        }
        if (score == 0 || s < score) {
          score = s;
          found = i;
          deep_hits = 1;
        } else if (s == score) {
          if (s >= 5 && ++deep_hits > 1) raise_name_err(rel, col);
        }
      }
    }
    if (score == 0) continue;
    if (score == best_score) raise_name_err(rel, col);
    if (score < best_score) {
      best_score = score;
      best_rel = R;
      best_col = found;
    }
  }
  if (best_rel != nullptr) return column_ref(q, best_rel, best_col);

  const int pseudo = get_pseudo_field_no(col);
  if (pseudo >= -6 && pseudo <= -1) {
    if (rel == nullptr) {
      if (q->from_list && q->from_list->next == nullptr) {
        Relation *R = static_cast<Relation *>(lfirst(q->from_list));
        if (R->tag == T_RTable) return column_ref(q, R, pseudo);
      }
    } else {
      foreach_cell(c, q->from_list) {
        Relation *R = static_cast<Relation *>(lfirst(c));
        if (R->tag != T_RTable) continue;
        if ((R->alias && cata_name_eq(rel, R->alias)) ||
            (R->name && cata_name_eq(rel, R->name) && (hidden_ok || R->alias == nullptr))) {
          Table *t = static_cast<RTable *>(R)->object;
          if (t != nullptr && t->table_type == TAB_REMOTE) return column_ref(q, R, R->column_count + 1 + pseudo);
          return column_ref(q, R, pseudo);
        }
      }
    }
  }
  if (columns_first) {
    if (Expr *e = find_parsed_attr_in(q->targets, schema_id, rel, col, hidden_ok)) return e;
  }
  record_not_found(col);
  return nullptr;
}

}  // namespace

Expr *parse_attr(Query *q, int, int schema_id, const char *rel, const char *col) {
  return attr_in(q, schema_id, rel, col, true);
}

namespace {

// Marks e's owning queries in every query from q out to (not including)
// the owner.
void mark_outer(Query *q, Expr *e) {
  if (q == nullptr || e == nullptr) return;
  traver_expr(e, pick_above_qry, q, nullptr);
}

bool encloses(Query *outer, Query *q) {
  for (Query *p = q ? q->parent : nullptr; p; p = p->parent)
    if (p == outer || p->level == outer) return true;
  return false;
}

}  // namespace

char pick_above_qry(Expr *e, void *qp, void *) {
  Query *q = static_cast<Query *>(qp);
  if (e == nullptr || e->tag != T_ExprAttr) return 1;
  Query *owner = reinterpret_cast<ExprAttr *>(e)->query;
  if (owner == nullptr || !encloses(owner, q)) return 1;
  for (Query *x = q; x != nullptr && x != owner && x->level != owner; x = x->parent)
    if (!member(owner, x->outer_refs)) x->outer_refs = lappend(x->outer_refs, owner);
  return 1;
}

namespace {

// Reads a column with lookup in q, then in each enclosing query outward; a
// column found in an enclosing query is marked an outer reference of q. The
// walk stops at an error other than "no such column".
template <typename Lookup>
Expr *attr_outward(Query *q, Lookup lookup) {
  for (Query *p = q; p != nullptr; p = p->parent) {
    Expr *e = lookup(p);
    if (e != nullptr) {
      if (p != q) mark_outer(q, e);
      return e;
    }
    if (curr_thd()->err_level >= 2 && curr_thd()->err_no != ERR_FIELD_NO_EXIST) return nullptr;
  }
  return nullptr;
}

}  // namespace

// pqry_parse_attr: parse_attr in q, then in each enclosing query outward; a
// column of an enclosing query is an outer reference of every query between.
Expr *pqry_parse_attr(Query *q, int db, int schema_id, const char *qualifier, const char *column) {
  const char *rel = qualifier;
  if (qualifier != nullptr) {
    const char *dot = std::strrchr(qualifier, '.');
    if (dot != nullptr) rel = dot + 1;
  }
  return attr_outward(q, [&](Query *p) { return parse_attr(p, db, schema_id, rel, column); });
}

// qualified_attr_outward: a qualified name read by alias first. From q
// outward, the first query in which a relation whose alias is rel, or that
// is the object rel without an alias, has the column gives it; the name of
// a relation that carries another alias is not tried here, so a
// sub-query's "FROM t s" does not capture an enclosing "t.c". Null (error
// 220 recorded) when no query has such a column; the caller then reads the
// name level by level as parse_attr does, where a hidden name still
// matches (innermost first).
Expr *qualified_attr_outward(Query *q, int schema_id, const char *rel, const char *col) {
  if (rel == nullptr) {
    record_not_found(col);
    return nullptr;
  }
  return attr_outward(q, [&](Query *p) { return attr_in(p, schema_id, rel, col, false); });
}

PlIdentResolver pl_ident_resolver = nullptr;

// parse_pqry_ident: the name read in the enclosing query; at the outermost
// query, a PL variable when the PL compiler analyses the statement.
Expr *parse_pqry_ident(Query *q, Ident *ident) {
  if (q == nullptr) return nullptr;
  if (q->parent == nullptr) {
    Expr *e = pl_ident_resolver != nullptr ? pl_ident_resolver(q, ident) : nullptr;
    if (e != nullptr) clear_saved_error();
    return e;
  }
  Expr *e = parse_ident(q->parent, reinterpret_cast<Node *>(ident));
  if (e != nullptr) mark_outer(q, e);
  return e;
}

namespace {

Ident *next_part(Ident *i) { return reinterpret_cast<Ident *>(i->next); }

bool is_call(Ident *i) { return i != nullptr && i->part_kind == IDENT_CALL; }

Expr *rownum(Query *q) {
  if (q->stage != QSTAGE_TARGETS && q->stage != QSTAGE_WHERE) zp_raise(ZP_ERROR, kErrRownumClause, "ROWNUM");
  ExprRownum *r = new_node<ExprRownum>(T_ExprRownum);
  r->name = const_cast<char *>("ROWNUM");
  r->type = get_type(TID_I4);
  r->typmod = -1;
  r->query = q->level;
  q->uses_rownum = true;
  if (q->level != nullptr) q->level->uses_rownum = true;
  return reinterpret_cast<Expr *>(r);
}

// [schema.]sequence.CURRVAL reads as the call CURRVAL('[schema.]sequence'):
// the session's last NEXTVAL of the sequence (1331 before the first). The
// call names sequences of the current database only: one of another
// database is not supported (245).
Expr *seq_curr_expr(Query *q, Ident *id, Ident *seq, bool other_db) {
  if (other_db) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  std::string text = seq->name;
  if (seq != id) {
    Ident *schema = id;
    while (next_part(schema) != seq) schema = next_part(schema);
    text = std::string(schema->name) + "." + text;
  }
  Node *call = ident_call_chain("CURRVAL", lappend(nullptr, const_str(mc_strdup(curr_mem(), text.c_str()))));
  LocNode *to = reinterpret_cast<LocNode *>(call);
  const LocNode *from = reinterpret_cast<const LocNode *>(id);
  to->start_offset = from->start_offset;
  to->end_offset = from->end_offset;
  to->start_pos = from->start_pos;
  to->end_pos = from->end_pos;
  return parse_ident(q, call);
}

// The stored-routine readings of a name of several parts, first being the
// part after a schema taken: a stored function of the schema; for a name
// without schema whose second part is no call, the second part as a
// function of the schema the first part names; a package member; a
// user-defined type call.
Expr *parse_routine_readings(Query *q, int db, int schema_id, Ident *first) {
  if (!proc_catalog_open()) return nullptr;
  if (Expr *e = parse_proc_call(q, db, schema_id, first)) return e;
  Ident *second = next_part(first);
  if (schema_id == 0 && second != nullptr && !is_call(second) && second->name != nullptr) {
    const int sid = get_schema_id(db, first->name);
    if (sid > 0)
      if (Expr *e = parse_proc_call(q, db, sid, second)) return e;
  }
  if (Expr *e = parse_pack_call(q, db, schema_id, first)) return e;
  return parse_udt_call(q, db, schema_id, first);
}

}  // namespace

// parse_ident: the readings of a name, in this order.
//  A parameter reference: a request parameter (one part); else 621.
//  One part: a column; a select-list alias; a built-in function without
//    arguments; ROWNUM (select list and WHERE only, else 1159); a stored
//    function without arguments; a hierarchical pseudo column; the same name in the enclosing query.
//  Several parts: a leading schema (three parts or more, unless a call
//    follows); then relation.column, else (no schema) column.member;
//    NEXTVAL; sequence.CURRVAL; a built-in call, then a hierarchical pseudo column called
//    with arguments; a stored function (also schema.function), a package
//    member, a type call; last the enclosing query.
//  Nothing: null (the dispatcher raises).
Expr *parse_ident(Query *q, Node *n) {
  Ident *id = reinterpret_cast<Ident *>(n);
  clear_saved_error();
  Thd *thd = curr_thd();
  const int db = thd->db_id;
  int parts = 0;
  for (Ident *i = id; i; i = next_part(i)) ++parts;
  if (id->part_kind == IDENT_PARAM) {
    if (parts == 1) return parse_qry_param(q, n);
    zp_raise(ZP_ERROR, kErrParamRef, strof(n));
  }
  if (id->part_kind == 2 || id->part_kind == 3) zp_raise(ZP_ERROR, EXPR_ERR, strof(n));
  if (parts == 1) {
    if (Expr *e = parse_attr(q, db, 0, nullptr, id->name)) return e;
    foreach_cell(c, q->targets) {
      Expr *e = static_cast<Expr *>(lfirst(c));
      if (e->name && cata_name_eq(e->name, id->name)) return e;
    }
    if (Expr *e = parse_sys_func(q, id)) return e;
    if (cata_name_eq(id->name, "ROWNUM")) return rownum(q);
    if (Expr *e = parse_proc_call(q, db, 0, id)) return e;
    if (Expr *e = parse_pack_call(q, db, 0, id)) return e;
    if (Expr *e = parse_udt_call(q, db, 0, id)) return e;
    if (Expr *e = parse_ltree_psedu(q, id)) return e;
    Thd *t = curr_thd();
    const int32_t lvl = t->err_level, no = t->err_no;
    if (Expr *e = parse_pqry_ident(q, id)) return e;
    if (lvl >= 2 && t->err_level < 2) set_error(lvl, no, id->name);
    return nullptr;
  }
  Ident *first = id;
  int schema_id = 0;
  int db_id = db;
  if (first->name == nullptr) zp_raise(ZP_ERROR, EXPR_ERR, strof(n));
  if (parts >= 4 && !is_call(next_part(first)) && !is_call(next_part(next_part(first)))) {
    DBInfo info{};
    if (get_db_info(first->name, info)) {
      db_id = info.db_id;
      first = next_part(first);
      --parts;
    }
  }
  if (parts >= 3 && !is_call(next_part(first))) {
    int sid = get_schema_id(db_id, first->name);
    if (sid != 0) {
      schema_id = sid;
      first = next_part(first);
      --parts;
    }
  }
  Ident *second = next_part(first);
  if (first->name == nullptr || second == nullptr) zp_raise(ZP_ERROR, EXPR_ERR, strof(n));
  if (!is_call(second)) {
    if (second->name == nullptr) zp_raise(ZP_ERROR, EXPR_ERR, strof(n));
    Expr *e = qualified_attr_outward(q, schema_id, first->name, second->name);
    if (e == nullptr) e = parse_attr(q, db_id, schema_id, first->name, second->name);
    Ident *rest = next_part(second);
    if (e == nullptr && schema_id == 0) {
      Thd *t = curr_thd();
      const int32_t lvl = t->err_level, no = t->err_no;
      e = parse_attr(q, db, 0, nullptr, first->name);
      if (e != nullptr) rest = second;
      else if (lvl >= 2) set_error(lvl, no, second->name);
    }
    if (e != nullptr) {
      if (rest != nullptr) {
        // A scalar column has no members: column.NEXTVAL asks for the
        // column's serial sequence (227 when it has none). Members of
        // composite values are read by the member analysis.
        ExprAttr *a = e->tag == T_ExprAttr ? reinterpret_cast<ExprAttr *>(e) : nullptr;
        Table *t = (a != nullptr && a->rel != nullptr && a->rel->tag == T_RTable) ? static_cast<RTable *>(a->rel)->object : nullptr;
        if (t != nullptr && a->col_no >= 0 && a->col_no < t->field_num && !is_call(rest) && next_part(rest) == nullptr &&
            rest->name != nullptr && cata_name_eq(rest->name, "NEXTVAL")) {
          const Field &f = t->fields[a->col_no];
          if (!f.is_serial) zp_raise(ZP_ERROR, ERR_NOT_SERIAL, f.name);
          if (f.seq != nullptr && !f.seq->temp) return seq_next_expr(q, f.seq, "NEXTVAL");
        }
        return parse_member(q, e, rest);
      }
      return e;
    }
    if (cata_name_eq(second->name, "CURRVAL") && next_part(second) == nullptr &&
        get_obj_info(db_id, schema_id, first->name).obj_type == OBJ_SEQUENCE)
      return seq_curr_expr(q, id, first, db_id != db);
    if (cata_name_eq(second->name, "NEXTVAL") &&
        get_obj_info(db_id, schema_id, first->name).obj_type == OBJ_SEQUENCE) {
      Ident *more = next_part(second);
      if (more != nullptr && !(is_call(more) && more->args == nullptr && next_part(more) == nullptr))
        zp_raise(ZP_ERROR, kErrNextvalPart, strof(n));
      // The sequence under its object lock (S); one dropped meanwhile goes
      // on to the remaining readings.
      if (Sequence *seq = open_sequence(db_id, schema_id, first->name, 1)) return seq_next_expr(q, seq, "NEXTVAL");
    }
    if (Expr *e = parse_routine_readings(q, db_id, schema_id, first)) return e;
    return parse_pqry_ident(q, id);
  }
  if (parts == 2) {
    if (Expr *e = parse_sys_func(q, first)) return e;
    if (Expr *e = parse_ltree_psedu(q, first)) return e;
  }
  if (Expr *e = parse_routine_readings(q, db_id, schema_id, first)) return e;
  return parse_pqry_ident(q, id);
}
