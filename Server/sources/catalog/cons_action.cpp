// Referential actions: see cons_action.h.
#include "catalog/cons_action.h"

#include <cstring>
#include <vector>

#include "catalog/col_default.h"
#include "catalog/cons.h"
#include "catalog/cons_check.h"
#include "catalog/cons_load.h"
#include "catalog/cscan.h"
#include "catalog/cur_row.h"
#include "catalog/exec_calls.h"
#include "catalog/index.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parser/eval_nodes.h"
#include "storage/record.h"
#include "txn/glock.h"
#include "txn/lock.h"
#include "types/cast.h"
#include "types/registry.h"
#include "types/ttype.h"
#include "types/zpvar.h"

namespace {

constexpr int kErrChildRef = 365;  // a child row refers to the key
constexpr int kErrNoLink = 977;    // the child table of the key is not linked
constexpr uint8_t kSetMark = 0x02;

TypeID type_id_of(const Table *t, int col) {
  const TType *ty = t->fields[col].type;
  return ty != nullptr ? ty->type_id : 0;
}

// The parent key value of pair i as the scan reads it: the old-row image of
// the parent column, cast to the child column's type when the types differ.
Eval *parent_key_node(MemCtx *ctx, Table *parent, FkeyCons *k, int i) {
  const int pcol = k->keys[i], ccol = k->ref_cols[i];
  const TypeID pt = type_id_of(parent, pcol), ct = type_id_of(k->ref_table, ccol);
  Eval *e = cat_old_data(ctx, pcol, pt);
  if (pt != ct) {
    e = cat_cast_node(ctx, e, pt, ct, -1);
    e->type = ct;  // the bound's key is typed by its expression
  }
  return e;
}

// The pair whose child column is col; -1 when col is no foreign-key column.
int pair_of_child_col(const FkeyCons *k, int col) {
  for (int i = 0; i < k->col_num; i++)
    if (k->ref_cols[i] == col) return i;
  return -1;
}

// Runs fn with the thread's workspace counter started at 0; the counter's
// final value is returned and the thread's own put back, also on an error.
template <class Fn>
int32_t counted(Fn fn) {
  const int32_t saved = cat_ws_counter();
  cat_set_ws_counter(0);
  try {
    fn();
  } catch (...) {
    cat_set_ws_counter(saved);
    throw;
  }
  const int32_t used = cat_ws_counter();
  cat_set_ws_counter(saved);
  return used;
}

// One child row found by the scan: its ROWID and an old record holding
// copies of its key-flagged columns (the others NULL and unassigned).
struct ChildRow {
  ROWID rowid;
  Record *old;
};

void free_record(Record *r) {
  if (r == nullptr) return;
  for (int i = 0; i < r->col_num; i++) var_free(&r->cols[i]);
  mc_free(r);
}

// The child rows collected by one run of the prepared scan; released with
// the object.
class Children {
 public:
  ~Children() {
    for (ChildRow &c : rows) free_record(c.old);
  }
  std::vector<ChildRow> rows;
};

// Puts the parent's old record into the thread's old-row slot for the
// scope, and keeps the current-row slots as they were.
class OldRowSlot {
 public:
  explicit OldRowSlot(Record *old) : thd_(curr_thd()), saved_old_(thd_->old_rec), saved_row_(cur_row()) {
    thd_->old_rec = old;
  }
  ~OldRowSlot() {
    thd_->old_rec = saved_old_;
    cur_row() = saved_row_;
  }
  OldRowSlot(const OldRowSlot &) = delete;
  OldRowSlot &operator=(const OldRowSlot &) = delete;

