// Calls of stored routines in SQL: the actual arguments, their binding to a
// routine's formal parameters (named or positional notation, defaults,
// casts), the call node and the reading of an identifier as a stored
// function call. Packages and user-defined types are not stored yet: their
// readings give null.
#pragma once

struct Ident;
struct List;
struct Node;
struct Query;
struct StoredProc;
struct Expr;

// One actual argument: its name (named notation; null when positional), the
// analysed value and the grammar's expression.
struct ActualArg {
  char *name;
  Expr *value;
  Node *raw;
};

// Contract: the arguments of a call, all in one notation: named (the first
// is a name => value pair: every one must be, else 1076 with an empty name)
// or positional (none may be named, else 1076). Each value is analysed; a
// value that analyses to nothing or to an untyped value raises 1079 with
// the argument's name or printed text. Returns a List of ActualArg*.
List *parse_rparams(Query *q, List *raw);

// One more counted reference to sp, given back at the end of the request
// (a call node built over a routine record someone else owns).
void hold_routine_for_request(StoredProc *sp);

// Contract: one cast value per formal parameter of sp, in declaration
// order. Named notation (no arguments, or named ones): each formal takes
// the last argument of its name, else its default (analysed anew), else
// 1077 (routine, parameter); names that match no formal are ignored; a
// positional argument among them raises 1076. Positional notation: the
// arguments in order, a missing trailing one its formal's default; neither,
// or arguments left over, raise 548. A value that cannot be cast to its
// formal's type raises 545 with the formal's name.
List *parse_proc_params(Query *q, StoredProc *sp, List *actuals);

// The call node of a stored function: ExprFunc with the routine in place
// of the built-in's record (kind 1), appended to the query's shared
// expressions; the query runs serially.
Expr *make_proc_call_expr(Query *q, StoredProc *sp, List *actuals);

// Contract: id read as a call of a stored function of schema (0: the
// current schema, then the public synonyms), opened under its shared
// object lock, which the transaction keeps. Null when no routine has the
// name. A routine that is not usable raises 870, a procedure 1078, a
// pipelined function outside FROM 245, a caller without EXECUTE on it 168;
// parts after the call read members of its value (309 for none).
Expr *parse_proc_call(Query *q, int db, int schema, Ident *id);
// id.member[(args)] read as a call of a member function of package id (of
// schema, else a system package of database 1): null when id is no package
// or has no such member; a private member raises 8016, one that is not
// usable 793, a procedure 1078, a pipelined member outside FROM 245, a
// caller without EXECUTE on the package 168; parts after the call read
// members of its value as for a stored function.
Expr *parse_pack_call(Query *q, int db, int schema, Ident *id);
// User-defined types are not stored yet: always null.
Expr *parse_udt_call(Query *q, int db, int schema, Ident *id);
