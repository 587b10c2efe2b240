// BACKUP TABLE and RESTORE TABLE beside pg_dump -Fc and pg_restore of
// PostgreSQL 15 on the same machine, both servers in temporary directories
// (the harness of bench_sql_vs_pg), over a table of 1,000,000 rows (id INT
// PRIMARY KEY, k BIGINT, s VARCHAR(20), n NUMERIC(12,2), d DATE) with a
// second index on k, loaded once into each server:
// - BACKUP TABLE into a compressed dump, and the same with ENCRYPTOR IS,
//   beside pg_dump -Fc -t of the table;
// - RESTORE TABLE (the table dropped first, indexes rebuilt and created)
//   beside pg_restore of the table with its indexes (the table dropped
//   first);
// - BACKUP DATABASE of the database that holds the table beside pg_dump
//   -Fc of the whole database, and RESTORE DATABASE ... WITH REINDEX into
//   an empty database (made and dropped outside the timing) beside
//   pg_restore into an empty database;
// - CREATE INDEX over (s, n) beside PostgreSQL's CREATE INDEX.
// Each case prints rows/s (items_per_second) and the dump's size in bytes
// (the counter "bytes"); the ratio to read is this server's over
// PostgreSQL's. ZP_LOAD_ROWS sets another row count. Run by hand; never by
// the tests.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "pair_env.h"
#include "zclient.h"
#include "zsql_import.h"

namespace {

const char kPassword[] = "Bench#Backup1";
const char kZeptSettings[] =
    "data_buff_mem=1024,swap_buff_mem=128,system_sga_mem=64,max_trans_modify=0,"
    "def_data_space_size=1024,def_temp_space_size=256,def_undo_space_size=1024,def_redo_file_size=256";

pair_env::Pair g_pair;
std::string g_csv, g_pg_dump;
bool g_loaded = false;

long rows() {
  const char *e = std::getenv("ZP_LOAD_ROWS");
  return e != nullptr ? std::atol(e) : 1000000;
}

const char kCreate[] = "CREATE TABLE bk_t (id INT PRIMARY KEY, k BIGINT, s VARCHAR(20), n NUMERIC(12,2), d DATE)";
const char kIndex[] = "CREATE INDEX bk_t_k ON bk_t (k)";

double file_bytes(const std::string &p) {
  struct stat st{};
  return stat(p.c_str(), &st) == 0 ? static_cast<double>(st.st_size) : 0;
}

std::string pg_cmd(const std::string &tool, const std::string &args) {
  return "PGPASSWORD='" + std::string(kPassword) + "' " + pg_env::pg_bin() + "/" + tool + " " + args;
}

bool up() {
  pair_env::start_pair(g_pair, "backup", kPassword, kZeptSettings);
  if (!g_pair.zept_ok) return false;
  if (g_loaded) return true;
  g_loaded = true;
  const std::string base = "/tmp/zp_bench_backup_" + std::to_string(getpid());
  g_csv = base + ".csv";
  g_pg_dump = base + ".pgdump";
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
  static std::string csv = g_csv, dump = g_pg_dump;
  std::atexit([] {
    std::remove(csv.c_str());
    std::remove(dump.c_str());
  });
  pair_env::Client z;
  if (z.open(false, g_pair.pg, g_pair.zept, kPassword) && z.exec(kCreate)) {
    ZcReply r;
    std::string err;
    zsql_backslash(&z.z, "\\load bk_t FROM '" + g_csv + "' SEP ',' PARALLEL 4", nullptr, &r, &err);
    z.exec(kIndex);
  }
  if (g_pair.pg_ok) {
    pair_env::Client p;
    if (p.open(true, g_pair.pg, g_pair.zept, kPassword) && p.exec(kCreate)) {
      const std::string cmd = pg_cmd("psql", "-q \"" + g_pair.pg->conninfo + "\" -c \"\\copy bk_t FROM '" + g_csv +
                                                 "' WITH (FORMAT csv)\" >/dev/null");
      if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "psql \\copy FROM failed\n");
      p.exec(kIndex);
      p.exec("VACUUM ANALYZE bk_t");
    }
  }
  return true;
}

