// The system parameter table and zept.ini.
//
// g_var describes every parameter: name, the global that holds it, its type
// and accepted values, whether SET may change it while the server runs, and a
// description. load_setups reads zept.ini (which also serves as the
// single-instance lock), save_setups writes it back in table order, and
// modify_setup changes one parameter online.
#pragma once

#include <cstddef>
#include <cstdint>

struct SessionState;

struct GlobalVarRange {
  char type;         // 'i' integer, 'b' boolean, 's' text, 'f' double, 't' heading
  int imin, imax;    // 'i' without a list
  const char *smin;  // 's' without a list
  const char *smax;
  int num;           // number of allowed values, 0 = none (at most 32)
  void *list;        // int* for 'i', char** for 's'
};

struct GlobalVar {
  const char *name;  // empty in heading rows
  void *target;      // null in heading rows
  GlobalVarRange range;
  const char *def_text;
  int32_t flag;      // 0 never changed by SET; bit 2 changeable online
  const char *descri;
};

extern GlobalVar g_var[];
extern int g_var_num;

enum { SETUP_LIST_MAX = 32, SETUP_NAME_MAX = 64, SETUP_VALUE_MAX = 256 };

// The checks and settings of parameters that modules above the frame own:
// the date-time module installs check_time_fmt (whether a format mask is
// valid; raises for elements the formatter refuses) and time_of_day (a time
// of day in milliseconds; raises 608 on bad text) through
// install_dt_param_calls (types/dt_iface.h), the analyser set_analyze_time
// (raises on bad text) through install_analyze_param_call
// (sql/stat_auto.h). The server installs them before it loads the
// parameters; until then each raises "not supported".
struct ParamCalls {
  bool (*check_time_fmt)(const char *format);
  int (*time_of_day)(const char *text, int digits);
  void (*set_analyze_time)(const char *text);
};
extern ParamCalls param_calls;

// The text of --start-ini, applied after the file (set by the command line).
extern const char *opt_start_ini;

// Derived settings.
extern bool g_cata_caps;         // catalog names are folded to upper case
extern int g_sys_timez;          // seconds east of Greenwich of def_timezone
extern int64_t g_chunk_bytes;    // size_per_chunk in bytes
extern int g_analyze_time_ms;    // analyze_time in milliseconds of the day
extern int g_data_open_flags;    // extra open flags of data files
extern int g_redo_open_flags;    // extra open flags of redo files
extern int64_t g_max_file_bytes; // largest file the storage layer may create
extern int g_task_fiber_num;     // light-weight threads of the task pool
extern int g_max_user_num;       // largest number of sessions
extern bool g_blk_crc;           // data blocks carry check values (on once the setups are loaded)

// Boot: opens and locks zept.ini in dir/../SETUP, reads it, applies
// --start-ini, derives settings and rewrites the file. Returns -1 when the
// start may go on; otherwise the exit status the process must end with
// (0 another instance holds the file, 3 a rejected value, 255 a malformed
// --start-ini).
int load_setups(const char *dir);
// Releases the file and its lock (tests and tools; the server keeps it).
void close_setups();
void save_setups();
// Online change: false when no parameter has that name; raises 1289, 1287
// or 1288.
bool modify_setup(const char *name, const char *value);
void show_setups(SessionState *dbc);
const GlobalVar *find_setup(const char *name);
// The value of a row as text (booleans "true"/"false", without quotes).
void setup_value_text(const GlobalVar *row, char *buf, int size);

// 1 for true, on or 1; 0 for false, off or 0 (letter case ignored); -1
// for anything else.
int check_bval(const char *value);
bool check_ival(const GlobalVarRange *range, int value);
bool check_sval(const GlobalVar *row, const char *value);
// The accepted values as text ("[min,max]" or "{a,b,..}"), cut to fit the
// size bytes of buf.
void ival_to_string(const GlobalVarRange *range, char *buf, size_t size);
void sval_to_string(const GlobalVarRange *range, char *buf, size_t size);
int *make_ival_list(int count, ...);
char **make_sval_list(int count, ...);

void check_ident_length_func(int count, int limit, int len1, ...);
void ajust_task_sched_grp(unsigned gates);
void ajust_size_per_chunk(int bytes);

// The CPU and NUMA table read at boot.
struct CpuNumaInfo {
  int node_num;         // nodes that have CPUs
  int cpu_total;
  int cpu_num[16];      // CPUs per node
  int cpus[16][64];     // CPU numbers per node
};
extern CpuNumaInfo g_cpu_info;
void get_cpu_info();
void ability_test();

// Region locks on a file descriptor.
int lock_test(int fd, int type, long start, int whence, long len);
int lock_region(int fd, int cmd, int type, long start, int whence, long len);
