// The hash sub-link worker over hand-fed input pipes: two workers, rows
// routed by a hash the test chooses (few values, so that unequal keys share
// chains), against the serial hash sub-link join over the same rows: a case
// table of every kind, both stored sides, a NULL key and 0, 1 and 2
// matches; every kind and operator over fixtures with NULLs on both sides;
// the same with both inputs past the hash memory (partition mode); and the
// row comparison's truth table.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "executor/expr_build.h"
#include "executor/hashlink.h"
#include "executor/hashtab.h"
#include "executor/sublk.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/sysvars.h"
#include "frame/taskpool.h"
#include "parallel/ej_create.h"
#include "parallel/ej_hlink.h"
#include "parallel/ejector.h"
#include "storage/srow.h"
#include "types/registry.h"
#include "types/type_table.h"
#include "types/zpvar.h"
#include "zp_test_util.h"
#include "../executor/op_env.h"
#include "ej_test_env.h"

namespace hlink_test {

using ej_mock::MemRows;
using op_env::Key;
using op_env::Rows;

const Key N = std::nullopt;

void ej_once() { ej_test::start_pool(); }

std::atomic<uint64_t> &next_qid = ej_test::qid_counter;

using ej_test::FeedEj;

// The outcome of one run: the main rows returned (sorted), or the error.
struct Outcome {
  Rows rows;
  int error = 0;
  bool operator==(const Outcome &o) const { return error == o.error && (error != 0 || rows == o.rows); }
};
std::string show(const Outcome &o) {
  if (o.error) return "error " + std::to_string(o.error);
  std::string s = std::to_string(o.rows.size()) + " rows: ";
  int shown = 0;
  for (const auto &r : o.rows) {
    if (r[0] && *r[0] >= 10000) continue;  // padding
    if (++shown > 30) break;
    s += "(";
    for (const Key &k : r) s += (k ? std::to_string(*k) : "N") + ",";
    s += ")";
  }
  return s;
}

// The image of a row of BIGINT cells.
struct Img {
  ZPVar cell{};
  const SRow *row = nullptr;
  explicit Img(const std::vector<Key> &r) {
    std::vector<ZPVar> v(r.size());
    for (size_t i = 0; i < r.size(); i++)
      if (r[i]) {
        v[i].flags = VAR_NOTNULL;
        v[i].len = 8;
        v[i].val.i8 = *r[i];
      }
    row = make_srow(v.data(), static_cast<int>(v.size()), &cell);
  }
  ~Img() { var_free(&cell); }
};

Key col_of(const SRow *r, int j) {
  int len = 0;
  const char *d = srow_col_if_set(r, j, &len);
  if (d == nullptr) return N;
  int64_t v;
  std::memcpy(&v, d, 8);
  return v;
}

// A routing hash with few values over the given columns (NULL counts as
// 0): unequal keys share workers and chains.
uint32_t few_hash(const std::vector<Key> &r, int from, int n) {
  uint32_t h = 0;
  for (int i = from; i < from + n; i++) h = h * 31 + (r[i] ? static_cast<uint32_t>(*r[i] % 3) : 0u);
  return h * 5 + 1;
}
uint32_t mixed_hash(const std::vector<Key> &r, int from, int n) {
  uint32_t h = 0;
  for (int i = from; i < from + n; i++) h = hash_mix32(h * 31 + (r[i] ? static_cast<uint32_t>(*r[i]) : 0u));
  return h;
}

int cmp_i8(void *a, int, void *b, int) {
  int64_t x, y;
  std::memcpy(&x, a, 8);
  std::memcpy(&y, b, 8);
  return x < y ? -1 : x > y ? 1 : 0;
}

struct KindOp {
  SubLkT kind;
  ROp op;
  int nl;
  bool same_keys;
};

class HLinkEjTest : public op_env::OpEnv {
 protected:
  void SetUp() override {
    OpEnv::SetUp();
    if (HasFatalFailure()) return;
    ej_once();
    base_ = ej_registered_count();
  }
  void TearDown() override {
    EXPECT_TRUE(eventually([&] { return ej_registered_count() == base_; }, 10000)) << "an ejector stayed registered";
    OpEnv::TearDown();
  }

