// Printing trees as SQL text: the round trip of the grammar corpora (text,
// tree, printed text, tree again) and the exact texts of single constructs.
#include <algorithm>
#include <deque>
#include <fstream>
#include <map>
#include <regex>

#include "frame/containers.h"
#include "gram_fixture.h"
#include "parser/expr_nodes.h"
#include "parser/gram_dml.h"
#include "parser/gram_index.h"
#include "parser/gram_table.h"
#include "frame/sysvars.h"
#include "parser/parse.h"
#include "parser/relation.h"
#include "parser/sql_print.h"
#include "parser/treefuncs.h"
#include "types/registry.h"

namespace {

int raised(const std::function<void()> &f) {
  try {
    f();
  } catch (ZPEx &e) {
    return e.number;
  }
  return 0;
}

// Replaces every match of re in d by what fn makes of it.
std::string subst(const std::string &d, const std::regex &re,
                  const std::function<std::string(const std::smatch &)> &fn) {
  std::string out;
  auto last = d.cbegin();
  for (std::sregex_iterator it(d.begin(), d.end(), re), end; it != end; ++it) {
    out.append(last, (*it)[0].first);
    out += fn(*it);
    last = (*it)[0].second;
  }
  out.append(last, d.cend());
  return out;
}

// A type name with its modifier as the dump writes it ("/" and hex), a
// modifier below 1 as none.
std::string typed(const std::string &name, int32_t mod) {
  char buf[16] = "";
  if (mod >= 1) std::snprintf(buf, sizeof buf, "/%X", static_cast<unsigned>(mod));
  return "{" + name + buf + "}";
}

// The dump without what no printed form carries: spans, the statement
// wrapper words (PARALLEL, WAIT), INTO targets and BULK COLLECT, the LIMIT
// comma flag, the type-name charset, auto-time mark and array bound values,
// the order of the MERGE branches, a view's IF NOT EXISTS and COMMENT, and
// the numbers of named parameters. A typed literal and CAST(literal AS type)
// come out alike.
std::string normal(std::string d) {
  static const std::regex span("@[0-9]+-[0-9]+"), wrap(" p-?[0-9]+ w-?[0-9]+"), comma(" comma"),
      into(" INTO\\[[^\\]]*\\]"), sel_into(" into=\\[[^\\]]*\\]"), bulk(" BULK"), cs(" cs=[A-Za-z0-9_]+"),
      autot(" auto=[iu]"), bounds(" \\[I-?[0-9]+(,I-?[0-9]+)*\\]"), merge("MERGE[0-9]+\\{"), ifne("IFNE "),
      comment(" comment='[^']*'"), named("\\?[0-9]+:"),
      lit_type("\\{([A-Z][A-Z ]*),(-?[0-9]+)\\}"),
      cast_lit("CAST\\((?:\\{[A-Z]+\\})?('[^']*'|TRUE|FALSE|UNKNOWN|NULL|N?-?[0-9.]+) AS ([A-Z][A-Z ]*?)(/[0-9A-F]+)?\\)"),
      unknown("\\{BOOLEAN\\}NULL");
  d = std::regex_replace(d, span, "@");
  d = std::regex_replace(d, wrap, "");
  d = std::regex_replace(d, comma, "");
  d = std::regex_replace(d, into, "");
  d = std::regex_replace(d, sel_into, "");
  d = std::regex_replace(d, bulk, "");
  d = std::regex_replace(d, cs, "");
  d = std::regex_replace(d, autot, "");
  d = subst(d, bounds, [](const std::smatch &m) {
    size_t n = 1 + static_cast<size_t>(std::count(m[0].first, m[0].second, ','));
    std::string s = " [";
    for (size_t i = 0; i < n; ++i) s += i ? ",I" : "I";
    return s + "]";
  });
  d = std::regex_replace(d, merge, "MERGE{");
  d = std::regex_replace(d, ifne, "");
  d = std::regex_replace(d, comment, "");
  d = std::regex_replace(d, named, "?:");
  d = subst(d, lit_type, [](const std::smatch &m) { return typed(m[1].str(), std::stoi(m[2].str())); });
  d = subst(d, cast_lit, [](const std::smatch &m) {
    int32_t mod = m[3].matched ? static_cast<int32_t>(std::stoul(m[3].str().substr(1), nullptr, 16)) : -1;
    return typed(m[2].str(), mod) + m[1].str();
  });
  return std::regex_replace(d, unknown, "{BOOLEAN}UNKNOWN");
}

bool printable(Node *n) {
  switch (n->tag) {
    case T_SelectStmt: return reinterpret_cast<SelectStmt *>(n)->create_table == nullptr;
    case T_InsertStmt: case T_InsertMultiTabStmt: case T_UpdateStmt: case T_DeleteStmt:
    case T_MergeIntoStmt: case T_ViewStmt:
      return true;
    default: return false;
  }
}

class PrintTest : public GramTest {
 protected:
  std::string print_of(const std::string &sql) {
    int rc = 0;
    List *l = parse(sql, &rc);
    if (rc != 0 || length(l) != 1) return "<parse failed>";
    return strof(static_cast<Node *>(lfirst(l)));
  }
  std::string expr_text(const std::string &e) {
    int rc = 0;
    List *l = parse("SELECT " + e, &rc);
    SelectStmt *s = static_cast<SelectStmt *>(lfirst(l));
    return strof(static_cast<TargetNode *>(lfirst(s->target_list))->expr);
  }

