// Estimates from hand-built common-value lists and histograms: the string
// reading of bucket positions, the share above or below a value, equality
// through the common values, LIKE patterns and CHAR ranges, and their use
// by the selectivity of conditions and index keys when enable_histogram is
// on. Reference numbers come from the formulas evaluated in Python
// (gen/histo_estimates_ref.py); each case names the formula it checks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "analyze_fixture.h"
#include "catalog/col_stats.h"
#include "catalog/index.h"
#include "catalog/table.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "sql/expr_make.h"
#include "sql/plan_histo.h"
#include "sql/plan_ikey.h"
#include "sql/plan_rewrite.h"
#include "types/registry.h"
#include "types/type_table.h"
#include "types/zpvar.h"

namespace plan_histo_test {

class HistoEstimates : public ::testing::Test, public analyze_test::AnalyzeEnv {
 protected:
  void SetUp() override {
    setup();
    saved_enable_ = enable_histogram;
  }
  void TearDown() override {
    enable_histogram = saved_enable_;
    teardown();
  }

  static ZPVar text(const std::string &s) {
    ZPVar v{};
    var_set_bytes(&v, s.data(), static_cast<uint32_t>(s.size()));
    v.len = static_cast<uint32_t>(s.size());
    v.flags |= VAR_NOTNULL;
    return v;
  }
  static ZPVar int4(int32_t x) {
    ZPVar v{};
    v.len = 4;
    v.flags = VAR_NOTNULL;
    std::memcpy(v.val.bytes, &x, 4);
    return v;
  }
  static Histo *histo(const std::vector<ZPVar> &bounds) {
    auto *h = static_cast<Histo *>(
        mc_alloc0(curr_mem(), sizeof(Histo) + sizeof(ZPVar) * (bounds.size() > 1 ? bounds.size() - 1 : 0)));
    h->count = static_cast<int32_t>(bounds.size());
    for (size_t i = 0; i < bounds.size(); i++) h->bounds[i] = bounds[i];
    return h;
  }
  static Histo *text_histo(std::initializer_list<const char *> bounds) {
    std::vector<ZPVar> v;
    for (const char *b : bounds) v.push_back(text(b));
    return histo(v);
  }
  static Mcv *mcv(const std::vector<std::pair<ZPVar, double>> &entries) {
    auto *m = static_cast<Mcv *>(mc_alloc0(curr_mem(), sizeof(Mcv)));
    m->count = static_cast<int32_t>(entries.size());
    for (size_t i = 0; i < entries.size(); i++) {
      m->values[i] = entries[i].first;
      m->frequencies[i] = entries[i].second;
    }
    return m;
  }
  static Field field(TypeID type, double dispersion, double non_null, Histo *h, Mcv *m) {
    Field f{};
    f.type = get_type(type);
    f.scale = -1;
    f.dispersion = dispersion;
    f.non_null_rate = non_null;
    f.histo = h;
    f.mcv = m;
    return f;
  }
  static Operator *char_op(const char *symbol) {
    TType *c = get_type(TID_CHAR);
    return get_operator(symbol, c, c);
  }
  // An operator node carrying only what the estimates read.
  static ExprOp *op_node(const char *symbol, Operator *oper, Expr *left = nullptr, Expr *right = nullptr) {
    auto *e = new_node<ExprOp>(T_ExprOp);
    e->op_name = const_cast<char *>(symbol);
    e->oper = oper;
    e->left = left;
    e->right = right;
    if (oper != nullptr) e->type = oper->ret_type;
    return e;
  }
  static Expr *text_const(const std::string &s) {
    ExprConst *c = make_const(get_type(TID_CHAR), -1);
    c->value = text(s);
    return reinterpret_cast<Expr *>(c);
  }
  static Expr *int_const(int32_t x) {
    ExprConst *c = make_const(get_type(TID_I4), -1);
    c->value = int4(x);
    return reinterpret_cast<Expr *>(c);
  }
  double pattern(const Field &f, ExprOp *e, const std::string &p) {
    ZPVar v = text(p);
    return compute_like_select_rate(f, e, &v, &v);
  }
  double range(const Field &f, const std::string &lo, const std::string &hi) {
    ZPVar l = text(lo), h = text(hi);
    return compute_like_select_rate(f, nullptr, &l, &h);
  }

