// EXPLAIN's plan text over hand-built operator trees: the line of every
// operator kind that exists (table and index access by name and by id,
// the join types (none on the merge join's line), the sub-link joins'
// direction, the one-input operators), the level prefixes of a join tree,
// the clamp at level 200, a name longer than the line buffer, and the text
// of each plan root kind (WITH sections, empty texts, the multi-table
// INSERT that cannot be planned yet).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

#include "catalog/index.h"
#include "catalog/table.h"
#include "executor/aggr.h"
#include "executor/distinct.h"
#include "executor/hashgroup.h"
#include "executor/hashjoin.h"
#include "executor/hashlink.h"
#include "executor/idxjoin.h"
#include "executor/idxlink.h"
#include "executor/idxscan.h"
#include "executor/limitscan.h"
#include "executor/mergejoin.h"
#include "executor/nestjoin.h"
#include "executor/orderby.h"
#include "executor/seqscan.h"
#include "executor/setoper.h"
#include "executor/sortgroup.h"
#include "executor/subqry.h"
#include "executor/vtscan.h"
#include "executor/withqry.h"
#include "frame/containers.h"
#include "frame/memctx.h"
#include "parser/nodes.h"
#include "sql/explain.h"
#include "sql/plan_entry.h"
#include "zp_raised.h"

