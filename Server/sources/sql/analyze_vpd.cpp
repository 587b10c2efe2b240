// Row-level security policies in the analysis. See analyze_vpd.h.
#include "sql/analyze_vpd.h"

#include <string>

#include "catalog/plan_expr_iface.h"
#include "catalog/table.h"
#include "catalog/vpd.h"
#include "executor/workspace.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parser/expr_nodes.h"
#include "parser/nodes.h"
#include "parser/parse.h"
#include "parser/relation.h"
#include "sql/analyze_select.h"
#include "sql/parse_expr.h"
#include "sql/plan_util.h"
#include "storage/expr_iface.h"
#include "types/type_table.h"
#include "types/zpvar.h"

namespace {

// Set while a policy function runs on this thread.
thread_local bool t_in_vpd = false;

struct VpdGuard {
  VpdGuard() { t_in_vpd = true; }
  ~VpdGuard() { t_in_vpd = false; }
};

// The policy function is resolved and run with its owner's rights: the
// querying user needs no right on it.
struct VpdUserGuard {
  Thd *thd;
  int32_t user;
  explicit VpdUserGuard(int32_t owner) : thd(curr_thd()), user(thd->user_id) { thd->user_id = owner; }
  ~VpdUserGuard() { thd->user_id = user; }
};

struct VpdCell {
  ZPVar v{};
  ~VpdCell() { var_free(&v); }
};

// A name as a quoted identifier, inner quotes doubled.
void quote_ident(std::string &out, const char *name) {
  out.push_back('"');
  for (const char *p = name; *p; p++) {
    if (*p == '"') out.push_back('"');
    out.push_back(*p);
  }
  out.push_back('"');
}

Query *empty_query() {
  auto *q = static_cast<Query *>(mc_alloc0(curr_mem(), sizeof(Query)));
  q->tag = T_Query;
  q->kind = QRY_SELECT;
  q->level = q;
  q->limit_count = -1;
  return q;
}

// The predicate text of one policy: its function's value as text (empty for
// NULL).
std::string policy_text(const VpdPolicy *p) {
  VpdUserGuard as_owner(p->owner);
  std::string call;
  if (p->fn_schema != nullptr) {
    quote_ident(call, p->fn_schema);
    call.push_back('.');
  }
  quote_ident(call, p->fn_name);
  call += "()";
  List *l = parse_str(call.c_str(), 1, PARSE_STR_CONDITION);
  if (l == nullptr) return {};
  Expr *e = parse_expr(empty_query(), static_cast<Node *>(lfirst(l)));
  if (e == nullptr) return {};
  Eval *ev = nullptr;
  int32_t ws_len = 0;
  {
    WsBuild build;
    ev = plan_expr(curr_mem(), e);
    ws_len = build.length();
  }
  VpdCell value;
  char *ws = ws_alloc(curr_mem(), ws_len > 0 ? ws_len : 8);
  try {
    compute_expr(ev, &value.v, ws);
  } catch (...) {
    mc_free(ws);
    throw;
  }
  mc_free(ws);
  if (var_is_null(&value.v)) return {};
  std::string text(var_data(&value.v), value.v.len);
  while (!text.empty() && text.back() == 0) text.pop_back();
  return text;
}

bool applies(const VpdPolicy *p, int access) {
  switch (access) {
    case REL_READ: return p->sel;
    case REL_UPDATE: return p->upd;
    case REL_DELETE: return p->del;
    default: return false;
  }
}

// Whether a join item holds a table with a policy predicate.
bool join_has_policy(const Relation *r) {
  if (r == nullptr) return false;
  if (r->tag == T_RSubJoin) {
    const auto *j = static_cast<const RSubJoin *>(r);
    return join_has_policy(j->left) || join_has_policy(j->right);
  }
  return r->raw_filter != nullptr || r->filter != nullptr;
}

// The analysed policy predicate of relation r, taken from it (null when
// none); it must be BOOLEAN (100).
Expr *analysed_filter(Query *q, Relation *r) {
  vpd_analyse_filter(q, r);
  Expr *f = r->filter;
  r->filter = nullptr;
  if (f != nullptr && (f->type == nullptr || f->type->type_id != TID_BOOL)) zp_raise(ZP_ERROR, ERR_MUST_BOOL);
  return f;
}

// Contract: the policy predicates of the tables inside join item r are
// placed so that the join sees each table already restricted: a table on
// the side an outer join fills with NULLs gets its predicate in that join's
// ON condition (its rows that fail it match nothing); a table on a kept
// side passes its predicate up, to the enclosing join's place or, at the
// top, to *slot (the WHERE). Both sides of a FULL or UNION join are kept
// and filled at once, where neither place restricts the table alone: 245.
void place_join_filters(Query *q, Relation *r, Expr **slot) {
  if (r == nullptr) return;
  if (r->tag != T_RSubJoin) {
    if (Expr *f = analysed_filter(q, r)) *slot = make_and_expr(*slot, f);
    return;
  }
  auto *j = static_cast<RSubJoin *>(r);
  const bool left_filled = j->join_type == 3, right_filled = j->join_type == 1;
  if (j->join_type == 2 || j->join_type == 4) {
    if (join_has_policy(j->left) || join_has_policy(j->right)) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    return;
  }
  place_join_filters(q, j->left, left_filled ? &j->join_cond : slot);
  place_join_filters(q, j->right, right_filled ? &j->join_cond : slot);
}

}  // namespace

void vpd_analyse_filter(Query *q, Relation *r) {
  if (r->raw_filter == nullptr) return;
  List *saved = q->from_list;
  q->from_list = lappend(nullptr, r);
  try {
    r->filter = parse_expr(q, static_cast<Node *>(r->raw_filter));
  } catch (...) {
    q->from_list = saved;
    throw;
  }
  q->from_list = saved;
  r->raw_filter = nullptr;
}

void *vpd_raw_filter(Query *q, List *policies, int access) {
  if (policies == nullptr || t_in_vpd) return nullptr;
  std::string all;
  {
    VpdGuard guard;
    foreach_cell(c, policies) {
      const auto *p = static_cast<const VpdPolicy *>(lfirst(c));
      if (!applies(p, access)) continue;
      // The predicate is the policy function's answer for this session at
      // this moment (it may read the user or the session's state), also
      // when it restricts nothing: a plan made with it must not serve
      // another run, so the statement is planned afresh at each execution.
      for (Query *up = q; up != nullptr; up = up->parent) up->defer_plan = true;
      std::string text = policy_text(p);
      if (text.find_first_not_of(" \t\r\n") == std::string::npos) continue;
      if (!all.empty()) all += " AND ";
      all += "(" + text + ")";
    }
  }
  if (all.empty()) return nullptr;
  List *l = parse_str(all.c_str(), 1, PARSE_STR_CONDITION);
  return l != nullptr ? lfirst(l) : nullptr;
}

Expr *merge_vpd_filters(Query *q, Expr *where) {
  foreach_cell(c, q->from_list) place_join_filters(q, static_cast<Relation *>(lfirst(c)), &where);
  return where;
}
