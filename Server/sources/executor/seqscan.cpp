// Table access operators and the sequential scan: see seqscan.h.
#include "executor/seqscan.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "executor/expr_build.h"
#include "executor/ejcreate_iface.h"
#include "executor/idxfetch.h"
#include "executor/prun.h"
#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "parser/eval_nodes.h"
#include "storage/btlet.h"
#include "storage/expr_iface.h"
#include "storage/gstore_lookup.h"
#include "storage/rowpos.h"
#include "txn/glock.h"
#include "txn/lock.h"
#include "types/registry.h"
#include "types/ttype.h"
#include "types/type_table.h"

int tabscan_retry_ms = 100;

namespace {

constexpr int ERR_NOT_INDEXABLE = 564;    // the column's type has no "="
constexpr int ERR_TABLE_GONE = 1126;      // the table was dropped or is no longer valid
constexpr int ERR_STORE_MIGRATED = 1148;  // the store moved; the transaction is to start again
constexpr int kMaxRestarts = 1000;

// The copy a scan of the given read mode reads: any copy (mode with 1, or
// mode 3 without enable_read_copy2) or the major copy.
void real_choose(uint32_t g, int mode, uint16_t &node, uint32_t &sto) {
  if (enable_read_copy2 ? (mode & 1) != 0 : mode == 3) {
    get_copy_info2(g, node, sto, enable_read_copy2 ? mode : 3);
    return;
  }
  uint32_t split = 0;
  get_major_info(g, node, sto, split);
}
void real_major(uint32_t g, uint16_t &node, uint32_t &sto) {
  uint32_t split = 0;
  get_major_info(g, node, sto, split);
}
void real_reget(uint32_t g) { reget_gstore(g); }

int parti_count(const Table *t) { return t->parti_type != 0 && t->parti_num > 0 ? t->parti_num : 1; }
int subparti_count(const Table *t) { return t->subparti_type != 0 && t->subparti_num > 0 ? t->subparti_num : 1; }
uint32_t first_gstore(const Table *t, int flat) { return t->gsto_nos ? t->gsto_nos[flat] : t->gsto_no; }
bool parti_online(const Table *t, int p) {
  return t->parti_type == 0 || !t->parti_online || (t->parti_online[p / 8] & (1u << (p % 8))) != 0;
}

// A private copy of an automatically partitioned table's record, made under
// the partition-map lock: identity, partition definition, names, bound
// array, on-line bitmap and first global stores (sub-partition data
// included), in the current memory context. The column descriptors and
// the bounds are shared.
Table *copy_parti_map(const Table *t) {
  MemCtx *m = curr_mem();
  auto *c = static_cast<Table *>(mc_alloc0(m, sizeof(Table)));
  c->db_id = t->db_id;
  c->schema_id = t->schema_id;
  c->obj_id = t->obj_id;
  c->name = t->name;
  c->obj_type = 5;
  c->table_type = t->table_type;
  c->field_num = t->field_num;
  c->fields = t->fields;
  c->cset_id = t->cset_id;
  c->slow_modify = t->slow_modify;
  c->auto_parti_type = t->auto_parti_type;
  c->parti_type = t->parti_type;
  c->parti_num = t->parti_num;
  c->parti_key_num = t->parti_key_num;
  c->parti_keys = t->parti_keys;
  c->subparti_type = t->subparti_type;
  c->subparti_num = t->subparti_num;
  c->subparti_names = t->subparti_names;
  c->subparti_key_num = t->subparti_key_num;
  c->subparti_keys = t->subparti_keys;
  c->subparti_vals = t->subparti_vals;
  int pn = parti_count(t), sn = subparti_count(t);
  // The bounds stay with the table; the array of them is replaced (and the
  // old one freed) when a partition is added.
  if (t->parti_vals) {
    c->parti_vals = static_cast<Key **>(mc_alloc0(m, sizeof(Key *) * static_cast<size_t>(pn)));
    std::memcpy(c->parti_vals, t->parti_vals, sizeof(Key *) * static_cast<size_t>(pn));
  }
  if (t->parti_names) {
    c->parti_names = static_cast<char **>(mc_alloc0(m, sizeof(char *) * static_cast<size_t>(pn)));
    std::memcpy(c->parti_names, t->parti_names, sizeof(char *) * static_cast<size_t>(pn));
  }
  if (t->parti_online) {
    size_t bytes = static_cast<size_t>(pn + 7) / 8;
    c->parti_online = static_cast<uint8_t *>(mc_alloc0(m, bytes));
    std::memcpy(c->parti_online, t->parti_online, bytes);
  }
  size_t flat = static_cast<size_t>(pn) * static_cast<size_t>(sn);
  c->gsto_nos = static_cast<uint32_t *>(mc_alloc0(m, sizeof(uint32_t) * flat));
  for (size_t i = 0; i < flat; i++) c->gsto_nos[i] = first_gstore(t, static_cast<int>(i));
  return c;
}

void free_parti_map(Table *c) {
  mc_free(c->parti_names);
  mc_free(c->parti_vals);
  mc_free(c->parti_online);
  mc_free(c->gsto_nos);
  mc_free(c);
}

}  // namespace

