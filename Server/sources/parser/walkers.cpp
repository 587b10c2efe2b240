// The generic walkers over analysed and executable expressions, and the two
// small users that belong with them (relevance of an expression for a query
// level, the collector of the queries an expression refers to).
#include "parser/walkers.h"

#include <array>

#include "frame/memctx.h"
#include "parser/eval_nodes.h"
#include "parser/expr_nodes.h"
#include "parser/treefuncs.h"

namespace {

// The cast checks nothing, so a caller must have tested the node's tag before it picks T. A wrong
// T would read fields at the wrong place without any error.
template <class T>
inline T *as(Expr *e) {
  return reinterpret_cast<T *>(e);
}
// List cells hold untyped pointers; this gives them back their node type. Null passes through, so
// the walkers still need their own null tests.
inline Expr *ex(void *p) { return static_cast<Expr *>(p); }

// The subscripts of one group of an array access: the index (the second
// slot null), or a slice's lower and upper bounds. They may read columns
// (a[t.k]), so every walker visits them beside the array and the next group.
std::array<Expr *, 2> array_subscripts(ExprArrayMember *m) {
  // The subscript field has two meanings: with slice set it points to an array of two Expr
  // pointers, otherwise it is the expression itself. The flag has to be read before the field. For
  // a[i] the result is {i, null}; for a slice from 2 to 5 it is {2, 5}. The slots are copies, so a
  // walker that replaces nodes can't write through them.
  if (m->slice) {
    Expr **bounds = static_cast<Expr **>(m->subscript);
    return {bounds[0], bounds[1]};
  }
  return {static_cast<Expr *>(m->subscript), nullptr};
}

// ---- traver_check_expr ----------------------------------------------------------------------
// Contract: casts (216, 217) and WHEN (241) are not shown to fn, every other
// node is shown before its children; a verdict that is not negative ends the
// walk; the result of a node whose walk completes is the verdict of its last
// child walked (the callback's verdict when it has none walked). The last
// child is walked by the loop, not by a nested call.
struct CheckWalk {
  // A negative verdict means go on, zero or more means stop and hand that value to the caller. p
  // and q are passed on to it untouched.
  ExprCheckFn fn;
  void *p, *q;
  // The walk tests this for the value 1 alone. In that mode an aggregate is shown but its argument
  // is not walked, and the parts of a window function get a looser stop rule.
  int mode;

  // The res that comes in is the verdict so far, and it survives only if the list is empty. With
  // res -2, an empty list returns -2, while a list holding one null element returns -1, because
  // walk answers -1 for null.
  signed char list(List *l, int depth, signed char res) {
    for (List *c = l; c; c = c->next) {
      res = walk(ex(lfirst(c)), depth);
      if (res >= 0) return res;
    }
    return res;
  }
  // fn directly on each element, children not walked
  signed char shallow(List *l, signed char res) {
    // Elements go to fn without passing through walk, which has two effects. Nulls must be skipped
    // here, since walk's null test is not in the way, and a cast in the list is shown to fn as it
    // stands instead of being replaced by its argument.
    for (List *c = l; c; c = c->next) {
      if (lfirst(c) == nullptr) continue;
      res = fn(ex(lfirst(c)), p, q);
      if (res >= 0) return res;
    }
    return res;
  }

