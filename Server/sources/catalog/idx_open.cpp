// Opening, reloading, closing and renaming the indexes of an open table.
#include "catalog/idx_open.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "catalog/cata_objs.h"
#include "catalog/cata_reg.h"
#include "catalog/cons.h"
#include "catalog/cscan.h"
#include "catalog/idx_split.h"
#include "catalog/index.h"
#include "catalog/parti.h"
#include "catalog/store_preload_iface.h"
#include "catalog/systab.h"
#include "catalog/table.h"
#include "frame/error.h"
#include "frame/event.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "parser/nodes.h"
#include "storage/bmpidx.h"
#include "storage/btidx.h"
#include "storage/ftidx.h"
#include "storage/rtidx.h"
#include "storage/vocable.h"
#include "storage/gstore.h"
#include "storage/gstore_dup.h"
#include "storage/gstore_lookup.h"
#include "storage/gstore_ops.h"
#include "storage/idalloc.h"
#include "storage/btlet.h"
#include "storage/parti.h"
#include "txn/glock.h"
#include "txn/lock.h"
#include "types/zpvar.h"

namespace {

Table *sys_tab(const char *name) {
  Table *t = get_sys_table(0, name);
  if (t == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, name);
  return t;
}

// Holds a cluster-wide lock taken without time-out; released in the scope's
// end, also while an error passes.
class GLockHold {
 public:
  GLockHold(uint64_t id, LockT mode) : id_(id), mode_(mode) { glock(id, mode, -1); }
  ~GLockHold() { gunlock(id_, mode_); }
  GLockHold(const GLockHold &) = delete;
  GLockHold &operator=(const GLockHold &) = delete;

