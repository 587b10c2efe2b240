// Copies of analysed expressions (dup_expr, Copy_Expr) and two in-place
// edits of raw expression trees (chg_ident_name, chg_ora_join_attr).
#include <cstdio>
#include <cstring>

#include "frame/memctx.h"
#include "parser/expr_nodes.h"
#include "parser/gram_build.h"
#include "parser/gram_nodes.h"
#include "parser/treefuncs.h"
#include "parser/walkers.h"

namespace {

// The size of an analysed node of a copied kind; 0 for the kinds that are
// not copied (220, 222, 224, 242, 243, 259 and tags outside).
uint32_t expr_size(int tag) {
  switch (tag) {
    case T_Expr: return sizeof(Expr);
    case T_ExprCast:
    case T_ExprXmlCast: return sizeof(ExprCast);
    case T_ExprRownum: return sizeof(ExprRownum);
    case T_ExprTreePseudo: return sizeof(ExprTreePseudo);
    case T_ExprAttr: return sizeof(ExprAttr);
    case T_ExprConst: return sizeof(ExprConst);
    case T_ExprParam: return sizeof(ExprParam);
    case T_ExprConstructor: return sizeof(ExprConstructor);
    case T_ExprFunc: return sizeof(ExprFunc);
    case T_ExprOp: return sizeof(ExprOp);
    case T_ExprBetween: return sizeof(ExprBetween);
    case T_ExprAnd:
    case T_ExprOr:
    case T_ExprNot: return sizeof(ExprBool);
    case T_ExprMax:
    case T_ExprMin: return sizeof(ExprMinMax);
    case T_ExprCoalesce:
    case T_ExprLeast:
    case T_ExprGreatest: return sizeof(ExprArgs);
    case T_ExprAggr: return sizeof(ExprAggr);
    case T_ExprSubLink: return sizeof(ExprSubLink);
    case T_ExprCase: return sizeof(ExprCase);
    case T_ExprWhen: return sizeof(ExprWhen);
    case T_ExprNvl: return sizeof(ExprNvl);
    case T_ExprIf: return sizeof(ExprIf);
    case T_ExprBoolTest: return sizeof(ExprBoolTest);
    case T_ExprIsNull:
    case T_ExprIsNotNull:
    case T_ExprPrior:
    case T_ExprJsonDefRet: return sizeof(ExprUnary);
    case T_ExprRecMember:
    case T_ExprRowMember:
    case T_ExprCompMember: return sizeof(ExprMember);
    case T_ExprTabMember:
    case T_ExprItabMember:
    case T_ExprVarrayMember:
    case T_ExprCvarrayMember: return sizeof(ExprCollMember);
    case T_ExprIn: return sizeof(ExprIn);
    case T_ExprVIn: return sizeof(ExprVIn);
    case T_ExprGrouping: return sizeof(ExprGrouping);
    case T_ExprGroupingId: return sizeof(ExprGroupingId);
    case T_ExprWindowFunc: return sizeof(ExprWindowFunc);
    case T_ExprJsonValue: return sizeof(ExprJsonValue);
    case T_ExprMemberOf: return sizeof(ExprMemberOf);
    case T_ExprArray: return sizeof(ExprArray);
    case T_ExprArrayMember: return sizeof(ExprArrayMember);
    default: return 0;
  }
}

Expr *byte_copy(MemCtx *ctx, const Expr *e, uint32_t size) {
  void *n = mc_alloc(ctx, size);
  std::memcpy(n, e, size);
  return static_cast<Expr *>(n);
}

template <class T>
inline T *cp_as(Expr *e) {
  return reinterpret_cast<T *>(e);
}

Expr *deep(Expr *e, int depth);

List *deep_list(List *l, int depth) {
  List *out = nullptr;
  for (List *c = l; c; c = c->next) out = lappend(out, deep(static_cast<Expr *>(lfirst(c)), depth));
  return out;
}

void deep_one(Expr **slot, int depth) { *slot = deep(*slot, depth); }

Expr *unsupported(Expr *e) {
  std::printf("Not Supported type:%d\r\n", static_cast<int>(e->tag));
  std::fflush(stdout);
  return e;
}

// Copy_Expr's contract: leaves (218, 221, 222, 223, 225), constructors (226)
// and member accesses (250 to 256) are shared with the source; 220, 224,
// 242, 243, 246, 259 and tags outside 216 to 267 are reported on standard
// output and shared; every other kind gets a new node of its own type whose
// children are copies. The aggregate record of 238 and the sub-query of 239
// stay shared and get copies of their expressions in place. Array
// constructors (257) and array accesses (258, with their subscripts and
// slice bounds) are copied too: the rewriting walker changes their column
// references in place, which a shared node would carry into the source.
Expr *deep(Expr *e, int depth) {
  if (e == nullptr) return nullptr;
  if (++depth > TREE_MAX_DEPTH) tree_too_deep("copy expr");
  int tag = e->tag;
  switch (tag) {
    case T_ExprRownum:
    case T_ExprAttr:
    case T_ExprIdxFilter:
    case T_ExprConst:
    case T_ExprParam:
    case T_ExprConstructor:
    case T_ExprRecMember:
    case T_ExprRowMember:
    case T_ExprCompMember:
    case T_ExprTabMember:
    case T_ExprItabMember:
    case T_ExprVarrayMember:
    case T_ExprCvarrayMember: return e;
    case T_ExprBoolTest: return unsupported(e);
    default: break;
  }
  uint32_t size = tag >= T_ExprCast && tag <= T_ExprMemberOf ? expr_size(tag) : 0;
  if (size == 0) return unsupported(e);
  Expr *c = byte_copy(curr_mem(), e, size);
  switch (tag) {
    case T_ExprCast:
    case T_ExprXmlCast: deep_one(&cp_as<ExprCast>(c)->arg, depth); break;
    case T_ExprIsNull:
    case T_ExprIsNotNull:
    case T_ExprPrior:
    case T_ExprJsonDefRet: deep_one(&cp_as<ExprUnary>(c)->arg, depth); break;
    case T_ExprTreePseudo: deep_one(&cp_as<ExprTreePseudo>(c)->arg, depth); break;
    case T_ExprFunc: cp_as<ExprFunc>(c)->args = deep_list(cp_as<ExprFunc>(c)->args, depth); break;
    case T_ExprOp:
      deep_one(&cp_as<ExprOp>(c)->left, depth);
      deep_one(&cp_as<ExprOp>(c)->right, depth);
      break;
    case T_ExprAnd:
    case T_ExprOr:
      deep_one(&cp_as<ExprBool>(c)->left, depth);
      deep_one(&cp_as<ExprBool>(c)->right, depth);
      break;
    case T_ExprNot: deep_one(&cp_as<ExprBool>(c)->right, depth); break;
    case T_ExprMax:
    case T_ExprMin:
      deep_one(&cp_as<ExprMinMax>(c)->left, depth);
      deep_one(&cp_as<ExprMinMax>(c)->right, depth);
      break;
    case T_ExprBetween:
      deep_one(&cp_as<ExprBetween>(c)->arg, depth);
      deep_one(&cp_as<ExprBetween>(c)->low, depth);
      deep_one(&cp_as<ExprBetween>(c)->high, depth);
      break;
    case T_ExprCoalesce:
    case T_ExprLeast:
    case T_ExprGreatest: cp_as<ExprArgs>(c)->args = deep_list(cp_as<ExprArgs>(c)->args, depth); break;
    case T_ExprAggr: {
      AggrNode *a = cp_as<ExprAggr>(c)->aggr;
      if (a) deep_one(&a->arg, depth);
      break;
    }
    case T_ExprSubLink: {
      auto s = cp_as<ExprSubLink>(c);
      s->right_exprs = deep_list(s->right_exprs, depth);
      s->left_exprs = deep_list(s->left_exprs, depth);
      if (Query *sq = s->subquery) {
        sq->targets = deep_list(sq->targets, depth);
        deep_one(&sq->where, depth);
        deep_one(&sq->having, depth);
      }
      deep_one(&s->final_expr, depth);
      break;
    }
    case T_ExprCase:
      cp_as<ExprCase>(c)->whens = deep_list(cp_as<ExprCase>(c)->whens, depth);
      deep_one(&cp_as<ExprCase>(c)->default_expr, depth);
      break;
    case T_ExprWhen:
      deep_one(&cp_as<ExprWhen>(c)->cond, depth);
      deep_one(&cp_as<ExprWhen>(c)->result, depth);
      break;
    case T_ExprNvl:
      deep_one(&cp_as<ExprNvl>(c)->arg, depth);
      deep_one(&cp_as<ExprNvl>(c)->if_null, depth);
      deep_one(&cp_as<ExprNvl>(c)->if_not_null, depth);
      break;
    case T_ExprIf:
      deep_one(&cp_as<ExprIf>(c)->cond, depth);
      deep_one(&cp_as<ExprIf>(c)->then_expr, depth);
      deep_one(&cp_as<ExprIf>(c)->else_expr, depth);
      break;
    case T_ExprIn:
      deep_one(&cp_as<ExprIn>(c)->arg, depth);
      cp_as<ExprIn>(c)->items = deep_list(cp_as<ExprIn>(c)->items, depth);
      break;
    case T_ExprVIn: {
      auto v = cp_as<ExprVIn>(c);
      v->left_exprs = deep_list(v->left_exprs, depth);
      List *rows = nullptr;
      for (List *r = v->rows; r; r = r->next) rows = lappend(rows, deep_list(static_cast<List *>(lfirst(r)), depth));
      v->rows = rows;
      break;
    }
    case T_ExprGrouping: deep_one(&cp_as<ExprGrouping>(c)->arg, depth); break;
    case T_ExprGroupingId: cp_as<ExprGroupingId>(c)->args = deep_list(cp_as<ExprGroupingId>(c)->args, depth); break;
    case T_ExprWindowFunc: {
      // the ordering items are not expressions: each is reported and shared
      auto w = cp_as<ExprWindowFunc>(c);
      deep_one(&w->arg, depth);
      w->partition_by = deep_list(w->partition_by, depth);
      List *order = nullptr;
      for (List *k = w->order_by; k; k = k->next) {
        Expr *item = static_cast<Expr *>(lfirst(k));
        order = lappend(order, item ? unsupported(item) : nullptr);
      }
      w->order_by = order;
      break;
    }
    case T_ExprJsonValue: {
      auto j = cp_as<ExprJsonValue>(c);
      deep_one(&j->doc, depth);
      deep_one(&j->path, depth);
      deep_one(&j->on_empty, depth);
      deep_one(&j->on_error, depth);
      break;
    }
    case T_ExprMemberOf:
      deep_one(&cp_as<ExprMemberOf>(c)->value, depth);
      deep_one(&cp_as<ExprMemberOf>(c)->array, depth);
      break;
    case T_ExprArray: cp_as<ExprArray>(c)->elements = deep_list(cp_as<ExprArray>(c)->elements, depth); break;
    case T_ExprArrayMember: {
      auto m = cp_as<ExprArrayMember>(c);
      deep_one(&m->array, depth);
      if (m->slice) {
        Expr *const *from = static_cast<Expr **>(m->subscript);
        auto **bounds = static_cast<Expr **>(mc_alloc0(curr_mem(), sizeof(Expr *) * 2));
        bounds[0] = deep(from[0], depth);
        bounds[1] = deep(from[1], depth);
        m->subscript = bounds;
      } else {
        m->subscript = deep(static_cast<Expr *>(m->subscript), depth);
      }
      deep_one(&m->next, depth);
      break;
    }
    default: break;
  }
  return c;
}

inline bool ident_named(const char *name, const char *old_name) {
  return name != nullptr && old_name != nullptr && gram_name_eq(name, old_name);
}

void rename_in(Node *n, const char *old_name, const char *new_name, int depth);

void rename_list(List *l, const char *old_name, const char *new_name, int depth) {
  for (List *c = l; c; c = c->next) rename_in(static_cast<Node *>(lfirst(c)), old_name, new_name, depth);
}

// chg_ident_name's walk: name parts of column references, the column names
// of aliases, and the operands of operators, predicates, casts, CASE, NVL,
// IF, BETWEEN and MEMBER OF; function arguments and sub-selects are not
// entered. Only a name of one part is a column reference here: a name with
// a further part is a qualified name (another table's column, a schema's
// routine) or a call, whose name parts are not the column's whatever they
// spell.
void rename_in(Node *n, const char *old_name, const char *new_name, int depth) {
  if (++depth > TREE_MAX_DEPTH) tree_too_deep("change ident name");
  while (n != nullptr) {
    switch (n->tag) {
      case T_Ident: {
        Ident *i = reinterpret_cast<Ident *>(n);
        if (i->part_kind == IDENT_NAME && i->args == nullptr && i->next == nullptr && ident_named(i->name, old_name))
          i->name = const_cast<char *>(new_name);
        return;
      }
      case T_AliasNode:
        for (List *c = reinterpret_cast<AliasNode *>(n)->col_names; c; c = c->next)
          if (ident_named(static_cast<char *>(lfirst(c)), old_name)) c->data.ptr = const_cast<char *>(new_name);
        return;
      case T_OpNode: {
        OpNode *o = reinterpret_cast<OpNode *>(n);
        if (o->op_kind >= OP_OPER && o->op_kind <= OP_NOT) {
          rename_in(o->left, old_name, new_name, depth);
          n = o->right;
        } else if (o->op_kind == OP_ISNULL || o->op_kind == OP_NOTNULL) {
          n = o->left;
        } else {
          return;
        }
        break;
      }
      case T_InListNode:
        rename_in(reinterpret_cast<InListNode *>(n)->expr, old_name, new_name, depth);
        rename_list(reinterpret_cast<InListNode *>(n)->values, old_name, new_name, depth);
        return;
      case T_VInListNode: {
        VInListNode *v = reinterpret_cast<VInListNode *>(n);
        rename_list(v->exprs, old_name, new_name, depth);
        for (List *r = v->rows; r; r = r->next) rename_list(static_cast<List *>(lfirst(r)), old_name, new_name, depth);
        return;
      }
      case T_CastNode:
      case T_XmlCastNode: n = reinterpret_cast<CastNode *>(n)->expr; break;
      case T_JsonValueExpr: n = reinterpret_cast<JsonValueExpr *>(n)->expr; break;
      case T_SubLinkNode: rename_list(reinterpret_cast<SubLinkNode *>(n)->left_exprs, old_name, new_name, depth); return;
      case T_CaseNode: {
        CaseNode *c = reinterpret_cast<CaseNode *>(n);
        rename_in(c->arg, old_name, new_name, depth);
        for (List *w = c->whens; w; w = w->next) {
          CaseWhenNode *cw = static_cast<CaseWhenNode *>(lfirst(w));
          if (cw == nullptr) continue;
          rename_in(cw->cond, old_name, new_name, depth);
          rename_in(cw->result, old_name, new_name, depth);
        }
        n = c->default_expr;
        break;
      }
      case T_NvlNode: {
        NvlNode *v = reinterpret_cast<NvlNode *>(n);
        rename_in(v->arg, old_name, new_name, depth);
        rename_in(v->if_null, old_name, new_name, depth);
        n = v->if_not_null;
        break;
      }
      case T_IfExprNode: {
        IfExprNode *f = reinterpret_cast<IfExprNode *>(n);
        rename_in(f->cond, old_name, new_name, depth);
        rename_in(f->then_expr, old_name, new_name, depth);
        n = f->else_expr;
        break;
      }
      case T_BetweenNode: {
        BetweenNode *b = reinterpret_cast<BetweenNode *>(n);
        rename_in(b->expr, old_name, new_name, depth);
        rename_in(b->low, old_name, new_name, depth);
        n = b->high;
        break;
      }
      case T_MemberOfNode:
        rename_in(reinterpret_cast<MemberOfNode *>(n)->array, old_name, new_name, depth);
        n = reinterpret_cast<MemberOfNode *>(n)->value;
        break;
      default: return;  // calls, constants, sub-queries
    }
  }
}

void clear_join_marks(Node *n, int depth) {
  if (++depth > TREE_MAX_DEPTH) tree_too_deep("change join attr");
  while (is_a(n, T_OpNode)) {
    OpNode *o = reinterpret_cast<OpNode *>(n);
    if (o->op_kind == OP_OPER) {
      o->outer_join = 0;
      return;
    }
    if (o->op_kind != OP_AND && o->op_kind != OP_OR) return;
    clear_join_marks(o->left, depth);
    n = o->right;
  }
}

}  // namespace

