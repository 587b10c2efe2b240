// Whole rows of heap tables: see heap_table.h.
#include "catalog/heap_table.h"

#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "catalog/cscan.h"
#include "catalog/index.h"
#include "catalog/parti.h"
#include "catalog/online_log.h"
#include "catalog/row_hooks_iface.h"
#include "catalog/row_values.h"
#include "catalog/tab_hcache.h"
#include "catalog/tab_insctl.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "frame/error.h"
#include "frame/guard.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "parser/nodes.h"
#include "storage/bmpidx.h"
#include "storage/rtidx.h"
#include "storage/btidx.h"
#include "storage/gstore.h"
#include "storage/gstore_lookup.h"
#include "storage/gstore_ops.h"
#include "storage/heap_read.h"
#include "storage/heap_row.h"
#include "storage/record.h"
#include "storage/row_image.h"
#include "storage/store.h"
#include "types/ttype.h"

int (*rowop_fault_hook)(char op, uint32_t gno) = nullptr;
void (*rowop_pause_hook)(int us) = nullptr;

RecCellsBack::~RecCellsBack() {
  for (auto &[i, v] : cells) r->cols[i] = v;
}

void rowop_pause(int us) {
  if (rowop_pause_hook != nullptr)
    rowop_pause_hook(us);
  else
    usleep(static_cast<useconds_t>(us));
}

Store *rowop_major_store(uint32_t gno, uint16_t &node, uint32_t &sto) {
  uint32_t split = 0;
  get_major_info(gno, node, sto, split);
  if (node != my_node_id) return nullptr;
  Store *s = get_store(sto);
  if (s == nullptr) zp_raise(7, ERR_STORE_SWITCHING);
  return s;
}

