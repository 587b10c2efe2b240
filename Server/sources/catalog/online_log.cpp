// The log of an index built online: see online_log.h.
#include "catalog/online_log.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "catalog/cons_rows.h"
#include "catalog/heap_table.h"
#include "catalog/index.h"
#include "catalog/row_hooks_iface.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/process.h"
#include "storage/record.h"
#include "types/zpvar.h"

namespace {

std::atomic<uint32_t> log_counter{1};

void set_inline(ZPVar *v, const void *p, uint32_t n) {
  v->len = n;
  v->flags = VAR_NOTNULL;
  v->val.i8 = 0;
  std::memcpy(v->val.bytes, p, n);
}

}  // namespace

int onlinelog_value_cols(const Index *x, int32_t *cols, int max) {
  int n = 0;
  auto add = [&](int c) {
    if (n < max) cols[n] = c;
    n++;
  };
  if (x->parti_type != PARTI_NONE) {
    for (int i = 0; i < x->parti_key_num; i++) add(x->parti_keys[i]);
    if (x->subparti_type != PARTI_NONE)
      for (int i = 0; i < x->subparti_key_num; i++) add(x->subparti_keys[i]);
  }
  for (int k = 0; k < x->key_num; k++) {
    const IdxField &f = x->fields[k];
    if (f.func_expr == nullptr && f.func_eval == nullptr) {
      add(f.field_no);
      continue;
    }
    // An expression key is merged by evaluating it again over the columns
    // it reads, so those columns are what the log keeps.
    for (int i = 0; i < f.ref_num && i < 8; i++) add(f.ref_fields[i]);
  }
  return n;
}

// Contract: the counter is used, then raised, once per name.
void make_onlinelog_name(char *buf) {
  const unsigned draw = name_rand_draw();
  const unsigned counter = log_counter.fetch_add(1, std::memory_order_relaxed);
  std::snprintf(buf, 64, "%s_S%u%u%u", "ONLINELOG", draw, static_cast<unsigned>(static_cast<uint32_t>(sys_time)),
                counter);
}

// Contract: the four fixed cells are not NULL and inline (4, 4, 1 and 8
// bytes); each further cell is a copy of the row's cell (value and
// not-NULL flag; an object copied deeply), NULL where the row has none.
Record *make_onlinelog_rec(Table *log, Index *x, Record *rec, int64_t pos, int8_t op) {
  const int n = log->field_num;
  if (n < ONLINELOG_FIXED_COLS) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  Record *r = make_record(curr_mem(), n + 2);
  r->col_num = static_cast<int16_t>(n);
  const int32_t node = my_node_id, index_id = static_cast<int32_t>(x->index_id);
  set_inline(&r->cols[0], &node, 4);
  set_inline(&r->cols[1], &index_id, 4);
  set_inline(&r->cols[2], &op, 1);
  set_inline(&r->cols[3], &pos, 8);
  const int room = n - ONLINELOG_FIXED_COLS;
  int32_t cols[256];
  const int m = onlinelog_value_cols(x, cols, 256);
  if (m != room || m > 256) {
    free_onlinelog_rec(r);
    zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  }
  try {
    for (int i = 0; i < m; i++) {
      const int c = cols[i];
      if (c < 0 || c >= rec->col_num || var_is_null(&rec->cols[c])) continue;
      var_copy(&r->cols[ONLINELOG_FIXED_COLS + i], &rec->cols[c]);
    }
  } catch (...) {
    free_onlinelog_rec(r);
    throw;
  }
  return r;
}

void free_onlinelog_rec(Record *r) {
  if (r == nullptr) return;
  for (int i = 0; i < r->col_num + 2; i++) var_free(&r->cols[i]);
  mc_free(r);
}

// Contract: the log table is opened by the index's log id with IX (held to
// the end of the transaction, so that the build's merge waits for this
// transaction); a log that is gone is error 191, never a change dropped.
// The record is freed once inserted.
void log_online_change(Table *t, Index *x, Record *rec, long long pos, int op) {
  Table *log = x->onlinelog_id != 0 ? open_table(t->db_id, x->onlinelog_id, LOCK_IX) : nullptr;
  if (log == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, "ONLINELOG");
  Record *r = make_onlinelog_rec(log, x, rec, pos, static_cast<int8_t>(op));
  try {
    insert_heap_table(log, r, 0);
  } catch (...) {
    free_onlinelog_rec(r);
    throw;
  }
  free_onlinelog_rec(r);
}