Table *copy_auto_parti_map(const Table *t) {
  uint64_t id = auto_parti_lock_id(t->db_id, t->obj_id);
  glock(id, LOCK_S, -1);
  Table *c = nullptr;
  try {
    c = copy_parti_map(t);
  } catch (...) {
    gunlock(id, LOCK_S);
    throw;
  }
  gunlock(id, LOCK_S);
  return c;
}

void free_auto_parti_map(Table *copy) { free_parti_map(copy); }

const CopyChoice tabscan_copy_default = {real_choose, real_major, real_reget};
CopyChoice tabscan_copy = tabscan_copy_default;

// ---- TabScan ------------------------------------------------------------------------

TabScan::TabScan(int32_t node_tag, int32_t state_size, Table *t, Eval **tgts, int n, Eval *filt, Eval *resid,
                 bool lock, bool newest)
    : Scan(node_tag, state_size),
      db_id(t ? t->db_id : 0),
      table_id(t ? t->obj_id : 0),
      index_id(0),
      table(t),
      index(nullptr),
      parti_bounds(0),
      parti_low(nullptr),
      parti_high(nullptr),
      subparti_bounds(0),
      sub_low(nullptr),
      sub_high(nullptr),
      residual(resid),
      clip(nullptr),
      plan_mem(nullptr) {
  targets = tgts;
  target_num = n;
  filter = filt;
  lock_rows = lock ? 1 : 0;
  read_newest = newest ? 1 : 0;
  read_in_place = !newest && !lock ? 1 : 0;
}

void TabScan::keep_bounds(IKey *plow, IKey *phigh, int pnum, IKey *slow, IKey *shigh, int snum) {
  parti_bounds = pnum;
  parti_low = plow;
  parti_high = phigh;
  subparti_bounds = snum;
  sub_low = slow;
  sub_high = shigh;
}

void TabScan::keep_ids(int db, int tab_id) {
  db_id = db;
  table_id = tab_id;
  parallel = 1;
}

void TabScan::share_rule() {
  if (table && (table->temp_type != 0 || table->compile_tmp)) table = nullptr;
}

int TabScan::read_mode(const Table *t) const {
  int mode = (!lock_rows && !read_newest) ? 1 : 0;
  if (t && t->slow_modify) mode |= 2;
  return mode;
}

bool TabScan::pass_residual(char *ws) const { return cond_holds(residual, ws); }

Table *TabScan::resolve_table() const {
  Table *t = table ? table : open_table(db_id, table_id, LOCK_NONE);
  if (!t || t->dropped) zp_raise(3, ERR_TABLE_GONE);
  return t;
}

