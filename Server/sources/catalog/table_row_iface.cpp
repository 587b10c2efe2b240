// Stand-in of the table-row operations for the stored system tables: see
// table_row_iface.h.
#include "catalog/table_row_iface.h"

#include <unistd.h>

#include <cstring>

#include "catalog/index.h"
#include "catalog/systab.h"
#include "catalog/table.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "parser/nodes.h"
#include "storage/btidx.h"
#include "storage/gstore_lookup.h"
#include "storage/gstore_ops.h"
#include "storage/heap_row.h"
#include "storage/record.h"
#include "storage/row_image.h"
#include "storage/store.h"

namespace {

// A full store or a store that is no longer the major copy is tried again
// this many times, kRetryMs apart (a full store gets a new one at once).
constexpr int kMaxAttempts = 100;
constexpr int kRetryMs = 10;

// The stored system tables are the only tables served here.
void check_table(const Table *t) {
  bool stored_sys = t != nullptr && t->is_sys && t->db_id == 1 && t->table_type == TAB_HEAP && t->gsto_no != 0 &&
                    t->parti_type == PARTI_NONE;
  if (!stored_sys) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
}

// Large objects have no store yet: a non-NULL value of a large-object
// column, or an object value in any column, cannot be written.
void check_lobs(const Table *t, const Record *rec) {
  for (int i = 0; i < rec->col_num; i++) {
    const ZPVar *v = &rec->cols[i];
    if (var_is_null(v)) continue;
    if ((v->flags & VAR_OBJECT) || (i < t->field_num && t->fields[i].is_lob)) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  }
}

// The local store of the major copy of gstore gno; null when the record
// names no usable store (the caller reads the record again). A major copy
// on another node raises 1125 until the remote storage services exist.
Store *major_store(uint32_t gno) {
  uint16_t node = 0;
  uint32_t sto = 0, split = 0;
  get_major_info(gno, node, sto, split);
  if (node != my_node_id) zp_raise(ZP_ERROR, ERR_NODE_FAILED);
  return get_store(sto);
}

[[noreturn]] void give_up(int rc) {
  if (rc == HEAP_FULL) zp_raise(ZP_ERROR, ERR_DISK_SPACE);
  zp_raise(ZP_ERROR, static_cast<int>(HEAP_NOT_MAJOR));
}

// Runs op on the major store of gstore gno until it returns something other
// than 1132, reading the gstore record again between attempts.
template <class Op>
int on_major(uint32_t gno, Op op) {
  int rc = HEAP_NOT_MAJOR;
  for (int attempt = 0; attempt < kMaxAttempts; attempt++) {
    if (attempt > 0) {
      reget_gstore(gno);
      usleep(kRetryMs * 1000);
    }
    Store *s = major_store(gno);
    rc = s != nullptr ? op(s) : HEAP_NOT_MAJOR;
    if (rc != HEAP_NOT_MAJOR) return rc;
  }
  give_up(rc);
}

// The open system indexes of t.
template <class Fn>
void each_index(Table *t, Fn fn) {
  foreach_cell(c, t->indexes) fn(static_cast<Index *>(lfirst(c)));
}

bool same_cell(const ZPVar *a, const ZPVar *b) {
  if (var_is_null(a) || var_is_null(b)) return var_is_null(a) == var_is_null(b);
  return a->len == b->len && std::memcmp(var_data(a), var_data(b), a->len) == 0;
}

// Whether the key columns of x hold the same values in both records.
bool same_keys(const Index *x, const Record *a, const Record *b) {
  for (int k = 0; k < x->key_num; k++) {
    int f = x->fields[k].field_no;
    if (f < 0 || f >= a->col_num || f >= b->col_num) return false;
    if (!same_cell(&a->cols[f], &b->cols[f])) return false;
  }
  return true;
}

}  // namespace

