// Window functions: a call followed by OVER (ranking, offset, FIRST_VALUE,
// LAST_VALUE or an aggregate) analysed into a window node on its query
// level's window-function list, from which the planner builds the window
// operator.
#include <cstring>

#include "catalog/table.h"
#include "executor/window.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "parser/gram_nodes.h"
#include "parser/sql_print.h"
#include "parser/walkers.h"
#include "sql/analyze_oper.h"
#include "sql/analyze_select.h"
#include "sql/analyze_window.h"
#include "sql/expr_iface.h"
#include "sql/parse_expr.h"
#include "types/cast.h"
#include "types/registry.h"
#include "types/type_table.h"

namespace {

struct WinKindName {
  const char *name;
  int32_t kind;
};
constexpr WinKindName kWinKindNames[] = {
    {"ROW_NUMBER", WIN_ROW_NUMBER}, {"RANK", WIN_RANK},         {"DENSE_RANK", WIN_DENSE_RANK},
    {"NTILE", WIN_NTILE},           {"LEAD", WIN_LEAD},         {"LAG", WIN_LAG},
    {"FIRST_VALUE", WIN_FIRST_VALUE}, {"LAST_VALUE", WIN_LAST_VALUE},
};

int32_t win_kind_of(const char *name) {
  for (const WinKindName &k : kWinKindNames)
    if (cata_name_eq(name, k.name)) return k.kind;
  return WIN_AGGR;
}

[[noreturn]] void win_bad(const char *text) { zp_raise(ZP_ERROR, EXPR_ERR, text); }

bool win_named_arg(const Node *n) { return n != nullptr && n->tag == T_NamedArg; }

Query *win_level(Query *q) { return q->level != nullptr ? q->level : q; }

// A window function stands only in the select list and the ORDER BY of a
// SELECT level: elsewhere it would be evaluated below the operator that
// computes it.
void win_check_place(Query *q, const char *text) {
  if (q == nullptr) win_bad(text);
  Query *level = win_level(q);
  if (level->kind != QRY_SELECT || (q->stage != QSTAGE_TARGETS && q->stage != QSTAGE_ORDER)) win_bad(text);
}

struct WinSearch {
  Query *level;
  bool found;
};
char win_search_visit(Expr *e, void *p, void *) {
  auto *s = static_cast<WinSearch *>(p);
  if (e == nullptr || s->found) return 0;
  if (e->tag == T_ExprWindowFunc) {
    if (member(e, s->level->window_funcs)) s->found = true;
    return 0;
  }
  return 1;
}

// The INTEGER value of a constant (cast when of another type), or false
// when e is no constant or the value is NULL.
bool win_const_int(Expr *e, int32_t &out) {
  if (e == nullptr || e->tag != T_ExprConst) return false;
  if (e->type == nullptr || e->type->type_id != TID_I4) e = cast_expr(e, get_type(TID_I4), -1);
  if (e == nullptr || e->tag != T_ExprConst) return false;
  const ZPVar &v = reinterpret_cast<ExprConst *>(e)->value;
  if (var_is_null(&v)) return false;
  std::memcpy(&out, var_data(&v), sizeof out);
  return true;
}

Expr *win_arg(Query *q, Node *raw, const char *text) {
  if (win_named_arg(raw)) win_bad(text);
  Expr *e = parse_expr(q, raw);
  if (e == nullptr) win_bad(text);
  return e;
}

bool win_comparable(const Expr *e) { return e->type == nullptr || e->type->compare != nullptr; }
const char *win_type_name(const Expr *e) { return e->type != nullptr && e->type->name != nullptr ? e->type->name : ""; }

// A ROWS bound: a constant offset becomes its row count (checked by
// get_rows_offset; a count past 2147483647 is kept as 2147483647, which
// frames alike), anything else is kept as the bound expression with the
// count 0.
void win_rows_bound(Query *q, Node *raw, int32_t &offset, Expr *&bound) {
  Expr *e = parse_expr(q, raw);
  if (e != nullptr && e->tag == T_ExprConst) {
    offset = win_offset_of_count(
        get_rows_offset(e->type != nullptr ? e->type->type_id : TID_NULL, reinterpret_cast<ExprConst *>(e)->value));
  } else {
    bound = e;
    offset = 0;
  }
}

// A RANGE bound: the ORDER BY key (the analysed node itself, so the key
// sub-tree is replaced whole by the current key value when the bound is
// evaluated) moved by the offset away from the current row. A bound type
// the cross-type compares do not cover for the key is cast to one they do
// (NUMERIC when the key's row has it, else the key's own type), so that no
// compare ever reads the bytes of a type it was not made for.
Expr *win_range_bound(Query *q, Expr *key, const char *op, Node *raw) {
  Expr *off = parse_expr(q, raw);
  Expr *b = oper_expr(q, op, key, off, nullptr);
  if (b == nullptr || b->type == nullptr || key->type == nullptr) return b;
  const TypeID kt = key->type->type_id, bt = b->type->type_id;
  if (kt == bt || window_range_index(kt, bt) != 0) return b;
  if (window_range_index(kt, TID_NUM) != 0) return cast_expr(q, b, get_type(TID_NUM), -1);
  return cast_expr(q, b, key->type, key->typmod);
}

// Steps shared by both entry points: PARTITION BY (237), ORDER BY (237,
// 132) from order_items, the frame (1232, 1247, 1248, 1249), the nesting
// rule (309) and the node's place on the level's list. own_order: the
// ordering came from inside the call, so no ordered default frame.
Expr *win_finish(Query *q, WindowExpr *raw, ExprWindowFunc *w, List *order_items, bool own_order, const char *text) {
  foreach_cell(c, raw->partition_by) {
    Node *n = static_cast<Node *>(lfirst(c));
    Expr *e = parse_expr(q, n);
    if (e == nullptr) win_bad(text);
    if (!win_comparable(e)) zp_raise(ZP_ERROR, ERR_NO_COMP_FUNC, win_type_name(e));
    w->partition_by = lappend(w->partition_by, e);
  }
  foreach_cell(c, order_items) {
    auto *s = static_cast<SortByNode *>(lfirst(c));
    Expr *e = parse_expr(q, s->expr);
    if (e == nullptr) win_bad(text);
    if (!win_comparable(e)) zp_raise(ZP_ERROR, ERR_NO_COMP_FUNC, win_type_name(e));
    foreach_cell(o, w->order_by) {
      if (static_cast<SortItem *>(lfirst(o))->expr != e) continue;
      if (s->expr != nullptr && s->expr->tag < T_Query && node_has_loc(s->expr)) {
        const LocNode *l = reinterpret_cast<const LocNode *>(s->expr);
        set_parse_err_pos(l->start_offset, l->end_offset, static_cast<uint32_t>(l->start_pos),
                          static_cast<uint32_t>(l->end_pos));
      }
      zp_raise(ZP_ERROR, ERR_AGGR_REPEAT, e->name != nullptr ? e->name : strof(s->expr));
    }
    SortItem *k = new_node<SortItem>(T_SortItem);
    k->expr = e;
    k->direction = (s->order_op != nullptr && std::strcmp(s->order_op, ">") == 0) ? -1 : 1;
    k->nulls_first = s->nulls_order == 1 ? true : s->nulls_order == 2 ? false : k->direction < 0;
    w->order_by = lappend(w->order_by, k);
  }

  int32_t opts = raw->frame_flags;
  const bool ordered = w->order_by != nullptr;
  if (opts == 0) {
    w->frame_start = WIN_UNBOUNDED_START;
    const bool running = ordered && !own_order && (w->win_kind >= WIN_FIRST_VALUE);
    w->frame_end = running ? 0 : WIN_UNBOUNDED_END;
    w->running = running && w->win_kind == WIN_AGGR;
  } else {
    // An end left open before the partition start frames nothing sensible.
    if (opts & WF_END_UNB_PRECEDING) zp_raise(ZP_ERROR, ERR_WINDOW_RANGE);
    const bool start_expr = (opts & (WF_START_PRECEDING | WF_START_FOLLOWING)) != 0;
    const bool end_expr = (opts & (WF_END_PRECEDING | WF_END_FOLLOWING)) != 0;
    int32_t so = raw->win_start_offset, eo = raw->win_end_offset;
    if (opts & WF_ROWS) {
      if (start_expr) win_rows_bound(q, raw->start_expr, so, w->start_expr);
      if (end_expr) win_rows_bound(q, raw->end_expr, eo, w->end_expr);
      if (opts & WF_START_FOLLOWING) so = -so;
      if (opts & WF_END_PRECEDING) eo = -eo;
    } else {
      if (!ordered && !(start_expr && end_expr)) {
        so = WIN_UNBOUNDED_START;
        eo = WIN_UNBOUNDED_END;
      }
      if ((start_expr || end_expr) && length(w->order_by) != 1) zp_raise(ZP_ERROR, ERR_WINDOW_5275);
      if (start_expr || end_expr) {
        auto *key = static_cast<SortItem *>(lfirst(w->order_by));
        if (start_expr) {
          w->start_expr = win_range_bound(q, key->expr, get_opname(opts, key->direction, true), raw->start_expr);
          so = 0;
        }
        if (end_expr) {
          w->end_expr = win_range_bound(q, key->expr, get_opname(opts, key->direction, false), raw->end_expr);
          eo = 0;
        }
      }
    }
    w->frame_start = so;
    w->frame_end = eo;
    w->frame_opts = opts;
  }

  Query *level = win_level(q);
  WinSearch s{level, false};
  traver_expr(w->arg, win_search_visit, &s, nullptr);
  traver_expr(w->lag_default, win_search_visit, &s, nullptr);
  traver_expr(w->start_expr, win_search_visit, &s, nullptr);
  traver_expr(w->end_expr, win_search_visit, &s, nullptr);
  foreach_cell(c, w->partition_by) traver_expr(static_cast<Expr *>(lfirst(c)), win_search_visit, &s, nullptr);
  foreach_cell(c, w->order_by) traver_expr(static_cast<SortItem *>(lfirst(c))->expr, win_search_visit, &s, nullptr);
  foreach_cell(c, w->extra_args) traver_expr(static_cast<Expr *>(lfirst(c)), win_search_visit, &s, nullptr);
  if (s.found) win_bad(text);
  level->window_funcs = lappend(level->window_funcs, w);
  return reinterpret_cast<Expr *>(w);
}

ExprWindowFunc *win_new_node() {
  ExprWindowFunc *w = new_node<ExprWindowFunc>(T_ExprWindowFunc);
  w->typmod = -1;
  w->lag_offset = 1;
  return w;
}

bool win_is_nextval(const Expr *e) {
  return e != nullptr && e->tag == T_ExprFunc && reinterpret_cast<const ExprFunc *>(e)->func_name != nullptr &&
         cata_name_eq(reinterpret_cast<const ExprFunc *>(e)->func_name, "NEXTVAL");
}

bool win_is_count(const Aggre *a) {
  for (const char *p = a->name, *c = "COUNT";; ++p, ++c) {
    const char x = (*p >= 'a' && *p <= 'z') ? static_cast<char>(*p - 32) : *p;
    if (x != *c) return false;
    if (*c == 0) return true;
  }
}

}  // namespace

