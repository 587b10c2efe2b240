// The sort-fed aggregate feeders: see aggr_sort.h.
#include "executor/aggr_sort.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "storage/sort.h"
#include "storage/srow.h"
#include "types/val_hash.h"
#include "types/zpvar.h"

static_assert(sizeof(AggrVar) == 120, "an aggregate state record is 120 bytes");

// Contract: the sort is read from its start; equal neighbours (by the compare
// of the sort's first item) are passed once; each value is a copy (inline up
// to 8 bytes, else in a buffer that grows as needed).
void aggr_data_sort(Aggre *aggr, AggrVar *var) {
  Sort *s = var->sort;
  CmpFn cmp = s->cmp ? s->cmp->cmp : nullptr;
  ZPVar cur{}, prev{};
  bool have_prev = false;
  int len = 0;
  sort_begin(s);
  while (const char *d = sort_next_data(s, len)) {
    var_set_bytes(&cur, d, static_cast<uint32_t>(len));
    cur.flags |= VAR_NOTNULL;
    if (have_prev) {
      int c = cmp ? cmp(var_data(&prev), static_cast<int>(prev.len), var_data(&cur), static_cast<int>(cur.len))
                  : (prev.len == cur.len && std::memcmp(var_data(&prev), var_data(&cur), cur.len) == 0 ? 0 : 1);
      if (c == 0) continue;
    }
    aggr->accum(var->state, &cur);
    std::swap(cur, prev);
    have_prev = true;
  }
  var_free(&cur);
  var_free(&prev);
}

// Contract: rows are read in the sort's order; a row whose column col is NULL
// is skipped; the value is taken in place (inline up to 8 bytes, by pointer
// into the row beyond); with DISTINCT a set of the values passed (by length
// and bytes) lets each through once.
void aggr_rec_sort(Aggre *aggr, AggrVar *var, int col) {
  Sort *s = var->sort;
  HashTable *seen = var->distinct ? create_hash_table(s->total > 0 ? s->total : 1) : nullptr;
  ZPVar cell{};
  sort_begin(s);
  while (const char *p = sort_next_row(s)) {
    const auto *row = reinterpret_cast<const SRow *>(p);
    if (col >= srow_col_num(row) || srow_is_null(row, col)) continue;
    srow_get_var(row, col, &cell);
    if (seen && !add_hash_item(seen, &cell)) continue;
    aggr->accum(var->state, &cell);
  }
  var_free(&cell);
  if (seen) delete_hash_table(seen);
}

// Contract: of k values the 1-based positions floor((k + 1) / 2) and
// ceil((k + 1) / 2) are passed (one position for an odd k); every value
// counts, duplicates included. A sort in memory is positioned directly, a
// spilled one is read from its start.
void aggr_func_median(Aggre *aggr, AggrVar *var) {
  Sort *s = var->sort;
  const int64_t k = s->total;
  if (k <= 0) return;
  const double m = static_cast<double>(k + 1) / 2.0;
  const int64_t lo = static_cast<int64_t>(std::floor(m)) - 1;
  const int64_t hi = static_cast<int64_t>(std::ceil(m)) - 1;
  ZPVar cell{};
  int len = 0;
  sort_begin(s);
  int64_t at = 0;
  if (!(s->opts & SORT_SPILLED)) {
    sort_set_scan_pos(s, SortPos{lo - 1, 0});
    at = lo;
  }
  for (; at <= hi; at++) {
    const char *d = sort_next_data(s, len);
    if (!d) break;
    if (at < lo) continue;
    var_set_bytes(&cell, d, static_cast<uint32_t>(len));
    cell.flags |= VAR_NOTNULL;
    aggr->accum(var->state, &cell);
  }
  var_free(&cell);
}
