// Column references over a table loaded from the catalog: the relation
// form with its pseudo columns and character sets, the table form, the
// display names, and %TYPE.
#include "analyze_fixture.h"

#include "catalog/schobj_iface.h"
#include "frame/process.h"  // the fixture reads sys_state
#include "../catalog/test_table_fixture.h"
#include "parser/expr_names.h"
#include "parser/sql_print.h"

namespace analyze_nodes_test {

using namespace analyze_test;
using table_test::col;

class NodeTest : public table_test::TableEnv {
 protected:
  SessionState dbc{};
  SessionState *saved_conn = nullptr;
  const CharSet *saved_cset = nullptr;
  const CharSet *saved_work = nullptr;
  Table *t = nullptr;

  void SetUp() override {
    TableEnv::SetUp();
    if (HasFatalFailure()) return;
    init_converts_map();
    Thd *thd = curr_thd();
    saved_conn = thd->conn;
    saved_cset = thd->sess_cset;
    saved_work = thd->work_cset;
    thd->work_cset = &zp_charset_utf8_general_ci;
    dbc.sess_cset = &zp_charset_utf8_general_ci;
    thd->conn = &dbc;
    thd->sess_cset = &zp_charset_gbk_chinese_ci;
    thd->db_id = 1;
    thd->schema_id = 1;
    table_test::TabDef d;
    d.name = "T";
    d.cols = {col("A"), col("B", "CHAR", 20), col("N", "NUMERIC", table_test::num_scale(10, 2))};
    define_table(d);
    t = load(d);
    ASSERT_NE(t, nullptr);
  }
  void TearDown() override {
    Thd *thd = curr_thd();
    thd->conn = saved_conn;
    thd->sess_cset = saved_cset;
    thd->work_cset = saved_work;
    TableEnv::TearDown();
  }

