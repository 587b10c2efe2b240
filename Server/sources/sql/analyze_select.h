// The analysis of a SELECT statement: its FROM relations (tables, FROM
// sub-queries, WITH items and joins), the resolution of column names, the
// select list and the clauses (WHERE, GROUP BY, HAVING, ORDER BY, LIMIT,
// FOR UPDATE), and the aggregate calls placed at their owning level.
// parse_select itself is declared in catalog/analysis_iface.h, where the
// catalog's dependency registration reaches it.
#pragma once

#include <cstdint>

#include "catalog/analysis_iface.h"
#include "parser/expr_nodes.h"
#include "parser/relation.h"

struct Aggre;
struct Ident;
struct Node;
struct SelectStmt;
struct TabNode;

// A position in a query's grouping expressions (tag 212).
constexpr int32_t TAG_GROUPREF = 212;
struct GroupRef {
  NodeTag tag;
  int32_t position;
};

// Access kinds of a FROM item.
enum { REL_READ = 0, REL_INSERT = 1, REL_UPDATE = 2, REL_DELETE = 3, REL_MERGE = 7 };

// ---- FROM clause ---------------------------------------------------------------------------
void parse_from_clause(Query *q, List *items, int access);
// One raw FROM item (table name, FROM sub-query, join); null for a raw node
// of another kind.
Relation *parse_relation(Query *q, Node *item, int access);
// A table by name; null when no table of that name exists.
Relation *parse_rtable(Query *q, TabNode *item, int access);
// The relation of q's FROM list that a qualified name denotes, or null.
Relation *find_parsed_relation(Query *q, const char *name, int access);
Relation *get_member_relation(Relation *r, int schema_id, const char *name, int access);
bool cmp_rela_name(Relation *r, const char *name);
RSubJoin *as_join(Relation *r);
Relation *get_join_member(RSubJoin *join, const char *name);
// The AND chain of "=" over pairs of column references.
Expr *parse_join_using_clause(Query *scope, List *left_cols, List *right_cols);
// Re-points a column reference of a member of join at the join's column.
Expr *redir_ora_join_expr(Expr *e, Query *q, RSubJoin *join);
Expr *redir_ora_join_base_expr(Expr *e, Expr *from, Expr *to);

// ---- names ---------------------------------------------------------------------------------
// (parse_ident, parse_attr and pqry_parse_attr: sql/expr_iface.h until all
// the analysers have their own headers.)
Expr *find_parsed_attr(List *exprs, int schema_id, const char *rel, const char *col);
Expr *parse_pqry_ident(Query *q, Ident *ident);
// A hierarchical pseudo column (LEVEL, CONNECT_BY_ISCYCLE, CONNECT_BY_ISLEAF,
// CONNECT_BY_SIBLINGS, CONNECT_BY_ROOT(x), SYS_CONNECT_BY_PATH(x, sep) or
// CONNECT_BY_PATH(x, sep)): its one node in q's shared expressions, or null
// when ident names none (analyze_ltree.cpp).
Expr *parse_ltree_psedu(Query *q, Ident *ident);
// Visitor (traver_expr): adds the owning query of an outer column reference
// to the outer_refs of q (a Query*).
char pick_above_qry(Expr *e, void *q, void *extra);
// 969 "rel.col" (col alone without rel).
[[noreturn]] void raise_name_err(const char *rel, const char *col);

// ---- SELECT clauses ------------------------------------------------------------------------
List *parse_targets(Query *q, SelectStmt *stmt);
// raw: the grammar's select list when q's targets came from it (its error
// then points at the item), null otherwise.
void check_target_list(Query *q, List *raw = nullptr);
// The grouping expression of q that e is, itself or under another name (a
// select-list item's renamed copy of it); null when e is none of them.
Expr *group_key_of(Query *q, Expr *e);
List *parse_group(Query *q, List *items);
void parse_order(Query *q, List *items);
void parse_limit(Query *q, Node *value, bool is_count);
void parse_for_update(Query *q, List *items);
void parse_with_list(Query *q, List *items);

// ---- set operations ------------------------------------------------------------------------
// (parse_setop: catalog/analysis_iface.h beside parse_select.)
// One node of a set operation's tree under q: a branch RSubQry or an RSetOp
// whose two sides are matched and cast to common types.
Relation *parse_setop_tree(Query *q, SelectStmt *stmt);
// A new SELECT level for parse_select and parse_setop (see there).
Query *new_select_level(Query *parent, SelectStmt *stmt, int pt, List *outer_params);
// Target col of every branch under r cast to type (column entries follow).
void cast_src_expr(Relation *r, int col, DType &type);
// Every branch under r: new target i is the old target order[i], i < count.
void rearrange_target(Relation *r, int *order, int count);
// Every branch under r keeps its first count targets.
void truncate_target(Relation *r, int count);

// ---- aggregates ----------------------------------------------------------------------------
// The reference that reads aggregate a over args (the analysed argument,
// then the extra arguments) placed at its owning level; order is the raw
// ordering list of the call.
Expr *parse_aggr(Query *q, Aggre *a, List *args, bool star, bool distinct, List *order);
// MIN and MAX over a BINARY argument raise 237 (the type has no order).
void check_ranked_aggr_arg(const Aggre *a, const TType *arg_type);
// Whether e holds an aggregate call owned by level (aggregate arguments not
// entered).
bool expr_has_aggr_of(Expr *e, Query *level);
// The analysed ordering key of a raw SortByNode (positions read from q's
// targets; code is the error of a bad position).
SortItem *make_sort_item(Query *q, Node *raw, Expr **expr_out);
