// The set-operation worker over hand-fed input pipes: two workers, each
// input's rows routed by the producers' own routing (mode 3 with the
// column types as keys), every operation with and without ALL over
// duplicates, NULLs, -0 and 0 and NaNs against a model that counts rows,
// the early stop over an empty left side, the partition buckets, and inputs
// larger than the hash memory (partition mode) giving what the model gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "executor/ejcreate_agg_iface.h"
#include "executor/ejcreate_iface.h"
#include "executor/expr_build.h"
#include "executor/hashtab.h"
#include "executor/setoper.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/sysvars.h"
#include "frame/taskpool.h"
#include "parallel/ej_create.h"
#include "parallel/ej_setop.h"
#include "parallel/ejector.h"
#include "storage/srow.h"
#include "types/ttype.h"
#include "types/zpvar.h"
#include "zp_test_util.h"
#include "../executor/op_env.h"
#include "ej_test_env.h"

namespace setop_test {

void ej_once() { ej_test::start_pool(); }

std::atomic<uint64_t> &next_qid = ej_test::qid_counter;

using ej_test::FeedEj;

class Cols : public Scan {
 public:
  Cols() : Scan(996, static_cast<int32_t>(sizeof(OpState))) { target_num = 3; }
};

// A row: a DOUBLE (nullopt for NULL), a BIGINT (nullopt for NULL) and a
// text pad.
struct TRow {
  std::optional<double> d;
  std::optional<int64_t> k;
};

struct Img {
  ZPVar cell{};
  const SRow *row = nullptr;
  Img(const TRow &r, const std::string &pad) {
    ZPVar v[3] = {};
    if (r.d) {
      v[0].flags = VAR_NOTNULL;
      v[0].len = 8;
      v[0].val.f8 = *r.d;
    }
    if (r.k) {
      v[1].flags = VAR_NOTNULL;
      v[1].len = 8;
      v[1].val.i8 = *r.k;
    }
    v[2].flags = VAR_NOTNULL | VAR_BYPTR;
    v[2].len = static_cast<uint32_t>(pad.size());
    v[2].val.ptr = const_cast<char *>(pad.data());
    row = make_srow(v, 3, &cell);
  }
  ~Img() { var_free(&cell); }
};

// The row as the model sees it: -0 shown as 0, every NaN as one NaN.
std::string show(const std::optional<double> &d, const std::optional<int64_t> &k) {
  std::string s;
  if (!d) s = "N";
  else if (std::isnan(*d)) s = "nan";
  else s = std::to_string(*d == 0 ? 0.0 : *d);
  return s + "," + (k ? std::to_string(*k) : "N");
}
std::string show_row(const SRow *r) {
  std::optional<double> d;
  std::optional<int64_t> k;
  int len = 0;
  if (const char *p = srow_col_if_set(r, 0, &len)) {
    double x;
    std::memcpy(&x, p, 8);
    d = x;
  }
  if (const char *p = srow_col_if_set(r, 1, &len)) {
    int64_t x;
    std::memcpy(&x, p, 8);
    k = x;
  }
  return show(d, k);
}

// The answer by counting: m copies of a row on the left and n on the right
// give it once (UNION when m + n > 0, INTERSECT when both, EXCEPT when only
// the left has it), or m + n, min(m, n) and max(m - n, 0) times with ALL.
std::vector<std::string> model(SetOpT op, bool all, const std::vector<TRow> &l, const std::vector<TRow> &r) {
  std::map<std::string, std::pair<int, int>> c;
  for (const TRow &t : l) c[show(t.d, t.k)].first++;
  for (const TRow &t : r) c[show(t.d, t.k)].second++;
  std::vector<std::string> out;
  for (const auto &[row, mn] : c) {
    const int m = mn.first, n = mn.second;
    int times;
    if (op == SETOPT_UNION) times = all ? m + n : (m + n > 0);
    else if (op == SETOPT_INTERSECT) times = all ? std::min(m, n) : (m > 0 && n > 0);
    else times = all ? std::max(m - n, 0) : (m > 0 && n == 0);
    for (int i = 0; i < times; i++) out.push_back(row);
  }
  std::sort(out.begin(), out.end());
  return out;
}

class SetOpEjTest : public op_env::OpEnv {
 protected:
  void SetUp() override {
    OpEnv::SetUp();
    if (HasFatalFailure()) return;
    ej_once();
    base_ = ej_registered_count();
    m_ = create_link_mem(curr_mem(), false);
    set_ws_counter(0);
    cols_ = new (mc_alloc0(&m_->head, sizeof(Cols))) Cols();
  }
  void TearDown() override {
    EXPECT_TRUE(eventually([&] { return ej_registered_count() == base_; }, 10000)) << "an ejector stayed registered";
    destroy_mem_ctx(&m_->head);
    OpEnv::TearDown();
  }

  // Runs the operation on two workers; the left rows are fed first, then
  // the right ones, from a thread of their own while this one reads the
  // result. With via_call the workers are made by the creation call (the
  // column types passed as its expressions), else constructed here.
  std::vector<std::string> run(SetOpT op, bool all, const std::vector<TRow> &left, const std::vector<TRow> &right,
                               bool *stopped = nullptr, const std::string &pad = "", bool via_call = false) {
    const uint64_t qid = next_qid.fetch_add(1);
    const uint16_t node = static_cast<uint16_t>(my_node_id);
    std::vector<PE> two{{node, 0}, {node, 1}};
    const TypeID types[3] = {TID_R8, TID_I8, TID_CHAR};
    Eval *keys[3];
    for (int j = 0; j < 3; j++) keys[j] = make_scan_data(&m_->head, cols_, j, types[j]);
    EjResult *r = new_ejector<EjResult>(qid, 3);
    r->started = 1;
    r->in_pipes[0].producers_left = 2;
    reg_ejector(r);
    if (via_call) {
      ej_create_fn = ej_create_local;
      rmc_cre_setoper_ej(nullptr, qid, 2, 3, 1, 6, 2, two.data(), PE{node, 0}, 0, nullptr, 3, keys, nullptr, op, all,
                         1, 1);
    } else {
      for (uint8_t w = 0; w < 2; w++) {
        EjCommon c{qid, 2, 3, w, 1, 6, 0, 2, two.data(), PE{node, 0}, 0, nullptr, 0, nullptr, nullptr};
        DataEj *j = new_ejector<SetOperEj>(c, op, all, 1, 1, 3, types);
        j->ws_size = 1024;
        reg_ejector(j);
      }
    }
    FeedEj *feeds[2];
    for (int i = 0; i < 2; i++) {
      // Mode 3, the operation's column types as keys: the producers' routing.
      EjCommon c{qid, 1, 2, 0, static_cast<uint16_t>(i + 1), 3, 0, 2, two.data(), PE{node, 0}, 3, keys, 0, nullptr,
                 nullptr};
      feeds[i] = new_ejector<FeedEj>(c);
      feeds[i]->lpu = static_cast<uint8_t>(100 + i);
      reg_ejector(feeds[i]);
    }
    std::thread feeder([&] {
      const std::vector<TRow> *sides[2] = {&left, &right};
      for (int i = 0; i < 2; i++) {
        for (const TRow &t : *sides[i]) {
          Img img(t, pad);
          feeds[i]->eject_srow(nullptr, img.row, static_cast<int>(img.cell.len));
        }
        feeds[i]->end_eject();
      }
    });
    std::vector<std::string> got;
    try {
      for (const SRow *s; (s = r->get_srow(1)) != nullptr;) got.push_back(show_row(s));
    } catch (...) {
      feeder.join();
      throw;
    }
    feeder.join();
    if (stopped != nullptr) *stopped = r->stop_early != 0;
    for (FeedEj *f : feeds) {
      unreg_ejector(f);
      delete_ejector(f);
    }
    unreg_ejector(r);
    delete_ejector(r);
    std::sort(got.begin(), got.end());
    return got;
  }

  int base_ = 0;
  LinkMem *m_ = nullptr;
  Cols *cols_ = nullptr;
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();
// A NaN of other bits than the usual one.
double other_nan() {
  uint64_t b = 0x7FF8000000000123ull;
  double d;
  std::memcpy(&d, &b, 8);
  return d;
}

// The row (1, 1) three times on the left, twice on the right; -0 against
// 0 and two NaNs of different bits on opposite sides; NULLs in both
// columns.
const std::vector<TRow> kLeft = {{1.0, 1},   {1.0, 1}, {1.0, 1},         {-0.0, 2},    {kNaN, 3},
                                 {2.5, std::nullopt}, {std::nullopt, 4}, {7.0, 7},     {std::nullopt, std::nullopt}};
const std::vector<TRow> kRight = {{1.0, 1},   {1.0, 1},          {0.0, 2},         {other_nan(), 3},
                                  {2.5, std::nullopt}, {std::nullopt, 5}, {std::nullopt, std::nullopt}, {8.0, 8}};

TEST_F(SetOpEjTest, EveryOperationMatchesTheCounts) {
  const std::vector<TRow> none;
  struct Sides {
    const char *what;
    const std::vector<TRow> &l, &r;
  };
  const Sides sides[] = {
      {"both", kLeft, kRight}, {"empty left", none, kRight}, {"empty right", kLeft, none}, {"both empty", none, none}};
  for (SetOpT op : {SETOPT_UNION, SETOPT_INTERSECT, SETOPT_EXCEPT})
    for (bool all : {false, true})
      for (const Sides &s : sides) {
        SCOPED_TRACE(std::string(s.what) + " op " + std::to_string(op) + (all ? " ALL" : ""));
        bool stopped = false;
        EXPECT_EQ(run(op, all, s.l, s.r, &stopped, "", all), model(op, all, s.l, s.r));
        // INTERSECT and EXCEPT over no left row end without reading the
        // right side.
        EXPECT_EQ(stopped, s.l.empty() && op != SETOPT_UNION);
      }
}

// The cases by name: UNION of a row three times gives it once; UNION ALL
// keeps every copy; INTERSECT ALL and EXCEPT ALL give min(m, n) and
// max(m - n, 0) copies; -0 and 0, and two NaNs, are one row.
TEST_F(SetOpEjTest, NamedCases) {
  const std::vector<TRow> three = {{1.0, 1}, {1.0, 1}, {1.0, 1}};
  EXPECT_EQ(run(SETOPT_UNION, false, three, three), (std::vector<std::string>{"1.000000,1"}));
  EXPECT_EQ(run(SETOPT_UNION, true, three, {{1.0, 1}}).size(), 4u);
  const std::vector<TRow> two = {{1.0, 1}, {1.0, 1}};
  EXPECT_EQ(run(SETOPT_INTERSECT, true, three, two).size(), 2u);
  EXPECT_EQ(run(SETOPT_EXCEPT, true, three, two), (std::vector<std::string>{"1.000000,1"}));
  EXPECT_EQ(run(SETOPT_UNION, false, {{-0.0, 1}, {kNaN, 2}}, {{0.0, 1}, {other_nan(), 2}}),
            (std::vector<std::string>{"0.000000,1", "nan,2"}));
  EXPECT_TRUE(run(SETOPT_EXCEPT, false, {{-0.0, 1}, {kNaN, 2}}, {{0.0, 1}, {other_nan(), 2}}).empty());
  // A right side far past the producers' credit window, never read: the
  // workers end at once and the producer is not left waiting.
  std::vector<TRow> many;
  for (int64_t i = 0; i < 20000; i++) many.push_back({1.0, i});
  bool stopped = false;
  EXPECT_TRUE(run(SETOPT_EXCEPT, true, {}, many, &stopped).empty());
  EXPECT_TRUE(stopped);
}

// The creation call refuses an operation it does not know, creating
// nothing.
TEST_F(SetOpEjTest, CreationRefusesAnUnknownOperation) {
  const uint16_t node = static_cast<uint16_t>(my_node_id);
  PE one{node, 0};
  ej_create_fn = ej_create_local;
  for (int op : {0, 4}) {
    try {
      rmc_cre_setoper_ej(nullptr, next_qid.fetch_add(1), 2, 3, 1, 6, 1, &one, one, 0, nullptr, 0, nullptr, nullptr,
                         op, false, 1, 1);
      ADD_FAILURE() << "operation " << op << " was created";
    } catch (ZPEx &e) {
      EXPECT_EQ(e.number, ERR_NO_SUPPORT) << op;
    }
  }
}

TEST(SetOpEjBuckets, PartitionCounts) {
  struct Case {
    uint64_t rows;
    uint32_t buckets;
  } cases[] = {{0, 10}, {30, 10}, {43, 10}, {44, 11}, {50, 12}, {1000, 250}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rows);
    EXPECT_EQ(ej_setop_parti_buckets(c.rows), c.buckets);
  }
}

// 120,000 left and 80,000 right rows of 48 bytes over two workers pass
// what 1 MiB of hash memory holds: every operation in partition mode still
// gives the counts' answer.
std::vector<TRow> big_left() {
  std::vector<TRow> v;
  for (int64_t i = 0; i < 120000; i++) v.push_back({static_cast<double>(i / 3), i / 3 % 7});
  v.push_back({std::nullopt, std::nullopt});
  v.push_back({-0.0, 0});
  return v;
}
std::vector<TRow> big_right() {
  std::vector<TRow> v;
  for (int64_t i = 0; i < 80000; i++) v.push_back({static_cast<double>(i / 2 + 20000), (i / 2 + 20000) % 7});
  v.push_back({std::nullopt, std::nullopt});
  v.push_back({0.0, 0});
  return v;
}

class SetOpEjSpillTest : public SetOpEjTest {
 protected:
  SetOpEjSpillTest() { hash_mib_ = 1; }
};

TEST_F(SetOpEjSpillTest, PartitionModeGivesTheCounts) {
  const std::vector<TRow> l = big_left(), r = big_right();
  for (SetOpT op : {SETOPT_UNION, SETOPT_INTERSECT, SETOPT_EXCEPT})
    for (bool all : {false, true}) {
      if (op == SETOPT_UNION && all) continue;
      SCOPED_TRACE(std::to_string(op) + (all ? " ALL" : ""));
      const std::vector<std::string> got = run(op, all, l, r, nullptr, std::string(24, 'x'));
      const std::vector<std::string> want = model(op, all, l, r);
      EXPECT_EQ(got.size(), want.size());
      EXPECT_TRUE(got == want);
    }
}

// The same rows with room enough for them: memory mode, same answers.
TEST_F(SetOpEjTest, MemoryModeGivesTheCounts) {
  const std::vector<TRow> l = big_left(), r = big_right();
  for (SetOpT op : {SETOPT_INTERSECT, SETOPT_EXCEPT}) {
    SCOPED_TRACE(op);
    EXPECT_TRUE(run(op, true, l, r, nullptr, std::string(24, 'x')) == model(op, true, l, r));
  }
}

}  // namespace setop_test