namespace {

// The store remembered by the open row scopes of the thread (see
// HeapInsertScope): the last one an insert or an update wrote into.
struct InsertMemo {
  int depth = 0;
  uint32_t gno = 0;
  uint32_t sto = 0;
  Store *store = nullptr;
  // The outermost scope's carry, which receives the store when it closes.
  HeapInsertMemo *carry = nullptr;
};
thread_local InsertMemo insert_memo;

void forget_major() {
  insert_memo.gno = 0;
  insert_memo.store = nullptr;
}

// The remembered major copy of gno when it still is one (see
// HeapInsertScope), else the looked-up one, remembered when it is local.
Store *remembered_major_store(uint32_t gno, uint16_t &node, uint32_t &sto) {
  InsertMemo &m = insert_memo;
  if (m.store != nullptr && m.gno == gno) {
    // The store's record is found again by its number, so that a reloaded
    // store table is never read through the old pointer.
    const Store *s = get_store(m.sto);
    if (s == m.store && s->sto_no == m.sto && s->gsto_no == gno && store_state(s) == 1 &&
        (s->flag1 & STO_F1_DELAY_DROP) == 0 && heap_single_node()) {
      node = my_node_id;
      sto = m.sto;
      return m.store;
    }
    forget_major();
  }
  Store *s = rowop_major_store(gno, node, sto);
  if (s != nullptr && m.depth > 0 && heap_single_node()) {
    m.gno = gno;
    m.sto = sto;
    m.store = s;
  }
  return s;
}

// Runs one attempt of a row operation: the test hook's answer when it gives
// one, else the operation's.
template <class Fn>
int attempt(char op, uint32_t gno, Fn fn) {
  if (rowop_fault_hook != nullptr) {
    int rc = rowop_fault_hook(op, gno);
    if (rc != 0) return rc;
  }
  return fn();
}

// The flat partition (partition x sub-partitions + sub-partition) of a new
// row: 1142, 1143 and 429 when it has none; a partition without a store
// cannot take rows (245).
int route_new_row(Table *t, Record *rec) {
  const int p = route_table_record(t, rec);
  if (t->gsto_nos == nullptr || t->gsto_nos[p] == 0) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  return p;
}

// Whether the update record changes a partition or sub-partition key column.
bool parti_key_changed(const Table *t, const Record *rec) {
  auto changed = [&](const int32_t *keys, int n) {
    for (int i = 0; i < n; i++) {
      int c = keys[i];
      if (c >= 0 && c < rec->col_num && (rec->cols[c].flags2 & 0x02)) return true;
    }
    return false;
  };
  if (t->parti_type == PARTI_NONE) return false;
  return changed(t->parti_keys, t->parti_key_num) ||
         (t->subparti_type != PARTI_NONE && changed(t->subparti_keys, t->subparti_key_num));
}

bool idx_maintained(const Index *x) { return x->valid == IDX_VALID || x->valid == IDX_MERGING; }

void index_insert(Table *t, Index *x, Record *rec, long long pos, bool check) {
  if (idx_maintained(x)) {
    switch (x->index_type) {
      case IDX_BTREE:
        insert_btidx(x, rec, pos, check);
        break;
      case IDX_FTEXT:
        insert_ftidx(x, rec, pos);
        break;
      case IDX_BITMAP:
        insert_bmpidx(x, rec, pos);
        break;
      case IDX_RTREE:
        insert_rtidx(x, rec, pos);
        break;
      default:
        break;
    }
  } else if (x->valid == IDX_LOGGING) {
    log_online_change(t, x, rec, pos, 1);
  }
}

// Whether a key of x reads a column that rec marks changed.
bool key_changed(const Index *x, const Record *rec) {
  for (int k = 0; k < x->key_num; k++) {
    const IdxField &f = x->fields[k];
    if (f.func_expr != nullptr) {
      for (int j = 0; j < f.ref_num && j < 8; j++) {
        int c = f.ref_fields[j];
        if (c >= 0 && c < rec->col_num && (rec->cols[c].flags2 & 0x02)) return true;
      }
      continue;
    }
    int c = f.field_no;
    if (c >= 0 && c < rec->col_num && (rec->cols[c].flags2 & 0x02)) return true;
  }
  return false;
}

// The tail of the chain headed by head, as get_tail_gstore reads it. The
// thread keeps its last answer with the gstore cache's change count seen
// before the read: while the count stays the same no cached record changed,
// so the tail read then is still the chain's tail (an insert looks it up
// for every row). A temporary chain (its records are not in the cache) and
// a node of a cluster (which may fetch records from another node) look it
// up every time.
uint32_t chain_tail(uint32_t head) {
  struct TailMemo {
    uint32_t head = 0;
    uint32_t tail = 0;
    uint64_t version = 0;
  };
  thread_local TailMemo memo;
  if (head == 0 || gsto_is_tmp(head) || !heap_single_node()) return get_tail_gstore(head, nullptr);
  const uint64_t v = gstore_cache_version.load(std::memory_order_acquire);
  if (memo.head == head && memo.version == v) return memo.tail;
  const uint32_t tail = get_tail_gstore(head, nullptr);
  memo = TailMemo{head, tail, v};
  return tail;
}

// Whether global store gno belongs to the object of key, as
// check_gstore_obj_key answers. The thread keeps its last yes with the
// gstore cache's change count seen before the check: while the count stays
// the same no cached record changed, so the store still belongs to that
// object (an update checks it for every row). A temporary store (its record
// is not in the cache) and a node of a cluster are checked every time.
bool store_of_object(uint32_t gno, uint64_t key) {
  struct KeyMemo {
    uint32_t gno = 0;
    uint64_t key = 0;
    uint64_t version = 0;
  };
  thread_local KeyMemo memo;
  if (gno == 0 || gsto_is_tmp(gno) || !heap_single_node()) return check_gstore_obj_key(gno, key);
  const uint64_t v = gstore_cache_version.load(std::memory_order_acquire);
  if (memo.gno == gno && memo.key == key && memo.version == v) return true;
  if (!check_gstore_obj_key(gno, key)) return false;
  memo = KeyMemo{gno, key, v};
  return true;
}

// Chooses the store of a new row in flat partition p: the chain's tail, or
// the next slot of the partition's hot-spot ring (slot receives its number).
uint32_t pick_store(Table *t, int p, InsCtl *&ring, int &slot) {
  uint32_t head = t->gsto_nos[p];
  ring = nullptr;
  slot = -1;
  if (t->hotspot_num >= 2 && t->ins_ctls != nullptr && t->ins_ctls[p] != nullptr && t->ins_ctls[p]->num > 0) {
    ring = t->ins_ctls[p];
    MutexGuard g(ins_ring_mutex(head));
    slot = static_cast<int>(static_cast<uint32_t>(ring->counter) % static_cast<uint32_t>(ring->num));
    ring->counter++;
    return ring->gsto_nos[slot];
  }
  uint32_t tail = chain_tail(head);
  return tail != 0 ? tail : head;
}

// The store that replaces full store gno: a ring slot that still holds gno
// gets a store appended behind the chain's tail, a slot another thread
// replaced already gives its store; a chain store gets one appended behind
// it. None appended: 47.
uint32_t replace_full(Table *t, int p, uint32_t gno, InsCtl *ring, int slot) {
  uint32_t head = t->gsto_nos[p];
  if (ring != nullptr) {
    MutexGuard g(ins_ring_mutex(head));
    if (ring->gsto_nos[slot] != gno) return ring->gsto_nos[slot];
    uint32_t tail = get_tail_gstore(head, nullptr);
    uint32_t n = append_gstore(head, tail != 0 ? tail : head, nullptr);
    if (n == 0 || n == gno) zp_raise(ZP_ERROR, ERR_DISK_SPACE);
    ring->gsto_nos[slot] = n;
    return n;
  }
  uint32_t n = append_gstore(head, gno, nullptr);
  if (n == 0 || n == gno) zp_raise(ZP_ERROR, ERR_DISK_SPACE);
  return n;
}

[[noreturn]] void raise_code(int rc) { zp_raise(ZP_ERROR, rc); }

struct FreeBlock {
  void *p;
  ~FreeBlock() { mc_free(p); }
};

// Stores the image into flat partition p (see insert_heap_table's contract
// for the store, the full-store and not-major rounds); its ROWID.
ROWID place_new_row(Table *t, int p, Row *row, int flags) {
  InsCtl *ring = nullptr;
  int slot = -1;
  uint32_t gno = pick_store(t, p, ring, slot);
  ROWID rowid{~0ull, 0};
  int not_major = 0;
  for (;;) {
    uint16_t node = 0;
    uint32_t sto = 0;
    Store *s = remembered_major_store(gno, node, sto);
    int rc = attempt('i', gno, [&] {
      return s != nullptr ? insert_heap_row(s, row, t->pctfree, rowid, flags & ~ROWOP_NO_UNIQUE_CHECK)
                          : rfc_insert_heap_row(node, sto, row, t->pctfree, rowid, flags & ~ROWOP_NO_UNIQUE_CHECK);
    });
    if (rc == HEAP_OK) return rowid;
    forget_major();
    if (rc == HEAP_FULL) {
      gno = replace_full(t, p, gno, ring, slot);
      continue;
    }
    if (rc != HEAP_NOT_MAJOR) raise_code(rc);
    if (++not_major >= kRowopAttempts) raise_code(HEAP_NOT_MAJOR);
    rowop_pause(kRowopPauseUs);
    reget_gstore(gno);
  }
}

}  // namespace

