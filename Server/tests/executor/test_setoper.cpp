// The set-operation operator: UNION, INTERSECT and EXCEPT against results
// worked out by hand, in memory and in partition mode (a row-store quota of
// four blocks and enough distinct rows to leave it), INTERSECT ALL and
// EXCEPT ALL by their multiset counts; an empty left input
// under INTERSECT; UNION ALL streaming the children's own value arrays; a
// second begin after stop; the abort request; the parallel run.
//
// Composite columns are not tested here: the object types are not part of
// the build yet, so no composite value can be packed in a unit test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "executor/setoper.h"
#include "frame/codecs.h"
#include "frame/containers.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "op_env.h"
#include "zp_raised.h"

namespace setoper_test {

using ej_mock::cell_i8;
using ej_mock::cell_null;
using ej_mock::cell_str;
using ej_mock::EjRecorder;
using ej_mock::MemCell;
using ej_mock::MemRows;

using Cells = std::vector<std::vector<MemCell>>;
// A row as read back: each column NULL or its bytes.
using Out = std::vector<std::optional<std::string>>;

Out key_of(const std::vector<MemCell> &r) {
  Out o;
  for (const MemCell &c : r) o.push_back(c.null ? std::nullopt : std::optional<std::string>(c.bytes));
  return o;
}

std::vector<Out> sorted(std::vector<Out> v) {
  std::sort(v.begin(), v.end());
  return v;
}

class SetOperTest : public op_env::OpEnv {
 protected:
  void SetUp() override {
    OpEnv::SetUp();
    saved_once_ = max_sga_once;
    saved_parti_ = hash_parti_num;
  }
  void TearDown() override {
    max_sga_once = saved_once_;
    hash_parti_num = saved_parti_;
    OpEnv::TearDown();
  }

  SetOper *setop(MemRows *l, MemRows *r, SetOpT op, bool all) {
    return make<SetOper>(mc(), l, r, op, all, uint16_t{7}, uint16_t{1});
  }
  static Out row_of(Scan *op, char *ws) {
    Out o;
    ZPVar *v = op_values(op, ws);
    for (int i = 0; i < op->target_num; i++)
      o.push_back(var_is_null(&v[i]) ? std::nullopt
                                     : std::optional<std::string>(std::string(var_data(&v[i]), v[i].len)));
    return o;
  }
  static std::vector<Out> rest(Scan *op, char *ws) {
    std::vector<Out> out;
    while (op->next(ws)) out.push_back(row_of(op, ws));
    return out;
  }

