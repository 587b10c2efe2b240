// MERGE execution; see exec_merge.h.
#include "sql/exec_merge.h"

#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "catalog/row_hooks_iface.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "catalog/trig_run.h"
#include "catalog/trigger.h"
#include "executor/scan.h"
#include "executor/workspace.h"
#include "frame/containers.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/session_state.h"
#include "frame/thd.h"
#include "parser/eval_nodes.h"
#include "sql/exec_delete.h"
#include "sql/exec_insert.h"
#include "sql/exec_update.h"
#include "sql/exec_update_row.h"
#include "sql/plan_insert.h"
#include "sql/plan_update.h"
#include "sql/plan_upgroup.h"
#include "storage/expr_iface.h"
#include "storage/record.h"
#include "types/reply.h"

namespace exec_merge {
namespace {

constexpr auto kErrMergeMultiMatch = static_cast<ZPErrNo>(1214);  // a target row or source row met twice
constexpr int kErrUpdateRow = 848;                                // the row to update cannot be located
constexpr uint8_t kAssigned = 0x02;                               // second flag byte: the statement set the cell
constexpr uint8_t kFlag04 = 0x04;                                 // first flag byte bit cleared on defaults

// What one join row asks for, with what the change needs when the rows are
// kept until the source is read: the ROWID and the old and new cells of
// each update group, or the insert row's computed cells.
struct KeptRow {
  uint8_t insert;  // 1: a row to insert; 0: an update of one group's row
  uint8_t last;    // the last group of its source row (the count grows once)
  int16_t group;
  ROWID id;
  ZPVar *old;      // update: the old cells; insert: the computed cells (null: default)
  ZPVar *nw;       // update: the new cells (flags2 kAssigned: set by the statement)
};

// A cell takes a kept value without owning it: length, flags and value
// word, its own buffer kept.
void share_kept(ZPVar *cell, const ZPVar *k) {
  upd_share_old(cell, k);
  cell->flags2 = static_cast<uint8_t>(cell->flags2 & ~kAssigned);
}

bool merge_cond_holds(Eval *cond, char *ws) {
  if (cond == nullptr) return true;
  ZPVar v{};
  compute_expr(cond, &v, ws);
  const bool ok = !var_is_null(&v) && v.val.bytes[0] > 0;
  var_free(&v);
  return ok;
}

// The execution state of one MERGE.
struct MergeRun {
  MergeIntoNode *root;
  Thd *thd;
  SessionState *dbc;
  Scan *src;
  MergeMatch *mm;
  Table *table = nullptr;
  char *ws = nullptr;
  int ngroups = 0;
  UpdateDescri **groups = nullptr;
  Table **group_tabs = nullptr;
  Eval **ins_vals = nullptr;  // the insert row's Eval per target column (null: default)
  UpdRows rows;
  Record *ins = nullptr;
  int64_t count = 0;
  // The target rows matched so far under a holding WHEN MATCHED condition
  // (first ROWID word), and for each source row (its columns' bytes) the
  // target row it matched.
  std::unordered_set<uint64_t> updated;
  std::unordered_map<std::string, uint64_t> source_target;
  std::string key;
  // Rows kept until the source is read (keep_rows).
  LinkMem *keep_mem = nullptr;
  XVector2<KeptRow> kept;

  MergeRun(MergeIntoNode *r, Scan *s, MergeMatch *m) : root(r), thd(curr_thd()), dbc(thd->conn), src(s), mm(m) {}
  ~MergeRun() {
    if (ins != nullptr) {
      for (int i = 0; i < ins->col_num; i++) var_free(&ins->cols[i]);
      mc_free(ins);
    }
    if (keep_mem != nullptr) destroy_mem_ctx(&keep_mem->head);
    if (groups != nullptr) mc_free(groups);
    if (group_tabs != nullptr) mc_free(group_tabs);
    if (ws != nullptr) mc_free(ws);
  }
  MergeRun(const MergeRun &) = delete;
  MergeRun &operator=(const MergeRun &) = delete;

  bool has_update() const { return (root->flags & MERGE_HAS_UPDATE) != 0 && ngroups > 0; }
  bool has_insert() const { return (root->flags & MERGE_HAS_INSERT) != 0 && ins_vals != nullptr; }

