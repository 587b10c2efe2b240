// Row-position sets: sorting and combining lists of global row positions
// (global store << 32 | block << 16 | slot), turning them into local
// positions (LPos) of the store copies to read, and ordering tablet lists.
//
// The two-list operations consume their inputs: both inputs' pages are freed
// and the result is a new list in the caller's current memory context.
#pragma once

#include <cstdint>

#include "frame/containers.h"
#include "storage/gstore_lookup.h"

// The local position of the copy to read, 64 bits:
//   0-31  local store number (unsigned)
//   32-43 node number (12 bits)
//   44-53 block, low 10 bits
//   54-63 slot, low 10 bits
// Blocks of 1024 and more keep their bits 10-14 in bits 39-43, which node
// numbers below 128 leave free; that form is used only while every node of
// the cluster set-up is numbered below 128 (see lpos_narrow_nodes).
// Positions that fit neither form are refused, never truncated.
struct LPos {
  uint64_t v;
  bool operator==(const LPos &o) const { return v == o.v; }
  bool operator!=(const LPos &o) const { return v != o.v; }
};
static_assert(sizeof(LPos) == 8, "LPos is one 64-bit word");

enum : int {
  LPOS_FIELD_MAX = 1024,     // block and slot of the plain form
  LPOS_EXT_BLOCK_MAX = 32768,  // block of the extended form
  LPOS_NARROW_NODE_MAX = 128,  // node numbers that leave bits 39-43 free
};

// Whether node numbers stay below 128, so that bits 39-43 carry block bits.
bool lpos_narrow_nodes();
// Builds a local position; raises 245 when the block or slot cannot be held
// exactly.
LPos make_lpos(uint16_t node, uint32_t store, uint32_t block, uint32_t slot);
inline uint32_t lpos_store(LPos p) { return static_cast<uint32_t>(p.v); }
uint16_t lpos_node(LPos p);
uint32_t lpos_block(LPos p);
inline uint32_t lpos_slot(LPos p) { return static_cast<uint32_t>(p.v >> 54); }
// The LPos order: node, store (unsigned), block, slot.
int lpos_cmp(LPos a, LPos b);
inline bool operator<(const LPos &a, const LPos &b) { return lpos_cmp(a, b) < 0; }

// The parts of a global row position.
inline uint32_t rowpos_gstore(long long p) { return static_cast<uint32_t>(static_cast<uint64_t>(p) >> 32); }
inline uint32_t rowpos_block(long long p) { return static_cast<uint32_t>((static_cast<uint64_t>(p) >> 16) & 0xFFFF); }
inline uint32_t rowpos_slot(long long p) { return static_cast<uint32_t>(static_cast<uint64_t>(p) & 0xFFFF); }
inline long long make_rowpos(uint32_t gstore, uint32_t block, uint32_t slot) {
  return static_cast<long long>(static_cast<uint64_t>(gstore) << 32 | static_cast<uint64_t>(block & 0xFFFF) << 16 |
                                (slot & 0xFFFF));
}

inline bool operator<(const Tablet &a, const Tablet &b) {
  return a.node != b.node ? a.node < b.node : a.store < b.store;
}

// The in-place quicksort of the three list kinds. k is the pivot counter
// shared by every partition of one sort (callers start it at 2): the pivot
// of a range s..e is at s + (e - s) * k / 4, and k then turns 2 -> 3 -> 1 ->
// 2, so successive partitions pivot at the middle, three quarters and one
// quarter. Not stable. sort_all first checks the order in one pass and
// leaves a list already in order as it is: lists of positions mostly come
// from keys that were sorted first, and the partitioning would spend
// n log n comparisons on them for nothing.
template <class V, class T>
struct PosQuickSort {
  static void sort(V &v, int s, int e, int &k) {
    while (s < e) {
      T pivot = v[s + static_cast<int>(static_cast<int64_t>(e - s) * k / 4)];
      k = k == 2 ? 3 : (k == 3 ? 1 : 2);
      int i = s, j = e;
      while (i <= j) {
        while (i < e && v[i] < pivot) i++;
        while (j > s && pivot < v[j]) j--;
        if (i <= j) {
          T t = v[i];
          v[i] = v[j];
          v[j] = t;
          i++;
          j--;
        }
      }
      if (s < j) sort(v, s, j, k);
      s = i;
    }
  }
  static bool in_order(V &v) {
    for (int i = 1; i < v.count; i++)
      if (v[i] < v[i - 1]) return false;
    return true;
  }
  static void sort_all(V &v) {
    if (v.count < 2 || in_order(v)) return;
    int k = 2;
    sort(v, 0, v.count - 1, k);
  }
};

void sort_rowpos_tab(XVector1K<long long> &tab);
void distinct_rowpos_tab(XVector1K<long long> &tab);
XVector1K<long long> merge_rowpos_tab(XVector1K<long long> a, XVector1K<long long> b);
XVector1K<long long> intersect_rowpos_tab(XVector1K<long long> a, XVector1K<long long> b);
XVector1K<long long> minus_rowpos_tab(XVector1K<long long> a, XVector1K<long long> b);

// Converts global positions into local positions of the copies to read.
// read_mode picks the copy (see the definition); in_place overwrites the
// list (whose pages the result takes over); distinct and sort tidy the
// result; obj_key, when not 0, leaves out positions of gstores of another
// object. Positions of gstore 0 are left out (kept unchanged in place).
XVector1K<LPos> GPos2LPos(XVector1K<long long> &tab, int read_mode, bool in_place, bool distinct, bool sort,
                          uint64_t obj_key);
void distinct_lpos_tab(XVector1K<LPos> &tab);
// Union without repeats; both inputs are freed and left empty.
XVector1K<LPos> merge_lpos_tab(XVector1K<LPos> &a, XVector1K<LPos> &b);
void sort_lpos_tab(XVector1K<LPos> &tab);
// Sorts by node, then store; the count when below 2, else 0.
int sort_tablet_tab(XVector<Tablet> &tab);
