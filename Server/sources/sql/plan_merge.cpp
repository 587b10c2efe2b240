// Constraint merging and transfer; see plan_rewrite.h.
#include <cstring>
#include <initializer_list>

#include "frame/error.h"
#include "parser/walkers.h"
#include "sql/analyze_oper.h"
#include "sql/parse_expr.h"
#include "sql/plan_rewrite.h"
#include "sql/plan_util.h"
#include "types/registry.h"
#include "types/type_table.h"

namespace {

Expr g_contradiction{};

bool is_const(const Expr *e) { return e != nullptr && e->tag == T_ExprConst; }
bool is_value(const Expr *e) { return e != nullptr && (e->tag == T_ExprConst || e->tag == T_ExprParam); }
const ZPVar *value_of(const Expr *e) { return &reinterpret_cast<const ExprConst *>(e)->value; }
bool is_null_const(const Expr *e) { return is_const(e) && var_is_null(value_of(e)); }

bool same(const char *a, const char *b) { return a != nullptr && std::strcmp(a, b) == 0; }

// One comparison read as x op c: the constant on the right as written, on
// the left through the operator's commutator.
struct Cmp {
  Expr *x = nullptr;
  const char *op = nullptr;
  Expr *c = nullptr;
};

bool read_cmp(ExprOp *e, Cmp &out) {
  if (is_const(e->right) && !is_value(e->left)) {
    out = {e->left, e->op_name, e->right};
    return out.op != nullptr;
  }
  if (is_const(e->left) && !is_value(e->right)) {
    if (e->oper == nullptr || e->oper->commutator == nullptr) return false;
    out = {e->right, e->oper->commutator->symbol, e->left};
    return out.op != nullptr;
  }
  return false;
}

bool is_order_op(const char *op) {
  return same(op, "<") || same(op, "<=") || same(op, "=") || same(op, ">") || same(op, ">=");
}

// The compare function for constants over x: only when every constant has
// x's own type, since the function reads their bytes as that type.
TypeCompareFn cmp_fn(Expr *x, std::initializer_list<const Expr *> consts) {
  if (x == nullptr || x->type == nullptr || x->type->compare == nullptr) return nullptr;
  for (const Expr *c : consts)
    if (c->type == nullptr || c->type->type_id != x->type->type_id) return nullptr;
  return x->type->compare;
}

int compare(TypeCompareFn f, const Expr *a, const Expr *b) {
  const ZPVar *va = value_of(a);
  const ZPVar *vb = value_of(b);
  return f(var_data(va), static_cast<int>(va->len), var_data(vb), static_cast<int>(vb->len));
}

bool between_consts(const ExprBetween *b) { return is_const(b->low) && is_const(b->high); }

// A NULL constant in a comparison or range never lets it be TRUE.
bool never_true(Expr *e) {
  if (e->tag == T_ExprOp) {
    ExprOp *o = reinterpret_cast<ExprOp *>(e);
    if (!is_order_op(o->op_name)) return false;
    return (is_null_const(o->right) && !is_value(o->left)) || (is_null_const(o->left) && !is_value(o->right));
  }
  if (e->tag == T_ExprBetween) {
    ExprBetween *b = reinterpret_cast<ExprBetween *>(e);
    return is_null_const(b->low) || is_null_const(b->high);
  }
  return false;
}

Expr *as_expr(ExprBetween *b) { return reinterpret_cast<Expr *>(b); }

// A new BETWEEN, or null (no merge) when its function is missing.
Expr *between_or_null(int k, Expr *x, Expr *lo, Expr *hi) {
  ExprBetween *b = make_between(k, x, lo, hi);
  return b != nullptr ? as_expr(b) : nullptr;
}

bool read_box(const Expr *c, double out[4]) {
  const ZPVar *v = value_of(c);
  if (v->len < 4 * sizeof(double)) return false;
  std::memcpy(out, var_data(v), 4 * sizeof(double));
  return true;
}

bool box_inside(const double in[4], const double out[4]) {
  return in[0] >= out[0] && in[1] >= out[1] && in[2] <= out[2] && in[3] <= out[3];
}

// The intersection of two BETWEENs with constant bounds over one node.
Expr *merge_ranges(ExprBetween *r, ExprBetween *k) {
  if (r->arg != k->arg || r->bound_flags > 3 || k->bound_flags > 3) return nullptr;
  TypeCompareFn f = cmp_fn(r->arg, {r->low, r->high, k->low, k->high});
  if (f == nullptr) return nullptr;
  const bool rli = r->bound_flags & BETWEEN_LOW_INCL, rhi = r->bound_flags & BETWEEN_HIGH_INCL;
  const bool kli = k->bound_flags & BETWEEN_LOW_INCL, khi = k->bound_flags & BETWEEN_HIGH_INCL;
  const int lc = compare(f, r->low, k->low);
  const int hc = compare(f, r->high, k->high);
  Expr *lo = lc >= 0 ? r->low : k->low;
  const bool li = lc > 0 ? rli : lc < 0 ? kli : (rli && kli);
  Expr *hi = hc <= 0 ? r->high : k->high;
  const bool hi_in = hc < 0 ? rhi : hc > 0 ? khi : (rhi && khi);
  const int span = compare(f, lo, hi);
  if (span > 0 || (span == 0 && !(li && hi_in))) return merge_contradiction();
  const bool r_lo = lc > 0 || (lc == 0 && li == rli);
  const bool r_hi = hc < 0 || (hc == 0 && hi_in == rhi);
  if (r_lo && r_hi) return as_expr(r);
  const bool k_lo = lc < 0 || (lc == 0 && li == kli);
  const bool k_hi = hc > 0 || (hc == 0 && hi_in == khi);
  if (k_lo && k_hi) return as_expr(k);
  return between_or_null((li ? BETWEEN_LOW_INCL : 0) | (hi_in ? BETWEEN_HIGH_INCL : 0), r->arg, lo, hi);
}

// One pair of merge_constraints: the merged node, the contradiction marker,
// or null.
Expr *merge_pair(Expr *r, Expr *k) {
  const bool r_op = r->tag == T_ExprOp, k_op = k->tag == T_ExprOp;
  ExprOp *ro = reinterpret_cast<ExprOp *>(r), *ko = reinterpret_cast<ExprOp *>(k);
  ExprBetween *rb = reinterpret_cast<ExprBetween *>(r), *kb = reinterpret_cast<ExprBetween *>(k);
  const bool r_cmp = r_op && (is_const(ro->left) || is_const(ro->right));
  const bool k_cmp = k_op && (is_const(ko->left) || is_const(ko->right));
  const bool r_rng = r->tag == T_ExprBetween && between_consts(rb);
  const bool k_rng = k->tag == T_ExprBetween && between_consts(kb);
  if (r_cmp && k_cmp) return merge_constraint1(ro, ko);
  if (r_cmp && k_rng) return merge_constraint2(kb, ro);
  if (r_rng && k_cmp) return merge_constraint2(rb, ko);
  if (r_rng && k_rng) return merge_ranges(rb, kb);
  return nullptr;
}

// ---- transfer -------------------------------------------------------------------------------

bool has_sublink(Expr *e) { return e != nullptr && traver_check_expr(e, expr_contain_sublink, nullptr, nullptr, 0) == 1; }

// Whether the conjunct L op R relates its sides in direction d (reading
// from the left side to the right one).
bool relates(const char *op, int d) {
  if (d == 0) return same(op, "=");
  if (d == 1) return same(op, "<") || same(op, "<=");
  return same(op, ">") || same(op, ">=");
}

bool relates_back(const char *op, int d) {
  if (d == 0) return same(op, "=");
  if (d == 1) return same(op, ">") || same(op, ">=");
  return same(op, "<") || same(op, "<=");
}

}  // namespace

