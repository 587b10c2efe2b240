// The store maintenance thread (kind 13): delayed drops of local stores on
// every node and, on the masters of a cluster, the repair of gstore copies.
#pragma once

#include <atomic>

struct Thd;

// 1 asks the thread to stop.
extern std::atomic<int> store_maint_ctl;
// 1 working, 2 sleeping or ended.
extern std::atomic<int> store_maint_state;

void store_maint_daem(Thd *self);
// Asks the thread to stop and waits (10 ms steps) until it sleeps or ended.
void stop_store_maint();
