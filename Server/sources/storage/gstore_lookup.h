// Reading gstore records on any node: lookups and chain walks through the
// local cache (fetching from the acting master when missing), the major
// copy that takes writes, the copy to read from, and whether a local store
// is still one of a gstore's copies.
#pragma once

#include <cstdint>

#include "frame/containers.h"
#include "storage/gstore.h"

// Error raised while no major (or read) copy on a live node can be found.
constexpr int ERR_GSTO_SWITCHING = 847;

bool get_gstore(uint32_t n, GStore &out);
bool reget_gstore(uint32_t n, GStore &out);
void reget_gstore(uint32_t n);
void renew_gstore(uint32_t n);

uint32_t get_next_gstore(uint32_t n, GStore *out);
uint32_t reget_next_gstore(uint32_t n, GStore *out);
uint32_t get_head_gstore(uint32_t n, GStore *out);
uint32_t get_tail_gstore(uint32_t n, GStore *out);

void get_major_info(uint32_t n, uint16_t &node, uint32_t &store, uint32_t &split);
void get_copy_info2(uint32_t n, uint16_t &node, uint32_t &store, int mode);

void load_gstores(uint32_t head);
bool check_store_used(uint32_t n, uint16_t node, uint32_t store);

// One major copy of a table's data: the node and the local store.
struct Tablet {
  uint16_t node;
  uint32_t store;
};
// A tablet list whose pages are freed however its user ends.
struct TabletList {
  XVector<Tablet> v;
  TabletList() = default;
  TabletList(const TabletList &) = delete;
  TabletList &operator=(const TabletList &) = delete;
  ~TabletList() { v.clear(); }
};
// Appends the major copy of every gstore of the chain from head on, in
// chain order.
void collect_chain_stores(uint32_t head, XVector<Tablet> &out);
// The stores of a whole table: collect_tab_store (catalog/tab_insctl.h).
