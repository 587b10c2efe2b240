// EXPLAIN: see explain.h.
#include "sql/explain.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "catalog/index.h"
#include "catalog/table.h"
#include "executor/par_calls.h"
#include "executor/remotescan.h"
#include "executor/aggr.h"
#include "executor/distinct.h"
#include "executor/hashgroup.h"
#include "executor/hashgrouping.h"
#include "executor/hashjoin.h"
#include "executor/hashlink.h"
#include "executor/idxjoin.h"
#include "executor/idxlink.h"
#include "executor/idxscan.h"
#include "executor/leveltree.h"
#include "executor/limitscan.h"
#include "executor/mergejoin.h"
#include "executor/nestjoin.h"
#include "executor/orderby.h"
#include "executor/scan.h"
#include "executor/seqscan.h"
#include "executor/setoper.h"
#include "executor/sortgroup.h"
#include "executor/subqry.h"
#include "executor/heapscan.h"
#include "executor/textscan.h"
#include "executor/vtscan.h"
#include "executor/window.h"
#include "executor/withqry.h"
#include "frame/containers.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/name_dots.h"
#include "frame/thd.h"
#include "frame/session_state.h"
#include "types/reply.h"
#include "parser/nodes.h"
#include "sql/plan_entry.h"

namespace {

// How a line is made from the operator's fields.
enum Shape : uint8_t {
  SH_NUMS,   // name, then the numbers
  SH_TABLE,  // name, numbers, the table (and index) by name or by id
  SH_JOIN,   // name, the join type's words, numbers
  SH_SETOP,  // the set operation's words, numbers
  SH_LINK,   // name, numbers with the direction
  SH_NAMED,  // name, numbers, "(table=%s)" or "(WithQry=%s)" with a name
  SH_BARE,   // the name alone, no numbers
};

// One operator kind's line. For SH_TABLE: name and kept are the form with
// the open handles (kept holds "%s" for the table and, when with_index,
// a second for the index), id_name and ids the form with the ids ("%d"
// for the table and, when with_index, one for the index). The bitmap scan
// (822) needs both handles for its kept form but names the table only.
struct OpLine {
  int32_t tag;
  Shape shape;
  const char *name;
  const char *kept;
  const char *id_name;
  const char *ids;
  bool with_index;
};

// Every operator kind with a line. The spellings are the texts clients
// match, kept as they have always been printed ("BtIdexScan", "RtdxScan").
  // Kinds not built yet (R-tree and bitmap scans, remote scans, the
  // parallel collector) have their rows here; their fields are read once
  // their operators exist.
const OpLine kLines[] = {
    {840, SH_NAMED, "HeapScan", "(table=%s)", nullptr, nullptr, false},
    {810, SH_NUMS, "HashScan", nullptr, nullptr, nullptr, false},
    {811, SH_TABLE, "SeqScan", "(table=%s)", "SeqScan", "(table_id=%d)", false},
    {813, SH_TABLE, "BtIdxScan", "(table=%s)(index=%s)", "BtIdexScan", "(tab_id=%d)(idx_id=%d)", true},
    {814, SH_TABLE, "BtUniScan", "(table=%s)", "BtUniScan", "(tab_id=%d)", false},
    {815, SH_TABLE, "RtdxScan", "(table=%s,index=%s)", "RtIdxScan", "(tab_id=%d,idx_id=%d)", true},
    {816, SH_TABLE, "TidScan", "(table=%s)", "TidScan", "(tab_id=%d)", false},
    {817, SH_TABLE, "FTIdxScan", "(table=%s,index=%s)", "FTIdxScan", "(tab_id=%d,idx_id=%d)", true},
    {818, SH_TABLE, "IotSeqScan", "(table=%s)", "IotSeqScan", "(tab_id=%d)", false},
    {819, SH_TABLE, "IotIdxScan", "(table=%s)", "IotIdxScan", "(tab_id=%d)", false},
    {822, SH_TABLE, "BitmapScan", "(table=%s)", "BitmapScan", "(tab_id=%d)", true},
    {823, SH_NAMED, "WithRef", "(WithQry=%s)", nullptr, nullptr, false},
    {825, SH_JOIN, "NestJoin", nullptr, nullptr, nullptr, false},
    {826, SH_JOIN, "HashJoin", nullptr, nullptr, nullptr, false},
    {827, SH_JOIN, "IndexJoin", nullptr, nullptr, nullptr, false},
    {828, SH_NUMS, "MergeJoin", nullptr, nullptr, nullptr, false},
    {829, SH_SETOP, nullptr, nullptr, nullptr, nullptr, false},
    {830, SH_NUMS, "SubQuery", nullptr, nullptr, nullptr, false},
    {831, SH_LINK, "HashLink", nullptr, nullptr, nullptr, false},
    {832, SH_LINK, "IndexLink", nullptr, nullptr, nullptr, false},
    {833, SH_NUMS, "SortGroup", nullptr, nullptr, nullptr, false},
    {834, SH_NUMS, "HashGroup", nullptr, nullptr, nullptr, false},
    {835, SH_NUMS, "Aggr", nullptr, nullptr, nullptr, false},
    {836, SH_NUMS, "Sort", nullptr, nullptr, nullptr, false},
    {837, SH_NUMS, "Distinct", nullptr, nullptr, nullptr, false},
    {838, SH_NAMED, "RemoteScan", "(table=%s)", nullptr, nullptr, false},
    {841, SH_NAMED, "TextScan", "(table=%s)", nullptr, nullptr, false},
    {842, SH_NAMED, "VTScan", "(table=%s)", nullptr, nullptr, false},
    {845, SH_BARE, "Window  ", nullptr, nullptr, nullptr, false},
    {846, SH_BARE, "ConnectBy  ", nullptr, nullptr, nullptr, false},
    {847, SH_BARE, "EjCollector ", nullptr, nullptr, nullptr, false},
    {848, SH_NUMS, "LimitScan", nullptr, nullptr, nullptr, false},
};

// The words of a join type, by operator kind: the types each join prints
// (a nested-loop right join is stored as a left join with its inputs
// exchanged; an index join has no full join). Other types print nothing.
struct JoinWords {
  int32_t tag;
  int32_t jtype;
  const char *words;
};
const JoinWords kJoinWords[] = {
    {825, JT_LEFT, " Left Outer"},  {825, JT_FULL, " Full Outer"},  {826, JT_RIGHT, " Right Outer"},
    {826, JT_LEFT, " Left Outer"},  {826, JT_FULL, " Full Outer"},  {827, JT_RIGHT, " Right Outer"},
    {827, JT_LEFT, " Left Outer"},
};

// The words of a set operation: kind 1 UNION (with ALL or not), 2
// INTERSECT, 3 EXCEPT.
const char *setop_words(int32_t kind, bool all) {
  switch (kind) {
    case 1: return all ? "Union All" : "Union";
    case 2: return "Intersect";
    case 3: return "Except";
    default: return nullptr;
  }
}

// What a line and the walk read of an operator, gathered by its class.
struct OpFields {
  Scan *in[2] = {nullptr, nullptr};
  int n_in = 0;
  int32_t jtype = 0;
  int32_t setop_kind = 0;
  bool setop_all = false;
  int32_t dir = 0;
  const char *obj_name = nullptr;  // SH_NAMED
  const TabScan *tab = nullptr;    // SH_TABLE
};

void one_input(OpFields &f, Scan *a) {
  f.in[0] = a;
  f.n_in = 1;
}
void two_inputs(OpFields &f, Scan *a, Scan *b) {
  f.in[0] = a;
  f.in[1] = b;
  f.n_in = 2;
}

// Reads op's fields by its class; false for a kind whose operator is not
// built (its line then stays empty and its inputs unknown).
bool read_fields(Scan *op, OpFields &f) {
  switch (op->tag) {
    case 811:
    case 813:
    case 814:
    case 815:
    case 816:
    case 817:
    case 818:
    case 819:
    case 822:
      // Every table access operator is a TabScan, whatever its kind.
      if (!op->is_tab_scan()) return false;
      f.tab = static_cast<const TabScan *>(op);
      return true;
    case 810: return true;  // the hash-cache lookup: its numbers only
    case TAG_NEST_JOIN: {
      auto *j = static_cast<NestJoin *>(op);
      f.jtype = j->jtype;
      two_inputs(f, j->outer, j->inner);
      return true;
    }
    case TAG_HASH_JOIN: {
      auto *j = static_cast<HashJoin *>(op);
      f.jtype = j->jtype;
      two_inputs(f, j->probe, j->build);
      return true;
    }
    case TAG_MERGE_JOIN: {
      auto *j = static_cast<MergeJoin *>(op);
      two_inputs(f, j->outer, j->inner);
      return true;
    }
    case TAG_INDEX_JOIN: {
      auto *j = static_cast<IndexJoin *>(op);
      f.jtype = j->jtype;
      two_inputs(f, j->inner, j->outer);
      return true;
    }
    case TAG_SUB_QRY: one_input(f, static_cast<SubQry *>(op)->child); return true;
    case TAG_HASH_LINK: {
      auto *l = static_cast<HashLink *>(op);
      f.dir = l->dir;
      two_inputs(f, l->outer, l->sub);
      return true;
    }
    case TAG_INDEX_LINK: {
      auto *l = static_cast<IndexLink *>(op);
      f.dir = l->variant;
      two_inputs(f, l->outer, l->sub);
      return true;
    }
    case TAG_SORT_GROUP: one_input(f, static_cast<SortGroup *>(op)->child); return true;
    case TAG_HASH_GROUP: one_input(f, hash_group_input(op)); return true;
    case TAG_AGGR: one_input(f, static_cast<Aggr *>(op)->child); return true;
    case TAG_EJ_COLLECTOR:
      if (par_calls.child == nullptr) return false;
      one_input(f, par_calls.child(op));
      return true;
    case TAG_ORDER_BY: one_input(f, static_cast<OrderBy *>(op)->child); return true;
    case TAG_DISTINCT: one_input(f, static_cast<Distinct *>(op)->child); return true;
    case TAG_LIMIT_SCAN: one_input(f, static_cast<LimitScan *>(op)->child); return true;
    case TAG_LEVEL_TREE: one_input(f, static_cast<LevelTree *>(op)->child); return true;
    case TAG_WINDOW: one_input(f, static_cast<Window *>(op)->input); return true;
    case TAG_SET_OPER: {
      auto *o = static_cast<SetOper *>(op);
      f.setop_kind = o->op;
      f.setop_all = o->all;
      two_inputs(f, o->left, o->right);
      return true;
    }
    case TAG_WITH_REF: {
      const WithQry *w = static_cast<WithRef *>(op)->with;
      f.obj_name = w != nullptr && w->name != nullptr ? w->name : "";
      return true;
    }
    case TAG_VT_SCAN: {
      const Table *t = static_cast<VTScan *>(op)->table;
      if (t == nullptr || t->name == nullptr) return false;
      f.obj_name = cata_name_shown(curr_mem(), t->name);
      return true;
    }
    case TAG_TEXT_SCAN:
    case TAG_HEAP_SCAN: {
      const Table *t = op->tag == TAG_TEXT_SCAN ? static_cast<Table *>(static_cast<TextScan *>(op)->table)
                                                : static_cast<Table *>(static_cast<HeapScan *>(op)->table);
      if (t == nullptr || t->name == nullptr) return false;
      f.obj_name = cata_name_shown(curr_mem(), t->name);
      return true;
    }
    case TAG_REMOTE_SCAN: {
      const char *name = static_cast<RemoteScan *>(op)->shown_name;
      f.obj_name = name != nullptr ? cata_name_shown(curr_mem(), name) : "";
      return true;
    }
    default: return false;
  }
}

const OpLine *find_line(int32_t tag) {
  for (const OpLine &l : kLines)
    if (l.tag == tag) return &l;
  return nullptr;
}

// A line being written into a fixed buffer: every write stops at the
// buffer's end, so a long name cuts the line instead of overrunning it.
struct LineBuf {
  char *buf;
  size_t cap;
  size_t len = 0;

