// Stand-ins of the request-parameter analysis, which is not built yet:
// parameters themselves raise "not supported" (245) when analysed, so these
// are reached only through a parameter node made elsewhere.
#pragma once

#include "parser/expr_nodes.h"

// Whether the current request carries parameter values for exactly one row
// (one group, at least one parameter).
bool req_params_bindable();
// The constant of the bound value of parameter p.
Expr *param2const(Query *q, Expr *p);