  // The target table (191 when it cannot be opened) under the guard: a
  // system table only in maintenance mode, and only heap and
  // index-organised tables (no table of a database link) take the rows
  // (246). Then the update groups, the insert row and the records.
  void resolve() {
    ws = ws_alloc(curr_mem(), root->ws_len > 0 ? (root->ws_len + 15) & ~15 : 16);
    table = root->table;
    if (table == nullptr) table = open_table(root->db_id, root->tab_id, LOCK_NONE);
    if (table == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, "");
    const char *name = table->name != nullptr ? table->name : "";
    if (table->is_sys && !g_sys_maint_mode) zp_raise(ZP_ERROR, ERR_INSERT_SYS_TAB, name);
    if (table->table_type != TAB_HEAP && table->table_type != TAB_IOT) zp_raise(ZP_ERROR, ERR_INSERT_SYS_TAB, name);
    if ((root->flags & MERGE_HAS_UPDATE) != 0) {
      const int n = length(root->groups);
      groups = static_cast<UpdateDescri **>(mc_alloc0(curr_mem(), sizeof(void *) * static_cast<size_t>(n + 1)));
      group_tabs = static_cast<Table **>(mc_alloc0(curr_mem(), sizeof(void *) * static_cast<size_t>(n + 1)));
      foreach_cell(c, root->groups) {
        auto *d = static_cast<UpdateDescri *>(lfirst(c));
        Table *t = upd_group_table(d);
        if (t == nullptr) continue;  // a view group: no row of a table to change
        groups[ngroups] = d;
        group_tabs[ngroups++] = t;
      }
      if (ngroups > 0) rows.make(get_max_update_field_num(root->groups) + 2);
    }
    if ((root->flags & MERGE_HAS_INSERT) != 0 && root->insert != nullptr && root->insert->value_rows != nullptr) {
      ins_vals = static_cast<Eval **>(lfirst(root->insert->value_rows));
      ins = make_record(curr_mem(), table->field_num);
    }
  }

  // The bytes of the source row's columns: NULL-ness, length and value of
  // each, so that equal bytes mean the same source row.
  const std::string &source_key() {
    key.clear();
    ZPVar v{};
    for (int i = 0; i < root->source_col_num; i++) {
      compute_expr(root->source_cols[i], &v, ws);
      if (var_is_null(&v)) {
        key.push_back('\0');
        continue;
      }
      const uint32_t len = v.len;
      key.push_back('\1');
      key.append(reinterpret_cast<const char *>(&len), sizeof len);
      key.append(static_cast<const char *>(var_data(&v)), len);
    }
    var_free(&v);
    return key;
  }

  // A matched row whose WHEN MATCHED condition holds may change its target
  // row only once in the statement, and its source row may change only one
  // target row (1214 otherwise), whatever order the join delivers them in.
  void check_single_match(uint64_t target) {
    if (!updated.insert(target).second) zp_raise(ZP_ERROR, kErrMergeMultiMatch);
    if (root->source_col_num <= 0) return;
    auto it = source_target.emplace(source_key(), target);
    if (!it.second && it.first->second != target) zp_raise(ZP_ERROR, kErrMergeMultiMatch);
  }

  // What the current join row asks for, done now or kept; a row that no
  // branch takes is passed over. matched: the row carries a target row (a
  // ROWID that is not NULL); without the ROWID expression the join's count
  // decides.
  void source_row() {
    if (static_cast<int32_t>(src->get_matched()) < 0) return;
    bool matched;
    uint64_t target = kNoRowPos;
    if (root->target_rowid != nullptr) {
      ZPVar v{};
      compute_expr(root->target_rowid, &v, ws);
      matched = !var_is_null(&v);
      if (matched) {
        if (v.len < sizeof(uint64_t)) {
          var_free(&v);
          zp_raise(ZP_ERROR, static_cast<ZPErrNo>(kErrUpdateRow));
        }
        std::memcpy(&target, var_data(&v), sizeof target);
      }
      var_free(&v);
      if (matched && target == kNoRowPos) zp_raise(ZP_ERROR, static_cast<ZPErrNo>(kErrUpdateRow));
    } else {
      matched = src->get_matched() > 0;
    }
    if (matched) {
      if (!has_update() || !merge_cond_holds(mm->matched_cond, ws)) return;
      if (target != kNoRowPos) check_single_match(target);
      if (root->keep_rows)
        keep_update();
      else
        update_now();
      return;
    }
    if (!has_insert() || !merge_cond_holds(mm->not_matched_cond, ws)) return;
    if (root->keep_rows)
      keep_insert();
    else
      insert_now(nullptr);
  }

  // ---- update side ----------------------------------------------------------

