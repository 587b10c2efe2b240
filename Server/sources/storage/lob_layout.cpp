// The position arithmetic and the bit map format of LOB stores.
#include "storage/lob_layout.h"

LobPosPath lob_pos_path(int64_t p, int blk_size) {
  int64_t n = lob_idx_entries(blk_size), n2 = n * n, n3 = n2 * n;
  if (p < 0) return {-1, {0, 0, 0}};
  if (p < 8) return {0, {p, 0, 0}};
  p -= 8;
  if (p < n) return {1, {p, 0, 0}};
  p -= n;
  if (p < n2) return {2, {p / n, p % n, 0}};
  p -= n2;
  if (p < n3) return {3, {p / n2, (p % n2) / n, p % n}};
  return {-1, {0, 0, 0}};
}

int64_t lob_units_for(uint64_t len, int blk_size) {
  uint64_t d = static_cast<uint64_t>(lob_unit_data(blk_size));
  return static_cast<int64_t>((len + LOB_CTL_LEN + d - 1) / d);
}

// Contract: counts the index units of positions 0 .. n - 1: one single-level
// unit past position 7; past 8 + N the two-level unit and one index unit per
// N positions under it; past 8 + N + N^2 the three-level unit, one
// second-level unit per N^2 positions and one index unit per N.
int64_t lob_index_units_for(int64_t n, int blk_size) {
  int64_t e = lob_idx_entries(blk_size), e2 = e * e;
  int64_t k = 0;
  if (n > 8) k++;
  int64_t rest = n - 8 - e;
  if (rest > 0) {
    int64_t two = rest < e2 ? rest : e2;
    k += 1 + (two + e - 1) / e;
    rest -= two;
  }
  if (rest > 0) k += 1 + (rest + e2 - 1) / e2 + (rest + e - 1) / e;
  return k;
}

int64_t lob_max_units(int blk_size) {
  int64_t n = lob_idx_entries(blk_size);
  return 8 + n + n * n + n * n * n;
}

uint64_t lob_max_len(int blk_size) {
  uint64_t by_units = static_cast<uint64_t>(lob_max_units(blk_size)) * static_cast<uint64_t>(lob_unit_data(blk_size)) -
                      LOB_CTL_LEN;
  return by_units < 0xFFFFFFFFull ? by_units : 0xFFFFFFFFull;
}

void lob_format_map(char *blk, int blk_size, int blks_per_chunk) {
  std::memset(blk + LOB_MAP_GOVERNED, 0, static_cast<size_t>(blk_size - LOB_MAP_GOVERNED));
  int32_t units = blks_per_chunk * 4 - 4;
  std::memcpy(blk + LOB_MAP_GOVERNED, &units, 4);
  std::memcpy(blk + LOB_MAP_FREE, &units, 4);
  int len = lob_map_len(blks_per_chunk);
  if (len > 0) blk[LOB_MAP_BYTES + len - 1] = static_cast<char>(0xF0);
}
