// The analysis of names over user-defined types: constructor calls
// (pt(1, 2), iarr(), schema.pt(...)) and the members of a composite
// value (p.x, t.p.y).
#pragma once

struct Expr;
struct Ident;
struct Query;

// The member chain rest after the analysed value e: attributes of object
// values and elements of VARRAY and nested-table values (v(2), the index
// cast to INTEGER; 1080 for a named one) in turn; 737 for an unknown
// attribute, 245 for a method call or a member of a value that has none.
Expr *parse_member(Query *q, Expr *e, Ident *rest);