HeapInsertScope::HeapInsertScope() { insert_memo.depth++; }

HeapInsertScope::HeapInsertScope(HeapInsertMemo *carry) {
  InsertMemo &m = insert_memo;
  if (m.depth++ > 0 || carry == nullptr) return;
  m.carry = carry;
  if (carry->store != nullptr && heap_single_node()) {
    m.gno = carry->gno;
    m.sto = carry->sto;
    m.store = carry->store;
  }
}

HeapInsertScope::~HeapInsertScope() {
  InsertMemo &m = insert_memo;
  if (--m.depth > 0) return;
  if (m.carry != nullptr) {
    *m.carry = HeapInsertMemo{m.gno, m.sto, m.store};
    m.carry = nullptr;
  }
  forget_major();
}

// Contract: the row goes to the flat partition routing gives it (1142,
// 1143, 429 before anything is written). Its store is the tail of the partition's
// chain, or with HOTSPOT_NUM >= 2 the ring slot counter mod n (the counter
// moves on under the ring's mutex). The row operation runs on the store's
// major copy: 47 replaces the store (see replace_full) and tries again
// without limit, since every round appends a store or raises 47; 1132
// reads the store record again and tries again, at most 100 attempts 10 ms
// apart, then raises 1132. Then every index of the table gets its entry
// (state 1 or 3) or a log record (state 2); B-tree entries are checked for
// uniqueness unless flag 0x400 is set. An automatically partitioned table's
// partition map is read under its S lock from routing to the last index
// entry (routing may add a partition, see chk_ext_part).
ROWID insert_heap_table(Table *t, Record *rec, int flags) {
  drop_tab_hash_cache(t);  // the cached rows would no longer be the table's
  AutoPartiSLock parti_lock(t);
  const int p = route_new_row(t, rec);
  Row *row = make_heap_row(curr_mem(), t, rec, t->compress_level > 0);
  FreeBlock free_row{row};
  const ROWID rowid = place_new_row(t, p, row, flags);
  const auto pos = static_cast<long long>(rowid.pos);
  const bool check = (flags & ROWOP_NO_UNIQUE_CHECK) == 0;
  foreach_cell(c, t->indexes) index_insert(t, static_cast<Index *>(lfirst(c)), rec, pos, check);
  return rowid;
}

