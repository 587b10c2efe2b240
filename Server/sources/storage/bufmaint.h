// The background threads of the data buffer pool: the memory thread keeps
// free images in every group (borrowing from the shared block pool or
// evicting), the maintenance thread writes back buffers dirty for too long
// and, at shutdown, everything.
#pragma once

#include <cstdint>

struct Thd;

void buff_mem_maintd(Thd *self);   // thread kind 4
void buff_maint_daem(Thd *self);   // thread kind 5
// One pass of each thread's work; the count of buffers or images handled.
int buff_mem_pass();
int buff_maint_pass(uint32_t now);
// Writes back every dirty buffer ignoring locks, waits and syncs (no other
// thread may use the pool); true when everything reached the disk.
bool buff_shutdown_wb();

// Gives one image back to the shared block pool, or null.
void *shrink_buff_mem();
// Stops the maintenance thread, then the memory thread.
void stop_buff_thds();
bool buff_maint_thd_running();
bool buff_mem_thd_running();
