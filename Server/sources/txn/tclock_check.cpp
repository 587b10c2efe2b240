// The transaction clock check of the global-clock model. A checker thread on
// a master node runs checks in three phases: it takes the global clock
// (phase 0), asks every other live node for the smallest start clock of its
// active main transactions (phase 1), and collects the answers until every
// live node has answered (phase 2); the minimum of the answers and of the
// clock taken at the start is announced to the other nodes and advances the
// check transaction id here. Answers arrive on message threads and update
// their node's slot in chk_clocks, filtered by the check number; the slots
// are relaxed atomics, read by the checker without a lock.
#include "txn/tclock_check.h"

#include <atomic>
#include <cstring>
#include <new>
#include <unistd.h>

#include "frame/containers.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/thd.h"
#include "txn/pclock.h"
#include "txn/transctl.h"
#include "txn/txlog.h"

bool (*tclock_send_hook)(int node, const void *msg, int len) = nullptr;
uint64_t (*tclock_global_clock)() = current_global_pesudo_clock;
uint64_t (*tclock_own_min_clock)() = get_min_main_trans_clock;

namespace {

constexpr uint64_t TCK_REAL_CLOCK = uint64_t{1} << 32;  // answers above it are clocks
constexpr uint64_t TCK_NONE = 1;                        // the node has no active main transaction

std::atomic<uint64_t> *chk_clocks = nullptr;
int32_t chk_clock_num = 0;
std::atomic<int32_t> check_seq_number{0};
std::atomic<uint64_t> global_min_active_clock{0};
uint64_t tck_begin_clock = 0;  // B of the current check (the checker's own)

void fill_head(uint8_t *head, uint8_t type, int32_t len) {
  std::memset(head, 0, 24);
  head[2] = type;
  uint16_t src = static_cast<uint16_t>(my_node_id);
  std::memcpy(head + 6, &src, 2);
  uint16_t one = 1;
  std::memcpy(head + 12, &one, 2);
  std::memcpy(head + 16, &len, 4);
}

int head_source(const uint8_t *head) {
  uint16_t src;
  std::memcpy(&src, head + 6, 2);
  return src;
}

void send_to(int node, const void *msg, int len) {
  if (tclock_send_hook) tclock_send_hook(node, msg, len);
}

uint64_t own_answer() {
  uint64_t v = tclock_own_min_clock ? tclock_own_min_clock() : 0;
  return v == 0 ? TCK_NONE : v;
}

// The answer rule: a slot of at most 2 counts a further "none" (after a
// first answer) or takes the value; a slot holding a clock keeps the smaller.
void apply_answer(int node, uint64_t v) {
  if (!chk_clocks || node < 1 || node > chk_clock_num) return;
  std::atomic<uint64_t> &s = chk_clocks[node - 1];
  uint64_t cur = s.load(std::memory_order_relaxed);
  for (;;) {
    uint64_t nv;
    if (cur <= 2) nv = (cur != 0 && v == TCK_NONE) ? cur + 1 : v;
    else nv = v < cur ? v : cur;
    if (nv == cur || s.compare_exchange_weak(cur, nv, std::memory_order_relaxed)) return;
  }
}

void send_request(int node, int32_t no) {
  MsgTClockReq m;
  fill_head(m.head, MSG_TCLOCK_REQ, static_cast<int32_t>(sizeof m));
  m.check_no = no;
  send_to(node, &m, static_cast<int>(sizeof m));
}

bool node_live(const CluNode &n) { return n.node_id > 0 && n.state == NODE_ALIVE; }

bool is_master_node() {
  return my_node_id > 0 && (masters[0].master == my_node_id || masters[0].mirror_master == my_node_id);
}

void pause_ms(Thd *self, int ms) {
  self->working = 0;
  usleep(static_cast<useconds_t>(ms) * 1000);
  self->working = 1;
}

}  // namespace

void init_trans_check_maint() {
  int n = max_node_num < 1 ? 1 : max_node_num;
  if (chk_clocks && chk_clock_num != n) {
    top_mem_free(chk_clocks);
    chk_clocks = nullptr;
  }
  if (!chk_clocks) chk_clocks = static_cast<std::atomic<uint64_t> *>(top_mem_alloc(sizeof(std::atomic<uint64_t>) * static_cast<size_t>(n)));
  for (int i = 0; i < n; i++) new (&chk_clocks[i]) std::atomic<uint64_t>(0);
  chk_clock_num = n;
  check_seq_number.store(0, std::memory_order_relaxed);
  global_min_active_clock.store(0, std::memory_order_relaxed);
  tck_begin_clock = 0;
}