  signed char walk(Expr *e, int depth) {
    // depth is passed by value, so it counts nested calls on the current path and not nodes
    // visited. Steps taken by the loop below are free: an AND chain nested 10000 deep on its right
    // side passes, while one nested on its left side raises the error at the 4097th level.
    if (++depth > TREE_MAX_DEPTH) tree_too_deep("traver check expr");
    for (;;) {
      // A missing child reads as "go on". Because the last child's verdict becomes the result, a
      // CASE without a default ends with -1 even if fn answered -2 for the CASE node.
      if (e == nullptr) return -1;
      int tag = e->tag;
      // Both tags are read through ExprCast, and the loop moves to the argument, so a stack of
      // casts uses up no depth.
      if (tag == T_ExprCast || tag == T_ExprXmlCast) {
        e = as<ExprCast>(e)->arg;
        continue;
      }
      if (tag == T_ExprWhen) {
        // The condition is walked by a nested call so that its verdict can end the walk before the
        // result expression is looked at.
        signed char r = walk(as<ExprWhen>(e)->cond, depth);
        if (r >= 0) return r;
        e = as<ExprWhen>(e)->result;
        continue;
      }
      signed char r = fn(e, p, q);
      if (r >= 0) return r;
      Expr *last = nullptr;
      switch (tag) {
        case T_ExprTreePseudo: {
          // The argument goes straight to fn and its own children are not visited. Without an
          // argument the node's own verdict stands.
          Expr *a = as<ExprTreePseudo>(e)->arg;
          return a ? fn(a, p, q) : r;
        }
        case T_ExprFunc: return list(as<ExprFunc>(e)->args, depth, r);
        case T_ExprOp: {
          // The left side needs a nested call because the walk has to come back for the right
          // side. Handing the right side to the loop keeps long right-nested chains off the stack.
          r = walk(as<ExprOp>(e)->left, depth);
          if (r >= 0) return r;
          last = as<ExprOp>(e)->right;
          break;
        }
        case T_ExprBetween: {
          auto b = as<ExprBetween>(e);
          if ((r = walk(b->arg, depth)) >= 0 || (r = walk(b->low, depth)) >= 0) return r;
          last = b->high;
          break;
        }
        case T_ExprAnd:
        case T_ExprOr:
        case T_ExprNot: {
          auto b = as<ExprBool>(e);
          // NOT shares the ExprBool layout but keeps its operand in right, so left is not read for
          // it.
          if (tag != T_ExprNot && (r = walk(b->left, depth)) >= 0) return r;
          last = b->right;
          break;
        }
        case T_ExprMax:
        case T_ExprMin:
          if ((r = walk(as<ExprMinMax>(e)->left, depth)) >= 0) return r;
          last = as<ExprMinMax>(e)->right;
          break;
        case T_ExprCoalesce:
        case T_ExprLeast:
        case T_ExprGreatest: return list(as<ExprArgs>(e)->args, depth, r);
        case T_ExprAggr: {
          // In mode 1 the aggregate counts as a leaf: fn has seen the node and its verdict is the
          // result.
          if (mode == 1) return r;
          AggrNode *a = as<ExprAggr>(e)->aggr;
          last = a ? a->arg : nullptr;
          break;
        }
        case T_ExprSubLink: {
          auto s = as<ExprSubLink>(e);
          // The two expression lists, and the subquery's targets below, are shown element by
          // element without descending. WHERE and HAVING are walked in full. So for a target t.a +
          // 1 fn sees the operator node, while in WHERE it would also see t.a.
          if ((r = shallow(s->right_exprs, r)) >= 0 || (r = shallow(s->left_exprs, r)) >= 0) return r;
          if (s->subquery) {
            if ((r = shallow(s->subquery->targets, r)) >= 0 || (r = walk(s->subquery->where, depth)) >= 0 ||
                (r = walk(s->subquery->having, depth)) >= 0)
              return r;
          }
          last = s->final_expr;
          break;
        }
        case T_ExprCase: {
          auto c = as<ExprCase>(e);
          if ((r = list(c->whens, depth, r)) >= 0) return r;
          last = c->default_expr;
          break;
        }
        case T_ExprNvl: {
          auto n = as<ExprNvl>(e);
          if ((r = walk(n->arg, depth)) >= 0 || (r = walk(n->if_null, depth)) >= 0) return r;
          last = n->if_not_null;
          break;
        }
        case T_ExprIf: {
          auto f = as<ExprIf>(e);
          if ((r = walk(f->cond, depth)) >= 0 || (r = walk(f->then_expr, depth)) >= 0) return r;
          last = f->else_expr;
          break;
        }
        case T_ExprBoolTest: last = as<ExprBoolTest>(e)->arg; break;
        case T_ExprIsNull:
        case T_ExprIsNotNull:
        case T_ExprPrior:
        case T_ExprJsonDefRet: last = as<ExprUnary>(e)->arg; break;
        case T_ExprArray: return list(as<ExprArray>(e)->elements, depth, r);
        case T_ExprArrayMember: {
          // the array, the subscripts of each group, then the next group
          auto m = as<ExprArrayMember>(e);
          if ((r = walk(m->array, depth)) >= 0) return r;
          // A plain index leaves the second slot null. walk answers -1 for it, which reads as "go
          // on", so no separate test is needed.
          for (Expr *s : array_subscripts(m))
            if ((r = walk(s, depth)) >= 0) return r;
          last = m->next;
          break;
        }
        case T_ExprIn: {
          auto i = as<ExprIn>(e);
          if ((r = walk(i->arg, depth)) >= 0) return r;
          return list(i->items, depth, r);
        }
        case T_ExprVIn: {
          auto v = as<ExprVIn>(e);
          if ((r = list(v->left_exprs, depth, r)) >= 0) return r;
          // Here a cell of rows holds another List, one per row, rather than an expression. r is
          // threaded through, so an empty row leaves the earlier verdict in place.
          for (List *row = v->rows; row; row = row->next)
            if ((r = list(static_cast<List *>(lfirst(row)), depth, r)) >= 0) return r;
          return r;
        }
        case T_ExprGrouping: last = as<ExprGrouping>(e)->arg; break;
        case T_ExprGroupingId: return list(as<ExprGroupingId>(e)->args, depth, r);
        case T_ExprWindowFunc: {
          // in mode 1 a verdict of exactly 0 does not end the walk
          auto w = as<ExprWindowFunc>(e);
          // In mode 1 a part that answers 0 is passed over and the next part is walked; 1 still
          // ends the walk. In other modes 0 ends it too. The looser rule covers the parts of the
          // window function, not the node itself: a 0 from fn for that node has already returned
          // above.
          auto stop = [this](signed char v) { return v > 0 || (v == 0 && mode != 1); };
          r = walk(w->arg, depth);
          if (stop(r)) return r;
          for (List *c = w->partition_by; c; c = c->next)
            if (stop(r = walk(ex(lfirst(c)), depth))) return r;
          for (List *c = w->order_by; c; c = c->next) {
            auto k = static_cast<SortItem *>(lfirst(c));
            // A null sort key is turned into walk(nullptr), so it sets r to -1 rather than leaving
            // it alone.
            if (stop(r = walk(k ? k->expr : nullptr, depth))) return r;
          }
          Expr *const more[] = {w->lag_default, w->start_expr, w->end_expr};
          // Absent parts are skipped before the call, which keeps the earlier verdict. In mode 1,
          // if the last sort key answered 0 and none of these three nor an extra argument is
          // present, the result is 0; walking a null here would turn it into -1.
          for (Expr *x : more)
            if (x != nullptr && stop(r = walk(x, depth))) return r;
          for (List *c = w->extra_args; c; c = c->next)
            if (stop(r = walk(ex(lfirst(c)), depth))) return r;
          return r;
        }
        case T_ExprJsonValue: {
          auto j = as<ExprJsonValue>(e);
          if ((r = walk(j->doc, depth)) >= 0 || (r = walk(j->path, depth)) >= 0 ||
              (r = walk(j->on_empty, depth)) >= 0)
            return r;
          last = j->on_error;
          break;
        }
        case T_ExprMemberOf:
          if ((r = walk(as<ExprMemberOf>(e)->array, depth)) >= 0) return r;
          last = as<ExprMemberOf>(e)->value;
          break;
        default: return r;  // no children
      }
      // Moving on to the last child takes neither a stack frame nor a level of depth, and its
      // verdict becomes the result for this node.
      e = last;
    }
  }
};

// ---- traver_expr ------------------------------------------------------------------------------
struct VisitWalk {
  // Returning 0 keeps the walk out of this node's children, but siblings and the rest of the tree
  // are still visited. No return value ends the whole walk, so a callback that has found its
  // answer must record it through p or q.
  ExprVisitFn fn;
  void *p, *q;

