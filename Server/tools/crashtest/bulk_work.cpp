// The bulk-load crash workload. It boots the server library with its real
// boot steps (recovery included) in a thread of its own, makes and fills
// its table as a client over the loopback, and runs the bulk inserter in
// process:
//   run <cycle> import|load: makes table BK_<cycle> (ID INTEGER, V
//     VARCHAR(100), C CLOB) with 100 committed rows, C NULL ("TABLE
//     BK_<cycle> <how> <LOB units in use>" once they are), then, in a
//     transaction of its own, stores 20,000 more rows with the heap bulk
//     inserter (import) or the table loader (load; each row with a
//     600-byte C, which goes to the LOB store), whose
//     flush puts their blocks on disk; "READY" once it returned, and the
//     process waits in the open transaction to be killed. With
//     BULK_KILL_APPEND=<k>,<step> in the environment, "READY" comes at the
//     k-th store the load appends instead, and the process waits there:
//     step 0 once the store's undo item is durable and nothing of the
//     append is, step 1 once the append is done.
//   run <cycle> import2: the same with an index on ID, the rows stored by
//     the parallel inserter's pool tasks in the open transaction, with undo
//     and index entries ("TABLE BK_<cycle> import2"). With BULK_KILL_ROW=<n>,
//     "READY" comes when a task is about to store the n-th row, and the
//     process waits there.
//   verify <ack file>: after recovery, every table the lines name holds its
//     100 committed rows and nothing of the load, its chain is its head
//     alone (import2: the index finds every old row and no row of the load;
//     its chain may keep the stores its rows filled, as any insert's), the
//     chain takes a new row ('after', one per verify run), the LOB store
//     has as many units in use as before the load (none of the load's LOBs
//     is left), and no local store is left that no chain lists.
// ZEPT_INIT_PASSWORD is the administrator's password of the database the
// first start makes. Any other argument goes to the server's own option
// parser.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "catalog/heap_table.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "crash_boot.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/process.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "server/startup.h"
#include "services/table_import.h"
#include "services/table_loader.h"
#include "storage/gstore_lookup.h"
#include "storage/heap_change.h"
#include "storage/lob_layout.h"
#include "storage/record.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"
#include "txn/xlog.h"
#include "types/zpvar.h"
#include "zclient.h"

namespace {

constexpr int kOldRows = 100;
constexpr int kBulkRows = 20000;
constexpr int kLobBytes = 600;  // stored in the LOB store, not in the row
int g_bad = 0;

[[noreturn]] void die(const std::string &what) {
  std::fflush(stdout);
  std::fprintf(stderr, "crashtest_bulk_work: %s (error %d: %s)\n", what.c_str(), curr_thd()->err_no,
               curr_thd()->err_msg);
  std::fflush(stderr);
  _exit(2);
}

void line(const std::string &s) {
  std::string l = s + "\n";
  ssize_t w = ::write(1, l.data(), l.size());
  (void)w;
}

void wait_served() {
  for (int i = 0; i < 3600 && sys_state != 1; i++) usleep(50000);
  if (sys_state != 1) die("the server did not start");
}

ZcConn g_conn;

void connect_self() {
  ZcLogin l;
  l.port = listen_port;
  l.user = "SYSDBA";
  const char *pw = std::getenv("ZEPT_INIT_PASSWORD");
  l.password = pw != nullptr ? pw : "";
  l.timeout_s = 600;
  for (int i = 0; i < 300; i++) {
    g_conn = ZcConn{};
    if (zc_connect(&g_conn, l)) return;
    usleep(100000);
  }
  die("cannot connect: " + g_conn.last_error);
}

std::string exec(const std::string &sql, ZcReply *r = nullptr) {
  ZcReply own;
  ZcReply *rep = r != nullptr ? r : &own;
  if (!zc_query(&g_conn, sql, rep)) die(sql + ": connection failed: " + g_conn.last_error);
  return rep->failed ? (rep->error.empty() ? std::string("error") : rep->error) : std::string();
}

void must(const std::string &sql) {
  std::string e = exec(sql);
  if (!e.empty()) die(sql + ": " + e);
}

std::vector<std::string> rows_of(const std::string &sql) {
  ZcReply r;
  std::string e = exec(sql, &r);
  if (!e.empty()) die(sql + ": " + e);
  std::vector<std::string> out;
  if (r.sets.empty()) return out;
  const ZcResultSet &s = r.sets.back();
  for (const auto &row : s.rows) {
    std::string t;
    for (size_t i = 0; i < row.size(); i++) {
      if (i > 0) t += "|";
      t += zc_value_text(s.cols[i].type_id, row[i]);
    }
    out.push_back(t);
  }
  return out;
}

std::string scalar(const std::string &sql) {
  auto r = rows_of(sql);
  return r.size() == 1 ? r[0] : "?";
}

void begin() {
  Thd *t = curr_thd();
  if (!t->curr_trans) thd_take_trans(t);
  bind_trans(t->curr_trans);
  t->curr_trans->iso_level = 1;
  tx_model->begin_command(false);
}

std::string be32(uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16 & 0xff), static_cast<char>(v >> 8 & 0xff),
                     static_cast<char>(v & 0xff)};
}

