// Index definitions: the record's type words, partition-lead flag and
// look-ups on hand-filled records; key-list texts printed, parsed back and
// matched; SYS_INDEXES rows written and changed; indexes opened with a
// table loaded from the catalog, reloaded and closed, an index whose store
// fails staying invalid and reported through the object-validity task.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../frame/test_taskpool_util.h"
#include "catalog/cata_reg.h"
#include "catalog/depend.h"
#include "catalog/depend_inval.h"
#include "catalog/idx_open.h"
#include "catalog/idx_rows.h"
#include "catalog/index.h"
#include "catalog/obj_valid.h"
#include "catalog/tab_temp.h"
#include "frame/event.h"
#include "frame/params.h"
#include "frame/process.h"
#include "net/dbc.h"
#include "parser/nodes.h"
#include "storage/btidx.h"
#include "storage/btlet.h"
#include "storage/gstore_ops.h"
#include "storage/tmp_gstore.h"
#include "test_table_fixture.h"
#include "types/type_table.h"
#include "zp_raised.h"

namespace idx_defs_test {

using table_test::col;
using table_test::TabDef;
using zp_test::raised;

// A table record made by hand in the catalog context, columns of type
// INTEGER named as given; freed with its context.
struct HandTable {
  // The record itself lives in cata_mem, while names, columns and the index list live in its own
  // child context t->mem. A column's number is its position in the names passed in.
  Table *t;
  explicit HandTable(std::vector<const char *> names, int kind = TAB_HEAP, int temp = 0, bool sys = false) {
    // Zeroed memory matters here: fields the constructor doesn't set, such as the index list and
    // the primary pointer, start out null or 0.
    t = static_cast<Table *>(mc_alloc0(&cata_mem.head, sizeof(Table)));
    t->mem = &create_link_mem(&cata_mem.head, true)->head;
    t->obj_type = OBJ_TABLE;
    t->db_id = 1;
    t->obj_id = 4242;
    t->name = mc_strdup(t->mem, "HT");
    t->table_type = kind;
    t->temp_type = temp;
    t->is_sys = sys;
    t->field_num = static_cast<int>(names.size());
    t->fields = static_cast<Field *>(mc_alloc0(t->mem, sizeof(Field) * names.size()));
    for (size_t i = 0; i < names.size(); i++) {
      t->fields[i].name = mc_strdup(t->mem, names[i]);
      t->fields[i].type = get_type("INTEGER");
    }
  }
  // The context goes first because its pointer is read from the record; freeing t before that
  // would leave nothing to reach t->mem through.
  ~HandTable() {
    destroy_mem_ctx(t->mem);
    mc_free(t);
  }
  // A B-tree index on the given column numbers (desc per key), appended to
  // the table's list.
  Index *add(std::vector<int> cols, std::vector<int> desc = {}, int id = 0) {
    Index *x = make_index(t, static_cast<int>(cols.size()));
    x->index_id = static_cast<uint32_t>(id);
    x->index_name = mc_strdup(x->mem, "I");
    for (size_t i = 0; i < cols.size(); i++) {
      x->fields[i].field_no = cols[i];
      x->fields[i].type_id = t->fields[cols[i]].type->type_id;
      // A desc list shorter than cols leaves the remaining keys ascending, so add({0, 1}) needs no
      // second argument.
      x->fields[i].desc = i < desc.size() ? static_cast<uint8_t>(desc[i]) : 0;
    }
    // Appending keeps the list in call order. The tie-break tests on find_index depend on this.
    t->indexes = mc_lappend(t->mem, t->indexes, x);
    return x;
  }
};

class IdxRecord : public cscan_test::CataEnv {};

// Each case changes one property of the first one, so a missing descending bit can be traced to
// that property alone. The second key is declared DESC in every case.
TEST_F(IdxRecord, DescendingBitOnlyForBtreesOfOrdinaryHeapTables) {
  struct Case {
    const char *why;
    int kind, temp, index_type;
    bool sys;
    bool bit;
  } cases[] = {
      {"ordinary heap table", TAB_HEAP, 0, IDX_BTREE, false, true},
      {"temporary table", TAB_HEAP, 1, IDX_BTREE, false, false},
      {"system table", TAB_HEAP, 0, IDX_BTREE, true, false},
      {"index-organised table", TAB_IOT, 0, IDX_BTREE, false, false},
      {"bitmap index", TAB_HEAP, 0, IDX_BITMAP, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    HandTable h({"A", "B"}, c.kind, c.temp, c.sys);
    Index *x = h.add({0, 1}, {0, 1});
    // add() leaves the index type as make_index set it, so the type is put in before the key words
    // are computed from it.
    x->index_type = c.index_type;
    set_index_key_types(x);
    const uint16_t id = static_cast<uint16_t>(get_type("INTEGER")->type_id);
    EXPECT_EQ(x->key_types[0], id);
    // A key word is the type id with the top bit, 0x8000, added for a descending key. In the four
    // cases without the bit the word equals the plain type id even though the key's desc field is
    // 1.
    EXPECT_EQ(x->key_types[1], c.bit ? (id | 0x8000) : id);
    EXPECT_EQ(x->key_fnos[1], 1);
  }
}

// The partition key is column 0 and the subpartition key column 1, so an index qualifies when its
// keys begin with 0, 1 in that order. Further keys, as in {0, 1, 2}, do no harm.
TEST_F(IdxRecord, KeysLeadPartitionsOnlyInPartitionKeyOrder) {
  HandTable h({"A", "B", "C"});
  int parti[] = {0}, sub[] = {1};
  auto flag = [&](std::vector<int> cols, bool partitioned) {
    Index *x = h.add(cols);
    if (partitioned) {
      x->parti_key_num = 1;
      x->parti_keys = parti;
      x->subparti_key_num = 1;
      x->subparti_keys = sub;
    }
    // The field starts at 7, a value no expectation uses, so a 0 or 1 read back must have been
    // written by pre_set_clip_flag.
    x->keys_lead_parti = 7;
    pre_set_clip_flag(x);
    return static_cast<int>(x->keys_lead_parti);
  };
  EXPECT_EQ(flag({0, 1}, true), 1);
  EXPECT_EQ(flag({0, 1, 2}, true), 1);
  EXPECT_EQ(flag({1, 0}, true), 0);
  EXPECT_EQ(flag({0}, true), 0);  // fewer keys than partition keys
  // Without partition keys there is no order to break, so {1, 0} gets 1 here although the same
  // keys got 0 on the partitioned index.
  EXPECT_EQ(flag({1, 0}, false), 1);
}

TEST_F(IdxRecord, FindIndexPrefersTheLongestLeadingRunAndTheEarlierOnTies) {
  HandTable h({"A", "B", "C"});
  Index *func = h.add({0, 1}, {}, 1);
  // The pointer is just a non-null marker, not a real expression, so nothing in this test may
  // evaluate it.
  func->fields[0].func_expr = reinterpret_cast<Expr *>(func);  // a function key leads: never chosen
  Index *a = h.add({0}, {}, 2);
  Index *abc = h.add({0, 1, 2}, {}, 3);
  Index *ab = h.add({0, 1}, {}, 4);
  int ba[] = {1, 0};
  // The wanted columns form a set: {1, 0} matches keys that start 0, 1. Index a covers one leading
  // key, abc and ab cover two each, and abc wins because it comes earlier in the list.
  EXPECT_EQ(find_index(h.t, ba, 2), abc);
  int only_a[] = {0};
  EXPECT_EQ(find_index(h.t, only_a, 1), a);  // every candidate counts 1: the first wins
  int c[] = {2};
  // Column 2 is a key of abc, but in third place. A run must start at the first key, so no index
  // qualifies.
  EXPECT_EQ(find_index(h.t, c, 1), nullptr);
  EXPECT_EQ(find_index(h.t, ba, 0), nullptr);
  // Two equal indexes: the first of the list.
  HandTable h2({"A", "B"});
  Index *first = h2.add({0, 1});
  h2.add({0, 1});
  EXPECT_EQ(find_index(h2.t, ba, 2), first);
  // By id: heap list; an index-organised table answers only with its
  // primary index; other kinds none.
  EXPECT_EQ(find_index(h.t, 4), ab);
  EXPECT_EQ(find_index(h.t, 9), nullptr);
  h.t->table_type = TAB_IOT;
  h.t->primary = a;
  // The primary index a has id 2 and is found; ab with id 4 is still in the list but is not looked
  // at for this kind of table.
  EXPECT_EQ(find_index(h.t, 2), a);
  EXPECT_EQ(find_index(h.t, 4), nullptr);
  // The column search is bound to the primary index too: a is returned with a run of one, although
  // abc in the list would cover both columns.
  EXPECT_EQ(find_index(h.t, ba, 2), a);
  h.t->table_type = TAB_VIRTUAL;
  EXPECT_EQ(find_index(h.t, 2), nullptr);
}

TEST_F(IdxRecord, KeyColumnByNameFollowsTheFoldingRule) {
  HandTable h({"A", "B"});
  Index *x = h.add({1, 0});
  // The result is the position among the index's keys, not the column number. The keys are columns
  // 1, 0, so A, which is column 0, is key 1, and B is key 0.
  EXPECT_EQ(get_idx_field_no(x, "A"), 1);
  EXPECT_EQ(get_idx_field_no(x, "b"), 0);
  EXPECT_EQ(get_idx_field_no(x, "C"), -1);
  // With folding off, "b" no longer equals "B". The flag is global, so it is set back at the end
  // for the tests that follow.
  g_cata_caps = false;
  EXPECT_EQ(get_idx_field_no(x, "b"), -1);
  g_cata_caps = true;
}

// ---- key-list texts ----------------------------------------------------------------------------

class IdxKeys : public IdxRecord {
 protected:
  void SetUp() override {
    IdxRecord::SetUp();
    // A fatal assertion in the base SetUp returns from that function alone, so the check is needed
    // to avoid opening a transaction on a half-built environment.
    if (HasFatalFailure()) return;
    begin();
  }
  void TearDown() override {
    // The matching test ends with the flag off. Restoring it here covers that, also when a test
    // stops early.
    g_cata_caps = true;
    IdxRecord::TearDown();
  }
  // An index of h parsed from keys (key_num = the number of items).
  static Index *parsed(HandTable &h, const char *keys, int n, int type = IDX_BTREE) {
    Index *x = make_index(h.t, n);
    x->index_name = mc_strdup(x->mem, "IX");
    x->index_type = type;
    // Parsing comes before the append: if it raises, the table's list does not hold a half-filled
    // index.
    parse_index_keys(h.t, x, keys);
    h.t->indexes = mc_lappend(h.t->mem, h.t->indexes, x);
    return x;
  }
};

TEST_F(IdxKeys, CanonicalTextQuotesNamesAndParsesBackToTheSameKeys) {
  // The last three names can't be written without quotes and keep their meaning: one holds a
  // quote, one a dot and one is lower case.
  HandTable h({"A", "B", "a\"b", "x.y", "low"});
  Index *x = h.add({0, 1}, {0, 1});
  EXPECT_STREQ(index_key2str(x), "\"A\",\"B\" DESC");
  Index *q = h.add({2, 3, 4}, {1, 0, 0});
  const char *text = index_key2str(q);
  // A quote inside a name is doubled, so a"b prints as "a""b". DESC is printed, while ascending
  // keys carry no word, which is why ASC never appears in the canonical text.
  EXPECT_STREQ(text, "\"a\"\"b\" DESC,\"x.y\",\"low\"");
  Index *back = parsed(h, text, 3);
  ASSERT_EQ(back->key_num, 3);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(back->fields[i].field_no, q->fields[i].field_no) << i;
    EXPECT_EQ(back->fields[i].desc, q->fields[i].desc) << i;
    EXPECT_EQ(back->fields[i].type_id, get_type("INTEGER")->type_id) << i;
    EXPECT_NE(back->fields[i].compare, nullptr) << i;
  }
  // Printing the parsed index again must give the identical text, since key lists are compared and
  // stored as text.
  EXPECT_STREQ(index_key2str(back), text);
  // Unquoted names and ASC as a user writes them.
  Index *plain = parsed(h, "b ASC, a", 2);
  EXPECT_EQ(plain->fields[0].field_no, 1);
  EXPECT_EQ(plain->fields[1].field_no, 0);
  EXPECT_EQ(plain->fields[0].desc, 0);
}

TEST_F(IdxKeys, KindsFillTheirOwnParts) {
  HandTable h({"A", "B"});
  Index *rt = parsed(h, "\"B\"", 1, IDX_RTREE);
  EXPECT_EQ(rt->key_num, 1);
  EXPECT_EQ(rt->fields[0].field_no, 1);
  // The column number is filled, but the type id stays 0 for this kind, unlike the bitmap index
  // below, which records the column's type.
  EXPECT_EQ(rt->fields[0].type_id, 0);
  Index *ft = parsed(h, "\"B\"", 1, IDX_FTEXT);
  EXPECT_EQ(ft->fields[0].field_no, 1);
  EXPECT_EQ(ft->fields[0].compare, nullptr);
  Index *bm = parsed(h, "\"A\"", 1, IDX_BITMAP);
  EXPECT_EQ(bm->fields[0].type_id, get_type("INTEGER")->type_id);
  // A text with fewer items than FIELD_NUM leaves no key unfilled.
  Index *short_text = parsed(h, "\"A\"", 3);
  // The index was made for three keys and the text names one, so parsing lowers key_num from 3 to
  // 1. Loops over key_num then stay within filled keys.
  EXPECT_EQ(short_text->key_num, 1);
}

TEST_F(IdxKeys, BadTextsRaise) {
  HandTable h({"A", "B"});
  h.t->fields[1].deleted = true;  // a dropped column keeps no name a key can find
  h.t->fields[1].name = nullptr;
  struct Case {
    const char *keys;
    int error;
  } cases[] = {
      {"\"GONE\"", ERR_FIELD_NO_EXIST},
      {"\"ROWID\"", ERR_FIELD_NO_EXIST},
      {"\"B\"", ERR_FIELD_NO_EXIST},
      {"\"A\"); DROP TABLE \"T\"; --", ERR_PARSE},  // one statement only
      {"", ERR_PARSE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.keys);
    // A fresh index for each case keeps a failed parse from influencing the next one. It is never
    // put on the table's list, so it is freed by hand.
    Index *x = make_index(h.t, 1);
    x->index_name = mc_strdup(x->mem, "IX");
    EXPECT_EQ(raised([&] { parse_index_keys(h.t, x, c.keys); }), c.error);
    free_index(x);
  }
  // The missing name is in the message.
  Index *x = make_index(h.t, 1);
  x->index_name = mc_strdup(x->mem, "IX");
  // The exception is dropped on purpose; the message is read afterwards from the thread's err_msg.
  try {
    parse_index_keys(h.t, x, "\"GONE\"");
  } catch (const ZPEx &) {
  }
  EXPECT_NE(std::string(curr_thd()->err_msg).find("GONE"), std::string::npos) << curr_thd()->err_msg;
  free_index(x);
}

TEST_F(IdxKeys, NamesInTheGeneratedStatementAreQuoted) {
  // An index and a table whose names hold quotes and dots parse as names.
  HandTable h({"A"});
  h.t->name = mc_strdup(h.t->mem, "t\"; DROP TABLE x; --.s");
  Index *x = make_index(h.t, 1);
  x->index_name = mc_strdup(x->mem, "i\"x.y");
  parse_index_keys(h.t, x, "\"A\"");
  EXPECT_EQ(x->fields[0].field_no, 0);
  free_index(x);
  // A row without a name still gives its keys.
  x = make_index(h.t, 1);
  x->index_name = mc_strdup(x->mem, "");
  // The empty index name must not turn into an empty quoted identifier that stops the parse; the
  // keys have to come out as with a named index.
  parse_index_keys(h.t, x, "\"A\"");
  EXPECT_EQ(x->fields[0].field_no, 0);
  free_index(x);
}

// find_puk_index skips indexes that are neither unique nor primary, while find_index_by_keys takes
// the first whose keys match. With plain and uk on the same keys, the first returns uk and the
// second plain.
TEST_F(IdxKeys, MatchingTextsFindUniqueOrAnyIndexByTheFoldingRule) {
  HandTable h({"A", "B"});
  Index *plain = h.add({0, 1});
  EXPECT_EQ(find_puk_index(h.t, "\"A\",\"B\""), nullptr);
  EXPECT_EQ(find_index_by_keys(h.t, "\"A\",\"B\""), plain);
  Index *uk = h.add({0, 1});
  uk->is_unique = true;
  EXPECT_EQ(find_puk_index(h.t, "\"A\",\"B\""), uk);
  EXPECT_EQ(find_index_by_keys(h.t, "\"a\",\"b\""), plain);
  EXPECT_EQ(find_puk_index(h.t, nullptr), nullptr);
  g_cata_caps = false;
  // Quoting does not switch folding off: "a" matched A above while the flag was on. With the flag
  // off the comparison is exact and the lower-case text finds nothing.
  EXPECT_EQ(find_index_by_keys(h.t, "\"a\",\"b\""), nullptr);
  EXPECT_EQ(find_index_by_keys(h.t, "\"A\",\"B\""), plain);
}

// ---- catalog rows and opening ------------------------------------------------------------------

class IdxCata : public table_test::TableEnv {
 protected:
  void TearDown() override {
    // The hook is a global function pointer. Clearing it before the environment is torn down stops
    // later validity records from being counted.
    obj_valid_task_hook = nullptr;
    TableEnv::TearDown();
  }
  // Columns A, B and C have the numbers 0, 1 and 2, which the key checks below rely on. A test
  // that needs two tables must pass another name and id.
  static TabDef abc(const char *name = "T_IDX", int id = 2001) {
    TabDef d;
    d.name = name;
    d.table_id = id;
    d.cols = {col("A"), col("B"), col("C", "VARCHAR", 20)};
    return d;
  }
  // Registers a B-tree index of d in a committed transaction, with a new
  // store unless one is given, and sets VALID.
  static constexpr int64_t kNewStore = -1;
  // Returns the store number written to the row. The store parameter is 64 bits wide so that -1
  // can mean "make a new one" while any 32-bit number, 0 included, can still be passed as it is.
  uint32_t add_index(const TabDef &d, int id, const char *name, const char *keys, int n, int valid = 1,
                     bool primary = false, int64_t store = kNewStore) {
    TransCtl *b = begin();
    const auto head = static_cast<uint32_t>(store == kNewStore ? create_gstore(obj_key(d), 1, 0, 0, 0) : store);
    reg_index_info(d.db, d.table_id, id, name, IDX_BTREE, head, n, keys, 1, nullptr, nullptr, nullptr, 0, false,
                   primary, primary, false, false, 0, 0, nullptr, 0, 0, nullptr);
    // A registered row starts with VALID 0, so a usable index takes this second write. With valid
    // 0 the row is left as registered.
    if (valid != 0) set_index_valid(d.db, id, static_cast<int8_t>(valid));
    commit(b);
    return head;
  }
  // One column of the index's SYS_INDEXES row (cursor in its own
  // transaction).
  template <class Get>
  auto row_col(int db, int index_id, Get get) {
    // Call this after the writing transaction has committed. The getter should return values, not
    // pointers into the row, as the cursor and its transaction are finished when the caller sees
    // the result; callers wrap texts in std::string.
    TransCtl *b = begin();
    ZPVar k = cata_int_key(index_id);
    CScanHold s(cscan_new(curr_mem(), db, tab("SYS_INDEXES"), "INDEX_ID", &k, false));
    // EXPECT is used because ASSERT needs a function returning void, and this one returns the
    // column's value.
    EXPECT_TRUE(s->begin() && s->next());
    auto v = get(s.get());
    commit(b);
    return v;
  }
  int valid_of(int id) {
    return row_col(1, id, [](CScan *s) { return static_cast<int>(get_field_i1(s, "VALID")); });
  }
};

TEST_F(IdxCata, NewRowHoldsTheArgumentsAndStartsInvalid) {
  TabDef d = abc();
  define_table(d);
  update_sys_clock();
  TransCtl *b = begin();
  reg_index_info(1, d.table_id, 7001, "IDX_FT", IDX_FTEXT, 0, 1, "\"C\"", 2, nullptr, nullptr, nullptr, 4, true,
                 false, false, true, false, 0, 0, nullptr, 0, 0, nullptr);
  // User id -1 makes the next row a system one: 7002 gets IS_SYS true, 7001, registered before the
  // change, gets false. The id is put back to 1 before the commit.
  curr_thd()->user_id = -1;
  // Store 55 is a mere number here. The table is not loaded in this test, so nothing tries to open
  // it.
  reg_index_info(1, d.table_id, 7002, "IDX_SYS", IDX_BTREE, 55, 2, "\"A\",\"B\" DESC", 1, "f", "v", "l", 0, false,
                 true, true, false, false, 0, 0, nullptr, 0, 0, nullptr);
  curr_thd()->user_id = 1;
  commit(b);
  struct Row {
    int valid, type, word_len, copy, gsto, fields;
    bool is_sys, nolog, trans, primary, null_filter, null_vocable, null_lexer, null_slow;
    std::string keys, name;
    int64_t created;
  };
  auto row = [&](int id) {
    return row_col(1, id, [](CScan *s) {
      Row r;
      r.valid = get_field_i1(s, "VALID");
      r.type = get_field_i4(s, "INDEX_TYPE");
      r.word_len = get_field_i4(s, "WORD_LEN");
      r.copy = get_field_i4(s, "COPY_NUM");
      r.gsto = get_field_i4(s, "GSTO_NO");
      r.fields = get_field_i4(s, "FIELD_NUM");
      r.is_sys = get_field_bool(s, "IS_SYS");
      r.nolog = get_field_bool(s, "NOLOGGING");
      r.trans = get_field_bool(s, "ENABLE_TRANS");
      r.primary = get_field_bool(s, "IS_PRIMARY");
      r.null_filter = cata_test_null(s, "FILTER");
      r.null_vocable = cata_test_null(s, "VOCABLE");
      r.null_lexer = cata_test_null(s, "LEXER");
      r.null_slow = cata_test_null(s, "SLOW_MODIFY");
      r.keys = get_field_str(s, "KEYS");
      r.name = get_field_str(s, "INDEX_NAME");
      r.created = get_field_i8(s, "CREATE_TIME");
      return r;
    });
  };
  Row ft = row(7001);
  EXPECT_EQ(ft.valid, 0);
  EXPECT_EQ(ft.type, IDX_FTEXT);
  EXPECT_EQ(ft.word_len, 4);
  EXPECT_EQ(ft.copy, 2);
  EXPECT_EQ(ft.fields, 1);
  EXPECT_FALSE(ft.is_sys);
  EXPECT_TRUE(ft.nolog);
  EXPECT_TRUE(ft.trans);
  // Null arguments for filter, vocable and lexer become SQL NULL in the row, not empty strings;
  // row 7002 shows the opposite with "f", "v" and "l".
  EXPECT_TRUE(ft.null_filter && ft.null_vocable && ft.null_lexer && ft.null_slow);
  EXPECT_EQ(ft.keys, "\"C\"");
  EXPECT_NE(ft.created, 0);
  Row sys = row(7002);
  EXPECT_TRUE(sys.is_sys);
  EXPECT_TRUE(sys.primary);
  EXPECT_EQ(sys.gsto, 55);
  EXPECT_EQ(sys.name, "IDX_SYS");
  EXPECT_FALSE(sys.null_filter || sys.null_vocable || sys.null_lexer);
}

TEST_F(IdxCata, LookupsAndColumnWritersFindTheirRowOrDoNothing) {
  TabDef d = abc();
  define_table(d);
  TabDef other = abc("T_OTHER", 2002);
  define_table(other);
  add_index(d, 7101, "IDX1", "\"A\"", 1, 0);
  add_index(other, 7102, "IDX_OTHER", "\"B\"", 1, 0);
  TransCtl *b = begin();
  EXPECT_EQ(get_index_id(1, d.table_id, "idx1"), 7101u);
  // The name exists, but on the other table. The look-up is limited to the given table and answers
  // 0 when it finds nothing.
  EXPECT_EQ(get_index_id(1, d.table_id, "IDX_OTHER"), 0u);
  EXPECT_EQ(get_index_table_oid(1, 7102), other.table_id);
  EXPECT_EQ(get_index_table_oid(1, 7999), 0);
  // Changing an index that has no row is not an error: raised gives 0, meaning nothing was thrown.
  EXPECT_EQ(raised([&] { set_index_valid(1, 7999, 1); }), 0);
  set_index_valid(1, 7101, IDX_LOGGING);
  set_index_onlinelogid(1, 7101, 99);
  cata_set_index_type(1, 7102, true, true);
  commit(b);
  EXPECT_EQ(valid_of(7101), IDX_LOGGING);
  EXPECT_EQ(row_col(1, 7101, [](CScan *s) { return get_field_i4(s, "ONLINELOG_ID"); }), 99);
  // The column writers must leave the rest of the row alone, so KEYS still holds what add_index
  // wrote.
  EXPECT_EQ(row_col(1, 7101, [](CScan *s) { return std::string(get_field_str(s, "KEYS")); }), "\"A\"");
  EXPECT_TRUE(row_col(1, 7102, [](CScan *s) { return get_field_bool(s, "IS_UNIQUE"); }));
  // set_index_not_uk matches KEYS with the cursor's equality, within the
  // table.
  Table *t = load(other);
  ASSERT_NE(t, nullptr);
  b = begin();
  // Index 7102 has the keys "B", so this text matches no row and both flags stay set. The call
  // with "B" further down clears IS_PRIMARY and IS_UNIQUE together.
  set_index_not_uk(t, "\"C\"");
  commit(b);
  EXPECT_TRUE(row_col(1, 7102, [](CScan *s) { return get_field_bool(s, "IS_PRIMARY"); }));
  b = begin();
  set_index_not_uk(t, "\"B\"");
  commit(b);
  EXPECT_FALSE(row_col(1, 7102, [](CScan *s) { return get_field_bool(s, "IS_PRIMARY"); }));
  EXPECT_FALSE(row_col(1, 7102, [](CScan *s) { return get_field_bool(s, "IS_UNIQUE"); }));
}

// Walks one loaded table through closing, opening, reloading and renaming. The steps build on each
// other: the counts and valid states expected later depend on which indexes were closed or
// reloaded before.
TEST_F(IdxCata, TableLoadsWithItsIndexesValidOrNot) {
  TabDef d = abc();
  define_table(d);
  add_index(d, 7201, "PK_T", "\"A\"", 1, 1, true);
  add_index(d, 7202, "IX_BC", "\"B\" DESC,\"C\"", 2);
  add_index(d, 7203, "IX_OFF", "\"C\"", 1, 0);
  Table *t = load(d);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(length(t->indexes), 3);
  Index *pk = find_index(t, 7201), *bc = find_index(t, 7202), *off = find_index(t, 7203);
  ASSERT_TRUE(pk && bc && off);
  EXPECT_EQ(pk, lfirst(t->indexes));  // catalog order
  EXPECT_EQ(pk->valid, IDX_VALID);
  EXPECT_EQ(off->valid, IDX_INVALID);
  EXPECT_STREQ(bc->index_name, "IX_BC");
  EXPECT_EQ(bc->table, t);
  EXPECT_EQ(bc->parti_num, 1);
  EXPECT_EQ(bc->partis[0].let_num, 1);  // the new store's empty tree
  // IX_BC has the keys "B" DESC, "C", so the descending bit is set on the first key word and
  // absent from the second.
  EXPECT_NE(bc->key_types[0] & 0x8000, 0);
  EXPECT_EQ(bc->key_types[1] & 0x8000, 0);
  EXPECT_TRUE(t->fields[0].is_pkey);
  EXPECT_FALSE(t->fields[1].is_pkey);
  // Every column is a key somewhere: A in PK_T, B and C in IX_BC. is_pkey is narrower and holds
  // for A alone.
  for (int i = 0; i < 3; i++) EXPECT_TRUE(t->fields[i].is_key) << i;
  EXPECT_STREQ(index_key2str(bc), "\"B\" DESC,\"C\"");
  // The look-up by keys does not ask for validity, so it returns IX_OFF although that index is
  // invalid.
  EXPECT_EQ(find_index_by_keys(t, "\"C\""), off);
  EXPECT_EQ(find_puk_index(t, "\"A\""), pk);
  // Closing the primary-key index clears its columns' flags; reopening all
  // counts the valid and the invalid ones.
  close_table_index(t, 7201);
  EXPECT_FALSE(t->fields[0].is_pkey);
  EXPECT_EQ(find_index(t, 7201), nullptr);
  close_table_index(t, 7202);
  close_table_index(t, 7203);
  EXPECT_EQ(t->indexes, nullptr);
  // The result packs two counts: invalid indexes in the upper 16 bits, valid ones in the lower.
  // Here 7203 is invalid while 7201 and 7202 are valid, which gives 1 * 65536 + 2 = 65538.
  EXPECT_EQ(open_table_indexes(t, d.table_id), (1 << 16) | 2);
  EXPECT_TRUE(t->fields[0].is_pkey);
  // One index again by id; a row that is not there adds nothing.
  close_table_index(t, 7202);
  open_table_index(t, 7202);
  ASSERT_NE(find_index(t, 7202), nullptr);
  EXPECT_EQ(find_index(t, 7202)->valid, IDX_VALID);
  open_table_index(t, 7999);
  EXPECT_EQ(length(t->indexes), 3);
  // Reloads: by outcome, or invalid on request.
  EXPECT_EQ(reopen_table_indexes(t), 1);
  // Reloading judges by whether the store opens, not by the catalog's VALID. The row of 7203 was
  // registered with 0, yet its store is sound and the index comes out valid.
  EXPECT_EQ(find_index(t, 7203)->valid, IDX_VALID);
  // The last argument forces the invalid state whatever the outcome of opening; the call with
  // false lets the outcome decide again.
  reopen_table_index(t, 7202, true);
  EXPECT_EQ(find_index(t, 7202)->valid, IDX_INVALID);
  reopen_table_index(t, 7202, false);
  EXPECT_EQ(find_index(t, 7202)->valid, IDX_VALID);
  EXPECT_STREQ(rename_table_index(t, 7202, "IX_NEW"), "IX_NEW");
  EXPECT_EQ(get_index(t, "ix_new"), find_index(t, 7202));
  EXPECT_EQ(rename_table_index(t, 7999, "X"), nullptr);
  // Split notices of the index storage find the open index by ids.
  EXPECT_EQ(btidx_find_index(1, d.table_id, 7203), find_index(t, 7203));
  EXPECT_EQ(btidx_find_index(1, d.table_id + 50, 7203), nullptr);
}

namespace {
// Atomic because the hook is called from the validity task, which may run on another thread than
// the test that reads the count.
std::atomic<int> g_reports{0};
void count_index_reports(const ObjValidRec *rec) {
  if (rec->kind == OBJ_INDEX) g_reports++;
}
}  // namespace

TEST_F(IdxCata, IndexWhoseStoreFailsStaysInvalidAndIsReportedOnce) {
  TabDef d = abc();
  define_table(d);
  add_index(d, 7301, "IX_OK", "\"A\"", 1);
  // The row says VALID 1 at first, so a 0 read later can only come from the failed open being
  // reported and written back.
  add_index(d, 7302, "IX_LOST", "\"B\"", 1, 1, false, 0x7FFF0001u);  // a store that does not exist
  // The task pool, the validity task and the hook must be in place before the load, since the load
  // is what produces the report. The counter is zeroed before the hook is set.
  test_task_pool_start();
  init_obj_valid_task();
  g_reports = 0;
  obj_valid_task_hook = count_index_reports;
  Table *t = load(d);
  ASSERT_NE(t, nullptr);
  // Ends the transaction the load ran in, before valid_of opens transactions of its own.
  commit(blocks_.back());
  ASSERT_EQ(length(t->indexes), 2);
  EXPECT_EQ(find_index(t, 7301)->valid, IDX_VALID);
  Index *lost = find_index(t, 7302);
  EXPECT_EQ(lost->valid, IDX_INVALID);
  EXPECT_EQ(lost->partis[0].let_num, 0);
  // The catalog row is changed by the background task, some time after the load returns, so the
  // check polls instead of reading once.
  EXPECT_TRUE(eventually([&] { return valid_of(7302) == 0; }));
  EXPECT_EQ(g_reports.load(), 1);
  EXPECT_EQ(valid_of(7301), 1);
}

TEST_F(IdxCata, IndexesOfOtherKindsAreRefusedNotLoadedHalf) {
  TabDef d = abc();
  define_table(d);
  TransCtl *b = begin();
  // A kind no index of this build has.
  reg_index_info(1, d.table_id, 7401, "IX_RT", 4, 0, 1, "\"A\"", 1, nullptr, nullptr, nullptr, 0, false,
                 false, false, false, false, 0, 0, nullptr, 0, 0, nullptr);
  commit(b);
  EXPECT_EQ(raised([&] { load(d); }), ERR_NO_SUPPORT);
  // The refused load must not leave a table in the cache, where later users would find it with an
  // index missing.
  EXPECT_EQ(cache_get_obj(1, d.table_id), nullptr);
}

TEST_F(IdxCata, GlobalPartitionedIndexesOpenEachPartitionNameItAndEvaluateBounds) {
  TabDef d = abc();
  define_table(d);
  const int saved_preload = index_preload_cnt;
  index_preload_cnt = 1;  // asks for a preload, which may fail without failing the open
  TransCtl *b = begin();
  uint32_t heads[2];
  for (int p = 0; p < 2; p++) {
    heads[p] = create_gstore(obj_key(d), 1, 0, 0, 0);
    Table *st = tab("SYS_IDX_PARTIS");
    Record *r = record(st);
    set_field_i4(r, st, "DB_ID", 1);
    set_field_i4(r, st, "INDEX_ID", 7701);
    // For p = 0 the row says partition 1, named P1, with heads[0]; for p = 1 it is partition 0,
    // P0, heads[1]. Placing rows by arrival instead of PARTI_NO would swap stores and names, which
    // the checks on head_gsto catch.
    set_field_i4(r, st, "PARTI_NO", 1 - p);  // rows in another order than the partitions
    set_field_str(r, st, "PARTI_NAME", p == 0 ? "P1" : "P0");
    set_field_i4(r, st, "GSTO_NOS", static_cast<int>(heads[p]));
    insert_table_row(st, r, 0);
  }
  // The index row carries store number 0 because the stores of its partitions come from the
  // SYS_IDX_PARTIS rows. These were written first here and come second for 7702; both orders work
  // as everything commits together.
  reg_index_info(1, d.table_id, 7701, "IX_HASH", IDX_BTREE, 0, 2, "\"A\",\"B\"", 1, nullptr, nullptr, nullptr, 0,
                 false, false, false, false, false, PARTI_HASH, 2, "\"B\"", 0, 0, nullptr);
  set_index_valid(1, 7701, IDX_VALID);
  reg_index_info(1, d.table_id, 7702, "IX_RANGE", IDX_BTREE, 0, 1, "\"A\"", 1, nullptr, nullptr, nullptr, 0,
                 false, false, false, false, false, PARTI_RANGE, 2, "\"A\"", 0, 0, nullptr);
  // The range index's bounds are texts evaluated when it opens.
  const char *vals[2] = {"5 * 2", "maxvalues"};
  for (int p = 0; p < 2; p++) {
    Table *st = tab("SYS_IDX_PARTIS");
    Record *r = record(st);
    set_field_i4(r, st, "DB_ID", 1);
    set_field_i4(r, st, "INDEX_ID", 7702);
    set_field_i4(r, st, "PARTI_NO", p);
    set_field_str(r, st, "PARTI_NAME", p == 0 ? "R0" : "R1");
    set_field_str(r, st, "PARTI_VAL", vals[p]);
    set_field_i4(r, st, "GSTO_NOS", static_cast<int>(create_gstore(obj_key(d), 1, 0, 0, 0)));
    insert_table_row(st, r, 0);
  }
  commit(b);
  Table *t = load(d);
  // Restored straight after the load and before the assertion, which could otherwise leave the
  // test with the global still changed.
  index_preload_cnt = saved_preload;
  ASSERT_NE(t, nullptr);
  Index *x = find_index(t, 7701);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->valid, IDX_VALID);
  ASSERT_EQ(x->parti_num, 2);
  EXPECT_EQ(x->parti_key_num, 1);
  // The partition key "B" is kept as the table's column number, 1, which is also its place among
  // the keys "A", "B".
  EXPECT_EQ(x->parti_keys[0], 1);
  EXPECT_EQ(idx_parti_count(x), 2);
  EXPECT_EQ(x->partis[0].head_gsto, heads[1]);
  EXPECT_EQ(x->partis[1].head_gsto, heads[0]);
  EXPECT_EQ(x->partis[0].let_num, 1);
  EXPECT_EQ(x->partis[1].let_num, 1);
  EXPECT_STREQ(x->parti_names[0], "P0");
  EXPECT_STREQ(x->parti_names[1], "P1");
  Index *rx = find_index(t, 7702);
  ASSERT_NE(rx, nullptr);
  ASSERT_NE(rx->parti_vals, nullptr);
  int32_t b0 = 0;
  // The bound is stored as the INTEGER's four raw bytes, so it is copied out instead of read
  // through a cast pointer. The text 5 * 2 must have been evaluated to 10.
  std::memcpy(&b0, var_data(&key_col(rx->parti_vals[0], 0)->val), 4);
  EXPECT_EQ(b0, 10);
  // The unlimited upper bound has no value to compare; it is recognised by the marker on its
  // column.
  EXPECT_EQ(key_col(rx->parti_vals[1], 0)->marker, 1);
  EXPECT_STREQ(rx->parti_names[1], "R1");
}