 private:
  uint64_t id_;
  LockT mode_;
};

// Contract: the let lock of the head (S), then the table's index lock (IX),
// both released in the opposite order whatever happens. A loader error
// counts as a failure; the cached splits of the head are dropped after the
// load either way. B-tree, bitmap and full-text lets are loaded (the other
// kinds are refused before their index is built).
bool open_idx_parti(Index *x, int part, uint32_t head) {
  GLockHold let(let_lock_id(head), LOCK_S);
  GLockHold idx(idx_lock_id(x->db_id, x->table_id), LOCK_IX);
  bool ok = false;
  try {
    switch (x->index_type) {
      case IDX_BITMAP:
        ok = open_bmpidx_parti(x, part, head) != 0;
        break;
      case IDX_FTEXT:
        ok = open_ftidx_parti(x, part, head) != 0;
        break;
      case IDX_RTREE:
        ok = open_rtidx_parti(x, part, head) != 0;
        break;
      default:
        ok = open_btidx_parti(x, part, head) != 0;
        break;
    }
  } catch (const ZPEx &) {
    ok = false;
  }
  remove_cached_idxlets(x->table, head);
  return ok;
}

// Contract: the word length and the vocabulary a full-text index splits
// by; a named vocabulary that does not load records its error number in the
// index (never raised here: the table still opens).
void open_ftidx_words(Index *x, CScan *s) {
  x->word_len = get_field_i4(s, "WORD_LEN");
  const char *voc = get_field_str(s, "VOCABLE");
  if (voc == nullptr || *voc == '\0') return;
  x->voc_name = mc_strdup(x->mem, voc);
  x->vocable = load_vocable_table(voc, false);
  if (x->vocable == nullptr) {
    int e = curr_thd()->err_no;
    x->voc_errno = e == ERR_VOC_FORMAT ? ERR_VOC_FORMAT : ERR_VOC_MISSING;
  }
}

IdxParti *one_parti(Index *x) {
  x->parti_num = 1;
  x->subparti_num = 1;
  x->partis = static_cast<IdxParti *>(mc_alloc0(x->mem, sizeof(IdxParti)));
  return x->partis;
}

// Steps common to opening all indexes and one index: the record from the
// current row of s, its keys and type words; a full-text index also its
// word length and vocabulary, loaded here: one that fails to load leaves
// its error with the index, which its changes and searches raise. Only
// B-tree, bitmap and full-text indexes of heap tables and the organising index of an
// index-organised table (whose iotlets hold the rows: the primary key's, or
// the index of the columns its ORGANIZATION INDEX clause lists, the table's
// only index either way) open in this build: any other kind is refused
// (245) before anything is allocated, never loaded half.
Index *index_from_row(Table *t, CScan *s, bool read_log_id) {
  const int32_t type = get_field_i4(s, "INDEX_TYPE");
  const bool iot_key = t->table_type == TAB_IOT;
  const bool heap_kind = t->table_type == TAB_HEAP && (type == IDX_BTREE || type == IDX_BITMAP || type == IDX_FTEXT || type == IDX_RTREE);
  if (!heap_kind && !(iot_key && type == IDX_BTREE)) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  int32_t n = get_field_i4(s, "FIELD_NUM");
  if (n < 0) n = 0;
  Index *x = make_index(t, n);
  try {
    x->index_id = static_cast<uint32_t>(get_field_i4(s, "INDEX_ID"));
    const char *name = get_field_str(s, "INDEX_NAME");
    x->index_name = mc_strdup(x->mem, name != nullptr ? name : "");
    x->index_type = type;
    x->is_unique = get_field_bool(s, "IS_UNIQUE");
    x->is_primary = get_field_bool(s, "IS_PRIMARY");
    x->is_local = get_field_bool(s, "IS_LOCAL");
    x->parti_type = get_field_i4(s, "PARTI_TYPE");
    x->parti_num = get_field_i4(s, "PARTI_NUM");
    x->subparti_type = get_field_i4(s, "SUBPARTI_TYPE");
    x->subparti_num = get_field_i4(s, "SUBPARTI_NUM");
    x->copy_num = get_field_i4(s, "COPY_NUM");
    x->slow_modify = get_field_bool(s, "SLOW_MODIFY");
    if (read_log_id) x->onlinelog_id = get_field_i4(s, "ONLINELOG_ID");
    if (x->key_num > 0) parse_index_keys(t, x, get_field_str(s, "KEYS"));
    set_index_key_types(x);
    if (type == IDX_FTEXT) open_ftidx_words(x, s);
  } catch (...) {
    free_index(x);
    throw;
  }
  return x;
}

// Steps 4 to 7 of opening: the partitions of the index. false when any
// partition failed to load.
bool open_partis(Table *t, Index *x, CScan *s) {
  if (x->temp_type != 0) {
    // A temporary table's index lives in a temporary store of this node,
    // enciphered like the table's own rows.
    const uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(t->db_id)) << 32) |
                         static_cast<uint32_t>(t->obj_id);
    const uint32_t head = create_gstore(key, 1, 1, t->encry_id, 0);
    x->index_id = static_cast<uint32_t>(alloc_temp_oid(t->db_id));
    x->parti_type = PARTI_NONE;
    x->subparti_type = PARTI_NONE;
    one_parti(x)->head_gsto = head;
    return open_idx_parti(x, 0, head);
  }
  if (x->parti_type == PARTI_NONE) {
    const auto head = static_cast<uint32_t>(get_field_i4(s, "GSTO_NO"));
    x->subparti_type = PARTI_NONE;
    one_parti(x)->head_gsto = head;
    return open_idx_parti(x, 0, head);
  }
  // A local index shares its table's partition definition (the arrays, not
  // copies).
  if (x->is_local) {
    x->parti_type = t->parti_type;
    x->parti_num = t->parti_num;
    x->parti_key_num = t->parti_key_num;
    x->parti_keys = t->parti_keys;
    x->parti_names = t->parti_names;
    x->parti_vals = t->parti_vals;
    x->subparti_type = t->subparti_type;
    x->subparti_num = t->subparti_num;
    x->subparti_key_num = t->subparti_key_num;
    x->subparti_keys = t->subparti_keys;
    x->subparti_names = t->subparti_names;
    x->subparti_vals = t->subparti_vals;
    pre_set_clip_flag(x);
    return load_index_partis(x);
  }
  parse_parti_keys(x, get_field_str(s, "PARTI_KEY"));
  if (t->subparti_num != 0) parse_subparti_keys(x, get_field_str(s, "SUBPARTI_KEY"));
  return load_index_partis(x);
}

// Key flags of the columns the index reads: plain keys, the columns of
// function keys, partition and sub-partition keys.
void mark_key_cols(Table *t, const Index *x) {
  auto mark = [t](int fno) {
    if (fno >= 0 && fno < t->field_num) t->fields[fno].is_key = true;
  };
  for (int i = 0; i < x->key_num; i++) {
    const IdxField &k = x->fields[i];
    if (k.func_expr == nullptr) {
      mark(k.field_no);
    } else {
      for (int r = 0; r < k.ref_num && r < 8; r++) mark(k.ref_fields[r]);
    }
  }
  for (int i = 0; i < x->parti_key_num; i++) mark(x->parti_keys[i]);
  for (int i = 0; i < x->subparti_key_num; i++) mark(x->subparti_keys[i]);
}

void attach(Table *t, Index *x) {
  if (t->table_type == TAB_IOT)
    t->primary = x;
  else
    t->indexes = cata_lappend(t->indexes, x);
}

// Removes x from the table (list or primary slot).
void detach(Table *t, Index *x) {
  if (t->primary == x) t->primary = nullptr;
  if (member(x, t->indexes)) t->indexes = lremove(x, t->indexes);
}

// Reloads every partition of x; true when all loaded.
bool reload_partis(Index *x) {
  if (x->partis == nullptr) return true;
  bool ok = true;
  const int n = idx_parti_count(x);
  for (int i = 0; i < n; i++)
    if (!open_idx_parti(x, i, x->partis[i].head_gsto)) ok = false;
  return ok;
}

// The node and local store of the major copy of one store of a chain.
struct StoreAt {
  uint16_t node;
  uint32_t store;
};

// Contract (preload of a partitioned index's stores): every chain is loaded
// into the local cache and the major copy of each of its stores listed;
// when index_preload_cnt is positive and below the number listed, the list
// is sorted by node and store and each node is asked once for its run.
// Nothing here may fail the open: every error is dropped.
void preload_partis(const std::vector<uint32_t> &heads) {
  try {
    std::vector<StoreAt> stores;
    for (uint32_t head : heads) {
      if (head == 0) continue;
      load_gstores(head);
      for (uint32_t g = head; g != 0; g = get_next_gstore(g, nullptr)) {
        StoreAt a{};
        uint32_t split = 0;
        get_major_info(g, a.node, a.store, split);
        stores.push_back(a);
      }
    }
    if (index_preload_cnt <= 0 || static_cast<size_t>(index_preload_cnt) >= stores.size()) return;
    std::sort(stores.begin(), stores.end(), [](const StoreAt &a, const StoreAt &b) {
      return a.node != b.node ? a.node < b.node : a.store < b.store;
    });
    for (size_t i = 0; i < stores.size();) {
      size_t j = i;
      std::vector<uint32_t> run;
      while (j < stores.size() && stores[j].node == stores[i].node) run.push_back(stores[j++].store);
      try {
        preload_stores(stores[i].node, run.data(), static_cast<int>(run.size()));
      } catch (const ZPEx &) {
      }
      i = j;
    }
  } catch (const ZPEx &) {
  }
}

}  // namespace

Key *idx_bound(Index *x, int32_t *cols, int n, char *text) {
  auto *k = static_cast<Key *>(mc_alloc0(x->mem, key_size(n > 0 ? n : 1)));
  set_parti_key_vals(x, cols, n, k, text);
  return k;
}