namespace {

// A total order of lower bounds for sorting: per item, an open end below
// every value below, one above every value above (two equal open ends are
// equal there); values by their type's compare (NULL as no data of length
// 0), reversed for a descending item. The type of the last item compared is
// kept, as the items of one column mostly share it.
struct LowOrder {
  int32_t tid = -1;
  const TType *ty = nullptr;
  int operator()(const Key *a, const Key *b) {
    for (int j = 0; j < a->n; j++) {
      const KeyCol *ca = key_col(a, j), *cb = key_col(b, j);
      if (ca->marker != 0 || cb->marker != 0) {
        if (ca->marker != cb->marker) return ca->marker < cb->marker ? -1 : 1;
        continue;
      }
      if (ca->type != tid) {
        ty = get_type(ca->type);
        tid = ca->type;
      }
      if (!ty || !ty->compare) zp_raise(3, ERR_NO_SUPPORT);
      bool an = var_is_null(&ca->val), bn = var_is_null(&cb->val);
      int r = ty->compare(an ? nullptr : var_data(&ca->val), an ? 0 : static_cast<int>(ca->val.len),
                          bn ? nullptr : var_data(&cb->val), bn ? 0 : static_cast<int>(cb->val.len));
      if (r != 0) return (ca->type & 0x8000) ? -r : r;
    }
    return 0;
  }
};

}  // namespace

// Contract: the n evaluated ranges [lo i, hi i] (key arrays of room
// columns) become their union: intervals in ascending order of their lower
// bounds that neither overlap nor touch; *count receives their number. The
// ranges are ordered by their lower bounds, then each joins the interval
// before it when that interval's upper bound is not below its lower bound
// (key_cmp: the first operand's markers and type decide), raising the upper
// bound when its own is above. The keys stay in their arrays; those no
// interval keeps are freed and the kept ones packed to the front.
void merge_key_ranges(Key *lo, Key *hi, int n, int room, int *count) {
  thread_local std::vector<int> keep;
  keep.resize(2 * static_cast<size_t>(n));
  int *il = keep.data(), *ih = il + n;
  const size_t ks = key_size(room);
  auto L = [&](int i) { return reinterpret_cast<Key *>(reinterpret_cast<char *>(lo) + ks * static_cast<size_t>(i)); };
  auto H = [&](int i) { return reinterpret_cast<Key *>(reinterpret_cast<char *>(hi) + ks * static_cast<size_t>(i)); };
  thread_local std::vector<int> order;
  order.resize(static_cast<size_t>(n));
  for (int i = 0; i < n; i++) order[static_cast<size_t>(i)] = i;
  LowOrder cmp;
  std::sort(order.begin(), order.end(), [&](int a, int b) { return cmp(L(a), L(b)) < 0; });
  int m = 0;
  for (int r : order) {
    if (m > 0 && key_cmp(H(ih[m - 1]), L(r)) >= 0) {
      if (key_cmp(H(r), H(ih[m - 1])) > 0) ih[m - 1] = r;
      continue;
    }
    il[m] = ih[m] = r;
    m++;
  }
  // Pack: the kept keys move to positions 0 .. m-1 of their arrays.
  thread_local std::vector<char> tmp;
  thread_local std::vector<char> kept;
  auto pack = [&](Key *arr, const int *keep) {
    tmp.resize(ks * static_cast<size_t>(m));
    kept.assign(static_cast<size_t>(n), 0);
    for (int i = 0; i < m; i++) {
      std::memcpy(tmp.data() + ks * static_cast<size_t>(i), key_at(arr, keep[i], room), ks);
      kept[static_cast<size_t>(keep[i])] = 1;
    }
    for (int i = 0; i < n; i++) {
      if (kept[static_cast<size_t>(i)]) continue;
      Key *k = key_at(arr, i, room);
      for (int j = 0; j < room; j++) var_free(&key_col(k, j)->val);
    }
    std::memcpy(static_cast<void *>(arr), tmp.data(), ks * static_cast<size_t>(m));
    std::memset(reinterpret_cast<char *>(arr) + ks * static_cast<size_t>(m), 0, ks * static_cast<size_t>(n - m));
  };
  pack(lo, il);
  pack(hi, ih);
  *count = m;
}

