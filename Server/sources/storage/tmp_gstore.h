// Temporary gstores: gstores of temporary objects made on this node alone,
// with one copy (a temporary store of this node), no master and no redo,
// numbered from 0xC0000000 (0xC0000000 + 1024 * g + i is record i of group
// g). A record is in use while its copy count is not 0.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "storage/gstore.h"

enum { TMP_GSTO_GRP_SIZE = 1024, TMP_GSTO_PAGE = 256, TMP_GSTO_PAGES = 4096 };
constexpr uint32_t TMP_GSTORE_FIRST = 0xC0000000u;

extern pthread_mutex_t tmp_gsto_spin;  // the group table and the free list

// Boot: the first group, whose records form the free list.
void init_tmp_gstore_mgr();
// A new temporary gstore with its temporary store (from any temporary
// space); head 0 makes a chain head, which names itself as head-or-tail.
GStore *create_tmp_gstore(uint64_t key, uint32_t head, int type, int encryptor);
// The record, or null when its group does not exist or it is not in use.
GStore *get_tmp_gstore(uint32_t n);
// A new temporary gstore at the end of head's chain (tail its last record).
GStore *append_tmp_gstore(uint32_t head, uint32_t tail);
// Empties the chain: the head's store is emptied, the other records freed.
void truncate_tmp_gstores(uint32_t n);
// Frees every record of the chain from n on with its store.
void drop_tmp_gstores(uint32_t n);
// Switches every record of the chain from n on to another encryptor.
void encry_tmp_gstores(uint32_t n, int encryptor);