  void change(int g, const ROWID &id) {
    UpdateDescri *d = groups[g];
    if (d->view_check != nullptr) rows.check_views(d, group_tabs[g]);
    dml_check_change(root->options, true);
    update_table_row(group_tabs[g], id, rows.old, rows.rec, true, root->options);
  }

  void update_now() {
    for (int g = 0; g < ngroups; g++) {
      const ROWID id = dml_rowid(groups[g]->rowid, ws, kErrUpdateRow);
      rows.old_values(groups[g], group_tabs[g], ws);
      rows.new_values(groups[g], group_tabs[g], ws);
      change(g, id);
      rows.release_row();
    }
    count_row();
  }

  MemCtx *keep_ctx() {
    if (keep_mem == nullptr) keep_mem = create_link_mem(curr_mem(), false);
    return &keep_mem->head;
  }

  static ZPVar *cells(MemCtx *m, int n) {
    return static_cast<ZPVar *>(mc_alloc0(m, sizeof(ZPVar) * static_cast<size_t>(n > 0 ? n : 1)));
  }

  // The rows of every group computed now and kept: the ROWID, the old
  // cells and the cells the statement sets.
  void keep_update() {
    for (int g = 0; g < ngroups; g++) {
      Table *t = group_tabs[g];
      const ROWID id = dml_rowid(groups[g]->rowid, ws, kErrUpdateRow);
      rows.old_values(groups[g], t, ws);
      rows.new_values(groups[g], t, ws);
      MemCtx *m = keep_ctx();
      CurrMemScope in(m);
      const int n = t->field_num;
      KeptRow k{};
      k.group = static_cast<int16_t>(g);
      k.last = g == ngroups - 1;
      k.id = id;
      k.old = cells(m, n);
      k.nw = cells(m, n);
      for (int i = 0; i < n; i++) {
        var_copy(&k.old[i], &rows.old->cols[i]);
        if (rows.rec->cols[i].flags2 & kAssigned) {
          var_copy(&k.nw[i], &rows.rec->cols[i]);
          k.nw[i].flags2 |= kAssigned;
        }
      }
      kept.add(k);
      rows.release_row();
    }
  }

  void apply_update(const KeptRow &k) {
    Table *t = group_tabs[k.group];
    const int n = t->field_num;
    rows.old->col_num = static_cast<int16_t>(n);
    rows.rec->col_num = static_cast<int16_t>(n);
    for (int i = 0; i < n; i++) share_kept(&rows.old->cols[i], &k.old[i]);
    for (int i = 0; i < n; i++) {
      ZPVar *cell = &rows.rec->cols[i];
      if (k.nw[i].flags2 & kAssigned) {
        share_kept(cell, &k.nw[i]);
        cell->flags2 |= kAssigned;
      } else {
        upd_share_old(cell, &rows.old->cols[i]);
      }
    }
    change(k.group, k.id);
    rows.release_row();
    for (int i = 0; i < n; i++) {
      var_clear(&rows.old->cols[i]);
      rows.old->cols[i].flags2 = 0;
    }
    if (k.last) count_row();
  }

  // ---- insert side ----------------------------------------------------------

  // The insert row: computed columns copied in with the identity rule (the
  // session's last insert id is left alone), the other columns their
  // defaults; vals: the cells kept of the source row, or null to compute
  // them now.
  void insert_now(const ZPVar *vals) {
    const int n = table->field_num;
    ins->col_num = static_cast<int16_t>(n);
    for (int i = 0; i < n; i++) {
      ZPVar *cell = &ins->cols[i];
      if (ins_vals[i] == nullptr) {
        insert_default_val(table, ins, i);
        cell->flags &= static_cast<uint8_t>(~kFlag04);
        cell->flags2 |= kAssigned;
        continue;
      }
      if (vals != nullptr) {
        var_copy(cell, &vals[i]);
      } else {
        ZPVar tmp{};
        compute_expr(ins_vals[i], &tmp, ws);
        var_copy(cell, &tmp);
        var_free(&tmp);
      }
      insert_identity_rule(table, ins, i);
      cell->flags2 |= kAssigned;
    }
    foreach_cell(c, root->insert->view_check) check_view_cond(table, static_cast<Eval *>(lfirst(c)), ins);
    dml_check_change(root->options, true);
    insert_table_row(table, ins, root->options);
    count_row();
    for (int i = 0; i < n; i++) {
      var_free(&ins->cols[i]);
      ins->cols[i] = ZPVar{};
    }
  }