Expr *merge_contradiction() { return &g_contradiction; }

// Contract: constraints in order against each kept one; a merge replaces the
// kept constraint and uses the new one up; a contradiction (also a NULL
// constant in a comparison or range, which is never TRUE) ends the merge
// with null; an unmerged constraint is kept unless the same node already is.
List *merge_constraints(List *constraints, bool &contradiction) {
  contradiction = false;
  List *kept = nullptr;
  foreach_cell(c, constraints) {
    Expr *r = static_cast<Expr *>(lfirst(c));
    if (never_true(r)) {
      contradiction = true;
      return nullptr;
    }
    bool used = false;
    if (r->tag == T_ExprOp || r->tag == T_ExprBetween) {
      for (List *k = kept; k != nullptr && !used; k = k->next) {
        Expr *ke = static_cast<Expr *>(lfirst(k));
        if (ke->tag != T_ExprOp && ke->tag != T_ExprBetween) continue;
        Expr *res = merge_pair(r, ke);
        if (res == merge_contradiction()) {
          contradiction = true;
          return nullptr;
        }
        if (res != nullptr) {
          k->data.ptr = res;
          used = true;
        }
      }
    }
    if (!used && !member(r, kept)) kept = lappend(kept, r);
  }
  return kept;
}

// Contract: the table of the two orderings over one node and two constants
// (c = compare(c1, c2)); box operators keep the inner box; anything else
// (other node, operator, type or a missing compare function) gives null.
Expr *merge_constraint1(ExprOp *a, ExprOp *b) {
  Cmp A, B;
  if (!read_cmp(a, A) || !read_cmp(b, B) || A.x != B.x) return nullptr;
  if (is_null_const(A.c) || is_null_const(B.c)) return merge_contradiction();
  Expr *ea = reinterpret_cast<Expr *>(a), *eb = reinterpret_cast<Expr *>(b);
  if ((same(A.op, "BINTERSECTS") && same(B.op, "BINTERSECTS")) || (same(A.op, "BWITHIN") && same(B.op, "BWITHIN"))) {
    double ba[4], bb[4];
    if (!read_box(A.c, ba) || !read_box(B.c, bb)) return nullptr;
    if (box_inside(bb, ba)) return eb;
    if (box_inside(ba, bb)) return ea;
    return nullptr;
  }
  if (!is_order_op(A.op) || !is_order_op(B.op)) return nullptr;
  TypeCompareFn f = cmp_fn(A.x, {A.c, B.c});
  if (f == nullptr) return nullptr;
  const int c = compare(f, A.c, B.c);
  Expr *F = merge_contradiction();
  Expr *x = A.x;
  auto eq = [&]() { return make_expr_op("=", x, A.c, nullptr); };
  auto bt = [&](int k, Expr *lo, Expr *hi) { return between_or_null(k, x, lo, hi); };
  const bool al = same(A.op, "<"), ale = same(A.op, "<="), ae = same(A.op, "="), ag = same(A.op, ">");
  const bool bl = same(B.op, "<"), ble = same(B.op, "<="), be = same(B.op, "="), bg = same(B.op, ">");
  if (al) {
    if (bl || ble) return c > 0 ? eb : ea;
    if (be) return c > 0 ? eb : F;
    if (bg) return c > 0 ? bt(0, B.c, A.c) : F;
    return c > 0 ? bt(BETWEEN_LOW_INCL, B.c, A.c) : F;
  }
  if (ale) {
    if (bl) return c < 0 ? ea : eb;
    if (ble) return c > 0 ? eb : ea;
    if (be) return c >= 0 ? eb : F;
    if (bg) return c > 0 ? bt(BETWEEN_HIGH_INCL, B.c, A.c) : F;
    return c > 0 ? bt(3, B.c, A.c) : c == 0 ? eq() : F;
  }
  if (ae) {
    if (bl) return c < 0 ? ea : F;
    if (ble) return c <= 0 ? ea : F;
    if (be) return c == 0 ? ea : F;
    if (bg) return c > 0 ? ea : F;
    return c >= 0 ? ea : F;
  }
  if (ag) {
    if (bl) return c < 0 ? bt(0, A.c, B.c) : F;
    if (ble) return c < 0 ? bt(BETWEEN_HIGH_INCL, A.c, B.c) : F;
    if (be) return c < 0 ? eb : F;
    return c >= 0 ? ea : eb;
  }
  // A is ">="
  if (bl) return c < 0 ? bt(BETWEEN_LOW_INCL, A.c, B.c) : F;
  if (ble) return c < 0 ? bt(3, A.c, B.c) : c == 0 ? eq() : F;
  if (be) return c <= 0 ? eb : F;
  if (bg) return c > 0 ? ea : eb;
  return c >= 0 ? ea : eb;
}

