// DROP SEQUENCE while other sessions draw from it: four sessions draw from
// SQDR (in a SELECT, and through a column default, which draws without the
// sequence's object lock) while another drops and creates it again, 100
// times. A draw either gives a value or fails with "does not exist" (199);
// the server stays up (the dropped record is freed only once no draw runs
// on it), and each new sequence starts over at 1, so no value a session
// sees exceeds the number of draws made.
#include <atomic>
#include <thread>

#include "../../progs/prog_util.h"

using namespace prog;

namespace {

constexpr int kDrawers = 4;
constexpr int kRounds = 100;

struct Drawer {
  int values = 0;
  int missing = 0;
  long long highest = 0;
  std::string error;
};

void draw(const Args &a, int k, std::atomic<bool> *stop, Drawer *d) {
  ZcConn c;
  if (!connect_retry(&c, a, 60)) {
    d->error = "cannot connect";
    return;
  }
  for (int i = 0; !stop->load(); i++) {
    ZcReply r;
    const bool by_insert = (i + k) % 2 == 0;
    const std::string sql =
        by_insert ? "INSERT INTO SQDR_T (n) VALUES (" + std::to_string(k) + ")" : "SELECT SQDR.NEXTVAL FROM DUAL";
    if (!run(&c, sql, &r)) {
      d->error = "the connection broke on " + sql;
      break;
    }
    if (r.failed) {
      if (r.error.find("199") == std::string::npos && r.error.find("不存在") == std::string::npos) {
        d->error = sql + ": " + r.error;
        break;
      }
      d->missing++;
      continue;
    }
    if (!by_insert) {
      if (r.sets.empty() || r.sets[0].rows.size() != 1) {
        d->error = "NEXTVAL: no row";
        break;
      }
      d->highest =
          std::max(d->highest, std::atoll(zc_value_text(r.sets[0].cols[0].type_id, r.sets[0].rows[0][0]).c_str()));
    }
    d->values++;
  }
  zc_close(&c);
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "seq_drop_race", &a)) return 2;
  ZcConn c;
  if (!connect_retry(&c, a, 60)) return 1;
  expect_ok(&c, "CREATE SEQUENCE SQDR");
  expect_ok(&c, "CREATE TABLE SQDR_T (n INT, v BIGINT DEFAULT SQDR.NEXTVAL)");
  std::atomic<bool> stop{false};
  std::vector<Drawer> ds(kDrawers);
  std::vector<std::thread> ts;
  for (int k = 0; k < kDrawers; k++) ts.emplace_back(draw, std::cref(a), k, &stop, &ds[k]);
  for (int i = 0; i < kRounds && failures() == 0; i++) {
    expect_ok(&c, "DROP SEQUENCE SQDR");
    expect_ok(&c, "CREATE SEQUENCE SQDR");
  }
  stop.store(true);
  for (auto &t : ts) t.join();
  long long values = 0, highest = 0, missing = 0;
  for (const Drawer &d : ds) {
    if (!d.error.empty()) fail(d.error);
    values += d.values;
    missing += d.missing;
    highest = std::max(highest, d.highest);
  }
  std::fprintf(stderr, "seq_drop_race: %lld values, %lld draws found no sequence\n", values, missing);
  expect(values > 0, "no session drew a value");
  expect(highest <= values, "a value " + std::to_string(highest) + " above the " + std::to_string(values) + " draws");
  // The last sequence goes on after the values drawn from it.
  const long long next = std::atoll(scalar(&c, "SELECT SQDR.NEXTVAL FROM DUAL").c_str());
  expect(next >= 1 && next <= values + 1, "NEXTVAL of the last sequence: " + std::to_string(next));
  expect_ok(&c, "DROP TABLE SQDR_T");
  expect_ok(&c, "DROP SEQUENCE SQDR");
  zc_close(&c);
  return failures() == 0 ? 0 : 1;
}