// Contract: for the partition key, then the sub-partition key: with at
// least one bound pair, the pairs are evaluated in this execution (bound
// expressions see the parameters and outer rows of the moment) and merged
// into the state's interval list (merge_key_ranges); without pairs that key's
// list stays empty. Descending columns do not occur in partition keys.
void TabScan::init_parti_keys(char *ws) {
  TabState *s = tab_state(ws);
  free_parti_keys(ws);
  if (parti_bounds > 0 && parti_low && parti_high) {
    s->parti_room = parti_low->num > 0 ? parti_low->num : 0;
    s->parti_ranges = parti_bounds;  // every key is freed should an evaluation fail
    ikey_eval_ranges(parti_low, parti_high, parti_bounds, s->parti_room, nullptr, &s->parti_low, &s->parti_high, ws);
    merge_key_ranges(s->parti_low, s->parti_high, parti_bounds, s->parti_room, &s->parti_ranges);
  }
  if (subparti_bounds > 0 && sub_low && sub_high) {
    s->sub_room = sub_low->num > 0 ? sub_low->num : 0;
    s->subparti_ranges = subparti_bounds;
    ikey_eval_ranges(sub_low, sub_high, subparti_bounds, s->sub_room, nullptr, &s->sub_low, &s->sub_high, ws);
    merge_key_ranges(s->sub_low, s->sub_high, subparti_bounds, s->sub_room, &s->subparti_ranges);
  }
}

void TabScan::free_parti_keys(char *ws) {
  TabState *s = tab_state(ws);
  key_array_free(s->parti_low, s->parti_ranges, s->parti_room);
  key_array_free(s->parti_high, s->parti_ranges, s->parti_room);
  key_array_free(s->sub_low, s->subparti_ranges, s->sub_room);
  key_array_free(s->sub_high, s->subparti_ranges, s->sub_room);
  s->parti_ranges = s->subparti_ranges = 0;
}

// ---- SeqScan -----------------------------------------------------------------------

// The storage scan copies the operator's targets, lock-rows, read-newest
// and read-in-place; it gets no filter when the filter is a constant, which
// the constant guard of begin settles once per execution.
#define SEQ_STORE_ARGS(tgts, n, filt, lock, in_place) \
  tgts, n, is_const_expr(filt) ? nullptr : (filt), lock, in_place

SeqScan::SeqScan(MemCtx *ctx, Table *t, Eval **tgts, int n, IKey *plow, IKey *phigh, int pnum, IKey *slow,
                 IKey *shigh, int snum, PartiClip *pclip, Eval *filt, Eval *resid, bool lock, uint16_t step,
                 uint16_t input)
    : TabScan(TAG_SEQ_SCAN, 0, t, tgts, n, filt, resid, lock, false),
      useq(SEQ_STORE_ARGS(tgts, n, filt, lock, !lock)),
      store(&useq) {
  keep_bounds(plow, phigh, pnum, slow, shigh, snum);
  clip = pclip;
  share_rule();
  setup(ctx, step, input);
}

SeqScan::SeqScan(MemCtx *ctx, Table *t, Eval **tgts, int n, Eval *filt, Eval *resid, bool lock, bool newest)
    : TabScan(TAG_SEQ_SCAN, 0, t, tgts, n, filt, resid, lock, newest),
      useq(SEQ_STORE_ARGS(tgts, n, filt, lock, !newest && !lock)),
      store(&useq) {
  setup(ctx, 0, 0);
}

SeqScan::SeqScan(MemCtx *ctx, int db, int tab_id, Eval **tgts, int n, IKey *plow, IKey *phigh, int pnum,
                 IKey *slow, IKey *shigh, int snum, Eval *filt, Eval *resid, bool lock, uint16_t step,
                 uint16_t input)
    : TabScan(TAG_SEQ_SCAN, 0, nullptr, tgts, n, filt, resid, lock,
              false),
      useq(SEQ_STORE_ARGS(tgts, n, filt, lock, !lock)),
      store(&useq) {
  keep_ids(db, tab_id);
  keep_bounds(plow, phigh, pnum, slow, shigh, snum);
  setup(ctx, step, input);
}

