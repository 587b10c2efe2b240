// The index, view, sequence and trigger grammar: trees of a table of
// statements compared with expected one-line dumps, a corpus that must parse
// cleanly, the forms that must be refused, and the builders of the trigger
// parts and of the packed PARALLEL value.
#include <algorithm>

#include "gram_fixture.h"
#include "parser/gram_build.h"
#include "parser/gram_index.h"

namespace {

const bool known_errors = gram_known_errors_add({579, 580});

TEST_F(GramTest, IndexTreesMatchExpectedDumps) {
  expect_trees("gram_index.txt", 30);
}

TEST_F(GramTest, IndexCorpusParsesCleanly) {
  EXPECT_GT(expect_corpus("gram_index_corpus.txt", {T_IndexStmt, T_AlterIndexStmt, T_ExtendStmt, T_ReindexStmt,
                                                     T_ViewStmt, T_CreateSeqStmt, T_AlterSeqStmt}),
            15);
}

// A view over a bare join holds the same query as SELECT * FROM that join.
TEST_F(GramTest, ViewOverJoinIsSelectStarOfTheJoin) {
  const char *join = "T1 JOIN T2 ON T1.A = T2.A LEFT JOIN T3 USING (B)";
  std::string select = tree(std::string("SELECT * FROM ") + join);
  std::string view = tree(std::string("CREATE VIEW V AS ") + join);
  EXPECT_EQ(view, "VIEW{m=0 V AS " + select + "}");

  List *l = parse(std::string("CREATE VIEW V AS ") + join);
  ASSERT_EQ(length(l), 1);
  auto v = static_cast<ViewStmt *>(lfirst(l));
  auto q = reinterpret_cast<SelectStmt *>(v->query);
  ASSERT_TRUE(is_a(q, T_SelectStmt));
  ASSERT_EQ(length(q->target_list), 1);
  auto t = static_cast<TargetNode *>(lfirst(q->target_list));
  EXPECT_EQ(t->alias, nullptr);
  auto star = reinterpret_cast<AliasNode *>(t->expr);
  ASSERT_TRUE(is_a(star, T_AliasNode));
  EXPECT_STREQ(star->name, "*");
  EXPECT_EQ(star->col_names, nullptr);
  ASSERT_EQ(length(q->from_list), 1);
  EXPECT_TRUE(is_a(lfirst(q->from_list), T_JoinNode));
}

// The alias goes to the join, or to the sub-query that a join with a PIVOT
// clause becomes; anything else is left alone.
TEST_F(GramTest, ViewJoinAliasByKind) {
  AliasNode *a = make_alias(const_cast<char *>("J"), nullptr);
  JoinNode *j = make_join(JOIN_INNER, nullptr, nullptr);
  EXPECT_EQ(view_join_alias(N(j), N(a)), N(j));
  EXPECT_EQ(j->alias, a);
  SubQryNode *q = new_node<SubQryNode>(T_SubQryNode);
  EXPECT_EQ(view_join_alias(N(q), N(a)), N(q));
  EXPECT_EQ(q->alias, a);
  EXPECT_EQ(view_join_alias(nullptr, N(a)), nullptr);
}

TEST_F(GramTest, IndexFormsRefused) {
  const char *bad[] = {
      "CREATE INDEX s.i ON t (a)",                 // an index name is not qualified
      "CREATE INDEX i ON t ()",                    // no key
      "CREATE INDEX i ON t (a) USING LEXER",       // option without its text
      "CREATE INDEX i ON t (a) FOR EVERY VOCABLE", // no count
      "ALTER INDEX i SLOW MODIFY",
      "ALTER INDEX i ADD PARTITION p VALUES ()",
      "REINDEX t.* PARTITION p",
      "EXTEND INDEX i WHERE",
      "CREATE SEQUENCE s INCREMENT 2",
      "CREATE SEQUENCE s CACHE",
      "CREATE VIEW v (a) SELECT a FROM t",
      "CREATE VIEW v AS SELECT a FROM t WITH READ",
      // a view query ending in a cast to TIME takes WITH as WITH TIME ZONE
      "CREATE VIEW v AS SELECT a FROM t WHERE b = c::TIME WITH READ ONLY",
  };
  for (const char *sql : bad) EXPECT_EQ(errors_of(sql), std::vector<int>{1009}) << sql;
}

// The packed PARALLEL value: the first number in the low half, read unsigned,
// the second in the high half, read signed.
TEST_F(GramTest, ParallelHalves) {
  struct Case {
    int32_t packed, low, high;
  } cases[] = {
      {1, 1, 0},                                          // no clause
      {-1, 65535, -1},                                    // PARALLEL alone
      {2 << 16 | 4, 4, 2},                                // PARALLEL 4, 2
      {static_cast<int32_t>(0xFFFF0003u), 3, -1},         // second number -1
      {static_cast<int32_t>(0x7FFF8000u), 32768, 32767},  // low half above 32767 stays positive
  };
  for (auto &c : cases) {
    EXPECT_EQ(idx_parallel_low(c.packed), c.low) << c.packed;
    EXPECT_EQ(idx_parallel_high(c.packed), c.high) << c.packed;
  }
  IndexStmt *s = idx_make(0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, -1, -2);
  EXPECT_EQ(s->parallel, 65535);
  EXPECT_EQ(s->parallel2, -1);
  EXPECT_EQ(s->parti_scope, IDX_PARTI_NONE);
  ReindexStmt *r = idx_reindex(REINDEX_ONE, nullptr, nullptr, 0, 0, 0, 3 << 16 | 5, 0);
  EXPECT_EQ(r->parallel, 5);
  EXPECT_EQ(r->parallel2, 3);
}

TEST_F(GramTest, FullTextOptionsMerge) {
  FtIdxOpts *o = idx_ft_item(const_cast<char *>("v1"), nullptr, nullptr, 5);
  idx_ft_merge(o, idx_ft_item(nullptr, const_cast<char *>("f"), nullptr, 0));
  idx_ft_merge(o, idx_ft_item(nullptr, nullptr, const_cast<char *>("l"), 0));
  idx_ft_merge(o, idx_ft_item(const_cast<char *>("v2"), nullptr, nullptr, 0));
  EXPECT_STREQ(o->vocable_table, "v2");
  EXPECT_STREQ(o->filter, "f");
  EXPECT_STREQ(o->lexer, "l");
  EXPECT_EQ(o->every_n, 5);  // a later item without a count keeps it
}

TokLoc loc_at(int off) { return TokLoc{off, static_cast<uint32_t>(off), off + 1, static_cast<uint32_t>(off + 1)}; }

List *name_list1(const char *n) { return lappend(nullptr, const_cast<char *>(n)); }

TEST_F(GramTest, TriggerEventsAreMergedAndRepeatsRecorded) {
  TriggerEvent *e = trig_event(TRIG_INSERT, nullptr);
  TriggerEvent *upd = trig_event(TRIG_UPDATE, name_list1("A"));
  trig_events_add(e, upd, loc_at(0));
  EXPECT_EQ(e->events, TRIG_INSERT | TRIG_UPDATE);
  ASSERT_EQ(length(e->columns), 1);
  EXPECT_STREQ(static_cast<char *>(lfirst(e->columns)), "A");
  EXPECT_EQ(error_codes(), std::vector<int>{});

  trig_events_add(e, trig_event(TRIG_DELETE, nullptr), loc_at(2));
  EXPECT_EQ(e->events, 7);
  EXPECT_EQ(error_codes(), std::vector<int>{});

  // UPDATE OR UPDATE OF B: the repeat is recorded, the columns still add up
  trig_events_add(e, trig_event(TRIG_UPDATE, name_list1("B")), loc_at(4));
  EXPECT_EQ(e->events, 7);
  EXPECT_EQ(length(e->columns), 2);
  EXPECT_EQ(length(upd->columns), 1);  // the merged event's own list is not extended
  EXPECT_EQ(error_codes(), std::vector<int>{580});
  EXPECT_EQ(parse_thd_state()->err_start_offset, 4);
}

TEST_F(GramTest, TriggerHeadBuilders) {
  TriggerEvent *e = trig_event(TRIG_INSERT, nullptr);
  trig_events_add(e, trig_event(TRIG_UPDATE, name_list1("A")), loc_at(0));
  TriggerRefAlias *a = trig_ref_alias(const_cast<char *>("N"), const_cast<char *>("O"));
  CreateTrigStmt *t = trig_make(1, 1, const_cast<char *>("TR"), TRIG_AFTER, e, const_cast<char *>("T"), a,
                                TRIG_FOR_STATEMENT, nullptr, const_cast<char *>("c"));
  EXPECT_EQ(dump_node(t),
            "TRIG{m=1 IFNE TR lang=PLSQL class=TABLE_OR_VIEW ON T t=4 e=3 cols=[A] new=N old=O row=2 "
            "comment='c'}");

  CreateTrigStmt *l = trig_make_logon(0, 0, const_cast<char *>("TL"), nullptr);
  EXPECT_EQ(dump_node(l), "TRIG{m=0 TL lang=PLSQL class=DATABASE t=4 e=8 row=0}");
  EXPECT_EQ(l->table, nullptr);
  EXPECT_EQ(l->when_cond, nullptr);
}

TEST_F(GramTest, TriggerEndNameCheck) {
  struct Case {
    const char *trigger, *end;
    bool ok;
  } cases[] = {
      {"S.TR", "TR", true},    {"S.TR", "S.TR", true}, {"S.TR", "s.tr", true},
      {"SHOP", "P", true},     // the tail is compared without a name boundary
      {"S.TR", nullptr, true}, // no END name
      {"S.TR", "X.TR", false}, {"S.TR", "Q", false},   {"TR", "S.TR", false},
  };
  int off = 0;
  for (auto &c : cases) {
    clear_parse_errors();
    trig_check_end_name(c.trigger, c.end, loc_at(off += 2));
    EXPECT_EQ(error_codes(), c.ok ? std::vector<int>{} : std::vector<int>{579}) << c.trigger << " " << (c.end ? c.end : "-");
  }
  clear_parse_errors();
  trig_check_end_name("S.TR", "Q", loc_at(0));
  ASSERT_NE(curr_thd()->parse_errs, nullptr);
  EXPECT_NE(std::string(curr_thd()->parse_errs->text).find("S.TR"), std::string::npos);
  EXPECT_NE(std::string(curr_thd()->parse_errs->text).find("Q"), std::string::npos);
}

}  // namespace
