// Temporary stores: local stores whose chunks come from temporary spaces,
// numbered from 0xC0000000 (number 0xC0000000 + 65536 * g + i is record i of
// group g). They live in memory only: no control slot, no redo, nothing
// survives the process. A slot is in use while its copy state is not 0 (a
// freed record keeps its space id and chunk for the next store that takes
// its number); lookups also want a space id.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "storage/store.h"

enum { TMP_GRP_SIZE = 65536, TMP_GRP_MAX = 16384 };

extern Store **tmp_grp_tab;           // group pointers
extern std::atomic<int> tmp_grp_num;  // groups made
extern pthread_mutex_t tmp_sto_spin;  // the free list and group creation

// Boot: the first group, whose records form the free list.
void init_tmp_store_mgr();
// A store from the free list: space above 0 names a temporary space, below
// 0 lets allocation choose, 0 gives no chunk. A head (head 0) names itself
// as its head-or-tail. Raises 47 when no chunk can be had.
Store *create_tmp_store(uint32_t gno, int type, int encryptor, uint32_t head, uint32_t previous, int32_t space);
// The store, or null when its group does not exist or the slot is unused.
Store *get_tmp_store(uint32_t n);
// The record of n whatever it holds, or null when its group does not exist.
Store *tmp_store_rec(uint32_t n);
// Adds a store at the end of the temporary chain that store belongs to.
Store *append_tmp_store(Store *store, int32_t space);
// Frees temporary store n at once with its cached blocks and overflow chain;
// unknown or unused numbers are ignored. drop_tmp_store does this.
void free_tmp_store(uint32_t n);
void drop_tmp_store(uint32_t n);
// Frees n and every store after it along the next links.
void drop_tmp_stores(uint32_t n);
// Switches a temporary store's blocks to another encryptor (nothing logged).
void encry_tmp_store(uint32_t n, int encryptor);