  int saved_once_ = 0;
  int saved_parti_ = 16;
};

std::vector<MemCell> r2(MemCell a, MemCell b) { return {std::move(a), std::move(b)}; }

// Distinct rows (n, "f") with n from 1000000 on, none equal to a case row:
// with them in the left input the table leaves the row store's arena and
// its quota, so the case rows go through the partition files.
Cells filler(int n) {
  Cells c;
  for (int i = 0; i < n; i++) c.push_back(r2(cell_i8(1000000 + i), cell_str("f")));
  return c;
}

// Each case in memory and in partition mode. In partition mode the filler
// rows join the left input; they come out under UNION and EXCEPT (they are
// not in the right input) and not under INTERSECT.
TEST_F(SetOperTest, CasesInMemoryAndInPartitionMode) {
  const auto one = [](int64_t x) { return r2(cell_i8(x), cell_str("v")); };
  struct Case {
    const char *what;
    SetOpT op;
    bool all;
    Cells left, right, want;
  };
  const std::vector<Case> cases = {
      {"a row three times in each input, once under UNION", SETOPT_UNION, false,
       {one(1), one(1), one(1)}, {one(1), one(2), one(1), one(1)}, {one(1), one(2)}},
      {"(NULL, 1) in both inputs is one row under INTERSECT", SETOPT_INTERSECT, false,
       {r2(cell_null(), cell_i8(1)), r2(cell_null(), cell_i8(2))},
       {r2(cell_null(), cell_i8(1)), r2(cell_i8(1), cell_null())}, {r2(cell_null(), cell_i8(1))}},
      {"(NULL, 1) in both inputs is gone under EXCEPT", SETOPT_EXCEPT, false,
       {r2(cell_null(), cell_i8(1)), r2(cell_null(), cell_i8(1)), r2(cell_null(), cell_i8(2))},
       {r2(cell_null(), cell_i8(1))}, {r2(cell_null(), cell_i8(2))}},
      {"'A' and 'a' stay two rows under UNION", SETOPT_UNION, false,
       {r2(cell_i8(1), cell_str("A"))}, {r2(cell_i8(1), cell_str("a"))},
       {r2(cell_i8(1), cell_str("A")), r2(cell_i8(1), cell_str("a"))}},
      {"'A' and 'a' do not meet under INTERSECT", SETOPT_INTERSECT, false,
       {r2(cell_i8(1), cell_str("A"))}, {r2(cell_i8(1), cell_str("a"))}, {}},
      {"INTERSECT", SETOPT_INTERSECT, false,
       {one(1), one(1), one(2), one(3)}, {one(1), one(1), one(1), one(3), one(4)}, {one(1), one(3)}},
      {"INTERSECT ALL keeps min(m, n) copies", SETOPT_INTERSECT, true,
       {one(1), one(1), one(2), one(3), one(1), one(3)}, {one(1), one(1), one(3), one(4), one(1), one(1)},
       {one(1), one(1), one(1), one(3)}},
      {"EXCEPT ALL keeps max(m - n, 0) copies", SETOPT_EXCEPT, true,
       {one(1), one(1), one(2), one(2), one(3), one(1), one(4)}, {one(3), one(2), one(4), one(4), one(1)},
       {one(1), one(1), one(2)}},
      {"(NULL, 1) three times against twice: two under INTERSECT ALL", SETOPT_INTERSECT, true,
       {r2(cell_null(), cell_i8(1)), r2(cell_null(), cell_i8(1)), r2(cell_null(), cell_i8(1))},
       {r2(cell_null(), cell_i8(1)), r2(cell_null(), cell_i8(1))},
       {r2(cell_null(), cell_i8(1)), r2(cell_null(), cell_i8(1))}},
      {"(NULL, 1) three times against twice: one under EXCEPT ALL", SETOPT_EXCEPT, true,
       {r2(cell_null(), cell_i8(1)), r2(cell_null(), cell_i8(1)), r2(cell_null(), cell_i8(1))},
       {r2(cell_null(), cell_i8(1)), r2(cell_null(), cell_i8(1))}, {r2(cell_null(), cell_i8(1))}},
      {"EXCEPT ALL of an empty right input: every left row", SETOPT_EXCEPT, true,
       {one(1), one(2), one(1)}, {}, {one(1), one(2), one(1)}},
      {"EXCEPT of an empty right input: the distinct left rows", SETOPT_EXCEPT, false,
       {one(1), one(2), one(1), one(2)}, {}, {one(1), one(2)}},
      {"INTERSECT of an empty right input: none", SETOPT_INTERSECT, false, {one(1), one(2)}, {}, {}},
      {"UNION of an empty left input: the distinct right rows", SETOPT_UNION, false,
       {}, {one(5), one(5), one(6)}, {one(5), one(6)}},
  };
  hash_parti_num = 64;
  const Cells fill = filler(5000);
  for (bool spill : {false, true}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.what) + (spill ? " (partition mode)" : " (memory)"));
      max_sga_once = spill ? 4 : saved_once_;
      Cells left = c.left;
      std::vector<Out> want;
      for (const auto &r : c.want) want.push_back(key_of(r));
      if (spill) {
        left.insert(left.end(), fill.begin(), fill.end());
        if (c.op != SETOPT_INTERSECT)
          for (const auto &r : fill) want.push_back(key_of(r));
      }
      SetOper *so = setop(input_cells(2, left), input_cells(2, c.right), c.op, c.all);
      char *ws = workspace();
      so->init(ws);
      std::vector<Out> got;
      if (so->begin(ws)) got = rest(so, ws);
      EXPECT_EQ(so->so_state(ws)->parti_mode, spill ? 1 : 0);
      so->stop(ws);
      so->clean(ws);
      EXPECT_EQ(sorted(got), sorted(want));
    }
  }
}

