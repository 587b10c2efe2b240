// Automatic extension of interval-partitioned tables (see parti_ext.h): the
// interval check of routing, the new partition's catalog rows and stores,
// its application to the cached table and the check of the cached tables.
#include "catalog/parti_ext.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "catalog/cata_obj.h"
#include "catalog/cata_objs.h"
#include "catalog/cata_reg.h"
#include "catalog/cscan.h"
#include "catalog/idx_open.h"
#include "catalog/idx_split.h"
#include "catalog/index.h"
#include "catalog/listener_iface.h"
#include "catalog/parti.h"
#include "catalog/parti_ext_iface.h"
#include "catalog/systab.h"
#include "catalog/tab_insctl.h"
#include "catalog/tab_open.h"
#include "catalog/tab_rownum.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "frame/error.h"
#include "frame/event.h"
#include "frame/guard.h"
#include "frame/logfile.h"
#include "parser/nodes.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/thd.h"
#include "storage/bmpidx.h"
#include "storage/ftidx.h"
#include "storage/rtidx.h"
#include "storage/btidx.h"
#include "storage/btlet.h"
#include "storage/gstore.h"
#include "storage/gstore_lookup.h"
#include "storage/gstore_ops.h"
#include "storage/record.h"
#include "txn/autonomous.h"
#include "txn/glock.h"
#include "txn/lock.h"
#include "txn/trans_model.h"
#include "types/datetime/dt_arith.h"
#include "types/datetime/dt_calendar.h"
#include "types/datetime/dt_format.h"
#include "types/datetime/dt_type.h"
#include "types/registry.h"
#include "types/ttype.h"
#include "types/type_table.h"
#include "types/zpvar.h"

namespace {

// ---- the interval -------------------------------------------------------------------

constexpr int64_t kPeUsHour = 3600000000LL;

enum PeUnit { PE_MONTHS, PE_DAYS, PE_MICROS };

// The interval of t: its unit, the count of units in one interval, and the
// interval type that holds such a count.
struct PeIvl {
  PeUnit unit;
  int64_t per;     // units in one interval
  int32_t tid;     // TID_Y2M, TID_D or TID_D2S
};

PeIvl pe_ivl(const Table *t) {
  const int64_t n = t->auto_parti_span;
  if (n < 1) zp_raise(ZP_ERROR, ERR_NO_PARTI);
  switch (t->auto_parti_type) {
    case 1:
      return {PE_MONTHS, 12 * n, TID_Y2M};
    case 2:
      return {PE_MONTHS, n, TID_Y2M};
    case 3:
      return {PE_DAYS, n, TID_D};
    case 4:
      return {PE_MICROS, n * kPeUsHour, TID_D2S};
    default:
      zp_raise(ZP_ERROR, ERR_NO_PARTI);
  }
}

int32_t pe_key_tid(const Table *t) {
  if (t->parti_key_num < 1) zp_raise(ZP_ERROR, ERR_NO_PARTI);
  const Field &f = t->fields[t->parti_keys[0]];
  const int32_t id = f.type != nullptr ? f.type->type_id : 0;
  if (id != TID_DATE && id != TID_DT) zp_raise(ZP_ERROR, ERR_AUTO_PARTI_KEY);
  return id;
}

// The date-time handler of "+" for (key type, interval type): DATE plus
// months or days, DATETIME plus months, days or microseconds.
SysFuncFn pe_landed_add(int32_t key_tid, int32_t ivl_tid) {
  if (key_tid == TID_DATE) {
    if (ivl_tid == TID_Y2M) return date_add_tl2;
    if (ivl_tid == TID_D) return date_add_tld;
    return nullptr;  // a DATE plus hours is a DATETIME: no bound of the column
  }
  if (ivl_tid == TID_Y2M) return datetime_add_tl2;
  if (ivl_tid == TID_D) return datetime_add_tld;
  return datetime_add_tlds;
}

// Resolved adders, by key type (DATE, DATETIME) and interval type (Y2M, D,
// D2S). The types and operators are fixed from boot on, so one resolution
// serves every later call.
std::atomic<SysFuncFn> pe_adders[2][3];

SysFuncFn pe_adder(int32_t key_tid, int32_t ivl_tid) {
  const int k = key_tid == TID_DATE ? 0 : 1;
  const int i = ivl_tid == TID_Y2M ? 0 : ivl_tid == TID_D ? 1 : 2;
  SysFuncFn fn = pe_adders[k][i].load(std::memory_order_acquire);
  if (fn != nullptr) return fn;
  TType *kt = get_type(key_tid), *it = get_type(ivl_tid);
  if (kt != nullptr && it != nullptr) {
    Operator *op = get_operator("+", kt, it);
    if (op != nullptr && op->func != nullptr && op->ret_type != nullptr && op->ret_type->type_id == key_tid)
      fn = op->func;
  }
  if (fn == nullptr) fn = pe_landed_add(key_tid, ivl_tid);
  if (fn == nullptr) zp_raise(ZP_ERROR, ERR_AUTO_PARTI_KEY);
  pe_adders[k][i].store(fn, std::memory_order_release);
  return fn;
}

[[noreturn]] void pe_out_of_range() { zp_raise(ZP_ERROR, ERR_DATA_LEN); }

int64_t pe_mul(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_mul_overflow(a, b, &r)) pe_out_of_range();
  return r;
}

