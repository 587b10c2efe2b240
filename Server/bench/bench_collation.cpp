// utf8_general_ci comparison, sort keys and hashing over typical keys: short
// ASCII names and mixed accented text; latin1_swedish_ci and utf8_bin for
// scale.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "charset/cs_mb.h"

namespace {

// Most neighbours differ only in letter case, such as "bob" and "BOB", so a case-insensitive
// comparison must read them to the end, while pairs such as "dave" and "eve" differ at the first
// byte.
const std::vector<std::string> &ascii_names() {
  static const std::vector<std::string> v = {
      "alice", "Alice", "bob", "BOB", "carol_smith", "Carol_Smith", "dave", "eve", "mallory",
      "customer_id", "CUSTOMER_ID", "order_date", "zeta", "ZETA", "a", "abcdefghij"};
  return v;
}

const std::vector<std::string> &accented() {
  // The literals ending in \xAD and \x9F are split before the next letter because a hex escape
  // takes in every hex digit that follows, and "a" and "e" are hex digits.
  static const std::vector<std::string> v = {
      "M\xC3\xBCller", "MUELLER", "Jos\xC3\xA9 Garc\xC3\xAD" "a", "JOSE GARCIA",
      "\xC3\x85ngstr\xC3\xB6m", "Angstrom", "Fran\xC3\xA7ois", "FRANCOIS",
      "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0", "\xD0\xBC\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0",
      "Stra\xC3\x9F" "e", "STRASSE", "\xC3\xA9t\xC3\xA9", "ETE", "na\xC3\xAFve", "NAIVE"};
  return v;
}

void run_cmp(benchmark::State &state, const CharSet *cs, const std::vector<std::string> &keys) {
  size_t n = keys.size();
  int64_t ops = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < n; i++) {
      // Order matters in the key lists, since each key is compared with its successor; the modulo
      // wraps the end, so with 16 keys, key 15 meets key 0.
      const std::string &a = keys[i], &b = keys[(i + 1) % n];
      benchmark::DoNotOptimize(cs->collation_ops->strnncollsp(
          cs, (const uchar *)a.data(), a.size(), (const uchar *)b.data(), b.size()));
    }
    ops += (int64_t)n;
  }
  state.SetItemsProcessed(ops);
}

void BM_Utf8GeneralCmpAscii(benchmark::State &s) {
  run_cmp(s, &zp_charset_utf8_general_ci, ascii_names());
}
void BM_Utf8GeneralCmpAccented(benchmark::State &s) {
  run_cmp(s, &zp_charset_utf8_general_ci, accented());
}
// Same keys and loop as the general_ci run, so a difference in rate comes from the collation.
void BM_Utf8BinCmpAscii(benchmark::State &s) { run_cmp(s, &zp_charset_utf8_bin, ascii_names()); }
void BM_Latin1SwedishCmpAscii(benchmark::State &s) {
  run_cmp(s, &zp_charset_latin1, ascii_names());
}

void BM_Utf8GeneralXfrm(benchmark::State &state) {
  const CharSet *cs = &zp_charset_utf8_general_ci;
  uchar key[64];
  int64_t ops = 0;
  for (auto _ : state) {
    for (const std::string &s : accented()) {
      // Each call overwrites key; only the returned value is kept alive for the optimizer.
      benchmark::DoNotOptimize(
          cs->collation_ops->strnxfrm(cs, key, sizeof(key), (const uchar *)s.data(), s.size()));
    }
    ops += (int64_t)accented().size();
  }
  state.SetItemsProcessed(ops);
}

void BM_Utf8GeneralHash(benchmark::State &state) {
  const CharSet *cs = &zp_charset_utf8_general_ci;
  int64_t ops = 0;
  for (auto _ : state) {
    // Both seeds restart on each pass, so every pass repeats the same work, while within a pass
    // the strings share one running state.
    unsigned long h1 = 1, h2 = 4;
    for (const std::string &s : accented())
      cs->collation_ops->hash_sort(cs, (const uchar *)s.data(), s.size(), &h1, &h2);
    benchmark::DoNotOptimize(h1);
    ops += (int64_t)accented().size();
  }
  state.SetItemsProcessed(ops);
}

BENCHMARK(BM_Utf8GeneralCmpAscii);
BENCHMARK(BM_Utf8GeneralCmpAccented);
BENCHMARK(BM_Utf8BinCmpAscii);
BENCHMARK(BM_Latin1SwedishCmpAscii);
BENCHMARK(BM_Utf8GeneralXfrm);
BENCHMARK(BM_Utf8GeneralHash);

}  // namespace
