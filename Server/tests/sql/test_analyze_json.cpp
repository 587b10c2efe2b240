// The analysis of the JSON forms in whole SELECT statements over the
// catalog table tj(a INTEGER, j JSON, c VARCHAR(40), d DATE): JSON_VALUE
// and MEMBER OF folded over known operands and shared over columns, the
// defaults cast to the RETURNING type, and the aggregate records
// JSON_ARRAYAGG and JSON_OBJECTAGG take.
#include <cstring>
#include <string>
#include <vector>

#include "../catalog/test_table_fixture.h"
#include "session_fixture.h"
#include "frame/cmdlog.h"
#include "net/dbc.h"
#include "parser/gram_nodes.h"
#include "parser/lexer.h"
#include "parser/parse.h"
#include "sql/analyze_param.h"
#include "sql/analyze_select.h"
#include "types/json/json_fn.h"
#include "types/registry.h"
#include "types/type_table.h"
#include "zp_raised.h"

namespace analyze_json_test {

using table_test::col;
using zp_test::raised;

// The tests pass SELECT text through parse_request and parse_select and inspect the Query that
// comes back, without running it. A constant node in the targets shows that a form was folded, and
// equal node pointers show that two uses share one node. Parameter values have to be given to send
// before select, because the analysis reads them through thd_request. The fixture keeps those
// values in its members, and its TearDown drops the pointer to them.
ZPParam text_value(const char *s) {
  ZPParam p{};
  p.type_id = TID_CHAR;
  var_set_text(&p.value, s);
  return p;
}

// The length of the value picks the width: 4 bytes are read as int32_t and sign-extended, another
// length is read as 8 bytes. The cast to ExprConst is unchecked, so callers assert the tag first.
int64_t int_of(const Expr *e) {
  const ZPVar *v = &reinterpret_cast<const ExprConst *>(e)->value;
  int64_t x = 0;
  if (v->len == 4) {
    int32_t y;
    std::memcpy(&y, var_data(v), 4);
    x = y;
  } else {
    std::memcpy(&x, var_data(v), 8);
  }
  return x;
}

class JsonFormsAnalysis : public analyze_test::SessionTables {
 protected:
  // Backing store for the values: req_ keeps a raw pointer into this vector, so it must not be
  // resized while the request is in use.
  std::vector<ZPParam> params_;
  Request req_{};