  void keep_insert() {
    MemCtx *m = keep_ctx();
    CurrMemScope in(m);
    const int n = table->field_num;
    KeptRow k{};
    k.insert = 1;
    k.last = 1;
    k.old = cells(m, n);
    for (int i = 0; i < n; i++) {
      if (ins_vals[i] == nullptr) continue;
      ZPVar tmp{};
      compute_expr(ins_vals[i], &tmp, ws);
      var_copy(&k.old[i], &tmp);
      var_free(&tmp);
    }
    kept.add(k);
  }

  void count_row() {
    count++;
    if (dbc != nullptr) {
      dbc->row_count = static_cast<int32_t>(count);
      dbc->found = 1;
    }
  }

  // Puts the thread's last error back after the source operator was
  // stopped on an error path (the stop may raise and record its own).
  void stop_quietly(bool begun, bool cleaned) {
    const int32_t level = thd->err_level, number = thd->err_no, code = thd->err_code;
    char msg[THD_ERR_MSG_LEN];
    std::memcpy(msg, thd->err_msg, sizeof msg);
    try {
      if (begun) src->stop(ws);
      if (!cleaned) src->clean(ws);
    } catch (ZPEx &) {
    }
    thd->err_level = level;
    thd->err_no = number;
    thd->err_code = code;
    std::memcpy(thd->err_msg, msg, sizeof msg);
    if (dbc != nullptr) dbc->found = count > 0;
  }

  // The source from init to stop, every join row through source_row; the
  // kept rows, when the plan asks for them, applied once the source is
  // read.
  void run() {
    bool begun = false, cleaned = false;
    try {
      mm->count_request = 1;
      src->init(ws);
      begun = true;
      if (src->begin(ws))
        while (src->next(ws)) source_row();
      begun = false;
      src->stop(ws);
      cleaned = true;
      src->clean(ws);
      for (int i = 0; i < kept.count; i++) {
        const KeptRow &k = kept[i];
        if (k.insert)
          insert_now(k.old);
        else
          apply_update(k);
      }
    } catch (ZPEx &) {
      stop_quietly(begun, cleaned);
      throw;
    }
  }
};

}  // namespace
}  // namespace exec_merge

// Contract: the session's row counter is 0 first; a batch request is
// refused (1276) before any row is read; the join at the root must carry
// the MERGE slots (245 otherwise). A join row is matched when it carries a
// target ROWID (a NULL ROWID: no target row); a negative count from the
// join passes it over. A matched row whose WHEN MATCHED condition holds
// changes its target row, and 1214 is raised when that target row was
// changed before in the statement or its source row changed another target
// row; a row failing the condition is passed over without a check. An
// unmatched row whose WHEN NOT MATCHED condition holds inserts a row. With
// keep_rows every join row is read, and what it needs kept, before the
// first change, so the statement never reads its own writes. The target's
// BEFORE statement triggers of UPDATE and INSERT (those the statement has)
// run before the first row, its AFTER ones after the last. The count
// (updated source rows plus inserted rows) goes to the client as 'U' at top
// level. On an error the source is stopped and the error raised again with
// the thread's last-error record as it was first raised.
void do_merge_into(MergeIntoNode *root) {
  using namespace exec_merge;
  Thd *thd = curr_thd();
  SessionState *dbc = thd->conn;
  if (dbc != nullptr) {
    dbc->row_count = 0;
    dbc->found = 0;
  }
  if (thd->batch_rows > 1) zp_raise(ZP_ERROR, ERR_TAB_5266);
  Scan *src = root->root;
  MergeMatch *mm = src != nullptr ? src->merge_match() : nullptr;
  if (mm == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  MergeRun run(root, src, mm);
  run.resolve();
  // The target's statement triggers of the events the statement has (its
  // WHEN MATCHED update, its WHEN NOT MATCHED insert), around the rows.
  const int events[] = {run.has_update() ? TRIG_EV_UPDATE : 0, run.has_insert() ? TRIG_EV_INSERT : 0};
  for (int ev : events)
    if (ev != 0) try_run_trigger(run.table, 2, ev, 3, nullptr, nullptr, false, nullptr);
  run.run();
  for (int ev : events)
    if (ev != 0) try_run_trigger(run.table, 2, ev, 4, nullptr, nullptr, false, nullptr);
  if (dbc != nullptr) {
    dbc->row_count = static_cast<int32_t>(run.count);
    dbc->found = run.count > 0;
    if (dml_top_level(thd)) {
      dbc_send(dbc, "U", 1);
      reply_i32(dbc, static_cast<int32_t>(run.count));
    }
  }
}
