// Column statistics from merged sample streams; see stat_merge.h.
#include "sql/stat_merge.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "catalog/col_stats.h"
#include "catalog/tab_stats.h"
#include "catalog/table.h"
#include "executor/expr_build.h"
#include "executor/stat_sample.h"
#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "sql/stat_analyze.h"

namespace {

// An ended stream counts as greater than any value.
int smerge_cmp(const AnalyzePipe &a, const AnalyzePipe &b, const TType *type) {
  const bool a_end = var_is_null(&a.value), b_end = var_is_null(&b.value);
  if (a_end || b_end) return a_end == b_end ? 0 : (a_end ? 1 : -1);
  return type->compare(var_data(&a.value), static_cast<int>(a.value.len), var_data(&b.value),
                       static_cast<int>(b.value.len));
}

// Copies a stream's value into a fresh cell whose bytes, when longer than
// 8, come from ctx.
void smerge_copy(MemCtx *ctx, ZPVar *dst, const ZPVar *src) {
  *dst = ZPVar{};
  const uint32_t n = src->len;
  if (n <= 8) {
    std::memcpy(dst->val.bytes, var_data(src), n);
    dst->flags = VAR_NOTNULL;
  } else {
    dst->buf = static_cast<char *>(mc_alloc(ctx, static_cast<size_t>(n) + 1));
    std::memcpy(dst->buf, var_data(src), n);
    dst->buf[n] = 0;
    dst->cap = n + 1;
    dst->val.ptr = dst->buf;
    dst->flags = VAR_NOTNULL | VAR_BYPTR;
  }
  dst->len = n;
}

// Frees a context made for the merge however the merge ends.
struct SMergeMem {
  LinkMem *mem;
  SMergeMem() : mem(create_link_mem(curr_mem(), false)) {}
  ~SMergeMem() { destroy_mem_ctx(&mem->head); }
  SMergeMem(const SMergeMem &) = delete;
  SMergeMem &operator=(const SMergeMem &) = delete;
  MemCtx *ctx() { return &mem->head; }
};

// The common-value list and histogram from the sorted sample: entries take
// their value and frequency, the histogram's bounds are taken every `step`
// positions outside the entries' runs, and the list ends ordered by count.
// Returns the histogram, or null when it would have fewer than 2 bounds.
Histo *smerge_finish(MemCtx *ctx, McvTab *mcv, XVector2<ZPVar> &sample, int64_t stored, int64_t rows,
                     int64_t distinct, int buckets) {
  int64_t total = 0;
  for (int j = 0; j < mcv->count; j++) {
    McvItem &it = mcv->items[j];
    it.value = sample[it.position];
    total += it.count;
    it.frequency = static_cast<double>(it.count) / static_cast<double>(rows);
  }
  const int64_t n = mcv->count;
  const int64_t h = buckets < distinct - n ? buckets + 1 : distinct - n;
  Histo *histo = nullptr;
  if (h >= 2) {
    int64_t step = (rows - total + h - 2) / (h - 1);
    if (step < 1) step = 1;
    if (n > 1) std::qsort(mcv->items, static_cast<size_t>(n), sizeof(McvItem), compare_mcvs_by_pos);
    histo = static_cast<Histo *>(mc_alloc0(ctx, sizeof(Histo) + sizeof(ZPVar) * static_cast<size_t>(h - 1)));
    histo->count = static_cast<int32_t>(h);
    int64_t p = 0, k = 0, f = 0;
    int j = 0;
    while (p < stored && f < h) {
      if (j < n && mcv->items[j].position == p) {
        p += mcv->items[j].count;
        j++;
        continue;
      }
      if (k % step == 0) histo->bounds[f++] = sample[static_cast<int>(p)];
      p++;
      k++;
    }
    if (p >= stored && f < h && stored > 0) histo->bounds[f] = sample[static_cast<int>(stored - 1)];
  }
  if (n > 1) std::qsort(mcv->items, static_cast<size_t>(n), sizeof(McvItem), compare_mcvs_by_count);
  return histo;
}

}  // namespace

