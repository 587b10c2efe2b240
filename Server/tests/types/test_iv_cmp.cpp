// Interval comparison, BETWEEN, ISNULL and the MIN, MAX, SUM and AVG
// aggregates, called with cells directly over a 32-bit type (INTERVAL DAY,
// int32 days) and a microsecond type (INTERVAL SECOND or DAY TO SECOND,
// int64 microseconds). Expected values are worked by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

#include "frame/error.h"
#include "test_raised.h"
#include "types/interval/iv_cmp.h"
#include "types/registry.h"

namespace iv_cmp_test {

using Opt = std::optional<int64_t>;

ZPVar cell(IvKind k, Opt n) {
  ZPVar v{};
  if (n) iv_set(&v, k, *n);
  return v;
}

// Calls fn on the argument cells; the result cell.
ZPVar call(SysFuncFn fn, std::vector<ZPVar> args) {
  SysFuncArgs sa{static_cast<int>(args.size()), nullptr, args.data()};
  ZPVar out{};
  out.flags = VAR_NOTNULL;  // a NULL result must clear it
  out.len = 3;
  fn(&sa, &out);
  return out;
}

// -1 NULL, else the BOOLEAN byte.
int truth(const ZPVar &r) {
  if (var_is_null(&r)) return -1;
  EXPECT_EQ(r.len, 1u);
  return var_data(&r)[0];
}

struct CmpFns {
  IvKind kind;
  SysFuncFn e, ne, l, le, g, ge;
};
const CmpFns kCmp[] = {
    {IV_D, tld_e_cmp, tld_ne_cmp, tld_l_cmp, tld_le_cmp, tld_g_cmp, tld_ge_cmp},
    {IV_S, tls_e_cmp, tls_ne_cmp, tls_l_cmp, tls_le_cmp, tls_g_cmp, tls_ge_cmp},
};

TEST(IvCompare, SignedOrderInTheTypesWidth) {
  struct Case {
    int64_t x, y;
    int e, ne, l, le, g, ge;
  };
  const int64_t big = int64_t{1} << 40;
  const Case d_cases[] = {
      {-1, 1, 0, 1, 1, 1, 0, 0},
      {1, -1, 0, 1, 0, 0, 1, 1},
      {5, 5, 1, 0, 0, 1, 0, 1},
      {INT32_MIN, INT32_MAX, 0, 1, 1, 1, 0, 0},
  };
  const Case s_cases[] = {
      {-1, 1, 0, 1, 1, 1, 0, 0},
      {-big, big, 0, 1, 1, 1, 0, 0},
      {1, 1 + (int64_t{1} << 32), 0, 1, 1, 1, 0, 0},  // equal low 32 bits
      {big, big, 1, 0, 0, 1, 0, 1},
  };
  for (const CmpFns &f : kCmp) {
    for (const Case &c : (f.kind == IV_D ? std::vector<Case>(std::begin(d_cases), std::end(d_cases))
                                         : std::vector<Case>(std::begin(s_cases), std::end(s_cases)))) {
      SCOPED_TRACE(testing::Message() << iv_info[f.kind].prefix << " " << c.x << " ? " << c.y);
      const ZPVar x = cell(f.kind, c.x), y = cell(f.kind, c.y);
      EXPECT_EQ(truth(call(f.e, {x, y})), c.e);
      EXPECT_EQ(truth(call(f.ne, {x, y})), c.ne);
      EXPECT_EQ(truth(call(f.l, {x, y})), c.l);
      EXPECT_EQ(truth(call(f.le, {x, y})), c.le);
      EXPECT_EQ(truth(call(f.g, {x, y})), c.g);
      EXPECT_EQ(truth(call(f.ge, {x, y})), c.ge);
    }
  }
}

TEST(IvCompare, NullOperandGivesNull) {
  for (const CmpFns &f : kCmp) {
    for (SysFuncFn fn : {f.e, f.ne, f.l, f.le, f.g, f.ge}) {
      const ZPVar l = call(fn, {cell(f.kind, {}), cell(f.kind, 0)});
      const ZPVar r = call(fn, {cell(f.kind, 0), cell(f.kind, {})});
      EXPECT_TRUE(var_is_null(&l));
      EXPECT_TRUE(var_is_null(&r));
      EXPECT_EQ(l.len, 0u);
      EXPECT_EQ(l.val.i8, 0);
    }
  }
}

TEST(IvBetween, BoundsAndNulls) {
  struct Fns {
    IvKind kind;
    SysFuncFn b00, b01, b10, b11;
  };
  const Fns fns[] = {{IV_D, tld_between00, tld_between01, tld_between10, tld_between11},
                     {IV_D2S, tlds_between00, tlds_between01, tlds_between10, tlds_between11}};
  struct Case {
    Opt v, lo, hi;
    int b00, b01, b10, b11;
  };
  const Case cases[] = {
      {1, 1, 3, 0, 0, 1, 1},      // on the lower bound
      {3, 1, 3, 0, 1, 0, 1},      // on the upper bound
      {2, 1, 3, 1, 1, 1, 1},      // inside
      {-2, -3, -1, 1, 1, 1, 1},   // inside, negative
      {0, 1, 3, 0, 0, 0, 0},      // below
      {2, 3, 1, 0, 0, 0, 0},      // lower above upper: never swapped
      {3, 3, 3, 0, 0, 0, 1},      // both bounds equal the value
      {0, 1, {}, -1, -1, -1, -1}, // NULL upper, value below the lower bound
      {2, {}, 3, -1, -1, -1, -1},
      {{}, 1, 3, -1, -1, -1, -1},
  };
  for (const Fns &f : fns) {
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << iv_info[f.kind].prefix << " " << c.v.value_or(-99) << " in "
                                      << c.lo.value_or(-99) << ".." << c.hi.value_or(-99));
      const std::vector<ZPVar> args = {cell(f.kind, c.v), cell(f.kind, c.lo), cell(f.kind, c.hi)};
      EXPECT_EQ(truth(call(f.b00, args)), c.b00);
      EXPECT_EQ(truth(call(f.b01, args)), c.b01);
      EXPECT_EQ(truth(call(f.b10, args)), c.b10);
      EXPECT_EQ(truth(call(f.b11, args)), c.b11);
    }
  }
}