  void list(List *l, int depth) {
    for (List *c = l; c; c = c->next) walk(ex(lfirst(c)), depth);
  }

  void walk(Expr *e, int depth) {
    // The count works as in CheckWalk: nested calls add a level, steps of the loop to the last
    // child do not.
    if (++depth > TREE_MAX_DEPTH) tree_too_deep("traver expr");
    for (;;) {
      // The null test comes first, so fn is never called with null. Casts and WHEN nodes are shown
      // here, unlike in traver_check_expr.
      if (e == nullptr || fn(e, p, q) == 0) return;
      int tag = e->tag;
      if (tag == T_ExprAttr || tag == T_ExprConst) return;  // the common leaves
      Expr *last = nullptr;
      switch (tag) {
        case T_ExprCast:
        case T_ExprXmlCast: last = as<ExprCast>(e)->arg; break;
        case T_ExprTreePseudo: last = as<ExprTreePseudo>(e)->arg; break;
        case T_ExprConstructor: list(as<ExprConstructor>(e)->args, depth); return;
        case T_ExprFunc: list(as<ExprFunc>(e)->args, depth); return;
        case T_ExprOp:
          walk(as<ExprOp>(e)->left, depth);
          last = as<ExprOp>(e)->right;
          break;
        case T_ExprBetween: {
          auto b = as<ExprBetween>(e);
          walk(b->arg, depth);
          walk(b->low, depth);
          last = b->high;
          break;
        }
        case T_ExprAnd:
        case T_ExprOr:
        case T_ExprNot:
          if (tag != T_ExprNot) walk(as<ExprBool>(e)->left, depth);
          last = as<ExprBool>(e)->right;
          break;
        case T_ExprMax:
        case T_ExprMin:
          walk(as<ExprMinMax>(e)->left, depth);
          last = as<ExprMinMax>(e)->right;
          break;
        case T_ExprCoalesce:
        case T_ExprLeast:
        case T_ExprGreatest: list(as<ExprArgs>(e)->args, depth); return;
        case T_ExprAggr: {
          AggrNode *a = as<ExprAggr>(e)->aggr;
          last = a ? a->arg : nullptr;
          break;
        }
        case T_ExprSubLink: {
          auto s = as<ExprSubLink>(e);
          // Unlike the checking walk, this one descends into the elements of both lists and of the
          // targets, so columns inside them reach fn.
          list(s->right_exprs, depth);
          list(s->left_exprs, depth);
          Query *sq = s->subquery;
          if (sq) {
            list(sq->targets, depth);
            walk(sq->where, depth);
            walk(sq->having, depth);
          }
          // final_expr gets a nested call because parts of the subquery are still to come after
          // it. Without a subquery last stays null, and the loop ends at its null test.
          walk(s->final_expr, depth);
          if (sq) {
            walk(sq->connect_by, depth);
            walk(sq->start_with, depth);
            last = sq->keep;
          }
          break;
        }
        case T_ExprCase:
          list(as<ExprCase>(e)->whens, depth);
          last = as<ExprCase>(e)->default_expr;
          break;
        case T_ExprWhen:
          walk(as<ExprWhen>(e)->cond, depth);
          last = as<ExprWhen>(e)->result;
          break;
        case T_ExprNvl: {
          auto n = as<ExprNvl>(e);
          walk(n->arg, depth);
          walk(n->if_null, depth);
          last = n->if_not_null;
          break;
        }
        case T_ExprIf: {
          auto f = as<ExprIf>(e);
          walk(f->cond, depth);
          walk(f->then_expr, depth);
          last = f->else_expr;
          break;
        }
        case T_ExprBoolTest: last = as<ExprBoolTest>(e)->arg; break;
        case T_ExprIsNull:
        case T_ExprIsNotNull:
        case T_ExprPrior:
        case T_ExprJsonDefRet: last = as<ExprUnary>(e)->arg; break;
        case T_ExprRecMember:
        case T_ExprRowMember:
        case T_ExprCompMember: last = as<ExprMember>(e)->arg; break;
        case T_ExprTabMember:
        case T_ExprItabMember:
        case T_ExprVarrayMember:
        case T_ExprCvarrayMember: last = as<ExprCollMember>(e)->coll; break;
        case T_ExprArray: list(as<ExprArray>(e)->elements, depth); return;
        case T_ExprArrayMember: {
          auto m = as<ExprArrayMember>(e);
          walk(m->array, depth);
          // The null second slot of a plain index returns at once from walk.
          for (Expr *s : array_subscripts(m)) walk(s, depth);
          last = m->next;
          break;
        }
        case T_ExprIn:
          walk(as<ExprIn>(e)->arg, depth);
          list(as<ExprIn>(e)->items, depth);
          return;
        case T_ExprVIn:
          list(as<ExprVIn>(e)->left_exprs, depth);
          for (List *row = as<ExprVIn>(e)->rows; row; row = row->next) list(static_cast<List *>(lfirst(row)), depth);
          return;
        case T_ExprGrouping: last = as<ExprGrouping>(e)->arg; break;
        case T_ExprGroupingId: list(as<ExprGroupingId>(e)->args, depth); return;
        case T_ExprWindowFunc: {
          auto w = as<ExprWindowFunc>(e);
          walk(w->arg, depth);
          list(w->partition_by, depth);
          for (List *c = w->order_by; c; c = c->next) {
            auto k = static_cast<SortItem *>(lfirst(c));
            // The test guards the read of k->expr; walk's own null test would come too late for a
            // missing key.
            if (k) walk(k->expr, depth);
          }
          walk(w->lag_default, depth);
          walk(w->start_expr, depth);
          walk(w->end_expr, depth);
          list(w->extra_args, depth);
          return;
        }
        case T_ExprJsonValue: {
          auto j = as<ExprJsonValue>(e);
          walk(j->doc, depth);
          walk(j->path, depth);
          walk(j->on_empty, depth);
          last = j->on_error;
          break;
        }
        case T_ExprMemberOf:
          walk(as<ExprMemberOf>(e)->array, depth);
          last = as<ExprMemberOf>(e)->value;
          break;
        default: return;  // no children
      }
      e = last;
    }
  }
};

// ---- traver_modify_expr -------------------------------------------------------------------------
struct ModifyWalk {
  // Three answers are possible. The same pointer keeps the node and descends into it, another node
  // takes its place, and null removes it.
  ExprModifyFn fn;
  void *p, *q;

