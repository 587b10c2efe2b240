// Automatic analysis: the registry, the checks, the queue and the analysis
// thread (see stat_auto.h).
#include "sql/stat_auto.h"

#include <pthread.h>
#include <semaphore.h>
#include <time.h>

#include <atomic>
#include <cerrno>

#include "catalog/statis_calls.h"
#include "catalog/tab_open.h"
#include "catalog/tab_rownum.h"
#include "catalog/tab_stats.h"
#include "catalog/table.h"
#include "frame/containers.h"
#include "frame/error.h"
#include "frame/guard.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/params.h"
#include "frame/process.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "sql/stat_analyze.h"
#include "sql/stat_rfc.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"
#include "types/dt_iface.h"

const int samp_interval[6] = {32, 16, 8, 4, 2, 1};
int g_analyze_time = 2 * 3600;
int64_t g_schedule_time = 0;

namespace {

int64_t stat_auto_sys_now() { return sys_time; }

BinMem *statis_analyze_mem = nullptr;
pthread_mutex_t statis_spin = PTHREAD_MUTEX_INITIALIZER;  // the registry, g_schedule_time
StatisItem **statis_tab = nullptr;
int statis_tab_size = 0;

pthread_mutex_t analyze_spin = PTHREAD_MUTEX_INITIALIZER;  // the queue
AnalyzeTask *analyze_queue_head = nullptr;
AnalyzeTask *analyze_queue_tail = nullptr;
sem_t analyze_sema;

pthread_once_t statis_once = PTHREAD_ONCE_INIT;
int statis_init_size = STATIS_TAB_SIZE;

// The analysis thread: 0 none, 1 started but not yet in its loop, 2 in its
// loop; ana_stop asks it to end.
std::atomic<int> ana_thread_state{0};
std::atomic<bool> ana_stop{false};

constexpr int64_t kDaySecs = 86400;

void statis_make_registry() {
  statis_analyze_mem = create_bin_mem(&g_mem.head, 2u << 20, true, 29);
  statis_tab_size = statis_init_size > 0 ? statis_init_size : STATIS_TAB_SIZE;
  statis_tab = static_cast<StatisItem **>(mc_alloc0(&statis_analyze_mem->head, sizeof(StatisItem *) * statis_tab_size));
  sem_init(&analyze_sema, 0, 0);
}

uint32_t statis_chain(int db, int table) {
  const uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(db)) << 32) | static_cast<uint32_t>(table);
  return static_cast<uint32_t>(key % static_cast<uint64_t>(statis_tab_size));
}

// The entry of the table; the caller holds statis_spin.
StatisItem *statis_find(int db, int table) {
  if (statis_tab == nullptr) return nullptr;
  for (StatisItem *it = statis_tab[statis_chain(db, table)]; it != nullptr; it = it->next)
    if (it->db_id == db && it->table_id == table) return it;
  return nullptr;
}

// The active master: the first master unless it handed its role over.
int statis_active_master() {
  const MasterPair &m = masters[0];
  if (m.mirror_master != 0 && clu_node_master_out(m.master)) return m.mirror_master;
  return m.master;
}

// The threshold in percent of an entry.
int64_t statis_threshold(const StatisItem *it) { return it->threshold > 0 ? it->threshold : analyze_threshold; }

// Whether the changes since the last analysis pass the entry's threshold.
bool statis_over_threshold(const StatisItem *it) {
  if (it->changes <= it->ana_changes) return false;
  const uint64_t limit =
      static_cast<uint64_t>(statis_threshold(it)) * static_cast<uint64_t>(it->ana_rows) / 100u;
  return it->changes - it->ana_changes > limit;
}

// Queues the entry's task and marks it analysed now; the caller holds
// statis_spin.
void statis_queue(StatisItem *it, bool fast, bool threshold, int64_t now) {
  add_analyze_task(it->node, it->db_id, it->table_id, it->policy, it->level, fast, threshold);
  it->ana_changes = it->changes;
  it->busy = 1;
  it->ana_time = now;
  it->ana_rows = it->rows;
}

// Sets the daily run time for now; the caller holds statis_spin.
void statis_set_schedule(int64_t now) {
  const int64_t today = now - now % kDaySecs;
  g_schedule_time = today + g_analyze_time - (g_analyze_time > now % kDaySecs ? kDaySecs : 0);
}

