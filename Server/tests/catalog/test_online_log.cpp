// The log of an index built online: the names of log tables, the columns a
// log row carries after its four fixed ones, and the log record's copies of
// the row's values, on records made by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "catalog/cons_rows.h"
#include "catalog/index.h"
#include "catalog/online_log.h"
#include "catalog/table.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/process.h"
#include "storage/record.h"
#include "test_cscan_fixture.h"
#include "types/type_table.h"

namespace online_log_test {

// A table of INTEGER columns named as given, made by hand in the catalog
// context and freed with it.
struct HandTable {
  Table *t;
  explicit HandTable(std::vector<const char *> names) {
    t = static_cast<Table *>(mc_alloc0(&cata_mem.head, sizeof(Table)));
    t->mem = &create_link_mem(&cata_mem.head, true)->head;
    t->obj_type = OBJ_TABLE;
    t->db_id = 1;
    t->obj_id = 4243;
    t->name = mc_strdup(t->mem, "OLT");
    t->field_num = static_cast<int>(names.size());
    t->fields = static_cast<Field *>(mc_alloc0(t->mem, sizeof(Field) * names.size()));
    for (size_t i = 0; i < names.size(); i++) {
      t->fields[i].name = mc_strdup(t->mem, names[i]);
      t->fields[i].type = get_type("INTEGER");
    }
  }
  ~HandTable() {
    destroy_mem_ctx(t->mem);
    mc_free(t);
  }
  Index *index(std::vector<int> keys) {
    Index *x = make_index(t, static_cast<int>(keys.size()));
    x->index_id = 77;
    for (size_t i = 0; i < keys.size(); i++) x->fields[i].field_no = keys[i];
    return x;
  }
};

class OnlineLog : public cscan_test::CataEnv {};

TEST_F(OnlineLog, NamesOfOneSecondDifferByTheCounter) {
  const int64_t saved = sys_time;
  sys_time = 1700000000;
  char a[64], b[64];
  name_rand_reset(37);
  make_onlinelog_name(a);
  name_rand_reset(37);
  make_onlinelog_name(b);
  sys_time = saved;
  // The draw of seed 37: (37 x 1103515245 + 12345) mod 2^32, bits 16 to 30.
  const uint32_t seed = 37u * 1103515245u + 12345u;
  const std::string head = "ONLINELOG_S" + std::to_string((seed >> 16) & 0x7FFF) + "1700000000";
  ASSERT_EQ(std::string(a).rfind(head, 0), 0u) << a;
  ASSERT_EQ(std::string(b).rfind(head, 0), 0u) << b;
  const unsigned long n = std::stoul(std::string(a).substr(head.size()));
  EXPECT_EQ(std::string(b).substr(head.size()), std::to_string(n + 1));
}

TEST_F(OnlineLog, ValuesFollowThePartitionKeysThenTheKeyColumns) {
  HandTable h({"A", "B", "C", "D"});
  struct Case {
    const char *what;
    std::vector<int> keys;
    int parti_key, subparti_key;  // -1: none
    int expr_key;                 // key made an expression over B and D; -1: none
    std::vector<int32_t> want;
  } cases[] = {
      {"plain keys in key order", {2, 0}, -1, -1, -1, {2, 0}},
      {"partition key, then sub-partition key, then keys", {2, 0}, 3, 1, -1, {3, 1, 2, 0}},
      {"a key that is also the partition key is logged twice", {3}, 3, -1, -1, {3, 3}},
      {"an expression key logs the columns it reads", {2, 0}, -1, -1, 1, {2, 1, 3}},
  };
  for (const Case &c : cases) {
    Index *x = h.index(c.keys);
    int32_t pk[1] = {c.parti_key}, sk[1] = {c.subparti_key};
    if (c.parti_key >= 0) {
      x->parti_type = PARTI_LIST;
      x->parti_key_num = 1;
      x->parti_keys = pk;
    }
    if (c.subparti_key >= 0) {
      x->subparti_type = PARTI_HASH;
      x->subparti_key_num = 1;
      x->subparti_keys = sk;
    }
    if (c.expr_key >= 0) {
      IdxField &f = x->fields[c.expr_key];
      f.func_expr = reinterpret_cast<Expr *>(&f);  // only its presence is read
      f.ref_num = 2;
      f.ref_fields[0] = 1;
      f.ref_fields[1] = 3;
    }
    std::vector<int32_t> got(8);
    got.resize(static_cast<size_t>(onlinelog_value_cols(x, got.data(), 8)));
    EXPECT_EQ(got, c.want) << c.what;
    x->parti_keys = x->subparti_keys = nullptr;
    free_index(x);
  }
}

TEST_F(OnlineLog, RecordHoldsFixedCellsAndCopiesOfTheValues) {
  HandTable h({"A", "B", "C"});
  HandTable log({"NODEID", "INDEX_ID", "OP", "ROWPOS", "C", "A", "B"});
  Index *x = h.index({2, 0, 1});
  Record *rec = make_record(curr_mem(), 3);
  char text[] = "a key value of more than eight bytes";
  rec->cols[2].len = static_cast<uint32_t>(std::strlen(text));
  rec->cols[2].flags = VAR_NOTNULL | VAR_BYPTR;
  rec->cols[2].val.ptr = text;
  const int32_t a = -5;
  rec->cols[0].len = 4;
  rec->cols[0].flags = VAR_NOTNULL;
  std::memcpy(rec->cols[0].val.bytes, &a, 4);  // column B stays NULL

  Record *r = make_onlinelog_rec(log.t, x, rec, 0x123456789ALL, 0);
  ASSERT_EQ(r->col_num, 7);
  int32_t node = 0, id = 0;
  int64_t pos = 0;
  std::memcpy(&node, var_data(&r->cols[0]), 4);
  std::memcpy(&id, var_data(&r->cols[1]), 4);
  std::memcpy(&pos, var_data(&r->cols[3]), 8);
  EXPECT_EQ(node, my_node_id);
  EXPECT_EQ(id, 77);
  EXPECT_EQ(r->cols[2].len, 1u);
  EXPECT_EQ(var_data(&r->cols[2])[0], 0);
  EXPECT_EQ(pos, 0x123456789ALL);
  for (int i = 0; i < 4; i++) EXPECT_FALSE(var_is_null(&r->cols[i])) << i;

  // The long value is the record's own copy: a change of the row's buffer
  // does not reach it.
  ASSERT_EQ(r->cols[4].len, std::strlen(text));
  EXPECT_NE(var_data(&r->cols[4]), text);
  text[0] = 'X';
  EXPECT_EQ(std::string(var_data(&r->cols[4]), r->cols[4].len), "a key value of more than eight bytes");
  int32_t got_a = 0;
  std::memcpy(&got_a, var_data(&r->cols[5]), 4);
  EXPECT_EQ(got_a, -5);
  EXPECT_TRUE(var_is_null(&r->cols[6]));
  free_onlinelog_rec(r);
  mc_free(rec);
  free_index(x);
}

}  // namespace online_log_test
