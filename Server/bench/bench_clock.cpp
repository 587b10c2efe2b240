// The logical clocks against the system's monotonic clock, and what the
// global-clock model costs a server.
//
// In process: alloc_pesudo_clock(fast) (begin clocks) and
// alloc_pesudo_clock(commit) beside clock_gettime(CLOCK_MONOTONIC) at 1 and
// 8 threads, on a master node with its clock file in /tmp and a tick thread
// of 100 microseconds, as the server runs them. The ratio to read is
// fast / clock_gettime of the time per call.
//
// Over the wire: 8 sessions of autocommit one-row INSERTs into one table of
// a server under transaction_model 1 and of another under 2; the ratio to
// read is model 2 / model 1 of items_per_second. The server program is
// found beside the bench directory (<build>/Server/zeptdb) or through
// ZP_SERVER_BIN.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

#include "frame/memctx.h"
#include "frame/node_id.h"
#include "txn/pclock.h"
#include "zclient.h"
#include "zp_server_env.h"

namespace {

// ---- in process -------------------------------------------------------------

std::once_flag clock_once;
std::string clock_dir;

// The clock file and a tick thread, set up once for the whole run.
void start_clock() {
  std::call_once(clock_once, [] {
    init_mem_mgr();
    clu_setup_single_node(1, 0);
    char tmpl[] = "/tmp/zp_bench_clock_XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    clock_dir = tmpl;
    init_pesudo_clock_file((clock_dir + "/PESUDO.CLK").c_str());
    init_local_pesudo_clock();
    std::thread([] {
      for (;;) {
        usleep(100);
        internal_time = internal_time + 1;
      }
    }).detach();
    std::atexit([] { pg_env::run("rm -rf '" + clock_dir + "'"); });
  });
}

void BM_ClockFast(benchmark::State &state) {
  start_clock();
  uint64_t v = 0;
  for (auto _ : state) {
    alloc_pesudo_clock(v, true);
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClockFast)->Threads(1)->Threads(8)->UseRealTime();

void BM_ClockCommit(benchmark::State &state) {
  start_clock();
  uint64_t v = 0;
  for (auto _ : state) {
    alloc_pesudo_clock(v, false);
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClockCommit)->Threads(1)->Threads(8)->UseRealTime();

void BM_ClockGettime(benchmark::State &state) {
  struct timespec ts;
  for (auto _ : state) {
    clock_gettime(CLOCK_MONOTONIC, &ts);
    benchmark::DoNotOptimize(ts);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClockGettime)->Threads(1)->Threads(8)->UseRealTime();

// ---- over the wire -------------------------------------------------------------

const char kPassword[] = "Bench#Clock1";

struct ModelServer {
  zp_env::ZeptServer server;
  bool ok = false;
  std::atomic<int64_t> next_id{0};
};
ModelServer servers[2];  // transaction_model 1 and 2
std::once_flag server_once[2];

bool exec(ZcConn *c, const std::string &sql) {
  ZcReply r;
  return zc_query(c, sql, &r) && !r.failed;
}

ModelServer &server_of(int model) {
  ModelServer &m = servers[model - 1];
  std::call_once(server_once[model - 1], [&m, model] {
    std::string settings = std::string(zp_env::kSmallSystem) + ",transaction_model=" + std::to_string(model);
    m.ok = m.server.start("clock" + std::to_string(model), kPassword, settings);
    if (!m.ok) return;
    ZcConn c;
    m.ok = zc_connect(&c, zp_env::admin_login(m.server, kPassword)) && exec(&c, "CREATE TABLE bc_ins (id BIGINT, n INT)");
    zc_close(&c);
  });
  return m;
}

void BM_AutocommitInsert(benchmark::State &state) {
  ModelServer &m = server_of(static_cast<int>(state.range(0)));
  if (!m.ok) {
    state.SkipWithError("the server did not start");
    return;
  }
  ZcConn c;
  if (!zc_connect(&c, zp_env::admin_login(m.server, kPassword))) {
    state.SkipWithError("login refused");
    return;
  }
  for (auto _ : state) {
    int64_t id = m.next_id.fetch_add(1);
    if (!exec(&c, "INSERT INTO bc_ins VALUES (" + std::to_string(id) + ", 1)")) {
      state.SkipWithError(("insert failed: " + c.last_error).c_str());
      break;
    }
  }
  zc_close(&c);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AutocommitInsert)->ArgName("model")->Arg(1)->Arg(2)->Threads(8)->UseRealTime()->MinTime(3);

}  // namespace
