// The logical clocks of the global-clock transaction model. A clock value
// handed to a transaction is (G << 8) | w: G a value of the global clock
// (kept by the master nodes in PESUDO.CLK), w a sub-count of up to 255
// further values handed out locally from each fetched G.
#pragma once

#include <cstdint>

struct MsgRfc;
struct MsgPesudoClock;

// Boot: on a master node opens (or creates) PESUDO.CLK and loads the global
// clock; on every node then init_local_pesudo_clock.
void init_pesudo_clock_system();
void init_local_pesudo_clock();
// A new clock value; begin clocks with fast = true, commit clocks false.
bool alloc_pesudo_clock(uint64_t &clock, bool fast);
uint64_t request_global_pesudo_clock();
uint64_t current_global_pesudo_clock();
void save_global_pesudo_clock();
void close_global_pesudo_clock();
// Remote calls 159 and 160, message 41.
uint64_t rfc_request_global_pesudo_clock(uint16_t node);
void rfc_sync_global_pesudo_clock();
void sync_global_pesudo_clock(uint16_t node, uint64_t value);
void on_sync_global_pesudo_clock(const MsgPesudoClock *msg);
// Thread loops (kinds 37 and 38) and their start at the end of boot.
void global_pesudo_clock_daem();
void local_pesudo_clock_daem();
void make_pesudo_clock_thd();
// The local tick counter (one per 100 microseconds of the kind-38 thread).
extern volatile uint64_t internal_time;
