// The index definition record: making and freeing one, its key type words,
// the partition-lead flag and the look-ups of a table's indexes.
#include "catalog/index.h"

#include <cstring>

#include "catalog/table.h"
#include "frame/memctx.h"
#include "parser/nodes.h"

Index *make_index(Table *t, int key_num) {
  auto *x = static_cast<Index *>(mc_alloc0(t->mem, index_size(key_num)));
  x->db_id = t->db_id;
  x->table_id = t->obj_id;
  x->temp_type = t->temp_type;
  x->table = t;
  x->mem = &create_link_mem(t->mem, true)->head;
  x->key_num = key_num;
  x->tab_kind = t->table_type;
  x->auto_parti_type = t->auto_parti_type;
  return x;
}

void free_index(Index *x) {
  if (x == nullptr) return;
  if (x->mem != nullptr) destroy_mem_ctx(x->mem);
  std::memset(static_cast<void *>(x), 0, sizeof(Index));
  mc_free(x);
}

// Contract: descending keys are stored descending only where the index
// storage orders them so: a B-tree of an ordinary (kind 0, not temporary,
// not system) table. Every other index keeps ascending type words; its keys'
// desc flags (and the key-list text) still say DESC.
void set_index_key_types(Index *x) {
  const Table *t = x->table;
  const bool desc_ok = x->index_type == IDX_BTREE && t != nullptr && t->table_type == TAB_HEAP &&
                       x->temp_type == 0 && t->temp_type == 0 && !t->is_sys;
  const auto n = static_cast<size_t>(x->key_num > 0 ? x->key_num : 0);
  x->key_types = static_cast<uint16_t *>(mc_alloc(x->mem, sizeof(uint16_t) * (n ? n : 1)));
  x->key_fnos = static_cast<int16_t *>(mc_alloc(x->mem, sizeof(int16_t) * (n ? n : 1)));
  for (size_t i = 0; i < n; i++) {
    const IdxField &k = x->fields[i];
    uint16_t w = static_cast<uint16_t>(k.type_id & 0x7FFF);
    if (desc_ok && k.desc == 1) w = static_cast<uint16_t>(w | 0x8000);
    x->key_types[i] = w;
    x->key_fnos[i] = static_cast<int16_t>(k.field_no);
  }
}

void pre_set_clip_flag(Index *x) {
  const int a = x->parti_key_num, b = x->subparti_key_num;
  x->keys_lead_parti = 0;
  if (x->key_num < a + b) return;
  for (int i = 0; i < a; i++)
    if (x->fields[i].field_no != x->parti_keys[i]) return;
  for (int k = 0; k < b; k++)
    if (x->fields[a + k].field_no != x->subparti_keys[k]) return;
  x->keys_lead_parti = 1;
}

Index *find_index(Table *t, int index_id) {
  if (t == nullptr) return nullptr;
  const auto id = static_cast<uint32_t>(index_id);
  if (t->table_type == TAB_IOT) return t->primary != nullptr && t->primary->index_id == id ? t->primary : nullptr;
  if (t->table_type != TAB_HEAP) return nullptr;
  foreach_cell(c, t->indexes) {
    auto *x = static_cast<Index *>(lfirst(c));
    if (x->index_id == id) return x;
  }
  return nullptr;
}

// Contract: the count of an index is the run of its keys from the first on
// that are plain columns among cols; the largest count wins, a later index
// only with a strictly larger one; count 0 is never chosen.
Index *find_index(Table *t, const int *cols, int n) {
  if (t == nullptr) return nullptr;
  if (t->table_type != TAB_HEAP) return t->primary;
  if (n <= 0) return nullptr;
  Index *best = nullptr;
  int best_count = 0;
  foreach_cell(c, t->indexes) {
    auto *x = static_cast<Index *>(lfirst(c));
    if (x->key_num <= 0 || x->fields[0].func_expr != nullptr) continue;
    int count = 0;
    for (; count < x->key_num; count++) {
      const IdxField &k = x->fields[count];
      if (k.func_expr != nullptr) break;
      bool hit = false;
      for (int j = 0; j < n && !hit; j++) hit = cols[j] == k.field_no;
      if (!hit) break;
    }
    if (count > best_count) {
      best = x;
      best_count = count;
    }
  }
  return best;
}

int get_idx_field_no(const Index *x, const char *name) {
  if (x == nullptr || name == nullptr || x->table == nullptr) return -1;
  const Table *t = x->table;
  for (int i = 0; i < x->key_num; i++) {
    const IdxField &k = x->fields[i];
    if (k.func_expr != nullptr || k.field_no < 0 || k.field_no >= t->field_num) continue;
    const char *col = t->fields[k.field_no].name;
    if (col != nullptr && cata_name_cmp(col, name) == 0) return i;
  }
  return -1;
}
