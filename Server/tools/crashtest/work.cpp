// The crash-test workload. It boots the server library with its real boot
// steps (recovery included) in a thread of its own, then:
//   run <cycle> <seed> <sessions>: seeded sessions run transactions of three
//     heap rows each, tagged (session, sequence, item), in one data store
//     with a B-tree index on the tag;
//     about one in five is rolled back. Each commit that returned is printed
//     as "ACK <session> <sequence>" before the next begins.
//     They also update and delete rows they committed before (printed as
//     "UPD"/"DEL" lines before the commit), and one more session leaves a
//     transaction open until the kill ("OPEN").
//   verify <ack file>: reads every row of the store after recovery and checks
//     the acknowledged transactions against it (see check_rows).
//   redo <mib> <sessions>: the same transactions, unpaced, without the open
//     session and the checkpoint loop, until <mib> MiB of redo are durable;
//     prints "GENERATED <bytes> <bytes since the checkpoint> <ms>" and
//     kills itself (SIGKILL), leaving that redo for the next boot to replay.
//   boot: boots (recovery included), prints "BOOTED <ms>" (from the start
//     of main until the server serves) and exits without a checkpoint of
//     its own.
// Any other argument goes to the server's own option parser.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "frame/error.h"
#include "frame/guard.h"
#include "frame/event.h"
#include "frame/memctx.h"
#include "frame/process.h"
#include "frame/thd.h"
#include "crash_boot.h"
#include "server/startup.h"
#include "storage/block.h"
#include "storage/ctlfile.h"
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
// The redo mode runs the sessions without their pause and prints nothing
// per transaction (no check follows it).
bool g_paced = true;

[[noreturn]] void die(const char *what) {
  std::fflush(stdout);
  std::fprintf(stderr, "crashtest_work: %s\n", what);
  std::fflush(stderr);
  _exit(2);
}

// Up to 3 minutes on a loaded machine; the benchmark modes, whose first
// boot makes gigabytes of files, wait up to 15.
int g_serve_polls = 3600;
void wait_served() {
  for (int i = 0; i < g_serve_polls && sys_state != 1; i++) usleep(50000);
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
  if (!ct_write_file_durably(kMeta, text)) die("cannot write the meta file");
  g_pairs.push_back({s, i});
}

// The pair that takes new rows: the last one, except in the redo mode,
// which makes its pairs before it starts and moves through them.
size_t g_curr_pair = 0;

// The current pair; after a full data store (full = the store that was
// current) the next one, made when there is none.
Pair current_pair(Store *full) {
  MutexGuard g(&g_pair_lock);
  if (g_pairs.empty()) new_pair();
  if (g_pairs[g_curr_pair].data == full) {
    if (g_curr_pair + 1 == g_pairs.size()) new_pair();
    g_curr_pair++;
  }
  return g_pairs[g_curr_pair];
}

std::string tag_of(int session, long seq, int item) {
  char b[64];
  std::snprintf(b, sizeof b, "CT<%d:%ld:%d>", session, seq, item);
  return b;
}

// The value of a row: its tag, "V" and the sequence number of the
// transaction that last wrote it (8 digits, 0 as inserted), padded with
// dots to 48 bytes or, for a long image (an update by replacement), to 400.
std::string value_of(const std::string &tag, long version, bool long_image) {
  char v[16];
  std::snprintf(v, sizeof v, "V%08ld", version % 100000000L);
  std::string s = tag + v;
  s.resize(long_image ? 400 : 48, '.');
  return s;
}

Row *row_of(const std::string &tag) {
  Record *r = make_record(curr_mem(), 1);
  std::string v = value_of(tag, 0, false);
  var_set_bytes(&r->cols[0], v.data(), static_cast<uint32_t>(v.size()));
  r->cols[0].flags |= VAR_NOTNULL;
  return make_heap_row(curr_mem(), r, false);
}

