// The sampling service (54) served in process over real heap stores:
// sampled column values sorted by their type with their lengths, NULL and
// empty values left out, status 1 alone when the in-memory sort is full,
// zero stores, and requests that cannot be sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "../storage/test_heap_fixture.h"
#include "executor/expr_build.h"
#include "executor/expr_eval.h"
#include "executor/rpc_eval_iface.h"
#include "executor/stat_sample.h"
#include "executor/workspace.h"
#include "frame/node_id.h"
#include "parser/eval_nodes.h"
#include "storage/expr_iface.h"
#include "storage/rpc_pipe.h"
#include "storage/sort.h"
#include "types/cast.h"
#include "types/registry.h"
#include "types/type_table.h"

namespace statsamp_test {

using heap_test::HeapEnv;

// Takes sizeof(T) raw bytes off the pipe, so T must match what was written at that point. For each
// column the tests read two int64 counts and then the values, after one status byte for the whole
// reply.
template <class T>
T get(RpcPipe *p) {
  T v{};
  rpc_read(p, &v, sizeof v);
  return v;
}
// One column of a reply: the values up to the 0 length.
std::vector<std::string> values(RpcPipe *p) {
  std::vector<std::string> out;
  for (;;) {
    uint16_t len = get<uint16_t>(p);
    if (len == 0) return out;
    std::string v(len, '\0');
    rpc_read(p, v.data(), len);
    out.push_back(v);
  }
}
// The id's eight bytes in host order, the form in which put_rows stores it, so that replies
// compare as plain strings.
std::string i8s(int64_t x) { return std::string(reinterpret_cast<const char *>(&x), 8); }

class StatSampEnv : public HeapEnv {
 protected:
  void SetUp() override {
    HeapEnv::SetUp();
    if (HasFatalFailure()) return;
    static std::once_flag once;
    // SetUp runs for each test, but these process-wide type tables are filled just once.
    std::call_once(once, [] {
      init_dtype_tab();
      init_converts_map();
      init_buildin_ops();
    });
    init_sga_mgr(64);
    saved_fn_ = compute_expr_fn;
    // Column expressions are evaluated through this global hook; TearDown puts the earlier
    // function back.
    compute_expr_fn = exec_compute_expr;
    set_ws_counter(0);
  }
  void TearDown() override {
    compute_expr_fn = saved_fn_;
    HeapEnv::TearDown();
  }
  // Column col of the row being processed.
  static Eval *col(int c, TypeID t) {
    auto *f = static_cast<EvFieldVal *>(mc_alloc0(curr_mem(), sizeof(EvFieldVal)));
    f->tag = T_EvFieldVal;
    f->type = t;
    f->col_no = c;
    return reinterpret_cast<Eval *>(f);
  }
  // Committed rows of an 8-byte id and a binary value (nullptr: NULL).
  void put_rows(Store *s, const std::vector<std::pair<int64_t, const char *>> &rows) {
    TransCtl *w = begin();
    for (const auto &r : rows) {
      Record *rec = make_record(curr_mem(), 2);
      var_set_bytes(&rec->cols[0], &r.first, 8);
      rec->cols[0].flags |= VAR_NOTNULL;
      // A nullptr leaves the second column without VAR_NOTNULL, hence NULL, while "" sets the flag
      // with length 0: a value that is empty but not NULL.
      if (r.second) {
        var_set_bytes(&rec->cols[1], r.second, static_cast<uint32_t>(std::strlen(r.second)));
        rec->cols[1].len = static_cast<uint32_t>(std::strlen(r.second));
        rec->cols[1].flags |= VAR_NOTNULL;
      }
      ROWID id{};
      ASSERT_EQ(insert_heap_row(s, make_heap_row(curr_mem(), rec, false), 0, id, 0), 0);
    }
    commit(w);
  }
  // Naming this node keeps the request in process. The two expressions read the id and the binary
  // column, and the tablet range runs from 0 to tabs.count, which is empty for no stores.
  RpcPipe *open54(std::vector<Store *> stores, int interval = 1) {
    TypeID types[2] = {TID_I8, TID_BIN};
    Eval *exprs[2] = {col(0, TID_I8), col(1, TID_BIN)};
    XVector<Tablet> tabs;
    for (Store *s : stores) tabs.add(Tablet{static_cast<uint16_t>(my_node_id), s->sto_no});
    return rpc_auto_analyze_tablets(static_cast<uint16_t>(my_node_id), 2, types, exprs, interval, 1, tabs, 0,
                                    tabs.count);
  }
  ComputeExprFn saved_fn_ = nullptr;
};

TEST_F(StatSampEnv, ZeroStoresAnswerStatusZeroAndEmptyColumns) {
  RpcPipe *p = open54({});
  EXPECT_EQ(get<uint8_t>(p), 0);
  for (int c = 0; c < 2; c++) {
    EXPECT_EQ(get<int64_t>(p), 0);
    EXPECT_EQ(get<int64_t>(p), 0);
    // The 0 length that closes a column follows its counts directly when there are no values.
    EXPECT_EQ(get<int16_t>(p), 0);
  }
  rpc_stop(p);
}

TEST_F(StatSampEnv, SampledValuesTravelSortedByTheirTypeWithLengths) {
  Store *a = store(77), *b = store(78);
  put_rows(a, {{300, "bbbbbbbbb"}, {-1, "cccccccc"}, {5, nullptr}});
  put_rows(b, {{2, ""}, {-7, "aaaaaaaa"}});
  RpcPipe *p = open54({a, b});
  ASSERT_EQ(get<uint8_t>(p), 0);
  EXPECT_EQ(get<int64_t>(p), 5);
  EXPECT_EQ(get<int64_t>(p), 5);
  // On a little-endian host byte order would give 2, 5, 300, -7, -1, since -7 starts with the byte
  // F9 and 300 with 2C.
  EXPECT_EQ(values(p), (std::vector<std::string>{i8s(-7), i8s(-1), i8s(2), i8s(5), i8s(300)}))
      << "numeric order, not byte order";
  // The first count is of the values sent, the second of the rows sampled: of five rows one holds
  // NULL and one "", leaving 3 and 5.
  EXPECT_EQ(get<int64_t>(p), 3) << "NULL and empty values are not counted";
  EXPECT_EQ(get<int64_t>(p), 5);
  EXPECT_EQ(values(p), (std::vector<std::string>{"aaaaaaaa", "bbbbbbbbb", "cccccccc"}));
  rpc_stop(p);
  EXPECT_EQ(curr_thd()->held_num, 0);
}

// Values that fill several of the pieces the reply is sent in (lengths 1
// to 400, about 600 KiB) arrive whole and in byte order (the type has no
// compare of its own), none lost or cut at a piece's end.
TEST_F(StatSampEnv, ManyValuesArriveWholeAndInOrder) {
  Store *s = store();
  std::vector<std::string> texts;
  // 37 and 400 share no factor, so the lengths pass through all of 1 to 400 every 400 rows. Length
  // and letter repeat together only after 5200 rows, so the 3000 texts are all different.
  for (int i = 0; i < 3000; i++) texts.push_back(std::string(static_cast<size_t>(i * 37 % 400 + 1), 'a' + i % 26));
  std::vector<std::pair<int64_t, const char *>> rows;
  // The rows hold bare pointers into texts, which must therefore stay unchanged until put_rows is
  // done; the sort comes later. Ids go in from 3000 down to 1, the reverse of the order expected
  // back.
  for (int i = 0; i < 3000; i++) rows.emplace_back(3000 - i, texts[static_cast<size_t>(i)].c_str());
  put_rows(s, rows);
  RpcPipe *p = open54({s});
  ASSERT_EQ(get<uint8_t>(p), 0);
  EXPECT_EQ(get<int64_t>(p), 3000);
  EXPECT_EQ(get<int64_t>(p), 3000);
  std::vector<std::string> ids;
  for (int64_t i = 1; i <= 3000; i++) ids.push_back(i8s(i));
  EXPECT_TRUE(values(p) == ids);
  EXPECT_EQ(get<int64_t>(p), 3000);
  EXPECT_EQ(get<int64_t>(p), 3000);
  std::sort(texts.begin(), texts.end());  // bytes, then length: the order of a type without a compare
  const std::vector<std::string> got = values(p);
  // The sizes must agree before the loop indexes both vectors.
  ASSERT_EQ(got.size(), texts.size());
  for (size_t i = 0; i < got.size(); i++) ASSERT_EQ(got[i], texts[i]) << "value " << i;
  rpc_stop(p);
  EXPECT_EQ(curr_thd()->held_num, 0);
}

TEST_F(StatSampEnv, AFullSortAnswersStatusOneAloneAndGivesItsMemoryBack) {
  Store *s = store();
  std::string big(3000, 'v');
  std::vector<std::pair<int64_t, const char *>> rows;
  for (int i = 0; i < 200; i++) rows.emplace_back(i, big.c_str());
  put_rows(s, rows);
  int saved = max_sga_once;
  int free_before = free_sga_num;
  // 200 values of 3000 bytes are about 600 KB, more than the sort can take under this limit. The
  // limit is global, so it is restored on the normal path and on a throw, or later tests would run
  // with it.
  max_sga_once = 1;
  RpcPipe *p = nullptr;
  try {
    p = open54({s});
    EXPECT_EQ(get<uint8_t>(p), 1);
    EXPECT_THROW(get<int64_t>(p), ZPEx) << "nothing follows the status 1";
  } catch (...) {
    max_sga_once = saved;
    throw;
  }
  max_sga_once = saved;
  // The last read threw, so the pipe is aborted instead of stopped; the free count is compared
  // only after that.
  rpc_abort(p);
  EXPECT_EQ(free_sga_num, free_before);
  EXPECT_EQ(curr_thd()->held_num, 0);
}

TEST_F(StatSampEnv, RequestsThatCannotBeSentRaise) {
  struct Case {
    const char *what;
    int node;
    bool constant;
    // A node of 0 selects my_node_id + 1 and 1 this node, so each case has one cause of failure:
    // the first a plain column sent elsewhere, the second a constant sent here.
    int error;
  } cases[] = {{"another node without a transport", 0, false, 1125}, {"a kind without a layout", 1, true, 245}};
  for (const Case &c : cases) {
    ZPVar v{};
    Eval *k = make_const_node(curr_mem(), &v, TID_I8);
    TypeID types[1] = {TID_I8};
    Eval *exprs[1] = {c.constant ? k : col(0, TID_I8)};
    XVector<Tablet> tabs;
    unsigned short node = static_cast<unsigned short>(c.node ? my_node_id : my_node_id + 1);
    try {
      RpcPipe *p = rpc_auto_analyze_tablets(node, 1, types, exprs, 1, 1, tabs, 0, 0);
      // Reached only if the call did not raise: the pipe is given up before the failure is
      // recorded, and the loop goes on to the next case.
      rpc_abort(p);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const ZPEx &e) {
      EXPECT_EQ(e.number, c.error) << c.what;
    }
  }
}

}  // namespace statsamp_test
