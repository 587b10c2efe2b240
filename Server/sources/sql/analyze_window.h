// Window functions (analyze_window.cpp): a call with OVER becomes a window
// node (ExprWindowFunc) on its query level's window-function list.
// parse_window_func itself is declared in sql/expr_iface.h, where the
// expression dispatcher reaches it.
#pragma once

#include "parser/expr_nodes.h"

struct Aggre;
struct WindowExpr;

// The window node of aggregate a over arg, an argument already analysed
// (cast to the aggregate's argument type here), with the OVER clause raw.
Expr *parse_expr_window_func(Query *q, WindowExpr *raw, Aggre *a, Expr *arg);
// The operator ("+" or "-") of a RANGE bound for frame options options, the
// first ordering key's direction (1 ascending) and the bound (start or end).
const char *get_opname(int options, int direction, bool start);
// Whether e holds a window function of level.
bool expr_has_window_of(Expr *e, Query *level);
