// Forming an index from CREATE INDEX statements parsed by the grammar: the
// index kind from its type name (any letter case, DEFAULT by the first
// key's type, unknown names), B-tree keys (columns, order, the key-length
// limit, duplicate columns, types without a comparison or not orderable),
// the single key of R-tree and full-text indexes with their own errors,
// and function keys (result type, analysis errors, their executable form
// planned into the index's context).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "catalog/idx_form.h"
#include "catalog/index.h"
#include "catalog/table.h"
#include "charset/charset.h"
#include "frame/sysvars.h"
#include "net/dbc.h"
#include "parser/gram_index.h"
#include "parser/eval_nodes.h"
#include "parser/parse.h"
#include "sql/plan_expr.h"
#include "test_table_fixture.h"
#include "zp_raised.h"

namespace idx_form_test {

using table_test::col;
using table_test::TabDef;
using zp_test::raised;

// Columns of the test table.
enum { C_A, C_B, C_C600, C_D600, C_E500, C_F500, C_P, C_J, C_L, C_V, C_G, C_H };

class IdxForm : public table_test::TableEnv {
 protected:
  void SetUp() override {
    TableEnv::SetUp();
    if (HasFatalFailure()) return;
    std::memset(static_cast<void *>(&dbc_), 0, sizeof dbc_);
    dbc_.db_id = 1;
    dbc_.schema_id = 1;
    dbc_.compat_mode = CMODE_NONE;
    dbc_.sess_cset = &zp_charset_utf8_general_ci;
    Thd *thd = curr_thd();
    thd->conn = &dbc_;
    thd->sess_cset = &zp_charset_utf8_general_ci;
    thd->db_id = 1;
    thd->schema_id = 1;
    saved_len_ = def_index_row_length;
    TabDef d;
    d.table_id = 1101;
    d.name = "T";
    d.cols = {col("A"),        col("B"),         col("C600", "CHAR", 600), col("D600", "CHAR", 600),
              col("E500", "CHAR", 500), col("F500", "CHAR", 500), col("P"), col("J"),
              col("L", "CLOB"), col("V", "VARCHAR", 20), col("G", "BIGINT"), col("H")};
    define_table(d);
    t_ = load(d);
    ASSERT_NE(t_, nullptr);
    // The geometric and JSON types are not registered yet: stand-in type
    // records with their ids, JSON with a comparison of its own.
    point_.type_id = TID_POINT;
    point_.name = const_cast<char *>("POINT");
    json_.type_id = TID_JSON;
    json_.name = const_cast<char *>("JSON");
    json_.compare = get_type(TID_CHAR)->compare;
    t_->fields[C_P].type = &point_;
    t_->fields[C_J].type = &json_;
    ctx_ = &create_link_mem(curr_mem(), false)->head;
  }
  void TearDown() override {
    def_index_row_length = saved_len_;
    if (ctx_ != nullptr) destroy_mem_ctx(ctx_);
    curr_thd()->conn = nullptr;
    TableEnv::TearDown();
  }

  // Forms the index of a CREATE INDEX text over the test table as CREATE
  // INDEX does: a blank index with one entry per key; the error raised.
  int form(const std::string &sql) {
    List *l = parse_request(&dbc_, sql.c_str());
    EXPECT_NE(l, nullptr) << sql;
    if (l == nullptr) return -1;
    auto *s = static_cast<IndexStmt *>(lfirst(l));
    EXPECT_EQ(s->tag, T_IndexStmt) << sql;
    int n = length(s->keys);
    x_ = static_cast<Index *>(mc_alloc0(ctx_, index_size(n)));
    x_->mem = ctx_;
    x_->key_num = n;
    x_->index_type = -1;
    return raised([&] { form_index(t_, x_, reinterpret_cast<Node *>(s)); });
  }
  std::string msg() const { return curr_thd()->err_msg; }