  void SetUp() override {
    TableEnv::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so the failure has to
    // be tested here before the session is opened.
    if (HasFatalFailure()) return;
    open_session_with_functions();
    define(1001, "TJ", {col("A"), col("J", "JSON"), col("C", "VARCHAR", 40), col("D", "DATE")});
    trans_ = begin();
  }
  void TearDown() override {
    // thd_request points at the member req_, which dies with the fixture; a later test would
    // otherwise see a dangling pointer.
    thd_request = nullptr;
    close_session();
  }
  void send(std::vector<ZPParam> values, int groups = 1) {
    params_ = std::move(values);
    // Values are spread evenly over the groups: two values in 2 groups make one parameter per
    // group. With groups at 0 the count is 0 and the division is skipped.
    req_ = Request{&dbc, groups, groups > 0 ? static_cast<int32_t>(params_.size()) / groups : 0,
                   params_.empty() ? nullptr : params_.data()};
    thd_request = &req_;
  }
  Query *select(const std::string &text) {
    // The marker count restarts for each text, so the ? of a second SELECT in one test is again
    // the first parameter.
    parse_thd_state()->param_no = 0;
    List *l = parse_request(&dbc, text.c_str());
    // Only the first statement of the parsed list is analysed.
    return parse_select(nullptr, static_cast<Node *>(lfirst(l)), PREP_DIRECT, nullptr);
  }
  int error_of(const std::string &text) {
    return raised([&] { select(text); });
  }
  static Expr *target(Query *q, int i) { return static_cast<Expr *>(nth(i, q->targets)); }
  // A missing node or type gives -1, so the comparison fails instead of reading through a null
  // pointer.
  static TypeID tid(const Expr *e) { return e && e->type ? e->type->type_id : -1; }
  // The aggregate record behind a target that refers to an aggregate.
  static Aggre *aggre_of(Query *q) {
    // Any count other than one gives null, which makes the caller's comparison fail.
    if (length(q->aggregates) != 1) return nullptr;
    auto *n = static_cast<AggrNode *>(lfirst(q->aggregates));
    return n->aggre;
  }
};

TEST_F(JsonFormsAnalysis, JsonValueFoldsOverConstantsAndSharesOverColumns) {
  Query *q = select(
      "SELECT JSON_VALUE('{\"a\":\"12\"}', '$.a' RETURNING INTEGER), "
      "JSON_VALUE(j, '$.a' RETURNING INTEGER), JSON_VALUE(j, '$.a' RETURNING INTEGER), "
      "JSON_VALUE(j, '$.a' RETURNING BIGINT), JSON_VALUE(j, '$.b' RETURNING INTEGER), "
      "JSON_VALUE(j, '$.a') FROM tj");
  // This has to be a fatal assertion, since int_of below reinterprets the node as a constant.
  ASSERT_EQ(target(q, 0)->tag, T_ExprConst);
  EXPECT_EQ(tid(target(q, 0)), TID_I4);
  EXPECT_EQ(int_of(target(q, 0)), 12);
  ASSERT_EQ(target(q, 1)->tag, T_ExprJsonValue);
  EXPECT_EQ(target(q, 1), target(q, 2)) << "a column written twice is one node";
  EXPECT_NE(target(q, 1), target(q, 3)) << "another RETURNING type";
  EXPECT_NE(target(q, 1), target(q, 4)) << "another path";
  EXPECT_EQ(tid(target(q, 5)), TID_CHAR) << "the grammar's default RETURNING";
  // Nothing is written after the path here, so the type and the length 512 both come from the
  // default.
  EXPECT_EQ(target(q, 5)->typmod, 512);
}

TEST_F(JsonFormsAnalysis, DefaultsAreCastToTheReturningType) {
  Query *q = select("SELECT JSON_VALUE(j, '$.a' RETURNING INTEGER DEFAULT '5' ON EMPTY ERROR ON ERROR) FROM tj");
  ASSERT_EQ(target(q, 0)->tag, T_ExprJsonValue);
  auto *v = reinterpret_cast<ExprJsonValue *>(target(q, 0));
  // The ON EMPTY clause is a node of its own, and the default hangs below it as arg.
  Expr *def = reinterpret_cast<ExprJsonDefRet *>(v->on_empty)->arg;
  ASSERT_NE(def, nullptr);
  ASSERT_EQ(def->tag, T_ExprConst) << "the text '5' is cast at analysis";
  EXPECT_EQ(tid(def), TID_I4);
  EXPECT_EQ(int_of(def), 5);
  // The ON ERROR clause still has its node, only the arg is null.
  EXPECT_EQ(reinterpret_cast<ExprJsonDefRet *>(v->on_error)->arg, nullptr) << "ERROR has no default";
  // Folded: the cast default is the value for a path that finds nothing.
  q = select("SELECT JSON_VALUE('{}', '$.a' RETURNING INTEGER DEFAULT '5' ON EMPTY) FROM tj");
  ASSERT_EQ(target(q, 0)->tag, T_ExprConst);
  EXPECT_EQ(int_of(target(q, 0)), 5);
  // The default is a constant, so its cast fails during analysis even though j is a column whose
  // rows are not read.
  EXPECT_EQ(error_of("SELECT JSON_VALUE(j, '$.a' RETURNING INTEGER DEFAULT 'x' ON EMPTY) FROM tj"),
            ERR_DATA_FORMAT);
}

TEST_F(JsonFormsAnalysis, ReturningTypesAndFoldingErrors) {
  // BLOB is a known type that JSON_VALUE refuses, while NOSUCH fails earlier as a name, hence two
  // different codes.
  EXPECT_EQ(error_of("SELECT JSON_VALUE(j, '$' RETURNING BLOB) FROM tj"), ERR_FUNC_RET_TYPE);
  EXPECT_EQ(error_of("SELECT JSON_VALUE(j, '$' RETURNING NOSUCH) FROM tj"), ERR_TYPE_NO_EXIST);
  // The operands are constants, so the fold runs in analysis and raises at once; WHERE 1 = 0
  // cannot hold the error back.
  EXPECT_EQ(error_of("SELECT JSON_VALUE('{\"a\":\"x\"}', '$.a' RETURNING INTEGER ERROR ON ERROR) FROM tj WHERE 1 = 0"),
            ERR_VALUE_RANGE);
}

TEST_F(JsonFormsAnalysis, ParametersFoldOnlyWithOneValueGroup) {
  send({text_value("{\"a\":7}")});
  Query *q = select("SELECT JSON_VALUE(?, '$.a' RETURNING INTEGER) FROM tj");
  ASSERT_EQ(target(q, 0)->tag, T_ExprConst);
  EXPECT_EQ(int_of(target(q, 0)), 7);
  // The groups carry 7 and 8, and a constant folded from one would be wrong for the other, so the
  // node has to stay.
  send({text_value("{\"a\":7}"), text_value("{\"a\":8}")}, 2);
  EXPECT_EQ(target(select("SELECT JSON_VALUE(?, '$.a' RETURNING INTEGER) FROM tj"), 0)->tag, T_ExprJsonValue);
}

TEST_F(JsonFormsAnalysis, MemberOf) {
  Query *q = select("SELECT 2 MEMBER OF ('[1,2]'), a MEMBER OF (j), a MEMBER OF (j), 1 MEMBER OF (j) FROM tj");
  ASSERT_EQ(target(q, 0)->tag, T_ExprConst);
  EXPECT_EQ(tid(target(q, 0)), TID_I4);
  // The fold yields the INTEGER 1 for true, not a BOOLEAN.
  EXPECT_EQ(int_of(target(q, 0)), 1);
  ASSERT_EQ(target(q, 1)->tag, T_ExprMemberOf);
  EXPECT_EQ(target(q, 1), target(q, 2));
  // The array is the same j, but the left operand takes part in the match too.
  EXPECT_NE(target(q, 1), target(q, 3));
  EXPECT_EQ(tid(reinterpret_cast<ExprMemberOf *>(target(q, 1))->array), TID_JSON);
  q = select("SELECT a MEMBER OF (c) FROM tj");
  EXPECT_EQ(tid(reinterpret_cast<ExprMemberOf *>(target(q, 0))->array), TID_JSON) << "the array is cast to JSON";
}

TEST_F(JsonFormsAnalysis, AggregateRecordsByArgumentType) {
  // JSON and a bare NULL share the plain record, and a DATE goes with the character one.
  struct Case {
    const char *arg;
    Aggre *want;
  } cases[] = {
      {"j", &agg_json_arrrayagg},         {"NULL", &agg_json_arrrayagg},
      {"a > 1", &agg_json_arrrayagg_bool}, {"a", &agg_json_arrrayagg_number},
      {"CAST(a AS DOUBLE)", &agg_json_arrrayagg_double}, {"c", &agg_json_arrrayagg_char},
      {"d", &agg_json_arrrayagg_char},
  };
  for (const Case &c : cases) {
    // The inner parentheses make a comparison such as a > 1 arrive as a single argument.
    Query *q = select(std::string("SELECT JSON_ARRAYAGG((") + c.arg + ")) FROM tj");
    EXPECT_EQ(aggre_of(q), c.want) << c.arg;
  }
  Query *q = select("SELECT JSON_OBJECTAGG(c, a) FROM tj");
  EXPECT_EQ(aggre_of(q), &agg_json_objectagg);
  auto *n = static_cast<AggrNode *>(lfirst(q->aggregates));
  EXPECT_EQ(tid(n->arg), TID_JSON) << "the pair becomes JSON_OBJECT(key, value)";
  // An aggregate in WHERE is refused, for both functions with the same code.
  EXPECT_EQ(error_of("SELECT a FROM tj WHERE JSON_ARRAYAGG(a) IS NULL"), ERR_19242);
  EXPECT_EQ(error_of("SELECT a FROM tj WHERE JSON_OBJECTAGG(c, a) IS NULL"), ERR_19242);
}

}  // namespace analyze_json_test
