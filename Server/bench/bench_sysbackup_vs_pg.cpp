// BACKUP SYSTEM and RESTORE SYSTEM beside pg_basebackup of PostgreSQL 15 on
// the same machine, both servers in temporary directories (the harness of
// bench_sql_vs_pg), over one table of 1,000,000 rows (id INT PRIMARY KEY,
// k BIGINT, s VARCHAR(20), n NUMERIC(12,2), d DATE) with a second index on
// k, loaded once into each server (a data set that loads in seconds, in
// place of a warehouse schema whose load takes minutes):
// - BACKUP SYSTEM ONLINE into a new file beside pg_basebackup -Fp -X fetch
//   -c fast into a new directory;
// - BACKUP SYSTEM INCREMENT ONLINE after 1% of the rows changed (a run of
//   consecutive ids, changed outside the timing), to read beside the full
//   backup;
// - RESTORE SYSTEM of a full backup until the restarted server listens,
//   beside a copy of the backup file (cp) and a restart of the server, and
//   beside the same with the copy synced (the restore syncs its files).
// - eight clients' point SELECTs and single-row INSERTs for five seconds,
//   alone and while ONLINE system backups run one after the other (the
//   counter "stmts_per_s").
// Each case prints the time per run and the backup's size in bytes (the
// counter "bytes"). ZP_LOAD_ROWS sets another row count. Run by hand;
// never by the tests.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "pair_env.h"
#include "zclient.h"
#include "zsql_import.h"

namespace {

const char kPassword[] = "Bench#SysBak1";
const char kZeptSettings[] =
    "data_buff_mem=1024,swap_buff_mem=128,system_sga_mem=64,max_trans_modify=0,"
    "def_data_space_size=1024,def_temp_space_size=256,def_undo_space_size=1024,def_redo_file_size=256";

pair_env::Pair g_pair;
std::string g_csv;
bool g_loaded = false;

long rows() {
  const char *e = std::getenv("ZP_LOAD_ROWS");
  return e != nullptr ? std::atol(e) : 1000000;
}

const char kCreate[] = "CREATE TABLE sb_t (id INT PRIMARY KEY, k BIGINT, s VARCHAR(20), n NUMERIC(12,2), d DATE)";
const char kIndex[] = "CREATE INDEX sb_t_k ON sb_t (k)";

double file_bytes(const std::string &p) {
  struct stat st{};
  return stat(p.c_str(), &st) == 0 ? static_cast<double>(st.st_size) : 0;
}

bool up() {
  pair_env::start_pair(g_pair, "sysbackup", kPassword, kZeptSettings);
  if (!g_pair.zept_ok) return false;
  if (g_loaded) return true;
  g_loaded = true;
  g_csv = "/tmp/zp_bench_sysbackup_" + std::to_string(getpid()) + ".csv";
  {
    std::ofstream f(g_csv, std::ios::binary | std::ios::trunc);
    char line[128];
    for (long i = 1; i <= rows(); i++) {
      const int cents = static_cast<int>((i * 37) % 10000000);
      const int day = 1 + static_cast<int>(i % 28), month = 1 + static_cast<int>(i % 12);
      const int n = std::snprintf(line, sizeof line, "%ld,%ld,s%ld,%d.%02d,2001-%02d-%02d\n", i, i * 1000003L, i,
                                  cents / 100, cents % 100, month, day);
      f.write(line, n);
    }
  }
  static std::string csv = g_csv;
  std::atexit([] { std::remove(csv.c_str()); });
  pair_env::Client z;
  if (z.open(false, g_pair.pg, g_pair.zept, kPassword) && z.exec(kCreate)) {
    ZcReply r;
    std::string err;
    zsql_backslash(&z.z, "\\load sb_t FROM '" + g_csv + "' SEP ',' PARALLEL 4", nullptr, &r, &err);
    z.exec(kIndex);
    z.exec("COMMIT");
  }
  if (g_pair.pg_ok) {
    pair_env::Client p;
    if (p.open(true, g_pair.pg, g_pair.zept, kPassword) && p.exec(kCreate)) {
      const std::string cmd = "PGPASSWORD='" + std::string(kPassword) + "' " + pg_env::pg_bin() + "/psql -q \"" +
                              g_pair.pg->conninfo + "\" -c \"\\copy sb_t FROM '" + g_csv +
                              "' WITH (FORMAT csv)\" >/dev/null";
      if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "psql \\copy FROM failed\n");
      p.exec(kIndex);
      p.exec("VACUUM ANALYZE sb_t");
      p.exec("CHECKPOINT");
    }
  }
  return true;
}