void zept_case(benchmark::State &state, const std::string &sql, const std::string &file, bool restore) {
  if (!up()) {
    state.SkipWithError("this server did not start");
    return;
  }
  pair_env::Client c;
  if (!c.open(false, g_pair.pg, g_pair.zept, kPassword)) {
    state.SkipWithError(c.why.c_str());
    return;
  }
  if (restore && !c.exec("BACKUP TABLE bk_t TO '/BACKUP/bench_restore'")) {
    state.SkipWithError("the dump to restore was not written");
    return;
  }
  for (auto _ : state) {
    if (restore) {
      state.PauseTiming();
      const bool dropped = c.exec("DROP TABLE bk_t");
      state.ResumeTiming();
      if (!dropped) {
        state.SkipWithError("DROP TABLE failed");
        break;
      }
    }
    if (!c.exec(sql)) {
      state.SkipWithError(sql.c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * rows());
  state.counters["bytes"] = file_bytes(g_pair.zept->root + "/BACKUP/" + file);
}

void BM_BackupZept(benchmark::State &state) {
  zept_case(state, "BACKUP TABLE bk_t TO '/BACKUP/bench_plain'", "bench_plain", false);
}

void BM_BackupZeptEncryptor(benchmark::State &state) {
  zept_case(state, "BACKUP TABLE bk_t TO '/BACKUP/bench_enc' ENCRYPTOR IS 'Bench-pw-2024'", "bench_enc", false);
}

void BM_RestoreZept(benchmark::State &state) {
  zept_case(state, "RESTORE TABLE bk_t FROM '/BACKUP/bench_restore'", "bench_restore", true);
}

void BM_BackupDbZept(benchmark::State &state) {
  zept_case(state, "BACKUP DATABASE TO '/BACKUP/bench_db'", "bench_db", false);
}

void BM_RestoreDbZept(benchmark::State &state) {
  if (!up()) {
    state.SkipWithError("this server did not start");
    return;
  }
  pair_env::Client c;
  if (!c.open(false, g_pair.pg, g_pair.zept, kPassword) || !c.exec("BACKUP DATABASE TO '/BACKUP/bench_db_r'")) {
    state.SkipWithError("the database dump to restore was not written");
    return;
  }
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string db = "BENCH_RDB" + std::to_string(n++);
    const bool made = c.exec("CREATE DATABASE " + db + " CHARACTER SET 'UTF8'") && c.exec("USE " + db);
    state.ResumeTiming();
    if (!made || !c.exec("RESTORE DATABASE " + db + " FROM '/BACKUP/bench_db_r' WITH REINDEX")) {
      state.SkipWithError("RESTORE DATABASE failed");
      break;
    }
    state.PauseTiming();
    const bool gone = c.exec("USE SYSTEM") && c.exec("DROP DATABASE " + db);
    state.ResumeTiming();
    if (!gone) {
      state.SkipWithError("DROP DATABASE failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * rows());
  state.counters["bytes"] = file_bytes(g_pair.zept->root + "/BACKUP/bench_db_r");
}

std::string pg_db_conninfo(const std::string &db) {
  std::string ci = g_pair.pg->conninfo;
  const size_t p = ci.find("dbname=postgres");
  if (p != std::string::npos) ci.replace(p, 15, "dbname=" + db);
  return ci;
}

void BM_PgDumpDb(benchmark::State &state) {
  if (!up() || !g_pair.pg_ok) {
    state.SkipWithError("PostgreSQL did not start");
    return;
  }
  const std::string cmd = pg_cmd("pg_dump", "-Fc -f '" + g_pg_dump + ".db' \"" + g_pair.pg->conninfo + "\"");
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("pg_dump failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * rows());
  state.counters["bytes"] = file_bytes(g_pg_dump + ".db");
}

void BM_PgRestoreDb(benchmark::State &state) {
  if (!up() || !g_pair.pg_ok) {
    state.SkipWithError("PostgreSQL did not start");
    return;
  }
  const std::string file = g_pg_dump + ".db";
  if (std::system(pg_cmd("pg_dump", "-Fc -f '" + file + "' \"" + g_pair.pg->conninfo + "\"").c_str()) != 0) {
    state.SkipWithError("pg_dump failed");
    return;
  }
  pair_env::Client p;
  if (!p.open(true, g_pair.pg, g_pair.zept, kPassword)) {
    state.SkipWithError(p.why.c_str());
    return;
  }
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string db = "bench_rdb" + std::to_string(n++);
    const bool made = p.exec("CREATE DATABASE " + db);
    state.ResumeTiming();
    const std::string cmd = pg_cmd("pg_restore", "-d \"" + pg_db_conninfo(db) + "\" '" + file + "'");
    if (!made || std::system(cmd.c_str()) != 0) {
      state.SkipWithError("pg_restore failed");
      break;
    }
    state.PauseTiming();
    const bool gone = p.exec("DROP DATABASE " + db);
    state.ResumeTiming();
    if (!gone) {
      state.SkipWithError("DROP DATABASE failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * rows());
  state.counters["bytes"] = file_bytes(file);
  std::remove(file.c_str());
}

void BM_PgDump(benchmark::State &state) {
  if (!up() || !g_pair.pg_ok) {
    state.SkipWithError("PostgreSQL did not start");
    return;
  }
  const std::string cmd = pg_cmd("pg_dump", "-Fc -t bk_t -f '" + g_pg_dump + "' \"" + g_pair.pg->conninfo + "\"");
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("pg_dump failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * rows());
  state.counters["bytes"] = file_bytes(g_pg_dump);
}

void BM_PgRestore(benchmark::State &state) {
  if (!up() || !g_pair.pg_ok) {
    state.SkipWithError("PostgreSQL did not start");
    return;
  }
  const std::string dump = pg_cmd("pg_dump", "-Fc -t bk_t -f '" + g_pg_dump + "' \"" + g_pair.pg->conninfo + "\"");
  if (std::system(dump.c_str()) != 0) {
    state.SkipWithError("pg_dump failed");
    return;
  }
  pair_env::Client p;
  if (!p.open(true, g_pair.pg, g_pair.zept, kPassword)) {
    state.SkipWithError(p.why.c_str());
    return;
  }
  const std::string cmd = pg_cmd("pg_restore", "-d \"" + g_pair.pg->conninfo + "\" '" + g_pg_dump + "'");
  for (auto _ : state) {
    state.PauseTiming();
    const bool dropped = p.exec("DROP TABLE bk_t");
    state.ResumeTiming();
    if (!dropped || std::system(cmd.c_str()) != 0) {
      state.SkipWithError("pg_restore failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * rows());
  state.counters["bytes"] = file_bytes(g_pg_dump);
}

// CREATE INDEX on the loaded table (the index dropped after each timing)
// beside PostgreSQL's CREATE INDEX on the same rows.
void create_index_case(benchmark::State &state, bool pg) {
  if (!up() || (pg && !g_pair.pg_ok) || (!pg && !g_pair.zept_ok)) {
    state.SkipWithError("a server did not start");
    return;
  }
  pair_env::Client c;
  if (!c.open(pg, g_pair.pg, g_pair.zept, kPassword)) {
    state.SkipWithError(c.why.c_str());
    return;
  }
  const std::string drop = pg ? "DROP INDEX bk_t_s" : "DROP INDEX bk_t.bk_t_s";
  for (auto _ : state) {
    if (!c.exec("CREATE INDEX bk_t_s ON bk_t (s, n)")) {
      state.SkipWithError("CREATE INDEX failed");
      break;
    }
    state.PauseTiming();
    const bool gone = c.exec(drop);
    state.ResumeTiming();
    if (!gone) {
      state.SkipWithError("DROP INDEX failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * rows());
}

void BM_CreateIndexZept(benchmark::State &state) { create_index_case(state, false); }
void BM_PgCreateIndex(benchmark::State &state) { create_index_case(state, true); }

BENCHMARK(BM_BackupZept)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BackupZeptEncryptor)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PgDump)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RestoreZept)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PgRestore)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BackupDbZept)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PgDumpDb)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RestoreDbZept)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PgRestoreDb)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateIndexZept)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PgCreateIndex)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
