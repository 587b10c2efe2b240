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
// - CREATE INDEX over (s, n) beside PostgreSQL's CREATE INDEX;
// - TPC-H (Tpch*) at scale factor ZP_TPCH_SF (1) in a database of its own
//   on each side (loaded by the generator's INSERT batches, then its keys
//   and indexes): BACKUP DATABASE with and without ENCRYPTOR IS beside
//   pg_dump -Fc, and RESTORE DATABASE ... WITH REINDEX into an empty
//   database, with and without ENCRYPTOR IS, beside pg_restore into an
//   empty database (indexes and keys included);
// - Clients8 (this server only): 8 client threads of point SELECTs (arg 0)
//   or single-row INSERTs (arg 0 = 1) for ZP_CLIENT_SECONDS (5) each run,
//   with no backup (arg 1 = 0) or with BACKUP DATABASE of their database
//   run again and again alongside (arg 1 = 1); statements/s, and the
//   counter "backups" the backups completed in the window.
// Each case prints rows/s (items_per_second) and the dump's size in bytes
// (the counter "bytes"); the ratio to read is this server's over
// PostgreSQL's. ZP_LOAD_ROWS sets another row count. Run by hand; never by
// the tests.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pair_env.h"
#include "tpch_env.h"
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

// Starts the pair; true when this server is up.
bool started() {
  pair_env::start_pair(g_pair, "backup", kPassword, kZeptSettings);
  return g_pair.zept_ok;
}

