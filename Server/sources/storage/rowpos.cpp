// Row-position sets: see rowpos.h.
#include "storage/rowpos.h"

#include <algorithm>

#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/sysvars.h"
#include "storage/gstore.h"

bool lpos_narrow_nodes() {
  return clu_node_num < LPOS_NARROW_NODE_MAX && max_node_num < LPOS_NARROW_NODE_MAX &&
         my_node_id < LPOS_NARROW_NODE_MAX;
}

// Contract: positions whose block and slot fit 10 bits take the plain
// layout. A larger block (up to 32767) takes the extended layout, which
// needs a node below 128 on a cluster whose nodes are all below 128. A slot
// of 1024 or more, or a position fitting neither form, raises 245 rather
// than lose bits.
LPos make_lpos(uint16_t node, uint32_t store, uint32_t block, uint32_t slot) {
  if (slot >= LPOS_FIELD_MAX || node >= 4096) zp_raise(3, ERR_NO_SUPPORT);
  uint64_t v = static_cast<uint64_t>(store) | static_cast<uint64_t>(node) << 32 |
               static_cast<uint64_t>(block & 0x3FF) << 44 | static_cast<uint64_t>(slot) << 54;
  if (block >= LPOS_FIELD_MAX) {
    if (block >= LPOS_EXT_BLOCK_MAX || node >= LPOS_NARROW_NODE_MAX || !lpos_narrow_nodes())
      zp_raise(3, ERR_NO_SUPPORT);
    v |= static_cast<uint64_t>(block >> 10) << 39;
  }
  return LPos{v};
}

uint16_t lpos_node(LPos p) {
  uint32_t w = static_cast<uint32_t>(p.v >> 32) & 0xFFF;
  return static_cast<uint16_t>(lpos_narrow_nodes() ? (w & 0x7F) : w);
}

uint32_t lpos_block(LPos p) {
  uint32_t b = static_cast<uint32_t>(p.v >> 44) & 0x3FF;
  if (lpos_narrow_nodes()) b |= (static_cast<uint32_t>(p.v >> 39) & 0x1F) << 10;
  return b;
}

int lpos_cmp(LPos a, LPos b) {
  if (a.v == b.v) return 0;
  bool narrow = lpos_narrow_nodes();
  uint32_t wa = static_cast<uint32_t>(a.v >> 32) & 0xFFF, wb = static_cast<uint32_t>(b.v >> 32) & 0xFFF;
  uint32_t na = narrow ? (wa & 0x7F) : wa, nb = narrow ? (wb & 0x7F) : wb;
  if (na != nb) return na < nb ? -1 : 1;
  uint32_t sa = lpos_store(a), sb = lpos_store(b);
  if (sa != sb) return sa < sb ? -1 : 1;
  uint32_t ba = static_cast<uint32_t>(a.v >> 44) & 0x3FF, bb = static_cast<uint32_t>(b.v >> 44) & 0x3FF;
  if (narrow) {
    ba |= (wa >> 7) << 10;
    bb |= (wb >> 7) << 10;
  }
  if (ba != bb) return ba < bb ? -1 : 1;
  uint32_t la = lpos_slot(a), lb = lpos_slot(b);
  return la < lb ? -1 : (la > lb ? 1 : 0);
}

void sort_rowpos_tab(XVector1K<long long> &tab) { PosQuickSort<XVector1K<long long>, long long>::sort_all(tab); }

