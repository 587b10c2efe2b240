// Resolution cost of built-in functions and operators for typical calls, over
// registries of the real size (1077 functions, 561 operators) made of
// synthetic records whose overload counts follow the built-in tables.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "frame/memctx.h"
#include "types/cast.h"
#include "types/registry.h"
#include "types/type_table.h"

namespace {

// The lookups timed below need records, not working handlers, so these four have empty bodies and
// exist only to fill the function pointers.
void imp(const char *, int, int, int, ZPVar *) {}
void mod(XString *, const char **, int) {}
void rest(const char *, ZPVar *, int, const CharSet *) {}
void noop(SysFuncArgs *, ZPVar *) {}

// Runs parallel to kIds: entry i of both describes one type, so INTEGER at index 2 has id 5. The
// first seven must stay numeric and in this order, because the arithmetic overloads are derived
// from their positions.
const char *const kNames[] = {"TINYINT", "SMALLINT", "INTEGER", "BIGINT", "NUMERIC", "FLOAT", "DOUBLE",
                              "DATE", "TIME", "DATETIME", "CHAR", "CLOB", "BINARY", "BLOB", "BOOLEAN"};
const int kIds[] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 30, 32, 33, 34, 2};

// The memory manager comes up first because the type records are allocated from cata_mem.
void install_types() {
  init_mem_mgr();
  init_dtype_tab();
  for (size_t i = 0; i < sizeof kIds / sizeof kIds[0]; ++i) {
    TType *t = static_cast<TType *>(mc_alloc0(&cata_mem.head, sizeof(TType)));
    t->type_id = kIds[i];
    t->name = mc_strdup(&cata_mem.head, kNames[i]);
    t->import = imp;
    t->modify = mod;
    t->restore = rest;
    dtype_tab_file(t);
  }
  init_converts_map();
}

// Prepends one parameter to a list, so nested calls read left to right: param("CHAR",
// param("INTEGER", nullptr)) is the signature (CHAR, INTEGER).
MthdParam *param(const char *type, MthdParam *next) {
  return new MthdParam{type, next, nullptr, 0, nullptr};
}

// Every benchmark calls this before its timed loop; the flag makes the first call build the tables
// and later ones return at once.
void install_registries() {
  static bool done = false;
  if (done) return;
  done = true;
  install_types();
  std::vector<Method *> ms;
  // SUBSTR: (CHAR, INTEGER), (CHAR, INTEGER, INTEGER), (CLOB, ...), (BLOB, ...).
  for (const char *t : {"CHAR", "CLOB", "BLOB"}) {
    ms.push_back(new Method{"SUBSTR", t, 2, param(t, param("INTEGER", nullptr)), noop, 0, 0, nullptr, 0});
    ms.push_back(new Method{"SUBSTR", t, 3, param(t, param("INTEGER", param("INTEGER", nullptr))), noop, 0,
                            0, nullptr, 0});
  }
  // TO_CHAR: one overload per type.
  for (const char *t : kNames) ms.push_back(new Method{"TO_CHAR", "CHAR", 1, param(t, nullptr), noop, 0, 0, nullptr, 0});
  // The rest: other names with one or two overloads each.
  for (int i = 0; ms.size() < BUILDIN_MTHD_NUM; ++i) {
    // Two consecutive records share a name and differ in parameter type: i = 0 and 1 give FN_0000
    // for TINYINT and SMALLINT.
    char *nm = new char[16];
    std::snprintf(nm, 16, "FN_%04d", i / 2);
    ms.push_back(new Method{nm, "INTEGER", 1, param(kNames[i % 15], nullptr), noop, 0, 0, nullptr, 0});
  }
  // Static, so the array handed to the registry outlives this call.
  static std::vector<Method *> mtab = ms;
  mthd_registry_build(mtab.data(), static_cast<int>(mtab.size()));

  std::vector<Operator *> os;
  // Each symbol gets 19 overloads: all 16 pairs of the first four types, plus FLOAT, DOUBLE and
  // NUMERIC with themselves. The result is the operand type later in kNames, so SMALLINT + BIGINT
  // gives BIGINT.
  const char *arith[] = {"+", "-", "*", "/"};
  const char *cmp[] = {"=", "<>", "<", ">", "<=", ">="};
  for (const char *s : arith)
    for (int i = 0; i < 7; ++i)
      for (int j = 0; j < 7; ++j)
        if (i == j || (i < 4 && j < 4))
          os.push_back(new Operator{s, kNames[i], kNames[j], kNames[i > j ? i : j], nullptr, nullptr, nullptr,
                                    nullptr, nullptr, noop, 0, 0});
  // Comparisons are registered for equal operand types only, 6 x 15 = 90 records.
  for (const char *s : cmp)
    for (const char *t : kNames)
      os.push_back(new Operator{s, t, t, "BOOLEAN", nullptr, nullptr, nullptr, nullptr, nullptr, noop, 0, 0});
  for (int i = 0; os.size() < BUILDIN_OP_NUM; ++i) {
    char *nm = new char[16];
    std::snprintf(nm, 16, "@%03d", i / 3);
    os.push_back(new Operator{nm, "CHAR", "CHAR", "CHAR", nullptr, nullptr, nullptr, nullptr, nullptr, noop, 0, 0});
  }
  static std::vector<Operator *> otab = os;
  op_registry_build(otab.data(), static_cast<int>(otab.size()));
}

// An exact (INTEGER, INTEGER) record exists for this call.
void BM_OperatorPlusInteger(benchmark::State &st) {
  install_registries();
  TType *i4 = get_type(5);
  for (auto _ : st) benchmark::DoNotOptimize(get_operator("+", i4, i4));
}
BENCHMARK(BM_OperatorPlusInteger);

// No "=" record takes (INTEGER, BIGINT), so this times a lookup without an exact match.
void BM_OperatorEqIntegerBigint(benchmark::State &st) {
  install_registries();
  TType *i4 = get_type(5), *i8 = get_type(6);
  for (auto _ : st) benchmark::DoNotOptimize(get_operator("=", i4, i8));
}
BENCHMARK(BM_OperatorEqIntegerBigint);

// Matches the three-argument CHAR overload exactly, one of six SUBSTR records.
void BM_FunctionSubstrChar(benchmark::State &st) {
  install_registries();
  TType *args[] = {get_type(30), get_type(5), get_type(5)};
  for (auto _ : st) benchmark::DoNotOptimize(get_method("SUBSTR", args, 3, true));
}
BENCHMARK(BM_FunctionSubstrChar);

// One name with 15 single-argument overloads, of which INTEGER matches exactly.
void BM_FunctionToCharInteger(benchmark::State &st) {
  install_registries();
  TType *args[] = {get_type(5)};
  for (auto _ : st) benchmark::DoNotOptimize(get_method("TO_CHAR", args, 1, true));
}
BENCHMARK(BM_FunctionToCharInteger);

// Times the conversion score alone for the pair CHAR, INTEGER, with no registry search around it.
void BM_ImplicitScore(benchmark::State &st) {
  install_registries();
  TType *a = get_type(30), *b = get_type(5);
  for (auto _ : st) benchmark::DoNotOptimize(get_conver_core(a, b));
}
BENCHMARK(BM_ImplicitScore);

}  // namespace