TEST_F(IdxCata, RebuiltKeysTextFollowsARenamedColumnAndLoadsBack) {
  TabDef d = abc();
  define_table(d);
  add_index(d, 7551, "IX_REN", "\"B\" DESC,\"A\"", 2);
  Table *t = load(d);
  ASSERT_NE(t, nullptr);
  Index *x = find_index(t, 7551);
  change_col_name(t, 1, "B\"2");
  // The index refers to its columns by number, so the text can be built anew from the table's
  // current names. Column 1 is now B"2, and its quote is doubled in the stored text.
  rebuild_index_keys(x);
  commit(blocks_.back());  // the load's transaction
  const std::string keys =
      row_col(1, 7551, [](CScan *s) { return std::string(get_field_str(s, "KEYS")); });
  EXPECT_EQ(keys, "\"B\"\"2\" DESC,\"A\"");
  Index *back = make_index(t, 2);
  back->index_name = mc_strdup(back->mem, "IX_REN");
  // The rebuilt text must resolve against the renamed table: the first key is again column 1,
  // descending, and the second column 0.
  parse_index_keys(t, back, keys.c_str());
  EXPECT_EQ(back->fields[0].field_no, 1);
  EXPECT_EQ(back->fields[0].desc, 1);
  EXPECT_EQ(back->fields[1].field_no, 0);
  free_index(back);
}

