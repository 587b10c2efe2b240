// The catalog cursor: equality keys over one system table, the choice of a
// system index, the collection of the matching rows at begin, the walk over
// them and the change or removal of the current row. See cscan.h.
#include "catalog/cscan.h"

#include <unistd.h>

#include <cassert>
#include <cstring>

#include "catalog/cur_row.h"
#include "catalog/exec_calls.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/params.h"
#include "frame/sysvars.h"
#include "parser/nodes.h"
#include "storage/record.h"
#include "storage/srow.h"
#include "txn/trans_model.h"
#include "types/registry.h"
#include "types/string/char_func.h"
#include "types/ttype.h"

int cscan_retry_us = 3000000;

namespace {

// Collections that fail with an error of level 1 to 3 are started again at
// most this many times, cscan_retry_us apart.
constexpr int kCollectRetries = 10;

[[noreturn]] void raise_no_field(const Table *t, const char *name) {
  zp_raise(ZP_ERROR, ERR_REL_NO_FIELD, t->name, name != nullptr ? name : "");
}

// Runs fn with the thread's workspace counter at *counter, stores the
// counter's new value back and restores the thread's own; an error leaves
// with the counter restored, rethrown as the base class.
template <class Fn>
void with_ws_counter(int32_t *counter, Fn fn) {
  int32_t saved = cat_ws_counter();
  cat_set_ws_counter(*counter);
  try {
    fn();
  } catch (const ZPEx &e) {
    cat_set_ws_counter(saved);
    throw ZPEx{e.level, e.number};
  } catch (...) {
    cat_set_ws_counter(saved);
    throw;
  }
  *counter = cat_ws_counter();
  cat_set_ws_counter(saved);
}

// The type id of a column (0 for a column whose type is not loaded).
int32_t col_type_id(const Table *t, int col) {
  const TType *ty = t->fields[col].type;
  return ty != nullptr ? ty->type_id : 0;
}

// The comparison "column = constant": catalog text comparison for character
// columns (without regard to case on SYS_DATABASES, SYS_SCHEMAS and
// SYS_USERS, and everywhere while g_cata_caps is set), else the type's "=".
Eval *key_cmp(CScan *s, int col, ZPVar *value) {
  Table *t = s->table;
  TType *ty = t->fields[col].type;
  int32_t tid = col_type_id(t, col);
  Operator *op;
  if (tid == TID_CHAR)
    op = (t->obj_id >= 1 && t->obj_id <= 3) || g_cata_caps ? &op_cata_istr_cmp : &op_cata_str_cmp;
  else
    op = get_operator("=", ty, ty);
  if (op == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  Eval *c = cat_const_node(s->mem, value, tid);
  return cat_oper_node(s->mem, op, s->field_vals[col], c);
}

// A shallow copy of a key value: length, flags and the inline value or
// pointer, without the object mark; the constant built from it copies the
// bytes.
ZPVar key_copy(const ZPVar *v) {
  ZPVar k{};
  if (v == nullptr) return k;
  k.len = v->len;
  k.flags = v->flags;
  k.flags2 = static_cast<uint8_t>(v->flags2 & ~VAR2_OWNS_OBJ);
  k.val = v->val;
  return k;
}

// ---- the system index record, as the index choice reads it ------------------
int64_t idx_id(const Index *x) { return x->index_id; }
int idx_key_num(const Index *x) { return x->key_num; }
int idx_key_col(const Index *x, int k) { return x->fields[k].field_no; }
int32_t idx_key_type(const Index *x, int k) { return x->key_types[k] & 0x7FFF; }

}  // namespace

// Contract: keys are DB_ID = db (when db > 0; the table's first column must
// be DB_ID) and key_name = key_value (when given); unknown columns raise 654.
// Each key becomes "column = constant", AND-ed into the filter in order. The
// index is the first one of the table's list with the best score: passed
// over are the name indexes (id <= 173, two keys, the second a character
// column) unless enable_sys_name_idx is on, and indexes whose first key
// column is not the column of key 0; an index scores 2 when its second key
// column is the column of key 1 (both keys bound), else 1.
CScan::CScan(int db, Table *t, const char *key_name, ZPVar *key_value, bool fu) {
  table = t;
  for_update = fu;
  int key_cols[2] = {-1, -1};
  ZPVar key_vals[2] = {};
  int nkeys = 0;
  if (db > 0) {
    if (t->field_num < 1 || cata_name_cmp(t->fields[0].name, "DB_ID") != 0) raise_no_field(t, "DB_ID");
    key_cols[0] = 0;
    int32_t d = db;
    std::memcpy(key_vals[0].val.bytes, &d, 4);
    key_vals[0].len = 4;
    key_vals[0].flags = VAR_NOTNULL;
    nkeys = 1;
  }
  if (key_name != nullptr) {
    int c = cata_col_no(t, key_name);
    if (c < 0) raise_no_field(t, key_name);
    key_cols[nkeys] = c;
    key_vals[nkeys] = key_copy(key_value);
    nkeys++;
  }
  mem = &create_link_mem(curr_mem(), false)->head;
  nvals = t->field_num + 2;
  int32_t counter = 0;
  try {
    with_ws_counter(&counter, [&] {
      field_vals = static_cast<Eval **>(mc_alloc0(mem, sizeof(Eval *) * static_cast<size_t>(nvals)));
      for (int i = 0; i < t->field_num; i++) field_vals[i] = cat_field_val(mem, t, i);
      field_vals[nvals - 2] = cat_field_val(mem, t, PSEUDO_ROWID);
      field_vals[nvals - 1] = cat_field_val(mem, t, PSEUDO_ROWVER);
      for (int k = 0; k < nkeys; k++) {
        Eval *cmp = key_cmp(this, key_cols[k], &key_vals[k]);
        filter = filter == nullptr ? cmp : cat_bool_and(mem, filter, cmp);
      }
      int best = 0;
      foreach_cell(c, t->indexes) {
        auto *x = static_cast<Index *>(lfirst(c));
        int n = idx_key_num(x);
        if (!enable_sys_name_idx && idx_id(x) <= 173 && n == 2 && idx_key_type(x, 1) == TID_CHAR) continue;
        if (nkeys == 0 || n == 0 || idx_key_col(x, 0) != key_cols[0]) continue;
        int score = (nkeys == 1 || n == 1) ? 1 : (idx_key_col(x, 1) == key_cols[1] ? 2 : 1);
        if (score > best) {
          best = score;
          index = x;
        }
      }
      if (index != nullptr) {
        Eval *slots[2];
        for (int k = 0; k < best; k++) slots[k] = cat_const_node(mem, &key_vals[k], idx_key_type(index, k));
        idx_key = cat_bound(mem, slots, best);
      }
    });
  } catch (...) {
    destroy_mem_ctx(mem);
    mem = nullptr;
    throw;
  }
  work_size = counter;
}

// Contract: frees the collected rows, the cursor's context with everything
// built in it, and clears the thread's current-row reference so that no
// expression reaches the freed rows.
CScan::~CScan() {
  // begin stopped the scan; its output cells go.
  if (scan != nullptr && work != nullptr) cat_scan_clean(scan, work);
  for (int i = 0; i < rows.count; i++) mc_free(rows[i]);
  rows.clear();
  destroy_mem_ctx(mem);
  mem = nullptr;
  cur_row() = CurRow{};
}

void CScan::add_key(const char *name, ZPVar *value) {
  int c = cata_col_no(table, name);
  if (c < 0) raise_no_field(table, name);
  ZPVar k = key_copy(value);
  with_ws_counter(&work_size, [&] {
    Eval *cmp = key_cmp(this, c, &k);
    filter = filter == nullptr ? cmp : cat_bool_and(mem, filter, cmp);
  });
}

ZPVar *CScan::values() const { return scan != nullptr && work != nullptr ? cat_scan_values(scan, work) : nullptr; }

// Contract: builds a new scan operator and workspace in mem (with the index
// and its bound when one was chosen, else a sequential scan; both with the
// filter and for_update), then collects every row the scan yields as an SRow
// image of nvals values. A collection that fails with an error of level 1 to
// 3 is discarded and started again cscan_retry_us later, at most 10 times;
// then the error passes on, as do errors of higher levels at once.
bool CScan::begin() {
  if (scan != nullptr && work != nullptr) cat_scan_clean(scan, work);
  with_ws_counter(&work_size, [&] {
    // Rows are read as the transaction sees them; with for_update each
    // returned row is locked.
    if (index != nullptr)
      scan = cat_idx_scan(mem, index, field_vals, nvals, idx_key, filter, for_update);
    else
      scan = cat_seq_scan(mem, table, field_vals, nvals, filter, for_update);
  });
  work = static_cast<char *>(mc_alloc0(mem, static_cast<size_t>(work_size) + 8));
  cur = -1;
  // Catalog rows are read as committed now, whatever snapshot the running
  // statement reads user rows through.
  ReadLatestScope latest;
  for (int attempt = 0;; attempt++) {
    for (int i = 0; i < rows.count; i++) mc_free(rows[i]);
    rows.clear();
    cat_scan_clean(scan, work);
    std::memset(work, 0, static_cast<size_t>(work_size));
    try {
      cat_scan_init(scan, work);
      if (cat_scan_begin(scan, work)) {
        while (cat_scan_next(scan, work)) {
          int len = 0;
          rows.add(make_srow(cat_scan_values(scan, work), nvals, len));
        }
      }
      cat_scan_stop(scan, work);
      break;
    } catch (const ZPEx &e) {
      try {
        cat_scan_stop(scan, work);
      } catch (const ZPEx &) {
      }
      if (e.level > ZP_ERROR || attempt >= kCollectRetries) {
        // No partial result stays behind for next to walk.
        for (int i = 0; i < rows.count; i++) mc_free(rows[i]);
        rows.clear();
        throw;
      }
    }
    usleep(static_cast<useconds_t>(cscan_retry_us));
  }
  return rows.count > 0;
}

bool CScan::next() {
  if (cur + 1 >= rows.count) return false;
  cur++;
  srow2vars(rows[cur], cat_scan_values(scan, work));
  return true;
}

Record *shallow_row_image(ZPVar *vals, int n, ROWID &rowid) {
  Record *old = make_record(curr_mem(), n);
  for (int i = 0; i < n; i++) {
    std::memcpy(static_cast<void *>(&old->cols[i]), &vals[i], sizeof(ZPVar));
    old->cols[i].buf = nullptr;
    old->cols[i].cap = 0;
    old->cols[i].flags2 = static_cast<uint8_t>(old->cols[i].flags2 & ~VAR2_OWNS_OBJ);
  }
  rowid = ROWID{};
  const ZPVar *r = &vals[n];
  if (!var_is_null(r)) std::memcpy(&rowid, var_data(r), r->len < sizeof rowid ? r->len : sizeof rowid);
  return old;
}

namespace {

// Only a cursor opened for update may change rows: its rows were locked
// before their old images were taken. Anything else is a caller's fault.
void check_change(const CScan *s) {
  assert(s->for_update && "catalog rows are changed through a cursor opened for update");
  if (!s->for_update) zp_raise(ZP_SYSEX, ERR_UNSUPPORTED_OP, "catalog cursor not opened for update");
  if (s->cur < 0 || s->cur >= s->rows.count) zp_raise(ZP_SYSEX, ERR_UNSUPPORTED_OP, "catalog cursor has no current row");
}

// The old image of the current row: the table's cells and its ROWID.
Record *old_image(CScan *s, ROWID &rowid) { return shallow_row_image(s->values(), s->nvals - 2, rowid); }

struct FreeRecord {
  Record *r;
  ~FreeRecord() { mc_free(r); }
};

}  // namespace

// Contract: the cells of rec left NULL and not assigned by a setter take
// the old row's values (rec keeps its own buffers); then the table layer
// replaces the row captured at begin.
void CScan::update(Record *rec) {
  check_change(this);
  ROWID rowid;
  Record *old = old_image(this, rowid);
  FreeRecord free_old{old};
  cat_scan_pause(scan, work);
  for (int i = 0; i < rec->col_num && i < old->col_num; i++) {
    ZPVar *v = &rec->cols[i];
    if (!var_is_null(v) || (v->flags2 & 0x02)) continue;
    const ZPVar *o = &old->cols[i];
    v->len = o->len;
    v->flags = o->flags;
    v->flags2 = static_cast<uint8_t>(o->flags2 & ~VAR2_OWNS_OBJ);
    v->val = o->val;
  }
  update_table_row(table, rowid, old, rec, false, 0);
}

// Contract: deletes the row captured at begin; a row without a stored
// position (first ROWID word 0) is left alone.
void CScan::remove() {
  check_change(this);
  ROWID rowid;
  Record *old = old_image(this, rowid);
  FreeRecord free_old{old};
  if (rowid.pos == 0) return;
  cat_scan_pause(scan, work);
  delete_table_row(table, rowid, old, 0);
}

CScan *cscan_new(MemCtx *ctx, int db, Table *table, const char *key_name, ZPVar *key_value, bool for_update) {
  void *blk = mc_alloc0(ctx, sizeof(CScan));
  try {
    return new (blk) CScan(db, table, key_name, key_value, for_update);
  } catch (...) {
    mc_free(blk);
    throw;
  }
}

void cscan_free(CScan *s) {
  if (s == nullptr) return;
  s->~CScan();
  mc_free(s);
}

// Contract: value i of the image is NULL when its bitmap bit is set, else
// its bytes: inline when at most 8, else a pointer into the image (no
// copy). Each cell is cleared first (an object it holds released, its owned
// buffer kept).
void srow2vars(const SRow *row, ZPVar *vals) {
  const uint8_t *p = srow_bytes(row);
  const int n = srow_col_num(row);
  if (n <= 0) return;
  const bool wide = srow_wide(row);
  const uint8_t *bitmap = p + 2;
  const uint8_t *slots = bitmap + (n + 7) / 8;
  const char *data = reinterpret_cast<const char *>(slots + n * (wide ? 2 : 1));
  auto slot = [&](int i) -> int { return wide ? (slots[2 * i] << 8 | slots[2 * i + 1]) : slots[i]; };
  const int total = slot(0);
  for (int i = 0; i < n; i++) {
    ZPVar *v = &vals[i];
    var_clear(v);
    if ((bitmap[i / 8] >> (i % 8)) & 1) continue;
    int start = i == 0 ? 0 : slot(i);
    int end = i + 1 < n ? slot(i + 1) : total;
    uint32_t len = static_cast<uint32_t>(end - start);
    if (len > 8) {
      v->val.ptr = const_cast<char *>(data + start);
      v->flags = VAR_BYPTR | VAR_NOTNULL;
    } else {
      if (len) std::memcpy(v->val.bytes, data + start, len);
      v->flags = VAR_NOTNULL;
    }
    v->len = len;
  }
}
