// The store locks of the local lock manager as the let operations take
// them; the redo barrier and the change mutexes are the heap's
// (storage/heap_change.h).
#include <unistd.h>

#include "frame/error.h"
#include "frame/node_id.h"
#include "storage/btlet.h"
#include "storage/media_err.h"
#include "storage/tablespace.h"
#include "storage/txn_calls.h"
#include "txn/xlog.h"

void store_lock(const Store *s, int mode) { sto_lock(STORE_LOCK_ID + s->sto_no, mode, -1); }

void store_unlock(const Store *s, int mode) { sto_unlock(STORE_LOCK_ID + s->sto_no, mode); }

void bt_blk_error(const Store *s, int b) {
  report_store_error(s->sto_no, b);
  zp_raise(ZP_SYSEX, ERR_BLK_ERROR, my_node_id, static_cast<int>(s->sto_no), b);
}

void store_alloc_lock(const Store *s, int mode) { sto_lock(STORE_ALLOC_LOCK_ID + s->sto_no, mode, -1); }

void store_alloc_unlock(const Store *s, int mode) { sto_unlock(STORE_ALLOC_LOCK_ID + s->sto_no, mode); }
