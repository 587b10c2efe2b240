// Dropping and reclaiming local stores. A store leaves use through two
// lists chained through the records' next field: the delayed-drop list
// (anchor 0; stores kept store_drop_delay minutes, copy state 2 with the
// delayed-drop bit) and the dropped list (anchor 1; copy state 3, the drop
// checkpoint number in the row-count field). A dropped store goes back to the
// free list (anchor 2) once a checkpoint has passed its drop; it keeps its
// chunk, which the next store taking its number reuses.
#pragma once

#include <cstdint>

struct RbcArg;

enum { DELAY_DROP_SLOTS = 120, TASK_FREE_STORE_OV = 18 };

// Slot m: the last store whose delayed drop falls due in minute m (minutes
// of my_sys_tick, modulo 120).
extern uint32_t delay_drop_slots[DELAY_DROP_SLOTS];

// The checkpoint number a store dropped now records: the checkpoint
// manager's next slot number (max_chk_no, 1 at start). The checkpoint
// manager sets it whenever that number changes.
void set_store_drop_chk_no(uint32_t max_chk_no);
uint32_t get_store_drop_chk_no();

// Puts store n on the delayed-drop list, due store_drop_delay minutes from
// now. Numbers that name no store in use (free, dropped, already delayed,
// temporary) are ignored.
void delay_drop_store(uint32_t n);
// Moves the delayed stores that are due in this minute (with all, every
// delayed store) to the dropped list, in the order they were delayed.
void drop_delay_stores(bool all);
// Puts store n on the dropped list; a temporary store is freed at once.
// Numbers that name no store in use are ignored.
void drop_store(uint32_t n);
// drop_store of each of the n numbers, in order, with the control blocks
// they change written through once after the last drop instead of at each;
// a drop failing with an error of level up to 3 is traced and passed over.
void drop_store_list(const uint32_t *nos, int n);
// Drops store n and every store after it along the next links.
void drop_stores(uint32_t n);
// Returns the dropped stores whose drop checkpoint number is below
// checkpoint (every one with force) to the free list, stopping at the first
// that is not due. Their overflow chains are freed by a task (kind 18), or
// at once with force.
void free_dropped_stores(uint32_t checkpoint, bool force);
// The body of task kind 18: frees the overflow chains of a list of freed
// stores and the list.
void free_store_ov(void *list);
// Drops the stores in use (states 1 and 2, not delayed) that the masters
// of their gstores no longer list: at the start of a node of a running
// cluster, and on a single node after the crash rollback (a crash between
// a gstore's copies being made and its record being saved, each durable at
// once, leaves such a copy). Only the numbers such a gstore takes are
// looked at: the free-list heads, the fixed numbers of system objects
// (indexes below GSTO_SYS_FIXED) and temporary numbers are passed over.
void drop_noused_stores();
// Batched-call item 7 on a master: request gstore number (u32 at 16) and
// store number (u32 at 20) of the calling node; reply the store number (u32
// at 16) and a flag byte at 20, 1 when the gstore still uses that store.
// Returns the reply length, 24.
int on_chk_store_used(uint16_t node, RbcArg *in, RbcArg *out);
// Its reply on the asking node: drops the store when the flag is 0.
void on_chk_store_used_ret(uint16_t node, RbcArg *reply);
// Batched-call item drop_store: drops the store number (u32 at 16); reply
// without payload (16).
int on_rbc_drop_store(uint16_t node, RbcArg *in, RbcArg *out);
