// Whole rows of index-organised tables: see iot_table.h.
#include "catalog/iot_table.h"

#include <cstring>
#include <utility>
#include <vector>

#include "catalog/heap_table.h"
#include "catalog/index.h"
#include "catalog/table.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "storage/btidx.h"
#include "storage/btidx_int.h"
#include "storage/btlet.h"
#include "storage/gstore.h"
#include "storage/gstore_lookup.h"
#include "storage/iot_image.h"
#include "storage/iot_row.h"
#include "storage/iotlet.h"
#include "storage/iotlet_split.h"
#include "storage/parti.h"
#include "storage/record.h"
#include "storage/row_image.h"
#include "storage/srow.h"
#include "storage/store.h"

namespace {

// Splits of a full iotlet for one row before the row gives up with 47.
constexpr int kIotMaxSplits = 100;
// The widest key the table operations build on the stack.
constexpr int kIotMaxKeyCols = 64;

struct IotKeyBuf {
  alignas(8) char bytes[8 + sizeof(KeyCol) * kIotMaxKeyCols];
};

// The storage index of an index-organised table: its primary index (245
// when the table has none, which only a damaged definition gives).
Index *iot_index(Table *t) {
  Index *x = t->primary;
  if (x == nullptr || x->partis == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  if (x->key_num > kIotMaxKeyCols) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  return x;
}

// The search key of a record over the index's key columns (cells copied
// without ownership: their data stay the record's).
Key *iot_record_key(Index *x, Record *rec, IotKeyBuf &buf) {
  auto *k = reinterpret_cast<Key *>(buf.bytes);
  std::memset(buf.bytes, 0, key_size(x->key_num));
  k->n = x->key_num;
  for (int i = 0; i < x->key_num; i++) {
    KeyCol *c = key_col(k, i);
    c->type = x->key_types[i];
    const int f = x->fields[i].field_no;
    if (f >= 0 && f < rec->col_num) c->val = rec->cols[f];
    c->val.flags2 = 0;
    c->val.buf = nullptr;
  }
  return k;
}

// Puts column bytes into a key cell: NULL leaves it cleared, up to 8 bytes
// are copied inline, longer values are referenced in place.
void iot_cell_from_bytes(KeyCol *c, const char *bytes, int len) {
  if (bytes == nullptr) return;
  c->val.len = static_cast<uint32_t>(len);
  if (len <= 8) {
    if (len > 0) std::memcpy(c->val.val.bytes, bytes, static_cast<size_t>(len));
    c->val.flags = VAR_NOTNULL;
  } else {
    c->val.val.ptr = const_cast<char *>(bytes);
    c->val.flags = VAR_NOTNULL | VAR_BYPTR;
  }
}

// The search key of a stored row image: its leading key columns.
Key *iot_brow_key(Index *x, const char *brow, IotKeyBuf &buf) {
  auto *k = reinterpret_cast<Key *>(buf.bytes);
  std::memset(buf.bytes, 0, key_size(x->key_num));
  k->n = x->key_num;
  const int cols = brow_ncols(brow);
  for (int i = 0; i < x->key_num; i++) {
    KeyCol *c = key_col(k, i);
    c->type = x->key_types[i];
    if (i >= cols) continue;
    int len = 0;
    const char *bytes = brow_col(brow, i, &len);
    iot_cell_from_bytes(c, bytes, len);
  }
  return k;
}

// Contract: the last iotlet of the list whose lowest key is not higher than
// the key (a key equal to an iotlet's lowest key belongs to that iotlet),
// chosen under the list's shared lock, with its major copy looked up under
// the same lock so that both match. An empty list gives gstore 0.
uint64_t iot_route(Index *x, int part, const Key *k, uint32_t &gstore, uint32_t &split_count) {
  IdxParti &p = x->partis[part];
  BtListLock l(&p, false);
  gstore = 0;
  split_count = 0;
  if (p.let_num == 0) return 0;
  const int at = p.let_num < 2 ? 0 : btlist_last_upto(x, part, k);
  gstore = p.lets[at]->gsto_no;
  uint16_t node = 0;
  uint32_t sto = 0, split = 0;
  get_major_info(gstore, node, sto, split);
  split_count = split;
  return node | static_cast<uint64_t>(sto) << 32;
}

// The flat partition of a record or row image: 1142 and 1143 when no
// partition or sub-partition takes it.
template <class R>
int iot_flat_parti(Index *x, R *r) {
  if (x->parti_type == PARTI_NONE) return 0;
  const int p = get_parti_no(x, r);
  if (p < 0) zp_raise(ZP_ERROR, ERR_NO_PARTI);
  int s = 0;
  if (x->subparti_type != PARTI_NONE) {
    s = get_subparti_no(x, r);
    if (s < 0) zp_raise(ZP_ERROR, ERR_NO_SUBPARTI);
  }
  return p * x->subparti_num + s;
}

// The local store of a routed iotlet; a copy on another node cannot be
// reached yet (1125), a missing local store raises 847 (level 7).
Store *iot_local_store(uint64_t loc) {
  const auto node = static_cast<uint16_t>(loc & 0xFFFF);
  const auto sto = static_cast<uint32_t>(loc >> 32);
  if (node != my_node_id) zp_raise(ZP_ERROR, ERR_NODE_FAILED);  // remote iotlet calls: no transport yet
  Store *s = get_store(sto);
  if (s == nullptr) zp_raise(ZP_SYSEX, ERR_STORE_SWITCHING);
  return s;
}

// The store of the major copy of a row's global store (rowop_major_store's
// rules); 1125 when it lives on another node.
Store *iot_row_store(uint32_t gno) {
  uint16_t node = 0;
  uint32_t sto = 0;
  Store *s = rowop_major_store(gno, node, sto);
  if (s == nullptr) zp_raise(ZP_ERROR, ERR_NODE_FAILED);  // remote iotlet calls: no transport yet
  return s;
}

// Has the full iotlet of global store g split by the master of its store
// group (this node; another master cannot be reached yet: 1125).
void iot_split_full(Index *x, int part, uint32_t g, uint32_t split) {
  if (gsto_acting_master(gsto_group(g)) != my_node_id) zp_raise(ZP_ERROR, ERR_NODE_FAILED);
  sys_split_iotlet(x->db_id, x->table_id, static_cast<int>(x->index_id), part, x->partis[part].head_gsto, g, split,
                   x->copy_num, x->key_num, x->key_types);
}

// Contract: routes the image by its key and runs op(store, rowid) on the
// iotlet's major copy. An empty partition raises 847 at level 3 (nothing is
// stored); 47 splits the iotlet and routes again, at most 100 splits, then
// raises 47; 1132 reads the store record again and routes again, at most
// kRowopAttempts times 10 ms apart, then raises 1132; 12 is the unique
// violation; any other non-zero code is raised as it stands.
template <class Op>
void iot_place(Index *x, int part, const char *brow, uint64_t *rowid, Op op) {
  IotKeyBuf kb;
  Key *k = iot_brow_key(x, brow, kb);
  uint32_t g = 0, split = 0;
  uint64_t loc = iot_route(x, part, k, g, split);
  int splits = 0, not_major = 0;
  for (;;) {
    if (g == 0) zp_raise(ZP_ERROR, ERR_STORE_SWITCHING);
    const int rc = op(iot_local_store(loc), rowid);
    if (rc == 0) return;
    if (rc == BT_FULL) {
      if (splits >= kIotMaxSplits) zp_raise(ZP_ERROR, ERR_DISK_SPACE);
      splits++;
      iot_split_full(x, part, g, split);
    } else if (rc == BT_NOT_MAJOR) {
      if (++not_major >= kRowopAttempts) zp_raise(ZP_ERROR, static_cast<int>(BT_NOT_MAJOR));
      rowop_pause(kRowopPauseUs);
      reget_gstore(g);
    } else {
      zp_raise(ZP_ERROR, rc);
    }
    loc = iot_route(x, part, k, g, split);
  }
}

struct IotFree {
  void *p;
  ~IotFree() { mc_free(p); }
};

struct IotVarFree {
  ZPVar *v;
  ~IotVarFree() { var_free(v); }
};

// Whether the update record assigns a column of the primary key (or one
// that a function key reads).
bool iot_key_changed(const Index *x, const Record *rec) {
  auto marked = [rec](int c) { return c >= 0 && c < rec->col_num && (rec->cols[c].flags2 & 0x02) != 0; };
  for (int i = 0; i < x->key_num; i++) {
    const IdxField &f = x->fields[i];
    if (f.func_expr == nullptr) {
      if (marked(f.field_no)) return true;
      continue;
    }
    for (int j = 0; j < f.ref_num && j < 8; j++)
      if (marked(f.ref_fields[j])) return true;
  }
  return false;
}

// Runs op(store) on the major copy of global store gno: 1132 reads the
// store record again and tries again 10 ms later, at most kRowopAttempts
// attempts, then raises 1132. The last code is returned.
template <class Op>
int iot_on_major(uint32_t gno, Op op) {
  for (int n = 1;; n++) {
    Store *s = iot_row_store(gno);
    const int rc = op(s);
    if (rc != BT_NOT_MAJOR) return rc;
    if (n >= kRowopAttempts) zp_raise(ZP_ERROR, static_cast<int>(BT_NOT_MAJOR));
    rowop_pause(kRowopPauseUs);
    reget_gstore(gno);
  }
}

}  // namespace

uint64_t get_iotlet(Table *t, int part, Record *rec, uint32_t &gstore, uint32_t &split_count) {
  Index *x = iot_index(t);
  IotKeyBuf kb;
  return iot_route(x, part, iot_record_key(x, rec, kb), gstore, split_count);
}

uint64_t get_iotlet(Table *t, int part, const char *brow, uint32_t &gstore, uint32_t &split_count) {
  Index *x = iot_index(t);
  IotKeyBuf kb;
  return iot_route(x, part, iot_brow_key(x, brow, kb), gstore, split_count);
}

// Contract: the row goes to the flat partition of its key (1142, 1143), its
// image is built in the current context and placed by iot_place (splits,
// retries, 847 for a partition without iotlet, 12 for a key a live row or
// another active transaction's row holds). No other index is touched.
ROWID insert_iot_table(Table *t, Record *rec, int flags) {
  Index *x = iot_index(t);
  const int part = iot_flat_parti(x, rec);
  char *row = reinterpret_cast<char *>(make_iot_row(curr_mem(), rec));
  IotFree free_row{row};
  uint64_t rowid[2] = {~0ull, 0};
  iot_place(x, part, row, rowid, [&](Store *s, uint64_t *rid) {
    return insert_iot_row(s, row, x->key_types, x->key_num, rid, flags);
  });
  return ROWID{rowid[0], rowid[1]};
}

// Contract: as the insert, with the partition taken from the image, which
// is placed as it is (its record id and writer filled by the row insert):
// the key is checked and the row stamped for the current transaction, with
// undo unless flags hold 0x2 (the bulk inserters' mark 0x40 is dropped).
void import_iot_table(Table *t, char *brow, int flags) {
  Index *x = iot_index(t);
  const int part = iot_flat_parti(x, reinterpret_cast<BRow *>(brow));
  uint64_t rowid[2] = {~0ull, 0};
  const int f = flags & ~0x40;
  iot_place(x, part, brow, rowid,
            [&](Store *s, uint64_t *rid) { return insert_iot_row(s, brow, x->key_types, x->key_num, rid, f); });
}

// Contract: the record is checked and normalised (check_update_record). A
// ROWID of another object's store raises 525. Without a key change the row
// changes in place on its store's major copy and keeps its ROWID; 1132 is
// retried (iot_on_major), 47 (the new image does not fit) and 802 (the row
// is gone) are raised. With a key change the row's current image is read
// and the row marked deleted in one step on the major copy (802 when it is
// gone), the record's unassigned NULL cells take the old row's values, and
// the completed record is inserted as a new row with a new record id; the
// record's cells are put back as they were before the old image goes.
ROWID update_iot_table_row(Table *t, ROWID rowid, Record *, Record *rec, int flags) {
  Index *x = iot_index(t);
  check_update_record(t, rec);
  const uint32_t gno = row_pos_store(rowid.pos);
  const int16_t blk = row_pos_blk(rowid.pos), slot = row_pos_slot(rowid.pos);
  const uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(t->db_id)) << 32) | static_cast<uint32_t>(t->obj_id);
  if (!check_gstore_obj_key(gno, key)) zp_raise(ZP_ERROR, ERR_ROWID_OTHER_OBJ);
  if (!iot_key_changed(x, rec)) {
    const int rc = iot_on_major(gno, [&](Store *s) { return update_iot_row(s, blk, slot, rowid.rec_id, rec, flags); });
    if (rc != 0) zp_raise(ZP_ERROR, rc);
    return rowid;
  }
  ZPVar img{};
  IotVarFree free_img{&img};
  // A row deleted already is gone for the update; the image is read again
  // after the delete, which waited for any other holder of the row lock.
  const int rc = iot_on_major(gno, [&](Store *s) {
    copy_ai_brow(s, blk, slot, rowid.rec_id, &img);
    if (var_is_null(&img) || brow_deleted(var_data(&img))) return static_cast<int>(BT_NO_ENTRY);
    const int del = delete_iot_row(s, blk, slot, rowid.rec_id, flags);
    if (del == 0) copy_ai_brow(s, blk, slot, rowid.rec_id, &img);
    return del;
  });
  if (rc > 0) zp_raise(ZP_ERROR, rc);
  if (rc < 0 || var_is_null(&img)) zp_raise(ZP_ERROR, static_cast<int>(BT_NO_ENTRY));
  // Cells filled from the old image point into it: they are put back as
  // they were before the image goes.
  const char *old = var_data(&img);
  std::vector<std::pair<int, ZPVar>> filled;
  const int old_cols = brow_ncols(old);
  for (int i = 0; i < rec->col_num; i++) {
    ZPVar *v = &rec->cols[i];
    if (!var_is_null(v) || (v->flags2 & 0x02)) continue;
    filled.emplace_back(i, *v);
    int len = 0;
    const char *bytes = i < old_cols ? brow_col(old, i, &len) : nullptr;
    if (bytes == nullptr) continue;
    v->len = static_cast<uint32_t>(len);
    if (len > 8) {
      v->val.ptr = const_cast<char *>(bytes);
      v->flags = VAR_NOTNULL | VAR_BYPTR;
    } else {
      v->val.i8 = 0;
      if (len > 0) std::memcpy(v->val.bytes, bytes, static_cast<size_t>(len));
      v->flags = VAR_NOTNULL;
    }
  }
  RecCellsBack put_back{rec, filled};
  return insert_iot_table(t, rec, flags);
}

