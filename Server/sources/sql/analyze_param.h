// Request parameters in statements: the parameter expressions of "?" and
// ":name" placeholders, their registration on the statement's outermost
// query, and their folding into constants when the request carries their
// values; also the flag of parameters that stand in secret places.
#pragma once

#include "parser/expr_nodes.h"

struct Node;
struct Request;
struct ZPParam;

// Whether the current request carries parameter values for exactly one row
// (one group, at least one parameter).
bool req_params_bindable();
// The parameter expression of identifier node n (a "?" or ":name"); any
// other node raises 631.
Expr *parse_qry_param(Query *q, Node *n);
// Registers p on the parameter list of q's outermost query, kept sorted by
// position.
void add_query_param(Query *q, ExprParam *p);
// The constant that parameter p has in the current request (first group).
Expr *param2const(Query *q, Expr *p);
// The type that a request parameter's type id names; null when none.
TType *param_type_of_id(int32_t id);

// Flags parameter p as standing in a secret place (a password, a key): its
// position joins the outermost query's secret list and the calling thread's
// log writers print its value as "******".
void flag_secret_param(Query *q, Expr *p);
// Hands the secret flags kept on q's outermost query to the calling
// thread's log writers again (a later execution of a prepared statement).
void note_query_secret_params(Query *q);