bool up() {
  if (!started()) return false;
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

// Times pg_restore of file into an empty database per iteration, made and
// dropped (untimed) by name prefix + its number.
void pg_restore_each(benchmark::State &state, const std::string &file, const std::string &prefix) {
  pair_env::Client p;
  if (!p.open(true, g_pair.pg, g_pair.zept, kPassword)) {
    state.SkipWithError(p.why.c_str());
    return;
  }
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string db = prefix + std::to_string(n++);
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
  pg_restore_each(state, file, "bench_rdb");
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

// ---- TPC-H ------------------------------------------------------------------

const char kTpchDb[] = "BK_TPCH";
long g_tpch_rows = 0;
bool g_tpch_loaded[2] = {false, false};
std::string g_tpch_why[2];
std::vector<std::string> g_tpch_fk_drops;  // this server's foreign keys, dropped before DROP DATABASE

// Opens a session of one side in database db (PostgreSQL's name is the
// lower-case one).
bool open_in(pair_env::Client &c, bool pg_side, const std::string &db) {
  if (!pg_side) return c.open(false, g_pair.pg, g_pair.zept, kPassword) && c.exec("USE " + db);
  c.is_pg = true;
  std::string lower = db;
  for (char &ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  c.p = PQconnectdb(pg_db_conninfo(lower).c_str());
  if (PQstatus(c.p) != CONNECTION_OK) {
    c.why = PQerrorMessage(c.p);
    return false;
  }
  return true;
}

// Loads the TPC-H tables into database BK_TPCH of one side: the tables
// with their primary keys, the data batches, then the foreign keys, the
// secondary indexes and the statistics.
bool tpch_load_side(bool pg_side, const std::vector<std::string> &data, std::string *why) {
  std::vector<std::string> schema, keys;
  if (!tpch_env::tpch_statements("--part schema", &schema, why)) return false;
  if (!tpch_env::tpch_keys(pg_side, &keys)) {
    *why = "tpch_gen.py --part keys failed";
    return false;
  }
  {
    pair_env::Client admin;
    const std::string made = pg_side ? std::string("CREATE DATABASE bk_tpch")
                                     : std::string("CREATE DATABASE ") + kTpchDb + " CHARACTER SET 'UTF8'";
    if (!admin.open(pg_side, g_pair.pg, g_pair.zept, kPassword) || !admin.exec(made)) {
      *why = admin.why;
      return false;
    }
  }
  pair_env::Client c;
  bool ok = open_in(c, pg_side, kTpchDb);
  for (size_t i = 0; ok && i < schema.size(); i++) ok = c.exec(schema[i]);
  for (size_t i = 0; ok && i < data.size(); i++) ok = c.exec(data[i]);
  for (size_t i = 0; ok && i < keys.size(); i++) ok = c.exec(keys[i]);
  // "ALTER TABLE t ADD CONSTRAINT k FOREIGN KEY ..." gives the drop of k.
  for (const std::string &k : keys) {
    const size_t add = k.find(" ADD CONSTRAINT "), fk = k.find(" FOREIGN KEY");
    if (pg_side || k.rfind("ALTER TABLE ", 0) != 0 || add == std::string::npos || fk == std::string::npos) continue;
    g_tpch_fk_drops.push_back(k.substr(0, add) + " DROP CONSTRAINT " + k.substr(add + 16, fk - add - 16));
  }
  if (ok && pg_side) ok = c.exec("VACUUM ANALYZE");
  if (!ok) *why = c.why;
  return ok;
}

// The pair with TPC-H loaded on both sides once (the generator's batches
// are held only for the load).
bool tpch_up() {
  if (!started()) return false;
  static bool tried = false;
  if (tried) return g_tpch_loaded[0];
  tried = true;
  std::vector<std::string> data;
  std::string why;
  if (!tpch_env::tpch_statements("--part data --batch 1000", &data, &why)) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return false;
  }
  g_tpch_rows = tpch_env::tpch_rows_of(data);
  for (int side = 0; side < 2; side++) {
    if (side == 1 && !g_pair.pg_ok) break;
    const auto t0 = std::chrono::steady_clock::now();
    pair_env::load_side_once(true, g_tpch_loaded[side], g_tpch_why[side], side ? "PostgreSQL" : "this server",
                             [&](std::string *w) { return tpch_load_side(side == 1, data, w); });
    std::fprintf(stderr, "TPC-H SF %g load (%ld rows) on %s: %.1f s\n", tpch_env::tpch_sf(), g_tpch_rows,
                 side ? "PostgreSQL" : "this server",
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return g_tpch_loaded[0];
}

std::string encryptor_clause(bool enc) { return enc ? " ENCRYPTOR IS 'Bench-pw-2024'" : ""; }

// BACKUP DATABASE of BK_TPCH (enc: with ENCRYPTOR IS).
void tpch_backup_zept(benchmark::State &state, bool enc) {
  pair_env::Client c;
  if (!tpch_up() || !open_in(c, false, kTpchDb)) {
    state.SkipWithError("the TPC-H load of this server failed");
    return;
  }
  const std::string file = enc ? "tpch_enc" : "tpch_plain";
  const std::string sql = "BACKUP DATABASE TO '/BACKUP/" + file + "'" + encryptor_clause(enc);
  for (auto _ : state)
    if (!c.exec(sql)) {
      state.SkipWithError(c.why.c_str());
      break;
    }
  state.SetItemsProcessed(state.iterations() * g_tpch_rows);
  state.counters["bytes"] = file_bytes(g_pair.zept->root + "/BACKUP/" + file);
}

// RESTORE DATABASE ... WITH REINDEX of BK_TPCH's dump into a new empty
// database each run (made and dropped outside the timing).
void tpch_restore_zept(benchmark::State &state, bool enc) {
  pair_env::Client c;
  if (!tpch_up() || !open_in(c, false, kTpchDb)) {
    state.SkipWithError("the TPC-H load of this server failed");
    return;
  }
  const std::string file = enc ? "tpch_r_enc" : "tpch_r_plain";
  if (!c.exec("BACKUP DATABASE TO '/BACKUP/" + file + "'" + encryptor_clause(enc))) {
    state.SkipWithError(c.why.c_str());
    return;
  }
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string db = "BK_TPCH_R" + std::to_string(n++);
    const bool made = c.exec("USE SYSTEM") && c.exec("CREATE DATABASE " + db + " CHARACTER SET 'UTF8'") &&
                      c.exec("USE " + db);
    state.ResumeTiming();
    if (!made || !c.exec("RESTORE DATABASE " + db + " FROM '/BACKUP/" + file + "'" + encryptor_clause(enc) +
                         " WITH REINDEX")) {
      state.SkipWithError(c.why.c_str());
      break;
    }
    state.PauseTiming();
    long lines = 0;
    std::string got;
    const bool counted = c.exec("SELECT COUNT(*) FROM lineitem", &lines, &got);
    // DROP DATABASE refuses a database whose tables are linked by foreign
    // keys (E31114 on the second table of a pair), so the keys go first.
    bool gone = true;
    for (size_t i = 0; gone && i < g_tpch_fk_drops.size(); i++) gone = c.exec(g_tpch_fk_drops[i]);
    gone = gone && c.exec("USE SYSTEM") && c.exec("DROP DATABASE " + db);
    state.ResumeTiming();
    if (!counted || got == "0" || !gone) {
      state.SkipWithError(counted && got == "0" ? "the restored lineitem is empty" : c.why.c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * g_tpch_rows);
  state.counters["bytes"] = file_bytes(g_pair.zept->root + "/BACKUP/" + file);
}

void BM_TpchBackupDbZept(benchmark::State &state) { tpch_backup_zept(state, false); }
void BM_TpchBackupDbZeptEncryptor(benchmark::State &state) { tpch_backup_zept(state, true); }
void BM_TpchRestoreDbZept(benchmark::State &state) { tpch_restore_zept(state, false); }
void BM_TpchRestoreDbZeptEncryptor(benchmark::State &state) { tpch_restore_zept(state, true); }

std::string tpch_pg_file() { return g_pg_dump + ".tpch"; }

bool tpch_pg_up(benchmark::State &state) {
  if (!tpch_up() || !g_pair.pg_ok || !g_tpch_loaded[1]) {
    state.SkipWithError("the TPC-H load of PostgreSQL failed");
    return false;
  }
  if (g_pg_dump.empty()) g_pg_dump = "/tmp/zp_bench_backup_" + std::to_string(getpid()) + ".pgdump";
  return true;
}

void BM_TpchPgDump(benchmark::State &state) {
  if (!tpch_pg_up(state)) return;
  const std::string cmd = pg_cmd("pg_dump", "-Fc -f '" + tpch_pg_file() + "' \"" + pg_db_conninfo("bk_tpch") + "\"");
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("pg_dump failed");
      break;
    }
  state.SetItemsProcessed(state.iterations() * g_tpch_rows);
  state.counters["bytes"] = file_bytes(tpch_pg_file());
}

void BM_TpchPgRestore(benchmark::State &state) {
  if (!tpch_pg_up(state)) return;
  const std::string file = tpch_pg_file() + "_r";
  if (std::system(pg_cmd("pg_dump", "-Fc -f '" + file + "' \"" + pg_db_conninfo("bk_tpch") + "\"").c_str()) != 0) {
    state.SkipWithError("pg_dump failed");
    return;
  }
  pg_restore_each(state, file, "bk_tpch_r");
  state.SetItemsProcessed(state.iterations() * g_tpch_rows);
  state.counters["bytes"] = file_bytes(file);
  std::remove(file.c_str());
  std::remove(tpch_pg_file().c_str());
}

// ---- clients beside a running backup ---------------------------------------------

constexpr int kClients = 8;
constexpr long kClientRows = 100000;
const char kClientDb[] = "BK_CLIENTS";

double client_seconds() {
  const char *e = std::getenv("ZP_CLIENT_SECONDS");
  const double v = e ? std::atof(e) : 0;
  return v > 0 ? v : 5;
}

// Database BK_CLIENTS: bk_c of 100,000 rows read by the point SELECTs,
// bk_ins taking the INSERTs, and bk_t's 1,000,000 rows copied so that a
// backup of the database lasts as long as the table bench's.
bool clients_up() {
  if (!up()) return false;
  static int state = 0;  // 0 not tried, 1 loaded, 2 failed
  if (state != 0) return state == 1;
  state = 2;
  pair_env::Client c, d;
  const bool made = c.open(false, g_pair.pg, g_pair.zept, kPassword) &&
                    c.exec(std::string("CREATE DATABASE ") + kClientDb + " CHARACTER SET 'UTF8'") && c.exec("USE SYSTEM");
  bool ok = made && open_in(d, false, kClientDb) && d.exec(kCreate) &&
            d.exec("CREATE TABLE bk_c (id INT PRIMARY KEY, v VARCHAR(20))") &&
            d.exec("CREATE TABLE bk_ins (id BIGINT PRIMARY KEY, v VARCHAR(20))") &&
            pair_env::insert_seed(d, "bk_c", kClientRows, 1000,
                                  [](long r) { return "(" + std::to_string(r) + ", 'v" + std::to_string(r) + "')"; });
  if (ok) {
    ZcReply r;
    std::string err;
    zsql_backslash(&d.z, "\\load bk_t FROM '" + g_csv + "' SEP ',' PARALLEL 4", nullptr, &r, &err);
    ok = d.exec(kIndex);
  }
  if (!ok) std::fprintf(stderr, "the clients' database: %s\n", (made ? d.why : c.why).c_str());
  state = ok ? 1 : 2;
  return ok;
}

// Contract: 8 sessions in BK_CLIENTS run their statements (insert: one-row
// INSERTs of keys unique over all runs; else point SELECTs of bk_c) for
// client_seconds(); with backup, a ninth session runs BACKUP DATABASE of
// BK_CLIENTS again and again from before the clients start to after they
// stop. A statement's failure fails the case.
void clients_case(benchmark::State &state) {
  const bool insert = state.range(0) != 0, backup = state.range(1) != 0;
  if (!clients_up()) {
    state.SkipWithError("the clients' database was not made");
    return;
  }
  static std::atomic<long> next_key{0};
  std::vector<std::unique_ptr<pair_env::Client>> cs;
  for (int i = 0; i < kClients; i++) {
    cs.push_back(std::make_unique<pair_env::Client>());
    if (!open_in(*cs.back(), false, kClientDb)) {
      state.SkipWithError(cs.back()->why.c_str());
      return;
    }
  }
  pair_env::Client b;
  if (backup && !open_in(b, false, kClientDb)) {
    state.SkipWithError(b.why.c_str());
    return;
  }
  long total = 0, backups = 0;
  std::string failed;
  for (auto _ : state) {
    std::atomic<bool> stop{false}, backup_stop{false};
    std::atomic<long> done{0};
    std::atomic<long> backups_done{0};
    std::string backup_why;
    std::thread bt;
    if (backup) {
      bt = std::thread([&] {
        while (!backup_stop.load())
          if (b.exec("BACKUP DATABASE TO '/BACKUP/bench_clients'")) {
            backups_done++;
          } else {
            backup_why = b.why;
            break;
          }
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the backup is under way
    }
    std::vector<std::string> whys(kClients);
    std::vector<std::thread> ts;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kClients; i++)
      ts.emplace_back([&, i] {
        unsigned seed = 12345u + static_cast<unsigned>(i);
        long n = 0;
        while (!stop.load()) {
          std::string sql;
          if (insert) {
            const long k = next_key++;
            sql = "INSERT INTO bk_ins VALUES (" + std::to_string(k) + ", 'i" + std::to_string(k) + "')";
          } else {
            seed = seed * 1103515245u + 12345u;
            sql = "SELECT v FROM bk_c WHERE id = " + std::to_string((seed >> 8) % kClientRows);
          }
          if (!cs[static_cast<size_t>(i)]->exec(sql)) {
            whys[static_cast<size_t>(i)] = cs[static_cast<size_t>(i)]->why;
            break;
          }
          n++;
        }
        done += n;
      });
    std::this_thread::sleep_for(std::chrono::duration<double>(client_seconds()));
    stop.store(true);
    for (auto &t : ts) t.join();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    backup_stop.store(true);
    if (bt.joinable()) bt.join();
    state.SetIterationTime(secs);
    total += done.load();
    backups += backups_done.load();
    for (const std::string &w : whys)
      if (!w.empty()) failed = w;
    if (!backup_why.empty()) failed = "BACKUP DATABASE: " + backup_why;
    if (!failed.empty()) break;
  }
  if (!failed.empty()) state.SkipWithError(failed.c_str());
  state.SetItemsProcessed(total);
  state.counters["backups"] = static_cast<double>(backups);
}

void BM_Clients8(benchmark::State &state) { clients_case(state); }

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
BENCHMARK(BM_TpchBackupDbZept)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TpchBackupDbZeptEncryptor)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TpchPgDump)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TpchRestoreDbZept)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TpchRestoreDbZeptEncryptor)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TpchPgRestore)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Clients8)
    ->ArgNames({"insert", "backup"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