void say_line(const std::string &s) {
  if (!g_paced) return;
  std::string line = s + "\n";
  ssize_t n = ::write(1, line.data(), line.size());
  (void)n;
}

// A committed row of the session (this run): its transaction and item and
// where it lives.
struct LiveRow {
  long seq;
  int item;
  Store *store;
  int16_t blk, slot;
};

// One session: its live rows and random state.
struct Session {
  int id;
  unsigned r;
  std::vector<LiveRow> live;
  unsigned next() {
    r = r * 1103515245u + 12345u;
    return r >> 16;
  }
};

// Inserts the three rows of transaction seq (with their index entries) and
// adds them to rows.
void insert_rows(Session &ss, long seq, std::vector<LiveRow> &rows) {
  for (int i = 0; i < kRowsPerTrans; i++) {
    ROWID rid{};
    Row *row = row_of(tag_of(ss.id, seq, i));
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
    ct_index_insert(p.index, rid.pos, key_of(ss.id, seq, i));
    rows.push_back({seq, i, p.data, row_pos_blk(rid.pos), row_pos_slot(rid.pos)});
  }
}

// Updates the live row to version seq ("UPD <session> <seq> <row seq>
// <row item>" printed first): in place, or one time in four by replacing
// the image with a long one whose tail goes to the overflow store (the open
// transaction's repeated long and short updates of a row are rolled back
// at boot).
void update_row(Session &ss, long seq, const LiveRow &lr) {
  bool long_image = ss.next() % 4 == 0;
  say_line("UPD " + std::to_string(ss.id) + " " + std::to_string(seq) + " " + std::to_string(lr.seq) + " " +
           std::to_string(lr.item));
  Record *r = make_record(curr_mem(), 1);
  std::string v = value_of(tag_of(ss.id, lr.seq, lr.item), seq, long_image);
  var_set_bytes(&r->cols[0], v.data(), static_cast<uint32_t>(v.size()));
  r->cols[0].flags |= VAR_NOTNULL;
  r->cols[0].flags2 |= 0x02;
  int rc = update_heap_row(lr.store, lr.blk, lr.slot, r, long_image ? 0 : HEAP_F_SAME_SIZE);
  if (rc != 0) {
    std::printf("update failed: %d\n", rc);
    die("update failed");
  }
}

// Deletes the live row ("DEL ..." printed first).
void delete_row(Session &ss, long seq, const LiveRow &lr) {
  say_line("DEL " + std::to_string(ss.id) + " " + std::to_string(seq) + " " + std::to_string(lr.seq) + " " +
           std::to_string(lr.item));
  int rc = delete_heap_row(lr.store, lr.blk, lr.slot, 0);
  if (rc != 0) {
    std::printf("delete failed: %d\n", rc);
    die("delete failed");
  }
}

// A live row to change, not one of taken (its index in live), -1 when
// there is none. Deletes never take item 0: it witnesses that its
// transaction committed.
int pick_row(Session &ss, const std::vector<int> &taken, bool for_delete) {
  if (ss.live.empty()) return -1;
  for (int tries = 0; tries < 4; tries++) {
    int k = static_cast<int>(ss.next() % ss.live.size());
    bool used = false;
    for (int t : taken) used = used || t == k;
    if (!used && !(for_delete && ss.live[k].item == 0)) return k;
  }
  return -1;
}

// A commit of the calling thread that is to fail after its row counts went
// into the stores and before its commit record (the end-of-transaction step
// of the temporary tables raises): the commit takes them back, and the
// rollback that follows must leave the counts as if it never began.
thread_local bool t_fail_commit = false;
void (*g_end_temp_hook)(TransCtl *) = nullptr;
void failing_end_hook(TransCtl *c) {
  if (g_end_temp_hook) g_end_temp_hook(c);
  if (t_fail_commit) zp_raise(3, ERR_NO_SUPPORT);
}