namespace {

// The LPos order as the unsigned order of one word: node, store, block and
// slot from the top bit down. Both layouts hold 64 bits of fields (narrow: a
// 7-bit node and a 15-bit block; otherwise a 12-bit node and a 10-bit
// block), so the word is the same bits rearranged and lpos_from_key gives
// the position back exactly.
inline uint64_t lpos_key(uint64_t v, bool narrow) {
  uint64_t store = v & 0xFFFFFFFFu, w = (v >> 32) & 0xFFF, blk = (v >> 44) & 0x3FF, slot = v >> 54;
  if (narrow) return (w & 0x7F) << 57 | store << 25 | ((w >> 7) << 10 | blk) << 10 | slot;
  return w << 52 | store << 20 | blk << 10 | slot;
}

inline uint64_t lpos_from_key(uint64_t k, bool narrow) {
  uint64_t slot = k & 0x3FF;
  if (narrow) {
    uint64_t blk = (k >> 10) & 0x7FFF, store = (k >> 25) & 0xFFFFFFFFu, node = k >> 57;
    return store | (node | (blk >> 10) << 7) << 32 | (blk & 0x3FF) << 44 | slot << 54;
  }
  uint64_t blk = (k >> 10) & 0x3FF, store = (k >> 20) & 0xFFFFFFFFu, node = k >> 52;
  return store | node << 32 | blk << 44 | slot << 54;
}

}  // namespace

// Contract: the list ends in lpos_cmp order. Index scans sort every list
// they collect, and on a table whose rows were placed in another order than
// their keys (freed slots refilled) the list is far from sorted: the
// positions become order words, a list already in order is left as it is,
// a list of one page is sorted in that page and a longer one in one
// contiguous copy from the current memory context.
void sort_lpos_tab(XVector1K<LPos> &tab) {
  const int n = tab.count;
  if (n < 2) return;
  const bool narrow = lpos_narrow_nodes();
  bool sorted = true;
  uint64_t prev = 0;
  for (int i = 0; i < n; i++) {
    uint64_t k = lpos_key(tab[i].v, narrow);
    if (i > 0 && k < prev) sorted = false;
    prev = k;
    tab[i].v = k;
  }
  if (!sorted) {
    auto by_key = [](LPos a, LPos b) { return a.v < b.v; };
    if (n <= 1024) {
      std::sort(tab.pages[0], tab.pages[0] + n, by_key);
    } else {
      auto *keys = static_cast<LPos *>(mc_alloc(curr_mem(), sizeof(LPos) * static_cast<size_t>(n)));
      for (int i = 0; i < n; i++) keys[i] = tab[i];
      std::sort(keys, keys + n, by_key);
      for (int i = 0; i < n; i++) tab[i] = keys[i];
      mc_free(keys);
    }
  }
  for (int i = 0; i < n; i++) tab[i].v = lpos_from_key(tab[i].v, narrow);
}

int sort_tablet_tab(XVector<Tablet> &tab) {
  if (tab.count < 2) return tab.count;
  PosQuickSort<XVector<Tablet>, Tablet>::sort_all(tab);
  return 0;
}

namespace {

template <class V>
void distinct_tab(V &tab) {
  if (tab.count < 2) return;
  int out = 1;
  for (int i = 1; i < tab.count; i++)
    if (!(tab[i] == tab[out - 1])) {
      if (out != i) tab[out] = tab[i];
      out++;
    }
  tab.count = out;
}

}  // namespace

void distinct_rowpos_tab(XVector1K<long long> &tab) { distinct_tab(tab); }
void distinct_lpos_tab(XVector1K<LPos> &tab) { distinct_tab(tab); }

// Union: every element of b below x goes out before x; an element of b equal
// to x is passed over once, so a value in both lists comes out once per
// matching pair and repeats inside one list stay.
XVector1K<long long> merge_rowpos_tab(XVector1K<long long> a, XVector1K<long long> b) {
  XVector1K<long long> out;
  int j = 0;
  for (int i = 0; i < a.count; i++) {
    long long x = a[i];
    while (j < b.count && b[j] < x) out.add(b[j++]);
    out.add(x);
    if (j < b.count && b[j] == x) j++;
  }
  while (j < b.count) out.add(b[j++]);
  a.clear();
  b.clear();
  return out;
}

