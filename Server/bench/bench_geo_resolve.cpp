// What the geometric types' registry records cost the resolution of
// functions and operators over other operands: the boot registries built
// from every type module's records (with/...) beside the same registries
// without the geometric records (without/...), each resolving the same
// calls with no resolution cache (the catalog's cache is not installed), so
// every call searches the registry. Never run by the tests.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "frame/memctx.h"
#include "types/cast.h"
#include "types/registry.h"
#include "types/type_table.h"

namespace {

void build(bool with_geo) {
  static bool types_done = false;
  if (!types_done) {
    init_mem_mgr();
    init_dtype_tab();
    init_converts_map();
    types_done = true;
  }
  std::vector<Operator *> ops;
  std::vector<Method *> ms;
  for (int i = 0; i < reg_contrib_num; ++i) {
    const RegContrib *c = reg_contribs[i];
    if (!with_geo && std::strcmp(c->module, "GEOMETRY") == 0) continue;
    for (int j = 0; j < c->op_num; ++j) ops.push_back(c->ops[j]);
    for (int j = 0; j < c->mthd_num; ++j) ms.push_back(c->mthds[j]);
  }
  auto **ot = static_cast<Operator **>(mc_alloc0(&cata_mem.head, sizeof(Operator *) * (ops.size() + 1)));
  std::memcpy(ot, ops.data(), sizeof(Operator *) * ops.size());
  op_registry_build(ot, static_cast<int>(ops.size()));
  auto **mt = static_cast<Method **>(mc_alloc0(&cata_mem.head, sizeof(Method *) * (ms.size() + 1)));
  std::memcpy(mt, ms.data(), sizeof(Method *) * ms.size());
  mthd_registry_build(mt, static_cast<int>(ms.size()));
}

struct OpCall {
  const char *sym;
  int32_t l, r;  // 0: prefix
};
// Calls whose symbols also have geometric records (all but ||).
const OpCall kOps[] = {{"+", TID_I4, TID_I4},     {"-", TID_R8, TID_R8},   {"*", TID_NUM, TID_I4},
                       {"/", TID_I8, TID_I8},     {"=", TID_CHAR, TID_CHAR}, {"<", TID_DATE, TID_DATE},
                       {"<>", TID_I4, TID_I4},    {"<=", TID_R8, TID_R8},  {"&&", TID_ARR_BASE + TID_I4, TID_ARR_BASE + TID_I4},
                       {"||", TID_CHAR, TID_CHAR}, {"-", 0, TID_I4},       {"#", 0, TID_I4}};

struct FnCall {
  const char *name;
  int32_t args[3];
  int n;
};
const FnCall kFns[] = {{"LENGTH", {TID_CHAR}, 1}, {"SUBSTR", {TID_CHAR, TID_I4, TID_I4}, 3},
                       {"ROUND", {TID_NUM, TID_I4}, 2}, {"UPPER", {TID_CHAR}, 1}};

void resolve_ops(benchmark::State &state, bool with_geo) {
  build(with_geo);
  std::vector<std::pair<TType *, TType *>> types;
  for (const OpCall &c : kOps) types.emplace_back(c.l ? get_type(c.l) : nullptr, get_type(c.r));
  for (auto _ : state)
    for (size_t i = 0; i < sizeof kOps / sizeof kOps[0]; ++i)
      benchmark::DoNotOptimize(get_operator(kOps[i].sym, types[i].first, types[i].second));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(sizeof kOps / sizeof kOps[0]));
}

void resolve_fns(benchmark::State &state, bool with_geo) {
  build(with_geo);
  std::vector<std::vector<TType *>> types;
  for (const FnCall &c : kFns) {
    types.emplace_back();
    for (int k = 0; k < c.n; ++k) types.back().push_back(get_type(c.args[k]));
  }
  for (auto _ : state)
    for (size_t i = 0; i < sizeof kFns / sizeof kFns[0]; ++i)
      benchmark::DoNotOptimize(get_method(kFns[i].name, types[i].data(), kFns[i].n, true));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(sizeof kFns / sizeof kFns[0]));
}

void BM_ops_without(benchmark::State &s) { resolve_ops(s, false); }
void BM_ops_with(benchmark::State &s) { resolve_ops(s, true); }
void BM_fns_without(benchmark::State &s) { resolve_fns(s, false); }
void BM_fns_with(benchmark::State &s) { resolve_fns(s, true); }
// Interleaved, so that a slower stretch of the machine hits both.
BENCHMARK(BM_ops_without)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_ops_with)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_fns_without)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_fns_with)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace
