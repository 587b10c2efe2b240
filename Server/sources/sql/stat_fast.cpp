// Fast index analysis; see stat_fast.h.
#include "sql/stat_fast.h"

#include <cstdio>

#include "catalog/cata_reg.h"
#include "catalog/cscan.h"
#include "catalog/dbreg.h"
#include "catalog/ddl_notify_iface.h"
#include "catalog/index.h"
#include "catalog/systab_cols.h"
#include "catalog/tab_open.h"
#include "catalog/tab_stats.h"
#include "catalog/table.h"
#include "executor/stat_sample.h"
#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/thd.h"
#include "parser/nodes.h"
#include "sql/stat_analyze.h"
#include "sql/stat_merge.h"
#include "sql/stat_rlet_iface.h"
#include "storage/btidx.h"
#include "storage/btlet.h"
#include "storage/record.h"
#include "storage/rowpos.h"
#include "storage/txn_calls.h"
#include "txn/glock.h"
#include "types/cast.h"

namespace {

// A context of the index's analysis, freed however it ends.
struct FastMem {
  LinkMem *mem;
  FastMem() : mem(create_link_mem(curr_mem(), false)) {}
  ~FastMem() { destroy_mem_ctx(&mem->head); }
  FastMem(const FastMem &) = delete;
  FastMem &operator=(const FastMem &) = delete;
};

// The value as CHAR text (length -1) into out; false when the type has no
// conversion to text. The value itself is left as it is.
bool fast_to_text(const ZPVar &v, TypeID type, ZPVar *out) {
  ZPVar src{};
  var_set_bytes(&src, var_data(&v), v.len);
  *out = ZPVar{};
  const bool ok = convert_data(&src, type, out, TID_CHAR, -1);
  var_free(&src);
  return ok && !var_is_null(out);
}

// Writes the bounds (and, with all, the dispersion and repetition rate) of
// one column into its SYS_COLUMNS row, when the row exists.
void fast_write_column(Table *table, int column, const ZPVar &max, const ZPVar &min, bool has_bounds,
                       int64_t total, int64_t distinct, int interval, bool all) {
  MemCtx *ctx = curr_mem();
  Table *sys = cata_sys_table(SYSTAB_COLUMNS);
  ZPVar tab_key = cata_int_key(table->obj_id);
  ZPVar col_key = cata_int_key(column);
  CScanHold s(cscan_new(ctx, curr_thd()->db_id, sys, "TABLE_ID", &tab_key, true));
  s.get()->add_key("COL_NO", &col_key);
  if (!s.get()->begin() || !s.get()->next()) return;
  Record *rec = make_record(ctx, sys->field_num);
  const TypeID type = table->fields[column].type->type_id;
  if (table->fields[column].secret || table->encry_id != 0) {
    // SYS_COLUMNS is readable and kept in the clear: no value texts of a
    // secret column or an enciphered table.
    set_field_str(rec, sys, "MAX_VAL", nullptr);
    set_field_str(rec, sys, "MIN_VAL", nullptr);
  } else {
    ZPVar text{};
    if (has_bounds && fast_to_text(max, type, &text))
      set_field_data(rec, sys, "MAX_VAL", var_data(&text), static_cast<int>(text.len));
    var_free(&text);
    if (has_bounds && fast_to_text(min, type, &text))
      set_field_data(rec, sys, "MIN_VAL", var_data(&text), static_cast<int>(text.len));
    var_free(&text);
  }
  if (distinct != 0 && all) {
    const double f = static_cast<double>(total / distinct);
    const double g = interval;
    set_field_r8(rec, sys, "REPET_RATE", g * f * f / (g - 1 + f));
    set_field_r8(rec, sys, "DISPERSION", static_cast<double>(distinct));
  }
  s.get()->update(rec);
}

// Merges one column of every stream: counts the distinct values; the
// first value is the minimum and the last the maximum.
void fast_merge_column(Table *table, XVector<AnalyzePipe> &pipes, int column, int interval, bool all) {
  if (pipes.count == 0) return;
  TType *type = table->fields[column].type;
  int64_t total = 0;
  for (int i = 0; i < pipes.count; i++) total += analyze_pipe_read<int64_t>(pipes[i]);
  for (int i = 0; i < pipes.count; i++) analyze_pipe_next(pipes[i]);
  sort_analyze_pipes(pipes, type);
  ZPVar min{}, prev{};
  int64_t distinct = 0;
  bool has_prev = false;
  try {
    if (!var_is_null(&pipes[0].value)) var_set_bytes(&min, var_data(&pipes[0].value), pipes[0].value.len);
    while (!var_is_null(&pipes[0].value)) {
      const ZPVar &v = pipes[0].value;
      if (!has_prev || type->compare(var_data(&v), static_cast<int>(v.len), var_data(&prev),
                                     static_cast<int>(prev.len)) != 0) {
        distinct++;
        var_set_bytes(&prev, var_data(&v), v.len);
        has_prev = true;
      }
      analyze_pipe_next(pipes[0]);
      if (pipes.count > 1) resort_pipes(pipes, type);
    }
    fast_write_column(table, column, prev, min, has_prev, total, distinct, interval, all);
  } catch (ZPEx &) {
    var_free(&min);
    var_free(&prev);
    throw;
  }
  var_free(&min);
  var_free(&prev);
}

// The tablets of the major copies of the index's lets over all its
// partitions, sorted by node and store.
void fast_index_tablets(Table *table, Index *index, XVector<Tablet> &out) {
  AutoPartiSLock lock(table);
  const int parts = idx_parti_count(index);
  for (int p = 0; p < parts; p++) pick_btlets(index, p, out, 0);
}

// The cells of the bounds of one let (largest with max), read where the
// let's major copy lies.
void fast_let_bound(const Tablet &let, ZPVar *cells, int n, bool max) {
  if (let.node == my_node_id) {
    if (max)
      btlet_get_max_val(let.store, cells, n);
    else
      btlet_get_min_val(let.store, cells, n);
  } else if (max) {
    rlet_get_max_val(let.node, let.store, cells, n);
  } else {
    rlet_get_min_val(let.node, let.store, cells, n);
  }
}

// Keeps, per column key, the greatest (max) or smallest key value over the
// last (first) lets of the partitions, and copies it into the column's
// statistics in the table's own context.
void fast_pick_bounds(Table *table, Index *index, bool max) {
  const int n = index->key_num;
  if (n < 1) return;
  FastMem m;
  CurrMemScope in_mem(&m.mem->head);
  auto *cells = static_cast<ZPVar *>(mc_alloc0(curr_mem(), sizeof(ZPVar) * static_cast<size_t>(n)));
  auto *best = static_cast<ZPVar *>(mc_alloc0(curr_mem(), sizeof(ZPVar) * static_cast<size_t>(n)));
  const int parts = idx_parti_count(index);
  for (int p = 0; p < parts; p++) {
    XVector<Tablet> lets;
    pick_btlets(index, p, lets, 0);
    if (lets.count == 0) continue;
    const Tablet let = max ? lets[lets.count - 1] : lets[0];
    lets.clear();
    fast_let_bound(let, cells, n, max);
    for (int k = 0; k < n; k++) {
      const IdxField &f = index->fields[k];
      if (f.func_expr != nullptr || var_is_null(&cells[k])) continue;
      if (!var_is_null(&best[k])) {
        const int c = f.compare(var_data(&cells[k]), static_cast<int>(cells[k].len), var_data(&best[k]),
                                static_cast<int>(best[k].len));
        if (max ? c <= 0 : c >= 0) continue;
      }
      var_set_bytes(&best[k], var_data(&cells[k]), cells[k].len);
    }
  }
  CurrMemScope in_table(table->mem);
  for (int k = 0; k < n; k++) {
    const IdxField &f = index->fields[k];
    if (f.func_expr != nullptr || var_is_null(&best[k]) || f.field_no < 0 || f.field_no >= table->field_num) continue;
    Field &col = table->fields[f.field_no];
    ZPVar &dst = max ? col.max_val : col.min_val;
    // The column's cell owns its buffer in the table's context.
    var_set_bytes(&dst, var_data(&best[k]), best[k].len);
  }
}

}  // namespace