// Contract: the counts of every stream are read first, then the streams
// are merged in order. The minimum, maximum, sample, list and histogram
// come from ctx; the streams' values stay in the caller's context. With
// nonnull not positive the column's values are skipped and distinct stays
// 0. A histogram needs buckets > 0 and at least 300 x buckets sampled rows
// (else the "AnaHistoWarning" trace); the list is tracked with it unless
// no_mcv is set or the type is composite.
void merge_column_sample(Table *table, XVector<AnalyzePipe> &pipes, int column, int buckets, bool no_mcv,
                         MemCtx *ctx, ColumnSample &out) {
  out = ColumnSample{};
  if (pipes.count == 0) return;
  TType *type = table->fields[column].type;
  for (int i = 0; i < pipes.count; i++) {
    out.nonnull += analyze_pipe_read<int64_t>(pipes[i]);
    out.rows += analyze_pipe_read<int64_t>(pipes[i]);
  }
  for (int i = 0; i < pipes.count; i++) analyze_pipe_next(pipes[i]);
  sort_analyze_pipes(pipes, type);
  if (out.nonnull <= 0) {
    // No statistics; what a stream still sends of the column is skipped.
    while (!var_is_null(&pipes[0].value)) {
      analyze_pipe_next(pipes[0]);
      resort_pipes(pipes, type);
    }
    return;
  }
  const bool histo_on = buckets > 0 && out.rows >= 300LL * buckets;
  if (!histo_on)
    reg_sys_trace("AnaHistoWarning",
                  "Analyze Column(db_id:%d,tab_id:%d,column_id:%d,row_num:%d) Histogram Statistics is ignored",
                  table->db_id, table->obj_id, column, static_cast<int>(out.rows));
  out.tracking = histo_on && !no_mcv && !stat_type_is_composite(type);
  McvTab &mcv = out.mcv;
  if (out.tracking) {
    mcv.capacity = buckets;
    mcv.items = static_cast<McvItem *>(mc_alloc0(ctx, sizeof(McvItem) * static_cast<size_t>(buckets)));
  }
  // The sample feeds only the list and the histogram: it is kept when the
  // list is tracked.
  struct Sample {
    XVector2<ZPVar> v;
    ~Sample() { v.clear(); }
  } sample;
  ZPVar prev{};
  smerge_copy(ctx, &out.min, &pipes[0].value);
  int64_t run = 0, stored = 0;
  bool has_prev = false;
  try {
    while (!var_is_null(&pipes[0].value)) {
      const ZPVar &v = pipes[0].value;
      if (out.tracking) {
        ZPVar cell;
        smerge_copy(ctx, &cell, &v);
        sample.v.add(cell);
        stored++;
      }
      // The same bytes are the same value under any compare; other bytes
      // are asked of the type's compare (a collation may find them equal).
      if (has_prev && ((v.len == prev.len && std::memcmp(var_data(&v), var_data(&prev), v.len) == 0) ||
                       type->compare(var_data(&v), static_cast<int>(v.len), var_data(&prev),
                                     static_cast<int>(prev.len)) == 0)) {
        if (run == 1) out.singletons--;
        run++;
      } else {
        out.distinct++;
        out.singletons++;
        if (out.tracking && stored > 1)
          gather_track_list(&mcv, static_cast<int>(stored - run - 1), static_cast<int>(run));
        var_set_bytes(&prev, var_data(&v), v.len);
        has_prev = true;
        run = 1;
      }
      analyze_pipe_next(pipes[0]);
      if (pipes.count > 1) resort_pipes(pipes, type);
    }
    if (has_prev) smerge_copy(ctx, &out.max, &prev);
    if (out.tracking) {
      gather_track_list(&mcv, static_cast<int>(stored - run), static_cast<int>(run));
      out.histo = smerge_finish(ctx, &mcv, sample.v, stored, out.rows, out.distinct, buckets);
    }
  } catch (ZPEx &) {
    var_free(&prev);
    throw;
  }
  var_free(&prev);
}

namespace {

// Opens the sample streams: per run of tablets on one node, par streams of
// n / par tablets and one for the rest when the run has more than 2 x par
// tablets, else one stream for the run.
void smerge_open(Table *table, XVector<Tablet> &tablets, int count, int *columns, int interval, int mode, int par,
                 XVector<AnalyzePipe> &pipes) {
  MemCtx *ctx = curr_mem();
  auto *types = static_cast<TypeID *>(mc_alloc(ctx, sizeof(TypeID) * static_cast<size_t>(count)));
  auto *exprs = static_cast<Eval **>(mc_alloc(ctx, sizeof(Eval *) * static_cast<size_t>(count)));
  for (int i = 0; i < count; i++) {
    types[i] = table->fields[columns[i]].type->type_id;
    exprs[i] = make_field_val(ctx, table, columns[i], 0, 0);
  }
  auto open = [&](int first, int n) {
    AnalyzePipe p{};
    p.pipe = rpc_auto_analyze_tablets(tablets[first].node, count, types, exprs, interval, mode, tablets, first, n);
    pipes.add(p);
  };
  for (int first = 0; first < tablets.count;) {
    int end = first + 1;
    while (end < tablets.count && tablets[end].node == tablets[first].node) end++;
    const int n = end - first;
    if (par > 0 && n > 2 * par) {
      const int each = n / par;
      for (int s = 0; s < par; s++) open(first + s * each, each);
      if (n - par * each > 0) open(first + par * each, n - par * each);
    } else {
      open(first, n);
    }
    first = end;
  }
}

}  // namespace

// ---- the list ------------------------------------------------------------------

