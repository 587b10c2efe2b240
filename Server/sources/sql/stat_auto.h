// Automatic analysis: keeps table statistics fresh without a user asking.
//
// Every node reports the tables of its catalog cache with their change
// numbers and row counts to the active master (service 57); the master keeps
// the reports in a registry (StatisItem, hash table of chains) and checks it:
// a table whose changes since its last analysis pass its threshold, whose
// fast-analysis period has passed, or whose daily analysis time has come is
// queued (AnalyzeTask). One analysis thread per node (kind 29) takes the
// queued tasks one at a time and runs the table's automatic analysis or its
// fast index analysis on the node that last reported the table, here or
// through a remote call (sql/stat_rfc.h).
//
// The report (every 600 seconds) and the two checks (every 60 seconds, on a
// master node) are built-in jobs of the job scheduler; the checks read the
// clock of stat_auto_calls.
#pragma once

#include <cstdint>

struct Table;
struct Thd;

// ANA_POLICY bits of a table.
enum : int32_t {
  ANA_POL_TIME = 1,    // analyse daily at analyze_time
  ANA_POL_IMME = 2,    // analyse when the changes pass the threshold
  ANA_POL_OPTI = 4,    // fast index analysis when the period has passed
  ANA_POL_MODE1 = 8,   // full analysis in mode 1
  ANA_POL_MODE2 = 16,  // full analysis in mode 2
  ANA_POL_WALK1 = 32,  // fast analysis walk mode 1
  ANA_POL_WALK2 = 64,  // fast analysis walk mode 2
  ANA_POL_WALK3 = 128, // fast analysis walk mode 3
};

// One registered table.
struct StatisItem {
  StatisItem *next;
  int32_t db_id, table_id;
  uint64_t changes;     // latest change number
  int64_t rows;         // latest row count
  int64_t report_time;  // time of the latest report (seconds)
  uint64_t ana_changes; // change number at the last analysis
  int64_t ana_rows;     // row count at the last analysis
  int64_t ana_time;     // time of the last analysis (seconds)
  uint16_t node;        // reporting node
  int32_t policy, period, threshold, level;  // as last reported
  uint8_t busy;         // a task for the table is queued or running
};

// One queued analysis.
struct AnalyzeTask {
  AnalyzeTask *next;
  int32_t db_id, table_id;
  uint16_t node;
  int16_t mode;
  int8_t interval;    // sampling interval
  uint8_t fast;       // run the fast index analysis
  uint8_t threshold;  // a change threshold is met
};

enum { STATIS_TAB_SIZE = 1024, STATIS_REPORT_SECS = 600, STATIS_CHECK_SECS = 60 };

// Sampling intervals of ANA_LEVEL 1 to 6.
extern const int samp_interval[6];

// analyze_time as seconds after midnight, and the time of the last daily
// run (0 before the first check).
extern int g_analyze_time;
extern int64_t g_schedule_time;

// What the module calls outside itself; tests replace them to set the clock
// and to record the analyses run.
struct StatAutoCalls {
  int64_t (*now)();  // the server clock in seconds (local time)
  void (*auto_analyze)(int db, int table, int mode, int interval, bool auto_adjust, bool threshold);
  void (*fast_analyze)(int db, int table, int mode, int interval, bool all);
  void (*field_repeat)(Table *t);  // derives a cached table's repetition rates
};
extern StatAutoCalls stat_auto_calls;

// Boot: the registry and the queue (once), the catalog's removal hook, and
// the analysis thread. size is the number of chains (1024).
void init_statis_analyze_mgr(int size);
// The registry and the queue alone, without the thread (once per process;
// later calls change nothing).
void init_statis_registry(int size);
// Shutdown: asks the analysis thread to end and waits until it has; a task
// that runs is finished first, queued ones are dropped.
void stop_statis_analyze();

// The periodic calls (the void* is the scheduler's argument, unused).
void recompute_tables_statis_info(void *);
void check_tables_immediate(void *);
void check_tables_timer(void *);
// Refreshes the row count and repetition rates of every cached table without
// reporting anything (not called by any operation).
void recompute_tables_statis(void *);

// Registers or updates a table (service 57).
void sys_reg_statis(unsigned short node, int db, int table, unsigned long long changes, unsigned long long rows,
                    int policy, int period, int threshold, int level);
// Removes a table from the active master's registry (here, or through RFC
// 128, whose errors are ignored).
void unreg_statis(int db, int table);
// Removes a table from this node's registry.
void sys_unreg_statis(int db, int table);
// Queues one task.
void add_analyze_task(unsigned short node, int db, int table, int policy, int level, bool fast, bool threshold);

// A copy of the table's entry; false when it is not registered.
bool get_statis_item(int db, int table, StatisItem &out);
// The head of the queue, taken off (null when empty); run_analyze_task runs
// it, clears the entry's busy flag and frees it.
AnalyzeTask *take_analyze_task();
void run_analyze_task(AnalyzeTask *task);

// The analysis thread (kind 29).
void analyze_table_daem(Thd *self);

// Sets the daily analysis time from a time of day "HH:MI:SS"; raises 608 on
// bad text.
void alter_analyze_time(const char *text);
// Installs alter_analyze_time as the parameter table's setter of
// analyze_time (param_calls, frame/params.h); done by the server before it
// loads the parameters and once at load time.
void install_analyze_param_call();
// Installs unreg_statis as the catalog's removal hook (catalog/statis_calls.h).
void install_statis_calls();
