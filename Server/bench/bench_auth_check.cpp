// The privilege check in one process: sys_check_auth of a user that holds
// 100 table grants through 3 roles, among 10,000 grants of the database,
// beside one std::unordered_map lookup in a map of 10,000 entries (the
// floor a hashed check can reach), with 1 and 8 threads. The ratio to read
// is the check's time per call over the map's.
//
// A catalog of its own in a temporary directory (bench_cata_env.h); the
// wire benchmark of the same checks is bench_auth_vs_pg.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "bench_cata_env.h"
#include "catalog/auth_iface.h"
#include "catalog/dbreg.h"
#include "catalog/schema.h"
#include "parser/nodes.h"
#include "security/auths.h"
#include "security/users.h"

namespace {

constexpr int kDb = 2;
constexpr int kGrants = 10000;
constexpr int kUserGrants = 100;
constexpr int kFirstObj = 100000;
int g_user = 0;

// Users U0..U99 with grants on objects kFirstObj..; roles R0..R2 hold the
// bench user's 100 grants (a third each) and the user holds the roles.
void env() {
  static bool done = [] {
    bench_cata::boot("auth_check", 4096, 64);
    // The catalog's directory (the working directory now) goes at exit.
    static char dir[4096];
    if (getcwd(dir, sizeof dir) != nullptr)
      std::atexit([] { std::system(("rm -rf '" + std::string(dir) + "'").c_str()); });
    try {
      TransCtl *b = bench_cata::begin_trans(false);
      char cs[] = "UTF8.UTF8_GENERAL_CI";
      reg_database(kDb, "DB2", -1, cs, "DEFAULT", "", -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, false, true, true,
                   0, 0);
      init_sys_auths(kDb, "ADM2");
      tx_model->commit_trans(b);
      b = bench_cata::begin_trans(false);
      g_user = sys_create_user(kDb, "BUSER", nullptr, "Bench-Pass-1", 0, true, nullptr, false, 0, 0, false, false,
                               nullptr, nullptr, 0, 0);
      const char *roles[] = {"R0", "R1", "R2"};
      for (const char *r : roles) {
        List *m = lappend(nullptr, const_cast<char *>("BUSER"));
        sys_cre_role(kDb, r, m);
      }
      char name[16];
      for (int i = 0; i < 100; i++) {
        std::snprintf(name, sizeof name, "U%d", i);
        sys_create_user(kDb, name, nullptr, "Bench-Pass-1", 0, true, nullptr, false, 0, 0, false, false, nullptr,
                        nullptr, 0, 0);
      }
      for (int i = 0; i < kGrants; i++) {
        if (i < kUserGrants)
          sys_grant(kDb, 1, 1, roles[i % 3], kFirstObj + i, 5, AUTH_SELECT, false);
        else {
          std::snprintf(name, sizeof name, "U%d", i % 100);
          sys_grant(kDb, 1, 1, name, kFirstObj + i, 5, AUTH_SELECT | AUTH_UPDATE, false);
        }
      }
      tx_model->commit_trans(b);
      // The snapshot is built by the first check, in a transaction.
      b = bench_cata::begin_trans(true);
      sys_check_auth(kDb, g_user, kFirstObj, 1, 1, 5, 0);
      tx_model->commit_trans(b);
    } catch (const ZPEx &e) {
      std::fprintf(stderr, "bench set-up: error %d %s\n", e.number, curr_thd()->err_msg);
      std::abort();
    }
    return true;
  }();
  (void)done;
}

void BM_SysCheckAuth(benchmark::State &state) {
  env();
  int i = (int)state.thread_index() * 7;
  long refused = 0;
  for (auto _ : state) {
    bool ok = sys_check_auth(kDb, g_user, kFirstObj + i % kUserGrants, 1, 1, 5, 0);
    refused += !ok;
    benchmark::DoNotOptimize(ok);
    i++;
  }
  if (refused) state.SkipWithError("a granted SELECT was refused");
}

void BM_UnorderedMapLookup(benchmark::State &state) {
  static std::unordered_map<uint64_t, uint64_t> *m = [] {
    auto *x = new std::unordered_map<uint64_t, uint64_t>;
    for (int i = 0; i < kGrants; i++) (*x)[(uint64_t)(kFirstObj + i) << 32 | 5] = AUTH_SELECT;
    return x;
  }();
  int i = (int)state.thread_index() * 7;
  for (auto _ : state) {
    auto it = m->find((uint64_t)(kFirstObj + i % kUserGrants) << 32 | 5);
    benchmark::DoNotOptimize(it);
    i++;
  }
}

BENCHMARK(BM_SysCheckAuth)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_UnorderedMapLookup)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
