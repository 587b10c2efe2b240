// The expression visitors that turn "(+)" outer-join conditions into joins.
#pragma once

#include "parser/expr_nodes.h"

struct RSubJoin;

// A column reference to the left or right member of join re-pointed at the
// join's column for the same member column (q's reference of that name, or
// a new one); anything else unchanged.
Expr *redir_ora_join_expr(Expr *e, Query *q, RSubJoin *join);
// to when e is from, else e.
Expr *redir_ora_join_base_expr(Expr *e, Expr *from, Expr *to);