// Contract: the lets of every partition are listed under the table's
// cluster-wide S lock when it is automatically partitioned; an index
// without lets raises the thread's last error. Key columns with ANA_FLAG
// above 1 and function keys are not read. Every error aborts the streams
// and is raised again.
void fast_analyze_index(Table *table, Index *index, int mode, int interval, bool all) {
  FastMem m;
  CurrMemScope in_mem(&m.mem->head);
  XVector<Tablet> tablets;
  fast_index_tablets(table, index, tablets);
  if (tablets.count == 0) zp_raise0();
  sort_tablet_tab(tablets);
  const int keys = index->key_num;
  auto *positions = static_cast<int *>(mc_alloc(curr_mem(), sizeof(int) * static_cast<size_t>(keys + 1)));
  auto *columns = static_cast<int *>(mc_alloc(curr_mem(), sizeof(int) * static_cast<size_t>(keys + 1)));
  auto *types = static_cast<TypeID *>(mc_alloc(curr_mem(), sizeof(TypeID) * static_cast<size_t>(keys + 1)));
  int n = 0;
  for (int k = 0; k < keys; k++) {
    const IdxField &f = index->fields[k];
    if (f.func_expr != nullptr || f.field_no < 0 || f.field_no >= table->field_num) continue;
    if (table->fields[f.field_no].ana_flag > 1) continue;
    positions[n] = k;
    columns[n] = f.field_no;
    types[n] = f.type_id;
    n++;
  }
  if (n == 0) return;  // nothing to read: no stream is opened
  XVector<AnalyzePipe> pipes;
  try {
    for (int first = 0; first < tablets.count;) {
      int end = first + 1;
      while (end < tablets.count && tablets[end].node == tablets[first].node) end++;
      AnalyzePipe p{};
      p.pipe = rpc_idx_analyze_tablets(tablets[first].node, keys, n, positions, types, mode, interval, all, tablets,
                                       first, end - first);
      pipes.add(p);
      first = end;
    }
    for (int c = 0; c < n; c++) fast_merge_column(table, pipes, columns[c], interval, all);
    close_analyze_pipes(pipes, false);
  } catch (ZPEx &) {
    close_analyze_pipes(pipes, true);
    throw;
  }
}

