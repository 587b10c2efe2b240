// The full-text let workload of the restart test of the let splits
// (tests/storage/ftlet_crash_test.cpp). It boots the server library with
// its real boot steps (recovery included) in a thread of its own, then:
//   run <n>: on a new home makes one let in a local store of the data space
//     (its number kept in "ftlet.meta" once a checkpoint made the store
//     durable) and lets four threads insert (word, row position) pairs into
//     it: thread t inserts position 4i + t + 1 under word pair_word(t, i).
//     Every 25 pairs a thread makes the redo durable and prints "ACK <t>
//     <count>": its first count pairs must survive a crash. At the n-th
//     pass of a split's kill moment (CP_LET_SPLIT: the split's redo group
//     registered, its pages still held) the process kills itself (SIGKILL)
//     after printing "KILLPOINT <n>"; a run that ends first prints "DONE"
//     and waits to be killed.
//   verify: recovers, then prints "FOUND <pos> <times>" for every position
//     that the search of its own word returns, "STRAY <pos>" for a returned
//     position whose word neither is nor extends the word searched, and the
//     let's word-row count; then inserts 400 more pairs of new positions and
//     prints "MORE <found>" with how many of them each search found once,
//     and "VERIFIED".
// Any further argument goes to the server's own option parser.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "crash_boot.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/process.h"
#include "frame/thd.h"
#include "server/boot.h"
#include "server/startup.h"
#include "storage/datafile.h"
#include "storage/ftlet.h"
#include "storage/store.h"
#include "storage/tablespace.h"
#include "txn/chkpt.h"
#include "txn/lock.h"
#include "txn/transctl.h"
#include "txn/xlog.h"

namespace {

const char *kMeta = "ftlet.meta";
constexpr int kThreads = 4, kEach = 6000, kWords = 300, kAckEvery = 25;

[[noreturn]] void die(const char *what) { ct_die("ftlet_work", what); }

void say(const std::string &s) { ct_say(s); }

// The words: 4 to 43 bytes, some of them the beginning of others.
std::vector<std::string> g_words;
void make_words() {
  for (int i = 0; i < kWords; i++) {
    char k[16];
    std::snprintf(k, sizeof k, "%06d", (i * 7919) % 10007);
    std::string w(k);
    w.resize(static_cast<size_t>(4 + i % 40), static_cast<char>('a' + i % 26));
    g_words.push_back(w);
  }
}
int pair_word(int t, int i) { return (i * 13 + t * 101) % kWords; }
int64_t pair_pos(int t, int i) { return static_cast<int64_t>(i) * kThreads + t + 1; }

int g_kill_at = 0;
std::atomic<int> g_splits{0};
void kill_point_hook(int kind) {
  if (kind != CP_LET_SPLIT || g_splits.fetch_add(1) + 1 != g_kill_at) return;
  char line[64];
  int n = std::snprintf(line, sizeof line, "\nKILLPOINT %d\n", g_kill_at);
  ssize_t w = ::write(1, line, static_cast<size_t>(n));
  (void)w;
  ::kill(::getpid(), SIGKILL);
}

int insert(Store *s, int word, int64_t pos) {
  const std::string &t = g_words[static_cast<size_t>(word)];
  Word w{};
  w.text = t.data();
  w.len = static_cast<uint16_t>(t.size());
  w.count = 1;
  return ftlet_insert_item(s, &w, pos);
}

void writer(Store *s, int t) {
  Thd *me = curr_thd();
  if (!me->curr_trans) thd_take_trans(me);
  try {
    for (int i = 0; i < kEach; i++) {
      int rc = insert(s, pair_word(t, i), pair_pos(t, i));
      if (rc != 0) {
        say("FULL " + std::to_string(t) + " " + std::to_string(rc));
        break;
      }
      if ((i + 1) % kAckEvery == 0) {
        flush_redo_log(0);
        say("ACK " + std::to_string(t) + " " + std::to_string(i + 1));
      }
    }
  } catch (ZPEx &) {
    die("an insert raised");
  }
  free_trans_locks(me->curr_trans);
}

[[noreturn]] void run() {
  if (data_space_num < 1) die("no data space");
  Store *s = create_store(79, 0, 1, 0, 0, 0, data_spaces[0]->id);
  if (!s) die("create_store failed");
  mc_free(get_ftlet_info(0, s->sto_no));
  forcibly_checkpoint(true);
  std::string tmp = std::string(kMeta) + ".tmp", text = std::to_string(s->sto_no) + "\n";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || fsync(fd) != 0)
    die("cannot write the meta file");
  ::close(fd);
  if (::rename(tmp.c_str(), kMeta) != 0) die("cannot rename the meta file");
  if (g_kill_at > 0) crash_point_hook = kill_point_hook;
  std::vector<std::thread> th;
  for (int t = 0; t < kThreads; t++) th.emplace_back(writer, s, t);
  for (auto &x : th) x.join();
  crash_point_hook = nullptr;
  say("DONE");
  for (;;) pause();
}