SeqScan::SeqScan(MemCtx *ctx, Table *t, Eval **tgts, int n, ZPVar *key, int col, bool lock, bool newest)
    : TabScan(TAG_SEQ_SCAN, 0, t, tgts, n, nullptr, nullptr, lock, newest),
      useq(tgts, n, nullptr, lock, !newest && !lock),
      store(&useq) {
  setup(ctx, 0, 0);
  if (key) add_key(col, key);
}

#undef SEQ_STORE_ARGS

void SeqScan::setup(MemCtx *ctx, uint16_t step, uint16_t input) {
  plan_mem = ctx;
  step_no = step;
  input_no = input;
  useq.read_newest = read_newest;
  // The storage scan's slice comes first (reserved by its constructor); the
  // operator's own follows it.
  ws_off = ws_reserve(static_cast<int32_t>(sizeof(SeqScanState)));
}

// Contract: "column = value" from a constant of the value with the column's
// type, the column and the "=" of that type on both sides (564 naming the
// column when there is none); the condition becomes the filter or is joined
// behind it with AND, and the storage scan reads the same node. Needs the
// table handle.
void SeqScan::add_key(int col, ZPVar *value) {
  if (!table || col < 0 || col >= table->field_num) zp_raise(3, ERR_NO_SUPPORT);
  const Field &f = table->fields[col];
  Operator *op = f.type ? get_operator("=", f.type, f.type) : nullptr;
  if (!op) zp_raise(3, ERR_NOT_INDEXABLE, f.name ? f.name : "");
  Eval *c = make_const_node(plan_mem, value, f.type->type_id);
  Eval *v = make_field_val(plan_mem, table, col, 0, 0);
  Eval *cond = make_oper_node(plan_mem, op, v, c, nullptr);
  filter = filter ? make_bool_and(plan_mem, filter, cond) : cond;
  useq.filter = filter;
}

// Contract: clears the state, primes the storage scan (its target cells,
// the operator's read-in-place flag) and resolves the table of this
// execution (1126 when there is none or it was dropped). An automatically partitioned table is read through a
// private copy of its partition map, made under the map's cluster-wide lock
// (shared), so partitions added meanwhile are not seen.
void SeqScan::init(char *ws) {
  SeqScanState *s = st(ws);
  if (s->tab.table_copied && s->tab.table) free_parti_map(s->tab.table);
  free_parti_keys(ws);
  std::memset(static_cast<void *>(s), 0, sizeof(SeqScanState));
  // The planner may have cleared read-in-place after construction (a data
  // change, a statement that draws sequence values): the storage scan
  // follows the operator.
  store->read_in_place = read_in_place;
  store->init(ws);
  Table *t = resolve_table();
  if (t->auto_parti_type != 0) {
    uint64_t id = auto_parti_lock_id(t->db_id, t->obj_id);
    glock(id, LOCK_S, -1);
    try {
      t = copy_parti_map(t);
    } catch (...) {
      gunlock(id, LOCK_S);
      throw;
    }
    gunlock(id, LOCK_S);
    s->tab.table_copied = 1;
  }
  s->tab.table = t;
}