TEST_F(IdxCata, InvalidatedDependentIndexTurnsInvalidInTheCatalogAndOnItsTable) {
  TabDef d = abc();
  define_table(d);
  add_index(d, 7601, "IX_DEP", "\"A\"", 1);
  Table *t = load(d);
  ASSERT_NE(t, nullptr);
  commit(blocks_.back());
  TransCtl *b = begin();
  // No procedure 8001 is created. The dependency row linking it to index 7601 is all the
  // invalidation needs to find the index.
  reg_depend(1, OBJ_PROCEDURE, 1, 8001, OBJ_INDEX, 1, 7601);
  commit(b);
  b = begin();
  EXPECT_EQ(raised([&] { invalidate_depend_objs(1, OBJ_PROCEDURE, 8001, 2000, true, false, true); }), 0);
  commit(b);
  EXPECT_EQ(valid_of(7601), 0);
  // The table is not reloaded in between, so the invalidation has to reach the record already in
  // memory as well as the catalog row.
  EXPECT_EQ(find_index(t, 7601)->valid, IDX_INVALID);
}

// The private store of a temporary table's index.
class IdxTemp : public IdxCata {
 protected:
  void SetUp() override {
    IdxCata::SetUp();
    if (HasFatalFailure()) return;
    // The space must exist before the temporary store managers are set up on it, hence the order
    // of these calls.
    temp_space_num = 0;
    Tablespace *ts = sparse_space(10, SPACE_TEMP, "T1", {{16 * kMiB, -1}});
    init_data_tablespace(ts);
    init_tmp_store_mgr();
    init_tmp_gstore_mgr();
    saved_conn_ = curr_thd()->conn;
  }
  void TearDown() override {
    // The test points conn at a SessionState on its own stack, which is gone by now. The old
    // pointer has to be back before the base class's clean-up runs.
    curr_thd()->conn = saved_conn_;
    IdxCata::TearDown();
  }
  SessionState *saved_conn_ = nullptr;
};

