// Deep copy and structural comparison of trees: every statement of the
// grammar corpora and case tables copied out of a parse arena that is then
// destroyed, the copy rules that differ from a plain field copy, and the
// comparison table.
#include <fstream>
#include <regex>

#include "frame/params.h"
#include "gram_fixture.h"
#include "parser/expr_nodes.h"
#include "parser/gram_build.h"
#include "parser/gram_dml.h"
#include "parser/gram_index.h"
#include "parser/gram_session.h"
#include "parser/gram_table.h"
#include "parser/keywords.h"
#include "parser/treefuncs.h"
#include "types/type_table.h"

namespace {

// Dumps without the spans some statement dumps show ("@start-end"): the
// copy has none.
std::string without_spans(const std::string &d) {
  static const std::regex span("@[0-9]+-[0-9]+");
  return std::regex_replace(d, span, "@");
}

// The dump of a fresh parse without what the copy leaves out: the WITHIN
// GROUP list of a call.
std::string without_within_group(std::string d) {
  for (size_t at; (at = d.find(" WG[")) != std::string::npos;) {
    size_t i = at + 4;
    for (int open = 1; i < d.size() && open; ++i) open += d[i] == '[' ? 1 : d[i] == ']' ? -1 : 0;
    d.erase(at, i - at);
  }
  return d;
}

class TreeCopyTest : public GramTest {
 protected:
  BinMem *target = nullptr;
  void SetUp() override {
    GramTest::SetUp();
    target = create_bin_mem(curr_mem(), 8192, false, 121);
  }
  void TearDown() override {
    destroy_mem_ctx(&target->head);
    GramTest::TearDown();
  }

  // Parses text in an arena of its own, copies the statement into the target
  // context and destroys the arena; null when the text does not parse cleanly.
  Node *copy_out(const std::string &text) {
    Thd *thd = curr_thd();
    MemCtx *saved = thd->curr_mem;
    BinMem *arena = create_bin_mem(saved, 8192, false, 120);
    thd->curr_mem = &arena->head;
    int rc = 0;
    List *l = parse(text, &rc);
    Node *copy = nullptr;
    if (rc == 0 && length(l) == 1 && thd->parse_errs == nullptr)
      copy = clone_node(&target->head, static_cast<Node *>(lfirst(l)));
    clear_parse_errors();
    thd->curr_mem = saved;
    destroy_mem_ctx(&arena->head);
    return copy;
  }

  // Round trip of every statement of a file: lines of a corpus, or the first
  // column of a case table. Returns the number of statements compared.
  int round_trip(const char *file) {
    std::ifstream in(std::string(ZP_TEST_DATA_DIR) + "/" + file);
    EXPECT_TRUE(in.good()) << file;
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::string sql = line.substr(0, line.find('\t'));
      Node *copy = copy_out(sql);
      if (copy == nullptr) continue;  // a case that expects an error
      EXPECT_EQ(without_spans(dump_node(copy)), without_spans(without_within_group(tree(sql)))) << sql;
      EXPECT_EQ(equal(copy, copy), 1);
      ++n;
    }
    return n;
  }
};

TEST_F(TreeCopyTest, EveryCorpusStatementSurvivesItsArena) {
  const char *files[] = {"select_corpus.sql", "dml_corpus.sql",         "gram_ddl_corpus.txt",
                         "gram_index_corpus.txt", "gram_session_corpus.txt", "gram_storage_corpus.sql",
                         "gram_table_corpus.sql", "gram_trees.txt",          "gram_dml.txt",
                         "gram_ddl.txt",          "gram_index.txt",          "gram_session.txt",
                         "gram_storage.txt",      "gram_table.txt"};
  int total = 0;
  for (const char *f : files) {
    int n = round_trip(f);
    EXPECT_GT(n, 5) << f;
    total += n;
  }
  EXPECT_GT(total, 500);
}

