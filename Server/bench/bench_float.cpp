// Printing and reading random doubles and floats: the shortest round-trip
// printer against std::to_chars, atof_zp against std::from_chars. Each
// iteration runs over an array of values so that loads and stores count on
// both sides.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "types/numeric/fp_shortest.h"

namespace {

// Times number printing and parsing over three arrays of kN values, each built once on first use
// and then shared. The double array also feeds the text array, so both parsers read the same
// strings, and both printers of a type get the same values. Fixed seeds repeat the same inputs
// from run to run.
constexpr int kN = 1024;

const std::vector<double> &random_doubles() {
  static const std::vector<double> v = [] {
    std::vector<double> out;
    std::mt19937_64 rng(42);
    while (out.size() < kN) {
      // Raw random bits spread the values over the whole exponent range and both signs, subnormals
      // included, where a uniform range would cluster near its top.
      const uint64_t bits = rng();
      double d;
      std::memcpy(&d, &bits, 8);
      // An exponent field of all ones means infinity or NaN, about 1 draw in 2048, so the loop
      // counts kept values rather than draws.
      if (std::isfinite(d)) out.push_back(d);
    }
    return out;
  }();
  return v;
}

const std::vector<float> &random_floats() {
  static const std::vector<float> v = [] {
    std::vector<float> out;
    std::mt19937 rng(42);
    while (out.size() < kN) {
      const uint32_t bits = rng();
      float f;
      std::memcpy(&f, &bits, 4);
      // With 8 exponent bits about 1 draw in 256 is dropped here.
      if (std::isfinite(f)) out.push_back(f);
    }
    return out;
  }();
  return v;
}

const std::vector<std::string> &random_texts() {
  static const std::vector<std::string> v = [] {
    std::vector<std::string> out;
    for (double d : random_doubles()) {
      char buf[DOUBLE_SHORTEST_DECIMAL_LEN];
      // The printer's return value is the text length, so the string is built without relying on a
      // terminator in buf.
      out.emplace_back(buf, double_to_shortest_decimal_buf(d, buf));
    }
    return out;
  }();
  return v;
}

void BM_PrintDouble_Shortest(benchmark::State &state) {
  const auto &v = random_doubles();
  char buf[DOUBLE_SHORTEST_DECIMAL_LEN];
  for (auto _ : state)
    for (double d : v) benchmark::DoNotOptimize(double_to_shortest_decimal_buf(d, buf));
  // Counts values rather than passes: 10 iterations report 10240 items.
  state.SetItemsProcessed(state.iterations() * kN);
}
BENCHMARK(BM_PrintDouble_Shortest);

void BM_PrintDouble_ToChars(benchmark::State &state) {
  const auto &v = random_doubles();
  // The longest shortest-form double, such as -1.7976931348623157e+308, takes 24 characters, so 32
  // suffice.
  char buf[32];
  for (auto _ : state)
    for (double d : v) benchmark::DoNotOptimize(std::to_chars(buf, buf + sizeof buf, d).ptr);
  state.SetItemsProcessed(state.iterations() * kN);
}
BENCHMARK(BM_PrintDouble_ToChars);

void BM_PrintFloat_Shortest(benchmark::State &state) {
  const auto &v = random_floats();
  char buf[FLOAT_SHORTEST_DECIMAL_LEN];
  for (auto _ : state)
    for (float f : v) benchmark::DoNotOptimize(float_to_shortest_decimal_buf(f, buf));
  state.SetItemsProcessed(state.iterations() * kN);
}
BENCHMARK(BM_PrintFloat_Shortest);

void BM_PrintFloat_ToChars(benchmark::State &state) {
  const auto &v = random_floats();
  char buf[32];
  for (auto _ : state)
    for (float f : v) benchmark::DoNotOptimize(std::to_chars(buf, buf + sizeof buf, f).ptr);
  state.SetItemsProcessed(state.iterations() * kN);
}
BENCHMARK(BM_PrintFloat_ToChars);

void BM_ReadDouble_AtofZp(benchmark::State &state) {
  const auto &v = random_texts();
  for (auto _ : state)
    for (const std::string &s : v)
      benchmark::DoNotOptimize(atof_zp(s.c_str(), static_cast<int>(s.size())));
  state.SetItemsProcessed(state.iterations() * kN);
}
BENCHMARK(BM_ReadDouble_AtofZp);

void BM_ReadDouble_FromChars(benchmark::State &state) {
  const auto &v = random_texts();
  double d;
  for (auto _ : state)
    for (const std::string &s : v) {
      std::from_chars(s.data(), s.data() + s.size(), d);
      // The parsed value comes back through d, so d itself must be kept alive or the parse could
      // be optimized away.
      benchmark::DoNotOptimize(d);
    }
  state.SetItemsProcessed(state.iterations() * kN);
}
BENCHMARK(BM_ReadDouble_FromChars);

}  // namespace
