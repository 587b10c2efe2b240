// Global stores: the 72-byte record of a gstore, the numbering of gstores in
// master groups and the per-group cache of records every node keeps.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <pthread.h>

// One gstore record; the same bytes are cached, written into the control
// blocks of the global system space, carried in redo and in messages.
struct GStore {
  uint32_t gsto_no;       // 0 marks an unused cache slot
  uint32_t head_tail_no;  // chain head: its tail; member: its head
  uint32_t next_no;       // next member (0 at the tail); free record: next free
  uint32_t rsv0;
  uint64_t obj_key;       // database id << 32 | object id; 0 none
  uint8_t rsv1[2];
  uint8_t encry_id;
  uint8_t zone_id;        // bits 0-6 zone, bit 7 kept as found
  uint8_t flags;          // bit 0 is_head, bits 1-3 store_type, bits 4-7 split_num
  uint8_t copies;         // bits 6-7 store_num, bits 0-5 two state bits per copy
  uint16_t node_id[3];
  uint32_t store_no[3];
  uint64_t dup_mask;      // bit n-1: node n holds a read duplicate
  uint32_t dup_sto_no;    // cache only: this node's read duplicate
  uint16_t rec_crc;       // CRC-16/XMODEM of bytes 0-47; 0 not computed
  uint16_t rsv2;
  uint64_t lsn;           // change number

  bool is_head() const { return (flags & 1) != 0; }
  int store_type() const { return (flags >> 1) & 7; }
  int split_num() const { return flags >> 4; }
  int store_num() const { return copies >> 6; }
  int store_sta(int i) const { return (copies >> (2 * i)) & 3; }
  void set_is_head(bool on) { flags = static_cast<uint8_t>(on ? flags | 1 : flags & ~1); }
  void set_store_type(int t) { flags = static_cast<uint8_t>((flags & ~0x0E) | ((t & 7) << 1)); }
  void set_split_num(int s) { flags = static_cast<uint8_t>((flags & 0x0F) | ((s & 15) << 4)); }
  void set_store_num(int n) { copies = static_cast<uint8_t>((copies & 0x3F) | ((n & 3) << 6)); }
  void set_store_sta(int i, int s) {
    copies = static_cast<uint8_t>((copies & ~(3 << (2 * i))) | ((s & 3) << (2 * i)));
  }
  // Slot of the major copy: the first slot in state 1, else slot 2.
  int major_slot() const { return store_sta(0) == 1 ? 0 : store_sta(1) == 1 ? 1 : 2; }
};
static_assert(sizeof(GStore) == 72, "GStore is 72 bytes");
static_assert(offsetof(GStore, obj_key) == 16 && offsetof(GStore, encry_id) == 26 &&
                  offsetof(GStore, node_id) == 30 && offsetof(GStore, store_no) == 36 &&
                  offsetof(GStore, dup_mask) == 48 && offsetof(GStore, dup_sto_no) == 56 &&
                  offsetof(GStore, rec_crc) == 60 && offsetof(GStore, lsn) == 64,
              "GStore layout");

// Copy states of a copy slot.
constexpr int GSTO_STA_EMPTY = 0;
constexpr int GSTO_STA_MAJOR = 1;
constexpr int GSTO_STA_COPY = 2;
constexpr int GSTO_STA_INVALID = 3;

constexpr uint32_t GSTO_TMP_BASE = 0xBFFFFFFFu;  // numbers above are temporary
constexpr int GSTO_BATCH_RECS = 65536;            // records per batch
constexpr int GSTO_MAX_BATCHES = 65536;           // batches per group
constexpr int GSTO_SYS_FIXED = 200;               // indexes 1-199: system objects

inline bool gsto_is_tmp(uint32_t n) { return n > GSTO_TMP_BASE; }

// Group (1-based) and index within the group of gstore n, for G groups.
int gsto_group(uint32_t n);
uint32_t gsto_index(uint32_t n);
// Number of index k of group g.
uint32_t gsto_number(int g, uint32_t k);
// Group of an object key's gstores.
int gsto_key_group(uint64_t obj_key);
// Acting master of group g: its master, or its mirror master when the master
// has handed its role over.
int gsto_acting_master(int g);

// CRC of bytes 0-47 of a record.
uint16_t gstore_crc(const GStore &rec);

// The cache of one master group.
struct GStoreTab {
  pthread_rwlock_t lock;                       // writers preferred
  std::atomic<int> batch_num;                  // highest allocated batch + 1
  // Sequence counters of the records (record index k uses k % 256): odd
  // while a writer, holding the write lock, changes one of their records.
  std::atomic<uint32_t> seq[256];
  std::atomic<GStore *> batches[GSTO_MAX_BATCHES];
};

// The caches of the groups (index g - 1); made by gstore_cache_init.
extern GStoreTab **gstore_tabs;

// Makes the cache tables of master_grp_num groups (once).
void gstore_cache_init();
// Frees the caches (tests only: the server never frees them).
void gstore_cache_reset();
// Installs batch b of group g when missing (under the write lock) and
// returns it.
GStore *gstore_cache_batch(int g, int b);

// Copy of a cached record that stays sound while a writer changes it: the
// 72 bytes are read as nine 64-bit atomic words. Readers without the cache
// lock validate what they read (see cache_pick_copy_info); every change of
// a cached record goes through the operations below, under the write lock.
void gstore_load(const GStore *src, GStore &out);

// Counts the changes of cached records: advanced when a change begins and
// again once it is written (and when the cache is freed). What a reader derives from records while the
// count stays the same (catalog/tab_rownum.cpp) stays true after the count
// is seen unchanged.
extern std::atomic<uint64_t> gstore_cache_version;

void cache_set_gstore(GStore &rec);
bool cache_renew_gstore(GStore &rec);
bool cache_update_gstore(GStore &rec);
void cache_clear_gstore(uint32_t n);
bool cache_get_gstore(uint32_t n, GStore &out);
GStore *cache_get_gstore(uint32_t n);
GStore *cache_get_gstore(int g, uint32_t k);
GStore *cache_get_gstore(GStoreTab *tab, uint32_t k);
bool lock_cache_get_gstore(uint32_t n, GStore &out);
bool check_gstore_obj_key(uint32_t n, uint64_t key);
uint32_t get_cache_store_no(uint32_t n);
void cache_pick_copy_info(uint32_t n, int &count, int &states, uint16_t nodes[3], uint32_t stores[3],
                          int &split);
void cache_clear_gstores(uint32_t head);
// This node's read duplicate of n in the cached record (dup_sto_no, which
// no record save overwrites): sets it to sto and returns the former value;
// 0 when n is not cached.
uint32_t cache_set_dup_sto_no(uint32_t n, uint32_t sto);
// Changes the cached duplicate mask of n under the write lock: the bits of
// clear go, the bits of set come; the new mask (0 when n is not cached).
// The mask is not covered by rec_crc, so the record's check stays valid.
uint64_t cache_change_dup_mask(uint32_t n, uint64_t set, uint64_t clear);