// A value cell that frees what it holds.
struct PeCell {
  ZPVar v{};
  PeCell() = default;
  PeCell(const PeCell &) = delete;
  PeCell &operator=(const PeCell &) = delete;
  ~PeCell() { var_free(&v); }
};

int pe_cmp(const Table *t, const ZPVar *a, const ZPVar *b) {
  const Field &f = t->fields[t->parti_keys[0]];
  return f.type->compare(var_data(a), static_cast<int>(a->len), var_data(b), static_cast<int>(b->len));
}

// The value of entry 0 of partition q's bound; 1142 when the partition has
// no bound value (none loaded, or a MINVALUES / MAXVALUES bound).
const ZPVar *pe_bound_val(const Table *t, int q) {
  if (q < 0 || q >= t->parti_num || t->parti_vals == nullptr || t->parti_vals[q] == nullptr)
    zp_raise(ZP_ERROR, ERR_NO_PARTI);
  const KeyCol *c = key_col(t->parti_vals[q], 0);
  if (c->marker != 0 || var_is_null(&c->val)) zp_raise(ZP_ERROR, ERR_NO_PARTI);
  return &c->val;
}

// Floor division (d > 0).
int64_t pe_floor_div(int64_t x, int64_t d) {
  int64_t q = x / d;
  if ((x % d != 0) && (x < 0)) q--;
  return q;
}

// Calendar fields of a DATE or DATETIME key value.
tagDateTime pe_tm(int32_t key_tid, const ZPVar *v) {
  tagDateTime tm{};
  if (key_tid == TID_DATE)
    date2tm(date_val(v), &tm);
  else
    dt2tm(dt_val(v), &tm);
  return tm;
}

// Calendar months of a key value since year 0.
int64_t pe_months_of(int32_t key_tid, const ZPVar *v) {
  const tagDateTime tm = pe_tm(key_tid, v);
  return static_cast<int64_t>(tm.year) * 12 + (tm.month - 1);
}

// Whole units of the interval from base up to key (floor).
int64_t pe_units_between(int32_t key_tid, PeUnit unit, const ZPVar *base, const ZPVar *key) {
  if (unit == PE_MONTHS) return pe_months_of(key_tid, key) - pe_months_of(key_tid, base);
  if (key_tid == TID_DATE) {
    const int64_t days = static_cast<int64_t>(date_val(key)) - date_val(base);
    return unit == PE_DAYS ? days : pe_mul(days, DT_USECS_PER_DAY);
  }
  int64_t us;
  if (__builtin_sub_overflow(dt_val(key), dt_val(base), &us)) pe_out_of_range();
  return unit == PE_DAYS ? pe_floor_div(us, DT_USECS_PER_DAY) : us;
}

// ---- locks ----------------------------------------------------------------------

// A cluster-wide lock taken without time-out and released at the end of
// the scope, also while an error passes. A lock the transaction held
// before stays held (in the merged mode): releasing would drop its hold.
class PeGLock {
 public:
  PeGLock(uint64_t id, LockT mode) : id_(id), mode_(mode), own_(trans_get_owner(id | GLOCK_BIT) == nullptr) {
    glock(id, mode, -1);
  }
  ~PeGLock() {
    if (own_) gunlock(id_, mode_);
  }
  PeGLock(const PeGLock &) = delete;
  PeGLock &operator=(const PeGLock &) = delete;

 private:
  uint64_t id_;
  LockT mode_;
  bool own_;
};

uint64_t pe_obj_key(const Table *t) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(t->db_id)) << 32) | static_cast<uint32_t>(t->obj_id);
}

// ---- catalog rows -------------------------------------------------------------------

Table *pe_systab(const char *name) {
  Table *t = get_sys_table(0, name);
  if (t == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, name);
  return t;
}

// A record of a system table, all NULL, with setters by column name.
class PeRec : public SysRowRec {
 public:
  using SysRowRec::SysRowRec;