// Contract: as insert_heap_table with the image given: the flat partition
// comes from the image (1142, 1143; a partition without a store 245), the
// index entries from the image's values (decompressed when it is
// compressed), read into a record only when the table has indexes.
ROWID import_heap_table(Table *t, Row *row, int flags) {
  drop_tab_hash_cache(t);
  AutoPartiSLock parti_lock(t);
  int p = 0;
  if (t->parti_type != PARTI_NONE) {
    p = get_parti_no(t, row);
    if (p < 0) zp_raise(ZP_ERROR, ERR_NO_PARTI);
    const int subs = t->subparti_num > 0 ? t->subparti_num : 1;
    p *= subs;
    if (subs >= 2) {
      const int sp = get_subparti_no(t, row);
      if (sp < 0) zp_raise(ZP_ERROR, ERR_NO_SUBPARTI);
      p += sp;
    }
  }
  if (t->gsto_nos == nullptr || t->gsto_nos[p] == 0) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  const ROWID rowid = place_new_row(t, p, row, flags & ~ROWOP_IMPORT);
  if (t->indexes == nullptr) return rowid;
  ZPVar expanded{};
  struct ExpandedFree {
    ZPVar *v;
    ~ExpandedFree() { var_free(v); }
  } free_expanded{&expanded};
  SRow *sr = row_srow(row);
  if (row_flags(reinterpret_cast<const char *>(row)) & ROW_COMPRESSED) {
    row_decompress(row, &expanded);
    sr = row_srow(reinterpret_cast<Row *>(const_cast<char *>(var_data(&expanded))));
  }
  const int n = srow_col_num(sr);
  Record *rec = make_record(curr_mem(), t->field_num > n ? t->field_num : n);
  FreeBlock free_rec{rec};
  srow2vars(sr, rec->cols);
  const auto pos = static_cast<long long>(rowid.pos);
  const bool check = (flags & ROWOP_NO_UNIQUE_CHECK) == 0;
  foreach_cell(c, t->indexes) index_insert(t, static_cast<Index *>(lfirst(c)), rec, pos, check);
  return rowid;
}

