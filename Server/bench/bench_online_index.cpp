// Writers during CREATE INDEX ... ONLINE on this server: a table of
// 1,000,000 rows ob_t(id, k, pad VARCHAR(40)) with k = id mod 1000; four
// sessions insert single rows (autocommit) into it
// - with no build running, for ZP_BENCH_SECS seconds (5), and
// - while CREATE INDEX ... ON ob_t (k) ONLINE runs, from the start of the
//   build to its end,
// in rows/s of all four writers together (counter "writer_rows/s"); the
// second case also reports the build's seconds ("build_s"). The build
// lowers its table lock while it reads the table, so the writers go on; it
// holds them back again for the merge of their logged rows. ZP_ONLINE_ROWS
// sets the table's size. The server program is found beside the bench
// directory (<build>/Server/zeptdb) or through ZP_SERVER_BIN. Never run by
// the tests.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "zclient.h"
#include "zp_server_env.h"

namespace {

const char kPassword[] = "Bench#Onl1";
constexpr int kWriters = 4;
constexpr int kLoadBatch = 1000;

const char kSettings[] =
    "data_buff_mem=1024,swap_buff_mem=128,system_sga_mem=64,max_trans_modify=0,"
    "def_data_space_size=1024,def_temp_space_size=256,def_undo_space_size=512,def_redo_file_size=256";

long env_long(const char *name, long def) {
  const char *v = std::getenv(name);
  return v != nullptr && std::atol(v) > 0 ? std::atol(v) : def;
}

zp_env::ZeptServer g_server;
bool g_ready = false;
std::string g_why;
std::atomic<long> g_next_id{0};
int g_round = 0;

bool exec(ZcConn *c, const std::string &sql, std::string *why = nullptr) {
  ZcReply r;
  if (!zc_query(c, sql, &r)) {
    if (why) *why = c->last_error;
    return false;
  }
  if (r.failed && why) *why = r.error;
  return !r.failed;
}

bool connect(ZcConn *c) {
  *c = ZcConn{};
  return zc_connect(c, zp_env::admin_login(g_server, kPassword));
}

bool prepare() {
  if (g_ready || !g_why.empty()) return g_ready;
  if (!g_server.start("online", kPassword, kSettings)) {
    g_why = "the server did not start";
    return false;
  }
  ZcConn c;
  if (!connect(&c)) {
    g_why = "cannot connect: " + c.last_error;
    return false;
  }
  const long rows = env_long("ZP_ONLINE_ROWS", 1000000);
  bool ok = exec(&c, "CREATE TABLE ob_t (id INT, k INT, pad VARCHAR(40))", &g_why);
  for (long i = 0; ok && i < rows; i += kLoadBatch) {
    std::string sql = "INSERT INTO ob_t VALUES ";
    for (long id = i + 1; id <= i + kLoadBatch && id <= rows; id++)
      sql += (id > i + 1 ? ", (" : "(") + std::to_string(id) + ", " + std::to_string(id % 1000) + ", 'pad-" +
             std::to_string(id) + "')";
    ok = exec(&c, sql, &g_why);
  }
  zc_close(&c);
  g_next_id = rows + 1;
  g_ready = ok;
  return ok;
}

// Four writers insert single rows until stop is set; returns the rows they
// inserted between the moments from and to are set (counted by the writers).
struct Writers {
  std::atomic<bool> stop{false}, counting{false};
  std::atomic<long> counted{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> th;
  std::string why;
  void start() {
    for (int w = 0; w < kWriters; w++)
      th.emplace_back([this] {
        ZcConn c;
        if (!connect(&c)) {
          failed++;
          return;
        }
        while (!stop) {
          const long id = g_next_id++;
          if (!exec(&c, "INSERT INTO ob_t VALUES (" + std::to_string(id) + ", " + std::to_string(id % 1000) +
                            ", 'writer-row')")) {
            failed++;
            break;
          }
          if (counting) counted++;
        }
        zc_close(&c);
      });
  }
  void join() {
    stop = true;
    for (auto &t : th) t.join();
  }
};

void BM_WritersNoBuild(benchmark::State &state) {
  if (!prepare()) {
    state.SkipWithError(g_why.c_str());
    return;
  }
  const double secs = static_cast<double>(env_long("ZP_BENCH_SECS", 5));
  for (auto _ : state) {
    Writers w;
    w.start();
    w.counting = true;
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(secs));
    w.counting = false;
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    w.join();
    if (w.failed) state.SkipWithError("a writer failed");
    state.counters["writer_rows/s"] = static_cast<double>(w.counted) / took;
  }
}

void BM_WritersDuringOnlineBuild(benchmark::State &state) {
  if (!prepare()) {
    state.SkipWithError(g_why.c_str());
    return;
  }
  for (auto _ : state) {
    ZcConn c;
    if (!connect(&c)) {
      state.SkipWithError("cannot connect");
      return;
    }
    Writers w;
    w.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::string name = "ob_k" + std::to_string(g_round++);
    w.counting = true;
    const auto t0 = std::chrono::steady_clock::now();
    std::string why;
    const bool built = exec(&c, "CREATE INDEX " + name + " ON ob_t (k) ONLINE", &why);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    w.counting = false;
    w.join();
    if (built) exec(&c, "DROP INDEX ob_t." + name);
    zc_close(&c);
    if (!built) {
      state.SkipWithError(("the build failed: " + why).c_str());
      return;
    }
    if (w.failed) state.SkipWithError("a writer failed");
    state.counters["writer_rows/s"] = static_cast<double>(w.counted) / took;
    state.counters["build_s"] = took;
  }
}

BENCHMARK(BM_WritersNoBuild)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_WritersDuringOnlineBuild)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