  void i4(const char *col, int v) { set_field_i4(get(), table(), col, v); }
  void str(const char *col, const char *s) { set_field_str(get(), table(), col, s); }
  void boolean(const char *col, bool v) { set_field_bool(get(), table(), col, v ? 1 : 0); }
  void insert() { insert_table_row(table(), get(), 0); }
};

// Moves every row of the cursor whose PARTI_NO is at least r one number up.
void pe_shift_rows(CScan *s, Table *st, int r) {
  if (!s->begin()) return;
  while (s->next()) {
    const int no = get_field_i4(s, "PARTI_NO");
    if (no < r) continue;
    PeRec rec(st);
    rec.i4("PARTI_NO", no + 1);
    rec.update(s);
  }
}

bool pe_extended(const Index *x) { return x->parti_type != PARTI_NONE && x->is_local; }

// Step 4: partitions r and above, with their LOB and local index rows, take
// the next number.
void pe_renumber(Table *t, int r) {
  Table *parts = pe_systab("SYS_PARTIS");
  ZPVar tid = cata_int_key(t->obj_id);
  {
    CScanHold s(cscan_new(curr_mem(), t->db_id, parts, "TABLE_ID", &tid, true));
    pe_shift_rows(s.get(), parts, r);
  }
  Table *lobs = pe_systab("SYS_LOBS");
  for (int k = 0; k < t->lob_num; k++) {
    ZPVar col = cata_int_key(t->lob_stos[k].col_no);
    CScanHold s(cscan_new(curr_mem(), t->db_id, lobs, "TABLE_ID", &tid, true));
    s->add_key("COL_NO", &col);
    pe_shift_rows(s.get(), lobs, r);
  }
  Table *iparts = pe_systab("SYS_IDX_PARTIS");
  foreach_cell(c, t->indexes) {
    auto *x = static_cast<Index *>(lfirst(c));
    if (!pe_extended(x)) continue;
    ZPVar iid = cata_int_key(static_cast<int32_t>(x->index_id));
    CScanHold s(cscan_new(curr_mem(), t->db_id, iparts, "INDEX_ID", &iid, true));
    pe_shift_rows(s.get(), iparts, r);
  }
}

// Step 6: PARTI_NUM of the table's SYS_TABLES row. A row whose count is not
// the cached one means the cached table missed a partition: adding another
// at the same number would duplicate it, so the table must be opened anew
// (1280).
void pe_count_table_row(Table *t, int old_num) {
  Table *tabs = pe_systab("SYS_TABLES");
  ZPVar tid = cata_int_key(t->obj_id);
  CScanHold s(cscan_new(curr_mem(), t->db_id, tabs, "TABLE_ID", &tid, true));
  if (!s->begin() || !s->next()) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, t->name);
  if (get_field_i4(s.get(), "PARTI_NUM") != old_num) zp_raise(ZP_ERROR, ERR_TAB_CACHE_ERROR);
  PeRec rec(tabs);
  rec.i4("PARTI_NUM", old_num + 1);
  rec.update(s.get());
}

void pe_count_index_row(Table *t, const Index *x) {
  Table *idxs = pe_systab("SYS_INDEXES");
  ZPVar tid = cata_int_key(t->obj_id), iid = cata_int_key(static_cast<int32_t>(x->index_id));
  CScanHold s(cscan_new(curr_mem(), t->db_id, idxs, "TABLE_ID", &tid, true));
  s->add_key("INDEX_ID", &iid);
  if (!s->begin() || !s->next()) return;
  PeRec rec(idxs);
  rec.i4("PARTI_NUM", x->parti_num + 1);
  rec.update(s.get());
}

// The thread's last error, kept across the autonomous transaction.
struct PeSavedErr {
  int32_t level, no, code;
  char msg[THD_ERR_MSG_LEN];
  explicit PeSavedErr(Thd *thd) : level(thd->err_level), no(thd->err_no), code(thd->err_code) {
    std::memcpy(msg, thd->err_msg, sizeof msg);
    if (level > 1) {
      thd->err_level = thd->err_no = thd->err_code = 0;
      thd->err_msg[0] = 0;
    }
  }
  void restore(Thd *thd) const {
    thd->err_level = level;
    thd->err_no = no;
    thd->err_code = code;
    std::memcpy(thd->err_msg, msg, sizeof msg);
  }
};

