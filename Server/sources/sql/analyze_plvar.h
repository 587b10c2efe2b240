// PL variables in embedded statements. While the PL compiler analyses a
// statement of a unit, a name that neither a column, a select-list alias, a
// routine nor an enclosing query of the statement resolves is offered to the
// resolver the PL layer installs at start-up. The resolver answers with the
// parameter expression that stands for the variable (and marks the raw
// identifier as a parameter), or null when the name is no PL variable or no
// compilation runs on the thread.
#pragma once

struct Expr;
struct Ident;
struct Query;

// root is the statement's outermost query; id the head of the name chain.
using PlIdentResolver = Expr *(*)(Query *root, Ident *id);
extern PlIdentResolver pl_ident_resolver;