  void list(List *l, int depth) {
    // Cells are rewritten in place and the list keeps its length. If the second of two arguments
    // is removed, the list still has two cells and the second holds null, so readers of a modified
    // list must allow for null elements.
    for (List *c = l; c; c = c->next) c->data.ptr = walk(ex(lfirst(c)), depth);
  }
  // A removed child leaves null in its slot while the parent stays. AND and OR are the exception
  // and collapse instead.
  void one(Expr **slot, int depth) { *slot = walk(*slot, depth); }

  // The result must be stored by the caller, as it may be a different node or null. Storing a
  // child's result needs a return to the parent, so there is no loop for the last child and each
  // level counts: an AND chain nested 5000 deep on the right passes traver_expr but raises the
  // nesting error here.
  Expr *walk(Expr *e, int depth) {
    if (e == nullptr) return nullptr;
    if (++depth > TREE_MAX_DEPTH) tree_too_deep("traver modify expr");
    Expr *r = fn(e, p, q);
    // A replacement is returned as it is, without being shown to fn or walked. This lets a
    // callback wrap a node, turning a into f(a), without meeting the inner a again and wrapping it
    // without end.
    if (r != e) return r;
    switch (e->tag) {
      case T_ExprCast:
      case T_ExprXmlCast: one(&as<ExprCast>(e)->arg, depth); break;
      case T_ExprTreePseudo: one(&as<ExprTreePseudo>(e)->arg, depth); break;
      case T_ExprConstructor: list(as<ExprConstructor>(e)->args, depth); break;
      case T_ExprFunc: list(as<ExprFunc>(e)->args, depth); break;
      case T_ExprOp:
        one(&as<ExprOp>(e)->left, depth);
        one(&as<ExprOp>(e)->right, depth);
        break;
      case T_ExprBetween: {
        auto b = as<ExprBetween>(e);
        one(&b->arg, depth);
        one(&b->low, depth);
        one(&b->high, depth);
        break;
      }
      case T_ExprAnd:
      case T_ExprOr: {
        // a removed operand takes its AND or OR with it
        auto b = as<ExprBool>(e);
        // Both operands are walked before either result is tested, so the callback sees the right
        // side even when the left one is removed.
        Expr *l = walk(b->left, depth);
        Expr *rt = walk(b->right, depth);
        // For a AND b with b removed, the walked a takes the place of the AND. With both removed,
        // l is null as well, so this return removes the whole node. The AND node itself is written
        // to only when both operands remain.
        if (rt == nullptr) return l;
        if (l == nullptr) return rt;
        b->left = l;
        b->right = rt;
        break;
      }
      case T_ExprNot: one(&as<ExprBool>(e)->right, depth); break;
      case T_ExprMax:
      case T_ExprMin:
        one(&as<ExprMinMax>(e)->left, depth);
        one(&as<ExprMinMax>(e)->right, depth);
        break;
      case T_ExprCoalesce:
      case T_ExprLeast:
      case T_ExprGreatest: list(as<ExprArgs>(e)->args, depth); break;
      case T_ExprAggr: {
        // the aggregate record is shared: it is rewritten in place
        AggrNode *a = as<ExprAggr>(e)->aggr;
        // Another ExprAggr that points to the same record sees the change too. If both are in the
        // tree, the record is walked once for each, so the callback must cope with meeting an
        // expression it has already replaced.
        if (a) {
          one(&a->arg, depth);
          for (List *c = a->order_keys; c; c = c->next) {
            auto k = static_cast<SortItem *>(lfirst(c));
            if (k) one(&k->expr, depth);
          }
        }
        break;
      }
      case T_ExprSubLink: {
        auto s = as<ExprSubLink>(e);
        list(s->right_exprs, depth);
        list(s->left_exprs, depth);
        // The subquery is not copied: its target cells and clause slots are overwritten, and
        // whoever else holds this Query sees the new expressions.
        if (Query *sq = s->subquery) {
          list(sq->targets, depth);
          one(&sq->where, depth);
          one(&sq->having, depth);
          one(&sq->connect_by, depth);
          one(&sq->start_with, depth);
        }
        one(&s->final_expr, depth);
        break;
      }
      case T_ExprCase:
        list(as<ExprCase>(e)->whens, depth);
        one(&as<ExprCase>(e)->default_expr, depth);
        break;
      case T_ExprWhen:
        one(&as<ExprWhen>(e)->cond, depth);
        one(&as<ExprWhen>(e)->result, depth);
        break;
      case T_ExprNvl: {
        auto n = as<ExprNvl>(e);
        one(&n->arg, depth);
        one(&n->if_null, depth);
        one(&n->if_not_null, depth);
        break;
      }
      case T_ExprIf: {
        auto f = as<ExprIf>(e);
        one(&f->cond, depth);
        one(&f->then_expr, depth);
        one(&f->else_expr, depth);
        break;
      }
      case T_ExprBoolTest: one(&as<ExprBoolTest>(e)->arg, depth); break;
      case T_ExprIsNull:
      case T_ExprIsNotNull:
      case T_ExprPrior:
      case T_ExprJsonDefRet: one(&as<ExprUnary>(e)->arg, depth); break;
      case T_ExprIn:
        one(&as<ExprIn>(e)->arg, depth);
        list(as<ExprIn>(e)->items, depth);
        break;
      case T_ExprVIn: list(as<ExprVIn>(e)->left_exprs, depth); break;
      case T_ExprGrouping: one(&as<ExprGrouping>(e)->arg, depth); break;
      case T_ExprGroupingId: list(as<ExprGroupingId>(e)->args, depth); break;
      case T_ExprWindowFunc: {
        auto w = as<ExprWindowFunc>(e);
        one(&w->arg, depth);
        list(w->partition_by, depth);
        for (List *c = w->order_by; c; c = c->next) {
          auto k = static_cast<SortItem *>(lfirst(c));
          if (k) one(&k->expr, depth);
        }
        one(&w->lag_default, depth);
        one(&w->start_expr, depth);
        one(&w->end_expr, depth);
        list(w->extra_args, depth);
        break;
      }
      case T_ExprJsonValue: {
        auto j = as<ExprJsonValue>(e);
        one(&j->doc, depth);
        one(&j->path, depth);
        one(&j->on_empty, depth);
        one(&j->on_error, depth);
        break;
      }
      case T_ExprMemberOf:
        one(&as<ExprMemberOf>(e)->array, depth);
        one(&as<ExprMemberOf>(e)->value, depth);
        break;
      case T_ExprArray: list(as<ExprArray>(e)->elements, depth); break;
      case T_ExprArrayMember: {
        auto m = as<ExprArrayMember>(e);
        one(&m->array, depth);
        if (m->slice) {
          // The bounds array is used directly here, since array_subscripts returns copies and the
          // new nodes must land in the tree's own slots.
          Expr **bounds = static_cast<Expr **>(m->subscript);
          one(&bounds[0], depth);
          one(&bounds[1], depth);
        } else {
          Expr *s = static_cast<Expr *>(m->subscript);
          // subscript is an untyped pointer, so its address can't be given to one(), which takes
          // an Expr slot; the result is assigned by hand.
          m->subscript = walk(s, depth);
        }
        one(&m->next, depth);
        break;
      }
      default: break;  // no children
    }
    return e;
  }
};

// ---- traver_check_eval ---------------------------------------------------------------------------
template <class T>
inline T *ev(Eval *e) {
  return reinterpret_cast<T *>(e);
}

// Follows the verdict rule of CheckWalk for executable trees: negative goes on, zero or more ends
// the walk. Children here sit in counted arrays or chained nodes instead of List cells.
struct EvalWalk {
  EvalCheckFn fn;
  void *p, *q;
  // Applies to the arguments of functions and constructors and to the values of a VInNode. Other
  // children are walked whatever its value.
  bool deep = false;  // arguments are walked, not only shown