  void add(const char *fmt, ...) {
    if (len + 1 >= cap) return;
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf + len, cap - len, fmt, ap);
    va_end(ap);
    if (n > 0) len = len + static_cast<size_t>(n) < cap ? len + static_cast<size_t>(n) : cap - 1;
  }
};

void add_nums(LineBuf &b, const Scan *op) {
  b.add("[(%d %d) cost=%.0f,result_num=%.0f]", op->step_no, op->input_no, op->est_cost, op->est_rows);
}

// Formats op's line into b; false when its kind has no line (or its
// operator is not built), leaving b empty.
bool format_line(Scan *op, const OpFields &f, LineBuf &b) {
  const OpLine *l = find_line(op->tag);
  if (l == nullptr) return false;
  switch (l->shape) {
    case SH_NUMS:
      b.add("%s", l->name);
      add_nums(b, op);
      return true;
    case SH_TABLE: {
      const TabScan *t = f.tab;
      bool kept = t->table != nullptr && t->table->name != nullptr &&
                  (!l->with_index || (t->index != nullptr && t->index->index_name != nullptr));
      if (kept) {
        b.add("%s", l->name);
        add_nums(b, op);
        const char *table = cata_name_shown(curr_mem(), t->table->name);
        if (l->tag != 822 && l->with_index)
          b.add(l->kept, table, cata_name_shown(curr_mem(), t->index->index_name));
        else
          b.add(l->kept, table);
      } else {
        b.add("%s", l->id_name);
        add_nums(b, op);
        if (l->tag != 822 && l->with_index)
          b.add(l->ids, t->table_id, t->index_id);
        else
          b.add(l->ids, t->table_id);
      }
      return true;
    }
    case SH_JOIN:
      b.add("%s", l->name);
      for (const JoinWords &w : kJoinWords)
        if (w.tag == op->tag && w.jtype == f.jtype) b.add("%s", w.words);
      add_nums(b, op);
      return true;
    case SH_SETOP: {
      const char *w = setop_words(f.setop_kind, f.setop_all);
      if (w == nullptr) return false;
      b.add("%s", w);
      add_nums(b, op);
      return true;
    }
    case SH_LINK:
      b.add("%s[(%d %d) cost=%.0f,result_num=%.0f,dir=%d]", l->name, op->step_no, op->input_no, op->est_cost,
            op->est_rows, f.dir);
      return true;
    case SH_NAMED:
      b.add("%s", l->name);
      add_nums(b, op);
      b.add(l->kept, f.obj_name);
      return true;
    case SH_BARE: b.add("%s", l->name); return true;
  }
  return false;
}