void gather_track_list(McvTab *mcv, int position, int count) {
  if (mcv->capacity <= 0) return;
  int i;
  if (mcv->count < mcv->capacity) {
    i = mcv->count++;
  } else if (mcv->items[mcv->count - 1].count < count) {
    i = mcv->count - 1;
  } else {
    return;
  }
  mcv->items[i] = McvItem{};
  mcv->items[i].count = count;
  mcv->items[i].position = position;
  for (; i > 0 && mcv->items[i - 1].count < count; i--) {
    McvItem t = mcv->items[i - 1];
    mcv->items[i - 1] = mcv->items[i];
    mcv->items[i] = t;
  }
}

int compare_mcvs_by_pos(const void *a, const void *b) {
  const int pa = static_cast<const McvItem *>(a)->position, pb = static_cast<const McvItem *>(b)->position;
  return pa < pb ? -1 : (pa > pb ? 1 : 0);
}

int compare_mcvs_by_count(const void *a, const void *b) {
  const int ca = static_cast<const McvItem *>(a)->count, cb = static_cast<const McvItem *>(b)->count;
  return ca > cb ? -1 : (ca < cb ? 1 : 0);
}

// Contract: D is the Duj1 estimate of the table's distinct values (N = the
// table's rows x nonnull / rows, D = N when every value was met once);
// entries are dropped from the end while the last one's count is within
// 2 sigma plus the share an average other value would have; the number of
// entries kept is returned and the list is not changed.
int analyze_mcv_list(Table *table, McvTab *mcv, int64_t singletons, int64_t nonnull, int64_t rows, int64_t distinct) {
  if (mcv == nullptr || rows <= 0 || nonnull <= 0) return 0;
  const double r_tab = static_cast<double>(table->record_num);
  const double n_rows = r_tab * static_cast<double>(nonnull) / static_cast<double>(rows);
  double d;
  if (singletons == distinct) {
    d = n_rows;
  } else {
    const int64_t num = nonnull * distinct;
    const int64_t diff = nonnull - singletons;
    d = static_cast<double>(num) /
        (static_cast<double>(diff) + static_cast<double>(singletons) * static_cast<double>(nonnull) / n_rows);
  }
  int entries = mcv->count;
  const double rw = static_cast<double>(rows);
  while (entries > 0) {
    const double c = mcv->items[entries - 1].count;
    double others = 0;
    for (int j = 0; j < entries - 1; j++) others += mcv->items[j].count;
    double s = 1.0 - others / rw - static_cast<double>(rows - nonnull) / rw;
    if (s < 0) s = 0;
    if (s > 1) s = 1;
    if (d - (entries - 1) > 1) s /= d - (entries - 1);
    const double k = r_tab * c / rw;
    double sigma = 0;
    if (r_tab > 1) {
      const double var = rw * k * (r_tab - k) * (r_tab - rw) / (r_tab * r_tab * (r_tab - 1));
      sigma = var > 0 ? std::sqrt(var) : 0;
    }
    if (c > 2 * sigma + s * rw + 0.5) break;
    entries--;
  }
  return entries;
}

// ---- the streams ---------------------------------------------------------------

template <>
void QuickSort<XVector<AnalyzePipe>, AnalyzePipe>(XVector<AnalyzePipe> &pipes, int low, int high,
                                                  int &pivot_selector, void *type) {
  const auto *t = static_cast<const TType *>(type);
  while (low < high) {
    const int s = pivot_selector;
    pivot_selector = s >= 3 ? 1 : s + 1;
    const AnalyzePipe pivot = pipes[low + (high - low) * s / 4];
    int i = low, j = high;
    while (i <= j) {
      while (smerge_cmp(pipes[i], pivot, t) < 0) i++;
      while (smerge_cmp(pipes[j], pivot, t) > 0) j--;
      if (i <= j) {
        AnalyzePipe tmp = pipes[i];
        pipes[i] = pipes[j];
        pipes[j] = tmp;
        i++;
        j--;
      }
    }
    if (low < j) QuickSort<XVector<AnalyzePipe>, AnalyzePipe>(pipes, low, j, pivot_selector, type);
    low = i;
  }
}

// Contract: the streams after the head are in order; the head moves behind
// every stream whose value is smaller or equal, before every greater or
// ended one (an ended head goes last). One comparison when it stays.
void resort_pipes(XVector<AnalyzePipe> &pipes, TType *type) {
  const int n = pipes.count;
  if (n < 2) return;
  const AnalyzePipe head = pipes[0];
  const bool head_end = var_is_null(&head.value);
  if (!head_end && smerge_cmp(head, pipes[1], type) <= 0) return;
  int at;  // the head's new position
  if (head_end) {
    at = n - 1;
  } else {
    // First position from 2 on whose stream is greater than the head.
    int lo = 2, hi = n;
    while (lo < hi) {
      const int mid = lo + (hi - lo) / 2;
      if (smerge_cmp(pipes[mid], head, type) > 0)
        hi = mid;
      else
        lo = mid + 1;
    }
    at = lo - 1;
  }
  for (int i = 0; i < at; i++) pipes[i] = pipes[i + 1];
  pipes[at] = head;
}

