// Undo maintenance: the delay list of finished undo logs and the thread
// (kind 27) that frees their units once undo_delay_free has passed and no
// active snapshot taken before their hand-over still reads through them.
// delay_free_undo, delay_drop_undo and start_undo_maint are declared with the
// undo log (txn/undo_log.h).
#pragma once

#include <cstdint>

struct Thd;

// Creates the arena and the empty delay list (start_undo_maint does it
// before it starts the thread).
void init_undo_delay();
// Stops the maintenance thread (shutdown); the list is not drained.
void stop_undo_maint();
// Entries waiting in the delay list.
int undo_delay_count();
// One round of the thread at tick now: frees the due entries that no active
// snapshot needs, returns their number.
int undo_maint_round(Thd *self, int64_t now);
// For a writer that found no free undo unit: frees the entries past their
// delay that wait only for the oldest snapshots; returns their number (0:
// nothing to give up, the spaces must grow).
int free_held_undo();
void undo_maint_daem(Thd *self);
// Run by the maintenance thread after each round when set: work that waits,
// like the rounds, for old snapshots to end (the LOB columns of rows poll
// their queue of released LOBs). An error it raises is dropped.
extern void (*undo_maint_round_hook)();