// Contract: runs in a transaction of its own and lets no error out. When
// at least one usable B-tree index was analysed, the other nodes are
// notified and the cached table reloaded, after the commit; an error rolls
// back every row written for the table.
void fast_analyze_indexes(int db, int table, int mode, int interval, bool all) {
  StatTrans st;
  try {
    st = stat_trans_begin();
  } catch (ZPEx &) {
    reg_sys_trace("AnaTabIdx", "Table(db_id:%d,tab_id:%d):%s analyze completed", db, table, "no_table");
    return;
  }
  char name[256] = "no_table";  // the table's name outlives its lock
  try {
    Thd *thd = curr_thd();
    thd->db_id = db;
    DBInfo info{};
    if (get_db_info(db, info) && info.charset != nullptr) thd->work_cset = info.charset;
    Table *t = open_table(db, table, LOCK_IS);
    if (t == nullptr) {
      reg_sys_trace("AnaTabErr", "Table(db_id:%d,tab_id:%d) not existed!!!", db, table);
      zp_raise0();
    }
    std::snprintf(name, sizeof name, "%s", t->name != nullptr ? t->name : "");
    reg_sys_trace("AnaTabIdx", "Table(db_id:%d,tab_id:%d):%s, samp_inter:%d b_all:%c", db, table, name, interval,
                  all ? 'T' : 'F');
    int analysed = 0;
    foreach_cell(cell, t->indexes) {
      auto *x = static_cast<Index *>(lfirst(cell));
      if (x->valid != IDX_VALID || x->index_type != IDX_BTREE) continue;
      fast_analyze_index(t, x, mode, interval, all);
      analysed++;
    }
    stat_trans_commit(st);
    if (analysed > 0) {
      ddl_notify(db, table, 36, 0, nullptr);
      reget_table_stats(t);
    }
  } catch (ZPEx &e) {
    stat_trans_fail(st, e.level);
  }
  reg_sys_trace("AnaTabIdx", "Table(db_id:%d,tab_id:%d):%s analyze completed", db, table, name);
  stat_trans_end(st);
}

void pick_field_max_vals(Table *table, Index *index) { fast_pick_bounds(table, index, true); }
void pick_field_min_vals(Table *table, Index *index) { fast_pick_bounds(table, index, false); }
void pick_repeat_info(Table *, Index *) {}
void analyze_min_max_fast(int, int) {}