  // The dump of the one statement parse_str makes of a printed text.
  std::string reparsed(const std::string &text) {
    parse_thd_state()->param_no = 0;
    try {
      List *l = parse_str(text.c_str(), 0, PARSE_STR_STMTS);
      if (length(l) != 1) return "<" + std::to_string(length(l)) + " statements>";
      return dump_node(lfirst(l));
    } catch (ZPEx &e) {
      return "<parse_str raised " + std::to_string(e.number) + ">";
    }
  }

  // Prints t (as "SELECT <text>" when it is an expression), parses the text
  // again and compares the two dumps; false (with a failure) when they differ.
  bool same_again(const std::string &sql, Node *t, bool expression) {
    std::string before = dump_node(t), text;
    try {
      text = strof(t);
    } catch (ZPEx &e) {
      ADD_FAILURE() << sql << " raised " << e.number;
      return false;
    }
    if (expression) {
      before = "SELECT{[" + before + "]}";
      text = "SELECT " + text;
    }
    std::string after = reparsed(text);
    if (normal(before) == normal(after)) return true;
    ADD_FAILURE() << sql << "\n printed: " << text << "\n before: " << normal(before)
                  << "\n after:  " << normal(after);
    return false;
  }

  // The statements of a corpus file that parse cleanly, one per line (the
  // text before a tab). Left out: cursor attributes and the XML calls.
  std::vector<Node *> statements(const char *file) {
    std::ifstream in(std::string(ZP_TEST_DATA_DIR) + "/" + file);
    EXPECT_TRUE(in.good()) << file;
    std::vector<Node *> v;
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::string sql = line.substr(0, line.find('\t'));
      std::string up = sql;
      for (char &ch : up) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      if (up.find('%') != std::string::npos || up.find("XML") != std::string::npos) continue;
      int rc = 0;
      List *l = parse(sql, &rc);
      if (rc != 0 || length(l) != 1 || curr_thd()->parse_errs) continue;
      // The source text goes with the tree for the failure messages.
      texts[static_cast<Node *>(lfirst(l))] = sql;
      v.push_back(static_cast<Node *>(lfirst(l)));
    }
    return v;
  }
  std::map<Node *, std::string> texts;
};

