// PIVOT, UNPIVOT and XMLTABLE in FROM: the sub-queries a pivot clause is
// rewritten into, the IN items, the XMLTABLE call, the refusals raised while
// parsing, and the deep copy of the clauses.
#include "gram_fixture.h"

#include "parser/gram_build.h"
#include "parser/gram_nodes.h"
#include "parser/treefuncs.h"

namespace {

template <class T>
T *pv_nth(List *l, int i) {
  for (; l && i > 0; --i) l = l->next;
  return l ? static_cast<T *>(lfirst(l)) : nullptr;
}

std::string pv_ident(const void *n) {
  if (!is_a(n, T_Ident)) return "<not a name>";
  const char *s = static_cast<const Ident *>(n)->name;
  return s ? s : "<null>";
}

std::string pv_names(List *l) {
  std::string s;
  foreach_cell(c, l) s += (s.empty() ? "" : ",") + pv_ident(lfirst(c));
  return s;
}

class PivotGramTest : public GramTest {
 protected:
  // The first FROM item of the one SELECT of text.
  Node *from_item(const std::string &text) {
    int rc = 0;
    List *l = parse(text, &rc);
    EXPECT_EQ(rc, 0) << text << "\n" << error_texts();
    EXPECT_EQ(curr_thd()->parse_errs, nullptr) << error_texts();
    if (rc != 0 || length(l) != 1 || !is_a(lfirst(l), T_SelectStmt)) return nullptr;
    return pv_nth<Node>(static_cast<SelectStmt *>(lfirst(l))->from_list, 0);
  }
  // The number of the error raised while parsing text, 0 when none is.
  int raised(const std::string &text) {
    try {
      parse(text);
    } catch (const ZPEx &e) {
      return e.number;
    }
    return 0;
  }
};

// The branch SELECTs of a UNION ALL chain, left to right.
void pv_branches(Node *n, std::vector<SelectStmt *> &out, int &unions) {
  SelectStmt *s = reinterpret_cast<SelectStmt *>(n);
  if (s->set_op == SETOP_UNION) {
    EXPECT_EQ(s->set_all, 1);
    EXPECT_EQ(s->pivot, nullptr);
    ++unions;
    pv_branches(s->larg, out, unions);
    pv_branches(s->rarg, out, unions);
    return;
  }
  out.push_back(s);
}

TEST_F(PivotGramTest, UnpivotBecomesUnionAllOfOneItemCopies) {
  Node *item = from_item(
      "SELECT * FROM t UNPIVOT INCLUDE NULLS (v FOR k IN (a AS 'A', b, (c, d) AS ('x', 'y'))) u");
  ASSERT_TRUE(is_a(item, T_SubQryNode));
  SubQryNode *sq = reinterpret_cast<SubQryNode *>(item);
  ASSERT_NE(sq->alias, nullptr);
  EXPECT_STREQ(sq->alias->name, "U");
  std::vector<SelectStmt *> sel;
  int unions = 0;
  pv_branches(sq->subselect, sel, unions);
  ASSERT_EQ(sel.size(), 3u);
  EXPECT_EQ(unions, 2);
  // each branch is SELECT * FROM t with its own copy of the clause, which
  // holds only the branch's item and the labels of all unpivoted columns
  const char *want_cols[] = {"A", "B", "C,D"};
  for (size_t i = 0; i < sel.size(); ++i) {
    SelectStmt *s = sel[i];
    ASSERT_EQ(length(s->from_list), 1);
    EXPECT_TRUE(is_a(lfirst(s->from_list), T_TabNode));
    ASSERT_TRUE(is_a(s->pivot, T_UnpivotNode)) << i;
    UnpivotNode *u = reinterpret_cast<UnpivotNode *>(s->pivot);
    EXPECT_EQ(u->include_nulls, 1);
    EXPECT_EQ(pv_names(u->value_cols), "V");
    EXPECT_EQ(pv_names(u->for_cols), "K");
    ASSERT_EQ(length(u->in_list), 1);
    TargetNode *t = pv_nth<TargetNode>(u->in_list, 0);
    EXPECT_EQ(pv_names(reinterpret_cast<List *>(t->expr)), want_cols[i]);
    ASSERT_EQ(length(u->col_labels), 4);
    const char *labels[] = {"A", "B", "C", "D"};
    for (int k = 0; k < 4; ++k) {
      ConstNode *c = pv_nth<ConstNode>(u->col_labels, k);
      ASSERT_TRUE(is_a(c, T_ConstNode));
      EXPECT_EQ(c->val.tag, T_String);
      EXPECT_STREQ(c->val.val.str, labels[k]);
    }
    if (i > 0) {
      EXPECT_NE(N(u), sel[0]->pivot) << "branches share one clause";
    }
  }
  // the row item: expr [c, d], alias the two constants
  TargetNode *row = pv_nth<TargetNode>(reinterpret_cast<UnpivotNode *>(sel[2]->pivot)->in_list, 0);
  List *labels = reinterpret_cast<List *>(row->alias);
  ASSERT_EQ(length(labels), 2);
  EXPECT_STREQ(pv_nth<ConstNode>(labels, 0)->val.val.str, "x");
  EXPECT_STREQ(pv_nth<ConstNode>(labels, 1)->val.val.str, "y");
  // an item without a label has none
  EXPECT_EQ(pv_nth<TargetNode>(reinterpret_cast<UnpivotNode *>(sel[1]->pivot)->in_list, 0)->alias, nullptr);
}

TEST_F(PivotGramTest, PivotBecomesSelectCarryingTheClause) {
  struct Case {
    const char *sql;
    NodeTag source;
    const char *alias;
  } cases[] = {
      {"SELECT * FROM emp PIVOT (SUM(sal) AS s, COUNT(sal) c FOR deptno IN (10, 20 AS twenty)) p",
       T_TabNode, "P"},
      {"SELECT * FROM (SELECT * FROM emp) e PIVOT (SUM(sal) AS s, COUNT(sal) c FOR deptno IN (10, 20 AS twenty))",
       T_SubQryNode, nullptr},
      {"SELECT * FROM emp JOIN d ON emp.deptno = d.deptno "
       "PIVOT (SUM(sal) AS s, COUNT(sal) c FOR (deptno) IN (10, 20 twenty))",
       T_JoinNode, nullptr},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.sql);
    Node *item = from_item(c.sql);
    ASSERT_TRUE(is_a(item, T_SubQryNode));
    SubQryNode *sq = reinterpret_cast<SubQryNode *>(item);
    if (c.alias) {
      ASSERT_NE(sq->alias, nullptr);
      EXPECT_STREQ(sq->alias->name, c.alias);
    } else {
      EXPECT_EQ(sq->alias, nullptr);
    }
    SelectStmt *s = reinterpret_cast<SelectStmt *>(sq->subselect);
    ASSERT_TRUE(is_a(s, T_SelectStmt));
    EXPECT_EQ(s->set_op, SETOP_NONE);
    ASSERT_EQ(length(s->target_list), 1);
    ASSERT_EQ(length(s->from_list), 1);
    EXPECT_TRUE(is_a(lfirst(s->from_list), c.source));
    ASSERT_TRUE(is_a(s->pivot, T_PivotNode));
    PivotNode *p = reinterpret_cast<PivotNode *>(s->pivot);
    EXPECT_EQ(p->is_pivot, 1);
    EXPECT_EQ(p->xml, 0);
    ASSERT_EQ(length(p->aggs), 2);
    EXPECT_STREQ(pv_nth<TargetNode>(p->aggs, 0)->alias, "S");
    EXPECT_STREQ(pv_nth<TargetNode>(p->aggs, 1)->alias, "C");
    EXPECT_EQ(pv_names(p->for_cols), "DEPTNO");
    ASSERT_EQ(length(p->in_list), 2);
    EXPECT_EQ(pv_nth<TargetNode>(p->in_list, 0)->alias, nullptr);
    EXPECT_STREQ(pv_nth<TargetNode>(p->in_list, 1)->alias, "TWENTY");
    List *v = reinterpret_cast<List *>(pv_nth<TargetNode>(p->in_list, 1)->expr);
    ASSERT_EQ(length(v), 1);
    EXPECT_TRUE(is_a(lfirst(v), T_ConstNode));
  }
}