// Steps 3 to 9: the catalog rows and stores of partition p in an
// autonomous transaction. gstos receives the stores (data, LOB columns,
// extended indexes), ids the extended indexes. On an error the transaction
// is rolled back, the stores made are dropped and the error passes on.
void pe_catalog_extend(Table *t, int r, int p, int old_num, const char *name, const char *val,
                       XVector<int> &ids, XVector<unsigned int> &gstos) {
  Thd *thd = curr_thd();
  const uint64_t okey = pe_obj_key(t);
  std::vector<uint32_t> made;
  begin_autonomous_trans();
  PeSavedErr saved(thd);
  auto fail = [&] {
    tx_model->rollback_trans(curr_thd()->curr_trans);
    pop_autonomous_trans();
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
      try {
        drop_gstores(*it, okey);
      } catch (const ZPEx &e) {
        if (e.level > ZP_ERROR) throw;
      }
    }
  };
  try {
    if (r >= 1) pe_renumber(t, r);
    auto new_store = [&](int copies, int kind) {
      // A crash before the commit drops the chain at the boot rollback: its
      // undo item is durable before anything of the chain is written.
      const uint32_t g = (kind & 1) != 0 ? create_gstore(okey, copies, kind, t->encry_id, 0)
                                         : create_gstore_noted(okey, copies, kind, t->encry_id, 0,
                                                               [okey](uint32_t n) { undo_reg_new_gstos(n, okey, true); });
      made.push_back(g);
      gstos.add(g);
      return g;
    };
    {
      const uint32_t g = new_store(t->copy_num, 0);
      PeRec rec(pe_systab("SYS_PARTIS"));
      rec.i4("GSTO_NOS", static_cast<int>(g));
      rec.i4("DB_ID", t->db_id);
      rec.i4("TABLE_ID", t->obj_id);
      rec.i4("PARTI_NO", p);
      rec.str("PARTI_NAME", name);
      rec.str("PARTI_VAL", val);
      rec.boolean("ONLINE", true);
      rec.insert();
    }
    pe_count_table_row(t, old_num);
    for (int k = 0; k < t->lob_num; k++) {
      const uint32_t g = new_store(t->copy_num, 2);
      PeRec rec(pe_systab("SYS_LOBS"));
      rec.i4("LOB_GSTOS", static_cast<int>(g));
      rec.i4("DB_ID", t->db_id);
      rec.i4("TABLE_ID", t->obj_id);
      rec.i4("PARTI_NO", p);
      rec.i4("COL_NO", t->lob_stos[k].col_no);
      rec.insert();
    }
    foreach_cell(c, t->indexes) {
      auto *x = static_cast<Index *>(lfirst(c));
      if (!pe_extended(x)) continue;
      ids.add(static_cast<int>(x->index_id));
      const uint32_t g = new_store(x->copy_num, 0);
      PeRec rec(pe_systab("SYS_IDX_PARTIS"));
      rec.i4("GSTO_NOS", static_cast<int>(g));
      rec.i4("DB_ID", t->db_id);
      rec.i4("INDEX_ID", static_cast<int>(x->index_id));
      rec.i4("PARTI_NO", p);
      rec.insert();
      pe_count_index_row(t, x);
    }
  } catch (...) {
    fail();
    throw;
  }
  try {
    pop_autonomous_trans();
  } catch (...) {
    fail();
    throw;
  }
  saved.restore(thd);
}

// ---- the cached table ---------------------------------------------------------------

// A copy of an array of n elements one element longer: elements below p
// keep their place, element p is fresh, the others move up by one.
template <class T>
T *pe_grown(MemCtx *m, const T *old, int n, int p, T fresh) {
  auto *a = static_cast<T *>(mc_alloc0(m, sizeof(T) * static_cast<size_t>(n + 1)));
  for (int i = 0; i < p; i++) a[i] = old[i];
  a[p] = fresh;
  for (int i = p; i < n; i++) a[i + 1] = old[i];
  return a;
}

// The partition-indexed arrays of a table, one set.
struct PeArrays {
  uint32_t *gsto_nos = nullptr;
  uint8_t *online = nullptr;
  int64_t *rows = nullptr;
  char **names = nullptr;
  Key **vals = nullptr;
  InsCtl **ctls = nullptr;
  std::vector<uint32_t *> lobs;

  void take(const Table *t) {
    gsto_nos = t->gsto_nos;
    online = t->parti_online;
    rows = t->parti_rows;
    names = t->parti_names;
    vals = t->parti_vals;
    ctls = t->ins_ctls;
    lobs.clear();
    for (int k = 0; k < t->lob_num; k++) lobs.push_back(t->lob_stos[k].gsto_nos);
  }
  void put(Table *t) const {
    t->gsto_nos = gsto_nos;
    t->parti_online = online;
    t->parti_rows = rows;
    t->parti_names = names;
    t->parti_vals = vals;
    t->ins_ctls = ctls;
    for (int k = 0; k < t->lob_num; k++) t->lob_stos[k].gsto_nos = lobs[static_cast<size_t>(k)];
  }
  // Frees the arrays (not what their elements point to).
  void free_arrays() {
    mc_free(gsto_nos);
    mc_free(online);
    mc_free(rows);
    mc_free(names);
    mc_free(vals);
    mc_free(ctls);
    for (uint32_t *l : lobs) mc_free(l);
    lobs.clear();
  }
};

