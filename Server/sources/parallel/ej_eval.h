// Each ejector's own copy of the expressions it evaluates, and the values
// the query's thread computes for it.
//
// Task workers have no session: statement parameters (bind variables and
// the PL variables of embedded SQL), the session's facts that stay fixed for
// a statement (the statement clock, the user, the schema), and sub-queries
// that do not depend on the outer row are computed on the query's thread
// while the ejectors are created, and the copies carry them as constants.
// Every ejector copies its expressions into its own memory (IN lists with
// their constant sets), so no two workers share an expression node.
#pragma once

#include <cstdint>

#include "parser/eval_nodes.h"

struct MemCtx;

// While the query's thread creates ejectors: the workspace of the plan
// being run (the uncorrelated sub-queries keep their state there) and the
// context the values are computed in. Each value is computed once per
// scope and copied into every ejector that reads it.
class EjFoldScope {
 public:
  explicit EjFoldScope(char *ws);
  ~EjFoldScope();
  EjFoldScope(const EjFoldScope &) = delete;
  EjFoldScope &operator=(const EjFoldScope &) = delete;

  // The value of a node computed on the query's thread (cached per node).
  const ZPVar *value_of(Eval *e);

  char *ws;
  MemCtx *mem;
  EjFoldScope *saved;

 private:
  struct Entry {
    Eval *node;
    ZPVar value;
  };
  Entry *entries = nullptr;
  int count = 0, cap = 0;
};

// Contract: a deep copy of e in ctx: every node of the tree is new, with
// its arrays, lists, CASE arms, constants and IN sets; type ids, column
// numbers, compare functions and operator and function records are shared.
// Statement parameters, the statement-constant session calls (see
// ej_session_const) and uncorrelated scalar sub-queries become constants
// of their value on this thread; a sub-query needs the creating scope's
// workspace (245 without one). Kinds the copy does not know (none pass
// ej_expr_ok) are shared as they stand. Null gives null; the source is not
// changed.
Eval *dup_eval(MemCtx *ctx, Eval *e);
// A new array in ctx of n copies (null for a null array).
Eval **dup_evals(MemCtx *ctx, Eval **e, int n);

// Whether a built-in call is one of the session's facts fixed for a
// statement (MTHD_STMT_CONST: the statement clock, the user, the database
// and schema) with constant arguments: computed on the query's thread.
bool ej_session_const(const EvFuncall *f);

// Contract: whether every node of e can be evaluated by a task worker from
// its own copy: kinds the walk knows, built-in calls that need no session
// (or are statement constants), parameters, IN lists and uncorrelated
// scalar sub-queries. Row numbers, correlated or non-scalar sub-queries,
// PL members, grouping functions and user functions keep a tree serial.
bool ej_expr_ok(Eval *e);
bool ej_exprs_ok(Eval **e, int n);
// The check of ej_expr_ok for the one node e, its children not looked at
// (for walks that admit more, such as a sub-query worker's own ROWNUM).
bool ej_expr_node_ok(Eval *e);
