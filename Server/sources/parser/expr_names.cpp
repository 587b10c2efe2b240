// Names of analysed expressions; see expr_names.h.
#include "parser/expr_names.h"

#include <cstring>

#include "frame/memctx.h"
#include "parser/expr_nodes.h"
#include "parser/relation.h"

namespace {

const char *const kPseudoNames[] = {"ROWID", "ROWVER", "ROWPOS", "TRANID", "ISDEL", "#F"};

bool empty(const char *s) { return s == nullptr || *s == '\0'; }

// The relation's column entry a reference points at, or null (references
// made on a table or view, pseudo columns, numbers out of range).
RColumn *column_entry(const ExprAttr *a) {
  if (a->rel == nullptr || a->col_no < 0 || a->col_no >= a->rel->column_count) return nullptr;
  return a->rel->column_map ? a->rel->column_map[a->col_no] : nullptr;
}

// The name a column reference shows for itself, without qualification.
const char *attr_own_name(const ExprAttr *a, bool use_header) {
  if (use_header && !empty(a->name)) return a->name;
  if (const char *p = pseudo_col_name(a->col_no)) return p;
  if (RColumn *c = column_entry(a)) {
    if (!empty(c->exposed_name)) return c->exposed_name;
    if (!empty(c->name)) return c->name;
    return "";
  }
  return a->col_name ? a->col_name : "";
}

}  // namespace

const char *pseudo_col_name(int col_no) {
  return (col_no <= -1 && col_no >= -6) ? kPseudoNames[-col_no - 1] : nullptr;
}

const char *get_expr_name(Expr *e, bool use_alias) {
  if (e == nullptr) return "";
  if (e->tag != T_ExprAttr) {
    if (e->name) return e->name;
    return e->tag == T_ExprRownum ? "ROWNUM" : "";
  }
  return attr_own_name(reinterpret_cast<ExprAttr *>(e), use_alias);
}

char *get_detail_expr_name(Expr *e) {
  const char *own = get_expr_name(e, true);
  const char *rel = nullptr;
  if (e != nullptr && e->tag == T_ExprAttr && *own != '\0') {
    rel = reinterpret_cast<ExprAttr *>(e)->rel_name;
    if (rel != nullptr && *rel == '\0') rel = nullptr;
  }
  size_t rl = rel ? std::strlen(rel) + 1 : 0, ol = std::strlen(own);
  char *out = static_cast<char *>(mc_alloc(curr_mem(), rl + ol + 1));
  if (rel) {
    std::memcpy(out, rel, rl - 1);
    out[rl - 1] = '.';
  }
  std::memcpy(out + rl, own, ol + 1);
  return out;
}

Expr *get_orig_expr(Expr *e) {
  if (e == nullptr || e->tag != T_ExprAttr) return nullptr;
  ExprAttr *a = reinterpret_cast<ExprAttr *>(e);
  if (a->col_no < 0) return e;
  RColumn *c = column_entry(a);
  if (c == nullptr || c->expr == nullptr || a->rel->alias != nullptr) return e;
  if (a->rel->tag == T_RSubQry && reinterpret_cast<RSubQry *>(a->rel)->from_view) return e;
  return c->expr;
}