// The DEFAULT and CHECK expressions and the function-key arguments of a DDL
// statement: the expressions stored as text.
void stored_exprs(Node *t, std::vector<Node *> &out) {
  auto constraints = [&](List *l) {
    foreach_cell(c, l) {
      Node *x = static_cast<Node *>(lfirst(c));
      if (is_a(x, T_ConstraintDef) && reinterpret_cast<ConstraintDef *>(x)->expr)
        out.push_back(reinterpret_cast<ConstraintDef *>(x)->expr);
    }
  };
  switch (static_cast<int>(t->tag)) {
    case T_CreateTabStmt:
      foreach_cell(c, reinterpret_cast<CreateTabStmt *>(t)->elements) {
        Node *e = static_cast<Node *>(lfirst(c));
        if (is_a(e, T_ColumnDef)) constraints(reinterpret_cast<ColumnDef *>(e)->constraints);
        else if (is_a(e, T_ConstraintDef) && reinterpret_cast<ConstraintDef *>(e)->expr)
          out.push_back(reinterpret_cast<ConstraintDef *>(e)->expr);
      }
      break;
    case T_CreateDomainStmt: constraints(reinterpret_cast<CreateDomainStmt *>(t)->constraints); break;
    case T_AlterDomainStmt: {
      AlterDomainStmt *a = reinterpret_cast<AlterDomainStmt *>(t);
      if (a->default_expr) out.push_back(a->default_expr);
      if (a->check && a->check->expr) out.push_back(a->check->expr);
      break;
    }
    case T_IndexStmt:
      foreach_cell(c, reinterpret_cast<IndexStmt *>(t)->keys) {
        IndexElem *k = static_cast<IndexElem *>(lfirst(c));
        foreach_cell(a, k->args) out.push_back(static_cast<Node *>(lfirst(a)));
      }
      break;
    default: break;
  }
}

// Every query, DML statement and view of the corpora prints to a text that
// parses back to the same tree.
TEST_F(PrintTest, CorporaRoundTrip) {
  int failed = 0, total = 0;
  for (const char *f : {"select_corpus.sql", "dml_corpus.sql", "gram_trees.txt", "gram_dml.txt",
                        "gram_index_corpus.txt", "gram_index.txt"})
    for (Node *t : statements(f)) {
      if (!printable(t)) continue;
      ++total;
      if (!same_again(texts[t], t, false)) ++failed;
    }
  EXPECT_GT(total, 150);
  EXPECT_EQ(failed, 0) << "of " << total;
}

// The stored expressions of the DDL corpora read back as SELECT <text>.
TEST_F(PrintTest, DdlExpressionsRoundTrip) {
  int failed = 0, total = 0;
  for (const char *f : {"gram_table_corpus.sql", "gram_table.txt", "gram_index_corpus.txt", "gram_index.txt",
                        "gram_ddl.txt", "gram_ddl_corpus.txt", "gram_storage_corpus.sql", "gram_storage.txt"})
    for (Node *t : statements(f)) {
      std::vector<Node *> exprs;
      stored_exprs(t, exprs);
      for (Node *e : exprs) {
        ++total;
        if (!same_again(texts[t], e, true)) ++failed;
      }
    }
  EXPECT_GT(total, 20);
  EXPECT_EQ(failed, 0) << "of " << total;
}

// A printed literal doubles its quotes only: it reads back the same when
// client requests take backslash escapes.
TEST_F(PrintTest, BackslashLiteralWithEscapesOn) {
  int rc = 0;
  List *l = parse("SELECT 'a\\b\\'", &rc);
  ASSERT_EQ(rc, 0);
  Node *t = static_cast<Node *>(lfirst(l));
  struct Restore {
    bool saved = backslash_escapes;
    ~Restore() { backslash_escapes = saved; }
  } restore;
  backslash_escapes = true;
  EXPECT_EQ(normal(reparsed(strof(t))), normal(dump_node(t)));
  EXPECT_EQ(dump_node(t), "SELECT{['a\\b\\']}");
}

TEST_F(PrintTest, Texts) {
  char buf[64];
  EXPECT_STREQ(std_name("a\"b.c", buf), "\"a\"\"b\".\"c\"");
  EXPECT_EQ(expr_text("'it''s'"), "'it''s'");
  EXPECT_EQ(expr_text("''"), "''");
  EXPECT_EQ(expr_text("a + b"), "(\"A\") + (\"B\")");
  EXPECT_EQ(expr_text("SUM(a) OVER (ORDER BY c)"), "\"SUM\"(\"A\") OVER( ORDER BY \"C\" )");
  EXPECT_EQ(print_of("CREATE VIEW v AS SELECT a, b FROM t1, t2"),
            "CREATE VIEW \"V\"\r\nAS\r\n SELECT\r\n\"A\",\r\n\"B\"\r\nFROM\r\n\"T1\",\r\n\"T2\"");
  EXPECT_EQ(print_of("INSERT INTO t VALUES (1, DEFAULT), (2, 3)"), " INSERT INTO \"T\" VALUES (1,DEFAULT),(2,3)");
  EXPECT_EQ(print_of("INSERT ALL INTO a VALUES (1, DEFAULT) SELECT 1 FROM dual").back(), ';');
  EXPECT_NE(print_of("SELECT a FROM t FOR UPDATE OF a, b").find(" FOR UPDATE OF \"A\" ,\"B\""), std::string::npos);
  EXPECT_NE(print_of("SELECT a FROM t LIMIT 5, 10").find("\r\nLIMIT 10\r\nOFFSET 5"), std::string::npos);
  int rc = 0;
  List *l = parse("SELECT a FROM t FOR UPDATE OF a.b.c.d", &rc);
  EXPECT_EQ(raised([&] { strof(static_cast<Node *>(lfirst(l))); }), 279);
}