  int32_t *seq(int n, int from) {
    auto *a = static_cast<int32_t *>(mc_alloc0(mc(), sizeof(int32_t) * static_cast<size_t>(n + 1)));
    for (int i = 0; i < n; i++) a[i] = from + i;
    return a;
  }
  int32_t *i8_types(int n) {
    auto *a = static_cast<int32_t *>(mc_alloc0(mc(), sizeof(int32_t) * static_cast<size_t>(n + 1)));
    for (int i = 0; i < n; i++) a[i] = TID_I8;
    return a;
  }
  SubLkCmp *cmp_fns(int n) {
    auto *a = static_cast<SubLkCmp *>(mc_alloc0(mc(), sizeof(SubLkCmp) * static_cast<size_t>(n + 1)));
    for (int i = 0; i < n; i++) a[i] = cmp_i8;
    return a;
  }

  // Main rows (k, x1, x2) and sub-query rows (k, y1, y2): correlated on k
  // with the compare keys x1.. against y1.. (nl of them), or with same_keys
  // uncorrelated, the compare keys as the hash keys.
  Outcome serial(const KindOp &ko, int dir, const Rows &main, const Rows &sub) {
    WsBuild wb;
    MemRows *o = input(3, main), *s = input(3, sub);
    std::vector<Eval *> left;
    for (int i = 0; i < ko.nl; i++) left.push_back(col(o, 1 + i));
    Eval **le = evals(left);
    HashLink *h = make<HashLink>(mc(), ko.kind, ko.op, o, s, ko.nl, le, seq(ko.nl, 1), i8_types(ko.nl),
                                 cmp_fns(ko.nl), ko.same_keys, ko.same_keys ? ko.nl : 1,
                                 ko.same_keys ? le : evals({col(o, 0)}), nullptr, nullptr, 0, SLK_KEYED,
                                 static_cast<uint16_t>(5), static_cast<uint16_t>(1));
    h->dir = dir;
    char *ws = workspace();
    Outcome out;
    h->init(ws);
    try {
      if (h->begin(ws)) out.rows = rest(h, ws);
    } catch (const ZPEx &e) {
      out.error = e.number;
    }
    h->stop(ws);
    h->clean(ws);
    std::sort(out.rows.begin(), out.rows.end());
    return out;
  }