// Larger inputs overlapping by half, every row twice in the left input:
// the three operations, and INTERSECT ALL and EXCEPT ALL, in partition mode
// against their ranges.
TEST_F(SetOperTest, OverlappingInputsInPartitionMode) {
  hash_parti_num = 64;
  max_sga_once = 4;
  const int n = 6000;
  Cells l, r;
  for (int i = 0; i < n; i++) {
    l.push_back(r2(cell_i8(i), cell_str("k")));
    l.push_back(r2(cell_i8(n - 1 - i), cell_str("k")));
    r.push_back(r2(cell_i8(n / 2 + i), cell_str("k")));
  }
  const auto range = [](int a, int b) {
    std::vector<Out> v;
    for (int i = a; i < b; i++) v.push_back(key_of(r2(cell_i8(i), cell_str("k"))));
    return v;
  };
  const auto cat = [](std::vector<Out> a, const std::vector<Out> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    SetOpT op;
    bool all;
    std::vector<Out> want;
  };
  // With ALL a left row counts twice against a right row once.
  for (const Case &c : {Case{SETOPT_UNION, false, range(0, n + n / 2)},
                        Case{SETOPT_INTERSECT, false, range(n / 2, n)}, Case{SETOPT_EXCEPT, false, range(0, n / 2)},
                        Case{SETOPT_INTERSECT, true, range(n / 2, n)},
                        Case{SETOPT_EXCEPT, true, cat(cat(range(0, n / 2), range(0, n / 2)), range(n / 2, n))}}) {
    SCOPED_TRACE(std::to_string(c.op) + (c.all ? " all" : ""));
    SetOper *so = setop(input_cells(2, l), input_cells(2, r), c.op, c.all);
    char *ws = workspace();
    so->init(ws);
    ASSERT_TRUE(so->begin(ws));
    EXPECT_EQ(so->so_state(ws)->parti_mode, 1);
    auto got = rest(so, ws);
    so->stop(ws);
    so->clean(ws);
    EXPECT_EQ(sorted(got), sorted(c.want));
  }
}

// INTERSECT and EXCEPT with an empty left input return no rows and never
// begin the right input; UNION does read it.
TEST_F(SetOperTest, EmptyLeftInputLeavesTheRightOneUnread) {
  for (SetOpT op : {SETOPT_INTERSECT, SETOPT_EXCEPT}) {
    MemRows *l = input_cells(1, {});
    MemRows *r = input_cells(1, {{cell_i8(1)}});
    SetOper *so = setop(l, r, op, false);
    char *ws = workspace();
    so->init(ws);
    EXPECT_FALSE(so->begin(ws));
    so->stop(ws);
    so->clean(ws);
    EXPECT_EQ(l->begins, 1);
    EXPECT_EQ(r->begins, 0) << op;
  }
  MemRows *l = input_cells(1, {});
  MemRows *r = input_cells(1, {{cell_i8(1)}});
  EXPECT_EQ(drain(setop(l, r, SETOPT_UNION, false)).size(), 1u);
}

// UNION ALL hands out the children's own value arrays, the left input's
// rows first, and begins the right input only once the left one has ended;
// an empty left input goes straight to the right one, two empty inputs
// give no row.
TEST_F(SetOperTest, UnionAllStreamsTheChildrensValues) {
  MemRows *l = input_cells(1, {{cell_i8(1)}, {cell_i8(1)}});
  MemRows *r = input_cells(1, {{cell_i8(1)}, {cell_i8(2)}});
  SetOper *so = setop(l, r, SETOPT_UNION, true);
  char *ws = workspace();
  so->init(ws);
  ASSERT_TRUE(so->begin(ws));
  for (int i = 0; i < 2; i++) {
    ASSERT_TRUE(so->next(ws));
    EXPECT_EQ(op_values(so, ws), op_values(l, ws));
    EXPECT_EQ(r->begins, 0);
  }
  std::vector<Out> tail;
  while (so->next(ws)) {
    EXPECT_EQ(op_values(so, ws), op_values(r, ws));
    tail.push_back(row_of(so, ws));
  }
  EXPECT_EQ(tail, (std::vector<Out>{key_of({cell_i8(1)}), key_of({cell_i8(2)})}));
  EXPECT_EQ(l->stops, 1);
  EXPECT_EQ(r->begins, 1);
  so->stop(ws);
  so->clean(ws);
  EXPECT_EQ(r->stops, 1) << "the right input is stopped once";

  MemRows *empty = input_cells(1, {});
  EXPECT_EQ(drain(setop(empty, input_cells(1, {{cell_i8(3)}}), SETOPT_UNION, true)).size(), 1u);
  EXPECT_TRUE(drain(setop(input_cells(1, {}), input_cells(1, {}), SETOPT_UNION, true)).empty());
}