// Contract: the exact intersection of the range r with x op v: c, r, an
// equality at a shared inclusive bound, a narrower BETWEEN, or the
// contradiction; null for another node, operator, type or kind.
Expr *merge_constraint2(ExprBetween *r, ExprOp *c) {
  Cmp C;
  if (!read_cmp(c, C) || C.x != r->arg || r->bound_flags > 3) return nullptr;
  if (!is_order_op(C.op)) return nullptr;
  if (is_null_const(C.c) || is_null_const(r->low) || is_null_const(r->high)) return merge_contradiction();
  TypeCompareFn f = cmp_fn(r->arg, {C.c, r->low, r->high});
  if (f == nullptr) return nullptr;
  const bool li = r->bound_flags & BETWEEN_LOW_INCL, hi = r->bound_flags & BETWEEN_HIGH_INCL;
  const int vl = compare(f, C.c, r->low), vh = compare(f, C.c, r->high);
  Expr *F = merge_contradiction();
  Expr *er = as_expr(r);
  if (same(C.op, "=")) {
    const bool in = (vl > 0 || (vl == 0 && li)) && (vh < 0 || (vh == 0 && hi));
    return in ? reinterpret_cast<Expr *>(c) : F;
  }
  if (same(C.op, "<") || same(C.op, "<=")) {
    const bool incl = same(C.op, "<=");
    if (vl < 0 || (vl == 0 && !(incl && li))) return F;
    if (vh > 0 || (vh == 0 && (incl || !hi))) return er;
    if (incl && vl == 0) return make_expr_op("=", r->arg, r->low, nullptr);
    return between_or_null((li ? BETWEEN_LOW_INCL : 0) | (incl ? BETWEEN_HIGH_INCL : 0), r->arg, r->low, C.c);
  }
  const bool incl = same(C.op, ">=");
  if (vh > 0 || (vh == 0 && !(incl && hi))) return F;
  if (vl < 0 || (vl == 0 && (incl || !li))) return er;
  if (incl && vh == 0) return make_expr_op("=", r->arg, C.c, nullptr);
  return between_or_null((incl ? BETWEEN_LOW_INCL : 0) | (hi ? BETWEEN_HIGH_INCL : 0), r->arg, C.c, r->high);
}