TEST_F(TreeCopyTest, NullsAndListPositions) {
  EXPECT_EQ(clone_node(&target->head, nullptr), nullptr);
  EXPECT_EQ(clone_list(&target->head, nullptr), nullptr);
  EXPECT_EQ(clone_slist(&target->head, nullptr), nullptr);

  // a FROM list of a table and a null
  List *l = parse("SELECT a FROM t");
  auto *s = static_cast<SelectStmt *>(lfirst(l));
  s->from_list = lappend(s->from_list, nullptr);
  auto *c = reinterpret_cast<SelectStmt *>(clone_node(&target->head, N(s)));
  ASSERT_EQ(length(c->from_list), 2);
  EXPECT_NE(lfirst(c->from_list), lfirst(s->from_list));
  EXPECT_EQ(dump_node(lfirst(c->from_list)), "T");
  EXPECT_EQ(lfirst(c->from_list->next), nullptr);

  // two VALUES rows of three, one DEFAULT
  auto *ins = static_cast<InsertStmt *>(lfirst(parse("INSERT INTO t VALUES (1, DEFAULT, 3), (4, 5, 6)")));
  auto *ci = reinterpret_cast<InsertStmt *>(clone_node(&target->head, N(ins)));
  ASSERT_EQ(length(ci->values), 2);
  List *o = ins->values;
  for (List *r = ci->values; r; r = r->next, o = o->next) {
    EXPECT_NE(lfirst(r), lfirst(o));
    EXPECT_EQ(length(static_cast<List *>(lfirst(r))), 3);
  }
  EXPECT_EQ(nth(1, static_cast<List *>(lfirst(ci->values))), nullptr);
  EXPECT_EQ(mc_owner(lfirst(ci->values)), &target->head);
}

TEST_F(TreeCopyTest, LocationsAreZeroAndErrorsShowNoPosition) {
  auto *s = static_cast<SelectStmt *>(lfirst(parse("SELECT\n  a + b FROM t")));
  auto *t = static_cast<TargetNode *>(lfirst(s->target_list));
  ASSERT_NE(reinterpret_cast<LocNode *>(t->expr)->start_pos, 0);
  auto *c = reinterpret_cast<SelectStmt *>(clone_node(&target->head, N(s)));
  auto *ct = static_cast<TargetNode *>(lfirst(c->target_list));
  for (LocNode *n : {reinterpret_cast<LocNode *>(c), reinterpret_cast<LocNode *>(ct),
                     reinterpret_cast<LocNode *>(ct->expr)}) {
    EXPECT_EQ(n->start_offset, 0);
    EXPECT_EQ(n->end_offset, 0);
    EXPECT_EQ(n->start_pos, 0);
    EXPECT_EQ(n->end_pos, 0);
  }
}

TEST_F(TreeCopyTest, PerTypeRules) {
  // WITHIN GROUP is not taken into the copy
  Node *e = static_cast<TargetNode *>(
                lfirst(static_cast<SelectStmt *>(lfirst(parse("SELECT percentile_cont(0.5) WITHIN GROUP (ORDER BY a)")))
                           ->target_list))
                ->expr;
  auto *ci = reinterpret_cast<Ident *>(clone_node(&target->head, e));
  const Ident *call = reinterpret_cast<const Ident *>(ci->next);
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->within_group, nullptr);
  EXPECT_NE(reinterpret_cast<const Ident *>(reinterpret_cast<Ident *>(e)->next)->within_group, nullptr);

  // IS TRUE keeps its condition (a copy must not lose it)
  auto *s = static_cast<SelectStmt *>(lfirst(parse("SELECT a FROM t WHERE b IS TRUE")));
  auto *cs = reinterpret_cast<SelectStmt *>(clone_node(&target->head, N(s)));
  EXPECT_EQ(dump_node(cs->where_clause), "BT0(B)");

  // a Numeric IDENTITY start is copied as its own text
  auto *ct = static_cast<CreateTabStmt *>(lfirst(parse("CREATE TABLE T (A NUMBER(20) IDENTITY(1.5, 2))")));
  auto *col = static_cast<ColumnDef *>(lfirst(ct->elements));
  auto *cc = reinterpret_cast<ColumnDef *>(clone_node(&target->head, N(col)));
  ASSERT_NE(cc->serial, nullptr);
  EXPECT_STREQ(strVal(cc->serial->start), "1.5");
  EXPECT_NE(cc->serial->start->val.str, col->serial->start->val.str);
  EXPECT_EQ(intVal(cc->serial->step), 2);

  // a changed copy leaves the source alone
  auto *u = static_cast<UpdateStmt *>(lfirst(parse("UPDATE t SET a = 'x' WHERE b = 1")));
  auto *cu = reinterpret_cast<UpdateStmt *>(clone_node(&target->head, N(u)));
  auto *tv = static_cast<SetTargetNode *>(lfirst(cu->set_list));
  reinterpret_cast<ConstNode *>(tv->value)->val.val.str[0] = 'y';
  EXPECT_EQ(dump_node(static_cast<SetTargetNode *>(lfirst(u->set_list))->value), "'x'");

  // sequence options are records: copied with their texts
  auto *seq = static_cast<CreateSeqStmt *>(lfirst(parse("CREATE SEQUENCE s INCREMENT BY 5 START WITH 7")));
  auto *cq = reinterpret_cast<CreateSeqStmt *>(clone_node(&target->head, N(seq)));
  ASSERT_EQ(length(cq->options), length(seq->options));
  List *b = seq->options;
  for (List *a = cq->options; a; a = a->next, b = b->next) {
    auto *x = static_cast<SeqOption *>(lfirst(a));
    auto *y = static_cast<SeqOption *>(lfirst(b));
    EXPECT_NE(x, y);
    EXPECT_EQ(x->code, y->code);
    EXPECT_STREQ(x->value, y->value);
  }
}

