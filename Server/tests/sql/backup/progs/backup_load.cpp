// BACKUP DATABASE while four sessions keep working in the database: each
// moves amounts from a row of LA to a row of LB in one transaction (the two
// tables hold 2,000,000 together whatever commits), and adds a customer
// and an order of it in one transaction (the order table is made first, so
// that the dump reads it before the customer table). The dump holds one moment of the database: restored
// WITH REINDEX into an empty database of the same home, the two totals add
// up to 2,000,000, every order's customer is there, and the restored
// primary key finds every order. The backup is run three times while the
// sessions work, so that it overlaps their commits on a fast machine too.
// Run by zsql_e2e (arguments there).
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../../progs/prog_util.h"

using namespace prog;

namespace {

constexpr int kWriters = 4;
constexpr int kRows = 2000;          // rows of LA and of LB
constexpr int64_t kTotal = 2000000;  // 500 a row in each
constexpr int kBackups = 3;

// A refusal a transfer may meet: deadlock (32), lock conflict (33),
// serialisation failure (372).
bool is_refusal(const std::string &err) {
  for (const char *m : {"死锁", "锁冲突或超时", "序列化失败"})
    if (err.find(m) != std::string::npos) return true;
  return false;
}

bool use_db(ZcConn *c, const char *db) { return ok(c, std::string("USE ") + db); }

void writer(const Args &a, int w, std::atomic<bool> *stop, std::atomic<int> *done) {
  ZcConn c;
  if (!connect_retry(&c, a, 60) || !use_db(&c, "LD1")) return stop->store(true);
  std::mt19937 rng(static_cast<unsigned>(w * 7919 + 1));
  int next_cust = 100000 * (w + 1);
  while (!stop->load()) {
    std::string sql;
    if (rng() % 2 == 0) {
      const std::string amt = std::to_string(1 + rng() % 50);
      const std::string src = std::to_string(1 + rng() % kRows), dst = std::to_string(1 + rng() % kRows);
      sql = "BEGIN; UPDATE LA SET AMT = AMT - " + amt + " WHERE ID = " + src + "; UPDATE LB SET AMT = AMT + " + amt +
            " WHERE ID = " + dst + "; COMMIT";
    } else {
      const std::string id = std::to_string(next_cust++);
      sql = "BEGIN; INSERT INTO LCUST VALUES (" + id + ", 'c" + id + "'); INSERT INTO LORD VALUES (" + id + ", " + id +
            ", " + std::to_string(rng() % 1000) + "); COMMIT";
    }
    ZcReply r;
    if (!run(&c, sql, &r)) return stop->store(true);
    if (r.failed) {
      if (!is_refusal(r.error)) {
        fail("writer " + std::to_string(w) + ": " + sql + ": " + r.error);
        stop->store(true);
      }
      ZcReply rb;
      if (!run(&c, "ROLLBACK", &rb)) return stop->store(true);
      continue;
    }
    (*done)++;
  }
  zc_close(&c);
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!prog::parse_args(argc, argv, "backup_load", &a)) return 2;
  ZcConn c;
  if (!open_session(&c, a)) return 1;
  ok(&c, "CREATE DATABASE LD1 CHARACTER SET 'UTF8'");
  if (!use_db(&c, "LD1")) return 1;
  ok(&c, "CREATE TABLE LORD (ID INT PRIMARY KEY, CUST INT, QTY INT)");
  ok(&c, "CREATE TABLE LCUST (ID INT PRIMARY KEY, NAME VARCHAR(40))");
  ok(&c, "CREATE INDEX LORD_CUST ON LORD (CUST)");
  for (const char *t : {"LA", "LB"}) {
    ok(&c, std::string("CREATE TABLE ") + t + " (ID INT PRIMARY KEY, AMT BIGINT)");
    ok(&c, std::string("INSERT INTO ") + t + " VALUES (1, 500)");
    for (int n = 1; n < kRows; n *= 2)
      ok(&c, std::string("INSERT INTO ") + t + " SELECT ID + " + std::to_string(n) + ", 500 FROM " + t +
                 " WHERE ID + " + std::to_string(n) + " <= " + std::to_string(kRows));
  }
  ok(&c, "INSERT INTO LCUST VALUES (1, 'first')");
  ok(&c, "INSERT INTO LORD VALUES (1, 1, 5)");

  std::atomic<bool> stop{false};
  std::atomic<int> done{0};
  std::vector<std::thread> ws;
  for (int w = 0; w < kWriters; w++) ws.emplace_back(writer, std::cref(a), w, &stop, &done);
  // The backups start once the writers commit.
  expect(eventually([&] { return done.load() >= 20 || stop.load(); }, 60000), "the writers did not start");
  for (int i = 0; i < kBackups && !stop.load(); i++) {
    const std::string path = "/BACKUP/ld1_" + std::to_string(i);
    ok(&c, "BACKUP DATABASE TO '" + path + "'");
  }
  const int during = done.load();
  stop.store(true);
  for (auto &t : ws) t.join();
  expect(during >= 20, "too few commits around the backups: " + std::to_string(during));

  // Each dump into an empty database: one moment of LD1 each.
  ok(&c, "USE SYSTEM");
  for (int i = 0; i < kBackups; i++) {
    const std::string db = "LD2_" + std::to_string(i);
    ok(&c, "CREATE DATABASE " + db + " CHARACTER SET 'UTF8'");
    if (!use_db(&c, db.c_str())) return 1;
    ok(&c, "RESTORE DATABASE " + db + " FROM '/BACKUP/ld1_" + std::to_string(i) + "' WITH REINDEX");
    const std::string sum = scalar(&c, "SELECT (SELECT SUM(AMT) FROM LA) + (SELECT SUM(AMT) FROM LB)");
    expect(sum == std::to_string(kTotal), db + ": the two totals add up to " + sum);
    expect(scalar(&c, "SELECT COUNT(*) FROM LA") == std::to_string(kRows), db + ": rows of LA");
    const std::string orphans =
        scalar(&c, "SELECT COUNT(*) FROM LORD o WHERE NOT EXISTS (SELECT 1 FROM LCUST c WHERE c.ID = o.CUST)");
    expect(orphans == "0", db + ": orders without their customer: " + orphans);
    const std::string orders = scalar(&c, "SELECT COUNT(*) FROM LORD");
    const std::string custs = scalar(&c, "SELECT COUNT(*) FROM LCUST");
    expect(orders == custs, db + ": " + orders + " orders, " + custs + " customers");
    // The rebuilt key finds each order: as many by key as by scan.
    const std::string by_key =
        scalar(&c, "SELECT COUNT(*) FROM LCUST c WHERE EXISTS (SELECT 1 FROM LORD o WHERE o.ID = c.ID)");
    expect(by_key == orders, db + ": orders found by their key: " + by_key + " of " + orders);
    ok(&c, "USE SYSTEM");
    ok(&c, "DROP DATABASE " + db);
  }
  ok(&c, "DROP DATABASE LD1");
  zc_close(&c);
  return prog::failures() == 0 ? 0 : 1;
}