ExprBetween *make_between(int k, Expr *tested, Expr *low, Expr *high) {
  static const char *const kNames[4] = {"BETWEEN00", "BETWEEN10", "BETWEEN01", "BETWEEN11"};
  if (k < 0 || k > 3 || tested == nullptr || tested->type == nullptr) return nullptr;
  TType *args[3] = {tested->type, tested->type, tested->type};
  Method *m = get_method(kNames[k], args, 3, true);
  if (m == nullptr) return nullptr;
  ExprBetween *b = new_node<ExprBetween>(T_ExprBetween);
  b->type = get_type(TID_BOOL);
  b->argc = 3;
  b->arg = tested;
  b->low = low;
  b->high = high;
  b->func = m;
  b->bound_flags = static_cast<uint8_t>(k);
  return b;
}

// ---- transfer -------------------------------------------------------------------------------

// Contract: the first AND conjunct L op R of rest (nothing inside an OR)
// that relates a member of set to an expression not yet in it, in direction
// d, adds that expression; true when one was added.
bool append_transfer_list(List *&set, int direction, Expr *rest) {
  foreach_cell(c, expand_and_expr(rest)) {
    Expr *e = static_cast<Expr *>(lfirst(c));
    if (e == nullptr || e->tag != T_ExprOp) continue;
    ExprOp *o = reinterpret_cast<ExprOp *>(e);
    if (o->left == nullptr || o->right == nullptr) continue;
    if (member(o->left, set) && !has_sublink(o->right)) {
      if (relates(o->op_name, direction) && !member(o->right, set)) {
        set = lappend(set, o->right);
        return true;
      }
    } else if (member(o->right, set) && !has_sublink(o->left)) {
      if (relates_back(o->op_name, direction) && !member(o->left, set)) {
        set = lappend(set, o->left);
        return true;
      }
    }
  }
  return false;
}

List *get_transfer_list(Expr *rest, int direction, Expr *start) {
  List *set = lappend(nullptr, start);
  while (append_transfer_list(set, direction, rest)) {
  }
  return set->next;
}

// Contract: target op value for every target, through the operator found
// for the two types (operands cast to its operand types), with the third
// operand (a LIKE's ESCAPE) when given; a target without such an operator
// gets nothing.
List *transfer_constraint(List *out, List *targets, const char *op, Expr *value, Expr *third) {
  foreach_cell(c, targets) {
    Expr *x = static_cast<Expr *>(lfirst(c));
    Operator *o = get_operator(op, x->type, value->type);
    if (o == nullptr) continue;
    ExprOp *n = new_node<ExprOp>(T_ExprOp);
    n->op_name = const_cast<char *>(o->symbol);
    n->oper = o;
    n->type = o->ret_type;
    n->typmod = -1;
    n->left = o->ltype != nullptr && o->ltype != x->type ? cast_expr(x, o->ltype, -1) : x;
    n->right = o->rtype != nullptr && o->rtype != value->type ? cast_expr(value, o->rtype, -1) : value;
    n->third = third;
    out = lappend(out, n);
  }
  return out;
}