// Step 2 of on_extend_parti: every partition-indexed array of t replaced
// by one with the new partition at p. Everything that can fail (the bound
// text, the stores' records, the insert control) runs before the table is
// changed or is undone; on an error t is as before and the error passes.
// old receives the replaced arrays, to be freed by the caller.
void pe_grow_table(Table *t, int p, int old_num, const char *name, const char *val, XVector<unsigned int> &gstos,
                   PeArrays &old) {
  MemCtx *m = t->mem;
  PeArrays now;
  Key *bound = nullptr;
  char *name_copy = nullptr;
  try {
    for (int i = 0; i < gstos.count && i <= t->lob_num; i++) load_gstores(gstos[i]);
    name_copy = mc_strdup(m, name);
    bound = static_cast<Key *>(mc_alloc0(m, key_size(t->parti_key_num)));
    bound->n = t->parti_key_num;
    set_parti_key_vals(t, t->parti_keys, t->parti_key_num, bound, const_cast<char *>(val));
    now.gsto_nos = pe_grown<uint32_t>(m, t->gsto_nos, old_num, p, gstos[0]);
    if (t->parti_online != nullptr) {
      now.online = static_cast<uint8_t *>(mc_alloc0(m, static_cast<size_t>(old_num + 1 + 7) / 8 + 1));
      for (int i = 0; i <= old_num; i++) {
        const bool on = i == p || (t->parti_online[(i < p ? i : i - 1) / 8] >> ((i < p ? i : i - 1) % 8) & 1);
        if (on) now.online[i / 8] = static_cast<uint8_t>(now.online[i / 8] | (1u << (i % 8)));
      }
    }
    now.rows = static_cast<int64_t *>(mc_alloc0(m, sizeof(int64_t) * static_cast<size_t>(old_num + 1)));
    for (int i = 0; i < old_num; i++) store_rows(&now.rows[i < p ? i : i + 1], load_rows(&t->parti_rows[i]));
    now.names = pe_grown<char *>(m, t->parti_names, old_num, p, name_copy);
    now.vals = pe_grown<Key *>(m, t->parti_vals, old_num, p, bound);
    if (t->ins_ctls != nullptr) now.ctls = pe_grown<InsCtl *>(m, t->ins_ctls, old_num, p, nullptr);
    for (int k = 0; k < t->lob_num; k++)
      now.lobs.push_back(pe_grown<uint32_t>(m, t->lob_stos[k].gsto_nos, old_num, p, gstos[1 + k]));
    old.take(t);
    now.put(t);
    // The insert control reads the partition's store from the table.
    if (now.ctls != nullptr && t->hotspot_num > 1) {
      try {
        now.ctls[p] = build_parti_insert_ctl(t, p);
      } catch (...) {
        old.put(t);
        throw;
      }
    }
  } catch (...) {
    now.free_arrays();
    if (bound != nullptr) key_free(bound);
    mc_free(name_copy);
    old = PeArrays{};
    throw;
  }
  t->parti_num = old_num + 1;
}

// Step 3 for one index: partition p loaded from store g into a copy of the
// index's partition records one element longer, under the store's let lock
// (S) and the table's index lock (IX). On a failure the old records come
// back and false is returned.
bool pe_grow_index(Table *t, Index *x, int p, int old_num, uint32_t g) {
  IdxParti *old = x->partis;
  IdxParti *now = pe_grown<IdxParti>(x->mem, old, old_num, p, IdxParti{});
  x->partis = now;
  bool ok = false;
  try {
    PeGLock let(let_lock_id(g), LOCK_S);
    PeGLock idx(idx_lock_id(t->db_id, t->obj_id), LOCK_IX);
    if (x->index_type == IDX_BTREE)
      ok = open_btidx_parti(x, p, g) != 0;
    else if (x->index_type == IDX_BITMAP)
      ok = open_bmpidx_parti(x, p, g) != 0;
    else if (x->index_type == IDX_FTEXT)
      ok = open_ftidx_parti(x, p, g) != 0;
    else if (x->index_type == IDX_RTREE)
      ok = open_rtidx_parti(x, p, g) != 0;
    remove_cached_idxlets(t, g);
  } catch (const ZPEx &) {
    ok = false;
  }
  if (ok) {
    mc_free(old);
    x->parti_num = old_num + 1;
    x->parti_names = t->parti_names;
    x->parti_vals = t->parti_vals;
    return true;
  }
  if (x->index_type == IDX_BITMAP)
    close_bmpidx_parti(x, p);
  else if (x->index_type == IDX_BTREE)
    close_btidx_parti(x, p);
  else if (x->index_type == IDX_FTEXT)
    close_ftidx_parti(x, p);
  else if (x->index_type == IDX_RTREE)
    close_rtidx_parti(x, p);
  x->partis = old;
  mc_free(now);
  return false;
}