namespace {

bool fixed_size_type(const Field &f) {
  int id = f.type != nullptr ? f.type->type_id : 0;
  if (id >= 2 && id <= 27) return true;
  if (id == TID_GUID || id == TID_POINT || id == TID_BOX) return true;
  return id == TID_CHAR && !f.varying;
}

}  // namespace

// Contract: per column of the record: a label column must hold the
// session's label (311); a changed NULL in a stored NOT NULL column raises
// 134; a changed value is normalised by its type (row_values.h, update
// rules). The result turns false as soon as a changed column is not of a
// fixed-size type. NULL cells get the storage length; unchanged fixed-size
// values shorter than it are padded with 0 bytes.
bool check_update_record(Table *t, Record *rec) {
  bool same_size = true;
  for (int i = 0; i < rec->col_num && i < t->field_num; i++) {
    Field &f = t->fields[i];
    ZPVar *v = &rec->cols[i];
    const bool changed = (v->flags2 & 0x02) != 0;
    if (f.zls_pid != 0) {
      uint64_t label = session_label();
      if (var_is_null(v) || v->len != 8 || std::memcmp(var_data(v), &label, 8) != 0)
        zp_raise(ZP_ERROR, ERR_UPDATE_SSO);
    }
    if (changed) {
      if (var_is_null(v)) {
        if (f.not_null && !f.is_virtual && !f.deleted) zp_raise(ZP_ERROR, ERR_NULL_VAL, f.name);
      } else {
        normalise_value(t, i, v, false);
      }
      if (!fixed_size_type(f)) same_size = false;
    }
    int stored = f.stored_len;
    if (var_is_null(v)) {
      if (stored > 0) v->len = static_cast<uint32_t>(stored);
    } else if (!changed && fixed_size_type(f) && stored > 0 && static_cast<int>(v->len) < stored) {
      pad_value(v, stored);
    }
  }
  return same_size;
}