// One transaction of the session: three new rows, then one time in two an
// update and one time in four a delete of rows the session committed
// before. About one in five is rolled back (never when commit is set), and
// about one in ten of the others fails its commit and is rolled back then.
// Each outcome is printed (ACK, ROLLED or INDOUBT <session> <seq>); the
// session's live rows follow the acknowledged ones.
void run_trans(Session &ss, long seq, bool commit) {
  Thd *t = curr_thd();
  TransCtl *ctl = t->curr_trans;
  bool committing = false;
  std::vector<LiveRow> added;
  std::vector<int> updated, deleted;
  try {
    tx_model->begin_command(false);
    insert_rows(ss, seq, added);
    if (ss.next() % 2 == 0) {
      int k = pick_row(ss, updated, false);
      if (k >= 0) {
        update_row(ss, seq, ss.live[k]);
        updated.push_back(k);
      }
    }
    if (ss.next() % 4 == 0) {
      int k = pick_row(ss, updated, true);
      if (k >= 0) {
        delete_row(ss, seq, ss.live[k]);
        deleted.push_back(k);
      }
    }
    bool roll = !commit && ss.next() % 5 == 0;
    if (roll) {
      tx_model->rollback_trans(ctl);
      tx_model->commit_trans(ctl);
      say_line("ROLLED " + std::to_string(ss.id) + " " + std::to_string(seq));
      return;
    }
    if (!commit && ss.next() % 10 == 0) {
      t_fail_commit = true;
      bool failed = false;
      try {
        tx_model->commit_trans(ctl);
      } catch (ZPEx &) {
        failed = true;
        FreeAllRs(t);
      }
      t_fail_commit = false;
      if (!failed) die("a commit made to fail succeeded");
      tx_model->rollback_trans(ctl);
      tx_model->commit_trans(ctl);
      say_line("ROLLED " + std::to_string(ss.id) + " " + std::to_string(seq));
      return;
    }
    committing = true;
    tx_model->commit_trans(ctl);
    // A thread without a session commits without waiting; with
    // strictly_commit the workload waits as a strict session would.
    if (strictly_commit) flush_redo_log(0);
    say_line("ACK " + std::to_string(ss.id) + " " + std::to_string(seq));
  } catch (ZPEx &) {
    // A commit that raised is not acknowledged and its outcome is unknown:
    // its commit record may still reach the disk on a later write, so it
    // is not rolled back (its locks go). Any other failure rolls back. The
    // rows it touched are not touched again.
    FreeAllRs(t);
    say_line("INDOUBT " + std::to_string(ss.id) + " " + std::to_string(seq));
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
    added.clear();
    deleted.insert(deleted.end(), updated.begin(), updated.end());
  }
  std::sort(deleted.begin(), deleted.end());
  for (auto it = deleted.rbegin(); it != deleted.rend(); ++it) ss.live.erase(ss.live.begin() + *it);
  ss.live.insert(ss.live.end(), added.begin(), added.end());
  if (ss.live.size() > 256) ss.live.erase(ss.live.begin(), ss.live.begin() + 64);
}

void session_loop(int session, long cycle, unsigned seed) {
  Thd *t = curr_thd();
  if (!t->curr_trans) thd_take_trans(t);
  bind_trans(t->curr_trans);
  Session ss{session, seed * 2654435761u + static_cast<unsigned>(session), {}};
  for (long k = 1;; k++) {
    run_trans(ss, cycle * 1000000L + k, false);
    t->own_mem.head.reset(&t->own_mem.head);
    if (g_paced) usleep(3000);  // a steady pace keeps the stores' growth bounded
  }
}