// Contract: the delete runs on the major copy (iot_on_major: 1132 at most
// kRowopAttempts times); a positive code (802: no such live row) is raised,
// 0 or a negative code returned.
int delete_iot_table_row(Table *t, ROWID rowid, int flags) {
  iot_index(t);
  const uint32_t gno = row_pos_store(rowid.pos);
  const int16_t blk = row_pos_blk(rowid.pos), slot = row_pos_slot(rowid.pos);
  const int rc = iot_on_major(gno, [&](Store *s) { return delete_iot_row(s, blk, slot, rowid.rec_id, flags); });
  if (rc > 0) zp_raise(ZP_ERROR, rc);
  return rc;
}

// Contract: the row is found by its record id on its store's major copy;
// NULL when it is not there (a missing local store raises 847 at level 7,
// a copy on another node 1125).
void load_iot_row(Table *, ROWID rowid, ZPVar *out, bool visible) {
  const uint32_t gno = row_pos_store(rowid.pos);
  const int16_t blk = row_pos_blk(rowid.pos), slot = row_pos_slot(rowid.pos);
  Store *s = iot_row_store(gno);
  if (visible)
    copy_vi_brow(s, blk, slot, rowid.rec_id, out);
  else
    copy_ai_brow(s, blk, slot, rowid.rec_id, out);
}

