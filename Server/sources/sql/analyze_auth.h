// The privileges of an analysed query: check_access_auth decides them for
// the current user now; the collectors describe them as an AuthChk tree
// (catalog/analysis_iface.h) kept with stored objects and evaluated when
// those are used. Every single question goes to sys_check_auth.
#pragma once

#include <cstdint>

#include "catalog/analysis_iface.h"
#include "parser/expr_nodes.h"

struct Relation;
struct RSetOp;

// Actions of the checks and of the AuthChk leaves.
enum { AUTH_ACT_SELECT = 0, AUTH_ACT_INSERT = 1, AUTH_ACT_UPDATE = 2, AUTH_ACT_DELETE = 3 };

// The action code sys_check_auth takes for an action above: the row
// actions are its actions 0 to 3 themselves (sys_check_auth maps them to
// the privilege bits); an evaluator of stored trees asks with it too.
int auth_privilege_code(int action);

// The object id of column col of table (or view) id: 1024 * id + col,
// computed in 64 bits. Above INT32_MAX no grant can name the column and
// only the table's privilege decides.
inline int64_t column_obj_id(int32_t id, int32_t col) { return 1024LL * id + col; }

// Raises 168 when the current user lacks a privilege the query needs:
// writing its target(s) and reading everything it reads (FROM, USING and
// join relations, every column of a condition, a value, a select list or a
// RETURNING list, source queries and sub-queries).
void check_access_auth(Query *q);
// SYS_ENCRYPTORS is read with the security officer's privilege (action 47)
// alone, in every check and collected tree.
bool check_relations_auth(int user, List *relations, int action);
bool check_relation_auth(int user, Relation *r, int action);
// The column privilege of a column reference (anything else passes): the
// column of the base table or view under it (through joins: every column
// the join column is made of).
bool check_field_auth(int user, Expr *column, int action);
// check_access_auth on every branch query of a set operation.
void check_set_auth(RSetOp *tree);
// Walk visitor (traver_check_expr): 1 at a column reference the current
// user (q's checker) can read neither through its table nor its column,
// -1 elsewhere.
signed char non_authority(Expr *e, void *q, void *unused);

// The trees (allocated from ctx; null when nothing is needed).
AuthChk *collect_access_auth(MemCtx *ctx, Query *q);
AuthChk *collect_relations_auth(MemCtx *ctx, List *relations, int action);
AuthChk *collect_relation_auth(MemCtx *ctx, Relation *r, int action);
AuthChk *collect_attrs_auth(MemCtx *ctx, List *exprs, int action);
AuthChk *collect_set_auth(MemCtx *ctx, RSetOp *tree);
// collect_expr_auth: catalog/analysis_iface.h.
