// Decimal add, multiply and divide against native 128-bit integer arithmetic
// over the same magnitudes. Each iteration runs over an array of operand
// pairs so that loads and stores count on both sides.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "types/numeric/decimal.h"

namespace {

typedef unsigned __int128 u128;
constexpr int kN = 1024;

struct Operands {
  std::vector<__int128> ia, ib;
  std::vector<Decimal> da, db;
  std::vector<int> la, lb;
};

Decimal make_dec(u128 mag, int scale, bool neg) {
  Decimal d;
  d.flag = (uint8_t)(scale | (neg ? DEC_NEG : 0));
  std::memcpy(d.mag, &mag, 16);
  return d;
}

// digits: decimal digits of each magnitude; the scales of a and b.
Operands make_operands(int digits, int sa, int sb, bool nonzero_b, bool mixed_signs = true) {
  std::mt19937_64 rng(42);
  Operands o;
  u128 lim = 1;
  for (int i = 0; i < digits; ++i) lim *= 10;
  for (int i = 0; i < kN; ++i) {
    u128 a = ((u128)rng() << 64 | rng()) % lim, b = ((u128)rng() << 64 | rng()) % lim;
    if (nonzero_b && b == 0) b = 7;
    bool na = mixed_signs && (rng() & 1), nb = mixed_signs && (rng() & 1);
    o.ia.push_back(na ? -(__int128)a : (__int128)a);
    o.ib.push_back(nb ? -(__int128)b : (__int128)b);
    o.da.push_back(make_dec(a, sa, na));
    o.db.push_back(make_dec(b, sb, nb));
    o.la.push_back(dec_min_len(&o.da.back()));
    o.lb.push_back(dec_min_len(&o.db.back()));
  }
  return o;
}

void BM_Int128Add(benchmark::State &st) {
  Operands o = make_operands((int)st.range(0), 2, 2, false);
  std::vector<__int128> out(kN);
  for (auto _ : st) {
    for (int i = 0; i < kN; ++i) out[i] = o.ia[i] + o.ib[i];
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * kN);
}

// The same addition behind a function call, as a library routine is used.
__attribute__((noinline)) void i128_add_call(const __int128 *a, const __int128 *b, __int128 *out) {
  *out = *a + *b;
}

void BM_Int128AddCall(benchmark::State &st) {
  Operands o = make_operands((int)st.range(0), 2, 2, false);
  std::vector<__int128> out(kN);
  for (auto _ : st) {
    for (int i = 0; i < kN; ++i) i128_add_call(&o.ia[i], &o.ib[i], &out[i]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * kN);
}

void BM_DecimalAdd(benchmark::State &st) {
  Operands o = make_operands((int)st.range(0), 2, (int)st.range(1), false, st.range(2) != 0);
  std::vector<Decimal> out(kN);
  for (auto _ : st) {
    for (int i = 0; i < kN; ++i) numeric_add(&o.da[i], o.la[i], &o.db[i], o.lb[i], &out[i]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * kN);
}

void BM_Int128Mul(benchmark::State &st) {
  Operands o = make_operands((int)st.range(0), 2, 2, false);
  std::vector<__int128> out(kN);
  for (auto _ : st) {
    for (int i = 0; i < kN; ++i) out[i] = o.ia[i] * o.ib[i];
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * kN);
}

void BM_DecimalMul(benchmark::State &st) {
  Operands o = make_operands((int)st.range(0), 2, 3, false);
  std::vector<Decimal> out(kN);
  for (auto _ : st) {
    for (int i = 0; i < kN; ++i) numeric_mul(&o.da[i], o.la[i], &o.db[i], o.lb[i], &out[i]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * kN);
}

void BM_Int128Div(benchmark::State &st) {
  Operands o = make_operands((int)st.range(0), 2, 2, true);
  std::vector<__int128> out(kN);
  for (auto _ : st) {
    for (int i = 0; i < kN; ++i) out[i] = o.ia[i] / o.ib[i];
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * kN);
}

void BM_DecimalDiv(benchmark::State &st) {
  Operands o = make_operands((int)st.range(0), 2, 2, true);
  std::vector<Decimal> out(kN);
  for (auto _ : st) {
    for (int i = 0; i < kN; ++i) numeric_div(&o.da[i], o.la[i], &o.db[i], o.lb[i], &out[i]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * kN);
}

}  // namespace

// Arguments: digits of the magnitudes; for add also the scale of b (equal
// scales need no alignment, 4 forces one) and whether signs are mixed at
// random (1) or all positive (0).
BENCHMARK(BM_Int128Add)->Arg(9)->Arg(18)->Arg(37);
BENCHMARK(BM_Int128AddCall)->Arg(18);
BENCHMARK(BM_DecimalAdd)
    ->Args({9, 2, 1})
    ->Args({18, 2, 1})
    ->Args({37, 2, 1})
    ->Args({18, 2, 0})
    ->Args({37, 2, 0})
    ->Args({9, 4, 1})
    ->Args({37, 4, 1});
BENCHMARK(BM_Int128Mul)->Arg(9)->Arg(18);
BENCHMARK(BM_DecimalMul)->Arg(9)->Arg(18)->Arg(30);
BENCHMARK(BM_Int128Div)->Arg(9)->Arg(18)->Arg(37);
BENCHMARK(BM_DecimalDiv)->Arg(9)->Arg(18)->Arg(37);
