// The transaction calls of the heap before the transaction layer installs
// its own: see heap_txn_calls.h.
#include "storage/heap_txn_calls.h"

#include "frame/error.h"

namespace {

// Fills the heap's call table with placeholders that raise, so a call made too early ends in an
// error rather than a jump through a null pointer.
void no_barrier_wait(int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
// Needs no return value because zp_raise does not come back; the same holds for the placeholders
// below.
pthread_mutex_t *no_chg_mutex(uint32_t) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
uint64_t no_trans_id() { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
uint32_t no_cmd_id() { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
uint64_t no_write_undo(UndoItem *, uint16_t) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void no_count_change(Store *, int, int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
int no_read_bi_row(uint64_t, uint64_t, ZPVar *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
int no_read_bi_row_in(uint64_t, uint64_t, uint64_t, uint64_t, ZPVar *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
// Serves both is_visible and is_active_g, which share one signature.
bool no_trans_test(uint64_t) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
int no_wait_trans_end(uint64_t) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
int no_iso_level() { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
bool no_active_no(uint32_t) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
char *no_read_undo(uint64_t, uint64_t) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }

}  // namespace

// Entries are matched to members by position, so keep the order of HeapTxnCalls. Function
// addresses are constants, so the table is filled before any dynamic initializer runs and cannot
// overwrite calls installed at load.
HeapTxnCalls heap_txn_calls = {no_barrier_wait, no_chg_mutex,   no_trans_id,       no_cmd_id,
                               no_write_undo,   no_count_change, no_read_bi_row,    no_read_bi_row_in,
                               no_trans_test,   no_trans_test,   no_wait_trans_end,
                               no_iso_level,    no_active_no,    no_read_undo,
                               no_read_bi_row,  no_read_bi_row_in};
