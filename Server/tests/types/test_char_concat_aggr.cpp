// WM_CONCAT, GROUP_CONCAT and LISTAGG: their separators, NULL values, length
// limits, partial states and merges, run directly on a state and as the hash
// grouping runs an aggregate with an extra argument (on a copy of the state,
// which holds a short text inline, copied back after each value).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "charset/charset.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "test_lob_dbc.h"
#include "types/cast.h"
#include "types/registry.h"
#include "types/string/char_func.h"
#include "types/string/char_type.h"
#include "types/type_table.h"

namespace char_concat_aggr_test {

using lobtest::CsetScope;
using Opt = std::optional<std::string>;  // nullopt: NULL

// Runs the three text-joining aggregates on hand-built states and checks the joined text, the
// notice for skipped NULLs and the errors at the length limits. A State pairs an aggregate's state
// cell with its separator cell, and its methods feed values in, finish the state or export it.
// Tables of cases go through these methods, and an empty optional stands for NULL throughout. The
// fixture registers the types and aggregates once and clears the last error number before each
// test.
const Opt kNull = std::nullopt;

// Without a value the cell stays zeroed, which means NULL; an empty string still goes through
// SetData and is a value.
ZPVar cell(const Opt &t) {
  ZPVar v{};
  if (t) SetData(&v, t->data(), static_cast<int>(t->size()));
  return v;
}

std::string show(const ZPVar &v) { return var_is_null(&v) ? "NULL" : "'" + std::string(var_data(&v), v.len) + "'"; }

// A state cell followed by the separator cell, as the executor lays them out.
struct State {
  // The aggregate's functions receive the address of the first cell alone, so the separator must
  // sit directly behind it, and the two have to stay in one array.
  ZPVar c[2] = {};
  const Aggre *a;
  State(const Aggre *agg, const Opt &sep) : a(agg) {
    a->init(&c[0]);
    c[1] = cell(sep);
  }
  ~State() {
    a->init(&c[0]);
    var_free(&c[1]);
  }
  // A copied State would hold the same buffer pointers, and both destructors would then release
  // them.
  State(const State &) = delete;
  State &operator=(const State &) = delete;

