// The planner's test tools, shared by the planner tests of later modules.
//
//   print_plan(root)        the operator tree, one line per operator:
//                           "name (step input)", children indented by two
//                           spaces per level, in step order. Operators whose
//                           inputs the printer does not know print alone.
//   plan_text(dbc, sql)     the SelectNode of one SELECT text: parsed with
//                           the session's settings, analysed (PREP_DIRECT)
//                           and planned with plan() in the current context.
//   run_plan(root)          runs a plan once (init, begin, next..., stop,
//                           clean) and returns its rows as text; a root
//                           without an operator tree gives one row.
//   run_query(dbc, sql)     plan_text then run_plan.
//
// Row text follows the sqllogictest result form: one line per row, the
// values of a row separated by one space, NULL as "NULL", an empty string
// as "(empty)", every other value in its CHAR form. Values come from the
// root's targets through compute_expr, as the SELECT runner computes them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "executor/aggr.h"
#include "executor/distinct.h"
#include "executor/hashgroup.h"
#include "executor/hashjoin.h"
#include "executor/hashlink.h"
#include "executor/idxjoin.h"
#include "executor/idxlink.h"
#include "executor/subqry.h"
#include "executor/limitscan.h"
#include "executor/nestjoin.h"
#include "executor/orderby.h"
#include "executor/sortgroup.h"
#include "executor/scan.h"
#include "executor/workspace.h"
#include "frame/memctx.h"
#include "parser/parse.h"
#include "sql/analyze_select.h"
#include "sql/plan_entry.h"
#include "sql/plan_target.h"
#include "storage/expr_iface.h"
#include "types/cast.h"
#include "types/zpvar.h"

namespace plan_tools {

// The operator kinds the printer names, and the inputs it descends into.
inline const char *op_name(const Scan *s) {
  switch (s->tag) {
    case 811: return "SeqScan";
    case 813: return "BtIdxScan";
    case 825: return "NestJoin";
    case 826: return "HashJoin";
    case 827: return "IndexJoin";
    case 830: return "SubQry";
    case 831: return "HashLink";
    case 832: return "IndexLink";
    case 833: return "SortGroup";
    case 834: return "HashGroup";
    case 835: return "Aggr";
    case 836: return "OrderBy";
    case 837: return "Distinct";
    case 842: return "VTScan";
    case 848: return "LimitScan";
    default: return "Op";
  }
}

inline std::vector<const Scan *> op_inputs(const Scan *s) {
  std::vector<const Scan *> v;
  switch (s->tag) {
    case TAG_NEST_JOIN: {
      auto *j = static_cast<const NestJoin *>(s);
      v = {j->outer, j->inner};
      break;
    }
    case TAG_HASH_JOIN: {
      auto *j = static_cast<const HashJoin *>(s);
      v = {j->probe, j->build};
      break;
    }
    case TAG_INDEX_JOIN: {
      auto *j = static_cast<const IndexJoin *>(s);
      v = {j->outer, reinterpret_cast<const Scan *>(j->inner)};
      break;
    }
    case TAG_SUB_QRY: v = {static_cast<const SubQry *>(s)->child}; break;
    case TAG_HASH_LINK: v = {static_cast<const HashLink *>(s)->outer, static_cast<const HashLink *>(s)->sub}; break;
    case TAG_INDEX_LINK: v = {static_cast<const IndexLink *>(s)->outer, static_cast<const IndexLink *>(s)->sub}; break;
    case TAG_SORT_GROUP: v = {static_cast<const SortGroup *>(s)->child}; break;
    case TAG_HASH_GROUP: v = {static_cast<const HashGroup *>(s)->child}; break;
    case TAG_AGGR: v = {static_cast<const Aggr *>(s)->child}; break;
    case TAG_ORDER_BY: v = {static_cast<const OrderBy *>(s)->child}; break;
    case TAG_DISTINCT: v = {static_cast<const Distinct *>(s)->child}; break;
    case TAG_LIMIT_SCAN: v = {static_cast<const LimitScan *>(s)->child}; break;
    default: break;
  }
  v.erase(std::remove(v.begin(), v.end(), nullptr), v.end());
  std::sort(v.begin(), v.end(), [](const Scan *a, const Scan *b) { return a->step_no < b->step_no; });
  return v;
}

inline void print_into(const Scan *s, int depth, std::string &out) {
  out += std::string(2 * depth, ' ') + op_name(s) + " (" + std::to_string(s->step_no) + " " +
         std::to_string(s->input_no) + ")\n";
  for (const Scan *c : op_inputs(s)) print_into(c, depth + 1, out);
}

inline std::string print_plan(const Scan *root) {
  std::string out;
  if (root != nullptr) print_into(root, 0, out);
  return out;
}

// One value in the row text form.
inline std::string value_text(ZPVar *v, TypeID type) {
  if (var_is_null(v)) return "NULL";
  std::string s;
  if (type == TID_CHAR) {
    s.assign(var_data(v), v->len);
  } else {
    ZPVar t{};
    if (!convert_data(v, type, &t, TID_CHAR, -1)) return "?";
    s.assign(var_data(&t), t.len);
    var_free(&t);
  }
  return s.empty() ? "(empty)" : s;
}

inline SelectNode *plan_text(SessionState *dbc, const std::string &sql) {
  List *l = parse_request(dbc, sql.c_str());
  Query *q = parse_select(nullptr, static_cast<Node *>(lfirst(l)), PREP_DIRECT, nullptr);
  return static_cast<SelectNode *>(plan(curr_mem(), q));
}

inline std::vector<std::string> run_plan(SelectNode *root) {
  std::vector<std::string> rows;
  char *ws = ws_alloc(curr_mem(), root->ws_len > 0 ? root->ws_len : 8);
  auto row_text = [&] {
    std::string line;
    for (int i = 0; i < root->target_num; i++) {
      ZPVar v{};
      compute_expr(root->targets[i].value, &v, ws);
      if (i > 0) line += ' ';
      line += value_text(&v, root->targets[i].type_id);
      var_free(&v);
    }
    rows.push_back(line);
  };
  Scan *op = root->root;
  if (op == nullptr) {
    row_text();
  } else {
    op->init(ws);
    if (op->begin(ws))
      while (op->next(ws)) row_text();
    op->stop(ws);
    op->clean(ws);
  }
  mc_free(ws);
  return rows;
}

inline std::vector<std::string> run_query(SessionState *dbc, const std::string &sql) { return run_plan(plan_text(dbc, sql)); }

}  // namespace plan_tools
