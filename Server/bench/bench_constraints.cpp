// The cost of constraint enforcement in the table-row operations.
//
// Foreign-key inserts: 1,000,000 child rows (ID, PID) through
// insert_table_row, 10,000 per committed transaction, each probing a
// 10,000-row parent through its unique index; the anchor, run side by side,
// inserts the same rows into a child table of the same shape and indexes
// without the key. Goal: at least 0.6 times the unchecked rate.
//
// Cascaded deletes: 10,000 parents with 10 children each, deleted through
// delete_table_row with ON DELETE CASCADE (the children found by the
// prepared child scan over the child's index); the anchor deletes the
// children by their ROWIDs and then the parents, in tables without the key.
// Goal: at most 1.5 times the anchor's time.
//
// The row counts can be lowered with ZP_BENCH_ROWS (child rows of the
// insert runs) for a quick look; the figures quoted are for the defaults.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "bench_cata_env.h"
#include "catalog/cons.h"
#include "catalog/cscan.h"
#include "parser/nodes.h"
#include "catalog/cons_action.h"
#include "catalog/idx_rows.h"
#include "catalog/index.h"
#include "catalog/systab.h"
#include "catalog/tab_load.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/process.h"
#include "frame/thd.h"
#include "storage/gstore_ops.h"
#include "storage/record.h"
#include "txn/chkpt.h"
#include "txn/deadlock.h"
#include "txn/glock.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"
#include "types/cast.h"