bool SeqScan::switch_parti(char *ws) {
  SeqScanState *s = st(ws);
  const Table *t = s->tab.table;
  int pn = parti_count(t), sn = subparti_count(t);
  bool sub = t->subparti_type != 0;
  auto enter = [&](int flat) -> bool {
    uint32_t first = first_gstore(t, flat);
    if (first == 0) return false;  // no store, no rows
    s->gsto = first;
    s->tail = get_tail_gstore(first, nullptr);
    return true;
  };
  for (;;) {
    if (sub && s->parti >= 0 && s->subparti + 1 < sn) {
      s->subparti++;
      if (!test_subparti_name(t, s->subparti, clip)) continue;
      if (s->tab.subparti_ranges > 0 &&
          !test_subparti_cond(t, s->tab.sub_low, s->tab.sub_high, s->tab.subparti_ranges, s->subparti))
        continue;
      if (enter(s->parti * sn + s->subparti)) return true;
      continue;
    }
    if (s->parti + 1 >= pn) return false;
    s->parti++;
    bool skip = !test_parti_name(t, s->parti, clip) || !parti_online(t, s->parti) ||
                (t->parti_type != 0 && s->tab.parti_ranges > 0 &&
                 !test_parti_cond(t, s->tab.parti_low, s->tab.parti_high, s->tab.parti_ranges, s->parti));
    if (sub) {
      // Its sub-partitions follow, unless the partition is skipped.
      s->subparti = skip ? sn - 1 : -1;
      continue;
    }
    s->subparti = 0;
    if (!skip && enter(s->parti)) return true;
  }
}

void note_skipped_store(const Table *t, uint32_t gsto) {
  reg_sys_trace("STORE_ERR", "tab=%s,gsto=%d not have marjor", t->name ? t->name : "", static_cast<int>(gsto));
  Thd *thd = curr_thd();
  if (thd->err_level > 1) {
    thd->err_level = 0;
    thd->err_no = 0;
  }
}

void begin_store_scan(UScan *store, char *ws, uint32_t gsto, uint16_t node, uint32_t sto) {
  UScanState *u = store->st(ws);
  for (int starts = 1;; starts++) {
    u->node = node;
    u->store_no = sto;
    if (store->begin(ws)) return;
    if (u->result != ERR_STORE_MIGRATED) zp_raise(3, u->result != 0 ? u->result : ERR_STORE_SWITCHING);
    if (starts > kMaxRestarts) zp_raise(3, ERR_STORE_MIGRATED);
    u->result = 0;
    usleep(static_cast<useconds_t>(tabscan_retry_ms) * 1000);
    tabscan_copy.reget(gsto);
    tabscan_copy.major(gsto, node, sto);
  }
}

// Contract (one store): the copy by the read mode; error 847 with
// seqscan_skip_err on writes the trace line, clears the saved error and
// moves on along the chain, then to the next partition (false when none is
// left); other errors propagate. A start that fails with 1148 (the copy is
// no longer the major one) is retried on the major copy 100 ms apart after
// refreshing the store record, and 1148 raised when the 1001st start fails;
// a start that fails with any other code raises it.
bool SeqScan::start_store(char *ws) {
  SeqScanState *s = st(ws);
  const Table *t = s->tab.table;
  for (;;) {
    uint16_t node = 0;
    uint32_t sto = 0;
    try {
      tabscan_copy.choose(s->gsto, read_mode(t), node, sto);
    } catch (const ZPEx &e) {
      if (e.number != ERR_STORE_SWITCHING || !seqscan_skip_err) throw;
      note_skipped_store(t, s->gsto);
      uint32_t nx = get_next_gstore(s->gsto, nullptr);
      if (nx != 0) {
        s->gsto = nx;
        continue;
      }
      if (t->parti_type != 0 && switch_parti(ws)) continue;
      return false;
    }
    begin_store_scan(store, ws, s->gsto, node, sto);
    return true;
  }
}

// Contract: row count 0 and the end of data of an earlier pass cleared, so
// that a scan begun again (without init) reads every row again; a constant
// filter that is not TRUE ends the operator at once (false, no storage
// touched); then the partition bounds are evaluated, the first partition to
// read is entered and the storage scan started on the copy of its first
// global store; nothing to read: false.
bool SeqScan::begin(char *ws) {
  SeqScanState *s = st(ws);
  s->tab.op.rows = 0;
  s->tab.op.done = 0;
  if (const_guard(ws, filter)) return false;
  s->parti = -1;
  s->gsto = ~0u;
  s->subparti = s->tab.table->subparti_type != 0 ? -1 : 0;
  init_parti_keys(ws);
  if (!switch_parti(ws) || !start_store(ws)) {
    s->tab.op.done = 1;
    return false;
  }
  return true;
}