  // 100 bounds k000 .. k099 and the common values zz5 (0.1) and zz6 (0.05);
  // N = 1, D = 500.
  Field hundred_bounds() {
    std::vector<ZPVar> b;
    for (int i = 0; i < 100; i++) {
      char s[8];
      std::snprintf(s, sizeof s, "k%03d", i);
      b.push_back(text(s));
    }
    return field(TID_CHAR, 500, 1.0, histo(b), mcv({{text("zz5"), 0.1}, {text("zz6"), 0.05}}));
  }

 private:
  bool saved_enable_ = false;
};

// sum over the first min(len, 12) bytes of (c - low) / base^j, bytes
// outside [low, high] read as low - 1 / high + 1, base = high - low + 1.
TEST_F(HistoEstimates, StringsReadAsFractions) {
  const struct {
    std::string s;
    int low, high;
    double want;
  } cases[] = {
      {"abc", 97, 122, 0.0015930814747382794},      // 0/26 + 1/26^2 + 2/26^3
      {"a{", 97, 122, 0.038461538461538464},        // '{' above 'z' counts 26
      {"A", 97, 122, -0.038461538461538464},        // 'A' below 'a' counts -1
      {std::string(13, 'b'), 97, 122, 0.04},        // thirteenth byte ignored: (1/26)(1-26^-12)/(1-1/26)
      {"\xff", 0, 255, 0.99609375},                 // bytes are unsigned
      {"", 97, 122, 0},
  };
  for (const auto &c : cases)
    EXPECT_NEAR(convert_one_string_to_scalar(c.s.data(), static_cast<int>(c.s.size()), c.low, c.high), c.want, 1e-12)
        << c.s;
}

// Bounds b d f h j, D = 100, no common values: share below v is
// (i - 1 + binfrac) / (n - 1), plus (1 - binfrac) eq at i = 1, less eq when
// isgt = iseq, eq = 1 / D; isgt takes 1 - x.
TEST_F(HistoEstimates, ShareAboveAndBelowAValue) {
  Field f = field(TID_CHAR, 100, 1.0, text_histo({"b", "d", "f", "h", "j"}), nullptr);
  const struct {
    const char *v;
    bool isgt, iseq;
    double want;
  } cases[] = {
      // "ee" in bucket [d, f]: binfrac = (4/26 + 4/26^2 - 3/26) / (2/26) = 0.5769...
      {"ee", true, false, 0.6057692307692307},
      {"ee", false, false, 0.38423076923076926},
      {"ee", true, true, 0.6157692307692307},
      {"ee", false, true, 0.3942307692307693},
      // "c" in the first bucket [b, d]: binfrac 0.5, x = 0.5/4 + 0.5 eq
      {"c", true, false, 0.87},
      {"c", false, false, 0.12},
      {"c", true, true, 0.88},
      {"c", false, true, 0.13},
      {"d", true, false, 0.75},  // equal to a bound: binfrac 1
      {"a", true, true, 1.0},    // at or below the first bound
      {"a", false, false, 0.0},
      {"b", true, true, 1.0},
      {"k", true, false, 0.0},   // above the last bound
      {"k", false, true, 1.0},
  };
  for (const auto &c : cases) {
    ZPVar v = text(c.v);
    EXPECT_NEAR(histogram_compute_not_equal_select_rate(f, &v, c.isgt, c.iseq), c.want, 1e-12)
        << c.v << " isgt " << c.isgt << " iseq " << c.iseq;
  }
  // Common leading bytes are stripped: "xm" in [xa, xz] reads m in [a, z],
  // binfrac 12/25, x = 0.48/2 + 0.52 eq.
  Field strip = field(TID_CHAR, 100, 1.0, text_histo({"xa", "xz", "ya"}), nullptr);
  // A range narrower than 9 characters reads 32 to 127: "!$" in [!!, !%]
  // gives binfrac (36 - 33) / (37 - 33), x = 0.75/2 + 0.25 eq.
  Field narrow = field(TID_CHAR, 100, 1.0, text_histo({"!!", "!%", "!)"}), nullptr);
  ZPVar xm = text("xm"), bang = text("!$");
  EXPECT_NEAR(histogram_compute_not_equal_select_rate(strip, &xm, false, true), 0.2452, 1e-12);
  EXPECT_NEAR(histogram_compute_not_equal_select_rate(narrow, &bang, false, true), 0.3775, 1e-12);
  // Prefix without an upper end: the share at or above v, at least 1 / D.
  ZPVar ee = text("ee");
  EXPECT_NEAR(histogram_prefix_selectivity(f, &ee, nullptr), 0.6157692307692307, 1e-12);
  // Too few bounds, a NULL value: nothing.
  Field one = field(TID_CHAR, 100, 1.0, text_histo({"b"}), nullptr);
  ZPVar null_v{};
  EXPECT_EQ(histogram_compute_not_equal_select_rate(one, &ee, true, true), 0);
  EXPECT_EQ(histogram_compute_not_equal_select_rate(f, &null_v, true, true), 0);
}

// 20,000 rows, value 0 on 18,000 of them: list {0: 0.9} and nine values at
// 0.00005, D = 2001, N = 1. An unlisted value gets
// min((N - sum) / (D - m), least listed) = min(0.09955 / 1991, 0.00005).
TEST_F(HistoEstimates, EqualityThroughTheCommonValues) {
  std::vector<std::pair<ZPVar, double>> entries{{int4(0), 0.9}};
  for (int i = 1; i <= 9; i++) entries.emplace_back(int4(i * 100), 0.00005);
  Field f = field(TID_I4, 2001, 1.0, nullptr, mcv(entries));
  const struct {
    ZPVar v;
    double want;
  } cases[] = {{int4(0), 0.9}, {int4(300), 0.00005}, {int4(5000), 0.00005}, {ZPVar{}, 0}};
  for (const auto &c : cases) EXPECT_NEAR(histogram_compute_equal_select_rate(f, &c.v), c.want, 1e-15);
  // Without a list: 1 / D.
  Field bare = field(TID_I4, 2001, 1.0, nullptr, nullptr);
  ZPVar v = int4(7);
  EXPECT_DOUBLE_EQ(histogram_compute_equal_select_rate(bare, &v), 1.0 / 2001);
}

// A pattern without an unescaped wildcard is an equality with its literal
// text. List abc 0.3, a%c 0.1, q 0.05; N 0.9, D 20: an unlisted value gets
// min((0.9 - 0.45) / 17, 0.05).
TEST_F(HistoEstimates, PatternWithoutWildcardIsAnEquality) {
  Field f = field(TID_CHAR, 20, 0.9, text_histo({"a", "m", "z"}),
                  mcv({{text("abc"), 0.3}, {text("a%c"), 0.1}, {text("q"), 0.05}}));
  ExprOp *like = op_node("LIKE", char_op("LIKE"));
  const struct {
    const char *p;
    double want;
  } cases[] = {{"abc", 0.3}, {"a\\%c", 0.1}, {"zzz", 0.026470588235294117}, {"", 0.026470588235294117}};
  for (const auto &c : cases) EXPECT_NEAR(pattern(f, like, c.p), c.want, 1e-12) << c.p;
}

// Nine bounds abc .. abk all inside the range of the prefix "ab", so the
// prefix share is 1 and, with fewer than 10 bounds, s = r; N = 0.8, no
// list: 0.8 x clamp(r, 0.0001, 0.9999). r: after the first run of
// wildcards '%' x5, '_' x0.9, '\' with its character x0.2, others x0.2.
TEST_F(HistoEstimates, RestOfPatternFactor) {
  Field f = field(TID_CHAR, 1000, 0.8, text_histo({"abc", "abd", "abe", "abf", "abg", "abh", "abi", "abj", "abk"}),
                  nullptr);
  ExprOp *like = op_node("LIKE", char_op("LIKE"));
  const struct {
    const char *p;
    double r;
  } cases[] = {
      {"ab%", 0.9999},  {"ab%%_", 0.9999}, {"ab%c", 0.2},    {"ab%c%", 0.9999}, {"ab%c_", 0.18},
      {"ab_cd", 0.04},  {"ab%\\%", 0.2},   {"ab%c\\", 0.2},  {"%abc", 0.008},   {"_abc%", 0.04},
  };
  for (const auto &c : cases) EXPECT_NEAR(pattern(f, like, c.p), 0.8 * c.r, 1e-12) << c.p;
}

// Bounds ab ad af ba bd bf ca cd cf, D = 1000, N = 0.95: "a%x" has the
// like range [a.., a\xef\xbf\xbf..]; the low end lies below every bound and
// the high end at the top of bucket [af, ba] (its bytes read above 'z'), so
// ps = (2 + 1) / 8 - 1/D and s = r ps = 0.2 ps.
TEST_F(HistoEstimates, FewBoundsUseThePrefixRange) {
  Field f = field(TID_CHAR, 1000, 0.95, text_histo({"ab", "ad", "af", "ba", "bd", "bf", "ca", "cd", "cf"}), nullptr);
  ExprOp *like = op_node("LIKE", char_op("LIKE"));
  EXPECT_EQ(histogram_compute_select_rate(like->oper, f.histo, nullptr), -1);
  EXPECT_NEAR(pattern(f, like, "a%x"), 0.95 * 0.2 * (3.0 / 8 - 0.001), 1e-12);
}

// 100 bounds or more: s is the share of interior bounds (1 .. 98) the
// pattern matches, the list's matches added whole: (1 - 0.15) s + ms.
TEST_F(HistoEstimates, ManyBoundsMatchThePatternDirectly) {
  Field f = hundred_bounds();
  ExprOp *like = op_node("LIKE", char_op("LIKE"));
  const struct {
    ExprOp *e;
    const char *p;
    double want;
  } cases[] = {
      {like, "%5", 0.85 * 10 / 98 + 0.1},   // k005 .. k095 and zz5
      {nullptr, "%5", 0.0001},               // no comparison: s = 0 clamped up, the list unread
      {like, "k0%", 0.85 * 0.9999},          // every interior bound, clamped down
      {like, "zz_", 0.85 * 0.0001 + 0.15},   // only the common values
      {like, "zz5", 0.1},                    // a listed value: its frequency
  };
  for (const auto &c : cases) EXPECT_NEAR(pattern(f, c.e, c.p), c.want, 1e-12) << c.p << (c.e ? "" : " (no e)");
}

// Range form: c interior bounds inside [lo, hi] give c / (n - 2) (0 below
// 2), blended with the prefix share below 100 bounds; the list's values in
// the range are added whole.
TEST_F(HistoEstimates, ConstantRanges) {
  Field f = hundred_bounds();
  const struct {
    const char *lo, *hi;
    double want;
  } cases[] = {
      {"m", "n", 0.85 * 0.0001},                   // encloses nothing
      {"k010", "k019", 0.85 * 10 / 98},
      {"k010", "zz9", 0.85 * 89 / 98 + 0.15},
  };
  for (const auto &c : cases) EXPECT_NEAR(range(f, c.lo, c.hi), c.want, 1e-12) << c.lo << ".." << c.hi;
  // Nine bounds abc .. abk, D = 1000, N = 0.8, [abd, abf]: c = 3 of 7,
  // prefix share (0.875 + 1/D) + (0.375 - 1/D) - 1 = 0.25, so
  // s = 0.91 x 0.25 + 0.09 x 3/7.
  Field nine = field(TID_CHAR, 1000, 0.8, text_histo({"abc", "abd", "abe", "abf", "abg", "abh", "abi", "abj", "abk"}),
                     nullptr);
  EXPECT_NEAR(range(nine, "abd", "abf"), 0.21285714285714286, 1e-12);
  ZPVar lo = text("abd"), null_v{};
  EXPECT_EQ(compute_like_select_rate(nine, nullptr, &lo, &null_v), 0);
}

// The operator is applied as (list value or bound, pattern): with "<" the
// values below "b" count.
TEST_F(HistoEstimates, OperatorsTakeTheValueFirst) {
  Mcv *m = mcv({{text("a"), 0.2}, {text("c"), 0.3}, {ZPVar{}, 0.1}});
  ZPVar b = text("b");
  double sum = -1;
  EXPECT_DOUBLE_EQ(mcv_compute_select_rate(char_op("<"), m, sum, &b), 0.2);
  EXPECT_DOUBLE_EQ(sum, 0.6);
  EXPECT_EQ(mcv_compute_select_rate(char_op("<"), nullptr, sum, &b), 0);
  EXPECT_EQ(sum, 0);
  Histo *h = text_histo({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"});
  ZPVar c = text("c");
  EXPECT_DOUBLE_EQ(histogram_compute_select_rate(char_op("<"), h, &c), 1.0 / 8);  // b of interior b .. i
  // One comparison with the histogram and the list: bounds b d f h j, list
  // a 0.2 and c 0.3 (m = 2, D = 100), "< ee":
  // (1 - 0.5) x ((1 + binfrac) / 4 - 1/98) + 0.5.
  Field f = field(TID_CHAR, 100, 1.0, text_histo({"b", "d", "f", "h", "j"}), mcv({{text("a"), 0.2}, {text("c"), 0.3}}));
  ZPVar ee = text("ee");
  EXPECT_NEAR(histogram_compute_range_select_rate(f, op_node("<", char_op("<")), &ee, false, false),
              0.6920133437990581, 1e-12);
}

// Conditions and index keys: the worked example of column K (equality)
// and a CHAR column S with nine bounds abc .. abk (N = 0.8, D = 1000).
class HistoInPlans : public HistoEstimates {
 protected:
  void SetUp() override {
    HistoEstimates::SetUp();
    std::vector<std::pair<ZPVar, double>> entries{{int4(0), 0.9}};
    for (int i = 1; i <= 9; i++) entries.emplace_back(int4(i * 100), 0.00005);
    fields_[0] = field(TID_I4, 2001, 1.0, nullptr, mcv(entries));
    fields_[1] = field(TID_CHAR, 1000, 0.8,
                       text_histo({"abc", "abd", "abe", "abf", "abg", "abh", "abi", "abj", "abk"}), nullptr);
    table_.fields = fields_;
    table_.field_num = 2;
    table_.record_num = 20000;
    rel_ = analyze_test::make_rtable("T", {{"K", TID_I4, -1}, {"S", TID_CHAR, -1}}, &table_);
  }
  Expr *col(int i) { return make_expr_attr(i == 0 ? "K" : "S", rel_, i); }
  double where(ExprOp *cond) {
    BitMask used{};
    return compute_select_rate(&table_, reinterpret_cast<Expr *>(cond), used);
  }
  // A key over column c with bounds lo and hi.
  double key(int c, Expr *lo, Expr *hi) {
    auto *x = static_cast<Index *>(mc_alloc0(curr_mem(), index_size(1)));
    x->table = &table_;
    x->key_num = 1;
    x->index_type = IDX_BTREE;
    x->fields[0].field_no = c;
    BKey *k = new_bkey(x);
    k->b[0].low = lo;
    k->b[0].high = hi;
    k->count = 1;
    return compute_ikey_select_rate(reinterpret_cast<Node *>(k));
  }

  Table table_{};
  Field fields_[2]{};
  RTable *rel_ = nullptr;
};

TEST_F(HistoInPlans, EqualityReadsTheCommonValues) {
  Operator *eq = get_operator("=", get_type(TID_I4), get_type(TID_I4));
  const struct {
    Expr *left, *right;
    double on;
  } cases[] = {
      {col(0), int_const(0), 0.9},
      {col(0), int_const(5000), 0.00005},
      {int_const(0), col(0), 0.9},         // mirrored
      {col(0), text_const("0"), 0.9},      // converted to the column's type
      {col(0), text_const("x"), 1.0 / 2001},  // not convertible: the column's rate
  };
  for (const auto &c : cases) {
    enable_histogram = true;
    EXPECT_NEAR(where(op_node("=", eq, c.left, c.right)), c.on, 1e-12);
    enable_histogram = false;
    EXPECT_DOUBLE_EQ(where(op_node("=", eq, c.left, c.right)), 1.0 / 2001);
  }
  // The same through an index key on K.
  for (bool on : {true, false}) {
    enable_histogram = on;
    Expr *zero = int_const(0);
    EXPECT_NEAR(key(0, zero, zero), on ? 0.9 : 1.0 / 2001, 1e-12);
  }
}

TEST_F(HistoInPlans, LikeAndCharRangesReadTheHistogram) {
  Operator *like = char_op("LIKE");
  auto like_on_s = [&](const char *p) { return where(op_node("LIKE", like, col(1), text_const(p))); };
  enable_histogram = true;
  EXPECT_NEAR(like_on_s("%abc"), 0.8 * 0.008, 1e-12);
  EXPECT_NEAR(like_on_s("ab%c"), 0.8 * 0.2, 1e-12);
  // Not a pattern on the column with the default escape: the rule without
  // histogram ('%...' gives 0.1).
  EXPECT_DOUBLE_EQ(where(op_node("LIKE", like, text_const("%abc"), col(1))), 0.1);
  ExprOp *escaped = op_node("LIKE", like, col(1), text_const("%abc"));
  escaped->third = text_const("#");
  EXPECT_DOUBLE_EQ(where(escaped), 0.1);
  // The CHAR key [abd, abf] (see ConstantRanges); two equal bounds are one
  // value, 1/D, even when it holds a wildcard.
  EXPECT_NEAR(key(1, text_const("abd"), text_const("abf")), 0.21285714285714286, 1e-12);
  EXPECT_NEAR(key(1, text_const("ab%"), text_const("ab%")), 0.001, 1e-12);
  enable_histogram = false;
  EXPECT_DOUBLE_EQ(like_on_s("%abc"), 0.1);
  EXPECT_DOUBLE_EQ(key(1, text_const("abd"), text_const("abf")), 0.1);
}

}  // namespace plan_histo_test