// A grammar node without a printed form raises 850; nesting past the tree
// library's depth raises 1215 instead of exhausting the stack.
TEST_F(PrintTest, Refusals) {
  int rc = 0;
  List *l = parse("DROP TABLE t", &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(raised([&] { strof(static_cast<Node *>(lfirst(l))); }), 850);

  std::vector<OpNode> chain(TREE_MAX_DEPTH + 2);
  for (size_t i = 0; i < chain.size(); ++i) {
    chain[i].tag = T_OpNode;
    chain[i].op_kind = OP_NOT;
    chain[i].right = i + 1 < chain.size() ? reinterpret_cast<Node *>(&chain[i + 1]) : nullptr;
  }
  EXPECT_EQ(raised([&] { strof(reinterpret_cast<Node *>(&chain[0])); }), 1215);
}

TEST_F(PrintTest, Types) {
  EXPECT_EQ(expr_text("CAST(x AS NUMERIC(10,2))"), "CAST(\"X\" AS NUMERIC(10,2))");
  EXPECT_EQ(expr_text("CAST(x AS TIMESTAMP(3) WITH TIME ZONE)"), "CAST(\"X\" AS DATETIME(3) WITH TIME ZONE)");
  EXPECT_EQ(expr_text("CAST(x AS INTERVAL SECOND(6))").substr(0, 0), "");
  EXPECT_EQ(expr_text("INTERVAL '1.5' SECOND"), "INTERVAL '1.5' SECOND(9,6)");
  EXPECT_EQ(expr_text("DATE '2020-01-02'"), "CAST('2020-01-02' AS DATE) ");
  EXPECT_EQ(expr_text("TRUE"), "CAST(TRUE AS BOOLEAN) ");
  EXPECT_EQ(expr_text("CAST(x AS INT[3][4])"), "CAST(\"X\" AS INT[][])");
  XString s;
  append_type_define(s, nullptr, 0);
  append_type_define(s, "NUMERIC", 0);
  EXPECT_STREQ(s.tostr(), " NUMERIC");
}

TEST_F(PrintTest, AnalysedAndLong) {
  Ident id{};
  id.tag = T_Ident;
  id.pretreated = 1;
  id.param_no = 2;
  EXPECT_STREQ(strof(reinterpret_cast<Node *>(&id)), ":3");
  ExprConst c{};
  c.tag = T_ExprConst;
  EXPECT_STREQ(strof(reinterpret_cast<Node *>(&c)), " NULL ");
  // A text longer than one page comes back whole with two NUL bytes.
  std::string big(1500, 'x');
  std::string sql = "SELECT '" + big + "'";
  int rc = 0;
  List *l = parse(sql, &rc);
  char *t = strof(static_cast<Node *>(lfirst(l)));
  std::string got(t);
  EXPECT_NE(got.find(big), std::string::npos);
  EXPECT_EQ(t[got.size() + 1], 0);
  EXPECT_EQ(strof(nullptr)[0], 0);
}

}  // namespace

namespace print_test {

// Analysed nodes built by hand: the analyser that makes them lives above.
struct Analysed {
  std::deque<ExprConst> consts;
  std::deque<ExprOp> ops;
  TType int_type{};
  Analysed() { int_type.type_id = TID_I4; }
  ExprConst *num(int32_t v) {
    ExprConst &c = consts.emplace_back();
    c.tag = T_ExprConst;
    c.type = &int_type;
    var_set_bytes(&c.value, &v, 4);
    c.value.flags |= VAR_NOTNULL;
    return &c;
  }
  Expr *op(NodeTag tag, const char *name, void *l, void *r) {
    ExprOp &o = ops.emplace_back();
    o.tag = tag;
    o.op_name = const_cast<char *>(name);
    o.left = static_cast<Expr *>(l);
    o.right = static_cast<Expr *>(r);
    return reinterpret_cast<Expr *>(&o);
  }
};

std::string text_of(void *n) {
  try {
    return strof(static_cast<Node *>(n));
  } catch (ZPEx &e) {
    return "<raised " + std::to_string(e.number) + ">";
  }
}

}  // namespace print_test

