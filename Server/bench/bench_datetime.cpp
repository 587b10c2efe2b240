// Date-time text and calendar speed against the C and C++ libraries, side
// by side in one run: parsing date-time texts by mask against strptime,
// formatting against strftime, and splitting day counts into calendar
// fields against std::chrono::year_month_day.
//
// Through a server, against PostgreSQL 15 in the same run: a table of
// 1,024,000 rows (INT, DATE, DATETIME; PostgreSQL: int, date, timestamp)
// read whole by the client, and read ordered by its DATETIME column
// (rows/s; the ratio to read is zept/pg of items_per_second). Both servers
// run in temporary directories on free loopback ports and stop at the end;
// the server program is found beside the bench directory (<build>/Server/
// zeptdb) or through ZP_SERVER_BIN, and the PostgreSQL benchmarks are
// skipped when PostgreSQL 15 is not installed.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "pair_env.h"
#include "pg_env.h"
#include "types/datetime/dt_calendar.h"
#include "types/datetime/dt_format.h"
#include "types/datetime/dt_text.h"
#include "zclient.h"
#include "zp_server_env.h"

namespace {

constexpr int kValues = 4096;
constexpr const char *kMask = "YYYY-MM-DD HH24:MI:SS";
constexpr const char *kStrfFormat = "%Y-%m-%d %H:%M:%S";

// Day counts of 1900 to 2100 and seconds of the day, fixed seed.
const std::vector<int32_t> &days() {
  static const std::vector<int32_t> v = [] {
    std::mt19937 rng(59);
    std::uniform_int_distribution<int32_t> d(-25567, 47482);
    std::vector<int32_t> out(kValues);
    for (int32_t &x : out) x = d(rng);
    return out;
  }();
  return v;
}
const std::vector<int32_t> &seconds() {
  static const std::vector<int32_t> v = [] {
    std::mt19937 rng(60);
    std::uniform_int_distribution<int32_t> s(0, 86399);
    std::vector<int32_t> out(kValues);
    for (int32_t &x : out) x = s(rng);
    return out;
  }();
  return v;
}

const std::vector<tagDateTime> &fields() {
  static const std::vector<tagDateTime> v = [] {
    std::vector<tagDateTime> out(kValues);
    for (int i = 0; i < kValues; i++) {
      dt2tm(static_cast<int64_t>(days()[i]) * 86400000000LL + seconds()[i] * 1000000LL, &out[i]);
      out[i].zone = 0;
      out[i].has_zone = 0;
    }
    return out;
  }();
  return v;
}

std::tm to_c_tm(const tagDateTime &t) {
  std::tm c{};
  c.tm_year = t.year - 1900;
  c.tm_mon = t.month - 1;
  c.tm_mday = t.day;
  c.tm_hour = t.secs / 3600;
  c.tm_min = t.secs / 60 % 60;
  c.tm_sec = t.secs % 60;
  c.tm_wday = t.weekday;
  c.tm_yday = t.yday - 1;
  return c;
}

const std::vector<std::string> &texts() {
  static const std::vector<std::string> v = [] {
    std::vector<std::string> out;
    for (const tagDateTime &t : fields()) {
      char buf[64];
      const std::tm c = to_c_tm(t);
      std::strftime(buf, sizeof buf, kStrfFormat, &c);
      out.emplace_back(buf);
    }
    return out;
  }();
  return v;
}

void BM_Str2tm(benchmark::State &state) {
  const auto &in = texts();
  size_t i = 0;
  for (auto _ : state) {
    tagDateTime t;
    bool ok = str2tm(in[i].c_str(), kMask, -1, t);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(t);
    i = (i + 1) % in.size();
  }
}
BENCHMARK(BM_Str2tm);

void BM_Strptime(benchmark::State &state) {
  const auto &in = texts();
  size_t i = 0;
  for (auto _ : state) {
    std::tm t{};
    const char *end = strptime(in[i].c_str(), kStrfFormat, &t);
    benchmark::DoNotOptimize(end);
    benchmark::DoNotOptimize(t);
    i = (i + 1) % in.size();
  }
}
BENCHMARK(BM_Strptime);

void BM_Tm2str(benchmark::State &state) {
  const auto &in = fields();
  size_t i = 0;
  char buf[64];
  for (auto _ : state) {
    tm2str(in[i], buf, sizeof buf, kMask);
    benchmark::DoNotOptimize(buf);
    i = (i + 1) % in.size();
  }
}
BENCHMARK(BM_Tm2str);

void BM_Strftime(benchmark::State &state) {
  std::vector<std::tm> in;
  for (const tagDateTime &t : fields()) in.push_back(to_c_tm(t));
  size_t i = 0;
  char buf[64];
  for (auto _ : state) {
    size_t n = std::strftime(buf, sizeof buf, kStrfFormat, &in[i]);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(buf);
    i = (i + 1) % in.size();
  }
}
BENCHMARK(BM_Strftime);

void BM_Date2tm(benchmark::State &state) {
  const auto &in = days();
  size_t i = 0;
  for (auto _ : state) {
    tagDateTime t;
    date2tm(in[i], &t);
    benchmark::DoNotOptimize(t);
    i = (i + 1) % in.size();
  }
}
BENCHMARK(BM_Date2tm);

// The same fields: year, month, day and weekday.
void BM_YearMonthDay(benchmark::State &state) {
  using namespace std::chrono;
  const auto &in = days();
  size_t i = 0;
  for (auto _ : state) {
    const sys_days sd{std::chrono::days{in[i]}};
    const year_month_day ymd{sd};
    const weekday wd{sd};
    int y = static_cast<int>(ymd.year());
    unsigned m = static_cast<unsigned>(ymd.month()), d = static_cast<unsigned>(ymd.day());
    unsigned w = wd.c_encoding();
    benchmark::DoNotOptimize(y);
    benchmark::DoNotOptimize(m);
    benchmark::DoNotOptimize(d);
    benchmark::DoNotOptimize(w);
    i = (i + 1) % in.size();
  }
}
BENCHMARK(BM_YearMonthDay);

// ---- through a server ----------------------------------------------------------

const char kPassword[] = "Bench#Dates1";
constexpr int kDoublings = 10;  // 1000 rows doubled ten times
constexpr long kRows = 1000L << kDoublings;

// The doublings insert up to 512,000 rows in one statement: the
// per-transaction change limit is lifted; the sort gets room in memory.
const char kZeptSettings[] =
    "data_buff_mem=512,swap_buff_mem=256,system_sga_mem=64,max_trans_modify=0,"
    "def_data_space_size=256,def_temp_space_size=512,def_undo_space_size=256,def_redo_file_size=64";

pair_env::Pair g_pair;
zp_env::ZeptServer *&zept = g_pair.zept;
pg_env::PgServer *&pg = g_pair.pg;
bool &zept_ok = g_pair.zept_ok;
bool &pg_ok = g_pair.pg_ok;
std::string zept_why, pg_why;

bool zept_connect(ZcConn *c, std::string *why) {
  ZcLogin login = zp_env::admin_login(*zept, kPassword);
  login.timeout_s = 600;
  *c = ZcConn{};
  if (zc_connect(c, login)) return true;
  *why = "login: " + c->last_error;
  return false;
}

bool zept_exec(ZcConn *c, const std::string &sql, std::string *why) {
  ZcReply r;
  if (zc_query(c, sql, &r) && !r.failed) return true;
  *why = sql.substr(0, 60) + ": " + r.error + c->last_error;
  return false;
}

bool pg_exec(PGconn *c, const std::string &sql, std::string *why) {
  PGresult *r = PQexec(c, sql.c_str());
  const ExecStatusType st = PQresultStatus(r);
  const bool ok = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
  if (!ok) *why = sql.substr(0, 60) + ": " + PQresultErrorMessage(r);
  PQclear(r);
  return ok;
}

// 1000 rows of dates from 1900 to 2100 with times of day (the same values
// for both servers); each doubling copies the table a week and 0.123 days
// (10627.2 s) later.
std::string seed_rows() {
  std::string s = "INSERT INTO bdt VALUES ";
  for (int i = 0; i < 1000; i++) {
    tagDateTime t = fields()[static_cast<size_t>(i)];
    char buf[80];
    std::snprintf(buf, sizeof buf, "%s(%d, '%04d-%02d-%02d', '%04d-%02d-%02d %02d:%02d:%02d.%06d')", i ? ", " : "", i,
                  t.year, t.month, t.day, t.year, t.month, t.day, t.secs / 3600, t.secs / 60 % 60, t.secs % 60,
                  (i * 7919) % 1000000);
    s += buf;
  }
  return s;
}

bool setup_zept(std::string *why) {
  ZcConn c;
  if (!zept_connect(&c, why)) return false;
  bool ok = zept_exec(&c, "CREATE TABLE bdt (id INT, d DATE, dt DATETIME)", why) && zept_exec(&c, seed_rows(), why);
  for (int i = 0; ok && i < kDoublings; i++)
    ok = zept_exec(&c,
                   "INSERT INTO bdt SELECT id + " + std::to_string(1000L << i) +
                       ", ADDDATE(d, 7), dt + CAST(0.123 AS DOUBLE) FROM bdt",
                   why);
  zc_close(&c);
  return ok;
}

bool setup_pg(std::string *why) {
  PGconn *c = PQconnectdb(pg->conninfo.c_str());
  bool ok = PQstatus(c) == CONNECTION_OK;
  if (!ok) *why = PQerrorMessage(c);
  ok = ok && pg_exec(c, "CREATE TABLE bdt (id int, d date, dt timestamp)", why) && pg_exec(c, seed_rows(), why);
  for (int i = 0; ok && i < kDoublings; i++)
    ok = pg_exec(c,
                 "INSERT INTO bdt SELECT id + " + std::to_string(1000L << i) +
                     ", d + 7, dt + 0.123 * interval '1 day' FROM bdt",
                 why);
  ok = ok && pg_exec(c, "VACUUM ANALYZE bdt", why);
  PQfinish(c);
  return ok;
}

void start_servers() {
  if (!pair_env::start_pair(g_pair, "dates", kPassword, kZeptSettings,
                            "-c shared_buffers=512MB -c work_mem=256MB"))
    return;
  if (!zept_ok) zept_why = "the server did not start";
  if (zept_ok) zept_ok = setup_zept(&zept_why);
  if (!pg_ok) pg_why = "PostgreSQL 15 did not start";
  if (pg_ok) pg_ok = setup_pg(&pg_why);
}

void setup(const benchmark::State &) { start_servers(); }

void zept_read(benchmark::State &state, const char *sql) {
  if (!zept_ok) return state.SkipWithError(zept_why.c_str());
  ZcConn c;
  std::string why;
  if (!zept_connect(&c, &why)) return state.SkipWithError(why.c_str());
  for (auto _ : state) {
    ZcReply r;
    if (!zc_query(&c, sql, &r) || r.failed || r.sets.size() != 1 ||
        static_cast<long>(r.sets[0].rows.size()) != kRows) {
      state.SkipWithError(("read: " + r.error + c.last_error).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  zc_close(&c);
}

void pg_read(benchmark::State &state, const char *sql) {
  if (!pg_ok) return state.SkipWithError(pg_why.c_str());
  PGconn *c = PQconnectdb(pg->conninfo.c_str());
  for (auto _ : state) {
    PGresult *r = PQexec(c, sql);
    const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == kRows;
    PQclear(r);
    if (!ok) {
      state.SkipWithError("read failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  PQfinish(c);
}

void BM_ReadDatesZept(benchmark::State &state) { zept_read(state, "SELECT d, dt FROM bdt"); }
void BM_ReadDatesPostgres(benchmark::State &state) { pg_read(state, "SELECT d, dt FROM bdt"); }
void BM_OrderByDatetimeZept(benchmark::State &state) { zept_read(state, "SELECT id, d, dt FROM bdt ORDER BY dt"); }
void BM_OrderByDatetimePostgres(benchmark::State &state) {
  pg_read(state, "SELECT id, d, dt FROM bdt ORDER BY dt");
}

BENCHMARK(BM_ReadDatesZept)->Setup(setup)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ReadDatesPostgres)->Setup(setup)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OrderByDatetimeZept)->Setup(setup)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OrderByDatetimePostgres)->Setup(setup)->UseRealTime()->Iterations(3);

}  // namespace