// Units in use in the LOB stores of t's CLOB column (every store of its
// chain): the committed rows hold no LOB, so after a restart the count must
// be what it was before the load.
long lob_units_used(Table *t) {
  if (t->lob_stos == nullptr) die("no LOB store");
  long used = 0;
  for (uint32_t g = t->lob_stos[0].gsto_no; g != 0; g = get_next_gstore(g, nullptr)) {
    uint16_t node = 0;
    uint32_t sto = 0;
    Store *s = rowop_major_store(g, node, sto);
    if (s == nullptr) die("LOB store " + std::to_string(g) + " is not here");
    BlkHold h(lock_store_blk(s, 0, BUF_S));
    int32_t governed = 0, free_units = 0;
    std::memcpy(&governed, h.data() + LOB_MAP_GOVERNED, 4);
    std::memcpy(&free_units, h.data() + LOB_MAP_FREE, 4);
    used += governed - free_units;
  }
  return used;
}

// The kill point inside the load (BULK_KILL_APPEND), -1 when there is none.
int g_kill_at = -1;
int g_kill_step = 0;
std::atomic<int> g_appends{0};

void at_append(int step) {
  if (step != g_kill_step || ++g_appends != g_kill_at) return;
  flush_redo_log(0);
  line("READY at append " + std::to_string(g_kill_at) + ", step " + std::to_string(step));
  for (;;) pause();
}

// The row of import2 at which the process stops (BULK_KILL_ROW), 0: none.
int64_t g_kill_row = 0;

void at_row(int64_t nth) {
  if (nth != g_kill_row) return;
  flush_redo_log(0);
  line("READY at row " + std::to_string(nth));
  for (;;) pause();
}

void run(long cycle, const std::string &how) {
  if (const char *k = std::getenv("BULK_KILL_APPEND"); k != nullptr && *k != 0) {
    g_kill_at = std::atoi(k);
    const char *c = std::strchr(k, ',');
    g_kill_step = c != nullptr ? std::atoi(c + 1) : 0;
    imp_append_kill_hook = at_append;
  }
  if (const char *k = std::getenv("BULK_KILL_ROW"); k != nullptr && *k != 0) {
    g_kill_row = std::atoll(k);
    imp2_store_hook = at_row;
  }
  const std::string t = "BK_" + std::to_string(cycle);
  must("CREATE TABLE " + t + " (ID INTEGER, V VARCHAR(100), C CLOB)");
  if (how == "import2") must("CREATE INDEX " + t + "_ID ON " + t + " (ID)");
  std::string ins = "INSERT INTO " + t + " (ID, V) VALUES ";
  for (int i = 0; i < kOldRows; i++) ins += (i ? ", (" : "(") + std::to_string(i) + ", 'old')";
  must(ins);
  const int db = std::atoi(scalar("SELECT DB_ID FROM SYS_TABLES WHERE TABLE_NAME = '" + t + "'").c_str());
  Thd *thd = curr_thd();
  thd->db_id = db;
  begin();
  Table *tab = open_table(db, t.c_str(), LOCK_X, -1);
  if (tab == nullptr) die("cannot open " + t);
  line("TABLE " + t + " " + how + " " + std::to_string(lob_units_used(tab)));
  try {
    const std::string v(80, 'b');
    if (how == "import2") {
      auto *imp = new_import<TableImport2>(curr_mem(), tab);
      for (int i = 0; i < kBulkRows; i++) {
        Record *r = make_record(curr_mem(), tab->field_num);
        int32_t id = kOldRows + i;
        var_set_bytes(&r->cols[0], &id, 4);
        var_set_bytes(&r->cols[1], v.data(), static_cast<uint32_t>(v.size()));
        imp->insert(r);
        var_free(&r->cols[1]);
        mc_free(r);
      }
      imp->flush();
      release_import(imp);
    } else if (how == "import") {
      auto *imp = new_import<TableImport1>(curr_mem(), tab);
      for (int i = 0; i < kBulkRows; i++) {
        Record *r = make_record(curr_mem(), tab->field_num);
        int32_t id = kOldRows + i;
        var_set_bytes(&r->cols[0], &id, 4);
        var_set_bytes(&r->cols[1], v.data(), static_cast<uint32_t>(v.size()));
        imp->insert(r);
        var_free(&r->cols[1]);
        mc_free(r);
      }
      imp->flush();
      release_import(imp);
    } else {
      const std::string lob(kLobBytes, 'c');
      auto *l = new TableLoader(tab, ',', (2 << 16) | 2);
      for (int k = 0; k < kBulkRows / 1000; k++) {
        std::string bytes;
        for (int i = 0; i < 1000; i++) {
          std::string row = std::to_string(kOldRows + k * 1000 + i) + "," + v + "," + lob + ",";
          bytes += be32(static_cast<uint32_t>(row.size())) + row;
        }
        LPice *p = l->lpice_alloc(1000, static_cast<int>(bytes.size()));
        std::memcpy(p->data, bytes.data(), bytes.size());
        l->insert_pice(p);
      }
      l->flush();
      delete l;
    }
  } catch (const ZPEx &) {
    die("the bulk load failed");
  }
  flush_redo_log(0);
  line("READY");
  for (;;) pause();
}

