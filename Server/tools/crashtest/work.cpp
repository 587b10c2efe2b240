// The crash-test workload. It boots the server library with its real boot
// steps (recovery included) in a thread of its own, then:
//   run <cycle> <seed> <sessions>: seeded sessions run transactions of three
//     heap rows each, tagged (session, sequence, item), in one data store
//     with a B-tree index on the tag;
//     about one in five is rolled back. Each commit that returned is printed
//     as "ACK <session> <sequence>" before the next begins.
//   verify <ack file>: reads every row of the store after recovery and checks
//     the acknowledged transactions against it (see check_rows).
// Any other argument goes to the server's own option parser.
#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "frame/error.h"
#include "frame/event.h"
#include "frame/memctx.h"
#include "frame/process.h"
#include "frame/thd.h"
#include "server/startup.h"
#include "storage/block.h"
#include "crashtest_index.h"
#include "storage/heap_change.h"
#include "storage/heap_read.h"
#include "storage/heap_row.h"
#include "storage/record.h"
#include "storage/row_image.h"
#include "storage/store.h"
#include "storage/tablespace.h"
#include "frame/sysvars.h"
#include "txn/chkpt.h"
#include "txn/xlog.h"
#include "txn/xlog_replay.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"
#include "types/zpvar.h"

namespace {

const char *kMeta = "crashtest.meta";
const int kRowsPerTrans = 3;

[[noreturn]] void die(const char *what) {
  std::fprintf(stderr, "crashtest_work: %s\n", what);
  std::fflush(stderr);
  _exit(2);
}

void wait_served() {
  for (int i = 0; i < 1200 && sys_state != 1; i++) usleep(50000);
  if (sys_state != 1) die("the server did not start");
}

Store *g_index = nullptr;

// The index key of a row: unique per (session, sequence, item).
int64_t key_of(int session, long seq, int item) { return (static_cast<int64_t>(session) << 40) + seq * 4 + item; }

// The data store and its B-tree index: made at the first run and made
// durable by a full checkpoint before their numbers are written down.
Store *workload_store() {
  FILE *f = std::fopen(kMeta, "r");
  unsigned sto = 0, idx = 0;
  if (f) {
    if (std::fscanf(f, "%u %u", &sto, &idx) != 2) sto = 0;
    std::fclose(f);
  }
  if (sto) {
    Store *s = get_store(sto);
    g_index = get_store(idx);
    if (!s || !g_index) die("the workload stores are gone");
    return s;
  }
  if (data_space_num < 1) die("no data space");
  Store *s = create_store(77, 0, 1, 0, 0, 0, data_spaces[0]->id);
  g_index = create_store(78, 0, 1, 0, 0, 0, data_spaces[0]->id);
  if (!s || !g_index) die("create_store failed");
  ct_index_format(g_index);
  forcibly_checkpoint(true);
  std::string tmp = std::string(kMeta) + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string text = std::to_string(s->sto_no) + " " + std::to_string(g_index->sto_no) + "\n";
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || fsync(fd) != 0)
    die("cannot write the meta file");
  ::close(fd);
  if (::rename(tmp.c_str(), kMeta) != 0) die("cannot rename the meta file");
  return s;
}

std::string tag_of(int session, long seq, int item) {
  char b[64];
  std::snprintf(b, sizeof b, "CT<%d:%ld:%d>", session, seq, item);
  return b;
}

Row *row_of(const std::string &tag) {
  Record *r = make_record(curr_mem(), 1);
  std::string v = tag + std::string(40, '.');
  var_set_bytes(&r->cols[0], v.data(), static_cast<uint32_t>(v.size()));
  r->cols[0].flags |= VAR_NOTNULL;
  return make_heap_row(curr_mem(), r, false);
}

void say_line(const std::string &s) {
  std::string line = s + "\n";
  ssize_t n = ::write(1, line.data(), line.size());
  (void)n;
}