  // The same over two workers storing `side`. The routing hash covers the
  // correlation keys (the compare keys when they are the hash keys); under
  // NOT IN every sub-query row goes to both workers, as the creator routes
  // them.
  Outcome parallel(const KindOp &ko, int side, const Rows &main, const Rows &sub,
                   uint32_t (*hash)(const std::vector<Key> &, int, int) = few_hash, bool x2_zero = false,
                   bool via_creator = false, int sub_producers = 1) {
    const uint64_t qid = next_qid.fetch_add(1);
    const uint16_t node = static_cast<uint16_t>(my_node_id);
    std::vector<PE> two{{node, 0}, {node, 1}};
    MemRows *o = input(3, main), *s = input(3, sub);
    o->input_no = 1;
    s->input_no = 2;
    std::vector<Eval *> left;
    for (int i = 0; i < ko.nl; i++) left.push_back(col(o, 1 + i));
    Eval **le = evals(left);
    Eval **ke = ko.same_keys ? le : evals({col(o, 0)});
    Eval *filter = nullptr;
    if (x2_zero) {
      filter = cmp("=", col(o, 2), ci8(0));
      filter->type = TID_BOOL;
    }
    const int hf = ko.same_keys ? 1 : 0, hn = ko.same_keys ? ko.nl : 1;
    const bool broadcast = ko.kind == SUBLK_ALL && ko.same_keys;
    EjResult *r = new_ejector<EjResult>(qid, 3);
    r->started = 1;
    r->in_pipes[0].producers_left = 2;
    reg_ejector(r);
    if (via_creator) {
      // The creation call as the serial operator's parallel run makes it.
      const EjCreateFn saved = ej_create_fn;
      ej_create_fn = ej_create_local;
      try {
        rmc_cre_hashlink_ej(workspace(), qid, 2, 3, 1, 6, 2, two.data(), PE{node, 0}, 0, nullptr, 0, nullptr, filter,
                            nullptr, ko.kind, ko.op, ko.nl, le, seq(ko.nl, 1), i8_types(ko.nl), ko.same_keys, hn, ke,
                            0, 0, 1, 1, side);
      } catch (...) {
        ej_create_fn = saved;
        unreg_ejector(r);
        delete_ejector(r);
        throw;
      }
      ej_create_fn = saved;
      // The plan's workspace length the collector would have set; the
      // workers start only with their first input.
      for (uint8_t w = 0; w < 2; w++) {
        DataEj *j = get_data_ej(qid, 2, w);
        EXPECT_NE(j, nullptr);
        if (j == nullptr) continue;
        EXPECT_EQ(j->tag, TAG_HASHLINK_EJ);
        j->ws_size = static_cast<uint32_t>(ws_counter() + 1024);
      }
    } else {
      for (uint8_t w = 0; w < 2; w++) {
        EjCommon c{qid, 2, 3, w, 1, 6, 0, 2, two.data(), PE{node, 0}, 0, nullptr, 0, nullptr, filter};
        auto *j = new_ejector<HashLinkEj>(c, ko.kind, ko.op, ko.nl, le, seq(ko.nl, 1), i8_types(ko.nl),
                                          ko.same_keys, hn, ke, nullptr, 1, sub_producers, side);
        j->ws_size = static_cast<uint32_t>(ws_counter() + 1024);
        reg_ejector(j);
      }
    }
    FeedEj *feeds[2];
    for (int i = 0; i < 2; i++) {
      // Feed 0 is input 1 (the main rows), feed 1 input 2.
      EjCommon c{qid, 1, 2, 0, static_cast<uint16_t>(i + 1), 1, 0, 2, two.data(), PE{node, 0}, 0, nullptr, 0,
                 nullptr, nullptr};
      feeds[i] = new_ejector<FeedEj>(c);
      feeds[i]->lpu = static_cast<uint8_t>(100 + i);
      reg_ejector(feeds[i]);
    }
    std::thread feeder([&] {
      // The stored side first, as a producer tree would deliver it.
      const int order[2] = {side == 0 ? 1 : 0, side == 0 ? 0 : 1};
      for (int i : order) {
        if (i == 1 && sub_producers == 0) continue;
        const Rows &rows = i == 0 ? main : sub;
        const int from = i == 0 ? (ko.same_keys ? 1 : 0) : hf;
        for (const auto &row : rows) {
          Img img(row);
          const uint32_t h = hash(row, from, hn);
          if (i == 1 && broadcast) {
            for (int k = 0; k < 2; k++) feeds[i]->eject_data(k, h, img.row, static_cast<int>(img.cell.len));
          } else {
            feeds[i]->eject_data(static_cast<int>(h % 2), h, img.row, static_cast<int>(img.cell.len));
          }
        }
        feeds[i]->end_eject();
      }
    });
    Outcome out;
    try {
      for (const SRow *row; (row = r->get_srow(1)) != nullptr;) out.rows.push_back({col_of(row, 0), col_of(row, 1), col_of(row, 2)});
    } catch (const ZPEx &e) {
      out.error = e.number;
    }
    feeder.join();
    for (FeedEj *f : feeds) {
      unreg_ejector(f);
      delete_ejector(f);
    }
    unreg_ejector(r);
    delete_ejector(r);
    std::sort(out.rows.begin(), out.rows.end());
    return out;
  }

