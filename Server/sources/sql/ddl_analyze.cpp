// ANALYZE TABLE; see ddl_analyze.h.
#include "sql/ddl_analyze.h"

#include <vector>

#include "catalog/auth_iface.h"
#include "catalog/cata_obj.h"
#include "catalog/ddl_notify_iface.h"
#include "catalog/tab_open.h"
#include "catalog/tab_rownum.h"
#include "catalog/tab_stats.h"
#include "catalog/table.h"
#include "frame/error.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "parser/gram_maint.h"
#include "parser/nodes.h"
#include "sql/ddl_bracket.h"
#include "sql/stat_analyze.h"
#include "storage/txn_calls.h"
#include "txn/transctl.h"
#include "types/ttype.h"

namespace {

constexpr int kAnalyzeActAlter = 26;  // the ALTER right on the table
constexpr int kAnalyzeInterval = 10;  // replaced by the size rule (auto_adjust)
constexpr int kStatsChanged = 36;     // notice: reload the table's statistics

// Commit hook of the statement's transaction: tells the listeners and
// reloads the cached table from the committed rows.
void analyze_reload_at_commit(void *arg, bool) {
  Table *t = static_cast<Table *>(arg);
  ddl_notify(t->db_id, t->obj_id, kStatsChanged, 0, nullptr);
  reget_table_stats(t);
}

bool analysable(const Field &f) { return f.type != nullptr && f.type->compare != nullptr; }

// The columns to analyse, in the order given. Every column when the
// statement lists none; a named column must exist (220) and every chosen
// column's type must have a compare function (237).
std::vector<int> analyze_column_list(Table *t, List *names) {
  std::vector<int> cols;
  if (names == nullptr) {
    for (int i = 0; i < t->field_num; i++) {
      const Field &f = t->fields[i];
      if (f.deleted) continue;
      if (!analysable(f)) zp_raise(ZP_ERROR, ERR_NO_COMP_FUNC, f.name ? f.name : "");
      cols.push_back(i);
    }
    return cols;
  }
  foreach_cell(c, names) {
    const char *name = static_cast<const char *>(lfirst(c));
    int no = get_field_no(t, name);
    if (no < 0 || t->fields[no].deleted) zp_raise(ZP_ERROR, ERR_FIELD_NO_EXIST, name);
    if (!analysable(t->fields[no])) zp_raise(ZP_ERROR, ERR_NO_COMP_FUNC, name);
    bool seen = false;
    for (int x : cols) seen = seen || x == no;
    if (!seen) cols.push_back(no);
  }
  return cols;
}

}  // namespace

// Contract: the statement runs in the DDL bracket: the table is opened
// shared (191 when it does not exist), the user needs the ALTER right on it
// (owner and schema owner have it), the row count is refreshed from
// storage, the column list is checked (220, 237) and do_analyze_table
// writes the statistics with the size rule choosing the sampling interval
// and histogram_bucket buckets. The notice and the reload of the cached
// table run when the statement's transaction commits (its commit is
// registered, the table's lock still held), so a failed ANALYZE leaves the
// cache as it was and no reader sees statistics that are not committed.
void ddl_analyze_table(AnalyzeStmt *st) {
  Thd *thd = curr_thd();
  const int db = thd->db_id;
  run_in_ddl_bracket([&] {
    Table *t = open_table(db, st->table, LOCK_IS, ddl_timeout);
    if (t == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, st->table);
    if (!sys_check_auth(db, thd->user_id, t->obj_id, t->schema_id, t->owner_id, OBJ_TABLE, kAnalyzeActAlter))
      zp_raise(ZP_ERROR, ERR_NO_AUTH);
    std::vector<int> cols = analyze_column_list(t, st->columns);
    store_rows(&t->record_num, get_table_row_num(t, true, true));
    if (!cols.empty())
      do_analyze_table(t, cols.data(), static_cast<int>(cols.size()), kAnalyzeInterval, histogram_bucket, true, 1);
    on_trans_commit(analyze_reload_at_commit, t);
    ddl_log_command();
  });
}
