// EXPLAIN VERBOSE: see explain.h.
#include <cstdio>
#include <cstring>

#include "executor/scan.h"
#include "executor/sublk.h"
#include "executor/withqry.h"
#include "frame/containers.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/name_dots.h"
#include "frame/session_state.h"
#include "frame/thd.h"
#include "parser/nodes.h"
#include "parser/sql_print.h"
#include "sql/explain.h"
#include "sql/plan_entry.h"
#include "sql/plan_path.h"
#include "sql/plan_target.h"
#include "types/reply.h"

namespace {

// The operator kinds whose conditions are listed under Tips: the scans
// with their own filter (hash-key, sequential, B-tree, unique, R-tree,
// full-text and bitmap scans), the joins, the FROM sub-query and the
// sub-link joins. Every other kind only gets its number.
const int32_t kTipKinds[] = {810, 811, 813, 814, 815, 817, 822, 825, 826, 827, 830, 831, 832};

bool has_tips(int32_t tag) {
  for (int32_t t : kTipKinds)
    if (t == tag) return true;
  return false;
}

const char kTipsRule[] = "\r\n-----------------------Tips--------------------------\r\n";

// One tips line: the operator's number in four columns, the label, the
// condition's text (its sub-queries named and recorded in subs), CR LF.
void add_tip(XString &tips, int line_no, const char *label, Expr *cond, XVector<VerbScan> &subs, int &sub_no) {
  char head[8];
  tips += head_tips(head, line_no);
  tips += label;
  char *text = verb_strof(reinterpret_cast<Node *>(cond), subs, sub_no);
  // The names in it show their quoted dots (a display only: a literal's
  // byte 1 shows as '.' too).
  cata_name_to_user(text, std::strlen(text));
  tips += text;
  mc_free(text);
  tips += "\r\n";
}

// A section's sub-query list, released when the section ends, also when
// an error unwinds it.
struct SubList {
  XVector<VerbScan> v;
  SubList() = default;
  SubList(const SubList &) = delete;
  SubList &operator=(const SubList &) = delete;
  ~SubList() { v.clear(); }
};

// Appends the paged text src to out.
void append_text(XString &out, const XString &src) {
  if (src.len == 0) return;
  char *s = src.tostr();
  out += s;
  mc_free(s);
}

// The plan of a sub-link output column; null for any other column.
bool sublink_target(const Target &t, Scan *&plan) {
  if (t.value == nullptr || t.value->tag != T_SubLk) return false;
  plan = reinterpret_cast<const SubLk *>(t.value)->sub_scan;
  return true;
}

}  // namespace

char *head_tips(char *buf, int n) {
  char digits[16];
  int len = std::snprintf(digits, sizeof digits, "%d", n);
  if (len > 4) len = 4;
  if (len < 0) len = 0;
  std::memcpy(buf, digits, static_cast<size_t>(len));
  std::memset(buf + len, ' ', static_cast<size_t>(4 - len));
  buf[4] = 0;
  return buf;
}

// Contract: the operator's line (nothing, and no inputs, for a kind
// without one); then its tips under its own number line_no: "scan_filter"
// for its path's filter, then "join_filter" for its path's join condition,
// for the kinds of kTipKinds only. A FROM sub-query's condition is its
// path's filter (the planner joins what is left of the sub-query's WHERE
// to it), so it shows as its scan_filter. Then each input in order: the
// next number, its prefix at level min(depth, 200), its own lines walked
// with that level plus one. On return line_no is the last number used.
void form_explain_str(Scan *op, int depth, int &line_no, XString &out, XString &tips, XVector<VerbScan> &subs,
                      int &sub_no) {
  if (op == nullptr) return;
  const int m = depth < kExplainMaxLevel ? depth : kExplainMaxLevel;
  ExplainInputs in;
  if (!explain_add_line(op, out, in)) return;
  const Path *p = op->path;
  if (p != nullptr && has_tips(op->tag)) {
    if (p->filter != nullptr) add_tip(tips, line_no, "scan_filter: ", p->filter, subs, sub_no);
    if (p->cond != nullptr) add_tip(tips, line_no, "join_filter: ", p->cond, subs, sub_no);
  }
  for (int i = 0; i < in.n; i++) {
    line_no++;
    explain_prefix(out, line_no, m);
    form_explain_str(in.op[i], m + 1, line_no, out, tips, subs, sub_no);
  }
}

