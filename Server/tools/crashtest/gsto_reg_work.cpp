// The workload of the restart test of the mirror master's registrations
// (tests/storage/gsto_reg_crash_test.cpp). It boots the server library with
// its real boot steps (recovery included) in a thread of its own, then:
//   run: on a new home makes a chain head with one copy and takes a full
//     checkpoint, appends a member to the chain (its redo, logged after the
//     checkpoint, names the member as the head's next), then registers the
//     truncation of the chain as the peer master sends it (RFC 3: the head
//     emptied of its members, its change number raised), makes the redo
//     durable, keeps "gsto_reg.meta" with the head's number and the
//     registered record's change number, prints "KILLPOINT" and kills
//     itself (SIGKILL).
//   verify: recovers and prints "HEAD <number> <next> <tail> <lsn>" for
//     the head record that the restarted node holds in its cache, and
//     "SLOT <next> <tail> <lsn>" for the record in its control block, then
//     "VERIFIED".
// Any further argument goes to the server's own option parser.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "crash_boot.h"
#include "frame/error.h"
#include "frame/process.h"
#include "frame/thd.h"
#include "server/boot.h"
#include "server/startup.h"
#include "storage/buffer.h"
#include "storage/gstore.h"
#include "storage/gstore_ctl.h"
#include "storage/gstore_ops.h"
#include "storage/sys_coop.h"
#include "txn/chkpt.h"
#include "txn/transctl.h"
#include "txn/xlog.h"

namespace {

const char *kMeta = "gsto_reg.meta";
constexpr uint64_t kKey = (99ULL << 32) | 7;  // object 7 of database 99: no catalog object

[[noreturn]] void die(const char *what) { ct_die("gsto_reg_work", what); }

void say(const std::string &s) { ct_say(s); }

void write_meta(const std::string &text) {
  if (!ct_write_file_durably(kMeta, text)) die("cannot write the meta file");
}

[[noreturn]] void run() {
  const uint32_t head = create_gstore(kKey, 1, 0, 0, 0);
  if (head == 0) die("create_gstore failed");
  forcibly_checkpoint(true);
  GStore m{};
  if (append_gstore(head, head, &m) == 0 || m.gsto_no == 0) die("append_gstore failed");
  GStore t;
  if (!cache_get_gstore(head, t) || t.next_no != m.gsto_no) die("the append did not link the member");
  t.next_no = 0;
  t.head_tail_no = head;
  t.lsn++;
  on_reg_trunc_gstore(1, t);
  flush_redo_log(0);
  write_meta(std::to_string(head) + " " + std::to_string(t.lsn) + "\n");
  say("KILLPOINT");
  ::kill(::getpid(), SIGKILL);
  for (;;) pause();
}

[[noreturn]] void verify() {
  FILE *f = std::fopen(kMeta, "r");
  unsigned head = 0;
  unsigned long long lsn = 0;
  if (!f || std::fscanf(f, "%u %llu", &head, &lsn) != 2) die("no meta file");
  std::fclose(f);
  GStore r;
  if (!cache_get_gstore(head, r)) die("the head is not cached");
  say("HEAD " + std::to_string(r.gsto_no) + " " + std::to_string(r.next_no) + " " + std::to_string(r.head_tail_no) +
      " " + std::to_string(r.lsn));
  // The control block as the restarted node holds it (the pool's image is
  // the one its next write puts on disk).
  const int g = gsto_group(head);
  const uint32_t k = gsto_index(head);
  const auto per = static_cast<uint32_t>(gsto_recs_per_blk());
  Buffer *b = lock_space_buff(g, static_cast<int32_t>(k / per), BUF_S, 0);
  if (!b) die("the control block cannot be read");
  GStore s;
  std::memcpy(&s, b->data + 12 + sizeof(GStore) * (k % per), sizeof s);
  unlock_buff(b, 0, false);
  say("SLOT " + std::to_string(s.next_no) + " " + std::to_string(s.head_tail_no) + " " + std::to_string(s.lsn));
  say("VERIFIED");
  _exit(0);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) die("usage: gsto_reg_work run | verify [server options]");
  std::string mode = argv[1];
  if (!ct_boot_options_from(argc, argv, 2)) die("bad server option");
  if (!ct_boot_and_serve()) die("the server did not start");
  try {
    if (mode == "run") run();
    if (mode == "verify") verify();
  } catch (ZPEx &) {
    die("the workload raised");
  }
  die("unknown mode");
}