TEST(IvIsNull, NeverNull) {
  const std::pair<IvKind, SysFuncFn> fns[] = {
      {IV_D, tld_isnull}, {IV_H, tlh_isnull}, {IV_H2M, tlhm_isnull}, {IV_S, tls_isnull}, {IV_Y2M, tlym_isnull}};
  for (const auto &[kind, fn] : fns) {
    EXPECT_EQ(truth(call(fn, {cell(kind, {})})), 1);
    EXPECT_EQ(truth(call(fn, {cell(kind, 0)})), 0);
  }
}

// ---- aggregates -------------------------------------------------------------------

// A state of exactly the record's size (so that an overrun shows under the
// sanitizers), filled with garbage before init.
struct State {
  const Aggre &agg;
  std::unique_ptr<char[]> mem;
  explicit State(const Aggre &a) : agg(a), mem(new char[a.state_size]) {
    std::memset(mem.get(), 0x5A, a.state_size);
    agg.init(mem.get());
  }
  void feed(IvKind k, std::initializer_list<Opt> vals) {
    for (Opt v : vals) {
      ZPVar c = cell(k, v);
      agg.accum(mem.get(), &c);
    }
  }
  void merge(State &other) { agg.merge(mem.get(), other.mem.get()); }
  // final, then result: nullopt for NULL.
  Opt finish(IvKind k) {
    agg.final(mem.get());
    ZPVar out{};
    out.flags = VAR_NOTNULL;
    agg.result(mem.get(), &out);
    if (var_is_null(&out)) return std::nullopt;
    EXPECT_EQ(out.len, static_cast<uint32_t>(iv_info[k].width));
    return iv_get(&out, k);
  }
};

struct AggSet {
  IvKind kind;
  const Aggre *min, *max, *sum, *avg;
};
const AggSet kAggs[] = {
    {IV_D, &agg_min_tld, &agg_max_tld, &agg_sum_tld, &agg_avg_tld},
    {IV_S, &agg_min_tls, &agg_max_tls, &agg_sum_tls, &agg_avg_tls},
    {IV_D2S, &agg_min_tlds, &agg_max_tlds, &agg_sum_tlds, &agg_avg_tlds},
};

TEST(IvAggregate, Values) {
  struct Case {
    const Aggre *agg;
    IvKind kind;
    std::initializer_list<Opt> in;
    int64_t want;
  };
  const int64_t big = int64_t{1} << 40;
  const Case cases[] = {
      {&agg_avg_tld, IV_D, {1, 2}, 1},
      {&agg_avg_tld, IV_D, {-1, -2}, -1},  // truncated toward zero
      {&agg_avg_tld, IV_D, {{}, 4, {}}, 4},  // NULL inputs are not counted
      {&agg_avg_tld, IV_D, {999999999, 999999999, 999999999}, 999999999},  // sum beyond int32
      {&agg_avg_tls, IV_S, {1, 1, 2}, 1},
      {&agg_avg_tls, IV_S, {-big, -big - 3}, -big - 1},
      {&agg_min_tld, IV_D, {3, -5, {}, 2}, -5},
      {&agg_max_tld, IV_D, {-3, {}, -5, -4}, -3},
      {&agg_min_tls, IV_S, {big, -big, 0}, -big},
      {&agg_max_tls, IV_S, {1, 1 + (int64_t{1} << 32), 2}, 1 + (int64_t{1} << 32)},
      {&agg_sum_tld, IV_D, {600000000, 600000000}, 1200000000},  // beyond the maximum magnitude
      {&agg_sum_tld, IV_D, {5, {}, -7}, -2},
      {&agg_sum_tls, IV_S, {big, big, {}}, 2 * big},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.agg->name << " " << iv_info[c.kind].prefix << " want " << c.want);
    State s(*c.agg);
    s.feed(c.kind, c.in);
    EXPECT_EQ(s.finish(c.kind), Opt(c.want));
  }
}