// Contract: SYS_IDX_PARTIS rows of the index in catalog order give each
// partition's head store (or, with sub-partitions, one head per
// sub-partition) and, for an index that is not local, its name; the
// heads are preloaded, then opened in that order, a failure counting but
// not stopping the others; SYS_IDX_SUBPARTIS rows then name the
// sub-partitions; range and list bounds are evaluated from their texts.
bool load_index_partis(Index *x) {
  if (x->parti_num <= 0) x->parti_num = 1;
  if (x->subparti_type == PARTI_NONE || x->subparti_num <= 0) x->subparti_num = 1;
  const bool hashed = x->parti_type != PARTI_RANGE && x->parti_type != PARTI_LIST;
  const bool sub_hashed = x->subparti_type != PARTI_RANGE && x->subparti_type != PARTI_LIST;
  const int pn = x->parti_num, sn = x->subparti_num;
  x->partis = static_cast<IdxParti *>(mc_alloc0(x->mem, sizeof(IdxParti) * static_cast<size_t>(pn * sn)));
  if (!x->is_local) {
    x->parti_names = static_cast<char **>(mc_alloc0(x->mem, sizeof(char *) * static_cast<size_t>(pn)));
    if (!hashed) x->parti_vals = static_cast<Key **>(mc_alloc0(x->mem, sizeof(Key *) * static_cast<size_t>(pn)));
    if (x->subparti_type != PARTI_NONE) {
      x->subparti_names = static_cast<char **>(mc_alloc0(x->mem, sizeof(char *) * static_cast<size_t>(sn)));
      if (!sub_hashed)
        x->subparti_vals = static_cast<Key **>(mc_alloc0(x->mem, sizeof(Key *) * static_cast<size_t>(sn)));
    }
  }
  std::vector<std::pair<int, uint32_t>> todo;  // (flat position, head)
  {
    ZPVar id = cata_int_key(static_cast<int>(x->index_id));
    CScanHold s(cscan_new(curr_mem(), x->db_id, sys_tab("SYS_IDX_PARTIS"), "INDEX_ID", &id, false));
    if (s->begin()) {
      while (s->next()) {
        const int p = get_field_i4(s.get(), "PARTI_NO");
        if (p < 0 || p >= pn) continue;
        if (!x->is_local) {
          const char *name = get_field_str(s.get(), "PARTI_NAME");
          x->parti_names[p] = mc_strdup(x->mem, name != nullptr ? name : "");
          if (!hashed) x->parti_vals[p] = idx_bound(x, x->parti_keys, x->parti_key_num, get_field_str(s.get(), "PARTI_VAL"));
        }
        if (x->subparti_type == PARTI_NONE) {
          todo.emplace_back(p, static_cast<uint32_t>(get_field_i4(s.get(), "GSTO_NOS")));
        } else {
          const auto *heads = static_cast<const uint32_t *>(get_field_bin(s.get(), "GSTO_NOS"));
          const int have = get_field_len(s.get(), "GSTO_NOS") / 4;
          for (int k = 0; k < sn; k++) {
            uint32_t h = 0;
            if (heads != nullptr && k < have) std::memcpy(&h, heads + k, 4);
            todo.emplace_back(p * sn + k, h);
          }
        }
      }
    }
  }
  std::vector<uint32_t> heads;
  for (const auto &[pos, head] : todo) heads.push_back(head);
  preload_partis(heads);
  bool ok = true;
  for (const auto &[pos, head] : todo) {
    x->partis[pos].head_gsto = head;
    if (!open_idx_parti(x, pos, head)) ok = false;
  }
  if (!x->is_local && x->subparti_type != PARTI_NONE) {
    ZPVar id = cata_int_key(static_cast<int>(x->index_id));
    CScanHold s(cscan_new(curr_mem(), x->db_id, sys_tab("SYS_IDX_SUBPARTIS"), "INDEX_ID", &id, false));
    if (s->begin()) {
      while (s->next()) {
        const int k = get_field_i4(s.get(), "SUBPARTI_NO");
        if (k < 0 || k >= sn) continue;
        const char *name = get_field_str(s.get(), "SUBPARTI_NAME");
        x->subparti_names[k] = mc_strdup(x->mem, name != nullptr ? name : "");
        if (!sub_hashed)
          x->subparti_vals[k] = idx_bound(x, x->subparti_keys, x->subparti_key_num, get_field_str(s.get(), "SUBPARTI_VAL"));
      }
    }
  }
  return ok;
}