 private:
  Thd *thd_;
  Record *saved_old_;
  CurRow saved_row_;
};

// The prepared scan of k, built now when loading left it unbuilt; a record
// whose child is not linked, or whose scan cannot be built, raises 977.
Scan *scan_of(Table *parent, FkeyCons *k) {
  if (__atomic_load_n(&k->unlinked, __ATOMIC_ACQUIRE) && !relink_fkey_cons(parent, k))
    zp_raise(ZP_ERROR, kErrNoLink, k->name != nullptr ? k->name : "");
  Scan *s = __atomic_load_n(&k->scan, __ATOMIC_ACQUIRE);
  if (s != nullptr) return s;
  s = make_fkey_scan(parent, k);
  if (s == nullptr) zp_raise(ZP_ERROR, kErrNoLink, k->name != nullptr ? k->name : "");
  Scan *expected = nullptr;
  if (!__atomic_compare_exchange_n(&k->scan, &expected, s, false, __ATOMIC_RELEASE, __ATOMIC_ACQUIRE)) return expected;
  return s;
}

// Contract (running the scan): the child table is locked in mode (IS to
// test, IX to change), waiting without limit; a refused lock raises 900
// with the child's name. The parent's old record sits in the old-row slot
// while the scan runs on a zeroed workspace of the recorded size. Rows are
// collected (at most one with first_only) and the scan is stopped before
// any of them is changed, so a change never meets a scan still running.
void collect(Table *parent, FkeyCons *k, Record *old, LockT mode, bool first_only, Children &out) {
  Scan *scan = scan_of(parent, k);
  Table *child = k->ref_table;
  if (glock(tab_obj_lock_id(child->db_id, child->obj_id), mode, -1) == LOCK_NOT_GRANTED)
    zp_raise(ZP_ERROR, ERR_OBJ_LOCK_TIMEOUT, child->name);
  auto *ws = static_cast<char *>(mc_alloc0(curr_mem(), static_cast<size_t>(k->work_size) + 8));
  struct WsFree {
    char *p;
    ~WsFree() { mc_free(p); }
  } ws_free{ws};
  OldRowSlot slot(old);
  cat_scan_init(scan, ws);
  try {
    if (cat_scan_begin(scan, ws)) {
      while (cat_scan_next(scan, ws)) {
        const ZPVar *vals = cat_scan_values(scan, ws);
        ChildRow row{};
        if (!var_is_null(&vals[0]))
          std::memcpy(&row.rowid, var_data(&vals[0]), vals[0].len < sizeof row.rowid ? vals[0].len : sizeof row.rowid);
        if (!first_only) {
          row.old = make_record(curr_mem(), child->field_num);
          for (int c = 0; c < child->field_num; c++)
            if (child->fields[c].is_key) var_copy(&row.old->cols[c], &vals[c + 1]);
        }
        out.rows.push_back(row);
        if (first_only) break;
      }
    }
  } catch (...) {
    try {
      cat_scan_stop(scan, ws);
      cat_scan_clean(scan, ws);
    } catch (const ZPEx &) {
    }
    throw;
  }
  cat_scan_stop(scan, ws);
  cat_scan_clean(scan, ws);
}

// Whether parent key column col counts as changed for the actions: assigned,
// and its new value differs from the old one, NULL included (a key set to
// NULL leaves the children of the old key behind).
bool key_changed(Table *parent, int col, Record *rec, Record *old) {
  if (rec == nullptr || col >= rec->col_num || !(rec->cols[col].flags2 & kSetMark)) return false;
  const ZPVar *n = &rec->cols[col];
  const ZPVar *o = old != nullptr && col < old->col_num ? &old->cols[col] : nullptr;
  if (var_is_null(n)) return o != nullptr && !var_is_null(o);
  if (o == nullptr || var_is_null(o)) return true;
  return field_changed(parent, col, rec, old);
}

// Runs update_table_row on each child row with the new record that make
// fills for it; the new record's cells are freed after each row.
template <class Make>
void update_children(Table *parent, FkeyCons *k, Record *old, Make make) {
  Children kids;
  collect(parent, k, old, LOCK_IX, false, kids);
  Table *child = k->ref_table;
  for (ChildRow &c : kids.rows) {
    Record *rec = make_record(curr_mem(), child->field_num);
    struct RecFree {
      Record *r;
      ~RecFree() { free_record(r); }
    } rec_free{rec};
    make(c, rec);
    update_table_row(child, c.rowid, c.old, rec, false, 0);
  }
}

}  // namespace

