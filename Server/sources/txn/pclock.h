// The logical clocks of the global-clock transaction model. A clock value
// handed to a transaction is (G << 8) | w: G a value of the global clock
// (kept by the master nodes in PESUDO.CLK), w a sub-count of up to 255
// further values handed out locally from each fetched G.
//
// PESUDO.CLK holds a lease: no global value above the one in the file is
// handed out before the file holds a larger one (the value + 10,000,
// written and synced), so a restarted master, which starts from the file,
// never hands out a value again.
#pragma once

#include <cstdint>

// Message 41: the 24-byte cluster header (type 41, the sender as source
// node), then the sender's global clock.
struct MsgPesudoClock {
  uint8_t head[24];
  uint64_t clock;
};
static_assert(sizeof(MsgPesudoClock) == 32, "MsgPesudoClock is 32 bytes");

enum : uint64_t {
  PCLOCK_FIRST = 16777216,   // the global clock of a new PESUDO.CLK
  PCLOCK_LEASE = 10000,      // values leased ahead of the one handed out
};

// Boot: on a master node opens (or creates) PESUDO.CLK and loads the global
// clock; on every node then init_local_pesudo_clock.
void init_pesudo_clock_system();
// The same with the clock file at os_path (a master node's part of the
// boot; tests give a file of their own). Raises 39 when the file can be
// neither opened nor created.
void init_pesudo_clock_file(const char *os_path);
void init_local_pesudo_clock();
// A new clock value; begin clocks with fast = true, commit clocks false.
// A failed fetch from the clock master raises its error, in the fetching
// thread and in every thread that waited for that fetch.
bool alloc_pesudo_clock(uint64_t &clock, bool fast);
uint64_t request_global_pesudo_clock();
uint64_t current_global_pesudo_clock();
// Writes the lease (never below the global clock) to PESUDO.CLK and syncs.
void save_global_pesudo_clock();
void close_global_pesudo_clock();
// Remote calls 159 and 160, message 41.
uint64_t rfc_request_global_pesudo_clock(uint16_t node);
void rfc_sync_global_pesudo_clock();
void sync_global_pesudo_clock(uint16_t node, uint64_t value);
void on_sync_global_pesudo_clock(const MsgPesudoClock *msg);

// The cluster's side of the clocks, installed by the cluster layer (txn
// may not include it). Until then this node is the clock master of a
// single server: a call to another node raises 1125.
struct PclockRemote {
  uint64_t (*request)(uint16_t node);                 // RFC 159: the next global value of node
  uint64_t (*sync)(uint16_t node, uint64_t value);    // RFC 160: node's global clock for ours
  void (*send_clock)(uint16_t node, uint64_t value);  // message 41, no reply
};
extern PclockRemote pclock_remote;
// What the handlers of RFC 159 and 160 answer on this node.
uint64_t serve_request_global_pesudo_clock();
uint64_t serve_sync_global_pesudo_clock();

// Thread loops (kinds 37 and 38) and their start at the end of boot.
void global_pesudo_clock_daem();
void local_pesudo_clock_daem();
void make_pesudo_clock_thd();
// One 200-ms cycle of the global clock thread, without its sleep: the idle
// advance on the active master, the copy to the mirror and the save.
struct GClockCycle {
  uint64_t last;       // the value the thread advanced the clock to last
  uint64_t next_save;  // the next save once the clock passes it
  int64_t cycle;       // cycles run
};
void global_pesudo_clock_start(GClockCycle &st);
void global_pesudo_clock_cycle(GClockCycle &st);
// The local tick counter: 100-microsecond ticks of the monotonic clock
// since the kind-38 thread started, which the thread stores here once a
// second; while that thread has not started (tests), the ticks are this
// value, which tests set themselves.
extern volatile uint64_t internal_time;
// Threads waiting now for the fetch under way.
int pesudo_clock_waiter_num();
