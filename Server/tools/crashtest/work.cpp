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
#include "frame/guard.h"
#include "frame/event.h"
#include "frame/memctx.h"
#include "frame/process.h"
#include "frame/thd.h"
#include "server/startup.h"
#include "storage/block.h"
#include "crashtest_index.h"
#include "storage/datafile.h"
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
  std::fflush(stdout);
  std::fprintf(stderr, "crashtest_work: %s\n", what);
  std::fflush(stderr);
  _exit(2);
}

void wait_served() {
  for (int i = 0; i < 3600 && sys_state != 1; i++) usleep(50000);  // up to 3 minutes on a loaded machine
  if (sys_state != 1) die("the server did not start");
}


// The index key of a row: unique per (session, sequence, item).
int64_t key_of(int session, long seq, int item) { return (static_cast<int64_t>(session) << 40) + seq * 4 + item; }

// The data stores and their B-tree indexes, one pair per line of the meta
// file; the last pair takes the new rows. A pair is made when the workload
// starts without one or when the current data store is full, and made
// durable by a full checkpoint before its numbers are written down.
struct Pair {
  Store *data;
  Store *index;
};
std::vector<Pair> g_pairs;
pthread_mutex_t g_pair_lock = PTHREAD_MUTEX_INITIALIZER;

void load_pairs() {
  FILE *f = std::fopen(kMeta, "r");
  if (!f) return;
  unsigned sto, idx;
  while (std::fscanf(f, "%u %u", &sto, &idx) == 2) {
    Store *s = get_store(sto), *i = get_store(idx);
    if (!s || !i) die("the workload stores are gone");
    g_pairs.push_back({s, i});
  }
  std::fclose(f);
}

void new_pair() {
  if (data_space_num < 1) die("no data space");
  Store *s = create_store(77, 0, 1, 0, 0, 0, data_spaces[0]->id);
  Store *i = create_store(78, 0, 1, 0, 0, 0, data_spaces[0]->id);
  if (!s || !i) die("create_store failed");
  ct_index_format(i);
  forcibly_checkpoint(true);
  std::string text;
  for (const Pair &p : g_pairs) text += std::to_string(p.data->sto_no) + " " + std::to_string(p.index->sto_no) + "\n";
  text += std::to_string(s->sto_no) + " " + std::to_string(i->sto_no) + "\n";
  std::string tmp = std::string(kMeta) + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || fsync(fd) != 0)
    die("cannot write the meta file");
  ::close(fd);
  if (::rename(tmp.c_str(), kMeta) != 0) die("cannot rename the meta file");
  g_pairs.push_back({s, i});
}

// The current pair; after a full data store (full = the store that was
// current) a new one.
Pair current_pair(Store *full) {
  MutexGuard g(&g_pair_lock);
  if (g_pairs.empty() || g_pairs.back().data == full) new_pair();
  return g_pairs.back();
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

void session_loop(int session, long cycle, unsigned seed) {
  Thd *t = curr_thd();
  if (!t->curr_trans) thd_take_trans(t);
  TransCtl *own = t->curr_trans;
  unsigned r = seed * 2654435761u + static_cast<unsigned>(session);
  for (long k = 1;; k++) {
    long seq = cycle * 1000000L + k;
    TransCtl *ctl = own;
    bind_trans(ctl);
    bool roll = false;
    bool committing = false;
    try {
      tx_model->begin_command(false);
      for (int i = 0; i < kRowsPerTrans; i++) {
        ROWID rid{};
        Row *row = row_of(tag_of(session, seq, i));
        Pair p = current_pair(nullptr);
        int rc = insert_heap_row(p.data, row, 10, rid, 0);
        if (rc == 47) {
          p = current_pair(p.data);
          rc = insert_heap_row(p.data, row, 10, rid, 0);
        }
        if (rc != 0) {
          std::printf("insert failed: %d\n", rc);
          die("insert failed");
        }
        mc_free(row);
        ct_index_insert(p.index, rid.pos, key_of(session, seq, i));
      }
      r = r * 1103515245u + 12345u;
      roll = (r >> 16) % 5 == 0;
      if (roll) {
        tx_model->rollback_trans(ctl);
        tx_model->commit_trans(ctl);
        say_line("ROLLED " + std::to_string(session) + " " + std::to_string(seq));
      } else {
        committing = true;
        tx_model->commit_trans(ctl);
        // A thread without a session commits without waiting; with
        // strictly_commit the workload waits as a strict session would.
        if (strictly_commit) flush_redo_log(0);
        say_line("ACK " + std::to_string(session) + " " + std::to_string(seq));
      }
    } catch (ZPEx &) {
      // A commit that raised is not acknowledged and its outcome is unknown:
      // its commit record may still reach the disk on a later write, so it
      // is not rolled back (its locks go). Any other failure rolls back.
      FreeAllRs(t);
      say_line("INDOUBT " + std::to_string(session) + " " + std::to_string(seq));
      try {
        if (committing) {
          tx_model->clean_trans(ctl);
        } else {
          tx_model->rollback_trans(ctl);
          tx_model->commit_trans(ctl);
        }
      } catch (ZPEx &) {
        FreeAllRs(t);
      }
    }
    t->own_mem.head.reset(&t->own_mem.head);
    usleep(3000);  // a steady pace keeps the stores' growth bounded
  }
}

// A row of a transaction that is rolled back: it registers the begin.
void insert_probe() {
  ROWID rid{};
  Row *row = row_of("probe");
  Pair p = current_pair(nullptr);
  int rc = insert_heap_row(p.data, row, 10, rid, 0);
  if (rc == 47) rc = insert_heap_row(current_pair(p.data).data, row, 10, rid, 0);
  if (rc != 0) {
    std::printf("probe insert failed: %d\n", rc);
    die("probe insert failed");
  }
  mc_free(row);
}

// The transactions found: (session, sequence) -> items present.
typedef std::map<std::pair<int, long>, std::set<int>> Found;

int index_bad = 0;

void scan_rows(Store *store, Store *index, Found &found, long &live) {
  int16_t end_blk, end_slot;
  if (!get_end_row(store, end_blk, end_slot)) return;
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
      if (!ct_index_has(index, make_row_pos(store->gsto_no, blk, slot), key_of(s, q, i))) {
        std::printf("INDEX lacks row %d:%ld:%d at block %d slot %d\n", s, q, i, blk, slot);
        index_bad++;
      }
    }
  }
}