// Contract: see cons_action.h. The bound covers the leading keys of the
// child index that are foreign-key columns (stopping at a function key or
// any other column), at most as many as a bound holds; the filter decides
// the rest. The workspace counter is the thread's own again afterwards.
Scan *make_fkey_scan(Table *parent, FkeyCons *k) {
  Table *child = k->ref_table;
  if (child == nullptr) return nullptr;
  if (child->table_type != TAB_HEAP && child->table_type != TAB_IOT) return nullptr;
  const bool iot = child->table_type == TAB_IOT;
  MemCtx *ctx = parent->mem;
  Scan *scan = nullptr;
  k->work_size = counted([&] {
    const int n = child->field_num + 1;
    auto **tgts = static_cast<Eval **>(mc_alloc0(ctx, sizeof(Eval *) * static_cast<size_t>(n)));
    tgts[0] = cat_field_val(ctx, child, PSEUDO_ROWID);
    tgts[0]->type = TID_BIN;
    for (int c = 0; c < child->field_num; c++) tgts[c + 1] = cat_field_val(ctx, child, c);
    Index *x = find_index(child, k->ref_cols, k->col_num);
    if (x != nullptr && (x->valid != IDX_VALID || x->index_type != IDX_BTREE)) x = nullptr;
    IKey *bound = nullptr;
    if (x != nullptr) {
      std::vector<Eval *> slots;
      for (int j = 0; j < x->key_num; j++) {
        if (x->fields[j].func_expr != nullptr) break;
        const int pair = pair_of_child_col(k, x->fields[j].field_no);
        if (pair < 0) break;
        slots.push_back(parent_key_node(ctx, parent, k, pair));
      }
      if (slots.empty())
        x = nullptr;
      else
        bound = cat_bound(ctx, slots.data(), static_cast<int>(slots.size()));
    }
    Eval *filter = make_fkscan_filter(parent, k);
    if (x != nullptr)
      scan = iot ? cat_iot_idx_scan(ctx, x, tgts, n, bound, filter, true) : cat_idx_scan(ctx, x, tgts, n, bound, filter, true);
    else
      scan = iot ? cat_iot_seq_scan(ctx, child, tgts, n, filter, true) : cat_seq_scan(ctx, child, tgts, n, filter, true);
  });
  return scan;
}