// After the arrays were replaced: a local index that still reads the old
// arrays reads the new ones; one whose partitions no longer match the
// table's is made invalid (and reported), so that nothing routes through
// it until it is rebuilt.
void pe_settle_indexes(Table *t) {
  foreach_cell(c, t->indexes) {
    auto *x = static_cast<Index *>(lfirst(c));
    if (!pe_extended(x) || x->parti_vals == t->parti_vals) continue;
    x->parti_names = t->parti_names;
    x->parti_vals = t->parti_vals;
    if (x->parti_num != t->parti_num && x->valid != IDX_INVALID) {
      x->valid = IDX_INVALID;
      if (x->temp_type == 0) report_index_invalid(x->db_id, static_cast<int>(x->index_id));
    }
  }
}

}  // namespace

// ---- interval arithmetic -------------------------------------------------------------

// Contract: the amount is count intervals in the interval type's unit
// (months, days or microseconds), held in its cell (int32 for months and
// days, int64 for microseconds; 73 when it does not fit); the key value is
// viewed, not copied.
void add_parti_interval(const Table *t, const ZPVar *v, int64_t count, ZPVar *out) {
  const PeIvl ivl = pe_ivl(t);
  const int32_t key_tid = pe_key_tid(t);
  const int64_t amount = pe_mul(count, ivl.per);
  ZPVar args[2] = {};
  args[0].flags = VAR_NOTNULL | VAR_BYPTR;
  args[0].val.ptr = const_cast<char *>(var_data(v));
  args[0].len = v->len;
  args[1].flags = VAR_NOTNULL;
  if (ivl.tid == TID_D2S) {
    args[1].len = 8;
    args[1].val.i8 = amount;
  } else {
    if (amount < INT32_MIN || amount > INT32_MAX) pe_out_of_range();
    const auto a32 = static_cast<int32_t>(amount);
    args[1].len = 4;
    std::memcpy(args[1].val.bytes, &a32, 4);
  }
  TypeID types[2] = {key_tid, ivl.tid};
  SysFuncArgs a{2, types, args};
  pe_adder(key_tid, ivl.tid)(&a, out);
  if (var_is_null(out)) zp_raise(ZP_ERROR, ERR_NO_PARTI);
}

// Contract: m starts at floor(units between base and key / units per
// interval) + 1, at least 1; that is exact for days and microseconds, and
// for months off by at most one step (the day of the month decides), which
// the corrections below take back.
void ext_parti_bound(const Table *t, const ZPVar *base, const ZPVar *key, ZPVar *bound) {
  const PeIvl ivl = pe_ivl(t);
  const int32_t key_tid = pe_key_tid(t);
  // The bound is the first of base + 1 interval, + 1 interval again, ...
  // above the key. Months added to a day after the 28th are held to the
  // length of the month reached, and the next step starts from that lower
  // day, so those steps are taken one at a time until no more can be held:
  // the day is the 28th or below, or twelve steps went by without one (the
  // months reached then recur). From there every step adds the same whole
  // months, and the count is computed at once.
  PeCell held;  // the value the single steps reached, when any
  if (ivl.unit == PE_MONTHS) {
    for (int i = 0; i < 12 && pe_tm(key_tid, base).day > 28; i++) {
      PeCell next;
      add_parti_interval(t, base, 1, &next.v);
      if (pe_cmp(t, &next.v, key) > 0) {
        var_free(bound);
        *bound = next.v;
        next.v = ZPVar{};
        return;
      }
      std::swap(held.v, next.v);
      base = &held.v;
    }
  }
  int64_t m = pe_floor_div(pe_units_between(key_tid, ivl.unit, base, key), ivl.per) + 1;
  if (m < 1) m = 1;
  PeCell b;
  add_parti_interval(t, base, m, &b.v);
  while (pe_cmp(t, &b.v, key) <= 0) {
    var_free(&b.v);
    b.v = ZPVar{};
    add_parti_interval(t, base, ++m, &b.v);
  }
  while (m > 1) {
    PeCell below;
    add_parti_interval(t, base, m - 1, &below.v);
    if (pe_cmp(t, &below.v, key) <= 0) break;
    std::swap(b.v, below.v);
    m--;
  }
  var_free(bound);
  *bound = b.v;
  b.v = ZPVar{};
}