namespace {

// The record of a stored row image (its after image from copy_ai_row) in
// the current context, cells pointing into img.
Record *image_record(ZPVar *img, int cols, ZPVar *expanded) {
  Row *row = reinterpret_cast<Row *>(const_cast<char *>(var_data(img)));
  SRow *sr = row_srow(row);
  if (row_flags(var_data(img)) & ROW_COMPRESSED) {
    row_decompress(row, expanded);
    sr = row_srow(reinterpret_cast<Row *>(const_cast<char *>(var_data(expanded))));
  }
  int n = srow_col_num(sr);
  Record *r = make_record(curr_mem(), cols > n ? cols : n);
  srow2vars(sr, r->cols);
  return r;
}

// The new values as the row holds them after the update: changed cells and
// given values from rec, the others from old.
Record *full_record(Record *old, Record *rec) {
  Record *full = make_record(curr_mem(), rec->col_num);
  for (int i = 0; i < rec->col_num; i++) {
    const ZPVar *v = &rec->cols[i];
    bool keep = var_is_null(v) && !(v->flags2 & 0x02) && old != nullptr && i < old->col_num;
    std::memcpy(static_cast<void *>(&full->cols[i]), keep ? &old->cols[i] : v, sizeof(ZPVar));
    full->cols[i].buf = nullptr;
    full->cols[i].flags2 = static_cast<uint8_t>(v->flags2 & 0x02);
    if (var_is_null(&full->cols[i])) full->cols[i].len = 0;
  }
  return full;
}

// Reads the after image of the row at (gno, blk, slot) into img.
void read_image(uint32_t gno, int16_t blk, int16_t slot, ZPVar *img) {
  uint16_t node = 0;
  uint32_t sto = 0;
  Store *s = rowop_major_store(gno, node, sto);
  if (s != nullptr)
    copy_ai_row(s, blk, slot, img);
  else
    rfc_copy_heap_row(node, sto, blk, slot, img, false);
}

struct VarFree {
  ZPVar *v;
  ~VarFree() { var_free(v); }
};

// Moves the row: its current image is read and the row deleted on the
// major copy (1132: at most 100 attempts 10 ms apart, then 1132; another
// positive code is raised, 802 when another transaction deleted it); the new
// record is completed from the image and inserted as a new row, with the
// entries of every index. The old row's entries go with its own image.
ROWID move_row(Table *t, ROWID rowid, Record *rec, int flags) {
  const uint32_t gno = row_pos_store(rowid.pos);
  const int16_t blk = row_pos_blk(rowid.pos), slot = row_pos_slot(rowid.pos);
  ZPVar img{}, expanded{};
  VarFree f1{&img}, f2{&expanded};
  for (int n = 1;; n++) {
    uint16_t node = 0;
    uint32_t sto = 0;
    Store *s = rowop_major_store(gno, node, sto);
    int rc = attempt('m', gno, [&] {
      if (s == nullptr) return rfc_copy_delete_heap_row(node, sto, blk, slot, flags & HEAP_F_NO_UNDO, &img);
      copy_ai_row(s, blk, slot, &img);
      return delete_heap_row(s, blk, slot, flags & HEAP_F_NO_UNDO);
    });
    if (rc == HEAP_NOT_MAJOR) {
      if (n >= kRowopAttempts) raise_code(HEAP_NOT_MAJOR);
      rowop_pause(kRowopPauseUs);
      reget_gstore(gno);
      continue;
    }
    if (rc > 0) raise_code(rc);
    break;
  }
  if (var_is_null(&img)) zp_raise(ZP_ERROR, static_cast<int>(HEAP_NO_ROW));
  Record *old = image_record(&img, rec->col_num, &expanded);
  // Cells taken from the image point into it: they are put back as they
  // were before the image goes.
  std::vector<std::pair<int, ZPVar>> filled;
  for (int i = 0; i < rec->col_num && i < old->col_num; i++) {
    ZPVar *v = &rec->cols[i];
    if (!var_is_null(v)) continue;
    filled.emplace_back(i, *v);
    if (v->flags2 & 0x02) {
      v->len = old->cols[i].len;
      continue;
    }
    v->len = old->cols[i].len;
    v->flags = old->cols[i].flags;
    v->val = old->cols[i].val;
  }
  RecCellsBack put_back{rec, filled};
  const auto pos = static_cast<long long>(rowid.pos);
  foreach_cell(c, t->indexes) {
    auto *x = static_cast<Index *>(lfirst(c));
    if (!idx_maintained(x)) {
      if (x->valid == IDX_LOGGING) log_online_change(t, x, old, pos, 0);
      continue;
    }
    if (x->index_type == IDX_BTREE) delete_btidx(x, old, pos);
    if (x->index_type == IDX_FTEXT) delete_ftidx(x, old, pos);
    if (x->index_type == IDX_BITMAP) delete_bmpidx(x, old, pos);
    if (x->index_type == IDX_RTREE) delete_rtidx(x, old, pos);
  }
  return insert_heap_table(t, rec, flags & ~(HEAP_F_SAME_SIZE | HEAP_F_COMPRESS));
}

}  // namespace