  // For f(g(x)) with deep off, fn sees f and g but not x; with deep on, g is walked and x is seen
  // too. A cast among the arguments differs as well: shown itself when deep is off, passed through
  // to its argument when on. A null array counts as empty, and null elements leave res unchanged.
  signed char shallow(Eval **v, int n, int depth, signed char res) {
    for (int i = 0; v && i < n; ++i) {
      if (v[i] == nullptr) continue;
      res = deep ? walk(v[i], depth) : fn(v[i], p, q);
      if (res >= 0) return res;
    }
    return res;
  }
  // Elements are walked whatever deep says. A null element is not skipped as in shallow: walk
  // answers -1 for it, and that replaces res.
  signed char array(Eval **v, int n, int depth, signed char res) {
    for (int i = 0; v && i < n; ++i) {
      res = walk(v[i], depth);
      if (res >= 0) return res;
    }
    return res;
  }

  signed char walk(Eval *e, int depth) {
    if (++depth > TREE_MAX_DEPTH) tree_too_deep("traver check eval");
    for (;;) {
      if (e == nullptr) return -1;
      int tag = e->tag;
      // Tags outside this range, whose two ends both belong to it, are passed over without fn
      // being called. A new node type with a tag beyond the upper end would go unseen until the
      // bound is moved.
      if (tag < T_EvFieldVal || tag > T_JsonMemberOfNode) return -1;
      switch (tag) {
        // These tags lie inside the range but are neither shown to fn nor descended into; the -1
        // lets the walk go on with their siblings.
        case T_EvPriorCol:
        case T_EvLtreeCol:
        case T_EvConnRoot:
        case T_EvConnPath:
        case T_BoolTestNode:
        case T_EvArrayMember:
        case T_ArrayCommon:
        case 929:
        case T_SubLk:
        case T_EvGrouping:
        case T_EvGroupingId:
        case 942:
        case 943:
        case T_AssistantStmt:
        case T_CreateProfileStmt:
        case T_ProfileItem:
        case T_EvUdtVal: return -1;
        case T_EvCast:
        case T_EvXmlCast: e = ev<EvCast>(e)->arg; continue;  // not shown
        case T_InNode: e = ev<InNode>(e)->left; continue;    // not shown
        case T_VInNode: {                                    // not shown; values given directly
          auto v = ev<VInNode>(e);
          // The verdict starts at -1 because fn has not been asked about this node.
          signed char r = shallow(v->lefts, v->col_count, depth, -1);
          // A row has as many values as lefts, so col_count bounds both. With 2 columns and 3 rows
          // up to 2 + 6 values are visited. The r < 0 test ends the loop at the first verdict that
          // stops the walk, and a null row is taken as empty.
          for (int i = 0; r < 0 && v->rows && i < v->row_count; ++i) r = shallow(v->rows[i], v->col_count, depth, r);
          return r;
        }
        default: break;
      }
      signed char r = fn(e, p, q);
      if (r >= 0) return r;
      Eval *last = nullptr;
      switch (tag) {
        case T_EvFuncall: return shallow(ev<EvFuncall>(e)->args, ev<EvFuncall>(e)->argc, depth, r);
        case T_EvConstructor: return shallow(ev<EvConstructor>(e)->args, ev<EvConstructor>(e)->argc, depth, r);
        case T_EvOper:
          if ((r = walk(ev<EvOper>(e)->left, depth)) >= 0) return r;
          last = ev<EvOper>(e)->right;
          break;
        case T_EvBoolTest: last = ev<EvBoolTest>(e)->arg; break;
        case T_EvIsNull:
        case T_EvIsNotNull:
        case T_EvNot: last = ev<EvUnary>(e)->arg; break;
        case T_EvAnd:
        case T_EvOr:
          if ((r = walk(ev<EvBinary>(e)->left, depth)) >= 0) return r;
          last = ev<EvBinary>(e)->right;
          break;
        case T_EvMax:
        case T_EvMin:
          if ((r = walk(ev<EvMinMax>(e)->left, depth)) >= 0) return r;
          last = ev<EvMinMax>(e)->right;
          break;
        case T_EvCoalesce: return array(ev<EvCoalesce>(e)->args, ev<EvCoalesce>(e)->argc, depth, r);
        case T_EvLeast:
        case T_EvGreatest: return array(ev<EvLeastGreatest>(e)->args, ev<EvLeastGreatest>(e)->argc, depth, r);
        case T_EvRowMember:
        case T_EvRecMember:
        case T_EvCurMember: last = ev<EvMember>(e)->arg; break;
        case T_EvJsonDef: last = ev<EvJsonDef>(e)->value; break;
        case T_EvTabMember:
        case T_EvItabMember:
        case T_EvVarrayMember:
        case T_EvCvarrayMember:
          // The index is visited before the collection, so when both would stop the walk, the
          // index's verdict is the one returned.
          if ((r = walk(ev<EvCollElem>(e)->index, depth)) >= 0) return r;
          last = ev<EvCollElem>(e)->coll;
          break;
        case T_JsonMemberOfNode:
          if ((r = walk(ev<JsonMemberOfNode>(e)->doc, depth)) >= 0) return r;
          last = ev<JsonMemberOfNode>(e)->value;
          break;
        case T_EvCase: {
          auto c = ev<EvCase>(e);
          // The WHEN nodes are linked through their own next field. They are not shown to fn;
          // their condition and result are, pair by pair.
          for (WhenNode *w = c->whens; w; w = w->next)
            if ((r = walk(w->cond, depth)) >= 0 || (r = walk(w->result, depth)) >= 0) return r;
          last = c->else_val;
          break;
        }
        case T_EvNvl: {
          auto n = ev<EvNvl>(e);
          // if_not_null comes before if_null here, the reverse of the order used for ExprNvl
          // above. The order decides which verdict is returned when both branches would stop the
          // walk.
          if ((r = walk(n->arg, depth)) >= 0 || (r = walk(n->if_not_null, depth)) >= 0) return r;
          last = n->if_null;
          break;
        }
        case T_IfNode: {
          auto f = ev<IfNode>(e);
          if ((r = walk(f->cond, depth)) >= 0 || (r = walk(f->then_val, depth)) >= 0) return r;
          last = f->else_val;
          break;
        }
        case T_JsonValueNode: {
          auto j = ev<JsonValueNode>(e);
          if ((r = walk(j->doc, depth)) >= 0 || (r = walk(j->path, depth)) >= 0 || (r = walk(j->on_empty, depth)) >= 0)
            return r;
          last = j->on_error;
          break;
        }
        default: return r;  // no children
      }
      e = last;
    }
  }
};

// ---- relevance ---------------------------------------------------------------------------------------
bool encloses(Query *outer, Query *q) {
  // The search starts at the parent, so a query does not enclose itself, and a null q gives false.
  // The parent chain has to end in null for the loop to finish.
  for (Query *p = q ? q->parent : nullptr; p; p = p->parent)
    if (p == outer) return true;
  return false;
}

int relevancy(Query *q, Expr *e, int depth);

// The list adds no level of its own: elements get the caller's depth, and relevancy counts them.
// An empty list gives 0.
int relevancy_list(Query *q, List *l, int depth) {
  int bits = 0;
  for (List *c = l; c; c = c->next) bits |= relevancy(q, ex(lfirst(c)), depth);
  return bits;
}

// The result is a set of bits: 1 when a column of q itself is used, 2 when a column of another
// query is. So q.a + o.b gives 1 | 2 = 3, and an expression of constants gives 0. Children are
// joined with | rather than ||, so no side is cut short and their order does not matter.
int relevancy(Query *q, Expr *e, int depth) {
  if (e == nullptr) return 0;
  if (++depth > TREE_MAX_DEPTH) tree_too_deep("query relevancy");
  switch (e->tag) {
    // Outside a sublink, any owner other than q sets bit 2, with no test of whether it encloses q.
    case T_ExprAttr: return as<ExprAttr>(e)->query == q ? 1 : 2;
    case T_ExprSubLink: {
      List *owners = nullptr;
      // The columns below the sublink are first gathered into a list of their owning queries,
      // nested sublinks included. This walk starts its own depth count at 0, so the levels above
      // the sublink are not added to it.
      traver_expr(e, reinterpret_cast<ExprVisitFn>(pick_belong_qry), &owners, nullptr);
      int bits = 0;
      for (List *c = owners; c; c = c->next) {
        Query *o = static_cast<Query *>(lfirst(c));
        // Owners that are neither q nor around it, such as the sublink's own subquery, set no bit.
        // If q has parent o and the sublink's subquery s uses s.x, q.y and o.z, the result is 0 |
        // 1 | 2 = 3; if it uses s.x alone, the result is 0.
        if (o == q)
          bits |= 1;
        else if (encloses(o, q))
          bits |= 2;
      }
      return bits;
    }
    case T_ExprCast:
    case T_ExprXmlCast: return relevancy(q, as<ExprCast>(e)->arg, depth);
    case T_ExprBoolTest: return relevancy(q, as<ExprBoolTest>(e)->arg, depth);
    case T_ExprIsNull:
    case T_ExprIsNotNull:
    case T_ExprPrior:
    case T_ExprJsonDefRet: return relevancy(q, as<ExprUnary>(e)->arg, depth);
    case T_ExprFunc: return relevancy_list(q, as<ExprFunc>(e)->args, depth);
    case T_ExprOp: return relevancy(q, as<ExprOp>(e)->left, depth) | relevancy(q, as<ExprOp>(e)->right, depth);
    case T_ExprBetween: {
      auto b = as<ExprBetween>(e);
      return relevancy(q, b->arg, depth) | relevancy(q, b->low, depth) | relevancy(q, b->high, depth);
    }
    case T_ExprAnd:
    case T_ExprOr:
      return relevancy(q, as<ExprBool>(e)->left, depth) | relevancy(q, as<ExprBool>(e)->right, depth);
    case T_ExprMax:
    case T_ExprMin:
      return relevancy(q, as<ExprMinMax>(e)->left, depth) | relevancy(q, as<ExprMinMax>(e)->right, depth);
    case T_ExprNot: return relevancy(q, as<ExprBool>(e)->right, depth);
    case T_ExprCoalesce:
    case T_ExprLeast:
    case T_ExprGreatest: return relevancy_list(q, as<ExprArgs>(e)->args, depth);
    case T_ExprVIn: {
      auto v = as<ExprVIn>(e);
      int bits = relevancy_list(q, v->left_exprs, depth);
      for (List *row = v->rows; row; row = row->next) bits |= relevancy_list(q, static_cast<List *>(lfirst(row)), depth);
      return bits;
    }
    case T_ExprAggr: {
      AggrNode *a = as<ExprAggr>(e)->aggr;
      return a ? relevancy(q, a->arg, depth) : 0;
    }
    case T_ExprCase: {
      auto c = as<ExprCase>(e);
      return relevancy_list(q, c->whens, depth) | relevancy(q, c->default_expr, depth);
    }
    case T_ExprWhen: return relevancy(q, as<ExprWhen>(e)->cond, depth) | relevancy(q, as<ExprWhen>(e)->result, depth);
    case T_ExprNvl: {
      auto n = as<ExprNvl>(e);
      return relevancy(q, n->arg, depth) | relevancy(q, n->if_null, depth) | relevancy(q, n->if_not_null, depth);
    }
    case T_ExprIf: {
      auto f = as<ExprIf>(e);
      return relevancy(q, f->cond, depth) | relevancy(q, f->then_expr, depth) | relevancy(q, f->else_expr, depth);
    }
    case T_ExprIn: return relevancy(q, as<ExprIn>(e)->arg, depth) | relevancy_list(q, as<ExprIn>(e)->items, depth);
    case T_ExprWindowFunc: {
      auto w = as<ExprWindowFunc>(e);
      int bits = relevancy(q, w->arg, depth) | relevancy_list(q, w->partition_by, depth);
      for (List *c = w->order_by; c; c = c->next) {
        auto k = static_cast<SortItem *>(lfirst(c));
        if (k) bits |= relevancy(q, k->expr, depth);
      }
      bits |= relevancy(q, w->lag_default, depth) | relevancy(q, w->start_expr, depth) | relevancy(q, w->end_expr, depth);
      return bits | relevancy_list(q, w->extra_args, depth);
    }
    case T_ExprJsonValue: {
      auto j = as<ExprJsonValue>(e);
      return relevancy(q, j->doc, depth) | relevancy(q, j->path, depth) | relevancy(q, j->on_empty, depth) |
             relevancy(q, j->on_error, depth);
    }
    case T_ExprMemberOf:
      return relevancy(q, as<ExprMemberOf>(e)->value, depth) | relevancy(q, as<ExprMemberOf>(e)->array, depth);
    case T_ExprArray: return relevancy_list(q, as<ExprArray>(e)->elements, depth);
    case T_ExprArrayMember: {
      auto m = as<ExprArrayMember>(e);
      // The next group is followed by recursion, so a long chain of groups uses one level of depth
      // per group.
      int bits = relevancy(q, m->array, depth) | relevancy(q, m->next, depth);
      for (Expr *s : array_subscripts(m)) bits |= relevancy(q, s, depth);
      return bits;
    }
    default: return 0;
  }
}

}  // namespace