TEST(IvAggregate, RecordsNameTheirTypeAndStateSize) {
  for (const AggSet &a : kAggs) {
    const int w = iv_info[a.kind].width;
    EXPECT_EQ(a.min->state_size, w + 1);
    EXPECT_EQ(a.max->state_size, w + 1);
    EXPECT_EQ(a.sum->state_size, w == 4 ? 5 : 16);
    EXPECT_EQ(a.avg->state_size, 16);
    for (const Aggre *g : {a.min, a.max, a.sum, a.avg}) {
      EXPECT_STREQ(g->arg_type, iv_info[a.kind].name);
      EXPECT_STREQ(g->ret_type, iv_info[a.kind].name);
      EXPECT_EQ(g->to_value, nullptr);
    }
  }
}

TEST(IvAggregate, NoInputGivesNull) {
  for (const AggSet &a : kAggs) {
    for (const Aggre *g : {a.min, a.max, a.sum, a.avg}) {
      SCOPED_TRACE(testing::Message() << g->name << " " << iv_info[a.kind].prefix);
      State none(*g), nulls(*g);
      nulls.feed(a.kind, {{}, {}});
      EXPECT_EQ(none.finish(a.kind), std::nullopt);
      EXPECT_EQ(nulls.finish(a.kind), std::nullopt);
    }
  }
}

TEST(IvAggregate, MergeWithAnEmptyState) {
  for (const AggSet &a : kAggs) {
    struct Want {
      const Aggre *g;
      int64_t v;
    };
    // Over -3, 8, 1: MIN -3, MAX 8, SUM 6, AVG 2.
    for (const Want &w : {Want{a.min, -3}, Want{a.max, 8}, Want{a.sum, 6}, Want{a.avg, 2}}) {
      SCOPED_TRACE(testing::Message() << w.g->name << " " << iv_info[a.kind].prefix);
      State full(*w.g), empty(*w.g);
      full.feed(a.kind, {-3, 8, 1});
      full.merge(empty);  // nothing changes
      EXPECT_EQ(full.finish(a.kind), Opt(w.v));

      State full2(*w.g), empty2(*w.g);
      full2.feed(a.kind, {-3, 8, 1});
      empty2.merge(full2);  // copies
      EXPECT_EQ(empty2.finish(a.kind), Opt(w.v));

      State two_parts(*w.g), part(*w.g);  // -3 here, 8 and 1 there
      two_parts.feed(a.kind, {-3});
      part.feed(a.kind, {8, {}, 1});
      two_parts.merge(part);
      EXPECT_EQ(two_parts.finish(a.kind), Opt(w.v));

      State e1(*w.g), e2(*w.g);
      e1.merge(e2);
      EXPECT_EQ(e1.finish(a.kind), std::nullopt);
    }
  }
}

// A total that leaves the width raises 380 (it would wrap); in accumulate and
// in merge, for SUM in both widths and for the int64 sum of AVG.
TEST(IvAggregate, TotalBeyondTheWidthIsRefused) {
  struct Case {
    const Aggre *agg;
    IvKind kind;
    std::initializer_list<Opt> left, right;  // right is merged into left
  };
  const int64_t s_big = int64_t{1} << 62;
  const Case cases[] = {
      {&agg_sum_tld, IV_D, {999999999, 999999999, 999999999}, {}},
      {&agg_sum_tld, IV_D, {-999999999, -999999999, -999999999}, {}},
      {&agg_sum_tld, IV_D, {999999999, 999999999}, {999999999}},
      {&agg_sum_tls, IV_S, {s_big, s_big}, {}},
      {&agg_sum_tlds, IV_D2S, {s_big}, {s_big}},
      {&agg_sum_tlds, IV_D2S, {-s_big, -s_big}, {-s_big}},
      {&agg_avg_tls, IV_S, {s_big, s_big}, {}},
      {&agg_avg_tlds, IV_D2S, {-s_big, -s_big}, {-s_big}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.agg->name << " " << iv_info[c.kind].prefix);
    State l(*c.agg), r(*c.agg);
    const int err = raised([&] {
      r.feed(c.kind, c.right);
      l.feed(c.kind, c.left);
      l.merge(r);
    });
    EXPECT_EQ(err, ERR_VALUE_RANGE);
  }
  // At the edge of the width the total is kept.
  State edge(agg_sum_tld);
  edge.feed(IV_D, {INT32_MAX - 1, 1});
  EXPECT_EQ(edge.finish(IV_D), Opt(INT32_MAX));
}

}  // namespace iv_cmp_test