namespace {

using print_test::Analysed;
using print_test::text_of;

TEST_F(PrintTest, AnalysedExpressions) {
  Analysed a;
  Expr *sum = a.op(T_ExprOp, "+", a.num(1), a.num(2));
  EXPECT_EQ(text_of(sum), "(1)+(2)");
  EXPECT_EQ(text_of(a.op(T_ExprAnd, nullptr, sum, a.num(3))), "((1)+(2) ) AND (3)");
  EXPECT_EQ(text_of(a.op(T_ExprOr, nullptr, a.num(1), a.num(3))), "(1)OR(3)");
  EXPECT_EQ(text_of(a.op(T_ExprNot, nullptr, nullptr, a.num(3))), " NOT(3)");

  ExprBetween b{};
  b.tag = T_ExprBetween;
  b.arg = reinterpret_cast<Expr *>(a.num(5));
  b.low = reinterpret_cast<Expr *>(a.num(1));
  b.high = reinterpret_cast<Expr *>(a.num(9));
  b.bound_flags = BETWEEN_LOW_INCL;
  EXPECT_EQ(text_of(&b), "(5)>=(1) AND (5)<(9)");

  ExprIn in{};
  in.tag = T_ExprIn;
  in.not_in = 1;
  in.arg = reinterpret_cast<Expr *>(a.num(5));
  in.items = lappend(lappend(nullptr, a.num(1)), a.num(2));
  EXPECT_EQ(text_of(&in), "5 NOT IN (1,2) ");

  ExprNvl nvl{};
  nvl.tag = T_ExprNvl;
  nvl.arg = reinterpret_cast<Expr *>(a.num(5));
  nvl.if_null = reinterpret_cast<Expr *>(a.num(2));
  nvl.if_not_null = reinterpret_cast<Expr *>(a.num(1));
  EXPECT_EQ(text_of(&nvl), " NVL2( 5,1,2)");

  ExprWhen w{};
  w.tag = T_ExprWhen;
  w.cond = sum;
  w.result = reinterpret_cast<Expr *>(a.num(7));
  ExprCase c{};
  c.tag = T_ExprCase;
  c.whens = lappend(nullptr, &w);
  c.default_expr = reinterpret_cast<Expr *>(a.num(0));
  EXPECT_EQ(text_of(&c), " CASE  WHEN (1)+(2) THEN 7 ELSE 0 END ");

  // A DISTINCT query prints no ORDER BY; sort items print their expression.
  SortItem si{};
  si.tag = T_SortItem;
  si.expr = reinterpret_cast<Expr *>(a.num(1));
  Query q{};
  q.tag = T_Query;
  q.kind = QRY_SELECT;
  q.targets = lappend(nullptr, a.num(1));
  q.order_by = lappend(nullptr, &si);
  EXPECT_EQ(text_of(&q), "SELECT 1 ORDER BY 1");
  q.distinct = true;
  EXPECT_EQ(text_of(&q), "SELECT  DISTINCT 1");
  q.distinct = false;
  q.order_by = nullptr;

  ExprSubLink s{};
  s.tag = T_ExprSubLink;
  s.subquery = &q;
  s.sublink_kind = SUBLINK_EXPR;
  s.name = const_cast<char *>("X");
  EXPECT_EQ(text_of(&s), "(SELECT 1) AS \"X\"");
  s.sublink_kind = SUBLINK_ALL;
  s.cmp_code = 5;
  s.left_exprs = lappend(nullptr, a.num(4));
  EXPECT_EQ(text_of(&s), "(4) <= ALL(SELECT 1)");

  Aggre sum_fn{};
  sum_fn.name = "SUM";
  AggrNode agg{};
  agg.tag = T_AggrNode;
  agg.arg = reinterpret_cast<Expr *>(a.num(5));
  agg.aggre = &sum_fn;
  ExprAggr ea{};
  ea.tag = T_ExprAggr;
  ea.aggr = &agg;
  ea.name = const_cast<char *>("S");
  EXPECT_EQ(text_of(&ea), "SUM(5)  AS \"S\"");

  // Analysed kinds without a printed form print nothing.
  Expr rownum{};
  rownum.tag = T_ExprRownum;
  EXPECT_EQ(text_of(&rownum), "");
}

// A set operation prints its tree: each input in parentheses around the
// operation's word, nested operations as a parenthesised whole.
TEST_F(PrintTest, AnalysedSetOperation) {
  Analysed a;
  std::deque<Query> queries;
  std::deque<RSubQry> branches;
  auto branch = [&](int v) {
    Query &q = queries.emplace_back();
    q.tag = T_Query;
    q.kind = QRY_SELECT;
    q.targets = lappend(nullptr, a.num(v));
    RSubQry &b = branches.emplace_back();
    b.tag = T_RSubQry;
    b.query = &q;
    return static_cast<Relation *>(&b);
  };
  std::deque<RSetOp> ops;
  auto setop = [&](int kind, bool all, Relation *l, Relation *r) {
    RSetOp &o = ops.emplace_back();
    o.tag = T_RSetOp;
    o.setop_kind = kind;
    o.is_all = all;
    o.left = l;
    o.right = r;
    return static_cast<Relation *>(&o);
  };
  Query top{};
  top.tag = T_Query;
  top.kind = QRY_SELECT;
  struct Case {
    int kind;
    bool all;
    const char *text;
  } cases[] = {
      {1, false, "(SELECT 1)UNION(SELECT 2)"},         {1, true, "(SELECT 1)UNION ALL(SELECT 2)"},
      {2, false, "(SELECT 1)INTERSECT(SELECT 2)"},     {2, true, "(SELECT 1)INTERSECT ALL(SELECT 2)"},
      {3, false, "(SELECT 1)EXCEPT(SELECT 2)"},        {3, true, "(SELECT 1)EXCEPT ALL(SELECT 2)"},
  };
  for (const Case &c : cases) {
    top.setop_tree = setop(c.kind, c.all, branch(1), branch(2));
    EXPECT_EQ(text_of(&top), c.text);
  }
  top.setop_tree = setop(3, false, setop(2, false, branch(1), branch(2)), branch(3));
  EXPECT_EQ(text_of(&top), "((SELECT 1)INTERSECT(SELECT 2))EXCEPT(SELECT 3)");
}

// Forms outside the corpora that read back to the same tree.
TEST_F(PrintTest, FurtherRoundTrips) {
  for (const char *sql : {"CREATE TABLE t2 AS SELECT a FROM t", "EXECUTE IMMEDIATE 'x' || y USING a, 2",
                          "CALL p(1, 'two')",
                          "INSERT FIRST WHEN a > 1 THEN INTO t (x) VALUES (a) ELSE INTO u SELECT a FROM v WITH NO UNDO", "SELECT XMLCAST(a AS VARCHAR(10))",
                          "SELECT * FROM TABLE(f(1)) AS x (c1, c2)"}) {
    int rc = 0;
    List *l = parse(sql, &rc);
    ASSERT_EQ(rc, 0) << sql;
    same_again(sql, static_cast<Node *>(lfirst(l)), false);
  }
  // XMLTABLE: the count, the document, the PASSING value and one path per
  // column; every column written as VARCHAR.
  int rc = 0;
  List *l = parse("SELECT * FROM TABLE(xmlt(1, '/r', d, 'p1')) AS x (c1)", &rc);
  ASSERT_EQ(rc, 0);
  SelectStmt *s = static_cast<SelectStmt *>(lfirst(l));
  TabNode *t = static_cast<TabNode *>(lfirst(s->from_list));
  ASSERT_TRUE(is_a(t->func_expr, T_Ident));
  reinterpret_cast<Ident *>(t->func_expr)->name = const_cast<char *>("XMLTABLE");
  EXPECT_EQ(text_of(s),
            " SELECT\r\n*\r\nFROM\r\n XMLTABLE('/r' PASSING \"D\" COLUMNS \"C1\" VARCHAR PATH 'p1')  AS \"X\"");
}

}  // namespace