// The session left open at the kill: two committed transactions, then one
// ("OPEN <session> <seq>") that inserts its rows, updates and deletes the
// committed ones (up to 400 changes, the undo growing) and never ends.
void open_loop(int session, long cycle, unsigned seed) {
  Thd *t = curr_thd();
  if (!t->curr_trans) thd_take_trans(t);
  bind_trans(t->curr_trans);
  Session ss{session, seed * 2654435761u + static_cast<unsigned>(session), {}};
  for (long k = 1; k <= 2; k++) run_trans(ss, cycle * 1000000L + k, true);
  long seq = cycle * 1000000L + 3;
  say_line("OPEN " + std::to_string(session) + " " + std::to_string(seq));
  try {
    tx_model->begin_command(false);
    std::vector<LiveRow> added;
    insert_rows(ss, seq, added);
    std::vector<int> deleted;
    for (int n = 0; n < 400 && !ss.live.empty(); n++) {
      int k = static_cast<int>(ss.next() % ss.live.size());
      bool gone = false;
      for (int d : deleted) gone = gone || d == k;
      if (!gone && ss.live[k].item != 0 && ss.next() % 8 == 0) {
        delete_row(ss, seq, ss.live[k]);
        deleted.push_back(k);
      } else if (!gone) {
        update_row(ss, seq, ss.live[k]);
      }
      t->own_mem.head.reset(&t->own_mem.head);
      usleep(5000);
    }
  } catch (ZPEx &) {
    FreeAllRs(t);
    say_line("OPENFAILED " + std::to_string(session) + " " + std::to_string(seq));
  }
  for (;;) pause();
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

// The rows found: (session, sequence, item) -> version.
typedef std::map<std::tuple<int, long, int>, long> Found;

int index_bad = 0;

// Reads the live rows of the store into found (live: their number) and
// counts its dead rows (delete marks, rolled-back inserts included).
void scan_rows(Store *store, Store *index, Found &found, long &live, long &dead) {
  int16_t end_blk, end_slot;
  if (!get_end_row(store, end_blk, end_slot)) return;
  for (int blk = 0; blk <= end_blk; blk++) {
    std::vector<int> slots;
    {
      BlkHold b(lock_store_blk(store, blk, BUF_S));
      char *data = b.get()->data;
      int n = blk_tup_num(data);
      for (int slot = 0; slot < n; slot++) {
        if (!blk_slot_has_row(data, slot)) continue;
        if (row_flags(blk_slot_ptr(data, slot)) & ROW_DELETED) dead++;
        else slots.push_back(slot);
      }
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
      long q, ver;
      if (std::sscanf(p, "CT<%d:%ld:%d>V%ld", &s, &q, &i, &ver) != 4) {
        std::printf("BAD row value at block %d slot %d\n", blk, slot);
        index_bad++;
        continue;
      }
      if (!found.emplace(std::make_tuple(s, q, i), ver).second) {
        std::printf("DUPLICATE row %d:%ld:%d\n", s, q, i);
        index_bad++;
      }
      live++;
      // The index holds the row under its key and position.
      if (!ct_index_has(index, make_row_pos(store->gsto_no, blk, slot), key_of(s, q, i))) {
        std::printf("INDEX lacks row %d:%ld:%d at block %d slot %d\n", s, q, i, blk, slot);
        index_bad++;
      }
    }
  }
}

// What the ack file says of one transaction.
struct TransLog {
  bool acked = false, rolled = false, indoubt = false, open = false;
  std::vector<std::tuple<char, long, int>> ops;  // ('U' or 'D', row seq, row item) in order
};

// The checks: a transaction committed when its first row (never deleted)
// is there; every acknowledged transaction committed (strict commit) or,
// without strict commit, the committed ones of a session within one run are
// a prefix of its acknowledged ones; a committed transaction that was never
// acknowledged nor in doubt is at most the last one of its session and
// run; nothing rolled back or left open committed. Replaying the inserts,
// updates and deletes of the committed transactions in each session's
// order gives exactly the rows found with their versions; the index holds
// every live row; the store's row and deleted-row counts match its blocks;
// new transaction ids lie above the replayed ones.
int check_rows(const char *ack_path) {
  std::map<int, std::map<long, TransLog>> log;
  FILE *f = std::fopen(ack_path, "r");
  if (!f) die("cannot read the ack file");
  char line[128];
  while (std::fgets(line, sizeof line, f)) {
    char word[16];
    int s, i2;
    long q, q2;
    int n = std::sscanf(line, "%15s %d %ld %ld %d", word, &s, &q, &q2, &i2);
    if (n < 3) continue;
    TransLog &t = log[s][q];
    if (std::strcmp(word, "ACK") == 0) t.acked = true;
    else if (std::strcmp(word, "ROLLED") == 0) t.rolled = true;
    else if (std::strcmp(word, "INDOUBT") == 0) t.indoubt = true;
    else if (std::strcmp(word, "OPEN") == 0) t.open = true;
    else if (n == 5 && (std::strcmp(word, "UPD") == 0 || std::strcmp(word, "DEL") == 0))
      t.ops.emplace_back(word[0] == 'U' ? 'U' : 'D', q2, i2);
  }
  std::fclose(f);
  long live = 0, dead_all = 0;
  Found found;
  int bad = 0;
  for (const Pair &p : g_pairs) {
    long n = 0, dead = 0;
    scan_rows(p.data, p.index, found, n, dead);
    live += n;
    dead_all += dead;
    if (p.data->row_num != n || p.data->del_num != dead) {
      std::printf("ROW_NUM %d, DEL_NUM %d but %ld live and %ld dead rows in store %u\n",
                  static_cast<int>(p.data->row_num), static_cast<int>(p.data->del_num), n, dead,
                  static_cast<unsigned>(p.data->sto_no));
      bad++;
    }
    // The index entries are ordered and there is one at least for each live
    // row (entries of rolled-back and deleted rows stay; readers skip them
    // by the row).
    int entries = ct_index_check(p.index);
    if (entries < n) {
      std::printf("INDEX has %d entries for %ld live rows\n", entries, n);
      bad++;
    }
  }
  bad += index_bad;
  // Transactions the ack file does not name (killed before their first
  // line) take part too.
  for (auto &[key, ver] : found) log[std::get<0>(key)][std::get<1>(key)];
  Found expect;
  for (auto &[sess, trans] : log) {
    long lost_cycle = -1;
    std::map<long, int> unacked_per_cycle;
    for (auto &[sq, t] : trans) {
      bool committed = found.count({sess, sq, 0}) != 0;
      long cyc = sq / 1000000L;
      if (t.acked && !committed && strictly_commit) {
        std::printf("LOST acknowledged transaction %d:%ld\n", sess, sq);
        bad++;
      } else if (t.acked && !committed) {
        lost_cycle = cyc;
      } else if (t.acked && lost_cycle == cyc) {
        std::printf("GAP before acknowledged transaction %d:%ld\n", sess, sq);
        bad++;
      }
      if (committed && t.rolled) {
        std::printf("ROLLED-BACK transaction %d:%ld survived\n", sess, sq);
        bad++;
      } else if (committed && t.open) {
        std::printf("OPEN transaction %d:%ld survived\n", sess, sq);
        bad++;
      } else if (committed && !t.acked && !t.indoubt && ++unacked_per_cycle[cyc] > 1) {
        // Committed but killed before its acknowledgement was printed: at
        // most one per session and run.
        std::printf("UNACKNOWLEDGED transaction %d:%ld survived\n", sess, sq);
        bad++;
      }
      if (!committed) continue;
      for (int i = 0; i < kRowsPerTrans; i++) expect[{sess, sq, i}] = 0;
      for (auto &[op, rq, ri] : t.ops) {
        auto it = expect.find({sess, rq, ri});
        if (it == expect.end()) {
          std::printf("TARGET %d:%ld:%d of transaction %d:%ld is not there\n", sess, rq, ri, sess, sq);
          bad++;
        } else if (op == 'U') {
          it->second = sq % 100000000L;
        } else {
          expect.erase(it);
        }
      }
    }
  }
  int diffs = 0;
  for (auto &[key, ver] : expect) {
    auto it = found.find(key);
    if (it == found.end()) {
      if (diffs++ < 20) std::printf("MISSING row %d:%ld:%d\n", std::get<0>(key), std::get<1>(key), std::get<2>(key));
    } else if (it->second != ver) {
      if (diffs++ < 20)
        std::printf("VERSION of row %d:%ld:%d is %ld, not %ld\n", std::get<0>(key), std::get<1>(key),
                    std::get<2>(key), it->second, ver);
    }
  }
  for (auto &[key, ver] : found)
    if (!expect.count(key) && diffs++ < 20)
      std::printf("EXTRA row %d:%ld:%d (version %ld)\n", std::get<0>(key), std::get<1>(key), std::get<2>(key), ver);
  bad += diffs;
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
  std::printf("verify: %zu rows expected, %ld live and %ld dead rows, %d problems\n", expect.size(), live, dead_all,
              bad);
  return bad == 0 ? 0 : 1;
}

// With CRASHTEST_FAULTS set, about one redo or data-block write or sync in
// that many fails (EIO, ENOSPC, or a short write) while the workload runs.
std::atomic<unsigned> g_fault_rnd{1};
int g_fault_every = 0;
int fault_hook(int kind) {
  // Reads are not failed: the workload's reads have no way to retry; nor
  // are the control-file saves, which the faults here do not aim at.
  if (kind == IO_DATA_READ || kind == IO_CTL_WRITE) return 0;
  unsigned r = g_fault_rnd.fetch_add(0x9E3779B9u) * 2654435761u;
  if (g_fault_every <= 0 || (r >> 8) % static_cast<unsigned>(g_fault_every) != 0) return 0;
  return (kind == IO_REDO_WRITE || kind == IO_DATA_WRITE) && (r & 1) ? ENOSPC : EIO;
}

// Full checkpoints every second, as CHECKPOINT statements would run them:
// a run is shorter than the smooth checkpoints' delay, and these write the
// data blocks the kills then find half written. A failed one (injected
// faults) is left to the next.
void checkpoint_loop() {
  for (;;) {
    usleep(1000000);
    try {
      forcibly_checkpoint(true);
    } catch (ZPEx &) {
      FreeAllRs(curr_thd());
    }
  }
}

// With CRASHTEST_KILL_AT=<kind>:<n> the process kills itself (SIGKILL) at
// the n-th pass of the named moment kind (crash_point, storage/datafile.h),
// recovery at boot included; "KILLPOINT <kind> <n>" is printed first (on a
// line of its own).
int g_kill_kind = 0;
long g_kill_at = 0;
std::atomic<long> g_kill_passes{0};
void kill_point_hook(int kind) {
  if (kind != g_kill_kind || g_kill_passes.fetch_add(1) + 1 != g_kill_at) return;
  char line[64];
  int n = std::snprintf(line, sizeof line, "\nKILLPOINT %d %ld\n", kind, g_kill_at);
  ssize_t w = ::write(1, line, static_cast<size_t>(n));
  (void)w;
  ::kill(::getpid(), SIGKILL);
}

// The redo mode's end: waits until mib MiB of redo past start are durable,
// prints the figures and kills the process, so that the redo stays for the
// next boot to replay.
[[noreturn]] void generate_redo(int64_t mib, uint64_t start, std::chrono::steady_clock::time_point t0) {
  const uint64_t goal = start + static_cast<uint64_t>(mib) * 1024 * 1024;
  while (xlog_wrt_pos < goal) usleep(2000);
  flush_redo_log(0);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  const uint64_t end = xlog_wrt_pos;
  char line[128];
  int n = std::snprintf(line, sizeof line, "GENERATED %llu %llu %lld\n", static_cast<unsigned long long>(end - start),
                        static_cast<unsigned long long>(end - static_cast<uint64_t>(g_ctl_var.CHKPT_XPOS)),
                        static_cast<long long>(ms.count()));
  ssize_t w = ::write(1, line, static_cast<size_t>(n));
  (void)w;
  ::kill(::getpid(), SIGKILL);
  for (;;) pause();
}

}  // namespace