void session_loop(Store *store, int session, long cycle, unsigned seed) {
  Thd *t = curr_thd();
  if (!t->curr_trans) thd_take_trans(t);
  TransCtl *own = t->curr_trans;
  unsigned r = seed * 2654435761u + static_cast<unsigned>(session);
  for (long k = 1;; k++) {
    long seq = cycle * 1000000L + k;
    TransCtl *ctl = own;
    bind_trans(ctl);
    bool roll = false;
    try {
      tx_model->begin_command(false);
      for (int i = 0; i < kRowsPerTrans; i++) {
        ROWID rid{};
        Row *row = row_of(tag_of(session, seq, i));
        if (insert_heap_row(store, row, 10, rid, 0) != 0) die("insert failed");
        mc_free(row);
        ct_index_insert(g_index, rid.pos, key_of(session, seq, i));
      }
      r = r * 1103515245u + 12345u;
      roll = (r >> 16) % 5 == 0;
      if (roll) {
        tx_model->rollback_trans(ctl);
        tx_model->commit_trans(ctl);
        say_line("ROLLED " + std::to_string(session) + " " + std::to_string(seq));
      } else {
        tx_model->commit_trans(ctl);
        // A thread without a session commits without waiting; with
        // strictly_commit the workload waits as a strict session would.
        if (strictly_commit) flush_redo_log(0);
        say_line("ACK " + std::to_string(session) + " " + std::to_string(seq));
      }
    } catch (ZPEx &) {
      // A commit that raised was not acknowledged; the session goes on.
      FreeAllRs(t);
      try {
        tx_model->rollback_trans(ctl);
        tx_model->commit_trans(ctl);
      } catch (ZPEx &) {
        FreeAllRs(t);
      }
    }
    t->own_mem.head.reset(&t->own_mem.head);
  }
}

// A row of a transaction that is rolled back: it registers the begin.
void insert_probe(Store *store) {
  ROWID rid{};
  Row *row = row_of("probe");
  if (insert_heap_row(store, row, 10, rid, 0) != 0) die("probe insert failed");
  mc_free(row);
}

// The transactions found: (session, sequence) -> items present.
typedef std::map<std::pair<int, long>, std::set<int>> Found;

int index_bad = 0;

Found scan_rows(Store *store, long &live) {
  Found found;
  live = 0;
  int16_t end_blk, end_slot;
  if (!get_end_row(store, end_blk, end_slot)) return found;
  for (int blk = 0; blk <= end_blk; blk++) {
    std::vector<int> slots;
    {
      BlkHold b(lock_store_blk(store, blk, BUF_S));
      const char *data = b.get()->data;
      int n = blk_tup_num(data);
      for (int slot = 0; slot < n; slot++)
        if (blk_slot_has_row(data, slot)) slots.push_back(slot);
    }
    for (int slot : slots) {
      // The version a new transaction sees: rows of rolled-back or
      // unfinished transactions and deleted rows are not there.
      ZPVar v{};
      copy_vi_row(store, static_cast<int16_t>(blk), static_cast<int16_t>(slot), &v);
      if (!(v.flags & VAR_NOTNULL) || !v.val.ptr) continue;
      const char *p = static_cast<const char *>(memmem(v.val.ptr, v.len, "CT<", 3));
      if (!p) continue;
      int s, i;
      long q;
      if (std::sscanf(p, "CT<%d:%ld:%d>", &s, &q, &i) != 3) continue;
      found[{s, q}].insert(i);
      live++;
      // The index holds the row under its key and position.
      if (!ct_index_has(g_index, make_row_pos(store->gsto_no, blk, slot), key_of(s, q, i))) {
        std::printf("INDEX lacks row %d:%ld:%d at block %d slot %d\n", s, q, i, blk, slot);
        index_bad++;
      }
    }
  }
  return found;
}