TEST_F(PivotGramTest, PivotInListForms) {
  // a row of values, ANY items, a sub-query
  Node *item = from_item("SELECT * FROM emp PIVOT (SUM(sal) FOR (deptno, job) IN ((10, 'A') AS ten_a, (20, 'B')))");
  ASSERT_TRUE(is_a(item, T_SubQryNode));
  PivotNode *p = reinterpret_cast<PivotNode *>(
      reinterpret_cast<SelectStmt *>(reinterpret_cast<SubQryNode *>(item)->subselect)->pivot);
  EXPECT_EQ(pv_names(p->for_cols), "DEPTNO,JOB");
  ASSERT_EQ(length(p->in_list), 2);
  EXPECT_EQ(length(reinterpret_cast<List *>(pv_nth<TargetNode>(p->in_list, 0)->expr)), 2);
  EXPECT_STREQ(pv_nth<TargetNode>(p->in_list, 0)->alias, "TEN_A");

  // PIVOT XML is refused while parsing, whatever its IN list
  for (const char *sql : {"SELECT * FROM emp PIVOT XML (SUM(sal) FOR deptno IN (ANY, ANY))",
                          "SELECT * FROM emp PIVOT XML (SUM(sal) FOR deptno IN (SELECT deptno FROM d))",
                          "SELECT * FROM emp PIVOT XML (SUM(sal) FOR deptno IN (10)) x"})
    EXPECT_EQ(raised(sql), ERR_UNSUPPORTED_OP) << sql;

  // without XML the ANY and sub-query forms parse (analysis refuses them)
  item = from_item("SELECT * FROM emp PIVOT (SUM(sal) FOR deptno IN (ANY, ANY))");
  ASSERT_TRUE(is_a(item, T_SubQryNode));
  p = reinterpret_cast<PivotNode *>(
      reinterpret_cast<SelectStmt *>(reinterpret_cast<SubQryNode *>(item)->subselect)->pivot);
  EXPECT_EQ(pv_names(p->in_list), "ANY,ANY");
  item = from_item("SELECT * FROM emp PIVOT (SUM(sal) FOR deptno IN (SELECT deptno FROM d))");
  ASSERT_TRUE(is_a(item, T_SubQryNode));
  p = reinterpret_cast<PivotNode *>(
      reinterpret_cast<SelectStmt *>(reinterpret_cast<SubQryNode *>(item)->subselect)->pivot);
  ASSERT_EQ(length(p->in_list), 1);
  EXPECT_TRUE(is_a(lfirst(p->in_list), T_SelectStmt));
}

