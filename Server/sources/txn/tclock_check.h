// The transaction clock check of the global-clock model: a thread on a
// master node finds the smallest start clock of the active main
// transactions of the cluster (or the global clock at the check's start,
// when smaller) and announces it, so that every node advances its check
// transaction id past the commit-log blocks older than it.
#pragma once

#include <cstdint>

// The messages (cluster control messages): a 24-byte header with the type
// byte at 2, the source node (u16) at 6, the u16 1 at 12 and the total
// length (i32) at 16, all its other bytes 0; then the body.
enum : uint8_t { MSG_TCLOCK_REQ = 11, MSG_TCLOCK_RES = 12, MSG_TCLOCK_NOT = 13 };
struct MsgTClockReq {  // 28 bytes
  uint8_t head[24];
  int32_t check_no;
};
struct MsgTClockRes {  // 40 bytes
  uint8_t head[24];
  uint64_t clock;  // smallest start clock of the active main transactions; 1 when none
  int32_t check_no;
  int32_t pad;
};
struct MsgTClockNot {  // 32 bytes
  uint8_t head[24];
  uint64_t clock;  // the cluster-wide minimum
};
static_assert(sizeof(MsgTClockReq) == 28 && sizeof(MsgTClockRes) == 40 && sizeof(MsgTClockNot) == 32,
              "clock check message layouts");

// Sends len bytes of msg to node over the first of its message gates that is
// up; false when it was not sent (no gate up). Set by the cluster layer;
// null sends nothing: a single node has no other node to ask.
extern bool (*tclock_send_hook)(int node, const void *msg, int len);
// The sources of the check's clocks: the global clock (current value, not
// yet shifted) and this node's smallest start clock of its active main
// transactions (0 when none). They default to current_global_pesudo_clock
// and get_min_main_trans_clock; tests replace them.
extern uint64_t (*tclock_global_clock)();
extern uint64_t (*tclock_own_min_clock)();

void init_trans_check_maint();
void on_trans_clock_request(const MsgTClockReq *msg);
void on_trans_clock_response(const MsgTClockRes *msg);
void on_trans_clock_notify(const MsgTClockNot *msg);
uint64_t get_min_active_clock();
// The checker's phases, one step each (the thread sleeps between them):
// begin a new check (its number + 1, B = the global clock << 8); ask every
// other live node and take this node's own answer; collect the answers,
// asking the pending nodes again; true when none was pending, after the
// result R = min(B, the answers' minimum) was announced and applied.
void tclock_check_begin();
void tclock_check_ask();
bool tclock_check_collect();
// The current check number, and the answer slot of a node (0 outside the
// table): 0 no answer, 1 one "none", 2 or 3 two or more, above 2^32 a clock.
int32_t tclock_check_number();
uint64_t tclock_check_slot(int node);
// Thread loop (kind 41) and its start at boot after the first checkpoint.
void trans_check_clock_maint_daem();
void start_trans_check_clock_thds();