Eval *make_fkscan_filter(Table *parent, FkeyCons *k) {
  MemCtx *ctx = parent->mem;
  Table *child = k->ref_table;
  Eval *filter = nullptr;
  for (int i = 0; i < k->col_num; i++) {
    const int ccol = k->ref_cols[i];
    TType *ct = child->fields[ccol].type;
    Operator *op = get_operator("=", ct, ct);
    if (op == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    Eval *cmp = cat_oper_node(ctx, op, cat_field_val(ctx, child, ccol), parent_key_node(ctx, parent, k, i));
    cmp->type = TID_BOOL;
    filter = filter == nullptr ? cmp : cat_bool_and(ctx, filter, cmp);
  }
  return filter;
}

bool check_fk_ref(Table *parent, FkeyCons *k, Record *old) {
  Children kids;
  collect(parent, k, old, LOCK_IS, true, kids);
  return !kids.rows.empty();
}

// Contract: a cascaded delete runs the child's own triggers and referential
// actions; a row some earlier action of the statement removed already is
// passed over.
void del_fk_refs(Table *parent, FkeyCons *k, Record *old) {
  Children kids;
  collect(parent, k, old, LOCK_IX, false, kids);
  for (ChildRow &c : kids.rows) delete_table_row(k->ref_table, c.rowid, c.old, 0);
}

void set_fk_refs_null(Table *parent, FkeyCons *k, Record *old) {
  update_children(parent, k, old, [&](ChildRow &, Record *rec) {
    for (int i = 0; i < k->col_num; i++) rec->cols[k->ref_cols[i]].flags2 |= kSetMark;
  });
}

void set_fk_refs_def_val(Table *parent, FkeyCons *k, Record *old) {
  Table *child = k->ref_table;
  update_children(parent, k, old, [&](ChildRow &, Record *rec) {
    for (int i = 0; i < k->col_num; i++) {
      get_default_val(child, rec, k->ref_cols[i]);
      rec->cols[k->ref_cols[i]].flags2 |= kSetMark;
    }
  });
}

// Contract: the parent's new key is taken from its row after the update:
// the assigned cells, and the old values for key columns the update leaves
// alone. Each child foreign-key column gets it, converted to the child
// column's type and scale when the types differ, with the set mark; the
// other key-flagged columns carry the child's old values unmarked.
void update_fk_refs(Table *parent, FkeyCons *k, Record *old, Record *rec) {
  Table *child = k->ref_table;
  Record *after = row_after_update(rec, old);
  struct AfterFree {
    Record *r, *rec;
    ~AfterFree() {
      if (r != rec) mc_free(r);
    }
  } after_free{after, rec};
  update_children(parent, k, old, [&](ChildRow &c, Record *nrec) {
    for (int col = 0; col < child->field_num; col++) {
      if (!child->fields[col].is_key || pair_of_child_col(k, col) >= 0) continue;
      std::memcpy(static_cast<void *>(&nrec->cols[col]), &c.old->cols[col], sizeof(ZPVar));
      nrec->cols[col].buf = nullptr;
      nrec->cols[col].cap = 0;
      nrec->cols[col].flags2 = 0;
    }
    for (int i = 0; i < k->col_num; i++) {
      const int pcol = k->keys[i], ccol = k->ref_cols[i];
      ZPVar *src = &after->cols[pcol];
      ZPVar *dst = &nrec->cols[ccol];
      const TypeID pt = type_id_of(parent, pcol), ct = type_id_of(child, ccol);
      if (pt != ct && !var_is_null(src)) {
        convert_data(src, pt, dst, ct, child->fields[ccol].scale);
      } else {
        std::memcpy(static_cast<void *>(dst), src, sizeof(ZPVar));
        dst->buf = nullptr;
        dst->cap = 0;
        dst->flags2 = 0;
      }
      dst->flags2 |= kSetMark;
    }
  });
}

// Contract: 'd' by the delete action, 'u' by the update action at the first
// parent key column that changed (none: nothing); other letters do nothing.
// CASCADE, SET DEFAULT and SET NULL change the children; NO ACTION and
// RESTRICT raise 365 while a child refers to the old key (one test serves
// every key column: they all look for the same old key). A record whose
// child cannot be linked raises 977 before anything is read.
bool on_fk_chged(Constraint *c, Table *parent, Record *rec, Record *old, char op) {
  if (op != 'd' && op != 'u') return true;
  FkeyCons *k = refkey_of(c);
  if (op == 'u') {
    if (__atomic_load_n(&k->unlinked, __ATOMIC_ACQUIRE) && !relink_fkey_cons(parent, k))
      zp_raise(ZP_ERROR, kErrNoLink, k->name != nullptr ? k->name : "");
    bool changed = false;
    for (int i = 0; i < k->col_num && !changed; i++) changed = key_changed(parent, k->keys[i], rec, old);
    if (!changed) return true;
  }
  if (old == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  const char action = op == 'd' ? k->del_action : k->upd_action;
  switch (action) {
    case FK_CASCADE:
      if (op == 'd')
        del_fk_refs(parent, k, old);
      else
        update_fk_refs(parent, k, old, rec);
      break;
    case FK_SET_DEFAULT:
      set_fk_refs_def_val(parent, k, old);
      break;
    case FK_SET_NULL:
      set_fk_refs_null(parent, k, old);
      break;
    case FK_NO_ACTION:
    case FK_RESTRICT:
      if (check_fk_ref(parent, k, old)) zp_raise(ZP_ERROR, kErrChildRef);
      break;
    default:
      break;
  }
  return true;
}