bool expr_has_window_of(Expr *e, Query *level) {
  WinSearch s{level, false};
  traver_expr(e, win_search_visit, &s, nullptr);
  return s.found;
}

// get_opname: the operator that moves a RANGE bound away from the current
// row: for the start "-" when the key ascends and the start precedes (or
// the key descends and the start follows), else "+"; for the end "+" when
// the key ascends and the end does not precede (or the key descends and the
// end precedes), else "-".
const char *get_opname(int options, int direction, bool start) {
  const bool asc = direction >= 1;
  if (start) {
    const bool following = (options & WF_START_FOLLOWING) != 0;
    return (asc && !following) || (!asc && following) ? "-" : "+";
  }
  const bool preceding = (options & WF_END_PRECEDING) != 0;
  return (asc && !preceding) || (!asc && preceding) ? "+" : "-";
}

// parse_window_func:
//  1. only in the select list or ORDER BY of a SELECT level (309); the
//     function is a name with at most an argument list (309);
//  2. the kind by name: ROW_NUMBER, RANK and DENSE_RANK take no argument,
//     NTILE one constant of at least 1 bucket, LEAD and LAG a value, a
//     constant offset of at least 1 and a default cast to the value's type,
//     FIRST_VALUE and LAST_VALUE one value; RANK, DENSE_RANK and NTILE need
//     ORDER BY; any other name is an aggregate found by its argument's type
//     (309 for none, 1297 over NEXTVAL), whose extra arguments are constants
//     or parameters (578) that convert (309), kept uncast; a named extra
//     argument gives null. An ordering inside the call replaces the OVER
//     clause's ORDER BY;
//  3. the keys, the frame and the list (win_finish).
Expr *parse_window_func(Query *q, Node *n) {
  auto *raw = reinterpret_cast<WindowExpr *>(n);
  Node *fn = raw->func;
  const char *text = fn != nullptr ? strof(fn) : "";
  win_check_place(q, text);
  if (fn == nullptr || fn->tag != T_Ident) win_bad(text);
  auto *id = reinterpret_cast<Ident *>(fn);
  Ident *call = nullptr;
  if (id->next != nullptr) {
    if (id->next->tag != T_Ident) win_bad(text);
    call = reinterpret_cast<Ident *>(id->next);
    if (call->part_kind != IDENT_CALL || call->next != nullptr) win_bad(text);
  }
  if (id->name == nullptr) win_bad(text);
  List *args = call != nullptr ? call->args : nullptr;
  const int argc = length(args);
  ExprWindowFunc *w = win_new_node();
  w->win_kind = win_kind_of(id->name);
  List *order = raw->order_by;
  bool own_order = false;
  switch (w->win_kind) {
    case WIN_ROW_NUMBER:
    case WIN_RANK:
    case WIN_DENSE_RANK:
      if (argc != 0) win_bad(text);
      if (w->win_kind != WIN_ROW_NUMBER && order == nullptr) win_bad(text);
      w->type = get_type(TID_I4);
      w->frame_start = WIN_UNBOUNDED_START;
      w->frame_end = WIN_UNBOUNDED_END;
      break;
    case WIN_NTILE: {
      if (argc != 1 || order == nullptr) win_bad(text);
      Expr *e = win_arg(q, static_cast<Node *>(lfirst(args)), text);
      int32_t buckets = 0;
      if (!win_const_int(e, buckets) || buckets < 1) win_bad(text);
      w->buckets = buckets;
      w->type = get_type(TID_I4);
      break;
    }
    case WIN_LEAD:
    case WIN_LAG: {
      if (argc < 1 || argc > 3) win_bad(text);
      w->arg = win_arg(q, static_cast<Node *>(lfirst(args)), text);
      w->type = w->arg->type;
      w->typmod = w->arg->typmod;
      if (argc >= 2) {
        Expr *o = win_arg(q, static_cast<Node *>(nth(1, args)), text);
        int32_t off = 0;
        if (!win_const_int(o, off) || off < 1) win_bad(text);
        w->lag_offset = off;
      }
      if (argc == 3) {
        Expr *d = win_arg(q, static_cast<Node *>(nth(2, args)), text);
        if (w->type != nullptr && (d->type == nullptr || d->type->type_id != w->type->type_id))
          d = cast_expr(d, w->type, w->typmod);
        w->lag_default = d;
      }
      break;
    }
    case WIN_FIRST_VALUE:
    case WIN_LAST_VALUE:
      if (argc != 1) win_bad(text);
      w->arg = win_arg(q, static_cast<Node *>(lfirst(args)), text);
      w->type = w->arg->type;
      w->typmod = w->arg->typmod;
      break;
    default: {
      if (argc < 1) win_bad(text);
      Expr *arg = win_arg(q, static_cast<Node *>(lfirst(args)), text);
      Aggre *ag = get_aggregate(id->name, arg->type);
      if (ag == nullptr || ag->extra_param_num < 0 || argc > ag->extra_param_num + 1) win_bad(text);
      check_ranked_aggr_arg(ag, arg->type);
      if (win_is_nextval(arg)) zp_raise(ZP_ERROR, ERR_SEQ_7018);
      if (ag->flags & 0x01) win_level(q)->serial_only = true;
      TType *want = ag->arg_type != nullptr ? get_type(ag->arg_type) : nullptr;
      if (want != nullptr && !win_is_count(ag) && (arg->type == nullptr || arg->type->type_id != want->type_id))
        arg = cast_expr(q, arg, want, -1);
      w->arg = arg;
      w->aggre = ag;
      w->type = ag->ret_type != nullptr ? get_type(ag->ret_type) : nullptr;
      w->distinct = call != nullptr && call->distinct_arg != 0;
      const MthdParam *p = ag->extra_params;
      for (List *c = args->next; c != nullptr; c = c->next, p = p != nullptr ? p->next : nullptr) {
        Node *rn = static_cast<Node *>(lfirst(c));
        if (win_named_arg(rn)) return nullptr;
        Expr *e = win_arg(q, rn, text);
        if (e->tag != T_ExprConst && e->tag != T_ExprParam) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
        TType *t = p != nullptr && p->type_name != nullptr ? get_type(p->type_name) : nullptr;
        if (t != nullptr && e->type != nullptr && !can_convert(e->type, t)) win_bad(text);
        w->extra_args = lappend(w->extra_args, e);
      }
      if (call != nullptr && call->within_group != nullptr) {
        order = call->within_group;
        own_order = true;
      }
      break;
    }
  }
  return win_finish(q, raw, w, order, own_order, text);
}

// parse_expr_window_func: an aggregate window over an argument already
// chosen (cast to the aggregate's type, COUNT too), DISTINCT clear; the
// ordered default frame applies whenever the window has ORDER BY.
Expr *parse_expr_window_func(Query *q, WindowExpr *raw, Aggre *a, Expr *arg) {
  const char *text = a != nullptr && a->name != nullptr ? a->name : "";
  win_check_place(q, text);
  ExprWindowFunc *w = win_new_node();
  w->win_kind = WIN_AGGR;
  TType *want = a->arg_type != nullptr ? get_type(a->arg_type) : nullptr;
  if (arg != nullptr && want != nullptr && (arg->type == nullptr || arg->type->type_id != want->type_id))
    arg = cast_expr(q, arg, want, -1);
  w->arg = arg;
  w->aggre = a;
  w->type = a->ret_type != nullptr ? get_type(a->ret_type) : nullptr;
  return win_finish(q, raw, w, raw->order_by, false, text);
}
