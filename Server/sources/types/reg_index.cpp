// Sorting and indexing of the registry tables.
#include "types/reg_index.h"

#include <cstring>

#include "frame/memctx.h"
#include "types/registry.h"

int reg_strcmp(const char *a, const char *b, bool fold) {
  if (!a) return b ? -1 : 0;
  if (!b) return 1;
  for (;; ++a, ++b) {
    signed char x = static_cast<signed char>(*a), y = static_cast<signed char>(*b);
    if (fold) {
      if (x >= 'a' && x <= 'z') x = static_cast<signed char>(x - 32);
      if (y >= 'a' && y <= 'z') y = static_cast<signed char>(y - 32);
    }
    // The end of a text sorts before every byte, 0x80 and above included.
    if (!x || !y) return x == y ? 0 : (!x ? -1 : 1);
    if (x != y) return x < y ? -1 : 1;
  }
}

namespace {

struct SortCtx {
  const char *(*name_of)(const void *);
  bool fold;
  int cmp(const void *a, const void *b) const { return reg_strcmp(name_of(a), name_of(b), fold); }
};

// Merge the sorted runs [lo, mid) and [mid, hi) in place: each element of the
// right run goes before the first element of the left part that is strictly
// greater, so equal names keep their order.
void merge(void **t, int lo, int mid, int hi, const SortCtx &c) {
  if (c.cmp(t[mid - 1], t[mid]) <= 0) return;
  int left_end = mid;
  int pos = lo;
  for (int r = mid; r < hi; ++r) {
    void *x = t[r];
    while (pos < left_end && c.cmp(t[pos], x) <= 0) ++pos;
    if (pos == left_end) break;  // the rest of the right run is in place
    std::memmove(&t[pos + 1], &t[pos], sizeof(void *) * static_cast<size_t>(r - pos));
    t[pos] = x;
    ++pos;
    ++left_end;
  }
}

void merge_sort(void **t, int lo, int hi, const SortCtx &c) {
  if (hi - lo < 2) return;
  int mid = lo + (hi - lo) / 2;
  merge_sort(t, lo, mid, c);
  merge_sort(t, mid, hi, c);
  merge(t, lo, mid, hi, c);
}

uint32_t name_hash(const char *s, bool fold) {
  uint32_t h = 2166136261u;
  for (; *s; ++s) {
    unsigned char ch = static_cast<unsigned char>(*s);
    if (fold && ch >= 'a' && ch <= 'z') ch = static_cast<unsigned char>(ch - 32);
    h = (h ^ ch) * 16777619u;
  }
  return h;
}

}  // namespace

void reg_merge_sort(void **tab, int n, const char *(*name_of)(const void *), bool fold) {
  merge_sort(tab, 0, n, SortCtx{name_of, fold});
}

void reg_index_free(RegNameIndex *ix) {
  if (ix->slots) mc_free(ix->slots);
  ix->slots = nullptr;
  ix->mask = 0;
}

void reg_index_build(RegNameIndex *ix, const char *const *names, int n, bool fold) {
  reg_index_free(ix);
  uint32_t size = 16;
  while (size < static_cast<uint32_t>(n) * 2) size <<= 1;
  ix->slots = static_cast<RegNameSlot *>(mc_alloc0(&cata_mem.head, sizeof(RegNameSlot) * size));
  ix->mask = size - 1;
  ix->fold = fold;
  for (int i = 0; i < n;) {
    int j = i + 1;
    while (j < n && reg_strcmp(names[i], names[j], fold) == 0) ++j;
    if (names[i]) {
      uint32_t h = name_hash(names[i], fold);
      uint32_t k = h & ix->mask;
      while (ix->slots[k].name) k = (k + 1) & ix->mask;
      ix->slots[k] = RegNameSlot{h, i, j - i, names[i]};
    }
    i = j;
  }
}

bool reg_index_find(const RegNameIndex *ix, const char *name, int *first, int *count) {
  if (!ix->slots || !name) return false;
  uint32_t h = name_hash(name, ix->fold);
  for (uint32_t k = h & ix->mask;; k = (k + 1) & ix->mask) {
    const RegNameSlot &s = ix->slots[k];
    if (!s.name) return false;
    if (s.hash == h && reg_strcmp(s.name, name, ix->fold) == 0) {
      *first = s.first;
      *count = s.count;
      return true;
    }
  }
}