TEST_F(PivotGramTest, UnpivotColumnMustBeAName) {
  for (const char *sql : {"SELECT * FROM t UNPIVOT (v FOR k IN (a + 1))",
                          "SELECT * FROM t UNPIVOT (v FOR k IN (a, (b, 2) AS ('x', 'y')))",
                          "SELECT * FROM t UNPIVOT (v FOR k IN ('a'))"})
    EXPECT_EQ(raised(sql), ERR_FIELD_EXPR) << sql;
  EXPECT_EQ(raised("SELECT * FROM t UNPIVOT EXCLUDE NULLS ((v, w) FOR k IN ((a, b), (c, d)))"), 0);
}

TEST_F(PivotGramTest, XmlTableIsACallOfXmlTable) {
  for (const char *alias : {"", " x"}) {
    std::string sql = std::string("SELECT * FROM XMLTABLE('/r' PASSING doc COLUMNS c1 INT PATH 'p1', "
                                  "c2 CHAR PATH 'p2')") + alias;
    SCOPED_TRACE(sql);
    Node *item = from_item(sql);
    ASSERT_TRUE(is_a(item, T_TabNode));
    TabNode *t = reinterpret_cast<TabNode *>(item);
    EXPECT_EQ(t->name, nullptr);
    if (*alias) {
      ASSERT_NE(t->alias, nullptr);
      EXPECT_STREQ(t->alias->name, "X");
    } else {
      EXPECT_EQ(t->alias, nullptr);
    }
    Ident *head = reinterpret_cast<Ident *>(t->func_expr);
    ASSERT_TRUE(is_a(head, T_Ident));
    EXPECT_STREQ(head->name, "XMLTABLE");
    Ident *call = reinterpret_cast<Ident *>(head->next);
    ASSERT_TRUE(is_a(call, T_Ident));
    EXPECT_EQ(call->part_kind, IDENT_CALL);
    ASSERT_EQ(length(call->args), 5);
    ConstNode *k = pv_nth<ConstNode>(call->args, 0);
    ASSERT_TRUE(is_a(k, T_ConstNode));
    EXPECT_EQ(k->val.tag, T_Integer);
    EXPECT_EQ(k->val.val.ival, 4);
    const char *strs[] = {"/r", nullptr, "p1", "p2"};
    for (int i = 1; i < 5; ++i) {
      if (strs[i - 1] == nullptr) {
        EXPECT_EQ(pv_ident(pv_nth<Node>(call->args, i)), "DOC");
        continue;
      }
      ConstNode *c = pv_nth<ConstNode>(call->args, i);
      ASSERT_TRUE(is_a(c, T_ConstNode)) << i;
      EXPECT_STREQ(c->val.val.str, strs[i - 1]);
    }
    AliasNode *cols = reinterpret_cast<AliasNode *>(call->col_alias);
    ASSERT_TRUE(is_a(cols, T_AliasNode));
    ASSERT_EQ(length(cols->col_names), 2);
    EXPECT_STREQ(pv_nth<char>(cols->col_names, 0), "C1");
    EXPECT_STREQ(pv_nth<char>(cols->col_names, 1), "C2");
  }
}