// Binds the thread's own transaction block (taken when it has none) for the
// report; the block bound before comes back at the end of the scope.
struct StatAutoOwnTrans {
  Thd *thd;
  TransCtl *saved;
  StatAutoOwnTrans() : thd(curr_thd()), saved(thd->curr_trans) {
    if (thd->own_trans == nullptr) thd_take_trans(thd);
    bind_trans(thd->own_trans);
    if (thd->own_trans->iso_level == 0) thd->own_trans->iso_level = 1;
  }
  ~StatAutoOwnTrans() {
    if (saved != nullptr) bind_trans(saved);
  }
  // Ends whatever the table's work left in the block (its locks above all).
  void clean() {
    bind_trans(thd->own_trans);
    tx_model->clean_trans(thd->own_trans);
  }
};

// The ids of every cached ordinary table.
void stat_auto_cached_ids(XVector<int64_t> &ids) {
  MutexGuard g(&tables_lock);
  Table *first = opened_tables;
  if (first == nullptr) return;
  Table *t = first;
  do {
    ids.add((static_cast<int64_t>(t->db_id) << 32) | static_cast<uint32_t>(t->obj_id));
    t = t->open_next;
  } while (t != nullptr && t != first);
}

// Runs fn(table) for every cached table under its IS lock, one after
// another in the thread's own transaction, cleaned after each; an error
// skips that table only.
template <class F>
void stat_auto_each_cached(F fn) {
  XVector<int64_t> ids;
  stat_auto_cached_ids(ids);
  if (ids.count == 0) return;
  StatAutoOwnTrans own;
  Thd *thd = own.thd;
  for (int i = 0; i < ids.count; i++) {
    const int db = static_cast<int>(ids[i] >> 32);
    const int id = static_cast<int>(static_cast<uint32_t>(ids[i]));
    try {
      tx_model->begin_command(true);
      if (Table *t = open_cached_table(db, id, LOCK_IS)) fn(t);
    } catch (const ZPEx &) {
      FreeAllRs(thd);
      thd->err_level = thd->err_no = 0;
    }
    own.clean();
  }
  ids.clear();
}

// Sleeps on analyze_sema up to ms milliseconds; true when a post came.
bool stat_auto_wait(int ms) {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  ts.tv_nsec += static_cast<long>(ms) * 1000000L;
  ts.tv_sec += ts.tv_nsec / 1000000000L;
  ts.tv_nsec %= 1000000000L;
  for (;;) {
    if (sem_timedwait(&analyze_sema, &ts) == 0) return true;
    if (errno != EINTR) return false;
  }
}

[[maybe_unused]] const bool stat_auto_installed = (install_analyze_param_call(), install_statis_calls(), true);

}  // namespace

StatAutoCalls stat_auto_calls = {stat_auto_sys_now, auto_analyze_table, fast_analyze_indexes, compute_field_repeat};

void init_statis_registry(int size) {
  statis_init_size = size;
  pthread_once(&statis_once, statis_make_registry);
}

void init_statis_analyze_mgr(int size) {
  init_statis_registry(size);
  install_statis_calls();
  ana_stop.store(false);
  ana_thread_state.store(1);
  if (!start_service_thd(29)) ana_thread_state.store(0);
}

// Contract: returns once the thread has left its loop. A thread that was
// started but never reached its loop (its start failed) is waited for at
// most 10 seconds.
void stop_statis_analyze() {
  if (ana_thread_state.load() == 0) return;
  ana_stop.store(true);
  sem_post(&analyze_sema);
  int starting_ms = 0;
  for (;;) {
    const int s = ana_thread_state.load();
    if (s == 0 || (s == 1 && starting_ms >= 10000)) break;
    timespec ts{0, 1000000};
    nanosleep(&ts, nullptr);
    if (s == 1) starting_ms++;
  }
  ana_thread_state.store(0);
  ana_stop.store(false);
}

// Contract: registers on first sight with the report as the state at the
// last analysis (analysed now); afterwards the latest pair moves only
// forwards in change number, while node, report time and settings always
// take the report's. A change number of 0 registers nothing.
void sys_reg_statis(unsigned short node, int db, int table, unsigned long long changes, unsigned long long rows,
                    int policy, int period, int threshold, int level) {
  if (changes == 0 || statis_tab == nullptr) return;
  const int64_t now = stat_auto_calls.now();
  MutexGuard g(&statis_spin);
  StatisItem *it = statis_find(db, table);
  if (it == nullptr) {
    it = static_cast<StatisItem *>(mc_alloc0(&statis_analyze_mem->head, sizeof(StatisItem)));
    it->db_id = db;
    it->table_id = table;
    it->changes = it->ana_changes = changes;
    it->rows = it->ana_rows = static_cast<int64_t>(rows);
    it->ana_time = now;
    const uint32_t c = statis_chain(db, table);
    it->next = statis_tab[c];
    statis_tab[c] = it;
  }
  it->node = node;
  it->report_time = now;
  if (changes >= it->changes) {
    it->changes = changes;
    it->rows = static_cast<int64_t>(rows);
  }
  it->policy = policy;
  it->period = period;
  it->threshold = threshold;
  it->level = level;
}

void sys_unreg_statis(int db, int table) {
  if (statis_tab == nullptr) return;
  MutexGuard g(&statis_spin);
  for (StatisItem **p = &statis_tab[statis_chain(db, table)]; *p != nullptr; p = &(*p)->next) {
    if ((*p)->db_id == db && (*p)->table_id == table) {
      StatisItem *it = *p;
      *p = it->next;
      mc_free(it);
      return;
    }
  }
}

// Contract: never raises; the removal on another master is best effort
// (the table comes back with the next report only if it still exists).
void unreg_statis(int db, int table) {
  const int master = statis_active_master();
  if (master == my_node_id) {
    sys_unreg_statis(db, table);
    return;
  }
  try {
    rfc_unreg_statis(static_cast<unsigned short>(master), db, table);
  } catch (const ZPEx &) {
    Thd *thd = curr_thd();
    thd->err_level = thd->err_no = 0;
  }
}

bool get_statis_item(int db, int table, StatisItem &out) {
  MutexGuard g(&statis_spin);
  const StatisItem *it = statis_find(db, table);
  if (it == nullptr) return false;
  out = *it;
  return true;
}

// Contract: level 0 (or one outside 1 to 6) takes analyze_level; the mode
// bits are tested in their order, the first set one wins.
void add_analyze_task(unsigned short node, int db, int table, int policy, int level, bool fast, bool threshold) {
  int lv = level >= 1 && level <= 6 ? level : analyze_level;
  if (lv < 1 || lv > 6) lv = 2;
  int mode;
  if (fast)
    mode = (policy & ANA_POL_WALK1) ? 1 : (policy & ANA_POL_WALK2) ? 2 : (policy & ANA_POL_WALK3) ? 3 : 2;
  else
    mode = (policy & ANA_POL_MODE1) ? 1 : (policy & ANA_POL_MODE2) ? 2 : analyze_mode;
  auto *t = static_cast<AnalyzeTask *>(mc_alloc0(&statis_analyze_mem->head, sizeof(AnalyzeTask)));
  t->db_id = db;
  t->table_id = table;
  t->node = node;
  t->mode = static_cast<int16_t>(mode);
  t->interval = static_cast<int8_t>(samp_interval[lv - 1]);
  t->fast = fast ? 1 : 0;
  t->threshold = threshold ? 1 : 0;
  {
    MutexGuard g(&analyze_spin);
    if (analyze_queue_tail != nullptr)
      analyze_queue_tail->next = t;
    else
      analyze_queue_head = t;
    analyze_queue_tail = t;
  }
  sem_post(&analyze_sema);
}

AnalyzeTask *take_analyze_task() {
  MutexGuard g(&analyze_spin);
  AnalyzeTask *t = analyze_queue_head;
  if (t == nullptr) return nullptr;
  analyze_queue_head = t->next;
  if (analyze_queue_head == nullptr) analyze_queue_tail = nullptr;
  t->next = nullptr;
  return t;
}

// Contract: the analysis runs here when the task's node is this node, else
// through RFC 126 or 127 to it; an error is traced as "ANALYZE_ERR". The
// entry's busy flag is cleared and the task freed whatever the outcome.
void run_analyze_task(AnalyzeTask *task) {
  Thd *thd = curr_thd();
  thd->err_level = thd->err_no = 0;
  thd->err_msg[0] = 0;
  const int db = task->db_id, table = task->table_id, node = task->node;
  thd->working = 1;
  try {
    if (task->fast) {
      if (node == my_node_id)
        stat_auto_calls.fast_analyze(db, table, task->mode, task->interval, false);
      else
        rfc_fast_analyze_indexes(task->node, db, table, task->mode, task->interval, false);
    } else {
      if (node == my_node_id)
        stat_auto_calls.auto_analyze(db, table, task->mode, task->interval, true, task->threshold != 0);
      else
        rfc_auto_analyze_table(task->node, db, table, task->mode, task->interval, true, task->threshold != 0);
    }
  } catch (const ZPEx &e) {
    FreeAllRs(thd);
    reg_sys_trace("ANALYZE_ERR", "n_id=%d db_id=%d tab_id=%d errno=%d", node, db, table, e.number);
    thd->err_level = thd->err_no = 0;
  }
  {
    MutexGuard g(&statis_spin);
    if (StatisItem *it = statis_find(db, table)) it->busy = 0;
  }
  mc_free(task);
  thd->working = 0;
}

// Contract: each table of the cache is measured under its IS lock; one that
// fails is left out. The report to the active master is best effort.
void recompute_tables_statis_info(void *) {
  XVector<StatisReport> reports;
  stat_auto_each_cached([&](Table *t) {
    StatisReport r{};
    r.db_id = t->db_id;
    r.table_id = t->obj_id;
    r.policy = t->ana_policy;
    r.period = t->ana_period;
    r.threshold = t->ana_threshold;
    r.level = t->ana_level;
    uint64_t changes = 0, rows = 0;
    get_table_statis_info(t, changes, rows);
    r.changes = changes;
    r.rows = static_cast<int64_t>(rows);
    store_rows(&t->record_num, static_cast<int64_t>(rows));
    stat_auto_calls.field_repeat(t);
    reports.add(r);
  });
  // The report goes as one contiguous run of records.
  StatisReport *flat = nullptr;
  try {
    if (reports.count > 0) {
      flat = static_cast<StatisReport *>(mc_alloc(curr_mem(), sizeof(StatisReport) * reports.count));
      for (int i = 0; i < reports.count; i++) flat[i] = reports[i];
    }
    rpc_reg_statis_tab(statis_active_master(), flat, reports.count);
  } catch (const ZPEx &) {
    Thd *thd = curr_thd();
    thd->err_level = thd->err_no = 0;
  }
  if (flat != nullptr) mc_free(flat);
  reports.clear();
}

void recompute_tables_statis(void *) {
  stat_auto_each_cached([](Table *t) {
    get_table_row_num(t, false, true);
    stat_auto_calls.field_repeat(t);
  });
}

// Contract: for every free entry, the change trigger (policy 2) comes
// before the period trigger (policy 4); at most one task per entry.
void check_tables_immediate(void *) {
  if (statis_tab == nullptr) return;
  const int64_t now = stat_auto_calls.now();
  MutexGuard g(&statis_spin);
  for (int c = 0; c < statis_tab_size; c++) {
    for (StatisItem *it = statis_tab[c]; it != nullptr; it = it->next) {
      if (it->busy) continue;
      if ((it->policy & ANA_POL_IMME) && statis_over_threshold(it))
        statis_queue(it, false, true, now);
      else if ((it->policy & ANA_POL_OPTI) && it->period > 0 && now - it->ana_time > int64_t{it->period} * 60)
        statis_queue(it, true, false, now);
    }
  }
}

// Contract: the first check only fixes the time of the last daily run;
// later ones run the daily analysis once a day has passed since it.
void check_tables_timer(void *) {
  if (!enable_analyze || statis_tab == nullptr) return;
  const int64_t now = stat_auto_calls.now();
  MutexGuard g(&statis_spin);
  if (g_schedule_time == 0) {
    statis_set_schedule(now);
    return;
  }
  if (now <= g_schedule_time + kDaySecs - 1) return;
  g_schedule_time = now - now % kDaySecs + g_analyze_time;
  reg_sys_trace("ANA_TIME", "");
  for (int c = 0; c < statis_tab_size; c++)
    for (StatisItem *it = statis_tab[c]; it != nullptr; it = it->next)
      if ((it->policy & ANA_POL_TIME) && !it->busy) statis_queue(it, false, statis_over_threshold(it), now);
}

// Contract: the text is checked before anything changes. Before the clock
// runs (at parameter load) the daily run time stays for the first check to
// set.
void alter_analyze_time(const char *text) {
  const int secs = str2time(text, 0) / 1000;
  const int64_t now = stat_auto_calls.now();
  MutexGuard g(&statis_spin);
  g_analyze_time = secs;
  if (now > 0) statis_set_schedule(now);
}

void install_analyze_param_call() { param_calls.set_analyze_time = alter_analyze_time; }

void install_statis_calls() { statis_calls.unreg = unreg_statis; }

// Contract: runs the queued tasks one at a time until stop_statis_analyze
// asks; the periodic report and checks are built-in jobs of the scheduler.
void analyze_table_daem(Thd *self) {
  self->housekeeping = true;
  ana_thread_state.store(2);
  while (!ana_stop.load()) {
    if (!stat_auto_wait(1000) || ana_stop.load()) continue;
    AnalyzeTask *t = take_analyze_task();
    if (t == nullptr) continue;
    run_analyze_task(t);
    self->own_mem.head.reset(&self->own_mem.head);
  }
  ana_thread_state.store(0);
}