namespace {

// The search key of the row's values of columns[0..count), typed by the
// index's first count key columns.
Key *iot_check_key(Index *x, Record *rec, const int *columns, int count, IotKeyBuf &buf) {
  auto *k = reinterpret_cast<Key *>(buf.bytes);
  std::memset(buf.bytes, 0, key_size(count));
  k->n = count;
  for (int i = 0; i < count; i++) {
    KeyCol *c = key_col(k, i);
    c->type = x->key_types[i];
    const int f = columns[i];
    if (f >= 0 && f < rec->col_num) c->val = rec->cols[f];
    c->val.flags2 = 0;
    c->val.buf = nullptr;
  }
  return k;
}

Key *iot_check_key(Index *x, SRow *row, const int *columns, int count, IotKeyBuf &buf) {
  auto *k = reinterpret_cast<Key *>(buf.bytes);
  std::memset(buf.bytes, 0, key_size(count));
  k->n = count;
  const int cols = srow_col_num(row);
  for (int i = 0; i < count; i++) {
    KeyCol *c = key_col(k, i);
    c->type = x->key_types[i];
    const int f = columns[i];
    if (f < 0 || f >= cols || srow_is_null(row, f)) continue;
    int len = 0;
    const char *bytes = srow_col(row, f, &len);
    iot_cell_from_bytes(c, bytes, len);
  }
  return k;
}

// Contract: the key's partition (1142, 1143 when none takes it); every
// iotlet that may hold the key (from the last one whose lowest key is
// strictly lower to the last one whose lowest key equals it) is handed to
// visit(store of its major copy) in list order. A copy on another node
// raises 1125.
template <class Visit>
void iot_each_let(Index *x, Key *k, int count, Visit visit) {
  if (count <= 0 || count > x->key_num) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  int part = 0;
  if (x->parti_type != PARTI_NONE) {
    const int p = get_parti_no(x, k);
    if (p < 0) zp_raise(ZP_ERROR, ERR_NO_PARTI);
    int s = 0;
    if (x->subparti_type != PARTI_NONE) {
      s = get_subparti_no1(x, k);
      if (s < 0) zp_raise(ZP_ERROR, ERR_NO_SUBPARTI);
    }
    part = p * x->subparti_num + s;
  }
  int lets = 0;
  LetPair *lp = pick_btlets(x, part, k, lets, 0, true);
  IotFree free_lp{lp};
  for (int i = 0; i < lets; i++) visit(iot_local_store(lp[i].node | static_cast<uint64_t>(lp[i].sto_no) << 32));
}

// The number of live rows with the key over its iotlets, counts added.
int iot_probe(Index *x, Key *k, int count, bool fkey) {
  int sum = 0;
  iot_each_let(x, k, count, [&](Store *s) {
    sum += fkey ? iot_check_fkey(s, k, x->key_num) : iot_check_ukey(s, k, x->key_num);
  });
  return sum;
}

// The check of a key taken from a row (Record or SRow) by its columns:
// keys of more than kIotMaxKeyCols columns are not supported.
template <class Src>
int iot_probe_row(Index *x, Src *src, int *columns, int count, bool fkey) {
  IotKeyBuf kb;
  if (count > kIotMaxKeyCols) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  return iot_probe(x, iot_check_key(x, src, columns, count, kb), count, fkey);
}

}  // namespace

