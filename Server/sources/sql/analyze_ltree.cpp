// Hierarchical pseudo columns: LEVEL, CONNECT_BY_ISCYCLE, CONNECT_BY_ISLEAF,
// CONNECT_BY_SIBLINGS, CONNECT_BY_ROOT(x) and SYS_CONNECT_BY_PATH(x, sep)
// (also written CONNECT_BY_PATH). Each becomes one node per query, kept in
// the query's shared expressions; the hierarchical planner later replaces
// the nodes by the values of the hierarchy walk.
#include <cstdint>

#include "catalog/table.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "parser/gram_nodes.h"
#include "parser/sql_print.h"
#include "parser/treefuncs.h"
#include "sql/analyze_select.h"
#include "sql/parse_expr.h"
#include "types/type_table.h"

namespace {

enum {
  LTREE_LEVEL = 1,
  LTREE_ISCYCLE = 2,
  LTREE_ISLEAF = 3,
  LTREE_SIBLINGS = 4,
  LTREE_ROOT = 5,
  LTREE_PATH = 6,
};

// The plain-name pseudo columns: the name as written, the kind and the
// output name (CONNECT_BY_SIBLINGS keeps its historical output spelling).
struct LtreePlainName {
  const char *name;
  int32_t kind;
  const char *output;
};
constexpr LtreePlainName kLtreePlainNames[] = {
    {"LEVEL", LTREE_LEVEL, "LEVEL"},
    {"CONNECT_BY_ISCYCLE", LTREE_ISCYCLE, "CONNECT_BY_ISCYCLE"},
    {"CONNECT_BY_ISLEAF", LTREE_ISLEAF, "CONNECT_BY_ISLEAF"},
    {"CONNECT_BY_SIBLINGS", LTREE_SIBLINGS, "CONNECT_BY_SYBLINGS"},
};

Ident *ltree_next_part(Ident *i) { return reinterpret_cast<Ident *>(i->next); }

// Operands of two pseudo columns are the same when equal() says so, or when
// both are casts to the same type and length of the same operand: the path
// value's cast is made anew for every call, so equal() alone would never
// match a cast path value.
bool ltree_same_operand(const Expr *a, const Expr *b) {
  if (a == nullptr || b == nullptr) return a == b;
  if (equal(a, b)) return true;
  if (a->tag != T_ExprCast || b->tag != T_ExprCast) return false;
  if (a->type != b->type || a->typmod != b->typmod) return false;
  return ltree_same_operand(reinterpret_cast<const ExprCast *>(a)->arg, reinterpret_cast<const ExprCast *>(b)->arg);
}

// The node of kind with these operands among q's shared expressions, made
// and appended when there is none.
ExprTreePseudo *ltree_node(Query *q, int32_t kind, const char *output, TType *type, int32_t typmod, Expr *arg,
                           Expr *arg2) {
  foreach_cell(c, q->shared_exprs) {
    Expr *e = static_cast<Expr *>(lfirst(c));
    if (e->tag != T_ExprTreePseudo) continue;
    ExprTreePseudo *p = reinterpret_cast<ExprTreePseudo *>(e);
    if (p->pseudo_kind == kind && ltree_same_operand(p->arg, arg) && ltree_same_operand(p->arg2, arg2)) return p;
  }
  ExprTreePseudo *p = new_node<ExprTreePseudo>(T_ExprTreePseudo);
  p->name = const_cast<char *>(output);
  p->type = type;
  p->typmod = typmod;
  p->pseudo_kind = kind;
  p->arg = arg;
  p->arg2 = arg2;
  q->shared_exprs = lappend(q->shared_exprs, p);
  return p;
}

}  // namespace

// parse_ltree_psedu: the hierarchical pseudo column that ident names, or
// null when it names none (then the caller tries its next reading).
//  A plain name (no further part): LEVEL, CONNECT_BY_ISCYCLE,
//    CONNECT_BY_ISLEAF, CONNECT_BY_SIBLINGS, INTEGER, no operands.
//  A name and one argument list, nothing after it:
//    CONNECT_BY_ROOT(x): exactly one argument, the result has x's type and
//      length word;
//    SYS_CONNECT_BY_PATH(x, sep) or CONNECT_BY_PATH(x, sep): exactly two
//      arguments, x cast to CHAR (any length), sep a CHAR constant; the
//      result is CHAR.
//  A wrong argument count or a separator that is no CHAR constant raises
//  309 with the identifier's text; errors of the arguments propagate.
//  The same pseudo column (kind and equal operands) is one node per query.
// The pseudo columns are recognised whether or not q has CONNECT BY;
// planning one outside a hierarchy raises 1151.
Expr *parse_ltree_psedu(Query *q, Ident *ident) {
  if (q == nullptr || ident == nullptr || ident->name == nullptr) return nullptr;
  Ident *call = ltree_next_part(ident);
  if (call == nullptr) {
    for (const LtreePlainName &n : kLtreePlainNames)
      if (cata_name_eq(ident->name, n.name))
        return reinterpret_cast<Expr *>(
            ltree_node(q, n.kind, n.output, get_type(TID_I4), -1, nullptr, nullptr));
    return nullptr;
  }
  if (call->part_kind != IDENT_CALL || call->next != nullptr) return nullptr;
  const bool root = cata_name_eq(ident->name, "CONNECT_BY_ROOT");
  const bool path = cata_name_eq(ident->name, "SYS_CONNECT_BY_PATH") || cata_name_eq(ident->name, "CONNECT_BY_PATH");
  if (!root && !path) return nullptr;
  const int given = length(call->args);
  if (given != (root ? 1 : 2)) zp_raise(ZP_ERROR, EXPR_ERR, strof(reinterpret_cast<Node *>(ident)));
  Expr *x = parse_expr(q, static_cast<Node *>(nth(0, call->args)));
  if (x == nullptr) zp_raise(ZP_ERROR, EXPR_ERR, strof(reinterpret_cast<Node *>(ident)));
  if (root)
    return reinterpret_cast<Expr *>(ltree_node(q, LTREE_ROOT, "CONNECT_BY_ROOT", x->type, x->typmod, x, nullptr));
  TType *chr = get_type(TID_CHAR);
  x = cast_expr(x, chr, -1);
  Expr *sep = parse_expr(q, static_cast<Node *>(nth(1, call->args)));
  if (sep == nullptr || sep->tag != T_ExprConst || sep->type == nullptr || sep->type->type_id != TID_CHAR)
    zp_raise(ZP_ERROR, EXPR_ERR, strof(reinterpret_cast<Node *>(ident)));
  return reinterpret_cast<Expr *>(ltree_node(q, LTREE_PATH, "SYS_CONNECT_BY_PATH", chr, -1, x, sep));
}
