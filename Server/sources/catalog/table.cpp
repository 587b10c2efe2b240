// Column lookup of a table and the sorted name table of the system tables.
#include "catalog/table.h"

#include <cstring>

#include "catalog/index.h"
#include "frame/error.h"
#include "frame/params.h"
#include "frame/process.h"
#include "parser/nodes.h"
#include "types/ttype.h"
#include "types/type_table.h"

namespace {

inline int fold(int c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

const char *const kPseudoNames[] = {"ROWID", "ROWVER", "ROWPOS", "TRANID", "ISDEL", "#F"};

}  // namespace

int cata_name_cmp(const char *a, const char *b) {
  const signed char *p = reinterpret_cast<const signed char *>(a);
  const signed char *q = reinterpret_cast<const signed char *>(b);
  for (;; p++, q++) {
    int x = *p, y = *q;
    if (g_cata_caps) {
      x = fold(x);
      y = fold(y);
    }
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
}

int32_t get_pseudo_field_no(const char *name) {
  if (name == nullptr) return FIELD_NOT_FOUND;
  for (int i = 0; i < 6; i++)
    if (cata_name_cmp(name, kPseudoNames[i]) == 0) return -1 - i;
  return FIELD_NOT_FOUND;
}

// Contract: with a name table, a binary search over it (an entry without a
// name sorts below any name) finds every column, deleted ones included;
// without one, a scan in column order skips deleted and unnamed columns.
// A name no column has resolves as a pseudo column, else -101.
int32_t get_field_no(const Table *t, const char *name) {
  if (name == nullptr) return FIELD_NOT_FOUND;
  if (t->name2fno != nullptr) {
    int lo = 0, hi = t->field_num - 1;
    while (lo <= hi) {
      int mid = (lo + hi) / 2;
      const Name2Fn &e = t->name2fno[mid];
      int c = e.name == nullptr ? -1 : cata_name_cmp(e.name, name);
      if (c == 0) return e.fno;
      if (c < 0)
        lo = mid + 1;
      else
        hi = mid - 1;
    }
  } else {
    for (int i = 0; i < t->field_num; i++) {
      const Field &f = t->fields[i];
      if (f.deleted || f.name == nullptr) continue;
      if (cata_name_cmp(f.name, name) == 0) return i;
    }
  }
  return get_pseudo_field_no(name);
}

namespace {
int n2f_cmp(const Name2Fn &a, const Name2Fn &b) {
  if (a.name == nullptr) return b.name == nullptr ? 0 : -1;
  if (b.name == nullptr) return 1;
  return cata_name_cmp(a.name, b.name);
}
}  // namespace

// Hoare-style partition around the entry at first + step * (last - first) / 4;
// the step rotates 1, 2, 3 across all calls sharing the counter. The left part
// recurses, the right part loops.
template <> void QuickSort<Name2Fn>(Name2Fn *a, int first, int last, int &step) {
  while (first < last) {
    int s = step;
    step = s >= 3 ? 1 : s + 1;
    Name2Fn pivot = a[first + s * (last - first) / 4];
    int i = first, j = last;
    while (i <= j) {
      while (n2f_cmp(a[i], pivot) < 0) i++;
      while (n2f_cmp(a[j], pivot) > 0) j--;
      if (i <= j) {
        Name2Fn tmp = a[i];
        a[i] = a[j];
        a[j] = tmp;
        i++;
        j--;
      }
    }
    if (first < j) QuickSort<Name2Fn>(a, first, j, step);
    first = i;
  }
}

void build_name2fno_tab(Table *t) {
  if (t->field_num <= 0) return;
  auto *tab = static_cast<Name2Fn *>(mc_alloc(t->mem, sizeof(Name2Fn) * static_cast<size_t>(t->field_num)));
  for (int i = 0; i < t->field_num; i++) {
    tab[i].name = t->fields[i].name;
    tab[i].fno = i;
  }
  int step = 2;
  QuickSort<Name2Fn>(tab, 0, t->field_num - 1, step);
  t->name2fno = tab;
}

Index *get_index(Table *t, int index_id) {
  if (t == nullptr) return nullptr;
  const auto id = static_cast<uint32_t>(index_id);
  if (t->table_type == TAB_IOT) return t->primary != nullptr && t->primary->index_id == id ? t->primary : nullptr;
  foreach_cell(c, t->indexes) {
    auto *x = static_cast<Index *>(lfirst(c));
    if (x->index_id == id) return x;
  }
  return nullptr;
}

Index *get_index(Table *t, const char *name) {
  if (t == nullptr || name == nullptr) return nullptr;
  foreach_cell(c, t->indexes) {
    auto *x = static_cast<Index *>(lfirst(c));
    if (x->index_name != nullptr && cata_name_cmp(x->index_name, name) == 0) return x;
  }
  return nullptr;
}

// Contract: the new name is copied into the table's context and the old one
// freed there; the function keys of the table's indexes (an index-organised
// table's primary index included), whose analysed calls share the column's
// name, are pointed at the new name first. A table with a name table (a
// system table) has its column names in static definitions shared by
// several tables: the old name is not freed, and the name table is sorted
// again so that look-ups find the new name.
int64_t change_col_name(Table *t, int fno, const char *name) {
  Field &f = t->fields[fno];
  char *old = f.name;
  f.name = name != nullptr ? mc_strdup(t->mem, name) : nullptr;
  if (t->primary != nullptr) point_func_keys(t->primary, fno, old, f.name);
  foreach_cell(c, t->indexes) point_func_keys(static_cast<Index *>(lfirst(c)), fno, old, f.name);
  if (t->name2fno != nullptr) {
    for (int i = 0; i < t->field_num; i++)
      if (t->name2fno[i].fno == fno) t->name2fno[i].name = f.name;
    int step = 2;
    QuickSort<Name2Fn>(t->name2fno, 0, t->field_num - 1, step);
  } else {
    mc_free(old);
  }
  t->stamp = sys_time_us;
  return t->stamp;
}