// In memory the rows come out in bucket order (the row hash modulo the
// fixed bucket count, bucket 0 first) and, within a bucket, the latest
// added first; INTERSECT ALL gives a row's copies one after the other.
// With 4,000 distinct rows some buckets hold several. The row hash is
// worked out here from its definition: tag_hash over each column's bytes,
// chained from 0.
TEST_F(SetOperTest, MemoryModeGivesBucketOrder) {
  Cells l, r;
  for (int64_t i = 0; i < 4000; i++) l.push_back(r2(cell_i8((i * 1103515245 + 12345) % 2147483648), cell_str("f")));
  for (size_t i = 0; i < l.size(); i += 2) r.push_back(l[i]);
  const Cells once = r;  // rows r holds are in l twice, and in r twice
  l.insert(l.end(), once.begin(), once.end());
  r.insert(r.end(), once.begin(), once.end());
  const auto bucket = [](const Out &o) {
    int32_t h = 0;
    for (const auto &c : o) h = c ? tag_hash(h, c->data(), static_cast<int>(c->size())) : tag_hash(h, nullptr, 0);
    return static_cast<uint32_t>(h) % SetOper::kMemBuckets;
  };
  std::map<Out, size_t> first;  // the row's position of first reading
  for (const auto &row : l) first.emplace(key_of(row), first.size());
  struct Case {
    SetOpT op;
    bool all;
    size_t rows;
  };
  for (const Case &c : {Case{SETOPT_UNION, false, 4000}, Case{SETOPT_INTERSECT, true, 4000}, Case{SETOPT_EXCEPT, false, 2000}}) {
    SCOPED_TRACE(c.op);
    SetOper *so = setop(input_cells(2, l), input_cells(2, r), c.op, c.all);
    char *ws = workspace();
    so->init(ws);
    std::vector<Out> got;
    if (so->begin(ws)) got = rest(so, ws);
    EXPECT_EQ(so->so_state(ws)->parti_mode, 0);
    so->stop(ws);
    so->clean(ws);
    ASSERT_EQ(got.size(), c.rows);
    int together = 0;
    for (size_t i = 1; i < got.size(); i++) {
      const uint32_t a = bucket(got[i - 1]), b = bucket(got[i]);
      ASSERT_LE(a, b) << "row " << i;
      if (got[i - 1] == got[i]) continue;
      if (a == b) {
        together++;
        EXPECT_GT(first[got[i - 1]], first[got[i]]) << "row " << i << ": the latest added first";
      }
    }
    EXPECT_GT(together, 0) << "some bucket holds several rows";
  }
}

// A begin after stop reads the inputs again and gives the same rows, in
// memory, in partition mode and with ALL (every left row twice, so that
// INTERSECT ALL and EXCEPT ALL repeat rows); so does a begin without stop
// after the last row.
TEST_F(SetOperTest, BeginAfterStopGivesTheSameRows) {
  hash_parti_num = 64;
  Cells l = filler(6000), r;
  l.insert(l.end(), l.begin(), l.begin() + 6000);
  for (int i = 0; i < 6000; i += 3) r.push_back(r2(cell_i8(1000000 + i), cell_str("f")));
  for (bool spill : {false, true}) {
    for (SetOpT op : {SETOPT_UNION, SETOPT_INTERSECT, SETOPT_EXCEPT}) {
      for (bool all : {false, true}) {
        SCOPED_TRACE(std::to_string(op) + (all ? " all" : "") + (spill ? " spill" : ""));
        max_sga_once = spill ? 4 : saved_once_;
        SetOper *so = setop(input_cells(2, l), input_cells(2, r), op, all);
        char *ws = workspace();
        so->init(ws);
        std::vector<Out> pass[3];
        for (int i = 0; i < 3; i++) {
          ASSERT_TRUE(so->begin(ws));
          pass[i] = rest(so, ws);
          if (i != 1) so->stop(ws);
        }
        so->clean(ws);
        EXPECT_FALSE(pass[0].empty());
        EXPECT_EQ(sorted(pass[0]), sorted(pass[1])) << "after stop";
        EXPECT_EQ(sorted(pass[0]), sorted(pass[2])) << "without stop";
      }
    }
  }
}