TEST_F(TreeCopyTest, TagWithoutRuleRaisesNamingIt) {
  auto *q = new_node<Query>(T_Query);
  try {
    clone_node(&target->head, N(q));
    ADD_FAILURE();
  } catch (const ZPEx &e) {
    EXPECT_EQ(e.number, ERR_UNKNOW_NODE);
    EXPECT_NE(std::string(curr_thd()->err_msg).find("200"), std::string::npos) << curr_thd()->err_msg;
  }
}

// A record type's member defaults are copied with the tree copy when the type
// is copied: the parser installs it at boot (init_lexer_keyword).
TEST_F(TreeCopyTest, RecordTypeCopiesMemberDefaults) {
  init_lexer_keyword();
  auto *sel = static_cast<SelectStmt *>(lfirst(parse("SELECT a + b")));
  Node *def = static_cast<TargetNode *>(lfirst(sel->target_list))->expr;
  TRecordType r{};
  r.type_id = TID_RECORD;
  TMember m[2] = {{nullptr, 0, 0, nullptr, -1, def}, {nullptr, 0, 0, nullptr, -1, nullptr}};
  r.member_count = 2;
  r.members = m;
  auto *c = static_cast<TRecordType *>(clone_type(&target->head, &r));
  ASSERT_NE(c->members[0].def_expr, nullptr);
  EXPECT_NE(c->members[0].def_expr, def);
  EXPECT_EQ(mc_owner(c->members[0].def_expr), &target->head);
  EXPECT_TRUE(equal(c->members[0].def_expr, def));
  EXPECT_EQ(dump_node(c->members[0].def_expr), dump_node(def));
  EXPECT_EQ(c->members[1].def_expr, nullptr);
}

// ---- equal ---------------------------------------------------------------------------------

class EqualTest : public GramTest {
 protected:
  bool saved_caps = g_cata_caps;
  void TearDown() override {
    g_cata_caps = saved_caps;
    GramTest::TearDown();
  }
  Node *stmt(const char *sql) { return static_cast<Node *>(lfirst(parse(sql))); }
  Node *target_expr(const char *sql) {
    return static_cast<TargetNode *>(lfirst(reinterpret_cast<SelectStmt *>(stmt(sql))->target_list))->expr;
  }
};

TEST_F(EqualTest, NullsTagsAndIdentity) {
  Node *n = stmt("SELECT 1");
  EXPECT_EQ(equal(nullptr, nullptr), 1);
  EXPECT_EQ(equal(n, nullptr), 0);
  EXPECT_EQ(equal(nullptr, n), 0);
  EXPECT_EQ(equal(n, n), 1);
  auto *q = new_node<Query>(T_Query);
  EXPECT_EQ(equal(q, q), 1);  // any tag
  EXPECT_EQ(equal(q, new_node<Query>(T_Query)), 0);  // a tag without a rule
  EXPECT_EQ(equal(n, q), 0);
}