// The checks: every acknowledged transaction is there whole (strict commit);
// every transaction found is whole and was acknowledged, in doubt (its
// commit raised) or the last one a session had in flight; nothing rolled
// back survives; the index holds every live row; the store's row count
// matches the live rows; new transaction ids lie above the replayed ones.
int check_rows(const char *ack_path) {
  std::map<int, std::vector<long>> acked;
  std::set<std::pair<int, long>> acked_set, rolled, indoubt;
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
    } else if (std::strcmp(word, "INDOUBT") == 0) {
      indoubt.insert({s, q});
    }
  }
  std::fclose(f);
  long live = 0;
  Found found;
  int bad = 0;
  for (const Pair &p : g_pairs) {
    long n = 0;
    scan_rows(p.data, p.index, found, n);
    live += n;
    if (p.data->row_num != n) {
      std::printf("ROW_NUM %d but %ld live rows in store %u\n", static_cast<int>(p.data->row_num), n,
                  static_cast<unsigned>(p.data->sto_no));
      bad++;
    }
    // The index entries are ordered and there is one at least for each live
    // row (entries of rolled-back rows stay; readers skip them by the row).
    int entries = ct_index_check(p.index);
    if (entries < n) {
      std::printf("INDEX has %d entries for %ld live rows\n", entries, n);
      bad++;
    }
  }
  bad += index_bad;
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
    } else if (!acked_set.count(key) && !indoubt.count(key)) {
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
    insert_probe();
    uint64_t tid = t->curr_trans->trans_id;
    if (tid <= max_repair_tid) {
      std::printf("NEW transaction id %llu not above replayed %llu\n", static_cast<unsigned long long>(tid),
                  static_cast<unsigned long long>(max_repair_tid));
      bad++;
    }
    tx_model->rollback_trans(t->curr_trans);
    tx_model->commit_trans(t->curr_trans);
  }
  std::printf("verify: %zu transactions, %ld rows, %d problems\n", found.size(), live, bad);
  return bad == 0 ? 0 : 1;
}

// With CRASHTEST_FAULTS set, about one redo or data-block write or sync in
// that many fails (EIO, ENOSPC, or a short write) while the workload runs.
std::atomic<unsigned> g_fault_rnd{1};
int g_fault_every = 0;
int fault_hook(int kind) {
  unsigned r = g_fault_rnd.fetch_add(0x9E3779B9u) * 2654435761u;
  if (g_fault_every <= 0 || (r >> 8) % static_cast<unsigned>(g_fault_every) != 0) return 0;
  return (kind == IO_REDO_WRITE || kind == IO_DATA_WRITE) && (r & 1) ? ENOSPC : EIO;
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
  try {
    load_pairs();
    if (g_pairs.empty()) new_pair();
  } catch (ZPEx &) {
    die("the workload stores could not be made");
  }
  if (mode == "verify") {
    int rc = check_rows(argv[2]);
    std::fflush(stdout);
    _exit(rc);
  }
  long cycle = std::atol(argv[2]);
  unsigned seed = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));
  int sessions = std::atoi(argv[4]);
  if (const char *f = std::getenv("CRASHTEST_FAULTS")) {
    g_fault_every = std::atoi(f);
    g_fault_rnd.store(seed | 1);
    io_fault_hook = fault_hook;
  }
  std::vector<std::thread> ths;
  for (int i = 0; i < sessions; i++) ths.emplace_back(session_loop, i, cycle, seed);
  for (auto &t : ths) t.join();
  return 0;
}
