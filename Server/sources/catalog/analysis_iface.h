// What the dependency registration uses of the semantic analysis: the
// analysis of a SELECT statement and the tree of objects an analysed
// expression uses (its access checks).
// parse_select, parse_setop and collect_expr_auth are defined by the SQL
// analysis (sql/analyze_select.cpp, sql/analyze_setop.cpp, sql/analyze_auth.cpp).
// AuthChk is laid out as the analysis builds it, so that trees can be made
// by hand.
#pragma once

#include <cstdint>

struct Expr;
struct List;
struct MemCtx;
struct Node;
struct Query;

// One node of an access-check tree. Inner nodes have kind 57 (both
// sub-trees) or 58 (either sub-tree) and join left and right; any other
// kind is a leaf's action, and the leaf names one object. A column leaf has
// type 6 (table column) or 28 (view column), schema and owner 0.
enum { AUTH_BOTH = 57, AUTH_EITHER = 58 };
struct AuthChk {
  int32_t kind;
  union {
    struct {
      int32_t obj_id;
      int32_t schema_id;
      int32_t owner_id;
      int8_t obj_type;
    } leaf;
    struct {
      AuthChk *left;
      AuthChk *right;
    } node;
  };
};

inline bool auth_is_inner(const AuthChk *a) { return a->kind == AUTH_BOTH || a->kind == AUTH_EITHER; }

// Analyses a raw SELECT statement (outer query, prepare type and list as the
// caller gives them: null, 0, null here); the analysed query.
Query *parse_select(Query *outer, Node *stmt, int prepare_type, List *list);
// Analyses a raw SELECT statement that carries a set operation (UNION,
// INTERSECT, EXCEPT); parse_select hands such a statement here, so either
// entry takes both forms.
Query *parse_setop(Query *outer, Node *stmt, int prepare_type, List *list);
// The access checks of an analysed expression, allocated from ctx; null when
// none.
AuthChk *collect_expr_auth(MemCtx *ctx, Expr *e, int action);