int main(int argc, char **argv) {
  const auto t_main = std::chrono::steady_clock::now();
  if (argc < 2)
    die("usage: crashtest_work run <cycle> <seed> <sessions> | verify <ack file> | redo <mib> <sessions> | boot "
        "[server options]");
  std::string mode = argv[1];
  int skip = mode == "run" ? 5 : mode == "redo" ? 4 : mode == "boot" ? 2 : 3;
  if (argc < skip) die("missing arguments");
  std::vector<char *> args;
  args.push_back(argv[0]);
  for (int i = skip; i < argc; i++) args.push_back(argv[i]);
  int ac = static_cast<int>(args.size());
  if (!ct_boot_options(ac, args.data())) die("bad server option");
  const char *kill_at = mode == "run" ? std::getenv("CRASHTEST_KILL_AT") : nullptr;
  if (kill_at && std::sscanf(kill_at, "%d:%ld", &g_kill_kind, &g_kill_at) == 2 && g_kill_kind > 0 &&
      g_kill_kind < CP_NUM && g_kill_at > 0)
    crash_point_hook = kill_point_hook;
  if (mode == "redo" || mode == "boot") g_serve_polls = 18000;
  std::thread boot([] { boot_with_foreground_mode(); });
  boot.detach();
  wait_served();
  if (mode == "boot") {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t_main);
    std::printf("BOOTED %lld\n", static_cast<long long>(ms.count()));
    std::fflush(stdout);
    _exit(0);
  }
  Thd *me = curr_thd();
  if (!me->curr_trans) thd_take_trans(me);
  try {
    load_pairs();
    if (g_pairs.empty()) new_pair();
    g_curr_pair = g_pairs.size() - 1;
    // The redo mode makes the pairs its rows will fill before it starts, so
    // that no checkpoint (each new pair takes one) falls inside its redo.
    if (mode == "redo")
      for (int n = std::atoi(argv[2]) / 128 + 2; n > 0; n--) new_pair();
  } catch (ZPEx &) {
    die("the workload stores could not be made");
  }
  if (mode == "verify") {
    int rc = check_rows(argv[2]);
    std::fflush(stdout);
    _exit(rc);
  }
  if (mode == "redo") {
    g_paced = false;
    const int64_t mib = std::atoll(argv[2]);
    const int sessions = std::atoi(argv[3]);
    const uint64_t start = xlog_wrt_pos;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < sessions; i++) std::thread(session_loop, i, 1, 1u).detach();
    generate_redo(mib, start, t0);
  }
  long cycle = std::atol(argv[2]);
  unsigned seed = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));
  int sessions = std::atoi(argv[4]);
  if (const char *f = std::getenv("CRASHTEST_FAULTS")) {
    g_fault_every = std::atoi(f);
    g_fault_rnd.store(seed | 1);
    io_fault_hook = fault_hook;
    // The injected faults are passing ones, not lost media: no space or
    // block is marked for them (on one node that would stop the process).
    event_handler_tab[2] = event_handler_tab[8] = nullptr;
  }
  g_end_temp_hook = trans_end_temp_hook;
  trans_end_temp_hook = failing_end_hook;
  std::vector<std::thread> ths;
  for (int i = 0; i < sessions; i++) ths.emplace_back(session_loop, i, cycle, seed);
  ths.emplace_back(open_loop, sessions, cycle, seed);
  ths.emplace_back(checkpoint_loop);
  for (auto &t : ths) t.join();
  return 0;
}