XVector1K<long long> intersect_rowpos_tab(XVector1K<long long> a, XVector1K<long long> b) {
  XVector1K<long long> out;
  int j = 0;
  for (int i = 0; i < a.count; i++) {
    long long x = a[i];
    while (j < b.count && b[j] < x) j++;
    if (j < b.count && b[j] == x) {
      out.add(x);
      j++;
    }
  }
  a.clear();
  b.clear();
  return out;
}

// Difference: an element of b equal to x stays current, so every repeat of x
// in a is dropped.
XVector1K<long long> minus_rowpos_tab(XVector1K<long long> a, XVector1K<long long> b) {
  XVector1K<long long> out;
  int j = 0;
  for (int i = 0; i < a.count; i++) {
    long long x = a[i];
    while (j < b.count && b[j] < x) j++;
    if (j < b.count && b[j] == x) continue;
    out.add(x);
  }
  a.clear();
  b.clear();
  return out;
}

XVector1K<LPos> merge_lpos_tab(XVector1K<LPos> &a, XVector1K<LPos> &b) {
  XVector1K<LPos> out;
  auto put = [&out](LPos p) {
    if (out.count == 0 || !(out[out.count - 1] == p)) out.add(p);
  };
  int j = 0;
  for (int i = 0; i < a.count; i++) {
    LPos x = a[i];
    while (j < b.count && b[j] < x) put(b[j++]);
    put(x);
    if (j < b.count && b[j] == x) j++;
  }
  while (j < b.count) put(b[j++]);
  a.clear();
  b.clear();
  return out;
}

// Contract: walks the list in order; consecutive positions of one gstore
// share the copy chosen for the first of them. The copy: with
// enable_read_copy2 on, an odd read mode reads the copy get_copy_info2 picks
// with that mode and an even one the major copy; with it off, mode 3 reads
// get_copy_info2's copy for mode 3 and every other mode the major copy.
// Gstore 0, and with obj_key a gstore of another object, are skipped (left
// out, or left unchanged in place). In place the result takes over the
// input's pages; with read-mode bit 4 it is a reversed new list and the
// input is freed. Then sort and distinct as asked.
XVector1K<LPos> GPos2LPos(XVector1K<long long> &tab, int read_mode, bool in_place, bool distinct, bool sort,
                          uint64_t obj_key) {
  XVector1K<LPos> out;
  uint32_t prev = 0;
  uint16_t node = 0;
  uint32_t store = 0;
  for (int i = 0; i < tab.count; i++) {
    long long p = tab[i];
    uint32_t g = rowpos_gstore(p);
    if (g == 0) continue;
    if (g != prev) {
      if (obj_key != 0 && !check_gstore_obj_key(g, obj_key)) continue;
      bool read_copy = enable_read_copy2 ? (read_mode & 1) != 0 : read_mode == 3;
      if (read_copy) {
        get_copy_info2(g, node, store, enable_read_copy2 ? read_mode : 3);
      } else {
        uint32_t split = 0;
        get_major_info(g, node, store, split);
      }
      prev = g;
    }
    LPos l = make_lpos(node, store, rowpos_block(p), rowpos_slot(p));
    if (in_place)
      tab[i] = static_cast<long long>(l.v);
    else
      out.add(l);
  }
  if (in_place) {
    static_assert(sizeof(LPos) == sizeof(long long), "LPos lists reuse row-position pages");
    if (read_mode & 4) {
      for (int i = tab.count - 1; i >= 0; i--) out.add(LPos{static_cast<uint64_t>(tab[i])});
      tab.clear();
    } else {
      out.pages = reinterpret_cast<LPos **>(tab.pages);
      out.cap = tab.cap;
      out.count = tab.count;
      tab.pages = nullptr;
      tab.cap = tab.count = 0;
    }
  }
  if (out.count > 1 && sort) sort_lpos_tab(out);
  if (distinct) distinct_lpos_tab(out);
  return out;
}