// Contract: the name and ":" CR LF when one is given; the first number
// left-aligned in 2 * depth characters; the tree numbered from first_no;
// CR LF, the Tips rule, the section's tips, CR LF; then one section per
// sub-query the tips named, in the order named, each from number 1 at
// depth 2. sub_no runs on through all of them.
void scan_verbose(char *name, void *root, int depth, int first_no, XString &out, int &sub_no) {
  if (depth > kExplainMaxLevel) depth = kExplainMaxLevel;
  if (depth < 1) depth = 1;
  if (name != nullptr) {
    out += name;
    out += ":\r\n";
  }
  char first[2 * kExplainMaxLevel + 16];
  int n = std::snprintf(first, sizeof first, "%d", first_no);
  while (n < 2 * depth) first[n++] = ' ';
  first[n] = 0;
  out += first;
  XString tips;
  SubList subs;
  int line_no = first_no;
  form_explain_str(static_cast<Scan *>(root), depth, line_no, out, tips, subs.v, sub_no);
  out += kTipsRule;
  append_text(out, tips);
  out += "\r\n";
  for (int i = 0; i < subs.v.count; i++) {
    VerbScan &s = subs.v[i];
    scan_verbose(s.name, s.plan, 2, 1, out, sub_no);
  }
}

// Contract: INSERT, UPDATE, DELETE and MERGE: one section of the root
// operator. SELECT: each WITH query as "With Query(name)" CR LF, its
// section, CR LF; "Main Query" CR LF when there was one; the main
// section; then "Target(name)" CR LF and a section for each output column
// computed by a sub-link, in column order. Without a root operator, and
// for other kinds, the text is empty; a multi-table INSERT raises 245 as
// the plain text does.
char *explain_verbose_text(DMLNode *root) {
  XString out;
  int sub_no = 1;
  switch (static_cast<int32_t>(root->tag)) {
    case TAG_INSERT_NODE:
    case TAG_UPDATE_NODE:
    case TAG_DELETE_NODE:
    case TAG_MERGE_NODE:
      if (root->root != nullptr) scan_verbose(nullptr, root->root, 2, 1, out, sub_no);
      break;
    case TAG_SELECT_NODE:
      if (root->root == nullptr) break;
      foreach_cell(c, root->with_list) {
        auto *w = static_cast<WithQry *>(lfirst(c));
        out += "With Query(";
        out += w->name != nullptr ? cata_name_shown(curr_mem(), w->name) : "";
        out += ")\r\n";
        scan_verbose(nullptr, w->plan, 2, 1, out, sub_no);
        out += "\r\n";
      }
      if (root->with_list != nullptr) out += "Main Query\r\n";
      scan_verbose(nullptr, root->root, 2, 1, out, sub_no);
      for (int i = 0; root->targets != nullptr && i < root->target_num; i++) {
        Scan *plan = nullptr;
        if (!sublink_target(root->targets[i], plan)) continue;
        out += "Target(";
        out += root->targets[i].col_name != nullptr ? cata_name_shown(curr_mem(), root->targets[i].col_name) : "";
        out += ")\r\n";
        scan_verbose(nullptr, plan, 2, 1, out, sub_no);
      }
      break;
    case TAG_INSERT_MULTI_NODE: zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    default: break;
  }
  return out.tostr();
}

void dml_explain_verbose(DMLNode *root) {
  char *text = explain_verbose_text(root);
  send_str_var(curr_thd()->conn, "plan_path", text);
  mc_free(text);
}
