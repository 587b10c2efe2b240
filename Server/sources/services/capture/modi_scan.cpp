// The modify-data scan; see modi_scan.h.
#include "services/capture/modi_scan.h"

#include <time.h>

#include <cstring>

#include "catalog/cscan.h"
#include "catalog/exec_calls.h"
#include "catalog/heap_table.h"
#include "catalog/index.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "executor/expr_build.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parser/nodes.h"
#include "storage/record.h"
#include "storage/srow.h"
#include "types/registry.h"
#include "types/string/char_func.h"
#include "types/ttype.h"
#include "types/zpvar.h"

int mdscan_retry_ms = 3000;
void (*mdscan_attempt_fn)(int attempt) = nullptr;

namespace mdscan {

// Runs fn with the thread's workspace counter at *counter (the offsets the
// scan reserves are this cursor's), restoring the thread's own after.
template <class Fn>
void with_counter(int32_t *counter, Fn fn) {
  const int32_t saved = cat_ws_counter();
  cat_set_ws_counter(*counter);
  try {
    fn();
  } catch (...) {
    cat_set_ws_counter(saved);
    throw;
  }
  *counter = cat_ws_counter();
  cat_set_ws_counter(saved);
}

int32_t type_id(const Table *t, int col) {
  const TType *ty = t->fields[col].type;
  return ty != nullptr ? ty->type_id : 0;
}

ZPVar shallow(const ZPVar *v) {
  ZPVar k{};
  if (v == nullptr) return k;
  k.len = v->len;
  k.flags = v->flags;
  k.flags2 = static_cast<uint8_t>(v->flags2 & ~VAR2_OWNS_OBJ);
  k.val = v->val;
  return k;
}

void sleep_ms(int ms) {
  struct timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

}  // namespace mdscan

// Contract: one value expression per column and one for the ROWID; the
// filter ANDs, in the given order, "column = constant" (CHAR through the
// catalog's string comparison, any other type its "=") or "column IS
// NULL"; the index is the first of those whose first key column is the
// first given column with the longest run of leading key columns equal to
// the given columns in order, its key the constants of that run.
MDScan::MDScan(int, Table *t, int n, const int *cols, ZPVar *vals, bool lk) {
  table = t;
  lock = lk;
  mem = &create_link_mem(curr_mem(), false)->head;
  nvals = t->field_num + 1;
  try {
    mdscan::with_counter(&work_size, [&] {
      field_vals = static_cast<Eval **>(mc_alloc0(mem, sizeof(Eval *) * static_cast<size_t>(nvals)));
      for (int i = 0; i < t->field_num; i++) field_vals[i] = cat_field_val(mem, t, i);
      field_vals[nvals - 1] = cat_field_val(mem, t, PSEUDO_ROWID);
      for (int k = 0; k < n; k++) {
        const int c = cols[k];
        if (c < 0 || c >= t->field_num) zp_raise(ZP_ERROR, ERR_FUNC_ARG_NO, 4);
        Eval *test;
        if (vals[k].len == 0 && var_is_null(&vals[k])) {
          test = make_isnul(mem, field_vals[c]);
        } else {
          TType *ty = t->fields[c].type;
          const int32_t tid = mdscan::type_id(t, c);
          Operator *op = tid == TID_CHAR ? &op_cata_str_cmp : get_operator("=", ty, ty);
          if (op == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
          ZPVar v = mdscan::shallow(&vals[k]);
          test = cat_oper_node(mem, op, field_vals[c], cat_const_node(mem, &v, tid));
        }
        filter = filter == nullptr ? test : cat_bool_and(mem, filter, test);
      }
      int best = 0;
      foreach_cell(cell, t->indexes) {
        auto *x = static_cast<Index *>(lfirst(cell));
        if (n == 0 || x->key_num == 0 || x->fields[0].field_no != cols[0]) continue;
        int run = 0;
        while (run < x->key_num && run < n && x->fields[run].field_no == cols[run]) run++;
        if (run > best) {
          best = run;
          index = x;
        }
      }
      if (index != nullptr) {
        Eval *slots[64];
        key_num = best < 64 ? best : 64;
        for (int k = 0; k < key_num; k++) {
          ZPVar v = mdscan::shallow(&vals[k]);
          slots[k] = cat_const_node(mem, &v, index->key_types[k] & 0x7FFF);
        }
        idx_key = cat_bound(mem, slots, key_num);
      }
    });
  } catch (...) {
    destroy_mem_ctx(mem);
    mem = nullptr;
    throw;
  }
}

MDScan::~MDScan() {
  if (scan != nullptr && work != nullptr) cat_scan_clean(scan, work);
  for (int i = 0; i < rows.count; i++) mc_free(rows[i]);
  rows.clear();
  if (mem != nullptr) destroy_mem_ctx(mem);
}

ZPVar *MDScan::values() const { return scan != nullptr && work != nullptr ? cat_scan_values(scan, work) : nullptr; }

// Contract: a B-tree scan over the index with its key as both bounds, or a
// sequential scan, with the filter and the lock flag; the first row found
// is kept (serialized) and loaded as the current row. 1125 waits
// mdscan_retry_ms and runs the search again; other errors pass on.
bool MDScan::scan_begin() {
  if (scan != nullptr && work != nullptr) cat_scan_clean(scan, work);
  const bool heap = table->table_type == TAB_HEAP;
  mdscan::with_counter(&work_size, [&] {
    if (index != nullptr)
      scan = heap ? cat_idx_scan(mem, index, field_vals, nvals, idx_key, filter, lock)
                  : cat_iot_idx_scan(mem, index, field_vals, nvals, idx_key, filter, lock);
    else
      scan = heap ? cat_seq_scan(mem, table, field_vals, nvals, filter, lock)
                  : cat_iot_seq_scan(mem, table, field_vals, nvals, filter, lock);
  });
  work = static_cast<char *>(mc_alloc0(mem, static_cast<size_t>(work_size) + 8));
  for (int attempt = 0;; attempt++) {
    cur = -1;
    for (int i = 0; i < rows.count; i++) mc_free(rows[i]);
    rows.clear();
    cat_scan_clean(scan, work);
    std::memset(work, 0, static_cast<size_t>(work_size));
    try {
      if (mdscan_attempt_fn) mdscan_attempt_fn(attempt);
      cat_scan_init(scan, work);
      if (cat_scan_begin(scan, work) && cat_scan_next(scan, work)) {
        int len = 0;
        rows.add(make_srow(cat_scan_values(scan, work), nvals, len));
      }
      cat_scan_stop(scan, work);
      break;
    } catch (const ZPEx &e) {
      try {
        cat_scan_stop(scan, work);
      } catch (const ZPEx &) {
      }
      if (e.number != ERR_NODE_FAILED) throw;
      Thd *t = curr_thd();
      t->err_level = t->err_no = 0;
    }
    mdscan::sleep_ms(mdscan_retry_ms);
  }
  if (rows.count == 0) return false;
  cur = 0;
  srow2vars(rows[0], cat_scan_values(scan, work));
  return true;
}

namespace mdscan {

// The current row as a record of shallow copies, and its ROWID.
Record *old_image(MDScan *s, ROWID &rowid) { return shallow_row_image(s->values(), s->nvals - 1, rowid); }

void check_row(const MDScan *s) {
  if (s->cur < 0 || s->cur >= s->rows.count || s->values() == nullptr)
    zp_raise(ZP_SYSEX, ERR_UNSUPPORTED_OP, "modify-data scan has no current row");
}

}  // namespace mdscan

void MDScan::update(Record *rec) {
  mdscan::check_row(this);
  ROWID rowid;
  Record *old = mdscan::old_image(this, rowid);
  cat_scan_pause(scan, work);
  try {
    update_heap_table_row(table, rowid, old, rec, 2);
  } catch (...) {
    mc_free(old);
    throw;
  }
  mc_free(old);
}

void MDScan::remove() {
  mdscan::check_row(this);
  ROWID rowid;
  Record *old = mdscan::old_image(this, rowid);
  if (rowid.pos != 0) {
    cat_scan_pause(scan, work);
    try {
      delete_table_row(table, rowid, old, 0);
    } catch (...) {
      mc_free(old);
      throw;
    }
  }
  mc_free(old);
}