// Contract: each SYS_INDEXES row of the table, in catalog order, becomes an
// index on the table: keys from KEYS, partitions opened. A partition that
// fails leaves the index invalid, kept and reported once; an index the
// catalog has invalid is kept and counted invalid without a report. Errors
// of the rows and of KEYS pass to the caller.
int open_table_indexes(Table *table, int table_id) {
  ZPVar tid = cata_int_key(table_id);
  CScanHold s(cscan_new(curr_mem(), table->db_id, sys_tab("SYS_INDEXES"), "TABLE_ID", &tid, false));
  if (!s->begin()) return 0;
  int valid_num = 0, invalid_num = 0;
  while (s->next()) {
    Index *x = index_from_row(table, s.get(), true);
    const auto valid = static_cast<int8_t>(get_field_i1(s.get(), "VALID"));
    bool opened = false;
    try {
      opened = open_partis(table, x, s.get());
    } catch (...) {
      free_index(x);
      throw;
    }
    if (!opened && x->temp_type == 0) report_index_invalid(x->db_id, static_cast<int>(x->index_id));
    mark_key_cols(table, x);
    x->valid = opened ? valid : static_cast<int8_t>(IDX_INVALID);
    attach(table, x);
    if (x->valid > 0)
      valid_num++;
    else
      invalid_num++;
    if (x->is_primary)
      for (int i = 0; i < x->key_num; i++)
        if (x->fields[i].func_expr == nullptr && x->fields[i].field_no < table->field_num)
          table->fields[x->fields[i].field_no].is_pkey = true;
  }
  return (invalid_num << 16) | valid_num;
}

void open_table_index(Table *table, int index_id) {
  ZPVar tid = cata_int_key(table->obj_id);
  ZPVar iid = cata_int_key(index_id);
  CScanHold s(cscan_new(curr_mem(), table->db_id, sys_tab("SYS_INDEXES"), "TABLE_ID", &tid, false));
  s->add_key("INDEX_ID", &iid);
  if (!s->begin() || !s->next()) return;
  Index *x = index_from_row(table, s.get(), false);
  const auto valid = static_cast<int8_t>(get_field_i1(s.get(), "VALID"));
  if (valid == IDX_INVALID)
    reg_sys_trace("OpenIdxErr", "open_table_index(%s,%d)", table->name != nullptr ? table->name : "", index_id);
  bool opened = false;
  try {
    opened = open_partis(table, x, s.get());
  } catch (...) {
    free_index(x);
    throw;
  }
  mark_key_cols(table, x);
  x->valid = opened ? valid : static_cast<int8_t>(IDX_INVALID);
  attach(table, x);
}

int reopen_table_indexes(Table *table) {
  int all = 1;
  foreach_cell(c, table->indexes) {
    auto *x = static_cast<Index *>(lfirst(c));
    const bool ok = reload_partis(x);
    x->valid = ok ? IDX_VALID : IDX_INVALID;
    if (!ok) all = 0;
  }
  return all;
}

void reopen_table_index(Table *table, int index_id, bool mark_invalid) {
  Index *x = find_index(table, index_id);
  if (x == nullptr) return;
  const bool ok = reload_partis(x);
  x->valid = mark_invalid || !ok ? IDX_INVALID : IDX_VALID;
}

// Contract: the index leaves the table first, so no new reader finds it;
// then its constraint link, the primary-key flags of its columns, its
// chains in this node's gstore cache (read copies given up first when the
// table or index changes slowly) and its let lists; finally its context and
// block.
void close_table_index(Table *table, int index_id) {
  Index *x = find_index(table, index_id);
  if (x == nullptr) return;
  if (x->is_primary || x->is_unique) remove_index_cons(table, x);
  detach(table, x);
  if (x->is_primary)
    for (int i = 0; i < x->key_num; i++)
      if (x->fields[i].func_expr == nullptr && x->fields[i].field_no < table->field_num)
        table->fields[x->fields[i].field_no].is_pkey = false;
  if (x->partis != nullptr) {
    const int n = idx_parti_count(x);
    for (int i = 0; i < n; i++) {
      const uint32_t head = x->partis[i].head_gsto;
      if (head != 0) {
        if (table->slow_modify || x->slow_modify) drop_native_dups(head);
        cache_clear_gstores(head);
      }
      close_btidx_parti(x, i);
    }
  }
  free_index(x);
}

char *rename_table_index(Table *table, int index_id, const char *name) {
  Index *x = find_index(table, index_id);
  if (x == nullptr) return nullptr;
  if (x->index_name != nullptr) mc_free(x->index_name);
  x->index_name = name != nullptr ? mc_strdup(x->mem, name) : nullptr;
  return x->index_name;
}

Index *find_cached_index(int db, int table_id, int index_id) {
  ZPDBObj *o = cache_get_obj(db, table_id);
  if (o == nullptr || o->obj_type != OBJ_TABLE) return nullptr;
  return find_index(static_cast<Table *>(o), index_id);
}