TEST_F(EqualTest, ComparisonTable) {
  g_cata_caps = true;
  // identifiers of column references compare byte by byte
  EXPECT_EQ(equal(ident_name("A"), ident_name("a")), 0);
  EXPECT_EQ(equal(ident_name("A"), ident_name("A")), 1);
  // alias names follow the catalog rule
  EXPECT_EQ(equal(make_alias(const_cast<char *>("A"), nullptr), make_alias(const_cast<char *>("a"), nullptr)), 1);
  g_cata_caps = false;
  EXPECT_EQ(equal(make_alias(const_cast<char *>("A"), nullptr), make_alias(const_cast<char *>("a"), nullptr)), 0);
  // constants: a null type name never matches; typed literals do; NULL never
  EXPECT_EQ(equal(const_int(5), const_int(5)), 0);
  EXPECT_EQ(equal(target_expr("SELECT DATE '2020-01-01'"), target_expr("SELECT DATE '2020-01-01'")), 1);
  EXPECT_EQ(equal(target_expr("SELECT DATE '2020-01-01'"), target_expr("SELECT DATE '2020-01-02'")), 0);
  EXPECT_EQ(equal(const_typed(const_null(), "INT", -1), const_typed(const_null(), "INT", -1)), 0);
  // SET values fold their letters whatever the catalog rule
  EXPECT_EQ(equal(make_var_set("X", "on", 0, 0), make_var_set("X", "ON", 0, 0)), 1);
  EXPECT_EQ(equal(make_var_set("X", "on", 0, 0), make_var_set("X", "off", 0, 0)), 0);
  EXPECT_EQ(equal(make_var_set("X", nullptr, 0, 0), make_var_set("X", nullptr, 0, 0)), 1);
  EXPECT_EQ(equal(make_var_set("X", nullptr, 0, 0), make_var_set("X", "ON", 0, 0)), 0);
  // two CREATE TABLE statements are always equal
  EXPECT_EQ(equal(stmt("CREATE TABLE a (x INT)"), stmt("CREATE TABLE b (y INT)")), 1);
  // whole statements, laid out differently (an untyped literal never
  // matches, so these have none)
  EXPECT_EQ(equal(stmt("SELECT a + b FROM t WHERE b = c ORDER BY a"),
                  stmt("SELECT a+b\nFROM  t WHERE b=c\n ORDER BY a")),
            1);
  EXPECT_EQ(equal(stmt("SELECT a + b FROM t"), stmt("SELECT a - b FROM t")), 0);
  EXPECT_EQ(equal(stmt("SELECT a + 1 FROM t"), stmt("SELECT a + 1 FROM t")), 0);
  EXPECT_EQ(equal(stmt("SELECT a FROM t UNION SELECT b FROM u"), stmt("SELECT a FROM t UNION SELECT b FROM u")), 1);
  EXPECT_EQ(equal(stmt("SELECT a FROM t UNION SELECT b FROM u"), stmt("SELECT a FROM t UNION SELECT c FROM u")), 0);
  // index keys
  EXPECT_EQ(equal(idx_elem(const_cast<char *>("A"), nullptr, 0), idx_elem(const_cast<char *>("A"), nullptr, 0)), 1);
  EXPECT_EQ(equal(idx_elem(const_cast<char *>("A"), nullptr, 0), idx_elem(const_cast<char *>("A"), nullptr, 1)), 0);
}

TEST_F(EqualTest, AnalysedConstantsAndColumns) {
  auto konst = [](TType *type, bool null, const char *bytes, uint32_t len) {
    auto *c = new_node<ExprConst>(T_ExprConst);
    c->type = type;
    if (!null) {
      c->value.flags = VAR_NOTNULL;
      c->value.len = len;
      if (len <= 8) {
        memcpy(c->value.val.bytes, bytes, len);
      } else {
        c->value.flags |= VAR_BYPTR;
        c->value.val.ptr = const_cast<char *>(bytes);
      }
    }
    return c;
  };
  TType t1{}, t2{};
  EXPECT_EQ(equal(konst(&t1, false, "\x05\0\0\0", 4), konst(&t2, false, "\x05\0\0\0", 4)), 1);
  EXPECT_EQ(equal(konst(&t1, false, "\x05\0\0\0", 4), konst(&t1, false, "\x06\0\0\0", 4)), 0);
  EXPECT_EQ(equal(konst(&t1, false, "abcdefghijk", 11), konst(&t1, false, "abcdefghijk", 11)), 1);
  EXPECT_EQ(equal(konst(&t1, true, "", 0), konst(&t1, false, "", 0)), 0);
  EXPECT_EQ(equal(konst(&t1, true, "", 0), konst(&t2, true, "", 0)), 1);

  int rel1 = 0, rel2 = 0;
  auto attr = [](void *rel, int col) {
    auto *a = new_node<ExprAttr>(T_ExprAttr);
    a->rel = static_cast<Relation *>(rel);
    a->col_no = col;
    return a;
  };
  EXPECT_EQ(equal(attr(&rel1, 2), attr(&rel1, 2)), 1);
  EXPECT_EQ(equal(attr(&rel1, 2), attr(&rel2, 2)), 0);
  EXPECT_EQ(equal(attr(&rel1, 2), attr(&rel1, 3)), 0);
}

}  // namespace