bool analyze_pipe_next(AnalyzePipe &p) {
  const auto len = analyze_pipe_read<int16_t>(p);
  if (len < 0) zp_raise(ZP_ERROR, ERR_NODE_FAILED);  // a broken stream
  if (len == 0) {
    var_set_null(&p.value);
    return false;
  }
  // Read into the cell's own buffer (inline up to 8 bytes).
  char small[8];
  if (len <= 8) {
    rpc_read(p.pipe, small, static_cast<size_t>(len));
    var_set_bytes(&p.value, small, static_cast<uint32_t>(len));
  } else {
    if (p.value.buf == nullptr || p.value.cap < static_cast<uint32_t>(len) + 1) {
      mc_free(p.value.buf);
      p.value.buf = nullptr;
      p.value.cap = 0;
      p.value.buf = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(2 * len + 1)));
      p.value.cap = static_cast<uint32_t>(2 * len + 1);
    }
    rpc_read(p.pipe, p.value.buf, static_cast<size_t>(len));
    var_set_bytes(&p.value, p.value.buf, static_cast<uint32_t>(len));
  }
  return true;
}

void sort_analyze_pipes(XVector<AnalyzePipe> &pipes, TType *type) {
  if (pipes.count < 2) return;
  int selector = 2;
  QuickSort<XVector<AnalyzePipe>, AnalyzePipe>(pipes, 0, pipes.count - 1, selector, type);
}

void close_analyze_pipes(XVector<AnalyzePipe> &pipes, bool abort) {
  try {
    for (int i = 0; i < pipes.count; i++) {
      RpcPipe *p = pipes[i].pipe;
      pipes[i].pipe = nullptr;
      if (p == nullptr) continue;
      if (abort)
        rpc_abort(p);
      else
        rpc_stop(p);
    }
  } catch (ZPEx &) {
    close_analyze_pipes(pipes, true);
    throw;
  }
  for (int i = 0; i < pipes.count; i++) var_free(&pipes[i].value);
  pipes.clear();
}

bool stat_type_is_composite(const TType *type) {
  const int32_t id = type->type_id;
  return tid_is_array(id) || id == TID_ARRAY || id == TID_PATH || id == TID_POLYGON;
}

// ---- the analysis of one group ---------------------------------------------------

// Contract: any error from opening the streams to the last column's write
// aborts every stream and ends the call normally, except a stop of the
// work (level 4), which is raised again; the columns written before keep
// their new statistics. A node that could not keep its sample
// skips the whole group with a warning per column.
void analyze_columns(Table *table, XVector<Tablet> &tablets, int count, int *columns, int interval, int mode,
                     int buckets, int par, bool no_mcv) {
  if (count <= 0 || tablets.count == 0) return;
  if (buckets < 0) buckets = 0;
  if (buckets > MCV_MAX) buckets = MCV_MAX;
  SMergeMem call_mem;
  CurrMemScope in_call(call_mem.ctx());
  XVector<AnalyzePipe> pipes;
  try {
    smerge_open(table, tablets, count, columns, interval, mode, par, pipes);
    bool refused = false;
    for (int i = 0; i < pipes.count; i++)
      if (analyze_pipe_read<uint8_t>(pipes[i]) == 1) refused = true;
    if (refused) {
      for (int c = 0; c < count; c++)
        reg_sys_trace("AnaColWarning",
                      "Analyze Column(db_id:%d,tab_id:%d,column_id:%d,row_num:%d,samp_interval:%d,samp_mode:%d) is "
                      "ignored",
                      table->db_id, table->obj_id, columns[c], static_cast<int>(table->record_num), interval, mode);
      close_analyze_pipes(pipes, true);
      return;
    }
    for (int c = 0; c < count; c++) {
      SMergeMem col_mem;
      ColumnSample r;
      merge_column_sample(table, pipes, columns[c], buckets, no_mcv, col_mem.ctx(), r);
      if (r.distinct >= 1)
        record_result(table, columns[c], r.max, r.min, r.nonnull, r.distinct, r.rows, interval,
                      static_cast<int>(r.singletons), r.tracking ? &r.mcv : nullptr, r.histo);
    }
    close_analyze_pipes(pipes, false);
  } catch (ZPEx &e) {
    close_analyze_pipes(pipes, true);
    // A stop of the work (a session kill, a cancel) ends the whole analysis.
    if (e.level == ZP_ABORT) throw;
    Thd *t = curr_thd();
    t->err_level = t->err_no = 0;
  }
}