  DBC dbc_;
  Table *t_ = nullptr;
  MemCtx *ctx_ = nullptr;
  Index *x_ = nullptr;
  int saved_len_ = 0;
  TType point_{};
  TType json_{};
};

TEST_F(IdxForm, TypeNamesAndDefault) {
  struct Case {
    const char *sql;
    int err;
    int kind;
  } cases[] = {
      {"CREATE INDEX I ON T(A) INDEXTYPE IS btree", 0, IDX_BTREE},
      {"CREATE INDEX I ON T(A) INDEXTYPE IS BITMAP", 0, IDX_BITMAP},
      {"CREATE INDEX I ON T(A)", 0, IDX_BTREE},
      {"CREATE INDEX I ON T(P)", 0, IDX_RTREE},
      {"CREATE INDEX I ON T(p) INDEXTYPE IS RTree", 0, IDX_RTREE},
      {"CREATE INDEX I ON T(A) INDEXTYPE IS HASH", ERR_NO_SUPPORT_IDX, -1},
      {"CREATE INDEX I ON T(NOPE)", ERR_FIELD_NO_EXIST, -1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(form(c.sql), c.err) << c.sql;
    EXPECT_EQ(x_->index_type, c.kind) << c.sql;
    if (c.err == 0) {
      EXPECT_EQ(x_->table, t_) << c.sql;
    }
  }
}

TEST_F(IdxForm, BtreeKeysTakeTheColumnsTypesAndOrder) {
  ASSERT_EQ(form("CREATE INDEX I ON T(B, A DESC, V)"), 0);
  EXPECT_EQ(x_->key_num, 3);
  int want_no[] = {C_B, C_A, C_V};
  int want_type[] = {TID_I4, TID_I4, TID_CHAR};
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(x_->fields[i].field_no, want_no[i]) << i;
    EXPECT_EQ(x_->fields[i].type_id, want_type[i]) << i;
    EXPECT_EQ(x_->fields[i].compare, t_->fields[want_no[i]].type->compare) << i;
    EXPECT_EQ(x_->fields[i].func_expr, nullptr) << i;
    EXPECT_EQ(x_->fields[i].desc, i == 1 ? 1 : 0) << i;
  }
}

TEST_F(IdxForm, KeyLengthLimitAndDuplicateColumns) {
  def_index_row_length = 1024;
  EXPECT_EQ(form("CREATE INDEX I ON T(C600, D600)"), 917);
  EXPECT_NE(msg().find("1024"), std::string::npos) << msg();
  EXPECT_EQ(form("CREATE INDEX I ON T(E500, F500)"), 0);
  // Four 8-byte keys count 32 bytes.
  def_index_row_length = 31;
  EXPECT_EQ(form("CREATE INDEX I ON T(A, B, G, E500)"), 917) << "500 + 24";
  def_index_row_length = 32;
  EXPECT_EQ(form("CREATE INDEX I ON T(A, B, G, H)"), 0);
  def_index_row_length = 31;
  EXPECT_EQ(form("CREATE INDEX I ON T(A, B, G, H)"), 917);

  def_index_row_length = 1024;
  EXPECT_EQ(form("CREATE INDEX I ON T(A, B, A)"), 443);
  EXPECT_NE(msg().find("A"), std::string::npos) << msg();
  EXPECT_EQ(form("CREATE INDEX I ON T(A, a)"), 443) << "names fold";
  EXPECT_EQ(form("CREATE INDEX I ON T(A, ROWID)"), ERR_FIELD_NO_EXIST) << "a pseudo column is no key";
}

TEST_F(IdxForm, RtreeAndFullTextKeys) {
  // More than one element is refused before any column is looked up.
  EXPECT_EQ(form("CREATE INDEX I ON T(P, NOPE) INDEXTYPE IS RTREE"), ERR_RT_ONE_FIELD);
  EXPECT_EQ(form("CREATE INDEX I ON T(A) INDEXTYPE IS RTREE"), TYPE_CANT_RT);
  EXPECT_EQ(form("CREATE INDEX I ON T(NOPE) INDEXTYPE IS RTREE"), ERR_FIELD_NO_EXIST);
  EXPECT_EQ(form("CREATE INDEX I ON T(ABS(A)) INDEXTYPE IS RTREE"), 1056);
  ASSERT_EQ(form("CREATE INDEX I ON T(P) INDEXTYPE IS RTREE"), 0);
  EXPECT_EQ(x_->key_num, 1);
  EXPECT_EQ(x_->fields[0].field_no, C_P);
  EXPECT_EQ(x_->fields[0].type_id, TID_POINT);
  EXPECT_EQ(x_->fields[0].compare, nullptr);

  EXPECT_EQ(form("CREATE INDEX I ON T(L, V) INDEXTYPE IS FULLTEXT FOR EVERY 2 VOCABLE"), TANTO_FT_FIELD);
  EXPECT_EQ(form("CREATE INDEX I ON T(A) INDEXTYPE IS FULLTEXT FOR EVERY 2 VOCABLE"), TYPE_CANT_FT);
  EXPECT_EQ(form("CREATE INDEX I ON T(LOWER(V)) INDEXTYPE IS FULL_TEXT FOR EVERY 2 VOCABLE"), 1057);
  EXPECT_EQ(form("CREATE INDEX I ON T(V) INDEXTYPE IS FULLTEXT"), ERR_PARSE) << "word length 0, no vocabulary";
  EXPECT_EQ(form("CREATE INDEX I ON T(V) INDEXTYPE IS FULLTEXT USING VOCABLE TABLE 'w'"), ERR_VOC_MISSING)
      << "the load's recorded error: no compiled vocabulary w";
  ASSERT_EQ(form("CREATE INDEX I ON T(L) INDEXTYPE IS FULLTEXT FOR EVERY 3 VOCABLE"), 0);
  EXPECT_EQ(x_->index_type, IDX_FTEXT);
  EXPECT_EQ(x_->key_num, 1);
  EXPECT_EQ(x_->fields[0].field_no, C_L);
  EXPECT_EQ(x_->fields[0].type_id, TID_CHAR);
  EXPECT_EQ(x_->fields[0].compare, get_type(TID_I4)->compare);
  EXPECT_EQ(x_->word_len, 3);
  EXPECT_EQ(x_->vocable, nullptr);
  EXPECT_FALSE(x_->enable_trans);
  ASSERT_EQ(form("CREATE INDEX I ON T(V) INDEXTYPE IS FULLTEXT FOR EVERY 1 VOCABLE"), 0);
}

TEST_F(IdxForm, ColumnsWithoutAnOrder) {
  // JSON values are not ordered; a large-object column has no comparison.
  EXPECT_EQ(form("CREATE INDEX I ON T(J)"), ERR_CANNT_BTREE);
  EXPECT_EQ(form("CREATE INDEX I ON T(L) INDEXTYPE IS BTREE"), ERR_NO_COMP_FUNC);
}

TEST_F(IdxForm, FunctionKeys) {
  // The result type of a call: ABS of an INTEGER column is an INTEGER.
  List *l = parse_request(&dbc_, "CREATE INDEX I ON T(ABS(A))");
  ASSERT_NE(l, nullptr);
  auto *e = static_cast<IndexElem *>(lfirst(static_cast<IndexStmt *>(lfirst(l))->keys));
  TType *type = get_func_idx_type(t_, e);
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->type_id, TID_I4);
  // The key's executable form is planned in the index's context; the
  // thread's memory context is back in place afterwards.
  install_plan_expr();
  MemCtx *before = curr_mem();
  IdxField f = parse_func_idx_elem(ctx_, t_, e);
  EXPECT_EQ(curr_mem(), before);
  ASSERT_NE(f.func_eval, nullptr);
  EXPECT_EQ(f.func_eval->tag, T_EvFuncall);
  EXPECT_EQ(f.func_eval->type, TID_I4);
  EXPECT_EQ(f.ref_fields[0], 0) << "the key reads column A";
  // DEFAULT over a function returning INTEGER is a B-tree.
  EXPECT_EQ(form("CREATE INDEX I ON T(ABS(A), A)"), 0);
  EXPECT_EQ(x_->index_type, IDX_BTREE);
  // A call over constants folds into a constant: no function key.
  EXPECT_EQ(form("CREATE INDEX I ON T(ABS(1))"), 1052);
  EXPECT_EQ(form("CREATE INDEX I ON T(NOFUNC(A))"), ERR_IDENT_UNRESOLVED);
}