int iot_check_unique(Index *x, Record *rec, int *columns, int count, char) {
  return iot_probe_row(x, rec, columns, count, false);
}

int iot_check_fkey(Index *x, Record *rec, int *columns, int count, char) {
  return iot_probe_row(x, rec, columns, count, true);
}

int iot_check_unique(Index *x, SRow *row, int *columns, int count, char) {
  return iot_probe_row(x, row, columns, count, false);
}

int iot_check_fkey(Index *x, SRow *row, int *columns, int count, char) {
  return iot_probe_row(x, row, columns, count, true);
}

// Contract: the rows the unique check counts for the key (live rows, and
// rows whose delete the caller cannot see yet), over every iotlet that may
// hold it, appended as full ROWIDs: the global store of the iotlet, the
// block and slot where the row was met, and its record id.
int iot_uk_conflicts(Index *x, Record *rec, int *columns, int count, XVector1K<ROWID> &rows) {
  IotKeyBuf kb;
  if (count > kIotMaxKeyCols) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  Key *k = iot_check_key(x, rec, columns, count, kb);
  int n = 0;
  iot_each_let(x, k, count, [&](Store *s) {
    XVector1K<IotRowAt> at;
    struct Release {
      XVector1K<IotRowAt> &v;
      ~Release() { v.clear(); }
    } release{at};
    iot_ukey_rows(s, k, x->key_num, at);
    for (int i = 0; i < at.count; i++) {
      const uint64_t pos = static_cast<uint64_t>(s->gsto_no) << 32 |
                           static_cast<uint64_t>(static_cast<uint16_t>(at[i].blk)) << 16 |
                           static_cast<uint16_t>(at[i].slot);
      rows.add(ROWID{pos, at[i].rec_id});
      n++;
    }
  });
  return n;
}