void on_trans_clock_request(const MsgTClockReq *msg) {
  MsgTClockRes r;
  fill_head(r.head, MSG_TCLOCK_RES, static_cast<int32_t>(sizeof r));
  r.clock = own_answer();
  r.check_no = msg->check_no;
  r.pad = 0;
  send_to(head_source(msg->head), &r, static_cast<int>(sizeof r));
}

void on_trans_clock_response(const MsgTClockRes *msg) {
  if (msg->check_no != check_seq_number.load(std::memory_order_relaxed)) return;
  apply_answer(head_source(msg->head), msg->clock);
}

void on_trans_clock_notify(const MsgTClockNot *msg) { modify_clock_check_tid(msg->clock); }

uint64_t get_min_active_clock() { return global_min_active_clock.load(std::memory_order_relaxed); }

int32_t tclock_check_number() { return check_seq_number.load(std::memory_order_relaxed); }

uint64_t tclock_check_slot(int node) {
  if (!chk_clocks || node < 1 || node > chk_clock_num) return 0;
  return chk_clocks[node - 1].load(std::memory_order_relaxed);
}

// Phase 0: a new check number; B = the global clock at the start, as a
// clock value (shifted left by 8).
void tclock_check_begin() {
  check_seq_number.fetch_add(1, std::memory_order_relaxed);
  tck_begin_clock = (tclock_global_clock ? tclock_global_clock() : 0) << 8;
}

// Phase 1: clears the slots, asks every other live node of the cluster
// table, and applies this node's own answer to its slot.
void tclock_check_ask() {
  if (!chk_clocks) init_trans_check_maint();
  for (int i = 0; i < chk_clock_num; i++) chk_clocks[i].store(0, std::memory_order_relaxed);
  int32_t no = check_seq_number.load(std::memory_order_relaxed);
  for (int i = 0; i < clu_node_num && clu_nodes; i++) {
    const CluNode &n = clu_nodes[i];
    if (!node_live(n) || n.node_id == my_node_id) continue;
    send_request(n.node_id, no);
  }
  apply_answer(my_node_id, own_answer());
}

// Contract (phase 2): over the live nodes of the cluster table, a slot
// above 2^32 adds to the minimum m; a slot of 0 or 1 is pending and its
// node is asked again with the same check number (this node applies a
// fresh answer of its own); a slot from 2 up to 2^32 answered "none". With a
// node pending, returns false. Otherwise R = min(B, m) is sent to every
// other live node, applied by modify_clock_check_tid, kept as the last
// result, and true is returned.
bool tclock_check_collect() {
  if (!chk_clocks) init_trans_check_maint();
  uint64_t m = ~uint64_t{0};
  bool pending = false;
  int32_t no = check_seq_number.load(std::memory_order_relaxed);
  for (int i = 0; i < clu_node_num && clu_nodes; i++) {
    const CluNode &n = clu_nodes[i];
    if (!node_live(n)) continue;
    uint64_t s = tclock_check_slot(n.node_id);
    if (s > TCK_REAL_CLOCK) {
      if (s < m) m = s;
    } else if (s <= 1) {
      pending = true;
      if (n.node_id == my_node_id) apply_answer(my_node_id, own_answer());
      else send_request(n.node_id, no);
    }
  }
  if (pending) return false;
  uint64_t r = tck_begin_clock < m ? tck_begin_clock : m;
  MsgTClockNot note;
  fill_head(note.head, MSG_TCLOCK_NOT, static_cast<int32_t>(sizeof note));
  note.clock = r;
  for (int i = 0; i < clu_node_num && clu_nodes; i++) {
    const CluNode &n = clu_nodes[i];
    if (!node_live(n) || n.node_id == my_node_id) continue;
    send_to(n.node_id, &note, static_cast<int>(sizeof note));
  }
  modify_clock_check_tid(r);
  global_min_active_clock.store(r, std::memory_order_relaxed);
  return true;
}

// Contract: ends at once on a node that is neither master of its group.
// Otherwise, every 500 ms while this node is live, runs the check's current
// phase and sleeps 1 s after it: begin, ask, collect (repeated while nodes
// are pending), then a new check.
void trans_check_clock_maint_daem() {
  if (!is_master_node()) return;
  Thd *self = curr_thd();
  int phase = 0;
  for (;;) {
    pause_ms(self, 500);
    self->loop_cnt++;
    if (!clu_node_alive(my_node_id)) continue;
    try {
      if (phase == 0) {
        tclock_check_begin();
        phase = 1;
      } else if (phase == 1) {
        tclock_check_ask();
        phase = 2;
      } else if (tclock_check_collect()) {
        phase = 0;
      }
    } catch (const ZPEx &) {
      FreeAllRs(self);
      self->err_no = 0;
      phase = 0;
    }
    pause_ms(self, 1000);
  }
}
