// The system information functions: who and where the caller is (user,
// schema, database, node, address, USERENV, SYS_CONTEXT), the current time in
// several types, the session's last error (SQLCODE, SQLERRM), the server's
// version and directories, the storage length of a type text, and the
// formatting of packed integer lists (FORMAT_GSTO_NOS,
// FORMAT_BINARY_TO_NUMBER).
//
// Session facts come from the thread's current session (Thd::conn); a
// function that needs one gives NULL on a thread without a session. Names
// are converted from UTF-8 to the database's character set, in which CHAR
// values live inside the server.
//
// The current time of CURRENT_TIMESTAMP, SYSDATE and their kin is the
// statement's clock: one reading per command of the thread's transaction,
// taken at its first use (SysinfoCalls::stmt_clock_us), so that every call and
// every row of one statement sees the same instant. CLOCK_TIMESTAMP,
// SYSTIMESTAMP and TIMEOFDAY read the live clock.
#pragma once

#include <cstdint>

#include "types/ttype.h"

struct SessionState;

// What these functions need of the layers above types: catalog names, the
// mount table, the type-text analysis and the thread's transaction. The
// statement layer installs them at boot (install_sysinfo_calls,
// sql/sysinfo_calls.h); until then each call raises "not supported".
struct SysinfoCalls {
  // Copies in the current memory context; null when there is no such object.
  char *(*schema_name)(int db, int schema_id);
  char *(*user_name)(int db, int user_id);
  char *(*db_name)(int db);
  // A node's installation and working directories from the mount table (a
  // copy in the current memory context; another node is asked over the
  // cluster and raises 1125 when it is not alive).
  char *(*install_dir)(int node);
  char *(*work_dir)(int node);
  // The type a type text names in the thread's database, with its length
  // word; the parser's errors are raised.
  DType (*type_of_text)(const char *text);
  // The thread's current transaction: its begin and the begin of its
  // current command, in whole seconds of local time; false when the thread
  // has no active transaction.
  bool (*trans_times)(int64_t *start_s, int64_t *cmd_s);
  // Local microseconds of the statement clock: inside a command of the
  // thread's active transaction the reading the command took at its first
  // use; elsewhere the clock now.
  int64_t (*stmt_clock_us)();
};
extern SysinfoCalls sysinfo_calls;

// The error numbers of these functions.
enum {
  SYSINFO_ERR_USERENV = 1223,  // invalid USERENV parameter
};

#define ZP_SYSINFO_FUNCS(X)                                                                  \
  X(get_sys_userid) X(uid) X(get_curr_userid) X(is_sys_dba) X(get_curr_dbid)                  \
  X(get_curr_schema_id) X(get_curr_schema) X(get_curr_user) X(get_sys_user) X(get_curr_ip)    \
  X(get_curr_dbname) X(get_curr_nodeid) X(get_max_node_num) X(get_store_node_num)             \
  X(get_gather_node_num) X(get_boot_time) X(get_uptime) X(get_pi) X(get_curr_datetime)        \
  X(get_curr_date) X(get_curr_time) X(get_utctimestamp) X(get_utcdate) X(get_utctime)         \
  X(get_curr_timestamp) X(get_trans_timestamp) X(get_statement_timestamp) X(time_of_day)      \
  X(get_err_code) X(get_err_str) X(get_err_str_by_code) X(get_version) X(get_work_path)       \
  X(get_install_path) X(get_type_space) X(get_userenv) X(sys_context) X(format_gsto_nos)      \
  X(format_gsto_nos2) X(format_binary_to_number)

#define ZP_SYSINFO_DECL_FN(fn) void fn(SysFuncArgs *args, ZPVar *result);
ZP_SYSINFO_FUNCS(ZP_SYSINFO_DECL_FN)
#undef ZP_SYSINFO_DECL_FN

// The helpers the three files of these functions share.
namespace sysinfo {

// The thread's session, or null.
SessionState *session();
// Sets a CHAR result of n bytes (a terminating zero byte follows them).
void set_text(ZPVar *r, const char *text, int n);
// Sets a CHAR result from UTF-8 text converted to the database's character
// set; a null text gives NULL.
void set_utf8_text(ZPVar *r, const char *utf8);
// Sets an INTEGER result.
void set_i4(ZPVar *r, int32_t v);
// The text of the TIMEOFDAY result for local microseconds now and the zone
// text (upper-cased), in the current memory context.
char *time_of_day_text(int64_t local_us, const char *zone);

}  // namespace sysinfo