TEST_F(PivotGramTest, PivotAndUnpivotStayNames) {
  for (const char *sql : {"SELECT 1 FROM t pivot", "SELECT 1 FROM t unpivot", "SELECT pivot, unpivot FROM t",
                          "SELECT 1 FROM t AS pivot WHERE pivot.a = 1", "SELECT 1 FROM (SELECT 1 FROM t) pivot",
                          "SELECT 1 FROM t pivot, u unpivot", "SELECT 1 FROM t pivot JOIN u unpivot ON 1 = 1",
                          "SELECT 1 FROM t x PIVOT (SUM(a) FOR b IN (1)) pivot",
                          "SELECT pivot(1)"}) {
    int rc = 0;
    parse(sql, &rc);
    EXPECT_EQ(rc, 0) << sql << "\n" << error_texts();
    EXPECT_EQ(curr_thd()->parse_errs, nullptr) << sql << "\n" << error_texts();
  }
  // the bare name is an alias of the table
  Node *item = from_item("SELECT 1 FROM t pivot");
  ASSERT_TRUE(is_a(item, T_TabNode));
  ASSERT_NE(reinterpret_cast<TabNode *>(item)->alias, nullptr);
  EXPECT_STREQ(reinterpret_cast<TabNode *>(item)->alias->name, "PIVOT");
}

TEST_F(PivotGramTest, ParenthesisedJoinWithPivotTakesTheAlias) {
  Node *item = from_item("SELECT * FROM (t JOIN u ON t.a = u.a PIVOT (SUM(x) FOR k IN (1))) j");
  ASSERT_TRUE(is_a(item, T_SubQryNode));
  ASSERT_NE(reinterpret_cast<SubQryNode *>(item)->alias, nullptr);
  EXPECT_STREQ(reinterpret_cast<SubQryNode *>(item)->alias->name, "J");
}

TEST_F(PivotGramTest, ClausesCopyDeeply) {
  Node *item = from_item("SELECT * FROM t UNPIVOT ((v, w) FOR k IN ((a, b) AS ('x', 'y'), (c, d))) u");
  SelectStmt *b = reinterpret_cast<SelectStmt *>(
      reinterpret_cast<SelectStmt *>(reinterpret_cast<SubQryNode *>(item)->subselect)->larg);
  UnpivotNode *src = reinterpret_cast<UnpivotNode *>(b->pivot);
  MemCtx *ctx = curr_mem();
  UnpivotNode *u = reinterpret_cast<UnpivotNode *>(clone_node(ctx, N(src)));
  ASSERT_TRUE(is_a(u, T_UnpivotNode));
  EXPECT_STREQ(u->alias->name, "U");
  EXPECT_NE(u->alias, src->alias);
  EXPECT_EQ(pv_names(u->value_cols), "V,W");
  EXPECT_EQ(length(u->col_labels), 4);
  TargetNode *t = pv_nth<TargetNode>(u->in_list, 0), *s = pv_nth<TargetNode>(src->in_list, 0);
  ASSERT_NE(t, s);
  EXPECT_NE(t->expr, s->expr);
  EXPECT_EQ(pv_names(reinterpret_cast<List *>(t->expr)), "A,B");
  List *labels = reinterpret_cast<List *>(t->alias);
  ASSERT_EQ(length(labels), 2);
  EXPECT_NE(labels, reinterpret_cast<List *>(s->alias));
  EXPECT_STREQ(pv_nth<ConstNode>(labels, 1)->val.val.str, "y");

  item = from_item("SELECT * FROM emp PIVOT (SUM(sal) s FOR (deptno, job) IN ((10, 'A') AS ten, 20))");
  PivotNode *ps = reinterpret_cast<PivotNode *>(
      reinterpret_cast<SelectStmt *>(reinterpret_cast<SubQryNode *>(item)->subselect)->pivot);
  PivotNode *p = reinterpret_cast<PivotNode *>(clone_node(ctx, N(ps)));
  ASSERT_TRUE(is_a(p, T_PivotNode));
  EXPECT_EQ(p->is_pivot, 1);
  EXPECT_STREQ(pv_nth<TargetNode>(p->aggs, 0)->alias, "S");
  TargetNode *ten = pv_nth<TargetNode>(p->in_list, 0);
  EXPECT_STREQ(ten->alias, "TEN");
  EXPECT_NE(ten->alias, pv_nth<TargetNode>(ps->in_list, 0)->alias);
  EXPECT_EQ(length(reinterpret_cast<List *>(ten->expr)), 2);
}

}  // namespace
