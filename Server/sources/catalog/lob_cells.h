// The large-object columns of table rows. Before a row is stored, every
// BLOB or CLOB cell of its Record is brought into one of the two forms a
// stored row holds: the bytes inside the row (in-line descriptor, kind 40,
// at most 511 bytes, for columns that allow it) or the id of a LOB of the
// LOB store (kind 34) in the store of the row's partition. Values in memory
// (kinds 42, 43) are written to a new LOB or into the row's LOB, values of
// the LOB store (34) are copied, and values still on the client (44) are
// uploaded over the session's connection.
//
// LOBs no committed row names are freed. A LOB made for a row is recorded
// in the transaction's undo (item 114): when its command, savepoint level or
// transaction is rolled back, it is freed. A LOB a row gives up (the row is
// deleted, or its column set to NULL or to an in-row value) is released: the
// release is recorded in the undo as well (taking it back cancels it) and,
// at the commit, the id joins the queue of released LOBs. A queued LOB is
// freed once every snapshot that may still read the old row has ended and
// undo_delay_free milliseconds have passed: the life of the undo that holds
// that row's before image. The undo maintenance thread polls the queue and
// hands the frees to a task (kind 16) that runs them in a transaction of
// its own. TRUNCATE and DROP take a table's queued LOBs out of the queue
// before its stores are emptied or dropped (TRUNCATE PARTITION only those of
// the partition's stores). The queue is also kept in a file, read at the
// next start (load_released_lobs).
#pragma once

#include <cstddef>
#include <cstdint>

#include "types/string/lob_store.h"

struct Record;
struct Table;

enum { TASK_LOB_FREE = 16 };

// Longest value kept inside its row.
constexpr uint32_t LOB_IN_ROW_MAX = 511;

// ---- rows ----------------------------------------------------------------------------------
// Converts every LOB cell of a new row in place (see the file comment); a
// NULL cell stays NULL with length 16, a cell without a descriptor becomes
// an empty in-row value, an in-row value stays. 71 for a descriptor of an
// unknown kind; 1142, 1143 and 429 when the row's partition is missing or
// off line; the LOB store's and the connection's errors pass through.
void try_insert_blob(Table *t, Record *rec, int mode);
// The bulk form: only cells holding data in memory (42, 43) are converted
// and NULL cells reset; a value of the LOB store keeps its id, so the new
// row shares the LOB (the caller must not let two committed rows keep one).
void try_insert_mblob(Table *t, Record *rec, int mode);
// Converts the LOB cells of rec that carry the changed mark or hold a new
// value (in memory or on the client). A row with a LOB keeps its id: new
// bytes are written into it and its length set; a NULL or an in-row value
// releases it. old holds the stored row's cells.
void try_update_blob(Table *t, Record *old, Record *rec, int mode);
// Releases the LOBs of a deleted row (kind 34 cells of rec).
void try_delete_blob(Table *t, Record *rec, int mode = 0);
// The commit hook of a transaction's releases: the released ids join the
// queue of released LOBs.
void delay_del_lob(void *item, bool ok);
// Copies length bytes from the start of src into dst in pieces of 64 KiB
// and sets dst's length to them. Not for two equal ids.
void copy_lob(LobCtl &dst, LobCtl &src, uint32_t length, int mode);

// Whether a LOB value of len bytes can be stored in column col of t: in
// the row, or in the column's LOB store when it has one.
bool lob_cell_storable(const Table *t, int col, size_t len);

// ---- the queue of released LOBs ---------------------------------------------------------------
// Frees the queued LOBs that are due at tick now (milliseconds of
// my_sys_tick), in the caller's transaction; returns how many. A failed free
// is traced and its LOB left allocated.
int reap_released_lobs(int64_t now);
// LOBs waiting in the queue.
int released_lob_count();
// Takes the queued LOBs of the table with object key okey (database << 32
// | table id) out of the queue, waiting for a free of them that runs now;
// with heads, only those in the LOB store chains of the nheads chain heads
// (one partition's stores).
void forget_released_lobs(uint64_t okey, const uint32_t *heads = nullptr, int nheads = 0);
// Frees every queued LOB now, in a transaction of the calling thread's own
// block; for the shutdown, once no session can read old rows any more.
void drain_released_lobs();
// The queue file (/CATA/LOB_FREE.LST): the start-up replaces the queue by
// the releases it lists that were not yet taken to be freed, and from then
// on every queued release and every free is recorded in it, so that the
// LOBs released before a crash are freed after the restart. Closed at the
// shutdown, after the drain.
void load_released_lobs();
void close_released_lobs();

// Installs the undo action of item 114, the task of kind 16 and the poll of
// the undo maintenance thread (done at load time too).
void lob_cells_install();