namespace {

using bench_cata::begin_trans;

constexpr int kParents = 10000;
constexpr int kChildrenEach = 10;
constexpr int kBatch = 10000;
int g_index_id = 5001;

void put_row(const char *systab, const std::function<void(Record *, Table *)> &fill) {
  Table *t = get_sys_table(0, systab);
  Record *r = make_record(curr_mem(), t->field_num);
  fill(r, t);
  insert_table_row(t, r, 0);
}

// The catalog rows of a table of two INTEGER columns (the first NOT NULL)
// with one B-tree index on the column named by keys (unique or not), then
// the table loaded with it.
Table *define_table(int id, const char *name, const char *c0, const char *c1, const char *keys, bool unique) {
  TransCtl *b = begin_trans(false);
  const uint64_t key = (1ULL << 32) | static_cast<uint32_t>(id);
  uint32_t gno = create_gstore(key, 1, 0, 0, 0);
  put_row("SYS_OBJECTS", [&](Record *r, Table *t) {
    set_field_i4(r, t, "DB_ID", 1);
    set_field_i4(r, t, "USER_ID", 1);
    set_field_i4(r, t, "SCHEMA_ID", 1);
    set_field_i4(r, t, "OBJ_ID", id);
    set_field_str(r, t, "OBJ_NAME", name);
    set_field_i4(r, t, "OBJ_TYPE", 5);
    set_field_bool(r, t, "IS_SYS", 0);
    set_field_bool(r, t, "DROPED", 0);
  });
  put_row("SYS_TABLES", [&](Record *r, Table *t) {
    set_field_i4(r, t, "DB_ID", 1);
    set_field_i4(r, t, "USER_ID", 1);
    set_field_i4(r, t, "SCHEMA_ID", 1);
    set_field_i4(r, t, "TABLE_ID", id);
    set_field_str(r, t, "TABLE_NAME", name);
    set_field_i4(r, t, "TABLE_TYPE", 0);
    set_field_i4(r, t, "TEMP_TYPE", 0);
    set_field_i4(r, t, "FIELD_NUM", 2);
    set_field_i4(r, t, "HOTSPOT_NUM", 1);
    set_field_i4(r, t, "GSTO_NO", static_cast<int>(gno));
    set_field_i4(r, t, "ANA_POLICY", 1);
    set_field_i4(r, t, "COPY_NUM", 1);
    set_field_i4(r, t, "PCTFREE", 10);
    set_field_bool(r, t, "USE_CACHE", 1);
    set_field_bool(r, t, "ONLINE", 1);
    set_field_bool(r, t, "IS_SYS", 0);
    set_field_i4(r, t, "ZLS_PID", 0);
    set_field_bool(r, t, "ON_COMMIT_DEL", 0);
    set_field_bool(r, t, "ENA_TRANS", 1);
    set_field_bool(r, t, "ENA_LOGGING", 1);
    set_field_bool(r, t, "VALID", 1);
    set_field_bool(r, t, "REG_MODIFY", 0);
    set_field_bool(r, t, "SLOW_MODIFY", 0);
    set_field_i4(r, t, "ACL_MASK", 15);
    set_field_i8(r, t, "RECORD_NUM", 0);
    set_field_i4(r, t, "ENCRY_ID", 0);
    set_field_i4(r, t, "STO_ZONE", 0);
    set_field_i4(r, t, "COMPRESS_LEVEL", 0);
  });
  const char *names[] = {c0, c1};
  for (int i = 0; i < 2; i++) {
    put_row("SYS_COLUMNS", [&](Record *r, Table *t) {
      set_field_i4(r, t, "DB_ID", 1);
      set_field_i4(r, t, "TABLE_ID", id);
      set_field_str(r, t, "COL_NAME", names[i]);
      set_field_i4(r, t, "COL_NO", i);
      set_field_i4(r, t, "DOMAIN_ID", 0);
      set_field_str(r, t, "TYPE_NAME", "INTEGER");
      set_field_i4(r, t, "SCALE", -1);
      set_field_bool(r, t, "VARYING", 0);
      set_field_bool(r, t, "NOT_NULL", i == 0 ? 1 : 0);
      set_field_bool(r, t, "IS_SERIAL", 0);
      set_field_i4(r, t, "SERIAL_ID", 0);
      set_field_char(r, t, "TIMESTAMP_T", "n");
      set_field_i1(r, t, "ON_NULL", 0);
    });
  }
  const int index_id = g_index_id++;
  reg_index_info(1, id, index_id, "IDX", IDX_BTREE, create_gstore(key, 1, 0, 0, 0), 1, keys, 1, nullptr, nullptr,
                 nullptr, 0, false, false, unique, false, false, 0, 0, nullptr, 0, 0, nullptr);
  set_index_valid(1, index_id, IDX_VALID);
  tx_model->commit_trans(b);
  b = begin_trans(false);
  Table *tab = disk_open_table(1, 1, id, name);
  tx_model->commit_trans(b);
  if (tab == nullptr || tab->indexes == nullptr) std::abort();
  return tab;
}

int32_t *ints(MemCtx *ctx, int v) {
  auto *a = static_cast<int32_t *>(mc_alloc0(ctx, sizeof(int32_t) * 2));
  a[0] = v;
  return a;
}

// The foreign key child.PID -> parent.ID from both ends, as the loader
// links it: the probe record on the child, the action record (delete
// action del) with its prepared scan on the parent.
void link_fkey(Table *child, Table *parent, char del) {
  auto *f = static_cast<CheckFKey *>(mc_alloc0(child->mem, sizeof(CheckFKey)));
  f->kind = CONS_FKEY;
  f->enabled = f->valid = 1;
  f->name = mc_strdup(child->mem, "FK");
  f->ref_table_id = parent->obj_id;
  f->ref_tab_kind = TAB_HEAP;
  f->col_num = 1;
  f->cols = ints(child->mem, 1);
  f->ref_cols = ints(child->mem, 0);
  f->ref_index = static_cast<Index *>(lfirst(parent->indexes));
  f->match_type = 'U';
  child->fields[1].is_key = true;
  cons_publish(child, child->mem, f);
  auto *k = static_cast<FkeyCons *>(mc_alloc0(parent->mem, sizeof(FkeyCons)));
  k->kind = CONS_REFKEY;
  k->enabled = k->valid = 1;
  k->name = mc_strdup(parent->mem, "FK");
  k->ref_table_id = child->obj_id;
  k->col_num = 1;
  k->keys = ints(parent->mem, 0);
  k->ref_table = child;
  k->ref_cols = ints(parent->mem, 1);
  k->del_action = del;
  k->upd_action = 'n';
  TransCtl *b = begin_trans(false);
  k->scan = make_fkey_scan(parent, k);
  tx_model->commit_trans(b);
  cons_publish(parent, parent->mem, k);
}

Record *pair(int a, int b) {
  Record *r = make_record(curr_mem(), 2);
  std::memcpy(r->cols[0].val.bytes, &a, 4);
  r->cols[0].len = 4;
  r->cols[0].flags = VAR_NOTNULL;
  std::memcpy(r->cols[1].val.bytes, &b, 4);
  r->cols[1].len = 4;
  r->cols[1].flags = VAR_NOTNULL;
  return r;
}

// Inserts n rows (first + i, key(i)) into t, kBatch per transaction; the
// ROWIDs go to ids when given.
void load(Table *t, int first, int n, const std::function<int(int)> &key, std::vector<ROWID> *ids = nullptr) {
  TransCtl *b = nullptr;
  for (int i = 0; i < n; i++) {
    if (i % kBatch == 0) b = begin_trans(false);
    Record *r = pair(first + i, key(i));
    ROWID id = insert_table_row(t, r, 0);
    if (ids != nullptr) ids->push_back(id);
    mc_free(r);
    if (i % kBatch == kBatch - 1 || i == n - 1) tx_model->commit_trans(b);
  }
}

int child_rows() {
  const char *s = std::getenv("ZP_BENCH_ROWS");
  int n = s != nullptr ? std::atoi(s) : 0;
  return n > 0 ? n : 1000000;
}

Table *g_parent, *g_child_fk, *g_child_plain;

void env() {
  static std::once_flag once;
  std::call_once(once, [] {
    bench_cata::boot("constraints", 4096, 512);
    try {
      init_converts_map();
      init_glock_mgr(8192);
      init_global_dead_lock_checker(8192);
      sys_state = 1;
      std::thread([] { glock_msg_handle_daem(curr_thd()); }).detach();
      init_table_mgr();
      g_parent = define_table(2001, "P", "ID", "V", "\"ID\"", true);
      g_child_fk = define_table(2002, "C_FK", "ID", "PID", "\"ID\"", true);
      g_child_plain = define_table(2003, "C_PLAIN", "ID", "PID", "\"ID\"", true);
      link_fkey(g_child_fk, g_parent, 'n');
      load(g_parent, 0, kParents, [](int i) { return i; });
    } catch (const ZPEx &e) {
      std::fprintf(stderr, "bench set-up: error %d %s\n", e.number, curr_thd()->err_msg);
      std::abort();
    }
  });
}

void insert_children(benchmark::State &st, Table *const &child_slot) {
  env();
  Table *child = child_slot;
  const int n = child_rows();
  int first = 0;
  for (auto _ : st) {
    // The redo of the runs before goes to the data files first: no run waits
    // for room in the redo log.
    st.PauseTiming();
    forcibly_checkpoint(true);
    st.ResumeTiming();
    load(child, first, n, [](int i) { return i % kParents; });
    first += n;
  }
  st.SetItemsProcessed(st.iterations() * n);
}

void BM_InsertChildWithForeignKey(benchmark::State &st) { insert_children(st, g_child_fk); }
void BM_InsertChildWithoutKey(benchmark::State &st) { insert_children(st, g_child_plain); }

// Parents and children for one delete run: a fresh pair of tables (ids from
// 3001 on), the children indexed on PID; with the key, ON DELETE CASCADE.
struct DeleteSet {
  Table *parent, *child;
  std::vector<ROWID> parents, children;
};
DeleteSet make_delete_set(bool cascade) {
  static int next_id = 3001;
  DeleteSet s;
  char pn[16], cn[16];
  std::snprintf(pn, sizeof pn, "DP%d", next_id);
  std::snprintf(cn, sizeof cn, "DC%d", next_id + 1);
  s.parent = define_table(next_id, pn, "ID", "V", "\"ID\"", true);
  s.child = define_table(next_id + 1, cn, "ID", "PID", "\"PID\"", false);
  next_id += 2;
  if (cascade) link_fkey(s.child, s.parent, 'c');
  load(s.parent, 0, kParents, [](int i) { return i; }, &s.parents);
  load(s.child, 0, kParents * kChildrenEach, [](int i) { return i % kParents; }, &s.children);
  return s;
}

void delete_rows(Table *t, const std::vector<ROWID> &ids, const std::function<Record *(int)> &old) {
  TransCtl *b = nullptr;
  for (size_t i = 0; i < ids.size(); i++) {
    if (i % kBatch == 0) b = begin_trans(false);
    Record *r = old(static_cast<int>(i));
    delete_table_row(t, ids[i], r, 0);
    mc_free(r);
    if (i % kBatch == kBatch - 1 || i == ids.size() - 1) tx_model->commit_trans(b);
  }
}

void BM_DeleteParentsCascade(benchmark::State &st) {
  env();
  for (auto _ : st) {
    st.PauseTiming();
    DeleteSet s = make_delete_set(true);
    forcibly_checkpoint(true);
    st.ResumeTiming();
    delete_rows(s.parent, s.parents, [](int i) { return pair(i, i); });
  }
  st.SetItemsProcessed(st.iterations() * kParents);
}

void BM_DeleteChildrenThenParents(benchmark::State &st) {
  env();
  for (auto _ : st) {
    st.PauseTiming();
    DeleteSet s = make_delete_set(false);
    forcibly_checkpoint(true);
    st.ResumeTiming();
    delete_rows(s.child, s.children, [](int i) { return pair(i, i % kParents); });
    delete_rows(s.parent, s.parents, [](int i) { return pair(i, i); });
  }
  st.SetItemsProcessed(st.iterations() * kParents);
}

}  // namespace

BENCHMARK(BM_InsertChildWithoutKey)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_InsertChildWithForeignKey)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_DeleteChildrenThenParents)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_DeleteParentsCascade)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
