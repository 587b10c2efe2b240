// The storage-zone table (see the header).
#include "storage/zone_iface.h"

#include <pthread.h>
#include <strings.h>

#include <cstring>

#include "frame/error.h"
#include "frame/guard.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"

namespace {

// Readers load a slot without the lock; writers publish under it.
StorageZone *zone_slots[ZONE_SLOTS];
pthread_mutex_t zone_tab_mutex = PTHREAD_MUTEX_INITIALIZER;

// Records taken out of a slot, kept until zone_tab_free_all: a reader may
// still hold one.
struct Retired {
  StorageZone *z;
  Retired *next;
};
Retired *retired_list = nullptr;

MemCtx *zone_mem() { return &g_mem.head; }

void free_rec(StorageZone *z) {
  if (z == nullptr) return;
  mc_free(const_cast<char *>(z->name));
  mc_free(z->nodes);
  mc_free(z);
}

bool is_retired(const StorageZone *z) {
  for (Retired *r = retired_list; r != nullptr; r = r->next)
    if (r->z == z) return true;
  return false;
}

// Under the mutex: z leaves its slot for the retired list (once).
void retire(StorageZone *z) {
  if (z == nullptr || is_retired(z)) return;
  auto *r = static_cast<Retired *>(mc_alloc0(zone_mem(), sizeof(Retired)));
  r->z = z;
  r->next = retired_list;
  retired_list = r;
}

bool zone_name_eq(const char *a, const char *b) {
  return cata_case_sensitive ? std::strcmp(a, b) == 0 : strcasecmp(a, b) == 0;
}

}  // namespace

StorageZone *get_sto_zone(int zone_no) {
  if (zone_no < 0 || zone_no >= ZONE_SLOTS) return nullptr;
  return __atomic_load_n(&zone_slots[zone_no], __ATOMIC_ACQUIRE);
}

StorageZone *get_sto_zone(const char *name) {
  if (name == nullptr) return nullptr;
  for (int i = 0; i < ZONE_SLOTS; i++) {
    StorageZone *z = get_sto_zone(i);
    if (z != nullptr && z->name != nullptr && zone_name_eq(z->name, name)) return z;
  }
  return nullptr;
}

int open_sto_zones(int zone_no) { return get_sto_zone(zone_no) != nullptr ? 1 : 0; }

// The balancing of one zone's stores is not built yet.
void migrate_zone_store(const char *, int) { zp_raise(3, ERR_NO_SUPPORT); }

StorageZone *zone_rec_new(int zone_no, const char *name, const ZoneNode *nodes, int count) {
  auto *z = static_cast<StorageZone *>(mc_alloc0(zone_mem(), sizeof(StorageZone)));
  z->zone_no = zone_no;
  z->enable = 1;
  if (name != nullptr) z->name = mc_strdup(zone_mem(), name);
  if (count > 0) {
    z->nodes = static_cast<ZoneNode *>(mc_alloc0(zone_mem(), sizeof(ZoneNode) * static_cast<size_t>(count)));
    if (nodes != nullptr) std::memcpy(z->nodes, nodes, sizeof(ZoneNode) * static_cast<size_t>(count));
    z->node_num = count;
  }
  return z;
}

StorageZone *zone_rec_copy(const StorageZone *z) {
  StorageZone *c = zone_rec_new(z->zone_no, z->name, z->nodes, z->node_num);
  c->cursor = z->cursor;
  c->is_sys = z->is_sys;
  c->is_local = z->is_local;
  c->enable = z->enable;
  return c;
}

void zone_rec_free(StorageZone *z) { free_rec(z); }

void zone_tab_put(int zone_no, StorageZone *z) {
  if (zone_no < 0 || zone_no >= ZONE_SLOTS) return;
  MutexGuard g(&zone_tab_mutex);
  StorageZone *old = zone_slots[zone_no];
  __atomic_store_n(&zone_slots[zone_no], z, __ATOMIC_RELEASE);
  if (old != z) retire(old);
}

void zone_tab_clear() {
  MutexGuard g(&zone_tab_mutex);
  for (int i = 0; i < ZONE_SLOTS; i++) {
    retire(zone_slots[i]);
    __atomic_store_n(&zone_slots[i], static_cast<StorageZone *>(nullptr), __ATOMIC_RELEASE);
  }
}

void zone_tab_save(ZoneTabSnap *snap) {
  MutexGuard g(&zone_tab_mutex);
  for (int i = 0; i < ZONE_SLOTS; i++) snap->slots[i] = zone_slots[i];
}

// Every record a snapshot names is a published or retired one, never freed
// before zone_tab_free_all, so putting it back is safe; the records it
// replaces are retired.
void zone_tab_restore(const ZoneTabSnap *snap) {
  MutexGuard g(&zone_tab_mutex);
  for (int i = 0; i < ZONE_SLOTS; i++) {
    StorageZone *old = zone_slots[i];
    __atomic_store_n(&zone_slots[i], snap->slots[i], __ATOMIC_RELEASE);
    if (old != snap->slots[i]) retire(old);
  }
}

void zone_tab_free_all() {
  MutexGuard g(&zone_tab_mutex);
  for (int i = 0; i < ZONE_SLOTS; i++) {
    StorageZone *z = zone_slots[i];
    __atomic_store_n(&zone_slots[i], static_cast<StorageZone *>(nullptr), __ATOMIC_RELEASE);
    if (z != nullptr && !is_retired(z)) free_rec(z);
  }
  while (retired_list != nullptr) {
    Retired *r = retired_list;
    retired_list = r->next;
    free_rec(r->z);
    mc_free(r);
  }
}