  // An RTable over t with one column entry per column of t.
  RTable *relation(const char *alias = nullptr) {
    RTable *r = static_cast<RTable *>(mc_alloc0(curr_mem(), sizeof(RTable)));
    r->tag = T_RTable;
    r->name = t->name;
    r->alias = const_cast<char *>(alias);
    r->schema_id = t->schema_id;
    r->object = t;
    r->column_count = t->field_num;
    r->column_map = static_cast<RColumn **>(mc_alloc0(curr_mem(), sizeof(RColumn *) * t->field_num));
    for (int i = 0; i < t->field_num; i++) {
      RColumn *c = static_cast<RColumn *>(mc_alloc0(curr_mem(), sizeof(RColumn)));
      c->tag = static_cast<NodeTag>(TAG_RCOLUMN);
      c->name = t->fields[i].name;
      c->type = t->fields[i].type;
      c->type_mod = t->fields[i].scale;
      r->column_map[i] = c;
    }
    return r;
  }
};

TEST_F(NodeTest, RelationColumnsAndPseudoColumns) {
  RTable *r = relation();
  ExprAttr *b = reinterpret_cast<ExprAttr *>(make_expr_attr(nullptr, r, 1));
  EXPECT_EQ(b->tag, T_ExprAttr);
  EXPECT_STREQ(b->col_name, "B");
  EXPECT_EQ(type_id_of(reinterpret_cast<Expr *>(b)), TID_CHAR);
  EXPECT_EQ(b->typmod, 20);
  EXPECT_EQ(b->rel, r);
  EXPECT_EQ(b->query, nullptr);
  // a CHAR column of a base table notes the table's set and the thread's
  // working set (the session's GBK set is only the client's: reading into it
  // would convert the text twice on its way out)
  EXPECT_EQ(b->src_cset, t->cset_id);
  EXPECT_EQ(charset_by_id(static_cast<uint32_t>(b->dst_cset)), &zp_charset_utf8_general_ci);
  ExprAttr *a = reinterpret_cast<ExprAttr *>(make_expr_attr(nullptr, r, 0));
  EXPECT_EQ(a->src_cset, 0);
  EXPECT_EQ(reinterpret_cast<ExprAttr *>(make_expr_attr(nullptr, r, 2))->typmod, table_test::num_scale(10, 2));

  struct Pseudo {
    int col;
    const char *name;
    TypeID type;
    int32_t len;
  };
  const Pseudo pseudo[] = {{-1, "ROWID", TID_ROWID, 16}, {-2, "ROWVER", TID_I8, -1}, {-3, "ROWPOS", TID_I8, -1},
                           {-4, "TRANID", TID_I8, -1},   {-5, "ISDEL", TID_I8, -1},   {-6, "#F", TID_CHAR, -1}};
  for (const Pseudo &p : pseudo) {
    Expr *e = make_expr_attr(nullptr, r, p.col);
    EXPECT_STREQ(reinterpret_cast<ExprAttr *>(e)->col_name, p.name);
    EXPECT_EQ(type_id_of(e), p.type) << p.name;
    EXPECT_EQ(e->typmod, p.len) << p.name;
    EXPECT_EQ(get_orig_expr(e), e);
  }
  // the ROWID of a remote table is its text form
  Table remote{};
  remote.table_type = TAB_REMOTE;
  RTable *rr = make_rtable("R", {}, &remote);
  Expr *rowid = make_expr_attr(nullptr, rr, -1);
  EXPECT_EQ(type_id_of(rowid), TID_CHAR);
  EXPECT_EQ(rowid->typmod, 18);
}

TEST_F(NodeTest, TableFormAndNames) {
  Query *q = AnalyzeEnv::new_query();
  ExprAttr *n = reinterpret_cast<ExprAttr *>(make_expr_attr(q, t, 1, ATTR_ROW_NEW));
  EXPECT_EQ(n->query, q);
  EXPECT_EQ(n->rel, nullptr);
  EXPECT_EQ(n->row_kind, ATTR_ROW_NEW);
  EXPECT_EQ(n->typmod, 20);
  EXPECT_STREQ(n->rel_name, "T");
  EXPECT_STREQ(get_detail_expr_name(reinterpret_cast<Expr *>(n)), "T.B");

  RTable *r = relation("X");
  Expr *c = make_expr_attr(nullptr, r, 1);
  EXPECT_STREQ(get_detail_expr_name(c), "T.B");  // the table's name, not its alias
  EXPECT_STREQ(get_expr_name(c, true), "B");
  Expr *aliased = make_expr_attr("OUT", r, 1);
  EXPECT_STREQ(get_expr_name(aliased, true), "OUT");
  EXPECT_STREQ(get_expr_name(aliased, false), "B");
  r->column_map[1]->exposed_name = const_cast<char *>("BB");
  EXPECT_STREQ(get_expr_name(c, false), "BB");
  EXPECT_STREQ(get_detail_expr_name(make_expr_attr(nullptr, r, -1)), "T.ROWID");
  // a long name is not cut
  std::string long_name(600, 'Z');
  r->column_map[1]->exposed_name = const_cast<char *>(long_name.c_str());
  EXPECT_EQ(std::string(get_detail_expr_name(c)), "T." + long_name);
  EXPECT_STREQ(get_detail_expr_name(make_const_bool(true)), "");
  EXPECT_STREQ(strof(reinterpret_cast<Node *>(make_expr_attr(nullptr, relation(), 0))), "\"T\".\"A\"");
}

TEST_F(NodeTest, PercentTypeIsTheColumnsType) {
  begin();
  Domain dom;
  DType d = parse_typenam(1, typenam_kind(TYPENAM_TYPE, const_cast<char *>("T.B")), dom);
  ASSERT_NE(d.type, nullptr);
  EXPECT_EQ(d.type->type_id, TID_CHAR);
  EXPECT_EQ(d.modifier, 20);
  d = parse_typenam(1, typenam_kind(TYPENAM_TYPE, const_cast<char *>("T.N")), dom);
  EXPECT_EQ(d.modifier, table_test::num_scale(10, 2));
  EXPECT_EQ(parse_typenam(1, typenam_kind(TYPENAM_TYPE, const_cast<char *>("T.NOPE")), dom).type, nullptr);
  EXPECT_EQ(raised([&] { parse_typenam(1, typenam_kind(TYPENAM_TYPE, const_cast<char *>("T")), dom); }),
            ERR_TYPE_REF);
  // an unknown name with the catalog open: no type, no domain
  EXPECT_EQ(parse_typenam(1, typenam("FOO", -1), dom).type, nullptr);
}

}  // namespace analyze_nodes_test