void ext_parti_texts(const Table *t, const ZPVar *b, char *name, size_t name_cap, char *val, size_t val_cap) {
  const int32_t key_tid = pe_key_tid(t);
  tagDateTime tm{};
  char text[96];
  if (key_tid == TID_DATE) {
    const int32_t days = date_val(b);
    std::snprintf(name, name_cap, "EXT_PART_%d", days);
    date2tm(days, &tm);
    tm2str(tm, text, sizeof text, "YYYY-MM-DD");
  } else {
    const int64_t us = dt_val(b);
    std::snprintf(name, name_cap, "EXT_PART_%lld", static_cast<long long>(us / 1000000));
    dt2tm(us, &tm);
    tm2str(tm, text, sizeof text, nullptr);
  }
  std::snprintf(val, val_cap, "'%s'", text);
}

// ---- the interval check of routing ------------------------------------------------

// Contract: the caller holds the automatic partition lock in S and holds it
// in S again afterwards, also when an error passes (an extension that
// fails gives its X back). Partition r above auto_parti_no covers the key
// when bound(r) - one interval <= key; otherwise, and above the last
// bound, the lock goes to X and, unless another session added a partition
// meanwhile (parti_num changed: the key is routed again over the new
// bounds), the partition is created. The result is the key's routing over
// the bounds after the extension, -1 when none takes it.
int chk_ext_part(Table *t, int r, Key *key) {
  if (r >= 0 && r <= t->auto_parti_no) return r;
  if (key->n < 1 || var_is_null(&key_col(key, 0)->val)) zp_raise(ZP_ERROR, ERR_NO_PARTI);
  // A definition no interval can extend is refused before any lock moves.
  pe_ivl(t);
  pe_key_tid(t);
  ZPVar *v = &key_col(key, 0)->val;
  const uint64_t id = auto_parti_lock_id(t->db_id, t->obj_id);
  enum { HELD_S, HELD_NONE, HELD_X } held = HELD_S;
  try {
    int seen = t->parti_num;
    for (;;) {
      if (r >= 0 && r <= t->auto_parti_no) break;
      if (r >= 0) {
        PeCell low;
        add_parti_interval(t, pe_bound_val(t, r), -1, &low.v);
        if (pe_cmp(t, &low.v, v) <= 0) {
          if (held == HELD_S) return r;
          break;
        }
      }
      if (held == HELD_S) {
        gunlock(id, LOCK_S);
        held = HELD_NONE;
        glock(id, LOCK_X, -1);
        held = HELD_X;
      }
      if (t->parti_num == seen) {
        extend_table_parti(t, r, v);
        break;
      }
      // Another session added a partition while the lock was free.
      seen = t->parti_num;
      r = get_parti_no(t, key);
    }
    if (held == HELD_X) {
      gunlock(id, LOCK_X);
      held = HELD_NONE;
    }
    glock(id, LOCK_S, -1);
    held = HELD_S;
  } catch (...) {
    if (held == HELD_X) gunlock(id, LOCK_X);
    if (held != HELD_S) glock(id, LOCK_S, -1);
    throw;
  }
  return get_parti_no(t, key);
}

// ---- extension ---------------------------------------------------------------------

// Contract: q = r, or parti_num when r < 0; the bound is computed from
// bound(q - 1) (1142 when it has no value); a bound that would reach
// bound(r) adds nothing. Interval tables have no sub-partitions and are
// heap tables (DDL refuses the others; 245 here).
void extend_table_parti(Table *t, int r, ZPVar *key) {
  if (t->subparti_type != PARTI_NONE || t->table_type != TAB_HEAP) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  const int old_num = t->parti_num;
  const int p = r >= 0 ? r : old_num;
  PeCell b;
  ext_parti_bound(t, pe_bound_val(t, p - 1), key, &b.v);
  if (r >= 0 && pe_cmp(t, &b.v, pe_bound_val(t, r)) >= 0) return;
  char name[48], val[112];
  ext_parti_texts(t, &b.v, name, sizeof name, val, sizeof val);
  struct Vecs {
    XVector<int> ids;
    XVector<unsigned int> gstos;
    XVector<unsigned short> nodes;
    ~Vecs() {
      ids.clear();
      gstos.clear();
      nodes.clear();
    }
  } vs;
  pe_catalog_extend(t, r, p, old_num, name, val, vs.ids, vs.gstos);
  const int db = t->db_id, tid = t->obj_id;
  on_extend_parti(static_cast<unsigned short>(my_node_id), db, tid, p, old_num, name, val, vs.ids, vs.gstos);
  // The other nodes holding the table open: this master's own registry, or
  // the registry of the master owning the table's stores.
  const CluNode *me = clu_node(my_node_id);
  if (me != nullptr && (me->flags & (NODE_ROLE_M | NODE_MASTER_OUT)) == NODE_ROLE_M) {
    get_listen_tab(static_cast<unsigned short>(my_node_id), db, tid, vs.nodes);
  } else {
    const int master = gsto_acting_master(gsto_key_group(pe_obj_key(t)));
    rfc_get_listen_tab(static_cast<unsigned short>(master), db, tid, vs.nodes);
  }
  if (vs.nodes.count > 0) rmc_extend_parti(vs.nodes, db, tid, p, old_num, name, val, vs.ids, vs.gstos);
}