// Contract: flags gain 8 for a compressed table and 1 when every changed
// column keeps its size; a ROWID of another object's store raises 525. The
// update runs on the major copy: 1132 tries again 10 ms later, at most 100
// attempts, then raises 1132; 47 moves the row (move_row); another positive
// code is raised. Within an open HeapInsertScope the major copy is the
// remembered one when it still holds (as for inserts); any answer but
// success forgets it. After an update in place or a replacement, every index
// whose key reads a changed column loses the old entry and gets the new one
// (state 1 or 3), or two log records (state 2). Without old, the row's
// stored image before the update stands for it.
ROWID update_heap_table_row(Table *t, ROWID rowid, Record *old, Record *rec, int flags) {
  drop_tab_hash_cache(t);  // the cached rows would no longer be the table's
  if (t->compress_level > 0) flags |= HEAP_F_COMPRESS;
  if (check_update_record(t, rec)) flags |= HEAP_F_SAME_SIZE;
  const uint32_t gno = row_pos_store(rowid.pos);
  const int16_t blk = row_pos_blk(rowid.pos), slot = row_pos_slot(rowid.pos);
  const uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(t->db_id)) << 32) | static_cast<uint32_t>(t->obj_id);
  if (!store_of_object(gno, key)) zp_raise(ZP_ERROR, ERR_ROWID_OTHER_OBJ);
  bool any_key = false;
  foreach_cell(c, t->indexes) any_key = any_key || key_changed(static_cast<Index *>(lfirst(c)), rec);
  const bool parti_key = parti_key_changed(t, rec);
  ZPVar img{}, expanded{};
  VarFree f1{&img}, f2{&expanded};
  if ((any_key || parti_key) && old == nullptr) {
    read_image(gno, blk, slot, &img);
    if (var_is_null(&img)) zp_raise(ZP_ERROR, static_cast<int>(HEAP_NO_ROW));
    old = image_record(&img, rec->col_num, &expanded);
  }
  // The new values the index entries take, fixed before the row operation
  // puts back the cells it filled from the stored row.
  Record *full = any_key || parti_key ? full_record(old, rec) : nullptr;
  FreeBlock free_full{full};
  // A row whose new key belongs to another partition moves there (the
  // partition map of an automatically partitioned table read under its S
  // lock until the row is stored).
  AutoPartiSLock parti_lock(t, parti_key);
  if (parti_key && route_table_record(t, old) != route_table_record(t, full)) return move_row(t, rowid, rec, flags);
  for (int n = 1;; n++) {
    uint16_t node = 0;
    uint32_t sto = 0;
    Store *s = remembered_major_store(gno, node, sto);
    int rc = attempt('u', gno, [&] {
      return s != nullptr ? update_heap_row(s, blk, slot, rec, flags)
                          : rfc_update_heap_row(node, sto, blk, slot, rec, flags);
    });
    if (rc != HEAP_OK) forget_major();
    if (rc == HEAP_NOT_MAJOR) {
      if (n >= kRowopAttempts) raise_code(HEAP_NOT_MAJOR);
      rowop_pause(kRowopPauseUs);
      reget_gstore(gno);
      continue;
    }
    if (rc == HEAP_FULL) return move_row(t, rowid, rec, flags);
    if (rc > 0) raise_code(rc);
    break;
  }
  if (!any_key) return rowid;
  const auto pos = static_cast<long long>(rowid.pos);
  foreach_cell(c, t->indexes) {
    auto *x = static_cast<Index *>(lfirst(c));
    if (!key_changed(x, rec)) continue;
    if (idx_maintained(x)) {
      switch (x->index_type) {
        case IDX_BTREE:
          delete_btidx(x, old, pos);
          insert_btidx(x, full, pos, true);
          break;
        case IDX_FTEXT:
          delete_ftidx(x, old, pos);
          insert_ftidx(x, full, pos);
          break;
        case IDX_BITMAP:
          delete_bmpidx(x, old, pos);
          insert_bmpidx(x, full, pos);
          break;
        case IDX_RTREE:
          delete_rtidx(x, old, pos);
          insert_rtidx(x, full, pos);
          break;
        default:
          break;
      }
    } else if (x->valid == IDX_LOGGING) {
      log_online_change(t, x, old, pos, 0);
      log_online_change(t, x, full, pos, 1);
    }
  }
  return rowid;
}