bool open_zept(benchmark::State &state, pair_env::Client &c) {
  if (!up()) {
    state.SkipWithError("this server did not start");
    return false;
  }
  if (!c.open(false, g_pair.pg, g_pair.zept, kPassword)) {
    state.SkipWithError(c.why.c_str());
    return false;
  }
  return true;
}

void BM_SysBackupOnline(benchmark::State &state) {
  pair_env::Client c;
  if (!open_zept(state, c)) return;
  for (auto _ : state) {
    if (!c.exec("BACKUP SYSTEM TO '/BACKUP/bench_full' ONLINE")) {
      state.SkipWithError(("BACKUP SYSTEM ONLINE failed: " + c.why).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * rows());
  state.counters["bytes"] = file_bytes(g_pair.zept->root + "/BACKUP/bench_full");
}

void BM_SysIncrementOnePercent(benchmark::State &state) {
  pair_env::Client c;
  if (!open_zept(state, c)) return;
  if (!c.exec("BACKUP SYSTEM TO '/BACKUP/bench_base' ONLINE")) {
    state.SkipWithError("the full backup before the increments failed");
    return;
  }
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // One percent of the rows, a contiguous run of ids (so about one
    // percent of the blocks), a new run each time.
    const long from = (round++ % 100) * (rows() / 100);
    const bool changed = c.exec("UPDATE sb_t SET k = k + 1 WHERE id > " + std::to_string(from) + " AND id <= " +
                                std::to_string(from + rows() / 100)) &&
                         c.exec("COMMIT");
    state.ResumeTiming();
    if (!changed || !c.exec("BACKUP SYSTEM INCREMENT TO '/BACKUP/bench_inc' ONLINE")) {
      state.SkipWithError(("the change or BACKUP SYSTEM INCREMENT failed: " + c.why).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * (rows() / 100));
  state.counters["bytes"] = file_bytes(g_pair.zept->root + "/BACKUP/bench_inc");
}

void BM_PgBasebackup(benchmark::State &state) {
  if (!up() || !g_pair.pg_ok) {
    state.SkipWithError("PostgreSQL did not start");
    return;
  }
  const std::string dir = g_pair.pg->dir + "/base";
  const std::string cmd = "PGPASSWORD='" + std::string(kPassword) + "' " + pg_env::pg_bin() +
                          "/pg_basebackup -h 127.0.0.1 -p " + std::to_string(g_pair.pg->port) +
                          " -U bench -Fp -X fetch -c fast -D '" + dir + "' >/dev/null 2>&1";
  for (auto _ : state) {
    state.PauseTiming();
    pg_env::run("rm -rf '" + dir + "'");
    state.ResumeTiming();
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("pg_basebackup failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * rows());
  FILE *du = popen(("du -sb '" + dir + "' 2>/dev/null").c_str(), "r");
  double bytes = 0;
  if (du != nullptr) {
    if (std::fscanf(du, "%lf", &bytes) != 1) bytes = 0;
    pclose(du);
  }
  state.counters["bytes"] = bytes;
}

// Waits for the server's end after a restore and starts it again; false
// when it does not end or start.
bool relaunch_after_restore() {
  zp_env::ZeptServer *z = g_pair.zept;
  int st = 0;
  if (z->pid > 0 && waitpid(z->pid, &st, 0) != z->pid) return false;
  z->pid = -1;
  return z->launch(kPassword, kZeptSettings);
}

void BM_SysRestoreToListening(benchmark::State &state) {
  {
    pair_env::Client c;
    if (!open_zept(state, c)) return;
    if (!c.exec("BACKUP SYSTEM TO '/BACKUP/bench_restore'")) {
      state.SkipWithError("the backup to restore was not written");
      return;
    }
  }
  for (auto _ : state) {
    state.PauseTiming();
    pair_env::Client c;
    const bool opened = c.open(false, g_pair.pg, g_pair.zept, kPassword);
    state.ResumeTiming();
    if (!opened) {
      state.SkipWithError(c.why.c_str());
      break;
    }
    // The server ends after its reply; the statement's outcome is read
    // from the restart.
    c.exec("RESTORE SYSTEM FROM '/BACKUP/bench_restore'");
    if (!relaunch_after_restore()) {
      state.SkipWithError("the server did not come back after RESTORE SYSTEM");
      break;
    }
  }
  state.counters["bytes"] = file_bytes(g_pair.zept->root + "/BACKUP/bench_restore");
}

// A copy of the backup file and a restart of the server; with sync the
// copy is made durable first (coreutils sync FILE), as a restore makes its
// files durable before it reports them written.
void copy_and_restart(benchmark::State &state, bool sync) {
  {
    pair_env::Client c;
    if (!open_zept(state, c)) return;
    if (!c.exec("BACKUP SYSTEM TO '/BACKUP/bench_copy'")) {
      state.SkipWithError("the backup to copy was not written");
      return;
    }
  }
  const std::string from = g_pair.zept->root + "/BACKUP/bench_copy", to = from + ".cp";
  for (auto _ : state) {
    const std::string cp = "cp '" + from + "' '" + to + "'" + (sync ? " && sync '" + to + "'" : "");
    if (!pg_env::run(cp) || !g_pair.zept->restart(kPassword, kZeptSettings)) {
      state.SkipWithError("the copy or the restart failed");
      break;
    }
  }
  std::remove(to.c_str());
  state.counters["bytes"] = file_bytes(from);
}

void BM_CopyFileAndRestart(benchmark::State &state) { copy_and_restart(state, false); }
void BM_CopyFileSyncAndRestart(benchmark::State &state) { copy_and_restart(state, true); }

// Eight clients for a fixed time, each alternating a point SELECT by key
// and a single-row INSERT (autocommit); with `during`, ONLINE system
// backups run one after the other meanwhile. The statements per second of
// all clients are the figure to compare between the two cases.
void clients_case(benchmark::State &state, bool during) {
  pair_env::Client setup;
  if (!open_zept(state, setup)) return;
  setup.exec("CREATE TABLE sb_ins (id INT, v VARCHAR(20))");
  constexpr int kClients = 8;
  const auto span = std::chrono::seconds(5);
  long total = 0;
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::atomic<long> done{0};
    std::atomic<int> backups{0};
    std::atomic<long> longest{0};
    std::vector<std::thread> ts;
    for (int w = 0; w < kClients; w++)
      ts.emplace_back([&, w] {
        pair_env::Client c;
        if (!c.open(false, g_pair.pg, g_pair.zept, kPassword)) return;
        for (long i = 0; !stop.load(); i++) {
          const long id = 1 + (i * 7919 + w * 104729) % rows();
          if (!c.exec("SELECT s FROM sb_t WHERE id = " + std::to_string(id)) ||
              !c.exec("INSERT INTO sb_ins VALUES (" + std::to_string(id) + ", 'x')"))
            return;
          done += 2;
        }
      });
    std::thread b;
    if (during)
      b = std::thread([&] {
        pair_env::Client c;
        if (!c.open(false, g_pair.pg, g_pair.zept, kPassword)) return;
        while (!stop.load()) {
          const auto t0 = std::chrono::steady_clock::now();
          if (!c.exec("BACKUP SYSTEM TO '/BACKUP/bench_during' ONLINE")) {
            std::fprintf(stderr, "the backup beside the clients failed: %s\n", c.why.c_str());
            break;
          }
          const long ms = static_cast<long>(
              std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
          if (ms > longest.load()) longest = ms;
          backups++;
        }
      });
    std::this_thread::sleep_for(span);
    stop = true;
    for (auto &t : ts) t.join();
    if (b.joinable()) b.join();
    total += done.load();
    state.counters["backups"] = backups.load();
    state.counters["longest_backup_ms"] = static_cast<double>(longest.load());
  }
  state.counters["stmts_per_s"] =
      static_cast<double>(total) / (static_cast<double>(state.iterations()) * static_cast<double>(span.count()));
}

void BM_EightClientsAlone(benchmark::State &state) { clients_case(state, false); }
void BM_EightClientsDuringOnlineBackup(benchmark::State &state) { clients_case(state, true); }

}  // namespace

BENCHMARK(BM_EightClientsAlone)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EightClientsDuringOnlineBackup)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SysBackupOnline)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PgBasebackup)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SysIncrementOnePercent)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SysRestoreToListening)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyFileAndRestart)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyFileSyncAndRestart)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