bool SeqScan::next_parti(char *ws) {
  SeqScanState *s = st(ws);
  if (s->tab.table->parti_type == 0) return false;
  return switch_parti(ws) && start_store(ws);
}

// Contract: the done test and the interrupt word, then the row is counted;
// the rows of the current store that pass the residual filter come first;
// at its end the chain goes on with its next global store and at the end
// of the chain with the next partition. A chain that grew behind the tail
// recorded when its partition was entered ends there as well (the appended
// stores are not read) and the scan goes on with the next partition. After
// each new start the interrupt word is read once more. When no row is left
// the storage scan is stopped and false returned.
bool SeqScan::next(char *ws) {
  SeqScanState *s = st(ws);
  if (!row_step(ws, true)) return false;
  for (;;) {
    while (store->next(ws)) {
      s->tab.op.values = store->st(ws)->targets;
      if (!residual || pass_residual(ws)) return true;
    }
    store->stop(ws);
    uint32_t done_gsto = s->gsto;
    uint32_t nx = get_next_gstore(done_gsto, nullptr);
    bool moved;
    if (nx != 0 && done_gsto != s->tail) {
      s->gsto = nx;
      moved = start_store(ws);
    } else {
      moved = next_parti(ws);
    }
    if (!moved) {
      s->tab.op.done = 1;
      return false;
    }
    if (take_interrupt()) {
      stop(ws);
      zp_raise(4, ERR_ABORT);
    }
  }
}

void SeqScan::pause(char *ws) { store->pause(ws); }

void SeqScan::stop(char *ws) {
  store->stop(ws);
  free_parti_keys(ws);
}

// Contract: the storage scan's value cells go, then the table of this
// execution (a private copy is freed). Harmless when repeated.
void SeqScan::clean(char *ws) {
  SeqScanState *s = st(ws);
  store->clean(ws);
  free_parti_keys(ws);
  if (s->tab.table_copied && s->tab.table) free_parti_map(s->tab.table);
  s->tab.table_copied = 0;
  s->tab.table = nullptr;
  s->tab.op.values = nullptr;
}

// ---- parallel run ------------------------------------------------------------------

// Contract: the partitions from first to last, each skipped when it is off
// line (as the serial scan skips it), outside the clause or, for a
// partitioned table with bounds, outside them; within each, the
// sub-partitions likewise by clause and sub-partition bounds; then the
// chain from the entry's first global store to its end. The copy is the
// one the read mode chooses; 847 under seqscan_skip_err writes the trace
// line, clears the thread's saved error when its level is above 1 and goes
// on with the next store of the chain; other errors propagate.
void SeqScan::collect_tablets(char *ws, const Table *t, XVector<Tablet> &out) {
  TabState *s = tab_state(ws);
  const int pn = parti_count(t), sn = subparti_count(t);
  const bool sub = t->subparti_type != 0;
  const int mode = read_mode(t);
  for (int p = 0; p < pn; p++) {
    if (!test_parti_name(t, p, clip) || !parti_online(t, p)) continue;
    if (t->parti_type != 0 && s->parti_ranges > 0 &&
        !test_parti_cond(t, s->parti_low, s->parti_high, s->parti_ranges, p))
      continue;
    for (int sp = 0; sp < sn; sp++) {
      if (sub) {
        if (!test_subparti_name(t, sp, clip)) continue;
        if (s->subparti_ranges > 0 && !test_subparti_cond(t, s->sub_low, s->sub_high, s->subparti_ranges, sp))
          continue;
      }
      for (uint32_t g = first_gstore(t, p * sn + sp); g != 0; g = get_next_gstore(g, nullptr)) {
        uint16_t node = 0;
        uint32_t sto = 0;
        try {
          tabscan_copy.choose(g, mode, node, sto);
        } catch (const ZPEx &e) {
          if (e.number != ERR_STORE_SWITCHING || !seqscan_skip_err) throw;
          reg_sys_trace("STORE_ERR", "ej tab=%s,gsto=%d not have marjor", t->name ? t->name : "",
                        static_cast<int>(g));
          Thd *thd = curr_thd();
          if (thd->err_level > 1) {
            thd->err_level = 0;
            thd->err_no = 0;
          }
          continue;
        }
        out.add(Tablet{node, sto});
      }
    }
  }
}