// Contract: each constraint is copied onto the expressions equal to (E),
// above (A) and below (B) its constrained expression through rest: IN lists
// and BETWEENs onto E (a BETWEEN's bounds also onto A and B), comparisons by
// their direction; derived comparisons are never strict.
List *transfer_constraints(Expr *rest, List *constraints) {
  List *out = nullptr;
  if (rest == nullptr) return nullptr;
  foreach_cell(c, constraints) {
    Expr *e = static_cast<Expr *>(lfirst(c));
    if (e->tag == T_ExprIn) {
      ExprIn *in = reinterpret_cast<ExprIn *>(e);
      foreach_cell(x, get_transfer_list(rest, 0, in->arg)) {
        Expr *t = static_cast<Expr *>(lfirst(x));
        ExprIn *n = new_node<ExprIn>(T_ExprIn);
        n->type = get_type(TID_BOOL);
        n->not_in = in->not_in;
        n->arg = t;
        foreach_cell(v, in->items) n->items = lappend(n->items, cast_expr(static_cast<Expr *>(lfirst(v)), t->type, -1));
        out = lappend(out, n);
      }
      continue;
    }
    if (e->tag == T_ExprBetween) {
      ExprBetween *b = reinterpret_cast<ExprBetween *>(e);
      foreach_cell(x, get_transfer_list(rest, 0, b->arg)) {
        ExprBetween *n = new_node<ExprBetween>(T_ExprBetween);
        *n = *b;
        n->arg = static_cast<Expr *>(lfirst(x));
        n->eval = nullptr;
        out = lappend(out, n);
      }
      out = transfer_constraint(out, get_transfer_list(rest, 1, b->arg), ">=", b->low);
      out = transfer_constraint(out, get_transfer_list(rest, -1, b->arg), "<=", b->high);
      continue;
    }
    if (e->tag != T_ExprOp) continue;
    ExprOp *o = reinterpret_cast<ExprOp *>(e);
    if (o->op_name == nullptr) continue;
    Expr *s, *v;
    bool flipped;
    if (is_value(o->right) && !is_value(o->left)) {
      s = o->left, v = o->right, flipped = false;
    } else if (is_value(o->left) && !is_value(o->right)) {
      s = o->right, v = o->left, flipped = true;
    } else {
      continue;
    }
    const char *op = o->op_name;
    const bool lt = same(op, "<") || same(op, "<="), gt = same(op, ">") || same(op, ">=");
    List *eqs = get_transfer_list(rest, 0, s);
    if (same(op, "=")) {
      out = transfer_constraint(out, eqs, "=", v);
      out = transfer_constraint(out, get_transfer_list(rest, 1, s), ">=", v);
      out = transfer_constraint(out, get_transfer_list(rest, -1, s), "<=", v);
    } else if ((lt && !flipped) || (gt && flipped)) {
      out = transfer_constraint(out, eqs, "<=", v);
      out = transfer_constraint(out, get_transfer_list(rest, -1, s), "<=", v);
    } else if ((gt && !flipped) || (lt && flipped)) {
      out = transfer_constraint(out, eqs, ">=", v);
      out = transfer_constraint(out, get_transfer_list(rest, 1, s), ">=", v);
    } else if (!flipped) {
      out = transfer_constraint(out, eqs, op, v, o->third);
    }
  }
  return out;
}

// Contract: for every joinable sub-link with outer keys, the constraints
// transferred through "outer key i = sub-query target i" are ANDed onto its
// sub-query's WHERE.
void transfer_constraints_sublk(Query *q, List *constraints) {
  if (constraints == nullptr) return;
  foreach_cell(c, q->join_sublinks) {
    ExprSubLink *s = static_cast<ExprSubLink *>(lfirst(c));
    if (s->outer_keys == nullptr || s->subquery == nullptr) continue;
    Expr *e = nullptr;
    List *t = s->subquery->targets;
    foreach_cell(k, s->outer_keys) {
      if (t == nullptr) break;
      e = make_and_expr(e, make_expr_op("=", static_cast<Expr *>(lfirst(k)), static_cast<Expr *>(lfirst(t)), nullptr));
      t = t->next;
    }
    foreach_cell(d, transfer_constraints(e, constraints))
      s->subquery->where = make_and_expr(s->subquery->where, static_cast<Expr *>(lfirst(d)));
  }
}