// Abort request 101 during next: the operator stops itself (the streamed
// input too) and raises error 1 at level 4 with its message; another value
// is dropped.
TEST_F(SetOperTest, AbortDuringNext) {
  for (bool all : {false, true}) {
    SCOPED_TRACE(all);
    MemRows *l = input_cells(1, {{cell_i8(1)}, {cell_i8(2)}, {cell_i8(3)}});
    MemRows *r = input_cells(1, {{cell_i8(4)}});
    SetOper *so = setop(l, r, SETOPT_UNION, all);
    char *ws = workspace();
    so->init(ws);
    ASSERT_TRUE(so->begin(ws));
    ASSERT_TRUE(so->next(ws));
    curr_thd()->abort_code = 7;
    EXPECT_TRUE(so->next(ws));
    EXPECT_EQ(curr_thd()->abort_code, 0);
    int stops = l->stops;
    curr_thd()->abort_code = 101;
    int level = 0;
    EXPECT_EQ(zp_test::raised([&] { so->next(ws); }, &level), ERR_ABORT);
    EXPECT_EQ(level, 4);
    EXPECT_NE(std::string(curr_thd()->err_msg).find("当前事务被管理员中止"), std::string::npos);
    EXPECT_EQ(l->stops, stops + (all ? 1 : 0)) << "the streamed input is stopped";
    EXPECT_EQ(so->so_state(ws)->bucket_num, 0u) << "the table is released";
    so->clean(ws);
  }
}

// The parallel form: both inputs run with this step as their parent step
// and whole-row hash distribution, given one routing key per column (the
// columns' types); one creation call on every PE carrying the operation,
// the ALL flag, the column count and both producer counts; the PE count
// back.
TEST_F(SetOperTest, RunCreatesOneWorkerPerPe) {
  MemRows *l = input_cells(1, {});
  MemRows *r = input_cells(1, {});
  l->producers = 3;
  r->producers = 5;
  SetOper *so = setop(l, r, SETOPT_EXCEPT, true);
  PE pes[4] = {{1, 0}, {1, 1}, {2, 0}, {3, 2}};
  EjRecorder rec;
  XVector<EjeNode> start, result;
  char *ws = workspace();
  EXPECT_EQ(so->run(ws, 99, 4, pes, 11, PE{2, 1}, 6, 0, nullptr, start, &result), 4);
  for (MemRows *in : {l, r}) {
    ASSERT_EQ(in->runs.size(), 1u);
    EXPECT_EQ(in->runs[0].parent_step, 7u);
    EXPECT_EQ(in->runs[0].mode, 3);
    EXPECT_EQ(in->runs[0].key_num, so->target_num);
    EXPECT_FALSE(in->runs[0].result_list);
  }
  ASSERT_EQ(rec.calls.size(), 1u);
  const auto &c = rec.calls[0];
  EXPECT_EQ(c.call, "rmc_cre_setoper_ej");
  EXPECT_EQ(c.req.step, 7);
  EXPECT_EQ(c.req.parent_step, 11);
  EXPECT_EQ(c.req.mode, 6);
  EXPECT_EQ(c.pes.size(), 4u);
  EXPECT_EQ(c.num("op"), SETOPT_EXCEPT);
  EXPECT_EQ(c.num("all"), 1);
  EXPECT_EQ(c.num("count"), so->target_num);
  EXPECT_EQ(c.num("left_producers"), 3);
  EXPECT_EQ(c.num("right_producers"), 5);
  ASSERT_EQ(result.count, 4);
  EXPECT_EQ(result[3].node, 3);
  EXPECT_EQ(result[3].step, 7);
  EXPECT_EQ(result[3].slot, 2);
  start.clear();
  result.clear();
}