// Contract (parallel run, see prun.h): the table of this execution is the
// kept handle or the one opened by ids (1126). Unless a constant filter
// that is not TRUE leaves it empty, the tablet list is gathered
// (collect_tablets) with the partition bounds of this execution, under the
// shared partition-map lock for an automatically partitioned table, and
// sorted by node, then store. Then:
//   - no tablet: one scan worker on this node over no stores, delivering
//     to the aim step; it is started and produces: 1;
//   - no residual filter: per node group, that node's scan workers (its
//     answer n) deliver to the aim step; slots 0 .. n - 1 are started and
//     produce: the sum of all n;
//   - a residual filter: per node group, scan workers deliver in turn to
//     filter workers one step up and are started; then every PE, in list
//     order, gets a filter worker applying the residual filter to the rows
//     of all scan workers and delivering to the aim step; those produce:
//     the PE count.
// The evaluated bounds are released before returning, also on failure;
// errors of the creation calls propagate (the collector cancels the
// workers already made).
int SeqScan::run(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t aim_step, PE consumer, int32_t mode,
                 int32_t key_num, Eval **keys, XVector<EjeNode> &start, XVector<EjeNode> *producers) {
  TabState *s = tab_state(ws);
  const PE me = local_pe();
  const auto aim = static_cast<uint16_t>(aim_step);
  const auto m = static_cast<uint8_t>(mode);
  Table *t = resolve_table();
  if (!s->table_copied) s->table = t;
  TabletList tabs;
  {
    struct KeysGuard {
      SeqScan *op;
      char *ws;
      ~KeysGuard() { op->free_parti_keys(ws); }
    } keys_guard{this, ws};
    const bool never = is_const_expr(filter) && !cond_holds(filter, ws);
    if (!never) {
      init_parti_keys(ws);
      PartiMapLock map_lock(t);
      collect_tablets(ws, t, tabs.v);
    }
  }
  XVector<Tablet> &v = tabs.v;
  sort_tablet_tab(v);
  if (v.count == 0) {
    rpc_cre_seqscan_ej(ws, me.node, query_id, step_no, aim, input_no, m, pe_num, pes, consumer, key_num, keys,
                       target_num, targets, filter, &v, 0, 0);
    eje_note(&start, me.node, step_no, 0);
    eje_note(producers, me.node, step_no, 0);
    return 1;
  }
  const auto filt_step = static_cast<uint16_t>(step_no + 1);
  int scan_workers = 0;
  for (int first = 0; first < v.count;) {
    int end = first;
    while (end < v.count && v[end].node == v[first].node) end++;
    const uint16_t node = v[first].node;
    int n;
    if (!residual)
      n = rpc_cre_seqscan_ej(ws, node, query_id, step_no, aim, input_no, m, pe_num, pes, consumer, key_num, keys,
                             target_num, targets, filter, &v, first, end - first);
    else
      n = rpc_cre_seqscan_ej(ws, node, query_id, step_no, filt_step, 1, DIST_TURN, pe_num, pes, no_pe(), 0,
                             nullptr, target_num, targets, filter, &v, first, end - first);
    for (int i = 0; i < n; i++) {
      eje_note(&start, node, step_no, static_cast<uint8_t>(i));
      if (!residual) eje_note(producers, node, step_no, static_cast<uint8_t>(i));
    }
    scan_workers += n;
    first = end;
  }
  if (!residual) return scan_workers;
  for (int i = 0; i < pe_num; i++) {
    rfc_cre_filt_ej(ws, pes[i], query_id, filt_step, aim, input_no, m, pe_num, pes, consumer, key_num, keys,
                    target_num, targets, residual, scan_workers);
    eje_note(producers, pes[i].node, filt_step, pes[i].slot);
  }
  return pe_num;
}
