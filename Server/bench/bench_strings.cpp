// The CHAR predicates and casts against the collation and library calls they
// stand on, run side by side: str_e_cmp against a direct strnncollsp of
// utf8_general_ci, str_like against a direct wildcmp, r8_to_str against the
// shortest-text printer alone, and str_to_bool of 'true' against strncasecmp.
// Each pair works on the same bytes; compare the pair's times.
#include <benchmark/benchmark.h>
#include <strings.h>

#include <string>
#include <vector>

#include "charset/charset.h"
#include "frame/memctx.h"
#include "types/cast_funcs.h"
#include "types/numeric/fp_shortest.h"
#include "types/string/char_func.h"
#include "types/string/char_type.h"

namespace {

// Times CHAR functions on prepared ZPVar arguments next to the bare routines, called on the same
// bytes without cells. Each benchmark builds its inputs before the timed loop, so that only the
// calls are measured. The wrapper benchmarks call boot first, while the direct ones go straight to
// the collation table or printer. Items are counted per call rather than per pass over the inputs,
// which lets the rates within a pair be compared directly.
const CharSet *const kCs = &zp_charset_utf8_general_ci;

// Several benchmarks call this in one process; the function-local static makes init_mem_mgr run on
// the first call only.
void boot() {
  static bool done = [] {
    init_mem_mgr();
    return true;
  }();
  (void)done;
}

ZPVar cell(const std::string &s) {
  ZPVar v{};
  SetData(&v, s.data(), static_cast<int>(s.size()));
  return v;
}

// Pairs of 16-byte ASCII texts: equal, differing at the end, in the middle,
// at the start and in letter case only.
const std::vector<std::pair<std::string, std::string>> &pairs16() {
  // Six of the eight pairs must be read to their last byte: two identical, two differing only in
  // case, which this collation treats as equal, and two that first differ at index 15. The others
  // stop early, at index 6 (date/time) and index 0 (alpha/zeta).
  static const std::vector<std::pair<std::string, std::string>> v = {
      {"customer_name_01", "customer_name_01"}, {"customer_name_01", "customer_name_02"},
      {"order_date_12345", "order_time_12345"}, {"alpha_beta_gamma", "zeta_beta_gamma_"},
      {"Customer_Name_01", "customer_name_01"}, {"ABCDEFGHIJKLMNOP", "abcdefghijklmnop"},
      {"0123456789abcdef", "0123456789abcdeg"}, {"product_category", "product_category"}};
  return v;
}

void BM_StrECmpArgs(benchmark::State &state) {
  boot();
  std::vector<ZPVar> cells;
  for (const auto &p : pairs16()) {
    cells.push_back(cell(p.first));
    cells.push_back(cell(p.second));
  }
  TypeID types[2] = {TID_CHAR, TID_CHAR};
  ZPVar r{};
  const size_t n = pairs16().size();
  for (auto _ : state) {
    for (size_t i = 0; i < n; ++i) {
      // Arguments lie flat, so pair 3 is cells[6] and cells[7]. The address is taken only after
      // all push_back calls, which may move the array.
      SysFuncArgs a{2, types, &cells[2 * i]};
      str_e_cmp(&a, &r);
      benchmark::DoNotOptimize(r.val.bytes[0]);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}

void BM_StrnncollspAnchor(benchmark::State &state) {
  const auto &ps = pairs16();
  for (auto _ : state) {
    for (const auto &p : ps) {
      int c = kCs->collation_ops->strnncollsp(kCs, reinterpret_cast<const uchar *>(p.first.data()),
                                              p.first.size(), reinterpret_cast<const uchar *>(p.second.data()),
                                              p.second.size());
      benchmark::DoNotOptimize(c);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ps.size()));
}

// 64-byte texts, some holding "abc" at the start or inside, some not.
const std::vector<std::string> &texts64() {
  // The filler runs from 'd' to 'w' ('d' + 0..19), so padding can never complete an "abc": "ab"
  // has size 2 and continues with 'f', giving "abfgh...".
  static const std::vector<std::string> v = [] {
    std::vector<std::string> t;
    const char *seeds[] = {"abc", "xyzabc", "no match here", "ab", "ABCDEF", "qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqabc",
                           "a_b_c", "the quick brown fox"};
    for (const char *s : seeds) {
      std::string x = s;
      while (x.size() < 64) x += static_cast<char>('d' + x.size() % 20);
      x.resize(64);
      t.push_back(x);
    }
    return t;
  }();
  return v;
}

void like_args(benchmark::State &state, const char *pattern) {
  boot();
  std::vector<ZPVar> cells;
  for (const std::string &s : texts64()) {
    cells.push_back(cell(s));
    cells.push_back(cell(pattern));
    cells.push_back(ZPVar{});  // no ESCAPE
  }
  TypeID types[3] = {TID_CHAR, TID_CHAR, TID_CHAR};
  ZPVar r{};
  const size_t n = texts64().size();
  for (auto _ : state) {
    for (size_t i = 0; i < n; ++i) {
      // Three slots per text: value, pattern, escape. Text 2 therefore starts at cells[6].
      SysFuncArgs a{3, types, &cells[3 * i]};
      str_like(&a, &r);
      benchmark::DoNotOptimize(r.val.bytes[0]);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}

void wildcmp_anchor(benchmark::State &state, const char *pattern) {
  // Taking the length once here keeps it out of the timed loop.
  const std::string p = pattern;
  const auto &ts = texts64();
  for (auto _ : state) {
    for (const std::string &s : ts) {
      // Escape 0 matches no byte of the patterns used, so '%' always acts as a wildcard.
      int m = kCs->collation_ops->wildcmp(kCs, s.data(), s.data() + s.size(), p.data(), p.data() + p.size(), 0,
                                          '_', '%');
      benchmark::DoNotOptimize(m);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ts.size()));
}

// Two of the eight texts match: the "abc" seed and, because case is ignored, "ABCDEF".
void BM_StrLikePrefixArgs(benchmark::State &s) { like_args(s, "abc%"); }
void BM_WildcmpPrefixAnchor(benchmark::State &s) { wildcmp_anchor(s, "abc%"); }
// Four texts match, the two prefix ones plus those from "xyzabc" and the run of q's; a text
// without a match has to be searched to its end.
void BM_StrLikeInfixArgs(benchmark::State &s) { like_args(s, "%abc%"); }
void BM_WildcmpInfixAnchor(benchmark::State &s) { wildcmp_anchor(s, "%abc%"); }

const double kDoubles[] = {0.1, 1.0 / 3, 123456.789, -2.5e-300, 6.02214076e23, 42.0, 1e15, 3.141592653589793};

void BM_R8ToStr(benchmark::State &state) {
  boot();
  std::vector<ZPVar> cells;
  for (double d : kDoubles) {
    ZPVar v{};
    var_set_bytes(&v, &d, 8);
    cells.push_back(v);
  }
  ZPVar r{};
  for (auto _ : state) {
    for (ZPVar &v : cells) {
      r8_to_str(&v, -1, &r);
      benchmark::DoNotOptimize(r.len);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(cells.size()));
}

void BM_DoubleShortestAnchor(benchmark::State &state) {
  char buf[DOUBLE_SHORTEST_DECIMAL_LEN];
  for (auto _ : state) {
    for (double d : kDoubles) {
      benchmark::DoNotOptimize(double_to_shortest_decimal_buf(d, buf));
      // The digits in buf are never read here; the clobber makes the compiler assume they are, so
      // the writes cannot be dropped as dead.
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(sizeof kDoubles / sizeof kDoubles[0]));
}

void BM_StrToBoolTrue(benchmark::State &state) {
  boot();
  ZPVar src = cell("true"), r{};
  for (auto _ : state) {
    str_to_bool(&src, -1, &r);
    benchmark::DoNotOptimize(r.val.bytes[0]);
  }
  // There is no inner loop, so one iteration is one item.
  state.SetItemsProcessed(state.iterations());
}

void BM_StrncasecmpAnchor(benchmark::State &state) {
  std::string w = "true";
  for (auto _ : state) {
    // Handing the pointer out keeps the compiler from treating the text as a known constant and
    // folding the comparison away.
    benchmark::DoNotOptimize(w.data());
    benchmark::DoNotOptimize(strncasecmp(w.data(), "true", 4));
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

// Benchmarks run in registration order by default, so each direct call is reported just above its
// wrapper.
BENCHMARK(BM_StrnncollspAnchor);
BENCHMARK(BM_StrECmpArgs);
BENCHMARK(BM_WildcmpPrefixAnchor);
BENCHMARK(BM_StrLikePrefixArgs);
BENCHMARK(BM_WildcmpInfixAnchor);
BENCHMARK(BM_StrLikeInfixArgs);
BENCHMARK(BM_DoubleShortestAnchor);
BENCHMARK(BM_R8ToStr);
BENCHMARK(BM_StrncasecmpAnchor);
BENCHMARK(BM_StrToBoolTrue);