// Contract: steps as in parti_ext.h. The table grows only when it still has
// old_num partitions (else one "on_extend_parti" trace); a position outside
// 0 .. old_num or fewer stores than the data and LOB stores apply nothing.
// An index is extended only when the table has the partition; the i-th id
// pairs with store 1 + lob_num + i. Any error is caught and traced.
bool on_extend_parti(unsigned short node, int db, int table_id, int p, int old_num, char *name, char *val,
                     XVector<int> &index_ids, XVector<unsigned int> &gstos) {
  ZPDBObj *o = cache_get_obj(db, table_id);
  if (o == nullptr || o->obj_type != OBJ_TABLE) return false;
  auto *t = static_cast<Table *>(o);
  if (t->auto_parti_type == 0) return false;
  if (p < 0 || p > old_num || gstos.count < 1 + t->lob_num || name == nullptr || val == nullptr) return false;
  PeArrays old;
  bool ok = true;
  if (t->parti_num == old_num) {
    try {
      pe_grow_table(t, p, old_num, name, val, gstos, old);
    } catch (const ZPEx &e) {
      reg_sys_trace("ExtPartErr", "table %s part(%d) not applied, error %d", t->name, p, e.number);
      return false;
    }
  } else {
    reg_sys_trace("on_extend_parti", "table %s old_part_num(%d) tab_part_num(%d) new_part_name(%s) from node(%d) failed",
                  t->name, old_num, t->parti_num, name, static_cast<int>(node));
  }
  for (int i = 0; i < index_ids.count; i++) {
    const int xid = index_ids[i];
    const int at = 1 + t->lob_num + i;
    Index *x = get_index(t, xid);
    if (x == nullptr || !pe_extended(x)) {
      reg_sys_trace("ExtPartErr", "Extended idx(%d) not existed", xid);
      ok = false;
      continue;
    }
    if (x->parti_num == old_num + 1) {
      reg_sys_trace("ExtPartWarning", "idx(%d) part_no(%d) part_num(%d) already extend", xid, p, old_num + 1);
      continue;
    }
    if (at >= gstos.count || x->parti_num != old_num || t->parti_num != old_num + 1 ||
        !pe_grow_index(t, x, p, old_num, gstos[at])) {
      reg_sys_trace("ExtPartErr", "Open extended idx(%d) part(%d) failure", xid, p);
      ok = false;
    }
  }
  if (old.gsto_nos != nullptr) {
    pe_settle_indexes(t);
    old.free_arrays();
  }
  return ok;
}

// Contract: the opened tables are listed under tables_lock; each is then
// checked under its object lock and its automatic partition lock (S), when
// it is still the cached table of its ids.
void test_extend_table_parti(void *) {
  struct Item {
    int db, id;
    Table *t;
  };
  std::vector<Item> items;
  {
    MutexGuard g(&tables_lock);
    if (Table *first = opened_tables) {
      Table *t = first;
      do {
        if (t->auto_parti_type != 0) items.push_back({t->db_id, t->obj_id, t});
        t = t->open_next;
      } while (t != nullptr && t != first);
    }
  }
  for (const Item &it : items) {
    PeGLock obj(tab_obj_lock_id(it.db, it.id), LOCK_S);
    PeGLock ap(auto_parti_lock_id(it.db, it.id), LOCK_S);
    if (cache_get_obj(it.db, it.id) != it.t) continue;
    Table *t = it.t;
    for (int p = 0; p < t->parti_num; p++)
      if (t->parti_vals == nullptr || t->parti_vals[p] == nullptr)
        reg_sys_trace("CHK_PARTI", "tab:%s,parti_num %d,no %d is null", t->name, t->parti_num, p);
  }
}
