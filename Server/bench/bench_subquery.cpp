// Sub-link expressions, in process:
//
//   BM_SubLkHashProbe / BM_UnorderedSetCount   x IN (sub-query) answered by
//     the sub-link's hash probe over 10,000 BIGINT rows (random keys; half
//     of the 1M probe values are present) against std::unordered_set<int64_t>
//     ::count over the same keys. The probe includes computing the left
//     value and the "=" test of each candidate row. Goal: within 5x. The
//     same over 100,000 rows, where both are bound by memory latency, is
//     reported.
//   BM_SubLkPrepare                            the preparation itself: the
//     rows read and hashed (2000 in the arena, the rest in shared pool
//     blocks), reported.
//
// The sub-query is an in-memory operator handing out prepared values; the
// system lives in a temporary directory removed at exit (see
// bench_store_env.h), with a 256 MiB shared block pool.
//
// Through both servers (this one and PostgreSQL 15, each started once in a
// temporary directory on a free loopback port and loaded with the same
// rows), one query per iteration, its COUNT checked against the answer
// computed here:
//   BM_ServerSubLink/0   SELECT COUNT(*) FROM t WHERE x IN (SELECT y FROM u),
//                        t 100,000 rows, u 10,000. Goal: within 2x.
//   BM_ServerSubLink/1   the same with NOT IN. Goal: within 2x.
//   BM_ServerSubLink/2   a correlated EXISTS of 1,000 outer rows over u
//                        (10,000 rows), reported.
// The ratio to read is this server's time over PostgreSQL's for the same
// argument (BM_ServerSubLinkZept against BM_ServerSubLinkPostgres). The
// server program is found beside the bench directory (<build>/Server/
// zeptdb) or through ZP_SERVER_BIN; the PostgreSQL benchmarks are skipped
// when it is not installed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <random>
#include <unordered_set>
#include <vector>

#include <libpq-fe.h>
#include <string>

#include "bench_store_env.h"
#include "pair_env.h"
#include "pg_env.h"
#include "zclient.h"
#include "zp_server_env.h"
#include "executor/expr_build.h"
#include "executor/expr_eval.h"
#include "executor/scan.h"
#include "executor/sublk.h"
#include "executor/workspace.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "server/request.h"
#include "types/cast.h"
#include "types/type_table.h"

namespace {

constexpr int kProbes = 1000000;

void setup_env() {
  static std::once_flag once;
  std::call_once(once, [] {
    bench_store::boot("subquery", 64);
    bench_store::add_spill(64, 16, 256);
    max_sga_once = 1 << 20;
  });
}

struct ColState {
  OpState op;
  int64_t at;
};

// One BIGINT column taken from a prepared array.
class ColScan : public Scan {
 public:
  explicit ColScan(const std::vector<int64_t> *a) : Scan(800, sizeof(ColState)), a_(a) { target_num = 1; }
  void init(char *ws) override {
    auto *s = state<ColState>(ws);
    values_free(s->op.values, 1);
    std::memset(static_cast<void *>(s), 0, sizeof *s);
    s->op.values = values_alloc(1);
  }
  bool begin(char *ws) override {
    state<ColState>(ws)->at = 0;
    return !a_->empty();
  }
  bool next(char *ws) override {
    auto *s = state<ColState>(ws);
    if (s->at >= static_cast<int64_t>(a_->size())) return false;
    ZPVar *v = s->op.values;
    v->val.i8 = (*a_)[static_cast<size_t>(s->at++)];
    v->len = 8;
    v->flags = VAR_NOTNULL;
    return true;
  }
  void clean(char *ws) override { values_free(state<ColState>(ws)->op.values, 1); }