  int base_ = 0;
};

// The case table: each kind (the compare kinds with "=" over one compare
// key), each stored side, for a main row whose key is NULL or meets 0, 1
// or 2 sub-query rows, one of them equal in its compare value.
TEST_F(HLinkEjTest, EveryKindSideAndMatchCountEqualsTheSerialJoin) {
  const Rows sub = {{2, 5, 0}, {3, 5, 0}, {3, 6, 0}, {N, 5, 0}};
  const struct {
    const char *what;
    Rows main;
  } cells[] = {{"NULL key", {{N, 5, 0}}}, {"0 matches", {{1, 5, 0}}}, {"1 match", {{2, 5, 0}}},
               {"2 matches", {{3, 5, 0}}}};
  for (int kind = SUBLK_EXISTS; kind <= SUBLK_UNIQUE; kind++) {
    const bool compares = kind >= SUBLK_ALL && kind <= SUBLK_ROW;
    const KindOp ko{static_cast<SubLkT>(kind), compares ? ROP_EQ : ROP_NONE, compares ? 1 : 0, false};
    for (int side : {0, 1})
      for (const auto &c : cells) {
        SCOPED_TRACE("kind " + std::to_string(kind) + " side " + std::to_string(side) + " " + c.what);
        const Outcome want = serial(ko, side, c.main, sub);
        const Outcome got = parallel(ko, side, c.main, sub);
        EXPECT_EQ(got, want) << "got " << show(got) << "\nwant " << show(want);
      }
  }
  // What the table holds, spelled out for both sides: UNIQUE keeps a row
  // with no match and one with one match; EXISTS-ONE over two matches is
  // 960; NOT EXISTS keeps a NULL key; IN drops it.
  for (int side : {0, 1}) {
    SCOPED_TRACE(side);
    const KindOp uniq{SUBLK_UNIQUE, ROP_NONE, 0, false};
    EXPECT_EQ(parallel(uniq, side, {{1, 5, 0}, {2, 5, 0}, {3, 5, 0}}, sub).rows, (Rows{{1, 5, 0}, {2, 5, 0}}));
    EXPECT_EQ(parallel({SUBLK_EXISTS_ONE, ROP_NONE, 0, false}, side, {{3, 5, 0}}, sub).error, ERR_SUBQ_CANDIDATES);
    EXPECT_EQ(parallel({SUBLK_NOT_EXISTS, ROP_NONE, 0, false}, side, {{N, 5, 0}}, sub).rows, (Rows{{N, 5, 0}}));
    EXPECT_TRUE(parallel({SUBLK_ANY, ROP_EQ, 1, false}, side, {{N, 5, 0}}, sub).rows.empty());
  }
}

// Main rows with NULL keys and compare values, duplicates; sub-query rows
// with several matches per key, NULLs in keys and compare columns.
const Rows kMain = {{1, 5, 5}, {1, 3, N}, {2, N, N}, {2, 7, 1}, {3, 4, 4}, {N, 5, 5}, {4, 1, 2}, {1, 5, 5}, {6, 9, 9}};
const struct Fixture {
  const char *name;
  Rows main, sub;
} kFixtures[] = {
    {"several matches", kMain,
     {{1, 5, 5}, {1, 2, N}, {2, 7, 1}, {2, 7, 1}, {3, N, 4}, {N, 5, 5}, {5, 1, 1}, {4, 1, 2}, {4, 0, 3}}},
    {"one match per key", kMain, {{1, 5, 6}, {2, 7, 1}, {3, 4, 4}, {4, N, 2}, {7, 1, 1}}},
    {"a row of NULLs", kMain, {{1, N, N}, {2, 7, 1}, {3, 3, 9}}},
    {"partial NULLs only", {{1, 5, 5}, {2, 1, N}, {3, N, N}, {4, 3, 4}, {5, 2, 5}}, {{1, 1, N}, {3, N, 5}}},
    {"empty sub-query", kMain, {}},
    {"empty main", {}, kMain},
};

std::vector<KindOp> kind_ops() {
  std::vector<KindOp> v;
  for (SubLkT k : {SUBLK_EXISTS, SUBLK_EXISTS_ONE, SUBLK_NOT_EXISTS, SUBLK_UNIQUE}) v.push_back({k, ROP_NONE, 0, false});
  for (ROp op : {ROP_EQ, ROP_GT, ROP_LT, ROP_GE, ROP_LE, ROP_NE}) {
    for (int nl : {1, 2}) {
      v.push_back({SUBLK_ALL, op, nl, false});
      v.push_back({SUBLK_ANY, op, nl, false});
      v.push_back({SUBLK_ROW, op, nl, false});
    }
    v.push_back({SUBLK_COMPARE, op, 1, false});
  }
  for (int nl : {1, 2}) {
    v.push_back({SUBLK_ALL, ROP_NE, nl, true});  // NOT IN
    v.push_back({SUBLK_ANY, ROP_EQ, nl, true});  // IN
  }
  return v;
}

TEST_F(HLinkEjTest, EveryKindAndOperatorEqualsTheSerialJoin) {
  for (const Fixture &f : kFixtures)
    for (const KindOp &ko : kind_ops())
      for (int side : {0, 1}) {
        SCOPED_TRACE(std::string(f.name) + " kind " + std::to_string(ko.kind) + " op " + std::to_string(ko.op) +
                     " keys " + std::to_string(ko.nl) + (ko.same_keys ? " hashed" : " keyed") + " side " +
                     std::to_string(side));
        const Outcome want = serial(ko, side, f.main, f.sub);
        const Outcome got = parallel(ko, side, f.main, f.sub);
        EXPECT_EQ(got, want) << "got " << show(got) << "\nwant " << show(want);
      }
}

// The filter (x2 = 0) applies to the main rows the sub-link passes, on
// both sides, whatever the kind.
TEST_F(HLinkEjTest, FilterAppliesToPassedRows) {
  const Rows main = {{1, 5, 0}, {2, 5, 1}, {3, 5, 0}, {N, 5, 0}};
  const Rows sub = {{1, 0, 0}, {2, 0, 0}};
  for (int side : {0, 1}) {
    SCOPED_TRACE(side);
    EXPECT_EQ(parallel({SUBLK_EXISTS, ROP_NONE, 0, false}, side, main, sub, few_hash, true).rows, (Rows{{1, 5, 0}}));
    EXPECT_EQ(parallel({SUBLK_NOT_EXISTS, ROP_NONE, 0, false}, side, main, sub, few_hash, true).rows,
              (Rows{{N, 5, 0}, {3, 5, 0}}));
  }
}

// A sub-query input without producers is empty: NOT EXISTS and NOT IN
// keep every main row, EXISTS and IN none, on both sides.
TEST_F(HLinkEjTest, SubQueryWithoutProducersIsEmpty) {
  const Rows main = {{1, 5, 0}, {N, N, 0}};
  for (int side : {0, 1}) {
    SCOPED_TRACE(side);
    EXPECT_EQ(parallel({SUBLK_NOT_EXISTS, ROP_NONE, 0, false}, side, main, {}, few_hash, false, false, 0).rows,
              (Rows{{N, N, 0}, {1, 5, 0}}));
    EXPECT_EQ(parallel({SUBLK_ALL, ROP_NE, 1, true}, side, main, {}, few_hash, false, false, 0).rows,
              (Rows{{N, N, 0}, {1, 5, 0}}));
    EXPECT_TRUE(parallel({SUBLK_EXISTS, ROP_NONE, 0, false}, side, main, {}, few_hash, false, false, 0).rows.empty());
  }
}

// The creator makes one worker per PE from the operator's creation call,
// which then gives what the workers made here give; a kind it does not
// serve is refused with 245 and leaves nothing registered.
TEST_F(HLinkEjTest, CreatorServesTheCall) {
  const Fixture &f = kFixtures[0];
  for (const KindOp &ko : {KindOp{SUBLK_NOT_EXISTS, ROP_NONE, 0, false}, KindOp{SUBLK_ALL, ROP_NE, 2, true},
                           KindOp{SUBLK_COMPARE, ROP_GE, 1, false}})
    for (int side : {0, 1}) {
      SCOPED_TRACE("kind " + std::to_string(ko.kind) + " side " + std::to_string(side));
      EXPECT_EQ(parallel(ko, side, f.main, f.sub, few_hash, false, true), serial(ko, side, f.main, f.sub));
    }
  // The workers above leave the registry from their own threads, after
  // their rows were read: the count is taken once they have all gone.
  ASSERT_TRUE(eventually([&] { return ej_registered_count() == base_; }, 10000)) << "an ejector stayed registered";
  const int before = ej_registered_count();
  try {
    parallel({SUBLK_MATCH, ROP_NONE, 0, false}, 0, f.main, f.sub, few_hash, false, true);
    ADD_FAILURE() << "kind 9 was served";
  } catch (const ZPEx &e) {
    EXPECT_EQ(e.number, ERR_NO_SUPPORT);
  }
  EXPECT_EQ(ej_registered_count(), before);
}

// Rows of k from..from+n-1 whose compare values equal k: nothing else in
// the fixtures shares their keys or values.
Rows padding(int64_t from, int n) {
  Rows r;
  for (int64_t i = 0; i < n; i++) r.push_back({from + i, from + i, from + 3 * i + 1});
  return r;
}

// The workers' stores get a quota of kQuota blocks while they run: enough
// padding rows on each side pass the arena and the quota on either worker,
// while a partition still fits when it is loaded.
constexpr int kQuota = 8;
class HLinkEjSpillTest : public HLinkEjTest {
 protected:
  void SetUp() override {
    HLinkEjTest::SetUp();
    saved_once_ = max_sga_once;
  }
  void TearDown() override {
    max_sga_once = saved_once_;
    HLinkEjTest::TearDown();
  }
  static int pad_rows() {
    int bs = 0;
    get_sga_mem_info(nullptr, nullptr, nullptr, &bs);
    return 2 * (HASH_SMALL_ROWS + kQuota * bs / 40 + 500);
  }
  Outcome spilled(const KindOp &ko, int side, const Rows &main, const Rows &sub) {
    max_sga_once = kQuota;
    Outcome o = parallel(ko, side, main, sub, mixed_hash);
    max_sga_once = saved_once_;
    return o;
  }
  int saved_once_ = 0;
};

// Both inputs past the stores' quota on either worker (partition mode on
// whichever side is stored): every kind and the NOT IN
// and IN forms give what the serial join gives in memory, the rows kept
// aside by NOT IN included.
TEST_F(HLinkEjSpillTest, PartitionModeEqualsTheSerialJoin) {
  const Rows pm = padding(1000000, pad_rows()), ps = padding(10000, pad_rows());
  struct Case {
    const Fixture *f;
    KindOp ko;
  };
  std::vector<Case> cases;
  for (const Fixture *f : {&kFixtures[0], &kFixtures[3]})
    for (const KindOp &ko : {KindOp{SUBLK_EXISTS, ROP_NONE, 0, false}, KindOp{SUBLK_NOT_EXISTS, ROP_NONE, 0, false},
                             KindOp{SUBLK_UNIQUE, ROP_NONE, 0, false}, KindOp{SUBLK_ALL, ROP_GT, 1, false},
                             KindOp{SUBLK_ROW, ROP_EQ, 1, false}, KindOp{SUBLK_ALL, ROP_NE, 2, true},
                             KindOp{SUBLK_ANY, ROP_EQ, 2, true}})
      cases.push_back({f, ko});
  // A sub-query row of NULLs, read only after rows were spilled.
  cases.push_back({&kFixtures[2], {SUBLK_ALL, ROP_NE, 1, true}});
  for (const Case &c : cases) {
    const Fixture *f = c.f;
    const KindOp &ko = c.ko;
    // The padding first: the fixture's sub-query rows come after rows of
    // either side were spilled.
    Rows main = f->main, sub = ps;
    main.insert(main.end(), pm.begin(), pm.end());
    sub.insert(sub.end(), f->sub.begin(), f->sub.end());
    for (int side : {0, 1}) {
      SCOPED_TRACE(std::string(f->name) + " kind " + std::to_string(ko.kind) + " keys " + std::to_string(ko.nl) +
                   (ko.same_keys ? " hashed" : " keyed") + " side " + std::to_string(side));
      const Outcome want = serial(ko, side, main, sub);
      const Outcome got = spilled(ko, side, main, sub);
      EXPECT_EQ(got.error, want.error);
      EXPECT_EQ(got.rows.size(), want.rows.size()) << "got " << show(got) << "\nwant " << show(want);
      EXPECT_TRUE(got == want);
    }
  }
}

// The row comparison over two compare keys: "<>" over pairs that each hold
// a NULL is FALSE; ">=" over equal pairs TRUE, ">" FALSE; an order decided
// before a NULL holds, one after it does not.
TEST_F(HLinkEjTest, LinkTestTruthTable) {
  const uint16_t node = static_cast<uint16_t>(my_node_id);
  MemRows *o = input(3, {});
  o->input_no = 1;
  Eval **le = evals({col(o, 1), col(o, 2)});
  const struct {
    ROp op;
    std::vector<Key> x, y;
    bool want;
  } cases[] = {
      {ROP_NE, {N, 1}, {2, N}, false}, {ROP_NE, {N, N}, {N, N}, false}, {ROP_NE, {1, N}, {2, N}, true},
      {ROP_GE, {3, 4}, {3, 4}, true},  {ROP_GT, {3, 4}, {3, 4}, false}, {ROP_LE, {3, 4}, {3, 4}, true},
      {ROP_GT, {4, N}, {3, 9}, true},  {ROP_GT, {3, N}, {3, 1}, false}, {ROP_EQ, {3, 4}, {3, N}, false},
      {ROP_EQ, {3, 4}, {3, 4}, true},  {ROP_LT, {2, 9}, {3, 0}, true},  {ROP_NONE, {1, 1}, {1, 1}, false},
  };
  PE pe{node, 0};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.op) + " case");
    EjCommon ec{next_qid.fetch_add(1), 2, 3, 0, 1, 6, 0, 1, &pe, pe, 0, nullptr, 0, nullptr, nullptr};
    auto *j = new_ejector<HashLinkEj>(ec, SUBLK_ANY, c.op, 2, le, seq(2, 1), i8_types(2), false, 1,
                                      evals({col(o, 0)}), nullptr, 1, 1, 0);
    for (int i = 0; i < 2; i++) {
      j->cmp_vals[i] = ZPVar{};
      if (c.x[i]) {
        j->cmp_vals[i].flags = VAR_NOTNULL;
        j->cmp_vals[i].len = 8;
        j->cmp_vals[i].val.i8 = *c.x[i];
      }
    }
    Img sub({0, c.y[0], c.y[1]});
    EXPECT_EQ(j->link_test(sub.row), c.want);
    delete_ejector(j);
  }
}

}  // namespace hlink_test