// Contract: the row goes into the tail store of the table's chain; a full
// tail gets a new store appended behind it, a tail that is not the major
// copy is read again 10 ms later, both at most 100 times in all. Then each
// system index of the table gets the row's entry.
int insert_table_row(Table *t, Record *rec, int) {
  check_table(t);
  check_lobs(t, rec);
  Row *row = make_heap_row(curr_mem(), t, rec, false);
  struct FreeRow {
    Row *r;
    ~FreeRow() { mc_free(r); }
  } free_row{row};
  const uint32_t head = t->gsto_no;
  ROWID rowid{};
  int rc = HEAP_NOT_MAJOR;
  for (int attempt = 0;; attempt++) {
    if (attempt >= kMaxAttempts) give_up(rc);
    uint32_t tail = get_tail_gstore(head, nullptr);
    if (tail == 0) tail = head;
    if (rc == HEAP_NOT_MAJOR && attempt > 0) {
      reget_gstore(tail);
      usleep(kRetryMs * 1000);
    }
    Store *s = major_store(tail);
    rc = s != nullptr ? insert_heap_row(s, row, t->pctfree, rowid, 0) : HEAP_NOT_MAJOR;
    if (rc == HEAP_OK) break;
    if (rc == HEAP_FULL) append_gstore(head, tail, nullptr);
  }
  const auto pos = static_cast<long long>(rowid.pos);
  each_index(t, [&](Index *x) { insert_btidx(x, rec, pos, false); });
  return 1;
}

// Contract: the heap row is replaced in place (its position stays); an
// index whose key columns changed loses the old entry (at commit) and gets
// the new one.
int update_table_row(Table *t, ROWID rowid, Record *old, Record *rec, bool, int) {
  check_table(t);
  check_lobs(t, rec);
  const uint32_t gno = row_pos_store(rowid.pos);
  const int16_t blk = row_pos_blk(rowid.pos), slot = row_pos_slot(rowid.pos);
  on_major(gno, [&](Store *s) { return update_heap_row(s, blk, slot, rec, 0); });
  if (t->indexes == nullptr) return 1;
  if (old == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  // The new values of the columns rec left to the stored row.
  Record *full = make_record(curr_mem(), rec->col_num);
  struct FreeRec {
    Record *r;
    ~FreeRec() { mc_free(r); }
  } free_rec{full};
  for (int i = 0; i < rec->col_num; i++) {
    const ZPVar *v = &rec->cols[i];
    bool keep = var_is_null(v) && !(v->flags2 & 0x02) && i < old->col_num;
    std::memcpy(static_cast<void *>(&full->cols[i]), keep ? &old->cols[i] : v, sizeof(ZPVar));
    full->cols[i].buf = nullptr;
    full->cols[i].flags2 = 0;
  }
  const auto pos = static_cast<long long>(rowid.pos);
  each_index(t, [&](Index *x) {
    if (same_keys(x, old, full)) return;
    delete_btidx(x, old, pos);
    insert_btidx(x, full, pos, false);
  });
  return 1;
}

// Contract: the heap row is marked deleted; a row already deleted raises 802
// (another transaction) or 1338 (this one); then every system index loses
// the row's entry (at commit).
int delete_table_row(Table *t, ROWID rowid, Record *old, int) {
  check_table(t);
  const uint32_t gno = row_pos_store(rowid.pos);
  const int16_t blk = row_pos_blk(rowid.pos), slot = row_pos_slot(rowid.pos);
  int rc = on_major(gno, [&](Store *s) { return delete_heap_row(s, blk, slot, 0); });
  if (rc == HEAP_OWN_DEL) zp_raise(ZP_ERROR, ERR_STO_TX_DEL);
  if (rc != HEAP_OK) zp_raise(ZP_ERROR, static_cast<int>(HEAP_NO_ROW));
  if (t->indexes == nullptr) return 1;
  if (old == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  const auto pos = static_cast<long long>(rowid.pos);
  each_index(t, [&](Index *x) { delete_btidx(x, old, pos); });
  return 1;
}