  // One value straight into the state.
  void add(const Opt &v) {
    ZPVar x = cell(v);
    a->accum(&c[0], &x);
    var_free(&x);
  }
  // One value into a copy of the state, copied back afterwards.
  void add_on_copy(const Opt &v) {
    // The copy needs both cells side by side as well, because accumulating on it looks for the
    // separator in the same place.
    ZPVar sc[2] = {};
    var_copy(&sc[0], &c[0]);
    var_copy(&sc[1], &c[1]);
    ZPVar x = cell(v);
    a->accum(&sc[0], &x);
    var_free(&x);
    var_free(&c[0]);
    // The freed cell is zeroed before the copy goes in, so that no stale buffer pointer or flag is
    // taken for live storage.
    c[0] = ZPVar{};
    var_copy(&c[0], &sc[0]);
    var_free(&sc[0]);
    var_free(&sc[1]);
  }
  std::string result() {
    // Final has to run before result here, the order in which the aggregate is finished.
    a->final(&c[0]);
    ZPVar out{};
    a->result(&c[0], &out);
    return show(out);
  }
  std::string partial() {
    ZPVar out{};
    a->to_value(&c[0], &out);
    // The bytes are taken by length, since the header contains zeros, and before the cell that
    // holds them is freed.
    std::string r(var_data(&out), out.len);
    var_free(&out);
    return r;
  }
};

class CharConcatAggr : public ::testing::Test {
 protected:
  // Types are registered before the operators, methods and aggregates that refer to them. Standard
  // output is captured around the steps that print, to keep it out of the test log.
  static void SetUpTestSuite() {
    init_mem_mgr();
    testing::internal::CaptureStdout();
    init_dtype_tab();
    init_converts_map();
    init_buildin_ops();
    init_buildin_mthds();
    testing::internal::GetCapturedStdout();
    init_buildin_aggrs();
  }
  // The notice for a skipped NULL is left in this per-thread field, so an old number would make a
  // later check pass wrongly.
  void SetUp() override { curr_thd()->err_no = 0; }
  CsetScope cs_{&zp_charset_utf8_general_ci, &zp_charset_utf8_general_ci};
};

TEST_F(CharConcatAggr, Records) {
  TType *c = get_type(TID_CHAR);
  // Compares addresses: the lookup by name and type has to return the very record that the other
  // tests use directly.
  EXPECT_EQ(get_aggregate("WM_CONCAT", c), &agg_wm_concat);
  EXPECT_EQ(get_aggregate("GROUP_CONCAT", c), &agg_group_concat);
  EXPECT_EQ(get_aggregate("LISTAGG", c), &agg_listagg);
  // The extra parameter is the separator; WM_CONCAT takes none and uses a comma.
  EXPECT_EQ(agg_wm_concat.extra_param_num, 0);
  EXPECT_EQ(agg_group_concat.extra_param_num, 1);
  EXPECT_EQ(agg_group_concat.kind, 3);
  EXPECT_EQ(agg_listagg.extra_param_num, 1);
  EXPECT_EQ(agg_listagg.kind, 2);
  EXPECT_EQ(agg_listagg.to_value, nullptr) << "LISTAGG ships no partial state";
}

// Each case runs straight on the state and on copies of it (the hash
// grouping's way); both give the same text.
TEST_F(CharConcatAggr, SeparatorsAndNulls) {
  // Both texts exceed the 8 bytes a cell can hold inline, so these cases move the state into a
  // buffer and the short ones do not.
  const std::string long1 = "a text longer than eight bytes", long2 = "and another one";
  // A NULL value adds neither text nor separator, but an empty text counts: two of them under
  // WM_CONCAT give a lone comma. With no values, or nothing but NULLs, the result is NULL. A NULL
  // or empty separator means a comma for GROUP_CONCAT and nothing at all for LISTAGG.
  struct {
    const Aggre *agg;
    Opt sep;
    std::vector<Opt> in;
    std::string want;
  } cases[] = {
      {&agg_wm_concat, kNull, {"x", kNull, "y"}, "'x,y'"},
      {&agg_wm_concat, kNull, {}, "NULL"},
      {&agg_wm_concat, kNull, {kNull, kNull}, "NULL"},
      {&agg_wm_concat, kNull, {"", ""}, "','"},
      {&agg_group_concat, "-", {"a", "b"}, "'a-b'"},
      {&agg_group_concat, "", {"a", "b"}, "'a,b'"},
      {&agg_group_concat, kNull, {"a", "b"}, "'a,b'"},
      {&agg_group_concat, "::", {"a", kNull, "b", "c"}, "'a::b::c'"},
      {&agg_listagg, ", ", {"a", "b"}, "'a, b'"},
      {&agg_listagg, "", {"a", "b"}, "'ab'"},
      {&agg_listagg, kNull, {"a", kNull, "b"}, "'ab'"},
      {&agg_listagg, kNull, {kNull}, "NULL"},
      {&agg_listagg, "|", {long1, "s", long2}, "'" + long1 + "|s|" + long2 + "'"},
      {&agg_group_concat, "<sep>", {"s", long1, long2}, "'s<sep>" + long1 + "<sep>" + long2 + "'"},
  };
  for (const auto &k : cases) {
    for (bool copies : {false, true}) {
      State st(k.agg, k.sep);
      bool had_null = false;
      // Cleared for each run, or the notice from the direct run would satisfy the check in the run
      // on copies.
      curr_thd()->err_no = 0;
      for (const Opt &v : k.in) {
        had_null = had_null || !v;
        copies ? st.add_on_copy(v) : st.add(v);
      }
      EXPECT_EQ(st.result(), k.want) << k.agg->name << (copies ? " on copies" : "") << " -> " << k.want;
      if (had_null) {
        EXPECT_EQ(curr_thd()->err_no, ERR_AGGR_NULL_SKIP) << k.agg->name << " notice 964";
      }
    }
  }
}

// GROUP_CONCAT stops at group_concat_max_len bytes (1412, the first value
// alone too); WM_CONCAT and LISTAGG at a 60000-byte record (230).
TEST_F(CharConcatAggr, LengthLimits) {
  // The lengths in the cases are worked out from this limit, so a changed setting should fail here
  // and not as a row of puzzling mismatches.
  ASSERT_EQ(group_concat_max_len, 1024);
  // Gives the length of the result, or E and the error number, so that accepted and refused inputs
  // can share one table.
  auto outcome = [](const Aggre *a, const Opt &sep, const std::vector<std::string> &in) {
    State st(a, sep);
    int err = raised([&] {
      for (const std::string &v : in) st.add(v);
    });
    if (err) return "E" + std::to_string(err);
    ZPVar out{};
    a->result(&st.c[0], &out);
    return std::to_string(out.len);
  };
  const std::string k1 = std::string(1000, 'a');
  // The separator counts towards the limit: 1000 + 1 + 23 = 1024 is accepted and one byte more
  // raises 1412; with "--" the last text may have 22 bytes. WM_CONCAT accepts exactly 60000, as
  // 30000 + 1 + 29999. LISTAGG stops one byte earlier: 30000 + 1 + 29998 = 59999 passes and 60000
  // raises 230.
  struct {
    const Aggre *agg;
    Opt sep;
    std::vector<std::string> in;
    std::string want;
  } cases[] = {
      {&agg_group_concat, kNull, {k1, std::string(23, 'b')}, "1024"},
      {&agg_group_concat, kNull, {k1, std::string(24, 'b')}, "E1412"},
      {&agg_group_concat, "--", {k1, std::string(22, 'b')}, "1024"},
      {&agg_group_concat, "--", {k1, std::string(23, 'b')}, "E1412"},
      {&agg_group_concat, kNull, {std::string(1024, 'c')}, "1024"},
      {&agg_group_concat, kNull, {std::string(1025, 'c')}, "E1412"},
      {&agg_wm_concat, kNull, {std::string(30000, 'a'), std::string(29999, 'b')}, "60000"},
      {&agg_wm_concat, kNull, {std::string(30000, 'a'), std::string(30000, 'b')}, "E230"},
      {&agg_listagg, ",", {std::string(30000, 'a'), std::string(29998, 'b')}, "59999"},
      {&agg_listagg, ",", {std::string(30000, 'a'), std::string(29999, 'b')}, "E230"},
      {&agg_listagg, kNull, {std::string(30000, 'a'), std::string(29999, 'b')}, "59999"},
  };
  for (const auto &k : cases)
    EXPECT_EQ(outcome(k.agg, k.sep, k.in), k.want) << k.agg->name << " " << k.in.size() << " values, last "
                                                    << k.in.back().size();
}

// The partial state: 16 header bytes (length in host order, flag 0x08 for
// an empty text) and the text; merges join partial texts with the
// aggregate's separator under the same limits as accumulate.
TEST_F(CharConcatAggr, PartialStatesAndMerges) {
  {
    State st(&agg_wm_concat, kNull);
    EXPECT_EQ(st.partial(), std::string(16, '\0'));
    st.add("");
    EXPECT_EQ(st.partial(), std::string("\0\0\0\0\x08", 5) + std::string(11, '\0'));
  }
  {
    State st(&agg_group_concat, kNull);
    st.add("abc");
    EXPECT_EQ(st.partial(), std::string("\3\0\0\0", 4) + std::string(12, '\0') + "abc");
  }
  // Builds the partial state by hand because LISTAGG has no function to export one, though it can
  // merge one. NULL is sixteen zero bytes, and the flag is set for the empty text alone.
  auto image = [](const Opt &t) {
    if (!t) return std::string(16, '\0');
    std::string h(16, '\0');
    uint32_t n = static_cast<uint32_t>(t->size());
    std::memcpy(h.data(), &n, 4);
    if (n == 0) h[4] = 0x08;
    return h + *t;
  };
  // A separator is added when both sides hold a value, even an empty one, so "a" with "" gives
  // 'a,'. If either side is NULL the other is kept as it is. The last case reaches the limit
  // exactly: 1 + 1 + 1022 = 1024.
  struct {
    const Aggre *agg;
    Opt sep;
    Opt state, other;
    std::string want;
  } merges[] = {
      {&agg_wm_concat, kNull, "a", kNull, "'a'"},
      {&agg_wm_concat, kNull, kNull, kNull, "NULL"},
      {&agg_wm_concat, kNull, kNull, "b", "'b'"},
      {&agg_wm_concat, kNull, "a", "b", "'a,b'"},
      {&agg_wm_concat, kNull, "a", "", "'a,'"},
      {&agg_group_concat, "-", "a", "b", "'a-b'"},
      {&agg_group_concat, "", "a", "b", "'a,b'"},
      {&agg_listagg, kNull, "a", "b", "'ab'"},
      {&agg_listagg, "; ", "a text longer than eight", "b", "'a text longer than eight; b'"},
      {&agg_group_concat, kNull, "a", std::string(1022, 'b'), "'a,"+ std::string(1022, 'b') + "'"},
  };
  for (const auto &m : merges) {
    State st(m.agg, m.sep);
    // For a NULL state nothing is added, which leaves it as init made it.
    if (m.state) st.add(*m.state);
    std::string bytes = image(m.other);
    m.agg->merge(&st.c[0], bytes.data());
    EXPECT_EQ(st.result(), m.want) << m.agg->name << " " << (m.state ? *m.state : "NULL") << " + "
                                   << (m.other ? *m.other : "NULL");
  }
  // One byte past the GROUP_CONCAT limit is enough: 1 + 1 + 1023 = 1025. LISTAGG has no separator
  // here, so its two halves make exactly 60000, which it already refuses.
  struct {
    const Aggre *agg;
    size_t state, other;
    int err;
  } too_long[] = {
      {&agg_group_concat, 1, 1023, 1412},
      {&agg_listagg, 30000, 30000, 230},
      {&agg_wm_concat, 30000, 30000, 230},
  };
  for (const auto &t : too_long) {
    State st(t.agg, kNull);
    st.add(std::string(t.state, 'a'));
    std::string bytes = image(std::string(t.other, 'b'));
    EXPECT_EQ(raised([&] { t.agg->merge(&st.c[0], bytes.data()); }), t.err) << t.agg->name;
  }
}

}  // namespace char_concat_aggr_test