 private:
  const std::vector<int64_t> *a_;
};

int cmp_i8(void *a, int, void *b, int) {
  int64_t x, y;
  std::memcpy(&x, a, 8);
  std::memcpy(&y, b, 8);
  return x < y ? -1 : x > y ? 1 : 0;
}

struct Data {
  std::vector<int64_t> rows, probes;
  explicit Data(size_t n) {
    std::mt19937_64 rng(7);
    rows.resize(n);
    for (auto &r : rows) r = static_cast<int64_t>(rng() >> 1);
    probes.resize(kProbes);
    for (size_t i = 0; i < probes.size(); i++)
      probes[i] = (i % 2) ? rows[rng() % n] : static_cast<int64_t>(rng() >> 1);
  }
};
const Data &data(int64_t n) {
  static Data small(10000), large(100000);
  return n <= 10000 ? small : large;
}

// x IN (SELECT y ...) over the rows, x a constant whose value the caller
// sets before each probe.
struct Link {
  SubLk *s;
  EvConst *x;
  char *ws;
};
Link make_link(const Data &d) {
  WsBuild wb;
  auto *sub = new (mc_alloc0(curr_mem(), sizeof(ColScan))) ColScan(&d.rows);
  ZPVar v{};
  v.len = 8;
  v.flags = VAR_NOTNULL;
  auto *x = reinterpret_cast<EvConst *>(make_const_node(curr_mem(), &v, TID_I8));
  auto **left = static_cast<Eval **>(mc_alloc0(curr_mem(), sizeof(Eval *)));
  left[0] = reinterpret_cast<Eval *>(x);
  auto **right = static_cast<Eval **>(mc_alloc0(curr_mem(), sizeof(Eval *)));
  right[0] = make_scan_data(curr_mem(), sub, 0, TID_I8);
  auto *cmps = static_cast<SubLkCmp *>(mc_alloc0(curr_mem(), sizeof(SubLkCmp)));
  cmps[0] = cmp_i8;
  SubLk *s = make_sublink(curr_mem(), SUBLK_ANY, ROP_EQ, left, right, cmps, 1, 1, sub, false, 0, SLK_HASH);
  s->type = TID_BOOL;
  s->key_count = 1;
  s->key_cmp = cmps;
  return Link{s, x, ws_alloc(nullptr, wb.length())};
}

void BM_SubLkHashProbe(benchmark::State &state) {
  setup_env();
  const Data &d = data(state.range(0));
  Link l = make_link(d);
  l.s->check_prepared(l.ws);
  int64_t hits = 0;
  for (auto _ : state) {
    for (int64_t p : d.probes) {
      std::memcpy(l.x->value.val.bytes, &p, 8);
      hits += l.s->math_hash(l.ws);
    }
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations() * kProbes);
  free_sga_mems(l.s->wksp(l.ws)->sga);
}
BENCHMARK(BM_SubLkHashProbe)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_UnorderedSetCount(benchmark::State &state) {
  const Data &d = data(state.range(0));
  std::unordered_set<int64_t> set(d.rows.begin(), d.rows.end());
  int64_t hits = 0;
  for (auto _ : state)
    for (int64_t p : d.probes) hits += static_cast<int64_t>(set.count(p));
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations() * kProbes);
}
BENCHMARK(BM_UnorderedSetCount)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_SubLkPrepare(benchmark::State &state) {
  setup_env();
  const Data &d = data(state.range(0));
  for (auto _ : state) {
    Link l = make_link(d);
    l.s->check_prepared(l.ws);
    state.PauseTiming();
    SubLkWksp *w = l.s->wksp(l.ws);
    free_sga_mems(w->sga);
    destroy_mem_ctx(&w->row_mem->head);
    mc_free(w->buckets);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SubLkPrepare)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// ---- through the servers --------------------------------------------------------------------

const char kPassword[] = "Bench#SubLink1";
const char kZeptSettings[] =
    "data_buff_mem=256,swap_buff_mem=64,system_sga_mem=64,def_data_space_size=256,def_temp_space_size=128,"
    "def_undo_space_size=128,def_redo_file_size=64";
constexpr int kOuterRows = 100000, kSubRows = 10000, kCorrRows = 1000;
constexpr int kBatch = 5000;  // below the per-transaction change limit

// t.x = 7i mod 40,000 (i < 100,000); u.k = j mod 3,000, u.y = 2j (j <
// 10,000); o.k = i (i < 1,000).
int t_x(int i) { return i * 7 % 40000; }
int u_k(int j) { return j % 3000; }
int u_y(int j) { return 2 * j; }

const char *const kServerQueries[] = {
    "SELECT COUNT(*) FROM sl_t WHERE x IN (SELECT y FROM sl_u)",
    "SELECT COUNT(*) FROM sl_t WHERE x NOT IN (SELECT y FROM sl_u)",
    "SELECT COUNT(*) FROM sl_o WHERE EXISTS (SELECT 1 FROM sl_u WHERE sl_u.k = sl_o.k AND sl_u.y > 18000)",
};

// The answers, computed from the rows' definitions.
std::vector<std::string> expected_counts() {
  std::unordered_set<int> ys;
  for (int j = 0; j < kSubRows; j++) ys.insert(u_y(j));
  long in = 0;
  for (int i = 0; i < kOuterRows; i++) in += ys.count(t_x(i)) != 0 ? 1 : 0;
  std::unordered_set<int> ks;
  for (int j = 0; j < kSubRows; j++)
    if (u_y(j) > 18000) ks.insert(u_k(j));
  long ex = 0;
  for (int i = 0; i < kCorrRows; i++) ex += ks.count(i) != 0 ? 1 : 0;
  return {std::to_string(in), std::to_string(kOuterRows - in), std::to_string(ex)};
}

template <class Exec>
bool insert_rows(Exec exec, const char *table, int n, std::string (*row)(int)) {
  for (int b = 0; b < n; b += kBatch) {
    std::string sql = std::string("INSERT INTO ") + table + " VALUES ";
    for (int i = b; i < b + kBatch && i < n; i++) sql += (i > b ? ", (" : "(") + row(i) + ")";
    if (!exec(sql)) return false;
  }
  return true;
}

template <class Exec>
bool build_tables(Exec exec) {
  return exec("CREATE TABLE sl_t (x INT)") && exec("CREATE TABLE sl_u (k INT, y INT)") &&
         exec("CREATE TABLE sl_o (k INT)") &&
         insert_rows(exec, "sl_t", kOuterRows, [](int i) { return std::to_string(t_x(i)); }) &&
         insert_rows(exec, "sl_u", kSubRows,
                   [](int j) { return std::to_string(u_k(j)) + ", " + std::to_string(u_y(j)); }) &&
         insert_rows(exec, "sl_o", kCorrRows, [](int i) { return std::to_string(i); });
}

pair_env::Pair g_pair;
zp_env::ZeptServer *&zept = g_pair.zept;
pg_env::PgServer *&pg = g_pair.pg;
bool &zept_ok = g_pair.zept_ok;
bool &pg_ok = g_pair.pg_ok;

// The in-process cases move the working directory into their system's
// directory, so the server program is looked up (as ZeptServer would)
// before any case runs and handed on through ZP_SERVER_BIN.
const bool g_server_bin_set = [] {
  if (std::getenv("ZP_SERVER_BIN") != nullptr) return true;
  char bin[PATH_MAX];
  if (realpath("../zeptdb", bin) == nullptr && realpath("Server/zeptdb", bin) == nullptr) return false;
  return setenv("ZP_SERVER_BIN", bin, 0) == 0;
}();

void start_servers() {
  if (!pair_env::start_pair(g_pair, "sublink", kPassword, kZeptSettings)) return;
  if (zept_ok) {
    ZcConn c;
    zept_ok = zc_connect(&c, zp_env::admin_login(*zept, kPassword)) &&
              build_tables([&c](const std::string &sql) { return pair_env::zept_run(c, sql); });
    zc_close(&c);
  }
  if (pg_ok) {
    PGconn *c = PQconnectdb(pg->conninfo.c_str());
    auto exec = [c](const std::string &sql) { return pair_env::pg_run(c, sql); };
    pg_ok = PQstatus(c) == CONNECTION_OK && build_tables(exec) && exec("VACUUM ANALYZE");
    PQfinish(c);
  }
}

void server_setup(const benchmark::State &) { start_servers(); }

void BM_ServerSubLinkZept(benchmark::State &state) {
  if (!zept_ok) return state.SkipWithError("the server did not start or load");
  ZcConn c;
  ZcLogin login = zp_env::admin_login(*zept, kPassword);
  login.timeout_s = 1200;
  if (!zc_connect(&c, login)) return state.SkipWithError("login refused");
  const std::string want = expected_counts()[static_cast<size_t>(state.range(0))];
  const char *sql = kServerQueries[state.range(0)];
  for (auto _ : state) {
    ZcReply r;
    if (!zc_query(&c, sql, &r) || r.failed) {
      state.SkipWithError(("query failed: " + r.error + c.last_error).c_str());
      break;
    }
    const std::string got = r.sets.empty() || r.sets.back().rows.empty()
                                ? ""
                                : zc_value_text(r.sets.back().cols[0].type_id, r.sets.back().rows[0][0]);
    if (got != want) {
      state.SkipWithError(("wrong answer " + got + ", expected " + want).c_str());
      break;
    }
  }
  zc_close(&c);
}

void BM_ServerSubLinkPostgres(benchmark::State &state) {
  if (!pg_ok) return state.SkipWithError("PostgreSQL 15 did not start or load");
  PGconn *c = PQconnectdb(pg->conninfo.c_str());
  const std::string want = expected_counts()[static_cast<size_t>(state.range(0))];
  const char *sql = kServerQueries[state.range(0)];
  for (auto _ : state) {
    PGresult *r = PQexec(c, sql);
    const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1;
    const std::string got = ok ? PQgetvalue(r, 0, 0) : "";
    PQclear(r);
    if (!ok || got != want) {
      state.SkipWithError(ok ? ("wrong answer " + got + ", expected " + want).c_str() : PQerrorMessage(c));
      break;
    }
  }
  PQfinish(c);
}

BENCHMARK(BM_ServerSubLinkZept)->Setup(server_setup)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_ServerSubLinkPostgres)->Setup(server_setup)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace
