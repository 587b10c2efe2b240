// ANALYZE of tables and columns: the stores of a table, the sampling
// interval and mode from its size, the column groups whose samples fit, the
// manual and the automatic analysis, and the analyses' own transaction.
#include "sql/stat_analyze.h"

#include <unistd.h>

#include <climits>
#include <cstdio>

#include "catalog/dbreg.h"
#include "catalog/ddl_notify_iface.h"
#include "catalog/index.h"
#include "catalog/tab_insctl.h"
#include "catalog/tab_open.h"
#include "catalog/tab_stats.h"
#include "catalog/table.h"
#include "charset/charset.h"
#include "frame/error.h"
#include "frame/guard.h"
#include "frame/logfile.h"
#include "frame/node_id.h"
#include "frame/process.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "parser/nodes.h"
#include "storage/rowpos.h"
#include "storage/sort.h"
#include "storage/txn_calls.h"
#include "txn/glock.h"
#include "txn/lock.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"
#include "types/ttype.h"

namespace {

constexpr int64_t kAnaMiB = 1024 * 1024;

// The width a column's sampled value is counted with.
int64_t ana_col_width(const Field &f) {
  if (f.type != nullptr && f.type->type_id == TID_CHAR && f.varying) {
    const CharSet *cs = curr_thd()->work_cset;
    const int64_t per_char = cs != nullptr ? static_cast<int64_t>(cs->mbmaxlen) : 3;
    return static_cast<int64_t>(f.scale < 0 ? 0 : f.scale) * per_char;
  }
  return static_cast<int64_t>(f.stored_len) + 2;
}

// Whether column c is a key column of a B-tree index of t (function keys
// name no column).
bool ana_is_btree_key(Table *t, int c) {
  foreach_cell(cell, t->indexes) {
    auto *x = static_cast<Index *>(lfirst(cell));
    if (x->index_type != IDX_BTREE || x->key_num < 1) continue;
    for (int k = 0; k < x->key_num; k++)
      if (x->fields[k].func_expr == nullptr && x->fields[k].field_no == c) return true;
  }
  return false;
}

// Waits until no other thread is bound to c, polling every 5 ms.
void ana_wait_unbound(TransCtl *c, Thd *self) {
  for (;;) {
    bool alone = true;
    {
      MutexGuard g(trans_op_mutex(c));
      for (ThdLink *l = c->thd_list.next; l != &c->thd_list; l = l->next)
        if (l != &self->trans_link) alone = false;
    }
    if (alone) return;
    usleep(5000);
  }
}

// The columns the automatic analysis chooses, in column order.
int ana_auto_columns(Table *t, int mode, bool threshold, int *out) {
  int n = 0;
  for (int c = 0; c < t->field_num; c++) {
    const Field &f = t->fields[c];
    if (f.deleted || f.type == nullptr) continue;
    if (!threshold && !var_is_null(&f.max_val)) continue;
    if (f.ana_flag > 1) continue;
    const bool comparable = f.type->compare != nullptr;
    const int32_t id = f.type->type_id;
    if ((ana_is_btree_key(t, c) && comparable) || (f.ana_flag == 1 && comparable) ||
        (mode == 2 && comparable && id >= TID_I1 && id <= TID_DTZ))
      out[n++] = c;
  }
  return n;
}

}  // namespace

// ---- the analyses' own transaction ----------------------------------------------

StatTrans stat_trans_begin() {
  Thd *thd = curr_thd();
  StatTrans s{thd, thd->curr_trans, nullptr, thd->db_id, thd->work_cset};
  s.ctl = take_trans_ctl();
  s.ctl->iso_level = 1;
  bind_trans(s.ctl);
  try {
    tx_model->init_trans(s.ctl, false);
    tx_model->begin_command(false);
  } catch (ZPEx &) {
    tx_model->clean_trans(s.ctl);
    stat_trans_end(s);
    throw;
  }
  return s;
}

void stat_trans_commit(StatTrans &s) { tx_model->commit_trans(s.ctl); }

// Contract: the held resources go first and the failed command is rolled
// back. Level 4 (the transaction was killed): once no other thread is bound
// to the block its work is undone, which frees its locks; other levels
// abort the transaction, and level 7 installs the signal handlers again.
// When this raises itself, the transaction is ended without undo: out of
// the active set, locks freed, block reset. The thread ends bound to its
// previous transaction.
void stat_trans_fail(StatTrans &s, int level) {
  Thd *t = s.thd;
  TransCtl *c = s.ctl;
  try {
    FreeAllRs(t);
    bind_trans(c);
    if (c->in_cmd && !c->cmd_read_only) {
      tx_model->rollback_cmd(static_cast<uint32_t>(c->cmd_id));
      c->in_cmd = 0;
    }
    if (level == ZP_ABORT) {
      c->killed = 0;
      ana_wait_unbound(c, t);
    }
    tx_model->abort_trans(c);
    bind_trans(s.prev);
    if (level == ZP_SYSEX) set_signal_handler();
  } catch (ZPEx &) {
    try {
      FreeAllRs(t);
      if (c->active) tx_model->inactive_trans(c);
      free_trans_locks(c);
      reset_trans_ctl(c);
    } catch (ZPEx &) {
    }
    bind_trans(s.prev);
  }
}

void stat_trans_end(StatTrans &s) {
  bind_trans(s.prev);
  s.thd->db_id = s.db_id;
  s.thd->work_cset = s.cset;
  give_back_trans_ctl(s.ctl);
  s.ctl = nullptr;
}

int count_storage_nodes() {
  int n = 0;
  for (int i = 0; i < stosrv_num; i++)
    if (clu_node_alive(stosrvs[i]) && clu_node_has_role(stosrvs[i], NODE_ROLE_S)) n++;
  return n;
}

// ---- stores, interval and groups ------------------------------------------------

void count_tablet(Table *table, XVector<Tablet> &tablets) {
  if (table->table_type != TAB_HEAP) return;
  AutoPartiSLock lock(table);
  collect_tab_store(table, tablets);
}

// Contract: the sample volume T x 8 / interval (MiB, integer) must not
// exceed the budget (nodes x data_buff_mem) x 0.7; when it does the
// interval becomes the smallest larger one for which it fits, and a new
// interval above 20 is traced as a warning.
void adjust_rate(int *interval, int nodes, XVector<Tablet> &tablets) {
  if (*interval < 1) *interval = 1;
  const int64_t volume = static_cast<int64_t>(tablets.count) * 8;
  const auto budget = static_cast<int64_t>(static_cast<double>(static_cast<int64_t>(nodes) * data_buff_mem) * 0.7);
  if (budget >= volume / *interval) return;
  // volume / iv <= budget exactly when iv > volume / (budget + 1).
  int64_t iv = volume / (budget + 1) + 1;
  if (iv <= *interval) iv = *interval + 1;
  if (iv > INT32_MAX) iv = INT32_MAX;
  *interval = static_cast<int>(iv);
  if (*interval > 20)
    reg_sys_trace("AnaTabWarning", "Sample Rate(%d) is too large, whilch may affect the accuracy!", *interval);
}

// Contract: a group grows column by column while the sample of the table's
// rows / interval rows of its columns stays within half the storage nodes'
// shared memory; a column that does not fit starts a new group, and one
// that does not fit alone is analysed alone.
void analyze_column_group(Table *table, int *columns, int count, int interval, int buckets, int nodes,
                          XVector<Tablet> &tablets, int mode, int par, bool no_mcv) {
  SortImgReuse reuse;  // the groups' sorts on this node share their arrays
  const auto budget = static_cast<int64_t>(static_cast<double>(static_cast<int64_t>(nodes) * system_sga_mem) * 0.5);
  int64_t rows = table->record_num / (interval < 1 ? 1 : interval);
  if (rows < 1) rows = 1;
  int start = 0;
  int64_t width = 0;
  for (int i = 0; i < count; i++) {
    const int64_t w = ana_col_width(table->fields[columns[i]]);
    width += w;
    if (rows * width / kAnaMiB <= budget) continue;
    if (i == start) {
      analyze_columns(table, tablets, 1, columns + i, interval, mode, buckets, par, no_mcv);
      start = i + 1;
      width = 0;
    } else {
      analyze_columns(table, tablets, i - start, columns + start, interval, mode, buckets, par, no_mcv);
      start = i;
      width = w;
    }
  }
  if (start < count) analyze_columns(table, tablets, count - start, columns + start, interval, mode, buckets, par, no_mcv);
}

// ---- the analyses ---------------------------------------------------------------

// Contract: with auto_adjust the table's row count R chooses the sampling:
// every row up to 65535 rows, every second up to 131071, every fourth up to
// 4194304, and above that blocks with an interval of at least 4 raised so
// the sample fits the storage nodes' buffers. A table without stores is
// not analysed.
void do_analyze_table(Table *table, int *columns, int count, int interval, int buckets, bool auto_adjust, int par) {
  TabletList tablets;
  count_tablet(table, tablets.v);
  if (tablets.v.count == 0) return;
  sort_tablet_tab(tablets.v);
  const int nodes = count_storage_nodes();
  int mode = 1;
  if (interval < 1) interval = 1;
  if (auto_adjust) {
    const int64_t r = table->record_num;
    if (r <= 65535) {
      interval = 1;
    } else if (r <= 131071) {
      interval = 2;
    } else if (r <= 4194304) {
      interval = 4;
    } else {
      interval = 4;
      adjust_rate(&interval, nodes, tablets.v);
      mode = 2;
    }
  }
  analyze_column_group(table, columns, count, interval, buckets, nodes, tablets.v, mode, par, false);
}

// Contract: runs in a transaction of its own and lets no error out. The
// statistics are written in that transaction; the table's cached copy is
// reloaded and the other nodes notified only after the commit, so a failed
// analysis leaves the cache as it was. The thread ends bound to its
// previous transaction, with its database and character set.
void auto_analyze_table(int db, int table, int mode, int interval, bool auto_adjust, bool threshold) {
  if (my_proc_stage <= 2) {
    reg_sys_trace("AnaTabWarning", "Table(db_id:%d,tab_id:%d) ignore", db, table);
    return;
  }
  StatTrans st;
  try {
    st = stat_trans_begin();
  } catch (ZPEx &) {
    reg_sys_trace("AnaTab", "Table(db_id:%d,tab_id:%d):%s  analyze completed", db, table, "no_table");
    return;
  }
  Table *t = nullptr;
  char name[256] = "no_table";  // the table's name outlives its lock
  try {
    if (interval < 1) interval = 1;
    if (interval > 100) interval = 100;
    Thd *thd = curr_thd();
    thd->db_id = db;
    DBInfo info{};
    if (!get_db_info(db, info) || info.charset == nullptr) {
      reg_sys_trace("AnaTabErr", "Database(db_id:%d) not existed!!!", db);
      char num[16];
      std::snprintf(num, sizeof num, "%d", db);
      zp_raise(ZP_ERROR, OPEN_DB_ERR, num);
    }
    thd->work_cset = info.charset;
    t = open_table(db, table, LOCK_IS);
    if (t == nullptr) {
      reg_sys_trace("AnaTabErr", "Table(db_id:%d,tab_id:%d) not existed!!!", db, table);
      zp_raise0();
    }
    std::snprintf(name, sizeof name, "%s", t->name != nullptr ? t->name : "");
    reg_sys_trace("AnaTab", "Table(db_id:%d,tab_id:%d):%s, samp_interval:%d auto_adj:%c b_threshold:%c", db, table,
                  t->name, interval, auto_adjust ? 'T' : 'F', threshold ? 'T' : 'F');
    int *columns = static_cast<int *>(mc_alloc(curr_mem(), sizeof(int) * static_cast<size_t>(t->field_num + 1)));
    const int count = ana_auto_columns(t, mode, threshold, columns);
    if (count == 0) {
      mc_free(columns);
      zp_raise0();
    }
    TabletList tablets;
    count_tablet(t, tablets.v);
    if (tablets.v.count == 0) {
      mc_free(columns);
      stat_trans_commit(st);
    } else {
      sort_tablet_tab(tablets.v);
      const int64_t r = t->record_num;
      int samp_mode;
      if (r > 4194304) {
        samp_mode = 2;
      } else {
        samp_mode = 1;
        if (r <= 131071 && interval > 2) interval = 2;
      }
      const int nodes = count_storage_nodes();
      adjust_rate(&interval, nodes, tablets.v);
      analyze_column_group(t, columns, count, interval, histogram_bucket, nodes, tablets.v, samp_mode, 1, true);
      mc_free(columns);
      stat_trans_commit(st);
      ddl_notify(db, table, 36, 0, nullptr);
      reget_table_stats(t);
    }
  } catch (ZPEx &e) {
    stat_trans_fail(st, e.level);
  }
  reg_sys_trace("AnaTab", "Table(db_id:%d,tab_id:%d):%s  analyze completed", db, table, name);
  stat_trans_end(st);
}