// A renamed column: the function keys of the table's indexes print the new
// name (their analysed calls shared the old one, which the rename frees),
// and a column read only under a conversion of a nested call still counts
// as read.
TEST_F(IdxForm, RenamedColumnFollowsIntoFunctionKeys) {
  install_plan_expr();
  ASSERT_EQ(form("CREATE INDEX I ON T(UPPER(V), A DESC, CONCAT(B, CAST(LOWER(V) AS VARCHAR(10))))"), 0) << msg();
  EXPECT_TRUE(index_reads_col(x_, C_V));
  EXPECT_TRUE(index_reads_col(x_, C_A));
  EXPECT_TRUE(index_reads_col(x_, C_B));
  EXPECT_FALSE(index_reads_col(x_, C_G));
  EXPECT_TRUE(has_func_key(x_));
  t_->indexes = lappend(t_->indexes, x_);
  change_col_name(t_, C_V, "W");
  const std::string text = index_key2str(x_);
  t_->indexes = lremove(x_, t_->indexes);
  // The printer may qualify the columns; both references name W, none an
  // empty or the old name.
  EXPECT_EQ(text.find("\"V\""), std::string::npos) << text;
  EXPECT_EQ(text.find("\"\")"), std::string::npos) << text;
  const size_t first = text.find("\"W\")");
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_NE(text.find("\"W\")", first + 1), std::string::npos) << text;
}

// The KEYS text of CREATE INDEX names the table's columns without the
// table's name; other qualified names, calls and literals stay.
TEST(IdxKeyText, UnqualifyDropsOnlyTheTablesOwnQualifier) {
  struct Case {
    const char *text, *table, *want;
  } const cases[] = {
      {"\"UPPER\"(\"T\".\"V\")", "T", "\"UPPER\"(\"V\")"},
      {"\"CONCAT\"(\"T\".\"V\",\"T\".\"W\") DESC,\"N\"", "T", "\"CONCAT\"(\"V\",\"W\") DESC,\"N\""},
      {"\"UPPER\"(\"U\".\"V\")", "T", "\"UPPER\"(\"U\".\"V\")"},
      {"\"UPPER\"(\"S\".\"T\".\"V\")", "T", "\"UPPER\"(\"S\".\"T\".\"V\")"},
      {"\"F\"(\"T\".\"P\"(\"V\"))", "T", "\"F\"(\"T\".\"P\"(\"V\"))"},
      {"\"CONCAT\"(\"T\".\"V\",'\"T\".''\"V\"')", "T", "\"CONCAT\"(\"V\",'\"T\".''\"V\"')"},
      {"\"UPPER\"(\"T\"\"x\".\"V\"\"y\")", "T\"x", "\"UPPER\"(\"V\"\"y\")"},
      {"\"V\",\"T\"", "T", "\"V\",\"T\""},
  };
  for (const Case &c : cases) EXPECT_STREQ(unqualify_key_text(c.text, c.table), c.want) << c.text;
}

}  // namespace idx_form_test