namespace explain_test {

// Builds an object in zeroed memory of the current context; nothing here deletes it, so its
// lifetime is the context's. Arguments are forwarded with deduced types: a null pointer must be
// written nullptr, because a literal 0 arrives as an int and does not convert to a pointer
// parameter.
template <class T, class... A>
T *mk(A &&...a) {
  return new (mc_alloc0(curr_mem(), sizeof(T))) T(std::forward<A>(a)...);
}

// A table access operator of any kind: only the TabScan fields are read.
class AnyTab : public TabScan {
 public:
  // The kind is a parameter so that one class can stand for every table access line. The index is
  // set after the base constructor has run, and 77 is the number the id forms must print as
  // idx_id, whether or not an index is given.
  AnyTab(int32_t tag, Table *t, Index *x) : TabScan(tag, 0, t, nullptr, 0, nullptr, nullptr, false, false) {
    index = x;
    index_id = 77;
  }
};

// An operator of a kind without a line (a storage-side scan).
class NoLine : public Scan {
 public:
  // As an input it adds nothing after its level prefix, which keeps the expected texts of its
  // parents down to their own line and the bare prefixes.
  NoLine() : Scan(800, 0) {}
};

// The name is not copied: the caller's string must outlive the table and every text formed from
// it. The default id is the 1234 expected in the tab_id texts.
Table *table(const char *name, int id = 1234) {
  auto *t = static_cast<Table *>(mc_alloc0(curr_mem(), sizeof(Table)));
  t->name = const_cast<char *>(name);
  t->obj_id = id;
  return t;
}

// Only the name is set, and it is kept by pointer as in table(). The index number in the id forms
// comes from the operator's index_id, not from this record.
Index *index(const char *name) {
  auto *x = static_cast<Index *>(mc_alloc0(curr_mem(), sizeof(Index)));
  x->index_name = const_cast<char *>(name);
  return x;
}

// Sets the planner's numbers of op.
template <class T>
T *nums(T *op, uint16_t step, uint16_t input, double cost, double rows) {
  // The first two numbers print in this order inside the parentheses, so step 3 and input 2 give
  // "(3 2)". Returning op in its own type lets calls wrap one another while a tree is built.
  op->step_no = step;
  op->input_no = input;
  op->est_cost = cost;
  op->est_rows = rows;
  return op;
}

// The buffer from tostr belongs to the caller, so it is copied into the result before it is freed.
// The length comes from the XString and not from a search for a terminator.
std::string take(XString &x) {
  char *s = x.tostr();
  std::string r(s, static_cast<size_t>(x.len));
  mc_free(s);
  return r;
}

// The text of a tree whose top operator stands at level 1.
std::string tree_text(Scan *op) {
  // The top operator's prefix is written here because form_explain_str starts with the operator's
  // own text. The 2 it receives is the level of op's inputs, not of op itself.
  XString x;
  x += "1   ";
  form_explain_str(op, 2, x);
  return take(x);
}

// Cost 10 and 100 rows are fixed, so each such leaf prints "cost=10,result_num=100" and leaves
// differ by name, step and input number only.
Scan *seq(const char *name, uint16_t step = 1, uint16_t input = 1) {
  return nums(mk<AnyTab>(TAG_SEQ_SCAN, table(name), nullptr), step, input, 10, 100);
}

// A WITH item of the given name over op.
WithQry *with(const char *name, Scan *op) {
  // The operator given here is the tree that explain_text prints in the item's own section. The
  // name is kept by pointer and also appears in the line of a WithRef to this item.
  auto *w = mk<WithQry>(nullptr, 0, nullptr, op, uint16_t{9});
  w->name = const_cast<char *>(name);
  return w;
}

// One operator over inputs without lines: its line, then one bare prefix
// per input.
TEST(Explain, OperatorLines) {
  // The table, the index and both leaves are shared by all the cases, while the operator under
  // test is built anew in each. A change to a leaf therefore carries over into later cases.
  Table *t = table("EX_T");
  Index *x = index("EX_T_PK");
  auto *leaf = mk<NoLine>();
  auto *leaf2 = mk<NoLine>();
  // Each input starts with CR LF and the prefix of level 2, a "2" padded to six characters. The
  // leaves print nothing behind it, so the text ends in blanks.
  const std::string two = "\r\n2     \r\n2     ", one = "\r\n2     ";
  // Rounded without a decimal point: 12.6 -> 13, 7.4 -> 7.
  const std::string n = "[(3 2) cost=13,result_num=7]";
  // Sets the row estimates of both inputs before the join is built. With 10 outer rows the limit
  // is 1.5 * 10 = 15: 16 sub-query rows give dir=1, and exactly 15 still give dir=0.
  auto hl = [&](double outer_rows, double sub_rows) {
    leaf->est_rows = outer_rows;
    leaf2->est_rows = sub_rows;
    return mk<HashLink>(nullptr, SubLkT{}, ROp{}, leaf, leaf2, 0, nullptr, nullptr, nullptr, nullptr, false, 0,
                        nullptr, nullptr, nullptr, 0, 0, uint16_t{0}, uint16_t{0});
  };
  // The operator is made by a function called inside the loop, so changes a builder makes to the
  // shared leaves happen in case order. The line is the expected text without the "1   " that
  // tree_text puts in front.
  struct Case {
    const char *what;
    std::function<Scan *()> build;
    std::string line;
  };
  // The name form of an index scan needs both table and index; with either one null the line falls
  // back to ids. The two forms are separate texts and may differ in more than the brackets, as
  // BtIdxScan and BtIdexScan do, so compare them letter by letter.
  const Case cases[] = {
      {"seq scan, table kept", [&] { return mk<AnyTab>(811, t, nullptr); }, "SeqScan" + n + "(table=EX_T)"},
      {"seq scan, ids", [&] { return mk<AnyTab>(811, nullptr, nullptr); }, "SeqScan" + n + "(table_id=0)"},
      {"index scan, kept", [&] { return mk<AnyTab>(813, t, x); }, "BtIdxScan" + n + "(table=EX_T)(index=EX_T_PK)"},
      {"index scan, ids",
       [&] {
         // Without a table the id would print as 0, as in the sequential scan by ids. Setting it
         // on the operator shows that the id form reads the operator's own field and needs no
         // table.
         auto *s = mk<AnyTab>(813, nullptr, nullptr);
         s->table_id = 1234;
         return s;
       },
       "BtIdexScan" + n + "(tab_id=1234)(idx_id=77)"},
      {"index scan, index not kept", [&] { return mk<AnyTab>(813, t, nullptr); },
       "BtIdexScan" + n + "(tab_id=1234)(idx_id=77)"},
      {"unique scan, kept", [&] { return mk<AnyTab>(814, t, x); }, "BtUniScan" + n + "(table=EX_T)"},
      {"unique scan, ids", [&] { return mk<AnyTab>(814, nullptr, nullptr); }, "BtUniScan" + n + "(tab_id=0)"},
      {"r-tree scan, kept", [&] { return mk<AnyTab>(815, t, x); }, "RtdxScan" + n + "(table=EX_T,index=EX_T_PK)"},
      {"r-tree scan, ids", [&] { return mk<AnyTab>(815, t, nullptr); }, "RtIdxScan" + n + "(tab_id=1234,idx_id=77)"},
      {"full-text scan, kept", [&] { return mk<AnyTab>(817, t, x); },
       "FTIdxScan" + n + "(table=EX_T,index=EX_T_PK)"},
      {"bitmap scan names the table only", [&] { return mk<AnyTab>(822, t, x); }, "BitmapScan" + n + "(table=EX_T)"},
      {"bitmap scan, ids", [&] { return mk<AnyTab>(822, t, nullptr); }, "BitmapScan" + n + "(tab_id=1234)"},
      {"tid scan", [&] { return mk<AnyTab>(816, t, nullptr); }, "TidScan" + n + "(table=EX_T)"},
      {"virtual table", [&] { return mk<VTScan>(nullptr, table("SYS_VARS"), nullptr, 0, nullptr, 0, 0); },
       "VTScan" + n + "(table=SYS_VARS)"},
      {"WITH reference names its item", [&] { return mk<WithRef>(nullptr, 0, nullptr, with("W1", leaf), nullptr, 0, 0); },
       "WithRef" + n + "(WithQry=W1)"},
      {"inner nested loop",
       [&] {
         return mk<NestJoin>(nullptr, 0, nullptr, leaf, leaf2, nullptr, nullptr, JT_INNER, false, 0, 0);
       },
       "NestJoin" + n + two},
      {"left nested loop",
       [&] { return mk<NestJoin>(nullptr, 0, nullptr, leaf, leaf2, nullptr, nullptr, JT_LEFT, false, 0, 0); },
       "NestJoin Left Outer" + n + two},
      {"right nested loop is stored as left",
       [&] { return mk<NestJoin>(nullptr, 0, nullptr, leaf, leaf2, nullptr, nullptr, JT_RIGHT, false, 0, 0); },
       "NestJoin Left Outer" + n + two},
      {"full nested loop",
       [&] { return mk<NestJoin>(nullptr, 0, nullptr, leaf, leaf2, nullptr, nullptr, JT_FULL, false, 0, 0); },
       "NestJoin Full Outer" + n + two},
      {"inner hash join",
       [&] {
         return mk<HashJoin>(nullptr, 0, nullptr, leaf, leaf2, 0, nullptr, nullptr, nullptr, nullptr, JT_INNER, 0, 0);
       },
       "HashJoin" + n + two},
      {"right hash join",
       [&] {
         // A right hash join keeps its type in the text, unlike the nested loop above, where
         // JT_RIGHT prints as Left Outer.
         return mk<HashJoin>(nullptr, 0, nullptr, leaf, leaf2, 0, nullptr, nullptr, nullptr, nullptr, JT_RIGHT, 0, 0);
       },
       "HashJoin Right Outer" + n + two},
      {"left hash join",
       [&] {
         return mk<HashJoin>(nullptr, 0, nullptr, leaf, leaf2, 0, nullptr, nullptr, nullptr, nullptr, JT_LEFT, 0, 0);
       },
       "HashJoin Left Outer" + n + two},
      {"full hash join",
       [&] {
         return mk<HashJoin>(nullptr, 0, nullptr, leaf, leaf2, 0, nullptr, nullptr, nullptr, nullptr, JT_FULL, 0, 0);
       },
       "HashJoin Full Outer" + n + two},
      {"right index join",
       [&] {
         // Only one input operator is given and the place before it is null, yet the expected text
         // has both level 2 prefixes, the same as for two leaves without lines.
         return mk<IndexJoin>(nullptr, 0, nullptr, nullptr, leaf, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr,
                              JT_RIGHT, 0, 0);
       },
       "IndexJoin Right Outer" + n + two},
      {"index join has no full text",
       [&] {
         return mk<IndexJoin>(nullptr, 0, nullptr, nullptr, leaf, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr,
                              JT_FULL, 0, 0);
       },
       "IndexJoin" + n + two},
      {"merge join prints no join type",
       [&] {
         // JT_FULL is passed on purpose: an inner join prints no type in the other joins either,
         // so it could not show that this line leaves the type out.
         return mk<MergeJoin>(nullptr, 0, nullptr, leaf, leaf2, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                              JT_FULL);
       },
       "MergeJoin" + n + two},
      {"hash link, sub-query larger than 1.5 times the outer", [&] { return hl(10, 16); },
       "HashLink[(3 2) cost=13,result_num=7,dir=1]" + two},
      {"hash link, sub-query at 1.5 times the outer", [&] { return hl(10, 15); },
       "HashLink[(3 2) cost=13,result_num=7,dir=0]" + two},
      {"index link",
       [&] {
         // The leaves still carry 10 and 15 rows from the case before, for which the hash link
         // printed dir=0. The 1 expected here therefore does not follow the hash link's
         // comparison.
         return mk<IndexLink>(nullptr, SubLkT{}, ROp{}, leaf, leaf2, 0, nullptr, 0, nullptr, nullptr, nullptr,
                              nullptr, 0, nullptr, nullptr, 0, 0, 1, uint16_t{0}, uint16_t{0});
       },
       "IndexLink[(3 2) cost=13,result_num=7,dir=1]" + two},
      {"sub-query", [&] { return mk<SubQry>(nullptr, leaf, 0.0, false, 0, 0); }, "SubQuery" + n + one},
      {"sort group",
       [&] {
         return mk<SortGroup>(nullptr, leaf, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, 1.0, 0, 0, nullptr, nullptr,
                              0);
       },
       "SortGroup" + n + one},
      {"hash group",
       [&] {
         return mk<HashGroup>(nullptr, leaf, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, 1.0, 0, 0, nullptr);
       },
       "HashGroup" + n + one},
      {"aggregate", [&] { return mk<Aggr>(nullptr, leaf, nullptr, 0, nullptr, nullptr, 0, 0, nullptr, 0, nullptr); },
       "Aggr" + n + one},
      {"order by prints Sort",
       [&] { return mk<OrderBy>(nullptr, leaf, 0, nullptr, nullptr, 0, false, false, false, 0, 0); },
       "Sort" + n + one},
      {"distinct", [&] { return mk<Distinct>(nullptr, leaf, nullptr, 0, 1u, 0, 0, 0); }, "Distinct" + n + one},
      {"limit", [&] { return mk<LimitScan>(leaf, 0, 5, 0, 0); }, "LimitScan" + n + one},
      {"union", [&] { return mk<SetOper>(nullptr, leaf, leaf2, SETOPT_UNION, false, 0, 0); }, "Union" + n + two},
      {"union all", [&] { return mk<SetOper>(nullptr, leaf, leaf2, SETOPT_UNION, true, 0, 0); },
       "Union All" + n + two},
      {"intersect all prints Intersect",
       [&] { return mk<SetOper>(nullptr, leaf, leaf2, SETOPT_INTERSECT, true, 0, 0); }, "Intersect" + n + two},
      {"except", [&] { return mk<SetOper>(nullptr, leaf, leaf2, SETOPT_EXCEPT, false, 0, 0); },
       "Except" + n + two},
      {"a kind without a line prints nothing", [&] { return mk<NoLine>(); }, ""},
  };
  // The planner's numbers are set after the build, so they replace whatever the constructor stored
  // for the top operator. The inputs keep theirs.
  for (const Case &c : cases) {
    Scan *op = nums(c.build(), 3, 2, 12.6, 7.4);
    EXPECT_EQ(tree_text(op), "1   " + c.line) << c.what;
  }
}

// A join of two tables: the join at level 1, both inputs at level 2 in
// order, an input's own input at level 3; a single scan has no CR LF.
TEST(Explain, LevelPrefixes) {
  EXPECT_EQ(tree_text(seq("EX_A")), "1   SeqScan[(1 1) cost=10,result_num=100](table=EX_A)");
  Scan *join = nums(mk<NestJoin>(nullptr, 0, nullptr, seq("EX_A", 1, 1), seq("EX_B", 2, 2), nullptr, nullptr,
                                 JT_INNER, false, 3, 1),
                    3, 1, 1200, 5000);
  const std::string join_text =
      "1   NestJoin[(3 1) cost=1200,result_num=5000]"
      "\r\n2     SeqScan[(1 1) cost=10,result_num=100](table=EX_A)"
      "\r\n2     SeqScan[(2 2) cost=10,result_num=100](table=EX_B)";
  EXPECT_EQ(tree_text(join), join_text);
  // The same join object now stands one level lower and its lines move from levels 1 and 2 to 2
  // and 3. The level is thus passed down while printing and not stored in the operator.
  Scan *top = nums(mk<LimitScan>(join, 0, 3, 4, 1), 4, 1, 1, 3);
  EXPECT_EQ(tree_text(top), "1   LimitScan[(4 1) cost=1,result_num=3]\r\n2     NestJoin[(3 1) cost=1200,result_num=5000]"
                            "\r\n3       SeqScan[(1 1) cost=10,result_num=100](table=EX_A)"
                            "\r\n3       SeqScan[(2 2) cost=10,result_num=100](table=EX_B)");
}

// 210 levels: every line from level 200 on prints 200 with the indentation
// of level 200 (402 characters after CR LF).
TEST(Explain, LevelsPastTwoHundredPrintAsTwoHundred) {
  Scan *op = seq("EX_DEEP");
  // 209 limits over one scan make 210 levels: the last limit built is level 1 and the scan is
  // level 210.
  for (int i = 0; i < 209; i++) op = nums(mk<LimitScan>(op, 0, 1, 0, 0), 0, 0, 0, 0);
  const std::string text = tree_text(op);
  std::vector<std::string> lines;
  // Splits the text at CR LF. The last line has no CR LF behind it, so the search fails there, the
  // rest is taken whole and the loop ends.
  for (size_t at = 0;;) {
    size_t nl = text.find("\r\n", at);
    lines.push_back(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
    if (nl == std::string::npos) break;
    at = nl + 2;
  }
  ASSERT_EQ(lines.size(), 210u);
  // The level number is padded with blanks to 2 * level + 2 characters: 4 for level 1, 400 for
  // level 199. The number is always shorter than that, so resize never cuts it.
  auto prefix = [](int level) {
    std::string p = std::to_string(level);
    p.resize(static_cast<size_t>(2 * level + 2), ' ');
    return p;
  };
  // The index is the level less one, so this is level 199, the last one below the clamp. The loop
  // that follows covers levels 200 to 209, and the scan at index 209 is level 210.
  EXPECT_EQ(lines[198], prefix(199) + "LimitScan[(0 0) cost=0,result_num=0]");
  for (size_t i = 199; i < 209; i++) EXPECT_EQ(lines[i], prefix(200) + "LimitScan[(0 0) cost=0,result_num=0]") << i;
  EXPECT_EQ(lines[209], prefix(200) + "SeqScan[(1 1) cost=10,result_num=100](table=EX_DEEP)");
  EXPECT_EQ(prefix(200).size(), 402u);
}

// A name longer than the 1024-byte line buffer cuts the line at 1023 bytes.
TEST(Explain, LongNameIsCutAtTheLineBuffer) {
  // The string has to stay alive until the text is formed, since the table keeps only a pointer to
  // its characters.
  std::string name(3000, 'x');
  Scan *op = seq(name.c_str());
  const std::string text = tree_text(op);
  const std::string head = "1   SeqScan[(1 1) cost=10,result_num=100](table=";
  // The 4 is the "1   " that tree_text adds outside the line buffer. The operator's line fills the
  // buffer but for its terminator, so the whole text has 4 + 1023 = 1027 bytes.
  ASSERT_EQ(text.size(), 4u + kExplainLineLen - 1);
  EXPECT_EQ(text.substr(0, head.size()), head);
  // Nothing but the name follows the head: the cut also drops the closing bracket, so the line
  // ends in the middle of the name.
  EXPECT_EQ(text.find_first_not_of('x', head.size()), std::string::npos);
}

// The block has the size of a SelectNode whatever the tag, so one helper serves every root kind,
// and fields not set here are zero. The cast also admits a number that is no root kind, such as
// 999.
DMLNode *root_of(int tag, Scan *op, List *with = nullptr) {
  auto *r = static_cast<DMLNode *>(mc_alloc0(curr_mem(), sizeof(SelectNode)));
  r->tag = static_cast<NodeTag>(tag);
  r->root = op;
  r->with_list = with;
  return r;
}

// The text is zero-terminated and owned by the caller. A plan with nothing to print gives an empty
// string and not null, which the std::string constructor relies on.
std::string root_text(DMLNode *r) {
  char *s = explain_text(r);
  std::string t(s);
  mc_free(s);
  return t;
}

TEST(Explain, PlanRoots) {
  const std::string scan_a = "SeqScan[(1 1) cost=10,result_num=100](table=EX_A)";
  for (int tag : {TAG_INSERT_NODE, TAG_UPDATE_NODE, TAG_DELETE_NODE, TAG_MERGE_NODE, TAG_SELECT_NODE}) {
    EXPECT_EQ(root_text(root_of(tag, seq("EX_A"))), "1   " + scan_a) << tag;
    EXPECT_EQ(root_text(root_of(tag, nullptr)), "") << tag;
  }
  // Two WITH queries: a section each, then "Main Query" and the main tree.
  List *ws = lappend(lappend(nullptr, with("W1", seq("EX_B"))), with("W2", seq("EX_C")));
  // Levels start again at 1 in each section. Every WITH tree is closed by CR LF before the next
  // heading, while the main tree ends the text without one.
  EXPECT_EQ(root_text(root_of(TAG_SELECT_NODE, seq("EX_A"), ws)),
            "With Query(W1)\r\n1   SeqScan[(1 1) cost=10,result_num=100](table=EX_B)\r\n"
            "With Query(W2)\r\n1   SeqScan[(1 1) cost=10,result_num=100](table=EX_C)\r\n"
            "Main Query\r\n1   " +
                scan_a);
  // Without a root operator nothing is printed, WITH queries included.
  EXPECT_EQ(root_text(root_of(TAG_SELECT_NODE, nullptr, ws)), "");
  // The root operator is present here, so the empty text comes from the tag alone.
  EXPECT_EQ(root_text(root_of(999, seq("EX_A"))), "");
  // A multi-table INSERT raises even with a root operator, whereas an unknown tag quietly gives an
  // empty text.
  EXPECT_EQ(zp_test::raised([&] { explain_text(root_of(TAG_INSERT_MULTI_NODE, seq("EX_A"))); }), 245);
}

}  // namespace explain_test