// The line buffer of one operator, released once its line is appended,
// also when an error unwinds.
struct LineMem {
  char *p;
  explicit LineMem(size_t n) : p(static_cast<char *>(mc_alloc(curr_mem(), n))) {}
  ~LineMem() { mc_free(p); }
  LineMem(const LineMem &) = delete;
  LineMem &operator=(const LineMem &) = delete;
};

}  // namespace

bool explain_add_line(Scan *op, XString &out, ExplainInputs &in) {
  in.n = 0;
  LineMem line(kExplainLineLen);
  LineBuf b{line.p, kExplainLineLen};
  b.buf[0] = 0;
  OpFields f;
  if (!read_fields(op, f) || !format_line(op, f, b)) return false;
  out += b.buf;
  in.op[0] = f.in[0];
  in.op[1] = f.in[1];
  in.n = f.n_in;
  return true;
}

void explain_prefix(XString &out, int number, int m) {
  if (m > kExplainMaxLevel) m = kExplainMaxLevel;
  char p[2 * kExplainMaxLevel + 4 + 16];
  int n = std::snprintf(p, sizeof p, "\r\n%d", number);
  while (n < 2 * m + 4) p[n++] = ' ';
  p[n] = 0;
  out += p;
}

void form_explain_str(Scan *op, int depth, XString &out) {
  if (op == nullptr) return;
  const int m = depth < kExplainMaxLevel ? depth : kExplainMaxLevel;
  ExplainInputs in;
  if (!explain_add_line(op, out, in)) return;
  for (int i = 0; i < in.n; i++) {
    explain_prefix(out, m, m);
    form_explain_str(in.op[i], m + 1, out);
  }
}

