// The system variables of the server: the names SET and SHOW know besides
// the session settings and the parameters of zept.ini. sys_var_tab lists
// them sorted by name; a token identifies each one. The tokens of the
// settable variables are also the codes of the setup-change cluster message,
// so their numbers are wire values and never change.
#pragma once

#include <cstdint>

enum VarToken : int32_t {
  VAR_NONE = 0,
  VAR_MAINTENANCE_MODE = 2,
  VAR_SERVER_INFO = 3,
  VAR_VERSION = 4,
  VAR_VERSION_NUM = 5,
  VAR_DB_INFO = 6,
  VAR_THD_STATUS = 7,
  VAR_DATA_TYPES = 8,
  VAR_METHODS = 9,
  VAR_OPERATORS = 10,
  VAR_CHARSETS = 11,
  VAR_MEM_STATUS = 12,
  VAR_OS_TYPE = 13,
  VAR_MACHINE_TYPE = 14,
  VAR_RUN_INFO = 15,
  VAR_CTL_VARS = 16,
  VAR_GSTORES = 17,
  VAR_CLUSTERS = 18,
  VAR_SYS_VARS = 19,
  VAR_DEBUG_PRINT = 20,
  VAR_CATA_CAPS = 21,
  VAR_EXCLUDE_ERRNO = 22,
  VAR_TRACE_PRINT = 23,
  VAR_ENCRYPTORS = 24,
  VAR_COPYRIGHT = 27,
  VAR_BUILD_TIME = 28,
  VAR_MSG_TIMEOUT = 29,
  VAR_MSG_TIMEOUT_ALL = 30,
  VAR_DB_KERNEL = 31,
  VAR_CLUSTER_FAULT_LEVEL = 32,
  VAR_INSTALL_PATH = 33,
  VAR_WORK_PATH = 34,
  VAR_CRYPTO_LIB = 35,
};

struct SysVarEntry {
  const char *name;     // upper case
  VarToken token;
  uint8_t is_global;    // IS_GLOBAL of SHOW SYS_VARS and SYS_VARS
  uint8_t read_only;    // SET refused (1289); ACCESS "R", else "R/W"
  const char *descri;   // UTF-8
};

enum { SYS_VAR_NUM = 32 };

// Sorted by name in byte order; get_var_token searches it by halving.
extern const SysVarEntry sys_var_tab[SYS_VAR_NUM];

// The token of the entry named name (ASCII letters compared without regard
// to case), VAR_NONE when there is none. With for_set a read-only entry
// raises 1289 with the name as given.
VarToken get_var_token(const char *name, bool for_set);

// The entry of a token, null for VAR_NONE or a number without an entry.
const SysVarEntry *sys_var_entry(VarToken token);

// The server-wide variables SET writes and SHOW reads; in memory only, zero
// at start. g_sys_maint_mode (sql/exec_insert.h), g_trace_print
// (storage/tablespace.h), g_ex_errno_tab (frame/error.h) and
// cluster_fault_level (frame/node_id.h) are declared with their readers.
extern volatile bool g_debug_print;  // debug printing on
extern volatile int msg_timeout;     // resend time-out of cluster messages