// The walk's state lives in a local object, so a callback may start another walk of its own. A
// null tree gives -1 without a call to fn.
signed char traver_check_expr(Expr *e, ExprCheckFn fn, void *p, void *q, int mode) {
  CheckWalk w{fn, p, q, mode};
  return w.walk(e, 0);
}

void traver_expr(Expr *e, ExprVisitFn fn, void *p, void *q) {
  VisitWalk w{fn, p, q};
  w.walk(e, 0);
}

// The caller must put the returned pointer where e was: the root can be replaced or removed like
// any other node. When the root is kept, the same pointer comes back and the changes are inside
// the tree.
Expr *traver_modify_expr(Expr *e, ExprModifyFn fn, void *p, void *q) {
  ModifyWalk w{fn, p, q};
  return w.walk(e, 0);
}

// deep keeps its default of false, so function arguments are shown to fn but what lies beneath
// them is not.
signed char traver_check_eval(Eval *e, EvalCheckFn fn, void *p, void *q) {
  EvalWalk w{fn, p, q};
  return w.walk(e, 0);
}

// Same walk with deep set, for callbacks that must also see what is nested inside function and
// constructor arguments.
signed char traver_all_eval(Eval *e, EvalCheckFn fn, void *p, void *q) {
  EvalWalk w{fn, p, q, true};
  return w.walk(e, 0);
}

int qry_expr_relevancy(Query *q, Expr *e) { return relevancy(q, e, 0); }

// acc must point to a List pointer, which may start as null for an empty list. An owner is added
// at its first column and skipped afterwards, so columns t.a, t.b and u.c of two queries give a
// list of two, in the order they were met.
char pick_belong_qry(Expr *e, void *acc, void *) {
  if (e != nullptr && e->tag == T_ExprAttr) {
    List **l = static_cast<List **>(acc);
    Query *owner = as<ExprAttr>(e)->query;
    // The result of lappend is stored back because the list may still be null, and the first
    // append then creates its head.
    if (!member(owner, *l)) *l = lappend(*l, owner);
  }
  // A nonzero answer for each node keeps traver_expr descending; 0 would cut off the columns
  // below.
  return 1;
}