Expr *dup_expr(MemCtx *ctx, Expr *e) {
  if (e == nullptr) return nullptr;
  uint32_t size = expr_size(e->tag);
  return size ? byte_copy(ctx, e, size) : e;
}

// expr_renamed_copy: e and of are one expression under two names. A shallow
// copy (dup_expr) differs from its original in the header name, the flag
// word and the planned cache only, so the rest of the node is compared: a
// column reference by its column (its other fields are the estimates' and
// naming caches, written later on one node alone), a sub-link never (the
// planning writes its plan into the node it plans), any other kind byte for
// byte past the header, its operands being the shared nodes themselves.
bool expr_renamed_copy(const Expr *e, const Expr *of) {
  if (e == of) return true;
  if (e == nullptr || of == nullptr || e->tag != of->tag || e->type != of->type || e->typmod != of->typmod)
    return false;
  if (e->tag == T_ExprAttr) {
    const ExprAttr *a = reinterpret_cast<const ExprAttr *>(e), *b = reinterpret_cast<const ExprAttr *>(of);
    return a->query == b->query && a->rel == b->rel && a->row_kind == b->row_kind && a->col_no == b->col_no &&
           a->elem == b->elem;
  }
  if (e->tag == T_ExprSubLink) return false;
  const uint32_t size = e->tag >= T_ExprCast && e->tag <= T_ExprMemberOf ? expr_size(e->tag) : 0;
  if (size <= sizeof(Expr)) return false;
  return std::memcmp(reinterpret_cast<const char *>(e) + sizeof(Expr), reinterpret_cast<const char *>(of) + sizeof(Expr),
                     size - sizeof(Expr)) == 0;
}

Expr *Copy_Expr(Expr *e) { return deep(e, 0); }

void chg_ident_name(Node *n, const char *old_name, const char *new_name) { rename_in(n, old_name, new_name, 0); }

void chg_ora_join_attr(Node *n) { clear_join_marks(n, 0); }