// The key bytes the set operations, DISTINCT and the sort's DISTINCT take:
// equal NUMERIC values of any scale agree and hash alike through the
// shorter canonical form, FLOAT -0 and 0 still agree, and other types keep
// their bytes and length.
TEST(SetOperKeys, EqualValuesAgreeAndHashAlike) {
  struct Case {
    TypeID type;
    std::string a, b;
    bool equal;
  } const cases[] = {
      {TID_NUM, std::string("\x01\x0a", 2), std::string("\x02\x64", 2), true},           // 1.0, 1.00
      {TID_NUM, std::string("\x00\x01", 2), std::string("\x03\xe8\x03", 3), true},       // 1, 1.000
      {TID_NUM, std::string("\x81\x00", 2), std::string("\x00\x00", 2), true},            // -0.0, 0
      {TID_NUM, std::string("\x81\x0a", 2), std::string("\x01\x0a", 2), false},           // -1.0, 1.0
      {TID_NUM, std::string("\x01\x0b", 2), std::string("\x02\x6e", 2), true},            // 1.1, 1.10
      {TID_NUM, std::string("\x01\x0b", 2), std::string("\x02\x6f", 2), false},           // 1.1, 1.11
      {TID_R8, std::string("\0\0\0\0\0\0\0\x80", 8), std::string(8, '\0'), true},    // -0, 0
      {TID_I4, std::string("\x01\0\0\0", 4), std::string("\x01\0", 2), false},          // bytes only
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " " << c.a.size() << "/" << c.b.size());
    const int la = static_cast<int>(c.a.size()), lb = static_cast<int>(c.b.size());
    EXPECT_EQ(key_bytes_agree(c.type, c.a.data(), la, c.b.data(), lb), c.equal);
    ZPVar va{}, vb{};
    var_set_bytes(&va, c.a.data(), static_cast<uint32_t>(la));
    var_set_bytes(&vb, c.b.data(), static_cast<uint32_t>(lb));
    va.flags |= VAR_NOTNULL;
    vb.flags |= VAR_NOTNULL;
    if (c.equal) {
      EXPECT_EQ(hash_value_key(3, &va, c.type), hash_value_key(3, &vb, c.type));
    }
    var_free(&va);
    var_free(&vb);
  }
  // The canonical form's length comes back; other types keep theirs.
  char buf[KEY_CANON_BUF];
  int len = 3;
  const char *k = key_bytes_canon(TID_NUM, "\x03\xe8\x03", &len, buf);
  EXPECT_EQ(std::string(k, static_cast<size_t>(len)), std::string("\x01\x00\x00\x00", 4));
  len = 4;
  const char *v = "abcd";
  EXPECT_EQ(key_bytes_canon(TID_I4, v, &len, buf), v);
  EXPECT_EQ(len, 4);
}

// The NUMERIC key bytes spread neighbouring values over the set
// operations' fixed bucket counts (hash as unsigned, modulo the count):
// 100,000 consecutive integers, tenths and cents, each stored at a larger
// scale than it needs, fill nearly as many buckets as a random hash would
// at worst. With the sign-and-scale byte first they filled about 12,000.
TEST(SetOperKeys, NeighbouringNumericsSpreadOverTheBuckets) {
  for (const uint32_t buckets : {300000u, 100000u}) {
    for (const int scale : {0, 1, 2}) {
      SCOPED_TRACE(testing::Message() << buckets << " buckets, scale " << scale);
      std::vector<char> used(buckets, 0);
      uint32_t filled = 0;
      for (uint32_t k = 1; k <= 100000; k++) {
        // k at scale `scale`, stored at scale 3: the magnitude k * 10^(3 - scale).
        uint64_t m = k;
        for (int s = scale; s < 3; s++) m *= 10;
        char dec[9] = {3};
        std::memcpy(dec + 1, &m, 8);
        ZPVar v{};
        var_set_bytes(&v, dec, 9);
        v.flags |= VAR_NOTNULL;
        const uint32_t b = static_cast<uint32_t>(hash_value_key(0, &v, TID_NUM)) % buckets;
        var_free(&v);
        if (!used[b]) {
          used[b] = 1;
          filled++;
        }
      }
      EXPECT_GE(filled, 80000u);
    }
  }
}

}  // namespace setoper_test