// The word of a workload position, or -1 for one it never used.
int word_of(int64_t pos) {
  if (pos < 1) return -1;
  int t = static_cast<int>((pos - 1) % kThreads);
  int64_t i = (pos - 1) / kThreads;
  if (i >= kEach + 1000) return -1;
  return pair_word(t, static_cast<int>(i));
}

[[noreturn]] void verify() {
  FILE *f = std::fopen(kMeta, "r");
  unsigned sto = 0;
  if (!f || std::fscanf(f, "%u", &sto) != 1) die("no meta file");
  std::fclose(f);
  Store *s = get_store(sto);
  if (!s) die("the let's store is gone");
  mc_free(get_ftlet_info(0, s->sto_no));
  std::map<int64_t, int> found;
  XVector1K<long long> out;
  for (int w = 0; w < kWords; w++) {
    const std::string &t = g_words[static_cast<size_t>(w)];
    ftlet_get_rowposs(s, t.data(), static_cast<int>(t.size()), out);
    for (int k = 0; k < out.count; k++) {
      int64_t p = out[k];
      int pw = word_of(p);
      if (pw == w) {
        found[p]++;
      } else if (pw < 0 || g_words[static_cast<size_t>(pw)].compare(0, t.size(), t) != 0) {
        say("STRAY " + std::to_string(p));
      }
    }
    out.count = 0;
  }
  for (auto &[p, n] : found) say("FOUND " + std::to_string(p) + " " + std::to_string(n));
  say("ROWS " + std::to_string(ftlet_get_irow_num(s)));
  // The let goes on taking pairs (splits included) after the recovery.
  int more = 0;
  for (int i = kEach; i < kEach + 100; i++)
    for (int t = 0; t < kThreads; t++)
      if (insert(s, pair_word(t, i), pair_pos(t, i)) != 0) die("a later insert failed");
  for (int i = kEach; i < kEach + 100; i++) {
    for (int t = 0; t < kThreads; t++) {
      const std::string &w = g_words[static_cast<size_t>(pair_word(t, i))];
      ftlet_get_rowposs(s, w.data(), static_cast<int>(w.size()), out);
      int n = 0;
      for (int k = 0; k < out.count; k++) n += out[k] == pair_pos(t, i);
      more += n == 1;
      out.count = 0;
    }
  }
  out.clear();
  say("MORE " + std::to_string(more));
  say("VERIFIED");
  _exit(0);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) die("usage: ftlet_work run <n> | verify [server options]");
  std::string mode = argv[1];
  int skip = 2;
  if (mode == "run") {
    if (argc < 3) die("missing the kill moment");
    g_kill_at = std::atoi(argv[2]);
    skip = 3;
  }
  if (!ct_boot_options_from(argc, argv, skip)) die("bad server option");
  make_words();
  if (!ct_boot_and_serve()) die("the server did not start");
  try {
    if (mode == "run") run();
    if (mode == "verify") verify();
  } catch (ZPEx &) {
    die("the workload raised");
  }
  die("unknown mode");
}