// The checks: every acknowledged transaction is there whole (strict commit);
// every transaction found is whole and was acknowledged or was the last one
// a session had in flight; nothing rolled back survives; the store's row
// count matches the live rows.
int check_rows(Store *store, const char *ack_path) {
  std::map<int, std::vector<long>> acked;
  std::set<std::pair<int, long>> acked_set, rolled;
  FILE *f = std::fopen(ack_path, "r");
  if (!f) die("cannot read the ack file");
  char word[16];
  int s;
  long q;
  while (std::fscanf(f, "%15s %d %ld", word, &s, &q) == 3) {
    if (std::strcmp(word, "ACK") == 0) {
      acked[s].push_back(q);
      acked_set.insert({s, q});
    } else if (std::strcmp(word, "ROLLED") == 0) {
      rolled.insert({s, q});
    }
  }
  std::fclose(f);
  long live = 0;
  Found found = scan_rows(store, live);
  int bad = 0;
  // With strict commit every acknowledged transaction survives; without it
  // the survivors of a session within one run are a prefix of its
  // acknowledged order.
  for (auto &[sess, seqs] : acked) {
    long lost_cycle = -1;
    for (long sq : seqs) {
      auto it = found.find({sess, sq});
      bool there = it != found.end();
      long cyc = sq / 1000000L;
      if (!there && strictly_commit) {
        std::printf("LOST acknowledged transaction %d:%ld\n", sess, sq);
        bad++;
      } else if (!there) {
        lost_cycle = cyc;
      } else if (lost_cycle == cyc) {
        std::printf("GAP before acknowledged transaction %d:%ld\n", sess, sq);
        bad++;
      }
    }
  }
  std::map<int, int> unacked_per_session;
  for (auto &[key, items] : found) {
    if (static_cast<int>(items.size()) != kRowsPerTrans) {
      std::printf("PARTIAL transaction %d:%ld (%zu rows)\n", key.first, key.second, items.size());
      bad++;
    }
    if (rolled.count(key)) {
      std::printf("ROLLED-BACK transaction %d:%ld survived\n", key.first, key.second);
      bad++;
    } else if (!acked_set.count(key)) {
      // Committed but killed before its acknowledgement was printed: at
      // most one per session and cycle.
      if (++unacked_per_session[key.first * 100000 + static_cast<int>(key.second / 1000000L)] > 1) {
        std::printf("UNACKNOWLEDGED transaction %d:%ld survived\n", key.first, key.second);
        bad++;
      }
    }
  }
  // Transaction ids issued after recovery lie above every replayed one.
  {
    Thd *t = curr_thd();
    bind_trans(t->own_trans);
    tx_model->begin_command(false);
    insert_probe(store);
    uint64_t tid = t->curr_trans->trans_id;
    if (tid <= max_repair_tid) {
      std::printf("NEW transaction id %llu not above replayed %llu\n", static_cast<unsigned long long>(tid),
                  static_cast<unsigned long long>(max_repair_tid));
      bad++;
    }
    tx_model->rollback_trans(t->curr_trans);
    tx_model->commit_trans(t->curr_trans);
  }
  if (store->row_num != live) {
    std::printf("ROW_NUM %d but %ld live rows\n", static_cast<int>(store->row_num), live);
    bad++;
  }
  std::printf("verify: %zu transactions, %ld rows, %d problems\n", found.size(), live, bad);
  return bad == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) die("usage: crashtest_work run <cycle> <seed> <sessions> | verify <ack file> [server options]");
  std::string mode = argv[1];
  int skip = mode == "run" ? 5 : 3;
  if (argc < skip) die("missing arguments");
  std::vector<char *> args;
  args.push_back(argv[0]);
  for (int i = skip; i < argc; i++) args.push_back(argv[i]);
  int ac = static_cast<int>(args.size());
  init_locale("LC_COLLATE", LC_COLLATE, "");
  init_locale("LC_CTYPE", LC_CTYPE, "");
  init_locale("LC_NUMERIC", LC_NUMERIC, "C");
  init_xmsg_htab();
  get_progname(argv[0]);
  get_binpath();
  get_workpath(ac, args.data());
  qsort_boot_opts();
  for (;;) {
    int r = zpopt::getopt(ac, args.data());
    if (r == -99) break;
    if (r < 0) die("bad server option");
  }
  std::thread boot([] { boot_with_foreground_mode(); });
  boot.detach();
  wait_served();
  Thd *me = curr_thd();
  if (!me->curr_trans) thd_take_trans(me);
  Store *store = nullptr;
  try {
    store = workload_store();
  } catch (ZPEx &) {
    die("the workload store could not be made");
  }
  if (mode == "verify") {
    int rc = check_rows(store, argv[2]);
    std::fflush(stdout);
    _exit(rc);
  }
  long cycle = std::atol(argv[2]);
  unsigned seed = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));
  int sessions = std::atoi(argv[4]);
  std::vector<std::thread> ths;
  for (int i = 0; i < sessions; i++) ths.emplace_back(session_loop, store, i, cycle, seed);
  for (auto &t : ths) t.join();
  return 0;
}
