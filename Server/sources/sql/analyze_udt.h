// The analysis of names over user-defined types: constructor calls
// (pt(1, 2), iarr(), schema.pt(...)) and the members of a composite
// value (p.x, t.p.y).
#pragma once

struct Expr;
struct Ident;
struct Query;

// The member chain rest after the analysed value e, in turn: attributes
// and member methods of object values (737 for an unknown attribute);
// fields of records (an unknown one gives null: the name means something
// else); elements of VARRAY and nested-table values (v(2), the index cast
// to INTEGER) and of index-by tables (the key cast to the key type); 1080
// for a named index; 245 for a member of a value that has none.
Expr *parse_member(Query *q, Expr *e, Ident *rest);
