// Temporary gstores: the paged group table, the free list and the chain
// operations.
#include "storage/tmp_gstore.h"

#include <cstring>

#include "frame/error.h"
#include "frame/guard.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "storage/store.h"
#include "storage/tmp_store.h"

// Hands out numbered in-memory records, each paired with one temporary store, and links them into
// chains. Numbers come from a free list threaded through next_no, the same field that links a
// chain once a record is in use. Creation pops a number, makes the store and then fills the
// record; release drops the store, zeroes the record and pushes the number back. The mutex covers
// the table and the free list but is not held across calls that create, drop or empty a store.
// init_tmp_gstore_mgr must run first: until then lookups give null and creation raises.
pthread_mutex_t tmp_gsto_spin = PTHREAD_MUTEX_INITIALIZER;

namespace {

// tmp_gstore_tab: pages of TMP_GSTO_PAGE group pointers, made as groups
// are added; the page table covers the whole number range.
GStore ***tmp_gstore_tab = nullptr;
int tmp_gsto_grp_num = 0;
uint32_t tmp_gsto_free = 0;  // first free number, 0 when none

// Adds a group of free records as the free list (tmp_gsto_spin held).
void add_group() {
  int g = tmp_gsto_grp_num;
  // 4096 pages of 256 groups of 1024 records are 2^30 numbers, exactly 0xC0000000 to 0xFFFFFFFF,
  // so f below cannot wrap.
  if (g >= TMP_GSTO_PAGES * TMP_GSTO_PAGE) zp_raise(3, ERR_STORE_ALLOC);
  GStore **&page = tmp_gstore_tab[g / TMP_GSTO_PAGE];
  if (!page) page = static_cast<GStore **>(mc_alloc0(&cata_mem.head, sizeof(GStore *) * TMP_GSTO_PAGE));
  auto *grp = static_cast<GStore *>(mc_alloc0(&cata_mem.head, sizeof(GStore) * TMP_GSTO_GRP_SIZE));
  uint32_t f = TMP_GSTORE_FIRST + static_cast<uint32_t>(TMP_GSTO_GRP_SIZE) * static_cast<uint32_t>(g);
  for (uint32_t i = 0; i < TMP_GSTO_GRP_SIZE; i++) {
    grp[i].gsto_no = f + i;
    grp[i].next_no = i + 1 < TMP_GSTO_GRP_SIZE ? f + i + 1 : 0;
  }
  page[g % TMP_GSTO_PAGE] = grp;
  tmp_gsto_grp_num = g + 1;
  // Overwrites the list head, so call this only while the free list is empty; otherwise the
  // remaining free numbers are lost.
  tmp_gsto_free = f;
}

// The record of n whatever it holds (tmp_gsto_spin held); null when its
// group does not exist.
GStore *rec_locked(uint32_t n) {
  if (!tmp_gstore_tab || n < TMP_GSTORE_FIRST) return nullptr;
  uint32_t i = n - TMP_GSTORE_FIRST;
  uint32_t g = i / TMP_GSTO_GRP_SIZE;
  if (static_cast<int64_t>(g) >= tmp_gsto_grp_num) return nullptr;
  // For n = 0xC0000000 + 263173, g is 257: page 1, slot 1, record 5.
  return &tmp_gstore_tab[g / TMP_GSTO_PAGE][g % TMP_GSTO_PAGE][i % TMP_GSTO_GRP_SIZE];
}

// Frees a record's store, zeroes it and puts it on the free list.
void release(GStore *r) {
  uint32_t sto = r->store_no[0];
  // The store goes first, while the number is still off the free list and no creation can take it.
  if (r->node_id[0] == my_node_id && sto != 0) drop_tmp_store(sto);
  uint32_t no = r->gsto_no;
  MutexGuard g(&tmp_gsto_spin);
  std::memset(r, 0, sizeof *r);
  r->gsto_no = no;
  r->next_no = tmp_gsto_free;
  tmp_gsto_free = no;
}

}  // namespace

void init_tmp_gstore_mgr() {
  MutexGuard g(&tmp_gsto_spin);
  tmp_gstore_tab = static_cast<GStore ***>(mc_alloc0(&cata_mem.head, sizeof(GStore **) * TMP_GSTO_PAGES));
  tmp_gsto_grp_num = 0;
  tmp_gsto_free = 0;
  add_group();
}

GStore *get_tmp_gstore(uint32_t n) {
  MutexGuard g(&tmp_gsto_spin);
  GStore *r = rec_locked(n);
  // Free records are zeroed apart from their number and link, so a copy count of 0 marks them.
  return r && r->store_num() != 0 ? r : nullptr;
}

GStore *create_tmp_gstore(uint64_t key, uint32_t head, int type, int encryptor) {
  if (!tmp_gstore_tab) zp_raise(3, ERR_NO_SUPPORT);
  GStore *r;
  {
    MutexGuard g(&tmp_gsto_spin);
    if (tmp_gsto_free == 0) add_group();
    r = rec_locked(tmp_gsto_free);
    tmp_gsto_free = r->next_no;
  }
  uint32_t n = r->gsto_no;
  Store *s;
  try {
    s = create_tmp_store(n, type, encryptor, 0, 0, -1);
  } catch (...) {
    MutexGuard g(&tmp_gsto_spin);
    // Relinked to the current head, since the list may have changed while the mutex was released.
    r->next_no = tmp_gsto_free;
    tmp_gsto_free = n;
    throw;
  }
  GStore v{};
  v.gsto_no = n;
  v.head_tail_no = head ? head : n;
  v.next_no = 0;
  v.obj_key = key;
  v.encry_id = static_cast<uint8_t>(encryptor);
  v.set_is_head(head == 0);
  v.set_store_type(type);
  v.node_id[0] = static_cast<uint16_t>(my_node_id);
  v.store_no[0] = s->sto_no;
  v.set_store_sta(0, GSTO_STA_MAJOR);
  v.set_store_num(1);
  v.lsn = 1;
  MutexGuard g(&tmp_gsto_spin);
  *r = v;
  return r;
}

GStore *append_tmp_gstore(uint32_t head, uint32_t tail) {
  GStore *h = get_tmp_gstore(head);
  GStore *t = get_tmp_gstore(tail);
  if (!h || !t) zp_raise(3, ERR_NO_SUPPORT);
  GStore *n = create_tmp_gstore(h->obj_key, head, h->store_type(), h->encry_id);
  MutexGuard g(&tmp_gsto_spin);
  h->head_tail_no = n->gsto_no;
  t->next_no = n->gsto_no;
  return n;
}

void truncate_tmp_gstores(uint32_t n) {
  GStore *h = get_tmp_gstore(n);
  if (!h) return;
  uint32_t next;
  {
    MutexGuard g(&tmp_gsto_spin);
    next = h->next_no;
    h->head_tail_no = n;
    h->next_no = 0;
  }
  if (h->node_id[0] == my_node_id) zero_store(h->store_no[0]);
  while (next != 0) {
    GStore *r = get_tmp_gstore(next);
    if (!r) break;
    next = r->next_no;
    release(r);
  }
}

void drop_tmp_gstores(uint32_t n) {
  while (n != 0) {
    GStore *r = get_tmp_gstore(n);
    if (!r) break;
    n = r->next_no;
    release(r);
  }
}

void encry_tmp_gstores(uint32_t n, int encryptor) {
  while (n != 0) {
    GStore *r = get_tmp_gstore(n);
    if (!r) break;
    encry_tmp_store(r->store_no[0], encryptor);
    r->encry_id = static_cast<uint8_t>(encryptor);
    n = r->next_no;
  }
}