// Contract: INSERT, UPDATE, DELETE and MERGE print their root operator's
// tree from level 1; a SELECT first prints each WITH query as a section
// ("With Query(" name ")" CR LF, its tree, CR LF) and, when there was one,
// "Main Query" CR LF before the main tree; without a root operator the text
// is empty (WITH queries included). Other kinds give an empty text.
char *explain_text(DMLNode *root) {
  XString out;
  switch (static_cast<int32_t>(root->tag)) {
    case TAG_INSERT_NODE:
    case TAG_UPDATE_NODE:
    case TAG_DELETE_NODE:
    case TAG_MERGE_NODE:
      if (root->root != nullptr) {
        out += "1   ";
        form_explain_str(root->root, 2, out);
      }
      break;
    case TAG_SELECT_NODE:
      if (root->root == nullptr) break;
      foreach_cell(c, root->with_list) {
        auto *w = static_cast<WithQry *>(lfirst(c));
        out += "With Query(";
        out += w->name != nullptr ? w->name : "";
        out += ")\r\n1   ";
        form_explain_str(w->plan, 2, out);
        out += "\r\n";
      }
      if (root->with_list != nullptr) out += "Main Query\r\n";
      out += "1   ";
      form_explain_str(root->root, 2, out);
      break;
    case TAG_INSERT_MULTI_NODE: zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    default: break;
  }
  return out.tostr();
}

void dml_explain(DMLNode *root) {
  char *text = explain_text(root);
  send_str_var(curr_thd()->conn, "plan_path", text);
  mc_free(text);
}