void bad(const std::string &t, const std::string &what) {
  line("BAD " + t + ": " + what);
  g_bad++;
}

// Every verify run adds one row ('after') to every table it checks.
void check_table(const std::string &t, bool import2) {
  const std::string n = scalar("SELECT COUNT(*) FROM " + t + " WHERE V = 'old'");
  if (n != std::to_string(kOldRows)) bad(t, n + " committed rows after the restart, not " + std::to_string(kOldRows));
  const std::string load = scalar("SELECT COUNT(*) FROM " + t + " WHERE V NOT IN ('old', 'after')");
  if (load != "0") bad(t, load + " rows of the load");
  if (import2) {
    // By ID ranges, which the index on ID answers: every old row, no row of
    // the load.
    const std::string old_found = scalar("SELECT COUNT(*) FROM " + t + " WHERE ID BETWEEN 0 AND " +
                                         std::to_string(kOldRows - 1));
    if (old_found != std::to_string(kOldRows)) bad(t, "the index finds " + old_found + " old rows");
    const std::string load_found = scalar("SELECT COUNT(*) FROM " + t + " WHERE ID BETWEEN " +
                                          std::to_string(kOldRows) + " AND " + std::to_string(kOldRows + kBulkRows));
    if (load_found != "0") bad(t, "the index finds " + load_found + " rows of the load");
  } else {
    const std::string head = scalar("SELECT GSTO_NO FROM SYS_TABLES WHERE TABLE_NAME = '" + t + "'");
    const std::string members = scalar("SELECT COUNT(*) FROM SYS_GSTORES WHERE HEAD_NO = " + head);
    if (members != "1") bad(t, "its chain has " + members + " stores");
  }
  const long had = std::atol(scalar("SELECT COUNT(*) FROM " + t + " WHERE V = 'after'").c_str());
  std::string e = exec("INSERT INTO " + t + " (ID, V) VALUES (-1, 'after')");
  if (!e.empty()) bad(t, "insert after the restart: " + e);
  const std::string now = scalar("SELECT COUNT(*) FROM " + t + " WHERE V = 'after'");
  if (now != std::to_string(had + 1)) bad(t, "a new row did not show: " + now);
}

int check_stores() {
  const int before = g_bad;
  for (const std::string &r :
       rows_of("SELECT S.STORE_NO || '|' || S.GSTO_NO FROM SYS_STORES S WHERE S.STORE_STA IN (1, 2) AND S.GSTO_NO > 0 "
               "AND NOT S.DELAY_DROP AND NOT EXISTS (SELECT 1 FROM SYS_GSTORES G WHERE G.GSTO_NO = S.GSTO_NO AND "
               "S.STORE_NO IN (G.STORE_NO1, G.STORE_NO2, G.STORE_NO3))"))
    bad("stores", "local store|chain " + r + " is listed by no chain record");
  return g_bad - before;
}

int verify(const char *acks) {
  std::ifstream in(acks);
  int tables = 0;
  for (std::string l; std::getline(in, l);) {
    std::istringstream ss(l);
    std::string what, t, how;
    long lob_used = -1;
    ss >> what >> t >> how >> lob_used;
    if (what != "TABLE") continue;
    check_table(t, how == "import2");
    begin();
    curr_thd()->db_id = std::atoi(scalar("SELECT DB_ID FROM SYS_TABLES WHERE TABLE_NAME = '" + t + "'").c_str());
    Table *tab = open_table(curr_thd()->db_id, t.c_str(), LOCK_IS, -1);
    if (tab == nullptr) {
      bad(t, "cannot open it");
    } else {
      const long now = lob_units_used(tab);
      // Every unit a load took is named in its undo before the taking is
      // logged, also for a LOB made as the process was killed: none stays.
      if (now != lob_used) bad(t, std::to_string(now) + " LOB units in use, not " + std::to_string(lob_used));
    }
    tx_model->commit_trans(curr_thd()->curr_trans);
    tables++;
  }
  check_stores();
  std::printf("verify: %d tables, %d problems\n", tables, g_bad);
  return g_bad == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) die("usage: crashtest_bulk_work run <cycle> import|import2|load | verify <ack file> [server options]");
  const std::string mode = argv[1];
  const int skip = mode == "run" ? 4 : 3;
  if (argc < skip) die("missing arguments");
  std::vector<char *> args;
  args.push_back(argv[0]);
  for (int i = skip; i < argc; i++) args.push_back(argv[i]);
  int ac = static_cast<int>(args.size());
  if (!ct_boot_options(ac, args.data())) die("bad server option");
  std::thread boot([] { boot_with_foreground_mode(); });
  boot.detach();
  wait_served();
  connect_self();
  if (mode == "verify") {
    int rc = verify(argv[2]);
    std::fflush(stdout);
    _exit(rc);
  }
  if (mode != "run") die("unknown mode " + mode);
  run(std::atol(argv[2]), argv[3]);
  return 0;
}