TEST_F(IdxTemp, TemporaryIndexStoreTakesTheTablesEncryptorAndAscendingKeys) {
  TabDef d = abc("GT_IDX", 2101);
  d.temp_type = 2;
  d.encry_id = 3;
  define_table(d);
  // Store 0 means that no permanent store is made; the private one is created when the index is
  // opened with the table.
  add_index(d, 7501, "IX_GT", "\"A\" DESC", 1, 1, false, 0);
  SessionState dbc{};
  curr_thd()->conn = &dbc;
  Table *t = load(d);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(length(t->indexes), 1);
  // The index is taken from the list because its id is no longer the catalog's 7501, so a search
  // by that number would not fit.
  auto *x = static_cast<Index *>(lfirst(t->indexes));
  EXPECT_EQ(x->valid, IDX_VALID);
  EXPECT_GE(x->index_id, 0xC0000000u);  // a temporary object id
  const uint32_t head = x->partis[0].head_gsto;
  EXPECT_TRUE(gsto_is_tmp(head));
  GStore *g = get_tmp_gstore(head);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->encry_id, 3);
  // The key was declared DESC, but an index of a temporary table gets no descending bit.
  EXPECT_EQ(x->key_types[0] & 0x8000, 0);
  EXPECT_TRUE(remove_temp_table(t));
  // The stores were created under the database id in the upper 32 bits and the table id in the
  // lower ones: 1 and 2101 give 4294969397. The same key is needed to drop the index's and the
  // table's store.
  const uint64_t key = (1ULL << 32) | static_cast<uint32_t>(d.table_id);
  drop_gstores(head, key);
  drop_gstores(t->gsto_no, key);
}

}  // namespace idx_defs_test
