// The calls of the system information functions; see sysinfo_calls.h.
#include "sql/sysinfo_calls.h"

#include "catalog/dbreg.h"
#include "catalog/schema.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parser/gram_nodes.h"
#include "security/users.h"
#include "sql/analyze_entry.h"
#include "storage/mount.h"
#include "txn/transctl.h"
#include "types/datetime/dt_calendar.h"
#include "types/system/sysinfo_func.h"

namespace {

char *db_name(int db) {
  DBInfo info{};
  if (!get_db_info(db, info)) return nullptr;
  return mc_strdup(curr_mem(), info.name);
}

DType type_of_text(const char *text) {
  const Typenam *tn = parse_type_define(text);
  return DType{0, tn->resolved, tn->type_mod};
}

// The thread's current transaction when it is active, else null.
TransCtl *active_trans() {
  TransCtl *c = curr_thd()->curr_trans;
  return c != nullptr && c->active ? c : nullptr;
}

bool trans_times(int64_t *start_s, int64_t *cmd_s) {
  const TransCtl *c = active_trans();
  if (c == nullptr) return false;
  *start_s = c->start_time;
  *cmd_s = c->cmd_time;
  return true;
}

// Contract: inside a command of the thread's active transaction, the
// reading the command took at the first call (every call of the command
// gets it); outside a command, the clock now. Another thread bound to the
// transaction may read the clock of the same command at the same time: the
// first reading stored wins (compare and exchange), so all see one.
int64_t stmt_clock_us() {
  TransCtl *c = active_trans();
  if (c == nullptr || !c->in_cmd) return dt_now_local_us();
  int64_t seen = __atomic_load_n(&c->cmd_clock_us, __ATOMIC_RELAXED);
  if (seen != 0) return seen;
  const int64_t now = dt_now_local_us();
  if (__atomic_compare_exchange_n(&c->cmd_clock_us, &seen, now, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED))
    return now;
  return seen;
}

}  // namespace

void install_sysinfo_calls() {
  sysinfo_calls.schema_name = get_schema_name;
  sysinfo_calls.user_name = get_user_name;
  sysinfo_calls.db_name = db_name;
  sysinfo_calls.install_dir = cata_install_dir;
  sysinfo_calls.work_dir = cata_work_dir;
  sysinfo_calls.type_of_text = type_of_text;
  sysinfo_calls.trans_times = trans_times;
  sysinfo_calls.stmt_clock_us = stmt_clock_us;
}
