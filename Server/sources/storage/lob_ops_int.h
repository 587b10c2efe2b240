// What the two halves of the LOB store share (lob_ops.cpp and
// lob_ops_idx.cpp): running a let on the major copy of a global store, a
// scratch array of the current memory context, and the steps on runs of
// unit addresses.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/sysvars.h"
#include "storage/gstore_lookup.h"
#include "storage/lob_ops.h"
#include "storage/loblet.h"
#include "storage/store.h"

// n elements from the current memory context, freed with the scope.
template <class T>
class LobScratch {
 public:
  explicit LobScratch(size_t n, bool zero = false) {
    size_t bytes = sizeof(T) * (n ? n : 1);
    p_ = static_cast<T *>(zero ? mc_alloc0(curr_mem(), bytes) : mc_alloc(curr_mem(), bytes));
  }
  ~LobScratch() { mc_free(p_); }
  LobScratch(const LobScratch &) = delete;
  LobScratch &operator=(const LobScratch &) = delete;
  T *get() const { return p_; }
  T &operator[](size_t i) const { return p_[i]; }

 private:
  T *p_;
};

// Contract: runs local(Store *) when this node holds the major copy of
// global store gsto, else remote(node, local store number); both return 0
// or LOB_NOT_MAJOR. On LOB_NOT_MAJOR the global store's record is fetched
// again and the step retried on the new major copy, at first at once and
// then every 50 ms; a store that still refuses after major_retry_num
// retries (the record keeps naming a copy that is not the major) raises
// 847 at level 3, as get_major_info does while no major copy is found.
template <class Local, class Remote>
void lob_on_major(uint32_t gsto, Local local, Remote remote) {
  for (int tries = 0;; tries++) {
    uint16_t node = 0;
    uint32_t sto = 0, split = 0;
    get_major_info(gsto, node, sto, split);
    int rc = node == my_node_id ? local(get_store(sto)) : remote(node, sto);
    if (rc != LOB_NOT_MAJOR) return;
    if (tries >= major_retry_num) zp_raise(ZP_ERROR, ERR_STORE_SWITCHING);
    if (tries > 0) usleep(50000);
    reget_gstore(gsto);
  }
}

// Whether the record of global store gsto names a major copy (false for an
// unknown number, 0 included).
bool lob_gsto_has_major(uint32_t gsto);
// Reads len bytes from the units (the first address may carry an in-unit
// offset), one call per run of one global store; stops at an address of
// global store 0 or 1. Returns the bytes read.
int lob_read_data(const int64_t *units, int n, char *buf, int len);
// Saves the caller's control record on the major copy of position 0's
// global store (its undo position and saver are updated).
void lob_save_ctl(LobCtl &ctl, int flags);
// Frees the index units of every level that the control record leads to
// (not the data units).
void lob_free_index_units(const LobCtl &ctl);
